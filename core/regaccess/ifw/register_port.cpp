/*
 * Drives the register port through its register map. The constructor checks the port's signature
 * and version and resets it. Each read or write is then encoded and written into the instruction
 * words once a free slot is known, and reads and waiting writes poll the port status until
 * completion, an error result, a fault or the deadline. freeSlots is a credit that is counted down
 * per instruction and re-read from the port only when it reaches zero. Every public operation
 * merges stickyStatus in first and its own outcome back afterwards, so one failure blocks later
 * calls until synchronize resets the port.
 */
#include "core/regaccess/ifw/register_port.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/qokal_sync.h"
#include "core/platform/time.h"
#include "core/regaccess/ifw/ifw_codes.h"
#include "core/regaccess/ifw/version_compatibility.h"

namespace qoregport {

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tTimebaseEfficient;
using nVEXAK000::nQOAPAL000::tTimeout;
using nVEXAK000::nQOAPAL000::tTimeWasterSpin;

namespace {

using Deadline = tTimeout<tTimeWasterSpin, tTimebaseEfficient>;

// A deadline timeoutMs ahead, or none for a negative time-out.
class PortDeadline {
  public:
    // With a negative time-out limited_ is false and the zero-length timeout is never consulted,
    // so passed() stays false and polling ends only on success or a failed status.
    explicit PortDeadline(i32 timeoutMs)
        : limited_(timeoutMs >= 0),
          timeout_(limited_ ? static_cast<u64>(timeoutMs) : 0, nQOAPAL200_kTimeUnitMillisecond, true) {}
    bool passed() const { return limited_ && timeout_.hasExpired(); }

  private:
    // Declared before timeout_, so it is already set when timeout_'s initializer reads it.
    bool limited_;
    Deadline timeout_;
};

}  // namespace

// constructionFailed starts true and is cleared only when the signature check, the version check
// and the reset all leave the status non-fatal.
RegisterPort::RegisterPort(PCIRegisterAccessor* accessor, tStatus& status)
    : portMap(accessor, 0, 0, 0xFFFFFFFF), freeSlots(0), stickyStatus(), constructionFailed(true) {
    if (status.isNotFatal()) {
        // A mismatch becomes not-found only when the read itself succeeded, so a failed read keeps
        // its own code.
        if (portMap.Signature.readSignature(status) != kSignature && status.isNotFatal())
            QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        const u32 version = portMap.PortVersion.readPortVersion(status);
        const u32 oldest = portMap.PortOldestCompatibleVersion.readPortOldestCompatibleVersion(status);
        if (status.isNotFatal()) {
            const tVersionCompatibility result(
                kRequesterVersion, kRequesterOldestVersion, version, oldest,
                static_cast<i32>(qoifw::kStatusHardwareTooOld), static_cast<i32>(qoifw::kStatusDriverTooOld),
                static_cast<i32>(nQOAPALS100::kStatusInvalidParameter),
                static_cast<i32>(nQOAPALS100::kStatusHardwareCheckFailed));
            if (result.getStatusCode() != 0) QO_SET_STATUS(status, result.getStatusCode());
        }
        resetPort(status);
        if (status.isNotFatal()) constructionFailed = false;
    }
    // The outcome, failed or not, seeds stickyStatus, so a failed construction makes every later
    // operation fail with its code.
    stickyStatus.merge(status);
}

// Splits an instruction into the pieces the words take. Subsystem 0x2A gives 0xA for word 0 and
// 0x2 for word 1. Address 0x12345678 gives bytes 0x78, 0x56, 0x34, 0x12 for words 0 to 3. Data
// 0x0001000200030004 gives 0x0004, 0x0003, 0x0002, 0x0001. Address bits above 31 are dropped, and
// all 64 data bits are kept.
RegisterPort::Encoded RegisterPort::encode(u8 subsystemId, u64 address, u64 data, bool read, bool wait) {
    Encoded e;
    e.subsystemLow = subsystemId & 0xF;
    e.subsystemHigh = static_cast<u8>(subsystemId >> 4);
    // The port carries 32 address bits.
    for (u32 i = 0; i < 4; ++i) e.address[i] = static_cast<u8>(address >> (8 * i));
    for (u32 i = 0; i < 4; ++i) e.data[i] = static_cast<u16>(data >> (16 * i));
    e.readFlag = read ? 1 : 0;
    e.waitFlag = wait ? 1 : 0;
    return e;
}

// Slots are re-read only when the credit is used up, polling until the port reports some, the
// deadline passes or the status fails; then the words are written and one credit is spent.
void RegisterPort::issue(const Encoded& e, i32 timeoutMs, tStatus& status) {
    if (status.isFatal()) return;
    if (freeSlots == 0) {
        const PortDeadline deadline(timeoutMs);
        for (;;) {
            // Sampled before the read, so one more read is made after the deadline passes before
            // giving up.
            const bool passed = deadline.passed();
            freeSlots = portMap.FreeSlots.readFreeSlots(status);
            // No port has 2^32 - 1 slots: all ones is a card that left the bus, and no credit is kept.
            if (status.isNotFatal() && freeSlots == 0xFFFFFFFF) {
                freeSlots = 0;
                QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
                break;
            }
            if (freeSlots != 0) break;
            nQOKAL200_yield();
            if (status.isFatal() || passed) {
                if (freeSlots == 0) QO_SET_STATUS(status, qoifw::kStatusNoFreeSlots);
                break;
            }
        }
        if (status.isFatal()) return;
    }
    // Upper words are written only when a part of theirs is nonzero, from word 3 down, and word 0
    // comes last because its write hands the instruction over. A subsystem below 16 with a
    // one-byte address and 16-bit data costs a single word write.
    if (e.address[3] != 0 || e.data[3] != 0) {
        portMap.InstructionWord3.setAddress(e.address[3]).setData(e.data[3]);
        portMap.InstructionWord3.flush(status, true);
    }
    if (e.address[2] != 0 || e.data[2] != 0) {
        portMap.InstructionWord2.setAddress(e.address[2]).setData(e.data[2]);
        portMap.InstructionWord2.flush(status, true);
    }
    if (e.subsystemHigh != 0 || e.address[1] != 0 || e.data[1] != 0) {
        portMap.InstructionWord1.setSubsystem(e.subsystemHigh).setAddress(e.address[1]).setData(e.data[1]);
        portMap.InstructionWord1.flush(status, true);
    }
    portMap.InstructionWord0.setSubsystem(e.subsystemLow)
        .setAddress(e.address[0])
        .setData(e.data[0])
        .setRead(e.readFlag != 0)
        .setWait(e.waitFlag != 0);
    portMap.InstructionWord0.flush(status, true);
    if (status.isFatal()) return;
    // The credit is spent only when the word 0 write did not fail.
    --freeSlots;
}

// Polls PortStatus, where bit 0x1 is completion, 0x2 a waiting error result, 0x4 a 64-bit result
// and 0x8 a port fault, yielding between reads.
void RegisterPort::waitForCompletion(i32 timeoutMs, bool& is64, bool& timedOut, tStatus& status) {
    timedOut = false;
    if (status.isFatal()) return;
    const PortDeadline deadline(timeoutMs);
    bool done = false;
    for (;;) {
        timedOut = deadline.passed();
        const u32 portStatus = portMap.PortStatus.readRegister(status);
        if (status.isFatal()) break;
        // Four bits are the port's: all ones is a card that left the bus, no fault, completion or result.
        if (portStatus == 0xFFFFFFFF) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
            break;
        }
        // A fault is recorded but the same word is still checked for a result or completion.
        if ((portStatus & 0x8) != 0) QO_SET_STATUS(status, qoifw::kStatusPortFault);
        if ((portStatus & 0x2) != 0) {
            is64 = (portStatus & 0x4) != 0;
            const u64 result = fetchResult(is64, status);
            if (status.isNotFatal()) {
                // Only the low 32 bits are the code. 1 means the instruction failed, a negative
                // value such as 0xFFFFFFFE (-2) is passed on as the status, and 0 or any other
                // positive value becomes an instruction error.
                const i32 code = static_cast<i32>(static_cast<u32>(result));
                if (code == 1) {
                    QO_SET_STATUS(status, qoifw::kStatusInstructionFailed);
                } else if (code < 0) {
                    QO_SET_STATUS(status, code);
                } else {
                    QO_SET_STATUS(status, qoifw::kStatusInstructionError);
                }
            }
            return;
        }
        if ((portStatus & 0x1) != 0) {
            done = true;
            break;
        }
        if (status.isFatal() || timedOut) break;
        nQOKAL200_yield();
    }
    // Unless the wait timed out without completion, is64 comes from the register map's
    // result-width field of PortStatus.
    if (done || !timedOut) is64 = portMap.PortStatus.getResult64();
    if (done) timedOut = false;
}

// For a 64-bit result the high word is read before the low one, so high 0x1 and low 0x2 give
// 0x0000000100000002.
u64 RegisterPort::fetchResult(bool is64, tStatus& status) {
    if (!is64) return portMap.ResultLow.readResultLow(status);
    const u64 high = portMap.ResultHigh.readResultHigh(status);
    const u64 low = portMap.ResultLow.readResultLow(status);
    return high << 32 | low;
}

// Sets reset, then polls busy for up to kResetTimeoutMs (1000 ms), reading once more after the
// deadline before reporting a reset time-out.
void RegisterPort::resetPort(tStatus& status) {
    if (status.isFatal()) return;
    portMap.PortControl.writeReset(true, status, true);
    if (status.isFatal()) return;
    const PortDeadline deadline(kResetTimeoutMs);
    for (;;) {
        const bool passed = deadline.passed();
        const bool busy = portMap.PortControl.readBusy(status);
        if (status.isFatal()) return;
        if (!busy) return;
        if (passed) {
            QO_SET_STATUS(status, qoifw::kStatusPortResetTimeout);
            return;
        }
        nQOKAL200_yield();
    }
}

// A read is issued without the wait flag yet always waits, then fetches the result in the width
// PortStatus reported.
void RegisterPort::readOne(const qoifw::ReadInstruction& instruction, u64* value, i32 timeoutMs, tStatus& status) {
    issue(encode(instruction.subsystemId, instruction.address, 0, true, false), timeoutMs, status);
    bool is64 = false;
    bool timedOut = false;
    waitForCompletion(timeoutMs, is64, timedOut, status);
    if (timedOut && status.isNotFatal()) {
        qosdbg_printf("RegisterPort failure while issuing read instruction: { subsystem: 0x%x, address: 0x%lx }\n",
                      static_cast<unsigned>(instruction.subsystemId), static_cast<unsigned long>(instruction.address));
        QO_SET_STATUS(status, qoifw::kStatusReadTimeout);
    }
    const u64 result = fetchResult(is64, status);
    // The port's status answered, but the card may have left before the result was read.
    const bool allOnes = static_cast<u32>(result) == 0xFFFFFFFF || (is64 && static_cast<u32>(result >> 32) == 0xFFFFFFFF);
    // A result with either half all ones is kept only if deviceAnswered, given presence_, accepts
    // it; otherwise *value is left untouched.
    if (allOnes && !nVEXAK000::deviceAnswered(0xFFFFFFFF, presence_, status, "A register port result")) return;
    if (status.isNotFatal() && value != nullptr) *value = result;
}

void RegisterPort::writeOne(const qoifw::WriteInstruction& instruction, bool wait, i32 timeoutMs, tStatus& status) {
    issue(encode(instruction.subsystemId, instruction.address, instruction.data, false, wait), timeoutMs, status);
    // A posted write returns once word 0 is written, with no completion or result read.
    if (!wait) return;
    bool is64 = false;
    bool timedOut = false;
    waitForCompletion(timeoutMs, is64, timedOut, status);
    if (timedOut && status.isNotFatal()) {
        qosdbg_printf(
            "RegisterPort failure while issuing write instruction: { subsystem: 0x%x, address: 0x%lx, data: 0x%lx }\n",
            static_cast<unsigned>(instruction.subsystemId), static_cast<unsigned long>(instruction.address),
            static_cast<unsigned long>(instruction.data));
        QO_SET_STATUS(status, qoifw::kStatusWriteTimeout);
    }
}

void RegisterPort::read(const qoifw::ReadInstruction& instruction, u64* value, tStatus& status, i32 timeoutMs) {
    // Merging stickyStatus first makes issue and the wait return at once after an earlier failure,
    // and merging back afterwards makes a new failure stick.
    status.merge(stickyStatus);
    readOne(instruction, value, timeoutMs, status);
    stickyStatus.merge(status);
}

void RegisterPort::readBlock(const qoifw::ReadInstruction* instructions, u64 count, u64* values, tStatus& status,
                             i32 timeoutMs) {
    status.merge(stickyStatus);
    // Zero count does nothing, and a nonzero count with a null array is a bad size. Reads stop at
    // the first failure, leaving later values untouched.
    if (count != 0 && status.isNotFatal()) {
        if (instructions == nullptr || values == nullptr) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        } else {
            for (u64 i = 0; i < count && status.isNotFatal(); ++i)
                readOne(instructions[i], &values[i], timeoutMs, status);
        }
    }
    stickyStatus.merge(status);
}

void RegisterPort::write(const qoifw::WriteInstruction& instruction, bool waitForCompletion, tStatus& status,
                         i32 timeoutMs) {
    status.merge(stickyStatus);
    writeOne(instruction, waitForCompletion, timeoutMs, status);
    stickyStatus.merge(status);
}

void RegisterPort::writeBlock(const qoifw::WriteInstruction* instructions, u64 count, bool waitForCompletion,
                              tStatus& status, i32 timeoutMs) {
    status.merge(stickyStatus);
    // Zero count does nothing. With count 3 and waitForCompletion true, only instruction 2 waits,
    // and the writes stop at the first failure.
    if (count != 0 && status.isNotFatal()) {
        if (instructions == nullptr) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        } else {
            // Posted writes stream into the port's queue; only the last one waits.
            for (u64 i = 0; i < count && status.isNotFatal(); ++i)
                writeOne(instructions[i], waitForCompletion && i + 1 == count, timeoutMs, status);
        }
    }
    stickyStatus.merge(status);
}

// After a failed construction nothing is reset and the sticky failure is only reported. Otherwise
// a successful reset replaces stickyStatus with its own outcome, which clears the earlier failure.
void RegisterPort::synchronize(tStatus& status) {
    if (constructionFailed) {
        status.merge(stickyStatus);
        return;
    }
    // A caller's failed status skips the reset and leaves stickyStatus as it was.
    if (status.isFatal()) return;
    resetPort(status);
    stickyStatus.clear();
    stickyStatus.merge(status);
}

}  // namespace qoregport
