#include "kestrel/avm1/ActionRunner.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <strings.h>

#include "gc/Telemetry.h"
#include "kestrel/avm1/interp/LegacyMatrix.h"
#include "kestrel/avm1/natives/BitmapNatives.h"
#include "kestrel/avm1/object/ClipRef.h"
#include "kestrel/avm1/natives/ColorNatives.h"
#include "kestrel/avm1/natives/KeyEvents.h"
#include "kestrel/avm1/natives/LoadNatives.h"
#include "kestrel/avm1/natives/LocalConnectionNatives.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/natives/ScriptRecords.h"
#include "kestrel/avm1/natives/TextFieldEditNatives.h"
#include "kestrel/avm1/natives/TextFieldProperties.h"
#include "kestrel/avm1/natives/TextFieldStyleSheet.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/SoundPlayerLink.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/VariablePaths.h"
#include "kestrel/render/ChildrenFirstWalk.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/FieldInlineObjects.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/filters/NativeFilter.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/text/field/EditText.h"

namespace avm1 {

namespace {

// The player's events of text fields, by number: a change, and a scroll.
constexpr int32_t kFieldChangedEvent = FieldInlineObjects::kChangedEvent;
constexpr int32_t kFieldScrolledEvent = 20;

// A field's text as a script string of its movie's kind.
ScriptAtom FieldString(const std::u16string& t, int32_t version)
{
    return ScriptAtom::String((
        StringRep16::CreateExact(heap::Current(), reinterpret_cast<const uint16_t*>(t.data()), int32_t(t.size()), version < 6)));
}

// The field's switches that scripts read and set as booleans; `inverted` ones are stored as
// the opposite bit.
struct FieldSwitch {
    const char* name;
    uint32_t bit;
    bool inverted;
};
constexpr FieldSwitch kFieldSwitches[] = {
    {"html", EditText::kHtml, false},          {"border", EditText::kBorder, false},
    {"background", EditText::kBackground, false}, {"wordWrap", EditText::kWordWrap, false},
    {"password", EditText::kPassword, false},  {"multiline", EditText::kMultiline, false},
    {"embedFonts", EditText::kUseOutlines, false}, {"selectable", EditText::kNoSelect, true},
};
const FieldSwitch* FindFieldSwitch(const std::string& name)
{
    for (const FieldSwitch& s : kFieldSwitches)
        if (name == s.name)
            return &s;
    return nullptr;
}

constexpr const char* kAutoSizeNames[] = {"none", "left", "center", "right"};
constexpr const char* kGridFitNames[] = {"none", "pixel", "subpixel"};
constexpr const char* kAntiAliasNames[] = {"normal", "advanced"};

// The index of `word` among `names` (exact); -1 when it is none of them.
template <size_t N> int32_t ExactWordIndex(const char* const (&names)[N], const std::string& word)
{
    for (size_t i = 0; i < N; ++i)
        if (word == names[i])
            return int32_t(i);
    return -1;
}

// The members of version 8 on about how a field's glyphs are drawn and what it does with
// white space and the mouse wheel; false when `name` is none of them.
bool GetFieldDrawingMember(const EditText* field, const std::string& name, ScriptAtom* out)
{
    const EditText::RenderSettings& r = field->renderSettings;
    if (name == "condenseWhite")
        *out = ScriptAtom::Boolean(field->condenseWhite);
    else if (name == "mouseWheelEnabled")
        *out = ScriptAtom::Boolean(field->mouseWheelEnabled);
    else if (name == "gridFitType")
        *out = ScriptAtom::Utf8(kGridFitNames[field->GridFitType()]);
    else if (name == "antiAliasType")
        *out = ScriptAtom::Utf8(kAntiAliasNames[field->AntiAliasType()]);
    else if (name == "thickness" || name == "sharpness")
        *out = ScriptAtom::Number(double(name == "thickness" ? r.thickness : r.sharpness));
    else
        return false;
    return true;
}

bool SetFieldDrawingMember(Interpreter& in, EditText* field, const std::string& name, const ScriptAtom& value)
{
    EditText::RenderSettings& r = field->renderSettings;
    if (name == "condenseWhite") {
        field->condenseWhite = in.ToBoolean(value);
    } else if (name == "mouseWheelEnabled") {
        field->mouseWheelEnabled = in.ToBoolean(value);
    } else if (name == "gridFitType" || name == "antiAliasType") {
        const bool grid = name == "gridFitType";
        const int32_t mode = grid ? ExactWordIndex(kGridFitNames, in.ToUtf8(value))
                                  : ExactWordIndex(kAntiAliasNames, in.ToUtf8(value));
        int32_t& stored = grid ? r.gridFitType : r.antiAliasType;
        const int32_t shown = grid ? field->GridFitType() : field->AntiAliasType();
        if (mode >= 0 && (mode != stored || mode != shown)) {
            stored = mode;
            field->NewTextFormatChanged();
        }
    } else if (name == "thickness" || name == "sharpness") {
        const bool thick = name == "thickness";
        double v = in.ToNumber(value);
        // Fields of version 9 on hold the values to their range (NaN stays).
        const double limit = thick ? 200 : 400;
        if (field->GetMovieVersion() >= 9 && !std::isnan(v))
            v = std::clamp(v, -limit, limit);
        (thick ? r.thickness : r.sharpness) = float(v);
    } else {
        return false;
    }
    return true;
}

// Colours are set without alpha and read back without it.
uint32_t OpaqueColor(int32_t v) { return (uint32_t(v) & 0xFFFFFF) | 0xFF000000; }

// The plain members of a field that are not its text; false when `name` is none of them.
bool GetFieldMember(EditText* field, const std::string& name, ScriptAtom* out)
{
    if (const FieldSwitch* s = FindFieldSwitch(name)) {
        *out = ScriptAtom::Boolean(((field->flags & s->bit) != 0) != s->inverted);
    } else if (name == "type") {
        *out = ScriptAtom::Utf8((field->flags & EditText::kReadOnly) ? "dynamic" : "input");
    } else if (name == "autoSize") {
        *out = ScriptAtom::Utf8(kAutoSizeNames[std::clamp(field->autoSize, 0, 3)]);
    } else if (name == "borderColor" || name == "backgroundColor") {
        *out = ScriptAtom::Int(int32_t((name == "borderColor" ? field->borderColor : field->backgroundColor) & 0xFFFFFF));
    } else if (name == "textColor") {
        *out = ScriptAtom::Int(int32_t(field->TextColor() & 0xFFFFFF));
    } else if (name == "maxChars") {
        *out = field->maxChars ? ScriptAtom::Int(field->maxChars) : ScriptAtom::Null();
    } else if (name == "length") {
        *out = ScriptAtom::Int(field->TextLength());
    } else if (name == "variable") {
        *out = field->variablePath.empty() ? ScriptAtom::Null() : ScriptAtom::Utf8(field->variablePath.c_str());
    } else {
        return false;
    }
    return true;
}

// Sets one of those members; false when `name` is none of them.
bool SetFieldMember(Interpreter& in, EditText* field, const std::string& name, const ScriptAtom& value)
{
    if (const FieldSwitch* s = FindFieldSwitch(name)) {
        const bool set = in.ToBoolean(value) != s->inverted;
        const uint32_t old = field->flags;
        field->flags = set ? field->flags | s->bit : field->flags & ~s->bit;
        field->FlagsChanged(old);
    } else if (name == "type") {
        const std::string t = in.ToUtf8(value);
        // Any other word leaves the type as it was.
        if (strcasecmp(t.c_str(), "dynamic") == 0)
            field->flags |= EditText::kReadOnly;
        else if (strcasecmp(t.c_str(), "input") == 0)
            field->flags &= ~uint32_t(EditText::kReadOnly);
    } else if (name == "autoSize") {
        int32_t mode = 0;
        if (value.IsBoolean()) {
            mode = value.AsBool() ? 1 : 0;
        } else {
            const std::string t = in.ToUtf8(value);
            for (int32_t i = 1; i < 4; ++i)
                if (strcasecmp(t.c_str(), kAutoSizeNames[i]) == 0)
                    mode = i;
        }
        field->autoSize = mode;
        field->autoSized = false;
        field->ApplyAutoSize();
    } else if (name == "borderColor" || name == "backgroundColor") {
        (name == "borderColor" ? field->borderColor : field->backgroundColor) = OpaqueColor(in.ToInt32(value));
        field->Relayout();
    } else if (name == "textColor") {
        field->SetTextColor(OpaqueColor(in.ToInt32(value)));
    } else if (name == "maxChars") {
        field->maxChars = value.IsNullish() ? 0 : in.ToInt32(value);
    } else {
        // `length` and the measures are read only.
        return name == "length" || name == "textWidth" || name == "textHeight";
    }
    return true;
}

} // namespace

ActionRunner::ActionRunner(DisplayList& list, ScriptThread* root, Interpreter::Output trace, corvex::GC* heap)
    : list_(list), root_(root), interp_(std::move(trace), heap)
{
    interp_.SetClipHost(this);
    // The blocks and calls that run stand on the display list's stack of runs, where the
    // system scope's run and the forgetting of a timeline's blocks find them.
    interp_.SetActionRuns(&list_.actionRuns);
    ApplyScriptLimits(list_.scriptRecursionLimit, list_.scriptTimeoutMs);
    list_.scriptLimits = [this](int32_t recursion, int32_t timeoutMs) { ApplyScriptLimits(recursion, timeoutMs); };
    interp_.bitmapHost = std::make_shared<BitmapDataHost>();
    interp_.bitmapHost->Follow(&list_);
    // The pixels of script bitmaps count toward the player's collection budget, as those of
    // the other language do. An interpreter's own collector goes before the display list
    // that may still hold bitmaps, so only the player's is told.
    interp_.bitmapHost->gc = heap;
    list_.clipEventHandlers = [this](ScriptThread* clip) { return interp_.ClipHandlerMask(clip); };
    list_.timelineRemoved = [this](ScriptThread* clip) { interp_.ClipRemoved(clip); };
    list_.textFieldPlaced = [this](SObject* node) { SyncBoundTextField(node); };
    list_.runningActionVersion = [this] { return interp_.Running() ? interp_.Version() : 0; };
    list_.movieVariables = [this](ScriptPlayer* movie, const std::string& name, const std::string& value) {
        SetClipVariable(movie, name, value);
    };
    // The player core asks clips' script objects for properties such as "trackAsMenu", and
    // for the clip that serves as a clip's "hitArea".
    list_.scriptBooleanProperty = [this](const SObject* node, const char* name) -> int32_t {
        int32_t answer = -1;
        AskClip(node, name, [&](const ScriptAtom& v) { answer = interp_.ToBoolean(v) ? 1 : 0; });
        return answer;
    };
    list_.scriptClipProperty = [this](const SObject* node, const char* name) -> SObject* {
        SObject* answer = nullptr;
        AskClip(node, name, [&](const ScriptAtom& v) {
            if (ScriptObject* o = v.AsObject(); o && o->IsClip() && o->GetSObject())
                answer = o->GetSObject()->rootObject;
        });
        return answer;
    };
    // Keyboard navigation moves the focus as Selection.setFocus does: the clips hear of it.
    list_.moveFocus = [this](SObject* taken) { MoveFocus(taken); };
    // A clip dragged when the player resets may stay (the root's): it is dragged no more.
    list_.pointerStateCleared = [this] { drag_ = Drag(); };
    list_.localConnections = [this] { return FirstLocalConnectionManager(interp_); };
    list_.releaseLocalConnections = [this] { ReleaseLocalConnections(interp_); };
    // What a delivered call queued runs with it.
    list_.serviceLocalConnections = [this] {
        if (IdleLocalConnections(interp_)) DoActions();
    };
    list_.runQueuedActions = [this] { DoActions(); };
    list_.runConstructActions = [this] { RunConstructActions(); };
    // A button, or a clip acting as one, whose `enabled` is false takes no pointer events.
    list_.isEnabled = [this](const SObject* node) {
        return !list_.scriptBooleanProperty || list_.scriptBooleanProperty(node, "enabled") != 0;
    };
    list_.loadInlineImage = [this](SObject* content, const std::string& url, bool checkPolicyFile) {
        LoadInlineImage(content, url, checkPolicyFile);
    };
}

bool ActionRunner::AskClip(const SObject* node, const char* name, const std::function<void(const ScriptAtom&)>& answer)
{
    if (!node->thread)
        return false;
    ScriptObject* o = interp_.ClipObject(node->thread);
    if (!o)
        return false;
    // Read (and a getter run) in the sandbox of the clip's movie and by its version's rules of
    // names and truth, whoever asks.
    struct Version {
        Interpreter& in;
        int32_t saved;
        ~Version() { in.SetVersion(saved); }
    } version{interp_, interp_.Version()};
    Interpreter::SecurityScope sandbox(interp_);
    if (node->character && node->character->movie)
        interp_.SetVersion(node->character->movie->GetMovieVersion());
    sandbox.EnterForClip(node->thread);
    ScriptAtom v;
    if (!interp_.GetMember(o, interp_.Name(name), &v) || v.IsUndefined())
        return false;
    answer(v);
    return true;
}

ActionRunner::~ActionRunner()
{
    list_.clipEventHandlers = nullptr;
    list_.timelineRemoved = nullptr;
    list_.textFieldPlaced = nullptr;
    list_.runningActionVersion = nullptr;
    list_.scriptLimits = nullptr;
    list_.movieVariables = nullptr;
    list_.scriptBooleanProperty = nullptr;
    list_.scriptClipProperty = nullptr;
    list_.isEnabled = nullptr;
    list_.moveFocus = nullptr;
    list_.pointerStateCleared = nullptr;
    list_.localConnections = nullptr;
    list_.releaseLocalConnections = nullptr;
    list_.serviceLocalConnections = nullptr;
    list_.runQueuedActions = nullptr;
    list_.runConstructActions = nullptr;
    list_.loadInlineImage = nullptr;
}

void ActionRunner::ApplyScriptLimits(int32_t recursion, int32_t timeoutMs) {
    // What the movie leaves unset is the player's default.
    interp_.SetLimits(recursion > 0 ? recursion : list_.DefaultRecursionLimit(),
                      timeoutMs > 0 ? timeoutMs : Interpreter::kDefaultTimeoutMs);
}

int32_t ActionRunner::RunQueued() {
    const int32_t ran = RunQueuedBlocks();
    interp_.RunFrameServices();
    // Intervals and other services store variables too.
    SyncStoredBoundFields();
    return ran;
}

int32_t ActionRunner::RunQueuedBlocks() {
    // What the loads raised since the last frame runs first; a loaded movie's init event
    // follows its first frame's blocks, and what it queues runs with them.
    loads_.DeliverEvents();
    int32_t ran = RunLists();
    if (loads_.DeliverInits()) ran += RunLists();
    // Clips kept for their unload actions go now that those have run.
    list_.PurgeRemovedClips();
    const uint64_t scrolls = fieldScrollsQueued_;
    SyncBoundTextFields();
    // Fields that scrolled in this run are heard of in it.
    if (fieldScrollsQueued_ != scrolls)
        ran += RunLists();
    return ran;
}

void ActionRunner::InActionsRun(const std::function<void()>& run) {
    list_.InPseudoFrame("[avm1]", [&] {
        corvex::TelemetrySpan span(list_.TelemetrySession(), ".as.doactions");
        run();
    });
}

bool ActionRunner::KeepsScriptTimeLimit() { return list_.playerScriptTimeLimitStops != nullptr; }

void ActionRunner::ScriptPeriodStarted() {
    if (list_.playerScriptPeriodStarted)
        list_.playerScriptPeriodStarted();
}

bool ActionRunner::ScriptTimeLimitStops() {
    return list_.playerScriptTimeLimitStops && list_.playerScriptTimeLimitStops();
}

void ActionRunner::DoActions() {
    if (runningLists_)
        return;
    RunLists();
    list_.PurgeRemovedClips();
    SyncBoundTextFields();
}

uint32_t ActionRunner::HostJitter(bool timer) {
    CorePlayer* player = loads_.streamPlayer;
    const PlatformGlobals* globals = player ? player->Globals() : nullptr;
    ScriptThread* root = Root();
    if (!globals || !root || !root->movie)
        return 0;
    CorePlayer::JitterCache& cache = player->jitterCache;
    if (!cache.computed) {
        const std::string host = UrlDomainPart(root->movie->url);
        cache.eventJitter = std::max(0, GetEventJitter(globals, host.c_str()));
        cache.timerJitter = std::max(0, GetTimerJitter(globals, host.c_str()));
        cache.computed = true;
    }
    return uint32_t(timer ? cache.timerJitter : cache.eventJitter);
}

uint32_t ActionRunner::EventJitterMicros() { return HostJitter(false); }

uint32_t ActionRunner::TimerJitterMicros() { return HostJitter(true); }

bool ActionRunner::HasQueuedActions() { return list_.initActions.head || list_.frameActions.head; }

int32_t ActionRunner::RunLists() {
    const bool was = runningLists_;
    runningLists_ = true;
    const bool timed = interp_.TimedPassOpen();
    if (!timed)
        interp_.OpenTimedPass();
    if (!was)
        interp_.HoldActionsEnd(true);
    struct Restore {
        bool& flag;
        bool value;
        Interpreter& interp;
        bool timed;
        ~Restore()
        {
            flag = value;
            if (!timed)
                interp.CloseTimedPass();
            if (!value)
                interp.HoldActionsEnd(false);
        }
    } restore{runningLists_, was, interp_, timed};
    int32_t ran = 0;
    auto pass = [&] {
        ran = RunListsOnce();
        // The pass was the run: what ends with a run of actions ends now, unless a run that
        // called the pass goes on.
        if (!was && !interp_.Running())
            interp_.RunActionsEndServices();
    };
    // The blocks queued for the pass run as one run of actions, as the profiler and the
    // telemetry see it; a pass with nothing queued is none.
    if (HasQueuedActions())
        interp_.InActionsRun(pass);
    else
        pass();
    return ran;
}

int32_t ActionRunner::RunListsOnce() {
    int32_t ran = 0;
    // The pass's blocks share the local registers (those of one security context).
    struct Pass {
        Interpreter& interp;
        const bool opened = interp.OpenBlockPass();
        ~Pass()
        {
            if (opened)
                interp.CloseBlockPass();
        }
    } pass{interp_};
    // A dragged clip keeps to the pointer as the frame moves things under it.
    if (drag_.clip.get())
        FollowDrag();
    // Init actions go first, also those queued while a frame block runs.
    for (;;) {
        ::ActionList* list = list_.initActions.head ? &list_.initActions : list_.frameActions.head ? &list_.frameActions : nullptr;
        if (!list || !RunHead(list, ran))
            break;
    }
    return ran;
}

// Runs the first block of the list, which leaves it first; false when what ran stopped
// everything.
bool ActionRunner::RunHead(::ActionList* list, int32_t& ran)
{
    ActionNode* node = list->head;
    const uint8_t* data = node->data;
    const int32_t length = node->length;
    const int32_t eventIndex = node->eventIndex;
    ScriptThread* target = node->target;
    // The node leaves its list before it runs: a block may queue more.
    list->PopAndDestroy();
    if (!target || target->closed)
        return true;
    // A node without bytes or event: a clip just placed gets its registered class.
    if (!data && eventIndex < 0) {
        if (!interp_.BindClipClass(target)) {
            DropAfterAbort();
            return false;
        }
        return true;
    }
    int32_t version = target->movie ? target->movie->version : 10;
    // A text field's change (its inline image arrived) or scroll: its listeners hear it
    // with the field as argument; no event bit stands for either.
    if (!data && (eventIndex == kFieldChangedEvent || eventIndex == kFieldScrolledEvent)) {
        const bool scrolled = eventIndex == kFieldScrolledEvent;
        if (EditText* field = scrolled && NodeOf(target) ? NodeOf(target)->TextField() : nullptr)
            field->scrollerQueued = false;
        ScriptObject* o = IsTextField(target) ? interp_.ClipObject(target) : nullptr;
        if (o) {
            ++ran;
            if (!natives::TellTextFieldListeners(interp_, o, scrolled ? "onScroller" : "onChanged", version)) {
                DropAfterAbort();
                return false;
            }
        }
        return true;
    }
    // Load is queued for every clip; only a defined handler runs.
    if (!data && !(eventIndex < 32 && (interp_.ClipHandlerMask(target) >> eventIndex & 1)))
        return true;
    ++ran;
    // A node without bytes calls the clip's handler of its event.
    const bool ok = data ? interp_.RunBlock(data, length, version, target)
                         : interp_.CallClipHandler(target, eventIndex, version);
    if (!ok) {
        DropAfterAbort();
        return false;
    }
    return true;
}

void ActionRunner::RunConstructActions()
{
    // The construct event's blocks run at once, inside whatever runs now.
    const bool timed = interp_.TimedPassOpen();
    if (!timed)
        interp_.OpenTimedPass();
    int32_t ran = 0;
    // What an abort leaves the display list drops.
    while (list_.constructActions.head && RunHead(&list_.constructActions, ran)) {
    }
    if (!timed)
        interp_.CloseTimedPass();
}

void ActionRunner::DropAfterAbort()
{
    // A limit or malformed code stopped everything that ran: what was queued goes too.
    ++aborts_;
    list_.initActions.Clear();
    list_.frameActions.Clear();
    interp_.ClearAbort();
    // The fields' scroll events went with the rest: a later scroll queues one again.
    ForEachTextField([](EditText* field) {
        field->scrollerQueued = false;
        return false;
    });
}

void ActionRunner::DeliverKey(bool down, int32_t keyCode, int32_t ascii, int32_t version)
{
    SetKeyState(down, keyCode, ascii);
    if (!avm1::DeliverKey(interp_, down, keyCode, ascii, version))
        DropAfterAbort();
}

void ActionRunner::SetKeyState(bool down, int32_t keyCode, int32_t ascii)
{
    // The event goes to the focused object: its movie's sandbox guards what Key tells of it.
    SObject* focus = list_.keyboardFocus;
    ScriptPlayer* movie = focus && focus->character ? focus->character->movie : nullptr;
    interp_.Keys().eventContext = movie ? movie->securityContext : nullptr;
    avm1::SetKeyState(interp_, down, keyCode, ascii);
}

std::string ActionRunner::ExportName(ScriptThread* clip)
{
    SObject* node = NodeOf(clip);
    if (!node || (node->kind != kCharSprite && node->kind != kCharSpriteExternal) || !node->character)
        return std::string();
    return node->character->exportName;
}

SObject* ActionRunner::NodeOf(ScriptThread* clip) { return clip && !clip->closed ? clip->rootObject : nullptr; }

ScriptThread* ActionRunner::ThreadOf(SObject* node)
{
    if (!node)
        return nullptr;
    if (node->ownThread)
        return node->ownThread;
    ScriptThread* root = Root();
    if (root && node == root->rootObject)
        return root;
    // Another level's main timeline.
    if (node->parent == list_.Root() && node->thread && !node->thread->closed)
        return node->thread;
    // The main timeline of a movie that took the place of a clip it was loaded into.
    ScriptThread* t = node->thread;
    if (t && !t->closed && t->rootObject == node && t->movie && t->movie->takesClipPlace)
        return t;
    return nullptr;
}

ScriptThread* ActionRunner::Root()
{
    if (ScriptThread* root = root_.get())
        return root;
    // Level 0: the timeline of the display list's first child.
    for (SObject* c = list_.Root()->firstChild; c; c = c->nextSibling)
        if (!c->destroyed && c->thread && !c->thread->closed)
            return c->thread;
    return nullptr;
}

void ActionRunner::Levels(std::vector<ScriptThread*>* levels)
{
    ScriptThread* root = Root();
    if (root)
        levels->push_back(root);
    // The list keeps its children in depth order, and a level's depth is its number.
    for (SObject* c = list_.Root()->firstChild; c; c = c->nextSibling)
        if (!c->destroyed && c->thread && !c->thread->closed && c->thread != root)
            levels->push_back(c->thread);
}

ScriptThread* ActionRunner::Level(int32_t level)
{
    if (level == 0)
        return Root();
    for (SObject* c = list_.Root()->firstChild; c; c = c->nextSibling)
        if (c->depth == level && !c->destroyed && c->thread && !c->thread->closed)
            return c->thread;
    return nullptr;
}

ScriptThread* ActionRunner::Parent(ScriptThread* clip)
{
    if (!clip || clip == Root())
        return nullptr;
    SObject* node = NodeOf(clip);
    for (SObject* p = node ? node->parent : nullptr; p; p = p->parent)
        if (ScriptThread* t = ThreadOf(p))
            return t;
    return nullptr;
}

ScriptThread* ActionRunner::Child(ScriptThread* clip, const std::string& name, bool caseSensitive)
{
    SObject* node = NodeOf(clip);
    if (!node || name.empty())
        return nullptr;
    for (SObject* c = node->firstChild; c; c = c->nextSibling) {
        if (c->destroyed || c->name.empty())
            continue;
        bool same = caseSensitive ? c->name == name : strcasecmp(c->name.c_str(), name.c_str()) == 0;
        if (same)
            if (ScriptThread* t = ThreadOf(c))
                return t;
    }
    return nullptr;
}

void ActionRunner::ChildNames(ScriptThread* clip, std::vector<std::string>* names)
{
    SObject* node = NodeOf(clip);
    for (SObject* c = node ? node->firstChild : nullptr; c; c = c->nextSibling)
        if (!c->destroyed && !c->name.empty() && ThreadOf(c))
            names->push_back(c->name);
}

void ActionRunner::Play(ScriptThread* clip) { clip->Play(true); }

void ActionRunner::Stop(ScriptThread* clip) { clip->Stop(); }

void ActionRunner::GotoFrame(ScriptThread* clip, int32_t frame, bool play)
{
    if (clip->frameCount > 0 && frame >= clip->frameCount)
        frame = clip->frameCount - 1;
    clip->GotoFrameAndStop(std::max(frame, 0));
    if (play)
        clip->Play(false);
    // A seek back rebuilds the timeline from its first frame: a script doing little else
    // would otherwise run far past its time limit between two looks at the clock.
    interp_.DueTimeCheck();
}

bool ActionRunner::GotoLabel(ScriptThread* clip, const std::string& label, bool play, bool anyCase)
{
    int32_t version = clip->movie ? clip->movie->version : 10;
    int frame = clip->FindFrameLabel(label.c_str(), 0, !anyCase && version >= 7);
    if (frame < 0)
        return false;
    GotoFrame(clip, frame, play);
    return true;
}

void ActionRunner::StopAllSounds(ScriptThread* clip)
{
    MovieHost* host = clip ? clip->host : nullptr;
    CSoundMixer* mixer = host ? host->GetSoundMixer() : nullptr;
    SoundPlayerLink* player = host ? host->GetSoundPlayer() : nullptr;
    if (mixer && player)
        mixer->StopPlayerSounds(player);
}

ScriptBuffer* ActionRunner::FrameActions(ScriptThread* clip, int32_t frame, const std::string* label,
                                         std::vector<std::pair<int32_t, int32_t>>* blocks)
{
    if (label) {
        const int32_t version = clip->movie ? clip->movie->version : 10;
        frame = clip->FindFrameLabel(label->c_str(), 0, version >= 7);
    }
    if (frame < 0 || !clip->FrameActionRanges(frame, blocks) || !clip->reader.buffer)
        return nullptr;
    clip->reader.buffer->AddRef();
    return clip->reader.buffer;
}

void ActionRunner::NextFrame(ScriptThread* clip)
{
    GotoFrame(clip, clip->currentFrame + 1 < clip->frameCount ? clip->currentFrame + 1 : clip->currentFrame, false);
}

void ActionRunner::PrevFrame(ScriptThread* clip) { GotoFrame(clip, clip->currentFrame > 0 ? clip->currentFrame - 1 : 0, false); }

namespace {

// The clip's extent in its parent's space, twips, strokes included.
double Extent(const SObject* node, bool horizontal)
{
    SRECT r = node->GetBounds(false, false);
    if (r.IsEmpty())
        return 0;
    return horizontal ? double(r.xmax) - r.xmin : double(r.ymax) - r.ymin;
}

// Scales and rotation read back to a millionth so that what script set reads back unchanged.
double Tidy(double v) { return std::round(v * 1e6) / 1e6; }

} // namespace

RenderQuality ActionRunner::Quality()
{
    RenderQuality q;
    return list_.GetRenderQuality(&q) ? q : quality_;
}

void ActionRunner::SetQuality(const RenderQuality& quality)
{
    quality_ = quality;
    list_.SetRenderQuality(quality);
}

// High unless the quality is high (or best), then low. Only the level switches (and the player
// stops choosing it): a best quality is best again when it comes back to high.
void ActionRunner::ToggleQuality()
{
    RenderQuality q = Quality();
    q.level = q.level == 2 ? 0 : 2;
    q.autoQuality = false;
    q.linear = false;
    SetQuality(q);
}

bool ActionRunner::ClipHasOwnFocusRect(ScriptThread* clip)
{
    return clip && clip->movie && clip != clip->movie && MovieVersion(clip) >= 6;
}

void ActionRunner::RefreshTabFocusRect()
{
    // A shown highlight follows the setting of the object it is on.
    if (SObject* focused = list_.tabFocus; focused && list_.keyboardFocus == focused && !focused->TextField())
        list_.SetTabFocus(focused, DisplayList::kFocusByKeys, true);
}

void ActionRunner::ReleaseFocusOfHidden(SObject* node)
{
    // Only what lies below the stage's own root counts.
    auto within = [&](const SObject* n) {
        for (; n && n != list_.Root(); n = n->parent)
            if (n == node)
                return true;
        return false;
    };
    SObject* focus = list_.keyboardFocus && !list_.keyboardFocus->destroyed ? list_.keyboardFocus : nullptr;
    SObject* tab = list_.tabFocus && !list_.tabFocus->destroyed ? list_.tabFocus : nullptr;
    // Typing and Enter never go to what cannot be seen: the focus goes nowhere (its holder
    // hears of it), and the highlight and Tab's place go with it.
    if (within(focus) || within(tab))
        list_.SetTabFocus(nullptr, DisplayList::kFocusByKeys, false);
}

bool ActionRunner::LegacyMatrixMode()
{
    // Code of version 4 and before, unless the root movie is of version 8 or later.
    if (!interp_.Running() || interp_.Version() > 4)
        return false;
    const SObject* level0 = list_.Root()->firstChild;
    const ScriptPlayer* root = level0 && level0->thread ? level0->thread->movie : nullptr;
    return !root || root->GetMovieVersion() < 8;
}

void ActionRunner::LegacyMatrixChanged(SObject* node)
{
    // The scales and rotation kept beside the matrix follow it.
    node->UpdateTransformProperties();
    node->Modify();
}

ScriptAtom ActionRunner::GetProperty(ScriptThread* clip, int32_t index)
{
    SObject* node = NodeOf(clip);
    if (!node)
        return ScriptAtom();
    // Buttons and text fields have no frames and are never dragged.
    const bool framed = index != kPropCurrentFrame && index != kPropTotalFrames && index != kPropFramesLoaded &&
                        index != kPropDropTarget;
    if (!framed && (node->kind == kCharButton || node->TextField()))
        return ScriptAtom();
    switch (index) {
    case kPropX:
    case kPropY: {
        // A text field is where its rectangle's corner lands.
        SPOINT at{node->matrix.tx, node->matrix.ty};
        if (const EditText* field = node->TextField(); field && !field->definedBounds.IsEmpty()) {
            const SRECT placed = node->matrix.TransformRect(field->definedBounds);
            at = SPOINT{placed.xmin, placed.ymin};
        }
        return ScriptAtom::Number((index == kPropX ? at.x : at.y) / kTwipsPerPixel);
    }
    case kPropXScale:
    case kPropYScale:
        if (LegacyMatrixMode())
            return ScriptAtom::Number(avm1::LegacyMatrixScale(node->matrix, index == kPropXScale));
        return ScriptAtom::Number(Tidy(index == kPropXScale ? node->xScale : node->yScale));
    case kPropRotation:
        if (LegacyMatrixMode())
            return ScriptAtom::Number(avm1::LegacyMatrixRotation(node->matrix));
        return ScriptAtom::Number(Tidy(node->rotation));
    case kPropCurrentFrame:
        return ScriptAtom::Int(std::max(clip->currentFrame, 0) + 1);
    case kPropTotalFrames:
        return ScriptAtom::Int(clip->frameCount);
    case kPropFramesLoaded: {
        // A main timeline counts what has arrived; a sprite is whole once defined.
        int32_t loaded = clip->frameCount;
        if (clip->movie && clip == clip->movie && clip->movie->framesLoaded != ScriptPlayer::kAllFramesLoaded)
            loaded = std::clamp(clip->movie->framesLoaded + 1, 0, clip->frameCount); // it holds the last index
        return ScriptAtom::Int(loaded);
    }
    case kPropVisible:
        return ScriptAtom::Boolean((node->flags & SObject::kVisible) != 0);
    case kPropAlpha:
        return ScriptAtom::Number(node->cxform.multiply[ColorTransform::kAlpha] * 100.0 / 256.0);
    case kPropName:
        return ScriptAtom::Utf8(node->name.c_str());
    case kPropTarget: {
        // A locked root met on the way up ends the path when it or its parent is of a movie of
        // version 8 or later.
        ScriptThread* root = Root();
        ScriptThread* t = clip;
        while (t && t != root && !LockRoot(t))
            t = Parent(t);
        auto from8 = [](const ScriptThread* x) { return x && x->movie && x->movie->GetMovieVersion() >= 8; };
        const bool toLockedRoot = t && t != root && (from8(t) || from8(Parent(t)));
        return ScriptAtom::Utf8(TargetPathOf(clip, false, toLockedRoot).c_str());
    }
    case kPropWidth:
    case kPropHeight:
        return ScriptAtom::Number(Extent(node, index == kPropWidth) / kTwipsPerPixel);
    case kPropDropTarget:
        return ScriptAtom::Utf8(node->Aux().dropTargetPath.c_str());
    case kPropUrl:
        return ScriptAtom::Utf8(clip->movie ? clip->movie->url.c_str() : "");
    case kPropQuality: {
        const char* name = Quality().Name();
        return name ? ScriptAtom::Utf8(name) : ScriptAtom();
    }
    case kPropHighQuality: {
        // 0 low, 1 high, 2 best.
        const RenderQuality q = Quality();
        return ScriptAtom::Int(q.level != 2 ? 0 : q.best ? 2 : 1);
    }
    case kPropFocusRect:
        // A clip of a version 6 movie has a setting of its own; null leaves it to the movie's.
        if (ClipHasOwnFocusRect(clip)) {
            const int32_t own = node->GetFocusRect();
            return own < 0 ? ScriptAtom::Null() : ScriptAtom::Boolean(own != 0);
        }
        // Movies before version 6 knew the setting as a number.
        if (const int32_t version = MovieVersion(clip); version >= 0 && version < 6)
            return ScriptAtom::Int(focusRect_ ? 1 : 0);
        return ScriptAtom::Boolean(focusRect_);
    case kPropSoundBufTime:
        if (SoundPlayerLink* player = clip->host ? clip->host->GetSoundPlayer() : nullptr)
            return ScriptAtom::Int(player->GetSoundBufferTime());
        return ScriptAtom::Int(soundBufTime_);
    case kPropXMouse:
    case kPropYMouse:
        return ScriptAtom::Number(MouseIn(clip, index == kPropXMouse));
    default:
        return ScriptAtom();
    }
}

void ActionRunner::SetProperty(ScriptThread* clip, int32_t index, const ScriptAtom& value, double number)
{
    SObject* node = NodeOf(clip);
    if (!node)
        return;
    // The clips of a context whose exact domain is forced (the player's own movies) are
    // changed by their own code only.
    if (const ScriptObject* o = interp_.ExistingClipObject(clip)) {
        const SecurityContext* own = o->GetSecurityContext();
        const SecurityContext* code = interp_.CurrentSecurityContext();
        if (own && own->IsExactDomainForced() && code && code != own)
            return;
    }
    const bool finite = std::isfinite(number);
    switch (index) {
    case kPropX:
    case kPropY: {
        if (!finite)
            return;
        // Positions past what twips hold stop at its ends.
        double twips = std::clamp(std::trunc(number * kTwipsPerPixel), -2147483648.0, 2147483647.0);
        // A text field's rectangle corner goes where asked.
        if (const EditText* field = node->TextField(); field && !field->definedBounds.IsEmpty()) {
            const SPOINT corner =
                node->matrix.TransformVector(SPOINT{field->definedBounds.xmin, field->definedBounds.ymin});
            twips = std::clamp(twips - (index == kPropX ? corner.x : corner.y), -2147483648.0, 2147483647.0);
        }
        int32_t& translation = index == kPropX ? node->matrix.tx : node->matrix.ty;
        if (translation != int32_t(twips)) {
            translation = int32_t(twips);
            node->Modify(SObject::kChanged | SObject::kMoved);
        }
        break;
    }
    case kPropXScale:
    case kPropYScale:
        if (!finite)
            return;
        if (LegacyMatrixMode()) {
            if (avm1::SetLegacyMatrixScale(&node->matrix, index == kPropXScale, number))
                LegacyMatrixChanged(node);
            return;
        }
        node->SetTransformProperty(index, number);
        node->Modify();
        break;
    case kPropRotation: {
        if (!finite)
            return;
        if (LegacyMatrixMode()) {
            if (avm1::SetLegacyMatrixRotation(&node->matrix, number))
                LegacyMatrixChanged(node);
            return;
        }
        // Kept within -180 to 180.
        double degrees = std::fmod(number, 360.0);
        if (degrees > 180)
            degrees -= 360;
        else if (degrees < -180)
            degrees += 360;
        node->SetTransformProperty(index, degrees);
        node->Modify();
        break;
    }
    case kPropAlpha: {
        if (!finite)
            return;
        const int16_t alpha = int16_t(std::clamp(std::trunc(number * 2.56), -32768.0, 32767.0));
        // The clip is the script's from now on, whatever the value: the timeline's moves of
        // its depth no longer reach it.
        node->flags |= SObject::kScriptModified;
        if (alpha == node->cxform.multiply[ColorTransform::kAlpha])
            break;
        // Back at 100 % with no other terms the transform is the identity again.
        ColorTransform cx = node->cxform;
        cx.multiply[ColorTransform::kAlpha] = alpha;
        natives::UpdateColorTransformKind(cx);
        node->SetColorTransform(cx);
        node->Modify();
        break;
    }
    case kPropVisible: {
        // A value that is no number (NaN) leaves the clip as it is.
        if (std::isnan(number))
            return;
        const bool visible = number != 0;
        if (visible != ((node->flags & SObject::kVisible) != 0)) {
            node->flags ^= SObject::kVisible;
            node->flags |= SObject::kVisibilityChanged;
        }
        if (!visible)
            ReleaseFocusOfHidden(node);
        if (!node->destroyed)
            node->Modify();
        break;
    }
    case kPropWidth:
    case kPropHeight:
        // Negative and undefined sizes leave the clip as it is. A size set takes the clip from
        // its timeline, and a highlight shown on it follows its new bounds.
        if (number >= 0) {
            node->SetTransformProperty(index, number);
            node->flags |= SObject::kScriptModified;
            RefreshTabFocusRect();
        }
        break;
    case kPropName:
        // Any value names the clip by its text (an object by its toString).
        if (StringRep16* name = interp_.ToName(value)) {
            node->name = name->ToUTF8();
            RefreshBoundTextFields(node);
        }
        break;
    case kPropQuality:
        // The value's text; an unknown name changes nothing.
        if (RenderQuality q; q.SetByName(interp_.ToUtf8(value).c_str()))
            SetQuality(q);
        break;
    case kPropHighQuality:
        // Low for 0, else high, best above 1.5; the player stops choosing it. The views are
        // drawn again only for a change.
        if (!std::isnan(number)) {
            const RenderQuality was = Quality();
            RenderQuality q = was;
            q.level = number == 0 ? 0 : 2;
            q.best = number > 1.5;
            q.autoQuality = false;
            if (!(q == was))
                SetQuality(q);
        }
        break;
    case kPropFocusRect:
        if (ClipHasOwnFocusRect(clip)) {
            node->SetFocusRect(value.IsNullish() ? -1 : interp_.ToBoolean(value) ? 1 : 0);
        } else {
            if (std::isnan(number))
                break;
            focusRect_ = number != 0;
            // The movie-wide default of the focus highlight.
            list_.focusRectDefault = focusRect_;
        }
        RefreshTabFocusRect();
        break;
    case kPropSoundBufTime: {
        // The player's own setting: only code that may act on the root movie changes it.
        const SecurityContext* code = interp_.CurrentSecurityContext();
        if (std::isnan(number) || (code && !code->CanAccessRoot()))
            break;
        const int32_t seconds = int32_t(std::clamp(std::trunc(number), -2147483648.0, 2147483647.0));
        if (SoundPlayerLink* player = clip->host ? clip->host->GetSoundPlayer() : nullptr)
            player->SetSoundBufferTime(seconds);
        else
            soundBufTime_ = seconds;
        break;
    }
    default:
        // The read-only ones.
        break;
    }
}

void ActionRunner::RemoveClip(ScriptThread* clip, int32_t version)
{
    // Script-made clips live from depth 0x4000 up; timeline ones below stay.
    constexpr int32_t kFirstScriptDepth = 0x4000;
    const int32_t end = version <= 8 ? 0x104000 : 0x7EFFFFF0;
    SObject* node = NodeOf(clip);
    if (!node || clip == Root() || !node->parent || node->depth < kFirstScriptDepth || node->depth >= end)
        return;
    ScriptThread* parent = Parent(clip);
    if (parent && parent->rootObject == node->parent)
        ScriptThread::ReplaceClip(parent, clip, false, false);
}

ScriptThread* ActionRunner::DuplicateClip(ScriptThread* clip, const std::string& name, int32_t depth)
{
    SObject* node = NodeOf(clip);
    if (!node || clip->IsMainTimeline() || uint32_t(depth) > uint32_t(ScriptThread::kMaxScriptDisplayDepth))
        return nullptr;
    ScriptThread* parent = Parent(clip);
    if (!parent || parent->rootObject != node->parent)
        return nullptr;
    return ThreadOf(ScriptThread::DuplicateClip(parent, clip, name.c_str(), depth));
}

bool ActionRunner::GetFieldProperty(ScriptThread* clip, const std::string& name, ScriptAtom* out)
{
    SObject* node = NodeOf(clip);
    EditText* field = node ? node->TextField() : nullptr;
    if (!field)
        return false;
    // The text and its measures are read as the field's variable has them now.
    if (name == "text" || name == "htmlText" || name == "length" || name == "textWidth" || name == "textHeight" ||
        name == "scroll" || name == "maxscroll" || name == "bottomScroll" || name == "hscroll" ||
        name == "maxhscroll") {
        // Stores waiting for their fields are taken first: taking one may store this field's.
        DisplayList::NodeWatch watch(list_, node);
        SyncStoredBoundFields();
        if (!watch.node || node->TextField() != field || !SyncBoundTextField(node)) {
            *out = ScriptAtom();
            return true;
        }
    }
    // What a change left to lay out is laid out before the field is read.
    field->LayOutIfPending();
    if (name == "text" || name == "htmlText") {
        const std::u16string t = name == "htmlText" ? field->GetHtmlText() : field->ScriptText();
        *out = FieldString(t, field->GetMovieVersion());
        return true;
    }
    // The measures are those of the path the field is drawn on, also before it is drawn.
    if (name == "textWidth" || name == "textHeight" || name == "maxscroll" || name == "bottomScroll" ||
        name == "hscroll" || name == "maxhscroll")
        node->PrepareFieldMeasures();
    if (name == "textWidth" || name == "textHeight") {
        const double twips = name == "textWidth" ? field->LayoutToFieldX(field->GetTextWidth())
                                                 : field->LayoutToFieldY(field->GetTextHeight());
        *out = ScriptAtom::Number(std::trunc(twips / kTwipsPerPixel));
        return true;
    }
    if (GetFieldMember(field, name, out) || natives::GetTextFieldEditMember(interp_, field, name, out) ||
        GetFieldDrawingMember(field, name, out))
        return true;
    if (name == "styleSheet") {
        *out = natives::GetTextFieldStyleSheet(field);
        return true;
    }
    return (name == "tabIndex" || name == "filters") && GetDisplayMember(clip, node, name, out);
}

bool ActionRunner::GetClipMember(ScriptThread* clip, const std::string& name, ScriptAtom* out)
{
    // Quick calls by name rely on no other name being answered here.
    if (name.empty() || (name[0] != '_' && !IsClipMemberName(name)))
        return false;
    SObject* node = NodeOf(clip);
    if (!node)
        return false;
    // A field's own members are the properties of TextField.prototype, which scripts may
    // override, delete or reach through super.
    if (node->TextField() && natives::IsTextFieldPropertyName(name))
        return false;
    return GetDisplayMember(clip, node, name, out);
}

bool ActionRunner::GetDisplayProperty(ScriptThread* clip, const std::string& name, ScriptAtom* out)
{
    SObject* node = NodeOf(clip);
    return node && GetDisplayMember(clip, node, name, out, true);
}

bool ActionRunner::SetDisplayProperty(ScriptThread* clip, const std::string& name, const ScriptAtom& value)
{
    SObject* node = NodeOf(clip);
    return node && SetDisplayMember(clip, node, name, value, true);
}

namespace {

// Buttons took a scale-9 grid for script with version 8 movies: one that an older movie defined
// keeps none, whatever version of code asks.
bool ButtonOfOlderMovie(const SObject* node)
{
    const ScriptPlayer* movie = node->character ? node->character->movie : nullptr;
    return node->kind == kCharButton && movie && movie->GetMovieVersion() < 8;
}

} // namespace

bool ActionRunner::GetDisplayMember(ScriptThread* clip, SObject* node, const std::string& name, ScriptAtom* out,
                                    bool everyVersion)
{
    if (name == "_lockroot") {
        *out = ScriptAtom::Boolean(LockRoot(clip));
        return true;
    }
    if (name == "tabIndex") {
        // -1 is the unset index; any other value, negative ones too, is the script's.
        *out = node->tabIndex == -1 ? ScriptAtom() : ScriptAtom::Int(node->tabIndex);
        return true;
    }
    // The rest came with version 8: older movies keep ordinary members of those names.
    if (!everyVersion && interp_.Version() < 8)
        return false;
    if (name == "blendMode") {
        // Modes without a name (0, and 15) read as undefined.
        const char* mode = node->blendMode >= 1 ? SObject::BlendModeName(node->blendMode) : nullptr;
        *out = mode ? ScriptAtom::Utf8(mode) : ScriptAtom();
        return true;
    }
    if (name == "cacheAsBitmap") {
        *out = ScriptAtom::Boolean(node->GetCacheAsBitmapProperty());
        return true;
    }
    if (name == "filters") {
        *out = natives::FiltersToScript(interp_, list_.GetFilters(node));
        return true;
    }
    if (name == "scale9Grid") {
        // Pixels of the grid's twips, toward zero; undefined while none is set.
        const SRECT& grid = node->Aux().scale9Grid;
        if (grid.IsEmpty() || ButtonOfOlderMovie(node)) {
            *out = ScriptAtom();
            return true;
        }
        const int32_t x = grid.xmin / 20, y = grid.ymin / 20;
        const int32_t w = int32_t((int64_t(grid.xmax) - grid.xmin) / 20), h = int32_t((int64_t(grid.ymax) - grid.ymin) / 20);
        *out = natives::MakeRectangle(interp_, SRECT::Make(x, x + w, y, y + h));
        return true;
    }
    if (name == "scrollRect") {
        // Whole pixels of the stored twips, toward zero; undefined while none is set.
        const RenderTarget* own = node->Aux().ownRenderTarget;
        if (!own || !own->HasScrollRect()) {
            *out = ScriptAtom();
            return true;
        }
        const int32_t x = own->scrollX / 20, y = own->scrollY / 20;
        *out = natives::MakeRectangle(interp_, SRECT::Make(x, x + own->scrollWidth / 20, y, y + own->scrollHeight / 20));
        return true;
    }
    if (name == "opaqueBackground") {
        const RenderTarget* own = node->Aux().ownRenderTarget;
        const bool on = own && (own->cacheReasons & RenderTarget::kOpaqueBackground);
        *out = on ? ScriptAtom::Int(int32_t(own->opaqueBackground & 0xFFFFFF)) : ScriptAtom();
        return true;
    }
    if (name == "transform") {
        *out = natives::ClipTransform(interp_, interp_.ClipObject(clip));
        return true;
    }
    if (name == "forceSmoothing") {
        // Stored for the renderer; reading it tells nothing.
        *out = ScriptAtom();
        return true;
    }
    return false;
}

bool ActionRunner::SetFieldProperty(ScriptThread* clip, const std::string& name, const ScriptAtom& value)
{
    SObject* node = NodeOf(clip);
    EditText* field = node ? node->TextField() : nullptr;
    if (!field)
        return false;
    if (name == "text" || name == "htmlText") {
        StringRep16* text = interp_.ToString(value);
        const std::u16string units(reinterpret_cast<const char16_t*>(text->GetChars()), size_t(text->Length()));
        if (field->SetText(units, name == "htmlText"))
            node->Modify(SObject::kChanged);
        // A bound variable takes the field's text, and the field does not take it back.
        std::string variable;
        if (ScriptObject* object = FieldVariable(node, *field, &variable)) {
            // An HTML field's variable holds its HTML, which the field reads back as HTML.
            const std::u16string t = field->GetHtmlText();
            interp_.SetMember(object, interp_.Name(variable.c_str()), FieldString(t, field->GetMovieVersion()));
            field->lastVariableText = t;
            TookVariable(*field);
        }
        return true;
    }
    if (name == "variable") {
        // The field leaves its old variable at once (an edit not yet written goes to it
        // first) and takes the new one now, as a field placed with it would.
        DisplayList::NodeWatch watch(list_, node);
        if (field->textEdited)
            TextFieldEdited(node);
        const std::string path = value.IsNullish() ? std::string() : interp_.ToUtf8(value);
        field = watch.node ? node->TextField() : nullptr;
        if (!field)
            return true;
        field->variablePath = path;
        if (field->boundTable)
            field->boundTable->Remove(field->boundPath.c_str(), field);
        field->lastVariableText.reset();
        SyncBoundTextField(node);
        return true;
    }
    if (name == "styleSheet") {
        natives::SetTextFieldStyleSheet(interp_, field, value);
        node->Modify(SObject::kChanged);
        return true;
    }
    // Auto-size measures the text the field's variable holds now.
    if (name == "autoSize") {
        DisplayList::NodeWatch watch(list_, node);
        SyncStoredBoundFields();
        if (!watch.node || node->TextField() != field || !SyncBoundTextField(node))
            return true;
    }
    // The scroll positions are held to the limits of the path the field is drawn on.
    if (name == "scroll" || name == "hscroll")
        node->PrepareFieldMeasures();
    if (natives::SetTextFieldEditMember(interp_, field, name, value) || SetFieldMember(interp_, field, name, value) ||
        SetFieldDrawingMember(interp_, field, name, value)) {
        node->Modify(SObject::kChanged);
        // Text that leaves its own outlines for the device's fonts may draw past what the
        // field drew before: the whole stage is drawn again.
        if (name == "embedFonts" && !(field->flags & EditText::kUseOutlines))
            list_.InvalidateAll();
        return true;
    }
    return (name == "tabIndex" || name == "filters") && SetDisplayMember(clip, node, name, value);
}

bool ActionRunner::SetClipMember(ScriptThread* clip, const std::string& name, const ScriptAtom& value)
{
    SObject* node = NodeOf(clip);
    if (!node)
        return false;
    if (node->TextField() && natives::IsTextFieldPropertyName(name))
        return false;
    return SetDisplayMember(clip, node, name, value);
}

bool ActionRunner::SetDisplayMember(ScriptThread* clip, SObject* node, const std::string& name, const ScriptAtom& value,
                                    bool everyVersion)
{
    // Script that reading the value runs may take the clip away: after a read that can run
    // script the node is looked up again.
    const ClipRef keep(clip);
    auto still = [this, &keep] { return NodeOf(keep.get()); };
    if (name == "_lockroot") {
        SetLockRoot(clip, interp_.ToBoolean(value));
        return true;
    }
    if (name == "tabIndex") {
        // Null and undefined unset it; anything else is its whole number.
        const bool unset = value.IsNullish();
        const int32_t index = unset ? -1 : interp_.ToInt32(value);
        if (!(node = still()))
            return true;
        if (unset)
            node->ResetTabIndex();
        else
            node->SetTabIndex(index);
        return true;
    }
    if (!everyVersion && interp_.Version() < 8)
        return false;
    if (name == "filters") {
        FilterList filters;
        if (natives::FiltersFromScript(interp_, value, &filters) && (node = still())) {
            list_.SetFilters(node, filters);
            node->MarkScriptModified();
        }
        return true;
    }
    if (name == "blendMode") {
        // A value that names no mode is refused and the clip keeps its mode.
        uint8_t mode = 0;
        if (natives::ParseBlendModeArg(interp_, value, &mode))
            node->SetBlendModeProperty(mode);
        return true;
    }
    if (name == "cacheAsBitmap") {
        node->SetCacheAsBitmapProperty(interp_.ToBoolean(value));
        return true;
    }
    if (name == "scale9Grid") {
        if (ButtonOfOlderMovie(node))
            return true;
        // An object with x, y, width and height (pixels) sets the grid; anything else, or a
        // member missing, takes it away.
        SRECT grid;
        ScriptObject* o = value.AsObject();
        double v[4] = {};
        const char* names[4] = {"x", "y", "width", "height"};
        bool complete = o != nullptr;
        for (int i = 0; i < 4 && complete; ++i) {
            ScriptAtom m;
            complete = interp_.GetMember(o, interp_.Name(names[i]), &m);
            v[i] = interp_.ToNumber(m);
        }
        if (complete) {
            const int32_t x0 = natives::TruncInt32(v[0] * 20), y0 = natives::TruncInt32(v[1] * 20);
            const int32_t x1 = natives::TruncInt32((v[0] + v[2]) * 20), y1 = natives::TruncInt32((v[1] + v[3]) * 20);
            if (x1 >= x0 && y1 >= y0)
                grid = SRECT::Make(x0, x1, y0, y1);
        }
        if (!(node = still()))
            return true;
        node->SetScale9Grid(grid);
        node->Modify(SObject::kChanged);
        node->MarkScriptModified();
        return true;
    }
    if (name == "scrollRect") {
        // An object with numeric x, y, width and height (pixels) sets it; any other value takes
        // it away. An object switches the rectangle on before it is read: one with a member
        // missing or holding an object leaves it on, with the rectangle stored before (zero
        // for a clip that never had one).
        ScriptObject* o = value.AsObject();
        if (!o) {
            list_.SetScrollRect(node, false, 0, 0, 0, 0);
            node->MarkScriptModified();
            return true;
        }
        SRECT r;
        if (!natives::SafeToRect(interp_, value, &r)) {
            if ((node = still())) {
                const RenderTarget* own = node->Aux().ownRenderTarget;
                if (own)
                    list_.SetScrollRect(node, true, own->scrollX, own->scrollY, own->scrollWidth, own->scrollHeight);
                else
                    list_.SetScrollRect(node, true, 0, 0, 0, 0);
            }
            return true;
        }
        if (!(node = still()))
            return true;
        const int32_t v[4] = {r.xmin, r.ymin, int32_t(uint32_t(r.xmax) - uint32_t(r.xmin)),
                              int32_t(uint32_t(r.ymax) - uint32_t(r.ymin))};
        auto twips = [](int32_t px) { return int32_t(std::clamp<int64_t>(int64_t(px) * 20, INT32_MIN, INT32_MAX)); };
        list_.SetScrollRect(node, true, twips(v[0]), twips(v[1]), twips(v[2]), twips(v[3]));
        node->MarkScriptModified();
        return true;
    }
    if (name == "opaqueBackground") {
        // A number is the colour (0xRRGGBB); anything else takes the background away.
        const bool set = value.IsNumeric();
        list_.SetOpaqueBackground(node, set, set ? uint32_t(interp_.ToInt32(value)) & 0xFFFFFF : 0);
        node->MarkScriptModified();
        return true;
    }
    if (name == "forceSmoothing") {
        node->SetForceSmoothing(interp_.ToBoolean(value));
        return true;
    }
    if (name == "transform") {
        natives::ApplyTransform(node, value);
        return true;
    }
    return false;
}

int32_t ActionRunner::LevelNumber(ScriptThread* clip)
{
    if (!clip)
        return -1;
    if (clip == Root())
        return 0;
    // The list keeps the other levels' main timelines as its children, each at its number.
    SObject* node = NodeOf(clip);
    return node && node->parent == list_.Root() ? node->depth : -1;
}

std::string ActionRunner::TargetPath(ScriptThread* clip, bool dotted)
{
    return TargetPathOf(clip, dotted, false);
}

std::string ActionRunner::TargetPathOf(ScriptThread* clip, bool dotted, bool toLockedRoot)
{
    // A deeper clip is named by its lowest names, from _root.
    constexpr size_t kMostNames = 256;
    std::vector<std::string> parts;
    ScriptThread* root = Root();
    ScriptThread* t = clip;
    bool locked = false;
    for (; t && t != root && parts.size() < kMostNames; t = Parent(t)) {
        if (LevelNumber(t) >= 0)
            break; // the root of another level, named by its number
        SObject* node = NodeOf(t);
        // A clip without a name still takes its place in the path.
        parts.push_back(node && !node->name.empty() ? node->name : std::string("?"));
        // A locked root is the top of the path, named like the clips below it.
        if (toLockedRoot && LockRoot(t)) {
            locked = true;
            break;
        }
    }
    std::string out = dotted ? "_level0" : "";
    if (!locked && t && t != root && NodeOf(t))
        out = LevelNumber(t) >= 0 ? "_level" + std::to_string(LevelNumber(t)) : dotted ? "_root" : "";
    for (size_t i = parts.size(); i-- > 0;)
        out += (dotted ? "." : "/") + parts[i];
    return out.empty() ? "/" : out;
}

} // namespace avm1

namespace avm1 {

void ActionRunner::LoadMovie(ScriptThread* from, const std::string& url, const std::string& window, uint8_t flags)
{
    // Code whose clip went names its targets from the root movie and asks as the root movie,
    // still under the security context it runs in; it has no clip variables to send.
    ScriptThread* const asker = from ? from : Root();
    if (!asker)
        return;
    LoadTarget target;
    bool page = false, intoClip = false;
    // Level names follow the case rule of the running code's version.
    if (int32_t level = 0; loadurl::ParseLevelReference(window, interp_.Version() >= 7, &level)) {
        target = LoadTarget::Level(level);
    } else if (flags & kGetUrlTargetIsClip) {
        ScriptThread* clip = interp_.ResolveTargetPath(asker, window, false);
        if (!clip)
            return;
        // A clip that is a level's main timeline names that level: "/" is level 0.
        const std::string path = TargetPath(clip, false);
        if (int32_t n = 0; path == "/" || loadurl::ParseLevelName(path, &n)) {
            target = LoadTarget::Level(path == "/" ? 0 : n);
        } else {
            target = LoadTarget::Path(path);
            intoClip = true;
        }
    } else {
        page = true;
    }
    // Variables loaded into a clip or a level set its members: the running code must be allowed
    // to script it.
    if ((flags & kGetUrlVariables) && !page) {
        ScriptThread* named = interp_.ResolveTargetPath(asker, window, false);
        ScriptObject* object = named ? interp_.ClipObject(named) : nullptr;
        if (object && !interp_.MayReach(object, 1))
            return;
    }
    // Local-with-file content sends nothing along to a page or a level: its query and fragment
    // go, and a URL of nothing else asks for nothing.
    std::string asked = url;
    if (!intoClip && RunsLocalWithFile(asker) && !loadurl::StripLocalURL(url, &asked))
        return;
    // An empty URL loaded into a level or a clip unloads what was loaded there, in turn with
    // the other requests.
    if (asked.empty()) {
        if (!page && !(flags & kGetUrlVariables))
            RunWhenServed(asker, [this, target](ScriptThread* served) { loads_.Unload(served, target); });
        return;
    }
    if (page ? !onOpenPage : !onLoadMovie) return;
    std::string data;
    const std::string sent = WithClipVariables(from, asked, flags & kGetUrlMethodMask, &data);
    if (page)
        onOpenPage(asker->movie, sent, window, data);
    else
        onLoadMovie(asker->movie, sent, std::move(target), flags & (kGetUrlMethodMask | kGetUrlVariables | kGetUrlTargetIsClip),
                    data);
}

void ActionRunner::OpenPage(ScriptThread* from, const std::string& url, const std::string& window, const std::string& data)
{
    if (from && onOpenPage)
        onOpenPage(from->movie, url, window, data);
}

const SecurityContext* ActionRunner::SecurityContextOf(ScriptThread* from)
{
    const SecurityContext* context = interp_.CurrentSecurityContext();
    if (!context && from && from->movie) context = from->movie->securityContext.get();
    return context;
}

bool ActionRunner::RunsLocalWithFile(ScriptThread* from)
{
    const SecurityContext* context = SecurityContextOf(from);
    return context && context->GetSandboxType() == kSandboxLocalWithFile;
}

std::string ActionRunner::WithClipVariables(ScriptThread* from, const std::string& url, uint8_t method,
                                            std::string* data) {
    // Local-with-file content sends nothing along; a mail URL takes no posted data.
    ScriptObject* clip = interp_.ClipObject(from);
    if (!method || !clip || !SecurityContextOf(from) || RunsLocalWithFile(from)) return url;
    const std::string variables = natives::EncodeVariables(interp_, clip, true);
    if (method == kGetUrlGet) return loadurl::AppendVariables(url, variables);
    size_t start = 0;
    while (start < url.size() && static_cast<unsigned char>(url[start]) < 33) ++start;
    if (method == kGetUrlPost && strncasecmp(url.c_str() + start, "mailto:", 7) != 0) *data = variables;
    return url;
}

void ActionRunner::SetClipVariable(ScriptThread* clip, const std::string& name, const std::string& value)
{
    if (ScriptObject* object = interp_.ClipObject(clip))
        interp_.SetMemberByName(object, name.c_str(), ScriptAtom::Utf8(value.c_str()));
}

ScriptThread* ActionRunner::FindClip(const std::string& path, ScriptPlayer* requester)
{
    return interp_.ResolvePathFrom(requester ? static_cast<ScriptThread*>(requester) : Root(), path, false);
}

ScriptObject* ActionRunner::FieldVariable(SObject* node, const EditText& field, std::string* name)
{
    // "clip.path:name", "/clip/path:name", "clip.path.name" or a plain name, from the
    // timeline the field is in.
    const std::string& path = field.variablePath;
    if (path.empty() || (field.Movie() && field.Movie()->isScript3))
        return nullptr;
    size_t cut = path.rfind(':');
    if (cut == std::string::npos)
        cut = path.rfind('.');
    ScriptThread* scope = ThreadOf(node->parent);
    ScriptThread* clip =
        cut == std::string::npos ? scope : (scope ? interp_.ResolvePathFrom(scope, path.substr(0, cut), false) : nullptr);
    *name = cut == std::string::npos ? path : path.substr(cut + 1);
    return clip && !name->empty() ? interp_.ClipObject(clip) : nullptr;
}

std::string ActionRunner::NormalizeVariablePath(ScriptThread* timeline, const std::string& text)
{
    size_t cut = text.rfind(':');
    if (cut == std::string::npos)
        cut = text.rfind('.');
    ScriptThread* target =
        cut == std::string::npos ? timeline : (timeline ? interp_.ResolvePathFrom(timeline, text.substr(0, cut), false) : nullptr);
    const std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
    if (target && !name.empty()) {
        std::string path = TargetPath(target, false);
        if (path[0] == '/')
            path = "_level0" + path;
        return path + ":" + name;
    }
    // The rules of the running code; between runs the newest syntax, by the movie's case rule.
    VariablePathRules rules;
    const int32_t version = interp_.Running() ? interp_.Version() : (timeline && timeline->movie ? timeline->movie->version : 10);
    if (interp_.Running()) {
        rules.legacy = version < 5;
        rules.globalAllowed = version >= 6;
    }
    rules.caseSensitive = version >= 7;
    return BuildCanonicalPath(target ? NodeOf(target) : nullptr, 0, text.c_str(), rules);
}

void ActionRunner::NoteBoundName(const std::string& path)
{
    std::string name = path.substr(path.rfind(':') + 1);
    bool ascii = true;
    for (char& c : name) {
        ascii = ascii && (unsigned char)c < 0x80;
        c = char(std::tolower((unsigned char)c));
    }
    if (boundNames_.insert(name).second)
        boundNameLengths_ |= !ascii ? ~uint64_t(0) : name.size() < 64 ? uint64_t(1) << name.size() : 0;
}

bool ActionRunner::MayBeBoundName(StringRep16* name, std::string* utf8) const
{
    const int32_t length = name->Length();
    if (length < 64 && !((boundNameLengths_ >> length) & 1))
        return false;
    *utf8 = name->ToUTF8();
    std::string lower = *utf8;
    for (char& c : lower)
        c = char(std::tolower((unsigned char)c));
    return boundNames_.count(lower) != 0;
}

void ActionRunner::ListBoundField(SObject* node, EditText& field)
{
    const std::string path = NormalizeVariablePath(ThreadOf(node->parent), field.variablePath);
    if (field.boundTable != &boundFields_ || field.boundPath != path) {
        boundFields_.Add(path.c_str(), &field);
        NoteBoundName(path);
        interp_.reportClipStores = true;
    }
    if (field.boundTable == &boundFields_)
        field.boundNode = node;
}

void ActionRunner::BindShownVariable(EditText& field, ScriptObject* object, const std::string& name)
{
    if (field.boundTable != &boundFields_)
        return;
    if (ScriptVariable* slot = object->FindVariable(interp_.Name(name.c_str()), field.GetMovieVersion() >= 7))
        object->BindSlot(slot, ScriptAtom::Name(interp_.Name(field.boundPath.c_str())));
}

SObject* ActionRunner::BoundFieldNode(const std::string& path)
{
    auto find = [&]() -> SObject* {
        for (EditText* field = boundFields_.Find(path.c_str()); field; field = field->nextBound)
            if (SObject* n = field->boundNode; n && !n->destroyed && n->TextField() == field)
                return n;
        return nullptr;
    };
    SObject* n = find();
    if (!n)
        return nullptr;
    // What the variable holds now is what the field scrolls through; bringing the field up
    // to date may run script (a value's toString), so the field is looked up again.
    SyncStoredBoundFields();
    if (!(n = find()))
        return nullptr;
    SyncBoundTextField(n);
    n = find();
    if (n) {
        n->TextField()->LayOutIfPending();
        n->PrepareFieldMeasures();
    }
    return n;
}

bool ActionRunner::GetBoundFieldScroll(const std::string& path, bool max, ScriptAtom* out)
{
    SObject* n = BoundFieldNode(path);
    return n && natives::GetTextFieldEditMember(interp_, n->TextField(), max ? "maxscroll" : "scroll", out);
}

bool ActionRunner::SetBoundFieldScroll(const std::string& path, const ScriptAtom& value)
{
    // The line first: its number may run script.
    const ScriptAtom line = ScriptAtom::Int(interp_.ToInt32(value));
    SObject* n = BoundFieldNode(path);
    if (!n)
        return false;
    natives::SetTextFieldEditMember(interp_, n->TextField(), "scroll", line);
    n->Modify(SObject::kChanged);
    return true;
}

void ActionRunner::TextFieldEdited(SObject* node, bool byUser)
{
    EditText* field = node ? node->TextField() : nullptr;
    if (!field)
        return;
    field->textEdited = false;
    const int32_t version = field->GetMovieVersion();
    std::string name;
    if (ScriptObject* object = FieldVariable(node, *field, &name)) {
        const std::u16string t = field->GetHtmlText();
        interp_.SetMember(object, interp_.Name(name.c_str()), FieldString(t, version));
        field->lastVariableText = t;
        TookVariable(*field);
        // The other fields of the variable show what was typed at once.
        if (byUser)
            SyncStoredBoundFields();
        if (byUser) {
            // A frame of the variable's timeline labelled "<name>_changed" runs as a called
            // frame; without one, a function of that name is called.
            const std::string handler = name + "_changed";
            bool ran = false;
            if (ScriptThread* timeline = object->GetSObject()) {
                bool found = false;
                ran = interp_.CallFrame(timeline, ScriptAtom::Utf8(handler.c_str()), &found) && found;
                if (!ran && interp_.Aborted())
                    DropAfterAbort();
            }
            if (!ran)
                interp_.CallHandler(object, handler.c_str(), {}, version);
        }
    }
    if (!byUser || node->destroyed)
        return;
    if (ScriptThread* t = ThreadOf(node)) {
        if (ScriptObject* o = interp_.ClipObject(t); o && !natives::TellTextFieldListeners(interp_, o, "onChanged", version))
            DropAfterAbort();
    }
}

void ActionRunner::FollowTextFieldLink(SObject* node, const std::string& url, const std::string& window)
{
    ScriptThread* from = node ? ThreadOf(node->parent) : nullptr;
    if (!from) from = Root();
    size_t start = 0;
    while (start < url.size() && std::isspace(static_cast<unsigned char>(url[start]))) ++start;
    if (from && onScriptLink && strncasecmp(url.c_str() + start, "asfunction:", 11) == 0) {
        ScriptThread* root = from->movie ? static_cast<ScriptThread*>(from->movie) : Root();
        const int32_t version = from->movie ? from->movie->GetMovieVersion() : 0;
        std::weak_ptr<int> alive = alive_;
        ClipRef clip(root);
        onScriptLink(from->movie, url, [this, alive, clip, version](const std::string& name, const std::string* argument) {
            if (alive.expired() || !clip.get()) return;
            ScriptObject* o = interp_.ClipObject(clip.get());
            if (!o) return;
            AtomVector args;
            if (argument) args.push_back(ScriptAtom::Utf8(argument->c_str()));
            interp_.CallHandler(o, name.c_str(), args, version);
        });
        return;
    }
    GetURL(from, url, window, 0);
}

void ActionRunner::RunWhenServed(ScriptThread* from, std::function<void(ScriptThread* from)> run)
{
    if (!onQueuedCommand || !from) {
        run(from);
        return;
    }
    std::weak_ptr<int> alive = alive_;
    ClipRef clip(from);
    onQueuedCommand(from->movie, [this, alive, clip, run = std::move(run)] {
        if (alive.expired()) return;
        ScriptThread* asker = clip.get();
        run(asker ? asker : Root());
    });
}

std::vector<SObject*> ActionRunner::BoundFieldNodes(ScriptThread* clip, const std::string& name)
{
    std::vector<SObject*> nodes;
    for (EditText* field = boundFields_.Find(NormalizeVariablePath(clip, name).c_str()); field; field = field->nextBound)
        if (SObject* n = field->boundNode; n && n->TextField() == field)
            nodes.push_back(n);
    return nodes;
}

void ActionRunner::ClipMemberDeleted(ScriptThread* clip, const std::string& name)
{
    ScriptObject* object = interp_.ClipObject(clip);
    if (!object || boundFields_.count == 0)
        return;
    // The fields listed under the variable's text, which ignores case: each compares the name
    // by its own movie's rule, as the member did.
    std::vector<SObject*> cleared;
    for (SObject* n : BoundFieldNodes(clip, name)) {
        std::string bound;
        if (FieldVariable(n, *n->TextField(), &bound) != object)
            continue;
        const bool same = n->TextField()->GetMovieVersion() >= 7 ? bound == name : strcasecmp(bound.c_str(), name.c_str()) == 0;
        if (same)
            cleared.push_back(n);
    }
    for (SObject* n : cleared)
        if (EditText* field = n->TextField(); field && field->SetText(std::u16string(), true))
            n->Modify(SObject::kChanged);
}

void ActionRunner::ClipMemberStored(ScriptThread* clip, StringRep16* name)
{
    std::string text;
    if (boundFields_.count == 0 || !name || !MayBeBoundName(name, &text))
        return;
    // One mark in the name's record stands for every field bound to it, however often the
    // variable is stored before they look.
    std::string path = NormalizeVariablePath(clip, text);
    if (boundFields_.MarkStored(path.c_str()) &&
        std::find(storedBoundPaths_.begin(), storedBoundPaths_.end(), path) == storedBoundPaths_.end())
        storedBoundPaths_.push_back(std::move(path));
}

void ActionRunner::SyncStoredBoundFields()
{
    if (storedBoundPaths_.empty() || syncingStore_)
        return;
    syncingStore_ = true;
    // What the reads store is marked again and waits for the next synchronisation.
    const std::vector<std::string> paths = std::move(storedBoundPaths_);
    storedBoundPaths_.clear();
    for (const std::string& path : paths) {
        std::vector<SObject*> nodes;
        for (EditText* field = boundFields_.Find(path.c_str()); field; field = field->nextBound)
            if (SObject* n = field->boundNode; n && n->TextField() == field)
                nodes.push_back(n);
        // One field's read may remove another.
        DisplayList::NodeWatch watch(list_, std::move(nodes));
        for (SObject* n : watch.nodes)
            if (n && !n->destroyed && n->TextField())
                SyncBoundTextField(n);
    }
    syncingStore_ = false;
}

void ActionRunner::TookVariable(EditText& field)
{
    if (field.boundTable == &boundFields_)
        field.takenStoreStamp = boundFields_.StoreStamp(field.boundPath.c_str());
}

void ActionRunner::SyncBoundTextFields()
{
    SyncBoundTextFields(list_.Root());
}

void ActionRunner::SyncBoundTextFields(SObject* node)
{
    // Every field below looks, those of stored variables with them.
    if (node == list_.Root())
        storedBoundPaths_.clear();
    // The fields deepest in the tree first; the walk holds no recursion, as movies nest clips
    // deeper than the stack would hold one.
    SyncFieldsBelow(node, false, [this](SObject* n) { NoteTextFieldScroll(n, *n->TextField()); });
}

void ActionRunner::RefreshBoundTextFields(SObject* node)
{
    SyncFieldsBelow(node, true, nullptr);
}

void ActionRunner::SyncFieldsBelow(SObject* node, bool withTop, const std::function<void(SObject*)>& after)
{
    // The fields are found first: the reads run script, which may remove any of them or the
    // clips they stand in, and the tree with them.
    std::vector<SObject*> fields;
    ForEachInSubtreeChildrenFirst(node, [&](SObject* n) {
        if ((withTop || n != node) && n->TextField())
            fields.push_back(n);
    });
    DisplayList::NodeWatch watch(list_, std::move(fields));
    for (SObject* const& n : watch.nodes)
        if (n && SyncBoundTextField(n) && after)
            after(n);
}

void ActionRunner::NoteTextFieldScroll(SObject* n, EditText& field)
{
    // Scripts hear of a scroll from version 6, once for what moved before the event runs, and
    // only for a field whose object a script has reached (no one else can listen).
    ScriptThread* t = n->ownThread;
    if (field.scrollerQueued || !t || n->destroyed || field.GetMovieVersion() < 6 || !interp_.ExistingClipObject(t) ||
        !field.TakeScrollChange())
        return;
    field.scrollerQueued = true;
    list_.QueueClipEvent(t, kFieldScrolledEvent, false);
    ++fieldScrollsQueued_;
}

bool ActionRunner::SyncBoundTextField(SObject* n)
{
    EditText* field = n->TextField();
    if (!field)
        return true;
    // Reading and writing the variable may run script (a getter, a setter, a value's toString)
    // that removes the field or the clip it stands in: the field then takes nothing more.
    DisplayList::NodeWatch watch(list_, n);
    auto stands = [&] { return watch.node && n->TextField() == field; };
    if (field->textEdited) {
        TextFieldEdited(n);
        return stands();
    }
    if (!field->variablePath.empty() && !(field->Movie() && field->Movie()->isScript3))
        ListBoundField(n, *field);
    std::string name;
    ScriptObject* object = FieldVariable(n, *field, &name);
    if (!object)
        return true;
    // A listed field reads its variable when it is new to it, or when a script stored the
    // variable after the value it took; the others read it every time.
    const bool listed = field->boundTable == &boundFields_;
    const uint64_t stamp = listed ? boundFields_.StoreStamp(field->boundPath.c_str()) : 0;
    if (listed && field->lastVariableText && field->takenStoreStamp == stamp)
        return true;
    field->takenStoreStamp = stamp;
    // The variable is read, converted and set from the initial text as the field's movie
    // would: "1" for true in a version 4 movie.
    Interpreter::ContextScope context(interp_, field->GetMovieVersion());
    const ScriptAtom value = interp_.GetMemberUtf8(object, name.c_str());
    if (!stands())
        return false;
    if (value.IsUndefined()) {
        // A variable that does not exist yet takes the field's initial text.
        if (!field->lastVariableText && field->initialText) {
            // Field and variable start out the same, also for a field bound again after it
            // showed another variable.
            const std::u16string t = *field->initialText;
            const int32_t version = field->GetMovieVersion();
            if (field->SetText(t, true))
                n->Modify(SObject::kChanged);
            interp_.SetMember(object, interp_.Name(name.c_str()), FieldString(t, version));
            if (!stands())
                return false;
            field->lastVariableText = t;
            TookVariable(*field);
            BindShownVariable(*field, object, name);
        }
        return true;
    }
    BindShownVariable(*field, object, name);
    StringRep16* text = interp_.ToString(value);
    if (!stands())
        return false;
    std::u16string units(reinterpret_cast<const char16_t*>(text->GetChars()), size_t(text->Length()));
    if (field->lastVariableText && *field->lastVariableText == units)
        return true;
    field->lastVariableText = units;
    if (field->SetText(units, true))
        n->Modify(SObject::kChanged);
    return true;
}

} // namespace avm1
