// The red-black rebalancing shared by the two tree layouts of the platform (colour in the parent
// word, colour in a word of its own). Ops adapts one layout: parent (null for the root), setParent
// (keeps the colour), isRed (null is black), setRed, root, setRoot; nodes have left and right.
#pragma once

namespace qoitl_internal {

template <typename Node, typename Ops>
struct RBAlgorithms {
    Ops ops;

    void rotateLeft(Node* x) {
        Node* y = x->right;
        x->right = y->left;
        if (y->left != nullptr) ops.setParent(y->left, x);
        replaceChild(x, y);
        y->left = x;
        ops.setParent(x, y);
    }

    void rotateRight(Node* x) {
        Node* y = x->left;
        x->left = y->right;
        if (y->right != nullptr) ops.setParent(y->right, x);
        replaceChild(x, y);
        y->right = x;
        ops.setParent(x, y);
    }

    // Puts v where u hangs from u's parent (or as the root); u's own links are not touched.
    void replaceChild(Node* u, Node* v) {
        Node* p = ops.parent(u);
        if (p == nullptr) {
            ops.setRoot(v);
        } else if (p->left == u) {
            p->left = v;
        } else {
            p->right = v;
        }
        if (v != nullptr) ops.setParent(v, p);
    }

    void insertFixup(Node* z) {
        ops.setRed(z, true);
        for (Node* p = ops.parent(z); p != nullptr && ops.isRed(p); p = ops.parent(z)) {
            Node* g = ops.parent(p);  // a red node is never the root
            const bool leftSide = g->left == p;
            Node* uncle = leftSide ? g->right : g->left;
            if (ops.isRed(uncle)) {
                ops.setRed(p, false);
                ops.setRed(uncle, false);
                ops.setRed(g, true);
                z = g;
                continue;
            }
            if (z == (leftSide ? p->right : p->left)) {
                z = p;
                leftSide ? rotateLeft(z) : rotateRight(z);
                p = ops.parent(z);
            }
            ops.setRed(p, false);
            ops.setRed(g, true);
            leftSide ? rotateRight(g) : rotateLeft(g);
            break;
        }
        ops.setRed(ops.root(), false);
    }

    // The node a two-child erase takes from: leftmost of the right subtree.
    static Node* leftmost(Node* n) {
        while (n->left != nullptr) n = n->left;
        return n;
    }
    static Node* rightmost(Node* n) {
        while (n->right != nullptr) n = n->right;
        return n;
    }

    void erase(Node* z) {
        Node* x = nullptr;
        Node* xParent = nullptr;
        bool removedRed = ops.isRed(z);
        if (z->left == nullptr || z->right == nullptr) {
            x = z->left != nullptr ? z->left : z->right;
            xParent = ops.parent(z);
            replaceChild(z, x);
        } else {
            Node* y = leftmost(z->right);
            removedRed = ops.isRed(y);
            x = y->right;
            if (ops.parent(y) == z) {
                xParent = y;
            } else {
                xParent = ops.parent(y);
                replaceChild(y, y->right);
                y->right = z->right;
                ops.setParent(y->right, y);
            }
            replaceChild(z, y);
            y->left = z->left;
            ops.setParent(y->left, y);
            ops.setRed(y, ops.isRed(z));
        }
        if (!removedRed) eraseFixup(x, xParent);
    }

    void eraseFixup(Node* x, Node* xParent) {
        while (x != ops.root() && !ops.isRed(x)) {
            const bool leftSide = xParent->left == x;
            Node* w = leftSide ? xParent->right : xParent->left;
            if (ops.isRed(w)) {
                ops.setRed(w, false);
                ops.setRed(xParent, true);
                leftSide ? rotateLeft(xParent) : rotateRight(xParent);
                w = leftSide ? xParent->right : xParent->left;
            }
            Node* nearChild = leftSide ? w->left : w->right;
            Node* farChild = leftSide ? w->right : w->left;
            if (!ops.isRed(nearChild) && !ops.isRed(farChild)) {
                ops.setRed(w, true);
                x = xParent;
                xParent = ops.parent(x);
                continue;
            }
            if (!ops.isRed(farChild)) {
                ops.setRed(nearChild, false);
                ops.setRed(w, true);
                leftSide ? rotateRight(w) : rotateLeft(w);
                w = leftSide ? xParent->right : xParent->left;
                farChild = leftSide ? w->right : w->left;
            }
            ops.setRed(w, ops.isRed(xParent));
            ops.setRed(xParent, false);
            ops.setRed(farChild, false);
            leftSide ? rotateLeft(xParent) : rotateRight(xParent);
            x = ops.root();
            break;
        }
        if (x != nullptr) ops.setRed(x, false);
    }

    // In-order neighbour of node (forward: successor); with node null the first or last node.
    Node* step(Node* node, bool forward) {
        if (node == nullptr) {
            Node* r = ops.root();
            if (r == nullptr) return nullptr;
            return forward ? leftmost(r) : rightmost(r);
        }
        Node* child = forward ? node->right : node->left;
        if (child != nullptr) return forward ? leftmost(child) : rightmost(child);
        Node* p = ops.parent(node);
        while (p != nullptr && node == (forward ? p->right : p->left)) {
            node = p;
            p = ops.parent(p);
        }
        return p;
    }
};

}  // namespace qoitl_internal
