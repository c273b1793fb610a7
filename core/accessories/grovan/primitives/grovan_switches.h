// The RF switches of a Grovan head: the in/out path switch (twelve reservable switches in RxPathControl
// and TxPathControl, one policy each, settled through one shared timer) and the RF in switch
// (RxPathControl bit 28). Both are wrapped by RFSwitchPrimitive with setting id 13.
#pragma once

#include "core/accessories/grovan/primitives/grovan_primitive_support.h"
#include "core/platform/containers/vector.h"
#include "core/primitives/framework/settling_timer_handler.h"
#include "core/primitives/framework/shared_timer_manager.h"
#include "core/primitives/templates/rf_switch_primitive.h"
#include "core/reservation/accessory_policy_sets.h"

namespace nVEXAK000 {

class tGrovanRFInOutPathSwitchPrimitive final : public RFPrimitiveImplBase {
  public:
    static constexpr u32 kSwitchCount = tGrovanSwitchPolicyCollection::kPolicyCount;

    tGrovanRFInOutPathSwitchPrimitive(u8 topologyIndex, tGrovanBiasControlMap* bias, SharedTimerManager* sharedTimers,
                                      tGrovanSwitchPolicyCollection* policies, ListenerVector& listeners,
                                      tStatus& status);
    ~tGrovanRFInOutPathSwitchPrimitive() override;
    tGrovanRFInOutPathSwitchPrimitive(const tGrovanRFInOutPathSwitchPrimitive&) = delete;
    tGrovanRFInOutPathSwitchPrimitive& operator=(const tGrovanRFInOutPathSwitchPrimitive&) = delete;

    // Every policy back to its default with no holder.
    void init(tStatus& status);
    void commit(u32 settingId, const ConfigV1ki::SessionInformation& session, tStatus& status, bool force);
    void setSwitch(const ConfigV1ki::SwitchSetting& setting, rfvrdreserve::ReservationClientID client, tStatus& status);
    void setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting, tStatus& status);
    void onListAbort(tStatus& status) override;

    // Component of switch n (0-11), 255 before a valid topology index.
    u8 component(u32 n) const;
    const ConfigV1ki::ComponentUID& timerUid() const { return timerUid_; }

  private:
    u8 topologyIndex_;
    tGrovanBiasControlMap* bias_;
    SharedTimerManager* sharedTimers_;
    ConfigV1ki::ComponentUID timerUid_;
    tGrovanSwitchPolicyCollection* policies_;
    bool timerAdded_;
};

class tGrovanRFInSwitchPrimitiveImpl final : public RFPrimitiveImplBase {
  public:
    tGrovanRFInSwitchPrimitiveImpl(u8 topologyIndex, tGrovanBiasControlMap* bias,
                                   cbak::SettlingTimerHandler* acquisition, ListenerVector& listeners, tStatus& status);
    ~tGrovanRFInSwitchPrimitiveImpl() override = default;
    tGrovanRFInSwitchPrimitiveImpl(const tGrovanRFInSwitchPrimitiveImpl&) = delete;
    tGrovanRFInSwitchPrimitiveImpl& operator=(const tGrovanRFInSwitchPrimitiveImpl&) = delete;

    void init(tStatus& status);
    void commit(u32 settingId, const ConfigV1ki::SessionInformation& session, tStatus& status, bool force);
    // No way to deploy a position is offered: a setting is refused with -52002 rather than dropped.
    void setSwitch(const ConfigV1ki::SwitchSetting& setting, rfvrdreserve::ReservationClientID client, tStatus& status);
    void setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting, tStatus& status);
    void saveDeployedSettings(tStatus& status) override;
    void restoreDeployedSettings(tStatus& status) override;
    void onListAbort(tStatus& status) override;

    RFSwitchSettings* element();
    u8 component() const { return component_; }

  private:
    tGrovanBiasControlMap* bias_;
    RFSwitchSettingsMap elements_;
    qohtl::Vector<RFSwitchSettings> saved_;
    cbak::SettlingTimerHandler* settling_;
    u8 component_;
};

using tGrovanRFInOutPathSwitch = RFSwitchPrimitive<tGrovanRFInOutPathSwitchPrimitive>;
using tGrovanRFInSwitch = RFSwitchPrimitive<tGrovanRFInSwitchPrimitiveImpl>;

}  // namespace nVEXAK000
