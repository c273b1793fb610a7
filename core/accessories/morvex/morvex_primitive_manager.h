// nVEXAK000::tMorvexPrimitiveManager: the primitive manager of one Morvex switch accessory. It owns the
// in/out switch (created on the first successful board initialisation, for switch instances 2-5 only) and
// the health primitive, and sets up the Kelvara board's management registers. Creation failures are
// kept in the stored status and reported by the next initialisation, which tries again.
#pragma once

#include "core/accessories/common/head_manager_base.h"
#include "core/accessories/morvex/morvex_health_primitive.h"
#include "core/accessories/morvex/morvex_switch_primitive.h"
#include "core/accessories/factory/accessory_factory.h"
#include "core/regmaps/heads/kelvara/kelvara_regmap.h"
#include "core/reservation/accessory_policy_sets.h"

namespace nVEXAK000 {

class tMorvexPrimitiveManager final : public tHeadPrimitiveManagerBase {
  public:
    // identity: the accessory's identity (kept by the caller for the manager's life).
    tMorvexPrimitiveManager(const rfplatki::FlashId& identity, nKelvaraRegMap::tKelvaraRegMap* maps,
                            const void* serviceA, const void* serviceB, SharedTimerManager* timers,
                            tMorvexReservationPolicies* policies, tStatus& status);
    ~tMorvexPrimitiveManager() override;

    void initBoardAfterFPGALoad(tStatus& status) override;
    void commitSettings(tStatus& status) override;
    void getTemperature(u32 channel, u32 count, i32* sum, i32* scale, tStatus& status) override;
    void getStatusValue(i32& value, tStatus& status) override;
    void addCommonListListeners(listmodek::Session& session, tStatus& status) override;
    void setGains(const ConfigV1ki::GainSetting* settings, u32 count, rfvrdreserve::ReservationClientID client,
                  tStatus& status) override;
    void setFilters(const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status) override;
    void setReservableFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                              rfvrdreserve::ReservationClientID client, tStatus& status) override;

    // The management registers as the accessory wants them after each initialisation.
    void setUpAutoConfig(tStatus& status);
    // What the accessory's destructor leaves: AutoConfigSetup 0.
    void resetAutoConfig(tStatus& status);

    const tStatus& storedStatus() const { return stored_; }
    tMorvexSwitchPrimitive* switchPrimitive() { return switch_; }
    tMorvexDeviceHealthPrimitive* healthPrimitive() { return health_; }

  private:
    void createPrimitives();
    void destroySwitch();
    // Position 0 with no holder, written with force: initialisation, commitSettings.
    void resetSwitch(tStatus& status);

    const rfplatki::FlashId& identity_;
    nKelvaraRegMap::tKelvaraRegMap* maps_;
    const void* serviceA_;
    const void* serviceB_;
    SharedTimerManager* timers_;
    tMorvexReservationPolicies* policies_;
    tMorvexDeviceHealthPrimitive* health_;
    tMorvexSwitchPrimitive* switch_;
    tStatus stored_;
};

}  // namespace nVEXAK000
