// A basecard with the virtual bridge, its FPGA window answered by FIFO blocks, the bridge's status-page
// interrupt manager behind the card's MSI, and the interrupt and polling channel factories and the
// board FIFO factory of the FIFO layer over them.
//
// The interrupt routine here stands in for the interrupt path's bridge interrupt manager: it takes the
// ISR lock's spin lock, drains the bridge's queue and hands every DMA word to the channel factory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/fpga/fifo/board_fifo.h"
#include "core/fpga/fifo/brigo_dma_channel.h"
#include "core/fpga/fifo/fifo_codes.h"
#include "core/fpga/fifo/fpga_fifo.h"
#include "core/platform/brigo/brigo.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/sync.h"
#include "host/hw/basecard.h"
#include "host/hw/bridge/bridge.h"
#include "host/hw/fifo/fifo_block.h"
#include "host/kal/clock_control.h"
#include "host/kal/dma_control.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"
#include "tests/fpga/user_memory.h"
#include "host/kal/sync_control.h"

namespace fifotest {

using namespace nVEXAK000::nQOAPAL000;
using nQOAPALS100::tStatus;
namespace nb = nVEXAK000::nQOAPAL000::nBRIGO;

using fpgatestmemory::kPage;
using fpgatestmemory::UserMemory;
constexpr uint64_t kFpgaWindowOffset = 0x80000;
constexpr uint64_t kFpgaWindowSize = 0x20000;

// The ISR lock as the interrupt path builds it: a mutex for outside holders, then the routine's spin lock.
class TestIsrLock : public qokova::IIsrLock {
  public:
    explicit TestIsrLock(tStatus& status) : mutex_(status), spin_(status) {}
    void acquireInsideIsr() override { spin_.acquire(); }
    void releaseInsideIsr() override { spin_.release(); }
    void acquireOutsideIsr() override {
        mutex_.acquire();
        spin_.acquire();
    }
    void releaseOutsideIsr() override {
        spin_.release();
        mutex_.release();
    }

  private:
    qokova::FifoMutex mutex_;
    tSpinLock spin_;
};

inline std::vector<uint8_t> pattern(uint64_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint64_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 9) ^ (seed >> 3));
    return bytes;
}

class FifoFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        card = hosthw::makeBasecard("Varnel");
        ASSERT_NE(card, nullptr);
        bridge = std::make_unique<hosthw::bridge::Bridge>(*card);
        // A programmed FPGA whose window holds the FIFO blocks.
        hosthw::fpga::Options options;
        options.programmedAtPowerOn = true;
        fpga = std::make_unique<hosthw::fpga::HostFpga>(*bridge, options);
        const auto& bar = card->record().resources[0];
        bar0 = nQOKAL230_mapPhysicalToKernel(bar.start, bar.size, 1);
        ASSERT_NE(bar0, nullptr);
        bridgeRecord = {reinterpret_cast<u64>(bar0), bar.size};
        fpgaRecord = {reinterpret_cast<u64>(bar0) + kFpgaWindowOffset, kFpgaWindowSize};
        configuration.setType(tDMAConfiguration::kDMA64);
        configuration.setDevice(card->osDevice(), 0);

        tStatus status;
        isrLock.reset(new (status, true) TestIsrLock(status));
        ASSERT_EQ(card->requestMsi(1), 0);
        manager.reset(new (status, true) tBRIGOInterruptManagerISP(&bar0, configuration, 8, 8, true, status));
        ASSERT_TRUE(status.isSuccess());
        channels.reset(new (status, true)
                           qokova::BrigoDmaChannelFactoryInterrupt(&bridgeRecord, isrLock.get(), status));
        ASSERT_TRUE(status.isSuccess());
        service = {&FifoFixture::routine, this};
        ASSERT_EQ(nQOKAL1400_reserveInterrupt(card->record().interrupt, &service, "vexak", 0), 0);
        manager->configure(nb::kSourceDMA);
        boardFifos.reset(new (status, true) qokova::BoardFifoFactoryBrigo(&configuration, &bridgeRecord,
                                                                          &fpgaRecord, channels.get()));
        ASSERT_TRUE(status.isSuccess());
    }

    void TearDown() override {
        for (uint64_t offset : blockOffsets) fpga->removeBlock(offset);
        blocks.clear();
        nQOKAL100_relinquishInterrupt(card->record().interrupt, &service);
        boardFifos.reset();
        channels.reset();
        manager.reset();
        isrLock.reset();
        nQOKAL230_unmapPhysicalFromKernel(bar0, 1);
        fpga.reset();
        bridge.reset();
        card.reset();
        hostkal::dma::clearFailures();
    }

    static int32_t routine(void* context) {
        auto* self = static_cast<FifoFixture*>(context);
        self->isrLock->acquireInsideIsr();
        for (int i = 0; i < 16; ++i) {
            const u32 word = self->manager->dequeueInterrupt();
            if ((word & nb::kSourceDMA) != 0)
                self->channels->handleDmaInterrupt(word & nb::kWordChannelMask, word);
            if ((word & nb::kWordMoreFollow) == 0) break;
        }
        self->manager->acknowledgeInterrupts();
        self->isrLock->releaseInsideIsr();
        return 1;
    }

    // A FIFO block of the FPGA window at offset, on channel, registered in the window.
    hosthw::fifo::FifoBlock& addBlock(uint64_t offset, unsigned channel, bool toDevice) {
        blocks.push_back(std::make_unique<hosthw::fifo::FifoBlock>(*bridge, card->bar0(), channel, toDevice));
        EXPECT_TRUE(fpga->addBlock(offset, hosthw::fifo::FifoBlock::kSize, blocks.back().get()));
        blockOffsets.push_back(offset);
        return *blocks.back();
    }

    uint8_t* base() const { return static_cast<uint8_t*>(bar0); }

    std::unique_ptr<hosthw::BasecardFunction> card;
    std::unique_ptr<hosthw::bridge::Bridge> bridge;
    std::unique_ptr<hosthw::fpga::HostFpga> fpga;
    std::vector<uint64_t> blockOffsets;
    std::vector<std::unique_ptr<hosthw::fifo::FifoBlock>> blocks;
    void* bar0 = nullptr;
    qokova::BridgeWindowRecord bridgeRecord{};
    qokova::BridgeWindowRecord fpgaRecord{};
    tDMAConfiguration configuration;
    std::unique_ptr<TestIsrLock> isrLock;
    std::unique_ptr<tBRIGOInterruptManagerISP> manager;
    std::unique_ptr<qokova::BrigoDmaChannelFactoryInterrupt> channels;
    std::unique_ptr<qokova::BoardFifoFactoryBrigo> boardFifos;
    nQOKAL1400_tInterruptService service{};
};

}  // namespace fifotest
