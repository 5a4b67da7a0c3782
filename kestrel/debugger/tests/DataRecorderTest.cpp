// The wire format's writer and reader on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/debugger/DataRecorder.h"
#include "kestrel/debugger/DebuggerMessageReader.h"

namespace {

// Checks the byte layout that DataRecorder writes and how DebuggerMessageReader copes with
// messages that end early. The recorder tests compare the raw buffer after writing, growing,
// removing from the front and resetting. The reader tests use hand-built bytes, and the order of
// their reads matters, because one short field makes the reader fail for good.
TEST(DataRecorderTest, WritesLittleEndianFieldsAndZeroTerminatedStrings) {
    DataRecorder r;
    r.WriteU8(0x01);
    r.WriteU16(0x0302);
    r.WriteU32(0x07060504);
    r.WriteU64(0x0F0E0D0C0B0A0908ULL);
    r.WriteString("ab");
    r.WriteString(static_cast<const char*>(nullptr));
    // The constants are chosen so that lowest byte first yields 1 to 15 in order: 0x0302 becomes
    // 2, 3. A null string still writes its zero byte, which makes 19 bytes in all.
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 'a', 'b', 0, 0};
    ASSERT_EQ(r.Length(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(r.Data(), r.Data() + r.Length()), expected);
}

// A write that fits exactly does not grow the buffer. Byte 1025 does, to 2 * 1024 + 1 + 8192 =
// 10241.
TEST(DataRecorderTest, GrowsToTwiceTheLengthPlusTheNeedPlusSlack) {
    DataRecorder r;
    EXPECT_EQ(r.Capacity(), 1024);
    for (int i = 0; i < 1024; ++i) r.WriteU8(static_cast<uint8_t>(i));
    EXPECT_EQ(r.Capacity(), 1024);
    r.WriteU8(0xAB);
    EXPECT_EQ(r.Capacity(), 2 * 1024 + 1 + 8192);
    // Index 1023 was written as 1023 cut to a byte, 0xFF; finding it here shows that growing kept
    // the old contents.
    EXPECT_EQ(r.Data()[1023], 0xFF);
    EXPECT_EQ(r.Data()[1024], 0xAB);
}

TEST(DataRecorderTest, ResetZeroesAndRemoveFrontKeepsTheRest) {
    DataRecorder r;
    r.WriteString("hello");
    // "hello" and its zero byte are 6 bytes, so 4 remain: "llo" and the zero.
    r.RemoveFront(2);
    ASSERT_EQ(r.Length(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Data())), "llo");
    // Removing more than is held empties the recorder.
    r.RemoveFront(10);
    EXPECT_EQ(r.Length(), 0);
    // Non-zero bytes give Reset something to clear; the loop then checks the whole capacity, not
    // just the used length.
    r.WriteU32(0xFFFFFFFF);
    r.Reset();
    EXPECT_EQ(r.Length(), 0);
    for (int32_t i = 0; i < r.Capacity(); ++i) ASSERT_EQ(r.Data()[i], 0) << i;
}

TEST(DebuggerMessageReaderTest, AFieldBeyondTheEndReadsZeroAndSoDoesEveryLaterOne) {
    const uint8_t bytes[] = {0x11, 0x22, 0x33, 'x', 0};
    DebuggerMessageReader r(bytes, sizeof bytes);
    EXPECT_EQ(r.ReadU16(), 0x2211);
    EXPECT_EQ(r.ReadU32(), 0u);  // only three bytes left
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.ReadU8(), 0);   // would fit, but the reader failed
    EXPECT_FALSE(r.ReadString().has_value());
}

TEST(DebuggerMessageReaderTest, AnOptionalFieldIsItsDefaultOnlyWhenTheMessageEndsBeforeIt) {
    struct Case {
        std::vector<uint8_t> tail;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {{}, 2u},                    // left out
        {{5, 0, 0, 0}, 5u},          // given
        {{0, 0, 0, 0}, 0u},          // given as 0
        {{7, 0}, 0u},                // cut short: a short field reads as 0
    };
    for (const Case& c : cases) {
        // The string in front puts the reader past a good field, so an empty tail means the end
        // was reached without a failure.
        std::vector<uint8_t> bytes = {'n', 0};
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        DebuggerMessageReader r(bytes.data(), static_cast<uint32_t>(bytes.size()));
        ASSERT_TRUE(r.ReadString().has_value());
        EXPECT_EQ(r.ReadOptionalU32(2), c.expected) << c.tail.size();
    }
    // Nothing is left here either, but the reader has already failed, so the result is 0 and not
    // the default 2.
    DebuggerMessageReader failed(nullptr, 0);
    failed.ReadU8();
    EXPECT_EQ(failed.ReadOptionalU32(2), 0u);  // every field after a short one reads as 0
}

TEST(DebuggerMessageReaderTest, StringsEndAtTheirZeroByteOrAreAbsent) {
    const uint8_t bytes[] = {'a', 'b', 0, 'c', 'd'};
    DebuggerMessageReader r(bytes, sizeof bytes);
    EXPECT_EQ(r.ReadString().value_or("?"), "ab");
    EXPECT_FALSE(r.ReadString().has_value());  // no zero byte before the end
    EXPECT_TRUE(r.Failed());

    DebuggerMessageReader empty(nullptr, 0);
    EXPECT_FALSE(empty.ReadString().has_value());
    EXPECT_EQ(empty.ReadU64(), 0u);
}

}  // namespace
