// Where a Morvex switch accessory sits: the switch instance its device, primitives and reservation policy
// select by, derived from the accessory's four identity words (product code, port, upstream product code,
// upstream port). Ports are the low byte of their words: the next byte carries a valid flag.
#pragma once

#include "core/accessories/grovan/grovan_identity.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

// Identity word indexes.
constexpr u32 kIdentityProduct = 0;
constexpr u32 kIdentityPort = 1;
constexpr u32 kIdentityUpstreamProduct = 2;
constexpr u32 kIdentityUpstreamPort = 3;
constexpr u32 kIdentityWordCount = 4;

// Anything the rule does not place.
constexpr u8 kUnknownTopologyIndex = 6;

// 0 or 1 for a head on RF port 0 or 1; 2 + 2 x u + p for a switch on accessory port p behind a head on RF
// port u; 6 otherwise.
constexpr u8 accessoryTopologyIndex(const u64 (&identity)[kIdentityWordCount]) {
    const u64 port = identity[kIdentityPort] & 0xFF;
    if (isHeadProductCode(identity[kIdentityProduct])) {
        return port <= 1 ? static_cast<u8>(port) : kUnknownTopologyIndex;
    }
    if (identity[kIdentityProduct] == kSwitchProductCode && isHeadProductCode(identity[kIdentityUpstreamProduct])) {
        const u64 upstreamPort = identity[kIdentityUpstreamPort] & 0xFF;
        if (upstreamPort <= 1 && port <= 1) return static_cast<u8>(2 + 2 * upstreamPort + port);
    }
    return kUnknownTopologyIndex;
}

constexpr bool isSwitchInstance(u8 instance) {
    return instance >= 2 && instance <= 5;
}

}  // namespace nVEXAK000
