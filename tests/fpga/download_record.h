// The FPGA interface's download call as user space makes it: its code and its input record.
#pragma once

#include <cstdint>

namespace fpgadevicetest {

constexpr uint32_t kDownloadToFpga = 0x4020830C;

#pragma pack(push, 1)
struct DownloadIn {
    uint64_t bitfile;
    uint32_t bitfileSize;
    int32_t status;
};
#pragma pack(pop)
static_assert(sizeof(DownloadIn) == 16);

}  // namespace fpgadevicetest
