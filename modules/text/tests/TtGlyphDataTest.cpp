// The TrueType glyph data readers on tables of the test's own: glyph ranges through loca (out of
// order, past glyf, empty, the short format's unusable entries), glyph headers, simple glyphs
// with bad flags, components and their offset flags, and the unitsPerEm bounds of maxp.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/truetype/TtGlyphData.h"

using namespace fontengine;
using namespace fonttest;

namespace {

// Tables lent straight from their bytes; every lend must be given back.
struct Tables {
    // Table bytes keyed by the packed tag. A table the test did not supply has no entry, and
    // lending it yields null.
    std::map<uint32_t, std::vector<uint8_t>> bytes;
    // Lends not yet given back. Each test that uses this struct expects it to be 0 once its calls
    // are done, on failing paths too.
    int lent = 0;
    TtKey key{};

    // Builds a key whose callbacks read this object's own bytes. The key stores the address of
    // this object as its client, so a copied or moved object would still lend from, and count in,
    // the one it came from.
    explicit Tables(const std::map<int, std::vector<uint8_t>>& tables, bool longLoca, uint16_t numGlyphs) {
        key.client = this;
        key.lend = [](void* client, uint32_t tag, uint32_t offset, uint32_t length) -> const uint8_t* {
            auto* t = static_cast<Tables*>(client);
            auto it = t->bytes.find(tag);
            // The sum is taken in 64 bits, so an offset and length near the 32-bit limit cannot
            // wrap around and pass. A range ending exactly at the table's end is allowed.
            if (it == t->bytes.end() || uint64_t(offset) + length > it->second.size()) return nullptr;
            // Only a successful lend counts, so a null result must not be given back.
            ++t->lent;
            return it->second.data() + offset;
        };
        key.giveBack = [](void* client, const uint8_t*) { --static_cast<Tables*>(client)->lent; };
        key.longLoca = longLoca ? 1 : 0;
        // A tag's position here is also the index under which the caller passes that table's
        // bytes, so the order has to agree with the kTt table constants.
        const char* tags[kTtTableCount] = {"loca", "maxp", "cvt ", "prep", "glyf", "fpgm", "hdmx"};
        for (int t = 0; t < kTtTableCount; ++t) {
            // The first character lands in the top byte: "loca" becomes 0x6C6F6361.
            key.tag[t] = uint32_t(uint8_t(tags[t][0])) << 24 | uint32_t(uint8_t(tags[t][1])) << 16 |
                         uint32_t(uint8_t(tags[t][2])) << 8 | uint32_t(uint8_t(tags[t][3]));
            auto it = tables.find(t);
            if (it != tables.end()) bytes[key.tag[t]] = it->second;
            key.length[t] = it != tables.end() ? uint32_t(it->second.size()) : 0;
        }
        // The limits are set directly, so a test can locate and read glyphs without reading maxp
        // first.
        key.maxp = TtMaxp{0x00010000, numGlyphs, 16, 4, 16, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    }
};

// Encodes byte offsets big-endian. The long format keeps them whole in four bytes; the short
// format stores half the offset in two, so 40 becomes 00 14. Short entries must therefore be even
// and no larger than 131070.
std::vector<uint8_t> Loca(const std::vector<uint32_t>& entries, bool longLoca) {
    std::vector<uint8_t> out;
    for (uint32_t e : entries) {
        const uint32_t v = longLoca ? e : e / 2;
        if (longLoca) {
            out.push_back(uint8_t(v >> 24));
            out.push_back(uint8_t(v >> 16));
        }
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }
    return out;
}

// Writes the low 16 bits of each value, high byte first. -1 gives FF FF, so signed coordinates and
// unsigned flags can share one list.
std::vector<uint8_t> Words(const std::vector<int32_t>& words) {
    std::vector<uint8_t> out;
    for (int32_t w : words) {
        out.push_back(uint8_t(uint32_t(w) >> 8));
        out.push_back(uint8_t(w));
    }
    return out;
}

}  // namespace

TEST(TtGlyphData, GlyphRangesThroughLoca) {
    // In the long format a glyph whose following entry is smaller ends at the nearest larger entry
    // anywhere in loca: with {0, 40, 20, 60, 80}, glyph 1 starts at 40 and ends at 60, so its
    // length is 20. With nothing larger, it runs to the end of glyf: 50 - 40 = 10. The short
    // format makes no such search and reports kTableShort when the following entry is below.
    struct Case {
        const char* name;
        bool longLoca;
        std::vector<uint32_t> loca;
        uint32_t glyfLength, glyph;
        int code;
        uint32_t offset, length;
    } cases[] = {
        {"in order", true, {0, 20, 40}, 40, 1, 0, 20, 20},
        {"out of order: up to the next larger entry", true, {0, 40, 20, 60, 80}, 80, 1, 0, 40, 20},
        {"out of order: none larger, to the end of glyf", true, {0, 40, 20, 30, 35}, 50, 1, 0, 40, 10},
        {"out of order at the end of glyf", true, {0, 50, 20, 30, 35}, 50, 1, 0, 50, 0},
        {"past glyf: cut at its end", true, {0, 100}, 60, 0, 0, 0, 60},
        {"starting past glyf: empty", true, {70, 80}, 60, 0, 0, 70, 0},
        {"loca too short", true, {0, 20}, 40, 1, ttcode::kTableShort, 0, 0},
        {"short format", false, {0, 20, 40}, 40, 1, 0, 20, 20},
        {"short format: a following entry below", false, {0, 20, 10}, 40, 1, ttcode::kTableShort, 0, 0},
        {"short format: loca too short", false, {0, 20}, 40, 1, ttcode::kTableShort, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // loca holds one entry more than there are glyphs, the last one marking the end of the
        // final glyph.
        const uint16_t numGlyphs = uint16_t(c.loca.size() - 1);
        Tables t({{kTtLoca, Loca(c.loca, c.longLoca)}, {kTtGlyf, std::vector<uint8_t>(c.glyfLength)}}, c.longLoca,
                 numGlyphs);
        uint32_t offset = 0, length = 0;
        const int code = TtLocateGlyph(&t.key, c.glyph, &offset, &length);
        EXPECT_EQ(code, c.code);
        // The range is compared only on success; the failing rows hold zeros that are never
        // checked.
        if (code == 0) {
            EXPECT_EQ(offset, c.offset);
            EXPECT_EQ(length, c.length);
        }
        EXPECT_EQ(t.lent, 0);
    }
}

TEST(TtGlyphData, GlyphHeaders) {
    struct Case {
        const char* name;
        // A glyph without an outline of its own, either no bytes at all or a bare header with zero
        // contours, is expected to report one contour with outline false. A composite reports 0.
        std::vector<int32_t> header;  // numberOfContours, xMin, yMin, xMax, yMax, then more words
        int code;
        bool composite, outline;
        int32_t contours;
    } cases[] = {
        {"empty glyph", {}, 0, false, false, 1},
        {"simple", {2, 0, 0, 10, 10, 0}, 0, false, true, 2},
        {"composite", {-1, 0, 0, 10, 10, 0}, 0, true, false, 0},
        {"no contours in a bare header", {0, 0, 0, 0, 0}, 0, false, false, 1},
        {"contour count below -1", {-2, 0, 0, 10, 10}, ttcode::kBadContourCount, false, false, 1},
        {"xMax below xMin", {1, 10, 0, 5, 10}, ttcode::kBadBounds, false, false, 1},
        {"yMax below yMin", {1, 0, 10, 10, 5}, ttcode::kBadBounds, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> glyf = Words(c.header);
        Tables t({{kTtLoca, Loca({0, uint32_t(glyf.size())}, true)}, {kTtGlyf, glyf}}, true, 1);
        TtGlyphData data;
        // These starting values differ from what the empty glyph must produce, so that case passes
        // only if the call writes each output itself.
        bool composite = true, outline = true;
        int32_t contours = -5;
        TtBounds bounds{1, 1, 1, 1};
        EXPECT_EQ(TtOpenGlyph(&t.key, 0, &data, &composite, &outline, &contours, &bounds), c.code);
        if (c.code == 0) {
            EXPECT_EQ(composite, c.composite);
            EXPECT_EQ(outline, c.outline);
            EXPECT_EQ(contours, c.contours);
            // The OR of the four is zero only if each of them is zero.
            if (c.header.empty()) EXPECT_EQ(bounds.xMin | bounds.yMin | bounds.xMax | bounds.yMax, 0);
        }
        // Release is called after a failed open as well, and the lend count must still come back
        // to 0.
        TtReleaseGlyph(&t.key, &data);
        EXPECT_EQ(t.lent, 0);
    }
}

// One contour of three points after a 10-byte header; flags and coordinates as given.
TEST(TtGlyphData, SimpleGlyphFlagsAndRepeats) {
    struct Case {
        const char* name;
        // 0x37 marks an on-curve point with one-byte positive deltas, and 0x3F adds the repeat
        // bit, whose count byte follows. 0x3F, 2 therefore covers all three points, while 0x3F, 5
        // would describe six. A repeat bit on the final point is refused even when its count is 0.
        std::vector<uint8_t> flagsAndCoordinates;
        int code;
    } cases[] = {
        // Three on-curve points with one-byte positive x and y deltas: (1,1), (3,4), (6,8).
        {"plain", {0x37, 0x37, 0x37, 1, 2, 3, 1, 3, 4}, 0},
        {"a repeat covering the rest", {0x3F, 2, 1, 2, 3, 1, 3, 4}, 0},
        {"a repeat on the last point", {0x37, 0x37, 0x3F, 0, 1, 2, 3, 1, 3, 4}, ttcode::kBadPoints},
        {"a repeat beyond the points", {0x3F, 5, 1, 2, 3, 1, 3, 4}, ttcode::kTruncated},
        {"coordinates cut short", {0x37, 0x37, 0x37, 1, 2, 3, 1}, ttcode::kTruncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> glyf = Words({1, 0, 0, 10, 10, 2, 0});  // end point 2, no instructions
        glyf.insert(glyf.end(), c.flagsAndCoordinates.begin(), c.flagsAndCoordinates.end());
        // The long format matters here: the plain glyph is 14 + 9 = 23 bytes, and halving an odd
        // end offset would lose its last byte.
        Tables t({{kTtLoca, Loca({0, uint32_t(glyf.size())}, true)}, {kTtGlyf, glyf}}, true, 1);
        TtGlyphData data;
        bool composite = false, outline = false;
        int32_t contours = 0;
        TtBounds bounds{};
        ASSERT_EQ(TtOpenGlyph(&t.key, 0, &data, &composite, &outline, &contours, &bounds), 0);
        int32_t xs[8], ys[8], ends[4];
        uint8_t onCurve[8];
        // The closing 8 and 4 are the array sizes declared above and must change together with
        // them.
        TtOutline out{xs, ys, onCurve, ends, 0, 0, 8, 4};
        // Starts at a value other than the expected 0, so the reader has to store the count.
        uint32_t instructions = 99;
        EXPECT_EQ(TtReadSimpleGlyph(&t.key, &data, outline, contours, &out, &instructions), c.code);
        if (c.code == 0) {
            // Asserted, because the arrays are uninitialised and must not be compared unless three
            // points were written.
            ASSERT_EQ(out.points, 3u);
            EXPECT_EQ(instructions, 0u);
            // Deltas accumulate: x 1, 2, 3 gives 1, 3, 6 and y 1, 3, 4 gives 1, 4, 8.
            EXPECT_EQ(std::vector<int32_t>(xs, xs + 3), (std::vector<int32_t>{1, 3, 6}));
            EXPECT_EQ(std::vector<int32_t>(ys, ys + 3), (std::vector<int32_t>{1, 4, 8}));
            EXPECT_EQ(std::vector<uint8_t>(onCurve, onCurve + 3), (std::vector<uint8_t>{1, 1, 1}));
            EXPECT_EQ(ends[0], 2);
        }
        TtReleaseGlyph(&t.key, &data);
        EXPECT_EQ(t.lent, 0);
    }
}

TEST(TtGlyphData, ComponentOffsetFlagsAndScales) {
    // Flag 0x0001 makes the arguments words and 0x0002 makes them x and y offsets. 0x0800 asks for
    // a scaled offset and 0x1000 for an unscaled one, 0x0008 announces one scale and 0x0040 two.
    // No row sets 0x0020, more components, so each record is the last.
    struct Case {
        const char* name;
        uint16_t flags;
        bool callersScaledOffset;
        bool scaledOffset, hasScale;
        int32_t m00, m11;
    } cases[] = {
        {"neither offset flag keeps the caller's value", 0x0003, true, true, false, 0x10000, 0x10000},
        {"neither offset flag keeps the caller's value", 0x0003, false, false, false, 0x10000, 0x10000},
        {"scaled offset", 0x0803, false, true, false, 0x10000, 0x10000},
        {"unscaled offset", 0x1003, true, false, false, 0x10000, 0x10000},
        {"both offset flags: unscaled", 0x1803, true, false, false, 0x10000, 0x10000},
        {"one scale", 0x000B, false, false, true, 0x8000, 0x8000},
        {"x and y scales", 0x0043, false, false, true, 0x8000, 0x4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two closing words are scales in 2.14, 0.5 and 0.25, expected back in 16.16 as 0x8000
        // and 0x4000. Rows with no scale flag leave them unread and get 1.0.
        std::vector<uint8_t> bytes = Words({c.flags, 7, -3, 5, 0x2000, 0x1000});
        TtGlyphData data{bytes.data(), bytes.data(), bytes.data() + bytes.size()};
        TtComponent component{};
        // Set before the read, since a record with neither offset flag must leave this value
        // alone.
        component.scaledOffset = c.callersScaledOffset;
        ASSERT_EQ(TtReadComponent(&data, &component), 0);
        EXPECT_EQ(component.glyphIndex, 7);
        EXPECT_TRUE(component.argsAreXY);
        EXPECT_TRUE(component.isLast);
        EXPECT_EQ(component.dx, -3);
        EXPECT_EQ(component.dy, 5);
        EXPECT_EQ(component.scaledOffset, c.scaledOffset);
        EXPECT_EQ(component.hasScale, c.hasScale);
        EXPECT_EQ(component.matrix[0][0], c.m00);
        EXPECT_EQ(component.matrix[1][1], c.m11);
    }
    // A record whose scale runs past the glyph's bytes.
    std::vector<uint8_t> cut = Words({0x0083, 1, 0, 0, 0x4000});
    // Flag 0x0080 announces a two-by-two matrix of four words, but only one follows the offsets.
    TtGlyphData data{cut.data(), cut.data(), cut.data() + cut.size()};
    TtComponent component{};
    EXPECT_EQ(TtReadComponent(&data, &component), ttcode::kTruncated);
}

TEST(TtGlyphData, UnitsPerEmBounds) {
    // Both limits are inclusive, so 16 and 16384 pass while 15 and 16385 do not.
    for (auto [units, code] : std::vector<std::pair<uint32_t, int>>{
             {15, ttcode::kBadUnitsPerEm}, {16, 0}, {2048, 0}, {16384, 0}, {16385, ttcode::kBadUnitsPerEm}}) {
        SCOPED_TRACE(units);
        auto tables = TrueTypeTables();
        tables["head"] = HeadTable(units);
        const std::vector<uint8_t> font = MakeSfnt(tables);
        TestAllocator a;
        EngineStatus status = 0;
        FontTableSource* source = CreateMemoryFontSource(a.get(), &status, font.data(), font.size(), nullptr);
        FontFace* face = CreateFontFace(a.get(), &status, source, 0);
        // The face must open even with a bad unitsPerEm; the refusal is expected later, from
        // TtReadMaxp.
        ASSERT_NE(face, nullptr) << std::hex << status;
        // The glyph count starts at 0, so finding 4 below shows that it was read from the table.
        Tables t({{kTtMaxp, tables["maxp"]}}, false, 0);
        // The key gets its face before the tables are located, because the calls below receive
        // nothing but the key.
        t.key.face = face;
        TtLocateTables(&t.key);
        EXPECT_EQ(TtReadMaxp(&t.key), code);
        if (code == 0) EXPECT_EQ(t.key.maxp.numGlyphs, 4);
        EXPECT_EQ(t.lent, 0);
        // The face was created over the source, so it goes first.
        DestroyFontFace(face);
        source->Destroy(source);
    }
}
