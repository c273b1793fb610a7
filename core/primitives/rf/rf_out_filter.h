// nVEXAK000::tTessorRFOutFilterPrimitive: the IF board's bank of four transmit filter paths (IfTx
// tSwitches bits 1-0 and 5-4) and the reservable filter switch ("Aux0 Switch 1") that bypasses the path
// choice while it is non-zero. It only records requests; the LO committer writes them (commit, init)
// inside its limiter bracket, and configuration messages addressed to it change nothing.
#pragma once

#include "core/platform/containers/vector.h"
#include "core/primitives/framework/i_primitive.h"
#include "core/primitives/framework/settling_timer_handler.h"
#include "core/primitives/rf/rf_commit_support.h"
#include "core/regaccess/listmode/listeners.h"
#include "core/regmaps/basecard/if_tx_regmap.h"
#include "core/reservation/basecard_policy_set.h"

namespace nVEXAK000 {

class tTessorRFOutFilterPrimitive final : public cbak::iPrimitive, public listmodek::iListStateListener {
  public:
    using cbak::iPrimitive::operator new;
    using cbak::iPrimitive::operator delete;

    static constexpr ConfigV1ki::ComponentUID kPath = uidOf(ConfigV1ki::kFilterGroup, 80);
    static constexpr ConfigV1ki::ComponentUID kFilterSwitch = uidOf(ConfigV1ki::kSwitchGroup, 252);
    // The identifier whose settling timers a path change starts (group 2, not the filter's group 3).
    static constexpr ConfigV1ki::ComponentUID kPathSettling = uidOf(2, 80);
    static constexpr u32 kHighestPath = 3;
    // Fields while the filter switch bypasses the paths.
    static constexpr u32 kBypassLow = 3;
    static constexpr u32 kBypassHigh = 0;

    tTessorRFOutFilterPrimitive(nIfTxRegMap::tIfTxRegMap* ifTx, cbak::SettlingTimerHandler* transmitHandler,
                                tTessorReservationPolicies& policies, ListenerVector& listeners, tStatus& status);
    ~tTessorRFOutFilterPrimitive() override = default;
    tTessorRFOutFilterPrimitive(const tTessorRFOutFilterPrimitive&) = delete;
    tTessorRFOutFilterPrimitive& operator=(const tTessorRFOutFilterPrimitive&) = delete;

    // Messages addressed to the filter are accepted and ignored.
    using cbak::iPrimitive::ConfigV1_sendMessage;
    void ConfigV1_sendMessage(const u32& id, const ConfigV1_MessageType& type, tStatus& status) override;
    void ConfigV1_setReservableSwitches(u32 instance, const ConfigV1ki::SwitchSetting* settings, u32 count,
                                        rfvrdreserve::ReservationClientID client, tStatus& status) override;
    void ConfigV1_setFilters(u32 instance, const ConfigV1ki::FilterSetting* settings, u32 count,
                             tStatus& status) override;
    void setSettlingAfterIO(u32 instance, const ConfigV1ki::SettlingSetting& setting, tStatus& status) override;

    void saveDeployedSettings(tStatus& status) override;
    void restoreDeployedSettings(tStatus& status) override;
    void onListInitiate(tStatus& status) override;
    void onListAbort(tStatus& status) override;

    // What the LO committer drives.
    void commit(tStatus& status, bool force);
    void init(tStatus& status);
    void resetSettings(tStatus& status);

    u32* pathEntry();
    listmodek::iListStateListener* asListStateListener() { return this; }
    cbak::iPrimitive* asPrimitive() { return this; }

  private:
    using PathMap = cbak::MemoryManagedITLMap<u32, u32>;

    PathMap paths_;
    qohtl::Vector<u32> saved_;
    bool haveSaved_;
    nIfTxRegMap::tIfTxRegMap* ifTx_;
    cbak::SettlingTimerHandler* transmitHandler_;
    tTessorReservationPolicies::Exclusive* filterSwitch_;
};

}  // namespace nVEXAK000
