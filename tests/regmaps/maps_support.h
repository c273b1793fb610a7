// Helpers shared by the map tests: a registry that records names, and short forms of the map calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/dynamic_access.h"
#include "regaccess/recording_accessor.h"

namespace maps_test {

using nQOAPALS100::kStatusBadSize;
using nQOAPALS100::kStatusBufferTooSmall;
using nQOAPALS100::kStatusNotFound;
using nQOAPALS100::kStatusNotSupported;
using nQOAPALS100::tStatus;
using regaccess_test::Access;
using regaccess_test::RecordingAccessor;
using Offsets = std::vector<uint32_t>;
using Format = std::vector<std::pair<u32, u64>>;

constexpr i64 kNotRegistered = -240024;

// Names in registration order; removing a name that is not registered fails as the dispatcher does.
class NameRegistry final : public arm::IMapRegistry {
  public:
    std::vector<std::string> names;    // currently registered, in order
    std::vector<std::string> added;    // every add, in order
    std::vector<std::string> removed;  // every remove attempt, in order
    void add(const char* name, arm::tMapInterface&, tStatus& status) override {
        if (status.isFatal()) return;
        names.push_back(name);
        added.push_back(name);
    }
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

// The names that start with one of the prefixes, in their order.
inline std::vector<std::string> namesStartingWith(const std::vector<std::string>& names,
                                                  std::initializer_list<const char*> prefixes) {
    std::vector<std::string> out;
    for (const auto& n : names) {
        for (const char* prefix : prefixes) {
            if (n.rfind(prefix, 0) == 0) {
                out.push_back(n);
                break;
            }
        }
    }
    return out;
}

inline i64 codeOf(const std::function<void(tStatus&)>& op) {
    tStatus status;
    op(status);
    return status.getCode();
}

inline u64 getOf(arm::tMapInterface& map, u32 id) {
    tStatus status;
    u64 value = 0;
    map.get(id, value, status, 0);
    EXPECT_EQ(status.getCode(), 0) << std::hex << id;
    return value;
}

inline Format formatOf(arm::tMapInterface& map, u32 id, u32 capacity = 64, i64* code = nullptr) {
    arm::FieldType types[64];
    u64 masks[64];
    tStatus status;
    map.getRegisterFormat(id, capacity, types, masks, status);
    if (code != nullptr) *code = status.getCode();
    Format result;
    if (status.getCode() != 0) return result;
    for (u32 i = 0; i < capacity; ++i) result.push_back({types[i], masks[i]});
    return result;
}

// A format of n one-bit fields starting with mask 1 and doubling.
inline Format singleBits(std::initializer_list<u32> bits) {
    Format result;
    for (u32 b : bits) result.push_back({0, u64{1} << b});
    return result;
}

}  // namespace maps_test
