// One LMX2592 synthesizer of the LO1 board (LO1A or LO1B): its control register, its chip, and the
// lock-management blocks of both list-mode subsystems that watch it. Built twice by the LO subsystem.
#pragma once

#include "core/primitives/lo/lo_synth_primitive.h"
#include "core/regmaps/lo1/lo1_synth_regmap.h"

namespace nVEXAK000 {

class tTessorLo1Primitive final : public tLoSynthPrimitiveBase<Lo1Slice> {
  public:
    tTessorLo1Primitive(const LoIdentity& identity, nLo1SynthRegMap::tLo1SynthRegMap* synthMap, LockMap* lockMap1,
                        LockMap* lockMap2, SharedTimerManager* timers,
                        listmodek::ListModeRegisterReadResources* listResources, nQOAPALS100::tStatus& status);
    ~tTessorLo1Primitive() override = default;

    // After every board FPGA load: the defaults of this LO into pending (also on a failed status), the
    // control bits, the chip's power-on image and a forced commit.
    void initBoard(nQOAPALS100::tStatus& status);
    // Nothing to protect before an LO1 retune.
    void preCommit(bool, nQOAPALS100::tStatus&) {}
    void commit(bool force, u32 subsystem, nQOAPALS100::tStatus& status);
    // One entry: the synthesizer's identifier, LO configuration messages, side 0, target 0.
    void getComponentUIDs(qohtl::Vector<PrimitiveListenerData>& listeners, nQOAPALS100::tStatus& status);

    // The chip is rewritten in full at the next commit.
    void onListAbort(nQOAPALS100::tStatus& status) override;

  private:
    nLo1SynthRegMap::tLo1SynthRegMap* synthMap;
};

// The listener entries of the LO parts, each {UID, LO configuration messages, side 0, target 0}.
void appendLo1SynthListenerData(const LoIdentity& identity, qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData>& out,
                                nQOAPALS100::tStatus& status);
void appendLo2SynthListenerData(const LoIdentity& identity, qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData>& out,
                                nQOAPALS100::tStatus& status);
void appendLo1PathListenerData(const LoIdentity& identity, qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData>& out,
                               nQOAPALS100::tStatus& status);

}  // namespace nVEXAK000
