// Malformed and extreme input to the shape, morph, stroke and drawing builders: an error flag
// or nothing drawn, never a crash (run under the address and undefined-behaviour sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/render/shape/StrokeBuilder.h"
#include "kestrel/render/tests/RasterScene.h"
#include "kestrel/render/tests/ShapeWriter.h"

using namespace kshape;
using shapetest::ShapeWriter;

namespace {

// A valid shape with fills, lines and curves; the mutations below start from it.
std::vector<uint8_t> Seed()
{
    ShapeWriter s;
    s.rgba = true;
    s.Fills({0xFFFF0000, 0x8000FF00}).Lines({{40, 0xFF000000}}).StyleBits(2, 1);
    s.Change(0, 1, 1, true, 100, 100).Line(800, 0).Curve(200, 200, -100, 400).Line(-900, 0).Line(0, -600);
    s.Change(1, 2, 0, true, 300, 300).Line(200, 0).Line(0, 200).Line(-200, -200).End();
    return s.w.bytes;
}

TEST(ShapeBadInput, MutatedRecordsNeverCrash)
{
    const std::vector<uint8_t> seed = Seed();
    std::mt19937 rng(1234);
    RasterScene scene(64, 64, 4);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes = seed;
        int kind = round % 4;
        if (kind == 0) {
            bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8)); // one bit flipped
        } else if (kind == 1) {
            for (int i = 0; i < 4; ++i)
                bytes[rng() % bytes.size()] = uint8_t(rng()); // a few bytes replaced
        } else if (kind == 2) {
            bytes.resize(rng() % bytes.size()); // truncated
        } else {
            bytes.assign(rng() % 64, 0);
            for (uint8_t& b : bytes)
                b = uint8_t(rng()); // noise
        }
        for (bool morph : {false, true}) {
            ShapeParser p;
            EdgePool pool(4096);
            REdge* list = nullptr;
            SMATRIX m{int32_t(rng() % 0x40000) - 0x20000, 0, 0, 0x10000, int32_t(rng()), 0, 0};
            p.Init(nullptr, bytes.data(), 0, int32_t(bytes.size()), m);
            p.rgba = 1;
            p.lineStyleKind = uint8_t(round % 3 == 0 ? 2 : 0);
            p.rasterContext = &scene.rc;
            p.version = int32_t(6 + round % 8);
            p.edgePool = &pool;
            p.edgeList = &list;
            if (morph)
                p.BuildMorphEdges(false);
            else
                p.BuildEdges(true, false);
            for (REdge* e = list; e; e = e->next)
                EXPECT_LE(e->y0, e->y1);
            pool.FreeList(list);
            EXPECT_EQ(pool.InUse(), 0u);
        }
    }
}

// Strokes of extreme widths and coordinates, and joins of every kind at wild angles.
TEST(ShapeBadInput, ExtremeStrokes)
{
    std::mt19937 rng(99);
    const int32_t coords[] = {0, 1, -1, 32767, -32768, 1 << 20, -(1 << 20), INT32_MAX / 4, INT32_MIN / 4};
    for (int round = 0; round < 60; ++round) {
        EdgePool pool(1 << 14);
        REdge* list = nullptr;
        StrokeBuilder sb;
        uint16_t flags = uint16_t(rng() & 0x7FF);
        sb.Init(int32_t(8 + round % 6), &pool, &list, 1 << (round % 5), flags, uint16_t(rng()));
        RFillStyle fill;
        sb.SetLineStyle(int32_t(rng() % 70000), &fill);
        auto pt = [&] { return SPOINT{coords[rng() % 9] + int32_t(rng() % 100), coords[rng() % 9]}; };
        SPOINT at = pt();
        for (int i = 0; i < 4; ++i) {
            SPOINT c = pt(), e = pt();
            SCurve seg = rng() % 2 ? SCurve::SetLine(at, e) : SCurve::Set(at, c, e);
            sb.AddCurve(seg);
            at = e;
        }
        sb.EndPath();
        pool.FreeList(list);
    }
}

// Drawing lists with extreme values paint nothing wrong and do not crash.
TEST(ShapeBadInput, ExtremeDrawingLists)
{
    RasterScene scene(32, 32, 4);
    // Up to the 16-bit range of older content's edges and well past it.
    const int32_t coords[] = {0, 20, -20, 1 << 16, -(1 << 16), 1 << 20, -(1 << 20)};
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        DrawCommandList list(int32_t(6 + round % 6));
        list.LineStyle(int32_t(rng() % 400) - 50, 0x123456, round % 7 == 0, uint16_t(rng() & 0x7FF), 150, uint16_t(rng()));
        list.SolidFill(0xFF00FF, round % 5 == 0, -10);
        auto v = [&] { return coords[rng() % 7]; };
        list.MoveTo(v(), v());
        list.LineTo(v(), v());
        list.CurveTo(v(), v(), v(), v());
        list.CubicCurveTo(v(), v(), v(), v(), v(), v());
        list.EndFill();
        EdgePool pool(1 << 14);
        RenderDataBuilder builder(&pool);
        RenderData data;
        RenderRequest r;
        r.drawing = &list;
        r.rasterContext = &scene.rc;
        r.matrix = SMATRIX{0x3333, 0, 0, 0x3333, 0, 0, 0};
        EXPECT_EQ(builder.Build(data, r), BuildResult::kBuilt);
        (void)DrawingBounds(list, r.matrix, 4);
    }
}

} // namespace
