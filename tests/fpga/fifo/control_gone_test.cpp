// An acquire that waits arms its channel's count interrupt and disarms it after the wait, each a read of
// the channel's control register written back with the notification bits. A card that leaves the bus at
// that read and is back before the write gets nothing built from the all ones it answered (whose bit 0
// would reset the running channel): the acquire answers -52018, the channel runs on, and the FIFO works
// once stopped and started again.
#include "hw/leave_until_write.h"
#include "tests/fpga/fifo/bus_gone_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace control_gone {
namespace {

constexpr uint64_t kRxControl = 0x40000 + (uint64_t{kLoopbackRx} << 8) + 84;  // the bridge's default geometry
constexpr uint32_t kInterruptAtCount = 0x2000000;

struct ControlCase {
    const char* name;
    uint64_t nth;      // which read of the control register the card leaves at
    uint32_t control;  // what the register holds afterwards: what the card last took
};
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ControlGone : public BusGone, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlGone, TheAcquireFailsAndNothingBuiltFromAllOnesIsWritten) {
    auto& a = startA();
    if (HasFatalFailure()) return;
    const uint32_t before = bridge().channelState(kLoopbackRx).control;
    card->log().clear();
    {
        hwtest::LeaveUntilWrite cut(*card, kRxControl, GetParam().nth, [this](bool gone) {
            if (gone) leaveBus();
            else returnToBus();
        });
        uint64_t acquired = 0;
        EXPECT_EQ(acquire(a, kOwner, kLoopbackRx, kRing, 5, &acquired), kHardwareCheckFailed);
        EXPECT_TRUE(cut.progress().left);
    }
    returnToBus();
    for (const hosthw::Access& access : card->log().take()) {
        if (access.write && access.offset == kRxControl) {
            EXPECT_NE(access.value & 0xF0FF4FFF, 0xF0FF4FFFu) << std::hex << access.value;
        }
    }
    const uint32_t expected = GetParam().control | (before & ~kInterruptAtCount);
    EXPECT_EQ(bridge().channelState(kLoopbackRx).control, expected) << std::hex << before;
    EXPECT_TRUE(writesInto(kLoopbackRx, rx)) << "the channel was reset";
    expectTheCardWorksOnceBack(a);
}

INSTANTIATE_TEST_SUITE_P(Reads, ControlGone,
                         ::testing::Values(ControlCase{"Arm", 1, 0}, ControlCase{"Disarm", 2, kInterruptAtCount}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace control_gone
}  // namespace fpgadevicetest
