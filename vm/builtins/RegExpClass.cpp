/*
 * Turns script values into RegExpObjects for new, for a plain call and for the constructors of
 * subclasses. construct, call and initialize first ask asRegExp whether the pattern already is a
 * RegExp, whose compiled form can then be reused; otherwise the values become strings and
 * RegExpObject compiles them. A subclass instance takes two steps: createInstance makes it with an
 * empty pattern, and initialize later gives it the real one.
 */
#include "vm/builtins/RegExpClass.h"

#include "vm/builtins/RegExpObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/core/VTable.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

RegExpClass::RegExpClass(VTable* cvtable) : ClassClosure(cvtable, createInstance) {
    AvmCore* c = core();
    Toplevel* t = toplevel();
    // String's pattern methods make their RegExps through the toplevel's class.
    if (t && !t->regExpClass()) t->setRegExpClass(this);
    ClassClosure* object = t ? t->objectClass() : nullptr;
    setPrototype(RegExpObject::create(cvtable->ivtable, object ? object->prototypePtr() : nullptr,
                                      c->internConstantStringLatin1("(?:)"), c->emptyString()));
}

ScriptObject* RegExpClass::createInstance(ClassClosure* cls) {
    return RegExpObject::create(cls->ivtable(), cls->prototypePtr(), cls->core()->emptyString(), nullptr);
}

void RegExpClass::initialize(Toplevel* toplevel, RegExpObject* r, Atom pattern, Atom flags) {
    // The flags check comes before copyPattern, so a refused call leaves r with the pattern it
    // had.
    if (RegExpObject* other = asRegExp(pattern)) {
        if (flags != undefinedAtom) toplevel->throwTypeError(ErrorId::kRegExpFlagsWithRegExp);
        r->copyPattern(other);
        return;
    }
    AvmCore* c = toplevel->core();
    r->setPattern(pattern == undefinedAtom ? c->emptyString() : c->string(pattern),
                  flags == undefinedAtom ? nullptr : c->string(flags));
}

RegExpObject* RegExpClass::newRegExp(String* source, String* flags) {
    return RegExpObject::create(ivtable(), prototypePtr(), source, flags);
}

RegExpObject* RegExpClass::asRegExp(Atom a) {
    // The kind is tested first because atomPtr yields a ScriptObject only for object atoms.
    if (atomKind(a) != kObjectType || isNull(a)) return nullptr;
    return dynamic_cast<RegExpObject*>(static_cast<ScriptObject*>(atomPtr(a)));
}

Atom RegExpClass::construct(int32_t argc, Atom* argv) {
    // argv[0] is the receiver, which argc does not count, so the arguments start at 1.
    const Atom pattern = argc >= 1 ? argv[1] : undefinedAtom;
    const Atom flags = argc >= 2 ? argv[2] : undefinedAtom;
    if (RegExpObject* other = asRegExp(pattern)) {
        if (flags != undefinedAtom) toplevel()->throwTypeError(ErrorId::kRegExpFlagsWithRegExp);
        return RegExpObject::copy(other, ivtable(), prototypePtr())->toAtom();
    }
    AvmCore* c = core();
    String* source = pattern == undefinedAtom ? c->emptyString() : c->string(pattern);
    String* flagText = flags == undefinedAtom ? nullptr : c->string(flags);
    return newRegExp(source, flagText)->toAtom();
}

Atom RegExpClass::call(int32_t argc, Atom* argv) {
    // RegExp(re) and RegExp(re, undefined) answer re itself, while new RegExp(re) makes a copy
    // with its own lastIndex. A RegExp with other flags goes on to construct, which throws.
    if (argc >= 1 && (argc < 2 || argv[2] == undefinedAtom) && asRegExp(argv[1])) return argv[1];
    return construct(argc, argv);
}

}  // namespace corvex
