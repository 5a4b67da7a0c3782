// The bytes of one ABC block, shared by counted reference between the reader, the pool
// and whoever handed the block in. Either a private copy or a view of bytes that
// outlive every pool made from them (the program's own blocks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/RCObject.h"

namespace corvex {

class CodeBuffer : public RCObject {
public:
    static CodeBuffer* copyOf(GC* gc, const uint8_t* bytes, size_t length);
    static CodeBuffer* wrapStatic(GC* gc, const uint8_t* bytes, size_t length);
    ~CodeBuffer() override;

    const uint8_t* data() const { return m_data; }
    size_t length() const { return m_length; }
    const uint8_t* end() const { return m_data + m_length; }

private:
    CodeBuffer(const uint8_t* data, size_t length, bool owned) : m_data(data), m_length(length), m_owned(owned) {}
    const uint8_t* m_data;
    size_t m_length;
    bool m_owned;
};

}  // namespace corvex
