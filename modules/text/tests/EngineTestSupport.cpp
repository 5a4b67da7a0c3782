/*
 * Builds small fonts in memory, byte by byte, and supplies an allocator that counts its blocks and
 * can be made to fail. Data flows upward: Bytes writes big-endian fields into single tables, a map
 * from tag to table bytes gathers them, and MakeSfnt or MakeCollection lays such maps out behind a
 * directory. BasicTables is the shared base to which the CFF and TrueType builders add outlines,
 * and a returned map can still be altered before it is serialised. Table checksums and the
 * directory's search fields stay zero, so a reader that verifies them would refuse these fonts.
 */
#include "modules/text/tests/EngineTestSupport.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <utility>

namespace fonttest {

namespace {

// The cast is valid only while the table handed out sits at offset zero of its TestAllocator, so
// nothing may be placed before it there.
TestAllocator* Owner(fontengine::FontEngineAllocator* a) { return reinterpret_cast<TestAllocator*>(a); }

void* TestAllocate(fontengine::FontEngineAllocator* a, size_t size) {
    TestAllocator* t = Owner(a);
    // A negative failAfter turns failure off. With failAfter at 2, two requests succeed and every
    // later one returns null, because a refused request does not raise the count.
    if (t->failAfter >= 0 && t->allocations >= t->failAfter) return nullptr;
    ++t->allocations;
    ++t->live;
    if (size > t->largest) t->largest = size;
    return std::malloc(size);
}

void* TestReallocate(fontengine::FontEngineAllocator* a, void* block, size_t size) {
    TestAllocator* t = Owner(a);
    // Resizing draws on the same budget as allocating. On refusal the old block is left untouched
    // and still counts as live, so the caller must still free it.
    if (t->failAfter >= 0 && t->allocations >= t->failAfter) return nullptr;
    ++t->allocations;
    // Only a null block adds a live one; resizing an existing block replaces it one for one.
    if (block == nullptr) ++t->live;
    if (size > t->largest) t->largest = size;
    // A size of zero is raised to one because realloc with zero may free the block, which would
    // leave the live count wrong.
    return std::realloc(block, size == 0 ? 1 : size);
}

void TestFree(fontengine::FontEngineAllocator* a, void* block) {
    // Freeing null must not lower the live count, since no allocation ever raised it for that
    // pointer.
    if (block == nullptr) return;
    --Owner(a)->live;
    std::free(block);
}

int TestOption(fontengine::FontEngineAllocator*, int) { return 1; }

}  // namespace

TestAllocator::TestAllocator() : table{TestAllocate, TestReallocate, TestFree, TestOption} {}

Bytes& Bytes::U8(uint32_t x) {
    v.push_back(uint8_t(x));
    return *this;
}
// U8 keeps only the low eight bits, so the high byte goes first and no mask is needed: 0x1234
// becomes 0x12, 0x34.
Bytes& Bytes::U16(uint32_t x) { return U8(x >> 8).U8(x); }
Bytes& Bytes::U24(uint32_t x) { return U8(x >> 16).U16(x & 0xFFFF); }
Bytes& Bytes::U32(uint32_t x) { return U16(x >> 16).U16(x & 0xFFFF); }
// Reads exactly four characters, so shorter tags have to be padded with spaces, as in "CFF " and
// "cvt ".
Bytes& Bytes::Tag(const char* t) {
    for (int i = 0; i < 4; ++i) U8(uint8_t(t[i]));
    return *this;
}
Bytes& Bytes::Append(const std::vector<uint8_t>& b) {
    v.insert(v.end(), b.begin(), b.end());
    return *this;
}
Bytes& Bytes::Zeros(size_t n) {
    v.insert(v.end(), n, 0);
    return *this;
}

namespace {

// Writes one directory at `at` whose table offsets count from the start of `out`.
void WriteFont(Bytes& out, const std::map<std::string, std::vector<uint8_t>>& tables, uint32_t version) {
    Bytes dir;
    dir.U32(version).U16(uint32_t(tables.size())).U16(0).U16(0).U16(0);
    // Table data starts after the 12-byte header and one 16-byte record per table. Adding the
    // current size of the output keeps offsets counted from the start of the file, as a collection
    // needs for its later fonts.
    size_t offset = out.v.size() + 12 + 16 * tables.size();
    std::vector<const std::vector<uint8_t>*> order;
    for (const auto& [tag, bytes] : tables) {
        dir.Tag(tag.c_str()).U32(0).U32(uint32_t(offset)).U32(uint32_t(bytes.size()));
        // Rounds up to a multiple of four, matching the padding written after each table below: a
        // 54-byte table takes 56 bytes, while its record keeps the length 54. Both agree only if
        // the output is already aligned when this function starts.
        offset += (bytes.size() + 3) & ~size_t(3);
        order.push_back(&bytes);
    }
    out.Append(dir.v);
    for (const auto* bytes : order) {
        out.Append(*bytes);
        while (out.v.size() % 4 != 0) out.U8(0);
    }
}

}  // namespace

std::vector<uint8_t> MakeSfnt(const std::map<std::string, std::vector<uint8_t>>& tables, uint32_t version) {
    Bytes out;
    WriteFont(out, tables, version);
    return out.v;
}

std::vector<uint8_t> MakeCollection(const std::vector<std::map<std::string, std::vector<uint8_t>>>& fonts) {
    Bytes out;
    out.Tag("ttcf").U32(0x00010000).U32(uint32_t(fonts.size()));
    // The offset array is reserved first and filled in as each font is reached, because a font's
    // position depends on the size of those before it. With two fonts the first directory lands at
    // 12 + 8 = 20.
    const size_t offsetsAt = out.v.size();
    out.Zeros(4 * fonts.size());
    for (size_t i = 0; i < fonts.size(); ++i) {
        const uint32_t at = uint32_t(out.v.size());
        for (int k = 0; k < 4; ++k) out.v[offsetsAt + 4 * i + size_t(k)] = uint8_t(at >> (24 - 8 * k));
        WriteFont(out, fonts[i], 0x00010000);
    }
    return out.v;
}

// The result is 54 bytes long. indexToLocFormat has to agree with the loca table beside it;
// SetTrueTypeGlyphs writes the short form, which is format 0.
std::vector<uint8_t> HeadTable(uint32_t unitsPerEm, uint32_t macStyle, uint32_t indexToLocFormat, uint32_t flags) {
    Bytes b;
    b.U32(0x00010000).U32(0x00010000).U32(0).U32(0x5F0F3CF5).U16(flags).U16(unitsPerEm).Zeros(16);
    b.S16(-100).S16(-200).S16(900).S16(800).U16(macStyle).U16(8).U16(2).U16(indexToLocFormat).U16(0);
    return b.v;
}

std::vector<uint8_t> HheaTable(int32_t ascender, int32_t descender, int32_t lineGap, uint32_t numberOfMetrics) {
    Bytes b;
    b.U32(0x00010000).S16(ascender).S16(descender).S16(lineGap).U16(1000).S16(0).S16(0).S16(1000);
    b.U16(1).U16(0).U16(0).Zeros(8).U16(0).U16(numberOfMetrics);
    return b.v;
}

// Trailing bearings belong to the glyphs after the last full pair, which share that pair's
// advance. The number of pairs must equal numberOfMetrics in hhea, or a reader splits the table in
// the wrong place.
std::vector<uint8_t> HmtxTable(const std::vector<std::pair<uint32_t, int32_t>>& metrics,
                               const std::vector<int32_t>& trailingBearings) {
    Bytes b;
    for (const auto& [advance, bearing] : metrics) b.U16(advance).S16(bearing);
    for (int32_t bearing : trailingBearings) b.S16(bearing);
    return b.v;
}

std::vector<uint8_t> Format4Subtable(const std::map<uint32_t, uint32_t>& map) {
    // One segment per character, plus the closing 0xFFFF segment.
    std::vector<std::tuple<uint32_t, uint32_t, int32_t>> segments;
    // The delta is added to the character modulo 65536 to give the glyph: 'A' is 65, so mapping it
    // to glyph 1 stores -64. The map's ascending keys give the sorted segments the format demands.
    for (const auto& [c, g] : map) segments.emplace_back(c, c, int32_t(g) - int32_t(c));
    // 0xFFFF plus 1 wraps to 0, so the closing segment leads to the missing glyph.
    segments.emplace_back(0xFFFF, 0xFFFF, 1);
    const uint32_t segCount = uint32_t(segments.size());
    Bytes b;
    // The length is 14 header bytes, 2 padding bytes and 8 per segment; two mapped characters make
    // three segments and 40 bytes.
    b.U16(4).U16(16 + 8 * segCount).U16(0).U16(2 * segCount).U16(0).U16(0).U16(0);
    for (auto& s : segments) b.U16(std::get<1>(s));
    b.U16(0);
    for (auto& s : segments) b.U16(std::get<0>(s));
    for (auto& s : segments) b.S16(std::get<2>(s));
    // Zero range offsets tell the reader to use the deltas alone, so no glyph array follows.
    for (size_t i = 0; i < segments.size(); ++i) b.U16(0);
    return b.v;
}

std::vector<uint8_t> CmapTable(const std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint8_t>>>& records) {
    Bytes b;
    b.U16(0).U16(uint32_t(records.size()));
    // Subtable offsets count from the start of this table, past the 4-byte header and 8 bytes per
    // record. The subtables must then be appended in record order.
    uint32_t offset = 4 + 8 * uint32_t(records.size());
    for (const auto& [p, e, bytes] : records) {
        b.U16(p).U16(e).U32(offset);
        offset += uint32_t(bytes.size());
    }
    for (const auto& r : records) b.Append(std::get<2>(r));
    return b.v;
}

std::vector<uint8_t> Format4Cmap(const std::map<uint32_t, uint32_t>& map, uint32_t platform, uint32_t encoding) {
    return CmapTable({{platform, encoding, Format4Subtable(map)}});
}

// Holds no outlines and no maxp. The 3 passed to hhea matches the three hmtx pairs, so glyphs from
// 2 upward all get the advance 700; replace both tables together.
std::map<std::string, std::vector<uint8_t>> BasicTables() {
    return {
        {"head", HeadTable(1000)},
        {"hhea", HheaTable(800, -200, 90, 3)},
        {"hmtx", HmtxTable({{500, 10}, {600, 20}, {700, 30}})},
        {"cmap", Format4Cmap({{'A', 1}, {'B', 2}})},
    };
}

Cs& Cs::N(int v) {
    // Small values take one byte, from 32 for -107 to 246 for 107. Others take the marker 28 and
    // two bytes, so -200 becomes 28, 0xFF, 0x38. Values must fit in 16 signed bits.
    if (v >= -107 && v <= 107) {
        b.push_back(uint8_t(v + 139));
    } else {
        b.push_back(28);
        b.push_back(uint8_t((v >> 8) & 0xFF));
        b.push_back(uint8_t(v & 0xFF));
    }
    return *this;
}

Cs& Cs::Op(int op) {
    b.push_back(uint8_t(op));
    return *this;
}

Cs& Cs::Raw(uint8_t v) {
    b.push_back(v);
    return *this;
}

std::vector<uint8_t> CffIndex(const std::vector<std::vector<uint8_t>>& items) {
    Bytes out;
    out.U16(uint32_t(items.size()));
    // An empty index is just its two-byte count, with no offset size and no offsets.
    if (items.empty()) return out.v;
    out.U8(4);
    // Offsets count from the byte before the data, so the first is 1, and one more than the item
    // count is written so that the last item has an end. A single 4-byte item gives 1 and 5, 15
    // bytes in all.
    uint32_t offset = 1;
    out.U32(offset);
    for (const auto& item : items) out.U32(offset += uint32_t(item.size()));
    for (const auto& item : items) out.Append(item);
    return out.v;
}

namespace {

// A DICT integer in its five-byte form, so that offsets can be written before they are known.
void DictInt(Bytes* out, int32_t v) { out->U8(29).U32(uint32_t(v)); }

}  // namespace

std::vector<uint8_t> MakeCff(const std::vector<std::vector<uint8_t>>& glyphs,
                             const std::vector<std::vector<uint8_t>>& globals,
                             const std::vector<std::vector<uint8_t>>& locals) {
    const std::vector<uint8_t> name = CffIndex({{'T', 'e', 's', 't'}});
    const std::vector<uint8_t> strings = CffIndex({});
    const std::vector<uint8_t> globalIndex = CffIndex(globals);
    const std::vector<uint8_t> charStrings = CffIndex(glyphs);
    const std::vector<uint8_t> localIndex = CffIndex(locals);
    // Fixed sizes break the circle of a dictionary holding offsets that depend on its own length.
    // The top dictionary has three five-byte integers and two operators, 17 bytes; the private one
    // has one integer and one operator, 6 bytes. Adding an entry means changing these numbers.
    const uint32_t topSize = 17, privateSize = 6;
    const uint32_t topIndexSize = 2 + 1 + 8 + topSize;
    // Sums everything written ahead of the charstrings: the 4-byte header, then the name, top
    // dictionary, string and global subroutine indexes. The appends below must keep this order.
    const uint32_t charStringsAt =
        4 + uint32_t(name.size()) + topIndexSize + uint32_t(strings.size() + globalIndex.size());
    const uint32_t privateAt = charStringsAt + uint32_t(charStrings.size());
    Bytes top;
    DictInt(&top, int32_t(charStringsAt));
    top.U8(17);
    DictInt(&top, int32_t(privateSize));
    DictInt(&top, int32_t(privateAt));
    top.U8(18);
    Bytes priv;
    // The local subroutine offset counts from the start of the private dictionary, so its own size
    // points at the index that follows directly.
    DictInt(&priv, int32_t(privateSize));
    priv.U8(19);
    Bytes out;
    out.U8(1).U8(0).U8(4).U8(4);
    out.Append(name).Append(CffIndex({top.v})).Append(strings).Append(globalIndex).Append(charStrings);
    out.Append(priv.v).Append(localIndex);
    return out.v;
}

std::vector<uint8_t> MakeCffFont(const std::vector<uint8_t>& cff) {
    auto tables = BasicTables();
    tables["CFF "] = cff;
    return MakeSfnt(tables, fontengine::FontTag("OTTO"));
}

std::vector<uint8_t> MakeSampleCffFont() {
    Cs glyph;
    // Two stem hints need one mask byte, written with Raw because it is data and not an encoded
    // number. The call operand -107 selects local subroutine 0, since a bias of 107 is added for
    // small indexes.
    glyph.N(0).N(10).N(50).N(10).Op(18).Op(19).Raw(0x80).N(0).N(0).Op(21).N(-107).Op(10);
    glyph.N(5).N(10).N(20).N(30).N(40).Op(27).N(0).Op(29);
    glyph.N(10).N(5).N(10).N(-5).N(10).N(0).N(10).Op(12).Raw(34).Op(14);
    return MakeCffFont(
        MakeCff({glyph.b}, {Cs().N(30).N(0).Op(5).Op(11).b}, {Cs().N(40).N(0).N(0).N(40).Op(5).Op(11).b}));
}

// Writes a single contour from points given as x, y and flag byte. At least one point is required,
// as the last point's index is stored. Coordinates are written as words, so the flags must leave
// the short and repeat bits clear.
std::vector<uint8_t> TrueTypeSimpleGlyph(const std::vector<std::array<int32_t, 3>>& points,
                                         const std::vector<uint8_t>& program) {
    Bytes g;
    int32_t xMin = 0x7FFF, yMin = 0x7FFF, xMax = -0x8000, yMax = -0x8000;
    for (const auto& p : points) {
        xMin = std::min(xMin, p[0]);
        yMin = std::min(yMin, p[1]);
        xMax = std::max(xMax, p[0]);
        yMax = std::max(yMax, p[1]);
    }
    g.S16(1).S16(xMin).S16(yMin).S16(xMax).S16(yMax).U16(uint32_t(points.size() - 1));
    g.U16(uint32_t(program.size()));
    for (uint8_t b : program) g.U8(b);
    for (const auto& p : points) g.U8(uint32_t(p[2]));
    int32_t previous = 0;
    // Stores each coordinate as the difference from the one before: x values 10, 110, 110, 10
    // become 10, 100, 0, -100. The exchange hands back the old value while saving the new one.
    for (const auto& p : points) g.S16(p[0] - std::exchange(previous, p[0]));
    previous = 0;
    for (const auto& p : points) g.S16(p[1] - std::exchange(previous, p[1]));
    return g.v;
}

void SetTrueTypeGlyphs(std::map<std::string, std::vector<uint8_t>>* tables, std::vector<std::vector<uint8_t>> glyphs) {
    Bytes glyf, loca;
    for (auto& g : glyphs) {
        // Short loca entries hold half the byte offset, so every glyph must start on an even one:
        // a 5-byte glyph is padded to 6 and the next entry is 3. The final entry after the loop
        // marks the end of the last glyph.
        if (g.size() % 2 != 0) g.push_back(0);
        loca.U16(uint32_t(glyf.size() / 2));
        glyf.Append(g);
    }
    loca.U16(uint32_t(glyf.size() / 2));
    (*tables)["glyf"] = glyf.v;
    (*tables)["loca"] = loca.v;
}

std::vector<uint8_t> MakeTrueTypeFont(const TrueTypeHints& hints) { return MakeSfnt(TrueTypeTables(hints)); }

std::map<std::string, std::vector<uint8_t>> TrueTypeTables(const TrueTypeHints& hints) {
    const bool hinted = !hints.fontProgram.empty() || !hints.controlValueProgram.empty() || !hints.cvt.empty() ||
                        !hints.glyphProgram.empty();
    std::vector<std::vector<uint8_t>> glyphs;
    glyphs.push_back(TrueTypeSimpleGlyph({{10, 0, 1}, {110, 0, 1}, {110, 100, 1}, {10, 100, 1}}, hints.glyphProgram));
    // All four points are off the curve, so a reader has to derive the on-curve points from the
    // midpoints between them.
    glyphs.push_back(TrueTypeSimpleGlyph({{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}}));
    Bytes composite;
    composite.S16(-1).S16(0).S16(0).S16(200).S16(100);
    composite.U16(0x0001 | 0x0002 | 0x0020).U16(0).S16(50).S16(0);  // glyph 0 moved by (50, 0)
    composite.U16(0x0001).U16(1).U16(99).U16(0);  // glyph 1, point 99 of the parent (beyond: point 0) on its point 0
    glyphs.push_back(composite.v);
    Bytes itself;
    // Glyph 3 names itself as its component, so loading it ends only through a depth limit or
    // cycle check. The index must stay equal to its position in the list.
    itself.S16(-1).S16(0).S16(0).S16(100).S16(100).U16(0x0003).U16(3).S16(1).S16(1);
    glyphs.push_back(itself.v);
    Bytes maxp;
    maxp.U32(0x00010000).U16(uint32_t(glyphs.size())).U16(8).U16(2).U16(16).U16(4).U16(2);
    if (hinted) {
        // Twilight points, storage, functions, instruction definitions, stack.
        maxp.U16(4).U16(8).U16(8).U16(2).U16(64).U16(0).U16(2).U16(2);
    } else {
        maxp.U16(0).U16(0).U16(0).U16(0).U16(0).U16(0).U16(2).U16(2);
    }
    auto tables = BasicTables();
    SetTrueTypeGlyphs(&tables, glyphs);
    tables["maxp"] = maxp.v;
    if (!hints.fontProgram.empty()) tables["fpgm"] = hints.fontProgram;
    if (!hints.controlValueProgram.empty()) tables["prep"] = hints.controlValueProgram;
    if (!hints.cvt.empty()) {
        Bytes cvt;
        for (int16_t v : hints.cvt) cvt.S16(v);
        tables["cvt "] = cvt.v;
    }
    return tables;
}

std::map<std::string, std::vector<uint8_t>> CompositeTrueTypeTables(uint32_t maxComponentElements,
                                                                    uint32_t maxComponentDepth) {
    constexpr uint32_t kWords = 0x0001, kXY = 0x0002, kRound = 0x0004, kScale = 0x0008, kMore = 0x0020,
                       kMyMetrics = 0x0200, kScaledOffset = 0x0800;
    // A contour count of -1 marks a composite. Every component but the last must carry kMore,
    // otherwise the reader stops early.
    auto composite = [](int32_t xMax, int32_t yMax) {
        Bytes b;
        b.S16(-1).S16(0).S16(0).S16(xMax).S16(yMax);
        return b;
    };
    std::vector<std::vector<uint8_t>> glyphs;
    glyphs.push_back(TrueTypeSimpleGlyph({{0, 0, 1}, {100, 0, 1}, {100, 100, 1}, {0, 100, 1}}));
    glyphs.push_back(TrueTypeSimpleGlyph({{0, 0, 1}, {10, 0, 1}, {10, 10, 1}, {0, 10, 1}}));
    Bytes g = composite(110, 110);
    g.U16(kWords | kXY | kMore).U16(0).S16(0).S16(0);
    // Without kXY the two arguments are point numbers: point 0 of glyph 1 is laid on point 2 of
    // the parent, at (100, 100), which extends the bounds to 110.
    g.U16(kWords).U16(1).U16(2).U16(0);
    glyphs.push_back(g.v);
    g = composite(510, 110);
    g.U16(kWords | kXY | kMore).U16(1).S16(500).S16(0);
    g.U16(kWords | kXY).U16(2).S16(0).S16(0);
    glyphs.push_back(g.v);
    g = composite(210, 100);
    g.U16(kWords | kXY | kMore).U16(0).S16(0).S16(0);
    // kMyMetrics makes the composite take glyph 1's advance of 300 in place of its own 900.
    g.U16(kWords | kXY | kMyMetrics).U16(1).S16(200).S16(0);
    glyphs.push_back(g.v);
    g = composite(150, 50);
    // 0x2000 is 0.5 in 2.14 fixed point. As kScaledOffset scales the offset too, 200 becomes 100
    // and the halved square spans x from 100 to 150.
    g.U16(kWords | kXY | kScale | kScaledOffset).U16(0).S16(200).S16(0).S16(0x2000);
    glyphs.push_back(g.v);
    for (uint32_t round : {kRound, 0u}) {
        g = composite(20, 10);
        g.U16(kWords | kXY | round).U16(1).S16(10).S16(0);
        glyphs.push_back(g.v);
    }
    // Yields one glyph with four direct components and one with three, so a maxComponentElements
    // of 3 falls between them.
    for (int32_t copies : {4, 3}) {
        g = composite(10 * copies, 10);
        for (int32_t i = 0; i < copies; ++i) g.U16(kWords | kXY | (i + 1 < copies ? kMore : 0)).U16(1).S16(20 * i).S16(0);
        glyphs.push_back(g.v);
    }
    g = composite(60, 10);
    // Glyph 9 is the three-component glyph just built, so this one has three direct components but
    // five once expanded. Inserting a glyph earlier would shift that index.
    g.U16(kWords | kXY | kMore).U16(9).S16(0).S16(0);
    g.U16(kWords | kXY | kMore).U16(1).S16(0).S16(20);
    g.U16(kWords | kXY).U16(1).S16(0).S16(40);
    glyphs.push_back(g.v);
    g = composite(10, 10);
    g.U16(kWords).U16(1).U16(0).U16(2);
    glyphs.push_back(g.v);
    auto tables = BasicTables();
    SetTrueTypeGlyphs(&tables, glyphs);
    Bytes maxp;
    maxp.U32(0x00010000).U16(uint32_t(glyphs.size())).U16(8).U16(2).U16(32).U16(8).U16(2);
    maxp.U16(4).U16(8).U16(8).U16(2).U16(64).U16(0).U16(maxComponentElements).U16(maxComponentDepth);
    tables["maxp"] = maxp.v;
    tables["hhea"] = HheaTable(800, -200, 90, uint32_t(glyphs.size()));
    // One pair for each of the twelve glyphs; hhea announces the glyph count, so a new glyph needs
    // a new pair here.
    tables["hmtx"] = HmtxTable({{600, 0}, {300, 0}, {700, 0}, {800, 0}, {900, 0}, {900, -20}, {900, 0}, {900, 0},
                                {900, 0}, {900, 0}, {900, 0}, {900, 0}});
    // Programs that run without failing, so that glyphs are grid fitted.
    tables["fpgm"] = {0xB0, 0x00, 0x2C, 0x2D};
    tables["prep"] = {0xB0, 0x00, 0x21};
    return tables;
}

// Programs that use most of the instruction set: functions, loops, branches, the twilight zone,
// control values and deltas, moves along both axes and interpolation.
TrueTypeHints SampleTrueTypeHints() {
    // All four parts are filled, so TrueTypeTables writes the fpgm, prep and cvt tables and
    // non-zero limits in maxp. The glyph program is attached to glyph 0 only.
    TrueTypeHints h;
    h.fontProgram = {0xB0, 0x00, 0x2C, 0x20, 0x2F, 0x2D,              // 0: MDAP[1] of a copy
                     0xB0, 0x01, 0x2C, 0xB0, 0x40, 0x38, 0x2D,        // 1: SHPIX by a pixel
                     0xB0, 0x90, 0x89, 0xB0, 0x01, 0x21, 0x2D};        // IDEF 0x90
    h.controlValueProgram = {0xB1, 0x01, 0x02, 0x42, 0xB0, 0x46, 0x1D, 0x4B, 0xB0, 0x10, 0x52, 0x58,
                             0xB1, 0x01, 0x01, 0x8E, 0x1B, 0xB0, 0x00, 0xB0, 0x01, 0x44, 0x59,
                             0xB0, 0x00, 0x13, 0xB1, 0x00, 0x00, 0x3F, 0xB1, 0x01, 0x01, 0x3F};
    h.cvt = {64, 128, -32};
    h.glyphProgram = {0x00, 0xB1, 0x00, 0x00, 0x3F, 0xB1, 0x02, 0x01, 0xE5, 0x01, 0xB0, 0x00, 0x2B,
                      0xB0, 0x03, 0x2F, 0xB2, 0x01, 0x02, 0x03, 0x39, 0xB3, 0x36, 0x00, 0x01, 0x01, 0x5D,
                      0x06, 0xB1, 0x00, 0x02, 0x86, 0xB0, 0x02, 0xC9, 0x90, 0xB0, 0x48, 0x76, 0x31, 0x30};
    return h;
}

std::vector<std::string> FontFiles(const std::vector<std::string>& folders, const std::string& suffix) {
    std::vector<std::string> files;
    for (const std::string& folder : folders) {
        std::error_code error;
        // Passing an error code makes a folder that cannot be opened yield no entries where it
        // would otherwise throw. Subfolders are not searched.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string path = entry.path().string();
            // The length test comes first because the subtraction would wrap for a path shorter
            // than the suffix. The comparison is case-sensitive.
            if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
                files.push_back(path);
        }
    }
    // Directory order is unspecified, so sorting gives the same sequence on each run.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does, so callers
    // have to check for that themselves.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fonttest
