// Builds ABC blocks for tests: constant pools, method descriptions and metadata from
// calls, the later sections empty or given as bytes. ByteWriter makes the raw pieces,
// also of blocks that are malformed on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvex::test {

class ByteWriter {
public:
    ByteWriter& u8(uint8_t v);
    ByteWriter& u16(uint16_t v);
    // 1 to 5 bytes, 7 bits each, low group first (any 32-bit value).
    ByteWriter& u30(uint32_t v);
    ByteWriter& s32(int32_t v) { return u30(uint32_t(v)); }
    ByteWriter& d64(double v);
    // A length and the UTF-8 bytes.
    ByteWriter& str(const std::string& s);
    ByteWriter& raw(const std::vector<uint8_t>& b);
    std::vector<uint8_t> bytes;
};

struct TraitSpec;

class AbcWriter {
public:
    static constexpr uint32_t kVersion46_16 = 0x002E0010;

    // Each answers the index of the new entry (from 1).
    uint32_t addInt(int32_t v);
    uint32_t addUint(uint32_t v);
    uint32_t addDouble(double v);
    uint32_t addString(const std::string& s);
    uint32_t addNamespace(uint8_t kind, uint32_t nameIndex);
    uint32_t addNamespaceSet(const std::vector<uint32_t>& namespaces);
    // A multiname entry: kind byte and fields as given.
    uint32_t addMultiname(uint8_t kind, const std::vector<uint32_t>& fields);
    uint32_t qname(uint32_t ns, uint32_t name) { return addMultiname(0x07, {ns, name}); }
    uint32_t multiname(uint32_t name, uint32_t set) { return addMultiname(0x09, {name, set}); }
    uint32_t typeName(uint32_t base, uint32_t parameter) { return addMultiname(0x1D, {base, 1, parameter}); }

    struct Method {
        uint32_t returnType = 0;
        std::vector<uint32_t> params;
        uint32_t name = 0;
        uint8_t flags = 0;
        std::vector<std::pair<uint32_t, uint8_t>> options;  // value index, kind
        std::vector<uint32_t> paramNames;
    };
    uint32_t addMethod(const Method& m);
    uint32_t addMetadata(uint32_t name, const std::vector<std::pair<uint32_t, uint32_t>>& items);

    // A traits list: declarations as TraitSpec describes them.
    struct TraitsList {
        std::vector<TraitSpec> traits;
    };
    struct Class {
        uint32_t name = 0;
        uint32_t super = 0;
        uint8_t flags = 0;  // 0x01 sealed, 0x02 final, 0x04 interface, 0x08 protected namespace
        uint32_t protectedNs = 0;
        std::vector<uint32_t> interfaces;
        uint32_t iinit = 0;
        TraitsList instanceTraits;
        uint32_t cinit = 0;
        TraitsList classTraits;
    };
    struct Script {
        uint32_t init = 0;
        TraitsList traits;
    };
    struct Exception {
        uint32_t from = 0, to = 0, target = 0, type = 0, name = 0;
    };
    struct Body {
        uint32_t method = 0;
        uint32_t maxStack = 1, localCount = 1, initScopeDepth = 0, maxScopeDepth = 1;
        std::vector<uint8_t> code = {0x47};  // returnvoid
        std::vector<Exception> exceptions;
        TraitsList traits;
    };
    // Each answers the index of the new entry (from 0). Once any of them is used, the
    // sections after the metadata are written from them instead of from tail.
    uint32_t addClass(const Class& c);
    uint32_t addScript(const Script& s);
    uint32_t addBody(const Body& b);

    // Everything after the metadata section: class, script and body counts by default.
    std::vector<uint8_t> tail = {0, 0, 0};

    std::vector<uint8_t> finish(uint32_t version = kVersion46_16) const;
    // The bytes up to the end of the constant pool.
    std::vector<uint8_t> constantPool(uint32_t version = kVersion46_16) const;

private:
    std::vector<std::vector<uint8_t>> m_ints, m_uints, m_doubles, m_strings, m_namespaces, m_sets, m_multinames;
    std::vector<std::vector<uint8_t>> m_methods, m_metadata;
    std::vector<Class> m_classes;
    std::vector<Script> m_scripts;
    std::vector<Body> m_bodies;
    bool m_typeSections = false;
    std::vector<uint8_t> typeSections() const;
};

// Builds one traits list entry by entry.
class TraitsWriter {
public:
    TraitsWriter& slot(uint32_t name, uint32_t slotId = 0, uint32_t type = 0, uint32_t valueIndex = 0,
                       uint8_t valueKind = 0, bool isConst = false, const std::vector<uint32_t>& metadata = {});
    // kind 1 method, 2 getter, 3 setter (5, a function, is refused by the reader);
    // attributes 0x10 final, 0x20 override.
    TraitsWriter& method(uint32_t name, uint32_t methodIndex, uint8_t kind = 1, uint8_t attributes = 0,
                         const std::vector<uint32_t>& metadata = {});
    TraitsWriter& klass(uint32_t name, uint32_t classIndex, uint32_t slotId = 0, const std::vector<uint32_t>& metadata = {});
    AbcWriter::TraitsList list() const { return m_list; }

private:
    AbcWriter::TraitsList m_list;
};

// Trait lists, as instance, class, script and body sections carry them.
struct TraitSpec {
    enum Kind : uint8_t { Slot = 0, Method = 1, Getter = 2, Setter = 3, Class = 4, Function = 5, Const = 6 };
    enum Attr : uint8_t { Final = 0x10, Override = 0x20 };
    uint32_t name = 0;
    uint8_t kind = Slot;
    uint8_t attrs = 0;
    uint32_t slotId = 0;
    uint32_t typeName = 0;                // slot, const
    uint32_t valueIndex = 0;              // slot, const
    uint8_t valueKind = 0;
    uint32_t index = 0;                   // method index; class index for Class
    std::vector<uint32_t> metadata;       // metadata indexes: sets the metadata attribute

    static TraitSpec slot(uint32_t name, uint32_t type, uint32_t slotId = 0);
    static TraitSpec constant(uint32_t name, uint32_t type, uint32_t slotId = 0);
    static TraitSpec method(uint32_t name, uint32_t methodIndex, uint8_t attrs = 0);
    static TraitSpec getter(uint32_t name, uint32_t methodIndex, uint8_t attrs = 0);
    static TraitSpec setter(uint32_t name, uint32_t methodIndex, uint8_t attrs = 0);
    static TraitSpec klass(uint32_t name, uint32_t classIndex, uint32_t slotId = 0);
};

// The count and the declarations.
void writeTraitList(ByteWriter& w, const std::vector<TraitSpec>& traits);
// An instance information entry: name, super name, flags, protected namespace (with flag
// 0x08), interfaces, initializer and traits.
void writeInstanceInfo(ByteWriter& w, uint32_t name, uint32_t superName, uint8_t flags, uint32_t protectedNs,
                       const std::vector<uint32_t>& interfaces, uint32_t init, const std::vector<TraitSpec>& traits);

}  // namespace corvex::test
