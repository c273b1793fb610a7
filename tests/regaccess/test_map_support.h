// Shared fixture pieces for the tests over the generated test map.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "core/platform/status.h"
#include "regaccess/recording_accessor.h"
#include "tests/regaccess/test_map_desc.h"

namespace regaccess_test {

using TestMap = nTestRegMap::tTestRegMapT<qokova::kernel::IIoAccessor>;
namespace desc = nTestRegMap::description;

inline const arm::desc::tRegisterDesc& reg(const char* name) {
    for (const auto& r : desc::kRegisters) {
        if (std::strcmp(r.name, name) == 0) return r;
    }
    ADD_FAILURE() << "no register " << name;
    return desc::kRegisters[0];
}
inline u32 wholeId(const char* name) {
    const auto& r = reg(name);
    return r.writeView != 0 ? r.writeView : r.readView;
}
inline u32 readViewId(const char* name) {
    return reg(name).readView;
}
inline u32 fieldId(const char* registerName, const char* fieldName) {
    const auto& r = reg(registerName);
    for (u32 i = r.firstField; i < r.firstField + r.fieldCount; ++i) {
        if (std::strcmp(desc::kFields[i].name, fieldName) == 0) return desc::kFields[i].id;
    }
    ADD_FAILURE() << "no field " << registerName << "." << fieldName;
    return 0;
}

// The map at accessor address 0x1000 with a 0x40-byte window: every register but Far (0x40) inside.
constexpr u32 kBase = 0x1000;
constexpr u32 kWindowSize = 0x40;

}  // namespace regaccess_test
