// 100 groups of 100 shapes; each frame moves one shape in every group (1%).
#include <benchmark/benchmark.h>

#include <vector>

#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/PlaceInfo.h"

namespace {

// Times two ways of bringing device bounds up to date after the same small move. DirtyUpdate
// follows the change flags down from the root and reports the old and new bounds of moved nodes to
// the render target, while FullRebuild recomputes every node below the root. Both finish with the
// change flags cleared and the dirty list empty, so each iteration starts from the same state.
constexpr int kGroups = 100;
constexpr int kPerGroup = 100;

struct Scene {
    DisplayList list;
    CharacterDef shape, group;
    std::vector<SObject*> leaves;
    int frame = 0;

    Scene()
    {
        shape.type = kCharShape;
        shape.bounds = SRECT::Make(0, 200, 0, 200);
        group.type = kCharSprite; // a container without a timeline of its own
        RenderTarget* t = list.GetRenderTarget();
        t->active = true;
        // In the sub-pixel unit of DeviceBounds: 4000 pixels a side.
        t->bounds = SRECT::Make(0, 4 * 4000, 0, 4 * 4000);
        for (int g = 0; g < kGroups; ++g) {
            PlaceInfo info;
            info.character = &group;
            info.depth = g + 1;
            PlaceInfo::SetIdentity(info.matrix);
            SObject* parent = list.PlaceObject(nullptr, info);
            for (int i = 0; i < kPerGroup; ++i) {
                PlaceInfo leaf;
                leaf.character = &shape;
                leaf.depth = i + 1;
                PlaceInfo::SetIdentity(leaf.matrix);
                // Shapes 200 twips wide stand 140 apart, so neighbours overlap by 60. A group
                // spans 9 * 140 + 200 = 1460 twips, less than the 1500 between groups, so groups
                // start out separate.
                leaf.matrix.tx = (g % 10) * 1500 + (i % 10) * 140;
                leaf.matrix.ty = (g / 10) * 1500 + (i / 10) * 140;
                // Stored group by group: shape i of group g is at g * kPerGroup + i, which
                // MoveOnePercent relies on.
                leaves.push_back(list.PlaceObject(parent, leaf));
            }
        }
        FullRebuild();
    }

    // Device bounds in sub-pixels: twips to pixels (1/20) times the factor 4.
    SRECT DeviceBounds(const SObject* n, const SMATRIX& parentMatrix) const
    {
        SMATRIX m = n->matrix, p = parentMatrix, total;
        SMATRIX::Concat(m, p, total);
        SRECT r = total.TransformRect(n->character ? n->character->bounds : SRECT());
        // A shape 200 twips wide is 10 pixels, or 200 / 5 = 40 sub-pixels. Empty rectangles are
        // returned undivided.
        if (!r.IsEmpty())
            r = SRECT::Make(r.xmin / 5, r.xmax / 5, r.ymin / 5, r.ymax / 5);
        return r;
    }

    void MoveOnePercent()
    {
        ++frame;
        for (int g = 0; g < kGroups; ++g) {
            // 7 and 100 share no factor, so 100 frames reach every shape of a group before one
            // repeats. Frame 1 picks shape 7 in group 0 and shape 8 in group 1.
            SObject* n = leaves[size_t(g * kPerGroup + (frame * 7 + g) % kPerGroup)];
            n->matrix.tx += (frame & 1) ? 40 : -40;
            // Walk gets to a shape only through a group marked kChildChanged, so the change is
            // reported through Modify and not just written to the matrix.
            n->Modify(SObject::kChanged);
        }
    }

    // Only the branches marked changed are walked; old and new bounds of each changed node
    // go to the render target's list.
    void Walk(SObject* node, const SMATRIX& parentMatrix)
    {
        for (SObject* c = node->firstChild; c; c = c->nextSibling) {
            if (!(c->flags & (SObject::kChanged | SObject::kChildChanged)))
                continue;
            SMATRIX m = c->matrix, p = parentMatrix, total;
            SMATRIX::Concat(m, p, total);
            if (c->flags & SObject::kChanged) {
                RenderTarget* t = list.GetRenderTarget();
                // The old bounds go in before they are overwritten: the area a shape leaves needs
                // repainting as much as the one it enters.
                t->AddDirtyRect(c->bounds, true);
                c->bounds = DeviceBounds(c, parentMatrix);
                t->AddDirtyRect(c->bounds, true);
            }
            if (c->flags & SObject::kChildChanged)
                Walk(c, total);
            // Cleared only after the descent, whose test reads kChildChanged.
            c->flags &= ~SObject::kChangeBits;
            c->flags |= SObject::kDrawn;
        }
    }

    void DirtyUpdate()
    {
        SMATRIX identity;
        identity.SetIdentity(false);
        Walk(list.Root(), identity);
        // Walk handles the children of the node it is given, so the root's own flags are cleared
        // here.
        list.Root()->flags &= ~SObject::kChangeBits;
        // Merging the rectangles is part of the measured work; nothing is drawn, so the list is
        // then emptied for the next frame.
        list.GetRenderTarget()->dirty.Coalesce();
        list.GetRenderTarget()->dirty.Clear();
    }

    void Rebuild(SObject* node, const SMATRIX& parentMatrix)
    {
        // Change flags are not consulted here, so the cost does not depend on how many shapes
        // moved.
        for (SObject* c = node->firstChild; c; c = c->nextSibling) {
            SMATRIX m = c->matrix, p = parentMatrix, total;
            SMATRIX::Concat(m, p, total);
            c->bounds = DeviceBounds(c, parentMatrix);
            c->flags &= ~SObject::kChangeBits;
            c->flags |= SObject::kDrawn;
            Rebuild(c, total);
        }
    }

    void FullRebuild()
    {
        SMATRIX identity;
        identity.SetIdentity(false);
        Rebuild(list.Root(), identity);
        list.Root()->flags &= ~SObject::kChangeBits;
        list.InvalidateAll();
        list.GetRenderTarget()->dirty.Clear();
    }
};

void BM_DirtyRegionUpdate(benchmark::State& state)
{
    Scene s;
    for (auto _ : state) {
        s.MoveOnePercent();
        s.DirtyUpdate();
    }
    // Counts all 10000 shapes although 100 move, so the rates of the two benchmarks compare
    // directly.
    state.SetItemsProcessed(state.iterations() * kGroups * kPerGroup);
}
BENCHMARK(BM_DirtyRegionUpdate);

void BM_FullRebuild(benchmark::State& state)
{
    Scene s;
    for (auto _ : state) {
        // The same move as in the other benchmark, so its cost is in both timings.
        s.MoveOnePercent();
        s.FullRebuild();
    }
    state.SetItemsProcessed(state.iterations() * kGroups * kPerGroup);
}
BENCHMARK(BM_FullRebuild);

} // namespace

BENCHMARK_MAIN();
