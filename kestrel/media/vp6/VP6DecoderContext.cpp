/*
 * Owns the memory of a decoder and drives one frame from bytes to picture. Setting a size
 * allocates the block storage, contexts, grids and three frames together. Decoding parses the
 * header, places the coefficient reader, decodes into the spare frame and swaps it with the last
 * one, copying it to golden when needed. Rendering exposes the last frame without copying, and is
 * also the point where frames retired by a size change are freed.
 */
#include "kestrel/media/vp6/VP6DecoderContext.h"

#include <cstring>
#include <utility>

#include "kestrel/media/vp6/VP6Memory.h"

namespace codecs {

namespace {

// Per block: 128 bytes of coefficients, 128 of residual, 64 of prediction and 192 of filter copy
// (12 rows of 16), which fill the 512 exactly. A larger part needs new offsets in
// VP6SetupFrameSize.
constexpr int32_t kBlockRecordBytes = 512;  // coefficients, residual, prediction, loop-filter copy
// The context keeps its above pointers advanced by this margin, so indices -4 to -1 are valid and
// the margin must be subtracted before freeing.
constexpr int32_t kContextMargin = 4;

// Holds the new allocations until all have succeeded. There is no destructor: Free runs only on
// failure, and on success the context takes over the pointers.
struct SizedArrays {
    uint8_t* blockStorage = nullptr;
    VP6BlockContext* aboveY = nullptr;
    VP6BlockContext* aboveU = nullptr;
    VP6BlockContext* aboveV = nullptr;
    uint8_t* modes = nullptr;
    VP6MotionVector* vectors = nullptr;
    VP6FrameBuffer* frames[3] = {};

    void Free() {
        VP6AlignedFree(blockStorage);
        VP6AlignedFree(aboveY);
        VP6AlignedFree(aboveU);
        VP6AlignedFree(aboveV);
        VP6AlignedFree(modes);
        VP6AlignedFree(vectors);
        for (VP6FrameBuffer*& f : frames) {
            VP6FrameBufferDestroy(f);
            f = nullptr;
        }
    }
};

void* AllocZeroed(size_t bytes) {
    void* p = VP6Alloc32(bytes);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

VP6BlockContext* AllocContexts(int32_t count) {
    return static_cast<VP6BlockContext*>(AllocZeroed(sizeof(VP6BlockContext) * static_cast<size_t>(count)));
}

}  // namespace

// Works from codedWidth and codedHeight, which the caller sets first. On failure those two fields
// keep the new values, while the arrays, frames and derived sizes still belong to the old size.
bool VP6SetupFrameSize(VP6DecoderContext* c) {
    const int32_t width = c->codedWidth, height = c->codedHeight;
    // Partial macroblocks round up: 180 rows give (180 + 15) / 16 = 12. The grids then get six
    // more cells each way, so 20 columns make a stride of 26.
    const int32_t columns = (width + 15) / 16, rows = (height + 15) / 16;
    const int32_t stride = columns + 6, rowsWithMargin = rows + 6;
    const int32_t blocksAcross = width / 8;

    // Everything of the new size is made before anything of the old is let go, so that a
    // failure leaves the context as it was.
    SizedArrays made;
    made.blockStorage = static_cast<uint8_t*>(AllocZeroed(6 * kBlockRecordBytes));
    made.aboveY = AllocContexts(blocksAcross + 2 * kContextMargin);
    made.aboveU = AllocContexts(blocksAcross / 2 + 2 * kContextMargin);
    made.aboveV = AllocContexts(blocksAcross / 2 + 2 * kContextMargin);
    // Widened before multiplying, so the product is not computed in 32 bits.
    const size_t cells = static_cast<size_t>(stride) * rowsWithMargin;
    made.modes = static_cast<uint8_t*>(AllocZeroed(cells));
    made.vectors = static_cast<VP6MotionVector*>(AllocZeroed(cells * sizeof(VP6MotionVector)));
    bool ok = made.blockStorage && made.aboveY && made.aboveU && made.aboveV && made.modes && made.vectors;
    for (int i = 0; ok && i < 3; ++i) {
        made.frames[i] = VP6FrameBufferCreate(width, height, c->lumaOnly);
        ok = made.frames[i] != nullptr;
    }
    if (!ok) {
        made.Free();
        return false;
    }

    VP6AlignedFree(c->blockStorage);
    // The null test comes before the subtraction, because a null pointer less the margin would no
    // longer look null to VP6AlignedFree.
    VP6AlignedFree(c->aboveY ? c->aboveY - kContextMargin : nullptr);
    VP6AlignedFree(c->aboveU ? c->aboveU - kContextMargin : nullptr);
    VP6AlignedFree(c->aboveV ? c->aboveV - kContextMargin : nullptr);
    VP6AlignedFree(c->macroblockModes);
    VP6AlignedFree(c->macroblockVectors);
    // The live frames may still be on screen: they stay until the next render. Frames that
    // replaced an earlier retired set were never rendered and go at once.
    const bool retiredInUse = c->retiredFrames[0] || c->retiredFrames[1] || c->retiredFrames[2];
    // With two size changes and no render between them, the second destroys the frames made by the
    // first and keeps the older retired set, which a caller may still be showing.
    for (int i = 0; i < 3; ++i) {
        if (retiredInUse) {
            VP6FrameBufferDestroy(c->frames[i]);
        } else {
            c->retiredFrames[i] = c->frames[i];
        }
        c->frames[i] = made.frames[i];
    }

    c->blocksAcross = blocksAcross;
    c->blocksDown = height / 8;
    c->lumaStride = width + 96;
    // Half the luma stride, rounded up to a multiple of 16: a width of 336 gives 432 / 2 = 216,
    // then 224.
    c->chromaStride = ((width + 96) / 2 + 15) & ~15;
    c->macroblockColumns = columns;
    c->macroblockRows = rows;
    c->macroblockStride = stride;
    c->macroblockRowsWithMargin = rowsWithMargin;
    for (int i = 0; i < 12; ++i) {
        // Turns a column and row offset into one grid index, so it must be redone whenever the
        // stride changes. One column left and one row up at stride 26 is -27.
        c->neighbourOffsets[i] = kVP6NeighbourOffsets[i][0] + kVP6NeighbourOffsets[i][1] * stride;
    }
    c->blockStorage = made.blockStorage;
    for (int b = 0; b < 6; ++b) {
        uint8_t* base = made.blockStorage + b * kBlockRecordBytes;
        c->blocks[b].coefficients = reinterpret_cast<int16_t*>(base);
        c->blocks[b].residual = reinterpret_cast<int16_t*>(base + 128);
        c->blocks[b].prediction = base + 256;
        c->blocks[b].filterCopy = base + 320;
        c->blocks[b].selector = 0;
        // Zero is correct because the storage was just cleared. The above and left pointers are
        // not set here.
        c->blocks[b].dirty = 0;
    }
    c->aboveY = made.aboveY + kContextMargin;
    c->aboveU = made.aboveU + kContextMargin;
    c->aboveV = made.aboveV + kContextMargin;
    c->macroblockModes = made.modes;
    c->macroblockVectors = made.vectors;
    return true;
}

// The zeroed context lets VP6DecoderContextDestroy undo a creation that failed halfway. The size
// may be 0 by 0, as VP6DecoderOpen passes.
VP6DecoderContext* VP6DecoderContextCreate(int32_t width, int32_t height) {
    auto* c = static_cast<VP6DecoderContext*>(AllocZeroed(sizeof(VP6DecoderContext)));
    if (c == nullptr) return nullptr;
    c->blockWidth = c->blockHeight = 8;
    c->requestedWidth = c->codedWidth = width;
    c->requestedHeight = c->codedHeight = height;
    c->dequantizer = VP6DequantizerCreate();
    if (c->dequantizer == nullptr || !VP6SetupFrameSize(c)) {
        VP6DecoderContextDestroy(c);
        return nullptr;
    }
    return c;
}

void VP6DecoderContextDestroy(VP6DecoderContext* c) {
    if (c == nullptr) return;
    VP6DequantizerDestroy(c->dequantizer);
    VP6AlignedFree(c->blockStorage);
    VP6AlignedFree(c->aboveY ? c->aboveY - kContextMargin : nullptr);
    VP6AlignedFree(c->aboveU ? c->aboveU - kContextMargin : nullptr);
    VP6AlignedFree(c->aboveV ? c->aboveV - kContextMargin : nullptr);
    VP6AlignedFree(c->macroblockModes);
    VP6AlignedFree(c->macroblockVectors);
    // Both sets are released, since a size change may not have been followed by a render.
    for (int i = 0; i < 3; ++i) {
        VP6FrameBufferDestroy(c->frames[i]);
        VP6FrameBufferDestroy(c->retiredFrames[i]);
    }
    VP6AlignedFree(c);
}

// A rejected header returns before the frame swap, so the last and golden frames keep their roles.
int32_t VP6DecodeFrame(VP6DecoderContext* c, const uint8_t* data, int32_t size) {
    if (data == nullptr || size < 0) size = 0;
    const uint8_t* end = data + size;
    // 1. The header.
    c->reader.Setup(data, end);
    if (!VP6ParseFrameHeader(c)) return -1;
    // 2. The coefficient partition.
    c->huffmanReader.Setup(data, end);
    if (c->header.HasPartition()) {
        // An offset at or past the end gives an empty partition, which reads as zeros: offset 500
        // in a 300-byte frame starts at its end.
        const uint8_t* partition = c->header.partitionOffset < size ? data + c->header.partitionOffset : end;
        if (c->header.huffman) {
            c->huffmanReader.Setup(partition, end);
        } else {
            c->boolDecoder[1].Setup(partition, end);
        }
    }
    // 3. The macroblocks, into the spare frame.
    VP6DecodeMacroblocks(c);
    // 4. to 6. The new frame becomes the last one; golden takes a copy when refreshed.
    std::swap(c->frames[kVP6LastFrame], c->frames[kVP6SpareFrame]);
    // Runs after the swap, so it works on the frame just decoded, and before that frame is copied
    // to golden.
    VP6ExtendBorders(c->frames[kVP6LastFrame], c->lumaOnly);
    // Other inter frames leave golden untouched, so it can be many frames old.
    if (!c->header.interFrame || c->header.goldenRefresh) {
        VP6CopyToGolden(c->frames[kVP6LastFrame], c->frames[kVP6GoldenFrame], c->lumaOnly);
    }
    return 0;
}

void VP6RenderFrame(VP6DecoderContext* c, VP6FrameInfo* info, void* sink, uint8_t* alphaPlane,
                    VP6RowCallback callback) {
    // Plane pointers from a render before the size change become invalid here.
    for (VP6FrameBuffer*& f : c->retiredFrames) {
        VP6FrameBufferDestroy(f);
        f = nullptr;
    }
    const VP6FrameBuffer* f = c->frames[kVP6LastFrame];
    if (callback != nullptr) {
        // The alpha entry is null when no alpha is attached.
        uint8_t* const planes[4] = {f->y, f->u, f->v, alphaPlane};
        callback(sink, 0, f->height, planes, f->lumaStride, f->chromaStride);
    }
    info->width = f->width;
    info->height = f->height;
    info->lumaStride = f->lumaStride;
    info->chromaWidth = f->chromaWidth;
    info->chromaHeight = f->chromaHeight;
    info->chromaStride = f->chromaStride;
    // These point into the frame store. The next decode moves this frame to the spare role and the
    // one after writes over it, so a caller must be done with the planes by then.
    info->y = f->y;
    info->u = f->u;
    info->v = f->v;
}

}  // namespace codecs
