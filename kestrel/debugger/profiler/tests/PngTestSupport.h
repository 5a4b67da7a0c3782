/*
 * Turns PNG bytes in memory back into pixels, so tests can compare images rather than compressed
 * output. Decode walks the chunk list once, gathering the header fields and the image data, then
 * inflates that data as one stream and undoes the row filters. Each early return leaves ok false,
 * so callers test ok before using the other fields.
 */
#pragma once
// Reads back what the PNG writers made: chunks with their CRCs checked by zlib, the image
// data inflated and unfiltered into rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include <zlib.h>

namespace pngtest {

struct DecodedPng {
    // Set as the last step of Decode; a rejected file may still have its header fields filled in.
    bool ok = false;
    uint32_t width = 0, height = 0;
    int colourType = 0;
    int idatChunks = 0;
    std::vector<uint32_t> idatLengths;
    std::vector<uint8_t> rows;  // unfiltered, without filter bytes
    std::vector<uint8_t> raw;   // inflated, with filter bytes
};

inline uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

inline DecodedPng Decode(const std::vector<uint8_t>& png) {
    DecodedPng d;
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || !std::equal(kSig, kSig + 8, png.begin())) return d;
    std::vector<uint8_t> zdata;
    size_t at = 8;
    bool ended = false;
    while (at + 12 <= png.size() && !ended) {
        const uint32_t length = Big32(&png[at]);
        if (at + 12 + length > png.size()) return d;
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        // The CRC covers the four type bytes as well as the data, hence 4 + length.
        const uint32_t crc = uint32_t(crc32(0, &png[at + 4], 4 + length));
        if (crc != Big32(&png[at + 8 + length])) return d;
        const uint8_t* data = &png[at + 8];
        if (type == "IHDR") {
            d.width = Big32(data);
            d.height = Big32(data + 4);
            d.colourType = data[9];
        } else if (type == "IDAT") {
            ++d.idatChunks;
            d.idatLengths.push_back(length);
            zdata.insert(zdata.end(), data, data + length);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    const size_t bpp = d.colourType == 6 ? 4 : 3, rowBytes = d.width * bpp;
    d.raw.resize((rowBytes + 1) * d.height);
    uLongf size = uLongf(d.raw.size());
    // raw has the exact size the header calls for, so too much data, too little, or bytes after
    // IEND all fail here.
    if (!ended || at != png.size() || uncompress(d.raw.data(), &size, zdata.data(), uLong(zdata.size())) != Z_OK ||
        size != d.raw.size())
        return d;
    std::vector<uint8_t> previous(rowBytes, 0);
    for (uint32_t y = 0; y < d.height; ++y) {
        const uint8_t* in = &d.raw[y * (rowBytes + 1)];
        std::vector<uint8_t> row(rowBytes);
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = previous[i], c = i >= bpp ? previous[i - bpp] : 0;
            int predictor = 0;
            switch (in[0]) {
            case 1: predictor = a; break;
            case 2: predictor = b; break;
            case 3: predictor = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Ties go to a, then b. With a = 10, b = 20, c = 12, p is 18 and the distances are
                // 8, 2 and 6, so b is chosen.
                predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            // The cast wraps modulo 256, as PNG filtering needs: 250 + 10 gives 4.
            row[i] = uint8_t(in[1 + i] + predictor);
        }
        d.rows.insert(d.rows.end(), row.begin(), row.end());
        previous = row;
    }
    d.ok = true;
    return d;
}

}  // namespace pngtest
