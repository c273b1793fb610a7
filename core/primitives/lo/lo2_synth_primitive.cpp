/*
 * Implements the LO2 synthesizer primitive. Each commit writes the synthesizer, then the IF LO
 * attenuators and switches, the synthesizer control flag and, for LO2Tx and LO2Rx, that LO's
 * select bit in the LO2 common setup. preCommit and initBoard call raiseAttenuation, which can
 * only raise the attenuators ahead of the retune. commit then sets them to the pending values,
 * which may lower them again. The settling timer restarts after each group of writes, so its last
 * start follows the last register write.
 */
#include "core/primitives/lo/lo2_synth_primitive.h"

#include "core/primitives/lo/lo1_synth_primitive.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

tTessorLo2Primitive::tTessorLo2Primitive(const LoIdentity& identity, nLo2ComRegMap::tLo2ComRegMap* comMap,
                                         nLo2SynthRegMap::tLo2SynthRegMap* map, nIfLoRegMap::tIfLoRegMap* ifLo,
                                         LockMap* lockMap1, LockMap* lockMap2, SharedTimerManager* sharedTimers,
                                         listmodek::ListModeRegisterReadResources* resources, tStatus& status)
    : tLoSynthPrimitiveBase<Lo2Slice>(identity, &map->Lmx2592Win, lockMap1, lockMap2, sharedTimers, resources,
                                      status),
      lo2ComMap(comMap),
      synthMap(map),
      ifLoMap(ifLo) {}

// Each field is flushed before the next one is considered. Example: a held start value of 10 with
// a pending startDSA of 20 is written as 20, while a held 30 stays 30.
void tTessorLo2Primitive::raiseAttenuation(bool force, tStatus& status) {
    if (status.isFatal()) return;
    auto& attenuator = ifLoMap->Attenuator;
    if (attenuator.getBits0_5() <= pending.path.startDSA) attenuator.setBits0_5(static_cast<u8>(pending.path.startDSA));
    attenuator.flush(status, force);
    if (status.isFatal()) return;
    if (attenuator.getBits8_13() <= pending.path.endDsa) attenuator.setBits8_13(static_cast<u8>(pending.path.endDsa));
    attenuator.flush(status, force);
}

void tTessorLo2Primitive::preCommit(bool force, tStatus& status) {
    if (status.isFatal()) return;
    // Counts as unchanged only when the synthesizer settings are equal and no other slice field
    // differs.
    const bool unchanged = pending.synth.synthSettings == committed.synth.synthSettings &&
                           !slicesDifferBeyondImage(pending, committed);
    // Skipped only when the committed copy is valid, nothing forces, and nothing changed.
    if (committedValid && !force && unchanged) return;
    raiseAttenuation(force, status);
}

void tTessorLo2Primitive::initBoard(tStatus& status) {
    // Only LO2Tx and LO2Rx load defaults. The forced raise that follows runs before the chip is
    // powered up.
    if (identity->loIndex == 3 || identity->loIndex == 4) brannicLo::setLo2SynthDefaults(pending);
    raiseAttenuation(true, status);
    if (status.isFatal()) return;
    powerUpChip(synthMap->LoSynthControl, status);
    commit(true, 0, status);
}

void tTessorLo2Primitive::commit(bool force, u32 subsystem, tStatus& status) {
    if (status.isFatal()) return;
    // Whether the chip was written is ignored, because the timer starts either way.
    commitSynthesizer(force, subsystem, status);
    // Unlike LO1, the timer starts whether or not the chip was reprogrammed.
    startSettlingTimer(subsystem, status);

    const brannicLo::Lo2PathSettings& path = pending.path;
    auto& attenuator = ifLoMap->Attenuator;
    if (status.isNotFatal()) {
        // Written unconditionally, which can now lower the attenuation that preCommit raised.
        attenuator.setBits0_5(static_cast<u8>(path.startDSA));
        attenuator.flush(status, force);
    }
    if (status.isNotFatal()) {
        attenuator.setBits8_13(static_cast<u8>(path.endDsa));
        attenuator.flush(status, force);
    }
    if (status.isNotFatal()) {
        // All switch fields are set on the cached register and then written by the single flush
        // that follows.
        ifLoMap->Switches.setBit4(static_cast<u8>(pending.bridge.filterSourceSelect))
            .setBit0(static_cast<u8>(pending.bridge.termSelect))
            .setBits23_24(static_cast<u8>(path.ifLoDestSwitch))
            .setBits8_10(static_cast<u8>(path.demux1))
            .setBits12_13(static_cast<u8>(path.mux1))
            .setBits16_18(static_cast<u8>(path.demux2))
            .setBits20_21(static_cast<u8>(path.mux2));
        ifLoMap->Switches.flush(status, force);
    }
    if (status.isNotFatal()) {
        // Bit 8 is set for any non-zero synthesizer control flag.
        synthMap->LoSynthControl.setBit8(pending.synth.synthSettings.synthControlFlag != 0);
        synthMap->LoSynthControl.flush(status, force);
    }
    // The settling time counts from the last register write of the commit.
    startSettlingTimer(subsystem, status);
    if (status.isNotFatal() && (identity->loIndex == 3 || identity->loIndex == 4)) {
        auto& setup = lo2ComMap->Lo2ComSetup;
        // Only the low bit of synthIndex is used. LO2Tx writes it to bit 4 and LO2Rx to bit 8 of
        // the shared setup register.
        const u8 select = static_cast<u8>(pending.synth.synthIndex & 1u);
        if (identity->loIndex == 3) {
            setup.setBit4(select);
        } else {
            setup.setBit8(select);
        }
        setup.flush(status, force);
        // Restarted again so the settling time also covers the common setup write.
        startSettlingTimer(subsystem, status);
    }
    // Called whatever the writes did, with the current status.
    finishCommit(status);
}

void tTessorLo2Primitive::getComponentUIDs(qohtl::Vector<PrimitiveListenerData>& listeners, tStatus& status) {
    if (status.isFatal()) return;
    appendLo2SynthListenerData(*identity, listeners, status);
}

// All three maps written by commit are dirtied, not only the synthesizer's.
void tTessorLo2Primitive::onListAbort(tStatus&) {
    committedValid = false;
    synthMap->markDirtyRegMap();
    lo2ComMap->markDirtyRegMap();
    ifLoMap->markDirtyRegMap();
}

}  // namespace nVEXAK000
