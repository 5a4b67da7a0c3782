// One bit per source line: which lines of a file carry code, or hold a breakpoint.
// Small files fit the inline words; larger ones move to words outside the collected
// heap, doubling as lines beyond the end are set.
#pragma once

#include <cstdint>

namespace corvex {

class LineBitSet {
public:
    static constexpr int32_t kInlineWords = 4;

    LineBitSet() = default;
    virtual ~LineBitSet();
    LineBitSet(const LineBitSet&) = delete;
    LineBitSet& operator=(const LineBitSet&) = delete;

    // Negative lines are ignored.
    void set(int32_t line);
    void clear(int32_t line);
    // Lines at or beyond the capacity read as unset.
    bool get(int32_t line) const;
    int32_t capacityWords() const { return m_capacity; }

private:
    uint64_t* words() { return m_capacity == kInlineWords ? m_inline : m_heap; }
    const uint64_t* words() const { return m_capacity == kInlineWords ? m_inline : m_heap; }
    void grow(int32_t wordIndex);

    int32_t m_capacity = kInlineWords;
    uint64_t m_inline[kInlineWords] = {};
    uint64_t* m_heap = nullptr;
};

}  // namespace corvex
