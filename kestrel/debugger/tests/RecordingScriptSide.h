/*
 * Answers debugger requests with small predictable replies and keeps what was asked in public
 * members, so a test can check both ends of the exchange. A test sets the flags and pointers it
 * needs, hands the object to the agent, then reads the counters and lists. Requests that write to
 * a DataRecorder end in one shared step, which can send a trace while the reply is still being
 * built. The pointers are borrowed and may stay null, which turns off what depends on them.
 */
#pragma once
// The script machine's side of debugging, as a stand-in that records what the agent asks.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/debugger/DataRecorder.h"
#include "kestrel/debugger/PlayerDebugger.h"
#include "kestrel/debugger/ScriptDebugRequests.h"

class RecordingScriptSide : public ScriptDebugRequests {
public:
    void AgentGone() override { gone = true; }
    void EnableDebugging() override { ++enables; }
    void DebuggerConnected() override {
        ++connects;
        // The agent is re-entered here, before its own connect callback has returned.
        if (announceTo) announceTo->ScriptFilesLoaded({{1, "main.as"}}, false, false);
    }
    bool Stopped() override { return stopped; }
    void EnterDebugger() override { ++entered; }
    bool TakeStep(StepKind step) override {
        steps.push_back(step);
        return stopped;
    }
    bool SetBreakpoint(uint32_t file, uint32_t line) override {
        set.push_back({file, line});
        return line == 11;
    }
    bool ClearBreakpoint(uint32_t file, uint32_t line) override {
        cleared.push_back({file, line});
        return true;
    }
    // Recorded as file 0, line 0.
    void ClearAllBreakpoints() override { cleared.push_back({0, 0}); }
    void GetValue(uint64_t parent, const std::string& name, uint32_t flags, DataRecorder& out) override {
        // Name x with parent 0 and flags 0 is logged as x@0/0.
        values.push_back(name + "@" + std::to_string(parent) + "/" + std::to_string(flags));
        out.WriteString("v");
        RunCodeThatTraces(out);
    }
    void GetFrame(uint32_t index, DataRecorder& out) override {
        // Frame 0 answers 100, which lets a test tell this reply from the older movie's own frame.
        out.WriteU32(index + 100);
        RunCodeThatTraces(out);
    }
    // Each of methodFiles in the movie it was told of: three methods, two of them starting on line 5.
    bool FileMethods(ScriptPlayer* movie, uint32_t file, std::vector<ScriptMethodLines>& out) override {
        // Without the null check a null movie would equal methodsMovie, which is null by default.
        if (!movie || movie != methodsMovie || std::find(methodFiles.begin(), methodFiles.end(), file) == methodFiles.end())
            return false;
        out = {{12, 5, 9, "Main/a"}, {30, 5, 6, "Main/b"}, {44, 10, 12, ""}};
        return true;
    }
    ScriptWatchResult SetWatch(uint64_t object, const std::string&, uint16_t kind, uint16_t tag) override {
        ScriptWatchResult r;
        r.handled = object == 77;
        r.result = 1;
        r.previousKind = kind;
        // Tag 7 comes back as 8, so the returned tag differs from the one sent; the cast wraps
        // 65535 to 0.
        r.previousTag = static_cast<uint16_t>(tag + 1);
        return r;
    }
    void SetVariable(uint64_t parent, const std::string& name, const ScriptTypedText& value) override {
        values.push_back("set " + name + "@" + std::to_string(parent) + "=" + value.type + ":" + value.text);
    }
    void CallFunction(bool construct, uint32_t frame, const ScriptTypedText& target, const std::string& name,
                      const std::vector<ScriptTypedText>& args, DataRecorder& out) override {
        std::string call = (construct ? "new " : "call ") + target.text + "." + name + "@" + std::to_string(frame);
        for (const ScriptTypedText& a : args) call += " " + a.type + ":" + a.text;
        values.push_back(call);
        out.WriteU8(static_cast<uint8_t>(args.size()));
        RunCodeThatTraces(out);
    }
    void Evaluate(uint8_t op, const ScriptTypedText& left, const ScriptTypedText& right, DataRecorder& out) override {
        values.push_back("op" + std::to_string(op) + " " + left.text + " " + right.text);
        out.WriteU8(op);
        RunCodeThatTraces(out);
    }
    // With tracesTo, the code a request runs (a getter, the called function) traces a line
    // halfway through the reply, which then goes on with one more byte.
    void RunCodeThatTraces(DataRecorder& out) {
        if (!tracesTo) return;
        // The caller has already written its part, so the trace goes out while that reply is
        // unfinished. For GetValue the reply is then "v", its terminator and this last byte.
        tracesTo->SendTrace("during");
        out.WriteU8(0xEE);
    }
    bool GetOption(const std::string& name, std::string& value) override {
        if (name != "getter_timeout") return false;
        value = std::to_string(getterLimit);
        return true;
    }
    bool SetOption(const std::string& name, int32_t integer, bool) override {
        if (name != "getter_timeout") return false;
        getterLimit = integer;
        return true;
    }
    bool ReportCaughtExceptions(bool on) override {
        // The result echoes the request: switching off returns false even though the new state was
        // stored.
        reportCaught = on;
        return on;
    }
    bool reportCaught = false;
    int32_t getterLimit = 1500;
    PlayerDebugger* announceTo = nullptr;
    PlayerDebugger* tracesTo = nullptr;
    ScriptPlayer* methodsMovie = nullptr;
    std::vector<uint32_t> methodFiles;
    bool stopped = false;
    bool gone = false;
    int connects = 0;
    int enables = 0;
    int entered = 0;
    std::vector<ScriptDebugRequests::StepKind> steps;
    std::vector<std::pair<uint32_t, uint32_t>> set, cleared;
    // One log in call order, shared by value reads, variable stores, calls and operators; frame
    // requests leave no entry.
    std::vector<std::string> values;
};
