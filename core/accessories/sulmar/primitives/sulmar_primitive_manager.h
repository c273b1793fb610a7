// The Sulmar head's primitive manager: on its first initialisation it creates the health and interrupt
// primitives, the power meter and the gain, filter and switch blocks the build's board links allow,
// and registers the RF ones by ComponentUID; requests for those identifiers reach them through the
// common dispatch. Head command 14 re-runs the amplifier bias search.
#pragma once

#include "core/accessories/sulmar/primitives/sulmar_filters.h"
#include "core/accessories/sulmar/primitives/sulmar_gains.h"
#include "core/accessories/sulmar/primitives/sulmar_health.h"
#include "core/accessories/sulmar/primitives/sulmar_switch.h"
#include "core/accessories/common/head_manager_base.h"

namespace nVEXAK000 {

class tSulmarPowerPrimitive;

// The position whose names and identifiers a Sulmar head uses: 0 or 1 for a head code on that RF port,
// 2 + 2 x upstream port + port for the switch accessory behind a head, 6 otherwise.
u8 sulmarTopologyIndex(const u64* identity);

class tNorwyndPrimitiveManager final : public tHeadPrimitiveManagerBase {
  public:
    static constexpr ConfigV1_MessageType kHeadCommand = 14;
    static constexpr u32 kReadjustBias = 1;

    tNorwyndPrimitiveManager(const u64* identity, tSulmarRegMapSupport* maps, tSulmarReservationPolicies* policies,
                             cbak::SettlingTimerHandler* acqSettling, cbak::SettlingTimerHandler* genSettling,
                             SharedTimerManager* sharedTimers, tSulmarPowerPrimitive* power, tStatus& status);
    ~tNorwyndPrimitiveManager() override;

    void initBoardAfterFPGALoad(tStatus& status) override;
    // The LO common filter and gain back to their defaults; runs whatever status holds.
    void commitSettings(tStatus& status) override;
    void getTemperature(u32 sensor, u32 count, i32* sum, i32* divisor, tStatus& status) override;
    void getStatusValue(i32&, tStatus&) override {}
    void addGenListListeners(listmodek::Session&, tStatus&) override {}
    void addAcqListListeners(listmodek::Session&, tStatus&) override {}
    void addCommonListListeners(listmodek::Session&, tStatus&) override {}
    void setGains(const ConfigV1ki::GainSetting* settings, u32 count, rfvrdreserve::ReservationClientID client,
                  tStatus& status) override {
        common_.setGains(settings, count, client, status);
    }
    void notSupportedA(u32, u32, const void*, u32, void*, tStatus&) override {}
    void notSupportedB(u32, u32, const void*, u32, void*, u32, tStatus&) override {}
    void setFilters(const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status) override {
        common_.setFilters(settings, count, status);
    }
    void setReservableFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                              rfvrdreserve::ReservationClientID client, tStatus& status) override {
        common_.setReservableFilters(settings, count, client, status);
    }
    void setSettlingAfterIO(u32 engine, const ConfigV1ki::SettlingSetting* settings, u32 count,
                            tStatus& status) override;
    void hookA(tStatus&) override {}
    void hookB(tStatus&) override {}
    void notFoundA(u32, u32, void*, tStatus&) override {}
    void hookC(tStatus&) override {}
    void getSamples(u32 word, u32 selector, const ConfigV1ki::ComponentUID& uid, u32* samples, u32 count,
                    tStatus& status) override;
    void executeCommand(const u32* buffer, u32 length, ConfigV1_MessageType type, const void* data, u32 dataSize,
                        void* output, u32 outputSize, tStatus& status) override;

    // Disarms the thermal alert; the device calls it first when it goes.
    void disableTemperatureAlertInterrupt(tStatus& status);

    bool isInitialized() const { return initialized_; }
    u8 topologyIndex() const { return topologyIndex_; }
    tSulmarDeviceHealthPrimitive* health() const { return health_; }
    tSulmarIrqPrimitive* irq() const { return irq_; }
    tSulmarRFPowerMeterPrimitive* powerMeter() const { return powerMeter_; }
    tSulmarLOCommonFilterPrimitive* loCommonFilter() const { return loCommonFilter_; }
    tSulmarLOCommonGainPrimitive* loCommonGain() const { return loCommonGain_; }
    tSulmarTxLOInFilterPrimitive* loInFilterTx() const { return loInFilterTx_; }
    tSulmarRxLOInFilterPrimitive* loInFilterRx() const { return loInFilterRx_; }
    tSulmarLOInGainPrimitive* loInGainTx() const { return loInGainTx_; }
    tSulmarLOInGainPrimitive* loInGainRx() const { return loInGainRx_; }
    tSulmarRFInFilterPrimitive* rfInFilter() const { return rfInFilter_; }
    tSulmarRFInOutSwitchPrimitive* rfInOutSwitch() const { return rfInOutSwitch_; }
    tSulmarRFOutFilterPrimitive* rfOutFilter() const { return rfOutFilter_; }
    tSulmarRFInOutGainPrimitive* rfInOutGain() const { return rfInOutGain_; }
    tSulmarRFInGainPrimitive* rfInGain() const { return rfInGain_; }
    tSulmarRFOutGainPrimitive* rfOutGain() const { return rfOutGain_; }

    // Builds what is missing; a block already held is kept with its registration, so a second run after
    // a failure never leaves an identifier bound to a destroyed primitive.
    void createPrimitives(tStatus& status);

  private:
    // Allocates (status-taking), constructs and registers one block into member, unless member already
    // holds one.
    template <typename TPrimitive, typename... Args>
    void create(TPrimitive*& member, Args&&... args);
    void restoreLoCommon(tStatus& status);

    const u64* identity_;
    tSulmarRegMapSupport* maps_;
    tSulmarReservationPolicies* policies_;
    cbak::SettlingTimerHandler* acqSettling_;
    cbak::SettlingTimerHandler* genSettling_;
    SharedTimerManager* sharedTimers_;
    tSulmarPowerPrimitive* power_;
    u8 topologyIndex_;
    bool initialized_;
    tStatus* creating_;  // the status of the running creation
    tSulmarDeviceHealthPrimitive* health_;
    tSulmarIrqPrimitive* irq_;
    tSulmarRFPowerMeterPrimitive* powerMeter_;
    tSulmarLOCommonFilterPrimitive* loCommonFilter_;
    tSulmarLOCommonGainPrimitive* loCommonGain_;
    tSulmarTxLOInFilterPrimitive* loInFilterTx_;
    tSulmarRxLOInFilterPrimitive* loInFilterRx_;
    tSulmarLOInGainPrimitive* loInGainTx_;
    tSulmarLOInGainPrimitive* loInGainRx_;
    tSulmarRFInFilterPrimitive* rfInFilter_;
    tSulmarRFInOutSwitchPrimitive* rfInOutSwitch_;
    tSulmarRFOutFilterPrimitive* rfOutFilter_;
    tSulmarRFInOutGainPrimitive* rfInOutGain_;
    tSulmarRFInGainPrimitive* rfInGain_;
    tSulmarRFOutGainPrimitive* rfOutGain_;
};

}  // namespace nVEXAK000
