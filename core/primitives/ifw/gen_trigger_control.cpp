/*
 * Maps generation-engine trigger, export-pulse-width, marker and RF blanking settings onto fields
 * of the generation register map, choosing the register by a trigger, signal or marker number and
 * refusing unmapped numbers with -52005. Several registers hold two signals, so paired signals
 * share one register and a writeHalf flag picks each signal's half. A trigger kind above 4
 * switches trigger 1 to follow the peer-to-peer endpoint's fullness, and programming trigger 1
 * with an ordinary kind switches it back. Software triggers are self-clearing bits whose cache is
 * emptied after each send.
 */
#include "core/primitives/ifw/gen_trigger_control.h"

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/ifw/register_fields.h"

namespace wqtifwprim {

namespace {

constexpr u32 kFullnessModeKinds = 4;  // kinds above this select the fullness mode
// This bit is set by the fullness mode and cleared only when trigger 1 receives an ordinary kind.
constexpr u64 kFullnessEnableBit = 1ull << 3;

void refuse(tStatus& status) { QO_SET_STATUS(status, cbak::kPrimitiveMissing); }

}  // namespace

GenTriggerControl::GenTriggerControl(Registers* registers)
    : registers_(registers),
      offsetLowConfig_(true, 32, 16),
      offsetHighConfig_(true, 32, 16),
      minExportPulseWidthConfig_(false, 32, 16) {}

void GenTriggerControl::configureTrigger(i32 trigger, const trigki::TriggerSettings& settings, tStatus& status) {
    if (status.isFatal()) return;
    Registers& r = *registers_;
    // Kinds 0 to 4 go into the chosen trigger's control register as its type. Kind 5 or more
    // ignores the trigger number, makes trigger 1 a type-1 trigger with level 1 and turns on the
    // fullness mode with its 32-bit level taken from settings.parameter, so kind 5 sent for
    // trigger 3 still rewrites Trigger1Control.
    if (settings.kind > kFullnessModeKinds) {
        // The start trigger follows the peer-to-peer endpoint's fullness; the identifier is not used.
        writeTriggerControl(r.Trigger1Control, 1, 0, 1, 0, status);
        writeField(r.GenerationP2PControl, kFullnessEnableBit, 3, 1, status);
        writeField(r.P2PEndpointFullnessTriggerLevel, 0xFFFFFFFFull, 0, settings.parameter, status);
        return;
    }
    const u64 type = settings.kind;
    const u64 edge = settings.edge, level = settings.level, duration = settings.minimumPulseDuration;
    switch (trigger) {
        case 1:
            writeTriggerControl(r.Trigger1Control, type, edge, level, duration, status);
            // Programming triggers 2 to 7 leaves the fullness mode as it was.
            writeField(r.GenerationP2PControl, kFullnessEnableBit, 3, 0, status);
            return;
        case 2: writeTriggerControl(r.Trigger2Control, type, edge, level, duration, status); return;
        case 3: writeTriggerControl(r.Trigger3Control, type, edge, level, duration, status); return;
        case 4: writeTriggerControl(r.Trigger4Control, type, edge, level, duration, status); return;
        case 5: writeTriggerControl(r.Trigger5Control, type, edge, level, duration, status); return;
        case 6: writeTriggerControl(r.Trigger6Control, type, edge, level, duration, status); return;
        case 7: writeTriggerControl(r.Trigger7Control, type, edge, level, duration, status); return;
        // Trigger 0, negative numbers and numbers from 8 up are refused with nothing written.
        default: refuse(status); return;
    }
}

void GenTriggerControl::getMinExportPulseWidthFxpConfig(qofxptype::Configuration& config, tStatus& status) {
    if (status.isFatal()) return;
    config = minExportPulseWidthConfig_;
}

void GenTriggerControl::programMinExportPulseWidth(i32 signal, const qofxptype::Number& value, tStatus& status) {
    if (status.isFatal()) return;
    Registers& r = *registers_;
    // The raw bits are cut to 32 and written as given, whatever format the number carries.
    const u32 width = static_cast<u32>(value.getRawBits());
    // Signals 1 to 6 and 101 to 108 each own one half of a pulse-width register. ClstCse is shared
    // by 6 and 107, and DoneStarted puts 101 in the half flagged true and 102 in the other.
    switch (signal) {
        case 1: writeHalf(r.StartTriggerMinExportPulseWidth, false, width, status); return;
        case 2: writeHalf(r.Script0Script1MinExportPulseWidth, false, width, status); return;
        case 3: writeHalf(r.Script0Script1MinExportPulseWidth, true, width, status); return;
        case 4: writeHalf(r.Script2Script3MinExportPulseWidth, false, width, status); return;
        case 5: writeHalf(r.Script2Script3MinExportPulseWidth, true, width, status); return;
        case 6: writeHalf(r.ClstCseMinExportPulseWidth, false, width, status); return;
        case 101: writeHalf(r.DoneStartedMinExportPulseWidth, true, width, status); return;
        case 102: writeHalf(r.DoneStartedMinExportPulseWidth, false, width, status); return;
        case 103: writeHalf(r.Marker0Marker1MinExportPulseWidth, false, width, status); return;
        case 104: writeHalf(r.Marker0Marker1MinExportPulseWidth, true, width, status); return;
        case 105: writeHalf(r.Marker2Marker3MinExportPulseWidth, false, width, status); return;
        case 106: writeHalf(r.Marker2Marker3MinExportPulseWidth, true, width, status); return;
        case 107: writeHalf(r.ClstCseMinExportPulseWidth, true, width, status); return;
        case 108: writeHalf(r.TimerStartTimerEventMinExportPulseWidth, false, width, status); return;
        default: refuse(status); return;
    }
}

void GenTriggerControl::configureMarkerOutput(i32 marker, const trigki::MarkerOutputSettings& settings,
                                              tStatus& status) {
    if (status.isFatal()) return;
    // Behavior fills bits 0 to 7 and the toggle's initial state fills bit 8, so behavior 2 with
    // toggle 1 writes 0x102 under the mask.
    const u64 fields = (settings.behavior & 0xFFu) | u64{settings.toggleInitialState & 1u} << 8;
    constexpr u64 kMask = 0x1FF;
    Registers& r = *registers_;
    // Markers 0 to 3 are numbered 103 to 106, the same numbers the pulse-width signals use, and
    // any other number is refused.
    switch (marker) {
        case 103: writeField(r.Marker0OutputBehaviorSettings, kMask, 0, fields, status); return;
        case 104: writeField(r.Marker1OutputBehaviorSettings, kMask, 0, fields, status); return;
        case 105: writeField(r.Marker2OutputBehaviorSettings, kMask, 0, fields, status); return;
        case 106: writeField(r.Marker3OutputBehaviorSettings, kMask, 0, fields, status); return;
        default: refuse(status); return;
    }
}

void GenTriggerControl::programEngineFlag(bool, tStatus& status) {
    // The flag is ignored, and any call made with a clean status is refused.
    if (status.isNotFatal()) refuse(status);
}

void GenTriggerControl::programRFBlankingMarkerMask(u8 value, tStatus& status) {
    writeField(registers_->RFBlankingMarkerMask, 0xFF, 0, value, status);
}

void GenTriggerControl::getRFBlankingMarkerOffsetLowFxpConfig(qofxptype::Configuration& config, tStatus& status) {
    if (status.isFatal()) return;
    config = offsetLowConfig_;
}

void GenTriggerControl::programRFBlankingMarkerOffsetLow(const qofxptype::Number& value, tStatus& status) {
    // The low and high offsets share RFBlankingMarkerOffset, each writing its raw bits cut to 32
    // into its own half.
    writeHalf(registers_->RFBlankingMarkerOffset, false, static_cast<u32>(value.getRawBits()), status);
}

void GenTriggerControl::getRFBlankingMarkerOffsetHighFxpConfig(qofxptype::Configuration& config, tStatus& status) {
    if (status.isFatal()) return;
    config = offsetHighConfig_;
}

void GenTriggerControl::programRFBlankingMarkerOffsetHigh(const qofxptype::Number& value, tStatus& status) {
    writeHalf(registers_->RFBlankingMarkerOffset, true, static_cast<u32>(value.getRawBits()), status);
}

void GenTriggerControl::programRFBlankingDelay(u16 value, tStatus& status) {
    if (status.isFatal()) return;
    // Values above kMaxRFBlankingDelay are refused before any write, and the field written is 10
    // bits wide.
    if (value > kMaxRFBlankingDelay) {
        refuse(status);
        return;
    }
    writeField(registers_->RFBlankingDelay, 0x3FF, 0, value, status);
}

// These requests are refused with -52005 whenever the status holds no error, and their arguments
// are never read.
void GenTriggerControl::programTriggerDelay(i32, u64, tStatus& status) {
    if (status.isNotFatal()) refuse(status);
}
void GenTriggerControl::programHoldoffs(u64, u64, tStatus& status) {
    if (status.isNotFatal()) refuse(status);
}
void GenTriggerControl::getTriggerTraits(u32&, tStatus& status) {
    if (status.isNotFatal()) refuse(status);
}
void GenTriggerControl::programHoldoffSettings(const trigki::HoldoffSettings&, tStatus& status) {
    if (status.isNotFatal()) refuse(status);
}
void GenTriggerControl::programAdditionalGroupDelay(i32, bool, tStatus& status) {
    if (status.isNotFatal()) refuse(status);
}
void GenTriggerControl::programTriggerBit(i32, bool, tStatus& status) {
    if (status.isNotFatal()) refuse(status);
}

void GenTriggerControl::sendSoftwareTrigger(i32 trigger, tStatus& status) {
    if (status.isFatal()) return;
    if (trigger < 1 || trigger > 7) {
        refuse(status);
        return;
    }
    // The bits clear themselves; the map drops them from the cache after the write.
    auto& reg = registers_->SendSoftwareTrigger;
    // Trigger n drives bit n - 1, so trigger 3 writes a 1 under mask 0x4.
    const u32 bit = static_cast<u32>(trigger - 1);
    writeField(reg, 1ull << bit, bit, 1, status);
    if (status.isNotFatal()) {
        // Clearing the cache and the dirty flag lets the next send of the same trigger write its 1
        // again.
        reg.value = static_cast<decltype(reg.value)>(reg.value & ~0x7Full);
        reg.dirty = false;
    }
}

void GenTriggerControl::markDirty(tStatus& status) {
    if (status.isFatal()) return;
    Registers& r = *registers_;
    // Every register this class programs is flagged except SendSoftwareTrigger, whose cache is
    // already cleared after each send.
    for (auto* reg : {&r.Trigger1Control, &r.Trigger2Control, &r.Trigger3Control, &r.Trigger4Control,
                      &r.Trigger5Control, &r.Trigger6Control, &r.Trigger7Control}) {
        reg->dirty = true;
    }
    r.DoneStartedMinExportPulseWidth.dirty = true;
    r.StartTriggerMinExportPulseWidth.dirty = true;
    r.Script0Script1MinExportPulseWidth.dirty = true;
    r.Script2Script3MinExportPulseWidth.dirty = true;
    r.Marker0Marker1MinExportPulseWidth.dirty = true;
    r.Marker2Marker3MinExportPulseWidth.dirty = true;
    r.RFBlankingDelay.dirty = true;
    r.Marker0OutputBehaviorSettings.dirty = true;
    r.Marker1OutputBehaviorSettings.dirty = true;
    r.Marker2OutputBehaviorSettings.dirty = true;
    r.Marker3OutputBehaviorSettings.dirty = true;
    r.RFBlankingMarkerMask.dirty = true;
    r.RFBlankingMarkerOffset.dirty = true;
    r.GenerationP2PControl.dirty = true;
    r.P2PEndpointFullnessTriggerLevel.dirty = true;
    r.ClstCseMinExportPulseWidth.dirty = true;
    r.TimerStartTimerEventMinExportPulseWidth.dirty = true;
}

}  // namespace wqtifwprim
