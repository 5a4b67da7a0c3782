// Binds one method to the scope chain it was created in. Every call of script code goes
// through an environment, and the environment carries out what the bytecode cannot do
// inline: entry and exit hooks, argument errors, rest and arguments arrays, activation
// and catch scopes, function closures, classes and object literals.
#pragma once

#include <cstdint>

#include "gc/GC.h"
#include "vm/core/Atom.h"
#include "vm/exec/MethodInfo.h"

namespace corvex {

class AbcEnv;
class AvmCore;
class ArrayObject;
class CallStackEntry;
class ClassClosure;
class ScopeChain;
class ScriptObject;
class Toplevel;
class Traits;
class VTable;
class WeakKeyAtomTable;

// The atom calling convention of a method: argv[0] the receiver, argv[1..argc] the
// arguments.
typedef Atom (*AtomInvoker)(MethodEnv* env, int32_t argc, Atom* argv);

class MethodEnv : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;

    // Checks that the method's declarer is the traits of scope's vtable (VerifyError 1107).
    static MethodEnv* create(GC* gc, MethodInfo* method, ScopeChain* scope);
    ~MethodEnv() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // Calls the method in the atom convention through its invoker.
    Atom coerceEnter(int32_t argc, Atom* argv) {
        return reinterpret_cast<AtomInvoker>(m_method->invoker)(this, argc, argv);
    }

    MethodInfo* method() const { return m_method; }
    ScopeChain* scope() const { return m_scope; }
    VTable* vtable() const;
    Toplevel* toplevel() const;
    AvmCore* core() const;
    AbcEnv* abcEnv() const;

protected:
    MethodEnv(MethodInfo* method, ScopeChain* scope);

    MethodInfo* const m_method;
    ScopeChain* const m_scope;
    // 0 nothing yet; tag 0 the activation vtable; tag 1 the method-closure table; tag 2 a
    // two-word pair {activation vtable, method-closure table}.
    uintptr_t m_activationOrClosureTable = 0;
};

}  // namespace corvex
