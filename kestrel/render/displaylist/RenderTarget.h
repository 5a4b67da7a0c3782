#pragma once
// What a display list paints into: the canvas, its bounds in sub-pixels, the raster context
// that fills it, and the rectangles to repaint this frame.
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/render/displaylist/DirtyRectList.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/Curve.h"
#include "kestrel/render/shape/RenderData.h"

class Canvas;
class DisplayList;
namespace render {
struct RenderObject;
}

class RenderTargetBase {
public:
    // The canvas area of a target without a canvas, in pixels.
    static constexpr int32_t kDefaultSize = 2000;

    RenderTargetBase(RasterGlobals* globals, DisplayList* list);
    virtual ~RenderTargetBase();
    RenderTargetBase(const RenderTargetBase&) = delete;
    RenderTargetBase& operator=(const RenderTargetBase&) = delete;

    int32_t SubpixelFactor() const { return raster.subpixelFactor; }

    int32_t refCount = 0;
    DisplayList* displayList = nullptr;
    RasterContext raster;
    bool canvasBorrowed = false;
    // No rectangle is taken until a canvas has been set.
    bool active = false;
    Canvas* canvas = nullptr;
    int32_t pixelFormat = 2;
    SRECT bounds;
    // Everything added since the last reset.
    SRECT unionRect;
    DirtyRectList dirty;
    bool needsFullRedraw = true;
    bool ignoreAdditions = false;
    // Set when a node drawing into this target changed; read by the dirty-region pass.
    bool changed = false;

    // Why a node draws through a surface of its own.
    enum CacheReason : uint32_t {
        kCacheAsBitmap = 0x02,
        kOpaqueBackground = 0x04,
        kScrollRect = 0x08,
        kFilters = 0x10,
        k3D = 0x20,
    };
    uint32_t cacheReasons = 0;
    // The filters of the node's surface as the file gives them (a count byte, then an id and a
    // record per filter), in the order they apply; empty for none. Set when they changed since
    // the surface last drew.
    std::vector<uint8_t> filterRecords;
    bool filtersChanged = false;
    // 0xAARRGGBB of the opaque background; alpha 255 while the reason is set.
    uint32_t opaqueBackground = 0;

    // ---- The render walk's share ----
    // Render data that a paint in progress still refers to, freed when the paint ends.
    void Retire(std::unique_ptr<render::RenderObject> data);
    void EndPaint();
    // Edges of every node drawn into this target come from here; nodes hold a reference to
    // the target, so the pool outlives their data.
    kshape::EdgePool edgePool;
    kshape::RenderDataBuilder builder{&edgePool};
    uint32_t paintSerial = 1;
    std::vector<std::unique_ptr<render::RenderObject>> retired;
};

class RenderTarget : public RenderTargetBase {
public:
    using RenderTargetBase::RenderTargetBase;

    void AddRef() { ++refCount; }
    // Deletes the target when the last reference goes.
    static void Release(RenderTarget* target);

    // The canvas (not owned) becomes the target's; the whole of it is dirty.
    void SetCanvas(Canvas* c);
    // Clips `r` (sub-pixels) to the bounds and adds it; with `grow` it is first widened by
    // two pixels' worth of sub-pixels on every side. True when two rectangles were merged.
    bool AddDirtyRect(SRECT r, bool grow);
};
