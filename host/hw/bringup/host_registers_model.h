// The registers of the virtual basecard that bring-up checks or pulses and no other model answers:
// the core board map's revision pair (0x004, 0x008), the private map's aux reset (0x230) and interrupt
// control (0x244), and the IF board's revision (0x6B14, the complement of the revision in bits 0-3)
// and interrupt register (0x6B18, pulse bits 2, 3, 6 and 7). Every write is logged. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "host/hw/lo1/board_bus.h"

namespace hosthw::bringup {

class HostRegistersModel final : public boards::DaughterModel {
  public:
    static constexpr uint32_t kDeviceRevision = 0x004;
    static constexpr uint32_t kDeviceOldestCompatRev = 0x008;
    static constexpr uint32_t kAuxResetSetup = 0x230;
    static constexpr uint32_t kIrqControl = 0x244;
    static constexpr uint32_t kIfBoardRevision = 0x6B14;
    static constexpr uint32_t kIfIrqReg = 0x6B18;
    // A board FPGA the driver accepts.
    static constexpr uint32_t kFpgaRevision = 0x19040817;
    static constexpr uint32_t kFpgaOldest = 0x19020413;

    bool covers(uint32_t address) const override;
    uint32_t read(uint32_t address) override;
    void write(uint32_t address, uint32_t value) override;

    void setFpgaRevision(uint32_t revision, uint32_t oldestCompatible);
    void setIfRevision(uint32_t revision);
    std::vector<uint32_t> writesTo(uint32_t address);

  private:
    struct Logged {
        uint32_t address;
        uint32_t value;
    };
    std::mutex lock_;
    uint32_t fpgaRevision_ = kFpgaRevision;
    uint32_t fpgaOldest_ = kFpgaOldest;
    uint32_t ifRevision_ = 3;
    std::vector<Logged> writes_;
};

}  // namespace hosthw::bringup
