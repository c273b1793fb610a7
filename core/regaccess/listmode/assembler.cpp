/*
 * Builds list-mode programs as a growing vector of 64-bit words while a compilation is open.
 * beginCompile checks the engine traits given earlier through setEngineTraits and opens an
 * unnumbered first step. beginStep and endStep write each step header's instruction count, and
 * endCompile closes the last step. Writes, delays and trigger instructions are encoded directly. A
 * read can only be compiled as a poll or status check preset beforehand, because nothing is read
 * while compiling. The base inserter rejects every insertion, so only an override records
 * instructions.
 */
#include "core/regaccess/listmode/assembler.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/rtl.h"
#include "core/regaccess/ifw/version_compatibility.h"
#include "core/regaccess/listmode/listmode_codes.h"

namespace listmodek {

using nQOAPALS100::tStatus;

// ---- Defaults of the inserter interface -------------------------------------------------------------

void iListInstructionInserter::insertWrite(u8, u32, u64, tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
u64 iListInstructionInserter::insertRead(u8, u32, tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    return 0;
}
void iListInstructionInserter::insertPoll(u8, u32, u32, u64, u64, bool, tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void iListInstructionInserter::insertDelay(u32, tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void iListInstructionInserter::insertStatusCheck(u8, u32, u64, u64, u8, bool, tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void iListInstructionInserter::setPollForNextRead(u32, u64, u64, bool, u64, tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
// Clearing a preset has nothing to report, so the defaults do nothing.
void iListInstructionInserter::clearPollForNextRead() {}
void iListInstructionInserter::setStatusCheckForNextRead(u64, u64, u8, bool, u64, tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void iListInstructionInserter::clearStatusCheckForNextRead() {}

namespace pcode {

namespace {

// The address goes little-endian into bytes 0-3, then subsystem, flag and opcode into bytes 4-6;
// byte 7 and operand bytes 8-15 stay 0. For example, address 0x12345678 gives bytes 78 56 34 12.
Instruction makeInstruction(u8 opcode, u8 flag, u8 subsystem, u32 address) {
    Instruction i;
    qort::memset(i.bytes, 0, sizeof i.bytes);
    for (u32 b = 0; b < 4; ++b) i.bytes[b] = static_cast<u8>(address >> (8 * b));
    i.bytes[4] = subsystem;
    i.bytes[5] = flag;
    i.bytes[6] = opcode;
    return i;
}

void put32(Instruction& i, u32 at, u32 value) {
    for (u32 b = 0; b < 4; ++b) i.bytes[at + b] = static_cast<u8>(value >> (8 * b));
}

u64 word(const Instruction& i, u32 at) {
    u64 w = 0;
    for (u32 b = 0; b < 8; ++b) w |= u64{i.bytes[at + b]} << (8 * b);
    return w;
}

// Largest count of units whose ticks still fit 32 bits; 0 multipliers cannot be used.
bool fitsTicks(u32 units, u8 multiplier, tStatus& status) {
    // For example, units 0x80000000 with multiplier 2 fails, since 0xFFFFFFFF / 2 is 0x7FFFFFFF.
    if (multiplier == 0 || units > 0xFFFFFFFFu / multiplier) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return false;
    }
    return true;
}

}  // namespace

// Traits start zeroed, so until setEngineTraits is called isPresent is 0 and beginCompile fails,
// and tickMultiplier 0 would reject every poll and delay. A failed reservation is reported only
// through status.
Assembler::Assembler(tStatus& status)
    : stepId(0), headerIndex(0), compiling(false), poll{false, 0, 0, 0, 0, 0}, check{false, 0, 0, 0, 0, 0} {
    qort::memset(&traits, 0, sizeof traits);
    buffer.reserve(kReservedWords, status);
}

void Assembler::setEngineTraits(const CommandControlTraits& engineTraits) {
    qort::memcpy(&traits, &engineTraits, sizeof traits);
}

void Assembler::getBuffer(const u64*& words, u64& length) const {
    words = buffer.data();
    length = buffer.size();
}

void Assembler::appendInstruction(const Instruction& instruction, tStatus& status) {
    if (status.isFatal()) return;
    if (!compiling) {
        QO_SET_STATUS(status, kStatusNotCompiling);
        return;
    }
    // Both words in one insertion: growth happens before either is written, so a failed append
    // leaves the list as it was instead of half an instruction that would swap every later pair.
    const u64 words[2] = {word(instruction, 8), word(instruction, 0)};
    buffer.append(words, words + 2, status);
}

void Assembler::checkEngineVersion(tStatus& status) {
    if (status.isFatal()) return;
    if (traits.isPresent == 0) {
        QO_SET_STATUS(status, kStatusEngineNotPresent);
        return;
    }
    // The requester pair is fixed at (1, 0), so it is never inverted and the kStatusBadSize code
    // cannot be chosen. An engine reporting oldest version 2 makes the driver too old.
    const tVersionCompatibility result(kRequesterVersion, kRequesterOldestVersion, traits.version,
                                       traits.oldestCompatibleVersion, static_cast<i32>(kStatusEngineTooOld),
                                       static_cast<i32>(kStatusDriverTooOld),
                                       static_cast<i32>(nQOAPALS100::kStatusBadSize),
                                       static_cast<i32>(nQOAPALS100::kStatusHardwareCheckFailed));
    if (result.getStatusCode() != 0) QO_SET_STATUS(status, result.getStatusCode());
}

void Assembler::beginCompile(tStatus& status) {
    if (status.isFatal()) return;
    if (compiling) {
        QO_SET_STATUS(status, kStatusBusy);
        return;
    }
    checkEngineVersion(status);
    if (status.isFatal()) return;
    // compiling is set before the first append because appendInstruction refuses to add anything
    // otherwise.
    compiling = true;
    buffer.clear();
    // This first header opens a step with id 0 at word 0, so instructions inserted before any
    // beginStep still belong to a step.
    appendInstruction(makeInstruction(kOpStepHeader, 0, 0, 0), status);
    stepId = 0;
    headerIndex = 0;
}

void Assembler::endStep(tStatus& status) {
    if (status.isFatal()) return;
    // A compilation whose header could not be appended has no step to close.
    if (buffer.size() < headerIndex + 2) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    // Each instruction is two words, and the header's own two are excluded. For example, a header
    // at word 4 followed by three instructions gives a size of 12, and (12 - 2 - 4) / 2 = 3.
    u64 count = (buffer.size() - 2 - headerIndex) / 2;
    if (count > 0xFFFFFFFFull) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    if (count == 0) {
        // An empty step gets one filler header instruction with flag 1, so a step never reports a
        // count of 0.
        appendInstruction(makeInstruction(kOpStepHeader, 1, 0, 0), status);
        if (status.isFatal()) return;
        count = 1;
    }
    // headerIndex points at the header's operand word. The count replaces its low 32 bits, while
    // the high 32 bits keep the step id that beginStep put in bytes 12-15.
    buffer[headerIndex] = (buffer[headerIndex] & 0xFFFFFFFF00000000ull) | count;
}

void Assembler::beginStep(u32 id, tStatus& status) {
    if (status.isFatal()) return;
    if (!compiling) {
        QO_SET_STATUS(status, kStatusNotCompiling);
        return;
    }
    // Closing the previous step first also closes the id-0 step opened by beginCompile. If that
    // fails, the status is fatal and no new header is added.
    endStep(status);
    Instruction header = makeInstruction(kOpStepHeader, 0, 0, 0);
    put32(header, 12, id);
    appendInstruction(header, status);
    if (status.isFatal()) return;
    headerIndex = buffer.size() - 2;
    stepId = id;
}

void Assembler::endCompile(tStatus& status) {
    if (!compiling) {
        QO_SET_STATUS(status, kStatusNotCompiling);
        return;
    }
    // endStep does nothing when the status is already fatal, so the last header's count is then
    // not written, but the state below is reset anyway.
    endStep(status);
    compiling = false;
    stepId = 0;
    headerIndex = 0;
}

void Assembler::insertWrite(u8 subsystem, u32 address, u64 value, tStatus& status) {
    if (status.isFatal()) return;
    Instruction i = makeInstruction(kOpWrite, 0, subsystem, address);
    for (u32 b = 0; b < 8; ++b) i.bytes[8 + b] = static_cast<u8>(value >> (8 * b));
    appendInstruction(i, status);
}

bool Assembler::checkBit(u64 mask, u64 expected, u8& position, tStatus& status) {
    // Rejects a zero mask, any mask with more than one bit set, and an expected value other than 0
    // or the mask. For example, mask 0x10 passes and yields position 4, while mask 0x18 fails.
    if (mask == 0 || (mask & (mask - 1)) != 0 || (expected != 0 && expected != mask)) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return false;
    }
    position = 0;
    while ((mask >> position) != 1) ++position;
    return true;
}

void Assembler::insertPoll(u8 subsystem, u32 address, u32 timeout, u64 mask, u64 expected, bool flag,
                           tStatus& status) {
    if (status.isFatal()) return;
    u8 position = 0;
    if (!checkBit(mask, expected, position, status)) return;
    if (!fitsTicks(timeout, traits.tickMultiplier, status)) return;
    Instruction i = makeInstruction(kOpPoll, flag ? 1 : 0, subsystem, address);
    // The timeout is stored as engine ticks: timeout 100 with tickMultiplier 4 gives 400.
    put32(i, 8, timeout * traits.tickMultiplier);
    // Bits 0-5 hold the bit position, which is at most 63, and 0x40 marks that the bit is expected
    // to be set.
    i.bytes[12] = static_cast<u8>(position | (expected != 0 ? 0x40 : 0));
    i.bytes[13] = 3;
    appendInstruction(i, status);
}

void Assembler::insertDelay(u32 delay, tStatus& status) {
    if (status.isFatal()) return;
    if (!fitsTicks(delay, traits.tickMultiplier, status)) return;
    Instruction i = makeInstruction(kOpDelay, 1, 0, 0);
    put32(i, 8, delay * traits.tickMultiplier);
    appendInstruction(i, status);
}

void Assembler::insertStatusCheck(u8 subsystem, u32 address, u64 mask, u64 expected, u8 checkIndex, bool flag,
                                  tStatus& status) {
    if (status.isFatal()) return;
    u8 position = 0;
    if (!checkBit(mask, expected, position, status)) return;
    Instruction i = makeInstruction(kOpStatusCheck, flag ? 1 : 0, subsystem, address);
    // The 16-bit operand packs the position in bits 0-5, the expected-set flag in bit 6 and the
    // low five bits of checkIndex in bits 7-11. Position 4, expected set and index 3 give 0x1C4,
    // stored as bytes C4 01.
    const u16 operand =
        static_cast<u16>(position | (expected != 0 ? 0x40 : 0) | static_cast<u16>(checkIndex & 0x1F) << 7);
    i.bytes[8] = static_cast<u8>(operand);
    i.bytes[9] = static_cast<u8>(operand >> 8);
    appendInstruction(i, status);
}

void Assembler::setPollForNextRead(u32 timeout, u64 mask, u64 expected, bool flag, u64 readValue, tStatus& status) {
    if (status.isFatal()) return;
    // A preset can be set only once until it is cleared; a second set reports kStatusBusy instead
    // of replacing it.
    if (poll.isSet) {
        QO_SET_STATUS(status, kStatusBusy);
        return;
    }
    poll = {true, timeout, mask, expected, static_cast<u8>(flag ? 1 : 0), readValue};
}

void Assembler::clearPollForNextRead() {
    poll.isSet = false;
}

void Assembler::setStatusCheckForNextRead(u64 mask, u64 expected, u8 checkIndex, bool flag, u64 readValue,
                                          tStatus& status) {
    if (status.isFatal()) return;
    if (check.isSet) {
        QO_SET_STATUS(status, kStatusBusy);
        return;
    }
    check = {true, mask, expected, checkIndex, static_cast<u8>(flag ? 1 : 0), readValue};
}

void Assembler::clearStatusCheckForNextRead() {
    check.isSet = false;
}

u64 Assembler::insertRead(u8 subsystem, u32 address, tStatus& status) {
    if (status.isFatal()) return 0;
    // Neither preset is cleared here, so a preset applies to every later read until the caller
    // clears it. Having both set at once is ambiguous and is rejected.
    if (poll.isSet && check.isSet) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return 0;
    }
    if (poll.isSet) {
        insertPoll(subsystem, address, poll.timeout, poll.mask, poll.expected, poll.flag != 0, status);
        // The preset's readValue stands in for the register value, since no real read happens
        // while compiling.
        return poll.readValue;
    }
    if (check.isSet) {
        insertStatusCheck(subsystem, address, check.mask, check.expected, check.checkIndex, check.flag != 0, status);
        return check.readValue;
    }
    QO_PRINT_AT(kQosdbgLevelError, "Fatal error: attempted read during list compile. ifw subsystem:0x%Xaddress:0x%X",
                static_cast<unsigned>(subsystem), static_cast<unsigned>(address));
    QO_SET_STATUS(status, kStatusReadDuringCompile);
    return 0;
}

void Assembler::insertWaitForListTrigger(u8 index, tStatus& status) {
    if (status.isFatal()) return;
    // An index above the engine's advertised maximum is reported as the engine being too old.
    if (index > traits.maxTriggerIndex) {
        QO_SET_STATUS(status, kStatusEngineTooOld);
        return;
    }
    Instruction i = makeInstruction(kOpWaitForTrigger, 1, 0, 0);
    // The low four bits hold the index, and bit 7 is set for a wait; the ready instruction leaves
    // bit 7 clear.
    i.bytes[12] = static_cast<u8>((index & 0x0F) | 0x80);
    appendInstruction(i, status);
}

void Assembler::insertReadyForListTrigger(u8 index, tStatus& status) {
    if (status.isFatal()) return;
    // Unlike the wait, the ready instruction also requires a nonzero engine version.
    if (traits.version == 0 || index > traits.maxTriggerIndex) {
        QO_SET_STATUS(status, kStatusEngineTooOld);
        return;
    }
    Instruction i = makeInstruction(kOpReadyForTrigger, 1, 0, 0);
    i.bytes[12] = static_cast<u8>(index & 0x0F);
    appendInstruction(i, status);
}

void Assembler::insertGenerateListEvent(u8 index, tStatus& status) {
    if (status.isFatal()) return;
    if (index > traits.maxEventIndex) {
        QO_SET_STATUS(status, kStatusEngineTooOld);
        return;
    }
    Instruction i = makeInstruction(kOpGenerateEvent, 1, 0, 0);
    i.bytes[12] = static_cast<u8>(index & 0x0F);
    appendInstruction(i, status);
}

}  // namespace pcode
}  // namespace listmodek
