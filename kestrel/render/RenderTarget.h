#pragma once
// The surface a display list paints into, and the areas of it that must be repainted: a list
// of at most four dirty rectangles in sub-pixels that merges the cheapest pair when full.
// Nodes that were drawn into a target hold a reference to it, so a node removed after its
// list is gone still has somewhere to report the area it leaves.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/SMATRIX.h"
#include "core/SRECT.h"
#include "kestrel/render/shape/Curve.h"
#include "kestrel/render/shape/RenderData.h"

namespace render {

struct RenderObject;

class DirtyRectList {
public:
    static constexpr int kMax = 4;

    // Merges the pair whose union wastes least: always when forced, else only when the merge
    // saves area. False when nothing was merged.
    bool MergeCheapestPair(bool force);
    // Merges while that saves area, then splits overlapping pairs into pieces that do not
    // overlap. Returns the count.
    int Coalesce();
    void Clear() { count = 0; }

    SRECT rects[kMax];
    // Areas are 64-bit: a sub-pixel rectangle of a large canvas does not fit 32 bits.
    int64_t areas[kMax] = {};
    int count = 0;
};

int64_t RectArea(const SRECT& r);

class RenderTarget {
public:
    RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    void AddRef() { ++refs_; }
    // Deletes the target when the last reference goes.
    void Release();

    // The canvas area in sub-pixels; the whole of it becomes dirty.
    void SetBounds(int32_t widthPixels, int32_t heightPixels, int32_t factor);
    // Grown by twice the factor when asked, clipped to the bounds; a full list merges.
    bool AddDirtyRect(const SRECT& r, bool grow);
    void InvalidateAll();

    // Render data that a paint in progress still refers to, freed when it ends.
    void Retire(std::unique_ptr<RenderObject> data);
    void EndPaint();

    SRECT bounds = SRECT::Make(0, 2000, 0, 2000);
    // The display list's camera: twips of the root to sub-pixels.
    SMATRIX camera{};
    uint32_t paintSerial = 1;
    // Edges of every node drawn into this target come from here.
    kshape::EdgePool edgePool;
    kshape::RenderDataBuilder builder{&edgePool};
    SRECT unionRect;
    DirtyRectList dirty;
    int32_t factor = 4;
    bool active = false;
    bool ignoreAdditions = false;

private:
    ~RenderTarget();
    int32_t refs_ = 0;
    std::vector<std::unique_ptr<RenderObject>> retired_;
};

} // namespace render
