#pragma once
// What the font engine's tests share: allocators (plain, counting, failing after n blocks),
// a writer of small sfnt fonts from their tables, and the fonts Debian ships.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "modules/text/engine/EngineTypes.h"

namespace fonttest {

// malloc-backed allocator that counts live blocks and can be told to fail.
struct TestAllocator {
    fontengine::FontEngineAllocator table;
    int live = 0;
    int allocations = 0;
    int failAfter = -1;  // allocations allowed before every further one fails; -1 = never
    size_t largest = 0;  // the largest block asked for

    TestAllocator();
    fontengine::FontEngineAllocator* get() { return &table; }
};

// Big-endian byte writer.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& U8(uint32_t x);
    Bytes& U16(uint32_t x);
    Bytes& S16(int32_t x) { return U16(uint32_t(x) & 0xFFFF); }
    Bytes& U24(uint32_t x);
    Bytes& U32(uint32_t x);
    Bytes& Tag(const char* t);
    Bytes& Append(const std::vector<uint8_t>& b);
    Bytes& Zeros(size_t n);
    size_t size() const { return v.size(); }
};

// An sfnt font from its tables (tag -> bytes), in tag order.
std::vector<uint8_t> MakeSfnt(const std::map<std::string, std::vector<uint8_t>>& tables, uint32_t version = 0x00010000);
// A collection of fonts, each given as its tables.
std::vector<uint8_t> MakeCollection(const std::vector<std::map<std::string, std::vector<uint8_t>>>& fonts);

// Minimal tables.
std::vector<uint8_t> HeadTable(uint32_t unitsPerEm, uint32_t macStyle = 0, uint32_t indexToLocFormat = 0,
                               uint32_t flags = 0);
std::vector<uint8_t> HheaTable(int32_t ascender, int32_t descender, int32_t lineGap, uint32_t numberOfMetrics);
std::vector<uint8_t> HmtxTable(const std::vector<std::pair<uint32_t, int32_t>>& metrics,
                               const std::vector<int32_t>& trailingBearings = {});
// A format 4 cmap (3,1) mapping each character to its glyph.
std::vector<uint8_t> Format4Cmap(const std::map<uint32_t, uint32_t>& map, uint32_t platform = 3, uint32_t encoding = 1);
// The format 4 subtable alone.
std::vector<uint8_t> Format4Subtable(const std::map<uint32_t, uint32_t>& map);
// A cmap from (platform, encoding, subtable bytes) records.
std::vector<uint8_t> CmapTable(const std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint8_t>>>& records);

// The tables of a small TrueType-less font with a head, a cmap and metrics.
std::map<std::string, std::vector<uint8_t>> BasicTables();

// Type 2 charstring bytes: numbers and operators (12 x as two entries).
struct Cs {
    std::vector<uint8_t> b;
    Cs& N(int v);
    Cs& Op(int op);
    Cs& Raw(uint8_t v);
};

// A CFF INDEX of the items, with 4-byte offsets.
std::vector<uint8_t> CffIndex(const std::vector<std::vector<uint8_t>>& items);
// A CFF table with one font: the glyphs' charstrings with global and local subroutines.
std::vector<uint8_t> MakeCff(const std::vector<std::vector<uint8_t>>& glyphs,
                             const std::vector<std::vector<uint8_t>>& globals,
                             const std::vector<std::vector<uint8_t>>& locals);
// An OpenType font over BasicTables with the CFF table given.
std::vector<uint8_t> MakeCffFont(const std::vector<uint8_t>& cff);

// A CFF font whose glyph uses stems, a hint mask, local and global subroutines, hhcurveto and
// hflex.
std::vector<uint8_t> MakeSampleCffFont();

// A TrueType font over BasicTables with four glyphs: a square (0), a contour of off-curve
// points only (1), a composite of both placed by an offset and by matched points (2), and a
// composite that contains itself (3).
// The hinting data of the TrueType test font: programs, control values and the program of
// glyph 0 (the square from (10, 0) to (110, 100)).
struct TrueTypeHints {
    std::vector<uint8_t> fontProgram, controlValueProgram;
    std::vector<int16_t> cvt;
    std::vector<uint8_t> glyphProgram;
};
std::vector<uint8_t> MakeTrueTypeFont(const TrueTypeHints& hints = {});
// The tables of that font, for tests that damage one of them.
std::map<std::string, std::vector<uint8_t>> TrueTypeTables(const TrueTypeHints& hints = {});
// Programs that use most of the instruction set.
TrueTypeHints SampleTrueTypeHints();
// A one-contour simple glyph of points {x, y, on-curve} with its program.
std::vector<uint8_t> TrueTypeSimpleGlyph(const std::vector<std::array<int32_t, 3>>& points,
                                         const std::vector<uint8_t>& program = {});
// glyf and loca (short offsets) of the glyphs.
void SetTrueTypeGlyphs(std::map<std::string, std::vector<uint8_t>>* tables, std::vector<std::vector<uint8_t>> glyphs);
// A hinted TrueType font of composites over a square (0, from (0, 0) to (100, 100)) and a small
// square (1, to (10, 10)), every composite's xMin 0: a composite of 0 and of 1 with its point 0
// matched to point 2 of 0 (2); 1 moved by (500, 0) and 2 behind it (3); 0, and 1 moved by
// (200, 0) with its metrics (4); 0 at half size moved by a scaled offset of (200, 0), lsb -20
// (5); 1 moved by (10, 0) rounded to the grid (6) and not (7); four (8) and three (9) copies of
// 1; 9 and two more copies of 1 (10); 1 matched by points with nothing before it (11). Advances: 600, 300, 700, 800, then 900.
std::map<std::string, std::vector<uint8_t>> CompositeTrueTypeTables(uint32_t maxComponentElements,
                                                                    uint32_t maxComponentDepth);

// Installed font files of the given Debian package folder patterns; empty when absent.
std::vector<std::string> FontFiles(const std::vector<std::string>& folders, const std::string& suffix);
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace fonttest
