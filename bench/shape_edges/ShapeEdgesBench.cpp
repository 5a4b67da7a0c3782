// Reads the records of 10 000 shapes (each a filled, outlined star of straight and curved
// edges) into fill records and y-monotonic edges, as a frame of a busy scene would; and builds
// the render data of a 10 000-shape scene (fills prepared for a raster context, lines stroked)
// through the render-data builder, from a loaded movie's dictionary.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using swftest::Writer;

// Encodes one shape's styles and records in the SWF bit format, without the id and bounds that
// precede them in a DefineShape tag. The seed varies the colours and the position; the star's form
// stays the same.
std::vector<uint8_t> Star(int seed)
{
    Writer w;
    w.U8(2).U8(0).U8(0).U8(uint8_t(seed)).U8(0x80).U8(0).U8(0xFF).U8(0).U8(uint8_t(seed >> 3)); // two solid fills
    // Width 20 twips, which is one pixel, in black.
    w.U8(1).U16(20).U8(0).U8(0).U8(0);                                                // one line
    // Fill indexes take 2 bits and line indexes 1 bit, just enough for two fills and one line; the
    // style change below must write its indexes in these widths.
    w.Bits(2, 4).Bits(1, 4);
    auto edge = [&w](bool curve, int32_t a, int32_t b, int32_t c, int32_t d) {
        // One width serves all deltas of an edge and is stored less 2 in four bits. A straight
        // edge passes zeros for c and d, so they do not widen it.
        int n = Writer::SignedBits({a, b, c, d});
        if (curve)
            w.Bits(1, 1).Bits(0, 1).Bits(uint32_t(n - 2), 4).SBits(a, n).SBits(b, n).SBits(c, n).SBits(d, n);
        else
            w.Bits(1, 1).Bits(1, 1).Bits(uint32_t(n - 2), 4).Bits(1, 1).SBits(a, n).SBits(b, n);
    };
    // Lays the shapes out in rows of 100: seed 1234 starts at x = 34 * 200 = 6800, y = 12 * 150 =
    // 1800 twips.
    int32_t x = (seed % 100) * 200, y = (seed / 100) * 150;
    int n = Writer::SignedBits({x, y});
    w.Bits(0, 1).Bits(0b01111, 5).Bits(uint32_t(n), 5).SBits(x, n).SBits(y, n).Bits(1, 2).Bits(2, 2).Bits(1, 1);
    const int32_t d[][2] = {{300, 900}, {900, -100}, {-700, 600}, {200, -900}, {-700, -500}};
    for (int i = 0; i < 5; ++i) {
        // Each side is a straight half and a curve, ten edges in all. For {300, 900} the line is
        // (150, 450), the curve's control delta (135, 165) and its anchor delta (75, 225).
        edge(false, d[i][0] / 2, d[i][1] / 2, 0, 0);
        edge(true, d[i][0] / 4 + 60, d[i][1] / 4 - 60, d[i][0] / 4, d[i][1] / 4);
    }
    // Six zero bits are the end record; the padding then fills the last byte.
    w.Bits(0, 6).Align();
    return w.bytes;
}

void BM_ShapeEdges(benchmark::State& state)
{
    std::vector<std::vector<uint8_t>> shapes;
    // Encoded before the loop, so the timing covers only the reading.
    for (int i = 0; i < 10000; ++i)
        shapes.push_back(Star(i));
    kshape::EdgePool pool;
    // In 16.16 fixed point, a scale of about one fifth: 20 twips become 4 quarter pixels.
    const SMATRIX toSubPixels{0x10000 / 5, 0, 0, 0x10000 / 5, 0, 0, 0}; // twips to quarter pixels
    size_t edges = 0;
    for (auto _ : state) {
        edges = 0;
        for (const auto& bytes : shapes) {
            kshape::ShapeParser p;
            REdge* list = nullptr;
            p.Init(nullptr, bytes.data(), 0, int32_t(bytes.size()), toSubPixels);
            p.version = 13;
            p.edgePool = &pool;
            p.edgeList = &list;
            p.BuildEdges(true, true);
            if (p.Error()) {
                state.SkipWithError("a shape did not read");
                return;
            }
            // The count has to come before FreeList, which hands these edges back to the pool that
            // the next shape draws from. As edges restarts at 0 in each iteration, the counter
            // shows one pass and not the sum of all.
            for (REdge* e = list; e; e = e->next)
                ++edges;
            pool.FreeList(list);
        }
        benchmark::DoNotOptimize(edges);
    }
    state.counters["edges"] = double(edges);
    state.counters["shapes/s"] = benchmark::Counter(double(shapes.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ShapeEdges)->Unit(benchmark::kMillisecond);

void BM_RenderData10k(benchmark::State& state)
{
    const int count = 10000;
    swftest::SwfBuilder movie(10);
    for (int i = 0; i < count; ++i) {
        // Character ids start at 1, and the lookup in the timed loop uses the same i + 1.
        Writer body;
        body.U16(uint16_t(i + 1)).RectRec({0, 2000, 0, 2000}).Raw(Star(i));
        movie.Tag(stagDefineShape, body.bytes);
    }
    auto loaded = Load(movie.ShowFrame().End().Build(), 0);
    RasterGlobals globals;
    // Google Benchmark's CPU time covers the calling thread by default, so work done on other
    // threads would be absent from it.
    globals.useBackgroundWorkers = false;
    CGBitmapCanvas canvas(nullptr, 1000, 800, 1, 0);
    // The pixels stay locked from here until after the timed loop, while the raster context has
    // the canvas as its target.
    if (!canvas.CreateBacking() || !canvas.LockBits(nullptr)) {
        state.SkipWithError("no canvas");
        return;
    }
    RasterContext rc(&globals);
    rc.SetTarget(&canvas, nullptr, 4);
    kshape::EdgePool pool;
    kshape::RenderDataBuilder builder(&pool);
    // Declared after the pool and the builder, so it is destroyed before them; its edge lists come
    // from that pool.
    std::vector<kshape::RenderData> data(count);
    kshape::RenderRequest request;
    request.rasterContext = &rc;
    request.matrix = SMATRIX{0x10000 / 5, 0, 0, 0x10000 / 5, 0, 0, 0};
    request.timelineVersion = 10;
    size_t edges = 0;
    // An iteration builds all shapes and then frees them, so both are timed and the next one
    // starts from emptied data.
    for (auto _ : state) {
        edges = 0;
        for (int i = 0; i < count; ++i) {
            request.character = loaded->movie->FindCharacter(uint32_t(i + 1));
            if (builder.Build(data[size_t(i)], request) != kshape::BuildResult::kBuilt) {
                state.SkipWithError("a shape did not build");
                return;
            }
            for (REdge* e = data[size_t(i)].edges; e; e = e->next)
                ++edges;
        }
        // A new frame of the scene: every node's data is rebuilt.
        for (auto& d : data)
            d.Free();
        benchmark::DoNotOptimize(edges);
    }
    canvas.UnlockBits(false);
    state.counters["edges"] = double(edges);
    state.counters["shapes/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderData10k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
