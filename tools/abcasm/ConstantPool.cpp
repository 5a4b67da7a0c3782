/*
 * Gives equal constants one shared index by keeping, beside each list in the block, a map from
 * value to index. The typed methods differ only in the key they look up and the entry they append.
 * Composite constants are built bottom up: a namespace needs its name's string index first, and a
 * set needs its namespaces' indices.
 */
#include "tools/abcasm/ConstantPool.h"

#include <cstring>

namespace abcasm {

namespace {
template <class Map, class Key, class List, class Value>
uint32_t intern(Map& map, const Key& key, List& list, const Value& value) {
    auto it = map.find(key);
    if (it != map.end()) return it->second;
    list.push_back(value);
    // Taken after the push, so the first entry gets 1.
    uint32_t index = uint32_t(list.size());
    map.emplace(key, index);
    return index;
}
}  // namespace

uint32_t ConstantPool::intIndex(int32_t v) { return intern(m_ints, v, m_block.ints, v); }
uint32_t ConstantPool::uintIndex(uint32_t v) { return intern(m_uints, v, m_block.uints, v); }

uint32_t ConstantPool::doubleIndex(double v) {
    // By bit pattern: 0 and -0 stay apart, and every NaN finds itself.
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return intern(m_doubles, bits, m_block.doubles, v);
}

uint32_t ConstantPool::stringIndex(const std::string& s) { return intern(m_strings, s, m_block.strings, s); }

// The tag is part of the key only, so two tags give two entries with equal contents.
uint32_t ConstantPool::namespaceIndex(uint8_t kind, uint32_t nameIndex, const std::string& privateTag) {
    return intern(m_namespaces, std::make_tuple(kind, nameIndex, privateTag), m_block.namespaces,
                  NamespaceEntry{kind, nameIndex});
}

// Order counts: {1, 2} and {2, 1} become two entries.
uint32_t ConstantPool::namespaceSetIndex(const std::vector<uint32_t>& namespaces) {
    return intern(m_sets, namespaces, m_block.namespaceSets, namespaces);
}

uint32_t ConstantPool::multinameIndex(uint8_t kind, const std::vector<uint32_t>& fields) {
    return intern(m_multinames, std::make_pair(kind, fields), m_block.multinames, MultinameEntry{kind, fields});
}

}  // namespace abcasm
