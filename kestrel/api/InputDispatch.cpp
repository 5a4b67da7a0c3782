#include "kestrel/api/InputDispatch.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/SimpleButtonObject.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/render/displaylist/ScriptPointer.h"
#include "kestrel/text/field/EditText.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr int32_t kOtherButtonsVersion = 15;
constexpr int32_t kReleaseOutsideVersion = 16;
constexpr int32_t kLeafFirstRollVersion = 10;

// A button character's sound for a change of state, by the transition it is, through the
// player's sound transform for buttons; changes without a transition play nothing.
void PlayButtonTransitionSound(SimpleButtonObject* button, uint8_t from, uint8_t to)
{
    using B = SimpleButtonObject;
    static_assert(int(B::kUp) == int(SObject::kButtonIdle) && int(B::kOver) == int(SObject::kButtonOverUp) &&
                  int(B::kDown) == int(SObject::kButtonOverDown) && int(B::kOutDown) == int(SObject::kButtonOutDown));
    const CharacterDef* ch = button->node ? button->node->character : nullptr;
    const int n = DisplayList::ButtonTransitionBetween(from, to);
    if (ch && ch->type == kCharButton && ch->movie && n >= 0)
        ch->movie->StartButtonSound(ch, n, &static_cast<PlayerAvmCore*>(button->core())->buttonSoundTransform);
}

double ToTwips(double pixels)
{
    if (std::isnan(pixels))
        return 0;
    return std::trunc(std::clamp(pixels * kTwipsPerPixel, double(INT32_MIN), double(INT32_MAX)));
}

// Whether the point (twips, in the space of o's parent) lies in the box of a text field `o`,
// where its masks and its ancestors' masks and scroll rectangles let it show.
bool InFieldBox(const DisplayObjectObject* o, double px, double py)
{
    const EditText* field = o->node ? o->node->TextField() : nullptr;
    double x = px, y = py;
    if (!field || !o->fromParent(&x, &y))
        return false;
    const SRECT& r = field->definedBounds;
    return !r.IsEmpty() && x >= r.xmin && x <= r.xmax && y >= r.ymin && y <= r.ymax &&
           o->showsAtParentPoint(px, py, true);
}

// Whether a shown text field at or below `o` has its box under the point, given in the space of
// o's parent: a field's box counts for the objects that hold it, drawn or not.
bool FieldBoxUnder(const DisplayObjectObject* o, double x, double y)
{
    struct At {
        const DisplayObjectObject* o;
        double x, y;
    };
    std::vector<At> todo{{o, x, y}};
    while (!todo.empty()) {
        At at = todo.back();
        todo.pop_back();
        if (!at.o->visible)
            continue;
        if (InFieldBox(at.o, at.x, at.y))
            return true;
        if (!at.o->fromParent(&at.x, &at.y))
            continue;
        for (uint32_t i = 0; i < at.o->numChildren(); ++i)
            if (const DisplayObjectObject* c = at.o->childAt(i))
                todo.push_back({c, at.x, at.y});
    }
    return false;
}

// The topmost interactive object below `container` whose content covers the point, given in
// the container's space. The containers entered are kept on a stack of their own, as scripts
// nest objects deeper than the machine's stack would hold a recursion.
DisplayObjectObject* Search(const DisplayObjectObject* container, double x, double y)
{
    struct Level {
        const DisplayObjectObject* container;
        DisplayObjectObject* entered; // the container when it is a child entered, else null
        uint32_t next; // the children still to look at, the topmost first
        double x, y;
        bool fieldBox = false; // a field inside that takes no pointer input has its box there
    };
    std::vector<Level> levels{{container, nullptr, container->numChildren(), x, y}};
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == 0) {
            // Nothing inside took the point: the container itself may, in its parent's space.
            DisplayObjectObject* done = level.entered;
            const bool fieldBox = level.fieldBox;
            levels.pop_back();
            if (levels.empty())
                return nullptr;
            if (done->mouseEnabled && (done->takesPointerAtParentPoint(levels.back().x, levels.back().y) ||
                                       (fieldBox && !done->hitArea())))
                return done;
            levels.back().fieldBox |= fieldBox;
            continue;
        }
        DisplayObjectObject* c = level.container->childAt(--level.next);
        if (!c || !c->visible)
            continue;
        // A button takes the input where its hit-test state covers; its states take none.
        if (c->isSimpleButton()) {
            if (c->mouseEnabled && static_cast<SimpleButtonObject*>(c)->hitsParentPoint(level.x, level.y))
                return c;
            continue;
        }
        // A text field takes it over its whole box, drawn or not, where it shows.
        if (c->node && c->node->TextField()) {
            if (InFieldBox(c, level.x, level.y)) {
                if (c->mouseEnabled)
                    return c;
                level.fieldBox = true;
            }
            continue;
        }
        // Other containers take pointer input; what other objects draw counts for theirs.
        // Nothing of a container shows outside its mask and scroll rectangle, so nothing of
        // it takes the pointer there.
        if (!c->isContainer() || !c->showsAtParentPoint(level.x, level.y, false))
            continue;
        double cx = level.x, cy = level.y;
        if (c->mouseChildren && c->fromParent(&cx, &cy)) {
            levels.push_back({c, c, c->numChildren(), cx, cy});
            continue;
        }
        if (c->mouseEnabled && c->takesPointerAtParentPoint(level.x, level.y))
            return c;
        if (!c->hitArea() && FieldBoxUnder(c, level.x, level.y)) {
            if (c->mouseEnabled)
                return c;
            level.fieldBox = true;
        }
    }
    return nullptr;
}

// The topmost object whose content covers the stage point (twips), the deepest one first,
// leaving out `skipped` and what it holds.
DisplayObjectObject* DropUnder(const DisplayObjectObject* container, const DisplayObjectObject* skipped, double x,
                               double y)
{
    for (uint32_t i = container->numChildren(); i-- > 0;) {
        DisplayObjectObject* c = container->childAt(i);
        if (!c || c == skipped || !c->visible)
            continue;
        if (c->isContainer() && c->numChildren() > 0) {
            if (DisplayObjectObject* inside = DropUnder(c, skipped, x, y))
                return inside;
            continue;
        }
        if (c->containsStagePoint(x, y, false))
            return c;
    }
    return nullptr;
}

} // namespace

// The objects the pointer state names, held weakly: a removed object is not kept alive by
// having been under the pointer.
struct InputDispatch::State : public GCRoot {
    explicit State(GC* gc) : GCRoot(gc, GCRoot::ExactTag()) {}
    bool gcTrace(GC* gc, size_t) override
    {
        for (GCWeakReference* w : slots)
            gc->markItem(w);
        for (GCWeakReference* w : savedChain)
            gc->markItem(w);
        for (const Dropped& d : dropped) {
            gc->markItem(d.sprite);
            gc->markItem(d.target);
        }
        return false;
    }
    GCWeakReference* slots[kSlotCount] = {};
    // The chain of the object under the pointer as it was when it came under it.
    std::vector<GCWeakReference*> savedChain;
    // What each sprite dragged so far was last over (null target: nothing).
    struct Dropped {
        GCWeakReference* sprite;
        GCWeakReference* target;
    };
    std::vector<Dropped> dropped;
};

InputDispatch::InputDispatch(GC* gc, PlayerAvmCore* core) : core_(core), state_(std::make_unique<State>(gc)) {}

InputDispatch::~InputDispatch() = default;

DisplayObjectObject* InputDispatch::Get(Slot slot) const
{
    GCWeakReference* w = state_->slots[slot];
    return w ? static_cast<DisplayObjectObject*>(w->get()) : nullptr;
}

void InputDispatch::Set(Slot slot, DisplayObjectObject* object)
{
    state_->slots[slot] = object ? core_->getGC()->getWeakReference(object) : nullptr;
}

DisplayObjectObject* InputDispatch::TargetAt(double twipsX, double twipsY) const
{
    auto* stage = static_cast<DisplayObjectObject*>(core_->stage());
    if (!stage)
        return nullptr;
    if (!stage->mouseChildren)
        return stage;
    double x = twipsX, y = twipsY;
    stage->fromStage(&x, &y);
    DisplayObjectObject* hit = Search(stage, x, y);
    return hit ? hit : stage;
}

std::vector<DisplayObjectObject*> InputDispatch::ChainOf(DisplayObjectObject* leaf) const
{
    // Roll events stay within the sandboxes that may script each other: the chain stops below
    // the first ancestor the leaf's sandbox and it cannot both reach.
    std::vector<DisplayObjectObject*> chain;
    const SecurityContext* own = leaf ? SandboxOfDispatcher(core_, leaf) : nullptr;
    for (DisplayObjectObject* o = leaf; o; o = o->parent()) {
        if (o != leaf && !SecurityContextsMutuallyReachable(own, SandboxOfDispatcher(core_, o), true))
            break;
        chain.push_back(o);
    }
    return chain;
}

void InputDispatch::Send(DisplayObjectObject* target, const char* typeName, bool bubbles, DisplayObjectObject* related)
{
    if (!target || core_->halted())
        return;
    String* type = core_->internConstantStringLatin1(typeName);
    // Nobody listening: no event is made.
    if (!target->willTrigger(type))
        return;
    ++dispatches_;
    EventDispatcherObject::PointerState pointer;
    pointer.stageTwipsX = twipsX_;
    pointer.stageTwipsY = twipsY_;
    pointer.ctrlKey = (modifiers_ & kInputControl) != 0;
    pointer.altKey = (modifiers_ & kInputAlt) != 0;
    pointer.shiftKey = (modifiers_ & kInputShift) != 0;
    pointer.buttonDown = leftDown_ || rightDown_ || middleDown_;
    pointer.delta = delta_;
    pointer.movementX = movementX_;
    pointer.movementY = movementY_;
    DisplayNodeHost* host = core_->nodeHost();
    const ScriptPointer* held = host ? host->Pointer() : nullptr;
    pointer.locked = held && held->locked;
    core_->callIntoScript([&] { target->DispatchMouseEvent(typeName, bubbles, false, related, pointer); });
}

void InputDispatch::OverAndOut(DisplayObjectObject* hit, int32_t version)
{
    auto* stage = static_cast<DisplayObjectObject*>(core_->stage());
    DisplayObjectObject* old = Get(kOver);
    std::vector<DisplayObjectObject*> newChain = ChainOf(hit ? hit : stage);
    std::vector<DisplayObjectObject*> oldChain;
    if (old && old->stage()) {
        oldChain = ChainOf(old);
    } else {
        for (GCWeakReference* w : state_->savedChain)
            if (auto* o = static_cast<DisplayObjectObject*>(w->get()))
                oldChain.push_back(o);
    }
    state_->savedChain.clear();
    // Only the part of each chain that the other lacks gets roll events.
    if (newChain.empty() || oldChain.empty()) {
        if (!newChain.empty())
            newChain.pop_back();
        if (!oldChain.empty())
            oldChain.pop_back();
    } else {
        while (!newChain.empty() && !oldChain.empty() && newChain.back() == oldChain.back()) {
            newChain.pop_back();
            oldChain.pop_back();
        }
    }
    // The chains live outside the collector's view while listeners run: a collected array on
    // the stack keeps their objects alive even when a listener takes them off the list.
    ArrayClass* arrays = static_cast<ArrayClass*>(core_->playerToplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* volatile keep = arrays->newArray(0);
    for (const auto* chain : {&newChain, &oldChain})
        for (DisplayObjectObject* o : *chain) {
            Atom a = o->toAtom();
            keep->push(&a, 1);
        }
    const bool leafFirst = version >= kLeafFirstRollVersion;
    auto roll = [&](std::vector<DisplayObjectObject*>& chain, const char* type, DisplayObjectObject* related,
                    bool leafFirstOrder) {
        if (!leafFirstOrder)
            std::reverse(chain.begin(), chain.end());
        for (DisplayObjectObject* o : chain)
            Send(o, type, false, related);
    };
    if (!hit) {
        if (old) {
            Set(kOver, nullptr);
            Send(old, "mouseOut", true, nullptr);
            roll(oldChain, "rollOut", nullptr, leafFirst);
        }
        return;
    }
    if (hit == old)
        return;
    Set(kOver, hit);
    for (DisplayObjectObject* o : ChainOf(hit))
        state_->savedChain.push_back(core_->getGC()->getWeakReference(o));
    if (old) {
        Send(old, "mouseOut", true, hit);
        roll(oldChain, "rollOut", hit, true);
        roll(newChain, "rollOver", old, leafFirst);
    } else {
        roll(newChain, "rollOver", nullptr, true);
    }
    Send(hit, "mouseOver", true, old);
}

void InputDispatch::Pointer(const PointerInput& input, int32_t version)
{
    auto* stage = static_cast<DisplayObjectObject*>(core_->stage());
    if (!stage || core_->halted())
        return;
    // A move to where the pointer already is moves nothing: no "mouseMove", and a double click
    // under way goes on.
    if (input.kind == PointerInput::kMove && onStage_ && ToTwips(input.x) == twipsX_ &&
        ToTwips(input.y) == twipsY_ && input.movementX == 0 && input.movementY == 0)
        return;
    twipsX_ = ToTwips(input.x);
    twipsY_ = ToTwips(input.y);
    core_->pointerTwipsX = twipsX_;
    core_->pointerTwipsY = twipsY_;
    // A dragged sprite is under the pointer before anything hears of the move.
    FollowDrag();
    modifiers_ = input.modifiers;
    delta_ = input.kind == PointerInput::kWheel ? input.delta : 0;
    movementX_ = input.movementX;
    movementY_ = input.movementY;
    onStage_ = input.kind != PointerInput::kLeave;
    DisplayObjectObject* target = input.kind == PointerInput::kLeave ? stage : TargetAt(twipsX_, twipsY_);
    const uint64_t dispatchesBefore = dispatches_;
    DisplayObjectObject* hit = target == stage ? nullptr : target;
    // Presses and releases are the user's; moves, the wheel and leaving are not.
    const bool gesture = input.kind != PointerInput::kMove && input.kind != PointerInput::kWheel &&
                         input.kind != PointerInput::kLeave;
    std::optional<PlayerAvmCore::UserGestureScope> byUser;
    if (gesture)
        byUser.emplace(core_);
    const bool otherButtons = version >= kOtherButtonsVersion;
    // The button events other than the left one: down, then up with a click on the same object.
    auto otherDown = [&](bool* down, Slot pressed, const char* type) {
        *down = true;
        Set(pressed, target);
        Send(target, type, true, nullptr);
    };
    auto otherUp = [&](bool* down, Slot pressed, const char* upType, const char* clickType) {
        *down = false;
        DisplayObjectObject* p = Get(pressed);
        Set(pressed, nullptr);
        Send(target, upType, true, nullptr);
        // As for the left button, an object that tracks as a menu takes any release as a click.
        if (p == target || (hit && hit->trackAsMenu))
            Send(target, clickType, true, nullptr);
    };
    switch (input.kind) {
    case PointerInput::kMove:
        if (clickTimeSet_ && input.timeMs - clickTime_ >= doubleClickMs)
            Set(kCandidate, nullptr);
        clickTimeSet_ = false;
        Send(target, "mouseMove", true, nullptr);
        OverAndOut(hit, version);
        break;
    case PointerInput::kLeave:
        OverAndOut(nullptr, version);
        if (stage->hasListeners(core_->internConstantStringLatin1("mouseLeave")))
            ++dispatches_;
        core_->broadcastStageEvent(stage, "mouseLeave");
        break;
    case PointerInput::kLeftDown:
        leftDown_ = true;
        Set(kPressed, target);
        Send(target, "mouseDown", true, nullptr);
        break;
    case PointerInput::kLeftUp: {
        leftDown_ = false;
        DisplayObjectObject* pressed = Get(kPressed);
        Set(kPressed, nullptr);
        // An object that tracks as a menu takes a release that began elsewhere as its click.
        const bool clicked = pressed == target || (hit && hit->trackAsMenu);
        bool doubleClick = false;
        if (!clicked) {
            clickTimeSet_ = false;
            Set(kCandidate, nullptr);
        } else if (Get(kCandidate) == target && clickTimeSet_ && input.timeMs - clickTime_ < doubleClickMs &&
                   target->doubleClickEnabled) {
            doubleClick = true;
            clickTimeSet_ = false;
        } else {
            clickTime_ = input.timeMs;
            clickTimeSet_ = true;
        }
        Send(target, "mouseUp", true, nullptr);
        if (version >= kReleaseOutsideVersion && pressed && pressed != target)
            Send(pressed, "releaseOutside", true, nullptr);
        if (clicked) {
            Send(target, doubleClick ? "doubleClick" : "click", true, nullptr);
            Set(kCandidate, doubleClick ? nullptr : target);
        }
        break;
    }
    case PointerInput::kRightDown:
        if (otherButtons)
            otherDown(&rightDown_, kRightPressed, "rightMouseDown");
        break;
    case PointerInput::kRightUp:
        if (otherButtons)
            otherUp(&rightDown_, kRightPressed, "rightMouseUp", "rightClick");
        break;
    case PointerInput::kMiddleDown:
        if (otherButtons)
            otherDown(&middleDown_, kMiddlePressed, "middleMouseDown");
        break;
    case PointerInput::kMiddleUp:
        if (otherButtons)
            otherUp(&middleDown_, kMiddlePressed, "middleMouseUp", "middleClick");
        break;
    case PointerInput::kWheel:
        Send(target, "mouseWheel", true, nullptr);
        break;
    }
    Settle(input.kind == PointerInput::kLeave ? nullptr : target, dispatchesBefore);
}

InputDispatch::Drag InputDispatch::BeginDrag(const DisplayObjectObject* sprite, bool lockCenter, const double* bounds,
                                              double twipsX, double twipsY)
{
    Drag drag;
    drag.bounded = bounds != nullptr;
    if (bounds) {
        drag.bounds[0] = std::min(bounds[0], bounds[2]);
        drag.bounds[1] = std::min(bounds[1], bounds[3]);
        drag.bounds[2] = std::max(bounds[0], bounds[2]);
        drag.bounds[3] = std::max(bounds[1], bounds[3]);
    }
    const DisplayObjectObject* parent = sprite ? sprite->parent() : nullptr;
    if (parent && !lockCenter) {
        double px = twipsX, py = twipsY;
        parent->fromStage(&px, &py);
        drag.offsetX = sprite->x - px / kTwipsPerPixel;
        drag.offsetY = sprite->y - py / kTwipsPerPixel;
    }
    return drag;
}

void InputDispatch::StartDrag(DisplayObjectObject* sprite, bool lockCenter, const double* bounds)
{
    Set(kDragged, sprite);
    if (sprite)
        SetDropTarget(sprite, nullptr);
    drag_ = BeginDrag(sprite, lockCenter, bounds, core_->pointerTwipsX, core_->pointerTwipsY);
    FollowDrag();
}

void InputDispatch::StopDrag()
{
    Set(kDragged, nullptr);
}

DisplayObjectObject* InputDispatch::DropTarget(const DisplayObjectObject* sprite) const
{
    for (const State::Dropped& d : state_->dropped)
        if (d.sprite->get() == sprite)
            return d.target ? static_cast<DisplayObjectObject*>(d.target->get()) : nullptr;
    return nullptr;
}

void InputDispatch::UpdateDropTarget(DisplayObjectObject* sprite, double twipsX, double twipsY)
{
    auto* stage = static_cast<DisplayObjectObject*>(core_->stage());
    if (!stage || !sprite)
        return;
    SetDropTarget(sprite, DropUnder(stage, sprite, twipsX, twipsY));
}

void InputDispatch::SetDropTarget(DisplayObjectObject* sprite, DisplayObjectObject* under)
{
    GC* gc = core_->getGC();
    GCWeakReference* target = under ? gc->getWeakReference(under) : nullptr;
    std::vector<State::Dropped>& dropped = state_->dropped;
    // Sprites gone since take their entries with them.
    std::erase_if(dropped, [](const State::Dropped& d) { return !d.sprite->get(); });
    for (State::Dropped& d : dropped)
        if (d.sprite->get() == sprite) {
            d.target = target;
            return;
        }
    dropped.push_back({gc->getWeakReference(sprite), target});
}

void InputDispatch::Forget()
{
    for (GCWeakReference*& w : state_->slots)
        w = nullptr;
    state_->savedChain.clear();
    leftDown_ = rightDown_ = middleDown_ = false;
    clickTime_ = 0;
    clickTimeSet_ = false;
    trackState_ = 1;
}

void InputDispatch::FollowDrag()
{
    if (DisplayObjectObject* sprite = Get(kDragged))
        FollowDrag(sprite, drag_, core_->pointerTwipsX, core_->pointerTwipsY);
}

void InputDispatch::FollowDrag(DisplayObjectObject* sprite, const Drag& drag, double twipsX, double twipsY)
{
    // A paused player's stage stands still: the sprite and its drop target wait for the
    // pointer's next move after the pause.
    if (const CorePlayer* player = core_->streamPlayer(); player && player->paused)
        return;
    DisplayObjectObject* parent = sprite->parent();
    if (!parent)
        return;
    double px = twipsX, py = twipsY;
    parent->fromStage(&px, &py);
    double x = px / kTwipsPerPixel + drag.offsetX, y = py / kTwipsPerPixel + drag.offsetY;
    if (drag.bounded) {
        x = std::clamp(x, drag.bounds[0], drag.bounds[2]);
        y = std::clamp(y, drag.bounds[1], drag.bounds[3]);
    }
    // Positions are whole twips.
    x = std::round(x * kTwipsPerPixel) / kTwipsPerPixel;
    y = std::round(y * kTwipsPerPixel) / kTwipsPerPixel;
    if (x != sprite->x || y != sprite->y) {
        sprite->x = x;
        sprite->y = y;
        sprite->writeNodeMatrix();
    }
    UpdateDropTarget(sprite, twipsX, twipsY);
}

void InputDispatch::Recheck(int32_t version)
{
    // A dragged sprite keeps to the pointer as the frame moves things under it.
    FollowDrag();
    auto* stage = static_cast<DisplayObjectObject*>(core_->stage());
    if (!onStage_ || !stage || core_->halted())
        return;
    // The events carry the last input's position and keys; the pointer did not move.
    delta_ = 0;
    movementX_ = movementY_ = 0;
    const uint64_t dispatchesBefore = dispatches_;
    DisplayObjectObject* target = TargetAt(twipsX_, twipsY_);
    OverAndOut(target == stage ? nullptr : target, version);
    Settle(target, dispatchesBefore);
}

void InputDispatch::Settle(DisplayObjectObject* target, uint64_t dispatchesBefore)
{
    // Listeners may have moved things under the pointer; where no script ran, nothing moved.
    DisplayObjectObject* under = nullptr;
    if (target)
        under = dispatches_ == dispatchesBefore ? target : TargetAt(twipsX_, twipsY_);
    TrackButton(under);
    ShowHandFor(under == core_->stage() ? nullptr : under);
}

bool InputDispatch::TakesRightClick(int32_t version) const {
    if (version < kOtherButtonsVersion || core_->halted()) return false;
    DisplayObjectObject* target = TargetAt(core_->pointerTwipsX, core_->pointerTwipsY);
    return target && (target->willTrigger(core_->internConstantStringLatin1("rightClick")) ||
                      target->willTrigger(core_->internConstantStringLatin1("rightMouseDown")));
}

bool InputDispatch::ShowsHand(const DisplayObjectObject* under) {
    // The nearest button on the way up decides: the parts of a button are the button.
    for (const DisplayObjectObject* o = under; o; o = o->parent()) {
        if (o->isSimpleButton() || o->buttonMode) return o->enabled && o->useHandCursor;
    }
    return false;
}

void InputDispatch::ShowHandFor(const DisplayObjectObject* under) {
    DisplayNodeHost* host = core_->nodeHost();
    ScriptPointer* pointer = host ? host->Pointer() : nullptr;
    const bool hand = ShowsHand(under);
    if (!pointer || pointer->overHandButton == hand) return;
    pointer->overHandButton = hand;
    pointer->Changed();
}

namespace {

// The frame label a clip in button mode shows for a state, as a button character's timeline
// would (a drag out still shows "_over").
const char* ButtonFrameLabel(uint8_t state)
{
    using B = SimpleButtonObject;
    switch (state) {
    case B::kOver:
    case B::kOutDown:
        return "_over";
    case B::kDown:
        return "_down";
    default:
        return "_up";
    }
}

// A button, or a clip whose node acts as one (a sprite in button mode with a timeline).
bool TracksAsButton(const DisplayObjectObject* o)
{
    return o->isSimpleButton() || (o->timeline && o->node && o->node->ActsAsButton());
}

// Shows the state: a button's state object, or the frame of a clip labelled for it, where the
// clip stops.
void ShowButtonState(DisplayObjectObject* o, uint8_t state)
{
    if (o->isSimpleButton()) {
        static_cast<SimpleButtonObject*>(o)->show(state, false);
        return;
    }
    if (!o->timeline)
        return;
    const int frame = o->timeline->FindFrameLabel(ButtonFrameLabel(state), 0, false);
    if (frame >= 0)
        o->navigate(frame, false);
}

} // namespace

void InputDispatch::TrackButton(DisplayObjectObject* under)
{
    using B = SimpleButtonObject;
    auto enabledButton = [](DisplayObjectObject* o) -> DisplayObjectObject* {
        return o && o->enabled && TracksAsButton(o) ? o : nullptr;
    };
    DisplayObjectObject* over = enabledButton(under);
    // Leaving one button for another in one move gives both their changes.
    for (int round = 0; round < 2; ++round) {
        DisplayObjectObject* tracked = Get(kTracked);
        if (!tracked)
            trackState_ = B::kUp;
        uint8_t next = trackState_;
        DisplayObjectObject* button = tracked;
        switch (trackState_) {
        case B::kUp:
            if (over && (!leftDown_ || over->trackAsMenu)) {
                button = over;
                next = leftDown_ ? B::kDown : B::kOver;
            }
            break;
        case B::kOver:
            if (over == tracked)
                next = leftDown_ ? B::kDown : B::kOver;
            else
                next = B::kUp;
            break;
        case B::kDown:
            if (over == tracked)
                next = leftDown_ ? B::kDown : B::kOver;
            else
                next = tracked->trackAsMenu ? B::kUp : B::kOutDown;
            break;
        case B::kOutDown:
            if (over == tracked)
                next = B::kDown;
            else if (!leftDown_)
                next = B::kUp;
            break;
        }
        if (!button || (button == tracked && next == trackState_))
            return;
        const uint8_t previous = button == tracked ? trackState_ : uint8_t(B::kUp);
        trackState_ = next;
        Set(kTracked, next == B::kUp ? nullptr : button);
        core_->callIntoScript([&] { ShowButtonState(button, next); });
        if (button->isSimpleButton())
            PlayButtonTransitionSound(static_cast<B*>(button), previous, next);
        if (next != B::kUp || !over || over == button)
            return;
    }
}

void InputDispatch::Key(const KeyInput& input)
{
    auto* stage = static_cast<DisplayObjectObject*>(core_->stage());
    if (!stage || core_->halted())
        return;
    PlayerAvmCore::UserGestureScope byUser(core_);
    core_->callIntoScript([&] {
        DisplayObjectObject* target = stage;
        Atom focus = core_->playerToplevel()->getpublicproperty(stage->toAtom(), core_->internConstantStringLatin1("focus"));
        if (isObjectAtom(focus)) {
            auto* o = static_cast<DisplayObjectObject*>(atomPtr(focus));
            // An object taken off the stage loses the keys to the stage.
            if (o->stage() == stage)
                target = o;
        }
        SecurityContext* receiver = SandboxOfDispatcher(core_, target);
        core_->keyEventContext = receiver ? receiver->weak_from_this().lock() : nullptr;
        target->DispatchKeyboardEvent(input.down ? "keyDown" : "keyUp", true, false, input.charCode, input.keyCode,
                                      input.keyLocation, (input.modifiers & kInputControl) != 0,
                                      (input.modifiers & kInputAlt) != 0, (input.modifiers & kInputShift) != 0);
    });
}

} // namespace kestrel_api
