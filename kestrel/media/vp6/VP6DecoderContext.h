#pragma once
// The state behind a VP6 decoder handle: sizes, per-macroblock grids, block contexts and
// storage, the three-frame store, the bit readers, the frame header and the models.
#include <cstdint>

#include "kestrel/media/vp6/VP6BitReaders.h"
#include "kestrel/media/vp6/VP6FrameBuffer.h"
#include "kestrel/media/vp6/VP6FrameHeader.h"
#include "kestrel/media/vp6/VP6Huffman.h"
#include "kestrel/media/vp6/VP6Models.h"

namespace codecs {

// One 8x8 block of the macroblock being decoded.
struct VP6BlockRecord {
    int16_t* coefficients;  // 64, by zigzag position
    int16_t* residual;      // 64, raster order
    uint8_t* prediction;    // 8x8, 8-byte rows
    uint8_t* filterCopy;    // 12x12, 16-byte rows
    int32_t selector;
    int32_t dirty;  // coefficients from this zigzag index on are zero
    VP6BlockContext* above;
    VP6BlockContext* left;
};

// Roles in the frame store.
enum VP6FrameRole { kVP6LastFrame = 0, kVP6SpareFrame = 1, kVP6GoldenFrame = 2 };

// The vector window, in quarter luma samples.
struct VP6VectorWindow {
    int32_t left, top, right, bottom;
};

struct VP6DecoderContext {
    int32_t requestedWidth, requestedHeight;
    int32_t codedWidth, codedHeight;
    int32_t blockWidth, blockHeight;
    int32_t blocksAcross, blocksDown;
    int32_t lumaStride, chromaStride;
    int32_t macroblockColumns, macroblockRows;
    int32_t macroblockStride;
    int32_t macroblockRowsWithMargin;
    int32_t neighbourOffsets[12];

    uint8_t* macroblockModes;
    VP6MotionVector* macroblockVectors;
    VP6BlockContext* aboveY;  // each array starts with a margin of 4 entries
    VP6BlockContext* aboveU;
    VP6BlockContext* aboveV;
    VP6BlockContext leftContexts[4];
    uint8_t* blockStorage;
    VP6BlockRecord blocks[6];

    VP6FrameBuffer* frames[3];
    VP6FrameBuffer* retiredFrames[3];
    bool badFrame;
    bool lumaOnly;

    VP6BitReader reader;
    VP6BoolDecoder boolDecoder[2];
    VP6BitReader huffmanReader;
    VP6FrameHeader header;
    VP6ModeModel modeModel;
    VP6VectorModel vectorModel;
    VP6CoefficientModel coefficientModel;
    VP6HuffmanTables huffmanTables;
    int32_t nullDc[2];
    int32_t nullAc[2];
    int16_t prevDc[3][3];  // [plane][reference]
    int32_t previousMode;
    VP6VectorWindow vectorWindow;
    VP6Dequantizer* dequantizer;
};

VP6DecoderContext* VP6DecoderContextCreate(int32_t width, int32_t height);
void VP6DecoderContextDestroy(VP6DecoderContext* context);
bool VP6SetupFrameSize(VP6DecoderContext* context);

// 0, or -1 when the header was rejected.
int32_t VP6DecodeFrame(VP6DecoderContext* context, const uint8_t* data, int32_t size);

struct VP6FrameInfo {
    int32_t width, height, lumaStride;
    int32_t chromaWidth, chromaHeight, chromaStride;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
};
// Called once per render with the whole picture as one band of rows.
using VP6RowCallback = void (*)(void* sink, int32_t firstRow, int32_t rows, uint8_t* const planes[4],
                                int32_t lumaStride, int32_t chromaStride);
void VP6RenderFrame(VP6DecoderContext* context, VP6FrameInfo* info, void* sink, uint8_t* alphaPlane,
                    VP6RowCallback callback);

// The macroblock layer (VP6Macroblocks.cpp). The mode and vector models of an inter frame, read
// from the first boolean decoder; the mode of a macroblock whose previous-frame candidates give
// the context ctx.
void VP6DecodeMacroblocks(VP6DecoderContext* context);
void VP6ParseModeModels(VP6DecoderContext* context);
void VP6ParseVectorModels(VP6DecoderContext* context);
int VP6DecodeMacroblockMode(VP6DecoderContext* context, int ctx);
// Coefficient layer (VP6Coefficients.cpp): model parse and the boolean token decode of block b.
void VP6ParseCoefficientModels(VP6DecoderContext* context);
void VP6ResetCoefficientReorder(VP6DecoderContext* context);
void VP6ResetBlockContexts(VP6DecoderContext* context);
void VP6DecodeBlockTokens(VP6DecoderContext* context, VP6BoolDecoder* decoder, int block);
void VP6DecodeBlockTokensHuffman(VP6DecoderContext* context, int block);
void VP6PredictDc(VP6DecoderContext* context, int reference);

}  // namespace codecs
