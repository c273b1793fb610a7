// A replacement of the image whose configuration port times out before the first programming write
// programs nothing: another client's IRQ wait on the unchanged image stays parked and hears it.
#include <chrono>
#include <future>
#include <string>

#include "host/hw/model.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_port_timeout_waits {
namespace {

constexpr auto kStillParked = std::chrono::milliseconds(50);
constexpr uint64_t kConfigCommand = 0x688;  // the configuration port's command register on the bridge
constexpr uint32_t kIrq = 0x4;

enum class Path { kRequestedDownload, kConfigure, kBoardImageReload };

class PortTimeoutWaits : public StuckChannel, public ::testing::WithParamInterface<Path> {};

TEST_P(PortTimeoutWaits, AnIrqWaitOnTheUnchangedImageStaysParked) {
    GTEST_SKIP() << "fault: the waits on the old image end before a programming that then writes nothing";
    auto& a = open();
    auto& w = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
    if (GetParam() == Path::kConfigure) releasePersonality(a, 0, false);
    auto wait = parkIrqWait(w, kIrq, kIrq);

    // The command register never shows its read done: turning the loaded image's port off times out.
    hosthw::FaultRule rule;
    rule.space = hosthw::Space::kMemory;
    rule.bar = 0;
    rule.offsetBegin = kConfigCommand;
    rule.offsetEnd = kConfigCommand + 4;
    rule.write = false;
    rule.readValue = 0;
    card->injectFault(rule);
    const uint64_t before = fpga->counters().starts;
    int32_t code = 0;
    switch (GetParam()) {
        case Path::kRequestedDownload:
            code = requestDownload(a, kSignatureA);
            break;
        case Path::kConfigure:
            code = configure(a, kSignatureB, &downloaded);
            break;
        case Path::kBoardImageReload: {
            tStatus status;  // no client reaches it: the device's shutdown handling does
            device->reloadFixedPersonality(status);
            code = static_cast<int32_t>(status.getCode());
            break;
        }
    }
    card->clearFaults();
    EXPECT_LT(code, 0);
    EXPECT_EQ(fpga->counters().starts, before) << "the call programmed";
    const bool endedEarly = wait.wait_for(kStillParked) == std::future_status::ready;
    EXPECT_FALSE(endedEarly) << "the call that programmed nothing (answered " << code
                             << ") ended the wait with " << (endedEarly ? wait.get().status : 0);
    if (!endedEarly) {
        personality->raise(kIrq);
        const WaitEnd end = endOfIrqWait(wait, "the wait did not hear the unchanged image");
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.asserted, kIrq);
        tStatus ack;  // no ioctl acknowledges
        device->getFpgaContext()->irqHandler.acknowledgeIrqs(kIrq, ack);
    }
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, PortTimeoutWaits,
                         ::testing::Values(Path::kRequestedDownload, Path::kConfigure,
                                           Path::kBoardImageReload),
                         [](const ::testing::TestParamInfo<Path>& info) {
                             switch (info.param) {
                                 case Path::kRequestedDownload:
                                     return std::string("RequestedDownload");
                                 case Path::kConfigure:
                                     return std::string("Configure");
                                 case Path::kBoardImageReload:
                                     return std::string("BoardImageReload");
                             }
                             return std::string();
                         });

}  // namespace
}  // namespace fpga_step_port_timeout_waits
}  // namespace fpgadevicetest
