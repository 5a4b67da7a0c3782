// Compile-time arena: bump allocation through chunks that are all given back at once.
// Everything one compilation builds (LIR chunks, writer tables, names) comes from here, and
// nothing allocated from it needs a destructor. Chunks come from the compiler partition of
// the fixed-size heap, so a heap must exist while an arena holds any. Knows nothing of the VM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace corvex {

// Hooks through which arenas take and return their chunks: the fixed-size heap's compiler
// partition, whose exhaustion takes the heap's abort path; without a heap the process stops.
void* arenaTakeChunk(size_t bytes);
void arenaReturnChunk(void* chunk);
void arenaAfterReset();
// Tests: the next `count` chunk requests throw std::bad_alloc, as the compiler's other
// allocations may.
void arenaFailNextChunks(int count);

class Arena {
public:
    // Smallest usable part of a chunk; larger requests get a chunk of their own size.
    static constexpr size_t kMinChunkBytes = 2000;
    static constexpr size_t kChunkHeaderBytes = 16;

    Arena() = default;
    ~Arena() { reset(); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    void* allocate(size_t size) {
        uintptr_t rounded = (m_current + 7) & ~uintptr_t(7);
        if (m_limit < rounded + size) return addChunk(size, 7);
        m_current = rounded + size;
        return reinterpret_cast<void*>(rounded);
    }

    // Zero-filled memory for n objects of T.
    template <typename T>
    T* allocateArray(size_t n) {
        auto* p = static_cast<T*>(allocate(n * sizeof(T)));
        for (size_t i = 0; i < n; ++i) new (p + i) T();
        return p;
    }

    // An object that lives as long as the arena; its destructor never runs.
    template <typename T, typename... Args>
    T* make(Args&&... args) {
        static_assert(alignof(T) <= 8, "arena memory is 8-aligned");
        return new (allocate(sizeof(T))) T(static_cast<Args&&>(args)...);
    }

    void* addChunk(size_t size, size_t alignMask);
    void reset();

    // Total bytes of the chunk added last (0 when there is none); for tests and statistics.
    size_t newestChunkBytes() const;
    size_t chunkCount() const;

private:
    struct ChunkHeader {
        ChunkHeader* previous;
        size_t bytes;
    };
    ChunkHeader* m_chunks = nullptr;
    uintptr_t m_current = 0;
    uintptr_t m_limit = 0;
};

// Allocator for standard containers whose memory lives in an arena (freed with it).
template <typename T>
struct ArenaAllocator {
    using value_type = T;
    Arena* arena;
    explicit ArenaAllocator(Arena* a) : arena(a) {}
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>& o) : arena(o.arena) {}
    T* allocate(size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T))); }
    void deallocate(T*, size_t) {}
    template <typename U>
    bool operator==(const ArenaAllocator<U>& o) const { return arena == o.arena; }
};

// A growable set of bits whose words come from an arena.
class BitSet {
public:
    BitSet(Arena* arena, size_t bitCount);

    bool get(size_t bit) const {
        size_t w = bit / 64;
        return w < m_wordCount && ((m_words[w] >> (bit % 64)) & 1) != 0;
    }
    void set(size_t bit) {
        size_t w = bit / 64;
        if (w >= m_wordCount) grow(w);
        m_words[w] |= uint64_t(1) << (bit % 64);
    }
    void reset(size_t bit) {
        size_t w = bit / 64;
        if (w < m_wordCount) m_words[w] &= ~(uint64_t(1) << (bit % 64));
    }
    void clear();
    void grow(size_t wordIndex);
    // ORs other into this set; true when some bit became set.
    bool unionWith(const BitSet& other);
    size_t wordCount() const { return m_wordCount; }

private:
    Arena* m_arena;
    size_t m_wordCount;
    uint64_t* m_words;
};

}  // namespace corvex
