/*
 * Collects entries in one assembler block and turns them into bytes on request. The add calls
 * append to the block's lists and answer an index for later entries to refer to; finish and
 * constantPool then write the sections in file order and leave the writer as it was, so one writer
 * can be written out repeatedly with different versions. The trait builder keeps a separate list,
 * whose result goes into the class, script or body entries.
 */
#include "vm/exec/tests/AbcWriter.h"

namespace corvex::test {

namespace {
template <class List, class Value>
uint32_t push(List& list, const Value& v) {
    list.push_back(v);
    // The size after the append is the index counted from 1: the first value gives 1, as index 0
    // of a constant pool list is reserved. Callers whose sections count from 0 subtract 1.
    return uint32_t(list.size());
}
}  // namespace

uint32_t AbcWriter::addInt(int32_t v) { return push(m_block.ints, v); }
uint32_t AbcWriter::addUint(uint32_t v) { return push(m_block.uints, v); }
uint32_t AbcWriter::addDouble(double v) { return push(m_block.doubles, v); }
uint32_t AbcWriter::addString(const std::string& s) { return push(m_block.strings, s); }
uint32_t AbcWriter::addNamespace(uint8_t kind, uint32_t nameIndex) {
    return push(m_block.namespaces, abcasm::NamespaceEntry{kind, nameIndex});
}
uint32_t AbcWriter::addNamespaceSet(const std::vector<uint32_t>& namespaces) {
    return push(m_block.namespaceSets, namespaces);
}
uint32_t AbcWriter::addMultiname(uint8_t kind, const std::vector<uint32_t>& fields) {
    return push(m_block.multinames, abcasm::MultinameEntry{kind, fields});
}
uint32_t AbcWriter::addMethod(const Method& m) { return push(m_block.methods, m) - 1; }
uint32_t AbcWriter::addMetadata(uint32_t name, const std::vector<std::pair<uint32_t, uint32_t>>& items) {
    return push(m_block.metadata, abcasm::MetadataEntry{name, items}) - 1;
}

uint32_t AbcWriter::addClass(const Class& c) {
    // One class, script or body is enough to switch finish over for good: from then on tail is not
    // written, whatever it holds.
    m_typeSections = true;
    return push(m_block.classes, c) - 1;
}

uint32_t AbcWriter::addScript(const Script& s) {
    m_typeSections = true;
    return push(m_block.scripts, s) - 1;
}

uint32_t AbcWriter::addBody(const Body& b) {
    m_typeSections = true;
    // Body has no fields of its own, only defaults set by its constructor, so cutting it down to
    // BodyEntry loses nothing.
    return push(m_block.bodies, static_cast<const abcasm::BodyEntry&>(b)) - 1;
}

std::vector<uint8_t> AbcWriter::constantPool(uint32_t version) const {
    // The version goes into a copy, so it does not stick to the writer.
    abcasm::AbcBlock block = m_block;
    block.version = version;
    ByteWriter w;
    block.writeConstantPool(w);
    return w.bytes;
}

std::vector<uint8_t> AbcWriter::finish(uint32_t version) const {
    ByteWriter w;
    w.raw(constantPool(version));
    m_block.writeMethodInfos(w);
    m_block.writeMetadata(w);
    if (m_typeSections)
        m_block.writeTypeSections(w);
    else
        w.raw(tail);
    return w.bytes;
}

TraitsWriter& TraitsWriter::slot(uint32_t name, uint32_t slotId, uint32_t type, uint32_t valueIndex, uint8_t valueKind,
                                 bool isConst, const std::vector<uint32_t>& metadata) {
    TraitSpec t = isConst ? TraitSpec::constant(name, type, slotId) : TraitSpec::slot(name, type, slotId);
    t.valueIndex = valueIndex;
    t.valueKind = valueKind;
    t.metadata = metadata;
    m_list.push_back(t);
    return *this;
}

TraitsWriter& TraitsWriter::method(uint32_t name, uint32_t methodIndex, uint8_t kind, uint8_t attributes,
                                   const std::vector<uint32_t>& metadata) {
    TraitSpec t = TraitSpec::method(name, methodIndex, attributes);
    // TraitSpec::method takes no kind, so it is set afterwards; this is how getters and setters
    // are made.
    t.kind = kind;
    t.metadata = metadata;
    m_list.push_back(t);
    return *this;
}

TraitsWriter& TraitsWriter::klass(uint32_t name, uint32_t classIndex, uint32_t slotId,
                                  const std::vector<uint32_t>& metadata) {
    TraitSpec t = TraitSpec::klass(name, classIndex, slotId);
    t.metadata = metadata;
    m_list.push_back(t);
    return *this;
}

void writeInstanceInfo(ByteWriter& w, uint32_t name, uint32_t superName, uint8_t flags, uint32_t protectedNs,
                       const std::vector<uint32_t>& interfaces, uint32_t init, const std::vector<TraitSpec>& traits) {
    // The values are matched by position. The last two only fill up the entry, as this function
    // has no arguments for them.
    abcasm::writeInstanceInfo(w, abcasm::ClassEntry{name, superName, flags, protectedNs, interfaces, init, traits, 0, {}});
}

}  // namespace corvex::test
