// The message queue of a channel between workers: a ring of values that grows by 16
// slots when full. It has no lock of its own; its channel guards it.
#pragma once

#include <cstdint>

namespace corvex {

class CrossIsolateValue;

class ItemQueue {
public:
    static constexpr int32_t kGrowth = 16;

    ItemQueue();
    // Destroys every value still queued.
    ~ItemQueue();
    ItemQueue(const ItemQueue&) = delete;
    ItemQueue& operator=(const ItemQueue&) = delete;

    // The queue owns value from now on.
    void enqueue(CrossIsolateValue* value);
    // The oldest value, now the caller's; false when empty.
    bool dequeue(CrossIsolateValue** value);
    bool isEmpty() const { return m_readIndex == m_writeIndex && !m_nonEmpty; }
    int32_t size() const;
    int32_t capacity() const { return m_capacity; }

private:
    bool m_nonEmpty = false;
    CrossIsolateValue** m_items;
    int32_t m_writeIndex = 0;
    int32_t m_readIndex = 0;
    int32_t m_capacity = kGrowth;
};

}  // namespace corvex
