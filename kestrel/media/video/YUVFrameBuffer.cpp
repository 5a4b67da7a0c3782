/*
 * Holds one picture's planes, either in a block of its own or as borrowed pointers into a caller's
 * picture, and converts decoder pictures into its own planes. `owned` tells the two states apart
 * and decides whether a block may be reused. Reset, Copy and ConvertFrom get their block from
 * Allocate, which reads the height member, so the geometry is set before it is called. A failed
 * allocation ends in Clear, leaving null planes and a zero size. The scratch area and the colour
 * converter are cached apart from the planes and outlive a Clear.
 */
#include "kestrel/media/video/YUVFrameBuffer.h"

#include <cstring>

#include "gc/FixedMalloc.h"
#include "kestrel/media/yuv/ColorConverter.h"

namespace KestrelVideo {

namespace {

using corvex::FixedMalloc;

constexpr int kPlanePartition = FixedMalloc::kData;

// The mask needs a power of two: 100 rounded to 16 gives 112. An alignment of 0 returns the value
// unchanged.
uint32_t RoundUp(uint32_t value, uint32_t alignment) {
    return alignment ? (value + alignment - 1) & ~(alignment - 1) : value;
}

// Rounds up so that an odd last luma row still has chroma: 5 luma rows need 3.
uint32_t ChromaRows(uint32_t height) { return (height + 1) / 2; }

uint8_t* AllocPlanes(size_t bytes) {
    return static_cast<uint8_t*>(FixedMalloc::allocInPartition(bytes, FixedMalloc::kCanFail, kPlanePartition));
}

}  // namespace

YUVFrameBuffer::~YUVFrameBuffer() {
    FreeAllocation();
    FixedMalloc::freeInPartition(scratch, kPlanePartition);
    if (converter) codecs::DestroyColorConverter(converter);
}

// Leaves `planes` pointing into the freed block, so every caller but the destructor has to refill
// or clear them afterwards.
void YUVFrameBuffer::FreeAllocation() {
    FixedMalloc::freeInPartition(allocation, kPlanePartition);
    allocation = nullptr;
    owned = false;
}

// Back to an empty picture. Crop, sample aspect, colour description, converter and scratch area
// stay as they are.
void YUVFrameBuffer::Clear() {
    FreeAllocation();
    allocatedHeight_ = 0;
    width = height = alignment = 0;
    planes = Planes{};
    format = kNone;
    lockCount = 0;
}

void YUVFrameBuffer::ResetGeometry(uint32_t w, uint32_t h) {
    width = w;
    height = h;
    sarWidth = sarHeight = 1;
    cropLeft = cropRight = cropTop = cropBottom = 0;
}

// Lays Y, U, V and A one after another in a single block for the current `height`; the caller sets
// that first and records allocatedHeight_ after success. `align` must be a power of two. For 480
// rows with strides 640 and 320, no alpha and an alignment of 16, the block is 307200 + 2 * 76800
// + 15 = 460815 bytes.
bool YUVFrameBuffer::Allocate(int32_t strideY, int32_t strideUV, int32_t strideA, uint32_t align) {
    FreeAllocation();
    if (strideY < 0 || strideUV < 0 || strideA < 0 || align == 0) {
        Clear();
        return false;
    }
    // The products are taken in 64 bits, so large strides cannot wrap around before the 2 GiB
    // limit below is tested.
    const uint64_t lumaBytes = uint64_t{height} * static_cast<uint32_t>(strideY);
    const uint64_t chromaBytes = uint64_t{ChromaRows(height)} * static_cast<uint32_t>(strideUV);
    const uint64_t alphaBytes = uint64_t{height} * static_cast<uint32_t>(strideA);
    const uint64_t total = align + lumaBytes + alphaBytes + 2 * chromaBytes - 1;
    if (total > (uint64_t{1} << 31)) {
        Clear();
        return false;
    }
    allocation = AllocPlanes(static_cast<size_t>(total));
    if (!allocation) {
        Clear();
        return false;
    }
    // The align - 1 extra bytes leave room to move the start up to the boundary. The later planes
    // fall on it too when the strides are multiples of the alignment, as Reset makes them.
    auto* y = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(allocation) + align - 1) & ~uintptr_t{align - 1});
    planes.Y = y;
    planes.U = y + lumaBytes;
    planes.V = planes.U + chromaBytes;
    planes.A = strideA ? planes.V + chromaBytes : nullptr;
    planes.strideY = strideY;
    planes.strideU = planes.strideV = strideUV;
    planes.strideA = strideA;
    alignment = align;
    owned = true;
    return true;
}

bool YUVFrameBuffer::Reset(uint32_t fmt, uint32_t w, uint32_t h, uint32_t align, int32_t strideA, int32_t strideY,
                           int32_t strideUV) {
    // RoundUp and the address mask in Allocate work only with a power of two, hence the bit test.
    if (align == 0 || (align & (align - 1)) || w > 0x10000 || h > 0x10000) {
        Clear();
        return false;
    }
    format = fmt;
    ResetGeometry(w, h);
    const bool alpha = fmt == kPlanarAlpha || fmt == kConvertedAlpha;
    if (strideA == 0 && alpha) strideA = static_cast<int32_t>(w);
    if (!alpha) strideA = 0;
    if (strideY == 0) strideY = static_cast<int32_t>(w);
    if (strideUV == 0) strideUV = static_cast<int32_t>((w + 1) / 2);
    // Strides left at 0 were filled in from the width above. A width of 100 with an alignment of
    // 16 gives a luma stride of 112, and 50 chroma samples become a stride of 64.
    strideA = static_cast<int32_t>(RoundUp(static_cast<uint32_t>(strideA), align));
    strideY = static_cast<int32_t>(RoundUp(static_cast<uint32_t>(strideY), align));
    strideUV = static_cast<int32_t>(RoundUp(static_cast<uint32_t>(strideUV), align));
    // The layout depends on strides, height and alignment, not on the width, so another width with
    // the same strides keeps the block. The old samples and the lock count then stay too.
    if (owned && planes.strideY == strideY && planes.strideU == strideUV && planes.strideA == strideA &&
        alignment == align && allocatedHeight_ == h)
        return true;
    FreeAllocation();
    planes = Planes{};
    lockCount = 0;
    if (!Allocate(strideY, strideUV, strideA, align)) return false;
    format = fmt;
    width = w;
    height = h;
    allocatedHeight_ = h;
    return true;
}

// Borrows the source's planes without copying, so they must stay valid for as long as this buffer
// points at them. With `owned` false, a later Reset, Copy or ConvertFrom makes a new block instead
// of writing into the borrowed one. A width or height of 0 takes the source's.
void YUVFrameBuffer::Attach(const SourcePicture* source, uint32_t w, uint32_t h) {
    if (!source) return;
    FreeAllocation();
    ResetGeometry(w ? w : static_cast<uint32_t>(source->width), h ? h : static_cast<uint32_t>(source->height));
    planes.Y = source->planes[0];
    planes.U = source->planes[1];
    planes.V = source->planes[2];
    planes.A = source->planes[3];
    planes.strideY = source->strideY;
    planes.strideU = planes.strideV = source->strideUV;
    planes.strideA = source->strideA;
    format = source->strideA ? kPlanarAlpha : kPlanar;
    alignment = 0;
}

// Copies whole rows including their padding, which is why the source's strides are taken over
// unchanged and each source plane must be readable for stride times rows. An unusable source
// empties the buffer; a null one leaves it as it was.
void YUVFrameBuffer::Copy(const SourcePicture* source, uint32_t w, uint32_t h) {
    if (!source) return;
    w = w ? w : static_cast<uint32_t>(source->width);
    h = h ? h : static_cast<uint32_t>(source->height);
    const bool alpha = source->strideA != 0 && source->planes[3];
    if (w == 0 || h == 0 || source->strideY <= 0 || source->strideUV <= 0 || source->strideA < 0 ||
        !source->planes[0] || !source->planes[1] || !source->planes[2] || h > 0x10000) {
        Clear();
        return;
    }
    // Zero without a usable alpha plane, so that Allocate leaves A null and the reuse test expects
    // a block without alpha.
    const int32_t strideA = alpha ? source->strideA : 0;
    const bool reuse = owned && planes.strideY == source->strideY && planes.strideU == source->strideUV &&
                       planes.strideA == strideA && allocatedHeight_ == h;
    ResetGeometry(w, h);
    if (!reuse) {
        FreeAllocation();
        // The old planes are gone: an allocation failure must leave nothing to read.
        planes = Planes{};
        if (!Allocate(source->strideY, source->strideUV, strideA, 4)) return;
        allocatedHeight_ = h;
    }
    std::memcpy(planes.Y, source->planes[0], size_t{h} * static_cast<uint32_t>(source->strideY));
    const size_t chroma = size_t{ChromaRows(h)} * static_cast<uint32_t>(source->strideUV);
    std::memcpy(planes.U, source->planes[1], chroma);
    std::memcpy(planes.V, source->planes[2], chroma);
    if (alpha) std::memcpy(planes.A, source->planes[3], size_t{h} * static_cast<uint32_t>(strideA));
    format = alpha ? kPlanarAlpha : kPlanar;
}

// A converter is built for one matrix and range, so a change of either destroys it and
// GetConverter makes the next on demand. Pointers handed out earlier are invalid after that. A
// matrix of -1 counts as 0.
void YUVFrameBuffer::SetColour(int32_t matrix, bool full) {
    const uint32_t m = matrix == -1 ? 0u : static_cast<uint32_t>(matrix);
    if ((m != colourMatrix || static_cast<uint8_t>(full) != fullRange) && converter) {
        codecs::DestroyColorConverter(converter);
        converter = nullptr;
    }
    colourMatrix = m;
    fullRange = full;
}

codecs::ColorConverter_t* YUVFrameBuffer::GetConverter() {
    // The converter numbers its standards as the frames do: 1 BT.709, 2 SMPTE 240M, 3 FCC, else BT.601.
    if (!converter) converter = codecs::CreateColorConverter(static_cast<int32_t>(colourMatrix), fullRange != 0);
    return converter;
}

// Grows but never shrinks. Growing frees the old area first, so its contents and any pointer from
// an earlier call are lost. After a failure the size is 0, and the next call tries again.
uint8_t* YUVFrameBuffer::Scratch(uint32_t size) {
    if (scratchSize < size) {
        FixedMalloc::freeInPartition(scratch, kPlanePartition);
        scratch = AllocPlanes(size);
        scratchSize = scratch ? size : 0;
    }
    return scratch;
}

namespace {

// Packed 4:2:2 lines in pairs into planar 4:2:0: the first line of a pair gives luma and
// chroma, the second luma only; a last odd line is left out.
void PackedToPlanar(const uint8_t* src, int32_t srcStride, bool uyvy, int32_t w, int32_t h, uint8_t* y, int32_t yStride,
                    uint8_t* u, uint8_t* v, int32_t cStride) {
    const int lumaAt = uyvy ? 1 : 0, uAt = uyvy ? 0 : 1, vAt = uyvy ? 2 : 3;
    for (int32_t row = 0; row + 1 < h; row += 2) {
        const uint8_t* first = src + static_cast<ptrdiff_t>(row) * srcStride;
        const uint8_t* second = first + srcStride;
        uint8_t* y0 = y + static_cast<ptrdiff_t>(row) * yStride;
        uint8_t* y1 = y0 + yStride;
        uint8_t* uRow = u + static_cast<ptrdiff_t>(row / 2) * cStride;
        uint8_t* vRow = v + static_cast<ptrdiff_t>(row / 2) * cStride;
        if (uyvy) {
            SplitUYVYRow(first, y0, uRow, vRow, w);
            LumaOfUYVYRow(second, y1, w);
        } else {
            SplitYUYVRow(first, y0, uRow, vRow, w);
            LumaOfYUYVRow(second, y1, w);
        }
        // The row converters leave a trailing odd pixel; its pair is half there.
        if (w & 1) {
            // With w = 5 in YUYV order, x is 4: luma comes from byte 8, U from byte 9 and V from
            // byte 11, and the chroma goes to column 2. The source row must therefore hold the
            // full four bytes of the last pair.
            const int32_t x = w - 1;
            y0[x] = first[2 * x + lumaAt];
            y1[x] = second[2 * x + lumaAt];
            uRow[x / 2] = first[2 * x + uAt];
            vRow[x / 2] = first[2 * x + vAt];
        }
    }
}

// The mean is rounded down: 10 and 13 give 11.
void BlendInto(uint8_t* above, const uint8_t* row, int32_t n) {
    for (int32_t i = 0; i < n; ++i) above[i] = static_cast<uint8_t>((above[i] + row[i]) >> 1);
}

// Rows of one plane into the buffer's plane, copied when the widths agree, else resampled.
void PlaneRows(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t rows, uint8_t* dst, int32_t dstStride,
               int32_t dstWidth, bool blend, uint8_t* line) {
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* out = dst + static_cast<ptrdiff_t>(r) * dstStride;
        const uint8_t* in = src + static_cast<ptrdiff_t>(r) * srcStride;
        if (srcWidth == dstWidth) {
            // Source and target are the same row when ConvertFrom has already unpacked into the
            // planes; only the blending is left to do then.
            if (in != out) std::memcpy(out, in, static_cast<size_t>(dstWidth));
        } else {
            ScaleRow(out, in, dstWidth, srcWidth, line);
        }
        // The row above is blended only once this row is written, and this row is still unblended,
        // so each row mixes with its original successor. Rows of 10, 20 and 30 become 15, 25 and
        // 30; the last has no successor and stays.
        if (blend && r > 0) BlendInto(out - dstStride, out, dstWidth);
    }
}

}  // namespace

bool YUVFrameBuffer::ConvertFrom(const uint8_t* const sourcePlanes[3], const int32_t sourceStrides[3],
                                 const int32_t crop[4], uint32_t w, uint32_t h, uint32_t sourceFormat, uint32_t flags) {
    // An owned buffer keeps its size, and w and h describe only the source. Otherwise the buffer
    // takes the source's size before cropping.
    if (!owned) {
        ResetGeometry(w, h);
        planes = Planes{};
        if (w == 0 || h == 0 || w > 0x10000 || h > 0x10000 ||
            !Allocate(sourceStrides[0], sourceStrides[1], sourceStrides[2], 4)) {
            Clear();
            return false;
        }
        allocatedHeight_ = h;
    }
    format = kConverted;
    // The order here is left, right, top, bottom, unlike the left, top, right, bottom of
    // VideoPlane::SetCrop.
    const int32_t left = crop[0], right = crop[1], top = crop[2], bottom = crop[3];
    const int32_t cw = static_cast<int32_t>(w) - left - right;
    const int32_t ch = static_cast<int32_t>(h) - top - bottom;
    if (left < 0 || right < 0 || top < 0 || bottom < 0 || cw <= 0 || ch <= 0 || !sourcePlanes[0]) return false;
    const int32_t bw = static_cast<int32_t>(width), bh = static_cast<int32_t>(height);
    const bool exact = cw == bw && ch == bh;
    // Never more rows than the buffer holds.
    const int32_t rows = ch < bh ? ch : bh;

    const uint8_t* srcY = sourcePlanes[0] + static_cast<ptrdiff_t>(top) * sourceStrides[0];
    const uint8_t* srcU = sourcePlanes[1];
    const uint8_t* srcV = sourcePlanes[2];
    int32_t strideY = sourceStrides[0], strideU = sourceStrides[1], strideV = sourceStrides[2];
    int32_t lumaLeft = left, chromaLeft = left / 2, chromaTop = top / 2;

    if (sourceFormat == kSourceUYVY || sourceFormat == kSourceYUYV) {
        const bool uyvy = sourceFormat == kSourceUYVY;
        const uint8_t* packed = srcY + static_cast<ptrdiff_t>(left) * 2;
        if (exact) {
            PackedToPlanar(packed, strideY, uyvy, cw, ch, planes.Y, planes.strideY, planes.U, planes.V, planes.strideU);
            // The planes are complete unless a flag asks for more; in that case they become their
            // own source for the PlaneRows calls below.
            if (!(flags & (kBlendLines | kScaleThroughLine))) return true;
            srcY = planes.Y;
            srcU = planes.U;
            srcV = planes.V;
            strideY = planes.strideY;
            strideU = strideV = planes.strideU;
        } else {
            // Luma rows are padded to 32 bytes and chroma rows to half of that. For a 100 x 50
            // crop, ls is 128 and cs is 64, and the planes take 6400 + 2 * 1600 = 9600 of the 9824
            // bytes asked for. The extra row covers the rounded-up chroma of an odd height, the 32
            // bytes the alignment.
            const int32_t ls = (cw + 31) & ~31, cs = ls / 2;
            uint8_t* area = Scratch(static_cast<uint32_t>((ls + cs) * (ch + 1) + 32));
            if (!area) return false;
            auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(area) + 15) & ~uintptr_t{15});
            uint8_t* y = base;
            uint8_t* u = y + static_cast<ptrdiff_t>(ls) * ch;
            uint8_t* v = u + static_cast<ptrdiff_t>(cs) * ((ch + 1) / 2);
            PackedToPlanar(packed, strideY, uyvy, cw, ch, y, ls, u, v, cs);
            srcY = y;
            srcU = u;
            srcV = v;
            strideY = ls;
            strideU = strideV = cs;
        }
        // The unpacked planes start at the crop's corner already, so applying the offsets again
        // would shift the picture.
        lumaLeft = chromaLeft = chromaTop = 0;
    }

    uint8_t* line = nullptr;
    if (cw != bw && (flags & kScaleThroughLine)) {
        // One line serves luma and chroma, as chroma rows are never wider than cw; the 32 bytes
        // leave ScaleRow room to align its copy. Each return from here on has to free it.
        line = AllocPlanes(static_cast<size_t>(cw) + 32);
        if (!line) return false;
    }
    const bool blend = flags & kBlendLines;
    // Only luma is blended; the chroma calls pass false.
    PlaneRows(srcY + lumaLeft, strideY, cw, rows, planes.Y, planes.strideY, bw, blend, line);

    const int32_t ccw = (cw + 1) / 2, cbw = (bw + 1) / 2, crows = (rows + 1) / 2;
    if (sourceFormat == kSourceBiPlanar && srcU) {
        // Split the interleaved chroma rows into U and V first.
        const bool direct = ccw == cbw;
        // When the chroma must be resampled, the split rows go to scratch with half the luma
        // stride, rounded up to 16: 1920 gives 960.
        const int32_t splitStride = direct ? planes.strideU : ((sourceStrides[0] + 31) / 32) * 16;
        uint8_t* u = planes.U;
        uint8_t* v = planes.V;
        if (!direct) {
            // Scratch may free its old area here, which is harmless to the source pointers: only
            // the packed formats point them into it, and those do not reach this branch.
            uint8_t* area = Scratch(static_cast<uint32_t>(2 * splitStride * crows + 32));
            if (!area) {
                FixedMalloc::freeInPartition(line, kPlanePartition);
                return false;
            }
            u = area;
            v = area + static_cast<ptrdiff_t>(splitStride) * crows;
        }
        // A U V pair takes two bytes, so a left crop of 10 pixels is 5 pairs and again 10 bytes.
        const uint8_t* uv = srcU + static_cast<ptrdiff_t>(chromaTop) * strideU + 2 * chromaLeft;
        for (int32_t r = 0; r < crows; ++r) {
            const uint8_t* in = uv + static_cast<ptrdiff_t>(r) * strideU;
            uint8_t* uo = u + static_cast<ptrdiff_t>(r) * splitStride;
            uint8_t* vo = v + static_cast<ptrdiff_t>(r) * splitStride;
            SplitUVRow(in, uo, vo, ccw);
        }
        if (!direct) {
            PlaneRows(u, splitStride, ccw, crows, planes.U, planes.strideU, cbw, false, line);
            PlaneRows(v, splitStride, ccw, crows, planes.V, planes.strideV, cbw, false, line);
        }
    } else if (srcU && srcV) {
        // Reached by separate U and V planes, whether they came from the caller or were unpacked
        // above.
        PlaneRows(srcU + static_cast<ptrdiff_t>(chromaTop) * strideU + chromaLeft, strideU, ccw, crows, planes.U,
                  planes.strideU, cbw, false, line);
        PlaneRows(srcV + static_cast<ptrdiff_t>(chromaTop) * strideV + chromaLeft, strideV, ccw, crows, planes.V,
                  planes.strideV, cbw, false, line);
    }
    FixedMalloc::freeInPartition(line, kPlanePartition);
    return true;
}

}  // namespace KestrelVideo
