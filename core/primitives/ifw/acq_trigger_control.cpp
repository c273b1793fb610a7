/*
 * Programs one acquisition engine's trigger block through its own register map and, where one is
 * supplied, a shared register map. Triggers and signals arrive as negative codes, and each method
 * switches them onto specific registers or onto bits chosen by triggerBit. Codes that are not
 * handled, or features that are not present, set kPrimitiveMissing through refuse. Engine version
 * gates the holdoff counter modes and the traits value. markDirty flags most of the engine
 * registers this class writes, leaving out the shared-map registers and the software-trigger
 * register.
 */
#include "core/primitives/ifw/acq_trigger_control.h"

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/ifw/register_fields.h"

namespace wqtifwprim {

namespace {

// The one refusal path for this file, used for unknown codes, out-of-range modes and the
// RF-blanking and marker calls.
void refuse(tStatus& status) { QO_SET_STATUS(status, cbak::kPrimitiveMissing); }

// Holdoff counter modes 0, 1 and 2 are accepted, and anything larger is refused.
constexpr u64 kMaxCounterMode = 2;

// Bit of the software-trigger register and of the group-delay bypass register per trigger -1 to -3.
u32 triggerBit(i32 trigger) {
    // Codes -3 and -2 map to bits 1 and 2, which is why the constructor's 0x6 bypasses advance and
    // reference. Callers limit the input range, so the default only sees -5.
    switch (trigger) {
        case -1: return 0;
        case -3: return 1;
        case -2: return 2;
        case -4: return 3;
        default: return 4;  // -5
    }
}

}  // namespace

AcqTriggerControl::AcqTriggerControl(Registers* registers, SharedRegisters* shared, u16 engineVersion,
                                     tStatus& status)
    : registers_(registers), shared_(shared), minExportPulseWidthConfig_(false, 32, 16), engineVersion_(engineVersion) {
    // A fatal status skips both initial writes, while the members are still set.
    if (status.isFatal()) return;
    // Start takes the additional group delay; advance and reference bypass it.
    writeField(registers_->DSPBypassAdditionalGroupDelay, 0x7, 0, 0x6, status);
    // The whole 32-bit field is replaced. Without a shared map, shared register 0x14 is not
    // written.
    if (shared_ != nullptr) writeField(shared_->SharedControlWord14, 0xFFFFFFFFull, 0, 8, status);
}

void AcqTriggerControl::configureTrigger(i32 trigger, const trigki::TriggerSettings& settings, tStatus& status) {
    if (status.isFatal()) return;
    Registers& r = *registers_;
    // Only the low 8 bits of kind are written, while the -5 check below tests the full value.
    const u64 type = settings.kind & 0xFF;
    const u64 edge = settings.edge, level = settings.level, duration = settings.minimumPulseDuration;
    switch (trigger) {
        case -1: writeTriggerControl(r.StartTriggerControl, type, edge, level, duration, status); return;
        case -2: writeTriggerControl(r.ReferenceTriggerControl, type, edge, level, duration, status); return;
        case -3: writeTriggerControl(r.AdvanceTriggerControl, type, edge, level, duration, status); return;
        case -4: writeTriggerControl(r.ClstTriggerControl, type, edge, level, duration, status); return;
        case -5:
            // Trigger -5 accepts only kinds 0 and 2, and any other kind is refused before a write.
            if (settings.kind != 0 && settings.kind != 2) {
                refuse(status);
                return;
            }
            writeTriggerControl(r.TriggerControl81, type, edge, level, duration, status);
            return;
        default: refuse(status); return;
    }
}

void AcqTriggerControl::getMinExportPulseWidthFxpConfig(qofxptype::Configuration& config, tStatus& status) {
    if (status.isFatal()) return;
    config = minExportPulseWidthConfig_;
}

void AcqTriggerControl::programMinExportPulseWidth(i32 signal, const qofxptype::Number& value, tStatus& status) {
    if (status.isFatal()) return;
    Registers& r = *registers_;
    // The raw fixed-point bits are truncated to 32 bits before being written into a register half.
    const u32 width = static_cast<u32>(value.getRawBits());
    switch (signal) {
        case -1: writeHalf(r.StartReadyMinExportPulseWidth, false, width, status); return;
        case -101: writeHalf(r.StartReadyMinExportPulseWidth, true, width, status); return;
        case -3: writeHalf(r.AdvanceReadyMinExportPulseWidth, false, width, status); return;
        case -102: writeHalf(r.AdvanceReadyMinExportPulseWidth, true, width, status); return;
        case -2: writeHalf(r.ReferenceReadyMinExportPulseWidth, false, width, status); return;
        case -103: writeHalf(r.ReferenceReadyMinExportPulseWidth, true, width, status); return;
        case -104: writeHalf(r.EndOfRecordDoneMinExportPulseWidth, false, width, status); return;
        case -105: writeHalf(r.EndOfRecordDoneMinExportPulseWidth, true, width, status); return;
        case -4: writeHalf(r.ClstCseMinExportPulseWidth, false, width, status); return;
        case -106: writeHalf(r.ClstCseMinExportPulseWidth, true, width, status); return;
        case -107: writeHalf(r.TimerStartTimerEventMinExportPulseWidth, false, width, status); return;
        default: break;
    }
    // Codes from -117 to -110 pass this check. Other codes the switch above did not handle, such
    // as -108 or -5, are refused.
    if (signal > -110 || signal < -117) {
        refuse(status);
        return;
    }
    // Signals kept in the shared map: nothing to do without one.
    if (shared_ == nullptr) return;
    // An odd code picks the high half. For example, -113 gives 113, which is odd, so the high half
    // is used.
    const bool high = ((-signal) & 1) != 0;
    // Two codes share each pair. For example, -113 gives (113 - 110) / 2 = 1, which is
    // SharedControlPair11, and -117 gives 3, which is Pair13.
    switch ((-signal - 110) / 2) {
        case 0: writeHalf(shared_->SharedControlPair10, high, width, status); return;
        case 1: writeHalf(shared_->SharedControlPair11, high, width, status); return;
        case 2: writeHalf(shared_->SharedControlPair12, high, width, status); return;
        default: writeHalf(shared_->SharedControlPair13, high, width, status); return;
    }
}

void AcqTriggerControl::configureMarkerOutput(i32, const trigki::MarkerOutputSettings&, tStatus& status) {
    if (status.isNotFatal()) refuse(status);
}

void AcqTriggerControl::programEngineFlag(bool value, tStatus& status) {
    writeField(registers_->TriggerControlFlag82, 1, 0, value ? 1 : 0, status);
}

void AcqTriggerControl::programRFBlankingMarkerMask(u8, tStatus& status) {
    if (status.isNotFatal()) refuse(status);
}
void AcqTriggerControl::getRFBlankingMarkerOffsetLowFxpConfig(qofxptype::Configuration&, tStatus& status) {
    if (status.isNotFatal()) refuse(status);
}
void AcqTriggerControl::programRFBlankingMarkerOffsetLow(const qofxptype::Number&, tStatus& status) {
    if (status.isNotFatal()) refuse(status);
}
void AcqTriggerControl::getRFBlankingMarkerOffsetHighFxpConfig(qofxptype::Configuration&, tStatus& status) {
    if (status.isNotFatal()) refuse(status);
}
void AcqTriggerControl::programRFBlankingMarkerOffsetHigh(const qofxptype::Number&, tStatus& status) {
    if (status.isNotFatal()) refuse(status);
}
void AcqTriggerControl::programRFBlankingDelay(u16, tStatus& status) {
    if (status.isNotFatal()) refuse(status);
}

void AcqTriggerControl::programTriggerDelay(i32 trigger, u64 value, tStatus& status) {
    if (status.isFatal()) return;
    // Only the reference trigger (-2) has a delay register.
    if (trigger != -2) {
        refuse(status);
        return;
    }
    writeWhole(registers_->RefTriggerDelay, value, status);
}

void AcqTriggerControl::programHoldoffs(u64 startToRef, u64 refToRef, tStatus& status) {
    // Both holdoffs are written in order, and this method does not check the status itself.
    writeWhole(registers_->StartToRefHoldoff, startToRef, status);
    writeWhole(registers_->RefToRefHoldoff, refToRef, status);
}

void AcqTriggerControl::getTriggerTraits(u32& traits, tStatus& status) {
    if (status.isFatal()) return;
    traits = engineVersion_ < kCounterModeVersion ? 1 : 2;
}

void AcqTriggerControl::programHoldoffSettings(const trigki::HoldoffSettings& settings, tStatus& status) {
    programHoldoffs(settings.startToRefHoldoff, settings.refToRefHoldoff, status);
    // Holdoffs are written for every version, but counter modes only from kCounterModeVersion on.
    if (status.isFatal() || engineVersion_ < kCounterModeVersion) return;
    u64 modes[2] = {settings.startToRefCounterMode, settings.refToRefCounterMode};
    for (u64& mode : modes) {
        // An out-of-range mode is refused, set to 0, and still passed to the packed write below.
        if (mode > kMaxCounterMode) {
            refuse(status);
            mode = 0;
        }
    }
    // The start mode goes in bits 0-7 and the reference mode in bits 8-15. For example, modes 1
    // and 2 give 0x0201.
    writeField(registers_->TriggerHoldoffCounterSettings, 0xFFFF, 0, modes[0] | modes[1] << 8, status);
}

void AcqTriggerControl::programAdditionalGroupDelay(i32 trigger, bool apply, tStatus& status) {
    if (status.isFatal()) return;
    // Only start, reference and advance can change the group delay, even though triggerBit also
    // maps -4.
    if (trigger != -1 && trigger != -2 && trigger != -3) {
        refuse(status);
        return;
    }
    const u32 bit = triggerBit(trigger);
    // Bit set means bypass, so apply writes 0. For example, trigger -2 with apply false writes 1
    // under mask 0x4.
    writeField(registers_->DSPBypassAdditionalGroupDelay, 1ull << bit, bit, apply ? 0 : 1, status);
}

void AcqTriggerControl::programTriggerBit(i32 trigger, bool value, tStatus& status) {
    if (status.isFatal()) return;
    if (trigger != -2) {
        refuse(status);
        return;
    }
    writeField(registers_->ReferenceTriggerFlag, 1, 0, value ? 1 : 0, status);
}

void AcqTriggerControl::sendSoftwareTrigger(i32 trigger, tStatus& status) {
    if (status.isFatal()) return;
    // Codes -1 to -5 are accepted, and each maps to its own bit from 0 to 4.
    if (trigger > -1 || trigger < -5) {
        refuse(status);
        return;
    }
    // The bits clear themselves; the map drops them from the cache after the write.
    auto& reg = registers_->SendSoftwareTrigger;
    const u32 bit = triggerBit(trigger);
    writeField(reg, 1ull << bit, bit, 1, status);
    if (status.isNotFatal()) {
        // Clearing bits 0-4 and the dirty flag makes the cache show the self-clearing bits as
        // already cleared.
        reg.value = static_cast<decltype(reg.value)>(reg.value & ~0x1Full);
        reg.dirty = false;
    }
}

// 18 registers are flagged. SendSoftwareTrigger and the shared-map registers are left alone.
void AcqTriggerControl::markDirty(tStatus& status) {
    if (status.isFatal()) return;
    Registers& r = *registers_;
    r.StartTriggerControl.dirty = true;
    r.AdvanceTriggerControl.dirty = true;
    r.ReferenceTriggerControl.dirty = true;
    r.StartToRefHoldoff.dirty = true;
    r.RefToRefHoldoff.dirty = true;
    r.StartReadyMinExportPulseWidth.dirty = true;
    r.AdvanceReadyMinExportPulseWidth.dirty = true;
    r.ReferenceReadyMinExportPulseWidth.dirty = true;
    r.EndOfRecordDoneMinExportPulseWidth.dirty = true;
    r.ReferenceTriggerFlag.dirty = true;
    r.RefTriggerDelay.dirty = true;
    r.TriggerHoldoffCounterSettings.dirty = true;
    r.DSPBypassAdditionalGroupDelay.dirty = true;
    r.ClstTriggerControl.dirty = true;
    r.TriggerControl81.dirty = true;
    r.TriggerControlFlag82.dirty = true;
    r.ClstCseMinExportPulseWidth.dirty = true;
    r.TimerStartTimerEventMinExportPulseWidth.dirty = true;
}

}  // namespace wqtifwprim
