// The basecard's four temperature sensors: the transmit and receive IF LO monitors of the modem board
// and the transmit and receive IF monitors of the IF board. Programs their thresholds, checks at board
// initialisation that all four give plausible readings, and serves temperature reads by sensor id.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/primitives/framework/primitive_utilities.h"
#include "core/regmaps/basecard/monitor_regmap.h"
#include "core/regmaps/modem/if_lo_monitor_regmap.h"

namespace nVEXAK000 {

class tTessorDeviceHealthPrimitive : public nQOAPALS100::tHeapObject {
  public:
    // Sensor ids.
    static constexpr u32 kTransmitIfLo = 10;
    static constexpr u32 kTransmitIf = 12;
    static constexpr u32 kReceiveIfLo = 13;
    static constexpr u32 kReceiveIf = 15;
    // Thresholds in 1/16 degree: 90 and 85 degrees.
    static constexpr u32 kUpperThreshold = 1440;
    static constexpr u32 kLowerThreshold = 1360;
    // A read sums at most this many readings: the count comes from user space, the reads run under
    // the device lock, and the sum of that many in-range readings fits in 32 bits.
    static constexpr u64 kMaxReadCount = DeviceHealthUtilities::kMaxTemperatureReadings;
    // Start-up check: four all-good passes in a row, 250 ms apart; twelve bad passes at the start fail.
    static constexpr u32 kGoodPassesNeeded = 4;
    static constexpr u32 kBadPassLimit = 12;
    static constexpr u32 kPassIntervalMilliseconds = 250;

    tTessorDeviceHealthPrimitive(nIfLoMonitorRegMap::tIfLoMonitorRegMap& transmitIfLo,
                                 nIfLoMonitorRegMap::tIfLoMonitorRegMap& receiveIfLo,
                                 nMonitorRegMap::tMonitorRegMap& transmitIf,
                                 nMonitorRegMap::tMonitorRegMap& receiveIf);
    virtual ~tTessorDeviceHealthPrimitive() = default;

    // Adds count readings of one sensor to sum (1/16 degree each) and sets divisor to count x 16; a
    // count of 0 gives divisor 0 without reading. -52005 for a count above kMaxReadCount (nothing read)
    // or an unknown sensor; -52018 for a reading outside -55 to 150 degrees (divisor not written).
    void readTemperatures(u32 sensorId, u32 count, i32& sum, u32& divisor, nQOAPALS100::tStatus& status);
    void programThresholds(nQOAPALS100::tStatus& status);
    void checkTemperatureSensors(nQOAPALS100::tStatus& status);

  private:
    // Reads one sensor's temperature register (bits 12:0 two's complement, bit 16 not good).
    u32 readSensor(u32 index, nQOAPALS100::tStatus& status);
    // The start-up test of one raw reading: below the lower threshold as an unsigned 13-bit number,
    // with the sensor flag clear (so a reading below 0 degrees counts as bad).
    bool isGood(u32 raw) const;

    u32 upperThreshold;
    u32 lowerThreshold;
    nIfLoMonitorRegMap::tIfLoMonitorRegMap& transmitIfLo_;
    nIfLoMonitorRegMap::tIfLoMonitorRegMap& receiveIfLo_;
    nMonitorRegMap::tMonitorRegMap& transmitIf_;
    nMonitorRegMap::tMonitorRegMap& receiveIf_;
};

}  // namespace nVEXAK000
