// Every allocation of building a composite and registering the primitives of two boards fails once in
// turn: each failure is reported, the board that failed leaves no registration behind (in its registry
// or in the composite), and once everything is torn down no byte is left allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/framework/framework_codes.h"
#include "host/kal/kal_control.h"
#include "tests/primitives/framework/fake_managers.h"

namespace allocation_sweep_test {
namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::CompositePrimitiveManager;
using Entries = nVEXAK000::PrimitiveManagerCommon::ListenerEntries;
using primtest::FakeAccessoryManager;
using primtest::FakeBasecardManager;
using primtest::RichPrimitive;

constexpr u32 kPrimitivesPerBoard = 3;

// One board as its manager builds it: each primitive allocated, its entries listed, registered; a
// primitive whose registration failed is taken out of the registry before it is destroyed.
template <typename Manager>
struct Board {
    Manager* manager = nullptr;
    std::vector<RichPrimitive*> primitives;

    void build(const char* name, u16 group, primtest::Journal* journal, tStatus& status) {
        manager = new (status, true) Manager(name, journal);
        if (manager == nullptr) return;
        for (u8 i = 0; i < kPrimitivesPerBoard && status.isNotFatal(); ++i) {
            RichPrimitive* primitive = new (status, true) RichPrimitive(name, journal);
            if (primitive == nullptr) return;
            Entries entries;
            entries.push_back({{group, i, 0}, 2, 0, 4}, status);
            entries.push_back({{group, static_cast<u8>(100 + i), 0}, 3, 1, 7u + i}, status);
            manager->registry.addPrimitive(primitive, entries, status);
            if (status.isFatal()) {
                manager->registry.removePrimitive(primitive);
                delete primitive;
                return;
            }
            primitives.push_back(primitive);
        }
    }
    void destroy() {
        if (manager != nullptr) {
            for (RichPrimitive* p : primitives) manager->registry.removePrimitive(p);
        }
        for (RichPrimitive* p : primitives) delete p;
        primitives.clear();
        delete manager;
        manager = nullptr;
    }
    // Every identifier the registry lists leads to a live primitive of this board.
    void expectConsistent() const {
        if (manager == nullptr) return;
        const auto& uids = manager->registry.getComponentUIDs();
        EXPECT_EQ(uids.size(), 2 * primitives.size());
        for (const auto& uid : uids) {
            tStatus s;
            cbak::iPrimitive* p = manager->registry.getPrimitive(uid, s);
            EXPECT_NE(std::find(primitives.begin(), primitives.end(), p), primitives.end());
        }
    }
};

struct Outcome {
    i64 code;
    u64 allocations;
};

// Builds the composite with the basecard's board and one head, then tears everything down.
Outcome buildAndTearDown(u64 failAt) {
    primtest::Journal journal;
    const u64 before = hostkal::allocationStats().totalAllocations;
    if (failAt != 0) hostkal::failAllocationAt(failAt);
    tStatus status;
    CompositePrimitiveManager* composite = new (status, true) CompositePrimitiveManager(nullptr);
    Board<FakeBasecardManager> basecard;
    Board<FakeAccessoryManager> head;
    if (composite != nullptr) {
        basecard.build("base", 1, &journal, status);
        if (status.isNotFatal()) composite->setBasecardManager(basecard.manager, status);
        if (status.isNotFatal()) head.build("head", 3, &journal, status);
        if (status.isNotFatal()) composite->addManager(head.manager, status);
        if (status.isFatal()) {
            // The device forgets the heads and adds back only those that came up.
            tStatus local;
            composite->refreshAccessoryManagers(local);
            tStatus lookup;
            EXPECT_EQ(composite->findManager({3, 0, 0}, lookup), nullptr);
        }
        basecard.expectConsistent();
        head.expectConsistent();
    }
    hostkal::clearAllocationFailures();
    const Outcome outcome{status.getCode(), hostkal::allocationStats().totalAllocations - before};
    delete composite;
    head.destroy();
    basecard.destroy();
    return outcome;
}

TEST(AllocationSweep, EveryFailureIsReportedAndNothingLeaks) {
    const u64 live = hostkal::allocationStats().liveBytes;
    const Outcome clean = buildAndTearDown(0);
    ASSERT_EQ(clean.code, 0);
    ASSERT_GT(clean.allocations, 10u);
    EXPECT_EQ(hostkal::allocationStats().liveBytes, live);
    for (u64 nth = 1; nth <= clean.allocations; ++nth) {
        const Outcome failed = buildAndTearDown(nth);
        // A listener element that cannot be made is reported as a refused registration.
        EXPECT_TRUE(failed.code == cbak::kPrimitiveAllocationFailed ||
                    failed.code == cbak::kPrimitiveDuplicate)
            << "allocation " << nth << ": " << failed.code;
        EXPECT_EQ(hostkal::allocationStats().liveBytes, live) << "allocation " << nth;
    }
}

}  // namespace
}  // namespace allocation_sweep_test
