// Status-register check pools and the list-mode read resources on their own: acquisition order and
// exhaustion, the notifications that must clear every check, the store, the holder, and which
// listeners a session of each subsystem gets; waits that end on abort from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/listmode/read_resources.h"

namespace {

using nQOAPALS100::tStatus;
using StatusRegisterCheck::StatusRegisterCheckPool;

// Adds nothing to the interface; the pool's onStartCommitSnooping below is given only its address.
class Inserter final : public listmodek::iListInstructionInserter {};

// Records the listeners it is given, in order.
class RecordingSession final : public listmodek::Session {
  public:
    // Gives the session a fixed non-null command control, which the attach test only compares with
    // the one the pool's checks take over.
    explicit RecordingSession(u8 id) : Session(reinterpret_cast<listmodek::CommandControl*>(0x1000), nullptr, id) {
        setCleanupMode(1);
    }
    // Appends only while the status is not fatal, so listeners offered after a failure are not
    // recorded.
    void addSnoopingListener(listmodek::iListSnoopingListener* l, tStatus& status) override {
        if (status.isNotFatal()) snooping.push_back(l);
    }
    void addStateListener(listmodek::iListStateListener* l, tStatus& status) override {
        if (status.isNotFatal()) state.push_back(l);
    }
    std::vector<listmodek::iListSnoopingListener*> snooping;
    std::vector<listmodek::iListStateListener*> state;
};

// A new pool holds 32 checks, handed out from index 31 down to 0, so the 33rd acquire finds none.
TEST(CheckPool, HandsOutItsChecksFromIndex31Down) {
    tStatus status;
    StatusRegisterCheckPool pool(status);
    ASSERT_EQ(status.getCode(), 0);
    std::vector<StatusRegisterCheck::StatusRegisterCheckWithRedirection*> taken;
    for (u32 i = 0; i < 32; ++i) {
        taken.push_back(pool.acquire(status));
        ASSERT_NE(taken.back(), nullptr);
        // i = 0 gives index 31 and i = 31 gives index 0.
        EXPECT_EQ(taken.back()->getIndex(), 31 - i);
    }
    EXPECT_EQ(pool.acquire(status), nullptr);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusNotFound);
    // A new status, since status now carries kStatusNotFound from the exhausted acquire.
    tStatus fresh;
    pool.release(taken[5], fresh);
    // The released check is the only free one, so the next acquire must return it.
    EXPECT_EQ(pool.acquire(fresh), taken[5]);
    pool.release(nullptr, fresh);
    EXPECT_EQ(fresh.getCode(), nQOAPALS100::kStatusBadSize);
}

// The start, initiate, save and restore notifications redirect and activate all 32 checks; stop
// and abort must undo that even when called with a status that already failed.
TEST(CheckPool, StopAndAbortClearEveryCheckWhateverTheStatus) {
    tStatus status;
    StatusRegisterCheckPool pool(status);
    Inserter inserter;
    pool.onStartCommitSnooping(&inserter, status);
    pool.onListInitiate(status);
    pool.saveDeployedSettings(status);
    pool.restoreDeployedSettings(status);
    for (u32 i = 0; i < 32; ++i) {
        EXPECT_FALSE(pool.getCheck(i)->isNotRedirected());
        EXPECT_TRUE(pool.getCheck(i)->isListActive());
    }
    tStatus failed;
    // Failing the status first shows the clearing does not depend on it, and that neither call
    // overwrites the code.
    QO_SET_STATUS(failed, -1);
    pool.onStopCommitSnooping(failed);
    pool.onListAbort(failed);
    EXPECT_EQ(failed.getCode(), -1);
    for (u32 i = 0; i < 32; ++i) {
        EXPECT_TRUE(pool.getCheck(i)->isNotRedirected());
        EXPECT_FALSE(pool.getCheck(i)->isListActive());
    }
}

// With no list notification, evaluate calls the reader: 0 passes and 1 fails, while an
// assumed-satisfied check passes without reading at all.
TEST(CheckPool, OutsideAListACheckReadsItsRegister) {
    tStatus status;
    StatusRegisterCheckPool pool(status);
    auto* check = pool.acquire(status);
    struct Case {
        bool assume;
        u64 value;
        bool passed;
        bool reads;
    };
    // Each case is assume, value read, expected result, whether the reader ran; e.g. {false, 1}
    // reads 1 and fails.
    for (const Case c : {Case{false, 0, true, true}, Case{false, 1, false, true}, Case{true, 1, true, false}}) {
        check->setAssumeSatisfied(c.assume, status);
        bool read = false;
        EXPECT_EQ(check->evaluate([&](tStatus&) -> u64 { read = true; return c.value; }, status), c.passed);
        EXPECT_EQ(read, c.reads);
    }
}

// An unset id yields null with kStatusNotFound; once id 4 is set, the holder reserves a check only
// when asked.
TEST(CheckStore, PoolsByIdAndTheHolder) {
    tStatus status;
    StatusRegisterCheckPool pool(status);
    StatusRegisterCheck::StatusRegisterCheckPoolStore store;
    tStatus missing;
    EXPECT_EQ(store.getPool(4, missing), nullptr);
    EXPECT_EQ(missing.getCode(), nQOAPALS100::kStatusNotFound);
    store.setPool(4, &pool, status);
    { StatusRegisterCheck::AutoReservationStatusRegisterCheck unused(4, &store); }
    EXPECT_EQ(pool.getFreeCount(), 32u);
    {
        StatusRegisterCheck::AutoReservationStatusRegisterCheck holder(4, &store);
        EXPECT_NE(holder.get(status), nullptr);
        // A second get returns the check already held rather than taking another.
        EXPECT_EQ(holder.get(status), holder.held());
        EXPECT_EQ(pool.getFreeCount(), 31u);
    }
    EXPECT_EQ(pool.getFreeCount(), 32u);
}

// Ids 2 and 3 go to the first and second pools; session 3 gets listeners only from the second
// pool, the poller and the wait.
TEST(ReadResources, ASessionGetsThePollerItsPoolAndTheWaitInOrder) {
    tStatus status;
    listmodek::ListModeRegisterReadResources resources(status);
    resources.setSubsystems(2, 3, status);
    ASSERT_EQ(status.getCode(), 0);
    RecordingSession three(3);
    resources.attachToSession(three, status);
    ASSERT_EQ(status.getCode(), 0);
    auto& pool = resources.getSecondCheckPool();
    EXPECT_EQ(three.snooping, (std::vector<listmodek::iListSnoopingListener*>{
                                  &resources.getPollerWithRedirection(), pool.asSnoopingListener(),
                                  &resources.getWaitWithRedirection()}));
    EXPECT_EQ(three.state, (std::vector<listmodek::iListStateListener*>{pool.asStateListener()}));
    // Attaching hands the session's command control to the pool's checks; clear later resets it to
    // null.
    EXPECT_EQ(pool.getCheck(0)->getCommandControl(), three.getCommandControl());
    EXPECT_EQ(resources.getPollerStore().getPoller(3, status), &resources.getPollerWithRedirection());
    EXPECT_EQ(resources.getPoolStore().getPool(2, status), &resources.getFirstCheckPool());

    RecordingSession five(5);
    tStatus refused;
    // Id 5 is in neither list, so the attach fails with -52010 and adds no listener.
    resources.attachToSession(five, refused);
    EXPECT_EQ(refused.getCode(), -52010);
    EXPECT_TRUE(five.snooping.empty());

    // After clear, id 3 is refused like an unknown id and both stores lose their entries.
    resources.clear(status);
    tStatus gone;
    resources.attachToSession(three, gone);
    EXPECT_EQ(gone.getCode(), -52010);
    EXPECT_NE(resources.getPollerStore().getPoller(3, status), &resources.getPollerWithRedirection());
    tStatus noPool;
    EXPECT_EQ(resources.getPoolStore().getPool(2, noPool), nullptr);
    EXPECT_EQ(pool.getCheck(0)->getCommandControl(), nullptr);
}

TEST(ReadResources, AListEndsAtItsFirstZero) {
    tStatus status;
    listmodek::ListModeRegisterReadResources resources(status);
    qohtl::Vector<u8> first, second;
    // The zero ends the list, so 6 is never assigned and only 4 remains.
    for (u8 id : {4, 0, 6}) first.push_back(id, status);
    resources.assignSubsystems(first, second, status);
    ASSERT_EQ(resources.getFirstIds().size(), 1u);
    EXPECT_EQ(resources.getFirstIds()[0], 4);
}

// Both engines in one subsystem: the session's pool and the pool primitives find in the store agree.
TEST(ReadResources, AnIdOfBothEnginesKeepsTheFirstPool) {
    tStatus status;
    listmodek::ListModeRegisterReadResources resources(status);
    // An id given for both engines is kept only in the first list, so the session and the pool
    // store both see the first pool.
    resources.setSubsystems(1, 1, status);
    EXPECT_EQ(resources.getFirstIds().size(), 1u);
    EXPECT_TRUE(resources.getSecondIds().empty());
    RecordingSession one(1);
    resources.attachToSession(one, status);
    ASSERT_EQ(one.state.size(), 1u);
    EXPECT_EQ(one.state[0], resources.getFirstCheckPool().asStateListener());
    EXPECT_EQ(resources.getPoolStore().getPool(1, status), &resources.getFirstCheckPool());
}

TEST(ReadResources, AnAbortEndsAWaitAndAPollFromAnotherThread) {
    tStatus status;
    listmodek::ListModeRegisterReadResources resources(status);
    i64 pollCode = 0, waitCode = 0;
    std::thread waiter([&] {
        tStatus poll;
        // Neither the poll, whose reader always returns 0, nor the 0xFFFFFFFF-microsecond wait
        // ends by itself within the test; only abortWaits ends them.
        resources.pollRegister([](tStatus&) -> u64 { return 0; }, 1, 1, 0xFFFFFFFFu, 0, poll);
        pollCode = poll.getCode();
        tStatus wait;
        resources.waitMicroseconds(0xFFFFFFFFu, wait);
        waitCode = wait.getCode();
    });
    // The wait begins only after the aborted poll returns, yet it still ends with -52022: the
    // abort holds until resumeWaits.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    resources.abortWaits(-52022);
    waiter.join();
    EXPECT_EQ(pollCode, -52022);
    EXPECT_EQ(waitCode, -52022);
    // Lifts the abort, so a 10 µs wait runs to its end with code 0.
    resources.resumeWaits();
    tStatus after;
    resources.waitMicroseconds(10, after);
    EXPECT_EQ(after.getCode(), 0);
}

}  // namespace
