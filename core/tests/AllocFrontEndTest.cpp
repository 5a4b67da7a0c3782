/*
 * Checks the malloc-style front end through the block sizes and usage that the data partition
 * reports, and the maths shims against known values. The fixture makes a heap before each
 * allocator case and destroys it afterwards, so usage counts start afresh; the shim case needs no
 * heap.
 */
#include "core/AllocFrontEnd.h"
#include "core/MathShims.h"
#include "base/VMPlatform.h"
#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

class AllocFrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        corvex::GCHeapSettings s;
        s.initialSize = 32;
        corvex::GCHeap::createInstance(s);
        data = corvex::FixedMalloc::getFixedMalloc(corvex::FixedMalloc::kData);
    }
    void TearDown() override { corvex::GCHeap::destroyInstance(); }
    corvex::FixedMalloc* data = nullptr;
};

TEST_F(AllocFrontEndTest, MallocReallocFreeInDataPartition) {
    // A request for zero bytes still yields a real block, of 8 bytes, which has to be freed.
    void* zero = frontMalloc(0);
    EXPECT_EQ(data->blockSize(zero), 8u);
    frontFree(zero);
    frontFree(nullptr);

    unsigned char* p = static_cast<unsigned char*>(frontMalloc(100));
    // Sizes round up to the block's class: 100 becomes 104, 50 becomes 56 and 300 becomes 304.
    EXPECT_EQ(data->blockSize(p), 104u);
    for (int i = 0; i < 104; ++i) p[i] = static_cast<unsigned char>(i);
    unsigned char* smaller = static_cast<unsigned char*>(frontRealloc(p, 50));
    EXPECT_EQ(data->blockSize(smaller), 56u);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(smaller[i], i);
    for (int i = 0; i < 56; ++i) smaller[i] = static_cast<unsigned char>(i);
    unsigned char* q = static_cast<unsigned char*>(frontMalloc(100));
    // The values wrap past 255, so from i = 56 they start again at 0; the check after the move
    // casts the same way.
    for (int i = 0; i < 104; ++i) q[i] = static_cast<unsigned char>(200 + i);
    // Growing must carry over all 104 bytes of the old block, not just the 100 asked for.
    unsigned char* big = static_cast<unsigned char*>(frontRealloc(q, 3000));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) & 4095, 0u);  // a whole page
    for (int i = 0; i < 104; ++i) ASSERT_EQ(big[i], static_cast<unsigned char>(200 + i));  // the old class size
    // Resizing to zero does not just free: it returns an 8-byte block that the caller owns.
    void* tiny = frontRealloc(smaller, 0);
    EXPECT_EQ(data->blockSize(tiny), 8u);
    frontFree(tiny);
    frontFree(big);

    int* c = static_cast<int*>(frontCalloc(10, sizeof(int)));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(c[i], 0);
    frontFree(c);
    void* buffer = AllocBuffer(300);
    EXPECT_EQ(data->blockSize(buffer), 304u);
    FreeBuffer(buffer);
    // Every block above was freed or handed to a realloc, so anything left over is a leak.
    EXPECT_EQ(data->getUsage(), 0u);
}

// A count times size that wraps must not come back as a small block for the caller to
// overrun: it is the too-large-object abort, as for any size past the heap's arithmetic.
TEST_F(AllocFrontEndTest, CallocWhoseProductWrapsAborts) {
    // With a 64-bit size_t, 2^33 x 2^31 is 2^64 and wraps to 0, (2^63 + 1) x 2 wraps to 2, and
    // (2^62 + 1) x 4 wraps to 4.
    struct Case {
        size_t count, size;
    } cases[] = {{size_t(1) << 33, size_t(1) << 31}, {SIZE_MAX / 2 + 2, 2}, {(size_t(1) << 62) + 1, 4}};  // wrap to 0, 2, 4
    // The statement dies in a child process, so each round starts from an intact parent. The log
    // handler writes to stderr because that is where the death test looks for the message.
    for (const Case& c : cases)
        EXPECT_DEATH(
            {
                corvex::setLogHandler([](const char* text) { fputs(text, stderr); });
                frontCalloc(c.count, c.size);
            },
            "too-large object")
            << c.count << " x " << c.size;
}

TEST(MathShims, ForwardToTheLibraryAndScriptPow) {
    EXPECT_EQ(shimSqrt(2.25), 1.5);
    EXPECT_TRUE(std::isnan(shimSqrt(-1)));
    // -0.0 compares equal to 0.0, so only the signbit check shows that the sign was dropped.
    EXPECT_EQ(shimFabs(-0.0), 0.0);
    EXPECT_FALSE(std::signbit(shimFabs(-0.0)));
    EXPECT_EQ(shimFloor(-1.5), -2.0);
    EXPECT_DOUBLE_EQ(shimAcos(1), 0.0);
    EXPECT_DOUBLE_EQ(shimExp(0), 1.0);
    EXPECT_DOUBLE_EQ(shimCos(0), 1.0);
    EXPECT_DOUBLE_EQ(shimSin(0), 0.0);
    EXPECT_DOUBLE_EQ(shimAtan(0), 0.0);
    EXPECT_DOUBLE_EQ(shimLog(1), 0.0);
    // pow gives the script language's answers, not the C library's.
    EXPECT_TRUE(std::isnan(shimPow(1, INFINITY)));
    // The C library gives 1 here too; the case before is where they differ, as C's pow(1,
    // INFINITY) is 1.
    EXPECT_EQ(shimPow(NAN, 0), 1.0);
}

}  // namespace
