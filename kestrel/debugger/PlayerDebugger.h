#pragma once
// The content-debugger agent every player embeds. It connects the player to a remote
// debugger (through the connection the root player's agent shares with its workers),
// reports to it, carries out its requests on the player thread, and holds the frames
// while the debugger has not acknowledged what a frame sent.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/object/ScriptHeap.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"
#include "kestrel/debugger/DataRecorder.h"
#include "kestrel/debugger/DebuggerMessages.h"
#include "kestrel/debugger/DebuggerSocketEventQueue.h"
#include "kestrel/debugger/PlayerDebuggerAgent.h"
#include "kestrel/debugger/RemoteDebugger.h"
#include "kestrel/debugger/ScriptDebugRequests.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/FixedHeapRefCounted.h"

class DebuggerMessageReader;
namespace avm1 {
class ClipHost;
class ScriptObjectHandle;
}

class PlayerDebugger : public PlayerDebuggerLink, public MovieDebugAgent, public ActionNoticeSink, public MovieDebugListener {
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
    // A movie enabled debugging: its enable-debugger tag gave a password.
    bool IsDebugEnabled() override { return password_.has_value(); }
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
    // break_on_fault, outside the debugger's own evaluations.
    bool ScriptFaultStops() override { return connected_ && breakOnFault && !evaluating; }
    // ---- the ActionScript 3 side (PlayerDebuggerScript.cpp)
    void SetScriptRequests(ScriptDebugRequests* requests) override;
    void ScriptBreakpointHit(const std::vector<ScriptStackFrame>& frames) override;
    void ScriptFilesLoaded(const std::vector<ScriptSourceFile>& files, bool stopBeforeRun, bool complete) override;
    ScriptDebugRequests* ScriptRequests() const { return script_; }
    bool IsDebugging() const { return connected_; }
    bool IsRoot() const { return player_ && player_->IsRootPlayer(); }
    // The player runs ActionScript 3 code: the placements and deletions of older-script
    // objects are not told then, as the debugger names objects by the machine's values.
    bool RunsScript3() const { return player_ && player_->rootMovie && player_->rootMovie->IsActionScript3(); }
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
    void ActionRunEnded() override;
    void PlayerEnding() override;
    void MoviesCleared() override { ClearTables(); }
    void ClearTables();

    // ---- reports (each goes out only while the sending conditions hold)
    // kind: debugger::EventKind; text: the URL of kind 4, the line of kind 9.
    void SendEvent(int32_t kind, const char* text);
    void Event(int32_t kind) override { SendEvent(kind, nullptr); }
    void Trace(const char* text) override { SendEvent(debugger::kEventConsoleLine, text); }
    void MessageEvent(int32_t id, int32_t argc, const char* const* args) override;
    void ScriptTraced(const char* text) override { SendTrace(text); }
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

    // ---- movies and their debug information
    // The movie's debug information has arrived (no bytes: it has none). False, with nothing
    // changed, when the bytes are not debug information of a version this agent reads.
    bool LoadSwd(const uint8_t* bytes, int32_t count, ScriptPlayer* movie);
    void OnMovieLoaded(ScriptPlayer* movie);
    void MovieLoaded(ScriptPlayer* movie) override { OnMovieLoaded(movie); }
    // The movie goes: its scripts and breakpoints are reported removed.
    void RemoveMovie(ScriptPlayer* movie);
    void MovieGoing(ScriptPlayer* movie) override { RemoveMovie(movie); }
    void MovieDebugIdRead(ScriptPlayer*) override { SendDebugInfoReady(); }
    bool ReportSwfInfoIfListed(ScriptPlayer* movie);
    int32_t NextFileIndex() override { return nextFileIndex_++; }
    bool ScriptMovieCode(ScriptPlayer* movie) override;
    void ScriptMovieGone(ScriptPlayer* movie, const std::vector<uint32_t>& files,
                         const std::vector<uint32_t>& breakpoints) override;
    // The pointer lies inside the code of a registered movie.
    bool IsMovieCode(const uint8_t* code);
    void MovieEnablesDebugger(const std::string& password) override;
    // Fetches the file and hands it (or, when it cannot be had, no bytes) to LoadSwd; the movie
    // waits for it meanwhile.
    void DebugInfoRequested(ScriptPlayer* movie, const std::string& url) override;
    bool DebugInfoAwaited(ScriptPlayer* movie) const override { return IsPlayerWaiting(movie); }
    // The movies whose debug information is being fetched; each holds a reference to its handle.
    void AddWaitingPlayer(ScriptPlayer* movie);
    bool IsPlayerWaiting(ScriptPlayer* movie) const;
    void RemoveWaitingPlayer(ScriptPlayer* movie);
    void UrlOpened(const char* url) override { SendEvent(debugger::kEventUrlOpened, url); }
    ScriptPlayer* StoppedMovie();
    // Every registered movie takes the step command (4 keeps its step, 3 ends it); no movie
    // stays stopped.
    void ResumeAll(bool keepStep);
    void RequestStop(int32_t reason) {
        stopReason = reason;
        stepArmed = true;
    }

    // ---- the action loop's questions (MovieDebugAgent)
    void BeforeAction(const ActionFrameView& frame) override;
    void ActionEvent(int32_t kind, const ActionFrameView& frame, const std::string& text) override;
    void InterpreterReached(avm1::Interpreter* interp) override { Follow(interp); }
    void SteppingRequested(int32_t state) override { RequestStop(state); }

    // ---- notices of ActionScript 1/2 objects (ActionNoticeSink), while connected and not quiet
    // The interpreter's objects and stores are told to this agent from now on; a connected
    // debugger first hears of the clips whose objects it made before.
    void Follow(avm1::Interpreter* interp);
    void ObjectMade(avm1::ScriptObject* object) override;
    // The clip's slash path and its members go to the debugger, which knows the clip by id.
    void ClipObjectMade(avm1::ScriptObject* object) override;
    // The path the debugger's texts name a clip by: "_level" and its number when the clip's
    // chain (at most 256 clips) reaches a level's main timeline, then each clip's name ("?"
    // for none) after `separator`; a chain that reaches no level has no prefix.
    static std::string TargetPath(avm1::ClipHost* clips, ScriptThread* clip, char separator);
    void MemberStored(avm1::ScriptObject* object, const std::string& name, const avm1::ScriptAtom& value,
                      uint32_t flags) override;
    void InterpreterGone(avm1::Interpreter* interp) override;
    bool DebuggerConnected() const override { return connected_; }
    // EvtScopeObject with the scope's id, or 0xFFFFFFFF once the code ends.
    void ScopeEntered(avm1::ScriptObject* scope) override;
    uint64_t ScopeObject() const { return scopeObject_; }
    // EvtObjectName for a function defined with a name.
    void FunctionNamed(avm1::ScriptObject* function, const std::string& name) override;
    // A watched access stops the player at its next line (stop reason 2).
    void MemberAccessed(avm1::ScriptVariable* member, const avm1::ScriptAtom& value, uint16_t kind) override;
    // Sets (kind 0: removes) the watch on the named member of the object known by id: on the
    // object the member holds, else on the member. Result 0 when either is missing.
    ScriptWatchResult SetWatch(uint64_t id, const std::string& name, uint16_t kind, uint16_t tag);
    // Sends the deletion of an object the debugger knows by id.
    void ObjectGone(avm1::ScriptObject* object) override;
    // At connect time: the known objects again, the followed interpreters' clips (depth
    // first, with their members) and their globals' members.
    void ReplayObjects();
    void ObjectCreated(uint64_t id);
    // Sent while connected even for an object never announced; the id is forgotten always.
    void ObjectDeleted(uint64_t id);
    // Every member, then the values of the getter properties of the object and its prototypes.
    void ReportObjectMembers(avm1::ScriptObject* object);
    // The members alone, without asking the getters.
    void ReportMembers(avm1::ScriptObject* object);
    void ReportGetterProperties(avm1::ScriptObject* object);
    void GetterPropertyAdded(avm1::ScriptObject* object) override { ReportGetterProperties(object); }
    // Not while getters are being reported: what one of them constructs waits for its own use.
    void InstanceMade(avm1::ScriptObject* object) override {
        if (reportingGetters_.empty()) ReportGetterProperties(object);
    }
    // The new global object takes the fixed id; a connected debugger hears of it and its members.
    void GlobalsChanged(avm1::ScriptObject* global) override;
    // The debugger names the global object by this id.
    static constexpr uint64_t kGlobalObjectId = 0xFFFFFFFE;

    // ---- values
    // Type codes of the variable record.
    static uint16_t TypeCode(const avm1::ScriptAtom& value);
    // The value part of a variable record.
    void WriteValue(DataRecorder& out, const avm1::ScriptAtom& value);
    void SendVariable(uint64_t parent, const std::string& name, const avm1::ScriptAtom& value, uint32_t flags);
    // The debugger knows the object by this id from now on.
    void RegisterObject(avm1::ScriptObject* object, uint64_t id);
    // The object's id, given on first use; 0 for none.
    uint64_t ObjectId(avm1::ScriptObject* object);
    avm1::ScriptObject* ObjectById(uint64_t id);
    void GetValue(uint64_t id, const std::string& name, uint32_t flags);
    // The value a debugger's text stands for, by its type name ("string", "number", "boolean",
    // "null"; any other: undefined).
    avm1::ScriptAtom ValueFromText(const std::string& text, const std::string& type);
    void SetVariable(uint64_t id, const std::string& name, const std::string& text, const std::string& type);

    // ---- the focused clip
    // Every property is reported again.
    void SetFocus(uint64_t id);
    // The properties that changed since they were last reported.
    void ReportFocusProperties();
    // Sets property number `index` of the focused clip; nothing without one.
    void SetProperty(int32_t index, const std::string& text, const std::string& type);
    // An object's or clip's id in decimal, or the value's text; nothing for a clip that is gone.
    std::optional<std::string> PropertyText(const avm1::ScriptAtom& value);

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
    // A reply whose body was written apart, as the request ran: what the code it ran sent
    // meanwhile went out whole before it, and the reply goes out whole after.
    void SendBody(uint32_t type, const DataRecorder& body);
    bool MaySend();
    // With break_on_fault, a fault stops the player at its next break check.
    void ArmFaultStop();
    void ExitDebugging(bool closed);
    void HandleControl(uint32_t type, DebuggerMessageReader& reader);
    // One of the player's menu commands, asked for by the debugger (nothing without a player).
    void RunMenuCommand(int32_t command);
    // True when the ActionScript 3 side answered the request.
    bool HandleScriptRequest(uint32_t type, DebuggerMessageReader& reader);
    // An ActionScript 1/2 movie holds the stop, so its frames and values are the ones asked for.
    bool OlderScriptsStopped() const;
    // EvtVariable (EvtVariableText for a string) of a value the debugger set.
    void ReportSetVariable(uint64_t parent, const std::string& name, const ScriptTypedText& value);
    // A stack location in the form wide_line_debugger asks for; null writes 0.
    void WriteScriptLocation(const ScriptStackFrame* frame);
    // The requests about movies, breakpoints, steps and stops.
    void HandleBreakpointRequest(uint32_t type, DebuggerMessageReader& reader);
    void HandleStepRequest(uint32_t type);
    void SendBreakReason();
    void SendSwfInfo(uint16_t index);
    void ReportSwd(uint16_t index);
    void HandleValueRequest(uint32_t type, DebuggerMessageReader& reader);
    // The inspection replies about running code and the movies' bytes.
    // The calls of the stop as the client numbers them: outer calls whose code has no line in
    // their movie's debug information are left out (the innermost is always there).
    std::vector<ActionCallFrame> RunningCalls();
    static std::vector<ActionCallFrame> CallsWithLines(std::vector<ActionCallFrame> calls);
    static uint32_t LocationOfCall(const ActionCallFrame& call);
    void ReportFrame(uint32_t index);
    void WriteCallRecords(DataRecorder& out, uint64_t parent, const ActionCallFrame& call);
    void ReportSwf(uint16_t index);
    void ReportConstantPool(uint16_t index);
    // The action bytes are never sent nor replaced: both requests about them get the empty reply.
    void ReportNoActions(uint16_t index);
    // The methods of the file with that identifier (line < 1: all of them; else the first
    // that starts on the line), when the first listed movie that knows the file runs
    // ActionScript 3 code; none otherwise.
    void ReportMethods(uint32_t file, uint32_t line);

    struct Movie {
        ScriptPlayerHandle* handle = nullptr;
        ScriptPlayer* Get() const { return handle ? handle->target : nullptr; }
    };
    Movie* Registered(ScriptPlayer* movie);
    // Enters the movie in the movies table and the swf list where it is not yet.
    void RegisterMovie(ScriptPlayer* movie);
    // While connected, the movie's scripts and then its breakpoints are reported removed; the
    // movie leaves the movies table.
    void ReportRemovedAndUnregister(ScriptPlayer* movie, const std::vector<uint32_t>& files,
                                    const std::vector<uint32_t>& breakpoints);
    bool AllMoviesLoaded();
    // Debug information has arrived: the player waits for the debugger to look at it, and
    // connects when a movie asked for debugging and every movie is here.
    void AwaitDebugger();
    // The position of the movie in the swf list, or -1.
    int32_t SwfIndexOf(ScriptPlayer* movie);
    void SendScripts(ScriptPlayer* movie);
    void SendBreakpointList(ScriptPlayer* movie);
    // The reply to a breakpoint that was set, in the form the debugger asked for.
    void SendBreakpointSet(uint32_t file, uint32_t line, uint32_t location);
    void SendDebugInfoReady();
    void SendBreakpointHit(ScriptPlayer* movie, uint32_t location, const ActionFrameView& frame);
    // The debugger id of the object of the stopped movie's main timeline (1 when it has none).
    uint64_t RootTimelineId(const ActionFrameView& frame);
    void WriteLocation(uint32_t location);
    void WriteSwfRecord(uint16_t index);
    void WriteRecord(DataRecorder& out, uint64_t parent, const std::string& name, const avm1::ScriptAtom& value,
                     uint32_t flags);
    void WriteMemberRecords(DataRecorder& out, avm1::ScriptObject* object, uint64_t parent, bool getters);
    // The register the debug information names at the stopped action, or null.
    avm1::ScriptAtom* StoppedRegister(const std::string& name);
    bool FindStoppedValue(const std::string& name, bool getters, avm1::ScriptAtom* out);
    // The interpreter whose values the debugger reads by name: the stopped one, else the root's.
    avm1::Interpreter* ValueInterpreter();
    // Runs a store of the debugger's as the root movie's own code would make it: its sandbox
    // judges what may be reached, for the interpreter and the player's network side alike.
    void AsRootMovie(avm1::Interpreter* interp, const std::function<void()>& store);
    // Stops the registered movies' tables from asking this agent.
    void ForgetMovies();
    bool Noticing();
    // Every level's clips, depth first. With `connecting` a clip scripts never reached gets its
    // object (and is reported as it is made); without, only the placed clips that have one
    // are: what placement would have told an agent that followed the interpreter then. The
    // connect reports then tell each timeline's members again, after its children's.
    void ReportDisplayTrees(avm1::Interpreter* interp, bool connecting);
    void ReportDisplayTree(avm1::Interpreter* interp, ScriptThread* clip, bool connecting, bool self);
    void StopFollowing();
    // The fixed id names `global` from now on.
    void NameGlobal(avm1::ScriptObject* global);
    std::vector<avm1::Interpreter*> followed_;
    // How many watches are set: while any is, the followed interpreters report accesses.
    int32_t watchCount_ = 0;
    // What the agent's loads hold of it: they find it gone once it is.
    std::shared_ptr<PlayerDebugger*> self_ = std::make_shared<PlayerDebugger*>(this);
    // The objects whose getter properties are being reported: a getter that touches one does
    // not report it again.
    std::vector<const avm1::ScriptObject*> reportingGetters_;
    avm1::ScriptObject* FocusedClip();
    // The focused clip's properties as last reported, by number.
    avm1::AtomVector focusValues_;

    std::vector<Movie> movies_;
    std::vector<Movie> swfList_;
    std::vector<Movie> waiting_;
    int32_t nextFileIndex_ = 1;
    bool debugInfoReadySent_ = false;
    ScriptPlayerHandle* stoppedMovie_ = nullptr;
    // The action the stopped movie waits before, while it waits.
    const ActionFrameView* stoppedFrame_ = nullptr;
    // The action whose fault is being reported, while SendEvent runs for it.
    const ActionFrameView* faultFrame_ = nullptr;
    // Asks the frame's movie whether it stops here and, when it does, reports the stop and
    // holds the player until the debugger resumes it.
    void CheckAndHold(const ActionFrameView& frame);
    std::map<uint64_t, avm1::WeakHandleRef> objects_;
    std::map<const avm1::ScriptObject*, uint64_t> objectIds_;
    // The debugger's watches on objects (kind and tag), by object.
    std::map<const avm1::ScriptObject*, std::pair<uint16_t, uint16_t>> objectWatches_;
    uint64_t nextObjectId_ = 1;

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
    uint64_t scopeObject_ = kNoScope;
    static constexpr uint64_t kNoScope = 0xFFFFFFFF;
    uint32_t stateWord_ = 0, stateFlags_ = 0;
};

// The player makes its embedded agent through the factory this installs.
void InstallPlayerDebugger();
