/*
 * Turns YUV or RGB pictures into 32-bit pixels in main memory and lends those pixels to a
 * compositor. A YUV picture passes through UploadYUV, which first brings the plane's colour into
 * line, and then DeliverYUVFrame, whose announce, fill and mark steps depend on their order; a
 * decoder on the sink side writes straight to the address LockFrame returns. The two sides keep
 * separate buffers and separate handed-out pointers but share the plane's one lock. Nested calls
 * take that lock again on the same thread, so it has to be re-entrant. Pixels still lent out when
 * their buffer goes pass to the plane, which frees them at the compositor's next request or in its
 * own destructor.
 */
#include "kestrel/platform/mac/CPUVideoPlane.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/BackgroundWorkerPool.h"
#include "gc/GCHeap.h"
#include "kestrel/media/netstream/YUVToRGBMatrix.h"
#include "kestrel/media/yuv/ColorConverter.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/video/VideoPixels.h"

namespace coreplayer {

namespace {

// Blue-from-Cb coefficients of the converter's standards, and how close a matrix must come.
constexpr float kBT709BlueFromCb = 1.8556f;
constexpr float kSMPTE240BlueFromCb = 1.826f;
// The two coefficients above lie about 0.03 apart, so a match this tight cannot fit both.
constexpr float kCoefficientTolerance = 0.0001f;
// A video-range matrix carries the chroma range's 255 / 224 in its coefficients.
constexpr float kVideoChromaRange = 224.0f / 255.0f;
constexpr float kVideoRangeLumaOffset = 16.0f;
// The marks a plane kept on the processor paints: rows 1 to 4, four pixels from column 1 and
// four ending five before the right edge, opaque blue.
constexpr int32_t kMarkRows = 4;
constexpr int32_t kMarkPixels = 4;
constexpr uint8_t kMarkPattern[4] = {0xFF, 0x00, 0x00, 0xFF};

// Does nothing without a heap instance or for zero bytes, so callers need not test for either.
void AddExternal(uint64_t bytes)
{
    if (corvex::GCHeap* heap = corvex::GCHeap::instance(); heap && bytes) heap->addExternalMemory(bytes);
}

void RemoveExternal(uint64_t bytes)
{
    if (corvex::GCHeap* heap = corvex::GCHeap::instance(); heap && bytes) heap->removeExternalMemory(bytes);
}

}  // namespace

// ---- the buffer

struct CPUVideoPlane::CPUVideoBuffer::Conversion {
    // What ConvertRows needs besides the band itself. It sits on FillYUV's stack and holds
    // borrowed pointers, so it must not be kept beyond that call.
    const codecs::ColorConverter_t* converter;
    const unsigned char* const* planes;
    int32_t lumaStride;
    int32_t chromaStride;
    int32_t firstRow;
};

// The converter and the matrix start at standard 0, video range, which matches the initial
// colourSpace_ and fullRange_; DeliverYUVFrame relies on that match when it recomputes the matrix
// only on a change. SetSize finds no pixels yet and therefore allocates whatever the size.
CPUVideoPlane::CPUVideoBuffer::CPUVideoBuffer(CPUVideoPlane* plane, int32_t width, int32_t height) : plane_(plane)
{
    converter_ = codecs::CreateColorConverter(0, false);
    ComputeYUVToRGBMatrix(0, false, matrix_);
    SetSize(width, height);
}

CPUVideoPlane::CPUVideoBuffer::~CPUVideoBuffer()
{
    codecs::DestroyColorConverter(converter_);
    // The plane must still be alive here: its lock guards the pixels, and DropPixels asks it
    // whether they are lent out.
    CriticalSectionLock hold(plane_->lock);
    DropPixels();
}

void CPUVideoPlane::CPUVideoBuffer::Unaccount()
{
    RemoveExternal(accountedBytes_);
    // Zeroing the count makes a second call harmless, so the same bytes are not taken off the
    // heap's total twice.
    accountedBytes_ = 0;
}

void CPUVideoPlane::CPUVideoBuffer::DropPixels()
{
    if (!pixels_) return;
    // The bytes stop counting once the buffer lets go of them, whoever frees them.
    Unaccount();
    // On true the plane has taken ownership and frees the pixels later; freeing them here as well
    // would pull them from under the compositor.
    if (!plane_->AdoptIfHandedOut(pixels_)) FreePixels(pixels_);
    pixels_ = nullptr;
}

// Replaces the pixels unless the size is unchanged, so an address obtained earlier from
// GetPixelAddress is stale after a real resize. The old content is not carried over.
bool CPUVideoPlane::CPUVideoBuffer::SetSize(int32_t width, int32_t height)
{
    CriticalSectionLock hold(plane_->lock);
    // 1. Same size.
    if (width == width_ && height == height_ && pixels_) return true;
    // 2. The old pixels go (or stay with the compositor until it comes back).
    DropPixels();
    // Even an empty size gets a PixelBuffer object, though without Init or bits. The other methods
    // call through pixels_ without a null test and look at the bits instead.
    pixels_ = new PixelBuffer();
    // 3. Opaque 32-bit pixels, locked for the buffer's life and counted by the collector.
    if (width > 0 && height > 0) {
        yuvMode_ = false;
        pixels_->Init(kPixel32, width, height);
        pixels_->producerFilled = true;
        pixels_->LockBits(true);
        if (pixels_->Bits()) {
            // Rows of 5120 bytes and a height of 720 count as 3,686,400 bytes. The figure is
            // stored so that Unaccount later removes exactly what was added, and it stays 0 when
            // no bits could be had.
            accountedBytes_ = uint64_t(pixels_->RowBytes()) * uint64_t(pixels_->Height());
            AddExternal(accountedBytes_);
        }
        markerPending_ = false;
        updated_ = false;
    }
    // 4.
    width_ = width;
    height_ = height;
    return true;
}

// Checks just the rectangle's top-left corner; xmax and ymax are not looked at, so the writer has
// to stay within the buffer's size itself. With a stride of 5120, the corner (10, 2) lies 2 * 5120
// + 4 * 10 = 10280 bytes into the pixels.
bool CPUVideoPlane::CPUVideoBuffer::GetPixelAddress(const SRECT& rect, uint8_t** pixels, int32_t* rowBytes)
{
    CriticalSectionLock hold(plane_->lock);
    yuvMode_ = false;
    pixels_->SetHasAlpha(true);
    uint8_t* bits = pixels_->GetBits();
    const int32_t stride = pixels_->RowBytes();
    // A rectangle outside the pixels has no address.
    if (!bits || rect.xmin < 0 || rect.ymin < 0 || rect.xmin >= width_ || rect.ymin >= height_) {
        *pixels = nullptr;
        *rowBytes = stride;
        return false;
    }
    *pixels = bits + int64_t(stride) * rect.ymin + 4 * int64_t(rect.xmin);
    *rowBytes = stride;
    return true;
}

bool CPUVideoPlane::CPUVideoBuffer::AnnounceYUV(const void* source)
{
    CriticalSectionLock hold(plane_->lock);
    // FillYUV converts nothing unless this flag is set, so the announcement has to come before the
    // fill.
    yuvMode_ = true;
    yuvSource_ = source;
    return true;
}

bool CPUVideoPlane::CPUVideoBuffer::AnnounceRGB()
{
    CriticalSectionLock hold(plane_->lock);
    yuvMode_ = false;
    return true;
}

int32_t CPUVideoPlane::CPUVideoBuffer::ConverterKind() const { return converter_ ? converter_->standard : -1; }

bool CPUVideoPlane::CPUVideoBuffer::ConverterFullRange() const { return converter_ && converter_->fullRange; }

// Converts one row per converter call, so a band may begin on an odd row. Rows count from the top
// of the picture in both source and target: the plane pointers must address row 0, not firstRow.
// Two luma rows share a chroma row, so rows 6 and 7 both read chroma row 3.
void CPUVideoPlane::CPUVideoBuffer::ConvertRows(const ::VideoRowBand& band)
{
    const auto& c = *static_cast<const Conversion*>(band.source);
    for (int32_t i = band.first; i < band.end; ++i) {
        const int32_t row = c.firstRow + i;
        const int64_t chromaRow = int64_t(row / 2) * c.chromaStride;
        codecs::ConvertTarget target{codecs::ConvertTarget::kPixels32, band.width, 1, 0, uint32_t(band.rowBytes),
                                     band.base + int64_t(row) * band.rowBytes};
        codecs::ConvertYUV420ToRGB32(c.converter, band.width, 1, c.lumaStride, c.chromaStride,
                                     c.planes[0] + int64_t(row) * c.lumaStride, c.planes[1] + chromaRow,
                                     c.planes[2] + chromaRow, &target);
    }
}

// Returns true on each path, including those that convert nothing, so the result does not tell
// whether pixels were written.
bool CPUVideoPlane::CPUVideoBuffer::FillYUV(const unsigned char** planes, int32_t firstRow, int32_t rowCount,
                                            int32_t lumaStride, int32_t chromaStride, int32_t unused)
{
    KESTREL_PROFILE_FUNCTION();
    (void)unused;
    // 1. Rows past the buffer's end are cut.
    int32_t rows = rowCount;
    if (firstRow < 0) return true;
    // The sum is taken in 64 bits so that a huge rowCount cannot overflow. With a height of 720,
    // firstRow 700 and rowCount 64, 20 rows remain.
    if (int64_t(firstRow) + rowCount > height_) rows = height_ - firstRow;
    if (rows <= 0) return true;
    // 2.
    uint8_t* bits = pixels_->Format() == kPixelVideo ? pixels_->Bits() : pixels_->GetBits();
    // 3. Without pixels the compositor keeps showing the previous content.
    if (bits && yuvMode_ && planes && planes[0] && planes[1] && planes[2]) {
        int32_t kind = 0;
        bool fullRange = false;
        // The standard and range come from the plane, not from the frame being delivered, and are
        // looked up again for each fill because the plane's colour may have changed since the last
        // one.
        plane_->ConversionKind(&kind, &fullRange);
        if (!converter_)
            converter_ = codecs::CreateColorConverter(kind, fullRange);
        else
            codecs::SetupColorConverter(converter_, kind, fullRange);
        if (!converter_) return true;
        const Conversion conversion{converter_, planes, lumaStride, chromaStride, firstRow};
        // Chroma pairs stay whole: the width is taken even.
        const ::VideoRowBand whole{&ConvertRows, &conversion, bits, pixels_->RowBytes(), width_ & ~1, 0, rows};
        // Small fills get no pool, since SplitRows would give workers nothing below kWorkerRows
        // anyway.
        BackgroundWorkerPool* pool = rows >= kWorkerRows ? plane_->workers : nullptr;
        ConvertVideoRowBands(whole, rows, pool, kMaxWorkers, [](int32_t total, int32_t idle) {
            VideoBandSplit split{};
            SplitRows(total, idle, &split.partRows, &split.workerParts);
            return split;
        });
    }
    // 4.
    updated_ = true;
    return true;
}

bool CPUVideoPlane::CPUVideoBuffer::FillRGB(const uint8_t* source, int32_t sourceStride, bool threeBytesPerPixel)
{
    KESTREL_PROFILE_FUNCTION();
    // 1.
    uint8_t* bits = pixels_->GetBits();
    // Only the width needs a test, because the last-pixel copy below uses width_ - 1; a height of
    // zero simply runs no rows.
    if (!bits || !source || width_ <= 0) return true;
    const int32_t rowBytes = pixels_->RowBytes();
    // 2. A triple's four bytes hold the next triple's first as the fourth, which an opaque
    // buffer never reads; the last pixel of a row takes only its own three.
    for (int32_t y = 0; y < height_; ++y) {
        // The 64-bit product also keeps a negative stride right: source then points at the top row
        // and later rows lie at lower addresses.
        const uint8_t* from = source + int64_t(y) * sourceStride;
        uint8_t* to = bits + int64_t(y) * rowBytes;
        if (threeBytesPerPixel) {
            // Stopping one pixel early keeps the four-byte read inside the source row. At width 3
            // the row has 9 bytes: the loop reads bytes 0 to 3 and 3 to 6, and the last copy reads
            // 6 to 8.
            for (int32_t x = 0; x + 1 < width_; ++x) std::memcpy(to + 4 * x, from + 3 * x, 4);
            std::memcpy(to + 4 * (width_ - 1), from + 3 * (width_ - 1), 3);
        } else {
            std::memcpy(to, from, size_t(width_) * 4);
        }
    }
    // 3.
    return true;
}

void CPUVideoPlane::CPUVideoBuffer::MarkFrame()
{
    CriticalSectionLock hold(plane_->lock);
    uint8_t* bits = pixels_->Bits();
    // The marks stay inside the pixels: a frame too small for them gets none.
    if (plane_->debugMarks && bits && height_ > kMarkRows && width_ >= kMarkPixels + 2) {
        const int32_t rowBytes = pixels_->RowBytes();
        for (int32_t r = 1; r <= kMarkRows; ++r) {
            // At width 100 the marks cover columns 1 to 4 and 95 to 98. At the smallest accepted
            // width, 6, both start at column 1 and coincide.
            for (int32_t column : {1, width_ - 5}) {
                uint8_t* at = bits + int64_t(rowBytes) * r + 4 * int64_t(column);
                for (int32_t p = 0; p < kMarkPixels; ++p) std::memcpy(at + 4 * p, kMarkPattern, 4);
            }
        }
    }
    markerPending_ = true;
    // DeliverYUVFrame announces the address of its caller's frame, so the pointer is dropped here
    // before that frame can go away.
    yuvSource_ = nullptr;
}

// The planes must hold the buffer's full height, since the row count is taken from height_. The
// plane's colour is set before delivery because FillYUV reads the conversion from the plane; a
// luma offset of 0 stands for full range in the comparison.
bool CPUVideoPlane::CPUVideoBuffer::UploadYUV(const uint8_t* const planes[3], int32_t lumaStride,
                                              int32_t chromaStride, int32_t colourIndex, bool fullRange)
{
    if (!planes || !planes[0] || !planes[1] || !planes[2] || colourIndex < 0 || colourIndex > 3) return false;
    if (plane_->colourIndex != colourIndex || (plane_->lumaOffset == 0) != fullRange)
        plane_->SetColorSpace(colourIndex, fullRange);
    CPUVideoFrame frame;
    for (int32_t i = 0; i < 3; ++i) frame.planes[i] = planes[i];
    frame.lumaStride = lumaStride;
    frame.chromaStride = chromaStride;
    frame.rowCount = height_;
    frame.colourSpace = colourIndex;
    frame.fullRange = fullRange;
    if (!DeliverYUVFrame(frame) || !pixels_) return false;
    // Counted after delivery, across all of the plane's buffers, so a reader of CurrentYUV can
    // tell that a new picture has arrived.
    ++plane_->uploads_;
    if (plane_->keepYUV.load(std::memory_order_relaxed)) {
        // Chroma sizes round up, so an odd edge keeps its chroma sample: a 5 x 3 picture needs 15
        // luma bytes and 2 * 3 * 2 = 12 chroma bytes, 27 in all.
        const size_t w = size_t(width_), h = size_t(height_), cw = (w + 1) / 2, ch = (h + 1) / 2;
        keptYUV_.resize(w * h + 2 * cw * ch);
        uint8_t* out = keptYUV_.data();
        // Drops the stride's padding and moves `out` on past what it wrote, so the order of the
        // three calls below sets the layout KeptYUV expects.
        auto copy = [&out](const uint8_t* from, int32_t stride, size_t rowBytes, size_t rows) {
            for (size_t y = 0; y < rows; ++y, out += rowBytes)
                std::memcpy(out, from + ptrdiff_t(y) * stride, rowBytes);
        };
        copy(planes[0], lumaStride, w, h);
        copy(planes[1], chromaStride, cw, ch);
        copy(planes[2], chromaStride, cw, ch);
    } else {
        // Emptying the copy makes KeptYUV report false instead of returning an older picture than
        // the pixels show.
        keptYUV_.clear();
    }
    CriticalSectionLock hold(plane_->lock);
    pixels_->cropMargins = {plane_->cropLeft, plane_->cropRight, plane_->cropTop, plane_->cropBottom};
    return true;
}

// The planes returned point into this buffer's own storage; they go stale at the next UploadYUV or
// when the buffer is destroyed. An empty copy, or one whose byte count does not fit the current
// size, gives false and leaves `out` untouched.
bool CPUVideoPlane::CPUVideoBuffer::KeptYUV(CPUVideoFrame* out) const
{
    const size_t w = size_t(width_), h = size_t(height_), cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (w == 0 || h == 0 || keptYUV_.size() != w * h + 2 * cw * ch) return false;
    *out = CPUVideoFrame{};
    out->planes[0] = keptYUV_.data();
    out->planes[1] = keptYUV_.data() + w * h;
    out->planes[2] = keptYUV_.data() + w * h + cw * ch;
    out->lumaStride = int32_t(w);
    out->chromaStride = int32_t(cw);
    out->rowCount = height_;
    out->colourSpace = colourSpace_;
    out->fullRange = fullRange_;
    return true;
}

// The announcement must come first, because FillYUV tests yuvMode_, and the marks last, because
// the conversion would paint over them. The frame's colour is merely remembered here; the
// conversion uses the plane's, which UploadYUV has made equal beforehand.
bool CPUVideoPlane::CPUVideoBuffer::DeliverYUVFrame(const CPUVideoFrame& frame)
{
    // 1.
    if (!AnnounceYUV(&frame)) return false;
    // 2.
    FillYUV(const_cast<const unsigned char**>(frame.planes), 0, frame.rowCount, frame.lumaStride, frame.chromaStride,
            frame.unused);
    // 3.
    MarkFrame();
    // 4. The buffer remembers the colour of the frames it shows.
    if (frame.colourSpace != colourSpace_ || frame.fullRange != fullRange_) {
        ComputeYUVToRGBMatrix(uint32_t(frame.colourSpace), frame.fullRange, matrix_);
        colourSpace_ = frame.colourSpace;
        fullRange_ = frame.fullRange;
    }
    return true;
}

// Clears the flag as it reports the change, so the smaller levels derived from the pixels are
// invalidated once per update rather than at each request.
PixelBuffer* CPUVideoPlane::CPUVideoBuffer::TakeUpdatedBits()
{
    CriticalSectionLock hold(plane_->lock);
    if (updated_) {
        updated_ = false;
        pixels_->InvalidateHalfLevels(nullptr);
    }
    return pixels_;
}

// ---- the plane

namespace {
// Atomic because the count is shared by all planes in the process, and no single plane's lock
// covers it.
std::atomic<int32_t> livePlanes{0};
}  // namespace

int32_t CPUVideoPlane::LiveCount() { return livePlanes.load(); }

CPUVideoPlane::CPUVideoPlane(View* view, VideoPlaneOwner* owner) : BufferedVideoPlane(owner), view_(view)
{
    bufferCount = 0;
    ++livePlanes;
}

// The buffers go first: their DropPixels marks any pixels still lent out as the plane's to free.
// The two FreeReturned calls then free them; run earlier, they would miss those pixels and leak
// them.
CPUVideoPlane::~CPUVideoPlane()
{
    --livePlanes;
    CriticalSectionLock hold(lock);
    for (int32_t i = 0; i < kMaxBuffers; ++i) DestroyBuffer(i);
    for (CPUVideoBuffer*& buffer : ring_) {
        delete buffer;
        buffer = nullptr;
    }
    FreeReturned(&handedOut_, &freeWhenReturned_);
    FreeReturned(&sinkHandedOut_, &sinkFreeWhenReturned_);
}

// 100 rows with 7 idle workers give parts of 100 / 8 = 12 rows: the workers take 84 and the caller
// the remaining 16. At the cap of 15 workers, the smallest split fill, 64 rows, still gives 4 rows
// each.
void CPUVideoPlane::SplitRows(int32_t rows, int32_t idle, int32_t* partRows, int32_t* workerParts)
{
    idle = std::clamp(idle, 0, kMaxWorkers);
    if (rows < kWorkerRows || idle == 0) {
        *partRows = rows;
        *workerParts = 0;
        return;
    }
    *partRows = rows / (idle + 1);
    *workerParts = idle;
}

// An occupied slot is emptied first, so pointers to its former buffer become invalid. bufferCount
// is one past the highest index used and does not shrink when a buffer is destroyed.
VideoPlaneBuffer* CPUVideoPlane::CreateBuffer(int32_t index, int32_t width, int32_t height)
{
    if (index < 0 || index >= kMaxBuffers) return nullptr;
    if (buffers[index]) DestroyBuffer(index);
    auto* buffer = new CPUVideoBuffer(this, width, height);
    buffers[index] = buffer;
    bufferCount = std::max(bufferCount, index + 1);
    return buffer;
}

void CPUVideoPlane::DestroyBuffer(int32_t index)
{
    if (index < 0 || index >= kMaxBuffers) return;
    // The compositor may be looking the buffer up on the main thread.
    CriticalSectionLock hold(lock);
    // Deleting an empty slot does nothing, so repeated calls are fine. currentIndex is left alone;
    // if it named this slot, BufferAt now gives null and the compositor gets no pixels.
    delete static_cast<CPUVideoBuffer*>(buffers[index]);
    buffers[index] = nullptr;
    inUse[index] = false;
}

void CPUVideoPlane::ReleaseBuffer(int32_t index) { DestroyBuffer(index); }

CPUVideoPlane::CPUVideoBuffer* CPUVideoPlane::BufferAt(int32_t index) const
{
    return index >= 0 && index < kMaxBuffers ? static_cast<CPUVideoBuffer*>(buffers[index]) : nullptr;
}

CPUVideoPlane::CPUVideoBuffer* CPUVideoPlane::GetBuffer(int32_t index, int32_t width, int32_t height)
{
    if (index < 0 || index >= kMaxBuffers) return nullptr;
    if (!buffers[index]) return static_cast<CPUVideoBuffer*>(CreateBuffer(index, width, height));
    return static_cast<CPUVideoBuffer*>(ResizeBuffer(index, width, height));
}

bool CPUVideoPlane::SetCurrentBuffer(VideoPlaneBuffer* buffer)
{
    if (!buffer) return false;
    for (int32_t i = 0; i < kMaxBuffers; ++i) {
        if (buffers[i] != buffer) continue;
        // Raised before FrameReady is told, because GetCurrentBits refuses an index at or beyond
        // bufferCount.
        bufferCount = std::max(bufferCount, i + 1);
        return FrameReady(buffer);
    }
    return false;
}

// The outputs are written only on success, and the planes in `out` are borrowed from the current
// buffer.
bool CPUVideoPlane::CurrentYUV(CPUVideoFrame* out, int32_t* width, int32_t* height, uint32_t* count) const
{
    const CPUVideoBuffer* current = currentIndex >= 0 ? BufferAt(currentIndex) : nullptr;
    if (!current || !current->KeptYUV(out)) return false;
    *width = current->GetWidth();
    *height = current->GetHeight();
    *count = uploads_;
    return true;
}

// The offset doubles as the range flag: UploadYUV and ConversionKind both read 0 as full range and
// anything else as video range.
void CPUVideoPlane::SetColorSpace(int32_t id, bool fullRange)
{
    float matrix[9];
    ComputeYUVToRGBMatrix(uint32_t(id), fullRange, matrix);
    SetColourMatrix(matrix, id + (fullRange ? kFullRangeCode : 0), fullRange ? 0.0f : kVideoRangeLumaOffset);
}

void CPUVideoPlane::ConversionKind(int32_t* kind, bool* fullRange) const
{
    *fullRange = lumaOffset == 0;
    // A plane told its colour space converts with that standard: its matrix also maps the
    // standard's primaries, so its coefficients no longer name the standard.
    if (colourIndex >= 0) {
        *kind = colourIndex;
        return;
    }
    // Without a colour index, the standard is recognised by the blue-from-Cb coefficient. A
    // video-range value of 2.1124 is scaled by 224 / 255 to 1.8556 and gives kind 1; a coefficient
    // that matches neither constant falls back to kind 0.
    float c = colourMatrix[1];
    if (lumaOffset != 0) c *= kVideoChromaRange;
    if (std::fabs(c - kBT709BlueFromCb) < kCoefficientTolerance)
        *kind = 1;
    else if (std::fabs(c - kSMPTE240BlueFromCb) < kCoefficientTolerance)
        *kind = 2;
    else
        *kind = 0;
}

// True transfers ownership, so the caller must then forget the pointer without freeing it. Both
// sides are checked because primary and sink buffers drop their pixels through this same call.
bool CPUVideoPlane::AdoptIfHandedOut(PixelBuffer* pixels)
{
    CriticalSectionLock hold(lock);
    if (pixels && pixels == handedOut_) {
        freeWhenReturned_ = true;
        return true;
    }
    if (pixels && pixels == sinkHandedOut_) {
        sinkFreeWhenReturned_ = true;
        return true;
    }
    return false;
}

void CPUVideoPlane::FreePixels(PixelBuffer* pixels)
{
    if (!pixels) return;
    // Undoes the lock that SetSize took for the buffer's life before the bits are freed.
    if (pixels->LockCount() > 0) pixels->UnlockBits();
    pixels->FreeBits(true);
    delete pixels;
}

void CPUVideoPlane::FreeReturned(PixelBuffer** handed, bool* freeWhenReturned)
{
    // Unmarked pixels still belong to a live buffer and must stay; the mark is what says the plane
    // owns them.
    if (*freeWhenReturned) {
        FreePixels(*handed);
        *handed = nullptr;
        *freeWhenReturned = false;
    }
}

// The pointer returned stays valid until the next request on the same side, even if its buffer is
// resized or destroyed meanwhile. Freeing must precede the assignment below, which overwrites the
// last pointer to adopted pixels.
PixelBuffer* CPUVideoPlane::HandOut(CPUVideoBuffer* buffer, PixelBuffer** handed, bool* freeWhenReturned)
{
    CriticalSectionLock hold(lock);
    // 1. What the compositor had before and no buffer keeps any more goes now.
    FreeReturned(handed, freeWhenReturned);
    // 2.
    *handed = buffer ? buffer->TakeUpdatedBits() : nullptr;
    return *handed;
}

PixelBuffer* CPUVideoPlane::GetCurrentBits()
{
    CriticalSectionLock hold(lock);
    CPUVideoBuffer* current = currentIndex >= 0 && currentIndex < bufferCount ? BufferAt(currentIndex) : nullptr;
    // Called even without a current buffer, so that adopted pixels from the previous request are
    // still freed.
    return HandOut(current, &handedOut_, &freeWhenReturned_);
}

// ---- the frame-sink side

void CPUVideoPlane::Sink::SetFrameSize(int32_t width, int32_t height)
{
    CriticalSectionLock hold(plane_->lock);
    // Used when LockFrame makes a ring buffer; one already made keeps its size until ReleaseAll.
    plane_->sinkWidth_ = width;
    plane_->sinkHeight_ = height;
}

bool CPUVideoPlane::Sink::LockFrame(const SRECT& rect, uint8_t** pixels, int32_t* rowBytes)
{
    CriticalSectionLock hold(plane_->lock);
    CPUVideoBuffer*& buffer = plane_->ring_[plane_->ringIndex_];
    // Made on first use with the size last set. If that size is empty the buffer has no bits, and
    // GetPixelAddress returns false.
    if (!buffer) buffer = new CPUVideoBuffer(plane_, plane_->sinkWidth_, plane_->sinkHeight_);
    return buffer->GetPixelAddress(rect, pixels, rowBytes);
}

// Copies the records but not the picture data they point to, which stays the decoder's. A count of
// 7 is cut to 4, and a negative count or a missing array counts as 0. Slots past the count are
// reset so that no old pointers linger.
void CPUVideoPlane::Sink::SetPlaneDescriptors(const VideoSinkPlane* planes, const VideoSinkLayout* layouts, int32_t n)
{
    CriticalSectionLock hold(plane_->lock);
    n = std::clamp(n, 0, kMaxPlaneDescriptors);
    if (!planes || !layouts) n = 0;
    for (int32_t i = 0; i < kMaxPlaneDescriptors; ++i) {
        plane_->descriptors_[i] = i < n ? planes[i] : VideoSinkPlane{};
        plane_->layouts_[i] = i < n ? layouts[i] : VideoSinkLayout{};
    }
    plane_->descriptorCount_ = n;
}

// Each array given needs room for the stored count, at most four records. Either may be null, so
// passing two nulls just asks for the count.
int32_t CPUVideoPlane::Sink::GetPlaneDescriptors(VideoSinkPlane* planes, VideoSinkLayout* layouts) const
{
    CriticalSectionLock hold(plane_->lock);
    for (int32_t i = 0; i < plane_->descriptorCount_; ++i) {
        if (planes) planes[i] = plane_->descriptors_[i];
        if (layouts) layouts[i] = plane_->layouts_[i];
    }
    return plane_->descriptorCount_;
}

// Pixels the compositor still holds survive this: the plane adopts them, and the next sink request
// frees them and returns null, because the descriptor count is now 0.
void CPUVideoPlane::Sink::ReleaseAll()
{
    CriticalSectionLock hold(plane_->lock);
    for (CPUVideoBuffer*& buffer : plane_->ring_) {
        delete buffer;
        buffer = nullptr;
    }
    plane_->ringIndex_ = 0;
    plane_->descriptorCount_ = 0;
}

PixelBuffer* CPUVideoPlane::Sink::GetCurrentBits()
{
    CriticalSectionLock hold(plane_->lock);
    // The descriptors act as the sign that a frame exists: until some are set, nothing is shown,
    // even if LockFrame has already made a buffer.
    CPUVideoBuffer* current = plane_->descriptorCount_ != 0 ? plane_->ring_[plane_->ringIndex_] : nullptr;
    return plane_->HandOut(current, &plane_->sinkHandedOut_, &plane_->sinkFreeWhenReturned_);
}

}  // namespace coreplayer
