#pragma once
// Quadratic curve segments and the edge builder that turns them into the edge records the
// scan-line rasterizer fills: segments are cut into pieces monotonic in y and small enough
// for fixed-point stepping, never flattened into lines.
#include <cstdint>
#include <memory>
#include <vector>

#include <unordered_map>

#include "core/SMATRIX.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/swf/SwfRecords.h"

namespace kshape {

// n * 2^s / d rounded to nearest (halves away from zero), clamped to 32 bits.
int32_t FixedDiv(int32_t n, int32_t d, int s);
// (v * k + 0x8000) >> 16 for a 16.16 coefficient k, low 32 bits kept.
int32_t FixedProduct(int32_t v, int32_t k);

// Points are the renderer's integer SPOINT (twips or device sub-pixels).
// |x| + |y| - min(|x|, |y|) / 2.
int32_t ApproxLength(int64_t x, int64_t y);
inline int32_t ApproxDistance(const SPOINT& p, const SPOINT& q)
{
    return ApproxLength(int64_t(p.x) - q.x, int64_t(p.y) - q.y);
}
// Table-interpolated hypotenuse, within a fraction of a unit.
int32_t Length(int32_t x, int32_t y);
int32_t Distance(const SPOINT& p, const SPOINT& q);
inline bool SamePoint(const SPOINT& p, const SPOINT& q)
{
    return p.x == q.x && p.y == q.y;
}

// Maps a point in twips through a matrix of either form.
SPOINT TransformPoint(const SMATRIX& m, const SPOINT& p);

// Grows `r` to take in `add`; an empty `r` becomes `add`.
void UnionRect(SRECT& r, const SRECT& add);

struct SCurve {
    SPOINT anchor1;
    SPOINT control;
    SPOINT anchor2;
    uint8_t isLine = 0;

    static SCurve Set(SPOINT a1, SPOINT c, SPOINT a2) { return SCurve{a1, c, a2, 0}; }
    // Control at the midpoint, an arithmetic shift of the 32-bit sum.
    static SCurve SetLine(SPOINT a1, SPOINT a2);
    // Points of two singles each, rounded to nearest (ties to even).
    static SCurve SetFromFloatPoints(const float* a1, const float* c, const float* a2);
    static SCurve SetLineFromFloatPoints(const float* a1, const float* a2);
    // The shape of `source` stretched onto the new ends.
    static SCurve Rescaled(const SCurve& source, SPOINT start, SPOINT end);

    SCurve Reversed() const { return SCurve{anchor2, control, anchor1, isLine}; }
    void Reverse() { *this = Reversed(); }
    // Anchors' ranges, extended to the control point unless a line.
    SRECT LooseBounds() const;
    // Anchors' ranges extended by the curve's extremum in each axis.
    SRECT TightBounds() const;
    // Distance of the control point from the chord's midpoint; 0 for a line.
    int32_t Flatness() const;
    void SplitHalf(SCurve& first, SCurve& second) const;
    // At t in 16.16.
    void Split(int32_t t, SCurve& first, SCurve& second) const;
    // The control point sits far from the chord compared with the chord's length.
    bool IsTooBent() const;
    // Crossings of a ray from `p` towards +x; the y range is half-open.
    int32_t CrossingCount(const SPOINT& p, int depth = 0) const;
    // The same curve as a cubic: anchor, two controls, anchor.
    void ToCubic(SPOINT out[4]) const;
};

// Morph interpolation at t (16.16, 0 = start, 65536 = end).
int32_t Interpolate(int32_t start, int32_t end, int32_t t);
SRECT Interpolate(const SRECT& start, const SRECT& end, int32_t t);
// Float form when `version8` (content of version 8 or later), else fixed form.
SMATRIX Interpolate(const SMATRIX& start, const SMATRIX& end, int32_t t, bool version8);
struct MorphValues {
    uint16_t v[4] = {};
};
MorphValues Interpolate(const MorphValues& start, const MorphValues& end, int32_t t);
// Four bytes of a 32-bit colour.
uint32_t InterpolateRGBA(uint32_t start, uint32_t end, int32_t t);

// Fixed-size pool of edge records: once `capacity` records are out, allocation fails.
class EdgePool {
public:
    explicit EdgePool(size_t capacity = size_t(1) << 22) : capacity_(capacity) {}
    EdgePool(const EdgePool&) = delete;
    EdgePool& operator=(const EdgePool&) = delete;
    REdge* Alloc();
    // Returns every record of the list (linked through `next`) to the pool.
    void FreeList(REdge* head);
    size_t InUse() const { return inUse_; }

private:
    static constexpr size_t kBlock = 1024;
    size_t capacity_;
    size_t inUse_ = 0;
    size_t usedInBlock_ = kBlock;
    std::vector<std::unique_ptr<REdge[]>> blocks_;
    REdge* free_ = nullptr;
};

// Areas that the edges of each bitmap or gradient fill cover, measured twice when a scale-9
// grid stretches the shape: once in the unstretched space and once in the stretched one.
class FillBounds {
public:
    struct Pair {
        SRECT first;
        SRECT second;
    };
    Pair& Of(const RFillStyle* f) { return map_[f]; }
    const Pair* Find(const RFillStyle* f) const
    {
        auto it = map_.find(f);
        return it == map_.end() ? nullptr : &it->second;
    }
    void Clear() { map_.clear(); }

private:
    std::unordered_map<const RFillStyle*, Pair> map_;
};

// Bitmap and gradient fills take their paint's placement from the area they cover.
inline bool IsPaintedFill(const RFillStyle* f)
{
    return f->type == kFillBitmap || f->type == kFillGradient;
}

class EdgeBuilder {
public:
    static constexpr uint32_t kBoundsOnly = 1;
    static constexpr uint32_t kSecondBounds = 2;
    static constexpr uint32_t kPaintedFillBounds = 4;
    static constexpr uint32_t kAnyFillBounds = 8;

    // `version` is the running content's file-format version.
    void Init(int32_t contentVersion, EdgePool* edgePool, REdge** list, bool unsplitEdges = false);
    void AddCurve(const SCurve& c);

    int32_t version = 0;
    uint32_t flags = 0;
    SMATRIX matrix{0x10000, 0, 0, 0x10000, 0, 0, 0};
    uint8_t transformPoints = 0;
    EdgePool* pool = nullptr;
    bool unsplit = false; // the target takes every segment as one edge
    RFillStyle* fill0 = nullptr;
    RFillStyle* fill1 = nullptr;
    uint8_t rule = 0;
    int16_t lineStyle = 0;
    REdge** edgeList = nullptr;
    FillBounds* bounds = nullptr; // where the measuring flags record
    int32_t depth = 0;

private:
    void AddHalves(const SCurve& a, const SCurve& b);
    void AddBounds(const SCurve& c);
    void Emit(const SCurve& c, int8_t direction);
    bool poolExhausted_ = false;
};

} // namespace kshape
