// Buttons: their visible states, the pointer tracking that moves them between states, and
// the actions that each transition runs.
#include "kestrel/render/DisplayList.h"

#include <algorithm>

#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/PlaceInfo.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/TagCodes.h"

namespace {

// The button-record bit shown in each state (over-up and out-down both show "over").
constexpr uint8_t kStateMask[5] = {0, 0x1, 0x2, 0x4, 0x2};
constexpr uint8_t kRecordHasFilters = 0x10;
constexpr uint8_t kRecordHasBlend = 0x20;
constexpr int kLastTransition = 8;
constexpr uint32_t kButtonEventMasks = 0x3FC00; // press .. key press

struct Transition {
    uint32_t clipEvent;
    uint8_t oldState, newState;
};
// By transition number: idle->over, over->idle, press, release, drag out, drag over,
// release outside, and the menu variants of drag over and drag out.
constexpr Transition kTransitions[kLastTransition + 1] = {
    {kClipRollOver, 1, 2},       {kClipRollOut, 2, 1},  {kClipPress, 2, 3},   {kClipRelease, 3, 2},
    {kClipDragOut, 3, 4},        {kClipDragOver, 4, 3}, {kClipReleaseOutside, 4, 1},
    {kClipDragOver, 1, 3},       {kClipDragOut, 3, 1},
};

uint8_t MaskOf(uint32_t state)
{
    return state < 5 ? kStateMask[state] : 0;
}

// A reader over the button's definition bytes, bounded by what the movie holds.
bool AttachDefinition(const CharacterDef* ch, SParser& p)
{
    const uint8_t* data = ch->Data();
    if (!data)
        return false;
    int32_t available = ch->movie->Buffer()->length - ch->dataOffset;
    int32_t length = std::min(ch->dataLength, available);
    if (length <= 0)
        return false;
    p.Attach(data, 0, length);
    return true;
}

// The definition's flag, unless the button's script object sets trackAsMenu.
bool IsMenuButton(const SObject* b)
{
    return b && b->character && b->GetTrackAsMenu();
}

} // namespace

bool DisplayList::ActsAsButton(const SObject* node)
{
    if (!node || !(node->kind == kCharSprite || node->kind == kCharSpriteExternal) || !node->ownThread)
        return false;
    return (ClipEventHandlers(node->ownThread) & kButtonEventMasks) != 0;
}

DisplayList::ButtonRecordsEnd DisplayList::ReadButtonRecords(const CharacterDef* ch, int32_t baseDepth,
                                                             const ButtonRecordVisitor& visit)
{
    const bool button2 = ch->tagCode == stagDefineButton2;
    const int32_t version = ch->movie->version;
    // A DefineButton keeps its colour transforms apart, one per record in order; records past
    // the last transform have none.
    SParser cx;
    const bool keptApart = !button2 && ch->button.cxformOffset >= 0;
    if (keptApart)
        cx.AttachShared(ch->movie->Buffer(), ch->button.cxformOffset, ch->button.cxformOffset + ch->button.cxformLength);
    SParser p;
    if (!AttachDefinition(ch, p))
        return kButtonRecordsTruncated;
    if (button2)
        p.GetWord();
    for (;;) {
        uint8_t flags = p.GetByte();
        if (p.eof)
            return kButtonRecordsTruncated;
        if (!flags)
            return kButtonRecordsComplete;
        PlaceInfo info;
        info.flags = PlaceInfo::kHasCharacter | PlaceInfo::kHasMatrix | PlaceInfo::kHasColorTransform;
        uint16_t id = p.GetWord();
        info.depth = int32_t(p.GetWord()) + baseDepth;
        p.GetMatrix(&info.matrix);
        if (button2) {
            p.GetColorTransform(&info.cxform, true);
        } else if (keptApart && !cx.eof) {
            cx.GetColorTransform(&info.cxform, false);
            if (cx.eof)
                info.cxform = ColorTransform();
        }
        if (version >= 8 && (flags & kRecordHasFilters)) {
            const int32_t start = p.pos;
            if (!p.SkipFilterList())
                return kButtonRecordsBadFilters;
            info.flags |= PlaceInfo::kHasFilterList;
            info.filterList = p.Data() + start;
            info.filterListLength = p.pos - start;
        }
        if (version >= 8 && (flags & kRecordHasBlend)) {
            info.blendMode = p.GetByte();
            info.flags |= PlaceInfo::kHasBlendMode;
        }
        if (p.eof)
            return kButtonRecordsTruncated;
        info.version = version;
        if (!visit(flags, id, info))
            return kButtonRecordsStopped;
    }
}

void DisplayList::SetButtonState(SObject* b, uint8_t state, bool force)
{
    if (!b || ActsAsButton(b) || b->kind != kCharButton || (b->buttonState == state && !force))
        return;
    const CharacterDef* ch = b->character;
    if (IsScript3(b) || !ch->movie) {
        // The state objects of an ActionScript 3 button come from its script side.
        b->buttonState = state;
        return;
    }
    if (CheckStack())
        return;
    const uint8_t oldMask = MaskOf(b->buttonState), newMask = MaskOf(state);
    // Pass 0 removes what the new state does not show; pass 1 places what it adds.
    for (int pass = 0; pass < 2; ++pass) {
        const ButtonRecordsEnd end = ReadButtonRecords(ch, b->depth, [&](uint8_t flags, uint16_t id, PlaceInfo& info) {
            if (pass == 0) {
                if ((flags & oldMask) && !(flags & newMask))
                    RemoveChildAt(b, info.depth);
                return true;
            }
            if (!(flags & newMask) || (flags & oldMask))
                return true;
            info.character = ch->movie->FindCharacter(id);
            if (!info.character || info.character == ch)
                return true;
            info.thread = b->thread;
            PlaceObject(b, info);
            return !halted_;
        });
        if (end == kButtonRecordsBadFilters)
            Halt();
        if (end == kButtonRecordsBadFilters || halted_)
            return;
    }
    b->buttonState = state;
}

namespace {

// The condition records of a DefineButton2 whose definition `p` holds, in file order: `visit`
// gets each record's condition word with the parser at its actions, and answers whether to go on.
template <class Visit> void VisitButtonConditions(SParser& p, Visit visit)
{
    int32_t next = p.GetWord();
    if (!next)
        return;
    // Offsets count from the field that holds them.
    int32_t at = next;
    while (at > 0 && at + 4 <= p.Length()) {
        p.pos = at;
        int32_t step = p.GetWord();
        uint16_t conditions = p.GetWord();
        if (p.eof || !visit(conditions))
            break;
        if (!step)
            break;
        at += step;
    }
}

// The key of a condition word: its upper 7 bits; 0 for none.
constexpr int kConditionKeyShift = 9;

} // namespace

bool DisplayList::RunButtonKeyPress(SObject* b, int key)
{
    if (key <= 0 || !b || b->destroyed || b->kind != kCharButton || IsScript3(b) || !b->character
        || !b->character->movie || b->character->tagCode != stagDefineButton2)
        return false;
    const CharacterDef* ch = b->character;
    SParser p;
    if (!AttachDefinition(ch, p))
        return false;
    ScriptThread* target = b->parent && b->parent->thread ? b->parent->thread : b->thread;
    bool queued = false;
    VisitButtonConditions(p, [&](uint16_t conditions) {
        if ((conditions >> kConditionKeyShift) != key)
            return true;
        ::ActionList::Block block;
        block.data = p.Data() + p.pos;
        block.length = p.Length() - p.pos;
        block.absoluteOffset = ch->fileOffset + p.pos;
        block.target = target;
        queued = QueueBlock(frameActions, block);
        return false;
    });
    return queued;
}

int DisplayList::ButtonTransitionBetween(uint8_t from, uint8_t to)
{
    for (int n = 0; n <= kLastTransition; ++n)
        if (kTransitions[n].oldState == from && kTransitions[n].newState == to)
            return n;
    return -1;
}

void DisplayList::RunButtonTransition(SObject* b, int n, int /*keyCode*/)
{
    if (!b || !b->character)
        return;
    if (b->kind == kCharSprite || b->kind == kCharSpriteExternal) {
        if (n <= kLastTransition && b->ownThread && !IsScript3(b))
            b->ownThread->DispatchClipEvent(kTransitions[n].clipEvent, n == 8);
        return;
    }
    if (b->kind != kCharButton || IsScript3(b) || !b->character->movie)
        return;
    const CharacterDef* ch = b->character;
    SParser p;
    if (!AttachDefinition(ch, p))
        return;
    // Condition actions run for the timeline the button sits in.
    ScriptThread* target = b->parent && b->parent->thread ? b->parent->thread : b->thread;
    auto queue = [&](int32_t at) {
        ::ActionList::Block block;
        block.data = p.Data() + at;
        block.length = p.Length() - at;
        block.absoluteOffset = ch->fileOffset + at;
        block.target = target;
        QueueBlock(frameActions, block);
    };
    if (ch->tagCode == stagDefineButton2) {
        VisitButtonConditions(p, [&](uint16_t conditions) {
            if (n < 16 && (conditions & (1u << n)))
                queue(p.pos);
            return true;
        });
    } else if (n == 3) {
        // A DefineButton runs its one action block on release only.
        for (;;) {
            uint8_t flags = p.GetByte();
            if (!flags || p.eof)
                break;
            p.SkipBytes(4);
            SMATRIX m;
            p.GetMatrix(&m);
        }
        if (!p.eof && p.pos < p.Length())
            queue(p.pos);
    }
    // From version 6 the button's own script object hears the transition's clip event, after
    // the actions of its definition.
    if (n <= kLastTransition && b->ownThread && MovieVersion(b) >= 6
        && (ClipEventHandlers(b->ownThread) & kTransitions[n].clipEvent))
        QueueClipEvent(b->ownThread, __builtin_ctz(kTransitions[n].clipEvent), false);
    ch->movie->StartButtonSound(ch, n);
}

void DisplayList::DoButtonTransition(SObject* b, int n, bool second)
{
    if (!b || b->destroyed)
        return;
    bool enabled = !isEnabled || isEnabled(b);
    ButtonTrack& r = second ? secondTrack : mouseTrack;
    ButtonTrack& other = second ? mouseTrack : secondTrack;
    if (n >= 0 && n <= kLastTransition)
        r.state = kTransitions[n].newState;
    if (enabled) {
        if (other.button != b || MovieVersion(b) < 9 || n > kLastTransition) {
            SetButtonState(b, uint8_t(r.state));
            RunButtonTransition(b, n);
        } else if (other.state == SObject::kButtonOverDown) {
            // The other pointer holds the button down: it stays as it is.
        } else if (n == 2 || n == 3 || n == 4 || n == 5 || n == 7) {
            SetButtonState(b, uint8_t(r.state));
            RunButtonTransition(b, n);
        } else if (n == 8) {
            r.state = SObject::kButtonOverUp;
            SetButtonState(b, uint8_t(r.state));
            RunButtonTransition(b, 3);
        }
    } else {
        r.state = SObject::kButtonIdle;
        SetButtonState(b, SObject::kButtonIdle);
    }
    if (r.state == SObject::kButtonIdle) {
        r.Reset();
    } else if (!b->destroyed) {
        r.button = b;
        r.parent = b->parent;
        r.character = b->character;
        r.depth = int16_t(b->depth);
        r.ratio = b->ratio;
    }
}

bool DisplayList::TrackButton(SObject* o, bool down, int pointerIndex)
{
    // An ActionScript 3 object that has left the list (a handler took it off) is under no
    // pointer of it.
    if (o && IsScript3(o)) {
        const SObject* p = o;
        while (p && p != &root_)
            p = p->parent;
        if (!p)
            return false;
    }
    // A second pointer has a record of its own only for content of version 9 on; before, it
    // moves the mouse's buttons.
    const bool second = pointerIndex == 1 && ActiveMovieVersion() >= 9;
    ButtonTrack& r = second ? secondTrack : mouseTrack;
    if (!r.button && r.state != SObject::kButtonIdle)
        r.Reset();
    if (o && !(o->kind == kCharButton || ActsAsButton(o)))
        o = nullptr;
    SObject* t = r.button;
    int n = -1;
    SObject* on = t;
    switch (r.state) {
    case SObject::kButtonIdle:
        if (o && !down)
            n = 0;
        else if (o && down && IsMenuButton(o))
            n = 7;
        on = o;
        break;
    case SObject::kButtonOverUp:
        if (o == t)
            n = down ? 2 : -1;
        else
            n = 1;
        break;
    case SObject::kButtonOverDown:
        if (o == t)
            n = down ? -1 : 3;
        else
            n = IsMenuButton(t) ? 8 : 4;
        break;
    case SObject::kButtonOutDown:
        if (o == t)
            n = 5;
        else if (!down)
            n = 6;
        break;
    default:
        break;
    }
    if (n < 0 || !on)
        return false;
    // The transition may take the object under the pointer off the list (it was part of the
    // state the button left) and free it.
    NodeWatch under(*this, o);
    DoButtonTransition(on, n, second);
    if (o && !under.node)
        return false;
    // Leaving one button for another in one move gives both transitions.
    if (!r.button && o && o != on && !o->destroyed && (!isEnabled || isEnabled(o)))
        TrackButton(o, down, pointerIndex);
    return true;
}
