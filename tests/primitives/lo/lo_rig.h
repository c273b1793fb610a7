// The LO parts' test rig: the virtual LO1 and modem boards behind one board bus, the generated maps of
// both boards' three windows over it, the list-mode read resources and the shared settling timers, as
// the LO subsystem hands them to its parts. Bus traffic and timer starts are read from the bus log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/primitives/framework/shared_timer_manager.h"
#include "core/primitives/lo/lo_identities.h"
#include "core/regaccess/listmode/read_resources.h"
#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "core/regmaps/lo1/lo1_receive_regmap.h"
#include "core/regmaps/lo1/lo1_transmit_regmap.h"
#include "core/regmaps/modem/modem_common_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/lo1/lo1_board.h"
#include "host/hw/modem/modem_board.h"

namespace lotest {

using hosthw::boards::BusAccess;
using nQOAPALS100::tStatus;

class LoRig : public ::testing::Test {
  protected:
    // The start registers of the shared settling timers: bank 1 (receive) and bank 2 (transmit).
    static constexpr uint32_t kBank1Start = 0x4604;
    static constexpr uint32_t kBank2Start = 0x2604;
    static constexpr uint32_t kLo1ASynth = 0x7400;  // chip at +0, control at +0x100
    static constexpr uint32_t kLo1BSynth = 0x7600;

    LoRig() {
        bus.attach(&lo1);
        bus.attach(&modem);
    }
    ~LoRig() override {
        bus.detach(&modem);
        bus.detach(&lo1);
    }

    std::vector<BusAccess> writes() const {
        std::vector<BusAccess> out;
        for (const BusAccess& a : bus.log()) {
            if (a.write) out.push_back(a);
        }
        return out;
    }
    // Writes inside [base, base + size), timer starts left out.
    std::vector<BusAccess> writesIn(uint32_t base, uint32_t size) const {
        std::vector<BusAccess> out;
        for (const BusAccess& a : writes()) {
            if (a.address >= base && a.address - base < size) out.push_back(a);
        }
        return out;
    }
    size_t readsIn(uint32_t base, uint32_t size) const {
        size_t n = 0;
        for (const BusAccess& a : bus.log()) {
            if (!a.write && a.address >= base && a.address - base < size) ++n;
        }
        return n;
    }
    size_t timerStarts(uint32_t startRegister) const { return writesIn(startRegister, 4).size(); }
    // LMX2592 words written to a chip: its register number from the offset (0xFC is Register64).
    std::vector<uint32_t> chipRegisters(uint32_t chip) const {
        std::vector<uint32_t> regs;
        for (const BusAccess& a : writesIn(chip, 0x100)) {
            const uint32_t offset = a.address - chip;
            regs.push_back(offset == 0xFC ? 64 : offset / 4);
        }
        return regs;
    }
    void clearLog() { bus.clearLog(); }

    hosthw::lo1::Lo1Board lo1;
    hosthw::modem::ModemBoard modem;
    hosthw::boards::BoardBus bus;
    tStatus scratch;
    nLo1TransmitRegMap::tLo1TransmitRegMap lo1Tx{&bus, scratch, 0x3000, 0, 0x800};
    nLo1ReceiveRegMap::tLo1ReceiveRegMap lo1Rx{&bus, scratch, 0x5000, 0, 0x800};
    nLo1CommonRegMap::tLo1CommonRegMap lo1Common{&bus, scratch, 0x7000, 0, 0x800};
    nModemTransmitRegMap::tModemTransmitRegMap modemTx{&bus, scratch, 0x2000, 0, 0x800};
    nModemReceiveRegMap::tModemReceiveRegMap modemRx{&bus, scratch, 0x4000, 0, 0x800};
    nModemCommonRegMap::tModemCommonRegMap modemCommon{&bus, scratch, 0x6000, 0, 0x800};
    listmodek::ListModeRegisterReadResources resources{scratch};
    nVEXAK000::SharedTimerManager timers{&modemRx, &modemTx, &lo1Rx, &lo1Tx, &resources};
};

// The power-on slices of LO1A and of the LO2s.
inline nVEXAK000::Lo1Slice lo1ADefaults() {
    nVEXAK000::Lo1Slice slice;
    brannicLo::setLo1ASynthDefaults(slice);
    return slice;
}
inline nVEXAK000::Lo2Slice lo2Defaults() {
    nVEXAK000::Lo2Slice slice;
    brannicLo::setLo2SynthDefaults(slice);
    return slice;
}

}  // namespace lotest
