// Every map generated so far against the description table it was generated from.
#include "regmaps/golden_map_suite.h"

#include "core/regmaps/basecard/private_regmap_desc.h"
#include "core/regmaps/bridge/brigo_core_regmap_desc.h"
#include "core/regmaps/fpga/dram2dp_desc.h"
#include "core/regmaps/listmode/wqt_listmode_registers_desc.h"
#include "core/regmaps/regport/register_port_regmap_desc.h"
#include "core/regmaps/zr1_shared/aux_interface_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1_shared/aux_interface_regmap_ZR1_desc.h"
#include "tests/regaccess/test_map_desc.h"

namespace first_maps_golden {
namespace {

// An empty stem uses ns::description directly. BridgeCore's stem instead selects the
// description_TallowbyBrigoCoreRegMap namespace inside nVEXAK000::nVYX3.
REGMAP_GOLDEN_TRAITS(PortMap, qoregport_regmap, );
REGMAP_GOLDEN_TRAITS(Dram2DP, nDram2DP, );
REGMAP_GOLDEN_TRAITS(ListMode, qowqtlistmoderegmap, );
REGMAP_GOLDEN_TRAITS(PrivateMap, nPrivateRegMap, );
REGMAP_GOLDEN_TRAITS(BridgeCore, nVEXAK000::nVYX3, _TallowbyBrigoCoreRegMap);
REGMAP_GOLDEN_TRAITS(AuxZR1B, nZR1BShared::nAuxInterfaceRegMap, );
REGMAP_GOLDEN_TRAITS(AuxZR1, nZR1Shared::nAuxInterfaceRegMap, );
REGMAP_GOLDEN_TRAITS(TestMap, nTestRegMap, );

using Maps = testing::Types<PortMap, Dram2DP, ListMode, PrivateMap, BridgeCore, AuxZR1B, AuxZR1, TestMap>;
}  // namespace
}  // namespace first_maps_golden

namespace regmap_golden {
// Runs every GoldenMap test once per type in Maps, named by its traits label. For example:
// FirstMaps/GoldenMap.FormatsListEachLayoutInBitOrder/Dram2DP.
REGMAP_GOLDEN_SUITE(FirstMaps, first_maps_golden::Maps);
}  // namespace regmap_golden
