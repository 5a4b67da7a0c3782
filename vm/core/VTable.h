// Binds a type to one toplevel and to the method environments of its methods. Every
// script object points to its class's vtable; calls by dispatch id index its table.
// A class has two: the class vtable (for the class object) and the instance vtable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"

namespace corvex {

class AvmCore;
class ClassClosure;
class MethodEnv;
class MethodInfo;
class ScopeChain;
class ScriptObject;
class String;
class Toplevel;
class Traits;

// Makes an instance for a class object (the class's instance creator).
typedef ScriptObject* (*CreateInstanceProc)(ClassClosure* cls);

class VTable : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    static constexpr int32_t kInterfaceTableSize = 7;

    // A vtable sized for traits' method count (from its bindings), unlinked, with its
    // base's instance creator or, without a base, the creator that raises TypeError 1107.
    static VTable* create(AvmCore* core, Traits* traits, VTable* base, Toplevel* toplevel);
    ~VTable() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // Links the vtable: resolves the traits, makes the initializer's and the methods'
    // environments (shared with the base where the method is the same). Idempotent.
    void resolveSignatures(ScopeChain* scope);
    // A new environment for m in scope, registered in the scope's block table by id.
    MethodEnv* makeMethodEnv(MethodInfo* m, ScopeChain* scope);
    size_t bytesUsed() const;
    // The class vtable of Vector.<parameter>, made from the Vector.<*> class vtable.
    static VTable* newParameterizedVTable(VTable* vectorObjectVTable, Traits* parameter, String* name);

    AvmCore* core() const;
    MethodEnv* method(uint32_t dispId) const { return dispId < methodCount ? methods()[dispId] : nullptr; }
    MethodEnv** methods() const { return reinterpret_cast<MethodEnv**>(const_cast<VTable*>(this) + 1); }

    Toplevel* const toplevel;
    MethodEnv* init = nullptr;
    VTable* const base;
    VTable* ivtable = nullptr;
    Traits* const traits;
    CreateInstanceProc createInstance;
    bool linked = false;
    // Filled by the execution manager once the vtable is resolved; indexed by a method's
    // identity modulo 7.
    void* interfaceTable[kInterfaceTableSize] = {};
    // Number of entries of methods() (at least one is allocated).
    uint32_t methodCount;

private:
    VTable(Traits* traits, VTable* base, Toplevel* toplevel, uint32_t methodCount);
};

}  // namespace corvex
