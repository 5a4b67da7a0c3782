/*
 * Takes code pages through their whole life, from allocation and writing to execution and release,
 * and then checks that misuse ends the process. The order is strict: memory is written while
 * writable, made executable to run, and made writable again before it is freed.
 */
#include "gc/GCHeap.h"
#include "gc/OSPages.h"
#include "gc/tests/HeapFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using namespace corvex;

namespace {

using CodeMemoryTest = HeapFixture;

TEST_F(CodeMemoryTest, WritableThenExecutableThenFreed) {
    size_t page = corvex::getVMPageSize();
    unsigned char* code = static_cast<unsigned char*>(heap->allocCodeMemory(page));
    ASSERT_NE(code, nullptr);
    for (size_t i = 0; i < page; ++i) ASSERT_EQ(code[i], 0xCC);
    // Code pages are counted in units of 4096 bytes, so a system page of 16384 bytes counts as 4.
    EXPECT_EQ(heap->getCodePages(), page / 4096);
#if defined(__x86_64__) || defined(__i386__)
    const unsigned char body[] = {0xB8, 42, 0, 0, 0, 0xC3};  // mov eax, 42; ret
#elif defined(__aarch64__)
    const unsigned char body[] = {0x40, 0x05, 0x80, 0x52, 0xC0, 0x03, 0x5F, 0xD6};  // mov w0, #42; ret
#else
    const unsigned char body[] = {0};  // no machine code for this processor: protection only
#endif
    std::memcpy(code, body, sizeof body);
    // Processors such as AArch64 do not keep the instruction cache in step with data writes, so
    // the call below could otherwise run stale bytes.
    __builtin___clear_cache(reinterpret_cast<char*>(code), reinterpret_cast<char*>(code) + sizeof body);
    heap->setCodeProtection(code, page, true);
    EXPECT_TRUE(OSPages::rangeHasProtection(code, page, OSPages::kRead | OSPages::kExecute));
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__)
    int (*fn)() = reinterpret_cast<int (*)()>(code);
    EXPECT_EQ(fn(), 42);
#endif
    // Needed before the free, which is fatal for pages that are still executable.
    heap->setCodeProtection(code, page, false);
    heap->freeCodeMemory(code, page);
    EXPECT_EQ(heap->getCodePages(), 0u);
}

TEST_F(CodeMemoryTest, ProtectionChecksEndTheProcess) {
    // In this style the child process runs the test again from the start, with its own fixture, so
    // the parent's heap sees none of the allocations below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    size_t page = corvex::getVMPageSize();
    // EXPECT_DEATH matches against stderr, so the handler is installed inside the statement to
    // send the heap's message there.
    EXPECT_DEATH(
        {
            corvex::setLogHandler([](const char* text) { fputs(text, stderr); });
            void* code = heap->allocCodeMemory(page);
            heap->setCodeProtection(code, page, true);
            heap->setCodeProtection(code, page, true);  // already executable
        },
        "protection fault: pages already executable");
    EXPECT_DEATH(
        {
            corvex::setLogHandler([](const char* text) { fputs(text, stderr); });
            void* code = heap->allocCodeMemory(page);
            heap->setCodeProtection(code, page, true);
            heap->freeCodeMemory(code, page);  // still executable
        },
        "protection fault: freeing executable pages");
    // One byte over a page is refused outright, not rounded up to two pages.
    EXPECT_DEATH(
        {
            corvex::setLogHandler([](const char* text) { fputs(text, stderr); });
            heap->allocCodeMemory(page + 1);
        },
        "protection fault: size not a whole number of pages");
}

}  // namespace
