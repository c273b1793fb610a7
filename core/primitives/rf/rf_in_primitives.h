// The receive side of the IF board: nVEXAK000::tTessorRFInGainPrimitiveImpl, the three-stage step
// attenuator tAttenuator (RFGainPrimitive, target id 4; every session's request goes straight into the
// block's own table), and nVEXAK000::tTessorRFInSwitchPrimitiveImpl, the two switches of tSwitches
// (RFSwitchPrimitive, target id 1), whose positions are reservable, plus an override entry that holds the
// second switch at position 0 while it is non-zero.
#pragma once

#include "core/platform/containers/vector.h"
#include "core/primitives/framework/settling_timer_handler.h"
#include "core/primitives/rf/rf_commit_support.h"
#include "core/primitives/rf/rf_switch_entries.h"
#include "core/primitives/templates/rf_primitive_impl.h"
#include "core/regmaps/basecard/if_rx_regmap.h"
#include "core/reservation/basecard_policy_set.h"

namespace nVEXAK000 {

class tTessorRFInGainPrimitiveImpl final : public RFPrimitiveImplBase {
  public:
    static constexpr u8 kFirstStage = 220;
    static constexpr u32 kStageCount = 3;
    static constexpr u32 kPowerOnCode = 63;
    static constexpr u32 kCodeLimit = 64;  // 6-bit codes

    tTessorRFInGainPrimitiveImpl(nIfRxRegMap::tIfRxRegMap* ifRx, cbak::SettlingTimerHandler* receiveHandler,
                                 ListenerVector& listeners, tStatus& status);
    ~tTessorRFInGainPrimitiveImpl() override = default;
    tTessorRFInGainPrimitiveImpl(const tTessorRFInGainPrimitiveImpl&) = delete;
    tTessorRFInGainPrimitiveImpl& operator=(const tTessorRFInGainPrimitiveImpl&) = delete;

    void init(tStatus& status);
    // Message 6 writes only the stages whose attenuation rises or stays; message 1 writes all of them.
    void commit(u32 targetId, ConfigV1_MessageType type, const ConfigV1ki::SessionInformation& session,
                tStatus& status, bool force);
    bool isValidGain(u32 value, tStatus& status) const;
    void setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID client, tStatus& status);
    // This block keeps no switch entries.
    RFSwitchSettings* findSwitchSetting(u32 key, tStatus& status);
    void setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting, tStatus& status);

    // A list writes the stages behind the table's back: the table is kept aside while it runs.
    void saveDeployedSettings(tStatus& status) override;
    void restoreDeployedSettings(tStatus& status) override;
    void onListAbort(tStatus& status) override;

    // The entry of stage component (220..222), null when absent.
    RFGainSettings* stage(u8 component);

  private:
    RFGainSettingsMap gains_;
    qohtl::Vector<RFGainSettings> saved_;
    bool haveSaved_;
    nIfRxRegMap::tIfRxRegMap* ifRx_;
    cbak::SettlingTimerHandler* receiveHandler_;
};

class tTessorRFInSwitchPrimitiveImpl final : public RFPrimitiveImplBase {
  public:
    static constexpr ConfigV1ki::ComponentUID kFirstSwitch = uidOf(ConfigV1ki::kSwitchGroup, 248);
    static constexpr ConfigV1ki::ComponentUID kSecondSwitch = uidOf(ConfigV1ki::kSwitchGroup, 243);
    static constexpr ConfigV1ki::ComponentUID kSecondOverride = uidOf(kOverrideGroup, 243);
    static constexpr u32 kFirstPowerOn = 2;
    static constexpr u32 kSecondPowerOn = 3;

    tTessorRFInSwitchPrimitiveImpl(nIfRxRegMap::tIfRxRegMap* ifRx, cbak::SettlingTimerHandler* receiveHandler,
                                   tTessorReservationPolicies& policies, ListenerVector& listeners, tStatus& status);
    ~tTessorRFInSwitchPrimitiveImpl() override = default;
    tTessorRFInSwitchPrimitiveImpl(const tTessorRFInSwitchPrimitiveImpl&) = delete;
    tTessorRFInSwitchPrimitiveImpl& operator=(const tTessorRFInSwitchPrimitiveImpl&) = delete;

    void init(tStatus& status);
    void commit(u32 targetId, const ConfigV1ki::SessionInformation& session, tStatus& status, bool force);
    void setSwitch(const ConfigV1ki::SwitchSetting& setting, rfvrdreserve::ReservationClientID client,
                   tStatus& status);
    void setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting, tStatus& status);
    void onListAbort(tStatus& status) override;

    RFSwitchSettings* entry(const ConfigV1ki::ComponentUID& uid);

  private:
    RFSwitchSettingsMap entries_;
    nIfRxRegMap::tIfRxRegMap* ifRx_;
    cbak::SettlingTimerHandler* receiveHandler_;
    tTessorReservationPolicies::Exclusive* first_;
    tTessorReservationPolicies::Exclusive* second_;
};

}  // namespace nVEXAK000
