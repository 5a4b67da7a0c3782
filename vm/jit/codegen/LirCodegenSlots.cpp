// Slot access of objects whose static type lays the slot out: a subclass keeps its base
// classes' slots where they are, so the offset and kind the static type gives hold for
// every value of it. A null receiver leaves the inline path for the helper the
// instruction would call, which raises the interpreter's error; a receiver the verifier
// knows is not null has the inline path alone.
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/DeclaredSlots.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/jit/codegen/EnvironmentHelpers.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/codegen/LirVerboseWriter.h"
#include "vm/jit/codegen/NativeWords.h"
#include "vm/jit/lir/LirCseFilter.h"

namespace corvex {
namespace {

using jit::kOther;

}  // namespace

bool jit::slotLayout(Traits* t, uint32_t slot, uint32_t* offset, int32_t* kind) {
    if (!t || t->isInterface()) return false;
    switch (t->builtinType) {
        // Values of these types are not (or not only) script objects.
        case BUILTIN_any: case BUILTIN_boolean: case BUILTIN_int: case BUILTIN_uint: case BUILTIN_number:
        case BUILTIN_string: case BUILTIN_namespace: case BUILTIN_object: case BUILTIN_void: case BUILTIN_null:
            return false;
        default:
            break;
    }
    const TraitsBindings* b = t->getTraitsBindings();
    if (!b || b->mode != TraitsBindings::kFull || slot >= b->slotCount) return false;
    *offset = b->getSlotOffset(slot);
    *kind = b->getSlotKind(slot);
    if (*kind & 8) *kind = SLOT_object;
    return true;
}

namespace {

LirCodegen::Kind kindOfSlot(int32_t kind) {
    switch (kind) {
        case SLOT_int: return LirCodegen::Kind::Int;
        case SLOT_uint: return LirCodegen::Kind::Uint;
        case SLOT_boolean: return LirCodegen::Kind::Boolean;
        case SLOT_number: return LirCodegen::Kind::Number;
        default: return LirCodegen::Kind::Other;
    }
}

// The slot's value at base + disp, as the slot holds it: pointers are kept without their
// tag, and a null pointer becomes that type's null.
LirIns* slotValue(LirWriter* w, LirIns* base, int32_t disp, int32_t kind) {
    const LirCodegen::Kind natural = kindOfSlot(kind);
    const LirOpcode ld = natural == LirCodegen::Kind::Number ? LIR_ldd
                         : natural == LirCodegen::Kind::Other ? LIR_ldq
                                                              : LIR_ldi;
    LirIns* v = w->emitLoad(ld, base, disp, kOther, LoadQualifier::Normal);
    uint64_t tag = 0;
    if (kind == SLOT_string) tag = kStringType;
    else if (kind == SLOT_namespace) tag = kNamespaceType;
    else if (kind == SLOT_object) tag = kObjectType;
    return tag ? w->emit2(LIR_orq, v, w->emitImmQuad(tag, false)) : v;
}

}  // namespace

LirCodegen::SlotPath LirCodegen::slotGet(int32_t object, uint32_t slot, Traits* resultType,
                                         const NullReceiverRead* throwing) {
    SlotPath path;
    path.receiver = load(object);
    uint32_t offset = 0;
    int32_t kind = 0;
    if (kindAt(object) != Kind::Other || !jit::slotLayout(m_state->value(object).traits, slot, &offset, &kind))
        return path;
    int32_t disp = 0;
    LirIns* base = jit::objectFieldBase(path.receiver, int32_t(offset), &disp);
    path.complete = !mayBeNull(object);
    if (!path.complete && throwing) {
        // The helper raises the error of a null receiver: its path is a dead end, written past
        // the chain's stages, so that what they know holds on after it.
        LirIns* notNull = m_w->emitBranch(LIR_jf, jit::isNullAtom(m_w, path.receiver), nullptr);
        callOn(m_plain, cold(*throwing->helper), {m_env, path.receiver, throwing->operand(m_plain)});
        m_plain->emit0(LIR_unreachable);
        if (notNull) notNull->setBranchTarget(m_plain->emit0(LIR_label));
        path.complete = true;
    }
    if (!path.complete) path.toSlow = m_w->emitBranch(LIR_jt, jit::isNullAtom(m_w, path.receiver), nullptr);
    const Kind natural = kindOfSlot(kind);
    LirIns* v = slotValue(m_w, base, disp, kind);
    const Kind rk = kindOf(resultType);
    store(object, natural == Kind::Other && rk == Kind::Other ? v : convert(v, natural, rk, resultType));
    if (path.complete) return path;
    path.done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* slowLabel = m_w->emit0(LIR_label);
    if (path.toSlow) path.toSlow->setBranchTarget(slowLabel);
    return path;
}

LirCodegen::SlotPath LirCodegen::slotSet(int32_t object, uint32_t slot, int32_t value) {
    SlotPath path;
    path.receiver = load(object);
    // Read ahead of the paths: both use it, and what one path computes the other cannot.
    LirIns* v = load(value);
    uint32_t offset = 0;
    int32_t kind = 0;
    if (kindAt(object) != Kind::Other || !jit::slotLayout(m_state->value(object).traits, slot, &offset, &kind))
        return path;
    const Kind natural = kindOfSlot(kind);
    if (kind == SLOT_atom && kindAt(value) == Kind::Other &&
        !m_state->value(object).traits->getTraitsBindings()->getSlotType(slot))
        return untypedSlotSet(path, offset, v, mayBeNull(object));
    // Other slots that hold references are written with the collector's barrier, by the
    // helper.
    if (natural == Kind::Other || natural != kindAt(value)) return path;
    int32_t disp = 0;
    LirIns* base = jit::objectFieldBase(path.receiver, int32_t(offset), &disp);
    path.complete = !mayBeNull(object);
    if (!path.complete) path.toSlow = m_w->emitBranch(LIR_jt, jit::isNullAtom(m_w, path.receiver), nullptr);
    m_w->emitStore(natural == Kind::Number ? LIR_std : LIR_sti, v, base, disp, kOther);
    if (path.complete) return path;
    path.done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* slowLabel = m_w->emit0(LIR_label);
    if (path.toSlow) path.toSlow->setBranchTarget(slowLabel);
    return path;
}

LirCodegen::SlotPath LirCodegen::untypedSlotSet(SlotPath path, uint32_t offset, LirIns* v, bool mayBeNull) {
    // An untyped slot takes any atom as it is: an int or a Boolean over a value that holds
    // no count needs no barrier, anything else goes through it.
    if (m_cse) m_cse->suspendDepth++;
    path.complete = !mayBeNull;
    if (!path.complete) path.toSlow = m_w->emitBranch(LIR_jt, jit::isNullAtom(m_w, path.receiver), nullptr);
    int32_t disp = 0;
    LirIns* base = jit::objectFieldBase(path.receiver, int32_t(offset), &disp);
    LirIns* old = m_w->emitLoad(LIR_ldq, base, disp, kOther, LoadQualifier::Normal);
    LirIns* counted = m_w->emitBranch(
        LIR_jf, op2(LIR_leuq, op2(LIR_subq, op2(LIR_andq, v, immq(kAtomTagMask)), immq(kBooleanType)), immq(1)),
        nullptr);
    LirIns* releases =
        m_w->emitBranch(LIR_jf, op2(LIR_geuq, op2(LIR_andq, old, immq(kAtomTagMask)), immq(kSpecialType)), nullptr);
    m_w->emitStore(LIR_stq, v, base, disp, kOther);
    LirIns* stored = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* barrier = m_w->emit0(LIR_label);
    if (counted) counted->setBranchTarget(barrier);
    if (releases) releases->setBranchTarget(barrier);
    LirIns* object = jit::untaggedPointer(m_w, path.receiver);
    call(jit::helpers().writeAtomSlot, {object, op2(LIR_addq, base, immq(uint64_t(int64_t(disp)))), v});
    LirIns* written = m_w->emit0(LIR_label);
    if (stored) stored->setBranchTarget(written);
    if (m_cse) m_cse->suspendDepth--;
    if (path.complete) return path;
    path.done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* slowLabel = m_w->emit0(LIR_label);
    if (path.toSlow) path.toSlow->setBranchTarget(slowLabel);
    return path;
}

bool LirCodegen::slotFunctionCall(const uint8_t* pc, uint32_t nameIndex, uint32_t argc) {
    const Multiname* name = m_pool->getPrecomputedMultiname(nameIndex);
    if (name->flags & (Multiname::RTNAME | Multiname::RTNS)) return false;
    // callproplex calls the function with null as receiver: the binding cache's call does.
    if (*pc == OP_callproplex) return false;
    const int32_t receiver = m_state->sp() - int32_t(argc);
    Traits* t = m_state->value(receiver).traits;
    uint32_t b = 0;
    if (!t || kindAt(receiver) != Kind::Other || !bindingOf(t, name, &b) || !bindingIsSlot(b)) return false;
    uint32_t offset = 0;
    int32_t kind = 0;
    // Only slots that can hold a function; a call of any other is the helpers' error.
    if (!jit::slotLayout(t, bindingId(b), &offset, &kind) || (kind != SLOT_atom && kind != SLOT_object)) return false;
    m_handledPc = pc;
    LirIns* argv = outgoingArgs(receiver, int32_t(argc) + 1);
    LirIns* r = load(receiver);
    // A null receiver gets the error of its vtable's lookup, as a call by name does.
    leaveIfNull(receiver, r, [&](LirWriter* w) {
        callOn(w, cold(jit::helpers().callProperty), {m_env, w->emitImmQuad(reinterpret_cast<uint64_t>(name), false),
                                           w->emitImmInt(int32_t(argc), false), argv, w->emitImmInt(0, false)});
    });
    int32_t disp = 0;
    LirIns* base = jit::objectFieldBase(r, int32_t(offset), &disp);
    LirIns* f = slotValue(m_w, base, disp, kind);
    LirIns* v = call(jit::helpers().callSlotFunction, {m_env, f, countImm(int32_t(argc)), argv});
    if (*pc == OP_callpropvoid) return true;
    store(receiver, v);
    m_pendingCell = receiver;
    return true;
}

bool LirCodegen::globalSlotGet(uint32_t slot, int32_t dest, Traits* resultType) {
    Traits* t = nullptr;
    LirIns* global = globalObject(&t);
    uint32_t offset = 0;
    int32_t kind = 0;
    if (!jit::slotLayout(t, slot, &offset, &kind)) return false;
    LirIns* v = slotValue(m_w, jit::untaggedPointer(m_w, global), int32_t(offset), kind);
    const Kind natural = kindOfSlot(kind);
    const Kind rk = kindOf(resultType);
    store(dest, natural == Kind::Other && rk == Kind::Other ? v : convert(v, natural, rk, resultType));
    return true;
}

bool LirCodegen::globalSlotSet(uint32_t slot, int32_t value) {
    Traits* t = nullptr;
    LirIns* global = globalObject(&t);
    uint32_t offset = 0;
    int32_t kind = 0;
    if (!jit::slotLayout(t, slot, &offset, &kind)) return false;
    const Kind natural = kindOfSlot(kind);
    if (natural != kindAt(value)) return false;
    if (natural == Kind::Other) {
        // A reference takes the interpreter's write, with the collector's barrier, at the
        // place the type fixes.
        Traits* type = t->getTraitsBindings()->getSlotType(slot);
        call(jit::environmentHelpers().storeReferenceSlot,
             {jit::untaggedPointer(m_w, global), imm(int32_t(offset)), imm(kind), immq(reinterpret_cast<uint64_t>(type)),
              boxed(value)});
        return true;
    }
    m_w->emitStore(natural == Kind::Number ? LIR_std : LIR_sti, load(value), jit::untaggedPointer(m_w, global),
                   int32_t(offset), kOther);
    return true;
}

void LirCodegen::slotRead(int32_t object, uint32_t slot, Traits* type, const NullReceiverRead& read) {
    const SlotPath path = slotGet(object, slot, type, &read);
    if (path.complete) return;
    LirIns* a = call(*read.helper, {m_env, path.done ? path.receiver : boxed(object), read.operand(m_w)});
    if (!path.done) {
        store(object, a);
        m_pendingCell = object;
        return;
    }
    store(object, unboxTo(a, kindOf(type)));
    joinSlot(path, object);
}

void LirCodegen::SlotDefaultInitializer::visit(Atom value, uint32_t slot, Traits* type) {
    LirCodegen& w = *writer;
    if (w.m_verbose) {
        w.m_verbose->flush();
        w.m_core->console.write("init [").writeUInt(slot).write("] = ").writeAtom(value).write("\n");
    }
    LirIns* receiver = w.load(0);
    uint32_t offset = 0;
    int32_t kind = 0;
    const Kind k = kindOf(type);
    if (jit::slotLayout(w.m_state->value(0).traits, slot, &offset, &kind) && kindOfSlot(kind) == k) {
        // Numbers and Booleans are written in place, converted as the slot's coercion would.
        LirIns* p = jit::untaggedPointer(w.m_w, receiver);
        switch (k) {
            case Kind::Int:
            case Kind::Uint:
                w.m_w->emitStore(LIR_sti, w.programImm(AvmCore::integer(value)), p, int32_t(offset), kOther);
                return;
            case Kind::Boolean:
                w.m_w->emitStore(LIR_sti, w.programImm(AvmCore::boolean(value) ? 1 : 0), p, int32_t(offset), kOther);
                return;
            case Kind::Number:
                w.m_w->emitStore(LIR_std, w.programImmd(AvmCore::number(value)), p, int32_t(offset), kOther);
                return;
            case Kind::Other:
                break;
        }
    }
    // References go through the helper, for the collector's barrier and the coercion. A
    // boxed number is boxed again by the code: the code cannot hold on to this box.
    LirIns* a = atomKind(value) == kDoubleType
                    ? w.call(jit::doubleBoxer(w.m_config), {w.immq(reinterpret_cast<uint64_t>(w.m_core)),
                                                            w.programImmd(AvmCore::number_d(value))})
                    : w.m_w->emitImmQuad(uint64_t(value), true);
    w.call(jit::helpers().setSlot, {w.m_env, receiver, w.imm(int32_t(slot + 1)), a});
}

void LirCodegen::initDeclaredSlots() {
    Traits* t = m_method->declaringTraits();
    if (!t) return;
    SlotDefaultInitializer init{this};
    forEachDeclaredSlot(t, m_toplevel, [&](uint32_t slot, Traits* type, Atom value) {
        init.visit(value, slot, type);
        return !m_declined;
    });
}

void LirCodegen::joinSlot(const SlotPath& path, int32_t result) {
    if (!path.done) return;
    path.done->setBranchTarget(m_w->emit0(LIR_label));
    // The value depends on the path taken; the cell holds it in the result's form.
    if (result >= 0) forget(result);
}

}  // namespace corvex
