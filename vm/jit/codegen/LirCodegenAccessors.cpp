// Reads, writes and calls the verifier bound at compile time that are not plain method
// calls: a getter or setter of the receiver's type is called by dispatch id through the
// receiver's own vtable, a super access goes to the base class's method, found through the
// running method's vtable, and a typed vector's length is read from the vector. Whatever
// the binding does not settle (a slot of a super write of another type, a getter-only
// write, a setter-only read, a method read) is left to the late-bound lowering, whose
// helpers raise the interpreter's own errors.
#include <cstddef>

#include "vm/builtins/String.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/CatchException.h"
#include "vm/core/ListImpl.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/codegen/NativeWords.h"
#include "vm/jit/lir/LirPrinter.h"

namespace corvex {
namespace {

using jit::kOther;

const jit::HelperTable& accessHelpers() { return jit::helpers(); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
int32_t vtableBaseOffset() { return int32_t(offsetof(VTable, base)); }
int32_t vtableInitOffset() { return int32_t(offsetof(VTable, init)); }
int32_t tracedGuardOffset() { return int32_t(offsetof(TracedListData, guard)); }
#pragma GCC diagnostic pop

bool isXmlType(const Traits* t) { return t->builtinType == BUILTIN_xml || t->builtinType == BUILTIN_xmlList; }

// Where a typed vector keeps its length, its storage and, in the storage, the check word
// that the length is tested against; false for other types.
struct VectorLengthFields {
    int32_t length;
    int32_t storage;
    int32_t check;
};

template <class V, class List>
VectorLengthFields dataVectorFields() {
    return {int32_t(V::offsetOfList() + List::offsetOfLength()), int32_t(V::offsetOfList() + List::offsetOfStorage()),
            0};
}

bool vectorLengthFields(AvmCore* core, const Traits* t, VectorLengthFields* out) {
    switch (t->builtinType) {
        case BUILTIN_vectorInt: *out = dataVectorFields<IntVectorObject, DataList<int32_t>>(); return true;
        case BUILTIN_vectorUint: *out = dataVectorFields<UIntVectorObject, DataList<uint32_t>>(); return true;
        case BUILTIN_vectorDouble: *out = dataVectorFields<DoubleVectorObject, DataList<double>>(); return true;
        default: break;
    }
    const Traits* objectVector = core->builtinTraits(BUILTIN_vectorObject);
    if (!objectVector || !t->isSubtypeOf(objectVector)) return false;
    const size_t list = ObjectVectorObject::offsetOfList();
    *out = {int32_t(list + AtomList::offsetOfLength()), int32_t(list + AtomList::offsetOfStorage()),
            tracedGuardOffset()};
    return true;
}

// The method's signature, resolved; null when resolving it raises an error.
MethodSignature* resolvedSignature(AvmCore* core, Toplevel* toplevel, MethodInfo* m) {
    if (!m) return nullptr;
    if (catchException(core, [&] { m->resolveSignature(toplevel); })) return nullptr;
    return m->getMethodSignature();
}

}  // namespace

bool LirCodegen::bindingOf(Traits* t, const Multiname* name, uint32_t* b) {
    *b = BKIND_NONE;
    return t && !catchException(m_core, [&] { *b = getBinding(m_toplevel, t, name); });
}

bool LirCodegen::needsNoCoercion(const Traits* from, const Traits* t) {
    if (from == t) return true;
    // An object of a class type (or null) is already a value of every type above it.
    const bool plainObject = from && jit::travelsAsPointer(from) && from->builtinType != BUILTIN_string &&
                             from->builtinType != BUILTIN_namespace && from->builtinType != BUILTIN_null;
    if (plainObject && t && jit::travelsAsPointer(t) && from->isSubtypeOf(t)) return true;
    // null is a value of every class type as it is (a null String or Namespace is held as
    // a null atom of its own kind).
    return from && from->builtinType == BUILTIN_null && t && jit::travelsAsPointer(t) &&
           t->builtinType != BUILTIN_string && t->builtinType != BUILTIN_namespace;
}

LirIns* LirCodegen::coercedValue(int32_t i, Traits* t) {
    LirIns* v = load(i);
    if (needsNoCoercion(m_state->value(i).traits, t)) return v;
    return convert(v, kindAt(i), kindOf(t), t, m_state->value(i).traits);
}

bool LirCodegen::truthIsNotNull(const Traits* t) {
    // A String's truth is its length; the XML types and QName are left to the helper.
    if (!t || !jit::travelsAsPointer(t)) return false;
    switch (t->builtinType) {
        case BUILTIN_string:
        case BUILTIN_qName:
        case BUILTIN_xmlList:
        case BUILTIN_xml:
            return false;
        default:
            return true;
    }
}

LirIns* LirCodegen::baseVTable(const std::function<void(LirWriter*)>& missing) {
    // The running method's vtable is that of the class that declares it; its base is the
    // base class's, which the verifier found the binding in. Neither changes while the
    // method runs.
    LirIns* base = m_w->emitLoad(LIR_ldq, loadEnvVTable(), vtableBaseOffset(), kOther, LoadQualifier::Const);
    leaveWhen(true, op2(LIR_eqq, base, immq(0)), missing);
    return base;
}

LirIns* LirCodegen::superMethodEnv(LirIns* receiver, int32_t dispId, const Multiname* name) {
    // Without a base the late-bound helper raises the interpreter's error.
    LirIns* base = baseVTable([&](LirWriter* w) { superFailure(w, receiver, name); });
    return m_w->emitLoad(LIR_ldq, base, int32_t(sizeof(VTable)) + 8 * dispId, kOther, LoadQualifier::Normal);
}

void LirCodegen::superFailure(LirWriter* w, LirIns* receiver, const Multiname* name) {
    // Every super form tests its receiver, then the base, in the same routine, which
    // raises the same errors for each.
    callOn(w, cold(accessHelpers().getSuper), {m_env, receiver, w->emitImmQuad(reinterpret_cast<uint64_t>(name), false)});
}

bool LirCodegen::boundAccess(const uint8_t* pc, uint32_t opcode, uint32_t nameIndex, uint32_t count, Traits* type) {
    if (opcode != *pc) return false;
    const Multiname* name = m_pool->getPrecomputedMultiname(nameIndex);
    if (name->flags & (Multiname::RTNAME | Multiname::RTNS)) return false;
    const int32_t sp = m_state->sp();
    bool done = false;
    switch (opcode) {
        case OP_getproperty: done = boundGetter(sp, name); break;
        case OP_setproperty:
        case OP_initproperty: done = boundSetter(pc, sp - 1, name); break;
        case OP_getsuper: done = superGet(sp, name, type); break;
        case OP_setsuper: done = superSet(sp - 1, name, type); break;
        case OP_callsuper:
        case OP_callsupervoid: done = superCall(pc, sp - int32_t(count), count, name, type); break;
        default: break;
    }
    if (done) m_handledPc = pc;
    return done;
}

bool LirCodegen::boundGetter(int32_t receiver, const Multiname* name) {
    Traits* t = m_state->value(receiver).traits;
    uint32_t b = 0;
    if (!t || isXmlType(t) || !bindingOf(t, name, &b)) return false;
    if (bindingKind(b) != BKIND_GET && bindingKind(b) != BKIND_GETSET) return false;
    if (vectorLength(receiver, name)) return true;
    const int32_t id = int32_t(bindingId(b));
    MethodInfo* getter = t->getTraitsBindings()->getMethod(uint32_t(id));
    MethodSignature* sig = unboxedCallSignature(receiver, 0, getter);
    if (!sig) return false;
    if (t->isInterface()) {
        // The class's getter that answers the interface's; receivers whose table does not
        // answer (null among them) read by name.
        LirIns* r = load(receiver);
        interfaceCall(receiver, 0, sig, getter, true, [&] {
            return call(accessHelpers().getProperty, {m_env, r, immq(reinterpret_cast<uint64_t>(name))});
        });
        return true;
    }
    const std::vector<LirIns*> values = entryValues(receiver, 0);
    LirIns* r = values[0];
    leaveIfNull(receiver, r, [&](LirWriter* w) {
        callOn(w, cold(accessHelpers().getProperty), {m_env, r, w->emitImmQuad(reinterpret_cast<uint64_t>(name), false)});
    });
    store(receiver, enterBound(values, sig, vtableMethodEnv(r, id)));
    return true;
}

bool LirCodegen::boundSetter(const uint8_t* pc, int32_t receiver, const Multiname* name) {
    Traits* t = m_state->value(receiver).traits;
    uint32_t b = 0;
    if (!t || isXmlType(t) || !bindingOf(t, name, &b)) return false;
    if (bindingKind(b) != BKIND_SET && bindingKind(b) != BKIND_GETSET) return false;
    const int32_t id = int32_t(bindingId(b)) + 1;
    // The verifier coerced the value to the setter's parameter type.
    MethodInfo* setter = t->getTraitsBindings()->getMethod(uint32_t(id));
    MethodSignature* sig = unboxedCallSignature(receiver, 1, setter);
    if (!sig) return false;
    const CallDescriptor& late = *pc == OP_setproperty ? accessHelpers().setProperty : accessHelpers().initProperty;
    if (t->isInterface()) {
        LirIns* r = load(receiver);
        LirIns* v = load(receiver + 1);
        interfaceCall(receiver, 1, sig, setter, false, [&] {
            return call(late, {m_env, r, immq(reinterpret_cast<uint64_t>(name)),
                               convert(v, kindAt(receiver + 1), Kind::Other, nullptr)});
        });
        return true;
    }
    const std::vector<LirIns*> values = entryValues(receiver, 1);
    LirIns* r = values[0];
    // The null receiver raises its error before the value is looked at.
    leaveIfNull(receiver, r, [&](LirWriter* w) {
        callOn(w, cold(late), {m_env, r, w->emitImmQuad(reinterpret_cast<uint64_t>(name), false),
                               w->emitImmQuad(undefinedAtom, false)});
    });
    enterBound(values, sig, vtableMethodEnv(r, id));
    return true;
}

bool LirCodegen::vectorLength(int32_t receiver, const Multiname* name) {
    // An attached debugger sees the getter's frame, as it does the interpreter's call.
    if (m_core->debugger) return false;
    Traits* t = m_state->value(receiver).traits;
    VectorLengthFields f{};
    if (!vectorLengthFields(m_core, t, &f) || !name->name || !name->name->equalsLatin1("length")) return false;
    uint32_t b = 0;
    if (!bindingOf(t, name, &b)) return false;
    MethodInfo* getter = t->getTraitsBindings()->getMethod(bindingId(b));
    if (!getter || !getter->pool()->isBuiltin) return false;
    LirIns* r = load(receiver);
    // A null receiver, and a length that disagrees with its check word (which stops the
    // process), are the getter's to report: both paths are dead ends.
    auto throughGetter = [&](LirWriter* w) {
        callOn(w, cold(accessHelpers().getProperty), {m_env, r, w->emitImmQuad(reinterpret_cast<uint64_t>(name), false)});
    };
    leaveIfNull(receiver, r, throughGetter);
    int32_t lengthDisp = 0;
    int32_t storageDisp = 0;
    LirIns* p = jit::objectFieldBase(r, f.length, &lengthDisp);
    jit::objectFieldBase(r, f.storage, &storageDisp);
    LirIns* length = m_w->emitLoad(LIR_ldi, p, lengthDisp, kOther, LoadQualifier::Normal);
    LirIns* storage = m_w->emitLoad(LIR_ldq, p, storageDisp, kOther, LoadQualifier::Normal);
    LirIns* check = m_w->emitLoad(LIR_ldi, storage, f.check, kOther, LoadQualifier::Normal);
    leaveWhen(false, op2(LIR_eqi, op2(LIR_xori, check, listCookie()), length), throughGetter);
    store(receiver, length);
    return true;
}

bool LirCodegen::superGet(int32_t receiver, const Multiname* name, Traits* base) {
    // Only where the running method's vtable is its declaring class's, whose base the
    // verifier passed.
    Traits* declarer = m_method->declaringTraits();
    uint32_t b = 0;
    if (!declarer || declarer->base() != base || !bindingOf(base, name, &b)) return false;
    const int32_t id = int32_t(bindingId(b));
    if (bindingIsSlot(b)) {
        Traits* slotType = base->getTraitsBindings()->getSlotType(uint32_t(id));
        slotRead(receiver, uint32_t(id), slotType, {&accessHelpers().getSuper, true, reinterpret_cast<uint64_t>(name)});
        return true;
    }
    if (bindingKind(b) != BKIND_GET && bindingKind(b) != BKIND_GETSET) return false;
    MethodSignature* sig = resolvedSignature(m_core, m_toplevel, base->getTraitsBindings()->getMethod(uint32_t(id)));
    if (!sig || !boundSignature(receiver, 0, base->getTraitsBindings()->getMethod(uint32_t(id)))) return false;
    LirIns* r = load(receiver);
    leaveIfNull(receiver, r, [&](LirWriter* w) { superFailure(w, r, name); });
    store(receiver, enterBound({r}, sig, superMethodEnv(r, id, name)));
    return true;
}

bool LirCodegen::superSet(int32_t receiver, const Multiname* name, Traits* base) {
    Traits* declarer = m_method->declaringTraits();
    uint32_t b = 0;
    if (!declarer || declarer->base() != base || !bindingOf(base, name, &b)) return false;
    const int32_t value = receiver + 1;
    const int32_t id = int32_t(bindingId(b));
    if (bindingKind(b) == BKIND_VAR) {
        // Inline only where the value is of the slot's type already (the verifier does not
        // coerce it); the null receiver's path takes the helper.
        Traits* slotType = base->getTraitsBindings()->getSlotType(uint32_t(id));
        if (m_state->value(value).traits != slotType) return superSlotConverted(receiver, uint32_t(id), slotType, name);
        const SlotPath path = slotSet(receiver, uint32_t(id), value);
        if (path.complete) return true;
        call(accessHelpers().setSuper, {m_env, boxed(receiver), immq(reinterpret_cast<uint64_t>(name)), boxed(value)});
        joinSlot(path, -1);
        return true;
    }
    if (bindingKind(b) != BKIND_SET && bindingKind(b) != BKIND_GETSET) return false;
    MethodInfo* setter = base->getTraitsBindings()->getMethod(uint32_t(id + 1));
    MethodSignature* sig = resolvedSignature(m_core, m_toplevel, setter);
    if (!sig || !boundSignature(receiver, 1, setter)) return false;
    LirIns* r = load(receiver);
    leaveIfNull(receiver, r, [&](LirWriter* w) { superFailure(w, r, name); });
    LirIns* env = superMethodEnv(r, id + 1, name);
    // The value converts as the setter's entry would convert it, after the receiver's checks.
    enterBound({r, coercedValue(value, sig->paramCount >= 1 ? sig->paramTraits(1) : nullptr)}, sig, env);
    return true;
}

bool LirCodegen::superConstruct(const uint8_t* pc, uint32_t argc, Traits* base) {
    Traits* declarer = m_method->declaringTraits();
    if (!declarer || !base || declarer->base() != base) return false;
    // The verifier coerced the receiver and the arguments to the initializer's types.
    MethodSignature* sig = unboxedCallSignature(m_state->sp() - int32_t(argc), argc, base->init());
    if (!sig) return false;
    const int32_t receiver = m_state->sp() - int32_t(argc);
    const std::vector<LirIns*> values = entryValues(receiver, argc);
    LirIns* r = values[0];
    // A null receiver, and a base without an initializer, get the helper's errors.
    auto failure = [&](LirWriter* w) {
        w->emitStore(LIR_stq, r, m_args, 0, kOther);
        callOn(w, cold(accessHelpers().constructSuper),
               {m_env, w->emitImmInt(0, false), m_args, w->emitImmInt(int32_t(pc - m_ms->code), false)});
    };
    leaveIfNull(receiver, r, failure);
    LirIns* vt = baseVTable(failure);
    LirIns* init = m_w->emitLoad(LIR_ldq, vt, vtableInitOffset(), kOther, LoadQualifier::Const);
    leaveWhen(true, op2(LIR_eqq, init, immq(0)), failure);
    enterBound(values, sig, init);
    return true;
}

bool LirCodegen::superSlotConverted(int32_t receiver, uint32_t slot, Traits* slotType, const Multiname* name) {
    const Kind k = kindOf(slotType);
    uint32_t offset = 0;
    int32_t kind = 0;
    // Slots of int, uint, Boolean and Number only: a reference takes the helper's write,
    // with its barrier.
    if (k == Kind::Other || kindAt(receiver) != Kind::Other ||
        !jit::slotLayout(m_state->value(receiver).traits, slot, &offset, &kind))
        return false;
    LirIns* r = load(receiver);
    LirIns* v = load(receiver + 1);
    // The receiver is checked before the value converts, which may run script.
    leaveIfNull(receiver, r, [&](LirWriter* w) { superFailure(w, r, name); });
    LirIns* converted = convert(v, kindAt(receiver + 1), k, slotType);
    int32_t disp = 0;
    LirIns* p = jit::objectFieldBase(r, int32_t(offset), &disp);
    m_w->emitStore(k == Kind::Number ? LIR_std : LIR_sti, converted, p, disp, kOther);
    return true;
}

bool LirCodegen::superCall(const uint8_t* pc, int32_t receiver, uint32_t argc, const Multiname* name, Traits* base) {
    Traits* declarer = m_method->declaringTraits();
    uint32_t b = 0;
    if (!declarer || declarer->base() != base || !bindingOf(base, name, &b)) return false;
    if (bindingKind(b) != BKIND_METHOD) return false;
    const int32_t id = int32_t(bindingId(b));
    MethodInfo* callee = base->getTraitsBindings()->getMethod(uint32_t(id));
    MethodSignature* sig = resolvedSignature(m_core, m_toplevel, callee);
    if (!sig || !boundSignature(receiver, argc, callee)) return false;
    LirIns* r = load(receiver);
    leaveIfNull(receiver, r, [&](LirWriter* w) { superFailure(w, r, name); });
    LirIns* env = superMethodEnv(r, id, name);
    // The arguments convert as the callee's entry would convert them, after the receiver's checks.
    std::vector<LirIns*> values{r};
    for (int32_t i = 1; i <= int32_t(argc); i++)
        values.push_back(coercedValue(receiver + i, i <= sig->paramCount ? sig->paramTraits(i) : nullptr));
    LirIns* v = enterBound(values, sig, env);
    if (*pc == OP_callsuper) store(receiver, v);
    return true;
}

}  // namespace corvex
