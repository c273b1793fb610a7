/*
 * Checks qohtl::HashSet<uint32_t> against fixed hash values, bucket placement, growth and
 * allocation failures. Keys hash through qohtl::hasher, and a key's bucket is the low bits of that
 * hash, so the expected buckets and chain orders below all follow from the hash values pinned in
 * the first test. The set starts with 64 buckets and doubles when an insert finds it already half
 * full. Failures are injected with hostkal::failAllocationAt and checked through the heap
 * counters, and errors travel in a tStatus; an error already held in it makes insert skip.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/containers/hash_set.h"
#include "host/kal/kal_control.h"
#include "tests/platform/containers/heap_probe.h"

using containers_test::allocationsSoFar;
using containers_test::liveBlocks;
using nQOAPALS100::kStatusMemoryFull;
using nQOAPALS100::tStatus;
using Set = qohtl::HashSet<uint32_t>;

namespace {

// Walks one bucket's singly linked chain from its head, so tests can compare both membership and
// the order of nodes within a bucket.
std::vector<uint32_t> chain(const Set& set, uint32_t bucket) {
    std::vector<uint32_t> keys;
    for (auto* node = set.bucketHead(bucket); node != nullptr; node = node->next) keys.push_back(node->key);
    return keys;
}

}  // namespace

TEST(HashSet, Fnv1aValues) {
    EXPECT_EQ(qohtl::fnv1a("", 0), 0x811C9DC5u);
    EXPECT_EQ(qohtl::fnv1a("a", 1), 0xE40C292Cu);
    EXPECT_EQ(qohtl::fnv1a("foobar", 6), 0xBF9CF968u);
    // u32 keys hash their four bytes least significant first.
    const struct {
        uint32_t key;
        uint32_t hash;
    } cases[] = {{0, 0x4B95F515u}, {1, 0xFB69B604u}, {0x12345678, 0xA3649785u}};
    // Later tests derive their expected buckets from these hashes, so a change to the hash must
    // update them too.
    for (const auto& c : cases) EXPECT_EQ(qohtl::hasher<uint32_t>()(c.key), c.hash) << c.key;
}

TEST(HashSet, KeyLandsInBucketOfLowHashBits) {
    tStatus status;
    Set set(status);
    const struct {
        uint32_t key;
        uint32_t bucket;
    } cases[] = {{0, 21}, {1, 4}, {0x12345678, 5}};
    // With 64 buckets the bucket is hash & 63: 0x4B95F515 & 63 is 0x15, so key 0 lands in bucket
    // 21, while 0xFB69B604 gives 4 and 0xA3649785 gives 5.
    for (const auto& c : cases) {
        const auto result = set.insert(c.key, status);
        EXPECT_TRUE(result.inserted);
        EXPECT_EQ(result.bucket, c.bucket);
        EXPECT_EQ(chain(set, c.bucket), std::vector<uint32_t>{c.key});
    }
}

TEST(HashSet, DoublesBeforeExceedingHalfTheBuckets) {
    tStatus status;
    Set set(status);
    // Growth is checked before the insert, so keys 0 to 31 bring the size to 32, exactly half of
    // 64, without growing.
    for (uint32_t k = 0; k < 32; ++k) EXPECT_TRUE(set.insert(k, status).inserted);
    EXPECT_EQ(set.bucketCount(), 64u);
    EXPECT_EQ(set.size(), 32u);
    // The 33rd insert grows the table even though the key is already there.
    EXPECT_FALSE(set.insert(5, status).inserted);
    EXPECT_EQ(set.bucketCount(), 128u);
    EXPECT_EQ(set.size(), 32u);
    // Keys 32 to 63 bring the size to 64 in the 128-bucket table, and the insert of 64 then finds
    // it half full and doubles it to 256.
    for (uint32_t k = 32; k < 65; ++k) set.insert(k, status);
    EXPECT_EQ(set.bucketCount(), 256u);
    for (uint32_t k = 0; k < 65; ++k) EXPECT_TRUE(set.contains(k)) << k;
    EXPECT_FALSE(set.contains(65));
    EXPECT_EQ(status.getCode(), 0);
}

TEST(HashSet, DuplicateKeepsOneNode) {
    tStatus status;
    Set set(status);
    const auto blocks = liveBlocks();
    EXPECT_TRUE(set.insert(7, status).inserted);
    const auto second = set.insert(7, status);
    EXPECT_FALSE(second.inserted);
    EXPECT_EQ(second.node->key, 7u);
    EXPECT_EQ(set.size(), 1u);
    // One block for the first insert and none for the duplicate, which returns the node already
    // there.
    EXPECT_EQ(liveBlocks() - blocks, 1u);
}

TEST(HashSet, GrowthReversesSharedChains) {
    tStatus status;
    Set set(status);
    // Find keys that share a bucket in both the 64- and the 128-bucket table.
    std::vector<uint32_t> same;
    // A hash whose low seven bits are 17 also has 17 in its low six, so these keys share bucket 17
    // both before and after the growth to 128.
    for (uint32_t k = 0; same.size() < 3; ++k) {
        if ((qohtl::hasher<uint32_t>()(k) & 127) == 17) same.push_back(k);
    }
    for (uint32_t k : same) set.insert(k, status);
    EXPECT_EQ(chain(set, 17), same);  // appended behind the last node
    // Filler keys avoid bucket 17 of the 64-bucket table, so that chain holds only the three
    // chosen keys when the table grows.
    for (uint32_t k = 1000000; set.size() < 32; ++k) {
        if ((qohtl::hasher<uint32_t>()(k) & 63) != 17) set.insert(k, status);
    }
    set.insert(same[0], status);  // grows
    ASSERT_EQ(set.bucketCount(), 128u);
    // After the rehash the three keys come out in reverse order, so nothing may rely on chain
    // order surviving growth.
    EXPECT_EQ(chain(set, 17), std::vector<uint32_t>(same.rbegin(), same.rend()));
}

// Node and growth failures: -52000, every key kept, bucket count unchanged, nothing leaked.
TEST(HashSet, FailedAllocationLeavesSetAsItWas) {
    for (uint32_t count : {10u, 32u}) {  // 10: only the node allocates; 32: the table grows first
        // nth picks which allocation of the insert fails: with 10 keys the node is the first and
        // there is no second, so nth 2 succeeds; with 32 keys the new table comes first and the
        // node second.
        for (uint64_t nth = 1; nth <= 2; ++nth) {
            tStatus status;
            Set set(status);
            for (uint32_t k = 0; k < count; ++k) set.insert(k, status);
            const auto blocks = liveBlocks();
            hostkal::failAllocationAt(nth);
            const auto result = set.insert(1000, status);
            hostkal::clearAllocationFailures();
            if (count == 10 && nth == 2) {
                EXPECT_TRUE(result.inserted);
                continue;
            }
            EXPECT_EQ(status.getCode(), kStatusMemoryFull) << count << " " << nth;
            EXPECT_FALSE(result.inserted);
            EXPECT_EQ(set.bucketCount(), 64u);
            EXPECT_EQ(set.size(), count);
            EXPECT_FALSE(set.contains(1000));
            for (uint32_t k = 0; k < count; ++k) EXPECT_TRUE(set.contains(k));
            // With 32 keys and nth 2 the new table was already allocated, so this also shows it is
            // released when the node allocation fails.
            EXPECT_EQ(liveBlocks(), blocks);
        }
    }
}

TEST(HashSet, HeldErrorAddsNothing) {
    tStatus status;
    Set set(status);
    QO_SET_STATUS(status, -52003);
    const auto calls = allocationsSoFar();
    // The held error makes insert return before allocating anything.
    EXPECT_FALSE(set.insert(1, status).inserted);
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(allocationsSoFar(), calls);
}

TEST(HashSet, FailedConstructionRetriesOnFirstInsert) {
    tStatus status;
    hostkal::failAllocationAt(1);
    Set set(status);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(status.getCode(), kStatusMemoryFull);
    // contains answers false on a set whose bucket table was never allocated.
    EXPECT_FALSE(set.contains(3));
    tStatus fresh;
    // A fresh status is needed because the first one still holds the error and would make the
    // insert skip.
    EXPECT_TRUE(set.insert(3, fresh).inserted);
    EXPECT_TRUE(set.contains(3));
    EXPECT_EQ(set.bucketCount(), 64u);
}

TEST(HashSet, RandomInsertsMatchStdSet) {
    tStatus status;
    Set set(status);
    std::set<uint32_t> reference;
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i) {
        // 5000 draws of keys below 3000 force many duplicates, whose inserted flag must agree with
        // std::set.
        const uint32_t key = random() % 3000;
        EXPECT_EQ(set.insert(key, status).inserted, reference.insert(key).second);
        // The load rule must hold after every insert: the size is at most half the bucket count.
        ASSERT_LE(set.size() * 2, set.bucketCount());
    }
    EXPECT_EQ(set.size(), reference.size());
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.contains(*reference.begin()));
}
