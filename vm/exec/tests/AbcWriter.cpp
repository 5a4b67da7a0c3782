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

namespace {
void writeTraits(ByteWriter& w, const AbcWriter::TraitsList& t) { w.u30(t.count).raw(t.bytes); }
}  // namespace

std::vector<uint8_t> AbcWriter::typeSections() const {
    ByteWriter w;
    w.u30(uint32_t(m_classes.size()));
    for (const Class& c : m_classes) {
        w.u30(c.name).u30(c.super).u8(c.flags);
        if (c.flags & 0x08) w.u30(c.protectedNs);
        w.u30(uint32_t(c.interfaces.size()));
        for (uint32_t i : c.interfaces) w.u30(i);
        w.u30(c.iinit);
        writeTraits(w, c.instanceTraits);
    }
    for (const Class& c : m_classes) {
        w.u30(c.cinit);
        writeTraits(w, c.classTraits);
    }
    w.u30(uint32_t(m_scripts.size()));
    for (const Script& s : m_scripts) {
        w.u30(s.init);
        writeTraits(w, s.traits);
    }
    w.u30(uint32_t(m_bodies.size()));
    for (const Body& b : m_bodies) {
        w.u30(b.method).u30(b.maxStack).u30(b.localCount).u30(b.initScopeDepth).u30(b.maxScopeDepth);
        w.u30(uint32_t(b.code.size())).raw(b.code);
        w.u30(uint32_t(b.exceptions.size()));
        for (const Exception& e : b.exceptions) w.u30(e.from).u30(e.to).u30(e.target).u30(e.type).u30(e.name);
        writeTraits(w, b.traits);
    }
    return w.bytes;
}

TraitsWriter& TraitsWriter::entry(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& metadata) {
    ByteWriter w;
    w.raw(bytes);
    if (!metadata.empty()) {
        w.u30(uint32_t(metadata.size()));
        for (uint32_t m : metadata) w.u30(m);
    }
    m_list.bytes.insert(m_list.bytes.end(), w.bytes.begin(), w.bytes.end());
    m_list.count++;
    return *this;
}

TraitsWriter& TraitsWriter::slot(uint32_t name, uint32_t slotId, uint32_t type, uint32_t valueIndex, uint8_t valueKind,
                                 bool isConst, const std::vector<uint32_t>& metadata) {
    ByteWriter w;
    w.u30(name).u8(uint8_t((isConst ? 6 : 0) | (metadata.empty() ? 0 : 0x40))).u30(slotId).u30(type).u30(valueIndex);
    if (valueIndex) w.u8(valueKind);
    return entry(w.bytes, metadata);
}

TraitsWriter& TraitsWriter::method(uint32_t name, uint32_t methodIndex, uint8_t kind, uint8_t attributes,
                                   const std::vector<uint32_t>& metadata) {
    ByteWriter w;
    w.u30(name).u8(uint8_t(kind | attributes | (metadata.empty() ? 0 : 0x40))).u30(0).u30(methodIndex);
    return entry(w.bytes, metadata);
}

TraitsWriter& TraitsWriter::klass(uint32_t name, uint32_t classIndex, uint32_t slotId,
                                  const std::vector<uint32_t>& metadata) {
    ByteWriter w;
    w.u30(name).u8(uint8_t(4 | (metadata.empty() ? 0 : 0x40))).u30(slotId).u30(classIndex);
    return entry(w.bytes, metadata);
}

TraitsWriter& TraitsWriter::raw(uint32_t name, uint8_t kindByte, const std::vector<uint8_t>& fields) {
    ByteWriter w;
    w.u30(name).u8(kindByte).raw(fields);
    return entry(w.bytes, {});
}

}  // namespace corvex::test
