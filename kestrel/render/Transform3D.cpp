// Display objects with 3D transforms: each draws through a render target of its own that holds
// its 4 x 4 matrix. These helpers keep that arrangement consistent (no 2D node between two 3D
// ones), find the projection that applies, and compute the matrices across 3D surfaces that
// coordinate conversion and hit testing use.
#include <cmath>
#include <numbers>
#include <vector>

#include "core/Matrix44.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace {

// The field of view of a movie root's default projection, and the side (twips) of the area it
// is made for when no movie gives one.
constexpr double kDefaultFieldOfView = 55.0;
constexpr int32_t kDefaultArea = 10000;

// A walk down the subtree with the nearest 3D ancestor; whether the subtree holds 3D. Each
// node is judged after its children, on a stack of our own: trees can be nested deeper than
// the thread's stack holds a recursion.
bool Promote3DSubtree(SObject* top, SObject* topAncestor) {
    struct Level {
        SObject* node;
        SObject* ancestor;  // the nearest 3D one above
        bool active;
        bool childIs3D;
        SObject* next;  // the child to visit next
    };
    std::vector<Level> levels;
    levels.push_back({top, topAncestor, top->HasActive3DSurface(), false, top->firstChild});
    bool is3D = false;
    while (!levels.empty()) {
        Level& l = levels.back();
        if (SObject* c = l.next) {
            l.next = c->nextSibling;
            SObject* const ancestor = l.active ? l.node : l.ancestor;
            levels.push_back({c, ancestor, c->HasActive3DSurface(), false, c->firstChild});
            continue;
        }
        if (!l.active && l.ancestor && l.childIs3D) SObject::PromoteTo3D(l.node);
        is3D = l.active || l.childIs3D;
        levels.pop_back();
        if (!levels.empty()) levels.back().childIs3D = levels.back().childIs3D || is3D;
    }
    return is3D;
}

// The remainder with the dividend's sign.
int32_t Rem(int32_t v, int32_t f) { return f ? v % f : 0; }

}  // namespace

bool SObject::HasActive3DSurface() const
{
    const RenderTarget* own = Aux().ownRenderTarget;
    return own && own->transform3D && (own->cacheReasons & RenderTarget::kAnyCacheReason);
}

PerspectiveProjection* SObject::EnsureProjection()
{
    if (!Aux().projection)
        WritableAux().projection = std::make_unique<PerspectiveProjection>();
    return WritableAux().projection.get();
}

void SObject::ClearProjection()
{
    if (Aux().projection)
        WritableAux().projection.reset();
}

void SObject::PromoteTo3D(SObject* node)
{
    if (!node || node->HasActive3DSurface())
        return;
    DisplayList* list = node->GetDisplayList();
    if (!list)
        return;
    RenderTarget* own = list->EnsureOwnRenderTarget(node);
    if (!own->transform3D)
        own->transform3D = std::make_unique<RenderTarget::Transform3D>();
    list->uses3D = true;
    list->renderTargetsChanged = true;
    own->cacheReasons |= RenderTarget::kFilters | RenderTarget::k3D;
    own->changed = true;
    node->Modify(kChanged);
    // 5. The 2D transform moves into the 4 x 4 matrix, so the node lands where it did.
    own->transform3D->matrix.SetFrom2D(node->matrix, 1.0f);
    own->transform3D->state = 0;
    node->matrix.SetIdentity(node->matrix.kind == SMATRIX::kFloatMode);
}

void SObject::Promote3DPath(SObject* node, SObject* stop)
{
    Promote3DSubtree(node, stop);
    if (!node->HasActive3DSurface() || !stop)
        return;
    for (SObject* p = node->parent; p && p != stop; p = p->parent)
        if (!p->HasActive3DSurface())
            PromoteTo3D(p);
}

SObject* SObject::FindAncestorWith3D(SObject* node)
{
    for (SObject* p = node ? node->parent : nullptr; p; p = p->parent)
        if (p->HasActive3DSurface())
            return p;
    return nullptr;
}

const PerspectiveProjection* SObject::FindPerspectiveProjection(SObject* node)
{
    for (SObject* n = node; n; n = n->parent) {
        if (const PerspectiveProjection* own = n->Aux().projection.get())
            return own;
        if (n->kind == kCharRoot) {
            // The default: centred on the movie's stage, 55 degrees across its width.
            PerspectiveProjection* p = n->EnsureProjection();
            // The frame of the root's movie, else of its parent's, else a 500 pixel square.
            const SObject* up = n->parent;
            SRECT stage = n->thread && n->thread->movie           ? n->thread->movie->frameRect
                          : up && up->thread && up->thread->movie ? up->thread->movie->frameRect
                                                                  : SRECT::Make(0, kDefaultArea, 0, kDefaultArea);
            const double width = (stage.xmax - stage.xmin) / 20.0;
            p->centerX = float((stage.xmin + stage.xmax) / 2.0);
            p->centerY = float((stage.ymin + stage.ymax) / 2.0);
            p->focalLength = float(width / 2 / std::tan(kDefaultFieldOfView / 2 * std::numbers::pi / 180));
            return p;
        }
    }
    return nullptr;
}

bool SObject::GetCachedSurfaceMatrix(SObject* node, Matrix44* out, const SPOINT* point,
                                     const PerspectiveProjection* projection)
{
    out->SetDiagonal(1.0f);
    if (node->parent) {
        float value = 1.0f;
        return GetConcatenated3DMatrix(node, out, point, projection, &value);
    }
    if (!node->HasActive3DSurface())
        return false;
    const RenderTarget* own = node->Aux().ownRenderTarget;
    out->CopyFrom(own->transform3D->matrix);
    const float s = float(own->SubpixelFactor()) / 20.0f;
    out->Scale(false, s, s, s);
    return true;
}

bool SObject::GetConcatenated3DMatrix(SObject* node, Matrix44* out, const SPOINT* point,
                                      const PerspectiveProjection* projection, float* value)
{
    // 1. Across this node's 3D surface: its matrix in front of its parent's result.
    if (node->HasActive3DSurface()) {
        if (!node->parent)
            return false;
        if (!GetConcatenated3DMatrix(node->parent, out, point, projection, value))
            return false;
        const RenderTarget* own = node->Aux().ownRenderTarget;
        Matrix44 product;
        Matrix44::Multiply(product, own->transform3D->matrix, *out);
        out->CopyFrom(product);
        *value = out->m[0];
        if (point && (own->cacheReasons & RenderTarget::kAnyCacheReason) && own->active) {
            const SRECT& b = own->outputRect;
            return point->x >= b.xmin && point->x <= b.xmax && point->y >= b.ymin && point->y <= b.ymax;
        }
        return true;
    }
    // 2. A 2D node: its matrix to the list, the scroll origin kept on the sub-pixel grid.
    const int32_t factor = GetSubpixelFactor(node);
    SMATRIX m = render::MatrixToList(node);
    if (const RenderTarget* own = node->Aux().ownRenderTarget; own && own->HasScrollRect()) {
        SMATRIX linear = m;
        linear.tx = linear.ty = 0;
        const SPOINT o = linear.TransformPoint(SPOINT{own->scrollX, own->scrollY});
        m.tx = m.tx - o.x + Rem(o.x, factor);
        m.ty = m.ty - o.y + Rem(o.y, factor);
    }
    DisplayList* list = node->GetDisplayList();
    if (projection && list) {
        // The list's twips-to-sub-pixel matrix with the pixel scale taken out; through its
        // inverse the matrix comes back to stage twips before the projection.
        SMATRIX pixels = list->camera;
        const double k = 20.0 / factor;
        pixels.Set(pixels.tx, pixels.ty, pixels.GetA() * k, pixels.GetB() * k, pixels.GetC() * k,
                   pixels.GetD() * k);
        SMATRIX inverse;
        if (pixels.Invert(inverse, true))
            m = render::Concat(m, inverse);
        out->SetFrom2D(m, float(factor) / 20.0f);
        out->AppendTranslation(false, -projection->centerX, -projection->centerY, projection->focalLength);
    } else {
        out->SetFrom2D(m, float(factor) / 20.0f);
    }
    *value = out->m[0];
    return true;
}
