/*
 * Supplies the fixed AAC tables: band edges and widths, TNS and prediction limits, and Huffman
 * codes, both raw and as lookup tables for decoding. AacSampleRateIndex turns a frequency into the
 * index 0 to 11 that selects a row in every rate table. Band tables and Huffman lookups are
 * derived from the constant arrays on first use, inside function-local statics, so no init call is
 * needed and the references handed out last for the process. Nothing changes after that
 * construction, so decoders can share the results. AacHuffmanCode bypasses the lookups and reads
 * the same raw code arrays they are built from.
 */
#include "kestrel/media/codecs/AacTables.h"

#include <cstring>
#include <vector>

namespace codecs {

// Sixteen entries keep any 4-bit index within bounds. Indexes 12 to 15 give 0 here and have no row
// in the twelve-row tables below, so a caller has to reject a zero rate before using its index
// further.
const int32_t kAacSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  0,     0,     0,     0};

// Maps any frequency to the nearest table row, not just exact rates: 44100 fails the tests down to
// 46008, passes f > 37565 and gives 4, and 40000 gives 4 as well. The result is always 0 to 11, so
// it suits the accessors that do not check their index.
int32_t AacSampleRateIndex(int32_t f)
{
    // The limits must stay in falling order, since the first one passed decides the row.
    if (f > 92016) return 0;
    if (f > 75131) return 1;
    if (f > 55425) return 2;
    if (f > 46008) return 3;
    if (f > 37565) return 4;
    if (f > 27712) return 5;
    if (f > 23003) return 6;
    if (f > 18782) return 7;
    if (f > 13855) return 8;
    if (f > 11501) return 9;
    // For whole numbers this >= 9391 means the same as > 9390. Everything lower, zero and negative
    // values included, falls through to 11.
    if (f >= 9391) return 10;
    return 11;
}

namespace {

// Each offset table lists the first spectral line of every band and then the end of the last one,
// so n bands need n + 1 entries. Long tables end at 1024. All edges in the long and short tables
// are multiples of 4, so a group of four lines coded by one symbol never straddles two bands.
const int32_t kOffsetsLong96[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,
                                  56,  64,  72,  80,  88,  96,  108, 120, 132, 144, 156, 172, 188, 212,
                                  240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
const int32_t kOffsetsLong64[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  64,
                                  72,  80,  88,  100, 112, 124, 140, 156, 172, 192, 216, 240, 268, 304, 344, 384,
                                  424, 464, 504, 544, 584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
// The last band is 96 lines wide, 928 to 1024, while the bands before it are at most 32. Code that
// sizes a buffer by band width has to allow for it.
const int32_t kOffsetsLong48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                                  96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                                  480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
// Matches kOffsetsLong48 up to 928, then goes on in steps of 32 through 960 and 992. That makes 51
// bands instead of 49, the highest count of any table.
const int32_t kOffsetsLong32[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,  96,
                                  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448, 480, 512,
                                  544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
const int32_t kOffsetsLong24[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68,  76,
                                  84,  92,  100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284,
                                  308, 336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
const int32_t kOffsetsLong16[] = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124,
                                  136, 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368,
                                  396, 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
const int32_t kOffsetsLong8[] = {0,   12,  24,  36,  48,  60,  72,  84,  96,  108, 120, 132, 144, 156,
                                 172, 188, 204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420,
                                 448, 476, 508, 544, 580, 620, 664, 712, 764, 820, 880, 944, 1024};
// Short tables cover one window of 128 lines, so the edges restart at 0 for each of the eight
// short windows in a frame.
const int32_t kOffsetsShort96[] = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
const int32_t kOffsetsShort48[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
const int32_t kOffsetsShort24[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128};
const int32_t kOffsetsShort16[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128};
const int32_t kOffsetsShort8[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

// Index 0-11 to its offset table, as the rates share them.
const int32_t* const kLongOffsets[12] = {kOffsetsLong96, kOffsetsLong96, kOffsetsLong64, kOffsetsLong48,
                                         kOffsetsLong48, kOffsetsLong32, kOffsetsLong24, kOffsetsLong24,
                                         kOffsetsLong16, kOffsetsLong16, kOffsetsLong16, kOffsetsLong8};
// Band counts, one less than the entries in the matching offset table. BandTables reads entry b +
// 1 for the last band, so a count that is one too high would read past the end of the array.
const int32_t kLongCounts[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
// The sharing differs from the long tables: index 2 has its own long table but uses the short
// table of indexes 0 and 1.
const int32_t* const kShortOffsets[12] = {kOffsetsShort96, kOffsetsShort96, kOffsetsShort96, kOffsetsShort48,
                                          kOffsetsShort48, kOffsetsShort48, kOffsetsShort24, kOffsetsShort24,
                                          kOffsetsShort16, kOffsetsShort16, kOffsetsShort16, kOffsetsShort8};
const int32_t kShortCounts[12] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15};

// Holds the widths and the descriptors that point at them. The descriptors point into this same
// object, so a copy would still refer to the widths of the original; use it by reference only.
struct BandTables {
    // Rows are sized for the largest counts, 51 long and 15 short bands, with one spare entry. A
    // table with more bands needs wider rows here.
    int32_t longWidth[12][52];
    int32_t shortWidth[12][16];
    AacBandTable longBands[12];
    AacBandTable shortBands[12];
    BandTables()
    {
        for (int i = 0; i < 12; ++i) {
            // A width is the distance between neighbouring edges. For index 4, band 0 gives 4 - 0
            // = 4 and band 48 gives 1024 - 928 = 96.
            for (int b = 0; b < kLongCounts[i]; ++b) longWidth[i][b] = kLongOffsets[i][b + 1] - kLongOffsets[i][b];
            for (int b = 0; b < kShortCounts[i]; ++b) shortWidth[i][b] = kShortOffsets[i][b + 1] - kShortOffsets[i][b];
            // The initialiser order is count, widths, offsets. Widths and offsets are both int32_t
            // pointers, so swapping them would compile without complaint.
            longBands[i] = {kLongCounts[i], longWidth[i], kLongOffsets[i]};
            shortBands[i] = {kShortCounts[i], shortWidth[i], kShortOffsets[i]};
        }
    }
};

// The static is built by the first caller, and the language makes concurrent first callers wait
// until it is complete. Returning a reference keeps the inner pointers of BandTables valid.
const BandTables& Bands()
{
    static const BandTables tables;
    return tables;
}

// Highest number of bands TNS may cover, by rate index. Each limit is no greater than the band
// count of the same rate and window length; at index 5 the long limit equals the full 51.
const int32_t kTnsMaxBandsLong[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
const int32_t kTnsMaxBandsShort[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};
// Separate limits for object type 3, the scalable sample rate profile. They are lower than the
// ordinary ones at every index.
const int32_t kTnsMaxBandsLongSsr[12] = {28, 28, 27, 26, 26, 26, 29, 29, 23, 23, 23, 19};
const int32_t kTnsMaxBandsShortSsr[12] = {7, 7, 7, 6, 6, 6, 7, 7, 8, 8, 8, 7};
const int32_t kPredictionMaxBands[12] = {33, 33, 38, 40, 40, 40, 41, 41, 37, 37, 37, 34};

// In the code arrays the position is the symbol and the value is the codeword, right-aligned.
// Leading zeros are lost that way, so a code means nothing without its length from the matching
// bits array: symbol 37 is 0x0015 in 5 bits, or 10101. Each book must stay prefix-free, because
// the table builder fills slots without checking whether another code already took them.
const uint16_t kSpectrumCodes1[81] = {
    0x07f8, 0x01f1, 0x07fd, 0x03f5, 0x0068, 0x03f0, 0x07f7, 0x01ec, 0x07f5, 0x03f1, 0x0072, 0x03f4,
    0x0074, 0x0011, 0x0076, 0x01eb, 0x006c, 0x03f6, 0x07fc, 0x01e1, 0x07f1, 0x01f0, 0x0061, 0x01f6,
    0x07f2, 0x01ea, 0x07fb, 0x01f2, 0x0069, 0x01ed, 0x0077, 0x0017, 0x006f, 0x01e6, 0x0064, 0x01e5,
    0x0067, 0x0015, 0x0062, 0x0012, 0x0000, 0x0014, 0x0065, 0x0016, 0x006d, 0x01e9, 0x0063, 0x01e4,
    0x006b, 0x0013, 0x0071, 0x01e3, 0x0070, 0x01f3, 0x07fe, 0x01e7, 0x07f3, 0x01ef, 0x0060, 0x01ee,
    0x07f0, 0x01e2, 0x07fa, 0x03f3, 0x006a, 0x01e8, 0x0075, 0x0010, 0x0073, 0x01f4, 0x006e, 0x03f7,
    0x07f6, 0x01e0, 0x07f9, 0x03f2, 0x0066, 0x01f5, 0x07ff, 0x01f7, 0x07f4,
};

// Codeword lengths, in the same symbol order as the codes. An edit to one array without the other
// shifts slots in the lookup table and corrupts the decoding of other symbols too.
const uint8_t kSpectrumBits1[81] = {
    11, 9, 11, 10, 7, 10, 11, 9, 11, 10, 7, 10, 7, 5, 7, 9, 7, 10, 11, 9,
    11, 9, 7, 9, 11, 9, 11, 9, 7, 9, 7, 5, 7, 9, 7, 9, 7, 5, 7, 5,
    1, 5, 7, 5, 7, 9, 7, 9, 7, 5, 7, 9, 7, 9, 11, 9, 11, 9, 7, 9,
    11, 9, 11, 10, 7, 9, 7, 5, 7, 9, 7, 10, 11, 9, 11, 10, 7, 9, 11, 9,
    11,
};

// Same 81 symbols as book 1 with a flatter code, 3 to 9 bits instead of 1 to 11.
const uint16_t kSpectrumCodes2[81] = {
    0x01f3, 0x006f, 0x01fd, 0x00eb, 0x0023, 0x00ea, 0x01f7, 0x00e8, 0x01fa, 0x00f2, 0x002d, 0x0070,
    0x0020, 0x0006, 0x002b, 0x006e, 0x0028, 0x00e9, 0x01f9, 0x0066, 0x00f8, 0x00e7, 0x001b, 0x00f1,
    0x01f4, 0x006b, 0x01f5, 0x00ec, 0x002a, 0x006c, 0x002c, 0x000a, 0x0027, 0x0067, 0x001a, 0x00f5,
    0x0024, 0x0008, 0x001f, 0x0009, 0x0000, 0x0007, 0x001d, 0x000b, 0x0030, 0x00ef, 0x001c, 0x0064,
    0x001e, 0x000c, 0x0029, 0x00f3, 0x002f, 0x00f0, 0x01fc, 0x0071, 0x01f2, 0x00f4, 0x0021, 0x00e6,
    0x00f7, 0x0068, 0x01f8, 0x00ee, 0x0022, 0x0065, 0x0031, 0x0002, 0x0026, 0x00ed, 0x0025, 0x006a,
    0x01fb, 0x0072, 0x01fe, 0x0069, 0x002e, 0x00f6, 0x01ff, 0x006d, 0x01f6,
};

const uint8_t kSpectrumBits2[81] = {
    9, 7, 9, 8, 6, 8, 9, 8, 9, 8, 6, 7, 6, 5, 6, 7, 6, 8, 9, 7,
    8, 8, 6, 8, 9, 7, 9, 8, 6, 7, 6, 5, 6, 7, 6, 8, 6, 5, 6, 5,
    3, 5, 6, 5, 6, 8, 6, 7, 6, 5, 6, 8, 6, 8, 9, 7, 9, 8, 6, 8,
    8, 7, 9, 8, 6, 7, 6, 4, 6, 8, 6, 7, 9, 7, 9, 7, 6, 8, 9, 7,
    9,
};

// The only spectrum book with 16-bit codewords, such as 0xffff for symbol 62, which just fill the
// uint16_t element type.
const uint16_t kSpectrumCodes3[81] = {
    0x0000, 0x0009, 0x00ef, 0x000b, 0x0019, 0x00f0, 0x01eb, 0x01e6, 0x03f2, 0x000a, 0x0035, 0x01ef,
    0x0034, 0x0037, 0x01e9, 0x01ed, 0x01e7, 0x03f3, 0x01ee, 0x03ed, 0x1ffa, 0x01ec, 0x01f2, 0x07f9,
    0x07f8, 0x03f8, 0x0ff8, 0x0008, 0x0038, 0x03f6, 0x0036, 0x0075, 0x03f1, 0x03eb, 0x03ec, 0x0ff4,
    0x0018, 0x0076, 0x07f4, 0x0039, 0x0074, 0x03ef, 0x01f3, 0x01f4, 0x07f6, 0x01e8, 0x03ea, 0x1ffc,
    0x00f2, 0x01f1, 0x0ffb, 0x03f5, 0x07f3, 0x0ffc, 0x00ee, 0x03f7, 0x7ffe, 0x01f0, 0x07f5, 0x7ffd,
    0x1ffb, 0x3ffa, 0xffff, 0x00f1, 0x03f0, 0x3ffc, 0x01ea, 0x03ee, 0x3ffb, 0x0ff6, 0x0ffa, 0x7ffc,
    0x07f2, 0x0ff5, 0xfffe, 0x03f4, 0x07f7, 0x7ffb, 0x0ff7, 0x0ff9, 0x7ffa,
};

const uint8_t kSpectrumBits3[81] = {
    1, 4, 8, 4, 5, 8, 9, 9, 10, 4, 6, 9, 6, 6, 9, 9, 9, 10, 9, 10,
    13, 9, 9, 11, 11, 10, 12, 4, 6, 10, 6, 7, 10, 10, 10, 12, 5, 7, 11, 6,
    7, 10, 9, 9, 11, 9, 10, 13, 8, 9, 12, 10, 11, 12, 8, 10, 15, 9, 11, 15,
    13, 14, 16, 8, 10, 14, 9, 10, 14, 12, 12, 15, 11, 12, 16, 10, 11, 15, 12, 12,
    15,
};

const uint16_t kSpectrumCodes4[81] = {
    0x0007, 0x0016, 0x00f6, 0x0018, 0x0008, 0x00ef, 0x01ef, 0x00f3, 0x07f8, 0x0019, 0x0017, 0x00ed,
    0x0015, 0x0001, 0x00e2, 0x00f0, 0x0070, 0x03f0, 0x01ee, 0x00f1, 0x07fa, 0x00ee, 0x00e4, 0x03f2,
    0x07f6, 0x03ef, 0x07fd, 0x0005, 0x0014, 0x00f2, 0x0009, 0x0004, 0x00e5, 0x00f4, 0x00e8, 0x03f4,
    0x0006, 0x0002, 0x00e7, 0x0003, 0x0000, 0x006b, 0x00e3, 0x0069, 0x01f3, 0x00eb, 0x00e6, 0x03f6,
    0x006e, 0x006a, 0x01f4, 0x03ec, 0x01f0, 0x03f9, 0x00f5, 0x00ec, 0x07fb, 0x00ea, 0x006f, 0x03f7,
    0x07f9, 0x03f3, 0x0fff, 0x00e9, 0x006d, 0x03f8, 0x006c, 0x0068, 0x01f5, 0x03ee, 0x01f2, 0x07f4,
    0x07f7, 0x03f1, 0x0ffe, 0x03ed, 0x01f1, 0x07f5, 0x07fe, 0x03f5, 0x07fc,
};

const uint8_t kSpectrumBits4[81] = {
    4, 5, 8, 5, 4, 8, 9, 8, 11, 5, 5, 8, 5, 4, 8, 8, 7, 10, 9, 8,
    11, 8, 8, 10, 11, 10, 11, 4, 5, 8, 4, 4, 8, 8, 8, 10, 4, 4, 8, 4,
    4, 7, 8, 7, 9, 8, 8, 10, 7, 7, 9, 10, 9, 10, 8, 8, 11, 8, 7, 10,
    11, 10, 12, 8, 7, 10, 7, 7, 9, 10, 9, 11, 11, 10, 12, 10, 9, 11, 11, 10,
    11,
};

// Books 5 and 6 also have 81 symbols, but as pairs of nine values each, not as groups of four with
// three values each. The size alone therefore does not tell the two layouts apart; the book number
// does.
const uint16_t kSpectrumCodes5[81] = {
    0x1fff, 0x0ff7, 0x07f4, 0x07e8, 0x03f1, 0x07ee, 0x07f9, 0x0ff8, 0x1ffd, 0x0ffd, 0x07f1, 0x03e8,
    0x01e8, 0x00f0, 0x01ec, 0x03ee, 0x07f2, 0x0ffa, 0x0ff4, 0x03ef, 0x01f2, 0x00e8, 0x0070, 0x00ec,
    0x01f0, 0x03ea, 0x07f3, 0x07eb, 0x01eb, 0x00ea, 0x001a, 0x0008, 0x0019, 0x00ee, 0x01ef, 0x07ed,
    0x03f0, 0x00f2, 0x0073, 0x000b, 0x0000, 0x000a, 0x0071, 0x00f3, 0x07e9, 0x07ef, 0x01ee, 0x00ef,
    0x0018, 0x0009, 0x001b, 0x00eb, 0x01e9, 0x07ec, 0x07f6, 0x03eb, 0x01f3, 0x00ed, 0x0072, 0x00e9,
    0x01f1, 0x03ed, 0x07f7, 0x0ff6, 0x07f0, 0x03e9, 0x01ed, 0x00f1, 0x01ea, 0x03ec, 0x07f8, 0x0ff9,
    0x1ffc, 0x0ffc, 0x0ff5, 0x07ea, 0x03f3, 0x03f2, 0x07f5, 0x0ffb, 0x1ffe,
};

const uint8_t kSpectrumBits5[81] = {
    13, 12, 11, 11, 10, 11, 11, 12, 13, 12, 11, 10, 9, 8, 9, 10, 11, 12, 12, 10,
    9, 8, 7, 8, 9, 10, 11, 11, 9, 8, 5, 4, 5, 8, 9, 11, 10, 8, 7, 4,
    1, 4, 7, 8, 11, 11, 9, 8, 5, 4, 5, 8, 9, 11, 11, 10, 9, 8, 7, 8,
    9, 10, 11, 12, 11, 10, 9, 8, 9, 10, 11, 12, 13, 12, 12, 11, 10, 10, 11, 12,
    13,
};

const uint16_t kSpectrumCodes6[81] = {
    0x07fe, 0x03fd, 0x01f1, 0x01eb, 0x01f4, 0x01ea, 0x01f0, 0x03fc, 0x07fd, 0x03f6, 0x01e5, 0x00ea,
    0x006c, 0x0071, 0x0068, 0x00f0, 0x01e6, 0x03f7, 0x01f3, 0x00ef, 0x0032, 0x0027, 0x0028, 0x0026,
    0x0031, 0x00eb, 0x01f7, 0x01e8, 0x006f, 0x002e, 0x0008, 0x0004, 0x0006, 0x0029, 0x006b, 0x01ee,
    0x01ef, 0x0072, 0x002d, 0x0002, 0x0000, 0x0003, 0x002f, 0x0073, 0x01fa, 0x01e7, 0x006e, 0x002b,
    0x0007, 0x0001, 0x0005, 0x002c, 0x006d, 0x01ec, 0x01f9, 0x00ee, 0x0030, 0x0024, 0x002a, 0x0025,
    0x0033, 0x00ec, 0x01f2, 0x03f8, 0x01e4, 0x00ed, 0x006a, 0x0070, 0x0069, 0x0074, 0x00f1, 0x03fa,
    0x07ff, 0x03f9, 0x01f6, 0x01ed, 0x01f8, 0x01e9, 0x01f5, 0x03fb, 0x07fc,
};

const uint8_t kSpectrumBits6[81] = {
    11, 10, 9, 9, 9, 9, 9, 10, 11, 10, 9, 8, 7, 7, 7, 8, 9, 10, 9, 8,
    6, 6, 6, 6, 6, 8, 9, 9, 7, 6, 4, 4, 4, 6, 7, 9, 9, 7, 6, 4,
    4, 4, 6, 7, 9, 9, 7, 6, 4, 4, 4, 6, 7, 9, 9, 8, 6, 6, 6, 6,
    6, 8, 9, 10, 9, 8, 7, 7, 7, 7, 8, 10, 11, 10, 9, 9, 9, 9, 9, 10,
    11,
};

// From here on a symbol is a pair of magnitudes, first * 8 + second for books 7 and 8, and the
// signs follow the codeword as separate bits.
const uint16_t kSpectrumCodes7[64] = {
    0x0000, 0x0005, 0x0037, 0x0074, 0x00f2, 0x01eb, 0x03ed, 0x07f7, 0x0004, 0x000c, 0x0035, 0x0071,
    0x00ec, 0x00ee, 0x01ee, 0x01f5, 0x0036, 0x0034, 0x0072, 0x00ea, 0x00f1, 0x01e9, 0x01f3, 0x03f5,
    0x0073, 0x0070, 0x00eb, 0x00f0, 0x01f1, 0x01f0, 0x03ec, 0x03fa, 0x00f3, 0x00ed, 0x01e8, 0x01ef,
    0x03ef, 0x03f1, 0x03f9, 0x07fb, 0x01ed, 0x00ef, 0x01ea, 0x01f2, 0x03f3, 0x03f8, 0x07f9, 0x07fc,
    0x03ee, 0x01ec, 0x01f4, 0x03f4, 0x03f7, 0x07f8, 0x0ffd, 0x0ffe, 0x07f6, 0x03f0, 0x03f2, 0x03f6,
    0x07fa, 0x07fd, 0x0ffc, 0x0fff,
};

const uint8_t kSpectrumBits7[64] = {
    1, 3, 6, 7, 8, 9, 10, 11, 3, 4, 6, 7, 8, 8, 9, 9, 6, 6, 7, 8,
    8, 9, 9, 10, 7, 7, 8, 8, 9, 9, 10, 10, 8, 8, 9, 9, 10, 10, 10, 11,
    9, 8, 9, 9, 10, 10, 11, 11, 10, 9, 9, 10, 10, 11, 12, 12, 11, 10, 10, 10,
    11, 11, 12, 12,
};

// The all-zero pair does not have the shortest code here: symbol 0 takes 5 bits and symbol 9, the
// pair 1,1, takes 3. Do not assume that symbol 0 is the cheapest in a book.
const uint16_t kSpectrumCodes8[64] = {
    0x000e, 0x0005, 0x0010, 0x0030, 0x006f, 0x00f1, 0x01fa, 0x03fe, 0x0003, 0x0000, 0x0004, 0x0012,
    0x002c, 0x006a, 0x0075, 0x00f8, 0x000f, 0x0002, 0x0006, 0x0014, 0x002e, 0x0069, 0x0072, 0x00f5,
    0x002f, 0x0011, 0x0013, 0x002a, 0x0032, 0x006c, 0x00ec, 0x00fa, 0x0071, 0x002b, 0x002d, 0x0031,
    0x006d, 0x0070, 0x00f2, 0x01f9, 0x00ef, 0x0068, 0x0033, 0x006b, 0x006e, 0x00ee, 0x00f9, 0x03fc,
    0x01f8, 0x0074, 0x0073, 0x00ed, 0x00f0, 0x00f6, 0x01f6, 0x01fd, 0x03fd, 0x00f3, 0x00f4, 0x00f7,
    0x01f7, 0x01fb, 0x01fc, 0x03ff,
};

const uint8_t kSpectrumBits8[64] = {
    5, 4, 5, 6, 7, 8, 9, 10, 4, 3, 4, 5, 6, 7, 7, 8, 5, 4, 4, 5,
    6, 7, 7, 8, 6, 5, 5, 6, 6, 7, 8, 8, 7, 6, 6, 6, 7, 7, 8, 9,
    8, 7, 6, 7, 7, 8, 8, 10, 9, 7, 7, 8, 8, 8, 9, 9, 10, 8, 8, 8,
    9, 9, 9, 10,
};

// Books 9 and 10 use 13 values per position, so a symbol is first * 13 + second and there are 169
// of them.
const uint16_t kSpectrumCodes9[169] = {
    0x0000, 0x0005, 0x0037, 0x00e7, 0x01de, 0x03ce, 0x03d9, 0x07c8, 0x07cd, 0x0fc8, 0x0fdd, 0x1fe4,
    0x1fec, 0x0004, 0x000c, 0x0035, 0x0072, 0x00ea, 0x00ed, 0x01e2, 0x03d1, 0x03d3, 0x03e0, 0x07d8,
    0x0fcf, 0x0fd5, 0x0036, 0x0034, 0x0071, 0x00e8, 0x00ec, 0x01e1, 0x03cf, 0x03dd, 0x03db, 0x07d0,
    0x0fc7, 0x0fd4, 0x0fe4, 0x00e6, 0x0070, 0x00e9, 0x01dd, 0x01e3, 0x03d2, 0x03dc, 0x07cc, 0x07ca,
    0x07de, 0x0fd8, 0x0fea, 0x1fdb, 0x01df, 0x00eb, 0x01dc, 0x01e6, 0x03d5, 0x03de, 0x07cb, 0x07dd,
    0x07dc, 0x0fcd, 0x0fe2, 0x0fe7, 0x1fe1, 0x03d0, 0x01e0, 0x01e4, 0x03d6, 0x07c5, 0x07d1, 0x07db,
    0x0fd2, 0x07e0, 0x0fd9, 0x0feb, 0x1fe3, 0x1fe9, 0x07c4, 0x01e5, 0x03d7, 0x07c6, 0x07cf, 0x07da,
    0x0fcb, 0x0fda, 0x0fe3, 0x0fe9, 0x1fe6, 0x1ff3, 0x1ff7, 0x07d3, 0x03d8, 0x03e1, 0x07d4, 0x07d9,
    0x0fd3, 0x0fde, 0x1fdd, 0x1fd9, 0x1fe2, 0x1fea, 0x1ff1, 0x1ff6, 0x07d2, 0x03d4, 0x03da, 0x07c7,
    0x07d7, 0x07e2, 0x0fce, 0x0fdb, 0x1fd8, 0x1fee, 0x3ff0, 0x1ff4, 0x3ff2, 0x07e1, 0x03df, 0x07c9,
    0x07d6, 0x0fca, 0x0fd0, 0x0fe5, 0x0fe6, 0x1feb, 0x1fef, 0x3ff3, 0x3ff4, 0x3ff5, 0x0fe0, 0x07ce,
    0x07d5, 0x0fc6, 0x0fd1, 0x0fe1, 0x1fe0, 0x1fe8, 0x1ff0, 0x3ff1, 0x3ff8, 0x3ff6, 0x7ffc, 0x0fe8,
    0x07df, 0x0fc9, 0x0fd7, 0x0fdc, 0x1fdc, 0x1fdf, 0x1fed, 0x1ff5, 0x3ff9, 0x3ffb, 0x7ffd, 0x7ffe,
    0x1fe7, 0x0fcc, 0x0fd6, 0x0fdf, 0x1fde, 0x1fda, 0x1fe5, 0x1ff2, 0x3ffa, 0x3ff7, 0x3ffc, 0x3ffd,
    0x7fff,
};

const uint8_t kSpectrumBits9[169] = {
    1, 3, 6, 8, 9, 10, 10, 11, 11, 12, 12, 13, 13, 3, 4, 6, 7, 8, 8, 9,
    10, 10, 10, 11, 12, 12, 6, 6, 7, 8, 8, 9, 10, 10, 10, 11, 12, 12, 12, 8,
    7, 8, 9, 9, 10, 10, 11, 11, 11, 12, 12, 13, 9, 8, 9, 9, 10, 10, 11, 11,
    11, 12, 12, 12, 13, 10, 9, 9, 10, 11, 11, 11, 12, 11, 12, 12, 13, 13, 11, 9,
    10, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 11, 10, 10, 11, 11, 12, 12, 13, 13,
    13, 13, 13, 13, 11, 10, 10, 11, 11, 11, 12, 12, 13, 13, 14, 13, 14, 11, 10, 11,
    11, 12, 12, 12, 12, 13, 13, 14, 14, 14, 12, 11, 11, 12, 12, 12, 13, 13, 13, 14,
    14, 14, 15, 12, 11, 12, 12, 12, 13, 13, 13, 13, 14, 14, 15, 15, 13, 12, 12, 12,
    13, 13, 13, 13, 14, 14, 14, 14, 15,
};

const uint16_t kSpectrumCodes10[169] = {
    0x0022, 0x0008, 0x001d, 0x0026, 0x005f, 0x00d3, 0x01cf, 0x03d0, 0x03d7, 0x03ed, 0x07f0, 0x07f6,
    0x0ffd, 0x0007, 0x0000, 0x0001, 0x0009, 0x0020, 0x0054, 0x0060, 0x00d5, 0x00dc, 0x01d4, 0x03cd,
    0x03de, 0x07e7, 0x001c, 0x0002, 0x0006, 0x000c, 0x001e, 0x0028, 0x005b, 0x00cd, 0x00d9, 0x01ce,
    0x01dc, 0x03d9, 0x03f1, 0x0025, 0x000b, 0x000a, 0x000d, 0x0024, 0x0057, 0x0061, 0x00cc, 0x00dd,
    0x01cc, 0x01de, 0x03d3, 0x03e7, 0x005d, 0x0021, 0x001f, 0x0023, 0x0027, 0x0059, 0x0064, 0x00d8,
    0x00df, 0x01d2, 0x01e2, 0x03dd, 0x03ee, 0x00d1, 0x0055, 0x0029, 0x0056, 0x0058, 0x0062, 0x00ce,
    0x00e0, 0x00e2, 0x01da, 0x03d4, 0x03e3, 0x07eb, 0x01c9, 0x005e, 0x005a, 0x005c, 0x0063, 0x00ca,
    0x00da, 0x01c7, 0x01ca, 0x01e0, 0x03db, 0x03e8, 0x07ec, 0x01e3, 0x00d2, 0x00cb, 0x00d0, 0x00d7,
    0x00db, 0x01c6, 0x01d5, 0x01d8, 0x03ca, 0x03da, 0x07ea, 0x07f1, 0x01e1, 0x00d4, 0x00cf, 0x00d6,
    0x00de, 0x00e1, 0x01d0, 0x01d6, 0x03d1, 0x03d5, 0x03f2, 0x07ee, 0x07fb, 0x03e9, 0x01cd, 0x01c8,
    0x01cb, 0x01d1, 0x01d7, 0x01df, 0x03cf, 0x03e0, 0x03ef, 0x07e6, 0x07f8, 0x0ffa, 0x03eb, 0x01dd,
    0x01d3, 0x01d9, 0x01db, 0x03d2, 0x03cc, 0x03dc, 0x03ea, 0x07ed, 0x07f3, 0x07f9, 0x0ff9, 0x07f2,
    0x03ce, 0x01e4, 0x03cb, 0x03d8, 0x03d6, 0x03e2, 0x03e5, 0x07e8, 0x07f4, 0x07f5, 0x07f7, 0x0ffb,
    0x07fa, 0x03ec, 0x03df, 0x03e1, 0x03e4, 0x03e6, 0x03f0, 0x07e9, 0x07ef, 0x0ff8, 0x0ffe, 0x0ffc,
    0x0fff,
};

const uint8_t kSpectrumBits10[169] = {
    6, 5, 6, 6, 7, 8, 9, 10, 10, 10, 11, 11, 12, 5, 4, 4, 5, 6, 7, 7,
    8, 8, 9, 10, 10, 11, 6, 4, 5, 5, 6, 6, 7, 8, 8, 9, 9, 10, 10, 6,
    5, 5, 5, 6, 7, 7, 8, 8, 9, 9, 10, 10, 7, 6, 6, 6, 6, 7, 7, 8,
    8, 9, 9, 10, 10, 8, 7, 6, 7, 7, 7, 8, 8, 8, 9, 10, 10, 11, 9, 7,
    7, 7, 7, 8, 8, 9, 9, 9, 10, 10, 11, 9, 8, 8, 8, 8, 8, 9, 9, 9,
    10, 10, 11, 11, 9, 8, 8, 8, 8, 8, 9, 9, 10, 10, 10, 11, 11, 10, 9, 9,
    9, 9, 9, 9, 10, 10, 10, 11, 11, 12, 10, 9, 9, 9, 9, 10, 10, 10, 10, 11,
    11, 11, 12, 11, 10, 9, 10, 10, 10, 10, 10, 11, 11, 11, 11, 12, 11, 10, 10, 10,
    10, 10, 10, 11, 11, 12, 12, 12, 12,
};

// Seventeen values per position, 0 to 16, where 16 is the escape value whose real size is sent in
// further bits. The last symbol, 288 = 16 * 17 + 16, is a pair of escapes and has a short 5-bit
// code.
const uint16_t kSpectrumCodes11[289] = {
    0x0000, 0x0006, 0x0019, 0x003d, 0x009c, 0x00c6, 0x01a7, 0x0390, 0x03c2, 0x03df, 0x07e6, 0x07f3,
    0x0ffb, 0x07ec, 0x0ffa, 0x0ffe, 0x038e, 0x0005, 0x0001, 0x0008, 0x0014, 0x0037, 0x0042, 0x0092,
    0x00af, 0x0191, 0x01a5, 0x01b5, 0x039e, 0x03c0, 0x03a2, 0x03cd, 0x07d6, 0x00ae, 0x0017, 0x0007,
    0x0009, 0x0018, 0x0039, 0x0040, 0x008e, 0x00a3, 0x00b8, 0x0199, 0x01ac, 0x01c1, 0x03b1, 0x0396,
    0x03be, 0x03ca, 0x009d, 0x003c, 0x0015, 0x0016, 0x001a, 0x003b, 0x0044, 0x0091, 0x00a5, 0x00be,
    0x0196, 0x01ae, 0x01b9, 0x03a1, 0x0391, 0x03a5, 0x03d5, 0x0094, 0x009a, 0x0036, 0x0038, 0x003a,
    0x0041, 0x008c, 0x009b, 0x00b0, 0x00c3, 0x019e, 0x01ab, 0x01bc, 0x039f, 0x038f, 0x03a9, 0x03cf,
    0x0093, 0x00bf, 0x003e, 0x003f, 0x0043, 0x0045, 0x009e, 0x00a7, 0x00b9, 0x0194, 0x01a2, 0x01ba,
    0x01c3, 0x03a6, 0x03a7, 0x03bb, 0x03d4, 0x009f, 0x01a0, 0x008f, 0x008d, 0x0090, 0x0098, 0x00a6,
    0x00b6, 0x00c4, 0x019f, 0x01af, 0x01bf, 0x0399, 0x03bf, 0x03b4, 0x03c9, 0x03e7, 0x00a8, 0x01b6,
    0x00ab, 0x00a4, 0x00aa, 0x00b2, 0x00c2, 0x00c5, 0x0198, 0x01a4, 0x01b8, 0x038c, 0x03a4, 0x03c4,
    0x03c6, 0x03dd, 0x03e8, 0x00ad, 0x03af, 0x0192, 0x00bd, 0x00bc, 0x018e, 0x0197, 0x019a, 0x01a3,
    0x01b1, 0x038d, 0x0398, 0x03b7, 0x03d3, 0x03d1, 0x03db, 0x07dd, 0x00b4, 0x03de, 0x01a9, 0x019b,
    0x019c, 0x01a1, 0x01aa, 0x01ad, 0x01b3, 0x038b, 0x03b2, 0x03b8, 0x03ce, 0x03e1, 0x03e0, 0x07d2,
    0x07e5, 0x00b7, 0x07e3, 0x01bb, 0x01a8, 0x01a6, 0x01b0, 0x01b2, 0x01b7, 0x039b, 0x039a, 0x03ba,
    0x03b5, 0x03d6, 0x07d7, 0x03e4, 0x07d8, 0x07ea, 0x00ba, 0x07e8, 0x03a0, 0x01bd, 0x01b4, 0x038a,
    0x01c4, 0x0392, 0x03aa, 0x03b0, 0x03bc, 0x03d7, 0x07d4, 0x07dc, 0x07db, 0x07d5, 0x07f0, 0x00c1,
    0x07fb, 0x03c8, 0x03a3, 0x0395, 0x039d, 0x03ac, 0x03ae, 0x03c5, 0x03d8, 0x03e2, 0x03e6, 0x07e4,
    0x07e7, 0x07e0, 0x07e9, 0x07f7, 0x0190, 0x07f2, 0x0393, 0x01be, 0x01c0, 0x0394, 0x0397, 0x03ad,
    0x03c3, 0x03c1, 0x03d2, 0x07da, 0x07d9, 0x07df, 0x07eb, 0x07f4, 0x07fa, 0x0195, 0x07f8, 0x03bd,
    0x039c, 0x03ab, 0x03a8, 0x03b3, 0x03b9, 0x03d0, 0x03e3, 0x03e5, 0x07e2, 0x07de, 0x07ed, 0x07f1,
    0x07f9, 0x07fc, 0x0193, 0x0ffd, 0x03dc, 0x03b6, 0x03c7, 0x03cc, 0x03cb, 0x03d9, 0x03da, 0x07d3,
    0x07e1, 0x07ee, 0x07ef, 0x07f5, 0x07f6, 0x0ffc, 0x0fff, 0x019d, 0x01c2, 0x00b5, 0x00a1, 0x0096,
    0x0097, 0x0095, 0x0099, 0x00a0, 0x00a2, 0x00ac, 0x00a9, 0x00b1, 0x00b3, 0x00bb, 0x00c0, 0x018f,
    0x0004,
};

const uint8_t kSpectrumBits11[289] = {
    4, 5, 6, 7, 8, 8, 9, 10, 10, 10, 11, 11, 12, 11, 12, 12, 10, 5, 4, 5,
    6, 7, 7, 8, 8, 9, 9, 9, 10, 10, 10, 10, 11, 8, 6, 5, 5, 6, 7, 7,
    8, 8, 8, 9, 9, 9, 10, 10, 10, 10, 8, 7, 6, 6, 6, 7, 7, 8, 8, 8,
    9, 9, 9, 10, 10, 10, 10, 8, 8, 7, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9,
    10, 10, 10, 10, 8, 8, 7, 7, 7, 7, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10,
    10, 8, 9, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 10, 10, 10, 10, 10, 8, 9,
    8, 8, 8, 8, 8, 8, 9, 9, 9, 10, 10, 10, 10, 10, 10, 8, 10, 9, 8, 8,
    9, 9, 9, 9, 9, 10, 10, 10, 10, 10, 10, 11, 8, 10, 9, 9, 9, 9, 9, 9,
    9, 10, 10, 10, 10, 10, 10, 11, 11, 8, 11, 9, 9, 9, 9, 9, 9, 10, 10, 10,
    10, 10, 11, 10, 11, 11, 8, 11, 10, 9, 9, 10, 9, 10, 10, 10, 10, 10, 11, 11,
    11, 11, 11, 8, 11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11,
    9, 11, 10, 9, 9, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 9, 11, 10,
    10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 9, 12, 10, 10, 10, 10,
    10, 10, 10, 11, 11, 11, 11, 11, 11, 12, 12, 9, 9, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 9, 5,
};

// Needs 32-bit elements because the codewords run to 19 bits. Symbol 60, the middle of the 121,
// has the one-bit code; the long codes lie towards both ends.
const uint32_t kScaleFactorCodes[121] = {
    0x3ffe8, 0x3ffe6, 0x3ffe7, 0x3ffe5, 0x7fff5, 0x7fff1, 0x7ffed, 0x7fff6,
    0x7ffee, 0x7ffef, 0x7fff0, 0x7fffc, 0x7fffd, 0x7ffff, 0x7fffe, 0x7fff7,
    0x7fff8, 0x7fffb, 0x7fff9, 0x3ffe4, 0x7fffa, 0x3ffe3, 0x1ffef, 0x1fff0,
    0x0fff5, 0x1ffee, 0x0fff2, 0x0fff3, 0x0fff4, 0x0fff1, 0x07ff6, 0x07ff7,
    0x03ff9, 0x03ff5, 0x03ff7, 0x03ff3, 0x03ff6, 0x03ff2, 0x01ff7, 0x01ff5,
    0x00ff9, 0x00ff7, 0x00ff6, 0x007f9, 0x00ff4, 0x007f8, 0x003f9, 0x003f7,
    0x003f5, 0x001f8, 0x001f7, 0x000fa, 0x000f8, 0x000f6, 0x00079, 0x0003a,
    0x00038, 0x0001a, 0x0000b, 0x00004, 0x00000, 0x0000a, 0x0000c, 0x0001b,
    0x00039, 0x0003b, 0x00078, 0x0007a, 0x000f7, 0x000f9, 0x001f6, 0x001f9,
    0x003f4, 0x003f6, 0x003f8, 0x007f5, 0x007f4, 0x007f6, 0x007f7, 0x00ff5,
    0x00ff8, 0x01ff4, 0x01ff6, 0x01ff8, 0x03ff8, 0x03ff4, 0x0fff0, 0x07ff4,
    0x0fff6, 0x07ff5, 0x3ffe2, 0x7ffd9, 0x7ffda, 0x7ffdb, 0x7ffdc, 0x7ffdd,
    0x7ffde, 0x7ffd8, 0x7ffd2, 0x7ffd3, 0x7ffd4, 0x7ffd5, 0x7ffd6, 0x7fff2,
    0x7ffdf, 0x7ffe7, 0x7ffe8, 0x7ffe9, 0x7ffea, 0x7ffeb, 0x7ffe6, 0x7ffe0,
    0x7ffe1, 0x7ffe2, 0x7ffe3, 0x7ffe4, 0x7ffe5, 0x7ffd7, 0x7ffec, 0x7fff4,
    0x7fff3,
};

const uint8_t kScaleFactorBits[121] = {
    18, 18, 18, 18, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 18,
    19, 18, 17, 17, 16, 17, 16, 16, 16, 16, 15, 15, 14, 14, 14, 14, 14, 14, 13, 13,
    12, 12, 12, 11, 12, 11, 10, 10, 10, 9, 9, 8, 8, 8, 7, 6, 6, 5, 4, 3,
    1, 4, 4, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 10, 11, 11, 11, 11, 12,
    12, 13, 13, 13, 14, 14, 16, 15, 16, 15, 18, 19, 19, 19, 19, 19, 19, 19, 19, 19,
    19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19,
    19,
};

// Describes one book's raw arrays. Exactly one of codes16 and codes32 is set, and readers test
// codes16 first and otherwise use codes32 unchecked. The code and bits arrays must both hold size
// entries.
struct BookSource {
    int32_t size;
    const uint16_t* codes16;
    const uint32_t* codes32;
    const uint8_t* bits;
};

// The position is the book number: 0 for scale factors, 1 to 11 for spectral data. SignBits relies
// on the same numbering, so the rows cannot be reordered.
const BookSource kBookSources[12] = {
    {121, nullptr, kScaleFactorCodes, kScaleFactorBits},
    {81, kSpectrumCodes1, nullptr, kSpectrumBits1},
    {81, kSpectrumCodes2, nullptr, kSpectrumBits2},
    {81, kSpectrumCodes3, nullptr, kSpectrumBits3},
    {81, kSpectrumCodes4, nullptr, kSpectrumBits4},
    {81, kSpectrumCodes5, nullptr, kSpectrumBits5},
    {81, kSpectrumCodes6, nullptr, kSpectrumBits6},
    {64, kSpectrumCodes7, nullptr, kSpectrumBits7},
    {64, kSpectrumCodes8, nullptr, kSpectrumBits8},
    {169, kSpectrumCodes9, nullptr, kSpectrumBits9},
    {169, kSpectrumCodes10, nullptr, kSpectrumBits10},
    {289, kSpectrumCodes11, nullptr, kSpectrumBits11},
};

// Trades memory against lookups: codes up to this length resolve in one step, and a code n bits
// longer needs a second table of at least 2^n entries.
constexpr int kRootBits = kAacHuffmanRootBits;

// Sign bits after a codeword of an unsigned spectrum book: one per non-zero value.
uint8_t SignBits(int book, int symbol)
{
    // Books 0, 1, 2, 5 and 6 carry any sign within the symbol itself, so no bits follow their
    // codewords.
    const bool isUnsigned = book == 3 || book == 4 || book >= 7;
    if (!isUnsigned) return 0;
    int values[4];
    int count = 2;
    if (book <= 4) {
        // Splits the symbol into four base-3 digits. Symbol 5 of book 3 becomes 0, 0, 1, 2, which
        // gives two sign bits.
        values[0] = symbol / 27, values[1] = symbol / 9 % 3, values[2] = symbol / 3 % 3, values[3] = symbol % 3;
        count = 4;
    } else {
        // Only books 7 to 11 get this far, with 8, 13 or 17 values per position. Symbol 17 of book
        // 11 splits into 1 and 0 and has one sign bit. An escape value of 16 counts as one sign
        // bit like any other; its extra bits are not included.
        const int mod = book <= 8 ? 8 : (book <= 10 ? 13 : 17);
        values[0] = symbol / mod, values[1] = symbol % mod;
    }
    uint8_t n = 0;
    for (int j = 0; j < count; ++j) n = static_cast<uint8_t>(n + (values[j] != 0));
    return n;
}

// Two-level lookup: the first kRootBits bits index the root; longer codes
// continue in a second table as wide as the longest code under that prefix.
struct HuffmanBooks {
    // Owns the entries that books points into. A copied or destroyed HuffmanBooks would leave
    // those pointers behind, so the one instance stays in a static.
    std::vector<AacHuffEntry> storage[12];
    AacHuffmanBook books[12];
    HuffmanBooks()
    {
        for (int b = 0; b < 12; ++b) {
            const BookSource& src = kBookSources[b];
            std::vector<AacHuffEntry>& t = storage[b];
            // An all-zero entry, with neither a length nor a subBits, stands for bits that begin
            // no codeword. Slots that no code fills keep this value, so a lookup can tell them
            // from a symbol.
            t.assign(1u << kRootBits, AacHuffEntry{0, 0, 0, 0});
            int maxLen = 0;
            int subWidth[1 << kRootBits] = {};
            // First pass: places the short codes and only measures the long ones, since a second
            // table cannot be sized until all codes under its prefix have been seen.
            for (int i = 0; i < src.size; ++i) {
                uint32_t code = src.codes16 ? src.codes16[i] : src.codes32[i];
                int len = src.bits[i];
                if (len > maxLen) maxLen = len;
                if (len <= kRootBits) {
                    // Shifts the code to the top of the index, so that every setting of the unused
                    // low bits finds it. With a 9-bit root, the 5-bit code 0x15 would fill the 16
                    // slots 0x150 to 0x15f.
                    uint32_t first = code << (kRootBits - len);
                    for (uint32_t k = 0; k < (1u << (kRootBits - len)); ++k)
                        t[first + k] = AacHuffEntry{static_cast<uint8_t>(len), 0, SignBits(b, i), static_cast<uint16_t>(i)};
                } else {
                    uint32_t prefix = code >> (len - kRootBits);
                    // Keeps the longest remainder under this prefix, as shorter and longer codes
                    // may share one second table.
                    if (len - kRootBits > subWidth[prefix]) subWidth[prefix] = len - kRootBits;
                }
            }
            for (uint32_t p = 0; p < (1u << kRootBits); ++p) {
                if (!subWidth[p]) continue;
                // A link entry has length 0 and a non-zero subBits, and its index holds the start
                // of the second table instead of a symbol. The start is the size before the resize
                // below, so the two statements cannot be swapped. It has to fit in 16 bits, which
                // limits the total size of a book's tables.
                t[p] = AacHuffEntry{0, static_cast<uint8_t>(subWidth[p]), 0, static_cast<uint16_t>(t.size())};
                t.resize(t.size() + (1u << subWidth[p]), AacHuffEntry{0, 0, 0, 0});
            }
            // Second pass: places the long codes, now that every link and its width are known.
            for (int i = 0; i < src.size; ++i) {
                uint32_t code = src.codes16 ? src.codes16[i] : src.codes32[i];
                int len = src.bits[i];
                if (len <= kRootBits) continue;
                int rest = len - kRootBits;
                const AacHuffEntry root = t[code >> rest];
                // Left-aligns the remaining bits within the second table, as the root does for
                // short codes. With a 9-bit root, book 7 codes 0x3fa (10 bits) and 0x7f6 (11 bits)
                // share prefix 0x1fd and a table of 4: the first fills slots 0 and 1, the second
                // slot 2.
                uint32_t first = (code & ((1u << rest) - 1)) << (root.subBits - rest);
                // The stored length is that of the whole codeword, root bits included, so a reader
                // can consume it in one go whichever level it was found on.
                for (uint32_t k = 0; k < (1u << (root.subBits - rest)); ++k)
                    t[root.index + first + k] = AacHuffEntry{static_cast<uint8_t>(len), 0, SignBits(b, i), static_cast<uint16_t>(i)};
            }
            // The pointer is taken last because resize may have moved the entries. The reported
            // maximum length is never below kRootBits, since even a book of short codes needs that
            // many bits to index its root.
            books[b] = AacHuffmanBook{kRootBits, maxLen < kRootBits ? kRootBits : maxLen, t.data()};
        }
    }
};

}  // namespace

// Does not check sfIndex, which must be 0 to 11, as AacSampleRateIndex returns. The same holds for
// AacShortBands.
const AacBandTable& AacLongBands(int32_t sfIndex)
{
    return Bands().longBands[sfIndex];
}

const AacBandTable& AacShortBands(int32_t sfIndex)
{
    return Bands().shortBands[sfIndex];
}

// An index out of range gives 0, so no band is open to TNS. For index 4 with a long window the
// limit is 26 for object type 3 and 42 for any other type.
int32_t AacTnsMaxBands(int32_t sfIndex, bool shortWindow, int32_t objectType)
{
    if (sfIndex < 0 || sfIndex > 11) return 0;
    if (objectType == 3) return shortWindow ? kTnsMaxBandsShortSsr[sfIndex] : kTnsMaxBandsLongSsr[sfIndex];
    return shortWindow ? kTnsMaxBandsShort[sfIndex] : kTnsMaxBandsLong[sfIndex];
}

// Gives the number of bands prediction may use, such as 40 for index 4, and 0 for an index without
// a row, which leaves prediction no bands.
int32_t AacPredictionMaxBands(int32_t sfIndex)
{
    return sfIndex >= 0 && sfIndex < 12 ? kPredictionMaxBands[sfIndex] : 0;
}

// Looks up the raw codeword of a symbol, right-aligned, with its length: book 1, symbol 37 gives
// 0x15 and 5. Sign and escape bits are not part of the result. It does not cause the decoding
// tables to be built.
bool AacHuffmanCode(int32_t book, int32_t symbol, uint32_t* code, int32_t* length)
{
    // The bounds on book come first because the size check indexes kBookSources with it. On
    // failure code and length are left unwritten, so the caller must test the result before using
    // them.
    if (book < 0 || book > 11 || symbol < 0 || symbol >= kBookSources[book].size) return false;
    const BookSource& src = kBookSources[book];
    *code = src.codes16 ? src.codes16[symbol] : src.codes32[symbol];
    *length = src.bits[symbol];
    return true;
}

// The first call builds all twelve books, allocating memory, and later calls only index them; call
// it once ahead of time where a delay in decoding would matter. The book number must be 0 to 11
// and is not checked here.
const AacHuffmanBook& AacHuffmanBookFor(int32_t book)
{
    static const HuffmanBooks books;
    return books.books[book];
}

}  // namespace codecs
