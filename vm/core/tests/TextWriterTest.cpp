/*
 * Checks the exact text that TextWriter produces for values, numbers, code units and message
 * templates. The fixture points a writer at a StringBuilder, runs the caller's lambda on it and
 * copies the builder's bytes out, so expectations compare bytes. The last test covers a writer
 * without a sink and how StringBuilder grows by itself.
 */
#include "vm/core/TextWriter.h"

#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class TextWriterTest : public VMTest {
protected:
    template <class F>
    std::string written(F f) {
        StringBuilder sb(gc.get());
        TextWriter w(core);
        w.setSink(&sb);
        f(w);
        return std::string(sb.c_str(), size_t(sb.length()));
    }
};

TEST_F(TextWriterTest, FormsOfValues) {
    EXPECT_EQ(written([&](TextWriter& w) { w.writeAtom(core->intToAtom(-5)); }), "-5");
    EXPECT_EQ(written([&](TextWriter& w) { w.writeAtom(trueAtom).writeChar(' ').writeAtom(falseAtom); }), "true false");
    EXPECT_EQ(written([&](TextWriter& w) { w.writeAtom(str("abc")->toAtom()); }), "\"abc\"");
    EXPECT_EQ(written([&](TextWriter& w) { w.writeAtom(nullStringAtom).writeAtom(undefinedAtom); }), "nullundefined");
    EXPECT_EQ(written([&](TextWriter& w) { w.writeAtom(core->doubleToAtom(0.1)); }), "0.1");
    EXPECT_EQ(written([&](TextWriter& w) { w.writeHexByte(0x0A).writeChar(' ').writeHexWord(0x00E9); }), "0A 00E9");
    EXPECT_EQ(written([&](TextWriter& w) { w.writeHex(0).writeChar(' ').writeHex(0xBEEF); }), "0 beef");
    EXPECT_EQ(written([&](TextWriter& w) { w.writeHex64(0x0102030405060708ull); }), "0102030405060708");
    EXPECT_EQ(written([&](TextWriter& w) { w.writeCodePoint(0xE9); }), "\xC3\xA9");
    const uint16_t pair[] = {0xD83D, 0xDE00};
    // Each surrogate is expected as its own three-byte sequence, D83D as ED A0 BD and DE00 as ED
    // B8 80; the pair is not joined into one four-byte character.
    EXPECT_EQ(written([&](TextWriter& w) { w.writeUTF16(pair, 2); }), "\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(written([&](TextWriter& w) { w.writeUInt64(18446744073709551615ull); }), "18446744073709551615");
    EXPECT_EQ(written([&](TextWriter& w) { w.writeString(nullptr).writeNamespace(nullptr); }), "(null)null");
    EXPECT_EQ(written([&](TextWriter& w) { w.writeNamespace(core->getPublicNamespace()); }), "");
}

TEST_F(TextWriterTest, MessageTemplates) {
    String* first = str("one");
    // A null argument leaves nothing behind, so the spaces on both sides of %2 meet, and the lone
    // % at the end is dropped.
    EXPECT_EQ(written([&](TextWriter& w) { w.formatMessage("a %1 b %2 c %", first, nullptr, nullptr); }), "a one b  c ");
    // Placeholders may come in any order and repeat; %x names no argument and vanishes with its
    // letter.
    EXPECT_EQ(written([&](TextWriter& w) { w.formatMessage("%2-%1-%2%x", str("x"), str("y"), nullptr); }), "y-x-y");
}

TEST_F(TextWriterTest, SinksAndBuilderGrowth) {
    TextWriter nowhere(core);
    nowhere.write("nothing").writeInt(5);  // accepted, produces nothing
    StringBuilder sb(gc.get());
    sb.append("abc", 3);
    EXPECT_GE(gcSizeOf(sb.c_str()), 8u);  // 2 x (3 + 0) + 2
    for (int k = 0; k < 1000; k++) sb.append("xyz");
    // 3 + 1000 x 3.
    EXPECT_EQ(sb.length(), 3003);
    EXPECT_EQ(sb.toString(core)->length(), 3003);
}

}  // namespace
}  // namespace corvex
