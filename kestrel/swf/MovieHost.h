#pragma once
// What the movie and its timelines ask of the player core: placement on the display list,
// halting, the frame-action queues and the seam to the ActionScript 3 engine. The player
// core implements it; tests implement it with a recording host.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/SMATRIX.h"
#include "gc/OSPages.h"
#include "kestrel/media/sound/SoundXform.h"
#include "kestrel/swf/SwfRecords.h"

struct PlaceInfo;
struct CharacterDef;
class ScriptThread;
class ScriptPlayer;
class SObject;
class CSoundMixer;
class SoundPlayerLink;
struct RenderQuality;
class SecurityContextTable;
class SecurityContext;
class BitmapCache;
class GradientRampCache;
class PlayerTelemetry;
class LocalConnectionManager;
namespace corvex {
class GC;
class Telemetry;
class TelemetryRegions;
}

// What duplicating or replacing a clip reads of its node.
struct NodeState {
    CharacterDef* character = nullptr;
    SMATRIX matrix{};
    bool hasColorTransform = false;
    ColorTransform cxform;
    int32_t depth = 0;
    uint16_t ratio = 0;
    uint16_t clipDepth = 0;
    // Node flags carried by copies: 0x4 script-modified, 0x80, 0x400 duplicated.
    uint32_t flags = 0;
    bool hasName = false;
    std::string name;
};

// An entry of a player's memory statistics: it counts until it is destroyed.
struct PlayerMemoryEntry {
    virtual ~PlayerMemoryEntry() = default;
};

class MovieHost {
public:
    // Action lists of the player core.
    enum ActionList { kInitActions = 0, kConstructActions = 1, kFrameActions = 2 };
    // The event index of a clip's construct event, whose blocks run at once.
    static constexpr int kConstructEventIndex = 18;

    virtual ~MovieHost() = default;

    // Placement under `parent` (null: the display list's root).
    virtual SObject* PlaceObject(SObject* parent, const PlaceInfo& info) = 0;
    virtual SObject* MoveObject(SObject* parent, const PlaceInfo& info) = 0;
    virtual void RemoveChildAtDepth(SObject* parent, int32_t depth) = 0;
    // Removes the node at the depth, when `movie` is given only one placed from that movie's
    // characters; the node removed (compare only: it may be gone), or null.
    virtual SObject* RemoveChildOfMovie(SObject* /*parent*/, int32_t /*depth*/, ScriptPlayer* /*movie*/) { return nullptr; }
    // False when the host keeps no such node.
    virtual bool GetNodeState(SObject* /*node*/, NodeState* /*out*/) { return false; }
    // A duplicated clip takes what its placement record does not carry: the source's
    // drawing and scale-9 grid and, for movies of version 9 on, its blend mode and a cached
    // surface of its own with the source's cache reasons and filters.
    virtual void CopyDuplicatedState(SObject* /*source*/, SObject* /*copy*/, int32_t /*version*/) {}
    // The old node leaves its depth and `info` is placed there; with `carryCache` the new node
    // keeps the old one's cache-as-bitmap setting and filters. The new node, or null.
    virtual SObject* ReplaceNode(SObject* /*parent*/, SObject* /*old*/, const PlaceInfo& /*info*/, bool /*carryCache*/)
    {
        return nullptr;
    }
    virtual void SetTabIndex(SObject* /*parent*/, int32_t /*depth*/, int32_t /*tabIndex*/) {}
    virtual void SetBackgroundColor(uint32_t /*rgb*/) {}
    // A timeline seeks (the outermost seek of nested ones matters): the focused text field is
    // remembered meanwhile, so that one placed again in its place takes its state back.
    virtual void BeginSeek(ScriptThread* /*timeline*/) {}
    virtual void EndSeek(ScriptThread* /*timeline*/) {}
    // A rewind of `parent`'s children begins and ends around the replayed tags.
    virtual void BeginRewind(SObject* /*parent*/) {}
    virtual void EndRewind(SObject* /*parent*/) {}
    // Timelines of the node and its descendants skip their next advance.
    virtual void MarkSkipAdvance(SObject* /*node*/) {}
    // The timeline is advanced every frame from now on (a movie loaded into a level or a clip).
    virtual void RegisterTimeline(ScriptThread* /*timeline*/) {}
    // The timeline is no longer advanced and its queued actions are dropped.
    virtual void UnregisterTimeline(ScriptThread* /*timeline*/) {}
    // A movie is about to be loaded into the clip of `node`: its children go and its own
    // timeline stops.
    virtual void ClearClipForLoad(SObject* /*node*/) {}
    // The movie that defined the parent of `node`, or null (no node, no parent, or a parent
    // that no movie defined).
    virtual ScriptPlayer* ParentMovie(SObject* /*node*/) { return nullptr; }
    // Whether `node` holds the keyboard focus.
    virtual bool HasFocus(SObject* /*node*/) { return false; }
    // The font of the embedded font class the script machine registered under "name style"
    // (the compact-font registry with `compact`), or null.
    virtual CharacterDef* FindRegisteredFont(ScriptPlayer* /*movie*/, const std::string& /*key*/, bool /*compact*/)
    {
        return nullptr;
    }
    // The character bound to an ActionScript 3 class of that name (or one of its base
    // classes) in any loaded movie, of any kind, or null.
    virtual CharacterDef* FindCharacterForClass(ScriptPlayer* /*movie*/, const char* /*className*/) { return nullptr; }

    // The pixel size a loaded image's header gives (JPEG capped at the largest bitmap); false
    // when the header cannot be read. `kind` is the movie's load kind.
    virtual bool ReadImageSize(int32_t /*kind*/, const uint8_t* /*bytes*/, int32_t /*length*/, int32_t* /*width*/,
                               int32_t* /*height*/)
    {
        return false;
    }

    // The process's sound mixer and this player's side of it; null when sound cannot play.
    virtual CSoundMixer* GetSoundMixer() { return nullptr; }
    // The same mixer only when the process has made it already; never makes one.
    virtual CSoundMixer* ExistingSoundMixer() { return nullptr; }
    // The player's own settings dialog opens over the content (the focus is kept aside and the
    // tab order limited to the dialog's level) and closes again (the focus comes back).
    virtual void EnterSettingsDialogFocus() {}
    virtual void LeaveSettingsDialogFocus() {}
    // The dialog went with a reset: what was kept aside is forgotten, the focus stays cleared.
    virtual void DropSettingsDialogFocus() {}
    // The player resets, and the script layers' part of it goes in this order:
    // an unfinished print job ends (what a started one collected goes out; the movies that go
    // are not touched);
    virtual void EndPrintJobForReset() {}
    // the cameras and microphones the movies' scripts use are let go (the objects scripts
    // still hold have no device from now on);
    virtual void ReleaseCapturesForReset() {}
    // every local shared object writes what changed, as at its close; with `reportErrors` an
    // error its data throws meanwhile is reported as uncaught;
    virtual void FlushSharedObjectsForReset(bool /*reportErrors*/) {}
    // the local connections of the script machines give up their names and drop what they
    // queued (an object that connected again makes them anew);
    virtual void ReleaseLocalConnectionsForReset() {}
    // nothing is under the pointer, pressed or clicked any more, and nothing is dragged.
    virtual void ClearPointerState() {}
    // The whole stage is drawn again with the next frame.
    virtual void RepaintAll() {}
    // Everything shown is measured and drawn again, from its content on: a setting every
    // object's drawing reads (the text display mode) changed.
    virtual void MarkAllChanged() {}
    virtual SoundPlayerLink* GetSoundPlayer() { return nullptr; }
    // The sound transforms of the timelines above `timeline` on the display list, nearest
    // first (its own not among them): the mixer applies them after the timeline's own.
    virtual void AncestorSoundTransforms(ScriptThread* /*timeline*/, std::vector<SoundXform>* out) { out->clear(); }
    // The player's render quality, which scripts read and set; false when the host has none.
    virtual bool GetRenderQuality(RenderQuality* /*out*/) { return false; }
    // A new quality: the views are drawn again.
    virtual void SetRenderQuality(const RenderQuality& /*quality*/) {}
    // A timeline's stream sound started (true) or stopped (false): the frame loop reads its
    // blocks ahead and paces the timeline by it.
    virtual void StreamSoundTimeline(ScriptThread* /*timeline*/, bool /*playing*/) {}
    // The timeline's own stream sound has not reached its frame yet: this frame does not advance
    // it (the timeline whose sound sets the frames due is never held).
    virtual bool HeldByStreamSound(ScriptThread* /*timeline*/) { return false; }

    // A player message of a group and number, with its text argument.
    virtual void ReportMessage(int32_t /*group*/, int32_t /*number*/, const char* /*text*/) {}
    // The collector the movies' byte images are booked with as memory it does not hold; null
    // for none.
    virtual corvex::GC* Collector() { return nullptr; }
    // The player's telemetry session; null when none runs.
    virtual corvex::Telemetry* TelemetrySession() { return nullptr; }
    // The player's side of its telemetry session (null: none runs), for a host whose movies
    // reach the player only through it.
    virtual void AttachTelemetry(PlayerTelemetry* /*telemetry*/) {}
    // The root movie's telemetry tag asks for detailed metrics, with the digest of its
    // author's password (32 bytes) or none.
    virtual void StartDetailedMetrics(const uint8_t* /*digest*/) {}
    // The session the drawing reports its spans and region records to (null for none); a
    // host that draws keeps them.
    virtual void SetRenderTelemetry(corvex::Telemetry* session, corvex::TelemetryRegions* regions) {
        (void)session;
        (void)regions;
    }
    // Memory is short: every cached bitmap that can be made again is dropped.
    virtual void PurgeCaches() {}
    // The bytes of the bitmap memory the player's drawing has booked, by kind (`count` slots,
    // [0] the total over all kinds), added into bytesByKind. Answers the account read, which
    // players drawing through the same one share, or null when the host books none.
    virtual const void* ReadBitmapMemory(uint64_t* /*bytesByKind*/, int /*count*/) { return nullptr; }
    // An entry {category, size} of the player's memory statistics; null where the host keeps
    // none.
    virtual std::unique_ptr<PlayerMemoryEntry> RegisterMemory(int32_t /*category*/, int64_t /*bytes*/)
    {
        return nullptr;
    }
    // The bitmap cache of the player this host serves, or null where no player is (the
    // process's own cache then serves).
    virtual BitmapCache* PlayerBitmapCache() { return nullptr; }
    // The player hands its bitmap cache to the display list it hosts; null takes it back.
    virtual void ShareBitmapCache(BitmapCache* /*cache*/) {}
    // The gradient ramps of the player this host serves, or null (the process's shared ramps
    // then serve); the player hands its cache to the display list it hosts, null takes it back.
    virtual GradientRampCache* PlayerRampCache() { return nullptr; }
    virtual void ShareRampCache(std::shared_ptr<GradientRampCache> /*cache*/) {}
    // Memory has run out: whatever runs for the movies on other threads (workers) is stopped.
    virtual void StopForMemoryAbort() {}
    // A console message without arguments (category, message number).
    virtual void OutputConsoleMessage(int32_t /*category*/, int32_t /*id*/) {}
    // Asked for a movie whose file attributes carry one of the platform's wait bits (14, 15):
    // true holds every tag of the movie back. This player never holds one.
    virtual bool FileAttributesCheck(ScriptPlayer* /*movie*/) { return false; }

    // ---- shared libraries: movies that import the symbols other movies export
    // Import tags being handled now (imports nested through loads of their sources): from
    // kMaxImportNesting on a further one is ignored.
    static constexpr int32_t kMaxImportNesting = 32;
    int32_t importNesting = 0;
    // The verdict of the URL check of a load (`kind` kTargetImport: an import's source) for
    // code of `context`: kTargetAllowed lets it go.
    static constexpr int32_t kTargetImport = 2;
    static constexpr int32_t kTargetAllowed = 1;
    virtual int32_t CheckGetURLTarget(const std::string& /*url*/, const std::shared_ptr<SecurityContext>& /*context*/,
                                      int32_t /*kind*/)
    {
        return kTargetAllowed;
    }
    // The player's layer movies: the root movie first, then the movies loaded into levels.
    virtual std::vector<ScriptPlayer*> Layers() const { return {}; }
    // The layer movie whose URL is `url` (resolved against `requester`'s), or null.
    virtual ScriptPlayer* FindLayerByURL(const std::string& /*url*/, ScriptPlayer* /*requester*/) { return nullptr; }
    // The layer movie of a level (0: the root movie), or null.
    virtual ScriptPlayer* LayerAtLevel(int32_t /*level*/) { return nullptr; }
    // Starts loading an import's source into a hidden level of its own, for `requester`
    // (resolved against `base`, or the requester's URL when empty; an ActionScript 3 requester
    // passes its domain on as `script3Movie`). The level's number, or -1 when nothing started.
    virtual int32_t LoadImportSource(const std::string& /*url*/, const std::string& /*base*/, ScriptPlayer* /*requester*/,
                                     ScriptPlayer* /*script3Movie*/)
    {
        return -1;
    }
    // While a timeline's movie waits for its imports, its queued action blocks are held back
    // (in order, by the list they were queued on); released, they go to the ends of those lists.
    virtual void HoldActionsOf(ScriptThread* /*timeline*/) {}
    virtual void ReleaseHeldActions(ScriptThread* /*timeline*/) {}
    // Initialization actions of an exporting movie run for the movie that imports from it: the
    // bytes are a range of `codeMovie`'s image.
    virtual void QueueImportedInitActions(ScriptThread* /*target*/, ScriptPlayer* /*codeMovie*/, int32_t /*offset*/,
                                          int32_t /*length*/, int32_t /*fileOffset*/)
    {
    }
    // A movie of one script language imported from a movie of the other: nothing is bound, and
    // the importer's loader hears of it when it has one.
    virtual void ImportAcrossLanguagesRefused(ScriptPlayer* /*importer*/, ScriptPlayer* /*exporter*/) {}
    // A movie that others imported from frees its dictionary: every node that shows one of its
    // characters goes now, wherever it was placed.
    virtual void MovieDictionaryGoing(ScriptPlayer* /*movie*/) {}
    // Whether the ActionScript 3 side gave the movie an application domain, or a LoaderInfo.
    virtual bool HasScriptDomain(ScriptPlayer* /*movie*/) { return false; }
    virtual bool HasLoaderInfo(ScriptPlayer* /*movie*/) { return false; }

    // The first local-connection manager of each script machine (the older one's, then the
    // newer one's), null where that machine made none.
    virtual std::array<LocalConnectionManager*, 2> FirstLocalConnectionManagers() { return {}; }
    // The local connections of one script machine (0 the older, 1 the newer) post and take
    // their messages; each service of the player asks, whether or not a frame is due.
    virtual void ServiceLocalConnections(size_t /*machine*/) {}
    // The ActionScript 1 and 2 actions queued since they last ran run now: what the idle work
    // of a service between frames raised is not held until the next frame.
    virtual void RunQueuedActions() {}
    // Once the due frames of a service ran: the shared objects' work of the frame (changes of
    // remote objects sent, answered storage requests told, closes held back carried out).
    virtual void ServiceSharedObjects() {}
    // Milliseconds on the player's clock (a sound load's stream times its stalls by it).
    virtual int32_t GetMilliseconds()
    {
        return int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    }
    // The script machine's clock of the running script's time limit stops while the player
    // shows modal interface, and goes on after it.
    virtual void PauseScriptTimer() {}
    virtual void ResumeScriptTimer() {}
    // The script machine is reporting an error no script caught (its handler is on the stack).
    virtual bool HandlingUncaughtError() const { return false; }
    // A run of the player's own ActionScript 1 and 2 code begins (a context without registers
    // over an empty action list on the run stack) and ends; false when no run stack took it.
    virtual bool PushSystemActionContext() { return false; }
    virtual void PopActionContext() {}

    // Halting: Halt also reports the corrupt data; SetHalted is silent.
    virtual void Halt() { SetHalted(true); }
    // The player was made by another player (a worker's): it plays ActionScript 3 movies only.
    virtual bool IsSecondaryPlayer() const { return false; }
    // How deep script calls and nested dispatches may go when no ScriptLimits tag says.
    static constexpr uint16_t kRootRecursionLimit = 256;
    static constexpr uint16_t kSecondaryRecursionLimit = 175;
    uint16_t DefaultRecursionLimit() const {
        return IsSecondaryPlayer() ? kSecondaryRecursionLimit : kRootRecursionLimit;
    }
    virtual void SetHalted(bool halted) = 0;
    virtual bool IsHalted() const = 0;
    // A movie defines a text field without embedded outlines: the display may show text with
    // the platform's fonts.
    virtual void EnableDeviceText() {}
    // 0, or the error a timeline keeps when nesting has gone too deep.
    virtual int CheckStack() { return 0; }
    // Sticky result of a seek that found too little native stack left: the host halts.
    static constexpr int kStackExhausted = -5;  // the timelines' halted result
    // Stack kept free below a seek: deep sprite nesting stops before the thread's end,
    // with room left for the script machines' own error handling.
    static constexpr size_t kDefaultStackReserve = 204800;
    size_t stackReserve = kDefaultStackReserve;
    // The stack guard of a host that is a player of its own: less than stackReserve left
    // halts it and gives kStackExhausted, else 0.
    int HaltWhenStackShort()
    {
        if (StackRemaining() >= stackReserve)
            return 0;
        SetHalted(true);
        return kStackExhausted;
    }
    // The file version of the ActionScript 1 and 2 code running now; 0 when none runs.
    virtual int32_t RunningActionVersion() { return 0; }
    // Bytes of native stack left below the caller on this thread; SIZE_MAX when the thread's
    // end is unknown. The frame address, not a local's: a sanitizer may keep locals elsewhere.
    static size_t StackRemaining() {
        // The thread's lowest stack address, asked once per thread.
        thread_local const char* low = static_cast<const char*>(corvex::getThreadStackLimit());
        const char* at = static_cast<const char*>(__builtin_frame_address(0));
        if (!low || at < low) return SIZE_MAX;
        return size_t(at - low);
    }

    virtual void OnRootMovieHeader(int32_t /*width*/, int32_t /*height*/, double /*frameRate*/,
                                   double /*frameInterval*/) {}
    virtual void OnMovieStart(ScriptPlayer* /*movie*/) {}
    // The root movie's first tag has been looked at: its version and file attributes are known.
    virtual void OnRootMovieAttributes(ScriptPlayer* /*movie*/) {}
    // The root movie's file attributes ask the player to present through the GPU (mode 2) or
    // directly (mode 3): the player decides, told through playerRenderRequest.
    virtual void RequestRenderMode(int32_t mode) {
        if (playerRenderRequest) playerRenderRequest(mode);
    }
    // A tag is about to be handled (traces, the debugger).
    virtual void OnTag(ScriptThread* /*timeline*/, int /*code*/, int32_t /*length*/) {}

    // Action bytes queued for the AVM1 engine: a range of the movie's image; the clip actions
    // of a clip event carry the event's bit number.
    virtual void QueueActions(ActionList /*list*/, ScriptThread* /*target*/, int32_t /*offset*/,
                              int32_t /*length*/, int32_t /*fileOffset*/, int32_t /*eventIndex*/ = -1) {}

    // The ActionScript 3 seam: a frame's decode of its code blocks runs inside `decode`, which
    // the script engine may wrap in its profiler's frame; then the code blocks and class
    // bindings of the frame, in tag order.
    virtual void InAbcDecodeFrame(ScriptPlayer* /*movie*/, const std::function<void()>& decode) { decode(); }
    // Player work that the script engine's profiler shows under a pseudo frame of that name (a
    // name it was not given shows none); without a script engine the work just runs.
    virtual void InPseudoFrame(const char* /*name*/, const std::function<void()>& work) { work(); }
    // Long player work (a paint's rows) gives the script engine's profiler the sample it has due,
    // so that the time shows under the work's pseudo frame; without a profiler nothing happens.
    virtual void TakePendingSample() {}
    // A service of the player runs inside `work`: when an out-of-memory abort cuts it short, the
    // script engine's call stack is put back as it was (no frame skipped by the abort stays on it).
    virtual void InCallStackGuard(const std::function<void()>& work) { work(); }
    virtual void DecodeAbcBlock(ScriptPlayer* /*movie*/, const uint8_t* /*bytes*/, int32_t /*length*/,
                                bool /*runNow*/) {}
    // False refuses the binding (the frame's scripts then do not run).
    virtual bool BindSymbolClass(ScriptPlayer* /*movie*/, const char* /*className*/,
                                 CharacterDef* /*character*/) { return true; }
    virtual void RunReadyScripts(ScriptPlayer* /*movie*/) {}

    // Clip events of AVM1 clips: the events the timeline's script object has handlers for,
    // and a handler call queued (on the initialization list for Initialize).
    virtual uint32_t ClipEventHandlers(ScriptThread* /*timeline*/) { return 0; }
    virtual void QueueClipEvent(ScriptThread* /*timeline*/, int /*eventIndex*/, bool /*initList*/) {}
    // Runs what a clip's construct event queued, at once.
    virtual void RunConstructActions() {}

    // ScriptLimits: recursion depth as read; timeout in milliseconds, 0 for the default.
    virtual void SetScriptLimits(int32_t /*recursion*/, int32_t /*timeoutMs*/) {}

    // A variable of the movie's root clip (UTF-8 name and value).
    virtual void SetMovieVariable(ScriptPlayer* /*movie*/, const std::string& /*name*/, const std::string& /*value*/) {}
    // The debug-information file of a movie is to be fetched from `url`.
    virtual void QueueDebugInfoRequest(ScriptPlayer* /*movie*/, const std::string& /*url*/) {}
    // The debugger still waits for the movie's debug-information file: the movie does not start
    // before its breakpoints are known.
    virtual bool DebugInfoAwaited(ScriptPlayer* /*movie*/) { return false; }
    // An ActionScript 1/2 movie's enable-debugger tag, with the debug password it carries.
    virtual void MovieEnablesDebugger(ScriptPlayer* /*movie*/, const std::string& /*password*/) {}

    // Root clips of ActionScript 3 movies are named "root" and the next value of this count.
    int32_t rootNameCounter = 0;
    // The kind of movie the player's debugging session is for; undecided until the first
    // debuggable movie arrives.
    enum DebugSessionKind : int32_t { kDebugUndecided = 0, kDebugAvm1 = 1, kDebugScript3 = 2 };
    int32_t debugSessionKind = kDebugUndecided;
    // The variables the player was given for its movie (URL-encoded pairs, "a=1&b=2"); the
    // root movie takes them once, as it takes its URL's query.
    std::string pageVariables;
    bool pageVariablesUsed = false;
    // The player's online settings page, whose movies are never debugged; empty for none.
    std::string settingsPageUrl;
    // The player's security context table, which gives each movie its context; null for none.
    SecurityContextTable* securityTable = nullptr;
    // The player's abort request (a script or the memory ran out): work that may stop half-way,
    // as a frame's repaint between and inside its regions, asks it. Null: there is none.
    std::function<bool()> playerAborting;
    // Whether each repainted area is to be framed in the colour of the blending that served it
    // (the developer's diagnostic). Null: never.
    std::function<bool()> playerBlendFrames;
    // The player's active movie version (0 while it shuts down). Null: the host judges by its
    // own movies.
    std::function<int32_t()> playerActiveMovieVersion;
    // Where the root movie's render request goes. Null: nobody presents for the host.
    std::function<void(int32_t mode)> playerRenderRequest;
    // A movie of this host defines a video stream of the codec given (its DefineVideoStream
    // codec id): the window tells the user of video it cannot decode. Null: nobody asks.
    std::function<void(ScriptPlayer* movie, int32_t codec)> videoStreamDefined;
    // The player's script time limit in milliseconds (a movie's ScriptLimits value, else
    // the user's setting, else the default). Null: the host keeps its own.
    std::function<int32_t()> playerScriptTimeLimit;
    // The player's keeping of that limit for ActionScript 1 and 2 code: an outermost run starts
    // its period, and the look every so many actions, true when the running actions stop (the
    // player may ask the user first). Null: the host has no player, its engine keeps the limit.
    std::function<void()> playerScriptPeriodStarted;
    std::function<bool()> playerScriptTimeLimitStops;
    // Whether the player keeps the pointer shown now, so that a script's hide only waits.
    // Null: the host has no player, only its own settings-dialog focus keeps it.
    std::function<bool()> playerKeepsMouseShown;
    // Movies of ActionScript 1 and 2 under a script loader: the configuration's tri-state (0 not
    // set, 1 refused, 2 allowed) and the player's answer when it is not set.
    int32_t avm1LoadingSetting = 0;
    bool avm1RefusedWhenUnset = false;
    bool RefusesAvm1UnderScriptLoader() const {
        return avm1LoadingSetting == 1 || (avm1LoadingSetting == 0 && avm1RefusedWhenUnset);
    }
};
