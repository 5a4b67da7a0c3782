/*
 * These routines are fixed-signature entry points, wrapped as call descriptors, that keep the
 * core's call-stack chain and the debugger in step with a compiled method. The calls of one
 * invocation share the entry area in its frame: enter or adopt constructs a CallStackEntry there,
 * and resume and exit then treat the same bytes as that entry, so one of the first two must have
 * run before them.
 */
#include "vm/jit/codegen/DebugHelpers.h"

#include <new>

#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/Debugger.h"
#include "vm/core/MethodEnv.h"
#include "vm/jit/codegen/RoutineCall.h"

namespace corvex::jit {
namespace {

void enterForDebugger(MethodEnv* env, void* area, void* cells, const uint8_t* tags, intptr_t* offsetCell) noexcept {
    // The frame holds no entry yet: one is made unlinked, then linked as the interpreter's.
    auto* entry = new (area) CallStackEntry(env->core(), nullptr);
    env->debugEnter(entry, cells, tags, offsetCell);
}

// Nothing is constructed here: the chain's head is simply pointed back at the entry already in the
// area, so deeper entries that the throw left linked drop out of the chain.
void resumeForDebugger(MethodEnv* env, void* area) noexcept {
    env->core()->callStack = static_cast<CallStackEntry*>(area);
}

void adoptForDebugger(MethodEnv* env, void* area, void* cells, const uint8_t* tags, intptr_t* offsetCell) noexcept {
    AvmCore* core = env->core();
    CallStackEntry* running = core->callStack;
    String* file = nullptr;
    int32_t line = 0;
    if (running && running->env == env) {
        file = running->file;
        line = running->line;
        // The interpreter's own exit of it later finds it unlinked and does nothing.
        running->exit();
    }
    auto* entry = new (area) CallStackEntry(core, nullptr);
    entry->initMethodFrame(env, env->method(), cells, tags, offsetCell);
    entry->file = file;
    entry->line = line;
}

void exitForDebugger(MethodEnv* env, void* area) noexcept { env->debugExit(static_cast<CallStackEntry*>(area)); }

void lineForDebugger(AvmCore* core, int32_t line) noexcept {
    if (Debugger* d = core->debugger) d->debugLine(line);
}

void fileForDebugger(AvmCore* core, String* file) noexcept {
    if (Debugger* d = core->debugger) d->debugFile(file);
}

using namespace call_codes;

}  // namespace

const DebugHelperTable& debugHelpers() {
    static const DebugHelperTable table{
        .debugEnter = routineCall(&enterForDebugger, V, {Q, Q, Q, Q, Q}, false, "debugEnter"),
        .debugResume = routineCall(&resumeForDebugger, V, {Q, Q}, false, "debugResume"),
        .debugAdopt = routineCall(&adoptForDebugger, V, {Q, Q, Q, Q, Q}, false, "debugAdopt"),
        .debugExit = routineCall(&exitForDebugger, V, {Q, Q}, false, "debugExit"),
        .debugLine = routineCall(&lineForDebugger, V, {Q, I}, false, "debugLine"),
        .debugFile = routineCall(&fileForDebugger, V, {Q, Q}, false, "debugFile"),
    };
    return table;
}

// Rounds up to a multiple of 8, so a size of 90 would reserve 96 bytes.
size_t callStackEntryBytes() { return (sizeof(CallStackEntry) + 7) & ~size_t(7); }

}  // namespace corvex::jit
