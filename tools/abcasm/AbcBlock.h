// One ABC block as index-level records (every reference is a pool, method, class or
// metadata index), and its encoding. Nothing is checked here: records may be malformed
// on purpose, and are written as they are.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/abcasm/ByteWriter.h"

namespace abcasm {

struct Trait {
    enum Kind : uint8_t { Slot = 0, Method = 1, Getter = 2, Setter = 3, Class = 4, Function = 5, Const = 6 };
    enum Attr : uint8_t { Final = 0x10, Override = 0x20, Metadata = 0x40 };
    uint32_t name = 0;
    uint8_t kind = Slot;
    uint8_t attrs = 0;                // Final, Override; Metadata is added when metadata is listed
    uint32_t slotId = 0;              // slot, const, class; the dispatch id of methods
    uint32_t typeName = 0;            // slot, const
    uint32_t valueIndex = 0;          // slot, const
    uint8_t valueKind = 0;            // written only with a value index
    uint32_t index = 0;               // method index; class index for Class
    std::vector<uint32_t> metadata;   // metadata indexes

    static Trait slot(uint32_t name, uint32_t type, uint32_t slotId = 0) { return make(name, Slot, 0, slotId, type, 0); }
    static Trait constant(uint32_t name, uint32_t type, uint32_t slotId = 0) {
        return make(name, Const, 0, slotId, type, 0);
    }
    static Trait method(uint32_t name, uint32_t m, uint8_t attrs = 0) { return make(name, Method, attrs, 0, 0, m); }
    static Trait getter(uint32_t name, uint32_t m, uint8_t attrs = 0) { return make(name, Getter, attrs, 0, 0, m); }
    static Trait setter(uint32_t name, uint32_t m, uint8_t attrs = 0) { return make(name, Setter, attrs, 0, 0, m); }
    static Trait klass(uint32_t name, uint32_t classIndex, uint32_t slotId = 0) {
        return make(name, Class, 0, slotId, 0, classIndex);
    }

private:
    static Trait make(uint32_t name, uint8_t kind, uint8_t attrs, uint32_t slotId, uint32_t type, uint32_t index) {
        Trait t;
        t.name = name;
        t.kind = kind;
        t.attrs = attrs;
        t.slotId = slotId;
        t.typeName = type;
        t.index = index;
        return t;
    }
};

using TraitList = std::vector<Trait>;

struct NamespaceEntry {
    uint8_t kind = 0;
    uint32_t name = 0;
};

// A kind byte and its fields as given, each written as a u30.
struct MultinameEntry {
    uint8_t kind = 0;
    std::vector<uint32_t> fields;
};

struct MethodEntry {
    uint32_t returnType = 0;
    std::vector<uint32_t> params;
    uint32_t name = 0;
    uint8_t flags = 0;
    std::vector<std::pair<uint32_t, uint8_t>> options;  // value index, kind; written with HAS_OPTIONAL
    std::vector<uint32_t> paramNames;                   // written with HAS_PARAM_NAMES
};

struct MetadataEntry {
    uint32_t name = 0;
    std::vector<std::pair<uint32_t, uint32_t>> items;  // key, value
};

struct ClassEntry {
    uint32_t name = 0;
    uint32_t super = 0;
    uint8_t flags = 0;  // 0x01 sealed, 0x02 final, 0x04 interface, 0x08 protected namespace
    uint32_t protectedNs = 0;
    std::vector<uint32_t> interfaces;
    uint32_t iinit = 0;
    TraitList instanceTraits;
    uint32_t cinit = 0;
    TraitList classTraits;
};

struct ScriptEntry {
    uint32_t init = 0;
    TraitList traits;
};

struct ExceptionEntry {
    uint32_t from = 0, to = 0, target = 0, type = 0, name = 0;
};

struct BodyEntry {
    uint32_t method = 0;
    uint32_t maxStack = 0, localCount = 0, initScopeDepth = 0, maxScopeDepth = 0;
    std::vector<uint8_t> code;
    std::vector<ExceptionEntry> exceptions;
    TraitList traits;
};

struct AbcBlock {
    static constexpr uint32_t kVersion46_16 = 0x002E0010;
    static constexpr uint32_t kVersion47_12 = 0x002F000C;
    static constexpr uint8_t kHasOptional = 0x08, kHasParamNames = 0x80, kProtectedNs = 0x08;

    uint32_t version = kVersion46_16;
    // Pool entries from index 1; entry 0 of every pool is implicit.
    std::vector<int32_t> ints;
    std::vector<uint32_t> uints;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    std::vector<NamespaceEntry> namespaces;
    std::vector<std::vector<uint32_t>> namespaceSets;
    std::vector<MultinameEntry> multinames;
    std::vector<MethodEntry> methods;
    std::vector<MetadataEntry> metadata;
    std::vector<ClassEntry> classes;
    std::vector<ScriptEntry> scripts;
    std::vector<BodyEntry> bodies;

    // The version word and the seven pools.
    void writeConstantPool(ByteWriter& w) const;
    void writeMethodInfos(ByteWriter& w) const;
    void writeMetadata(ByteWriter& w) const;
    // Classes, scripts and bodies.
    void writeTypeSections(ByteWriter& w) const;
    std::vector<uint8_t> bytes() const;
};

void writeMethodInfo(ByteWriter& w, const MethodEntry& m);
// The count and the declarations.
void writeTraitList(ByteWriter& w, const TraitList& traits);
// An instance_info entry: name, super name, flags, protected namespace (with flag 0x08),
// interfaces, initializer and traits.
void writeInstanceInfo(ByteWriter& w, const ClassEntry& c);

}  // namespace abcasm
