// The geometry scripts and input ask of a node: its bounds in its parent's space, in the
// display list's device space and in device pixels, the matrix and colour transform
// concatenated from the stage down to it, and points carried into the cached surface it is
// drawn into. The chain of spaces is the render walk's: a flat cached surface is placed so that
// its pixels coincide with the chain of matrices above it, so only a scroll rectangle's offset
// (which moves the content inside the surface) joins the node matrices on the way.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderObject.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/text/field/EditText.h"

namespace {

constexpr int32_t kTwips = 20;

SMATRIX Identity()
{
    SMATRIX m;
    m.SetIdentity(true);
    return m;
}

// Whether the node's bounds take strokes: asked for, or the rules of movies before version 8.
bool BoundsWithStrokes(const SObject* n, bool withStrokes)
{
    if (withStrokes)
        return true;
    ScriptThread* scripting = n->GetScriptingMovie();
    if (!scripting)
        return false;
    const ScriptPlayer* movie = scripting->movie;
    return !movie || movie->GetMovieVersion() < 8;
}

// The drawing's bounds with strokes, measured again when an append left them stale.
SRECT DrawingStrokeBounds(kshape::DrawCommandList* drawing)
{
    if (drawing->boundsStale) {
        SRECT measured = kshape::DrawingBounds(*drawing, Identity(), 1);
        if (!measured.IsEmpty())
            drawing->strokeBounds = measured;
        drawing->boundsStale = false;
    }
    return drawing->strokeBounds;
}

int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The list's view scale when it is asked for and is not 1; else 1.
double ViewScaleOf(const DisplayList* list, bool viewScale)
{
    return viewScale && list && list->viewScale > 0 && list->viewScale != 1.0f ? double(list->viewScale) : 1.0;
}

// The list's camera followed, when asked, by the reciprocal of its view scale.
SMATRIX CameraOf(const DisplayList* list, bool viewScale)
{
    const double s = ViewScaleOf(list, viewScale);
    return s == 1.0 ? list->camera : render::Concat(list->camera, render::FloatMatrix(1 / s, 0, 0, 1 / s, 0, 0));
}

// Where a projected node's quads show (its own, and those of children projected on their
// own), in the list's device sub-pixels.
SRECT QuadsOf(const SObject* n)
{
    if (render::StackShort(n))
        return SRECT{};
    const RenderTarget* own = n->Aux().ownRenderTarget;
    // Drawn into a cached surface, the quad lies in its pixels.
    const SPOINT q = render::StageOffsetOf(own->parentTarget);
    SRECT r = own->outputRect;
    if (!r.IsEmpty())
        r = SRECT::Make(r.xmin + q.x, r.xmax + q.x, r.ymin + q.y, r.ymax + q.y);
    if (own->childrenProjected) {
        for (const SObject* c = n->firstChild; c; c = c->nextSibling) {
            if (!c->destroyed && c->HasProjectedSurface())
                r.Union(QuadsOf(c));
        }
    }
    return r;
}

// The same divided by the view scale when asked.
SRECT ProjectedBounds(const SObject* n, bool viewScale = false)
{
    const SRECT r = QuadsOf(n);
    const double s = ViewScaleOf(n->GetDisplayList(), viewScale);
    if (s == 1.0 || r.IsEmpty())
        return r;
    return render::FloatMatrix(1 / s, 0, 0, 1 / s, 0, 0).TransformRect(r);
}

// A rectangle of the list's space in the space `n` is placed in.
SRECT FromList(const SObject* n, const SRECT& r)
{
    SMATRIX inverse;
    if (r.IsEmpty() || !n->GetParentToListMatrix(n).Invert(inverse, true))
        return SRECT{};
    return inverse.TransformRect(r);
}

} // namespace

SRECT SObject::GetLocalBounds(bool withStrokes) const
{
    const bool strokes = BoundsWithStrokes(this, withStrokes);
    // 1. A drawing takes the place of the character's content.
    if (kshape::DrawCommandList* drawing = DrawCommands();
        drawing && (kind == kCharShape || kind == kCharSprite || kind == kCharSpriteExternal || kind == kCharRoot ||
                    kind == -1)) {
        SRECT withLines = DrawingStrokeBounds(drawing);
        return strokes ? withLines : drawing->edgeBounds;
    }
    // 2. A text field covers its own rectangle, which auto-size moves (a script-made one has
    // no character): a change still waiting for its layout moves it first.
    if (EditText* field = TextField()) {
        field->LayOutIfPending();
        return field->definedBounds;
    }
    if (!character)
        return SRECT{};
    // 3. The character's two rectangles; a morph's at the node's ratio.
    if (character->type == kCharMorph) {
        return strokes ? kshape::Interpolate(character->bounds, character->morph.endBounds, ratio)
                       : kshape::Interpolate(character->edgeBounds, character->morph.endEdgeBounds, ratio);
    }
    return strokes ? character->bounds : character->edgeBounds;
}

SRECT SObject::GetSubtreeBounds(const SObject* n, const SMATRIX& parent, bool useIdentity, bool withoutStrokes,
                                bool childrenInList, bool viewScale, const SMATRIX* explicitMatrix)
{
    if (render::StackShort(n))
        return SRECT{};
    // 1. The matrix the subtree is measured under.
    SMATRIX m = explicitMatrix ? *explicitMatrix : useIdentity ? Identity() : render::Concat(n->matrix, parent);
    // 2. A scroll rectangle clips the subtree to itself.
    if (SRECT area; render::ScrollClipOf(n, &area))
        return m.TransformRect(area);
    // 3. Own content.
    SRECT out = m.TransformRect(n->GetLocalBounds(!withoutStrokes));
    // 4. Children, under the content's matrix (moved by a scroll offset, as they are drawn); a
    // projected child by where its quad shows, brought back from the list's space unless the
    // children are measured there.
    const SMATRIX content = render::ScrolledMatrix(n, m);
    for (const SObject* c = n->firstChild; c; c = c->nextSibling) {
        if (c->destroyed)
            continue;
        if (c->HasProjectedSurface()) {
            out.Union(childrenInList ? ProjectedBounds(c, viewScale)
                                     : content.TransformRect(FromList(c, ProjectedBounds(c))));
            continue;
        }
        out.Union(GetSubtreeBounds(c, content, false, withoutStrokes, childrenInList, viewScale));
    }
    return out;
}

SRECT SObject::GetBounds(bool inList, bool withoutStrokes, bool viewScale) const
{
    // 3. A projected node covers its quad.
    if (HasProjectedSurface())
        return inList ? ProjectedBounds(this, viewScale) : FromList(this, ProjectedBounds(this));
    // 1-2. In display-list space the matrix of every ancestor up to the root, then the camera.
    SMATRIX m = inList ? GetParentToListMatrix(this, viewScale) : Identity();
    // 5. The 2D subtree bounds under it.
    return GetSubtreeBounds(this, m, false, withoutStrokes, inList, viewScale);
}

SMATRIX SObject::GetParentToListMatrix(const SObject* start, bool viewScale) const
{
    SMATRIX m = Identity();
    const DisplayList* list = GetDisplayList();
    const SObject* root = list ? const_cast<DisplayList*>(list)->Root() : nullptr;
    for (const SObject* p = start->parent; p; p = p->parent) {
        if (p == root)
            return render::Concat(m, CameraOf(list, viewScale));
        m = render::Concat(m, render::ScrolledMatrix(p, p->matrix));
    }
    // Not under the list's root: the chain as far as it goes.
    return m;
}

bool SObject::AccumulateAncestors(const SObject* n, render::RenderState& state, SPOINT* point, bool viewScale)
{
    // Up to the root of the list (a tree may be nested deeper than the stack would hold a
    // recursion), then back down from it.
    std::vector<const SObject*> chain;
    const SObject* p = n;
    DisplayList* list = nullptr;
    for (; p; p = p->parent) {
        list = p->GetDisplayList();
        if (list && list->Root() == p)
            break;
        chain.push_back(p);
    }
    if (!p)
        return false;
    // 2. The root of the list: its camera.
    state.matrix = render::Concat(state.matrix, CameraOf(list, viewScale));
    // 3. Each node below it: its matrix and colour transform after its parent's.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const SObject* c = *it;
        const SMATRIX placed = render::Concat(c->matrix, state.matrix);
        if (point && !render::InsideScrollClip(c, placed, *point))
            return false;
        state.matrix = render::ScrolledMatrix(c, placed);
        render::ConcatColorTransform(state.colorTransform, c->cxform);
    }
    return true;
}

bool SObject::GetAncestorState(render::RenderState& out, SPOINT* point, bool viewScale) const
{
    out = render::RenderState();
    if (!parent)
        return false;
    return AccumulateAncestors(parent, out, point, viewScale);
}

int32_t SObject::DrawingSubpixelFactor() const
{
    if (const RasterContext* rc = GetRasterContext())
        return std::max(rc->subpixelFactor, 1);
    return GetSubpixelFactor(this);
}

SMATRIX SObject::GetConcatenatedMatrix(bool relativeToStage) const
{
    // In points of the display: the view scale taken off.
    render::RenderState state;
    if (parent)
        AccumulateAncestors(parent, state, nullptr, true);
    const SMATRIX m = render::Concat(matrix, state.matrix);
    // Device sub-pixels back to twips of device pixels.
    const int32_t f = DrawingSubpixelFactor();
    const double scale = double(kTwips) / f;
    SMATRIX out = render::FloatMatrix(m.GetA() * scale, m.GetB() * scale, m.GetC() * scale, m.GetD() * scale,
                                      Saturate(int64_t(m.tx) * kTwips / f), Saturate(int64_t(m.ty) * kTwips / f));
    const DisplayList* list = GetDisplayList();
    if (!relativeToStage || !list)
        return out;
    // The camera in the same units, inverted: device twips back to the stage's.
    const SMATRIX cam = CameraOf(list, true);
    SMATRIX camera = render::FloatMatrix(cam.GetA() * scale, cam.GetB() * scale, cam.GetC() * scale,
                                         cam.GetD() * scale, Saturate(int64_t(cam.tx) * kTwips / f),
                                         Saturate(int64_t(cam.ty) * kTwips / f));
    SMATRIX inverse;
    camera.Invert(inverse, true);
    return render::Concat(out, inverse);
}

ColorTransform SObject::GetConcatenatedColorTransform() const
{
    render::RenderState state;
    if (parent)
        AccumulateAncestors(parent, state, nullptr);
    render::ConcatColorTransform(state.colorTransform, cxform);
    return state.colorTransform;
}

SRECT SObject::GetPixelBounds() const
{
    render::RenderState state;
    if (parent)
        AccumulateAncestors(parent, state, nullptr, true);
    const SMATRIX m = render::Concat(matrix, state.matrix);
    // The node's own content with strokes (its drawing or its character), and its children's.
    SRECT content = GetLocalBounds(true);
    for (const SObject* c = firstChild; c; c = c->nextSibling) {
        if (!c->destroyed)
            content.Union(c->GetBounds(false, false, true));
    }
    if (content.IsEmpty())
        content = SRECT::Make(0, 0, 0, 0);
    const SRECT sub = m.TransformRect(content);
    // Sub-pixels to whole pixels: the left and top edges down, the width and height up.
    const int32_t f = DrawingSubpixelFactor();
    auto toPixels = [f](int32_t lo, int32_t hi, int32_t* outLo, int32_t* outHi) {
        *outLo = lo / f;
        *outHi = Saturate(int64_t(*outLo) + (int64_t(hi) - lo + f - 1) / f);
    };
    SRECT out;
    toPixels(sub.xmin, sub.xmax, &out.xmin, &out.xmax);
    toPixels(sub.ymin, sub.ymax, &out.ymin, &out.ymax);
    return out;
}

void SObject::MapPointToSurface(SPOINT& pixels) const
{
    const int32_t f = DrawingSubpixelFactor();
    const DisplayList* list = GetDisplayList();
    if (!list)
        return;
    const SObject* root = const_cast<DisplayList*>(list)->Root();
    const SPOINT start = pixels;
    // Each active surface on the way up is placed at its origin in the one it is drawn into; a
    // projected one takes the point, as it was given, back onto its plane and ends the walk.
    for (const SObject* p = this; p && p != root; p = p->parent) {
        const RenderTarget* own = p->Aux().ownRenderTarget;
        if (p->HasProjectedSurface()) {
            float lx = 0, ly = 0;
            const SPOINT given = start;
            const SPOINT q = render::StageOffsetOf(own->parentTarget);
            if (own->projection->Unproject(float(given.x) * f - q.x, float(given.y) * f - q.y, &lx, &ly)) {
                pixels.x = int32_t(std::floor((lx - own->layoutBounds.xmin) / f));
                pixels.y = int32_t(std::floor((ly - own->layoutBounds.ymin) / f));
            }
            return;
        }
        if (own && p->HasActiveCachedSurface() && own->NeedsSurface()) {
            pixels.x -= own->originX / f;
            pixels.y -= own->originY / f;
        }
    }
}

void SObject::GetEdgeBounds(SRECT* rect) const
{
    if (!rect)
        return;
    if (renderObject) {
        for (const REdge* e = renderObject->data.edges; e; e = e->next) {
            SRECT b = SRECT::Make(std::min(e->x0, e->x1), std::max(e->x0, e->x1), std::min(e->y0, e->y1),
                                  std::max(e->y0, e->y1));
            if (!e->isLine) {
                b.xmin = std::min(b.xmin, e->cx), b.xmax = std::max(b.xmax, e->cx);
                b.ymin = std::min(b.ymin, e->cy), b.ymax = std::max(b.ymax, e->cy);
            }
            rect->Union(b);
        }
    }
    if (render::StackShort(this))
        return;
    for (const SObject* c = firstChild; c; c = c->nextSibling)
        c->GetEdgeBounds(rect);
}
