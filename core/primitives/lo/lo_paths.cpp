/*
 * Keeps, for each LO1 path and for the LO1 and LO2 common paths, a pending settings copy filled by
 * deploy and a committed copy of what was last written in full. prepareCommit compares the two
 * copies to decide whether a commit must write. preCommit raises attenuators ahead of the commit.
 * commit writes the registers, starts the LO1 path's settling timer, and promotes pending to
 * committed only while the status stays non-fatal. A failed commit or a list abort clears
 * committedValid, so the next prepareCommit answers true. The common-path code is one template,
 * instantiated for both common maps, with overloaded helpers choosing each map's registers.
 */
#include "core/primitives/lo/lo_paths.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"
#include "core/primitives/lo/lo1_synth_primitive.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

namespace {

// The common maps' switch and output registers, and the output attenuator's width.
auto& setupOf(nLo1ComRegMap::tLo1ComRegMap& m) { return m.Lo1ComSetup; }
auto& setupOf(nLo2ComRegMap::tLo2ComRegMap& m) { return m.Lo2ComSetup; }
// LO1's output attenuator is the 7-bit field in bits 0-6 and LO2's the 6-bit field in bits 0-5;
// each overload reads and writes its own width.
u32 attenuationOf(const nLo1ComRegMap::tLo1ComRegMap& m) { return m.Lo1OutputSetup.getBits0_6(); }
u32 attenuationOf(const nLo2ComRegMap::tLo2ComRegMap& m) { return m.Lo2OutputSetup.getBits0_5(); }
// Sets the field in the cached value, then flushes; force makes the flush write even when the
// cached value is unchanged and not dirty.
void writeAttenuation(nLo1ComRegMap::tLo1ComRegMap& m, u32 atten, bool force, tStatus& status) {
    m.Lo1OutputSetup.setBits0_6(static_cast<u8>(atten));
    m.Lo1OutputSetup.flush(status, force);
}
void writeAttenuation(nLo2ComRegMap::tLo2ComRegMap& m, u32 atten, bool force, tStatus& status) {
    m.Lo2OutputSetup.setBits0_5(static_cast<u8>(atten));
    m.Lo2OutputSetup.flush(status, force);
}
// The map argument is unused and only selects the LO1 or LO2 overload, so the template can call
// one name.
void setDefaults(nLo1ComRegMap::tLo1ComRegMap&, LoCommonPathSlice& record) { brannicLo::setLo1CommonPathDefaults(record); }
void setDefaults(nLo2ComRegMap::tLo2ComRegMap&, LoCommonPathSlice& record) { brannicLo::setLo2CommonPathDefaults(record); }

// Both path kinds give this answer from isSettled: the bad-size status plus true, since their
// settling is timed by the shared timers.
bool isSettledAnswer(tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    return true;
}

}  // namespace

// Both copies start zeroed with committedValid false, so the first prepareCommit answers true and
// the first commit writes every register as forced.
tTessorLo1PathPrimitive::tTessorLo1PathPrimitive(const LoIdentity& loIdentity, nLo1ComRegMap::tLo1ComRegMap* comMap,
                                                 nMmWaveLoRegMap::tMmWaveLoRegMap* mmWave, SharedTimerManager* sharedTimers)
    : committedValid(false), identity(&loIdentity), lo1ComMap(comMap), mmWaveMap(mmWave), timers(sharedTimers) {
    qort::memset(&pending, 0, sizeof(pending));
    qort::memset(&committed, 0, sizeof(committed));
}

// Only records the slice; nothing reaches hardware until commit.
void tTessorLo1PathPrimitive::deploy(const Lo1Slice& slice, tStatus& status) {
    if (status.isNotFatal()) pending = slice;
}

// The subsystem argument is unused. Example: never committed → true; only attenOut differs → true;
// every compared field equal → the answer is force.
bool tTessorLo1PathPrimitive::prepareCommit(bool force, u32, tStatus& status) {
    if (status.isFatal()) return false;
    if (!committedValid) return true;
    const Lo1Slice& p = pending;
    const Lo1Slice& c = committed;
    if (p.synth.synthSettings != c.synth.synthSettings || p.synth.synthIndex != c.synth.synthIndex ||
        p.bridge.filterSourceSelect != c.bridge.filterSourceSelect || p.bridge.termSelect != c.bridge.termSelect ||
        p.path.attenIn != c.path.attenIn || p.path.mmwaveOutSwitch != c.path.mmwaveOutSwitch ||
        p.gateLagPath.demux != c.gateLagPath.demux || p.gateLagPath.mux != c.gateLagPath.mux) {
        return true;
    }
    return p.gateLagPath.attenOut != c.gateLagPath.attenOut || force;
}

// The timer is always the one named by this LO's first uid, whatever subsystem is passed.
void tTessorLo1PathPrimitive::startTimer(u32 subsystem, tStatus& status) {
    if (status.isNotFatal()) timers->startTimer(subsystem, identity->uids[0], status);
}

void tTessorLo1PathPrimitive::commit(bool force, u32 subsystem, tStatus& status) {
    if (status.isFatal()) return;
    // Example: after onListAbort or a failed commit, committedValid is false, so g is true; every
    // flush writes and every condition below starts a timer.
    const bool g = force || !committedValid;
    const Lo1Slice& p = pending;
    const Lo1Slice& c = committed;
    // Input attenuator, output attenuator, then the selection register; once the status turns
    // fatal, the later writes are skipped.
    mmWaveMap->mmWaveInputAttenReg.setBits0_6(static_cast<u8>(p.path.attenIn));
    mmWaveMap->mmWaveInputAttenReg.flush(status, g);
    if (status.isNotFatal()) {
        mmWaveMap->mmWaveOutputAttenReg.setBits0_4(static_cast<u8>(p.gateLagPath.attenOut));
        mmWaveMap->mmWaveOutputAttenReg.flush(status, g);
    }
    if (status.isNotFatal()) {
        // All five selection fields are placed in the cached value first, so one flush writes them
        // together.
        mmWaveMap->mmWaveSelReg.setBits8_10(static_cast<u8>(p.gateLagPath.demux))
            .setBits12_14(static_cast<u8>(p.gateLagPath.mux))
            .setBit4(static_cast<u8>(p.bridge.filterSourceSelect))
            .setBit0(static_cast<u8>(p.bridge.termSelect))
            .setBit15(static_cast<u8>(p.path.mmwaveOutSwitch));
        mmWaveMap->mmWaveSelReg.flush(status, g);
    }
    // One timer start per condition that affects the signal (termSelect does not).
    const bool conditions[] = {
        p.path.mmwaveOutSwitch != c.path.mmwaveOutSwitch,
        p.bridge.filterSourceSelect != c.bridge.filterSourceSelect,
        p.path.attenIn != c.path.attenIn,
        p.gateLagPath.demux != c.gateLagPath.demux || p.gateLagPath.mux != c.gateLagPath.mux,
        p.gateLagPath.attenOut != c.gateLagPath.attenOut,
        p.path.mmwaveOutSwitch != c.path.mmwaveOutSwitch,
    };
    // Each true entry starts the timer once more; under g, every entry does.
    for (bool condition : conditions) {
        if (condition || g) startTimer(subsystem, status);
    }
    // Only LO index 0 (bit 4) or 1 (bit 8) owns a VCO destination bit in the shared LO1 setup; any
    // other index leaves that register alone.
    if (status.isNotFatal() && (identity->loIndex == 0 || identity->loIndex == 1)) {
        auto& setup = lo1ComMap->Lo1ComSetup;
        const u8 destination = static_cast<u8>(p.synth.synthIndex);
        if (identity->loIndex == 0) {
            setup.setBit4(destination);
        } else {
            setup.setBit8(destination);
        }
        setup.flush(status, g);
    }
    // This timer start follows the setup write, so it is counted after the destination is routed.
    if (p.synth.synthIndex != c.synth.synthIndex || g) startTimer(subsystem, status);
    // A commit that failed midway leaves the block partly written: the next commit writes in full.
    if (status.isFatal()) {
        committedValid = false;
        return;
    }
    // The committed copy moves only after a complete write; prepareCommit compares against it next
    // time.
    committed = pending;
    committedValid = true;
}

// Only raises: an attenuator is written when the pending value is at least the cached one.
// Example: cached 20, pending 30 → written now; pending 10 → left for commit.
void tTessorLo1PathPrimitive::preCommit(bool force, tStatus& status) {
    if (status.isFatal()) return;
    auto& input = mmWaveMap->mmWaveInputAttenReg;
    if (pending.path.attenIn >= input.getBits0_6()) {
        input.setBits0_6(static_cast<u8>(pending.path.attenIn));
        input.flush(status, force);
    }
    if (status.isFatal()) return;
    auto& output = mmWaveMap->mmWaveOutputAttenReg;
    if (pending.gateLagPath.attenOut >= output.getBits0_4()) {
        output.setBits0_4(static_cast<u8>(pending.gateLagPath.attenOut));
        output.flush(status, force);
    }
}

// LO indices 0 and 1 load their defaults into pending; any other index keeps its pending copy.
// Then a forced raise and a forced commit run with subsystem 0.
void tTessorLo1PathPrimitive::initBoard(tStatus& status) {
    if (identity->loIndex == 0) brannicLo::setLo1ASynthDefaults(pending);
    if (identity->loIndex == 1) brannicLo::setLo1BSynthDefaults(pending);
    preCommit(true, status);
    commit(true, 0, status);
}

bool tTessorLo1PathPrimitive::isSettled(u64, tStatus& status) { return isSettledAnswer(status); }

void tTessorLo1PathPrimitive::getComponentUIDs(qohtl::Vector<PrimitiveListenerData>& listeners, tStatus& status) {
    if (status.isFatal()) return;
    appendLo1PathListenerData(*identity, listeners, status);
}

// The setting is copied so the caller's target stays untouched; kind 0 raises the receive bank,
// any other kind the transmit bank.
void tTessorLo1PathPrimitive::setSettlingAfterIO(u32 kind, const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
    if (status.isFatal()) return;
    ConfigV1ki::SettlingSetting own = setting;
    own.target = identity->uids[0];
    timers->raiseTimerCount(kind == 0 ? SharedTimerManager::kReceiveBank : SharedTimerManager::kTransmitBank, own,
                            status);
}

// Marking both maps dirty makes their next flushes write again under the dirty-register rule, and
// the cleared flag forces the next commit.
void tTessorLo1PathPrimitive::onListAbort(tStatus&) {
    committedValid = false;
    lo1ComMap->markDirtyRegMap();
    mmWaveMap->markDirtyRegMap();
}

template <typename TMap>
tLoCommonPathBase<TMap>::tLoCommonPathBase(TMap* commonMap) : committedValid(false), map(commonMap) {
    qort::memset(&pending, 0, sizeof(pending));
    qort::memset(&committed, 0, sizeof(committed));
}

template <typename TMap>
void tLoCommonPathBase<TMap>::deploy(const LoCommonPathSlice& record, tStatus& status) {
    if (status.isNotFatal()) pending = record;
}

template <typename TMap>
bool tLoCommonPathBase<TMap>::prepareCommit(bool force, tStatus& status) {
    if (status.isFatal()) return false;
    // A comSel change or no committed copy always needs a write; otherwise only an attenuation
    // change or force does.
    if (!committedValid || pending.switchSettings.comSel != committed.switchSettings.comSel) return true;
    return pending.outputSettings.atten != committed.outputSettings.atten || force;
}

template <typename TMap>
void tLoCommonPathBase<TMap>::commit(bool force, tStatus& status) {
    if (status.isFatal()) return;
    auto& setup = setupOf(*map);
    setup.setBits0_1(static_cast<u8>(pending.switchSettings.comSel));
    setup.flush(status, force);
    if (status.isNotFatal()) writeAttenuation(*map, pending.outputSettings.atten, force, status);
    if (status.isFatal()) {
        committedValid = false;
        return;
    }
    committed = pending;
    committedValid = true;
}

template <typename TMap>
void tLoCommonPathBase<TMap>::preCommit(bool force, tStatus& status) {
    if (status.isFatal()) return;
    // The same raise-only rule as the LO1 path, using the map's own attenuator width.
    if (pending.outputSettings.atten >= attenuationOf(*map)) writeAttenuation(*map, pending.outputSettings.atten, force, status);
}

template <typename TMap>
void tLoCommonPathBase<TMap>::resetToDefaults(tStatus& status) {
    setDefaults(*map, pending);
    preCommit(true, status);
    commit(true, status);
}

template <typename TMap>
bool tLoCommonPathBase<TMap>::isSettled(u64, tStatus& status) {
    return isSettledAnswer(status);
}

// These explicit instantiations supply the definitions that the extern template declarations point
// other translation units to.
template class tLoCommonPathBase<nLo1ComRegMap::tLo1ComRegMap>;
template class tLoCommonPathBase<nLo2ComRegMap::tLo2ComRegMap>;

// Beyond clearing committedValid, the LO1 common map is marked dirty so its next flushes write
// again.
void tTessorLo1CommonPathPrimitive::onListAbort(tStatus&) {
    committedValid = false;
    map->markDirtyRegMap();
}

}  // namespace nVEXAK000
