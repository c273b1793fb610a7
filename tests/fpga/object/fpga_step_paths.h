// The calls that replace the FPGA's image as one step (and the last release with a reset), run the same
// way for a table of cases; and the configuration port fault that fails a programming before its first
// write.
#pragma once

#include <string>

#include "host/hw/model.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {

enum class StepPath { kRequestedDownload, kConfigure, kBoardImageReload, kLastReleaseWithReset };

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
    }
    return "";
}

class StepPaths : public StuckChannel, public ::testing::WithParamInterface<StepPath> {
  protected:
    // The path's call: holder's download of the image it holds, configurer's configure of image B (hmb:
    // its buffer register), the device's reload of the board image, or holder's last release with a reset
    // (which answers nothing: kChannelDidNotStop stands for it). Its status.
    int32_t runStepPath(const hostharness::File& holder, const hostharness::File& configurer,
                        uint32_t hmb = 0xFFFFFFFF) {
        switch (GetParam()) {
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
        }
        return 0;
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
    // C's receive channel no longer stops; on the configure's path the holder gives its personality back
    // (a configure downloads only while none is held).
    void stickBeforeThePath(const Clients& clients) {
        keepFromStopping(kLoopbackRx, true);
        if (GetParam() == StepPath::kConfigure) releasePersonality(clients.a, 0, false);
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

// The paths that replace the image, and those with the last release's reset of the logic too.
inline auto replacingPaths() {
    return ::testing::Values(StepPath::kRequestedDownload, StepPath::kConfigure, StepPath::kBoardImageReload);
}
inline auto everyStepPath() {
    return ::testing::Values(StepPath::kRequestedDownload, StepPath::kConfigure, StepPath::kBoardImageReload,
                             StepPath::kLastReleaseWithReset);
}

}  // namespace fpgadevicetest
