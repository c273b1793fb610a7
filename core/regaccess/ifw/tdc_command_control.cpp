/*
 * Drives one time-measurement engine through register reads and writes that a context builds and
 * an instruction target executes. The constructor checks that the context is the expected engine
 * and version, then caches the engine's version pair and four capability registers in a traits
 * record that getTraits copies out. Commands are strobes that write 1 then 0. readMeasurement
 * busy-polls the done register, then reads the two times and the raw value. Every public step is
 * skipped once the status is fatal, so callers can chain calls and check the status once.
 */
#include "core/regaccess/ifw/tdc_command_control.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"
#include "core/platform/time.h"
#include "core/regaccess/ifw/ifw_codes.h"

namespace qoftdc {

using nQOAPALS100::tStatus;

// Copies exactly 16 bytes; any part of a larger buffer beyond them is left as it was.
void FTDCTraits::copyTo(void* buffer, u32 size, tStatus& status) const {
    if (status.isFatal()) return;
    if (buffer == nullptr || size < sizeof(FTDCTraits)) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    qort::memcpy(buffer, words, sizeof(FTDCTraits));
}

u64 CommandControl::tMeasurementDone::readMeasurementDone(tStatus& status) {
    if (status.isFatal()) return 0;
    return owner->readRegister(kMeasurementDone, status);
}

CommandControl::CommandControl(const qoifw::ContextInterface* engineContext, qoifw::InstructionTarget* engineTarget,
                               tStatus& status)
    : context(engineContext), target(engineTarget), timeFormat(false, 36, 7) {
    qort::memset(&traits, 0, sizeof traits);
    traits.size = kTraitsSize;
    traits.structVersion = kTraitsStructVersion;
    validateContext(status);
    done.owner = this;
    if (status.isFatal()) return;
    const u64 info = context->getInfo(status).toWord();
    if (status.isFatal()) return;
    // The info word carries the version in bits 32-47 and the oldest version in bits 48-63; for
    // example 0x0003000500000000 gives version 5 and oldest 3.
    traits.version = static_cast<u16>(info >> 32);
    traits.oldestVersion = static_cast<u16>(info >> 48);
    // With version 0 no capability register is read, so the traits hold only size, structVersion
    // and zeroed fields.
    if (traits.version == 0) return;
    // A failed or skipped read leaves its words 0.
    const u64 word6 = readRegister(kCapability6, status);
    traits.word6High = static_cast<u32>(word6 >> 32);
    traits.word6Low = static_cast<u32>(word6);
    const u64 word7 = readRegister(kCapability7, status);
    traits.word7High = static_cast<u32>(word7 >> 32);
    traits.word7Low = static_cast<u32>(word7);
    const u64 word8 = readRegister(kCapability8, status);
    traits.word8High = static_cast<u32>(word8 >> 32);
    traits.word8Low = static_cast<u32>(word8);
    traits.word9 = readRegister(kCapability9, status);
}

void CommandControl::validateContext(tStatus& status) {
    if (status.isFatal()) return;
    const qoifw::ContextInfo info = context->getInfo(status);
    if (status.isFatal()) return;
    if (info.uid != kUid) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    context->checkVersion(1, 0, true, nullptr, nullptr, status);
}

// No fatal-status check here, because readRegister adds it; value starts at 0, which is what is
// returned if the target stores nothing.
u64 CommandControl::readRegisterUnchecked(u64 offset, tStatus& status) {
    u64 value = 0;
    const qoifw::ReadInstruction instruction = context->contextualizeRead(offset, status);
    target->read(instruction, &value, status, qoifw::kDefaultTimeoutMs);
    return value;
}

void CommandControl::writeRegisterUnchecked(u64 offset, u64 value, bool wait, tStatus& status) {
    const qoifw::WriteInstruction instruction = context->contextualizeWrite(offset, value, status);
    target->write(instruction, wait, status, qoifw::kDefaultTimeoutMs);
}

u64 CommandControl::readRegister(u64 offset, tStatus& status) {
    if (status.isFatal()) return 0;
    return readRegisterUnchecked(offset, status);
}

void CommandControl::writeRegister(u64 offset, u64 value, bool wait, tStatus& status) {
    if (status.isFatal()) return;
    writeRegisterUnchecked(offset, value, wait, status);
}

void CommandControl::strobe(u64 offset, tStatus& status) {
    // Both writes wait. The 0 is skipped when the 1 failed, so after an error the register can
    // stay at 1.
    writeRegister(offset, 1, true, status);
    if (status.isFatal()) return;
    writeRegister(offset, 0, true, status);
}

void CommandControl::pulseCommand1(tStatus& status) {
    strobe(kStrobeB, status);
}

void CommandControl::pulseCommand0(tStatus& status) {
    strobe(kStrobeA, status);
}

void CommandControl::pulseCommand0Alternate(tStatus& status) {
    strobe(kStrobeA, status);
}

void CommandControl::readMeasurement(i32 timeoutMs, qofxptype::Number& first, qofxptype::Number& second, u64& third,
                                     tStatus& status) {
    if (status.isFatal()) return;
    if (timeoutMs < 0 || timeoutMs > kMaxTimeoutMs) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    // The tick the time-out adds keeps the deadline from ending early on a coarse timebase.
    const nVEXAK000::nQOAPAL000::tTimeout<nVEXAK000::nQOAPAL000::tTimeWasterSpin,
                                          nVEXAK000::nQOAPAL000::tTimebaseEfficient>
        deadline(static_cast<u64>(timeoutMs * 1000), nQOAPAL200_kTimeUnitMicrosecond, true);
    // The remaining time is taken before the flag is read, so one more poll happens after the
    // deadline passes and a flag that rose just in time is still seen. With timeoutMs 0, for
    // example, the flag is read once, and if it is not 1 the status becomes kStatusWouldWait.
    for (;;) {
        const u64 left = deadline.getRemaining();
        const u64 flag = done.readMeasurementDone(status);
        // Only the low 32 bits of the done register are compared with 1.
        if (static_cast<u32>(flag) == 1 || status.isFatal()) break;
        if (left == 0) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusWouldWait);
            break;
        }
    }
    // Once the status is fatal, each read returns 0 without touching the engine, third becomes 0,
    // and first and second keep their previous values.
    const u64 r3 = readRegister(kFirstTime, status);
    const u64 r4 = readRegister(kSecondTime, status);
    const u64 r5 = readRegister(kThirdValue, status);
    third = status.isFatal() ? 0 : r5;
    if (status.isFatal()) return;
    first = qofxptype::Number(r3, timeFormat);
    second = qofxptype::Number(r4, timeFormat);
}

void CommandControl::getTraits(CommandControlTraits* out, tStatus& status) {
    if (status.isFatal()) return;
    if (out == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    // Checks run in the order null, structVersion, size, so a caller with a wrong version gets
    // kStatusNotSupported even when its size is also wrong.
    if (out->structVersion != kTraitsStructVersion) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
        return;
    }
    if (out->size != kTraitsSize) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBufferTooSmall);
        return;
    }
    qort::memcpy(out, &traits, sizeof traits);
}

}  // namespace qoftdc
