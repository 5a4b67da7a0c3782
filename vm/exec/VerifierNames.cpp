// The verifier's rules for the instructions that name properties, look names up in the
// scope chain, call, construct or access slots. Where the static types decide it, names
// are bound early: to the scope entry or script that holds them, to slots, getters,
// setters and methods of the receiver's type; the rest go out in their general form,
// typed as precisely as the frame allows.
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CodeContext.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/RestArrayUseTracker.h"
#include "vm/exec/Verifier.h"

namespace corvex {

namespace {

// The compatibility flag under which reading an object vector by a numeric index gives
// the verifier its element type (from version 6).
constexpr uint32_t kVectorObjectElementType = 0x20000;

}  // namespace

// Three tests decide the result: the name must come from the stack, its namespace must be public,
// and the index must have a number type. A Vector.<int> receiver indexed by a uint gives int, for
// example, while the same receiver indexed by an untyped value gives null.
Traits* Verifier::vectorElementType(const FrameValue& receiver, const Multiname& m, const FrameValue& index,
                                    bool reading) {
    if (!receiver.traits || !(m.flags & Multiname::RTNAME) || m.isAttr()) return nullptr;
    // With a namespace set it is enough that the set contains the public namespace. A single
    // namespace must be known now, so one that comes from the stack does not count as public.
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
    Traits* const objects = builtin(BUILTIN_vectorObject);
    // Writes stop here, so writeProperty coerces values for the three number vectors only and
    // leaves object vectors to the general store.
    if (!reading || !objects || !receiver.traits->isSubtypeOf(objects)) return nullptr;
    // Without an environment or a code context the content's version cannot be asked, so the read
    // stays untyped rather than taking a type that older content does not expect.
    CodeContext* context = abcEnv ? abcEnv->codeContext() : nullptr;
    BugCompatibility* bugs = context ? context->bugCompatibility() : nullptr;
    if (!bugs || !bugs->isSet(kVectorObjectElementType)) return nullptr;
    // Vector.<*> itself has no element type; a specialised vector names its own.
    return receiver.traits->parameter();
}

// The any type is a null pointer, so callers may pass a value's static type straight in and read
// BKIND_NONE as "decide at run time".
Binding Verifier::lookupBinding(Traits* t, const Multiname& m) {
    if (!t) return BKIND_NONE;
    t->resolveSignatures(toplevel);
    return getBinding(toplevel, t, &m);
}

// Null means untyped, and it is also the answer for methods, setters without a getter and missing
// bindings. Those cases return before t is touched, so t may be null when b came from
// lookupBinding on the any type.
Traits* Verifier::bindingType(Traits* t, Binding b) {
    const bool getter = bindingKind(b) == BKIND_GET || bindingKind(b) == BKIND_GETSET;
    if (!getter && !bindingIsSlot(b)) return nullptr;
    // A getter id that names no method is a corrupt block here, not an untyped read.
    if (getter) boundMethod(t, bindingId(b));
    return t->readBindingType(b, toplevel);
}

MethodInfo* Verifier::boundMethod(Traits* t, uint32_t dispatchId) {
    TraitsBindings* b = t->getTraitsBindings();
    // The id is compared with methodCount before the table is read, and an empty entry fails in
    // the same way, so callers get a non-null method and need no test of their own.
    MethodInfo* m = dispatchId < b->methodCount ? b->getMethod(dispatchId) : nullptr;
    if (!m) verifyFailed(1107);
    return m;
}

MethodInfo* Verifier::definingScript(const Multiname& m) {
    MethodInfo* script = core->domainMgr()->findScriptInPoolByMultiname(pool, m);
    // The ambiguous result is a marker and not a real script, so it has to be sorted out before
    // anything is read through the pointer.
    if (!script || script == DomainMgr::ambiguousScript()) return nullptr;
    if (!script->declaringTraits()) verifyFailed(1107);
    return script;
}

bool Verifier::exactScopeType(const Traits* t) {
    // The any type fails the first test and so is not exact. That makes findProperty stop binding
    // early at an untyped scope entry that lacks the name.
    return t && (t->isFinal() || t->kind == TRAITSTYPE_CLASS || t->kind == TRAITSTYPE_SCRIPT ||
                 t->kind == TRAITSTYPE_CATCH || t->kind == TRAITSTYPE_ACTIVATION);
}

// The search runs from the innermost scope outwards: local entries, outer chain, then scripts.
// Each step may bind the name only if no nearer entry could hold it at run time; the first
// doubtful entry clears bindable, and the instruction goes out in its general form.
void Verifier::findProperty(const uint8_t* pc, int opcode, uint32_t index, const Multiname& m, int32_t parts) {
    Traits* const OBJECT = builtin(BUILTIN_object);
    // Only a name that is complete now can be bound. Parts taken from the stack, attribute names
    // and names lacking a name or namespace go directly to the general form at the end.
    bool bindable = parts == 0 && !m.isAttr() && m.name && m.ns;
    if (bindable) {
        // The global object is the lowest local entry only when there is no outer chain;
        // it is looked up through its script below.
        const int32_t lowest = outerSize() == 0 ? 1 : 0;
        // The bottom entry under an outer chain has the chain's type of it.
        const bool bottomTyped = outerSize() > 0 && declaringScope->fullsize > outerSize();
        // With a scope depth of 3 and no outer chain this looks at entries 2 and 1; with an outer
        // chain it looks at 2, 1 and 0.
        for (int32_t i = state->scopeDepth - 1; i >= lowest && bindable; i--) {
            const FrameValue& v = state->scopeValue(i);
            // A with object can hold the name as a property added at run time, which its static
            // type does not show, so nothing beyond it may be bound early.
            if (v.isWith) {
                bindable = false;
            } else if (lookupBinding(v.traits, m) != BKIND_NONE) {
                coder->writeWithOperand(state, pc, OP_getscopeobject, uint32_t(i), nullptr);
                // v refers into the frame that push is about to change, so the entry is copied
                // first. Pushing the whole value keeps what is known about the scope object, not
                // just its type.
                const FrameValue copy = v;
                state->push(copy);
                return;
            } else if (!exactScopeType(v.traits) && !(i == 0 && bottomTyped)) {
                // The value may be of a type that holds the name: only the search knows.
                bindable = false;
            }
        }
        // Entry 0 is left to the script lookup below, so an outer chain of 3 is searched at 2 and
        // then 1. These entries come from the declaring scope and not from the frame, hence the
        // different opcode.
        for (int32_t i = outerSize() - 1; i >= 1 && bindable; i--) {
            Traits* t = declaringScope->entryTraits(i);
            if (declaringScope->isWith(i)) {
                bindable = false;
            } else if (lookupBinding(t, m) != BKIND_NONE) {
                coder->writeWithOperand(state, pc, OP_getouterscope, uint32_t(i), t);
                state->push(t, true);
                return;
            }
        }
    }
    // Still bindable here means that no entry searched has the name and none stopped the search,
    // so only global definitions remain.
    if (bindable) {
        MethodInfo* script = definingScript(m);
        // With no script, or several, the name stays open until run time. The global forms are
        // used because the scope entries are already ruled out; the result is typed as a non-null
        // Object, and the strict or lenient behaviour of the original opcode is kept.
        if (!script) {
            const uint32_t global = opcode == OP_findproperty ? OP_findpropglobal : OP_findpropglobalstrict;
            coder->writeWithOperand(state, pc, global, index, nullptr);
            state->push(OBJECT, true);
            return;
        }
        Traits* t = script->declaringTraits();
        // A definition in another script goes out as finddef. When the method being verified is
        // itself the defining script, its global object is already in scope: the local global
        // scope without an outer chain, otherwise outer entry 0.
        if (script != info)
            coder->writeWithOperand(state, pc, OP_finddef, index, t);
        else if (outerSize() == 0)
            coder->write(state, pc, OP_getglobalscope, nullptr);
        else
            coder->writeWithOperand(state, pc, OP_getouterscope, 0, t);
        state->push(t, true);
        return;
    }
    // No values lie above the run-time name parts here, hence the 0. The parts must be checked and
    // written out before they are popped, because the writer is handed the frame as it stands
    // before the instruction takes effect.
    checkRuntimeNameParts(m, 0);
    coder->writeWithOperand(state, pc, uint32_t(opcode), index, OBJECT);
    state->pop(parts);
    state->push(OBJECT, true);
}

void Verifier::readProperty(const uint8_t* pc, uint32_t index, const Multiname& m, int32_t n, bool mayReadRest) {
    // n counts the receiver and the run-time name parts. With the top at 10 and n of 2, the name
    // is at 10 and the receiver at 9; with n of 1 the receiver is the top itself.
    const int32_t receiver = state->sp() - (n - 1);
    Traits* receiverType = state->value(receiver).traits;
    const Binding b = lookupBinding(receiverType, m);
    Traits* t = bindingType(receiverType, b);
    nullCheck(receiver);
    // This comes after the null check but before any ordinary read is written, since a true result
    // means that the instruction has been written and the frame updated already.
    if (mayReadRest && readRestArgument(pc, index, m, n)) return;
    if (bindingIsSlot(b)) {
        coder->writeWithOperand(state, pc, OP_getslot, bindingId(b), t);
        // The builtin globals Math and Number are never replaced.
        const bool builtinConstant = receiverType->pool()->isBuiltin &&
                                     (m.name->equalsLatin1("Math") || m.name->equalsLatin1("Number"));
        // A bound name has no run-time parts, so n is 1, nothing is popped and the slot's value
        // takes the receiver's place.
        state->pop(n - 1);
        state->setType(state->sp(), t, isNonNullableType(t) || builtinConstant);
        return;
    }
    // A getter is called with the receiver alone, so its signature is checked against zero
    // arguments. The read still goes out as getproperty, now with the getter's return type.
    if (bindingKind(b) == BKIND_GET || bindingKind(b) == BKIND_GETSET) {
        checkCallArgs(boundMethod(receiverType, bindingId(b)), 0);
    } else if (!t) {
        // Typed vectors read by a numeric index give their element type.
        t = vectorElementType(state->value(receiver), m, state->peek(), true);
    }
    coder->writeWithTwoOperands(state, pc, OP_getproperty, index, uint32_t(n), t);
    state->pop(n - 1);
    setResult(state->sp(), t);
}

// The stack holds the receiver, then the name parts, then the value. With one part and the top at
// 10, the value is at 10, the name at 9, the receiver at 8, and n is 3.
void Verifier::writeProperty(const uint8_t* pc, int opcode, uint32_t index, const Multiname& m, int32_t parts) {
    const int32_t n = 2 + parts;
    const int32_t receiver = state->sp() - 1 - parts;
    Traits* receiverType = state->value(receiver).traits;
    const Binding b = lookupBinding(receiverType, m);
    nullCheck(receiver);
    const uint32_t kind = bindingKind(b);
    if (kind == BKIND_SET || kind == BKIND_GETSET) {
        // An accessor pair shares one binding id: the getter has the id itself and the setter the
        // next one. For id 6 a read uses method 6 and a write method 7.
        MethodInfo* setter = boundMethod(receiverType, bindingId(b) + 1);
        checkCallArgs(setter, 1);
        coder->writeWithTwoOperands(state, pc, uint32_t(opcode), index, uint32_t(n),
                                    setter->getMethodSignature()->returnType);
        state->pop(n);
        return;
    }
    // Variables are written as slots by both opcodes. A constant under setproperty, or outside its
    // own initializer, stays false here and goes out in the general form instead of failing
    // verification.
    bool toSlot = kind == BKIND_VAR;
    if (kind == BKIND_CONST && opcode == OP_initproperty) {
        // A constant is set only by the initializer of the type that declares it: the
        // level of the base chain where its slot number first appears.
        const TraitsBindings* level = receiverType->getTraitsBindings();
        while (level->base && bindingId(b) < level->base->slotCount) level = level->base;
        toSlot = level->owner->init() == info;
    }
    if (toSlot) {
        Traits* slotType = bindingType(receiverType, b);
        // The value must have the slot's type before the store is written, as setslot carries a
        // slot number and the receiver's frame index and no longer goes through the name.
        coerce(state->sp(), slotType);
        coder->writeWithTwoOperands(state, pc, OP_setslot, bindingId(b), uint32_t(receiver), slotType);
        state->pop(n);
        return;
    }
    // peek(1) is the index just under the value. Without a run-time name it is the receiver
    // instead, but vectorElementType turns such names down before it looks at the index.
    if (Traits* element = vectorElementType(state->value(receiver), m, state->peek(1), false)) coerce(state->sp(), element);
    coder->writeWithTwoOperands(state, pc, uint32_t(opcode), index, uint32_t(n), bindingType(receiverType, b));
    state->pop(n);
}

// A replacement is returned only when the fast method exists and the static argument types already
// fit it; any doubt returns b, so the call keeps its ordinary meaning.
Binding Verifier::specialCallBinding(Traits* t, const Multiname& m, uint32_t argc, Binding b) {
    Traits* mathClass = core->builtinClassTraits(AvmCore::kMathClassTraits);
    Traits* string = builtin(BUILTIN_string);
    if (!t || (t != mathClass && t != string) || !m.name) return b;
    Multiname fast;
    // Copying m first keeps its namespaces and flags, so only the name differs in the second
    // lookup.
    fast.setMultiname(m);
    fast.name = core->internString(String::concat(core, core->internStringLatin1("_"), m.name));
    const Binding alt = lookupBinding(t, fast);
    if (bindingKind(alt) != BKIND_METHOD) return b;
    MethodInfo* callee = boundMethod(t, bindingId(alt));
    callee->resolveSignature(toplevel);
    MethodSignature* sig = callee->getMethodSignature();
    // Frame index of the first argument: with the top at 10 and two arguments they are at 9 and
    // 10.
    const int32_t first = state->sp() - int32_t(argc) + 1;
    if (t == mathClass) {
        // Every argument a number: the fast form takes them unboxed.
        if (int64_t(argc) != sig->paramCount) return b;
        for (int32_t i = 0; i < int32_t(argc); i++) {
            // An untyped argument fails this test even if it would hold a number at run time,
            // because the fast form must not need a conversion.
            Traits* a = state->value(first + i).traits;
            if (a != builtin(BUILTIN_int) && a != builtin(BUILTIN_number) && a != builtin(BUILTIN_uint)) return b;
        }
    } else {
        // With 3 parameters of which 1 is optional, 2 or 3 arguments are accepted. The types must
        // then match exactly, and paramTraits is read at i + 1 because entry 0 is the receiver.
        if (int64_t(argc) < sig->paramCount - sig->optionalCount || int64_t(argc) > sig->paramCount) return b;
        for (int32_t i = 0; i < int32_t(argc); i++)
            if (state->value(first + i).traits != sig->paramTraits(i + 1)) return b;
    }
    return alt;
}

// The caller has checked that there is one argument and that the name is bound, so the frame top
// is the argument and the receiver lies directly under it. On false nothing has been written or
// changed, and the caller goes on with the general call.
bool Verifier::callAsConversion(const uint8_t* pc, int opcode, Traits* slotType) {
    if (!slotType || slotType->kind != TRAITSTYPE_CLASS || !slotType->itraits()) return false;
    struct Conversion {
        int32_t classTraits;
        uint32_t op;
        int32_t type;
    };
    static const Conversion kConversions[] = {
        {AvmCore::kIntClassTraits, OP_convert_i, BUILTIN_int},
        {AvmCore::kUintClassTraits, OP_convert_u, BUILTIN_uint},
        {AvmCore::kNumberClassTraits, OP_convert_d, BUILTIN_number},
        {AvmCore::kBooleanClassTraits, OP_convert_b, BUILTIN_boolean},
        {AvmCore::kStringClassTraits, OP_convert_s, BUILTIN_string},
    };
    bool converted = false;
    for (const Conversion& c : kConversions) {
        if (slotType != core->builtinClassTraits(c.classTraits)) continue;
        Traits* t = builtin(c.type);
        coder->write(state, pc, c.op, t);
        // The conversion replaces the argument in place with a value that cannot be null. The
        // coercion further down keeps the argument's own flag, since a null passes through a
        // coercion.
        state->setType(state->sp(), t, true);
        converted = true;
    }
    if (!converted) {
        // Calling a class of script code converts like a coercion; native classes may
        // call their own way.
        // Script classes get the common class-object creator from the reader.
        bool nativeClass =
            slotType->classObjectCreator && slotType->classObjectCreator != ClassClosure::createClassClosure;
        if (slotType->base() != builtin(BUILTIN_class) || nativeClass) return false;
        Traits* t = slotType->itraits();
        coder->write(state, pc, OP_coerce, t);
        state->setType(state->sp(), t, state->peek().notNull);
    }
    // The receiver is still under the converted value. A void call drops both; otherwise the
    // receiver alone is removed and the result moves down into its place, copied out before the
    // pop.
    if (opcode == OP_callpropvoid) {
        coder->write(state, pc, OP_pop, nullptr);
        coder->write(state, pc, OP_pop, nullptr);
        state->pop(2);
    } else {
        coder->writeDropUnder(state, pc, 1);
        const FrameValue result = state->peek();
        state->pop();
        state->copyValue(state->sp(), result);
    }
    return true;
}

void Verifier::callProperty(const uint8_t* pc, int opcode, uint32_t index, const Multiname& m, int32_t parts,
                            uint32_t argc) {
    // With the top at 12, two arguments and one run-time name part, the receiver is at 9. A bound
    // name has no parts, which is why the direct-call path below pops the arguments only.
    const int32_t receiver = state->sp() - int32_t(argc) - parts;
    Traits* receiverType = state->value(receiver).traits;
    const Binding b = lookupBinding(receiverType, m);
    nullCheck(receiver);
    if (bindingKind(b) == BKIND_METHOD) {
        // The fast form may have another signature, so the method and the argument count are taken
        // from the replaced binding and not from b.
        const Binding callee = specialCallBinding(receiverType, m, argc, b);
        MethodInfo* method = boundMethod(receiverType, bindingId(callee));
        method->resolveSignature(toplevel);
        MethodSignature* sig = method->getMethodSignature();
        // For 3 parameters with 1 optional, 2 and 3 arguments fit, and 4 only when extra arguments
        // are allowed. A call that does not fit is not rejected here but goes out in its general
        // form with an untyped result.
        const bool fits = int64_t(argc) >= sig->paramCount - sig->optionalCount &&
                          (int64_t(argc) <= sig->paramCount || sig->allowsExtraArgs);
        if (fits) {
            checkCallArgs(method, argc);
            // An interface type does not tell which class the receiver has, so no dispatch id is
            // known: the original opcode is kept with the method and an id of 0.
            if (receiverType->isInterface()) {
                coder->writeDirectCall(state, pc, uint32_t(opcode), method, 0, argc, sig->returnType);
            } else {
                coder->writeDirectCall(state, pc, OP_callmethod, method, int32_t(bindingId(callee)), argc,
                                       sig->returnType);
                // callmethod leaves a result on the stack even when the original opcode was void,
                // so a separate pop is written to discard it.
                if (opcode == OP_callpropvoid) coder->write(state, pc, OP_pop, nullptr);
            }
            state->pop(int32_t(argc));
            setResult(state->sp(), sig->returnType);
            if (opcode == OP_callpropvoid) state->pop();
            return;
        }
    } else if (bindingIsSlot(b) && argc == 1 && callAsConversion(pc, opcode, bindingType(receiverType, b))) {
        return;
    }
    coder->writeWithTwoOperands(state, pc, uint32_t(opcode), index, argc, nullptr);
    state->pop(int32_t(argc) + parts);
    state->setType(state->sp(), nullptr, false);
    if (opcode == OP_callpropvoid) state->pop();
}

bool Verifier::readRestArgument(const uint8_t* pc, uint32_t multinameIndex, const Multiname& m, int32_t n) {
    // While the tracker is enabled it is asked in both passes, but the instruction is rewritten in
    // the emit pass only. In the first pass the read is handled as an ordinary property read.
    if (!restTracker->isEnabled() || !restTracker->qualifies(state, m, n) || !emitPass) return false;
    // A run-time name is an element index, made untyped before restarg takes it. Otherwise the
    // read is of the argument count.
    if (m.flags & Multiname::RTNAME) {
        coerce(state->sp(), nullptr);
        coder->writeWithOperand(state, pc, OP_restarg, multinameIndex, nullptr);
        state->pop(n - 1);
        state->setType(state->sp(), nullptr, false);
    } else {
        Traits* receiverType = state->peek(n - 1).traits;
        Traits* lengthType = bindingType(receiverType, lookupBinding(receiverType, m));
        coder->write(state, pc, OP_restargc, lengthType);
        state->pop(n - 1);
        // restargc yields a uint, so the frame is given that type first; the coercion then turns
        // it into the type that an ordinary read of the property would have given.
        state->setType(state->sp(), builtin(BUILTIN_uint), true);
        coerce(state->sp(), lengthType);
    }
    return true;
}

// The rules here share an order: decode the name, check the stack depth, and only then look at
// operands. Later index arithmetic relies on that depth check. None of these instructions ends a
// block, so each rule that succeeds returns false.
bool Verifier::verifyNamedInstruction(const uint8_t* pc, int opcode, const Operands& op) {
    const uint32_t code = uint32_t(opcode);
    Traits* const OBJECT = builtin(BUILTIN_object);
    auto rejectAttribute = [&](const Multiname& m) {
        if (m.isAttr()) verifyFailed(1078, core->multinameToString(&m));
    };
    auto requireScope = [&] {
        // Local and outer scopes count together, so a lookup with an empty local scope stack is
        // still valid inside a closure that has an outer chain.
        if (state->scopeDepth + outerSize() == 0) verifyFailed(1013);
    };

    switch (opcode) {
        // ---- scope lookups: the scope entry or script that holds the name
        case OP_findpropstrict:
        case OP_findproperty: {
            Multiname m;
            const int32_t parts = readMultiname(op.imm30, m);
            checkStack(parts, 1);
            requireScope();
            findProperty(pc, opcode, op.imm30, m, parts);
            return false;
        }
        case OP_finddef: {
            Multiname m;
            readMultiname(op.imm30, m);
            checkStack(0, 1);
            if (!m.name || !m.ns || (m.flags & (Multiname::ATTR | Multiname::RTNS | Multiname::RTNAME)))
                verifyFailed(1078, core->intToString(opcode), core->multinameToString(&m));
            // A name without a single defining script is no error here; the result is then typed
            // as Object.
            MethodInfo* script = definingScript(m);
            Traits* t = script ? script->declaringTraits() : OBJECT;
            coder->writeWithOperand(state, pc, code, op.imm30, t);
            state->push(t, true);
            return false;
        }
        case OP_getlex: {
            Multiname m;
            readMultiname(op.imm30, m);
            // One new value is enough for both halves: findProperty pushes the holder, and
            // readProperty with n of 1 replaces it by the value.
            checkStack(0, 1);
            requireScope();
            // getlex takes nothing from the stack, so a name with run-time parts has no operands
            // to be read from.
            if (m.flags & (Multiname::RTNS | Multiname::RTNAME))
                verifyFailed(1078, core->intToString(opcode), core->multinameToString(&m));
            findProperty(pc, OP_findpropstrict, op.imm30, m, 0);
            readProperty(pc, op.imm30, m, 1, false);
            return false;
        }

        // ---- properties: slot reads and writes, getter and setter calls
        case OP_getproperty: {
            Multiname m;
            const int32_t parts = readMultiname(op.imm30, m);
            checkStack(1 + parts, 1);
            checkRuntimeNameParts(m, 0);
            readProperty(pc, op.imm30, m, 1 + parts, true);
            return false;
        }
        case OP_setproperty:
        case OP_initproperty: {
            Multiname m;
            const int32_t parts = readMultiname(op.imm30, m);
            checkStack(2 + parts, 0);
            // The 1 tells the check that the value to be stored lies above the name parts.
            checkRuntimeNameParts(m, 1);
            writeProperty(pc, opcode, op.imm30, m, parts);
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
            // The lookup starts at the base type, so a member that the receiver's own type
            // overrides is passed over.
            Traits* t = opcode == OP_getsuper ? bindingType(base, lookupBinding(base, m)) : nullptr;
            nullCheck(receiver);
            coder->writeWithTwoOperands(state, pc, code, op.imm30, uint32_t(n), base);
            if (opcode == OP_getsuper) {
                state->pop(n - 1);
                setResult(state->sp(), t);
            } else {
                state->pop(n);
            }
            return false;
        }

        // ---- calls: direct calls by dispatch id, conversions by class slots
        case OP_callproperty:
        case OP_callproplex:
        case OP_callpropvoid:
        case OP_constructprop:
        case OP_callsuper:
        case OP_callsupervoid: {
            Multiname m;
            const int32_t parts = readMultiname(op.imm30, m);
            // The count is formed in 64 bits and compared with the stack depth before it is
            // narrowed; a huge argument count then fails with error 1024 instead of wrapping into
            // a small or negative index.
            const int64_t n = int64_t(op.imm30b) + 1 + parts;
            const bool keepsResult = opcode != OP_callpropvoid && opcode != OP_callsupervoid;
            if (n > state->stackDepth) verifyFailed(1024);
            checkStack(int32_t(n), keepsResult ? 1 : 0);
            checkRuntimeNameParts(m, int32_t(op.imm30b));
            rejectAttribute(m);
            // With 2 arguments and 1 name part n is 4, so with the top at 12 the receiver is at 9.
            const int32_t receiver = state->sp() - int32_t(n) + 1;
            if (opcode == OP_callproperty || opcode == OP_callproplex || opcode == OP_callpropvoid) {
                callProperty(pc, opcode, op.imm30, m, parts, op.imm30b);
                return false;
            }
            Traits* type = nullptr;
            Traits* result = nullptr;
            bool resultNotNull = false;
            if (opcode == OP_constructprop) {
                Traits* receiverType = state->value(receiver).traits;
                type = bindingType(receiverType, lookupBinding(receiverType, m));
                // The property holds a class, and the new object has that class's instance type.
                // If the class is not known the result is untyped and may not be assumed non-null.
                result = type ? type->itraits() : nullptr;
                resultNotNull = result != nullptr;
            } else {
                type = superCoercion(receiver);
                const Binding b = lookupBinding(type, m);
                if (bindingKind(b) == BKIND_METHOD) {
                    MethodInfo* method = boundMethod(type, bindingId(b));
                    method->resolveSignature(toplevel);
                    result = method->getMethodSignature()->returnType;
                    resultNotNull = isNonNullableType(result);
                }
            }
            nullCheck(receiver);
            coder->writeWithTwoOperands(state, pc, code, op.imm30, op.imm30b, type);
            state->pop(int32_t(n));
            if (keepsResult) state->push(result, resultNotNull);
            return false;
        }
        case OP_call: {
            // The extra 2 are the function and its receiver, which lie under the arguments.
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
            // The class object lies directly under the arguments, so it is as many places below
            // the top as there are arguments.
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
            // A base type without an initializer has no signature to check the arguments against.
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
            // Every path through this rule fails; the receiver's type only decides which error is
            // raised.
            if (Traits* t = state->peek(int32_t(op.imm30b)).traits) verifyFailed(1051, core->traitsToString(t));
            verifyFailed(1107);
        }
        case OP_callstatic: {
            if (op.imm30 >= pool->methods.length()) verifyFailed(1107);
            // The call goes straight to the callee's environment, which must exist by now.
            if (abcEnv && !abcEnv->getMethod(op.imm30)) verifyFailed(1107);
            const int64_t n = int64_t(op.imm30b) + 1;
            if (n > state->stackDepth) verifyFailed(1024);
            checkStack(int32_t(n), 1);
            MethodInfo* callee = pool->methods.get(op.imm30);
            callee->resolveSignature(toplevel);
            MethodSignature* sig = callee->getMethodSignature();
            // Entry 0 is the receiver's type. Without one the call is rejected with error 1109,
            // which names both the callee and the calling method.
            if (!sig->paramTraits(0)) verifyFailed(1109, callee->getMethodName(), info->getMethodName());
            const int32_t receiver = state->sp() - int32_t(op.imm30b);
            nullCheck(receiver);
            checkCallArgs(callee, op.imm30b);
            coder->writeDirectCall(state, pc, code, callee, int32_t(op.imm30), op.imm30b, sig->returnType);
            // Only the arguments are popped, as the result then takes the receiver's place.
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
            // The receiver is under the value, so its type is read at peek(1) and the null check
            // below is made one place under the top.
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
            // Slot operands count from 1 in the bytecode while the writer is given them from 0:
            // operand 3 goes out as 2. The store below does the same.
            coder->writeWithOperand(state, pc, code, op.imm30 - 1, slotType);
            state->push(slotType, isNonNullableType(slotType));
            return false;
        }
        case OP_setglobalslot: {
            checkStack(1, 0);
            // Without any scope there is no global object to write to, so this must be settled
            // before its type is asked for.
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
