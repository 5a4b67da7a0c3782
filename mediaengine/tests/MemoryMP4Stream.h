/*
 * Serves a byte vector through the MP4InputStream interface and builds box bytes to put in it.
 * Seek and Read share one position, at, while Box, Be32 and Cat return plain vectors that can be
 * nested to form boxes within boxes.
 */
#pragma once
// The box reader's stream over bytes in memory, and boxes made of bytes, for
// tests that walk boxes without a parser component.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "mediaengine/mp4/MP4InputStream.h"

struct MemoryMP4Stream : MP4InputStream {
    explicit MemoryMP4Stream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
    // Positions past the end are accepted; a Read from there delivers 0 bytes.
    bool Seek(int64_t o, bool absolute) override {
        at = absolute ? o : at + o;
        return at >= 0;
    }
    int32_t Read(uint8_t* d, int32_t n, int32_t* got) override {
        // With 10 bytes, at 8 and n 4, Read copies 2, moves to 10 and returns 2 to report the
        // short read.
        const int64_t left = static_cast<int64_t>(data.size()) - at;
        *got = static_cast<int32_t>(left < 0 ? 0 : (left < n ? left : n));
        if (*got) memcpy(d, data.data() + at, static_cast<size_t>(*got));
        at += *got;
        return *got == n ? 0 : 2;
    }
    bool ReadIntoSample(int32_t, MediaSample*) override { return false; }
    bool Tell(int64_t* p) override {
        *p = at;
        return true;
    }
    bool GetLength(int64_t* l) override {
        *l = static_cast<int64_t>(data.size());
        return true;
    }
    bool IsLengthFinal() override { return true; }
    bool IsAtEnd() override { return at >= static_cast<int64_t>(data.size()); }

    std::vector<uint8_t> data;
    int64_t at = 0;
};

// A box of the type around the payload; claimed replaces the true size.
inline std::vector<uint8_t> Box(const char* type, const std::vector<uint8_t>& payload, int64_t claimed = -1) {
    // Without claimed, a 4-byte payload gives size 12. A claimed size changes only the header; the
    // payload is still written whole, so the two can disagree on purpose.
    const uint64_t size = claimed >= 0 ? static_cast<uint64_t>(claimed) : payload.size() + 8;
    std::vector<uint8_t> b = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
                              uint8_t(type[0]),    uint8_t(type[1]),    uint8_t(type[2]),   uint8_t(type[3])};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline std::vector<uint8_t> Be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
