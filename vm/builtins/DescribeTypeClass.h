// Reflection over the type of any value: the qualified names of a value's class and
// superclass, and the description object of its traits (name, flags, bases,
// interfaces, constructor parameters, variables, accessors, methods and metadata) from
// which the builtin script builds the XML description.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

class AvmCore;
class MethodEnv;
class ScriptObject;
class String;
class Toplevel;
class Traits;
class XMLObject;

class DescribeTypeClass {
public:
    // The flags of describeTypeJSON.
    enum Flags : uint32_t {
        HIDE_NSURI_METHODS = 1,
        INCLUDE_BASES = 2,
        INCLUDE_INTERFACES = 4,
        INCLUDE_VARIABLES = 8,
        INCLUDE_ACCESSORS = 16,
        INCLUDE_METHODS = 32,
        INCLUDE_METADATA = 64,
        INCLUDE_CONSTRUCTOR = 128,
        INCLUDE_TRAITS = 256,
        USE_ITRAITS = 512,
        HIDE_OBJECT = 1024,
    };

    // The traits that describe a value: void for undefined, null below 4, int for
    // integers of 29 bits, else the toplevel's traits of the value.
    static Traits* traitsOf(Toplevel* toplevel, Atom value);
    // "uri::name" in a named package, the bare name otherwise, without a trailing "$";
    // null for traits without a name.
    static String* qualifiedName(AvmCore* core, Traits* t);

    // ---- the natives of the builtin script
    static Atom describeTypeJSON(MethodEnv* env, ScriptObject* global, Atom value, uint32_t flags);
    static String* getQualifiedClassName(MethodEnv* env, ScriptObject* global, Atom value);
    static String* getQualifiedSuperclassName(MethodEnv* env, ScriptObject* global, Atom value);
    // The description as an XML document: a "type" element with the static side's
    // members, and for a class object a "factory" child describing its instances.
    static XMLObject* describeType(MethodEnv* env, ScriptObject* global, Atom value, uint32_t flags);
};

}  // namespace corvex
