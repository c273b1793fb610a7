// The virtual personality's common registers in the FPGA window, as one block:
//   +0x00 control: writes are recorded; 4 then 0 is the logic's abort.
//   +0x04 reset: a write of 1 holds the logic in reset; bit 0 then reads 1 for resetReads reads (always,
//         when stuckInReset). After every programming the logic also starts in reset for resetReads.
//   +0x10 signature: each read gives the next of the four signature words.
//   +0x20 IRQ block: +0 enable, +8 mask, +12 status (read: asserted IRQs; write ones: acknowledge).
//         The block raises the FPGA interrupt whenever it is enabled and an asserted IRQ is unmasked.
// Register accesses come without the FPGA model's lock; the interrupt is raised without this block's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "host/hw/fpga/host_fpga.h"

namespace hosthw::fpga {

class PersonalityBlock : public Block {
  public:
    static constexpr uint64_t kControl = 0x00;
    static constexpr uint64_t kReset = 0x04;
    static constexpr uint64_t kSignature = 0x10;
    static constexpr uint64_t kIrq = 0x20;
    static constexpr uint64_t kIrqEnable = kIrq + 0;
    static constexpr uint64_t kIrqMask = kIrq + 8;
    static constexpr uint64_t kIrqStatus = kIrq + 12;
    static constexpr uint64_t kSize = 0x40;

    // Registers itself in the FPGA window at offset; removes itself when destroyed.
    PersonalityBlock(HostFpga& fpga, uint64_t offset, const std::array<uint32_t, 4>& signature);
    ~PersonalityBlock() override;

    uint32_t read(uint64_t offset, unsigned width) override;
    void write(uint64_t offset, unsigned width, uint32_t value) override;

    // Asserts IRQs (status |= irqs) and interrupts when enabled and unmasked.
    void raise(uint32_t irqs);
    // What the model's listener calls after a programming: the logic starts in reset.
    void programmed();

    // Called after each register write, without the block's lock, on the writing thread: a test can hold
    // a driver call inside its write (null: nothing).
    void setWriteHook(std::function<void(uint64_t offset, uint32_t value)> hook);

    void setSignature(const std::array<uint32_t, 4>& signature);
    void setResetReads(uint32_t reads);
    void setStuckInReset(bool stuck);
    std::vector<uint32_t> controlWrites();
    uint32_t resetWrites();
    uint32_t irqMask();
    uint32_t irqStatus();
    bool irqEnabled();

  private:
    bool pendingLocked() const { return irqEnabled_ && (irqStatus_ & irqMask_) != 0; }

    HostFpga& fpga_;
    uint64_t offset_;
    std::mutex lock_;
    std::array<uint32_t, 4> signature_;
    uint32_t signatureIndex_ = 0;
    uint32_t resetReadsLeft_ = 0;
    uint32_t resetReads_ = 2;
    bool stuckInReset_ = false;
    std::vector<uint32_t> controlWrites_;
    uint32_t resetWrites_ = 0;
    bool irqEnabled_ = false;
    uint32_t irqMask_ = 0;
    uint32_t irqStatus_ = 0;
    std::function<void(uint64_t, uint32_t)> writeHook_;
};

}  // namespace hosthw::fpga
