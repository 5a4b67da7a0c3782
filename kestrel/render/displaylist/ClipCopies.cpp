// The node side of clip duplication and replacement: what the timelines read of a clip's
// node, and what a copy takes over beyond its placement record.
#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/PlaceInfo.h"
#include "kestrel/swf/ScriptPlayer.h"

bool DisplayList::GetNodeState(SObject* node, NodeState* out)
{
    // On false, out is left untouched.
    if (!node || node->destroyed)
        return false;
    out->character = node->character;
    out->matrix = node->matrix;
    out->cxform = node->cxform;
    // A transform equal to the default one counts as none.
    out->hasColorTransform = !(node->cxform == ColorTransform());
    out->depth = node->depth;
    out->ratio = node->ratio;
    out->clipDepth = node->clipDepth;
    out->flags = node->flags & (SObject::kScriptModified | SObject::kPlacedFlag80 | SObject::kDuplicated);
    out->hasName = node->hasName;
    out->name = node->name;
    return true;
}

// With a movie given, the child is removed only when its character belongs to that movie; a null
// movie skips the check, and whatever is at the depth goes.
SObject* DisplayList::RemoveChildOfMovie(SObject* parent, int32_t depth, ScriptPlayer* movie)
{
    parent = Parent(parent);
    if (movie) {
        SObject* node = parent->ChildAtDepth(depth);
        if (!node || !node->character || node->character->movie != movie)
            return nullptr;
    }
    return RemoveChildAt(parent, depth, nullptr);
}

void DisplayList::CopyDuplicatedState(SObject* source, SObject* copy, int32_t version)
{
    // The drawing is copied for the movie version of the copy itself; the version argument decides
    // only about the blend mode and cache settings below.
    if (const kshape::DrawCommandList* drawing = source->DrawCommands())
        copy->SetDrawCommandList(drawing->Copy(MovieVersion(copy)));
    if (!source->Aux().scale9Grid.IsEmpty())
        copy->SetScale9Grid(source->Aux().scale9Grid);
    if (version >= 9) {
        copy->SetBlendMode(source->blendMode);
        if (source->Aux().ownRenderTarget)
            CopyCacheSettings(copy, source);
    }
}

// Returns null without touching anything when old is not a child of parent. Past that check old is
// removed before its successor is placed, so a null from PlaceObject means the depth has lost its
// old node as well.
SObject* DisplayList::ReplaceNode(SObject* parent, SObject* old, const PlaceInfo& info, bool carryCache)
{
    parent = Parent(parent);
    if (!old || old->parent != parent)
        return nullptr;
    // What the old node's own surface was for goes with the new node.
    uint32_t reasons = 0;
    // Copied out before the removal, since the render target belongs to the old node and may not
    // outlast it.
    std::vector<uint8_t> filters;
    if (const RenderTarget* own = old->Aux().ownRenderTarget; own && carryCache) {
        reasons = own->cacheReasons & (RenderTarget::kCacheAsBitmap | RenderTarget::kFilters);
        filters = own->filterRecords;
    }
    RemoveChildAt(parent, old->depth, nullptr);
    SObject* fresh = PlaceObject(parent, info);
    // A surface is made for the new node only when there is a cache reason or a filter to carry
    // over.
    if (!fresh || (!reasons && filters.empty()))
        return fresh;
    RenderTarget* to = EnsureOwnRenderTarget(fresh);
    to->cacheReasons |= reasons;
    to->filterRecords = std::move(filters);
    to->filtersChanged = true;
    to->changed = true;
    renderTargetsChanged = true;
    fresh->Modify(SObject::kChanged);
    return fresh;
}
