/*
 * Makes namespace values for scripts and reads their parts back. A call hands a lone namespace
 * straight through and sends everything else to construct, which picks the AvmCore factory by the
 * argument count. Script arguments start at argv[1]; the slot before them is not counted in argc.
 */
#include "vm/builtins/NamespaceClass.h"

#include <new>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/ClassManifest.h"
#include "vm/exec/Namespace.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

NamespaceClass::NamespaceClass(VTable* cvtable) : ClassClosure(cvtable) {
    Toplevel* t = toplevel();
    if (t && t->builtinClasses()) t->builtinClasses()->setClass(Toplevel::kNamespaceClass, this);
    createDefaultPrototype();
}

ClassClosure* NamespaceClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(NamespaceClass))) NamespaceClass(cvtable);
}

Atom NamespaceClass::construct(int32_t argc, Atom* argv) {
    AvmCore* c = core();
    if (argc == 0) return c->newNamespace(c->emptyString()->toAtom())->toAtom();
    if (argc == 1) return c->newNamespace(argv[1])->toAtom();
    const Atom prefix = argv[1];
    const Atom uri = argv[2];
    String* prefixText = c->string(prefix);
    // Both values are converted to text before anything is made. Prefix "a" with URI "" throws
    // here; an empty prefix with URI "" goes on.
    if (c->string(uri)->length() == 0 && prefixText->length() > 0) toplevel()->throwTypeError1(ErrorId::kXmlPrefixWithoutNamespace, prefixText);
    Namespace* ns = c->newNamespace(prefix, uri, Namespace::NS_Public);
    // The values convert again in there; script conversions may answer differently the
    // second time.
    if (!ns) toplevel()->throwTypeError1(ErrorId::kXmlPrefixWithoutNamespace, c->string(prefix));
    return ns->toAtom();
}

Atom NamespaceClass::call(int32_t argc, Atom* argv) {
    // A null can carry the namespace tag too; it falls through to construct as a URI value.
    if (argc == 1 && atomKind(argv[1]) == kNamespaceType && !isNull(argv[1])) return argv[1];
    return construct(argc, argv);
}

Atom NamespaceClass::get_prefix(const Namespace* ns) {
    const Atom p = ns->getPrefix();
    // A missing prefix is stored as a null atom, which scripts see as undefined.
    return isNull(p) ? undefinedAtom : p;
}

String* NamespaceClass::get_uri(const Namespace* ns) { return ns->getURI(); }

}  // namespace corvex
