// Character maps: the encoding records, each subtable format with its edge cases, variation
// sequences, and the UTF-16 walk by code point.
#include <gtest/gtest.h>

#include "modules/text/engine/CharMap.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

// A character map over a cmap table's bytes.
struct MapFixture {
    // The allocator is declared first, so it is destroyed last and is still alive when the
    // destructor below releases the reader and map.
    TestAllocator a;
    // Kept as a member because the reader is created over this buffer's address and must not
    // outlive it.
    std::vector<uint8_t> bytes;
    FontTableReader* reader = nullptr;
    CharMap* map = nullptr;
    EngineStatus status = 0;

    // A refused table leaves map null with the reason in status; the header tests build such
    // fixtures on purpose and read both.
    explicit MapFixture(std::vector<uint8_t> cmap) : bytes(std::move(cmap)) {
        reader = CreateBufferTableReader(a.get(), &status, bytes.data(), int64_t(bytes.size()));
        map = CreateCharMap(a.get(), &status, reader);
    }
    // The map goes before the reader it was built on, and the live count is checked last, so every
    // test using this fixture is also a leak check. The map may be null here, after a refused
    // header.
    ~MapFixture() {
        DestroyCharMap(map);
        if (reader != nullptr) reader->Release(reader);
        EXPECT_EQ(a.live, 0);
    }
    // The caller owns the result and must destroy it before the fixture ends, or the live count is
    // not 0.
    CharMapSubtable* Subtable(int index) { return CreateCharMapSubtable(map, &status, index); }
};

// Wraps a single subtable in a cmap with one (3, 1) record. Its destructor runs before the base's,
// so the subtable is released while its map still exists. Lookups share the fixture's status, so
// an error in one call is seen by the next.
struct SubtableFixture : MapFixture {
    CharMapSubtable* table = nullptr;
    explicit SubtableFixture(const std::vector<uint8_t>& subtable) : MapFixture(CmapTable({{3, 1, subtable}})) {
        table = Subtable(0);
    }
    ~SubtableFixture() { DestroyCharMapSubtable(map, table); }
    uint32_t operator()(uint32_t c) { return table->Lookup(table, &status, c); }
};

// Takes {start, end, delta} tuples, written in the order given, so callers list them ascending and
// end with 0xFFFF themselves.
std::vector<uint8_t> Format4WithSegments(const std::vector<std::tuple<uint32_t, uint32_t, int32_t>>& segments) {
    const uint32_t n = uint32_t(segments.size());
    Bytes b;
    // The length is 14 header bytes, 2 of padding and four 16-bit arrays: 4 segments give 16 + 32
    // = 48. The segment count is stored doubled.
    b.U16(4).U16(16 + 8 * n).U16(0).U16(2 * n).U16(0).U16(0).U16(0);
    for (auto& s : segments) b.U16(std::get<1>(s));
    b.U16(0);
    for (auto& s : segments) b.U16(std::get<0>(s));
    for (auto& s : segments) b.S16(std::get<2>(s));
    // A zero range offset means the glyph is the character plus the delta, with no glyph array.
    for (uint32_t i = 0; i < n; ++i) b.U16(0);
    return b.v;
}

std::vector<uint8_t> GroupTable(uint32_t format, const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& groups) {
    Bytes b;
    // The group count ends the header: 12 bytes before it and 4 for itself make 16, and format 8
    // puts 8192 bytes of flags in between, making 8208.
    const uint32_t header = format == 8 ? 8208 : 16;
    b.U16(format).U16(0).U32(header + 12 * uint32_t(groups.size())).U32(0);
    if (format == 8) b.Zeros(8192);
    b.U32(uint32_t(groups.size()));
    for (auto& [start, end, glyph] : groups) b.U32(start).U32(end).U32(glyph);
    return b.v;
}

}  // namespace

TEST(CharMap, HeaderChecksAndTheLastMatchingRecord) {
    {
        // Both records carry the same platform and encoding but map 'A' to different glyphs, so
        // the lookup shows which record was chosen.
        MapFixture f(CmapTable({{3, 1, Format4Subtable({{'A', 1}})}, {3, 1, Format4Subtable({{'A', 7}})}}));
        ASSERT_NE(f.map, nullptr);
        const CharMapChoice choice = FindCharMapSubtable(f.map, &f.status, 3, 1);
        EXPECT_EQ(choice.index, 1);
        CharMapSubtable* t = f.Subtable(choice.index);
        EXPECT_EQ(t->Lookup(t, &f.status, 'A'), 7u);
        DestroyCharMapSubtable(f.map, t);
        EXPECT_EQ(FindCharMapSubtable(f.map, &f.status, 0, 3).index, -1);
    }
    {
        Bytes b;
        // Version 1 with one complete 8-byte record; the block after it has version 0 but no
        // records.
        b.U16(1).U16(1).U16(3).U16(1).U32(12);
        MapFixture f(b.v);
        EXPECT_EQ(f.map, nullptr);
        EXPECT_EQ(f.status, MakeStatus(4, kModuleCharMap, kKindMalformed));
    }
    {
        Bytes b;
        b.U16(0).U16(0);
        MapFixture f(b.v);
        EXPECT_EQ(f.map, nullptr);
        EXPECT_EQ(StatusKindOf(f.status), kKindMalformed);
    }
    TestAllocator a;
    EngineStatus status = 0;
    EXPECT_EQ(CreateCharMap(a.get(), &status, nullptr), nullptr);
    EXPECT_EQ(status, MakeStatus(1, kModuleCharMap, kKindBadArgument));
}

TEST(CharMap, Format0MapsSingleBytes) {
    Bytes b;
    // 6 header bytes and 256 glyph bytes make 262.
    b.U16(0).U16(262).U16(0);
    for (int i = 0; i < 256; ++i) b.U8(i == 'a' ? 9 : 0);
    SubtableFixture f(b.v);
    EXPECT_EQ(f('a'), 9u);
    EXPECT_EQ(f('b'), 0u);
    // The low byte of 0x161 is 'a', so a lookup that cut the character to one byte would give 9.
    EXPECT_EQ(f(0x161), 0u);
}

TEST(CharMap, Format2MapsHighBytesThroughSubheaders) {
    // Subheader 0 for single bytes 0x20-0x7F; subheader 1 (key 8) for lead byte 0x81.
    Bytes b;
    // The length is written as 0 here and patched once the table's size is known.
    b.U16(2).U16(0).U16(0);
    // A key is the subheader's index times 8, so 8 selects subheader 1 and 0 the single-byte one.
    for (int i = 0; i < 256; ++i) b.U16(i == 0x81 ? 8 : 0);
    // subheaders at 518: {firstCode, entryCount, idDelta, idRangeOffset}
    // Subheader 0: firstCode 0x20, 96 entries, glyph array right after both subheaders.
    b.U16(0x20).U16(96).S16(0).U16(2 * 8 - 6 + 0);
    // The range offset counts from its own field. This field is at 532 and the value is 194, which
    // leads to 726: past the 16 subheader bytes at 518 and the 96 two-byte glyphs of subheader 0.
    b.U16(0x40).U16(4).S16(100).U16(2 * 8 - 6 - 8 + 2 * 96);
    for (int i = 0; i < 96; ++i) b.U16(i == 'A' - 0x20 ? 5 : 0);
    b.U16(1).U16(0).U16(3).U16(4);  // 0x8140..0x8143
    b.v[2] = uint8_t(b.size() >> 8);
    b.v[3] = uint8_t(b.size());
    SubtableFixture f(b.v);
    ASSERT_NE(f.table, nullptr) << std::hex << f.status;
    EXPECT_EQ(f('A'), 5u);
    EXPECT_EQ(f('B'), 0u);
    EXPECT_EQ(f(0x8140), 101u);
    EXPECT_EQ(f(0x8141), 0u);  // a 0 entry stays 0 with any delta
    EXPECT_EQ(f(0x8143), 104u);
    // The low byte 0x44 is one past the four entries that start at 0x40.
    EXPECT_EQ(f(0x8144), 0u);
}

TEST(CharMap, Format4SplitsItsSearchAtAsciiAndLatin1) {
    {
        SubtableFixture f(
            Format4WithSegments({{0x20, 0x7E, 1}, {0x7F, 0x17F, 2}, {0x180, 0x24F, 3}, {0xFFFF, 0xFFFF, 1}}));
        ASSERT_NE(f.table, nullptr);
        // Segment 1 (0x7F-0x17F) crosses both the ASCII and the Latin-1 limit, so both bounds are
        // its index.
        EXPECT_EQ(f.table->lowEnd, 1u);
        EXPECT_EQ(f.table->midEnd, 1u);
        EXPECT_EQ(f(0xE9), 0xEBu);
        EXPECT_EQ(f(0x41), 0x42u);
        EXPECT_EQ(f(0x200), 0x203u);
        EXPECT_EQ(f(0x1F), 0u);
    }
    {
        SubtableFixture f(Format4WithSegments({{0x300, 0x3FF, 5}, {0x400, 0x4FF, 7}, {0xFFFF, 0xFFFF, 1}}));
        // No segment starts within Latin-1, so both bounds stay 0; 'A' must still miss and 0x400
        // still be found beyond them.
        EXPECT_EQ(f.table->lowEnd, 0u);
        EXPECT_EQ(f.table->midEnd, 0u);
        EXPECT_EQ(f('A'), 0u);
        EXPECT_EQ(f(0x400), 0x407u);
    }
}

TEST(CharMap, Format4RangeOffsetsAndWrappingDeltas) {
    // One segment 0x41-0x43 through the glyph array [9, 0, 11] with delta 0xFFFE (-2).
    Bytes b;
    const uint32_t segCount = 2;
    b.U16(4).U16(0).U16(0).U16(2 * segCount).U16(0).U16(0).U16(0);
    b.U16(0x43).U16(0xFFFF).U16(0);
    b.U16(0x41).U16(0xFFFF);
    b.S16(-2).S16(1);
    b.U16(4).U16(0);  // idRangeOffset[0] = 4: two entries on, the glyph array
    b.U16(9).U16(0).U16(11);
    b.v[2] = uint8_t(b.size() >> 8);
    b.v[3] = uint8_t(b.size());
    SubtableFixture f(b.v);
    ASSERT_NE(f.table, nullptr);
    EXPECT_EQ(f(0x41), 7u);
    // The array's 0 means no glyph and skips the delta; adding -2 would give 0xFFFE.
    EXPECT_EQ(f(0x42), 0u);
    EXPECT_EQ(f(0x43), 9u);
    EXPECT_EQ(f(0xFFFF), 0u);  // 0xFFFF + 1 wraps to 0
}

TEST(CharMap, Formats6And10AreTrimmedArrays) {
    Bytes six;
    // First character 0x30 and three glyphs; the length is 10 header bytes plus 6. The lookups
    // probe both ends and one step outside each.
    six.U16(6).U16(16).U16(0).U16(0x30).U16(3).U16(4).U16(5).U16(6);
    SubtableFixture f6(six.v);
    EXPECT_EQ(f6(0x2F), 0u);
    EXPECT_EQ(f6(0x30), 4u);
    EXPECT_EQ(f6(0x32), 6u);
    EXPECT_EQ(f6(0x33), 0u);
    Bytes ten;
    // Format 10 has 32-bit fields, so its first character can lie above 0xFFFF: 0x10401 is index
    // 1, glyph 41.
    ten.U16(10).U16(0).U32(26).U32(0).U32(0x10400).U32(3).U16(40).U16(41).U16(42);
    SubtableFixture f10(ten.v);
    ASSERT_NE(f10.table, nullptr) << std::hex << f10.status;
    EXPECT_EQ(f10(0x10401), 41u);
    EXPECT_EQ(f10(0x10403), 0u);
}

TEST(CharMap, Formats8And12SearchGroups) {
    SubtableFixture f12(GroupTable(12, {{0x20, 0x7E, 1}, {0xA0, 0xFF, 100}, {0x1F600, 0x1F64F, 70000}}));
    ASSERT_NE(f12.table, nullptr) << std::hex << f12.status;
    EXPECT_EQ(f12.table->lowEnd, 0u);
    EXPECT_EQ(f12.table->midEnd, 1u);
    // 0x41 - 0x20 + 1 = 34: the offset within the group is added to the group's first glyph.
    EXPECT_EQ(f12('A'), 34u);
    EXPECT_EQ(f12(0xE9), 173u);
    EXPECT_EQ(f12(0x1F601), (70001u) & 0xFFFF);  // glyphs are taken modulo 65536
    EXPECT_EQ(f12(0x9F), 0u);
    SubtableFixture f8(GroupTable(8, {{0x10000, 0x10010, 3}}));
    ASSERT_NE(f8.table, nullptr) << std::hex << f8.status;
    EXPECT_EQ(f8(0x10005), 8u);
    // Group ends are inclusive, so 0x10010 is the last character and this is one past it.
    EXPECT_EQ(f8(0x10011), 0u);
}

TEST(CharMap, RefusedFormatsShortRangesAndAllocationFailures) {
    {
        Bytes b;
        // The stated length matches the 16 bytes written, so the format number is what gets
        // refused.
        b.U16(13).U16(0).U32(16).U32(0).U32(0);
        SubtableFixture f(b.v);
        EXPECT_EQ(f.table, nullptr);
        EXPECT_EQ(f.status, MakeStatus(5, kModuleCharMap, kKindUnsupported));
    }
    {
        auto sub = Format4Subtable({{'A', 1}});
        sub[2] = 0x10;  // claims 4096 bytes
        SubtableFixture f(sub);
        EXPECT_EQ(f.table, nullptr);
        EXPECT_EQ(f.status, MakeStatus(6, kModuleCharMap, kKindReadOutside));
    }
    {
        auto sub = Format4Subtable({{'A', 1}});
        sub[2] = sub[3] = 0;  // length 0: nothing, no status
        SubtableFixture f(sub);
        EXPECT_EQ(f.table, nullptr);
        // A null subtable can come with a clear status, so callers have to test the pointer as
        // well.
        EXPECT_EQ(f.status, 0);
    }
    MapFixture f(CmapTable({{3, 1, Format4Subtable({{'A', 1}})}}));
    // The limit is set after the fixture has made its reader and map, so it counts from there. The
    // fixture's live check then also proves that the buffer reader is released when the record
    // cannot be allocated.
    f.a.failAfter = f.a.allocations + 1;  // the record, not its buffer reader
    EXPECT_EQ(f.Subtable(0), nullptr);
    EXPECT_EQ(StatusKindOf(f.status), kKindNoMemory);
}

TEST(CharMap, ReadsPastASubtableGiveZero) {
    // A segment whose range offset points past the subtable.
    Bytes b;
    b.U16(4).U16(0).U16(0).U16(4).U16(0).U16(0).U16(0);
    // The offset field sits at byte 28 of a 32-byte table, so adding 0x7000 leads far outside it.
    b.U16(0x50).U16(0xFFFF).U16(0).U16(0x41).U16(0xFFFF).S16(0).S16(1).U16(0x7000).U16(0);
    b.v[3] = uint8_t(b.size());
    SubtableFixture f(b.v);
    ASSERT_NE(f.table, nullptr);
    EXPECT_EQ(f(0x42), 0u);
    // The status tells this 0 apart from that of an unmapped character, which leaves it clear.
    EXPECT_EQ(StatusKindOf(f.status), kKindReadOutside);
    // Once the status is set every lookup gives 0.
    EXPECT_EQ(f(0xFFFF), 0u);
}

TEST(CharMap, VariationSequences) {
    // Base mapping: U+8FBA -> 10, U+845B -> 20.
    const auto base = Format4Subtable({{0x845B, 20}, {0x8FBA, 10}});
    Bytes v;
    const uint32_t records = 2;
    v.U16(14).U32(0).U32(records);
    // Selector FE00: default table at d0; selector E0100: non-default table at n0.
    const uint32_t d0 = 10 + 11 * records, n0 = d0 + 4 + 4;
    // An offset of 0 means that the selector has no table of that kind.
    v.U24(0xFE00).U32(d0).U32(0);
    v.U24(0xE0100).U32(0).U32(n0);
    // One range starting at U+8FBA with 0 further characters, so it covers just that one.
    v.U32(1).U24(0x8FBA).U8(0);
    // Mappings are in ascending character order, as a binary search needs.
    v.U32(2).U24(0x845B).U16(99).U24(0x8FBA).U16(98);
    const uint32_t length = uint32_t(v.size());
    // This format's length is 32 bits wide and directly follows the format number, so four bytes
    // are patched, high byte first.
    v.v[2] = uint8_t(length >> 24);
    v.v[3] = uint8_t(length >> 16);
    v.v[4] = uint8_t(length >> 8);
    v.v[5] = uint8_t(length);
    MapFixture f(CmapTable({{3, 1, base}, {0, 5, v.v}}));
    ASSERT_NE(f.map, nullptr);
    CharMapSubtable* baseTable = f.Subtable(0);
    VariationSubtable* vs = CreateVariationSubtable(f.map, &f.status, 1);
    ASSERT_NE(vs, nullptr) << std::hex << f.status;
    EXPECT_EQ(vs->LookupVariation(vs, &f.status, baseTable, 0x8FBA, 0xFE00), 10u);  // the default mapping
    EXPECT_EQ(vs->LookupVariation(vs, &f.status, baseTable, 0x8FBA, 0xE0100), 98u);
    EXPECT_EQ(vs->LookupVariation(vs, &f.status, baseTable, 0x845B, 0xE0100), 99u);
    // FE00 does not list U+845B, so the result is 0 and not the base glyph 20.
    EXPECT_EQ(vs->LookupVariation(vs, &f.status, baseTable, 0x845B, 0xFE00), 0u);
    int calls = 0;
    // The callback counts through its context pointer and returns 1, which lets the walk go on.
    // U+8FBA is listed under both selectors, once as default and once with its own glyph, hence
    // two calls.
    vs->ForEachVariation(
        vs, &f.status, baseTable, 0x8FBA, [](uint32_t, uint32_t, int, void* c) { return ++*static_cast<int*>(c), 1; },
        &calls);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(f.status, 0);
    // A record of another format gives nothing and no status.
    EXPECT_EQ(CreateVariationSubtable(f.map, &f.status, 0), nullptr);
    EXPECT_EQ(f.status, 0);
    // Both subtables are released by hand, before the fixture destroys the map and checks the live
    // count.
    DestroyVariationSubtable(f.map, vs);
    DestroyCharMapSubtable(f.map, baseTable);
}

TEST(NextCodePoint, WalksUtf16ByCodePoint) {
    // Covers a plain unit, a valid pair, two lone low surrogates, another plain unit and an
    // unpaired high surrogate.
    const uint16_t text[] = {'a', 0xD83D, 0xDE00, 0xDC00, 0xDC01, 'b', 0xD800};
    int32_t i = 0;
    const int32_t end = 7;
    EXPECT_EQ(NextCodePoint(text, &i, end), 'a');
    EXPECT_EQ(NextCodePoint(text, &i, end), 0x1F600);
    // The pair used two units, so the index moved from 1 to 3.
    EXPECT_EQ(i, 3);
    EXPECT_EQ(NextCodePoint(text, &i, end), -2);  // lone low surrogates, skipped together
    EXPECT_EQ(i, 5);
    EXPECT_EQ(NextCodePoint(text, &i, end), 'b');
    EXPECT_EQ(NextCodePoint(text, &i, end), -2);  // a high surrogate at the end
    // The unpaired surrogate was consumed, so the index is at the end and -1 says so; -2 marks
    // malformed text, after which the walk can continue.
    EXPECT_EQ(NextCodePoint(text, &i, end), -1);
}
