// Test scenes described once and turned two ways: into a SWF movie (our writer) that the
// player draws, and into the same paths drawn by cairo as the expected picture.
#pragma once

#include <cairo.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kestrel/render/SObject.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace scene {

using swftest::SwfBuilder;
using swftest::Writer;

struct Mat {
    double a = 1, b = 0, c = 0, d = 1;
    int32_t tx = 0, ty = 0; // twips

    static Mat Translate(int32_t x, int32_t y) { return Mat{1, 0, 0, 1, x, y}; }
    static Mat ScaleRotate(double sx, double sy, double degrees, int32_t x, int32_t y)
    {
        double r = degrees * M_PI / 180.0;
        return Mat{sx * std::cos(r), sx * std::sin(r), -sy * std::sin(r), sy * std::cos(r), x, y};
    }
    // As the file stores it: 16.16 terms.
    Mat Stored() const
    {
        auto q = [](double v) { return std::lround(v * 65536.0) / 65536.0; };
        return Mat{q(a), q(b), q(c), q(d), tx, ty};
    }
    swftest::Matrix Record() const
    {
        swftest::Matrix m;
        m.hasScale = true;
        m.scaleX = int32_t(std::lround(a * 65536));
        m.scaleY = int32_t(std::lround(d * 65536));
        m.hasRotate = b != 0 || c != 0;
        m.rotate0 = int32_t(std::lround(b * 65536));
        m.rotate1 = int32_t(std::lround(c * 65536));
        m.tx = tx;
        m.ty = ty;
        return m;
    }
    cairo_matrix_t Cairo() const
    {
        Mat s = Stored();
        cairo_matrix_t m;
        cairo_matrix_init(&m, s.a, s.b, s.c, s.d, s.tx, s.ty);
        return m;
    }
};

// Multiplies 8.8 and adds, in the order red, green, blue, alpha.
struct Cxform {
    int16_t mult[4] = {256, 256, 256, 256};
    int16_t add[4] = {0, 0, 0, 0};
    bool IsIdentity() const
    {
        for (int i = 0; i < 4; ++i)
            if (mult[i] != 256 || add[i] != 0)
                return false;
        return true;
    }
    // Straight ARGB through the transform.
    uint32_t Apply(uint32_t argb) const
    {
        int ch[4] = {int(argb >> 16 & 0xFF), int(argb >> 8 & 0xFF), int(argb & 0xFF), int(argb >> 24)};
        for (int i = 0; i < 4; ++i)
            ch[i] = std::clamp(ch[i] * mult[i] / 256 + add[i], 0, 255);
        return uint32_t(ch[3]) << 24 | uint32_t(ch[0]) << 16 | uint32_t(ch[1]) << 8 | uint32_t(ch[2]);
    }
};

struct Fill {
    enum Kind { kSolid, kLinear, kRadial, kBitmap } kind = kSolid;
    uint32_t argb = 0xFF000000;
    std::vector<std::pair<uint8_t, uint32_t>> stops; // ratio, ARGB
    Mat matrix;                                      // gradient square or bitmap texels to shape space
    int bitmap = 0;                                  // index into the scene's bitmaps
    bool repeat = true;                              // bitmap: tiled, else the edge texels go on
    bool smooth = false;                             // bitmap: bilinear, else nearest texel
};

// A bitmap character: straight ARGB texels, row by row, stored as a lossless bitmap with
// alpha (premultiplied, zlib) or, with `png`, as a PNG inside a JPEG-family tag.
struct Bitmap {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> argb;
    bool png = false;
};

// Bitmap characters are numbered from here, clear of the shapes and sprites.
constexpr uint16_t kFirstBitmapId = 1000;

// The largest difference of the four channels of two pixels.
inline int ChannelDiff(uint32_t a, uint32_t b)
{
    int m = 0;
    for (int s = 0; s < 32; s += 8)
        m = std::max(m, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return m;
}

inline uint32_t Premultiply(uint32_t argb)
{
    uint32_t a = argb >> 24;
    auto ch = [a](uint32_t v) { return (v * a + 127) / 255; };
    return a << 24 | ch(argb >> 16 & 0xFF) << 16 | ch(argb >> 8 & 0xFF) << 8 | ch(argb & 0xFF);
}

// A cairo surface of the bitmap's texels (premultiplied); the caller destroys it.
inline cairo_surface_t* BitmapSurface(const Bitmap& b)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b.width, b.height);
    cairo_surface_flush(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x) {
            uint32_t p = Premultiply(b.argb[size_t(y * b.width + x)]);
            std::memcpy(data + y * stride + x * 4, &p, 4);
        }
    cairo_surface_mark_dirty(s);
    return s;
}

inline cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// DefineBitsLossless2 bytes (code 36), or DefineBitsJPEG2 bytes (code 21) holding a PNG that
// cairo wrote from the same texels.
inline std::vector<uint8_t> BitmapTag(uint16_t id, const Bitmap& b, uint16_t* code)
{
    Writer w;
    w.U16(id);
    if (b.png) {
        *code = 21;
        cairo_surface_t* s = BitmapSurface(b);
        std::vector<uint8_t> png;
        cairo_surface_write_to_png_stream(s, AppendBytes, &png);
        cairo_surface_destroy(s);
        w.Raw(png);
        return w.bytes;
    }
    *code = 36;
    std::vector<uint8_t> raw;
    for (uint32_t argb : b.argb) {
        uint32_t p = Premultiply(argb);
        raw.insert(raw.end(), {uint8_t(p >> 24), uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(size);
    compress(packed.data(), &size, raw.data(), uLong(raw.size()));
    packed.resize(size);
    w.U8(5).U16(uint16_t(b.width)).U16(uint16_t(b.height)).Raw(packed);
    return w.bytes;
}

struct Polygon {
    std::vector<std::pair<int32_t, int32_t>> points; // twips
    int fill = 1;                                    // 1-based index into the shape's fills
};

struct Shape {
    std::vector<Fill> fills;
    std::vector<Polygon> polygons;
};

inline Fill Solid(uint32_t argb)
{
    Fill f;
    f.argb = argb;
    return f;
}

inline Polygon Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int fill = 1)
{
    return Polygon{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, fill};
}

// A node of the display tree: a shape (by index) or a sprite of child nodes.
struct Node {
    int shape = -1;
    std::vector<Node> children;
    uint16_t depth = 1;
    Mat matrix;
    Cxform cxform;
    uint16_t clipDepth = 0;
    // Masked by the sibling at this depth (set by script in a real movie), 0 for none.
    uint16_t maskDepth = 0;
    // The file's blend mode (1 normal, 2 layer, 3 multiply...); placed with PlaceObject3
    // when not normal.
    uint8_t blendMode = 1;
    // A sprite's scale-9 grid (twips: x0, x1, y0, y1), written as a DefineScalingGrid tag;
    // none when x0 >= x1.
    int32_t grid[4] = {0, 0, 0, 0};
    // Placed with the cache-as-bitmap flag (PlaceObject3).
    bool cacheAsBitmap = false;
};

// A square of one colour, `size` twips a side, at the origin.
inline Shape Square(uint32_t argb, int32_t size)
{
    Shape s;
    s.fills = {Solid(argb)};
    s.polygons = {Rect(0, 0, size, size)};
    return s;
}

// Three shapes: an opaque red square of 35 pixels, a translucent triangle and a gradient
// square of 30 pixels.
inline std::vector<Shape> ThreeShapes()
{
    Shape tri;
    tri.fills = {Solid(0x9920C040)};
    tri.polygons = {Polygon{{{0, 0}, {900, 150}, {250, 800}}, 1}};
    Shape grad;
    Fill g;
    g.kind = Fill::kLinear;
    g.stops = {{0, 0xFFFF8000}, {255, 0xFF0040FF}};
    g.matrix = Mat::ScaleRotate(600.0 / 32768, 600.0 / 32768, 0, 300, 300);
    grad.fills = {g};
    grad.polygons = {Rect(0, 0, 600, 600)};
    return {Square(0xFFCC2020, 700), tri, grad};
}

// A node showing the scene's shape `shape` at `depth`.
inline Node Placed(int shape, uint16_t depth, Mat m = {}, Cxform cx = {})
{
    Node n;
    n.shape = shape;
    n.depth = depth;
    n.matrix = m;
    n.cxform = cx;
    return n;
}

// The cairo operator of a blend mode that cairo has (normal and layer draw over).
inline cairo_operator_t CairoBlend(uint8_t mode)
{
    switch (mode) {
    case 3: return CAIRO_OPERATOR_MULTIPLY;
    case 4: return CAIRO_OPERATOR_SCREEN;
    case 5: return CAIRO_OPERATOR_LIGHTEN;
    case 6: return CAIRO_OPERATOR_DARKEN;
    case 7: return CAIRO_OPERATOR_DIFFERENCE;
    case 8: return CAIRO_OPERATOR_ADD;
    case 13: return CAIRO_OPERATOR_OVERLAY;
    case 14: return CAIRO_OPERATOR_HARD_LIGHT;
    default: return CAIRO_OPERATOR_OVER;
    }
}

struct Scene {
    int32_t width = 200, height = 150; // pixels
    uint8_t version = 10;              // of the movie written
    uint32_t background = 0xFFFFFF;
    std::vector<Bitmap> bitmaps;
    std::vector<Shape> shapes;
    std::vector<Node> nodes;
};

// DefineShape3 bytes of a shape.
inline std::vector<uint8_t> ShapeTag(uint16_t id, const Shape& s)
{
    int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    for (const Polygon& p : s.polygons) {
        for (auto [x, y] : p.points) {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    if (s.polygons.empty())
        x0 = x1 = y0 = y1 = 0;
    Writer w;
    w.U16(id).RectRec({x0, x1, y0, y1});
    w.U8(uint8_t(s.fills.size()));
    auto rgba = [&](uint32_t argb) { w.U8(uint8_t(argb >> 16)).U8(uint8_t(argb >> 8)).U8(uint8_t(argb)).U8(uint8_t(argb >> 24)); };
    for (const Fill& f : s.fills) {
        if (f.kind == Fill::kSolid) {
            w.U8(0x00);
            rgba(f.argb);
            continue;
        }
        if (f.kind == Fill::kBitmap) {
            // 0x40 repeating, 0x41 clipped; 0x42 and 0x43 the same without smoothing.
            w.U8(uint8_t(0x40 | (f.repeat ? 0 : 0x01) | (f.smooth ? 0 : 0x02)));
            w.U16(uint16_t(kFirstBitmapId + f.bitmap));
            w.MatrixRec(f.matrix.Record());
            continue;
        }
        w.U8(f.kind == Fill::kLinear ? 0x10 : 0x12);
        w.MatrixRec(f.matrix.Record());
        w.U8(uint8_t(f.stops.size()));
        for (auto [ratio, argb] : f.stops) {
            w.U8(ratio);
            rgba(argb);
        }
    }
    w.U8(0); // no line styles
    int fillBits = 1;
    while ((1u << fillBits) <= s.fills.size())
        ++fillBits;
    w.Bits(uint32_t(fillBits), 4).Bits(0, 4);
    for (const Polygon& p : s.polygons) {
        auto [mx, my] = p.points[0];
        int n = Writer::SignedBits({mx, my});
        w.Bits(0, 1).Bits(0x03, 5).Bits(uint32_t(n), 5).SBits(mx, n).SBits(my, n); // fill 0, move to
        w.Bits(uint32_t(p.fill), fillBits);
        for (size_t i = 1; i <= p.points.size(); ++i) {
            auto [ax, ay] = p.points[i - 1];
            auto [bx, by] = p.points[i % p.points.size()];
            int32_t dx = bx - ax, dy = by - ay;
            int nb = std::max(Writer::SignedBits({dx, dy}), 2);
            w.Bits(1, 1).Bits(1, 1).Bits(uint32_t(nb - 2), 4).Bits(1, 1).SBits(dx, nb).SBits(dy, nb);
        }
    }
    w.Bits(0, 6).Align();
    return w.bytes;
}

// PlaceObject2 bytes, or PlaceObject3 bytes (code 70) with a blend mode other than normal or
// a cache-as-bitmap setting (0 off, 1 on, -1 none).
inline std::vector<uint8_t> PlaceTag(uint16_t depth, int32_t id, const Mat* m, const Cxform* cx, uint16_t clipDepth,
                                     bool move = false, uint8_t blendMode = 1, int cacheAsBitmap = -1)
{
    uint8_t flags = uint8_t((move ? 0x1 : 0) | (id >= 0 ? 0x2 : 0) | (m ? 0x4 : 0) | (cx ? 0x8 : 0) |
                            (clipDepth ? 0x40 : 0));
    Writer w;
    w.U8(flags);
    if (blendMode > 1 || cacheAsBitmap >= 0)
        w.U8(uint8_t((blendMode > 1 ? 0x02 : 0) | (cacheAsBitmap >= 0 ? 0x04 : 0)));
    w.U16(depth);
    if (id >= 0)
        w.U16(uint16_t(id));
    if (m)
        w.MatrixRec(m->Record());
    if (cx)
        w.CxformRec(cx->mult, cx->add, true);
    if (clipDepth)
        w.U16(clipDepth);
    if (blendMode > 1)
        w.U8(blendMode);
    if (cacheAsBitmap >= 0)
        w.U8(uint8_t(cacheAsBitmap));
    return w.bytes;
}

// Shapes get ids 1..n, sprites the ids after them, defined before they are placed.
class MovieWriter {
public:
    explicit MovieWriter(const Scene& s) : scene_(s), builder_(s.version, {0, s.width * 20, 0, s.height * 20}) {}

    SwfBuilder& Builder() { return builder_; }
    SwfBuilder Build()
    {
        builder_.SetBackgroundColor(uint8_t(scene_.background >> 16), uint8_t(scene_.background >> 8),
                                    uint8_t(scene_.background));
        for (size_t i = 0; i < scene_.bitmaps.size(); ++i) {
            uint16_t code = 0;
            std::vector<uint8_t> body = BitmapTag(uint16_t(kFirstBitmapId + i), scene_.bitmaps[i], &code);
            builder_.Tag(code, body, i % 2 == 0);
        }
        for (size_t i = 0; i < scene_.shapes.size(); ++i)
            builder_.Tag(32, ShapeTag(uint16_t(i + 1), scene_.shapes[i]), true);
        nextId_ = uint16_t(scene_.shapes.size() + 1);
        PlaceAll(scene_.nodes, builder_);
        return builder_;
    }

private:
    void PlaceAll(const std::vector<Node>& nodes, SwfBuilder& into)
    {
        for (const Node& n : nodes) {
            int32_t id = n.shape + 1;
            if (n.shape < 0) {
                SwfBuilder inner;
                PlaceAll(n.children, inner);
                inner.ShowFrame().End();
                id = nextId_++;
                builder_.DefineSprite(uint16_t(id), inner);
                if (n.grid[0] < n.grid[1]) {
                    Writer g;
                    g.U16(uint16_t(id)).RectRec({n.grid[0], n.grid[1], n.grid[2], n.grid[3]});
                    builder_.Tag(78, g.bytes);
                }
            }
            bool three = n.blendMode > 1 || n.cacheAsBitmap;
            into.Tag(three ? 70 : 26, PlaceTag(n.depth, id, &n.matrix, n.cxform.IsIdentity() ? nullptr : &n.cxform,
                                               n.clipDepth, false, n.blendMode, n.cacheAsBitmap ? 1 : -1));
        }
    }
    const Scene& scene_;
    SwfBuilder builder_;
    uint16_t nextId_ = 1;
};

inline std::vector<uint8_t> Movie(const Scene& s, int frames = 1)
{
    MovieWriter w(s);
    SwfBuilder b = w.Build();
    for (int i = 0; i < frames; ++i)
        b.ShowFrame();
    b.End();
    return b.Build();
}

// The expected picture: cairo draws the same polygons with the same matrices (twips scaled to
// pixels) and colour transforms; clip layers become cairo clips.
class CairoPicture {
public:
    CairoPicture(const Scene& s, double scale = 1.0) : scene_(s)
    {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(s.width * scale)),
                                              int(std::ceil(s.height * scale)));
        cr_ = cairo_create(surface_);
        edges_ = cairo_image_surface_create(CAIRO_FORMAT_A8, Width(), Height());
        edgeCr_ = cairo_create(edges_);
        cairo_set_source_rgb(cr_, (s.background >> 16 & 0xFF) / 255.0, (s.background >> 8 & 0xFF) / 255.0,
                             (s.background & 0xFF) / 255.0);
        cairo_paint(cr_);
        cairo_matrix_t m;
        cairo_matrix_init_scale(&m, scale / 20.0, scale / 20.0);
        DrawNodes(s.nodes, m, {});
        cairo_surface_flush(surface_);
        cairo_surface_flush(edges_);
    }
    ~CairoPicture()
    {
        cairo_destroy(edgeCr_);
        cairo_surface_destroy(edges_);
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    int Width() const { return cairo_image_surface_get_width(surface_); }
    int Height() const { return cairo_image_surface_get_height(surface_); }
    uint32_t Pixel(int x, int y) const
    {
        uint32_t p;
        std::memcpy(&p, cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_) + x * 4, 4);
        return p;
    }

    // Within a pixel and a half of an outline: anti-aliasing may differ there.
    bool NearEdge(int x, int y) const
    {
        return cairo_image_surface_get_data(edges_)[y * cairo_image_surface_get_stride(edges_) + x] != 0;
    }

private:
    void MarkEdges(const Shape& s, const cairo_matrix_t& m)
    {
        Path(s, m, 0, edgeCr_);
        cairo_set_line_width(edgeCr_, 3.0);
        cairo_set_source_rgba(edgeCr_, 0, 0, 0, 1);
        cairo_stroke(edgeCr_);
    }
    void Path(const Shape& s, const cairo_matrix_t& m, int fillIndex, cairo_t* into = nullptr, bool fresh = true)
    {
        cairo_t* cr = into ? into : cr_;
        cairo_save(cr);
        cairo_set_matrix(cr, &m);
        if (fresh)
            cairo_new_path(cr);
        for (const Polygon& p : s.polygons) {
            if (fillIndex && p.fill != fillIndex)
                continue;
            for (size_t i = 0; i < p.points.size(); ++i) {
                if (i == 0)
                    cairo_move_to(cr, p.points[i].first, p.points[i].second);
                else
                    cairo_line_to(cr, p.points[i].first, p.points[i].second);
            }
            cairo_close_path(cr);
        }
        cairo_restore(cr);
    }
    static uint32_t Through(const std::vector<Cxform>& chain, uint32_t argb)
    {
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            argb = it->Apply(argb);
        return argb;
    }
    static void Stop(cairo_pattern_t* p, double at, uint32_t argb)
    {
        cairo_pattern_add_color_stop_rgba(p, at, (argb >> 16 & 0xFF) / 255.0, (argb >> 8 & 0xFF) / 255.0,
                                          (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
    }
    void DrawShape(const Shape& s, const cairo_matrix_t& m, const std::vector<Cxform>& chain)
    {
        MarkEdges(s, m);
        for (size_t f = 0; f < s.fills.size(); ++f) {
            const Fill& fill = s.fills[f];
            Path(s, m, int(f + 1));
            cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_pattern_t* pat;
            if (fill.kind == Fill::kBitmap) {
                cairo_surface_t* texels = BitmapSurface(scene_.bitmaps[size_t(fill.bitmap)]);
                pat = cairo_pattern_create_for_surface(texels);
                cairo_surface_destroy(texels);
                cairo_pattern_set_extend(pat, fill.repeat ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
                cairo_pattern_set_filter(pat, fill.smooth ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
                cairo_matrix_t b = fill.matrix.Cairo(), full;
                cairo_matrix_multiply(&full, &b, &m);
                cairo_matrix_invert(&full);
                cairo_pattern_set_matrix(pat, &full);
            } else if (fill.kind == Fill::kSolid) {
                uint32_t c = Through(chain, fill.argb);
                pat = cairo_pattern_create_rgba((c >> 16 & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                                (c >> 24) / 255.0);
            } else {
                // A unit square scaled up: pattern coordinates stay small for cairo's fixed point.
                pat = fill.kind == Fill::kLinear ? cairo_pattern_create_linear(-1, 0, 1, 0)
                                                 : cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
                for (auto [ratio, argb] : fill.stops)
                    Stop(pat, ratio / 255.0, Through(chain, argb));
                cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
                cairo_matrix_t unit, g = fill.matrix.Cairo(), square, full;
                cairo_matrix_init_scale(&unit, 16384, 16384);
                cairo_matrix_multiply(&square, &unit, &g);
                cairo_matrix_multiply(&full, &square, &m);
                cairo_matrix_invert(&full);
                cairo_pattern_set_matrix(pat, &full);
            }
            cairo_set_source(cr_, pat);
            cairo_fill(cr_);
            cairo_pattern_destroy(pat);
        }
    }
    // The outline of a node's whole subtree, added to the current path.
    void SubtreePath(const Node& n, const cairo_matrix_t& parent)
    {
        cairo_matrix_t own = n.matrix.Cairo(), m;
        cairo_matrix_multiply(&m, &own, &parent);
        if (n.shape >= 0) {
            MarkEdges(scene_.shapes[size_t(n.shape)], m);
            Path(scene_.shapes[size_t(n.shape)], m, 0, nullptr, false);
        }
        for (const Node& c : n.children)
            SubtreePath(c, m);
    }
    void DrawNodes(const std::vector<Node>& nodes, const cairo_matrix_t& parent, std::vector<Cxform> chain)
    {
        std::map<uint16_t, const Node*> masks;
        for (const Node& n : nodes)
            if (n.maskDepth)
                for (const Node& k : nodes)
                    if (k.depth == n.maskDepth)
                        masks[n.maskDepth] = &k;
        std::vector<const Node*> sorted;
        for (const Node& n : nodes)
            sorted.push_back(&n);
        std::sort(sorted.begin(), sorted.end(), [](const Node* a, const Node* b) { return a->depth < b->depth; });
        int clipUntil = -1;
        for (const Node* n : sorted) {
            if (clipUntil >= 0 && n->depth > clipUntil) {
                cairo_restore(cr_);
                clipUntil = -1;
            }
            cairo_matrix_t own = n->matrix.Cairo(), m;
            cairo_matrix_multiply(&m, &own, &parent);
            if (n->clipDepth) {
                cairo_save(cr_);
                cairo_new_path(cr_);
                SubtreePath(*n, parent);
                cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
                cairo_clip(cr_);
                clipUntil = n->clipDepth;
                continue;
            }
            // A mask is drawn only as the clip of the node it masks.
            if (masks.count(n->depth))
                continue;
            cairo_save(cr_);
            if (n->maskDepth && masks.count(n->maskDepth)) {
                cairo_new_path(cr_);
                SubtreePath(*masks[n->maskDepth], parent);
                cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
                cairo_clip(cr_);
            }
            std::vector<Cxform> c = chain;
            // A blend mode composites the node's picture, drawn apart, onto what lies below; a
            // group's alpha (the only term these scenes give one) applies to the whole picture.
            bool group = n->blendMode > 1 && n->shape < 0;
            if (!group)
                c.push_back(n->cxform);
            if (n->blendMode > 1)
                cairo_push_group(cr_);
            if (n->shape >= 0)
                DrawShape(scene_.shapes[size_t(n->shape)], m, c);
            else
                DrawNodes(n->children, m, c);
            if (n->blendMode > 1) {
                cairo_pop_group_to_source(cr_);
                cairo_set_operator(cr_, CairoBlend(n->blendMode));
                cairo_paint_with_alpha(cr_, group ? std::min(1.0, n->cxform.mult[3] / 256.0) : 1.0);
            }
            cairo_restore(cr_);
        }
        if (clipUntil >= 0)
            cairo_restore(cr_);
    }

    const Scene& scene_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
    cairo_surface_t* edges_;
    cairo_t* edgeCr_;
};

// Masks come from script in a real movie: tests link them on the placed nodes.
inline void LinkMask(SObject* masked, SObject* mask)
{
    masked->SetMaskPartner(mask);
    mask->SetMaskPartner(masked);
    mask->flags |= SObject::kIsMask;
    mask->Modify(SObject::kChanged);
    masked->Modify(SObject::kChanged);
}

} // namespace scene
