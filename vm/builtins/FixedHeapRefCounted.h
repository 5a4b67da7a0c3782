// Base of the records that several threads share and that live outside the collected
// heaps. The count changes only by atomic read-modify-write operations with full
// ordering; a new record starts at 0 and its creator takes the first reference. Only
// the thread that takes the count to 0 runs destroy.
#pragma once

#include <atomic>
#include <cstdint>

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

}  // namespace corvex
