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
    w.raw(tail);
    return w.bytes;
}

}  // namespace corvex::test
