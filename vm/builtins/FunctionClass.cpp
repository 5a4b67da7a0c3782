/*
 * Builds the class object of Function and answers calls to it by running a script method that
 * hands back a new empty function.
 */
#include "vm/builtins/FunctionClass.h"

#include <new>

#include "vm/builtins/ObjectClass.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

FunctionClass::FunctionClass(VTable* cvtable) : ClassClosure(cvtable) {
    Toplevel* t = toplevel();
    // Registration comes before createEmptyFunction runs script, so code reached from there
    // already finds this class in the toplevel.
    t->setFunctionClass(this);
    const Atom empty = createEmptyFunction();
    // A script method can return any value, so the atom is checked before it is cast to an object.
    if (!isObjectAtom(empty)) t->throwTypeError(ErrorId::kNotAConstructorValue);
    ScriptObject* proto = static_cast<ScriptObject*>(atomPtr(empty));
    setPrototype(proto);
    ClassClosure* objectClass = t->objectClass();
    if (objectClass) proto->setDelegate(objectClass->prototypePtr());
    // Object's class object delegates to Class's prototype, which needs Function.
    if (ObjectClass* object = dynamic_cast<ObjectClass*>(objectClass)) object->initPrototype();
}

ClassClosure* FunctionClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(FunctionClass))) FunctionClass(cvtable);
}

// Runs the method with the class object as its receiver and no arguments, hence argc 0 beside a
// one-slot argv. A name that is absent or bound to something other than a method ends in a
// ReferenceError.
Atom FunctionClass::createEmptyFunction() {
    AvmCore* c = core();
    String* name = c->internConstantStringLatin1("createEmptyFunction");
    Traits* traits = vtable()->traits;
    // The block may keep the method in a namespace of its own: the name alone finds it.
    const Binding b = traits->getTraitsBindings()->findBinding(name);
    if (bindingKind(b) != BKIND_METHOD) toplevel()->throwReferenceErrorName(ErrorId::kPropertyNotFound, name, traits);
    Atom argv[1] = {toAtom()};
    return vtable()->methods()[bindingId(b)]->coerceEnter(0, argv);
}

// Only the count matters: even an empty text as the one argument is refused.
Atom FunctionClass::construct(int32_t argc, Atom*) {
    if (argc > 0) toplevel()->throwErrorOfClass(Toplevel::kEvalErrorClass, ErrorId::kFunctionBodyFormUnsupported);
    return createEmptyFunction();
}

}  // namespace corvex
