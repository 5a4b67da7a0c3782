/*
 * Keeps two circular doubly linked lists, elements and free slots, in one array joined by indexes,
 * so inserting, removing and moving are constant-time edits and the array can be reallocated
 * without changing a handle. Insert takes a slot from the free ring, calling Grow when that ring
 * is empty, and Remove gives it back. Public operations check a handle with InUse before they
 * touch its entry. The retain and release callbacks run last, when links and count are already
 * right.
 */
#include "kestrel/net/rtmfp/RtmfpHandleList.h"

#include <cstdlib>
#include <cstring>

namespace {
// Stands in for a null callback, so Insert and Remove can call without testing.
void NoHandleCallback(void*) {}
} // namespace

void RtmfpRetainObject(void* object) { RtmfpRefObject::RetainIfNotNull(static_cast<RtmfpRefObject*>(object)); }
void RtmfpReleaseObject(void* object) { RtmfpRefObject::Release(static_cast<RtmfpRefObject*>(object)); }

RtmfpHandleList::RtmfpHandleList(Callback retain, Callback release)
    : retain_(retain ? retain : NoHandleCallback), release_(release ? release : NoHandleCallback), entries_(inline_)
{
    entries_[0] = {0, 0, nullptr, 0};
    // Slots 2 and 3 start on the free list.
    entries_[1] = {2, 3, nullptr, 0};
    entries_[2] = {3, 1, nullptr, 1};
    entries_[3] = {1, 2, nullptr, 1};
}

RtmfpHandleList::~RtmfpHandleList()
{
    // Virtual calls no longer reach a derived Remove here, which is why RtmfpSizedList clears
    // itself in its own destructor.
    Clear();
    if (entries_ != inline_) std::free(entries_);
}

bool RtmfpHandleList::InUse(int32_t handle) const
{
    // Entries from slots_ up to capacity_ are not yet initialized, so the range test must come
    // before the flag is read.
    return handle >= 2 && handle < slots_ && !(entries_[handle].flags & 1);
}

void* RtmfpHandleList::Get(int32_t handle) const { return InUse(handle) ? entries_[handle].value : nullptr; }

int32_t RtmfpHandleList::Next(int32_t handle) const
{
    if (handle != 0 && !InUse(handle)) return -1;
    return entries_[handle].next;
}

int32_t RtmfpHandleList::Prev(int32_t handle) const
{
    if (handle != 0 && !InUse(handle)) return -1;
    return entries_[handle].prev;
}

int32_t RtmfpHandleList::Find(const void* value) const
{
    for (int32_t h = entries_[0].next; h != 0; h = entries_[h].next)
        if (entries_[h].value == value) return h;
    return -1;
}

bool RtmfpHandleList::Grow()
{
    if (slots_ == capacity_) {
        int32_t grown = capacity_ * 3 / 2;
        // Capacity runs 4, 16, 26, 41, 63. Going from 41 to 63 opens slots only up to 57; the next
        // call opens the last six without allocating.
        int32_t capacity = grown < 14 ? 16 : grown + 2;
        Entry* entries;
        if (entries_ == inline_) {
            entries = static_cast<Entry*>(std::malloc(sizeof(Entry) * capacity));
            if (entries) std::memcpy(entries, inline_, sizeof(inline_));
        } else {
            entries = static_cast<Entry*>(std::realloc(entries_, sizeof(Entry) * capacity));
        }
        // A failed realloc leaves the old block alone, and entries_ and capacity_ are still
        // unchanged.
        if (!entries) return false;
        entries_ = entries;
        capacity_ = capacity;
    }
    // At most 16 new slots at a time, appended to the free list's tail in order.
    int32_t end = capacity_ < slots_ + 16 ? capacity_ : slots_ + 16;
    for (int32_t h = slots_; h < end; ++h) {
        entries_[h].flags = 1;
        entries_[h].value = nullptr;
        LinkBefore(h, 1);
    }
    slots_ = end;
    return true;
}

void RtmfpHandleList::Unlink(int32_t handle)
{
    Entry& e = entries_[handle];
    entries_[e.prev].next = e.next;
    entries_[e.next].prev = e.prev;
}

void RtmfpHandleList::LinkBefore(int32_t handle, int32_t position)
{
    int32_t prev = entries_[position].prev;
    entries_[handle].next = position;
    entries_[handle].prev = prev;
    entries_[prev].next = handle;
    entries_[position].prev = handle;
}

int32_t RtmfpHandleList::Insert(void* value, int32_t position, bool after)
{
    if (position != 0 && !InUse(position)) return -1;
    if (entries_[1].next == 1 && !Grow()) return -1;
    // Read after Grow, which may have moved the array and refilled the free ring.
    int32_t handle = entries_[1].next;
    Unlink(handle);
    entries_[handle].flags = 0;
    entries_[handle].value = value;
    LinkBefore(handle, after ? entries_[position].next : position);
    ++count_;
    retain_(value);
    return handle;
}

bool RtmfpHandleList::Remove(int32_t handle)
{
    if (!InUse(handle)) return false;
    void* value = entries_[handle].value;
    Unlink(handle);
    entries_[handle].flags = 1;
    entries_[handle].value = nullptr;
    LinkBefore(handle, 1);
    --count_;
    release_(value);
    return true;
}

bool RtmfpHandleList::MoveToFront(int32_t handle)
{
    if (handle == 0) return true;
    if (!InUse(handle)) return false;
    Unlink(handle);
    // The head's next is read after Unlink; otherwise moving the first element would link it
    // before itself.
    LinkBefore(handle, entries_[0].next);
    return true;
}

bool RtmfpHandleList::MoveToBack(int32_t handle)
{
    if (handle == 0) return true;
    if (!InUse(handle)) return false;
    Unlink(handle);
    LinkBefore(handle, 0);
    return true;
}

bool RtmfpHandleList::RotateAfter(int32_t handle)
{
    if (!InUse(handle)) return false;
    // For the last element the next entry is the head, and the step below would link the head to
    // itself.
    if (entries_[0].prev == handle) return true;
    // Take the head out and put it back right after the element.
    Unlink(0);
    // Elements A B C D rotated after B read C D A B; no handle or value changes.
    LinkBefore(0, entries_[handle].next);
    return true;
}

bool RtmfpHandleList::AppendAll(const RtmfpHandleList& other)
{
    // If an insertion fails, the elements appended so far stay.
    for (int32_t h = other.entries_[0].next; h != 0; h = other.entries_[h].next)
        if (PushBack(other.entries_[h].value) < 0) return false;
    return true;
}

void RtmfpHandleList::Clear()
{
    while (count_ > 0) Remove(entries_[0].next);
}

// No retain callback: the pool takes over the reference it is given and drops it on removal.
RtmfpReleasePool::RtmfpReleasePool() : RtmfpHandleList(nullptr, RtmfpReleaseObject) {}
