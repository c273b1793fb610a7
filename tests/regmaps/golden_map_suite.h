// The golden tests every generated map passes against the description table it was generated from:
// identifiers, formats, reset values, flushRegMap and refreshRegMap orders, self-clearing masks and which
// operations accept which identifiers. A test program runs the suite over a table of its own maps
// (REGMAP_GOLDEN_SUITE): the tests are compiled once and reach each map through its dynamic interface.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/regmap_description.h"
#include "core/regaccess/regmap_runtime.h"
#include "core/regaccess/version.h"
#include "regaccess/recording_accessor.h"

namespace regmap_golden {

using nQOAPALS100::tStatus;
using qokova::kernel::IIoAccessor;
using regaccess_test::RecordingAccessor;
using MapInterface = arm::DynamicAccessInterfaceBase<tStatus>;

// The traits of one map, from the description namespace the generator wrote (stem: the per-map suffix
// where several maps share one namespace).
#define REGMAP_GOLDEN_TRAITS(Traits, ns, stem)                                                  \
    struct Traits {                                                                             \
        using Map = ns::description##stem::tMap<regmap_golden::IIoAccessor>;                    \
        static constexpr const char* kLabel = #Traits;                                          \
        static constexpr const auto& kRegisters = ns::description##stem::kRegisters;            \
        static constexpr u32 kRegisterCount = ns::description##stem::kRegisterDescCount;        \
        static constexpr const auto& kFields = ns::description##stem::kFields;                  \
        static constexpr bool kStartDirty = ns::description##stem::kStartDirty;                 \
        static constexpr const char* kName = ns::description##stem::kName;                      \
        static constexpr const char* kVersion = ns::description##stem::kVersion;                \
        static constexpr const char* kOldest = ns::description##stem::kOldestCompatibleVersion; \
    }

// A map built over the recording accessor, owned through its dynamic interface (maps allocate only
// through the status-taking operator new, so the test holds them inside a plain object).
struct MapHolder {
    virtual ~MapHolder() = default;
    virtual MapInterface& map() = 0;
};

template <typename T>
struct MapHolderOf final : MapHolder {
    typename T::Map held;
    explicit MapHolderOf(RecordingAccessor& bus) : held(&bus, 0, 0, 0xFFFFFFFF) {}
    MapInterface& map() override { return held; }
};

// One map of the table: its description and a way to build it over the recording accessor.
struct GoldenCase {
    const char* label;
    const arm::desc::tRegisterDesc* registers;
    u32 registerCount;
    const arm::desc::tFieldDesc* fields;
    bool startDirty;
    const char* name;
    const char* defaultName;
    const char* version;
    const char* oldest;
    std::unique_ptr<MapHolder> (*make)(RecordingAccessor& bus);

    const arm::desc::tRegisterDesc* begin() const { return registers; }
    const arm::desc::tRegisterDesc* end() const { return registers + registerCount; }
};

// Test lists and failures name the map by its label.
inline void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.label; }

template <typename T>
std::unique_ptr<MapHolder> makeMap(RecordingAccessor& bus) {
    return std::make_unique<MapHolderOf<T>>(bus);
}

template <typename T>
GoldenCase goldenCase() {
    return {T::kLabel,   T::kRegisters,         T::kRegisterCount, T::kFields, T::kStartDirty,
            T::kName,    T::Map::kDefaultName,  T::kVersion,       T::kOldest, &makeMap<T>};
}

template <typename... T>
std::vector<GoldenCase> goldenCases(testing::Types<T...>) {
    return {goldenCase<T>()...};
}

class GoldenMap : public testing::TestWithParam<GoldenCase> {
  protected:
    RecordingAccessor bus;
    std::unique_ptr<MapHolder> owned = GetParam().make(bus);
    MapInterface& map = owned->map();
    const GoldenCase& desc = GetParam();

    static bool writable(const arm::desc::tRegisterDesc& r) { return r.access & arm::desc::kAccessWrite; }
    static bool readable(const arm::desc::tRegisterDesc& r) { return r.access & arm::desc::kAccessRead; }
    static bool cachedWritable(const arm::desc::tRegisterDesc& r) { return r.cached && writable(r); }
    static bool cachedReadable(const arm::desc::tRegisterDesc& r) { return r.cached && readable(r); }
    static u64 widthMask(u32 width) { return width == 64 ? ~u64{0} : (u64{1} << width) - 1; }
    std::vector<uint32_t> addressesOf(bool (*pick)(const arm::desc::tRegisterDesc&)) const {
        std::vector<uint32_t> result;
        for (const auto& r : desc) {
            if (!pick(r)) continue;
            for (u32 i = 0; i < r.arrayCount; ++i) result.push_back(r.offset + i * r.arrayStride);
        }
        return result;
    }
};

// Runs the suite over the maps of a testing::Types list, under the given prefix.
#define REGMAP_GOLDEN_SUITE(Prefix, MapTypes)                                                      \
    INSTANTIATE_TEST_SUITE_P(Prefix, GoldenMap, testing::ValuesIn(regmap_golden::goldenCases(MapTypes{})), \
                             [](const testing::TestParamInfo<regmap_golden::GoldenCase>& info) {  \
                                 return std::string(info.param.label);                              \
                             })

}  // namespace regmap_golden
