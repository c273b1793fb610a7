// Local stand-in for the host layer's user copies, used until host/kal provides them. Its definitions
// are weak: once the host's own copies are linked, they win and the tests that need the stand-in's
// counters and fault switches skip themselves.
#pragma once

#include <cstdint>

namespace ioctltest {

struct CopyCounters {
    uint64_t inboundCalls;
    uint64_t inboundBytes;
    uint64_t outboundCalls;
    uint64_t outboundBytes;
};

// True once a copy has gone through the stand-in (false when the host's copies are linked instead).
bool usercopyStandinActive();
CopyCounters copyCounters();
void resetCopyCounters();
// The next inbound (outbound) copy fails with the layer's code and copies nothing; 0 switches it off.
void failNextInbound(int layerCode);
void failNextOutbound(int layerCode);

}  // namespace ioctltest
