// The FPGA logic's reset polls bit 0 of the reset register until the logic leaves reset. A register that
// reads all ones (a card gone from the bus, or only that register not answering) is not "still in reset":
// the reset answers that the device does not answer (-52018), not that the logic stayed in reset (-61207).
#include "tests/fpga/e2e_fixture.h"
#include "tests/hw/reads_all_ones.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace logic_reset_gone {
namespace {

constexpr int32_t kHardwareCheckFailed = -52018;

struct GoneCase {
    const char* name;
    bool wholeCard;        // else the reset register alone reads all ones
    uint64_t bridgeChecks;  // with the reset register: the bridge's done bits answer this many reads, then
                            // read all ones (UINT64_MAX: they answer)
    int resetReads;         // the register's reads before the reset ends (-1: until its limit)
};
void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class LogicResetGone : public FpgaEndToEnd, public ::testing::WithParamInterface<GoneCase> {
  protected:
    void TearDown() override {
        if (virtualCard != nullptr) virtualCard->returnToBus();
        if (card != nullptr) card->clearFaults();
        FpgaEndToEnd::TearDown();
    }
};

TEST_P(LogicResetGone, TheResetAnswersThatTheDeviceDoesNotAnswer) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    if (GetParam().wholeCard) {
        virtualCard->leaveBus();
    } else {
        const uint64_t reset = hosthw::fpga::HostFpga::kWindowOffset + hosthw::VirtualBasecard::kPersonalityOffset +
                               hosthw::fpga::PersonalityBlock::kReset;
        card->injectFault(hwtest::readsAllOnes(reset));
        if (GetParam().bridgeChecks != UINT64_MAX) {
            hosthw::FaultRule bridge = hwtest::readsAllOnes(hosthw::fpga::HostFpga::kDoneBits);
            bridge.skip = GetParam().bridgeChecks;
            card->injectFault(bridge);
        }
    }
    const uint64_t reset = hosthw::fpga::HostFpga::kWindowOffset + hosthw::VirtualBasecard::kPersonalityOffset +
                           hosthw::fpga::PersonalityBlock::kReset;
    card->log().clear();
    int32_t in = 0;
    StatusOnly out{};
    EXPECT_EQ(call(file, kReset, in, out), kHardwareCheckFailed);
    size_t resetReads = 0;
    for (const hosthw::Access& access : card->log().take())
        if (access.bar == 0 && access.offset == reset && !access.write) ++resetReads;
    if (GetParam().resetReads >= 0) EXPECT_EQ(resetReads, static_cast<size_t>(GetParam().resetReads));
}

// The reset checks the programmed state four times before its poll: the session's check before its
// abort is raised, the FPGA reset's before its stop, the logic reset's and the logic abort's.
INSTANTIATE_TEST_SUITE_P(Reads, LogicResetGone,
                         ::testing::Values(GoneCase{"CardGone", true, UINT64_MAX, 0},
                                           GoneCase{"ResetRegisterAlone", false, UINT64_MAX, -1},
                                           GoneCase{"BridgeGoneAtThePoll", false, 4, 1}),
                         [](const ::testing::TestParamInfo<GoneCase>& info) { return info.param.name; });

}  // namespace
}  // namespace logic_reset_gone
}  // namespace fpgadevicetest
