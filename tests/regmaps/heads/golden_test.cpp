// Every leaf map of the accessory heads against the description it was generated from. The three maps
// whose flush and refresh take any identifier of the register (field ids of read registers included)
// and the two with embedded maps are checked by their own tests.
#include "head_maps.h"
#include "regmaps/golden_map_suite.h"

namespace head_maps_golden {
namespace {

REGMAP_GOLDEN_TRAITS(JtagInterfaceTraits, nJtagInterfaceRegMap, );
REGMAP_GOLDEN_TRAITS(BusExpansionTraits, nBusExpansionRegMap, );
REGMAP_GOLDEN_TRAITS(MemInterfaceTraits, nShared::nMemInterfaceRegMap, );
REGMAP_GOLDEN_TRAITS(BravantAutoConfigTraits, nBravantAutoConfigRegMap, );
REGMAP_GOLDEN_TRAITS(FanMax6639Traits, nFanMax6639RegMap, );
REGMAP_GOLDEN_TRAITS(BiasAutoConfigTraits, nBiasAutoConfigRegMap, );
REGMAP_GOLDEN_TRAITS(BiasControlTraits, nBiasControlRegMap, );
REGMAP_GOLDEN_TRAITS(KelvaraBiasControlTraits, nKelvaraBiasControlRegMap, );
REGMAP_GOLDEN_TRAITS(AutoConfigTraits, nAutoConfigRegMap, );

using Maps = testing::Types<JtagInterfaceTraits, BusExpansionTraits, MemInterfaceTraits, BravantAutoConfigTraits,
                            FanMax6639Traits, BiasAutoConfigTraits, BiasControlTraits, KelvaraBiasControlTraits,
                            AutoConfigTraits>;
}  // namespace
}  // namespace head_maps_golden

namespace regmap_golden {
REGMAP_GOLDEN_SUITE(HeadMaps, head_maps_golden::Maps);
}  // namespace regmap_golden
