#pragma once
// Turning a display object's cached surface into its filtered image: the filters run in list
// order from the surface into the filter output (over the whole surface, or for a single
// filter only over the surface's dirty rectangles), the colour transform baked into the
// output, and the surface's dirty rectangles carried through the filters' growth.
#include <cstdint>

#include "core/SRECT.h"
#include "kestrel/render/filters/NativeFilter.h"
#include "kestrel/swf/SwfRecords.h"

class BitmapDataHost;
class Canvas;
namespace corvex {
class Telemetry;
}

// What one filter pass over a surface works with.
struct FilterSurfaceJob {
    BitmapDataHost* host = nullptr;
    const FilterList* filters = nullptr;
    Canvas* surface = nullptr;  // the unfiltered drawing, at its top-left
    int32_t surfaceWidth = 0;
    int32_t surfaceHeight = 0;
    Canvas* output = nullptr;   // format 1, the size of the whole chain's output
    // Flags 0: none; otherwise baked into the output.
    ColorTransform colorTransform;
    FilterScale scale;
    // Each filter's run is reported here when set.
    corvex::Telemetry* telemetry = nullptr;
};

// The span each filter's run over a surface is reported as.
constexpr const char* kFilterSpanName = ".rend.surface.filter";

// Intermediate canvases between two filters.
constexpr uint32_t kFilterIntermediateFlags = 0x2100;

// The output rectangle of `in` through every filter of the list, with `bounds` growing
// alongside; false when a filter cannot tell.
bool FilterChainOutputRect(const FilterList& filters, SRECT bounds, SRECT in, int32_t factor,
                           const FilterScale& scale, SRECT* out);
// How far the chain's output reaches left of and above its input (>= 0 each).
bool FilterChainReach(const FilterList& filters, const FilterScale& scale, SPOINT* reach);

// Runs every filter over the whole surface into the output.
void ApplyFilterChain(const FilterSurfaceJob& job);
// Runs the list's only filter over the dirty rectangles (sub-pixel units of `factor`) and
// writes just the output they change. Each rectangle's output is computed from the surface
// around it wide enough that the result equals what the whole chain gives there.
void ApplySingleFilterToDirtyRects(const FilterSurfaceJob& job, const SRECT* dirty, int32_t count, int32_t factor);
// The dirty rectangles (sub-pixel units) grown through the filters, moved to `origin` and
// clipped to `clip`: what changes in the parent. Returns the count written to out (at most
// `count`); a filter that cannot tell its growth stops the walk.
int32_t PropagateDirtyThroughFilters(const FilterList& filters, const SRECT* dirty, int32_t count, SRECT bounds,
                                     int32_t factor, const FilterScale& scale, SPOINT origin, const SRECT& clip,
                                     SRECT* out);

// A SWF filter list (a count byte, then an id and a record per filter) decoded into a list.
// True when the whole list was read.
bool DecodeFilterList(const uint8_t* data, int32_t length, FilterList* out);
