// The virtual IF board's switch and attenuator maps behind the host FPGA's register window: the transmit
// path (IfTx, 0x2B00), the receive path (IfRx, 0x4B00) and the switches both directions share (IfTrx,
// 0x6A00), 0x100 bytes each. Its monitors, setup map and slave interfaces are modelled elsewhere.
// Every register is a plain word that powers up with its map's reset value (IfTx switches 0x2033,
// attenuators 0x3E3E3E, IfRx switches 0x33, IfTrx switches 0x2222), except the quick registers, which are
// one-shot commands: they read 0 and every write is recorded. A write of tIfTrxQuick (0x6A10) moves the
// shared switches (fields IF0 1-0, RX cross 5-4, TX cross 9-8, IF1 13-12):
//   bits 1-0 = 2: IF0 1, RX cross 2;   bits 1-0 = 3: IF0 0, RX cross 0;
//   bits 3-2 = 2: IF1 1, TX cross 0;   bits 3-2 = 3: IF1 0, TX cross 2;
//   bits 5-4 = 2: IF0 2, RX cross 1, TX cross 1, IF1 2.
// The bus (BoardBus) logs the traffic and injects failures. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "host/hw/lo1/board_bus.h"

namespace hosthw::ifboard {

class IfBoard final : public boards::DaughterModel {
  public:
    static constexpr uint32_t kIfTx = 0x2B00;
    static constexpr uint32_t kIfRx = 0x4B00;
    static constexpr uint32_t kIfTrx = 0x6A00;
    static constexpr uint32_t kMapSize = 0x100;

    static constexpr uint32_t kIfTxSwitches = kIfTx + 0x00;
    static constexpr uint32_t kIfTxAttenuator = kIfTx + 0x04;
    static constexpr uint32_t kIfTxQuick = kIfTx + 0x10;
    static constexpr uint32_t kIfRxSwitches = kIfRx + 0x00;
    static constexpr uint32_t kIfRxAttenuator = kIfRx + 0x04;
    static constexpr uint32_t kIfRxQuick = kIfRx + 0x08;
    static constexpr uint32_t kIfTrxSwitches = kIfTrx + 0x00;
    static constexpr uint32_t kIfTrxQuick = kIfTrx + 0x10;

    IfBoard();

    bool covers(uint32_t address) const override;
    uint32_t read(uint32_t address) override;
    void write(uint32_t address, uint32_t value) override;

    // What a read of the address gives now.
    uint32_t peek(uint32_t address);
    // Sets a word behind the driver's back (what a list or another agent would have written).
    void poke(uint32_t address, uint32_t value);
    // Every write that reached a quick register, in order.
    std::vector<uint32_t> commandsTo(uint32_t address);

  private:
    static bool isQuick(uint32_t address);
    void applyTrxCommand(uint32_t command);

    std::mutex lock_;
    std::map<uint32_t, uint32_t> words_;
    std::map<uint32_t, std::vector<uint32_t>> commands_;
};

}  // namespace hosthw::ifboard
