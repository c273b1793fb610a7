// The records that user space passes to the primitives through the configuration groups, and the
// identifier that addresses one primitive. All are plain little-endian structures without padding:
// the ioctl layer copies arrays of them as blocks of count x size, so their sizes are fixed.
#pragma once

#include "core/platform/types.h"
#include "core/primitives/reference_clock_source_settings.h"
#include "core/reservation/tokens.h"

// The kind of a configuration message. The wrapper templates commit on 1 and 6 and re-initialise after
// an FPGA load on 8; every other kind belongs to the individual primitive.
using ConfigV1_MessageType = u32;

// Which basecard primitive a basecard configuration request addresses.
using BasecardConfigV1_PrimitiveId = u32;

namespace ConfigV1ki {

// The address of one primitive. Group 1 marks gains, 3 filters, 128 switches; other primitives use
// groups of their own.
struct ComponentUID {
    u16 group;
    u8 component;
    u8 instance;

    // Group and component both 0 mean "no identifier"; the instance is not looked at.
    constexpr bool isNone() const { return group == 0 && component == 0; }
};
static_assert(sizeof(ComponentUID) == 4);

// Group, then component, then instance, each as an unsigned number. Every map, sorted table and
// binary search of the framework uses this order.
constexpr bool operator<(const ComponentUID& a, const ComponentUID& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.component != b.component) return a.component < b.component;
    return a.instance < b.instance;
}
constexpr bool operator==(const ComponentUID& a, const ComponentUID& b) {
    return a.group == b.group && a.component == b.component && a.instance == b.instance;
}
constexpr bool operator!=(const ComponentUID& a, const ComponentUID& b) {
    return !(a == b);
}

constexpr u16 kGainGroup = 1;
constexpr u16 kFilterGroup = 3;
constexpr u16 kSwitchGroup = 128;

struct GainSetting {
    u32 value;  // gain code, interpreted by the target primitive
    ComponentUID target;
};
static_assert(sizeof(GainSetting) == 8 && __builtin_offsetof(GainSetting, target) == 4);

struct SwitchSetting {
    u32 value;  // switch position code
    ComponentUID target;
};
static_assert(sizeof(SwitchSetting) == 8 && __builtin_offsetof(SwitchSetting, target) == 4);

struct FilterSetting {
    u32 value;  // filter code, interpreted by the target primitive
    u32 extra;  // carried with the setting, never read by the framework
    ComponentUID target;
};
static_assert(sizeof(FilterSetting) == 12 && __builtin_offsetof(FilterSetting, target) == 8);

struct SettlingSetting {
    // The shared settling timers use the low 24 bits as the timer count; the settling-timer handler
    // loads the whole word into the engine's first settling control.
    u32 value0;
    // Loaded into the engine's second settling control.
    u32 value1;
    ComponentUID target;
};
static_assert(sizeof(SettlingSetting) == 12 && __builtin_offsetof(SettlingSetting, target) == 8);

// In/out context of a status check with context. The caller clears byte 0 of every element first.
struct CheckStatusContext {
    u8 flag;
    u8 reserved[7];
    u64 value0;
    u64 value1;
};
static_assert(sizeof(CheckStatusContext) == 24 && __builtin_offsetof(CheckStatusContext, value0) == 8 &&
              __builtin_offsetof(CheckStatusContext, value1) == 16);

// Passed with every configuration message: who asks and which side. The second word also selects the
// shared settling-timer bank (1: bank 1, anything else: bank 2).
struct SessionInformation {
    rfvrdreserve::ReservationClientID client;
    u32 direction;

    // The direction of a request made on subsystem instance `instance`: 1 for instance 0, else 2.
    static constexpr SessionInformation forInstance(rfvrdreserve::ReservationClientID who, u32 instance) {
        return SessionInformation{who, instance == 0 ? 1u : 2u};
    }
    // What code that acts without a session passes: the null client and direction 0.
    static constexpr SessionInformation none() {
        return SessionInformation{rfvrdreserve::ReservationClientID(), 0};
    }
};
static_assert(sizeof(SessionInformation) == 8);

// Arguments of operations that no primitive of this system implements; they keep their defaults.
struct CommonModeDACSetting {
    u32 value;
    ComponentUID target;
};
struct CommonModeAuxSetting {
    u32 value;
    ComponentUID target;
};

}  // namespace ConfigV1ki

namespace BasecardConfigV1ki {

// Arguments of operations that no primitive of this system implements.
struct AdcSettings {
    u32 channel;
    u32 fullScale;
};
struct AdcInputBufferCurrentSettings {
    u32 channel;
    u32 current;
};

}  // namespace BasecardConfigV1ki
