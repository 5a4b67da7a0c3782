#include "gc/GCHeap.h"
#include "gc/OSPages.h"
#include "gc/tests/HeapFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using CodeMemoryTest = HeapFixture;

TEST_F(CodeMemoryTest, WritableThenExecutableThenFreed) {
    size_t page = corvex::getVMPageSize();
    unsigned char* code = static_cast<unsigned char*>(heap->allocCodeMemory(page));
    ASSERT_NE(code, nullptr);
    for (size_t i = 0; i < page; ++i) ASSERT_EQ(code[i], 0xCC);
    EXPECT_EQ(heap->getCodePages(), page / 4096);
    // mov eax, 42; ret
    const unsigned char body[] = {0xB8, 42, 0, 0, 0, 0xC3};
    std::memcpy(code, body, sizeof body);
    heap->setCodeProtection(code, page, true);
    EXPECT_TRUE(OSPages::rangeHasProtection(code, page, OSPages::kRead | OSPages::kExecute));
    int (*fn)() = reinterpret_cast<int (*)()>(code);
    EXPECT_EQ(fn(), 42);
    heap->setCodeProtection(code, page, false);
    heap->freeCodeMemory(code, page);
    EXPECT_EQ(heap->getCodePages(), 0u);
}

TEST_F(CodeMemoryTest, ProtectionChecksEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    size_t page = corvex::getVMPageSize();
    EXPECT_DEATH(
        {
            void* code = heap->allocCodeMemory(page);
            heap->setCodeProtection(code, page, true);
            heap->setCodeProtection(code, page, true);  // already executable
        },
        "");
    EXPECT_DEATH(
        {
            void* code = heap->allocCodeMemory(page);
            heap->setCodeProtection(code, page, true);
            heap->freeCodeMemory(code, page);  // still executable
        },
        "");
    EXPECT_DEATH(heap->allocCodeMemory(page + 1), "");
}

}  // namespace
