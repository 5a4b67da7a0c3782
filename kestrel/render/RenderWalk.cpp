// The render walk over the node tree (each node's state, content and clips), the device
// bounds of a node, and the dirty-region pass that decides which areas the walk redraws.
#include "kestrel/render/RenderWalk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "gc/Telemetry.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderObject.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/StaticTextChars.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/shape/FillStyle.h"
#include "kestrel/render/shape/Scale9.h"
#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/render/video/VideoNodeFrames.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/render/shape/DeviceTextCanvas.h"
#include "kestrel/text/render/TextEngineService.h"

using render::RenderObject;
using render::RenderState;

namespace {

// Change bits a node passes to its children, and the ones that mean "recompute".
constexpr uint32_t kInheritedBits = 0x28140001;
constexpr uint32_t kRecomputeBits = 0x8100001;
constexpr uint32_t kVisitBits = 0x8100003;
constexpr uint32_t kInsideClip = 0x4000000;
constexpr uint32_t kHidden = 0x20000;
// Bits cleared once a node's areas are accounted for.
constexpr uint32_t kCalculatedMask = 0xd7ebfffc;

// Stroke-mode bits of a shape: 1 scaling strokes, 2 non-scaling strokes.
constexpr uint8_t kStrokeBitsMask = 0x3;
constexpr uint8_t kNonScalingStrokes = 0x2;

int32_t MovieVersion(const SObject* n)
{
    return n->character && n->character->movie ? n->character->movie->GetMovieVersion() : 0;
}

} // namespace

bool render::IsAncestorOrSelfOf(const SObject* a, const SObject* n)
{
    for (const SObject* p = n; p; p = p->parent) {
        if (p == a)
            return true;
    }
    return false;
}

bool render::MaskApplies(const SObject* n, const SObject* k)
{
    if (!(k->flags & SObject::kIsMask))
        return true;
    for (const SObject* p = k->parent; p; p = p->parent) {
        if (p->flags & SObject::kIsMask)
            return false;
    }
    return !IsAncestorOrSelfOf(k, n);
}

RenderState& RenderState::operator=(const RenderState& other)
{
    if (this == &other)
        return *this;
    matrix = other.matrix;
    colorTransform = other.colorTransform;
    for (int32_t i = 0; i < blend.levelCount; ++i) {
        if (blend.transforms[i])
            delete blend.transforms[i]->table;
        delete blend.transforms[i];
        blend.transforms[i] = nullptr;
    }
    blend.ownsTransforms = true;
    blend.levelCount = std::min<uint8_t>(other.blend.levelCount, kMaxLayerLevels);
    blend.start = other.blend.start;
    for (int32_t i = 0; i < blend.levelCount; ++i) {
        blend.layerIds[i] = other.blend.layerIds[i];
        blend.blendModes[i] = other.blend.blendModes[i];
        blend.shaders[i] = other.blend.shaders[i];
        if (const LayerTransform* t = other.blend.transforms[i])
            blend.transforms[i] = new LayerTransform{t->transform, nullptr};
    }
    return *this;
}

namespace {

// ChildState for a node whose matrix in front of its parent's, `placed`, is known.
RenderState ChildStatePlaced(const SObject* n, const RenderState& parent, const SMATRIX& placed)
{
    RenderState s = parent;
    s.matrix = render::ScrolledMatrix(n, placed);
    render::ConcatColorTransform(s.colorTransform, n->cxform);
    return s;
}

} // namespace

RenderState render::ChildState(const SObject* n, const RenderState& parent)
{
    return ChildStatePlaced(n, parent, render::Concat(n->matrix, parent.matrix));
}

bool render::ScrollClipOf(const SObject* n, SRECT* local)
{
    const RenderTarget* own = n->Aux().ownRenderTarget;
    if (!own || !own->HasScrollRect() || !n->HasCacheReasons())
        return false;
    if (local)
        *local = own->ScrollClipRect();
    return true;
}

SMATRIX render::MatrixToList(const SObject* n)
{
    SMATRIX m = n->matrix;
    for (const SObject* p = n->parent; p && p->parent; p = p->parent)
        m = render::Concat(m, render::ScrolledMatrix(p, p->matrix));
    return m;
}

SMATRIX render::ScrolledMatrix(const SObject* n, const SMATRIX& placed)
{
    if (!ScrollClipOf(n, nullptr))
        return placed;
    const RenderTarget* own = n->Aux().ownRenderTarget;
    // As a move of the content in the node's own space, so it rounds as a child's move would.
    SMATRIX offset;
    offset.SetTranslate(-own->scrollX, -own->scrollY, true);
    return render::Concat(offset, placed);
}

bool render::InsideScrollClip(const SObject* n, const SMATRIX& placed, SPOINT point)
{
    SRECT local;
    if (!ScrollClipOf(n, &local))
        return true;
    if (local.IsEmpty())
        return false;
    // Even-odd crossings of the rectangle's four corners as the matrix places them.
    const SPOINT c[4] = {placed.TransformPoint({local.xmin, local.ymin}), placed.TransformPoint({local.xmax, local.ymin}),
                         placed.TransformPoint({local.xmax, local.ymax}), placed.TransformPoint({local.xmin, local.ymax})};
    bool inside = false;
    for (int i = 0, j = 3; i < 4; j = i++) {
        if ((c[i].y > point.y) != (c[j].y > point.y)) {
            double x = c[j].x + double(c[i].x - c[j].x) * (double(point.y) - c[j].y) / double(c[i].y - c[j].y);
            if (double(point.x) < x)
                inside = !inside;
        }
    }
    return inside;
}

void render::PushBlendLevel(const SObject* n, RenderState& s)
{
    LayerDescriptor& b = s.blend;
    uint8_t count = b.levelCount;
    // Modes 0 and 1 are both "normal".
    uint8_t mode = std::max<uint8_t>(n->blendMode, kBlendNormal);
    if (count >= kMaxLayerLevels || (count == 0 && mode == kBlendNormal))
        return;
    b.ownsTransforms = true;
    b.transforms[count] = nullptr;
    if (s.colorTransform.flags != 0 && n->firstChild && mode > kBlendNormal) {
        b.transforms[count] = new LayerTransform{kshape::ToColourTransform(s.colorTransform), nullptr};
        s.colorTransform = ColorTransform{};
    }
    BlendShader* shader = mode == kBlendShader ? n->GetBlendShader() : nullptr;
    b.shaders[count] = shader ? shader->Job() : nullptr;
    b.blendModes[count] = mode;
    b.layerIds[count] = 0;
    b.levelCount = uint8_t(count + 1);
}

SObject* render::AfterClipped(SObject* s)
{
    SObject* c = s->nextSibling;
    while (c && c->depth <= s->clipDepth)
        c = c->nextSibling;
    return c;
}

int32_t render::TimelineVersion(const SObject* n)
{
    if (!n->thread)
        return kshape::RenderRequest::kNoTimeline;
    // The timeline's own movie rules, not the one that defined the character: an imported
    // shape follows the movie that placed it, a node a script made follows its script's movie.
    const ScriptPlayer* movie = n->thread->movie;
    return movie ? movie->GetMovieVersion() : kshape::RenderRequest::kTimelineWithoutMovie;
}

kshape::RenderRequest render::NodeRenderRequest(const SObject* n, const RenderState& s)
{
    kshape::RenderRequest r;
    r.character = n->character;
    r.matrix = s.matrix;
    r.colorTransform = s.colorTransform;
    r.bitmaps = &SharedCharacterPixels();
    r.timelineVersion = TimelineVersion(n);
    r.ratio = n->ratio;
    // A clip's force-smoothing setting smooths the bitmaps its children fill with.
    r.parentForcesSmoothing = n->parent && (n->parent->Aux().auxFlags & SObjectAuxiliaryData::kForceSmoothing);
    return r;
}

namespace {

using render::ChildState;
using render::MaskApplies;
using render::TimelineVersion;

// The node's render data for this state, rebuilt when the state differs. Data the current
// paint already handed to the rasterizer is kept alive until the paint ends. Null when the
// node has nothing to draw.
// `deviceText`: static text may draw the host's glyphs (its list allows them and no clip is
// current).
template <typename T>
inline void FetchLines(const T* p, size_t bytes = sizeof(T)) {
    for (size_t k = 0; k < bytes; k += 64) __builtin_prefetch(reinterpret_cast<const char*>(p) + k);
}

// A long list of siblings would wait on each node's records in turn (the node, its render
// object, then its fills and edges): those of the siblings just ahead are asked for now, each
// from records asked for one sibling earlier, and the render records only of siblings the
// paint's clip reaches. Kept a call of its own: having no effect gcc sees, it would otherwise
// be dropped.
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::noipa]]
#endif
void FetchSiblingsAhead(const SObject* c, const SRECT& clip) {
    const SObject* n1 = c->nextSibling;
    if (!n1) return;
    const SObject* n2 = n1->nextSibling;
    if (n2 && n2->nextSibling) FetchLines(n2->nextSibling);
    if (render::RectsTouch(n1->bounds, clip)) {
        if (const render::RenderObject* ro = n1->renderObject.get()) {
            if (const RFillStyle* f = ro->data.fills) FetchLines(f);
            if (const REdge* e = ro->data.edges) FetchLines(e, 4 * sizeof(REdge));
        }
    }
    if (n2 && render::RectsTouch(n2->bounds, clip)) {
        if (const render::RenderObject* ro = n2->renderObject.get()) FetchLines(ro);
    }
}

kshape::RenderData* RenderDataFor(SObject* n, RasterContext* rc, const RenderState& s, bool asClip,
                                  const kshape::Scale9Mapper* grid = nullptr, bool deviceText = false)
{
    RenderTarget* target = n->renderTarget;
    if (!target)
        return nullptr;
    // A video node's frame bitmap is first brought to the frame its ratio selects (a new picture
    // size frees the render data).
    if (n->kind == kCharVideo)
        DecodeNodeVideoFrames(n);
    RenderObject* ro = n->renderObject.get();
    EditText* field = n->TextField();
    // Static text is built again when the choice of its glyphs changes; a text line's glyph
    // bitmaps when the text engine's faces they were drawn from went.
    const uint32_t revision = field            ? field->Revision()
                              : n->TextLine() ? TextEngineService::Generation()
                                              : uint32_t(deviceText);
    // A device-text canvas whose pixels were purged is drawn again.
    const bool canvasGone = ro && ro->data.deviceText && ro->data.deviceText->Purged();
    if (!ro || canvasGone || !ro->Matches(s.matrix, s.colorTransform, asClip, rc, grid, revision)) {
        if (ro && ro->paintSerial == target->paintSerial)
            target->Retire(std::move(n->renderObject));
        else if (ro)
            ro->data.Free();
        if (!n->renderObject)
            n->renderObject = std::make_unique<RenderObject>();
        ro = n->renderObject.get();
        kshape::RenderRequest request = render::NodeRenderRequest(n, s);
        request.rasterContext = rc;
        request.subPixelFactor = rc->subpixelFactor;
        request.drawing = n->DrawCommands();
        request.textField = field;
        request.clipLayer = asClip;
        request.scale9 = grid;
        request.videoFrame = n->Aux().videoFrame;
        request.deviceText = deviceText;
        request.deviceTextCanvas = n->DeviceTextCanvasSlot();
        if ((request.textLine = n->TextLine())) {
            const ScriptThread* timeline = n->GetScriptingMovie();
            request.movie = timeline ? timeline->movie : nullptr;
        }
        // A selection shows on the screen only, not in a bitmap drawn of the node.
        if (const GlyphSelection* selection = n->SelectedGlyphs(); selection && !rc->bitmapDraw) {
            request.selectedGlyphs = &selection->flags;
            request.highlightColour = selection->colour;
        }
        ro->stretched = grid != nullptr;
        if (grid)
            ro->mapper = *grid;
        ro->matrix = s.matrix;
        ro->colorTransform = s.colorTransform;
        ro->asClip = asClip;
        ro->revision = revision;
        ro->context = rc;
        ro->valid = true;
        target->builder.Build(ro->data, request);
    }
    if (ro->data.deviceText)
        ro->data.deviceText->Touch();
    return ro->data.edges ? &ro->data : nullptr;
}

// An opaque image shown one texel to a pixel on whole pixels, with nothing between it and the
// target (no clip, blend level or colour transform), is copied straight into the target's
// pixels in paint order: what was queued below is painted first (or dropped when the image
// hides the whole update area), and what follows paints over it. These are the pixels the
// rasterizer would give, without a fill built. False: the rasterizer draws the image.
bool CopyImageOntoTarget(SObject* n, RasterContext* rc, const RenderState& s, RFillStyle* clip) {
    CharacterDef* ch = n->character;
    if (!ch || ch->type != kCharImageSprite || !ch->imageSource || clip || s.blend.levelCount > 0 ||
        !render::IsIdentity(s.colorTransform) || rc->bitmapDraw || (n->flags & SObject::kIsMask) || !rc->target ||
        !rc->bits || rc->target->IsBottomUp() || rc->target->GetCompositor())
        return false;
    PixelBuffer* pixels = render::SharedCharacterPixels().PixelsOf(ch->imageSource);
    if (!pixels || !pixels->Bits() || pixels->Format() != kPixel32 || pixels->HasAlpha() || pixels->Width() <= 0 ||
        pixels->Height() <= 0 || ch->bounds != SRECT::Make(0, pixels->Width() * 20, 0, pixels->Height() * 20))
        return false;
    // One texel to a pixel, the translation snapped to whole pixels as the fill's would be.
    const int32_t f = rc->subpixelFactor;
    const SMATRIX& m = s.matrix;
    const kshape::Affine a = kshape::Affine::From(m);
    const double unit = double(f) / 20.0;
    if (f < 2 || !kshape::IsPositiveAxisAligned(m) || std::fabs(a.a - unit) > 10.0 / 65536 ||
        std::fabs(a.d - unit) > 10.0 / 65536)
        return false;
    auto snap = [f](int32_t t) {
        const int64_t v = int64_t(t) + f / 2;
        return v - ((v % f + f) % f);
    };
    const int64_t x0 = snap(m.tx) / f, y0 = snap(m.ty) / f;
    if (x0 + pixels->Width() > INT32_MAX / f || y0 + pixels->Height() > INT32_MAX / f || x0 < INT32_MIN / f ||
        y0 < INT32_MIN / f)
        return false;
    const SRECT shown =
        SRECT::Make(int32_t(x0), int32_t(x0 + pixels->Width()), int32_t(y0), int32_t(y0 + pixels->Height()));
    // The update area in whole pixels, within the image.
    const SRECT area = rc->clip;
    if (area.IsEmpty() || area.xmin % f || area.ymin % f || area.xmax % f || area.ymax % f) return false;
    const SRECT inPixels =
        render::IntersectRect(SRECT::Make(area.xmin / f, area.xmax / f, area.ymin / f, area.ymax / f), shown);
    if (inPixels.IsEmpty() || inPixels.xmin >= inPixels.xmax || inPixels.ymin >= inPixels.ymax) return true;
    const bool hidesAll = inPixels.xmin * f == area.xmin && inPixels.xmax * f == area.xmax &&
                          inPixels.ymin * f == area.ymin && inPixels.ymax * f == area.ymax;
    render::PaintQueuedBelow(rc, hidesAll);
    pixels->LockBits(true);
    SurfaceLock lock;
    lock.width = pixels->Width();
    lock.height = pixels->Height();
    lock.format = kCanvasOpaque32;
    lock.buffer = pixels;
    const SRECT from = SRECT::Make(inPixels.xmin - shown.xmin, inPixels.xmax - shown.xmin, inPixels.ymin - shown.ymin,
                                   inPixels.ymax - shown.ymin);
    BackgroundWorkerPool* pool = rc->globals && rc->globals->useBackgroundWorkers ? rc->globals->pool : nullptr;
    SurfaceLock::CopyPixelsTo(&lock, rc->target, from, SPOINT{inPixels.xmin, inPixels.ymin}, nullptr, nullptr, false,
                              nullptr, pool);
    pixels->UnlockBits();
    return true;
}

// Shapes, morph shapes, image sprites, static text and video frames draw edges of their own.
bool HasShapeContent(const SObject* n)
{
    if (const kshape::DrawCommandList* drawing = n->DrawCommands(); drawing && drawing->count > 0)
        return true;
    return (n->character && (n->character->type == kCharShape || n->character->type == kCharMorph ||
                             n->character->type == kCharImageSprite || n->character->type == kCharText ||
                             (n->character->type == kCharVideo && n->Aux().videoFrame))) ||
           n->TextField();
}

// The player halted on bad data (a node's render data could not be built): the walk draws
// nothing more.
bool HaltedWalk(const SObject* n) {
    const DisplayList* list = n->GetDisplayList();
    return list && list->IsHalted();
}

// A text field shows nothing past its rectangle: its glyphs are cut to it. Registers the
// rectangle under `m` as a clip inside `clip` and returns the clip's fill.
RFillStyle* FieldClip(SObject* n, RasterContext* rc, const SMATRIX& m, RFillStyle* clip) {
    kshape::RenderData& shape = n->renderObject->fieldClip;
    shape.Free();
    shape.pool = &n->renderTarget->edgePool;
    RFillStyle* fill = kshape::CreateMaskFillStyle(&shape.fills, rc);
    kshape::AddRectangleEdges(n->TextField()->definedBounds, m, fill, shape.pool, &shape.edges, kLatestMovieVersion,
                              rc->subpixelFactor, false);
    rc->AddShape(shape.edges, shape.fills, clip ? clip : kClipChainEnd, nullptr);
    return fill;
}

// The session that asked for a span per drawn object, or null: those spans are many, so
// nothing is timed unless they were asked for.
corvex::Telemetry* RenderObjectSpanSession(const SObject* n) {
    const DisplayList* list = n->GetDisplayList();
    corvex::Telemetry* session = list ? list->telemetry : nullptr;
    return session && session->enabled && session->renderObjectSpans ? session : nullptr;
}

static_assert(SObject::kChangedThisFrame == corvex::TelemetryRegions::kRegionModified,
              "region records read the mark of the dirty-region pass");

// The session that asked for region records of drawn objects, or null.
corvex::TelemetryRegions* RegionSession(const SObject* n) {
    const DisplayList* list = n->GetDisplayList();
    return list ? list->ActiveRegions() : nullptr;
}

// The node's bounds as an object span reports them: in pixels of the target it is drawn into.
corvex::TelemetryPixelRect SpanPixelBounds(const SObject* n, const RasterContext* rc) {
    SRECT r = n->bounds;
    if (r.IsEmpty()) return {};
    r.ShrinkByFactor(rc->subpixelFactor);
    return {r.xmin, r.xmax, r.ymin, r.ymax};
}

// A shape stretched by its sprite's grid is measured over the whole grid; whether its own
// unstretched area reached the dirty area tells which span it reports.
bool ConsideredOnlyByGrid(const SObject* n, const RasterContext* rc, const RenderState& state) {
    if (!n->StretchedByParentsGrid()) return false;
    return !render::RectsTouch(n->GetBoundsInSpace(state.matrix, rc->subpixelFactor), rc->clip);
}

// A leaf whose own area misses the paint's clip, with no mask and no surface of its own:
// drawing it would add nothing to the paint and report nothing, so the walk passes it by
// before making its state. A dirty region meets every sibling of a long list this way.
bool LeafOutsideClip(const SObject* n, const RasterContext* rc) {
    if (n->firstChild || n->bounds.IsEmpty() || render::RectsTouch(n->bounds, rc->clip)) return false;
    const SObjectAuxiliaryData& aux = n->Aux();
    return !aux.maskPartner && !aux.ownRenderTarget;
}

void MarkHanded(SObject* n)
{
    if (n->renderObject && n->renderTarget)
        n->renderObject->paintSerial = n->renderTarget->paintSerial;
}

} // namespace

void render::WriteNodeRegion(corvex::TelemetryRegions* regions, const char* name, SObject* n, int32_t factor,
                             uint64_t start) {
    if (!regions) return;
    const DisplayList* list = n->GetDisplayList();
    const DisplayList::RegionNames names = list ? list->RegionNamesOf(n) : DisplayList::RegionNames{};
    corvex::TelemetryRegionObject object;
    object.node = n;
    object.twipsPerPixel = factor;
    object.name = names.name ? names.name->c_str() : nullptr;
    object.symbolName = names.symbol.c_str();
    object.flags = &n->flags;
    corvex::TelemetryTwipsRect bounds;
    if (!n->bounds.IsEmpty()) bounds = {n->bounds.xmin, n->bounds.xmax, n->bounds.ymin, n->bounds.ymax};
    regions->WriteRegion(name, object, bounds, start);
}

render::NodeRegionSpan::NodeRegionSpan(corvex::TelemetryRegions* regions, const char* name, SObject* n, int32_t factor)
    : regions_(regions), name_(name), node_(n), factor_(factor), start_(regions ? regions->RegionTime() : 0) {}

render::NodeRegionSpan::~NodeRegionSpan() { WriteNodeRegion(regions_, name_, node_, factor_, start_); }

void render::PaintQueuedBelow(RasterContext* rc, bool hidden) {
    if (hidden)
        rc->ResetEdges();
    else
        rc->BeginPaint();
    // What is painted from here on lies over the target's pixels as they now are.
    rc->compositeOnTarget = 1;
}

bool render::StackShort(const SObject* n)
{
    if (DisplayList* list = n->GetDisplayList())
        return list->StackShort();
    return MovieHost::StackRemaining() < DisplayList::kWalkStackReserve;
}

void SObject::UpdateRender(SObject* node, RasterContext* rc, const RenderState* parent, RFillStyle* clip,
                           const kshape::Scale9Mapper* scale9)
{
    // The shared default record never carries the mark.
    if (node->HasPrivateAux())
        node->WritableAux().auxFlags &= ~SObjectAuxiliaryData::kContentSkipped;
    if (node->parent) {
        if (RenderTarget* t = node->parent->GetCachedSurfaceTarget())
            node->SetRenderTarget(t);
    }
    // A drawing cleared and not drawn again by the time it is shown holds no buffer.
    if (kshape::DrawCommandList* drawing = node->DrawCommands(); drawing && drawing->count == 0)
        drawing->ReleaseStorage();
    // A mask is drawn only as a clip; nothing is drawn once the player halted on bad data.
    if (!(node->flags & kVisible) || (node->flags & kIsMask) || HaltedWalk(node) || render::StackShort(node))
        return;
    if (LeafOutsideClip(node, rc))
        return;
    if (SObject* k = node->Aux().maskPartner; k && MaskApplies(node, k) && !render::BitmapMaskOf(node, rc))
        BuildMaskClip(rc, k, &clip, nullptr, node);
    // A surface holds its scroll rectangle's area only; drawn directly, the area clips.
    const SMATRIX placed = render::Concat(node->matrix, parent->matrix);
    RenderState state = ChildStatePlaced(node, *parent, placed);
    render::PushBlendLevel(node, state);
    if (render::ScrollClipOf(node, nullptr) && (!node->HasActiveCachedSurface() || rc->bitmapDraw))
        clip = node->Aux().ownRenderTarget->BuildScrollClip(rc, placed, clip);
    // A node with a surface of its own composites it instead of drawing its subtree; children
    // projected on their own follow its quad onto the same target.
    if (node->HasCacheReasons() && RenderCachedSurface(node, rc, &state, placed, clip)) {
        const RenderTarget* own = node->Aux().ownRenderTarget;
        if (own && own->childrenProjected && node->HasProjectedSurface() && !rc->bitmapDraw) {
            for (SObject* c = node->firstChild; c; c = c->nextSibling) {
                if (!c->clipDepth)
                    UpdateRender(c, rc, &state, clip);
            }
        }
        return;
    }
    // A grid of the node's own, or its sprite's carried into a shape's space.
    kshape::Scale9Mapper own;
    const kshape::Scale9Mapper* grid = BuildScale9Mapper(node, parent->matrix, own, scale9);
    UpdateRenderContent(node, rc, &state, clip, grid);
}

void SObject::UpdateRenderContent(SObject* node, RasterContext* rc, RenderState* state, RFillStyle* clip,
                                  const kshape::Scale9Mapper* scale9)
{
    // Drawing into its own surface, the node covers what the surface redraws.
    const RenderTarget* own = node->Aux().ownRenderTarget;
    // A node that flattens its 3D children: its own content goes into a projected surface of
    // its own, whose quad the flattened surface shows in its place.
    RenderTarget* flat = own ? own->flatContent.get() : nullptr;
    const bool intoFlatContent = flat && rc == &flat->raster;
    bool considered = (own && (rc == &own->raster || intoFlatContent)) || render::RectsTouch(node->bounds, rc->clip);
    // With region records asked for, the object's span is its region record.
    corvex::TelemetryRegions* regions = RegionSession(node);
    corvex::Telemetry* spans = regions ? nullptr : RenderObjectSpanSession(node);
    const uint64_t spanStart = regions ? regions->RegionTime() : spans ? spans->sessionTime() : 0;
    const char* spanName = (spans || regions) && considered && ConsideredOnlyByGrid(node, rc, *state)
                               ? ".rend.update.object.scale9"
                           : node->TextField() || node->TextLine() ? ".rend.update.object.text"
                                               : ".rend.update.object";
    // A node culled with bounds of its own reports nothing, nor does one whose surface the
    // walk only fills (the composite reports that surface).
    const auto writeSpan = [&] {
        if (!(considered || node->bounds.IsEmpty()) || node->HasActiveCachedSurface()) return;
        if (regions)
            render::WriteNodeRegion(regions, spanName, node, rc->subpixelFactor, spanStart);
        else if (spans)
            spans->WriteObjectSpan(spanName, node, SpanPixelBounds(node, rc), spanStart);
    };
    if (considered) {
        bool skipped = render::IsInvisible(state->colorTransform);
        if (flat && rc == &own->raster) {
            if (!skipped && flat->active)
                flat->composited = flat->projection->DrawQuad(rc, clip, &flat->edgePool, &flat->quadEdges, nullptr,
                                                              state->Layers());
        } else if (!skipped && CopyImageOntoTarget(node, rc, *state, clip)) {
            // Copied: no fill was needed.
        } else if (!skipped && HasShapeContent(node)) {
            const DisplayList* list = node->GetDisplayList();
            // Fields are timed as a whole (layout, glyphs and the clip to their rectangle);
            // region records stand in for render spans when those are asked for.
            std::optional<corvex::TelemetrySpan> fieldSpan;
            if (node->TextField() && list && !regions)
                fieldSpan.emplace(list->telemetry, ".rend.text");
            const bool deviceText = !clip && list && list->deviceText && node->character &&
                                    node->character->type == kCharText;
            kshape::RenderData* rd = RenderDataFor(node, rc, *state, false, scale9, deviceText);
            // The node's data was found bad: nothing more of the tree is drawn.
            if (HaltedWalk(node)) return;
            if (rd && rd->fills) {
                RFillStyle* within = node->TextField() ? FieldClip(node, rc, state->matrix, clip) : clip;
                skipped = !rc->AddShape(rd->edges, rd->fills, within, state->Layers());
                MarkHanded(node);
            }
        }
        if (skipped)
            node->WritableAux().auxFlags |= SObjectAuxiliaryData::kContentSkipped;
        node->flags |= kDrawn;
    } else if (node->firstChild && state->blend.levelCount > 0) {
        // A group drawn only through its children: one fresh id for all of them.
        rc->NextShapeId(&state->blend);
    }
    // Children projected on their own are drawn after the node's quad, not in its surface.
    if ((own && rc == &own->raster && own->childrenProjected) || intoFlatContent) {
        writeSpan();
        return;
    }
    for (SObject* c = node->firstChild; c && !HaltedWalk(node);) {
        if (c->clipDepth) {
            c = UpdateClipBracket(c, rc, state, clip);
            continue;
        }
        FetchSiblingsAhead(c, rc->clip);
        UpdateRender(c, rc, state, clip, scale9);
        c = c->nextSibling;
    }
    writeSpan();
}

SObject* SObject::UpdateClipBracket(SObject* s, RasterContext* rc, const RenderState* state, RFillStyle* clip)
{
    // Null ends the caller's walk of its children.
    if (render::StackShort(s))
        return nullptr;
    corvex::TelemetryRegions* regions = RegionSession(s);
    corvex::Telemetry* spans = regions ? nullptr : RenderObjectSpanSession(s);
    const uint64_t spanStart = regions ? regions->RegionTime() : spans ? spans->sessionTime() : 0;
    bool leafDrawn = false;
    if (s->parent) {
        if (RenderTarget* t = s->parent->GetCachedSurfaceTarget())
            s->SetRenderTarget(t);
    }
    // A clip layer projected in 3D opens no bracket: the siblings it would clip are the
    // caller's to draw, unclipped. (A clip layer never draws through a flat surface.)
    if (s->Has3DTransform())
        return s->nextSibling;
    RFillStyle* bracket = clip;
    if (s->firstChild) {
        BuildMaskClip(rc, s, &bracket, state);
    } else {
        if (s->bounds.IsEmpty())
            return s->nextSibling;
        // Nothing it clips can show outside its own area.
        if (!render::RectsTouch(s->bounds, rc->clip))
            return render::AfterClipped(s);
        RenderState own = ChildState(s, *state);
        kshape::RenderData* rd = RenderDataFor(s, rc, own, true);
        // A clip layer without a clip fill clips nothing: its siblings are drawn whole.
        if (!rd || !rd->fills || rd->fills->type != kFillNone)
            return s->nextSibling;
        s->flags |= kDrawn;
        rc->AddShape(rd->edges, rd->fills, clip ? clip : kClipChainEnd, nullptr);
        MarkHanded(s);
        bracket = rd->fills;
        leafDrawn = true;
    }
    SObject* c = s->nextSibling;
    while (c && c->depth <= s->clipDepth) {
        if (c->clipDepth) {
            c = UpdateClipBracket(c, rc, state, bracket);
            continue;
        }
        UpdateRender(c, rc, state, bracket);
        c = c->nextSibling;
    }
    if (regions && leafDrawn)
        render::WriteNodeRegion(regions, ".rend.update.object.clipbracket", s, rc->subpixelFactor, spanStart);
    else if (spans && leafDrawn)
        spans->WriteObjectSpan(".rend.update.object.clipbracket", s, SpanPixelBounds(s, rc), spanStart);
    return c;
}

void SObject::BuildMaskClip(RasterContext* rc, SObject* k, RFillStyle** clip, const RenderState* parentState,
                            const SObject* masked)
{
    RenderState start;
    if (parentState)
        start = *parentState;
    else
        start.matrix = render::MaskPlacement(k, rc, masked ? masked->renderTarget : nullptr);
    // The clip fill lives in the mask's own fill list, which the rasterizer reads this paint.
    RFillStyle* clipFill = nullptr;
    kshape::CreateMaskFillStyle(&clipFill, rc);
    AddSubtreeToClip(k, rc, start, clipFill);
    if (!k->renderObject)
        k->renderObject = std::make_unique<RenderObject>();
    // The clip fill replaces the mask's fill list: the nodes it clips find it there, and its
    // edges name no other fill.
    kshape::FreeFillList(k->renderObject->data.fills);
    k->renderObject->data.fills = clipFill;
    k->renderObject->valid = false;
    MarkHanded(k);
    rc->AddShape(nullptr, clipFill, *clip ? *clip : kClipChainEnd, nullptr);
    *clip = clipFill;
}

SMATRIX render::MaskPlacement(const SObject* k, const RasterContext* rc, const RenderTarget* drawnInto) {
    // A mask is placed by its own ancestors' matrices (with their scroll offsets, as their
    // content is), wherever it sits in the tree; drawn into a surface, up to the surface's
    // node, whose surface matrix places it there.
    SMATRIX m;
    m.SetIdentity(true);
    bool inSurface = false;
    for (const SObject* p = k->parent; p && !inSurface; p = p->parent) {
        const RenderTarget* own = p->Aux().ownRenderTarget;
        inSurface = own && rc == &own->raster && p->HasActiveCachedSurface();
        m = render::Concat(m, inSurface ? own->surfaceMatrix : render::ScrolledMatrix(p, p->matrix));
    }
    DisplayList* list = k->GetDisplayList();
    if (!list || inSurface)
        return m;
    m = render::Concat(m, list->camera);
    // Placed on the stage, the mask clips content drawn into a surface of its own ancestors:
    // the surface's sub-pixels are the stage's moved by its offset.
    if (drawnInto && rc == &drawnInto->raster) {
        const SPOINT q = render::StageOffsetOf(drawnInto);
        m.tx = int32_t(int64_t(m.tx) - q.x);
        m.ty = int32_t(int64_t(m.ty) - q.y);
    }
    return m;
}

namespace {

// What the clip of the subtree of `n` covers, united into `b`: every node's shapes, shown or
// not, as the clip takes them in. False when a text field is among them: its glyphs may reach
// past its rectangle.
bool ClipSubtreeBounds(const SObject* n, const SMATRIX& parent, int32_t factor, SRECT* b) {
    if (n->TextField() || render::StackShort(n)) return false;
    const SMATRIX m = render::ScrolledMatrix(n, render::Concat(n->matrix, parent));
    if (HasShapeContent(n)) kshape::UnionRect(*b, n->GetBoundsInSpace(m, factor));
    for (const SObject* c = n->firstChild; c; c = c->nextSibling) {
        if (!ClipSubtreeBounds(c, m, factor, b)) return false;
    }
    return true;
}

}  // namespace

bool render::MaskClipBounds(const SObject* k, const RasterContext* rc, SRECT* bounds, const RenderTarget* drawnInto) {
    *bounds = SRECT{};
    return ClipSubtreeBounds(k, MaskPlacement(k, rc, drawnInto), rc->subpixelFactor, bounds);
}

void SObject::AddSubtreeToClip(SObject* n, RasterContext* rc, RenderState state, RFillStyle* clipFill)
{
    if (render::StackShort(n))
        return;
    if (n->parent && !n->renderTarget)
        n->SetRenderTarget(n->parent->renderTarget);
    n->flags |= kDrawn;
    state = ChildState(n, state);
    // A subtree projected in 3D does not show where its shapes lie: it adds nothing. One cached
    // flat clips with its shapes, which lie where its pixels show.
    if (n->Has3DTransform())
        return;
    if (HasShapeContent(n)) {
        if (kshape::RenderData* rd = RenderDataFor(n, rc, state, true)) {
            for (REdge* e = rd->edges; e; e = e->next) {
                e->rule = REdge::kRuleNonZero;
                e->fillA = clipFill;
                if (e->fillB)
                    e->fillB = clipFill;
            }
            rc->AddShape(rd->edges, nullptr, nullptr, nullptr);
            MarkHanded(n);
            // The edges now name another fill: the next build starts afresh.
            n->renderObject->valid = false;
        }
    }
    for (SObject* c = n->firstChild; c; c = c->nextSibling)
        AddSubtreeToClip(c, rc, state, clipFill);
}

namespace {

// Grows the inner bounds under `m` so that strokes (the overhang of outer over inner) stay
// covered, whatever the matrix does to their width. `activeVersion`: the version of the
// content the player runs.
SRECT GrowForStrokes(const SRECT& inner, const SRECT& outer, const SMATRIX& m, uint8_t bits, int32_t factor,
                     int32_t activeVersion)
{
    SRECT r = m.TransformRect(inner);
    if (inner.IsEmpty() || outer.IsEmpty())
        return r.IsEmpty() ? m.TransformRect(outer) : r;
    int32_t u = std::max({outer.xmax - inner.xmax, inner.xmin - outer.xmin, outer.ymax - inner.ymax,
                          inner.ymin - outer.ymin, 0});
    double a = m.GetA(), b = m.GetB(), c = m.GetC(), d = m.GetD();
    if ((b != 0 || c != 0) && (a != 0 || d != 0))
        u = u * 142 / 100;
    int32_t L = 2 * u;
    int32_t P = u * factor / 20;
    int32_t v;
    if (bits == 0 || bits == 1) {
        v = (m.TransformLength(L) + 1) / 2;
    } else {
        int32_t w = bits == 2 ? P : std::max(P, (m.TransformLength(L) + 1) / 2);
        double vx = std::abs(a * L + c * L), vy = std::abs(b * L + d * L);
        int32_t cc = int32_t((std::max(vx, vy) + 1) / 2);
        v = std::max(w, cc);
    }
    r = render::GrowRect(r, v);
    if (!r.IsEmpty() && activeVersion >= 9) {
        r.xmax += (factor + 1) / 2;
        r.ymax += (factor + 1) / 2;
    }
    return r;
}

} // namespace

SRECT SObject::GetBoundsInSpace(const SMATRIX& m, int32_t factor) const {
    SRECT b = GetShapeBoundsInSpace(m, factor);
    // Glyph bitmaps of text fields and text lines reach a pixel past their outlines.
    if (TextField() || (TextLine() && !b.IsEmpty()))
        return render::GrowRect(b, factor);
    // A static text's selection highlights reach past its glyphs.
    if (const GlyphSelection* selection = SelectedGlyphs())
        b.Union(render::StaticSelectionBounds(character, m, selection->flags));
    return b;
}

SRECT SObject::GetShapeBoundsInSpace(const SMATRIX& m, int32_t factor) const {
    // A run-time drawing takes the place of the character's own content.
    if (const kshape::DrawCommandList* drawing = DrawCommands(); drawing && drawing->count > 0)
        return kshape::DrawingBounds(*drawing, m, factor);
    // A text field covers its own rectangle, which auto-size moves (a script-made one has no
    // character).
    if (const EditText* field = TextField())
        return m.TransformRect(field->definedBounds);
    if (!character)
        return SRECT{};
    render::SharedCharacterPixels().MeasureImageSprite(character);
    int32_t version = MovieVersion(this);
    if (version > 0 && version < 8 && character->type != kCharMorph)
        return m.TransformRect(character->bounds);
    // A grid stretches the content but not its strokes: they keep their width, as strokes
    // that do not scale do.
    const bool underGrid = !Aux().scale9Grid.IsEmpty() || StretchedByParentsGrid();
    // The extra half pixel at the right and bottom goes by what the player runs (an older
    // movie loaded into a newer one gets it too); off a list the node's own movie decides.
    DisplayList* list = GetDisplayList();
    const int32_t activeVersion = list ? list->ActiveMovieVersion() : version;
    const auto strokeBits = [underGrid](uint8_t own) { return underGrid ? kNonScalingStrokes : own; };
    if (character->type == kCharMorph) {
        // The morph's bounds at the node's ratio.
        SRECT inner = kshape::Interpolate(character->edgeBounds, character->morph.endEdgeBounds, ratio);
        SRECT outer = kshape::Interpolate(character->bounds, character->morph.endBounds, ratio);
        if (version > 0 && version < 8)
            return m.TransformRect(inner);
        return GrowForStrokes(inner, outer, m, strokeBits(character->morph.flags & kStrokeBitsMask), factor, activeVersion);
    }
    const SRECT& inner = character->edgeBounds;
    const SRECT& outer = character->bounds;
    if (character->type == kCharShape) {
        uint8_t bits = character->tagCode == stagDefineShape4 ? (character->shape.flags & kStrokeBitsMask) : 0;
        return GrowForStrokes(inner, outer, m, strokeBits(bits), factor, activeVersion);
    }
    if ((inner.IsEmpty() && outer.IsEmpty()) || inner == outer || m.IsIdentity())
        return m.TransformRect(outer);
    // Other kinds have no stroke record of their own: every mode is assumed.
    return GrowForStrokes(inner, outer, m, strokeBits(kStrokeBitsMask), factor, activeVersion);
}

namespace {

// True when the content bounds that the grid of `n` cuts moved since its children were last
// measured (remembering the new ones): every child it stretches is then measured and drawn
// again, as the cells moved under it.
bool GridSourceMoved(SObject* n) {
    if (n->Aux().scale9Grid.IsEmpty()) {
        n->measuredScale9Source = SRECT{};
        return false;
    }
    const SRECT source = n->GetScale9SourceBounds();
    if (source == n->measuredScale9Source || (source.IsEmpty() && n->measuredScale9Source.IsEmpty())) return false;
    n->measuredScale9Source = source;
    return true;
}

// A clip layer placed below `n` among its siblings reaches `n`'s depth.
bool ClippedByLayer(const SObject* n) {
    if (!n->parent) return false;
    for (const SObject* s = n->parent->firstChild; s && s != n; s = s->nextSibling) {
        if (s->clipDepth && s->depth < n->depth && n->depth <= s->clipDepth) return true;
    }
    return false;
}

// A mask cuts the node or one of its ancestors: a script's mask, or a clip layer of the
// timeline.
bool MaskedOnTheWay(const SObject* n) {
    for (const SObject* p = n; p; p = p->parent) {
        if (p->Aux().maskPartner && !(p->flags & SObject::kIsMask)) return true;
        if (ClippedByLayer(p)) return true;
    }
    return false;
}

// The change bits a child gets: a child the grid stretches changed when the cells moved.
uint32_t ChildBits(const SObject* c, uint32_t bits, bool gridMoved) {
    return gridMoved && c->StretchedByParentsGrid() ? bits | SObject::kChanged : bits;
}

}  // namespace

void SObject::PrepareFieldMeasures()
{
    EditText* field = TextField();
    if (!field || destroyed)
        return;
    // A change that waits for a new layout (word wrap, embedded fonts, an auto-size that moved
    // images) is laid out before the field is read, on a list or off it.
    field->LayOutIfPending();
    field->CalcDeviceMatrix();
    field->ApplyAutoSize();
    if (HasActiveCachedSurface())
        return;
    SMATRIX m;
    if (!DeviceSubpixelMatrix(&m))
        return;
    field->RefreshTransformedTextPath(m, GetSubpixelFactor(this), MaskedOnTheWay(this), HaltedWalk(this));
}

bool SObject::FieldDeviceMatrix(SMATRIX* toDevice) const
{
    SMATRIX m;
    if (!DeviceSubpixelMatrix(&m, true))
        return false;
    // Sub-pixels of the target to twips of its pixels.
    const double k = 20.0 / std::max(GetSubpixelFactor(this), 1);
    SMATRIX out = m;
    out.Set(int32_t(std::lround(m.tx * k)), int32_t(std::lround(m.ty * k)), m.GetA() * k, m.GetB() * k, m.GetC() * k,
            m.GetD() * k);
    *toDevice = out;
    return true;
}

bool SObject::DeviceSubpixelMatrix(SMATRIX* out, bool stageAtOneToOne) const
{
    // The chain as the dirty-region pass walks it: from the list's camera, or from the surface
    // matrix of the nearest ancestor drawing from a cached surface, down to the node. A flat
    // surface not made yet will hold its content as the walk to the root finds it, turned
    // alike; an ancestor placed in 3D holds it flat at the sub-pixel scale, upright, however
    // its quad is turned (the outermost such ancestor decides).
    const DisplayList* list = GetDisplayList();
    const SObject* root = list ? const_cast<DisplayList*>(list)->Root() : nullptr;
    std::vector<const SObject*> chain;
    SMATRIX m;
    bool placed = false;
    size_t flatBelow = 0;
    for (const SObject* p = this; p && !placed; p = p->parent) {
        if (p != this && p->HasActiveCachedSurface()) {
            m = p->Aux().ownRenderTarget->surfaceMatrix;
            placed = true;
            break;
        }
        if (const RenderTarget* own = p->Aux().ownRenderTarget;
            p != this && own && own->projection && p->HasCacheReasons())
            flatBelow = chain.size();
        chain.push_back(p);
        if (p == root) {
            m = list->camera;
            // A stage no renderer has shown yet is taken at one stage pixel to a pixel.
            if (stageAtOneToOne && list->stageRect.IsEmpty()) {
                const double s = GetSubpixelFactor(this) / 20.0;
                m = render::FloatMatrix(s, 0, 0, s, 0, 0);
            }
            placed = true;
        }
    }
    if (!placed && flatBelow == 0)
        return false;
    if (flatBelow > 0) {
        const double s = GetSubpixelFactor(this) / 20.0;
        m = render::FloatMatrix(s, 0, 0, s, 0, 0);
        chain.resize(flatBelow);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        m = render::ScrolledMatrix(*it, render::Concat((*it)->matrix, m));
    *out = m;
    return true;
}

void SObject::CalcDirtyRegion(SObject* n, const SMATRIX& parent, uint32_t inherited, int32_t factor,
                              const SRECT* clipTo)
{
    // Telemetry tracking objects reads whether each one it reaches changed in this frame.
    if (const DisplayList* list = n->GetDisplayList();
        list && ((list->telemetry && list->telemetry->objectTracking) || list->ActiveRegions())) {
        if (n->flags & kRecomputeBits)
            n->flags |= kChangedThisFrame;
        else
            n->flags &= ~uint32_t(kChangedThisFrame);
    }
    if ((inherited == 0 && !(n->flags & kVisitBits)) || render::StackShort(n))
        return;
    const bool onlyPixelsChanged = inherited == 0 && (n->flags & kVisitBits) == kBitmapChanged;
    SMATRIX s = render::Concat(n->matrix, parent);
    if ((n->flags & kIsMask) || n->clipDepth)
        inherited |= kInsideClip;
    if (!(inherited & kInsideClip) && !(n->flags & kVisible))
        inherited |= kHidden;
    uint32_t bits = (n->flags & kInheritedBits) | inherited;
    // Content and children are moved by a scroll rectangle and show only inside its area
    // (grown by a pixel for the clip's anti-aliased edge).
    const SMATRIX content = render::ScrolledMatrix(n, s);
    SRECT scrollArea;
    const bool scrolled = render::ScrollClipOf(n, &scrollArea);
    if (scrolled)
        scrollArea = render::GrowRect(s.TransformRect(scrollArea), factor);
    // Only pixels of bitmap data the node shows changed, at a place its drawing tells: that
    // area alone is repainted, the node staying as it was measured.
    if (onlyPixelsChanged && !n->bitmapChangedArea.IsEmpty() && (n->flags & kDrawn) && n->renderTarget &&
        !n->HasCacheReasons() && !(bits & kInsideClip)) {
        SRECT area = render::IntersectRect(content.TransformRect(n->bitmapChangedArea), n->bounds);
        if (!(bits & kHidden) && !area.IsEmpty())
            n->renderTarget->AddDirtyRect(area, true);
        n->bitmapChangedArea = SRECT{};
        n->flags &= ~uint32_t(kBitmapChanged);
        // The fills are built again over the pixels as they now are.
        n->FreeRenderData();
        return;
    }
    n->bitmapChangedArea = SRECT{};
    if (n->HasActiveCachedSurface()) {
        // The layout placed the surface and marked the parent's areas; the subtree is measured
        // in the surface, again only when the surface matrix changed, and what changed inside
        // reaches the parent through the surface's dirty rectangles.
        RenderTarget* own = n->Aux().ownRenderTarget;
        n->bounds = clipTo ? render::IntersectRect(own->clipRect, *clipTo) : own->clipRect;
        n->flags &= kCalculatedMask;
        uint32_t inside = (bits & (kInsideClip | kHidden)) | (own->contentMoved ? uint32_t(kChanged) : 0u);
        const bool gridMoved = GridSourceMoved(n);
        for (SObject* c = n->firstChild; c; c = c->nextSibling)
            CalcDirtyRegion(c, own->surfaceMatrix, ChildBits(c, inside, gridMoved), factor);
        own->contentMoved = false;
        own->PropagateDirty();
        return;
    }
    if (bits & kRecomputeBits) {
        n->FreeRenderData();
        if ((n->flags & kDrawn) && n->renderTarget)
            n->renderTarget->AddDirtyRect(n->bounds, true);
        n->flags &= ~kDrawn;
        // A field turned or skewed on the screen measures its glyphs as they are drawn there,
        // which may move its lines (and, with auto-size, its rectangle) before it is measured.
        if (EditText* field = n->TextField()) {
            field->LayOutIfPending();
            field->CalcDeviceMatrix();
            field->ApplyAutoSize();
            field->UpdateTransformedTextPath(content, factor, MaskedOnTheWay(n), HaltedWalk(n));
        }
        n->bounds = n->GetBoundsInSpace(content, factor);
        if (scrolled)
            n->bounds = render::IntersectRect(n->bounds, scrollArea);
        kshape::UnionRect(n->bounds, n->OpaqueBackgroundBounds(s));
        // A mask or clip layer clips wherever its shapes lie, not only inside the scroll
        // rectangles above it: its whole area is repainted when it changes.
        if (clipTo && !(bits & kInsideClip))
            n->bounds = render::IntersectRect(n->bounds, *clipTo);
        // A sprite's grid may stretch a shape anywhere over the sprite's content.
        if (n->StretchedByParentsGrid())
            kshape::UnionRect(n->bounds, parent.TransformRect(n->parent->GetScale9SourceBounds()));
        if (!(bits & kHidden) && n->renderTarget)
            n->renderTarget->AddDirtyRect(n->bounds, true);
        n->flags &= kCalculatedMask;
    } else {
        n->flags &= ~(kChildChanged | kVisibilityChanged);
    }
    const SRECT* inner = clipTo;
    if (scrolled) {
        if (clipTo)
            scrollArea = render::IntersectRect(scrollArea, *clipTo);
        inner = &scrollArea;
    }
    const bool gridMoved = GridSourceMoved(n);
    for (SObject* c = n->firstChild; c; c = c->nextSibling)
        CalcDirtyRegion(c, content, ChildBits(c, bits, gridMoved), factor, inner);
}
