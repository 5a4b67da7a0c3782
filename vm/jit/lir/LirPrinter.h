// Text of LIR for verbose output: one line per instruction and a short, fixed name for every
// instruction used as an operand. Names are chosen on first use and kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vm/jit/Arena.h"
#include "vm/jit/lir/LirIns.h"

namespace corvex {

// Named address ranges, so that constants pointing into known objects print readably.
class AddrNameMap {
public:
    explicit AddrNameMap(Arena* arena) : m_arena(arena) {}
    void addAddrRange(const void* start, size_t count, int shift, const char* name);
    // Writes the address, and the range's name and offset when it lies in one.
    char* formatAddr(char* buf, size_t size, const void* address) const;

private:
    struct Node {
        uintptr_t key;
        const char* name;
        uint32_t sizeAndShift;  // bits 0-28 size in bytes, 29-31 element shift
        Node* left;
        Node* right;
    };
    Arena* m_arena;
    Node* m_root = nullptr;
};

template <typename K, typename V, typename H = std::hash<K>>
using ArenaMap = std::unordered_map<K, V, H, std::equal_to<K>, ArenaAllocator<std::pair<const K, V>>>;

// An empty map with 16 buckets whose nodes live in the arena.
template <typename Map>
Map makeArenaMap(Arena* arena) {
    return Map(16, typename Map::hasher(), typename Map::key_equal(), typename Map::allocator_type(arena));
}

struct LirNameMap {
    explicit LirNameMap(Arena* arena);
    ArenaMap<const LirIns*, const char*> names;
    ArenaMap<int, int> opcodeCounts;
    ArenaMap<const CallDescriptor*, int> callCounts;
    ArenaMap<std::string_view, int> textCounts;
};

class LirPrinter {
public:
    static constexpr size_t kRefBufSize = 200;
    static constexpr size_t kInsBufSize = 1000;

    LirPrinter(Arena* arena, int regionCount = kJitAccessRegions);

    const char* lookupName(const LirIns* ins);
    // Gives ins the caller's own name (env, argc...) unless it has one already.
    void addName(const LirIns* ins, const char* text);
    void addAddrRange(const void* start, size_t count, int shift, const char* name) {
        m_addrNames.addAddrRange(start, count, shift, name);
    }
    // Name (and with showImm the value of an immediate) into a kRefBufSize buffer.
    char* formatRef(char* buf, const LirIns* ins, bool showImm = true);
    char* formatAddr(char* buf, const void* address) const { return m_addrNames.formatAddr(buf, kRefBufSize, address); }
    // One line for the instruction into a kInsBufSize buffer.
    char* formatIns(char* buf, const LirIns* ins);
    // The name recorded for ins, or null.
    const char* nameOf(const LirIns* ins) const;

private:
    void setName(const LirIns* ins, const char* base, int n, bool bareFirst);
    void immText(char* buf, size_t size, const LirIns* ins);
    void accessText(char* buf, size_t size, uint8_t compact) const;
    void callAccessText(char* buf, size_t size, AccessSet set) const;

    Arena* m_arena;
    int m_regionCount;
    AddrNameMap m_addrNames;
    LirNameMap m_names;
};

// Every line from start to last, in program order.
std::string listProgram(LirPrinter* printer, LirIns* last);

}  // namespace corvex
