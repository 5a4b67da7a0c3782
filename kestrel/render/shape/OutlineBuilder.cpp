/*
 * Passes each outline edge to a fill edge builder and, while a line is active, to a stroke sink.
 * Without a grid matrix index 0 does the drawing; with one, index 0 only measures the plain curves
 * and index 1 takes the stretched ones. Fills and Line set the state that Edge reads, so they must
 * come before the edges they apply to.
 */
#include "kestrel/render/shape/OutlineBuilder.h"

#include <algorithm>
#include <cmath>

namespace kshape {

OutlineBuilder::OutlineBuilder(int32_t version, EdgePool* pool, REdge** list, bool unsplit, FillBounds* bounds,
                               int32_t factor, StrokeSink* callerSink, const SMATRIX* gridMatrix)
    : grid_(gridMatrix != nullptr)
{
    REdge** target = list ? list : &scratch_;
    // `pool_` stays null when the caller supplies the list, so the destructor frees only edges
    // gathered in `scratch_`.
    pool_ = list ? nullptr : pool;
    // Bounds are measured in shape space when the device matrix is not a plain scale.
    SMATRIX toShape{};
    if (grid_ && !IsPositiveAxisAligned(*gridMatrix)) {
        Affine inverse;
        if (Affine::From(*gridMatrix).Invert(inverse)) {
            toShape.kind = 1;
            toShape.fa = float(inverse.a);
            toShape.fb = float(inverse.b);
            toShape.fc = float(inverse.c);
            toShape.fd = float(inverse.d);
            // Clamped because converting an out-of-range double to int32_t is undefined; Invert
            // has already ruled out NaN.
            toShape.tx = int32_t(std::clamp(std::nearbyint(inverse.tx), -2147483647.0, 2147483647.0));
            toShape.ty = int32_t(std::clamp(std::nearbyint(inverse.ty), -2147483647.0, 2147483647.0));
            measuredInShapeSpace_ = true;
        }
    }
    for (int i = 0; i < Pairs(); ++i) {
        EdgeBuilder& b = builders_[i];
        b.Init(version, pool, target, unsplit);
        b.bounds = bounds;
        own_[i].Init(version, pool, target, factor, 0, 0x300);
        sinks_[i] = &own_[i];
        if (grid_) {
            uint32_t measure = i == 0 ? EdgeBuilder::kBoundsOnly | EdgeBuilder::kPaintedFillBounds
                                      : EdgeBuilder::kSecondBounds;
            for (EdgeBuilder* e : {&b, &own_[i].edges}) {
                e->flags = measure;
                e->bounds = bounds;
                e->matrix = toShape;
                e->transformPoints = measuredInShapeSpace_;
            }
        }
    }
    // A caller's sink takes the edges as drawn: the stretched ones under a grid.
    if (callerSink)
        sinks_[grid_ ? 1 : 0] = callerSink;
}

OutlineBuilder::~OutlineBuilder()
{
    // Ends an open stroke while `scratch_` can still receive its edges. A caller's sink gets its
    // EndPath here too, so it must outlive this object.
    EndLine();
    if (pool_)
        pool_->FreeList(scratch_);
}

// Changes only the built-in stroke builders; a caller's sink is not touched.
void OutlineBuilder::ReadBack()
{
    for (int i = 0; i < Pairs(); ++i) {
        own_[i].readBack = StrokeBuilder::kReadBackAll;
        own_[i].edges.unsplit = true;
    }
}

void OutlineBuilder::MeasureOnly(FillBounds* bounds)
{
    for (int i = 0; i < Pairs(); ++i) {
        for (EdgeBuilder* e : {&builders_[i], &own_[i].edges}) {
            // Replaces the flags instead of adding to them, so the separate measuring roles given
            // under a grid are dropped.
            e->flags = EdgeBuilder::kBoundsOnly | EdgeBuilder::kAnyFillBounds;
            e->bounds = bounds;
        }
    }
}

void OutlineBuilder::Edge(const SCurve& c, const SCurve& c9)
{
    for (int i = 0; i < Pairs(); ++i) {
        const SCurve& e = i == 0 ? c : c9;
        if (hasFill_)
            builders_[i].AddCurve(e);
        if (lineActive_)
            sinks_[i]->AddCurve(e);
    }
}

void OutlineBuilder::FillEdge(const SCurve& c, const SCurve& c9)
{
    if (hasFill_)
        for (int i = 0; i < Pairs(); ++i)
            builders_[i].AddCurve(i == 0 ? c : c9);
}

void OutlineBuilder::Fills(RFillStyle* f0, RFillStyle* f1, uint8_t rule)
{
    for (EdgeBuilder& b : builders_) {
        b.fill0 = f0;
        b.fill1 = f1;
        b.rule = rule;
    }
    // `f0` alone decides: while it is null no edge reaches the fill builders, whatever `f1` holds.
    hasFill_ = f0 != nullptr;
}

void OutlineBuilder::EndLine()
{
    if (lineActive_)
        for (int i = 0; i < Pairs(); ++i)
            sinks_[i]->EndPath();
    lineActive_ = false;
}

void OutlineBuilder::Line(const ShapeLineStyle& l, int32_t index, bool draw, int32_t width9)
{
    // Closes the previous line first, so each BeginPath is matched by one EndPath; with `draw`
    // false that is all that happens.
    EndLine();
    if (!draw)
        return;
    for (int i = 0; i < Pairs(); ++i) {
        ShapeLineStyle style = l;
        // Only the stretched stroke takes `width9`, and a negative value keeps the style's width.
        // The cap prevents wrapping in 16 bits, where 70000 would become 4464.
        if (i == 1 && width9 >= 0)
            style.width = uint16_t(std::min(width9, 0xFFFF));
        sinks_[i]->BeginPath(style, index);
    }
    lineActive_ = true;
}

} // namespace kshape
