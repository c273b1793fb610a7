// qohtl::HashSet: a set of small value keys, chained over a power-of-two bucket array that doubles
// before it would hold more keys than half its buckets. Keys hash with 32-bit FNV-1a.
#pragma once

#include <type_traits>

#include "core/platform/alloc.h"
#include "core/platform/containers/vector.h"

namespace qohtl {

constexpr u32 kFnv1aOffsetBasis = 0x811C9DC5u;
constexpr u32 kFnv1aPrime = 16777619u;

// FNV-1a over count bytes, continuing from hash (the offset basis for a fresh hash). Record hashers
// chain this over each field's bytes in declaration order, padding skipped.
inline u32 fnv1a(const void* bytes, u64 count, u32 hash = kFnv1aOffsetBasis) {
    const auto* p = static_cast<const u8*>(bytes);
    for (u64 i = 0; i < count; ++i) {
        hash ^= p[i];
        hash *= kFnv1aPrime;
    }
    return hash;
}

// Keys without padding hash their bytes in memory order; record types specialise this.
template <typename Key>
struct hasher {
    static_assert(std::has_unique_object_representations_v<Key> || std::is_same_v<Key, bool>,
                  "keys with padding need a hasher of their own");
    u32 operator()(const Key& key) const { return fnv1a(&key, sizeof(Key)); }
};

template <typename Key, typename Hash = hasher<Key>>
class HashSet {
  public:
    struct HashSetNode {
        Key key;
        HashSetNode* next;
    };
    // Whether the key was added, and where it is (bucket and node).
    struct InsertResult {
        u32 bucket;
        HashSetNode* node;
        bool inserted;
    };

    static constexpr u32 kInitialBuckets = 64;

    // 64 empty buckets; a failure (-52000) leaves the set empty, and the first insert retries.
    explicit HashSet(nQOAPALS100::tStatus& status) { makeBuckets(buckets_, kInitialBuckets, status); }
    HashSet(const HashSet&) = delete;
    HashSet& operator=(const HashSet&) = delete;
    ~HashSet() { clear(); }

    u32 bucketCount() const { return bucketCount_; }
    u32 size() const { return elementCount_; }
    bool empty() const { return elementCount_ == 0; }
    // The chain of bucket index, for walking.
    const HashSetNode* bucketHead(u32 index) const { return buckets_[index]; }

    InsertResult insert(const Key& key, nQOAPALS100::tStatus& status);

    bool contains(const Key& key) const {
        if (buckets_.size() != bucketCount_) return false;  // construction could not make the buckets
        for (const HashSetNode* node = buckets_[Hash()(key) & (bucketCount_ - 1)]; node != nullptr;
             node = node->next) {
            if (node->key == key) return true;
        }
        return false;
    }

    void clear() {
        for (u64 i = 0; i < buckets_.size(); ++i) {
            HashSetNode* node = buckets_[i];
            while (node != nullptr) {
                HashSetNode* next = node->next;
                nQOAPALS100::destroyObject(node);
                node = next;
            }
            buckets_[i] = nullptr;
        }
        elementCount_ = 0;
    }

  private:
    static bool makeBuckets(Vector<HashSetNode*>& buckets, u32 count, nQOAPALS100::tStatus& status) {
        HashSetNode* const none = nullptr;
        buckets.insert_(0, NIteratorT<HashSetNode*>(0, &none), NIteratorT<HashSetNode*>(count, &none),
                        status);
        return status.isNotFatal() && buckets.size() == count;
    }

    u32 bucketCount_ = kInitialBuckets;
    u32 elementCount_ = 0;
    Vector<HashSetNode*> buckets_;
};

template <typename Key, typename Hash>
typename HashSet<Key, Hash>::InsertResult HashSet<Key, Hash>::insert(const Key& key,
                                                                     nQOAPALS100::tStatus& status) {
    InsertResult result{0, nullptr, false};
    if (status.isFatal()) return result;
    if (buckets_.size() != bucketCount_) {
        // The construction could not make the buckets; try again.
        if (!makeBuckets(buckets_, bucketCount_, status)) return result;
    }
    // Growth comes before the duplicate test, so even a duplicate can double the table. Everything
    // that can fail is obtained before anything changes, so a failure leaves the set as it was.
    Vector<HashSetNode*> grown;
    const bool grow = bucketCount_ / 2 < elementCount_ + 1;
    if (grow) {
        if (bucketCount_ > (u32{1} << 30)) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
            return result;
        }
        if (!makeBuckets(grown, bucketCount_ * 2, status)) return result;
    }
    const u32 hash = Hash()(key);
    HashSetNode* found = nullptr;
    for (HashSetNode* node = buckets_[hash & (bucketCount_ - 1)]; node != nullptr; node = node->next) {
        if (node->key == key) {
            found = node;
            break;
        }
    }
    HashSetNode* fresh = nullptr;
    if (found == nullptr) {
        fresh = nQOAPALS100::createObject<HashSetNode>(status, HashSetNode{key, nullptr});
        if (fresh == nullptr) return result;
    }
    if (grow) {
        const u32 mask = bucketCount_ * 2 - 1;
        for (u64 i = 0; i < buckets_.size(); ++i) {
            HashSetNode* node = buckets_[i];
            while (node != nullptr) {
                HashSetNode* next = node->next;
                HashSetNode*& head = grown[Hash()(node->key) & mask];
                node->next = head;
                head = node;
                node = next;
            }
        }
        buckets_.swap(grown);
        bucketCount_ *= 2;
    }
    result.bucket = hash & (bucketCount_ - 1);
    if (found != nullptr) {
        result.node = found;
        return result;
    }
    HashSetNode** link = &buckets_[result.bucket];
    while (*link != nullptr) link = &(*link)->next;
    *link = fresh;
    ++elementCount_;
    result.node = fresh;
    result.inserted = true;
    return result;
}

}  // namespace qohtl
