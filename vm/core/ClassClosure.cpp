/*
 * Builds class objects and, through them, their instances. A class object keeps the creator chosen
 * for its instances, while the instance vtable starts out with a lazy creator; the first
 * construction goes through that one, which fills in a missing prototype, installs the chosen
 * creator and calls it. Construction then puts the new object in argv[0] and runs the instance
 * initializer. A subclass takes its starting creator from the base class object on its scope
 * chain, so the base must have been created first.
 */
#include "vm/core/ClassClosure.h"

#include <new>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

ClassClosure::ClassClosure(VTable* cvtable) : ScriptObject(cvtable, nullptr) {
    chooseCreator(cvtable->ivtable ? cvtable->ivtable->createInstance : nullptr);
}

ClassClosure::ClassClosure(VTable* cvtable, CreateInstanceProc creator) : ScriptObject(cvtable, nullptr) {
    chooseCreator(creator);
}

void ClassClosure::chooseCreator(CreateInstanceProc start) {
    VTable* ivt = ivtable();
    // An instance vtable whose class object exists already holds the lazy creator, which
    // would call itself: such a class starts from plain objects.
    CreateInstanceProc chosen = start == lazyCreateInstanceProc ? createScriptObjectProc : start;
    if (ivt) {
        Traits* itraits = ivt->traits;
        Traits* base = itraits ? itraits->base() : nullptr;
        AvmCore* c = core();
        // Non-dynamic subclasses of Array keep their elements out of the property
        // operations, unless the content is new enough for ordinary storage.
        if (chosen == ArrayClass::createSubclassInstance && itraits && !itraits->isDynamic() &&
            !c->currentBugCompatibility()->isSet(BugCompatibility::kSealedArraySubclassStorage))
            chosen = ArrayClass::createSealedInstance;
        // This follows the subclass test so that it has the last word for Array itself, whatever
        // creator the class started from.
        if (itraits && itraits == c->builtinTraits(BUILTIN_array)) chosen = ArrayClass::createSimpleInstance;
        // A base that keeps its instances to its own block refuses subclasses from others.
        if (base && (base->flags & Traits::kNoForeignInstances) && base->pool() != itraits->pool())
            chosen = cantInstantiateCreateInstanceProc;
        // The inherited creator has been read by now, so its place in the vtable can be taken.
        // From here on the choice lives in m_createInstance until the lazy creator copies it back.
        ivt->createInstance = lazyCreateInstanceProc;
    }
    // Having no creator is not an error yet: the class object is still made, and the TypeError
    // comes only when an instance is asked for.
    m_createInstance = chosen ? chosen : impossibleCreateInstanceProc;
}

ClassClosure::~ClassClosure() {
    releaseCounted(m_prototype);
    m_prototype = nullptr;
    m_createInstance = nullptr;
}

bool ClassClosure::gcTrace(GC* gc, size_t cursor) {
    bool more = ScriptObject::gcTrace(gc, cursor);
    // The prototype is marked once, in the step with cursor 0; whether further steps follow is
    // decided by the base class alone.
    if (cursor == 0) gc->markItem(m_prototype);
    return more;
}

// ---- instance creators

namespace {

// The bytes of a type's slot area beyond its native part.
size_t slotAreaOf(const Traits* t) { return t->totalSize > t->sizeofInstance ? t->totalSize - t->sizeofInstance : 0; }

}  // namespace

ScriptObject* ClassClosure::newObjectOf(VTable* vt, ScriptObject* delegate, int32_t capacity) {
    GC* gc = vt->core()->getGC();
    // With a totalSize of 64 and a sizeofInstance of 40, 24 bytes are added behind the native
    // object; a totalSize that is not larger adds none.
    void* mem = gc->allocExtra(sizeof(ScriptObject), slotAreaOf(vt->traits), ScriptObject::kAllocFlags);
    return ::new (mem) ScriptObject(vt, delegate, capacity);
}

// The result is raw memory: the caller must construct the object in it with placement new, as
// createClassClosure does.
void* ClassClosure::allocClassObject(VTable* cvtable, size_t size) {
    return cvtable->core()->getGC()->allocExtra(size, slotAreaOf(cvtable->traits), kAllocFlags);
}

void* ClassClosure::allocInstance(VTable* ivtable, size_t size) {
    return ivtable->core()->getGC()->allocExtra(size, slotAreaOf(ivtable->traits), ScriptObject::kAllocFlags);
}

ScriptObject* ClassClosure::createScriptObjectProc(ClassClosure* cls) {
    return newObjectOf(cls->ivtable(), cls->m_prototype);
}

ScriptObject* ClassClosure::lazyCreateInstanceProc(ClassClosure* cls) {
    if (!cls->m_prototype) {
        ClassClosure* objectClass = cls->toplevel()->objectClass();
        // The barrier stores the pointer and keeps the prototype's reference count right, which
        // the destructor relies on when it releases it. Without a registered Object class the
        // prototype stays null.
        if (objectClass) GC::writeBarrierRC(&cls->m_prototype, objectClass->m_prototype);
    }
    // Installed before the call, so later instances skip this function until setPrototype(nullptr)
    // puts it back.
    cls->ivtable()->createInstance = cls->m_createInstance;
    return cls->m_createInstance(cls);
}

void ClassClosure::throwCantInstantiate() {
    Traits* t = vtable()->traits;
    Multiname name(t->ns(), t->name());
    toplevel()->throwArgumentError1(ErrorId::kClassCannotBeInstantiated, core()->multinameToString(&name));
}

ScriptObject* ClassClosure::cantInstantiateCreateInstanceProc(ClassClosure* cls) { cls->throwCantInstantiate(); }

ScriptObject* ClassClosure::impossibleCreateInstanceProc(ClassClosure* cls) { cls->toplevel()->throwTypeError(ErrorId::kAbcCorrupt); }

ClassClosure* ClassClosure::createClassClosure(VTable* cvtable) {
    VTable* ivt = cvtable->ivtable;
    CreateInstanceProc start = createScriptObjectProc;
    if (ivt && ivt->base) {
        // newclass leaves the base class object innermost in the initializer's scope.
        ScopeChain* scope = cvtable->init ? cvtable->init->scope() : nullptr;
        // With a scope of size 3, the base class object is expected at index 2.
        int32_t size = scope ? scope->getSize() : 0;
        Atom innermost = size > 0 ? scope->getScope(size - 1) : 0;
        ClassClosure* base = nullptr;
        if (atomKind(innermost) == kObjectType && !isNull(innermost))
            base = static_cast<ScriptObject*>(atomPtr(innermost))->asClassClosure();
        if (!base) cvtable->toplevel->throwVerifyError(ErrorId::kAbcCorrupt);
        // Taken from the class object and not from its instance vtable, which may still hold the
        // lazy creator.
        start = base->m_createInstance;
        // Subclasses of Array start from the subclass creator; the choice refines it.
        if (start == ArrayClass::createSimpleInstance || start == ArrayClass::createSealedInstance)
            start = ArrayClass::createSubclassInstance;
    }
    ClassClosure* cc = ::new (allocClassObject(cvtable, sizeof(ClassClosure))) ClassClosure(cvtable, start);
    // Needs the finished object, since it reaches the toplevel and the instance vtable through it.
    cc->createDefaultPrototype();
    return cc;
}

// ---- prototype

void ClassClosure::setPrototype(ScriptObject* p) {
    GC::writeBarrierRC(&m_prototype, p);
    // After the first instance the vtable holds the chosen creator, which would pass on the null
    // prototype as delegate; the lazy creator first looks up Object's again.
    if (!p && ivtable()) ivtable()->createInstance = lazyCreateInstanceProc;
}

// Goes straight to the allocation: neither the chosen creator nor the instance initializer runs.
ScriptObject* ClassClosure::newPlainObject(int32_t capacity) { return newObjectOf(ivtable(), m_prototype, capacity); }

void ClassClosure::createDefaultPrototype() {
    ClassClosure* objectClass = toplevel()->objectClass();
    // Object's own class object makes its prototype before it is registered.
    if (!objectClass && ivtable() && ivtable()->traits == core()->builtinTraits(BUILTIN_object)) objectClass = this;
    // With no Object class to build from, the prototype stays null and the lazy creator tries
    // again at the first instance.
    if (!objectClass) return;
    // When Object's class object does this for itself, its own prototype is still null, so the new
    // object has no delegate and ends the prototype chain.
    setPrototype(objectClass->newPlainObject());
}

Atom ClassClosure::get_prototype() const { return m_prototype ? m_prototype->toAtom() : undefinedAtom; }

void ClassClosure::set_prototype(Atom value) {
    if (isNullOrUndefined(value)) {
        setPrototype(nullptr);
        return;
    }
    if (atomKind(value) != kObjectType) toplevel()->throwTypeError(ErrorId::kPrototypeNotPlainObject);
    setPrototype(static_cast<ScriptObject*>(atomPtr(value)));
}

void ClassClosure::setConstructorProperty() {
    if (!m_prototype) return;
    Atom name = core()->constantString(AvmCore::kConstructorString)->toAtom();
    m_prototype->setAtomProperty(name, toAtom());
    m_prototype->setAtomPropertyIsEnumerable(name, false);
}

// ---- creating instances

Atom ClassClosure::construct(int32_t argc, Atom* argv) { return constructWith(ivtable()->createInstance, argc, argv); }

Atom ClassClosure::constructWith(CreateInstanceProc creator, int32_t argc, Atom* argv) {
    ScriptObject* obj = creator(this);
    Atom a = obj->toAtom();
    // argv[0] is the receiver slot and is overwritten, so argv needs argc + 1 elements even when
    // argc is 0. The initializer's result is ignored; the new object is the answer.
    argv[0] = a;
    if (MethodEnv* init = ivtable()->init) init->coerceEnter(argc, argv);
    return a;
}

ScriptObject* ClassClosure::constructObject() {
    Atom argv[1] = {nullObjectAtom};
    Atom a = construct(0, argv);
    // The virtual construct may be an override that answers something other than an object, so the
    // atom is checked before the cast below.
    if (atomKind(a) != kObjectType || isNull(a)) throwCantInstantiate();
    return static_cast<ScriptObject*>(atomPtr(a));
}

// ---- type operations

Atom ClassClosure::coerceArgument(Atom value) {
    Traits* itraits = ivtable() ? ivtable()->traits : nullptr;
    if (!itraits || acceptsUnchanged(value, itraits)) return value;
    return coerceAtom(toplevel(), value, itraits);
}

Atom ClassClosure::call(int32_t argc, Atom* argv) {
    // The builtin error classes, called as functions, make an error as new does.
    Traits* itraits = ivtable() ? ivtable()->traits : nullptr;
    Traits* error = core()->builtinTraits(BUILTIN_error);
    if (itraits && error && itraits->pool() && itraits->pool()->isBuiltin && itraits->isSubtypeOf(error))
        return construct(argc, argv);
    if (argc != 1) toplevel()->throwArgumentError1(ErrorId::kClassCoercionArgumentCount, core()->intToString(argc));
    // The single argument is at index 1, since index 0 is the receiver.
    return coerceArgument(argv[1]);
}

bool ClassClosure::isType(Atom value) {
    Traits* itraits = ivtable() ? ivtable()->traits : nullptr;
    // A class without instance traits accepts any value, so asType then hands it back unchanged.
    return !itraits || istype(value, itraits);
}

// ---- text forms and sizes

String* ClassClosure::toStringTag() const {
    AvmCore* c = core();
    Traits* itraits = ivtable() ? ivtable()->traits : nullptr;
    String* name = itraits && itraits->name() ? itraits->name() : c->emptyString();
    // A class named Point gives "[class Point]"; one without a name gives "[class ]".
    String* s = String::concat(c, c->newConstantStringLatin1("[class "), name);
    return String::concat(c, s, c->newConstantStringLatin1("]"));
}

void ClassClosure::print(TextWriter& writer) const {
    Traits* t = vtable()->traits;
    if (t && t->name()) writer.writeTraits(t);
    else writer.write("CC{}@").writeHex(toAtom());
}

size_t ClassClosure::bytesUsed() const { return ScriptObject::bytesUsed() + vtable()->bytesUsed(); }

// A class object lives on the collector of the core that runs it.
void ErrorClass::throwError(ClassClosure* errorClass, int32_t errorID, String* a1, String* a2, String* a3) {
    AvmCore* core = static_cast<AvmCore*>(GC::getGC(errorClass)->getAttachedCore());
    core->throwErrorV(errorClass, errorID, a1, a2, a3);
}

}  // namespace corvex
