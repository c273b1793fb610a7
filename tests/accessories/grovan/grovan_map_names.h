// The registration names of the Grovan register-map set for a head on a port: its Bravant and
// Quorvale composites and the link slots of its bias board and accessory ports.
#pragma once

#include <string>
#include <vector>

namespace grovan_test {

inline std::vector<std::string> grovanMapSetNames(int port) {
    const std::string p = std::to_string(port);
    const std::string bravant = "Bravant" + p + "_DioRegMap";
    const std::string bias = "Bias" + p + "_QuorvaleRegMap";
    return {
        bravant,
        bravant + "_AuxInterfaceWin_AuxInterfaceRegMap",
        bravant + "_AccessoryInterfaceWin_AccessoryInterfaceRegMap",
        bravant + "_JtagInterfaceWin_JtagInterfaceRegMap",
        bravant + "_AutoConfigWin_BravantAutoConfigRegMap",
        bravant + "_BravantControlWin_BravantControlRegMap",
        bravant + "_MemInterfaceWin_MemInterfaceRegMap",
        bravant + "_BoardControlWin_BoardControlRegMap",
        // the board control registers its embedded C2 master under its own name
        bravant + "_BoardControlWin_BoardControlRegMap_C2BusExpWin_BusExpansionRegMap",
        bravant + "_FanMax6639Win_FanMax6639RegMap",
        bias,
        bias + "_AutoConfigWin_BiasAutoConfigRegMap",
        bias + "_BiasControlWin_BiasControlRegMap",
        bias + "_AuxInterfaceWin_AuxInterfaceRegMap",
        "Head" + p + "_BiasBoardAuxRegMap",
        "Head" + p + "_AccAux0RegMap",
        "Head" + p + "_AccAux1RegMap",
    };
}

}  // namespace grovan_test
