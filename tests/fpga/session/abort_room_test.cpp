// The room of the abort set: the clients' aborts take at most 30 of its 32 slots. A client refused for
// want of room raises nothing; room freed by a close serves the next client; the device's own reason and
// a reset's own reason still find room beside a full client share; a second abortWaits of one client is
// ended by its one close.
#include <vector>

#include "tests/fpga/abort_halves.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace abort_room {
namespace {

constexpr int32_t kResetTimeout = qokova::kStatusResetTimeout;
constexpr int32_t kNoRoom = -52000;
constexpr uint64_t kOwner = 0xA1;
constexpr int kClientRoom = 30;  // the set's 32 slots less the two kept for the device

// A holds the loopback personality and both FIFOs and raises nothing: it shows what stands.
class AbortRoom : public AbortHalves<StuckChannel> {
  protected:
    void SetUp() override {
        StuckChannel::SetUp();
        if (HasFatalFailure()) return;
        a = &open();
        ASSERT_EQ(startLoopback(*a, kOwner, tx_, rx_, kRing), 0);
    }

    int32_t plainCall(const hostharness::File& file, uint32_t code) {
        StatusOnly in{0}, out{};
        return call(file, code, in, out);
    }
    // count clients, each with its abort raised.
    void fillWith(int count) {
        for (int i = 0; i < count; ++i) {
            raisers.push_back(&open());
            ASSERT_EQ(abortWaits(*raisers.back()), 0) << "client " << i;
        }
    }
    void closeRaisers() {
        for (hostharness::File* raiser : raisers) harness.close(*raiser);
        raisers.clear();
    }
    std::pair<bool, bool> standing() { return halvesStanding(*a, kOwner, kRing); }

    hostharness::File* a = nullptr;
    std::vector<hostharness::File*> raisers;
    UserMemory tx_{kRing}, rx_{kRing};
};

TEST_F(AbortRoom, AClientRefusedForRoomRaisesNothingAndAFreedSlotServesIt) {
    fillWith(kClientRoom);
    if (HasFatalFailure()) return;
    auto& d = open();
    EXPECT_EQ(abortWaits(d), kNoRoom);
    // A slot freed by a close serves D.
    harness.close(*raisers.back());
    raisers.pop_back();
    EXPECT_EQ(abortWaits(d), 0);
    closeRaisers();
    auto [irq, fifo] = standing();
    EXPECT_TRUE(irq && fifo) << "D's abort, raised once a slot was free, does not stand";
    harness.close(d);
    std::tie(irq, fifo) = standing();
    EXPECT_FALSE(irq || fifo) << "D's close left its abort";

    // Refused, then the others end: nothing of D's refused raise stands.
    fillWith(kClientRoom);
    if (HasFatalFailure()) return;
    auto& e = open();
    EXPECT_EQ(abortWaits(e), kNoRoom);
    closeRaisers();
    std::tie(irq, fifo) = standing();
    EXPECT_FALSE(irq) << "a refused abortWaits left its IRQ half";
    EXPECT_FALSE(fifo) << "a refused abortWaits left its FIFO half";
}

// The client share full, the device's own reason and then a failing reset's own still find room: the
// reset answers its own failure, not the set's refusal, and the device's reason stands after it.
TEST_F(AbortRoom, TheDevicesReasonAndAResetsFindRoomBesideAFullClientShare) {
    fillWith(kClientRoom);
    if (HasFatalFailure()) return;
    tStatus raised;
    device->getFpgaContext()->abortAllWaits(kAbortedByReset, raised);
    EXPECT_EQ(raised.getCode(), 0);
    personality->setStuckInReset(true);
    EXPECT_EQ(plainCall(*raisers.front(), kReset), kResetTimeout);
    personality->setStuckInReset(false);
    closeRaisers();
    auto [irq, fifo] = standing();
    EXPECT_TRUE(irq && fifo) << "the device's own reason did not stand beside the clients' and the reset's";
    EXPECT_EQ(plainCall(*a, kReset), 0);
    std::tie(irq, fifo) = standing();
    EXPECT_FALSE(irq || fifo) << "a reset that succeeded left the device's reason";
}

TEST_F(AbortRoom, ASecondAbortWaitsOfOneClientEndsWithItsOneClose) {
    auto& b = open();
    EXPECT_EQ(abortWaits(b), 0);
    EXPECT_EQ(abortWaits(b), 0);
    auto [irq, fifo] = standing();
    EXPECT_TRUE(irq && fifo) << "the abort raised twice does not stand";
    harness.close(b);
    std::tie(irq, fifo) = standing();
    EXPECT_FALSE(irq) << "B's close left the IRQ half of its abort raised twice";
    EXPECT_FALSE(fifo) << "B's close left the FIFO half of its abort raised twice";
}

}  // namespace
}  // namespace abort_room
}  // namespace fpgadevicetest
