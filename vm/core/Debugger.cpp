#include "vm/core/Debugger.h"

#include <new>

#include "vm/builtins/String.h"
#include "vm/builtins/VMPlatform.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CatchException.h"
#include "vm/core/CountedRef.h"
#include "vm/core/DebugAbcRecord.h"
#include "vm/core/DebugFrameView.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/TextWriter.h"
#include "vm/exec/MethodInfo.h"

namespace corvex {

namespace {

constexpr uint32_t kInitialRecordCapacity = 128;

}  // namespace

Debugger::Debugger(AvmCore* core, int32_t traceLevel)
    : m_core(core),
      m_traceLevel(traceLevel),
      m_startTimeMs(uint32_t(getCurrentTimeMillis())),
      m_abcRecords(core->getGC(), kInitialRecordCapacity) {
    m_poolIndex.init();
}

Debugger::~Debugger() {
    m_traceLevel = 0;
    m_callbackLevel = 0;
    m_inTrace = true;
    releaseCounted(m_traceCallback);
    m_traceCallback = nullptr;
    m_inTrace = false;
    m_poolIndex.destroy();
    m_abcRecords.destroy();
}

bool Debugger::gcTrace(GC* gc, size_t) {
    gc->markItem(m_traceCallback);
    m_abcRecords.gcTrace(gc);
    return false;
}

void Debugger::setTraceCallback(ScriptObject* callback) { GC::writeBarrierRC(&m_traceCallback, callback); }

// ---- the line hook and stepping

void Debugger::debugLine(int32_t line) {
    CallStackEntry* entry = m_core->callStack;
    if (!entry) return;
    const int32_t old = entry->line;
    entry->line = line;
    // -1 marks a return into this frame: the caller's line is reported again.
    if (line == old && old != -1) return;
    if (old != -1) traceLine(entry, line);
    if (shouldStop(entry, old, line)) stop();
}

bool Debugger::shouldStop(CallStackEntry* entry, int32_t old, int32_t line) {
    const int32_t depth = entry->depth;
    const StepRequest& r = m_step;
    // The stepping frame has returned.
    if (r.active && r.frameDepth != -1 && depth < r.frameDepth) return true;
    if (old == -1) return false;
    // Step into stops anywhere; over and out once back at or above their depth. Deeper
    // lines of a step over still meet their breakpoints and watchpoints below.
    if (r.active && (r.returnDepth == -1 || depth <= r.returnDepth)) return true;
    MethodInfo* m = entry->method;
    if (m && m->bodyPosition && entry->file) {
        if (DebugAbcRecord* record = m->sourceFile()) {
            DebugSourceRecord* file = record->findFile(entry->file);
            if (file && file->hasBreakpoint(line)) return true;
        }
    }
    return checkWatchpoints();
}

// The request active at this stop stays restorable while the embedding runs; stops
// inside its command loop (a script evaluated there) nest.
void Debugger::stop() {
    const StepRequest outer = m_savedStep;
    m_savedStep = m_step;
    m_step = StepRequest();
    onBreak();
    m_savedStep = outer;
}

void Debugger::debugFile(String* file) {
    if (CallStackEntry* entry = m_core->callStack) entry->file = file;
}

void Debugger::requestStepInto() {
    CallStackEntry* entry = m_core->callStack;
    m_step.active = true;
    m_step.returnDepth = -1;
    m_step.frameDepth = entry ? entry->depth : 0;
}

void Debugger::requestStepOver() {
    CallStackEntry* entry = m_core->callStack;
    m_step.active = true;
    m_step.returnDepth = m_step.frameDepth = entry ? entry->depth : 0;
}

void Debugger::requestStepOut() {
    CallStackEntry* entry = m_core->callStack;
    const int32_t depth = entry ? entry->depth : 0;
    m_step.active = true;
    m_step.returnDepth = depth - 1;
    m_step.frameDepth = depth;
}

// ---- method entry and the trace

void Debugger::methodEntered(MethodEnv* env) {
    traceMethod(env);
    if (!env->method()->isNative()) onMethodEntry(env);
}

String* Debugger::displayName(MethodInfo* m, bool includeAll) const {
    String* name = m ? m->getMethodName(includeAll) : nullptr;
    return name;
}

void Debugger::writeElapsed(TextWriter& w) const {
    w.writeUInt(uint32_t(getCurrentTimeMillis()) - m_startTimeMs);
}

void Debugger::writeArguments(TextWriter& w) {
    DebugFrameView* view = getFrame(0);
    Atom* args = nullptr;
    int32_t count = 0;
    if (!view || !view->arguments(&args, &count) || !args) return;
    for (int32_t i = 0; i < count; i++) {
        if (i) w.write(",");
        w.writeAtom(args[i]);
    }
}

void Debugger::traceMethod(MethodEnv* env) {
    if (m_inTrace) return;
    m_inTrace = true;
    CallStackEntry* entry = m_core->callStack;
    if (m_traceCallback && m_callbackLevel > 0) callTraceCallback(entry, 0, true);
    MethodInfo* m = env ? env->method() : nullptr;
    if (m_traceLevel > 0 && m) {
        TextWriter& w = m_core->console;
        writeElapsed(w);
        w.write(" DIDIDE: MTHD ");
        String* name = displayName(m, false);
        if (name && name->length() > 0) w.writeString(name);
        else w.write("<unknown>");
        w.write(" (");
        if ((m_traceLevel == kTraceMethodsWithArgs || m_traceLevel == kTraceMethodsWithArgsAndLines) && entry)
            writeArguments(w);
        w.write(")\n");
    }
    m_inTrace = false;
}

void Debugger::traceLine(CallStackEntry* entry, int32_t line) {
    if (m_inTrace) return;
    m_inTrace = true;
    if (m_traceCallback && m_callbackLevel >= kTraceMethodsAndLines) callTraceCallback(entry, line, false);
    if (m_traceLevel >= kTraceMethodsAndLines) {
        TextWriter& w = m_core->console;
        writeElapsed(w);
        w.write(" DIDIDE: LINE ").write("   ").writeInt(line);
        if (entry->file) w.write("\t\t ").writeString(entry->file).write("\n");
        else w.write("\t\t ??? \n");
    }
    m_inTrace = false;
}

// The callback is script code: what it throws is dropped, the traced code goes on.
void Debugger::callTraceCallback(CallStackEntry* entry, int32_t line, bool withArgs) {
    if (!entry || !entry->env) return;
    AvmCore* core = m_core;
    String* empty = core->emptyString();
    String* name = entry->method ? displayName(entry->method, true) : nullptr;
    String* args = empty;
    if (withArgs && (m_callbackLevel == kTraceMethodsWithArgs || m_callbackLevel == kTraceMethodsWithArgsAndLines)) {
        StringBuilder sb(core->getGC());
        TextWriter w(core);
        w.setSink(&sb);
        writeArguments(w);
        args = sb.toString(core);
    }
    ScriptObject* callback = m_traceCallback;
    Atom argv[5] = {callback->toAtom(), (entry->file ? entry->file : empty)->toAtom(), core->intToAtom(line),
                    (name ? name : empty)->toAtom(), args->toAtom()};
    catchException(core, [&] { callback->call(4, argv); });
}

}  // namespace corvex
