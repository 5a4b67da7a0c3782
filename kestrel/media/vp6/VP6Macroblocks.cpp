// The macroblock layer: mode and vector models, mode and vector decoding, and the raster
// walk that decodes and reconstructs every macroblock of a frame.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "kestrel/media/vp6/VP6DecoderContext.h"
#include "kestrel/media/vp6/VP6Prediction.h"
#include "kestrel/media/vp6/VP6Tables.h"
#include "kestrel/media/vp6/VP6Transform.h"

namespace codecs {

namespace {

// Returns a signed multiple of 4. The 7-bit form reaches 4 * 127 = 508, more than a weight can
// hold, so callers clamp the sum.
int DecodeModeDelta(VP6BoolDecoder* d) {
    if (!d->DecodeBool(205)) return 0;
    const bool negative = d->DecodeBool128() != 0;
    int magnitude;
    if (!d->DecodeBool(171)) {
        magnitude = d->DecodeBool(83) ? 4 : 8;
    } else if (d->DecodeBool(199)) {
        magnitude = 4 * static_cast<int>(d->DecodeLiteral(7));
    } else if (d->DecodeBool(140)) {
        magnitude = 12;
    } else if (d->DecodeBool(125)) {
        magnitude = 16;
    } else if (d->DecodeBool(104)) {
        magnitude = 20;
    } else {
        magnitude = 24;
    }
    return negative ? -magnitude : magnitude;
}

uint8_t ClampWeight(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void VP6ParseModeModels(VP6DecoderContext* c) {
    VP6BoolDecoder* d = &c->boolDecoder[0];
    VP6ModeModel* m = &c->modeModel;
    for (int ctx = 0; ctx < 3; ++ctx) {
        // Both steps can apply to one context: a predefined set replaces the weights, then the
        // deltas adjust whatever is there.
        if (d->DecodeBool(174)) {
            const int set = static_cast<int>(d->DecodeLiteral(4));
            for (int mode = 0; mode < 10; ++mode) {
                m->repeatWeight[ctx][mode] = kVP6PredefinedModeWeights[ctx][set][mode][0];
                m->typeWeight[ctx][mode] = kVP6PredefinedModeWeights[ctx][set][mode][1];
            }
        }
        if (d->DecodeBool(254)) {
            for (int mode = 0; mode < 10; ++mode) {
                // The two deltas are read in separate statements because their order in the stream
                // is fixed.
                const int repeat = DecodeModeDelta(d);
                const int type = DecodeModeDelta(d);
                m->repeatWeight[ctx][mode] = ClampWeight(m->repeatWeight[ctx][mode] + repeat);
                m->typeWeight[ctx][mode] = ClampWeight(m->typeWeight[ctx][mode] + type);
            }
        }
    }
    // Runs once the weights of all three contexts are final.
    VP6ModeModelDerive(m);
}

// Each probability has its own update flag, and one whose flag is clear keeps its value from
// earlier frames until a key frame loads the defaults. The three passes follow the stream order
// and cannot be merged into one loop per component.
void VP6ParseVectorModels(VP6DecoderContext* c) {
    VP6BoolDecoder* d = &c->boolDecoder[0];
    VP6VectorModel* m = &c->vectorModel;
    for (int comp = 0; comp < 2; ++comp) {
        if (d->DecodeBool(kVP6VectorShortFormSignUpdate[2 * comp])) m->shortForm[comp] = d->DecodeProbability();
        if (d->DecodeBool(kVP6VectorShortFormSignUpdate[2 * comp + 1])) m->sign[comp] = d->DecodeProbability();
    }
    for (int comp = 0; comp < 2; ++comp) {
        for (int i = 0; i < 7; ++i) {
            if (d->DecodeBool(kVP6VectorShortTreeUpdate[comp][i])) m->shortTree[comp][i] = d->DecodeProbability();
        }
    }
    for (int comp = 0; comp < 2; ++comp) {
        for (int i = 0; i < 8; ++i) {
            if (d->DecodeBool(kVP6VectorLongBitsUpdate[comp][i])) m->longBits[comp][i] = d->DecodeProbability();
        }
    }
}

// One flag repeats the mode of the macroblock decoded before; otherwise a binary tree is walked,
// with the context and that earlier mode choosing its probabilities. Bits 0, 0, 1 give
// InterDeltaPrevious through n[0], n[1] and n[3]; bits 1, 0, 0 give Intra through n[0], n[2] and
// n[5].
int VP6DecodeMacroblockMode(VP6DecoderContext* c, int ctx) {
    VP6BoolDecoder* d = &c->boolDecoder[0];
    const int p = c->previousMode;
    if (d->DecodeBool(c->modeModel.sameModeProbability[ctx][p])) return p;
    const uint8_t* n = c->modeModel.modeTreeProbability[ctx][p];
    if (!d->DecodeBool(n[0])) {
        if (!d->DecodeBool(n[1])) return d->DecodeBool(n[3]) ? InterDeltaPrevious : InterNoVectorPrevious;
        return d->DecodeBool(n[4]) ? InterNearerPrevious : InterNearPrevious;
    }
    if (!d->DecodeBool(n[2])) return d->DecodeBool(n[5]) ? InterFourVectors : Intra;
    if (!d->DecodeBool(n[6])) return d->DecodeBool(n[7]) ? InterDeltaGolden : InterNoVectorGolden;
    return d->DecodeBool(n[8]) ? InterNearerGolden : InterNearGolden;
}

namespace {

// Decodes a signed difference for x, then for y, and adds it to the prediction.
VP6MotionVector DecodeDelta(VP6DecoderContext* c, VP6MotionVector predicted) {
    VP6BoolDecoder* d = &c->boolDecoder[0];
    const VP6VectorModel& m = c->vectorModel;
    int16_t out[2] = {predicted.x, predicted.y};
    for (int comp = 0; comp < 2; ++comp) {
        int v;
        // A set bit leads to the long form of up to 8 bits, a clear one to the tree for 0 to 7.
        if (d->DecodeBool(m.shortForm[comp])) {
            v = 0;
            for (int bit : {0, 1, 2, 7, 6, 5, 4}) v |= d->DecodeBool(m.longBits[comp][bit]) << bit;
            // Bit 3 comes last because it is sent only if a higher bit is set. Without one it is
            // implied, as values below 8 belong to the tree. Low bits of 5 alone therefore give
            // 13, while 5 with bit 4 gives 21 or 29.
            v |= (v & 0xF0) ? d->DecodeBool(m.longBits[comp][3]) << 3 : 8;
        } else {
            const uint8_t* s = m.shortTree[comp];
            if (!d->DecodeBool(s[0])) {
                v = !d->DecodeBool(s[1]) ? d->DecodeBool(s[2]) : 2 + d->DecodeBool(s[3]);
            } else {
                v = !d->DecodeBool(s[4]) ? 4 + d->DecodeBool(s[5]) : 6 + d->DecodeBool(s[6]);
            }
        }
        // Zero has no sign bit, so reading one would put the decoder out of step.
        if (v != 0 && d->DecodeBool(m.sign[comp])) v = -v;
        out[comp] = static_cast<int16_t>(out[comp] + v);
    }
    return VP6MotionVector{out[0], out[1]};
}

// The left and top limits are inclusive; the far edge of the block has to stay strictly below
// right and bottom.
bool InsideWindow(const VP6VectorWindow& w, int x, int y, int size) {
    return x >= w.left && x + size < w.right && y >= w.top && y + size < w.bottom;
}

// Decodes the mode and vectors of the macroblock at grid cell (gridRow, gridCol) into
// vectors[6]; false when a vector leaves the window.
bool DecodeModeAndVectors(VP6DecoderContext* c, int gridRow, int gridCol, int* modeOut, VP6MotionVector vectors[6]) {
    const int cell = gridRow * c->macroblockStride + gridCol;
    VP6Candidates previous;
    // The search has to precede the mode, whose context is derived from these candidates. They
    // come from the previous-frame reference even if the mode turns out to use golden.
    VP6FindCandidates(c->macroblockModes, c->macroblockVectors, cell, c->neighbourOffsets, kVP6RefPrevious, &previous);
    const int mode = VP6DecodeMacroblockMode(c, VP6ModeContext(previous));
    c->previousMode = mode;
    // Kept for the neighbour searches of later macroblocks; previousMode serves the next mode
    // decode.
    c->macroblockModes[cell] = static_cast<uint8_t>(mode);
    *modeOut = mode;
    VP6MotionVector v{0, 0};
    VP6Candidates golden;
    switch (mode) {
        case InterNearPrevious: v = previous.first; break;
        case InterNearerPrevious: v = previous.second; break;
        case InterDeltaPrevious: v = DecodeDelta(c, VP6DeltaPrediction(previous)); break;
        case InterNearGolden:
        case InterNearerGolden:
        case InterDeltaGolden:
            VP6FindCandidates(c->macroblockModes, c->macroblockVectors, cell, c->neighbourOffsets, kVP6RefGolden,
                              &golden);
            v = mode == InterNearGolden ? golden.first
                : mode == InterNearerGolden ? golden.second
                                            : DecodeDelta(c, VP6DeltaPrediction(golden));
            break;
        case InterFourVectors: {
            VP6BoolDecoder* d = &c->boolDecoder[0];
            int sumX = 0, sumY = 0;
            // The four sub-modes come first, then the vectors they call for.
            static constexpr int kSubModes[4] = {InterNoVectorPrevious, InterDeltaPrevious, InterNearPrevious,
                                                 InterNearerPrevious};
            int subModes[4];
            for (int& sub : subModes) sub = kSubModes[d->DecodeLiteral(2)];
            for (int b = 0; b < 4; ++b) {
                const int sub = subModes[b];
                VP6MotionVector bv{0, 0};
                // All four blocks share the macroblock's prediction; a delta is not based on the
                // block before it.
                if (sub == InterDeltaPrevious) bv = DecodeDelta(c, VP6DeltaPrediction(previous));
                if (sub == InterNearPrevious) bv = previous.first;
                if (sub == InterNearerPrevious) bv = previous.second;
                vectors[b] = bv;
                sumX += bv.x;
                sumY += bv.y;
            }
            vectors[4] = vectors[5] = VP6MotionVector{VP6ChromaAverage(sumX), VP6ChromaAverage(sumY)};
            // The last block's vector stands for the whole macroblock in later neighbour searches.
            c->macroblockVectors[cell] = vectors[3];
            // Grid cells are 64 quarter samples wide and x carries a further 192, so grid column
            // 3, the first of the picture, starts at 384. Each luma block covers 32 units, which
            // puts block 3 at 32 right and 32 down.
            const int x = 64 * gridCol + 192, y = 64 * gridRow;
            for (int b = 0; b < 4; ++b) {
                if (!InsideWindow(c->vectorWindow, x + 32 * (b & 1) + vectors[b].x, y + 32 * (b >> 1) + vectors[b].y, 32)) {
                    return false;
                }
            }
            return true;
        }
        default: break;
    }
    // Intra and the modes without a vector arrive here with a zero vector, which is stored as
    // well, so the cell does not keep one from an earlier frame.
    for (int b = 0; b < 6; ++b) vectors[b] = v;
    c->macroblockVectors[cell] = v;
    return InsideWindow(c->vectorWindow, 64 * gridCol + 192 + v.x, 64 * gridRow + v.y, 64);
}

// One plane in the frame being written and in its two references. A single stride serves all
// three, so the frames must share the same layout.
struct PlaneTargets {
    uint8_t* destination;
    const uint8_t* previous;
    const uint8_t* golden;
    int32_t stride;
};

// Rebuilds the first 4 blocks (luma) or all 6 of a macroblock. The tokens must be decoded and DC
// prediction done by then, because the transform consumes the coefficients.
void Reconstruct(VP6DecoderContext* c, const VP6PredictionSettings& settings, int mode, const VP6MotionVector vectors[6],
                 int mbCol, int mbRow, const PlaneTargets planes[3], int blocks) {
    const int reference = VP6ReferenceOf(mode);
    for (int b = 0; b < blocks; ++b) {
        VP6BlockRecord* block = &c->blocks[b];
        const bool luma = b < 4;
        const PlaneTargets& p = planes[luma ? 0 : b - 3];
        // Block 3 of the macroblock in column 2, row 1 starts at x = 32 + 8 = 40 and y = 16 + 8 =
        // 24.
        const int x = luma ? 16 * mbCol + 8 * (b & 1) : 8 * mbCol;
        const int y = luma ? 16 * mbRow + 8 * (b >> 1) : 8 * mbRow;
        const ptrdiff_t offset = static_cast<ptrdiff_t>(y) * p.stride + x;
        const int16_t* dequant = luma ? c->dequantizer->lumaTable : c->dequantizer->chromaTable;
        VP6InverseTransform(block->selector, block->coefficients, dequant, block->residual, &block->dirty);
        uint8_t* destination = p.destination + offset;
        if (mode == Intra) {
            VP6PutIntra(block->residual, destination, p.stride);
            continue;
        }
        const uint8_t* ref = reference == kVP6RefGolden ? p.golden : p.previous;
        // With no vector the reference samples at the same place serve as the prediction, so the
        // residual is added to them directly without the 8x8 buffer.
        if (mode == InterNoVectorPrevious || mode == InterNoVectorGolden) {
            VP6AddResidual(ref + offset, p.stride, block->residual, destination, p.stride);
            continue;
        }
        VP6PredictBlock(settings, ref, p.stride, x, y, vectors[b], luma, block->filterCopy, block->prediction);
        VP6AddResidual(block->prediction, 8, block->residual, destination, p.stride);
    }
}

}  // namespace

// Decodes a frame into the spare buffer while reading the last and golden ones. Mode, vector and
// coefficient models are parsed in that order ahead of the first macroblock, as the stream has
// them in sequence. The header must have been parsed, since its fields steer every step.
void VP6DecodeMacroblocks(VP6DecoderContext* c) {
    const VP6FrameHeader& h = c->header;
    // 1. Mode and vector models.
    if (h.interFrame) {
        VP6ParseModeModels(c);
        VP6ParseVectorModels(c);
        c->previousMode = 0;
    } else {
        VP6ModeModelLoadDefaults(&c->modeModel);
        VP6VectorModelLoadDefaults(&c->vectorModel);
        // The walk below stores no modes on a key frame, so this fill, margin cells included, is
        // what marks its macroblocks as intra for the frames that follow.
        std::memset(c->macroblockModes, Intra, static_cast<size_t>(c->macroblockStride) * c->macroblockRowsWithMargin);
        VP6ResetCoefficientReorder(c);
    }
    // 2. and 3. Coefficient models, contexts.
    VP6ParseCoefficientModels(c);
    VP6ResetBlockContexts(c);

    VP6FrameBuffer* target = c->frames[kVP6SpareFrame];
    const VP6FrameBuffer* previous = c->frames[kVP6LastFrame];
    const VP6FrameBuffer* golden = c->frames[kVP6GoldenFrame];
    // Chroma needs all three frames to have it, because a macroblock may refer to either
    // reference.
    const bool chroma = !c->lumaOnly && target->u != nullptr && previous->u != nullptr && golden->u != nullptr;
    const PlaneTargets planes[3] = {
        {target->y, previous->y, golden->y, target->lumaStride},
        {target->u, previous->u, golden->u, target->chromaStride},
        {target->v, previous->v, golden->v, target->chromaStride},
    };
    VP6PredictionSettings settings{};
    settings.filterHeader = h.filterHeader != 0;
    // The parser leaves loopFilter untouched when filterHeader is zero, so an old value has to be
    // masked here.
    settings.loopFilter = h.filterHeader != 0 && h.loopFilter != 0;
    settings.loopFilterThreshold = kVP6LoopFilterThreshold[h.quantizer];
    settings.filterMode = h.filterMode;
    settings.varianceThreshold = h.varianceThreshold;
    settings.maxVectorCode = h.maxVectorCode;
    settings.filterSelection = h.filterSelection;

    // Without a partition, modes and tokens alternate in one boolean decoder. Each macroblock's
    // mode must then be read right before its tokens, and the two cannot be split into separate
    // passes.
    VP6BoolDecoder* tokens = h.HasPartition() ? &c->boolDecoder[1] : &c->boolDecoder[0];
    VP6MotionVector vectors[6] = {};
    // 4. The raster walk.
    for (int row = 0; row < c->macroblockRows; ++row) {
        // The first macroblock of a row has no left neighbour, so nothing may carry over from the
        // end of the row above.
        for (VP6BlockContext& left : c->leftContexts) left = VP6BlockContext{0, kVP6RefNone, 0};
        for (int col = 0; col < c->macroblockColumns; ++col) {
            int mode = Intra;
            if (h.interFrame) {
                // The grid has a margin of three cells in front of the picture, hence the + 3. A
                // vector outside the window ends the frame here, and the remaining macroblocks are
                // not written.
                if (!DecodeModeAndVectors(c, row + 3, col + 3, &mode, vectors)) return;
            }
            // Luma blocks above one another share an above entry, two per macroblock: column 3
            // uses aboveY[6] and aboveY[7]. Blocks side by side share a left entry in the same
            // way.
            c->blocks[0].above = &c->aboveY[2 * col];
            c->blocks[1].above = &c->aboveY[2 * col + 1];
            c->blocks[2].above = &c->aboveY[2 * col];
            c->blocks[3].above = &c->aboveY[2 * col + 1];
            c->blocks[4].above = &c->aboveU[col];
            c->blocks[5].above = &c->aboveV[col];
            c->blocks[0].left = c->blocks[1].left = &c->leftContexts[0];
            c->blocks[2].left = c->blocks[3].left = &c->leftContexts[1];
            c->blocks[4].left = &c->leftContexts[2];
            c->blocks[5].left = &c->leftContexts[3];
            for (int b = 0; b < 6; ++b) {
                if (h.huffman) {
                    VP6DecodeBlockTokensHuffman(c, b);
                } else {
                    VP6DecodeBlockTokens(c, tokens, b);
                }
            }
            // Must run between token decoding and the transform, as it works on the DC values that
            // the transform then uses.
            VP6PredictDc(c, VP6ReferenceOf(mode));
            if (!chroma) {
                // Chroma of a luma-only stream is decoded for its contexts only.
                std::memset(c->blocks[4].coefficients, 0, 64 * sizeof(int16_t));
                // With 4 blocks the transform never reaches chroma, and the token decoder writes
                // nonzero values only, so leftovers would mix into the next macroblock.
                std::memset(c->blocks[5].coefficients, 0, 64 * sizeof(int16_t));
                c->blocks[4].dirty = c->blocks[5].dirty = 0;
            }
            Reconstruct(c, settings, mode, vectors, col, row, planes, chroma ? 6 : 4);
        }
    }
}

}  // namespace codecs
