/*
 * Gives weak C definitions of the layer's inbound and outbound user copies, so a strong definition
 * elsewhere in the link replaces them. Each copy records its call and, on success, its byte count
 * in file-level counters, and can be armed to fail once in either direction. The ioctltest
 * functions read and reset those counters and arm the failures. active turns true on the first
 * copy that passes through these definitions, in either direction.
 */
#include "usercopy_standin.h"

#include <cstring>

#include "core/platform/qokal_usercopy.h"

namespace ioctltest {
namespace {

bool active = false;
CopyCounters counters{};
// A nonzero value is the layer code the next copy returns instead of copying; 0 means copy
// normally.
int inboundFailure = 0;
int outboundFailure = 0;

}  // namespace

bool usercopyStandinActive() {
    return active;
}
CopyCounters copyCounters() {
    return counters;
}
void resetCopyCounters() {
    counters = {};
}
void failNextInbound(int layerCode) {
    inboundFailure = layerCode;
}
void failNextOutbound(int layerCode) {
    outboundFailure = layerCode;
}

}  // namespace ioctltest

extern "C" __attribute__((weak)) int nQOKAL100_replicateInboundIOControlBuffer(void* destination,
                                                                               const void* userSource,
                                                                               u64 length) {
    using namespace ioctltest;
    // Set before the failure check, so a failing copy still shows these definitions are in use.
    active = true;
    ++counters.inboundCalls;
    // The call is counted even when it fails, but the bytes are counted only on success; the armed
    // code is cleared so only one copy fails.
    if (inboundFailure != 0) {
        const int code = inboundFailure;
        inboundFailure = 0;
        return code;
    }
    counters.inboundBytes += length;
    std::memcpy(destination, userSource, length);
    return 0;
}

extern "C" __attribute__((weak)) int nQOKAL100_replicateOutboundIOControlBuffer(void* userDestination,
                                                                                const void* source,
                                                                                u64 length) {
    using namespace ioctltest;
    active = true;
    ++counters.outboundCalls;
    if (outboundFailure != 0) {
        const int code = outboundFailure;
        outboundFailure = 0;
        return code;
    }
    counters.outboundBytes += length;
    std::memcpy(userDestination, source, length);
    return 0;
}
