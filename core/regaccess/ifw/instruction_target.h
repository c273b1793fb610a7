// The executor of instruction-framework instructions. The register port is the real one; redirecting
// and recording targets stand in front of it. Time-outs are in milliseconds (negative: no deadline)
// and follow the status. The defaults report -52002 (not supported).
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/ifw/context.h"

namespace qoifw {

class InstructionTarget : public nQOAPALS100::tHeapObject {
  public:
    virtual ~InstructionTarget() = default;
    virtual void read(const ReadInstruction& instruction, u64* value, nQOAPALS100::tStatus& status, i32 timeoutMs);
    // Value i for instruction i.
    virtual void readBlock(const ReadInstruction* instructions, u64 count, u64* values, nQOAPALS100::tStatus& status,
                           i32 timeoutMs);
    // With waitForCompletion the call returns once the target confirmed the write.
    virtual void write(const WriteInstruction& instruction, bool waitForCompletion, nQOAPALS100::tStatus& status,
                       i32 timeoutMs);
    virtual void writeBlock(const WriteInstruction* instructions, u64 count, bool waitForCompletion,
                            nQOAPALS100::tStatus& status, i32 timeoutMs);
    // Brings the target back in step with the hardware.
    virtual void synchronize(nQOAPALS100::tStatus& status);
};

}  // namespace qoifw
