// The macroblock and block layers of a Sorenson Spark picture: types and coded patterns,
// quantiser changes, vectors and their prediction, coefficients, and motion compensation from
// the bordered reference frame.
#include <algorithm>
#include <cstring>

#include "kestrel/media/sorenson/SorensonDct.h"
#include "kestrel/media/sorenson/SorensonDecoder.h"
#include "kestrel/media/sorenson/SorensonDecoderCore.h"
#include "kestrel/media/sorenson/SorensonMacroblock.h"
#include "kestrel/media/sorenson/SorensonMotion.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/media/sorenson/SorensonVlc.h"

namespace codecs {

namespace {

// Quantiser changes of the two-bit field.
constexpr int32_t kQuantiserStep[4] = {-1, -2, 1, 2};

// Coded flags of motion compensation: luma blocks 1 to 4, then Cb and Cr.
constexpr int32_t kCodedLuma[4] = {8, 4, 2, 1};
constexpr int32_t kCodedCb = 32, kCodedCr = 16;

int32_t ReadSymbol(SorensonVlcTableId id, BitReader* r, int32_t fallback) {
    int32_t symbol = fallback;
    VlcDecodeSymbol(SorensonDecodeTree(id), r, &symbol);
    return symbol;
}

int32_t SignExtend(uint32_t v, int32_t bits) { return static_cast<int32_t>(v << (32 - bits)) >> (32 - bits); }

// Reads 2 bits and moves q, clamped to 1..31.
int32_t StepQuantiser(BitReader* r, int32_t q) { return std::clamp(q + kQuantiserStep[BitReaderRead(r, 2)], 1, 31); }

// Every coefficient code but the escape is at most 12 bits long: one look at the next 12 bits
// gives its length, run, level and last flag, which the decode tree takes two steps and a call
// to find. An entry packs length (bits 0-3), run (4-9), level (10-17) and last (18); 0 where the
// tree must decide (the escape, unused codes).
struct CoefficientTable {
    static constexpr int32_t kBits = 12;
    uint32_t entries[1 << kBits] = {};
    CoefficientTable() {
        const VlcSourceTable& source = SorensonSourceTable(kVlcTcoef);
        for (int32_t i = 0; i < source.count; ++i) {
            const int32_t symbol = source.first + i;
            const int32_t length = source.entries[i].length;
            if (symbol >= kTcoefEscape || length <= 0 || length > kBits) continue;
            const uint32_t packed = uint32_t(length) | uint32_t(kTcoefRun[symbol]) << 4 |
                                    uint32_t(kTcoefLevel[symbol]) << 10 | uint32_t(symbol >= kTcoefLastStart) << 18;
            const uint32_t code = static_cast<uint16_t>(source.entries[i].code);
            const uint32_t start = code << (kBits - length);
            for (uint32_t k = 0; k < (1u << (kBits - length)); ++k) entries[start + k] = packed;
        }
    }
};

const CoefficientTable& Coefficients() {
    static const CoefficientTable table;
    return table;
}

// Raster positions of a row or column beyond the first four: a block whose coefficients all
// miss them takes the 4 x 4 transform.
constexpr int32_t kBeyondQuarter = 4 * 8 + 4;

// The coefficients of one block into coefficients (zeroed by the caller), from zigzag position
// start; the position after the last one, or -1 when a run passed the block's end. *reach: the
// raster positions written, or-ed.
int32_t ReadCoefficients(BitReader* r, int32_t version, int32_t q, int32_t start, int16_t* coefficients,
                         int32_t* reach) {
    const int16_t* dequant = SorensonDequantTable() + q * 2048;
    const uint32_t* table = Coefficients().entries;
    // The position, the reach and the next bits stay in registers between codes, and go back
    // to the reader around the slow way: kept in the record, each code waited on the store of
    // the last and a load of the data.
    uint32_t position = r->position;
    const uint32_t length = r->length;
    int32_t p = start, spread = 0;
    uint64_t cache = 0;  // the bits from position, most significant first
    int32_t cached = 0;  // how many of them are the data's
    for (;;) {
        int32_t last, run, level;
        // A code and its sign take at most 13 bits.
        if (cached < CoefficientTable::kBits + 1) {
            const uint32_t byte = position >> 3;
            if (uint64_t(byte) + 8 <= r->size) {
                uint64_t word;
                std::memcpy(&word, r->data + byte, sizeof word);
                cache = __builtin_bswap64(word) << (position & 7);
                cached = 64 - int32_t(position & 7);
            } else {
                cache = uint64_t(BitReaderPeek32At(r, position)) << 32;
                cached = 32;
            }
        }
        const uint32_t bits = uint32_t(cache >> 32);
        const uint32_t e = table[bits >> (32 - CoefficientTable::kBits)];
        const uint32_t codeLength = e & 15;
        // The code and its sign bit, when both are in the data; anything else the slow way.
        if (e != 0 && length - position > codeLength) {
            position += codeLength + 1;
            cache <<= codeLength + 1;
            cached -= int32_t(codeLength + 1);
            last = int32_t(e >> 18);
            run = int32_t((e >> 4) & 63);
            level = int32_t((e >> 10) & 255);
            if ((bits >> (31 - codeLength)) & 1) level = -level;
        } else {
            int32_t slowLast = 0, slowRun = 0, slowLevel = 0;
            r->position = position;
            SorensonDecodeCoefficient(r, version, &slowLast, &slowRun, &slowLevel);
            position = r->position;
            cached = 0;
            last = slowLast, run = slowRun, level = slowLevel;
        }
        p += run;
        if (p > 63) {
            p = -1;
            break;
        }
        const int32_t at = kSorensonZigzag[p];
        coefficients[at] = dequant[level];
        spread |= at;
        ++p;
        if (last) break;
    }
    r->position = position;
    *reach |= spread;
    return p;
}

}  // namespace

void SorensonDecodeCoefficient(BitReader* r, int32_t version, int32_t* last, int32_t* run, int32_t* level) {
    const int32_t symbol = ReadSymbol(kVlcTcoef, r, -1);
    // An unreadable code ends the block with nothing more.
    if (symbol < 0) {
        *last = 1, *run = 0, *level = 0;
        return;
    }
    if (symbol < kTcoefEscape) {
        *last = symbol >= kTcoefLastStart;
        *run = kTcoefRun[symbol];
        *level = BitReaderRead(r, 1) ? -int32_t(kTcoefLevel[symbol]) : kTcoefLevel[symbol];
        return;
    }
    if (version == 0) {
        const uint32_t v = BitReaderRead(r, 15);
        *last = int32_t(v >> 14), *run = int32_t((v >> 8) & 63), *level = SignExtend(v & 0xFF, 8);
        return;
    }
    const int32_t levelBits = BitReaderRead(r, 1) ? 11 : 7;
    const uint32_t v = BitReaderRead(r, 7 + levelBits);
    *last = int32_t(v >> (6 + levelBits)), *run = int32_t((v >> levelBits) & 63);
    *level = SignExtend(v & ((1u << levelBits) - 1), levelBits);
}

void FillBlock8x8(uint8_t* dest, int32_t stride, uint8_t value) {
    for (int32_t y = 0; y < 8; ++y) std::memset(dest + int64_t(y) * stride, value, 8);
}

void SorensonDecodeIntraBlock(bool coded, BitReader* r, int32_t version, int32_t q, uint8_t* dest, int32_t stride) {
    uint32_t dc = BitReaderRead(r, 8);
    if (dc == 255) dc = 128;
    if (!coded) {
        FillBlock8x8(dest, stride, static_cast<uint8_t>(dc));
        return;
    }
    alignas(16) int16_t coefficients[64] = {};
    coefficients[0] = static_cast<int16_t>(dc * 8);
    int32_t reach = 0;
    if (ReadCoefficients(r, version, q, 1, coefficients, &reach) < 0) return;
    InverseDct8x8(coefficients, dest, stride);
}

void SorensonDecodeInterBlock(bool coded, BitReader* r, int32_t version, int32_t q, int16_t* residual,
                              int32_t residualStride) {
    if (!coded) return;
    alignas(16) int16_t coefficients[64] = {};
    int32_t reach = 0;
    const int32_t n = ReadCoefficients(r, version, q, 0, coefficients, &reach);
    if (n < 0) return;
    if (n == 1)
        InverseDct8x8ResidualDC(coefficients, residual, residualStride);
    else if ((reach & kBeyondQuarter) == 0)
        InverseDct8x8Residual4x4(coefficients, residual, residualStride);
    else
        InverseDct8x8Residual(coefficients, residual, residualStride);
}

void SorensonPredictMotionVector(int32_t mb, int32_t block, int32_t paddedWidth, bool topRow, const int16_t* types,
                                 const int32_t* vectors, int32_t* x, int32_t* y) {
    const int32_t columns = paddedWidth / 16;
    const int32_t column = mb % columns;
    // Vector k (1 to 4) of a neighbour: its own for a four-vector macroblock, else its only one.
    auto of = [&](int32_t m, int32_t k) {
        const int32_t slot = types[m] == kSorensonMacroblockFourVectors ? k - 1 : 0;
        return vectors + m * 8 + slot * 2;
    };
    auto own = [&](int32_t k) { return vectors + mb * 8 + (k - 1) * 2; };
    static constexpr int32_t kZero[2] = {0, 0};
    const int32_t* left = column > 0 ? nullptr : kZero;
    const int32_t *mv1 = nullptr, *mv2 = nullptr, *mv3 = nullptr;
    const bool hasAbove = !topRow, hasAboveRight = !topRow && column < columns - 1;
    switch (block) {
        case 0:
        case 1:
            mv1 = left ? left : of(mb - 1, 2);
            mv2 = hasAbove ? of(mb - columns, 3) : nullptr;
            mv3 = hasAboveRight ? of(mb - columns + 1, 3) : nullptr;
            break;
        case 2:
            mv1 = own(1);
            mv2 = hasAbove ? of(mb - columns, 4) : nullptr;
            mv3 = hasAboveRight ? of(mb - columns + 1, 3) : nullptr;
            break;
        case 3:
            mv1 = left ? left : of(mb - 1, 4), mv2 = own(1), mv3 = own(2);
            break;
        default:
            mv1 = own(3), mv2 = own(1), mv3 = own(2);
            break;
    }
    if (!mv2 && !mv3)
        mv2 = mv3 = mv1;
    else {
        if (!mv2) mv2 = kZero;
        if (!mv3) mv3 = kZero;
    }
    auto median = [](int32_t a, int32_t b, int32_t c) { return a + b + c - std::max({a, b, c}) - std::min({a, b, c}); };
    *x = median(mv1[0], mv2[0], mv3[0]);
    *y = median(mv1[1], mv2[1], mv3[1]);
}

void SorensonDecodeMotionVectors(int32_t mb, const int16_t* types, int32_t* vectors, BitReader* r, int32_t paddedWidth,
                                 bool topRow, bool fourVectors) {
    auto wrap = [](int32_t v) { return v >= 32 ? v - 64 : v < -32 ? v + 64 : v; };
    const int32_t blocks = fourVectors ? 4 : 1;
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t dx = ReadSymbol(kVlcMvd, r, 0);
        const int32_t dy = ReadSymbol(kVlcMvd, r, 0);
        int32_t px = 0, py = 0;
        SorensonPredictMotionVector(mb, fourVectors ? b + 1 : 0, paddedWidth, topRow, types, vectors, &px, &py);
        vectors[mb * 8 + b * 2] = wrap(px + dx);
        vectors[mb * 8 + b * 2 + 1] = wrap(py + dy);
    }
}

void SorensonCopyNotCodedMacroblock(const SorensonFrame& cur, const SorensonFrame& ref, int32_t lumaStride,
                                    int32_t chromaStride, int32_t x, int32_t y) {
    for (int32_t k = 0; k < 16; ++k)
        std::memcpy(cur.Y + int64_t(y + k) * lumaStride + x, ref.Y + int64_t(y + k) * lumaStride + x, 16);
    for (int32_t k = 0; k < 8; ++k) {
        const int64_t at = int64_t(y / 2 + k) * chromaStride + x / 2;
        std::memcpy(cur.U + at, ref.U + at, 8);
        std::memcpy(cur.V + at, ref.V + at, 8);
    }
}

int32_t SorensonMotionCompensateMacroblock(const SorensonFrame& cur, const SorensonFrame& ref, int32_t lumaStride,
                                           int32_t chromaStride, int32_t x, int32_t y, int32_t type,
                                           const int32_t* vectors, int32_t coded, int16_t* residual) {
    if (type > kSorensonMacroblockFourVectors) return kSorensonBadMacroblock;
    const bool four = type == kSorensonMacroblockFourVectors;
    if (four) {
        for (int32_t b = 0; b < 4; ++b) {
            const int32_t bx = x + (b & 1) * 8, by = y + (b >> 1) * 8;
            const int32_t* v = vectors + b * 2;
            const int16_t* res = (coded & kCodedLuma[b]) ? residual + (b >> 1) * 128 + (b & 1) * 8 : nullptr;
            SorensonPredictBlockAddResidual(ref.Y, lumaStride, bx, by, v[0], v[1],
                                            cur.Y + int64_t(by) * lumaStride + bx, lumaStride, res, 16);
        }
    } else {
        // One vector: the luma as one 16 x 16 block, the residual of its blocks not coded
        // cleared to add nothing.
        const int32_t lumaCoded = coded & (kCodedLuma[0] | kCodedLuma[1] | kCodedLuma[2] | kCodedLuma[3]);
        int16_t* res = lumaCoded ? residual : nullptr;
        for (int32_t b = 0; b < 4 && res; ++b)
            if (!(coded & kCodedLuma[b]))
                for (int32_t k = 0; k < 8; ++k) std::memset(res + (b >> 1) * 128 + k * 16 + (b & 1) * 8, 0, 16);
        SorensonPredictBlockAddResidual(ref.Y, lumaStride, x, y, vectors[0], vectors[1],
                                        cur.Y + int64_t(y) * lumaStride + x, lumaStride, res, 16, 16);
    }
    int32_t cx = 0, cy = 0;
    if (four)
        SorensonChromaVectorFour(vectors, &cx, &cy);
    else
        cx = SorensonChromaComponent(vectors[0]), cy = SorensonChromaComponent(vectors[1]);
    const int32_t ux = x / 2, uy = y / 2;
    const int64_t at = int64_t(uy) * chromaStride + ux;
    SorensonPredictBlockAddResidual(ref.U, chromaStride, ux, uy, cx, cy, cur.U + at, chromaStride,
                                    (coded & kCodedCb) ? residual + 256 : nullptr, 8);
    SorensonPredictBlockAddResidual(ref.V, chromaStride, ux, uy, cx, cy, cur.V + at, chromaStride,
                                    (coded & kCodedCr) ? residual + 320 : nullptr, 8);
    return kSorensonOk;
}

// The six blocks of an intra macroblock at (x, y), straight into the frame.
static void DecodeIntraMacroblock(SorensonDecoderCore* core, int32_t version, int32_t q, const SorensonFrame& cur,
                                  int32_t x, int32_t y, int32_t cbpy, int32_t mcbpc) {
    BitReader* r = core->reader;
    uint8_t* luma = cur.Y + int64_t(y) * core->lumaStride + x;
    for (int32_t b = 0; b < 4; ++b)
        SorensonDecodeIntraBlock(cbpy & kCodedLuma[b], r, version, q,
                                 luma + (b >> 1) * 8 * core->lumaStride + (b & 1) * 8, core->lumaStride);
    const int64_t at = int64_t(y / 2) * core->chromaStride + x / 2;
    SorensonDecodeIntraBlock(mcbpc & 2, r, version, q, cur.U + at, core->chromaStride);
    SorensonDecodeIntraBlock(mcbpc & 1, r, version, q, cur.V + at, core->chromaStride);
}

int32_t SorensonDecodeIntraMacroblocks(SorensonDecoderCore* core, const SorensonPictureHeader& header,
                                       const SorensonFrame& cur) {
    BitReader* r = core->reader;
    const int32_t columns = core->paddedWidth / 16;
    int32_t q = header.quantiser;
    for (int32_t mb = 0; mb < core->macroblockCount; ++mb) {
        // 1. An invalid code ends the picture's macroblocks.
        if (r->error == kSorensonInvalidCode) break;
        // 2. The type and chroma pattern, past any stuffing.
        int32_t mcbpc = 0;
        do {
            mcbpc = ReadSymbol(kVlcMcbpcIntra, r, 0);
            if (r->error) return kSorensonOk;
        } while (mcbpc == kMcbpcIntraStuffing);
        // 3.-5. The luma pattern and the quantiser.
        const int32_t cbpy = ReadSymbol(kVlcCbpy, r, 0);
        q = (mcbpc & 4) ? StepQuantiser(r, q) : std::clamp(q, 1, 31);
        // 6. The six blocks, straight into the frame.
        DecodeIntraMacroblock(core, header.version, q, cur, (mb % columns) * 16, (mb / columns) * 16, cbpy, mcbpc);
        // 7. The post filter's record.
        core->macroblockQuantisers[mb] = q;
    }
    return kSorensonOk;
}

int32_t SorensonDecodeInterMacroblocks(SorensonDecoderCore* core, const SorensonPictureHeader& header,
                                       const SorensonFrame& cur, const SorensonFrame& ref) {
    BitReader* r = core->reader;
    const int32_t columns = core->paddedWidth / 16;
    int32_t q = header.quantiser;
    for (int32_t mb = 0; mb < core->macroblockCount; ++mb) {
        const int32_t x = (mb % columns) * 16, y = (mb / columns) * 16;
        const bool topRow = mb < columns;
        int32_t mcbpc = 0;
        for (;;) {
            // 1. A macroblock that is not coded is the reference's.
            if (BitReaderRead(r, 1) == 1) {
                mcbpc = -1;
                break;
            }
            // 2. The type and chroma pattern; stuffing starts the macroblock again.
            mcbpc = ReadSymbol(kVlcMcbpcInter, r, 0);
            if (r->error) return kSorensonOk;
            if (mcbpc != kMcbpcInterStuffing) break;
        }
        if (mcbpc < 0) {
            SorensonCopyNotCodedMacroblock(cur, ref, core->lumaStride, core->chromaStride, x, y);
            core->macroblockTypes[mb] = kSorensonMacroblockInter;
            continue;
        }
        // 3. The type and the luma pattern.
        const int32_t type = mcbpc / 4;
        int32_t cbpy = ReadSymbol(kVlcCbpy, r, 0);
        if (type > kSorensonMacroblockIntraQuantiser) return kSorensonBadMacroblock;
        // 4. A quantiser change.
        if (type == kSorensonMacroblockInterQuantiser || type == kSorensonMacroblockIntraQuantiser)
            q = StepQuantiser(r, q);
        // 5. Without one, a header quantiser of 0 reaches here.
        if (q < 1 || q > 31) return kSorensonBadMacroblock;
        core->macroblockTypes[mb] = static_cast<int16_t>(type);
        if (type <= kSorensonMacroblockFourVectors) {
            // 6. Inter: vectors, residuals, prediction.
            cbpy ^= 15;
            SorensonDecodeMotionVectors(mb, core->macroblockTypes, core->motionVectors, r, core->paddedWidth, topRow,
                                        type == kSorensonMacroblockFourVectors);
            int16_t* res = core->residual;
            for (int32_t b = 0; b < 4; ++b)
                SorensonDecodeInterBlock(cbpy & kCodedLuma[b], r, header.version, q, res + (b >> 1) * 128 + (b & 1) * 8,
                                         16);
            SorensonDecodeInterBlock(mcbpc & 2, r, header.version, q, res + 256, 8);
            SorensonDecodeInterBlock(mcbpc & 1, r, header.version, q, res + 320, 8);
            const int32_t coded = ((mcbpc & 2) ? kCodedCb : 0) | ((mcbpc & 1) ? kCodedCr : 0) | cbpy;
            const int32_t status = SorensonMotionCompensateMacroblock(
                cur, ref, core->lumaStride, core->chromaStride, x, y, type, core->motionVectors + mb * 8, coded, res);
            if (status != kSorensonOk) return status;
        } else {
            // 7. Intra, straight into the frame.
            DecodeIntraMacroblock(core, header.version, q, cur, x, y, cbpy, mcbpc);
        }
        // 8. The post filter's record.
        core->macroblockQuantisers[mb] = q;
    }
    return kSorensonOk;
}

}  // namespace codecs
