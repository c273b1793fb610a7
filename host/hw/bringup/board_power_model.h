// Power of the virtual basecard: the host FPGA's main rails (PowerSetup, 0x204: bits 8 and 12) and the
// three daughter boards' supplies in their setup maps (modem 0x6300, IF 0x6B00, LO1 0x7380): power
// conversion (+0x00), power regulation (+0x04) and output control (+0x0C). A supply register reads back
// the bits written to it (its power-good read-back), except bits made stuck at 0 (a rail that never
// comes good) and except a board made to read all ones. Every write is logged with the virtual time,
// so tests see the order of the steps and the waits between them. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/hw/bringup/quillon_fabric.h"
#include "host/hw/lo1/board_bus.h"

namespace hosthw::bringup {

enum class Supply { kConversion = 0, kRegulation = 1, kOutput = 2 };

struct PowerWrite {
    Board board;
    Supply supply;
    uint32_t value;
    uint64_t timeNanoseconds;  // virtual clock at the write
};

class BoardPowerModel final : public boards::DaughterModel {
  public:
    static constexpr uint32_t kPowerSetup = 0x204;
    static constexpr std::array<uint32_t, 3> kSetupBase = {0x6300, 0x6B00, 0x7380};
    static constexpr std::array<uint32_t, 3> kSupplyOffset = {0x00, 0x04, 0x0C};

    bool covers(uint32_t address) const override;
    uint32_t read(uint32_t address) override;
    void write(uint32_t address, uint32_t value) override;

    // Bits of one supply register that read back 0 whatever was written.
    void setStuckAtZero(Board board, Supply supply, uint32_t bits);
    // Every supply register of the board reads 0xFFFFFFFF (a board that does not answer).
    void setReadsAllOnes(Board board, bool allOnes);

    uint32_t value(Board board, Supply supply);
    uint32_t powerSetup();
    bool railsOn();
    std::vector<PowerWrite> writes();
    std::vector<uint32_t> powerSetupWrites();
    uint64_t reads(Board board, Supply supply);
    void clearHistory();

  private:
    bool locate(uint32_t address, int& board, int& supply) const;

    std::mutex lock_;
    std::array<std::array<uint32_t, 3>, 3> values_{};
    std::array<std::array<uint32_t, 3>, 3> stuck_{};
    std::array<std::array<uint64_t, 3>, 3> reads_{};
    std::array<bool, 3> allOnes_{};
    uint32_t powerSetup_ = 0;
    std::vector<PowerWrite> writes_;
    std::vector<uint32_t> powerSetupWrites_;
};

}  // namespace hosthw::bringup
