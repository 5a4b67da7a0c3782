/*
 * Exercises allocation and explicit freeing through the collector: size rounding, which block an
 * item lands in, address lookup, reuse, and behaviour at the heap limit. Each test enters the
 * collector with GCEnterScope before its first allocation. The two limit tests lower the heap
 * limit with limitHeap, then build a rooted chain with fillUntilRefused. They do so inside
 * EXPECT_EXIT, so the lowered limit and the full heap end with the child process.
 */
#include <cstring>

#include "gc/tests/GCTestSupport.h"

using namespace corvex;

TEST_F(GCTest, SizeClassesAndLargeObjects) {
    GCEnterScope enter(gc.get());
    // The boundary is 1968: one byte more makes a large object. Large sizes are whole 4096-byte
    // pages less 48 bytes, so 4049 no longer fits one page and gets 2 * 4096 - 48 = 8144.
    struct Case {
        size_t request;
        uint32_t size;
        bool large;
    } cases[] = {{1, 8, false},     {8, 8, false},       {9, 16, false},     {1968, 1968, false},
                 {1969, 4048, true}, {4048, 4048, true}, {4049, 8144, true}, {100000, 102352, true}};
    for (const Case& c : cases) {
        void* p = gc->alloc(c.request, GCAllocFlags::ContainsPointers);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(gcSizeOf(p), c.size) << c.request;
        EXPECT_EQ(gcIsLargeObject(p), c.large) << c.request;
        // Handed out zeroed.
        const char* bytes = static_cast<const char*>(p);
        EXPECT_TRUE(std::all_of(bytes, bytes + c.request, [](char b) { return b == 0; })) << c.request;
        EXPECT_EQ(gc->findBeginning(p), p);
        EXPECT_EQ(gc->findBeginning(bytes + c.request - 1), p) << c.request;
    }
}

TEST_F(GCTest, FamiliesFollowTheFlags) {
    GCEnterScope enter(gc.get());
    void* counted = gc->alloc(32, GCAllocFlags::RefCounted);
    void* plain = gc->alloc(32, 0);
    void* pointers = gc->alloc(32, GCAllocFlags::ContainsPointers);
    EXPECT_TRUE(gcBlockOf(counted)->rcObjects);
    // RefCounted alone was requested, yet the block still counts as holding pointers.
    EXPECT_TRUE(gcBlockOf(counted)->containsPointers);
    EXPECT_FALSE(gcBlockOf(plain)->containsPointers);
    EXPECT_TRUE(gcBlockOf(pointers)->containsPointers);
    EXPECT_NE(gcBlockOf(plain), gcBlockOf(pointers));
}

TEST_F(GCTest, InteriorAddressesFindTheirObject) {
    GCEnterScope enter(gc.get());
    char* small = static_cast<char*>(gc->alloc(24, GCAllocFlags::ContainsPointers));
    char* large = static_cast<char*>(gc->alloc(3 * 4096, GCAllocFlags::ContainsPointers));
    EXPECT_EQ(gc->findBeginning(small + 23), small);
    EXPECT_EQ(gc->findBeginning(large + 2 * 4096 + 100), large);   // third page
    EXPECT_EQ(gc->findBeginning(large - 20), nullptr);             // inside the header
    int local = 0;
    EXPECT_EQ(gc->findBeginning(&local), nullptr);
}

TEST_F(GCTest, ExplicitFreeReusesTheItem) {
    GCEnterScope enter(gc.get());
    void* a = gc->alloc(40, GCAllocFlags::ContainsPointers);
    // Dirties the item so that the zero check after reuse shows it was cleared again, not merely
    // never written.
    memset(a, 0xAB, 40);
    gc->free(a);
    EXPECT_EQ(state(a), kGCStateFree);
    void* b = gc->alloc(40, GCAllocFlags::ContainsPointers);
    EXPECT_EQ(a, b);
    EXPECT_EQ(static_cast<char*>(b)[20], 0);
    void* big = gc->alloc(10000, 0);
    uint64_t before = gc->getBytesInUse();
    gc->free(big);
    // The count drops by the rounded size, 3 * 4096 - 48 = 12240, not by the 10000 requested.
    EXPECT_EQ(gc->getBytesInUse(), before - 12240);
}

// Fills the heap with live objects (a chain from head, which the caller roots)
// until an allocation fails.
static size_t fillUntilRefused(GC* gc, void*& head, uint32_t flags, size_t size) {
    size_t got = 0;
    // The cap ends the loop if the limit never takes effect; the MayFail test reports that as exit
    // code 2.
    while (got < 1000000) {
        // ContainsPointers makes the collector follow the link in the first word; without it, a
        // collection could reclaim all but the newest item and the heap might never fill.
        void** p = static_cast<void**>(gc->alloc(size, flags | GCAllocFlags::ContainsPointers));
        if (!p) break;
        *p = head;
        head = p;
        got++;
    }
    return got;
}

static void limitHeap(uint64_t extraPages) {
    GCHeap* heap = GCHeap::instance();
    // Relative to the current total, so the room left doesn't depend on what the heap already
    // holds.
    heap->settings().heapLimit = heap->getTotalHeapSize() + extraPages;
}

using GCDeathTest = GCTest;

// Exit code 7 needs both the small and the 1 MiB request refused; 3 means the large one was still
// granted.
TEST_F(GCDeathTest, MayFailAllocationsReturnNullAtTheHeapLimit) {
    EXPECT_EXIT(
        {
            GCEnterScope enter(gc.get());
            limitHeap(256);
            void* head = nullptr;
            GCRoot root(gc.get(), &head, sizeof head);
            size_t small = fillUntilRefused(gc.get(), head, GCAllocFlags::MayFail, 1000);
            bool largeRefused = gc->alloc(1 << 20, GCAllocFlags::MayFail) == nullptr;
            _exit(small >= 1000000 ? 2 : largeRefused ? 7 : 3);
        },
        ::testing::ExitedWithCode(7), "");
}

// Without MayFail, the refusal must end the process inside alloc; reaching _exit(1) means it
// returned, and the test fails.
TEST_F(GCDeathTest, GrowthPastTheHardLimitEndsInTheOutOfMemoryAbort) {
    EXPECT_EXIT(
        {
            GCEnterScope enter(gc.get());
            GCHeap::instance()->settings().outOfMemoryExitCode = 128;
            limitHeap(256);
            void* head = nullptr;
            GCRoot root(gc.get(), &head, sizeof head);
            fillUntilRefused(gc.get(), head, 0, 1000);
            _exit(1);
        },
        ::testing::ExitedWithCode(128), "");
}
