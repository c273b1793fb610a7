// A release with a reset resets the logic but ends no abort: a client's abortWaits stands across the
// last release with a reset, its own or another client's, both halves.
#include "core/fpga/object/fpga_codes.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace abort_beside_release_with_reset {
namespace {

constexpr int32_t kAbortedByReset = qokova::kStatusWaitsAbortedByReset;
constexpr uint32_t kShort = 20;  // ms, on the virtual clock
constexpr uint64_t kOwner = 0xA1;

class AbortBesideReleaseWithReset : public StuckChannel, public ::testing::WithParamInterface<bool> {};

// A holds the loopback personality; the raiser (A itself, or B) calls abortWaits; A's last release with
// a reset follows, and A configures the loopback again to show what stands.
TEST_P(AbortBesideReleaseWithReset, TheAbortStands) {
    auto& a = open();
    auto& b = open();
    UserMemory tx(kRing), rx(kRing);
    ASSERT_EQ(startLoopback(a, kOwner, tx, rx, kRing), 0);
    StatusOnly in{0}, out{};
    ASSERT_EQ(call(GetParam() ? a : b, kAbortWaits, in, out), 0);
    releasePersonality(a, kOwner, true);
    ASSERT_EQ(startLoopback(a, kOwner, tx, rx, kRing), 0);

    int32_t status = 0;
    bool timedOut = true;
    waitOnIrqs(a, 0x1, kShort, &timedOut, &status);
    EXPECT_EQ(status, kAbortedByReset) << "the release with a reset ended the IRQ half";
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(acquire(a, kOwner, kLoopbackTx, 2 * kRing, kShort), kAbortedByReset)
        << "the release with a reset ended the FIFO half";
}

INSTANTIATE_TEST_SUITE_P(Raiser, AbortBesideReleaseWithReset, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TheReleasingClient" : "AnotherClient");
                         });

}  // namespace
}  // namespace abort_beside_release_with_reset
}  // namespace fpgadevicetest
