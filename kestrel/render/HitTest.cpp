// Points tested against the node tree with the render walk's states: a node's own content by
// the winding of its edges, clip layers and masks by the winding of their whole subtree, and
// the mouse target (buttons by their hit-test state).
#include <algorithm>
#include <cmath>

#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/shape/Scale9.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/text/field/EditText.h"

using render::RenderState;

namespace {

// Button record flags.
constexpr uint8_t kRecordHitTest = 0x08;
constexpr uint8_t kRecordHasFilters = 0x10;
constexpr uint8_t kRecordHasBlend = 0x20;

// Render data built to measure a node under a state, freed when it goes out of scope.
class Measured {
public:
    Measured(SObject* n, const RenderState& s, bool outlineOnly, const kshape::Scale9Mapper* grid = nullptr)
    {
        RenderTarget* t = n->renderTarget;
        const kshape::DrawCommandList* drawing = n->DrawCommands();
        if (drawing && drawing->count == 0)
            drawing = nullptr;
        if (!t || (!n->character && !drawing))
            return;
        kshape::RenderRequest r = render::NodeRenderRequest(n, s);
        r.drawing = drawing;
        r.subPixelFactor = t->SubpixelFactor();
        r.measureOnly = true;
        r.outlineOnly = outlineOnly;
        r.scale9 = grid;
        t->builder.Build(data, r);
    }
    kshape::RenderData data;
};

// The horizontal ray from the point towards +x crosses the edge (rows y0 <= y < y1).
bool RayCrosses(const REdge& e, SPOINT p)
{
    if (p.y < e.y0 || p.y >= e.y1)
        return false;
    double x;
    if (e.isLine || e.y1 == e.y0) {
        x = e.y1 == e.y0 ? e.x0 : e.x0 + double(e.x1 - e.x0) * (p.y - e.y0) / double(e.y1 - e.y0);
    } else {
        // y(t) = (1-t)^2 y0 + 2t(1-t) cy + t^2 y1, monotonic on [0, 1].
        double a = double(e.y0) - 2.0 * e.cy + e.y1, b = 2.0 * (double(e.cy) - e.y0), c = double(e.y0) - p.y;
        double t;
        if (std::fabs(a) < 1e-9) {
            t = b != 0 ? -c / b : 0;
        } else {
            double disc = std::max(0.0, b * b - 4 * a * c), r = std::sqrt(disc);
            double t1 = (-b + r) / (2 * a), t2 = (-b - r) / (2 * a);
            t = (t1 >= -1e-9 && t1 <= 1 + 1e-9) ? t1 : t2;
        }
        t = std::clamp(t, 0.0, 1.0);
        x = (1 - t) * (1 - t) * e.x0 + 2 * t * (1 - t) * e.cx + t * t * e.x1;
    }
    return x > p.x;
}

bool Inclusive(const SRECT& r, SPOINT p)
{
    return !r.IsEmpty() && p.x >= r.xmin && p.x <= r.xmax && p.y >= r.ymin && p.y <= r.ymax;
}

bool TargetsAsButton(const SObject* n)
{
    if (n->kind == kCharButton)
        return true;
    DisplayList* list = n->GetDisplayList();
    return list && list->ActsAsButton(n);
}

// The state a node's parent gives it wherever it sits in the tree: its ancestors' matrices,
// with their scroll offsets, and the camera.
RenderState PlacedByAncestors(const SObject* n)
{
    RenderState s;
    for (const SObject* p = n->parent; p; p = p->parent)
        s.matrix = render::Concat(s.matrix, render::ScrolledMatrix(p, p->matrix));
    if (DisplayList* list = n->GetDisplayList())
        s.matrix = render::Concat(s.matrix, list->camera);
    return s;
}

// The parent state that the walk which gave node `n` the parent state `parent` gives node `x`,
// wherever `x` sits in the tree: `x`'s ancestors' matrices, with their scroll offsets, in the
// space the walk began in (what `n`'s ancestors leave of `parent`: the camera's sub-pixels, or
// the stage's twips). False when `n`'s ancestors' matrices cannot be taken off.
bool StateInWalk(const SObject* x, const SObject* n, const RenderState& parent, RenderState* out)
{
    SMATRIX up;
    if (!PlacedByAncestors(n).matrix.Invert(up, true))
        return false;
    *out = parent;
    out->matrix = render::Concat(render::Concat(PlacedByAncestors(x).matrix, up), parent.matrix);
    return true;
}

// The point lies inside the node's mask, if it has one that applies.
bool InsideMask(SObject* n, const RenderState& parent, SPOINT point, bool* inMask)
{
    SObject* m = n->Aux().maskPartner;
    if (!m || !render::MaskApplies(n, m))
        return true;
    // A mask shown through a projected surface covers what its quad shows, not its flat
    // shapes: nothing it masks can be hit.
    if (m->HasProjectedSurface())
        return false;
    if (n->flags & SObject::kIsMask) {
        *inMask = true;
        return true;
    }
    // The mask is placed by its own ancestors, with their scroll offsets, wherever it sits in
    // the tree.
    RenderState s;
    return StateInWalk(m, n, parent, &s) && SObject::HitTestClip(m, &s, point, true) != nullptr;
}

// The clip that a clip acting as a button names as its "hitArea": where it takes the pointer
// instead of its own shapes. Null for none.
SObject* HitAreaOf(const SObject* n)
{
    DisplayList* list = n->GetDisplayList();
    if (n->kind == kCharButton || !list || !list->scriptClipProperty)
        return nullptr;
    SObject* area = list->scriptClipProperty(n, "hitArea");
    return area && area != n && area->GetDisplayList() == list ? area : nullptr;
}

// The hit-test state of a button: each record flagged for it, tested as a temporary node at
// the record's depth under the button.
bool ButtonHitStateContains(SObject* b, const RenderState& state, SPOINT point)
{
    return SObject::VisitButtonHitRecords(b, [&](SObject& temp) {
        RenderState s = render::ChildState(&temp, state);
        temp.bounds = temp.GetBoundsInSpace(s.matrix, b->renderTarget ? b->renderTarget->SubpixelFactor() : 4);
        return SObject::HitTestShape(&temp, &s, point, false);
    });
}

// A point of a target (sub-pixels, the stage's moved by minus `q`) carried back onto the plane
// of the projected surface `projected`, in the surface node's own sub-pixels, and the state
// that tests node `n` there flat (its matrix taken off, its sub-pixels put on). False when the
// point misses the surface.
bool BackOntoPlane(const SObject* n, const RenderTarget* projected, SPOINT q, SPOINT point, const RenderState& parent,
                   SPOINT* local, RenderState* plane)
{
    float lx = 0, ly = 0;
    if (!projected->projection->Unproject(float(point.x - q.x), float(point.y - q.y), &lx, &ly))
        return false;
    *local = SPOINT{int32_t(std::lround(std::clamp(lx, -1e9f, 1e9f))), int32_t(std::lround(std::clamp(ly, -1e9f, 1e9f)))};
    if (!Inclusive(projected->layoutBounds, *local))
        return false;
    SMATRIX inverse;
    if (!n->matrix.Invert(inverse, true))
        return false;
    const int32_t v = projected->raster.subpixelFactor;
    *plane = parent;
    plane->matrix = render::Concat(inverse, render::FloatMatrix(v / 20.0, 0, 0, v / 20.0, 0, 0));
    return true;
}

// A projected node is hit where its quad shows: the point is carried back onto its surface's
// plane, and the node and its subtree are tested there, flat, under `flat` (which gives the
// node's children the surface's matrix). False when the point misses the quad.
bool IntoProjectedSpace(SObject* n, SPOINT* point, const RenderState** parent, RenderState* flat)
{
    if (!n->HasProjectedSurface())
        return true;
    RenderTarget* own = n->Aux().ownRenderTarget;
    // The quad lies in the pixels of the surface it is drawn into.
    SPOINT local;
    if (!BackOntoPlane(n, own, render::StageOffsetOf(own->parentTarget), *point, **parent, &local, flat))
        return false;
    *parent = flat;
    *point = local;
    return true;
}

// The node's own content (not its children) under the parent's state holds the point.
bool ContentHit(SObject* n, const RenderState& parent, SPOINT point, bool inMask, const kshape::Scale9Mapper* grid)
{
    RenderState s = render::ChildState(n, parent);
    const SRECT saved = n->bounds;
    n->bounds = n->GetBoundsInSpace(s.matrix, n->renderTarget ? n->renderTarget->SubpixelFactor() : 4);
    const bool hit = SObject::HitTestShape(n, &s, point, inMask, grid);
    n->bounds = saved;
    return hit;
}

// A node that flattens its 3D children shows its own content through a quad in its flattened
// surface: the content is hit where that quad shows it, carried back onto the node's plane.
// Any other node is hit as drawn.
bool OwnContentHit(SObject* n, const RenderState& parent, SPOINT point, bool inMask, const kshape::Scale9Mapper* grid)
{
    RenderTarget* own = n->Aux().ownRenderTarget;
    const RenderTarget* flat = own ? own->flatContent.get() : nullptr;
    if (!flat || !n->HasActiveCachedSurface())
        return ContentHit(n, parent, point, inMask, grid);
    if (!flat->active || !flat->projection)
        return false;
    // Its quad lies in the flattened surface's pixels.
    SPOINT local;
    RenderState plane;
    return BackOntoPlane(n, flat, render::StageOffsetOf(own), point, parent, &local, &plane) &&
           ContentHit(n, plane, local, inMask, nullptr);
}

// A projected node whose children are projected on their own: its quad holds only its own
// content, and each child is hit where its own quad shows.
bool ProjectsApart(const SObject* n)
{
    return n->HasProjectedSurface() && n->Aux().ownRenderTarget->childrenProjected;
}

} // namespace

bool SObject::VisitButtonHitRecords(const SObject* b, const std::function<bool(SObject&)>& visit)
{
    const CharacterDef* ch = b->character;
    if (!ch || !ch->movie || !ch->Data() || !ch->movie->Buffer())
        return false;
    int32_t length = std::min(ch->dataLength, ch->movie->Buffer()->length - ch->dataOffset);
    if (length <= 0)
        return false;
    SParser p;
    p.Attach(ch->Data(), 0, length);
    const bool button2 = ch->tagCode == stagDefineButton2;
    const int32_t version = ch->movie->GetMovieVersion();
    if (button2)
        p.GetWord();
    for (;;) {
        uint8_t flags = p.GetByte();
        if (!flags || p.eof)
            return false;
        uint16_t id = p.GetWord();
        uint16_t depth = p.GetWord();
        SObject temp;
        p.GetMatrix(&temp.matrix);
        if (button2)
            p.GetColorTransform(&temp.cxform, true);
        if (version >= 8 && (flags & kRecordHasFilters) && !p.SkipFilterList())
            return false;
        if (version >= 8 && (flags & kRecordHasBlend))
            p.GetByte();
        if (p.eof)
            return false;
        CharacterDef* rc = (flags & kRecordHitTest) ? ch->movie->FindCharacter(id) : nullptr;
        if (!rc || rc == ch)
            continue;
        temp.SetCharacter(rc);
        temp.depth = int32_t(uint16_t(depth + b->depth));
        temp.SetRenderTarget(b->renderTarget);
        // A text field takes the button's timeline for its variable, and a field of its own.
        if (rc->type == kCharEditText) {
            temp.thread = b->thread;
            temp.AttachTextField();
        }
        temp.flags |= SObject::kVisible;
        bool stop = visit(temp);
        temp.SetCharacter(nullptr);
        temp.thread = nullptr;
        if (stop)
            return true;
    }
}

bool SObject::HitTestShape(SObject* n, const RenderState* state, SPOINT point, bool inMask,
                           const kshape::Scale9Mapper* mapper)
{
    // A text field takes the point anywhere in its laid-out rectangle, over its text or not;
    // as a mask it is no hit of its own, as no mask is.
    if (!inMask && (n->kind == kCharEditText || (!n->character && n->TextField()))) {
        EditText* field = n->TextField();
        SMATRIX inverse;
        if (!field || !state->matrix.Invert(inverse, n->IsVersion8Content()))
            return false;
        return Inclusive(field->ApplyAutoSize(), inverse.TransformPoint(point));
    }
    if (!inMask) {
        if (!Inclusive(n->bounds, point))
            return false;
        Measured m(n, *state, false, mapper);
        return m.data.edges && RasterContext::HitTestEdges(m.data.edges, m.data.fills, point);
    }
    // Inside a mask only a clip acting as a button is hit, by its whole subtree.
    if (n->ActsAsButton()) {
        RenderState copy = *state;
        return HitTestClip(n, &copy, point, true) != nullptr;
    }
    return false;
}

SObject* SObject::HitTestClip(SObject* n, const RenderState* state, SPOINT point, bool stopAtNode, int32_t* counter)
{
    // Null ends the caller's walk of its children.
    if (render::StackShort(n))
        return nullptr;
    RenderState s = render::ChildState(n, *state);
    int32_t local = 0;
    int32_t* c = counter ? counter : &local;
    if (!counter && n->thread && (!n->thread->movie || n->thread->movie->GetMovieVersion() <= 5)) {
        // Movies of version 5 and older clip by the clipping node's own shape alone.
        const SRECT saved = n->bounds;
        n->bounds = n->GetBoundsInSpace(s.matrix, n->renderTarget ? n->renderTarget->SubpixelFactor() : 4);
        local = HitTestShape(n, &s, point, false) ? 1 : 0;
        n->bounds = saved;
    } else {
        {
            Measured m(n, s, stopAtNode);
            for (REdge* e = m.data.edges; e; e = e->next) {
                if (e->fillA && !e->fillB && RayCrosses(*e, point)) *c += e->direction;
            }
        }
        for (SObject* child = n->firstChild; child; child = child->nextSibling) HitTestClip(child, &s, point, true, c);
    }
    if (counter)
        return nullptr;
    if (stopAtNode)
        return *c ? n : nullptr;
    if (*c)
        return n->nextSibling;
    return render::AfterClipped(n);
}

void SObject::HitTestPoint(SObject* n, SObject** found, const RenderState* parent, SPOINT point,
                           bool ignoreVisibility, bool inMask, std::vector<SObject*>* hits,
                           const kshape::Scale9Mapper* mapper)
{
    if ((!ignoreVisibility && !(n->flags & kVisible)) || render::StackShort(n))
        return;
    if (!InsideMask(n, *parent, point, &inMask))
        return;
    if (ProjectsApart(n)) {
        SPOINT local = point;
        const RenderState* plane = parent;
        RenderState flat;
        if (IntoProjectedSpace(n, &local, &plane, &flat) && ContentHit(n, *plane, local, inMask, nullptr)) {
            *found = n;
            if (hits)
                hits->push_back(n);
        }
        const RenderState s = render::ChildState(n, *parent);
        for (SObject* c = n->firstChild; c; c = c->nextSibling) {
            if (!c->clipDepth)
                HitTestPoint(c, found, &s, point, ignoreVisibility, inMask, hits);
        }
        return;
    }
    RenderState flat;
    if (!IntoProjectedSpace(n, &point, &parent, &flat))
        return;
    // Nothing outside a scroll rectangle shows, so nothing there is hit.
    if (!render::InsideScrollClip(n, render::Concat(n->matrix, parent->matrix), point))
        return;
    RenderState s = render::ChildState(n, *parent);
    // Content is hit where a scale-9 grid stretches it to, as it is drawn.
    kshape::Scale9Mapper own;
    const kshape::Scale9Mapper* grid = BuildScale9Mapper(n, parent->matrix, own, mapper);
    if (OwnContentHit(n, *parent, point, inMask, grid)) {
        *found = n;
        if (hits)
            hits->push_back(n);
    }
    // First pass: content, with clip layers gating what they clip.
    for (SObject* c = n->firstChild; c;) {
        if (c->clipDepth) {
            c = HitTestClip(c, &s, point, false);
            continue;
        }
        HitTestPoint(c, found, &s, point, ignoreVisibility, inMask, hits, grid);
        c = c->nextSibling;
    }
    // Second pass: the clip layers themselves, as masks.
    for (SObject* c = n->firstChild; c;) {
        if (!c->clipDepth) {
            c = c->nextSibling;
            continue;
        }
        HitTestPoint(c, found, &s, point, ignoreVisibility, true, hits, grid);
        // The first sibling after the clipped ones is passed over too.
        SObject* next = render::AfterClipped(c);
        c = next ? next->nextSibling : nullptr;
    }
}

bool SObject::HitAreaContains(const SObject* n, SObject* area, const RenderState& parent, SPOINT point)
{
    SObject* hit = nullptr;
    if (RenderState placed; StateInWalk(area, n, parent, &placed))
        HitTestPoint(area, &hit, &placed, point, true, false);
    return hit != nullptr;
}

bool SObject::ShowsThroughClips(SObject* n, const RenderState& parent, SPOINT point, bool ancestorsToo)
{
    for (SObject* x = n; x; x = ancestorsToo ? x->parent : nullptr) {
        RenderState s;
        bool inMask = false;
        if (!StateInWalk(x, n, parent, &s) || !InsideMask(x, s, point, &inMask) ||
            !render::InsideScrollClip(x, render::Concat(x->matrix, s.matrix), point))
            return false;
    }
    return true;
}

void SObject::FindMouseTarget(SObject* n, SObject** target, const RenderState* parent, SPOINT point, bool inMask,
                              bool considerSprites, const kshape::Scale9Mapper* mapper)
{
    if (!(n->flags & kVisible) || render::StackShort(n))
        return;
    if (!InsideMask(n, *parent, point, &inMask))
        return;
    // The node's own tests below start again from the device point.
    RenderState flat;
    const RenderState* outer = parent;
    const SPOINT devicePoint = point;
    const bool apart = ProjectsApart(n);
    if (!IntoProjectedSpace(n, &point, &parent, &flat) && !apart)
        return;
    // Nothing outside a scroll rectangle shows, so nothing there is hit.
    if (!apart && !render::InsideScrollClip(n, render::Concat(n->matrix, parent->matrix), point))
        return;
    RenderState s = render::ChildState(n, *parent);
    kshape::Scale9Mapper own;
    const kshape::Scale9Mapper* grid = apart ? nullptr : BuildScale9Mapper(n, parent->matrix, own, mapper);
    auto searchChildren = [&] {
        if (apart) {
            const RenderState device = render::ChildState(n, *outer);
            for (SObject* c = n->firstChild; c; c = c->nextSibling) {
                if (!c->clipDepth)
                    FindMouseTarget(c, target, &device, devicePoint, inMask, considerSprites);
            }
            return;
        }
        for (SObject* c = n->firstChild; c;) {
            if (c->clipDepth) {
                c = HitTestClip(c, &s, point, false);
                continue;
            }
            FindMouseTarget(c, target, &s, point, inMask, considerSprites, grid);
            c = c->nextSibling;
        }
        for (SObject* c = n->firstChild; c;) {
            if (!c->clipDepth) {
                c = c->nextSibling;
                continue;
            }
            FindMouseTarget(c, target, &s, point, true, considerSprites, grid);
            SObject* next = render::AfterClipped(c);
            c = next ? next->nextSibling : nullptr;
        }
    };
    if (n->kind == kCharButton) {
        if (ButtonHitStateContains(n, s, point))
            *target = n;
        return;
    }
    bool sprite = n->kind == kCharSprite || n->kind == kCharSpriteExternal;
    if (considerSprites && sprite && n->thread) {
        searchChildren();
        if (*target && (*target)->kind != kCharSprite && (*target)->kind != kCharSpriteExternal)
            return;
        SObject* hit = nullptr;
        HitTestPoint(n, &hit, outer, devicePoint, false, inMask, nullptr, mapper);
        if (hit)
            *target = n;
        return;
    }
    if (TargetsAsButton(n)) {
        SObject* hit = nullptr;
        if (SObject* area = HitAreaOf(n)) {
            if (HitAreaContains(n, area, *outer, devicePoint))
                *target = n;
            return;
        }
        HitTestPoint(n, &hit, outer, devicePoint, false, inMask, nullptr, mapper);
        if (hit)
            *target = n;
        return;
    }
    searchChildren();
}
