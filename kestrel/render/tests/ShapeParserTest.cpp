/*
 * Feeds hand-assembled shape bytes to ShapeParser and checks the fill edges, stroke calls and
 * styles that come out. Parse connects a parser to an edge pool, an edge list and a Recorder, runs
 * BuildEdges, and returns them together with a copy of the edges in drawing order. Other tests
 * drive Init, ReadStyles and ReadRecord themselves to look at a single step or to supply a movie
 * and bitmaps. Edges point at fill styles reached through the parser, so a result must stay alive
 * while its edges are examined. Matrices are 16.16 fixed point, with 0x10000 for 1.0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/render/tests/ShapeWriter.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using namespace kshape;
using swftest::SwfBuilder;
using swftest::Writer;
using shapetest::ShapeWriter;

namespace {

// A pair compares both coordinates in one expectation, and a failure prints both numbers.
std::pair<int32_t, int32_t> XY(const SPOINT& p)
{
    return {p.x, p.y};
}

// Writes each stroke call as a line of text, so one string comparison checks the calls, their
// order and their coordinates, and an empty log means that no line was drawn.
class Recorder : public StrokeSink {
public:
    void BeginPath(const ShapeLineStyle& style, int32_t index) override
    {
        // The width is the one handed to the sink, after the matrix: a 20-twip line under a
        // doubling matrix logs w40.
        log += "begin " + std::to_string(index) + " w" + std::to_string(style.width) + "\n";
    }
    // Only the end points are logged, so a curve reads like a straight edge and its control point
    // goes unchecked here.
    void AddCurve(const ShapeCurve& c) override
    {
        log += "edge " + std::to_string(c.anchor1.x) + "," + std::to_string(c.anchor1.y) + " " + std::to_string(c.anchor2.x) +
               "," + std::to_string(c.anchor2.y) + "\n";
    }
    void EndPath() override { log += "end\n"; }
    std::string log;
};

// The defaults describe plain, recent content: an identity matrix, version 13 so that far
// coordinates are not clamped, strict index checks and no movie to look characters up in.
struct Options {
    int32_t version = 13;
    SMATRIX matrix{0x10000, 0, 0, 0x10000, 0, 0, 0};
    uint8_t rgba = 0;
    uint8_t lineStyleKind = 0;
    uint8_t tolerant = 0;
    uint8_t nonZeroWinding = 0;
    bool clipLayer = false;
    bool noLines = false;
    ScriptPlayer* movie = nullptr;
};

// Keeps the parser together with everything it points at. The destructor body runs before any
// member is destroyed, so the edges go back to the pool while the pool still exists.
struct Parsed {
    ShapeParser parser;
    EdgePool pool;
    REdge* list = nullptr;
    Recorder strokes;
    // These are copies, so a test can index them freely. Their fill pointers still refer to the
    // parser's styles, and the destructor frees the originals through list.
    std::vector<REdge> edges; // oldest first
    bool error = false;
    ~Parsed() { pool.FreeList(list); }
};

// Options go in after Init and before BuildEdges, which does the reading. A failed parse still
// returns a result, so tests can look at both the error flag and whatever edges were made.
std::unique_ptr<Parsed> Parse(const std::vector<uint8_t>& bytes, const Options& o = {})
{
    // The parser stores the addresses of the pool, list and recorder inside this object, so it
    // lives on the heap and is handed over by pointer, never moved.
    auto p = std::make_unique<Parsed>();
    ShapeParser& s = p->parser;
    s.Init(o.movie, bytes.data(), 0, int32_t(bytes.size()), o.matrix);
    s.rgba = o.rgba;
    s.lineStyleKind = o.lineStyleKind;
    s.tolerant = o.tolerant;
    s.nonZeroWinding = o.nonZeroWinding;
    s.clipLayer = o.clipLayer;
    s.version = o.version;
    s.edgePool = &p->pool;
    s.edgeList = &p->list;
    s.strokes = &p->strokes;
    s.BuildEdges(true, o.noLines);
    for (REdge* e = p->list; e; e = e->next)
        p->edges.push_back(*e);
    // New edges are put at the head of the list, so the copy comes out newest first and has to be
    // turned round.
    std::reverse(p->edges.begin(), p->edges.end());
    p->error = s.Error();
    return p;
}

// A 100-twip square filled on its right side with fill 1, outlined with line 1.
std::vector<uint8_t> Square(int fill1 = 1, int line = 1)
{
    ShapeWriter s;
    s.Fills({0xFFFF0000}).Lines({{20, 0xFF0000FF}}).StyleBits(1, 1);
    s.Change(-1, fill1, line, true, 0, 0).Line(100, 0).Line(0, 100).Line(-100, 0).Line(0, -100).End();
    return s.w.bytes;
}

// The outline runs right, down, left and up from (0, 0). The second case doubles it and shifts it
// by 50, so the right side lands at 100 x 2 + 50 = 250.
TEST(ShapeParser, SquareBecomesTwoVerticalEdges)
{
    struct Case {
        SMATRIX m;
        int32_t scale, dx;
    } cases[] = {{{0x10000, 0, 0, 0x10000, 0, 0, 0}, 1, 0}, {{0x20000, 0, 0, 0x20000, 50, 0, 0}, 2, 50}};
    for (const Case& c : cases) {
        Options o;
        o.matrix = c.m;
        auto p = Parse(Square(), o);
        EXPECT_FALSE(p->error);
        ASSERT_EQ(p->edges.size(), 2u); // the horizontal sides make no edge
        const REdge& right = p->edges[0];
        const REdge& left = p->edges[1];
        EXPECT_EQ(right.x0, 100 * c.scale + c.dx);
        EXPECT_EQ(right.y1, 100 * c.scale);
        // The right side is drawn downwards and gives 1. The left side is drawn upwards and gives
        // -1, since edges are stored top to bottom and the direction keeps what the swap would
        // lose.
        EXPECT_EQ(right.direction, 1);
        EXPECT_EQ(left.x0, c.dx);
        EXPECT_EQ(left.direction, -1);
        for (const REdge& e : p->edges) {
            ASSERT_NE(e.fillA, nullptr);
            // The shape names fill 1 as its right-hand fill, yet the edge carries it in fillA with
            // fillB empty: a lone fill is always expected in the first place.
            EXPECT_EQ(e.fillA->sequence, 1); // fill 1 moved to the left side
            EXPECT_EQ(e.fillB, nullptr);
            EXPECT_EQ(e.rule, 1);
        }
        // All four sides reach the stroke sink, including the two horizontal ones that make no
        // fill edge. The width scales with the matrix but ignores the shift.
        EXPECT_EQ(p->strokes.log, "begin 1 w" + std::to_string(20 * c.scale) +
                                      "\nedge " + std::to_string(c.dx) + ",0 " + std::to_string(100 * c.scale + c.dx) +
                                      ",0\nedge " + std::to_string(100 * c.scale + c.dx) + ",0 " +
                                      std::to_string(100 * c.scale + c.dx) + "," + std::to_string(100 * c.scale) +
                                      "\nedge " + std::to_string(100 * c.scale + c.dx) + "," + std::to_string(100 * c.scale) +
                                      " " + std::to_string(c.dx) + "," + std::to_string(100 * c.scale) + "\nedge " +
                                      std::to_string(c.dx) + "," + std::to_string(100 * c.scale) + " " +
                                      std::to_string(c.dx) + ",0\nend\n");
    }
}

// Each row draws one vertical edge in a shape with two fills and one line. Indexes start at 1 and
// 0 means none, so 2 is the last valid fill. The rule is 0 with fills on both sides, 1 with a
// single fill, and 2 with a single fill under non-zero winding.
TEST(ShapeParser, StyleIndexesAndRules)
{
    struct Case {
        const char* name;
        int f0, f1, line;
        uint8_t tolerant, nonZero;
        bool error;
        int left, right; // style numbers, 0 for none
        uint8_t rule;
    } cases[] = {
        {"right fill only moves left", 0, 2, 0, 0, 0, false, 2, 0, 1},
        {"right fill only, non-zero winding", 0, 2, 0, 0, 1, false, 2, 0, 2},
        {"two fills", 1, 2, 0, 0, 0, false, 1, 2, 0},
        {"left fill only", 2, 0, 0, 0, 0, false, 2, 0, 1},
        {"fill index equal to the count is valid", 0, 2, 1, 0, 0, false, 2, 0, 1},
        {"fill index past the count", 0, 3, 0, 0, 0, true, 0, 0, 0},
        {"fill index past the count, tolerant", 1, 3, 0, 1, 0, false, 1, 0, 1},
        {"line index past the count", 1, 0, 2, 0, 0, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ShapeWriter s;
        // Two index bits can hold values up to 3, which leaves room to write a fill or line index
        // past the end of its array.
        s.Fills({0xFF112233, 0xFF445566}).Lines({{20, 0xFF000000}}).StyleBits(2, 2);
        s.Change(c.f0, c.f1, c.line, true, 0, 0).Line(0, 100).End();
        Options o;
        o.tolerant = c.tolerant;
        o.nonZeroWinding = c.nonZero;
        auto p = Parse(s.w.bytes, o);
        EXPECT_EQ(p->error, c.error) << c.name;
        // Rows with no left fill are the ones that fail, and a bad index must stop the parser
        // before it makes an edge. In the tolerant row the bad fill 3 counts as none, so fill 1
        // remains alone and takes rule 1.
        if (c.left == 0) {
            EXPECT_TRUE(p->edges.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(p->edges.size(), 1u) << c.name;
        const REdge& e = p->edges[0];
        EXPECT_EQ(e.fillA->sequence, c.left) << c.name;
        EXPECT_EQ(e.fillB ? e.fillB->sequence : 0, c.right) << c.name;
        EXPECT_EQ(e.rule, c.rule) << c.name;
    }
}

TEST(ShapeParser, StyleCountsAndNumbers)
{
    // 0xFF with an extended count of 3 still reads 255 fills; 200 lines need no escape.
    ShapeWriter s;
    s.w.U8(0xFF).U16(3);
    for (int i = 0; i < 255; ++i)
        s.w.U8(0).U8(uint8_t(i)).U8(0).U8(0);
    s.w.U8(200);
    for (int i = 0; i < 200; ++i)
        s.w.U16(uint16_t(i)).U8(0).U8(0).U8(uint8_t(i));
    s.StyleBits(8, 8);
    s.Change(255, -1, 200, true, 0, 0).Line(0, 10);
    // New styles: numbered after all earlier ones.
    s.Change(0, 0, 0, false, 0, 0, true);
    // The new arrays come with their own index widths. The change record after them uses 1 and 0
    // bits, no longer 8 and 8, and its index 1 means the first new fill.
    s.Fills({0xFF00FF00}).Lines({}).StyleBits(1, 0);
    s.Change(1, -1, -1).Line(0, 10).End();
    auto p = Parse(s.w.bytes);
    EXPECT_FALSE(p->error);
    ASSERT_EQ(p->edges.size(), 2u);
    EXPECT_EQ(p->edges[0].fillA->sequence, 255);
    EXPECT_EQ(p->edges[0].fillA->colour.r, 254);
    // Sequence numbers run on through fills and then lines of every array: 255 fills and 200 lines
    // come first, so the new fill is 456.
    EXPECT_EQ(p->edges[1].fillA->sequence, 255 + 200 + 1);
    EXPECT_EQ(p->edges[1].fillA->colour.g, 255);
    EXPECT_EQ(p->strokes.log.substr(0, 14), "begin 200 w199");
    // The count covers the current arrays only, while styleBase holds the 455 styles that went
    // before them.
    EXPECT_EQ(p->parser.fillCount, 1);
    EXPECT_EQ(p->parser.styleBase, 455);
}

// Steps through the records by hand, with no edge pool or stroke sink attached. ReadStyles has to
// come first because the records start after the style arrays and depend on the index widths
// stored there.
TEST(ShapeParser, StraightEdgeControlIsTheMidpoint)
{
    ShapeWriter s;
    s.Fills({}).Lines({}).StyleBits(0, 0).Move(0, 0).Line(3, 1).End();
    ShapeParser p;
    p.Init(nullptr, s.w.bytes.data(), 0, int32_t(s.w.bytes.size()), SMATRIX{0x10000, 0, 0, 0x10000, 0, 0, 0});
    ASSERT_TRUE(p.ReadStyles());
    ShapeCurve c;
    // A change record returns a mask of what it changed, here only the position. An edge returns 0
    // and fills in the curve, and the end has its own code.
    EXPECT_EQ(p.ReadRecord(c), ShapeParser::kMaskMoveTo);
    EXPECT_EQ(p.ReadRecord(c), 0);
    EXPECT_EQ(XY(c.anchor1), XY(SPOINT{0, 0}));
    EXPECT_EQ(XY(c.anchor2), XY(SPOINT{3, 1}));
    // Half of (3, 1) is (1.5, 0.5), and the integer midpoint drops both fractions.
    EXPECT_EQ(XY(c.control), XY(SPOINT{1, 0}));
    EXPECT_EQ(c.isLine, 1);
    EXPECT_EQ(p.ReadRecord(c), ShapeParser::kEndOfShape);
    EXPECT_FALSE(p.Error());
}

TEST(ShapeParser, StrokePaths)
{
    ShapeWriter s;
    s.Fills({0xFFFFFFFF}).Lines({{40, 0xFF000000}}).StyleBits(1, 1);
    s.Change(-1, 1, 1, true, 0, 0).Line(0, 10).Move(50, 50).Line(10, 0).Curve(5, 5, 5, 5).Change(-1, -1, 0).Line(1, 1).End();
    struct Case {
        const char* name;
        bool noLines, clip;
        const char* log;
    } cases[] = {
        {"a move ends the path and starts one with the same line", false, false,
         "begin 1 w40\nedge 0,0 0,10\nend\nbegin 1 w40\nedge 50,50 60,50\nedge 60,50 70,60\nend\n"},
        {"no lines", true, false, ""},
        {"clip layer", false, true, ""},
    };
    for (const Case& c : cases) {
        Options o;
        o.noLines = c.noLines;
        o.clipLayer = c.clip;
        auto p = Parse(s.w.bytes, o);
        EXPECT_FALSE(p->error) << c.name;
        EXPECT_EQ(p->strokes.log, c.log) << c.name;
        ASSERT_FALSE(p->edges.empty());
        // Fill edges are made in all three cases. A clip layer only needs the covered area, so its
        // fill has no colour type.
        EXPECT_EQ(p->edges[0].fillA->type, c.clip ? kFillNone : kFillSolid) << c.name;
    }
}

// Style arrays a clip layer's shape brings in part way are mask styles too: every region keeps
// the one mask fill, which stays at the head of the fill list, and no line is drawn.
TEST(ShapeParser, ClipLayerNewStylesStayMaskStyles)
{
    ShapeWriter s;
    s.Fills({0xFFFF0000}).Lines({{20, 0xFF0000FF}}).StyleBits(1, 1);
    s.Change(-1, 1, 1, true, 0, 0).Line(0, 100).Line(100, 0).Line(0, -100).Line(-100, 0);
    // Brings in new style arrays half way, the point at which ordinary styles could replace the
    // mask.
    s.Change(0, 0, 0, true, 200, 0, true);
    s.Fills({0xFF00FF00, 0xFF0000FF}).Lines({{40, 0xFFFF00FF}}).StyleBits(2, 1);
    s.Change(-1, 2, 1).Line(0, 100).Line(100, 0).Line(0, -100).Line(-100, 0).End();
    for (bool clip : {false, true}) {
        Options o;
        o.clipLayer = clip;
        auto p = Parse(s.w.bytes, o);
        EXPECT_FALSE(p->error);
        ASSERT_EQ(p->edges.size(), 4u) << clip;
        if (!clip) {
            // Each square gives two vertical edges, so the last one belongs to the second square.
            // Its fill 2 follows one fill and one line.
            EXPECT_EQ(p->edges.back().fillA->sequence, 2 + 2); // the first arrays' two styles go before
            EXPECT_NE(p->strokes.log, "");
            continue;
        }
        RFillStyle* head = *p->parser.fillList;
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->type, kFillNone);
        for (const REdge& e : p->edges)
            EXPECT_EQ(e.fillA, head);
        // Walks the whole fill list, not just the fills in use, so a second mask fill added by the
        // new arrays would be counted even if no edge pointed at it.
        int masks = 0;
        for (RFillStyle* f = head; f; f = f->next)
            masks += f->type == kFillNone;
        EXPECT_EQ(masks, 1);
        EXPECT_EQ(p->strokes.log, "");
    }
}

TEST(ShapeParser, ColoursAndExtendedLineStyles)
{
    ShapeWriter s;
    s.rgba = true;
    s.Fills({0x80FF0000, 0xFFFFFFFF});
    // Extended line styles: miter join with a small limit and a gradient fill; a
    // non-vertically-scaling line; a plain round-joined one.
    s.w.U8(3);
    // The fields are width, flags, and then a miter limit because 0x20 is set; 0x08 puts a fill
    // style where the colour would be. The limit is 8.8 fixed point, so 0x80 is 0.5 and comes out
    // as 0x100.
    s.w.U16(40).U16(0x20 | 0x08).U16(0x80); // limit below 1.0 is raised to it
    s.w.U8(0x12);
    s.w.MatrixRec({}).Align();
    // The first byte holds the reflect spread and a count of two. Each record is then a ratio
    // followed by red, green, blue and alpha.
    s.w.U8(0x40 | 2).U8(0).U8(1).U8(2).U8(3).U8(255).U8(255).U8(4).U8(5).U8(6).U8(200);
    s.w.U16(40).U16(0x02).U8(9).U8(9).U8(9).U8(255);
    s.w.U16(40).U16(0).U8(9).U8(9).U8(9).U8(255);
    s.StyleBits(2, 2).Change(1, 2, 1, true, 0, 0).Line(0, 10).End();
    Options o;
    o.rgba = 1;
    o.lineStyleKind = 2;
    o.matrix = SMATRIX{-0x20000, 0, 0, 0x10000, 0, 0, 0}; // mirrored and doubled horizontally
    auto p = Parse(s.w.bytes, o);
    ASSERT_FALSE(p->error);
    const ShapeParser& sp = p->parser;
    RFillStyle* half = sp.fills[1];
    // Solid colours are multiplied by alpha + 1 and shifted by 8, so that alpha 255 changes
    // nothing. Here 255 x 129 >> 8 = 128.
    EXPECT_EQ(half->colour.r, 255 * 129 >> 8);
    EXPECT_EQ(half->colour.a, 128);
    EXPECT_TRUE(IsTransparent(half));
    EXPECT_FALSE(IsTransparent(sp.fills[2]));

    ASSERT_EQ(sp.lineCount, 3);
    EXPECT_EQ(sp.lines[1].miterLimit, 0x100);
    RFillStyle* g = sp.lines[1].fill;
    EXPECT_EQ(g->type, kFillGradient);
    EXPECT_EQ(g->Gradient()->kind, kGradientFocal); // reflected radial: a focal one, focus 0
    EXPECT_EQ(g->Gradient()->focalRatio, 0);
    EXPECT_EQ(g->Gradient()->record.count, 2);
    EXPECT_EQ(g->Gradient()->record.colours[0], 0xFF010203u);
    // Gradient colours keep their plain channels: 4, 5 and 6 stay as written beside alpha 200
    // (0xC8). That alpha alone makes the gradient count as transparent.
    EXPECT_EQ(g->Gradient()->record.colours[1], 0xC8040506u);
    EXPECT_EQ(g->Gradient()->gradientBits, kSpreadReflect);
    EXPECT_TRUE(IsTransparent(g));
    // A line's gradient fill takes the line's own number, which follows the two fills.
    EXPECT_EQ(g->sequence, 2 + 1);
    // Scaled width: the length of (40, 40) mapped through the matrix over the root of two.
    EXPECT_EQ(sp.lines[1].width, 63);
    // Horizontal scaling only, mirrored: the magnitude of the mapped width.
    EXPECT_EQ(sp.lines[2].width, 80);
    // A style that gives no miter limit gets 3.0 in 8.8 form.
    EXPECT_EQ(sp.lines[3].miterLimit, 0x300);
}

TEST(ShapeParser, ColourTransformAppliesBeforePremultiplying)
{
    ShapeWriter s;
    s.rgba = true;
    s.Fills({0xFFFFFFFF}).Lines({}).StyleBits(1, 0).End();
    ShapeParser p;
    p.Init(nullptr, s.w.bytes.data(), 0, int32_t(s.w.bytes.size()), SMATRIX{0x10000, 0, 0, 0x10000, 0, 0, 0});
    p.rgba = 1;
    p.colorTransform.flags = ColorTransform::kHasMultiply | ColorTransform::kHasAdd;
    p.colorTransform.multiply[ColorTransform::kRed] = 128;
    p.colorTransform.multiply[ColorTransform::kAlpha] = 128;
    p.colorTransform.add[ColorTransform::kBlue] = -300;
    ASSERT_TRUE(p.ReadStyles());
    RFillStyle* f = p.fills[1];
    EXPECT_EQ(f->colour.a, 127);
    // The transform first takes red and alpha to 255 x 128 >> 8 = 127, then red is multiplied by
    // the new alpha: 127 x 128 >> 8 = 63.
    EXPECT_EQ(f->colour.r, 127 * 128 >> 8);
    // Green has no multiplier of its own and falls to 127 only through the new alpha.
    // Premultiplying by the old alpha of 255 would have left it at 255.
    EXPECT_EQ(f->colour.g, 255 * 128 >> 8);
    // 255 - 300 is below zero and is held at 0 instead of wrapping round.
    EXPECT_EQ(f->colour.b, 0);
    EXPECT_TRUE(IsTransparent(f));

    // The same transform over colours already in channel form.
    uint16_t colors[8] = {255, 255, 255, 255, 10, 20, 30, 40};
    ApplyToColors(p.colorTransform, colors, 2);
    // The channels run blue, green, red, alpha. Nothing is premultiplied here: green keeps its 255
    // and 20 beside the halved alpha, while red 30 becomes 15 and alpha 40 becomes 20.
    const uint16_t want[8] = {0, 255, 127, 127, 0, 20, 15, 20};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(colors[i], want[i]) << i;
}

TEST(ShapeParser, BadInputSetsTheErrorFlagAndNeverCrashes)
{
    // An unknown fill type.
    ShapeWriter bad;
    bad.w.U8(1).U8(0x05).U8(0).U8(0).U8(0).U8(0);
    bad.StyleBits(1, 0).Change(-1, 1, -1, true, 0, 0).Line(0, 10).End();
    auto p = Parse(bad.w.bytes);
    EXPECT_TRUE(p->error);
    EXPECT_TRUE(p->edges.empty());

    // Every truncation of a good shape stops with the error flag and frees what it made.
    ShapeWriter s;
    s.Fills({0xFF00FF00}).Lines({{20, 0xFF000000}}).StyleBits(1, 1);
    s.Change(-1, 1, 1, true, 10, 10).Curve(100, 0, 0, 100).Line(-100, -100);
    s.Change(0, 0, 0, false, 0, 0, true);
    s.Fills({0xFF0000FF}).Lines({}).StyleBits(1, 0).Change(1, -1, -1).Line(0, 10).End();
    auto whole = Parse(s.w.bytes);
    // The uncut shape has to parse first; otherwise the errors below could come from the shape
    // itself and not from the cut.
    ASSERT_FALSE(whole->error);
    for (size_t n = 0; n < s.w.bytes.size(); ++n) {
        std::vector<uint8_t> cut(s.w.bytes.begin(), s.w.bytes.begin() + long(n));
        auto t = Parse(cut);
        EXPECT_TRUE(t->error) << n;
        // Edges finished before the data ran out may stay in the list. The Parsed destructor
        // returns them to the pool on each pass.
        EXPECT_LE(t->edges.size(), whole->edges.size());
    }
    // A start outside the data.
    ShapeParser outside;
    // The start lies one byte past the end, so Init itself has to raise the flag before anything
    // is read.
    outside.Init(nullptr, s.w.bytes.data(), int32_t(s.w.bytes.size()) + 1, int32_t(s.w.bytes.size()),
                 SMATRIX{0x10000, 0, 0, 0x10000, 0, 0, 0});
    EXPECT_TRUE(outside.Error());
}

// Version 12 pulls x = 40000 back to 32639 and version 13 keeps it. Both ends are clamped alike,
// so the edge stays vertical.
TEST(ShapeParser, OldContentClampsFarCoordinates)
{
    struct Case {
        int32_t version;
        int32_t x;
    } cases[] = {{12, 32639}, {13, 40000}};
    for (const Case& c : cases) {
        ShapeWriter s;
        s.Fills({0xFF000000}).Lines({}).StyleBits(1, 0).Change(1, -1, -1, true, 40000, 0).Line(0, 100).End();
        Options o;
        o.version = c.version;
        auto p = Parse(s.w.bytes, o);
        ASSERT_EQ(p->edges.size(), 1u);
        EXPECT_EQ(p->edges[0].x0, c.x);
        EXPECT_EQ(p->edges[0].x1, c.x);
    }
}

// Through the dictionary: a DefineShape3 character's bytes, its bitmap fills resolved.
TEST(ShapeParser, ReadsDictionaryShapesAndResolvesBitmapFills)
{
    ShapeWriter s;
    s.rgba = true;
    s.w.U8(4);
    // Writes one bitmap fill: type, character id and matrix, then padding to a whole byte so that
    // the next fill type starts on one.
    auto bitmapFill = [&](uint8_t type, uint16_t id) { s.w.U8(type).U16(id).MatrixRec({}).Align(); };
    bitmapFill(0x42, 9);  // a bitmap, not smoothed
    bitmapFill(0x40, 77); // no such character
    bitmapFill(0x41, 50); // an import alias of the bitmap
    bitmapFill(0x43, 1);  // the shape itself, not a bitmap
    s.Lines({}).StyleBits(3, 0).Change(-1, 1, -1, true, 0, 0).Line(0, 10).End();
    Writer body;
    body.U16(1).RectRec({0, 100, 0, 100}).Raw(s.w.bytes);
    SwfBuilder b(10);
    // The bitmap tag only has to create character 9 with the bitmap type; the pixels come from the
    // Pixels object below.
    b.Tag(stagDefineBitsJPEG2, Writer().U16(9).U32(0).U32(0).bytes).Tag(stagDefineShape3, body.bytes).ShowFrame().End();
    auto l = Load(b.Build(), 0);
    ScriptPlayer& movie = *l->movie;
    // The alias is built by hand: an external character whose target is the real bitmap.
    CharacterDef* alias = movie.CreateCharacter(50);
    ASSERT_NE(alias, nullptr);
    alias->type = kCharExternal;
    alias->target = movie.FindCharacter(9);
    CharacterDef* shape = movie.FindCharacter(1);
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(movie.FindCharacter(9)->type, kCharBits);

    // The bitmap layer hands out the pixels of character 9 only.
    struct Pixels : BitmapSource {
        PixelBuffer bm;
        CharacterDef* owner = nullptr;
        // Answers for the real bitmap's definition alone, so fill 3 can only get pixels if the
        // parser follows the alias to its target before asking.
        PixelBuffer* PixelsOf(CharacterDef* c) override { return c == owner ? &bm : nullptr; }
    } pixels;
    ASSERT_TRUE(pixels.bm.Init(kPixel32, 2, 2));
    pixels.owner = movie.FindCharacter(9);

    for (uint8_t smooth : {0, 1}) {
        ShapeParser p;
        // Reading starts at offset 0 of the character's data, where the style arrays begin; the id
        // and bounds written into the tag are not part of it.
        p.Init(&movie, shape->Data(), 0, shape->dataLength, SMATRIX{0x10000, 0, 0, 0x10000, 0, 0, 0});
        p.rgba = 1;
        p.smoothBitmaps = smooth;
        p.bitmaps = &pixels;
        EdgePool pool;
        REdge* list = nullptr;
        p.version = movie.GetMovieVersion();
        p.edgePool = &pool;
        p.edgeList = &list;
        p.BuildEdges(true, false);
        EXPECT_FALSE(p.Error());
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->fillA, p.fills[1]);
        ASSERT_EQ(p.fills[1]->type, kFillBitmap);
        EXPECT_EQ(p.fills[1]->Bitmap()->bitmap, &pixels.bm);
        // The unsmoothed type 0x42 still becomes smooth when smoothBitmaps is set. Fill 3 already
        // asks for smoothing, so its code is the same on both passes.
        EXPECT_EQ(p.fills[1]->Bitmap()->fillCode, smooth ? kBitmapRepeatSmooth : kBitmapRepeatHard);
        ASSERT_EQ(p.fills[3]->type, kFillBitmap);
        EXPECT_EQ(p.fills[3]->Bitmap()->fillCode, kBitmapClipSmooth);
        for (int i : {2, 4}) {
            // An id that is missing or names something other than a bitmap does not fail the
            // shape: the fill turns into one fixed solid colour and the error flag stays clear.
            EXPECT_EQ(p.fills[size_t(i)]->type, kFillSolid) << i;
            EXPECT_EQ(p.fills[size_t(i)]->colour, (RunPixel{0, 0, 255, 255})) << i;
        }
        // There is no Parsed here to do it, so the list is returned to the pool by hand before
        // both go out of scope.
        pool.FreeList(list);
    }
}

} // namespace
