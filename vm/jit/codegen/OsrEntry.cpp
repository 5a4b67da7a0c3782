#include "vm/jit/codegen/OsrEntry.h"

#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/MethodFrame.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/OsrDescriptor.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/codegen/RoutineCall.h"

namespace corvex::jit {
namespace {

// Moves the interpreter frame's values into the compiled frame's cells, each in the form
// the verifier's state at the loop header gives its entry (and under a debugger with its
// tag); the state is freed after.
// The scope entries above the live depth hold null, as the interpreter's own do, so that
// the debugger's frame views and the collector see only proper atoms there.
void adjustFrame(MethodFrame* record, void* debugEntry, uint64_t* cells, uint8_t* tags) noexcept {
    MethodEnv* env = record->env();
    AvmCore* core = env->core();
    ExecMgr* mgr = core->execMgr();
    OsrDescriptor* osr = mgr->currentOsr();
    const FrameState* fs = osr->frameState();
    const Atom* interpFrame = osr->interpFrame();
    MethodInfo* m = env->method();
    TextWriter* trace = core->isVerbose(ExecMgr::kVerboseInterp, m) ? &core->console : nullptr;
    const int32_t scopeTop = fs->scopeBase + fs->scopeDepth;
    const int32_t stackTop = fs->stackBase + fs->stackDepth;
    if (trace) {
        trace->write("osr-adjust_frame ").writeInt(m->methodId()).write(" ").writeMethod(m);
        trace->write(" scopeTop=").writeInt(scopeTop).write(" stackTop=").writeInt(stackTop).write("\n");
    }
    if (!debugEntry) tags = nullptr;
    for (int32_t i = 0; i < fs->frameSize; i++) {
        const bool live = i < scopeTop || (i >= fs->stackBase && i < stackTop);
        const FrameValue& v = fs->value(i);
        // Scope entries keep the boxed form the name searches read.
        const bool scope = i >= fs->scopeBase && i < fs->stackBase;
        const LirCodegen::Kind k = scope ? LirCodegen::Kind::Other : LirCodegen::kindOf(v.traits);
        cells[i] = live ? LirCodegen::cellWord(interpFrame[i], k) : uint64_t(nullObjectAtom);
        if (tags) tags[i] = live ? LirCodegen::tagOfKind(k) : uint8_t(SLOT_atom);
        if (trace && live) {
            trace->write("osr-unbox ").writeInt(i).write(" type=").writeTraits(v.traits);
            trace->write(" notnull=")
                .writeInt(v.notNull ? 1 : 0)
                .write(" value=")
                .writeAtom(interpFrame[i])
                .write("\n");
        }
    }
    // The interpreter's record is the one below the entry's own: the call goes on as one
    // frame of the method, with the default XML namespace the interpreter's set.
    MethodFrame* interpreted = record->next();
    if (interpreted && interpreted->env() == env) record->takePlaceOf(*interpreted);
    osr->releaseFrameState();
    mgr->setCurrentOsr(nullptr);
}

}  // namespace

const CallDescriptor& osrAdjustFrame() {
    using namespace call_codes;
    static const CallDescriptor d = routineCall(&adjustFrame, V, {Q, Q, Q, Q}, false, "osr_adjust_frame");
    return d;
}

}  // namespace corvex::jit
