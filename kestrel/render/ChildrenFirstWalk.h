// Visits a subtree with each node after its descendants, without recursion (the parent-first
// walk is `ForEachInSubtree` in SObject.h).
#pragma once

#include <vector>

// Visits every node below `top`, then `top`: each node after all of its descendants, the
// children in list order, as a recursion over the children would. The path down to the node
// visited is kept on a stack of its own, as the recursion kept it on the machine's; a node's
// next sibling is read after the node was visited.
template <class Node, class Visit>
void ForEachInSubtreeChildrenFirst(Node* top, Visit&& visit) {
    std::vector<Node*> path;
    Node* n = top;
    for (;;) {
        while (n->firstChild) {
            path.push_back(n);
            n = n->firstChild;
        }
        visit(n);
        for (;;) {
            if (path.empty())
                return;
            if (Node* next = n->nextSibling) {
                n = next;
                break;
            }
            n = path.back();
            path.pop_back();
            visit(n);
        }
    }
}
