/*
 * Compresses bytes in one call into a buffer of the worst-case size, then trims it to the written
 * length.
 */
#pragma once
// zlib's stream of a test's bytes.
#include <cstdint>
#include <vector>

#include <zlib.h>

inline std::vector<uint8_t> Deflated(const std::vector<uint8_t>& bytes)
{
    uLongf length = compressBound(uLong(bytes.size()));
    std::vector<uint8_t> out(length);
    compress(out.data(), &length, bytes.data(), uLong(bytes.size()));
    out.resize(length);
    return out;
}
