// The class object of String. Called or constructed, it gives a primitive string: the
// text of its argument, or the empty string without one. Its natives are the pattern
// operations (which take the subject string first) and fromCharCode.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class ArrayObject;
class MethodInfo;
class RegExpObject;

class StringClass : public ClassClosure {
public:
    explicit StringClass(VTable* cvtable);
    // The class-object creator of the String class traits.
    static ClassClosure* create(VTable* cvtable);
    Atom construct(int32_t argc, Atom* argv) override;
    Atom call(int32_t argc, Atom* argv) override { return construct(argc, argv); }

    // ---- natives
    // One code unit per argument: the low 16 bits of its ToInt32.
    String* fromCharCode(const Atom* argv, int32_t argc);
    // The match Array or null. A pattern that is not a RegExp is the source of a new one.
    Atom _match(String* s, Atom pattern);
    // The first match's index or -1; the pattern as in _match.
    int32_t _search(String* s, Atom pattern);
    // A RegExp pattern replaces as the RegExp does; any other pattern is a text whose
    // first occurrence is replaced, with "$" taken literally. A Function replacement is
    // called for the match.
    String* _replace(String* s, Atom pattern, Atom replacement);
    // At most limit pieces (0xFFFFFFFF: all) cut at the delimiter, a text or a RegExp.
    ArrayObject* _split(String* s, Atom delimiter, uint32_t limit);

    // The functions the prototype starts with for charAt and charCodeAt, by their methods
    // (the class's initializer keeps them), so that a call on a string can tell them from
    // what a script put in their place. A method of the builtin block lives as long as the
    // core.
    enum PrototypeCall { kOtherCall, kCharAtCall, kCharCodeAtCall };
    void keepPrototypeCalls(const MethodInfo* charAt, const MethodInfo* charCodeAt) {
        m_charAtMethod = charAt;
        m_charCodeAtMethod = charCodeAt;
    }
    PrototypeCall prototypeCallOf(const MethodInfo* m) const {
        return !m ? kOtherCall : m == m_charCodeAtMethod ? kCharCodeAtCall : m == m_charAtMethod ? kCharAtCall : kOtherCall;
    }

private:
    // pattern itself when it is a RegExp, else a new RegExp of its text and no flags.
    RegExpObject* toRegExp(Atom pattern);
    ArrayObject* newArray(uint32_t capacity);

    const MethodInfo* m_charAtMethod = nullptr;
    const MethodInfo* m_charCodeAtMethod = nullptr;
};

}  // namespace corvex
