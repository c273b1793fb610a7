/*
 * Binds the shared red-black rebalancing to the layout where a node's colour sits in bit 0 of its
 * parent word and the root's parent word holds the tree's address. ParentWordOps turns the generic
 * parent, colour and root calls into masked reads and writes of that word. Each exported function
 * builds a fresh Algorithms for one call, holding only the tree pointer. Insert descends with the
 * caller's comparison, links the node as a leaf and then rebalances; erase finds the tree by
 * walking parent words upward, so it needs no tree argument.
 */
#include "core/platform/containers/rb_tree.h"

#include "core/platform/containers/rb_algorithms.h"

namespace {

// Bit 0 of a parent word: set means black, clear means red.
constexpr u64 kBlack = 1;

bool isTreeWord(u64 address) {
    // A tree's first word is 0, so a word whose target reads below 2 points at the tree rather
    // than at a node.
    return *reinterpret_cast<const u64*>(address) < 2;
}

struct ParentWordOps {
    qoitl_RBTree* tree;

    qoitl_RBNode* parent(const qoitl_RBNode* n) const { return qoitl_rbParent(n); }
    void setParent(qoitl_RBNode* n, qoitl_RBNode* p) const {
        // A null parent is stored as the tree's address, which keeps qoitl_rbParent returning null
        // for the root.
        const u64 target = p != nullptr ? reinterpret_cast<u64>(p) : reinterpret_cast<u64>(tree);
        n->parent = target | (n->parent & kBlack);
    }
    bool isRed(const qoitl_RBNode* n) const { return n != nullptr && (n->parent & kBlack) == 0; }
    void setRed(qoitl_RBNode* n, bool red) const {
        n->parent = red ? (n->parent & ~kBlack) : (n->parent | kBlack);
    }
    qoitl_RBNode* root() const { return tree->root; }
    void setRoot(qoitl_RBNode* n) const { tree->root = n; }
};

using Algorithms = qoitl_internal::RBAlgorithms<qoitl_RBNode, ParentWordOps>;

qoitl_RBTree* treeOf(qoitl_RBNode* node) {
    u64 word = node->parent & ~kBlack;
    while (!isTreeWord(word)) word = *reinterpret_cast<const u64*>(word) & ~kBlack;
    return reinterpret_cast<qoitl_RBTree*>(word);
}

}  // namespace

qoitl_RBNode* qoitl_rbParent(const qoitl_RBNode* node) {
    const u64 word = node->parent & ~kBlack;
    return isTreeWord(word) ? nullptr : reinterpret_cast<qoitl_RBNode*>(word);
}

void qoitl_rbInsert(qoitl_RBTree* tree, qoitl_RBNode* node, qoitl_RBCompare compare, void* context) {
    node->left = nullptr;
    node->right = nullptr;
    if (tree->root == nullptr) {
        node->parent = reinterpret_cast<u64>(tree) | kBlack;
        tree->root = node;
        return;
    }
    qoitl_RBNode* current = tree->root;
    for (;;) {
        // Equal keys compare false and go right, after the earlier equal ones.
        qoitl_RBNode*& child = compare(node, current, context) ? current->left : current->right;
        if (child == nullptr) {
            child = node;
            node->parent = reinterpret_cast<u64>(current) | (node->parent & kBlack);
            break;
        }
        current = child;
    }
    qoitl_rbInsertFixup(tree, node);
}

void qoitl_rbInsertFixup(qoitl_RBTree* tree, qoitl_RBNode* node) {
    Algorithms{{tree}}.insertFixup(node);
}

void qoitl_rbEraseFixup(qoitl_RBTree* tree, qoitl_RBNode* node, qoitl_RBNode* parent) {
    Algorithms{{tree}}.eraseFixup(node, parent);
}

void qoitl_rbErase(qoitl_RBNode* node) {
    Algorithms{{treeOf(node)}}.erase(node);
    node->parent = 0;
    node->left = nullptr;
    node->right = nullptr;
}

qoitl_RBNode* qoitl_rbStep(qoitl_RBTree* tree, qoitl_RBNode* node, bool forward) {
    return Algorithms{{tree}}.step(node, forward);
}
