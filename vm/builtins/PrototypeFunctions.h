// What the builtin classes' initializers use to give their prototype objects the
// functions that work on any receiver.
#pragma once

#include "vm/core/Atom.h"

namespace corvex {

class ClassClosure;
class MethodEnv;
class ScriptObject;
class String;

class PrototypeFunctions {
public:
    // Stores function under name on cls's prototype, not enumerable, so that for-in
    // over instances does not list it.
    static void define(MethodEnv* env, ClassClosure* cls, String* name, Atom function);
    // The receiver of a prototype function that serves instances of cls only: TypeError
    // 1034 for any other value, 1009 for null (cls null: 1034 too).
    static ScriptObject* receiverOf(MethodEnv* env, Atom self, ClassClosure* cls);
};

}  // namespace corvex
