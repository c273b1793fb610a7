// The rfplat calls a test of the whole card makes as user space does, each on a file of its own (a reset
// makes every earlier open stale). Each returns the ioctl's code, or the output record's status when the
// ioctl itself went through.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/harness/harness.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace basecard_test {

template <typename In, typename Out>
int32_t callOnOwnFile(hostharness::Harness& harness, uint32_t code, In in, Out& out) {
    auto opened = harness.open("brannic_vexak");
    EXPECT_TRUE(opened.has_value());
    if (!opened) return 1;
    hostharness::File file = *opened;
    const auto r = ioctlclient::Caller(harness, file).call(code, in, out);
    harness.close(file);
    return r.ioctl != 0 ? r.ioctl : r.status;
}

inline int32_t callResetDevice(hostharness::Harness& harness) {
    namespace rec = nVEXAK000::nIoctl;
    rec::tOut_rfplat_resetDevice out{};
    return callOnOwnFile(harness, rec::nCodes::rfplat_resetDevice, rec::tIn_rfplat_resetDevice{}, out);
}

inline int32_t callInitializationStatus(hostharness::Harness& harness, uint32_t type) {
    namespace rec = nVEXAK000::nIoctl;
    rec::tIn_rfplat_checkInitializationStatus in{};
    in.type = type;
    rec::tOut_rfplat_checkInitializationStatus out{};
    return callOnOwnFile(harness, rec::nCodes::rfplat_checkInitializationStatus, in, out);
}

// The initialization check of every type (0 to 2) answers code.
inline void expectInitializationStatuses(hostharness::Harness& harness, int32_t code) {
    for (uint32_t type : {0u, 1u, 2u})
        EXPECT_EQ(callInitializationStatus(harness, type), code) << "initialization type " << type;
}

// The count of connected devices (the basecard first), asked without a buffer.
inline int32_t callConnectedDeviceCount(hostharness::Harness& harness, uint32_t& count) {
    namespace rec = nVEXAK000::nIoctl;
    rec::tOut_rfplat_getConnectedDevices out{};
    const int32_t code =
        callOnOwnFile(harness, rec::nCodes::rfplat_getConnectedDevices, rec::tIn_rfplat_getConnectedDevices{}, out);
    count = out.count;
    return code;
}

// Module 3 and up are the accessories by index (a head on RF port 0 is 3, a switch behind it 5 or 6):
// the call passes the accessory's level-1 check (its calibration flash) first.
inline int32_t callModulePartNumber(hostharness::Harness& harness, uint32_t module, uint32_t index = 0) {
    namespace rec = nVEXAK000::nIoctl;
    rec::tIn_rfplat_getModulePartNumber in{};
    in.module = module;
    in.index = index;
    rec::tOut_rfplat_getModulePartNumber out{};
    return callOnOwnFile(harness, rec::nCodes::rfplat_getModulePartNumber, in, out);
}

}  // namespace basecard_test
