// One ABC block after reading: its constant pools, where its multinames and metadata
// lie, its methods and types, and a counted reference to its bytes. Strings are
// interned on first use and multinames decoded from the bytes when asked for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"
#include "vm/core/Atom.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/ListImpl.h"
#include "vm/exec/Multiname.h"

namespace corvex {

class AvmCore;
class CodeBuffer;
class Domain;
class MethodDebugInfo;
class MethodInfo;
class Namespace;
class NamespaceSet;
class PoolObject;
class String;
class Toplevel;
class Traits;

// Kind bytes of constants, as method defaults and slot values name them.
enum ConstantKind : uint8_t {
    CONSTANT_Utf8 = 0x01,
    CONSTANT_Int = 0x03,
    CONSTANT_UInt = 0x04,
    CONSTANT_PrivateNs = 0x05,
    CONSTANT_Double = 0x06,
    CONSTANT_Namespace = 0x08,
    CONSTANT_False = 0x0A,
    CONSTANT_True = 0x0B,
    CONSTANT_Null = 0x0C,
    CONSTANT_PackageNamespace = 0x16,
    CONSTANT_PackageInternalNs = 0x17,
    CONSTANT_ProtectedNamespace = 0x18,
    CONSTANT_ExplicitNamespace = 0x19,
    CONSTANT_StaticProtectedNs = 0x1A,
};

// Kind bytes of multiname entries.
enum MultinameKind : uint8_t {
    CONSTANT_Qname = 0x07,
    CONSTANT_Multiname = 0x09,
    CONSTANT_QnameA = 0x0D,
    CONSTANT_MultinameA = 0x0E,
    CONSTANT_RTQname = 0x0F,
    CONSTANT_RTQnameA = 0x10,
    CONSTANT_RTQnameL = 0x11,
    CONSTANT_RTQnameLA = 0x12,
    CONSTANT_MultinameL = 0x1B,
    CONSTANT_MultinameLA = 0x1C,
    CONSTANT_TypeName = 0x1D,
};

// The pool's string constants. An entry that points into the block's string section is
// the entry's length field, not decoded yet; any other entry is the interned string.
class PoolStringTable : public GCFinalizedObject {
public:
    static PoolStringTable* create(GC* gc, PoolObject* pool, int32_t count);
    ~PoolStringTable() override {}
    bool gcTrace(GC* gc, size_t cursor) override;

    PoolObject* pool;
    int32_t count;
    uintptr_t entries[1];

private:
    PoolStringTable(PoolObject* p, int32_t n) : pool(p), count(n) {}
};

// Every multiname of a pool decoded once.
class PrecomputedMultinames : public GCFinalizedObject {
public:
    static PrecomputedMultinames* create(GC* gc, int32_t count);
    ~PrecomputedMultinames() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    int32_t count;
    Multiname names[1];

private:
    explicit PrecomputedMultinames(int32_t n) : count(n) {}
};

// What the method compiler keeps for one pool as long as the pool lives (the code memory of
// its compiled methods and invokers); made by the compiler on first use, deleted with the pool.
class PoolCodeManager {
public:
    virtual ~PoolCodeManager() = default;
    // The collector is about to sweep and the pool stays: what the code remembers of objects
    // without keeping them alive is forgotten.
    virtual void presweep() {}
    // Counted objects are about to be freed outside a sweep: what the code knows only by an
    // object's address is forgotten, since another object may take it.
    virtual void prereap() {}
};

class PoolObject : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;

    // constantPoolStart is the byte after the version word; the pool registers itself
    // in the core's list of live pools.
    static PoolObject* create(AvmCore* core, CodeBuffer* code, const uint8_t* constantPoolStart, int32_t api,
                              uint32_t version);
    ~PoolObject() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // The string of a checked string index, interned on first use and kept for good.
    String* getString(int32_t index);
    // Decodes one multiname entry the reader has checked.
    void parseMultiname(const uint8_t* entry, Multiname& m);
    void parseMultiname(Multiname& m, uint32_t index) {
        parseMultiname(constantPoolStart + multinameOffsets.get(index), m);
    }
    // The multiname of a trait or class name: qualified, named, not an attribute and
    // not supplied at run time (VerifyError 1032 or 1033).
    void resolveQName(uint32_t index, Multiname& m, Toplevel* toplevel);
    // The declared default of a parameter or slot whose type has the given builtin type
    // code; typeName names that type in the error (null for the any type).
    Atom getDefaultValueForBuiltinType(Toplevel* toplevel, uint32_t index, uint32_t kind, int32_t builtinType,
                                       String* typeName);
    // The type a multiname index names: null for index 0 (the any type); VerifyError
    // 1032 past the table, 1014 for a name no loaded block defines, 1022 for void
    // unless allowed.
    Traits* resolveTypeName(uint32_t index, Toplevel* toplevel, bool allowVoid);
    // The same for a name inside depth levels of type parameters: too deep a nesting is
    // VerifyError 1107.
    Traits* resolveTypeNameAtDepth(uint32_t index, Toplevel* toplevel, bool allowVoid, int32_t depth);
    // Vector.<parameter> for the Vector traits (the any type: Vector$object), made once
    // per element type; null for any other base.
    Traits* resolveParameterizedType(Toplevel* toplevel, Traits* base, Traits* parameter);
    // "Vector.<" and the element type's qualified name and ">", interned.
    String* specializedVectorName(Traits* parameter);
    // The declared default of a parameter or slot of the given type (null: any).
    Atom getDefaultValue(Toplevel* toplevel, uint32_t index, uint32_t kind, Traits* type);
    // Whether one of the metadata entries listed at pos (a count and indexes) is named name.
    bool hasMetadataName(const uint8_t* pos, const String* name);
    void precomputeMultinames();
    const Multiname* getPrecomputedMultiname(uint32_t index) {
        if (!precomputedMultinames) precomputeMultinames();
        return &precomputedMultinames->names[index];
    }
    // Whether m is one of the pool's own multinames (rather than a copy completed at
    // run time).
    bool ownsMultiname(const Multiname* m) const {
        return precomputedMultinames && m >= precomputedMultinames->names &&
               m < precomputedMultinames->names + precomputedMultinames->count;
    }
    // The name the block gives method i, or null.
    String* getMethodNameString(int32_t methodIndex);
    // Interned strings still over the block's bytes get text of their own, so that
    // they outlive the pool.
    void dynamizeStrings();

    // ---- filled by the reader
    void initStrings(int32_t count);
    void setRawString(int32_t index, const uint8_t* lengthField) { strings->entries[index] = uintptr_t(lengthField); }
    void clearStrings();
    bool isRawString(uintptr_t entry) const {
        return entry >= uintptr_t(stringSectionStart) && entry < uintptr_t(stringSectionEnd);
    }

    AvmCore* const core;
    DataList<int32_t> ints;
    DataList<uint32_t> uints;
    GCList<double*> doubles;
    RCList<Namespace*> namespaces;
    GCList<NamespaceSet*> namespaceSets;
    DataList<uint32_t> multinameOffsets;
    UnmanagedPointerList<uint8_t*> metadataPositions;
    Domain* domain = nullptr;
    int32_t metadataCount = 0;
    int32_t multinameCount = 0;
    int32_t intCount = 0;
    int32_t uintCount = 0;
    int32_t doubleCount = 0;
    int32_t stringCount = 1;
    int32_t namespaceCount = 0;
    int32_t namespaceSetCount = 0;
    PrecomputedMultinames* precomputedMultinames = nullptr;
    uint32_t version;
    MultinameHashtable* privateNamedTraits;
    MultinameHashtable* poolTraitsCache;
    MultinameHashtable* privateNamedScripts;
    MultinameHashtable* poolScriptsCache;
    CodeBuffer* code;
    const uint8_t* constantPoolStart;
    const uint8_t* stringSectionStart = nullptr;
    const uint8_t* stringSectionEnd = nullptr;
    PoolStringTable* strings = nullptr;
    GCList<Traits*> classes;
    GCList<Traits*> scripts;
    GCList<MethodInfo*> methods;
    // One debugger record per method id, filled only while a debugger is attached.
    GCList<MethodDebugInfo*> methodDebugInfos;
    DataList<int32_t> methodNames;
    int32_t api;
    int32_t methodIdBase = -1;
    uint32_t verboseFlags;
    bool isBuiltin = false;
    PoolCodeManager* codeManager = nullptr;

private:
    PoolObject(AvmCore* core, CodeBuffer* code, const uint8_t* constantPoolStart, int32_t api, uint32_t version);
};

}  // namespace corvex
