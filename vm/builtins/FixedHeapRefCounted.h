// Base of the records that several threads share and that live outside the collected
// heaps. The count changes only by atomic read-modify-write operations with full
// ordering; a new record starts at 0 and its creator takes the first reference. Only
// the thread that takes the count to 0 runs destroy.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "gc/FixedMalloc.h"

namespace corvex {

class FixedHeapRefCounted {
public:
    // Releases the record when its last reference goes: runs the destructor, then gives
    // the memory back to the fixed allocator.
    virtual void destroy() = 0;
    virtual ~FixedHeapRefCounted() = default;

    // Both answer the new count.
    int32_t incRef() { return m_count.fetch_add(1, std::memory_order_seq_cst) + 1; }
    int32_t decRef() {
        int32_t n = m_count.fetch_sub(1, std::memory_order_seq_cst) - 1;
        if (n == 0) destroy();
        return n;
    }
    int32_t refCount() const { return m_count.load(std::memory_order_seq_cst); }

protected:
    FixedHeapRefCounted() = default;
    FixedHeapRefCounted(const FixedHeapRefCounted&) = delete;
    FixedHeapRefCounted& operator=(const FixedHeapRefCounted&) = delete;

private:
    std::atomic<int32_t> m_count{0};
};

// Shared records come from the fixed allocator, never from a collector.
template <class T, class... Args>
T* newFixed(Args&&... args) {
    void* memory = FixedMalloc::allocInPartition(sizeof(T), 0, FixedMalloc::kDefault);
    return ::new (memory) T(std::forward<Args>(args)...);
}
// Runs the most derived destructor and frees the whole object.
template <class T>
void deleteFixed(T* p) {
    void* start = dynamic_cast<void*>(p);
    p->~T();
    FixedMalloc::freeInPartition(start, FixedMalloc::kDefault);
}

// A counted handle on a shared record. Assigning takes the new reference before
// dropping the old one, so assigning the held record again is safe.
template <class T, int kKind = 0>
class FixedHeapRef {
public:
    FixedHeapRef() = default;
    explicit FixedHeapRef(T* p) { set(p); }
    FixedHeapRef(const FixedHeapRef& other) { set(other.m_ptr); }
    FixedHeapRef& operator=(const FixedHeapRef& other) {
        set(other.m_ptr);
        return *this;
    }
    FixedHeapRef& operator=(T* p) {
        set(p);
        return *this;
    }
    virtual ~FixedHeapRef() { set(nullptr); }

    void set(T* p) {
        if (p) p->incRef();
        T* old = m_ptr;
        m_ptr = p;
        if (old) old->decRef();
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

}  // namespace corvex
