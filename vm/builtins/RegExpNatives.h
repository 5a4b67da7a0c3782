// The natives that the builtin block binds to the script members of RegExp: the
// accessors and AS3 methods receive the RegExp itself; the prototype functions take any
// receiver and refuse one that is not a RegExp (TypeError 1034).
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

class MethodEnv;
class RegExpClass;
class RegExpObject;
class String;

class RegExpNatives {
public:
    // The constructor as subclasses reach it (new RegExp itself is the class object's).
    static void construct(MethodEnv* env, RegExpObject* self, int32_t argc, const Atom* argv);
    static String* get_source(MethodEnv* env, RegExpObject* self);
    static bool get_global(MethodEnv* env, RegExpObject* self);
    static bool get_ignoreCase(MethodEnv* env, RegExpObject* self);
    static bool get_multiline(MethodEnv* env, RegExpObject* self);
    static bool get_dotall(MethodEnv* env, RegExpObject* self);
    static bool get_extended(MethodEnv* env, RegExpObject* self);
    static int32_t get_lastIndex(MethodEnv* env, RegExpObject* self);
    static void set_lastIndex(MethodEnv* env, RegExpObject* self, int32_t i);
    // The match Array or null; a null subject reads as "null".
    static Atom exec(MethodEnv* env, RegExpObject* self, String* subject);
    // Whether exec finds a match (and moves lastIndex as it does).
    static bool test(MethodEnv* env, RegExpObject* self, String* subject);

    static Atom protoExec(MethodEnv* env, Atom self, String* subject);
    static bool protoTest(MethodEnv* env, Atom self, String* subject);
    // "/source/" followed by the letters of the flags that are set, in the order gimsx.
    static String* protoToString(MethodEnv* env, Atom self);

private:
    static RegExpObject* asRegExp(MethodEnv* env, Atom self);
};

}  // namespace corvex
