/*
 * Unpacks the parts of a lossless bitmap tag in stored order. The header yields format, size and
 * colour count; that count and the alpha flag then set how many bytes the colour table takes from
 * the zlib stream. Pixel rows are converted in place, one call a row.
 */
#include "kestrel/render/bitmap/LosslessTag.h"

#include <cstring>
#include <vector>

#include "kestrel/swf/SParser.h"
#include "kestrel/swf/TagCodes.h"

bool ReadLosslessHeader(SParser& p, int tagCode, LosslessHeader* h) {
    h->format = p.GetByte();
    h->width = p.GetWord();
    h->height = p.GetWord();
    // Stored as one less than the count, so 255 means 256 colours. Other formats have no such
    // byte, and none is consumed for them.
    h->colours = h->format <= kPixel8 ? uint32_t(p.GetByte()) + 1 : 0;
    h->withAlpha = tagCode == stagDefineBitsLossless2;
    return !p.eof;
}

bool InflateColourTable(ZlibReader& z, const LosslessHeader& h, ColourTable* table) {
    const size_t entryBytes = h.withAlpha ? 4 : 3;
    std::vector<uint8_t> raw(h.colours * entryBytes);
    size_t got = 0;
    if (z.Read(raw.data(), raw.size(), &got) == ZlibReader::kError) return false;
    *table = ColourTable{};
    table->count = h.colours;
    // Only whole entries count: 10 bytes of 3-byte entries fill three.
    for (uint32_t i = 0; i < h.colours && (i + 1) * entryBytes <= got; ++i) {
        const uint8_t* e = &raw[i * entryBytes];
        uint32_t a = h.withAlpha ? e[3] : 0xFF;
        table->entries[i] = a << 24 | uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
    }
    return true;
}

void NativeRowOrder(uint8_t format, uint8_t* row, int32_t width) {
    if (format == kPixel16) {
        for (int32_t x = 0; x < width; ++x) {
            uint16_t v = uint16_t(row[2 * x] << 8 | row[2 * x + 1]);
            std::memcpy(row + 2 * x, &v, 2);
        }
    } else if (format == kPixel32) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* q = row + 4 * x;
            uint32_t v = uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
            std::memcpy(q, &v, 4);
        }
    }
}
