// The metric tables' readers: advances past numberOfMetrics, empty metrics, glyph bounds
// through loca, and vertical origins from VORG.
#include <gtest/gtest.h>

#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/MetricsTables.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

// A table's bytes together with a reader over them. The reader works on the vector's own storage,
// so a test can damage a table by writing to bytes and read it again through the same reader, but
// must not resize the vector. The allocator is only pointed to and has to outlive the Buffer.
struct Buffer {
    TestAllocator* a;
    std::vector<uint8_t> bytes;
    FontTableReader* reader;
    Buffer(TestAllocator& alloc, std::vector<uint8_t> b) : a(&alloc), bytes(std::move(b)) {
        EngineStatus s = 0;
        reader = CreateBufferTableReader(a->get(), &s, bytes.data(), int64_t(bytes.size()));
    }
    ~Buffer() { reader->Release(reader); }
};

}  // namespace

TEST(MetricsTables, TrailingGlyphsShareTheLastAdvance) {
    TestAllocator a;
    // Two full metrics are followed by two bare side bearings, so glyphs 2 and 3 have a bearing of
    // their own but no advance. Glyph 3 takes the last advance, 600, and the bare bearing at 3 - 2
    // = 1, which is -8.
    Buffer hmtx(a, HmtxTable({{500, 1}, {600, -2}}, {7, -8}));
    EngineStatus status = 0;
    Metrics* m = CreateMetrics(a.get(), &status, hmtx.reader, 2);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetMetricAdvance(&status, m, 0), 500u);
    EXPECT_EQ(GetMetricAdvance(&status, m, 1), 600u);
    EXPECT_EQ(GetMetricAdvance(&status, m, 3), 600u);
    EXPECT_EQ(GetMetricSideBearing(&status, m, 1), -2);
    EXPECT_EQ(GetMetricSideBearing(&status, m, 2), 7);
    EXPECT_EQ(GetMetricSideBearing(&status, m, 3), -8);
    EXPECT_EQ(status, 0);
    // The table is 2 * 4 + 2 * 2 = 12 bytes, and the bearing of glyph 4 would start at byte 8 + 2
    // * 2 = 12, just past its end. The call gives 0, so only the status tells this from a real
    // bearing of 0.
    EXPECT_EQ(GetMetricSideBearing(&status, m, 4), 0);
    EXPECT_EQ(StatusKindOf(status), kKindReadOutside);
    DestroyMetrics(m);

    status = 0;
    // With no metrics there is no last advance to fall back on, so glyphs get 0, and creation
    // still succeeds.
    Metrics* none = CreateMetrics(a.get(), &status, hmtx.reader, 0);
    EXPECT_EQ(GetMetricAdvance(&status, none, 0), 0u);
    EXPECT_EQ(GetMetricAdvance(&status, none, 100), 0u);
    DestroyMetrics(none);
    // A count past the table fails when the last advance is read.
    status = 0;
    EXPECT_EQ(CreateMetrics(a.get(), &status, hmtx.reader, 20), nullptr);
    EXPECT_EQ(StatusKindOf(status), kKindReadOutside);
    // The count also shows that the refused creation above gave back whatever it had allocated.
    EXPECT_EQ(a.live, 1);  // only the reader
}

TEST(MetricsTables, HeadersNeedVersionOne) {
    TestAllocator a;
    Buffer hhea(a, HheaTable(700, -300, 0, 5));
    EngineStatus status = 0;
    EXPECT_EQ(ReadNumberOfMetrics(a.get(), &status, hhea.reader), 5u);
    const LineMetrics lm = ReadHheaLineMetrics(&status, hhea.reader);
    EXPECT_EQ(lm.descender, -300);
    // Byte 1 is the low byte of the big-endian major version, so this turns version 1 into 2. The
    // count then comes back as 0, not the 5 still in the table.
    hhea.bytes[1] = 2;
    EXPECT_EQ(ReadNumberOfMetrics(a.get(), &status, hhea.reader), 0u);
    EXPECT_EQ(status, MakeStatus(2, kModuleHhea, kKindMalformed));
    status = 0;
    EXPECT_EQ(ReadNumberOfMetrics(a.get(), &status, nullptr), 0u);
    EXPECT_EQ(status, MakeStatus(1, kModuleHhea, kKindBadArgument));
    Buffer head(a, HeadTable(2048, 3, 1, 8));
    HeadMetrics m;
    status = 0;
    ReadHeadMetrics(a.get(), &status, head.reader, &m);
    EXPECT_EQ(m.unitsPerEm, 2048u);
    EXPECT_EQ(m.macStyle, 3u);
    EXPECT_EQ(m.indexToLocFormat, 1u);
    EXPECT_EQ(m.flags, 8u);
    // The box is not among HeadTable's arguments; -200 is the helper's own value. Read without its
    // sign it would be 65336.
    EXPECT_EQ(m.box.yMin, -200);
    head.bytes[1] = 0;
    HeadMetrics unset;
    // A marker value: it must still be there after the failed read, since a head table of the
    // wrong version leaves the caller's struct as it was.
    unset.unitsPerEm = 77;
    ReadHeadMetrics(a.get(), &status, head.reader, &unset);
    EXPECT_EQ(status, MakeStatus(1, kModuleHead, kKindMalformed));
    EXPECT_EQ(unset.unitsPerEm, 77u);
}

TEST(MetricsTables, GlyphBoundsThroughShortAndLongLoca) {
    TestAllocator a;
    Bytes glyf;
    // Contour count, then xMin, yMin, xMax and yMax, 10 bytes, padded to 12 so that the end can be
    // written as a halved offset in the short loca.
    glyf.S16(1).S16(-10).S16(-20).S16(300).S16(400).Zeros(2);
    Bytes shortLoca, longLoca;
    shortLoca.U16(0).U16(0).U16(6);  // glyph 0 empty, glyph 1 at 0
    // The short form stores offsets divided by two, so its 6 and this 12 name the same end of
    // glyph 1.
    longLoca.U32(0).U32(0).U32(12);
    Buffer g(a, glyf.v), s(a, shortLoca.v), l(a, longLoca.v);
    EngineStatus status = 0;
    for (auto [loca, isLong] : {std::pair{s.reader, false}, std::pair{l.reader, true}}) {
        GlyphBounds* bounds = CreateGlyphBounds(a.get(), &status, loca, g.reader);
        // Glyph 0 starts at the same offset as glyph 1. Only the next loca entry, equal to its
        // own, shows that it has no outline; reading the header at its offset would give glyph 1's
        // xMax of 300.
        const FontBox empty = GetGlyphBounds(&status, bounds, isLong, 0);
        EXPECT_EQ(empty.xMax, 0);
        const FontBox box = GetGlyphBounds(&status, bounds, isLong, 1);
        EXPECT_EQ(box.xMin, -10);
        EXPECT_EQ(box.yMax, 400);
        DestroyGlyphBounds(bounds);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(CreateGlyphBounds(a.get(), &status, nullptr, g.reader), nullptr);
    EXPECT_EQ(status, MakeStatus(1, kModuleGlyphBounds, kKindBadArgument));
}

TEST(MetricsTables, VerticalOriginsFromVorg) {
    TestAllocator a;
    Bytes vorg;
    // Version 1.0, a default origin of 880, then two entries sorted by glyph: 5 at 900 and 9 at
    // -10. Glyph 6 falls between them and gets the default.
    vorg.U16(1).U16(0).S16(880).U16(2).U16(5).S16(900).U16(9).S16(-10);
    Buffer v(a, vorg.v);
    EngineStatus status = 0;
    EXPECT_EQ(GetVerticalOriginFromVORG(&status, v.reader, 5), 900);
    EXPECT_EQ(GetVerticalOriginFromVORG(&status, v.reader, 9), -10);
    EXPECT_EQ(GetVerticalOriginFromVORG(&status, v.reader, 6), 880);
    EXPECT_EQ(status, 0);
    v.bytes[1] = 2;  // another version still answers, and says so
    EXPECT_EQ(GetVerticalOriginFromVORG(&status, v.reader, 5), 900);
    EXPECT_EQ(status, MakeStatus(2, kModuleVorg, kKindMalformed));
}

// hdmx: records sorted by pixel size, each the size, its largest width, then one width a glyph.
TEST(MetricsTables, DeviceWidthsFromHdmx) {
    // The header's numbers are written as given and not checked against the records, so a case can
    // claim five records and supply three.
    const auto hdmx = [](uint16_t version, int16_t numRecords, int32_t recordSize,
                         std::vector<std::vector<uint8_t>> records) {
        std::vector<uint8_t> b = {uint8_t(version >> 8), uint8_t(version), uint8_t(numRecords >> 8), uint8_t(numRecords),
                                  uint8_t(recordSize >> 24), uint8_t(recordSize >> 16), uint8_t(recordSize >> 8),
                                  uint8_t(recordSize)};
        for (const auto& r : records) b.insert(b.end(), r.begin(), r.end());
        return b;
    };
    // Three glyphs, records of 2 + 3 bytes padded to 8.
    const std::vector<std::vector<uint8_t>> records = {
        {9, 7, 5, 6, 7, 0, 0, 0}, {12, 9, 7, 8, 9, 0, 0, 0}, {16, 12, 10, 11, 12, 0, 0, 0}};
    // A width of -1 means the table has no answer. A record of 8 bytes has room for widths 0 to 5
    // after its first two bytes, so glyph 6 is past it. Size 13 lies between 12 and 16 and is not
    // rounded to either. Five claimed records need 8 + 5 * 8 = 48 bytes where the table has 32,
    // and size 40, above the sizes present, leads the search to the absent ones.
    struct Case {
        const char* name;
        std::vector<uint8_t> table;
        uint32_t glyph, ppem;
        int32_t width;
    } cases[] = {
        {"first record", hdmx(0, 3, 8, records), 0, 9, 5},
        {"middle record", hdmx(0, 3, 8, records), 1, 12, 8},
        {"last record, last glyph", hdmx(0, 3, 8, records), 2, 16, 12},
        {"no record for the size", hdmx(0, 3, 8, records), 0, 13, -1},
        {"glyph past the record", hdmx(0, 3, 8, records), 6, 12, -1},
        {"another version", hdmx(1, 3, 8, records), 0, 9, -1},
        {"no records", hdmx(0, 0, 8, records), 0, 9, -1},
        {"records past the table", hdmx(0, 5, 8, records), 0, 40, -1},
    };
    TestAllocator a;
    for (const Case& c : cases) {
        Buffer table(a, c.table);
        EXPECT_EQ(GetDeviceWidth(table.reader, c.glyph, c.ppem), c.width) << c.name;
    }
    EXPECT_EQ(GetDeviceWidth(nullptr, 0, 9), -1);
}
