// The toplevel's generic property operations: a value whose class is known only at run
// time is reached through the binding of the name in its vtable's traits.
#include "vm/builtins/QNameObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodClosure.h"
#include "vm/core/MethodClosureClass.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {


MethodEnv* methodAt(VTable* vtable, uint32_t id) { return vtable->methods()[id]; }

}  // namespace

// ---- get and set by binding

Atom Toplevel::getproperty(Atom obj, const Multiname* name, VTable* vtable) {
    return getproperty_b(obj, name, vtable, getBinding(this, vtable->traits, name));
}

Atom Toplevel::getproperty_b(Atom obj, const Multiname* name, VTable* vtable, Binding b) {
    const uint32_t id = bindingId(b);
    switch (bindingKind(b)) {
        case BKIND_NONE: {
            if (isObjectAtom(obj)) return objectOf(obj)->getMultinameProperty(name);
            ScriptObject* proto = toPrototype(obj);
            if (name->isPublicName()) {
                bool found;
                const Atom value = ScriptObject::findOnChain(proto, name->name->toAtom(), &found);
                if (found) return value;
            }
            throwReferenceErrorTraits(ErrorId::kPropertyNotFound, name, toTraits(obj));
        }
        case BKIND_METHOD:
            if (isXMLOrXMLList(obj) && name->isPublicName()) return objectOf(obj)->getMultinameProperty(name);
            return static_cast<MethodClosureClass*>(builtinClass(kMethodClosureClass))
                ->create(methodAt(vtable, id), obj)
                ->toAtom();
        case BKIND_VAR:
        case BKIND_CONST:
            return objectOf(obj)->getSlotAtom(id);
        case BKIND_GET:
        case BKIND_GETSET: {
            Atom args[1] = {obj};
            return methodAt(vtable, id)->coerceEnter(0, args);
        }
        case BKIND_SET:
            throwReferenceErrorTraits(ErrorId::kWriteOnlyRead, name, vtable->traits);
        default:
            return undefinedAtom;
    }
}

void Toplevel::setproperty(Atom obj, const Multiname* name, Atom value, VTable* vtable) {
    setproperty_b(obj, name, value, vtable, getBinding(this, vtable->traits, name));
}

void Toplevel::setproperty_b(Atom obj, const Multiname* name, Atom value, VTable* vtable, Binding b) {
    const uint32_t id = bindingId(b);
    switch (bindingKind(b)) {
        case BKIND_NONE:
            if (!isObjectAtom(obj)) throwReferenceErrorTraits(ErrorId::kCannotCreateProperty, name, toTraits(obj));
            objectOf(obj)->setMultinameProperty(name, value);
            return;
        case BKIND_METHOD:
            if (isXMLOrXMLList(obj) && name->isPublicName()) {
                objectOf(obj)->setMultinameProperty(name, value);
                return;
            }
            throwReferenceErrorTraits(ErrorId::kAssignToMethod, name, vtable->traits);
        case BKIND_VAR:
            objectOf(obj)->coerceAndSetSlot(id, value);
            return;
        case BKIND_CONST:
        case BKIND_GET:
            throwReferenceErrorTraits(ErrorId::kReadOnlyWrite, name, vtable->traits);
        case BKIND_SET:
        case BKIND_GETSET: {
            Atom args[2] = {obj, value};
            methodAt(vtable, id + 1)->coerceEnter(1, args);
            return;
        }
        default:
            return;
    }
}

Atom Toplevel::getpublicproperty(Atom obj, String* name) {
    Multiname m(m_core->findPublicNamespace(), name);
    return getproperty(obj, &m, toVTable(this, obj));
}

void Toplevel::setpublicproperty(Atom obj, String* name, Atom value) {
    Multiname m(m_core->findPublicNamespace(), name);
    setproperty(obj, &m, value, toVTable(this, obj));
}

Binding Toplevel::getBindingAndDeclarer(Traits* t, const Multiname* name, Traits** declarer) {
    *declarer = nullptr;
    if (!t || (name->flags & (Multiname::ATTR | Multiname::RTNS | Multiname::RTNAME)) || !name->name || !name->ns)
        return BKIND_NONE;
    const TraitsBindings* b = t->getTraitsBindings();
    const NamespaceSet* set = name->getNsset();
    if (!set) return b->findBindingAndDeclarer(name->name, static_cast<Namespace*>(name->ns), declarer);
    Binding found = BKIND_NONE;
    for (int32_t i = 0; i < set->count(); i++) {
        Traits* d = nullptr;
        const Binding one = b->findBindingAndDeclarer(name->name, set->nsAt(i), &d);
        if (one == BKIND_NONE) continue;
        if (found != BKIND_NONE && found != one) throwTypeError1(ErrorId::kAmbiguousName, m_core->multinameToString(name));
        found = one;
        *declarer = d;
    }
    return found;
}

bool Toplevel::hasproperty(Atom obj, const Multiname* name, VTable* vtable) {
    const Binding b = getBinding(this, vtable->traits, name);
    if (bindingKind(b) == BKIND_NONE) {
        if (!name->isPublicName()) return false;
        for (ScriptObject* o = isObjectAtom(obj) ? objectOf(obj) : toPrototype(obj); o; o = o->getDelegate())
            if (o->hasMultinameProperty(name)) return true;
        return false;
    }
    // The reserved kind names nothing.
    return bindingKind(b) != 4;
}

// ---- prototypes and traits of any value

ScriptObject* Toplevel::toPrototype(Atom a) {
    if (isNullOrUndefined(a)) throwTypeError(a == undefinedAtom ? ErrorId::kUndefinedTermAccess : ErrorId::kNullObjectAccess);
    int32_t classNumber;
    switch (atomKind(a)) {
        case kObjectType:
            return objectOf(a)->getDelegate();
        case kStringType:
            classNumber = kStringClass;
            break;
        case kBooleanType:
            classNumber = kBooleanClass;
            break;
        case kIntptrType:
        case kDoubleType:
            classNumber = kNumberClass;
            break;
        default:
            classNumber = kNamespaceClass;
            break;
    }
    return builtinClass(classNumber)->prototypePtr();
}

Traits* Toplevel::toTraits(Atom a) {
    if (isNullOrUndefined(a)) throwTypeError(a == undefinedAtom ? ErrorId::kUndefinedTermAccess : ErrorId::kNullObjectAccess);
    switch (atomKind(a)) {
        case kObjectType:
            return objectOf(a)->traits();
        case kStringType:
            return m_core->builtinTraits(BUILTIN_string);
        case kNamespaceType:
            return m_core->builtinTraits(BUILTIN_namespace);
        case kBooleanType:
            return m_core->builtinTraits(BUILTIN_boolean);
        case kIntptrType:
        case kDoubleType:
            return m_core->builtinTraits(BUILTIN_number);
        default:
            return nullptr;
    }
}

Traits* Toplevel::toClassITraits(Atom a) {
    if (a == undefinedAtom) throwTypeError(ErrorId::kUndefinedTermAccess);
    // Only an object is told it is no class; a primitive on the right (null, a number,
    // a string, a Boolean) is the null reference error, as content catching by error id
    // expects.
    if (!isObjectAtom(a) || isNullOrUndefined(a)) throwTypeError(ErrorId::kNullObjectAccess);
    if (Traits* itraits = objectOf(a)->traits()->itraits()) return itraits;
    throwTypeError(ErrorId::kOperatorNeedsClass);
}

// ---- operators

Atom Toplevel::instanceof(Atom value, Atom type) {
    ScriptObject* typeObject = isObjectAtom(type) ? objectOf(type) : nullptr;
    Traits* functionTraits = m_core->builtinTraits(BUILTIN_function);
    Traits* classTraits = m_core->builtinTraits(BUILTIN_class);
    if (!typeObject || !((functionTraits && typeObject->traits()->isSubtypeOf(functionTraits)) ||
                         (classTraits && typeObject->traits()->isSubtypeOf(classTraits))))
        throwTypeError(ErrorId::kInstanceofNeedsClassOrFunction);
    if (isNull(value)) return falseAtom;
    // A class holds its prototype; a function has it as its public property.
    ScriptObject* typeProto = nullptr;
    if (ClassClosure* c = typeObject->asClassClosure()) {
        typeProto = c->prototypePtr();
    } else {
        const Atom p = getpublicproperty(type, m_core->internConstantStringLatin1("prototype"));
        typeProto = isObjectAtom(p) ? objectOf(p) : nullptr;
    }
    for (ScriptObject* o = toPrototype(value); o; o = o->getDelegate())
        if (o == typeProto) return trueAtom;
    return falseAtom;
}

Atom Toplevel::in(Atom name, Atom obj) {
    Traits* t = toTraits(obj);
    ScriptObject* holder = isObjectAtom(obj) ? objectOf(obj) : toPrototype(obj);
    // A QName names the property by the name inside it, as get, set and delete take it,
    // so a dictionary is not asked about the QName object itself.
    if (QNameObject* q = QNameObject::fromAtom(name)) {
        Multiname m;
        q->copyTo(m);
        return hasproperty(obj, &m, toVTable(this, obj)) ? trueAtom : falseAtom;
    }
    if (ScriptObject::isDictionaryLookup(name, obj)) {
        // A dictionary answers for the object key itself; its prototypes by the key's text.
        if (holder->hasAtomProperty(name)) return trueAtom;
        String* s = m_core->intern(name);
        for (ScriptObject* o = holder->getDelegate(); o; o = o->getDelegate())
            if (o->hasAtomProperty(s->toAtom())) return trueAtom;
        return falseAtom;
    }
    if (atomIsIntptr(name) && atomGetIntptr(name) >= 0 && atomGetIntptr(name) <= int64_t(0xFFFFFFFFu))
        return holder && holder->hasUintProperty(uint32_t(atomGetIntptr(name))) ? trueAtom : falseAtom;
    String* s = m_core->intern(name);
    Multiname m(m_core->findPublicNamespace(), s);
    if (bindingKind(getBinding(this, t, &m)) != BKIND_NONE) return trueAtom;
    for (ScriptObject* o = holder; o; o = o->getDelegate())
        if (o->hasAtomProperty(s->toAtom())) return trueAtom;
    return falseAtom;
}

Atom Toplevel::applyType(Atom factory, int32_t argc, Atom* argv) {
    if (!isObjectAtom(factory)) throwTypeError(ErrorId::kTypeApplicationOfNonGeneric);
    return objectOf(factory)->applyTypeArgs(argc, argv);
}

void Toplevel::throwNotAFunction() { throwTypeErrorName(ErrorId::kNotAFunction, "value"); }

}  // namespace corvex
