/*
 * Turns a type argument into a vector class, and that class into vectors. Type application goes
 * through getTypedVectorClass, which picks a registered builtin class or searches the element's
 * domain, adding a new class there on a miss. A vector is made in two steps by createVector: the
 * subclass's allocateVector places the object, then completeConstruction receives the class,
 * length and fixed flag. Vector.<*> must be registered before any specialised class is made,
 * because its vtable and prototype are the base of the new one. Iteration and sorting are handed
 * to ArrayClass.
 */
#include "vm/builtins/VectorClass.h"

#include <new>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Domain.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/ClassManifest.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// Builtin class numbers of the vector classes.
constexpr int32_t kObjectVectorClass = 11;
constexpr int32_t kIntVectorClass = 12;
constexpr int32_t kUIntVectorClass = 13;
constexpr int32_t kDoubleVectorClass = 14;

// The typed classes differ only in V, which fixes both the size asked of allocInstance and the
// constructor that placement new runs in that memory.
template <class V>
TypedVectorObject* allocateVectorOf(TypedVectorClass* cls) {
    VTable* ivt = cls->ivtable();
    return ::new (ClassClosure::allocInstance(ivt, sizeof(V))) V(ivt, cls->prototypePtr());
}

}  // namespace

// ---- typed classes

TypedVectorClass::TypedVectorClass(VTable* cvtable, int32_t builtinNumber, Traits* typeTraits)
    : ClassClosure(cvtable, createInstance) {
    createDefaultPrototype();
    // A negative number marks a specialised class, which is kept out of the manifest.
    if (builtinNumber >= 0)
        if (ClassManifest* m = toplevel()->builtinClasses()) m->setClass(builtinNumber, this);
    setTypeTraits(typeTraits);
}

bool TypedVectorClass::gcTrace(GC* gc, size_t cursor) {
    ClassClosure::gcTrace(gc, cursor);
    // The base class does not know this field, so it has to be marked here to keep the traits
    // alive as long as the class.
    gc->markItem(m_typeTraits);
    return false;
}

// The field is set through this method, in the constructor too, so that the collector's write
// barrier sees the store; a plain assignment would bypass it.
void TypedVectorClass::setTypeTraits(Traits* t) { GC::writeBarrier(gc(), this, &m_typeTraits, t); }

// The creation callback handed to ClassClosure by the constructor. The cast holds because only
// typed vector classes install it.
ScriptObject* TypedVectorClass::createInstance(ClassClosure* cls) {
    return static_cast<TypedVectorClass*>(cls)->createVector(0, false);
}

TypedVectorObject* TypedVectorClass::createVector(uint32_t length, bool fixed) {
    TypedVectorObject* v = allocateVector();
    v->completeConstruction(this, length, fixed);
    return v;
}

// Falls back to the empty string when there are no instance traits or no name, so construct can
// build its error text without a null check.
String* TypedVectorClass::vectorTypeName() const {
    Traits* itraits = ivtable() ? ivtable()->traits : nullptr;
    return itraits && itraits->name() ? itraits->name() : core()->emptyString();
}

Atom TypedVectorClass::construct(int32_t argc, Atom* argv) {
    AvmCore* c = core();
    if (argc > 2) {
        String* ctor = String::concat(c, vectorTypeName(), c->newConstantStringLatin1("()"));
        toplevel()->throwErrorOfClass(Toplevel::kArgumentErrorClass, ErrorId::kArgumentCountMismatch, ctor, c->intToString(0),
                                      c->intToString(argc));
    }
    // argv[0] is not an argument and argc does not count it, so the length is in argv[1] and the
    // fixed flag in argv[2].
    const uint32_t length = argc >= 1 ? uint32_t(AvmCore::integer(argv[1])) : 0;
    const bool fixed = argc >= 2 && AvmCore::boolean(argv[2]);
    return createVector(length, fixed)->toAtom();
}

Atom TypedVectorClass::call(int32_t argc, Atom* argv) {
    AvmCore* c = core();
    if (argc != 1) toplevel()->throwArgumentError1(ErrorId::kClassCoercionArgumentCount, c->intToString(argc));
    const Atom x = argv[1];
    // A value of the type comes back as the same object, not a copy. Null and undefined are kept
    // from this shortcut even if isType accepts them.
    if (isType(x) && !isNullOrUndefined(x)) return x;
    if (!isObjectAtom(x))
        toplevel()->throwTypeError2(ErrorId::kTypeCoercionFailed, c->formatAtom(x), c->traitsToString(ivtable()->traits));
    ScriptObject* source = static_cast<ScriptObject*>(atomPtr(x));
    // The length is read once, before copying starts, so a later change to it does not alter the
    // number of entries.
    return createFromArrayLike(source, source->getLengthProperty())->toAtom();
}

TypedVectorObject* TypedVectorClass::createFromArrayLike(ScriptObject* source, uint32_t count) {
    TypedVectorObject* v = createVector(0, false);
    // The count is checked before the length is set, and the length is set before the loop, so the
    // stores go to entries the vector already has.
    v->checkGrowth(count);
    v->setListLength(count);
    for (uint32_t i = 0; i < count; i++) v->storeConverted(i, source->getUintProperty(i));
    return v;
}

Atom TypedVectorClass::coerceElement(Atom value) const {
    Traits* t = m_typeTraits;
    // A value already of the type, or any value when there are no element traits, skips coercion,
    // but undefined still becomes null.
    if (!t || istype(value, t)) return value == undefinedAtom ? nullObjectAtom : value;
    return coerceAtom(toplevel(), value, t);
}

Atom TypedVectorClass::castToThisType(Atom x) { return coerceArgument(x); }

namespace {

ArrayClass* arrayClassOf(Toplevel* t) { return static_cast<ArrayClass*>(t->builtinClass(Toplevel::kArrayClass)); }

}  // namespace

bool TypedVectorClass::_every(Atom o, Atom callback, Atom thisObject) {
    // A callback that is not an object becomes a null pointer, leaving ArrayClass::iterate to
    // decide about it. _forEach and _some do the same, and _forEach drops the result.
    ScriptObject* f = isObjectAtom(callback) ? static_cast<ScriptObject*>(atomPtr(callback)) : nullptr;
    return ArrayClass::iterate(toplevel(), ArrayClass::kEvery, o, f, thisObject, nullptr);
}

void TypedVectorClass::_forEach(Atom o, Atom callback, Atom thisObject) {
    ScriptObject* f = isObjectAtom(callback) ? static_cast<ScriptObject*>(atomPtr(callback)) : nullptr;
    ArrayClass::iterate(toplevel(), ArrayClass::kForEach, o, f, thisObject, nullptr);
}

bool TypedVectorClass::_some(Atom o, Atom callback, Atom thisObject) {
    ScriptObject* f = isObjectAtom(callback) ? static_cast<ScriptObject*>(atomPtr(callback)) : nullptr;
    return ArrayClass::iterate(toplevel(), ArrayClass::kSome, o, f, thisObject, nullptr);
}

Atom TypedVectorClass::_sort(Atom o, ArrayObject* args) { return arrayClassOf(toplevel())->_sort(o, args); }

// The core is taken from cvtable because the base class is not constructed yet when its arguments
// are evaluated, so core() cannot be called on this object.
IntVectorClass::IntVectorClass(VTable* cvtable)
    : TypedVectorClass(cvtable, kIntVectorClass, cvtable->core()->builtinTraits(BUILTIN_int)) {}
ClassClosure* IntVectorClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(IntVectorClass))) IntVectorClass(cvtable);
}
TypedVectorObject* IntVectorClass::allocateVector() { return allocateVectorOf<IntVectorObject>(this); }

UIntVectorClass::UIntVectorClass(VTable* cvtable)
    : TypedVectorClass(cvtable, kUIntVectorClass, cvtable->core()->builtinTraits(BUILTIN_uint)) {}
ClassClosure* UIntVectorClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(UIntVectorClass))) UIntVectorClass(cvtable);
}
TypedVectorObject* UIntVectorClass::allocateVector() { return allocateVectorOf<UIntVectorObject>(this); }

DoubleVectorClass::DoubleVectorClass(VTable* cvtable)
    : TypedVectorClass(cvtable, kDoubleVectorClass, cvtable->core()->builtinTraits(BUILTIN_number)) {}
ClassClosure* DoubleVectorClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(DoubleVectorClass))) DoubleVectorClass(cvtable);
}
TypedVectorObject* DoubleVectorClass::allocateVector() { return allocateVectorOf<DoubleVectorObject>(this); }

// Passing -1 for a specialised class keeps it from replacing Vector.<*> under kObjectVectorClass
// in the manifest.
ObjectVectorClass::ObjectVectorClass(VTable* cvtable, Traits* typeTraits, bool specialised)
    : TypedVectorClass(cvtable, specialised ? -1 : kObjectVectorClass, typeTraits) {}
ClassClosure* ObjectVectorClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(ObjectVectorClass)))
        ObjectVectorClass(cvtable, cvtable->core()->builtinTraits(BUILTIN_object), false);
}
TypedVectorObject* ObjectVectorClass::allocateVector() { return allocateVectorOf<ObjectVectorObject>(this); }

// ---- Vector

VectorClass::VectorClass(VTable* cvtable) : ClassClosure(cvtable) { createDefaultPrototype(); }

ClassClosure* VectorClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(VectorClass))) VectorClass(cvtable);
}

Atom VectorClass::construct(int32_t, Atom*) { toplevel()->throwTypeError(ErrorId::kNotAConstructorValue); }

Atom VectorClass::applyTypeArgs(int32_t argc, Atom* argv) {
    AvmCore* c = core();
    Toplevel* t = toplevel();
    if (argc != 1)
        t->throwErrorOfClass(Toplevel::kTypeErrorClass, ErrorId::kTypeParameterCount, c->traitsToString(ivtable()->traits),
                             c->intToString(1), c->intToString(argc));
    // Here the first argument is argv[0], unlike in construct and call.
    const Atom arg = argv[0];
    // A null of object kind stands for the type argument *. A null of another kind goes on to the
    // checks below.
    if (isNull(arg) && atomKind(arg) == kObjectType) return getTypedVectorClass(nullptr)->toAtom();
    ClassClosure* element = nullptr;
    if (isObjectAtom(arg)) element = static_cast<ScriptObject*>(atomPtr(arg))->asClassClosure();
    // getTypedVectorClass reads the element's instance traits without testing for null, so both
    // links must be proved here first. Callers of newVector have to meet the same condition.
    if (!element || !element->ivtable() || !element->ivtable()->traits) t->throwVerifyError(ErrorId::kAbcCorrupt);
    return getTypedVectorClass(element)->toAtom();
}

TypedVectorClass* VectorClass::getTypedVectorClass(ClassClosure* elementClass) {
    Toplevel* t = toplevel();
    auto builtin = [t](int32_t n) { return static_cast<TypedVectorClass*>(t->builtinClass(n)); };
    if (!elementClass) return builtin(kObjectVectorClass);
    Traits* element = elementClass->ivtable()->traits;
    switch (element->builtinType) {
        case BUILTIN_int:
            return builtin(kIntVectorClass);
        case BUILTIN_uint:
            return builtin(kUIntVectorClass);
        case BUILTIN_number:
            return builtin(kDoubleVectorClass);
        default:
            break;
    }
    AvmCore* c = core();
    // An element type without a pool or domain is cached in the builtin domain.
    Domain* domain = element->pool() && element->pool()->domain ? element->pool()->domain : c->builtinDomain();
    // Searching first gives one element class the same vector class each time; a second class
    // object would be a distinct type with its own traits.
    if (ClassClosure* cached = domain->getParameterizedType(elementClass))
        return static_cast<TypedVectorClass*>(cached);
    TypedVectorClass* objectVector = builtin(kObjectVectorClass);
    VTable* cvtable = VTable::newParameterizedVTable(objectVector->vtable(), element, makeSpecialisedName(c, element));
    ObjectVectorClass* cls =
        ::new (allocClassObject(cvtable, sizeof(ObjectVectorClass))) ObjectVectorClass(cvtable, element, true);
    if (ClassClosure* klass = t->classClass()) cls->setDelegate(klass->prototypePtr());
    // Replaces the default prototype made in the constructor with that of Vector.<*>, so
    // specialised vectors share its properties. allocateVectorOf hands this prototype to each new
    // vector, so it must be set before the class makes any.
    cls->setPrototype(objectVector->prototypePtr());
    // Added last, so a lookup in the domain finds only a class whose delegate and prototype are in
    // place.
    domain->addParameterizedType(elementClass, cls);
    return cls;
}

String* VectorClass::makeSpecialisedName(AvmCore* core, Traits* elementTraits) {
    return core->builtinPool()->specializedVectorName(elementTraits);
}

TypedVectorObject* VectorClass::newVector(ClassClosure* elementClass, uint32_t length) {
    TypedVectorClass* cls = getTypedVectorClass(elementClass);
    // Slot 0 only fills the place that construct skips; the length goes in slot 1, and the
    // argument count passed is therefore 1, not 2.
    Atom argv[2] = {nullObjectAtom, core()->uintToAtom(length)};
    return static_cast<TypedVectorObject*>(static_cast<ScriptObject*>(atomPtr(cls->construct(1, argv))));
}

}  // namespace corvex
