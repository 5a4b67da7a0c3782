/*
 * Keeps queued values in a circular array, where equal read and write indexes mean either empty or
 * full and m_nonEmpty tells which.
 */
#include "vm/builtins/ItemQueue.h"

#include "gc/FixedMalloc.h"
#include "vm/builtins/CrossIsolateValue.h"

namespace corvex {

namespace {
CrossIsolateValue** allocItems(int32_t count) {
    return static_cast<CrossIsolateValue**>(
        FixedMalloc::allocInPartition(sizeof(CrossIsolateValue*) * size_t(count), FixedMalloc::kZero, FixedMalloc::kDefault));
}
}  // namespace

ItemQueue::ItemQueue() : m_items(allocItems(kGrowth)) {}

ItemQueue::~ItemQueue() {
    // Values still queued belong to the queue, so they are deleted before the array is freed.
    CrossIsolateValue* value;
    while (dequeue(&value)) delete value;
    FixedMalloc::freeInPartition(m_items, FixedMalloc::kDefault);
}

void ItemQueue::enqueue(CrossIsolateValue* value) {
    // A full ring is unrolled oldest first into the larger array. With capacity 16 and both
    // indexes at 5, slots 5 to 15 and then 0 to 4 land in 0 to 15; reading restarts at 0 and
    // writing at 16.
    if (m_readIndex == m_writeIndex && m_nonEmpty) {
        int32_t capacity = m_capacity + kGrowth;
        CrossIsolateValue** items = allocItems(capacity);
        int32_t n = 0;
        for (int32_t i = m_readIndex; n < m_capacity; i = (i + 1) % m_capacity) items[n++] = m_items[i];
        FixedMalloc::freeInPartition(m_items, FixedMalloc::kDefault);
        m_items = items;
        m_readIndex = 0;
        m_writeIndex = n;
        m_capacity = capacity;
    }
    m_items[m_writeIndex] = value;
    m_writeIndex = (m_writeIndex + 1) % m_capacity;
    m_nonEmpty = true;
}

bool ItemQueue::dequeue(CrossIsolateValue** value) {
    if (isEmpty()) return false;
    *value = m_items[m_readIndex];
    m_items[m_readIndex] = nullptr;
    m_readIndex = (m_readIndex + 1) % m_capacity;
    // Indexes that meet after a removal mean the last value has gone.
    if (m_readIndex == m_writeIndex) m_nonEmpty = false;
    return true;
}

int32_t ItemQueue::size() const {
    if (m_readIndex == m_writeIndex) return m_nonEmpty ? m_capacity : 0;
    if (m_readIndex < m_writeIndex) return m_writeIndex - m_readIndex;
    // The used part wraps: reading at 14 and writing at 3 of 16 gives 3 + 16 - 14 = 5.
    return m_writeIndex + m_capacity - m_readIndex;
}

}  // namespace corvex
