#pragma once
// A counted weak handle for objects that may outlive what they refer to (a movie, a
// timeline): the target clears `target` when it goes, and the last holder frees the handle.
#include <cstdint>

template <class T> struct CountedHandle {
    T* target = nullptr;
    int32_t refCount = 0;

    // Created with the target's own count.
    static CountedHandle* Create(T* t) { return new CountedHandle{t, 1}; }
    void Retain() { ++refCount; }
    // Drops one count; frees the handle at zero. Kept out of line: inlined twice into one
    // function, the compiler cannot see that only the last of two holders frees it.
    [[gnu::noinline]] void Release()
    {
        if (--refCount <= 0)
            delete this;
    }
    // The target's side: it is gone, and it gives up its own count.
    static void Orphan(CountedHandle*& h)
    {
        if (!h)
            return;
        h->target = nullptr;
        h->Release();
        h = nullptr;
    }
};
