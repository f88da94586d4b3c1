/*
 * Keeps binary trees balanced by the red-black rules: no red node has a red child, and each path
 * down from a node to a null link passes the same number of black nodes. It works on bare links
 * and colours, so one copy serves the maps of all key and value types. The caller links a new red
 * leaf and then calls treeInsertFixup; treeRemoveNode finds a place with at most one child,
 * rebalances and then unlinks. The root is passed by address because a rotation can replace it.
 */
#include "Core/CMap.h"

namespace qel {

namespace {

// A null link counts as black, which stands in for a sentinel node.
inline bool isRed(const CTreeNode* n) { return n && n->color == kTreeRed; }

// Sets the downward link only; the caller sets newChild's parent. A null parent means that
// oldChild was the root.
void replaceChild(CTreeNode** root, CTreeNode* parent, CTreeNode* oldChild, CTreeNode* newChild) {
    if (!parent)
        *root = newChild;
    else if (parent->left == oldChild)
        parent->left = newChild;
    else
        parent->right = newChild;
}

// Lifts x's right child y into x's place and hands y's left subtree to x, which keeps the key
// order. With x = 10, y = 20 and 15 left of y, 20 ends on top, 10 on its left and 15 right of 10.
// x->right must not be null.
void rotateLeft(CTreeNode** root, CTreeNode* x) {
    CTreeNode* y = x->right;
    x->right = y->left;
    if (y->left) y->left->parent = x;
    y->parent = x->parent;
    replaceChild(root, x->parent, x, y);
    y->left = x;
    x->parent = y;
}

// Mirror image of rotateLeft; x->left must not be null.
void rotateRight(CTreeNode** root, CTreeNode* x) {
    CTreeNode* y = x->left;
    x->left = y->right;
    if (y->right) y->right->parent = x;
    y->parent = x->parent;
    replaceChild(root, x->parent, x, y);
    y->right = x;
    x->parent = y;
}

// Exchanges the tree positions (and colours) of a node and its in-order
// successor, which lies in the node's right subtree.
void swapWithSuccessor(CTreeNode** root, CTreeNode* n, CTreeNode* s) {
    // Saved first, since the steps below overwrite these links. Nodes move rather than keys and
    // values, so pointers to other nodes stay good.
    CTreeNode* nParent = n->parent;
    CTreeNode* nLeft = n->left;
    CTreeNode* nRight = n->right;
    CTreeNode* sParent = s->parent;
    CTreeNode* sRight = s->right;  // s has no left child

    replaceChild(root, nParent, n, s);
    s->parent = nParent;
    s->left = nLeft;
    nLeft->parent = s;
    // Here nRight is s itself; the general case would make s its own child.
    if (sParent == n) {
        s->right = n;
        n->parent = s;
    } else {
        s->right = nRight;
        nRight->parent = s;
        sParent->left = n;
        n->parent = sParent;
    }
    n->left = nullptr;
    n->right = sRight;
    if (sRight) sRight->parent = n;
    // Each position keeps its colour, so the swap changes no black height.
    std::swap(n->color, s->color);
}

// Restores the black height after the black node x loses one black level.
void removeFixup(CTreeNode** root, CTreeNode* x) {
    while (x->parent && x->color == kTreeBlack) {
        CTreeNode* p = x->parent;
        if (x == p->left) {
            // Not null: x's side counts at least one black node, so the sibling's side must too.
            CTreeNode* w = p->right;
            // A red sibling is rotated up, which gives x a black sibling and a red parent for the
            // cases below.
            if (isRed(w)) {
                w->color = kTreeBlack;
                p->color = kTreeRed;
                rotateLeft(root, p);
                w = p->right;
            }
            if (!isRed(w->left) && !isRed(w->right)) {
                // Takes one black level from the sibling's side as well; the shortage now belongs
                // to p and the loop goes on there.
                w->color = kTreeRed;
                x = p;
            } else {
                // The near child of w is the red one; turn it to the far side, where the last
                // rotation needs it.
                if (!isRed(w->right)) {
                    w->left->color = kTreeBlack;
                    w->color = kTreeRed;
                    rotateRight(root, w);
                    w = p->right;
                }
                // p comes down black on x's side and supplies the missing level, while w takes p's
                // old colour. Setting x to the root ends the loop.
                w->color = p->color;
                p->color = kTreeBlack;
                if (w->right) w->right->color = kTreeBlack;
                rotateLeft(root, p);
                x = *root;
            }
        } else {
            // Mirror image of the branch above.
            CTreeNode* w = p->left;
            if (isRed(w)) {
                w->color = kTreeBlack;
                p->color = kTreeRed;
                rotateRight(root, p);
                w = p->left;
            }
            if (!isRed(w->left) && !isRed(w->right)) {
                w->color = kTreeRed;
                x = p;
            } else {
                if (!isRed(w->left)) {
                    w->right->color = kTreeBlack;
                    w->color = kTreeRed;
                    rotateLeft(root, w);
                    w = p->left;
                }
                w->color = p->color;
                p->color = kTreeBlack;
                if (w->left) w->left->color = kTreeBlack;
                rotateRight(root, p);
                x = *root;
            }
        }
    }
    x->color = kTreeBlack;
}

}  // namespace

void treeInsertFixup(CTreeNode** root, CTreeNode* node) {
    while (node->parent && isRed(node->parent)) {
        CTreeNode* p = node->parent;
        CTreeNode* g = p->parent;  // a red parent is never the root
        if (p == g->left) {
            CTreeNode* u = g->right;
            // Red parent and uncle: both turn black and g red, so black heights hold, but g may
            // now clash with its own parent two levels up.
            if (isRed(u)) {
                p->color = u->color = kTreeBlack;
                g->color = kTreeRed;
                node = g;
                continue;
            }
            // An inner grandchild is first turned to the outside, so that one rotation at g can
            // finish.
            if (node == p->right) {
                rotateLeft(root, p);
                node = p;
                p = node->parent;
            }
            p->color = kTreeBlack;
            g->color = kTreeRed;
            rotateRight(root, g);
            break;
        }
        // Mirror image of the case above.
        CTreeNode* u = g->left;
        if (isRed(u)) {
            p->color = u->color = kTreeBlack;
            g->color = kTreeRed;
            node = g;
            continue;
        }
        if (node == p->left) {
            rotateRight(root, p);
            node = p;
            p = node->parent;
        }
        p->color = kTreeBlack;
        g->color = kTreeRed;
        rotateLeft(root, g);
        break;
    }
    (*root)->color = kTreeBlack;
}

CTreeNode* treeRemoveNode(CTreeNode** root, CTreeNode* node) {
    // Leaves the node with at most one child, which the steps below rely on.
    if (node->left && node->right) swapWithSuccessor(root, node, treeFirst(node->right));

    CTreeNode* child = node->left ? node->left : node->right;
    if (node->color == kTreeBlack) {
        if (isRed(child)) {
            // A red child takes the black level of the node it replaces.
            child->color = kTreeBlack;
        } else {
            // A black node with at most one child has none: rebalance around
            // it while it still stands in the tree.
            removeFixup(root, node);
        }
    }
    CTreeNode* parent = node->parent;
    replaceChild(root, parent, node, child);
    if (child) {
        child->parent = parent;
        if (!parent) child->color = kTreeBlack;
    }
    node->parent = node->left = node->right = nullptr;
    return parent;
}

CTreeNode* treeFirst(CTreeNode* n) {
    if (!n) return nullptr;
    while (n->left) n = n->left;
    return n;
}

CTreeNode* treeLast(CTreeNode* n) {
    if (!n) return nullptr;
    while (n->right) n = n->right;
    return n;
}

CTreeNode* treeNext(CTreeNode* n) {
    // The successor is the leftmost node to the right, else the first ancestor reached from its
    // left side; the last node yields null.
    if (n->right) return treeFirst(n->right);
    while (n->parent && n == n->parent->right) n = n->parent;
    return n->parent;
}

CTreeNode* treePrev(CTreeNode* n) {
    if (n->left) return treeLast(n->left);
    while (n->parent && n == n->parent->left) n = n->parent;
    return n->parent;
}

}  // namespace qel
