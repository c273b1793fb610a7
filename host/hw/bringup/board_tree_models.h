// The daughter boards of the virtual basecard in its host FPGA's register window: the supplies, the
// four temperature monitors, the limiter, and the LO1 and modem board models answer their windows of the register-map tree (BAR 0 + 0xA0000), in front of the fixed
// logic. The fixed logic keeps what it answers itself, so its fault injection still reaches the driver:
// the slave interfaces at the head of each window and the two setup blocks (revision words and
// interrupt registers). Every other access goes on to the fixed logic.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "host/hw/basecard.h"
#include "host/hw/bringup/board_power_model.h"
#include "host/hw/bringup/limiter_model.h"
#include "host/hw/bringup/temperature_monitors.h"
#include "host/hw/lo1/lo1_board.h"
#include "host/hw/modem/modem_board.h"

namespace hosthw::bringup {

class BoardTreeModels final : public Bar0Handler {
  public:
    static constexpr uint64_t kTreeOffset = 0xA0000;
    static constexpr uint32_t kSlaveSpan = 0x18;
    static constexpr uint32_t kModemSetup = 0x6300;
    static constexpr uint32_t kLo1Setup = 0x7380;
    static constexpr uint32_t kSetupSpan = 0x80;

    explicit BoardTreeModels(Bar0Handler* next) : next_(next) {}

    uint32_t read(MemoryRegion& bar0, uint64_t offset, unsigned width) override;
    void write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override;

    BoardPowerModel& power() { return power_; }
    TemperatureMonitors& monitors() { return monitors_; }
    LimiterModel& limiter() { return limiter_; }
    lo1::Lo1Board& lo1() { return lo1_; }
    modem::ModemBoard& modem() { return modem_; }
    // Writes to the slave interfaces' setup registers, {tree offset, value}, oldest first.
    std::vector<std::pair<uint32_t, uint32_t>> setupWrites() {
        std::lock_guard<std::mutex> guard(lock_);
        return setupWrites_;
    }

  private:
    // The model that answers a tree word, or null for the fixed logic.
    boards::DaughterModel* modelFor(uint64_t offset, unsigned width);

    Bar0Handler* next_;
    BoardPowerModel power_;
    TemperatureMonitors monitors_;
    LimiterModel limiter_;
    lo1::Lo1Board lo1_;
    modem::ModemBoard modem_;
    std::mutex lock_;
    std::vector<std::pair<uint32_t, uint32_t>> setupWrites_;
};

}  // namespace hosthw::bringup
