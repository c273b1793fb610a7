/*
 * Drives the host layer's lock checker in its collect and abort modes. The cases are order
 * inversions across threads and through a longer cycle, core mutexes and spin locks named by
 * creation site, orders dropped with a destroyed lock, a layer mutex taken twice, and sleeping,
 * waiting or taking a mutex under a spin lock or in interrupt context. A small Mutex wrapper names
 * raw layer mutexes so reports can be matched by name. takeInOrder takes its second lock while
 * holding the first, so each call sets up or tests one order. One test restarts the program
 * through unusual folder paths to check how creation sites are resolved.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/platform/qokal_sync.h"
#include "core/platform/sync.h"
#include "host/kal/interrupt_context.h"
#include "host/kal/sync_control.h"
#include "tests/child_process.h"

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tAutoLock;
using nVEXAK000::nQOAPAL000::tEvent;
using nVEXAK000::nQOAPAL000::tMutex;
using nVEXAK000::nQOAPAL000::tSpinLock;

// These tests take locks in inverted orders on purpose, to see the host's checker report them; the
// race detector's own deadlock detector would flag the same inversions, so it stays off in this program.
extern "C" const char* __tsan_default_options() {
    return "detect_deadlocks=0";
}

namespace {

struct Mutex {
    // The name is attached right after creation, before any acquisition, so every report about
    // this lock can carry it; a null name skips naming.
    explicit Mutex(const char* name) : handle(nQOKAL150_createMutex()) {
        if (name != nullptr) hostkal::nameLock(handle, name);
    }
    ~Mutex() { nQOKAL150_destroyMutex(handle); }
    void lock() { nQOKAL150_acquireMutex(handle); }
    void unlock() { nQOKAL150_releaseMutex(handle); }
    void* handle;
};

// The second lock is taken while the first is held, which is the pairing each test counts as an
// order; release goes in reverse.
void takeInOrder(Mutex& first, Mutex& second) {
    first.lock();
    second.lock();
    second.unlock();
    first.unlock();
}

class LockOrder : public ::testing::Test {
  protected:
    // The threadsafe style makes each death test re-run the program up to that test instead of
    // only forking, which matters because this suite starts threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_F(LockOrder, InversionAcrossThreadsIsReportedNamingBothLocks) {
    // kCollect records failures instead of aborting, so the test reads them back with
    // lockFailureCount or takeLockFailures.
    hostkal::setLockCheckMode(hostkal::LockCheckMode::kCollect);
    Mutex alpha("alpha");
    Mutex beta("beta");
    // The first order is set up on another thread and joined before the reverse runs, so the
    // inversion is found from the recorded order alone, without the two threads ever contending.
    std::thread first([&] { takeInOrder(alpha, beta); });
    first.join();
    EXPECT_EQ(hostkal::lockFailureCount(), 0u);
    takeInOrder(alpha, beta);  // the same order again is fine
    EXPECT_EQ(hostkal::lockFailureCount(), 0u);

    std::thread second([&] { takeInOrder(beta, alpha); });
    second.join();
    // takeLockFailures drains the list; the single report names beta as held and alpha as taken,
    // and its text shows the earlier alpha -> beta path.
    auto failures = hostkal::takeLockFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind, "lock order inversion");
    EXPECT_EQ(failures[0].held, "beta");
    EXPECT_EQ(failures[0].taken, "alpha");
    EXPECT_NE(failures[0].report.find("alpha -> beta"), std::string::npos) << failures[0].report;
}

TEST_F(LockOrder, CycleThroughAThirdLockIsReported) {
    hostkal::setLockCheckMode(hostkal::LockCheckMode::kCollect);
    Mutex a("a");
    Mutex b("b");
    Mutex c("c");
    // a -> b and b -> c give no direct edge between a and c; taking a while holding c closes the
    // cycle, and the report spells out the whole path.
    takeInOrder(a, b);
    takeInOrder(b, c);
    EXPECT_EQ(hostkal::lockFailureCount(), 0u);
    takeInOrder(c, a);
    auto failures = hostkal::takeLockFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].report.find("a -> b -> c"), std::string::npos) << failures[0].report;
}

TEST_F(LockOrder, CoreLocksAreCheckedAndNamedByCreationSite) {
    hostkal::setLockCheckMode(hostkal::LockCheckMode::kCollect);
    tStatus status;
    tMutex outer(status);
    // Core tMutex and tSpinLock are unnamed here, so their reports carry a kind and creation site
    // instead of a name.
    tSpinLock inner(status);
    {
        tAutoLock<tMutex> a(outer);
        tAutoLock<tSpinLock> b(inner);
    }
    {
        // The reversed block is both an inversion and a mutex taken under a spin lock, so two
        // failures result, with the sleep-under-spin-lock one first.
        tAutoLock<tSpinLock> b(inner);
        tAutoLock<tMutex> a(outer);  // also a mutex under a spin lock
    }
    auto failures = hostkal::takeLockFailures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].kind, "sleep under spin lock");
    EXPECT_EQ(failures[1].kind, "lock order inversion");
    // Unnamed locks carry their kind and the first frame outside the lock layer that made them.
    EXPECT_NE(failures[1].taken.find("mutex#"), std::string::npos) << failures[1].taken;
    EXPECT_NE(failures[1].held.find("spinlock#"), std::string::npos) << failures[1].held;
    EXPECT_NE(failures[1].held.find("lock_order_test.cpp"), std::string::npos) << failures[1].held;
}

// The creation site is named whatever folder the program was started from: the program's path goes to
// the symboliser as it is, and nothing of the folder's name runs. This program is started again, by a
// path through such a folder, for the test above.
TEST_F(LockOrder, ACreationSiteIsNamedWhateverFolderTheProgramRunsFrom) {
    namespace fs = std::filesystem;
    // A per-process folder under the test temp directory keeps parallel runs apart; it is removed
    // before and after.
    const fs::path root =
        fs::path(::testing::TempDir()) / ("lock-order-folders-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // One name has a space and a quote, one holds a shell command substitution, and one has an
    // ampersand and parentheses; the later check that no injected file exists shows the
    // substitution never ran.
    for (const char* folder : {"a user's copy", "q'$(touch injected)'q", "eq=amp&par(1)"}) {
        SCOPED_TRACE(folder);
        fs::create_directories(root / folder);
        // The child is started through a symlink to this same executable, so the code is the same
        // but its path contains the folder name.
        fs::create_symlink(fs::read_symlink("/proc/self/exe"), root / folder / "test_kal");
        childprocess::Command again;
        again.argv = {(root / folder / "test_kal").string(),
                      "--gtest_filter=LockOrder.CoreLocksAreCheckedAndNamedByCreationSite"};
        again.folder = (root / folder).string();
        std::string output;
        // The child exits 0 only if the core-lock test passes there, and that test requires the
        // creation site to be named from this path.
        EXPECT_EQ(childprocess::run(again, output), 0) << output;
        EXPECT_FALSE(fs::exists(root / folder / "injected"));
    }
    fs::remove_all(root);
}

TEST_F(LockOrder, DestroyedLocksTakeTheirOrdersWithThem) {
    hostkal::setLockCheckMode(hostkal::LockCheckMode::kCollect);
    Mutex keep("keep");
    {
        Mutex gone("gone");
        takeInOrder(keep, gone);
    }
    Mutex fresh("fresh");  // may reuse the storage of "gone"
    // Had the order keep -> gone outlived gone, a lock at its reused address would carry it, and
    // fresh -> keep would be reported as an inversion.
    takeInOrder(fresh, keep);
    EXPECT_EQ(hostkal::lockFailureCount(), 0u);
}

TEST_F(LockOrder, FirstInversionAbortsByDefault) {
    // kAbort is set inside the death statement, so only the child aborts; the expected text shows
    // the report layout: the kind, then the lock taken, then the lock held.
    EXPECT_DEATH(
        {
            hostkal::setLockCheckMode(hostkal::LockCheckMode::kAbort);
            Mutex alpha("alpha");
            Mutex beta("beta");
            takeInOrder(alpha, beta);
            takeInOrder(beta, alpha);
        },
        "lock order inversion\n  taking alpha\n  while holding beta");
}

// A second acquisition of the same layer mutex on one thread aborts even in collect mode.
TEST_F(LockOrder, RecursiveAcquisitionOfTheLayerMutexAborts) {
    EXPECT_DEATH(
        {
            hostkal::setLockCheckMode(hostkal::LockCheckMode::kCollect);
            Mutex m("solo");
            m.lock();
            m.lock();
        },
        "recursive acquisition of solo");
}

TEST_F(LockOrder, SleepingUnderASpinLockIsReported) {
    hostkal::setLockCheckMode(hostkal::LockCheckMode::kCollect);
    // The spin lock is taken with interrupts saved; the returned state must be handed back on
    // release.
    void* spin = nQOKAL100_createSpinLock();
    hostkal::nameLock(spin, "isr lock");
    const u64 state = nQOKAL110_acquireSpinLockInterrupt(spin);
    // Sleeping while the spin lock is held is reported with "sleeping" as the taken side.
    nQOKAL250_sleepTimeout(10);
    nQOKAL110_releaseSpinLockInterrupt(spin, state);
    nQOKAL100_destroySpinLock(spin);
    auto failures = hostkal::takeLockFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].held, "isr lock");
    EXPECT_EQ(failures[0].taken, "sleeping");
}

// Each EXPECT_DEATH runs in its own child; the mutex and event are made before the interrupt scope
// opens, so only the lock or wait inside it is the offence.
TEST_F(LockOrder, SleepingWaitingOrTakingAMutexInInterruptContextIsCaught) {
    EXPECT_DEATH(
        {
            hostkal::InterruptContextScope isr;
            nQOKAL250_sleepTimeout(1000);
        },
        "sleeping called in interrupt context");
    EXPECT_DEATH(
        {
            tStatus status;
            tMutex mutex(status);
            hostkal::InterruptContextScope isr;
            tAutoLock<tMutex> guard(mutex);
        },
        "taking a mutex called in interrupt context");
    EXPECT_DEATH(
        {
            tStatus status;
            tEvent event(true, 0, status);
            hostkal::InterruptContextScope isr;
            event.wait(5, false, status);
        },
        "waiting on a single-use event called in interrupt context");
}

// Taking a spin lock and signalling an event inside InterruptContextScope raise no failure, and
// the event count of 1 shows the signal took effect.
TEST_F(LockOrder, SpinLocksAndSignalsAreAllowedInInterruptContext) {
    tStatus status;
    tSpinLock spin(status);
    tEvent event(true, 0, status);
    {
        hostkal::InterruptContextScope isr;
        tAutoLock<tSpinLock> guard(spin);
        event.signal();
    }
    EXPECT_EQ(event.getCount(), 1);
    EXPECT_EQ(hostkal::lockFailureCount(), 0u);
}
