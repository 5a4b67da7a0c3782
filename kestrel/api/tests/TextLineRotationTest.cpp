// Turned text lines through real movies: a block's lineRotation turns its lines about their
// origin; the atoms' boxes, rotations and lookups by point follow the turn, the advances along
// the line stay HarfBuzz's, and the line's pixels are those of the same line unturned, turned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentMovie.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/StagePixels.h"
#include "kestrel/api/tests/support/TextBlockScript.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/aa/GlyphCache.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/tests/HarfBuzzReference.h"

using namespace kestrel_api_test;

namespace line_rotation_test {
namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kSize = 20;
constexpr const char* kText = "Hello, wide world";
constexpr int kAtoms = 17;
// Where the plain line and the turned one stand on the stage.
constexpr int kPlainX = 40, kPlainY = 60, kTurnedX = 300, kTurnedY = 220;



// A block of kText in DejaVu Sans (local `blockReg`) turned by `rotation` (none when empty),
// its first line in `lineReg` at (x, y) on the stage.
std::string Line(int blockReg, int lineReg, const std::string& rotation, int x, int y)
{
    std::string s =
        "        findpropstrict \"kestrel.text.engine\"::TextBlock\n"
        "        findpropstrict \"kestrel.text.engine\"::TextElement\n" +
        Str(kText) +
        "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n"
        "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" +
        Str("DejaVu Sans") +
        "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n" + PushInt(kSize) +
        "        constructprop \"kestrel.text.engine\"::ElementFormat, 2\n"
        "        constructprop \"kestrel.text.engine\"::TextElement, 2\n"
        "        constructprop \"kestrel.text.engine\"::TextBlock, 1\n        coerce_a\n        setlocal " +
        std::to_string(blockReg) + "\n";
    if (!rotation.empty())
        s += GetLocal(blockReg) + Str(rotation.c_str()) + "        setproperty lineRotation\n";
    s += GetLocal(blockReg) + "        callproperty createTextLine, 0\n        coerce_a\n        setlocal " +
         std::to_string(lineReg) + "\n" + GetLocal(lineReg) + PushInt(x) + "        setproperty x\n" + GetLocal(lineReg) + PushInt(y) +
         "        setproperty y\n        getlocal0\n" + GetLocal(lineReg) + "        callpropvoid addChild, 1\n";
    return s;
}

// Per atom of the line in `reg`: bounds x, y, width and height, and its rotation.
std::string TraceAtoms(int reg)
{
    std::string s;
    for (int a = 0; a < kAtoms; ++a)
        s += GetLocal(reg) + PushInt(a) + "        callproperty getAtomBounds, 1\n        coerce_a\n        setlocal 9\n" +
             TraceValues({GetLocal(9) + "        getproperty x\n", GetLocal(9) + "        getproperty y\n",
                       GetLocal(9) + "        getproperty width\n", GetLocal(9) + "        getproperty height\n",
                       GetLocal(reg) + PushInt(a) + "        callproperty getAtomTextRotation, 1\n"});
    return s;
}

struct Box {
    double x, y, w, h;
    std::string rotation;
};

std::vector<Box> ParseBoxes(const std::vector<std::string>& lines, size_t from)
{
    std::vector<Box> out;
    for (size_t i = from; i < from + kAtoms && i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        Box b{};
        if (in >> b.x >> b.y >> b.w >> b.h >> b.rotation)
            out.push_back(b);
    }
    return out;
}

// The box turned about the line's origin as lineRotation turns it.
Box Turned(const Box& b, const std::string& rotation)
{
    if (rotation == "rotate90")
        return {-(b.y + b.h), b.x, b.h, b.w, rotation};
    if (rotation == "rotate270")
        return {b.y, -(b.x + b.w), b.h, b.w, rotation};
    if (rotation == "rotate180")
        return {-(b.x + b.w), -(b.y + b.h), b.w, b.h, rotation};
    return b;
}

void Turn(const std::string& rotation, double u, double v, double* x, double* y)
{
    if (rotation == "rotate90")
        *x = -v, *y = u;
    else if (rotation == "rotate270")
        *x = v, *y = -u;
    else
        *x = -u, *y = -v;
}

class LineRotations : public testing::TestWithParam<const char*> {
protected:
    void TearDown() override { TextEngineService::Release(); }
};

TEST_P(LineRotations, TurnAtomsLookupsAndPixelsAboutTheOrigin)
{
    const std::string rotation = GetParam();
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    fonttest::ScratchDir scratch;
    const std::vector<fonttest::ShapedGlyph> glyphs = fonttest::HarfBuzz(kDejaVuSans, kText, scratch.path);
    ASSERT_EQ(glyphs.size(), size_t(kAtoms));

    // The point 2 pixels into each turned atom along the line, at its middle across it.
    std::string body = Line(3, 4, rotation, kTurnedX, kTurnedY) + Line(5, 6, "", kPlainX, kPlainY) +
                       TraceValues({GetLocal(3) + "        getproperty lineRotation\n", GetLocal(4) + "        getproperty atomCount\n",
                                 GetLocal(4) + "        getproperty textWidth\n"}) +
                       TraceAtoms(4) + TraceAtoms(6);
    Movie m(DocumentSwf(body));
    ASSERT_EQ(m.lines.size(), size_t(1 + 2 * kAtoms)) << Joined(m.lines);
    EXPECT_EQ(m.lines[0].substr(0, m.lines[0].rfind(' ')), rotation + " " + std::to_string(kAtoms));
    const std::vector<Box> turned = ParseBoxes(m.lines, 1), plain = ParseBoxes(m.lines, 1 + kAtoms);
    ASSERT_EQ(turned.size(), size_t(kAtoms));
    ASSERT_EQ(plain.size(), size_t(kAtoms));
    double pen = 0;
    for (int a = 0; a < kAtoms; ++a) {
        SCOPED_TRACE(testing::Message() << "atom " << a);
        EXPECT_EQ(turned[size_t(a)].rotation, rotation);
        EXPECT_EQ(plain[size_t(a)].rotation, "rotate0");
        // Along the line the atoms keep HarfBuzz's advances.
        const double advance = glyphs[size_t(a)].xAdvance * double(kSize) / 2048;
        EXPECT_NEAR(plain[size_t(a)].x, pen, (a + 1) / 2048.0);
        EXPECT_NEAR(plain[size_t(a)].w, advance, 2 / 2048.0);
        pen += advance;
        const Box want = Turned(plain[size_t(a)], rotation);
        EXPECT_NEAR(turned[size_t(a)].x, want.x, 1 / 2048.0);
        EXPECT_NEAR(turned[size_t(a)].y, want.y, 1 / 2048.0);
        EXPECT_NEAR(turned[size_t(a)].w, want.w, 1 / 2048.0);
        EXPECT_NEAR(turned[size_t(a)].h, want.h, 1 / 2048.0);
    }

    // Lookups by point: each atom's middle, turned, on the stage.
    std::string lookups;
    for (int a = 0; a < kAtoms; ++a) {
        const Box& b = plain[size_t(a)];
        double x = 0, y = 0;
        Turn(rotation, b.x + b.w / 2, b.y + b.h / 2, &x, &y);
        lookups += GetLocal(4) + "        pushdouble " + std::to_string(kTurnedX + x) + "\n        pushdouble " +
                   std::to_string(kTurnedY + y) + "\n        callproperty getAtomIndexAtPoint, 2\n";
    }
    Movie points(DocumentSwf(Line(3, 4, rotation, kTurnedX, kTurnedY) +
                                  "        findpropstrict trace\n" + lookups + "        callpropvoid trace, " +
                                  std::to_string(kAtoms) + "\n"));
    std::string every;
    for (int a = 0; a < kAtoms; ++a)
        every += (a ? " " : "") + std::to_string(a);
    EXPECT_EQ(points.lines, (std::vector<std::string>{every}));

    // The turned line's ink is the plain line's turned: as much of it, over the turned box.
    const std::vector<uint8_t> frame = StageFrame(m);
    ASSERT_EQ(frame.size(), size_t(kTestStageWidth * kTestStageHeight * 4));
    auto inkBox = [&](int x0, int y0, int x1, int y1, double* sum, int box[4]) {
        box[0] = x1, box[1] = y1, box[2] = x0 - 1, box[3] = y0 - 1;
        *sum = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, kTestStageHeight); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, kTestStageWidth); ++x)
                if (const int ink = StageInk(frame, x, y); ink > 0) {
                    *sum += ink;
                    if (ink > 96) {
                        box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
                        box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
                    }
                }
    };
    double plainInk = 0, turnedInk = 0;
    int plainBox[4], turnedBox[4];
    inkBox(kPlainX - 10, kPlainY - 40, kPlainX + 220, kPlainY + 20, &plainInk, plainBox);
    ASSERT_GT(plainInk, 0);
    // The plain box's corners, from the line's origin, turned; the turned line's ink is looked
    // for a few pixels around them.
    double ax = 0, ay = 0, bx = 0, by = 0;
    Turn(rotation, plainBox[0] - kPlainX, plainBox[1] - kPlainY, &ax, &ay);
    Turn(rotation, plainBox[2] + 1 - kPlainX, plainBox[3] + 1 - kPlainY, &bx, &by);
    inkBox(kTurnedX + int(std::min(ax, bx)) - 8, kTurnedY + int(std::min(ay, by)) - 8,
           kTurnedX + int(std::max(ax, bx)) + 8, kTurnedY + int(std::max(ay, by)) + 8, &turnedInk, turnedBox);
    EXPECT_NEAR(turnedInk / plainInk, 1.0, 0.06);
    EXPECT_NEAR(turnedBox[0] - kTurnedX, std::min(ax, bx), 1.5);
    EXPECT_NEAR(turnedBox[2] + 1 - kTurnedX, std::max(ax, bx), 1.5);
    EXPECT_NEAR(turnedBox[1] - kTurnedY, std::min(ay, by), 1.5);
    EXPECT_NEAR(turnedBox[3] + 1 - kTurnedY, std::max(ay, by), 1.5);
}

// A block (local 3) of a group of the elements in the vector of local 8, its first line in
// local 4 where turned lines stand on the stage.
std::string GroupLineFrom8()
{
    return "        findpropstrict \"kestrel.text.engine\"::TextBlock\n"
        "        findpropstrict \"kestrel.text.engine\"::GroupElement\n" +
        GetLocal(8) +
        "        constructprop \"kestrel.text.engine\"::GroupElement, 1\n"
        "        constructprop \"kestrel.text.engine\"::TextBlock, 1\n        coerce_a\n        setlocal3\n" +
        GetLocal(3) + "        callproperty createTextLine, 0\n        coerce_a\n        setlocal 4\n" + GetLocal(4) +
        PushInt(kTurnedX) + "        setproperty x\n" + GetLocal(4) + PushInt(kTurnedY) + "        setproperty y\n" +
        "        getlocal0\n" + GetLocal(4) + "        callpropvoid addChild, 1\n";
}

// A line of a group holding "XY" in the format of local 2 turned a quarter (local 4, where
// turned lines stand), and the trace of its atom count.
std::string TurnedXYLine()
{
    return "        getlex \"__AS3__.vec\"::Vector\n        getlex \"kestrel.text.engine\"::ContentElement\n"
           "        applytype 1\n        construct 0\n        coerce_a\n        setlocal 8\n" +
           GetLocal(8) + "        findpropstrict \"kestrel.text.engine\"::TextElement\n" + Str("XY") +
           "        getlocal2\n        pushnull\n" + Str("rotate90") +
           "        constructprop \"kestrel.text.engine\"::TextElement, 4\n        callpropvoid push, 1\n" +
           GroupLineFrom8() + TraceValues({GetLocal(4) + "        getproperty atomCount\n"});
}

class RotatedRuns : public testing::Test {
protected:
    void TearDown() override { TextEngineService::Release(); }
};

// "ab", then "XY" turned by "rotate90" as a run of its own, then "c": the run's letters are
// atoms of their own (the run is not one more), turned, one under the other in HarfBuzz's
// advances, the run as thick as the font's ascent and descent; its glyphs are drawn turned
// there, as much ink as "XY" drawn plain.
TEST_F(RotatedRuns, TurnTheirAtomsAndGlyphsInsideAPlainLine)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    fonttest::ScratchDir scratch;
    auto width = [&](const char* text) {
        double units = 0;
        for (const fonttest::ShapedGlyph& g : fonttest::HarfBuzz(kDejaVuSans, text, scratch.path))
            units += g.xAdvance;
        return units * kSize / 2048;
    };
    const double ab = width("ab"), x = width("X"), y = width("Y");
    auto element = [](const char* text, const char* rotation) {
        return "        findpropstrict \"kestrel.text.engine\"::TextElement\n" + Str(text) +
               "        getlocal2\n" + Str(rotation) +
               "        pushnull\n        swap\n"
               "        constructprop \"kestrel.text.engine\"::TextElement, 4\n";
    };
    std::string body =
        "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n"
        "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" +
        Str("DejaVu Sans") + "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n" + PushInt(kSize) +
        "        constructprop \"kestrel.text.engine\"::ElementFormat, 2\n        coerce_a\n        setlocal2\n"
        "        getlex \"__AS3__.vec\"::Vector\n        getlex \"kestrel.text.engine\"::ContentElement\n"
        "        applytype 1\n        construct 0\n        coerce_a\n        setlocal 8\n" +
        GetLocal(8) + element("ab", "rotate0") + "        callpropvoid push, 1\n" + GetLocal(8) +
        element("XY", "rotate90") + "        callpropvoid push, 1\n" + GetLocal(8) + element("c", "rotate0") +
        "        callpropvoid push, 1\n" + GroupLineFrom8() + Line(5, 6, "", kPlainX, kPlainY);
    // The plain line shows "XY" alone.
    body += GetLocal(5) + "        getproperty content\n" + Str("XY") + "        setproperty text\n" + GetLocal(6) +
            "        getproperty parent\n" + GetLocal(6) + "        callpropvoid removeChild, 1\n" + GetLocal(5) +
            "        callproperty createTextLine, 0\n        coerce_a\n        setlocal 6\n" + GetLocal(6) +
            PushInt(kPlainX) + "        setproperty x\n" + GetLocal(6) + PushInt(kPlainY) + "        setproperty y\n" +
            "        getlocal0\n" + GetLocal(6) + "        callpropvoid addChild, 1\n";
    body += TraceValues({GetLocal(4) + "        getproperty atomCount\n", GetLocal(4) + "        getproperty ascent\n",
                         GetLocal(4) + "        getproperty descent\n"});
    for (int a = 0; a < 5; ++a)
        body += GetLocal(4) + PushInt(a) + "        callproperty getAtomBounds, 1\n        coerce_a\n        setlocal 9\n" +
                TraceValues({GetLocal(9) + "        getproperty x\n", GetLocal(9) + "        getproperty y\n",
                             GetLocal(9) + "        getproperty width\n", GetLocal(9) + "        getproperty height\n",
                             GetLocal(4) + PushInt(a) + "        callproperty getAtomTextRotation, 1\n",
                             GetLocal(4) + PushInt(a) + "        callproperty getAtomTextBlockBeginIndex, 1\n"});
    Movie m(DocumentSwf(body));
    ASSERT_EQ(m.lines.size(), 6u) << Joined(m.lines);
    std::istringstream head(m.lines[0]);
    int count = 0;
    double ascent = 0, descent = 0;
    head >> count >> ascent >> descent;
    EXPECT_EQ(count, 5);
    std::vector<Box> atoms;
    std::vector<int> begins;
    for (size_t i = 1; i < 6; ++i) {
        std::istringstream in(m.lines[i]);
        Box b{};
        int begin = -1;
        in >> b.x >> b.y >> b.w >> b.h >> b.rotation >> begin;
        atoms.push_back(b);
        begins.push_back(begin);
    }
    EXPECT_EQ(begins, (std::vector<int>{0, 1, 2, 3, 4}));
    const double slack = 3 / 2048.0;
    EXPECT_EQ(atoms[0].rotation, "rotate0");
    EXPECT_EQ(atoms[2].rotation, "rotate90");
    EXPECT_EQ(atoms[3].rotation, "rotate90");
    EXPECT_EQ(atoms[4].rotation, "rotate0");
    // The run lies across the line as thick as the font's ascent and descent.
    const double thick = ascent + descent;
    EXPECT_NEAR(atoms[2].x, ab, slack);
    EXPECT_NEAR(atoms[2].w, thick, slack);
    EXPECT_NEAR(atoms[2].h, x, slack);
    EXPECT_NEAR(atoms[3].x, ab, slack);
    EXPECT_NEAR(atoms[3].y, atoms[2].y + x, slack);
    EXPECT_NEAR(atoms[3].h, y, slack);
    EXPECT_NEAR(atoms[4].x, ab + thick, slack);

    // The run's ink lies in its atoms' box, as much of it as the plain "XY" has.
    const std::vector<uint8_t> frame = StageFrame(m);
    ASSERT_EQ(frame.size(), size_t(kTestStageWidth * kTestStageHeight * 4));
    const int left = int(std::floor(kTurnedX + ab)) - 1, right = int(std::ceil(kTurnedX + ab + thick)) + 1;
    const int top = int(std::floor(kTurnedY + atoms[2].y)) - 1, bottom = int(std::ceil(kTurnedY + atoms[3].y + y)) + 1;
    double run = 0, outside = 0, plain = 0;
    for (int py = 0; py < kTestStageHeight; ++py)
        for (int px = 0; px < kTestStageWidth; ++px) {
            const int ink = StageInk(frame, px, py);
            if (px >= left && px < right && py >= top && py < bottom)
                run += ink;
            else if (px >= left && px < right && std::abs(py - kTurnedY) < 60)
                outside += ink;
            if (px >= kPlainX - 5 && px < kPlainX + 40 && py > kPlainY - 30 && py < kPlainY + 10)
                plain += ink;
        }
    ASSERT_GT(plain, 0);
    EXPECT_NEAR(run / plain, 1.0, 0.08);
    EXPECT_EQ(outside, 0);
}

// A face without an italic of its own leans when italic is asked for: a turned run of it is
// drawn leaning in its own em (the host's renderer would slant it along the stage's rows), its
// ink box hb-view's upright one sheared by a fifth of its height (capitals without
// descenders), turned.
TEST_F(RotatedRuns, LeanWhenTheirFaceHasNoItalic)
{
    constexpr const char* kCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    if (!std::filesystem::exists(kCjk))
        GTEST_SKIP() << "fonts-noto-cjk is not installed";
    kestrel::testing::ScratchFolder scratch;
    ASSERT_TRUE(scratch.made());
    // hb-view's ink box: width and height of the pixels more than a third covered.
    auto referenceBox = [&](const std::string& options, int* w, int* h) {
        uint32_t iw = 0, ih = 0;
        std::vector<uint8_t> rgba;
        if (!HbViewText(kCjk, kSize, "XY", "", scratch.path(), &iw, &ih, &rgba, options))
            return false;
        int x0 = int(iw), x1 = -1, y0 = int(ih), y1 = -1;
        for (uint32_t y = 0; y < ih; ++y)
            for (uint32_t x = 0; x < iw; ++x)
                if (rgba[(size_t(y) * iw + x) * 4 + 3] > 96)
                    x0 = std::min(x0, int(x)), x1 = std::max(x1, int(x)), y0 = std::min(y0, int(y)),
                    y1 = std::max(y1, int(y));
        *w = x1 - x0 + 1, *h = y1 - y0 + 1;
        return x1 >= 0;
    };
    int uprightW = 0, uprightH = 0;
    ASSERT_TRUE(referenceBox("", &uprightW, &uprightH));
    const double slantedW = uprightW + 0.2 * uprightH, slantedH = uprightH;

    const std::string body =
        "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n"
        "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" +
        Str("Noto Sans CJK JP") + Str("normal") + Str("italic") +
        "        constructprop \"kestrel.text.engine\"::FontDescription, 3\n" + PushInt(kSize) +
        "        constructprop \"kestrel.text.engine\"::ElementFormat, 2\n        coerce_a\n        setlocal2\n" +
        TurnedXYLine();
    Movie m(DocumentSwf(body));
    ASSERT_EQ(m.lines, (std::vector<std::string>{"2"}));
    const std::vector<uint8_t> frame = StageFrame(m);
    ASSERT_EQ(frame.size(), size_t(kTestStageWidth * kTestStageHeight * 4));
    int x0 = kTestStageWidth, x1 = -1, y0 = kTestStageHeight, y1 = -1;
    for (int y = kTurnedY - 80; y < kTurnedY + 80; ++y)
        for (int x = kTurnedX - 20; x < kTurnedX + 60; ++x)
            if (StageInk(frame, x, y) > 96)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    ASSERT_GE(x1, 0) << "the run is drawn";
    // Turned a quarter clockwise, the text's length runs down the stage and its height across.
    EXPECT_NEAR(y1 - y0 + 1, slantedW, 1.5);
    EXPECT_NEAR(x1 - x0 + 1, slantedH, 1.5);
    EXPECT_GE(y1 - y0 + 1 - uprightW, 2) << "it leans";
}

// A turned run is drawn the way the same run upright is: a device face by the host's text
// renderer into the line's canvas, an embedded face as glyph bitmaps of its rendering mode
// (normal ones cached a quarter turn round, advanced ones from cached outlines); its ink is
// the upright run's.
struct TurnedRunCase {
    const char* name;
    const char* lookup;        // null: the installed DejaVu Sans; else an embedded copy of it
    const char* renderingMode;
};

class TurnedRunPaths : public testing::TestWithParam<TurnedRunCase> {
protected:
    void TearDown() override { TextEngineService::Release(); }
};

TEST_P(TurnedRunPaths, DrawLikeTheRunUpright)
{
    const TurnedRunCase& c = GetParam();
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string description =
        c.lookup ? "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" + Str("Embedded Sans") +
                       Str("normal") + Str("normal") + Str(c.lookup) + Str(c.renderingMode) +
                       "        constructprop \"kestrel.text.engine\"::FontDescription, 5\n"
                 : "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" + Str("DejaVu Sans") +
                       "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n";
    const std::string format = "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n" + description +
                               PushInt(kSize) +
                               "        constructprop \"kestrel.text.engine\"::ElementFormat, 2\n"
                               "        coerce_a\n        setlocal2\n";
    // "XY" turned a quarter as a run of a group, or upright as a line of its own.
    const std::string turned =
        format + TurnedXYLine();
    const std::string upright =
        format + "        findpropstrict \"kestrel.text.engine\"::TextBlock\n"
                 "        findpropstrict \"kestrel.text.engine\"::TextElement\n" + Str("XY") +
        "        getlocal2\n        constructprop \"kestrel.text.engine\"::TextElement, 2\n"
        "        constructprop \"kestrel.text.engine\"::TextBlock, 1\n"
        "        callproperty createTextLine, 0\n        coerce_a\n        setlocal 4\n" +
        GetLocal(4) + PushInt(kPlainX) + "        setproperty x\n" + GetLocal(4) + PushInt(kPlainY) +
        "        setproperty y\n        getlocal0\n" + GetLocal(4) + "        callpropvoid addChild, 1\n" +
        TraceValues({GetLocal(4) + "        getproperty atomCount\n"});
    const std::vector<uint8_t> program = [] {
        std::ifstream in(kDejaVuSans, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    auto movie = [&](const std::string& body) {
        MovieSpec parts;
        parts.source = DocumentSource(body);
        if (c.lookup)
            parts.firstFrame = [&](swftest::SwfBuilder& b) {
                b.Tag(stagDefineFont4, swftest::Writer().U16(7).U8(0x04).Str("Embedded Sans").Raw(program).bytes);
            };
        return BuildMovie(parts);
    };
    // What the turned run's drawing leaves behind: a canvas, cached bitmaps or cached outlines.
    auto drawn = [&] {
        if (!c.lookup)
            return render::SharedBitmapCache().Count(kCacheKindDeviceText);
        if (!AdvancedTextContext::Exists())
            return 0u;
        const aa::GlyphCache* cache = std::string(c.renderingMode) == "normal" ? AdvancedTextContext::Get().bitmapCache
                                                                               : AdvancedTextContext::Get().outlineCache;
        return cache ? cache->entryCount : 0u;
    };
    // The ink in a window about a point of the stage.
    auto ink = [](const std::vector<uint8_t>& frame, int cx, int cy, int reach) {
        double sum = 0;
        for (int y = std::max(cy - reach, 0); y < std::min(cy + reach, kTestStageHeight); ++y)
            for (int x = std::max(cx - reach, 0); x < std::min(cx + reach, kTestStageWidth); ++x)
                sum += StageInk(frame, x, y);
        return sum;
    };
    // The turned run first, so that what it leaves is its own.
    const uint32_t before = drawn();
    Movie m(movie(turned));
    ASSERT_EQ(m.lines, (std::vector<std::string>{"2"}));
    const std::vector<uint8_t> frame = StageFrame(m);
    ASSERT_EQ(frame.size(), size_t(kTestStageWidth * kTestStageHeight * 4));
    EXPECT_GT(drawn(), before) << "drawn as the upright run is, not as outlines";

    Movie plain(movie(upright));
    ASSERT_EQ(plain.lines, (std::vector<std::string>{"2"}));
    const std::vector<uint8_t> plainFrame = StageFrame(plain);
    ASSERT_EQ(plainFrame.size(), size_t(kTestStageWidth * kTestStageHeight * 4));
    const double plainInk = ink(plainFrame, kPlainX, kPlainY, 60);
    ASSERT_GT(plainInk, 0);
    EXPECT_NEAR(ink(frame, kTurnedX, kTurnedY, 60) / plainInk, 1.0, 0.08);
    EXPECT_EQ(ink(frame, kTurnedX, kTurnedY, 60), ink(frame, kTurnedX, kTurnedY, 200)) << "nothing drawn elsewhere";
}

const TurnedRunCase kTurnedRunCases[] = {
    {"DeviceFace", nullptr, nullptr},
    {"EmbeddedNormal", "embeddedCFF", "normal"},
    {"EmbeddedAdvanced", "embeddedCFF", "cff"},
};
INSTANTIATE_TEST_SUITE_P(Paths, TurnedRunPaths, testing::ValuesIn(kTurnedRunCases),
                         [](const testing::TestParamInfo<TurnedRunCase>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(ThreeTurns, LineRotations, testing::Values("rotate90", "rotate180", "rotate270"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
}  // namespace line_rotation_test
