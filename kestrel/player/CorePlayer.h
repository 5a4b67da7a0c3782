#pragma once
// The player core: the object that owns one movie's world and paces its
// frames. Platform layers derive from it and fill its virtual operations;
// the movie, the display list and the script hosts reach it through the
// small interfaces declared here.
//
// The core utilities use only the first group of members (number text, the
// object event queue, the clock, the shutdown flags and the globals).
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/IdentifiedObject.h"
#include "core/NumberFunctions.h"
#include "core/PlatformCriticalSection.h"
#include "core/SRECT.h"
#include "gc/MemoryStatusCallback.h"
#include "kestrel/media/sound/AudioOutputDeviceManager.h"
#include "kestrel/media/sound/SoundPlayerLink.h"
#include "kestrel/media/sound/SoundXform.h"
#include "kestrel/net/security/PolicyFileManager.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/player/ContextMenuModel.h"
#include "kestrel/player/DoActionsManager.h"
#include "kestrel/player/ExternalInterface.h"
#include "kestrel/player/MediaComponentManager.h"
#include "kestrel/player/PlatformClipboard.h"
#include "kestrel/player/PlatformProductManager.h"
#include "kestrel/player/ProductDownload.h"
#include "kestrel/player/RunningAverage.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/URLRequest.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/raster/ColorCorrector.h"
#include "kestrel/swf/CountedHandle.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/RenderQuality.h"
#include "kestrel/swf/URLStream.h"

namespace corvex { class GC; }
namespace kestrel_stage3d { class Context3DBackend; }
namespace corvex { class Telemetry; }
class MicrophoneInstanceManager;
class PlayerNetStreams;
class CameraInstanceManager;
class PlayerNetContext;
class INet;
class AddressWatcher;
class PlayerTelemetry;
struct TelemetryMemoryReader;
class Telemetry;
class TelemetryTransport;
class TSafeThread;
class TThreadWait;
struct PlatformGlobals;
class BackgroundWorkManager;
class MovieStreamSound;
class LocalhostRequestSocket;
class GradientRampCache;
struct GradientRecord;

// Process-wide player state; the registry comes first.
struct PlayerGlobals {
    IdentifiedObjectList identifiedObjects;
};

// What the frame service reads of the root movie; the movie object
// implements it and the loader hands it to the player.
class PlayerMovie {
public:
    virtual ~PlayerMovie() = default;
    // The first frame is ready: the frame timer may start.
    virtual bool IsStarted() const = 0;
    virtual double FrameRate() const = 0;
    // Milliseconds per frame: 1000 divided by the frame rate.
    virtual double FrameInterval() const = 0;
    virtual int32_t Version() const = 0;
    virtual bool IsActionScript3() const = 0;
    virtual int32_t StageWidth() const = 0;
    virtual int32_t StageHeight() const = 0;
    virtual int32_t CurrentFrame() const = 0;
    virtual const char* Url() const = 0;
};

// The state of a timeline's stream sound as the frame service needs it.
struct StreamSoundState {
    bool hasBuffer = false;
    bool stopped = false;
    bool mutedByMovie = false;
    bool hasData = false;
    bool advanceAnyway = false;
    int32_t rateIndex = 0;        // 0..3: 5.5, 11, 22, 44 kHz
    int32_t samplesPerBlock = 0;  // of the sound format
    int32_t reachedFrame = 0;     // the timeline frame the sound has reached
    double frameOffset = 0;       // milliseconds the frame clock gives a lagging sound

    bool Active() const { return hasBuffer && !stopped && !mutedByMovie && samplesPerBlock > 0; }
    // A timeline that is not the one setting the frames due waits for its own playing stream
    // sound: it advances once the sound has reached its current frame.
    bool HoldsTimeline(int32_t currentFrame) const {
        if (!hasBuffer || stopped || mutedByMovie || advanceAnyway) return false;
        return !hasData || reachedFrame < currentFrame;
    }
};

// One running timeline: the frame service advances each once per due frame.
class PlayerTimeline {
public:
    virtual ~PlayerTimeline() = default;
    virtual void AdvanceFrame() = 0;
    // Once every timeline advanced: the frame's first script events (enterFrame), which see
    // the new frame.
    virtual void DispatchFrameEvents() {}
    // The rest of a frame that AdvanceFrame began, once the script timers due at the frame ran:
    // the scripts the frame queued.
    virtual void FinishFrame() {}
    virtual int32_t CurrentFrame() const = 0;
    // Null when the timeline has no stream sound.
    virtual const StreamSoundState* GetStreamSound() { return nullptr; }
};

// The script timers' table as the frame timer sees it (the interval
// manager implements it).
class PlayerIntervalSchedule {
public:
    virtual ~PlayerIntervalSchedule() = default;
    // Player-clock time of the next due timer; 4294967295.0 when none.
    virtual double NextDueTime() = 0;
    // The timers that fall due between frames.
    virtual void RunDueTimers() = 0;
    // Once per frame.
    virtual void FramePass() = 0;
};

// The player's NetConnections as the frame timer sees them: the RTMP side registers itself
// (CorePlayer::netConnections) and answers under the player's timerMutex.
class PlayerNetConnections {
public:
    virtual ~PlayerNetConnections() = default;
    // Player-clock time of the earliest due timer of any connection; kNothingDue when none.
    virtual double NextTimerDue() = 0;
    // Whether any connection is active: a background player with one sleeps 200 ms, not 500.
    virtual bool AnyActive() = 0;
};

// The sound output the globals hold, as far as pacing needs it.
class PlayerSoundOutput {
public:
    virtual ~PlayerSoundOutput() = default;
    virtual bool IsPlaying() = 0;
    virtual void SetCurrentTime(int32_t now) = 0;
    virtual void UpdateMixer(class CorePlayer* player) = 0;
    virtual bool HasSoundOf(class CorePlayer* player) = 0;
};

class ScriptDebugRequests;
struct ScriptSourceFile;
struct ScriptStackFrame;

// The debugger connection as the player's messages use it.
class PlayerDebuggerLink {
public:
    virtual ~PlayerDebuggerLink() = default;
    virtual bool IsConnected() = 0;
    virtual void Trace(const char* text) = 0;
    virtual void MessageEvent(int32_t id, int32_t argc, const char* const* args) = 0;
    virtual void Event(int32_t kind) = 0;
    // A line a movie's script traced.
    virtual void ScriptTraced(const char* text) { (void)text; }
    // Before each frame: true holds the player (this frame does not run).
    virtual bool ProcessEvents() { return false; }
    // After each frame.
    virtual void EndOfFrame() {}
    // The break loop's step while the player is stopped, and the end of a stop.
    virtual void PumpWhileStopped() {}
    virtual void Resumed() {}
    // A run of ActionScript 1 and 2 lists on the action thread ended: what the debugger kept of
    // a stop in it goes, unless a stop it asked for is still to come.
    virtual void ActionRunEnded() {}
    // The player ends; a root player's connection closes with it.
    virtual void PlayerEnding() {}
    // The player's movies went: what was known of them is forgotten.
    virtual void MoviesCleared() {}
    // The user's debugger command: connect (force: even after a failed attempt), disconnect.
    virtual bool Connect(bool force) {
        (void)force;
        return false;
    }
    virtual void Disconnect() {}
    // Whether a movie of the player allows debugging (its enable-debugger tag gave a password).
    virtual bool IsDebugEnabled() { return false; }
    // An ActionScript 1/2 movie's enable-debugger tag and its debug password.
    virtual void MovieEnablesDebugger(const std::string& password) { (void)password; }
    // A file or URL load was opened.
    virtual void UrlOpened(const char* url) { (void)url; }
    // A movie's file has arrived whole.
    virtual void MovieLoaded(ScriptPlayer* movie) { (void)movie; }
    // A debuggable ActionScript 1/2 movie's debug information is to be fetched from the URL.
    virtual void DebugInfoRequested(ScriptPlayer* movie, const std::string& url) {
        (void)movie;
        (void)url;
    }
    // Whether that file is still to come.
    virtual bool DebugInfoAwaited(ScriptPlayer* movie) const {
        (void)movie;
        return false;
    }

    // ---- what the script machine's debugger hooks ask of the agent
    // Connected and past the handshake, so reports go out.
    virtual bool ScriptDebugging() { return false; }
    // Carries out the requests that came in; true when the debugger asked the player to
    // suspend.
    virtual bool ScriptSuspendRequested() { return false; }
    // Whether the agent knows a movie that a stop is reported against.
    virtual bool KnowsMovies() { return false; }
    // An exception being thrown: its text and, unless null, the byte of whether a handler
    // catches it followed by the value's record.
    virtual void ScriptException(const std::string& text, const std::vector<uint8_t>* value) {
        (void)text;
        (void)value;
    }
    // After a reported exception: the debugger wants the script stopped where it was thrown.
    virtual bool ScriptFaultStops() { return false; }
    // The player's one count of source-file numbers, shared by both kinds of script; 0: the
    // caller numbers its files itself.
    virtual int32_t NextFileIndex() { return 0; }
    // A movie's first ActionScript 3 code: the agent lists the movie as one it debugs. True
    // when it did not know the movie before.
    virtual bool ScriptMovieCode(ScriptPlayer* movie) {
        (void)movie;
        return false;
    }
    // A movie of ActionScript 3 code goes: the numbers of its files and the narrow locations
    // of their breakpoints, which the debugger hears are removed.
    virtual void ScriptMovieGone(ScriptPlayer* movie, const std::vector<uint32_t>& files,
                                 const std::vector<uint32_t>& breakpoints) {
        (void)movie;
        (void)files;
        (void)breakpoints;
    }
    // The side that answers the debugger's requests about ActionScript 3 code; null: none.
    virtual void SetScriptRequests(ScriptDebugRequests* requests) { (void)requests; }
    // A stop of ActionScript 3 code: EvtBreakpointHit and EvtCallStack (frames innermost
    // first; none when no script frame runs).
    virtual void ScriptBreakpointHit(const std::vector<ScriptStackFrame>& frames) { (void)frames; }
    // Source files the debugger has not seen; stopBeforeRun: code loaded while connected,
    // which stops before it runs so that breakpoints can be placed (stop reason 7); complete:
    // a movie's first code, whose files are then all told (EvtScriptsDone).
    virtual void ScriptFilesLoaded(const std::vector<ScriptSourceFile>& files, bool stopBeforeRun, bool complete) {
        (void)files;
        (void)stopBeforeRun;
        (void)complete;
    }
};

// The debugger every full player embeds is made by the factory its library installs;
// without one a player has none.
using PlayerDebuggerFactory = std::unique_ptr<PlayerDebuggerLink> (*)(class CorePlayer* player);
void SetPlayerDebuggerFactory(PlayerDebuggerFactory factory);

// A message a worker thread posts to an object of this player; the main
// thread delivers it during a service.
class NetworkAsyncMessage {
public:
    explicit NetworkAsyncMessage(int64_t objectId) : objectId(objectId) {}
    virtual ~NetworkAsyncMessage() = default;
    virtual void Deliver(IdentifiedObject* target) = 0;

    int64_t objectId;
    NetworkAsyncMessage* next = nullptr;
};

// The player's settings store, as far as the debugger connection settings
// use it. A read answers false when the key holds nothing.
class PlayerSettingsStore {
public:
    virtual ~PlayerSettingsStore() = default;
    virtual bool GetBoolean(const char* key, bool* value) = 0;
    virtual bool GetString(const char* key, std::string* value) = 0;
    virtual bool GetInteger(const char* key, int32_t* value) = 0;
    virtual void SetBoolean(const char* key, bool value) = 0;
    virtual void SetString(const char* key, const std::string& value) = 0;
    virtual void SetInteger(const char* key, int32_t value) = 0;
};

// Where a debugger connects; the defaults are the store's registered ones.
struct DebuggerSettings {
    bool localhost = true;
    std::string machine;
    bool dontShow = true;
    bool listenForConnection = false;
    int32_t port = 0;
};

// The player core is the host of its movies' timelines: it keeps the halted flag, the
// script limits and the stage the root movie asks for, and hands placement and the script
// engines' queues to the display list the platform gives it.
class CorePlayer : public MovieHost, public URLStreamHost, public SoundPlayerLink, public AudioOutputPlayer {
public:
    // Times meaning "nothing due" and the 60 Hz tick.
    static constexpr double kNothingDue = 4294967295.0;
    static constexpr double kTick60 = 16.666666666666668;
    static constexpr double kTicksPerMs = 0.06;
    static constexpr int32_t kFastStartSteps = 30;
    static constexpr double kLongestWait = 1000.0;
    static constexpr uint32_t kStopTimeoutMs = 2000;
    static constexpr int32_t kCoreLoopThreadKind = 121;
    static constexpr int32_t kDefaultScriptTimeout = 15000;
    static constexpr int32_t kLongestScriptTimeout = 60000;
    static constexpr uint16_t kRootNestingLimit = kRootRecursionLimit;
    static constexpr uint16_t kChildNestingLimit = kSecondaryRecursionLimit;
    // Throttle states.
    static constexpr int32_t kThrottled = 1;
    static constexpr int32_t kNormalRate = 2;
    // Message categories.
    static constexpr int32_t kConsoleWarning = 3;
    static constexpr int32_t kAlwaysOutput = 4;

    // The 60 Hz tick at or before t: the largest k * kTick60 not after t.
    static double SixtyHertzFloor(double t);

    // A bare player: the object event queue and the clock only.
    CorePlayer();
    // A full player; a null root makes it its own root.
    CorePlayer(PlatformGlobals* globals, corvex::GC* gc, CorePlayer* root);
    virtual ~CorePlayer();
    CorePlayer(const CorePlayer&) = delete;
    CorePlayer& operator=(const CorePlayer&) = delete;

    // ---- what the core utilities use
    // Milliseconds on the player's clock.
    int32_t GetMilliseconds() override;
    // Called when an object event arrives in an empty queue.
    virtual void WakeForObjectEvents() {}
    // Any thread: messages wait in the network queue (the first of an empty queue, or the rest a
    // service had no time for); the platform has the queue served on the player's thread.
    virtual void RequestAsyncService() {}

    // Number text of ActionScript 1 and 2 (NumberText.h): "NaN", "Infinity", "-Infinity",
    // exact 32-bit integers as plain digits, other values with 15 significant digits. A new
    // partition-1 string.
    static char* NumberToString(double value);
    // The digits of `value` in a radix of 2 to 36 (a-z above 9, "-" for negatives); null for
    // any other radix. A new partition-1 string.
    static char* IntToString(int64_t value, int32_t radix);
    // Blanks, one sign, then digits below the radix (wrapping in 32 bits); true when a digit
    // was read. With `strict` any other character before the end fails. `out` is left alone
    // when the radix is outside 2 to 36 or the read fails.
    static bool ParseInt(const char* text, int32_t* out, int32_t radix, bool strict);
    // Whether a request body is a multipart form that carries a file, or one too malformed to
    // tell: such a body goes out only as the result of a user action. True also when the body
    // cannot be examined.
    static bool IsRestrictedMultipartBody(const char* contentType, const uint8_t* body, size_t length);
    // The text escapes of the page bridge: the five XML escapes, their reverse in one pass, and
    // a text made fit for a double-quoted script string.
    static std::string EscapeXMLText(const std::string& text);
    static std::string UnescapeXMLText(const std::string& text);
    static std::string QuoteScriptString(const std::string& text);
    // The page bridge's callbacks, made on first use.
    ExternalInterfaceState& GetExternalInterfaceState();
    // The page that hosts the player; the standalone player has none.
    ExternalPage* externalPage = nullptr;
    // Set while text goes to the page.
    bool inExternalInterfaceCall = false;
    // Keeps only the queued events whose object is live and owned by another
    // player; discards the rest.
    static void DropObjectEvents(CorePlayer* player);
    static void QueueObjectEvent(CorePlayer* player, ObjectEventNode* node);
    // Takes the whole queue, oldest first, for the player to run.
    ObjectEventNode* TakeObjectEvents();

    corvex::GC* gc = nullptr;
    PlayerGlobals* globals = nullptr;
    // The player's background work thread, made by the platform on the first job.
    BackgroundWorkManager* backgroundWorkManager = nullptr;
    bool shuttingDown = false;
    bool closing = false;

    // ---- virtual operations: the contract with the platform layer
    virtual void MemoryStatusChanged(int32_t oldStatus, int32_t newStatus);
    virtual bool IsSandboxed() { return false; }
    // Kind 1 writes the statistics line; other kinds nothing.
    virtual void LogStatistics(int32_t kind);
    virtual const char* GetOwnedText() { return ownedText_.empty() ? nullptr : ownedText_.c_str(); }
    virtual const char* GetPlatformName() { return ""; }
    virtual bool SupportsFileCreatorCodes() { return false; }
    virtual bool PlatformCapabilityB() { return false; }
    // Platform layers answer these; the core's bodies are the inert answers
    // a player without a platform gives.
    virtual bool KeyboardInputAllowed() { return false; }
    virtual void OnMemoryAbort() {}
    virtual void Shutdown();
    virtual void Destroy();
    virtual bool IsCommandKeyDown() { return false; }
    virtual bool ContextMenuQuery() { return false; }
    virtual void ShowAboutPanel() {}
    // A hardware renderer for a Stage3D layer of the view (none in the base player; the
    // platform's player builds one); `retry` set: ask again next frame.
    virtual kestrel_stage3d::Context3DBackend* CreateContext3DBackend(void* view, int32_t mode, int32_t profile,
                                                                      bool* retry, int32_t index)
    {
        (void)view, (void)mode, (void)profile, (void)retry, (void)index;
        return nullptr;
    }
    // Whether a Stage3D back buffer's depth and stencil choice agrees with the root movie's
    // declaration; a movie that declares nothing accepts either.
    bool MatchesDepthStencilDeclaration(bool requested) const
    {
        return declaredDepthAndStencil < 0 || (declaredDepthAndStencil != 0) == requested;
    }
    // What the root movie declared about a depth and stencil buffer: -1 nothing, 0 none, 1 one.
    int8_t declaredDepthAndStencil = -1;
    // The desktop's clipboard of that kind (PlatformClipboard::Kind) for a script's clipboard
    // object; none in the base player.
    virtual std::unique_ptr<PlatformClipboard> CreatePlatformClipboard(uint8_t kind)
    {
        (void)kind;
        return nullptr;
    }
    // The desktop's side of the maker's add-in products for a product manager; none in the base
    // player.
    virtual std::unique_ptr<PlatformProductManager> CreatePlatformProductManager() { return nullptr; }
    // Downloads and installs the add-in product (its package and signed digest below the base
    // address the administrator gives it) once the user has said yes in the settings dialogs;
    // `done` hears a ProductInstallResult, 3 also for a refusal. False, with nothing asked or
    // told, when downloads or this product are disabled, no address is configured, the name
    // names no product or another download runs. One at a time; the player's reset drops it.
    bool StartProductDownload(const std::string& product, std::function<void(int32_t result)> done);
    ProductDownload* CurrentProductDownload() const { return productDownload_.get(); }
    // The product question in the desktop's own dialog: true to download.
    virtual bool CanAskProductDownload() { return false; }
    virtual bool AskProductDownload(const std::string& /*product*/) { return false; }
    // Until this time (GetTime's milliseconds) code may read the general clipboard: while a
    // paste command is dispatched to the script's focus. -1 when closed.
    int64_t clipboardReadDeadline = -1;
    bool ClipboardReadable() { return clipboardReadDeadline >= 0 && GetTime() <= clipboardReadDeadline; }
    // Opens the general clipboard to code for as long as a script may run (a paste the user
    // asked for is dispatched), or closes it.
    void OpenClipboardForPaste(bool open) {
        clipboardReadDeadline = open ? int64_t(GetTime()) + GetScriptTimeout() : -1;
    }
    virtual void CoreLoopPreWait(double frameInterval) { (void)frameInterval; }
    virtual int32_t CoreLoopBeforeSleep(double wait) {
        (void)wait;
        return 1;
    }
    virtual void CoreLoopExit() {}
    virtual bool UseCoreLoopThread() { return true; }
    // Asks the platform to run DoPlay(true) on the main thread; called from
    // the CoreLoop thread.
    virtual void RequestFrameService(TThreadWait* serviceWait) { (void)serviceWait; }
    virtual bool CanControlDisplaySleep() { return false; }
    virtual void PreventDisplaySleep() {}
    virtual void AllowDisplaySleep() {}
    virtual bool RunsAtFullRate() { return true; }
    // The platform sets the base path URLs resolve against.
    virtual void InitBasePath() {}
    // Asks the user whether to abort a slow script (RunModalAlert); true aborts. A script on
    // the action thread cannot ask from there: it waits until the frame service asked.
    bool AskAbortScript();
    // The local security dialog (ShowSecurityDialog, with the frame timer held), and its
    // answer; 2 asks for the settings. A script on the action thread waits while the frame
    // service shows it and serves the settings choice itself: the answer is then 1.
    int32_t RequestSecurityDialog(const std::string& path, const std::string& target, bool targetIsLocal);
    // A print job's dialog, true when the user accepted; the frame service shows it for a
    // script on the action thread, which waits meanwhile.
    bool RequestPrintDialog(const std::function<bool()>& dialog);
    // Keeps the questions of scripts on the action thread for the frame service; null once the
    // player shut down.
    DoActionsManager* ActionsManager() { return actionsManager_.get(); }
    // The cross-domain question of older content (accessor and provider domains): whether the
    // host can ask at all, and the user's answer with whether to keep it.
    // The settings panel: whether the host can show one, and showing it (true when the user's
    // changes are to be applied).
    virtual bool CanShowSettingsPanel() { return false; }
    virtual bool RunSettingsPanel(SettingsPanelState& /*state*/) { return false; }
    // Security.showSettings and System.showSettings: the panel for the root movie (-1 the one last
    // shown); -2 asks again for the camera and microphone after a refusal and answers whether the
    // question is now pending; 4 opens the online settings page in the browser.
    bool ShowSettings(int32_t panel);
    // The content's focus set aside while the settings dialogs are up, and given back after.
    void EnterSettingsDialogFocus() override;
    void LeaveSettingsDialogFocus() override;
    static constexpr int32_t kOnlineSettingsPanel = 4;

    // ---- colour correction of the stage: 0 default, 1 on, 2 off.
    void SetColorCorrection(int32_t mode);
    int32_t GetColorCorrection() const { return colorCorrectionMode_; }
    // 1 when the display's profile cannot be applied, 2 when it can (asked of the platform once).
    int32_t GetColorCorrectionSupport();
    bool IsColorCorrectionActive();
    // What converts the stage's pixels for the display; null without one.
    ColorCorrector* GetColorProfileObject();
    // The display's profile as the platform makes it: 2 or more with `profile` set, 1 without.
    virtual int32_t GetColorProfile(std::unique_ptr<ColorCorrector>* profile) {
        profile->reset();
        return 1;
    }
    // A platform whose windows are colour managed by the desktop sets this: the player applies
    // no profile of its own.
    bool colorManagedElsewhere = false;
    // "default" means on.
    bool colorCorrectionDefaultOn = false;
    // The notice that full screen began (naming the root movie's site unless it is a local
    // file), and taking it away when full screen ends.
    void ShowFullScreenNotice();
    void CloseFullScreenNotice();
    // While set, scripts may not change the full-screen state at all (the stage refuses with
    // its "not allowed" error); the host that embeds the player sets it.
    void SetFullScreenProhibited(bool on) { fullScreenProhibited_ = on; }
    bool FullScreenProhibited() const { return fullScreenProhibited_; }
    // A settings dialog is at the front of the player's queue (waiting or shown): a script's
    // request for full screen is refused meanwhile, and its hide of the pointer waits.
    bool IsSettingsPanelOpen() const;
    // Full screen keeps the keyboard from the movie until the user lets the movie have it:
    // while restricted, only the keys that move about the movie (Tab, Space, the arrows) reach
    // it and every other key is swallowed. Restricted from the start and again whenever full
    // screen ends, so each full screen asks anew.
    bool UsesFullScreenKeyboardPermission() const { return fullScreenKeyboardPermission_; }
    bool FullScreenKeyboardRestricted() const { return fullScreenKeyboardRestricted_; }
    void AllowFullScreenKeyboard() { fullScreenKeyboardRestricted_ = false; }
    void FullScreenEnded() { fullScreenKeyboardRestricted_ = true; }
    // The settings help link (panel and language as given) in a new browser window.
    bool OpenSettingsHelp(const std::string& panel, const std::string& language);
    virtual bool CanAskCrossDomainRead() { return false; }
    virtual bool AskCrossDomainRead(const std::string& /*accessor*/, const std::string& /*provider*/,
                                    bool* /*remember*/) {
        return false;
    }
    virtual bool StartPlatformTimer(int32_t interval, int32_t reserved) {
        (void)interval;
        (void)reserved;
        return false;
    }
    virtual void StopPlatformTimer() {}
    // The slow-script question as the platform shows it; true aborts. A player without a
    // display has nobody to ask: a runaway script is stopped rather than left to hang it.
    virtual bool RunModalAlert() { return true; }
    // The open chooser of the player's own settings movies (kind 1 and 2 files, else a folder;
    // several may be chosen; `folder` where it opens, empty for the desktop's choice); none
    // when nothing was chosen or there is no desktop to ask.
    virtual std::optional<std::vector<std::string>> ChooseLocalPaths(int32_t kind, const std::string& folder) {
        (void)kind;
        (void)folder;
        return std::nullopt;
    }
    virtual int32_t ShowSecurityDialog(const char* a, const char* b, bool flag) {
        (void)a;
        (void)b;
        (void)flag;
        return 1;
    }
    virtual int32_t GetDefaultScriptTimeout() { return kDefaultScriptTimeout; }
    // The printf format of a console message; empty without a text table.
    virtual std::string GetMessageText(int32_t id) { return messageTexts ? messageTexts(id) : std::string(); }
    // The text table of the console messages, when the platform has one.
    std::function<std::string(int32_t id)> messageTexts;
    // Where console lines go when the host shows the console itself (one line, no line end).
    std::function<void(const std::string& line)> consoleOutput;
    void OutputMessage(int32_t category, int32_t id, ...);
    // The text of message `id` with up to four text arguments filled in (no line end).
    std::string MessageLine(int32_t id, int32_t argc, const char* const* args);
    virtual void OutputMessageV(int32_t category, int32_t id, va_list args);
    virtual void KeepAwakeWhilePlaying() {}
    virtual int32_t GetTime() { return GetMilliseconds(); }
    virtual void SetHostFlag(bool flag) { hostFlag_ = flag; }
    virtual bool GetHostFlag() { return hostFlag_; }
    // Redraws every view; the display list fills this in.
    virtual void RedrawAllViews() {}
    // After the frames of a service: the buttons of each view follow what the frames moved
    // under a pointer that stands still.
    virtual void TrackButtonsAfterFrames() {}
    // Hands an FSCommand to the platform ("quit" ends a halted player).
    virtual void HandleFSCommand(const char* command, const char* argument) {
        (void)command;
        (void)argument;
    }
    // A command's boolean argument: a number is true when not zero, else "true" or "yes" in
    // any case; null is false.
    static bool ParseBool(const char* text);
    // The script-facing throttle event ("throttle" or "resume" with a
    // frame rate): by default it goes to onThrottleEvent, which the shell
    // points at the movie's scripts.
    virtual void DispatchThrottleEvent(const char* state, double frameRate) {
        if (onThrottleEvent)
            onThrottleEvent(state, frameRate);
    }
    std::function<void(const char* state, double frameRate)> onThrottleEvent;

    // ---- host of the movies' timelines
    // The display list that places nodes and queues script work; not owned, may be null.
    void SetDisplayHost(MovieHost* list) {
        if (displayHost_ && displayHost_ != list) {
            displayHost_->ShareBitmapCache(nullptr);
            displayHost_->ShareRampCache(nullptr);
            displayHost_->playerAborting = nullptr;
            displayHost_->playerBlendFrames = nullptr;
            displayHost_->playerActiveMovieVersion = nullptr;
            displayHost_->playerRenderRequest = nullptr;
            displayHost_->playerScriptTimeLimit = nullptr;
            displayHost_->playerScriptPeriodStarted = nullptr;
            displayHost_->playerScriptTimeLimitStops = nullptr;
            displayHost_->playerKeepsMouseShown = nullptr;
            displayHost_->AttachTelemetry(nullptr);
            if (telemetrySession) displayHost_->SetRenderTelemetry(nullptr, nullptr);
        }
        displayHost_ = list;
        if (!list) return;
        LinkRenderTelemetry();
        list->ShareBitmapCache(bitmapCache_.Get());
        list->ShareRampCache(rampCache_);
        list->playerAborting = [this] { return ShouldAbort(); };
        list->playerBlendFrames = [this] { return BlendFramesShown(); };
        list->playerActiveMovieVersion = [this] { return GetActiveMovieVersion(); };
        list->playerRenderRequest = [this](int32_t mode) { OnRenderRequest(mode); };
        list->playerScriptTimeLimit = [this] { return GetScriptTimeout(); };
        list->playerScriptPeriodStarted = [this] { StartScriptPeriod(); };
        list->playerScriptTimeLimitStops = [this] { return ScriptTimeLimitStops(); };
        list->playerKeepsMouseShown = [this] { return fullScreenProhibited_ || IsSettingsPanelOpen(); };
        list->AttachTelemetry(playerTelemetry);
        // The movies the list hosts follow the player's sandbox and loading rules.
        list->securityTable = &contextTable;
        list->avm1LoadingSetting = avm1LoadingSetting;
        list->avm1RefusedWhenUnset = avm1RefusedWhenUnset;
    }
    MovieHost* DisplayHost() const { return displayHost_; }
    SObject* PlaceObject(SObject* parent, const PlaceInfo& info) override;
    SObject* MoveObject(SObject* parent, const PlaceInfo& info) override;
    void RemoveChildAtDepth(SObject* parent, int32_t depth) override;
    SObject* RemoveChildOfMovie(SObject* parent, int32_t depth, ScriptPlayer* movie) override;
    bool GetNodeState(SObject* node, NodeState* out) override;
    void CopyDuplicatedState(SObject* source, SObject* copy, int32_t version) override;
    SObject* ReplaceNode(SObject* parent, SObject* old, const PlaceInfo& info, bool carryCache) override;
    void ReportMessage(int32_t group, int32_t number, const char* text) override;
    void OutputConsoleMessage(int32_t category, int32_t id) override { OutputMessage(category, id); }
    void PurgeCaches() override {
        if (displayHost_) displayHost_->PurgeCaches();
        else bitmapCache_.Get()->PurgeOlderThan(UINT32_MAX);
    }
    std::unique_ptr<PlayerMemoryEntry> RegisterMemory(int32_t category, int64_t bytes) override {
        return displayHost_ ? displayHost_->RegisterMemory(category, bytes) : nullptr;
    }
    // This player's own bitmap cache: its movies' pixels and surfaces, its clock and counts.
    BitmapCache* PlayerBitmapCache() override { return bitmapCache_.Get(); }
    // This player's gradient ramps, shared by its fills of equal stops while any holds one.
    GradientRampCache* PlayerRampCache() override { return rampCache_.get(); }
    // The 257-colour ramp of a gradient record (interpolation in the low 2 bits of `mode`) with
    // one more reference, built on the first request; null only when memory ran out.
    const uint32_t* AcquireGradientRamp(const GradientRecord& gradient, uint16_t mode);
    // Gives back one reference; the last frees the ramp.
    static void ReleaseGradientRamp(const uint32_t* ramp);
    corvex::GC* Collector() override { return gc; }
    corvex::Telemetry* TelemetrySession() override { return telemetry; }
    void StartDetailedMetrics(const uint8_t* digest) override;
    void StopForMemoryAbort() override {
        if (displayHost_) displayHost_->StopForMemoryAbort();
    }
    void SetMovieVariable(ScriptPlayer* movie, const std::string& name, const std::string& value) override;
    void QueueDebugInfoRequest(ScriptPlayer* movie, const std::string& url) override;
    bool DebugInfoAwaited(ScriptPlayer* movie) override;
    void MovieEnablesDebugger(ScriptPlayer* movie, const std::string& password) override;
    void SetTabIndex(SObject* parent, int32_t depth, int32_t tabIndex) override;
    void SetBackgroundColor(uint32_t rgb) override;
    void BeginRewind(SObject* parent) override;
    void EndRewind(SObject* parent) override;
    void MarkSkipAdvance(SObject* node) override;
    void RegisterTimeline(ScriptThread* timeline) override;
    void UnregisterTimeline(ScriptThread* timeline) override;
    void ClearClipForLoad(SObject* node) override;
    bool ReadImageSize(int32_t kind, const uint8_t* bytes, int32_t length, int32_t* width, int32_t* height) override;
    ScriptPlayer* ParentMovie(SObject* node) override;
    bool HasFocus(SObject* node) override;
    CharacterDef* FindCharacterForClass(ScriptPlayer* movie, const char* className) override;
    CharacterDef* FindRegisteredFont(ScriptPlayer* movie, const std::string& key, bool compact) override;
    // Halts and writes the corrupt-data console warning.
    void Halt() override;
    void SetHalted(bool h) override;
    bool IsHalted() const override;
    bool IsSecondaryPlayer() const override { return rootPlayer != this; }

    // ---- sound: the process's mixer, and this player's side of it
    CSoundMixer* GetSoundMixer() override;
    CSoundMixer* ExistingSoundMixer() override;
    void AncestorSoundTransforms(ScriptThread* timeline, std::vector<SoundXform>* out) override;
    SoundPlayerLink* GetSoundPlayer() override { return this; }
    void StreamSoundTimeline(ScriptThread* timeline, bool playing) override;
    bool HeldByStreamSound(ScriptThread* timeline) override;
    // The platform's decoder for a codec comes first; without one the built-in decoders serve.
    SoundDecompressor* CreateSoundDecoder(int32_t codec) override;
    // A platform's own decoder for a codec, owned by the caller; none by default.
    virtual SoundDecompressor* CreatePlatformSoundDecoder(int32_t codec);
    bool IsSoundPaused() override { return paused; }
    const SoundXform* GlobalSoundTransform() override { return &soundTransform; }
    SoundXform* ScriptGlobalSoundTransform() override { return &soundTransform; }
    int32_t GetSoundBufferTime() override { return soundBufferTime; }
    void SetSoundBufferTime(int32_t seconds) override { soundBufferTime = seconds; }
    void AdjustSoundCount(bool increment) override { activeSounds += increment ? 1 : -1; }
    void QueueCompletedChannel(CSoundChannel* channel) override;
    void RequestFrameNow() override;
    void SoundProduced() override { NoteAudioActivity(); }
    std::string DiagnosticFolder() override;
    // Once per frame: ended sounds leave the mixer, stream sounds read ahead.
    void ServiceSound();
    // Tells the owners of the sounds that ended that they did.
    void DeliverSoundCompletions();
    // The sounds of this player's timelines take up the transforms of the timelines now above them.
    void RefreshSoundAncestors(CSoundMixer* mixer);
    // Every sound of the player stops (shutdown).
    void StopSounds();
    // ---- the sound output's device (nothing while the globals make no choice of it)
    // Before the player uses the sound output: the first selection of the device.
    void UpdateAudioDevice();
    void ReopenAudioOutput() override;
    void CloseAudioOutput() override;
    void AudioOutputChanged(const char* reason) override;
    // Where the scripts' AudioDeviceManager hears "audioOutputChange"; set by the shell that
    // links the player's sound to the movie's scripts.
    std::function<void(const char* reason)> onAudioOutputChange;
    // The global transform set by the script sound API; the identity by default.
    SoundXform soundTransform;
    int32_t soundBufferTime = kDefaultSoundBufferTime;
    std::atomic<int32_t> activeSounds{0};
    int CheckStack() override;
    void OnRootMovieHeader(int32_t width, int32_t height, double frameRate, double frameInterval) override;
    void OnMovieStart(ScriptPlayer* movie) override;
    // Writes the movie line of the video-details log channel.
    void OnRootMovieAttributes(ScriptPlayer* movie) override;
    void OnTag(ScriptThread* timeline, int code, int32_t length) override;
    void QueueActions(ActionList list, ScriptThread* target, int32_t offset, int32_t length,
                      int32_t fileOffset, int32_t eventIndex = -1) override;
    void InAbcDecodeFrame(ScriptPlayer* movie, const std::function<void()>& decode) override;
    void InPseudoFrame(const char* name, const std::function<void()>& work) override;
    void InCallStackGuard(const std::function<void()>& work) override;
    void DecodeAbcBlock(ScriptPlayer* movie, const uint8_t* bytes, int32_t length, bool runNow) override;
    bool BindSymbolClass(ScriptPlayer* movie, const char* className, CharacterDef* character) override;
    void RunReadyScripts(ScriptPlayer* movie) override;
    uint32_t ClipEventHandlers(ScriptThread* timeline) override;
    void QueueClipEvent(ScriptThread* timeline, int eventIndex, bool initList) override;
    void SetScriptLimits(int32_t recursion, int32_t timeoutMs) override;
    // min(ms, 60000); 0 or less takes the platform's default; a positive timeout of the
    // platform globals overrides both.
    void SetScriptTimeout(int32_t ms);
    // What the root movie's header asked for; zero size when the movie has an error.
    struct RootHeader {
        bool received = false;
        int32_t width = 0;
        int32_t height = 0;
        double frameRate = 0;
        double frameInterval = 0;
    } rootHeader;

    // ---- loads of movies and images into levels and clips
    // Starts a load of `url` (resolved against the requester's URL) into the target; the
    // clip loader's record, when given, is the stream's. Null when nothing was started (the
    // stream then failed and its record was released).
    // `script3Loader`: a script loader drives it (loaded images take that loader's form).
    // A POST sends `body` with the header text (its content type first, then "\r\n"
    // separated header lines).
    // Starts a data stream of the script machine's for `requester` once the sandbox (or the
    // target's policy file) has had its say: nothing is fetched or sent before. The stream's
    // own open check then tells a refusal. A POST's header text names the custom headers the
    // policy must grant. False when the stream could not start at once.
    bool StartDataStreamWhenPermitted(URLStream* stream, ScriptPlayer* requester, const std::string& url,
                                      const std::string& postHeaderText);
    // Hands a stream's own permission request (its requesterId the stream's provider id) to the
    // URL-access judgement. An allowance given at once answers true and `verdict` is not
    // called; any other answer reaches `verdict` at the next network pump, never inside the
    // call that brings it, and only while the stream still runs (a cancelled one hears nothing).
    using StreamVerdict = std::function<void(URLStream* stream, bool allowed)>;
    bool AskStreamPermission(std::unique_ptr<UrlPermissionRequest> request, StreamVerdict verdict);
    // A request nobody hears the answer of (the script's sendToURL): sent through the media
    // engine's network layer once the sandbox (or the target's policy file) lets `requester`
    // reach `url`; a refusal is reported as a data load's is. A POST sends `body` with the
    // header text (its content type, then "\r\n"-separated custom lines).
    void SendToURL(ScriptPlayer* requester, const std::string& url, bool post, const std::vector<uint8_t>& body,
                   const std::string& headerText);

    // The objects that take a turn in every network idle step and hear of the view's display
    // context.
    MediaComponentManager mediaComponents;

    // ---- the media engine's network layer
    // The player's network context of the engine, made with the engine's kernel on first use;
    // null while the player goes or when the engine makes none.
    INet* GetINet();
    // Its owner object on the player's side (null before GetINet).
    PlayerNetContext* NetContextIfMade() const { return netContext_.get(); }
    // The user-agent text of the player's HTTP requests.
    static std::string UserAgent();
    // ---- the URL queue: movie code's loads, sends and navigations wait for the next frame.
    // Takes the request in every case: true when it was queued (or took the place of a queued
    // one for the same receiving object or the same missing target), false when refused.
    bool AddURLRequest(std::unique_ptr<URLRequest> request);
    // The administrator's LocalFileReadDisable is set and `url` (resolved as requests are)
    // names a local file: no load of it is made, queued or not.
    bool LocalFileReadDisabledFor(const std::string& url);
    // Serves, or with `discard` throws away, every request queued before the call; those
    // that serving adds wait for the next pass.
    void ProcessURLQueue(bool discard);
    size_t QueuedURLRequests() const { return urlQueue_.size(); }
    // `judge`: the sandbox that judges the load when it is not the requester's own.
    URLStream* LoadURL(const std::string& url, LoadTarget target, uint32_t flags, ScriptPlayer* requester,
                       LoaderRecord* record = nullptr, bool script3Loader = false,
                       const std::vector<uint8_t>& body = {}, const std::string& headerText = {},
                       std::shared_ptr<SecurityContext> judge = nullptr);
    // ---- preload movies: the configuration's "PreloadSwf" paths, local and trusted, loaded
    // whole ahead of the root movie the platform opens. The first LoadPreloadMovies takes the
    // list; `preloading` is set while it runs.
    std::vector<std::string> preloadPaths;
    bool preloading = false;
    void LoadPreloadMovies();
    // A document is opened as the root movie from `url` (the text the user gave): a telemetry
    // receiver hears of it, then the preload movies run ahead of it.
    void BeginRootMovieLoad(const std::string& url);
    // The preload movies loaded so far, in order; they stay until the player resets.
    const std::vector<std::unique_ptr<ScriptPlayer>>& PreloadMovies() const { return preloadMovies_; }
    // Told when a load of non-movie content has ended and its movie was made (the platform
    // decodes a script loader's images off the main thread).
    std::function<void(ScriptPlayer* movie)> onContentLoaded;
    // The platform's transfers; without one nothing is fetched.
    std::function<URLStreamProvider*(CorePlayer*, URLStreamCallback*)> streamProviderFactory;
    // The platform's watcher of the machine's network addresses; without one none is followed.
    std::function<AddressWatcher*(CorePlayer*)> addressWatcherFactory;
    // The player's watcher, made and started on first use; null without a factory.
    AddressWatcher* GetAddressWatcher();
    // The clip a script path names, from the requesting movie (the AVM1 engine fills it in).
    std::function<ScriptThread*(const std::string& path, ScriptPlayer* requester)> clipFinder;
    // Sets a variable of a clip's script object (the AVM1 engine fills it in).
    std::function<void(ScriptThread* clip, const std::string& name, const std::string& value)> clipVariables;
    // The movie loaded into a level above 0, or into a clip, goes with its nodes (a clip
    // loader's unload, unloadMovie); a clip of its movie's own timeline is emptied; level 0
    // going resets the player and empties the root movie.
    void UnloadTarget(const LoadTarget& target, ScriptPlayer* requester);
    // The movie loaded into a level, or into the clip of a node; null for none.
    ScriptPlayer* MovieAtLevel(int32_t level) const;
    // The root movie as a movie of scripts: the player's first layer, else the one a shell that
    // plays the movie itself names, else the movie loaded at level 0.
    ScriptPlayer* RootScriptMovie();
    // A movie's URL request made absolute against the player's base: the base path when it
    // names a URL, else (none, or ".", the standalone player's) the root movie, so a movie
    // loaded from a folder of its own names files as the root does. Absolute URLs, and any
    // URL while there is no base, are kept.
    virtual std::string ResolveURL(const std::string& url);
    // The same, but without a base path the URL stands alone.
    virtual std::string ResolveURL2(const std::string& url);
    // What URL requests and the URL checks resolve through.
    virtual std::string ResolveRequestURLSlot(const std::string& url);
    // The base path; the platform player sets "." (the root movie).
    std::string basePath;
    void SetRootScriptMovie(ScriptPlayer* movie);
    // The player's layer movies: the root movie (once its first tag was read) and the movies
    // loaded into levels, in the order they were made.
    std::vector<ScriptPlayer*> Layers() const override;
    // ---- shared libraries
    // An import's source is a URL a movie may load: no script pseudo-URL, no path above its
    // root, no local file for remote content.
    int32_t CheckGetURLTarget(const std::string& url, const std::shared_ptr<SecurityContext>& context,
                              int32_t kind) override;
    ScriptPlayer* FindLayerByURL(const std::string& url, ScriptPlayer* requester) override;
    ScriptPlayer* LayerAtLevel(int32_t level) override;
    // Sources load into hidden levels of their own, from kFirstImportLevel up: layers whose own
    // reader reads their definitions and whose frames never play.
    static constexpr int32_t kFirstImportLevel = 0x7E000000;
    // Levels from there up are the player's own (the libraries' hidden layers, then the
    // settings panels'): a movie's load into one is refused, or it would replace a library
    // that other movies' symbols still come from.
    static bool IsScriptLevel(int32_t level) { return level >= 0 && level < kFirstImportLevel; }
    int32_t LoadImportSource(const std::string& url, const std::string& base, ScriptPlayer* requester,
                             ScriptPlayer* script3Movie) override;
    ScriptPlayer* CreateLayerMovie(int32_t level) override;
    void HoldActionsOf(ScriptThread* timeline) override {
        if (displayHost_) displayHost_->HoldActionsOf(timeline);
    }
    void ReleaseHeldActions(ScriptThread* timeline) override {
        if (displayHost_) displayHost_->ReleaseHeldActions(timeline);
    }
    void QueueImportedInitActions(ScriptThread* target, ScriptPlayer* codeMovie, int32_t offset, int32_t length,
                                  int32_t fileOffset) override {
        if (displayHost_) displayHost_->QueueImportedInitActions(target, codeMovie, offset, length, fileOffset);
    }
    void BeginSeek(ScriptThread* timeline) override {
        if (displayHost_) displayHost_->BeginSeek(timeline);
    }
    void EndSeek(ScriptThread* timeline) override {
        if (displayHost_) displayHost_->EndSeek(timeline);
    }
    void MovieDictionaryGoing(ScriptPlayer* movie) override {
        if (displayHost_) displayHost_->MovieDictionaryGoing(movie);
    }
    void ImportAcrossLanguagesRefused(ScriptPlayer* importer, ScriptPlayer* exporter) override {
        if (displayHost_) displayHost_->ImportAcrossLanguagesRefused(importer, exporter);
    }
    bool HasScriptDomain(ScriptPlayer* movie) override { return displayHost_ && displayHost_->HasScriptDomain(movie); }
    bool HasLoaderInfo(ScriptPlayer* movie) override { return displayHost_ && displayHost_->HasLoaderInfo(movie); }
    // The movie loaded into the clip of `node`: the one whose root stands there, or, for an
    // image inline in a text field, the one shown inside it.
    ScriptPlayer* MovieInClip(const SObject* node) const;
    // URLStreamHost.
    CorePlayer* StreamPlayer() override { return this; }
    URLStreamProvider* CreateStreamProvider(URLStreamCallback* callback) override;
    bool StreamsEnding() override { return shuttingDown || closing; }
    int32_t StreamsActiveMovieVersion() override { return GetActiveMovieVersion(); }
    corvex::Telemetry* StreamTelemetry() override { return telemetry; }
    void OnStreamClosed(URLStream* stream) override;
    void OnStreamFailed(URLStream* stream) override;
    // A request that ended, however, is told to the telemetry session with its time and URL.
    void ReportFinishedRequest(URLStream* stream);
    ScriptPlayer* CreateSoundLayer(const LoadTarget& target) override;
    // The movie a sound load of that number reads into, or null.
    ScriptPlayer* FindSoundLayer(int32_t loadNumber) const;
    ScriptPlayer* LoadIntoClip(const std::string& path, ScriptPlayer* requester) override;
    ScriptPlayer* OpenLayer(int32_t level, ScriptPlayer* requester) override;
    ScriptPlayer* CreateLoaderMovie(const LoadTarget& target, ScriptPlayer* requester) override;
    ScriptThread* FindClip(const std::string& path, ScriptPlayer* requester) override;
    // A refusal: kept in refusedLoads and, while verboseOutput is set, written to the console as
    // the sandbox line, the not-permitted line with both texts and then message `id` (none for
    // 0 and for the not-permitted message itself).
    void ReportSecurityMessage(int32_t id, const std::string& url, const std::string& requester) override;
    void RunAtNextPump(std::function<void()> work) override;
    // Remote content is kept from local files only while the program sandboxes them (not in a
    // projector), even where the request has no security context to ask.
    bool LocalAccessGuard() override { return securityConfig.LocalSandboxing().Get(); }
    // Check types of CheckGetURLTarget; it answers a ContentAccess code (0 refused silently, 1
    // allowed, 5 to 10 the refusals).
    enum URLCheckType : int32_t { kCheckDataLoad = 1, kCheckMovieLoad = 2, kCheckSoundLoad = 3, kCheckNavigation = 5 };
    // The check type of a queued load of these load flags: data (sounds and stream downloads
    // too) or movie.
    static int32_t URLRequestCheckType(uint32_t kind);
    int32_t CheckGetURLTarget(const std::string& url, const SecurityContext* context, int32_t type) override;
    // Whether the root movie comes from a host of the maker's own domain (the security
    // configuration's reserved suffix, with at least one label in front of it): only such
    // content is told the display context and a video's decoder.
    bool RootUrlHasReservedDomain();
    // Whether two URLs name different places: compared ignoring case once each is decoded,
    // without a trailing "/" and without an explicit default port.
    static bool URLsDiffer(const std::string& a, const std::string& b);
    // The player's verbose output: sandbox refusals go to the console.
    bool verboseOutput = false;
    // Loads refused before any byte was fetched: message id and URL, oldest first.
    struct RefusedLoad {
        int32_t id;
        std::string url;
    };
    std::vector<RefusedLoad> refusedLoads;
    void RecordRefusedLoad(int32_t id, const std::string& url);

    // ---- pages in the browser
    // A movie asks for `url` in the browser window `window` (getURL to no clip or level, a
    // text field's link, navigateToURL); `query` is appended unless the URL already ends with
    // it. The sandbox decides as for a hosted player with no page (refusals are written to the
    // console and kept in refusedLoads); then only web, file and mail URLs go to the platform.
    // True when the page was handed to the browser. `caller`, when given, is the context of the
    // code that asked from another movie: it is the one judged for a script URL.
    bool NavigateFromMovie(const std::string& url, const std::string& window, const std::string& query,
                           ScriptPlayer* requester, const SecurityContext* caller = nullptr);
    // A navigation refused by the page-scripting rules: kept in refusedLoads and, while
    // verboseOutput is set, written as the sandbox line and message `id` with its texts.
    void RefuseNavigation(int32_t id, const std::string& url, const char* a1, const char* a2,
                          const char* a3 = nullptr);
    // The platform opens the (absolute) URL with the query in the window the player named
    // (`window`, a private name for local-with-file content); false when nothing was opened.
    virtual bool NavigateToURL(const std::string& url, const std::string& query, const std::string& window) {
        (void)url, (void)query, (void)window;
        return false;
    }
    // Content of the local-with-file sandbox asks to open a page: the platform asks the user;
    // true opens it.
    virtual bool AskLocalNavigation(const std::string& movieURL, const std::string& url)
    {
        (void)movieURL, (void)url;
        return false;
    }
    // Whether content of the context may script the page that hosts the player, or with
    // `sameWindow` navigate the window it runs in, by the page's sandbox and the
    // allowScriptAccess mode.
    bool CanScriptPage(const SecurityContext* context, bool sameWindow);
    // The allowScriptAccess mode the host gave the player.
    enum AllowScriptAccessMode : int32_t {
        kScriptAccessDefault = 0,
        kScriptAccessAlways = 1,
        kScriptAccessNever = 2,
        kScriptAccessSameDomain = 3,
        kScriptAccessAll = 4,
    };
    int32_t allowScriptAccess = kScriptAccessDefault;
    // The mode's name as the console messages show it: "" for the default, "always", "never",
    // "sameDomain" or "all".
    const char* GetAllowScriptAccessName() const;
    // The URL of the page that hosts the player and a status: 0 when there is one; the
    // standalone player has none (1), for either question.
    virtual int32_t GetSecurityURL(std::string* url) {
        url->clear();
        return 1;
    }
    virtual int32_t GetSecurityURL2(std::string* url) { return GetSecurityURL(url); }
    // The hosting page's security context (found or made in the player's table), with the
    // status of the page's URL; null without a page.
    std::shared_ptr<SecurityContext> GetSecurityContextForURL(int32_t* status, bool alternate);
    // The empty window name, "_self", "_parent" and "_top".
    static bool IsSameWindowTarget(const std::string& window);
    // The name local-with-file content's window `window` goes by: "_kestrel" and eight
    // hexadecimal digits, made on the first request and the same for the name in any case
    // afterwards, so such content never reaches a window other content named.
    std::string GetPrivateWindowName(const std::string& window);

    // ---- sandbox
    // The configuration the sandbox reads (the shell fills it in before the first movie), the
    // running contexts with the player's hooks, and the table that makes every movie's context.
    SecurityConfiguration securityConfig;
    SecurityPlayerState security;
    SecurityContextTable contextTable;
    // The movie's context, made now when the movie has none yet; null before its header.
    SecurityContext* MovieSecurityContext(ScriptPlayer* movie);
    // The same, shared (empty for no movie).
    const std::shared_ptr<SecurityContext>& MovieSecurityContextRef(ScriptPlayer* movie);
    // The user's settings and the standing answers read from them, opened on first need.
    SettingsDialogManager* SettingsDialogs();
    // The folder the user's settings are kept below; empty when the user has no data folder.
    std::string UserSettingsFolder() const;
    // The same once made; null before (asking makes no settings files).
    SettingsDialogManager* SettingsDialogsIfMade() const { return settingsDialogs_.get(); }
    // The policy files that settle what the sandbox rules leave open, served after each pump
    // of the network queue. HTTP-family files load through this player's streams; socket
    // policy servers are reached through the platform's connections (none: no socket policy
    // is read).
    PolicyFileManager policyFiles{&contextTable};
    std::function<std::unique_ptr<PolicySocketLink>(CorePlayer*, PolicySocketReader&, const std::string& address,
                                                    const std::string& host, int32_t port, bool tls)>
        policySocketFactory;
    // The policy-file log lines as written ("level id arg|arg|..."), newest last; older ones go.
    std::vector<std::string> policyLog;

    // ---- object and lifetime
    bool ShouldAbort() const;
    // The developer's "DisplayGPUBlend": the repainted areas are framed.
    bool BlendFramesShown() const;
    void AbortAndDelete();
    bool IsRootPlayer() const { return rootPlayer == this; }
    PlatformGlobals* Globals() const;

    // ---- frame service
    void DoPlay(bool waitForFrameTime);
    bool CheckEnterFrame();
    bool ProcessNetworkIdle(bool waitForFrameTime);
    bool DoFrame();
    void UpdateFrameTiming();
    void RenderAndMeasure();
    void AdaptQuality();
    void DispatchThrottleEvents();
    // A script pauses the player: "pause" goes to the scripts, the last frame run is drawn if
    // it was not, frames and sound stop until OnPlayerResumed, which sends "resume" with the
    // movie's rate.
    void OnPlayerPaused();
    void OnPlayerResumed();
    void EndService();
    bool IsPlayingMedia();
    void OnMovieStart();
    void LogStatistics();
    // True when the player is halted and the quit command went (now or before) to the
    // platform; the first such call also resets the player.
    bool Quit();
    // Back to an empty stage: timers, sounds, the frame timer and the movies loaded into levels
    // and clips go.
    void ResetPlayer(bool resetSecurity);
    // The platform's views let go of what the going movies put on them.
    virtual void ClearViewsForReset() {}
    bool resetting = false;
    // The jitter (microseconds) of the ActionScript 1 and 2 event callbacks and timers, read
    // from the settings for the root movie's host on first need. The reset forgets it: the
    // movie that comes next may be of a host the settings treat otherwise.
    struct JitterCache {
        bool computed = false;
        int32_t eventJitter = 0;
        int32_t timerJitter = 0;
    };
    JitterCache jitterCache;
    // The frame clock step: advance by the due frames, re-phasing after a
    // stall of more than two intervals.
    void StepFrameClock();
    double FrameInterval() const;

    // ---- frame timer and the CoreLoop thread
    // `interval` is in hundredths of a millisecond.
    bool StartTimer(int32_t interval);
    // The timer value for a frame interval in milliseconds: hundredths, or 100 when that is
    // not above 0 (or not a number).
    static int32_t FrameTimerValue(double intervalMs);
    static void CoreLoopEntry(void* player);
    void CoreLoopThread();
    // How long the CoreLoop thread sleeps before its next service, from the
    // times as they are now (no more than kLongestWait).
    double CoreLoopWait(double now);
    // The built-in profiler's poll, from the root player's CoreLoop thread: it runs at the
    // loop's wakes (when its time is more than the slack past) and before a sleep of more than
    // 2 ms (when its time has come), so a sleeping loop polls it less often. `next` becomes
    // the time of the next poll; false when nothing polled.
    bool PollProfiler(double* next);
    static constexpr double kProfilerSlackMs = 500;
    double nextProfilerTick = 0;  // CoreLoop thread only
    void ComputeNextWakeTime();
    void StopTimerWait();
    void RequestWakeAt(double time);
    double NoteAudioActivity();
    double ThrottledWait(double now, double wait);
    void SuspendTimer();
    void ResumeTimer();
    // A modal suspension (a dialog on the main thread) is under way.
    bool ModallySuspended() const { return timerSuspendCount > 0; }
    // The first of nested modal suspensions began: what holds the user's input lets go.
    virtual void ModalSuspensionBegan() {}
    // Scripts may hold the pointer in full screen on this platform.
    virtual bool SupportsMouseLock() const { return true; }
    // The view's pointer lock came into force or ended.
    virtual void MouseLockChanged(bool locked) { mouseLockHeld = locked; }
    bool mouseLockHeld = false;
    void CheckScriptTimeLimit();
    int32_t GetScriptTimeout();
    // An outermost run of ActionScript 1 and 2 code starts its period of the time limit.
    void StartScriptPeriod();
    // The time-limit check of the running actions: true when they are to stop.
    bool ScriptTimeLimitStops();

    // ---- services
    // The player's own user-interface text (ids 4000 up) in the user's
    // language; null for an unknown id.
    const char* GetUIString(int32_t id);
    // The user's language code; the platform answers it.
    virtual std::string GetUserLanguage() { return "en"; }
    void SetActionDepth(uint16_t depth);
    // Scripts nested too deep: the debugger and the console hear of it and no further script
    // runs until the player lets them again.
    void ReportStackOverflow();
    // Owned objects registered under an id (local-connection port exchangers).
    class PortExchanger {
    public:
        virtual ~PortExchanger() = default;
    };
    void AddPortExchanger(int32_t id, PortExchanger* object);
    bool RemovePortExchanger(int32_t id);
    int32_t PortExchangerCount() const { return static_cast<int32_t>(portExchangers_.size()); }
    // Numbered connections to programs on this machine: one per port, kept until the player
    // shuts down. False when the port already has one, lies outside the user's range (1024 to
    // 65535) or nothing listens there; a failed connect records nothing.
    bool OpenLocalhostConnection(int32_t port);
    // The connection of a port, or null.
    LocalhostRequestSocket* FindLocalhostConnection(int32_t port) const;
    // Capture callbacks the automation glue registers by name (a second registration of a name
    // replaces the first), each called with the player and the view it draws into. They run
    // only while the platform turns automation on, from a copy of the table, so a callback may
    // add or remove callbacks, itself included, while they run.
    using AutomationCallback = std::function<void(CorePlayer* player, void* view)>;
    void SetAutomationCallback(const std::string& name, AutomationCallback callback);
    void RemoveAutomationCallback(const std::string& name);
    bool HasAutomationCallbacks() const { return !automationCallbacks_.empty(); }
    void RunAutomationCallbacks(void* view);
    // The platform's automation option.
    bool automationEnabled = false;
    // From any thread: queue a message for an object of this player.
    void PostNetworkMessage(NetworkAsyncMessage* message);
    void ProcessNetworkMessages(uint32_t budgetMs);
    void PumpNetworkMessages(uint32_t budgetMs);
    // Drops the queued messages of this player's own objects, of objects that are gone and of
    // those whose transfer asks to be closed; the others keep their order.
    void PurgeNetworkMessages();
    size_t QueuedNetworkMessages();
    // The presentation mode, an index into "auto", "cpu", "gpu", "direct", "windowless",
    // "transparent"; 2 asks for the accelerated path of the renderer and the views.
    int32_t GetRenderMode() const { return renderMode; }
    // A new mode goes to the player's views, each of which makes its display context again.
    void SetRenderMode(int32_t mode) {
        if (mode == renderMode) return;
        renderMode = mode;
        RenderModeChanged();
    }
    // The root movie asks for a mode (its file attributes); the player takes it.
    virtual void OnRenderRequest(int32_t mode) { SetRenderMode(mode); }
    void RequestRenderMode(int32_t mode) override { OnRenderRequest(mode); }
    // The platform's views follow a changed mode.
    virtual void RenderModeChanged() {}
    bool LocalStorageAllowed() const { return true; }

    // ---- timelines
    void SetRootMovie(PlayerMovie* movie) { rootMovie = movie; }
    void AddTimeline(PlayerTimeline* timeline);
    void RemoveTimeline(PlayerTimeline* timeline);
    void AddStreamSoundTimeline(PlayerTimeline* timeline);
    void RemoveStreamSoundTimeline(PlayerTimeline* timeline);
    // The frame listeners called once per service.
    class FrameListener {
    public:
        virtual ~FrameListener() = default;
        virtual void OnService(CorePlayer* player) = 0;
    };
    void AddFrameListener(FrameListener* listener);
    void RemoveFrameListener(FrameListener* listener);
    // The scripts' streaming connections and streams (PlayerNetStreams::Of makes it).
    std::shared_ptr<PlayerNetStreams> netStreams;
    // The player's microphone instances, which both script languages share (counted: each
    // language's machine may outlive the player).
    std::shared_ptr<MicrophoneInstanceManager> microphones;
    // How many of them showed pictures at the last network tick: media plays while any does,
    // sound or not.
    std::atomic<int32_t> videoStreamsPlaying{0};
    // Sweeps over every stream of the player's connections: D suspends each playing stream that
    // is not yet suspended (its position kept), E resumes each suspended one. The player's own
    // pause and resume make them, so that a paused player's streams keep their place.
    // C asks every stream that is not suspended to pause, as if its script had (no status, no
    // server told).
    virtual void VisitNetStreamsC();
    virtual void VisitNetStreamsD();
    virtual void VisitNetStreamsE();
    bool IsShutDown() const { return shutDown_; }

    // ---- messages and logs
    // A console warning, also sent to a connected debugger.
    void ReportMessage(int32_t id, const char* a1 = nullptr, const char* a2 = nullptr, const char* a3 = nullptr,
                       const char* a4 = nullptr);
    // kind 0 success, 2 warning, 3 error; false when nothing was written.
    bool LogPolicyFileMessage(int32_t kind, int32_t id, int32_t logToFile, ...);
    void LogGPUStats(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int32_t messageCount = 0;
    void LoadDebuggerSettings(DebuggerSettings& record);
    void SaveDebuggerSettings(const DebuggerSettings& record);
    // Where the player's own settings go; without one, the user's settings files.
    PlayerSettingsStore* settingsStore = nullptr;
    PlayerSettingsStore* SettingsStoreInUse();
    // Set while the player itself reads or writes settings (no script asked).
    bool settingsAccess = false;
    bool scriptThreadRequest = false;

    // ---- state
    CorePlayer* rootPlayer = this;
    PlayerMovie* rootMovie = nullptr;
    PlayerIntervalSchedule* intervalMgr = nullptr;  // guarded by timerMutex against the CoreLoop thread
    // The NetConnections, registered by the RTMP side; none: no connection timers, none active.
    PlayerNetConnections* netConnections = nullptr;  // guarded by timerMutex
    // The first local-connection manager of each script machine (the display host's): while
    // one has messages to send, or delivered one within a 60 Hz tick, the frame timer wakes at
    // the next tick.
    std::array<LocalConnectionManager*, 2> FirstLocalConnectionManagers() override {
        return displayHost_ ? displayHost_->FirstLocalConnectionManagers() : std::array<LocalConnectionManager*, 2>{};
    }
    // The script timers (null once the player shut down).
    class IntervalMgr* Intervals();
    PlayerDebuggerLink* debugger = nullptr;
    // ---- the debugger's hold on the player
    // The break loop: the player stays stopped, serving the debugger, until the debugger
    // resumes it or the connection ends. False: the script must stop (the action thread it
    // waits on quits).
    bool EnterBreak();
    // Ends a stop of the break loop, and the wait for the debugger.
    void ResumeFromBreak(bool wake);
    void SetWaitForDebugger() { waitForDebugger = true; }
    bool waitForDebugger = false;
    // A script is stopped in the debugger; read it, set it with SetPaused.
    bool stoppedInBreak = false;
    // Stops or restarts the player's script time for a stop in the debugger: the script
    // machine's deadline and its timers stand still meanwhile, and the time stopped is given
    // back to them when it ends.
    void SetPaused(bool paused);
    // The thread the ActionScript 1 and 2 lists may run on while a debugger can stop them,
    // idle until started; a stop on any other thread is held on that thread.
    class ScriptActionThread& ActionThread();
    // What runs the queued ActionScript 1 and 2 lists when the action thread is asked to.
    std::function<void(bool flag)> actionListRunner;
    // Runs script work (the queued lists, an event's listeners): on the action thread while a
    // debugger is attached, this thread waiting outside the heap until the work ends or stops
    // at a breakpoint; else here. While a script waits at a stop on that thread nothing runs.
    // The work is kept until it ends: it may outlive this call. False when it did not run
    // because a script waits at a stop.
    bool DoActions(std::function<void()> work);
    // A debugger attached: the lists run on the action thread from now on; and went: the
    // thread stops (a script waiting at a stop ends there).
    void DebuggerAttached();
    void DebuggerDetached();
    // A script waits at a stop on the action thread, and this thread goes on meanwhile.
    bool PausedOnActionThread() const;
    // Script-error alerts may be shown; a debugger that goes away clears it.
    bool scriptErrorAlerts = true;
    // The host the user names for the debugger; none when the user declines.
    virtual std::optional<std::string> PromptDebuggerHost() { return std::nullopt; }
    // No debugger could be reached at the host the user named.
    virtual void ShowDebuggerConnectFailed() {}
    // A command of the player's menu (the built-in items' numbers); the platform's menu carries
    // it out.
    static constexpr int32_t kMenuZoomIn = kMenuCommandZoomIn, kMenuZoomOut = kMenuCommandZoomOut,
                             kMenuActualSize = kMenuCommand100Percent, kMenuShowAll = kMenuCommandShowAll,
                             kMenuTogglePlay = kMenuCommandPlay, kMenuToggleLoop = kMenuCommandLoop,
                             kMenuRewind = kMenuCommandRewind, kMenuForward = kMenuCommandForward,
                             kMenuBack = kMenuCommandBack, kMenuPrint = kMenuCommandPrint;
    // Render quality high, medium, low, 16x16 and 8x8.
    static constexpr int32_t kMenuQualityHigh = kMenuCommandQualityHigh, kMenuQualityMedium = kMenuCommandQualityMedium,
                             kMenuQualityLow = kMenuCommandQualityLow, kMenuQuality16x16 = kMenuCommandQuality16x16,
                             kMenuQuality8x8 = kMenuCommandQuality8x8, kMenuRedrawRegions = kMenuCommandShowRedrawRegions;
    static constexpr int32_t kMenuDebugger = kMenuCommandDebugger, kMenuSettings = kMenuCommandSettings,
                             kMenuGlobalSettings = kMenuCommandGlobalSettings, kMenuAbout = kMenuCommandAbout;
    // A link's commands, then a text field's: cut, copy, paste, delete and select all.
    static constexpr int32_t kMenuOpenLink = kMenuCommandOpenLink, kMenuCopyLink = kMenuCommandCopyLink,
                             kMenuCut = kMenuCommandCut, kMenuCopy = kMenuCommandCopy, kMenuPaste = kMenuCommandPaste,
                             kMenuDelete = kMenuCommandDelete, kMenuSelectAll = kMenuCommandSelectAll;
    // The settings panel Global Settings opens on.
    static constexpr int32_t kGlobalSettingsPanel = 4;
    virtual void DoMenuCommand(int32_t command) { (void)command; }
    // The view position of the last right-click: Zoom In centres on it once, then on the middle
    // of the view again. -1, -1 for none.
    struct ContextMenuPoint {
        int32_t x = -1, y = -1;
        bool IsSet() const { return x != -1 || y != -1; }
    } contextMenuPoint;
    void SetContextMenuPoint(int32_t x, int32_t y) { contextMenuPoint = {x, y}; }
    // Set while a menu item the user chose runs its action.
    bool menuUserGesture = false;
    // How deeply the player is inside input the user made (a key, a button, a touch, a menu
    // choice): what only the user may ask for is allowed while it is above 0.
    int32_t userInputDepth = 0;
    // Counts one level of user input for its lifetime, also when an exception leaves it; the
    // count never goes below 0. A null player counts nothing.
    class UserInputScope {
    public:
        explicit UserInputScope(CorePlayer* player) : player_(player)
        {
            if (player_) ++player_->userInputDepth;
        }
        ~UserInputScope()
        {
            if (player_ && player_->userInputDepth > 0) --player_->userInputDepth;
        }
        UserInputScope(const UserInputScope&) = delete;
        UserInputScope& operator=(const UserInputScope&) = delete;

    private:
        CorePlayer* player_;
    };
    // Whether the user's input (or a menu choice) is what runs now.
    bool InUserInput() const { return userInputDepth > 0 || menuUserGesture; }
    // Whether what only the user may ask for is allowed now: inside the user's input, or
    // anywhere when the administrator waived that requirement.
    bool UserActionAllowed() const;
    // The view and the root timeline as the debugger's menu state shows them.
    struct MenuView {
        bool ready = false;       // the root movie's header is read and its timeline is sound
        bool zoomed = false;      // less than the whole stage is visible
        bool actualSize = false;  // shown unscaled
        int32_t frameCount = 0;
        int32_t currentFrame = 0;  // from 0
        bool playing = false;
        bool looping = false;
    };
    // The platform's window knows them; without one only the root movie's start is known.
    virtual MenuView GetMenuView();
    // Milliseconds, unclamped (the debugger's); below 1 the platform's default. A configured
    // "ScriptStuckTimeout" replaces either.
    void SetScriptTimeoutUnclamped(int32_t ms);
    // The version every version rule of the player's services is keyed by: 0 while shutting
    // down, else that of the running ActionScript 1 and 2 code's movie, else the root movie's.
    int32_t GetActiveMovieVersion() const;
    // Bitmap limits of the movie version now in charge (none while shutting down).
    virtual bool IsBitmapSizeValid(int32_t width, int32_t height);
    virtual int32_t GetMaxBitmapWidth();
    virtual int32_t GetMaxBitmapHeight();
    int32_t GetMaxBitmapDimension(int32_t bitmapVersion);
    // 0 "all", 1 "internal", 2 "none"; other values restrict like "none".
    int32_t networkingMode = 0;
    const char* GetNetworkingModeName() const;
    // The context of the root movie's code (the stage owner's); null before there is one.
    SecurityContext* GetRootSecurityContext();
    // Plain option bytes, set at construction.
    uint8_t optionFlag1 = 1;
    uint8_t optionFlag2 = 1;
    bool GetOptionFlags() const { return optionFlag1 || optionFlag2; }
    uint8_t GetOptionFlag2() const { return optionFlag2; }
    corvex::Telemetry* telemetry = nullptr;
    // A value (or, with an empty text, a marker) of an active telemetry session.
    void TelemetryValue(const char* name, const std::string& text);
    // The session the user's telemetry configuration file asks for, over its
    // transport, with the player's side of it; none without a receiver.
    void StartTelemetry();
    // The display host draws for the player's own session.
    void LinkRenderTelemetry();
    // Each frame service: the socket's events, the session's pump, the player's samples.
    void ServiceTelemetry();
    void StopTelemetry();
    // One line of the trace output, as its text (an empty line too).
    void TelemetryTrace(const std::string& line);
    // A line traced by either script machine, once written to the trace output: the telemetry
    // session and a connected debugger hear it too.
    void ScriptTrace(const std::string& line);
    // The view the stage is shown in is now width x height pixels.
    void TelemetryViewResize(int32_t width, int32_t height);
    TelemetryTransport* telemetryTransport = nullptr;
    ::Telemetry* telemetrySession = nullptr;
    PlayerTelemetry* playerTelemetry = nullptr;
    TelemetryMemoryReader* telemetryMemory = nullptr;

    bool movieStarted() const { return rootMovie && rootMovie->IsStarted(); }
    bool timerStarted = false;
    bool paused = false;
    // A paused player still shows its first picture: the first rectangle presented or handed
    // to the window clears it, and a paused view lets no other through.
    bool redrawOnce = true;
    bool halted = false;
    bool quitSent = false;
    bool insideInterval = false;
    bool dead = false;
    std::atomic<bool> abortRequested{false};
    bool noFrame = false;
    int32_t frameBlockCount = 0;
    int32_t timerSuspendCount = 0;
    bool cachePurgePending = false;
    bool fps60 = false;
    // Whether a print job is being started or, for one of ActionScript 1 and 2, is open: no
    // frame runs meanwhile. Answered by the player's print job; unset, none is.
    std::function<bool()> printing;
    int32_t renderMode = 0;
    // The next key the view's focus keys see is taken without acting on it.
    bool skipNextKey = false;

    // Frame clock and accounting (main thread).
    double frameClock = 0;
    std::atomic<double> nextFrameTime{0};
    std::atomic<int32_t> serviceTime{0};
    int32_t framesDue = 0;
    // The frames the last frame part ran: framesDue counts down to 0 as they run, and the
    // quality switch after the render judges a service by how far behind it was.
    int32_t framesRun = 0;
    int32_t prevServiceTime = 0;
    int32_t lastRender = 0;
    // The last frame run was not drawn (its render came too soon after the one before).
    bool renderPending = false;
    int16_t renderDivisor = 8;
    int32_t minRenderInterval = 0;
    int32_t nextAdaptTime = 0;
    RunningAverage serviceIntervalAverage, frameWorkAverage, renderTimeAverage;
    struct Statistics {
        bool started = false;
        int32_t startTime = 0;
        int32_t renderStart = 0;
        int32_t framesTotal = 0;
        int32_t skips = 0;
        uint64_t largestHeap = 0;
        int32_t lastHeapSample = 0;
        int32_t lastStatisticsCall = 0;
        int32_t renderTotal = 0;
        int32_t scriptTotal = 0;
    } stats;
    int32_t lagRing[5] = {};
    int32_t lagIndex = 0;
    PlayerTimeline* streamSoundMaster = nullptr;
    // The last service ran no frame because the master's stream sound has not reached the next
    // one (a platform whose sound is pulled by the frames mixes on without them).
    bool framesWaitForStreamSound = false;
    // Render quality: the level (0 low, 1 medium, 2 high, 3 8x8, 4 16x16), and with it the
    // best flag (finer drawing at the level) and the linear flag (bitmaps averaged in linear light).
    int32_t quality = 2;
    int32_t framesSinceQualityChange = 1000;
    bool autoQuality = false;
    bool qualityBest = false;
    bool qualityLinear = false;
    // A quality by its case-insensitive name ("LOW", "MEDIUM", "HIGH", "AUTOLOW", "AUTOMEDIUM",
    // "AUTOHIGH", "BEST", "8X8", "16X16", "8X8LINEAR", "16X16LINEAR"); false for any other
    // name, which changes nothing. A known one redraws the views.
    bool SetQualityByName(const char* name);
    // The full-screen source rectangle in pixels as the player keeps it, whichever script set
    // it: each side at most 2880 and at least 302 wide by 74 high, reached by moving the
    // right or bottom edge. The empty rectangle stays empty.
    static SRECT LimitFullScreenArea(SRECT pixels);
    bool GetRenderQuality(RenderQuality* out) override;
    void SetRenderQuality(const RenderQuality& quality) override;
    // "LOW", "MEDIUM", "HIGH" (or "BEST" with the best flag), "8X8", "16X16"; null for any
    // other level.
    const char* GetQualityName() const;
    // The root movie's frame rate was changed to `rate` frames a second (a script's): the
    // next frame is due one new interval from now and the frame timer follows.
    void FrameRateChanged(double rate);
    int32_t lateFrames = 0, earlyFrames = 0, countedFrames = 0;
    int32_t lastDisplaySleepCheck = 0;
    int32_t currentThrottleState = 0;
    int32_t serviceDepth = 0;
    int32_t timerInterval = 1;
    int32_t platformTimerCount = 0;

    // Shared with the CoreLoop thread.
    std::atomic<double> nextDueTime{0.0};
    std::atomic<double> serviceRequestTime{0.0};
    std::atomic<double> serviceDoneTime{0.0};
    std::atomic<double> requestedWakeTime{-1.0};
    std::atomic<double> lastAudioActivity{0.0};
    std::atomic<double> lastCameraActivity{0.0};
    // The player's cameras, for the script objects of both languages; the manager lives as
    // long as the player (the script layers may hold it longer), its instances go at a reset.
    CameraInstanceManager& Cameras() { return *cameras_; }
    const std::shared_ptr<CameraInstanceManager>& CameraManager() const { return cameras_; }
    // Any thread: a camera delivered a picture now. A background player whose camera is at
    // work keeps its full rate, as one that plays sound does.
    void NoteCameraActivity();
    // What a capture thread calls for each picture: NoteCameraActivity while the player stands,
    // nothing once it has shut down (the capture thread may outlive it).
    std::function<void()> CameraActivityNotice();
    // What another thread calls to have the player's next step come at once (a picture
    // waiting for it): StopTimerWait while the player stands, nothing once it has shut down.
    std::function<void()> WakeNotice();
    std::atomic<int32_t> fastStartSteps{kFastStartSteps};
    std::atomic<int32_t> requestedThrottleState{0};
    std::atomic<double> throttledFrameRate{0.0};
    std::atomic<bool> stopThread{false};
    std::atomic<bool> threadInUse{false};
    std::atomic<bool> runsAtFullRate{true};
    bool timersPending = false;
    TSafeThread* coreLoop = nullptr;
    TThreadWait* timerWait = nullptr;
    TThreadWait* serviceWait = nullptr;
    PlatformCriticalSection timerMutex;

    // Script limits.
    int32_t avm1ScriptStart = 0;
    int32_t scriptTimeLimit = 0;
    bool timeLimitCheckOff = false;
    bool continueWithoutAsking = false;
    bool scriptAbort = false;
    uint16_t actionDepth = 0;
    uint16_t nestingLimit = kRootNestingLimit;

    int32_t uiLanguageIndex = -1;

protected:
    // The entry protocol of every platform call into the core: abort point,
    // deferred-free scope and the player's collector, left in reverse order.
    // False when the heap refused entry or an abort came back to the point.
    template <class F> bool Entered(F work);

private:
    bool fullScreenProhibited_ = false;
    const bool fullScreenKeyboardPermission_ = true;
    bool fullScreenKeyboardRestricted_ = true;
    // Window names given to local-with-file content, {requested, made}, newest first.
    std::vector<std::pair<std::string, std::string>> privateWindowNames_;
    RandomState windowNameRandom_;
    std::unique_ptr<PolicyFileTransport> policyTransport_;
    std::unique_ptr<ProductDownload> productDownload_;
    std::string productDownloadBase_;
    void OnProductDownloadAnswer(bool accept);
    void LinkPolicyFiles();
    void PumpNetworkQueue(uint32_t budgetMs);
    bool servingPolicyFiles_ = false;
    // Permission verdicts of data loads, acted on after the network queue.
    struct PermittedLoad {
        int64_t streamId;
        bool allowed;
        std::string url;
        // The stream starts either way and its own open check tells the verdict (again,
        // synchronously now that the policy file is known).
        bool startEither = false;
        // A sound's refused custom headers: it hears of them as such.
        bool soundHeaders = false;
        // The requester's own handling of the verdict, in place of the above.
        StreamVerdict verdict = nullptr;
    };
    std::vector<PermittedLoad> permittedLoads_;
    AddressWatcher* addressWatcher_ = nullptr;
    void ReleaseAddressWatcher();
    std::vector<std::unique_ptr<URLRequest>> urlQueue_;
    void ServeURLRequest(URLRequest& r);
    // The sandbox that governs a served load when it is not the requesting movie's: the
    // receiving object's, or that of the movie shown where the load goes; null for none.
    std::shared_ptr<SecurityContext> GoverningContext(const URLRequest& r, ScriptPlayer* movie);
    // Whether the clip or level a request names is there for the code that asked: it exists,
    // and that code may script its movie.
    bool URLRequestTargetScriptable(const URLRequest& r);
    // The level or clip a request's target names, looked up from the given movie (the root's
    // timeline when null); null when it is not there.
    ScriptThread* URLRequestTargetClip(const URLRequest& r, ScriptPlayer* from);
    void StartPermittedLoads();
    // Stream work that waits for the next network pump (URLStreamHost::RunAtNextPump).
    std::vector<std::function<void()>> pumpWork_;
    static void RunEntered(void* context);
    bool EnterAndRun(void (*fn)(void*), void* context);
    void ServiceBody(bool waitForFrameTime);
    // The idle work from the service time on; true when a frame must run now.
    bool ProcessNetworkIdleBody(bool waitForFrameTime);
    // What the idle work queued for ActionScript 1 and 2 runs (version 6 and later).
    void RunIdleQueuedActions();
    // -1: no stream sound drives the timing; else whether a frame is due.
    int RunStreamSoundSync(PlayerSoundOutput* sound);
    void CallFrameListeners();
    void ServeCoreLoop();
    void RestartTimerAfterSuspension();
    // What a movie that goes leaves behind: its timers and its page callbacks.
    void ForgetMovie(ScriptPlayer* movie);
    void ResetSoundAndTimer();
    void TakePendingReset();
    bool displaySleepPrevented_ = false;
    bool resetPending_ = false;
    friend class CorePlayerIntervals;
    struct IntervalsDeleter {
        void operator()(class CorePlayerIntervals* p) const;
    };
    std::unique_ptr<class CorePlayerIntervals, IntervalsDeleter> intervals_;
    std::unique_ptr<PlayerDebuggerLink> embeddedDebugger_;
    class BreakHost;
    struct BreakDeleter {
        void operator()(BreakHost* p) const;
        void operator()(class ScriptActionThread* p) const;
    };
    std::unique_ptr<BreakHost, BreakDeleter> breakHost_;
    std::unique_ptr<class ScriptActionThread, BreakDeleter> actionThread_;
    // The work handed to the action thread, kept while it runs or waits there.
    std::function<void()> handedWork_;
    // The debugger went while the action thread ran: it stops once it handed the run back.
    bool stopActionThread_ = false;
    // When the present stop in the debugger began (player time).
    int32_t pausedAt_ = 0;
    void StopActionThread();
    std::unique_ptr<DoActionsManager> actionsManager_;
    // The questions a script on the action thread waits for, set there and served by the frame
    // service (ServePendingDialogs): the slow-script alert, the security dialog with its texts,
    // the print dialog with what shows it.
    std::atomic<bool> alertPending_{false};
    std::atomic<bool> securityDialogPending_{false};
    std::string pendingSecurityPath_, pendingSecurityTarget_;
    bool pendingSecurityTargetIsLocal_ = false;
    std::atomic<bool> printDialogPending_{false};
    std::function<bool()> pendingPrintDialog_;
    void ServePendingDialogs();
    std::unique_ptr<SettingsDialogManager> settingsDialogs_;
    std::shared_ptr<CameraInstanceManager> cameras_;
    // Colour correction: the mode, whether the display's profile can be applied (0 not asked
    // yet, 1 no, 2 yes) and what applies it.
    int32_t colorCorrectionMode_ = 0;
    int32_t colorCorrectionState_ = 0;
    std::unique_ptr<ColorCorrector> colorProfile_;
    void ComputeColorCorrectionState();
    std::unique_ptr<ExternalInterfaceState> externalInterface_;

    // The heap reports its status from whichever thread met its limit; only the player's own
    // thread acts on it, at once when the report came there, else at the next service, which
    // the report asks for.
    static constexpr uint32_t kPendingFreeRequest = 1;
    static constexpr uint32_t kPendingAbort = 2;
    std::atomic<uint32_t> pendingMemoryStatus_{0};
    std::thread::id ownerThread_ = std::this_thread::get_id();
    // Held by a report from another thread while it wakes the CoreLoop thread, and by the
    // shutdown while it frees that thread's waits.
    std::mutex foreignWakeLock_;
    void TakePendingMemoryStatus();
    // The memory-status interface the page heap calls.
    struct MemoryStatusAdapter : corvex::MemoryStatusCallback {
        explicit MemoryStatusAdapter(CorePlayer* p) : player(p) {}
        void memoryStatusChange(int32_t oldStatus, int32_t newStatus) override {
            player->MemoryStatusChanged(oldStatus, newStatus);
        }
        CorePlayer* player;
    };
    MemoryStatusAdapter memoryStatus_{this};
    bool memoryStatusRegistered_ = false;
    MovieHost* displayHost_ = nullptr;
    BitmapCacheHold bitmapCache_{BitmapCache::MakeCounted()};
    // Shared with the display list it hosts, which may outlive the player.
    std::shared_ptr<GradientRampCache> rampCache_{MakeRampCache()};
    static std::shared_ptr<GradientRampCache> MakeRampCache();

    PlatformCriticalSection eventLock_;
    ObjectEventNode* eventHead_ = nullptr;
    ObjectEventNode* eventTail_ = nullptr;

    std::string ownedText_;
    struct NetContextDeleter {
        void operator()(PlayerNetContext* p) const;
    };
    std::unique_ptr<PlayerNetContext, NetContextDeleter> netContext_;
    // The player as other threads' notices reach it; cleared when it shuts down.
    struct ThreadNoticeTarget {
        std::mutex lock;
        CorePlayer* player = nullptr;
    };
    std::shared_ptr<ThreadNoticeTarget> threadNotice_;
    void ReleaseThreadNotices();
    std::function<void()> ThreadNotice(void (CorePlayer::*note)());
    // Lets go of the engine's threads' way to wake the player.
    std::function<void()> wakeRelease_;
    // Lets the engine's network context go (every request still out stops first).
    void DropNetContext();
    // The network context's idle step: a finished request handed on and destroyed.
    void ServiceNetContext();
    bool hostFlag_ = false;
    bool registered_ = false;
    bool shutDown_ = false;

    // The root movie of the layers, held weakly: its owner is the platform.
    CountedHandle<ScriptPlayer>* rootLayer_ = nullptr;
    CountedHandle<ScriptPlayer>* rootScript_ = nullptr;
    int32_t nextImportLevel_ = kFirstImportLevel;
    // A new movie of the player for a level (loadParent null) or a clip, kept with the others.
    ScriptPlayer* KeepLoadedMovie(int32_t level, SObject* loadParent);
    // A new movie for a level (loadParent null) or a place under a clip at depth `level`; the
    // one loaded there before goes first.
    ScriptPlayer* MakeLoadedMovie(int32_t level, SObject* loadParent);
    void CloseLoadedMovies();
    std::vector<std::unique_ptr<ScriptPlayer>> loadedMovies_;
    std::vector<std::unique_ptr<ScriptPlayer>> preloadMovies_;
    // The consumers of variables loads, with where their variables go.
    struct DataLoad {
        std::unique_ptr<ScriptPlayer> movie;
        LoadTarget target;
    };
    std::vector<DataLoad> dataLoads_;
    // The movies sound loads read into, by load number; not on the display list.
    struct SoundLayer {
        std::unique_ptr<ScriptPlayer> movie;
        int32_t loadNumber = 0;
        std::shared_ptr<SoundLoadListener> listener;
    };
    // Movies whose Sound object went are let go.
    void DropAbandonedSoundLayers();
    std::vector<SoundLayer> soundLayers_;
    // A finished variables load: its pairs go to the target clip, which hears its Data event.
    void FinishDataLoad(URLStream* stream, ScriptPlayer* movie);

    std::vector<PlayerTimeline*> timelines_;
    // Index of the timeline being advanced; it may pass below 0 (wrapping)
    // when the first one removes itself, and the walk's step brings it back.
    size_t timelineCursor_ = 0;
    bool walkingTimelines_ = false;
    // The timelines whose stream sound plays, in the order they started: a movie's timeline
    // comes with the reading of its sound (`movie`); a platform may add timelines of its own.
    struct StreamSoundEntry {
        PlayerTimeline* timeline = nullptr;
        std::shared_ptr<MovieStreamSound> movie;
    };
    std::vector<StreamSoundEntry> streamSoundTimelines_;
    void DropStreamSoundEntry(size_t at);
    // Sounds that ended and wait for their event.
    std::deque<CSoundChannel*> completedSounds_;
    std::mutex completedLock_;
    std::vector<FrameListener*> frameListeners_;
    struct PortEntry {
        int32_t id;
        PortExchanger* object;
    };
    std::vector<PortEntry> portExchangers_;
    struct LocalhostEntry {
        int32_t port;
        std::unique_ptr<LocalhostRequestSocket> connection;
    };
    std::vector<LocalhostEntry> localhostConnections_;
    static constexpr size_t kAutomationBuckets = 8;
    std::unordered_map<std::string, AutomationCallback> automationCallbacks_{kAutomationBuckets};

    PlatformCriticalSection networkLock_;
    NetworkAsyncMessage* networkHead_ = nullptr;
    NetworkAsyncMessage* networkTail_ = nullptr;
    bool networkBusy_ = false;
};

template <class F> bool CorePlayer::Entered(F work) {
    return EnterAndRun([](void* c) { (*static_cast<F*>(c))(); }, &work);
}
