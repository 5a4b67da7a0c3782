#include "vm/jit/Arena.h"

#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace corvex {

namespace {
std::atomic<int> failingChunks{0};

// Null before the heap exists and once it is gone.
FixedMalloc* compilerPartition() { return FixedMalloc::getFixedMalloc(FixedMalloc::kCompiler); }
}  // namespace

void arenaFailNextChunks(int count) { failingChunks = count; }

void* arenaTakeChunk(size_t bytes) {
    if (failingChunks.load(std::memory_order_relaxed) > 0 && failingChunks.fetch_sub(1) > 0) throw std::bad_alloc();
    FixedMalloc* partition = compilerPartition();
    if (!partition) GCHeap::abortInconsistentState("compile-time arena used without a heap");
    return partition->alloc(bytes);
}

void arenaReturnChunk(void* chunk) { FixedMalloc::freeInPartition(chunk, FixedMalloc::kCompiler); }

void arenaAfterReset() {}

void* Arena::addChunk(size_t size, size_t alignMask) {
    size_t bytes = std::max(kMinChunkBytes, size + alignMask) + kChunkHeaderBytes;
    auto* chunk = static_cast<ChunkHeader*>(arenaTakeChunk(bytes));
    chunk->previous = m_chunks;
    chunk->bytes = bytes;
    m_chunks = chunk;
    uintptr_t base = reinterpret_cast<uintptr_t>(chunk);
    m_limit = base + bytes;
    uintptr_t start = (base + kChunkHeaderBytes + alignMask) & ~uintptr_t(alignMask);
    m_current = start + size;
    return reinterpret_cast<void*>(start);
}

void Arena::reset() {
    // Chunks of a heap that was torn down went with it (its teardown counted them as
    // leaked); their headers can no longer be read.
    if (m_chunks && !compilerPartition()) m_chunks = nullptr;
    while (m_chunks) {
        ChunkHeader* previous = m_chunks->previous;
        arenaReturnChunk(m_chunks);
        m_chunks = previous;
    }
    m_current = 0;
    m_limit = 0;
    arenaAfterReset();
}

size_t Arena::newestChunkBytes() const { return m_chunks ? m_chunks->bytes : 0; }

size_t Arena::chunkCount() const {
    size_t n = 0;
    for (ChunkHeader* c = m_chunks; c; c = c->previous) ++n;
    return n;
}

BitSet::BitSet(Arena* arena, size_t bitCount)
    : m_arena(arena), m_wordCount((bitCount + 63) / 64), m_words(arena->allocateArray<uint64_t>(m_wordCount)) {}

void BitSet::clear() { std::fill(m_words, m_words + m_wordCount, 0); }

void BitSet::grow(size_t wordIndex) {
    if (wordIndex < m_wordCount) return;
    size_t count = std::max<size_t>(m_wordCount, 1);
    while (count <= wordIndex) count *= 2;
    uint64_t* words = m_arena->allocateArray<uint64_t>(count);
    std::copy(m_words, m_words + m_wordCount, words);
    m_words = words;
    m_wordCount = count;
}

bool BitSet::unionWith(const BitSet& other) {
    if (other.m_wordCount > m_wordCount) grow(other.m_wordCount - 1);
    bool changed = false;
    for (size_t i = 0; i < other.m_wordCount; ++i) {
        uint64_t merged = m_words[i] | other.m_words[i];
        changed |= merged != m_words[i];
        m_words[i] = merged;
    }
    return changed;
}

}  // namespace corvex
