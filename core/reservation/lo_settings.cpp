/*
 * Builds the LO chain's power-on defaults and the comparisons the reservation policies use to
 * decide whether two settings agree. Every default part is zeroed and marked a suggestion before
 * its nonzero fields are set, so it never conflicts with a client's definite setting. hashSettings
 * gives a synthesizer setting one value built from its flags, index and image.
 */
#include "core/reservation/lo_settings.h"

#include "core/platform/rtl.h"

namespace brannicLo {

namespace {

// Value words of a part, after its four flag and padding bytes.
template <typename T>
bool sameValues(const T& a, const T& b) {
    // Skipping those bytes lets a suggestion and a definite setting with equal values agree. The
    // remaining bytes, including any padding, are compared raw.
    return qort::memcmp(reinterpret_cast<const u8*>(&a) + 4, reinterpret_cast<const u8*>(&b) + 4, sizeof(T) - 4) == 0;
}

template <typename T>
void suggestion(T& part) {
    // Zeroing the whole part first gives unset fields and any padding known bytes for the
    // byte-wise comparisons, and leaves isImmediate at 0.
    qort::memset(&part, 0, sizeof(T));
    part.isSuggestion = 1;
}

void synthDefaults(LoSynthSubsystemSettings& synth, u32 index) {
    suggestion(synth);
    LoSynthSettings& image = synth.synthSettings;
    image.preRDivider = 1;
    image.multiplier = 1;
    image.rDivider = 1;
    image.outputAFromVco = 1;
    image.outputBFromVco = 1;
    image.fractionDenominator = 1;
    image.nDivider = 25;
    image.chargePumpCurrent = 5;
    image.outputDivider = 1;
    // synthIndex is 0 for LO1A and both LO2 synthesizers, and 1 for LO1B.
    synth.synthIndex = index;
}

void bridgeDefaults(LoCommonBridgeSwitches& bridge, u32 termSelect) {
    suggestion(bridge);
    bridge.filterSourceSelect = 0;
    // termSelect is 0 on the LO1 chains and 1 on the LO2 chains.
    bridge.termSelect = termSelect;
}

void lo1Defaults(Lo1Settings& chain, u32 synthIndex) {
    synthDefaults(chain.synth, synthIndex);
    bridgeDefaults(chain.bridge, 0);
    suggestion(chain.path);
    chain.path.attenIn = 127;
    chain.path.mmwaveOutSwitch = 0;
    suggestion(chain.gateLagPath);
    chain.gateLagPath.attenOut = 31;
}

void lo2Defaults(Lo2Settings& chain) {
    synthDefaults(chain.synth, 0);
    bridgeDefaults(chain.bridge, 1);
    suggestion(chain.path);
    chain.path.demux1 = 4;
    chain.path.mux1 = 0;
    chain.path.demux2 = 4;
    chain.path.mux2 = 0;
    chain.path.startDSA = 63;
    chain.path.endDsa = 63;
    chain.path.ifLoDestSwitch = 2;
}

void commonPathDefaults(LoCommonPathSettings& path, u32 comSel, u32 atten) {
    suggestion(path.switchSettings);
    path.switchSettings.comSel = comSel;
    suggestion(path.outputSettings);
    path.outputSettings.atten = atten;
}

}  // namespace

bool settingsAgree(const LoSynthSubsystemSettings& a, const LoSynthSubsystemSettings& b) {
    // The flags are left out, so a synthesizer setting agrees by image and index alone.
    return a.synthSettings == b.synthSettings && a.synthIndex == b.synthIndex;
}
bool settingsAgree(const LoCommonBridgeSwitches& a, const LoCommonBridgeSwitches& b) { return sameValues(a, b); }
bool settingsAgree(const Lo1PathSettings& a, const Lo1PathSettings& b) { return sameValues(a, b); }
bool settingsAgree(const Lo1PathGateLagComponentSettings& a, const Lo1PathGateLagComponentSettings& b) {
    return sameValues(a, b);
}
bool settingsAgree(const Lo2PathSettings& a, const Lo2PathSettings& b) { return sameValues(a, b); }
bool settingsAgree(const LoCommonPathSwitchSettings& a, const LoCommonPathSwitchSettings& b) {
    return sameValues(a, b);
}
bool settingsAgree(const LoCommonPathOutputSettings& a, const LoCommonPathOutputSettings& b) {
    return sameValues(a, b);
}
bool settingsAgree(const tLorvaneLoSettings& a, const tLorvaneLoSettings& b) {
    // Unlike the other parts, the external LO must also match on isImmediate to agree.
    return a.isImmediate == b.isImmediate && sameValues(a, b);
}

u32 hashSettings(const LoSynthSubsystemSettings& s) {
    // Each fnv1a call is seeded with the previous hash. The flags are hashed too, so two settings
    // that agree under settingsAgree can still hash differently.
    u32 h = qohtl::fnv1a(&s.isSuggestion, 1);
    h = qohtl::fnv1a(&s.isImmediate, 1, h);
    h = qohtl::fnv1a(&s.synthIndex, 4, h);
    return qohtl::fnv1a(&s.synthSettings, sizeof(LoSynthSettings), h);
}

void setLo1ASynthDefaults(Lo1Settings& chain) { lo1Defaults(chain, 0); }
void setLo1BSynthDefaults(Lo1Settings& chain) { lo1Defaults(chain, 1); }
void setLo2SynthDefaults(Lo2Settings& chain) { lo2Defaults(chain); }

void setLoSettingsBlockDefaults(LoSettingsBlock& block) {
    setLo1ASynthDefaults(block.lo1A);
    setLo1BSynthDefaults(block.lo1B);
    setLo2SynthDefaults(block.lo2Tx);
    setLo2SynthDefaults(block.lo2Rx);
    setLo1CommonPathDefaults(block.lo1CommonPath);
    setLo2CommonPathDefaults(block.lo2CommonPath);
    setLorvaneLoDefaults(block.lorvaneLo, block.lorvaneLoReferenceClockSource);
}

void setLoSettingsDefaults(LoSettings& settings) {
    settings.client = rfvrdreserve::ReservationClientID();
    setLoSettingsBlockDefaults(settings.settings);
}

void setLo1CommonPathDefaults(LoCommonPathSettings& path) { commonPathDefaults(path, 2, 127); }
void setLo2CommonPathDefaults(LoCommonPathSettings& path) { commonPathDefaults(path, 1, 63); }

void setLorvaneLoDefaults(tLorvaneLoSettings& settings, u32& referenceClockSource) {
    suggestion(settings);
    settings.value1 = 0;
    settings.value2 = 0;
    // The reference-clock source is zero, as are both value words.
    referenceClockSource = 0;
}

}  // namespace brannicLo
