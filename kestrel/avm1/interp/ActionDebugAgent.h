#pragma once
// The debugger as the action loop sees it. A debugger that registers a movie puts itself in
// the movie's debug tables; code of that movie then asks it before each action, and reports
// its faults to it. Code of other movies never reaches it.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/avm1/object/ScriptAtom.h"
#include "kestrel/avm1/object/ScriptObject.h"
#include "kestrel/swf/MovieDebugInfo.h"

class ScriptPlayer;
class ScriptThread;

namespace avm1 {
class Interpreter;
class ScriptObject;
class ScriptFunctionObject;
class ScriptConstantPool;
class ScriptScopeNode;
struct ScriptVariable;
// The fault kinds the action loop reports, by the debugger's numbers: a set-target path that
// finds no clip, calls nested too deep, a with-scope refused, a walk over prototypes past its
// limit, a thrown value.
constexpr int32_t kDebugEventTargetNotFound = 0;
constexpr int32_t kDebugEventCallDepth = 1;
constexpr int32_t kDebugEventWithDepth = 2;
constexpr int32_t kDebugEventLevels = 3;
constexpr int32_t kDebugEventException = 5;
// The stepping state the debugger-stop action sets: stop at the next line, for that reason.
constexpr int32_t kDebugStepStopAction = 6;
// The accesses a debugger's watch stops at.
enum DebugWatchKind : uint16_t { kDebugWatchRead = 1, kDebugWatchWrite = 2 };
}  // namespace avm1

// What the running action shows the debugger of its frame, valid while the agent's call lasts.
struct ActionFrameView {
    avm1::Interpreter* interp = nullptr;
    ScriptPlayer* movie = nullptr;
    ScriptThread* target = nullptr;
    // The scope chain, innermost first, and the frame's registers.
    avm1::ScriptScopeNode* scope = nullptr;
    avm1::ScriptAtom* registers = nullptr;
    uint32_t registerCount = 0;
    avm1::ScriptAtom thisValue;
    // The offset of the action in its movie's file, the call depth (1 for a frame's block), and
    // where the running function's body starts in the file (-1 for a block).
    int32_t offset = 0;
    int32_t depth = 0;
    int32_t functionStart = -1;
};

// One active call or block of the interpreter, as a stop's call stack and the debugger's frame
// requests see it; the pointers hold while the interpreter stays stopped.
struct ActionCallFrame {
    ScriptPlayer* movie = nullptr;
    int32_t offset = -1;
    avm1::ScriptAtom thisValue;
    // "name(params)" for a named script function; empty for a block or an unnamed function.
    std::string text;
    // A call's local variables and its function (null for a block), its registers, the
    // arguments it was given, and the constant pool in force.
    avm1::ScriptObject* activation = nullptr;
    const avm1::ScriptFunctionObject* code = nullptr;
    const avm1::ScriptAtom* registers = nullptr;
    uint32_t registerCount = 0;
    int32_t argumentCount = 0;
    avm1::ScriptConstantPool* pool = nullptr;
};

class MovieDebugAgent {
public:
    // Before each action of a registered movie; a stop holds the player inside this call.
    virtual void BeforeAction(const ActionFrameView& frame) = 0;
    // A fault of the running code, by the debugger's event kinds, at the action it happened in;
    // `text` is the path a set-target did not find.
    virtual void ActionEvent(int32_t kind, const ActionFrameView& frame, const std::string& text) = 0;
    // The interpreter makes the script object of a clip of a registered movie before any of
    // the movie's code ran in it (a placed clip gets its class at once).
    virtual void InterpreterReached(avm1::Interpreter* interp) = 0;
    // The running code asks for a stop: the agent takes `state` as its stepping state and
    // notes that it changed, so that its next break check stops.
    virtual void SteppingRequested(int32_t state) = 0;

protected:
    ~MovieDebugAgent() = default;
};

// The objects scripts make and the members they store, for a debugger that follows them. An
// interpreter tells its sink when it goes; a sink that goes first unhooks itself.
class ActionNoticeSink {
public:
    virtual void ObjectMade(avm1::ScriptObject* object) = 0;
    // A clip's script object, made when scripts first reach the clip.
    virtual void ClipObjectMade(avm1::ScriptObject* object) = 0;
    virtual void MemberStored(avm1::ScriptObject* object, const std::string& name, const avm1::ScriptAtom& value,
                              uint32_t flags) = 0;
    // The collector frees the object, or the clip it stood for left the display list; the
    // object still exists during the call.
    virtual void ObjectGone(avm1::ScriptObject* object) = 0;
    // A read or write (avm1::DebugWatchKind) of a member while the interpreter's debug
    // watches are on; `member` is the slot read or written, `value` what it gave or took.
    virtual void MemberAccessed(avm1::ScriptVariable* member, const avm1::ScriptAtom& value, uint16_t kind) = 0;
    virtual void InterpreterGone(avm1::Interpreter* interp) = 0;
    // A debugger is connected now: calls that arrived while code ran are carried out after it.
    virtual bool DebuggerConnected() const { return false; }
    // Code starts running with `scope` (its timeline's object) as its scope; null: it ended.
    virtual void ScopeEntered(avm1::ScriptObject* scope) { (void)scope; }
    // A function object defined with a name.
    virtual void FunctionNamed(avm1::ScriptObject* function, const std::string& name) {
        (void)function;
        (void)name;
    }
    // A getter property was added to the object (Object.addProperty): its value may be new.
    virtual void GetterPropertyAdded(avm1::ScriptObject* object) { (void)object; }
    // A built-in class's constructor made the object an instance: the values of the getter
    // properties it meets along its prototypes are new to a debugger.
    virtual void InstanceMade(avm1::ScriptObject* object) { (void)object; }
    // A global object was built (a domain's first code, or after the player reset its
    // security): it is the one the debugger's fixed id names from now on.
    virtual void GlobalsChanged(avm1::ScriptObject* global) { (void)global; }

protected:
    ~ActionNoticeSink() = default;
};
