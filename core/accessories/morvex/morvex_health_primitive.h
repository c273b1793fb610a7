// nVEXAK000::tMorvexDeviceHealthPrimitive: the board temperature of a Morvex accessory, read from the
// Kelvara board's sensor for the temperature channel that names this accessory's position.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/primitives/framework/primitive_utilities.h"
#include "core/regmaps/heads/kelvara/kelvara_bias_control_regmap.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class tMorvexDeviceHealthPrimitive : public nQOAPALS100::tHeapObject {
  public:
    // Samples one request may sum (each reading is at most 150 x 32, so the sum stays inside a positive
    // i32 well beyond it): the device-wide temperature cap.
    static constexpr u64 kMaxSamples = DeviceHealthUtilities::kMaxTemperatureReadings;
    static constexpr u32 kScalePerSample = 32;

    tMorvexDeviceHealthPrimitive(u8 switchInstance, nKelvaraBiasControlRegMap::tKelvaraBiasControlRegMap* control)
        : instance_(switchInstance), control_(control) {}
    virtual ~tMorvexDeviceHealthPrimitive() {}
    tMorvexDeviceHealthPrimitive(const tMorvexDeviceHealthPrimitive&) = delete;
    tMorvexDeviceHealthPrimitive& operator=(const tMorvexDeviceHealthPrimitive&) = delete;

    // The accessory position a channel names (18, even 46-70: 0; 19, odd 47-71: 1; 20-23: 2-5), or -1.
    static i32 positionOfChannel(u32 channel);

    // Sums count readings in 1/32 degC into sum and sets scale to count x 32. A channel of another
    // accessory leaves both untouched.
    void getTemperature(u32 channel, u32 count, i32* sum, i32* scale, tStatus& status);

    u8 instance() const { return instance_; }

  private:
    u8 instance_;
    nKelvaraBiasControlRegMap::tKelvaraBiasControlRegMap* control_;
};

}  // namespace nVEXAK000
