/*
 * Feeds short hand-made byte sequences to SParser and checks the values read, and for most reads
 * also where pos stops and whether eof is set. Bit fields, tag headers, strings, colours and
 * filter lists each get their edge cases. Two kinds of end are kept apart throughout: reaching the
 * end of a tag or of the bytes so far arrived is an ordinary outcome, while reading beyond the
 * data sets eof. Many inputs carry an extra byte after the structure, which shows a read that goes
 * too far.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestrel/swf/SParser.h"

namespace {

struct Reader {
    // Attach runs in the body, once the member owns the bytes; by then the parameter b has been
    // emptied by the move.
    explicit Reader(std::vector<uint8_t> b) : bytes(std::move(b)) { p.Attach(bytes.data(), 0, int32_t(bytes.size())); }
    std::vector<uint8_t> bytes;
    SParser p;
};

TEST(SParser, RectWithNoBitsReadsZerosFromOneByte)
{
    // The five bits of the width are all zero, so four fields of no bits follow. The other three
    // bits of the byte are dropped and 0xAA stays unread.
    Reader r({0x00, 0xAA});
    SRECT rect;
    r.p.GetRect(&rect);
    EXPECT_EQ(rect, (SRECT{0, 0, 0, 0}));
    EXPECT_EQ(r.p.pos, 1);
    EXPECT_FALSE(r.p.eof);
}

TEST(SParser, RectFieldsAreSignedInFileOrder)
{
    // Nbits 5; xmin -1, xmax 15, ymin -16, ymax 3.
    // 00101 11111 01111 10000 00011 -> 25 bits, padded to 4 bytes.
    Reader r({0x2F, 0xDF, 0x01, 0x80, 0x77});
    SRECT rect;
    r.p.GetRect(&rect);
    EXPECT_EQ(rect, (SRECT{-1, 15, -16, 3}));
    EXPECT_EQ(r.p.pos, 4);
}

TEST(SParser, MatrixWithoutScaleOrRotateIsIdentityPlusTranslation)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t tx, ty, consumed;
    } cases[] = {
        {{0x00}, 0, 0, 1},                   // NTranslateBits 0: 7 bits
        {{0x06, 0x78}, 1, -1, 2},             // 0 0 00011 001 111: 13 bits
    };
    for (auto& c : cases) {
        Reader r(c.bytes);
        SMATRIX m;
        r.p.GetMatrix(&m);
        // 0x10000 is 1.0 in 16.16 fixed point, the scale that holds when the matrix carries none.
        EXPECT_EQ(m.a, 0x10000);
        EXPECT_EQ(m.d, 0x10000);
        EXPECT_EQ(m.b, 0);
        EXPECT_EQ(m.c, 0);
        EXPECT_EQ(m.tx, c.tx);
        EXPECT_EQ(m.ty, c.ty);
        EXPECT_EQ(r.p.pos, c.consumed);
        EXPECT_FALSE(r.p.eof);
    }
}

// A single set bit is all sign, hence -1. At 32 bits there is nothing left to extend, and the cast
// allows comparison with an unsigned literal. A width of zero or less gives 0 and consumes
// nothing.
TEST(SParser, SignedBitsEdgeWidths)
{
    Reader one({0x80});
    one.p.InitBits();
    EXPECT_EQ(one.p.GetSBits(1), -1);
    Reader wide({0x80, 0x00, 0x00, 0x01});
    wide.p.InitBits();
    EXPECT_EQ(uint32_t(wide.p.GetSBits(32)), 0x80000001u);
    Reader none({0xFF});
    none.p.InitBits();
    EXPECT_EQ(none.p.GetSBits(0), 0);
    EXPECT_EQ(none.p.GetBits(-3), 0u);
    EXPECT_EQ(none.p.pos, 0);
}

TEST(SParser, BitRefillPastTheDataReadsZeros)
{
    // One byte left: the refill pads with zeros and only a refill that starts beyond the data fails.
    Reader r({0xF0});
    r.p.InitBits();
    // The first two reads cover four bytes, of which one exists; the other three come back as
    // zeros without an error.
    EXPECT_EQ(r.p.GetBits(8), 0xF0u);
    EXPECT_EQ(r.p.GetBits(24), 0u);
    EXPECT_FALSE(r.p.eof);
    EXPECT_EQ(r.p.GetBits(8), 0u); // refill at pos 4 > length 1
    EXPECT_TRUE(r.p.eof);
}

// The header word is little-endian, with the code above the low six bits and the length in them:
// 0x0043 is 1 * 64 + 3. A length of 63 means that a 32-bit length follows, so 0x027F is code 9 in
// the long form. The result -1 means wait for more bytes and leaves pos at the start; -2 means the
// stream is unusable.
TEST(SParser, TagHeaders)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t limit;
        int expected;
        int32_t length;
        int32_t posAfter;
    } cases[] = {
        {{0x43, 0x00, 1, 2, 3}, 5, 1, 3, 2},                       // word 0x0043: code 1, length 3
        {{0x3F, 0x00, 0x00, 0x00, 0x00, 0x80}, 6, -2, 0, 6},       // long length 0x80000000: corrupt
        {{0x3F, 0x00, 0x05, 0x00}, 4, -1, 0, 0},                    // long length not all arrived
        {{0x43, 0x00, 1, 2}, 4, -1, 0, 0},                          // body one byte short
        {{0x43}, 1, -1, 0, 0},                                      // fewer than 2 bytes
        {{0x7F, 0x02, 0x02, 0x00, 0x00, 0x00, 7, 8}, 8, 9, 2, 6},   // long form, code 9
    };
    for (auto& c : cases) {
        Reader r(c.bytes);
        // No row expects -7, so a length that was not written shows up; it is compared only when a
        // tag was found.
        int32_t length = -7;
        int code = r.p.GetTagHeader(c.limit, &length);
        EXPECT_EQ(code, c.expected);
        EXPECT_EQ(r.p.pos, c.posAfter);
        if (code >= 0) {
            EXPECT_EQ(length, c.length);
        }
    }
}

TEST(SParser, IncompleteTagIsReadWhenTheByteArrives)
{
    Reader r({0x43, 0x00, 1, 2, 3});
    // The whole tag is in the buffer, but the limit says that four bytes have arrived and the tag
    // needs 2 + 3. Because pos goes back to 0, the same call can simply be repeated later.
    EXPECT_EQ(r.p.GetTagHeader(4), -1);
    EXPECT_EQ(r.p.pos, 0);
    EXPECT_EQ(r.p.GetTagHeader(5), 1);
}

// After a read error the answer is -2 even though the limit would cover a whole tag, so a caller
// does not go on waiting for bytes.
TEST(SParser, EofIsStickyForTagHeaders)
{
    Reader r({0x43, 0x00, 1, 2, 3});
    r.p.SkipBytes(100);
    EXPECT_TRUE(r.p.eof);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r.p.GetTagHeader(5), -2);
}

// From pos 2 to the tag end at 12 there are ten bytes, so a request for 100 gets 10 and the next
// one 0. Neither counts as a read error.
TEST(SParser, GetBytesStopsAtTheTagEnd)
{
    std::vector<uint8_t> data(12);
    for (int i = 0; i < 12; ++i)
        data[size_t(i)] = uint8_t(i);
    Reader r(data);
    r.p.pos = 2;
    r.p.tagEnd = 12;
    uint8_t out[100] = {};
    EXPECT_EQ(r.p.GetBytes(out, 100), 10);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(r.p.pos, 12);
    EXPECT_EQ(r.p.GetBytes(out, 5), 0);
    EXPECT_FALSE(r.p.eof);
}

// Stepping over a filter list takes what the filter-list reader takes: an unknown id only its
// own byte (the next byte is the next id), a list the tag ends early is short without a read
// error, and one the data ends is a read error.
TEST(SParser, FilterListsAreSteppedOverAsTheReaderReadsThem)
{
    // Ten bytes in all: 1 for the id, 4 for each amount (here 4.0) and 1 for the quality.
    const std::vector<uint8_t> blur = {1, 0, 0, 4, 0, 0, 0, 4, 0, 0x08}; // id 1, two 16.16 amounts, quality
    auto list = [&blur](std::vector<uint8_t> head, int blurs) {
        for (int i = 0; i < blurs; ++i)
            head.insert(head.end(), blur.begin(), blur.end());
        return head;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t tagEnd;
        bool ok, eof;
        int32_t end;
    };
    // The first byte of a list is its count. In the second row it is 2: id 9 takes one byte, then
    // the blur takes ten, which ends at 12. In the fourth row one blur of the two promised fills
    // the tag up to 11. An end of -1 leaves pos unchecked.
    const Case cases[] = {
        {"no filters", {0, 0xAA}, 2, true, false, 1},
        {"an unknown id, then a blur", list({2, 9}, 1), 12, true, false, 12},
        {"unknown ids only", {3, 8, 9, 200, 0xAA}, 5, true, false, 4},
        {"the tag ends first", list({2}, 1), 11, false, false, 11},
        {"the data ends first", {2, 1, 0, 0}, 0, false, true, -1},
        {"nothing left for the count", {}, 0, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = c.bytes;
        // With this byte the data reaches beyond the tag, so stopping at the tag end differs from
        // running out of data: in the row that ends at 11, reading on would take it for an id.
        data.push_back(0xEE); // a byte of the next tag
        Reader r(data);
        // A tagEnd of 0 in the table stands for the length of the row's own bytes.
        r.p.tagEnd = c.tagEnd > 0 ? c.tagEnd : int32_t(c.bytes.size());
        // Starts behind the single extra byte, so that reading the count itself finds no data.
        if (c.bytes.empty())
            r.p.pos = 1;
        EXPECT_EQ(c.ok, r.p.SkipFilterList());
        EXPECT_EQ(c.eof, r.p.eof);
        if (c.end >= 0) {
            EXPECT_EQ(c.end, r.p.pos);
        }
    }
}

// Colours are packed as alpha, red, green, blue from the top byte down, with alpha 0xFF when none
// is read. In the cut input blue and alpha both read as 0, which gives 0x00112200.
TEST(SParser, Colours)
{
    Reader rgb({0x11, 0x22, 0x33});
    EXPECT_EQ(rgb.p.GetRGB(false), 0xFF112233u);
    Reader rgba({0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(rgba.p.GetRGB(true), 0x44112233u);
    Reader cut({0x11, 0x22});
    EXPECT_EQ(cut.p.GetRGB(true), 0x00112200u);
    EXPECT_TRUE(cut.p.eof);
}

TEST(SParser, ColoursAsSixteenBitComponents)
{
    struct Case {
        std::vector<uint8_t> bytes;
        bool alpha;
        std::vector<uint16_t> bgra;
        bool eof;
    } cases[] = {
        {{0x11, 0x22, 0x33}, false, {0x33, 0x22, 0x11, 255}, false},
        {{0x11, 0x22, 0x33, 0x44}, true, {0x33, 0x22, 0x11, 0x44}, false},
        // A missing component reads 0, and so does the alpha after it.
        {{0x11, 0x22}, true, {0, 0x22, 0x11, 0}, true},
        {{0x11, 0x22}, false, {0, 0x22, 0x11, 255}, true},
    };
    for (const Case& c : cases) {
        Reader r(c.bytes);
        // The filler 7 is in no expected row, so a component left unwritten would fail the
        // comparison.
        uint16_t out[4] = {7, 7, 7, 7};
        r.p.GetRGBA16(out, c.alpha);
        EXPECT_EQ(std::vector<uint16_t>(out, out + 4), c.bgra);
        EXPECT_EQ(r.p.eof, c.eof);
    }
}

// The string ends at its NUL and pos moves past it, to 3. The lone 'c' has no NUL before the data
// ends, so the result is null and eof is set.
TEST(SParser, StringsNeedTheirNul)
{
    Reader ok({'a', 'b', 0, 'c'});
    EXPECT_STREQ(ok.p.GetStringP(), "ab");
    EXPECT_EQ(ok.p.pos, 3);
    EXPECT_EQ(ok.p.GetStringP(), nullptr);
    EXPECT_TRUE(ok.p.eof);
    Reader dup({'x', 'y', 0});
    char* s = dup.p.GetStringDup();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "xy");
    // The copy belongs to the caller and is released with free, not delete.
    std::free(s);
}

TEST(SParser, ColorTransformWithAndWithoutAlpha)
{
    // HasAdd 0, HasMult 1, Nbits 9, multiplies 128 -1 256 (and alpha 64).
    // 0 1 1001 010000000 111111111 100000000 001000000
    Reader withAlpha({0x65, 0x01, 0xFF, 0x80, 0x10, 0x00});
    ColorTransform cx;
    withAlpha.p.GetColorTransform(&cx, true);
    EXPECT_EQ(cx.flags, ColorTransform::kHasMultiply);
    EXPECT_EQ(cx.multiply[ColorTransform::kRed], 128);
    EXPECT_EQ(cx.multiply[ColorTransform::kGreen], -1);
    // The nine bits 100000000 are the lowest value that a signed field of that width can hold.
    EXPECT_EQ(cx.multiply[ColorTransform::kBlue], -256);
    EXPECT_EQ(cx.multiply[ColorTransform::kAlpha], 64);
    Reader noAlpha({0x65, 0x01, 0xFF, 0x80, 0x10, 0x00});
    // The same cx is reused and still holds alpha 64 from the first read, so 256 (1.0 in 8.8 fixed
    // point) shows that a read without alpha resets it.
    noAlpha.p.GetColorTransform(&cx, false);
    EXPECT_EQ(cx.multiply[ColorTransform::kAlpha], 256);
    EXPECT_EQ(cx.add[ColorTransform::kRed], 0);
}

// Each byte gives seven bits, lowest first, and its top bit says that another follows: 0x80 0x01
// is 0 + (1 << 7) = 128. The fifth byte supplies the last four of the 32 bits. When the promised
// byte is absent it counts as 0 and eof is set.
TEST(SParser, EncodedU32)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t value;
        bool eof;
    } cases[] = {
        {{0x05}, 5, false},
        {{0x80, 0x01}, 128, false},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFFu, false},
        {{0x80}, 0, true},
    };
    for (auto& c : cases) {
        Reader r(c.bytes);
        EXPECT_EQ(r.p.GetEncodedU32(), c.value);
        EXPECT_EQ(r.p.eof, c.eof);
    }
}

} // namespace
