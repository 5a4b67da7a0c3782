#pragma once
// The pieces of a lossless bitmap tag shared by the full build and the
// reduced decode of half-size levels: header, colour table, and the byte
// order of stored rows.
#include <cstdint>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/bitmap/ZlibReader.h"

class SParser;

struct LosslessHeader {
    uint8_t format = 0;
    int32_t width = 0, height = 0;
    uint32_t colours = 0;  // entries of the table, formats 0-3
    bool withAlpha = false;
};

// Format, size and colour count after the character id; false when cut short.
bool ReadLosslessHeader(SParser& p, int tagCode, LosslessHeader* h);
// Inflates the colour table; entries the stream never reached stay zero.
// False for a damaged stream.
bool InflateColourTable(ZlibReader& z, const LosslessHeader& h, ColourTable* table);
// Stored rows are big-endian: 16-bit pixels, and 32-bit ones as alpha (or the
// reserved byte), red, green, blue. Turns one row into native words.
void NativeRowOrder(uint8_t format, uint8_t* row, int32_t width);
