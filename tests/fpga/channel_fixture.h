// DMA channels over the virtual bridge: a ring of DMA memory started on a channel, or a chain that
// points at no host memory, and a channel of each variant (interrupt and polling) over the same bridge.
#pragma once

#include "core/platform/brigo/brigo_sgl.h"
#include "fpga/fifo/fifo_fixture.h"

namespace channeltest {

using namespace fifotest;
namespace dma = hostkal::dma;

class Channels : public FifoFixture {
  protected:
    // A ring over size bytes of DMA memory for channel, started; the block at the channel's far end.
    void startRing(qokova::BrigoDmaChannel& channel, uint64_t size, bool toDevice) {
        tStatus status;
        configuration.allocateDMABuffer(buffer, size, 0, status, kPage);
        map.map(buffer, 0, size, toDevice ? 0 : 1, status);
        chain.initialize(&configuration, 1024, status);
        chain.addDMAMapSegments(map, status);
        chain.finalizeRing(status);
        ASSERT_TRUE(status.isSuccess());
        const tBRIGOSGL::tLink link = chain.getLinkAddress();
        channel.start({link.busAddress, link.length}, false);
    }
    // A chain whose one descriptor points at bus memory that is no host memory.
    void startBroken(qokova::BrigoDmaChannel& channel) {
        tStatus status;
        chain.initialize(&configuration, 1024, status);
        chain.addBuffer(0x7700000000ull, 4096, status, false);
        chain.finalizeRing(status);
        ASSERT_TRUE(status.isSuccess());
        const tBRIGOSGL::tLink link = chain.getLinkAddress();
        channel.start({link.busAddress, link.length}, false);
    }
    void TearDown() override {
        map.unmap();
        chain.release();
        configuration.freeDMABuffer(buffer);
        FifoFixture::TearDown();
    }

    // Channel 1 of the interrupt factory and channel 3 of a polling factory over the same bridge, for
    // the tests that run on both variants; both destroyed at the end of the test's scope.
    struct BothVariants {
        explicit BothVariants(Channels& fixture)
            : interruptFactory(*fixture.channels), pollingFactory(&fixture.bridgeRecord) {
            interrupt = interruptFactory.createChannel(1, made);
            polling = pollingFactory.createChannel(3, made);
        }
        ~BothVariants() {
            pollingFactory.destroyChannel(polling);
            interruptFactory.destroyChannel(interrupt);
        }
        const char* nameOf(const qokova::BrigoDmaChannel* channel) const {
            return channel == polling ? "polling" : "interrupt";
        }

        qokova::BrigoDmaChannelFactoryInterrupt& interruptFactory;
        qokova::BrigoDmaChannelFactoryPolling pollingFactory;
        tStatus made;
        qokova::BrigoDmaChannel* interrupt = nullptr;
        qokova::BrigoDmaChannel* polling = nullptr;
    };

    tPageList buffer;
    tStandardDMAMap map{&configuration};
    tBRIGOSGL chain;
};

}  // namespace channeltest
