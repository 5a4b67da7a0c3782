// The type description of everything the virtual machine makes from bytecode or builds
// in: names the type, links it to every supertype through constant-time caches, and
// (once resolved) fixes the layout of its instances.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"
#include "vm/core/BuiltinType.h"


namespace corvex {

class GCWeakReference;

class AvmCore;
class ClassClosure;
class MethodInfo;
class Namespace;
class PoolObject;
class ScopeTypeChain;
class ScriptObject;
class String;
class TextWriter;
class Toplevel;
class TraitsBindings;
class TraitsMetadata;
class VTable;

enum TraitsKind : uint8_t {
    TRAITSTYPE_INSTANCE = 0,
    TRAITSTYPE_CLASS = 1,
    TRAITSTYPE_SCRIPT = 2,
    TRAITSTYPE_CATCH = 3,
    TRAITSTYPE_ACTIVATION = 4,
    TRAITSTYPE_SINGLETON = 5,
    TRAITSTYPE_RT = 6,
    TRAITSTYPE_INTERFACE = 7,
};

class Traits : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;

    // Depths 0 to kPrimaryDepth - 1 have a place in the primary arrays of subtypes.
    static constexpr int32_t kPrimaryDepth = 8;
    // The position of a type found only through secondary lists.
    static constexpr uint8_t kSecondaryPosition = kPrimaryDepth;
    // The size of the plain script object record.
    static constexpr uint16_t kPlainObjectSize = 32;

    enum Flags : uint16_t {
        kDynamic = 0x1,
        kResolved = 0x2,
        kCatchOrSingleton = 0x4,  // catch scopes and the null and void types
        kHashTableOutOfLine = 0x10,
        kNativeClassFlag = 0x20,      // class traits: from the native class description
        kOwnInterfaces = 0x40,        // the secondary list was extended with interfaces of its own
        kNoForeignInstances = 0x80,   // subclasses from another block may not be instantiated
        kNativeInstanceFlag = 0x100,  // instance traits: from the native class description
        kFinal = 0x200,               // no type may extend it
        kRestricted = 0x400,          // native class declared restricted
        kAbstract = 0x800,            // native class declared abstract
        kCustomConstruct = 0x1000,    // class traits: the native class constructs its own way
    };

    // A growable array of traits in collected memory, for work lists that a script
    // error may unwind past (the collector then reclaims the storage).
    class List {
    public:
        List(GC* gc, uint32_t capacity);
        ~List() { release(); }
        List(const List&) = delete;
        List& operator=(const List&) = delete;
        // Grows by a quarter when full.
        void append(Traits* t);
        // Before entry i (appends when i is the count).
        void insert(uint32_t i, Traits* t);
        bool contains(const Traits* t) const;
        uint32_t count() const { return m_count; }
        Traits* at(uint32_t i) const { return m_items[i]; }
        void release();

    private:
        GC* m_gc;
        Traits** m_items;
        uint32_t m_count = 0;
        uint32_t m_capacity;
    };

    // The interfaces that a type's own declaration names (not those of its bases); the
    // bytecode form reads them from the type's instance information.
    class InterfaceSource {
    public:
        virtual void declaredInterfaces(Traits* t, List& out) = 0;

    protected:
        ~InterfaceSource() = default;
    };

    // The interfaces named in a type's instance information (at its traits position, in
    // its pool's bytes, which the reader has checked). Each name is resolved to its
    // type by the reader's lookup; names it cannot resolve are left out.
    class InstanceInfoInterfaces : public InterfaceSource {
    public:
        typedef Traits* (*Resolve)(PoolObject* pool, uint32_t nameIndex, void* context);
        InstanceInfoInterfaces(Resolve resolve, void* context) : m_resolve(resolve), m_context(context) {}
        void declaredInterfaces(Traits* t, List& out) override;

    private:
        Resolve m_resolve;
        void* m_context;
    };

    // A new record with complete supertype arrays. Interfaces of instance and interface
    // types come from 'interfaces' (none when null).
    static Traits* newTraits(AvmCore* core, PoolObject* pool, Traits* base, uint16_t sizeofInstance,
                             uint16_t offsetofSlots, const uint8_t* traitsPosition, int32_t kind,
                             InterfaceSource* interfaces = nullptr);
    // The same for a type of a pool, on the pool's core.
    static Traits* newTraits(PoolObject* pool, Traits* base, uint16_t sizeofInstance, uint16_t offsetofSlots,
                             const uint8_t* traitsPosition, int32_t kind, InterfaceSource* interfaces = nullptr);
    // A type made at run time for a parameterized class (Vector.<T>): the template's
    // instance size, slot offset and dynamic flag, the parameter type, and the given
    // name.
    static Traits* newRuntimeTraits(Traits* templ, String* name, Namespace* ns, Traits* base, Traits* parameter);
    // The type of a catch block's scope object: one slot, named name in ns, of the type
    // whose name index lies at traitsPosition. Resolved at once.
    static Traits* newCatchTraits(Toplevel* toplevel, PoolObject* pool, const uint8_t* traitsPosition, String* name,
                                  Namespace* ns);

    ~Traits() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // ---- type relations
    bool isSubtypeOf(const Traits* t) const {
        if (supertypeSlotFor(t) == t) return true;
        if (t->m_position != kSecondaryPosition) return false;
        if (m_secondaryMissCache == invertMiss(t)) return false;
        if (t == this) return true;
        return const_cast<Traits*>(this)->secondaryIsSubtype(t);
    }
    // Scans the secondary list; the answer is remembered in the hit or the miss cache.
    bool secondaryIsSubtype(const Traits* t);
    // Whether a value of type from serves where type to is expected without a change of
    // representation; null stands for the any type.
    static bool canAssignWithoutConversion(const Traits* to, const Traits* from);
    // any, Object and void: values held as atoms (null is the any type).
    static bool holdsAtoms(const Traits* t);
    // The any type, or one of Boolean, int, Number, uint, Object and void.
    static bool isUnboxedOrAtom(const Traits* t);
    // Whether this type is ancestor or has it along its base chain (interfaces do not
    // count).
    bool derivesFrom(const Traits* ancestor) const;
    static int32_t slotKindOfBuiltinType(int32_t builtinType);

    // ---- the slot pointer bitmap: which 4-byte words of the slot area (the part of an
    // instance after sizeofInstance) start an 8-byte reference Fixed from the counted
    // slots' words, (byte offset in the instance << 2) | slot kind, for a slot area of
    // areaBytes.
    void setSlotPointerBitmap(const uint32_t* slotWords, uint32_t count, uint32_t areaBytes);
    bool hasReferenceSlots() const { return slotBitmapBit(1); }
    bool slotWordIsReference(uint32_t word) const { return slotBitmapBit(uint64_t(word) + 2); }
    uintptr_t slotPointerBitmap() const { return m_slotPointerBitmap; }
    // Marks what the reference slots of an instance of this type hold; numeric slots
    // are never looked at.
    void traceSlots(GC* gc, const ScriptObject* obj) const;
    // Run by a dying instance while its core exists: releases what its reference slots
    // hold, zeroes its record after the reference count and empties its dynamic table.
    void destroyInstance(ScriptObject* obj) const;

    // ---- bindings and metadata: held only weakly, rebuilt from the bytecode when the
    // collector dropped them
    // Names and dispatch ids only; faults raised through the toplevel.
    TraitsBindings* buildBindingsFor(Toplevel* toplevel);
    // Rebuilt without a toplevel when collected: with the slot layout once resolved.
    TraitsBindings* getTraitsBindings();
    TraitsMetadata* getTraitsMetadata();
    // Whether every base whose bindings have slots comes from this type's pool: only
    // then do explicit slot ids count, and only then may code reach its slots by number.
    bool allowEarlyBinding();
    // The type that reading the binding yields: a slot's declared type, a getter's declared
    // return type (its signature resolved through toplevel); null for no binding, methods
    // and setters, and for a getter whose dispatch id names no method.
    Traits* readBindingType(uint32_t binding, Toplevel* toplevel = nullptr);
    // The resolution step that fixes instances: totalSize, the dynamic table's position
    // and the slot pointer bitmap, from full bindings of this type.
    void layoutInstance(const TraitsBindings* b);
    // Resolves the unresolved supertypes (each before its own subtypes), then this type:
    // full bindings, instance layout, method signatures, override and interface checks.
    // Faults are VerifyErrors through the toplevel and leave the type unresolved; once
    // resolved, a call does nothing.
    void resolveSignatures(Toplevel* toplevel);

    // ---- printed forms
    // Namespace-qualified name; the short form (qualified false) also leaves out the
    // namespace of private, protected and the other special kinds.
    void print(TextWriter& w, bool qualified = false) const;
    // The name without one trailing "$" (class traits are named "Foo$"), made once.
    String* getDisplayName();
    // The namespace, the name, the kind and the domain of the type's pool.
    void printDetails(TextWriter& w) const;
    static const char* kindName(int32_t kind);

    // ---- fields
    AvmCore* core() const { return m_core; }
    PoolObject* pool() const { return m_pool; }
    Traits* base() const { return m_base; }
    Traits* parameter() const { return m_parameter; }
    Traits* itraits() const { return m_itraits; }
    void setItraits(Traits* t);
    Namespace* ns() const { return m_ns; }
    String* name() const { return m_name; }
    void setName(String* name, Namespace* ns);
    Namespace* protectedNamespace() const { return m_protectedNamespace; }
    void setProtectedNamespace(Namespace* ns);
    MethodInfo* init() const { return m_init; }
    void setInit(MethodInfo* m);
    ScopeTypeChain* declaringScope() const { return m_declaringScope; }
    void setDeclaringScope(ScopeTypeChain* scope);
    // The bindings and metadata last built for this type, held only weakly: null once
    // the collector took them, or before any was built. Their builders record them here;
    // the reset forgets them (the collector's shared empty reference again).
    TraitsBindings* builtBindings() const;
    void setBuiltBindings(TraitsBindings* b);
    TraitsMetadata* builtMetadata() const;
    void setBuiltMetadata(TraitsMetadata* m);
    void resetBuiltBindings();
    typedef ClassClosure* (*ClassObjectCreator)(VTable* classVTable);
    ClassObjectCreator classObjectCreator = nullptr;
    const uint8_t* traitsPosition() const { return m_traitsPosition; }
    const uint8_t* metadataPosition = nullptr;

    Traits* const* primarySupertypes() const { return m_supertypes; }
    Traits* const* secondarySupertypes() const { return m_secondary; }
    const Traits* secondaryHitCache() const { return m_supertypes[kSecondaryPosition]; }
    bool secondaryMissCacheHolds(const Traits* t) const { return m_secondaryMissCache == invertMiss(t); }
    // Depth 0-7, or kSecondaryPosition.
    uint8_t supertypePosition() const { return m_position; }
    bool isPrimary() const { return m_position != kSecondaryPosition; }

    bool isInterface() const { return kind == TRAITSTYPE_INTERFACE; }
    bool isDynamic() const { return flags & kDynamic; }
    bool isFinal() const { return flags & kFinal; }
    bool isResolved() const { return flags & kResolved; }

    uint16_t sizeofInstance = 0;
    uint16_t offsetofSlots = 0;
    uint32_t hashTableOffset = 0;
    uint32_t totalSize = 0;
    uint8_t builtinType = BUILTIN_none;
    uint8_t kind = TRAITSTYPE_INSTANCE;
    uint8_t bindingSizeHint = 0;
    uint16_t flags = 0;

private:
    Traits(AvmCore* core, PoolObject* pool, Traits* base, uint16_t sizeofInstance, uint16_t offsetofSlots,
           const uint8_t* traitsPosition, int32_t kind);
    void initPrimarySupertypes();
    void initSecondarySupertypes(InterfaceSource* interfaces);
    // The interfaces this type adds to its base's, breadth-first.
    void collectNewInterfaces(InterfaceSource* source, List& result);
    void resolveSignaturesSelf(Toplevel* toplevel);
    bool slotBitmapBit(uint64_t bit) const;
    // Entry t->m_position of the supertype slots: a primary entry, or the hit cache.
    const Traits* supertypeSlotFor(const Traits* t) const { return m_supertypes[t->m_position]; }
    // Held with the top address bit inverted: the collector sees no reference in it.
    static uintptr_t invertMiss(const Traits* t) {
        return reinterpret_cast<uintptr_t>(t) ^ (uintptr_t(1) << (sizeof(uintptr_t) * 8 - 1));
    }

    AvmCore* m_core;
    Traits* m_base;
    Traits* m_parameter = nullptr;
    uintptr_t m_secondaryMissCache;
    // Entries 0-7 the primary supertypes by depth; entry kSecondaryPosition the hit
    // cache of the secondary search, so that one load covers both.
    Traits* m_supertypes[kPrimaryDepth + 1] = {};
    Traits** m_secondary = nullptr;
    PoolObject* m_pool;
    Traits* m_itraits = nullptr;
    Namespace* m_ns = nullptr;                  // counted
    String* m_name = nullptr;                   // counted
    Namespace* m_protectedNamespace = nullptr;  // counted
    MethodInfo* m_init = nullptr;
    const uint8_t* m_traitsPosition;
    uintptr_t m_slotPointerBitmap = 0;
    GCWeakReference* m_bindingsRef;
    GCWeakReference* m_metadataRef;
    ScopeTypeChain* m_declaringScope = nullptr;
    String* m_displayName = nullptr;  // counted
    uint8_t m_position = 0;
};

}  // namespace corvex
