// findpropstrict, findproperty and getlex of a name whose holder the verifier knows: a
// scope entry of the method, an outer scope, the method's own global or the global of
// another script of the domain. The search the interpreter makes looks at the local scope
// entries by their values' types, at the outer scopes by their static types and then at
// the defining script; compiled code takes the holder where the types leave no other
// answer. A with scope, which answers by its value's properties, leaves the search to the
// interpreter's routine.
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/Verifier.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/codegen/NativeWords.h"
#include "vm/jit/codegen/RoutineCall.h"

namespace corvex {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
int32_t vtableInitField() { return int32_t(offsetof(VTable, init)); }
#pragma GCC diagnostic pop

// The defining script's global, its initializer run first when it has none, kept in the
// table for the next look-up.
Atom initializedScriptGlobal(MethodEnv* env, int32_t index) noexcept {
    const uint32_t i = uint32_t(index);
    ScriptObject* found = env->finddef(env->method()->pool()->getPrecomputedMultiname(i));
    FinddefTable* table = env->abcEnv() ? env->abcEnv()->finddefTable() : nullptr;
    if (table && i < table->count()) table->set(i, found);
    return found->toAtom();
}

const CallDescriptor kInitializedScriptGlobal =
    jit::routineCall(&initializedScriptGlobal, kCallQuad, {kCallQuad, kCallInt32}, false, "scriptGlobal");

}  // namespace

bool LirCodegen::findsName(uint8_t op) { return op == OP_findpropstrict || op == OP_findproperty || op == OP_getlex; }

bool LirCodegen::scopeBinds(Traits* t, const Multiname* name, bool* binds) {
    Binding b = BKIND_NONE;
    if (!t || catchException(m_core, [&] { b = getBinding(m_toplevel, t, name); })) return false;
    *binds = bindingKind(b) != BKIND_NONE;
    return true;
}

bool LirCodegen::boundScopeFind(const uint8_t* pc, uint32_t opcode, uint32_t operand, Traits* type) {
    const ScopeTypeChain* outer = m_method->declaringScope();
    const int32_t outerSize = outer ? outer->size : 0;
    const int32_t depth = m_state->scopeDepth;
    const uint8_t* p = pc + 1;
    const Multiname* name = m_pool->getPrecomputedMultiname(readU32(p));
    // Below a with scope the search looks at every entry's properties.
    if (m_state->withBase >= 0) return false;
    // Where the answer comes from: a local entry, an outer scope, or a script's global.
    enum class From { Local, Outer, OwnGlobal, OtherGlobal } from;
    int32_t index = 0;
    Traits* holderType = nullptr;
    switch (opcode) {
        case OP_getscopeobject:
            from = From::Local;
            index = int32_t(operand);
            if (index >= depth) return false;
            holderType = m_state->scopeValue(index).traits;
            break;
        case OP_getouterscope:
            index = int32_t(operand);
            if (index >= outerSize) return false;
            from = index == 0 ? From::OwnGlobal : From::Outer;
            holderType = type;
            break;
        case OP_getglobalscope:
            if (outerSize != 0 || depth == 0) return false;
            from = From::OwnGlobal;
            holderType = m_state->scopeValue(0).traits;
            break;
        case OP_finddef: {
            Traits* globalType = outerSize > 0 ? outer->entryTraits(0) : depth > 0 ? m_state->scopeValue(0).traits
                                                                                     : nullptr;
            from = type && type == globalType ? From::OwnGlobal : From::OtherGlobal;
            holderType = type;
            break;
        }
        default:
            return false;
    }
    if (!holderType) return false;
    if (from == From::OwnGlobal && outerSize == 0 && (depth == 0 || m_state->scopeValue(0).isWith)) return false;
    // The local entries the search looks at before the answer, by their values' types: the
    // bottom one with outer scopes by the chain's type when the chain records it, without
    // outer scopes the bottom one is the global and not among them.
    const int32_t lowest = from == From::Local ? index + 1 : outerSize == 0 ? 1 : 0;
    const bool bottomTypeKnown = outerSize > 0 && outer->fullsize > outerSize;
    for (int32_t i = depth - 1; i >= lowest; i--) {
        const FrameValue& v = m_state->scopeValue(i);
        const bool byChain = i == 0 && bottomTypeKnown;
        Traits* t = byChain ? outer->entryTraits(outerSize) : v.traits;
        bool binds = false;
        if (v.isWith || !scopeBinds(t, name, &binds) || binds) return false;
        if (!byChain && !Verifier::exactScopeType(t)) {
            // A value of a subtype may bind the name: the holder, and with it the type the
            // verifier gives it, would be another object's. The verifier leaves such
            // a name to the search; this guards that.
            m_handledPc = pc;
            decline("a scope entry whose value's own type may hold the name");
            return true;
        }
    }
    if (from == From::Local && index == 0 && bottomTypeKnown) {
        // The search asks the chain's type of the bottom entry, not its value's.
        bool binds = false;
        if (!scopeBinds(outer->entryTraits(outerSize), name, &binds) || !binds) return false;
    }
    if (from != From::Local) {
        const int32_t outerLowest = from == From::Outer ? index + 1 : 1;
        for (int32_t i = outerSize - 1; i >= outerLowest; i--) {
            bool binds = false;
            if (outer->isWith(i) || !scopeBinds(outer->entryTraits(i), name, &binds) || binds) return false;
        }
    }
    if (*pc == OP_getlex) {
        // The read that follows is written as the slot read the verifier asks for next.
        Binding b = BKIND_NONE;
        if (catchException(m_core, [&] { b = getBinding(m_toplevel, holderType, name); }) || !bindingIsSlot(b))
            return false;
    } else {
        m_handledPc = pc;
    }
    const int32_t dest = m_state->sp() + 1;
    switch (from) {
        case From::Local: store(dest, load(m_state->scopeBase + index)); break;
        case From::Outer: {
            // The environment's chain has the shape of the declaring chain.
            store(dest, m_w->emitLoad(LIR_ldq, loadEnvScope(), int32_t(ScopeChain::scopesOffset()) + 8 * index, jit::kOther,
                                      LoadQualifier::Normal));
            break;
        }
        case From::OwnGlobal: {
            Traits* t = nullptr;
            store(dest, globalObject(&t));
            break;
        }
        case From::OtherGlobal: {
            p = pc + 1;
            otherScriptGlobal(dest, readU32(p));
            break;
        }
    }
    return true;
}

void LirCodegen::otherScriptGlobal(int32_t dest, uint32_t index) {
    // The defining script's global, kept in the pool environment's table (the helper runs
    // the script's initializer on the first look-up) ...
    findDefinition(dest, index);
    // ... while its script still has it: one whose initializer threw, with the global kept
    // by a look-up from within, runs the initializer again, as the search does.
    // The entry is not the frame's yet: its cell, not its kind, says what it holds.
    LirIns* found = loadCell(dest, LIR_ldq);
    int32_t disp = 0;
    LirIns* base = jit::objectFieldBase(found, int32_t(ScriptObject::vtableOffset()), &disp);
    LirIns* vt = m_w->emitLoad(LIR_ldq, base, disp, jit::kOther, LoadQualifier::Normal);
    LirIns* script = m_w->emitLoad(LIR_ldq, vt, vtableInitField(), jit::kOther, LoadQualifier::Normal);
    LirIns* global = m_w->emitLoad(LIR_ldq, script, int32_t(ScriptEnv::globalOffset()), jit::kOther,
                                   LoadQualifier::Normal);
    LirIns* kept = m_w->emitBranch(LIR_jt, op2(LIR_eqq, global, jit::untaggedPointer(m_w, found)), nullptr);
    store(dest, call(cold(kInitializedScriptGlobal), {m_env, imm(int32_t(index))}));
    if (kept) kept->setBranchTarget(m_w->emit0(LIR_label));
    forget(dest);
}

}  // namespace corvex
