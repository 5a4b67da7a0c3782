// The handlers of the binding caches. A specialised handler tests its guard first and
// hands any other receiver to the miss handler of its kind; what it does on a hit is
// what the interpreter does for the binding the miss found, so that a cached access and
// an interpreted one cannot be told apart.
#include "vm/jit/codegen/BindingCache.h"

#include "vm/core/AtomHashtable.h"
#include "vm/core/AvmCore.h"
#include "vm/core/LookupCache.h"
#include "vm/core/MethodClosure.h"
#include "vm/core/MethodClosureClass.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/PlainObjectAccess.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/SlotAccess.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/PassOn.h"
#include "vm/jit/codegen/RoutineCall.h"

namespace corvex::jit {
namespace {


bool hits(const BindingCache* c, Atom receiver) {
    return isObjectAtom(receiver) ? reinterpret_cast<uintptr_t>(objectOf(receiver)->vtable()) == c->guard
                                  : uintptr_t(atomKind(receiver)) == c->guard;
}

// Where the cache is specialised: the receiver's vtable, or a primitive's tag (the tag
// alone, as a primitive's vtable follows from it).
void specialise(BindingCache* c, Atom receiver, VTable* vt, void* handler) {
    c->guard = isObjectAtom(receiver) ? reinterpret_cast<uintptr_t>(vt) : uintptr_t(atomKind(receiver));
    c->handler = handler;
    c->ownIndex = -1;
    c->ownGuard = 0;
}

// Lets compiled code test the own-property handler just specialised inline.
void keepOwnGuard(BindingCache* c) { c->ownGuard = c->guard; }

// The value of the own property of plain o that the cache reads or writes, found first
// where an object alike held it, that place kept (for the inline test of compiled code as
// well, which holds for objects whose tables have the same capacity).
Atom* ownValue(BindingCache* c, const ScriptObject* o) {
    if (c->ownIndex < 0) {
        c->ownIndex = 0;
        c->ownCapacityCode = -1;
    }
    Atom* v = o->plainOwnValue(uint32_t(c->slotKind), Atom(c->target), &c->ownIndex, &c->ownCapacityCode);
    c->ownPairOffset = int64_t(AtomHashtable::kAtomsOffset) + 8 * int64_t(c->ownIndex);
    return v;
}

// A method environment of the vtable, kept only once the vtable is linked: its methods
// are set for good then.
MethodEnv* methodOf(VTable* vt, uint32_t id) { return vt->linked ? vt->methods()[id] : nullptr; }

// ---- calls

Atom callMiss(BindingCache* c, Atom receiver, int32_t argc, Atom* argv, MethodEnv* env) noexcept;

Atom callMethodHit(BindingCache* c, Atom receiver, int32_t argc, Atom* argv, MethodEnv* env) noexcept {
    if (!hits(c, receiver)) return callMiss(c, receiver, argc, argv, env);
    // A method gets its receiver, also from callproplex.
    argv[0] = receiver;
    MethodEnv* callee = reinterpret_cast<MethodEnv*>(c->target);
    return callPassingOn(env->core(), callee, [&] { return callee->coerceEnter(argc, argv); });
}

Atom callDynamicHit(BindingCache* c, Atom receiver, int32_t argc, Atom* argv, MethodEnv* env) noexcept {
    if (!hits(c, receiver)) return callMiss(c, receiver, argc, argv, env);
    if (c->kind == BindingCache::Kind::CallLex) argv[0] = nullObjectAtom;
    return objectOf(receiver)->callProperty(c->name, argc, argv);
}

// f called with the receiver, as the interpreter calls a function it found for a name; from
// callproplex with null, which the function takes as its global object.
Atom callFound(BindingCache* c, Toplevel* toplevel, Atom f, Atom receiver, int32_t argc, Atom* argv) {
    if (!isObjectAtom(f)) toplevel->throwNotAFunction();
    argv[0] = c->kind == BindingCache::Kind::CallLex ? nullObjectAtom : receiver;
    AvmCore* core = toplevel->core();
    return callPassingOn(core, functionCallee(core, f), [&] { return objectOf(f)->call(argc, argv); });
}

// A function kept in an untyped or object slot of the receiver.
Atom callSlotHit(BindingCache* c, Atom receiver, int32_t argc, Atom* argv, MethodEnv* env) noexcept {
    if (!hits(c, receiver)) return callMiss(c, receiver, argc, argv, env);
    const ScriptObject* o = objectOf(receiver);
    Atom f = nullObjectAtom;
    if (c->slotKind == SLOT_object) {
        if (auto* p = slotWord<ScriptObject*>(o, uint32_t(c->target))) f = p->toAtom();
    } else {
        f = slotWord<Atom>(o, uint32_t(c->target));
    }
    return callFound(c, env->toplevel(), f, receiver, argc, argv);
}

// A primitive's name that its type does not bind: found on the prototype of its class.
Atom callPrototypeHit(BindingCache* c, Atom receiver, int32_t argc, Atom* argv, MethodEnv* env) noexcept {
    if (!hits(c, receiver)) return callMiss(c, receiver, argc, argv, env);
    Toplevel* toplevel = env->toplevel();
    return callFound(c, toplevel, toplevel->toPrototype(receiver)->getMultinameProperty(c->name), receiver, argc,
                     argv);
}

// The fallbacks cache nothing: the miss handler goes back first, so that the next use
// looks again (a vtable not linked yet specialises once it is).
Atom callGeneric(BindingCache* c, Atom receiver, int32_t argc, Atom* argv, MethodEnv* env) noexcept {
    (void)receiver;
    c->handler = reinterpret_cast<void*>(&callMiss);
    return callProperty(env, c->name, argc, argv, c->kind == BindingCache::Kind::CallLex ? 1 : 0);
}

Atom callMiss(BindingCache* c, Atom receiver, int32_t argc, Atom* argv, MethodEnv* env) noexcept {
    Toplevel* toplevel = env->toplevel();
    VTable* vt = toVTable(toplevel, receiver);
    const PoolNameBinding found = getPoolNameBinding(toplevel, vt->traits, c->name);
    const Binding b = found.binding;
    const bool object = isObjectAtom(receiver);
    CallCacheHandler h = &callGeneric;
    if (bindingKind(b) == BKIND_METHOD) {
        if (MethodEnv* m = methodOf(vt, bindingId(b))) {
            c->target = reinterpret_cast<uintptr_t>(m);
            h = &callMethodHit;
        }
    } else if (bindingKind(b) == BKIND_NONE) {
        h = object ? &callDynamicHit : &callPrototypeHit;
    } else if (object && bindingIsSlot(b) && found.slotOffset != LookupCache::kNoSlot &&
               (found.slotKind == SLOT_atom || found.slotKind == SLOT_object)) {
        c->target = found.slotOffset;
        c->slotKind = found.slotKind;
        h = &callSlotHit;
    }
    specialise(c, receiver, vt, reinterpret_cast<void*>(h));
    return h(c, receiver, argc, argv, env);
}

// ---- reads

Atom getMiss(BindingCache* c, MethodEnv* env, Atom receiver) noexcept;

Atom getSlotHit(BindingCache* c, MethodEnv* env, Atom receiver) noexcept {
    if (!hits(c, receiver)) return getMiss(c, env, receiver);
    return slotValue(objectOf(receiver), uint32_t(c->target), c->slotKind, env->core());
}

Atom getGetterHit(BindingCache* c, MethodEnv* env, Atom receiver) noexcept {
    if (!hits(c, receiver)) return getMiss(c, env, receiver);
    Atom args[1] = {receiver};
    return reinterpret_cast<MethodEnv*>(c->target)->coerceEnter(0, args);
}

Atom getDynamicHit(BindingCache* c, MethodEnv* env, Atom receiver) noexcept {
    if (!hits(c, receiver)) return getMiss(c, env, receiver);
    return objectOf(receiver)->getMultinameProperty(c->name);
}

// A name that binds nothing in plain objects (target: its key; slotKind: where their
// table lies): their own table in place; a name they lack goes up the prototype chain.
Atom getOwnDynamicHit(BindingCache* c, MethodEnv* env, Atom receiver) noexcept {
    if (!hits(c, receiver)) return getMiss(c, env, receiver);
    ScriptObject* o = objectOf(receiver);
    if (const Atom* v = ownValue(c, o)) return *v;
    return o->getMultinameProperty(c->name);
}

// A method read as a value: a new closure binding it to the receiver.
Atom getMethodHit(BindingCache* c, MethodEnv* env, Atom receiver) noexcept {
    if (!hits(c, receiver)) return getMiss(c, env, receiver);
    auto* closures = static_cast<MethodClosureClass*>(env->toplevel()->builtinClass(Toplevel::kMethodClosureClass));
    return closures->create(reinterpret_cast<MethodEnv*>(c->target), receiver)->toAtom();
}

Atom getGeneric(BindingCache* c, MethodEnv* env, Atom receiver) noexcept {
    c->handler = reinterpret_cast<void*>(&getMiss);
    return getProperty(env, receiver, c->name);
}

Atom getMiss(BindingCache* c, MethodEnv* env, Atom receiver) noexcept {
    Toplevel* toplevel = env->toplevel();
    VTable* vt = toVTable(toplevel, receiver);
    const PoolNameBinding b = getPoolNameBinding(toplevel, vt->traits, c->name);
    GetCacheHandler h = &getGeneric;
    const bool object = isObjectAtom(receiver);
    if (object && b.slotOffset != LookupCache::kNoSlot) {
        c->target = b.slotOffset;
        c->slotKind = b.slotKind;
        c->slotType = b.slotType;
        h = &getSlotHit;
    } else if (bindingKind(b.binding) == BKIND_GET || bindingKind(b.binding) == BKIND_GETSET) {
        if (MethodEnv* m = methodOf(vt, bindingId(b.binding))) {
            c->target = reinterpret_cast<uintptr_t>(m);
            h = &getGetterHit;
        }
    } else if (bindingKind(b.binding) == BKIND_NONE && object) {
        Atom key;
        h = &getDynamicHit;
        if (objectOf(receiver)->isPlainDynamic() && ScriptObject::plainKeyOf(c->name, &key)) {
            c->target = key;
            c->slotKind = int32_t(vt->traits->hashTableOffset);
            h = &getOwnDynamicHit;
        }
    } else if (bindingKind(b.binding) == BKIND_METHOD && object && isXMLOrXMLList(receiver) &&
               c->name->isPublicName()) {
        // A public name of an XML object reads its children.
        h = &getDynamicHit;
    } else if (bindingKind(b.binding) == BKIND_METHOD && object) {
        if (MethodEnv* m = methodOf(vt, bindingId(b.binding))) {
            c->target = reinterpret_cast<uintptr_t>(m);
            h = &getMethodHit;
        }
    }
    specialise(c, receiver, vt, reinterpret_cast<void*>(h));
    if (h == &getOwnDynamicHit) keepOwnGuard(c);
    return h(c, env, receiver);
}

// ---- writes

void setMiss(BindingCache* c, Atom receiver, Atom value, MethodEnv* env) noexcept;

void setSlotHit(BindingCache* c, Atom receiver, Atom value, MethodEnv* env) noexcept {
    if (!hits(c, receiver)) return setMiss(c, receiver, value, env);
    setSlotValue(objectOf(receiver), uint32_t(c->target), c->slotKind, c->slotType, value);
}

void setSetterHit(BindingCache* c, Atom receiver, Atom value, MethodEnv* env) noexcept {
    if (!hits(c, receiver)) return setMiss(c, receiver, value, env);
    Atom args[2] = {receiver, value};
    reinterpret_cast<MethodEnv*>(c->target)->coerceEnter(1, args);
}

void setDynamicHit(BindingCache* c, Atom receiver, Atom value, MethodEnv* env) noexcept {
    if (!hits(c, receiver)) return setMiss(c, receiver, value, env);
    objectOf(receiver)->setMultinameProperty(c->name, value);
}

// The write of getOwnDynamicHit: a property the object has is replaced in place, a new
// one added by the full write (which may grow the table).
void setOwnDynamicHit(BindingCache* c, Atom receiver, Atom value, MethodEnv* env) noexcept {
    if (!hits(c, receiver)) return setMiss(c, receiver, value, env);
    ScriptObject* o = objectOf(receiver);
    if (Atom* v = ownValue(c, o)) return o->setPlainOwnValue(uint32_t(c->slotKind), v, value);
    o->setMultinameProperty(c->name, value);
}

void setGeneric(BindingCache* c, Atom receiver, Atom value, MethodEnv* env) noexcept {
    c->handler = reinterpret_cast<void*>(&setMiss);
    setProperty(env, receiver, c->name, value);
}

void setMiss(BindingCache* c, Atom receiver, Atom value, MethodEnv* env) noexcept {
    Toplevel* toplevel = env->toplevel();
    VTable* vt = toVTable(toplevel, receiver);
    const PoolNameBinding b = getPoolNameBinding(toplevel, vt->traits, c->name);
    SetCacheHandler h = &setGeneric;
    const uint32_t kind = bindingKind(b.binding);
    // Primitives' writes, and String and Namespace slots (whose values convert by the
    // slot's type), take the generic write.
    const bool convertsByType = b.slotKind == SLOT_string || b.slotKind == SLOT_namespace;
    if (!isObjectAtom(receiver)) {
    } else if (kind == BKIND_VAR && b.slotOffset != LookupCache::kNoSlot && !convertsByType) {
        c->target = b.slotOffset;
        c->slotKind = b.slotKind;
        c->slotType = b.slotType;
        h = &setSlotHit;
    } else if (kind == BKIND_SET || kind == BKIND_GETSET) {
        if (MethodEnv* m = methodOf(vt, bindingId(b.binding) + 1)) {
            c->target = reinterpret_cast<uintptr_t>(m);
            h = &setSetterHit;
        }
    } else if (kind == BKIND_NONE) {
        Atom key;
        h = &setDynamicHit;
        if (objectOf(receiver)->isPlainDynamic() && ScriptObject::plainKeyOf(c->name, &key)) {
            c->target = key;
            c->slotKind = int32_t(vt->traits->hashTableOffset);
            h = &setOwnDynamicHit;
        }
    }
    specialise(c, receiver, vt, reinterpret_cast<void*>(h));
    if (h == &setOwnDynamicHit) keepOwnGuard(c);
    h(c, receiver, value, env);
}

void* missHandler(BindingCache::Kind kind) {
    switch (kind) {
        case BindingCache::Kind::Call:
        case BindingCache::Kind::CallLex: return reinterpret_cast<void*>(&callMiss);
        case BindingCache::Kind::Get: return reinterpret_cast<void*>(&getMiss);
        case BindingCache::Kind::Set: return reinterpret_cast<void*>(&setMiss);
        // Compiled code tests what it keeps inline and calls callValueKept otherwise.
        case BindingCache::Kind::CallValue:
            return nullptr;
    }
    return nullptr;
}

using namespace call_codes;

}  // namespace

// Argument codes in array order: the last argument first, the target (the handler) last.
const CallDescriptor& callCacheHandler() {
    static const CallDescriptor d{0, callSignature(Q, {Q, Q, I, Q, Q, Q}, false), kAccessAll, "call_cache_handler"};
    return d;
}

const CallDescriptor& getCacheHandler() {
    static const CallDescriptor d{0, callSignature(Q, {Q, Q, Q, Q}, false), kAccessAll, "get_cache_handler"};
    return d;
}

const CallDescriptor& setCacheHandler() {
    static const CallDescriptor d{0, callSignature(V, {Q, Q, Q, Q, Q}, false), kAccessAll, "set_cache_handler"};
    return d;
}

BindingCache* BindingCaches::make(BindingCache::Kind kind, const Multiname* name) {
    BindingCache* c = m_arena->make<BindingCache>();
    c->kind = kind;
    c->name = name;
    c->handler = missHandler(kind);
    c->next = m_first;
    m_first = c;
    m_count++;
    return c;
}

void BindingCaches::flush() {
    for (BindingCache* c = m_first; c; c = c->next) {
        c->guard = 0;
        c->function = BindingCache::kNoFunction;
        c->ownIndex = -1;
        c->ownGuard = 0;
    }
}

void BindingCaches::forgetFunctions() {
    for (BindingCache* c = m_first; c; c = c->next) c->function = BindingCache::kNoFunction;
}

size_t BindingCaches::keptFunctionCount() const {
    size_t n = 0;
    for (const BindingCache* c = m_first; c; c = c->next) n += c->function != BindingCache::kNoFunction;
    return n;
}

size_t BindingCaches::specialisedCount() const {
    size_t n = 0;
    for (const BindingCache* c = m_first; c; c = c->next) n += c->guard != 0;
    return n;
}

}  // namespace corvex::jit
