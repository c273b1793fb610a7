// The FPGA interface's wait-on-interrupts call as user space makes it: its code and its records.
#pragma once

#include <cstdint>

namespace fpgadevicetest {

constexpr uint32_t kWaitOnIrqs = 0x40208320;

#pragma pack(push, 1)
struct WaitIn {
    uint32_t irqs, timeout;
    int32_t status;
};
struct WaitOut {
    uint32_t asserted;
    uint8_t timedOut, pad[3];
    int32_t status;
};
#pragma pack(pop)

}  // namespace fpgadevicetest
