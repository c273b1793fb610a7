// A virtual basecard for bring-up: the host FPGA's register window as one accessor (BoardBus) with the
// Quillon-bus fabric in front of the daughter boards (modem and LO1 models, the supplies, the four
// temperature monitors, the IF board's registers), the main rails, the limiter and the board FPGA's
// revision registers. Tests build the driver's register-map tree over bus.
#pragma once

#include "host/hw/bringup/board_power_model.h"
#include "host/hw/bringup/host_registers_model.h"
#include "host/hw/bringup/limiter_model.h"
#include "host/hw/bringup/quillon_fabric.h"
#include "host/hw/bringup/temperature_monitors.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/lo1/lo1_board.h"
#include "host/hw/modem/modem_board.h"

namespace hosthw::bringup {

struct BringupRig {
    BringupRig() {
        // The fabric answers the daughter windows first and hands their registers on when reachable.
        fabric.attachBehind(&power);
        fabric.attachBehind(&monitors);
        fabric.attachBehind(&registers);
        fabric.attachBehind(&modem);
        fabric.attachBehind(&lo1);
        bus.attach(&fabric);
        bus.attach(&power);
        bus.attach(&limiter);
        bus.attach(&registers);
    }
    ~BringupRig() {
        bus.detach(&registers);
        bus.detach(&limiter);
        bus.detach(&power);
        bus.detach(&fabric);
    }
    BringupRig(const BringupRig&) = delete;
    BringupRig& operator=(const BringupRig&) = delete;

    BoardPowerModel power;
    TemperatureMonitors monitors;
    HostRegistersModel registers;
    LimiterModel limiter;
    modem::ModemBoard modem;
    lo1::Lo1Board lo1;
    QuillonFabric fabric;
    boards::BoardBus bus;
};

}  // namespace hosthw::bringup
