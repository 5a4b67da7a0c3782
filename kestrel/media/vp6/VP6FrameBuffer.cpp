/*
 * Keeps a frame as one allocation: a guard, the bordered luma plane, then the bordered U and V
 * planes. The plane pointers aim at the first picture sample, so small negative offsets land in
 * the border. Creation sets the strides before it sizes the block, because the size is computed
 * from them. Copying to golden moves just the picture area and rebuilds the borders from it.
 */
#include "kestrel/media/vp6/VP6FrameBuffer.h"

#include <cstddef>
#include <cstring>

#include "kestrel/media/vp6/VP6Memory.h"

namespace codecs {

namespace {

// The vector window lets the loop-filter copy of the top-left macroblock start up to 48 bytes
// in front of the luma plane's border; these zeroed bytes keep that read inside the block.
constexpr size_t kLeadGuard = 64;

// Counts one luma stride more than the bordered rows need. A 16x16 luma-only frame has stride 112
// and 16 + 96 = 112 rows, which gives 112 + 112 * 112 = 12656 bytes.
size_t PixelBytes(const VP6FrameBuffer& f, bool lumaOnly) {
    size_t bytes = static_cast<size_t>(f.lumaStride) + static_cast<size_t>(f.lumaStride) * (f.height + 2 * kVP6LumaBorder);
    if (!lumaOnly) bytes += 2 * static_cast<size_t>(f.chromaStride) * (f.chromaHeight + 2 * kVP6ChromaBorder);
    return bytes;
}

void ExtendPlane(uint8_t* first, int32_t width, int32_t height, int32_t stride, int32_t border) {
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* line = first + static_cast<ptrdiff_t>(row) * stride;
        std::memset(line - border, line[0], border);
        std::memset(line + width, line[width - 1], border);
    }
    // The side borders must be filled first: the span copied up and down includes them, so the
    // corners take the value of the nearest corner sample.
    const uint8_t* top = first - border;
    const uint8_t* bottom = first + static_cast<ptrdiff_t>(height - 1) * stride - border;
    const size_t span = static_cast<size_t>(width + 2 * border);
    for (int32_t i = 1; i <= border; ++i) {
        std::memcpy(const_cast<uint8_t*>(top) - static_cast<ptrdiff_t>(i) * stride, top, span);
        std::memcpy(const_cast<uint8_t*>(bottom) + static_cast<ptrdiff_t>(i) * stride, bottom, span);
    }
}

void CopyPlane(const uint8_t* from, int32_t fromStride, uint8_t* to, int32_t toStride, int32_t width, int32_t height) {
    for (int32_t row = 0; row < height; ++row) {
        std::memcpy(to + static_cast<ptrdiff_t>(row) * toStride, from + static_cast<ptrdiff_t>(row) * fromStride,
                    static_cast<size_t>(width));
    }
}

}  // namespace

VP6FrameBuffer* VP6FrameBufferCreate(int32_t width, int32_t height, bool lumaOnly) {
    auto* f = static_cast<VP6FrameBuffer*>(VP6Alloc32(sizeof(VP6FrameBuffer)));
    if (f == nullptr) return nullptr;
    // Leaves u and v null, which is how the later functions recognise a luma-only buffer.
    std::memset(f, 0, sizeof(*f));
    f->width = width;
    f->height = height;
    f->lumaStride = (width + 2 * kVP6LumaBorder + 15) & ~15;
    f->chromaWidth = width / 2;
    f->chromaHeight = height / 2;
    // The 48 added here is both chroma borders together, 2 * 24. A width of 16 gives 48 + 8 = 56,
    // rounded up to 64.
    f->chromaStride = (kVP6LumaBorder + width / 2 + 15) & ~15;
    f->border = kVP6LumaBorder;
    auto* alloc = static_cast<uint8_t*>(VP6Alloc32(kLeadGuard + PixelBytes(*f, lumaOnly)));
    if (alloc == nullptr) {
        VP6AlignedFree(f);
        return nullptr;
    }
    // Cleared, not left as allocated: a frame whose macroblocks stop early at a vector outside
    // the window shows what the frame buffer held, which must never be stale memory.
    std::memset(alloc, 0, kLeadGuard + PixelBytes(*f, lumaOnly));
    // Points past the guard, so the destroy function has to step back by the same amount to free
    // the address that was allocated.
    f->block = alloc + kLeadGuard;
    f->y = f->block + static_cast<ptrdiff_t>(kVP6LumaBorder) * f->lumaStride + kVP6LumaBorder;
    if (!lumaOnly) {
        uint8_t* chroma = f->block + static_cast<ptrdiff_t>(f->lumaStride) * (height + 2 * kVP6LumaBorder);
        f->u = chroma + static_cast<ptrdiff_t>(kVP6ChromaBorder) * f->chromaStride + kVP6ChromaBorder;
        f->v = f->u + static_cast<ptrdiff_t>(f->chromaStride) * (f->chromaHeight + 2 * kVP6ChromaBorder);
    }
    return f;
}

void VP6FrameBufferDestroy(VP6FrameBuffer* frame) {
    if (frame == nullptr) return;
    VP6AlignedFree(frame->block - kLeadGuard);
    VP6AlignedFree(frame);
}

void VP6ExtendBorders(VP6FrameBuffer* frame, bool lumaOnly) {
    // An empty picture has no edge samples to repeat.
    if (frame->width <= 0 || frame->height <= 0) return;
    ExtendPlane(frame->y, frame->width, frame->height, frame->lumaStride, kVP6LumaBorder);
    if (lumaOnly || frame->u == nullptr) return;
    ExtendPlane(frame->u, frame->chromaWidth, frame->chromaHeight, frame->chromaStride, kVP6ChromaBorder);
    ExtendPlane(frame->v, frame->chromaWidth, frame->chromaHeight, frame->chromaStride, kVP6ChromaBorder);
}

// The picture size comes from the source frame while each side uses its own stride, so golden must
// be at least as large as the source.
void VP6CopyToGolden(const VP6FrameBuffer* frame, VP6FrameBuffer* golden, bool lumaOnly) {
    CopyPlane(frame->y, frame->lumaStride, golden->y, golden->lumaStride, frame->width, frame->height);
    if (!lumaOnly && frame->u != nullptr && golden->u != nullptr) {
        CopyPlane(frame->u, frame->chromaStride, golden->u, golden->chromaStride, frame->chromaWidth,
                  frame->chromaHeight);
        CopyPlane(frame->v, frame->chromaStride, golden->v, golden->chromaStride, frame->chromaWidth,
                  frame->chromaHeight);
    }
    VP6ExtendBorders(golden, lumaOnly);
}

}  // namespace codecs
