/*
 * Keeps four display objects per button, one each for up, over, down and the hit area, and shows
 * at most one as the button's child. initButton fills the slots first from the button symbol's
 * records, if there is one, then from the script's arguments, and ends by showing the up state.
 * After that, show does each change of state: it empties the button, records the state number and
 * attaches the object in the matching slot. The property setters store a new object and redraw
 * only when its state is the one on screen. The hit-test object is never attached; hitsParentPoint
 * asks it directly.
 */
#include "kestrel/api/SimpleButtonObject.h"

#include <new>
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/SoundObject.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/PlaceInfo.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr uint8_t kTrackAsMenuFlag = 0x1;
// Indexed by Slot, so the order must match that enum. A record may carry several bits: flags 0x9
// put it in both the up and the hit-test state.
constexpr uint8_t kStateBits[SimpleButtonObject::kSlotCount] = {0x1, 0x2, 0x4, 0x8};

// The state object a state number shows.
SimpleButtonObject::Slot SlotOfState(uint8_t state) {
    // Two states share the over object, so kOutDown (4) gives slot 1. The default covers kUp and
    // also 0, the value before anything was shown. No state number leads to the hit-test slot.
    switch (state) {
        case SimpleButtonObject::kOver:
        case SimpleButtonObject::kOutDown:
            return SimpleButtonObject::kOverState;
        case SimpleButtonObject::kDown:
            return SimpleButtonObject::kDownState;
        default:
            return SimpleButtonObject::kUpState;
    }
}

}  // namespace

SimpleButtonObject::SimpleButtonObject(VTable* vtable, ScriptObject* delegate)
    : DisplayObjectObject(vtable, delegate) {}

SimpleButtonObject::~SimpleButtonObject() {
    // The state objects belong to the collector, so the slots are only emptied and nothing is
    // deleted.
    for (DisplayObjectObject*& s : m_states) s = nullptr;
}

bool SimpleButtonObject::gcTrace(GC* gc, size_t cursor) {
    // At most one state object is a child at a time, so the others are reached from the button
    // only through these marks. The marking is done on the first pass alone; the base class gets
    // every cursor.
    if (cursor == 0)
        for (DisplayObjectObject* s : m_states) gc->markItem(s);
    return DisplayObjectObject::gcTrace(gc, cursor);
}

// Only stores the object. A caller that replaces the object on screen must follow with a forced
// show, or the old one stays attached.
void SimpleButtonObject::setStateObject(Slot slot, DisplayObjectObject* object) {
    GC::writeBarrierRC(&m_states[slot], object);
}

void SimpleButtonObject::show(uint8_t state, bool force) {
    // The test compares state numbers, not objects: going from kOver to kOutDown detaches and
    // reattaches the same over object, which also restarts its clips.
    if (m_shown == state && !force) return;
    makeContainer();
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    // The old state leaves with its events, whatever the new one turns out to be.
    while (numChildren() > 0) detachChildAt(numChildren() - 1);
    // Recorded before the object is looked up, so a state with no object, or one that fails to
    // attach, still counts as shown and leaves the button empty. Asking for it again then does
    // nothing unless forced.
    m_shown = state;
    if (node) node->buttonState = state;
    DisplayObjectObject* shown = m_states[SlotOfState(state)];
    if (!shown) return;
    // Either check stops a cycle in the display tree. The error is caught here because show also
    // serves callers other than script; it is reported below and the button keeps its new state
    // number.
    Exception* e = catchException(core, [&] {
        if (shown == this) toplevel()->throwArgumentError(PlayerErrorId::kChildOfItself);
        if (shown->isAncestorOf(this)) toplevel()->throwArgumentError(PlayerErrorId::kChildOfDescendant);
        attachChild(shown, 0);
        // A state shows its clips from their first frame, playing, each time it comes.
        if (shown->isContainer()) ResetMovieClipsToFirstFrame(shown);
    });
    if (e) core->handleUncaughtException(e);
    if (node) node->Modify(SObject::kChanged);
}

void SimpleButtonObject::ResetMovieClipsToFirstFrame(DisplayObjectObject* top) {
    // Without recursion: scripts nest containers deeper than the stack would hold.
    std::vector<DisplayObjectObject*> pending{top};
    while (!pending.empty()) {
        DisplayObjectObject* o = pending.back();
        pending.pop_back();
        // The clip is rewound before its children are counted, so the loop below walks the
        // children it has after the jump.
        if (o->timeline && o->isMovieClip()) o->navigate(0, true);
        // Pushed from last to first because the stack pops the newest: children A and B go in as
        // B, A, and A with all its descendants is handled before B.
        for (uint32_t i = o->numChildren(); i-- > 0;)
            if (DisplayObjectObject* c = o->childAt(i); c && c->isContainer()) pending.push_back(c);
    }
}

bool SimpleButtonObject::hitsParentPoint(double px, double py) const {
    DisplayObjectObject* hit = m_states[kHitTestState];
    // fromParent rewrites the local copies of px and py into the button's own space, which is the
    // parent space the hit-test object expects below. If the point can't be converted, it is no
    // hit.
    if (!hit || !fromParent(&px, &py)) return false;
    // The hit-test state is never shown; it is tested in the button's space all the same.
    if (!hit->ensureNode()) return false;
    return hit->containsParentPoint(px, py, true);
}

void SimpleButtonObject::buildStatesFromCharacter(MethodEnv* env) {
    const CharacterDef* ch = character;
    DisplayNodeHost* host = Core(env)->nodeHost();
    // Without a button symbol, its movie, a node and a host there is nothing to build from, and
    // the slots stay as they are.
    if (!ch || ch->type != kCharButton || !ch->movie || !node || !host) return;
    trackAsMenu = (ch->button.flags & kTrackAsMenuFlag) != 0;
    // Each state's objects, in depth order (equal depths in record order), kept alive by
    // collected arrays while the states are built.
    ArrayClass* arrays = static_cast<ArrayClass*>(toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* lists[kSlotCount];
    for (ArrayObject*& list : lists) list = arrays->newArray(0);
    DisplayList::ButtonRecordsEnd end;
    {
        // Script errors are thrown only once this block's objects are gone.
        std::vector<int32_t> depths[kSlotCount];
        end = DisplayList::ReadButtonRecords(ch, node->depth, [&](uint8_t flags, uint16_t id, PlaceInfo& info) {
            info.character = ch->movie->FindCharacter(id);
            // A record whose character isn't found is skipped, and so is one that names this
            // button, which would otherwise contain itself.
            if (!info.character || info.character == ch) return true;
            info.thread = node->thread;
            for (int slot = 0; slot < kSlotCount; ++slot) {
                if (!(flags & kStateBits[slot])) continue;
                // Each state gets its own object even from a single record: flags 0x3 make two,
                // one for up and one for over, so the states never share a child.
                DisplayObjectObject* made = host->MakeDetachedTimelineObject(node, info);
                if (!made) continue;
                std::vector<int32_t>& d = depths[slot];
                size_t at = 0;
                while (at < d.size() && d[at] <= info.depth) ++at;
                // The two lists grow in step, so a position in depths is also one in the array.
                // With depths 1, 3, 3 already there, a new 3 goes in at index 3 and a new 2 at
                // index 1.
                d.insert(d.begin() + std::ptrdiff_t(at), info.depth);
                lists[slot]->insertAt(int32_t(at), made->toAtom());
            }
            return true;
        });
    }
    // Thrown before any slot is assigned, so broken records leave the state objects untouched.
    if (end == DisplayList::kButtonRecordsTruncated || end == DisplayList::kButtonRecordsBadFilters)
        CallerTop(env)->throwVerifyError(ErrorId::kAbcCorrupt);
    ClassClosure* sprite = Top(env)->findClassByName("kestrel.display.Sprite");
    for (int slot = 0; slot < kSlotCount; ++slot) {
        ArrayObject* list = lists[slot];
        if (list->getLength() == 1) {
            setStateObject(Slot(slot), static_cast<DisplayObjectObject*>(atomPtr(list->getUintProperty(0))));
            continue;
        }
        // Reached with no objects as well as with several: a state that no record names gets an
        // empty Sprite, not null.
        Atom argv[1] = {nullObjectAtom};
        auto* holder = static_cast<DisplayObjectObject*>(atomPtr(sprite->construct(0, argv)));
        // Appending in list order makes the child index follow depth, lowest first.
        for (uint32_t i = 0; i < list->getLength(); ++i)
            holder->attachChild(static_cast<DisplayObjectObject*>(atomPtr(list->getUintProperty(i))),
                                holder->numChildren());
        setStateObject(Slot(slot), holder);
    }
}

void SimpleButtonObject::initButton(MethodEnv* env, SimpleButtonObject* self, DisplayObjectObject* up,
                                    DisplayObjectObject* over, DisplayObjectObject* down,
                                    DisplayObjectObject* hitTest) {
    // A player halted on broken data makes no more buttons.
    if (Core(env)->halted()) {
        PlayerToplevel* top = Top(env);
        top->throwPlayerError(PlayerAvmCore::kInvalidSWFErrorClass, PlayerErrorId::kInvalidSwf,
                              top->urlOf(top->currentSecurityContext()));
    }
    // One that a timeline places from a symbol of another kind linked to its class: the movie is
    // invalid. The symbol keeps its kind: its data is no button's, and other placements read it.
    PlayerToplevel* top = Top(env);
    if (const CharacterDef* c = self->character; c && c->type != kCharButton && top->findClassForCharacter(c)) {
        // The halt comes before the throw, which leaves this method; buttons made later are then
        // refused by the check at the top.
        top->playerCore()->haltPlayer();
        top->throwPlayerError(PlayerAvmCore::kInvalidSWFErrorClass, PlayerErrorId::kInvalidSwf,
                              top->urlOf(top->currentSecurityContext()));
    }
    // One that script makes: a class linked to a symbol of another kind makes the movie invalid;
    // one linked to a button symbol is placed from it, whose records give the states.
    if (!self->node && !self->character && !self->timeline &&
        static_cast<PlayerToplevel*>(self->toplevel())->findCharacterForClass(self->traits(), kCharButton))
        self->ensureNode();
    self->makeContainer();
    // Must come before the arguments are applied, since it sets all four slots and would overwrite
    // them.
    if (self->node && self->character) self->buildStatesFromCharacter(env);
    DisplayObjectObject* given[kSlotCount] = {up, over, down, hitTest};
    // A null argument keeps what the records gave: passing only an over object replaces slot 1 and
    // leaves the other three.
    for (int slot = 0; slot < kSlotCount; ++slot)
        if (given[slot]) self->setStateObject(Slot(slot), given[slot]);
    // A new button has shown state 0, so this goes through without force.
    self->show(kUp, false);
}

DisplayObjectObject* SimpleButtonObject::get_upState(MethodEnv*, SimpleButtonObject* self) {
    return self->m_states[kUpState];
}

DisplayObjectObject* SimpleButtonObject::get_overState(MethodEnv*, SimpleButtonObject* self) {
    return self->m_states[kOverState];
}

DisplayObjectObject* SimpleButtonObject::get_downState(MethodEnv*, SimpleButtonObject* self) {
    return self->m_states[kDownState];
}

DisplayObjectObject* SimpleButtonObject::get_hitTestState(MethodEnv*, SimpleButtonObject* self) {
    return self->m_states[kHitTestState];
}

void SimpleButtonObject::set_upState(MethodEnv*, SimpleButtonObject* self, DisplayObjectObject* value) {
    self->setStateObject(kUpState, value);
    // The state number doesn't change here, so without force show would return at once and keep
    // the old object on screen.
    if (self->m_shown == kUp) self->show(kUp, true);
}

void SimpleButtonObject::set_overState(MethodEnv*, SimpleButtonObject* self, DisplayObjectObject* value) {
    self->setStateObject(kOverState, value);
    // Passes the current number and not kOver, so a button in kOutDown stays in it.
    if (self->m_shown == kOver || self->m_shown == kOutDown) self->show(self->m_shown, true);
}

void SimpleButtonObject::set_downState(MethodEnv*, SimpleButtonObject* self, DisplayObjectObject* value) {
    self->setStateObject(kDownState, value);
    if (self->m_shown == kDown) self->show(kDown, true);
}

void SimpleButtonObject::set_hitTestState(MethodEnv*, SimpleButtonObject* self, DisplayObjectObject* value) {
    // No show call is needed: this object is never on screen, and the next hit test reads the slot
    // afresh.
    self->setStateObject(kHitTestState, value);
}

bool SimpleButtonObject::get_enabled(MethodEnv*, SimpleButtonObject* self) { return self->enabled; }

void SimpleButtonObject::set_enabled(MethodEnv*, SimpleButtonObject* self, bool value) { self->enabled = value; }

bool SimpleButtonObject::get_useHandCursor(MethodEnv*, SimpleButtonObject* self) { return self->useHandCursor; }

void SimpleButtonObject::set_useHandCursor(MethodEnv*, SimpleButtonObject* self, bool value) {
    self->useHandCursor = value;
}

bool SimpleButtonObject::get_trackAsMenu(MethodEnv*, SimpleButtonObject* self) { return self->trackAsMenu; }

void SimpleButtonObject::set_trackAsMenu(MethodEnv*, SimpleButtonObject* self, bool value) {
    self->trackAsMenu = value;
}

ScriptObject* SimpleButtonObject::get_soundTransform(MethodEnv* env, SimpleButtonObject*) {
    // The value is read from the core, so the button it is asked of makes no difference.
    return SoundTransformObject::make(env, Core(env)->buttonSoundTransform);
}

void SimpleButtonObject::set_soundTransform(MethodEnv* env, SimpleButtonObject*, ScriptObject* value) {
    // Must come first, as the next line calls a method on the object.
    Top(env)->checkNull(value, "sndTransform");
    Core(env)->buttonSoundTransform = static_cast<SoundTransformObject*>(value)->toXform();
}

}  // namespace kestrel_api
