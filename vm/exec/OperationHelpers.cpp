#include "vm/exec/OperationHelpers.h"

#include "vm/builtins/String.h"
#include "vm/builtins/XMLListObject.h"
#include "vm/builtins/XMLObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/RawMemory.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/PoolObject.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

inline bool isStringAtom(Atom a) { return atomKind(a) == kStringType && !isNull(a); }

// The toplevel of an environment, through the vtable its scope belongs to.
Toplevel* toplevelOf(MethodEnv* env) { return env->scope()->vtable()->toplevel; }

// The getter at id called on base without arguments.
Atom callGetter(VTable* vtable, uint32_t id, Atom base) {
    Atom args[1] = {base};
    return vtable->methods()[id]->coerceEnter(0, args);
}

// The traits that a primitive's tag stands for; an object's own.
Traits* traitsOfValue(AvmCore* core, Atom a) {
    switch (atomKind(a)) {
        case kObjectType:
            return objectOf(a)->traits();
        case kStringType:
            return core->builtinTraits(BUILTIN_string);
        case kNamespaceType:
            return core->builtinTraits(BUILTIN_namespace);
        case kBooleanType:
            return core->builtinTraits(BUILTIN_boolean);
        case kIntptrType:
            return core->builtinTraits(BUILTIN_int);
        case kDoubleType:
            return core->builtinTraits(BUILTIN_number);
        default:
            return nullptr;
    }
}

bool isSubtype(const Traits* s, const Traits* t) { return s && t && s->isSubtypeOf(t); }

[[noreturn]] void coercionFailed(Toplevel* toplevel, Atom a, const Traits* t) {
    AvmCore* core = toplevel->core();
    toplevel->throwTypeError2(ErrorId::kTypeCoercionFailed, core->formatAtom(a), core->traitsToString(t));
}

bool isDateAtom(Atom a) { return isObjectAtom(a) && objectOf(a)->traits()->builtinType == BUILTIN_date; }

bool isXMLValue(Atom a) { return XMLObject::fromAtom(a) || XMLListObject::fromAtom(a); }

// The end of +: a number when neither primitive is a string, else the texts joined.
Atom addGeneral(AvmCore* core, Atom a, Atom b) {
    const bool textual = isStringAtom(a) || isStringAtom(b) || isDateAtom(a) || isDateAtom(b);
    if (!textual && isXMLValue(a) && isXMLValue(b)) {
        // XML + XML makes a list of both.
        XMLListObject* list =
            XMLListObject::create(static_cast<ScriptObject*>(atomPtr(a))->toplevel(), nullObjectAtom, nullptr, 2);
        list->append(a);
        list->append(b);
        return list->toAtom();
    }
    if (!textual) {
        a = AvmCore::toPrimitiveForAdd(a);
        b = AvmCore::toPrimitiveForAdd(b);
        if (!isStringAtom(a) && !isStringAtom(b)) return core->doubleToAtom(AvmCore::number(a) + AvmCore::number(b));
    }
    return String::concat(core, core->string(a), core->string(b))->toAtom();
}

Binding lookupBinding(Toplevel* toplevel, Traits* t, const Multiname* name) {
    if (!t) return BKIND_NONE;
    if ((name->flags & (Multiname::ATTR | Multiname::RTNS | Multiname::RTNAME)) || !name->name || !name->ns)
        return BKIND_NONE;
    const TraitsBindings* b = t->getTraitsBindings();
    if (const NamespaceSet* set = name->getNsset()) {
        const Binding found = b->findBinding(name->name, set);
        if (found == kAmbiguousBinding) toplevel->throwTypeError1(ErrorId::kAmbiguousName, toplevel->core()->multinameToString(name));
        return found;
    }
    return b->findBinding(name->name, static_cast<Namespace*>(name->ns));
}

}  // namespace

// ---- property calls and bindings

Binding getBinding(Toplevel* toplevel, Traits* t, const Multiname* name) { return lookupBinding(toplevel, t, name); }

Binding getBinding2(Toplevel* toplevel, Traits* t, const Multiname* name) { return lookupBinding(toplevel, t, name); }

PoolNameBinding getPoolNameBinding(Toplevel* toplevel, Traits* t, const Multiname* name) {
    if (!t || !t->isResolved()) return {lookupBinding(toplevel, t, name), LookupCache::kNoSlot, 0, nullptr};
    LookupCache& cache = t->core()->bindingCache();
    if (const LookupCache::Entry* e = cache.find(t, name))
        return {Binding(e->value), e->slotOffset, e->slotKind, e->slotType};
    // An ambiguous name throws here and is never kept.
    PoolNameBinding found{lookupBinding(toplevel, t, name), LookupCache::kNoSlot, 0, nullptr};
    const uint32_t kind = bindingKind(found.binding);
    if (kind == BKIND_VAR || kind == BKIND_CONST) {
        const TraitsBindings* b = t->getTraitsBindings();
        const uint32_t id = bindingId(found.binding);
        if (b->mode == TraitsBindings::kFull && id < b->slotCount) {
            found.slotOffset = b->getSlotOffset(id);
            found.slotKind = b->getSlotKind(id);
            found.slotType = b->getSlotType(id);
        }
    }
    LookupCache::Entry& e = cache.claim(t, name);
    e.value = found.binding;
    e.slotOffset = found.slotOffset;
    e.slotKind = found.slotKind;
    e.slotType = found.slotType;
    return found;
}

Atom callPropertyByBinding(Toplevel* toplevel, Atom base, const Multiname* name, int32_t argc, Atom* argv,
                           VTable* vtable, Binding b) {
    const uint32_t id = bindingId(b);
    switch (bindingKind(b)) {
        case BKIND_METHOD:
            argv[0] = base;
            return vtable->methods()[id]->coerceEnter(argc, argv);
        // A function read from a slot, a getter or a primitive's prototype gets the
        // receiver slot as the caller left it: callproplex leaves null there, so that
        // the function runs with its global object as receiver.
        case BKIND_VAR:
        case BKIND_CONST: {
            ScriptObject* f = isObjectAtom(base) ? objectOf(base)->getSlotObject(id) : nullptr;
            if (!f) toplevel->throwNotAFunction();
            return f->call(argc, argv);
        }
        case BKIND_GET:
        case BKIND_GETSET: {
            const Atom f = callGetter(vtable, id, base);
            if (!isObjectAtom(f)) toplevel->throwNotAFunction();
            return objectOf(f)->call(argc, argv);
        }
        case BKIND_SET:
            toplevel->throwReferenceErrorTraits(ErrorId::kWriteOnlyRead, name, vtable->traits);
        default: {
            if (isObjectAtom(base)) return objectOf(base)->callProperty(name, argc, argv);
            const Atom f = toplevel->toPrototype(base)->getMultinameProperty(name);
            if (!isObjectAtom(f)) toplevel->throwNotAFunction();
            return objectOf(f)->call(argc, argv);
        }
    }
}

VTable* toVTable(Toplevel* toplevel, Atom a) {
    if (isNullOrUndefined(a)) toplevel->throwTypeError(a == undefinedAtom ? ErrorId::kUndefinedTermAccess : ErrorId::kNullObjectAccess);
    int32_t classNumber;
    switch (atomKind(a)) {
        case kObjectType:
            return objectOf(a)->vtable();
        case kStringType:
            classNumber = Toplevel::kStringClass;
            break;
        case kBooleanType:
            classNumber = Toplevel::kBooleanClass;
            break;
        case kIntptrType:
        case kDoubleType:
            classNumber = Toplevel::kNumberClass;
            break;
        default:
            classNumber = Toplevel::kNamespaceClass;
            break;
    }
    return toplevel->builtinClass(classNumber)->vtable()->ivtable;
}

Atom constructprop(Toplevel* toplevel, const Multiname* name, int32_t argc, Atom* argv, VTable* vtable) {
    const Binding b = getBinding2(toplevel, vtable->traits, name);
    const Atom base = argv[0];
    AvmCore* core = toplevel->core();
    const uint32_t id = bindingId(b);
    switch (bindingKind(b)) {
        case BKIND_METHOD:
            toplevel->throwTypeError1(ErrorId::kMethodAsConstructor, core->multinameToString(name));
        case BKIND_VAR:
        case BKIND_CONST: {
            ScriptObject* v = isObjectAtom(base) ? objectOf(base)->getSlotObject(id) : nullptr;
            if (v && (isSubtype(v->traits(), core->builtinTraits(BUILTIN_class)) ||
                      isSubtype(v->traits(), core->builtinTraits(BUILTIN_function))))
                return v->construct(argc, argv);
            if (core->currentBugCompatibility()->isSet(0x2)) {
                if (!v) toplevel->throwTypeError(ErrorId::kNotAConstructorValue);
                return v->construct(argc, argv);
            }
            toplevel->throwTypeError1(ErrorId::kNotAConstructor, core->multinameToString(name));
        }
        case BKIND_GET:
        case BKIND_GETSET: {
            const Atom v = callGetter(vtable, id, base);
            if (!isObjectAtom(v)) toplevel->throwTypeError(ErrorId::kNotAConstructorValue);
            return objectOf(v)->construct(argc, argv);
        }
        case BKIND_SET:
            toplevel->throwReferenceErrorTraits(ErrorId::kWriteOnlyRead, name, vtable->traits);
        default: {
            ScriptObject* receiver = isObjectAtom(base) ? objectOf(base) : toplevel->toPrototype(base);
            argv[0] = receiver->toAtom();
            const Atom v = receiver->getMultinameProperty(name);
            if (!isObjectAtom(v)) toplevel->throwTypeError(ErrorId::kNotAConstructorValue);
            return objectOf(v)->construct(argc, argv);
        }
    }
}

// ---- types

bool acceptsUnchanged(Atom a, const Traits* t) {
    const uint32_t code = t->builtinType;
    return code < 32 && (AvmCore::typeAcceptanceMask(a) & (uint32_t(1) << code));
}

Atom coerceAtom(Toplevel* toplevel, Atom a, Traits* t) {
    if (!t) return a;
    AvmCore* core = toplevel->core();
    switch (t->builtinType) {
        case BUILTIN_boolean:
            return AvmCore::booleanAtom(a);
        case BUILTIN_int:
            return core->intToAtom(AvmCore::integer(a));
        case BUILTIN_number:
            return core->numberAtom(a);
        case BUILTIN_object:
            return a == undefinedAtom ? nullObjectAtom : a;
        case BUILTIN_string:
            return isNullOrUndefined(a) ? nullStringAtom : core->string(a)->toAtom();
        case BUILTIN_uint:
            return core->uintToAtom(uint32_t(AvmCore::integer(a)));
        default:
            break;
    }
    if (isNullOrUndefined(a)) return t->builtinType == BUILTIN_void ? undefinedAtom : nullObjectAtom;
    if (isSubtype(traitsOfValue(core, a), t)) return a;
    coercionFailed(toplevel, a, t);
}

void coerceobj_obj(MethodEnv* env, ScriptObject* obj, Traits* t) {
    if (!obj || !t || obj->traits()->isSubtypeOf(t)) return;
    coercionFailed(toplevelOf(env), obj->toAtom(), t);
}

void coerceobj_atom(MethodEnv* env, Atom a, Traits* t) {
    if (isNullOrUndefined(a) || !t) return;
    if (isObjectAtom(a) && objectOf(a)->traits()->isSubtypeOf(t)) return;
    coercionFailed(toplevelOf(env), a, t);
}

bool istype(Atom a, const Traits* t) {
    if (!t) return true;
    switch (AvmCore::istypeBuiltin(a, t->builtinType)) {
        case AvmCore::kTypeTestYes:
            return true;
        case AvmCore::kTypeTestTraits:
            return objectOf(a)->traits()->isSubtypeOf(t);
        default:
            return false;
    }
}

Atom astype_late(MethodEnv* env, Atom value, Atom classAtom) {
    Traits* itraits = toplevelOf(env)->toClassITraits(classAtom);
    return istype(value, itraits) ? value : nullObjectAtom;
}

Atom instanceof(MethodEnv* env, Atom value, Atom type) { return toplevelOf(env)->instanceof(value, type); }

Atom op_in(MethodEnv* env, Atom name, Atom obj) { return toplevelOf(env)->in(name, obj); }

Atom op_typeof(AvmCore* core, Atom value) { return core->typeof(value)->toAtom(); }

Atom op_applytype(MethodEnv* env, Atom factory, int32_t argc, Atom* argv) {
    return toplevelOf(env)->applyType(factory, argc, argv);
}

// ---- finddef

ScriptObject* finddef_cache(MethodEnv* env, uint32_t index) {
    AbcEnv* abcEnv = env->abcEnv();
    if (FinddefTable* table = abcEnv ? abcEnv->finddefTable() : nullptr)
        if (ScriptObject* found = table->get(index)) return found;
    return finddefMiss(env, index);
}

ScriptObject* finddefMiss(MethodEnv* env, uint32_t index) {
    ScriptObject* found = env->finddef(env->method()->pool()->getPrecomputedMultiname(index));
    AbcEnv* abcEnv = env->abcEnv();
    FinddefTable* table = abcEnv ? abcEnv->finddefTable() : nullptr;
    if (table && index < table->count()) table->set(index, found);
    return found;
}

// ---- errors

void op_call_error(MethodEnv* env) { toplevelOf(env)->throwNotAFunction(); }

void mop_rangeCheckFailed(MethodEnv* env) { toplevelOf(env)->throwRangeError(ErrorId::kRangeInvalid); }

// ---- the + operator

Atom op_add(AvmCore* core, Atom a, Atom b) {
    if (atomIsIntptr(a) && atomIsIntptr(b)) {
        const int64_t sum = atomGetIntptr(a) + atomGetIntptr(b);
        return atomIsValidIntptrValue(sum) ? atomFromIntptr(sum) : core->allocDouble(double(sum));
    }
    if (atomIsNumber(a) && atomIsNumber(b)) return core->doubleToAtom(AvmCore::number_d(a) + AvmCore::number_d(b));
    return addGeneral(core, a, b);
}

Atom op_add_a_aa(AvmCore* core, Atom a, Atom b) {
    if (atomIsNumber(a) && atomIsNumber(b)) return core->doubleToAtom(AvmCore::number_d(a) + AvmCore::number_d(b));
    if (isStringAtom(a) && isStringAtom(b))
        return String::concat(core, static_cast<String*>(atomPtr(a)), static_cast<String*>(atomPtr(b)))->toAtom();
    return addGeneral(core, a, b);
}

Atom op_add_a_ai(AvmCore* core, Atom a, int32_t b) {
    if (atomIsNumber(a)) return core->doubleToAtom(AvmCore::number_d(a) + double(b));
    return addGeneral(core, a, core->intToAtom(b));
}

Atom op_add_a_ia(AvmCore* core, int32_t a, Atom b) {
    if (atomIsNumber(b)) return core->doubleToAtom(double(a) + AvmCore::number_d(b));
    return addGeneral(core, core->intToAtom(a), b);
}

Atom op_add_a_ad(AvmCore* core, Atom a, double b) {
    if (atomIsNumber(a)) return core->doubleToAtom(AvmCore::number_d(a) + b);
    return addGeneral(core, a, core->doubleToAtom(b));
}

Atom op_add_a_da(AvmCore* core, Atom a, double b) {
    if (atomIsNumber(a)) return core->doubleToAtom(b + AvmCore::number_d(a));
    return addGeneral(core, core->doubleToAtom(b), a);
}

// ---- domain memory

int32_t mop_lix8(const void* addr) { return loadRaw<int8_t>(addr); }
int32_t mop_liz8(const void* addr) { return loadRaw<uint8_t>(addr); }
int32_t mop_lix16(const void* addr) { return loadRaw<int16_t>(addr); }
int32_t mop_liz16(const void* addr) { return loadRaw<uint16_t>(addr); }
int32_t mop_li32(const void* addr) { return loadRaw<int32_t>(addr); }
double mop_lf32(const void* addr) { return loadRaw<float>(addr); }
double mop_lf64(const void* addr) { return loadRaw<double>(addr); }
void mop_si8(void* addr, int32_t value) { storeRaw<uint8_t>(addr, uint8_t(value)); }
void mop_si16(void* addr, int32_t value) { storeRaw<uint16_t>(addr, uint16_t(value)); }
void mop_si32(void* addr, int32_t value) { storeRaw<int32_t>(addr, value); }
double mop_sf32(void* addr, double value) {
    const float f = float(value);
    storeRaw<float>(addr, f);
    return f;
}
double mop_sf64(void* addr, double value) {
    storeRaw<double>(addr, value);
    return value;
}

}  // namespace corvex
