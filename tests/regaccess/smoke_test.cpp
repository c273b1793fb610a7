/*
 * Instantiates every member of three register-map templates over the I/O accessor interface, so
 * their bodies compile even where no test calls them; the single test only passes.
 */
#include <gtest/gtest.h>

#include "core/regmaps/basecard/private_regmap.h"
#include "core/regmaps/bridge/brigo_core_regmap.h"
#include "core/regmaps/fpga/dram2dp.h"
#include "core/regmaps/listmode/wqt_listmode_registers.h"
#include "core/regmaps/regport/register_port_regmap.h"
#include "core/regmaps/zr1_shared/aux_interface_regmap_ZR1.h"
#include "core/regmaps/zr1_shared/aux_interface_regmap_ZR1B.h"
#include "regaccess/recording_accessor.h"
#include "tests/regaccess/test_composite.h"

template class qoregport_regmap::tRegisterPortRegMapT<qokova::kernel::IIoAccessor>;
template class qowqtlistmoderegmap::tWQTListModeRegistersT<qokova::kernel::IIoAccessor>;
template class nTestComposite::tTestCompositeT<qokova::kernel::IIoAccessor>;

// Passing means the instantiations above compiled and linked.
TEST(Smoke, Builds) { SUCCEED(); }
