// The Drevik head's primitive manager. The head registers no RF primitive, so every call routed by
// component finds nothing here; what it does is carried by two objects it creates on its first
// initialisation: the health primitive, which reads the head's temperature sensors by sensor number,
// and the interrupt primitive, which arms and disarms the Tx bias board's thermal alert.
#pragma once

#include "core/accessories/common/head_waits.h"
#include "core/accessories/common/zr1_head_health.h"
#include "core/accessories/common/zr1_head_irq.h"
#include "core/accessories/drevik/drevik_regmap_support.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/primitives/framework/i_primitive_manager.h"
#include "core/primitives/framework/primitive_manager_common.h"

namespace nVEXAK000 {

class tDrevikPowerPrimitive;

// The accessory position whose sensors a device serves, from its identity words: 0 or 1 for a head on
// that RF port, 2 + 2 x head port + port for a switch accessory behind a head, 6 otherwise.
u8 accessoryTopologyIndex(const u64* identity);
// The accessory position a sensor number belongs to (6 and -52006 for a number of no group).
u8 sensorPosition(u32 sensor, tStatus& status);

using tDrevikHealthBase = tZr1HeadHealthPrimitive<nZR1B::nBoardControlRegMap::tBoardControlRegMap,
                                                  nZR1B::nLoBiasRegs::tLoBiasRegs,
                                                  nZR1BShared::nBiasTemperatureRegMap::tBiasTemperatureRegMap>;

class tDrevikDeviceHealthPrimitive : public tDrevikHealthBase {
  public:
    using tBoardControl = nZR1B::nBoardControlRegMap::tBoardControlRegMap;
    using tLoRegs = nZR1B::nLoBiasRegs::tLoBiasRegs;
    using tTemperature = nZR1BShared::nBiasTemperatureRegMap::tBiasTemperatureRegMap;
    using tReader = tDecoder;

    static constexpr u64 kConversionTimeoutUs = 500000;
    static constexpr u64 kConversionPauseUs = 10;

    tDrevikDeviceHealthPrimitive(u8 topologyIndex, tBoardControl* boardControl, tLoRegs* lo, tTemperature* rx,
                                 tTemperature* tx, tTemperature* l2, bool loEnabled, bool dualEnabled,
                                 bool l2Enabled);

    template <typename TRegister>
    void _updateTemperature(TRegister& reg, u32 startBit, u32 strobes, tStatus& status) {
        updateTemperature(reg, startBit, strobes, status);
    }
    void _readLOBiasTemperature(nZR1B::nLoBiasRegs::tLoBiasRegs::tSimpleTmp122CtrlReg_t& reg, u32 count, i32& sum,
                                tStatus& status) {
        readTmp122(&reg, loPresent(), count, sum, status);
    }
    void _readSharedBiasTemperature(tTemperature* map, tReader reader, u32 count, i32& sum, bool enabled,
                                    tStatus& status) {
        readSharedBiasTemperature(map, reader, enabled, count, sum, status);
    }
};

class tDrevikIrqPrimitive : public tZr1HeadIrqPrimitive<tDrevikDeviceHealthPrimitive, tDrevikRegMapSupport> {
  public:
    static constexpr u32 kQuietPasses = kQuietReadsAtMost;
    static constexpr u32 kQuietReads = kQuietReadsInARow;
    static constexpr u64 kArmReadyTimeoutUs = kReadyTimeoutUs;
    static constexpr u64 kArmReadyPauseUs = 10;

    tDrevikIrqPrimitive(tDrevikDeviceHealthPrimitive* health, tDrevikRegMapSupport* maps, const u64* identity)
        : tZr1HeadIrqPrimitive(health, maps, identity, kArmReadyPauseUs) {}

    void initBoardAfterFPGALoad(tStatus& status) { armAlert(status); }
    void disableThermalAlert(tStatus& status) { disarmAlert(status); }
    bool isTemperatureSensorPresent(u32 sensor, tStatus& status) override;
};

class tDrevikPrimitiveManager final : public iPrimitiveManager {
  public:
    tDrevikPrimitiveManager(const u64* identity, tDrevikRegMapSupport* maps, tDrevikPowerPrimitive* power,
                            tStatus& status);
    ~tDrevikPrimitiveManager() override;

    const ComponentUIDs& getComponentUIDs(tStatus& status) override;
    void configureClockChip(tStatus& status) override {}
    void initBoardAfterFPGALoad(tStatus& status) override;
    void commitSettings(tStatus& status) override {}
    // readings: the sum (the caller starts it at 0); limits: the scale (count x steps per degree).
    void getTemperature(u32 sensor, u32 count, i32* readings, i32* limits, tStatus& status) override;
    void getStatusValue(i32& value, tStatus& status) override {}
    void addGenListListeners(listmodek::Session&, tStatus&) override {}
    void addAcqListListeners(listmodek::Session&, tStatus&) override {}
    void addCommonListListeners(listmodek::Session&, tStatus&) override {}
    void setGains(const ConfigV1ki::GainSetting*, u32, rfvrdreserve::ReservationClientID, tStatus&) override {}
    void sendMessage(u32, u32, const u32*, const u32&, const ConfigV1_MessageType&,
                     const ConfigV1ki::SessionInformation&, tStatus&) override {}
    void setSwitches(const ConfigV1ki::SwitchSetting*, u32, tStatus&) override {}
    void setReservableSwitches(const ConfigV1ki::SwitchSetting*, u32, rfvrdreserve::ReservationClientID,
                               tStatus&) override {}
    void notSupportedA(u32, u32, const void*, u32, void*, tStatus&) override {}
    void notSupportedB(u32, u32, const void*, u32, void*, u32, tStatus&) override {}
    void setFilters(const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status) override;
    void setReservableFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                              rfvrdreserve::ReservationClientID client, tStatus& status) override;
    void setSettlingAfterIO(u32 instance, const ConfigV1ki::SettlingSetting* settings, u32 count,
                            tStatus& status) override;
    void hookA(tStatus&) override {}
    void hookB(tStatus&) override {}
    void notFoundA(u32, u32, void*, tStatus&) override {}
    void hookC(tStatus&) override {}
    void notFoundB(u32, u32, void*, tStatus&) override {}
    void getSamples(u32, u32, const ConfigV1ki::ComponentUID&, u32*, u32, tStatus&) override {}
    void executeCommand(const u32*, u32, ConfigV1_MessageType, const void*, u32, void*, u32, tStatus&) override {}

    // Disarms the thermal alert; the device calls it before it destroys the manager.
    void disableInterrupts(tStatus& status);
    // What ends the waits of the primitives (those built later too).
    void setWaitAborts(const nHeadWaits::tAborts* aborts);
    bool isInitialized() const { return initialized_; }
    tDrevikDeviceHealthPrimitive* health() const { return health_; }
    tDrevikIrqPrimitive* irq() const { return irq_; }

  private:
    bool initialized_;
    const u64* identity_;
    tDrevikRegMapSupport* maps_;
    PrimitiveManagerCommon common_;
    tDrevikDeviceHealthPrimitive* health_;
    tDrevikIrqPrimitive* irq_;
    tDrevikPowerPrimitive* power_;
    const nHeadWaits::tAborts* aborts_ = nullptr;
};

}  // namespace nVEXAK000
