/*
 * Stores retained elements in a skip list, ordered by a comparator, and builds sets and maps on
 * it. Search descends from the top level and notes on each level the last node before the key;
 * insertion and removal splice the links at those nodes. The order may be coarser than equality,
 * as with hashes, so elements that tie are told apart by walking level 0. Maps store entry objects
 * that hold key and value, and find them through the same search.
 */
#include "kestrel/net/rtmfp/RtmfpSortedList.h"

#include <cstdint>
#include <cstdlib>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"

RtmfpFunctionComparator::RtmfpFunctionComparator(Function less, Function equal) : less_(less), equal_(equal)
{
    // Both functions are called without a check later on, so a missing one stops the program here.
    if (!less || !equal) std::abort();
}

bool RtmfpIdentityLess(const void* a, const void* b)
{
    // Compared as integers, because the language leaves the order of unrelated pointers
    // unspecified.
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}
bool RtmfpIdentityEqual(const void* a, const void* b) { return a == b; }

bool RtmfpBufferLess(const void* a, const void* b)
{
    // Ordering by hash means that two different buffers can tie; RtmfpBufferEqual then settles
    // which one is meant. The address pair below works the same way.
    return RtmfpBuffer::Hash(static_cast<const RtmfpBuffer*>(a)) < RtmfpBuffer::Hash(static_cast<const RtmfpBuffer*>(b));
}
bool RtmfpBufferEqual(const void* a, const void* b)
{
    return a && static_cast<const RtmfpBuffer*>(a)->Equals(static_cast<const RtmfpBuffer*>(b));
}

bool RtmfpAddressLess(const void* a, const void* b)
{
    return static_cast<const RtmfpAddress*>(a)->Hash() < static_cast<const RtmfpAddress*>(b)->Hash();
}
bool RtmfpAddressEqual(const void* a, const void* b)
{
    return static_cast<const RtmfpAddress*>(a)->Equals(static_cast<const RtmfpAddress*>(b));
}

bool RtmfpUInt64Less(const void* a, const void* b)
{
    return *static_cast<const uint64_t*>(a) < *static_cast<const uint64_t*>(b);
}
bool RtmfpUInt64Equal(const void* a, const void* b)
{
    return *static_cast<const uint64_t*>(a) == *static_cast<const uint64_t*>(b);
}

RtmfpSortedList::Node* RtmfpSortedList::NewNode(int level)
{
    // Room for the element pointer and level + 1 forward pointers: a level 0 node takes two
    // pointers, a level 3 node five. The zeroed memory makes the links null. Returns null when
    // memory runs out.
    return static_cast<Node*>(std::calloc(1, sizeof(void*) * (level + 2)));
}

RtmfpSortedList::RtmfpSortedList(RtmfpFunctionComparator::Function less, RtmfpFunctionComparator::Function equal,
                                 Callback retain, Callback release)
    : comparator_(new RtmfpFunctionComparator(less, equal)), ownsComparator_(true), retain_(retain),
      release_(release), head_(NewNode(kLevels))
{
    if (!head_) std::abort();
    levels_.SetSeed(reinterpret_cast<uintptr_t>(&levels_));
}

// With owns set, the list takes its own reference and the destructor gives it back. Otherwise the
// caller has to keep the comparator alive as long as the list.
RtmfpSortedList::RtmfpSortedList(RtmfpComparator* comparator, bool owns, Callback retain, Callback release)
    : comparator_(comparator), ownsComparator_(owns), retain_(retain), release_(release), head_(NewNode(kLevels))
{
    if (!head_ || !comparator) std::abort();
    if (owns) comparator->Retain();
    levels_.SetSeed(reinterpret_cast<uintptr_t>(&levels_));
}

RtmfpSortedList::RtmfpSortedList(bool replaceOnEqual, RtmfpFunctionComparator::Function less,
                                 RtmfpFunctionComparator::Function equal)
    : RtmfpSortedList(less, equal)
{
    replaceOnEqual_ = replaceOnEqual;
}

RtmfpSortedList::~RtmfpSortedList()
{
    // Runs while head_ still exists, as it walks the chain from there and releases each element.
    Clear();
    std::free(head_);
    if (ownsComparator_) comparator_->Release();
}

int RtmfpSortedList::RandomLevel()
{
    // Each further level is taken with a chance of about one in three, up to kLevels - 1, so
    // higher levels grow sparse and searches can skip along them.
    int level = 0;
    while (level < kLevels - 1 && levels_.Next() < RtmfpRandom::Max() / 3) ++level;
    return level;
}

RtmfpSortedList::Node* RtmfpSortedList::Search(const void* key, Node** update, bool* tiesPassed) const
{
    // Fills update[] for levels 0 to level_ only; a caller that links higher has to set the rest.
    Node* x = head_;
    for (int i = level_; i >= 0; --i) {
        while (x->forward[i] && comparator_->Less(KeyOf(x->forward[i]->element), key)) x = x->forward[i];
        update[i] = x;
    }
    // Past elements that order equal but are not equal (ties), on level 0.
    *tiesPassed = false;
    Node* candidate = x->forward[0];
    while (candidate) {
        const void* k = KeyOf(candidate->element);
        // Past the last tie there can be no match, so the walk ends. Looking for C when A and B
        // share its hash passes both and returns null with update[0] at B, where C would be
        // inserted.
        if (comparator_->Less(key, k)) return nullptr;
        if (comparator_->Equal(k, key)) return candidate;
        update[0] = candidate;
        *tiesPassed = true;
        candidate = candidate->forward[0];
    }
    return nullptr;
}

bool RtmfpSortedList::InsertWithKey(const void* key, void* element)
{
    Node* update[kLevels];
    bool ties;
    Node* found = Search(key, update, &ties);
    if (found && replaceOnEqual_) {
        // Retained before the old element is released, so that putting in the element already
        // stored does not destroy it.
        retain_(element);
        release_(found->element);
        found->element = element;
        return true;
    }
    // After a tie walk update[0] lies behind the ties while the upper entries still lie before
    // them. Linking such a node higher up would give it different places on different levels, so
    // it stays on level 0. An equal element that is not replaced gets the new one directly in
    // front of it.
    int level = ties ? 0 : RandomLevel();
    if (level > level_) {
        // The list grows by one level at a time: with level_ at 2 a draw of 6 becomes 3. Search
        // did not fill that entry, so the head is its predecessor.
        level = level_ + 1;
        update[level] = head_;
    }
    Node* node = NewNode(level);
    // Nothing has been linked, counted or retained yet, so a failed allocation leaves the list as
    // it was.
    if (!node) return false;
    if (level > level_) level_ = level;
    node->element = element;
    retain_(element);
    for (int i = level; i >= 0; --i) {
        node->forward[i] = update[i]->forward[i];
        update[i]->forward[i] = node;
    }
    ++count_;
    return true;
}

void* RtmfpSortedList::Find(const void* key) const
{
    Node* update[kLevels];
    bool ties;
    Node* found = Search(key, update, &ties);
    // The element is returned without an added reference; a caller that keeps it beyond its stay
    // in the list has to retain it.
    return found ? found->element : nullptr;
}

void* RtmfpSortedList::First() const { return head_->forward[0] ? head_->forward[0]->element : nullptr; }

void RtmfpSortedList::Unlink(Node* node, Node** update)
{
    // update[] must hold a node before this one on every level in use. Levels on which the node is
    // not linked are left unchanged.
    for (int i = 0; i <= level_; ++i) {
        // A tie walk may have moved update[0] only; higher levels stop where the node is linked.
        Node* p = update[i];
        while (p->forward[i] && p->forward[i] != node && i > 0 && !comparator_->Less(KeyOf(node->element), KeyOf(p->forward[i]->element)))
            p = p->forward[i];
        if (p->forward[i] == node) p->forward[i] = node->forward[i];
    }
    // Saved before the node is freed and released last, when links and count are already
    // consistent, since the release may reach back into the list.
    void* element = node->element;
    std::free(node);
    --count_;
    while (level_ > 0 && !head_->forward[level_]) --level_;
    release_(element);
}

// Does its own descent rather than using Search, which stops at the first equal element: by
// identity, the wanted one may come later among the ties. prev follows along so that update[0] is
// the direct predecessor.
bool RtmfpSortedList::RemoveMatching(const void* key, bool identity)
{
    Node* update[kLevels];
    Node* x = head_;
    for (int i = level_; i >= 0; --i) {
        while (x->forward[i] && comparator_->Less(KeyOf(x->forward[i]->element), key)) x = x->forward[i];
        update[i] = x;
    }
    Node* prev = update[0];
    for (Node* node = prev->forward[0]; node; prev = node, node = node->forward[0]) {
        const void* k = KeyOf(node->element);
        if (comparator_->Less(key, k)) return false;
        if (identity ? k == key : comparator_->Equal(k, key)) {
            update[0] = prev;
            Unlink(node, update);
            return true;
        }
    }
    return false;
}

bool RtmfpSortedList::RemoveKey(const void* key) { return RemoveMatching(key, false); }
bool RtmfpSortedList::RemoveElement(const void* key) { return RemoveMatching(key, true); }

bool RtmfpSortedList::RemoveFirst()
{
    Node* node = head_->forward[0];
    if (!node) return false;
    Node* update[kLevels];
    // The first node has the head before it on every level where it is linked, so no search is
    // needed.
    for (int i = 0; i < kLevels; ++i) update[i] = head_;
    Unlink(node, update);
    return true;
}

void RtmfpSortedList::Clear()
{
    Node* node = head_->forward[0];
    // Unlink everything first: a release may reach back into the list.
    for (int i = 0; i < kLevels; ++i) head_->forward[i] = nullptr;
    count_ = 0;
    level_ = 0;
    // The old chain is now reachable only through node, so each next link is read before the node
    // is freed.
    while (node) {
        Node* next = node->forward[0];
        void* element = node->element;
        std::free(node);
        release_(element);
        node = next;
    }
}

void RtmfpSortedList::ForEach(Visitor visit, void* context) const
{
    // Walks the live list and reads the link after the visit, so a visitor must not remove the
    // current element; SafeForEach is for that.
    for (Node* node = head_->forward[0]; node; node = node->forward[0])
        if (!visit(node->element, context)) return;
}

void RtmfpSortedList::SafeForEach(Visitor visit, void* context, Callback retain, Callback release) const
{
    // The elements are copied to a list with the given retain and release, so the visitor may
    // change this one. An element removed during the walk is still visited. If copying stops
    // early, just the copied part is visited.
    RtmfpHandleList copy(retain, release);
    for (Node* node = head_->forward[0]; node; node = node->forward[0])
        if (copy.PushBack(node->element) < 0) break;
    while (copy.Count() > 0) {
        int32_t h = copy.FirstHandle();
        if (!visit(copy.Get(h), context)) break;
        copy.Remove(h);
    }
}

bool RtmfpSortedList::AppendAllTo(RtmfpHandleList& list) const
{
    int32_t before = list.Count();
    for (Node* node = head_->forward[0]; node; node = node->forward[0])
        if (list.PushBack(node->element) < 0) break;
    // True only if everything was appended; on failure the elements already added stay in the
    // list.
    return list.Count() - before == count_;
}

bool RtmfpSortedList::InsertAllFrom(const RtmfpHandleList& list)
{
    // Stops at the first failed insertion and keeps what was inserted before it.
    for (int32_t h = list.FirstHandle(); h > 0; h = list.Next(h))
        if (!Insert(list.Get(h))) return false;
    return true;
}

namespace {
bool InsertIntoSet(void* element, void* target) { return static_cast<RtmfpSet*>(target)->Insert(element); }
} // namespace

bool RtmfpSet::AddAll(const RtmfpSet* source)
{
    if (!source) return false;
    // Adding a set to itself changes nothing, so the copy and the walk are skipped.
    if (source == this) return true;
    bool ok = true;
    struct Context {
        RtmfpSet* target;
        bool* ok;
    } context{this, &ok};
    source->SafeForEach(
        [](void* element, void* c) {
            auto* ctx = static_cast<Context*>(c);
            *ctx->ok = InsertIntoSet(element, ctx->target);
            // Returning false ends the walk, so the first failed insertion stops the rest and is
            // what the caller sees.
            return *ctx->ok;
        },
        &context);
    return ok;
}

// The entry holds its own references to key and value until it is destroyed; either may be null.
RtmfpMapEntry::RtmfpMapEntry(RtmfpRefObject* key, RtmfpRefObject* value) : key_(key), value_(value)
{
    RetainIfNotNull(key);
    RetainIfNotNull(value);
}

RtmfpMapEntry::~RtmfpMapEntry()
{
    RtmfpRefObject::Release(key_);
    RtmfpRefObject::Release(value_);
}

RtmfpMapEntry* RtmfpMap::MakeEntry(RtmfpRefObject* key, RtmfpRefObject* value) { return new RtmfpMapEntry(key, value); }

RtmfpRefObject* RtmfpMap::Get(const RtmfpRefObject* key) const
{
    auto* entry = static_cast<RtmfpMapEntry*>(Find(key));
    // Null means either that the key is absent or that it was stored with a null value.
    return entry ? entry->Value() : nullptr;
}

// The value comes first and the key second. The list takes its own reference to the entry, so the
// creating one is dropped either way, and a failed insertion thereby destroys the entry.
bool RtmfpMap::Put(RtmfpRefObject* value, RtmfpRefObject* key)
{
    RtmfpMapEntry* entry = MakeEntry(key, value);
    bool ok = Insert(entry);
    entry->Release();
    return ok;
}

namespace {
// Carries the caller's visitor and context through the list's single context pointer; it lives on
// the stack of the calling method, which is enough because the walk finishes before that returns.
struct MapEntryVisit {
    RtmfpMap::EntryVisitor visit;
    void* context;
};
bool VisitMapEntry(void* element, void* c)
{
    auto* v = static_cast<MapEntryVisit*>(c);
    auto* entry = static_cast<RtmfpMapEntry*>(element);
    return v->visit(entry->Key(), entry->Value(), v->context);
}
struct UInt64EntryVisit {
    RtmfpUInt64Map::EntryVisitor visit;
    void* context;
};
bool VisitUInt64Entry(void* element, void* c)
{
    auto* v = static_cast<UInt64EntryVisit*>(c);
    auto* entry = static_cast<RtmfpUInt64MapEntry*>(element);
    return v->visit(*entry->Key(), entry->Value(), v->context);
}
} // namespace

void RtmfpMap::ForEachEntry(EntryVisitor visit, void* context) const
{
    MapEntryVisit v{visit, context};
    ForEach(VisitMapEntry, &v);
}

void RtmfpMap::SafeForEachEntry(EntryVisitor visit, void* context) const
{
    MapEntryVisit v{visit, context};
    SafeForEach(VisitMapEntry, &v);
}

RtmfpUInt64MapEntry::RtmfpUInt64MapEntry(uint64_t key, RtmfpRefObject* value) : key_(key), value_(value)
{
    RetainIfNotNull(value);
}

RtmfpUInt64MapEntry::~RtmfpUInt64MapEntry() { RtmfpRefObject::Release(value_); }

RtmfpUInt64MapEntry* RtmfpUInt64Map::MakeEntryFromKey(uint64_t key, RtmfpRefObject* value)
{
    return new RtmfpUInt64MapEntry(key, value);
}

RtmfpRefObject* RtmfpUInt64Map::Get(uint64_t key) const
{
    // The comparator works on pointers to keys, so the address of the parameter is passed; it is
    // needed just for the search.
    auto* entry = static_cast<RtmfpUInt64MapEntry*>(Find(&key));
    return entry ? entry->Value() : nullptr;
}

bool RtmfpUInt64Map::Put(RtmfpRefObject* value, uint64_t key)
{
    RtmfpUInt64MapEntry* entry = MakeEntryFromKey(key, value);
    bool ok = Insert(entry);
    entry->Release();
    return ok;
}

void RtmfpUInt64Map::ForEachEntry(EntryVisitor visit, void* context) const
{
    UInt64EntryVisit v{visit, context};
    ForEach(VisitUInt64Entry, &v);
}

void RtmfpUInt64Map::SafeForEachEntry(EntryVisitor visit, void* context) const
{
    UInt64EntryVisit v{visit, context};
    // The copied entries stay retained during the walk, and with them their values, so a visitor
    // may remove flows or other values from the map.
    SafeForEach(VisitUInt64Entry, &v);
}
