/*
 * Stores one bit per line in 64-bit words, inline at first and in a heap block once a line past
 * the inline words is set. The capacity alone decides which array words() returns, so m_heap and
 * m_capacity must change together.
 */
#include "vm/core/LineBitSet.h"

#include <cstring>

#include "gc/FixedMalloc.h"

namespace corvex {

LineBitSet::~LineBitSet() {
    if (m_heap) FixedMalloc::freeDefaultPlain(m_heap);
    m_heap = nullptr;
    m_capacity = kInlineWords;
}

void LineBitSet::grow(int32_t wordIndex) {
    int64_t capacity = m_capacity;
    while (capacity <= wordIndex) capacity *= 2;
    uint64_t* fresh = static_cast<uint64_t*>(FixedMalloc::allocDefaultPlain(size_t(capacity) * sizeof(uint64_t)));
    std::memcpy(fresh, words(), size_t(m_capacity) * sizeof(uint64_t));
    std::memset(fresh + m_capacity, 0, size_t(capacity - m_capacity) * sizeof(uint64_t));
    if (m_heap) FixedMalloc::freeDefaultPlain(m_heap);
    m_heap = fresh;
    m_capacity = int32_t(capacity);
}

void LineBitSet::set(int32_t line) {
    if (line < 0) return;
    const int32_t w = line / 64;
    if (w >= m_capacity) grow(w);
    words()[w] |= uint64_t(1) << (line % 64);
}

void LineBitSet::clear(int32_t line) {
    if (line < 0 || line / 64 >= m_capacity) return;
    words()[line / 64] &= ~(uint64_t(1) << (line % 64));
}

bool LineBitSet::get(int32_t line) const {
    if (line < 0 || line / 64 >= m_capacity) return false;
    return (words()[line / 64] >> (line % 64)) & 1;
}

}  // namespace corvex
