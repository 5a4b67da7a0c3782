#include "vm/exec/tests/AbcWriter.h"

#include <cstring>

namespace corvex::test {

ByteWriter& ByteWriter::u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
}

ByteWriter& ByteWriter::u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }

ByteWriter& ByteWriter::u30(uint32_t v) {
    for (int i = 0; i < 4; i++) {
        if (v < 0x80) return u8(uint8_t(v));
        u8(uint8_t(v | 0x80));
        v >>= 7;
    }
    return u8(uint8_t(v));
}

ByteWriter& ByteWriter::d64(double v) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    for (uint8_t x : b) u8(x);
    return *this;
}

ByteWriter& ByteWriter::str(const std::string& s) {
    u30(uint32_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
}

ByteWriter& ByteWriter::raw(const std::vector<uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}

namespace {
uint32_t push(std::vector<std::vector<uint8_t>>& list, const ByteWriter& w) {
    list.push_back(w.bytes);
    return uint32_t(list.size());
}

// A pool: its count (entries + 1, or 0 when empty) and its entries.
void writePool(ByteWriter& w, const std::vector<std::vector<uint8_t>>& entries) {
    w.u30(entries.empty() ? 0 : uint32_t(entries.size() + 1));
    for (const auto& e : entries) w.raw(e);
}
}  // namespace

uint32_t AbcWriter::addInt(int32_t v) { return push(m_ints, ByteWriter().s32(v)); }
uint32_t AbcWriter::addUint(uint32_t v) { return push(m_uints, ByteWriter().u30(v)); }
uint32_t AbcWriter::addDouble(double v) { return push(m_doubles, ByteWriter().d64(v)); }
uint32_t AbcWriter::addString(const std::string& s) { return push(m_strings, ByteWriter().str(s)); }
uint32_t AbcWriter::addNamespace(uint8_t kind, uint32_t nameIndex) {
    return push(m_namespaces, ByteWriter().u8(kind).u30(nameIndex));
}

uint32_t AbcWriter::addNamespaceSet(const std::vector<uint32_t>& namespaces) {
    ByteWriter w;
    w.u30(uint32_t(namespaces.size()));
    for (uint32_t ns : namespaces) w.u30(ns);
    return push(m_sets, w);
}

uint32_t AbcWriter::addMultiname(uint8_t kind, const std::vector<uint32_t>& fields) {
    ByteWriter w;
    w.u8(kind);
    for (uint32_t f : fields) w.u30(f);
    return push(m_multinames, w);
}

uint32_t AbcWriter::addMethod(const Method& m) {
    ByteWriter w;
    w.u30(uint32_t(m.params.size())).u30(m.returnType);
    for (uint32_t p : m.params) w.u30(p);
    w.u30(m.name).u8(m.flags);
    if (m.flags & 0x08) {
        w.u30(uint32_t(m.options.size()));
        for (const auto& o : m.options) w.u30(o.first).u8(o.second);
    }
    if (m.flags & 0x80)
        for (uint32_t n : m.paramNames) w.u30(n);
    return push(m_methods, w) - 1;
}

uint32_t AbcWriter::addMetadata(uint32_t name, const std::vector<std::pair<uint32_t, uint32_t>>& items) {
    ByteWriter w;
    w.u30(name).u30(uint32_t(items.size()));
    for (const auto& i : items) w.u30(i.first).u30(i.second);
    return push(m_metadata, w) - 1;
}

std::vector<uint8_t> AbcWriter::constantPool(uint32_t version) const {
    ByteWriter w;
    w.u16(uint16_t(version)).u16(uint16_t(version >> 16));
    writePool(w, m_ints);
    writePool(w, m_uints);
    writePool(w, m_doubles);
    writePool(w, m_strings);
    writePool(w, m_namespaces);
    writePool(w, m_sets);
    writePool(w, m_multinames);
    return w.bytes;
}

std::vector<uint8_t> AbcWriter::finish(uint32_t version) const {
    ByteWriter w;
    w.raw(constantPool(version));
    w.u30(uint32_t(m_methods.size()));
    for (const auto& m : m_methods) w.raw(m);
    w.u30(uint32_t(m_metadata.size()));
    for (const auto& m : m_metadata) w.raw(m);
    w.raw(m_typeSections ? typeSections() : tail);
    return w.bytes;
}

// ---- classes, scripts and bodies

uint32_t AbcWriter::addClass(const Class& c) {
    m_typeSections = true;
    m_classes.push_back(c);
    return uint32_t(m_classes.size() - 1);
}

uint32_t AbcWriter::addScript(const Script& s) {
    m_typeSections = true;
    m_scripts.push_back(s);
    return uint32_t(m_scripts.size() - 1);
}

uint32_t AbcWriter::addBody(const Body& b) {
    m_typeSections = true;
    m_bodies.push_back(b);
    return uint32_t(m_bodies.size() - 1);
}

std::vector<uint8_t> AbcWriter::typeSections() const {
    ByteWriter w;
    w.u30(uint32_t(m_classes.size()));
    for (const Class& c : m_classes)
        writeInstanceInfo(w, c.name, c.super, c.flags, c.protectedNs, c.interfaces, c.iinit, c.instanceTraits.traits);
    for (const Class& c : m_classes) {
        w.u30(c.cinit);
        writeTraitList(w, c.classTraits.traits);
    }
    w.u30(uint32_t(m_scripts.size()));
    for (const Script& s : m_scripts) {
        w.u30(s.init);
        writeTraitList(w, s.traits.traits);
    }
    w.u30(uint32_t(m_bodies.size()));
    for (const Body& b : m_bodies) {
        w.u30(b.method).u30(b.maxStack).u30(b.localCount).u30(b.initScopeDepth).u30(b.maxScopeDepth);
        w.u30(uint32_t(b.code.size())).raw(b.code);
        w.u30(uint32_t(b.exceptions.size()));
        for (const Exception& e : b.exceptions) w.u30(e.from).u30(e.to).u30(e.target).u30(e.type).u30(e.name);
        writeTraitList(w, b.traits.traits);
    }
    return w.bytes;
}

TraitsWriter& TraitsWriter::slot(uint32_t name, uint32_t slotId, uint32_t type, uint32_t valueIndex, uint8_t valueKind,
                                 bool isConst, const std::vector<uint32_t>& metadata) {
    TraitSpec t = isConst ? TraitSpec::constant(name, type, slotId) : TraitSpec::slot(name, type, slotId);
    t.valueIndex = valueIndex;
    t.valueKind = valueKind;
    t.metadata = metadata;
    m_list.traits.push_back(t);
    return *this;
}

TraitsWriter& TraitsWriter::method(uint32_t name, uint32_t methodIndex, uint8_t kind, uint8_t attributes,
                                   const std::vector<uint32_t>& metadata) {
    TraitSpec t = TraitSpec::method(name, methodIndex, attributes);
    t.kind = kind;
    t.metadata = metadata;
    m_list.traits.push_back(t);
    return *this;
}

TraitsWriter& TraitsWriter::klass(uint32_t name, uint32_t classIndex, uint32_t slotId,
                                  const std::vector<uint32_t>& metadata) {
    TraitSpec t = TraitSpec::klass(name, classIndex, slotId);
    t.metadata = metadata;
    m_list.traits.push_back(t);
    return *this;
}

// ---- trait lists

namespace {
TraitSpec makeTrait(uint32_t name, uint8_t kind, uint8_t attrs, uint32_t slotId, uint32_t type, uint32_t index) {
    TraitSpec t;
    t.name = name;
    t.kind = kind;
    t.attrs = attrs;
    t.slotId = slotId;
    t.typeName = type;
    t.index = index;
    return t;
}
}  // namespace

TraitSpec TraitSpec::slot(uint32_t name, uint32_t type, uint32_t slotId) {
    return makeTrait(name, Slot, 0, slotId, type, 0);
}
TraitSpec TraitSpec::constant(uint32_t name, uint32_t type, uint32_t slotId) {
    return makeTrait(name, Const, 0, slotId, type, 0);
}
TraitSpec TraitSpec::method(uint32_t name, uint32_t m, uint8_t attrs) { return makeTrait(name, Method, attrs, 0, 0, m); }
TraitSpec TraitSpec::getter(uint32_t name, uint32_t m, uint8_t attrs) { return makeTrait(name, Getter, attrs, 0, 0, m); }
TraitSpec TraitSpec::setter(uint32_t name, uint32_t m, uint8_t attrs) { return makeTrait(name, Setter, attrs, 0, 0, m); }
TraitSpec TraitSpec::klass(uint32_t name, uint32_t classIndex, uint32_t slotId) {
    return makeTrait(name, Class, 0, slotId, 0, classIndex);
}

void writeTraitList(ByteWriter& w, const std::vector<TraitSpec>& traits) {
    w.u30(uint32_t(traits.size()));
    for (const TraitSpec& t : traits) {
        w.u30(t.name).u8(uint8_t(t.kind | t.attrs | (t.metadata.empty() ? 0 : 0x40)));
        switch (t.kind) {
            case TraitSpec::Slot:
            case TraitSpec::Const:
                w.u30(t.slotId).u30(t.typeName).u30(t.valueIndex);
                if (t.valueIndex) w.u8(t.valueKind);
                break;
            case TraitSpec::Class:
                w.u30(t.slotId).u30(t.index);
                break;
            default:  // methods, accessors and functions: a dispatch id, then the method
                w.u30(0).u30(t.index);
                break;
        }
        if (!t.metadata.empty()) {
            w.u30(uint32_t(t.metadata.size()));
            for (uint32_t m : t.metadata) w.u30(m);
        }
    }
}

void writeInstanceInfo(ByteWriter& w, uint32_t name, uint32_t superName, uint8_t flags, uint32_t protectedNs,
                       const std::vector<uint32_t>& interfaces, uint32_t init, const std::vector<TraitSpec>& traits) {
    w.u30(name).u30(superName).u8(flags);
    if (flags & 0x08) w.u30(protectedNs);
    w.u30(uint32_t(interfaces.size()));
    for (uint32_t i : interfaces) w.u30(i);
    w.u30(init);
    writeTraitList(w, traits);
}

}  // namespace corvex::test
