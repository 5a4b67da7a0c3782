#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gc/tests/HeapFixture.h"
#include "vm/jit/JitCodeMemory.h"
#include "vm/jit/tests/CodeMemoryChecks.h"

namespace corvex {
namespace {

using JitCodeMemoryTest = HeapFixture;
using testing::expectNoWritableChunk;

void writeReturnOf(uint8_t* code, int value) {
    code[0] = 0xB8;  // mov eax, imm32
    std::memcpy(code + 1, &value, 4);
    code[5] = 0xC3;  // ret
}

TEST_F(JitCodeMemoryTest, CodeRunsOnceItsChunkIsExecutable) {
    JitCodeMemory mem;
    uint8_t *start, *end;
    mem.alloc(start, end, 64);
    EXPECT_GE(size_t(end - start), 64u);
    EXPECT_EQ(start[0], 0xCC);  // new chunks are filled with breakpoints
    writeReturnOf(start, 42);
    JitCodeMemory::Block* list = nullptr;
    mem.addBlock(list, start, end);
    mem.markExec(list);
    expectNoWritableChunk(mem);
    EXPECT_EQ(reinterpret_cast<int (*)()>(start)(), 42);
    EXPECT_EQ(mem.total(), mem.chunkSize());
}

// After every compilation no chunk is writable, whatever happened to its blocks.
TEST_F(JitCodeMemoryTest, NoChunkStaysWritableAfterACompilation) {
    struct Step {
        const char* name;
        void (*run)(JitCodeMemory& mem);
    };
    const Step steps[] = {
        {"one method",
         [](JitCodeMemory& mem) {
             uint8_t *s, *e;
             mem.alloc(s, e, 100);
             JitCodeMemory::Block* list = nullptr;
             mem.addBlock(list, s, e);
             mem.markExec(list);
         }},
        {"a block of an older chunk given back unused while code goes to a new chunk",
         [](JitCodeMemory& mem) {
             uint8_t *s1, *e1, *s2, *e2, *s3, *e3;
             mem.alloc(s1, e1, 100);
             JitCodeMemory::Block* first = nullptr;
             mem.addBlock(first, s1, e1);
             mem.markExec(first);
             // The next compilation takes the rest of the first chunk for its exits, and a
             // whole new chunk for its body; the exit block is then returned whole.
             mem.alloc(s2, e2, 0);
             mem.alloc(s3, e3, 0);
             JitCodeMemory::Block* second = nullptr;
             mem.addRemainder(second, s2, e2, s2, e2);
             mem.addBlock(second, s3, e3);
             mem.markExec(second);
         }},
        {"a failed compilation",
         [](JitCodeMemory& mem) {
             uint8_t *s, *e;
             mem.alloc(s, e, 200);
             JitCodeMemory::Block* list = nullptr;
             mem.addBlock(list, s, e);
             mem.freeList(list);
             mem.markAllExec();
         }},
    };
    JitCodeMemory mem;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run(mem);
        expectNoWritableChunk(mem);
    }
}

TEST_F(JitCodeMemoryTest, FreedBlocksMergeBackIntoTheWholeChunk) {
    JitCodeMemory mem;
    const size_t whole = mem.chunkSize() - 2 * JitCodeMemory::kHeaderBytes;
    uint8_t *a, *ae, *b, *be, *c, *ce;
    mem.alloc(a, ae, 100);
    mem.alloc(b, be, 300);
    mem.alloc(c, ce, 50);
    EXPECT_LT(be, a + 1);  // carved from the top, downwards
    mem.free(b, be);
    mem.free(a, ae);
    mem.free(c, ce);
    uint8_t *w, *we;
    mem.alloc(w, we, 0);
    EXPECT_EQ(size_t(we - w), whole);
    EXPECT_EQ(mem.total(), mem.chunkSize());
}

TEST_F(JitCodeMemoryTest, RemaindersKeepTheUsedPartsAndGiveBackTheHole) {
    JitCodeMemory mem;
    const size_t whole = mem.chunkSize() - 2 * JitCodeMemory::kHeaderBytes;
    uint8_t *s, *e;
    mem.alloc(s, e, 0);
    JitCodeMemory::Block* list = nullptr;
    // Code at both ends, a large unused middle.
    mem.addRemainder(list, s, e, s + 1000, e - 2000);
    int listed = 0;
    for (JitCodeMemory::Block* b = list; b; b = b->next) ++listed;
    EXPECT_EQ(listed, 2);
    uint8_t *h, *he;
    mem.alloc(h, he, 0);  // the hole is free again
    EXPECT_GE(h, s + 1000);
    EXPECT_LE(he, e - 2000);
    mem.free(h, he);
    mem.freeList(list);
    mem.alloc(s, e, 0);
    EXPECT_EQ(size_t(e - s), whole);

    // A hole too small to be worth a block keeps the block whole.
    JitCodeMemory::Block* kept = nullptr;
    mem.addRemainder(kept, s, e, s + 100, s + 100 + JitCodeMemory::kMinHoleBytes - 8);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->next, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(kept->higher), e);
}

// Code on both sides of a hole given back stays as written, and the listed blocks cover it.
TEST_F(JitCodeMemoryTest, RemaindersLeaveTheCodeAroundTheHoleIntact) {
    JitCodeMemory mem;
    uint8_t *s, *e;
    mem.alloc(s, e, 0);
    std::memset(s, 0x90, size_t(e - s));
    JitCodeMemory::Block* list = nullptr;
    uint8_t* holeStart = s + 1000;
    uint8_t* holeEnd = e - 2000;
    mem.addRemainder(list, s, e, holeStart, holeEnd);
    for (const uint8_t* p = s; p < holeStart; ++p) ASSERT_EQ(*p, 0x90) << "lower code at " << (p - s);
    for (const uint8_t* p = holeEnd; p < e; ++p) ASSERT_EQ(*p, 0x90) << "upper code at " << (p - holeEnd);
    using Range = std::pair<const uint8_t*, const uint8_t*>;
    std::vector<Range> listed;
    for (JitCodeMemory::Block* b = list; b; b = b->next)
        listed.emplace_back(JitCodeMemory::blockStart(b), JitCodeMemory::blockEnd(b));
    const std::vector<Range> used = {{holeEnd, e}, {s, holeStart}};  // newest first
    EXPECT_EQ(listed, used);
    // The hole, less its own header and the upper part's, is free.
    uint8_t *h, *he;
    mem.alloc(h, he, 0);
    EXPECT_EQ(h, holeStart + JitCodeMemory::kHeaderBytes);
    EXPECT_EQ(he, holeEnd - JitCodeMemory::kHeaderBytes);
    mem.free(h, he);
    mem.freeList(list);
}

// Carving from a free block of a given usable size: a block of about byteLimit bytes when
// enough stays free, else the smallest block. Headers stay 8-byte aligned, so block sizes
// are multiples of 8 and a carve is rounded up to one.
TEST_F(JitCodeMemoryTest, AllocCarvesAboutTheLimitOrTheSmallestBlock) {
    struct Case {
        size_t freeUsable, byteLimit, carvedUsable, leftUsable;
    };
    const Case cases[] = {
        {200, 100, 40, 120},  // 200 < 100 + 118: the smallest block
        {304, 100, 104, 160},
        {304, 96, 96, 168},
        {400, 0, 400, 0},  // no limit: the whole block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.freeUsable << " free, limit " << c.byteLimit);
        JitCodeMemory mem;
        uint8_t *s, *e;
        mem.alloc(s, e, 0);
        JitCodeMemory::Block* list = nullptr;
        // Frees the bottom of the chunk as one block of exactly freeUsable bytes.
        mem.addRemainder(list, s, e, s, s + c.freeUsable + JitCodeMemory::kHeaderBytes);
        uint8_t *a, *ae;
        mem.alloc(a, ae, c.byteLimit);
        EXPECT_EQ(size_t(ae - a), c.carvedUsable);
        EXPECT_EQ(ae, s + c.freeUsable);  // from the top of the free block
        if (c.leftUsable) {
            uint8_t *r, *re;
            mem.alloc(r, re, 0);
            EXPECT_EQ(r, s);
            EXPECT_EQ(size_t(re - r), c.leftUsable);
        }
    }
}

// Handing out a block of an executable chunk makes the whole chunk writable until the next
// markExec.
TEST_F(JitCodeMemoryTest, AllocFromAnExecutableChunkMakesItWritable) {
    JitCodeMemory mem;
    uint8_t *s, *e;
    mem.alloc(s, e, 100);
    JitCodeMemory::Block* list = nullptr;
    mem.addBlock(list, s, e);
    mem.markExec(list);
    expectNoWritableChunk(mem);
    uint8_t *t, *te;
    mem.alloc(t, te, 100);
    EXPECT_EQ(mem.total(), mem.chunkSize());  // the same chunk
    EXPECT_EQ(mem.writableChunkCount(), 1u);
    mem.forEachChunk([](uint8_t* start, size_t bytes) {
        for (const std::string& p : testing::protectionsOf(start, bytes)) EXPECT_EQ(p.substr(0, 3), "rw-");
    });
    writeReturnOf(t, 7);
    mem.addBlock(list, t, te);
    mem.markExec(list);
    expectNoWritableChunk(mem);
    EXPECT_EQ(reinterpret_cast<int (*)()>(t)(), 7);
}

// A small free block is handed out whole instead of being carved through its own header.
TEST_F(JitCodeMemoryTest, SmallFreeBlocksAreNotSplitThroughTheirHeader) {
    JitCodeMemory mem;
    const size_t whole = mem.chunkSize() - 2 * JitCodeMemory::kHeaderBytes;
    uint8_t *s, *e;
    mem.alloc(s, e, 0);
    JitCodeMemory::Block* list = nullptr;
    // Leaves a free block of 120 usable bytes at the bottom of the chunk.
    mem.addRemainder(list, s, e, s, s + 160);
    uint8_t *a, *ae, *b, *be;
    mem.alloc(a, ae, 10);
    mem.alloc(b, be, 10);
    EXPECT_GE(b, s);
    EXPECT_LE(be, a - JitCodeMemory::kHeaderBytes);
    std::memset(a, 0x90, size_t(ae - a));
    std::memset(b, 0x90, size_t(be - b));
    mem.free(a, ae);
    mem.free(b, be);
    mem.freeList(list);
    mem.alloc(s, e, 0);
    EXPECT_EQ(size_t(e - s), whole);
}

// Broken links between neighbouring blocks stop the process before a split or a merge
// writes through them.
TEST_F(JitCodeMemoryTest, BrokenBlockLinksStopTheProcess) {
    using Block = JitCodeMemory::Block;
    struct Case {
        const char* name;
        void (*run)();
        const char* message;
    };
    const Case cases[] = {
        {"split",
         [] {
             JitCodeMemory mem;
             uint8_t *a, *ae;
             mem.alloc(a, ae, 100);  // the rest of the chunk stays free below it
             reinterpret_cast<Block*>(a - JitCodeMemory::kHeaderBytes)->lower = nullptr;
             mem.alloc(a, ae, 100);
         },
         "broken block links \\(split: higher neighbour\\)"},
        {"merge with the lower neighbour",
         [] {
             JitCodeMemory mem;
             uint8_t *a, *ae;
             mem.alloc(a, ae, 100);
             reinterpret_cast<Block*>(ae)->lower = nullptr;  // the terminator above it
             mem.free(a, ae);
         },
         "broken block links \\(free: lower neighbour\\)"},
        {"merge with the higher neighbour",
         [] {
             JitCodeMemory mem;
             uint8_t *a, *ae, *b, *be;
             mem.alloc(a, ae, 100);
             mem.alloc(b, be, 100);  // just below a
             mem.free(a, ae);
             reinterpret_cast<Block*>(ae)->lower = nullptr;
             mem.free(b, be);
         },
         "broken block links \\(free: higher neighbour\\)"},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.run(), c.message);
    }
}

TEST_F(JitCodeMemoryTest, FreeAllReturnsEveryChunk) {
    JitCodeMemory mem;
    uint8_t *s, *e;
    for (int i = 0; i < 3; ++i) mem.alloc(s, e, 0);
    EXPECT_EQ(mem.total(), 3 * mem.chunkSize());
    mem.markAllExec();
    mem.freeAll();
    EXPECT_EQ(mem.total(), 0u);
    EXPECT_EQ(heap->getCodePages(), 0u);
}

}  // namespace
}  // namespace corvex
