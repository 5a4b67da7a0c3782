// new of a class the verifier knows, without the name lookups: the holder of the class's
// name comes from the scope search written inline, the class object from its slot, and
// the class makes its instance through its instance vtable's creator and enters its
// initializer from here, as the class object's construct does. Whatever the checks of the
// class object do not vouch for (a slot not yet set or set to another class, a class
// without an initializer, a class object that constructs its own way) takes the
// late-bound helper, which gives the interpreter's result or error.
#include <vector>

#include "vm/builtins/ObjectClass.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcBytes.h"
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
#include "vm/jit/codegen/RoutineCall.h"

namespace corvex {
namespace {

using jit::kOther;

ScriptObject* createPlainInstance(ClassClosure* cls) noexcept { return ClassClosure::createScriptObjectProc(cls); }
// Any other creator the instance vtable holds: a native class's, one a subclass of a
// native class inherits, or the one that chooses the creator before the first instance.
ScriptObject* createInstanceProc(CreateInstanceProc creator, ClassClosure* cls) noexcept { return creator(cls); }
// new Object(): what Object's class object makes when given no value.
ScriptObject* newPlainObject(ClassClosure* cls) noexcept { return cls->newPlainObject(); }
// The initializer entered as the class object's construct enters it, for arguments the
// frame does not hold as its parameters take them.
void enterInitializer(MethodEnv* init, int32_t argc, Atom* argv) noexcept { init->coerceEnter(argc, argv); }

const CallDescriptor kCreatePlainInstance =
    jit::routineCall(&createPlainInstance, kCallQuad, {kCallQuad}, false, "createPlainInstance");
const CallDescriptor kCreateInstanceProc =
    jit::routineCall(&createInstanceProc, kCallQuad, {kCallQuad, kCallQuad}, false, "createInstanceProc",
                     CallDescriptor::kFastConvention);
const CallDescriptor kNewPlainObject =
    jit::routineCall(&newPlainObject, kCallQuad, {kCallQuad}, false, "newPlainObject");
const CallDescriptor kEnterInitializer =
    jit::routineCall(&enterInitializer, kCallNone, {kCallQuad, kCallInt32, kCallQuad}, false, "enterInitializer");

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
int32_t classTraitsField() { return int32_t(offsetof(VTable, traits)); }
int32_t instanceVTableField() { return int32_t(offsetof(VTable, ivtable)); }
int32_t creatorField() { return int32_t(offsetof(VTable, createInstance)); }
int32_t initializerField() { return int32_t(offsetof(VTable, init)); }
#pragma GCC diagnostic pop

}  // namespace

bool LirCodegen::isObjectClass(const Traits* classType) const {
    return classType->itraits() == m_core->builtinTraits(BUILTIN_object) &&
           classType->classObjectCreator == ObjectClass::create;
}

MethodSignature* LirCodegen::constructibleClass(Traits* classType, uint32_t argc) {
    // The class type Class itself says nothing of the instances.
    if (!classType || classType->builtinType == BUILTIN_class || classType->isInterface()) return nullptr;
    // A native class object constructs as a script class's does (its instance vtable's
    // creator, then its initializer) unless its traits say it has a way of its own;
    // Object's, which has, makes a plain object when given no value.
    const bool objectClass = isObjectClass(classType);
    if (objectClass ? argc != 0 : (classType->flags & Traits::kCustomConstruct) != 0) return nullptr;
    Traits* itraits = classType->itraits();
    MethodInfo* init = itraits ? itraits->init() : nullptr;
    if (!init || itraits->isInterface()) return nullptr;
    if (catchException(m_core, [&] { init->resolveSignature(m_toplevel); })) return nullptr;
    MethodSignature* sig = init->getMethodSignature();
    if (!sig || (!objectClass && !jit::travelsAsPointer(sig->paramTraits(0)))) return nullptr;
    return sig;
}

bool LirCodegen::argumentsFitUnchanged(int32_t receiver, uint32_t argc, const MethodSignature* sig) const {
    const int32_t n = int32_t(argc);
    if (!sig->acceptsArgumentCount(n) || sig->argumentBytes > 8 * (sig->paramCount + 1)) return false;
    for (int32_t i = 1; i <= n; i++) {
        const Traits* p = i <= sig->paramCount ? sig->paramTraits(i) : nullptr;
        if (kindOf(p) != kindAt(receiver + i)) return false;
        if (!p || kindOf(p) != Kind::Other) continue;
        // A reference passes unchanged when its static type is the parameter's or below it.
        const Traits* t = m_state->value(receiver + i).traits;
        if (!t || p->builtinType == BUILTIN_null || t->builtinType == BUILTIN_null ||
            t->builtinType == BUILTIN_void || !t->isSubtypeOf(p))
            return false;
    }
    return true;
}

LirCodegen::ConstructSite LirCodegen::siteOf(int32_t receiver, uint32_t argc, Traits* classType, MethodSignature* sig,
                                              const Multiname* name) {
    // Both paths read the entries as they are before the branches.
    for (int32_t i = 0; i <= int32_t(argc); i++) load(receiver + i);
    return {receiver, argc, classType, sig, load(receiver), m_memory[size_t(receiver)], name};
}

void LirCodegen::constructInline(const ConstructSite& site, LirIns* cls, std::vector<LirIns*>* toSlow) {
    const int32_t receiver = site.receiver;
    const int32_t n = int32_t(site.argc);
    auto leaveIf = [&](LirOpcode op, LirIns* cond) {
        if (LirIns* b = m_w->emitBranch(op, cond, nullptr)) toSlow->push_back(b);
    };
    auto field = [&](LirIns* base, int32_t offset) {
        return m_w->emitLoad(LIR_ldq, base, offset, kOther, LoadQualifier::Normal);
    };
    leaveIf(LIR_jt, op2(LIR_eqq, cls, immq(0)));
    LirIns* cvt = field(cls, int32_t(ScriptObject::vtableOffset()));
    // One class object per class traits and toplevel: the traits name the initializer.
    leaveIf(LIR_jf, op2(LIR_eqq, field(cvt, classTraitsField()), immq(reinterpret_cast<uint64_t>(site.classType))));
    if (isObjectClass(site.classType)) {
        // Object's initializer does nothing, and its class object does not call it.
        store(receiver, op2(LIR_orq, call(kNewPlainObject, {cls}), immq(kObjectType)));
    } else {
        LirIns* ivt = field(cvt, instanceVTableField());
        LirIns* initEnv = field(ivt, initializerField());
        leaveIf(LIR_jt, op2(LIR_eqq, initEnv, immq(0)));
        // From here on as the class object's construct: the instance, then its initializer.
        LirIns* creator = field(ivt, creatorField());
        LirIns* other = m_w->emitBranch(
            LIR_jf, op2(LIR_eqq, creator, immq(reinterpret_cast<uint64_t>(&ClassClosure::createScriptObjectProc))),
            nullptr);
        store(receiver, op2(LIR_orq, call(kCreatePlainInstance, {cls}), immq(kObjectType)));
        if (other) {
            LirIns* made = m_w->emitBranch(LIR_j, nullptr, nullptr);
            other->setBranchTarget(m_w->emit0(LIR_label));
            store(receiver, op2(LIR_orq, call(kCreateInstanceProc, {creator, cls}), immq(kObjectType)));
            if (made) made->setBranchTarget(m_w->emit0(LIR_label));
            forget(receiver);
        }
        if (argumentsFitUnchanged(receiver, site.argc, site.sig))
            enterBound(receiver, site.argc, site.sig, initEnv);
        else
            call(kEnterInitializer, {initEnv, imm(n), outgoingArgs(receiver, n + 1)});
    }
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* slow = m_w->emit0(LIR_label);
    for (LirIns* br : *toSlow) br->setBranchTarget(slow);
    // The late path starts from the receiver as it was.
    takeBack(receiver, site.receiverValue, site.receiverForm);
    const jit::HelperTable& h = jit::helpers();
    LirIns* r = site.name ? call(cold(h.constructProperty), {m_env, immq(reinterpret_cast<uint64_t>(site.name)), countImm(n),
                                                             outgoingArgs(receiver, n + 1)})
                          : call(cold(h.constructValue), {m_env, countImm(n), outgoingArgs(receiver, n + 1)});
    store(receiver, r);
    if (done) done->setBranchTarget(m_w->emit0(LIR_label));
    // The object depends on the path taken; the cell holds it.
    forget(receiver);
}

bool LirCodegen::boundConstructProperty(const uint8_t* pc, uint32_t nameIndex, uint32_t argc, Traits* classType) {
    const int32_t receiver = m_state->sp() - int32_t(argc);
    Traits* holderType = m_state->value(receiver).traits;
    const Multiname* name = m_pool->getPrecomputedMultiname(nameIndex);
    if (!holderType || kindAt(receiver) != Kind::Other || (name->flags & (Multiname::RTNAME | Multiname::RTNS)))
        return false;
    MethodSignature* sig = constructibleClass(classType, argc);
    if (!sig) return false;
    Binding b = BKIND_NONE;
    if (catchException(m_core, [&] { b = getBinding(m_toplevel, holderType, name); }) || !bindingIsSlot(b))
        return false;
    uint32_t offset = 0;
    int32_t kind = 0;
    if (!jit::slotLayout(holderType, bindingId(b), &offset, &kind) || kind != SLOT_object) return false;
    m_handledPc = pc;
    const ConstructSite site = siteOf(receiver, argc, classType, sig, name);
    std::vector<LirIns*> toSlow;
    if (mayBeNull(receiver))
        if (LirIns* br = m_w->emitBranch(LIR_jt, jit::isNullAtom(m_w, site.receiverValue), nullptr))
            toSlow.push_back(br);
    int32_t disp = 0;
    LirIns* base = jit::objectFieldBase(site.receiverValue, int32_t(offset), &disp);
    constructInline(site, m_w->emitLoad(LIR_ldq, base, disp, kOther, LoadQualifier::Normal), &toSlow);
    return true;
}

bool LirCodegen::boundConstructValue(const uint8_t* pc, uint32_t argc) {
    const int32_t receiver = m_state->sp() - int32_t(argc);
    Traits* classType = m_state->value(receiver).traits;
    if (kindAt(receiver) != Kind::Other) return false;
    MethodSignature* sig = constructibleClass(classType, argc);
    if (!sig) return false;
    m_handledPc = pc;
    const ConstructSite site = siteOf(receiver, argc, classType, sig, nullptr);
    std::vector<LirIns*> toSlow;
    constructInline(site, jit::untaggedPointer(m_w, site.receiverValue), &toSlow);
    return true;
}

bool LirCodegen::emptyBaseInitializer(uint32_t argc, Traits* base) {
    // An attached debugger sees the initializer's frame, as it does the interpreter's call.
    if (argc != 0 || !base || base != m_core->builtinTraits(BUILTIN_object) || m_core->debugger) return false;
    MethodInfo* init = base->init();
    return init && init->isTrivial() && !mayBeNull(m_state->sp());
}

}  // namespace corvex
