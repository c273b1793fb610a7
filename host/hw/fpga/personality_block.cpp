/*
 * Models the personality's common register block on top of the FPGA window. Reads and writes
 * arrive from the FPGA model at block-relative offsets. Test knobs and queries touch the same
 * fields, all under the block's own mutex. The FPGA interrupt (through
 * HostFpga::raiseFpgaInterrupt) and the write hook are called only after that mutex is dropped, so
 * a call back into this block from either one does not block on lock_.
 */
#include "host/hw/fpga/personality_block.h"

#include <utility>

namespace hosthw::fpga {

PersonalityBlock::PersonalityBlock(HostFpga& fpga, uint64_t offset, const std::array<uint32_t, 4>& signature)
    : fpga_(fpga), offset_(offset), signature_(signature) {
    fpga_.addBlock(offset, kSize, this);
}

PersonalityBlock::~PersonalityBlock() {
    fpga_.removeBlock(offset_);
}

uint32_t PersonalityBlock::read(uint64_t offset, unsigned) {
    std::lock_guard<std::mutex> guard(lock_);
    switch (offset) {
        case kReset:
            // stuckInReset wins over the countdown and never uses it up. Worked case: with
            // resetReads_ 2, a reset write makes the next reads give 1, 1, then 0 for good.
            if (stuckInReset_) return 1;
            if (resetReadsLeft_ != 0) {
                --resetReadsLeft_;
                return 1;
            }
            return 0;
        case kSignature: {
            // The index wraps, so the fifth read gives word 0 again; setSignature and programmed
            // restart it at 0.
            const uint32_t word = signature_[signatureIndex_];
            signatureIndex_ = (signatureIndex_ + 1) % 4;
            return word;
        }
        case kIrqEnable:
            return irqEnabled_ ? 1 : 0;
        case kIrqMask:
            return irqMask_;
        case kIrqStatus:
            return irqStatus_;
        default:
            // Control and every unlisted offset read 0; control writes are only recorded.
            return 0;
    }
}

void PersonalityBlock::setWriteHook(std::function<void(uint64_t, uint32_t)> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    writeHook_ = std::move(hook);
}

void PersonalityBlock::write(uint64_t offset, unsigned, uint32_t value) {
    bool interrupt = false;
    std::function<void(uint64_t, uint32_t)> hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        switch (offset) {
            case kControl:
                controlWrites_.push_back(value);
                break;
            case kReset:
                // Only bit 0 counts: a write of 0 neither releases the reset early nor touches the
                // countdown.
                if ((value & 1) != 0) {
                    ++resetWrites_;
                    resetReadsLeft_ = resetReads_;
                }
                break;
            case kIrqEnable:
                irqEnabled_ = (value & 1) != 0;
                // Enabling, or unmasking, an IRQ that is already asserted interrupts at once, not
                // only on the next raise.
                interrupt = pendingLocked();
                break;
            case kIrqMask:
                irqMask_ = value;
                interrupt = pendingLocked();
                break;
            case kIrqStatus:
                // Write ones to clear; acknowledging never raises the interrupt.
                irqStatus_ &= ~value;
                break;
            default:
                break;
        }
        // The hook is copied under the lock, so a concurrent setWriteHook cannot change it during
        // the call.
        hook = writeHook_;
    }
    if (interrupt) fpga_.raiseFpgaInterrupt();
    if (hook) hook(offset, value);
}

void PersonalityBlock::raise(uint32_t irqs) {
    bool interrupt = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Status accumulates; IRQs raised while disabled or masked stay pending until an enable or
        // mask write lets them through.
        irqStatus_ |= irqs;
        interrupt = pendingLocked();
    }
    if (interrupt) fpga_.raiseFpgaInterrupt();
}

void PersonalityBlock::programmed() {
    std::lock_guard<std::mutex> guard(lock_);
    // Restarts the reset countdown and the signature sequence and clears all IRQ state; recorded
    // control writes and the reset-write count are kept.
    resetReadsLeft_ = resetReads_;
    signatureIndex_ = 0;
    irqEnabled_ = false;
    irqMask_ = 0;
    irqStatus_ = 0;
}

void PersonalityBlock::setSignature(const std::array<uint32_t, 4>& signature) {
    std::lock_guard<std::mutex> guard(lock_);
    signature_ = signature;
    signatureIndex_ = 0;
}

void PersonalityBlock::setResetReads(uint32_t reads) {
    std::lock_guard<std::mutex> guard(lock_);
    resetReads_ = reads;
}

void PersonalityBlock::setStuckInReset(bool stuck) {
    std::lock_guard<std::mutex> guard(lock_);
    stuckInReset_ = stuck;
}

std::vector<uint32_t> PersonalityBlock::controlWrites() {
    std::lock_guard<std::mutex> guard(lock_);
    return controlWrites_;
}

uint32_t PersonalityBlock::resetWrites() {
    std::lock_guard<std::mutex> guard(lock_);
    return resetWrites_;
}

uint32_t PersonalityBlock::irqMask() {
    std::lock_guard<std::mutex> guard(lock_);
    return irqMask_;
}

uint32_t PersonalityBlock::irqStatus() {
    std::lock_guard<std::mutex> guard(lock_);
    return irqStatus_;
}

bool PersonalityBlock::irqEnabled() {
    std::lock_guard<std::mutex> guard(lock_);
    return irqEnabled_;
}

}  // namespace hosthw::fpga
