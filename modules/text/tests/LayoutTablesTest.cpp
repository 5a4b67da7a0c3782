// What the face reads of BASE and GDEF: baseline values by script and baseline tag, the first
// glyph-class range, and ligature carets.
#include <gtest/gtest.h>

#include <array>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/LayoutTables.h"
#include "modules/text/engine/OpenTypeLayout.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace layouttablestest {

// The format is written as given and not checked, so a case can put an unknown one, such as 4,
// into the table.
struct Coord {
    uint32_t format;  // 0: no BaseCoord
    int32_t value;
};

// A BASE table with a horizontal axis of the baselines romn and ideo and one BaseScript per
// script, each with a BaseCoord per baseline.
std::vector<uint8_t> BaseTable(const std::vector<std::pair<const char*, std::vector<Coord>>>& scripts,
                               uint32_t version = 1) {
    const uint32_t scriptCount = uint32_t(scripts.size());
    // Comes to 22, counted from the start of the table; the axis starts at 8, so the offset stored
    // in it is 22 - 8 = 14.
    const uint32_t scriptListAt = 8 + 4 + 2 + 4 * 2;  // after the header, the axis and the tags
    // Also 22 bytes: the BaseScript header, the BaseValues header with two offsets, and two
    // coordinates of four bytes. The size is the same for each script, which lets the record
    // offsets be computed by multiplication.
    const uint32_t scriptSize = 6 + 4 + 2 * 2 + 4 * 2;
    Bytes b;
    // The second offset, for the vertical axis, is 0, meaning that the table has none.
    b.U16(version).U16(0).U16(8).U16(0);
    b.U16(4).U16(scriptListAt - 8);
    b.U16(2).Tag("romn").Tag("ideo");
    b.U16(scriptCount);
    // Offsets count from the start of the script list. With four scripts the records end at 2 + 6
    // * 4 = 26, so the first BaseScript is at 26 and the second at 48.
    for (uint32_t k = 0; k < scriptCount; ++k) b.Tag(scripts[k].first).U16(2 + 6 * scriptCount + k * scriptSize);
    for (const auto& [tag, coords] : scripts) {
        b.U16(6).U16(0).U16(0);  // BaseValues follow; no MinMax, no language systems
        b.U16(0).U16(2);
        // Each script needs exactly two coordinates, in the order of the tags. Their offsets from
        // BaseValues are 8 and 12, or 0 for a missing one. The missing one's four bytes are still
        // written below, so that the fixed script size holds.
        for (uint32_t c = 0; c < 2; ++c) b.U16(coords[c].format == 0 ? 0 : 8 + 4 * c);
        for (const Coord& c : coords) b.U16(c.format).S16(c.value);
    }
    return b.v;
}

}  // namespace layouttablestest
using namespace layouttablestest;

TEST(LayoutTables, BaselineValuesByScriptAndTag) {
    // The two DFLT records carry different values, so that a result tells which one was used: cyrl
    // has no record, and -90 shows that it got the last DFLT, not the one with -100.
    const auto table = BaseTable({{"latn", {{1, 0}, {1, -120}}},
                                  {"DFLT", {{2, 5}, {3, -100}}},
                                  {"kana", {{4, 7}, {0, 0}}},
                                  {"DFLT", {{1, 9}, {1, -90}}}});
    struct Case {
        const char* name;
        uint32_t script;
        uint32_t baseline;
        bool vertical;
        int result;
        int32_t value;
        EngineStatus status;
    };
    // With 0 as its first argument MakeStatus gives just the module and the kind, which is what
    // the checks compare with the low 16 bits of a status.
    const EngineStatus malformed = MakeStatus(0, kModuleBaseline, kKindMalformed);
    const Case cases[] = {
        {"DFLT takes the first script whatever its tag", FontTag("DFLT"), FontTag("romn"), false, 1, 0, 0},
        {"the script's own record", FontTag("latn"), FontTag("ideo"), false, 1, -120, 0},
        {"a missing script takes the last DFLT record", FontTag("cyrl"), FontTag("ideo"), false, 1, -90, 0},
        {"an unknown BaseCoord format", FontTag("kana"), FontTag("romn"), false, 1, 0, malformed},
        {"no BaseCoord for the baseline", FontTag("kana"), FontTag("ideo"), false, 0, 0, malformed},
        {"a baseline tag the axis does not list", FontTag("latn"), FontTag("hang"), false, 0, 0, 0},
        {"no vertical axis", FontTag("latn"), FontTag("romn"), true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TestAllocator a;
        EngineStatus status = 0;
        FontTableReader* base = CreateBufferTableReader(a.get(), &status, table.data(), int64_t(table.size()));
        // No case expects 12345, so a result of 1 without a written value would show. The unknown
        // format relies on this: it answers 1 and must store 0, although the status is malformed.
        int32_t value = 12345;
        const int result = GetBaseValue(a.get(), &status, base, c.script, c.baseline, c.vertical, &value);
        EXPECT_EQ(result, c.result) << c.name;
        // With a result of 0 the value is left unchecked, so callers have to look at the result
        // before using it.
        if (c.result == 1) {
            EXPECT_EQ(value, c.value) << c.name;
        }
        EXPECT_EQ(status & 0xFFFF, c.status) << c.name << ": " << std::hex << status;
        base->Release(base);
    }

    TestAllocator a;
    EngineStatus status = 0;
    // The layout is the same as before and only the major version differs, so the version alone
    // makes the reader refuse the table.
    const auto second = BaseTable({{"latn", {{1, 0}, {1, 0}}}}, 2);
    FontTableReader* base = CreateBufferTableReader(a.get(), &status, second.data(), int64_t(second.size()));
    int32_t value = 0;
    EXPECT_EQ(GetBaseValue(a.get(), &status, base, FontTag("latn"), FontTag("romn"), false, &value), 0);
    EXPECT_EQ(status & 0xFFFF, malformed);
    base->Release(base);
    // Cleared so that the next check sees the status of the call without a reader and not the
    // malformed one left from above.
    status = 0;
    EXPECT_EQ(GetBaseValue(a.get(), &status, nullptr, FontTag("latn"), FontTag("romn"), false, &value), 0);
    EXPECT_EQ(status & 0xFFFF, MakeStatus(0, kModuleBaseline, kKindBadArgument));
}

namespace layouttablestest {

// A GDEF table with the glyph classes given (format 1 or 2 ranges) and ligature carets for
// glyphs 5 and 6: glyph 5 with carets of formats 1 and 3, glyph 6 with one of format 2.
std::vector<uint8_t> GdefTable(uint32_t classFormat, const std::vector<std::array<uint32_t, 3>>& ranges) {
    Bytes classes;
    // Format 2 writes the ranges as first glyph, last glyph and class. Format 1 ignores them and
    // writes a fixed array from glyph 10: class 3 for glyph 10 and class 1 for glyph 11.
    if (classFormat == 2) {
        classes.U16(2).U16(uint32_t(ranges.size()));
        for (const auto& r : ranges) classes.U16(r[0]).U16(r[1]).U16(r[2]);
    } else {
        classes.U16(1).U16(10).U16(2).U16(3).U16(1);
    }
    Bytes carets;  // the LigCaretList
    // The offsets in this list count from its own start. The coverage is at 8 and takes 8 bytes,
    // which puts glyph 5 at 16; its header of 6 bytes and carets of 4 and 6 bytes put glyph 6 at
    // 32.
    const uint32_t coverageAt = 2 + 2 + 2 * 2;
    const uint32_t glyph5At = coverageAt + 8, glyph6At = glyph5At + 6 + 4 + 6;
    carets.U16(coverageAt).U16(2).U16(glyph5At).U16(glyph6At);
    carets.U16(1).U16(2).U16(5).U16(6);
    // Two carets at 6 and 10 from here: format 1 at 100 and format 3 at 200 with a null device
    // offset. Changing the size of either one moves glyph 6 as well.
    carets.U16(2).U16(6).U16(10).U16(1).S16(100).U16(3).S16(200).U16(0);
    carets.U16(1).U16(4).U16(2).U16(7);
    // The header of a version 1.0 GDEF is 12 bytes, and the caret list follows the classes, whose
    // length depends on the format.
    const uint32_t classesAt = 12, caretsAt = classesAt + uint32_t(classes.size());
    Bytes g;
    g.U32(0x00010000).U16(classesAt).U16(0).U16(caretsAt).U16(0);
    g.Append(classes.v).Append(carets.v);
    return g.v;
}

// Holds a font in memory together with the face made from it. The source is created over bytes, so
// the vector is a member and lives as long as the face.
struct GdefFace {
    TestAllocator a;
    std::vector<uint8_t> bytes;
    FontTableSource* source = nullptr;
    FontFace* face = nullptr;
    EngineStatus status = 0;
    explicit GdefFace(std::vector<uint8_t> gdef) {
        auto tables = BasicTables();
        // An empty argument leaves the table out altogether, which gives a face without GDEF.
        if (!gdef.empty()) tables["GDEF"] = std::move(gdef);
        bytes = MakeSfnt(tables);
        source = CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
        face = CreateFontFace(a.get(), &status, source, 0);
    }
    ~GdefFace() {
        // The face goes before the source it was made from, and the count of live blocks is
        // checked once both are gone.
        DestroyFontFace(face);
        source->Destroy(source);
        EXPECT_EQ(a.live, 0);
    }
};

}  // namespace layouttablestest

TEST(LayoutTables, GlyphClassSummaryIsTheFirstRangeOfAFormat2Definition) {
    struct Case {
        const char* name;
        uint32_t format;
        std::vector<std::array<uint32_t, 3>> ranges;
        bool summary;
        std::array<uint32_t, 3> expected;
    };
    // Just the first range is summarised, so the second one, 30 to 40, must not appear. Without a
    // range, or with a class array, there is no summary.
    const Case cases[] = {
        {"two ranges", 2, {{10, 20, 3}, {30, 40, 1}}, true, {10, 20, 3}},
        {"no range", 2, {}, false, {}},
        {"a class array", 1, {}, false, {}},
    };
    for (const Case& c : cases) {
        const auto gdef = GdefTable(c.format, c.ranges);
        TestAllocator a;
        EngineStatus status = 0;
        FontTableReader* reader = CreateBufferTableReader(a.get(), &status, gdef.data(), int64_t(gdef.size()));
        GlyphClassSummary* s = CreateGlyphClassSummary(a.get(), &status, reader);
        EXPECT_EQ(s != nullptr, c.summary) << c.name;
        // Having no summary is not an error: the status stays 0 in all three cases.
        EXPECT_EQ(status, 0) << c.name;
        if (s != nullptr) {
            EXPECT_EQ((std::array<uint32_t, 3>{s->firstGlyph, s->lastGlyph, s->glyphClass}), c.expected) << c.name;
        }
        // Also reached with null when no summary was made, so the function has to accept it.
        DestroyGlyphClassSummary(s);
        reader->Release(reader);
        EXPECT_EQ(a.live, 0) << c.name;
    }
}

TEST(LayoutTables, LigatureCaretsOfFormatsOneAndThreeOnly) {
    GdefFace f(GdefTable(2, {{10, 20, 2}}));
    ASSERT_NE(f.face, nullptr) << std::hex << f.status;
    EngineStatus status = 0;
    int32_t positions[4] = {-1, -1, -1, -1};
    EXPECT_EQ(GetLigatureCaretPositions(&status, f.face, 5, positions, 4), 2);
    EXPECT_EQ(positions[0], 100);
    EXPECT_EQ(positions[1], 200);
    // Too little room: the count, and nothing written.
    int32_t one[1] = {-1};
    // The result is the number of carets, not the number written, so a caller can learn the room
    // it needs from a call that was too small.
    EXPECT_EQ(GetLigatureCaretPositions(&status, f.face, 5, one, 1), 2);
    EXPECT_EQ(one[0], -1);
    // The coverage lists glyphs 5 and 6, so glyph 7 simply has no carets: 0, and no error.
    EXPECT_EQ(GetLigatureCaretPositions(&status, f.face, 7, positions, 4), 0);
    EXPECT_EQ(status, 0);
    // A caret by contour point is not supported.
    EXPECT_EQ(GetLigatureCaretPositions(&status, f.face, 6, positions, 4), -1);
    EXPECT_EQ(status & 0xFFFF, MakeStatus(0, kModuleLayout, kKindUnsupported));
    // This entry held 100 after the first call, so the 0 shows that it was overwritten and does
    // not keep an old position.
    EXPECT_EQ(positions[0], 0);
    // With the status set, nothing is read.
    EXPECT_EQ(GetLigatureCaretPositions(&status, f.face, 5, positions, 4), -1);

    GdefFace none({});
    ASSERT_NE(none.face, nullptr);
    // The failed calls left the status set, and a set status would make the next call return -1
    // before it looked at the face.
    status = 0;
    EXPECT_EQ(GetLigatureCaretPositions(&status, none.face, 5, positions, 4), 0);
    EXPECT_EQ(status, 0);
}
