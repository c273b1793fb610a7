// Reservation clients over a device's bundle of managers: attaching ids, the cache, closing, deferred
// releases completed by the idle pass, and the release callbacks.
#include <memory>
#include <string>

#include "tests/reservation/support.h"

namespace {

using namespace restest;

// A device's reservation back end as the basecard builds it: all six codes the general one, two
// engine contexts, and three exclusive switches "S1".."S3" (ids 1-3).
class Device {
  public:
    // Registration order fixes the ids: acquisition gets context 1 and generation gets 2, and S1
    // to S3 get policy ids 1 to 3. The destructor relies on these ids. Every step shares one
    // status, which is checked once at the end.
    explicit Device(bool useIdleTrackerStatus = false)
        : resources(kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, useIdleTrackerStatus),
          acquisition("Acquisition Engine", built),
          generation("Generation Engine", built) {
        // built is written by the slave constructors before this body runs. That only works
        // because it is declared before them.
        tStatus& status = built;
        resources.activityManager().registerDeviceActivityAccess(&acquisition, status);
        resources.activityManager().registerDeviceActivityAccess(&generation, status);
        for (const char* name : {"S1", "S2", "S3"}) {
            switches.push_back(new (status, true) ExclusiveReservationPolicy(name, -1, -2, -3, -4, -5, -6, status));
            resources.reservationManager().registerPolicy(switches.back(), status);
        }
        EXPECT_TRUE(status.isSuccess());
    }
    // Unregisters by the ids that the constructor's order produced, not by stored ids. Policy
    // objects are deleted only after they leave the manager.
    ~Device() {
        for (u32 id = 1; id <= 3; ++id) {
            tStatus status;
            resources.reservationManager().unregisterPolicy(policyId(id), status);
        }
        for (u32 id = 1; id <= 2; ++id) {
            tStatus status;
            resources.activityManager().unregisterDeviceActivityAccess(DeviceActivityContextID(id), status);
        }
        for (auto* policy : switches) delete policy;
    }

    // The caller owns the returned client and gets the attach result in status. Deleting the
    // client detaches it and releases its reservations.
    ReservationClient* open(const char* descriptor, u32 id, tStatus& status) {
        return new (status, true) ReservationClient(descriptor, client(id), resources, status);
    }

    // Must stay the first member, because the initializers of acquisition and generation write
    // into it.
    tStatus built;
    ReservationClientExternalResources resources;
    DeviceActivityAccessSlave acquisition, generation;
    std::vector<ExclusiveReservationPolicy*> switches;
};

class Clients : public ::testing::Test {
  protected:
    void SetUp() override {
        // Resets the tracker and takes a block count before each test, so the count at teardown is
        // compared against a clean start.
        hostidle::reset();
        blocks = liveBlocks();
    }
    void TearDown() override {
        // Every test's device and clients are gone by now: nothing of them may stay allocated.
        EXPECT_EQ(liveBlocks(), blocks);
        // Resets the tracker and clears any armed failure, so a test that stops early through an
        // ASSERT cannot affect the next one.
        hostidle::reset();
        hostkal::clearAllocationFailures();
    }
    uint64_t blocks = 0;
};

// A second client with the same id 5 fails to attach in several ways. None of these failures may
// drop the first client's tracker reference or its descriptor.
TEST_F(Clients, FailedAttachNeverReleasesATokenItDidNotTake) {
    struct Case {
        const char* what;
        const char* descriptor;
        u32 id;
        void (*inject)();
        i64 code;
    };
    // failAllocationAt(2) skips the client object's own allocation and fails the next one. The
    // tracker failure hits the first Reference operation.
    const Case cases[] = {
        {"null descriptor", nullptr, 5, [] {}, kGeneral},
        {"descriptor too long", nullptr /* set below */, 5, [] {}, kGeneral},
        {"reference refused", "B", 5, [] { hostidle::failAt(hostidle::Operation::Reference, 1); }, -51353},
        {"no memory for the entry", "B", 5, [] { hostkal::failAllocationAt(2); }, nQOAPALS100::kStatusMemoryFull},
        {"id 0", "B", 0, [] {}, -51150},
    };
    // 257 characters long. It lives outside the table so that its buffer outlives the loop. Its
    // row holds nullptr, and the loop swaps the string in by name.
    const std::string tooLong(257, 'b');
    Device device;
    tStatus status;
    ReservationClient* first = device.open("A", 5, status);
    ASSERT_TRUE(status.isSuccess());
    for (const Case& c : cases) {
        const char* descriptor = c.descriptor;
        if (std::string(c.what) == "descriptor too long") descriptor = tooLong.c_str();
        tStatus s;
        c.inject();
        // The client object comes first (one allocation); the injection is aimed at the attach.
        auto* second = new (s, true) ReservationClient(descriptor, client(c.id), device.resources, s);
        // Cleared right after construction so that the checks and the delete below allocate
        // normally.
        hostkal::clearAllocationFailures();
        ASSERT_NE(second, nullptr) << c.what;
        EXPECT_EQ(s.getCode(), c.code) << c.what;
        EXPECT_FALSE(second->isAttached()) << c.what;
        delete second;
        // The first client's reference and descriptor are untouched.
        EXPECT_EQ(hostidle::referenceCount(5), 1u) << c.what;
        qohtl::String out;
        tStatus find;
        // Reads the descriptor back with room for up to 256 characters.
        first->findReservationClientIDDescriptor(client(5), 256, out, find);
        EXPECT_EQ(text(out), "A") << c.what;
    }
    delete first;
    EXPECT_EQ(hostidle::liveIdentifiers(), 0u);
}

// Two clients attach with id 7, so the tracker counts 2 references. The reservations belong to the
// id, so closing either client frees all three switches.
TEST_F(Clients, SharedIdsShareReservationsAndTheFirstCloseReleasesThem) {
    Device device;
    tStatus status;
    ReservationClient* one = device.open("session 1", 7, status);
    ReservationClient* two = device.open("session 2", 7, status);
    // One reference per attached client.
    EXPECT_EQ(hostidle::referenceCount(7), 2u);
    rfvrdreserve::DirtinessList dirt;
    rfvrdreserve::ReserveErrorInfo error{};
    one->reserve(ids({1, 2, 3}), dirt, error, status);
    ASSERT_TRUE(status.isSuccess());
    delete one;
    for (auto& s : device.switches) EXPECT_EQ(s->reserveCount(), 0u);
    EXPECT_EQ(hostidle::referenceCount(7), 1u);
    delete two;  // its release of the already erased entry is dropped
    EXPECT_EQ(hostidle::liveIdentifiers(), 0u);
}

TEST_F(Clients, ClosingReleasesEveryReservation) {
    Device device;
    tStatus status;
    ReservationClient* holder = device.open("holder", 11, status);
    ReservationClient* other = device.open("other", 12, status);
    rfvrdreserve::DirtinessList dirt;
    rfvrdreserve::ReserveErrorInfo error{};
    holder->reserve(ids({1, 2, 3}), dirt, error, status);
    // Reserving an id the client already holds succeeds, and the check below shows the switch
    // still ends at zero after close.
    holder->reserve(ids({2}), dirt, error, status);
    ASSERT_TRUE(status.isSuccess());
    other->reserve(ids({2}), dirt, error, status);
    // The conflict returns -1, and error names policy 2 and its holder, client 11.
    EXPECT_EQ(status.getCode(), -1);
    EXPECT_EQ(error.policyId.value, 2u);
    EXPECT_EQ(error.conflictingClient.value, 11u);
    delete holder;
    for (auto& s : device.switches) EXPECT_EQ(s->reserveCount(), 0u);
    // The only client with id 11 is gone, so the tracker no longer knows the id at all.
    EXPECT_FALSE(hostidle::referenceCount(11).has_value());
    tStatus again;
    other->reserve(ids({1, 2, 3}), dirt, error, again);
    EXPECT_TRUE(again.isSuccess());
    delete other;
}

// Each step replaces the whole cache, whether the new list is longer, shorter, empty or the
// cache's own contents. Reserving the cache then reports clean or dirty.
TEST_F(Clients, ReservationCache) {
    Device device;
    tStatus status;
    ReservationClient* c = device.open("cache", 20, status);
    struct Step {
        const char* what;
        std::vector<u32> cache;  // empty with self = true: the cache's own contents
        bool self;
        std::vector<u32> expected;
    };
    const Step steps[] = {
        {"first list", {1, 2}, false, {1, 2}},
        {"own contents", {}, true, {1, 2}},
        {"longer list", {3, 2, 1}, false, {3, 2, 1}},
        {"shorter list", {2}, false, {2}},
        {"empty list", {}, false, {}},
    };
    for (const Step& step : steps) {
        tStatus s;
        if (step.self) {
            // Source and destination are the same list, and the contents must survive the copy.
            c->setReservationCache(c->reservationCache(), s);
        } else {
            rfvrdreserve::PolicyIDList list;
            for (u32 v : step.cache) list.push_back(policyId(v), s);
            c->setReservationCache(list, s);
        }
        EXPECT_TRUE(s.isSuccess()) << step.what;
        std::vector<u32> got;
        for (auto id : c->reservationCache()) got.push_back(id.value);
        EXPECT_EQ(got, step.expected) << step.what;
    }
    // The cache is empty at this point, so reserving it succeeds as clean and no switch gets
    // counted.
    bool allClean = false;
    rfvrdreserve::ReserveErrorInfo error{};
    c->reserveCache(allClean, error, status);
    EXPECT_TRUE(allClean);
    for (auto& sw : device.switches) EXPECT_EQ(sw->reserveCount(), 0u);

    c->setReservationCache(ids({1, 3}), status);
    c->reserveCache(allClean, error, status);
    EXPECT_FALSE(allClean);  // first owner of both: dirty
    // switches[0] is S1 (id 1). This check confirms that the cache actually took the switch.
    EXPECT_EQ(device.switches[0]->reserveCount(), 1u);
    c->releaseCache(status);
    c->reserveCache(allClean, error, status);
    EXPECT_TRUE(allClean);  // same owner again: clean
    EXPECT_TRUE(status.isSuccess());

    // A failed copy leaves the cache as it was.
    const auto longer = ids({1, 2, 3, 1, 2, 3, 1, 2, 3});
    hostkal::failAllocationAt(1);
    tStatus fail;
    c->setReservationCache(longer, fail);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(fail.getCode(), nQOAPALS100::kStatusMemoryFull);
    // Still {1, 3}, the cache set before the failed copy.
    EXPECT_EQ(c->reservationCache().size(), 2u);
    delete c;
}

// a, b and c hold S1, S2 and S3. Only a and b defer their releases. Idleness is set per client id
// in the host tracker, and a client not marked busy, like c, is never released here.
TEST_F(Clients, DeferredReleasesTakenByTheIdlePass) {
    Device device;
    tStatus status;
    ReservationClient* a = device.open("a", 30, status);
    ReservationClient* b = device.open("b", 31, status);
    ReservationClient* c = device.open("c", 32, status);
    rfvrdreserve::DirtinessList dirt;
    rfvrdreserve::ReserveErrorInfo error{};
    a->reserve(ids({1}), dirt, error, status);
    b->reserve(ids({2}), dirt, error, status);
    c->reserve(ids({3}), dirt, error, status);
    hostidle::setIdle(30, false);
    hostidle::setIdle(31, false);
    const DeviceActivityContextID acquisition = a->findDeviceActivityContextID(str("Acquisition Engine"), status);
    EXPECT_EQ(acquisition.value, 1u);
    EXPECT_EQ(a->findDeviceActivityContextID(str("Generation Engine"), status).value, 2u);
    a->deferReleaseUntilIdle(acquisition, ids({1}), status);
    b->deferReleaseUntilIdle(DeviceActivityContextID(2), ids({2}), status);
    ASSERT_TRUE(status.isSuccess());

    struct Pass {
        const char* what;
        std::vector<u32> becomeIdle;
        // The expected reserve counts of S1, S2 and S3 after the pass.
        u32 counts[3];
    };
    const Pass passes[] = {
        {"both busy: nothing goes", {}, {1, 1, 1}},
        {"a idle: only a's goes", {30}, {0, 1, 1}},
        {"b idle too", {31}, {0, 0, 1}},
    };
    for (const Pass& pass : passes) {
        // Idle flags persist across passes, so each row lists only the ids that newly become idle.
        for (u32 id : pass.becomeIdle) hostidle::setIdle(id, true);
        // Any client's call completes every client's due releases.
        c->releaseIdleResources(status);
        EXPECT_TRUE(status.isSuccess()) << pass.what;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(device.switches[i]->reserveCount(), pass.counts[i]) << pass.what;
    }
    delete a;
    delete b;
    delete c;
    EXPECT_EQ(hostidle::liveIdentifiers(), 0u);
}

TEST_F(Clients, ReleaseCallbacks) {
    {
        // With the tracker's status in use, a successful deferral marks the client busy.
        Device device(true);
        tStatus status;
        ReservationClient* a = device.open("a", 40, status);
        rfvrdreserve::DirtinessList dirt;
        rfvrdreserve::ReserveErrorInfo error{};
        a->reserve(ids({1}), dirt, error, status);
        a->deferReleaseUntilIdle(DeviceActivityContextID(1), ids({1}), status);
        EXPECT_TRUE(status.isSuccess());
        EXPECT_EQ(hostidle::statusValue(40), 0);
        delete a;
    }
    tStatus null;
    // With client id 0, setIdleStatus reports kStatusBadSize, while ignoreIdleStatus succeeds for
    // the same call.
    rfvrdreserve_impl::setIdleStatus(client(0), true, null);
    EXPECT_EQ(null.getCode(), nQOAPALS100::kStatusBadSize);
    tStatus ignored;
    rfvrdreserve_impl::ignoreIdleStatus(client(0), true, ignored);
    EXPECT_TRUE(ignored.isSuccess());
}

TEST_F(Clients, ForwardedLookups) {
    Device device;
    tStatus status;
    ReservationClient* c = device.open("looker", 50, status);
    EXPECT_EQ(c->getReservationClientID().value, 50u);
    EXPECT_EQ(c->findReservationPolicyID(str("S2"), status).value, 2u);
    qohtl::String out;
    // A size of 2 still returns the two-character "S3".
    c->findReservationPolicyIDDescriptor(policyId(3), 2, out, status);
    EXPECT_EQ(text(out), "S3");
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(c->getNumOfReservableChildIDs(policyId(1), status), 0u);
    EXPECT_EQ(status.getCode(), kGeneral);  // no metaresource on a device
    tStatus list;
    c->setIsListModeActive(true, list);
    EXPECT_TRUE(list.isSuccess());  // exclusive policies ignore list mode
    delete c;

    // The constructor that takes a new idle identifier.
    tStatus s;
    auto& r = device.resources;
    // Takes the managers as separate pointers, passing the reservation manager and the client id
    // manager twice each. The client gets a fresh id from the tracker, which holds one reference
    // to it until the delete.
    auto* made = new (s, true) ReservationClient("made", &r.reservationManager(), &r.reservationManager(),
                                                 &r.metaresourceManager(), &r.clientIdManager(),
                                                 &r.clientIdManager(), &r.activityManager(), s);
    ASSERT_TRUE(s.isSuccess());
    EXPECT_TRUE(made->isAttached());
    EXPECT_EQ(hostidle::referenceCount(made->getReservationClientID().value), 1u);
    delete made;
    EXPECT_EQ(hostidle::liveIdentifiers(), 0u);
}

}  // namespace
