#include "vm/core/StringClass.h"

#include <new>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/ClassManifest.h"

namespace corvex {

StringClass::StringClass(VTable* cvtable) : ClassClosure(cvtable) {
    if (ClassManifest* classes = toplevel()->builtinClasses()) classes->setClass(Toplevel::kStringClass, this);
    createDefaultPrototype();
}

ClassClosure* StringClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(StringClass))) StringClass(cvtable);
}

Atom StringClass::construct(int32_t argc, Atom* argv) {
    AvmCore* c = core();
    return (argc > 0 ? c->string(argv[1]) : c->emptyString())->toAtom();
}

}  // namespace corvex
