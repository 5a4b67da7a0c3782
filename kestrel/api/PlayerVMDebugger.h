#pragma once
// The player's side of the script machine's debugger: stops the player where the machine's
// hooks ask for it (steps, breakpoints, watched slots that change, the debugger's suspend),
// reports the call stack, thrown exceptions and newly loaded source files through the
// player's debugger agent, and answers the agent's requests about frames and values. The
// machine sees it only once debugging is enabled (see PlayerAvmCore::activateScriptDebugger),
// so that its slow debug paths cost a player nothing while nobody debugs.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/debugger/ScriptDebugRequests.h"
#include "vm/core/Atom.h"
#include "vm/core/Debugger.h"

class CorePlayer;
class DataRecorder;
class PlayerAvmCore;
class PlayerDebuggerLink;

namespace corvex {
class AtomTableObject;
class DebugSourceRecord;
class Multiname;
class Namespace;
class ScriptObject;
class Toplevel;
class Traits;
}

namespace kestrel_api {
class ScriptMemberVisitor;
}

class PlayerVMDebugger : public corvex::Debugger, public ScriptDebugRequests {
public:
    static PlayerVMDebugger* create(PlayerAvmCore* core, int32_t traceLevel);
    PlayerVMDebugger(PlayerAvmCore* core, int32_t traceLevel);
    ~PlayerVMDebugger() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // Whether debugging is allowed; answers the previous state.
    bool setEnabled(bool on);
    bool enabled() const { return m_enabled; }
    bool inBreak() const { return m_inBreak; }
    // The agent the hooks report to and whose requests this answers; null reports nothing.
    void setAgent(PlayerDebuggerLink* agent);
    // The player whose break loop a stop enters; null stops nothing.
    void setPlayer(CorePlayer* player) { m_player = player; }
    // The movie goes: its files stay known, as code of no movie.
    void forgetMovie(const ScriptPlayer* movie);

    int32_t getterTimeout = 1500;
    int32_t setterTimeout = 5000;

    // ---- the machine's hooks
    // A step, breakpoint or watch is due here.
    void stopInDebugger();
    // True when the exception went to the debugger.
    bool reportException(corvex::Exception* e, bool caught);
    void reportStack();
    // True when a watched slot no longer holds the value recorded at the last stop.
    bool watchesChanged();
    void refreshWatches();

    void onBreak() override { stopInDebugger(); }
    bool onException(corvex::Exception* e, bool willBeCaught) override { return reportException(e, willBeCaught); }
    void onMethodEntry(corvex::MethodEnv* env) override;
    void registerAbc(corvex::PoolObject* pool, corvex::CodeBuffer* code, corvex::String* name) override;
    bool checkWatchpoints() override { return watchesChanged(); }

    // ---- what the agent asks (ScriptDebugRequests)
    void AgentGone() override { m_agent = nullptr; }
    void DebuggerConnected() override;
    void EnableDebugging() override { setEnabled(true); }
    void EnterDebugger() override;
    bool Stopped() override { return m_inBreak; }
    bool TakeStep(StepKind step) override;
    bool SetBreakpoint(uint32_t file, uint32_t line) override;
    bool ClearBreakpoint(uint32_t file, uint32_t line) override;
    void ClearAllBreakpoints() override;
    void GetValue(uint64_t parent, const std::string& name, uint32_t flags, DataRecorder& out) override;
    void GetFrame(uint32_t index, DataRecorder& out) override;
    ScriptWatchResult SetWatch(uint64_t object, const std::string& name, uint16_t kind, uint16_t tag) override;
    bool FileMethods(ScriptPlayer* movie, uint32_t file, std::vector<ScriptMethodLines>& out) override;
    bool GetOption(const std::string& name, std::string& value) override;
    bool SetOption(const std::string& name, int32_t integer, bool boolean) override;
    bool ReportCaughtExceptions(bool on) override;
    void SetVariable(uint64_t parent, const std::string& name, const ScriptTypedText& value) override;
    void CallFunction(bool construct, uint32_t frame, const ScriptTypedText& target, const std::string& name,
                      const std::vector<ScriptTypedText>& args, DataRecorder& out) override;
    void Evaluate(uint8_t op, const ScriptTypedText& left, const ScriptTypedText& right, DataRecorder& out) override;
    // A number as identifiers are written: hexadecimal after 0x, otherwise in base (the
    // letters a-f count 10-15 in either); false for empty or overlong texts and other
    // characters.
    static bool parseIdentifier(const std::string& text, uint64_t base, uint64_t& out);
    // The script value the debugger's typed text stands for.
    corvex::Atom parseTypedValue(const ScriptTypedText& value);

    // ---- values as the debugger's variable records carry them (ScriptValueRecords.cpp)
    // One record; unless force is set a function value is left out.
    void writeVariable(DataRecorder& out, corvex::Atom parent, const std::string& name, uint32_t flags,
                       corvex::Atom value, bool force);
    // The value's form for its type code; objects and namespaces stay alive until the stop ends.
    void writeValue(DataRecorder& out, corvex::Atom value, uint16_t type);
    // The declared members level by level, the dynamic properties, those of the prototypes
    // and the statics of the classes in the value's class scope; an XML value's children first.
    void enumerateMembers(kestrel_api::ScriptMemberVisitor& visitor, corvex::Atom value, bool includeMethods,
                          bool withHeadings = false);
    // The declared members from traits up its bases, each level under its heading when asked;
    // ownLevelOnly: the first level alone, as a class's statics.
    void enumerateTraits(kestrel_api::ScriptMemberVisitor& visitor, corvex::Traits* traits, corvex::Atom value,
                         bool ownLevelOnly, bool includeMethods, bool withHeadings);
    void enumerateTraitsLevel(kestrel_api::ScriptMemberVisitor& visitor, corvex::Traits* traits, corvex::Atom value,
                              bool ownLevelOnly, bool includeMethods);
    void enumerateScopeClasses(kestrel_api::ScriptMemberVisitor& visitor, corvex::Atom value, bool includeMethods,
                               bool withHeadings);
    // The entries of the frame's scope chain, innermost first, as variables "0", "1", ...
    // under parent.
    void forEachScopeEntry(uint32_t frameIndex, kestrel_api::ScriptMemberVisitor& visitor, corvex::Atom parent);
    // The world a value belongs to: an object's own, else that of the innermost frame whose
    // receiver is an object; null when there is none.
    corvex::Toplevel* toplevelOf(corvex::Atom value);
    // The object's printed form.
    std::string classText(corvex::ScriptObject* object);
    // A member's name as the debugger sees it: qualified unless the namespace is public.
    std::string memberName(corvex::Namespace* ns, corvex::String* local);
    // The parsed form of such a name; false when a namespace it names is unknown.
    bool parseName(const std::string& text, corvex::Multiname& out);
    // An identifier the debugger was given during this stop, as the value it stands for;
    // undefined for any other number.
    corvex::Atom pinnedValue(uint64_t id);
    // Keeps the object or namespace alive, and its identifier valid, until the stop ends.
    void pin(corvex::Atom value);

private:
    // A reported exception stops the script when the debugger asked for stops at faults.
    void stopAtFault();
    struct SourceFile {
        corvex::DebugSourceRecord* record;  // kept by the base's block records
        uint32_t id;
        bool first;  // the first record of its name: the one announced
        ScriptPlayer* movie;  // whose code it is; null for the player's own
        bool gone = false;    // its movie went and the debugger heard it removed
    };
    struct Watch {
        uint16_t tag;
        corvex::Atom object;
        corvex::String* name;  // interned
        corvex::Atom holder;
        uint32_t slot;
        corvex::Atom value;
    };

    bool connected() const;
    // The announced file of a record; -1 when it was never announced.
    int32_t fileIdOf(corvex::DebugSourceRecord* record) const;
    int32_t fileIdOfName(corvex::String* name) const;
    void announce(size_t firstNew, bool stopBeforeRun, bool complete);
    void clearPins();
    // The watched values are kept alive by one table, rebuilt when they change.
    void keepWatchValues();
    corvex::Atom readSlot(corvex::Atom holder, uint32_t slot) const;
    // The value found for name in frame 0 (its receiver, locals, arguments and members); a
    // getter that throws sets the exception flag in flags.
    corvex::Atom findInFrame(const std::string& name, uint32_t* flags);
    // Runs script code for the debugger under a deadline of limitMs; an exception gives its
    // text as the value and sets the exception flag.
    corvex::Atom evaluate(int32_t limitMs, uint32_t* flags, const std::function<corvex::Atom()>& code);
    // Reads the property under the getter time limit.
    corvex::Atom evaluateGet(corvex::Atom holder, const corvex::Multiname& name, uint32_t* flags);
    // The object that holds the named member of value (value itself when no member is
    // found; found tells which) and the member's name, parsed; false when the name cannot be.
    bool findMember(corvex::Atom value, const std::string& name, corvex::Atom* holder, corvex::Multiname* parsed,
                    bool* found = nullptr);
    // The holder of a member that the frame's code sees by the name: of its receiver, its
    // scopes or its global object.
    bool findInScope(uint32_t frameIndex, const std::string& name, corvex::Atom* holder, corvex::Multiname* parsed);

    PlayerAvmCore* m_playerCore;
    PlayerDebuggerLink* m_agent = nullptr;
    CorePlayer* m_player = nullptr;
    corvex::AtomTableObject* m_pinned = nullptr;
    corvex::AtomTableObject* m_watchValues = nullptr;
    std::vector<SourceFile> m_files;
    std::vector<Watch> m_watches;
    // The breakpoints set, by file and line, so that all can be cleared.
    std::vector<std::pair<uint32_t, uint32_t>> m_breakpoints;
    // Used only without an agent that counts for the player.
    uint32_t m_nextFileId = 1;
    bool m_blockSeen = false;
    bool m_enabled = false;
    bool m_inBreak = false;
};
