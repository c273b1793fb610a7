// The client calls that start a head's poll on the running card, each on a file of the client's: four
// RF power-meter samples of a detector, one reading of a temperature sensor. Each returns the ioctl's
// code, or the output record's status when the ioctl itself went through.
#pragma once

#include <cstdint>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/harness/harness.h"
#include "host/kal/platform_control.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace basecard_test {

inline int32_t callGetSamples(hostharness::Harness& harness, hostharness::File& file,
                              const nVEXAK000::nIoctl::tComponentUID& detector) {
    namespace rec = nVEXAK000::nIoctl;
    ioctlclient::Caller caller(harness, file);
    uint32_t samples[4] = {};
    hostkal::UserRange user(samples, sizeof samples);
    rec::tIn_RFConfigV1_getSamples in{};
    in.component = detector;
    in.samples = ioctlclient::userAddress(samples);
    in.sampleCount = 4;
    rec::tOut_RFConfigV1_getSamples out{};
    const auto r = caller.call(nVEXAK000::nIoctl::nCodes::RFConfigV1_getSamples, in, out);
    return r.ioctl != 0 ? r.ioctl : r.status;
}

inline int32_t callGetTemperature(hostharness::Harness& harness, hostharness::File& file, uint32_t sensor) {
    namespace rec = nVEXAK000::nIoctl;
    ioctlclient::Caller caller(harness, file);
    rec::tIn_rfplat_getTemperature in{};
    in.sensor = sensor;
    in.argument = 1;
    rec::tOut_rfplat_getTemperature out{};
    const auto r = caller.call(nVEXAK000::nIoctl::nCodes::rfplat_getTemperature, in, out);
    return r.ioctl != 0 ? r.ioctl : r.status;
}

}  // namespace basecard_test
