// A replacement of the image whose configuration port times out before the first programming write
// programs nothing: another client's IRQ wait on the unchanged image stays parked and hears it.
#include <chrono>
#include <future>

#include "tests/fpga/object/fpga_step_paths.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_port_timeout_waits {
namespace {

constexpr auto kStillParked = std::chrono::milliseconds(50);
constexpr uint32_t kIrq = 0x4;

using PortTimeoutWaits = StepPaths;

TEST_P(PortTimeoutWaits, AnIrqWaitOnTheUnchangedImageStaysParked) {
    auto& a = open();
    auto& w = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
    if (GetParam() == StepPath::kConfigure) releasePersonality(a, 0, false);
    auto wait = parkIrqWait(w, kIrq, kIrq);

    failTheConfigurationPort();
    const uint64_t before = fpga->counters().starts;
    const int32_t code = runStepPath(a, a);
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
                         replacingPaths(), stepPathName);

}  // namespace
}  // namespace fpga_step_port_timeout_waits
}  // namespace fpgadevicetest
