/*
 * Makes the root class object and answers the questions about properties and prototypes that
 * scripts ask of a value. The natives take the receiver as an atom, so they sort out null,
 * undefined and primitives before they cast to ScriptObject. Property names pass through
 * propertyName first, which turns null into text and interns it for the lookups by atom.
 */
#include "vm/builtins/ObjectClass.h"

#include <new>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/Multiname.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

// The root class has no base to take an instance creator from: plain objects.
ObjectClass::ObjectClass(VTable* cvtable) : ClassClosure(cvtable, createScriptObjectProc) {
    Toplevel* t = toplevel();
    // The first class object made stays registered; a later one leaves it in place.
    if (!t->objectClass()) t->setObjectClass(this);
    setPrototype(newPlainObject());
}

ClassClosure* ObjectClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(ObjectClass))) ObjectClass(cvtable);
}

void ObjectClass::initPrototype() {
    // Without a Class object the delegate stays as it is, so this has to run after Class has been
    // registered.
    if (ClassClosure* classClass = toplevel()->classClass()) setDelegate(classClass->prototypePtr());
}

Atom ObjectClass::construct(int32_t argc, Atom* argv) {
    if (argc > 0 && !isNullOrUndefined(argv[1])) return argv[1];
    return newPlainObject()->toAtom();
}

String* ObjectClass::propertyName(String* name) {
    AvmCore* c = core();
    return c->internString(name ? name : c->constantString(AvmCore::kNullString));
}

bool ObjectClass::_hasOwnProperty(Atom obj, String* name) {
    if (isNullOrUndefined(obj)) return false;
    name = propertyName(name);
    Toplevel* t = toplevel();
    Traits* traits = t->toTraits(obj);
    if (traits) {
        // Fixed properties are looked up by public name only; one declared in another namespace is
        // not found by this step.
        Multiname m(core()->findPublicNamespace(), name);
        Traits* declarer = nullptr;
        const uint32_t kind = bindingKind(t->getBindingAndDeclarer(traits, &m, &declarer));
        // Kind 4 is reserved and names nothing.
        if (kind != BKIND_NONE && kind != 4) return true;
    }
    // Primitives have no dynamic properties of their own.
    return isObjectAtom(obj) && static_cast<ScriptObject*>(atomPtr(obj))->hasAtomProperty(name->toAtom());
}

bool ObjectClass::_propertyIsEnumerable(Atom obj, String* name) {
    name = propertyName(name);
    // Namespace values are not ScriptObjects, so their two enumerable names are answered here,
    // before the object test turns them away.
    if (atomKind(obj) == kNamespaceType && !isNullOrUndefined(obj))
        return name->equalsLatin1("uri") || name->equalsLatin1("prefix");
    if (!isObjectAtom(obj)) return false;
    return static_cast<ScriptObject*>(atomPtr(obj))->getAtomPropertyIsEnumerable(name->toAtom());
}

void ObjectClass::_setPropertyIsEnumerable(Atom obj, String* name, bool enumerable) {
    name = propertyName(name);
    if (isObjectAtom(obj)) {
        static_cast<ScriptObject*>(atomPtr(obj))->setAtomPropertyIsEnumerable(name->toAtom(), enumerable);
        return;
    }
    Toplevel* t = toplevel();
    // Null and undefined have no traits to name in the error, so a null type is passed for them.
    t->throwReferenceErrorName(ErrorId::kCannotCreateProperty, name, isNullOrUndefined(obj) ? nullptr : t->toTraits(obj));
}

bool ObjectClass::_isPrototypeOf(Atom thisObject, Atom value) {
    if (isNullOrUndefined(value)) return false;
    // The walk starts at the prototype of the value, not at the value: an object is not its own
    // prototype. For a primitive it starts at the prototype that toPrototype gives for its type.
    for (ScriptObject* o = toplevel()->toPrototype(value); o; o = o->getDelegate())
        if (o->toAtom() == thisObject) return true;
    return false;
}

String* ObjectClass::_toString(Atom obj) {
    // Objects choose their own tag; the text for other values is put together from the type name,
    // for example "[object int]" when the traits are named int.
    if (isObjectAtom(obj)) return static_cast<ScriptObject*>(atomPtr(obj))->toStringTag();
    AvmCore* c = core();
    Traits* traits = toplevel()->toTraits(obj);
    String* head = c->concatStrings(c->internConstantStringLatin1("[object "), traits ? traits->name() : nullptr);
    return c->concatStrings(head, c->internConstantStringLatin1("]"));
}

}  // namespace corvex
