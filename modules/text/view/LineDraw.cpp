/*
 * Draws laid-out lines into a pixel target. Paragraph::Draw skips lines outside the clip and hands
 * the others to LineBox::Draw, which walks the line twice, first for shadows and then for the
 * text. In each walk a GlyphPainter gathers consecutive glyphs of equal look into a batch; Flush
 * builds one scaler and one glyph matrix for the batch, and DrawOne places, renders or fetches
 * from the cache, and blends each glyph. The two passes share the line's shadowPass flag, which
 * Flush and DrawDecorations both read.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "modules/text/cff/ScanConverter.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/GlyphScaler.h"
#include "modules/text/layout/LineDrawing.h"
#include "modules/text/view/GlyphBlend.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/LineBox.h"
#include "modules/text/view/Paragraph.h"

namespace textview {

namespace {

constexpr double kUnits = 2048;
// Sideways lean of a synthetic oblique per unit of height.
constexpr double kShear = 0.2;

// A glyph's origin in 1/2048 pixel with y down, already moved and turned by the embedded runs
// around it, but before the target's offset and matrix.
struct Entry {
    int32_t x, y, glyph;
};

// Glyphs of one font, size, colour, shadow list and turn, drawn with one scaler.
struct Batch {
    void* font = nullptr;
    int32_t size = 0;
    uint32_t colour = 0;
    // Not owned, and compared by address: two equal lists at different addresses end a batch.
    const std::vector<TextShadow>* shadows = nullptr;
    uint32_t rotation = 0;
    std::vector<Entry> entries;
};

// A vector turned by quarter turns (1 = 270 degrees, 2 = 180, 3 = 90), as offsets turn.
void Turn(uint32_t quadrant, double* x, double* y) {
    // Both inputs are copied first, because writing *x would spoil the value needed for *y.
    // Quadrant 1 turns (1, 0) into (0, 1), which points down the page.
    const double dx = *x, dy = *y;
    switch (quadrant & 3) {
        case 1: *x = -dy, *y = dx; break;
        case 2: *x = -dx, *y = -dy; break;
        case 3: *x = dy, *y = -dx; break;
        default: break;
    }
}

// Splits ARGB into red, green, blue and alpha: 0xFF102030 gives 0x10, 0x20, 0x30 and 0xFF.
PremultipliedColour ColourBytes(uint32_t premultiplied) {
    return PremultipliedColour{uint8_t(premultiplied >> 16), uint8_t(premultiplied >> 8), uint8_t(premultiplied),
                               uint8_t(premultiplied >> 24)};
}

// Positions along the advance keep a quarter pixel; halves of eighths go up.
void SnapQuarter(double v, int32_t* whole, double* fraction) {
    // Works on the magnitude and puts the sign back on both parts, so they still add up: -2.3
    // gives -2 and -0.25. An exact odd eighth falls to the quarter nearer zero: 3.125 gives 3 and
    // 0, and 3.875 gives 3 and 0.75.
    const double a = std::fabs(v);
    double w = std::floor(a), f = a - w;
    if (f <= 0.125) {
        f = 0;
    } else if (f <= 0.375) {
        f = 0.25;
    } else if (f <= 0.625) {
        f = 0.5;
    } else if (f > 0.875) {
        // Above seven eighths the value carries into the next pixel: 3.9 gives 4 and 0.
        w += 1, f = 0;
    } else {
        f = 0.75;
    }
    *whole = int32_t(v < 0 ? -w : w);
    *fraction = v < 0 ? -f : f;
}

// To 16.16 fixed point, rounded to nearest: 0.25 becomes 16384.
int32_t Fixed(double v) { return int32_t(std::floor(v * 65536 + 0.5)); }

struct GlyphPainter {
    // Of casts the table's address back to the painter, so this has to stay the first member.
    fontengine::LineDrawCallbacks table{};
    LineBox* line;
    const DrawTarget* target;
    // Origin and turn of the run being walked; BeginEmbeddedRun pushes the outer values onto saved
    // and EndEmbeddedRun restores them.
    int32_t x = 0, y = 0;
    uint32_t rotation = 0;
    std::vector<std::array<int32_t, 3>> saved;
    Batch batch;
    // One bitmap reused for every glyph this painter renders, released in the destructor.
    fontengine::GlyphBitmap scratch{};

    static GlyphPainter* Of(fontengine::LineDrawCallbacks* t) { return reinterpret_cast<GlyphPainter*>(t); }

    GlyphPainter(LineBox* l, const DrawTarget* t) : line(l), target(t) {
        table.DrawGlyph = [](fontengine::LineDrawCallbacks* t, void* font, int32_t glyph, int32_t size,
                             const uint64_t* attributes, int32_t gx, int32_t gy, int32_t) {
            GlyphPainter* p = Of(t);
            // The attribute holds a premultiplied colour already, so it goes to blending as it is.
            // Glyphs without attributes are opaque black and cast no shadow.
            const uint32_t colour = attributes != nullptr ? uint32_t(attributes[kAttributeColour]) : 0xFF000000u;
            const auto* shadows = attributes != nullptr ? reinterpret_cast<const std::vector<TextShadow>*>(
                                                              uintptr_t(attributes[kAttributeShadows]))
                                                        : nullptr;
            Batch& b = p->batch;
            if (!b.entries.empty() && (b.font != font || b.size != size || b.colour != colour || b.shadows != shadows ||
                                       b.rotation != p->rotation)) {
                p->Flush();
            }
            // b refers to the painter's own member, which Flush has just emptied, so a change of
            // look starts a new batch here.
            if (b.entries.empty()) b = Batch{font, size, colour, shadows, p->rotation, {}};
            const Offset at = RotateOffset(p->x, p->y, p->rotation, gx, gy);
            b.entries.push_back(Entry{at.x, at.y, glyph});
        };
        table.BeginEmbeddedRun = [](fontengine::LineDrawCallbacks* t, int32_t, int32_t ex, int32_t ey,
                                    int32_t orientation, int32_t, int32_t) {
            GlyphPainter* p = Of(t);
            p->Flush();
            p->saved.push_back({p->x, p->y, int32_t(p->rotation)});
            const Offset at = RotateOffset(p->x, p->y, p->rotation, ex, ey);
            p->x = at.x, p->y = at.y;
            // Quarter turns of nested runs add up modulo four: 3 and 2 make 1.
            p->rotation = (p->rotation + uint32_t(orientation)) & 3;
        };
        table.EndEmbeddedRun = [](fontengine::LineDrawCallbacks* t) {
            GlyphPainter* p = Of(t);
            p->Flush();
            // An end without a matching begin leaves the origin as it is.
            if (p->saved.empty()) return;
            p->x = p->saved.back()[0], p->y = p->saved.back()[1], p->rotation = uint32_t(p->saved.back()[2]);
            p->saved.pop_back();
        };
    }

    ~GlyphPainter() { fontengine::EngineFree(&line->support->allocator, scratch.data); }

    void Flush();
    void DrawOne(fontengine::GlyphScaler* scaler, const fontengine::GlyphRequest& shape, bool cached, double px,
                 double py, uint32_t colour, int32_t glyph);
};

// Draws the pending batch and leaves the painter empty whichever way it returns, since the batch
// is moved out first. DrawGlyph calls it when the look changes, the embedded runs at both their
// edges, and LineBox::Draw after the walk, because the last batch has no later glyph to push it
// out.
void GlyphPainter::Flush() {
    Batch b = std::move(batch);
    batch = Batch{};
    // 1.
    if (b.entries.empty() || b.font == nullptr) return;
    // Checked before the scaler is made, so text without shadows costs little in the shadow pass.
    if (line->shadowPass && (b.shadows == nullptr || b.shadows->empty())) return;
    // 2.
    auto* font = static_cast<fontengine::FontFace*>(b.font);
    LayoutSupport* support = line->support;
    fontengine::EngineStatus status = 0;
    fontengine::GlyphScaler* scaler =
        fontengine::CreateGlyphScaler(&support->allocator, &status, font, &support->allocator, fontengine::kRenderGray, 0);
    if (scaler == nullptr || status != 0) {
        fontengine::DestroyGlyphScaler(scaler);
        return;
    }
    // 3. Font units to the line (y down), turned, then through the target's matrix.
    const double s = b.size / kUnits;
    fontengine::EngineStatus oblique = 0;
    const double shear = fontengine::IsSyntheticOblique(&oblique, font) != 0 ? kShear * s : 0.0;
    double ux = s, uy = 0, vx = shear, vy = -s;
    const uint32_t quadrant = (b.rotation + line->rotation) & 3;
    Turn(quadrant, &ux, &uy);
    Turn(quadrant, &vx, &vy);
    const ViewTransform& m = target->matrix;
    // The two axes through the target's matrix, in 16.16. With an identity matrix and 16 pixels, a
    // is 1048576, d is -1048576, and b and c are 0. The translation stays 0 here; DrawOne fills it
    // in for each glyph.
    const fontengine::GlyphRequest shape{Fixed(m.a * ux + m.c * uy), Fixed(m.b * ux + m.d * uy),
                                         Fixed(m.a * vx + m.c * vy), Fixed(m.b * vx + m.d * vy), 0, 0};
    // Only axis-aligned glyphs are cached: at most four phases of each along the advance.
    const bool cached = (shape.b == 0 && shape.c == 0) || (shape.a == 0 && shape.d == 0);
    // 4.
    for (const Entry& e : b.entries) {
        // The target's offset comes off before the matrix is applied, so the matrix scales
        // distances from the target's corner.
        const double X = e.x / kUnits - target->offsetX, Y = e.y / kUnits - target->offsetY;
        const double px = m.a * X + m.c * Y + m.tx, py = m.b * X + m.d * Y + m.ty;
        if (line->shadowPass) {
            // The last shadow is painted first, as for the decorations, and each is made opaque
            // whatever alpha its colour carries.
            for (size_t k = b.shadows->size(); k-- > 0;) {
                const TextShadow& sh = (*b.shadows)[k];
                const double dx = ShadowStep(sh.dx * line->scale), dy = ShadowStep(sh.dy * line->scale);
                DrawOne(scaler, shape, cached, px + dx, py + dy, PremultipliedTextColour(sh.colour | 0xFF000000u),
                        e.glyph);
            }
        } else {
            DrawOne(scaler, shape, cached, px, py, b.colour, e.glyph);
        }
    }
    // 5.
    fontengine::DestroyGlyphScaler(scaler);
}

void GlyphPainter::DrawOne(fontengine::GlyphScaler* scaler, const fontengine::GlyphRequest& shape, bool cached,
                           double px, double py, uint32_t colour, int32_t glyph) {
    // Keeps the conversions to int32_t below defined, as a double out of range or not finite has
    // no valid integer value. It also leaves room for adding the bitmap's origin.
    if (!std::isfinite(px) || !std::isfinite(py) || std::fabs(px) > 1e6 || std::fabs(py) > 1e6) return;
    // 1. Quarter pixels along the advance, whole pixels across it.
    int32_t ix = 0, iy = 0;
    double fx = 0, fy = 0;
    const bool turned = shape.a == 0 && shape.d == 0;
    // Glyphs at a free angle keep their full fraction on both axes. They are not cached, so the
    // number of distinct phases doesn't matter. floor keeps the fraction positive: -0.25 gives -1
    // and 0.75.
    if (shape.b != 0 && shape.c != 0 && !turned) {
        ix = int32_t(std::floor(px)), fx = px - ix;
        iy = int32_t(std::floor(py)), fy = py - iy;
    } else if (turned) {
        // Text running vertically advances along y, so y gets the quarter steps and x the whole
        // pixels.
        SnapQuarter(py, &iy, &fy);
        ix = int32_t(std::lround(px));
    } else {
        SnapQuarter(px, &ix, &fx);
        iy = int32_t(std::lround(py));
    }
    fontengine::GlyphRequest request = shape;
    // Only the fraction goes into the request; the whole pixels are added when blending. At px =
    // 10.3 the glyph is rendered with tx = 16384 and blended from column 10, so one bitmap serves
    // every column with that phase.
    request.tx = Fixed(fx);
    request.ty = Fixed(fy);
    LayoutSupport* support = line->support;
    const PremultipliedColour c = ColourBytes(colour);
    // 2.
    GlyphCache* cache = cached && line->useGlyphCache ? GetGlyphCache(support) : nullptr;
    GlyphKey key{};
    GlyphCacheEntry** link = nullptr;
    if (cache != nullptr) {
        const int32_t values[6] = {request.a, request.b, request.c, request.d, request.tx, request.ty};
        // The key holds the font, the matrix with its phase, and the glyph. The colour is left out
        // because it is applied while blending, so one entry serves text of every colour.
        MakeGlyphKey(&key, FontHash(uint64_t(uintptr_t(scaler->face))), values, uint32_t(glyph));
        int32_t found = 0;
        // link is filled in here and handed to Insert below after a miss; no other call on the
        // cache comes between the two.
        if (GlyphBitmap* hit = GlyphCache::Lookup(cache, key.words, true, &found, 0, &link)) {
            int32_t origin[2];
            // The bitmap's left and top travel in the entry's extra bytes, written by the memcpy
            // further down; both sides must keep the same order.
            std::memcpy(origin, hit->extra, sizeof origin);
            BlendGlyphBitmap(c, hit->pixels, hit->width, hit->height, hit->width, ix + origin[0], iy + origin[1],
                             target->FirstRow(), target->RowStep(), target->clip, target->byteOrder);
            return;
        }
    }
    fontengine::EngineStatus status = 0;
    fontengine::GetGlyphBitmap(scaler, &status, uint32_t(glyph), request, &scratch);
    // A failed rendering or a glyph without ink, such as a space, draws nothing and is not stored.
    if (status != 0 || scratch.data == nullptr || scratch.width <= 0 || scratch.rows <= 0) return;
    // 3.
    BlendGlyphBitmap(c, scratch.data, scratch.width, scratch.rows, scratch.rowBytes, ix + scratch.left,
                     iy + scratch.top, target->FirstRow(), target->RowStep(), target->clip, target->byteOrder);
    // The glyph is on the target by now, so giving up from here on costs no more than rendering it
    // again next time. The cached bitmap's sides are 16 bits wide, hence the limit.
    if (cache == nullptr || scratch.width > 0xFFFF || scratch.rows > 0xFFFF) return;
    GlyphBitmap* copy = GlyphBitmap::Create(&support->allocator, uint16_t(scratch.width), uint16_t(scratch.rows),
                                            2 * sizeof(int32_t));
    if (copy == nullptr) return;
    const int32_t origin[2] = {scratch.left, scratch.top};
    std::memcpy(copy->extra, origin, sizeof origin);
    CopyBitmapRows(scratch, copy->pixels);
    // When Insert reports a failure the copy still belongs to this function and is freed.
    if (GlyphCache::Insert(cache, link, key.words, copy, 0) != 0) GlyphBitmap::Free(&support->allocator, copy);
}

}  // namespace

// Reads the glyph store at each walk, so a range line can be drawn as long as its paragraph keeps
// the store.
void RangeLine::Walk(fontengine::LineDrawCallbacks* callbacks) const {
    if (store != nullptr) fontengine::DrawLineRange(store, Start(), FittedEnd(), End(), callbacks);
}

// Replays the line's own recording and needs no glyph store, which is why RunParagraph may drop
// its store and MarkerContext may reuse its own.
void RunLine::Walk(fontengine::LineDrawCallbacks* callbacks) const {
    if (recording != nullptr) fontengine::ReplayDrawRecording(recording, callbacks);
}

void LineBox::Draw(const DrawTarget& target) {
    if (target.pixels == nullptr || target.clip.IsEmpty()) return;
    // The shadows of the whole line go down first, so that no glyph is covered by the shadow of
    // its neighbour.
    for (int pass = 0; pass < 2; ++pass) {
        shadowPass = pass == 0 ? 1 : 0;
        if (shadowPass) DrawDecorations(target);
        GlyphPainter painter(this, &target);
        painter.x = int32_t(x * kUnits + 0.5);
        painter.y = int32_t((target.originY + y) * kUnits + 0.5);
        painter.rotation = rotation;
        Walk(&painter.table);
        // Has to come before the decorations of the text pass, or the last batch would be painted
        // over them.
        painter.Flush();
        if (!shadowPass) DrawDecorations(target);
    }
    shadowPass = 0;
}

void Paragraph::Draw(const DrawTarget& target, double y) {
    DrawTarget at = target;
    at.originX = 0;  // line x already holds the margins, paddings and alignment
    at.originY = scale * topMargin + y;
    for (uint32_t i = 0; i < lines.Count(); ++i) {
        LineBox* line = lines.At(i);
        const double left = std::floor(line->x - target.offsetX);
        // The line's y is its baseline, so the box starts one ascent above it. With y 20, originY
        // 100, offsetY 50, ascent 12 and descent 4 the box runs from 58 to 74.
        const double top = std::floor(line->y + at.originY - target.offsetY - line->ascent);
        const PixelRect box{int32_t(left), int32_t(std::ceil(left + line->lineWidth)), int32_t(top),
                            int32_t(std::ceil(top + line->ascent + line->descent))};
        // The box is mapped through the matrix before it is tested, because the clip is in the
        // target's pixels.
        const PixelRect mapped = TransformRect(target.matrix, box);
        if (mapped.IsEmpty() || IntersectRect(mapped, target.clip).IsEmpty()) continue;
        line->Draw(at);
    }
}

}  // namespace textview
