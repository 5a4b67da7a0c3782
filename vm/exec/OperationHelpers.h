// Operations that the interpreter and compiled code share: calls and construction
// through a binding, binding lookup, the vtable of any value, coercions and late type
// tests, the cached finddef, the + operator, errors that never return, and the raw
// domain-memory accesses.
// Compiled code calls them by address, so their argument order is fixed.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"

namespace corvex {

class AvmCore;
class MethodEnv;
class Multiname;
class ScriptObject;
class Toplevel;
class Traits;
class VTable;

// ---- property calls and bindings

// argv[0] is the receiver slot, argv[1..argc] the arguments. A method and an object's own
// call by name take base as receiver; a function read from a slot, a getter or a
// primitive's prototype takes argv[0] as the caller left it (null from callproplex).
Atom callPropertyByBinding(Toplevel* toplevel, Atom base, const Multiname* name, int32_t argc, Atom* argv,
                           VTable* vtable, Binding b);
// The binding of name in t: none for the any type and for attribute, run-time and
// unnamed names; TypeError 1008 when a namespace set finds different bindings.
Binding getBinding(Toplevel* toplevel, Traits* t, const Multiname* name);
// The same; compiled code keeps a second entry of its own.
Binding getBinding2(Toplevel* toplevel, Traits* t, const Multiname* name);
// What one of a pool's own multinames binds to in t: the binding word and, for a slot
// whose place the bindings give, that place (slotOffset is LookupCache::kNoSlot
// otherwise). Answers for resolved types, whose bindings never change, are kept in the
// core's binding cache. name must be a pool's multiname, never a completed copy.
struct PoolNameBinding {
    Binding binding;
    uint32_t slotOffset;
    int32_t slotKind;
    Traits* slotType;
};
PoolNameBinding getPoolNameBinding(Toplevel* toplevel, Traits* t, const Multiname* name);
// The vtable of any value: a primitive's is its class's instance vtable. TypeError 1009
// for null, 1010 for undefined.
VTable* toVTable(Toplevel* toplevel, Atom a);
// new on a property: argv[0] holds the receiver, argv[1..argc] the arguments.
Atom constructprop(Toplevel* toplevel, const Multiname* name, int32_t argc, Atom* argv, VTable* vtable);

// ---- types

// Whether the atom's tag alone proves that it is a value of t (t not the any type).
bool acceptsUnchanged(Atom a, const Traits* t);
// a converted to t; TypeError 1034 when it is not a value of t.
Atom coerceAtom(Toplevel* toplevel, Atom a, Traits* t);
// The same, for arguments and results: the common builtin types without a call.
inline Atom coerceArgument(AvmCore* core, Atom a, Traits* t, Toplevel* toplevel) {
    if (!t) return a;
    switch (t->builtinType) {
        case BUILTIN_any:
            return a;
        case BUILTIN_boolean:
            return atomKind(a) == kBooleanType ? a : AvmCore::booleanAtom(a);
        case BUILTIN_int:
            // An integer atom may carry more than 32 bits: those wrap.
            return atomIsIntptr(a) && atomGetIntptr(a) == int32_t(atomGetIntptr(a)) ? a
                                                                                    : core->intToAtom(AvmCore::integer(a));
        case BUILTIN_number:
            return atomIsNumber(a) ? a : core->numberAtom(a);
        case BUILTIN_object:
            return a == undefinedAtom ? nullObjectAtom : a;
        case BUILTIN_uint:
            return atomIsIntptr(a) && atomGetIntptr(a) == int64_t(uint32_t(atomGetIntptr(a)))
                       ? a
                       : core->uintToAtom(AvmCore::toUInt32(a));
        default:
            return acceptsUnchanged(a, t) ? a : coerceAtom(toplevel, a, t);
    }
}

// Checks only: null or an object of t; TypeError 1034 otherwise.
void coerceobj_obj(MethodEnv* env, ScriptObject* obj, Traits* t);
void coerceobj_atom(MethodEnv* env, Atom a, Traits* t);
// value when it is of the instance type of the class classAtom, else null.
Atom astype_late(MethodEnv* env, Atom value, Atom classAtom);
// The is test against any type (null is the any type).
bool istype(Atom a, const Traits* t);
Atom instanceof(MethodEnv* env, Atom value, Atom type);
Atom op_in(MethodEnv* env, Atom name, Atom obj);
// The typeof operator's answer for any value.
Atom op_typeof(AvmCore* core, Atom value);
Atom op_applytype(MethodEnv* env, Atom factory, int32_t argc, Atom* argv);

// ---- finddef
// The script object that defines the pool multiname index for env's method, cached in the
// ABC environment's finddef table: the lookup runs once per index and environment.
ScriptObject* finddef_cache(MethodEnv* env, uint32_t index);
// The lookup itself, its answer stored in the table.
ScriptObject* finddefMiss(MethodEnv* env, uint32_t index);

// ---- errors
[[noreturn]] void op_call_error(MethodEnv* env);
[[noreturn]] void mop_rangeCheckFailed(MethodEnv* env);

// ---- the + operator
Atom op_add(AvmCore* core, Atom a, Atom b);
Atom op_add_a_aa(AvmCore* core, Atom a, Atom b);
Atom op_add_a_ai(AvmCore* core, Atom a, int32_t b);
Atom op_add_a_ia(AvmCore* core, int32_t a, Atom b);
Atom op_add_a_ad(AvmCore* core, Atom a, double b);
// The double is the left operand.
Atom op_add_a_da(AvmCore* core, Atom a, double b);

// ---- domain memory, at addresses the caller has checked
int32_t mop_lix8(const void* addr);
int32_t mop_liz8(const void* addr);
int32_t mop_lix16(const void* addr);
int32_t mop_liz16(const void* addr);
int32_t mop_li32(const void* addr);
double mop_lf32(const void* addr);
double mop_lf64(const void* addr);
void mop_si8(void* addr, int32_t value);
void mop_si16(void* addr, int32_t value);
void mop_si32(void* addr, int32_t value);
double mop_sf32(void* addr, double value);
double mop_sf64(void* addr, double value);

}  // namespace corvex
