// Reads and writes of plain values at addresses of any alignment: object slots and
// domain memory.
#pragma once

#include <cstring>

namespace corvex {

template <class T>
inline T loadRaw(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void storeRaw(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace corvex
