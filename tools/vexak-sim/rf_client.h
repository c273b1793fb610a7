// What a user-space program does to set a reservable RF switch of "brannic_vexak" and commit it: it names
// itself, finds the switch's reservation policy by its descriptor, demands a position, reserves the
// policy, commits and waits until the engine settled, then releases. Also the plain gain setting and the
// settling wait every RF change ends with, and the LO configuration's commit and settled query. Header-only, so that vexak-sim run and the end-to-end tests
// make the same calls.
#pragma once

#include <cstdint>
#include <string>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/kal/clock_control.h"
#include "host/kal/platform_control.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace rfclient {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;
using ioctlclient::Result;

// Every switch, gain and settling setting names its component by group, component and instance.
constexpr uint32_t uid(uint16_t group, uint8_t component, uint8_t instance = 0) {
    return static_cast<uint32_t>(group) | static_cast<uint32_t>(component) << 16 |
           static_cast<uint32_t>(instance) << 24;
}
constexpr uint16_t kGainGroup = 1;
constexpr uint16_t kSwitchGroup = 128;
constexpr uint32_t kCommitMessage = 1;
constexpr uint32_t kReceive = 0;  // the listener map a commit goes to; the acquisition engine settles it
// How often a program polls a settling engine, 1 ms apart, before it gives up.
constexpr int kSettlePolls = 1000;

struct Setting {
    uint32_t value;
    uint32_t uid;
};

class Client : public ioctlclient::Caller {
  public:
    using Caller::Caller;

    // Names the open and the reservation client it speaks for.
    Result name(const std::string& descriptor, uint32_t clientId) {
        std::string text = descriptor;
        hostkal::UserRange range(text.data(), text.size());
        rec::tIn_reservation_setDescriptorAndClientID in{};
        in.descriptor = ioctlclient::userAddress(text.data());
        in.textLength = static_cast<uint32_t>(text.size());
        in.clientId = clientId;
        rec::tOut_reservation_setDescriptorAndClientID out{};
        return call(codes::reservation_setDescriptorAndClientID, in, out);
    }

    Result findPolicy(const std::string& descriptor, uint32_t& policyId) {
        std::string text = descriptor;
        hostkal::UserRange range(text.data(), text.size());
        rec::tIn_reservation_findReservationPolicyID in{};
        in.descriptor = ioctlclient::userAddress(text.data());
        in.textLength = static_cast<uint32_t>(text.size());
        rec::tOut_reservation_findReservationPolicyID out{};
        const Result r = call(codes::reservation_findReservationPolicyID, in, out);
        policyId = out.policyId;
        return r;
    }

    Result setReservableSwitch(Setting setting, uint32_t clientId) {
        hostkal::UserRange range(&setting, sizeof setting);
        rec::tIn_RFConfigV1_setReservableSwitches in{};
        in.settings = ioctlclient::userAddress(&setting);
        in.count = 1;
        in.clientId = clientId;
        rec::tOut_RFConfigV1_setReservableSwitches out{};
        return call(codes::RFConfigV1_setReservableSwitches, in, out);
    }

    Result setGain(Setting setting) {
        hostkal::UserRange range(&setting, sizeof setting);
        rec::tIn_RFConfigV1_setGains in{};
        in.settings = ioctlclient::userAddress(&setting);
        in.count = 1;
        rec::tOut_RFConfigV1_setGains out{};
        return call(codes::RFConfigV1_setGains, in, out);
    }

    // The holder of a refused reservation comes back in holder.
    Result reserve(uint32_t policyId, uint32_t* holder = nullptr) {
        uint32_t ids[] = {policyId};
        uint32_t dirtiness[] = {0};
        hostkal::UserRange i(ids, sizeof ids), d(dirtiness, sizeof dirtiness);
        rec::tIn_reservation_reserve in{};
        in.count = 1;
        in.ids = ioctlclient::userAddress(ids);
        in.dirtiness = ioctlclient::userAddress(dirtiness);
        rec::tOut_reservation_reserve out{};
        const Result r = call(codes::reservation_reserve, in, out);
        if (holder != nullptr) *holder = out.errorInfo.clientId;
        return r;
    }

    Result release(uint32_t policyId) {
        uint32_t ids[] = {policyId};
        hostkal::UserRange range(ids, sizeof ids);
        rec::tIn_reservation_release in{};
        in.count = 1;
        in.ids = ioctlclient::userAddress(ids);
        rec::tOut_reservation_release out{};
        return call(codes::reservation_release, in, out);
    }

    // Commits what the listeners of the target ids hold, in the given listener map.
    Result commit(uint32_t target, uint32_t instance = kReceive) {
        uint32_t ids[] = {target};
        hostkal::UserRange range(ids, sizeof ids);
        rec::tIn_RFConfigV1_sendMessage in{};
        in.instance = instance;
        in.ids = ioctlclient::userAddress(ids);
        in.idCount = 1;
        in.messageType = kCommitMessage;
        rec::tOut_RFConfigV1_sendMessage out{};
        return call(codes::RFConfigV1_sendMessage, in, out);
    }

    // Commits what the LO listeners of the target ids hold.
    Result commitLo(uint32_t target) {
        uint32_t ids[] = {target};
        hostkal::UserRange range(ids, sizeof ids);
        rec::tIn_LOConfigV1_sendMessage in{};
        in.ids = ioctlclient::userAddress(ids);
        in.idCount = 1;
        in.messageType = kCommitMessage;
        rec::tOut_LOConfigV1_sendMessage out{};
        return call(codes::LOConfigV1_sendMessage, in, out);
    }

    // Whether the LOs settled (non-zero in settled).
    Result loSettled(uint64_t& settled) {
        settled = 0;
        hostkal::UserRange range(&settled, sizeof settled);
        rec::tIn_LOConfigV1_isSettled in{};
        in.result = ioctlclient::userAddress(&settled);
        rec::tOut_LOConfigV1_isSettled out{};
        return call(codes::LOConfigV1_isSettled, in, out);
    }

    // Waits until the engine settled: in the kernel when the engine offers that, else polled 1 ms apart
    // on the virtual clock as a program does. inKernel says which; polls counts the polls made. A result
    // with status -1 and no ioctl error is an engine that never settled.
    Result settle(uint32_t engine, bool& inKernel, int& polls) {
        polls = 0;
        rec::tIn_RFConfigV1_shouldWaitUntilSettledInKernel ask{};
        ask.engine = engine;
        rec::tOut_RFConfigV1_shouldWaitUntilSettledInKernel answer{};
        Result r = call(codes::RFConfigV1_shouldWaitUntilSettledInKernel, ask, answer);
        if (!r.ok()) return r;
        inKernel = answer.answer != 0;
        if (inKernel) {
            rec::tIn_RFConfigV1_waitUntilSettled in{};
            in.engine = engine;
            in.timeoutMs = 1000;
            rec::tOut_RFConfigV1_waitUntilSettled out{};
            return call(codes::RFConfigV1_waitUntilSettled, in, out);
        }
        uint8_t settled = 0;
        hostkal::UserRange range(&settled, sizeof settled);
        for (; polls < kSettlePolls && settled == 0; ++polls) {
            rec::tIn_RFConfigV1_isSettled in{};
            in.engine = engine;
            in.result = ioctlclient::userAddress(&settled);
            rec::tOut_RFConfigV1_isSettled out{};
            r = call(codes::RFConfigV1_isSettled, in, out);
            if (!r.ok()) return r;
            if (settled == 0) hostkal::advanceVirtualClock(1'000'000);
        }
        return {0, settled != 0 ? 0 : -1};
    }
};

}  // namespace rfclient
