// What every user-space client of "brannic_vexak" in vexak-sim shares: one record in, one record out
// through the harness, and the result of such a call. arm_client.h and listmode.h build on it.
#pragma once

#include <cstdint>

#include "host/harness/harness.h"

namespace ioctlclient {

// What one call gave: the callback's code (the layer's) and the status of the output record.
struct Result {
    int32_t ioctl = 0;
    int32_t status = 0;
    bool ok() const { return ioctl == 0 && status >= 0; }
};

inline uint64_t userAddress(const void* pointer) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

class Caller {
  public:
    Caller(hostharness::Harness& harness, const hostharness::File& file) : harness_(harness), file_(file) {}

    // One record in, one record out; the output record carries its status.
    template <typename TIn, typename TOut>
    Result call(uint32_t code, TIn& in, TOut& out) {
        const auto r = harness_.ioctl(file_, code, &in, sizeof in, &out, sizeof out);
        return {r.code, out.status};
    }

  private:
    hostharness::Harness& harness_;
    hostharness::File file_;
};

}  // namespace ioctlclient
