// Discovery of the context tree from the directory in subsystem 0, through the register port, and the
// refusal of malformed directories: each refused with its code and nothing left allocated.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/regaccess/ifw/ifw_codes.h"
#include "ifw_fixture.h"

namespace ifwtest {
namespace {

using hosthw::ifw::DirectoryContext;
using hosthw::ifw::DirectoryData;
using hosthw::ifw::DirectoryEntry;
using qoifw::ContextInterface;
using qoifw::SubsystemMap;

// Every test starts with a working port, because SetUp fails the test unless makePort returns 0.
class Discovery : public PortBench {
  protected:
    void SetUp() override {
        PortBench::SetUp();
        ASSERT_EQ(makePort(), 0);
    }

    // Discovers the directory; returns the code, keeps the map when it succeeded.
    i64 discover(const DirectoryData& data) {
        // The directory must be in place before construction, because SubsystemMap reads it
        // through the port inside its constructor.
        space.setDirectory(data);
        // The snapshot is taken after setDirectory, so only blocks allocated by discovery itself
        // are compared later.
        const auto before = hostkal::allocationStats().liveBlocks;
        tStatus status;
        map.reset(new (status, true) SubsystemMap(port.get(), status));
        // On a fatal status the map is deleted at once. The live-block count must then equal the
        // snapshot, so a refused directory must free every block, including the map object.
        if (status.isFatal()) {
            map.reset();
            EXPECT_EQ(hostkal::allocationStats().liveBlocks, before) << "discovery left blocks behind";
        }
        return status.getCode();
    }

    // Builds one entry per pair and numbers uids from 1 across all entries in the order listed.
    // Braced initializers evaluate left to right, so the base uses the uid already incremented:
    // the first context, uid 1, gets base 0x200. The fifth field is the child count, as the tree
    // tests below show.
    static DirectoryData flat(std::vector<std::pair<uint64_t, std::vector<uint64_t>>> entries) {
        DirectoryData d;
        uint64_t uid = 1;
        for (auto& [subsystem, children] : entries) {
            DirectoryEntry e;
            e.subsystemId = subsystem;
            for (uint64_t c : children) e.contexts.push_back({uid++, 1, 0, 0, c, 0x100 * uid});
            d.entries.push_back(e);
        }
        return d;
    }

    u16 uidOf(const ContextInterface* c) {
        tStatus s;
        // The lookup status is discarded; only the uid is returned.
        return c->getInfo(s).uid;
    }
    // Returns the children's uids in discovery order and keeps repeats, so two children with the
    // same uid both appear.
    std::vector<u16> childUids(const ContextInterface* c) {
        qoifw::ContextVector v;
        tStatus s;
        c->getChildren(v, s);
        std::vector<u16> out;
        for (auto* child : v) out.push_back(uidOf(child));
        return out;
    }
    const ContextInterface* at(u32 index) {
        tStatus s;
        // Indexes the pre-order listing. An index past the end returns nullptr with -52005.
        return map->getContext(index, s);
    }

    // Stays null after any refused directory, which MalformedDirectory checks.
    CorePtr<SubsystemMap> map;
};

TEST_F(Discovery, TheStandardDirectoryGivesTheExpectedTree) {
    ASSERT_EQ(discover(hosthw::ifw::standardDirectory()), 0);
    ASSERT_EQ(map->getContextCount(), 19u);
    const ContextInterface* root = at(0);
    EXPECT_EQ(uidOf(root), 1);
    // The root's children appear in the directory's order, not sorted by uid.
    EXPECT_EQ(childUids(root), (std::vector<u16>{2401, 2400, 110, 2404, 2406}));
    for (u16 engine : {2400, 2401}) {
        tStatus s;
        const ContextInterface* e = root->getChild(engine, 0, s);
        ASSERT_NE(e, nullptr);
        // Both engines have the same children, including two 704 contexts, which getChild cannot
        // tell apart but getChildrenWithUid returns together.
        EXPECT_EQ(childUids(e), (std::vector<u16>{700, 701, 702, 704, 704, 108}));
        const ContextInterface* tdc = e->getChild(108, 0, s);
        u8 subsystem = 0;
        u64 base = 0;
        tdc->getSubsystemAndOffset(&subsystem, &base, s);
        EXPECT_EQ(subsystem, 1);
        // Gives 0x1600 for 2401 and 0x2600 for 2400.
        EXPECT_EQ(base, (engine == 2401 ? 0x1000u : 0x2000u) + 0x600u);  // acquisition first
        qoifw::ContextVector clocks;
        e->getChildrenWithUid(704, clocks, s);
        EXPECT_EQ(clocks.size(), 2u);
        EXPECT_EQ(s.getCode(), 0);
    }
    tStatus s;
    const ContextInterface* list = root->getChild(2404, 0, s);
    u8 subsystem = 0;
    // Passing nullptr for the offset asks for the subsystem alone without a status error.
    list->getSubsystemAndOffset(&subsystem, nullptr, s);
    EXPECT_EQ(subsystem, 2);
    // Pre-order trace: root 0, the 2401 subtree at 1 to 7 (seven nodes), the 2400 subtree at 8 to
    // 14, 110 at 15, so 2404 lands at 16.
    EXPECT_EQ(map->getContextIndex(list, s), 16u);
    // The directory was acknowledged.
    EXPECT_TRUE(space.directory().readyCleared());
}

TEST_F(Discovery, OneContextWithoutChildrenIsTheRoot) {
    ASSERT_EQ(discover(flat({{1, {0}}})), 0);
    EXPECT_EQ(map->getContextCount(), 1u);
    EXPECT_TRUE(childUids(at(0)).empty());
}

TEST_F(Discovery, EntriesAreOrderedBySubsystemAndOrphansJoinTheRoot) {
    // flat numbers uids in the order listed, so the subsystem-5 context is uid 1 and the
    // subsystem-2 context is uid 2.
    ASSERT_EQ(discover(flat({{5, {0}}, {2, {0}}})), 0);
    // uid 2 came from subsystem 2: it is the root, the subsystem-5 context its only child.
    EXPECT_EQ(uidOf(at(0)), 2);
    EXPECT_EQ(childUids(at(0)), (std::vector<u16>{1}));
}

TEST_F(Discovery, PreOrderListingWithNestedChildren) {
    // Child counts 2,1,0,0: uid 1 has two children. Its first child, uid 2, takes uid 3 as its own
    // child, so uid 1's second child is uid 4, listed after uid 2's whole subtree.
    ASSERT_EQ(discover(flat({{1, {2, 1, 0, 0}}})), 0);
    EXPECT_EQ(childUids(at(0)), (std::vector<u16>{2, 4}));
    EXPECT_EQ(childUids(at(1)), (std::vector<u16>{3}));
    EXPECT_TRUE(childUids(at(3)).empty());
}

TEST_F(Discovery, IndexAndContextLookupsRefuseWhatIsNotTheirs) {
    // Two contexts, at indices 0 and 1, so index 2 is past the end.
    ASSERT_EQ(discover(flat({{1, {1, 0}}})), 0);
    tStatus s;
    EXPECT_EQ(map->getContext(2, s), nullptr);
    EXPECT_EQ(s.getCode(), -52005);
    qoifw::Context foreign;
    tStatus t;
    // A context built outside this map has no index here and gives 0 with -52005, as nullptr does.
    EXPECT_EQ(map->getContextIndex(&foreign, t), 0u);
    EXPECT_EQ(t.getCode(), -52005);
    tStatus n;
    map->getContextIndex(nullptr, n);
    EXPECT_EQ(n.getCode(), -52005);
}

// One refusal case: its name becomes the test suffix, make builds the directory, and code is the
// expected discovery status.
struct Malformed {
    const char* name;
    std::function<DirectoryData()> make;
    i64 code;
};

class MalformedDirectory : public Discovery, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedDirectory, IsRefusedWithNothingLeft) {
    // discover already checks that no blocks were left behind when the status is fatal.
    EXPECT_EQ(discover(GetParam().make()), GetParam().code);
    EXPECT_EQ(map, nullptr);
}

// Builds a single entry like flat, but every base is 0 and the subsystem defaults to 1.
DirectoryData withFlat(std::vector<uint64_t> children, uint64_t subsystem = 1) {
    DirectoryData d;
    DirectoryEntry e;
    e.subsystemId = subsystem;
    uint64_t uid = 1;
    for (uint64_t c : children) e.contexts.push_back({uid++, 1, 0, 0, c, 0});
    d.entries.push_back(e);
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDirectory,
    ::testing::Values(
        Malformed{"BadSignature",
                  [] {
                      auto d = withFlat({0});
                      d.signature = 0x6EA05;
                      return d;
                  },
                  qoifw::kStatusBadDirectorySignature},
        Malformed{"DirectoryTooOld",
                  [] {
                      auto d = withFlat({0});
                      // The low 32 bits hold the version and the high 32 the oldest compatible
                      // one; version 1 with oldest 0 is refused as hardware too old.
                      d.version = 1;
                      return d;
                  },
                  qoifw::kStatusHardwareTooOld},
        Malformed{"DriverTooOld",
                  [] {
                      auto d = withFlat({0});
                      // Version 5 with oldest compatible version 3 is refused as driver too old.
                      d.version = 5 | uint64_t{3} << 32;
                      return d;
                  },
                  qoifw::kStatusDriverTooOld},
        Malformed{"VersionPairInverted",
                  [] {
                      auto d = withFlat({0});
                      d.version = 1 | uint64_t{2} << 32;  // version below its own oldest
                      return d;
                  },
                  -52018},
        Malformed{"NoEntries", [] { return DirectoryData{}; }, -52003},
        Malformed{"EntryCountOver255",
                  [] {
                      auto d = withFlat({0});
                      // The declared entry count is 256 while one entry is present, which exceeds
                      // the 255 limit.
                      d.entryCount = 256;
                      return d;
                  },
                  -52003},
        Malformed{"NoContexts",
                  [] {
                      DirectoryData d;
                      // A single entry with no contexts has nothing to serve as root.
                      d.entries.push_back(DirectoryEntry{});
                      return d;
                  },
                  -52003},
        Malformed{"ChildCountsReachTheTotal", [] { return withFlat({1, 1}); }, -52003},
        Malformed{"ChildrenRunPastTheEnd", [] { return withFlat({0, 2, 0}); }, -52003},
        Malformed{"RootOver255",
                  [] { return withFlat(std::vector<uint64_t>(257, 0)); },
                  -52003},
        Malformed{"TooManyContextsInOneEntry",
                  [] {
                      auto d = withFlat({0});
                      // One context more than the per-entry limit is declared, although the entry
                      // holds just one.
                      d.entries[0].contextCount = SubsystemMap::kMaxContextsPerEntry + 1;
                      return d;
                  },
                  -52003},
        Malformed{"TooManyContextsInAll",
                  [] {
                      DirectoryData d;
                      for (int i = 0; i < 5; ++i) {
                          DirectoryEntry e;
                          e.subsystemId = static_cast<uint64_t>(i + 1);
                          // Five entries of 1000 contexts each give 5000 in all.
                          e.contexts.resize(1000);
                          d.entries.push_back(e);
                      }
                      return d;
                  },
                  -52003},
        Malformed{"ContextCountAboveWhatTheEntryHolds",
                  [] {
                      // Contexts the entry does not have read as zeros: one more orphan for the root.
                      auto d = withFlat({1, 0});
                      // 300 declared against 2 present: uid 1 takes uid 2 as its child and the 298
                      // zero contexts join it as orphans, giving the root 299 children.
                      d.entries[0].contextCount = 300;
                      return d;
                  },
                  -52003}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST_F(Discovery, AReadyFlagThatNeverRisesTimesOutOnTheVirtualClock) {
    auto d = withFlat({0});
    // The flag never rises, so discovery gives up. The directory is then never acknowledged, which
    // is why readyCleared stays false.
    d.neverReady = true;
    EXPECT_EQ(discover(d), qoifw::kStatusDirectoryNotReady);
    EXPECT_FALSE(space.directory().readyCleared());
    // About five seconds of polls at one tick each.
    EXPECT_GT(space.directory().readyReads(), 1000u);
}

TEST_F(Discovery, AReadyFlagThatRisesLateIsWaitedFor) {
    auto d = withFlat({0});
    // Polling continues past 100 reads, so a late flag still succeeds.
    d.readyAfterReads = 100;
    EXPECT_EQ(discover(d), 0);
}

TEST_F(Discovery, APortFaultStopsDiscovery) {
    auto options = model->options();
    // A faulting port model stops discovery, and its code is returned unchanged.
    options.fault = true;
    model->setOptions(options);
    EXPECT_EQ(discover(hosthw::ifw::standardDirectory()), qoifw::kStatusPortFault);
}

TEST_F(Discovery, EveryFailedAllocationLeavesNothing) {
    // Fails the 1st, 2nd, 3rd… allocation in turn until construction needs fewer allocations than
    // nth and succeeds. ASSERT_LT caps the loop at 100 rounds.
    for (uint64_t nth = 1;; ++nth) {
        // A fresh directory each time: a read directory stays acknowledged.
        space.setDirectory(hosthw::ifw::standardDirectory());
        tStatus sync;
        port->synchronize(sync);
        const auto before = hostkal::allocationStats().liveBlocks;
        hostkal::failAllocationAt(nth);
        tStatus status;
        auto* built = new (status, true) SubsystemMap(port.get(), status);
        hostkal::clearAllocationFailures();
        if (status.isNotFatal()) {
            EXPECT_EQ(built->getContextCount(), 19u);
            delete built;
            // The first three rounds must fail, so construction makes at least three allocations.
            EXPECT_GT(nth, 3u);
            break;
        }
        // Each injected allocation failure surfaces as -52000, whichever allocation it hit.
        EXPECT_EQ(status.getCode(), -52000) << nth;
        // built is deleted before the count is compared, so the check covers the returned object
        // as well as its internals.
        delete built;
        EXPECT_EQ(hostkal::allocationStats().liveBlocks, before) << nth;
        ASSERT_LT(nth, 100u);
    }
}

}  // namespace
}  // namespace ifwtest
