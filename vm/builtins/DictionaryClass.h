// The class object of Dictionary: it marks its instance traits as dictionary traits
// (the table slot holds a table object taking any atom as key) and makes its instances
// as dictionary objects, for subclasses too.
#pragma once

#include "vm/core/ClassClosure.h"

namespace corvex {

class DictionaryClass : public ClassClosure {
public:
    explicit DictionaryClass(VTable* cvtable);
    // The class-object creator of the Dictionary class traits.
    static ClassClosure* create(VTable* cvtable);
    static ScriptObject* createInstanceProc(ClassClosure* cls);

    // The native of the class initializer's prototype step: toJSON stored on the
    // prototype, and every prototype property made non-enumerable.
    static void nativeSetupPrototype(MethodEnv* env, DictionaryClass* self, ScriptObject* toJSON);
};

}  // namespace corvex
