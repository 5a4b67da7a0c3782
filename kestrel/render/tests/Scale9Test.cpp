// The scale-9 grid: cell matrices, point mapping, and shapes and fills built through a grid.
#include <gtest/gtest.h>

#include <array>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/render/tests/RasterScene.h"
#include "kestrel/render/tests/ShapeWriter.h"

using namespace kshape;
using shapetest::ShapeWriter;
using swftest::Writer;

namespace {

SMATRIX Scale(double s)
{
    SMATRIX m{};
    m.kind = 1;
    m.fa = m.fd = float(s);
    return m;
}

SMATRIX Fixed(int32_t a, int32_t b, int32_t c, int32_t d)
{
    return SMATRIX{a, b, c, d, 0, 0, 0};
}

TEST(Scale9, WhenTheGridApplies)
{
    const SRECT bounds = SRECT::Make(0, 1000, 0, 1000);
    struct Case {
        const char* name;
        SRECT grid;
        SMATRIX node;
        SRECT content;
        bool applies;
    };
    const Case cases[] = {
        {"inside", SRECT::Make(200, 800, 200, 800), Fixed(0x20000, 0, 0, 0x20000), bounds, true},
        {"touching the left side", SRECT::Make(0, 800, 200, 800), Fixed(0x20000, 0, 0, 0x20000), bounds, false},
        {"touching the bottom", SRECT::Make(200, 800, 200, 1000), Fixed(0x20000, 0, 0, 0x20000), bounds, false},
        {"inverted grid", SRECT::Make(800, 200, 200, 800), Fixed(0x20000, 0, 0, 0x20000), bounds, false},
        {"mirrored node", SRECT::Make(200, 800, 200, 800), Fixed(-0x20000, 0, 0, 0x20000), bounds, false},
        {"rotated node", SRECT::Make(200, 800, 200, 800), Fixed(0, 0x10000, -0x10000, 0), bounds, false},
        {"slightly skewed", SRECT::Make(200, 800, 200, 800), Fixed(0x10000, 16, -16, 0x10000), bounds, true},
        {"empty content", SRECT::Make(200, 800, 200, 800), Fixed(0x10000, 0, 0, 0x10000), SRECT{}, false},
    };
    for (const Case& c : cases) {
        Scale9Mapper m;
        m.Reset(Scale(1), true);
        EXPECT_EQ(m.ComputeCells(c.grid, c.node, c.content), c.applies) << c.name;
    }
}

TEST(Scale9, CornersKeepTheirSize)
{
    // Content 0..1000 with a grid at 200..800, placed at twice the size.
    Scale9Mapper m;
    m.Reset(Scale(1), true);
    ASSERT_TRUE(m.ComputeCells(SRECT::Make(200, 800, 200, 800), Fixed(0x20000, 0, 0, 0x20000),
                               SRECT::Make(0, 1000, 0, 1000)));
    struct Case {
        SPOINT in, want;
    };
    const Case cases[] = {
        {{100, 100}, {100, 100}},   // top-left corner: unscaled
        {{500, 500}, {1000, 1000}}, // centre: 200 + 300 * 1600 / 600
        {{900, 900}, {1900, 1900}}, // bottom-right corner: moved, unscaled
        {{100, 900}, {100, 1900}},
        {{500, 100}, {1000, 100}},  // top edge: stretched along x only
        {{1000, 0}, {2000, 0}},
    };
    for (const Case& c : cases) {
        SPOINT p = m.Map(c.in);
        EXPECT_EQ(p.x, c.want.x) << c.in.x << "," << c.in.y;
        EXPECT_EQ(p.y, c.want.y) << c.in.x << "," << c.in.y;
    }

    // 100 wide with margins of 30, shown 40 wide: the corners shrink by rounded(40 / 61).
    Scale9Mapper narrow;
    narrow.Reset(Scale(1), false);
    const int32_t k = 0x10000 * 40 / 100;
    ASSERT_TRUE(narrow.ComputeCells(SRECT::Make(30, 70, 30, 70), Fixed(k, 0, 0, k), SRECT::Make(0, 100, 0, 100)));
    int32_t s = int32_t(std::lround(40.0 / 61.0 * 65536.0));
    int32_t corner = int32_t((30LL * s + 32768) >> 16);
    EXPECT_EQ(narrow.Map({30, 50}).x, corner);
    EXPECT_EQ(narrow.Map({70, 50}).x, 40 - corner);
}

// A shape built through the grid: the square's sides stretch to the node's size while the
// small square in the top-left corner keeps its size; a gradient filling the centre cell spans
// the stretched centre.
TEST(Scale9, ShapesAndFillsStretch)
{
    ShapeWriter s;
    s.rgba = true;
    s.Count(3);
    s.w.U8(0).U8(255).U8(0).U8(0).U8(255);
    s.w.U8(0).U8(0).U8(0).U8(255).U8(255);
    // Linear gradient over 200..800: the square of 32768 scaled by 600 / 32768, centred at 500.
    swftest::Matrix g;
    g.hasScale = true;
    g.scaleX = g.scaleY = int32_t(600LL * 65536 / 32768);
    g.tx = g.ty = 500;
    s.w.U8(0x10).MatrixRec(g).Align().U8(2).U8(0).U8(0).U8(0).U8(0).U8(255).U8(255).U8(255).U8(255).U8(255).U8(255);
    s.Lines({}).StyleBits(2, 0);
    s.Change(0, 1, -1, true, 0, 0).Line(1000, 0).Line(0, 1000).Line(-1000, 0).Line(0, -1000);
    s.Change(0, 2, -1, true, 50, 50).Line(100, 0).Line(0, 100).Line(-100, 0).Line(0, -100);
    s.Change(0, 3, -1, true, 200, 200).Line(600, 0).Line(0, 600).Line(-600, 0).Line(0, -600);
    s.End();

    RasterScene scene(100, 100, 1);
    const SMATRIX node = Fixed(0x20000, 0, 0, 0x20000);
    const SMATRIX toPixels = Scale(1.0 / 20);
    Scale9Mapper m;
    m.Reset(toPixels, true);
    ASSERT_TRUE(m.ComputeCells(SRECT::Make(200, 800, 200, 800), node, SRECT::Make(0, 1000, 0, 1000)));
    ShapeParser p;
    EdgePool pool;
    REdge* list = nullptr;
    p.Init(nullptr, s.w.bytes.data(), 0, int32_t(s.w.bytes.size()), ConcatMatrices(node, toPixels));
    p.rgba = 1;
    p.scale9 = &m;
    p.rasterContext = &scene.rc;
    p.version = 13;
    p.edgePool = &pool;
    p.edgeList = &list;
    p.unsplitEdges = true;
    p.BuildEdges(true, false);
    ASSERT_FALSE(p.Error());
    // Vertical sides as (x, top, bottom, fill); 2.5 and 7.5 pixels round to even.
    std::vector<std::array<int32_t, 4>> sides;
    for (REdge* e = list; e; e = e->next)
        if (e->x0 == e->x1)
            sides.push_back({e->x0, e->y0, e->y1, e->fillA->sequence});
    std::sort(sides.begin(), sides.end());
    const std::vector<std::array<int32_t, 4>> want = {
        {0, 0, 100, 1}, {2, 2, 8, 2}, {8, 2, 8, 2}, {10, 10, 90, 3}, {90, 10, 90, 3}, {100, 0, 100, 1},
    };
    ASSERT_EQ(sides.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(sides[i][0], want[i][0]) << i;
        EXPECT_EQ(std::min(sides[i][1], sides[i][2]), std::min(want[i][1], want[i][2])) << i;
        EXPECT_EQ(std::max(sides[i][1], sides[i][2]), std::max(want[i][1], want[i][2])) << i;
        EXPECT_EQ(sides[i][3], want[i][3]) << i;
    }
    // The gradient's square edges fall on the stretched centre's sides, pixels 10 and 90.
    RFillStyle* grad = p.fills[3];
    ASSERT_EQ(grad->type, kFillGradient);
    ASSERT_TRUE(grad->IsPrepared());
    for (auto [x, want] : {std::pair{10, -(1 << 22)}, {50, 0}, {90, 1 << 22}}) {
        int32_t u, v;
        TransformFixedPoint(grad->Gradient()->device, x << 8, 50 << 8, &u, &v);
        EXPECT_NEAR(u, want, (1 << 22) / 100) << x;
    }
    pool.FreeList(list);
}

} // namespace

namespace {

std::unique_ptr<CharacterDef> Character(int32_t type, const SRECT& bounds)
{
    auto c = std::make_unique<CharacterDef>();
    c->type = type;
    c->bounds = c->edgeBounds = bounds;
    return c;
}

// The bounds a node's grid divides: its own content and its children's, the children moved
// by their matrices except in timelines of movies before version 12; texts give nothing.
TEST(Scale9, NodeSourceBounds)
{
    DisplayList host;
    auto spriteDef = Character(kCharSprite, SRECT{});
    auto shapeDef = Character(kCharShape, SRECT::Make(0, 1000, 0, 500));
    auto textDef = Character(kCharEditText, SRECT::Make(0, 9000, 0, 9000));
    struct Case {
        const char* name;
        int32_t childVersion; // -1: no timeline
        SRECT expected;
    };
    const Case cases[] = {
        {"no timeline", -1, SRECT::Make(1000, 2000, 0, 500)},
        {"version 11", 11, SRECT::Make(0, 1000, 0, 500)},
        {"version 12", 12, SRECT::Make(1000, 2000, 0, 500)},
    };
    for (const Case& c : cases) {
        SObject sprite, shape, text;
        sprite.SetCharacter(spriteDef.get());
        shape.SetCharacter(shapeDef.get());
        text.SetCharacter(textDef.get());
        shape.matrix = SMATRIX{0x10000, 0, 0, 0x10000, 1000, 0, 0};
        text.depth = 2;
        sprite.InsertChild(&shape);
        sprite.InsertChild(&text);
        ScriptPlayer movie(&host);
        ScriptThread thread(&host);
        movie.version = c.childVersion;
        thread.movie = &movie;
        if (c.childVersion >= 0)
            shape.thread = &thread;
        EXPECT_EQ(sprite.GetScale9SourceBounds(), c.expected) << c.name;
        shape.thread = nullptr;
        sprite.UnlinkChild(&shape);
        sprite.UnlinkChild(&text);
    }
}

// The mapper of one rendering: a node's own grid, or the enclosing sprite's carried into the
// space of a shape or morph inside it.
TEST(Scale9, NodeMapper)
{
    auto spriteDef = Character(kCharSprite, SRECT{});
    auto shapeDef = Character(kCharShape, SRECT::Make(0, 1000, 0, 1000));
    auto textDef = Character(kCharEditText, SRECT::Make(0, 100, 0, 100));
    SObject sprite, shape, text;
    sprite.SetCharacter(spriteDef.get());
    shape.SetCharacter(shapeDef.get());
    text.SetCharacter(textDef.get());
    sprite.InsertChild(&shape);
    sprite.matrix = SMATRIX{0x20000, 0, 0, 0x20000, 0, 0, 0};
    const SMATRIX identity{0x10000, 0, 0, 0x10000, 0, 0, 0};
    shape.matrix = identity;

    Scale9Mapper own, carried;
    EXPECT_EQ(SObject::BuildScale9Mapper(&sprite, identity, own, nullptr), nullptr); // no grid
    sprite.SetScale9Grid(SRECT::Make(200, 800, 200, 800));
    EXPECT_EQ(sprite.GetScale9SourceBounds(), SRECT::Make(0, 1000, 0, 1000));
    const Scale9Mapper* g = SObject::BuildScale9Mapper(&sprite, identity, own, nullptr);
    ASSERT_EQ(g, &own);
    // The corner keeps its size, the far corner lands at twice the content's size.
    EXPECT_EQ(own.Map({100, 100}), (SPOINT{100, 100}));
    EXPECT_EQ(own.Map({1000, 1000}), (SPOINT{2000, 2000}));

    // A shape placed at (100, 0) in the sprite reaches the grid through its own matrix.
    shape.matrix = SMATRIX{0x10000, 0, 0, 0x10000, 100, 0, 0};
    const Scale9Mapper* s = SObject::BuildScale9Mapper(&shape, identity, carried, g);
    ASSERT_EQ(s, &carried);
    EXPECT_EQ(carried.Map({0, 100}), (SPOINT{100, 100}));
    EXPECT_EQ(carried.Map({900, 1000}), (SPOINT{2000, 2000}));
    // So it does when its own grid cannot apply (one touching its bounds).
    shape.SetScale9Grid(SRECT::Make(0, 500, 200, 800));
    Scale9Mapper fallback;
    s = SObject::BuildScale9Mapper(&shape, identity, fallback, g);
    ASSERT_EQ(s, &fallback);
    EXPECT_EQ(fallback.Map({0, 100}), (SPOINT{100, 100}));
    // A text field is not stretched by the sprite's grid.
    Scale9Mapper none;
    EXPECT_EQ(SObject::BuildScale9Mapper(&text, identity, none, g), nullptr);
    sprite.UnlinkChild(&shape);
}

// The cells take the number form of the node's movie: fixed before version 8, float from it.
TEST(Scale9, CellsTakeTheFormOfTheContent)
{
    DisplayList host;
    auto shapeDef = Character(kCharShape, SRECT::Make(0, 1000, 0, 1000));
    const SMATRIX identity{0x10000, 0, 0, 0x10000, 0, 0, 0};
    for (int32_t version : {7, 8}) {
        SObject shape;
        shape.SetCharacter(shapeDef.get());
        ScriptPlayer movie(&host);
        ScriptThread thread(&host);
        movie.version = version;
        thread.movie = &movie;
        shape.thread = &thread;
        shape.matrix = SMATRIX{0x20000, 0, 0, 0x20000, 0, 0, 0};
        shape.SetScale9Grid(SRECT::Make(200, 800, 200, 800));
        Scale9Mapper own;
        ASSERT_EQ(SObject::BuildScale9Mapper(&shape, identity, own, nullptr), &own) << version;
        for (const SMATRIX& cell : own.cells)
            EXPECT_EQ(cell.IsFloat(), version >= 8) << version;
        // Either form puts the far corner at twice the content's size.
        EXPECT_EQ(own.Map({1000, 1000}), (SPOINT{2000, 2000})) << version;
        shape.thread = nullptr;
    }
}

// A point hits a sprite's drawing where its grid stretches it to, which is where it shows: a
// corner square keeps its size when the sprite is scaled, and so does the square it hits in.
TEST(Scale9, HitTestsFollowTheGrid)
{
    bmptest::Stage s(160, 160);
    ASSERT_TRUE(s.ready);
    SObject* sprite = s.list.CreateDetachedNode(nullptr);
    kshape::DrawCommandList& drawing = *sprite->EnsureDrawCommandList();
    bmptest::FillRect(drawing, 0x0000FF, 100, 0, 0, 10, 10);
    bmptest::FillRect(drawing, 0x0000FF, 100, 40, 40, 10, 10);
    s.list.InsertIntoParent(sprite, s.list.Root(), 0);
    sprite->SetScale9Grid(SRECT::Make(250, 750, 250, 750));
    sprite->matrix = Scale(3);
    sprite->Modify();
    s.renderer.UpdateScreen();

    struct Case {
        const char* name;
        int32_t x, y; // stage pixels
        bool hit;
    } cases[] = {
        {"inside the top left corner", 5, 5, true},
        {"where the corner would reach scaled", 20, 5, false},
        {"inside the bottom right corner", 145, 145, true},
        {"where that corner would begin scaled", 125, 145, false},
        {"the empty centre", 75, 75, false},
    };
    for (const Case& c : cases) {
        render::RenderState stage;
        stage.matrix = s.list.camera;
        const SPOINT at = stage.matrix.TransformPoint(SPOINT{c.x * 20 + 10, c.y * 20 + 10});
        SObject* found = nullptr;
        SObject::HitTestPoint(s.list.Root(), &found, &stage, at, false, false);
        EXPECT_EQ(found == sprite, c.hit) << c.name;
        EXPECT_EQ((bmptest::Px(&s.screen, c.x, c.y) & 0xFFFFFF) == 0x0000FF, c.hit) << c.name << ", drawn";
    }
}

} // namespace
