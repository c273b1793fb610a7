// One call of "brannic_vexak" through the harness whose answer is the status word that ends its output
// record (at most 16 bytes): the layer's code when the call never reached the driver, else that word.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/harness/harness.h"

namespace basecard_test {

inline int32_t statusWordOf(hostharness::Harness& harness, const hostharness::File& file, uint32_t code,
                            const void* in, uint32_t inSize, uint32_t outSize) {
    uint8_t out[16] = {};
    const auto result = harness.ioctl(file, code, in, inSize, out, outSize);
    if (result.code != 0) return result.code;
    int32_t status;
    std::memcpy(&status, out + outSize - 4, 4);
    return status;
}

}  // namespace basecard_test
