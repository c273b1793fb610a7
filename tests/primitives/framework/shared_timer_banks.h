// The shared settling timers over the modem and LO1 boards' transmit and receive maps on a given bus, at
// the boards' window offsets, with the list-mode read resources that the timers' waits use.
#pragma once

#include "core/primitives/framework/shared_timer_manager.h"
#include "host/hw/lo1/board_bus.h"

namespace primtest {

struct SharedTimerBanks {
    explicit SharedTimerBanks(hosthw::boards::BoardBus* bus)
        : modemTx{bus, made, 0x2000, 0, 0x800},
          modemRx{bus, made, 0x4000, 0, 0x800},
          lo1Tx{bus, made, 0x3000, 0, 0x800},
          lo1Rx{bus, made, 0x5000, 0, 0x800} {}

    nQOAPALS100::tStatus made;  // what building the maps reported
    nModemTransmitRegMap::tModemTransmitRegMap modemTx;
    nModemReceiveRegMap::tModemReceiveRegMap modemRx;
    nLo1TransmitRegMap::tLo1TransmitRegMap lo1Tx;
    nLo1ReceiveRegMap::tLo1ReceiveRegMap lo1Rx;
    listmodek::ListModeRegisterReadResources readResources{made};
    nVEXAK000::SharedTimerManager timers{&modemRx, &modemTx, &lo1Rx, &lo1Tx, &readResources};
};

}  // namespace primtest
