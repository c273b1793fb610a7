/*
 * Drives one settling timer through its control, count and settled registers, plus an optional
 * PLL-lock check that has its own count and settled registers. The constructor resets the timer
 * and clears the control fields. Later setters change single fields of the control register by
 * read-modify-write on its shadow. Settledness is either read directly by isSettled or, when a
 * list program is being compiled, waited for through a poll inserted by the poller at
 * pollerIndex_. pllCheck_ mirrors the control register's PLL-check bit, so the reads and waits
 * know whether the PLL must also be checked.
 */
#include "core/primitives/framework/settling_control.h"

#include "core/primitives/framework/framework_codes.h"

namespace wqtifwprim {

namespace {

// Control register layout: timer select in bits 0-7, PLL check in bit 8, interrupt count in bits
// 16-23, interrupt enable in bit 24.
constexpr u32 kSelectMask = 0xFFu;
constexpr u32 kPllCheckBit = 1u << 8;
constexpr u32 kIrqCountShift = 16;
constexpr u32 kIrqCountMask = 0xFFu << kIrqCountShift;
constexpr u32 kIrqEnableBit = 1u << 24;

}  // namespace

SettlingControl::SettlingControl(TimerRegisters* timerRegs, PllRegisters* pllRegs, u8 timerSelect,
                                 u8 pollerIndex, RegisterPoller::PollerStore* pollerStore, tStatus& status)
    : timerRegs_(timerRegs),
      pllRegs_(pllRegs),
      timerSelect_(timerSelect),
      pollerIndex_(pollerIndex),
      pollerStore_(pollerStore),
      pllCheck_(false) {
    if (status.isFatal()) return;
    // Every later method dereferences timerRegs_ without a check, so a null map must fail here.
    if (timerRegs_ == nullptr || pllRegs_ == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    timerRegs_->TimerReset.writeRegister(1, status);
    // The mask covers every field but the value carries only the select, so the PLL check,
    // interrupt count and interrupt enable all start cleared. For example, timerSelect 5 leaves
    // 0x05 in the covered bits, which matches pllCheck_ starting false.
    writeControl(timerSelect_, kSelectMask | kPllCheckBit | kIrqCountMask | kIrqEnableBit, status);
}

SettlingControl::~SettlingControl() = default;

void SettlingControl::writeControl(u32 value, u32 mask, tStatus& status) {
    if (status.isFatal()) return;
    auto& control = timerRegs_->TimerConfig;
    // Bits outside mask keep their shadow value. For example, with shadow 0x01000105, value 0 and
    // mask 0x100 the result is 0x01000005.
    control.store((control.value & ~mask) | (value & mask));
    control.flush(status, false);
}

void SettlingControl::enableSettlingIrq(u8 count, tStatus& status) {
    // Count 3 gives value 0x01030000 under mask 0x01FF0000, which replaces the whole count field
    // and sets the enable bit.
    writeControl((static_cast<u32>(count) << kIrqCountShift) | kIrqEnableBit, kIrqCountMask | kIrqEnableBit,
                 status);
}

void SettlingControl::disableSettlingIrq(tStatus& status) {
    // Clears the count and the enable bit together, leaving the select and PLL-check bits
    // untouched.
    writeControl(0, kIrqCountMask | kIrqEnableBit, status);
}

void SettlingControl::setTimerCount(u32 count, tStatus& status) {
    if (status.isFatal()) return;
    timerRegs_->SettleCount.writeRegister(count, status);
}

bool SettlingControl::isSettled(tStatus& status) {
    // Reports settled on an error, both before and after each read, so a caller looping until true
    // does not keep spinning.
    if (status.isFatal()) return true;
    bool settled = (timerRegs_->IsSettledReg.readRegister(status) & 1u) != 0;
    if (status.isFatal()) return true;
    // The PLL register is read only when the check is enabled, and both bits must be 1.
    if (pllCheck_) {
        const bool pllSettled = (pllRegs_->IsSettledReg.readRegister(status) & 1u) != 0;
        settled = settled && pllSettled;
        if (status.isFatal()) return true;
    }
    return settled;
}

void SettlingControl::setPllLockCheck(bool check, tStatus& status) {
    if (status.isFatal()) return;
    // The flag is updated before the write, so it follows the request even if the flush fails.
    pllCheck_ = check;
    writeControl(check ? kPllCheckBit : 0, kPllCheckBit, status);
}

void SettlingControl::setPllCount(u32 count, tStatus& status) {
    if (status.isFatal()) return;
    // A count of 0 is raised to 1; any other count is written as given.
    pllRegs_->PllSettleCount.writeRegister(count == 0 ? 1 : count, status);
}

listmodek::iListInstructionInserter* SettlingControl::currentInserter() const {
    if (pollerStore_ == nullptr) return nullptr;
    // A throwaway status, so a failed poller lookup yields null instead of marking the caller's
    // status.
    tStatus local;
    RegisterPoller::PollerWithRedirection* poller = pollerStore_->getPoller(pollerIndex_, local);
    return poller != nullptr ? poller->inserter : nullptr;
}

bool SettlingControl::shouldWaitUntilSettledInKernel(tStatus& status) {
    if (status.isFatal()) return false;
    return currentInserter() != nullptr;
}

void SettlingControl::waitUntilSettled(u32 timeoutUs, i32, tStatus& status) {
    if (status.isFatal()) return;
    listmodek::iListInstructionInserter* inserter = currentInserter();
    if (inserter == nullptr) {
        cbak::reportNotSupported(status);
        return;
    }
    // The poll applies to the very next read, so the read of the settled bit must follow
    // immediately. Clearing afterwards keeps later reads unpolled.
    inserter->setPollForNextRead(timeoutUs, 1, 1, true, 0, status);
    timerRegs_->IsSettledReg.readRegister(status);
    inserter->clearPollForNextRead();
    // The PLL wait is inserted only when the timer wait was inserted without error.
    if (pllCheck_ && status.isNotFatal()) {
        inserter->setPollForNextRead(timeoutUs, 1, 1, true, 0, status);
        pllRegs_->IsSettledReg.readRegister(status);
        inserter->clearPollForNextRead();
    }
}

void SettlingControl::markDirty(tStatus& status) {
    if (status.isFatal()) return;
    // Only the shadow's dirty flag is set; no register is written here.
    timerRegs_->TimerConfig.dirty = true;
}

}  // namespace wqtifwprim
