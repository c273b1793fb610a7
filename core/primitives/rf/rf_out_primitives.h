// The transmit side: nVEXAK000::tTessorRFOutGainPrimitiveImpl, the IF board's three-stage attenuator
// tAttenuator of the IfTx map, whose stages are the reservable "Aux0 DSA 1" to "Aux0 DSA 3"
// (RFGainPrimitive, target id 4), and nVEXAK000::tTessorRFOutSwitchPrimitiveImpl, the two IfTx switches
// ("Aux0 Switch 2", "Aux0 Switch 3"), the IF LO switch (modem IfLo tSwitches bit 28) and the override of
// the first IfTx switch (RFSwitchPrimitiveInternalCommit, target id 1; the LO committer commits it).
#pragma once

#include "core/primitives/framework/settling_timer_handler.h"
#include "core/primitives/rf/rf_commit_support.h"
#include "core/primitives/rf/rf_switch_entries.h"
#include "core/primitives/templates/rf_primitive_impl.h"
#include "core/regmaps/basecard/if_tx_regmap.h"
#include "core/regmaps/modem/if_lo_regmap.h"
#include "core/reservation/basecard_policy_set.h"

namespace nVEXAK000 {

class tTessorRFOutGainPrimitiveImpl final : public RFPrimitiveImplBase {
  public:
    static constexpr u8 kFirstStage = 200;
    static constexpr u32 kStageCount = 3;
    static constexpr u32 kPowerOnCode = 63;
    static constexpr u32 kCodeLimit = 64;

    tTessorRFOutGainPrimitiveImpl(nIfTxRegMap::tIfTxRegMap* ifTx, cbak::SettlingTimerHandler* transmitHandler,
                                  tTessorReservationPolicies& policies, ListenerVector& listeners, tStatus& status);
    ~tTessorRFOutGainPrimitiveImpl() override = default;
    tTessorRFOutGainPrimitiveImpl(const tTessorRFOutGainPrimitiveImpl&) = delete;
    tTessorRFOutGainPrimitiveImpl& operator=(const tTessorRFOutGainPrimitiveImpl&) = delete;

    void init(tStatus& status);
    // A stage's policy is marked committed only once the register holding its code was written.
    void commit(u32 targetId, ConfigV1_MessageType type, const ConfigV1ki::SessionInformation& session,
                tStatus& status, bool force);
    bool isValidGain(u32 value, tStatus& status) const;
    void setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID client, tStatus& status);
    // The stages live in the policies: there are no switch entries.
    RFSwitchSettings* findSwitchSetting(u32 key, tStatus& status);
    void setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting, tStatus& status);
    void onListAbort(tStatus& status) override;

  private:
    nIfTxRegMap::tIfTxRegMap* ifTx_;
    cbak::SettlingTimerHandler* transmitHandler_;
    tTessorReservationPolicies::Exclusive* dsa_[kStageCount];
};

class tTessorRFOutSwitchPrimitiveImpl final : public RFPrimitiveImplBase {
  public:
    static constexpr ConfigV1ki::ComponentUID kIfLoSwitch = uidOf(ConfigV1ki::kSwitchGroup, 240);
    static constexpr ConfigV1ki::ComponentUID kFirstSwitch = uidOf(ConfigV1ki::kSwitchGroup, 241);
    static constexpr ConfigV1ki::ComponentUID kSecondSwitch = uidOf(ConfigV1ki::kSwitchGroup, 242);
    static constexpr ConfigV1ki::ComponentUID kFirstOverride = uidOf(kOverrideGroup, 241);
    static constexpr u32 kIfLoPowerOn = 1;
    static constexpr u32 kFirstPowerOn = 0;
    static constexpr u32 kSecondPowerOn = 2;

    tTessorRFOutSwitchPrimitiveImpl(nIfTxRegMap::tIfTxRegMap* ifTx, nIfLoRegMap::tIfLoRegMap* ifLo,
                                    cbak::SettlingTimerHandler* transmitHandler, tTessorReservationPolicies& policies,
                                    ListenerVector& listeners, tStatus& status);
    ~tTessorRFOutSwitchPrimitiveImpl() override = default;
    tTessorRFOutSwitchPrimitiveImpl(const tTessorRFOutSwitchPrimitiveImpl&) = delete;
    tTessorRFOutSwitchPrimitiveImpl& operator=(const tTessorRFOutSwitchPrimitiveImpl&) = delete;

    void init(tStatus& status);
    void commit(u32 targetId, const ConfigV1ki::SessionInformation& session, tStatus& status, bool force);
    void setSwitch(const ConfigV1ki::SwitchSetting& setting, rfvrdreserve::ReservationClientID client,
                   tStatus& status);
    void setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting, tStatus& status);
    // Reads back the switch registers an aborted list left stale; the committer runs it before it
    // engages the limiter (commit does not).
    void refreshSwitchRegisters(tStatus& status);
    void onListAbort(tStatus& status) override;

    RFSwitchSettings* entry(const ConfigV1ki::ComponentUID& uid);

  private:
    RFSwitchSettingsMap entries_;
    nIfTxRegMap::tIfTxRegMap* ifTx_;
    nIfLoRegMap::tIfLoRegMap* ifLo_;
    cbak::SettlingTimerHandler* transmitHandler_;
    tTessorReservationPolicies::Exclusive* first_;
    tTessorReservationPolicies::Exclusive* second_;
};

}  // namespace nVEXAK000
