// The LO settings records: the 504-byte block in which a client describes the whole basecard LO chain
// (LoSettingsBlock), the settings types it is made of, their agreement, their hash and their power-on
// defaults. The block crosses the user boundary, so sizes, offsets and padding are fixed.
#pragma once

#include <cstddef>

#include "core/platform/containers/hash_set.h"
#include "core/platform/types.h"
#include "core/reservation/tokens.h"

namespace brannicLo {

// Every settings part begins with these two flags and two padding bytes (never compared or hashed).
//  isSuggestion: the client has no preference; its values are only a suggestion.
//  isImmediate: in list mode a definite setting with this flag is committed for its client at once.

struct LoSynthSettings {
    u32 words[15];
    u16 halfword;
    u8 byte62;
    u8 byte63;

    friend bool operator==(const LoSynthSettings& a, const LoSynthSettings& b) {
        for (int i = 0; i < 15; ++i) {
            if (a.words[i] != b.words[i]) return false;
        }
        return a.halfword == b.halfword && a.byte62 == b.byte62 && a.byte63 == b.byte63;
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
static_assert(offsetof(LoSynthSettings, halfword) == 60 && offsetof(LoSynthSettings, byte62) == 62 &&
              offsetof(LoSynthSettings, byte63) == 63);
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
// An LO deploy request's defaults: client identifier 0 and the default block.
void setLoSettingsDefaults(rfvrdreserve::ReservationClientID& client, LoSettingsBlock& block);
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
