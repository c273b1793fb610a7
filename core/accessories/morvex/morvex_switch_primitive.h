// nVEXAK000::tMorvexRFInOutSwitchPrimitiveImpl: the in/out switch of a Morvex accessory, wrapped as
// RFSwitchPrimitive with message target id 13. Positions are reserved per client in the accessory's
// switch policy; a commit writes the policy's current position into bits 13-0 of SwitchControl when this
// session may move the switch, and starts the switch's settling timer.
#pragma once

#include "core/primitives/framework/shared_timer_manager.h"
#include "core/primitives/rf/rf_commit_support.h"
#include "core/primitives/templates/rf_primitive_impl.h"
#include "core/primitives/templates/rf_switch_primitive.h"
#include "core/regmaps/heads/kelvara/kelvara_bias_control_regmap.h"
#include "core/reservation/suggested_policies.h"

namespace nVEXAK000 {

class tMorvexRFInOutSwitchPrimitiveImpl final : public RFPrimitiveImplBase {
  public:
    static constexpr u32 kTargetId = 13;
    static constexpr u8 kNoComponent = 255;
    // The position codes the switch knows (after any suggestion offset is removed).
    static constexpr u32 kValidPositions[] = {0, 69, 138, 416, 529, 1154, 2561, 4480, 8197};

    // Component 216-219 for switch instances 2-5; any other instance gets 255 and -52003.
    static u8 componentOf(u8 switchInstance);
    static bool isValidPosition(u32 position);

    tMorvexRFInOutSwitchPrimitiveImpl(nKelvaraBiasControlRegMap::tKelvaraBiasControlRegMap* control,
                                      SharedTimerManager* timers, u8 switchInstance,
                                      SuggestedSettingsListModePolicy* policy, ListenerVector& listeners,
                                      tStatus& status);
    // Gives the settling timer back.
    ~tMorvexRFInOutSwitchPrimitiveImpl() override;
    tMorvexRFInOutSwitchPrimitiveImpl(const tMorvexRFInOutSwitchPrimitiveImpl&) = delete;
    tMorvexRFInOutSwitchPrimitiveImpl& operator=(const tMorvexRFInOutSwitchPrimitiveImpl&) = delete;

    // Position 0, no holder.
    void init(tStatus& status);
    void commit(u32 targetId, const ConfigV1ki::SessionInformation& session, tStatus& status, bool force);
    void setSwitch(const ConfigV1ki::SwitchSetting& setting, rfvrdreserve::ReservationClientID client,
                   tStatus& status);
    void setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting, tStatus& status);
    // A list may have moved the switch: take the register back from the hardware.
    void onListAbort(tStatus& status) override;

    const ConfigV1ki::ComponentUID& uid() const { return uid_; }

  private:
    // Whether this session writes the policy's current position; value gets it with any suggestion removed.
    bool decides(const ConfigV1ki::SessionInformation& session, bool force, u32& value, tStatus& status);
    void apply(u32 value, u32 bank, bool force, tStatus& status);

    nKelvaraBiasControlRegMap::tKelvaraBiasControlRegMap* control_;
    SharedTimerManager* timers_;
    u8 component_;
    SuggestedSettingsListModePolicy* policy_;
    ConfigV1ki::ComponentUID uid_;
    bool timerAdded_;
};

using tMorvexSwitchPrimitive = RFSwitchPrimitive<tMorvexRFInOutSwitchPrimitiveImpl>;

}  // namespace nVEXAK000
