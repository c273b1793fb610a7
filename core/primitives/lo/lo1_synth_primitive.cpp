/*
 * Implements the LO1 synthesizer primitive on tLoSynthPrimitiveBase, together with the
 * listener-list helpers shared by the LO parts. initBoard loads the defaults for this LO into
 * pending, powers up the chip through the synthesizer control register and runs a forced commit
 * for subsystem 0. commit reprograms the synthesizer, starts the settling timer only when the chip
 * was written, and then finishes the commit. appendUids pushes entries picked from the identity's
 * uid table in a fixed order.
 */
#include "core/primitives/lo/lo1_synth_primitive.h"

#include <initializer_list>

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

namespace {

// The same message family as LoCommitterPrimitive::kMessageFamily.
constexpr u32 kFamilyLoConfig = 3;

// Positions index identity.uids (0 to 7), and entries are pushed in the order given. A fatal
// status stops the loop before the next push, so a failed push leaves the list cut short.
void appendUids(const LoIdentity& identity, std::initializer_list<u32> positions, bool sharedUid,
                qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData>& out, tStatus& status) {
    for (u32 k : positions) {
        if (status.isFatal()) return;
        out.push_back(cbak::iPrimitive::PrimitiveListenerData{identity.uids[k], kFamilyLoConfig, 0, 0}, status);
    }
    // UID 1 belongs to both LOs of a pair; only LO1A and LO2Tx register it.
    if (sharedUid && (identity.loIndex == 0 || identity.loIndex == 3) && status.isNotFatal()) {
        out.push_back(cbak::iPrimitive::PrimitiveListenerData{identity.uids[1], kFamilyLoConfig, 0, 0}, status);
    }
}

}  // namespace

// Only UID 0 and never the shared UID, so each LO1 synthesizer adds exactly one entry.
void appendLo1SynthListenerData(const LoIdentity& identity, qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData>& out,
                                tStatus& status) {
    appendUids(identity, {0}, false, out, status);
}

void appendLo2SynthListenerData(const LoIdentity& identity, qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData>& out,
                                tStatus& status) {
    // Example: LO2Tx (loIndex 3) gets these seven plus UID 1, eight entries in all; LO2Rx (loIndex
    // 4) gets seven.
    appendUids(identity, {5, 4, 2, 6, 7, 0, 3}, true, out, status);
}

void appendLo1PathListenerData(const LoIdentity& identity, qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData>& out,
                               tStatus& status) {
    // The LO2 synthesizer's list without UID 0. LO1A (index 0) gets six plus UID 1 for seven
    // entries; LO1B gets six.
    appendUids(identity, {5, 4, 2, 6, 7, 3}, true, out, status);
}

// The base class is given the map's Lmx2592Win window, and synthMap is kept for the control
// register and for dirtying.
tTessorLo1Primitive::tTessorLo1Primitive(const LoIdentity& identity, nLo1SynthRegMap::tLo1SynthRegMap* map,
                                         LockMap* lockMap1, LockMap* lockMap2, SharedTimerManager* sharedTimers,
                                         listmodek::ListModeRegisterReadResources* resources, tStatus& status)
    : tLoSynthPrimitiveBase<Lo1Slice>(identity, &map->Lmx2592Win, lockMap1, lockMap2, sharedTimers, resources,
                                      status),
      synthMap(map) {}

void tTessorLo1Primitive::initBoard(tStatus& status) {
    // Any index other than 0 or 1 leaves pending unchanged.
    if (identity->loIndex == 0) brannicLo::setLo1ASynthDefaults(pending);
    if (identity->loIndex == 1) brannicLo::setLo1BSynthDefaults(pending);
    if (status.isFatal()) return;
    // The control register is powered up before the forced commit writes the synthesizer.
    powerUpChip(synthMap->LoSynthControl, status);
    commit(true, 0, status);
}

void tTessorLo1Primitive::commit(bool force, u32 subsystem, tStatus& status) {
    if (status.isFatal()) return;
    // With force false and nothing to write, no settling timer is started.
    const bool reprogrammed = commitSynthesizer(force, subsystem, status);
    if (reprogrammed) startSettlingTimer(subsystem, status);
    // Called whatever the two steps did; it receives the status as it stands.
    finishCommit(status);
}

void tTessorLo1Primitive::getComponentUIDs(qohtl::Vector<PrimitiveListenerData>& listeners, tStatus& status) {
    if (status.isFatal()) return;
    appendLo1SynthListenerData(*identity, listeners, status);
}

// Once committedValid is cleared, the next commit cannot treat the committed copy as matching the
// chip.
void tTessorLo1Primitive::onListAbort(tStatus&) {
    committedValid = false;
    synthMap->markDirtyRegMap();
}

}  // namespace nVEXAK000
