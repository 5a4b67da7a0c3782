/*
 * Implements the String class object and the natives behind its pattern methods. _match and
 * _search turn any pattern into a RegExp through toRegExp, whereas _replace and _split use a
 * RegExp only when given one and otherwise search for plain text. Converting an argument to a
 * string can run script code, so the order of the conversions is part of the behaviour.
 */
#include "vm/core/StringClass.h"

#include <new>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/RegExpClass.h"
#include "vm/builtins/RegExpObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/ClassManifest.h"
#include "vm/core/ErrorIds.h"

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
    // argv[0] is the receiver here, so the first argument is argv[1]; fromCharCode reads its
    // arguments from index 0.
    return (argc > 0 ? c->string(argv[1]) : c->emptyString())->toAtom();
}

// ---- natives

String* StringClass::fromCharCode(const Atom* argv, int32_t argc) {
    AvmCore* c = core();
    String* s = c->emptyString();
    for (int32_t i = 0; i < argc; i++) {
        // Only the low 16 bits are kept: 65601 is 0x10041 and gives "A".
        const wchar16 unit = wchar16(AvmCore::integer(argv[i]));
        if (unit < 0x100) {
            const uint8_t narrow = uint8_t(unit);
            s = String::appendChars(c, s, nullptr, &narrow, 1, String::k8);
        } else {
            s = String::appendChars(c, s, nullptr, &unit, 1, String::k16);
        }
    }
    return s;
}

RegExpObject* StringClass::toRegExp(Atom pattern) {
    // A RegExp is used as it is, with its own flags; a new one has none.
    if (RegExpObject* r = RegExpClass::asRegExp(pattern)) return r;
    AvmCore* c = core();
    Toplevel* t = toplevel();
    ClassClosure* regExpClass = t->regExpClass();
    // The RegExp class comes with the builtin classes, made on first use; without them
    // there is no definition to make the pattern from.
    if (!regExpClass && t->builtinClasses()) regExpClass = t->builtinClasses()->definedClass(RegExpClass::kClassNumber);
    if (!regExpClass)
        t->throwReferenceErrorName1(ErrorId::kVariableNotDefined, c->internConstantStringLatin1("RegExp"));
    return static_cast<RegExpClass*>(regExpClass)->newRegExp(c->string(pattern), c->emptyString());
}

ArrayObject* StringClass::newArray(uint32_t capacity) {
    return static_cast<ArrayClass*>(toplevel()->builtinClass(Toplevel::kArrayClass))->newArray(capacity);
}

Atom StringClass::_match(String* s, Atom pattern) { return toRegExp(pattern)->match(s); }

int32_t StringClass::_search(String* s, Atom pattern) { return toRegExp(pattern)->search(s); }

String* StringClass::_replace(String* s, Atom pattern, Atom replacement) {
    AvmCore* c = core();
    ScriptObject* function = nullptr;
    String* replacementText = nullptr;
    // An object that is not a function is converted to text like any other value, and this happens
    // before the pattern is converted.
    if (isObjectAtom(replacement) && isFunction(static_cast<ScriptObject*>(atomPtr(replacement))))
        function = static_cast<ScriptObject*>(atomPtr(replacement));
    else
        replacementText = c->string(replacement);

    if (RegExpObject* r = RegExpClass::asRegExp(pattern))
        return function ? r->replace(s, function) : r->replace(s, replacementText);

    String* p = c->string(pattern);
    const int32_t pos = s->indexOf(p, 0);
    // Without a match the subject itself is returned and a replacement function is not called.
    if (pos < 0) return s;
    if (function) {
        // The leading undefined is the receiver and is not counted in the 3: the function gets the
        // matched text, its position and the whole subject.
        Atom args[4] = {undefinedAtom, p->toAtom(), c->intToAtom(pos), s->toAtom()};
        replacementText = c->string(function->call(3, args));
    }
    // Replacing "-" by "+" in "a-b-c" finds position 1, joins "a" and "+", then adds "b-c", which
    // gives "a+b-c".
    String* head = String::concat(c, s->substring(c, 0, pos), replacementText);
    return String::concat(c, head, s->substring(c, pos + p->length(), s->length()));
}

ArrayObject* StringClass::_split(String* s, Atom delimiter, uint32_t limit) {
    if (limit == 0) return newArray(0);
    AvmCore* c = core();
    // An empty subject gives an array holding one empty string, whatever the delimiter. The
    // empty-delimiter branch below would give an empty array instead.
    if (s->length() == 0) {
        ArrayObject* out = newArray(1);
        Atom only = s->toAtom();
        out->push(&only, 1);
        return out;
    }
    if (RegExpObject* r = RegExpClass::asRegExp(delimiter)) return r->split(s, limit);

    String* d = c->string(delimiter);
    const int32_t len = s->length();
    // An empty delimiter cuts after every code unit, so a surrogate pair ends up in two pieces.
    // The search loop below cannot take this case, since its start would not advance.
    if (d->length() == 0) {
        const uint32_t count = uint32_t(len) < limit ? uint32_t(len) : limit;
        ArrayObject* out = newArray(count);
        for (uint32_t i = 0; i < count; i++) {
            Atom unit = s->substring(c, int32_t(i), int32_t(i) + 1)->toAtom();
            out->push(&unit, 1);
        }
        return out;
    }
    ArrayObject* out = newArray(0);
    uint32_t taken = 0;
    int32_t start = 0;
    // Splitting "a,b," at "," gives "a", "b" and ""; with limit 2 the loop stops after "b" and the
    // rest of the text is dropped.
    while (taken < limit) {
        const int32_t at = s->indexOf(d, start);
        // The piece after the last occurrence runs to the end, even when empty.
        Atom piece = s->substring(c, start, at < 0 ? len : at)->toAtom();
        out->push(&piece, 1);
        taken++;
        if (at < 0) break;
        start = at + d->length();
    }
    return out;
}

}  // namespace corvex
