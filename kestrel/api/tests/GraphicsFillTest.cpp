// Gradients, paths and triangles from script: what they record in the drawing-command list and
// the errors of their arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/GraphicsSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/shape/DrawCommands.h"

using namespace kestrel_api_test;
using kshape::DrawCommandList;

namespace {

// The commands of the shape's list, one line each (paths and meshes start with a move to 0, 0); gradients
// with their entries and matrix.
std::vector<std::string> Commands(Movie& m)
{
    // The shape is child 0 of the root clip. Each step to its list is guarded, so a missing root,
    // child, node or list gives an empty result, which compares equal to a drawing that recorded
    // nothing.
    std::vector<std::string> out;
    kestrel_api::DisplayObjectObject* root = m.host.RootClip();
    kestrel_api::DisplayObjectObject* shape = root ? root->childAt(0) : nullptr;
    const DrawCommandList* list = shape && shape->node ? shape->node->DrawCommands() : nullptr;
    if (!list)
        return out;
    list->ForEach([&](const uint32_t* c) {
        using L = DrawCommandList;
        char text[512];
        // The low byte of a command's first word is its kind; the cases below read the other
        // fields by their byte offsets in the command.
        switch (c[0] & 0xFF) {
        case L::kGradientFill: {
            // The entries and matrix are held apart from the command and looked up through the
            // list. The lookup may give null, and then the line ends at the colon after the flags.
            const L::Gradient* g = list->GradientOf(c);
            int n = std::snprintf(text, sizeof text, "gradient %s%s flags %x:", L::Half(c, 6) ? "linear" : "radial",
                                  L::Byte(c, 5) ? " line" : "", unsigned(L::Int(c, 24)));
            // snprintf returns the length it wanted, so n is checked before each entry: stopping
            // at 400 of 512 bytes leaves room for the matrix and keeps sizeof text - n from
            // wrapping. Sixteen entries such as " 255:ff000001" take 208 bytes, well inside the
            // limit.
            for (int i = 0; g && i < g->record.count && n < 400; ++i)
                n += std::snprintf(text + n, sizeof text - size_t(n), " %d:%08x", g->record.ratios[i],
                                   g->record.colours[i]);
            if (g)
                std::snprintf(text + n, sizeof text - size_t(n), " m %.4f %.4f %.4f %.4f %d %d", g->matrix.GetA(),
                              g->matrix.GetB(), g->matrix.GetC(), g->matrix.GetD(), g->matrix.tx, g->matrix.ty);
            break;
        }
        // Only the winding is printed, 0 for even-odd and 1 for non-zero. The path's points do not
        // show in the line, so cases that compare it cannot tell two paths with the same winding
        // apart.
        case L::kPath: std::snprintf(text, sizeof text, "path winding %d", L::Int(c, 20)); break;
        case L::kTriangles: std::snprintf(text, sizeof text, "triangles"); break;
        default: std::snprintf(text, sizeof text, "%s", DescribeCommand(c).c_str());
        }
        out.push_back(text);
    });
    return out;
}

// Holds copies of the strings, so it stays valid after the movie that produced them is gone.
struct Outcome {
    std::vector<std::string> lines;    // the trace output
    std::vector<std::string> commands; // the shape's drawing
};

// Builds a movie around the script body and takes its results before the movie is destroyed on
// return. Tests that compare live pointers cannot use this and keep a Movie of their own.
Outcome Draw(const std::string& body)
{
    MovieSpec spec;
    spec.source = DocumentSource(WithGraphics(body));
    Movie m(BuildMovie(spec));
    return {m.lines, Commands(m)};
}

// One script body with what it must leave behind. The commands are compared whether or not an
// error is expected, so an error case with an empty list also says that the failed call recorded
// nothing, not even the leading move.
struct DrawCase {
    const char* what;
    std::string body;
    std::vector<std::string> commands;
    std::string firstLine; // the start of the uncaught error's line, when one is expected
};

// An empty firstLine demands an empty trace. Otherwise only the first trace line is looked at, and
// only its beginning, so the wording after the error number is free to vary.
void Expect(const DrawCase& c)
{
    Outcome o = Draw(c.body);
    EXPECT_EQ(o.commands, c.commands) << c.what << "\n" << Joined(o.commands);
    if (c.firstLine.empty()) {
        EXPECT_TRUE(o.lines.empty()) << c.what << "\n" << Joined(o.lines);
    } else {
        // Guards lines[0] below. A failed ASSERT returns from this function only, so the calling
        // test goes on with its next case.
        ASSERT_FALSE(o.lines.empty()) << c.what;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test: 0 when the line begins with firstLine, npos otherwise.
        EXPECT_EQ(o.lines[0].rfind(c.firstLine, 0), 0u) << c.what << "\n" << Joined(o.lines);
    }
}

// The numbers are decimal RGB, 16711680 being ff0000 and 255 being 0000ff. The recorded entries
// carry the alpha in front, so at full alpha they read ffff0000 and ff0000ff.
const std::string kRedBlue = ArrayOf({"16711680", "255"});

TEST(GraphicsFill, GradientsRecordTheirEntriesFlagsAndMatrix)
{
    // Leaves a Matrix in register 3, set up by createGradientBox(200, 100, 0, 10, 20). The
    // expected scales are 200 / 1638.4 = 0.1221 and 100 / 1638.4 = 0.0610. The offset is the
    // middle of the box in twips: (10 + 200 / 2) * 20 = 2200 and (20 + 100 / 2) * 20 = 1400.
    const std::string box = "        findpropstrict \"kestrel.geom\"::Matrix\n"
                            "        constructprop \"kestrel.geom\"::Matrix, 0\n        coerce_a\n        setlocal3\n"
                            "        getlocal3\n        pushshort 200\n        pushshort 100\n        pushbyte 0\n"
                            "        pushbyte 10\n        pushbyte 20\n        callpropvoid createGradientBox, 5\n";
    // Default ratios are spread evenly and cut to whole numbers: the middle one of three is 255 /
    // 2 = 127. An alpha of 0.5 likewise becomes 7f, and an alpha of 0 keeps the colour, 000000ff.
    // A line width of 4 pixels is recorded as 80 twips.
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> commands;
    } cases[] = {
        {"linear, default ratios, alphas and matrix",
         Call("beginGradientFill", Str("linear") + kRedBlue + kNull + kNull, 4),
         {"gradient linear flags 0: 0:ffff0000 255:ff0000ff m 0.1221 0.0000 0.0000 0.1221 0 0"}},
        {"three colours get ratios 0, 127, 255; alphas scale the entries",
         Call("beginGradientFill",
              Str("linear") + ArrayOf({"16711680", "65280", "255"}) + ArrayOf({"1", "0.5", "0"}) + kNull, 4),
         {"gradient linear flags 0: 0:ffff0000 127:7f00ff00 255:000000ff m 0.1221 0.0000 0.0000 0.1221 0 0"}},
        {"a gradient box; reflect and linear RGB",
         box + Call("beginGradientFill",
                    Str("linear") + kRedBlue + kNull + ArrayOf({"0", "200"}) + "        getlocal3\n" + Str("reflect") +
                        Str("linearRGB"),
                    7),
         {"gradient linear flags a00: 0:ffff0000 200:ff0000ff m 0.1221 0.0000 -0.0000 0.0610 2200 1400"}},
        {"radial with a focal point, repeat",
         Call("beginGradientFill",
              Str("radial") + kRedBlue + kNull + kNull + kNull + Str("repeat") + Str("rgb") + "        pushdouble 0.5\n",
              8),
         {"gradient radial flags 1080: 0:ffff0000 255:ff0000ff m 0.1221 0.0000 0.0000 0.1221 0 0"}},
        {"a focal point past the edge stops at it",
         Call("beginGradientFill",
              Str("radial") + kRedBlue + kNull + kNull + kNull + kNull + kNull + "        pushdouble -2\n", 8),
         {"gradient radial flags 101: 0:ffff0000 255:ff0000ff m 0.1221 0.0000 0.0000 0.1221 0 0"}},
        {"a line gradient",
         Call("lineStyle", "        pushbyte 4\n", 1) + Call("lineGradientStyle", Str("linear") + kRedBlue + kNull + kNull, 4),
         {"line width 80 none 0 flags 0 miter 0 alpha 25500", "gradient linear line flags 0: 0:ffff0000 255:ff0000ff m 0.1221 0.0000 0.0000 0.1221 0 0"}},
        {"arrays of unequal length record nothing",
         Call("beginGradientFill", Str("linear") + ArrayOf({"1", "2", "3"}) + ArrayOf({"1", "1"}) + kNull, 4), {}},
        {"a ratio past 255 records nothing",
         Call("beginGradientFill", Str("linear") + kRedBlue + kNull + ArrayOf({"0", "256"}), 4), {}},
    };
    // In the radial cases the focal point sits in the low bits of the flags, in 255ths: 0.5 gives
    // 128, hex 80, and -2 is held at -1, which is -255, or 101 as a nine-bit two's complement
    // number.
    for (const Case& c : cases) {
        Outcome o = Draw(c.body);
        // Holds for the rejected arrays too: unequal lengths and a ratio of 256 drop the gradient
        // silently, without an error in the trace.
        EXPECT_TRUE(o.lines.empty()) << c.what << "\n" << Joined(o.lines);
        EXPECT_EQ(o.commands, c.commands) << c.what << "\n" << Joined(o.commands);
    }
    // More than 16 colours keep the first 16.
    std::vector<std::string> twenty(20, "1");
    // The last entry must have ratio 255, so the default ratios are spread over the 16 colours
    // kept. Spread over all 20, the sixteenth would get 15 * 255 / 19 = 201.
    Outcome many = Draw(Call("beginGradientFill", Str("linear") + ArrayOf(twenty) + kNull + kNull, 4));
    // Stops the test here when nothing was recorded, since the checks below index the first
    // command.
    ASSERT_EQ(many.commands.size(), 1u);
    EXPECT_NE(many.commands[0].find(" 255:ff000001 m"), std::string::npos) << many.commands[0];
    // Sixteen entries have one colon each, and the header has one more after the flags, hence 17.
    EXPECT_EQ(std::count(many.commands[0].begin(), many.commands[0].end(), ':'), 17) << many.commands[0];
}

TEST(GraphicsFill, PathsAndTrianglesAndTheirErrors)
{
    // Four commands, a move and three lines, with one x, y pair each: eight numbers in all. The
    // int vector is pushed first, as drawPath takes its commands before its data.
    const std::string square = VectorOf("int", {"1", "2", "2", "2"}) +
                               VectorOf("double", {"0", "0", "10", "0", "10", "10", "0", "10"});
    // Six x, y vertices, enough for two triangles without indices. The cases below vary around
    // that count: 18 uvt numbers are three per vertex, while 15 fit neither two nor three per
    // vertex, and index 99 lies past the last vertex, 5.
    const std::string twelve = VectorOf("double", {"0", "0", "10", "0", "0", "10", "10", "0", "10", "10", "0", "10"});
    // Bad shapes of data fall into two groups. Odd data, wrong lengths and unknown names raise an
    // error and record nothing, while commands that run out of data and indices past the vertices
    // still record their path or mesh. Null or empty commands record nothing and raise nothing.
    const DrawCase cases[] = {
        {"a path, even-odd by default", Call("drawPath", square, 2), {"M 0 0", "path winding 0"}, ""},
        {"a non-zero path", Call("drawPath", square + Str("nonZero"), 3), {"M 0 0", "path winding 1"}, ""},
        {"an empty command vector draws nothing",
         Call("drawPath", VectorOf("int", {}) + VectorOf("double", {"1", "2"}), 2), {}, ""},
        {"odd data", Call("drawPath", VectorOf("int", {"1"}) + VectorOf("double", {"1", "2", "3"}), 2), {},
         "ArgumentError: Error #2004"},
        {"an unknown winding", Call("drawPath", square + Str("clockwise"), 3), {}, "ArgumentError: Error #2008"},
        {"a null command vector draws nothing", Call("drawPath", kNull + VectorOf("double", {"1", "2"}), 2), {}, ""},
        {"commands that want more data than there is", Call("drawPath", VectorOf("int", {"1", "2", "3", "6", "2"}) +
                                                                            VectorOf("double", {"0", "0", "5", "5"}), 2),
         {"M 0 0", "path winding 0"}, ""},
        {"two triangles without indices", Call("drawTriangles", twelve, 1), {"M 0 0", "triangles"}, ""},
        {"nine vertex numbers", Call("drawTriangles", VectorOf("double", std::vector<std::string>(9, "1")), 1), {},
         "ArgumentError: Error #2004"},
        {"indices not in threes", Call("drawTriangles", twelve + VectorOf("int", {"0", "1"}), 2), {},
         "ArgumentError: Error #2004"},
        {"indices past the vertices are drawn around",
         Call("drawTriangles", twelve + VectorOf("int", {"0", "1", "99", "5", "4", "3"}), 2), {"M 0 0", "triangles"}, ""},
        {"u, v, t per vertex", Call("drawTriangles", twelve + kNull + VectorOf("double", std::vector<std::string>(18, "0.5")), 3),
         {"M 0 0", "triangles"}, ""},
        {"uvt of the wrong length", Call("drawTriangles", twelve + kNull + VectorOf("double", std::vector<std::string>(15, "0")), 3),
         {}, "ArgumentError: Error #2004"},
        {"an unknown culling", Call("drawTriangles", twelve + kNull + kNull + Str("both"), 4), {},
         "ArgumentError: Error #2008"},
        {"a null gradient type", Call("beginGradientFill", kNull + kRedBlue + kNull + kNull, 4), {},
         "TypeError: Error #2007"},
        {"null colours", Call("beginGradientFill", Str("linear") + kNull + kNull + kNull, 4), {},
         "TypeError: Error #2007"},
        {"an unknown gradient type", Call("beginGradientFill", Str("conic") + kRedBlue + kNull + kNull, 4), {},
         "ArgumentError: Error #2008"},
        {"an array where a vector belongs",
         Call("drawPath", ArrayOf({"1"}) + VectorOf("double", {"1", "2"}), 2), {}, "TypeError: Error #1034"},
    };
    for (const DrawCase& c : cases)
        Expect(c);
}

TEST(GraphicsFill, PathsAndMeshesAreBookedWithTheMoviesCollector)
{
    const std::string square = VectorOf("int", {"1", "2", "2", "2"}) +
                               VectorOf("double", {"0", "0", "10", "0", "10", "10", "0", "10"});
    // The movie must outlive the checks, as they compare pointers into its drawing with the
    // address of its own collector.
    MovieSpec spec;
    spec.source = DocumentSource(WithGraphics(Call("drawPath", square, 2)));
    Movie m(BuildMovie(spec));
    kestrel_api::DisplayObjectObject* root = m.host.RootClip();
    kestrel_api::DisplayObjectObject* shape = root ? root->childAt(0) : nullptr;
    const DrawCommandList* list = shape && shape->node ? shape->node->DrawCommands() : nullptr;
    // Both asserts come before any dereference: the list may be missing, and so may its path
    // storage.
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->Paths(), nullptr);
    // Each of the three arrays carries its own collector pointer, so each is checked; one left
    // unset would not show in the other two.
    EXPECT_EQ(list->Paths()->commands.gc, &m.gc);
    EXPECT_EQ(list->Paths()->values.gc, &m.gc);
    EXPECT_EQ(list->Paths()->floats.gc, &m.gc);
}

TEST(GraphicsFill, RoundRectComplexAndCopyFrom)
{
    // A second shape in register 3, not shown, with a red square in its graphics.
    const std::string other = "        findpropstrict \"kestrel.display\"::Shape\n"
                              "        constructprop \"kestrel.display\"::Shape, 0\n        getproperty graphics\n"
                              "        coerce_a\n        setlocal3\n        getlocal3\n        pushint 16711680\n"
                              "        callpropvoid beginFill, 1\n        getlocal3\n        pushbyte 0\n        pushbyte 0\n"
                              "        pushbyte 5\n        pushbyte 5\n        callpropvoid drawRect, 4\n";
    // Gives the shape something to lose before copyFrom. Without this line, an empty result after
    // copying from null or from itself would prove nothing, because the drawing would have been
    // empty anyway.
    const std::string ownLine = Call("lineTo", "        pushbyte 1\n        pushbyte 1\n", 2);
    // Coordinates are in twips. A radius of 2 pixels is 40, so the outline starts at 200 - 40 =
    // 160 on the right edge. Each corner is two curves meeting at 45 degrees: 160 + 40 * 0.7071 =
    // 188, with the control point at 160 + 40 * 0.4142 = 177. Two radii of 20 on a side of 10 are
    // scaled to 5 each, 100 twips, so the bottom curves meet at 100, 200.
    const DrawCase cases[] = {
        {"one rounded corner at the bottom right",
         Call("drawRoundRectComplex", "        pushbyte 0\n        pushbyte 0\n        pushbyte 10\n        pushbyte 10\n"
                                      "        pushbyte 0\n        pushbyte 0\n        pushbyte 0\n        pushbyte 2\n", 8),
         {"M 200 160", "Q 200 177 188 188", "Q 177 200 160 200", "L 0 200", "L 0 0", "L 200 0", "L 200 160"}, ""},
        {"radii larger than the sides share them",
         Call("drawRoundRectComplex", "        pushbyte 0\n        pushbyte 0\n        pushbyte 10\n        pushbyte 10\n"
                                      "        pushbyte 0\n        pushbyte 0\n        pushbyte 20\n        pushbyte 20\n", 8),
         {"M 200 100", "Q 200 141 171 171", "Q 141 200 100 200", "Q 59 200 29 171", "Q 0 141 0 100", "L 0 0",
          "L 200 0", "L 200 100"}, ""},
        {"a NaN radius", Call("drawRoundRectComplex", "        pushbyte 0\n        pushbyte 0\n        pushbyte 10\n"
                                                      "        pushbyte 10\n        pushnan\n        pushbyte 0\n"
                                                      "        pushbyte 0\n        pushbyte 0\n", 8),
         {}, "ArgumentError: Error #2004"},
        {"copying another drawing replaces this one", ownLine + other + Call("copyFrom", "        getlocal3\n", 1),
         {"fill ff0000 none 0 alpha 25500", "M 0 0", "L 100 0", "L 100 100", "L 0 100", "L 0 0"}, ""},
        {"copying from itself leaves nothing", ownLine + Call("copyFrom", "        getlocal2\n", 1), {}, ""},
        {"copying from null clears", ownLine + Call("copyFrom", kNull, 1), {}, ""},
    };
    for (const DrawCase& c : cases)
        Expect(c);
}

TEST(GraphicsFill, RectanglesRoundTheirFarEdgesFromTheUnroundedCorner)
{
    // x is 0.4 twips and the width 0.2: the right edge lies at 0.6 twips, one whole twip, though
    // the corner alone rounds to 0.
    const std::string place = "        pushdouble 0.02\n        pushbyte 0\n        pushdouble 0.01\n"
                              "        pushdouble 0.01\n";
    // The height of 0.01 pixels is 0.2 twips and rounds to 0, so every y is 0 and the outlines
    // collapse to a line from 0 to 1. drawRect and drawRoundRect still record the sides of no
    // length; drawRoundRectComplex leaves them out and has only two lines.
    const DrawCase cases[] = {
        {"drawRect", Call("drawRect", place, 4), {"M 0 0", "L 1 0", "L 1 0", "L 0 0", "L 0 0"}, ""},
        {"drawRoundRect without corners", Call("drawRoundRect", place + "        pushbyte 0\n", 5),
         {"M 1 0", "L 0 0", "L 0 0", "L 1 0", "L 1 0"}, ""},
        {"drawRoundRectComplex without corners",
         Call("drawRoundRectComplex", place + "        pushbyte 0\n        pushbyte 0\n        pushbyte 0\n"
                                              "        pushbyte 0\n", 8),
         {"M 1 0", "L 0 0", "L 1 0"}, ""},
    };
    for (const DrawCase& c : cases)
        Expect(c);
}

// The bitmap core of the first bitmap fill of the node's drawing, or null.
BitmapDataCore* FirstFillBitmap(const SObject* node)
{
    // A null node or a node without a drawing gives null, which the caller has to check.
    const DrawCommandList* list = node ? node->DrawCommands() : nullptr;
    BitmapDataCore* found = nullptr;
    if (list)
        list->ForEach([&](const uint32_t* c) {
            // The kind is tested first, so that BitmapOf is asked only about bitmap fills.
            const DrawCommandList::BitmapRef* b = (c[0] & 0xFF) == DrawCommandList::kBitmapFill ? list->BitmapOf(c) : nullptr;
            // ForEach visits all commands, and the test of found keeps the first hit. A target of
            // another type makes the cast give null, so the search then goes on to the next bitmap
            // fill.
            if (!found && b && b->bitmap)
                found = dynamic_cast<BitmapDataCore*>(b->bitmap->target);
        });
    return found;
}

// A copied drawing is redrawn when a bitmap it fills with changes, and the bitmaps of the
// drawing it replaced let go of it.
TEST(GraphicsFill, ACopiedDrawingFollowsTheBitmapsItFillsWith)
{
    // Expects the graphics object on the stack already and uses it up, so each user pushes the
    // graphics again right before this text.
    const std::string square = "        pushbyte 0\n        pushbyte 0\n        pushbyte 4\n        pushbyte 4\n"
                               "        callpropvoid drawRect, 4\n";
    // Here graphics is the instruction that pushes the graphics object, not a name. It is emitted
    // twice because beginBitmapFill consumes the first push and drawRect needs another. The new
    // bitmap goes straight from the stack into the fill and is stored in no register.
    auto bitmapFill = [&](const char* graphics, int side) {
        return std::string("        ") + graphics + "\n        findpropstrict \"kestrel.display\"::BitmapData\n" +
               "        pushbyte " + std::to_string(side) + "\n        pushbyte " + std::to_string(side) +
               "\n        constructprop \"kestrel.display\"::BitmapData, 2\n        callpropvoid beginBitmapFill, 1\n" +
               "        " + graphics + "\n" + square;
    };
    // Its own drawing fills with a bitmap that a second shape shown (child 1) fills with too.
    const std::string body =
        "        findpropstrict \"kestrel.display\"::BitmapData\n        pushbyte 4\n        pushbyte 4\n"
        "        constructprop \"kestrel.display\"::BitmapData, 2\n        coerce_a\n        setlocal3\n"
        "        getlocal2\n        getlocal3\n        callpropvoid beginBitmapFill, 1\n        getlocal2\n" + square +
        "        findpropstrict \"kestrel.display\"::Shape\n        constructprop \"kestrel.display\"::Shape, 0\n"
        "        coerce_a\n        setlocal 4\n        getlocal0\n        getlocal 4\n        callpropvoid addChild, 1\n"
        "        getlocal 4\n        getproperty graphics\n        getlocal3\n        callpropvoid beginBitmapFill, 1\n"
        "        getlocal 4\n        getproperty graphics\n" + square +
        // Then a drawing of a shape not shown, with a bitmap of its own, replaces it.
        "        findpropstrict \"kestrel.display\"::Shape\n        constructprop \"kestrel.display\"::Shape, 0\n"
        "        getproperty graphics\n        coerce_a\n        setlocal 5\n" + bitmapFill("getlocal 5", 2) +
        Call("copyFrom", "        getlocal 5\n", 1);
    MovieSpec spec;
    spec.source = DocumentSource(WithGraphics(body));
    Movie m(BuildMovie(spec));
    // An uncaught script error would show in the trace; stopping on it keeps a half-run script
    // from being taken for a wrong copy.
    ASSERT_TRUE(m.lines.empty()) << Joined(m.lines);
    kestrel_api::DisplayObjectObject* root = m.host.RootClip();
    // Child 0 is the shape that is copied into, child 1 the one added by the script. The source of
    // the copy is never added, so it must not count here.
    ASSERT_TRUE(root && root->numChildren() == 2);
    SObject* copy = root->childAt(0)->node;
    SObject* other = root->childAt(1)->node;
    BitmapDataCore* copied = FirstFillBitmap(copy);
    // The replaced bitmap can no longer be reached through child 0, whose drawing now holds the
    // copied fill. Child 1 fills with the same 4 by 4 bitmap from register 3 and still leads to
    // it.
    BitmapDataCore* replaced = FirstFillBitmap(other);
    ASSERT_TRUE(copied && replaced);
    // The side tells the bitmaps apart: 2 is the one from the copied drawing, 4 would mean that
    // the old fill was still in place.
    EXPECT_EQ(copied->GetWidth(), 2);
    EXPECT_TRUE(copied->HasUser(copy));
    // Together with the next check: replacing the drawing takes only this node off the old
    // bitmap's users, while the other shape, which still fills with it, stays.
    EXPECT_FALSE(replaced->HasUser(copy));
    EXPECT_TRUE(replaced->HasUser(other));
}

} // namespace
