// nVEXAK000::tGrovanPrimitiveManager: the primitive manager of one Grovan head. Builds the head's nine
// primitives the first time its boards are up (eight registered under their ComponentUIDs), forwards
// the composite manager's requests to them, answers temperature reads through the health primitive,
// enrols the primitives as list-state listeners, returns every primitive to its default on request and
// programs the alarm limits and interrupt enables of the head's autonomous monitoring.
#pragma once

#include "core/accessories/common/head_manager_base.h"
#include "core/accessories/grovan/grovan_regmap_support.h"
#include "core/accessories/grovan/primitives/grovan_filters.h"
#include "core/accessories/grovan/primitives/grovan_gains.h"
#include "core/accessories/grovan/primitives/grovan_monitor_adc.h"
#include "core/accessories/grovan/primitives/grovan_switches.h"

namespace nVEXAK000 {

using tGrovanLOFilterPrimitive = LOFilterPrimitive<tGrovanLOFilterPrimitiveImpl>;

class tGrovanPrimitiveManager final : public tHeadPrimitiveManagerBase {
  public:
    // identity: the head's four identity words. Touches no hardware and creates no primitive.
    tGrovanPrimitiveManager(const u64* identity, tGrovanRegMapSupport::tMaps* regMaps,
                            cbak::SettlingTimerHandler* acquisitionSettling,
                            cbak::SettlingTimerHandler* generationSettling, SharedTimerManager* sharedTimers,
                            tGrovanReservationPolicies* policies, void* spare, tStatus& status);
    ~tGrovanPrimitiveManager() override;

    void initBoardAfterFPGALoad(tStatus& status) override;
    // Runs in full on its own status whatever the caller's holds; merged into the caller's at the end.
    void commitSettings(tStatus& status) override;
    // sensor, reading count, the sum (in and out) and the count out.
    void getTemperature(u32 sensor, u32 count, i32* sum, i32* countOut, tStatus& status) override;
    void addGenListListeners(listmodek::Session& session, tStatus& status) override;
    void addAcqListListeners(listmodek::Session& session, tStatus& status) override;
    void addCommonListListeners(listmodek::Session& session, tStatus& status) override;
    void setGains(const ConfigV1ki::GainSetting* settings, u32 count, rfvrdreserve::ReservationClientID client,
                  tStatus& status) override;
    void setFilters(const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status) override;
    void setReservableFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                              rfvrdreserve::ReservationClientID client, tStatus& status) override;
    // selector must be 0; the readings of the power-meter component uid (buffer holds signed values).
    void getSamples(u32 instance, u32 selector, const ConfigV1ki::ComponentUID& uid, u32* buffer, u32 count,
                    tStatus& status) override;

    void mergeConstructionStatus(tStatus& status) const { status.merge(constructionStatus_); }
    void disableMonitoringInterrupts(tStatus& status);
    void enableHardwareMonitoring(tStatus& status);

    u8 topologyIndex() const { return grovanTopologyIndex(identity_); }
    tGrovanDeviceHealthPrimitive* health() { return health_; }
    tGrovanRFInFilterPrimitive* rfInFilter() { return rfInFilter_; }
    tGrovanLOFilterPrimitive* loFilter() { return loFilter_; }
    tGrovanRFOutFilterPrimitive* rfOutFilter() { return rfOutFilter_; }
    tGrovanRFInOutPathSwitch* inOutPathSwitch() { return inOutPathSwitch_; }
    tGrovanRFInSwitch* rfInSwitch() { return rfInSwitch_; }
    tGrovanRFInGainPrimitive* rfInGain() { return rfInGain_; }
    tGrovanRFOutGainPrimitive* rfOutGain() { return rfOutGain_; }
    tGrovanRFPowerMeterPrimitive* powerMeter() { return powerMeter_; }

  private:
    void createPrimitives(tStatus& status);
    // Allocates one primitive with its listener records and registers it; replaces slot's primitive.
    template <typename T, typename... Args>
    void createOne(T*& slot, tStatus& status, Args&&... args);
    void resetSequence(tStatus& status);
    void destroyPrimitives();

    const u64* identity_;
    cbak::SettlingTimerHandler* acquisitionSettling_;
    cbak::SettlingTimerHandler* generationSettling_;
    SharedTimerManager* sharedTimers_;
    tGrovanReservationPolicies* policies_;
    void* spare_;
    tGrovanRegMapSupport::tMaps* regMaps_;
    tGrovanDeviceHealthPrimitive* health_;
    tGrovanRFInFilterPrimitive* rfInFilter_;
    tGrovanLOFilterPrimitive* loFilter_;
    tGrovanRFOutFilterPrimitive* rfOutFilter_;
    tGrovanRFInOutPathSwitch* inOutPathSwitch_;
    tGrovanRFInSwitch* rfInSwitch_;
    tGrovanRFInGainPrimitive* rfInGain_;
    tGrovanRFOutGainPrimitive* rfOutGain_;
    tGrovanRFPowerMeterPrimitive* powerMeter_;
    tStatus constructionStatus_;
};

}  // namespace nVEXAK000
