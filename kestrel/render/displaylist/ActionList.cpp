/*
 * Keeps blocks of actions as a singly linked queue that owns its nodes. Append adds at the tail
 * and PopAndDestroy takes from the head, while MoveActionsOf and PrependFrom relink existing nodes
 * between lists without allocating. Head and tail are null together, and each operation that
 * empties a list restores that.
 */
#include "kestrel/render/displaylist/ActionList.h"

ActionList::~ActionList()
{
    Clear();
}

void ActionList::Clear()
{
    while (head) {
        ActionNode* n = head;
        head = n->next;
        delete n;
    }
    tail = nullptr;
}

bool ActionList::Append(const Block& b)
{
    // Only Append looks at this flag; nodes moved or prepended from another list still enter a
    // closed one.
    if (closed)
        return false;
    auto* n = new ActionNode;
    n->target = b.target;
    n->context = b.context;
    n->extra = b.extra;
    n->absoluteOffset = n->absoluteOffsetCopy = b.absoluteOffset;
    n->data = b.data;
    n->auxData = b.auxData;
    n->eventIndex = b.eventIndex;
    n->length = b.length;
    n->contextFlag = b.contextFlag;
    if (tail)
        tail->next = n;
    else
        head = n;
    tail = n;
    return true;
}

// Takes matches off the front first, then unlinks the rest behind a node that stays. For targets A
// B A, moving A leaves B; with keepHead the first A stays too and only the last one moves.
void ActionList::MoveActionsOf(ScriptThread* target, ActionList& to, bool keepHead)
{
    auto moveOut = [&to](ActionNode* n) {
        n->next = nullptr;
        if (to.tail)
            to.tail->next = n;
        else
            to.head = n;
        to.tail = n;
    };
    if (!keepHead) {
        while (head && head->target == target) {
            ActionNode* n = head;
            head = n->next;
            if (tail == n)
                tail = nullptr;
            moveOut(n);
        }
    }
    if (!head)
        return;
    ActionNode* prev = head;
    while (ActionNode* n = prev->next) {
        if (n->target != target) {
            prev = n;
            continue;
        }
        prev->next = n->next;
        if (tail == n)
            tail = prev;
        moveOut(n);
    }
}

void ActionList::PrependFrom(ActionList& from)
{
    if (!from.head)
        return;
    from.tail->next = head;
    head = from.head;
    if (!tail)
        tail = from.tail;
    from.head = from.tail = nullptr;
}

void ActionList::PopAndDestroy()
{
    ActionNode* n = head;
    if (!n)
        return;
    head = n->next;
    if (!head)
        tail = nullptr;
    delete n;
}

int ActionList::Count() const
{
    int c = 0;
    for (ActionNode* n = head; n; n = n->next)
        ++c;
    return c;
}
