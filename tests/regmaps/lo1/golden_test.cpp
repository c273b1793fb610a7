// Every leaf map of the LO1 board against the description it was generated from.
#include "regmaps/golden_map_suite.h"

#include "core/regmaps/lo1/hmc703_regmap_desc.h"
#include "core/regmaps/lo1/lmx2592_regmap_desc.h"
#include "core/regmaps/lo1/lo1_com_regmap_desc.h"
#include "core/regmaps/lo1/lo1_setup_regmap_desc.h"
#include "core/regmaps/lo1/lock_mgmt_regmap_desc.h"
#include "core/regmaps/lo1/mmwave_lo_quick_regmap_desc.h"
#include "core/regmaps/lo1/mmwave_lo_regmap_desc.h"
#include "core/regmaps/lo1/ref_setup_regmap_desc.h"

namespace lo1_maps_golden {
namespace {

// Each trait binds a short name to the namespace of one generated map, and the suite then checks
// that map against its description. The third argument is left empty for all eight, and Lmx2592
// and LockMgmt are taken from nShared.
REGMAP_GOLDEN_TRAITS(Lo1Setup, nLo1SetupRegMap, );
REGMAP_GOLDEN_TRAITS(MmWaveLo, nMmWaveLoRegMap, );
REGMAP_GOLDEN_TRAITS(MmWaveLoQuick, nMmWaveLoQuickRegMap, );
REGMAP_GOLDEN_TRAITS(Lo1Com, nLo1ComRegMap, );
REGMAP_GOLDEN_TRAITS(Lmx2592, nShared::nLmx2592RegMap, );
REGMAP_GOLDEN_TRAITS(Hmc703, nHmc703RegMap, );
REGMAP_GOLDEN_TRAITS(RefSetup, nRefSetupRegMap, );
REGMAP_GOLDEN_TRAITS(LockMgmt, nShared::nLockMgmtRegMap, );

using Maps = testing::Types<Lo1Setup, MmWaveLo, MmWaveLoQuick, Lo1Com, Lmx2592, Hmc703, RefSetup, LockMgmt>;
}  // namespace
}  // namespace lo1_maps_golden

namespace regmap_golden {
// One typed suite, named Lo1Maps, runs the golden checks over every type in Maps.
REGMAP_GOLDEN_SUITE(Lo1Maps, lo1_maps_golden::Maps);
}  // namespace regmap_golden
