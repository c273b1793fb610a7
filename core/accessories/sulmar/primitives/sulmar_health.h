// What a Sulmar head measures about itself: its temperature sensors (the health primitive), its RF
// power detectors (the power meter, an RF primitive), and the thermal alert of its Tx bias board (the
// interrupt primitive). Bias boards whose link is not built in are not read: their temperatures are
// refused with -52002 and their detector samples stay 0.
#pragma once

#include "core/accessories/common/head_waits.h"
#include "core/accessories/common/zr1_head_health.h"
#include "core/accessories/common/zr1_head_irq.h"
#include "core/accessories/sulmar/sulmar_regmap_support.h"
#include "core/primitives/framework/i_primitive.h"
#include "core/primitives/framework/primitive_manager_common.h"

namespace nVEXAK000 {

using tSulmarHealthBase = tZr1HeadHealthPrimitive<nZR1::nBoardControlRegMap::tBoardControlRegMap,
                                                  nZR1::nLoBiasRegs::tLoBiasRegs,
                                                  nZR1Shared::nBiasTemperatureRegMap::tBiasTemperatureRegMap>;

class tSulmarDeviceHealthPrimitive : public tSulmarHealthBase {
  public:
    static constexpr u64 kConversionTimeoutUs = 10'000;

    tSulmarDeviceHealthPrimitive(u8 topologyIndex, tBoardControl* boardControl, tLoRegs* lo, tTemperature* rx,
                                 tTemperature* tx, tTemperature* l2, bool loPresent, bool dualPresent,
                                 bool l2Present);

    // Field decoders of a bias temperature map: refresh the data register, decode (sign-extended).
    static i32 readBiasTemperatureA(tTemperature& map, tStatus& status);
    static i32 readBiasTemperatureB(tTemperature& map, tStatus& status);
    static i32 readBiasTemperatureC(tTemperature& map, tStatus& status);
};

class tSulmarRFPowerMeterPrimitive : public cbak::iPrimitive {
  public:
    using tLoRegs = nZR1::nLoBiasRegs::tLoBiasRegs;
    using tRxDetectors = nZR1::nRxBiasDetectorsRegMap::tRxBiasDetectorsRegMap;
    using tTxDetectors = nZR1::nTxBiasDetectorsRegMap::tTxBiasDetectorsRegMap;
    using tL2Detectors = nZR1::nL2BiasDetectorsRegMap::tL2BiasDetectorsRegMap;
    static constexpr u32 kComponentCount = 17;
    static constexpr u32 kDetectorTimeoutMs = 1000;

    tSulmarRFPowerMeterPrimitive(u8 topologyIndex, tLoRegs* lo, tRxDetectors* rx, tTxDetectors* tx, tL2Detectors* l2,
                                 bool loPresent, bool rxPresent, bool txPresent, bool l2Present,
                                 PrimitiveManagerCommon::ListenerEntries& entries, tStatus& status);
    ~tSulmarRFPowerMeterPrimitive() override = default;

    void initBoardAfterFPGALoad(tStatus&) {}
    void getSample(tStatus& status);
    // One fresh conversion per sample; stops at the first error. Boards not built in give 0.
    void getSamples(const ConfigV1ki::ComponentUID& uid, i32* samples, u32 count, tStatus& status);

    // The detector group of a head position: 1024, 1025, or 0 for any other.
    static u16 groupOf(u8 topologyIndex) { return topologyIndex <= 1 ? static_cast<u16>(1024 + topologyIndex) : 0; }
    // A detector conversion wait ends once these are aborted.
    void setWaitAborts(const nHeadWaits::tAborts* aborts) { aborts_ = aborts; }

  private:
    void readSample(const ConfigV1ki::ComponentUID& uid, i32& sample, tStatus& status);

    tLoRegs* lo_;
    tRxDetectors* rx_;
    tTxDetectors* tx_;
    tL2Detectors* l2_;
    bool loPresent_;
    bool rxPresent_;
    bool txPresent_;
    bool l2Present_;
    u32 detectorTimeoutMs_;
    const nHeadWaits::tAborts* aborts_ = nullptr;
};

class tSulmarIrqPrimitive : public tZr1HeadIrqPrimitive<tSulmarDeviceHealthPrimitive, tSulmarRegMapSupport> {
  public:
    tSulmarIrqPrimitive(tSulmarDeviceHealthPrimitive* health, const u64* identity, tSulmarRegMapSupport* maps)
        : tZr1HeadIrqPrimitive(health, maps, identity, 0) {}

    void enableTemperatureAlertInterrupt(tStatus& status) { armAlert(status); }
    void disableTemperatureAlertInterrupt(tStatus& status) { disarmAlert(status); }
    bool isTemperatureSensorPresent(u32 sensor, tStatus& status) override;
    // One reading through the health primitive, dropped.
    void sampleTemperature(u32 sensor, tStatus& status);
};

}  // namespace nVEXAK000
