#pragma once
// The library's list whose integer handles stay valid while other elements come and go: session
// ids, interface ids and flow ids are such handles. Entry 0 heads the circular element list and
// entry 1 the circular free list, so element handles are 2 or more; 0 stands for the head in
// positional operations and ends a walk; -1 names no element. Freed slots join the free list's
// tail and new elements take its head, so a just-freed handle is the last to come back.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpHandleList : public RtmfpRefObject {
public:
    using Callback = void (*)(void* value);

    RtmfpHandleList(Callback retain = nullptr, Callback release = nullptr);
    ~RtmfpHandleList() override;

    // The value goes after the position when `after`, else before it; -1 when the position is
    // neither 0 nor in use, or memory runs out (the list is then unchanged).
    virtual int32_t Insert(void* value, int32_t position, bool after);
    virtual bool Remove(int32_t handle);

    int32_t PushBack(void* value) { return Insert(value, 0, false); }
    int32_t PushFront(void* value) { return Insert(value, 0, true); }
    int32_t InsertAfter(void* value, int32_t handle) { return Insert(value, handle, true); }
    int32_t InsertBefore(void* value, int32_t handle) { return Insert(value, handle, false); }
    bool PopFront() { return Remove(FirstHandle()); }
    bool PopBack() { return Remove(LastHandle()); }

    void* Get(int32_t handle) const;
    int32_t Next(int32_t handle) const;
    int32_t Prev(int32_t handle) const;
    int32_t FirstHandle() const { return entries_[0].next; }
    int32_t LastHandle() const { return entries_[0].prev; }
    void* First() const { return Get(FirstHandle()); }
    void* Last() const { return Get(LastHandle()); }
    int32_t Count() const { return count_; }
    int32_t Find(const void* value) const;
    bool InUse(int32_t handle) const;

    bool MoveToFront(int32_t handle);
    bool MoveToBack(int32_t handle);
    bool RotateAfter(int32_t handle);
    bool AppendAll(const RtmfpHandleList& other);
    void Clear();

    int32_t Capacity() const { return capacity_; }

private:
    struct Entry {
        int32_t next;
        int32_t prev;
        void* value;
        uint8_t flags; // bit 0: free
    };
    static constexpr int32_t kInline = 4;

    bool Grow();
    void Unlink(int32_t handle);
    void LinkBefore(int32_t handle, int32_t position);

    int32_t capacity_ = kInline;
    int32_t slots_ = kInline;
    int32_t count_ = 0;
    Callback retain_;
    Callback release_;
    Entry* entries_;
    Entry inline_[kInline];
};

// Releases every object added when it goes: an operation's guard for what it makes or must keep
// alive while it calls out.
class RtmfpReleasePool : public RtmfpHandleList {
public:
    RtmfpReleasePool();
    // Takes over the caller's reference; null is ignored. Returns the object.
    template <class T>
    T* Add(T* object)
    {
        if (object) PushBack(static_cast<RtmfpRefObject*>(object));
        return object;
    }
};
using RtmfpKeepAliveList = RtmfpReleasePool;

// A handle list that keeps the sum of a size over its items (a flow's queued bytes).
class RtmfpSizedList : public RtmfpHandleList {
public:
    using SizeOf = uint32_t (*)(const void* item);
    RtmfpSizedList(SizeOf size, Callback retain = nullptr, Callback release = nullptr)
        : RtmfpHandleList(retain, release), size_(size)
    {
    }
    ~RtmfpSizedList() override { Clear(); }
    int32_t Insert(void* value, int32_t position, bool after) override
    {
        int32_t h = RtmfpHandleList::Insert(value, position, after);
        if (h > 0) total_ += size_(value);
        return h;
    }
    bool Remove(int32_t handle) override
    {
        if (!InUse(handle)) return false;
        total_ -= size_(Get(handle));
        return RtmfpHandleList::Remove(handle);
    }
    uint32_t Total() const { return total_; }

private:
    SizeOf size_;
    uint32_t total_ = 0;
};
using RtmfpIndexList = RtmfpHandleList;

// Retain and release callbacks for lists of RtmfpRefObjects.
void RtmfpRetainObject(void* object);
void RtmfpReleaseObject(void* object);
