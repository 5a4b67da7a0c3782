/*
 * Makes the counted holder of a block's bytes; the owned flag each factory passes decides whether
 * the destructor frees them.
 */
#include "vm/exec/CodeBuffer.h"

#include <cstring>
#include <new>

#include "gc/FixedMalloc.h"

namespace corvex {

namespace {
constexpr uint32_t kFlags = GCAllocFlags::Zero | GCAllocFlags::Finalized | GCAllocFlags::RefCounted;
}

CodeBuffer* CodeBuffer::copyOf(GC* gc, const uint8_t* bytes, size_t length) {
    // An empty block still gets one byte, so the destructor has an allocation to free; memcpy is
    // skipped because bytes may then be null.
    uint8_t* copy = static_cast<uint8_t*>(FixedMalloc::allocInPartition(length ? length : 1, 0, FixedMalloc::kData));
    if (length) std::memcpy(copy, bytes, length);
    return ::new (gc->alloc(sizeof(CodeBuffer), kFlags)) CodeBuffer(copy, length, true);
}

CodeBuffer* CodeBuffer::wrapStatic(GC* gc, const uint8_t* bytes, size_t length) {
    return ::new (gc->alloc(sizeof(CodeBuffer), kFlags)) CodeBuffer(bytes, length, false);
}

CodeBuffer::~CodeBuffer() {
    if (m_owned) FixedMalloc::freeInPartition(const_cast<uint8_t*>(m_data), FixedMalloc::kData);
    m_data = nullptr;
    m_length = 0;
}

}  // namespace corvex
