// The encoder's macroblock coding: transform and quantisation of each block with its immediate
// reconstruction (what a decoder will hold), and the writers of the picture header, macroblock
// headers, vector differences and coefficients.
#include <algorithm>
#include <cstring>

#include "kestrel/media/sorenson/SorensonDct.h"
#include "kestrel/media/sorenson/SorensonEncoderCore.h"
#include "kestrel/media/sorenson/SorensonMacroblock.h"
#include "kestrel/media/sorenson/SorensonMotion.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/media/sorenson/SorensonVlc.h"

namespace codecs {

namespace {

// Pattern bits of the six blocks: Y1 to Y4, Cb, Cr.
constexpr int32_t kBlockBit[6] = {32, 16, 8, 4, 2, 1};

// The row pointer stands at coefficient 0 of a 4096-entry row, so negative coefficients index
// backwards from it. The clamp to -2048..2047 keeps the lookup inside the row of its own
// quantiser.
int32_t QuantiseCoefficient(const int16_t* row, int32_t c) { return row[std::clamp(c, -2048, 2047)]; }

// The difference must already be folded into -32..31, which SorensonWriteMotionVectors checks
// before calling.
void WriteMvd(int32_t difference, BitReader* w) { VlcEncodeSymbol(difference, SorensonEncodeTable(kVlcMvd), w); }

}  // namespace

// Fills all 64 levels, leaves the decoder's result in recon, and returns bit only when some AC
// level is non-zero. The DC level does not count towards the result, because
// SorensonWriteIntraBlock sends it for coded and uncoded blocks alike.
int32_t SorensonEncodeIntraBlock(const uint8_t* source, int32_t sourceStride, uint8_t* recon, int32_t reconStride,
                                 int32_t q, int32_t* levels, int32_t bit) {
    int16_t samples[64];
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) samples[y * 8 + x] = source[int64_t(y) * sourceStride + x];
    // 1.-3. Transform, DC level, AC levels.
    int32_t c[64];
    ForwardDct8x8(samples, c);
    // The forward transform gives a flat block of value v a DC of 8v, so the level is the rounded
    // mean: samples of 100 give 800, and (800 + 4) >> 3 = 100. The level stays within 1..254: a
    // black block becomes 1 and a white one, 2040, becomes 254 instead of 255, the code that the
    // writer uses for level 128.
    levels[0] = c[0] < 4 ? 1 : std::min((c[0] + 4) >> 3, 254);
    const int16_t* quant = SorensonQuantTable() + q * 4096;
    bool any = false;
    // The |= does not short-circuit, so every level is stored even after the first non-zero one.
    for (int32_t i = 1; i < 64; ++i) any |= (levels[i] = QuantiseCoefficient(quant, c[i])) != 0;
    // 4. The DC alone.
    if (!any) {
        // This matches what the inverse transform would give: a DC of 8L becomes 32L after the
        // column pass, and (32L + 16) >> 5 = L for each sample. The transform can therefore be
        // skipped without drifting from the decoder.
        FillBlock8x8(recon, reconStride, static_cast<uint8_t>(levels[0]));
        return 0;
    }
    // 5. The reconstruction a decoder makes.
    const int16_t* dequant = SorensonDequantTable() + q * 2048;
    int16_t d[64];
    // The intra DC has a fixed step of 8 whatever q is; only the AC levels go through the
    // dequantiser row, which is indexed by signed level.
    d[0] = static_cast<int16_t>(8 * levels[0]);
    for (int32_t i = 1; i < 64; ++i) d[i] = dequant[levels[i]];
    InverseDct8x8(d, recon, reconStride);
    return bit;
}

// On entry recon must hold the motion-compensated prediction, as the residual is taken against it
// and the result is added back onto it. Returns bit if any level is non-zero, otherwise 0.
int32_t SorensonEncodeInterBlock(const uint8_t* source, int32_t sourceStride, uint8_t* recon, int32_t reconStride,
                                 int32_t q, int32_t* levels, int32_t bit) {
    int16_t residual[64];
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            residual[y * 8 + x] =
                static_cast<int16_t>(source[int64_t(y) * sourceStride + x] - recon[int64_t(y) * reconStride + x]);
    int32_t c[64];
    ForwardDct8x8(residual, c);
    const int16_t* quant = SorensonQuantTable() + q * 4096;
    bool any = false;
    // Unlike in an intra block, the DC goes through the quantiser table like every other
    // coefficient and counts towards the coded bit.
    for (int32_t i = 0; i < 64; ++i) any |= (levels[i] = QuantiseCoefficient(quant, c[i])) != 0;
    // With no levels sent a decoder keeps the plain prediction, which is what recon already holds.
    if (!any) return 0;
    const int16_t* dequant = SorensonDequantTable() + q * 2048;
    int16_t d[64];
    for (int32_t i = 0; i < 64; ++i) d[i] = dequant[levels[i]];
    int16_t out[64];
    InverseDct8x8Block(d, out);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            uint8_t& s = recon[int64_t(y) * reconStride + x];
            // Prediction plus residual can leave the sample range, since quantisation changes the
            // residual: 250 + 9 is stored as 255.
            s = static_cast<uint8_t>(std::clamp(s + out[y * 8 + x], 0, 255));
        }
    return bit;
}

void SorensonWritePictureHeader(const SorensonPictureGeometry& p, BitReader* w, int32_t quantiser) {
    BitWriterPut(w, 33, 22);  // start code 1 in 17 bits, version 1 in 5
    // Only the low 8 bits are written, so a counter above 255 wraps in the stream.
    BitWriterPut(w, uint32_t(p.temporalReference), 8);
    static constexpr int32_t kFixed[5][3] = {{352, 288, 2}, {176, 144, 3}, {128, 96, 4}, {320, 240, 5}, {160, 120, 6}};
    // Codes 0 and 1 announce explicit dimensions of 8 or 16 bits each, and a match in kFixed
    // replaces them with a code that implies the size. So 200 x 100 gives code 0, 640 x 360 gives
    // code 1, and 320 x 240 gives code 5 with no dimensions following.
    int32_t code = p.width < 256 && p.height < 256 ? 0 : 1;
    for (const auto& f : kFixed)
        if (p.width == f[0] && p.height == f[1]) code = f[2];
    BitWriterPut(w, uint32_t(code), 3);
    if (code <= 1) {
        BitWriterPut(w, uint32_t(p.width), code == 0 ? 8 : 16);
        BitWriterPut(w, uint32_t(p.height), code == 0 ? 8 : 16);
    }
    BitWriterPut(w, uint32_t(p.pictureType), 2);
    BitWriterPut(w, uint32_t(p.deblocking), 1);
    BitWriterPut(w, uint32_t(quantiser), 5);
    BitWriterPut(w, 0, 1);  // no extra information
}

// The numeric mode is part of the coded symbol, so the values of the mode constants matter: inter
// pictures send mode * 4 plus the two chroma bits, intra pictures only bit 2 of the mode plus
// those bits. The full cbp is needed here, so all six blocks must be quantised before the header
// is written.
int32_t SorensonWriteMacroblockHeader(int32_t cod, int32_t cbp, bool writeCod, int32_t mode, BitReader* w,
                                      int32_t quantiserStep, bool interPicture) {
    // 1. COD.
    if (writeCod) {
        BitWriterPut(w, uint32_t(cod), 1);
        // A macroblock that is not coded consists of this single bit; no type, vector or block
        // data may follow.
        if (cod) return 0;
    }
    // 2.-3. The type and the two patterns.
    if (interPicture)
        VlcEncodeSymbol(mode * 4 + (cbp & 3), SorensonEncodeTable(kVlcMcbpcInter), w);
    else
        VlcEncodeSymbol((mode & 4) + (cbp & 3), SorensonEncodeTable(kVlcMcbpcIntra), w);
    // The four luma bits are sent inverted for inter types and as they are for intra types. With
    // cbp 33 (Y1 and Cr) the luma part is 8, sent as 7 for an inter macroblock and as 8 for an
    // intra one.
    VlcEncodeSymbol(mode <= kSorensonMacroblockFourVectors ? (cbp >> 2) ^ 15 : cbp >> 2, SorensonEncodeTable(kVlcCbpy),
                    w);
    // 4. The quantiser step of the two-bit field.
    if (mode == kSorensonMacroblockInterQuantiser || mode == kSorensonMacroblockIntraQuantiser) {
        static constexpr int32_t kCodes[5] = {1, 0, -1, 2, 3};  // steps -2 to 2
        // A step of 0 has no code, so a macroblock whose quantiser does not change must use a mode
        // without the quantiser field. The type and patterns are already in the writer when this
        // status is returned.
        if (quantiserStep < -2 || quantiserStep > 2 || quantiserStep == 0) return kSorensonBadQuantiserStep;
        BitWriterPut(w, uint32_t(kCodes[quantiserStep + 2]), 2);
    }
    return 0;
}

// The level must be non-zero. Each run owns the index columns L = 1 and up, so run 1 with L = 1 is
// entry 13, right after run 0 with L = 12; a level of 0 would land on the previous run's entry.
void SorensonWriteCoefficient(int32_t level, int32_t run, int32_t last, BitReader* w) {
    const int32_t L = level < 0 ? -level : level;
    const SorensonCoefficientIndex& index = SorensonGetCoefficientIndex();
    int32_t symbol = 0;
    if (!last && run <= 26 && L <= 12)
        symbol = index.notLast[run * 12 + L];
    else if (last && run <= 40 && L <= 3)
        symbol = index.last[run * 3 + L];
    const VlcEncodeTable* table = SorensonEncodeTable(kVlcTcoef);
    // The index holds symbol + 1, leaving 0 to mean that the event has no code of its own and
    // needs the escape.
    if (symbol) {
        VlcEncodeSymbol(symbol - 1, table, w);
        BitWriterPut(w, level < 0 ? 1 : 0, 1);
        return;
    }
    VlcEncodeSymbol(kTcoefEscape, table, w);
    // The escape's first bit selects a level of 7 or 11 bits, both two's complement. Level -5 is
    // sent as 123 in 7 bits, and level -70 as 1978 in 11.
    const bool small = level >= -64 && level <= 63;
    BitWriterPut(w, small ? 0 : 1, 1);
    BitWriterPut(w, uint32_t(last), 1);
    BitWriterPut(w, uint32_t(run), 6);
    BitWriterPut(w, uint32_t(level) & (small ? 0x7Fu : 0x7FFu), small ? 7 : 11);
}

namespace {

// The events of one block's levels from zigzag position start.
void WriteEvents(const int32_t* levels, int32_t start, BitReader* w) {
    // Each event carries a flag telling whether it is the last, so the final non-zero position has
    // to be found before the first event is written. Levels 5, 0, 0, -1 from position 0 give
    // (level 5, run 0, not last) and (level -1, run 2, last). A block without non-zero levels
    // writes nothing, so its pattern bit must be clear.
    int32_t lastPosition = -1;
    for (int32_t p = start; p < 64; ++p)
        if (levels[kSorensonZigzag[p]] != 0) lastPosition = p;
    int32_t run = 0;
    for (int32_t p = start; p <= lastPosition; ++p) {
        const int32_t level = levels[kSorensonZigzag[p]];
        if (level == 0) {
            ++run;
            continue;
        }
        SorensonWriteCoefficient(level, run, p == lastPosition, w);
        run = 0;
    }
}

}  // namespace

void SorensonWriteIntraBlock(bool coded, const int32_t* levels, BitReader* w) {
    // Level 128 is sent as 255, which is free for this because the encoder limits DC levels to
    // 254.
    BitWriterPut(w, levels[0] == 128 ? 255u : uint32_t(levels[0]), 8);
    if (coded) WriteEvents(levels, 1, w);
}

// Levels are laid out as 64 per block in the order of kBlockBit. An intra block with a clear bit
// still sends its DC, while an inter block with a clear bit sends nothing.
int32_t SorensonWriteBlocks(int32_t cbp, const int32_t* levels, int32_t mode, BitReader* w) {
    if (mode < 0 || mode > kSorensonMacroblockIntraQuantiser) return kSorensonBadMacroblock;
    const bool intra = mode >= kSorensonMacroblockIntra;
    for (int32_t b = 0; b < 6; ++b) {
        const int32_t* block = levels + b * 64;
        if (intra)
            SorensonWriteIntraBlock((cbp & kBlockBit[b]) != 0, block, w);
        else if (cbp & kBlockBit[b])
            WriteEvents(block, 0, w);
    }
    return 0;
}

namespace {

// Borrowed pointers to the top left sample of each of the six blocks. The four luma entries share
// one plane, so recon[0] also serves as the origin of the whole 16 x 16 prediction.
struct MacroblockPlanes {
    const uint8_t* source[6];
    int32_t sourceStride[6];
    uint8_t* recon[6];
    int32_t reconStride[6];
};

MacroblockPlanes PlanesOf(const SorensonEncoderCore* core, const uint8_t* const input[3], int32_t x, int32_t y) {
    const int32_t pw = core->picture.paddedWidth;
    const SorensonEncoderFrame& f = core->frames[core->current];
    const int32_t ls = core->frame.lumaStride, cs = core->frame.chromaStride;
    MacroblockPlanes m{};
    for (int32_t b = 0; b < 4; ++b) {
        // Bit 0 of b picks the column and bit 1 the row, so block 3 starts at (x + 8, y + 8).
        const int32_t bx = x + (b & 1) * 8, by = y + (b >> 1) * 8;
        m.source[b] = input[0] + int64_t(by) * pw + bx, m.sourceStride[b] = pw;
        m.recon[b] = EncoderLuma(core, f, 0) + int64_t(by) * ls + bx, m.reconStride[b] = ls;
    }
    for (int32_t p = 0; p < 2; ++p) {
        m.source[4 + p] = input[1 + p] + int64_t(y / 2) * (pw / 2) + x / 2, m.sourceStride[4 + p] = pw / 2;
        m.recon[4 + p] = EncoderChroma(core, p == 0 ? f.U : f.V) + int64_t(y / 2) * cs + x / 2;
        m.reconStride[4 + p] = cs;
    }
    return m;
}

int32_t SorensonEncodeIntraMacroblock(SorensonEncoderCore* core, const MacroblockPlanes& m, int32_t mode, bool writeCod,
                              int32_t step, int32_t* levels) {
    // The quantiser is read after the caller has applied this macroblock's step, so it is the one
    // a decoder will hold once it has read the header.
    const int32_t q = core->rate.quantiser;
    int32_t cbp = 0;
    for (int32_t b = 0; b < 6; ++b)
        cbp |= SorensonEncodeIntraBlock(m.source[b], m.sourceStride[b], m.recon[b], m.reconStride[b], q,
                                        levels + b * 64, kBlockBit[b]);
    // COD exists only in inter pictures, so writeCod also serves as the picture type that selects
    // the symbol table.
    if (const int32_t s = SorensonWriteMacroblockHeader(0, cbp, writeCod, mode, core->writer, step, writeCod)) return s;
    return SorensonWriteBlocks(cbp, levels, mode, core->writer);
}

// The chroma blocks of a macroblock at (x, y) moved by the chroma vector (cx, cy).
void SorensonPredictChroma(const SorensonEncoderCore* core, const SorensonEncoderFrame& ref, int32_t x, int32_t y,
                           int32_t cx, int32_t cy, uint8_t* const recon[6]) {
    const int32_t cs = core->frame.chromaStride;
    SorensonPredictBlock(EncoderChroma(core, ref.U), cs, x / 2, y / 2, cx, cy, recon[4], cs);
    SorensonPredictBlock(EncoderChroma(core, ref.V), cs, x / 2, y / 2, cx, cy, recon[5], cs);
}

// One vector for the whole macroblock.
void SorensonPredictMacroblock16(const SorensonEncoderCore* core, const SorensonEncoderFrame& ref, int32_t x, int32_t y,
                                 const int32_t v[2], uint8_t* const recon[6]) {
    const int32_t ls = core->frame.lumaStride;
    SorensonPredictBlock(EncoderLuma(core, ref, 0), ls, x, y, v[0], v[1], recon[0], ls, 16);
    SorensonPredictChroma(core, ref, x, y, SorensonChromaComponent(v[0]), SorensonChromaComponent(v[1]), recon);
}

// A vector for each 8 x 8 luma block; chroma from their sums.
void SorensonPredictMacroblock4V(const SorensonEncoderCore* core, const SorensonEncoderFrame& ref, int32_t x, int32_t y,
                                 const SorensonMotionRecord& rec, uint8_t* const recon[6]) {
    const int32_t ls = core->frame.lumaStride;
    int32_t blocks[8];
    for (int32_t b = 0; b < 4; ++b) {
        // Entry 0 of the record is the whole-macroblock vector, so block b uses entry b + 1.
        SorensonPredictBlock(EncoderLuma(core, ref, 0), ls, x + (b & 1) * 8, y + (b >> 1) * 8, rec.v[b + 1][0],
                             rec.v[b + 1][1], recon[b], ls);
        blocks[b * 2] = rec.v[b + 1][0], blocks[b * 2 + 1] = rec.v[b + 1][1];
    }
    int32_t cx = 0, cy = 0;
    SorensonChromaVectorFour(blocks, &cx, &cy);
    SorensonPredictChroma(core, ref, x, y, cx, cy, recon);
}

// The vector differences of one macroblock against its predictors.
int32_t SorensonWriteMotionVectors(SorensonEncoderCore* core, int32_t mb, bool four, bool topRow) {
    // Eight integers a macroblock, four (x, y) pairs. With one vector only the first pair is sent,
    // which comes from rec.v[1], while the prediction uses rec.v[0]; the two must be equal or a
    // decoder would predict from another place.
    const int32_t* own = core->predictionVectors + mb * 8;
    for (int32_t b = 0; b < (four ? 4 : 1); ++b) {
        int32_t px = 0, py = 0;
        SorensonPredictMotionVector(mb, four ? b + 1 : 0, core->picture.paddedWidth, topRow, core->predictionTypes,
                                    core->predictionVectors, &px, &py);
        for (int32_t k = 0; k < 2; ++k) {
            int32_t d = own[b * 2 + k] - (k == 0 ? px : py);
            // Differences are folded modulo 64 into the range the code table covers. A vector of
            // 30 against a predictor of -10 gives 40, sent as -24; the decoder gets -34 and adds
            // 64 to return to 30. One fold is enough for vectors in range, and anything still
            // outside is an error.
            if (d >= 32) d -= 64;
            if (d < -32) d += 64;
            if (d < -32 || d > 31) return kSorensonBadVectorDifference;
            WriteMvd(d, core->writer);
        }
    }
    return 0;
}

}  // namespace

int32_t SorensonEncodeMacroblocks(SorensonEncoderCore* core, const uint8_t* const input[3], bool interPicture) {
    const int32_t columns = core->picture.macroblockColumns;
    // The two frames alternate: the one not being written holds the previous reconstruction, which
    // the inter modes predict from.
    const SorensonEncoderFrame& ref = core->frames[1 - core->current];
    int32_t levels[6 * 64];
    for (int32_t mb = 0; mb < core->picture.macroblockCount; ++mb) {
        const int32_t x = (mb % columns) * 16, y = (mb / columns) * 16;
        const bool topRow = mb < columns;
        const MacroblockPlanes m = PlanesOf(core, input, x, y);
        // A reference into the core's array: the rate control receives its address and may change
        // the type, so the switch must look at it only after that call.
        int16_t& mode = core->modes[mb];
        if (!interPicture) mode = kSorensonMacroblockIntra;
        const SorensonMotionRecord& rec = core->motionRecords[mb];
        // The block vectors in the decoder's layout, for the predictors of later macroblocks.
        int32_t* pv = core->predictionVectors + mb * 8;
        for (int32_t b = 0; b < 4; ++b) pv[b * 2] = rec.v[b + 1][0], pv[b * 2 + 1] = rec.v[b + 1][1];
        const int32_t step = RateControlQuantiserStep(&core->rate, &mode);
        // Must follow the step call above, which may have moved the quantiser.
        const int32_t q = core->rate.quantiser;
        int32_t status = 0;
        switch (mode) {
            case kSorensonMacroblockInter:
            case kSorensonMacroblockInterQuantiser:
            case kSorensonMacroblockFourVectors: {
                const bool four = mode == kSorensonMacroblockFourVectors;
                // The prediction into the reconstruction, then the residual against it.
                if (four)
                    SorensonPredictMacroblock4V(core, ref, x, y, rec, m.recon);
                else
                    SorensonPredictMacroblock16(core, ref, x, y, rec.v[0], m.recon);
                int32_t cbp = 0;
                for (int32_t b = 0; b < 6; ++b)
                    cbp |= SorensonEncodeInterBlock(m.source[b], m.sourceStride[b], m.recon[b], m.reconStride[b], q,
                                                    levels + b * 64, kBlockBit[b]);
                // With a zero vector and no levels, the reconstruction is already a copy of the
                // reference, which is what a decoder makes of an uncoded macroblock. Four-vector
                // macroblocks do not take this path. The step has to be undone because it is never
                // sent, and the decoder's quantiser would otherwise differ from here on.
                if (!four && cbp == 0 && rec.v[0][0] == 0 && rec.v[0][1] == 0) {
                    // Nothing to send: not coded, and its quantiser change is dropped.
                    RateControlUndoStep(&core->rate, step);
                    BitWriterPut(core->writer, 1, 1);
                    break;
                }
                // Header, vectors, then blocks is the order of the stream; a failure in one stops
                // the rest. A full buffer does not show up in status, as the writer records that
                // error itself.
                status = SorensonWriteMacroblockHeader(0, cbp, true, mode, core->writer, step, true);
                if (!status) status = SorensonWriteMotionVectors(core, mb, four, topRow);
                if (!status) status = SorensonWriteBlocks(cbp, levels, mode, core->writer);
                break;
            }
            case kSorensonMacroblockIntra:
            case kSorensonMacroblockIntraQuantiser:
                status = SorensonEncodeIntraMacroblock(core, m, mode, interPicture, step, levels);
                break;
            default:
                return kSorensonBadMacroblock;
        }
        if (status) return status;
        // Skipped macroblocks reach this too, so the rate control counts every macroblock that was
        // written without an error.
        RateControlCountMacroblock(&core->rate);
        if ((mb + 1) % columns == 0) RateControlEndRow(&core->rate);
    }
    return 0;
}

}  // namespace codecs
