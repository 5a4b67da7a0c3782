// Drawing a display object into bitmap data: the object's subtree is rendered by the render
// walk into the bitmap's canvas instead of the stage. The object is drawn as if it stood
// alone (its own matrix, colour transform, visibility, blend mode and parent do not apply),
// and everything the walk touches on the way is put back afterwards.
#include <cmath>
#include <memory>
#include <unordered_set>
#include <vector>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/BitmapDrawScratch.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderObject.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/bitmap/BitmapLimits.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/filters/FilterSurface.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/FillStyle.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/video/DrawnVideoSource.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace {

// What the walk may change on a node of the drawn subtree, as it was before the draw.
struct SurfaceState {
    SObject* node;
    SRECT bounds;
    uint32_t flags;
    RenderTarget* renderTarget;  // counted while saved
};

void SaveSurfaceStates(SObject* top, std::vector<SurfaceState>& out) {
    ForEachInSubtree(top, [&out](SObject* n) {
        if (n->renderTarget) n->renderTarget->AddRef();
        out.push_back({n, n->bounds, n->flags, n->renderTarget});
        return true;
    });
}

// Every node is drawn into `target` unless it already draws somewhere; each is taken as
// touching the whole canvas, since the bounds it holds are the stage's.
void PrepareSubtree(const std::vector<SurfaceState>& states, RenderTarget* target)
{
    for (const SurfaceState& s : states) {
        if (!s.node->renderTarget)
            s.node->SetRenderTarget(target);
        s.node->bounds.SetHuge();
    }
}

// The render data built for this raster context goes, then each node gets its own state back.
void RestoreSurfaceStates(const std::vector<SurfaceState>& states, const RasterContext* rc)
{
    std::unordered_set<RenderTarget*> painted;
    for (const SurfaceState& s : states) {
        SObject* n = s.node;
        if (n->renderObject && n->renderObject->context == rc)
            n->FreeRenderData();
        if (n->renderTarget)
            painted.insert(n->renderTarget);
    }
    for (RenderTarget* t : painted)
        t->EndPaint();
    for (const SurfaceState& s : states) {
        s.node->SetRenderTarget(s.renderTarget);
        RenderTarget::Release(s.renderTarget);
        s.node->bounds = s.bounds;
        s.node->flags = s.flags;
    }
}

int32_t FloorDiv(int32_t v, int32_t f) { return int32_t(std::floor(double(v) / f)); }
int32_t CeilDiv(int32_t v, int32_t f) { return int32_t(std::ceil(double(v) / f)); }

bool IsGridFactor(int32_t f) { return f == 1 || f == 2 || f == 4 || f == 8 || f == 16; }

bool InSubtree(const SObject* root, const SObject* n)
{
    for (; n; n = n->parent)
        if (n == root)
            return true;
    return false;
}

}  // namespace

void render::FreeRenderDataOf(SObject* top, const RasterContext* rc)
{
    ForEachInSubtree(top, [rc](SObject* n) {
        if (n->renderObject && n->renderObject->context == rc) n->FreeRenderData();
        return true;
    });
}

void render::DrawSubtreeAlone(SObject* n, const RasterContext* rc, Canvas* surface, const SMATRIX& placed)
{
    const int32_t f = rc->subpixelFactor;
    const SRECT whole = SRECT::Make(0, surface->Width(), 0, surface->Height());
    RenderTarget* own = n->Aux().ownRenderTarget;
    RasterContext inner(rc->globals);
    inner.SetTarget(surface, &whole, f);
    inner.ResetEdges();
    inner.SetBackground(0, true, nullptr, 0);
    inner.movieVersion = rc->movieVersion;
    inner.player = rc->player;
    inner.qualityFlags = rc->qualityFlags;
    inner.linearLight = rc->linearLight;
    inner.bitmapDraw = rc->bitmapDraw;
    RenderState drawn;
    drawn.matrix = ScrolledMatrix(n, placed);
    RFillStyle* scrollClip = own && own->HasScrollRect() ? own->BuildScrollClip(&inner, placed, nullptr) : nullptr;
    if (own && (own->cacheReasons & RenderTarget::kOpaqueBackground))
        own->DrawOpaqueBackground(&inner, render::LocalSubtreeBounds(n), placed, ColorTransform{}, scrollClip, nullptr);
    SObject::UpdateRenderContent(n, &inner, &drawn, scrollClip, nullptr);
    inner.PaintBits();
    inner.FreeBackgroundData();
    surface->UnlockBits(false);
    render::FreeRenderDataOf(n, &inner);
}

bool render::DrawFilteredForBitmap(SObject* n, RasterContext* rc, RenderState* state, const SMATRIX& placed,
                                   RFillStyle* clip)
{
    RenderTarget* own = n->Aux().ownRenderTarget;
    if (!own || !n->HasCacheReasons() || !(own->cacheReasons & RenderTarget::kFilters))
        return false;
    own->RefreshFilters();
    if (!own->HasFilters())
        return false;
    // 1. The subtree on whole pixels of the bitmap.
    const int32_t f = rc->subpixelFactor;
    SRECT sub = SubtreeBounds(n, placed, f, true);
    kshape::UnionRect(sub, n->OpaqueBackgroundBounds(placed));
    if (sub.IsEmpty())
        return true;
    const int32_t x0 = FloorDiv(sub.xmin, f), y0 = FloorDiv(sub.ymin, f);
    const int32_t w = CeilDiv(sub.xmax, f) - x0, h = CeilDiv(sub.ymax, f) - y0;
    if (w < 1 || h < 1 || !CheckBitmapSize(kLatestMovieVersion, w, h))
        return false;
    // 2. Where the filters' output lands.
    const FilterScale scale = own->FilterScaleFor();
    const SRECT whole = SRECT::Make(0, w, 0, h);
    SRECT o;
    if (!FilterChainOutputRect(own->filters, whole, whole, 1, scale, &o) || o.xmin >= o.xmax || o.ymin >= o.ymax ||
        !CheckBitmapSize(kLatestMovieVersion, o.xmax - o.xmin, o.ymax - o.ymin))
        return false;
    const SRECT landed = SRECT::Make((x0 + o.xmin) * f, (x0 + o.xmax) * f, (y0 + o.ymin) * f, (y0 + o.ymax) * f);
    if (!RectsTouch(landed, rc->clip))
        return true;
    // 3. The subtree drawn alone into its image, as into a surface of its own.
    CGBitmapCanvas surface(nullptr, w, h, kCanvasPremultiplied32, Canvas::kFlagMayFail);
    auto image = std::make_unique<FilteredImage>();
    image->output = std::make_unique<CGBitmapCanvas>(nullptr, o.xmax - o.xmin, o.ymax - o.ymin, kCanvasPremultiplied32,
                                                     Canvas::kFlagMayFail);
    if (!surface.CreateBacking() || !image->output->CreateBacking() || !surface.LockBits(&whole))
        return false;
    SMATRIX moved = placed;
    moved.tx -= x0 * f;
    moved.ty -= y0 * f;
    render::DrawSubtreeAlone(n, rc, &surface, moved);
    // 4. Through the filters, with the colour transform baked in.
    image->output->ClearRect(nullptr);
    FilterSurfaceJob job;
    job.host = &own->filterHost;
    job.filters = &own->filters;
    job.surface = &surface;
    job.surfaceWidth = w;
    job.surfaceHeight = h;
    job.output = image->output.get();
    job.colorTransform = state->colorTransform;
    job.scale = scale;
    ApplyFilterChain(job);
    // 5. One pixel per pixel into the bitmap, in the node's blend level.
    image->pixels.InitExternal(image->output.get(), o.xmax - o.xmin, o.ymax - o.ymin);
    kshape::RenderData& shape = image->shape;
    shape.pool = &image->pool;
    RFillStyle* fill = kshape::NewFillStyle(&shape.fills, 0);
    ColourTransform none = kshape::ToColourTransform(ColorTransform{});
    fill->SetBitmap(&none, &image->pixels, SMATRIX{}, true, false);
    if (fill->type != kFillBitmap)
        return false;
    DeviceMatrix& dev = fill->Bitmap()->device;
    dev = DeviceMatrix{};
    dev.tx = -(x0 + o.xmin) * 65536;
    dev.ty = -(y0 + o.ymin) * 65536;
    dev.computed = 1;
    fill->Prepare(rc);
    SMATRIX identity;
    identity.SetIdentity(true);
    kshape::AddRectangleEdges(landed, identity, fill, &image->pool, &shape.edges, kLatestMovieVersion, f, false);
    rc->AddShape(shape.edges, shape.fills, clip, state->Layers());
    n->flags |= SObject::kDrawn;
    rc->bitmapDraw->images.push_back(std::move(image));
    return true;
}

void BitmapDataHost::Follow(DisplayList* list)
{
    displayList = list;
    if (list)
        cache = &list->Bitmaps();
    Refresh();
}

void BitmapDataHost::Refresh()
{
    workers = nullptr;
    if (!displayList)
        return;
    const RasterContext& raster = displayList->GetRenderTarget()->raster;
    subpixelFactor = raster.subpixelFactor;
    if (raster.globals && raster.globals->useBackgroundWorkers)
        workers = raster.globals->pool;
}

namespace {

// What a refusal names for pictures whose source is gone.
constexpr const char* kUnknownVideoUrl = "unknown URL";

// The security context a node's content was loaded under, or none.
const SecurityContext* DrawnContentContext(const SObject* n)
{
    ScriptPlayer* movie = n->thread && n->thread->movie ? n->thread->movie : nullptr;
    if (!movie && n->character)
        movie = n->character->movie;
    if (!movie)
        return nullptr;
    movie->AssignSecurityContext();
    return movie->securityContext.get();
}

} // namespace

DrawAccessQuery ContentAccessQuery(std::shared_ptr<const SecurityContext> caller)
{
    return [caller = std::move(caller)](const SObject* node, std::string* url) -> int32_t {
        std::shared_ptr<const SecurityContext> held;
        const SecurityContext* content = nullptr;
        const SObjectAuxiliaryData& aux = node->Aux();
        const bool video = node->character && node->character->type == kCharVideo;
        if (const std::shared_ptr<const DrawnVideoSource> source = video ? aux.videoSource.lock() : nullptr) {
            // A video's pictures are its source's: a stream's are read as the content they come
            // from, a camera's are not checked.
            if (source->SourceKind() != DrawnVideoSource::kStreamSource)
                return kContentAccessAllowed;
            DrawnVideoSource::Content from = source->DrawnContent();
            if (!from.context) {
                if (from.urlReadable)
                    return kContentAccessAllowed;
                if (url)
                    *url = std::move(from.url);
                return kContentAccessRefusedByCheck;
            }
            held = std::move(from.context);
            content = held.get();
        } else if (video && (aux.auxFlags & SObjectAuxiliaryData::kShowedStream)) {
            // What a stream left on the node once the stream went is of no known origin.
            if (url)
                *url = kUnknownVideoUrl;
            return kContentAccessRefusedByCheck;
        } else {
            content = DrawnContentContext(node);
        }
        if (!content || content == caller.get())
            return kContentAccessAllowed;
        const int32_t answer = caller ? caller->CheckContentAccess(content) : int32_t(kContentAccessRefused);
        if (answer != kContentAccessAllowed && url)
            *url = content->GetURL().url;
        return answer;
    };
}

int32_t BitmapDataCore::CheckDrawAccess(const DrawAccessQuery& access, const SObject* object, DrawAccessError* error)
{
    int32_t count = 0;
    bool refused = false;
    ForEachInSubtree(object, [&](const SObject* n) {
        if (refused) return false;
        if (access) {
            std::string url;
            const int32_t answer = access(n, &url);
            if (answer != 1) {
                if (error) {
                    error->code = answer;
                    error->url = std::move(url);
                }
                refused = true;
                return false;
            }
        }
        ++count;
        return true;
    });
    return refused ? -1 : count;
}

int32_t BitmapDataCore::DrawDisplayObject(BitmapDataCore* target, const DrawAccessQuery& access, SObject* object,
                                          DisplayList* mainList, const BitmapDrawTransform& transform,
                                          const SRECT& clip, DrawAccessError* error, const DrawQuality& quality)
{
    Canvas* canvas = target->canvas_;
    if (!canvas || !canvas->IsValid() || !object)
        return 0;
    // 1. Content the caller may not read stops the draw before anything changes.
    if (CheckDrawAccess(access, object, error) < 0)
        return kDrawRefused;
    // 2. The object's own list, else the player's, else one made for this draw.
    DisplayList* list = object->GetDisplayList();
    if (!list)
        list = mainList;
    std::unique_ptr<DisplayList> made;
    if (!list) {
        made = std::make_unique<DisplayList>();
        list = made.get();
    }
    RenderTarget* listTarget = list->GetRenderTarget();
    const int32_t factor = IsGridFactor(quality.factor) ? quality.factor : list->GetSubpixelFactor();
    // 3. The transform in sub-pixels of the bitmap.
    const SMATRIX scaled = DrawMatrixInSubpixels(transform.matrix, factor);

    // 4-6. The object stands alone: visible, untransformed, outside its parent, unmasked by
    // anything outside its subtree, blended by the draw's mode.
    bool onStage = false;
    for (const SObject* p = object; p && !onStage; p = p->parent)
        onStage = p == list->Root();
    const SMATRIX ownMatrix = object->matrix;
    const ColorTransform ownCxform = object->cxform;
    const uint8_t ownBlend = object->blendMode;
    SObject* const ownParent = object->parent;
    SObject* const ownMask = object->Aux().maskPartner;
    std::vector<SurfaceState> states;
    SaveSurfaceStates(object, states);
    object->matrix.SetIdentity(ownMatrix.kind == SMATRIX::kFloatMode);
    object->cxform = ColorTransform{};
    object->blendMode = transform.hasBlend ? transform.blendMode : uint8_t(BitmapDrawTransform::kBlendNormal);
    object->flags = (object->flags | SObject::kVisible) & ~uint32_t(SObject::kIsMask);
    object->parent = nullptr;
    if (ownMask && !InSubtree(object, ownMask))
        object->SetMaskPartner(nullptr);
    const SRECT drawn = render::SubtreeBounds(object, scaled, factor, true);

    RasterGlobals globals;
    if (listTarget->raster.globals)
        globals = *listTarget->raster.globals;
    globals.pool = target->host_->workers;
    globals.useBackgroundWorkers = globals.pool != nullptr;
    // Filtered images live until the paint is done.
    BitmapDrawScratch scratch;
    // 5, 11. The perspective of 3D nodes below: the stage's, placed by the draw's matrix, for an
    // object on the stage; else one centred on the drawn area.
    {
        const int64_t w = int64_t(clip.xmax) - clip.xmin, h = int64_t(clip.ymax) - clip.ymin;
        if (onStage) {
            scratch.camera = scaled;
            if (!scratch.camera.IsFloat())
                scratch.camera.ToFloat();
            scratch.projection = std::make_unique<Projection3D>(nullptr, scratch.camera);
            scratch.projection->Init(scratch.camera, factor, list->stageRect,
                                     Projection3D::kDefaultFieldOfView / Projection3D::kRadiansPerDegree);
        } else if (w > 0 && h > 0 && w * 20 * factor <= INT32_MAX && h * 20 * factor <= INT32_MAX) {
            scratch.camera = render::FloatMatrix(factor / 20.0, 0, 0, factor / 20.0, 0, 0);
            scratch.projection = std::make_unique<Projection3D>(nullptr, scratch.camera);
            scratch.projection->Init(scratch.camera, factor, SRECT::Make(0, int32_t(w * 20), 0, int32_t(h * 20)),
                                     Projection3D::kDefaultFieldOfView / Projection3D::kRadiansPerDegree);
        }
    }
    RasterContext rc(&globals);
    SRECT area = clip;
    // 7. Nothing to draw: nothing is rendered or reported.
    const bool paint = !drawn.IsEmpty() && ClipRectToSize(&area, canvas->Width(), canvas->Height()) &&
                       area.xmin < area.xmax && area.ymin < area.ymax;
    if (paint && canvas->LockBits(&area)) {
        PrepareSubtree(states, listTarget);
        rc.SetTarget(canvas, &area, factor);
        rc.ResetEdges();
        rc.movieVersion = listTarget->raster.movieVersion;
        rc.player = listTarget->raster.player;
        rc.compositeOnTarget = 1;
        rc.bitmapDraw = &scratch;
        // 9. The raster quality: the list's own at its own factor; else none at factor 1, and
        // smoothed (high-quality minified too when best) above it.
        if (!IsGridFactor(quality.factor))
            rc.qualityFlags = listTarget->raster.qualityFlags;
        else if (quality.factor == 1)
            rc.qualityFlags = 0;
        else
            rc.qualityFlags =
                RasterContext::kQualitySmoothing | (quality.best ? RasterContext::kQualityHighMinify : 0);
        rc.linearLight = IsGridFactor(quality.factor) && quality.factor > 1 && quality.linear;
        // 12. Masks inside the subtree are placed through the list's matrix.
        const SMATRIX camera = list->camera;
        list->camera = scaled;
        render::RenderState state;
        state.matrix = scaled;
        state.colorTransform = transform.colorTransform;
        SObject::UpdateRender(object, &rc, &state, nullptr, nullptr);
        rc.PaintBits();
        rc.FreeBackgroundData();
        canvas->UnlockBits(false);
        list->camera = camera;
    }
    RestoreSurfaceStates(states, &rc);
    // 16. The object as it was.
    object->matrix = ownMatrix;
    object->cxform = ownCxform;
    object->blendMode = ownBlend;
    object->parent = ownParent;
    object->SetMaskPartner(ownMask);
    // 15. What changed: the drawn bounds in whole pixels of the bitmap, grown by the object's
    // filters, within the clip. When a filter cannot tell its growth, the pixels still changed
    // somewhere in the clip: all of it is reported, so that no display or copy stays stale.
    if (paint) {
        SRECT changed = SRECT::Make(FloorDiv(drawn.xmin, factor), CeilDiv(drawn.xmax, factor),
                                    FloorDiv(drawn.ymin, factor), CeilDiv(drawn.ymax, factor));
        if (RenderTarget* own = object->Aux().ownRenderTarget;
            own && object->HasCacheReasons() && (own->cacheReasons & RenderTarget::kFilters)) {
            own->RefreshFilters();
            SRECT grown;
            if (own->HasFilters())
                changed = FilterChainOutputRect(own->filters, changed, changed, 1, own->FilterScaleFor(), &grown)
                              ? grown
                              : area;
        }
        changed = render::IntersectRect(changed, area);
        if (!changed.IsEmpty())
            target->InvalidateRect(changed);
        else
            target->MarkCopiesStale();
    }
    return 0;
}
