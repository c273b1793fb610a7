// One LMX2592 synthesizer of the modem board with the IF LO block it feeds (switches and the two
// attenuators) and its bit of the LO2 common setup. As the LO1 synthesizer, plus: the attenuators are
// raised before every retune so that the IF LO never passes through a lower attenuation, and the
// settling timer restarts on every commit and after its last register write.
#pragma once

#include "core/primitives/lo/lo_synth_primitive.h"
#include "core/regmaps/modem/if_lo_regmap.h"
#include "core/regmaps/modem/lo2_com_regmap.h"
#include "core/regmaps/modem/lo2_synth_regmap.h"

namespace nVEXAK000 {

class tTessorLo2Primitive final : public tLoSynthPrimitiveBase<Lo2Slice> {
  public:
    tTessorLo2Primitive(const LoIdentity& identity, nLo2ComRegMap::tLo2ComRegMap* lo2ComMap,
                        nLo2SynthRegMap::tLo2SynthRegMap* synthMap, nIfLoRegMap::tIfLoRegMap* ifLoMap,
                        LockMap* lockMap1, LockMap* lockMap2, SharedTimerManager* timers,
                        listmodek::ListModeRegisterReadResources* listResources, nQOAPALS100::tStatus& status);
    ~tTessorLo2Primitive() override = default;

    void initBoard(nQOAPALS100::tStatus& status);
    // Raises the attenuators unless the slice is committed unchanged and nothing forces.
    void preCommit(bool force, nQOAPALS100::tStatus& status);
    void commit(bool force, u32 subsystem, nQOAPALS100::tStatus& status);
    void getComponentUIDs(qohtl::Vector<PrimitiveListenerData>& listeners, nQOAPALS100::tStatus& status);
    // Each attenuator takes its pending value when that is not below the value it holds. The unmasked
    // word is compared and the masked value stored, so an out-of-range word can lower it (a range check
    // is the producer's).
    void raiseAttenuation(bool force, nQOAPALS100::tStatus& status);

    // The synthesizer, LO2 common and IF LO maps are rewritten in full at the next commit.
    void onListAbort(nQOAPALS100::tStatus& status) override;

  private:
    nLo2ComRegMap::tLo2ComRegMap* lo2ComMap;
    nLo2SynthRegMap::tLo2SynthRegMap* synthMap;
    nIfLoRegMap::tIfLoRegMap* ifLoMap;
};

}  // namespace nVEXAK000
