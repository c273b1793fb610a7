/*
 * Implements the three forwarding targets, the commit listener and the accessor declared
 * alongside. InstructionTargetWithRedirection passes each call to its current target, and
 * InstructionTargetWithSubsystemRedirection picks a target per subsystem id.
 * InstructionTargetSnooper turns reads and writes into list-inserter calls instead of bus traffic.
 * SnoopingListenerForInstructionTarget ties a snooper to a redirecting target for one commit: at
 * start it arms the snooper and redirects to it, and at stop it undoes both in reverse order.
 * IoAccessorWithContextualize turns a map's 32-bit address into a contextualized 64-bit
 * instruction, so a map driven through it follows wherever its target points.
 */
#include "core/regaccess/snoop/redirection.h"

#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/listmode/listmode_codes.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;
using qoifw::ReadInstruction;
using qoifw::WriteInstruction;

// ---- InstructionTargetWithRedirection ---------------------------------------------------------------

void InstructionTargetWithRedirection::read(const ReadInstruction& instruction, u64* value, tStatus& status,
                                            i32 timeoutMs) {
    // No null check here: currentTarget is the default unless redirect was given a non-null
    // target, so it is null only when the default itself is.
    currentTarget->read(instruction, value, status, timeoutMs);
}

void InstructionTargetWithRedirection::readBlock(const ReadInstruction* instructions, u64 count, u64* values,
                                                 tStatus& status, i32 timeoutMs) {
    // An empty block returns before the target is touched, leaving the status as it was.
    if (count == 0) return;
    currentTarget->readBlock(instructions, count, values, status, timeoutMs);
}

void InstructionTargetWithRedirection::write(const WriteInstruction& instruction, bool waitForCompletion,
                                             tStatus& status, i32 timeoutMs) {
    currentTarget->write(instruction, waitForCompletion, status, timeoutMs);
}

void InstructionTargetWithRedirection::writeBlock(const WriteInstruction* instructions, u64 count,
                                                  bool waitForCompletion, tStatus& status, i32 timeoutMs) {
    if (count == 0) return;
    currentTarget->writeBlock(instructions, count, waitForCompletion, status, timeoutMs);
}

void InstructionTargetWithRedirection::synchronize(tStatus& status) {
    // Synchronizing is only forwarded while the default target is current; while redirected, the
    // status gets kStatusNotSupported and nothing reaches either target.
    if (currentTarget != defaultTarget) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
        return;
    }
    defaultTarget->synchronize(status);
}

// ---- InstructionTargetWithSubsystemRedirection --------------------------------------------------------

InstructionTargetWithSubsystemRedirection::InstructionTargetWithSubsystemRedirection(qoifw::InstructionTarget* target)
    : defaultTarget(target) {
    // Every id starts on the default: pick falls back to defaultTarget for a null entry, so all
    // 256 entries must be cleared before the first call.
    for (auto& entry : targets) entry = nullptr;
}

void InstructionTargetWithSubsystemRedirection::read(const ReadInstruction& instruction, u64* value,
                                                     tStatus& status, i32 timeoutMs) {
    pick(instruction.subsystemId)->read(instruction, value, status, timeoutMs);
}

void InstructionTargetWithSubsystemRedirection::readBlock(const ReadInstruction* instructions, u64 count,
                                                          u64* values, tStatus& status, i32 timeoutMs) {
    // Checked before instructions[0] is read, so an empty block never touches the array.
    if (count == 0) return;
    pick(instructions[0].subsystemId)->readBlock(instructions, count, values, status, timeoutMs);
}

void InstructionTargetWithSubsystemRedirection::write(const WriteInstruction& instruction, bool waitForCompletion,
                                                      tStatus& status, i32 timeoutMs) {
    pick(instruction.subsystemId)->write(instruction, waitForCompletion, status, timeoutMs);
}

void InstructionTargetWithSubsystemRedirection::writeBlock(const WriteInstruction* instructions, u64 count,
                                                           bool waitForCompletion, tStatus& status, i32 timeoutMs) {
    if (count == 0) return;
    pick(instructions[0].subsystemId)->writeBlock(instructions, count, waitForCompletion, status, timeoutMs);
}

void InstructionTargetWithSubsystemRedirection::synchronize(tStatus& status) {
    // Any non-null entry means some subsystem's traffic may go elsewhere, so synchronize is
    // refused outright; for example, after setTarget(3, t) it fails until setTarget(3, nullptr).
    for (qoifw::InstructionTarget* entry : targets) {
        if (entry != nullptr) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
            return;
        }
    }
    defaultTarget->synchronize(status);
}

// ---- InstructionTargetSnooper ---------------------------------------------------------------------------

void InstructionTargetSnooper::read(const ReadInstruction& instruction, u64* value, tStatus& status, i32) {
    // The inserter tests the status: it records the read only when a poll or a check is armed for it.
    if (inserter == nullptr) {
        // Without an armed inserter there is no commit to record into.
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
        return;
    }
    // The inserter takes 32-bit addresses; a wider address is refused here, because the cast below
    // would drop its high bits.
    if (instruction.address > 0xFFFFFFFFull) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
        return;
    }
    const u64 result = inserter->insertRead(instruction.subsystemId, static_cast<u32>(instruction.address), status);
    // A null value pointer is allowed: the read is still recorded and only its result is dropped.
    if (value != nullptr) *value = result;
}

void InstructionTargetSnooper::write(const WriteInstruction& instruction, bool, tStatus& status, i32) {
    // Unlike read, a write on an already failed status records nothing.
    if (status.isFatal()) return;
    if (inserter == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
        return;
    }
    if (instruction.address > 0xFFFFFFFFull) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
        return;
    }
    inserter->insertWrite(instruction.subsystemId, static_cast<u32>(instruction.address), instruction.data, status);
}

void InstructionTargetSnooper::readBlock(const ReadInstruction* instructions, u64 count, u64* values,
                                         tStatus& status, i32 timeoutMs) {
    // Stops at the first fatal status, so values past the failing element are left untouched; read
    // ignores timeoutMs.
    for (u64 i = 0; i < count && status.isNotFatal(); ++i) read(instructions[i], &values[i], status, timeoutMs);
}

void InstructionTargetSnooper::writeBlock(const WriteInstruction* instructions, u64 count, bool, tStatus& status,
                                          i32) {
    // write ignores both its completion flag and its timeout, so the fixed false and 1000 have no
    // effect.
    for (u64 i = 0; i < count && status.isNotFatal(); ++i) write(instructions[i], false, status, 1000);
}

void InstructionTargetSnooper::synchronize(tStatus& status) {
    // A snooper has no hardware to catch up with, so this always fails.
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}

// ---- SnoopingListenerForInstructionTarget ----------------------------------------------------------------

void SnoopingListenerForInstructionTarget::onStartCommitSnooping(listmodek::iListInstructionInserter* inserter,
                                                                 tStatus& status) {
    // On a failed status neither the inserter nor the redirection changes, and traffic keeps going
    // to the current target.
    if (status.isFatal()) return;
    snooper->setInserter(inserter);
    // The inserter is armed before redirecting, so no instruction reaches the snooper while it
    // would still answer kStatusNoSession.
    redirection->redirect(snooper);
}

void SnoopingListenerForInstructionTarget::onStopCommitSnooping(tStatus&) {
    // The mirror of the start order: traffic leaves the snooper before its inserter is cleared.
    redirection->redirect(nullptr);
    snooper->setInserter(nullptr);
}

// ---- IoAccessorWithContextualize ----------------------------------------------------------------------

u64 IoAccessorWithContextualize::read64(u32 address, tStatus& status) {
    // Every width goes through this 64-bit path; the status from contextualizeRead flows on into
    // the target read.
    const ReadInstruction instruction = context->contextualizeRead(toOffset(address), status);
    // Starts at 0, so the result is 0 unless the target stores a value.
    u64 value = 0;
    target->read(instruction, &value, status, 1000);
    return value;
}

u32 IoAccessorWithContextualize::read32(u32 address, tStatus& status) {
    // Narrower reads truncate the 64-bit result; for example, 0x1000000FF read as 8 bits gives
    // 0xFF.
    return static_cast<u32>(read64(address, status));
}

u16 IoAccessorWithContextualize::read16(u32 address, tStatus& status) {
    return static_cast<u16>(read64(address, status));
}

u8 IoAccessorWithContextualize::read8(u32 address, tStatus& status) {
    return static_cast<u8>(read64(address, status));
}

void IoAccessorWithContextualize::write64(u32 address, u64 value, tStatus& status) {
    const WriteInstruction instruction = context->contextualizeWrite(toOffset(address), value, status);
    // Every write uses no completion wait and a fixed 1000 ms timeout.
    target->write(instruction, false, status, 1000);
}

// Narrower values arrive zero-extended, so the instruction always carries a 64-bit datum.
void IoAccessorWithContextualize::write32(u32 address, u32 value, tStatus& status) { write64(address, value, status); }
void IoAccessorWithContextualize::write16(u32 address, u16 value, tStatus& status) { write64(address, value, status); }
void IoAccessorWithContextualize::write8(u32 address, u8 value, tStatus& status) { write64(address, value, status); }

void IoAccessorWithContextualize::writeBlock(u32, const void*, u32, u32, u32, tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}

void IoAccessorWithContextualize::readBlock(u32, void*, u32, u32, u32, tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}

}  // namespace nVEXAK000
