// The natives of the JSON class: parsing JSON text into script values and writing
// script values as JSON text. The class has no instances; every native is static and
// receives the class object, which it does not need.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

class ArrayObject;
class ClassClosure;
class MethodEnv;
class ScriptObject;
class String;
class Toplevel;
class VTable;

class JSONClass {
public:
    // The class object. JSON holds functions only: constructing it, by a program or
    // by the machine, raises ArgumentError 2012.
    static ClassClosure* create(VTable* cvtable);

    // Error ids raised for JSON.
    static constexpr int32_t kCyclicStructure = ErrorId::kJsonCyclicStructure;
    static constexpr int32_t kBadReplacer = ErrorId::kJsonReplacerInvalid;
    static constexpr int32_t kInvalidInput = ErrorId::kJsonParseInputInvalid;
    // The gap is cut to this many characters.
    static constexpr int32_t kMaxGap = 10;

    // JSON.parse: the parsed text, passed through the reviver when one is given.
    // SyntaxError 1132 for a null text or malformed input.
    static Atom parse(MethodEnv* env, ClassClosure* self, String* text, ScriptObject* reviver);
    // JSON.stringify: checks the replacer (TypeError 1131), turns space into the gap
    // and the replacer into a property list or a function, and writes the text; null
    // when the value itself is skipped.
    static String* stringify(MethodEnv* env, ClassClosure* self, Atom value, Atom replacer, Atom space);

    // The parser alone.
    static Atom parseCore(MethodEnv* env, ClassClosure* self, String* text);
    // The writer alone.
    static String* stringifySpecializedToString(MethodEnv* env, ClassClosure* self, Atom value,
                                                ArrayObject* propertyList, ScriptObject* replacerFunction,
                                                String* gap);
    // The names a replacer array selects: its own elements that are strings or numbers,
    // as strings, first occurrence first.
    static ArrayObject* computePropertyList(MethodEnv* env, ClassClosure* self, ArrayObject* replacer);

    // The gap that a space argument gives.
    static String* gapFor(Toplevel* toplevel, Atom space);
    // Whether a value is a function object (method closures included).
    static bool isFunction(Toplevel* toplevel, Atom value);
    static bool isArray(Toplevel* toplevel, Atom value);
};

// The reviver walk of JSON.parse, and the native of the private helper class whose
// one field holds the reviver.
class JSONWalker {
public:
    // Walks holder[name] bottom-up through the reviver and answers the reviver's
    // result for it. Exceptions of the reviver and of property access propagate.
    static Atom walk(Toplevel* toplevel, ScriptObject* reviver, Atom holder, String* name);
    // The helper class's method: the reviver is its first slot.
    static Atom walkNative(MethodEnv* env, ScriptObject* self, Atom holder, String* name);
};

}  // namespace corvex
