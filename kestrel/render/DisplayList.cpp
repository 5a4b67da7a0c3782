#include "kestrel/render/DisplayList.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/ChildrenFirstWalk.h"
#include "kestrel/render/RenderObject.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/video/VideoNodeFrames.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/PlaceInfo.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/SoundCharacter.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/render/FieldInlineObjects.h"

namespace {

bool IsSelfOrBelow(const SObject* n, const SObject* top)
{
    for (; n; n = n->parent) {
        if (n == top)
            return true;
    }
    return false;
}

// The list a node is placed in: the one it draws for, when the node is under its root.
DisplayList* PlacedIn(const SObject* n)
{
    DisplayList* list = n->GetDisplayList();
    return list && list->Holds(n) ? list : nullptr;
}

// Moves the listener counts of `n`'s subtree out of `from` and into `to` (either may be null).
void MoveListenerSums(const SObject* n, DisplayList* from, DisplayList* to)
{
    int32_t touch = 0, gesture = 0;
    n->CountSubtreeListeners(&touch, &gesture);
    if (from) {
        from->touchListenerCount -= touch;
        from->gestureListenerCount -= gesture;
    }
    if (to) {
        to->touchListenerCount += touch;
        to->gestureListenerCount += gesture;
    }
}

} // namespace

DisplayList::DisplayList(RasterGlobals* globals) : globals_(globals)
{
    target_ = new RenderTarget(globals, this);
    target_->AddRef();
    camera.SetIdentity(false);
    root_.flags = SObject::kVisible;
    root_.matrix.SetIdentity(false);
    root_.SetRenderTarget(target_);
}

DisplayList::~DisplayList()
{
    // Nothing of the script side is called while the list goes.
    onFocusLost = nullptr;
    moveFocus = nullptr;
    script3Focus = ScriptFocusHooks();
    script3Removal = {};
    while (root_.firstChild) {
        SObject* c = root_.firstChild;
        root_.UnlinkChild(c);
        Destroy(c);
    }
    for (RewindStack& s : rewind_) {
        for (RewindEntry& e : s.entries)
            DestroyList(e.savedChildren);
        s.entries.clear();
    }
    for (SObject* d : detached_)
        Destroy(d);
    retired_.clear();
    root_.SetRenderTarget(nullptr);
    RenderTarget::Release(target_);
}

int32_t DisplayList::MovieVersion(const SObject* node)
{
    const CharacterDef* ch = node ? node->character : nullptr;
    return ch && ch->movie ? ch->movie->version : 0;
}

int32_t DisplayList::Version8Content()
{
    if (const int32_t running = RunningActionVersion())
        return running > 7 ? 1 : 0;
    const SObject* level0 = Root()->ChildAtDepth(0);
    const ScriptPlayer* root = !level0                                      ? nullptr
                               : level0->character && level0->character->movie ? level0->character->movie
                               : level0->thread                             ? level0->thread->movie
                                                                            : nullptr;
    return root ? (root->IsVersion8OrParent() ? 1 : 0) : -1;
}

bool DisplayList::IsPreloadRoot(const SObject* node)
{
    const ScriptPlayer* movie = node && node->kind == kCharRoot && node->thread ? node->thread->movie : nullptr;
    return movie && movie->rootObject == node && (movie->requestFlags & ScriptPlayer::kRequestPreload);
}

bool DisplayList::IsScript3(const SObject* node)
{
    const CharacterDef* ch = node ? node->character : nullptr;
    return ch && ch->movie && ch->movie->isScript3;
}

void DisplayList::PurgeCaches()
{
    // Decoded bitmaps, their reduced levels and the cached surfaces are all made again on use.
    Bitmaps().PurgeOlderThan(UINT32_MAX);
}

BitmapCache& DisplayList::Bitmaps()
{
    return render::BitmapCacheOf(this);
}

const void* DisplayList::ReadBitmapMemory(uint64_t* bytesByKind, int count)
{
    const BitmapCache& cache = Bitmaps();
    cache.AddBytesTo(bytesByKind, count);
    return &cache;
}

std::unique_ptr<PlayerMemoryEntry> DisplayList::RegisterMemory(int32_t category, int64_t bytes)
{
    struct Entry final : PlayerMemoryEntry {
        Entry(BitmapCache* cache, uint32_t kind, uint32_t size) : item(cache, kind, size) { item.AddToCache(); }
        CanvasCacheItem item;
    };
    if (category <= 0 || uint32_t(category) >= kBitmapCacheKinds || bytes <= 0)
        return nullptr;
    return std::make_unique<Entry>(&Bitmaps(), uint32_t(category), uint32_t(std::min<int64_t>(bytes, UINT32_MAX)));
}

void DisplayList::OutputMessage(int category, int id, int32_t argument, int32_t second) {
    if (messages.size() >= kMaxKeptMessages)
        messages.erase(messages.begin());
    messages.push_back({category, id, argument, second});
}

// Timelines.

void DisplayList::RegisterTimeline(ScriptThread* timeline)
{
    registry_.Register(timeline);
}

void DisplayList::UnregisterTimeline(ScriptThread* timeline)
{
    if (timelineRemoved)
        timelineRemoved(timeline);
    ForgetTimelineActions(timeline);
    registry_.Unregister(timeline);
    for (TimelineChain& chain : frameLists)
        chain.Remove(timeline);
}

ScriptPlayer* DisplayList::ParentMovie(SObject* node)
{
    if (!node || !node->parent || !node->parent->character)
        return nullptr;
    return node->parent->character->movie;
}

void DisplayList::AdvanceFrame()
{
    // Queued blocks meant for the next frame run with this one.
    frameActions.PrependFrom(nextFrameActions);
    // Timelines placed during this frame start advancing with the next one. The walk keeps
    // the registry from compacting; a timeline removed meanwhile leaves an empty slot.
    TimelineRegistry::ReverseIterator hold(registry_);
    int32_t count = registry_.SlotCount();
    for (int32_t i = 0; i < count && !halted_; ++i) {
        // A clip kept only for its unload actions plays no more frames; one whose stream sound
        // lags waits for it.
        if (ScriptThread* t = registry_.At(i); t && !removalPending_.count(t) && !HeldByStreamSound(t))
            t->AdvanceFrame(1, false);
    }
    hold.End();
    retired_.clear();
    // The bitmap cache's clock runs in frames: pixels unused for long are given back.
    Bitmaps().Tick();
}

// Placement.

RenderTarget* DisplayList::ChildTarget(SObject* parent)
{
    RenderTarget* t = parent->GetCachedSurfaceTarget();
    return t ? t : target_;
}

SObject* DisplayList::PlaceObject(SObject* parent, const PlaceInfo& info)
{
    parent = Parent(parent);
    if (parent == focusLeavingDoomed_)
        return nullptr;
    // 1. The depth: find the insertion point; refuse a list out of order.
    SObject** link = &parent->firstChild;
    for (SObject* prev = nullptr; *link; prev = *link, link = &(*link)->nextSibling) {
        SObject* c = *link;
        if (prev && c->depth > 0 && c->depth < prev->depth) {
            ++refusedPlacements;
            return nullptr;
        }
        if (c->depth >= info.depth)
            break;
    }
    // A movie's root placed at a level that a preload movie's root holds takes its place: the
    // preload movie's code has run, and what it made stays.
    if (*link && (*link)->depth == info.depth && parent == &root_ && IsPreloadRoot(*link) && info.character &&
        info.character->type == kCharRoot && !(info.thread && info.thread->movie &&
                                               (info.thread->movie->requestFlags & ScriptPlayer::kRequestPreload))) {
        if (ScriptPlayer* preload = (*link)->thread ? (*link)->thread->movie : nullptr) {
            // It plays no more frames, nor places its root again.
            preload->flags |= ScriptThread::kFrozen;
            preload->flags &= uint16_t(~ScriptThread::kPlacedRoot);
            UnregisterTimeline(preload);
        }
        RemoveObject(link);
    }
    if (*link && (*link)->depth == info.depth) {
        OutputMessage(kMessageCategoryPlacement, kMessageDepthTaken, info.depth);
        // Movies before version 6 may hold two nodes at one depth; the new one goes first.
        if (MovieVersion(*link) >= 6 || !(*link)->character) {
            ++refusedPlacements;
            return nullptr;
        }
    }
    // 2. A character is required.
    if (!info.character) {
        OutputMessage(kMessageCategoryPlacement, kMessageNoCharacter, info.depth);
        ++refusedPlacements;
        return nullptr;
    }
    if (nodes_ >= kMaxNodes) {
        ++refusedPlacements;
        return nullptr;
    }
    // A sprite or a button never contains itself: its timeline or its states would place it
    // again without end. A sprite without tags (the empty clips of script) places nothing.
    if ((info.character->type == kCharSprite && info.character->sprite.dataLength > 0) ||
        info.character->type == kCharButton) {
        for (SObject* p = parent; p; p = p->parent) {
            if (p->character == info.character) {
                ++refusedPlacements;
                return nullptr;
            }
        }
    }

    // 3-4. The node, linked at the insertion point, drawing where its parent draws.
    auto* node = new SObject;
    ++nodes_;
    node->nextSibling = *link;
    *link = node;
    node->parent = parent;
    parent->InvalidateChildArray();
    node->SetRenderTarget(ChildTarget(parent));

    // 5-7. Character, transform, flags.
    node->bounds.SetEmpty();
    node->SetCharacter(info.character);
    node->AttachTextField();
    node->matrix = info.matrix;
    node->UpdateTransformProperties();
    node->depth = info.depth;
    node->ratio = info.ratio;
    node->flags = SObject::kVisible;
    if (info.flags & PlaceInfo::kDuplicated)
        node->flags |= SObject::kDuplicated;
    if (info.carriedScriptModified)
        node->flags |= SObject::kScriptModified;
    if (info.carriedFlag80)
        node->flags |= SObject::kPlacedFlag80;
    if (info.character->flags & CharacterDef::kFlagGenerated)
        node->flags |= SObject::kSynthesized;
    if (info.character->type == kCharSpriteExternal)
        node->flags |= SObject::kExternalSprite;
    node->blendMode = (info.flags & PlaceInfo::kHasBlendMode) ? info.blendMode : 1;
    node->SetScale9Grid(info.character->ScalingGrid());

    // 8. Cached surfaces and the visible flag of the record.
    ApplyCacheSettings(node, info, false);
    if ((info.flags & PlaceInfo::kHasVisible) && info.version >= 11) {
        if (!info.visible)
            node->flags &= ~SObject::kVisible;
        node->flags |= SObject::kVisibilitySetByPlacement;
    }
    // 9. Colour transform.
    if (info.flags & PlaceInfo::kHasColorTransform)
        node->cxform = info.cxform;
    if (info.metadata && info.metadataLength > 0)
        node->placementMetadata.assign(info.metadata, info.metadata + info.metadataLength);

    // 11. Name: sprites, buttons and (from version 6) text fields get one when unnamed, and
    // so does everything an ActionScript 3 movie places.
    if (info.hasName) {
        node->hasName = true;
        node->name = info.name;
    } else {
        int32_t kind = info.character->type;
        int32_t version = info.character->movie ? info.character->movie->version : 0;
        bool script3 = info.character->movie && info.character->movie->isScript3;
        if (kind == kCharSprite || kind == kCharSpriteExternal || kind == kCharButton
            || (kind == kCharEditText && version >= 6) || script3) {
            node->hasName = true;
            node->name = "instance" + std::to_string(++instanceCounter);
            node->flags |= SObject::kGeneratedName;
        }
    }

    // 12. Timeline, clip depth, changed.
    // A movie's root clip belongs to the movie, also when it was loaded into a clip.
    const bool movieRoot = info.character->type == kCharRoot;
    // Run by ActionScript 3 as the movie of the timeline it lives in is.
    node->SetThread(parent == &root_ || movieRoot ? info.thread : (parent->thread ? parent->thread : info.thread));
    if ((node->flags & SObject::kScript3Thread) && movieRoot)
        node->flags |= SObject::kScript3Root;
    node->clipDepth = (info.flags & PlaceInfo::kHasClipDepth) ? info.clipDepth : 0;
    node->childCount = 0;
    node->flags &= ~SObject::kChildArrayStale;
    node->Modify(SObject::kChanged);

    // 13. Kind-specific companions.
    switch (info.character->type) {
    case kCharButton: {
        uint8_t state = SObject::kButtonIdle;
        for (ButtonTrack* t : {&mouseTrack, &secondTrack}) {
            if (t->Describes(node)) {
                t->button = node;
                state = uint8_t(t->state);
            }
        }
        if (!IsScript3(node)) {
            SetButtonState(node, state, true);
            if (halted_)
                return nullptr;
        }
        node->buttonState = state;
        // From version 6 a button has a timeline of its own that its clip events go to.
        if (MovieVersion(node) >= 6)
            AttachFramelessTimeline(node);
        if (!RewindInProgress())
            InitPlacedClips(node);
        break;
    }
    case kCharVideo:
        node->SetLastVideoFrame(SObject::kNoVideoFrame);
        AttachVideoDecompressor(node);
        AttachFramelessTimeline(node);
        if (!RewindInProgress())
            InitPlacedClips(node);
        break;
    case kCharEditText:
        if (MovieVersion(node) >= 6) {
            AttachFramelessTimeline(node);
            if (!RewindInProgress())
                InitPlacedClips(node);
        }
        // The images of the field's first text get their clips now that it has a timeline.
        if (EditText* field = node->TextField(); field && !field->InlineObjects().empty())
            field->Relayout();
        // A field placed anew shows its variable, then takes back what the focused one had.
        // One placed while a rewind rebuilds its ancestor waits for the merge, which may keep
        // the field it finds again in its place.
        if (RewindInProgress() && IsSelfOrBelow(node, rewind_[0].entries.back().parent)) {
            rewind_[0].needsTextSync = true;
        } else if (textFieldPlaced) {
            textFieldPlaced(node);
        }
        if (!RewindInProgress() && !node->destroyed)
            RestoreRememberedFocus(node);
        break;
    case kCharSprite:
        AttachSpriteTimeline(node, info);
        break;
    default:
        if (IsScript3(node))
            InitPlacedClips(node);
        break;
    }
    return node;
}

void DisplayList::AncestorSoundTransforms(ScriptThread* timeline, std::vector<SoundXform>* out)
{
    out->clear();
    SObject* node = timeline ? timeline->rootObject : nullptr;
    // Up to the list's root, which is no timeline's: every sprite and movie root on the way
    // whose timeline has a transform of its own.
    for (SObject* p = node ? node->parent : nullptr; p && p != &root_; p = p->parent) {
        ScriptThread* t = p->thread;
        if (t && t->rootObject == p && t->streamSound && !t->streamSound->transform.IsIdentity())
            out->push_back(t->streamSound->transform);
    }
}

void DisplayList::AttachFramelessTimeline(SObject* node)
{
    if (node->ownThread || !node->character || !node->character->movie)
        return;
    auto* timeline = new ScriptThread(this);
    timeline->movie = node->character->movie;
    timeline->rootObject = node;
    timeline->depth = node->depth;
    timeline->frameCount = 0;
    node->ownThread = timeline;
    node->SetThread(timeline);
}

void DisplayList::AttachSpriteTimeline(SObject* node, const PlaceInfo& info)
{
    if (!info.thread || !info.thread->movie)
        return;
    // An imported sprite plays the tags of the movie that defined it.
    ScriptPlayer* owner = info.character && info.character->movie ? info.character->movie : info.thread->movie;
    auto* timeline = new ScriptThread(this);
    timeline->AttachSprite(owner, info.character, node);
    timeline->depth = node->depth;
    // Clip actions are bytes of the placing movie: a sprite of another movie takes none.
    const bool clipActions = (info.flags & PlaceInfo::kHasClipActions) && owner == info.thread->movie;
    if (clipActions)
        timeline->clipActions = {info.clipActionsOffset, info.clipActionsLength, info.clipActionsFileOffset, info.version};
    node->ownThread = timeline;
    node->SetThread(timeline);
    registry_.Register(timeline);
    // A clip with clip actions hears its initialize event, and its load event when its
    // definition holds tags or its movie is older than version 6.
    if (clipActions && !owner->isScript3) {
        // Construct runs at once, before anything the placement queues.
        timeline->SendConstructEvent();
        timeline->DispatchClipEvent(kClipInitialize);
        if (info.character->sprite.dataLength > 0 || owner->GetMovieVersion() < 6)
            timeline->DispatchClipEvent(kClipLoad);
    }
    if (!RewindInProgress())
        InitPlacedClips(node);
    ++nesting_;
    if (timeline->currentFrame < 0)
        timeline->SeekFrame(0, true);
    --nesting_;
}

RenderTarget* DisplayList::EnsureOwnRenderTarget(SObject* node)
{
    if (RenderTarget* own = node->Aux().ownRenderTarget)
        return own;
    node->SetOwnRenderTarget(new RenderTarget(globals_, this));
    renderTargetsChanged = true;
    cachedSurfacesUsed = true;
    return node->Aux().ownRenderTarget;
}

void DisplayList::SetCacheAsBitmap(SObject* node, bool on)
{
    RenderTarget* own = on ? EnsureOwnRenderTarget(node) : node->Aux().ownRenderTarget;
    if (!own)
        return;
    uint32_t reasons = on ? own->cacheReasons | RenderTarget::kCacheAsBitmap
                          : own->cacheReasons & ~uint32_t(RenderTarget::kCacheAsBitmap);
    if (reasons == own->cacheReasons)
        return;
    own->cacheReasons = reasons;
    renderTargetsChanged = true;
    node->Modify(SObject::kChanged);
}

void DisplayList::SetMatrix3D(SObject* node, const Matrix44* m)
{
    RenderTarget* own = m ? EnsureOwnRenderTarget(node) : node->Aux().ownRenderTarget;
    if (!own)
        return;
    if (!m) {
        if (!own->projection)
            return;
        own->projection.reset();
        own->cacheReasons &= ~uint32_t(RenderTarget::k3D);
    } else {
        if (!own->projection)
            own->projection = std::make_unique<ProjectionState>(own);
        own->projection->matrix = *m;
        own->cacheReasons |= RenderTarget::k3D;
        uses3D = true;
    }
    renderTargetsChanged = true;
    own->redrawForced = true;
    node->Modify(SObject::kChanged);
}

const Projection3D& DisplayList::StageProjection()
{
    const int32_t f = GetSubpixelFactor();
    if (!stageProjection_ || projectionFactor_ != f || !render::SameMatrix(projectionCamera_, camera)) {
        SMATRIX placement = camera;
        if (!placement.IsFloat())
            placement.ToFloat();
        stageProjection_ = std::make_unique<Projection3D>(nullptr, placement);
        stageProjection_->Init(placement, f, stageRect, Projection3D::kDefaultFieldOfView / Projection3D::kRadiansPerDegree);
        projectionCamera_ = camera;
        projectionFactor_ = f;
    }
    return *stageProjection_;
}

void DisplayList::SetOpaqueBackground(SObject* node, bool on, uint32_t rgb)
{
    RenderTarget* own = on ? EnsureOwnRenderTarget(node) : node->Aux().ownRenderTarget;
    if (!own)
        return;
    uint32_t reasons = on ? own->cacheReasons | RenderTarget::kOpaqueBackground
                          : own->cacheReasons & ~uint32_t(RenderTarget::kOpaqueBackground);
    uint32_t colour = on ? 0xFF000000u | rgb : own->opaqueBackground;
    if (reasons == own->cacheReasons && colour == own->opaqueBackground)
        return;
    own->cacheReasons = reasons;
    own->opaqueBackground = colour;
    renderTargetsChanged = true;
    // The background covers the subtree: every node below repaints its area.
    node->Modify(SObject::kChanged);
}

void DisplayList::SetScrollRect(SObject* node, bool on, int32_t x, int32_t y, int32_t width, int32_t height)
{
    RenderTarget* own = on ? EnsureOwnRenderTarget(node) : node->Aux().ownRenderTarget;
    if (!own)
        return;
    const uint32_t reasons = on ? own->cacheReasons | RenderTarget::kScrollRect
                                : own->cacheReasons & ~uint32_t(RenderTarget::kScrollRect);
    if (!on) {
        x = own->scrollX, y = own->scrollY, width = own->scrollWidth, height = own->scrollHeight;
    }
    if (reasons == own->cacheReasons && x == own->scrollX && y == own->scrollY && width == own->scrollWidth &&
        height == own->scrollHeight)
        return;
    // Only the offset moved on a surface in use: the layout moves its pixels.
    const bool offsetOnly = reasons == own->cacheReasons && on && width == own->scrollWidth &&
                            height == own->scrollHeight && own->NeedsSurface() && own->active;
    own->cacheReasons = reasons;
    own->scrollX = x;
    own->scrollY = y;
    own->scrollWidth = width;
    own->scrollHeight = height;
    renderTargetsChanged = true;
    // Anything else lays a surface out and draws it anew.
    if (!offsetOnly)
        own->redrawForced = true;
    node->Modify(offsetOnly ? SObject::kChildChanged : SObject::kChanged);
}

void DisplayList::SetFilters(SObject* node, const FilterList& filters)
{
    RenderTarget* own = filters.count ? EnsureOwnRenderTarget(node) : node->Aux().ownRenderTarget;
    if (!own)
        return;
    // What the placement records gave, decoded, is what the script's list replaces.
    own->RefreshFilters();
    // An equal list filters the whole surface again too: a filter that reads a bitmap or a
    // shader compares equal while what it reads has changed, and setting the list again is
    // how a script shows that.
    own->filters.AssignFrom(filters);
    own->cacheReasons = filters.count ? own->cacheReasons | RenderTarget::kFilters
                                      : own->cacheReasons & ~uint32_t(RenderTarget::kFilters);
    own->filtersChanged = true;
    own->redrawForced = true;
    renderTargetsChanged = true;
    node->Modify(SObject::kChanged);
}

const FilterList* DisplayList::GetFilters(SObject* node)
{
    RenderTarget* own = node->Aux().ownRenderTarget;
    if (!own)
        return nullptr;
    own->RefreshFilters();
    return own->filters.count && (own->cacheReasons & RenderTarget::kFilters) ? &own->filters : nullptr;
}

namespace {

// The filter list of a placement record as its file records; empty when the record carries
// none, a list of no filters, or bytes outside the placing timeline's data.
std::vector<uint8_t> FilterRecords(const PlaceInfo& info)
{
    if (!(info.flags & PlaceInfo::kHasFilterList) || info.filterListLength <= 0)
        return {};
    if (info.filterList)
        return info.filterList[0] ? std::vector<uint8_t>(info.filterList, info.filterList + info.filterListLength)
                                  : std::vector<uint8_t>();
    if (!info.thread || info.filterListOffset < 0)
        return {};
    const SParser& r = info.thread->reader;
    if (!r.Data() || int64_t(info.filterListOffset) + info.filterListLength > r.Length())
        return {};
    const uint8_t* p = r.Data() + info.filterListOffset;
    if (p[0] == 0)
        return {};
    return {p, p + info.filterListLength};
}

} // namespace


void DisplayList::ApplyCacheSettings(SObject* node, const PlaceInfo& info, bool move)
{
    if (info.flags & PlaceInfo::kHasCacheAsBitmap) {
        RenderTarget* own = EnsureOwnRenderTarget(node);
        if (info.cacheAsBitmap)
            own->cacheReasons |= RenderTarget::kCacheAsBitmap;
        else
            own->cacheReasons &= ~uint32_t(RenderTarget::kCacheAsBitmap);
        renderTargetsChanged = true;
    }
    // The opaque background is taken from content of version 11 on.
    if ((info.flags & PlaceInfo::kHasOpaqueBackground) && info.version >= 11) {
        RenderTarget* own = EnsureOwnRenderTarget(node);
        if (info.opaqueBackground >> 24) {
            own->cacheReasons |= RenderTarget::kOpaqueBackground;
            own->opaqueBackground = info.opaqueBackground | 0xFF000000u;
        } else {
            own->cacheReasons &= ~uint32_t(RenderTarget::kOpaqueBackground);
        }
        renderTargetsChanged = true;
    }
    if (info.flags & PlaceInfo::kHasFilterList) {
        std::vector<uint8_t> records = FilterRecords(info);
        RenderTarget* own = !records.empty() ? EnsureOwnRenderTarget(node) : move ? node->Aux().ownRenderTarget : nullptr;
        if (!own)
            return;
        // Filters were the only reason to cache in older content: placed before version 11,
        // moved before version 12.
        if (info.version < (move ? 12 : 11))
            own->cacheReasons = RenderTarget::kFilters;
        else
            own->cacheReasons |= RenderTarget::kFilters;
        if (own->filterRecords != records) {
            own->filterRecords = std::move(records);
            own->filtersChanged = true;
        }
        renderTargetsChanged = true;
    }
}

void DisplayList::CopyCacheSettings(SObject* x, const SObject* d)
{
    const RenderTarget* from = d->Aux().ownRenderTarget;
    if (!from && !x->Aux().ownRenderTarget)
        return;
    RenderTarget* to = EnsureOwnRenderTarget(x);
    const uint32_t reasons = from ? from->cacheReasons : 0;
    const uint32_t background = from ? from->opaqueBackground : 0;
    static const std::vector<uint8_t> kNoFilters;
    const std::vector<uint8_t>& filters = from ? from->filterRecords : kNoFilters;
    if (to->cacheReasons != reasons || to->opaqueBackground != background) {
        to->cacheReasons = reasons;
        to->opaqueBackground = background;
        to->changed = true;
        x->Modify(SObject::kChanged);
        renderTargetsChanged = true;
    }
    if (to->filterRecords != filters) {
        to->filterRecords = filters;
        to->filtersChanged = true;
        x->Modify(SObject::kChanged);
    }
}

SObject* DisplayList::MoveObject(SObject* parent, const PlaceInfo& info)
{
    SObject* node = Parent(parent)->firstChild;
    while (node && node->depth < info.depth)
        node = node->nextSibling;
    // A node that script has taken over is left alone by the timeline.
    if (!node || node->depth != info.depth || (node->flags & (SObject::kScriptDepth | SObject::kScriptModified)))
        return nullptr;
    node->Modify(SObject::kChanged);
    if ((info.flags & PlaceInfo::kHasCharacter) && info.character) {
        auto fixedKind = [](int32_t k) {
            return k == kCharEditText || k == kCharNewText || k == kCharButton || k == kCharSprite;
        };
        int32_t from = node->kind, to = info.character->type;
        if (from == to || !(fixedKind(from) || fixedKind(to))) {
            node->SetCharacter(info.character);
            node->AttachTextField();
            if (info.character->flags & CharacterDef::kFlagGenerated)
                node->flags |= SObject::kSynthesized;
            else
                node->flags &= ~SObject::kSynthesized;
        }
    }
    if (info.flags & PlaceInfo::kHasMatrix) {
        node->matrix = info.matrix;
        node->UpdateTransformProperties();
    }
    if (info.flags & PlaceInfo::kHasColorTransform)
        node->cxform = info.cxform;
    if (info.flags & PlaceInfo::kHasRatio)
        node->ratio = info.ratio;
    if (info.flags & PlaceInfo::kHasBlendMode)
        node->blendMode = info.blendMode;
    ApplyCacheSettings(node, info, true);
    if ((info.flags & PlaceInfo::kHasVisible) && info.version >= 11) {
        if (info.visible)
            node->flags |= SObject::kVisible;
        else
            node->flags &= ~SObject::kVisible;
        node->flags |= SObject::kVisibilitySetByPlacement | SObject::kVisibilityChanged;
    }
    return node;
}

void DisplayList::SetTabIndex(SObject* parent, int32_t depth, int32_t tabIndex)
{
    if (SObject* node = Parent(parent)->ChildAtDepth(depth))
        node->SetTabIndex(tabIndex);
}

// Removal.

void DisplayList::OnMovieStart(ScriptPlayer* movie)
{
    FieldInlineObjects::MovieArrived(movie);
}

void DisplayList::RemoveChildAtDepth(SObject* parent, int32_t depth)
{
    RemoveChildAt(Parent(parent), depth, nullptr);
}

SObject* DisplayList::RemoveChildAt(SObject* parent, int32_t depth, ScriptThread* timeline)
{
    SObject** link = &parent->firstChild;
    if (timeline) {
        while (*link && (*link)->ownThread != timeline)
            link = &(*link)->nextSibling;
    } else {
        while (*link && (*link)->depth < depth)
            link = &(*link)->nextSibling;
    }
    SObject* node = *link;
    if (!node || node->depth != depth || (node->flags & SObject::kRemoving))
        return nullptr;
    node->flags |= SObject::kRemoving;
    if (RemoveObject(link))
        return node; // gone: the caller only compares the address
    node->flags &= ~SObject::kRemoving;
    return nullptr;
}

bool DisplayList::RemoveObject(SObject** link)
{
    SObject* node = *link;
    if (!node)
        return false;
    SObject* parent = node->parent;
    // ActionScript 1 and 2 clips with unload work wait for the purge.
    ScriptThread* timeline = node->ownThread;
    if ((node->kind == kCharSprite || node->kind == kCharSpriteExternal) && timeline && !purging_
        && !IsScript3(node)) {
        if (removalPending_.count(timeline))
            return false;
        bool pending = UnloadChildren(node);
        if (timeline->DispatchClipEvent(kClipUnload))
            pending = true;
        removalPending_.insert(timeline);
        ForgetQueuedBlocks(timeline, pending);
        if (pending && parent) {
            // Parked before every timeline depth, in the same parent.
            *link = node->nextSibling;
            node->nextSibling = nullptr;
            node->depth = ~node->depth;
            SObject** at = &parent->firstChild;
            while (*at && (*at)->depth < node->depth)
                at = &(*at)->nextSibling;
            node->nextSibling = *at;
            *at = node;
            node->flags &= ~SObject::kDetached;
            parent->InvalidateChildArray();
            removalsPending_ = true;
            return false;
        }
    }
    // The drawn area is repainted; the ancestors learn that a child went.
    if ((node->flags & SObject::kDrawn) && node->renderTarget) {
        node->renderTarget->AddDirtyRect(node->bounds, true);
        node->renderTarget->changed = true;
    }
    SetDirty();
    if (parent)
        parent->Modify(SObject::kChildChanged);
    ForgetObject(node);
    if (parent && Holds(parent))
        MoveListenerSums(node, this, nullptr);
    *link = node->nextSibling;
    node->nextSibling = nullptr;
    if (parent)
        parent->InvalidateChildArray();
    node->parent = nullptr;
    if (IsScript3(node)) {
        InvalidateSubtree(node);
        if (script3Removal.removed)
            script3Removal.removed(node);
        node->flags |= SObject::kDetached;
        // A merge replaces what it removes at once; otherwise scripts may still hold it.
        if (!mergeInProgress_ && script3Removal.mayDestroy && !script3Removal.mayDestroy(node)) {
            detached_.push_back(node);
            return false;
        }
        if (script3Removal.forget)
            script3Removal.forget(node);
    }
    Destroy(node);
    return true;
}

bool DisplayList::UnloadChildren(SObject* node)
{
    bool pending = false;
    // A clip hears its unload after the clips inside it, as a removal of its own children
    // first would have it.
    ForEachInSubtreeChildrenFirst(node, [&](SObject* c) {
        if (c == node) return;
        if ((c->flags & SObject::kDrawn) && c->renderTarget)
            c->renderTarget->AddDirtyRect(c->bounds, true);
        ForgetObject(c);
        if ((c->kind == kCharSprite || c->kind == kCharSpriteExternal) && c->ownThread
            && !removalPending_.count(c->ownThread)) {
            // Only a clip with unload work keeps its queued load and unload events.
            const bool dispatched = c->ownThread->DispatchClipEvent(kClipUnload);
            pending = pending || dispatched;
            ForgetQueuedBlocks(c->ownThread, dispatched);
            removalPending_.insert(c->ownThread);
        }
    });
    return pending;
}

void DisplayList::ForgetQueuedBlocks(ScriptThread* timeline, bool keepLoadAndUnload)
{
    auto keep = [keepLoadAndUnload](const ActionNode& n) {
        return keepLoadAndUnload && (n.eventIndex == 0 || n.eventIndex == 2);
    };
    frameActions.ForgetTarget(timeline, keep);
    nextFrameActions.ForgetTarget(timeline, keep);
}

void DisplayList::PurgeRemovedClips()
{
    if (!removalsPending_)
        return;
    purging_ = true;
    std::vector<ScriptThread*> parked;
    {
        TimelineRegistry::ReverseIterator walk(registry_);
        while (ScriptThread* t = walk.Next()) {
            if (removalPending_.count(t) && t->rootObject && !IsScript3(t->rootObject))
                parked.push_back(t);
        }
    }
    for (ScriptThread* t : parked) {
        // Removing one clip may have taken others (its descendants) along.
        if (!registry_.Contains(t) || !t->rootObject)
            continue;
        SObject* node = t->rootObject;
        if (node->parent && !(node->flags & SObject::kRemoving) && RemoveChildAt(node->parent, node->depth, t))
            continue;
        if (!node->parent && !(node->flags & SObject::kRemoving)) {
            auto it = std::find(detached_.begin(), detached_.end(), node);
            if (it != detached_.end())
                detached_.erase(it);
            Destroy(node);
        }
    }
    removalsPending_ = false;
    purging_ = false;
}

void DisplayList::ForgetObject(SObject* node)
{
    // Only the reference goes: a button the timeline makes again in its place takes the
    // tracked state over; the next pointer move resets a record still without a button.
    for (ButtonTrack* t : {&mouseTrack, &secondTrack}) {
        if (t->button == node)
            t->button = nullptr;
    }
    if (hitCacheNode == node)
        InvalidateHitCache();
    for (NodeWatch* w = nodeWatches_; w; w = w->next) {
        if (w->node == node)
            w->node = nullptr;
        std::replace(w->nodes.begin(), w->nodes.end(), node, static_cast<SObject*>(nullptr));
    }
    std::erase_if(videoRenderStates_, [node](const VideoRenderState& v) { return v.node == node; });
}

DisplayList::NodeWatch::NodeWatch(DisplayList& owner, SObject* watched) : list(owner), node(watched), next(owner.nodeWatches_)
{
    list.nodeWatches_ = this;
}

DisplayList::NodeWatch::NodeWatch(DisplayList& owner, std::vector<SObject*> watched)
    : list(owner), node(nullptr), nodes(std::move(watched)), next(owner.nodeWatches_)
{
    list.nodeWatches_ = this;
}

DisplayList::NodeWatch::~NodeWatch()
{
    // Watches end in the reverse order of their start: they live on the stack.
    list.nodeWatches_ = next;
}

void DisplayList::ClearPointerState()
{
    mouseTrack.Reset();
    secondTrack.Reset();
    InvalidateHitCache();
    if (pointerStateCleared)
        pointerStateCleared();
}

void DisplayList::QueueVideoRenderState(SObject* node, bool accelerated, std::string codec, bool stream)
{
    videoRenderStates_.push_back(VideoRenderState{node, accelerated, std::move(codec), stream});
}

std::vector<DisplayList::VideoRenderState> DisplayList::TakeVideoRenderStates()
{
    return std::exchange(videoRenderStates_, {});
}

void DisplayList::InvalidateSubtree(SObject* node)
{
    // A drawn node's bounds hold its subtree's.
    ForEachInSubtree(node, [this](SObject* n) {
        if (!(n->flags & SObject::kDrawn)) return true;
        RenderTarget* t = n->renderTarget ? n->renderTarget : target_;
        t->AddDirtyRect(n->bounds, true);
        return false;
    });
}

void DisplayList::SwapDepths(SObject* p1, int32_t d1, SObject* p2, int32_t d2)
{
    if (!p1 || !p2 || d1 == d2)
        return;
    SObject** linkA = &p1->firstChild;
    while (*linkA && (*linkA)->depth < d1)
        linkA = &(*linkA)->nextSibling;
    SObject** linkB = &p2->firstChild;
    while (*linkB && (*linkB)->depth < d2)
        linkB = &(*linkB)->nextSibling;
    SObject* a = *linkA;
    SObject* b = *linkB;
    // A node never moves below itself: the tree would loop.
    auto inside = [](const SObject* parent, const SObject* node) {
        for (const SObject* p = parent; p; p = p->parent) {
            if (p == node)
                return true;
        }
        return false;
    };
    if (p1 != p2 && ((a && a->depth == d1 && inside(p2, a)) || (b && b->depth == d2 && inside(p1, b)))) {
        p1->InvalidateChildArray();
        p2->InvalidateChildArray();
        return;
    }
    auto takeDepth = [](SObject* n, int32_t d) {
        n->Modify(SObject::kChanged);
        n->flags |= SObject::kScriptDepth | SObject::kDepthChangedByScript;
        n->depth = d;
        if (n->ownThread)
            n->ownThread->depth = d;
    };
    if (a && a->depth == d1) {
        if (b && b->depth == d2) {
            // Each takes the other's place and depth.
            takeDepth(a, d2);
            takeDepth(b, d1);
            if (a->nextSibling == b) {
                *linkA = b;
                a->nextSibling = b->nextSibling;
                b->nextSibling = a;
            } else if (b->nextSibling == a) {
                *linkB = a;
                b->nextSibling = a->nextSibling;
                a->nextSibling = b;
            } else {
                std::swap(*linkA, *linkB);
                std::swap(a->nextSibling, b->nextSibling);
            }
            std::swap(a->parent, b->parent);
        } else {
            takeDepth(a, d2);
            *linkA = a->nextSibling;
            a->nextSibling = nullptr;
            a->parent = nullptr;
            SObject** at = &p2->firstChild;
            while (*at && (*at)->depth < d2)
                at = &(*at)->nextSibling;
            a->nextSibling = *at;
            *at = a;
            a->parent = p2;
            if (p1 != p2)
                RebindSubtree(a);
        }
    }
    p1->InvalidateChildArray();
    p2->InvalidateChildArray();
}

// Re-parenting.

void DisplayList::RebindSubtree(SObject* node)
{
    ForEachInSubtree(node, [this](SObject* n) {
        if (n->parent) n->SetRenderTarget(ChildTarget(n->parent));
        // The list the node now draws in, which need not be the one moving it.
        if (RenderTarget* own = n->Aux().ownRenderTarget) {
            DisplayList* list = n->GetDisplayList();
            own->displayList = list ? list : this;
        }
        return true;
    });
}

SObject* DisplayList::CreateDetachedNode(CharacterDef* character)
{
    auto* node = new SObject;
    ++nodes_;
    node->SetCharacter(character);
    node->AttachTextField();
    node->matrix.SetIdentity(false);
    node->flags = SObject::kVisible | SObject::kDetached | SObject::kCreatedByScript;
    node->depth = SObject::kScriptParentedDepth;
    node->SetRenderTarget(target_);
    detached_.push_back(node);
    return node;
}

void DisplayList::DestroyDetached(SObject* node)
{
    auto it = std::find(detached_.begin(), detached_.end(), node);
    if (it == detached_.end())
        return;
    detached_.erase(it);
    Destroy(node);
}

int DisplayList::InsertIntoParent(SObject* node, SObject* parent, int32_t index)
{
    if (!node || !parent)
        return 0;
    // A node cannot go below itself; one without children is above nothing, so a deep parent
    // costs no walk.
    if (parent == node) return kErrorAddedToOwnChild;
    for (SObject* p = node->firstChild ? parent : nullptr; p; p = p->parent) {
        if (p == node)
            return kErrorAddedToOwnChild;
    }
    // Which lists the node leaves and enters matters only to a subtree with touch or gesture
    // listeners: others cost no walk up to the lists' roots.
    int32_t touch = 0, gesture = 0;
    node->CountSubtreeListeners(&touch, &gesture);
    const bool counted = touch != 0 || gesture != 0;
    DisplayList* newList = counted ? PlacedIn(parent) : nullptr;
    if (SObject* old = node->parent) {
        DisplayList* oldList = counted ? PlacedIn(old) : nullptr;
        if (!old->UnlinkChild(node)) {
            // The child list does not hold its own child: corrupt.
            SetHalted(true);
            return 0;
        }
        InvalidateSubtree(node);
        if (oldList != newList)
            MoveListenerSums(node, oldList, newList);
    } else {
        if (counted)
            MoveListenerSums(node, nullptr, newList);
        detached_.erase(std::remove(detached_.begin(), detached_.end(), node), detached_.end());
    }
    bool arrayValid = !(parent->flags & SObject::kChildArrayStale) && parent->childCount > 0
        && int32_t(parent->childArray.size()) == int32_t(parent->childCount);
    // The link after the index-th child of the array (or the end of a shorter list).
    SObject** link = &parent->firstChild;
    if (arrayValid && index > 0 && uint32_t(index) <= parent->childCount) {
        link = &parent->childArray[size_t(index) - 1]->nextSibling;
    } else {
        for (int32_t i = 0; i < index && *link; link = &(*link)->nextSibling) {
            if (parent->ListsInChildArray(*link)) ++i;
        }
    }
    node->nextSibling = *link;
    *link = node;
    node->parent = parent;
    node->flags &= ~SObject::kDetached;
    node->depth = SObject::kScriptParentedDepth;
    RebindSubtree(node);
    node->Modify(SObject::kChanged);
    node->flags |= SObject::kScriptDepth | SObject::kDepthChangedByScript;
    // An append at the end of a valid array keeps it valid; a child the array leaves out
    // changes nothing in it.
    if (parent->ListsInChildArray(node)) {
        if (node->nextSibling || !arrayValid) {
            parent->flags |= SObject::kChildArrayStale;
            if (parent->childCount) ++parent->childCount;
        } else {
            parent->childArray.push_back(node);
            ++parent->childCount;
        }
    }
    parent->flags |= SObject::kChildChanged;
    parent->PropagateChildChanged();
    return 0;
}

void DisplayList::RemoveFromParent(SObject* node)
{
    if (!node || !node->parent)
        return;
    SObject* parent = node->parent;
    SObject** link = &parent->firstChild;
    while (*link && *link != node)
        link = &(*link)->nextSibling;
    if (!*link)
        return;
    DisplayList* list = PlacedIn(parent);
    // The focus leaves first, while the node is still in place.
    if (list)
        list->ReleaseFocusWithin(node);
    node->Modify(SObject::kChanged);
    node->flags |= SObject::kScriptDepth;
    node->depth = SObject::kScriptParentedDepth;
    *link = node->nextSibling;
    parent->InvalidateChildArray();
    InvalidateSubtree(node);
    node->parent = nullptr;
    node->flags |= SObject::kDetached;
    node->nextSibling = nullptr;
    RebindSubtree(node);
    MoveListenerSums(node, list, nullptr);
    for (ButtonTrack* t : {&mouseTrack, &secondTrack}) {
        for (SObject* b = t->button; b; b = b->parent) {
            if (b == node) {
                t->Reset();
                break;
            }
        }
    }
    detached_.push_back(node);
}

// Destruction.

void DisplayList::DestroyChildren(SObject* node)
{
    while (SObject* c = node->firstChild) {
        node->firstChild = c->nextSibling;
        c->nextSibling = nullptr;
        c->parent = nullptr;
        Destroy(c);
    }
    node->InvalidateChildArray();
}

void DisplayList::DestroyList(SObject* first)
{
    while (first) {
        SObject* next = first->nextSibling;
        first->nextSibling = nullptr;
        first->parent = nullptr;
        Destroy(first);
        first = next;
    }
}

void DisplayList::ReleaseFocusWithin(SObject* node)
{
    if (keyboardFocus && IsSelfOrBelow(keyboardFocus, node)) {
        if (onFocusLost)
            onFocusLost(keyboardFocus);
        // Whatever the script side did, the focus is not left on a node that goes.
        if (keyboardFocus && IsSelfOrBelow(keyboardFocus, node))
            keyboardFocus = nullptr;
    }
    if (tabFocus && IsSelfOrBelow(tabFocus, node)) {
        // A keyboard user's focus is found again once the display has changed.
        if (focusRectNode == tabFocus && !focusRect.IsEmpty()) {
            tabFocusLost = true;
            lostTabFocusRect = tabFocusRect;
        }
        tabFocus = nullptr;
    }
    if (focusBeforeDeactivation && IsSelfOrBelow(focusBeforeDeactivation, node))
        focusBeforeDeactivation = nullptr;
    for (SObject*& taker : focusTakers)
        if (taker && IsSelfOrBelow(taker, node))
            taker = nullptr;
    // Last, as the moves above may have named it.
    if (lastTabFocus && IsSelfOrBelow(lastTabFocus, node))
        lastTabFocus = nullptr;
    if (focusRectNode && IsSelfOrBelow(focusRectNode, node)) {
        if (!focusRect.IsEmpty())
            AddDirtyRect(focusRect);
        focusRect.SetEmpty();
        focusRectNode = nullptr;
    }
}

void DisplayList::RedrawFocusRect(SObject* node)
{
    if (focusRect.IsEmpty())
        return;
    SObject* from = node ? node : mouseTrack.button;
    if (from && !from->bounds.IsEmpty())
        focusRect = from->bounds;
    AddDirtyRect(focusRect);
}

bool DisplayList::Holds(const SObject* node) const
{
    return IsSelfOrBelow(node, &root_);
}

void DisplayList::AddListenerCounts(SObject* node, int32_t touch, int32_t gesture)
{
    node->touchListeners += touch;
    node->gestureListeners += gesture;
    // Only nodes placed in a list count towards it.
    if (Holds(node)) {
        touchListenerCount += touch;
        gestureListenerCount += gesture;
    }
}

void DisplayList::Destroy(SObject* node)
{
    // Children first, the deepest first, on a stack of our own: scripts can nest nodes deeper
    // than the thread's stack holds a recursion.
    std::vector<SObject*> pending{node};
    while (!pending.empty()) {
        SObject* n = pending.back();
        if (SObject* c = n->firstChild) {
            n->firstChild = c->nextSibling;
            c->nextSibling = nullptr;
            c->parent = nullptr;
            pending.push_back(c);
            continue;
        }
        n->InvalidateChildArray();
        pending.pop_back();
        DestroyChildless(n);
    }
}

void DisplayList::DestroyChildless(SObject* node)
{
    SObject* const doomedBefore = focusLeavingDoomed_;
    focusLeavingDoomed_ = node;
    ReleaseFocusWithin(node);
    focusLeavingDoomed_ = doomedBefore;
    ForgetObject(node);
    if (node->ownThread) {
        removalPending_.erase(node->ownThread);
        UnregisterTimeline(node->ownThread);
        // A timeline may be in the middle of its own frame: it goes at the end of the frame.
        // Closed now, so that nothing reaches the node through it meanwhile.
        node->ownThread->rootObject = nullptr;
        node->ownThread->Close();
        retired_.emplace_back(node->ownThread);
        node->ownThread = nullptr;
    }
    // The root clip of a movie loaded into a clip goes with that clip: the movie stops and
    // keeps no pointer to either.
    if (node->character && node->character->type == kCharRoot && node->thread && node->thread->rootObject == node) {
        ScriptThread* movieTimeline = node->thread;
        movieTimeline->rootObject = nullptr;
        if (ScriptPlayer* movie = movieTimeline->movie; movie && movie->loadParent) {
            movie->loadParent = nullptr;
            movie->flags |= ScriptThread::kFrozen;
            UnregisterTimeline(movie);
        }
    }
    // Rewinds in progress may still hold the node as the parent being rebuilt.
    for (RewindStack& s : rewind_) {
        for (RewindEntry& e : s.entries) {
            if (e.parent == node)
                e.parent = nullptr;
        }
    }
    node->Destroy();
    --nodes_;
    delete node;
}

// Rewind and merge.

void DisplayList::BeginRewind(SObject* node, int stack)
{
    RewindStack& s = rewind_[stack & 1];
    // A rewind nested in another leaves the outer one's fields to it.
    if (s.entries.empty())
        s.needsTextSync = false;
    s.entries.push_back({node, node ? node->firstChild : nullptr});
    if (!node)
        return;
    node->firstChild = nullptr;
    node->InvalidateChildArray();
}

bool DisplayList::SamePlacement(const SMATRIX& m1, const SMATRIX& m2, const ColorTransform& c1,
                                const ColorTransform& c2)
{
    bool same;
    if (m1.IsFloat() == m2.IsFloat()) {
        same = m1.IsFloat() ? SMATRIX::EqualsFloat(m1, m2, 0.0f) : SMATRIX::EqualsFixed(m1, m2, 0);
    } else {
        SMATRIX a = m1, b = m2;
        if (!a.IsFloat())
            a.ToFloat();
        if (!b.IsFloat())
            b.ToFloat();
        same = SMATRIX::EqualsFloat(a, b, 0.0f);
    }
    return same && c1 == c2;
}

bool DisplayList::KeepOnRewind(const SObject* x, const SObject* d) const
{
    const uint32_t script = SObject::kCreatedByScript;
    bool sameKind = x->character == d->character && x->ratio == d->ratio
        && (x->flags & script) == (d->flags & script) && x->clipDepth == d->clipDepth;
    if (sameKind) {
        bool samePlacement = SamePlacement(x->matrix, d->matrix, x->cxform, d->cxform);
        if ((d->flags & SObject::kVisibilitySetByPlacement)
            && (d->flags & SObject::kVisible) != (x->flags & SObject::kVisible))
            samePlacement = false;
        bool keepsState = x->kind == kCharSprite
            || (MovieVersion(x) >= 6 && (x->kind == kCharButton || x->kind == kCharEditText || x->kind == kCharVideo));
        if (samePlacement || keepsState)
            return true;
    }
    // A movie loaded into a clip stands in the clip's place, so the timeline keeps it as the
    // clip it placed there: a loop of the parent does not drop the loaded movie.
    auto clip = [](const SObject* n) {
        if (n->kind == kCharSprite || n->kind == kCharSpriteExternal)
            return true;
        const ScriptPlayer* movie = n->kind == kCharRoot && n->thread ? n->thread->movie : nullptr;
        return movie && movie->takesClipPlace && movie->rootObject == n;
    };
    return clip(x) && clip(d) && x->ratio == d->ratio && (x->flags & script) == (d->flags & script);
}

void DisplayList::TakePlacement(SObject* x, SObject* d)
{
    bool differ = !SamePlacement(x->matrix, d->matrix, x->cxform, d->cxform)
        || ((d->flags & SObject::kVisibilitySetByPlacement) && (d->flags & SObject::kVisible) != (x->flags & SObject::kVisible));
    if (differ && !(x->flags & SObject::kScriptDepth)) {
        x->Modify(SObject::kChanged);
        if (d->flags & SObject::kVisibilitySetByPlacement)
            x->flags = (x->flags & ~SObject::kVisible) | (d->flags & SObject::kVisible);
        x->matrix = d->matrix;
        x->UpdateTransformProperties();
        x->cxform = d->cxform;
    }
    for (ButtonTrack* t : {&mouseTrack, &secondTrack}) {
        if (t->button == d)
            t->button = x;
    }
    if (!(x->flags & SObject::kScriptDepth) || MovieVersion(x) < 9) {
        if (x->blendMode != d->blendMode) {
            x->blendMode = d->blendMode;
            x->Modify(SObject::kChanged);
        }
        CopyCacheSettings(x, d);
    }
}

void DisplayList::RemoveMerged(SObject* parent, SObject**& at, SObject* x)
{
    x->nextSibling = *at;
    *at = x;
    x->parent = parent;
    x->flags &= ~SObject::kDetached;
    if (!RemoveObject(at) && *at == x)
        at = &x->nextSibling; // parked right here: the walk goes on after it
}

void DisplayList::EndRewind(int stack)
{
    RewindStack& s = rewind_[stack & 1];
    if (s.entries.empty())
        return;
    RewindEntry top = s.entries.back();
    SObject* P = top.parent;
    if (!P) {
        // The node went during the replay: what it lent goes with it.
        s.entries.pop_back();
        DestroyList(top.savedChildren);
        return;
    }
    mergeInProgress_ = true;
    SObject* old = top.savedChildren;
    SObject** L = &P->firstChild;
    bool before = true;
    const bool version10 = MovieVersion(P) >= 10 || (P->thread && P->thread->movie && P->thread->movie->version >= 10);
    auto takeOld = [&old]() {
        SObject* x = old;
        old = x->nextSibling;
        x->nextSibling = nullptr;
        x->parent = nullptr;
        return x;
    };
    auto linkAt = [P](SObject** at, SObject* x) {
        x->nextSibling = *at;
        *at = x;
        x->parent = P;
        x->flags &= ~SObject::kDetached;
    };
    while (old) {
        SObject* X = old;
        SObject* D = *L;
        if (X->depth == SObject::kScriptParentedDepth && D) {
            // Script-parented: kept beside the rebuilt node.
            takeOld();
            if (before) {
                linkAt(L, X);
                L = &X->nextSibling;
            } else {
                linkAt(&D->nextSibling, X);
            }
            P->InvalidateChildArray();
            continue;
        }
        if (!D || X->depth < D->depth) {
            takeOld();
            if (uint32_t(X->depth) <= uint32_t(SObject::kMaxTimelineDepth)) {
                // Not in the target frame: removed as the timeline removes, so that a clip
                // with unload work waits for it, parked in the new list.
                RemoveMerged(P, L, X);
                before = version10;
            } else {
                // A script depth or a parked removal stays.
                linkAt(L, X);
                L = &X->nextSibling;
                P->InvalidateChildArray();
                before = false;
            }
            continue;
        }
        if (X->depth == D->depth) {
            takeOld();
            if (KeepOnRewind(X, D)) {
                TakePlacement(X, D);
                // X takes D's place; D goes at once.
                *L = X;
                X->nextSibling = D->nextSibling;
                X->parent = P;
                X->flags &= ~SObject::kDetached;
                D->nextSibling = nullptr;
                D->parent = nullptr;
                ForgetObject(D);
                Destroy(D);
                P->InvalidateChildArray();
            } else {
                InitPlacedClips(D);
                RemoveMerged(P, L, X);
                L = &D->nextSibling;
            }
            before = false;
            continue;
        }
        // X lies deeper: D is new in this frame.
        InitPlacedClips(D);
        before = false;
        L = &D->nextSibling;
    }
    for (SObject* d = *L; d; d = d->nextSibling)
        InitPlacedClips(d);
    P->Modify(SObject::kChildChanged);
    // The fields placed during the replay show their variables now that the merge is done;
    // the outermost rewind's subtree holds those of the rewinds nested in it.
    if (s.needsTextSync && s.entries.size() == 1 && textFieldPlaced) {
        s.needsTextSync = false;
        ForEachInSubtree(P, [this](SObject* n) {
            if (n->kind == kCharEditText && n->TextField())
                textFieldPlaced(n);
            return true;
        });
    }
    s.entries.pop_back();
    mergeInProgress_ = false;
}

// Clip initialisation and action queues.

void DisplayList::InitPlacedClips(SObject* top) {
    if (!top) return;
    ForEachInSubtree(top, [this](SObject* o) {
        if (!o->character || !o->character->movie) return false;
        const ScriptPlayer* movie = o->character->movie;
        // ActionScript 3 content initialises through its own engine; movies before version 6
        // not at all.
        if (movie->isScript3 || movie->version < 6) return false;
        if (o->ownThread && !o->clipInitialised) {
            o->clipInitialised = true;
            // Every sprite gets its class at once; a text field, button or video only when
            // named, as only then can script reach it.
            const bool namedKind = o->kind == kCharEditText || o->kind == kCharButton || o->kind == kCharVideo;
            if (o->kind == kCharSprite || o->kind == kCharSpriteExternal || (namedKind && !o->name.empty())) {
                ::ActionList::Block b;
                b.target = o->ownThread;
                b.length = kWholeBlock;
                QueueBlock(frameActions, b);
            }
        }
        return true;
    });
}

bool DisplayList::QueueBlock(::ActionList& list, const ::ActionList::Block& block)
{
    // Handler calls of clip events exist from version 6; clip actions bring their own bytes.
    if (block.target && block.eventIndex != -1 && !block.data && block.target->movie && block.target->movie->version < 6)
        return false;
    if (!block.target)
        return false;
    if (!list.Append(block))
        return false;
    ++queuedActions;
    return true;
}

bool DisplayList::PushSystemActionContext()
{
    auto* context = new ActionContext(actionRuns, 0);
    context->actions = new ::ActionList;
    actionRuns.SetActionContext(context);
    return true;
}

void DisplayList::ForgetTimelineActions(ScriptThread* timeline)
{
    // Blocks for the timeline, and blocks of the movie's code run for another (an importer's
    // share of an exporter's initialization actions).
    auto forget = [timeline](::ActionList& list) {
        list.ForgetTarget(timeline);
        for (ActionNode* n = list.head; n; n = n->next)
            if (n->extra == timeline)
                n->Neutralise();
    };
    for (::ActionList* list : {&frameActions, &nextFrameActions, &initActions, &constructActions})
        forget(*list);
    for (ActionContext* c = actionRuns.Current(); c; c = c->next) {
        if (c->actions)
            forget(*c->actions);
    }
    heldActions_.erase(timeline);
    for (auto& [held, lists] : heldActions_)
        for (::ActionList& list : lists->lists)
            forget(list);
}

::ActionList* DisplayList::HeldQueue(int which)
{
    ::ActionList* queues[4] = {&frameActions, &initActions, &constructActions, &nextFrameActions};
    return queues[which];
}

void DisplayList::HoldActionsOf(ScriptThread* timeline)
{
    if (!timeline)
        return;
    std::unique_ptr<HeldActionLists>& held = heldActions_[timeline];
    if (!held)
        held = std::make_unique<HeldActionLists>();
    // The block that runs now stays at the head of the frame queue, where a run that drains
    // that queue leaves it while it runs (the interpreter takes its blocks off first).
    bool drainsFrameQueue = false;
    for (const ActionContext* c = actionRuns.Current(); c && !drainsFrameQueue; c = c->next)
        drainsFrameQueue = c->actions == &frameActions;
    for (int which = 0; which < 4; ++which) {
        const bool keepHead = which == 0 && drainsFrameQueue;
        HeldQueue(which)->MoveActionsOf(timeline, held->lists[which], keepHead);
    }
}

void DisplayList::ReleaseHeldActions(ScriptThread* timeline)
{
    auto it = heldActions_.find(timeline);
    if (it == heldActions_.end())
        return;
    std::unique_ptr<HeldActionLists> held = std::move(it->second);
    heldActions_.erase(it);
    for (int which = 0; which < 4; ++which)
        held->lists[which].MoveActionsOf(timeline, *HeldQueue(which), false);
}

void DisplayList::BeginSeek(ScriptThread* timeline)
{
    if (seekNesting_++ > 0)
        return;
    // Only the outermost seek remembers and forgets: an inner seek's end must not take the
    // memory from the fields the outer one has still to place.
    textFocusMemory.Capture(keyboardFocus, timeline ? timeline->movie : nullptr);
}

void DisplayList::EndSeek(ScriptThread*)
{
    if (seekNesting_ > 0 && --seekNesting_ == 0)
        textFocusMemory.Clear();
}

void DisplayList::RestoreRememberedFocus(SObject* node)
{
    EditText* field = node->TextField();
    const TextFocusMemory& m = textFocusMemory;
    if (!field || m.variableName.empty() || m.depth != node->depth ||
        strcasecmp(m.variableName.c_str(), field->variablePath.c_str()) != 0)
        return;
    field->selectionStart = m.selectionStart;
    field->caretIndex = m.caretIndex;
    field->dragSelecting = m.dragSelecting;
    const int32_t scrollH = field->scrollH, scrollV = field->scrollV;
    const bool horizontal = field->HorizontalScrollAllowed();
    field->scrollH = m.scrollH != 0 && horizontal ? std::clamp(m.scrollH, 0, std::max(0, field->GetMaxScrollH())) : 0;
    field->scrollV = m.scrollV != 0 ? std::clamp(m.scrollV, 0, std::max(0, field->GetMaxScrollV())) : 0;
    if (field->scrollH != scrollH || field->scrollV != scrollV)
        field->needsRedraw = true;
    keyboardFocus = node;
    field->OnFocusChanged(true);
    focusRect = node->GetFocusBounds(false);
}

void DisplayList::MovieDictionaryGoing(ScriptPlayer* movie)
{
    // The nodes of the movie's characters, each with its subtree, placed by whatever movie.
    std::vector<SObject*> gone;
    ForEachInSubtree(Root(), [&](SObject* n) {
        if (n == Root() || !n->character || n->character->movie != movie)
            return true;
        gone.push_back(n);
        return false;
    });
    for (SObject* n : gone) {
        RemoveFromParent(n);
        DestroyDetached(n);
    }
    std::vector<SObject*> detached;
    for (SObject* n : detached_)
        if (n->character && n->character->movie == movie)
            detached.push_back(n);
    for (SObject* n : detached)
        DestroyDetached(n);
}

const ::ActionList* DisplayList::HeldActions(ScriptThread* timeline, int which) const
{
    auto it = heldActions_.find(timeline);
    return it == heldActions_.end() || which < 0 || which > 3 ? nullptr : &it->second->lists[which];
}

void DisplayList::QueueImportedInitActions(ScriptThread* target, ScriptPlayer* codeMovie, int32_t offset,
                                           int32_t length, int32_t fileOffset)
{
    QueueRange(initActions, target, codeMovie, offset, length, fileOffset, -1);
}

void DisplayList::QueueActions(ActionList which, ScriptThread* target, int32_t offset, int32_t length,
                               int32_t fileOffset, int32_t eventIndex)
{
    ::ActionList& list = which == kInitActions ? initActions : which == kConstructActions ? constructActions : frameActions;
    QueueRange(list, target, target ? target->movie : nullptr, offset, length, fileOffset, eventIndex);
}

void DisplayList::QueueRange(::ActionList& list, ScriptThread* target, ScriptPlayer* codeMovie, int32_t offset,
                             int32_t length, int32_t fileOffset, int32_t eventIndex)
{
    ScriptBuffer* buffer = codeMovie ? codeMovie->Buffer() : nullptr;
    if (!target || !buffer || offset < 0 || length < 0 || int64_t(offset) + length > int64_t(buffer->length))
        return;
    ::ActionList::Block b;
    b.data = buffer->data + offset;
    b.length = length;
    b.absoluteOffset = fileOffset;
    b.target = target;
    b.eventIndex = eventIndex;
    // Another movie's code, run for the target: it goes when that movie does.
    if (codeMovie != target->movie)
        b.extra = static_cast<ScriptThread*>(codeMovie);
    QueueBlock(list, b);
}

void DisplayList::QueueClipEvent(ScriptThread* timeline, int eventIndex, bool initList)
{
    ::ActionList::Block b;
    b.target = timeline;
    b.eventIndex = eventIndex;
    QueueBlock(eventIndex == kConstructEventIndex ? constructActions : initList ? initActions : frameActions, b);
}

void DisplayList::RunConstructActions()
{
    if (runConstructActions)
        runConstructActions();
    constructActions.Clear();
}

void DisplayList::DecodeAbcBlock(ScriptPlayer*, const uint8_t*, int32_t, bool)
{
    // Kept until the ActionScript 3 engine runs them.
    ++abcBlocks;
}

// The rest of the player core seam.

void DisplayList::MarkSkipAdvance(SObject* node)
{
    ForEachInSubtree(node, [](SObject* n) {
        if (n->ownThread) n->ownThread->flags |= ScriptThread::kSkipAdvance;
        return true;
    });
}

void DisplayList::Halt()
{
    if (!halted_)
        ++corruptReports;
    halted_ = true;
}

void DisplayList::OnTag(ScriptThread* timeline, int code, int32_t length)
{
    if (onTag)
        onTag(timeline, code, length);
}

// Dirty rectangles and the background.

void DisplayList::InvalidateAll()
{
    target_->dirty.Clear();
    target_->AddDirtyRect(target_->bounds, true);
}

void DisplayList::FreeRenderData()
{
    ForEachInSubtree(&root_, [](SObject* n) {
        n->FreeRenderData();
        return true;
    });
    target_->raster.ReleaseCaches();
}

SRECT DisplayList::StagePixelsToCanvas(const SRECT& stagePixels) const
{
    if (stagePixels.IsEmpty() || stageRect.IsEmpty())
        return stagePixels;
    // Stage pixels are 20 twips; the camera gives sub-pixels of the canvas.
    constexpr int64_t kTwips = 20;
    auto twips = [](int32_t v) { return int32_t(std::clamp<int64_t>(v * kTwips, -0x3FFFFFFF, 0x3FFFFFFF)); };
    const SRECT sub = camera.TransformRect(SRECT::Make(twips(stagePixels.xmin), twips(stagePixels.xmax),
                                                       twips(stagePixels.ymin), twips(stagePixels.ymax)));
    if (sub.IsEmpty())
        return sub;
    const double f = target_ ? std::max(1, target_->SubpixelFactor()) : 1;
    auto pixels = [f](int32_t v) { return int32_t(std::lround(v / f)); };
    return SRECT::Make(pixels(sub.xmin), pixels(sub.xmax), pixels(sub.ymin), pixels(sub.ymax));
}

void DisplayList::AddViewDirtyRect(SRECT r)
{
    if (viewDirty.count == DirtyRectList::kMaxRects) {
        viewDirty.MergeCheapestPair(true);
        if (viewDirty.count > DirtyRectList::kMaxRects - 1)
            return;
    }
    if (!viewClip.IsEmpty()) {
        if (r.IsEmpty())
            return;
        r = SRECT::Make(std::max(r.xmin, viewClip.xmin), std::min(r.xmax, viewClip.xmax),
                        std::max(r.ymin, viewClip.ymin), std::min(r.ymax, viewClip.ymax));
        if (r.xmin > r.xmax || r.ymin > r.ymax)
            return;
    }
    if (r.IsEmpty())
        return;
    viewDirty.Append(r);
}

void DisplayList::SetBackgroundColor(int32_t argb, int32_t priority)
{
    if (priority != -1 && backgroundPriority >= priority)
        return;
    if (argb != backgroundColor) {
        InvalidateAll();
        backgroundColor = backgroundColorCopy = argb;
    }
    if (priority != -1)
        backgroundPriority = priority;
}

void DisplayList::ResetBackgroundColor()
{
    if (backgroundPriority > 1)
        return;
    backgroundColor = backgroundColorCopy = -1;
    backgroundPriority = 0;
    InvalidateAll();
}

bool DisplayList::ButtonTrack::Describes(const SObject* node) const
{
    return state != SObject::kButtonIdle && parent == node->parent && character == node->character
        && depth == int16_t(node->depth) && ratio == node->ratio;
}

namespace {

void DescribeNode(const SObject* node, std::string& out) {
    ForEachInSubtree(node, [&](const SObject* c) {
        if (c == node) return true;
        // Two columns a level, at most 128: the line's buffer keeps room for the node.
        int indent = 0;
        for (const SObject* p = c->parent; p && p != node && indent < 128; p = p->parent) indent += 2;
        char line[256];
        std::snprintf(line, sizeof line, "%*sdepth=%d kind=%d id=%u m=[%d %d %d %d %d %d] ratio=%u name=%s\n", indent,
                      "", c->depth, c->kind, c->character ? c->character->id : 0u, c->matrix.a, c->matrix.b,
                      c->matrix.c, c->matrix.d, c->matrix.tx, c->matrix.ty, c->ratio,
                      c->hasName ? c->name.c_str() : "-");
        out += line;
        return true;
    });
}

} // namespace

std::string DisplayList::Describe() const
{
    std::string out;
    DescribeNode(&root_, out);
    return out;
}
