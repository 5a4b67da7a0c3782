#include "kestrel/debugger/PlayerDebugger.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "host/PlatformTime.h"

namespace {

// A host prompt is up somewhere in the process: no second one is shown.
std::atomic<int32_t> gPromptsInProgress{0};
// The socket gives up connecting after this long.
constexpr int32_t kConnectLimitMs = 15000;
// Poll cycles of the connect wait and of a stopped player.
constexpr auto kConnectPoll = std::chrono::milliseconds(2);
constexpr uint32_t kStoppedPollMs = 1;
// Pause before the configured host is tried a second time.
constexpr uint32_t kRetryPauseMs = 10;

}  // namespace

PlayerDebugger::PlayerDebugger() : events_(std::make_shared<DebuggerSocketEventQueue>()) {}

PlayerDebugger::~PlayerDebugger() {
    if (script_) script_->AgentGone();
    StopFollowing();
    ForgetMovies();
    if (agent_) agent_->UnregisterPlayer(playerId_);
    while (events_->Pop()) {
    }
}

void PlayerDebugger::Attach(CorePlayer* player) {
    player_ = player;
    if (agent_ && playerId_) agent_->UnregisterPlayer(playerId_);
    if (player->IsRootPlayer()) {
        agent_ = corvex::newFixed<PlayerDebuggerAgent>(player);
    } else {
        auto* root = dynamic_cast<PlayerDebugger*>(player->rootPlayer ? player->rootPlayer->debugger : nullptr);
        agent_ = root ? root->Agent() : nullptr;
    }
    remote_ = agent_ ? agent_->Remote() : nullptr;
    playerId_ = agent_ ? agent_->RegisterPlayer(this) : 0;
}

// ---- connection

bool PlayerDebugger::Connect(bool force) {
    // One automatic attempt per player; a forced one always tries.
    if (connected_ || !enabled_ || !agent_ || (connectAttempted_ && !force)) return false;
    // A worker of a connected agent is connected at once.
    connectAttempted_ = true;
    connected_ = agent_->connected.load();
    // Only the root player opens the connection, and only for a movie that
    // enabled debugging.
    if (!connected_ && IsRoot()) {
        if (!password_) return false;
        DebuggerSettings settings;
        player_->LoadDebuggerSettings(settings);
        // The debugger listens on its one port, whatever "debuggerPort" holds.
        if (configuredHostFirst_) {
            configuredHostFirst_ = false;
            if (settings.localhost) {
                ConnectTo("localhost", debugger::kDefaultPort);
            } else if (!settings.machine.empty()) {
                ConnectTo(settings.machine, debugger::kDefaultPort);
                if (!connected_) {
                    PlatformSleepMs(kRetryPauseMs);
                    ConnectTo(settings.machine, debugger::kDefaultPort);
                }
            }
        }
        if (!connected_ && gPromptsInProgress.load() == 0 && (force || !settings.dontShow)) {
            gPromptsInProgress.fetch_add(1);
            while (std::optional<std::string> host = player_->PromptDebuggerHost()) {
                ConnectTo(*host, debugger::kDefaultPort);
                if (connected_) break;
                if (enabled_) connectFailedNotice_ = true;
            }
            gPromptsInProgress.fetch_sub(1);
        }
    }
    focusId_ = 0;
    stateWord_ = stateFlags_ = 0;
    // The root's reports went out with its connect result.
    if (connected_) {
        if (!IsRoot() && agent_->concurrent.load()) {
            SendConnectReports();
            agent_->ReplayOptions(*this);
        }
        // Movies that arrived before the debugger did are debugged with their information too;
        // one whose fetch is under way is not asked for again.
        for (ScriptPlayer* layer : player_->Layers())
            if (!Registered(layer) && !IsPlayerWaiting(layer)) layer->RequestDebugInfo();
        if (!player_->stoppedInBreak) player_->SetWaitForDebugger();
        player_->DebuggerAttached();
        return true;
    }
    hold_ = false;
    player_->ResumeFromBreak(false);
    if (IsRoot() && remote_) remote_->Close();
    return false;
}

void PlayerDebugger::ConnectTo(const std::string& host, uint16_t port) {
    if (!remote_ || !remote_->Start(player_, playerId_)) return;
    connected_ = true;
    DrainEvents();
    sawConnectResult_ = false;
    if (!remote_->Connect(host, port)) {
        // The socket refused the address before trying it: a failed attempt.
        DebuggerSocketEvent failed;
        failed.kind = DebuggerSocketEvent::kConnectResult;
        failed.status = 1;
        HandleSocketEvent(failed);
        return;
    }
    const int32_t start = PlatformGetMilliseconds();
    while (!sawConnectResult_) {
        if (std::unique_ptr<DebuggerSocketEvent> event = events_->PopWithin(kConnectPoll)) {
            HandleSocketEvent(*event);
            continue;
        }
        if (PlatformGetMilliseconds() - start >= kConnectLimitMs) {
            DebuggerSocketEvent timedOut;
            timedOut.kind = DebuggerSocketEvent::kConnectResult;
            timedOut.status = 1;
            HandleSocketEvent(timedOut);
        }
    }
}

void PlayerDebugger::SendConnectReports() {
    PlayerMovie* movie = player_ ? player_->rootMovie : nullptr;
    // 1: the movie's version and the identifier width.
    Begin(debugger::EvtVersion);
    recorder_.WriteU32(static_cast<uint32_t>(movie ? movie->Version() : 0));
    recorder_.WriteU8(debugger::kIdentifierWidth);
    Finish();
    if (agent_ && agent_->concurrent.load()) SendU32(debugger::EvtPlayerId, playerId_);
    // 3, 4.
    Begin(debugger::EvtParameter);
    recorder_.WriteString("movie");
    recorder_.WriteString(movie ? movie->Url() : nullptr);
    Finish();
    if (password_) {
        Begin(debugger::EvtParameter);
        recorder_.WriteString("password");
        recorder_.WriteString(*password_);
        Finish();
    }
    // 5: a movie of the older scripts gets its globals announced.
    if (connected_ && movie && !RunsScript3()) {
        ReplayObjects();
        Begin(debugger::EvtPlaceObject);
        recorder_.WriteU32(uint32_t(kGlobalObjectId));
        recorder_.WriteString("_global");
        Finish();
    }
    // 6, 7: the movies' scripts, then the ActionScript 3 side's source files. 8, 9.
    for (const Movie& m : movies_) SendScripts(m.Get());
    if (script_) script_->DebuggerConnected();
    if (connected_) SendBreakpointList(nullptr);
    SendEmpty(debugger::EvtScriptsDone);
    SendDebugInfoReady();
}

void PlayerDebugger::SetPassword(const char* text) {
    const std::string given = text ? text : "";
    if (password_ && *password_ == given) return;
    password_ = given;
    // A movie that asks for debugging turns the script machine's debugger on.
    if (script_) script_->EnableDebugging();
    // Movies already here and loaded wait for the debugger no longer than this.
    if (!connected_ && !movies_.empty() && AllMoviesLoaded()) Connect(false);
}

void PlayerDebugger::Detach(bool close) {
    const bool root = IsRoot();
    if (connected_) {
        if (root)
            SendEmpty(debugger::EvtExit);
        else
            SendU32(debugger::EvtPlayerExit, playerId_);
    }
    // The root receives again what the leaving worker received.
    if (!root && agent_) {
        if (agent_->SelectedId() == playerId_) {
            const uint32_t rootId = agent_->RootId();
            agent_->SelectPlayer(rootId);
            if (connected_) {
                Begin(debugger::EvtPlayerSelected);
                recorder_.WriteU32(rootId);
                recorder_.WriteU8(1);
                Finish();
            }
        }
        agent_->UnregisterPlayer(playerId_);
        agent_ = nullptr;
        remote_ = nullptr;
    }
    if (root && close && enabled_ && remote_) {
        remote_->Close();
        if (agent_) agent_->connected = false;
    }
    hold_ = false;
    // No longer connected before a stopped script goes on: on the action thread it runs while
    // this waits, and must not stop again at its next line for a debugger that is going.
    connected_ = false;
    if (player_) player_->ResumeFromBreak(false);
    if (player_) player_->DebuggerDetached();
}

void PlayerDebugger::PlayerEnding() {
    Detach(true);
    ClearTables();
}

void PlayerDebugger::ClearTables() {
    // The focused object is one of the known objects.
    focusId_ = 0;
    ForgetMovies();
    objects_.clear();
    objectIds_.clear();
}

// ---- state

bool PlayerDebugger::IsConnected() {
    if (enabled_ && remote_) return remote_->IsConnected();
    return connected_;
}

// ---- the frame service

bool PlayerDebugger::ProcessEvents() {
    DrainEvents();
    if (connectFailedNotice_) {
        connectFailedNotice_ = false;
        if (player_) player_->ShowDebuggerConnectFailed();
    }
    ReportMenuState();
    ReportFocusProperties();
    return IsConnected() && hold_;
}

bool PlayerDebugger::DrainEvents() {
    bool handled = false;
    while (std::unique_ptr<DebuggerSocketEvent> event = events_->Pop()) {
        HandleSocketEvent(*event);
        handled = true;
    }
    return handled;
}

void PlayerDebugger::HandleSocketEvent(const DebuggerSocketEvent& event) {
    switch (event.kind) {
    case DebuggerSocketEvent::kMessage:
        HandleMessage(event.bytes.data(), static_cast<uint32_t>(event.bytes.size()));
        break;
    case DebuggerSocketEvent::kConnectResult:
        sawConnectResult_ = true;
        if (event.status == 0) {
            if (agent_) agent_->connected = true;
            connected_ = true;
            SendConnectReports();
            if (player_) player_->DebuggerAttached();
        } else {
            ExitDebugging(false);
        }
        break;
    case DebuggerSocketEvent::kClosed:
        if (agent_) agent_->connected = false;
        ExitDebugging(true);
        break;
    }
}

void PlayerDebugger::ExitDebugging(bool closed) {
    if (IsRoot() && enabled_ && remote_) {
        remote_->Close();
        if (agent_) agent_->connected = false;
    }
    connected_ = false;
    hold_ = false;
    if (player_) {
        player_->ResumeFromBreak(false);
        if (closed) player_->scriptErrorAlerts = false;
        player_->DebuggerDetached();
    }
}

void PlayerDebugger::PumpWhileStopped() {
    PlatformSleepMs(kStoppedPollMs);
    DrainEvents();
}

void PlayerDebugger::Resumed() { SendEmpty(debugger::EvtResumed); }

void PlayerDebugger::EndOfFrame() {
    if (!IsConnected() || hold_ || !sentSomething_) return;
    hold_ = true;
    SendEmpty(debugger::EvtFrameDone);
    sentSomething_ = false;
}

void PlayerDebugger::ReportMenuState() {
    if (!player_) return;
    // Bit n is menu item n, in the order of the control requests.
    constexpr uint32_t kZoomIn = 1u << 0, kZoomOut = 1u << 1, kActualSize = 1u << 2, kShowAll = 1u << 3,
                       kLow = 1u << 4, kMedium = 1u << 5, kHigh = 1u << 6, kPlay = 1u << 7, kLoop = 1u << 8,
                       kRewind = 1u << 9, kForward = 1u << 10, kBack = 1u << 11, kPrint = 1u << 12;
    uint32_t enabled = 0, checked = 0;
    // Both masks stay 0 until the root movie's header has been read.
    const CorePlayer::MenuView view = player_->GetMenuView();
    if (view.ready) {
        enabled = kZoomIn | kActualSize | kShowAll | kLow | kMedium | kHigh | kPrint;
        if (view.zoomed) enabled |= kZoomOut;
        if (view.actualSize) checked |= kActualSize;
        if (!view.zoomed && !view.actualSize) checked |= kShowAll;
        if (player_->quality == 0) checked |= kLow;
        if (player_->quality == 1) checked |= kMedium;
        if (player_->quality == 2) checked |= kHigh;
        if (view.frameCount > 1) {
            enabled |= kPlay | kLoop;
            if (view.playing) checked |= kPlay;
            if (view.looping) checked |= kLoop;
        }
        if (view.currentFrame > 0) enabled |= kRewind | kBack;
        if (view.currentFrame < view.frameCount - 1) enabled |= kForward;
    }
    // The values are kept even while nothing can be sent.
    if (enabled == stateFlags_ && checked == stateWord_) return;
    stateFlags_ = enabled;
    stateWord_ = checked;
    if (!connected_) return;
    Begin(debugger::EvtMenuState);
    recorder_.WriteU32(enabled);
    recorder_.WriteU32(checked);
    Finish();
}

// ---- reports

void PlayerDebugger::SendEvent(int32_t kind, const char* text) {
    if (!connected_) return;
    switch (kind) {
    case debugger::kEventCallDepth: SendEmpty(debugger::EvtCallDepthExceeded); break;
    case debugger::kEventWithDepth: SendEmpty(debugger::EvtWithDepthExceeded); break;
    case debugger::kEventLevels: SendEmpty(debugger::EvtLevelsExceeded); break;
    case debugger::kEventScriptStuck: SendEmpty(debugger::EvtScriptStuck); break;
    case debugger::kEventTargetNotFound:
        Begin(debugger::EvtTargetNotFound);
        recorder_.WriteString(text);
        Finish();
        break;
    case debugger::kEventException:
        // No value bytes for a thrown value of ActionScript 1/2.
        Begin(debugger::EvtException);
        recorder_.WriteU32(0);
        recorder_.WriteString(text ? text : "");
        recorder_.WriteU8(0);
        Finish();
        break;
    case debugger::kEventUrlOpened:
        Begin(debugger::EvtUrlOpened);
        recorder_.WriteString(text);
        Finish();
        break;
    case debugger::kEventConsoleLine: {
        // Without console_errors the line goes nowhere, and cannot stop the player.
        if (!consoleErrors) return;
        std::string line = text ? text : "";
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        Begin(debugger::EvtConsoleError);
        recorder_.WriteString(line);
        Finish();
        break;
    }
    default: return;
    }
    // A fault of running code stops it at once, at its line.
    ArmFaultStop();
    if (kind == debugger::kEventUrlOpened || !breakOnFault || evaluating) return;
    if (faultFrame_)
        CheckAndHold(*faultFrame_);
    else if (script_ && RunsScript3())
        script_->EnterDebugger();
}

void PlayerDebugger::ArmFaultStop() {
    if (breakOnFault && !evaluating) {
        stopReason = 3;
        stepArmed = true;
    }
}

void PlayerDebugger::ScriptException(const std::string& text, const std::vector<uint8_t>* value) {
    if (!connected_) return;
    Begin(debugger::EvtException);
    recorder_.WriteU32(0);
    recorder_.WriteString(text);
    recorder_.WriteU8(value ? 1 : 0);
    if (value && !value->empty()) recorder_.WriteBytes(value->data(), static_cast<int32_t>(value->size()));
    Finish();
    ArmFaultStop();
}

bool PlayerDebugger::ScriptSuspendRequested() {
    DrainEvents();
    return stepArmed && stopReason == 4;
}

void PlayerDebugger::MessageEvent(int32_t id, int32_t argc, const char* const* args) {
    // The player's numbered messages (security, loads) reach the debugger as trace lines,
    // whatever console_errors says of console lines.
    if (!connected_ || !player_) return;
    SendTrace(player_->MessageLine(id, argc, args).c_str());
}

void PlayerDebugger::SendTrace(const char* text) {
    if (!connected_) return;
    Begin(debugger::EvtTrace);
    recorder_.WriteString(text);
    Finish();
}

// ---- sending

bool PlayerDebugger::MaySend() {
    return connected_ && enabled_ && remote_ && (IsRoot() || (agent_ && agent_->concurrent.load()));
}

void PlayerDebugger::Begin(uint32_t type) {
    if (messageStart_ >= 0) Finish();
    messageStart_ = recorder_.Length();
    recorder_.WriteU32(0);
    recorder_.WriteU32(type);
}

void PlayerDebugger::Finish() {
    if (messageStart_ < 0) return;
    recorder_.PatchU32(messageStart_, static_cast<uint32_t>(recorder_.Length() - messageStart_) - debugger::kFrameHeaderSize);
    messageStart_ = -1;
    if (MaySend()) {
        remote_->Send(playerId_, recorder_.Data(), recorder_.Length());
        sentSomething_ = true;
    }
    recorder_.Reset();
}

void PlayerDebugger::SendEmpty(uint32_t type) {
    Begin(type);
    Finish();
}

void PlayerDebugger::SendU32(uint32_t type, uint32_t value) {
    Begin(type);
    recorder_.WriteU32(value);
    Finish();
}

void PlayerDebugger::SendBody(uint32_t type, const DataRecorder& body) {
    Begin(type);
    recorder_.WriteBytes(body.Data(), body.Length());
    Finish();
}

// ---- installation

namespace {

std::unique_ptr<PlayerDebuggerLink> MakePlayerDebugger(CorePlayer* player) {
    auto made = std::make_unique<PlayerDebugger>();
    made->Attach(player);
    return made;
}

}  // namespace

void InstallPlayerDebugger() { SetPlayerDebuggerFactory(&MakePlayerDebugger); }
