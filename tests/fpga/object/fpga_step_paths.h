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

    // The configuration port's command register never shows its read done: turning the loaded image's
    // I/O port off, the programming's first step, times out.
    void failTheConfigurationPort() {
        constexpr uint64_t kConfigCommand = 0x688;
        hosthw::FaultRule rule;
        rule.space = hosthw::Space::kMemory;
        rule.bar = 0;
        rule.offsetBegin = kConfigCommand;
        rule.offsetEnd = kConfigCommand + 4;
        rule.write = false;
        rule.readValue = 0;
        card->injectFault(rule);
    }
};

}  // namespace fpgadevicetest
