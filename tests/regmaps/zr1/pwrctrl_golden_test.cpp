// Every leaf map of the power-control FPGA of both ZR1 head revisions against the description it was
// generated from. Board control (whose whole-map walks include its embedded maps) and the empty AD7291
// window are covered by the composite tests.
#include "regmaps/golden_map_suite.h"

#include "core/regmaps/zr1/bus_expansion_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/bus_expansion_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/pwrctrl_constants_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/pwrctrl_constants_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/pwrctrl_mem_interface_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/pwrctrl_mem_interface_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/fan_max6639_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/fan_max6639_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/pwrctrl_irq_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/pwrctrl_irq_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/jtag_interface_regmap_ZR1B_desc.h"

namespace pwrctrl_maps_golden {
namespace {

REGMAP_GOLDEN_TRAITS(ZR1B_BusExpansionRegMap, nZR1B::nBusExpansionRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_BusExpansionRegMap, nZR1::nBusExpansionRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_ZR1_PwrCtrlConstantsRegMap, nZR1B::nZR1_PwrCtrlConstantsRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_ZR1_PwrCtrlConstantsRegMap, nZR1::nZR1_PwrCtrlConstantsRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_MemInterfaceRegMap, nZR1B::nMemInterfaceRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_MemInterfaceRegMap, nZR1::nMemInterfaceRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_FanMax6639RegMap, nZR1B::nFanMax6639RegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_FanMax6639RegMap, nZR1::nFanMax6639RegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_PwrCtrlIrqRegMap, nZR1B::nPwrCtrlIrqRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_PwrCtrlIrqRegMap, nZR1::nPwrCtrlIrqRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_JtagInterfaceRegMap, nZR1B::nJtagInterfaceRegMap, );

using ZR1BMaps = testing::Types<ZR1B_BusExpansionRegMap, ZR1B_ZR1_PwrCtrlConstantsRegMap, ZR1B_MemInterfaceRegMap, ZR1B_FanMax6639RegMap, ZR1B_PwrCtrlIrqRegMap, ZR1B_JtagInterfaceRegMap>;
using ZR1Maps = testing::Types<ZR1_BusExpansionRegMap, ZR1_ZR1_PwrCtrlConstantsRegMap, ZR1_MemInterfaceRegMap, ZR1_FanMax6639RegMap, ZR1_PwrCtrlIrqRegMap>;
}  // namespace
}  // namespace pwrctrl_maps_golden

namespace regmap_golden {
REGMAP_GOLDEN_SUITE(ZR1BPwrCtrlMaps, pwrctrl_maps_golden::ZR1BMaps);
REGMAP_GOLDEN_SUITE(ZR1PwrCtrlMaps, pwrctrl_maps_golden::ZR1Maps);
}  // namespace regmap_golden
