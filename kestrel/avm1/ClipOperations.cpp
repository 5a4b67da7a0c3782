// The runner's clip operations behind the MovieClip methods: placing attached and empty clips,
// depths, the geometry of clips on the stage, dragging, masks, load progress and the pointer.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <cairo.h>

#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/avm1/natives/MouseEvents.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlayerUIStrings.h"
#include "kestrel/render/ChildrenFirstWalk.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/FieldInlineObjects.h"
#include "kestrel/render/PrintOutput.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/video/VideoPixels.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/PlaceInfo.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/text/field/EditText.h"

namespace avm1 {

namespace {

// The one edit-text character every text field a script makes in a movie starts from.
constexpr uint32_t kScriptTextFieldId = 0xFFF9;
// The id of the character each bitmap a script attaches is shown through: one a node, in no
// dictionary.
constexpr uint16_t kScriptBitmapId = 0xFFFF;
// The defining tag code of image sprites, which no tag has.
constexpr uint16_t kScriptBitmapTag = 255;
// Import placeholders lead to their characters through at most this many steps.
constexpr int kMaxImportSteps = 64;

// The space a node's children are placed in, to the stage's twips; the identity for the
// list's root (or no node).
SMATRIX SpaceToStage(const SObject* n)
{
    if (!n || !n->parent) {
        SMATRIX m;
        m.SetIdentity(true);
        return m;
    }
    return render::ScrolledMatrix(n, render::MatrixToList(n));
}

int32_t ToTwips(double v) { return int32_t(std::clamp(std::trunc(v), double(INT32_MIN), double(INT32_MAX))); }

bool IsSprite(const SObject* n)
{
    return n->kind == kCharSprite || n->kind == kCharSpriteExternal;
}

// Objects nest without timelines only a few levels (a button's states); deeper ones are left out.
constexpr int32_t kDeepestPlainNesting = 64;

} // namespace

ScriptThread* ActionRunner::AttachClip(ScriptThread* clip, const std::string& linkage, const std::string& name,
                                       int32_t depth)
{
    SObject* node = NodeOf(clip);
    ScriptPlayer* movie = clip ? clip->movie : nullptr;
    if (!node || !movie)
        return nullptr;
    CharacterDef* ch = nullptr;
    if (linkage.empty()) {
        // Made on first use and shared by every empty clip of the movie.
        ch = render::EmptyClipCharacter(movie);
    } else {
        ch = clip->FindExportedCharacter(linkage.c_str());
        // Code of version 6 on follows an imported symbol's placeholder to what it stands for.
        for (int steps = 0; ch && ch->type == kCharExternal && interp_.Version() >= 6; ++steps)
            ch = steps < kMaxImportSteps ? ch->target : nullptr;
    }
    if (!ch)
        return nullptr;
    return PlaceScriptChild(clip, ch, name, depth);
}

ScriptThread* ActionRunner::PlaceScriptChild(ScriptThread* clip, CharacterDef* ch, const std::string& name,
                                             int32_t depth)
{
    SObject* node = NodeOf(clip);
    if (!node)
        return nullptr;
    PlaceInfo info;
    info.flags = PlaceInfo::kHasCharacter | PlaceInfo::kHasName | PlaceInfo::kDuplicated;
    info.thread = clip;
    info.depth = depth;
    info.version = clip->FileVersion();
    info.character = ch;
    PlaceInfo::SetIdentity(info.matrix);
    info.hasName = true;
    info.name = name;
    if (node->clipDepth) {
        info.flags |= PlaceInfo::kHasClipDepth;
        info.clipDepth = node->clipDepth;
    }
    list_.RemoveChildAtDepth(node, depth);
    return ThreadOf(list_.PlaceObject(node, info));
}

SObject* ActionRunner::AttachBitmapNode(ScriptThread* clip, int32_t depth, int32_t width, int32_t height)
{
    SObject* node = NodeOf(clip);
    ScriptPlayer* movie = clip ? clip->movie : nullptr;
    if (!node || !movie)
        return nullptr;
    // A character of its own, made by script and freed with the node; its rectangle is the
    // bitmap's, whatever the node draws.
    auto ch = std::make_unique<CharacterDef>();
    ch->Init(movie, kScriptBitmapId, kCharImageSprite, kScriptBitmapTag);
    ch->flags |= CharacterDef::kFlagGenerated;
    const int32_t w = width * 20, h = height * 20;
    ch->bounds = SRECT::Make(width < 1 ? w : 0, width < 1 ? 0 : w, height < 1 ? h : 0, height < 1 ? 0 : h);
    ch->edgeBounds = ch->bounds;
    PlaceInfo info;
    info.flags = PlaceInfo::kHasCharacter | PlaceInfo::kHasName | PlaceInfo::kDuplicated;
    info.thread = clip;
    info.depth = depth;
    info.version = clip->FileVersion();
    info.character = ch.get();
    PlaceInfo::SetIdentity(info.matrix);
    list_.RemoveChildAtDepth(node, depth);
    SObject* placed = list_.PlaceObject(node, info);
    if (!placed || placed->character != ch.get())
        return nullptr;
    ch.release();
    placed->flags |= SObject::kOwnsCharacter;
    return placed;
}

ScriptThread* ActionRunner::CreateTextField(ScriptThread* clip, const std::string& name, int32_t depth, int32_t x,
                                            int32_t y, int32_t width, int32_t height)
{
    SObject* node = NodeOf(clip);
    ScriptPlayer* movie = clip ? clip->movie : nullptr;
    if (!node || !movie)
        return nullptr;
    // Older movies share the root movie's definition, unless that movie runs the newer VM.
    ScriptThread* root = Root();
    if (movie->GetMovieVersion() < 7 && root && root->movie && !root->movie->isScript3)
        movie = root->movie;
    // No record: the field takes the default formats.
    bool fresh = false;
    CharacterDef* ch = render::SharedCharacter(movie, kScriptTextFieldId, kCharEditText, &fresh);
    if (!ch)
        return nullptr;
    ScriptThread* made = PlaceScriptChild(clip, ch, name, depth);
    SObject* placed = NodeOf(made);
    EditText* field = placed ? placed->TextField() : nullptr;
    if (!field)
        return nullptr;
    list_.InvalidateAll();
    field->flags |= EditText::kReadOnly;
    field->SetDefinedBounds(SRECT::Make(0, width, 0, height));
    placed->matrix.tx = x;
    placed->matrix.ty = y;
    placed->UpdateTransformProperties();
    placed->Modify(SObject::kChanged);
    return made;
}

bool ActionRunner::IsTextField(ScriptThread* clip)
{
    SObject* node = NodeOf(clip);
    return node && node->TextField();
}

int32_t ActionRunner::CharacterKind(ScriptThread* clip)
{
    SObject* node = NodeOf(clip);
    return node ? int32_t(node->kind) : -1;
}

bool ActionRunner::IsButton(ScriptThread* clip)
{
    SObject* node = NodeOf(clip);
    return node && node->kind == kCharButton;
}

bool ActionRunner::HasInstanceName(ScriptThread* clip)
{
    SObject* node = NodeOf(clip);
    return node && !node->name.empty() && !(node->flags & SObject::kGeneratedName);
}

bool ActionRunner::IsVideo(ScriptThread* clip)
{
    SObject* node = NodeOf(clip);
    return node && node->kind == kCharVideo;
}

bool ActionRunner::VideoFlags(ScriptThread* clip, uint8_t* flags)
{
    SObject* node = NodeOf(clip);
    if (!node || node->kind != kCharVideo || !node->character)
        return false;
    *flags = node->character->video.flags;
    return true;
}

void ActionRunner::SetVideoFlags(ScriptThread* clip, uint8_t flags)
{
    SObject* node = NodeOf(clip);
    if (!node || node->kind != kCharVideo || !node->character || node->character->video.flags == flags)
        return;
    node->character->video.flags = flags;
    node->Modify(SObject::kChanged);
}

namespace {

VideoProducer* VideoSourceOf(SObject* node)
{
    return node && node->kind == kCharVideo ? dynamic_cast<VideoProducer*>(node->Aux().attachedProducer) : nullptr;
}

} // namespace

bool ActionRunner::VideoFrameSize(ScriptThread* clip, int32_t* width, int32_t* height)
{
    SObject* node = NodeOf(clip);
    VideoProducer* source = VideoSourceOf(node);
    if (!source)
        return false;
    // A source that has shown no frame yet (a video character's decoder before its first
    // frame) has no frame data.
    int32_t w = 0, h = 0;
    source->FrameSize(node, &w, &h);
    if (w <= 0 && h <= 0)
        return false;
    *width = w, *height = h;
    return true;
}

bool ActionRunner::ClearVideo(ScriptThread* clip)
{
    SObject* node = NodeOf(clip);
    if (!VideoSourceOf(node))
        return false;
    node->SetLastVideoFrame(SObject::kNoVideoFrame);
    node->Modify(SObject::kChanged);
    return true;
}

void ActionRunner::DetachVideoSource(ScriptThread* clip)
{
    SObject* node = NodeOf(clip);
    if (!VideoSourceOf(node))
        return;
    node->SetAttachedProducer(nullptr);
    node->Modify(SObject::kChanged);
}

bool ActionRunner::Depth(ScriptThread* clip, int32_t* depth)
{
    SObject* node = NodeOf(clip);
    if (!node)
        return false;
    *depth = node->depth;
    return true;
}

void ActionRunner::ChildDepths(ScriptThread* clip, std::vector<int32_t>* depths)
{
    SObject* node = NodeOf(clip);
    for (SObject* c = node ? node->firstChild : nullptr; c; c = c->nextSibling)
        if (!c->destroyed)
            depths->push_back(c->depth);
}

bool ActionRunner::ChildAtDepth(ScriptThread* clip, int32_t depth, ScriptThread** child)
{
    SObject* node = NodeOf(clip);
    SObject* c = node ? node->ChildAtDepth(depth) : nullptr;
    if (!c || c->destroyed)
        return false;
    *child = IsSprite(c) ? ThreadOf(c) : nullptr;
    return true;
}

void ActionRunner::ChildClips(ScriptThread* clip, std::vector<ScriptThread*>* clips)
{
    auto walk = [&](auto& self, SObject* node, int32_t nesting) -> void {
        for (SObject* c = node->firstChild; c; c = c->nextSibling) {
            if (c->destroyed)
                continue;
            if (ScriptThread* t = IsSprite(c) || c->kind == kCharRoot ? ThreadOf(c) : nullptr)
                clips->push_back(t);
            else if (nesting < kDeepestPlainNesting)
                self(self, c, nesting + 1);
        }
    };
    if (SObject* node = NodeOf(clip))
        walk(walk, node, 0);
}

bool ActionRunner::SwapDepths(ScriptThread* clip, int32_t depth)
{
    SObject* node = NodeOf(clip);
    if (!node || !node->parent || clip == Root())
        return false;
    list_.SwapDepths(node->parent, node->depth, node->parent, depth);
    return true;
}

bool ActionRunner::Siblings(ScriptThread* a, ScriptThread* b)
{
    SObject* x = NodeOf(a);
    SObject* y = NodeOf(b);
    return x && y && x->parent && x->parent == y->parent;
}

bool ActionRunner::MapPoint(ScriptThread* clip, bool toStage, double* x, double* y)
{
    SObject* node = NodeOf(clip);
    if (!node)
        return false;
    SMATRIX m = SpaceToStage(node);
    if (!toStage && !SMATRIX(m).Invert(m, true))
        return false;
    // In doubles, so that a point far out does not wrap around; whole twips.
    const double px = ToTwips(*x), py = ToTwips(*y);
    *x = std::round(m.GetA() * px + m.GetC() * py + m.tx);
    *y = std::round(m.GetB() * px + m.GetD() * py + m.ty);
    return true;
}

bool ActionRunner::LocalBounds(ScriptThread* clip, bool withoutStrokes, SRECT* out)
{
    SObject* node = NodeOf(clip);
    if (!node)
        return false;
    // The subtree under the identity in place of the clip's own matrix.
    SMATRIX identity;
    identity.SetIdentity(true);
    *out = SObject::GetSubtreeBounds(node, identity, true, withoutStrokes, false, false);
    return true;
}

bool ActionRunner::HitTestPoint(ScriptThread* clip, int32_t x, int32_t y, bool shape)
{
    SObject* node = NodeOf(clip);
    if (!node)
        return false;
    if (!shape) {
        SRECT r;
        LocalBounds(clip, false, &r);
        r = SpaceToStage(node).TransformRect(r);
        return !r.IsEmpty() && x >= r.xmin && x <= r.xmax && y >= r.ymin && y <= r.ymax;
    }
    // What the subtree draws, hit as the pointer is: under its parent's chain to the stage.
    render::RenderState state;
    state.matrix = SpaceToStage(node->parent);
    SObject* found = nullptr;
    SObject::HitTestPoint(node, &found, &state, SPOINT{x, y}, true, false);
    return found != nullptr;
}

void ActionRunner::StartDrag(ScriptThread* clip, bool lockCenter, const SRECT* bounds)
{
    SObject* node = NodeOf(clip);
    if (!node || !node->parent)
        return;
    drag_ = Drag();
    drag_.clip = ClipRef(clip);
    drag_.lockCenter = lockCenter;
    if (bounds) {
        drag_.constrained = true;
        drag_.bounds = *bounds;
    }
    // Otherwise the pointer keeps its place on the clip.
    SMATRIX toParent;
    if (!lockCenter && SMATRIX(SpaceToStage(node->parent)).Invert(toParent, true)) {
        const SPOINT p = toParent.TransformPoint(SPOINT{ToTwips(mouseX_), ToTwips(mouseY_)});
        drag_.offsetX = double(node->matrix.tx) - p.x;
        drag_.offsetY = double(node->matrix.ty) - p.y;
    }
    FollowDrag();
}

void ActionRunner::StopDrag()
{
    // A script may have moved the clip since the pointer last did: it lands where the drag
    // has it.
    if (drag_.clip.get())
        FollowDrag();
    drag_ = Drag();
}

void ActionRunner::FollowDrag()
{
    // A paused player's stage stands still: the clip and its drop target wait for the pointer's
    // next move after the pause.
    if (loads_.streamPlayer && loads_.streamPlayer->paused)
        return;
    ScriptThread* clip = drag_.clip.get();
    SObject* node = NodeOf(clip);
    if (!node || !node->parent) {
        drag_ = Drag();
        return;
    }
    SMATRIX toParent;
    if (!SMATRIX(SpaceToStage(node->parent)).Invert(toParent, true))
        return;
    const SPOINT p = toParent.TransformPoint(SPOINT{ToTwips(mouseX_), ToTwips(mouseY_)});
    double x = p.x + drag_.offsetX, y = p.y + drag_.offsetY;
    if (drag_.constrained) {
        x = std::clamp(x, double(drag_.bounds.xmin), double(drag_.bounds.xmax));
        y = std::clamp(y, double(drag_.bounds.ymin), double(drag_.bounds.ymax));
    }
    if (node->matrix.tx != ToTwips(x) || node->matrix.ty != ToTwips(y)) {
        node->matrix.tx = ToTwips(x);
        node->matrix.ty = ToTwips(y);
        node->Modify();
    }
    node->SetDropTargetPath(DropTargetPath(node));
}

std::string ActionRunner::DropTargetPath(SObject* dragged)
{
    // The topmost outside the dragged clip names the clip that holds it.
    const std::vector<SObject*> hits = HitsAtPointer();
    for (size_t i = hits.size(); i-- > 0;) {
        if (render::IsAncestorOrSelfOf(dragged, hits[i]))
            continue;
        for (SObject* n = hits[i]; n; n = n->parent)
            if (ScriptThread* t = n != list_.Root() ? ThreadOf(n) : nullptr)
                return TargetPath(t, false);
        break;
    }
    return std::string();
}

bool ActionRunner::Bytes(ScriptThread* clip, int32_t* loaded, int32_t* total)
{
    if (!NodeOf(clip))
        return false;
    if (clip->movie && clip == clip->movie) {
        clip->movie->GetLoadProgress(loaded, total);
        return true;
    }
    // A sprite's tags are whole once it is defined.
    *loaded = *total = std::max(clip->tagsEnd - clip->tagsStart, 0);
    return true;
}

bool ActionRunner::SetMask(ScriptThread* clip, ScriptThread* mask)
{
    SObject* node = NodeOf(clip);
    if (!node)
        return false;
    SObject* m = nullptr;
    if (mask && !(m = NodeOf(mask)))
        return false;
    return node->SetMask(m);
}

int32_t ActionRunner::MovieVersion(ScriptThread* clip)
{
    ScriptPlayer* movie = clip ? clip->movie : nullptr;
    if (!movie || (movie->loadKind != ScriptPlayer::kLoadMovie && movie->loadKind != ScriptPlayer::kLoadUnknown))
        return -1;
    return movie->version ? movie->version : movie->GetMovieVersion();
}

bool ActionRunner::LockRoot(ScriptThread* clip)
{
    SObject* node = NodeOf(clip);
    return node && (node->flags & SObject::kPlacedFlag80);
}

void ActionRunner::SetLockRoot(ScriptThread* clip, bool on)
{
    if (SObject* node = NodeOf(clip))
        node->flags = on ? node->flags | SObject::kPlacedFlag80 : node->flags & ~uint32_t(SObject::kPlacedFlag80);
}

bool ActionRunner::MouseHidePending() const { return list_.scriptPointer.hidePending; }

bool ActionRunner::ShowMouse(bool show) { return list_.ShowMouse(show); }

double ActionRunner::MouseIn(ScriptThread* clip, bool horizontal)
{
    SObject* node = NodeOf(clip);
    SMATRIX toClip;
    if (!node || !SMATRIX(SpaceToStage(node)).Invert(toClip, true))
        return (horizontal ? mouseX_ : mouseY_) / kTwipsPerPixel;
    const SPOINT p = toClip.TransformPoint(SPOINT{ToTwips(mouseX_), ToTwips(mouseY_)});
    return (horizontal ? p.x : p.y) / kTwipsPerPixel;
}

void ActionRunner::DeliverMouse(MouseEvent event, double stageX, double stageY, int32_t delta, int32_t version)
{
    mouseX_ = stageX;
    mouseY_ = stageY;
    if (drag_.clip.get())
        FollowDrag();
    ScriptAtom under;
    if (event == MouseEvent::kWheel) {
        // The listeners are told the clip under the pointer: the topmost hit or the clip that
        // holds it.
        const std::vector<SObject*> hits = HitsAtPointer();
        for (SObject* n = hits.empty() ? nullptr : hits.back(); n; n = n->parent)
            if (ScriptThread* t = ThreadOf(n)) {
                under = ScriptAtom::Object(interp_.ClipObject(t));
                break;
            }
    }
    if (!avm1::DeliverMouse(interp_, event, delta, version, under))
        DropAfterAbort();
}

} // namespace avm1

namespace avm1 {

namespace {

// The node itself when it is a button, else its first button depth first.
SObject* FirstButton(SObject* n)
{
    SObject* button = nullptr;
    ForEachInSubtree(n, [n, &button](SObject* c) {
        if (button || (c != n && c->destroyed))
            return false;
        if (c->kind == kCharButton)
            button = c;
        return !button;
    });
    return button;
}

} // namespace

bool ActionRunner::FocusPath(std::string* path)
{
    SObject* node = list_.keyboardFocus;
    if (!node || node->destroyed)
        return false;
    // A named clip or button by its own path, when its own movie is of version 6 or later:
    // older movies knew no paths of clips that take the focus.
    const ScriptPlayer* movie = node->character ? node->character->movie : nullptr;
    if (ScriptThread* t = ThreadOf(node); t && !node->name.empty() && movie && movie->GetMovieVersion() >= 6) {
        *path = TargetPath(t, true);
        return true;
    }
    // A text field by the variable bound to it: its owner's path and the variable's name.
    if (EditText* field = node->TextField()) {
        std::string name;
        ScriptObject* owner = FieldVariable(node, *field, &name);
        ScriptThread* t = owner ? owner->GetSObject() : nullptr;
        if (!t)
            return false;
        *path = TargetPath(t, true) + "." + name;
        return true;
    }
    // A button with its focus rectangle shown by the clip that holds it: a placed or loaded
    // sprite, never a level's main timeline.
    if (node->kind != kCharButton || !list_.showFocusRect)
        return false;
    for (SObject* n = node->parent; n && n != list_.Root(); n = n->parent) {
        if (ScriptThread* t = IsSprite(n) ? ThreadOf(n) : nullptr) {
            *path = TargetPath(t, true);
            return true;
        }
    }
    return false;
}

namespace {

// The keyboard focus moves to `taken` (null: nowhere); text fields on either side hear of it,
// and a field that takes it selects what it remembers (all of its text the first time).
void MoveKeyboardFocus(DisplayList& list, SObject* taken)
{
    SObject* old = list.keyboardFocus;
    if (old == taken)
        return;
    if (old && !old->destroyed && old->TextField()) {
        old->TextField()->OnFocusChanged(false);
        old->Modify(SObject::kChanged);
    }
    list.keyboardFocus = taken;
    if (taken && taken->TextField()) {
        taken->TextField()->OnFocusChanged(true);
        taken->TextField()->RestoreSelection();
        taken->Modify(SObject::kChanged);
    }
}

} // namespace

EditText* ActionRunner::ClipTextField(ScriptThread* clip)
{
    SObject* node = NodeOf(clip);
    return node ? node->TextField() : nullptr;
}

EditText* ActionRunner::FocusedTextField()
{
    SObject* node = list_.keyboardFocus;
    return node && !node->destroyed ? node->TextField() : nullptr;
}

bool ActionRunner::HasTextInputTarget()
{
    const EditText* field = FocusedTextField();
    return field && field->IsEditable();
}

void ActionRunner::TextFieldChanged(ScriptThread* clip)
{
    SObject* node = clip ? NodeOf(clip) : list_.keyboardFocus;
    if (node && !node->destroyed)
        node->Modify(SObject::kChanged);
}

void ActionRunner::ForEachTextField(const std::function<bool(EditText*)>& visit)
{
    // A visit may re-lay a field out but never changes the tree.
    ForEachInSubtreeChildrenFirst(list_.Root(), [&](SObject* node) {
        if (EditText* field = node->TextField(); field && !node->destroyed && visit(field))
            node->Modify(SObject::kChanged);
    });
}

void ActionRunner::MoveFocus(SObject* taken)
{
    SObject* old = list_.keyboardFocus;
    if (old && old->destroyed)
        old = nullptr;
    if (old == taken) {
        MoveKeyboardFocus(list_, taken);
        return;
    }
    // Objects of ActionScript 3 movies have no clip handlers of this side.
    auto clipOf = [this](SObject* n) { return n && !(n->flags & SObject::kScript3Thread) ? ThreadOf(n) : nullptr; };
    ScriptThread* oldClip = clipOf(old);
    ScriptThread* newClip = clipOf(taken);
    const ScriptAtom oldObject = oldClip ? ScriptAtom::Object(interp_.ClipObject(oldClip)) : ScriptAtom::Null();
    ScriptAtom newObject = newClip ? ScriptAtom::Object(interp_.ClipObject(newClip)) : ScriptAtom::Null();
    // Each side as a handler of its own movie; the listeners as one of the focused movie.
    bool ok = true;
    const size_t watch = list_.focusTakers.size();
    list_.focusTakers.push_back(taken);
    if (oldClip && MovieVersion(oldClip) >= 6)
        ok = interp_.CallHandler(oldObject.AsObject(), "onKillFocus", {newObject}, MovieVersion(oldClip));
    const bool takerLeft = taken && !list_.focusTakers[watch];
    list_.focusTakers.resize(watch);
    // What the losing side's handler removed takes no focus: the focus goes nowhere.
    if (takerLeft) {
        taken = nullptr;
        newClip = nullptr;
        newObject = ScriptAtom::Null();
    }
    MoveKeyboardFocus(list_, taken);
    if (ok && newClip && MovieVersion(newClip) >= 6)
        ok = interp_.CallHandler(newObject.AsObject(), "onSetFocus", {oldObject}, MovieVersion(newClip));
    ScriptThread* heard = newClip ? newClip : oldClip;
    if (ok && heard && MovieVersion(heard) >= 6)
        ok = natives::Broadcast(interp_, "Selection", "onSetFocus", {oldObject, newObject}, MovieVersion(heard));
    if (!ok)
        DropAfterAbort();
}

bool ActionRunner::PrintPage(ScriptThread* clip, const SRECT* area, int32_t frame, cairo_t* cr,
                             PrintPageRenderer* asBitmap, int32_t* width, int32_t* height)
{
    SObject* node = NodeOf(clip);
    if (!node || !cr)
        return false;
    GotoFrame(clip, frame, false);
    node = NodeOf(clip);
    if (!node)
        return false;
    // A page shows the clip as it stands in its parent, scaled and turned by its own matrix
    // (scripts scale a clip to print it larger): an area of its own space is mapped there, and
    // without one the page is its bounds there. A main timeline prints its movie's frame.
    const bool mainTimeline = clip->movie && clip == clip->movie;
    SRECT local;
    if (mainTimeline)
        local = area ? *area : clip->movie->frameRect;
    else if (area)
        local = area->IsEmpty() ? *area : node->matrix.TransformRect(*area);
    else {
        SMATRIX parent;
        parent.SetIdentity(false);
        parent.tx = parent.ty = 0;
        local = SObject::GetSubtreeBounds(node, parent, false, false, false, false);
    }
    const bool placed = !mainTimeline;
    *width = local.IsEmpty() ? 0 : int32_t((int64_t(local.xmax) - local.xmin) / 20);
    *height = local.IsEmpty() ? 0 : int32_t((int64_t(local.ymax) - local.ymin) / 20);
    if (local.IsEmpty())
        return true;
    if (asBitmap) {
        PrintRect place;
        place.width = *width * asBitmap->unitsPerInch / 72;
        place.height = *height * asBitmap->unitsPerInch / 72;
        return PrintPageAsBitmap(node, local, *asBitmap, place, placed);
    }
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, *width, *height);
    cairo_clip(cr);
    const bool printed = DrawPrintArea(node, local, cr, 1, placed);
    cairo_restore(cr);
    return printed;
}

bool ActionRunner::DrawPrintArea(SObject* node, const SRECT& local, cairo_t* cr, double scale, bool placed)
{
    return PrintOutput::PrintArea(node, local, cr, scale, placed);
}

ContextMenuModel ActionRunner::PrepareContextMenu(SObject* node)
{
    // Movies before version 7 have no menus of their own.
    const int32_t rootVersion = MovieVersion(Root());
    // The nearest clip, button or field at or above the node.
    ScriptThread* clicked = nullptr;
    for (SObject* n = node; n && !clicked && rootVersion > 6; n = n->parent)
        clicked = n->destroyed ? nullptr : ThreadOf(n);
    // From version 8 on, level 0's menu serves where the click found none of its own (the stage,
    // another level).
    ScriptThread* fallback = rootVersion > 7 ? Root() : nullptr;
    menuVersion_ = MovieVersion(clicked ? clicked : Root());
    // Captions are judged against the player's own items in the user's language.
    CorePlayer* player = loads_.streamPlayer;
    const int32_t languageRow = player ? PlayerUILanguageRow(player->GetUserLanguage().c_str()) : 0;
    // Which captions read as the player's items follows the root movie, whichever movie the
    // menu belongs to.
    ContextMenuModel model =
        avm1::PrepareContextMenu(interp_, clicked, menuVersion_, languageRow, fallback, rootVersion);
    if (interp_.Aborted())
        DropAfterAbort();
    return model;
}

std::vector<SObject*> ActionRunner::HitsAtPointer()
{
    std::vector<SObject*> hits;
    SObject* found = nullptr;
    render::RenderState stage;
    SObject::HitTestPoint(list_.Root(), &found, &stage, SPOINT{ToTwips(mouseX_), ToTwips(mouseY_)}, false, false,
                          &hits);
    return hits;
}

ContextMenuModel ActionRunner::PrepareContextMenuAtPointer()
{
    const std::vector<SObject*> hits = HitsAtPointer();
    return PrepareContextMenu(hits.empty() ? nullptr : hits.back());
}

ContextMenuModel ActionRunner::PrepareContextMenuFromKeyboard()
{
    SObject* focus = list_.keyboardFocus;
    if (focus && !focus->destroyed)
        return PrepareContextMenu(focus);
    // Nothing has the focus: level 0's menu is the only one looked for.
    ScriptThread* level0 = Root();
    return PrepareContextMenu(level0 ? level0->rootObject : nullptr);
}

bool ActionRunner::ChooseContextMenuItem(size_t index)
{
    const bool chosen = avm1::ChooseContextMenuItem(interp_, index, menuVersion_);
    if (interp_.Aborted())
        DropAfterAbort();
    return chosen;
}

bool ActionRunner::SetFocusToVariable(ScriptThread* from, const std::string& path, int32_t version)
{
    size_t cut = path.rfind(':');
    if (cut == std::string::npos)
        cut = path.rfind('.');
    ScriptThread* owner =
        cut == std::string::npos ? from : (from ? interp_.ResolvePathFrom(from, path.substr(0, cut), version >= 7) : nullptr);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    ScriptObject* object = owner && !name.empty() ? interp_.ClipObject(owner) : nullptr;
    if (!object)
        return false;
    SObject* found = nullptr;
    ForEachInSubtreeChildrenFirst(list_.Root(), [&](SObject* n) {
        EditText* field = found || n->destroyed ? nullptr : n->TextField();
        std::string bound;
        if (!field || FieldVariable(n, *field, &bound) != object)
            return;
        // Names of movies below version 7 ignore case, as their members do.
        if (field->GetMovieVersion() >= 7 ? bound == name : strcasecmp(bound.c_str(), name.c_str()) == 0)
            found = n;
    });
    if (!found)
        return false;
    list_.MoveFocusHolder(found);
    list_.RedrawFocusRect(nullptr);
    return true;
}

bool ActionRunner::SetFocus(ScriptThread* clip, int32_t version)
{
    if (!clip) {
        list_.MoveFocusHolder(nullptr);
        list_.RedrawFocusRect(nullptr);
        return true;
    }
    SObject* node = NodeOf(clip);
    if (!node)
        return false;
    SObject* taken = nullptr;
    if (node->TextField()) {
        // A text field takes the focus itself, in every version.
        list_.MoveFocusHolder(node);
        list_.RedrawFocusRect(nullptr);
        return true;
    }
    if (version >= 6) {
        // Buttons, and clips that act as buttons or ask for the focus.
        if (node->kind == kCharButton || (IsSprite(node) && (list_.ActsAsButton(node) ||
                                                             node->GetBooleanProperty("focusEnabled", false))))
            taken = node;
    } else {
        taken = FirstButton(node);
    }
    if (!taken)
        return false;
    list_.MoveFocusHolder(taken);
    list_.RedrawFocusRect(taken);
    return true;
}

} // namespace avm1
