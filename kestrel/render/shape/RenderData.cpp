#include "kestrel/render/shape/RenderData.h"

#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"

namespace kshape {

namespace {

void Halt(const CharacterDef* c)
{
    if (c->movie && c->movie->host)
        c->movie->host->Halt();
}

bool HasTarget(const RasterContext* rc)
{
    return rc && rc->target;
}

} // namespace

void RenderData::Free()
{
    if (pool)
        pool->FreeList(edges);
    edges = nullptr;
    FreeFillList(fills);
    measuredOnly = false;
}

bool IsDegenerate(const SMATRIX& m)
{
    if (m.kind & 1)
        return (m.fa == 0 && m.fb == 0) || (m.fc == 0 && m.fd == 0);
    return (m.a == 0 && m.b == 0) || (m.c == 0 && m.d == 0);
}

BuildResult RenderDataBuilder::Build(RenderData& data, const RenderRequest& r)
{
    // Painted fills made for another raster context are rebuilt for the one in use (measured
    // fills were prepared for none and are dealt with below).
    if (data.fills && !data.measuredOnly && HasTarget(r.rasterContext) && data.fills->context != r.rasterContext)
        data.Free();
    if (!data.edges) {
        data.measuredOnly = r.measureOnly;
    } else {
        if (r.measureOnly || !data.measuredOnly)
            return BuildResult::kKept;
        // Measured data lacks prepared fills: painting needs it built again.
        data.Free();
    }
    if (data.fills)
        return BuildResult::kKept;
    const CharacterDef* c = r.character;
    if (!c || !c->movie || c->movie->error != 0)
        return BuildResult::kNothing;
    // A shape squashed flat draws nothing from version 8 on; older content is built anyway.
    if (IsDegenerate(r.matrix) && (r.timelineVersion == RenderRequest::kNoTimeline || r.timelineVersion >= 8))
        return BuildResult::kNothing;
    data.measuredOnly = r.measureOnly;
    switch (c->type) {
    case kCharShape:
    case kCharMorph:
        return BuildShape(data, r);
    default:
        return BuildResult::kNothing;
    }
}

BuildResult RenderDataBuilder::BuildShape(RenderData& data, const RenderRequest& r)
{
    const CharacterDef* c = r.character;
    ShapeParser p;
    bool morph = c->type == kCharMorph;
    p.Init(c->movie, c->Data(), 0, c->dataLength, r.matrix);
    p.rgba = morph || c->tagCode == stagDefineShape3 || c->tagCode == stagDefineShape4;
    p.lineStyleKind = c->tagCode == stagDefineShape4 || c->tagCode == stagDefineMorphShape2 ? 2 : 0;
    p.smoothBitmaps = r.parentForcesSmoothing;
    bool windingVersion = r.timelineVersion == RenderRequest::kNoTimeline || r.timelineVersion >= 10;
    p.nonZeroWinding = !morph && (c->shape.flags & 0x04) && windingVersion;
    p.ratio = morph ? r.ratio : 0;
    p.colorTransform = r.colorTransform;
    p.clipLayer = r.clipLayer;
    p.bitmaps = r.bitmaps;
    p.scale9 = r.scale9;
    p.subPixelFactor = r.subPixelFactor;
    p.rasterContext = HasTarget(r.rasterContext) ? r.rasterContext : nullptr;
    p.prepareFills = !r.measureOnly;
    p.fillList = &data.fills;
    p.version = c->movie->GetMovieVersion();
    p.edgePool = pool_;
    p.edgeList = &data.edges;
    data.pool = pool_;
    if (morph)
        p.BuildMorphEdges(r.outlineOnly);
    else
        p.BuildEdges(true, r.outlineOnly);
    bool failed = p.Error();
    p.Release();
    if (failed) {
        Halt(c);
        return BuildResult::kError;
    }
    return BuildResult::kBuilt;
}

} // namespace kshape
