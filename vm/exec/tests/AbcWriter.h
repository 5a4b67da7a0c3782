// Builds ABC blocks for tests: constant pools, method descriptions and metadata from
// calls, the later sections empty or given as bytes. ByteWriter makes the raw pieces,
// also of blocks that are malformed on purpose. The encoding is the assembler's
// (tools/abcasm); this is the index-level front the tests build blocks with.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/abcasm/AbcBlock.h"
#include "tools/abcasm/ByteWriter.h"

namespace corvex::test {

using ByteWriter = abcasm::ByteWriter;
// Trait lists, as instance, class, script and body sections carry them.
using TraitSpec = abcasm::Trait;

class AbcWriter {
public:
    static constexpr uint32_t kVersion46_16 = abcasm::AbcBlock::kVersion46_16;

    // Each answers the index of the new entry (from 1); equal values get entries of their own.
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

    using Method = abcasm::MethodEntry;
    uint32_t addMethod(const Method& m);
    uint32_t addMetadata(uint32_t name, const std::vector<std::pair<uint32_t, uint32_t>>& items);

    // A traits list: declarations as TraitSpec describes them.
    using TraitsList = abcasm::TraitList;
    using Class = abcasm::ClassEntry;
    using Script = abcasm::ScriptEntry;
    using Exception = abcasm::ExceptionEntry;
    // A body that is valid on its own: returnvoid, room for the receiver and one scope.
    struct Body : abcasm::BodyEntry {
        Body() {
            maxStack = 1;
            localCount = 1;
            maxScopeDepth = 1;
            code = {0x47};
        }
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
    abcasm::AbcBlock m_block;
    bool m_typeSections = false;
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

using abcasm::writeTraitList;
// An instance information entry: name, super name, flags, protected namespace (with flag
// 0x08), interfaces, initializer and traits.
void writeInstanceInfo(ByteWriter& w, uint32_t name, uint32_t superName, uint8_t flags, uint32_t protectedNs,
                       const std::vector<uint32_t>& interfaces, uint32_t init, const std::vector<TraitSpec>& traits);

}  // namespace corvex::test
