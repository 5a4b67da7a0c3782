#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/ScriptActionThread.h"

#include "kestrel/platform/host/UserFolders.h"
#include "kestrel/player/AddressWatcher.h"
#include "kestrel/player/CameraInstanceManager.h"
#include "kestrel/player/ConsoleMessages.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/player/CorePlayerIntervals.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/LocalhostRequestSocket.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <ctime>
#include <cstring>
#include <memory>

#include "gc/DeferredFreeScope.h"
#include "gc/EnterFrame.h"
#include "gc/FixedMalloc.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "kestrel/platform/generic/ThreadedSocket.h"
#include "kestrel/platform/generic/TlsSession.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/host/PlatformTime.h"
#include "kestrel/platform/host/TSafeThread.h"
#include "kestrel/platform/host/TThreadWait.h"
#include "kestrel/player/MicrophoneInstanceManager.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/PlayerUIStrings.h"
#include "vm/builtins/SafepointManager.h"
#include "core/KestrelString.h"

namespace {

// Debugger event told when the script nesting limit stops a run.
constexpr int32_t kDebugEventNestingLimit = 1;
// Console message of the nesting limit.
constexpr int32_t kMessageStack = 43;

// The identified-object registry sits below the player and reaches it through this.
const IdentifiedObjectPlayerLink kRegistryLink = {
    [](CorePlayer* p) -> IdentifiedObjectList* { return p->globals ? &p->globals->identifiedObjects : nullptr; },
    &CorePlayer::QueueObjectEvent,
    &CorePlayer::DropObjectEvents,
    [](CorePlayer* p) { return p->GetMilliseconds(); },
    [](CorePlayer* p) { return p->shuttingDown || p->closing; },
    [](CorePlayer* p) { return p->GetActiveMovieVersion(); },
};
// Installed with the player's code, before any player exists.
const bool kRegistryLinkInstalled = (SetIdentifiedObjectPlayerLink(&kRegistryLink), true);

std::atomic<PlayerDebuggerFactory> gDebuggerFactory{nullptr};

}  // namespace

// The player as its action thread sees it: the break flag is its pause, and the debugger is
// served through the link.
class CorePlayer::BreakHost final : public ScriptActionHost {
public:
    explicit BreakHost(CorePlayer& player) : player_(player) {}
    corvex::GC* Heap() override { return player_.gc; }
    // On the action thread: inside the player's heap, as every entry of the player is.
    void RunActionLists(bool flag) override {
        player_.Entered([&] {
            if (player_.handedWork_)
                player_.handedWork_();
            else if (player_.actionListRunner)
                player_.actionListRunner(flag);
        });
    }
    // A player marked to go runs nothing more; it is left marked, so that the thread that
    // asked for the run, given it back, takes the abort path: ending the player here would
    // stop and free the very thread this runs on.
    bool ShouldAbort() override { return player_.ShouldAbort(); }
    void AfterActionRun() override {
        if (player_.debugger) player_.debugger->ActionRunEnded();
    }
    void SetPaused(bool paused) override { player_.SetPaused(paused); }
    bool IsPaused() override { return player_.stoppedInBreak; }
    bool DebuggerConnected() override { return player_.debugger && player_.debugger->IsConnected(); }
    void ServeDebuggerMessage() override { player_.debugger->PumpWhileStopped(); }
    void FinishDebuggerPause() override {
        if (player_.debugger) player_.debugger->Resumed();
    }

private:
    CorePlayer& player_;
};

CorePlayer::CorePlayer() : cameras_(std::make_shared<CameraInstanceManager>()) {}

CorePlayer::CorePlayer(PlatformGlobals* platformGlobals, corvex::GC* collector, CorePlayer* root)
    : cameras_(std::make_shared<CameraInstanceManager>()) {
    // Globals, registration and collector.
    globals = platformGlobals;
    gc = collector;
    rootPlayer = root ? root : this;
    microphones = std::make_shared<MicrophoneInstanceManager>();
    // Pixels rebuilt after a purge have no movie at hand: the cache answers for this player.
    bitmapCache_.Get()->SetPlayerHooks([this] { return GetActiveMovieVersion(); }, [this] { return TelemetrySession(); });

    // Script limits.
    nestingLimit = IsRootPlayer() ? kRootNestingLimit : kChildNestingLimit;
    scriptTimeLimit = 0;
    quality = 2;
    framesSinceQualityChange = 1000;

    if (corvex::GCHeap* heap = corvex::GCHeap::instance()) {
        heap->addStatusCallback(&memoryStatus_);
        memoryStatusRegistered_ = true;
    }
    lastDisplaySleepCheck = GetMilliseconds();

    registerPlayer(this);
    registered_ = true;
    if (PlatformGlobals* g = Globals()) preloadPaths = g->preloadSwfPaths;
    // The process's TLS connections keep their revocation answers below the first player's
    // settings folder (made only once an answer is kept).
    if (IsRootPlayer() && TlsSession::RevocationCacheFile().empty()) {
        const std::string folder = UserSettingsFolder();
        if (!folder.empty()) TlsSession::SetRevocationCacheFile(folder + "/openssl/cache/RevocationCacheFile.dat");
    }
    intervals_.reset(new CorePlayerIntervals(*this));
    intervalMgr = intervals_.get();
    actionsManager_ = std::make_unique<DoActionsManager>([this] { return actionThread_.get(); });

    // Timer state and the CoreLoop thread with its two waits.
    nextDueTime.store(0.0);
    stopThread.store(false);
    threadInUse.store(false);
    runsAtFullRate.store(true);
    requestedThrottleState.store(0);
    currentThrottleState = 0;
    coreLoop = new TSafeThread(kCoreLoopThreadKind);
    timerWait = new TThreadWait(coreLoop);
    serviceWait = new TThreadWait(coreLoop);
    requestedWakeTime.store(-1.0);

    if (PlatformGlobals* g = Globals()) fps60 = g->fps60;
    StartTelemetry();

    // The sandbox: every movie this player hosts gets its context from the table.
    security.isRootPlayer = IsRootPlayer();
    // A connected debugger hears of every refusal, whatever the console shows.
    security.report = [this](int32_t id, const std::string& a, const std::string& b) {
        if (a.empty() && b.empty()) ReportMessage(id);
        else ReportMessage(id, a.c_str(), b.c_str());
    };
    // The player's own code runs as a run of its own on the display list's run stack.
    security.pushSystemActionContext = [this] { return displayHost_ && displayHost_->PushSystemActionContext(); };
    security.popActionContext = [this] {
        if (displayHost_) displayHost_->PopActionContext();
    };
    // The local security dialog, shown now or, for a script on the action thread, by the frame
    // service.
    security.showSecurityAlert = [this](const std::string& path, const std::string& target, bool targetIsLocal) {
        return RequestSecurityDialog(path, target, targetIsLocal);
    };
    // So does the settings movies' file chooser.
    security.chooseLocalPaths = [this](int32_t kind, const std::string& folder) {
        SuspendTimer();
        std::optional<std::vector<std::string>> chosen = ChooseLocalPaths(kind, folder);
        ResumeTimer();
        return chosen;
    };
    security.rootContext = [this]() -> std::shared_ptr<SecurityContext> {
        SecurityContext* root = GetRootSecurityContext();
        return root ? root->shared_from_this() : nullptr;
    };
    // The settings button of that dialog: the settings remember the movie's path and when it
    // was asked for (seconds since 2001), and the local security settings page opens.
    security.userLanguage = [this] { return GetUserLanguage(); };
    security.openLocalSecuritySettings = [this](const std::string& path, const std::string& link) {
        if (SettingsDialogManager* settings = SettingsDialogs()) {
            constexpr double kSecondsFrom1970To2001 = 978307200.0;
            settings->Store().SetGlobalSetting("localSecPath", AMFValue::String(path));
            settings->Store().SetGlobalSetting("localSecPathTime",
                                               AMFValue::Number(std::floor(double(std::time(nullptr)) - kSecondsFrom1970To2001)));
        }
        NavigateToURL(link, "", "_blank");
    };
    // Local files the trust files name are local-trusted; the program decided whether local
    // files are sandboxed at all.
    if (PlatformGlobals* g = Globals()) securityConfig.localSandboxing = g->GetLocalSandboxing();
    if (PlatformGlobals* g = Globals()) {
        securityConfig.isTrustedByTrustFiles = [g](const std::string& pathOrURL) {
            return trustKindForPath(g, pathOrURL.c_str()) == kTrustLocalTrusted;
        };
        // The administrator's and the author's word on local files.
        securityConfig.allowUserLocalTrust = g->userTrustAllowed;
        securityConfig.settingsURL = g->settingsURL;
        securityConfig.settingsHostURL = g->settingsHostURL;
        securityConfig.localFileLegacyAction = g->localFileLegacyAction;
        securityConfig.authorModeQuery = [g] { return isAuthorMode(g); };
    }
    // The user's own trusted paths, kept in the settings.
    security.isUserTrustedPath = [this](const std::string& pathOrURL) {
        SettingsDialogManager* settings = SettingsDialogs();
        return settings && settings->IsTrustedPath(pathOrURL) == kTrustLocalTrusted;
    };
    // Older content reading a neighbouring host of its superdomain: the administrator's word,
    // else the user's, asked in the settings dialogs (nobody there to ask refuses).
    if (PlatformGlobals* g = Globals()) security.legacyDomainMatching = g->legacyDomainMatching;
    security.requestCrossDomainAccess = [this](const std::shared_ptr<SecurityContext>& context,
                                               const std::string& accessor, const std::string& provider) {
        if (SettingsDialogManager* settings = SettingsDialogs()) {
            if (!settings->askCrossDomain && CanAskCrossDomainRead())
                settings->askCrossDomain = [this, settings](const std::string& a, const std::string& p) {
                    bool remember = false;
                    const bool allow = AskCrossDomainRead(a, p, &remember);
                    const std::string answer = std::string(remember ? "always_" : "") + (allow ? "allow" : "deny");
                    settings->AnswerCrossDomain(&answer);
                };
            settings->RequestCrossDomainAccess(context, accessor, provider);
        } else if (SecurityDomain* record = context->GetSecurityDomain())
            record->CompleteUserDecision(false);
    };
    security.reportSecurityDialog = [this](const std::string& origin, const std::string& target) {
        OutputMessage(kAlwaysOutput, kMsgSecurityDialog, origin.c_str(), target.c_str());
    };
    contextTable.Init(&securityConfig, &security);
    securityTable = &contextTable;
    if (PlatformGlobals* g = Globals()) avm1LoadingSetting = g->disableAvm1Loading;
    LinkPolicyFiles();
    // The debugger last: a worker's finds its root's agent through the root's.
    if (PlayerDebuggerFactory make = gDebuggerFactory.load()) {
        embeddedDebugger_ = make(this);
        debugger = embeddedDebugger_.get();
    }
}

void SetPlayerDebuggerFactory(PlayerDebuggerFactory factory) { gDebuggerFactory.store(factory); }

std::string CorePlayer::UserSettingsFolder() const {
    const PlatformGlobals* g = Globals();
    return g && !g->settingsFolder.empty() ? g->settingsFolder : PlayerStorageFolder();
}

SettingsDialogManager* CorePlayer::SettingsDialogs() {
    if (!settingsDialogs_) {
        PlatformGlobals* g = Globals();
        const std::string folder = UserSettingsFolder();
        if (folder.empty()) return nullptr;
        settingsDialogs_ = std::make_unique<SettingsDialogManager>(folder);
        settingsDialogs_->administrator = g;
        // The content's focus waits aside while the dialogs are up (a window's view takes these
        // over to tell its focused field too).
        settingsDialogs_->saveKeyboardFocus = [this] { EnterSettingsDialogFocus(); };
        settingsDialogs_->restoreKeyboardFocus = [this] { LeaveSettingsDialogFocus(); };
        settingsDialogs_->devices.defaultCameraChanged = [this] { cameras_->DefaultCameraChanged(); };
        if (g && g->audioDevices) {
            AudioOutputDeviceManager* outputs = g->audioDevices;
            settingsDialogs_->devices.audioOutputs = [this, outputs](SettingsPanelState& state) {
                state.audioOutputNames = outputs->DeviceNames(this);
                state.audioOutputIds = outputs->DeviceUIDs(this);
                const std::optional<std::string> selected = outputs->GetSelectedDeviceUID();
                state.audioOutput = outputs->IsEnabled(AudioOutputDeviceManager::kTracking) && selected ? *selected : "";
            };
            // The user's choice moves the sound as the content's would, and the content hears
            // of it ("userSelection").
            settingsDialogs_->devices.chooseAudioOutput = [this, outputs](const std::string& uid) {
                if (!outputs->IsEnabled(AudioOutputDeviceManager::kSupported)) return;
                outputs->SetEnabled(true, AudioOutputDeviceManager::kTracking, this);
                const std::optional<std::string> system = outputs->GetDeviceUID(outputs->GetDefaultDeviceIndex());
                outputs->SetRequestedDevice(uid.empty() ? system.value_or("") : uid);
                outputs->ApplyUserSelection(this);
            };
        }
    }
    return settingsDialogs_.get();
}

void CorePlayer::EnterSettingsDialogFocus() {
    if (displayHost_) displayHost_->EnterSettingsDialogFocus();
}

void CorePlayer::LeaveSettingsDialogFocus() {
    if (displayHost_) displayHost_->LeaveSettingsDialogFocus();
}

bool CorePlayer::IsSettingsPanelOpen() const {
    const SettingsDialogManager* dialogs = SettingsDialogsIfMade();
    return dialogs && dialogs->IsDialogOpen();
}

bool CorePlayer::ShowSettings(int32_t panel) {
    const std::string host = securityConfig.settingsHostURL;
    // The online settings page opens in the browser; nothing is queued.
    if (panel == kOnlineSettingsPanel) return NavigateToURL(OnlineSettingsURL(host, GetUserLanguage()), "", "_blank");
    SettingsDialogManager* settings = SettingsDialogs();
    ScriptPlayer* root = RootScriptMovie();
    if (!settings || !root) return false;
    root->AssignSecurityContext();
    if (panel == -2) return settings->AskCameraMicAgain(root->securityContext.get());
    if (!CanShowSettingsPanel()) return false;
    return settings->ShowSettings(root->securityContext, panel, [this](SettingsPanelState& state) {
        state.openHelp = [this](int32_t shown) { OpenSettingsHelp(std::to_string(shown), GetUserLanguage()); };
        return RunSettingsPanel(state);
    });
}

void CorePlayer::ShowFullScreenNotice() {
    SettingsDialogManager* settings = SettingsDialogs();
    ScriptPlayer* root = RootScriptMovie();
    if (!settings || !root) return;
    root->AssignSecurityContext();
    if (!root->securityContext) return;
    const bool local = root->securityContext->GetURL().kind == UrlResolution::kLocalFile;
    settings->ShowOverlay(root->securityContext, local ? 6 : 7);
}

void CorePlayer::CloseFullScreenNotice() {
    if (settingsDialogs_) settingsDialogs_->CloseOverlay();
}

bool CorePlayer::OpenSettingsHelp(const std::string& panel, const std::string& language) {
    return NavigateToURL(SettingsHelpURL(securityConfig.settingsHostURL, panel, language), "", "_blank");
}

CorePlayer::~CorePlayer() {
    serviceDepth = 0;
    // The cache may outlive this player (items released late hold it).
    bitmapCache_.Get()->SetPlayerHooks(nullptr, nullptr);
    // A script waiting at a stop on the action thread ends there while everything it may
    // reach still stands.
    if (actionThread_) StopActionThread();
    ReleaseAddressWatcher();
    if (memoryStatusRegistered_ && corvex::GCHeap::instance()) corvex::GCHeap::instance()->removeStatusCallback(&memoryStatus_);
    memoryStatusRegistered_ = false;
    // A player marked as shutting down whose teardown never ran would leave
    // its CoreLoop thread running on freed memory.
    if (!shutDown_ && registered_) Shutdown();
    // The instances go while what they draw into stands; a script layer that holds the
    // manager longer finds it empty.
    cameras_->Reset();
    // A bare player never shut down still lets the engine's requests go first.
    DropNetContext();
    ReleaseThreadNotices();
    // Loaded movies leave the display list while this player still hosts them.
    CloseLoadedMovies();
    if (rootLayer_) rootLayer_->Release();
    rootLayer_ = nullptr;
    if (rootScript_) rootScript_->Release();
    rootScript_ = nullptr;
    intervals_.reset();
    // The display list may outlive the player: its movies no longer reach this table.
    if (displayHost_ && displayHost_->securityTable == &contextTable) displayHost_->securityTable = nullptr;
    if (displayHost_) {
        displayHost_->playerAborting = nullptr;
        displayHost_->playerBlendFrames = nullptr;
        displayHost_->playerRenderRequest = nullptr;
        displayHost_->playerScriptPeriodStarted = nullptr;
        displayHost_->playerScriptTimeLimitStops = nullptr;
        displayHost_->playerKeepsMouseShown = nullptr;
    }
    // Events nobody will run.
    for (ObjectEventNode* n = TakeObjectEvents(); n;) {
        ObjectEventNode* next = n->next;
        n->Discard();
        n = next;
    }
    for (NetworkAsyncMessage* m = networkHead_; m;) {
        NetworkAsyncMessage* next = m->next;
        delete m;
        m = next;
    }
    networkHead_ = networkTail_ = nullptr;
}

void CorePlayer::ReleaseAddressWatcher() {
    if (AddressWatcher* watcher = addressWatcher_) {
        addressWatcher_ = nullptr;
        watcher->Release();
    }
}

AddressWatcher* CorePlayer::GetAddressWatcher() {
    if (!addressWatcher_ && addressWatcherFactory && !shutDown_) {
        addressWatcher_ = addressWatcherFactory(this);
        if (addressWatcher_) addressWatcher_->Start();
    }
    return addressWatcher_;
}

bool CorePlayer::BlendFramesShown() const {
    const PlatformGlobals* platform = Globals();
    return platform && platform->displayGpuBlend;
}

PlatformGlobals* CorePlayer::Globals() const {
    // Only full players are made with platform globals.
    return registered_ ? static_cast<PlatformGlobals*>(globals) : nullptr;
}

bool CorePlayer::UserActionAllowed() const {
    if (InUserInput()) return true;
    const PlatformGlobals* g = Globals();
    return g && g->userActionsWaived;
}

int32_t CorePlayer::GetMilliseconds() { return PlatformGetMilliseconds(); }

void CorePlayer::QueueObjectEvent(CorePlayer* player, ObjectEventNode* node) {
    bool wasEmpty;
    {
        CriticalSectionLock hold(player->eventLock_);
        node->next = nullptr;
        wasEmpty = player->eventHead_ == nullptr;
        if (player->eventTail_)
            player->eventTail_->next = node;
        else
            player->eventHead_ = node;
        player->eventTail_ = node;
    }
    if (wasEmpty) player->WakeForObjectEvents();
}

ObjectEventNode* CorePlayer::TakeObjectEvents() {
    CriticalSectionLock hold(eventLock_);
    ObjectEventNode* head = eventHead_;
    eventHead_ = eventTail_ = nullptr;
    return head;
}

void CorePlayer::DropObjectEvents(CorePlayer* player) {
    ObjectEventNode* node = player->TakeObjectEvents();
    ObjectEventNode* keep = nullptr;
    ObjectEventNode* lastKept = nullptr;
    while (node) {
        ObjectEventNode* next = node->next;
        IdentifiedObject* object =
            player->globals ? player->globals->identifiedObjects.FindById(node->objectId) : nullptr;
        if (object && object->owner && object->owner != player) {
            node->next = nullptr;
            if (lastKept)
                lastKept->next = node;
            else
                keep = node;
            lastKept = node;
        } else {
            node->Discard();
        }
        node = next;
    }
    // The kept ones go back in front of anything queued meanwhile.
    if (!keep) return;
    CriticalSectionLock hold(player->eventLock_);
    lastKept->next = player->eventHead_;
    if (!player->eventHead_) player->eventTail_ = lastKept;
    player->eventHead_ = keep;
}

// ---- entry and abort

namespace {

struct EntryCall {
    void (*fn)(void*);
    void* context;
    corvex::GC* gc;
};

__attribute__((noinline)) void RunInCollector(EntryCall* call) {
    if (call->gc) {
        corvex::GCEnterScope enter(call->gc);
        call->fn(call->context);
    } else {
        call->fn(call->context);
    }
}

}  // namespace

bool CorePlayer::EnterAndRun(void (*fn)(void*), void* context) {
    corvex::GCHeap::enterLockAcquire();
    if (corvex::GCHeap::mustNotEnterInstance()) {
        corvex::GCHeap::enterLockRelease();
        return false;
    }
    corvex::EnterFrame frame;
    corvex::GCHeap::enterLockRelease();
    corvex::DeferredFreeScope deferred;
    EntryCall call{fn, context, gc};
    if (setjmp(frame.jmpbuf) != 0) return false;
    RunInCollector(&call);
    return true;
}

bool CorePlayer::ShouldAbort() const {
    if (dead) return false;
    corvex::GCHeap* heap = corvex::GCHeap::instance();
    if (heap && heap->getStatus() == corvex::kMemoryAbort && heap->mustNotEnter()) return true;
    return abortRequested.load();
}

void CorePlayer::AbortAndDelete() {
    corvex::GCHeap::enterLockAcquire();
    corvex::EnterFrame frame;
    corvex::GCHeap::enterLockRelease();
    if (setjmp(frame.jmpbuf) == 0) {
        corvex::DeferredFreeScope deferred;
        corvex::GC* collector = gc;
        std::unique_ptr<corvex::GCEnterScope> enter;
        if (collector) enter = std::make_unique<corvex::GCEnterScope>(collector);
        dead = true;
        Destroy();
        // The thread's script registration lay in the frames the abort skipped; left in the
        // thread slot it would point into dead stack.
        corvex::SafepointRecord::setCurrent(nullptr);
    }
}

void CorePlayer::Destroy() { delete this; }

void CorePlayer::MemoryStatusChanged(int32_t oldStatus, int32_t newStatus) {
    (void)oldStatus;
    uint32_t bit = 0;
    if (newStatus == corvex::kMemoryFreeRequest)
        bit = kPendingFreeRequest;
    else if (newStatus == corvex::kMemoryAbort)
        bit = kPendingAbort;
    if (!bit) return;
    pendingMemoryStatus_.fetch_or(bit);
    if (std::this_thread::get_id() == ownerThread_) {
        TakePendingMemoryStatus();
        return;
    }
    // Touches only what the CoreLoop thread shares; the shutdown frees the wait under this lock.
    std::lock_guard<std::mutex> hold(foreignWakeLock_);
    StopTimerWait();
}

void CorePlayer::TakePendingMemoryStatus() {
    const uint32_t pending = pendingMemoryStatus_.exchange(0);
    if (!pending || shuttingDown || !gc) return;
    if (pending & kPendingFreeRequest) {
        // Rebuildable pixels go at once, unless a collection is under way: its sweep may be
        // freeing their owners.
        if (!gc->isMarking() && !gc->isSweeping()) bitmapCache_.Get()->PurgeForSpace(UINT32_MAX);
        // The display list's caches go at the next frame: the code that ran into the limit may
        // be using them.
        if (timerStarted && !paused) cachePurgePending = true;
    }
    if (pending & kPendingAbort) {
        if (PlatformGlobals* g = Globals()) g->memoryAbortSeen = true;
        halted = true;
        StopForMemoryAbort();
        OnMemoryAbort();
    }
}

// ---- teardown

void CorePlayer::IntervalsDeleter::operator()(CorePlayerIntervals* p) const {
    delete p;
}

IntervalMgr* CorePlayer::Intervals() {
    return shutDown_ || !intervals_ ? nullptr : &intervals_->Manager();
}

void CorePlayer::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    // A script waiting at a stop on the action thread ends before what it reaches goes.
    if (actionThread_) StopActionThread();
    // No script waits for a question any more.
    alertPending_ = false;
    securityDialogPending_ = false;
    printDialogPending_ = false;
    pendingSecurityPath_.clear();
    pendingSecurityTarget_.clear();
    pendingPrintDialog_ = nullptr;
    // The cameras go off with the player, not when a script layer lets go of the manager.
    cameras_->Reset();
    actionsManager_.reset();
    // Requests still waiting for a frame or for a verdict go without one.
    ProcessURLQueue(true);
    security.ending = true;
    contextTable.DropPendingRequests();
    policyFiles.shuttingDown = true;
    policyFiles.Clear();
    // The engine's requests stop while what they would report to still stands.
    DropNetContext();
    ReleaseThreadNotices();
    // No longer a live player.
    if (registered_) unregisterPlayer(this);
    ownedText_.clear();
    // The scripts' connections close and their downloads end while the player still stands.
    netStreams.reset();
    // Every microphone instance goes with the player, whoever still holds the manager.
    if (microphones) microphones->Clear();

    // Stop the CoreLoop thread before anything it reads goes. A profiling tool that
    // paused the player holds that thread in its tick until it is let go.
    if (IsRootPlayer()) CoreProfiler::PlayerEnding();
    if (coreLoop) {
        stopThread.store(true);
        if (timerWait) timerWait->Signal();
        if (serviceWait) serviceWait->Signal();
        // The waits are freed below: they must outlive the thread, however
        // long a platform call on it takes.
        while (!coreLoop->StopAndWait(kStopTimeoutMs) && !coreLoop->IsCurrentThread()) {
            if (timerWait) timerWait->Signal();
            if (serviceWait) serviceWait->Signal();
        }
        delete coreLoop;
        coreLoop = nullptr;
        std::lock_guard<std::mutex> hold(foreignWakeLock_);
        delete timerWait;
        delete serviceWait;
        timerWait = serviceWait = nullptr;
    }
    // The system's address reports stop with the player, not when its memory goes.
    ReleaseAddressWatcher();
    // The debugger hears of the end while the player's objects still stand.
    if (debugger) debugger->PlayerEnding();

    {
        CriticalSectionLock hold(timerMutex);
        intervalMgr = nullptr;
    }
    while (!portExchangers_.empty()) RemovePortExchanger(portExchangers_.front().id);
    localhostConnections_.clear();
    StopTelemetry();
    if (globals) {
        globals->identifiedObjects.ClosePlayerObjects(this);
        globals->identifiedObjects.Purge(this);
    }
    CloseLoadedMovies();
    StopSounds();
    timelines_.clear();
    timelineCursor_ = 0;
    streamSoundTimelines_.clear();
    frameListeners_.clear();
    streamSoundMaster = nullptr;
    rootMovie = nullptr;
    if (debugger) debugger->MoviesCleared();
    debugger = nullptr;
    // Contexts that script objects still hold live on without the table: no dialog, no report.
    contextTable.Detach();
}

void CorePlayer::BreakDeleter::operator()(BreakHost* p) const { delete p; }
void CorePlayer::BreakDeleter::operator()(ScriptActionThread* p) const { delete p; }

ScriptActionThread& CorePlayer::ActionThread() {
    // Made on first need, for every way the player is made.
    if (!actionThread_) {
        breakHost_.reset(new BreakHost(*this));
        actionThread_.reset(new ScriptActionThread(*breakHost_));
    }
    return *actionThread_;
}

bool CorePlayer::EnterBreak() {
    if (stoppedInBreak || !debugger) return true;
    return ActionThread().WaitWhilePaused(0);
}

bool CorePlayer::PausedOnActionThread() const {
    return actionThread_ && actionThread_->Running() && stoppedInBreak;
}

bool CorePlayer::DoActions(std::function<void()> work) {
    ScriptActionThread* thread = actionThread_.get();
    if (!thread || !thread->IsStarted() || !thread->IsEnabled() || thread->IsOnActionThread()) {
        work();
        return true;
    }
    // A script waits at a stop: nothing else runs until it goes on.
    if (thread->Running()) return false;
    handedWork_ = std::move(work);
    thread->RunActions(false);
    // Ended, not stopped at a breakpoint: what it ran may go.
    if (!thread->Running()) handedWork_ = nullptr;
    if (stopActionThread_) StopActionThread();
    return true;
}

void CorePlayer::DebuggerAttached() {
    stopActionThread_ = false;
    ScriptActionThread& thread = ActionThread();
    if (!thread.IsStarted()) thread.Start();
}

void CorePlayer::DebuggerDetached() {
    if (!actionThread_ || !actionThread_->IsStarted()) return;
    // Stopping the thread on itself would wait for its own end.
    if (actionThread_->IsOnActionThread()) {
        stopActionThread_ = true;
        return;
    }
    StopActionThread();
}

void CorePlayer::StopActionThread() {
    stopActionThread_ = false;
    if (actionThread_) actionThread_->Stop();
    handedWork_ = nullptr;
    SetPaused(false);
}

void CorePlayer::SetPaused(bool paused) {
    if (paused == stoppedInBreak) return;
    stoppedInBreak = paused;
    if (paused) {
        pausedAt_ = GetTime();
        if (displayHost_) displayHost_->PauseScriptTimer();
        return;
    }
    const int32_t stopped = GetTime() - pausedAt_;
    if (IntervalMgr* timers = Intervals(); timers && stopped > 0) timers->PostponeMachineTimers(double(stopped));
    // Nor is the time stopped the running script's.
    if (stopped > 0) avm1ScriptStart += stopped;
    if (displayHost_) displayHost_->ResumeScriptTimer();
}

CorePlayer::MenuView CorePlayer::GetMenuView() {
    MenuView view;
    view.ready = rootMovie && rootMovie->IsStarted();
    return view;
}

void CorePlayer::ResumeFromBreak(bool wake) {
    (void)wake;  // the break loop runs on the calling thread: ending the stop wakes it
    waitForDebugger = false;
    // No thread yet, or one gone before the debugger that ends its stop: the flag alone.
    if (actionThread_)
        actionThread_->Continue();
    else
        SetPaused(false);
}

// ---- services

const char* CorePlayer::GetUIString(int32_t id) {
    if (uiLanguageIndex < 0) {
        uiLanguageIndex = 0;
        uiLanguageIndex = PlayerUILanguageRow(GetUserLanguage().c_str());
    }
    return PlayerUIText(id, uiLanguageIndex);
}

void CorePlayer::SetActionDepth(uint16_t depth) {
    if (depth < nestingLimit) {
        actionDepth = depth;
        return;
    }
    ReportStackOverflow();
}

void CorePlayer::ReportStackOverflow() {
    if (debugger) debugger->Event(kDebugEventNestingLimit);
    OutputMessage(kConsoleWarning, kMessageStack);
    scriptAbort = true;
}

void CorePlayer::AddPortExchanger(int32_t id, PortExchanger* object) { portExchangers_.push_back({id, object}); }

bool CorePlayer::RemovePortExchanger(int32_t id) {
    auto it = std::find_if(portExchangers_.begin(), portExchangers_.end(),
                           [id](const PortEntry& e) { return e.id == id; });
    if (it == portExchangers_.end()) return false;
    PortExchanger* object = it->object;
    portExchangers_.erase(it);
    delete object;
    return true;
}

void CorePlayer::PostNetworkMessage(NetworkAsyncMessage* message) {
    if (!message) return;
    message->next = nullptr;
    bool wasEmpty;
    {
        CriticalSectionLock hold(networkLock_);
        wasEmpty = networkHead_ == nullptr;
        if (networkTail_)
            networkTail_->next = message;
        else
            networkHead_ = message;
        networkTail_ = message;
    }
    if (wasEmpty) RequestAsyncService();
}

void CorePlayer::PurgeNetworkMessages() {
    NetworkAsyncMessage* chain;
    {
        CriticalSectionLock hold(networkLock_);
        // A delivery up the stack owns the head it took; it finds the rest on its next turn.
        if (networkBusy_) return;
        networkBusy_ = true;
        chain = networkHead_;
        networkHead_ = networkTail_ = nullptr;
    }
    NetworkAsyncMessage* keptHead = nullptr;
    NetworkAsyncMessage* keptTail = nullptr;
    while (chain) {
        NetworkAsyncMessage* m = chain;
        chain = m->next;
        m->next = nullptr;
        IdentifiedObject* target = globals ? globals->identifiedObjects.FindById(m->objectId) : nullptr;
        bool keep = target && target->owner != this;
        if (keep) {
            RegisteredObject* object = target->GetObject();
            ObjectTransfer* transfer = object ? object->Transfer() : nullptr;
            keep = !transfer || transfer->Status();
        }
        if (!keep) {
            delete m;
            continue;
        }
        if (keptTail)
            keptTail->next = m;
        else
            keptHead = m;
        keptTail = m;
    }
    CriticalSectionLock hold(networkLock_);
    // What worker threads posted meanwhile goes after what was kept.
    if (keptTail) {
        keptTail->next = networkHead_;
        if (!networkHead_) networkTail_ = keptTail;
        networkHead_ = keptHead;
    }
    networkBusy_ = false;
}

size_t CorePlayer::QueuedNetworkMessages() {
    CriticalSectionLock hold(networkLock_);
    size_t n = 0;
    for (NetworkAsyncMessage* m = networkHead_; m; m = m->next) ++n;
    return n;
}

void CorePlayer::ProcessNetworkMessages(uint32_t budgetMs) {
    if (serviceDepth <= 0) PumpNetworkMessages(budgetMs);
}

void CorePlayer::PumpNetworkMessages(uint32_t budgetMs) {
    // The sockets are served first, on this thread; a modal dialog or a frame hold keeps them
    // waiting with the frames.
    if (!ModallySuspended() && frameBlockCount <= 0 && !shutDown_) PollPlayerSockets(this);
    PumpNetworkQueue(budgetMs);
    // Right after the queue: the policy files start their loads and hear of their sockets.
    if (servingPolicyFiles_ || shutDown_) return;
    servingPolicyFiles_ = true;
    policyFiles.ServicePolicyFiles();
    StartPermittedLoads();
    ServiceNetContext();
    mediaComponents.ServiceComponents();
    servingPolicyFiles_ = false;
}

void CorePlayer::PumpNetworkQueue(uint32_t budgetMs) {
    const int32_t start = GetTime();
    int64_t elapsed = 0;
    while (true) {
        if (ModallySuspended() && globals) {
            int64_t headId = 0;
            {
                CriticalSectionLock hold(networkLock_);
                if (networkHead_) headId = networkHead_->objectId;
            }
            // What a load delivers runs the movie's scripts, which must not run inside a modal
            // dialog: it waits, with everything behind it, for the idle step after the dialog.
            if (headId && dynamic_cast<URLStreamProvider*>(globals->identifiedObjects.FindById(headId))) return;
        }
        NetworkAsyncMessage* message;
        {
            CriticalSectionLock hold(networkLock_);
            // A pump further up the stack delivers in order; this one stops.
            if (networkBusy_ || !networkHead_) return;
            // Over budget: the rest waits for the next service, which is asked for now.
            if (elapsed > static_cast<int64_t>(budgetMs)) break;
            message = networkHead_;
            networkHead_ = message->next;
            if (!networkHead_) networkTail_ = nullptr;
            networkBusy_ = true;
        }
        IdentifiedObject* target = globals ? globals->identifiedObjects.FindById(message->objectId) : nullptr;
        if (target) {
            if (ShouldAbort()) {
                {
                    CriticalSectionLock hold(networkLock_);
                    networkBusy_ = false;
                }
                delete message;
                AbortAndDelete();
                return;
            }
            Entered([&] { message->Deliver(target); });
        }
        {
            CriticalSectionLock hold(networkLock_);
            networkBusy_ = false;
        }
        delete message;
        elapsed = static_cast<int64_t>(GetTime()) - start;
    }
    RequestAsyncService();
}

// ---- timelines and listeners

void CorePlayer::AddTimeline(PlayerTimeline* timeline) {
    if (timeline && std::find(timelines_.begin(), timelines_.end(), timeline) == timelines_.end())
        timelines_.push_back(timeline);
}

void CorePlayer::RemoveTimeline(PlayerTimeline* timeline) {
    auto it = std::find(timelines_.begin(), timelines_.end(), timeline);
    if (it == timelines_.end()) return;
    // A walk in progress goes on with the timeline that followed this one,
    // also when a timeline removes itself.
    size_t at = static_cast<size_t>(it - timelines_.begin());
    if (walkingTimelines_ && at <= timelineCursor_) --timelineCursor_;
    timelines_.erase(it);
    if (streamSoundMaster == timeline) streamSoundMaster = nullptr;
}

void CorePlayer::AddStreamSoundTimeline(PlayerTimeline* timeline) {
    if (!timeline) return;
    for (const StreamSoundEntry& e : streamSoundTimelines_)
        if (e.timeline == timeline) return;
    streamSoundTimelines_.push_back({timeline, nullptr});
}

void CorePlayer::RemoveStreamSoundTimeline(PlayerTimeline* timeline) {
    for (size_t i = streamSoundTimelines_.size(); i-- > 0;)
        if (streamSoundTimelines_[i].timeline == timeline) DropStreamSoundEntry(i);
}

void CorePlayer::DropStreamSoundEntry(size_t at) {
    if (streamSoundMaster == streamSoundTimelines_[at].timeline) streamSoundMaster = nullptr;
    streamSoundTimelines_.erase(streamSoundTimelines_.begin() + static_cast<ptrdiff_t>(at));
}

void CorePlayer::AddFrameListener(FrameListener* listener) {
    if (listener) frameListeners_.push_back(listener);
}

void CorePlayer::RemoveFrameListener(FrameListener* listener) {
    auto it = std::find(frameListeners_.begin(), frameListeners_.end(), listener);
    if (it != frameListeners_.end()) *it = nullptr;
}

void CorePlayer::CallFrameListeners() {
    // A listener may add or remove listeners while it runs.
    for (size_t i = 0; i < frameListeners_.size(); ++i)
        if (FrameListener* l = frameListeners_[i]) l->OnService(this);
    frameListeners_.erase(std::remove(frameListeners_.begin(), frameListeners_.end(), nullptr), frameListeners_.end());
}
