// Board support over the virtual card: a board of the card's windows, over stand-ins of the bridge
// DMA channel factory (which records the DMA words the interrupt manager hands it) and FIFO factory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/fpga/board/board_vyx3.h"
#include "fpga/host_fpga_fixture.h"

namespace boardtest {

using namespace hostfpgatest;
namespace nb = nVEXAK000::nQOAPAL000::nBRIGO;
using nVEXAK000::nQOAPAL000::tBRIGOInterruptManager;

// Answers null for the P2P endpoint and flash download managers, so the board is built and run
// with neither.
class TestBoard : public qokova::BoardVyx3 {
  public:
    using BoardVyx3::BoardVyx3;
    qokova::P2PEndpointManager* getP2PEndpointManager() override { return nullptr; }
    qokova::FlashDownloadManager* getFlashDownloadManager() override { return nullptr; }
};

// Stand-ins of the bridge DMA channel factory and FIFO factory: the channel factory records the DMA
// words the interrupt manager hands it.
struct DmaLog {
    // Guards channels: the handler appends from interrupt delivery while a test reads the vector
    // under this same lock.
    std::mutex lock;
    std::vector<u32> channels;
};

class RecordingDmaHandler : public qokova::IBoardDmaInterruptHandler {
  public:
    explicit RecordingDmaHandler(DmaLog& log) : log_(log) {}
    // Records only the channel word it is handed; the second argument is dropped.
    void handleDmaInterrupt(u32 channel, u32) override {
        std::lock_guard<std::mutex> guard(log_.lock);
        log_.channels.push_back(channel);
    }

  private:
    // Refers to the log owned by FakeFactories, which must outlive every handler made from it.
    DmaLog& log_;
};

class FakeDmaFactory : public qokova::IBoardDmaChannelFactory {
  public:
    explicit FakeDmaFactory(DmaLog& log) : handler_(log) {}
    // Hands out its own member handler, so the handler lives as long as this factory.
    qokova::IBoardDmaInterruptHandler* getDmaInterruptHandler() override { return &handler_; }
    qokova::IDmaChannelFactory* getChannelFactory() override { return nullptr; }

  private:
    RecordingDmaHandler handler_;
};

class FakeFifoFactory : public qokova::IBoardFifoFactory {
  public:
    explicit FakeFifoFactory(u64 fpgaWindowSize) : fpgaWindowSize(fpgaWindowSize) {}
    // Every FIFO request fails with a nonzero code in status and returns no FIFO.
    qokova::IBoardFifo* createFifo(u32, u32, u8, tStatus& status) override {
        QO_SET_STATUS(status, -52002);
        return nullptr;
    }
    void destroyFifo(qokova::IBoardFifo*) override {}
    void retireFifo(qokova::IBoardFifo*, nVEXAK000::nQOAPAL000::tPageList*, tStatus&) override {}
    void settleRetiredFifos(tStatus&) override {}
    void checkChannelFree(u32, tStatus&) override {}
    // Size of the FPGA window record the board passed in, so a test can check which window reached
    // the factory.
    u64 fpgaWindowSize;
};

class FakeFactories : public qokova::IBoardFactoryProvider {
  public:
    qokova::IBoardDmaChannelFactory* createDmaChannelFactory(
        const qokova::IoAccessorMappedLittleEndian::tWindowRecord* core,
        qokova::InterruptManagerBase* manager, tStatus& status) override {
        // A null core window or manager sets a failing code, yet the factory is still made and
        // returned.
        if (core == nullptr || manager == nullptr) QO_SET_STATUS(status, -52003);
        return new (status, true) FakeDmaFactory(log);
    }
    qokova::IBoardFifoFactory* createFifoFactory(
        nVEXAK000::nQOAPAL000::tDMAConfiguration&, const qokova::IoAccessorMappedLittleEndian::tWindowRecord*,
        const qokova::IoAccessorMappedLittleEndian::tWindowRecord* fpga, qokova::IBoardDmaChannelFactory* dma,
        tStatus& status) override {
        if (dma == nullptr) QO_SET_STATUS(status, -52003);
        return new (status, true) FakeFifoFactory(fpga->size);
    }
    // One log shared by every DMA factory this provider makes.
    DmaLog log;
};

// The fourth field places the FPGA window 0x80000 into BAR 0; the last is its size exponent, so 17
// gives 2^17 = 0x20000 bytes.
constexpr qokova::BoardWindows kWindows = {0, 0, 0, 0x80000, 17};

class BoardTest : public CardFixture {
  protected:
    // The constructor reports failure through status and the board is returned even then, so
    // callers check status before trusting its parts.
    std::unique_ptr<TestBoard> makeBoard(tStatus& status, const qokova::BoardWindows& windows = kWindows) {
        return std::unique_ptr<TestBoard>(new (status, true)
                                              TestBoard(port.get(), windows, &factories, nullptr, status));
    }
    // Keeps the last write to the interrupt control register among the accesses the card's log
    // hands over; 0 when there was none.
    uint32_t lastControlWrite() {
        uint32_t value = 0;
        for (const hosthw::Access& a : card->log().take())
            if (a.write && a.offset == nb::kInterruptControl) value = a.value;
        return value;
    }
    // An ASSERT here leaves only this helper on failure; the calling test goes on.
    void settle() { ASSERT_TRUE(card->interrupt().waitDelivered()); }

    FakeFactories factories;
};

}  // namespace boardtest
