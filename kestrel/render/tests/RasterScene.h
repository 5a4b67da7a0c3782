// Test helpers: a locked canvas with a raster context pointed at it, and
// shapes given as pixel polygons turned into edges.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/raster/RasterContext.h"

// Polygons given in pixels become linked edges in sub-pixel units, which a raster context paints
// into a locked canvas, while cairo can draw the same points as a reference. The scene owns the
// fills and edges and hands the context bare pointers to them, so it has to outlive any painting
// of its shapes. A test registers shapes, calls PaintBits on `rc`, then reads pixels back or has
// them compared with cairo's, channel by channel.
struct PointF {
    double x, y;
};

class RasterScene {
public:
    // Worker use is switched off only in the scene's own globals; globals passed in keep the
    // caller's settings and must outlive the scene.
    RasterScene(int32_t w, int32_t h, int32_t factor, RasterGlobals* globals = nullptr, uint32_t format = 1)
        : canvas(nullptr, w, h, format, 0), rc(globals ? globals : &ownGlobals) {
        ownGlobals.useBackgroundWorkers = false;
        // LockBits runs only if the backing was created, and the destructor unlocks only when both
        // succeeded.
        valid = canvas.CreateBacking() && canvas.LockBits(nullptr);
        rc.movieVersion = 10;
        rc.SetTarget(&canvas, nullptr, factor);
        rc.ResetEdges();
    }
    ~RasterScene() {
        rc.FreeBackgroundData();
        for (auto& f : fills) f->FreeData();
        if (valid) canvas.UnlockBits(false);
    }

    RFillStyle* Solid(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        auto f = std::make_unique<RFillStyle>();
        f->SetType(kFillSolid);
        f->SetSolidColour(nullptr, r, g, b, a);
        // Numbers fills by creation: the first gets 0, the second 1. Adopt leaves the sequence as
        // the caller set it.
        f->sequence = int32_t(fills.size());
        RFillStyle* p = f.get();
        fills.push_back(std::move(f));
        return p;
    }
    RFillStyle* Adopt(std::unique_ptr<RFillStyle> f) {
        RFillStyle* p = f.get();
        fills.push_back(std::move(f));
        return p;
    }

    // A closed polygon in pixels (sub-pixel precise through the factor) as
    // one shape; rule even-odd or non-zero.
    bool AddPolygon(const std::vector<PointF>& pts, RFillStyle* fill, uint8_t rule = REdge::kRuleNonZero,
                    LayerDescriptor* layers = nullptr, RFillStyle* clip = nullptr) {
        fill->Prepare(&rc);
        REdge* first = MakeEdges(pts, fill, rule);
        // Cuts the fill from any earlier list, so that the shape is registered with this one fill.
        fill->next = nullptr;
        return rc.AddShape(first, fill, clip, layers);
    }
    // Corners are rounded to the sub-pixel grid of the current factor: at factor 4, x = 1.3
    // becomes 5.2 and then 5. Edges made before a change of factor keep their old units. Returns
    // null if no side is left.
    REdge* MakeEdges(const std::vector<PointF>& pts, RFillStyle* fill, uint8_t rule) {
        int32_t f = rc.subpixelFactor;
        REdge* first = nullptr;
        REdge* last = nullptr;
        for (size_t i = 0; i < pts.size(); ++i) {
            const PointF& a = pts[i];
            // The modulo joins the last point to the first, so callers don't repeat the starting
            // point.
            const PointF& b = pts[(i + 1) % pts.size()];
            int32_t ax = int32_t(std::lround(a.x * f)), ay = int32_t(std::lround(a.y * f));
            int32_t bx = int32_t(std::lround(b.x * f)), by = int32_t(std::lround(b.y * f));
            // Sides that are level after rounding are dropped, even slightly sloping ones: at
            // factor 4, y = 1.0 and y = 1.1 both give 4. An upright rectangle therefore leaves two
            // edges.
            if (ay == by) continue;
            // A deque keeps its elements in place as it grows at the end; in a vector, the `next`
            // links and the pointers given to the raster context would dangle.
            edges.emplace_back();
            REdge& e = edges.back();
            e.SetLine(ax, ay, bx, by);
            e.rule = rule;
            e.fillA = fill;
            if (last)
                last->next = &e;
            else
                first = &e;
            last = &e;
        }
        return first;
    }
    void AddRect(double x0, double y0, double x1, double y1, RFillStyle* fill, LayerDescriptor* layers = nullptr) {
        AddPolygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, fill, REdge::kRuleNonZero, layers);
    }

    // Reads four bytes as one native word without a range check, so x and y must lie inside the
    // canvas and its pixels must be 32 bits wide.
    uint32_t Pixel(int32_t x, int32_t y) const {
        uint32_t p;
        std::memcpy(&p, canvas.GetBits() + int64_t(y) * canvas.GetRowBytes() + x * 4, 4);
        return p;
    }
    // Overwrites the pixels alone; registered shapes stay, so a following PaintBits can be checked
    // for painting them again.
    void Fill(uint32_t v) {
        for (int32_t y = 0; y < canvas.Height(); ++y)
            for (int32_t x = 0; x < canvas.Width(); ++x)
                std::memcpy(canvas.GetBits() + int64_t(y) * canvas.GetRowBytes() + x * 4, &v, 4);
    }
    // Row by row from y = 0: pixel (x, y) is at index y * width + x.
    std::vector<uint32_t> Pixels() const {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < canvas.Height(); ++y)
            for (int32_t x = 0; x < canvas.Width(); ++x) out.push_back(Pixel(x, y));
        return out;
    }

    // Declared before `rc`, as is the canvas, so both are constructed before the context that
    // refers to them and destroyed after it.
    RasterGlobals ownGlobals;
    CGBitmapCanvas canvas;
    RasterContext rc;
    bool valid = false;
    std::vector<std::unique_ptr<RFillStyle>> fills;
    std::deque<REdge> edges;
};

// The same paths drawn by cairo into a surface of the same size.
class CairoScene {
public:
    CairoScene(int32_t w, int32_t h) {
        // A new image surface is fully transparent and holds premultiplied colour, so call Clear
        // first when comparing with an opaque background.
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cr = cairo_create(surface);
    }
    ~CairoScene() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void Polygon(const std::vector<PointF>& pts, uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool evenOdd = false) {
        cairo_new_path(cr);
        for (size_t i = 0; i < pts.size(); ++i) {
            if (i == 0)
                cairo_move_to(cr, pts[i].x, pts[i].y);
            else
                cairo_line_to(cr, pts[i].x, pts[i].y);
        }
        cairo_close_path(cr);
        cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, a / 255.0);
        cairo_fill(cr);
    }
    // A rectangle filled with an opaque colour and outlined in black.
    void OutlinedRect(double x, double y, double w, double h, uint8_t r, uint8_t g, uint8_t b, double lineWidth) {
        cairo_rectangle(cr, x, y, w, h);
        cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
        // Keeps the path for the stroke, which is centred on it: a line width of 2 covers one
        // pixel inside the rectangle, over the fill, and one outside.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, lineWidth);
        cairo_stroke(cr);
    }
    void Clear(uint8_t r, uint8_t g, uint8_t b) {
        cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
        cairo_paint(cr);
    }
    uint32_t Pixel(int32_t x, int32_t y) {
        // Cairo may hold back drawing, so it must be flushed before the image memory is read
        // directly.
        cairo_surface_flush(surface);
        uint32_t p;
        std::memcpy(&p, cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4, 4);
        return p;
    }
    cairo_surface_t* surface;
    cairo_t* cr;
};

// The largest difference over the four bytes, alpha included: 0xFFFF0000 against 0xFFFD0300
// differs by 0, 2, 3 and 0, giving 3.
inline int32_t ChannelDiff(uint32_t a, uint32_t b) {
    int32_t m = 0;
    for (int s = 0; s < 32; s += 8) m = std::max(m, std::abs(int32_t((a >> s) & 0xFF) - int32_t((b >> s) & 0xFF)));
    return m;
}

// The largest channel difference between our pixels and cairo's, apart for pixels whose 3x3
// neighbourhood in the reference is flat (interior) and the rest (edges).
struct ReferenceDiff {
    // Stays 0 also when no pixel of its kind was met.
    int32_t interior = 0;
    int32_t edge = 0;
};
// `pixel(x, y)` of a W x H image against the reference.
template <typename PixelAt>
inline ReferenceDiff CompareWithReference(CairoScene& ref, int32_t W, int32_t H, PixelAt pixel) {
    ReferenceDiff out;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint32_t r = ref.Pixel(x, y);
            // Flatness is judged on the reference alone, so a stray pixel of ours in a flat area
            // counts as interior. A plain background pixel touching a shape counts as edge.
            bool flat = true;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    // Clamping makes border pixels compare with their neighbours inside the image
                    // instead of reading beyond it.
                    int32_t xx = std::clamp(x + dx, 0, W - 1), yy = std::clamp(y + dy, 0, H - 1);
                    if (ref.Pixel(xx, yy) != r) flat = false;
                }
            int32_t d = ChannelDiff(r, pixel(x, y));
            int32_t& worst = flat ? out.interior : out.edge;
            worst = std::max(worst, d);
        }
    return out;
}
inline ReferenceDiff CompareWithReference(CairoScene& ref, const RasterScene& s) {
    // Our canvas sets the size, so the reference must be at least as large.
    return CompareWithReference(ref, s.canvas.Width(), s.canvas.Height(),
                                [&s](int32_t x, int32_t y) { return s.Pixel(x, y); });
}

// A gradient of two stops (straight ARGB colours).
inline GradientRecord TwoStops(uint32_t c0, uint8_t r0, uint32_t c1, uint8_t r1) {
    // Stops are stored in argument order, without sorting by ratio.
    GradientRecord g;
    g.count = 2;
    g.ratios[0] = r0;
    g.colours[0] = c0;
    g.ratios[1] = r1;
    g.colours[1] = c1;
    return g;
}
