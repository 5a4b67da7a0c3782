// The class-alias registry and the toplevel's reading and writing of single values in
// an object encoding.
#include "vm/builtins/ObjectInput.h"
#include "vm/builtins/ObjectOutput.h"
#include "vm/builtins/String.h"
#include "vm/core/AtomTableObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/CodeContext.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/Multiname.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

constexpr int32_t kAliasTableCapacity = 2;

// A collected object that is not a script value, as a table key (tables of weak keys
// turn it into its weak reference before storing it).
Atom objectKey(const void* p) { return Atom(reinterpret_cast<uintptr_t>(p)) | kObjectType; }

// A class's traits as the key of its alias. The key is held weakly: a class that goes
// takes its alias with it, and traits made later at the same address have none.
Atom traitsKey(const Traits* t) { return objectKey(t); }

// A registration's key: the weak reference of a domain environment (or of the toplevel),
// so that the registration keeps no domain alive.
Atom registrationKey(const void* p) { return AtomTableObject::weakAtom(objectKey(p)); }

Traits* instanceTraits(ClassClosure* cls) { return cls->ivtable() ? cls->ivtable()->traits : nullptr; }

ClassClosure* classIn(Atom a) {
    return isObjectAtom(a) ? static_cast<ScriptObject*>(atomPtr(a))->asClassClosure() : nullptr;
}

}  // namespace

// Each alias has a table of its registrations: one per domain environment that
// registered it and one under the toplevel, the latest of all. Keys and classes are
// held weakly, so that a registration keeps no unloaded program's class or domain
// alive. The inner table is not a script value: it is stored tagged as the tables
// store other collected records, which keeps it traced and uncounted.
AtomTableObject* Toplevel::aliasRegistrations(String* alias, bool create) {
    const Atom found = m_aliasToClass ? m_aliasToClass->get(alias->toAtom()) : undefinedAtom;
    if (atomKind(found) == kDoubleType && found >= 8) return static_cast<AtomTableObject*>(atomPtr(found));
    if (!create) return nullptr;
    GC* gc = GC::getGC(this);
    if (!m_aliasToClass) {
        GC::writeBarrier(gc, this, &m_aliasToClass, AtomTableObject::create(gc, kAliasTableCapacity));
        GC::writeBarrier(gc, this, &m_traitsToAlias, WeakKeyAtomTable::create(gc, kAliasTableCapacity));
    }
    AtomTableObject* inner = WeakValueAtomTable::create(gc, kAliasTableCapacity);
    m_aliasToClass->add(alias->toAtom(), Atom(reinterpret_cast<uintptr_t>(inner)) | kDoubleType, this);
    return inner;
}

DomainEnv* Toplevel::currentAliasDomain() const {
    CodeContext* context = m_core->codeContext();
    return context ? context->domainEnv() : nullptr;
}

void Toplevel::registerClassAlias(String* alias, ClassClosure* cls) {
    if (!cls) throwTypeErrorName(ErrorId::kParameterNull, "classObject");
    if (!alias) throwTypeErrorName(ErrorId::kParameterNull, "aliasName");
    alias = m_core->internString(alias);
    if (alias->length() == 0) throwArgumentErrorName(ErrorId::kParameterEmptyString, "aliasName");
    AtomTableObject* registrations = aliasRegistrations(alias, true);
    DomainEnv* domain = currentAliasDomain();
    const Atom key = registrationKey(domain ? static_cast<const void*>(domain) : this);
    // The class registered under the alias before in this domain keeps no alias.
    if (ClassClosure* old = classIn(registrations->get(key))) m_traitsToAlias->remove(traitsKey(instanceTraits(old)));
    registrations->add(key, cls->toAtom(), this);
    if (Traits* t = instanceTraits(cls)) m_traitsToAlias->add(traitsKey(t), alias->toAtom(), this);
    registrations->add(registrationKey(this), cls->toAtom(), this);
}

// The running code's domain and then each of its bases, then the latest registration.
ClassClosure* Toplevel::findAliasedClass(String* alias) {
    AtomTableObject* registrations = aliasRegistrations(alias, false);
    if (!registrations) return nullptr;
    for (DomainEnv* d = currentAliasDomain(); d; d = d->base())
        if (ClassClosure* cls = classIn(registrations->get(registrationKey(d)))) return cls;
    return classIn(registrations->get(registrationKey(this)));
}

ClassClosure* Toplevel::getClassByAlias(String* alias) {
    if (!alias) throwTypeErrorName(ErrorId::kParameterNull, "aliasName");
    alias = m_core->internString(alias);
    if (alias->length() == 0) throwArgumentErrorName(ErrorId::kParameterEmptyString, "aliasName");
    ClassClosure* cls = findAliasedClass(alias);
    if (!cls) {
        Multiname name(m_core->findPublicNamespace(), alias);
        throwReferenceError(ErrorId::kClassNotFound, &name);
    }
    return cls;
}

String* Toplevel::aliasOfTraits(Traits* t) {
    const Atom found = m_traitsToAlias && t ? m_traitsToAlias->get(traitsKey(t)) : undefinedAtom;
    if (atomKind(found) == kStringType && !isNull(found)) return static_cast<String*>(atomPtr(found));
    return m_core->emptyString();
}

ClassClosure* Toplevel::classByAlias(String* alias) {
    if (alias && alias->length())
        if (ClassClosure* cls = findAliasedClass(m_core->internString(alias))) return cls;
    return objectClass();
}

// Only the newer format is known here: an encoding above it (defaultObjectEncoding takes
// any number) is refused as well, not read as if it were that format.
Atom Toplevel::readObject(uint32_t objectEncoding, DataInput* input) {
    if (objectEncoding != DataIOBase::kAMF3) throwArgumentErrorName(ErrorId::kArgumentInvalid, "objectEncoding");
    return readObjectInEncoding(objectEncoding, input);
}

void Toplevel::writeObject(uint32_t objectEncoding, DataOutput* output, Atom value) {
    if (objectEncoding != DataIOBase::kAMF3) throwArgumentErrorName(ErrorId::kArgumentInvalid, "objectEncoding");
    writeObjectInEncoding(objectEncoding, output, value);
}

// The reader and writer hold tables with destructors: the value is read or written
// inside a catching frame, the tables are released, and then anything thrown passes on.
Atom Toplevel::readObjectInEncoding(uint32_t objectEncoding, DataInput* input) {
    Atom value = undefinedAtom;
    Exception* failed;
    {
        ForwardingObjectInput reader(this, input);
        failed = catchException(m_core, [&] {
            value = objectEncoding < DataIOBase::kAMF3 ? reader.readAmf0Value() : reader.readAmf3Value();
        });
    }
    if (failed) m_core->throwException(failed);
    return value;
}

void Toplevel::writeObjectInEncoding(uint32_t objectEncoding, DataOutput* output, Atom value) {
    Exception* failed;
    {
        ForwardingObjectOutput writer(this, output);
        failed = catchException(m_core, [&] {
            if (objectEncoding < DataIOBase::kAMF3) writer.writeAmf0Value(value);
            else writer.writeAmf3Value(value);
        });
    }
    if (failed) m_core->throwException(failed);
}

}  // namespace corvex
