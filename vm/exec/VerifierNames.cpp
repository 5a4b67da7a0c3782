// The verifier's rules for the instructions that name properties, look names up in the
// scope chain, call, construct or access slots. Names and calls are not bound early: each
// is checked and handed on in its general form, typed as precisely as the frame allows.
// Early binding (scope lookups, slot and method bindings of the receiver's type) belongs
// where the comments below say "bound form".
#include "vm/core/AvmCore.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/RestArrayUseTracker.h"
#include "vm/exec/Verifier.h"

namespace corvex {

Traits* Verifier::vectorElementType(const FrameValue& receiver, const Multiname& m, const FrameValue& index) {
    if (!receiver.traits || !(m.flags & Multiname::RTNAME) || m.isAttr()) return nullptr;
    const bool publicName = (m.flags & Multiname::NSSET)
                                ? m.getNsset() && m.getNsset()->containsPublic()
                                : m.ns && !(m.flags & Multiname::RTNS) && static_cast<Namespace*>(m.ns)->isPublic();
    if (!publicName) return nullptr;
    Traits* const INT = builtin(BUILTIN_int);
    Traits* const UINT = builtin(BUILTIN_uint);
    Traits* const NUMBER = builtin(BUILTIN_number);
    if (!index.traits || (index.traits != INT && index.traits != UINT && index.traits != NUMBER)) return nullptr;
    if (receiver.traits == builtin(BUILTIN_vectorInt)) return INT;
    if (receiver.traits == builtin(BUILTIN_vectorUint)) return UINT;
    if (receiver.traits == builtin(BUILTIN_vectorDouble)) return NUMBER;
    return nullptr;
}

Traits* Verifier::readBindingType(Traits* t, const Multiname& m) {
    if (!t || !m.name || !m.ns || (m.flags & (Multiname::RTNS | Multiname::RTNAME))) return nullptr;
    t->resolveSignatures(toplevel);
    TraitsBindings* b = t->getTraitsBindings();
    const Binding binding = (m.flags & Multiname::NSSET) ? b->findBinding(m.name, m.getNsset())
                                                         : b->findBinding(m.name, static_cast<Namespace*>(m.ns));
    if (binding == kAmbiguousBinding) return nullptr;
    if (bindingIsSlot(binding)) return b->getSlotType(bindingId(binding));
    if (bindingKind(binding) == BKIND_GET || bindingKind(binding) == BKIND_GETSET) {
        MethodInfo* getter = b->getMethod(bindingId(binding));
        getter->resolveSignature(toplevel);
        return getter->getMethodSignature()->returnType;
    }
    return nullptr;
}

bool Verifier::readRestArgument(const uint8_t* pc, uint32_t multinameIndex, const Multiname& m, int32_t n) {
    if (!restTracker->isEnabled() || !restTracker->qualifies(state, m, n) || !emitPass) return false;
    if (m.flags & Multiname::RTNAME) {
        coerce(state->sp(), nullptr);
        coder->writeWithOperand(state, pc, OP_restarg, multinameIndex, nullptr);
        state->pop(n - 1);
        state->setType(state->sp(), nullptr, false);
    } else {
        Traits* lengthType = readBindingType(state->peek(n - 1).traits, m);
        coder->write(state, pc, OP_restargc, lengthType);
        state->pop(n - 1);
        state->setType(state->sp(), builtin(BUILTIN_uint), true);
        coerce(state->sp(), lengthType);
    }
    return true;
}

bool Verifier::verifyNamedInstruction(const uint8_t* pc, int opcode, const Operands& op) {
    const uint32_t code = uint32_t(opcode);
    Traits* const OBJECT = builtin(BUILTIN_object);
    auto rejectAttribute = [&](const Multiname& m) {
        if (m.isAttr()) verifyFailed(1078, core->multinameToString(&m));
    };
    auto requireScope = [&] {
        if (state->scopeDepth + outerSize() == 0) verifyFailed(1013);
    };

    switch (opcode) {
        // ---- scope lookups (bound form: the scope entry or script that holds the name)
        case OP_findpropstrict:
        case OP_findproperty: {
            Multiname m;
            const int32_t parts = readMultiname(op.imm30, m);
            checkStack(parts, 1);
            requireScope();
            checkRuntimeNameParts(m, 0);
            coder->writeWithOperand(state, pc, code, op.imm30, OBJECT);
            state->pop(parts);
            state->push(OBJECT, true);
            return false;
        }
        case OP_finddef: {
            Multiname m;
            readMultiname(op.imm30, m);
            checkStack(0, 1);
            if (!m.name || !m.ns || (m.flags & (Multiname::ATTR | Multiname::RTNS | Multiname::RTNAME)))
                verifyFailed(1078, core->intToString(opcode), core->multinameToString(&m));
            Traits* t = OBJECT;
            MethodInfo* script = core->domainMgr()->findScriptInPoolByMultiname(pool, m);
            if (script && script != DomainMgr::ambiguousScript()) {
                t = script->declaringTraits();
                if (!t) verifyFailed(1107);
            }
            coder->writeWithOperand(state, pc, code, op.imm30, t);
            state->push(t, true);
            return false;
        }
        case OP_getlex: {
            Multiname m;
            readMultiname(op.imm30, m);
            checkStack(0, 1);
            requireScope();
            if (m.flags & (Multiname::RTNS | Multiname::RTNAME))
                verifyFailed(1078, core->intToString(opcode), core->multinameToString(&m));
            coder->writeWithOperand(state, pc, OP_findpropstrict, op.imm30, OBJECT);
            state->push(OBJECT, true);
            coder->writeWithTwoOperands(state, pc, OP_getproperty, op.imm30, 1, nullptr);
            state->setType(state->sp(), nullptr, false);
            return false;
        }

        // ---- properties (bound form: slot reads and writes, getter and setter calls)
        case OP_getproperty: {
            Multiname m;
            const int32_t parts = readMultiname(op.imm30, m);
            const int32_t n = 1 + parts;
            checkStack(n, 1);
            checkRuntimeNameParts(m, 0);
            const int32_t receiver = state->sp() - parts;
            nullCheck(receiver);
            if (readRestArgument(pc, op.imm30, m, n)) return false;
            // Typed vectors read by a numeric index give their element type.
            Traits* t = vectorElementType(state->value(receiver), m, state->peek());
            coder->writeWithTwoOperands(state, pc, code, op.imm30, uint32_t(n), t);
            state->pop(n - 1);
            setResult(state->sp(), t);
            return false;
        }
        case OP_setproperty:
        case OP_initproperty: {
            Multiname m;
            const int32_t parts = readMultiname(op.imm30, m);
            const int32_t n = 2 + parts;
            checkStack(n, 0);
            checkRuntimeNameParts(m, 1);
            const int32_t receiver = state->sp() - 1 - parts;
            nullCheck(receiver);
            if (Traits* element = vectorElementType(state->value(receiver), m, state->peek(1)))
                coerce(state->sp(), element);
            coder->writeWithTwoOperands(state, pc, code, op.imm30, uint32_t(n), nullptr);
            state->pop(n);
            return false;
        }
        case OP_deleteproperty:
        case OP_getdescendants: {
            Multiname m;
            const int32_t parts = readMultiname(op.imm30, m);
            const int32_t n = 1 + parts;
            checkStack(n, 1);
            checkRuntimeNameParts(m, 0);
            nullCheck(state->sp() - parts);
            coder->write(state, pc, code, nullptr);
            state->pop(n - 1);
            if (opcode == OP_deleteproperty)
                setResult(state->sp(), builtin(BUILTIN_boolean));
            else
                state->setType(state->sp(), nullptr, false);
            return false;
        }
        case OP_getsuper:
        case OP_setsuper: {
            Multiname m;
            const int32_t parts = readMultiname(op.imm30, m);
            const int32_t n = (opcode == OP_getsuper ? 1 : 2) + parts;
            checkStack(n, opcode == OP_getsuper ? 1 : 0);
            const int32_t above = opcode == OP_getsuper ? 0 : 1;
            checkRuntimeNameParts(m, above);
            rejectAttribute(m);
            const int32_t receiver = state->sp() - above - parts;
            Traits* base = superCoercion(receiver);
            nullCheck(receiver);
            coder->writeWithTwoOperands(state, pc, code, op.imm30, uint32_t(n), base);
            if (opcode == OP_getsuper) {
                state->pop(n - 1);
                state->setType(state->sp(), nullptr, false);
            } else {
                state->pop(n);
            }
            return false;
        }

        // ---- calls (bound form: direct calls by dispatch id, conversions by class slots)
        case OP_callproperty:
        case OP_callproplex:
        case OP_callpropvoid:
        case OP_constructprop:
        case OP_callsuper:
        case OP_callsupervoid: {
            Multiname m;
            const int32_t parts = readMultiname(op.imm30, m);
            const int64_t n = int64_t(op.imm30b) + 1 + parts;
            const bool keepsResult = opcode != OP_callpropvoid && opcode != OP_callsupervoid;
            if (n > state->stackDepth) verifyFailed(1024);
            checkStack(int32_t(n), keepsResult ? 1 : 0);
            checkRuntimeNameParts(m, int32_t(op.imm30b));
            rejectAttribute(m);
            const int32_t receiver = state->sp() - int32_t(n) + 1;
            Traits* type = nullptr;
            if (opcode == OP_callsuper || opcode == OP_callsupervoid) type = superCoercion(receiver);
            nullCheck(receiver);
            coder->writeWithTwoOperands(state, pc, code, op.imm30, op.imm30b, type);
            state->pop(int32_t(n));
            if (keepsResult) state->push(nullptr, false);
            return false;
        }
        case OP_call: {
            const int64_t n = int64_t(op.imm30) + 2;
            if (n > state->stackDepth) verifyFailed(1024);
            checkStack(int32_t(n), 1);
            coder->writeWithOperand(state, pc, code, op.imm30, nullptr);
            state->pop(int32_t(n));
            state->push(nullptr, false);
            return false;
        }
        case OP_construct: {
            const int64_t n = int64_t(op.imm30) + 1;
            if (n > state->stackDepth) verifyFailed(1024);
            checkStack(int32_t(n), 1);
            Traits* classType = state->peek(int32_t(op.imm30)).traits;
            Traits* t = classType ? classType->itraits() : nullptr;
            coder->writeWithOperand(state, pc, code, op.imm30, nullptr);
            state->pop(int32_t(n));
            state->push(t, true);
            return false;
        }
        case OP_constructsuper: {
            const int64_t n = int64_t(op.imm30) + 1;
            if (n > state->stackDepth) verifyFailed(1024);
            checkStack(int32_t(n), 0);
            const int32_t receiver = state->sp() - int32_t(op.imm30);
            Traits* base = superCoercion(receiver);
            if (MethodInfo* init = base->init()) checkCallArgs(init, op.imm30);
            nullCheck(receiver);
            coder->writeWithTwoOperands(state, pc, code, 0, op.imm30, base);
            state->pop(int32_t(n));
            return false;
        }
        case OP_callmethod: {
            const int64_t n = int64_t(op.imm30b) + 1;
            if (n > state->stackDepth) verifyFailed(1024);
            checkStack(int32_t(n), 1);
            // Only the verifier itself writes this form.
            if (op.imm30 == 0) verifyFailed(1072);
            if (Traits* t = state->peek(int32_t(op.imm30b)).traits) verifyFailed(1051, core->traitsToString(t));
            verifyFailed(1107);
        }
        case OP_callstatic: {
            if (op.imm30 >= pool->methods.length()) verifyFailed(1107);
            const int64_t n = int64_t(op.imm30b) + 1;
            if (n > state->stackDepth) verifyFailed(1024);
            checkStack(int32_t(n), 1);
            MethodInfo* callee = pool->methods.get(op.imm30);
            callee->resolveSignature(toplevel);
            MethodSignature* sig = callee->getMethodSignature();
            if (!sig->paramTraits(0)) verifyFailed(1109, callee->getMethodName(), info->getMethodName());
            const int32_t receiver = state->sp() - int32_t(op.imm30b);
            nullCheck(receiver);
            checkCallArgs(callee, op.imm30b);
            coder->writeDirectCall(state, pc, code, callee, int32_t(op.imm30), op.imm30b, sig->returnType);
            state->pop(int32_t(op.imm30b));
            setResult(state->sp(), sig->returnType);
            return false;
        }

        // ---- slots
        case OP_getslot: {
            checkStack(1, 1);
            Traits* slotType = checkEarlySlot(state->peek().traits, op.imm30);
            nullCheck(state->sp());
            coder->write(state, pc, code, slotType);
            setResult(state->sp(), slotType);
            return false;
        }
        case OP_setslot: {
            checkStack(2, 0);
            Traits* slotType = checkEarlySlot(state->peek(1).traits, op.imm30);
            coerce(state->sp(), slotType);
            nullCheck(state->sp() - 1);
            coder->write(state, pc, code, slotType);
            state->pop(2);
            return false;
        }
        case OP_getglobalslot: {
            checkStack(0, 1);
            Traits* slotType = checkEarlySlot(globalScopeType(false), op.imm30);
            coder->writeWithOperand(state, pc, code, op.imm30 - 1, slotType);
            state->push(slotType, isNonNullableType(slotType));
            return false;
        }
        case OP_setglobalslot: {
            checkStack(1, 0);
            if (state->scopeDepth + outerSize() == 0) verifyFailed(1114);
            Traits* slotType = checkEarlySlot(globalScopeType(true), op.imm30);
            coerce(state->sp(), slotType);
            coder->writeWithOperand(state, pc, code, op.imm30 - 1, slotType);
            state->pop();
            return false;
        }

        default:
            // Every accepted opcode has a rule; anything else is not valid input.
            verifyFailed(1011, info->getMethodName(), core->intToString(opcode),
                         core->intToString(int32_t(pc - codeStart)));
    }
}

}  // namespace corvex
