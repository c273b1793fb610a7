// Bus and device services: PDO creation, linking, children, states, FDO insertion and release.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/platform/bds.h"
#include "core/platform/codes/platform_codes.h"
#include "host/bds/bds_control.h"

namespace {

// Counters bumped by the PDO and FDO callbacks; they live across tests, so tests that check them
// call resetCounts first.
std::atomic<int> gReleases{0};
std::atomic<int> gInserts{0};
std::atomic<int> gRemoves{0};
std::atomic<int> gEnumerations{0};
// The only FDO storage; each insert call overwrites it, so only one driver instance is live at a
// time.
nBDS_tFDO gFdo;

// Release callback for linked PDOs. It destroys with 24 bytes, the same extension size makePdo
// creates with.
void release(nBDS_tPDO* pdo) {
    ++gReleases;
    nBDS_destroyPDO(pdo, 24);
}
// Leading size field, then the release callback; the remaining slots stay zero.
const nBDS_tPDOOperations kPdoOps = {sizeof(nBDS_tPDOOperations), release, {}};

void noOp(nBDS_tFDO*) {}
void removeChildren(nBDS_tFDO*) { ++gRemoves; }
void enumerate(nBDS_tFDO*) { ++gEnumerations; }
// Only removeChildren and enumerate are counted; the first callback does nothing.
const nBDS_tFDOOperations kFdoOps = {sizeof(nBDS_tFDOOperations), noOp, removeChildren, enumerate, {}};

// Declared ahead because gDriver names insert and insert stores &gDriver into gFdo.
void* insert(nBDS_tPDO* pdo, void* context);
// Null-terminated match list. makePdo copies its first entry into a PDO's identity so that this
// driver matches.
const char* const kMatch[] = {"pci:bds-test", nullptr};
nBDS_tDriverDescriptor gDriver = {"bdstest", insert, kMatch, {}};

// Runs when a matching, linked PDO starts; the insert status is checked here because the callback
// itself cannot fail the test's ASSERTs.
void* insert(nBDS_tPDO* pdo, void* context) {
    ++gInserts;
    gFdo = {&kFdoOps, &gDriver, pdo};
    EXPECT_EQ(nBDS_insertFDO(&gFdo, context), 0);
    return &gFdo;
}

void resetCounts() { gReleases = gInserts = gRemoves = gEnumerations = 0; }

// The tag passed to the device lock is recorded as "device:nBDS_setPDOTargetState", which the
// lifecycle test looks for in lockTags.
void setTarget(nBDS_tPDO* pdo, u32 state) {
    nBDS_lockDevice(pdo, "nBDS_setPDOTargetState");
    nBDS_setPDOTargetState_nolock(pdo, state);
    nBDS_unlockDevice(pdo);
}

// Polls as a driver does, bounded.
bool reaches(nBDS_tPDO* pdo, u32 state) {
    // At most 2000 polls one millisecond apart, roughly two seconds, before giving up.
    for (int i = 0; i < 2000; ++i) {
        if (nBDS_getDeviceCurrentState(pdo) == state) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// With identity, slot 1 of the 24-byte extension (three 8-byte pointers) gets the match string and
// slot 2 stays zero, so identity reads as a one-entry null-terminated list shaped like kMatch.
// Slot 0 stays zero for the extension check.
nBDS_tPDO* makePdo(bool identity) {
    nBDS_lockTopology("test:create");
    nBDS_tPDO* root = nBDS_getRootDevice_nolock();
    nBDS_unlockTopology();
    nBDS_tPDO* pdo = nBDS_createPDO(&kPdoOps, &gDriver, root, 24);
    // A failed creation, such as one forced by failCreatePdoAt, returns null without touching the
    // extension.
    if (pdo != nullptr && identity) {
        auto** extension = static_cast<const char**>(pdo->extension);
        extension[1] = kMatch[0];
        pdo->identity = &extension[1];
    }
    return pdo;
}

TEST(Bds, PdoLifecycleInsertsTheFdoAndReleasesOnce) {
    resetCounts();
    ASSERT_EQ(nBDS_registerDriver(&gDriver), 0);
    nBDS_tPDO* pdo = makePdo(true);
    ASSERT_NE(pdo, nullptr);
    EXPECT_EQ(static_cast<uint64_t*>(pdo->extension)[0], 0u);  // extension starts zeroed
    nBDS_lockTopology("apal:createAndInitializeDevice");
    // Linking and the first target are set under one topology lock. Its tag shows up as
    // "topology:apal:createAndInitializeDevice".
    ASSERT_EQ(nBDS_linkPDOToParent_nolock(pdo, nullptr), 0);
    setTarget(pdo, kBDSStateStarted);
    nBDS_unlockTopology();
    ASSERT_TRUE(reaches(pdo, kBDSStateStarted));
    // Waiting for settling lets the insert callback finish before gInserts is read.
    ASSERT_TRUE(hostbds::waitSettled());
    EXPECT_EQ(gInserts, 1);

    ASSERT_EQ(nBDS_requestDeviceEnumeration(pdo), 0);
    ASSERT_TRUE(hostbds::waitSettled());
    EXPECT_EQ(gEnumerations, 1);

    // Removing runs removeChildren once; gone then triggers release once and leaves no live PDO.
    setTarget(pdo, kBDSStateRemoving);
    ASSERT_TRUE(reaches(pdo, kBDSStateRemoving));
    EXPECT_EQ(gRemoves, 1);
    setTarget(pdo, kBDSStateGone);
    ASSERT_TRUE(hostbds::waitSettled());
    EXPECT_EQ(gReleases, 1);
    EXPECT_EQ(hostbds::livePdos(), 0u);

    const auto tags = hostbds::lockTags();
    EXPECT_NE(std::find(tags.begin(), tags.end(), "topology:apal:createAndInitializeDevice"), tags.end());
    EXPECT_NE(std::find(tags.begin(), tags.end(), "device:nBDS_setPDOTargetState"), tags.end());
    nBDS_unregisterDriver(&gDriver);
}

// An unlinked PDO with no identity still moves to its target state, but no driver is inserted.
TEST(Bds, CurrentStateFollowsTargetEvenUnlinked) {
    resetCounts();
    nBDS_tPDO* pdo = makePdo(false);
    setTarget(pdo, kBDSStateRemoving);
    EXPECT_TRUE(reaches(pdo, kBDSStateRemoving));
    EXPECT_EQ(gInserts, 0);
    nBDS_destroyPDO(pdo, 24);  // destroying never calls release
    ASSERT_TRUE(hostbds::waitSettled());
    EXPECT_EQ(gReleases, 0);
    EXPECT_EQ(hostbds::livePdos(), 0u);
}

TEST(Bds, ChildrenAreWalkedInLinkOrder) {
    nBDS_tPDO* parent = makePdo(false);
    nBDS_tPDO* a = makePdo(false);
    nBDS_tPDO* b = makePdo(false);
    nBDS_lockTopology("test:children");
    ASSERT_EQ(nBDS_linkPDOToParent_nolock(parent, nullptr), 0);
    ASSERT_EQ(nBDS_linkPDOToParent_nolock(a, parent), 0);
    ASSERT_EQ(nBDS_linkPDOToParent_nolock(b, parent), 0);
    // A PDO can be linked only once, so a second link of b fails.
    EXPECT_NE(nBDS_linkPDOToParent_nolock(b, parent), 0);  // linked once
    EXPECT_EQ(nBDS_getNextChild_nolock(parent, nullptr), a);
    EXPECT_EQ(nBDS_getNextChild_nolock(parent, a), b);
    EXPECT_EQ(nBDS_getNextChild_nolock(parent, b), nullptr);
    nBDS_unlockTopology();
    // Destroying a child unlinks it, so the walk from the start then begins at b.
    nBDS_destroyPDO(a, 24);
    nBDS_lockTopology("test:children");
    EXPECT_EQ(nBDS_getNextChild_nolock(parent, nullptr), b);
    nBDS_unlockTopology();
    nBDS_destroyPDO(b, 24);
    nBDS_destroyPDO(parent, 24);
}

TEST(Bds, WorkerThreadsAndInjectedFailures) {
    nQOAPALS100::tStatus status;
    void* worker = nBDS_addWorkerThread(status);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(hostbds::liveWorkerThreads(), 1u);
    nBDS_removeWorkerThread(worker);
    // Removing null is accepted and changes no count.
    nBDS_removeWorkerThread(nullptr);
    EXPECT_EQ(hostbds::liveWorkerThreads(), 0u);

    // The next add fails with kStatusResourceUnavailable, and that failed status then makes later
    // adds return null without trying.
    hostbds::failWorkerThreadAt(1);
    EXPECT_EQ(nBDS_addWorkerThread(status), nullptr);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusResourceUnavailable);
    EXPECT_EQ(nBDS_addWorkerThread(status), nullptr);  // a failed status does nothing

    // The next PDO creation returns null, and makePdo passes that null through.
    hostbds::failCreatePdoAt(1);
    EXPECT_EQ(makePdo(false), nullptr);
}

}  // namespace
