// Clip duplication and replacement for the ActionScript 1 and 2 clip code: both describe the
// new clip in a placement record built from the old clip's node, as the control tags do.
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/PlaceInfo.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace {

// The clip actions of `t`, when it has any, go with the record.
void CarryClipActions(const ScriptThread* t, PlaceInfo& info)
{
    const ScriptThread::ClipActions* a = t->GetClipActions();
    if (!a)
        return;
    info.flags |= PlaceInfo::kHasClipActions;
    info.clipActionsOffset = a->offset;
    info.clipActionsLength = a->length;
    info.clipActionsFileOffset = a->fileOffset;
    info.version = a->version;
}

void CarryColorTransform(const NodeState& node, PlaceInfo& info)
{
    if (node.hasColorTransform) {
        info.cxform = node.cxform;
        info.flags |= PlaceInfo::kHasColorTransform;
    }
}

} // namespace

SObject* ScriptThread::DuplicateClip(ScriptThread* parent, ScriptThread* source, const char* name, int32_t depth)
{
    if (!parent || !source || !parent->host || !parent->movie || !source->rootObject)
        return nullptr;
    MovieHost* host = parent->host;
    SObject* sourceNode = source->rootObject;
    NodeState node;
    if (!host->GetNodeState(sourceNode, &node) || !node.character)
        return nullptr;
    // Holds the source while its depth may be emptied for the copy.
    CountedHandle<ScriptThread>* sourceHandle = source->GetHandle();
    sourceHandle->Retain();

    PlaceInfo info;
    info.flags = PlaceInfo::kHasCharacter | PlaceInfo::kHasMatrix | PlaceInfo::kDuplicated;
    info.thread = parent;
    info.depth = depth;
    info.version = parent->PlacementVersion();
    // A generated character belongs to the clip it was made for: the copy gets its own.
    info.character = node.character;
    if ((node.character->flags & CharacterDef::kFlagGenerated) && node.character->movie)
        info.character = node.character->movie->CopyGenerated(*node.character);
    info.matrix = node.matrix;
    CarryColorTransform(node, info);
    if (name) {
        info.flags |= PlaceInfo::kHasName;
        info.hasName = true;
        info.name = name;
    }
    if (node.clipDepth) {
        info.flags |= PlaceInfo::kHasClipDepth;
        info.clipDepth = node.clipDepth;
    }
    if (info.character->type == kCharSpriteExternal) {
        info.character->dataOffset = source->tagsStart;
        info.flags |= PlaceInfo::kExternalSprite;
    }
    CarryClipActions(source, info);

    host->RemoveChildAtDepth(parent->rootObject, depth);
    SObject* copy = host->PlaceObject(parent->rootObject, info);
    // The source may have been the clip at that depth.
    const bool sourceLives = sourceHandle->target && !source->closed && source->rootObject == sourceNode;
    sourceHandle->Release();
    if (copy && sourceLives)
        host->CopyDuplicatedState(sourceNode, copy, parent->FileVersion());
    return copy;
}

SObject* ScriptThread::ReplaceClip(ScriptThread* parent, ScriptThread* timeline, bool replace, bool byMovie)
{
    if (!parent || !timeline || !parent->host || !timeline->rootObject)
        return nullptr;
    MovieHost* host = parent->host;
    SObject* old = timeline->rootObject;
    NodeState node;
    if (!host->GetNodeState(old, &node))
        return nullptr;
    if (!replace)
        return host->RemoveChildOfMovie(parent->rootObject, node.depth, byMovie ? timeline->movie : nullptr);
    if (!timeline->movie)
        return nullptr;

    // A sprite of the timeline's own tags, as large as the clip it replaces.
    CharacterDef* ch = timeline->movie->CreateGenerated(kReplacementId, kCharSprite, 0);
    ch->dataOffset = timeline->tagsStart;
    ch->sprite.dataLength = timeline->tagsEnd - timeline->tagsStart;
    ch->sprite.frameCount = timeline->frameCount;
    if (node.character) {
        ch->bounds = node.character->bounds;
        ch->edgeBounds = node.character->edgeBounds;
    }

    PlaceInfo info;
    info.flags = PlaceInfo::kHasCharacter;
    info.character = ch;
    info.thread = timeline;
    info.version = timeline->PlacementVersion();
    info.carriedScriptModified = (node.flags & 0x4) != 0;
    info.carriedFlag80 = (node.flags & 0x80) != 0;
    TakePlace(node, info);
    info.clipDepth = 0;
    info.flags &= ~uint32_t(PlaceInfo::kHasClipDepth);
    CarryClipActions(timeline, info);
    // Cached surfaces and filters stay from version 9 on, and when the version is unknown.
    const int32_t version = timeline->FileVersion();
    return host->ReplaceNode(parent->rootObject, old, info, version == 0 || version >= 9);
}

void ScriptThread::TakePlace(const NodeState& node, PlaceInfo& info)
{
    info.flags |= PlaceInfo::kHasMatrix;
    info.depth = node.depth;
    info.matrix = node.matrix;
    CarryColorTransform(node, info);
    info.ratio = node.ratio;
    if (node.clipDepth) {
        info.flags |= PlaceInfo::kHasClipDepth;
        info.clipDepth = node.clipDepth;
    }
    if (node.flags & 0x400)
        info.flags |= PlaceInfo::kDuplicated;
    if (node.hasName) {
        info.flags |= PlaceInfo::kHasName;
        info.hasName = true;
        info.name = node.name;
    }
}

SObject* ScriptThread::PlaceInPlaceOf(SObject* parent, const NodeState& node, CharacterDef* character)
{
    if (!host || !character)
        return nullptr;
    PlaceInfo info;
    info.flags = PlaceInfo::kHasCharacter;
    info.character = character;
    info.thread = this;
    info.version = PlacementVersion();
    TakePlace(node, info);
    return host->PlaceObject(parent, info);
}
