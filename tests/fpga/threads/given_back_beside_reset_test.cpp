// A session reset or abort checks for FIFOs given back while their channel ran before it raises its abort
// or stops anything, and no FIFO is given back between that check and its acts: held just after the
// check, the call keeps C's give-back out until it has answered. (Given back before the check, the FIFO
// refuses the call with nothing done; given back after it, the call met C's FIFO as C's.)
#include <future>
#include <string>

#include "host/kal/sync_control.h"

#include "tests/fpga/fifo/stuck_channel_fixture.h"
#include "tests/fpga/interleaving.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace given_back_beside_reset {
namespace {

constexpr uint32_t kSessionAbort = 0x4020830F;
constexpr int kCaller = 1;
constexpr int kGiver = 2;

class GivenBackBesideReset : public StuckChannel, public ::testing::WithParamInterface<bool> {
  protected:
    int32_t resetOrAbort(const hostharness::File& file) {
        int32_t in = 0;
        StatusOnly out{};
        return call(file, GetParam() ? kReset : kSessionAbort, in, out);
    }
};

TEST_P(GivenBackBesideReset, NoFifoIsGivenBackBetweenTheCheckAndTheActs) {
    auto& a = open();
    auto& c = open();
    auto& d = open();
    startBesideHolder(a, c, d);
    ASSERT_FALSE(HasFatalFailure());
    keepFromStopping(kLoopbackRx, true);
    auto* context = device->getFpgaContext();
    void* manager = Interleaving::firstMutexOf([&] { context->fpga.getFifoManager().getTableSize(); });
    ASSERT_NE(manager, nullptr);

    // The call is held once its check has let the FIFO table go; C's give-back, once it has the table.
    Interleaving steps({{kCaller, manager, false}, {kGiver, manager, true}});
    auto called = std::async(std::launch::async, [&] {
        Interleaving::playRole(kCaller);
        return resetOrAbort(a);
    });
    mustHappen(steps.await(0), "the call never checked the FIFOs");
    auto givenBack = std::async(std::launch::async, [&] {
        Interleaving::playRole(kGiver);
        return fifoCall(c, kUnreserveFifo, kOwnerC, kLoopbackRx);
    });
    // Either the give-back reaches the table or it waits for the call.
    steps.awaitOr(1, [] { return hostkal::clientWaitingThreadCount() > 0; });
    EXPECT_FALSE(steps.reached(1)) << "C gave its FIFO back between the call's check and its acts";
    steps.let(0);
    steps.let(1);
    EXPECT_EQ(called.get(), kChannelDidNotStop);
    EXPECT_EQ(givenBack.get(), kChannelDidNotStop);

    keepFromStopping(kLoopbackRx, false);
    fifoCall(d, kStopFifo, kOwnerD, kLoopbackTx);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, GivenBackBesideReset, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SessionReset" : "SessionAbort");
                         });

}  // namespace
}  // namespace given_back_beside_reset
}  // namespace fpgadevicetest
