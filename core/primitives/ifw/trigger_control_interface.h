// trigki::TriggerControlInterface: what the engines' trigger controls offer. Trigger and signal
// identifiers are positive on the generation engine and negative on the acquisition engine; an
// operation an engine does not have answers -52005. Every operation takes the status last and does
// nothing when it already holds an error.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/ifw/fixed_point.h"

namespace trigki {

using nQOAPALS100::tStatus;

struct TriggerSettings {
    u32 kind;                  // Type field (bits 0-7) of the trigger's control register
    u32 edge;                  // bit 0 -> Edge (bit 8)
    u32 level;                 // bit 0 -> Level (bit 10)
    u16 minimumPulseDuration;  // MinImportPulseDuration (bits 48-63)
    u32 parameter;             // fullness trigger level of the generation engine's fullness mode
};

struct MarkerOutputSettings {
    u32 behavior;            // bits 0-7 used
    u32 toggleInitialState;  // bit 0 used
};

struct HoldoffSettings {
    u64 startToRefHoldoff;
    u8 startToRefCounterMode;
    u64 refToRefHoldoff;
    u8 refToRefCounterMode;
};

class TriggerControlInterface : public nQOAPALS100::tHeapObject {
  public:
    virtual ~TriggerControlInterface() = default;
    virtual void configureTrigger(i32 trigger, const TriggerSettings& settings, tStatus& status) = 0;
    virtual void getMinExportPulseWidthFxpConfig(qofxptype::Configuration& config, tStatus& status) = 0;
    virtual void programMinExportPulseWidth(i32 signal, const qofxptype::Number& value, tStatus& status) = 0;
    virtual void configureMarkerOutput(i32 marker, const MarkerOutputSettings& settings, tStatus& status) = 0;
    virtual void programEngineFlag(bool value, tStatus& status) = 0;
    virtual void programRFBlankingMarkerMask(u8 value, tStatus& status) = 0;
    virtual void getRFBlankingMarkerOffsetLowFxpConfig(qofxptype::Configuration& config, tStatus& status) = 0;
    virtual void programRFBlankingMarkerOffsetLow(const qofxptype::Number& value, tStatus& status) = 0;
    virtual void getRFBlankingMarkerOffsetHighFxpConfig(qofxptype::Configuration& config, tStatus& status) = 0;
    virtual void programRFBlankingMarkerOffsetHigh(const qofxptype::Number& value, tStatus& status) = 0;
    virtual void programRFBlankingDelay(u16 value, tStatus& status) = 0;
    virtual void programTriggerDelay(i32 trigger, u64 value, tStatus& status) = 0;
    virtual void programHoldoffs(u64 startToRef, u64 refToRef, tStatus& status) = 0;
    virtual void getTriggerTraits(u32& traits, tStatus& status) = 0;
    virtual void programHoldoffSettings(const HoldoffSettings& settings, tStatus& status) = 0;
    virtual void programAdditionalGroupDelay(i32 trigger, bool apply, tStatus& status) = 0;
    virtual void programTriggerBit(i32 trigger, bool value, tStatus& status) = 0;
    virtual void sendSoftwareTrigger(i32 trigger, tStatus& status) = 0;
    virtual void markDirty(tStatus& status) = 0;
};

}  // namespace trigki
