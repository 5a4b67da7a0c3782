/*
 * Chooses, by argument count and type, which QNameObject::create overload builds the name.
 * Arguments start at argv[1], and those after the second are ignored.
 */
#include "vm/builtins/QNameClass.h"

#include <new>

#include "vm/builtins/QNameObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/Namespace.h"

namespace corvex {

QNameClass::QNameClass(VTable* cvtable) : ClassClosure(cvtable) { createDefaultPrototype(); }

ClassClosure* QNameClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(QNameClass))) QNameClass(cvtable);
}

Atom QNameClass::construct(int32_t argc, Atom* argv) {
    // Without arguments the name is the empty string in the default XML namespace.
    if (argc == 0) return QNameObject::create(this, undefinedAtom, false)->toAtom();
    if (argc == 1) {
        if (QNameObject::fromAtom(argv[1])) return argv[1];
        return QNameObject::create(this, argv[1], false)->toAtom();
    }
    const Atom nsValue = argv[1];
    const Atom name = argv[2];
    // An undefined namespace means the default XML namespace, as with one argument, whereas null
    // leaves ns null and so stands for any namespace.
    if (nsValue == undefinedAtom) return QNameObject::create(this, name, false)->toAtom();
    Namespace* ns = nullptr;
    // An existing Namespace is used directly; other non-null values are turned into a new one.
    if (atomKind(nsValue) == kNamespaceType && !isNull(nsValue)) ns = static_cast<Namespace*>(atomPtr(nsValue));
    else if (!isNull(nsValue)) ns = core()->newNamespace(nsValue);
    return QNameObject::create(this, ns, name, false)->toAtom();
}

Atom QNameClass::call(int32_t argc, Atom* argv) {
    if (argc == 1 && QNameObject::fromAtom(argv[1])) return argv[1];
    return construct(argc, argv);
}

}  // namespace corvex
