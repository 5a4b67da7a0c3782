// The class-object creators that the builtin block's native class descriptions name
// for classes whose class objects are native.
#pragma once

#include "vm/core/Atom.h"

namespace corvex {

class ClassClosure;
class MethodEnv;
class ScriptObject;
class VTable;

ClassClosure* createArrayClass(VTable* cvtable);
ClassClosure* createRegExpClass(VTable* cvtable);

// The builtin script's first step: its global's slots of Object and Class get the two
// class objects that the boot made by hand.
Atom storeBootClasses(MethodEnv* env, ScriptObject* global);

}  // namespace corvex
