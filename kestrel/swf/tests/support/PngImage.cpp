/*
 * Both functions end in one writer that lays out a PNG in memory: the signature, then the IHDR,
 * IDAT and IEND chunks in that order. SolidPng passes RgbPng a callback that ignores the
 * coordinates. Pixels are gathered into one buffer first, because the whole image is packed as a
 * single zlib stream.
 */
#include "kestrel/swf/tests/support/PngImage.h"

#include <zlib.h>

namespace swftest {

std::vector<uint8_t> SolidPng(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
    const uint32_t colour = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    return RgbPng(width, height, [colour](uint32_t, uint32_t) { return colour; });
}

std::vector<uint8_t> RgbPng(uint32_t width, uint32_t height, const std::function<uint32_t(uint32_t, uint32_t)>& rgb) {
    auto u32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
    };
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The length counts only the data, while the CRC covers the four type letters and the data, so
    // both are joined in `typed` first. IEND, with no data, gets length 0 and a CRC of its letters
    // alone.
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        u32(png, uint32_t(data.size()));
        std::vector<uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        png.insert(png.end(), typed.begin(), typed.end());
        u32(png, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
    };
    std::vector<uint8_t> header;
    u32(header, width);
    u32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    chunk("IHDR", header);
    std::vector<uint8_t> rows;
    for (uint32_t y = 0; y < height; ++y) {
        // Each row starts with its filter byte; 0 means the samples are stored unfiltered.
        rows.push_back(0);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t c = rgb(x, y);
            rows.insert(rows.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    }
    // `size` goes in as the buffer's capacity and comes back as the packed length, which the
    // resize below relies on.
    uLongf size = compressBound(uLong(rows.size()));
    std::vector<uint8_t> packed(size);
    compress(packed.data(), &size, rows.data(), uLong(rows.size()));
    packed.resize(size);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

}  // namespace swftest
