// The platform layer's red-black tree whose nodes keep their colour in a word of their own. The tree
// header's second word is the root; the root's parent is the header itself.
#pragma once

#include "core/platform/types.h"

namespace nVEXAK000 {
namespace nQOAPAL000 {

struct tRBNode {
    tRBNode* parent;
    tRBNode* left;
    tRBNode* right;
    i32 colour;  // kRBBlack or kRBRed
};

struct tRBTree {
    void* reserved;
    tRBNode* root;
};

constexpr i32 kRBBlack = 1;
constexpr i32 kRBRed = 0;

// Negative: a goes left of b; zero or positive: right (ties go to the right).
using tRBCompare = int (*)(const tRBNode* a, const tRBNode* b);

void rbTreeInsert(tRBTree* tree, tRBNode* node, tRBCompare compare);
// Removes node and clears its four fields.
void rbTreeErase(tRBTree* tree, tRBNode* node);
// Direction 1: in-order successor, 0: predecessor; with node null the first (1) or last (0) node.
tRBNode* rbTreeNext(tRBTree* tree, tRBNode* node, int direction);
void rbTreeInsertFixup(tRBTree* tree, tRBNode* node);
void rbTreeEraseFixup(tRBTree* tree, tRBNode* node, tRBNode* parent);

}  // namespace nQOAPAL000
}  // namespace nVEXAK000
