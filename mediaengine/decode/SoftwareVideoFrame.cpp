/*
 * Picture planes arrive in one of three ways: made by the first Lock, copied in by CopyPlanes, or
 * borrowed through AttachPlanes. In each case planes_ describes them, while storage_ is non-null
 * only for memory the picture must free itself. RenderRGB locks the planes, has the converter turn
 * one source row at a time into row_, and scales from there into the target. The colour settings
 * live in planes_, so they are handed to the converter when it is made and again by each
 * SetColorSpace.
 */
#include "mediaengine/decode/SoftwareVideoFrame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mediaengine/decode/ColorConverter.h"
#include "mediaengine/decode/PictureFactory.h"
#include "mediaengine/engine/Engine.h"

namespace {

// Largest plane block a picture allocates; larger sizes come only from bad input.
constexpr int64_t kMaxStorageBytes = int64_t{1} << 31;

// For sizes from zero up: 1921 bytes at align 16 give 1936 / 16 * 16 = 1936. The 64-bit sum lets a
// size near INT32_MAX round up without overflow.
int64_t RoundUp(int64_t bytes, int64_t align) { return (bytes + align - 1) / align * align; }

// Clearing the lowest set bit leaves zero only when a single bit was set: 16 & 15 is 0, but 24 &
// 23 is 16.
bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Copies row by row because the two strides may differ; the padding after rowBytes is not touched.
void CopyRows(uint8_t* to, int32_t toStride, const uint8_t* from, int32_t fromStride, int32_t rowBytes, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        std::memcpy(to + static_cast<int64_t>(r) * toStride, from + static_cast<int64_t>(r) * fromStride,
                    static_cast<size_t>(rowBytes));
    }
}

}  // namespace

SoftwareVideoFrame::SoftwareVideoFrame(int32_t width, int32_t height, int32_t format, int32_t alignment,
                                       IEngine* engine)
    : width_(width),
      height_(height),
      format_(format),
      alignment_(alignment),
      displayWidth_(width),
      displayHeight_(height),
      engine_(engine) {}

SoftwareVideoFrame::~SoftwareVideoFrame() {
    if (converter_) {
        // The converter goes back to whoever made it, so an engine that made one must outlive the
        // picture.
        if (engine_)
            engine_->DestroyComponent(converter_);
        else
            delete converter_;
    }
    // For attached planes storage_ is null and free does nothing, so the decoder's memory is left
    // alone.
    FreeStorage();
}

bool SoftwareVideoFrame::SetDisplaySize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return false;
    displayWidth_ = width;
    displayHeight_ = height;
    return true;
}

void SoftwareVideoFrame::GetColorSpace(int32_t* standard, bool* fullRange) {
    *standard = planes_.colorStandard;
    *fullRange = planes_.fullRange;
}

bool SoftwareVideoFrame::SetColorSpace(int32_t standard, bool fullRange) {
    // A standard of -1 is stored, and passed on, as 0.
    if (standard == -1) standard = 0;
    planes_.colorStandard = standard;
    planes_.fullRange = fullRange;
    if (converter_) converter_->SetColorSpace(standard, fullRange);
    return true;
}

bool SoftwareVideoFrame::RenderRGB(RGBRenderTarget& target) {
    if (!converter_) {
        converter_ = engine_ ? dynamic_cast<ColorConverter*>(engine_->CreateComponent(kColorConverter))
                             : new ColorConverter(nullptr);
        if (!converter_) return false;
        // A new converter has not seen settings made before it existed.
        converter_->SetColorSpace(planes_.colorStandard, planes_.fullRange);
    }
    // A stride under 4 bytes cannot hold even one 32-bit pixel; refusing it keeps width at 1 or
    // more for the divisions below.
    if (!target.pixels || target.stride < 4 || target.rows <= 0 || target.width <= 0) return false;
    if (!Lock()) return false;
    // The width is cut to what the stride holds and written back for the caller: a stride of 400
    // bytes with a width of 120 gives 100.
    const int32_t width = std::min(target.stride / 4, target.width);
    target.width = width;
    // Fractions of the content; a span past it is cut to it.
    const int64_t startX = std::clamp<int64_t>(int64_t(width_) * target.sourceX >> 16, 0, width_);
    const int64_t startY = std::clamp<int64_t>(int64_t(height_) * target.sourceY >> 16, 0, height_);
    // The positions are 16.16 fractions. With width_ 1920 and sourceX 32768, startX is 960; a
    // sourceWidth of 65536 asks for 1920 columns and is cut to the 960 that remain.
    const int64_t span = std::min<int64_t>(int64_t(width_) * std::max(target.sourceWidth, 0) >> 16, width_ - startX);
    const int64_t spanRows =
        std::min<int64_t>(int64_t(height_) * std::max(target.sourceHeight, 0) >> 16, height_ - startY);
    if (span <= 0 || spanRows <= 0) {
        // Each return after Lock has to undo it, or the lock count would stay raised.
        Unlock();
        return false;
    }
    row_.resize(size_t(span));
    // No source row can be -1, since startY is clamped to zero or more, so the first row is always
    // converted.
    int64_t previous = -1;
    uint8_t* rows = reinterpret_cast<uint8_t*>(target.pixels);
    for (int32_t i = 0; i < target.rows; ++i) {
        uint32_t* out = reinterpret_cast<uint32_t*>(rows + int64_t(i) * target.stride);
        // With 4 source rows on 8 target rows, i = 0 to 7 picks rows 0, 0, 1, 1, 2, 2, 3, 3. As i
        // stays below target.rows, the result stays below startY + spanRows.
        const int64_t source = startY + spanRows * i / target.rows;
        if (source == previous) {
            std::memcpy(out, rows + int64_t(i - 1) * target.stride, size_t(width) * 4);
            continue;
        }
        previous = source;
        converter_->ConvertRow(this, row_.data(), int32_t(startX), int32_t(source), int32_t(span));
        if (span == width) {
            std::memcpy(out, row_.data(), size_t(width) * 4);
        } else {
            // For a span of 1920 and a width of 640, j = 0, 1, 2 takes columns 0, 3, 6.
            for (int32_t j = 0; j < width; ++j) out[j] = row_[size_t(int64_t(j) * span / width)];
        }
    }
    Unlock();
    return true;
}

void SoftwareVideoFrame::FreeStorage() {
    std::free(storage_);
    storage_ = nullptr;
    // This clears the colour settings as well, which is why CopyPlanes and AttachPlanes set them
    // after their call to FreeStorage or Allocate.
    planes_ = PicturePlanes{};
}

bool SoftwareVideoFrame::Allocate(int32_t lumaBytes, int32_t chromaBytes, int32_t alphaBytes, int32_t rows,
                                  int32_t align) {
    if (!IsPowerOfTwo(align)) return false;
    const int64_t lumaStride = RoundUp(lumaBytes, align);
    const int64_t chromaStride = RoundUp(chromaBytes, align);
    const int64_t alphaStride = alphaBytes > 0 ? RoundUp(alphaBytes, align) : 0;
    // An unchanged layout keeps its block, old samples and lock count included. Attached planes
    // never match, because storage_ is null for them.
    if (storage_ && planes_.lumaStride == lumaStride && planes_.chromaStride == chromaStride &&
        planes_.alphaStride == alphaStride && planes_.rows == rows) {
        return true;
    }
    FreeStorage();
    // Odd heights round up, so the last luma row still has chroma: 1081 rows need 541.
    const int64_t chromaPlane = chromaStride * ((rows + 1) / 2);
    // Each plane size is a multiple of align, so every plane after an aligned Y starts aligned.
    const int64_t total = (lumaStride + alphaStride) * rows + 2 * chromaPlane + align - 1;
    // The old planes are already gone here, so a failure leaves the picture without any. For 1920
    // x 1080 at align 32 without alpha, total is 2073600 + 2 * 518400 + 31 = 3110431.
    if (lumaStride > INT32_MAX || total > kMaxStorageBytes) return false;
    storage_ = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(total)));
    if (!storage_) return false;
    const auto base = reinterpret_cast<uintptr_t>(storage_);
    // The spare align - 1 bytes in total make room for this shift. With align 32, a base remainder
    // of 8 moves y up by 24; a remainder of 0 gives 32 % 32, so no shift.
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
    // Planes that exist, own or attached, are returned as they are; only a picture without any
    // allocates.
    if (!planes_.y && !Allocate(width_, (width_ + 1) / 2, HasAlpha() ? width_ : 0, height_, alignment_)) {
        return nullptr;
    }
    ++lockCount_;
    return &planes_;
}

void SoftwareVideoFrame::Unlock() {
    // A surplus Unlock is ignored, and the last one keeps the planes for the next Lock.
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
    // A picture with alpha still gets its alpha plane when the source has none; nothing is copied
    // into it then.
    const int32_t alphaWidth = alpha ? std::min(width, source.alphaStride) : 0;
    // The size fields change only after this succeeds. The source must not lie in this picture's
    // own storage, which Allocate may free before the copy.
    if (!Allocate(width, (width + 1) / 2, HasAlpha() ? width : 0, source.rows, alignment_)) return false;
    width_ = width;
    height_ = source.rows;
    const int32_t chromaRows = (source.rows + 1) / 2;
    CopyRows(planes_.y, planes_.lumaStride, source.y, source.lumaStride, width, source.rows);
    CopyRows(planes_.cb, planes_.chromaStride, source.cb, source.chromaStride, chromaWidth, chromaRows);
    CopyRows(planes_.cr, planes_.chromaStride, source.cr, source.chromaStride, chromaWidth, chromaRows);
    if (alpha) CopyRows(planes_.alpha, planes_.alphaStride, source.alpha, source.alphaStride, alphaWidth, source.rows);
    // Through SetColorSpace: a converter made for the picture's earlier planes follows.
    SetColorSpace(source.colorStandard, source.fullRange);
    return true;
}

bool SoftwareVideoFrame::AttachPlanes(const PicturePlanes& source) {
    if (!source.y || !source.cb || !source.cr || source.rows <= 0 || source.lumaStride <= 0 ||
        source.chromaStride <= 0) {
        return false;
    }
    FreeStorage();
    // Only the pointers are taken, so the decoder must keep the memory valid while the picture
    // uses it. width_ stays as it was; only the height follows the source.
    planes_ = source;
    height_ = source.rows;
    SetColorSpace(source.colorStandard, source.fullRange);
    return true;
}

std::unique_ptr<VideoBuffer> SoftwarePictureFactory::CreatePicture(int32_t width, int32_t height, int32_t format,
                                                                   int32_t alignment, int32_t) {
    // The constructor checks nothing, and a bad alignment would otherwise show up only when the
    // first Lock fails.
    if (width <= 0 || height <= 0 || format < 1 || format > 4 || !IsPowerOfTwo(alignment)) return nullptr;
    return std::make_unique<SoftwareVideoFrame>(width, height, format, alignment, engine_);
}
