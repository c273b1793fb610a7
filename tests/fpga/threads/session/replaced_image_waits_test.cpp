// A configure that downloads another image ends the waits still parked on the image it replaces, with
// the code a drain of a replaced context gives: the new logic's IRQs mean nothing to them. Client A
// waits for IRQ 2 without a time-out and gives its personality back (with a reset of the logic or
// without); then a client that holds nothing (one that never held a personality, one that gave its
// personality back, or A itself) configures another image. The new image does not listen for A's IRQ,
// and the IRQ 2 its logic raises does not answer A's wait. A goes on: its next wait parks on the new
// image, an unplug ends it, and every file closes with nothing left at the unload.
#include <future>
#include <string>
#include <tuple>

#include "core/fpga/object/fpga_codes.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace replaced_image_waits {
namespace {

constexpr int32_t kImageReplaced = qokova::kStatusSessionInvalidatedByReset;
constexpr int32_t kRemoved = -52022;  // the device no longer accepts I/O

enum class Configurer { kNeverHeld, kOtherGaveBack, kWaiterItself };
using Case = std::tuple<Configurer, bool /* A's release resets the logic */>;

const char* nameOf(Configurer configurer) {
    switch (configurer) {
        case Configurer::kNeverHeld: return "NeverHeld";
        case Configurer::kOtherGaveBack: return "OtherGaveBack";
        case Configurer::kWaiterItself: return "WaiterItself";
    }
    return "";
}

class ReplacedImageWaits : public FpgaEndToEnd, public ::testing::WithParamInterface<Case> {};

TEST_P(ReplacedImageWaits, TheOldImagesWaitEndsAndItsClientGoesOn) {
    const auto [configurer, resetOnRelease] = GetParam();
    auto& waiting = open();
    auto& other = open();
    bool downloaded = false;
    ASSERT_EQ(configure(waiting, kSignatureA, &downloaded), 0);
    ASSERT_TRUE(downloaded);
    if (configurer == Configurer::kOtherGaveBack) {
        ASSERT_EQ(configure(other, kSignatureA, &downloaded), 0);
        releasePersonality(other, 0, false);
    }
    const hostharness::File& configuring = configurer == Configurer::kWaiterItself ? waiting : other;

    auto old = parkIrqWait(waiting, 0x4, 0x4);
    releasePersonality(waiting, 0, resetOnRelease);
    ASSERT_EQ(device->getFpgaContext()->personalityCount, 0);

    ASSERT_EQ(configure(configuring, kSignatureB, &downloaded), 0);
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(personality->irqEnabled());
    EXPECT_EQ(personality->irqMask(), 0u) << "the new image listens for the old image's wait";
    personality->raise(0x4);  // the new logic's IRQ 2
    const WaitEnd end = endOfIrqWait(old, "the old image's wait did not end");
    EXPECT_EQ(end.status, kImageReplaced);
    EXPECT_EQ(end.asserted, 0u) << "the new logic's IRQ answered a wait of the old image";
    tStatus ack;  // no ioctl acknowledges
    device->getFpgaContext()->irqHandler.acknowledgeIrqs(0x4, ack);

    // The ended wait's client goes on: its next wait parks on the new image, and an unplug ends it.
    auto next = parkIrqWait(waiting, 0x1, 0x1);
    EXPECT_TRUE(harness.unplug(*card));
    EXPECT_EQ(endOfIrqWait(next, "the unplug did not end the wait").status, kRemoved);

    for (auto& file : files) harness.close(file);
    files.clear();
    const auto report = harness.unload();
    EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
    EXPECT_EQ(report.blocksSinceLoad, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplacedImageWaits,
    ::testing::Combine(::testing::Values(Configurer::kNeverHeld, Configurer::kOtherGaveBack, Configurer::kWaiterItself),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<Case>& info) {
        return std::string(nameOf(std::get<0>(info.param))) + (std::get<1>(info.param) ? "_ResetOnRelease" : "_NoReset");
    });

}  // namespace
}  // namespace replaced_image_waits
}  // namespace fpgadevicetest
