// Ordered maps over the intrusive red-black tree:
//  - qoitl::Map: elements embed their key and node and belong to the caller; equal keys are kept,
//    later ones after earlier ones;
//  - qohtl::Map: allocates its own nodes {node, key, value copy}; keys are unique;
//  - cbak::MemoryManagedITLMap: owns heap elements {key, node, value} and deletes them with itself.
#pragma once

#include <new>
#include <utility>

#include "core/platform/alloc.h"
#include "core/platform/containers/allocator.h"
#include "core/platform/containers/rb_tree.h"

namespace qoitl {

// Orders keys with their own operator<. The maps call it both ways round and treat a key that is
// neither less nor greater as equal.
struct GenericLessFunctor {
    template <typename K>
    bool operator()(const K& a, const K& b) const {
        return a < b;
    }
};

// Elements E with a key member and a qoitl_RBNode member; E should not be polymorphic.
template <typename K, typename E, K E::*KeyMember, qoitl_RBNode E::*NodeMember,
          typename Less = GenericLessFunctor>
class Map {
  public:
    constexpr Map() = default;
    Map(const Map&) = delete;  // the root's parent word names this map's address
    Map& operator=(const Map&) = delete;

    // Recovers the element from its embedded node by stepping back the node member's byte offset.
    // A null node stays null, so a null step result comes back as a null element.
    static E* elementOf(const qoitl_RBNode* node) {
        if (node == nullptr) return nullptr;
        return reinterpret_cast<E*>(reinterpret_cast<char*>(const_cast<qoitl_RBNode*>(node)) - nodeOffset());
    }
    static qoitl_RBNode* nodeOf(E* element) { return &(element->*NodeMember); }
    // Adapts Less on the two elements' keys to the callback shape qoitl_rbInsert takes; the
    // context pointer is ignored.
    static bool cmp(const qoitl_RBNode* a, const qoitl_RBNode* b, void*) {
        return Less()(elementOf(a)->*KeyMember, elementOf(b)->*KeyMember);
    }

    // The map never frees or copies elements. The caller keeps each one alive and at a fixed
    // address until it is erased.
    void insert(E* element) { qoitl_rbInsert(&tree_, nodeOf(element), &cmp, nullptr); }
    void erase(E* element) { qoitl_rbErase(nodeOf(element)); }

    // Some element with an equal key, or null.
    E* find(const K& key) const {
        // Among equal keys the descent stops at whichever one it meets first, not necessarily the
        // earliest inserted.
        const qoitl_RBNode* node = tree_.root;
        while (node != nullptr) {
            const K& here = elementOf(node)->*KeyMember;
            if (Less()(key, here)) {
                node = node->left;
            } else if (Less()(here, key)) {
                node = node->right;
            } else {
                return elementOf(node);
            }
        }
        return nullptr;
    }

    bool empty() const { return tree_.root == nullptr; }
    E* first() { return elementOf(qoitl_rbStep(&tree_, nullptr, true)); }
    E* last() { return elementOf(qoitl_rbStep(&tree_, nullptr, false)); }
    E* next(E* element) { return elementOf(qoitl_rbStep(&tree_, nodeOf(element), true)); }
    E* prev(E* element) { return elementOf(qoitl_rbStep(&tree_, nodeOf(element), false)); }
    qoitl_RBTree* tree() { return &tree_; }
    const qoitl_RBTree* tree() const { return &tree_; }

  private:
    // Measures the node member's offset inside an E that is never constructed. The union's empty
    // constructor and destructor keep E's own from running, and offsetof cannot take a
    // pointer-to-member.
    static u64 nodeOffset() {
        union Probe {
            char none;
            E element;
            Probe() {}
            ~Probe() {}
        } probe;
        return static_cast<u64>(reinterpret_cast<char*>(&(probe.element.*NodeMember)) -
                                reinterpret_cast<char*>(&probe.element));
    }

    qoitl_RBTree tree_{0, nullptr};
};

}  // namespace qoitl

namespace qohtl {

template <typename K, typename V, typename A = apal::Allocator<V>, typename Less = qoitl::GenericLessFunctor>
class Map {
  public:
    struct ItlMapNode {
        qoitl_RBNode mapNode;
        K first;
        V second;
    };
    // map points back to this map. node is the new or existing entry, and is null only when the
    // status was already fatal or the allocation failed.
    struct InsertResult {
        Map* map;
        ItlMapNode* node;
        bool inserted;
    };

    constexpr Map() = default;
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;
    ~Map() { clear(); }

    // Adds {key, value} unless key is present; an existing value is never replaced.
    InsertResult insert_helper(const K& key, const V& value, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return {this, nullptr, false};
        ItlMapNode* node = NodeAllocator().allocate(1, status);
        if (node == nullptr) return {this, nullptr, false};
        ::new (static_cast<void*>(node)) ItlMapNode{qoitl_RBNode{0, nullptr, nullptr}, key, value};
        if (ItlMapNode* existing = tree_.find(key)) {
            destroyNode(node);
            return {this, existing, false};
        }
        tree_.insert(node);
        // The tree keeps no count, so size_ is kept here on every insert and erase.
        ++size_;
        return {this, node, true};
    }

    ItlMapNode* find(const K& key) const { return tree_.find(key); }
    V* findValue(const K& key) const {
        ItlMapNode* node = tree_.find(key);
        return node != nullptr ? &node->second : nullptr;
    }
    // node must come from this map; it is unlinked before it is destroyed.
    void erase(ItlMapNode* node) {
        tree_.erase(node);
        --size_;
        destroyNode(node);
    }
    bool erase(const K& key) {
        ItlMapNode* node = tree_.find(key);
        if (node == nullptr) return false;
        erase(node);
        return true;
    }
    // Takes the smallest node each round until the tree is empty, so every node goes through erase
    // and size_ ends at zero.
    void clear() {
        while (ItlMapNode* node = tree_.first()) erase(node);
    }

    u64 size() const { return size_; }
    bool empty() const { return size_ == 0; }
    ItlMapNode* first() { return tree_.first(); }
    ItlMapNode* last() { return tree_.last(); }
    ItlMapNode* next(ItlMapNode* node) { return tree_.next(node); }
    ItlMapNode* prev(ItlMapNode* node) { return tree_.prev(node); }
    qoitl_RBTree* tree() { return tree_.tree(); }

  private:
    using Tree = qoitl::Map<K, ItlMapNode, &ItlMapNode::first, &ItlMapNode::mapNode, Less>;
    using NodeAllocator = apal::Allocator<ItlMapNode>;

    // Pairs with the placement construction in insert_helper: the destructor runs first, then the
    // raw block goes back to the allocator.
    static void destroyNode(ItlMapNode* node) {
        node->~ItlMapNode();
        NodeAllocator().deallocate(node);
    }

    Tree tree_;
    u64 size_ = 0;
};

}  // namespace qohtl

namespace cbak {

// Unlike qohtl::Map, elements come from createObject and go back through destroyObject, and
// duplicate keys are not rejected.
template <typename K, typename V, typename Less = qoitl::GenericLessFunctor>
class MemoryManagedITLMap {
  public:
    struct Element {
        K _key;
        qoitl_RBNode _mapNode;
        V value;
    };

    constexpr MemoryManagedITLMap() = default;
    MemoryManagedITLMap(const MemoryManagedITLMap&) = delete;
    MemoryManagedITLMap& operator=(const MemoryManagedITLMap&) = delete;
    ~MemoryManagedITLMap() { clear(); }

    // A new element {key, value} (equal keys are kept, after the earlier ones), or null with -52000.
    Element* insert(const K& key, const V& value, nQOAPALS100::tStatus& status) {
        Element* element = nQOAPALS100::createObject<Element>(
            status, Element{key, qoitl_RBNode{0, nullptr, nullptr}, value});
        if (element == nullptr) return nullptr;
        map_.insert(element);
        return element;
    }
    Element* find(const K& key) const { return map_.find(key); }
    // element must be one that this map's insert returned, since its storage is released with
    // destroyObject after unlinking.
    void erase(Element* element) {
        map_.erase(element);
        nQOAPALS100::destroyObject(element);
    }
    void clear() {
        while (Element* element = map_.first()) erase(element);
    }

    bool empty() const { return map_.empty(); }
    Element* first() { return map_.first(); }
    Element* next(Element* element) { return map_.next(element); }
    qoitl_RBTree* tree() { return map_.tree(); }

  private:
    // Holds only the links. The Element blocks themselves are owned by this wrapper and freed in
    // clear, which the destructor also calls.
    qoitl::Map<K, Element, &Element::_key, &Element::_mapNode, Less> map_;
};

}  // namespace cbak
