// The interrupt-control part of the basecard: the last step of board initialisation pulses the
// interrupt-control bits of the modem board, the IF board and the host FPGA; an accessory head of the
// Sulmar or Drevik kind gets one more host-FPGA pulse when it comes up.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regmaps/basecard/if_setup_regmap.h"
#include "core/regmaps/basecard/private_regmap.h"
#include "core/regmaps/lo1/lo1_setup_regmap.h"
#include "core/regmaps/modem/modem_setup_regmap.h"

namespace nVEXAK000 {

class tTessorIrqPrimitive : public nQOAPALS100::tHeapObject {
  public:
    // None of the maps is owned; the LO1 setup map is held for the board's sake only.
    tTessorIrqPrimitive(nPrivateRegMap::tPrivateRegMap& privateMap,
                        nModemSetupRegMap::tModemSetupRegMap& modemSetup,
                        nIfSetupRegMap::tIfSetupRegMap& ifSetup, nLo1SetupRegMap::tLo1SetupRegMap& lo1Setup);
    virtual ~tTessorIrqPrimitive() = default;

    // modelFlag: the device is the basecard model whose host interrupt bits 4 and 8 stay clear.
    void initBoard(bool modelFlag, nQOAPALS100::tStatus& status);
    void onAccessoryConnected(nQOAPALS100::tStatus& status);

  private:
    // Sets bits in the cache and writes the register whether or not that changed it.
    template <typename TRegister>
    static void pulse(TRegister& reg, u32 bits, nQOAPALS100::tStatus& status);

    nPrivateRegMap::tPrivateRegMap& privateMap_;
    nModemSetupRegMap::tModemSetupRegMap& modemSetup_;
    nIfSetupRegMap::tIfSetupRegMap& ifSetup_;
    nLo1SetupRegMap::tLo1SetupRegMap& lo1Setup_;
};

}  // namespace nVEXAK000
