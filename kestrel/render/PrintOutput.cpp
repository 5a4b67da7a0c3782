#include "kestrel/render/PrintOutput.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/PrintContext.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/PrintMask.h"
#include "kestrel/render/PrintedDeviceGlyphs.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/shape/FillStyle.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/text/field/EditText.h"

using render::RenderState;

namespace {

// What one node's content builds into, freed with it.
struct Built {
    explicit Built(kshape::EdgePool* pool) : builder(pool) {}
    kshape::RenderDataBuilder builder;
    kshape::RenderData data;
};

// A node's character, or the drawing that takes its place (a script's graphics, a text-engine
// line's glyph outlines).
bool HasContent(SObject* n) { return n->character || n->DrawCommands() || n->TextField(); }

// `deviceGlyphs` takes the device-font glyphs of a text field, of a text-engine line and of
// static text whose list shows device text, instead of their outlines.
bool BuildFor(Built& b, SObject* n, const RenderState& s, int32_t factor, RasterContext* rc,
              kshape::DeviceGlyphs* deviceGlyphs = nullptr)
{
    if (!HasContent(n))
        return false;
    // Bitmap fills find their movie's pixels as on screen, as the node's request takes them.
    kshape::RenderRequest r = render::NodeRenderRequest(n, s);
    r.drawing = n->DrawCommands();
    r.textField = n->TextField();
    r.deviceGlyphs = deviceGlyphs;
    if (deviceGlyphs && n->character && n->character->type == kCharText) {
        const DisplayList* list = n->GetDisplayList();
        r.deviceText = list && list->deviceText;
    }
    // A text-engine line's device glyphs print as text, its other glyphs as their outlines.
    if (deviceGlyphs && (r.textLine = n->TextLine())) {
        const ScriptThread* timeline = n->GetScriptingMovie();
        r.movie = timeline ? timeline->movie : nullptr;
    }
    r.rasterContext = rc;
    r.subPixelFactor = factor;
    return b.builder.Build(b.data, r) == kshape::BuildResult::kBuilt && b.data.edges;
}

// The largest factor of 1, 2, 4, 8 and 16 not above `factor`.
int32_t RasterFactor(int32_t factor)
{
    int32_t f = 1;
    while (f < 16 && f * 2 <= factor)
        f *= 2;
    return f;
}

bool IsSolid(const RFillStyle* f)
{
    return f->type == kFillSolid;
}

} // namespace

PrintOutput::PrintOutput(cairo_t* cr, RasterGlobals* globals, int32_t factor)
    : cr_(cr), globals_(globals), factor_(std::max(factor, 1)), context_(cr)
{
}

void PrintOutput::AppendPath(const REdge* edges, const RFillStyle* fill)
{
    // Every edge closes a band reaching left to one common vertical line: a point lies in as
    // many bands as edges cross the ray from it to that line, which is what the fill rules
    // count, so the edges need not be chained into loops (and the level edges the edge builder
    // leaves out are not missed).
    const double k = 1.0 / factor_;
    auto mine = [fill](const REdge* e) { return !fill || e->fillA == fill || e->fillB == fill; };
    int32_t left = INT32_MAX;
    bool nonZero = false;
    for (const REdge* e = edges; e; e = e->next) {
        if (mine(e)) {
            left = std::min({left, e->x0, e->x1, e->cx});
            nonZero = nonZero || e->rule == REdge::kRuleNonZero;
        }
    }
    const double x0 = (double(left) - 1) * k;
    for (const REdge* e = edges; e; e = e->next) {
        if (!mine(e))
            continue;
        double ax = e->x0 * k, ay = e->y0 * k, qx = e->cx * k, qy = e->cy * k, bx = e->x1 * k, by = e->y1 * k;
        // Edges are stored running down the page; the non-zero rule needs the way they ran.
        if (e->direction < 0) {
            std::swap(ax, bx);
            std::swap(ay, by);
        }
        context_.MoveTo(x0, ay);
        context_.LineTo(ax, ay);
        if (e->isLine)
            context_.LineTo(bx, by);
        else
            context_.CurveTo(ax + 2.0 / 3 * (qx - ax), ay + 2.0 / 3 * (qy - ay), bx + 2.0 / 3 * (qx - bx),
                             by + 2.0 / 3 * (qy - by), bx, by);
        context_.LineTo(x0, by);
        context_.ClosePath();
    }
    if (nonZero)
        context_.SetWindingFill();
    else
        context_.SetEvenOddFill();
}

bool PrintOutput::PaintThroughMask(CGBitmapCanvas* canvas, const RFillStyle* fill, const RenderState& s)
{
    std::unique_ptr<PixelBuffer> mask = CreatePrintMaskBitmap(canvas);
    if (!mask)
        return false;
    // The fill's one colour, as the colour transform shows it; else the canvas's own pixels.
    uint32_t rgb = 0;
    const int32_t colour =
        GetMaskFillColour(fill, &rgb) ? int32_t(kshape::ApplyToArgb(s.colorTransform, 0xFF000000 | rgb) & 0xFFFFFF) : -1;
    return context_.DrawMaskedBitmap(mask->Bits(), mask->Width(), mask->Height(), mask->RowBytes(),
                                     SRECT::Make(0, canvas->Width(), 0, canvas->Height()), colour, canvas);
}

bool PrintOutput::PaintRasterized(SObject* n, const RenderState& s, const RFillStyle* maskable)
{
    double x0, y0, x1, y1;
    context_.ApplyFillRule();
    cairo_fill_extents(cr_, &x0, &y0, &x1, &y1);
    // Only what the page (or the clip) shows is rasterized: a fill far larger than the page
    // would otherwise need a canvas that cannot be had, and drop out of the print.
    double cx0, cy0, cx1, cy1;
    cairo_clip_extents(cr_, &cx0, &cy0, &cx1, &cy1);
    x0 = std::max(x0, cx0), y0 = std::max(y0, cy0), x1 = std::min(x1, cx1), y1 = std::min(y1, cy1);
    int32_t left = int32_t(std::floor(x0)), top = int32_t(std::floor(y0));
    int32_t w = int32_t(std::ceil(x1)) - left, h = int32_t(std::ceil(y1)) - top;
    if (w <= 0 || h <= 0)
        return true;
    // A canvas the memory cannot hold is tried again at half the resolution, down to 1/64.
    std::unique_ptr<CGBitmapCanvas> canvas;
    int32_t shift = 0;
    for (; shift <= 6 && (w >> shift) > 0 && (h >> shift) > 0; ++shift) {
        canvas = std::make_unique<CGBitmapCanvas>(nullptr, w >> shift, h >> shift, 1, Canvas::kFlagMayFail);
        if (canvas->CreateBacking() && canvas->LockBits(nullptr))
            break;
        canvas.reset();
    }
    if (!canvas)
        return false; // this fill is left out; the rest prints
    bool painted = false;
    {
        RasterContext rc(globals_);
        const SRECT whole = SRECT::Make(0, canvas->Width(), 0, canvas->Height());
        // The rasterizer takes sub-pixel factors of 1 to 16 in powers of two; the page's own may
        // be any (a 360-dpi page of a 72-point stage has 20), so the canvas's edges are built at
        // the nearest it takes, not at one it would read as another.
        const int32_t rasterFactor = RasterFactor(factor_);
        rc.SetTarget(canvas.get(), &whole, rasterFactor);
        rc.ResetEdges();
        // What the fill leaves clear stays clear: the page below shows through.
        rc.SetBackground(0, true, nullptr, 0);
        RenderState shifted = s;
        // The canvas starts at the path's corner.
        shifted.matrix.tx -= left * factor_;
        shifted.matrix.ty -= top * factor_;
        if (shift || rasterFactor != factor_) {
            SMATRIX down, page = shifted.matrix;
            const float k = float(rasterFactor) / float(factor_) / float(1 << shift);
            down.SetScaleFloat(k, k);
            SMATRIX::ConcatFloat(page, down, shifted.matrix, false);
        }
        Built b(&pool_);
        if (BuildFor(b, n, shifted, rasterFactor, &rc) && rc.AddShape(b.data.edges, b.data.fills, nullptr, nullptr)) {
            rc.PaintBits();
            painted = true;
        }
        rc.FreeBackgroundData();
    }
    canvas->UnlockBits(false);
    if (painted && canvas->Surface()) {
        cairo_surface_mark_dirty(canvas->Surface());
        context_.SaveAndClipPath();
        cairo_translate(cr_, left, top);
        cairo_scale(cr_, double(1 << shift), double(1 << shift));
        if (!maskable || !PaintThroughMask(canvas.get(), maskable, s)) {
            cairo_set_source_surface(cr_, canvas->Surface(), 0, 0);
            cairo_paint(cr_);
        }
        cairo_restore(cr_);
    }
    cairo_new_path(cr_);
    return true;
}

bool PrintOutput::PrintObject(SObject* n, const RenderState& s, bool asMask)
{
    if (!HasContent(n) || (s.colorTransform.flags & ColorTransform::kHasMultiply &&
                          s.colorTransform.multiply[ColorTransform::kAlpha] == 0 && !asMask))
        return true;
    // A field prints without its selection and caret, and stays as due for repainting on
    // the screen as it was.
    struct PrintedField {
        EditText* field;
        bool redraw;
        explicit PrintedField(EditText* f) : field(f), redraw(f && f->needsRedraw)
        {
            if (field)
                field->drawingForPrint = true;
        }
        ~PrintedField()
        {
            if (field) {
                field->drawingForPrint = false;
                field->needsRedraw = redraw;
            }
        }
    } printed(n->TextField());
    Built b(&pool_);
    // Device-font glyphs print as text, over the rest of the node; a mask's area takes their
    // outlines.
    kshape::DeviceGlyphs deviceGlyphs;
    const bool built = BuildFor(b, n, s, factor_, nullptr, asMask ? nullptr : &deviceGlyphs);
    if (built)
        PrintFills(n, s, b.data, asMask);
    if (!deviceGlyphs.glyphs.empty() || !deviceGlyphs.runs.empty()) {
        PrintedDeviceGlyphs text(deviceGlyphs.glyphs, deviceGlyphs.runs, deviceGlyphs.space, s.colorTransform,
                                 factor_);
        if (n->TextField())
            context_.DrawTextField(text);
        else
            context_.DrawDeviceText(text);
    }
    return true;
}

void PrintOutput::PrintFills(SObject* n, const RenderState& s, const kshape::RenderData& data, bool asMask)
{
    for (const RFillStyle* f = data.fills; f; f = f->next) {
        context_.BeginPath(1);
        AppendPath(data.edges, f);
        if (asMask) {
            // A mask's area counts whatever paints it.
            context_.FillPath(0, 0, 0);
        } else if (IsSolid(f)) {
            // Colours are kept premultiplied; the page takes them straight, with their alpha.
            const RunPixel& c = f->colour;
            auto straight = [&](uint16_t v) {
                return uint8_t(c.a == 0 ? 0 : std::min<int32_t>(255, int32_t(std::lround(v * 255.0 / c.a))));
            };
            if (c.a >= 255)
                context_.FillPath(uint8_t(std::min<uint16_t>(c.r, 255)), uint8_t(std::min<uint16_t>(c.g, 255)),
                                  uint8_t(std::min<uint16_t>(c.b, 255)));
            else
                context_.FillPath(straight(c.r), straight(c.g), straight(c.b), uint8_t(c.a));
        } else if (f->type == kFillBitmap && !kshape::LowersAlpha(s.colorTransform) && IsMaskableFill(f)) {
            // A bitmap of clear and opaque pixels only prints through a 1-bit mask (one that
            // a colour transform makes translucent keeps its alpha).
            PaintRasterized(n, s, f);
        } else if (f->type == kFillBitmap || f->type == kFillGradient || f->type == kFillMappedBitmap ||
                   f->type == kFillShader) {
            PaintRasterized(n, s);
        }
    }
    cairo_new_path(cr_);
}

RenderState PrintOutput::StateOf(SObject* n) const
{
    // The top of the tree gives the page's own space; its matrix takes no part.
    std::vector<SObject*> chain;
    for (SObject* a = n; a && a->parent; a = a->parent)
        chain.push_back(a);
    RenderState s = page_;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        s = render::ChildState(*it, s);
    return s;
}

bool PrintOutput::Print(SObject* node, const RenderState& page)
{
    page_ = page;
    if (!node->parent)
        return PrintContent(node, page);
    return PrintSubtree(node, StateOf(node->parent));
}

bool PrintOutput::PrintContent(SObject* n, const RenderState& s)
{
    bool ok = PrintObject(n, s, false);
    for (SObject* c = n->firstChild; c && ok;) {
        if (c->clipDepth) {
            c = PrintMaskLayer(c, s, &ok);
            continue;
        }
        ok = PrintSubtree(c, s);
        c = c->nextSibling;
    }
    return ok;
}

void PrintOutput::AppendRect(const SRECT& local, const SMATRIX& m)
{
    // The corners in turn: a turned rectangle stays a quadrilateral.
    const double k = 1.0 / factor_;
    const SPOINT corners[4] = {m.TransformPoint(SPOINT{local.xmin, local.ymin}),
                               m.TransformPoint(SPOINT{local.xmax, local.ymin}),
                               m.TransformPoint(SPOINT{local.xmax, local.ymax}),
                               m.TransformPoint(SPOINT{local.xmin, local.ymax})};
    context_.MoveTo(corners[0].x * k, corners[0].y * k);
    for (int i = 1; i < 4; ++i)
        context_.LineTo(corners[i].x * k, corners[i].y * k);
    context_.ClosePath();
    context_.SetWindingFill();
}

bool PrintOutput::PrintDecorations(SObject* n, const SMATRIX& placed, const RenderState& s)
{
    RenderTarget* own = n->Aux().ownRenderTarget;
    if (!own || !n->HasCacheReasons())
        return false;
    bool saved = false;
    SRECT local;
    if (render::ScrollClipOf(n, &local)) {
        context_.BeginPath(1);
        AppendRect(local, placed);
        context_.SaveAndClipPath();
        saved = true;
    }
    if (own->cacheReasons & RenderTarget::kOpaqueBackground) {
        const SRECT area = render::LocalSubtreeBounds(n);
        if (!area.IsEmpty()) {
            const uint32_t argb = kshape::ApplyToArgb(s.colorTransform, own->opaqueBackground | 0xFF000000u);
            context_.BeginPath(1);
            AppendRect(area, placed);
            context_.FillPath(uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24));
        }
    }
    cairo_new_path(cr_);
    return saved;
}

bool PrintOutput::PrintSubtree(SObject* n, const RenderState& parent)
{
    // 1. Hidden nodes and nodes that serve as masks print nothing here.
    if (!(n->flags & SObject::kVisible) || (n->flags & SObject::kIsMask))
        return true;
    // Too deep for the stack: the page is not printed whole.
    if (render::StackShort(n)) return false;
    const SMATRIX placed = render::Concat(n->matrix, parent.matrix);
    RenderState s = render::ChildState(n, parent);
    SObject* mask = n->GetEffectiveMask();
    // 2. A masked node prints into a group that the mask's area then cuts out.
    if (mask)
        cairo_push_group(cr_);
    const bool clipped = PrintDecorations(n, placed, s);
    bool ok = PrintContent(n, s);
    if (clipped)
        context_.RestoreClip();
    if (mask) {
        cairo_pattern_t* content = cairo_pop_group(cr_);
        cairo_push_group(cr_);
        // The mask is placed by its own ancestors, from the same page matrix.
        RenderState ms = StateOf(mask);
        ok = PrintMaskArea(mask, ms) && ok;
        cairo_pattern_t* area = cairo_pop_group(cr_);
        cairo_set_source(cr_, content);
        cairo_mask(cr_, area);
        cairo_pattern_destroy(area);
        cairo_pattern_destroy(content);
    }
    return ok;
}

bool PrintOutput::PrintMaskArea(SObject* n, const RenderState& s) {
    if (render::StackShort(n)) return false;
    PrintObject(n, s, true);
    bool ok = true;
    for (SObject* c = n->firstChild; c && ok; c = c->nextSibling) ok = PrintMaskArea(c, render::ChildState(c, s));
    return ok;
}

SObject* PrintOutput::PrintMaskLayer(SObject* k, const RenderState& parent, bool* ok)
{
    // Clip layers nested in clip layers recurse too.
    if (render::StackShort(k)) {
        *ok = false;
        return render::AfterClipped(k);
    }
    RenderState ks = render::ChildState(k, parent);
    cairo_push_group(cr_);
    SObject* c = k->nextSibling;
    for (; c && c->depth <= k->clipDepth && *ok;) {
        if (c->clipDepth) {
            c = PrintMaskLayer(c, parent, ok);
            continue;
        }
        *ok = PrintSubtree(c, parent);
        c = c->nextSibling;
    }
    cairo_pattern_t* content = cairo_pop_group(cr_);
    cairo_push_group(cr_);
    *ok = PrintMaskArea(k, ks) && *ok;
    cairo_pattern_t* area = cairo_pop_group(cr_);
    cairo_set_source(cr_, content);
    cairo_mask(cr_, area);
    cairo_pattern_destroy(area);
    cairo_pattern_destroy(content);
    while (c && c->depth <= k->clipDepth)
        c = c->nextSibling;
    return c;
}

bool PrintOutput::PrintArea(SObject* node, const SRECT& local, cairo_t* cr, double scale, bool placed)
{
    // Edges are built at this many sub-pixels per device pixel, at least four a unit.
    const int32_t factor = int32_t(std::clamp(std::ceil(scale * 4), 4.0, 64.0));
    // The page maps the top of the tree through the node's own space (or, placed, its
    // parent's) onto the area's corner.
    SMATRIX toStage = node->matrix;
    if (placed) {
        toStage.SetIdentity(false);
        toStage.tx = toStage.ty = 0;
    }
    for (SObject* a = node->parent; a && a->parent; a = a->parent)
        toStage = render::Concat(toStage, a->matrix);
    toStage.ToFloat();
    SMATRIX fromStage;
    if (!toStage.Invert(fromStage, true))
        return false;
    const float k = float(factor) / 20.0f;
    render::RenderState page;
    page.matrix.mode = SMATRIX::kFloatMode;
    page.matrix.fa = k * fromStage.fa;
    page.matrix.fb = k * fromStage.fb;
    page.matrix.fc = k * fromStage.fc;
    page.matrix.fd = k * fromStage.fd;
    page.matrix.tx = int32_t(std::lround(k * (double(fromStage.tx) - local.xmin)));
    page.matrix.ty = int32_t(std::lround(k * (double(fromStage.ty) - local.ymin)));
    PrintOutput out(cr, nullptr, factor);
    return out.Print(node, page);
}
