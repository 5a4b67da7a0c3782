// Executable code memory: chunks of whole pages carved into blocks for the code of single
// methods. A chunk changes protection as a whole and is never writable and executable at once;
// when a compilation ends no chunk is left writable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

// Hooks over the page heap's executable-page service.
void* codeTakePages(size_t bytes);
void codeReturnPages(void* address, size_t bytes);
void codeProtectExecutable(void* address, size_t bytes);
void codeProtectWritable(void* address, size_t bytes);

class JitCodeMemory {
public:
    struct Block {
        Block* next;        // free list or a method's block list
        Block* lower;       // block just below in the chunk, null for the first
        Block* terminator;  // the chunk's terminator block
        uint8_t free;
        uint8_t executable;  // on the terminator: the whole chunk is executable
        uint8_t pad[6];
        Block* higher;  // the usable bytes run from the end of this header to here
    };
    static_assert(sizeof(Block) == 40);

    static constexpr size_t kHeaderBytes = sizeof(Block);
    static constexpr size_t kMinBlockBytes = 78;             // header and 38 usable bytes
    static constexpr size_t kMinUsable = kMinBlockBytes - kHeaderBytes;
    static constexpr size_t kMinHoleBytes = 2 * kHeaderBytes + kMinBlockBytes;  // worth giving back
    static constexpr size_t kPagesPerChunk = 16;

    explicit JitCodeMemory(size_t pageSize = 4096);
    ~JitCodeMemory() { freeAll(); }
    JitCodeMemory(const JitCodeMemory&) = delete;
    JitCodeMemory& operator=(const JitCodeMemory&) = delete;

    // One writable block; with byteLimit 0 a whole free block, else about byteLimit bytes.
    void alloc(uint8_t*& start, uint8_t*& end, size_t byteLimit);
    void free(uint8_t* start, uint8_t* end);
    void freeList(Block*& list);
    void addBlock(Block*& list, uint8_t* start, uint8_t* end);
    // Returns the unused middle [holeStart, holeEnd) of a block, keeping the used parts listed;
    // the headers it needs are written inside the hole.
    void addRemainder(Block*& list, uint8_t* start, uint8_t* end, uint8_t* holeStart, uint8_t* holeEnd);
    // The end of a compilation: the chunks of the list, and every other chunk made writable
    // meanwhile, become executable.
    void markExec(Block* list);
    void markAllExec();
    // Makes the chunk holding address writable, to change code that may already have run (a
    // jump sent to new code); markAllExec ends it. An address outside every chunk is ignored.
    void makeWritableAt(const uint8_t* address);
    void freeAll();

    // The usable bytes of a block of a method's list.
    static const uint8_t* blockStart(const Block* b) { return reinterpret_cast<const uint8_t*>(b) + kHeaderBytes; }
    static const uint8_t* blockEnd(const Block* b) { return reinterpret_cast<const uint8_t*>(b->higher); }

    size_t total() const { return m_total; }
    size_t chunkSize() const { return m_chunkSize; }
    size_t writableChunkCount() const;
    // Calls f(start, bytes) for every chunk.
    template <typename F>
    void forEachChunk(F f) const {
        for (Block* t = m_chunks; t; t = t->next) f(chunkStart(t), m_chunkSize);
    }

private:
    static uint8_t* usableStart(Block* b) { return reinterpret_cast<uint8_t*>(b) + kHeaderBytes; }
    static size_t usableSize(Block* b) { return size_t(reinterpret_cast<uint8_t*>(b->higher) - usableStart(b)); }
    static Block* headerOf(uint8_t* start) { return reinterpret_cast<Block*>(start - kHeaderBytes); }
    uint8_t* chunkStart(Block* terminator) const;
    void addChunk();
    void makeWritable(Block* terminator);
    void makeExecutable(Block* terminator);
    void unlinkFree(Block* b);
    [[noreturn]] static void corrupted(const char* what);

    Block* m_chunks = nullptr;
    Block* m_free = nullptr;
    size_t m_total = 0;
    size_t m_pageSize;
    size_t m_chunkSize;
};

}  // namespace corvex
