/*
 * Implements the colour-word red-black tree by running the shared RBAlgorithms template over its
 * nodes through ColourWordOps. That adaptor hides the header convention: a parent equal to the
 * tree's own address reads as null, and storing a null parent writes that address back, so the
 * generic code sees an ordinary null-rooted tree. rbTreeInsert does the ordered descent itself and
 * hands the new red leaf to the same fix-up that rbTreeInsertFixup exposes. The other entry points
 * each wrap the tree in a short-lived Algorithms and delegate to it.
 */
#include "core/platform/containers/colour_rb_tree.h"

#include "core/platform/containers/rb_algorithms.h"

namespace nVEXAK000 {
namespace nQOAPAL000 {

namespace {

struct ColourWordOps {
    tRBTree* tree;

    tRBNode* header() const { return reinterpret_cast<tRBNode*>(tree); }
    tRBNode* parent(const tRBNode* n) const { return n->parent == header() ? nullptr : n->parent; }
    void setParent(tRBNode* n, tRBNode* p) const { n->parent = p != nullptr ? p : header(); }
    bool isRed(const tRBNode* n) const { return n != nullptr && n->colour == kRBRed; }
    void setRed(tRBNode* n, bool red) const { n->colour = red ? kRBRed : kRBBlack; }
    tRBNode* root() const { return tree->root; }
    void setRoot(tRBNode* n) const { tree->root = n; }
};

using Algorithms = qoitl_internal::RBAlgorithms<tRBNode, ColourWordOps>;

}  // namespace

void rbTreeInsert(tRBTree* tree, tRBNode* node, tRBCompare compare) {
    node->left = nullptr;
    node->right = nullptr;
    if (tree->root == nullptr) {
        node->parent = reinterpret_cast<tRBNode*>(tree);
        node->colour = kRBBlack;
        tree->root = node;
        return;
    }
    tRBNode* current = tree->root;
    for (;;) {
        // Only a negative result goes left, so a key equal to ones already present is placed after
        // them in order.
        tRBNode*& child = compare(node, current) < 0 ? current->left : current->right;
        if (child == nullptr) {
            child = node;
            node->parent = current;
            node->colour = kRBRed;
            break;
        }
        current = child;
    }
    rbTreeInsertFixup(tree, node);
}

void rbTreeInsertFixup(tRBTree* tree, tRBNode* node) {
    Algorithms{{tree}}.insertFixup(node);
}

void rbTreeEraseFixup(tRBTree* tree, tRBNode* node, tRBNode* parent) {
    Algorithms{{tree}}.eraseFixup(node, parent);
}

void rbTreeErase(tRBTree* tree, tRBNode* node) {
    Algorithms{{tree}}.erase(node);
    node->parent = nullptr;
    node->left = nullptr;
    node->right = nullptr;
    node->colour = 0;
}

tRBNode* rbTreeNext(tRBTree* tree, tRBNode* node, int direction) {
    // Any nonzero direction steps forward, not just 1.
    return Algorithms{{tree}}.step(node, direction != 0);
}

}  // namespace nQOAPAL000
}  // namespace nVEXAK000
