#pragma once
// The content-debugger agent every player embeds. It connects the player to a remote
// debugger (through the connection the root player's agent shares with its workers),
// reports to it, carries out its requests on the player thread, and holds the frames
// while the debugger has not acknowledged what a frame sent.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/debugger/DataRecorder.h"
#include "kestrel/debugger/DebuggerMessages.h"
#include "kestrel/debugger/DebuggerSocketEventQueue.h"
#include "kestrel/debugger/PlayerDebuggerAgent.h"
#include "kestrel/debugger/RemoteDebugger.h"
#include "kestrel/debugger/ScriptDebugRequests.h"
#include "kestrel/player/CorePlayer.h"
#include "vm/builtins/FixedHeapRefCounted.h"

class DebuggerMessageReader;

class PlayerDebugger : public PlayerDebuggerLink {
public:
    PlayerDebugger();
    ~PlayerDebugger() override;
    PlayerDebugger(const PlayerDebugger&) = delete;
    PlayerDebugger& operator=(const PlayerDebugger&) = delete;

    // Binds the agent to its player: a root player makes the shared agent, a worker takes
    // its root's; registers and keeps the id the agent gives.
    void Attach(CorePlayer* player);

    // ---- connection (the user's command passes force; automatic attempts do not)
    bool Connect(bool force) override;
    void ConnectTo(const std::string& host, uint16_t port);
    void SendConnectReports();
    // The movie's enable-debugger tag: its debug password.
    void SetPassword(const char* text);
    // The tag also asks that the next attempt try the configured host first.
    void SetConfiguredHostFirst(bool on) { configuredHostFirst_ = on; }
    // Says goodbye to the debugger; a root player asked to close ends the connection.
    void Detach(bool close);
    // The user's debugger command while connected.
    void Disconnect() override { Detach(true); }

    // ---- state the player asks for
    bool IsConnected() override;
    bool ScriptDebugging() override { return connected_; }
    bool ScriptSuspendRequested() override;
    // EvtException: the text, then the value's record or, for a stack overflow, none.
    void ScriptException(const std::string& text, const std::vector<uint8_t>* value) override;
    // ---- the ActionScript 3 side (PlayerDebuggerScript.cpp)
    void SetScriptRequests(ScriptDebugRequests* requests) override;
    void ScriptBreakpointHit(const std::vector<ScriptStackFrame>& frames) override;
    void ScriptFilesLoaded(const std::vector<ScriptSourceFile>& files, bool stopBeforeRun, bool complete) override;
    ScriptDebugRequests* ScriptRequests() const { return script_; }
    bool IsDebugging() const { return connected_; }
    bool IsRoot() const { return player_ && player_->IsRootPlayer(); }
    bool IsHolding() const { return hold_; }
    uint64_t FocusId() const { return focusId_; }
    uint32_t PlayerId() const { return playerId_; }
    CorePlayer* Player() const { return player_; }
    PlayerDebuggerAgent* Agent() const { return agent_.get(); }
    std::shared_ptr<DebuggerSocketEventQueue> EventQueue() const { return events_; }
    void SetEnabled(bool on) { enabled_ = on; }

    // ---- the frame service
    bool ProcessEvents() override;
    void EndOfFrame() override;
    bool DrainEvents();
    void HandleSocketEvent(const DebuggerSocketEvent& event);
    void PumpWhileStopped() override;
    void Resumed() override;
    void PlayerEnding() override;
    void MoviesCleared() override { ClearTables(); }
    void ClearTables();

    // ---- reports (each goes out only while the sending conditions hold)
    // kind: debugger::EventKind; text: the URL of kind 4, the line of kind 9.
    void SendEvent(int32_t kind, const char* text);
    void Event(int32_t kind) override { SendEvent(kind, nullptr); }
    void Trace(const char* text) override { SendEvent(debugger::kEventConsoleLine, text); }
    void MessageEvent(int32_t id, int32_t argc, const char* const* args) override;
    // The trace action's line.
    void SendTrace(const char* text);
    void ReportMenuState();

    // ---- requests
    // One control command written as an XML element; nothing happens for text that is none.
    virtual void HandleControlCommand(const char* text);
    // data: the message's type and payload as queued.
    void HandleMessage(const uint8_t* data, uint32_t count);
    void GetOption(const std::string& name);
    void SetOption(const std::string& name, const std::string& value);

    // Option flags.
    bool breakOnFault = false;
    bool notifyOnFailure = false;
    bool enumerateOverride = false;
    bool evaluating = false;
    bool swfLoadMessages = false;
    bool invokeSetters = false;
    bool consoleErrors = false;
    bool wideLineDebugger = false;
    bool quiet = true;
    bool stepArmed = false;
    int32_t stopReason = 0;

private:
    // Starts a message in the recorder; Finish fills in its length and sends it.
    void Begin(uint32_t type);
    void Finish();
    void SendEmpty(uint32_t type);
    void SendU32(uint32_t type, uint32_t value);
    bool MaySend();
    // With break_on_fault, a fault stops the player at its next break check.
    void ArmFaultStop();
    void ExitDebugging(bool closed);
    void HandleControl(uint32_t type, DebuggerMessageReader& reader);
    // True when the ActionScript 3 side answered the request.
    bool HandleScriptRequest(uint32_t type, DebuggerMessageReader& reader);
    // EvtVariable (EvtVariableText for a string) of a value the debugger set.
    void ReportSetVariable(uint64_t parent, const std::string& name, const ScriptTypedText& value);
    // A stack location in the form wide_line_debugger asks for; null writes 0.
    void WriteScriptLocation(const ScriptStackFrame* frame);

    DataRecorder recorder_;
    ScriptDebugRequests* script_ = nullptr;
    int32_t messageStart_ = -1;
    corvex::FixedHeapRef<PlayerDebuggerAgent> agent_;
    corvex::FixedHeapRef<RemoteDebugger> remote_;
    std::shared_ptr<DebuggerSocketEventQueue> events_;
    CorePlayer* player_ = nullptr;
    uint32_t playerId_ = 0;
    std::optional<std::string> password_;
    bool connectFailedNotice_ = false;
    bool configuredHostFirst_ = false;
    bool enabled_ = true;
    bool connected_ = false;
    bool connectAttempted_ = false;
    bool hold_ = false;
    bool sentSomething_ = false;
    bool sawConnectResult_ = false;
    uint64_t focusId_ = 0;
    uint32_t stateWord_ = 0, stateFlags_ = 0;
};

// The player makes its embedded agent through the factory this installs.
void InstallPlayerDebugger();
