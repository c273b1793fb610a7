// The interrupt path: the MSI taken through the PCI device's synchronised routine, the provider and
// the bridge interrupt manager to the registered handlers; handler slots and the enable word; the
// queue register of the plain managers.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/fpga/interrupt/interrupt_codes.h"
#include "core/fpga/interrupt/interrupt_connector.h"
#include "core/fpga/interrupt/interrupt_manager.h"
#include "core/fpga/ioaccessor/io_accessor_mapped.h"
#include "fpga/host_fpga_fixture.h"
#include "host/kal/interrupt_context.h"

namespace {

using namespace hostfpgatest;
namespace nb = nVEXAK000::nQOAPAL000::nBRIGO;
using nVEXAK000::nQOAPAL000::tBRIGOInterruptManager;

// Records what the ISR dispatched, and whether it ran in interrupt context.
struct Recorder {
    std::mutex lock;
    std::vector<std::string> events;
    bool outsideIsr = false;
    void add(const std::string& event) {
        if (!hostkal::inInterruptContext()) outsideIsr = true;
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
};

class FpgaHandler : public qokova::IFpgaInterruptHandler {
  public:
    FpgaHandler(Recorder& r, const char* name) : r_(r), name_(name) {}
    void handleFpgaIpInterrupt() override { r_.add(name_); }

  private:
    Recorder& r_;
    const char* name_;
};

class BoardHandler : public qokova::IBoardInterruptHandler {
  public:
    explicit BoardHandler(Recorder& r) : r_(r) {}
    void handleBoardSpecificInterrupt() override { r_.add("board"); }

  private:
    Recorder& r_;
};

class DmaHandler : public qokova::IBoardDmaInterruptHandler {
  public:
    explicit DmaHandler(Recorder& r) : r_(r) {}
    void handleDmaInterrupt(u32 channel, u32 status) override {
        r_.add("dma" + std::to_string(channel) + ((status & nb::kSourceDMA) != 0 ? "" : "?"));
    }

  private:
    Recorder& r_;
};

class StatusPageHandler : public qokova::IInterruptStatusPageHandler {
  public:
    explicit StatusPageHandler(Recorder& r) : r_(r) {}
    void handleStatusPage(const volatile void* words, u32 bytes) override {
        address = words;
        r_.add("page" + std::to_string(bytes));
    }
    const volatile void* address = nullptr;

  private:
    Recorder& r_;
};

class InterruptTest : public CardFixture {
  protected:
    void SetUp() override {
        CardFixture::SetUp();
        build(true);
    }
    void TearDown() override {
        destroy();
        CardFixture::TearDown();
    }
    void build(bool statusPages) {
        const auto& bar = card->record().resources[0];
        bar0 = nQOKAL230_mapPhysicalToKernel(bar.start, bar.size, 1);
        core = makeCore<qokova::IoAccessorMappedPci>(bar.size, bar.start, reinterpret_cast<u64>(bar0), false);
        tStatus status;
        connector.reset(new (status, true) qokova::PciDeviceToInterruptConnectorPrimary(port.get(), status));
        provider.reset(new (status, true) qokova::DeviceInterruptProviderPrimary(connector.get()));
        manager.reset(new (status, true) qokova::InterruptManagerBrigo(provider.get(), port.get(),
                                                                       statusPages, core.get(), status));
        ASSERT_TRUE(status.isSuccess());
    }
    void destroy() {
        manager.reset();
        provider.reset();
        connector.reset();
        core.reset();
        if (bar0 != nullptr) nQOKAL230_unmapPhysicalFromKernel(bar0, 1);
        bar0 = nullptr;
    }
    void registerAll() {
        tStatus status;
        manager->registerIsr(status);
        manager->setFpgaInterruptHandler(&fpgaHandler, status);
        manager->setFpgaIpInterruptHandler(&fpgaIpHandler, status);
        manager->setBoardSpecificInterruptHandler(&boardHandler, status);
        manager->setDmaInterruptHandler(&dmaHandler, status);
        manager->updateInterruptEnables(status);
        ASSERT_TRUE(status.isSuccess());
    }
    void settle() { ASSERT_TRUE(card->interrupt().waitDelivered()); }
    // The last word written to the interrupt control register.
    uint32_t lastControlWrite() {
        uint32_t value = 0;
        for (const hosthw::Access& a : card->log().take())
            if (a.write && a.offset == nb::kInterruptControl) value = a.value;
        return value;
    }

    void* bar0 = nullptr;
    std::unique_ptr<qokova::IoAccessorMappedPci> core;
    std::unique_ptr<qokova::PciDeviceToInterruptConnectorPrimary> connector;
    std::unique_ptr<qokova::DeviceInterruptProviderPrimary> provider;
    std::unique_ptr<qokova::InterruptManagerBrigo> manager;
    Recorder recorder;
    FpgaHandler fpgaHandler{recorder, "fpga"};
    FpgaHandler fpgaIpHandler{recorder, "fpgaIp"};
    BoardHandler boardHandler{recorder};
    DmaHandler dmaHandler{recorder};
};

TEST_F(InterruptTest, MsiReachesTheHandlersInWordOrder) {
    EXPECT_TRUE(manager->usesStatusPages());
    registerAll();
    EXPECT_TRUE(port->connected());
    // Two words held back while the output is off, then delivered as one batch: the first with the FPGA
    // and board bits (and "more follow"), the second a DMA word for channel 3.
    nQOKAL100_memoryWrite32(static_cast<uint8_t*>(bar0) + nb::kInterruptControl, nb::kInterruptOutputOff);
    bridge->postWord(nb::kSourceFpga | nb::kSourceBoard);
    bridge->postWord(nb::kSourceDMA | 3);
    card->log().clear();
    nQOKAL100_memoryWrite32(static_cast<uint8_t*>(bar0) + nb::kInterruptControl, nb::kInterruptOutputOn);
    settle();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"fpga", "fpgaIp", "board", "dma3"}));
    EXPECT_FALSE(recorder.outsideIsr);
    EXPECT_EQ(lastControlWrite(), nb::kInterruptAcknowledgeStatusPages);

    // Sources raised by the FPGA model arrive one by one.
    fpga->raiseFpgaInterrupt();
    settle();
    fpga->raiseBoardInterrupt();
    settle();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"fpga", "fpgaIp", "board"}));
    EXPECT_EQ(card->interrupt().stats().claimed, card->interrupt().stats().delivered);
}

TEST_F(InterruptTest, HandlerSlotsAndEnableWords) {
    tStatus status;
    // Only the board-specific handler: 0x800; masked: nothing.
    manager->setBoardSpecificInterruptHandler(&boardHandler, status);
    card->log().clear();
    manager->updateInterruptEnables(status);
    EXPECT_EQ(lastControlWrite(), tBRIGOInterruptManager::controlWord(nb::kSourceBoard));
    manager->maskBoardSpecificInterrupt(status);
    EXPECT_EQ(lastControlWrite(), tBRIGOInterruptManager::controlWord(0));

    // The same DMA handler twice: -52005, the first stays.
    manager->setDmaInterruptHandler(&dmaHandler, status);
    EXPECT_TRUE(status.isSuccess());
    manager->setDmaInterruptHandler(&dmaHandler, status);
    EXPECT_EQ(status.getCode(), -52005);
    tStatus fresh;
    manager->updateInterruptEnables(fresh);
    EXPECT_EQ(lastControlWrite(), tBRIGOInterruptManager::controlWord(nb::kSourceDMA | nb::kSourceBoard));

    // Null clears the slot; the enable word then lacks the DMA source.
    manager->setDmaInterruptHandler(nullptr, fresh);
    manager->updateInterruptEnables(fresh);
    EXPECT_TRUE(fresh.isSuccess());
    EXPECT_EQ(lastControlWrite(), tBRIGOInterruptManager::controlWord(nb::kSourceBoard));

    // Either FPGA handler turns the FPGA source on; disableAll turns everything off.
    manager->setFpgaIpInterruptHandler(&fpgaIpHandler, fresh);
    manager->updateInterruptEnables(fresh);
    EXPECT_EQ(lastControlWrite(), tBRIGOInterruptManager::controlWord(nb::kSourceBoard | nb::kSourceFpga));
    manager->disableAllInterrupts(fresh);
    EXPECT_EQ(lastControlWrite(), tBRIGOInterruptManager::controlWord(0));
    // A failed status configures nothing.
    card->log().clear();
    manager->updateInterruptEnables(status);
    EXPECT_EQ(lastControlWrite(), 0u);
}

TEST_F(InterruptTest, SecondRegistrationIsRefusedAndTheFirstStays) {
    registerAll();
    tStatus status;
    provider->registerDeviceIsr(manager.get(), status);
    EXPECT_EQ(status.getCode(), qokova::kStatusIsrAlreadyRegistered);
    EXPECT_TRUE(printed("Error -61499 (StatusCode::InternalError): ISR and handler already registered"));
    EXPECT_EQ(port->reservations, 1);
    fpga->raiseFpgaInterrupt();
    settle();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"fpga", "fpgaIp"}));

    // Unregistered: the interrupt is relinquished and the ISR lock falls back to its mutex.
    manager->unregisterIsr();
    EXPECT_FALSE(port->connected());
    EXPECT_EQ(connector->getIsrLock(), provider->getIsrLock());
    // A failed reservation leaves no handler behind: a later registration works.
    port->failReserve = true;
    tStatus failed;
    manager->registerIsr(failed);
    EXPECT_EQ(failed.getCode(), -52008);
    EXPECT_EQ(provider->getHandler(), nullptr);
    port->failReserve = false;
    tStatus again;
    manager->registerIsr(again);
    EXPECT_TRUE(again.isSuccess());
    EXPECT_TRUE(port->connected());
}

TEST_F(InterruptTest, StatusPageHandlerGetsTheWordsAfterTheQueue) {
    registerAll();
    StatusPageHandler pages(recorder);
    tStatus status;
    manager->setInterruptStatusPageHandler(&pages, status);
    manager->updateInterruptEnables(status);
    bridge->postWord(nb::kSourceDMA | 5);
    settle();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"dma5", "page64"}));
    auto* isp = static_cast<nVEXAK000::nQOAPAL000::tBRIGOInterruptManagerISP*>(manager->getBridgeManager());
    EXPECT_EQ(pages.address, static_cast<const volatile void*>(isp->getStatusWords()));
}

// The managers without status pages read the queue register; all ones there means the device is gone.
TEST_F(InterruptTest, PlainManagersReadTheQueueRegister) {
    destroy();
    build(false);
    EXPECT_FALSE(manager->usesStatusPages());
    tStatus status;
    manager->setFpgaInterruptHandler(&fpgaHandler, status);
    manager->setDmaInterruptHandler(&dmaHandler, status);
    manager->updateInterruptEnables(status);

    card->log().clear();
    manager->handleInterrupt();  // empty queue: all ones
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(lastControlWrite(), nb::kInterruptOutputOn);  // the acknowledgement still runs

    nQOKAL100_memoryWrite32(static_cast<uint8_t*>(bar0) + nb::kInterruptControl, nb::kInterruptOutputOff);
    bridge->postFpgaInterrupt();
    bridge->postWord(nb::kSourceDMA | 7);
    EXPECT_TRUE(manager->recognizeInterrupt());
    manager->handleInterrupt();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"fpga", "dma7"}));
    EXPECT_EQ(bridge->pendingWords(), 0u);
}

}  // namespace
