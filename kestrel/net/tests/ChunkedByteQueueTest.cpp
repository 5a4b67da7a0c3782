// The chunked byte queue: how it grows, that consumed chunks are reused rather than freed, and
// that bytes come out in order across chunk boundaries.
#include "kestrel/net/ChunkedByteQueue.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/tests/CoreHeapFixture.h"

namespace chunkedqueuetest {

class ChunkedByteQueueTest : public CoreHeapFixture {};

constexpr uint32_t kPayload = ChunkedByteQueue::kChunkGranule - ChunkedByteQueue::kChunkHeader;

std::vector<uint8_t> Pattern(uint32_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t((i * 31 + seed) & 0xFF);
    return v;
}

TEST_F(ChunkedByteQueueTest, GrowthFollowsTheDoublingAndTheLimit) {
    const uint64_t before = ChunkedByteQueue::AllocatedBytes();
    {
        ChunkedByteQueue q;
        EXPECT_TRUE(q.IsEmpty());
        ASSERT_TRUE(q.Append(Pattern(100, 1).data(), 100));
        // At least 8 KB asked for, in a whole 64 KB block.
        EXPECT_EQ(q.Capacity(), kPayload);
        EXPECT_EQ(ChunkedByteQueue::AllocatedBytes(), before + kPayload);
        // Filling it exactly asks for more: the doubled size.
        ASSERT_TRUE(q.Append(Pattern(kPayload - 100, 2).data(), kPayload - 100));
        EXPECT_EQ(q.Capacity(), 2 * kPayload);
        EXPECT_EQ(q.Available(), kPayload);
        // A large append takes what it needs at once, past the doubling.
        const std::vector<uint8_t> big = Pattern(5 * kPayload, 3);
        ASSERT_TRUE(q.Append(big.data(), uint32_t(big.size())));
        EXPECT_EQ(q.Capacity(), 2 * kPayload + 5 * ChunkedByteQueue::kChunkGranule - ChunkedByteQueue::kChunkHeader);
        EXPECT_EQ(q.Available(), 6 * kPayload);
        // Emptied, a queue of that size gives its chunks back.
        ASSERT_TRUE(q.Skip(q.Available()));
        EXPECT_EQ(q.Capacity(), 0u);
        EXPECT_EQ(ChunkedByteQueue::AllocatedBytes(), before);
        EXPECT_FALSE(q.Skip(1));

    }
    // Growth past a full queue: doubled without a limit, only to the limit with one.
    for (const uint32_t limit : {0u, 700000u}) {
        ChunkedByteQueue q;
        q.SetGrowthLimit(limit);
        const uint32_t first = 10 * kPayload - 1;
        ASSERT_TRUE(q.Append(Pattern(first, 4).data(), first));
        const uint32_t one = q.Capacity();
        EXPECT_EQ(one, 10 * ChunkedByteQueue::kChunkGranule - ChunkedByteQueue::kChunkHeader);
        ASSERT_TRUE(q.Append(Pattern(one - first, 5).data(), one - first));
        EXPECT_EQ(q.Capacity(), limit ? one + kPayload : 2 * one) << limit;
    }
    EXPECT_EQ(ChunkedByteQueue::AllocatedBytes(), before);
}

TEST_F(ChunkedByteQueueTest, ConsumedChunksAreReusedAndBytesStayInOrder) {
    ChunkedByteQueue q;
    // Two appends make two chunks: the second one fills the first chunk.
    const std::vector<uint8_t> first = Pattern(kPayload + 10, 7);
    ASSERT_TRUE(q.Append(first.data(), kPayload - 50));
    ASSERT_TRUE(q.Append(first.data() + kPayload - 50, 60));
    ASSERT_EQ(q.Capacity(), 2 * kPayload);
    const uint32_t capacity = q.Capacity();
    const uint64_t allocated = ChunkedByteQueue::AllocatedBytes();
    // A peek across the chunk boundary changes nothing.
    std::vector<uint8_t> out(20);
    q.Read(out.data(), 20, true);
    EXPECT_EQ(q.Available(), first.size());
    uint32_t front = 0;
    ASSERT_NE(q.Front(&front), nullptr);
    EXPECT_EQ(front, kPayload);
    // Reading the first chunk out moves it behind the second.
    std::vector<uint8_t> head(kPayload);
    q.Read(head.data(), kPayload, false);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), first.begin()));
    EXPECT_EQ(q.Available(), 10u);
    // The recycled chunk takes the next bytes without a new allocation.
    const std::vector<uint8_t> second = Pattern(kPayload, 9);
    ASSERT_TRUE(q.Append(second.data(), uint32_t(second.size())));
    EXPECT_EQ(q.Capacity(), capacity);
    EXPECT_EQ(ChunkedByteQueue::AllocatedBytes(), allocated);
    ASSERT_TRUE(q.Skip(5));
    std::vector<uint8_t> rest(q.Available());
    q.Read(rest.data(), uint32_t(rest.size()), false);
    std::vector<uint8_t> expected(first.end() - 5, first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(rest, expected);
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.Front(&front), nullptr);
    EXPECT_EQ(front, 0u);
}

// What a queue refuses leaves it as it was: a skip past its end, and an append it cannot grow
// for (positions are 32-bit), which queues none of its bytes and keeps those queued before.
TEST_F(ChunkedByteQueueTest, ARefusedSkipOrAppendChangesNothing) {
    ChunkedByteQueue q;
    const std::vector<uint8_t> abc = Pattern(3, 11);
    ASSERT_TRUE(q.Append(abc.data(), 3));
    const uint32_t capacity = q.Capacity();
    const uint64_t allocated = ChunkedByteQueue::AllocatedBytes();
    EXPECT_FALSE(q.Skip(4));
    // Never read: the queue refuses before it looks at the bytes.
    EXPECT_FALSE(q.Append(abc.data(), 0xFFFFFFF0u));
    EXPECT_EQ(q.Available(), 3u);
    EXPECT_EQ(q.Capacity(), capacity);
    EXPECT_EQ(ChunkedByteQueue::AllocatedBytes(), allocated);
    std::vector<uint8_t> out(3);
    q.Read(out.data(), 3, false);
    EXPECT_EQ(out, abc);
    EXPECT_TRUE(q.IsEmpty());
}

}  // namespace chunkedqueuetest
