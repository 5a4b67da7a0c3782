// The codecs behind a byte array's compress and uncompress: zlib streams, raw deflate
// and LZMA in the array's own layout (5 property bytes, the uncompressed length as a
// little-endian 64-bit value, then the stream without an end marker). They work on
// plain bytes and hand back a new block of the byte-array partition; they never touch
// an array, so a failure leaves the caller's bytes as they were.
#pragma once

#include <cstdint>

namespace corvex {

class ByteArrayCompressor {
public:
    enum class Algorithm { kZlib, kDeflate, kLzma };
    enum class Status {
        kOk,
        // Memory for the output could not be had.
        kNoMemory,
        // The input is no valid stream of the algorithm (also truncated or empty).
        kCorrupt,
        // The encoder failed for another reason.
        kFailed,
    };
    // LZMA layout: properties, then the 64-bit size, then the stream.
    static constexpr uint32_t kLzmaPropsSize = 5;
    static constexpr uint32_t kLzmaHeaderSize = 13;

    // The output: a block from ByteArray::allocateBlock (null for no bytes) of capacity
    // bytes, length of them used. The caller owns it.
    struct Output {
        uint8_t* block = nullptr;
        uint32_t capacity = 0;
        uint32_t length = 0;
    };

    // startCapacity is the capacity of the array being compressed: the LZMA output
    // starts at that size and grows by it.
    static Status compress(Algorithm algorithm, const uint8_t* input, uint32_t size, uint32_t startCapacity,
                           Output* out);
    // Bytes after the end of a zlib or deflate stream are ignored. An LZMA input of
    // fewer than 13 bytes is refused with kCorrupt; the caller decides what that means.
    static Status uncompress(Algorithm algorithm, const uint8_t* input, uint32_t size, uint32_t startCapacity,
                             Output* out);
    // The uncompressed size an LZMA input declares (its 64-bit field).
    static uint64_t lzmaDeclaredSize(const uint8_t* input);
};

}  // namespace corvex
