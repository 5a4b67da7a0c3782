/*
 * Keeps two kinds of singly linked list, with entries taken zero-filled from one allocator
 * partition and given back to it. A token list reaches its targets through a shared, counted
 * token, so an entry may outlive its target and then reads null. A slot list compares bare key
 * pointers and has no such link. In both, removing an entry also nulls the pointer variable
 * registered with it.
 */
#include "core/TokenList.h"

#include "gc/FixedMalloc.h"

namespace {

template <typename T>
T* NewEntry() {
    return static_cast<T*>(corvex::FixedMalloc::allocInPartition(sizeof(T), corvex::FixedMalloc::kZero, corvex::FixedMalloc::kDefault));
}

void FreeEntry(void* p) { corvex::FixedMalloc::freeInPartition(p, corvex::FixedMalloc::kDefault); }

}  // namespace

void ReleaseObjectToken(ObjectToken* token) {
    if (!token) return;
    if (token->refCount <= 1)
        FreeEntry(token);
    else
        --token->refCount;
}

TokenTarget::~TokenTarget() {
    if (!token) return;
    // Has to come before the release, which may free the token; surviving entries read this null.
    token->target = nullptr;
    ReleaseObjectToken(token);
    token = nullptr;
}

void TokenList::Add(TokenTarget* target, void** backSlot) {
    for (TokenListEntry* e = head; e; e = e->next)
        if (EntryTarget(e) == target) return;
    if (!target->token) {
        target->token = NewEntry<ObjectToken>();
        target->token->target = target;
        target->token->refCount = 1;
    }
    TokenListEntry* e = NewEntry<TokenListEntry>();
    // A new token starts at 1 for its target, so the first listing makes it 2 and a second list 3.
    ++target->token->refCount;
    e->token = target->token;
    e->backSlot = backSlot;
    e->next = head;
    head = e;
}

void TokenList::Remove(TokenTarget* target) {
    // link addresses the pointer that leads to the entry, so the head unlinks like any other.
    for (TokenListEntry** link = &head; *link; link = &(*link)->next) {
        TokenListEntry* e = *link;
        if (EntryTarget(e) != target) continue;
        *link = e->next;
        if (e->backSlot) *e->backSlot = nullptr;
        ReleaseObjectToken(e->token);
        FreeEntry(e);
        return;
    }
}

void TokenList::Clear() {
    while (TokenListEntry* e = head) {
        // next is read before the entry is freed.
        head = e->next;
        if (e->backSlot) *e->backSlot = nullptr;
        ReleaseObjectToken(e->token);
        FreeEntry(e);
    }
}

void* TokenList::EntryTarget(const TokenListEntry* entry) { return entry->token ? entry->token->target : nullptr; }

// A key already listed keeps its first slot; the slot passed in is then ignored.
SlotListEntry* SlotList::FindOrAdd(void* key, void** slot) {
    for (SlotListEntry* e = head; e; e = e->next)
        if (e->key == key) return e;
    SlotListEntry* e = NewEntry<SlotListEntry>();
    e->key = key;
    e->slot = slot;
    e->next = head;
    head = e;
    return e;
}

void SlotList::Remove(void* key) {
    for (SlotListEntry** link = &head; *link; link = &(*link)->next) {
        SlotListEntry* e = *link;
        if (e->key != key) continue;
        *link = e->next;
        if (e->slot) *e->slot = nullptr;
        FreeEntry(e);
        return;
    }
}

void SlotList::Clear() {
    while (SlotListEntry* e = head) {
        head = e->next;
        if (e->slot) *e->slot = nullptr;
        FreeEntry(e);
    }
}
