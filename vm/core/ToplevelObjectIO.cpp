// The class-alias registry and the toplevel's reading and writing of single values in
// an object encoding.
#include "vm/builtins/ObjectInput.h"
#include "vm/builtins/ObjectOutput.h"
#include "vm/builtins/String.h"
#include "vm/core/AtomTableObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/Multiname.h"

namespace corvex {

namespace {

constexpr int32_t kAliasTableCapacity = 2;

Atom traitsKey(const Traits* t) { return atomFromIntptr(int64_t(reinterpret_cast<uintptr_t>(t) >> 3)); }

Traits* instanceTraits(ClassClosure* cls) { return cls->ivtable() ? cls->ivtable()->traits : nullptr; }

}  // namespace

void Toplevel::registerClassAlias(String* alias, ClassClosure* cls) {
    if (!cls) throwTypeErrorName(2007, "classObject");
    if (!alias) throwTypeErrorName(2007, "aliasName");
    alias = m_core->internString(alias);
    if (alias->length() == 0) throwArgumentErrorName(2085, "aliasName");
    GC* gc = GC::getGC(this);
    if (!m_aliasToClass) {
        GC::writeBarrier(gc, this, &m_aliasToClass, AtomTableObject::create(gc, kAliasTableCapacity));
        GC::writeBarrier(gc, this, &m_traitsToAlias, AtomTableObject::create(gc, kAliasTableCapacity));
    }
    // The class registered under the alias before keeps no alias.
    const Atom previous = m_aliasToClass->get(alias->toAtom());
    if (isObjectAtom(previous)) {
        if (ClassClosure* old = static_cast<ScriptObject*>(atomPtr(previous))->asClassClosure())
            m_traitsToAlias->remove(traitsKey(instanceTraits(old)));
    }
    m_aliasToClass->add(alias->toAtom(), cls->toAtom(), this);
    if (Traits* t = instanceTraits(cls)) m_traitsToAlias->add(traitsKey(t), alias->toAtom(), this);
}

ClassClosure* Toplevel::getClassByAlias(String* alias) {
    if (!alias) throwTypeErrorName(2007, "aliasName");
    alias = m_core->internString(alias);
    if (alias->length() == 0) throwArgumentErrorName(2085, "aliasName");
    const Atom found = m_aliasToClass ? m_aliasToClass->get(alias->toAtom()) : undefinedAtom;
    ClassClosure* cls = isObjectAtom(found) ? static_cast<ScriptObject*>(atomPtr(found))->asClassClosure() : nullptr;
    if (!cls) {
        Multiname name(m_core->findPublicNamespace(), alias);
        throwReferenceError(1014, &name);
    }
    return cls;
}

String* Toplevel::aliasOfTraits(Traits* t) {
    const Atom found = m_traitsToAlias && t ? m_traitsToAlias->get(traitsKey(t)) : undefinedAtom;
    if (atomKind(found) == kStringType && !isNull(found)) return static_cast<String*>(atomPtr(found));
    return m_core->emptyString();
}

ClassClosure* Toplevel::classByAlias(String* alias) {
    if (alias && alias->length() && m_aliasToClass) {
        const Atom found = m_aliasToClass->get(m_core->internString(alias)->toAtom());
        if (isObjectAtom(found))
            if (ClassClosure* cls = static_cast<ScriptObject*>(atomPtr(found))->asClassClosure()) return cls;
    }
    return objectClass();
}

// The reader and writer hold tables with destructors: the value is read or written
// inside a catching frame, the tables are released, and then anything thrown passes on.
Atom Toplevel::readObject(uint32_t objectEncoding, DataInput* input) {
    if (objectEncoding < DataIOBase::kAMF3) throwArgumentErrorName(1508, "objectEncoding");
    Atom value = undefinedAtom;
    Exception* failed;
    {
        ForwardingObjectInput reader(this, input);
        failed = catchException(m_core, [&] { value = reader.readAmf3Value(); });
    }
    if (failed) m_core->throwException(failed);
    return value;
}

void Toplevel::writeObject(uint32_t objectEncoding, DataOutput* output, Atom value) {
    if (objectEncoding < DataIOBase::kAMF3) throwArgumentErrorName(1508, "objectEncoding");
    Exception* failed;
    {
        ForwardingObjectOutput writer(this, output);
        failed = catchException(m_core, [&] { writer.writeAmf3Value(value); });
    }
    if (failed) m_core->throwException(failed);
}

}  // namespace corvex
