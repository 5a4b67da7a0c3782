// The player's ActionScript 3 virtual machine: one per player. It boots the builtin classes
// and the player API block, gives each movie its domain, runs the movies' script blocks and
// class links, watches every script run with the script time limit, turns stack overflows
// into script errors, and decides what an error that no script caught does. Everything the
// machine writes (trace, uncaught errors, its own console) reaches the trace output one line
// at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/api/PlayerConstantStrings.h"
#include "kestrel/media/sound/SoundPlayerLink.h"
#include "kestrel/media/sound/SoundXform.h"
#include "kestrel/swf/MovieHost.h"
#include "vm/builtins/Aggregate.h"
#include "vm/core/AvmCore.h"
#include "vm/core/TextWriter.h"

class BitmapDataHost;
class LocalConnectionMemory;
class LocalConnectionScopes;
class CorePlayer;
class IntervalMgr;
class PlayerTelemetry;
class PlayerToplevel;
class ScriptPlayer;
class SecurityContext;
struct SecurityPlayerState;
class SObject;
struct CharacterDef;

namespace kestrel_api {
class ClipboardReferenceTable;
class DisplayNodeHost;
class GameInputHub;
class CameraLink;
class MicrophoneHub;
class NetMonitorList;
class EventDispatcherObject;
class SharedTraceOutput;
class TelemetryCommandHandlers;
class WorkerGroup;
class ShaderJobManager;
}

namespace corvex {

class Aggregate;
class CodeContext;
class WaitInterrupt;
class Telemetry;
class GC;
class GCCallback;
class GCRoot;
class Traits;
class GCWeakReference;
class ClassClosure;
class DomainEnv;
class Exception;
class PoolObject;
class ScriptEnv;
class String;
}  // namespace corvex

class PlayerVMDebugger;
class TelemetrySampler;

class PlayerAvmCore : public corvex::AvmCore {
public:
    using TraceOutput = std::function<void(const std::string& line)>;

    // The player API's classes by their number in the player's class table.
    enum PlayerClass : int32_t {
        kStackOverflowErrorClass = 0,
        kScriptTimeoutErrorClass = 1,
        kInvalidSWFErrorClass = 2,
        kIllegalOperationErrorClass = 3,
        kEventClass = 4,
        kWorkerClass = 5,
        kWorkerDomainClass = 6,
        kMessageChannelClass = 7,
        kPointClass = 8,
    };
    // The script time limit when a movie sets none, and the most a movie may set.
    static constexpr uint32_t kDefaultScriptTimeoutMs = 15000;
    static constexpr uint32_t kMaxScriptTimeoutMs = 60000;
    // How often a deadline passed while the profiler sampled is looked at again.
    static constexpr uint32_t kSamplingRecheckMs = 1000;
    // Interrupt reasons of the player.
    static constexpr int32_t kScriptTimeoutInterrupt = 1;
    // The worker this machine runs is asked to stop.
    static constexpr int32_t kWorkerTerminationInterrupt = 2;
    // A worker's background player halts: its running script ends as if out of time.
    static constexpr int32_t kBackgroundHaltInterrupt = 5;
    // The sanitizers' red zones and checks make native frames some three times larger: their builds
    // give the script stacks (main and workers') and the room to build an overflow error twice the bytes, so
    // that the same depth of script calls and dispatches fits as in a plain build.
#if defined(KESTREL_SANITIZE)
    static constexpr uintptr_t kNativeFrameScale = 2;
    // The interpreter's frame grows far more there: one interpreted call takes some 100 KB, and
    // building an overflow error runs two interpreted constructors, whose two loop frames (about
    // 73 KB each unoptimized) would overfill nine times the room; twelve leaves a margin for the
    // loop's growth.
    static constexpr uintptr_t kOverflowBuildScale = 12;
#else
    static constexpr uintptr_t kNativeFrameScale = 1;
    static constexpr uintptr_t kOverflowBuildScale = 1;
#endif
    // Stack kept below the scripts' limit for building and unwinding an overflow error. The
    // building room is counted from where the overflow struck, not from the normal limit.
    static constexpr uintptr_t kStackReserve = 0x40000;
    static constexpr uintptr_t kOverflowBuildReserve = 0x4000 * kOverflowBuildScale;
    static constexpr uintptr_t kOverflowUnwindReserve = 0x2000;
    // From this many nested overflows on, the overflow error cannot be caught.
    static constexpr int32_t kUncatchableOverflowDepth = 4;
    // The stack scripts may use below the point where the core was made.
    static constexpr uintptr_t kScriptStackSize = (uintptr_t(2) << 20) * kNativeFrameScale;
    // A worker's thread has a smaller stack than the main thread.
    static constexpr uintptr_t kWorkerScriptStackSize = (uintptr_t(1) << 20) * kNativeFrameScale;

    // A worker's background player runs its scripts without the script time limit's watch.
    enum class Role { kRootPlayer, kBackgroundPlayer };
    // Made on the thread that runs scripts: the stack bounds are taken from it.
    PlayerAvmCore(corvex::GC* gc, TraceOutput traceOutput, uintptr_t scriptStackSize = kScriptStackSize,
                  Role role = Role::kRootPlayer);
    // Whether a watchdog thread turns missed script deadlines into interrupts.
    bool watchesScriptTime() const { return m_watchdog.joinable(); }
    ~PlayerAvmCore() override;

    // The builtin classes, the player API block and the first toplevel, the root movie's
    // sandbox's; false (after one line on the trace output) when they could not be made.
    bool boot();
    // The root movie's sandbox's toplevel, which the stage and the player's own objects use.
    PlayerToplevel* playerToplevel() const { return m_toplevel; }
    // The toplevel of the movie's exact security domain: one per domain, shared by all its
    // movies, made on first request with builtin and player classes of its own. A movie
    // without a sandbox (none is kept where the player has no security table) runs on the root
    // movie's; null before boot or when a new one could not be made.
    PlayerToplevel* getToplevelForMovie(const ScriptPlayer* movie);
    // The player API's class of that number in the root movie's world; null before boot.
    corvex::ClassClosure* playerClass(int32_t number);
    // The class named by a dotted name ("pkg.Name" or "Name") in the root movie's domain;
    // throws ReferenceError 1065 when there is none.
    corvex::ClassClosure* findClassByName(const char* dottedName);

    // The interned constant string of the index (kestrel_api::PlayerConstantString); null
    // past the end of the table.
    corvex::String* getConstantString(uint32_t index) const;

    // One line of the trace output (without its line feed).
    void traceLine(const std::string& line);

    // ---- nested dispatches of one display object beyond this many give Error 2094: the
    // movie's ScriptLimits recursion depth, else this many
    static constexpr uint16_t kDefaultDispatchRecursionLimit = MovieHost::kRootRecursionLimit;
    void setDispatchRecursionLimit(uint16_t depth) { m_dispatchRecursionLimit = depth; }
    uint16_t dispatchRecursionLimit() const { return m_dispatchRecursionLimit; }

    // ---- the profiler: the machine always has its sampler, which may sample when the developer
    // setting "AS3Sampling" allows it and starts at once with "AS3AutoStartSampling". Set
    // before boot.
    void setSamplingSettings(bool allowed, bool autoStart)
    {
        m_samplingAllowed = allowed;
        m_autoStartSampling = autoStart;
    }
    corvex::Sampler* createSampler() override;
    // The sampler's name of a pseudo frame of the player's work; null (no frame) without a
    // sampler or for a name it was never given.
    corvex::String* pseudoFrameName(const char* name);
    // Set while the classes of a new world are being made.
    bool buildingToplevel() const { return m_buildingToplevel; }

    // ---- telemetry: a player whose telemetry asks for sampling gives the machine its
    // sampler, installed as the machine's sample hook before any script runs; it samples only
    // once the player's telemetry starts it. One that traces memory also becomes the
    // collector's memory observer, ahead of the profiler's. Null without one.
    TelemetrySampler* createTelemetrySampler(bool traceMemory);
    TelemetrySampler* telemetrySampler() const { return m_telemetrySampler.get(); }

    // ---- the script debugger: made with the machine, but given to it (which then takes its
    // slower debugging paths) only once debugging is enabled and no script runs.
    corvex::Debugger* createDebugger(int32_t traceLevel) override;
    PlayerVMDebugger* scriptDebugger() const;
    // The machine takes the debugger, when enabled or tracing, now or at the next start of a
    // script run.
    void activateScriptDebugger();
    // The debugger's trace level ("AS3Trace"); set before boot.
    int32_t scriptTraceLevel = 0;
    // Set while the debugger evaluates for the user: such runs keep no deadline.
    std::atomic<bool> debuggerEvaluating{false};

    // ---- script time limit (no deadline is kept while the profiler samples)
    // The player's limit in milliseconds, as it worked it out (0: the default).
    void setScriptTimeLimit(uint32_t ms);
    uint32_t scriptTimeLimit() const;
    // True only when this call armed the deadline: a nested run leaves it to the outer one.
    bool startScriptTimer();
    void stopScriptTimer();
    void pauseScriptTimer();
    void resumeScriptTimer();
    // Code the debugger runs during a stop gets a deadline of its own, limitMs from now
    // (1 to 60000 ms); ending it puts back the limit and deadline that were in force.
    struct ScriptTimerState {
        uint32_t limitMs;
        uint64_t deadline;
        uint64_t pauseStart;
        bool armed, paused, reported;
    };
    ScriptTimerState beginDebuggerDeadline(int32_t limitMs);
    void endDebuggerDeadline(const ScriptTimerState& saved);

    // ---- uncaught errors
    // `called`: the function the player called, which tells the failing movie when the error's
    // stack does not (the call itself failed).
    void handleUncaughtException(corvex::Exception* e, const corvex::ScriptObject* called = nullptr);
    // An error native code caught to keep it from its caller: reported as uncaught, except the
    // end of a run (the time limit), which is thrown on.
    void reportCaughtError(corvex::Exception* e);
    bool halted() const { return m_halted; }
    bool handlingUncaughtError() const { return m_handlerBusy > 0; }
    // The root movie's URL, named by errors about its data.
    void setMovieUrl(std::string url) { m_movieUrl = std::move(url); }
    void setHaltCallback(std::function<void()> onHalt) { m_onHalt = std::move(onHalt); }
    // Stops every script of the player for good, as a broken movie does.
    void haltPlayer() {
        m_halted = true;
        if (m_onHalt) m_onHalt();
    }
    // Told the text (and stack trace) of each uncaught error no listener took, after the console:
    // the desktop's error dialog. Never for a worker's machine, nor with the setting
    // "SuppressDebuggerExceptionDialogs", nor while it is still showing the last one.
    using ErrorReport = std::function<void(const std::string& report)>;
    void setErrorReport(ErrorReport report) { m_errorReport = std::move(report); }
    // A report of an error nobody handled that is no thrown error (an error event nobody
    // heard): to the trace output and the error report, as an uncaught error's text.
    void reportErrorText(corvex::String* text);

    // ---- script blocks and symbol classes of movies (tag order)
    void decodeAbcBlock(ScriptPlayer* movie, const uint8_t* data, int32_t length, bool initNow);
    // False (after the error was reported) when the link failed.
    bool linkSymbolClass(ScriptPlayer* movie, CharacterDef* character, const char* className, SObject* root);
    void runPendingScriptInits();
    // The class linked to a character, as the world of the character's movie links it (null
    // for none).
    corvex::ClassClosure* classForCharacter(const CharacterDef* character);
    // The character bound to the named class or to one of its base classes, for a placement by
    // class name in the movie's domain (null: the root's), as the movie's world links them; null
    // when none is. A name that finds no class is reported as an uncaught error.
    CharacterDef* findCharacterForClass(const ScriptPlayer* movie, const char* className);
    // The same for a class object, as the class's own world links it. With a kind, a linked
    // character of another kind halts the player and throws InvalidSWFError 2136.
    static CharacterDef* characterForClass(corvex::ClassClosure* cls, int32_t kind = -1);
    // The class linked to a movie's main timeline (null for none).
    corvex::ClassClosure* documentClass() const;
    // The character linked to the object's class or to one of its base classes, as the
    // object's world links them; a kind is checked as characterForClass checks it.
    static CharacterDef* characterForObject(corvex::ScriptObject* object, int32_t kind = -1);
    // The intervals of ActionScript 1 and 2 code of every world's movies that link classes
    // stop, the last world's first. (Not called as the machine goes: the host it goes with may
    // outlive the player's interval table, whose own end drops every interval.)
    void dropIntervalsOfMovies(IntervalMgr* intervals);

    // Runs f as one script run from the player: the time limit watches it and an error no
    // script catches goes to handleUncaughtException (with `called`, the function f calls).
    // False when f threw.
    template <class F> bool callIntoScript(F f, const corvex::ScriptObject* called = nullptr);
    // Runs catching (which catches whatever the scripts it runs throw) with this thread
    // registered with the safepoints of the machine's worker group, so that a worker that
    // changes memory the workers share waits until this thread stops at a safe point.
    template <class F> corvex::Exception* withSafepoints(F catching);

    // The first movie whose script block this machine ran: the root movie.
    ScriptPlayer* rootMovie() const { return m_rootMovie; }
    // Whether the root movie's SWF version is above 9, recorded as its script blocks are read
    // (false before the first): a compatibility switch of the machine.
    bool rootSwfAbove9() const { return m_rootSwfAbove9; }

    // ---- application domains (null before boot)
    // The domain of the player's own classes, below every movie's: what "from the system" means
    // (the root movie's sandbox's; each sandbox has one over the same classes).
    corvex::DomainEnv* systemDomainEnv() const;
    bool isSystemDomainEnv(const corvex::DomainEnv* env) const;
    // The root movie's domain.
    corvex::DomainEnv* rootDomainEnv() const;
    // A new domain whose parent is `parent` (null: the root sandbox's system domain), in the
    // parent's world.
    corvex::DomainEnv* newDomainEnv(corvex::DomainEnv* parent);
    // The movie's script blocks load into env from now on; `loader` is the script Loader that
    // loads it (null for none). A movie without a domain of its own loads into the root's.
    void setMovieDomain(ScriptPlayer* movie, corvex::DomainEnv* env, corvex::ScriptObject* loader);
    // The movie is going: nothing points at it any more.
    void forgetMovie(const ScriptPlayer* movie);
    corvex::DomainEnv* domainEnvOf(const ScriptPlayer* movie) const;
    // The Loader that loaded the movie, while both live; null for the root movie.
    corvex::ScriptObject* loaderOfMovie(const ScriptPlayer* movie) const;
    // The first movie whose blocks load into env (the root movie for the root's domain); null
    // for a domain no movie uses yet.
    ScriptPlayer* firstMovieIn(const corvex::DomainEnv* env) const;
    // The movie whose block made the pool (null: the player's own, or one gone).
    ScriptPlayer* movieOfPool(const corvex::PoolObject* pool) const;
    // The pool of the player API's block, once the first world has read it.
    corvex::PoolObject* playerPool() const;
    // The movie whose block is being read, while it is (its pool is not known yet).
    ScriptPlayer* decodingMovie() const { return m_decodingMovie; }
    // The class named by a dotted name as code of env sees it; ReferenceError 1065 for none.
    corvex::ClassClosure* findClassInDomain(corvex::DomainEnv* env, const char* dottedName);
    // The player's sandbox state that the Security class acts on; null without a player.
    SecurityPlayerState* securityState = nullptr;
    // The keep-alive list: the collector frees no object in it. Each keep adds an entry; a
    // release takes the object's first entry away (one of two keeps stays).
    void keepAlive(corvex::ScriptObject* object);
    void releaseKeepAlive(corvex::ScriptObject* object);
    bool isKeptAlive(corvex::ScriptObject* object) const;
    // A loader (or a Sound) whose load runs or whose events wait is kept alive by the machine.
    void keepLoader(corvex::ScriptObject* loader, bool keep);
    // The queue and worker threads of the shader jobs, made on the first start (null before
    // without `create`); it runs until the machine goes.
    kestrel_api::ShaderJobManager* shaderJobs(bool create);
    // A running timer (any object whose work runs) is in the list once while it runs.
    void keepRunning(corvex::ScriptObject* timer, bool keep);
    // Above 0 while an input of the user (a press, a release, a key, a menu choice) is being
    // told to scripts: what only the user may ask for (the clipboard) is allowed then.
    int32_t userGesture = 0;
    struct UserGestureScope {
        explicit UserGestureScope(PlayerAvmCore* c) : core(c) { ++core->userGesture; }
        ~UserGestureScope() { --core->userGesture; }
        UserGestureScope(const UserGestureScope&) = delete;
        UserGestureScope& operator=(const UserGestureScope&) = delete;
        PlayerAvmCore* core;
    };
    // Whether what only the user may ask for is allowed now: inside the user's input as the
    // scripts or the player are told of it, or anywhere when the administrator waived that.
    bool userActionAllowed() const;
    // The context menu last brought up, the object clicked and the menu's owner; kept alive
    // (keepRunning) until the next menu.
    corvex::ScriptObject* shownMenu = nullptr;
    corvex::ScriptObject* shownMenuTarget = nullptr;
    corvex::ScriptObject* shownMenuOwner = nullptr;
    // Its custom items as it showed them, kept alike: a choice goes to the item shown, whatever
    // the menu's list holds by then.
    std::vector<corvex::ScriptObject*> shownMenuItems;
    // And whether it showed each enabled.
    std::vector<bool> shownMenuItemsEnabled;
    // The shown menu's link (a URLRequest), which its Open item goes to.
    corvex::ScriptObject* shownMenuLink = nullptr;
    // The fonts scripts registered, by name and style; one table for the classic fonts and one
    // for the compact ones. A font registered again under its key replaces the earlier one.
    void registerFont(bool compact, const std::string& key, corvex::ScriptObject* font);
    std::vector<corvex::ScriptObject*> registeredFonts(bool compact) const;
    // The font character of the font registered under `key` ("name style"), or null.
    CharacterDef* findRegisteredFont(bool compact, const std::string& key) const;
    // Expires with the machine: what outlives it (a timer's period) checks it before calling in.
    std::weak_ptr<void> lifeToken() const { return m_life; }
    // Milliseconds since the machine started (getTimer).
    int32_t uptime() const;
    // Multitouch: the input mode (0 none, 1 touch points, 2 gestures) and whether touches act
    // as the mouse.
    uint8_t inputMode = 0;
    bool mapTouchToMouse = true;
    // What the window's touch device offers: bit 0 touch points, bit 1 gestures (none without
    // a touch screen).
    enum TouchCapability : uint8_t { kTouchPoints = 1, kGestures = 2 };
    uint8_t touchCapabilities = 0;
    // The input mode in effect: the one chosen while the touch screen offers it, else none (the
    // choice comes back with the screen). A mode is chosen only when offered, but a host's
    // initial mode may stand before the screen is known.
    uint8_t effectiveInputMode() const { return (inputMode & touchCapabilities) ? inputMode : 0; }
    // The sandbox of the object the last key event went to (null: none, or content anything
    // may reach): what Keyboard tells of the keys only code that may reach it learns.
    std::shared_ptr<SecurityContext> keyEventContext;
    // Listeners for the touch and proximity types and for the gesture types on the objects of
    // the stage's display list: the window asks for touch input only while there are some.
    struct TouchListenerCounts {
        int32_t touch = 0;
        int32_t gesture = 0;
    };
    TouchListenerCounts stageTouchListeners;
    // The objects of the keep-alive list, each once, in the order first kept.
    std::vector<corvex::ScriptObject*> keptLoaders() const;
    // The root movie's LoaderInfo, made on first use.
    corvex::ScriptObject* loaderInfo();
    // The stage: made with the document object, which becomes its child.
    corvex::ScriptObject* stage() const;
    // `node`: the display-list node the stage's children go under (null: none shows them).
    corvex::ScriptObject* makeStage(int32_t width, int32_t height, double frameRate, SObject* node = nullptr);
    // The display list that shows the scripts' objects; null when nothing shows them.
    kestrel_api::DisplayNodeHost* nodeHost() const { return m_nodeHost; }
    // The player whose streams the movies load through; null without one.
    CorePlayer* streamPlayer() const;
    // The player's telemetry session, while it has one (spans are written only while it is
    // active).
    corvex::Telemetry* telemetrySession() const;
    // The player's side of that session; null without one.
    PlayerTelemetry* telemetryOwner() const;
    // The kestrel.media.AudioDeviceManager instance: made (without its script constructor) on
    // the first call that gives a toplevel and kept for the machine's life; null when none
    // was made and no toplevel is given.
    corvex::ScriptObject* getAudioDeviceManager(PlayerToplevel* toplevel);
    // The machine's view of the desktop's general clipboard, made on the first call.
    corvex::ScriptObject* getGeneralClipboard(PlayerToplevel* toplevel);
    // "audioOutputChange" with the reason for the instance, when there is one.
    void dispatchAudioOutputChange(const char* reason);
    // System.pause and System.resume: the player stops or resumes its frames and sound.
    void systemPause();
    void systemResume();
    // The movie's telemetry command handlers while there are any; told when the machine ends.
    kestrel_api::TelemetryCommandHandlers* telemetryCommands = nullptr;
    void setNodeHost(kestrel_api::DisplayNodeHost* host) { m_nodeHost = host; }
    // What the bitmap data of scripts asks of the player. Cores hold it past the machine's end.
    std::shared_ptr<BitmapDataHost> bitmapHost() const { return m_bitmapHost; }
    // The scripts' local shared objects and where they are stored (SharedObjectObject.h).
    std::shared_ptr<void> sharedObjects;
    // The scripts' local connections (LocalConnectionObject.h), made on first use over the
    // segments of `localConnectionMemory` (the platform's when empty).
    std::shared_ptr<LocalConnectionScopes> localConnections;
    std::function<std::unique_ptr<LocalConnectionMemory>(bool perUser)> localConnectionMemory;
    // The objects scripts put by reference on the general clipboard and on the private one
    // (ClipboardReferenceTable.h), each made on first use.
    kestrel_api::ClipboardReferenceTable* clipboardReferences(uint8_t kind);
    int32_t stageWidth() const { return m_stageWidth; }
    int32_t stageHeight() const { return m_stageHeight; }
    double frameRate() const { return m_frameRate; }

    // The head of the list of the script objects of loaded movies of ActionScript 1 and 2
    // (AVM1MovieObject: a link form the collector does not follow; 2^63 for none).
    uintptr_t avm1Movies = uintptr_t(1) << 63;

    // Where the pointer was last, in stage twips, and whether a script asked since.
    double pointerTwipsX = 0;
    double pointerTwipsY = 0;
    bool mousePositionRead = false;

    // A script asked for the stage to be drawn as soon as the event it handles is done
    // (updateAfterEvent); whoever dispatched the event clears it when it draws.
    bool renderAfterEvent = false;
    // The sound transform every button of the player plays its transition sounds with, as the
    // mixer keeps transforms.
    SoundXform buttonSoundTransform;
    // The sound transform and buffer time scripts gave the player's whole sound (the player's
    // own ones follow them; these serve a machine without a player).
    SoundXform scriptSoundTransform;
    int32_t scriptSoundBufferTime = SoundPlayerLink::kDefaultSoundBufferTime;
    // The player is making the script object of a node the timeline placed.
    bool constructingTimelineObject = false;
    // Numbers the automatic names of display objects made where no player counts them.
    int32_t instanceCounter = 0;

    // ---- workers
    // This machine runs the player's main movie: it becomes the primordial worker of a new
    // group, whose workers write to `output`. Destroying the machine stops them all.
    void startWorkers(std::shared_ptr<kestrel_api::SharedTraceOutput> output);
    // Every worker of the group is asked to end (memory has run out); safe from any thread.
    void stopWorkers();
    // The group of the workers this machine started; null before the first.
    corvex::Aggregate* workerAggregate() const;
    // The user turned workers off: Worker.start throws instead of starting one. Only the main
    // movie's machine needs it, as no worker runs to start others.
    bool workersDisabled = false;
    // This machine runs a worker's movie.
    bool workerMachine = false;
    // The game controllers, from the first use of the GameInput classes.
    std::shared_ptr<kestrel_api::GameInputHub> gameInputHub;
    // The cameras and microphones, from the first use of their classes.
    std::shared_ptr<kestrel_api::CameraLink> cameraLink;
    std::shared_ptr<kestrel_api::MicrophoneHub> microphoneHub;
    // The NetMonitor objects, from the first one made.
    std::shared_ptr<kestrel_api::NetMonitorList> netMonitors;
    // The administrator's "SuppressDebuggerExceptionDialogs".
    bool suppressErrorDialogs = false;

    // ---- frame broadcasts
    // The broadcast types, each with its list of the dispatchers that listen for it (held
    // weakly, in the order they first did; once is enough). The player shows one display list,
    // whose frame and render broadcasts these lists are, beside the player's own.
    enum BroadcastKind {
        kBroadcastEnterFrame,
        kBroadcastFrameConstructed,
        kBroadcastExitFrame,
        kBroadcastRender,
        kBroadcastFrameLabel,
        kBroadcastActivate,
        kBroadcastDeactivate,
        kBroadcastThrottle,
        kBroadcastKinds
    };
    // The kind of a broadcast type; -1 for a type that is not broadcast.
    static int broadcastKindOf(const char* type);
    // The dispatcher gets the broadcasts of the kind from now on.
    void addBroadcastListener(corvex::ScriptObject* dispatcher, int kind);
    // The dispatcher leaves the list of the kind (its last listener for it went); a later first
    // listener puts it at the end again.
    void removeBroadcastListener(corvex::ScriptObject* dispatcher, int kind);
    // The dispatcher no longer gets the display list's frame and render broadcasts, whatever
    // listeners it keeps, until a listener of one registers it again.
    void dropDisplayListBroadcasts(corvex::ScriptObject* dispatcher);
    // Dispatchers with "uncaughtError" listeners: added and removed as they register.
    void addUncaughtErrorListener() { ++m_uncaughtErrorListeners; }
    void removeUncaughtErrorListener()
    {
        if (m_uncaughtErrorListeners > 0)
            --m_uncaughtErrorListeners;
    }
    bool hasUncaughtErrorListeners() const { return m_uncaughtErrorListeners > 0; }
    // A plain event of the type for every dispatcher that listens for it now, in the
    // order they first registered; listeners added meanwhile wait for the next frame.
    // Which of the listening dispatchers get a broadcast.
    enum BroadcastReceivers { kDisplayObjects, kOnStage, kReachedLabels, kAnyDispatcher };
    void broadcastFrameEvent(const char* type, BroadcastReceivers receivers = kDisplayObjects);
    void broadcastFrameEvent(kestrel_api::PlayerConstantString type, BroadcastReceivers receivers = kDisplayObjects);
    // The same with an event of another class: `deliver` sends each receiver its event, with
    // the broadcast's target (null: the receiver).
    using EventDelivery = std::function<void(kestrel_api::EventDispatcherObject* receiver, corvex::ScriptObject* target)>;
    void broadcastEvent(const char* type, BroadcastReceivers receivers, const EventDelivery& deliver);
    // The player's window gained or lost the focus: "activate" or "deactivate" for every
    // dispatcher that listens for it.
    void broadcastActivate(bool active) {
        broadcastFrameEvent(active ? kestrel_api::kConstActivate : kestrel_api::kConstDeactivate, kAnyDispatcher);
    }
    // "frameLabel" for the frame labels whose clip shows their frame now.
    void broadcastFrameLabels() { broadcastFrameEvent(kestrel_api::kConstFrameLabel, kReachedLabels); }
    // Once the frame is done, before it is drawn: "render" for the listeners of display objects
    // on the stage, when a script invalidated the stage since the last time. Not re-entrant.
    void broadcastRender();
    // Stage.invalidate by code of the sandbox `by` (null: the player's own, which every render
    // listener hears); the render broadcast reaches only listeners whose sandbox and an
    // invalidating one may reach each other.
    void invalidateStage(std::shared_ptr<SecurityContext> by = nullptr);

    // ---- stage and player broadcasts (a null root makes the stage ones do nothing)
    // A plain event of the type for the stage root itself.
    void broadcastStageEvent(corvex::ScriptObject* root, const char* type);
    // "resize" for the stage; movies after version 11 also get the render broadcast.
    void broadcastResize(corvex::ScriptObject* root);
    // "fullScreen" for the stage, as a FullScreenEvent with the two flags.
    void broadcastFullScreen(corvex::ScriptObject* root, bool fullScreen, bool interactive);
    void broadcastFullScreenInteractiveAccepted(corvex::ScriptObject* root);
    // A ThrottleEvent of the state ("throttle", "pause" or "resume") for every dispatcher that
    // listens for "throttle"; a "resume" is told only after another state was (or first of all).
    void broadcastThrottle(const char* state, double targetFrameRate);
    // "allComplete" with the loader info as its target for the dispatchers whose listener was
    // registered by local-trusted code (`registering`: its sandbox; null for the player's own,
    // judged by the root movie's origin); nothing for any other.
    void registerAllCompleteListener(corvex::ScriptObject* dispatcher, const SecurityContext* registering = nullptr);
    void broadcastAllComplete(corvex::ScriptObject* loaderInfo);
    // The machine has its debugger support, or the running code's fixes let "allComplete" through.
    bool allCompleteHeard() const;
    // The movie came from the local machine (a file), not from a network address.
    void setLocalTrusted(bool trusted) { m_localTrusted = trusted; }

    // How the stage fills the window; with kNoScale the stage's size is the window's.
    // Numbered as the renderer numbers them.
    enum StageScaleMode : int32_t { kShowAll = 0, kNoBorder = 1, kExactFit = 2, kNoScale = 3 };
    StageScaleMode scaleMode() const { return m_scaleMode; }
    void setScaleMode(StageScaleMode mode) { m_scaleMode = mode; }
    // Which edges the stage keeps to in a window of another size, as the renderer's camera
    // takes them: 0x10 left, 0x20 right, 0x40 top, 0x80 bottom (none: centred).
    uint32_t stageAlign() const { return m_stageAlign; }
    void setStageAlign(uint32_t bits) { m_stageAlign = bits & 0xF0; }
    // The scale mode and the alignment in one word, the camera's flags.
    uint32_t stageLayout() const { return uint32_t(m_scaleMode) | m_stageAlign; }
    // A script changed the root movie's frame rate.
    void setFrameRate(double rate) { m_frameRate = rate; }
    void setStageSize(int32_t width, int32_t height)
    {
        m_stageWidth = width;
        m_stageHeight = height;
    }
    bool fullScreen() const { return m_fullScreen; }

    // ---- virtual machine hooks
    // The API a movie's code sees when no frame gives one: the setting when it is set,
    // else the one of the root movie's SWF version (the newest while no movie is known).
    int32_t getDefaultAPI() const override;
    static int32_t apiOfMovieVersion(int32_t swfVersion);
    // The machine's flags of the level, with the player's fixes of that level in its host word.
    corvex::BugCompatibility* createBugCompatibility(int32_t version) override;
    // The record of the movie's compatibility level (the newest for no movie or no version).
    corvex::BugCompatibility* bugCompatibilityForMovie(const ScriptPlayer* movie);
    // kApiVersions - 1 is "not set".
    void setApiVersionSetting(int32_t api) { m_apiVersionSetting = api; }
    corvex::Toplevel* createToplevel(corvex::AbcEnv* abcEnv) override;
    corvex::String* getErrorMessage(int32_t errorID) override;
    // The message of errorID with %1 to %8 filled in by the player's rules (formatMessageText),
    // also for the errors the machine itself throws.
    corvex::String* formatErrorMessage(int32_t errorID, corvex::String* a1, corvex::String* a2,
                                       corvex::String* a3) override;
    static constexpr int32_t kMaxErrorArguments = 8;
    corvex::String* formatErrorMessage(int32_t errorID, std::initializer_list<corvex::String*> args);
    // format with "%1".."%8" replaced by args (nothing for a missing one), "%" and any other
    // character dropped together, and a "%" that ends the text kept.
    corvex::String* formatMessageText(const char* format, std::initializer_list<corvex::String*> args);
    // The user interface's language, read once: English, French, Japanese or Simplified Chinese.
    int32_t determineLanguage() override;
    void interrupt(corvex::Toplevel* t, int32_t reason) override;
    void stackOverflow(corvex::Toplevel* t) override;
    void checkStackRecovery(int32_t kind) override;
    uintptr_t normalStackLimit() const { return m_normalLimit; }
    // The script stack is fixed when the core is made; the collector saves and restores it
    // around each entry, so what it reads back is what it set.
    uintptr_t getStackBase() override { return m_stackBase; }
    void setStackBase(uintptr_t base) override;

private:
    uint16_t m_dispatchRecursionLimit = kDefaultDispatchRecursionLimit;
    class LineStream : public corvex::OutputStream {
    public:
        explicit LineStream(PlayerAvmCore* core) : m_core(core) {}
        void write(const char* text) override;
        void write(const char* text, size_t length) override;

    private:
        PlayerAvmCore* m_core;
        std::string m_line;
    };
    struct Roots;

    // The list of a broadcast type (an empty one for any other type).
    std::vector<corvex::GCWeakReference*>& broadcastList(const char* type);
    std::vector<corvex::GCWeakReference*> m_noBroadcastListeners;
    int32_t m_uncaughtErrorListeners = 0;
    // `type`: the interned type when the caller has it (null: looked up by its name).
    void broadcastToList(std::vector<corvex::GCWeakReference*>& list, corvex::String* type, const char* typeName,
                         BroadcastReceivers receivers, const EventDelivery& deliver, corvex::ScriptObject* target);
    // `deliver` dispatches the root's event (null: a plain one).
    using RootDelivery = std::function<void(kestrel_api::EventDispatcherObject* root)>;
    void broadcastToRoot(corvex::ScriptObject* root, const char* type, const RootDelivery& deliver);
    static constexpr size_t kAllCompleteCapacity = 128;
    void watchdog();
    [[noreturn]] void fatal(const char* why);
    // A toplevel with its own builtin classes, player classes and movie domain (throws).
    PlayerToplevel* makeSandboxToplevel();
    // Runs `make` (which calls makeSandboxToplevel) in the profiler's "[builtins]" frame with
    // buildingToplevel set; what it threw, or null.
    template <class F> corvex::Exception* buildToplevel(F make);
    // Where the movie's blocks load on its toplevel, and the code context they run with.
    struct MovieScriptPlace {
        corvex::DomainEnv* env;
        corvex::CodeContext* context;
    };
    MovieScriptPlace movieScriptPlace(ScriptPlayer* movie, PlayerToplevel* top);

    TraceOutput m_traceOutput;
    LineStream m_console;
    std::unique_ptr<kestrel_api::WorkerGroup> m_workers;
    std::unique_ptr<kestrel_api::ShaderJobManager> m_shaderJobs;
    std::unique_ptr<TelemetrySampler> m_telemetrySampler;
    // Before each sweep the objects of loaded movies that became garbage release their nodes.
    std::unique_ptr<corvex::GCCallback> m_avm1MovieWatch;
    std::unique_ptr<kestrel_api::ClipboardReferenceTable> m_clipboardReferences[2];
    ScriptPlayer* m_rootMovie = nullptr;
    int32_t m_rootMovieVersion = 0;
    ScriptPlayer* m_decodingMovie = nullptr;
    bool m_rootSwfAbove9 = false;
    int32_t m_apiVersionSetting = kApiVersions - 1;
    std::function<void()> m_onHalt;
    ErrorReport m_errorReport;
    std::string m_movieUrl;
    int32_t m_stageWidth = 0;
    int32_t m_stageHeight = 0;
    double m_frameRate = 0;
    PlayerToplevel* m_toplevel = nullptr;
    kestrel_api::DisplayNodeHost* m_nodeHost = nullptr;
    std::shared_ptr<BitmapDataHost> m_bitmapHost;
    Roots* m_roots = nullptr;
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    int32_t m_startTime = 0;
    bool m_halted = false;
    bool m_stageInvalidated = false;
    std::vector<std::shared_ptr<SecurityContext>> m_invalidatedBy;
    bool m_rendering = false;
    // True until a throttle state other than "resume" was told and after each "resume".
    bool m_throttleAnnounced = true;
    bool m_localTrusted = false;
    bool m_fullScreen = false;
    StageScaleMode m_scaleMode = kShowAll;
    uint32_t m_stageAlign = 0;
    int32_t m_handlerBusy = 0;
    // The error report, as the uncaught-error dialog's rules allow.
    void showErrorReport(const std::string& report);
    bool m_errorReportShowing = false;
    bool m_samplingAllowed = true;
    bool m_autoStartSampling = false;
    bool m_buildingToplevel = false;

    // Stack bounds.
    uintptr_t m_stackBase = 0;
    uintptr_t m_normalLimit = 0;
    int32_t m_overflowNesting = 0;
    int32_t m_overflowDepth = 0;

    // Script time limit; the watchdog thread shares these under m_timerLock.
    mutable std::mutex m_timerLock;
    std::condition_variable m_timerWake;
    std::thread m_watchdog;
    bool m_stopWatchdog = false;
    uint32_t m_timeLimitMs = kDefaultScriptTimeoutMs;
    uint64_t m_deadline = 0;
    uint64_t m_pauseStart = 0;
    bool m_armed = false;
    bool m_paused = false;
    bool m_timeoutReported = false;
    // The waits the machine's worker blocks in, which a missed deadline wakes; null without one.
    corvex::WaitInterrupt* m_blockedWaits = nullptr;
};

// What a player entry into script code does around the call.
namespace kestrel_api {
bool runGuardedCall(PlayerAvmCore* core, void (*body)(void*), void* arg, const corvex::ScriptObject* called);
}

template <class F> corvex::Exception* PlayerAvmCore::withSafepoints(F catching)
{
    corvex::SafepointScope safepoints(this);
    return catching();
}

template <class F> bool PlayerAvmCore::callIntoScript(F f, const corvex::ScriptObject* called)
{
    return kestrel_api::runGuardedCall(this, [](void* p) { (*static_cast<F*>(p))(); }, &f, called);
}
