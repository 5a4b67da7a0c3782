#pragma once
// What the agent asks of the ActionScript 3 side of debugging (the script machine's
// debugger, which lives with the machine), and what that side reports through the agent.
// Plain data only: the agent knows nothing of the machine.
#include <strings.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

class DataRecorder;
class ScriptPlayer;

// One frame of a stopped ActionScript 3 call stack, innermost first. file is the file
// identifier the debugger was told of (-1 when the frame's file was never announced).
struct ScriptStackFrame {
    int32_t file = -1;
    int32_t line = 0;
    std::string name;
};

// A source file announced to the debugger, and the movie whose code it is (null: none).
struct ScriptSourceFile {
    uint32_t id = 0;
    std::string name;
    ScriptPlayer* movie = nullptr;
};

// A value as the debugger writes it: a type name ("string", "number", "boolean", "null",
// "object" for an identifier it was given; others mean undefined) and its text.
struct ScriptTypedText {
    std::string type;
    std::string text;
};

inline bool ScriptTypeIs(const ScriptTypedText& v, const char* type) { return strcasecmp(v.type.c_str(), type) == 0; }

// The number a "number" value stands for: Infinity, -Infinity, NaN, or the text read
// whole as a number (NaN when it is not one).
inline double ScriptNumberOf(const std::string& text) {
    if (text == "Infinity") return HUGE_VAL;
    if (text == "-Infinity") return -HUGE_VAL;
    if (text.empty()) return std::nan("");
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    return end && *end == 0 ? parsed : std::nan("");
}

// One method of a source file, as the machine recorded it while reading the method's line
// instructions.
struct ScriptMethodLines {
    uint32_t offset = 0;  // the lowest code offset that has a line
    uint32_t firstLine = 0;
    uint32_t lastLine = 0;
    std::string name;
};

// The reply fields of a watch request.
struct ScriptWatchResult {
    bool handled = false;  // false: the object is not one of the machine's
    uint16_t result = 0;
    uint16_t previousKind = 0;
    uint16_t previousTag = 0;
};

class ScriptDebugRequests {
public:
    // Steps the debugger asks for at a stop.
    enum StepKind : int32_t { kStepInto = 0, kStepOut = 1, kStepOver = 2, kStepResume = 4 };

    virtual ~ScriptDebugRequests() = default;
    // The agent goes away: nothing may be reported to it any more.
    virtual void AgentGone() = 0;
    // A debugger connected: debugging starts even when no movie asked for it, and the
    // source files known so far are announced.
    virtual void DebuggerConnected() = 0;
    // A movie's enable-debugger tag gave a password: the machine debugs from now on.
    virtual void EnableDebugging() {}
    // Whether a stop of ActionScript 3 code is in progress.
    virtual bool Stopped() = 0;
    // The player reported a fault that break_on_fault stops at: code of the machine that is
    // running stops where it is; with none running nothing happens.
    virtual void EnterDebugger() {}
    // Takes the step at the current stop; false when nothing is stopped.
    virtual bool TakeStep(StepKind step) = 0;
    // A breakpoint at a line of an announced file; false when there is no code there.
    virtual bool SetBreakpoint(uint32_t file, uint32_t line) = 0;
    virtual bool ClearBreakpoint(uint32_t file, uint32_t line) = 0;
    virtual void ClearAllBreakpoints() = 0;
    // EvtValue's records for parent and name (parent 0: the innermost frame).
    virtual void GetValue(uint64_t parent, const std::string& name, uint32_t flags, DataRecorder& out) = 0;
    // EvtFrame's body for the frame index (0: innermost).
    virtual void GetFrame(uint32_t index, DataRecorder& out) = 0;
    // Sets the member (or, parent 0, the innermost frame's local or argument); setters run.
    virtual void SetVariable(uint64_t parent, const std::string& name, const ScriptTypedText& value) = 0;
    // EvtCallFunctionResult's body: the call (or construction) of the target's function
    // member, or of the function the name finds from the frame when there is no target.
    virtual void CallFunction(bool construct, uint32_t frame, const ScriptTypedText& target, const std::string& name,
                              const std::vector<ScriptTypedText>& args, DataRecorder& out) = 0;
    // EvtEvaluateResult's body after the request number: is, instanceof, in or as.
    virtual void Evaluate(uint8_t op, const ScriptTypedText& left, const ScriptTypedText& right, DataRecorder& out) = 0;
    // The methods of the file in the file's order, when the movie's code has that file;
    // false when it does not.
    virtual bool FileMethods(ScriptPlayer* movie, uint32_t file, std::vector<ScriptMethodLines>& out) = 0;
    // kind 0 removes the watch.
    virtual ScriptWatchResult SetWatch(uint64_t object, const std::string& name, uint16_t kind, uint16_t tag) = 0;
    // The machine's own options ("getter_timeout", "setter_timeout", "verbose", "trace"; to
    // set, "astrace" in place of "trace"); false for any other name.
    virtual bool GetOption(const std::string& name, std::string& value) = 0;
    virtual bool SetOption(const std::string& name, int32_t integer, bool boolean) = 0;
    // Whether exceptions a handler will catch are reported too; answers the setting now in force.
    virtual bool ReportCaughtExceptions(bool on) = 0;
};
