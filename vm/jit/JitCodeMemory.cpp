#include "vm/jit/JitCodeMemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gc/GCHeap.h"

namespace corvex {

void* codeTakePages(size_t bytes) { return GCHeap::instance()->allocCodeMemory(bytes); }
void codeReturnPages(void* address, size_t bytes) { GCHeap::instance()->freeCodeMemory(address, bytes); }
void codeProtectExecutable(void* address, size_t bytes) {
    __builtin___clear_cache(static_cast<char*>(address), static_cast<char*>(address) + bytes);
    GCHeap::instance()->setCodeProtection(address, bytes, true);
}
void codeProtectWritable(void* address, size_t bytes) { GCHeap::instance()->setCodeProtection(address, bytes, false); }

JitCodeMemory::JitCodeMemory(size_t pageSize) : m_pageSize(pageSize), m_chunkSize(kPagesPerChunk * pageSize) {}

void JitCodeMemory::corrupted(const char* what) {
    std::fprintf(stderr, "JIT code memory: broken block links (%s)\n", what);
    std::fflush(stderr);
    std::abort();
}

uint8_t* JitCodeMemory::chunkStart(Block* terminator) const {
    uintptr_t t = reinterpret_cast<uintptr_t>(terminator);
    uintptr_t end = (t + m_pageSize - 1) & ~uintptr_t(m_pageSize - 1);
    return reinterpret_cast<uint8_t*>(end - m_chunkSize);
}

void JitCodeMemory::addChunk() {
    auto* chunk = static_cast<uint8_t*>(codeTakePages(m_chunkSize));
    m_total += m_chunkSize;
    auto* terminator = reinterpret_cast<Block*>(chunk + m_chunkSize - kHeaderBytes);
    auto* block = reinterpret_cast<Block*>(chunk);
    std::memset(block, 0, kHeaderBytes);
    std::memset(terminator, 0, kHeaderBytes);
    block->terminator = terminator;
    block->higher = terminator;
    block->free = 1;
    terminator->lower = block;
    terminator->next = m_chunks;
    m_chunks = terminator;
    block->next = m_free;
    m_free = block;
}

void JitCodeMemory::makeWritable(Block* terminator) {
    if (!terminator->executable) return;
    // The flag lives inside the chunk: it can only be cleared once the chunk is writable.
    codeProtectWritable(chunkStart(terminator), m_chunkSize);
    terminator->executable = 0;
}

void JitCodeMemory::makeExecutable(Block* terminator) {
    if (terminator->executable) return;
    terminator->executable = 1;
    codeProtectExecutable(chunkStart(terminator), m_chunkSize);
}

void JitCodeMemory::alloc(uint8_t*& start, uint8_t*& end, size_t byteLimit) {
    // 1. A new chunk when nothing is free.
    if (!m_free) addChunk();
    // 2. The most recently freed block; its chunk becomes writable.
    Block* b = m_free;
    makeWritable(b->terminator);
    m_free = b->next;
    // 3. Carve about byteLimit bytes from the top; the rest stays free.
    size_t usable = usableSize(b);
    if (byteLimit != 0 && usable > byteLimit) {
        Block* higher = b->higher;
        if (higher->lower != b) corrupted("split: higher neighbour");
        if (b->terminator->higher || b->terminator->terminator) corrupted("split: terminator");
        size_t carve = usable >= byteLimit + kMinBlockBytes + kHeaderBytes ? byteLimit + kHeaderBytes : kMinBlockBytes;
        carve = (carve + 7) & ~size_t(7);
        // Split only when the lower part keeps a header and a smallest usable area; a block
        // too small for that is handed out whole rather than carved through its own header.
        if (usable >= carve + kMinUsable) {
            auto* top = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(higher) - carve);
            std::memset(top, 0, kHeaderBytes);
            top->lower = b;
            top->higher = higher;
            top->terminator = b->terminator;
            higher->lower = top;
            b->higher = top;
            b->free = 1;
            b->next = m_free;
            m_free = b;
            b = top;
        }
    }
    // 4. Hand it out.
    b->free = 0;
    b->next = nullptr;
    start = usableStart(b);
    end = reinterpret_cast<uint8_t*>(b->higher);
}

void JitCodeMemory::unlinkFree(Block* b) {
    for (Block** link = &m_free; *link; link = &(*link)->next) {
        if (*link == b) {
            *link = b->next;
            b->next = nullptr;
            return;
        }
    }
}

void JitCodeMemory::free(uint8_t* start, uint8_t*) {
    Block* b = headerOf(start);
    makeWritable(b->terminator);
    bool listed = false;
    // 1. Merge into a free lower neighbour.
    if (b->lower && b->lower->free) {
        Block* lower = b->lower;
        if (lower->higher != b || b->higher->lower != b) corrupted("free: lower neighbour");
        listed = usableSize(lower) >= kMinUsable;
        lower->higher = b->higher;
        b->higher->lower = lower;
        b = lower;
    }
    // 2. Absorb a free higher neighbour.
    Block* higher = b->higher;
    if (higher->free) {
        if (usableSize(higher) >= kMinUsable) unlinkFree(higher);
        if (higher->lower != b || higher->higher->lower != higher) corrupted("free: higher neighbour");
        b->higher = higher->higher;
        higher->higher->lower = b;
    }
    // 3. List it when it is worth handing out.
    b->free = 1;
    if (!listed && usableSize(b) >= kMinUsable) {
        b->next = m_free;
        m_free = b;
    }
}

void JitCodeMemory::freeList(Block*& list) {
    while (list) {
        Block* next = list->next;
        free(usableStart(list), reinterpret_cast<uint8_t*>(list->higher));
        list = next;
    }
}

void JitCodeMemory::addBlock(Block*& list, uint8_t* start, uint8_t*) {
    Block* b = headerOf(start);
    b->next = list;
    list = b;
}

void JitCodeMemory::addRemainder(Block*& list, uint8_t* start, uint8_t* end, uint8_t* holeStart, uint8_t* holeEnd) {
    holeStart = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(holeStart) + 7) & ~uintptr_t(7));
    holeEnd = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(holeEnd) & ~uintptr_t(7));
    if (holeEnd < holeStart || size_t(holeEnd - holeStart) < kMinHoleBytes) {
        addBlock(list, start, end);
        return;
    }
    if (holeStart == start && holeEnd == end) {
        free(start, end);
        return;
    }
    Block* b = headerOf(start);
    makeWritable(b->terminator);
    auto split = [&](uint8_t* at) {  // a new block header just below `at`, taking b's upper part
        Block* top = headerOf(at);
        Block* owner = b;
        while (reinterpret_cast<uint8_t*>(owner->higher) <= reinterpret_cast<uint8_t*>(top)) owner = owner->higher;
        std::memset(top, 0, kHeaderBytes);
        top->lower = owner;
        top->higher = owner->higher;
        top->terminator = owner->terminator;
        owner->higher->lower = top;
        owner->higher = top;
        return top;
    };
    if (holeStart == start) {
        Block* upper = split(holeEnd);
        free(start, holeEnd - kHeaderBytes);
        addBlock(list, usableStart(upper), end);
        return;
    }
    if (holeEnd == end) {
        addBlock(list, start, end);
        return;
    }
    // The hole's own header takes its first bytes: everything below holeStart is code.
    Block* hole = split(holeStart + kHeaderBytes);
    Block* upper = split(holeEnd);
    hole->free = 0;
    addBlock(list, start, holeStart);
    addBlock(list, usableStart(upper), end);
    free(usableStart(hole), holeEnd - kHeaderBytes);
}

void JitCodeMemory::markExec(Block* list) {
    for (Block* b = list; b; b = b->next) makeExecutable(b->terminator);
    // A chunk made writable for a block that was given back holds no listed block; it must not
    // stay writable while the older code in it can run.
    markAllExec();
}

void JitCodeMemory::markAllExec() {
    for (Block* t = m_chunks; t; t = t->next) makeExecutable(t);
}

void JitCodeMemory::freeAll() {
    while (m_chunks) {
        Block* t = m_chunks;
        m_chunks = t->next;
        makeWritable(t);
        codeReturnPages(chunkStart(t), m_chunkSize);
        m_total -= m_chunkSize;
    }
    m_free = nullptr;
}

void JitCodeMemory::makeWritableAt(const uint8_t* address) {
    for (Block* t = m_chunks; t; t = t->next) {
        const uint8_t* start = chunkStart(t);
        if (address >= start && address < start + m_chunkSize) return makeWritable(t);
    }
}

size_t JitCodeMemory::writableChunkCount() const {
    size_t n = 0;
    for (Block* t = m_chunks; t; t = t->next) n += t->executable ? 0 : 1;
    return n;
}

}  // namespace corvex
