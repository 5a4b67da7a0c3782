// Reads the records of 10 000 shapes (each a filled, outlined star of straight and curved
// edges) into fill records and y-monotonic edges, as a frame of a busy scene would.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using swftest::Writer;

std::vector<uint8_t> Star(int seed)
{
    Writer w;
    w.U8(2).U8(0).U8(0).U8(uint8_t(seed)).U8(0x80).U8(0).U8(0xFF).U8(0).U8(uint8_t(seed >> 3)); // two solid fills
    w.U8(1).U16(20).U8(0).U8(0).U8(0);                                                // one line
    w.Bits(2, 4).Bits(1, 4);
    auto edge = [&w](bool curve, int32_t a, int32_t b, int32_t c, int32_t d) {
        int n = Writer::SignedBits({a, b, c, d});
        if (curve)
            w.Bits(1, 1).Bits(0, 1).Bits(uint32_t(n - 2), 4).SBits(a, n).SBits(b, n).SBits(c, n).SBits(d, n);
        else
            w.Bits(1, 1).Bits(1, 1).Bits(uint32_t(n - 2), 4).Bits(1, 1).SBits(a, n).SBits(b, n);
    };
    int32_t x = (seed % 100) * 200, y = (seed / 100) * 150;
    int n = Writer::SignedBits({x, y});
    w.Bits(0, 1).Bits(0b01111, 5).Bits(uint32_t(n), 5).SBits(x, n).SBits(y, n).Bits(1, 2).Bits(2, 2).Bits(1, 1);
    const int32_t d[][2] = {{300, 900}, {900, -100}, {-700, 600}, {200, -900}, {-700, -500}};
    for (int i = 0; i < 5; ++i) {
        edge(false, d[i][0] / 2, d[i][1] / 2, 0, 0);
        edge(true, d[i][0] / 4 + 60, d[i][1] / 4 - 60, d[i][0] / 4, d[i][1] / 4);
    }
    w.Bits(0, 6).Align();
    return w.bytes;
}

void BM_ShapeEdges(benchmark::State& state)
{
    std::vector<std::vector<uint8_t>> shapes;
    for (int i = 0; i < 10000; ++i)
        shapes.push_back(Star(i));
    kshape::EdgePool pool;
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

} // namespace

BENCHMARK_MAIN();
