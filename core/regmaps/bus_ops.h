// How a map reaches the hardware of its accessor family: plain functions by register width, so that
// the shared engine needs no template over the accessor.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/regmap_runtime.h"

namespace arm {

// Hardware access of one accessor family, erased to plain functions by register width.
struct tBusOps {
    u64 (*read)(void* accessor, u32 width, u32 address, tStatus& status);
    void (*write)(void* accessor, u32 width, u32 address, u64 value, tStatus& status);
};

// Widths a map reads and writes, so that a family without (say) 8-bit or read operations is never
// asked for them.
constexpr u32 kBus8 = 1u, kBus16 = 2u, kBus32 = 4u, kBus64 = 8u;

template <typename TAccessor, u32 kReads, u32 kWrites>
struct tBusOpsOf {
    static u64 read(void* accessor, u32 width, u32 address, tStatus& status) {
        [[maybe_unused]] TAccessor* target = static_cast<TAccessor*>(accessor);
        if constexpr ((kReads & kBus8) != 0)
            if (width == 8) return busRead<8>(target, address, status);
        if constexpr ((kReads & kBus16) != 0)
            if (width == 16) return busRead<16>(target, address, status);
        if constexpr ((kReads & kBus32) != 0)
            if (width == 32) return busRead<32>(target, address, status);
        if constexpr ((kReads & kBus64) != 0)
            if (width == 64) return busRead<64>(target, address, status);
        return 0;
    }
    static void write(void* accessor, u32 width, u32 address, u64 value, tStatus& status) {
        [[maybe_unused]] TAccessor* target = static_cast<TAccessor*>(accessor);
        if constexpr ((kWrites & kBus8) != 0)
            if (width == 8) return busWrite<8>(target, address, value, status);
        if constexpr ((kWrites & kBus16) != 0)
            if (width == 16) return busWrite<16>(target, address, value, status);
        if constexpr ((kWrites & kBus32) != 0)
            if (width == 32) return busWrite<32>(target, address, value, status);
        if constexpr ((kWrites & kBus64) != 0)
            if (width == 64) return busWrite<64>(target, address, value, status);
    }
    static constexpr tBusOps kOps{&read, &write};
};

}  // namespace arm
