#pragma once
// The ActionScript 1 and 2 interpreter of one player: its global object and built-in
// classes, the operand stack, and the loop that runs action blocks. Its values and objects
// live on the player's collected heap (given, or made for the interpreter alone), which
// finds the interpreter through its context slot; the interpreter keeps the name table, the
// preset names, the shared default auxiliary record and the clips' script objects. Function
// calls run nested (bounded by the recursion limit); try, catch, finally and with run their
// ranges nested in the block that opens them. Malformed code, the recursion limit and the
// script time limit stop every running action with a message, never the process.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kestrel/avm1/interp/ClipHost.h"
#include "kestrel/avm1/interp/OperandStack.h"
#include "kestrel/avm1/object/NameTable.h"
#include "kestrel/avm1/object/NativeCall.h"
#include "kestrel/avm1/object/ScriptFunctionObject.h"
#include "kestrel/avm1/object/ScriptHeap.h"
#include "kestrel/avm1/object/ScriptObject.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"
#include "kestrel/render/displaylist/ActionContext.h"

class BitmapDataHost;
struct ActionCallFrame;
struct ActionFrameView;
class ActionNoticeSink;
class ScriptThread;
struct SecurityPlayerState;

class IntervalMgr;

namespace avm1 {

struct BodyReader;
struct DecodedActions;

// Scripts give positions and sizes in pixels; the display list keeps twips.
constexpr double kTwipsPerPixel = 20.0;

// Messages the interpreter writes (the player's console message numbers).
enum InterpreterMessage : int32_t {
    kMsgCase = 1,
    kMsgNoProperty = 10,
    kMsgNotAFunction = 11,
    kMsgNotDefined = 12,
    kMsgUndeclaredProperty = 40,
    kMsgUndeclaredVariable = 41,
    kMsgTooDeep = 43,
    kMsgUncaught = 46,
    kMsgMalformed = 28,
    kMsgTimeLimit = 1502,
};

// The keyboard as scripts see it: the keys held and toggled by script key code, and the last
// key event's code and character. The window layer keeps it current.
struct KeyboardState {
    static constexpr int32_t kCodes = 256;
    bool down[kCodes] = {};
    bool toggled[kCodes] = {};
    int32_t lastCode = 0;
    int32_t lastAscii = 0;
    // The sandbox of the object the last key event went to (none: nobody's): code that may
    // not reach it reads nothing of that event.
    std::shared_ptr<const SecurityContext> eventContext;
};

// A native of a built-in class, with what it captured.
using NativeFunction = std::function<ScriptAtom(NativeCall&)>;

class Interpreter {
public:
    using Output = std::function<void(const std::string&)>;
    static constexpr int32_t kRootRecursionLimit = 256;
    static constexpr int32_t kDefaultTimeoutMs = 15000;
    // Actions between two looks at the clock.
    static constexpr uint32_t kActionsPerTimeCheck = 65536;
    // A scope chain holds at most this many objects.
    static constexpr size_t kMaxScopeDepth = 16;
    // Prototype walks stop here.
    static constexpr int32_t kMaxProtoSteps = ScriptObject::kMaxProtoSteps;
    // How deep a watch callback that stores into its own member may nest (version 7 on).
    static constexpr uint8_t kMaxWatchDepth = ScriptObject::kMaxWatchDepth;
    // Nested runs of one getter by reads of code of version 7 and later.
    static constexpr int64_t kMaxGetterNesting = 65;
    // Clip event handler names, by event number (the 26 of the player's table).
    static constexpr int32_t kEventNames = 26;

    // Names the interpreter keeps made once.
    struct Presets {
        StringRep16* empty;
        StringRep16* proto;
        StringRep16* prototype;
        StringRep16* constructor;
        StringRep16* dunderConstructor;
        StringRep16* length;
        StringRep16* resolve;
        StringRep16* thisName;
        StringRep16* superName;
        StringRep16* arguments;
        StringRep16* callee;
        StringRep16* caller;
        StringRep16* valueOf;
        StringRep16* toString;
        StringRep16* undefinedName;
        StringRep16* nullName;
        StringRep16* trueName;
        StringRep16* falseName;
        StringRep16* scroll;
        StringRep16* maxscroll;
        // The classes a primitive is wrapped by.
        StringRep16* numberName;
        StringRep16* stringName;
        StringRep16* booleanName;
        StringRep16* events[kEventNames];
        // The names a clip answers apart from its members (ClipHost::GetClipMember).
        StringRep16* clipMembers[ClipHost::kClipMemberCount];
    };

    // `trace` gets what trace actions write and the interpreter's messages. Without `heap` the
    // interpreter makes a collector of its own.
    explicit Interpreter(Output trace, corvex::GC* heap = nullptr);
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // The heap, the name table, the preset names and the shared default auxiliary record.
    corvex::GC* Heap() const { return gc_; }
    NameTable& Names() { return *names_; }
    const Presets& Preset() const { return presets_; }
    ScriptObjectAux* SharedAux() const { return sharedAux_; }
    // An interned name of 8-bit text (UTF-8); the empty name for null.
    StringRep16* Name(const char* utf8) { return names_->MakeName(utf8, 6); }
    StringRep16* Name(const std::string& utf8) { return names_->MakeName(utf8.c_str(), 6); }
    // A name from 8-bit text by the running movie's rules (the code page below version 6).
    StringRep16* MovieName(const char* text) { return names_->MakeName(text, version_); }
    StringRep16* IntName(int32_t i) { return names_->IntName(i, version_ < 6); }
    // A new string of 8-bit text by the running movie's rules.
    StringRep16* NewString(const char* text) { return StringRep16::FromCString(gc_, text, version_); }
    StringRep16* EmptyString() const { return presets_.empty; }

    void SetClipHost(ClipHost* host) { clips_ = host; }
    // The player's stack of runs, on which each running block and call stands as a context
    // (this interpreter's own stack until a player gives its one, between runs).
    void SetActionRuns(ActionRuns* runs) { runs_ = runs ? runs : &ownRuns_; }
    ActionRuns& Runs() const { return *runs_; }
    ClipHost* Clips() const { return clips_; }
    void SetLimits(int32_t recursion, int32_t timeoutMs);
    int32_t RecursionLimit() const { return recursionLimit_; }
    int32_t TimeoutMs() const { return timeoutMs_; }
    // False once the running script passed its time limit (the script then stops, with the
    // limit's message); natives that wait call it while they wait. The limit is the player's
    // where the host has one (ClipHost::KeepsScriptTimeLimit), else this interpreter's own.
    bool CheckTime();
    // The work just done may have taken long (a timeline seek): the time is checked before the
    // next action rather than after the usual count.
    void DueTimeCheck() { timeCountdown_ = 1; }
    // Counts one action (or a long native's step): false once the time limit has passed.
    bool CountAction()
    {
        if (--timeCountdown_ != 0)
            return true;
        timeCountdown_ = kActionsPerTimeCheck;
        return CheckTime();
    }

    // Runs one action block for a timeline (null for none) of a movie of that version.
    // False when the block stopped every running action (limits, malformed code).
    bool RunBlock(const uint8_t* data, int32_t length, int32_t version, ScriptThread* target);
    // The handler of a clip event (its bit number) on the clip's object, called with the clip
    // as this; false as RunBlock. The events whose handlers the clip's object or its
    // prototypes define, as clip-event bits; the handler name of an event, or null.
    bool CallClipHandler(ScriptThread* target, int32_t eventIndex, int32_t version);
    uint32_t ClipHandlerMask(ScriptThread* clip);
    // The method `name` of `o` called with `o` as this from outside any block, as a movie of
    // that version would; nothing when it has none. False as RunBlock.
    // With `result` the method's result is stored there (undefined when there is none).
    // found (when given): whether o had the method.
    bool CallHandler(ScriptObject* o, const char* name, ArgList args, int32_t version, ScriptAtom* result = nullptr,
                     bool* found = nullptr);
    bool CallHandler(ScriptObject* o, const char* name, std::initializer_list<ScriptAtom> args, int32_t version,
                     ScriptAtom* result = nullptr);
    // As CallHandler, of a function found before (it runs whatever `o` holds by then).
    bool CallHandlerFunction(ScriptObject* o, ScriptObject* fn, ArgList args, int32_t version,
                             ScriptAtom* result = nullptr);
    // A handler call that comes from another thread while code runs here is not made then: it
    // waits in a list of at most kMaxDeferredCalls (later ones are dropped) and answers
    // undefined. After the run the list is carried out in order while a debugger is
    // connected (its stops are where such calls arrive), else dropped unrun.
    static constexpr size_t kMaxDeferredCalls = 2048;
    size_t DeferredCallCount();
    // Code runs on another thread now, held there (a debugger's stop).
    bool RunsElsewhere() const;
    // A timer's callback while code runs elsewhere: `function` with `self` as this, or the
    // method `method` of `self`, joins the deferred calls; `done` follows the call when it is
    // made (never when the list is dropped unrun).
    void DeferTimerCall(const ScriptAtom& function, const ScriptAtom& self, const char* method, ArgList args,
                        int32_t version, std::function<void()> done);
    static const char* ClipHandlerName(int32_t eventIndex);
    // The event number of a handler name (compared without case), when it sets an object's
    // event bit (events 0 to 16 and 18); -1 otherwise.
    int32_t ObjectEventNumber(StringRep16* name) const;
    // Set when a limit or malformed code stopped the actions; the runner clears it after
    // dropping what was queued.
    bool Aborted() const { return abort_; }
    void ClearAbort() { abort_ = false; }
    // Every running action stops, without a message: a stop the debugger's thread ended.
    void StopActions() { abort_ = true; }
    // Time the run spent stopped in the debugger is not counted toward its time limit.
    void DiscountStoppedTime(std::chrono::steady_clock::duration stopped) { runStart_ += stopped; }
    // One pass over the queued blocks is one run for the time limit: blocks that queue more
    // blocks must not each get a period of their own. Opening a pass while code runs keeps
    // that run's clock.
    void OpenTimedPass();
    // A pass of the runner over its queued blocks, opened outside any run: its blocks (and the
    // handlers its events call) share the four local registers, what one leaves the next
    // reads, while they run for one security context; a block of another context starts with
    // them undefined, as every other run does. False, with nothing opened, inside a run or
    // another pass; the registers are emptied when the pass closes.
    bool OpenBlockPass();
    void CloseBlockPass();
    void CloseTimedPass() { timedPass_ = false; }
    bool TimedPassOpen() const { return timedPass_; }
    // A damaged record stops everything; the flag stays until the player clears it.
    void Halt() { halted_ = true; }
    bool Halted() const { return halted_; }
    // The prototype walk or the nesting of runs reached the recursion limit: message 43 and
    // every running action stops.
    void ReportRecursionLimit();

    // The running calls and blocks, innermost first, for a debugger's stop.
    std::vector<ActionCallFrame> DebugCalls() const;
    // Who hears of the objects scripts make and the members they store (null: nobody).
    void SetNoticeSink(ActionNoticeSink* sink) { notices_ = sink; }
    ActionNoticeSink* NoticeSink() const { return notices_; }
    // While on, the sink hears of every member read and write (a debugger's watches).
    void SetDebugWatches(bool on) { debugWatches_ = on; }
    // What the objects tell the player: a member stored or deleted, an object gone.
    void MemberStored(ScriptObject* o, ScriptVariable* slot, const ScriptAtom& value);
    void MemberDeleted(ScriptObject* o, StringRep16* name);
    void ObjectDestroyed(ScriptObject* o);

    // The object model, for natives and the player.
    // The global object of the running code's security domain (outside code: the first
    // domain's). Each domain has one of its own, with its own built-in classes, made when its
    // code first runs: what a movie stores on _global or on a built-in prototype reaches
    // only movies of its own domain.
    ScriptObject* Global() const { return global_; }
    // The global objects alive, one per domain whose code may still run.
    size_t GlobalCount() const;
    // Between runs: lets go of the global object and built-ins of each domain that has no
    // clip left and whose code did not run since the last call (code of such a domain that
    // runs later, a function the root kept say, gets a fresh set), and after the player reset
    // its security, of every domain's (the running domain's are made anew). Done after each
    // frame's services.
    void ReleaseIdleRealms();
    // Work that finishes a global object for the player (the platform's capabilities): run at
    // once on every global object made so far, and on each one made later, with that one
    // current.
    void AddGlobalSetup(std::function<void()> work);
    // `work` runs with each domain's global object in turn made the current one (the one
    // Global() and the built-in prototypes answer); false stops the walk, and is answered.
    bool ForEachGlobal(const std::function<bool(ScriptObject* global)>& work);
    ScriptObject* NewObject(ObjectKind kind = ObjectKind::kPlain, ScriptObject* proto = nullptr);
    ScriptObject* NewArray(ArgList elements = {});
    ScriptObject* NewNative(NativeFunction proc, bool constructs = false);
    // The two functions every activation's `arguments` property reads and stores through.
    ScriptObject* ArgumentsGetter() const { return argumentsGetter_; }
    ScriptObject* ArgumentsSetter() const { return argumentsSetter_; }
    ScriptObject* ClipObject(ScriptThread* clip);
    // The clip's script object if scripts reached the clip, without making one.
    ScriptObject* ExistingClipObject(ScriptThread* clip) const;
    // The clip left the display list: its script object no longer stands for it.
    void ClipRemoved(ScriptThread* clip);
    // The clip a slash or dot path leads to from `start`, or null. A leading slash starts at
    // the top of `start`'s level: its main timeline, or a clip on the way that locks its root
    // (where that clip's or its parent's movie is of version 7 or later). A segment that names
    // no child clip is read as a variable of the clip, and one that holds a clip goes on there.
    // With `checkAccess` (the paths of the running code's variables and clip actions), a clip
    // the running code may not reach is named by no path, but as a movie's main timeline.
    // With `from` (and no `start`), the path starts at that object: its first segment is a
    // member of it.
    ScriptThread* ResolvePathFrom(ScriptThread* start, const std::string& path, bool caseSensitive,
                                  bool checkAccess = false, ScriptObject* from = nullptr);
    // The same for the target of SetTarget or getURL, whose leading slash passes locked roots
    // and stops at the level's main timeline only.
    ScriptThread* ResolveTargetPath(ScriptThread* start, const std::string& path, bool caseSensitive,
                                    bool checkAccess = false);
    // A path segment read as a member of `owner`: the object it holds, or null with *clip set
    // when that object is a clip's (null both when it holds nothing or a primitive).
    ScriptObject* PathMember(ScriptObject* owner, const std::string& name, ScriptThread** clip);
    // The timeline the running code belongs to (the innermost call's), or null.
    ScriptThread* RunningTimeline() const;
    // Goes to a frame of the clip as GotoFrame2 does: a number (1-based, plus `bias`), a
    // label, or either after a target path and a colon; plays on with `play`. Without a clip
    // (the code's went) only a frame after a path is gone to, the path from the root movie.
    void GotoFrameOf(ScriptThread* clip, const ScriptAtom& frame, bool play, int32_t bias);
    // Runs a frame's actions (a frame given as GotoFrame2 takes it) for its timeline, as the
    // Call action does; false when that stopped all running actions. `found` tells whether
    // the frame was there. Without a clip, as for GotoFrameOf.
    bool CallFrame(ScriptThread* clip, const ScriptAtom& frame, bool* found = nullptr);
    // The timeline the running code acts on (its target), null outside code.
    ScriptThread* RunningTarget() const;
    // What `_root` names for code of that timeline: the nearest clip at or above it whose
    // `_lockroot` is set, else the main timeline of its level.
    // Without `lockedRoots` (a getURL or setTarget target being resolved) no clip locks it.
    ScriptThread* RootOf(ScriptThread* from, bool lockedRoots = true);
    // Where a leading slash leads from `from`: the main timeline of its level, or with
    // `lockedRoots` a clip on the way that locks its root in a movie of version 7 or later.
    ScriptThread* LevelTop(ScriptThread* from, bool lockedRoots);
    // A "_levelN" (or "_kestrelN") name: sets `*clip` to that level's main timeline, null
    // when no movie plays there, and answers true. False when the name is no level name
    // (another prefix, or a negative number). The prefix is case-sensitive from version 7.
    bool LevelName(const std::string& name, bool caseSensitive, ScriptThread** clip);
    // The security context of the running code: its movie's root clip's, while a block runs.
    const SecurityContext* CurrentSecurityContext() const { return currentContext_.get(); }
    const std::shared_ptr<const SecurityContext>& CurrentSecurityContextRef() const { return currentContext_; }
    // The context the security commands (allowDomain, loadPolicyFile) act for: the running
    // code's, except while a built-in of its own domain that a movie of version 6 or earlier
    // called runs in the built-ins' context: the commands still act for that movie.
    const std::shared_ptr<const SecurityContext>& SecondarySecurityContextRef() const
    {
        return actingFor_ && currentContext_.get() == actingIn_ ? actingFor_ : currentContext_;
    }
    // The player's sandbox state that the security commands act on (grants, the policy-file
    // manager); null when the interpreter runs without a player.
    SecurityPlayerState* securityState = nullptr;
    // Also makes the context's domain's global object the current one (made first when the
    // domain has none yet).
    void SetCurrentSecurityContext(std::shared_ptr<const SecurityContext> c) { SwitchContext(std::move(c)); }
    // Work the player does for a movie outside its scripts (a bound text field reading or
    // setting its variable) converts values and makes names as that movie's timeline code
    // would: a context without code, of the movie's version (legacy below 5), is the
    // running one while the scope lasts. It starts no run of its own.
    class ContextScope;
    // Runs code of another context for a while: the context and the global object it found
    // come back when the scope ends.
    class SecurityScope {
    public:
        explicit SecurityScope(Interpreter& in)
            : in_(in), savedContext_(in.currentContext_), savedRealm_(in.activeRealm_)
        {
            ++in_.realmScopes_;
        }
        ~SecurityScope()
        {
            in_.currentContext_ = std::move(savedContext_);
            in_.ActivateRealm(savedRealm_);
            --in_.realmScopes_;
        }
        void Enter(std::shared_ptr<const SecurityContext> c) { in_.SwitchContext(std::move(c)); }
        // The context of the clip's movie: the one its script object carries, else its
        // movie's. False, and nothing changes, when it has neither.
        bool EnterForClip(ScriptThread* clip);
        SecurityScope(const SecurityScope&) = delete;
        SecurityScope& operator=(const SecurityScope&) = delete;

    private:
        Interpreter& in_;
        std::shared_ptr<const SecurityContext> savedContext_;
        size_t savedRealm_;
    };
    // Reads and stores as no movie's code does, for as long as it lasts: every object is
    // reachable (the debugger reads and changes values of any sandbox). The global object in
    // use stays.
    class SecurityClearScope {
    public:
        explicit SecurityClearScope(Interpreter* in) : in_(in)
        {
            if (in_)
                saved_ = std::move(in_->currentContext_);
        }
        ~SecurityClearScope()
        {
            if (in_)
                in_->currentContext_ = std::move(saved_);
        }
        SecurityClearScope(const SecurityClearScope&) = delete;
        SecurityClearScope& operator=(const SecurityClearScope&) = delete;

    private:
        Interpreter* in_;
        std::shared_ptr<const SecurityContext> saved_;
    };
    // The running code may reach the object: it is of the same security context or domain,
    // the code or the object's movie is older than version 6, or the player allows it.
    // Mode 2 always reaches; mode 0 (plain access) also reaches any movie's main timeline.
    // The default, 1, is the scripting check: callers that ask whether a movie's root may
    // be touched stand for the whole movie and must not pass on its timeline alone.
    bool MayReach(ScriptObject* o, int32_t mode = 1);
    ScriptObject* ObjectPrototype() const { return objectProto_; }
    ScriptObject* FunctionPrototype() const { return functionProto_; }
    ScriptObject* ArrayPrototype() const { return arrayProto_; }
    // Script objects alive on the heap.
    size_t ObjectCount() const { return liveObjects_; }
    // Objects kept alive from outside the script world (the target of a running load),
    // counted: each AddRoot wants one RemoveRoot.
    void AddRoot(ScriptObject* o);
    void RemoveRoot(ScriptObject* o);
    // Keeps a weak-handle record alive for holders in ordinary memory (counted likewise).
    void PinWeakHandle(const ScriptWeakHandle* h);
    void UnpinWeakHandle(const ScriptWeakHandle* h);
    // The player's script timers, when the interpreter runs in a player.
    ::IntervalMgr* intervals = nullptr;
    // Expires with the interpreter: what outlives it (a timer) checks it before calling in.
    std::weak_ptr<void> LifeToken() const { return lifeToken_; }
    // A full collection of the heap the interpreter's objects share (nothing while code runs).
    // Outside a run the roots are all that keeps script values: the machine stack is not
    // scanned, so an object the caller holds only in a local goes too.
    void Collect();
    // From inside a run (a native that needs what went given up now): objects whose count fell
    // to nothing go, and with `full` everything unreachable too. The machine stack is scanned,
    // so what the callers hold stays; words above the tops of the script stacks keep nothing.
    void ReclaimWhileRunning(bool full);

    // Object.registerClass: the class whose constructor clips of a symbol's export name get,
    // by the running code's security context (names by its case rule); without a class the
    // name's registration goes. False without a name.
    bool RegisterClass(StringRep16* name, ScriptObject* classFunction);
    ScriptObject* RegisteredClass(StringRep16* name);
    // A clip just placed (on the display list, or by attachMovie): a sprite whose export name
    // has a registered class takes the class's prototype and runs its constructor with the
    // clip as this, once; any other sprite takes MovieClip's; a named button, text field or
    // video runs the constructor of its global class. False as RunBlock.
    bool BindClipClass(ScriptThread* clip);
    // Gives `o` the global class of that name: its "constructor" and, from the class's
    // "prototype", its __proto__ (hidden from movies before version 6 with `hidden`).
    void AttachClass(ScriptObject* o, const char* className, bool hidden);
    // A function's link to the Function prototype, hidden from movies before version 6, which
    // have no Function class; made when it has none.
    void HideFunctionPrototype(ScriptObject* fn);

    // Conversions by the version of the running code.
    int32_t Version() const { return version_; }
    // Code runs (a block, a handler or a call from the player).
    bool Running() const { return !frames_.empty() || depth_ != 0; }
    // How deep the running code stands for the debugger's stepping: one for each run (a
    // block, a handler, a call native code makes) and one for each function call and called
    // frame standing; 0 when nothing runs.
    int32_t FrameDepth() const;
    // Runs `run` as one outermost run of actions in the host's frame (the profiler's frame
    // and the telemetry span), or within the run already open: the blocks of one pass over
    // the queued lists share one.
    void InActionsRun(const std::function<void()>& run);
    bool BuildingGlobals() const { return buildingGlobals_; }
    bool EventHandlersPresent() const { return eventHandlersPresent_; }
    // updateAfterEvent asks for the views to be drawn right after the running callback; the
    // one that called it (a timer) takes the request.
    void RequestUpdateAfterEvent() { updateAfterEvent_ = true; }
    bool TakeUpdateAfterEvent()
    {
        const bool asked = updateAfterEvent_;
        updateAfterEvent_ = false;
        return asked;
    }
    void NoteEventHandlersPresent() { eventHandlersPresent_ = true; }
    // Callbacks from the player (timers, events) start after a random part of the player's
    // event jitter; the count of those waits.
    void WaitEventJitter();
    uint64_t callJitterWaits = 0;
    // The player's questions to a clip are read by the rules of the clip's movie; the caller
    // puts back what it found.
    void SetVersion(int32_t version) { version_ = version; }
    NameRule Rule() const { return NameRule::ForVersion(version_); }
    // Conversions to a number: with `strict`, undefined and null give NaN and a legacy
    // context's 0 for what has no number is not used.
    double ToNumber(const ScriptAtom& v, bool strict = false);
    int32_t ToInt32(const ScriptAtom& v);
    bool ToBoolean(const ScriptAtom& v);
    // The string form of a value (never null).
    StringRep16* ToString(const ScriptAtom& v);
    // The same as a string of the running code's encoding: a text made for the other one
    // (code-page bytes before version 6, Unicode from it) is made again from its bytes.
    StringRep16* ToStringAtom(const ScriptAtom& v);
    std::string ToUtf8(const ScriptAtom& v) { return ToString(v)->ToUTF8(); }
    // The interned name of a value's text.
    StringRep16* ToName(const ScriptAtom& v);
    // The hints of ToPrimitive: by the object (Dates as text, others as numbers), as a
    // number (valueOf), as text (toString).
    enum PrimitiveHint : int32_t { kHintDefault = 0, kHintNumber = 1, kHintString = 2 };
    // The value itself unless it is an object; an object's valueOf or toString by the hint.
    // False when the result is still an object (left in `out`).
    bool ToPrimitive(const ScriptAtom& v, ScriptAtom* out, int32_t hint);
    ScriptObject* ToObject(const ScriptAtom& v);
    // Paths step only through objects: a primitive gives null, and the movie is told so.
    ScriptObject* ToObjectStrict(const ScriptAtom& v);
    // Number, Boolean and String objects: what a primitive becomes as an object.
    static bool IsWrapperKind(ObjectKind k) { return uint8_t(uint8_t(k) - uint8_t(ObjectKind::kNumber)) <= 2; }
    bool AbstractEquals(const ScriptAtom& a, const ScriptAtom& b);
    bool StrictEquals(const ScriptAtom& a, const ScriptAtom& b);
    // The Add2 action's b + a: numbers add, and a string on either side after ToPrimitive
    // joins the texts.
    ScriptAtom Add2(const ScriptAtom& b, const ScriptAtom& a);
    // 1 when a < b, 0 when not, -1 undefined (NaN).
    int32_t CompareLess(const ScriptAtom& a, const ScriptAtom& b);
    const char* TypeOf(const ScriptAtom& v);
    static std::string NumberToText(double d);
    // A text's number without running code: decimals only as code of version 5 and below
    // reads them, else also the hexadecimal and octal forms; `fallback` for a text that is none.
    static double TextToNumber(const std::string& text, bool decimalsOnly, double fallback);

    // Members through prototypes, getters and clip properties. `holder`, when given, learns
    // the prototype that held the member for code of version 7 and later (left alone when `o`
    // held it itself): a method found there takes its super from that prototype.
    bool GetMember(ScriptObject* o, StringRep16* name, ScriptAtom* out, ScriptObject** holder = nullptr);
    // A member script code reads that GetMember did not find: the `__resolve` handler of the
    // object or of its nearest prototype that has one answers for it, called on the object
    // with the name. False without a handler, or when the object died meanwhile.
    bool ResolveMissingMember(ScriptObject* o, StringRep16* name, ScriptAtom* out);
    // The next object of a member read's walk up the prototypes.
    ScriptObject* NextProto(ScriptObject* p, bool* classAttached);
    ScriptAtom GetMemberUtf8(ScriptObject* o, const char* name);
    void SetMember(ScriptObject* o, StringRep16* name, const ScriptAtom& value);
    // SetMember by a UTF-8 name under the running version's text rules; a member that does
    // not exist yet is made with `flags`.
    void SetMemberByName(ScriptObject* o, const char* name, const ScriptAtom& value, uint16_t flags = 0);
    bool InstanceOf(const ScriptAtom& value, ScriptObject* ctor);
    // Calls a function value; the result is undefined when it is not a function. The
    // arguments lie where the caller keeps them (its stack, or rooted memory). `superHome`:
    // the prototype a method was found on (GetMember's holder), where its super starts.
    ScriptAtom Call(const ScriptAtom& fn, const ScriptAtom& thisValue, ArgList args, ScriptObject* superHome = nullptr);
    ScriptAtom Call(const ScriptAtom& fn, const ScriptAtom& thisValue, std::initializer_list<ScriptAtom> args);
    // The method `name` of `o` called on `thisValue`, as a call by name makes it: a method `o`
    // inherits takes its super from the prototype that holds it. Undefined without one.
    ScriptAtom CallMethodByName(ScriptObject* o, StringRep16* name, const ScriptAtom& thisValue, ArgList args);
    ScriptAtom CallMethodByName(ScriptObject* o, const char* name, const ScriptAtom& thisValue, ArgList args);
    ScriptAtom CallMethodByName(ScriptObject* o, const char* name, const ScriptAtom& thisValue,
                                std::initializer_list<ScriptAtom> args);
    // A call the host makes for itself (the debugger asking a getter): an exception it throws
    // gives undefined and is dropped, so the script running meanwhile goes on as before.
    ScriptAtom CallForHost(const ScriptAtom& fn, const ScriptAtom& thisValue, ArgList args);
    ScriptAtom Construct(ScriptObject* ctor, ArgList args);
    ScriptAtom Construct(ScriptObject* ctor, std::initializer_list<ScriptAtom> args);
    // Raises a script exception from a native (caught by the script's try blocks).
    void Throw(const ScriptAtom& value);
    void Trace(const std::string& line) { if (trace_) trace_(line); }
    void Message(int32_t id, const std::string& text);
    // The player's console warnings (its message number and the texts the message names),
    // which it shows only while error reporting is on; none without a player.
    std::function<void(int32_t id, const std::string& text, const std::string& second)> consoleMessage;
    double TimeOrigin() const;
    // The player's random generator (RandomNumber, Math.random).
    uint32_t NextRandom();
    KeyboardState& Keys() { return keys_; }
    // The platform player's keyboard, which Key.isDown and Key.isToggled ask when it is set
    // (it sees the keys let go while the window had no focus, and the lock keys' state from
    // before the movie started); unset: the key events the interpreter was given.
    std::function<bool(int32_t keyCode)> platformKeyDown;
    std::function<bool(int32_t keyCode)> platformKeyToggled;
    // System.useCodepage: text that movies of version 6 on load is read in the system's code
    // page instead of as Unicode.
    bool useCodepage = false;
    // Set by the host once text fields are bound to variables: from then on the stores into
    // clips' members are reported to it (ClipHost::ClipMemberStored).
    bool reportClipStores = false;
    // Off: every block and function runs from its bytes, never from its decoded form (the
    // two must behave the same; tests compare them). The environment variable
    // KESTREL_AVM1_BYTE_LOOP=1 turns it off for a process.
    bool decodedActions = true;
    // Set while the administrator keeps the desktop's fonts from scripts (TextField.getFontList);
    // null: they are shown.
    const bool* deviceFontsHidden = nullptr;
    // The platform's value behind System.capabilities._internal; null: 0.
    const uint32_t* capabilitiesInternal = nullptr;
    // The platform's test-automation setting: while off, a global object is built without the
    // automation globals; null: off.
    const bool* testAutomation = nullptr;
    // For the player's own settings movies: the bytes the cache of signed libraries takes on
    // disk and its trimming to its limit (AssetCache), and the status of the question for the
    // hosting page's URL, 0 when it is known (RemoteLSOUsage). Unset: no cache, no page.
    std::function<double()> signedLibraryDiskUsage;
    std::function<void()> purgeSignedLibraries;
    std::function<int32_t()> pageURLStatus;
    // What the bitmap data of scripts draws with (the runner's display list); bitmap data
    // made without one gets a host of its own.
    std::shared_ptr<::BitmapDataHost> bitmapHost;
    // Told of each text field's new script object: the TextField class puts its properties on
    // the prototype the field's object takes, as the constructor does for each placed field.
    std::function<void(ScriptObject* field)> textFieldObjectMade;

    // State a built-in class keeps for the whole interpreter, under a key of its own (the list
    // of shared objects, say).
    std::shared_ptr<void>& Extension(const std::string& key) { return extensions_[key]; }
    // Work of built-in classes after each frame's blocks (RunFrameServices, which the runner
    // calls), and when the interpreter goes, before any object is freed (stored data is written).
    // The built-ins of a later domain install none: the classes' state, and the work on it,
    // are the interpreter's, installed with the first domain's.
    void AddFrameService(std::function<void()> service)
    {
        if (!makingRealm_)
            frameServices_.push_back(std::move(service));
    }
    // Work at the end of each outermost run of actions (a print job its script left open ends
    // there). A pass of the runner over its action lists is one run, held open meanwhile by
    // HoldActionsEnd: the blocks and handlers it runs share it.
    void AddActionsEndService(std::function<void()> service)
    {
        if (!makingRealm_)
            actionsEndServices_.push_back(std::move(service));
    }
    void HoldActionsEnd(bool hold) { actionsEndHold_ += hold ? 1 : -1; }
    void RunActionsEndServices();
    void AddTeardown(std::function<void()> work)
    {
        if (!makingRealm_)
            teardown_.push_back(std::move(work));
    }
    void RunFrameServices();

    // Enters the interpreter's heap for the life of the object (no reap on the way out; the
    // interpreter reaps where nothing of the caller can be lost).
    class Entry {
    public:
        explicit Entry(corvex::GC* gc);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        corvex::GC* gc_ = nullptr;
        corvex::GC* previous_ = nullptr;
        void* frame_ = nullptr;
    };

private:
    ActionNoticeSink* notices_ = nullptr;
    bool debugWatches_ = false;
    struct Frame;
    struct FrameContext;
    struct SwitchedCall;
    inline void EnterFrame(Frame& f);
    inline void LeaveFrame(Frame& f);
    // RunBlock, for a block that stands on the stack of runs as `run` (a called frame's, which
    // is linked already) rather than as a context of its own; null: its own.
    bool RunBlockIn(const uint8_t* data, int32_t length, int32_t version, ScriptThread* target, ActionContext* run);
    enum class Exit { kEnd, kReturn, kThrow, kAbort };
    class Roots;

    // The watch of `name` on `o` sees the store first and may replace `value`; false when the
    // object died in the callback, so the store must not happen.
    // Timeline code of version 4 and below runs: booleans print as 1 and 0, and what has no
    // number reads as 0.
    bool LegacyContext() const;
    // Whether a dot in the variable name parts a path from a member: version 4 timeline code
    // takes a dot as part of a name, but for .scroll and .maxscroll.
    bool DotSeparates(StringRep16* name) const;
    // A text's number by the running code's version: decimals, and from version 6 hexadecimal
    // and octal forms; `fallback` for a text that is none.
    double StringToNumber(StringRep16* s, double fallback);
    // The result of the object's `method` called without arguments (undefined without one).
    void CallToPrimitive(ScriptObject* o, StringRep16* method, ScriptAtom* out);
    // Every read of a member a debugger watches, and every store a script makes into a
    // member, passes here while watches are on.
    void WatchedAccess(ScriptVariable* member, const ScriptAtom& value, uint16_t kind);
    // A store without the interpreter's member rules (locals, literals, parameters, the catch
    // variable), watched as other stores are.
    bool PutWatched(ScriptObject* o, StringRep16* name, const ScriptAtom& value, uint16_t flags = 0);

    // What an outermost or nested run saves and restores around it.
    struct RunState {
        bool outermost = false;
        int32_t savedVersion = 0;
        size_t stackBase = 0;
        std::shared_ptr<const SecurityContext> savedContext;
        size_t savedRealm = 0;
        // The run told the notice sink of its scope.
        bool scopeNoticed = false;
        // The run counts toward FrameDepth (the blocks of a called frame stand in its context).
        bool countsRun = true;
    };
    RunState BeginRun(ScriptThread* target, bool countsRun = true);
    // Places the frame's code in its movie's file and, when a debugger watches that movie,
    // gives the frame the movie's debug tables.
    void AttachDebug(Frame& f, ScriptThread* timeline, int32_t origin);
    void AttachDebug(Frame& f, ScriptThread* timeline, const uint8_t* code);
    // Asks the movie's debugger before the action at pc; a stop holds the player in here.
    void DebugBeforeAction(Frame& f, int32_t pc);
    // The debugger-stop action: the stop request goes to the debugger of the running movie.
    void DebugStopRequested(Frame& f);
    // A fault reported to the debugger of the running code's movie, when one watches it.
    void DebugEvent(int32_t kind, const std::string& text = std::string());
    ActionFrameView DebugView(Frame& f);
    void EndRun(RunState& s, Exit e, int32_t version);

    void InstallBuiltins();
    Exit RunRange(Frame& f, int32_t start, int32_t end, int32_t* pc);
    Exit RunFrame(Frame& f, int32_t start, int32_t limit, const DecodedActions* decoded, int32_t op, int32_t* pc);
    // Runs the action at *pc from the block's bytes: true to go on at *pc (settled), false to
    // leave with *exit at *pc. `counted`: the action was counted toward the time check.
    bool StepBytes(Frame& f, int32_t* pc, int32_t& skip, Exit* exit, bool counted = false);
    // The decoded form's operations from operation i at pc of *f, within [start, limit), until
    // one needs the byte reader (false) or the range is left (true, with *exit); calls of bare
    // functions of code and their returns switch f, its decoded form and range in place
    // (`baseCalls`: the switched calls of the runs this one is nested in).
    bool RunOps(Frame*& f, const DecodedActions*& decoded, int32_t& start, int32_t& limit, size_t baseCalls,
                int32_t& i, int32_t& pc, int32_t skip, bool& counted, Exit* exit);
    // CallFunction, NewObject, CallMethod and NewMethod, for the byte reader and the decoded
    // form: false when the call threw or stopped the actions (*exit says which).
    // `mayLeaveTheCall`: a call of a bare function of code is left to the loop that runs f,
    // which runs it in place: its frame is set up and switchedTo_ names it, nothing pushed yet.
    bool CallAction(Frame& f, uint8_t code, Exit* exit, bool mayLeaveTheCall = false);
    // The decoded loop's CallFunction of a global bare function of code, set up in place from
    // the stack; null with nothing done when the general call action has to make it. `hint`:
    // the global object's slot the site found last; `pushed`: the count and the name of a push
    // fused with the call, which pushed neither.
    bool ReadTimelineFunction(ScriptObject* clip, StringRep16* name, ScriptAtom* out, uint32_t* hint, bool timelineName);
    SwitchedCall* QuickCallFunction(Frame& f, uint32_t* hint, const ScriptAtom* pushed = nullptr, uint32_t nameFacts = 0);
    // Its straight entry for a push fused with the call, which makes no call of its own and
    // leaves every case it doubts to QuickCallFunction; and the set-up both end in.
    SwitchedCall* QuickCallPushed(Frame& f, uint32_t* hint, const ScriptAtom* pushed, uint32_t nameFacts);
    bool QuickCallReady(ScriptFunctionObject* code, ScriptThread* target) const;
    template <bool kRareSteps>
    SwitchedCall* OpenQuickCall(ScriptFunctionObject* code, ScriptThread* target, ScriptAtom thisValue, uint32_t count,
                                ScriptAtom* top, size_t operands, size_t n);
    // The quick call's rare steps, out of its straight path so that the path keeps few
    // values in registers: a new depth's record, a frame taking another function, a grown
    // register file.
    void AddSwitchedCall();
    void RetakeFunction(Frame& g, ScriptFunctionObject* code);
    void GrowRegisterFile(size_t size);
    // A call by a name that named nothing: the console hears of it, unless the name is one
    // of the event handlers that objects may leave out.
    void WarnNotAFunction(StringRep16* name);
    // GoToLabel, SetTarget, GetURL and GetURL2.
    // False when a label or target name lacks its end: the running actions are stopped.
    bool TextOperandAction(Frame& f, uint8_t code, BodyReader& r);
    // SetTarget2 with the value it popped.
    void SetTargetByValue(Frame& f, ScriptAtom v);
    // StringLength, StringExtract, CharToAscii and their multi-byte forms.
    void TextMeasureAction(Frame& f, uint8_t code);
    // GetVariable's and GetMember's reads, which the console hears of when they find nothing
    // (`next`: the action after the variable read, which remembers the name for the console).
    void VariableAction(Frame& f, StringRep16* name, ScriptAtom* out, int32_t next);
    void MemberAction(const Frame& f, ScriptObject* o, const ScriptAtom& name, ScriptAtom* out);
    // SetMember on a value that is no object: nothing is stored.
    void NoMemberStore(const Frame& f, const ScriptAtom& value, StringRep16* name);
    // Enumerate of a variable that does not exist.
    void WarnNotDefined(StringRep16* name);
    // A member read or stored on a value that is no object, quoting the variable read just
    // before (when only pushes and member reads came between); a read remembers the member.
    void WarnNoProperty(const Frame& f, StringRep16* member, bool read);
    void RememberVariable(const Frame& f, StringRep16* name, int32_t next);

    bool QuickStep(bool increment);
    bool QuickNot();
    // Add2 of the two texts on top of the stack, joined: false when a long result's time
    // check stopped the actions.
    bool JoinTopTexts();
    // `hint`: the slot the decoded operation found last (none from the byte reader).
    bool QuickGetMember(uint32_t* hint = nullptr);
    // "scroll" and "maxscroll" of a wrapper made of a text field's variable: the field's, read
    // through the wrapper's binding path; false for other names and objects.
    bool BoundFieldScroll(ScriptObject* o, StringRep16* name, ScriptAtom* out);
    // A new box of a bound value's path and value.
    ScriptAtom CopyBound(const ScriptAtom& bound);
    bool QuickSetMember(uint32_t* hint = nullptr);
    // The decoded form of a timeline block, made on its first run and kept while its bytes
    // stay the same.
    std::shared_ptr<const DecodedActions> DecodedBlock(const uint8_t* data, int32_t length);
    Exit RunTry(Frame& f, int32_t* pc, const uint8_t* body, int32_t bodyLen);
    Exit RunWith(Frame& f, int32_t* pc, int32_t size);
    // `superHome`: for a call of super(...), the prototype whose constructor `fn` is; the
    // super object of that call starts from it.
    Exit CallFunctionObject(ScriptObject* fn, const ScriptAtom& thisValue, ArgList args, bool construct,
                            ScriptAtom* result, ScriptObject* superHome = nullptr);
    // The function of code a call may make on the bare path (one whose call makes nothing:
    // ScriptFunctionObject::BareCall), null otherwise. CallBare makes it, inside the heap,
    // with the result CallFunctionObject would give.
    inline ScriptFunctionObject* BareCallee(ScriptObject* fn, bool construct) const;
    Exit CallBare(ScriptFunctionObject* code, const ScriptAtom& thisValue, ArgList args, ScriptAtom* result);
    // The bare call set up for the action loop to run in place (null, with nothing done, when
    // it has to nest: another sandbox, a debugger watching its movie); *exit kAbort when the
    // call is refused (stopped actions, calls too deep). LeaveSwitchedCall ends the innermost
    // one as the call of CallBare would end, and pushes its result for the caller unless it
    // threw or stopped the actions.
    SwitchedCall* EnterSwitchedCall(ScriptFunctionObject* code, const ScriptAtom& thisValue, ArgList args, Exit* exit);
    Exit LeaveSwitchedCall(Exit e);
    // The switched call's window of registers (its frame's count set), opened above those in
    // use: where its register 0 lies.
    ScriptAtom* OpenSwitchedWindow(SwitchedCall& call);
    // The innermost switched call's end; its result (none when it threw or stopped) is pushed
    // for its caller.
    inline void EndSwitchedCall(const ScriptAtom* result);
    // The same without the operand stack, which the action loop settles itself.
    inline void EndSwitchedFrame();
    // What a switched call's end resets seldom: a SetTarget it made, and the frame whole
    // when the call made an activation or an arguments object.
    [[gnu::noinline]] void ClearSwitchedFrame(Frame& f);
    // A call's frame before and after its code runs, for every function of code.
    void BeginCallFrame(Frame& f, ScriptFunctionObject* code, const ScriptAtom& thisValue, ArgList args);
    void BareParameters(Frame& f, ScriptFunctionObject* code, ArgList args);
    // The preloaded registers from register 1 in their fixed order: this, arguments, super,
    // _root, _parent, _global (`arguments` and `superObject` are made by the caller, for a
    // function that preloads them).
    void PreloadRegisters(Frame& f, ScriptFunctionObject* code, ScriptObject* arguments, ScriptObject* superObject);
    Exit RunCallFrame(Frame& f, ScriptFunctionObject* code, ScriptAtom* result);
    void Abort(int32_t message, const std::string& text);
    // Calls nested beyond the recursion limit.
    void AbortTooDeep();
    // A call that nests on the machine stack goes no deeper than the recursion limit, nor
    // than the stack left: a movie may allow more calls than the thread's stack holds.
    bool CallTooDeep() const;
    // A call, try or with block may nest another range while this much native stack is left (the
    // message, the debugger and the unwinding need some; sanitized frames are large).
    static constexpr size_t kNestedStackReserve = 256 * 1024;
    bool EnterNested();

    // The action loop's quick paths for the commonest actions on numbers and registers.
    int QuickAction(Frame& f, uint8_t code, const uint8_t* body, int32_t bodyLen, int32_t* next);
    int ComparisonResult(Frame& f, bool result, int32_t* next);
    int SettleJump(const Frame& f, int32_t* next);
    // The string a Push of a text makes: texts of ASCII letters pushed again from the same place
    // give the same interned string, found by the text's address and checked by its contents.
    // `serial`: the decoded form the push belongs to (0: none), whose bytes stay as they were
    // decoded while it runs, so that a string made for one of its texts needs no second look.
    StringRep16* PushedText(const char* text, int32_t version, uint64_t serial = 0);
    StringRep16* PushedTextMiss(const char* text, int32_t version, uint64_t serial);
    void PushValuesFrom(const Frame& f, uint32_t first, uint32_t count);

    // Stack.
    void Push(const ScriptAtom& v) { stack_.push_back(v); }
    ScriptAtom Pop()
    {
        if (stack_.empty())
            return ScriptAtom();
        const ScriptAtom v = stack_.back();
        stack_.pop_back();
        return v;
    }
    // The top `count` values (the first popped first), into `out`.
    void PopArgs(int32_t count, ArgBuffer* out);
    // The same for a call's arguments: most calls have a few, which need no buffer made.
    struct CallArgs {
        static constexpr int32_t kFew = 4;
        ScriptAtom few[kFew];
        ArgList list;
        CallArgs() = default;
        CallArgs(const CallArgs&) = delete;
        CallArgs& operator=(const CallArgs&) = delete;
        ~CallArgs()
        {
            if (many)
                many->~ArgBuffer();
        }
        // The buffer for a call of many, made in place on first use: an empty optional of it
        // would have its whole room cleared at every call.
        ArgBuffer* Many() { return many ? many : (many = new (manyRoom) ArgBuffer); }

    private:
        ArgBuffer* many = nullptr;
        // On the machine stack, where the collector's scan finds the values.
        alignas(ArgBuffer) unsigned char manyRoom[sizeof(ArgBuffer)];
    };
    void PopCallArgs(int32_t count, CallArgs* out);

    // Registers of a frame, in the register file.
    inline ScriptAtom* Register(const Frame& f, uint32_t n);

    // Variables.
    ScriptThread* EffectiveTarget(const Frame& f) const;
    // `askResolve`: a scope object without the variable lets its `__resolve` handler answer
    // (the GetVariable action's reads; calls, definitions and enumerations never do).
    // `where`: the scope object the variable was found on, or the object a path led to
    // (untouched for a clip path and for the names the player gives).
    bool GetVariable(Frame& f, StringRep16* name, ScriptAtom* out, bool askResolve = false,
                     ScriptObject** where = nullptr);
    void SetVariable(Frame& f, StringRep16* name, const ScriptAtom& value);
    bool DeleteVariable(Frame& f, StringRep16* name);
    // The object a scope node stands for in a variable lookup, or null for none: the object of
    // a clip that went stands for nothing. The timeline's slot (the node before the global
    // object's) stands for the timeline the code acts on (a SetTarget's, say), the root
    // movie's once that went too or a SetTarget named no clip.
    ScriptObject* ScopeObject(const Frame& f, const ScriptScopeNode* n);
    // Where the clip paths of code acting on `t` start: at `t`, or at the root movie when
    // there is none (the code's clip went, or a SetTarget named no clip).
    ScriptThread* PathStart(ScriptThread* t);
    // The clip a path of the running code's clip actions names: the effective target for the
    // empty path, others from where its paths start.
    bool ResolvePath(Frame& f, const std::string& path, ScriptThread** clip);
    // The clip the path of a variable's name leads to. Code whose timeline went (or that has
    // none) has it named from its scope objects in turn (the root movie's in the timeline's
    // place), as it reads plain names there; `clipPath` (slashes only) from the root movie.
    bool ResolveVariablePath(Frame& f, const std::string& path, bool clipPath, ScriptThread** clip);
    bool SpecialName(Frame& f, StringRep16* name, ScriptAtom* out);
    // Whether `o` itself holds a member `name` the running code sees: such a member hides the
    // names the player gives clips (_root, _parent, _global, _levelN, the clip properties).
    bool HasOwnMember(ScriptObject* o, StringRep16* name);
    // The object that holds the last member of the dotted `rest` of a variable name, walking
    // the members before it from `o`; null when one of them is no object.
    ScriptObject* MemberOwner(ScriptObject* o, const std::string& rest, std::string* last);
    // The object that holds the variable a name with a colon ("kid:v", "/kid:o.p") names, and
    // in `last` that variable's own name; null when the path or a member on the way names
    // nothing.
    ScriptObject* ColonPathOwner(Frame& f, const std::string& all, std::string* last);
    // `_parent` read as a variable (`exact`: in the running version's case): the effective
    // target's parent; false when the name is no special one here.
    bool TargetParent(Frame& f, bool exact, ScriptAtom* out);
    void DefineFunction(Frame& f, const uint8_t* body, int32_t bodyLen, int32_t* pc, bool isFunction2);
    void Enumerate(const ScriptAtom& value);
    ScriptThread* TargetOf(Frame& f, const ScriptAtom& v, bool fromBlock = false);
    // A frame given as GotoFrame2 takes it: a timeline and a 0-based index, or a label.
    enum class FrameName { kNone, kIndex, kLabel };
    FrameName ResolveFrame(ScriptThread** clip, const ScriptAtom& frame, int32_t bias, int32_t* index,
                           std::string* label);
    // Whether the frame, named as GotoFrame2 names it from `target`, is past what the movie of
    // `target` has loaded (the root movie's without one): WaitForFrame2 then skips.
    bool FrameStillLoading(ScriptThread* target, const ScriptAtom& frame);
    // The super object of a call: its prototype is the home's, its target `thisValue`.
    ScriptObject* MakeSuper(ScriptObject* home, const ScriptAtom& thisValue);
    // The arguments object of a call of `fn` from the function `caller` (null: from no
    // function).
    ScriptObject* MakeArguments(ScriptObject* fn, ArgList args, ScriptObject* caller);
    // What the `arguments` property of a running call's activation reads (made on first read),
    // or, given `stored`, takes.
    ScriptAtom ArgumentsProperty(ScriptObject* activation, const ScriptAtom* stored);
    // An activation that may outlive its call keeps its arguments as a plain member.
    void KeepArguments(Frame& f, size_t frame);
    // The function of the code right below frame number `frame` (null: none, or code that is
    // no function's).
    ScriptObject* CallerOf(size_t frame) const;
    // Holds a count on `o` for the interpreter (its fields and tables).
    static void Hold(ScriptObject* o);
    static void Drop(ScriptObject* o);

    Output trace_;
    ClipHost* clips_ = nullptr;
    // The heap, when the interpreter made it, and the one it works on.
    std::unique_ptr<corvex::GC> ownHeap_;
    corvex::GC* gc_ = nullptr;
    std::unique_ptr<NameTable> names_;
    Presets presets_{};
    ScriptObjectAux* sharedAux_ = nullptr;
    std::unique_ptr<Roots> roots_;
    std::unordered_map<ScriptThread*, ScriptObject*> clipObjects_;
    // The entry of clipObjects_ ClipObject found or made last, or none: calls from a timeline
    // ask for the same clip's object again and again, and a lookup costs a hash each time.
    ScriptThread* lastClip_ = nullptr;
    ScriptObject* lastClipObject_ = nullptr;
    std::unordered_map<ScriptObject*, int32_t> extraRoots_;
    // Weak-handle records that ordinary memory keeps, with their counts. Guarded: the last
    // holder may let go on another thread. Outlives the life token.
    std::mutex weakPinsLock_;
    std::unordered_map<const ScriptWeakHandle*, int32_t> weakPins_;
    std::shared_ptr<int> lifeToken_ = std::make_shared<int>(0);
    ScriptObject* global_ = nullptr;
    ScriptObject* objectProto_ = nullptr;
    ScriptObject* functionProto_ = nullptr;
    ScriptObject* arrayProto_ = nullptr;
    ScriptObject* numberProto_ = nullptr;
    ScriptObject* stringProto_ = nullptr;
    ScriptObject* booleanProto_ = nullptr;
    ScriptObject* clipProto_ = nullptr;
    // The prototype of text fields' objects (TextField.prototype), once installed.
    ScriptObject* textFieldProto_ = nullptr;
    // Set while a SetTarget or getURL target is resolved.
    bool resolvingTarget_ = false;
    // The property records whose getters run now, innermost last; `busy`: the run of a read
    // by code before version 7, which allows no nested run of that getter.
    struct RunningGetter {
        const ScriptPropertyRecord* record;
        bool busy;
    };
    std::vector<RunningGetter> runningGetters_;
    // Button.prototype and Video.prototype, once installed.
    ScriptObject* buttonProto_ = nullptr;
    ScriptObject* videoProto_ = nullptr;
    ScriptObject* errorProto_ = nullptr;
    // Reached from an activation only while its call runs: roots of their own, like the
    // prototypes, since a collection between calls would take them otherwise.
    ScriptObject* argumentsGetter_ = nullptr;
    ScriptObject* argumentsSetter_ = nullptr;

    std::shared_ptr<const SecurityContext> currentContext_;
    // The global object and the built-in prototypes of each security domain. The fields above
    // hold the active domain's; the others wait in their records. The first record is also
    // that of code without a domain, and is taken by the first domain that runs code.
    static constexpr size_t kRealmObjects = 12;
    struct Realm {
        // The domain's record, held weakly: a record that went (and whose address a new one
        // may take) matches nothing any more. `taken` is false only for the first realm
        // before any domain ran code.
        std::weak_ptr<const SecurityDomain> domain;
        const SecurityDomain* key = nullptr;
        bool taken = false;
        // Let go of: the slot waits for the next domain.
        bool dead = false;
        // Its code ran since the last look for idle realms.
        bool used = false;
        // The fields' values while another realm is active (stale while this one is).
        std::array<ScriptObject*, kRealmObjects> objects{};
        // What its built-ins keep alive for good (held once each), let go of with the realm.
        std::vector<ScriptObject*> roots;
    };
    std::array<ScriptObject**, kRealmObjects> RealmFields();
    std::vector<std::unique_ptr<Realm>> realms_;
    std::vector<std::function<void()>> globalSetups_;
    bool makingRealm_ = false;
    size_t activeRealm_ = 0;
    // The record of the context's domain; made (its built-ins installed) when `make` is set
    // and the domain has none, else the active one.
    size_t RealmOf(const SecurityContext* c, bool make);
    void ActivateRealm(size_t index);
    size_t MakeRealm(const SecurityContext* c);
    // Installs the built-ins into the active realm's (empty) fields, carrying `c` (none: the
    // running code's context).
    void BuildRealm(const SecurityContext* c);
    // The roots a realm's built-ins added, released.
    void DropRealmRoots(Realm& r);
    void FreeRealm(size_t index);
    // Empties the active realm's fields and builds them again.
    void RebuildActiveRealm();
    // A clip of the realm's domain is still in the player.
    bool RealmHasClips(const Realm& r) const;
    // After the player reset its security, outside any run: every domain's objects go.
    void TakeSecurityReset();
    // The realm whose built-ins are being installed (their roots are its own).
    Realm* building_ = nullptr;
    // Open SecurityScopes: their saved realm must stay.
    int32_t realmScopes_ = 0;
    // The player state whose security resets were last seen, and their count then.
    const SecurityPlayerState* resetsOf_ = nullptr;
    uint32_t resetsSeen_ = 0;
    // The running code's context changes: its domain's global object becomes the current one.
    void SwitchContext(std::shared_ptr<const SecurityContext> c);
    // A function made by code of another security context runs in that context until it
    // returns, on every way out: what it loads, sends, stores or reaches is judged by its own
    // movie's sandbox, never by its caller's (a trusted caller must not lend its rights to
    // another domain's code, nor the other way round), and it sees its own domain's global
    // object and built-ins. Within one context nothing changes.
    class CallContextSwitch {
    public:
        CallContextSwitch(Interpreter& in, const ScriptObject* fn)
        {
            const SecurityContext* c = fn->GetSecurityContext();
            if (!c || c == in.currentContext_.get()) [[likely]]
                return;
            Enter(in, fn->SecurityContextRef());
        }
        ~CallContextSwitch()
        {
            if (in_) {
                if (switched_) {
                    in_->currentContext_ = std::move(savedContext_);
                    in_->actingFor_ = std::move(savedActingFor_);
                    in_->actingIn_ = savedActingIn_;
                }
                in_->ActivateRealm(savedRealm_);
                --in_->realmScopes_;
            }
        }
        CallContextSwitch(const CallContextSwitch&) = delete;
        CallContextSwitch& operator=(const CallContextSwitch&) = delete;

    private:
        void Enter(Interpreter& in, const std::shared_ptr<const SecurityContext>& c);
        Interpreter* in_ = nullptr;
        std::shared_ptr<const SecurityContext> savedContext_;
        std::shared_ptr<const SecurityContext> savedActingFor_;
        const SecurityContext* savedActingIn_ = nullptr;
        size_t savedRealm_ = 0;
        bool switched_ = false;
    };
    // What the security commands act for while `actingIn_` is current (see
    // SecondarySecurityContextRef); nothing otherwise.
    std::shared_ptr<const SecurityContext> actingFor_;
    const SecurityContext* actingIn_ = nullptr;
    void MarkRealms(corvex::GC* gc);
    void DropRealms();
    // Overwrites the words above the tops of the operand stack and the register file.
    void ClearStackTails();
    // Clears what the frames of ended switched calls keep for the next call of the same
    // function, which the collector would see as live.
    void ReleaseIdleCalls();
    // The operand stack and the register file (rooted memory).
    OperandStack stack_;
    // The register file is kept at its largest size: the windows in use end at registerTop_,
    // and every word above is undefined.
    AtomVector registerFile_;
    size_t registerTop_ = 0;
    struct RegisterWindow;
    struct NestedRegisters;
    // Decoded timeline blocks by where their bytes lie, with a copy of the bytes they were
    // decoded from; dropped all at once past a bound.
    struct DecodedEntry {
        std::vector<uint8_t> bytes;
        std::shared_ptr<const DecodedActions> decoded;
    };
    static constexpr size_t kDecodedBlockBytes = size_t(8) << 20;
    std::unordered_map<const uint8_t*, DecodedEntry> decodedBlocks_;
    size_t decodedBlockBytes_ = 0;
    // The strings of pushed texts by where their texts lie (PushedText).
    static constexpr uint32_t kPushedTextSlots = 512;
    AtomVector pushedTexts_;
    struct PushedTextKey {
        const char* text = nullptr;
        // The TextStamp of the decoded form whose push made or last checked the string (with
        // serial 0: none), and so whether it was read as before version 6.
        uint64_t stamp = 0;
        // What the string is as a name, found once when the slot takes it: the tests that
        // the member and call sites would otherwise make of the same string every time.
        uint32_t nameFacts = 0;
    };
    // The string names no special member for a plain read or store (a bare function call).
    static constexpr uint32_t kPlainReadName = 1;
    static constexpr uint32_t kPlainStoreName = 2;
    static constexpr uint32_t kPlainCallName = 4;
    // A plain call name that a timeline's clip object may hold as a plain own member.
    static constexpr uint32_t kTimelineCallName = 8;
    uint32_t NameFacts(StringRep16* name) const;
    bool PlainCallName(StringRep16* name) const;
    bool TimelineCallName(StringRep16* name) const;
    std::unique_ptr<PushedTextKey[]> pushedTextKeys_;
    // Counts the changes of the keys, so that a site that found its texts' keys right at one
    // count knows them right while the count stays (a member row's push keeps it); it stops
    // at its largest value, at which no site keeps it.
    uint32_t textKeyChanges_ = 1;
    void NoteTextKeyChange()
    {
        if (textKeyChanges_ != UINT32_MAX)
            ++textKeyChanges_;
    }
    // Frames of the running calls: the scope of natives.
    std::vector<Frame*> frames_;
    ActionRuns ownRuns_;
    ActionRuns* runs_ = &ownRuns_;
    // How many of frames_ are the code-less frames of ContextScopes.
    size_t contextFrames_ = 0;
    // Calls of functions of code that the action loop switched into instead of nesting
    // itself: kept for reuse, the first switchedInUse_ running.
    // In rooted memory: a switched call's frame is the only holder of the scope nodes its with
    // and catch blocks make, which a nested call's frame keeps on the scanned machine stack.
    struct SwitchedCallFree {
        void operator()(SwitchedCall* call) const;
    };
    std::vector<std::unique_ptr<SwitchedCall, SwitchedCallFree>> switchedCalls_;
    size_t switchedInUse_ = 0;
    // The call set up by the last CallAction for its loop to run (null: none).
    SwitchedCall* switchedTo_ = nullptr;
    // The pending throw and return, in rooted memory.
    ScriptAtom* thrown_ = nullptr;
    ScriptAtom* returned_ = nullptr;
    // The four registers of the outermost run, which registers 0 to 3 beyond a function's
    // own count address.
    ScriptAtom* localRegisters_ = nullptr;
    // The open pass of queued blocks, and the context whose block last took its registers
    // (none yet: the next block starts with them undefined).
    bool blockPass_ = false;
    bool passRegistersTaken_ = false;
    std::shared_ptr<const SecurityContext> passRegistersContext_;
    bool nativeThrew_ = false;
    bool abort_ = false;
    bool halted_ = false;
    bool buildingGlobals_ = false;
    bool eventHandlersPresent_ = false;
    bool updateAfterEvent_ = false;
    // The registered classes of each security context: symbol names to class functions, as
    // members of an object the interpreter holds.
    std::unordered_map<std::shared_ptr<const SecurityContext>, ScriptObject*> classRegistries_;
    int32_t depth_ = 0;
    // Runs open, FrameDepth's first part.
    int32_t runDepth_ = 0;
    int32_t recursionLimit_ = kRootRecursionLimit;
    int32_t timeoutMs_ = kDefaultTimeoutMs;
    int32_t version_ = 10;
    // Actions left before the time limit is looked at again.
    uint32_t timeCountdown_ = kActionsPerTimeCheck;
    // The name the last variable read of a watched run left (kept only while the console
    // listens): its text, the code and place after the read, and the action count then.
    struct RememberedName {
        std::string text;
        const uint8_t* code = nullptr;
        int32_t after = 0;
        uint32_t countdown = 0;
    } remembered_;
    uint64_t random_ = 0x9E3779B97F4A7C15ull;
    size_t liveObjects_ = 0;
    KeyboardState keys_;
    std::chrono::steady_clock::time_point runStart_;
    // A run's period of the time limit starts now, on both clocks.
    void StartRunPeriod();
    bool timedPass_ = false;
    std::chrono::steady_clock::time_point origin_;
    std::unordered_map<std::string, std::shared_ptr<void>> extensions_;
    std::vector<std::function<void()>> frameServices_;
    std::vector<std::function<void()>> teardown_;
    std::vector<std::function<void()>> actionsEndServices_;
    int32_t actionsEndHold_ = 0;
    // The thread an outermost run is on (none between runs), and the calls deferred meanwhile.
    std::atomic<std::thread::id> runThread_{};
    struct DeferredCall;
    std::mutex deferredLock_;
    std::vector<std::unique_ptr<DeferredCall>> deferred_;
    bool drainingDeferred_ = false;
    // Set inside the host's frame of an outermost run (ClipHost::InActionsRun).
    bool inHostRun_ = false;
    // An entry that would start an outermost run goes through the host's frame first.
    bool OpensHostRun() const { return clips_ && !inHostRun_ && !Running(); }
    bool InHostRun(const std::function<bool()>& run);
    bool DeferCall(ScriptObject* o, const char* name, ArgList args, int32_t version);
    // A handler's call: `fn`, else the method `name` of `o`.
    bool RunHandler(ScriptObject* o, ScriptObject* fn, const char* name, ArgList args, int32_t version,
                    ScriptAtom* result, bool* found);
    bool Defer(const ScriptAtom& self, const ScriptAtom& function, const char* name, ArgList args, int32_t version,
               std::function<void()> done);
    void DrainDeferredCalls();

    friend void InstallNatives(Interpreter& interp);
    friend struct NativeAccess;
};

class Interpreter::ContextScope {
public:
    ContextScope(Interpreter& in, int32_t version);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    Interpreter& in_;
    std::unique_ptr<Frame> frame_;
    int32_t savedVersion_;
};

} // namespace avm1
