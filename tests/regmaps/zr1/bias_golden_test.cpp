// Every leaf map of the ZR1-generation bias FPGAs, both head revisions, against the description it
// was generated from.
#include "regmaps/golden_map_suite.h"

#include "core/regmaps/zr1_shared/aux_interface_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1_shared/aux_interface_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/bias_generic_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/bias_generic_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/bias_main_power_supply_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/bias_main_power_supply_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/bias_temperature_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/bias_temperature_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/bias_temperature_alert_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/bias_temperature_alert_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/max10_config_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/max10_config_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/bias_dsas_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/bias_dsas_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/tx_bias_amplifiers_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/tx_bias_amplifiers_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/tx_bias_detectors_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/tx_bias_detectors_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/tx_bias_switches_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/tx_bias_switches_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/tx_irq_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/tx_irq_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/rx_bias_amplifiers_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/rx_bias_amplifiers_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/rx_bias_detectors_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/rx_bias_detectors_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/rx_bias_switches_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/rx_bias_switches_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/rx_irq_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/rx_irq_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/lo_bias_regs_ZR1B_desc.h"
#include "core/regmaps/zr1/lo_bias_regs_ZR1_desc.h"
#include "core/regmaps/zr1/lo_irq_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/lo_irq_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/l2_bias_amplifiers_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/l2_bias_amplifiers_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/l2_bias_switches_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/l2_bias_switches_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/l2_bias_main_power_supply_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/l2_bias_main_power_supply_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/l2_bias_detectors_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/l2_bias_detectors_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/l2_bias_led_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/l2_bias_led_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/l2_irq_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/l2_irq_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/g10_bias_amplifiers_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_bias_switches_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_bias_main_power_supply_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_bias_detectors_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_bias_led_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_bias_temperature_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_bias_temperature_alert_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_irq_regmap_ZR1B_desc.h"

namespace {

// The ZR1B and ZR1 forms of each map kind come in adjacent pairs. This first group takes its
// descriptions from nZR1BShared and nZR1Shared, the namespaces of the zr1_shared headers, so each
// revision's shared maps are checked against their own description even where the map names match.
REGMAP_GOLDEN_TRAITS(ZR1B_AuxInterfaceRegMap, nZR1BShared::nAuxInterfaceRegMap, );
// Each invocation passes its first argument, the type name, to one of the two type lists below; a
// trait absent from both lists reaches neither suite.
REGMAP_GOLDEN_TRAITS(ZR1_AuxInterfaceRegMap, nZR1Shared::nAuxInterfaceRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_BiasGenericRegMap, nZR1BShared::nBiasGenericRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_BiasGenericRegMap, nZR1Shared::nBiasGenericRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_BiasMainPowerSupplyRegMap, nZR1BShared::nBiasMainPowerSupplyRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_BiasMainPowerSupplyRegMap, nZR1Shared::nBiasMainPowerSupplyRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_BiasTemperatureRegMap, nZR1BShared::nBiasTemperatureRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_BiasTemperatureRegMap, nZR1Shared::nBiasTemperatureRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_BiasTemperatureAlertRegMap, nZR1BShared::nBiasTemperatureAlertRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_BiasTemperatureAlertRegMap, nZR1Shared::nBiasTemperatureAlertRegMap, );
// Max10Config is still listed under the shared namespaces although its headers sit in the zr1
// directory; the namespace named here decides which description is used, not the include path.
REGMAP_GOLDEN_TRAITS(ZR1B_Max10ConfigRegMap, nZR1BShared::nMax10ConfigRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_Max10ConfigRegMap, nZR1Shared::nMax10ConfigRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_BiasDSAsRegMap, nZR1BShared::nBiasDSAsRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_BiasDSAsRegMap, nZR1Shared::nBiasDSAsRegMap, );
// From here on, descriptions come from the per-revision namespaces nZR1B and nZR1 instead of the
// shared ones. Each Tx, Rx, Lo and L2 kind still appears once per revision.
REGMAP_GOLDEN_TRAITS(ZR1B_TxBiasAmplifiersRegMap, nZR1B::nTxBiasAmplifiersRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_TxBiasAmplifiersRegMap, nZR1::nTxBiasAmplifiersRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_TxBiasDetectorsRegMap, nZR1B::nTxBiasDetectorsRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_TxBiasDetectorsRegMap, nZR1::nTxBiasDetectorsRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_TxBiasSwitchesRegMap, nZR1B::nTxBiasSwitchesRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_TxBiasSwitchesRegMap, nZR1::nTxBiasSwitchesRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_TxIrqRegMap, nZR1B::nTxIrqRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_TxIrqRegMap, nZR1::nTxIrqRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_RxBiasAmplifiersRegMap, nZR1B::nRxBiasAmplifiersRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_RxBiasAmplifiersRegMap, nZR1::nRxBiasAmplifiersRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_RxBiasDetectorsRegMap, nZR1B::nRxBiasDetectorsRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_RxBiasDetectorsRegMap, nZR1::nRxBiasDetectorsRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_RxBiasSwitchesRegMap, nZR1B::nRxBiasSwitchesRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_RxBiasSwitchesRegMap, nZR1::nRxBiasSwitchesRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_RxIrqRegMap, nZR1B::nRxIrqRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_RxIrqRegMap, nZR1::nRxIrqRegMap, );
// LoBiasRegs keeps the Regs spelling of its header and namespace, unlike the RegMap names around
// it; the trait name has to match the namespace exactly.
REGMAP_GOLDEN_TRAITS(ZR1B_LoBiasRegs, nZR1B::nLoBiasRegs, );
REGMAP_GOLDEN_TRAITS(ZR1_LoBiasRegs, nZR1::nLoBiasRegs, );
REGMAP_GOLDEN_TRAITS(ZR1B_LoIrqRegMap, nZR1B::nLoIrqRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_LoIrqRegMap, nZR1::nLoIrqRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_L2BiasAmplifiersRegMap, nZR1B::nL2BiasAmplifiersRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_L2BiasAmplifiersRegMap, nZR1::nL2BiasAmplifiersRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_L2BiasSwitchesRegMap, nZR1B::nL2BiasSwitchesRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_L2BiasSwitchesRegMap, nZR1::nL2BiasSwitchesRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_L2BiasMainPowerSupplyRegMap, nZR1B::nL2BiasMainPowerSupplyRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_L2BiasMainPowerSupplyRegMap, nZR1::nL2BiasMainPowerSupplyRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_L2BiasDetectorsRegMap, nZR1B::nL2BiasDetectorsRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_L2BiasDetectorsRegMap, nZR1::nL2BiasDetectorsRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_L2BiasLedRegMap, nZR1B::nL2BiasLedRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_L2BiasLedRegMap, nZR1::nL2BiasLedRegMap, );
// The L2 interrupt map's namespace and trait carry an underscore (nL2_IrqRegMap) that the other L2
// maps lack; the names are used as they stand.
REGMAP_GOLDEN_TRAITS(ZR1B_L2_IrqRegMap, nZR1B::nL2_IrqRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1_L2_IrqRegMap, nZR1::nL2_IrqRegMap, );
// The eight G10 maps exist only for ZR1B: only ZR1B description headers are included for them, and
// they appear only in ZR1BMaps. That makes 31 ZR1B traits and 23 ZR1 traits, 54 invocations in
// all.
REGMAP_GOLDEN_TRAITS(ZR1B_G10BiasAmplifiersRegMap, nZR1B::nG10BiasAmplifiersRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_G10BiasSwitchesRegMap, nZR1B::nG10BiasSwitchesRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_G10BiasMainPowerSupplyRegMap, nZR1B::nG10BiasMainPowerSupplyRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_G10BiasDetectorsRegMap, nZR1B::nG10BiasDetectorsRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_G10BiasLedRegMap, nZR1B::nG10BiasLedRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_G10BiasTemperatureRegMap, nZR1B::nG10BiasTemperatureRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_G10BiasTemperatureAlertRegMap, nZR1B::nG10BiasTemperatureAlertRegMap, );
REGMAP_GOLDEN_TRAITS(ZR1B_G10_IrqRegMap, nZR1B::nG10_IrqRegMap, );

using ZR1BMaps =
    testing::Types<ZR1B_AuxInterfaceRegMap, ZR1B_BiasGenericRegMap, ZR1B_BiasMainPowerSupplyRegMap,
                   ZR1B_BiasTemperatureRegMap, ZR1B_BiasTemperatureAlertRegMap, ZR1B_Max10ConfigRegMap,
                   ZR1B_BiasDSAsRegMap, ZR1B_TxBiasAmplifiersRegMap, ZR1B_TxBiasDetectorsRegMap,
                   ZR1B_TxBiasSwitchesRegMap, ZR1B_TxIrqRegMap, ZR1B_RxBiasAmplifiersRegMap,
                   ZR1B_RxBiasDetectorsRegMap, ZR1B_RxBiasSwitchesRegMap, ZR1B_RxIrqRegMap, ZR1B_LoBiasRegs,
                   ZR1B_LoIrqRegMap, ZR1B_L2BiasAmplifiersRegMap, ZR1B_L2BiasSwitchesRegMap,
                   ZR1B_L2BiasMainPowerSupplyRegMap, ZR1B_L2BiasDetectorsRegMap, ZR1B_L2BiasLedRegMap,
                   ZR1B_L2_IrqRegMap, ZR1B_G10BiasAmplifiersRegMap, ZR1B_G10BiasSwitchesRegMap,
                   ZR1B_G10BiasMainPowerSupplyRegMap, ZR1B_G10BiasDetectorsRegMap, ZR1B_G10BiasLedRegMap,
                   ZR1B_G10BiasTemperatureRegMap, ZR1B_G10BiasTemperatureAlertRegMap, ZR1B_G10_IrqRegMap>;
using ZR1Maps = testing::Types<
    ZR1_AuxInterfaceRegMap, ZR1_BiasGenericRegMap, ZR1_BiasMainPowerSupplyRegMap, ZR1_BiasTemperatureRegMap,
    ZR1_BiasTemperatureAlertRegMap, ZR1_Max10ConfigRegMap, ZR1_BiasDSAsRegMap, ZR1_TxBiasAmplifiersRegMap,
    ZR1_TxBiasDetectorsRegMap, ZR1_TxBiasSwitchesRegMap, ZR1_TxIrqRegMap, ZR1_RxBiasAmplifiersRegMap,
    ZR1_RxBiasDetectorsRegMap, ZR1_RxBiasSwitchesRegMap, ZR1_RxIrqRegMap, ZR1_LoBiasRegs, ZR1_LoIrqRegMap,
    ZR1_L2BiasAmplifiersRegMap, ZR1_L2BiasSwitchesRegMap, ZR1_L2BiasMainPowerSupplyRegMap,
    ZR1_L2BiasDetectorsRegMap, ZR1_L2BiasLedRegMap, ZR1_L2_IrqRegMap>;
}  // namespace

namespace regmap_golden {
// Each suite gets one revision's type list, so a failure is reported under the suite name of the
// revision it belongs to. A new leaf map needs its include, a trait and an entry in the matching
// list before it is checked.
REGMAP_GOLDEN_SUITE(ZR1BBiasMaps, ZR1BMaps);
// The ZR1 suite runs 23 types, the ZR1B suite 31; the difference is the G10 group.
REGMAP_GOLDEN_SUITE(ZR1BiasMaps, ZR1Maps);
}  // namespace regmap_golden
