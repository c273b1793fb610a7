// The bridge core map's registers that share a layout are reachable under their own type names.
#include <gtest/gtest.h>

#include <type_traits>

#include "core/regmaps/bridge/brigo_core_regmap.h"

namespace {

using Map = nVEXAK000::nVYX3::tTallowbyBrigoCoreRegMap;

TEST(BridgeCoreTypeNames, SharedLayoutsHaveTheRegistersNames) {
    static_assert(std::is_same_v<Map::tIORxBestEffortFIFO, Map::tIOTxBestEffortFIFO>);
    static_assert(std::is_same_v<Map::tHostBusRxBestEffortFIFO, Map::tHostBusTxBestEffortFIFO>);
    static_assert(std::is_same_v<Map::tIORxBestEffortFIFO, Map::tHostBusRxBestEffortFIFO>);
    static_assert(std::is_same_v<Map::tIOPortTypeId, Map::tHostBusTypeId>);
    static_assert(std::is_same_v<Map::tIOFIFOControl, Map::tHostBusFIFOControl>);
    // The members are objects of those types.
    static_assert(std::is_same_v<decltype(Map::IORxBestEffortFIFO), Map::tIORxBestEffortFIFO>);
    static_assert(std::is_same_v<decltype(Map::HostBusTypeId), Map::tHostBusTypeId>);
    static_assert(std::is_same_v<decltype(Map::IOFIFOControl), Map::tIOFIFOControl>);
    SUCCEED();
}

}  // namespace
