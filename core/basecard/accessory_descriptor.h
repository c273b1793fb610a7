// One accessory found on the accessory bus: where its registers are, what it is and what it hangs off.
// The basecard's accessory-port link-up fills it for the first accessory of a port, a head for the
// accessories behind it; the accessory factory builds the accessory's device from it.
#pragma once

#include <cstddef>

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

struct tAccessoryDescriptor {
    // Type codes (bus slave identifiers).
    static constexpr u64 kTypeMorvexSwitch = 160;
    static constexpr u64 kTypeGrovanHead = 161;
    static constexpr u64 kTypeSulmarHead = 176;
    static constexpr u64 kTypeDrevikHead = 182;

    qokova::kernel::IIoAccessor* accessor;  // the accessory's register window
    u32 base;
    u32 windowStart;
    u32 windowSize;
    u64 secondWord;  // with a null accessor and 0 here, the descriptor is empty
    u64 reserved;
    u64 typeCode;
    u8 port;  // on the upstream device
    u8 valid;
    u64 upstreamProductCode;
    u8 upstreamPort;

    bool isEmpty() const { return accessor == nullptr && secondWord == 0; }
};

static_assert(sizeof(tAccessoryDescriptor) == 72);
static_assert(offsetof(tAccessoryDescriptor, typeCode) == 40);
static_assert(offsetof(tAccessoryDescriptor, upstreamProductCode) == 56);

}  // namespace nVEXAK000
