// 10 000 small squares on an 800 x 600 stage, drawn by the render walk into a memory canvas.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/BackgroundWorkerPool.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/SceneFixture.h"

namespace {

constexpr int kObjects = 10000;
constexpr int kMovedPerFrame = kObjects / 100;
constexpr int kWidth = 800, kHeight = 600;

int32_t X(int i) { return (i * 37 % 780) * 20; }
int32_t Y(int i) { return (i * 53 % 580) * 20; }

scene::Scene Squares()
{
    scene::Scene s;
    s.width = kWidth;
    s.height = kHeight;
    scene::Shape sq;
    sq.fills = {scene::Solid(0xC0E08040)};
    sq.polygons = {scene::Rect(0, 0, 200, 200)};
    s.shapes = {sq};
    for (int i = 0; i < kObjects; ++i) {
        scene::Node n;
        n.shape = 0;
        n.depth = uint16_t(i + 1);
        n.matrix = scene::Mat::Translate(X(i), Y(i));
        s.nodes.push_back(n);
    }
    return s;
}

struct Playing {
    swfshot::FramePlayer player;
    std::vector<SObject*> nodes;
    int frame = 0;

    Playing()
    {
        std::string error;
        if (!player.Load(scene::Movie(Squares()), 1.0, &error))
            return;
        for (SObject* c = player.List().Root()->firstChild->firstChild; c; c = c->nextSibling)
            nodes.push_back(c);
        player.Render();
    }
    // 1% of the objects jump to new places, as a timeline would move them: anywhere on the
    // stage, or (`local`) within a 200 x 150 pixel corner.
    void MoveSome(bool local = false)
    {
        ++frame;
        for (int k = 0; k < kMovedPerFrame; ++k) {
            SObject* n = local ? nodes[size_t(k)] : nodes[size_t((frame * 7919 + k * 101) % int(nodes.size()))];
            n->matrix.tx = local ? X(frame + k) / 4 : X(frame + k);
            n->matrix.ty = local ? Y(frame * 3 + k) / 4 : Y(frame * 3 + k);
            n->Modify(SObject::kChanged);
        }
    }
};

// Frames repainted through their dirty regions; the counters say how many regions a frame
// had and what share of the stage they covered, on average.
void DirtyRepaint(benchmark::State& state, bool local)
{
    Playing p;
    double regions = 0, area = 0;
    for (auto _ : state) {
        p.MoveSome(local);
        p.player.Render();
        for (const SRECT& r : p.player.Renderer().lastRegions) {
            regions += 1;
            area += double(r.xmax - r.xmin) * (r.ymax - r.ymin) / (kWidth * kHeight);
        }
    }
    state.counters["regions"] = benchmark::Counter(regions, benchmark::Counter::kAvgIterations);
    state.counters["stage_share"] = benchmark::Counter(area, benchmark::Counter::kAvgIterations);
}

void BM_DirtyRepaint(benchmark::State& state) { DirtyRepaint(state, false); }
BENCHMARK(BM_DirtyRepaint)->Unit(benchmark::kMillisecond);

void BM_DirtyRepaintLocalMoves(benchmark::State& state) { DirtyRepaint(state, true); }
BENCHMARK(BM_DirtyRepaintLocalMoves)->Unit(benchmark::kMillisecond);

void BM_FullRepaint(benchmark::State& state)
{
    Playing p;
    for (auto _ : state) {
        p.MoveSome();
        p.player.RenderAll();
    }
    // Rows a repaint stacks from the list of whole-pixel rectangles.
    RasterContext& rc = p.player.Renderer().Context();
    state.counters["rect_rows"] = benchmark::Counter(double(rc.rectRowsPainted), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);

// The same, the stage painted in bands on background workers (the walk stays on the calling
// thread): against cairo's own image compositing, which paints on the calling thread.
void BM_FullRepaintBanded(benchmark::State& state) {
    Playing p;
    BackgroundWorkerPool pool(nullptr, int32_t(std::max(2u, std::thread::hardware_concurrency())));
    RasterGlobals globals;
    globals.pool = &pool;
    RasterContext& rc = p.player.Renderer().Context();
    RasterGlobals* own = rc.globals;
    rc.globals = &globals;
    for (auto _ : state) {
        p.MoveSome();
        p.player.RenderAll();
    }
    state.counters["bands"] = rc.lastBandCount;
    rc.globals = own;
}
BENCHMARK(BM_FullRepaintBanded)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 10 000 squares, filled by cairo into a surface of the same size.
void BM_CairoFullRepaint(benchmark::State& state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgba(cr, 0xE0 / 255.0, 0x80 / 255.0, 0x40 / 255.0, 0xC0 / 255.0);
        for (int i = 0; i < kObjects; ++i) {
            cairo_rectangle(cr, X(i) / 20.0, Y(i) / 20.0, 10, 10);
            cairo_fill(cr);
        }
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    // The same picture: our first frame (nothing moved yet) against cairo's, premultiplied
    // 32-bit pixels alike; they differ only by the rounding of premultiplication and
    // blending.
    Playing p;
    std::vector<uint32_t> ours = p.player.Pixels();
    const uint8_t* theirs = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int maxDiff = 0;
    double differing = 0;
    for (int y = 0; y < kHeight && ours.size() == size_t(kWidth) * kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint32_t a = ours[size_t(y) * kWidth + size_t(x)], b;
            std::memcpy(&b, theirs + size_t(y) * size_t(stride) + size_t(x) * 4, 4);
            int d = 0;
            for (int k = 0; k < 32; k += 8) d = std::max(d, std::abs(int((a >> k) & 0xFF) - int((b >> k) & 0xFF)));
            maxDiff = std::max(maxDiff, d);
            differing += d > 0;
        }
    }
    state.counters["max_channel_diff"] = maxDiff;
    state.counters["pixels_differing"] = differing;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoFullRepaint)->Unit(benchmark::kMillisecond);

// A sprite of 2 000 overlapping translucent triangles and squares, moved by whole pixels every
// frame across the stage: with cache-as-bitmap its surface is only composited at the new place;
// without, every shape is drawn again in the old and new areas.
// A stage with one sprite of `count` turned triangles and squares spread over `spanX` x
// `spanY` pixels.
scene::Scene ComplexSprite(bool cached, int count = 2000, int spanX = 300, int spanY = 200)
{
    scene::Scene s;
    s.width = kWidth;
    s.height = kHeight;
    scene::Shape tri;
    tri.fills = {scene::Solid(0x80C04020)};
    tri.polygons = {scene::Polygon{{{0, 0}, {600, 100}, {150, 500}}, 1}};
    scene::Shape sq;
    sq.fills = {scene::Solid(0xC02060E0)};
    sq.polygons = {scene::Rect(0, 0, 300, 300)};
    s.shapes = {tri, sq};
    scene::Node sprite;
    sprite.depth = 1;
    sprite.cacheAsBitmap = cached;
    for (int i = 0; i < count; ++i) {
        scene::Node n;
        n.shape = i % 2;
        n.depth = uint16_t(i + 1);
        n.matrix = scene::Mat::ScaleRotate(1, 1, i % 90, (i * 37 % spanX) * 20, (i * 53 % spanY) * 20);
        sprite.children.push_back(n);
    }
    s.nodes = {sprite};
    return s;
}

void MovingSprite(benchmark::State& state, bool cached)
{
    swfshot::FramePlayer p;
    std::string error;
    if (!p.Load(scene::Movie(ComplexSprite(cached)), 1.0, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    p.Render();
    SObject* sprite = p.List().Root()->firstChild->firstChild;
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        sprite->matrix.tx = (frame % 400) * 20;
        sprite->matrix.ty = (frame % 200) * 20;
        sprite->Modify(SObject::kChanged);
        p.Render();
    }
}

void BM_MovingSpriteCached(benchmark::State& state) { MovingSprite(state, true); }
BENCHMARK(BM_MovingSpriteCached)->Unit(benchmark::kMillisecond);

void BM_MovingSpriteUncached(benchmark::State& state) { MovingSprite(state, false); }
BENCHMARK(BM_MovingSpriteUncached)->Unit(benchmark::kMillisecond);

// Content four times the stage's size (3 000 translucent squares and triangles in a sprite)
// scrolled by one pixel a frame: by moving the sprite, by moving its scroll rectangle (a
// 600 x 400 view), and by moving the scroll rectangle of a cached sprite, whose surface moves
// its pixels and draws the uncovered column.
enum class Scrolling { kMovedSprite, kScrollRect, kCachedScrollRect };

void ScrollContent(benchmark::State& state, Scrolling how)
{
    scene::Scene s = ComplexSprite(how == Scrolling::kCachedScrollRect, 3000, 1600, 1200);
    s.nodes[0].matrix = scene::Mat::Translate(1000, 1000);
    swfshot::FramePlayer p;
    std::string error;
    if (!p.Load(scene::Movie(s), 1.0, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    SObject* node = p.List().Root()->firstChild->firstChild;
    if (how != Scrolling::kMovedSprite)
        p.List().SetScrollRect(node, true, 0, 0, 600 * 20, 400 * 20);
    p.Render();
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        const int32_t offset = (frame % 800) * 20;
        if (how == Scrolling::kMovedSprite) {
            node->matrix.tx = 1000 - offset;
            node->Modify(SObject::kChanged);
        } else {
            p.List().SetScrollRect(node, true, offset, 0, 600 * 20, 400 * 20);
        }
        p.Render();
    }
    if (RenderTarget* own = node->Aux().ownRenderTarget; own && how == Scrolling::kCachedScrollRect) {
        state.counters["surface_redraws"] = own->redraws;
        state.counters["pixel_moves"] = own->blits;
        state.counters["last_drawn_px"] = double(own->lastDrawnArea);
    }
}

void BM_ScrollByMovingSprite(benchmark::State& state) { ScrollContent(state, Scrolling::kMovedSprite); }
BENCHMARK(BM_ScrollByMovingSprite)->Unit(benchmark::kMillisecond);

void BM_ScrollRect(benchmark::State& state) { ScrollContent(state, Scrolling::kScrollRect); }
BENCHMARK(BM_ScrollRect)->Unit(benchmark::kMillisecond);

void BM_ScrollRectCached(benchmark::State& state) { ScrollContent(state, Scrolling::kCachedScrollRect); }
BENCHMARK(BM_ScrollRectCached)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
