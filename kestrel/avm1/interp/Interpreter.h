#pragma once
// The ActionScript 1 and 2 interpreter of one player: its global object and built-in
// classes, the operand stack, and the loop that runs action blocks. Function calls run
// nested (bounded by the recursion limit); try, catch, finally and with run their ranges
// nested in the block that opens them. Malformed code, the recursion limit and the script
// time limit stop every running action with a message, never the process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrel/avm1/interp/ClipHost.h"
#include "kestrel/avm1/object/FunctionCode.h"
#include "kestrel/avm1/object/ScriptObject.h"

class BitmapDataHost;
struct ActionCallFrame;
struct ActionFrameView;
class ActionNoticeSink;
class ScriptThread;
struct SecurityPlayerState;

class IntervalMgr;

namespace avm1 {

// Scripts give positions and sizes in pixels; the display list keeps twips.
constexpr double kTwipsPerPixel = 20.0;

// Messages the interpreter writes (the player's console message numbers).
enum InterpreterMessage : int32_t {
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
};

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
    static constexpr int32_t kMaxProtoSteps = 256;
    // How deep a watch callback that stores into its own member may nest (version 7 on).
    static constexpr uint8_t kMaxWatchDepth = 64;

    // `trace` gets what trace actions write and the interpreter's messages.
    explicit Interpreter(Output trace);
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    void SetClipHost(ClipHost* host) { clips_ = host; }
    ClipHost* Clips() const { return clips_; }
    void SetLimits(int32_t recursion, int32_t timeoutMs);
    int32_t RecursionLimit() const { return recursionLimit_; }
    int32_t TimeoutMs() const { return timeoutMs_; }
    // False once the running script passed its time limit (the script then stops, with the
    // limit's message); natives that wait call it while they wait.
    bool CheckTime();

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
    bool CallHandler(ScriptObject* o, const char* name, std::vector<ScriptAtom> args, int32_t version,
                     ScriptAtom* result = nullptr);
    static const char* ClipHandlerName(int32_t eventIndex);
    // Set when a limit or malformed code stopped the actions; the runner clears it after
    // dropping what was queued.
    bool Aborted() const { return abort_; }
    void ClearAbort() { abort_ = false; }

    // The running calls and blocks, innermost first, for a debugger's stop.
    std::vector<ActionCallFrame> DebugCalls() const;
    // Who hears of the objects scripts make and the members they store (null: nobody).
    void SetNoticeSink(ActionNoticeSink* sink) { notices_ = sink; }
    ActionNoticeSink* NoticeSink() const { return notices_; }
    // While on, the sink hears of every member read and write (a debugger's watches).
    void SetDebugWatches(bool on) { debugWatches_ = on; }

    // The object model, for natives and the player.
    ScriptObject* Global() const { return global_; }
    ScriptObject* NewObject(ObjectKind kind = ObjectKind::kPlain, ScriptObject* proto = nullptr);
    ScriptObject* NewArray(const std::vector<ScriptAtom>& elements = {});
    ScriptObject* NewNative(NativeProc proc, bool constructs = false);
    ScriptObject* ClipObject(ScriptThread* clip);
    // The clip's script object if scripts reached the clip, without making one.
    ScriptObject* ExistingClipObject(ScriptThread* clip) const;
    // The clip left the display list: its script object no longer stands for it.
    void ClipRemoved(ScriptThread* clip);
    // The clip a slash or dot path leads to from `start`, or null.
    ScriptThread* ResolvePathFrom(ScriptThread* start, const std::string& path, bool caseSensitive);
    // The timeline the running code belongs to (the innermost call's), or null.
    ScriptThread* RunningTimeline() const;
    // Goes to a frame of the clip as GotoFrame2 does: a number (1-based, plus `bias`), a
    // label, or either after a target path and a colon; plays on with `play`.
    void GotoFrameOf(ScriptThread* clip, const ScriptAtom& frame, bool play, int32_t bias);
    // The timeline the running code acts on (its target), null outside code.
    ScriptThread* RunningTarget() const;
    // What `_root` names for code of that timeline: the nearest clip at or above it whose
    // `_lockroot` is set, else the main timeline.
    ScriptThread* RootOf(ScriptThread* from);
    // The security context of the running code: its movie's root clip's, while a block runs.
    const SecurityContext* CurrentSecurityContext() const { return currentContext_.get(); }
    const std::shared_ptr<const SecurityContext>& CurrentSecurityContextRef() const { return currentContext_; }
    // The player's sandbox state that the security commands act on (grants, the policy-file
    // manager); null when the interpreter runs without a player.
    SecurityPlayerState* securityState = nullptr;
    void SetCurrentSecurityContext(std::shared_ptr<const SecurityContext> c) { currentContext_ = std::move(c); }
    // The running code may reach the object: it is of the same security context or domain,
    // the code or the object's movie is older than version 6, or the player allows it.
    // Mode 2 always reaches; mode 0 (plain access) also reaches any movie's main timeline.
    // The default, 1, is the scripting check: callers that ask whether a movie's root may
    // be touched stand for the whole movie and must not pass on its timeline alone.
    bool MayReach(ScriptObject* o, int32_t mode = 1);
    ScriptObject* ObjectPrototype() const { return objectProto_; }
    ScriptObject* FunctionPrototype() const { return functionProto_; }
    ScriptObject* ArrayPrototype() const { return arrayProto_; }
    size_t ObjectCount() const { return objects_.size(); }
    // Objects kept alive from outside the script world (the target of a running load),
    // counted: each AddRoot wants one RemoveRoot.
    void AddRoot(ScriptObject* o) { ++extraRoots_[o]; }
    void RemoveRoot(ScriptObject* o) {
        auto it = extraRoots_.find(o);
        if (it != extraRoots_.end() && --it->second <= 0) extraRoots_.erase(it);
    }
    // The player's script timers, when the interpreter runs in a player.
    ::IntervalMgr* intervals = nullptr;
    // Expires with the interpreter: what outlives it (a timer) checks it before calling in.
    std::weak_ptr<void> LifeToken() const { return lifeToken_; }
    // Frees the objects nothing reachable refers to; does nothing while code runs.
    void Collect();
    // Collects when the objects doubled since the last collection.
    void CollectIfGrown();

    // Conversions by the version of the running code.
    int32_t Version() const { return version_; }
    // Code runs (a block, a handler or a call from the player).
    bool Running() const { return !frames_.empty() || depth_ != 0; }
    // The player's questions to a clip are read by the rules of the clip's movie; the caller
    // puts back what it found.
    void SetVersion(int32_t version) { version_ = version; }
    NameRule Rule() const { return NameRule::ForVersion(version_); }
    // Conversions to a number: with `strict`, undefined and null give NaN and a legacy
    // context's 0 for what has no number is not used.
    double ToNumber(const ScriptAtom& v, bool strict = false);
    int32_t ToInt32(const ScriptAtom& v);
    bool ToBoolean(const ScriptAtom& v);
    StringRef ToString(const ScriptAtom& v);
    std::string ToUtf8(const ScriptAtom& v) { return ToString(v)->ToUTF8(); }
    // The hints of ToPrimitive: by the object (Dates as text, others as numbers), as a
    // number (valueOf), as text (toString).
    enum PrimitiveHint : int32_t { kHintDefault = 0, kHintNumber = 1, kHintString = 2 };
    // The value itself unless it is an object; an object's valueOf or toString by the hint.
    // False when the result is still an object (left in `out`).
    bool ToPrimitive(const ScriptAtom& v, ScriptAtom* out, int32_t hint);
    ScriptObject* ToObject(const ScriptAtom& v);
    bool AbstractEquals(const ScriptAtom& a, const ScriptAtom& b);
    bool StrictEquals(const ScriptAtom& a, const ScriptAtom& b);
    // The Add2 action's b + a: numbers add, and a string on either side after ToPrimitive
    // joins the texts.
    ScriptAtom Add2(const ScriptAtom& b, const ScriptAtom& a);
    // 1 when a < b, 0 when not, -1 undefined (NaN).
    int32_t CompareLess(const ScriptAtom& a, const ScriptAtom& b);
    const char* TypeOf(const ScriptAtom& v);
    static std::string NumberToText(double d);
    StringRef Name(const char* utf8);

    // Members through prototypes, getters and clip properties.
    bool GetMember(ScriptObject* o, StringRep16* name, ScriptAtom* out);
    ScriptAtom GetMemberUtf8(ScriptObject* o, const char* name);
    void SetMember(ScriptObject* o, StringRep16* name, const ScriptAtom& value);
    // SetMember by a UTF-8 name under the running version's text rules; a member that does
    // not exist yet is made with `flags`.
    void SetMemberByName(ScriptObject* o, const char* name, const ScriptAtom& value, uint16_t flags = 0);
    bool InstanceOf(const ScriptAtom& value, ScriptObject* ctor);
    // Calls a function value; the result is undefined when it is not a function.
    ScriptAtom Call(const ScriptAtom& fn, const ScriptAtom& thisValue, std::vector<ScriptAtom> args);
    ScriptAtom Construct(ScriptObject* ctor, std::vector<ScriptAtom> args);
    // Raises a script exception from a native (caught by the script's try blocks).
    void Throw(const ScriptAtom& value);
    void Trace(const std::string& line) { if (trace_) trace_(line); }
    void Message(int32_t id, const std::string& text);
    double TimeOrigin() const;
    // The player's random generator (RandomNumber, Math.random).
    uint32_t NextRandom();
    KeyboardState& Keys() { return keys_; }
    // System.useCodepage: text that movies of version 6 on load is read in the system's code
    // page instead of as Unicode.
    bool useCodepage = false;
    // Set while the administrator keeps the desktop's fonts from scripts (TextField.getFontList);
    // null: they are shown.
    const bool* deviceFontsHidden = nullptr;
    // What the bitmap data of scripts draws with (the runner's display list); bitmap data
    // made without one gets a host of its own.
    std::shared_ptr<::BitmapDataHost> bitmapHost;

    // State a built-in class keeps for the whole interpreter, under a key of its own (the list
    // of shared objects, say).
    std::shared_ptr<void>& Extension(const std::string& key) { return extensions_[key]; }
    // Work of built-in classes after each frame's blocks (RunFrameServices, which the runner
    // calls), and when the interpreter goes, before any object is freed (stored data is written).
    void AddFrameService(std::function<void()> service) { frameServices_.push_back(std::move(service)); }
    void AddTeardown(std::function<void()> work) { teardown_.push_back(std::move(work)); }
    void RunFrameServices();

private:
    ActionNoticeSink* notices_ = nullptr;
    bool debugWatches_ = false;
    struct Frame;
    enum class Exit { kEnd, kReturn, kThrow, kAbort };

    // The watch of `name` on `o` sees the store first and may replace `value`; false when the
    // object died in the callback, so the store must not happen.
    bool CallWatch(ScriptObject* o, StringRep16* name, const NameRule& rule, ScriptAtom* value);
    // Timeline code of version 4 and below runs: booleans print as 1 and 0, and what has no
    // number reads as 0.
    bool LegacyContext() const;
    // A text's number by the running code's version: decimals, and from version 6 hexadecimal
    // and octal forms; `fallback` for a text that is none.
    double StringToNumber(StringRep16* s, double fallback);
    // The result of the object's `method` called without arguments (undefined without one).
    void CallToPrimitive(ScriptObject* o, const char* method, ScriptAtom* out);
    void StoreMember(ScriptObject* o, StringRep16* name, const ScriptAtom& value, const NameRule& rule);
    // Every store of a script into a member, whatever path it takes, passes here while a
    // debugger watches: `member` is the slot that took the value (null when the store left
    // none on the object).
    void WatchedWrite(ScriptObject::Member* member, const ScriptAtom& value);
    // ScriptObject::Put for the stores scripts make without the member store (locals, literals,
    // parameters, the catch variable), watched as that store is.
    bool PutWatched(ScriptObject* o, StringRep16* name, const ScriptAtom& value, const NameRule& rule,
                    uint16_t flags = 0);
    struct TryRanges;

    // What an outermost or nested run saves and restores around it.
    struct RunState {
        bool outermost = false;
        int32_t savedVersion = 0;
        size_t stackBase = 0;
        std::shared_ptr<const SecurityContext> savedContext;
    };
    RunState BeginRun(ScriptThread* target);
    // Places the frame's code in its movie's file and, when a debugger watches that movie,
    // gives the frame the movie's debug tables.
    void AttachDebug(Frame& f, ScriptThread* timeline, int32_t origin);
    void AttachDebug(Frame& f, ScriptThread* timeline, const uint8_t* code);
    // Asks the movie's debugger before the action at pc; a stop holds the player in here.
    void DebugBeforeAction(Frame& f, int32_t pc);
    // A fault reported to the debugger of the running code's movie, when one watches it.
    void DebugEvent(int32_t kind, const std::string& text = std::string());
    ActionFrameView DebugView(Frame& f);
    void EndRun(RunState& s, Exit e, int32_t version);

    void InstallBuiltins();
    Exit RunRange(Frame& f, int32_t start, int32_t end, int32_t* pc);
    Exit RunTry(Frame& f, int32_t* pc, const uint8_t* body, int32_t bodyLen);
    Exit RunWith(Frame& f, int32_t* pc, int32_t size);
    Exit CallFunctionObject(ScriptObject* fn, const ScriptAtom& thisValue, std::vector<ScriptAtom>& args,
                            bool construct, ScriptAtom* result);
    void Abort(int32_t message, const std::string& text);
    // Calls nested beyond the recursion limit.
    void AbortTooDeep();
    bool EnterNested();

    // Stack.
    void Push(ScriptAtom v) { stack_.push_back(std::move(v)); }
    ScriptAtom Pop();
    std::vector<ScriptAtom> PopArgs(int32_t count);

    // Variables.
    ScriptThread* EffectiveTarget(const Frame& f) const;
    bool GetVariable(Frame& f, StringRep16* name, ScriptAtom* out);
    void SetVariable(Frame& f, StringRep16* name, const ScriptAtom& value);
    bool DeleteVariable(Frame& f, StringRep16* name);
    bool ResolvePath(Frame& f, const std::string& path, ScriptThread** clip);
    bool SpecialName(Frame& f, StringRep16* name, ScriptAtom* out);
    void DefineFunction(Frame& f, const uint8_t* body, int32_t bodyLen, int32_t* pc, bool isFunction2);
    void Enumerate(const ScriptAtom& value);
    ScriptThread* TargetOf(Frame& f, const ScriptAtom& v);

    Output trace_;
    ClipHost* clips_ = nullptr;
    std::vector<std::unique_ptr<ScriptObject>> objects_;
    std::unordered_map<ScriptThread*, ScriptObject*> clipObjects_;
    std::unordered_map<ScriptObject*, int32_t> extraRoots_;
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
    // Button.prototype and Video.prototype, once installed.
    ScriptObject* buttonProto_ = nullptr;
    ScriptObject* videoProto_ = nullptr;
    ScriptObject* errorProto_ = nullptr;

    std::shared_ptr<const SecurityContext> currentContext_;
    std::vector<ScriptAtom> stack_;
    // Frames of the running calls: roots of the collector and the scope of natives.
    std::vector<Frame*> frames_;
    ScriptAtom thrown_;
    ScriptAtom returned_;
    bool nativeThrew_ = false;
    bool abort_ = false;
    int32_t depth_ = 0;
    int32_t recursionLimit_ = kRootRecursionLimit;
    int32_t timeoutMs_ = kDefaultTimeoutMs;
    int32_t version_ = 10;
    uint32_t actionCounter_ = 0;
    uint64_t random_ = 0x9E3779B97F4A7C15ull;
    size_t liveAfterCollect_ = 0;
    KeyboardState keys_;
    std::chrono::steady_clock::time_point runStart_;
    std::chrono::steady_clock::time_point origin_;
    std::unordered_map<std::string, std::shared_ptr<void>> extensions_;
    std::vector<std::function<void()>> frameServices_;
    std::vector<std::function<void()>> teardown_;

    friend void InstallNatives(Interpreter& interp);
    friend struct NativeAccess;
};

} // namespace avm1
