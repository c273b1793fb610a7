// wqtifwprim::SettlingControl: one settling timer of an instruction-framework engine, optionally
// combined with its PLL-lock counter. Settled means the timer ran out (and, with the PLL check, the PLL
// stayed locked long enough). A wait in the kernel is a poll inserted into the list program being
// compiled; outside a list commit the caller polls isSettled itself.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/listmode/poller.h"
#include "core/regmaps/ifw/wqt_pll_counter_registers.h"
#include "core/regmaps/ifw/wqt_settling_timer_registers.h"

namespace wqtifwprim {

using nQOAPALS100::tStatus;

class SettlingControl : public nQOAPALS100::tHeapObject {
  public:
    using TimerRegisters = nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters;
    using PllRegisters = nWQTPLLCounterRegisters::tWQTPLLCounterRegisters;

    // Restarts the timer and writes the control register with the timer select (when it changed).
    // -52006 when the restart register is out of its window (the control register is then left alone).
    SettlingControl(TimerRegisters* timerRegs, PllRegisters* pllRegs, u8 timerSelect, u8 pollerIndex,
                    RegisterPoller::PollerStore* pollerStore, tStatus& status);
    virtual ~SettlingControl();
    SettlingControl(const SettlingControl&) = delete;
    SettlingControl& operator=(const SettlingControl&) = delete;

    // Interrupt after `count` settlings; written only when the control register changes.
    virtual void enableSettlingIrq(u8 count, tStatus& status);
    virtual void disableSettlingIrq(tStatus& status);
    virtual void setTimerCount(u32 count, tStatus& status);
    // True on an error status (nothing read) and when a register is out of its window (-52006).
    virtual bool isSettled(tStatus& status);
    virtual void setPllLockCheck(bool check, tStatus& status);
    // A count of 0 writes 1: the counter needs at least one lock period.
    virtual void setPllCount(u32 count, tStatus& status);
    virtual bool shouldWaitUntilSettledInKernel(tStatus& status);
    // Inserts a poll of the settled bit (and of the PLL's, with the check) into the list being compiled;
    // -52002 outside a list commit. timeoutCode is what a software poll would report; unused here.
    virtual void waitUntilSettled(u32 timeoutUs, i32 timeoutCode, tStatus& status);
    // The FPGA lost the control register: the next write stores it again.
    virtual void markDirty(tStatus& status);

    bool pllCheck() const { return pllCheck_; }
    u8 pollerIndex() const { return pollerIndex_; }

  private:
    listmodek::iListInstructionInserter* currentInserter() const;
    void writeControl(u32 value, u32 mask, tStatus& status);

    TimerRegisters* timerRegs_;
    PllRegisters* pllRegs_;
    u8 timerSelect_;
    u8 pollerIndex_;
    RegisterPoller::PollerStore* pollerStore_;
    bool pllCheck_;
};

}  // namespace wqtifwprim
