// Fill rate of the scan-line rasterizer against cairo on the same scene:
// 1000 anti-aliased polygons with solid and linear-gradient fills on a
// 1024 x 768 target. Prints the time per frame of each and the ratios; ours
// runs on the calling thread alone and then with 2 and 8 band workers.
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "core/BackgroundWorkerPool.h"
#include "gc/GCHeap.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/raster/RasterContext.h"

namespace {

const int32_t kW = 1024, kH = 768, kShapes = 1000;

struct Shape {
    std::vector<std::pair<double, double>> pts;
    bool gradient;
    uint32_t c0, c1;  // straight ARGB
    double gx0, gx1;  // gradient span in pixels, horizontal
};

// The fixed seed gives the same scene on every run, but the standard leaves the distributions'
// algorithms to the library, so another standard library may give other shapes. Adding, removing
// or reordering draws from rng changes all that follows.
std::vector<Shape> MakeScene() {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> cx(0, kW), cy(0, kH), r(10, 80), ang(0, 6.283185307);
    std::uniform_int_distribution<uint32_t> col(0, 0xFFFFFF);
    std::vector<Shape> out;
    for (int32_t i = 0; i < kShapes; ++i) {
        Shape s;
        double x = cx(rng), y = cy(rng), rad = r(rng);
        int32_t n = 3 + i % 4;
        std::vector<double> a;
        for (int32_t k = 0; k < n; ++k) a.push_back(ang(rng));
        // With sorted angles the corners go round the circle in order, so the polygon is convex
        // and never crosses itself.
        std::sort(a.begin(), a.end());
        for (double t : a) s.pts.push_back({x + rad * std::cos(t), y + rad * std::sin(t)});
        s.gradient = i % 2 == 1;
        // Every fifth shape gets a half-transparent c0. Shape 5 is a gradient, so it fades from
        // alpha 0x80 to the opaque c1; shape 10 is solid and translucent throughout.
        uint32_t alpha = (i % 5 == 0) ? 0x80000000u : 0xFF000000u;
        s.c0 = alpha | col(rng);
        s.c1 = 0xFF000000u | col(rng);
        s.gx0 = x - rad;
        s.gx1 = x + rad;
        out.push_back(s);
    }
    return out;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Our side of the comparison: a canvas, a raster context and the scene data they draw from.
// globals is declared before rc, which holds its address, and so also outlives it.
struct Ours {
    RasterGlobals globals;
    CGBitmapCanvas canvas{nullptr, kW, kH, 1, 0};
    RasterContext rc{&globals};
    std::vector<std::unique_ptr<RFillStyle>> fills;
    // A deque, because emplace_back leaves the addresses of earlier elements valid; the edges are
    // linked by raw pointers, which a growing vector would break.
    std::deque<REdge> edges;

    explicit Ours(BackgroundWorkerPool* pool, int32_t workers) {
        canvas.CreateBacking();
        // The canvas stays locked until the destructor, so locking is in no frame's time.
        canvas.LockBits(nullptr);
        globals.pool = pool;
        globals.useBackgroundWorkers = workers > 0;
        globals.forceBands = workers > 0;
        globals.maxBandWorkers = workers;
        rc.movieVersion = 10;
    }
    ~Ours() {
        rc.FreeBackgroundData();
        for (auto& f : fills) f->FreeData();
        canvas.UnlockBits(false);
    }
    // Builds the whole scene anew and paints it. AddShape receives raw pointers and the painting
    // happens only in PaintBits, so the fills and edges must stay alive until then; the next frame
    // calls ResetEdges before it frees them.
    void Frame(const std::vector<Shape>& scene) {
        rc.SetTarget(&canvas, nullptr, 4);
        rc.ResetEdges();
        for (auto& f : fills) f->FreeData();
        fills.clear();
        edges.clear();
        rc.SetBackground(0xFFFFFF, false, nullptr, 0);
        int32_t seq = 0;
        for (const Shape& s : scene) {
            auto f = std::make_unique<RFillStyle>();
            if (s.gradient) {
                GradientRecord g;
                g.count = 2;
                g.colours[0] = s.c0;
                g.colours[1] = s.c1;
                g.ratios[1] = 255;
                f->SetGradient(nullptr, true, 0, 0, SMATRIX{}, g);
                DeviceMatrix& m = f->Gradient()->device;
                // Maps the gradient's span to -(1 << 22) up to 1 << 22, for x in 1/256 pixel and a
                // product shifted right by 16. For a span from 100 to 200, m.a is 21474836 and
                // m.tx is -12582911: x = 100 gives 8388607 - 12582911 = -4194304, and x = 200
                // gives 16777215 - 12582911 = 4194304. The radius is at least 10, so the span is
                // at least 20 and m.a fits in 32 bits; its product with x needs 64.
                m.a = int32_t((int64_t(1) << 31) / std::max(1.0, s.gx1 - s.gx0));
                m.tx = -(1 << 22) - int32_t((int64_t(m.a) * int64_t(s.gx0 * 256)) >> 16);
            } else {
                f->SetType(kFillSolid);
                f->SetSolidColour(nullptr, uint8_t(s.c0 >> 16), uint8_t(s.c0 >> 8), uint8_t(s.c0), uint8_t(s.c0 >> 24));
            }
            f->sequence = seq++;
            f->Prepare(&rc);
            REdge* first = nullptr;
            REdge* last = nullptr;
            for (size_t i = 0; i < s.pts.size(); ++i) {
                // The modulo joins the last corner to the first and closes the outline.
                auto a = s.pts[i], b = s.pts[(i + 1) % s.pts.size()];
                // Coordinates are cut to quarter pixels: 10.3 becomes 41, that is 10.25.
                // CairoFrame cuts them the same way, so both sides fill the same outlines.
                int32_t ax = int32_t(a.first * 4), ay = int32_t(a.second * 4);
                int32_t bx = int32_t(b.first * 4), by = int32_t(b.second * 4);
                // An edge that is level after the cut crosses no scan line, and its neighbours
                // already end at the same height.
                if (ay == by) continue;
                edges.emplace_back();
                REdge& e = edges.back();
                e.SetLine(ax, ay, bx, by);
                // Non-zero winding is also cairo's default fill rule.
                e.rule = REdge::kRuleNonZero;
                e.fillA = f.get();
                if (last)
                    last->next = &e;
                else
                    first = &e;
                last = &e;
            }
            rc.AddShape(first, f.get(), nullptr, nullptr);
            // Moving the unique_ptr leaves the RFillStyle where it is, so the fillA pointers in
            // the edges stay valid.
            fills.push_back(std::move(f));
        }
        // lastPaint covers PaintBits alone, while the times from BestOf also include building the
        // fills and edges above.
        auto t0 = std::chrono::steady_clock::now();
        rc.PaintBits();
        lastPaint = Seconds(t0);
    }
    double lastPaint = 0;
};

void CairoFrame(cairo_t* cr, const std::vector<Shape>& scene) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (const Shape& s : scene) {
        cairo_new_path(cr);
        for (size_t i = 0; i < s.pts.size(); ++i) {
            double x = int32_t(s.pts[i].first * 4) / 4.0, y = int32_t(s.pts[i].second * 4) / 4.0;
            if (i == 0)
                cairo_move_to(cr, x, y);
            else
                cairo_line_to(cr, x, y);
        }
        cairo_close_path(cr);
        // Takes one 8-bit channel as a fraction: alpha 0x80 gives 128 / 255, about 0.502. cairo
        // expects straight colours here, so nothing is premultiplied.
        auto rgba = [](uint32_t c, int shift) { return ((c >> shift) & 0xFF) / 255.0; };
        if (s.gradient) {
            cairo_pattern_t* p = cairo_pattern_create_linear(s.gx0, 0, s.gx1, 0);
            cairo_pattern_add_color_stop_rgba(p, 0, rgba(s.c0, 16), rgba(s.c0, 8), rgba(s.c0, 0), rgba(s.c0, 24));
            cairo_pattern_add_color_stop_rgba(p, 1, rgba(s.c1, 16), rgba(s.c1, 8), rgba(s.c1, 0), rgba(s.c1, 24));
            cairo_set_source(cr, p);
            cairo_fill(cr);
            // The context holds its own reference to the pattern, so this gives up only ours.
            cairo_pattern_destroy(p);
        } else {
            cairo_set_source_rgba(cr, rgba(s.c0, 16), rgba(s.c0, 8), rgba(s.c0, 0), rgba(s.c0, 24));
            cairo_fill(cr);
        }
    }
    // Flushing completes any pending drawing, so that its cost falls inside the measured time.
    cairo_surface_flush(cairo_get_target(cr));
}

// The shortest of the runs, as other load on the machine can only lengthen a run.
template <typename F>
double BestOf(int32_t runs, F&& frame) {
    double best = 1e9;
    for (int32_t i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        frame();
        best = std::min(best, Seconds(t0));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    corvex::GCHeapSettings hs;
    hs.initialSize = 32;
    hs.heapLimit = ~uint64_t(0);
    hs.heapSoftLimit = 0;
    hs.outOfMemoryExitCode = 0;
    corvex::GCHeap::createInstance(hs);
    std::vector<Shape> scene = MakeScene();
    // "--frames N": N single-band frames of ours and nothing else, for
    // instruction counts (the difference of two counts is one frame).
    if (argc == 3 && std::strcmp(argv[1], "--frames") == 0) {
        {
            // The inner block destroys ours before the heap instance goes.
            Ours ours(nullptr, 0);
            for (int32_t i = std::atoi(argv[2]); i > 0; --i) ours.Frame(scene);
        }
        corvex::GCHeap::destroyInstance();
        return 0;
    }
    const int32_t runs = 7;
    double tCairo = 1e9;
    double times[3], paints[3];
    const int32_t workerCounts[3] = {0, 1, 7};  // 1, 2 and 8 bands
    {
        // The pool is declared outside the loop, so it outlives each Ours that points to it, and
        // the block ends it before the heap is destroyed.
        BackgroundWorkerPool pool(nullptr, 8);
        cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
        cairo_t* cr = cairo_create(surf);
        for (int32_t i = 0; i < 3; ++i) {
            // A new canvas and context for each worker count, so no state passes from one setting
            // to the next.
            Ours ours(&pool, workerCounts[i]);
            paints[i] = 1e9;
            if (i > 0) {
                times[i] = BestOf(runs, [&] {
                    ours.Frame(scene);
                    // This minimum is kept apart from the one in BestOf, so the best paint and the
                    // best frame may come from different runs.
                    paints[i] = std::min(paints[i], ours.lastPaint);
                });
                continue;
            }
            // cairo's frames alternate with single-band ones, so a busy machine
            // weighs on both sides of the ratio alike.
            times[0] = 1e9;
            for (int32_t r = 0; r < 2 * runs; ++r) {
                tCairo = std::min(tCairo, BestOf(1, [&] { CairoFrame(cr, scene); }));
                times[0] = std::min(times[0], BestOf(1, [&] {
                                        ours.Frame(scene);
                                        paints[0] = std::min(paints[0], ours.lastPaint);
                                    }));
            }
        }
        cairo_destroy(cr);
        cairo_surface_destroy(surf);
    }
    std::printf("scene: %d anti-aliased polygons (half solid, half linear gradient), %dx%d, best of %d"
                " (%d for cairo and one band, alternating)\n",
                kShapes, kW, kH, runs, 2 * runs);
    std::printf("cairo                : %8.2f ms/frame\n", tCairo * 1e3);
    // Above 1 ours is the faster: cairo at 30 ms against ours at 20 ms prints 1.50.
    std::printf("ours, 1 band         : %8.2f ms/frame  (cairo/ours = %.2f)\n", times[0] * 1e3, tCairo / times[0]);
    std::printf("ours, 2 bands        : %8.2f ms/frame  (speed-up over 1 band = %.2f)\n", times[1] * 1e3,
                times[0] / times[1]);
    std::printf("ours, 8 bands        : %8.2f ms/frame  (speed-up over 1 band = %.2f)\n", times[2] * 1e3,
                times[0] / times[2]);
    // These ratios leave out the scene building, which runs on the calling thread whatever the
    // band count and so holds down the speed-ups per frame.
    std::printf("scan conversion only : 1 band %.2f ms, 2 bands %.2f ms (x%.2f), 8 bands %.2f ms (x%.2f)\n",
                paints[0] * 1e3, paints[1] * 1e3, paints[0] / paints[1], paints[2] * 1e3, paints[0] / paints[2]);
    corvex::GCHeap::destroyInstance();
    return 0;
}
