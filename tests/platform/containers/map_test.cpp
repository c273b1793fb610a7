/*
 * Checks two red-black trees: the intrusive parent-word tree behind qohtl::Map and qoitl::Map, and
 * the platform's colour-word tree tRBTree. In the parent-word tree each node's parent field packs
 * the parent address with the colour in bit 0 (1 for black, 0 for red), and the root's parent word
 * is the tree's own address with that bit set, so the tree object acts as the root's header. The
 * checkers walk a tree after each step and report broken rules through gtest expectations; random
 * runs are compared with std::map and std::multimap, and heap counters confirm that the nodes a
 * map allocated are freed.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "core/platform/alloc.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/containers/colour_rb_tree.h"
#include "core/platform/containers/map.h"
#include "core/platform/containers/shared_ptr.h"
#include "host/kal/kal_control.h"
#include "tests/platform/containers/heap_probe.h"

using containers_test::liveBlocks;
using nQOAPALS100::kStatusMemoryFull;
using nQOAPALS100::tStatus;

namespace {

// Checks the red-black rules and the parent words of a parent-word tree; returns its black height.
int checkSubtree(const qoitl_RBNode* node, uint64_t parentWord, int& maxDepth, int depth) {
    // A null child counts as a black leaf of height 1 and ends one path, whose node count feeds
    // maxDepth.
    if (node == nullptr) {
        maxDepth = std::max(maxDepth, depth);
        return 1;
    }
    // Bit 0 holds the colour, so it is masked off before the address is compared with the expected
    // parent.
    EXPECT_EQ(node->parent & ~uint64_t{1}, parentWord) << "parent word";
    const bool red = (node->parent & 1) == 0;
    if (red) {
        EXPECT_TRUE(qoitl_rbIsBlack(node->left)) << "red node with red child";
        EXPECT_TRUE(qoitl_rbIsBlack(node->right)) << "red node with red child";
    }
    // Each child's expected parent word is this node's address, whose bit 0 is clear.
    const int left = checkSubtree(node->left, reinterpret_cast<uint64_t>(node), maxDepth, depth + 1);
    const int right = checkSubtree(node->right, reinterpret_cast<uint64_t>(node), maxDepth, depth + 1);
    EXPECT_EQ(left, right) << "black heights differ";
    // A red node adds nothing to the black height; a single black node with two null children
    // returns 2.
    return left + (red ? 0 : 1);
}

// Verifies the whole tree; returns the longest root-to-leaf path.
int checkTree(const qoitl_RBTree* tree) {
    // The field named zero must read 0 in every state of the tree.
    EXPECT_EQ(tree->zero, 0u);
    int maxDepth = 0;
    if (tree->root == nullptr) return 0;
    // The root's parent is the tree itself, marked black.
    EXPECT_EQ(tree->root->parent, reinterpret_cast<uint64_t>(tree) | 1) << "root's parent word";
    checkSubtree(tree->root, reinterpret_cast<uint64_t>(tree), maxDepth, 0);
    // maxDepth counts the nodes on the longest path, so a lone root gives 1.
    return maxDepth;
}

// An intrusive item: the map links the embedded node, so the item must keep one address while
// inserted, and order tells apart items with equal keys.
struct Item {
    uint32_t key;
    qoitl_RBNode node;
    int order;
};
using ItemMap = qoitl::Map<uint32_t, Item, &Item::key, &Item::node>;

template <typename M, typename N>
std::vector<uint32_t> keysForward(M& map, N* (M::*firstFn)(), N* (M::*nextFn)(N*), uint32_t N::*key) {
    std::vector<uint32_t> keys;
    for (N* n = (map.*firstFn)(); n != nullptr; n = (map.*nextFn)(n)) keys.push_back(n->*key);
    return keys;
}

}  // namespace

// A long random run of inserts and erasures against std::map, every step checked for the red-black
// rules, the parent words and the in-order contents.
TEST(OrderedMap, RandomInsertsAndErasuresMatchStdMap) {
    const auto blocks = liveBlocks();
    {
        tStatus status;
        qohtl::Map<uint32_t, uint32_t> map;
        std::map<uint32_t, uint32_t> reference;
        std::mt19937 random(2024);
        for (int step = 0; step < 6000; ++step) {
            // 6000 steps over keys below 400, two thirds inserts and one third erasures, keep the
            // tree growing and shrinking with many repeated keys.
            const uint32_t key = random() % 400;
            if (random() % 3 != 0) {
                // insert_helper leaves an existing entry's value alone, just as emplace does for
                // the reference, so both keep the value of the step that first added the key.
                const auto result = map.insert_helper(key, step, status);
                const bool inserted = reference.emplace(key, step).second;
                ASSERT_EQ(result.inserted, inserted);
                ASSERT_EQ(result.node->first, key);
                ASSERT_EQ(result.node->second, reference[key]);  // an existing value is kept
            } else {
                // erase reports whether the key was present, matching std::map's erase count of 1.
                ASSERT_EQ(map.erase(key), reference.erase(key) == 1);
            }
            ASSERT_EQ(status.getCode(), 0);
            checkTree(map.tree());
            // checkTree only records failures, so this stops the run at the first bad step and
            // names it.
            ASSERT_FALSE(testing::Test::HasFailure()) << "step " << step;
            ASSERT_EQ(map.size(), reference.size());
            auto it = reference.begin();
            for (auto* n = map.first(); n != nullptr; n = map.next(n), ++it) {
                ASSERT_NE(it, reference.end());
                ASSERT_EQ(n->first, it->first);
                ASSERT_EQ(n->second, it->second);
            }
            ASSERT_EQ(it, reference.end());
        }
        auto rit = reference.rbegin();
        // The backward walk from last through prev must give the same keys in reverse.
        for (auto* n = map.last(); n != nullptr; n = map.prev(n), ++rit) ASSERT_EQ(n->first, rit->first);
    }
    // Leaving the scope destroys the map, which must free every node it allocated.
    EXPECT_EQ(liveBlocks(), blocks);
}

TEST(OrderedMap, AscendingInsertsStayBalanced) {
    // The vector is sized once and never resized, so the node addresses the map stores stay valid.
    std::vector<Item> items(1000);
    ItemMap map;
    for (uint32_t i = 0; i < 1000; ++i) {
        items[i] = Item{i + 1, {}, 0};
        map.insert(&items[i]);
    }
    // Ascending keys would turn an unbalanced search tree into a 1000-node path; here the longest
    // path must stay within the red-black bound.
    const int longest = checkTree(map.tree());
    EXPECT_LE(longest, 2 * 10);  // 2 log2(1001)
    std::vector<uint32_t> expected;
    for (uint32_t i = 1; i <= 1000; ++i) expected.push_back(i);
    EXPECT_EQ(keysForward(map, &ItemMap::first, &ItemMap::next, &Item::key), expected);
    // find returns the item itself, and key 500 is items[499] because keys start at 1.
    EXPECT_EQ(map.find(500), &items[499]);
    EXPECT_EQ(map.find(0), nullptr);
    EXPECT_EQ(map.find(1001), nullptr);
}

TEST(OrderedMap, EqualKeysKeepInsertionOrder) {
    Item items[] = {{5, {}, 0}, {3, {}, 1}, {5, {}, 2}, {5, {}, 3}, {7, {}, 4}};
    ItemMap map;
    for (Item& item : items) map.insert(&item);
    std::vector<int> orders;
    for (Item* i = map.first(); i != nullptr; i = map.next(i)) orders.push_back(i->order);
    // An equal key goes after those already present, so key 3's item comes first and the three
    // items with key 5 keep their insertion order 0, 2, 3.
    EXPECT_EQ(orders, (std::vector<int>{1, 0, 2, 3, 4}));
}

TEST(OrderedMap, EraseRootOfThreeAndEnds) {
    Item items[] = {{2, {}, 0}, {1, {}, 1}, {3, {}, 2}};
    ItemMap map;
    for (Item& item : items) map.insert(&item);
    // Inserting 2, then 1 and 3, needs no rotation, so the first item stays the root.
    ASSERT_EQ(map.tree()->root, &items[0].node);
    map.erase(&items[0]);
    // Erase clears the removed node's parent word and links.
    EXPECT_EQ(items[0].node.parent, 0u);
    EXPECT_EQ(items[0].node.left, nullptr);
    EXPECT_EQ(items[0].node.right, nullptr);
    checkTree(map.tree());
    // The root that replaces it must again have the tree's address with the black bit as its
    // parent word.
    EXPECT_EQ(map.tree()->root->parent, reinterpret_cast<uint64_t>(map.tree()) | 1);
    EXPECT_EQ(keysForward(map, &ItemMap::first, &ItemMap::next, &Item::key), (std::vector<uint32_t>{1, 3}));
    // Both ends of the walk stop at null rather than returning the header.
    EXPECT_EQ(map.prev(map.first()), nullptr);
    EXPECT_EQ(map.next(map.last()), nullptr);
    map.erase(&items[1]);
    map.erase(&items[2]);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.first(), nullptr);
}

namespace {

// Derived from tHeapObject with a virtual destructor so SharedPtr can hold and delete it.
struct Held : nQOAPALS100::tHeapObject {
    virtual ~Held() = default;
};

}  // namespace

TEST(OrderedMap, ExistingKeyKeepsValueAndReleasesCopy) {
    tStatus status;
    auto first = qohtl::makeShared<Held>(status);
    auto second = qohtl::makeShared<Held>(status);
    qohtl::Map<uint8_t, qohtl::SharedPtr<Held>> map;
    const auto added = map.insert_helper(4, first, status);
    EXPECT_TRUE(added.inserted);
    // The map's node holds its own copy of the pointer, raising the count to 2.
    EXPECT_EQ(first.use_count(), 2u);
    const auto again = map.insert_helper(4, second, status);
    EXPECT_FALSE(again.inserted);
    // The duplicate insert returns the existing node untouched.
    EXPECT_EQ(again.node, added.node);
    EXPECT_EQ(again.node->second.get(), first.get());
    EXPECT_EQ(second.use_count(), 1u);  // the extra reference was released
    // The result also points back to the map it came from.
    EXPECT_EQ(again.map, &map);
    map.clear();
    // clear destroys the node and with it the map's reference.
    EXPECT_EQ(first.use_count(), 1u);
}

TEST(OrderedMap, FailedNodeAllocationLeavesMapAsItWas) {
    tStatus status;
    qohtl::Map<int32_t, uint8_t> map;
    map.insert_helper(1, 10, status);
    const auto blocks = liveBlocks();
    // The node is the first allocation of the next insert.
    hostkal::failAllocationAt(1);
    const auto result = map.insert_helper(2, 20, status);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(status.getCode(), kStatusMemoryFull);
    EXPECT_FALSE(result.inserted);
    // On failure no node is returned at all.
    EXPECT_EQ(result.node, nullptr);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.find(2), nullptr);
    EXPECT_EQ(liveBlocks(), blocks);
    // A held error allocates nothing.
    EXPECT_FALSE(map.insert_helper(3, 30, status).inserted);
    EXPECT_EQ(liveBlocks(), blocks);
}

TEST(OrderedMap, MemoryManagedMapDeletesItsElements) {
    const auto blocks = liveBlocks();
    {
        tStatus status;
        cbak::MemoryManagedITLMap<uint32_t, uint32_t> map;
        // Each insert allocates one block per element, so three inserts add three blocks.
        for (uint32_t k : {30u, 10u, 20u}) ASSERT_NE(map.insert(k, k * 2, status), nullptr);
        EXPECT_EQ(liveBlocks() - blocks, 3u);
        EXPECT_EQ(map.find(20)->value, 40u);
        std::vector<uint32_t> keys;
        // The walk gives 10, 20, 30 in key order whatever the insertion order.
        for (auto* e = map.first(); e != nullptr; e = map.next(e)) keys.push_back(e->_key);
        EXPECT_EQ(keys, (std::vector<uint32_t>{10, 20, 30}));
        hostkal::failAllocationAt(1);
        // A failed element allocation returns null and reports through the status.
        EXPECT_EQ(map.insert(40, 0, status), nullptr);
        hostkal::clearAllocationFailures();
        EXPECT_EQ(status.getCode(), kStatusMemoryFull);
        EXPECT_EQ(map.find(40), nullptr);
        checkTree(map.tree());
        // clear deletes the elements as well as unlinking them, which brings the block count back.
        map.clear();
        EXPECT_EQ(map.tree()->root, nullptr);
        EXPECT_EQ(liveBlocks(), blocks);
        for (uint32_t k : {1u, 2u, 3u}) map.insert(k, k, status);
    }
    EXPECT_EQ(liveBlocks(), blocks);  // the destructor deleted the last three
}

// The colour-word tree of the platform layer.
namespace {

using nVEXAK000::nQOAPAL000::kRBBlack;
using nVEXAK000::nQOAPAL000::kRBRed;
using nVEXAK000::nQOAPAL000::tRBNode;
using nVEXAK000::nQOAPAL000::tRBTree;

// Item of the colour-word tree, where key and order play the same parts as in Item.
struct ColourItem {
    tRBNode node;  // first, so a node is its item
    int key;
    int order;
};

int compareItems(const tRBNode* a, const tRBNode* b) {
    // Keys stay within 0 to 49 here, so the subtraction cannot overflow and its sign gives the
    // order.
    return reinterpret_cast<const ColourItem*>(a)->key - reinterpret_cast<const ColourItem*>(b)->key;
}

int checkColourSubtree(const tRBNode* node, const tRBNode* parent) {
    if (node == nullptr) return 1;
    // Unlike the parent-word tree, parent is a plain pointer and the colour a separate field
    // limited to the two constants.
    EXPECT_EQ(node->parent, parent);
    EXPECT_TRUE(node->colour == kRBBlack || node->colour == kRBRed);
    if (node->colour == kRBRed) {
        EXPECT_TRUE(node->left == nullptr || node->left->colour == kRBBlack);
        EXPECT_TRUE(node->right == nullptr || node->right->colour == kRBBlack);
    }
    const int left = checkColourSubtree(node->left, node);
    const int right = checkColourSubtree(node->right, node);
    EXPECT_EQ(left, right);
    // Returns the black height, a null leaf counting 1.
    return left + (node->colour == kRBBlack ? 1 : 0);
}

void checkColourTree(tRBTree* tree) {
    if (tree->root == nullptr) return;
    EXPECT_EQ(tree->root->colour, kRBBlack);
    // The root's parent is the tree object read as a node, which serves as the header.
    checkColourSubtree(tree->root, reinterpret_cast<tRBNode*>(tree));
}

}  // namespace

TEST(ColourTree, RandomInsertsAndErasuresMatchMultimap) {
    using namespace nVEXAK000::nQOAPAL000;
    tRBTree tree{nullptr, nullptr};
    // Items live in a fixed vector so the tree's pointers stay valid, and inTree tracks which are
    // linked.
    std::vector<ColourItem> items(600);
    std::vector<bool> inTree(items.size(), false);
    std::multimap<int, int> reference;  // key -> order, equal keys in insertion order
    std::mt19937 random(99);
    int order = 0;
    for (int step = 0; step < 5000; ++step) {
        const size_t i = random() % items.size();
        if (!inTree[i]) {
            // Keys below 50 across up to 600 items give long runs of equal keys.
            items[i].key = static_cast<int>(random() % 50);
            // order is unique per insertion, so on erasure the matching reference entry can be
            // told apart from others with the same key.
            items[i].order = order++;
            rbTreeInsert(&tree, &items[i].node, &compareItems);
            reference.emplace(items[i].key, items[i].order);
        } else {
            rbTreeErase(&tree, &items[i].node);
            // Erase resets the node's links and colour to zero.
            EXPECT_EQ(items[i].node.parent, nullptr);
            EXPECT_EQ(items[i].node.left, nullptr);
            EXPECT_EQ(items[i].node.right, nullptr);
            EXPECT_EQ(items[i].node.colour, 0);
            auto range = reference.equal_range(items[i].key);
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second == items[i].order) {
                    reference.erase(it);
                    break;
                }
            }
        }
        // Each step flips the chosen item, so an erased item is reinserted later with a new key
        // and order.
        inTree[i] = !inTree[i];
        checkColourTree(&tree);
        ASSERT_FALSE(testing::Test::HasFailure()) << "step " << step;
        auto it = reference.begin();
        // rbTreeNext with a null node starts at an end; direction 1 walks forward from the
        // smallest key.
        for (tRBNode* n = rbTreeNext(&tree, nullptr, 1); n != nullptr; n = rbTreeNext(&tree, n, 1), ++it) {
            ASSERT_NE(it, reference.end());
            const auto* item = reinterpret_cast<const ColourItem*>(n);
            ASSERT_EQ(item->key, it->first);
            ASSERT_EQ(item->order, it->second);  // ties go to the right
        }
        ASSERT_EQ(it, reference.end());
    }
    auto rit = reference.rbegin();
    // Direction 0 walks backward from the largest key, matching the multimap in reverse.
    for (tRBNode* n = rbTreeNext(&tree, nullptr, 0); n != nullptr; n = rbTreeNext(&tree, n, 0), ++rit) {
        EXPECT_EQ(reinterpret_cast<const ColourItem*>(n)->order, rit->second);
    }
}

TEST(ColourTree, FirstNodeIsBlackRootUnderHeader) {
    using namespace nVEXAK000::nQOAPAL000;
    tRBTree tree{nullptr, nullptr};
    ColourItem a{{}, 1, 0};
    rbTreeInsert(&tree, &a.node, &compareItems);
    EXPECT_EQ(tree.root, &a.node);
    // A single node hangs directly under the header and is coloured black.
    EXPECT_EQ(a.node.parent, reinterpret_cast<tRBNode*>(&tree));
    EXPECT_EQ(a.node.colour, kRBBlack);
    // With one node there is no successor or predecessor in either direction.
    EXPECT_EQ(rbTreeNext(&tree, &a.node, 1), nullptr);
    EXPECT_EQ(rbTreeNext(&tree, &a.node, 0), nullptr);
}
