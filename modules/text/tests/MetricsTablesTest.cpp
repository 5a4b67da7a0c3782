// The metric tables' readers: advances past numberOfMetrics, empty metrics, glyph bounds
// through loca, and vertical origins from VORG.
#include <gtest/gtest.h>

#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/MetricsTables.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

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
    EXPECT_EQ(GetMetricSideBearing(&status, m, 4), 0);
    EXPECT_EQ(StatusKindOf(status), kKindReadOutside);
    DestroyMetrics(m);

    status = 0;
    Metrics* none = CreateMetrics(a.get(), &status, hmtx.reader, 0);
    EXPECT_EQ(GetMetricAdvance(&status, none, 0), 0u);
    EXPECT_EQ(GetMetricAdvance(&status, none, 100), 0u);
    DestroyMetrics(none);
    // A count past the table fails when the last advance is read.
    status = 0;
    EXPECT_EQ(CreateMetrics(a.get(), &status, hmtx.reader, 20), nullptr);
    EXPECT_EQ(StatusKindOf(status), kKindReadOutside);
    EXPECT_EQ(a.live, 1);  // only the reader
}

TEST(MetricsTables, HeadersNeedVersionOne) {
    TestAllocator a;
    Buffer hhea(a, HheaTable(700, -300, 0, 5));
    EngineStatus status = 0;
    EXPECT_EQ(ReadNumberOfMetrics(a.get(), &status, hhea.reader), 5u);
    const LineMetrics lm = ReadHheaLineMetrics(&status, hhea.reader);
    EXPECT_EQ(lm.descender, -300);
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
    EXPECT_EQ(m.box.yMin, -200);
    head.bytes[1] = 0;
    HeadMetrics unset;
    unset.unitsPerEm = 77;
    ReadHeadMetrics(a.get(), &status, head.reader, &unset);
    EXPECT_EQ(status, MakeStatus(1, kModuleHead, kKindMalformed));
    EXPECT_EQ(unset.unitsPerEm, 77u);
}

TEST(MetricsTables, GlyphBoundsThroughShortAndLongLoca) {
    TestAllocator a;
    Bytes glyf;
    glyf.S16(1).S16(-10).S16(-20).S16(300).S16(400).Zeros(2);
    Bytes shortLoca, longLoca;
    shortLoca.U16(0).U16(0).U16(6);  // glyph 0 empty, glyph 1 at 0
    longLoca.U32(0).U32(0).U32(12);
    Buffer g(a, glyf.v), s(a, shortLoca.v), l(a, longLoca.v);
    EngineStatus status = 0;
    for (auto [loca, isLong] : {std::pair{s.reader, false}, std::pair{l.reader, true}}) {
        GlyphBounds* bounds = CreateGlyphBounds(a.get(), &status, loca, g.reader);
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
