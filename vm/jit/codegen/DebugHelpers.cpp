#include "vm/jit/codegen/DebugHelpers.h"

#include <new>

#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/Debugger.h"
#include "vm/core/MethodEnv.h"
#include "vm/jit/codegen/RoutineCall.h"

namespace corvex::jit {
namespace {

void enterForDebugger(MethodEnv* env, void* area, void* cells, const uint8_t* kinds) noexcept {
    // The frame holds no entry yet: one is made unlinked, then linked as the interpreter's.
    auto* entry = new (area) CallStackEntry(env->core(), nullptr);
    env->debugEnter(entry, cells, kinds, nullptr);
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
        .debugEnter = routineCall(&enterForDebugger, V, {Q, Q, Q, Q}, false, "debugEnter"),
        .debugExit = routineCall(&exitForDebugger, V, {Q, Q}, false, "debugExit"),
        .debugLine = routineCall(&lineForDebugger, V, {Q, I}, false, "debugLine"),
        .debugFile = routineCall(&fileForDebugger, V, {Q, Q}, false, "debugFile"),
    };
    return table;
}

size_t callStackEntryBytes() { return (sizeof(CallStackEntry) + 7) & ~size_t(7); }

}  // namespace corvex::jit
