// The basecard's power: the two main rails of the host FPGA and the supplies of the modem, IF and LO1
// boards. Powering a board up switches single bits of its setup registers on in a fixed order, one
// write at a time, with a wait after each and a read-back check of what was just switched on; powering
// it down switches them off in the reverse order without checks (board_power_steps.h).
//
// A primitive that serves no configuration request (every interface operation keeps its default); the
// basecard primitive manager calls its three operations.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/primitives/framework/i_primitive.h"
#include "core/regmaps/basecard/if_setup_regmap.h"
#include "core/regmaps/basecard/private_regmap.h"
#include "core/regmaps/lo1/lo1_setup_regmap.h"
#include "core/regmaps/modem/modem_setup_regmap.h"

namespace nVEXAK000 {

class tTessorPowerPrimitive : public cbak::iPrimitive {
  public:
    // The maps belong to the board's register-map set; nothing is touched here.
    tTessorPowerPrimitive(nPrivateRegMap::tPrivateRegMap& privateMap,
                          nModemSetupRegMap::tModemSetupRegMap& modemSetup,
                          nIfSetupRegMap::tIfSetupRegMap& ifSetup,
                          nLo1SetupRegMap::tLo1SetupRegMap& lo1Setup);
    // Powers nothing down.
    ~tTessorPowerPrimitive() override = default;

    // Main rails on, then at least 100 ms.
    virtual void initBoardAfterFPGALoad(nQOAPALS100::tStatus& status);
    // Modem, IF, LO1 in this order; a failed board stops the ones after it.
    virtual void powerUp(nQOAPALS100::tStatus& status);
    // LO1, IF, modem, then the main rails off, on a status of its own merged into the caller's: an
    // error the caller already holds does not keep the boards powered.
    virtual void powerDown(nQOAPALS100::tStatus& status);

  private:
    void _powerUpModemBoard(nQOAPALS100::tStatus& status);
    void _powerUpIfBoard(nQOAPALS100::tStatus& status);
    void _powerUpLo1Board(nQOAPALS100::tStatus& status);
    void _powerDownModemBoard(nQOAPALS100::tStatus& status);
    void _powerDownIfBoard(nQOAPALS100::tStatus& status);
    void _powerDownLo1Board(nQOAPALS100::tStatus& status);

    nPrivateRegMap::tPrivateRegMap& privateMap_;
    nModemSetupRegMap::tModemSetupRegMap& modemSetup_;
    nIfSetupRegMap::tIfSetupRegMap& ifSetup_;
    nLo1SetupRegMap::tLo1SetupRegMap& lo1Setup_;
};

}  // namespace nVEXAK000
