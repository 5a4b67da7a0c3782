// Adds constants to a block's pools, each distinct value once, in order of first use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tools/abcasm/AbcBlock.h"

namespace abcasm {

class ConstantPool {
public:
    explicit ConstantPool(AbcBlock& block) : m_block(block) {}

    // Each answers the entry's index (from 1).
    uint32_t intIndex(int32_t v);
    uint32_t uintIndex(uint32_t v);
    uint32_t doubleIndex(double v);
    uint32_t stringIndex(const std::string& s);
    // Private namespaces are told apart by their tag as well: each distinct tag is its own
    // entry, as the reader makes each private entry a namespace of its own.
    uint32_t namespaceIndex(uint8_t kind, uint32_t nameIndex, const std::string& privateTag = "");
    uint32_t namespaceSetIndex(const std::vector<uint32_t>& namespaces);
    uint32_t multinameIndex(uint8_t kind, const std::vector<uint32_t>& fields);

private:
    AbcBlock& m_block;
    std::map<int32_t, uint32_t> m_ints;
    std::map<uint32_t, uint32_t> m_uints;
    std::map<uint64_t, uint32_t> m_doubles;
    std::map<std::string, uint32_t> m_strings;
    std::map<std::tuple<uint8_t, uint32_t, std::string>, uint32_t> m_namespaces;
    std::map<std::vector<uint32_t>, uint32_t> m_sets;
    std::map<std::pair<uint8_t, std::vector<uint32_t>>, uint32_t> m_multinames;
};

}  // namespace abcasm
