#pragma once
// Bitmap filters applied from one bitmap data into another (the engine of the script
// methods applyFilter and generateFilterRect); the script glue checks its arguments and turns
// the results into script errors.
#include <cstdint>

#include "core/SRECT.h"

class BitmapDataCore;
class NativeFilter;

enum class ApplyFilterResult {
    kApplied,
    // The output rectangle is missing, overflows or is larger than bitmaps may be (the
    // script's "Invalid BitmapData." error).
    kInvalidBitmapData,
    // The filter refused the canvases or rectangles (the script's illegal operation error).
    kFilterFailed,
};

// Filters sourceRect of source into target with the output's corner placed so that the
// unfiltered pixels would land at destPoint; `changed` receives the placed output rectangle,
// which is what is invalidated, also where it reaches past target's edges (empty unless
// applied).
ApplyFilterResult ApplyFilterToBitmapData(BitmapDataCore* target, BitmapDataCore* source, const SRECT& sourceRect,
                                          SPOINT destPoint, NativeFilter& filter, SRECT* changed);
// The rectangle of target a filter would affect for sourceRect (clipped to target first).
// When the filter cannot tell it, the clipped rectangle, and `produced` (when given) is false.
SRECT GenerateFilterRect(BitmapDataCore* target, const SRECT& sourceRect, NativeFilter& filter,
                         bool* produced = nullptr);
