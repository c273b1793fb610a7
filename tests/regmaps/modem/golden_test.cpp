// Every leaf map of the modem board against the description it was generated from.
#include "regmaps/golden_map_suite.h"

#include "core/regmaps/modem/altera_max10_ufm_regmap_desc.h"
#include "core/regmaps/modem/counter_ifc_regmap_desc.h"
#include "core/regmaps/modem/dio_config_regmap_desc.h"
#include "core/regmaps/modem/if_lo_monitor_regmap_desc.h"
#include "core/regmaps/modem/if_lo_regmap_desc.h"
#include "core/regmaps/modem/lo2_com_regmap_desc.h"
#include "core/regmaps/modem/mem_interface_regmap_desc.h"
#include "core/regmaps/modem/modem_setup_regmap_desc.h"

namespace modem_maps_golden {
namespace {

// Each line names one leaf map of the modem board for the golden suite, pairing a short type name
// with the namespace its generated map and description live in.
REGMAP_GOLDEN_TRAITS(ModemSetup, nModemSetupRegMap, );
REGMAP_GOLDEN_TRAITS(Lo2Com, nLo2ComRegMap, );
REGMAP_GOLDEN_TRAITS(DioConfig, nDioConfigRegMap, );
REGMAP_GOLDEN_TRAITS(CounterIfc, nCounterIfcRegMap, );
REGMAP_GOLDEN_TRAITS(IfLo, nIfLoRegMap, );
REGMAP_GOLDEN_TRAITS(IfLoMonitor, nIfLoMonitorRegMap, );
REGMAP_GOLDEN_TRAITS(Ufm, nAlteraMax10UfmRegMap, );
REGMAP_GOLDEN_TRAITS(MemInterface, nMemInterfaceRegMap, );

using Maps = testing::Types<ModemSetup, Lo2Com, DioConfig, CounterIfc, IfLo, IfLoMonitor, Ufm, MemInterface>;
}  // namespace
}  // namespace modem_maps_golden

namespace regmap_golden {
// Instantiates the shared golden suite once per type in Maps, so all eight leaf maps below run the
// same checks under the ModemMaps prefix.
REGMAP_GOLDEN_SUITE(ModemMaps, modem_maps_golden::Maps);
}  // namespace regmap_golden
