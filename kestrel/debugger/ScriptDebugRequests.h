#pragma once
// What the agent asks of the ActionScript 3 side of debugging (the script machine's
// debugger, which lives with the machine), and what that side reports through the agent.
// Plain data only: the agent knows nothing of the machine.
#include <cstdint>
#include <string>
#include <vector>

class DataRecorder;

// One frame of a stopped ActionScript 3 call stack, innermost first. file is the file
// identifier the debugger was told of (-1 when the frame's file was never announced).
struct ScriptStackFrame {
    int32_t file = -1;
    int32_t line = 0;
    std::string name;
};

// A source file announced to the debugger.
struct ScriptSourceFile {
    uint32_t id = 0;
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
    // Whether a stop of ActionScript 3 code is in progress.
    virtual bool Stopped() = 0;
    // Takes the step at the current stop; false when nothing is stopped.
    virtual bool TakeStep(StepKind step) = 0;
    // A breakpoint at a line of an announced file; false when there is no code there.
    virtual bool SetBreakpoint(uint32_t file, uint32_t line) = 0;
    virtual bool ClearBreakpoint(uint32_t file, uint32_t line) = 0;
    // EvtValue's records for parent and name (parent 0: the innermost frame).
    virtual void GetValue(uint64_t parent, const std::string& name, uint32_t flags, DataRecorder& out) = 0;
    // EvtFrame's body for the frame index (0: innermost).
    virtual void GetFrame(uint32_t index, DataRecorder& out) = 0;
    // kind 0 removes the watch.
    virtual ScriptWatchResult SetWatch(uint64_t object, const std::string& name, uint16_t kind, uint16_t tag) = 0;
};
