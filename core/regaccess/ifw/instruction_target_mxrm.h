// The accessor of a block's registers: one context and one target. Instruction-framework register
// maps are generated over it; its operations carry the names of the memory-window accessor. It never
// tests the status itself: the target does.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/ifw/context.h"
#include "core/regaccess/ifw/ifw_codes.h"
#include "core/regaccess/ifw/instruction_target.h"

namespace qoifw {

class InstructionTargetMXRM {
  public:
    InstructionTargetMXRM(InstructionTarget* instructionTarget, const ContextInterface* blockContext,
                          bool waitForCompletion)
        : target(instructionTarget),
          context(blockContext),
          defaultWaitForWriteCompletion(waitForCompletion),
          waitForWriteCompletion(waitForCompletion) {}

    // 0 when the target stored nothing.
    u64 read64(u32 offset, nQOAPALS100::tStatus& status) {
        u64 value = 0;
        const ReadInstruction instruction = context->contextualizeRead(offset, status);
        target->read(instruction, &value, status, kDefaultTimeoutMs);
        return value;
    }
    u32 read32(u32 offset, nQOAPALS100::tStatus& status) { return static_cast<u32>(read64(offset, status)); }
    u16 read16(u32 offset, nQOAPALS100::tStatus& status) { return static_cast<u16>(read64(offset, status)); }
    u8 read8(u32 offset, nQOAPALS100::tStatus& status) { return static_cast<u8>(read64(offset, status)); }

    void write64(u32 offset, u64 value, nQOAPALS100::tStatus& status) {
        const WriteInstruction instruction = context->contextualizeWrite(offset, value, status);
        target->write(instruction, waitForWriteCompletion, status, kDefaultTimeoutMs);
    }
    void write32(u32 offset, u32 value, nQOAPALS100::tStatus& status) { write64(offset, u64{value}, status); }
    void write16(u32 offset, u16 value, nQOAPALS100::tStatus& status) { write64(offset, u64{value}, status); }
    void write8(u32 offset, u8 value, nQOAPALS100::tStatus& status) { write64(offset, u64{value}, status); }

    // A burst of writes clears the flag for its duration and restores it afterwards.
    void setWaitForWriteCompletion(bool wait) { waitForWriteCompletion = wait; }
    void restoreWaitForWriteCompletion() { waitForWriteCompletion = defaultWaitForWriteCompletion; }
    bool getWaitForWriteCompletion() const { return waitForWriteCompletion; }

    InstructionTarget* getTarget() const { return target; }
    const ContextInterface* getContext() const { return context; }

  private:
    InstructionTarget* target;
    const ContextInterface* context;
    bool defaultWaitForWriteCompletion;
    bool waitForWriteCompletion;
};

}  // namespace qoifw
