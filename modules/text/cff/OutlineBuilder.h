#pragma once
// The sink that writes a GlyphOutline: records go straight into the caller's buffer while
// they fit and into an overflow array after that; curves are converted on the way in when the
// caller asks for quadratic-only, cubic-only or line-only outlines.
#include "modules/text/cff/GlyphOutline.h"
#include "modules/text/cff/GrowableArray.h"

namespace fontengine {

struct OutlineBuilder {
    OutlineSink sink;
    FontEngineAllocator* allocator;
    EngineStatus* status;
    int32_t* begin;
    int32_t* cursor;
    int32_t* end;
    bool overflow;
    GrowableArray overflowWords;
    GlyphOutline* outline;

    static void Init(OutlineBuilder* builder, FontEngineAllocator* allocator, EngineStatus* status);
    static void Free(OutlineBuilder* builder);
    static void Begin(OutlineBuilder* builder, GlyphOutline* outline, int32_t kind);
    static int Store(OutlineSink* sink, const PathSegment* segment);
    static void Finish(OutlineBuilder* builder, FontEngineAllocator* clientAllocator, GlyphOutline* outline);
};

namespace outlinestatus {
constexpr EngineStatus kClientResize = MakeStatus(0x72, 46, kKindOutline);
constexpr EngineStatus kFlatten = MakeStatus(0x151, 46, kKindCharstring);
}  // namespace outlinestatus

}  // namespace fontengine
