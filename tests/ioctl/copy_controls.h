// Copy counters and copy failures of the host's user copies, as the decoder tests use them.
#pragma once

#include "host/kal/platform_control.h"

namespace ioctltest {

using CopyCounters = hostkal::UserCopyCounters;

inline CopyCounters copyCounters() { return hostkal::userCopyCounters(); }
inline void resetCopyCounters() { hostkal::resetUserCopyCounters(); }
// The next inbound (outbound) copy fails with the layer's code and copies nothing; 0 switches it off.
inline void failNextInbound(int layerCode) {
    hostkal::failNextUserCopy(hostkal::UserCopyDirection::inbound, layerCode);
}
inline void failNextOutbound(int layerCode) {
    hostkal::failNextUserCopy(hostkal::UserCopyDirection::outbound, layerCode);
}

}  // namespace ioctltest
