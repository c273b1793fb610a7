// Every leaf map of the basecard tree and of the bridge's configuration ports and clock chip against
// the description it was generated from.
#include "regmaps/golden_map_suite.h"

#include "core/regmaps/basecard/aux_interface_regmap_desc.h"
#include "core/regmaps/basecard/core_brd_regmap_desc.h"
#include "core/regmaps/basecard/endpoint_regmap_desc.h"
#include "core/regmaps/basecard/if_rx_regmap_desc.h"
#include "core/regmaps/basecard/if_setup_regmap_desc.h"
#include "core/regmaps/basecard/if_trx_regmap_desc.h"
#include "core/regmaps/basecard/if_tx_regmap_desc.h"
#include "core/regmaps/basecard/jtag_interface_regmap_desc.h"
#include "core/regmaps/basecard/limiter_regmap_desc.h"
#include "core/regmaps/basecard/monitor_regmap_desc.h"
#include "core/regmaps/basecard/routing_regs_desc.h"
#include "core/regmaps/bridge/cdce18005_regmap_desc.h"
#include "core/regmaps/bridge/config_port_base_regmap_desc.h"
#include "core/regmaps/bridge/config_port_parallel_regmap_desc.h"
#include "core/regmaps/bridge/config_port_spi_regmap_desc.h"

namespace {

// The basecard maps leave the third argument empty. The four bridge maps share one namespace and
// differ only in that argument.
REGMAP_GOLDEN_TRAITS(Endpoint, nEndpointRegMap, );
REGMAP_GOLDEN_TRAITS(SharedAux, nShared::nAuxInterfaceRegMap, );
REGMAP_GOLDEN_TRAITS(Jtag, nShared::nJtagInterfaceRegMap, );
REGMAP_GOLDEN_TRAITS(CoreBrd, nCoreBrdRegMap, );
REGMAP_GOLDEN_TRAITS(Routing, nRoutingRegs, );
REGMAP_GOLDEN_TRAITS(Limiter, nLimiterRegMap, );
REGMAP_GOLDEN_TRAITS(IfSetup, nIfSetupRegMap, );
REGMAP_GOLDEN_TRAITS(IfTx, nIfTxRegMap, );
REGMAP_GOLDEN_TRAITS(IfRx, nIfRxRegMap, );
REGMAP_GOLDEN_TRAITS(IfTrx, nIfTrxRegMap, );
REGMAP_GOLDEN_TRAITS(Monitor, nMonitorRegMap, );
REGMAP_GOLDEN_TRAITS(ConfigBase, nVEXAK000::nVYX3, _BrigoConfigPortBaseRegMap);
REGMAP_GOLDEN_TRAITS(ConfigSpi, nVEXAK000::nVYX3, _BrigoConfigPortSPIRegMap);
REGMAP_GOLDEN_TRAITS(ConfigParallel, nVEXAK000::nVYX3, _BrigoConfigPortParallelRegMap);
REGMAP_GOLDEN_TRAITS(ClockChip, nVEXAK000::nVYX3, _TICDCE18005RegMap);

using Maps = testing::Types<Endpoint, SharedAux, Jtag, CoreBrd, Routing, Limiter, IfSetup, IfTx, IfRx, IfTrx,
                            Monitor, ConfigBase, ConfigSpi, ConfigParallel, ClockChip>;
}  // namespace

namespace regmap_golden {
// Each type in Maps runs the whole golden suite.
REGMAP_GOLDEN_SUITE(BasecardMaps, Maps);
}  // namespace regmap_golden
