#pragma once
// Where one build's outlines go: filled regions to an edge builder, stroked paths to the
// caller's stroke sink or, without one, to a stroke builder on the same edge list. With a
// scale-9 grid a second pair takes the stretched edges and emits them, while the first pair
// only measures the unstretched areas of bitmap and gradient fills.
#include <cstdint>

#include "kestrel/render/shape/Curve.h"
#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/render/shape/StrokeBuilder.h"

namespace kshape {

class OutlineBuilder {
public:
    // `list` null: the edges are returned to the pool at the end. `gridMatrix`: the shape-to-device
    // matrix of a build under a scale-9 grid, null without one.
    OutlineBuilder(int32_t version, EdgePool* pool, REdge** list, bool unsplit, FillBounds* bounds, int32_t factor,
                   StrokeSink* callerSink, const SMATRIX* gridMatrix);
    ~OutlineBuilder();
    OutlineBuilder(const OutlineBuilder&) = delete;
    OutlineBuilder& operator=(const OutlineBuilder&) = delete;

    // `c9` is the same edge through the grid (ignored without one).
    void Edge(const SCurve& c, const SCurve& c9);
    // A closing edge of a filled path, which strokes do not draw.
    void FillEdge(const SCurve& c, const SCurve& c9);
    void Fills(RFillStyle* f0, RFillStyle* f1, uint8_t rule);
    void EndLine();
    // Ends the current stroke path; a line style with a paint starts the next one (`width9`:
    // its width through the grid, when that differs).
    void Line(const ShapeLineStyle& l, int32_t index, bool draw, int32_t width9 = -1);
    // Nothing is emitted: every fill in use records the area its edges and strokes cover.
    void MeasureOnly(FillBounds* bounds);
    // Strokes pass through as their centre lines, unsplit, with their width on every edge.
    void ReadBack();

    bool MeasuredInShapeSpace() const { return measuredInShapeSpace_; }
    bool HasFill() const { return hasFill_; }
    bool LineActive() const { return lineActive_; }

private:
    int Pairs() const { return grid_ ? 2 : 1; }

    bool grid_;
    bool measuredInShapeSpace_ = false;
    EdgeBuilder builders_[2];
    REdge* scratch_ = nullptr;
    EdgePool* pool_ = nullptr; // frees `scratch_` when nobody takes the edges
    StrokeBuilder own_[2];
    StrokeSink* sinks_[2] = {};
    bool hasFill_ = false;
    bool lineActive_ = false;
};

} // namespace kshape
