// The FPGA logic's reset polls bit 0 of the reset register, sleeping between reads. Logic that stays in
// reset ends the reset at its limit (-61207): the sleeps between the reads add up to the limit, the
// last one cut to it, not a whole sleep past it.
#include "core/fpga/object/fpga.h"
#include "host/kal/clock_control.h"
#include "tests/fpga/e2e_fixture.h"
#include "tests/hw/reads_all_ones.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace logic_reset_limit {
namespace {

constexpr int32_t kResetTimeout = -61207;

using LogicResetLimit = FpgaEndToEnd;

TEST_F(LogicResetLimit, TheLastSleepIsCutToTheLimit) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    // The reset register's reads answer bit 0 set: the logic stays in reset.
    hosthw::FaultRule inReset = hwtest::readsAllOnes(hosthw::fpga::HostFpga::kWindowOffset +
                                                     hosthw::VirtualBasecard::kPersonalityOffset +
                                                     hosthw::fpga::PersonalityBlock::kReset);
    inReset.readValue = 1;
    card->injectFault(inReset);
    (void)hostkal::takeSleepRequests();
    int32_t in = 0;
    StatusOnly out{};
    EXPECT_EQ(call(file, kReset, in, out), kResetTimeout);
    const std::vector<uint32_t> requests = hostkal::takeSleepRequests();
    ASSERT_GE(requests.size(), 2u);
    uint64_t slept = 0;
    for (uint32_t request : requests) {
        EXPECT_LE(request, 2000u);
        slept += request;
    }
    // The reads between the sleeps move the virtual clock a little too: the sleeps fill the rest.
    constexpr uint64_t kLimitUs = qokova::kernel::Fpga::kResetLimitMs * 1000ull;
    EXPECT_LE(slept, kLimitUs);
    EXPECT_GE(slept, kLimitUs - 1000);
    EXPECT_LT(requests.back(), 2000u);
    card->clearFaults();
}

}  // namespace
}  // namespace logic_reset_limit
}  // namespace fpgadevicetest
