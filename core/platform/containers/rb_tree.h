// The intrusive red-black tree under every ordered map of the system. A node's first word is its
// parent's address with the colour in bit 0 (1 black); the root's parent word is the tree's own
// address, and the tree's first word is 0, so walking up stops at a parent whose first word is below 2.
#pragma once

#include "core/platform/types.h"

struct qoitl_RBNode {
    u64 parent;
    qoitl_RBNode* left;
    qoitl_RBNode* right;
};

// The first two words of every map: {0, root}.
struct qoitl_RBTree {
    u64 zero;
    qoitl_RBNode* root;
};

// True when a's key is less than b's.
using qoitl_RBCompare = bool (*)(const qoitl_RBNode* a, const qoitl_RBNode* b, void* context);

// Inserts node (all three words 0); equal keys go to the right, after the earlier ones.
void qoitl_rbInsert(qoitl_RBTree* tree, qoitl_RBNode* node, qoitl_RBCompare compare, void* context);
// Removes node from its tree (found through the parent words) and clears its three words.
void qoitl_rbErase(qoitl_RBNode* node);
// In-order successor (forward) or predecessor; with node null the first or last node; null past the end.
qoitl_RBNode* qoitl_rbStep(qoitl_RBTree* tree, qoitl_RBNode* node, bool forward);
void qoitl_rbInsertFixup(qoitl_RBTree* tree, qoitl_RBNode* node);
void qoitl_rbEraseFixup(qoitl_RBTree* tree, qoitl_RBNode* node, qoitl_RBNode* parent);

// The parent of node, or null for the root.
qoitl_RBNode* qoitl_rbParent(const qoitl_RBNode* node);
inline bool qoitl_rbIsBlack(const qoitl_RBNode* node) {
    return node == nullptr || (node->parent & 1) != 0;
}
