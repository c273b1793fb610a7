// A basecard with the virtual bridge, the virtual host FPGA behind it and, behind that, a stand-in of
// the configuration-port registers; a PCI-device port over the function for the board and interrupt
// code; and helpers over the function's access log and the captured debug lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/fpga/interrupt/pci_device_port.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/qokal_sync.h"
#include "host/hw/basecard.h"
#include "host/hw/bridge/bridge.h"
#include "host/hw/fpga/host_fpga.h"
#include "host/kal/dma_control.h"
#include "host/kal/kal_control.h"

namespace hostfpgatest {

using nQOAPALS100::tStatus;

// Objects of the core come from the status-taking new; their class-scoped delete frees them.
template <typename T, typename... Args>
std::unique_ptr<T> makeCore(Args&&... args) {
    tStatus status;
    return std::unique_ptr<T>(new (status, true) T(std::forward<Args>(args)...));
}

// Local stand-in of the bridge's configuration command and data registers (0x688, 0x68C) with I/O
// port 2 behind them: data 1 disables the port, data with bit 1 enables it; a read request completes at
// once (bit 2) with the port's state in 0x68C. The configuration-port model replaces it after the merge.
class ConfigPortStandIn : public hosthw::Bar0Handler {
  public:
    static constexpr uint64_t kCommand = 0x688;
    static constexpr uint64_t kData = 0x68C;
    static constexpr uint32_t kPort2Command = 0x00000200;  // target {0,2,0,0,0}, port 0

    struct Write {
        uint32_t command;
        uint32_t data;
    };

    uint32_t read(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (offset == kCommand) return command_;
        if (offset == kData) return data_;
        return bar0.load(offset, width);
    }
    void write(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (offset == kData) {
            data_ = value;
            return;
        }
        if (offset != kCommand) {
            bar0.store(offset, width, value);
            return;
        }
        command_ = value & ~4u;
        const bool port2 = (value & 0xFFFFFF00u) == kPort2Command;
        if ((value & 1) != 0) {
            writes_.push_back({value, data_});
            if (port2 && !stuckPort_) {
                if (data_ == 1) port2State_ = 0x01;
                if ((data_ & 2) != 0) port2State_ = 0xF0;
            }
        }
        if ((value & 2) != 0 && !readNeverCompletes_) {
            data_ = port2 ? port2State_ : 0;
            command_ |= 4;
        }
    }

    std::vector<Write> writes() {
        std::lock_guard<std::mutex> guard(lock_);
        return writes_;
    }
    void setPort2Enabled(bool enabled) {
        std::lock_guard<std::mutex> guard(lock_);
        port2State_ = enabled ? 0xF0 : 0x01;
    }
    bool port2Enabled() {
        std::lock_guard<std::mutex> guard(lock_);
        return port2State_ == 0xF0;
    }
    void setReadNeverCompletes(bool on) { readNeverCompletes_ = on; }
    void setStuckPort(bool on) { stuckPort_ = on; }

  private:
    std::mutex lock_;
    uint32_t command_ = 0;
    uint32_t data_ = 0;
    uint32_t port2State_ = 0x01;
    std::vector<Write> writes_;
    std::atomic<bool> readNeverCompletes_{false};
    std::atomic<bool> stuckPort_{false};
};

// The PCI device as the FPGA kernel sees it, over the layer and the virtual function: BAR mapping,
// the synchronised interrupt (a spin lock taken around the handler's recognition), MSI, DMA settings.
class TestPciPort : public qokova::IPciDevicePort {
  public:
    explicit TestPciPort(hosthw::BasecardFunction& card) : card_(card) {
        configuration_.setType(nVEXAK000::nQOAPAL000::tDMAConfiguration::kDMA64);
        configuration_.setDevice(card.osDevice(), 0);
    }
    ~TestPciPort() override { relinquishSynchronizedInterrupt(reserved_); }

    qokova::tInterruptLockRecord* reserveSynchronizedInterrupt(qokova::IPrimaryInterruptHandler* handler,
                                                               tStatus& status, u32 flags) override {
        if (status.isFatal()) return nullptr;
        ++reservations;
        if (failReserve) {
            QO_SET_STATUS(status, -52008);
            return nullptr;
        }
        record_.spinLock = nQOKAL100_createSpinLock();
        if (record_.spinLock == nullptr) {
            QO_SET_STATUS(status, -52000);
            return nullptr;
        }
        handler_ = handler;
        service_ = {&TestPciPort::routine, this};
        if (nQOKAL1400_reserveInterrupt(card_.record().interrupt, &service_, "vexak", flags | 1) != 0) {
            nQOKAL100_destroySpinLock(record_.spinLock);
            record_.spinLock = nullptr;
            handler_ = nullptr;
            QO_SET_STATUS(status, -52008);
            return nullptr;
        }
        reserved_ = &record_;
        return reserved_;
    }
    void relinquishSynchronizedInterrupt(qokova::tInterruptLockRecord* record) override {
        if (record == nullptr || record != reserved_) return;
        nQOKAL100_relinquishInterrupt(card_.record().interrupt, &service_);
        nQOKAL100_destroySpinLock(record_.spinLock);
        record_.spinLock = nullptr;
        handler_ = nullptr;
        reserved_ = nullptr;
    }
    void* mapBAR(u8 index, tStatus& status, u32) override {
        if (status.isFatal()) return nullptr;
        const auto& bar = card_.record().resources[index];
        void* mapped = failMap ? nullptr : nQOKAL230_mapPhysicalToKernel(bar.start, bar.size, 1);
        if (mapped == nullptr) QO_SET_STATUS(status, -52000);
        return mapped;
    }
    void unmapBAR(void* address, u32) override {
        if (address != nullptr) nQOKAL230_unmapPhysicalFromKernel(address, 1);
    }
    u64 getBARSize(u8 index) override { return card_.record().resources[index].size; }
    u64 getBARBusAddress(u8 index) override { return card_.record().resources[index].start; }
    nVEXAK000::nQOAPAL000::tDMAConfiguration& getDMAConfiguration() override { return configuration_; }
    bool usesMSI() override { return card_.msiEnabled(); }

    bool connected() const { return reserved_ != nullptr; }

    int reservations = 0;
    bool failReserve = false;
    bool failMap = false;

  private:
    // The synchronised service routine: the interrupt lock around the recognition.
    static i32 routine(void* context) {
        auto* self = static_cast<TestPciPort*>(context);
        const u64 saved = nQOKAL110_acquireSpinLockInterrupt(self->record_.spinLock);
        const bool mine = self->handler_->recognizeInterrupt();
        nQOKAL110_releaseSpinLockInterrupt(self->record_.spinLock, saved);
        return mine ? 1 : 0;
    }

    hosthw::BasecardFunction& card_;
    nVEXAK000::nQOAPAL000::tDMAConfiguration configuration_;
    qokova::tInterruptLockRecord record_{};
    qokova::tInterruptLockRecord* reserved_ = nullptr;
    qokova::IPrimaryInterruptHandler* handler_ = nullptr;
    nQOKAL1400_tInterruptService service_{};
};

class CardFixture : public ::testing::Test {
  protected:
    void SetUp() override { buildCard(hosthw::fpga::Options{}); }
    void TearDown() override { teardownCard(); }

    void buildCard(const hosthw::fpga::Options& options) {
        card = hosthw::makeBasecard("Varnel");
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(card->requestMsi(1), 0);
        bridge = std::make_unique<hosthw::bridge::Bridge>(*card);
        fpga = std::make_unique<hosthw::fpga::HostFpga>(*bridge, options);
        fpga->setNext(&configPort);
        port = makeCore<TestPciPort>(*card);
        hostkal::clearPrintedLines();
    }
    void teardownCard() {
        port.reset();
        fpga.reset();
        bridge.reset();
        card.reset();
        hostkal::dma::clearFailures();
    }

    // Accesses of the log at one BAR 0 offset.
    std::vector<hosthw::Access> accessesAt(const std::vector<hosthw::Access>& log, uint64_t offset,
                                           bool writes = true) {
        std::vector<hosthw::Access> out;
        for (const hosthw::Access& a : log)
            if (a.offset == offset && a.write == writes) out.push_back(a);
        return out;
    }
    static bool printed(const std::string& text) {
        for (const std::string& line : hostkal::printedLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::unique_ptr<hosthw::BasecardFunction> card;
    std::unique_ptr<hosthw::bridge::Bridge> bridge;
    std::unique_ptr<hosthw::fpga::HostFpga> fpga;
    ConfigPortStandIn configPort;
    std::unique_ptr<TestPciPort> port;
};

}  // namespace hostfpgatest
