/*
 * Default bodies for the instruction target's five operations: each only sets not-supported on the
 * status, so a target overrides just the operations it serves.
 */
#include "core/regaccess/ifw/instruction_target.h"

#include "core/platform/codes/platform_codes.h"

namespace qoifw {

using nQOAPALS100::tStatus;

// No default reads the value, time-out or completion arguments, so *value stays as the caller left
// it.
void InstructionTarget::read(const ReadInstruction&, u64*, tStatus& status, i32) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void InstructionTarget::readBlock(const ReadInstruction*, u64, u64*, tStatus& status, i32) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void InstructionTarget::write(const WriteInstruction&, bool, tStatus& status, i32) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void InstructionTarget::writeBlock(const WriteInstruction*, u64, bool, tStatus& status, i32) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void InstructionTarget::synchronize(tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}

}  // namespace qoifw
