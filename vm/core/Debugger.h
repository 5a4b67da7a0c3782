// The virtual machine's side of script debugging. The interpreter reports every change
// of source line and file, the method environments every entry and return; from these
// the debugger writes the trace lines, calls the script trace callback and decides when
// execution stops for a step request, a breakpoint or a watchpoint. What happens at a
// stop belongs to the embedding's subclass. It also keeps the records of the loaded
// blocks (source files, lines with code, breakpoints) and shows live frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"
#include "gc/ScriptValueVisitedSet.h"
#include "vm/core/ListImpl.h"

namespace corvex {

class AvmCore;
class CallStackEntry;
class CodeBuffer;
class DebugAbcRecord;
class DebugFrameView;
class DebugSourceRecord;
class Exception;
class MethodEnv;
class MethodInfo;
class PoolObject;
class ScriptObject;
class String;
class TextWriter;

class Debugger : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    // Trace levels, for the console and for the callback alike.
    enum TraceLevel : int32_t {
        kTraceOff = 0,
        kTraceMethods = 1,
        kTraceMethodsWithArgs = 2,
        kTraceMethodsAndLines = 3,
        kTraceMethodsWithArgsAndLines = 4,
    };
    // How far countFrames counts.
    static constexpr int32_t kMaxFrames = 500;

    // A step in progress. Depths are call-stack depths; -1 is none.
    struct StepRequest {
        bool active = false;
        int32_t returnDepth = -1;
        int32_t frameDepth = -1;
    };

    // Allocate with kAllocFlags in the core's collector.
    Debugger(AvmCore* core, int32_t traceLevel);
    ~Debugger() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // ---- what the embedding supplies
    // Execution stopped: the embedding's command loop runs on the core's thread. It may
    // issue a new step request or restore the one that was active.
    virtual void onBreak() = 0;
    // A thrown exception; true when it counts as reported.
    virtual bool onException(Exception* e, bool willBeCaught) = 0;
    // A method with a body was entered.
    virtual void onMethodEntry(MethodEnv* env) { (void)env; }
    // A block was decoded into pool: records its files and lines with code. The
    // embedding's override calls this first. name may be null.
    virtual void registerAbc(PoolObject* pool, CodeBuffer* code, String* name);
    // Whether a watched value changed, so execution stops.
    virtual bool checkWatchpoints() = 0;

    // ---- hooks of running code
    void debugLine(int32_t line);
    // The file of the innermost frame; nothing without a frame.
    void debugFile(String* file);
    // From the method environment's entry hook, with the new frame linked.
    void methodEntered(MethodEnv* env);

    // ---- stepping
    void requestStepInto();
    void requestStepOver();
    void requestStepOut();
    // Takes back the request that was active when the current stop began.
    void restoreStepRequest() { m_step = m_savedStep; }
    const StepRequest& stepRequest() const { return m_step; }
    const StepRequest& savedStepRequest() const { return m_savedStep; }

    // ---- trace settings
    int32_t traceLevel() const { return m_traceLevel; }
    void setTraceLevel(int32_t level) { m_traceLevel = level; }
    int32_t callbackLevel() const { return m_callbackLevel; }
    void setCallbackLevel(int32_t level) { m_callbackLevel = level; }
    // Called with (file, line, method name, arguments text); null removes it.
    ScriptObject* traceCallback() const { return m_traceCallback; }
    void setTraceCallback(ScriptObject* callback);

    // ---- records and frames
    int32_t fileRecordCount() const { return int32_t(m_abcRecords.length()); }
    DebugAbcRecord* fileRecordAt(int32_t index) const;
    // The record of a registered pool, or null.
    DebugAbcRecord* recordOf(PoolObject* pool) const;
    bool setBreakpointIn(DebugSourceRecord* file, int32_t line);
    bool clearBreakpointIn(DebugSourceRecord* file, int32_t line);
    // A view of the frame index steps out from the innermost (0); null for a negative
    // index or past the outermost frame.
    DebugFrameView* getFrame(int32_t index);
    // Frames on the call stack, at most kMaxFrames.
    int32_t countFrames() const;

    AvmCore* core() const { return m_core; }

private:
    bool shouldStop(CallStackEntry* entry, int32_t oldLine, int32_t line);
    void stop();
    void scanMethod(DebugAbcRecord* record, MethodInfo* method, const uint8_t* start, const uint8_t* end);
    // The trace writers; each runs only outside another.
    void traceMethod(MethodEnv* env);
    void traceLine(CallStackEntry* entry, int32_t line);
    void callTraceCallback(CallStackEntry* entry, int32_t line, bool withArgs);
    void writeElapsed(TextWriter& w) const;
    void writeArguments(TextWriter& w);
    // The display name of the method, or "<unknown>".
    String* displayName(MethodInfo* m, bool includeAll) const;

    AvmCore* m_core;
    int32_t m_traceLevel;
    int32_t m_callbackLevel = 0;
    ScriptObject* m_traceCallback = nullptr;
    bool m_inTrace = false;
    uint32_t m_startTimeMs;
    StepRequest m_step;
    StepRequest m_savedStep;
    GCList<DebugAbcRecord*> m_abcRecords;
    ScriptValueVisitedSet m_poolIndex;  // pool address -> index in m_abcRecords
};

}  // namespace corvex
