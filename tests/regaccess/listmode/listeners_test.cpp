// Composite listeners (chained, all-or-nothing, best effort, nested) and the poll loop with its
// redirecting objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/regaccess/listmode/listeners.h"
#include "core/regaccess/listmode/poller.h"

namespace {

using listmodek::CompositeListSnoopingListener;
using listmodek::CompositeListStateListener;
using nQOAPALS100::tStatus;

// Records its calls into a shared journal as "<name>.<operation>" and fails the named operations.
class Member final : public listmodek::iListStateListener {
  public:
    // With the default empty f, no operation fails; c is the code set on the named operation.
    Member(std::string n, std::vector<std::string>& j, std::string f = "", i64 c = -1)
        : name(std::move(n)), journal(j), fail(std::move(f)), code(c) {}
    void saveDeployedSettings(tStatus& s) override { call("save", s, true); }
    void restoreDeployedSettings(tStatus& s) override { call("restore", s, true); }
    void onListInitiate(tStatus& s) override { call("initiate", s, false); }
    void onListAbort(tStatus& s) override { call("abort", s, false); }

  private:
    // Save and restore return without journaling when the status has already failed, while
    // initiate and abort always run. The status is set only when op matches fail.
    void call(const char* op, tStatus& s, bool returnsOnError) {
        if (returnsOnError && s.isFatal()) return;
        journal.push_back(name + "." + op);
        if (fail == op) QO_SET_STATUS(s, code);
    }
    std::string name;
    std::vector<std::string>& journal;
    std::string fail;
    i64 code;
};

// Records every start and stop, even on a failed status. When fail is set, start sets -7 and stop
// sets -8.
class Snooper final : public listmodek::iListSnoopingListener {
  public:
    Snooper(std::string n, std::vector<std::string>& j, bool f = false) : name(std::move(n)), journal(j), fail(f) {}
    void onStartCommitSnooping(listmodek::iListInstructionInserter*, tStatus& s) override {
        journal.push_back(name + ".start");
        if (fail) QO_SET_STATUS(s, -7);
    }
    void onStopCommitSnooping(tStatus& s) override {
        journal.push_back(name + ".stop");
        if (fail) QO_SET_STATUS(s, -8);
    }

  private:
    std::string name;
    std::vector<std::string>& journal;
    bool fail;
};

using Journal = std::vector<std::string>;

// b fails its initiate, so c is never initiated, and only a, which had succeeded, is aborted; the
// failing b is not. In the second case the first member fails, so nothing needs undoing and y is
// never called.
TEST(CompositeState, InitiateIsAllOrNothing) {
    Journal j;
    Member a("a", j), b("b", j, "initiate", -5), c("c", j);
    CompositeListStateListener composite;
    tStatus s;
    for (auto* m : {&a, &b, &c}) composite.members.push_back(m, s);
    composite.onListInitiate(s);
    EXPECT_EQ(s.getCode(), -5);
    EXPECT_EQ(j, (Journal{"a.initiate", "b.initiate", "a.abort"}));

    Journal k;
    Member first("x", k, "initiate", -6), second("y", k);
    CompositeListStateListener other;
    tStatus t;
    other.members.push_back(&first, t);
    other.members.push_back(&second, t);
    other.onListInitiate(t);
    EXPECT_EQ(t.getCode(), -6);
    EXPECT_EQ(k, (Journal{"x.initiate"}));
}

// Abort reaches every member. The status keeps -3 from a rather than b's later -4, and Member's
// abort runs on a failed status because its returnsOnError is false.
TEST(CompositeState, AbortIsBestEffortAndKeepsTheFirstError) {
    Journal j;
    Member a("a", j, "abort", -3), b("b", j, "abort", -4), c("c", j);
    CompositeListStateListener composite;
    tStatus s;
    for (auto* m : {&a, &b, &c}) composite.members.push_back(m, s);
    composite.onListAbort(s);
    EXPECT_EQ(s.getCode(), -3);
    EXPECT_EQ(j, (Journal{"a.abort", "b.abort", "c.abort"}));
}

// Once b sets -9, c's save sees the failed status and journals nothing. Restore called with an
// already failed status reaches no member's journal.
TEST(CompositeState, SaveAndRestoreAreChained) {
    Journal j;
    Member a("a", j), b("b", j, "save", -9), c("c", j);
    CompositeListStateListener composite;
    tStatus s;
    for (auto* m : {&a, &b, &c}) composite.members.push_back(m, s);
    composite.saveDeployedSettings(s);
    EXPECT_EQ(s.getCode(), -9);
    EXPECT_EQ(j, (Journal{"a.save", "b.save"}));
    j.clear();
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    composite.restoreDeployedSettings(failed);
    EXPECT_TRUE(j.empty());
}

// inner and innermost are added as members, so a composite can itself be a member. Because the
// names match, both journals compare equal: abort keeps member 2's -2, and save reaches member 3's
// -3 after 1 and 2 succeed.
TEST(CompositeState, NestedCompositesBehaveAsTheFlatList) {
    Journal flat, nested;
    Member f1("1", flat), f2("2", flat, "abort", -2), f3("3", flat, "save", -3);
    Member n1("1", nested), n2("2", nested, "abort", -2), n3("3", nested, "save", -3);
    CompositeListStateListener flatList, outer, inner, innermost;
    tStatus s;
    for (auto* m : {&f1, &f2, &f3}) flatList.members.push_back(m, s);
    innermost.members.push_back(&n3, s);
    inner.members.push_back(&n2, s);
    inner.members.push_back(&innermost, s);
    outer.members.push_back(&n1, s);
    outer.members.push_back(&inner, s);
    for (auto* composite : {&flatList, &outer}) {
        tStatus a, b;
        composite->onListAbort(a);
        composite->saveDeployedSettings(b);
        EXPECT_EQ(a.getCode(), -2);
        EXPECT_EQ(b.getCode(), -3);
    }
    EXPECT_EQ(flat, nested);
}

// b's failed start undoes only a; c is never started. Stop called with a failed status still
// reaches all three, and although b's stop sets -8, the status keeps the earlier -1.
TEST(CompositeSnooping, StartUndoesTheStartedOnesAndStopReachesAll) {
    Journal j;
    Snooper a("a", j), b("b", j, true), c("c", j);
    CompositeListSnoopingListener composite;
    tStatus s;
    for (auto* m : {&a, &b, &c}) composite.members.push_back(m, s);
    composite.onStartCommitSnooping(nullptr, s);
    EXPECT_EQ(s.getCode(), -7);
    EXPECT_EQ(j, (Journal{"a.start", "b.start", "a.stop"}));
    j.clear();
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    composite.onStopCommitSnooping(failed);
    EXPECT_EQ(j, (Journal{"a.stop", "b.stop", "c.stop"}));
    EXPECT_EQ(failed.getCode(), -1);
}

// ---- Poller -------------------------------------------------------------------------------------------

// A time-out on a clock that only the waits move, recording every wait.
struct FakeTimeout {
    // Static, so every timeout the poller creates shares one clock; SetUp resets it and the wait
    // log before each test.
    static inline u64 now = 0;
    static inline std::vector<u64> waits;
    FakeTimeout(u64 duration, nQOAPAL200_tTimeUnit, bool) : duration_(duration), start_(now) {}
    // A duration of 0 has already expired when constructed.
    bool hasExpired() const { return now - start_ >= duration_; }
    u64 getRemaining() const { return hasExpired() ? 0 : duration_ - (now - start_); }
    nQOAPAL200_tTimeUnit getUnit() const { return nQOAPAL200_kTimeUnitMicrosecond; }
    // Advances the clock by the full duration instead of sleeping, so each recorded value is the
    // length of one wait the poller made.
    void waitForTimeout() const {
        waits.push_back(duration_);
        now += duration_;
    }
    u64 duration_;
    u64 start_;
};

struct FakeRegister {
    int reads = 0;
    int doneAt = 1;  // the read at which the field reads 1 (0: never)
    // doneAt 0 never reads done, because the increment makes reads at least 1. With doneAt 9,
    // reads 9 and every later read report done.
    bool readDone(tStatus&) { return ++reads == doneAt || (doneAt != 0 && reads > doneAt); }
    // Always returns 0xF0, so the condition cases below depend only on the mask and expected
    // value.
    u32 readWord(tStatus&) {
        ++reads;
        return 0xF0;
    }
};

class PollerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeTimeout::now = 0;
        FakeTimeout::waits.clear();
    }
};

TEST_F(PollerTest, AFieldThatAlreadyReadsOneNeedsOneReadAndNoWait) {
    // The constructor arguments, read from these tests, are the first back-off wait, the maximum
    // wait and the code set on timeout.
    atut::Poller<FakeTimeout> poller(10, 10, -52007);
    FakeRegister reg;
    tStatus s;
    EXPECT_TRUE(poller.poll(reg, &FakeRegister::readDone, 1, 0xFFFFFFFF, 1000, true, atut::kEqual, s));
    EXPECT_EQ(reg.reads, 1);
    EXPECT_TRUE(FakeTimeout::waits.empty());
}

TEST_F(PollerTest, BackOffDoublesUpToTheMaximum) {
    atut::Poller<FakeTimeout> poller(3, 100, -52007);
    FakeRegister reg;
    reg.doneAt = 9;
    tStatus s;
    EXPECT_TRUE(poller.poll(reg, &FakeRegister::readDone, 1, 0xFFFFFFFF, 1000000, true, atut::kEqual, s));
    // Eight failed reads bring eight waits: 3 doubled each time to 96, after which the next
    // doubling (192) is capped at 100. With both waits 0, the poller reads four times and never
    // calls waitForTimeout.
    EXPECT_EQ(FakeTimeout::waits, (std::vector<u64>{3, 6, 12, 24, 48, 96, 100, 100}));
    FakeTimeout::waits.clear();
    atut::Poller<FakeTimeout> noWait(0, 0, -52007);
    FakeRegister other;
    other.doneAt = 4;
    EXPECT_TRUE(noWait.poll(other, &FakeRegister::readDone, 1, 0xFFFFFFFF, 1000, true, atut::kEqual, s));
    EXPECT_TRUE(FakeTimeout::waits.empty());
}

TEST_F(PollerTest, TheReadAfterTheDeadlineStillCounts) {
    atut::Poller<FakeTimeout> poller(10000, 10000, -52018);
    FakeRegister reg;
    // The first read fails; the single 10000 wait reaches the deadline, and the read after it
    // still counts.
    reg.doneAt = 2;  // the read after the one back-off wait that passes the deadline
    tStatus s;
    EXPECT_TRUE(poller.poll(reg, &FakeRegister::readDone, 1, 0xFFFFFFFF, 10000, true, atut::kEqual, s));
    EXPECT_EQ(s.getCode(), 0);
    FakeRegister never;
    never.doneAt = 0;
    tStatus t;
    EXPECT_FALSE(poller.poll(never, &FakeRegister::readDone, 1, 0xFFFFFFFF, 10000, true, atut::kEqual, t));
    EXPECT_EQ(t.getCode(), -52018);
    // Exactly two reads happen, one before and one after the wait, before the code -52018 is set.
    EXPECT_EQ(never.reads, 2);
}

// The back-off wait that would pass the deadline is cut to it: the last read comes at the deadline, not
// a doubled interval after it.
TEST_F(PollerTest, TheBackOffIsCutToTheDeadline) {
    atut::Poller<FakeTimeout> poller(3, 100, -52007);
    FakeRegister never;
    never.doneAt = 0;
    tStatus s;
    EXPECT_FALSE(poller.poll(never, &FakeRegister::readDone, 1, 0xFFFFFFFF, 50, true, atut::kEqual, s));
    EXPECT_EQ(s.getCode(), -52007);
    // The waits 3 + 6 + 12 + 24 total 45, so the next doubled wait of 48 is cut to 5 to land at
    // 50. That makes six reads: one at the start and one after each wait.
    EXPECT_EQ(FakeTimeout::waits, (std::vector<u64>{3, 6, 12, 24, 5}));
    EXPECT_EQ(FakeTimeout::now, 50u);
    EXPECT_EQ(never.reads, 6);
}

TEST_F(PollerTest, ConditionsOverMaskedValues) {
    atut::Poller<FakeTimeout> poller(0, 0, -52007);
    FakeRegister reg;
    struct Case {
        atut::PollCondition condition;
        u32 expected, mask;
        bool met;
    };
    // 0xF0 contains bit 4 (0x10) and bits 4-5 (0x30) but not bit 3 (0x18), none of 0x0F, and 0xF0
    // & 0x3F = 0x30 equals the expected value. A timeout of 0 leaves one read per case.
    for (const Case& c : {Case{atut::kAnyBitSet, 0, 0x10, true}, Case{atut::kAllBitsSet, 0, 0x30, true},
                          Case{atut::kAllBitsSet, 0, 0x18, false}, Case{atut::kNoBitSet, 0, 0x0F, true},
                          Case{atut::kEqual, 0x30, 0x3F, true}}) {
        tStatus s;
        EXPECT_EQ(poller.poll(reg, &FakeRegister::readWord, c.expected, c.mask, 0, true, c.condition, s), c.met)
            << c.condition << " " << c.mask;
    }
    tStatus bad;
    // Condition value 4 is outside the listed conditions; the poller returns false and sets
    // -52005.
    EXPECT_FALSE(
        poller.poll(reg, &FakeRegister::readWord, 0, 0xFF, 1000, true, static_cast<atut::PollCondition>(4), bad));
    EXPECT_EQ(bad.getCode(), -52005);
}

// getPoller returns a default poller while none is set, setting nullptr brings back the same
// default, and a failed status gives nullptr. own detaches its inserter on stop even with a failed
// status, and wait never attaches, so neither holds the assembler when it is deleted.
TEST(PollerStore, DefaultsAndRedirection) {
    RegisterPoller::PollerStore store;
    RegisterPoller::PollerWithRedirection own;
    tStatus s;
    RegisterPoller::PollerWithRedirection* fallback = store.getPoller(9, s);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->inserter, nullptr);
    store.setPoller(9, &own, s);
    EXPECT_EQ(store.getPoller(9, s), &own);
    tStatus assemblerStatus;
    listmodek::pcode::Assembler* assembler = new (assemblerStatus, true) listmodek::pcode::Assembler(assemblerStatus);
    own.onStartCommitSnooping(assembler, s);
    EXPECT_EQ(own.inserter, assembler);
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    own.onStopCommitSnooping(failed);
    EXPECT_EQ(own.inserter, nullptr);
    store.setPoller(9, nullptr, s);
    EXPECT_EQ(store.getPoller(9, s), fallback);
    tStatus bad;
    QO_SET_STATUS(bad, -1);
    EXPECT_EQ(store.getPoller(9, bad), nullptr);
    nVEXAK000::WaitWithRedirection wait;
    wait.onStartCommitSnooping(assembler, failed);
    EXPECT_EQ(wait.inserter, nullptr);  // a failed status attaches nothing
    delete assembler;
}

}  // namespace
