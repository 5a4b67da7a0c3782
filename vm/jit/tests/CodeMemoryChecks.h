// Checks of the code memory's protection as the kernel reports it (/proc/self/maps).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vm/jit/JitCodeManager.h"
#include "vm/jit/JitCodeMemory.h"

namespace corvex::testing {

// The protections of every mapping that overlaps [start, start + bytes), from /proc/self/maps.
inline std::vector<std::string> protectionsOf(const uint8_t* start, size_t bytes) {
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uintptr_t s = reinterpret_cast<uintptr_t>(start), e = s + bytes;
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) != 3) continue;
        if (hi > s && lo < e) found.push_back(perms);
    }
    return found;
}

// No chunk is writable, and none writable and executable at once.
inline void expectNoWritableChunk(const JitCodeMemory& mem) {
    EXPECT_EQ(mem.writableChunkCount(), 0u);
    mem.forEachChunk([](uint8_t* start, size_t bytes) {
        for (const std::string& p : protectionsOf(start, bytes)) {
            EXPECT_EQ(p.find('w'), std::string::npos) << "chunk mapping " << p;
            EXPECT_EQ(p.substr(0, 3), "r-x");
        }
    });
}

// The same for the code memory of every pool of the core.
inline void expectNoWritableChunk(const AvmCore* core) {
    JitCodeManager::forEach(core, [](JitCodeManager& m) { expectNoWritableChunk(m.codeMemory()); });
}
inline size_t writableChunkCount(const AvmCore* core) {
    size_t n = 0;
    JitCodeManager::forEach(core, [&](JitCodeManager& m) { n += m.codeMemory().writableChunkCount(); });
    return n;
}
// Whether the four bytes of value stand anywhere in the code compiled for the core's pools.
inline bool codeHolds(const AvmCore* core, uint32_t value) {
    bool found = false;
    JitCodeManager::forEach(core, [&](JitCodeManager& m) {
        m.codeMemory().forEachChunk([&](uint8_t* start, size_t bytes) {
            for (size_t i = 0; i + 4 <= bytes && !found; ++i) found = std::memcmp(start + i, &value, 4) == 0;
        });
    });
    return found;
}

}  // namespace corvex::testing
