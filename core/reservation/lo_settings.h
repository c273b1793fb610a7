// The LO settings records: the 504-byte block in which a client describes the whole basecard LO chain
// (LoSettingsBlock), the settings types it is made of, their agreement, their hash and their power-on
// defaults. The block crosses the user boundary, so sizes, offsets and padding are fixed.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/platform/containers/hash_set.h"
#include "core/platform/types.h"
#include "core/reservation/tokens.h"

namespace brannicLo {

// Every settings part begins with these two flags and two padding bytes (never compared or hashed).
//  isSuggestion: the client has no preference; its values are only a suggestion.
//  isImmediate: in list mode a definite setting with this flag is committed for its client at once.

// The synthesizer image: the chip's dividers, fraction, charge pump and output values as user space
// worked them out. The producer does the frequency arithmetic; the driver only places the values.
struct LoSynthSettings {
    u32 referenceDoubler;
    u32 preRDivider;
    u32 multiplier;
    u32 rDivider;
    u32 outputAPower;
    u32 outputBPower;
    u32 rfOutputAEnable;
    u32 outputBEnable;
    u32 outputAFromVco;
    u32 outputBFromVco;
    u32 vcoDoubler;
    u32 nPrescaler;
    u32 fractionDenominator;
    u32 fractionNumerator;
    u32 synthControlFlag;
    // Bytes 60 and 61: the chip takes byte 60 (the integer N divider); byte 61 is reserved, programmed
    // nowhere, yet compared with the rest.
    u16 nDivider;
    u8 chargePumpCurrent;
    u8 outputDivider;

    u8 nDividerByte() const { return static_cast<u8>(nDivider & 0xFFu); }

    friend bool operator==(const LoSynthSettings& a, const LoSynthSettings& b) {
        return a.referenceDoubler == b.referenceDoubler && a.preRDivider == b.preRDivider &&
               a.multiplier == b.multiplier && a.rDivider == b.rDivider && a.outputAPower == b.outputAPower &&
               a.outputBPower == b.outputBPower && a.rfOutputAEnable == b.rfOutputAEnable &&
               a.outputBEnable == b.outputBEnable && a.outputAFromVco == b.outputAFromVco &&
               a.outputBFromVco == b.outputBFromVco && a.vcoDoubler == b.vcoDoubler &&
               a.nPrescaler == b.nPrescaler && a.fractionDenominator == b.fractionDenominator &&
               a.fractionNumerator == b.fractionNumerator && a.synthControlFlag == b.synthControlFlag &&
               a.nDivider == b.nDivider && a.chargePumpCurrent == b.chargePumpCurrent &&
               a.outputDivider == b.outputDivider;
    }
    friend bool operator!=(const LoSynthSettings& a, const LoSynthSettings& b) { return !(a == b); }
};

struct LoSynthSubsystemSettings {
    u8 isSuggestion;
    u8 isImmediate;
    u8 padding[2];
    LoSynthSettings synthSettings;
    u32 synthIndex;
};

struct LoCommonBridgeSwitches {
    u8 isSuggestion;
    u8 isImmediate;
    u8 padding[2];
    u32 filterSourceSelect;
    u32 termSelect;
};

struct Lo1PathSettings {
    u8 isSuggestion;
    u8 isImmediate;
    u8 padding[2];
    u32 attenIn;
    u32 mmwaveOutSwitch;
};

struct Lo1PathGateLagComponentSettings {
    u8 isSuggestion;
    u8 isImmediate;
    u8 padding[2];
    u32 demux;
    u32 mux;
    u32 attenOut;
};

struct Lo2PathSettings {
    u8 isSuggestion;
    u8 isImmediate;
    u8 padding[2];
    u32 demux1;
    u32 mux1;
    u32 demux2;
    u32 mux2;
    u32 startDSA;
    u32 endDsa;
    u32 ifLoDestSwitch;
};

struct LoCommonPathSwitchSettings {
    u8 isSuggestion;
    u8 isImmediate;
    u8 padding[2];
    u32 comSel;
};

struct LoCommonPathOutputSettings {
    u8 isSuggestion;
    u8 isImmediate;
    u8 padding[2];
    u32 atten;
};

// The external LO module.
struct tLorvaneLoSettings {
    u8 isSuggestion;
    u8 isImmediate;
    u8 padding[2];
    u32 value1;
    u32 value2;
};

struct Lo1Settings {
    LoSynthSubsystemSettings synth;
    LoCommonBridgeSwitches bridge;
    Lo1PathSettings path;
    Lo1PathGateLagComponentSettings gateLagPath;
};

struct Lo2Settings {
    LoSynthSubsystemSettings synth;
    LoCommonBridgeSwitches bridge;
    Lo2PathSettings path;
};

struct LoCommonPathSettings {
    LoCommonPathSwitchSettings switchSettings;
    LoCommonPathOutputSettings outputSettings;
};

struct LoSettingsBlock {
    Lo1Settings lo1A;
    Lo1Settings lo1B;
    Lo2Settings lo2Tx;
    Lo2Settings lo2Rx;
    LoCommonPathSettings lo1CommonPath;
    LoCommonPathSettings lo2CommonPath;
    tLorvaneLoSettings lorvaneLo;
    // Reference clock source of the associated (external) LO.
    u32 lorvaneLoReferenceClockSource;
};

static_assert(sizeof(LoSynthSettings) == 64);
static_assert(offsetof(LoSynthSettings, rfOutputAEnable) == 24 && offsetof(LoSynthSettings, outputAFromVco) == 32 &&
              offsetof(LoSynthSettings, vcoDoubler) == 40 && offsetof(LoSynthSettings, fractionDenominator) == 48 &&
              offsetof(LoSynthSettings, synthControlFlag) == 56);
static_assert(offsetof(LoSynthSettings, nDivider) == 60 && offsetof(LoSynthSettings, chargePumpCurrent) == 62 &&
              offsetof(LoSynthSettings, outputDivider) == 63);
static_assert(sizeof(LoSynthSubsystemSettings) == 72 && offsetof(LoSynthSubsystemSettings, synthSettings) == 4 &&
              offsetof(LoSynthSubsystemSettings, synthIndex) == 68);
static_assert(sizeof(LoCommonBridgeSwitches) == 12 && offsetof(LoCommonBridgeSwitches, filterSourceSelect) == 4);
static_assert(sizeof(Lo1PathSettings) == 12 && offsetof(Lo1PathSettings, attenIn) == 4);
static_assert(sizeof(Lo1PathGateLagComponentSettings) == 16 && offsetof(Lo1PathGateLagComponentSettings, demux) == 4);
static_assert(sizeof(Lo2PathSettings) == 32 && offsetof(Lo2PathSettings, demux1) == 4);
static_assert(sizeof(LoCommonPathSwitchSettings) == 8 && offsetof(LoCommonPathSwitchSettings, comSel) == 4);
static_assert(sizeof(LoCommonPathOutputSettings) == 8 && offsetof(LoCommonPathOutputSettings, atten) == 4);
static_assert(sizeof(tLorvaneLoSettings) == 12 && offsetof(tLorvaneLoSettings, value1) == 4);
static_assert(sizeof(Lo1Settings) == 112 && offsetof(Lo1Settings, bridge) == 72 && offsetof(Lo1Settings, path) == 84 &&
              offsetof(Lo1Settings, gateLagPath) == 96);
static_assert(sizeof(Lo2Settings) == 116 && offsetof(Lo2Settings, bridge) == 72 && offsetof(Lo2Settings, path) == 84);
static_assert(sizeof(LoCommonPathSettings) == 16 && offsetof(LoCommonPathSettings, outputSettings) == 8);
static_assert(sizeof(LoSettingsBlock) == 504);
static_assert(offsetof(LoSettingsBlock, lo1A) == 0 && offsetof(LoSettingsBlock, lo1B) == 112 &&
              offsetof(LoSettingsBlock, lo2Tx) == 224 && offsetof(LoSettingsBlock, lo2Rx) == 340);
static_assert(offsetof(LoSettingsBlock, lo1CommonPath) == 456 && offsetof(LoSettingsBlock, lo2CommonPath) == 472);
static_assert(offsetof(LoSettingsBlock, lorvaneLo) == 488 && offsetof(LoSettingsBlock, lorvaneLoReferenceClockSource) == 500);

// One synthesizer's settle-after-lock request in a deploy: lockSettleTime in microseconds; slot 1 keeps
// the pair in the synthesizer's slot A, any other value in slot B.
struct LoSettleAfterLockEntry {
    u32 lockSettleDisabled;
    u32 lockSettleTime;
    u32 slot;
};

// Which synthesizer a settle-after-lock entry belongs to, in record order.
enum LoSettleAfterLockIndex : u32 { kSettleLo1A = 0, kSettleLo1B = 1, kSettleLo2Tx = 2, kSettleLo2Rx = 3 };

// What an LO deploy carries from user space (556 bytes): the deploying client, the settings block and
// the four settle-after-lock entries. A default-constructed record is zero but for the four slot
// selectors, which are 1.
struct LoSettings {
    rfvrdreserve::ReservationClientID client{};
    LoSettingsBlock settings{};
    LoSettleAfterLockEntry settleAfterLock[4]{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
};

static_assert(sizeof(LoSettleAfterLockEntry) == 12 && offsetof(LoSettleAfterLockEntry, slot) == 8);
static_assert(sizeof(LoSettings) == 556 && offsetof(LoSettings, settings) == 4 &&
              offsetof(LoSettings, settleAfterLock) == 508);
static_assert(std::is_trivially_copyable_v<LoSettings> && std::is_standard_layout_v<LoSettings>);

// Agreement: the value parts are equal (the flags never take part, except isImmediate for the
// external LO). The policies judge conflicts and dirtiness by it.
bool settingsAgree(const LoSynthSubsystemSettings& a, const LoSynthSubsystemSettings& b);
bool settingsAgree(const LoCommonBridgeSwitches& a, const LoCommonBridgeSwitches& b);
bool settingsAgree(const Lo1PathSettings& a, const Lo1PathSettings& b);
bool settingsAgree(const Lo1PathGateLagComponentSettings& a, const Lo1PathGateLagComponentSettings& b);
bool settingsAgree(const Lo2PathSettings& a, const Lo2PathSettings& b);
bool settingsAgree(const LoCommonPathSwitchSettings& a, const LoCommonPathSwitchSettings& b);
bool settingsAgree(const LoCommonPathOutputSettings& a, const LoCommonPathOutputSettings& b);
bool settingsAgree(const tLorvaneLoSettings& a, const tLorvaneLoSettings& b);

// Sameness within a staged set: what the hash covers, both flags and the value part. Two settings
// that agree but differ in a flag are both kept, wherever the hash puts them.
template <typename T>
bool sameStagedSetting(const T& a, const T& b) {
    return a.isSuggestion == b.isSuggestion && a.isImmediate == b.isImmediate && settingsAgree(a, b);
}
inline bool sameStagedSetting(const tLorvaneLoSettings& a, const tLorvaneLoSettings& b) {
    return a.isSuggestion == b.isSuggestion && settingsAgree(a, b);
}

#define VEXAK_LO_STAGED_EQUALITY(T)                                                 \
    inline bool operator==(const T& a, const T& b) { return sameStagedSetting(a, b); } \
    inline bool operator!=(const T& a, const T& b) { return !sameStagedSetting(a, b); }
VEXAK_LO_STAGED_EQUALITY(LoSynthSubsystemSettings)
VEXAK_LO_STAGED_EQUALITY(LoCommonBridgeSwitches)
VEXAK_LO_STAGED_EQUALITY(Lo1PathSettings)
VEXAK_LO_STAGED_EQUALITY(Lo1PathGateLagComponentSettings)
VEXAK_LO_STAGED_EQUALITY(Lo2PathSettings)
VEXAK_LO_STAGED_EQUALITY(LoCommonPathSwitchSettings)
VEXAK_LO_STAGED_EQUALITY(LoCommonPathOutputSettings)
VEXAK_LO_STAGED_EQUALITY(tLorvaneLoSettings)
#undef VEXAK_LO_STAGED_EQUALITY

// FNV-1a over isSuggestion, isImmediate and the value words (the synthesizer: synthIndex before the
// 64-byte image); the padding is never hashed.
u32 hashSettings(const LoSynthSubsystemSettings& s);
template <typename T>
u32 hashSettings(const T& s) {
    u32 h = qohtl::fnv1a(&s.isSuggestion, 1);
    h = qohtl::fnv1a(&s.isImmediate, 1, h);
    const u8* values = reinterpret_cast<const u8*>(&s) + 4;
    return qohtl::fnv1a(values, sizeof(T) - 4, h);
}

// Power-on defaults: every part a suggestion with isImmediate clear.
void setLoSettingsBlockDefaults(LoSettingsBlock& block);
// An LO deploy's defaults in bytes 0 to 507: client identifier 0 and the default block. The
// settle-after-lock entries stay as they are (a default-constructed record has them zero, selector 1).
void setLoSettingsDefaults(LoSettings& settings);
// One LO1 chain (vcoDestSelect 0 for LO1A, 1 for LO1B) or one LO2 chain (the same for both directions).
void setLo1ASynthDefaults(Lo1Settings& chain);
void setLo1BSynthDefaults(Lo1Settings& chain);
void setLo2SynthDefaults(Lo2Settings& chain);
// LO1 common path: switch 2, output 127; LO2: switch 1, output 63.
void setLo1CommonPathDefaults(LoCommonPathSettings& path);
void setLo2CommonPathDefaults(LoCommonPathSettings& path);
// The external LO (both values 0) and the reference-clock word after it (0).
void setLorvaneLoDefaults(tLorvaneLoSettings& settings, u32& referenceClockSource);

}  // namespace brannicLo

namespace qohtl {

#define VEXAK_LO_HASHER(T)                                                            \
    template <>                                                                       \
    struct hasher<brannicLo::T> {                                                     \
        u32 operator()(const brannicLo::T& s) const { return brannicLo::hashSettings(s); } \
    };
VEXAK_LO_HASHER(LoSynthSubsystemSettings)
VEXAK_LO_HASHER(LoCommonBridgeSwitches)
VEXAK_LO_HASHER(Lo1PathSettings)
VEXAK_LO_HASHER(Lo1PathGateLagComponentSettings)
VEXAK_LO_HASHER(Lo2PathSettings)
VEXAK_LO_HASHER(LoCommonPathSwitchSettings)
VEXAK_LO_HASHER(LoCommonPathOutputSettings)
VEXAK_LO_HASHER(tLorvaneLoSettings)
#undef VEXAK_LO_HASHER

}  // namespace qohtl
