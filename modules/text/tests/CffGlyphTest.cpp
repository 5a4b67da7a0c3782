// CFF glyphs: the charstring interpreter on small hand-made fonts (subroutines, widths, hint
// masks, the limits that stop bad charstrings), and every glyph of the Noto CJK faces against
// FreeType reading the same file: unhinted outlines in font units, hinted outlines at 9 to 24
// pixels, and anti-aliased images.
#include <gtest/gtest.h>

#include <freetype/freetype.h>
#include <freetype/ftoutln.h>
#include <ft2build.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modules/text/cff/CffFont.h"
#include "modules/text/cff/Charstring.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/GlyphScaler.h"
#include "modules/text/fuzz/ExerciseFont.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/tests/GlyphTestSupport.h"
#include "modules/text/tests/InstalledFonts.h"

using namespace fontengine;
using namespace fonttest;

namespace cffglyphtest {

constexpr int32_t kOne = 0x10000;

// ----- Small CFF fonts written here -----

// A face over a font whose outlines are the CFF table given.
struct CffTestFace {
    TestAllocator a;
    std::vector<uint8_t> bytes;
    EngineStatus status = 0;
    FontTableSource* source = nullptr;
    FontFace* face = nullptr;
    explicit CffTestFace(const std::vector<uint8_t>& cff) {
        bytes = MakeCffFont(cff);
        source = CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
        face = CreateFontFace(a.get(), &status, source, 0);
    }
    ~CffTestFace() {
        DestroyFontFace(face);
        if (source != nullptr) source->Destroy(source);
    }
};

// The outline of glyph 0 of a one-glyph font, in font units.
struct OneGlyph {
    CffTestFace font;
    TestAllocator client;
    EngineStatus status = 0;
    GlyphScaler* scaler = nullptr;
    GlyphOutline outline{};
    OneGlyph(const Cs& glyph, const std::vector<std::vector<uint8_t>>& locals = {},
             const std::vector<std::vector<uint8_t>>& globals = {})
        : font(MakeCff({glyph.b}, globals, locals)) {
        EXPECT_NE(font.face, nullptr) << std::hex << font.status;
        scaler = CreateGlyphScaler(font.a.get(), &status, font.face, client.get(), kRenderGray, 0);
        EXPECT_NE(scaler, nullptr) << std::hex << status;
        if (scaler != nullptr) GetGlyphOutline(scaler, &status, 0, Scale(1000, 1000), &outline);
    }
    ~OneGlyph() {
        DestroyGlyphScaler(scaler);
        std::free(outline.words);
    }
    std::vector<Record> records() const { return OurRecords(outline); }
};

PathPoint Pt(int x, int y) { return PathPoint{x * kOne, y * kOne}; }

class CffAgainstFreeType : public testing::TestWithParam<InstalledFace> {};

TEST(Charstrings, PathsWidthsAndSubroutines) {
    // 50 = width - nominal (0); a square by rmoveto and rlineto, closed by endchar.
    OneGlyph square(Cs().N(50).N(10).N(20).Op(21).N(100).N(0).N(0).N(100).N(-100).N(0).Op(5).Op(14));
    EXPECT_EQ(square.status, 0);
    const std::vector<Record> r = square.records();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].kind, PathMoveTo);
    EXPECT_EQ(r[0].p[0].x, Pt(10, 20).x);
    EXPECT_EQ(r[2].p[0].y, Pt(0, 120).y);
    EXPECT_EQ(r[4].p[0].x, Pt(10, 20).x);  // the closing line
    EXPECT_EQ(square.outline.advanceX, 50 * kOne);

    // Without endchar the charstring ends at its last byte; a subroutine without return returns
    // at its end. Local subroutine 0 is called as -107 (the bias of a short INDEX).
    OneGlyph open(Cs().N(0).N(0).Op(21).N(-107).Op(10).N(0).N(30).Op(5), {Cs().N(40).N(0).Op(5).b});
    EXPECT_EQ(open.status, 0);
    EXPECT_EQ(open.records().size(), 4u);

    // An arithmetic operator clears the stack: the move that follows has no width operand.
    OneGlyph arithmetic(Cs().N(5).N(5).Op(12).Raw(10).N(10).N(20).Op(21).N(10).N(0).Op(5).Op(14));
    EXPECT_EQ(arithmetic.status, 0);
    EXPECT_EQ(arithmetic.records()[0].p[0].x, Pt(10, 20).x);
    EXPECT_EQ(arithmetic.outline.advanceX, 0);

    // A move without a width operand does not settle the width: endchar's single operand is it.
    OneGlyph lateWidth(Cs().N(0).N(0).Op(21).N(10).N(0).Op(5).N(30).Op(14));
    EXPECT_EQ(lateWidth.status, 0);
    EXPECT_EQ(lateWidth.outline.advanceX, 30 * kOne);

    // hhcurveto with its optional first dy, then the flex family draws two curves each.
    OneGlyph curves(Cs().N(0)
                        .N(0)
                        .Op(21)
                        .N(5)
                        .N(10)
                        .N(20)
                        .N(30)
                        .N(40)
                        .Op(27)
                        .N(10)
                        .N(5)
                        .N(10)
                        .N(-5)
                        .N(10)
                        .N(0)
                        .N(10)
                        .Op(12)
                        .Raw(34)
                        .Op(14));
    EXPECT_EQ(curves.status, 0);
    const std::vector<Record> c = curves.records();
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(c[1].kind, PathCubicTo);
    EXPECT_EQ(c[1].p[0].y, 5 * kOne);
    EXPECT_EQ(c[1].p[2].x, 70 * kOne);
    EXPECT_EQ(c[2].kind, PathCubicTo);
    EXPECT_EQ(c[3].kind, PathCubicTo);
    EXPECT_EQ(c[2].p[2].y, 45 * kOne);
    EXPECT_EQ(c[3].p[1].y, 35 * kOne);  // hflex ends at the height it started
    EXPECT_EQ(c[3].p[2].y, 35 * kOne);
}

// A chain of n local subroutines, each calling the next; the last draws a line.
std::vector<std::vector<uint8_t>> Chain(int n) {
    std::vector<std::vector<uint8_t>> subrs;
    for (int i = 0; i < n - 1; ++i) subrs.push_back(Cs().N(i + 1 - 107).Op(10).Op(11).b);
    subrs.push_back(Cs().N(10).N(10).Op(5).Op(11).b);
    return subrs;
}

// A move and lines by 32767.0 each, in the four-byte form of numbers.
Cs Huge() {
    Cs c;
    for (int i = 0; i < 2; ++i) c.Raw(255).Raw(0x7F).Raw(0xFF).Raw(0).Raw(0);
    c.Op(21);
    for (int i = 0; i < 4; ++i) c.Raw(255).Raw(0x7F).Raw(0xFF).Raw(0).Raw(0);
    return c.Op(5).Op(14);
}

// What stops a bad charstring: each gives an error and no glyph, never a crash or a hang.
// FDSelect ranges found by halving give what walking them gives, for ranges in order and for
// the damaged ones (out of order, empty, past the glyphs, cut short) that keep the walk.
TEST(CffFontDicts, FdSelectRangesByHalvingAsByWalking) {
    struct Table {
        const char* name;
        std::vector<std::array<uint32_t, 2>> ranges;  // first glyph, font dict
        uint32_t sentinel;
        size_t cut;  // bytes dropped from the end
    };
    std::vector<std::array<uint32_t, 2>> many;
    for (uint32_t r = 0; r < 300; ++r) many.push_back({r * 7 + (r % 3), r % 5});
    const uint32_t glyphs = 2200;
    const std::vector<Table> tables = {
        {"in order", many, 2100, 0},
        {"one range", {{0, 3}}, glyphs, 0},
        {"starting late", {{10, 1}, {20, 2}}, 30, 0},
        {"out of order", {{0, 1}, {50, 2}, {20, 3}, {60, 4}}, 100, 0},
        {"an empty range", {{0, 1}, {40, 2}, {40, 3}, {70, 4}}, 100, 0},
        {"past the glyphs", {{0, 1}, {glyphs + 5, 2}, {glyphs + 9, 3}}, glyphs + 20, 0},
        {"cut short", many, 2100, 200},
        {"no ranges", {}, 0, 0},
    };
    for (const Table& t : tables) {
        std::vector<uint8_t> bytes = {3, uint8_t(t.ranges.size() >> 8), uint8_t(t.ranges.size())};
        for (const auto& r : t.ranges) bytes.insert(bytes.end(), {uint8_t(r[0] >> 8), uint8_t(r[0]), uint8_t(r[1])});
        bytes.insert(bytes.end(), {uint8_t(t.sentinel >> 8), uint8_t(t.sentinel)});
        bytes.resize(bytes.size() - t.cut);
        TestAllocator a;
        for (uint32_t g = 0; g < glyphs + 30; g += 1) {
            EngineStatus halving = 0, walking = 0;
            uint32_t fd[2];
            for (int way = 0; way < 2; ++way) {
                EngineStatus* status = way == 0 ? &halving : &walking;
                FontTableReader* reader = CreateBufferTableReader(a.get(), status, bytes.data(), int64_t(bytes.size()));
                ASSERT_NE(reader, nullptr);
                CffFont font{};
                font.status = status;
                font.cursor = CffDataCursor{reader, status, 0};
                font.hasFdSelect = true;
                font.charStrings.count = glyphs;
                font.fdSelectSorted = way == 0 ? 0 : -1;
                fd[way] = font.LookupFdSelect(g);
                reader->Release(reader);
            }
            ASSERT_EQ(fd[0], fd[1]) << t.name << ", glyph " << g;
            ASSERT_EQ(halving, walking) << t.name << ", glyph " << g;
        }
    }
}

TEST(Charstrings, LimitsAndBadPrograms) {
    const Cs move = Cs().N(0).N(0).Op(21);
    struct Case {
        const char* name;
        Cs glyph;
        std::vector<std::vector<uint8_t>> locals;
        EngineStatus expected;  // 0: draws
    };
    Cs fortyNine = move;
    for (int i = 0; i < 49; ++i) fortyNine.N(1);
    const Case cases[] = {
        {"ten nested calls", Cs(move).N(-107).Op(10).Op(14), Chain(10), 0},
        {"eleven nested calls", Cs(move).N(-107).Op(10).Op(14), Chain(11), charstringstatus::kCallDepth},
        {"a subroutine calling itself", Cs(move).N(-107).Op(10), {Cs().N(-107).Op(10).b}, charstringstatus::kCallDepth},
        {"a subroutine that does not exist", Cs(move).N(-100).Op(10), {}, cffstatus::kElementRange},
        {"a global subroutine that does not exist", Cs(move).N(0).Op(29), {}, cffstatus::kElementRange},
        {"return at the top", Cs(move).Op(11), {}, charstringstatus::kReturnAtTop},
        {"endchar with an accent's operands", Cs(move).N(0).N(0).N(65).N(66).Op(14), {}, charstringstatus::kSeac},
        {"49 operands", fortyNine, {}, MakeStatus(0x46, 51, kKindOutOfRange)},
        {"rlineto missing an operand", Cs(move).N(10).N(10).N(10).Op(5), {}, MakeStatus(0xBE, 51, kKindOutOfRange)},
        {"a number cut off", Cs(move).Raw(28).Raw(1), {}, cffstatus::kReadPastCharstring},
        // Sums past 32 bits wrap (the sanitizers stop an overflow); the outline is drawn.
        {"coordinates past 32 bits", Huge(), {}, 0},
    };
    for (const Case& c : cases) {
        OneGlyph g(c.glyph, c.locals);
        EXPECT_EQ(g.status, c.expected) << c.name << " " << std::hex << g.status;
        if (c.expected != 0) {
            EXPECT_EQ(g.outline.wordCount, 0) << c.name;
        }
    }
}

TEST(Charstrings, HintMasks) {
    // Two stems, a hint mask selecting the first, then hintmask with operands after a mask was
    // read: ignored, and its mask byte is not consumed (the byte 0x8B would read as the number 0).
    const Cs glyph =
        Cs().N(0).N(10).N(50).N(10).Op(1).Op(19).Raw(0x80).N(0).N(0).Op(21).N(1).N(2).Op(19).N(100).N(0).Op(5).Op(14);
    OneGlyph g(glyph);
    EXPECT_EQ(g.status, 0) << std::hex << g.status;
    const std::vector<Record> r = g.records();
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[1].p[0].x, 100 * kOne);

    // A stem operator after the first hint mask adds no stem: eight stems keep the next mask at
    // one byte, so the move that follows still has both its operands.
    Cs eight = Cs().N(0);
    for (int i = 0; i < 15; ++i) eight.N(10);
    eight.Op(18).Op(19).Raw(0xFF).N(1).N(1).Op(1).Op(19).Raw(0xFF).N(0).N(0).Op(21).N(100).N(0).Op(5).Op(14);
    OneGlyph late(eight);
    EXPECT_EQ(late.status, 0) << std::hex << late.status;
    EXPECT_EQ(late.records().size(), 3u);

    // More than 96 stems when a mask is read.
    Cs many;
    for (int op = 0; op < 4; ++op) {
        for (int i = 0; i < 24; ++i) many.N(1).N(1);
        many.Op(18);
    }
    many.N(1).N(1).Op(19);
    for (int i = 0; i < 13; ++i) many.Raw(0xFF);
    OneGlyph tooMany(many);
    EXPECT_EQ(tooMany.status, hintingstatus::kTooManyStems);
}

TEST(GlyphScalerSettings, RequestsAndSettings) {
    CffTestFace font(MakeCff({Cs().N(0).N(0).Op(21).N(100).N(0).N(0).N(100).Op(5).Op(14).b}, {}, {}));
    TestAllocator client;
    EngineStatus status = 0;
    GlyphScaler* s = CreateGlyphScaler(font.a.get(), &status, font.face, client.get(), kRenderGray, 0);
    ASSERT_NE(s, nullptr);
    GlyphOutline o{};
    GetGlyphOutline(s, &status, 0, GlyphRequest{0x7D00000, 0, 0, 0x7D00000, 0, 0}, &o);
    EXPECT_EQ(status, 0);
    GetGlyphOutline(s, &status, 0, GlyphRequest{0x7D00001, 0, 0, 0x7D00000, 5, 7}, &o);
    EXPECT_EQ(status, scalerstatus::kRequest);
    EXPECT_EQ(o.wordCount, 0);
    EXPECT_EQ(o.advanceX, 5);
    EXPECT_EQ(o.advanceY, 7);

    status = 0;
    SetRenderMode(s, &status, 3);
    EXPECT_EQ(status, scalerstatus::kRenderMode);
    EXPECT_EQ(s->renderMode, kRenderGray);
    status = 0;
    SetOptions(s, &status, 16);
    EXPECT_EQ(status, scalerstatus::kOptions);
    status = 0;
    SetOutlineKind(s, &status, 4);
    EXPECT_EQ(status, scalerstatus::kOutlineKind);

    // A quarter turn: scale s both ways and the rotation (0, 1, -1, 0).
    SplitTransform(s, GlyphRequest{0, 12 * kOne, -12 * kOne, 0, 0, 0});
    EXPECT_EQ(s->scaleX, 12 * kOne);
    EXPECT_EQ(s->scaleY, 12 * kOne);
    EXPECT_EQ(s->rotation[0], 0);
    EXPECT_EQ(s->rotation[1], kOne);
    EXPECT_EQ(s->rotation[2], -kOne);
    EXPECT_EQ(s->rotation[3], 0);
    // A mirrored request keeps a positive y scale and turns the rotation's second column.
    SplitTransform(s, GlyphRequest{10 * kOne, 0, 0, -10 * kOne, 0, 0});
    EXPECT_EQ(s->scaleY, 10 * kOne);
    EXPECT_EQ(s->rotation[3], -kOne);
    // A glyph number beyond the font draws glyph 0.
    status = 0;
    GetGlyphOutline(s, &status, 70000, Scale(1000, 1000), &o);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(o.lineCount, 3u);

    // Images: a 100-unit square at 10 px is one pixel wide; whole-pixel shifts of the origin
    // move the image and nothing else.
    GlyphBitmap b1{}, b2{};
    GetGlyphBitmap(s, &status, 0, GlyphRequest{10 * kOne, 0, 0, -10 * kOne, kOne / 4, 0}, &b1);
    std::vector<uint8_t> first(b1.data, b1.data + size_t(b1.rowBytes) * size_t(b1.rows));
    GetGlyphBitmap(s, &status, 0, GlyphRequest{10 * kOne, 0, 0, -10 * kOne, 3 * kOne + kOne / 4, -2 * kOne}, &b2);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(b2.left, b1.left + 3);
    EXPECT_EQ(b2.top, b1.top - 2);
    EXPECT_EQ(std::vector<uint8_t>(b2.data, b2.data + size_t(b2.rowBytes) * size_t(b2.rows)), first);
    std::free(b1.data);
    std::free(b2.data);
    std::free(o.words);
    DestroyGlyphScaler(s);
}

// The split of a request into a scale with shear and a unit rotation, for each of its ways:
// a general turn, a quarter turn, mirrored axes, shear, and the LCD oversampling of the
// rotation's first column.
TEST(GlyphScalerSettings, TransformSplitsIntoScaleAndRotation) {
    CffTestFace font(MakeCff({Cs().N(0).N(0).Op(21).N(100).N(0).N(0).N(100).Op(5).Op(14).b, Cs().Op(14).b}, {}, {}));
    TestAllocator client;
    EngineStatus status = 0;
    GlyphScaler* s = CreateGlyphScaler(font.a.get(), &status, font.face, client.get(), kRenderGray, 0);
    ASSERT_NE(s, nullptr) << std::hex << status;
    struct Case {
        const char* name;
        GlyphRequest request;
        int32_t oversampling;
        std::array<int32_t, 3> scale;  // scaleX, shearX, scaleY
        std::array<int32_t, 4> rotation;
    };
    const int32_t k6 = 39322, k8 = 52429;  // 0.6 and 0.8
    const Case cases[] = {
        {"a general turn",
         {6 * kOne, 8 * kOne, -8 * kOne, 6 * kOne, 3 * kOne, 4 * kOne},
         1,
         {10 * kOne, 0, 10 * kOne},
         {k6, k8, -k8, k6}},
        {"a turn with shear",
         {6 * kOne, 8 * kOne, 0, 10 * kOne, 0, 0},
         1,
         {10 * kOne, 8 * kOne, 6 * kOne},
         {k6, k8, -k8, k6}},
        {"a quarter turn, mirrored",
         {0, 12 * kOne, 12 * kOne, 0, 0, 0},
         1,
         {12 * kOne, 0, 12 * kOne},
         {0, kOne, kOne, 0}},
        {"x mirrored", {-10 * kOne, 0, 0, 10 * kOne, 0, 0}, 1, {10 * kOne, 0, 10 * kOne}, {-kOne, 0, 0, kOne}},
        {"y mirrored", {10 * kOne, 0, 0, -10 * kOne, 0, 0}, 1, {10 * kOne, 0, 10 * kOne}, {kOne, 0, 0, -kOne}},
        {"shear", {10 * kOne, 0, 3 * kOne, 10 * kOne, 0, 0}, 1, {10 * kOne, 3 * kOne, 10 * kOne}, {kOne, 0, 0, kOne}},
        {"LCD oversampling", {10 * kOne, 0, 0, 10 * kOne, 0, 0}, 3, {10 * kOne, 0, 10 * kOne}, {3 * kOne, 0, 0, kOne}},
    };
    for (const Case& c : cases) {
        s->oversampling = c.oversampling;
        s->translateX = s->translateY = 77;
        SplitTransform(s, c.request);
        EXPECT_EQ((std::array<int32_t, 3>{s->scaleX, s->shearX, s->scaleY}), c.scale) << c.name;
        EXPECT_EQ((std::array<int32_t, 4>{s->rotation[0], s->rotation[1], s->rotation[2], s->rotation[3]}), c.rotation)
            << c.name;
        EXPECT_EQ(s->secondValue, 0) << c.name;
        EXPECT_EQ(s->translateX, 0) << c.name;
        EXPECT_EQ(s->translateY, 0) << c.name;
        EXPECT_EQ(s->ppem, s->scaleY) << c.name;
    }
    s->oversampling = 1;
    // A glyph with no contours has no bounds; its advance is still the origin's.
    GlyphOutline o{};
    GetGlyphOutline(s, &status, 1, GlyphRequest{10 * kOne, 0, 0, -10 * kOne, 5 * kOne, 7 * kOne}, &o);
    EXPECT_EQ(status, 0);
    EXPECT_EQ((std::array<int32_t, 4>{o.xMin, o.yMin, o.xMax, o.yMax}), (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(o.lineCount + o.quadCount + o.cubicCount, 0u);
    std::free(o.words);
    DestroyGlyphScaler(s);
}

// Only the TrueType flavour keeps a transformation that depends on the render mode and the
// options: a change of either, and nothing else, asks for a new one.
TEST(GlyphScalerSettings, TrueTypeNeedsANewTransformationWhenModeOrOptionsChange) {
    struct Step {
        const char* name;
        int32_t mode, options;
        int expected;
    };
    const Step steps[] = {
        {"the same settings", kRenderGray, 0, 0},         {"another mode", kRenderLcd, 0, 1},
        {"other options", kRenderLcd, kOptionHinting, 1}, {"a mode out of range", 3, kOptionHinting, 0},
        {"options out of range", kRenderLcd, 16, 0},
    };
    for (const bool trueType : {true, false}) {
        TestAllocator a, client;
        EngineStatus status = 0;
        const std::vector<uint8_t> bytes =
            trueType ? MakeTrueTypeFont() : MakeCffFont(MakeCff({Cs().Op(14).b}, {}, {}));
        FontTableSource* source = CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
        FontFace* face = CreateFontFace(a.get(), &status, source, 0);
        GlyphScaler* s = CreateGlyphScaler(a.get(), &status, face, client.get(), kRenderGray, 0);
        ASSERT_NE(s, nullptr) << std::hex << status;
        EXPECT_EQ(s->flavour, trueType ? 1 : 0);
        for (const Step& step : steps) {
            s->needsNewTransformation = 0;
            EngineStatus ignored = 0;
            SetRenderMode(s, &ignored, step.mode);
            SetOptions(s, &ignored, step.options);
            EXPECT_EQ(s->needsNewTransformation, trueType ? step.expected : 0) << step.name;
        }
        DestroyGlyphScaler(s);
        DestroyFontFace(face);
        source->Destroy(source);
        EXPECT_EQ(a.live, 0);
    }
}

// Damaged fonts: every byte of a small font flipped, and the font cut at every length. Each
// gives no glyph or an error, never a crash, a hang or a leak (the sanitizers watch).
TEST(DamagedCffFonts, FlippedBytesAndCuts) { fontfuzz::ExerciseDamaged(MakeSampleCffFont()); }

// The first face of every CFF file (the faces of a collection share its charstrings).
class EveryCffFile : public testing::TestWithParam<InstalledFace> {};

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryCffFile);

// FreeType keeps CFF coordinates in 16.16 inside its engine and rounds them to whole font units
// for an unscaled outline: ours keep the fraction, so they agree within half a unit. Drawn at
// one pixel per unit its outline comes in 26.6 of the unit from the same arithmetic: there the
// decomposed paths agree within 1/64 unit (on the Noto CJK files, exactly).
TEST_P(EveryCffFile, UnhintedOutlinesOfEveryGlyphInFontUnits) {
    ReferenceFace ref(GetParam());
    ASSERT_NE(ref.face, nullptr);
    EngineFace face(GetParam());
    ASSERT_NE(face.face, nullptr);
    Scaler ours(face, kRenderGray, 0);
    ASSERT_NE(ours.scaler, nullptr) << std::hex << ours.status;
    const uint32_t upem = GetUnitsPerEm(&face.status, face.face);
    const GlyphRequest units = Scale(upem, upem);
    ASSERT_EQ(FT_Set_Pixel_Sizes(ref.face, 0, FT_UInt(upem)), 0);
    ASSERT_EQ(GetGlyphCount(ours.scaler), uint32_t(ref.face->num_glyphs));
    int mismatches = 0;
    for (FT_Long g = 0; g < ref.face->num_glyphs; ++g) {
        ASSERT_EQ(ours.Outline(uint32_t(g), units), 0) << g;
        const std::vector<Record> path = OurRecords(ours.outline);
        ASSERT_EQ(FT_Load_Glyph(ref.face, FT_UInt(g), FT_LOAD_NO_HINTING | FT_LOAD_NO_SCALE), 0);
        const std::string diff = Compare(path, FreeTypeRecords(&ref.face->glyph->outline, kOne), kOne / 2);
        EXPECT_EQ(diff, "") << "glyph " << g << " in whole units";
        EXPECT_NEAR(ours.outline.advanceX / 65536.0, double(ref.face->glyph->metrics.horiAdvance), 0.5) << g;
        ASSERT_EQ(FT_Load_Glyph(ref.face, FT_UInt(g), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
        const std::string fine = Compare(path, FreeTypeRecords(&ref.face->glyph->outline, kOne / 64), kOne / 64);
        EXPECT_EQ(fine, "") << "glyph " << g << " at one pixel per unit";
        if ((!diff.empty() || !fine.empty()) && ++mismatches > 5) break;
    }
}

std::vector<InstalledFace> FirstFaceOfEachFile(const std::vector<InstalledFace>& faces) {
    std::vector<InstalledFace> first;
    for (const InstalledFace& f : faces)
        if (f.index == 0) first.push_back(f);
    return first;
}

INSTANTIATE_TEST_SUITE_P(Debian, EveryCffFile, testing::ValuesIn(FirstFaceOfEachFile(InstalledFaces(FontSet::kCff))),
                         FaceLabel);

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CffAgainstFreeType);

// FreeType's CFF engine fits horizontal stems and blue zones to the pixel grid the same way;
// its outline comes in 26.6, so points agree within 1/64 pixel. They part where a stem pair
// has less than half a pixel of room above its upward move: we keep it in place (or move it
// down), FreeType moves it up; that is under 1% of the outlines.
TEST_P(CffAgainstFreeType, HintedOutlinesFrom9To24Pixels) {
    ReferenceFace ref(GetParam());
    ASSERT_NE(ref.face, nullptr);
    EngineFace face(GetParam());
    ASSERT_NE(face.face, nullptr);
    Scaler ours(face, kRenderGray, kOptionHinting);
    ASSERT_NE(ours.scaler, nullptr) << std::hex << ours.status;
    const FT_Long glyphs = ref.face->num_glyphs < 1500 ? ref.face->num_glyphs : 1500;
    int64_t outlines = 0, equal = 0, points = 0, pointsOff = 0;
    for (int ppem = 9; ppem <= 24; ++ppem) {
        ASSERT_EQ(FT_Set_Pixel_Sizes(ref.face, 0, FT_UInt(ppem)), 0);
        for (FT_Long g = 0; g < glyphs; ++g) {
            ASSERT_EQ(FT_Load_Glyph(ref.face, FT_UInt(g), FT_LOAD_NO_BITMAP), 0);
            ASSERT_EQ(ours.Outline(uint32_t(g), Scale(ppem, ppem)), 0) << g;
            const std::vector<Record> a = OurRecords(ours.outline);
            const std::vector<Record> b = FreeTypeRecords(&ref.face->glyph->outline, 1024);
            ++outlines;
            equal += Compare(a, b, 1024).empty();
            if (a.size() != b.size()) continue;
            for (size_t i = 0; i < a.size(); ++i) {
                const int k = PointsOf(a[i].kind) - 1;
                ++points;
                pointsOff += std::abs(a[i].p[k].y - b[i].p[k].y) > 1024;
            }
        }
    }
    printf("%lld of %lld outlines within 1/64 px, %lld of %lld end points off in y\n", (long long)equal,
           (long long)outlines, (long long)pointsOff, (long long)points);
    EXPECT_GT(double(equal) / double(outlines), 0.99);
}

// Unhinted anti-aliased images at 16 pixels. FreeType's CFF engine hands its outline over in
// 26.6 with a scale rounded its own way, which moves edges by up to 1/32 pixel against ours
// (a few levels of coverage along an edge); larger differences are rare.
TEST_P(CffAgainstFreeType, GrayImagesAt16Pixels) {
    ReferenceFace ref(GetParam());
    ASSERT_NE(ref.face, nullptr);
    EngineFace face(GetParam());
    ASSERT_NE(face.face, nullptr);
    Scaler ours(face, kRenderGray, 0);
    ASSERT_NE(ours.scaler, nullptr);
    ASSERT_EQ(FT_Set_Pixel_Sizes(ref.face, 0, 16), 0);
    const ImageDifferences d = CompareGrayImages(ref.face, ours, 3000);
    const int64_t pixels = d.pixels, off = d.off, big = d.big;
    ASSERT_GT(pixels, 0);
    EXPECT_LT(double(off) / double(pixels), 0.05) << off << " of " << pixels;
    EXPECT_LT(double(big) / double(pixels), 0.001) << big << " of " << pixels;
}

INSTANTIATE_TEST_SUITE_P(Debian, CffAgainstFreeType, testing::ValuesIn(SampleFaces(FontSet::kCff)), FaceLabel);

}  // namespace cffglyphtest
