/*
 * Tests the growable vector templates for growth policy, failure handling and element lifetimes. A
 * heap probe counts allocations and live blocks, and host hooks make the nth allocation fail. A
 * status object is passed through each call, and once it holds an error, later calls are expected
 * to change nothing. Tracked and Fallible elements count live instances so that constructions can
 * be balanced against destructions, and Fallible can also fail its nth construction through the
 * status. The file also covers a fixed-capacity vector that returns false instead of growing, and
 * the platform byte vector, which doubles and records failure in a flag.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/containers/platform_containers.h"
#include "core/platform/containers/string.h"
#include "core/platform/containers/vector.h"
#include "host/kal/kal_control.h"
#include "tests/platform/containers/heap_probe.h"

using containers_test::allocationsSoFar;
using containers_test::liveBlocks;
using nQOAPALS100::kStatusMemoryFull;
using nQOAPALS100::tStatus;
using qohtl::NIteratorT;
using qohtl::Vector;

namespace {

// An element with an owned part: counts live instances so that every construction is matched by
// exactly one destruction.
struct Tracked {
    // Constructions minus destructions; tests compare it before and after an operation to catch
    // leaked or doubly destroyed elements.
    static inline int live = 0;
    int value;
    int* owned;
    // Each instance, copies included, owns a separate heap int, so the element has real ownership
    // and live tracks every constructor.
    Tracked(int v = 0) : value(v), owned(new int(v)) { ++live; }
    Tracked(const Tracked& o) : value(o.value), owned(new int(*o.owned)) { ++live; }
    // Assignment writes into the existing owned int rather than allocating, so it changes neither
    // live nor the heap.
    Tracked& operator=(const Tracked& o) {
        value = o.value;
        *owned = *o.owned;
        return *this;
    }
    ~Tracked() {
        delete owned;
        --live;
    }
};

// Collects the value field of each element in iteration order, so vectors of Tracked or Fallible
// compare directly with a std::vector<int>.
template <typename V>
std::vector<int> values(const V& v) {
    std::vector<int> out;
    for (const auto& e : v) out.push_back(static_cast<int>(e.value));
    return out;
}

// Copies through begin/end into a std::vector so whole contents can be compared in one
// expectation.
std::vector<uint32_t> contents(const Vector<uint32_t>& v) {
    return std::vector<uint32_t>(v.begin(), v.end());
}

}  // namespace

// A single element takes 8 slots on the first growth, but an append of 10 takes exactly 10, so the
// first capacity is the larger of 8 and what is needed.
TEST(Vector, FirstInsertionAllocatesEightOrWhatIsNeeded) {
    tStatus status;
    Vector<uint32_t> one;
    one.push_back(1, status);
    EXPECT_EQ(one.capacity(), 8u);
    Vector<uint32_t> many;
    const uint32_t ten[10] = {};
    many.append(ten, ten + 10, status);
    EXPECT_EQ(many.capacity(), 10u);
    EXPECT_EQ(status.getCode(), 0);
}

// Each growth adds half the capacity, rounded down: 8, 12, 18, 27, then 27 + 13 = 40. Capacities
// are recorded only when they change, and the final loop checks that values survive every
// reallocation.
TEST(Vector, GrowsByHalf) {
    tStatus status;
    Vector<uint32_t> v;
    std::vector<uint64_t> capacities;
    for (uint32_t i = 0; i < 40; ++i) {
        v.push_back(i, status);
        if (capacities.empty() || capacities.back() != v.capacity()) capacities.push_back(v.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint64_t>{8, 12, 18, 27, 40}));
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(v[i], i);
}

// An empty range (first equals last) on an empty vector must leave the allocation counter
// unchanged and the data pointer null.
TEST(Vector, InsertingNothingAllocatesNothing) {
    tStatus status;
    Vector<uint32_t> v;
    const auto calls = allocationsSoFar();
    const uint32_t x = 5;
    v.insert_(0, &x, &x, status);
    EXPECT_EQ(allocationsSoFar(), calls);
    EXPECT_EQ(v.capacity(), 0u);
    EXPECT_EQ(v.data(), nullptr);
}

// Eight elements fill the first capacity exactly, so the insert has to grow, and the first
// allocation from now is made to fail.
TEST(Vector, FailedGrowthLeavesVectorUntouched) {
    tStatus status;
    Vector<Tracked> v;
    for (int i = 0; i < 8; ++i) v.push_back(Tracked(i), status);
    const Tracked* array = v.data();
    const int liveBefore = Tracked::live;
    hostkal::failAllocationAt(1);
    v.insert(3, Tracked(99), status);
    hostkal::clearAllocationFailures();
    // Array, size, capacity and values must be as before, and live must match, so the temporary
    // Tracked(99) and any partial copies were destroyed.
    EXPECT_EQ(status.getCode(), kStatusMemoryFull);
    EXPECT_EQ(v.data(), array);
    EXPECT_EQ(v.size(), 8u);
    EXPECT_EQ(v.capacity(), 8u);
    EXPECT_EQ(values(v), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(Tracked::live, liveBefore);
}

// NIteratorT pairs a position with a pointer to one value, so a range of any count of copies of
// fill needs no memory.
TEST(Vector, ImpossibleSizesFailWithoutAllocating) {
    tStatus status;
    Vector<uint64_t> v;
    const uint64_t fill = 7;
    v.push_back(1, status);
    const auto calls = allocationsSoFar();
    // size + count wraps; count x 8 bytes does not fit in 64 bits.
    for (uint64_t count : {~uint64_t{0}, uint64_t{1} << 61}) {
        // A fresh status for each case keeps the first failure from turning the second call into a
        // no-op on a held error.
        tStatus s;
        // With size 1, ~0 + 1 wraps to 0, and 2^61 × 8 bytes is 2^64; both must be refused before
        // the allocator is called.
        v.insert_(1, NIteratorT<uint64_t>(0, &fill), NIteratorT<uint64_t>(count, &fill), s);
        EXPECT_EQ(s.getCode(), kStatusMemoryFull) << count;
    }
    EXPECT_EQ(allocationsSoFar(), calls);
    EXPECT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], 1u);
}

// The status is preset to an error, so push_back and resize must leave the size at 0 and allocate
// nothing.
TEST(Vector, HeldErrorChangesNothing) {
    tStatus status;
    QO_SET_STATUS(status, -52003);
    Vector<uint32_t> v;
    const auto calls = allocationsSoFar();
    v.push_back(1, status);
    v.resize(10, 0, status);
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(allocationsSoFar(), calls);
}

// resize fills new slots with copies of the given value. Shrinking destroys the tail but keeps
// capacity, and a later growth within capacity fills only the new slots.
TEST(Vector, ResizeFillsWithCopies) {
    tStatus status;
    Vector<uint32_t> v;
    // From empty, resize(5) takes the first-growth capacity of 8, which the later capacity check
    // relies on.
    v.resize(5, 9, status);
    EXPECT_EQ(contents(v), (std::vector<uint32_t>{9, 9, 9, 9, 9}));
    v.resize(2, 0, status);
    EXPECT_EQ(contents(v), (std::vector<uint32_t>{9, 9}));
    EXPECT_EQ(v.capacity(), 8u);  // never shrinks
    v.resize(4, 1, status);
    EXPECT_EQ(contents(v), (std::vector<uint32_t>{9, 9, 1, 1}));
}

// Random inserts (single and ranges, in place and growing) and erasures against std::vector, with
// elements that own memory: contents agree and constructions balance destructions.
TEST(Vector, RandomEditsMatchStdVector) {
    // A fixed seed keeps the 3000 steps reproducible, so a reported failing step can be replayed.
    std::mt19937 random(12345);
    {
        tStatus status;
        Vector<Tracked> v;
        std::vector<int> reference;
        for (int step = 0; step < 3000; ++step) {
            // Values 0 to 5 insert (60%) and 6 to 8 erase when there is something to erase; 9, or
            // an erase on an empty vector, falls through to a resize.
            const int what = random() % 10;
            if (what < 6) {
                // The position runs over 0..size inclusive, so appends at the end are covered, and
                // a count of 0 exercises empty ranges.
                const uint64_t at = random() % (reference.size() + 1);
                const int count = random() % 5;
                std::vector<Tracked> source;
                // Because count is below 10, step*10+i is unique across the run, so a misplaced
                // element shows up in the comparison.
                for (int i = 0; i < count; ++i) source.emplace_back(step * 10 + i);
                v.insert_(at, source.data(), source.data() + count, status);
                for (int i = 0; i < count; ++i) reference.insert(reference.begin() + at + i, step * 10 + i);
            } else if (what < 9 && !reference.empty()) {
                const uint64_t at = random() % reference.size();
                v.erase(at);
                reference.erase(reference.begin() + at);
            } else {
                const Tracked fill(-step);
                // Sizes below 50 both grow past and shrink below the current size, filling with
                // -step.
                const uint64_t n = random() % 50;
                v.resize(n, fill, status);
                reference.resize(n, -step);
            }
            ASSERT_EQ(status.getCode(), 0);
            ASSERT_EQ(values(v), reference) << "step " << step;
        }
        // The source and fill temporaries die at the end of each step, so here live counts only
        // the vector's elements; after the scope ends, none may remain.
        EXPECT_EQ(static_cast<uint64_t>(Tracked::live), v.size());
    }
    EXPECT_EQ(Tracked::live, 0);
}

// assign copies a into b element by element; the move constructor then takes a's contents into c
// and leaves a empty.
TEST(Vector, AssignCopiesAndMoveTransfers) {
    tStatus status;
    Vector<uint32_t> a;
    for (uint32_t i = 0; i < 20; ++i) a.push_back(i, status);
    Vector<uint32_t> b;
    b.assign(a, status);
    EXPECT_EQ(contents(b), contents(a));
    Vector<uint32_t> c(static_cast<Vector<uint32_t>&&>(a));
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(contents(c), contents(b));
}

namespace {

// An element whose constructions take the status; the nth construction from now can be made to fail.
struct Fallible {
    static inline int live = 0;
    static inline int failAt = 0;  // 0: never
    qohtl::String text;
    int value = 0;

    // Counts failAt down on each construction and fires when it reaches zero. For example, failAt
    // = 3 fails the third construction from now, after which failAt stays 0 and nothing else
    // fails.
    static bool shouldFail() { return failAt != 0 && --failAt == 0; }
    // The String is built with the status, so its own allocation failure also marks the status.
    explicit Fallible(tStatus& status) : text("", status) {
        ++live;
        // The object is fully constructed and counted in live when it reports failure, so the
        // vector is expected to destroy it, which the live checks verify.
        if (shouldFail()) QO_SET_STATUS(status, -52013);
    }
    Fallible(const Fallible& other, tStatus& status) : text(other.text, status), value(other.value) {
        ++live;
        if (shouldFail()) QO_SET_STATUS(status, -52013);
    }
    ~Fallible() { --live; }
    // Exchanges string and value without constructing anything, so a swap cannot report a failure.
    friend void swap(Fallible& a, Fallible& b) noexcept {
        a.text.swap(b.text);
        std::swap(a.value, b.value);
    }
};

// Builds n copies of one prototype with values 0..n-1 through push_back; for n = 5 or 8 the
// capacity is 8.
qohtl::Vector_sct<Fallible> makeSct(int n) {
    tStatus status;
    qohtl::Vector_sct<Fallible> v;
    Fallible proto(status);
    for (int i = 0; i < n; ++i) {
        proto.value = i;
        v.push_back(proto, status);
    }
    EXPECT_EQ(status.getCode(), 0);
    return v;
}

}  // namespace

// Five elements in capacity 8 leave room for two in-place inserts (size 7). resize(9) then grows
// by half to 12 and default-constructs two elements with value 0.
TEST(VectorSct, InsertOpensGapAtPosition) {
    auto v = makeSct(5);
    EXPECT_EQ(v.capacity(), 8u);
    tStatus status;
    Fallible proto(status);
    proto.value = 42;
    v.insert(2, proto, status);  // in place
    v.insert(0, proto, status);  // in place
    v.resize(9, status);         // grows to 9: default elements at the end
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(v.capacity(), 12u);
    // Trace: [0,1,2,3,4], then 42 at 2 gives [0,1,42,2,3,4], then 42 at 0 gives [42,0,1,42,2,3,4],
    // plus two defaults.
    EXPECT_EQ(values(v), (std::vector<int>{42, 0, 1, 42, 2, 3, 4, 0, 0}));
    v.erase(1);
    EXPECT_EQ(values(v), (std::vector<int>{42, 1, 42, 2, 3, 4, 0, 0}));
}

// A failure of any construction or of the array leaves the vector as it was, with nothing leaked.
TEST(VectorSct, FailedConstructionOrAllocationLeavesVectorAsItWas) {
    for (int capacityCase : {5, 8}) {  // 5: room in place; 8: full, the insert grows
        // Once failConstruction exceeds the number of constructions the insert performs, the
        // insert succeeds and only the size is checked.
        for (int failConstruction = 1; failConstruction <= 12; ++failConstruction) {
            auto v = makeSct(capacityCase);
            const Fallible* array = v.data();
            tStatus status;
            Fallible proto(status);
            proto.value = 77;
            // Both counts are taken after proto exists, so only what the insert itself creates is
            // measured.
            const int liveWithProto = Fallible::live;
            const auto blocksWithProto = liveBlocks();
            Fallible::failAt = failConstruction;
            v.insert(1, proto, status);
            // isFatal decides whether the failure was reached at all; the code is checked only on
            // that path.
            const bool failed = status.isFatal();
            Fallible::failAt = 0;
            if (!failed) {
                EXPECT_EQ(v.size(), static_cast<uint64_t>(capacityCase + 1));
                continue;
            }
            EXPECT_EQ(status.getCode(), -52013);
            // On failure the array, the size and the values 0..n-1 must be unchanged, and every
            // element and block created during the attempt must be released.
            EXPECT_EQ(v.data(), array);
            EXPECT_EQ(v.size(), static_cast<uint64_t>(capacityCase));
            std::vector<int> expected;
            for (int i = 0; i < capacityCase; ++i) expected.push_back(i);
            EXPECT_EQ(values(v), expected);
            EXPECT_EQ(Fallible::live, liveWithProto);
            EXPECT_EQ(liveBlocks(), blocksWithProto);
        }
    }
    for (int nth = 1; nth <= 3; ++nth) {  // the array itself, then the strings of the copies
        auto v = makeSct(8);
        const auto blocks = liveBlocks();
        tStatus status;
        hostkal::failAllocationAt(nth);
        // A full vector of 8 must grow to 12 for resize(9). Whichever allocation fails, size and
        // capacity stay 8 and the live block count returns to its earlier value.
        v.resize(9, status);
        hostkal::clearAllocationFailures();
        EXPECT_EQ(status.getCode(), kStatusMemoryFull) << nth;
        EXPECT_EQ(v.size(), 8u);
        EXPECT_EQ(v.capacity(), 8u);
        EXPECT_EQ(liveBlocks(), blocks) << nth;
    }
    // After every vector has left scope, a count of zero shows that failed attempts left no
    // element alive.
    EXPECT_EQ(Fallible::live, 0);
}

// Capacity is fixed at 4, and insert_ and push_back return false instead of growing. A refused
// call, whether too many elements or a position past the size, leaves the contents unchanged.
TEST(FixedVector, InsertsInOrderAndRefusesOverflow) {
    qohtl::FixedVector<uint32_t, 4> v;
    const uint32_t ab[] = {1, 2};
    EXPECT_TRUE(v.insert_(0, ab, ab + 2));
    const uint32_t c = 9;
    EXPECT_TRUE(v.insert_(1, &c, &c + 1));
    EXPECT_EQ(std::vector<uint32_t>(v.begin(), v.end()), (std::vector<uint32_t>{1, 9, 2}));
    EXPECT_FALSE(v.insert_(0, ab, ab + 2));  // would hold 5
    EXPECT_FALSE(v.insert_(5, &c, &c + 1));  // beyond the size
    EXPECT_EQ(v.size(), 3u);
    EXPECT_TRUE(v.push_back(4));
    EXPECT_FALSE(v.push_back(5));
    EXPECT_EQ(std::vector<uint32_t>(v.begin(), v.end()), (std::vector<uint32_t>{1, 9, 2, 4}));
}

// The platform byte vector doubles (1 for the first byte) and leaves the size to its caller.
TEST(PlatformVector, InsertDoublesAndOpensGap) {
    using nVEXAK000::nQOAPAL000::tVector;
    tStatus status;
    tVector<uint8_t> v;
    std::vector<uint64_t> capacities;
    // Capacity starts at 1 and doubles when full: pushes 1, 2, 3, 5 and 9 grow it to 1, 2, 4, 8
    // and 16.
    for (uint8_t i = 0; i < 9; ++i) {
        v.push_back(i, status);
        capacities.push_back(v.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint64_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
    v._insert(2, 3);  // in place: elements from 2 move up by 3
    // The gap is opened but not counted, so size stays 9; old element 2 is now at index 5 and old
    // element 8 at 11.
    EXPECT_EQ(v.size(), 9u);
    EXPECT_EQ(v.capacity(), 16u);
    EXPECT_EQ(v[5], 2);
    EXPECT_EQ(v[11], 8);
    tVector<uint8_t> empty;
    const auto calls = allocationsSoFar();
    empty._insert(0, 0);  // fits in no capacity: nothing to allocate
    EXPECT_EQ(allocationsSoFar(), calls);
    EXPECT_FALSE(empty.failed());

    tVector<uint8_t> grow;
    const uint8_t bytes[] = {1, 2, 3};
    grow.append(bytes, 3, status);
    grow._insert(1, 2);  // grows to 5: zeros in the gap
    // The append took exactly 3, and growing to hold 5 doubles that to 6.
    EXPECT_EQ(grow.capacity(), 6u);
    EXPECT_EQ(grow[0], 1);
    EXPECT_EQ(grow[1], 0);
    EXPECT_EQ(grow[2], 0);
    EXPECT_EQ(grow[3], 2);
    EXPECT_EQ(grow[4], 3);
    EXPECT_EQ(status.getCode(), 0);
}

// Four bytes fill capacity 4, so push_back must grow. The failed allocation reports memory full,
// sets the failed flag and keeps the array, size and capacity.
TEST(PlatformVector, FailureSetsFlagAndReportsMemoryFull) {
    using nVEXAK000::nQOAPAL000::tVector;
    tStatus status;
    tVector<uint8_t> v;
    const uint8_t bytes[] = {1, 2, 3, 4};
    v.append(bytes, 4, status);
    const uint8_t* array = v.data();
    hostkal::failAllocationAt(1);
    v.push_back(5, status);
    EXPECT_EQ(status.getCode(), kStatusMemoryFull);
    EXPECT_TRUE(v.failed());
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(v.capacity(), 4u);
    EXPECT_EQ(v.data(), array);
    v._insert(1, ~uint64_t{0});  // size + count wraps
    // A wrapped size also sets the flag, and the array is left in place.
    EXPECT_TRUE(v.failed());
    EXPECT_EQ(v.data(), array);
}
