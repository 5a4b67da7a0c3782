/*
 * Serialises an ABC block's records into the byte layout of the format. bytes() runs the section
 * writers in file order over one ByteWriter: constant pools, method signatures, metadata, then
 * classes, scripts and bodies. Sections carry no tags, so a reader finds each one only by having
 * consumed the one before, and the order of the calls and of the fields within them must not
 * change. Classes, scripts and bodies share one routine for their trait lists.
 */
#include "tools/abcasm/AbcBlock.h"

namespace abcasm {

namespace {
// A pool's count is its entries plus the implicit entry 0, or 0 when it has none.
uint32_t poolCount(size_t entries) { return entries ? uint32_t(entries + 1) : 0; }
}  // namespace

void AbcBlock::writeConstantPool(ByteWriter& w) const {
    // The low half goes first: 0x002E0010 is written as 16, then 46.
    w.u16(uint16_t(version)).u16(uint16_t(version >> 16));
    w.u30(poolCount(ints.size()));
    for (int32_t v : ints) w.s32(v);
    w.u30(poolCount(uints.size()));
    for (uint32_t v : uints) w.u30(v);
    w.u30(poolCount(doubles.size()));
    for (double v : doubles) w.d64(v);
    w.u30(poolCount(strings.size()));
    for (const std::string& s : strings) w.str(s);
    w.u30(poolCount(namespaces.size()));
    for (const NamespaceEntry& ns : namespaces) w.u8(ns.kind).u30(ns.name);
    w.u30(poolCount(namespaceSets.size()));
    for (const auto& set : namespaceSets) {
        // A set's own length is a plain count, with no implicit entry added.
        w.u30(uint32_t(set.size()));
        for (uint32_t ns : set) w.u30(ns);
    }
    w.u30(poolCount(multinames.size()));
    for (const MultinameEntry& m : multinames) {
        // No field count is written, so the reader must infer it from the kind; a wrong number of
        // fields shifts everything after it.
        w.u8(m.kind);
        for (uint32_t f : m.fields) w.u30(f);
    }
}

void writeMethodInfo(ByteWriter& w, const MethodEntry& m) {
    // The parameter count comes before the return type, the parameter types after it.
    w.u30(uint32_t(m.params.size())).u30(m.returnType);
    for (uint32_t p : m.params) w.u30(p);
    w.u30(m.name).u8(m.flags);
    // The flag decides, not the list: options without the flag are dropped, and the flag with no
    // options writes a count of 0.
    if (m.flags & AbcBlock::kHasOptional) {
        w.u30(uint32_t(m.options.size()));
        for (const auto& o : m.options) w.u30(o.first).u8(o.second);
    }
    // These names carry no count; a reader takes as many as there are parameters.
    if (m.flags & AbcBlock::kHasParamNames)
        for (uint32_t n : m.paramNames) w.u30(n);
}

void AbcBlock::writeMethodInfos(ByteWriter& w) const {
    // Unlike the pools, methods are counted as they are and indexed from 0.
    w.u30(uint32_t(methods.size()));
    for (const MethodEntry& m : methods) writeMethodInfo(w, m);
}

void AbcBlock::writeMetadata(ByteWriter& w) const {
    w.u30(uint32_t(metadata.size()));
    for (const MetadataEntry& m : metadata) {
        w.u30(m.name).u30(uint32_t(m.items.size()));
        for (const auto& i : m.items) w.u30(i.first).u30(i.second);
    }
}

void writeTraitList(ByteWriter& w, const TraitList& traits) {
    w.u30(uint32_t(traits.size()));
    for (const Trait& t : traits) {
        // Listing metadata sets the bit by itself, so a caller need not.
        uint8_t attrs = uint8_t(t.attrs | (t.metadata.empty() ? 0 : Trait::Metadata));
        // Kind fills the low four bits and attributes the high ones: an overriding method with
        // metadata is 0x01 | 0x20 | 0x40 = 0x61.
        w.u30(t.name).u8(uint8_t((t.kind & 0x0F) | attrs));
        switch (t.kind) {
            case Trait::Slot:
            case Trait::Const:
                w.u30(t.slotId).u30(t.typeName).u30(t.valueIndex);
                // Index 0 means no value, and then the kind byte is absent as well.
                if (t.valueIndex) w.u8(t.valueKind);
                break;
            case Trait::Class:
                w.u30(t.slotId).u30(t.index);
                break;
            default:  // methods, accessors and functions: a dispatch id, then the method
                w.u30(t.slotId).u30(t.index);
                break;
        }
        // Tests the byte as written, so that the bit and the list agree; a bit set by the caller
        // over an empty list yields a count of 0.
        if (attrs & Trait::Metadata) {
            w.u30(uint32_t(t.metadata.size()));
            for (uint32_t m : t.metadata) w.u30(m);
        }
    }
}

void writeInstanceInfo(ByteWriter& w, const ClassEntry& c) {
    w.u30(c.name).u30(c.super).u8(c.flags);
    if (c.flags & AbcBlock::kProtectedNs) w.u30(c.protectedNs);
    w.u30(uint32_t(c.interfaces.size()));
    for (uint32_t i : c.interfaces) w.u30(i);
    w.u30(c.iinit);
    writeTraitList(w, c.instanceTraits);
}

void AbcBlock::writeTypeSections(ByteWriter& w) const {
    w.u30(uint32_t(classes.size()));
    for (const ClassEntry& c : classes) writeInstanceInfo(w, c);
    // A second pass under the same count: two classes are laid out as instance A, instance B,
    // static A, static B.
    for (const ClassEntry& c : classes) {
        w.u30(c.cinit);
        writeTraitList(w, c.classTraits);
    }
    w.u30(uint32_t(scripts.size()));
    for (const ScriptEntry& s : scripts) {
        w.u30(s.init);
        writeTraitList(w, s.traits);
    }
    w.u30(uint32_t(bodies.size()));
    for (const BodyEntry& b : bodies) {
        w.u30(b.method).u30(b.maxStack).u30(b.localCount).u30(b.initScopeDepth).u30(b.maxScopeDepth);
        // The code length is in bytes, and the code follows unchanged.
        w.u30(uint32_t(b.code.size())).raw(b.code);
        w.u30(uint32_t(b.exceptions.size()));
        for (const ExceptionEntry& e : b.exceptions) w.u30(e.from).u30(e.to).u30(e.target).u30(e.type).u30(e.name);
        writeTraitList(w, b.traits);
    }
}

std::vector<uint8_t> AbcBlock::bytes() const {
    ByteWriter w;
    writeConstantPool(w);
    writeMethodInfos(w);
    writeMetadata(w);
    writeTypeSections(w);
    return w.bytes;
}

}  // namespace abcasm
