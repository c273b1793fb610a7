// Whose abort ends what: a client's abortWaits stands, its FIFO and IRQ halves together, until a reset or
// abort succeeds or the client closes; a download (another client's or its own), another client's
// configure, a failed reset or abort and another client's close end neither half. A failed call ends its
// own abort: with no client's abort standing, waits after it time out.
#include "core/fpga/object/fpga_codes.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace abort_owners {
namespace {

constexpr int32_t kAbortedByReset = qokova::kStatusWaitsAbortedByReset;
constexpr int32_t kResetTimeout = qokova::kStatusResetTimeout;
constexpr uint32_t kSessionAbort = 0x4020830F;
constexpr uint32_t kShort = 20;  // ms, on the virtual clock
constexpr uint64_t kOwner = 0xA1;

// A holds the loopback personality and both FIFOs (receive started); B and C hold nothing.
class AbortOwners : public StuckChannel {
  protected:
    void SetUp() override {
        StuckChannel::SetUp();
        if (HasFatalFailure()) return;
        a = &open();
        b = &open();
        c = &open();
        ASSERT_EQ(startLoopback(*a, kOwner, tx_, rx_, kRing), 0);
    }

    int32_t plainCall(const hostharness::File& file, uint32_t code) {
        StatusOnly in{0}, out{};
        return call(file, code, in, out);
    }
    // Whether each half of an abort stands, seen by checker through the transmit FIFO it holds: a short
    // IRQ wait and a short acquire (the FIFO started again: resets and downloads stop it) answer -50405.
    std::pair<bool, bool> standing(const hostharness::File& checker) {
        int32_t status = 0;
        bool timedOut = false;
        waitOnIrqs(checker, 0x1, kShort, &timedOut, &status);
        EXPECT_TRUE(status == kAbortedByReset || (status == 0 && timedOut)) << status;
        startAgain(checker, kLoopbackTx);
        const int32_t acquired = acquire(checker, kOwner, kLoopbackTx, 2 * kRing, kShort);
        EXPECT_TRUE(acquired == kAbortedByReset || acquired == 0) << acquired;
        return {status == kAbortedByReset, acquired == kAbortedByReset};
    }

    // Started, whether it was stopped or still ran.
    void startAgain(const hostharness::File& file, uint32_t fifo) {
        const int32_t started = fifoCall(file, kStartFifo, kOwner, fifo);
        EXPECT_TRUE(started == 0 || started == kAlreadyStarted) << started;
    }

    static constexpr int32_t kAlreadyStarted = -61252;
    hostharness::File* a = nullptr;
    hostharness::File* b = nullptr;
    hostharness::File* c = nullptr;
    UserMemory tx_{kRing}, rx_{kRing};
};

enum class Raiser { kNobody, kA, kB };

class AbortOwnersRule;

struct Row {
    const char* name;
    Raiser raiser;
    // What ends or leaves the abort; the client whose transmit FIFO then shows what stands.
    hostharness::File* (*act)(AbortOwnersRule& test);
    bool stands;
};

class AbortOwnersRule : public AbortOwners, public ::testing::WithParamInterface<Row> {
  public:
    // The acts, as the table calls them.
    static hostharness::File* anotherClientsDownload(AbortOwnersRule& self) {
        EXPECT_EQ(self.requestDownload(*self.a, kSignatureA), 0);
        return self.a;
    }
    static hostharness::File* anotherClientsConfigure(AbortOwnersRule& self) {
        self.releasePersonality(*self.a, kOwner, false);
        bool downloaded = false;
        EXPECT_EQ(self.configure(*self.c, kSignatureB, &downloaded), 0);
        EXPECT_TRUE(downloaded);
        EXPECT_EQ(self.deploy(*self.c, kOwner, kLoopbackTx, self.tx_, kRing), 0);
        return self.c;
    }
    static hostharness::File* failedReset(AbortOwnersRule& self) {
        self.personality->setStuckInReset(true);
        EXPECT_EQ(self.plainCall(*self.c, kReset), kResetTimeout);
        self.personality->setStuckInReset(false);
        return self.a;
    }
    static hostharness::File* failedAbort(AbortOwnersRule& self) {
        // abortWaits stops every FIFO: A's receive FIFO runs again first.
        self.startAgain(*self.a, kLoopbackRx);
        self.keepFromStopping(kLoopbackRx, true);
        EXPECT_EQ(self.plainCall(*self.c, kSessionAbort), kChannelDidNotStop);
        self.keepFromStopping(kLoopbackRx, false);
        return self.a;
    }
    static hostharness::File* successfulReset(AbortOwnersRule& self) {
        EXPECT_EQ(self.plainCall(*self.c, kReset), 0);
        return self.a;
    }
    static hostharness::File* successfulAbort(AbortOwnersRule& self) {
        EXPECT_EQ(self.plainCall(*self.c, kSessionAbort), 0);
        return self.a;
    }
    static hostharness::File* closeB(AbortOwnersRule& self) {
        self.harness.close(*self.b);
        return self.a;
    }
    static hostharness::File* closeC(AbortOwnersRule& self) {
        self.harness.close(*self.c);
        return self.a;
    }
};

TEST_P(AbortOwnersRule, BothHalvesStandOrEndTogether) {
    const Row& row = GetParam();
    if (row.raiser != Raiser::kNobody) {
        hostharness::File& raiser = row.raiser == Raiser::kA ? *a : *b;
        ASSERT_EQ(plainCall(raiser, kAbortWaits), 0);
        const auto [irq, fifo] = standing(*a);
        ASSERT_TRUE(irq && fifo) << "abortWaits raised no abort";
    }
    hostharness::File* checker = row.act(*this);
    ASSERT_NE(checker, nullptr);
    const auto [irq, fifo] = standing(*checker);
    EXPECT_EQ(irq, row.stands) << "the IRQ half";
    EXPECT_EQ(fifo, row.stands) << "the FIFO half";
}

const Row kRows[] = {
    {"AnotherClientsDownload", Raiser::kB, AbortOwnersRule::anotherClientsDownload, true},
    {"TheClientsOwnDownload", Raiser::kA, AbortOwnersRule::anotherClientsDownload, true},
    {"AnotherClientsConfigureThatDownloads", Raiser::kB, AbortOwnersRule::anotherClientsConfigure, true},
    {"AFailedResetBesideIt", Raiser::kB, AbortOwnersRule::failedReset, true},
    {"AFailedAbortBesideIt", Raiser::kB, AbortOwnersRule::failedAbort, true},
    {"AFailedResetAlone", Raiser::kNobody, AbortOwnersRule::failedReset, false},
    {"AFailedAbortAlone", Raiser::kNobody, AbortOwnersRule::failedAbort, false},
    {"ASuccessfulReset", Raiser::kB, AbortOwnersRule::successfulReset, false},
    {"ASuccessfulAbort", Raiser::kB, AbortOwnersRule::successfulAbort, false},
    {"TheClientsClose", Raiser::kB, AbortOwnersRule::closeB, false},
    {"AnotherClientsClose", Raiser::kB, AbortOwnersRule::closeC, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, AbortOwnersRule, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Two clients' aborts: each close ends its own, and a reset that succeeds ends both.
TEST_F(AbortOwners, EachCloseEndsItsOwnAndASuccessfulResetEndsEvery) {
    ASSERT_EQ(plainCall(*b, kAbortWaits), 0);
    ASSERT_EQ(plainCall(*c, kAbortWaits), 0);
    harness.close(*b);
    auto [irq, fifo] = standing(*a);
    EXPECT_TRUE(irq && fifo) << "B's close ended C's abort";
    harness.close(*c);
    std::tie(irq, fifo) = standing(*a);
    EXPECT_FALSE(irq || fifo) << "C's close left its abort";

    auto& d = open();
    auto& e = open();
    ASSERT_EQ(plainCall(d, kAbortWaits), 0);
    ASSERT_EQ(plainCall(e, kAbortWaits), 0);
    ASSERT_EQ(plainCall(*a, kReset), 0);
    std::tie(irq, fifo) = standing(*a);
    EXPECT_FALSE(irq || fifo) << "a reset that succeeded left a client's abort";
}

}  // namespace
}  // namespace abort_owners
}  // namespace fpgadevicetest
