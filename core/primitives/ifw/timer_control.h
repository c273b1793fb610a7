// wqtifwprim::TimerControl: one timer-event block (context uid 2405). configure keeps two raw
// fixed-point values and three flags; programEvent writes them (event 1), strobes on trigger (event 2)
// or sends the third command (event 3). Registers are written only when their cached value changed or
// an earlier write failed.
//
// The timer resources (TimerResourcesFactory) build one control per 2405 context below a root.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/primitives/ifw/subsystem_resources_map.h"
#include "core/regaccess/ifw/fixed_point.h"
#include "core/regaccess/ifw/instruction_target.h"
#include "core/regaccess/ifw/instruction_target_mxrm.h"
#include "core/regmaps/ifw/wqt_timer_event_registers.h"

namespace wqtifwprim {

struct TimerConfiguration {
    qofxptype::Number firstValue;   // raw bits to register 3
    qofxptype::Number secondValue;  // raw bits to register 2
    u8 strobeOnTrigger;
    u8 strobeOnProgram;
    u8 mode;
};

class TimerControl : public nQOAPALS100::tHeapObject {
  public:
    using Registers = nWQTTimerEventRegisters::tWQTTimerEventRegisters;
    static constexpr u16 kTimerEventUid = 2405;

    TimerControl(qoifw::InstructionTarget* target, const qoifw::ContextInterface* context, tStatus& status);
    virtual ~TimerControl();
    TimerControl(const TimerControl&) = delete;
    TimerControl& operator=(const TimerControl&) = delete;

    // True when status is clean.
    virtual void isAvailable(bool& available, tStatus& status);
    // Copies the configuration; writes nothing.
    virtual void configure(const TimerConfiguration& configuration, tStatus& status);
    // 1: program the values (and strobe when strobeOnProgram); 2: strobe on trigger; 3: third command;
    // other events -52005. Without a map: -52010.
    virtual void programEvent(u32 event, tStatus& status);
    // The next event 1 rewrites both values. Without a map: -52010.
    virtual void markDirty(tStatus& status);

  private:
    qoifw::InstructionTargetMXRM* target_;
    Registers* registers_;
    TimerConfiguration config_;
};

namespace internal {

struct TimerSubsystemResources : nQOAPALS100::tHeapObject {
    tStatus status;
    TimerControl* control = nullptr;
    ~TimerSubsystemResources() { delete control; }
};

class TimerSubsystemResourcesFactory {
  public:
    explicit TimerSubsystemResourcesFactory(qoifw::InstructionTarget* target) : target_(target) {}
    bool matches(u64 info, u8) const { return static_cast<u16>(info) == TimerControl::kTimerEventUid; }
    TimerSubsystemResources* create(const qoifw::ContextInterface* root, const qoifw::ContextInterface* context,
                                    tStatus& status);

  private:
    qoifw::InstructionTarget* target_;
};

}  // namespace internal

class TimerResourcesFactory : public nQOAPALS100::tHeapObject {
  public:
    TimerResourcesFactory(qoifw::InstructionTarget* target, const qoifw::ContextInterface* root);
    virtual ~TimerResourcesFactory() = default;
    // Empty path: -52005. A path naming no timer block: null without an error.
    virtual TimerControl* getTimerControl(const ContextPath& path, tStatus& status);
    // Every timer block of that subsystem: its stored error merged, then its control marked dirty.
    virtual void markDirty(u8 subsystemId, tStatus& status);

  private:
    internal::TimerSubsystemResourcesFactory factory_;
    SubsystemResourcesMap<internal::TimerSubsystemResources, internal::TimerSubsystemResourcesFactory> map_;
};

}  // namespace wqtifwprim
