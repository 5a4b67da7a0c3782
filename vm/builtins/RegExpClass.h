// The class object of RegExp: its prototype is itself a RegExp (of "(?:)"), new makes a
// RegExp from a pattern and flags or copies another one, and a call with a RegExp alone
// answers it unchanged.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class RegExpObject;

class RegExpClass : public ClassClosure {
public:
    static constexpr int32_t kClassNumber = 34;

    explicit RegExpClass(VTable* cvtable);
    // Instances of subclasses: RegExps of the empty pattern until their constructor
    // gives them theirs.
    static ScriptObject* createInstance(ClassClosure* cls);

    // flags null: the flag letters are read from the source after its second slash.
    RegExpObject* newRegExp(String* source, String* flags);
    // The RegExp a value holds, or null.
    static RegExpObject* asRegExp(Atom a);

    // TypeError 1100 when a RegExp comes with flags other than undefined.
    Atom construct(int32_t argc, Atom* argv) override;
    // The constructor's arguments applied to an instance made by createInstance.
    static void initialize(Toplevel* toplevel, RegExpObject* r, Atom pattern, Atom flags);
    Atom call(int32_t argc, Atom* argv) override;
};

}  // namespace corvex
