// The TrueType component's staged interface and the scaler's set-up and glyph production: calls
// out of order, a trashed guard word, the render modes' hinting settings and custom ones, the
// default transform, a font whose programs cannot be loaded, the retry at the doubled scale, and
// the work areas sized for the maxp of the Debian fonts and of damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "modules/text/engine/FixedPoint.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/GlyphScaler.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/tests/GlyphTestSupport.h"
#include "modules/text/tests/InstalledFonts.h"
#include "modules/text/truetype/TrueTypeScalerState.h"

using namespace fontengine;
using namespace fonttest;

namespace ttstagestest {

constexpr int32_t kOne = 0x10000;

struct Font : MemoryFont {
    Font(std::vector<uint8_t> fontBytes, int32_t mode, int32_t options) : MemoryFont(std::move(fontBytes), mode, options) {}
    EngineStatus Outline(uint32_t glyph, int32_t ppem = 16) { return OutlineAt(glyph, ppem); }
    TrueTypeScalerState& state() { return *scaler->trueType; }
};

// A font whose table directory claims the length of the whole file for one table: the table
// then runs past the end of the file and cannot be lent.
std::vector<uint8_t> WithTableBeyondTheFile(std::vector<uint8_t> bytes, const char* tag) {
    const uint16_t tables = uint16_t(bytes[4] << 8 | bytes[5]);
    for (uint32_t i = 0; i < tables; ++i) {
        uint8_t* entry = bytes.data() + 12 + 16 * i;
        if (std::memcmp(entry, tag, 4) != 0) continue;
        const uint32_t length = uint32_t(bytes.size());
        entry[12] = uint8_t(length >> 24);
        entry[13] = uint8_t(length >> 16);
        entry[14] = uint8_t(length >> 8);
        entry[15] = uint8_t(length);
    }
    return bytes;
}

// The component opened by hand with the scaler's table callbacks, its areas allocated here.
struct Stages {
    Font& font;
    TtPrepStateCache cache{};
    TtClient client{};
    std::vector<uint8_t> key, fontArea, glyphArea;
    TtAreaSizes sizes{};
    TtTransformation transform{};
    explicit Stages(Font& f) : font(f) {
        client = f.state().client;
        cache.allocator = f.a.get();
        cache.restored = -1;
        client.cache = &cache;
        client.slot = 0;
        key.assign(size_t(TrueTypeKeySize()), 0);
        client.key = reinterpret_cast<TtKey*>(key.data());
        client.key->face = f.face;
        client.fontArea = client.glyphArea = nullptr;
        const int32_t m[9] = {16 * kOne, 0, 0, 0, 16 * kOne, 0, 0, 0, kOne};
        std::memcpy(transform.matrix, m, sizeof m);
        transform.oversampleX = transform.oversampleY = 1;
    }
    ~Stages() { TtFreePrepStateCache(&cache); }
    int Open() {
        const int e = TtOpenFont(&client, &sizes);
        if (e != 0) return e;
        fontArea.assign(sizes.fontArea, 0);
        glyphArea.assign(sizes.glyphArea, 0);
        client.fontArea = fontArea.data();
        client.glyphArea = glyphArea.data();
        return 0;
    }
    int Transform() {
        client.request[0] = 72 * kOne;
        client.request[1] = 0x10001;
        client.request[2] = 92682;
        TtTransformationOutput out{};
        return TtNewTransformation(&client, &transform, &out);
    }
    int Select(uint32_t glyph) {
        client.request[0] = int32_t(glyph);
        client.request[1] = 1;
        TtGlyphOutput out{};
        return TtNewGlyph(&client, &out);
    }
    int Load(bool hinted) {
        TtGlyphOutput out{};
        out.requestFlags = hinted ? 0x380 : 0x180;
        out.tolerance = 255;
        return hinted ? TtGridFitGlyph(&client, &out) : TtLoadGlyphOutline(&client, &out);
    }
};

// Programs that run without failing, and glyphs without programs of their own.
TrueTypeHints QuietHints() { return TrueTypeHints{{0xB0, 0x00, 0x2C, 0x2D}, {0xB0, 0x00, 0x21}, {100, 200, -50}, {}}; }

TEST(TrueTypeStages, EachCallNeedsTheOnesBeforeIt) {
    Font f(MakeTrueTypeFont(QuietHints()), kRenderMono, kOptionHinting);
    ASSERT_NE(f.scaler, nullptr) << std::hex << f.status;
    Stages s(f);
    EXPECT_EQ(s.Select(0), ttiface::kOutOfSequence);
    EXPECT_EQ(s.Transform(), ttiface::kNoArea);
    ASSERT_EQ(s.Open(), 0);
    EXPECT_EQ(s.client.key->state, ttstate::kOpened);
    EXPECT_EQ(s.Select(0), ttiface::kOutOfSequence);
    EXPECT_EQ(s.Load(false), ttiface::kOutOfSequence);
    ASSERT_EQ(s.Transform(), 0);
    EXPECT_EQ(s.client.key->state, ttstate::kOpened | ttstate::kTransformed);
    EXPECT_EQ(s.Load(true), ttiface::kOutOfSequence);
    EXPECT_EQ(s.Select(400), ttcode::kGlyphRange);
    ASSERT_EQ(s.Select(0), 0);
    EXPECT_EQ(s.client.key->state, ttstate::kOpened | ttstate::kTransformed | ttstate::kGlyphSelected);
    EXPECT_EQ(s.Load(true), 0);
    EXPECT_EQ(s.client.key->state, 30u);
    EXPECT_EQ(s.Load(false), 0);
    // A new transformation needs a new glyph.
    ASSERT_EQ(s.Transform(), 0);
    EXPECT_EQ(s.Load(false), ttiface::kOutOfSequence);
}

// Nesting deeper than max(1, maxComponentDepth) and more components than
// max(3, maxComponentElements) fail with 5131, hinted or not; the limits themselves load, also
// when the components of every level together are more than the records the area holds.
TEST(TrueTypeStages, CompositeLimits) {
    struct Case {
        uint32_t elements, depth, glyph;
        int code;
    } cases[] = {
        {0, 0, 2, 0}, {0, 0, 3, ttcode::kComponentLimits}, {0, 2, 3, 0},
        {0, 2, 9, 0}, {0, 2, 8, ttcode::kComponentLimits}, {4, 2, 8, 0}, {3, 2, 10, 0},
    };
    for (const Case& c : cases) {
        Font f(MakeSfnt(CompositeTrueTypeTables(c.elements, c.depth)), kRenderMono, kOptionHinting);
        ASSERT_NE(f.scaler, nullptr) << std::hex << f.status;
        Stages s(f);
        ASSERT_EQ(s.Open(), 0);
        ASSERT_EQ(s.Transform(), 0);
        for (bool hinted : {false, true}) {
            ASSERT_EQ(s.Select(c.glyph), 0);
            EXPECT_EQ(s.Load(hinted), c.code) << c.glyph << " " << c.elements << " " << c.depth << " " << hinted;
        }
    }
}

// What a composite gathers is held to maxp's composite limits, however large its simple glyphs
// may be: four copies of the small square (glyph 8, 16 points in 4 contours) fail with 5121 past
// maxCompositePoints (its last end 15) and 5123 past maxCompositeContours, hinted or not, while the limits
// themselves load.
TEST(TrueTypeStages, CompositeTotalsWithinTheirLimits) {
    struct Case {
        uint16_t compositePoints, compositeContours;
        int code;
    } cases[] = {
        {32, 8, 0}, {15, 4, 0}, {14, 8, ttcode::kBadPoints}, {32, 3, ttcode::kTooManyContours},
    };
    for (const Case& c : cases) {
        auto tables = CompositeTrueTypeTables(4, 2);
        // Simple glyphs of up to 32 points and 8 contours: only the composite limits bind.
        std::vector<uint8_t>& maxp = tables["maxp"];
        auto put = [&maxp](size_t at, uint16_t v) {
            maxp[at] = uint8_t(v >> 8);
            maxp[at + 1] = uint8_t(v);
        };
        put(6, 32);
        put(8, 8);
        put(10, c.compositePoints);
        put(12, c.compositeContours);
        Font f(MakeSfnt(tables), kRenderMono, kOptionHinting);
        ASSERT_NE(f.scaler, nullptr) << std::hex << f.status;
        Stages s(f);
        ASSERT_EQ(s.Open(), 0);
        ASSERT_EQ(s.Transform(), 0);
        for (bool hinted : {false, true}) {
            ASSERT_EQ(s.Select(8), 0);
            EXPECT_EQ(s.Load(hinted), c.code) << c.compositePoints << " " << c.compositeContours << " " << hinted;
        }
    }
}

TEST(TrueTypeStages, MissingPartsOfTheClientRecord) {
    Font f(MakeTrueTypeFont(SampleTrueTypeHints()), kRenderMono, kOptionHinting);
    ASSERT_NE(f.scaler, nullptr);
    Stages s(f);
    TtAreaSizes sizes{};
    TtClient none = s.client;
    none.key = nullptr;
    EXPECT_EQ(TtOpenFont(&none, &sizes), ttiface::kNoKey);
    TtClient noLend = s.client;
    noLend.lend = nullptr;
    EXPECT_EQ(TtOpenFont(&noLend, &sizes), ttiface::kNoLend);
    TtClient noGiveBack = s.client;
    noGiveBack.giveBack = nullptr;
    EXPECT_EQ(TtOpenFont(&noGiveBack, &sizes), ttiface::kNoGiveBack);
    ASSERT_EQ(s.Open(), 0);
    s.client.glyphArea = nullptr;
    EXPECT_EQ(s.Transform(), ttiface::kNoArea);
}

TEST(TrueTypeStages, ATrashedGuardWordIsReportedNotFollowed) {
    Font f(MakeTrueTypeFont(SampleTrueTypeHints()), kRenderMono, kOptionHinting);
    ASSERT_NE(f.scaler, nullptr);
    Stages s(f);
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Transform(), 0);
    EXPECT_EQ(std::memcmp(s.glyphArea.data() + s.glyphArea.size() - 4, "tnfs", 4), 0);
    EXPECT_EQ(std::memcmp(s.fontArea.data() + s.fontArea.size() - 4, "tnfs", 4), 0);
    s.glyphArea.back() = 0;
    EXPECT_EQ(s.Select(0), ttiface::kGuardTrashed);
    // A new transformation writes the guards again.
    ASSERT_EQ(s.Transform(), 0);
    ASSERT_EQ(s.Select(0), 0);
    s.fontArea[s.fontArea.size() - 2] = 'x';
    EXPECT_EQ(s.Load(true), ttiface::kGuardTrashed);

    // Through the scaler: the glyph fails with a status, the next size draws again.
    ASSERT_EQ(f.Outline(0), 0);
    TrueTypeScalerState& st = f.state();
    st.glyphArea[st.glyphAreaSize - 1] ^= 0xFF;
    EXPECT_NE(f.Outline(0), 0);
    EXPECT_EQ(f.Outline(0, 17), 0);
}

struct Preset {
    int32_t renderMode;
    int32_t hintMode;
    uint16_t d, b, c;
    int expected;
    int16_t oversampleX, oversampleY;
};

class SetUpSettings : public testing::TestWithParam<Preset> {};

TEST_P(SetUpSettings, GiveTheInterpretersModeAndOversampling) {
    const Preset& p = GetParam();
    Font f(MakeTrueTypeFont(SampleTrueTypeHints()), kRenderMono, kOptionHinting);
    ASSERT_NE(f.scaler, nullptr);
    TrueTypeScalerState& s = f.state();
    // A mode beyond the three presets takes the values already in the context.
    f.scaler->renderMode = p.renderMode;
    s.hintMode = p.hintMode;
    s.numeratorX = p.d;
    s.numeratorY = p.b;
    s.divisor = p.c;
    s.oversampleX = s.oversampleY = -1;
    EXPECT_EQ(TtSetUpScaler(f.scaler), p.expected);
    EXPECT_EQ(s.oversampleX, p.oversampleX);
    EXPECT_EQ(s.oversampleY, p.oversampleY);
    if (p.expected != 0) return;
    // The default transform: 12 pixels per em over d, y pointing down.
    EXPECT_EQ(s.transform.matrix[0], FixedDiv16(12 * kOne, int32_t(s.numeratorX) * kOne));
    EXPECT_EQ(s.transform.matrix[4], -s.transform.matrix[0]);
    EXPECT_EQ(s.transform.matrix[1] | s.transform.matrix[3], 0);
    EXPECT_EQ(s.transform.matrix[8], kOne);
    // And glyphs are drawn with them.
    f.scaler->renderMode = kRenderMono;
    EXPECT_EQ(f.Outline(0), 0);
}

const Preset kPresets[] = {
    {kRenderMono, 7, 0, 0, 0, 0, 1, 1},
    {kRenderGray, 0, 0, 0, 0, 0, 8, 1},
    {kRenderLcd, 0, 0, 0, 0, 0, 6, 1},
    {3, 7, 16, 1, 4, 0, 16, 1},
    {3, 0, 4, 4, 1, 0, 1, 4},
    {3, 7, 5, 1, 1, -13, -1, -1},
    {3, 7, 7, 1, 1, -13, -1, -1},
    {3, 7, 12, 1, 1, -13, -1, -1},
    {3, 7, 8, 0, 1, -13, -1, -1},
    {3, 7, 8, 1, 0, -13, -1, -1},
    {3, 7, 8, 9, 1, -13, -1, -1},
    {3, 3, 8, 1, 1, -13, -1, -1},
};
INSTANTIATE_TEST_SUITE_P(Modes, SetUpSettings, testing::ValuesIn(kPresets));

TEST(TrueTypeSetUp, TransformEntriesBeyondTheirRange) {
    struct Case {
        int32_t value;
        int expected;
    };
    const Case cases[] = {{8191 * kOne + 0xFFFF, 0}, {-8191 * kOne - 0xFFFF, 0}, {8192 * kOne, -10},
                          {-8192 * kOne, -10},       {INT32_MIN, -10},           {INT32_MAX, -10}};
    for (const Case& c : cases) {
        for (int i = 0; i < 9; ++i) {
            int32_t m[9] = {kOne, 0, 0, 0, kOne, 0, 0, 0, kOne};
            m[i] = c.value;
            EXPECT_EQ(TtCheckTransform(m), c.expected) << c.value << " at " << i;
        }
    }
}

TEST(TrueTypeSetUp, ChangingSizesKeepsNoOldAreas) {
    Font f(MakeTrueTypeFont(SampleTrueTypeHints()), kRenderGray, kOptionHinting);
    ASSERT_NE(f.scaler, nullptr);
    ASSERT_EQ(f.Outline(0, 12), 0);
    const int live = f.a.live;
    for (int ppem = 13; ppem < 20; ++ppem) ASSERT_EQ(f.Outline(0, ppem), 0);
    EXPECT_EQ(f.a.live, live);
}

TEST(TrueTypeProduction, ProgramsThatCannotBeLoadedGiveMinus12ThenTheGlyphUnhinted) {
    Font f(WithTableBeyondTheFile(MakeTrueTypeFont(SampleTrueTypeHints()), "fpgm"), kRenderMono, kOptionHinting);
    ASSERT_NE(f.scaler, nullptr) << std::hex << f.status;
    TtGlyphOutput out{};
    out.requestFlags = 0x380;
    EXPECT_EQ(TtProduceGlyph(f.scaler, 0, &out), -12);
    out = TtGlyphOutput{};
    out.requestFlags = 0x380;
    EXPECT_EQ(TtProduceGlyph(f.scaler, 0, &out), 0);
    EXPECT_FALSE(out.hinted);

    // Through the scaler the glyph is the unhinted one.
    Font broken(WithTableBeyondTheFile(MakeTrueTypeFont(SampleTrueTypeHints()), "fpgm"), kRenderMono,
                kOptionHinting);
    Font plain(MakeTrueTypeFont(SampleTrueTypeHints()), kRenderMono, 0);
    ASSERT_EQ(broken.Outline(0), 0);
    ASSERT_EQ(plain.Outline(0), 0);
    EXPECT_FALSE(broken.state().key->hintingAllowed);
    EXPECT_EQ(Compare(OurRecords(broken.outline), OurRecords(plain.outline), 0), "");
}

TEST(TrueTypeProduction, AGlyphTooIntricateForItsSizeIsFittedAtTheDoubledScale) {
    Font f(MakeTrueTypeFont(QuietHints()), kRenderMono, kOptionHinting);
    ASSERT_NE(f.scaler, nullptr);
    ASSERT_EQ(f.Outline(0), 0);
    const std::vector<Record> normal = OurRecords(f.outline);
    const int32_t advance = f.outline.advanceX;
    // The complexity check, with no tolerance.
    TtGlyphOutput out{};
    out.requestFlags = 0x381;
    out.tolerance = 0;
    EXPECT_EQ(TtProduceGlyph(f.scaler, 0, &out), -19);
    EXPECT_GT(out.complexity, 0);
    // With a tolerance above it the glyph is fitted at its size.
    out = TtGlyphOutput{};
    out.requestFlags = 0x381;
    out.tolerance = 255;
    EXPECT_EQ(TtProduceGlyph(f.scaler, 0, &out), 0);

    f.scaler->trueTypeFlags = 0x181;
    ASSERT_EQ(f.Outline(0), 0);
    EXPECT_EQ(Compare(OurRecords(f.outline), normal, kOne), "");
    EXPECT_NEAR(f.outline.advanceX, advance, kOne / 2);
    // The size is restored for the next glyph.
    f.scaler->trueTypeFlags = 0x180;
    ASSERT_EQ(f.Outline(0), 0);
    EXPECT_EQ(Compare(OurRecords(f.outline), normal, 0), "");
}

// The glyph area a font's maxp asks for (with the engine's additions: one point more for an
// empty glyph's origin point, the coordinate arrays on cache lines, the absolute contour ends).
uint32_t ExpectedGlyphArea(const TtMaxp& m) {
    auto align = [](uint64_t v, uint64_t a) { return (v + a - 1) / a * a; };
    const uint64_t p = std::max(m.maxPoints, m.maxCompositePoints) + 9u;
    const uint64_t c = std::max(m.maxContours, m.maxCompositeContours) + 1u;
    const uint64_t d = m.maxComponentDepth;
    const uint64_t e = (d < 2 ? 2 : d + 1) + (m.maxComponentElements < 4 ? 3 : m.maxComponentElements);
    uint64_t size = d < 2 ? 192 : 96 * (d + 1);
    size += align(p, 2) + 4 * c + c;
    size = align(size, 64) + 6 * align(4 * p, 64) + p;
    size = align(align(size, 4) + 4 * e, 8) + 224 * e;
    size += 4 * (m.maxStackElements ? m.maxStackElements : 1) + 4 * c + 4;
    return uint32_t(size);
}

class AreaSizes : public testing::TestWithParam<InstalledFace> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AreaSizes);

TEST_P(AreaSizes, FollowTheFontsMaxp) {
    EngineFace face(GetParam());
    ASSERT_NE(face.face, nullptr);
    Scaler ours(face, kRenderGray, kOptionHinting);
    ASSERT_NE(ours.scaler, nullptr);
    ASSERT_EQ(ours.Outline(1, Scale(16, 16)), 0);
    const TrueTypeScalerState& s = *ours.scaler->trueType;
    const TtKey& key = *s.key;
    const TtMaxp& m = key.maxp;
    EXPECT_EQ(s.glyphAreaSize, ExpectedGlyphArea(m));
    EXPECT_LE(s.glyphAreaSize, kTtGlyphAreaLimit);
    const TtFontAreaLayout& f = key.fontLayout;
    EXPECT_EQ(f.functionDefs, 4u * m.maxStorage);
    EXPECT_EQ(f.instructionDefs, f.functionDefs + 8u * m.maxFunctionDefs);
    EXPECT_EQ(f.cvt, f.instructionDefs + 8u * m.maxInstructionDefs);
    EXPECT_EQ(f.cvtCount, std::min(key.length[kTtCvt] / 2, 0xFFFFu));
    EXPECT_EQ(f.controlValueProgramLength, key.length[kTtPrep]);
    EXPECT_EQ(f.fontProgramLength, key.length[kTtFpgm]);
    EXPECT_GE(f.globalState, f.cvt + 4 * f.cvtCount);
    EXPECT_GE(f.size, f.cvt + 1024 + 4);
    EXPECT_GE(f.twilightContours, f.twilightCoordinates + 24u * std::max<uint32_t>(m.maxTwilightPoints, 1));
    EXPECT_EQ(f.guard + 4, f.size);
}

INSTANTIATE_TEST_SUITE_P(Debian, AreaSizes, testing::ValuesIn(InstalledFaces(FontSet::kTrueType)), FaceLabel);

// maxp values the component cannot take, in the tests' font: refused with an error at once, and
// nothing large is allocated for them.
TEST(TrueTypeDamagedMaxp, HugeCountsAreRefusedOrDrawnUnhinted) {
    struct Case {
        const char* name;
        int field;  // the uint16 after the version: 0 numGlyphs, 1 maxPoints, ...
        uint16_t value;
        bool opens;
    };
    const Case cases[] = {{"Points", 1, 0xFFFF, false},          {"Contours", 2, 0x8000, false},
                          {"CompositePoints", 3, 0xFFF8, false}, {"CompositeContours", 4, 0xFFFF, false},
                          {"Stack", 10, 0xFFFF, true},          {"Elements", 12, 0xFFFF, false},
                          {"Twilight", 6, 0xFFFF, true},         {"Storage", 7, 0xFFFF, true},
                          {"Depth", 13, 0xFFFF, false}};
    for (const Case& c : cases) {
        std::map<std::string, std::vector<uint8_t>> tables = TrueTypeTables(SampleTrueTypeHints());
        std::vector<uint8_t>& maxp = tables["maxp"];
        maxp[4 + 2 * c.field] = uint8_t(c.value >> 8);
        maxp[5 + 2 * c.field] = uint8_t(c.value);
        Font f(MakeSfnt(tables), kRenderMono, kOptionHinting);
        EXPECT_EQ(f.scaler != nullptr, c.opens) << c.name << " " << std::hex << f.status;
        if (f.scaler != nullptr) EXPECT_EQ(f.Outline(0), 0) << c.name;
        EXPECT_LT(f.a.largest, size_t(1) << 20) << c.name;
    }
}

}  // namespace ttstagestest
