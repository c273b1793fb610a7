// The basecard's four temperature monitors: the modem board's transmit and receive IF LO monitors
// (maps at 0x2300, 0x4300) and the IF board's transmit and receive IF monitors (0x2A00, 0x4A00).
// Each has a thresholds register (+0x28, reset 0x05A00550, kept as written) and a temperature register
// (+0x2C: bits 12:0 two's complement in 1/16 degree, bit 16 set when the sensor is not good). A sensor
// answers its steady reading, or first the readings of a script, one per read. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "host/hw/lo1/board_bus.h"

namespace hosthw::bringup {

enum class Sensor { kTransmitIfLo = 0, kReceiveIfLo = 1, kTransmitIf = 2, kReceiveIf = 3 };

class TemperatureMonitors final : public boards::DaughterModel {
  public:
    static constexpr std::array<uint32_t, 4> kBase = {0x2300, 0x4300, 0x2A00, 0x4A00};
    static constexpr uint32_t kThresholds = 0x28;
    static constexpr uint32_t kTemperature = 0x2C;
    static constexpr uint32_t kThresholdsReset = 0x05A00550;
    static constexpr uint32_t kBadSensor = 1u << 16;

    // The raw register word of a temperature in degrees.
    static uint32_t raw(double celsius, bool badSensor = false);

    bool covers(uint32_t address) const override;
    uint32_t read(uint32_t address) override;
    void write(uint32_t address, uint32_t value) override;

    void setReading(Sensor sensor, uint32_t rawWord);
    void setAllReadings(uint32_t rawWord);
    // Readings answered first, one per read, before the steady one.
    void script(Sensor sensor, const std::vector<uint32_t>& rawWords);

    uint32_t thresholds(Sensor sensor);
    std::vector<uint32_t> thresholdWrites(Sensor sensor);
    uint64_t reads(Sensor sensor);

  private:
    struct Monitor {
        uint32_t thresholds = kThresholdsReset;
        uint32_t steady = 0x280;  // 40 degrees
        std::deque<uint32_t> script;
        std::vector<uint32_t> thresholdWrites;
        uint64_t reads = 0;
    };
    // -1 when address is none of the two registers.
    int monitorOf(uint32_t address, uint32_t& offset) const;

    std::mutex lock_;
    std::array<Monitor, 4> monitors_;
};

}  // namespace hosthw::bringup
