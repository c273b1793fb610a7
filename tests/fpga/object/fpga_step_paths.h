// The calls that replace the FPGA's image as one step (and the last release with a reset, a session's
// reset and abort, which stop the FIFOs too), run the same way for a table of cases; and the
// configuration port fault that fails a programming before its first write.
#pragma once

#include <string>
#include <vector>

#include "host/hw/model.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {

enum class StepPath {
    kRequestedDownload,
    kConfigure,
    kBoardImageReload,
    kLastReleaseWithReset,
    kSessionReset,
    kSessionAbort
};

inline std::string stepPathName(const ::testing::TestParamInfo<StepPath>& info) {
    switch (info.param) {
        case StepPath::kRequestedDownload:
            return "RequestedDownload";
        case StepPath::kConfigure:
            return "Configure";
        case StepPath::kBoardImageReload:
            return "BoardImageReload";
        case StepPath::kLastReleaseWithReset:
            return "LastReleaseWithReset";
        case StepPath::kSessionReset:
            return "SessionReset";
        case StepPath::kSessionAbort:
            return "SessionAbort";
    }
    return "";
}

// A path, and the loopback FIFO whose channel then does not stop.
struct StuckOnPath {
    StepPath path;
    uint32_t stuck;
};
inline StepPath pathOf(StepPath path) {
    return path;
}
inline StepPath pathOf(const StuckOnPath& stuckOnPath) {
    return stuckOnPath.path;
}
inline void PrintTo(const StuckOnPath& stuckOnPath, std::ostream* os) {
    *os << static_cast<int>(stuckOnPath.path) << "/" << stuckOnPath.stuck;
}
inline std::string stuckOnPathName(const ::testing::TestParamInfo<StuckOnPath>& info) {
    return stepPathName(::testing::TestParamInfo<StepPath>(info.param.path, info.index)) +
           (info.param.stuck == kLoopbackRx ? "_ReceiverStuck" : "_TransmitterStuck");
}

template <typename Param>
class StepPathsOf : public StuckChannel, public ::testing::WithParamInterface<Param> {
  protected:
    static constexpr uint32_t kSessionAbortCall = 0x4020830F;

    StepPath path() const { return pathOf(this->GetParam()); }

    // The path's call: holder's download of the image it holds, configurer's configure of image B (hmb:
    // its buffer register), the device's reload of the board image, holder's last release with a reset
    // (which answers nothing: kChannelDidNotStop stands for it), or holder's reset or abort of the
    // sessions. Its status.
    int32_t runStepPath(const hostharness::File& holder, const hostharness::File& configurer,
                        uint32_t hmb = 0xFFFFFFFF) {
        switch (path()) {
            case StepPath::kRequestedDownload:
                return requestDownload(holder, kSignatureA);
            case StepPath::kConfigure: {
                bool downloaded = true;
                const int32_t code = configure(configurer, kSignatureB, &downloaded, hmb);
                EXPECT_FALSE(downloaded);
                return code;
            }
            case StepPath::kBoardImageReload: {
                tStatus status;  // no client reaches it: the device's shutdown handling does
                device->reloadFixedPersonality(status);
                return static_cast<int32_t>(status.getCode());
            }
            case StepPath::kLastReleaseWithReset:
                releasePersonality(holder, 0, true);
                return kChannelDidNotStop;
            case StepPath::kSessionReset:
            case StepPath::kSessionAbort: {
                int32_t in = 0;
                StatusOnly out{};
                return call(holder, path() == StepPath::kSessionReset ? kReset : kSessionAbortCall, in, out);
            }
        }
        return 0;
    }
    // The code with which the path ends the waits parked across it: a stop's, or the reset's or abort's
    // own raise.
    int32_t parkedWaitEnd() const {
        return path() == StepPath::kSessionReset || path() == StepPath::kSessionAbort ? -50405 : -52023;
    }

    // The clients of a path beside a holder (startBesideHolder): A holds, B configures, C receives, D
    // sends.
    struct Clients {
        const hostharness::File& a;
        const hostharness::File& b;
        const hostharness::File& c;
        const hostharness::File& d;
    };
    Clients openBesideHolder() {
        auto& a = open();
        auto& b = open();
        auto& c = open();
        auto& d = open();
        startBesideHolder(a, c, d);
        return {a, b, c, d};
    }
    // openBesideHolder, and D's first bytes through the loopback, received by C.
    Clients openStreaming() {
        const Clients clients = openBesideHolder();
        if (HasFatalFailure()) return clients;
        send(clients.d, kOwnerD, ringBesideD_, 0, firstPattern);
        expectReceived(clients.c, kOwnerC, ringBesideC_, kSent, firstPattern);
        return clients;
    }
    // The channel (C's receive one unless named) no longer stops; on the configure's path the holder gives
    // its personality back (a configure downloads only while none is held).
    void stickBeforeThePath(const Clients& clients, uint32_t channel = kLoopbackRx) {
        keepFromStopping(channel, true);
        if (path() == StepPath::kConfigure) releasePersonality(clients.a, 0, false);
    }

    // The configuration port's command register never shows its read done: turning the loaded image's
    // I/O port off, the programming's first step, times out.
    void failTheConfigurationPort() { readConfigurationRegisterAs(0x688, 0); }
    // The configuration port's data register always shows I/O port 2 on: a read of its setting answers
    // (the step's probe passes), but turning it off never completes.
    void keepThePortOn() { readConfigurationRegisterAs(0x68C, 0xF0); }

  private:
    void readConfigurationRegisterAs(uint64_t offset, uint32_t value) {
        hosthw::FaultRule rule;
        rule.space = hosthw::Space::kMemory;
        rule.bar = 0;
        rule.offsetBegin = offset;
        rule.offsetEnd = offset + 4;
        rule.write = false;
        rule.readValue = value;
        card->injectFault(rule);
    }
};

using StepPaths = StepPathsOf<StepPath>;
using StuckOnPaths = StepPathsOf<StuckOnPath>;

// The paths that replace the image; those with the last release's reset of the logic too; and every path
// that stops the FIFOs, with either loopback channel stuck.
inline auto replacingPaths() {
    return ::testing::Values(StepPath::kRequestedDownload, StepPath::kConfigure, StepPath::kBoardImageReload);
}
inline auto everyStepPath() {
    return ::testing::Values(StepPath::kRequestedDownload, StepPath::kConfigure, StepPath::kBoardImageReload,
                             StepPath::kLastReleaseWithReset);
}
inline auto everyStopOnEitherChannel() {
    std::vector<StuckOnPath> cases;
    for (StepPath path : {StepPath::kRequestedDownload, StepPath::kConfigure, StepPath::kBoardImageReload,
                          StepPath::kLastReleaseWithReset, StepPath::kSessionReset, StepPath::kSessionAbort}) {
        for (uint32_t stuck : {kLoopbackRx, kLoopbackTx}) cases.push_back({path, stuck});
    }
    return ::testing::ValuesIn(cases);
}

}  // namespace fpgadevicetest
