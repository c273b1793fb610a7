// The head maps under test, the registry double that records registration names, and helpers shared by
// the suites of this folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/regaccess/dynamic_access.h"
#include "core/regmaps/basecard/aux_interface_regmap_desc.h"
#include "core/regmaps/heads/bravant/accessory_bus_expansion_regmap_desc.h"
#include "core/regmaps/heads/bravant/accessory_interface_regmap_desc.h"
#include "core/regmaps/heads/bravant/board_control_regmap_desc.h"
#include "core/regmaps/heads/bravant/bravant_auto_config_regmap_desc.h"
#include "core/regmaps/heads/bravant/bravant_control_regmap_desc.h"
#include "core/regmaps/heads/bravant/bus_expansion_regmap_desc.h"
#include "core/regmaps/heads/bravant/dio_regmap.h"
#include "core/regmaps/heads/bravant/fan_max6639_regmap_desc.h"
#include "core/regmaps/heads/bravant/jtag_interface_regmap_desc.h"
#include "core/regmaps/heads/kelvara/auto_config_regmap_desc.h"
#include "core/regmaps/heads/kelvara/kelvara_bias_control_regmap_desc.h"
#include "core/regmaps/heads/kelvara/kelvara_regmap.h"
#include "core/regmaps/heads/quorvale/bias_auto_config_regmap_desc.h"
#include "core/regmaps/heads/quorvale/bias_control_regmap_desc.h"
#include "core/regmaps/heads/quorvale/quorvale_regmap.h"
#include "core/regmaps/heads/shared/mem_interface_regmap_desc.h"
#include "regaccess/recording_accessor.h"

namespace headmaps_test {

using nQOAPALS100::tStatus;
using qokova::kernel::IIoAccessor;
using regaccess_test::RecordingAccessor;

using Dio = nDioRegMap::tDioRegMap;
using Quorvale = nQuorvaleRegMap::tQuorvaleRegMap;
using Kelvara = nKelvaraRegMap::tKelvaraRegMap;
using BravantControl = nBravantControlRegMap::tBravantControlRegMap;
using AccessoryInterface = nAccessoryInterfaceRegMap::tAccessoryInterfaceRegMap;
using AccessoryBusExpansion = nAccessoryBusExpansionRegMap::tAccessoryBusExpansionRegMap;
using BoardControl = nBoardControlRegMap::tBoardControlRegMap;
using BusExpansion = nBusExpansionRegMap::tBusExpansionRegMap;
using JtagInterface = nJtagInterfaceRegMap::tJtagInterfaceRegMap;
using MemInterface = nShared::nMemInterfaceRegMap::tMemInterfaceRegMap;
using BravantAutoConfig = nBravantAutoConfigRegMap::tBravantAutoConfigRegMap;
using FanMax6639 = nFanMax6639RegMap::tFanMax6639RegMap;
using BiasAutoConfig = nBiasAutoConfigRegMap::tBiasAutoConfigRegMap;
using BiasControl = nBiasControlRegMap::tBiasControlRegMap;
using KelvaraBiasControl = nKelvaraBiasControlRegMap::tKelvaraBiasControlRegMap;
using AutoConfig = nAutoConfigRegMap::tAutoConfigRegMap;
using AuxInterface = nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap;

// Status codes the tests expect from the map code. kOutsideWindow is what an access outside a
// member's window reports.
constexpr i64 kUnknownId = -52005;
constexpr i64 kOutsideWindow = -52006;
constexpr i64 kUnknownRegister = -52002;
// Set by NameRegistry::remove for a name it does not hold.
constexpr i64 kNotRegistered = -240024;

// Names in registration order; removing a name that is not registered fails as the dispatcher does,
// and the add of one chosen name can be made to fail.
class NameRegistry final : public arm::IMapRegistry {
  public:
    std::vector<std::string> names;    // currently registered, in order
    std::vector<std::string> added;    // every add, in order
    std::vector<std::string> removed;  // every remove attempt, in order
    // add fails for a name equal to this one: it sets failCode and records nothing.
    std::string failAdd;
    // The code set when the chosen add fails; a test may assign another.
    i64 failCode = -52000;
    // A status that is already fatal makes add a no-op, so after one failure, later adds on the
    // same status are neither made nor recorded. added keeps each successful add even after a
    // later remove.
    void add(const char* name, arm::tMapInterface&, tStatus& status) override {
        if (status.isFatal()) return;
        if (failAdd == name) {
            QO_SET_STATUS(status, failCode);
            return;
        }
        names.push_back(name);
        added.push_back(name);
    }
    // A fatal status skips even the logging. Otherwise the attempt is logged before the lookup, so
    // removed also holds names that failed with kNotRegistered. Only the first match is erased, so
    // a name added twice needs two removes.
    void remove(const char* name, tStatus& status) override {
        if (status.isFatal()) return;
        removed.push_back(name);
        auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) {
            QO_SET_STATUS(status, kNotRegistered);
            return;
        }
        names.erase(it);
    }
};

}  // namespace headmaps_test
