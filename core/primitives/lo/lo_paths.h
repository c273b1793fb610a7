// What routes and attenuates the LO signals after the synthesizers:
//   - tTessorLo1PathPrimitive (LO1 path A and B): the mmWave LO block of one LO1 and that LO1's VCO
//     destination bit in the LO1 common setup; starts its LO's settling timer when something that
//     affects the signal changed;
//   - tTessorLo1CommonPathPrimitive and tTessorLo2CommonPathPrimitive: the common switch (comSel) and
//     the common output attenuator of LO1 and of LO2.
// All follow one pattern: deploy a pending copy, ask whether a commit must write, commit, raise
// attenuations only (preCommit), reset to defaults, and forget the committed copy on a list abort.
// Write rule of every register step: the field goes into the cached value; the register is written
// when that changed it, when forced, or when it was already dirty.
#pragma once

#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/primitives/framework/i_primitive.h"
#include "core/primitives/framework/shared_timer_manager.h"
#include "core/primitives/lo/lo_identities.h"
#include "core/regaccess/listmode/listeners.h"
#include "core/regmaps/lo1/lo1_com_regmap.h"
#include "core/regmaps/lo1/mmwave_lo_regmap.h"
#include "core/regmaps/modem/lo2_com_regmap.h"

namespace nVEXAK000 {

class tTessorLo1PathPrimitive final : public cbak::iPrimitive, public listmodek::iListStateListener {
  public:
    using cbak::iPrimitive::operator new;
    using cbak::iPrimitive::operator delete;

    tTessorLo1PathPrimitive(const LoIdentity& identity, nLo1ComRegMap::tLo1ComRegMap* lo1ComMap,
                            nMmWaveLoRegMap::tMmWaveLoRegMap* mmWaveMap, SharedTimerManager* timers);
    ~tTessorLo1PathPrimitive() override = default;

    void deploy(const Lo1Slice& slice, nQOAPALS100::tStatus& status);
    bool prepareCommit(bool force, u32 subsystem, nQOAPALS100::tStatus& status);
    void commit(bool force, u32 subsystem, nQOAPALS100::tStatus& status);
    // Raises the attenuators only; the committed copy is not touched.
    void preCommit(bool force, nQOAPALS100::tStatus& status);
    void initBoard(nQOAPALS100::tStatus& status);
    void invalidate() { committedValid = false; }
    // Settling is timed by the shared timers: -52005, and true.
    bool isSettled(u64 timeLeft, nQOAPALS100::tStatus& status);
    void getComponentUIDs(qohtl::Vector<PrimitiveListenerData>& listeners, nQOAPALS100::tStatus& status);

    // Always accounts to the LO's own timer, whatever the setting names.
    void setSettlingAfterIO(u32 kind, const ConfigV1ki::SettlingSetting& setting, nQOAPALS100::tStatus& status) override;
    void saveDeployedSettings(nQOAPALS100::tStatus&) override {}
    void restoreDeployedSettings(nQOAPALS100::tStatus&) override {}
    void onListInitiate(nQOAPALS100::tStatus&) override {}
    void onListAbort(nQOAPALS100::tStatus& status) override;

    const Lo1Slice& pendingSettings() const { return pending; }
    const Lo1Slice& committedSettings() const { return committed; }
    bool isCommittedValid() const { return committedValid; }

  private:
    void startTimer(u32 subsystem, nQOAPALS100::tStatus& status);

    Lo1Slice pending;
    Lo1Slice committed;
    bool committedValid;
    const LoIdentity* identity;
    nLo1ComRegMap::tLo1ComRegMap* lo1ComMap;
    nMmWaveLoRegMap::tMmWaveLoRegMap* mmWaveMap;
    SharedTimerManager* timers;
};

// The part both common paths share; TMap is the LO1 or LO2 common map.
template <typename TMap>
class tLoCommonPathBase {
  public:
    explicit tLoCommonPathBase(TMap* commonMap);

    void deploy(const LoCommonPathSlice& record, nQOAPALS100::tStatus& status);
    bool prepareCommit(bool force, nQOAPALS100::tStatus& status);
    // Never-committed does not force here.
    void commit(bool force, nQOAPALS100::tStatus& status);
    void preCommit(bool force, nQOAPALS100::tStatus& status);
    // The defaults go into pending even on a failed status; then a forced raise and commit.
    void resetToDefaults(nQOAPALS100::tStatus& status);
    bool isSettled(u64 timeLeft, nQOAPALS100::tStatus& status);
    void invalidate() { committedValid = false; }

    const LoCommonPathSlice& pendingSettings() const { return pending; }
    const LoCommonPathSlice& committedSettings() const { return committed; }
    bool isCommittedValid() const { return committedValid; }

  protected:
    LoCommonPathSlice pending;
    LoCommonPathSlice committed;
    bool committedValid;
    TMap* map;
};

class tTessorLo1CommonPathPrimitive final : public listmodek::iListStateListener,
                                            public tLoCommonPathBase<nLo1ComRegMap::tLo1ComRegMap> {
  public:
    explicit tTessorLo1CommonPathPrimitive(nLo1ComRegMap::tLo1ComRegMap* lo1ComMap)
        : tLoCommonPathBase<nLo1ComRegMap::tLo1ComRegMap>(lo1ComMap) {}
    ~tTessorLo1CommonPathPrimitive() override = default;
    void saveDeployedSettings(nQOAPALS100::tStatus&) override {}
    void restoreDeployedSettings(nQOAPALS100::tStatus&) override {}
    void onListInitiate(nQOAPALS100::tStatus&) override {}
    void onListAbort(nQOAPALS100::tStatus& status) override;
};

class tTessorLo2CommonPathPrimitive final : public tLoCommonPathBase<nLo2ComRegMap::tLo2ComRegMap> {
  public:
    explicit tTessorLo2CommonPathPrimitive(nLo2ComRegMap::tLo2ComRegMap* lo2ComMap)
        : tLoCommonPathBase<nLo2ComRegMap::tLo2ComRegMap>(lo2ComMap) {}
    // Its list-state operations do nothing and nothing calls them.
    void saveDeployedSettings(nQOAPALS100::tStatus&) {}
    void restoreDeployedSettings(nQOAPALS100::tStatus&) {}
    void onListInitiate(nQOAPALS100::tStatus&) {}
    void onListAbort(nQOAPALS100::tStatus&) {}
};

extern template class tLoCommonPathBase<nLo1ComRegMap::tLo1ComRegMap>;
extern template class tLoCommonPathBase<nLo2ComRegMap::tLo2ComRegMap>;

}  // namespace nVEXAK000
