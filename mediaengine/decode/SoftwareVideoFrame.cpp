#include "mediaengine/decode/SoftwareVideoFrame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mediaengine/decode/PictureFactory.h"

namespace {

// Largest plane block a picture allocates; larger sizes come only from bad input.
constexpr int64_t kMaxStorageBytes = int64_t{1} << 31;

int64_t RoundUp(int64_t bytes, int64_t align) { return (bytes + align - 1) / align * align; }

bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

void CopyRows(uint8_t* to, int32_t toStride, const uint8_t* from, int32_t fromStride, int32_t rowBytes, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        std::memcpy(to + static_cast<int64_t>(r) * toStride, from + static_cast<int64_t>(r) * fromStride,
                    static_cast<size_t>(rowBytes));
    }
}

}  // namespace

SoftwareVideoFrame::SoftwareVideoFrame(int32_t width, int32_t height, int32_t format, int32_t alignment)
    : width_(width), height_(height), format_(format), alignment_(alignment) {}

SoftwareVideoFrame::~SoftwareVideoFrame() { FreeStorage(); }

void SoftwareVideoFrame::FreeStorage() {
    std::free(storage_);
    storage_ = nullptr;
    planes_ = PicturePlanes{};
}

bool SoftwareVideoFrame::Allocate(int32_t lumaBytes, int32_t chromaBytes, int32_t alphaBytes, int32_t rows,
                                  int32_t align) {
    if (!IsPowerOfTwo(align)) return false;
    const int64_t lumaStride = RoundUp(lumaBytes, align);
    const int64_t chromaStride = RoundUp(chromaBytes, align);
    const int64_t alphaStride = alphaBytes > 0 ? RoundUp(alphaBytes, align) : 0;
    if (storage_ && planes_.lumaStride == lumaStride && planes_.chromaStride == chromaStride &&
        planes_.alphaStride == alphaStride && planes_.rows == rows) {
        return true;
    }
    FreeStorage();
    const int64_t chromaPlane = chromaStride * ((rows + 1) / 2);
    // Each plane size is a multiple of align, so every plane after an aligned Y starts aligned.
    const int64_t total = (lumaStride + alphaStride) * rows + 2 * chromaPlane + align - 1;
    if (lumaStride > INT32_MAX || total > kMaxStorageBytes) return false;
    storage_ = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(total)));
    if (!storage_) return false;
    const auto base = reinterpret_cast<uintptr_t>(storage_);
    uint8_t* y = storage_ + ((align - base % align) % align);
    planes_.y = y;
    planes_.cb = y + lumaStride * rows;
    planes_.cr = planes_.cb + chromaPlane;
    planes_.alpha = alphaStride ? planes_.cr + chromaPlane : nullptr;
    planes_.lumaStride = static_cast<int32_t>(lumaStride);
    planes_.chromaStride = static_cast<int32_t>(chromaStride);
    planes_.alphaStride = static_cast<int32_t>(alphaStride);
    planes_.rows = rows;
    lockCount_ = 0;
    return true;
}

const PicturePlanes* SoftwareVideoFrame::Lock() {
    if (!planes_.y && !Allocate(width_, (width_ + 1) / 2, HasAlpha() ? width_ : 0, height_, alignment_)) {
        return nullptr;
    }
    ++lockCount_;
    return &planes_;
}

void SoftwareVideoFrame::Unlock() {
    if (lockCount_ > 0) --lockCount_;
}

bool SoftwareVideoFrame::CopyPlanes(const PicturePlanes& source) {
    if (!source.y || !source.cb || !source.cr || source.rows <= 0 || source.lumaStride <= 0 ||
        source.chromaStride <= 0 || width_ <= 0) {
        return false;
    }
    // Rows of a source narrower than the picture hold only their stride's worth.
    const int32_t width = std::min(width_, source.lumaStride);
    const int32_t chromaWidth = std::min((width + 1) / 2, source.chromaStride);
    const bool alpha = HasAlpha() && source.alpha && source.alphaStride > 0;
    const int32_t alphaWidth = alpha ? std::min(width, source.alphaStride) : 0;
    if (!Allocate(width, (width + 1) / 2, HasAlpha() ? width : 0, source.rows, alignment_)) return false;
    width_ = width;
    height_ = source.rows;
    const int32_t chromaRows = (source.rows + 1) / 2;
    CopyRows(planes_.y, planes_.lumaStride, source.y, source.lumaStride, width, source.rows);
    CopyRows(planes_.cb, planes_.chromaStride, source.cb, source.chromaStride, chromaWidth, chromaRows);
    CopyRows(planes_.cr, planes_.chromaStride, source.cr, source.chromaStride, chromaWidth, chromaRows);
    if (alpha) CopyRows(planes_.alpha, planes_.alphaStride, source.alpha, source.alphaStride, alphaWidth, source.rows);
    planes_.colorStandard = source.colorStandard;
    planes_.fullRange = source.fullRange;
    return true;
}

bool SoftwareVideoFrame::AttachPlanes(const PicturePlanes& source) {
    if (!source.y || !source.cb || !source.cr || source.rows <= 0 || source.lumaStride <= 0 ||
        source.chromaStride <= 0) {
        return false;
    }
    FreeStorage();
    planes_ = source;
    height_ = source.rows;
    return true;
}

std::unique_ptr<VideoBuffer> SoftwarePictureFactory::CreatePicture(int32_t width, int32_t height, int32_t format,
                                                                   int32_t alignment, int32_t) {
    if (width <= 0 || height <= 0 || format < 1 || format > 4 || !IsPowerOfTwo(alignment)) return nullptr;
    return std::make_unique<SoftwareVideoFrame>(width, height, format, alignment);
}
