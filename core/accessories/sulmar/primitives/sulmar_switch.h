// The Sulmar head's front-end switches: eight reservable 2-bit fields of the L2 bias board, one
// RFSwitchPrimitive (message target 13). Clients deploy positions through the switches' policies; a
// commit writes the agreed positions and starts the shared settling timer of every switch that moved.
#pragma once

#include "core/accessories/sulmar/primitives/sulmar_primitive_support.h"
#include "core/accessories/sulmar/sulmar_regmap_support.h"
#include "core/primitives/templates/rf_switch_primitive.h"
#include "core/reservation/accessory_policy_sets.h"

namespace nVEXAK000 {

class tSulmarRFInOutSwitchPrimitiveImpl final : public RFPrimitiveImplBase {
  public:
    using tSwitches = nZR1::nL2BiasSwitchesRegMap::tL2BiasSwitchesRegMap;
    static constexpr u32 kSwitches = 8;

    tSulmarRFInOutSwitchPrimitiveImpl(u8 headIndex, tSwitches* switches, SharedTimerManager* timers,
                                      tSulmarReservationPolicies* policies, bool enabled, ListenerVector& listeners,
                                      tStatus& status);
    ~tSulmarRFInOutSwitchPrimitiveImpl() override;

    // Every policy's agreed position back to its default.
    void init(tStatus& status);
    void commit(u32 id, const ConfigV1ki::SessionInformation& session, tStatus& status, bool force);
    void setSwitch(const ConfigV1ki::SwitchSetting& setting, rfvrdreserve::ReservationClientID client,
                   tStatus& status) {
        deploySwitchSetting(setting, client, status);
    }
    void deploySwitchSetting(const ConfigV1ki::SwitchSetting& setting, rfvrdreserve::ReservationClientID client,
                             tStatus& status);
    void setSettlingAfterIO(u32 engine, const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
        nSulmarPrimitives::setSharedTimerCount(timers_, engine, setting, status);
    }
    // Head index 0: 160-163, 167-164; 1: 180-183, 187-184; any other: 255 each and -52003.
    void setComponentIds(u8 headIndex, tStatus& status);
    const ConfigV1ki::ComponentUID& uid(u32 order) const { return uids_[order]; }
    SuggestedSettingsPolicy* policy(u32 order) const { return policies_[order]; }

  private:
    arm::tCachedRecord<u32>& registerOf(u32 order);

    tSwitches* switches_;
    SharedTimerManager* timers_;
    bool enabled_;
    u8 components_[kSwitches];
    SuggestedSettingsPolicy* policies_[kSwitches];
    ConfigV1ki::ComponentUID uids_[kSwitches];
    bool timersAdded_;
};

using tSulmarRFInOutSwitchPrimitive = RFSwitchPrimitive<tSulmarRFInOutSwitchPrimitiveImpl>;

}  // namespace nVEXAK000
