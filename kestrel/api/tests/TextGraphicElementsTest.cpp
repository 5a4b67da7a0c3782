// Graphic elements of the script text engine through real movies: a display object laid out
// inline between runs of text in a Debian font, its atom, its holder placed as a child of the
// line in each of its four rotations, the pixels it shows, and the edges of its properties.
// The text around it is measured against HarfBuzz's advances for the same font.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentMovie.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/StagePixels.h"
#include "kestrel/api/tests/support/TextBlockScript.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/tests/HarfBuzzReference.h"

using namespace kestrel_api_test;

namespace graphic_elements_test {
namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kSize = 20;
// The line's place on the stage, and the graphic's box (pixels).
constexpr int kLineX = 100, kLineY = 200, kGraphicWidth = 30, kGraphicHeight = 40;



std::string Get(int reg, const std::string& property) { return GetLocal(reg) + "        getproperty " + property + "\n"; }

std::string Call(int reg, const std::string& method, const std::string& arguments, int count)
{
    return GetLocal(reg) + arguments + "        callproperty " + method + ", " + std::to_string(count) + "\n";
}


// Locals: 1 the font, 2 the format (DejaVu Sans at 20 pixels), 6 a shape of a red box of the
// graphic's size, 7 the graphic element of it (`rotation`, or none for a null graphic), 8 the
// vector of "ab", the graphic and "c", 5 their group, 3 the block, 4 its first line, placed on
// the stage.
std::string GraphicLine(const std::string& rotation, bool withGraphic = true, const std::string& beforeLine = "")
{
    std::string s =
        "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" + Str("DejaVu Sans") +
        "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n        coerce_a\n        setlocal1\n"
        "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n        getlocal1\n" +
        PushInt(kSize) +
        "        constructprop \"kestrel.text.engine\"::ElementFormat, 2\n        coerce_a\n        setlocal2\n"
        "        findpropstrict \"kestrel.display\"::Shape\n        constructprop \"kestrel.display\"::Shape, 0\n"
        "        coerce_a\n        setlocal 6\n" +
        Get(6, "graphics") + "        pushuint 16711680\n        callpropvoid beginFill, 1\n" + Get(6, "graphics") +
        PushInt(0) + PushInt(0) + PushInt(kGraphicWidth) + PushInt(kGraphicHeight) + "        callpropvoid drawRect, 4\n" +
        Get(6, "graphics") + "        callpropvoid endFill, 0\n" +
        "        findpropstrict \"kestrel.text.engine\"::GraphicElement\n" +
        (withGraphic ? GetLocal(6) : std::string("        pushnull\n")) + PushInt(kGraphicWidth) + PushInt(kGraphicHeight) +
        "        getlocal2\n        constructprop \"kestrel.text.engine\"::GraphicElement, 4\n        coerce_a\n"
        "        setlocal 7\n";
    if (!rotation.empty())
        s += GetLocal(7) + Str(rotation.c_str()) + "        setproperty textRotation\n";
    auto text = [](const char* t) {
        return "        findpropstrict \"kestrel.text.engine\"::TextElement\n" + Str(t) +
               "        getlocal2\n        constructprop \"kestrel.text.engine\"::TextElement, 2\n";
    };
    s += "        getlex \"__AS3__.vec\"::Vector\n        getlex \"kestrel.text.engine\"::ContentElement\n"
         "        applytype 1\n        construct 0\n        coerce_a\n        setlocal 8\n" +
         GetLocal(8) + text("ab") + "        callpropvoid push, 1\n" + GetLocal(8) + GetLocal(7) +
         "        callpropvoid push, 1\n" + GetLocal(8) + text("c") + "        callpropvoid push, 1\n" +
         "        findpropstrict \"kestrel.text.engine\"::GroupElement\n" + GetLocal(8) +
         "        constructprop \"kestrel.text.engine\"::GroupElement, 1\n        coerce_a\n        setlocal 5\n"
         "        findpropstrict \"kestrel.text.engine\"::TextBlock\n" +
         GetLocal(5) +
         "        constructprop \"kestrel.text.engine\"::TextBlock, 1\n        coerce_a\n        setlocal3\n" +
         beforeLine + "        getlocal3\n        callproperty createTextLine, 0\n        coerce_a\n        setlocal 4\n" +
         GetLocal(4) + PushInt(kLineX) + "        setproperty x\n" + GetLocal(4) + PushInt(kLineY) + "        setproperty y\n" +
         "        getlocal0\n        getlocal 4\n        callpropvoid addChild, 1\n";
    return s;
}

// Per atom: begin and end indexes, bounds x, y, width and height, whether its graphic is the
// shape, and whether it has none.
std::string TraceAtom(int a)
{
    const std::string i = PushInt(a);
    return Call(4, "getAtomBounds", i, 1) + "        coerce_a\n        setlocal 9\n" +
           TraceValues({Call(4, "getAtomTextBlockBeginIndex", i, 1), Call(4, "getAtomTextBlockEndIndex", i, 1),
                     GetLocal(9) + "        getproperty x\n", GetLocal(9) + "        getproperty y\n",
                     GetLocal(9) + "        getproperty width\n", GetLocal(9) + "        getproperty height\n",
                     Call(4, "getAtomGraphic", i, 1) + GetLocal(6) + "        strictequals\n",
                     Call(4, "getAtomGraphic", i, 1) + "        pushnull\n        strictequals\n"});
}

std::vector<double> Numbers(const std::string& line)
{
    std::istringstream in(line);
    std::vector<double> out;
    std::string w;
    while (in >> w) {
        if (w == "true" || w == "false")
            out.push_back(w == "true");
        else
            out.push_back(std::strtod(w.c_str(), nullptr));
    }
    return out;
}

// The advance of a text in DejaVu Sans at kSize pixels, as HarfBuzz shapes it.
double HarfBuzzWidth(const char* text, const std::string& scratch)
{
    double units = 0;
    for (const fonttest::ShapedGlyph& g : fonttest::HarfBuzz(kDejaVuSans, text, scratch, "Latn", false, ""))
        units += g.xAdvance;
    return units * kSize / 2048;
}

class TextGraphicElements : public testing::Test {
protected:
    void TearDown() override { TextEngineService::Release(); }
};

struct RotationCase {
    const char* rotation;
    // The holder's rotation in degrees as scripts read it, and where its origin lies from the
    // graphic's atom's left edge on the baseline (pixels, y down).
    double degrees, holderDx, holderDy;
    bool turned;  // a quarter turn: the box lies on its side
};

class GraphicRotations : public testing::TestWithParam<RotationCase> {
protected:
    void TearDown() override { TextEngineService::Release(); }
};

// The graphic is one atom of its own width (its height when turned) between HarfBuzz's "ab"
// and "c", standing on the baseline; the line reaches as high as the graphic; its holder is a
// child of the line, turned by the element's rotation, with its origin where the turned box
// starts; and the red box is drawn on the stage exactly there, with the text on both sides.
TEST_P(GraphicRotations, StandOnTheBaselineAsOneAtomAndDrawThere)
{
    const RotationCase& c = GetParam();
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    fonttest::ScratchDir scratch;
    const double ab = HarfBuzzWidth("ab", scratch.path), cWidth = HarfBuzzWidth("c", scratch.path);
    const double wide = c.turned ? kGraphicHeight : kGraphicWidth, high = c.turned ? kGraphicWidth : kGraphicHeight;

    std::string body = GraphicLine(c.rotation) +
                       TraceValues({Get(4, "atomCount"), Get(4, "hasGraphicElement"), Get(4, "rawTextLength"),
                                 Get(4, "textWidth"), Get(4, "ascent"), Get(4, "descent"), Get(4, "totalAscent"),
                                 Get(4, "totalDescent"), Get(4, "numChildren")});
    for (int a = 0; a < 4; ++a)
        body += TraceAtom(a);
    body += TraceValues({Get(6, "parent") + "        getproperty parent\n" + GetLocal(4) + "        strictequals\n",
                      Get(6, "parent") + "        getproperty x\n", Get(6, "parent") + "        getproperty y\n",
                      Get(6, "parent") + "        getproperty rotation\n",
                      Call(4, "getAtomIndexAtPoint",
                           "        pushdouble " + std::to_string(kLineX + ab + wide / 2) + "\n" +
                               "        pushdouble " + std::to_string(kLineY - high / 2) + "\n",
                           2),
                      Call(4, "getAtomIndexAtCharIndex", PushInt(2), 1)});
    Movie m(DocumentSwf(body));
    ASSERT_EQ(m.lines.size(), 6u) << Joined(m.lines);
    const std::vector<double> line = Numbers(m.lines[0]);
    ASSERT_EQ(line.size(), 9u) << m.lines[0];
    const double slack = 3.0 / 2048;
    EXPECT_EQ(line[0], 4);
    EXPECT_EQ(line[1], 1);
    EXPECT_EQ(line[2], 4);
    EXPECT_NEAR(line[3], ab + wide + cWidth, slack);
    const double ascent = line[4], descent = line[5];
    // DejaVu Sans's typographic ascender (1556 units) is below the graphic's top.
    EXPECT_NEAR(ascent, 1556.0 / 2048 * kSize, 1.0 / 2048);
    EXPECT_NEAR(line[6], high, slack);
    EXPECT_NEAR(line[7], descent, slack);
    EXPECT_EQ(line[8], 1) << "the holder is the line's one child";

    // Atoms: "a", "b", the graphic, "c".
    const double lefts[] = {0, -1, ab, ab + wide};
    for (int a = 0; a < 4; ++a) {
        SCOPED_TRACE(testing::Message() << "atom " << a);
        const std::vector<double> v = Numbers(m.lines[size_t(1 + a)]);
        ASSERT_EQ(v.size(), 8u) << m.lines[size_t(1 + a)];
        EXPECT_EQ(v[0], a);
        EXPECT_EQ(v[1], a + 1);
        if (lefts[a] >= 0)
            EXPECT_NEAR(v[2], lefts[a], slack);
        if (a == 2) {
            EXPECT_NEAR(v[4], wide, slack);
            EXPECT_NEAR(v[3], -high, slack);
            EXPECT_NEAR(v[3] + v[5], descent, slack);
            EXPECT_EQ(v[6], 1) << "the graphic is the shape";
        } else {
            EXPECT_NEAR(v[3], -ascent, slack);
            EXPECT_EQ(v[7], 1) << "a text atom has no graphic";
        }
    }
    const std::vector<double> holder = Numbers(m.lines[5]);
    ASSERT_EQ(holder.size(), 6u) << m.lines[5];
    EXPECT_EQ(holder[0], 1) << "the holder stands in the line";
    // Positions are whole twips.
    EXPECT_NEAR(holder[1], ab + c.holderDx, 0.05);
    EXPECT_NEAR(holder[2], c.holderDy, 0.05);
    EXPECT_NEAR(holder[3], c.degrees, 1e-9);
    EXPECT_EQ(holder[4], 2) << "the point in the graphic finds its atom";
    EXPECT_EQ(holder[5], 2);

    // The red box covers exactly the atom's place above the baseline.
    const std::vector<uint8_t> frame = StageFrame(m);
    ASSERT_EQ(frame.size(), size_t(kTestStageWidth * kTestStageHeight * 4));
    int minX = kTestStageWidth, maxX = -1, minY = kTestStageHeight, maxY = -1, red = 0;
    int inkLeft = 0, inkRight = 0;
    for (int32_t y = 0; y < kTestStageHeight; ++y)
        for (int32_t x = 0; x < kTestStageWidth; ++x) {
            const uint8_t* p = frame.data() + (size_t(y) * kTestStageWidth + size_t(x)) * 4;
            // Four bytes, blue first.
            if (p[2] > 200 && p[1] < 60 && p[0] < 60) {
                ++red;
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            } else if (StageInk(frame, x, y) > 64 && y > kLineY - 20 && y < kLineY + 6) {
                inkLeft += x < kLineX + ab;
                inkRight += x >= kLineX + ab + wide;
            }
        }
    const double left = kLineX + ab;
    EXPECT_NEAR(minX, std::floor(left), 1);
    EXPECT_NEAR(maxX + 1, std::ceil(left + wide), 1);
    EXPECT_NEAR(minY, kLineY - high, 1);
    EXPECT_NEAR(maxY + 1, kLineY, 1);
    EXPECT_NEAR(red, wide * high, 2 * (wide + high));
    EXPECT_GT(inkLeft, 20) << "\"ab\" is drawn before the graphic";
    EXPECT_GT(inkRight, 10) << "\"c\" is drawn after it";
}

const RotationCase kRotationCases[] = {
    {"rotate0", 0, 0, -kGraphicHeight, false},
    {"rotate90", 90, kGraphicHeight, -kGraphicWidth, true},
    {"rotate180", 180, kGraphicWidth, 0, false},
    {"rotate270", -90, 0, 0, true},
};
INSTANTIATE_TEST_SUITE_P(FourTurns, GraphicRotations, testing::ValuesIn(kRotationCases),
                         [](const testing::TestParamInfo<RotationCase>& i) { return std::string(i.param.rotation); });

// The element's own text and defaults; a second graphic replaces the first in the holder; a
// graphic may not hold the line its holder stands in.
TEST_F(TextGraphicElements, HoldOneGraphicAndStandForOneCharacter)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    std::string body =
        "        findpropstrict \"kestrel.text.engine\"::GraphicElement\n"
        "        constructprop \"kestrel.text.engine\"::GraphicElement, 0\n        coerce_a\n        setlocal 7\n" +
        TraceValues({Get(7, "rawText") + "        getproperty length\n",
                  Get(7, "rawText") + PushInt(0) + "        callproperty charCodeAt, 1\n",
                  Get(7, "text") + Str("") + "        strictequals\n", Get(7, "elementWidth"),
                  Get(7, "elementHeight"), Get(7, "graphic") + "        pushnull\n        strictequals\n",
                  Get(7, "textBlockBeginIndex"),
                  "        getlex \"kestrel.text.engine\"::ContentElement\n        getproperty GRAPHIC_ELEMENT\n"});
    // Two sprites given in turn: the first leaves the holder.
    auto sprite = [](int reg) {
        return "        findpropstrict \"kestrel.display\"::Sprite\n        constructprop \"kestrel.display\"::Sprite, 0\n"
               "        coerce_a\n        setlocal " +
               std::to_string(reg) + "\n";
    };
    body += sprite(10) + sprite(11) + GetLocal(7) + GetLocal(10) + "        setproperty graphic\n" + GetLocal(7) + GetLocal(11) +
            "        setproperty graphic\n" +
            TraceValues({Get(10, "parent") + "        pushnull\n        strictequals\n",
                      Get(11, "parent") + "        getproperty numChildren\n",
                      Get(11, "parent") + "        getproperty parent\n        pushnull\n        strictequals\n"});
    // The group's text leaves the graphic out; its raw text keeps it.
    body += GraphicLine("") +
            TraceValues({Get(5, "text"), Get(5, "rawText") + "        getproperty length\n",
                      Get(7, "textBlockBeginIndex")});
    // The document holds the line, which holds the holder: the document as the graphic would
    // hold itself.
    body += TryErrorId(1, GetLocal(7) + "        getlocal0\n        setproperty graphic\n");
    Movie m(DocumentSwf(body));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"1 65007 true 15 15 true -1 65007", "true 1 true", "abc 4 2",
                                                 "2150"}));
}

// Content of file version 10 lays a graphic element without a graphic out as nothing (its text
// index still counts); from version 11 it takes its place, an atom without a graphic.
TEST_F(TextGraphicElements, WithoutAGraphicTakePlaceFromVersion11)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string body =
        GraphicLine("", false) + TraceValues({Get(4, "atomCount"), Get(4, "rawTextLength"),
                                           Call(4, "getAtomTextBlockBeginIndex", PushInt(2), 1),
                                           Call(4, "getAtomGraphic", PushInt(2), 1) + "        pushnull\n        strictequals\n",
                                           Get(4, "numChildren")});
    EXPECT_EQ(PlayDocument(body, 10), (std::vector<std::string>{"3 4 3 true 0"}));
    EXPECT_EQ(PlayDocument(body, 11), (std::vector<std::string>{"4 4 2 true 1"}));
}

// A new width makes the lines invalid and the next line lays the graphic out at it; a line
// made again keeps the holder as its only child; a graphic with an event mirror gives one
// region, its atom's box in whole twips.
TEST_F(TextGraphicElements, ChangesReachTheLinesAndMirrorsCoverTheAtom)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string mirror = "        findpropstrict \"kestrel.events\"::EventDispatcher\n"
                               "        constructprop \"kestrel.events\"::EventDispatcher, 0\n        coerce_a\n"
                               "        setlocal 10\n" +
                               GetLocal(7) + GetLocal(10) + "        setproperty eventMirror\n";
    std::string body = GraphicLine("", true, mirror);
    body += Call(4, "getAtomBounds", PushInt(2), 1) + "        coerce_a\n        setlocal 9\n" +
            Call(4, "getMirrorRegion", GetLocal(10), 1) + "        coerce_a\n        setlocal 11\n" +
            TraceValues({Get(4, "mirrorRegions") + "        getproperty length\n",
                      Get(11, "bounds") + "        getproperty x\n", Get(9, "x"),
                      Get(11, "bounds") + "        getproperty width\n", Get(9, "width"),
                      Get(11, "element") + GetLocal(7) + "        strictequals\n"});
    body += GetLocal(7) + PushInt(50) + "        setproperty elementWidth\n" + TraceValues({Get(4, "validity")}) +
            GetLocal(3) + GetLocal(4) + "        callproperty recreateTextLine, 1\n        pop\n" +
            TraceValues({Get(4, "validity"), Get(4, "numChildren"),
                      Call(4, "getAtomBounds", PushInt(2), 1) + "        getproperty width\n",
                      Get(6, "parent") + "        getproperty parent\n" + GetLocal(4) + "        strictequals\n"});
    Movie m(DocumentSwf(body));
    ASSERT_EQ(m.lines.size(), 3u) << Joined(m.lines);
    const std::vector<double> region = Numbers(m.lines[0]);
    ASSERT_EQ(region.size(), 6u) << m.lines[0];
    EXPECT_EQ(region[0], 1);
    EXPECT_DOUBLE_EQ(region[1], std::trunc(region[2] * 20) / 20);
    EXPECT_NEAR(region[3], region[4], 0.05);
    EXPECT_EQ(region[5], 1);
    EXPECT_EQ(m.lines[1], "invalid");
    EXPECT_EQ(m.lines[2], "valid 1 50 true");
}

}  // namespace
}  // namespace graphic_elements_test
