/*
 * Manages a bitmap's pixels from allocation to release and reads colours out of them. Init sizes
 * and allocates a block, GetBits has the provider build missing pixels, LockBits and UnlockBits
 * count the users of a locked view, and FreeBits gives the memory back. The per-pixel procedure
 * depends on format and size, so code that changes either picks it again. A buffer has at most one
 * shared handle, whose last release can delete the buffer. The remaining code samples single
 * pixels, halves images and keeps scratch rows for producers.
 */
#include "kestrel/render/bitmap/PixelBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/swf/ScriptBuffer.h"

const uint8_t kExpand5To8[32] = {0,   15,  23,  31,  39,  47,  55,  63,  71,  79,  87,  95,  0x5F, 111, 119, 127,
                                 135, 143, 151, 159, 167, 175, 183, 191, 199, 207, 215, 223, 0xDF, 239, 247, 255};

namespace {

// Pixel blocks of this many bytes or more are refused whatever the format.
constexpr uint64_t kMaxPixelBytes = 0x7FFFFFFF;
// Buffers above this many pixels are not scanned for a transparent border.
constexpr int64_t kMaxBorderScanPixels = 0x40000;

// Copying through memcpy avoids any demand on the alignment of the address.
uint32_t LoadWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Five bits a channel, lowest first; bit 15 is ignored and the result is always opaque.
RunPixel Expand16(uint16_t p) {
    return RunPixel{kExpand5To8[p & 31], kExpand5To8[(p >> 5) & 31], kExpand5To8[(p >> 10) & 31], 255};
}

RunPixel OpaqueBlackProc(PixelBuffer*, int32_t, int32_t) { return RunPixel{0, 0, 0, 255}; }

// Clamps into the bitmap and finds the row; null when the pixels are not
// held locked.
const uint8_t* LockedRow(PixelBuffer* b, int32_t& x, int32_t& y) {
    // Building first lets GetBits refresh the locked view, which is what gets read. Without a lock
    // held the view stays null. The coordinates are references, so the caller goes on with the
    // clamped values.
    if (!b->Bits()) b->GetBits();
    uint8_t* base = b->LockedBits();
    if (!base) return nullptr;
    x = std::clamp(x, 0, b->Width() - 1);
    y = std::clamp(y, 0, b->Height() - 1);
    return base + int64_t(y) * b->RowBytes();
}

template <int Bits>
RunPixel IndexedProc(PixelBuffer* b, int32_t x, int32_t y) {
    const uint8_t* row = LockedRow(b, x, y);
    const uint32_t* table = b->ColourTable();
    if (!row || !table) return RunPixel{};
    constexpr int kPerByte = 8 / Bits;
    // The leftmost pixel sits in the highest bits. With 2 bits and x = 5 the byte is row[1], and
    // the shift is 8 - 2 * (1 + 1) = 4.
    int shift = 8 - Bits * (x % kPerByte + 1);
    uint32_t index = (row[x / kPerByte] >> shift) & ((1u << Bits) - 1);
    return RunPixel::FromArgb(table[index]);
}

RunPixel Proc16(PixelBuffer* b, int32_t x, int32_t y) {
    const uint8_t* row = LockedRow(b, x, y);
    if (!row) return RunPixel{};
    uint16_t p;
    std::memcpy(&p, row + 2 * x, 2);
    return Expand16(p);
}

RunPixel Proc32(PixelBuffer* b, int32_t x, int32_t y) {
    // With a clear border, border pixels and everything outside, which would clamp to the border,
    // are answered as zero without touching memory.
    if (b->BorderTransparent() && (x < 1 || y < 1 || x >= b->Width() - 1 || y >= b->Height() - 1)) return RunPixel{};
    const uint8_t* row = LockedRow(b, x, y);
    if (!row) return RunPixel{};
    return RunPixel::FromArgb(LoadWord(row + 4 * x));
}

// Needs no lock, since the producer rather than a pixel block supplies the colour.
RunPixel ProducerProc(PixelBuffer* b, int32_t x, int32_t y) {
    PixelProducer* p = b->Producer();
    if (!p) return RunPixel{};
    return RunPixel::FromArgb(
        p->PixelAt(std::clamp(x, 0, b->Width() - 1), std::clamp(y, 0, b->Height() - 1)));
}

PixelBuffer::PixelProc ProcFor(uint32_t format, int32_t width, int32_t height) {
    // The clamps in the procedures need at least one column and one row, so an empty buffer gets
    // the constant procedure.
    if (width == 0 || height == 0) return OpaqueBlackProc;
    switch (format) {
        case kPixel1: return IndexedProc<1>;
        case kPixel2: return IndexedProc<2>;
        case kPixel4: return IndexedProc<4>;
        case kPixel8: return IndexedProc<8>;
        case kPixel16: return Proc16;
        case kPixel32: return Proc32;
        case kPixelVideo: return ProducerProc;
        default: return OpaqueBlackProc;
    }
}

}  // namespace

int32_t PixelFormatBitsPerPixel(uint32_t format) {
    static const int32_t kBits[7] = {1, 2, 4, 8, 16, 32, 32};
    return format < 7 ? kBits[format] : 0;
}

// Rows are padded up to a multiple of 4 bytes: 33 one-bit pixels need 5 bytes and get 8, three
// 16-bit pixels need 6 and get 8. The arithmetic is 64-bit so widths near the 32-bit limit do not
// overflow. An unknown format gives 0, which Init refuses.
int64_t PixelFormatRowBytes(uint32_t format, int64_t width) {
    switch (format) {
        case kPixel1: return ((width + 31) >> 3) & ~int64_t(3);
        case kPixel2: return ((width + 15) >> 2) & ~int64_t(3);
        case kPixel4: return ((width + 7) >> 1) & ~int64_t(3);
        case kPixel8: return (width + 3) & ~int64_t(3);
        case kPixel16: return (width * 2 + 3) & ~int64_t(3);
        case kPixel32:
        case kPixelVideo: return width * 4;
        default: return 0;
    }
}

PixelBuffer::PixelBuffer() : pixelProc_(OpaqueBlackProc) {}

// Repeated calls hand out the same handle with one more reference, and each result is owed one
// Release.
PixelBufferHandle* PixelBufferHandle::Share(PixelBuffer* buffer) {
    if (!buffer) return nullptr;
    if (PixelBufferHandle* h = buffer->sharedHandle_) {
        ++h->refCount;
        return h;
    }
    auto* h = new PixelBufferHandle;
    h->target = buffer;
    buffer->sharedHandle_ = h;
    return h;
}

// Drops one reference. `detach` cuts the tie to the buffer, so the buffer survives; without it the
// last release deletes the buffer along with the handle.
void PixelBufferHandle::Release(bool detach) {
    int32_t was = refCount--;
    if (was > 1) {
        // Going from two references to one counts as unreferenced for a marked buffer: its pixels
        // go but the object stays. This must precede the detach below, which clears target.
        if (was == 2 && target && target->freeWhenUnreferenced_) target->FreeBits(false);
        if (detach) {
            // Forgotten on both sides: the buffer no longer hands this reference out.
            if (target && target->sharedHandle_ == this) target->sharedHandle_ = nullptr;
            target = nullptr;
        }
        return;
    }
    PixelBuffer* t = target;
    // Cleared before the buffer is deleted, or its destructor would find this handle again through
    // DetachHandle after it is gone.
    if (t) t->sharedHandle_ = nullptr;
    delete this;
    if (!detach) delete t;
}

// Both links are cut before the release, so Release can neither free this buffer's pixels nor
// delete it. Other holders keep a valid handle whose target is null.
void PixelBuffer::DetachHandle() {
    if (PixelBufferHandle* h = sharedHandle_) {
        sharedHandle_ = nullptr;
        h->target = nullptr;
        h->Release(true);
    }
}

PixelBuffer::~PixelBuffer() {
    DetachHandle();
    // Comes before the provider is destroyed, because FreeBits asks the provider to take the
    // pixels out of the cache.
    FreeBits(true);
    provider_.reset();
    ScriptBuffer::Release(source_);
}

// Pixels, provider, half level and producer are only forgotten here, not freed or released, so
// someone else must own them by now. The colour table and the source reference are let go.
void PixelBuffer::Reset(bool clearHandle) {
    // Holders of the old reference see it name no buffer, as when the buffer goes.
    if (clearHandle) DetachHandle();
    bits_ = nullptr;
    lockedBits_ = nullptr;
    table_.reset();
    format_ = 0;
    width_ = 0;
    height_ = 0;
    rowBytes_ = 0;
    lockCount_ = pinCount_ = 0;
    (void)provider_.release();
    (void)half_.release();
    parent_ = nullptr;
    ScriptBuffer::Release(source_);
    source_ = nullptr;
    tagData_ = nullptr;
    tagLength_ = 0;
    hasAlpha_ = isExternal_ = freeWhenUnreferenced_ = buildOnQuery_ = noHalfLevel_ = false;
    jpegTablesCharacter_ = allocMayFail_ = borderTransparent_ = borderChecked_ = false;
    building = asyncDecoding = freeRequested = freeRequestedWithLevels = false;
    std::copy(std::begin(kInitialFrameInfo), std::end(kInitialFrameInfo), frameInfo);
    producerFilled = false;
    producer_ = nullptr;
    pixelProc_ = OpaqueBlackProc;
}

// Gives the buffer a new shape with zeroed pixels. On a false result the format, size and
// procedure are already the new ones, but there are no pixels.
bool PixelBuffer::Init(uint32_t format, int32_t width, int32_t height, const ::ColourTable* table, bool round32,
                       bool noHalfLevel) {
    // 1. No pixels, no table, no lock; levels of another shape are stale.
    ReleaseBlock();
    // Must run before the new values are stored below. Calling Init again with the same shape
    // keeps the half level object.
    if (format != format_.Get() || width != width_.Get() || height != height_.Get()) half_.reset();
    table_.reset();
    lockCount_ = 0;
    // 2. Alpha from the table, flags.
    hasAlpha_ = false;
    // One entry that is not fully opaque is enough. Without a table the flag stays false, even for
    // 32-bit pixels.
    if (table) {
        uint32_t n = std::min<uint32_t>(table->count, kColourTableEntries);
        for (uint32_t i = 0; i < n; ++i)
            if ((table->entries[i] >> 24) != 0xFF) hasAlpha_ = true;
    }
    // Cleared only after ReleaseBlock, which needs the old value to know whether the previous
    // block was this buffer's to free.
    isExternal_ = buildOnQuery_ = false;
    borderChecked_ = borderTransparent_ = false;
    noHalfLevel_ = noHalfLevel;
    // 3. Format, size, procedure.
    format_ = format;
    width_ = width;
    height_ = height;
    pixelProc_ = ProcFor(format, width, height);
    // 4. Row bytes.
    int64_t rb = (width < 0) ? 0 : PixelFormatRowBytes(format, width);
    // For example, a row of 100 bytes becomes 128.
    if (round32) rb = (rb + 31) & ~int64_t(31);
    rowBytes_ = int32_t(std::min<int64_t>(rb, INT32_MAX));
    // 5. Producer buffers hold no pixels.
    if (format == kPixelVideo) return true;
    // 6. Every indexed buffer has a table, zero past its count.
    if (format <= kPixel8) {
        table_ = std::make_unique<::ColourTable>();
        if (table) {
            table_->count = std::min<uint32_t>(table->count, kColourTableEntries);
            std::memcpy(table_->entries, table->entries, table_->count * 4);
        }
    }
    // 7. Empty or oversized areas.
    if (height < 0 || rb <= 0 || uint64_t(rb) * uint64_t(height) - 1 >= kMaxPixelBytes) {
        rowBytes_ = int32_t(std::min<int64_t>(std::max<int64_t>(rb, 0), INT32_MAX));
        return false;
    }
    // 8. Zeroed pixels.
    return AllocateBits();
}

bool PixelBuffer::AllocateBits() {
    // Relies on both values having been set and range-checked, as Init does just before.
    size_t n = size_t(rowBytes_.Get()) * size_t(height_.Get());
    // Pages of a large calloc come zeroed from the system without being touched.
    auto* block = static_cast<uint8_t*>(std::calloc(n, 1));
    bits_ = block;
    return block != nullptr;
}

// Allocates one size and reports another. A 100 x 50 image in a 128 x 64 block of 32-bit pixels
// keeps rows of 512 bytes, so rowBytes_ must be used to step between rows, not the width. The
// procedure is picked again because the visible size may be empty.
bool PixelBuffer::InitWithLogicalSize(uint32_t format, int32_t width, int32_t height, int32_t allocWidth,
                                      int32_t allocHeight, const ::ColourTable* table, bool round32,
                                      bool noHalfLevel) {
    bool ok = Init(format, allocWidth, allocHeight, table, round32, noHalfLevel);
    width_ = width;
    height_ = height;
    pixelProc_ = ProcFor(format, width, height);
    return ok;
}

void PixelBuffer::InitExternal(Canvas* canvas, int32_t width, int32_t height) {
    // Runs while isExternal_ still describes the old pixels, so an owned block is freed and a
    // foreign one is left alone.
    FreeBits(true);
    noHalfLevel_ = true;
    parent_ = nullptr;
    bits_ = nullptr;
    table_.reset();
    width_ = width;
    height_ = height;
    // External pixels count as permanently locked: LockBits and UnlockBits return early for them,
    // and the locked view set below stays in place.
    lockCount_ = 1;
    pinCount_ = 0;
    isExternal_ = true;
    provider_.reset();
    ExportedPixels px;
    if (canvas && canvas->ExportPixels(&px)) {
        hasAlpha_ = canvas->Format() == 1;
        format_ = px.format;
        bits_ = px.base;
        lockedBits_ = px.base;
        rowBytes_ = px.rowBytes;
        pixelProc_ = ProcFor(px.format, width, height);
        return;
    }
    // Without exported pixels the buffer still has a size and a 32-bit format, but reads through
    // its procedure give an empty pixel.
    format_ = kPixel32;
    hasAlpha_ = false;
    lockedBits_ = nullptr;
    rowBytes_ = 0;
    pixelProc_ = ProcFor(kPixel32, width, height);
}

void PixelBuffer::InitExternal32(uint8_t* base, int32_t rowBytes, int32_t width, int32_t height) {
    // A null canvas takes the fallback, a 32-bit buffer without pixels or alpha, and the given
    // block is then put in. It stays the caller's to free.
    InitExternal(nullptr, width, height);
    bits_ = base;
    lockedBits_ = base;
    rowBytes_ = rowBytes;
}

// Describes a picture without allocating or freeing anything. The procedure is picked again at the
// end because SetFormat still saw the old size.
void PixelBuffer::SetHeader(uint32_t format, int32_t width, int32_t height) {
    SetFormat(format);
    width_ = width;
    height_ = height;
    int64_t rb = width < 0 ? 0 : PixelFormatRowBytes(format, width);
    rowBytes_ = int32_t(std::min<int64_t>(rb, INT32_MAX));
    pixelProc_ = ProcFor(format, width, height);
}

void PixelBuffer::SetFormat(uint32_t format) {
    format_ = format;
    pixelProc_ = ProcFor(format, width_.Get(), height_.Get());
}

// Returns the pixels, building them if needed, or null when there is no provider or both attempts
// fail.
uint8_t* PixelBuffer::GetBits() {
    // 1. Pixels present, or nobody can build them.
    if (!bits_.Get() && provider_) {
        // 2. Build.
        provider_->Build();
        if (!bits_.Get()) {
            // 3. Wait for a build under way on another thread.
            {
                std::unique_lock<std::mutex> hold(lock_);
                // Returns at once when no build is running; the predicate also guards against
                // wake-ups without a finished build.
                buildDone_.wait(hold, [this] { return !building; });
            }
            // 4. Make room, then 5. build again.
            if (uint32_t need = provider_->ByteSize()) provider_->PurgeForSpace(need);
            provider_->Build();
        }
    }
    // 6. A locked buffer keeps its locked view current.
    if (!isExternal_ && lockCount_ != 0) lockedBits_ = bits_.Get();
    return bits_.Get();
}

bool PixelBuffer::HasAlphaBuilt() {
    if (isExternal_) return hasAlpha_;
    // For buffers marked this way the pixels are built before the flag is read, so a build can
    // still change the answer.
    if (!bits_.Get() && buildOnQuery_) GetBits();
    return hasAlpha_;
}

void PixelBuffer::LockBits(bool forWrite) {
    if (isExternal_) return;
    // A writer may change the border, so the cached scan result is dropped.
    if (forWrite) borderChecked_ = false;
    if (format_.Get() == kPixelVideo) return;
    // The count rises even if no pixels can be had, so every lock needs its unlock. A nested lock
    // reuses the view, or tries GetBits again when the view is null.
    if (lockCount_++ != 0 && lockedBits_.Get()) return;
    lockedBits_ = GetBits();
}

void PixelBuffer::UnlockBits() {
    if (isExternal_ || format_.Get() == kPixelVideo) return;
    // The count never goes below zero. The last unlock ends the view but leaves the pixels in
    // memory.
    if (lockCount_ > 0 && --lockCount_ == 0) lockedBits_ = nullptr;
}

// Frees the block alone, without the cache removal, producer release and asynchronous-decode check
// that FreeBits does.
void PixelBuffer::ReleaseBlock() {
    if (uint8_t* b = bits_.Get()) {
        if (!isExternal_) std::free(b);
    }
    bits_ = nullptr;
    lockedBits_ = nullptr;
}

void PixelBuffer::FreeBits(bool freeLevels) {
    // 1. An asynchronous decode owns the buffer: it frees when it ends.
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (asyncDecoding) {
            freeRequested = true;
            freeRequestedWithLevels = freeLevels;
            return;
        }
    }
    // 2. Producer and colour table.
    SetProducer(nullptr);
    table_.reset();
    // 3. Somebody else's pixels stay.
    if (isExternal_) return;
    // 4. The pixels leave the cache and memory.
    if (bits_.Get()) {
        if (provider_) provider_->RemoveFromCache();
        lockedBits_ = nullptr;
        // Format, width and height stay, so the buffer still describes its picture after the
        // pixels are gone.
        rowBytes_ = 0;
        std::free(bits_.Get());
        bits_ = nullptr;
    }
    // 5. Levels.
    if (freeLevels) half_.reset();
}

// The buffer holds one reference to its producer; setting the same one again changes nothing.
void PixelBuffer::SetProducer(PixelProducer* producer) {
    if (producer == producer_) return;
    if (producer_) producer_->Release();
    producer_ = producer;
    if (producer_) producer_->AddRef();
}

void PixelBuffer::SetSourceTag(ScriptBuffer* source, const uint8_t* tag, uint32_t length) {
    // The new reference is taken before the old one is dropped, so passing the current source
    // again cannot release it in between. The tag bytes are kept as a bare pointer, not copied.
    if (source) source->AddRef();
    ScriptBuffer::Release(source_);
    source_ = source;
    tagData_ = tag;
    tagLength_ = length;
}

// Marks the whole chain of half-size levels as well as this buffer.
void PixelBuffer::MarkFreeWhenUnreferenced() {
    for (PixelBuffer* b = this; b; b = b->half_.get()) b->freeWhenUnreferenced_ = true;
}

// Finds out whether the outermost pixels all have zero alpha. The answer is kept until Init or a
// lock for writing drops it.
void PixelBuffer::CheckTransparentBorder() {
    if (borderChecked_) return;
    borderTransparent_ = false;
    int32_t w = width_.Get(), h = height_.Get();
    // Other formats, empty buffers and large images are settled as not transparent without a scan.
    if (format_.Get() != kPixel32 || int64_t(w) * h > kMaxBorderScanPixels || w <= 0 || h <= 0) {
        borderChecked_ = true;
        return;
    }
    LockBits(false);
    const uint8_t* base = lockedBits_.Get();
    // When no pixels can be had, the check stays open and the next call tries again.
    if (base) {
        int32_t rb = rowBytes_.Get();
        auto alpha = [&](int32_t x, int32_t y) { return base[int64_t(y) * rb + x * 4 + 3]; };
        bool clear = true;
        // Top and bottom rows first, then the left and right columns; the first pixel with alpha
        // ends both loops.
        for (int32_t x = 0; x < w && clear; ++x) clear = alpha(x, 0) == 0 && alpha(x, h - 1) == 0;
        for (int32_t y = 0; y < h && clear; ++y) clear = alpha(0, y) == 0 && alpha(w - 1, y) == 0;
        borderTransparent_ = clear;
        borderChecked_ = true;
    }
    UnlockBits();
}

PixelProducer::~PixelProducer() {
    for (ScratchRow& s : scratch_) std::free(s.buffer);
}

bool PixelProducer::ReadRow32(int32_t u, int32_t v, int32_t count, uint32_t* out) {
    // Coordinates are 16.16 fixed point: u = 0x00028000 starts at column 2, the fraction is
    // dropped, and each step moves one whole pixel.
    for (int32_t i = 0; i < count; ++i) out[i] = PixelAt((u >> 16) + i, v >> 16);
    return true;
}

uint8_t* PixelProducer::GetScratchRow(int32_t bytes, int32_t slot) {
    const int32_t i = slot - kFirstScratchSlot;
    if (i < 0 || i >= kScratchSlots || bytes <= 0) return nullptr;
    ScratchRow& s = scratch_[i];
    // A buffer that is large enough is returned with its contents and key intact, so a row fetched
    // earlier can be used again.
    if (s.buffer && s.size >= bytes) return s.buffer;
    std::free(s.buffer);
    s.buffer = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
    s.size = s.buffer ? bytes : 0;
    // New memory holds no row, so the key is cleared and NeedsRowFetch will ask for a fetch.
    // Callers should therefore get the buffer first and ask afterwards.
    s.key = -1;
    s.count = 0;
    return s.buffer;
}

// True means the caller must fill the row now, because the key and count are recorded as if that
// had been done. A row of 10 pixels also serves a later request for 8 with the same key. A key of
// -1 never matches.
bool PixelProducer::NeedsRowFetch(int32_t key, int32_t count, int32_t slot) {
    const int32_t i = slot - kFirstScratchSlot;
    if (i < 0 || i >= kScratchSlots) return true;
    ScratchRow& s = scratch_[i];
    if (key != -1 && key == s.key && s.count >= count) return false;
    s.key = key;
    s.count = count;
    return true;
}

// The buffers stay allocated; only the record of what they hold is cleared.
void PixelProducer::ForgetScratchRows() {
    for (ScratchRow& s : scratch_) {
        s.key = -1;
        s.count = 0;
    }
}

// Neither clamps nor checks for missing pixels; FetchClamped does both before calling it.
RunPixel PixelBuffer::PixelAt(int32_t x, int32_t y) const {
    const uint8_t* row = bits_.Get() + int64_t(y) * rowBytes_.Get();
    const uint32_t* table = ColourTable();
    switch (format_.Get()) {
        // For x = 10 this reads byte 1 and shifts by 7 - 2 = 5.
        case kPixel1: return table ? RunPixel::FromArgb(table[(row[x >> 3] >> (7 - (x & 7))) & 1]) : RunPixel{};
        case kPixel2: return table ? RunPixel::FromArgb(table[(row[x >> 2] >> (6 - 2 * (x & 3))) & 3]) : RunPixel{};
        case kPixel4: return table ? RunPixel::FromArgb(table[(row[x >> 1] >> (4 - 4 * (x & 1))) & 15]) : RunPixel{};
        case kPixel8: return table ? RunPixel::FromArgb(table[row[x]]) : RunPixel{};
        case kPixel16: {
            uint16_t p;
            std::memcpy(&p, row + 2 * x, 2);
            return Expand16(p);
        }
        case kPixel32: return RunPixel::FromArgb(LoadWord(row + 4 * x));
        default: return RunPixel{};
    }
}

RunPixel PixelBuffer::FetchClamped(int32_t x, int32_t y) const {
    int32_t w = width_.Get(), h = height_.Get();
    if (w <= 0 || h <= 0) return RunPixel{};
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    if (!bits_.Get()) {
        // A video frame has no pixels of its own: its producer gives them.
        if (format_.Get() == kPixelVideo && producer_) return RunPixel::FromArgb(producer_->ReadPixel32(x, y));
        return RunPixel{};
    }
    return PixelAt(x, y);
}

// Blends the four neighbours of a 16.16 position, each clamped on its own, so samples beyond the
// edge repeat the edge pixels.
RunPixel PixelBuffer::BilinearEdgeSample(int32_t u, int32_t v) const {
    int32_t x = u >> 16, y = v >> 16;
    uint32_t fx = (u >> 8) & 0xFF, fy = (v >> 8) & 0xFF;
    RunPixel c00 = FetchClamped(x, y), c10 = FetchClamped(x + 1, y);
    RunPixel c01 = FetchClamped(x, y + 1), c11 = FetchClamped(x + 1, y + 1);
    uint32_t w00 = ((256 - fx) * (256 - fy)) >> 8, w10 = ((256 - fy) * fx) >> 8, w01 = ((256 - fx) * fy) >> 8;
    // Taken as the remainder so the weights add up to exactly 256 despite the rounding down, and a
    // flat colour comes out unchanged. With fx = fy = 1 the others are 254, 0 and 0, leaving 2.
    uint32_t w11 = 256 - w00 - w10 - w01;
    RunPixel o{};
    for (int i = 0; i < 4; ++i)
        o.Lane(i) = uint16_t((w00 * c00.Lane(i) + w10 * c10.Lane(i) + w01 * c01.Lane(i) + w11 * c11.Lane(i)) >> 8);
    return o;
}

// Averages 2 x 2 source pixels into each 32-bit destination pixel. The ranges are in destination
// coordinates, so the source must have 2 * x1 columns and 2 * y1 rows. Output is written from the
// start of `dst`, not at x0, y0. An unsupported format or a missing table leaves `dst` untouched.
void ReduceBox2x2(const uint8_t* src, int32_t srcRowBytes, uint32_t srcFormat, uint8_t* dst, int32_t dstRowBytes,
                  int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint32_t* colourTable) {
    if (srcFormat != kPixel8 && srcFormat != kPixel16 && srcFormat != kPixel32) return;
    if (srcFormat == kPixel8 && !colourTable) return;
    auto read = [&](const uint8_t* row, int32_t sx) -> uint32_t {
        if (srcFormat == kPixel32) return LoadWord(row + 4 * sx);
        if (srcFormat == kPixel8) return colourTable[row[sx]];
        uint16_t p;
        std::memcpy(&p, row + 2 * sx, 2);
        return 0xFF000000u | uint32_t(kExpand5To8[(p >> 10) & 31]) << 16 | uint32_t(kExpand5To8[(p >> 5) & 31]) << 8 |
               kExpand5To8[p & 31];
    };
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* r0 = src + int64_t(2 * y) * srcRowBytes;
        const uint8_t* r1 = r0 + srcRowBytes;
        uint8_t* out = dst + int64_t(y - y0) * dstRowBytes;
        int32_t x = x0;
#ifdef __SSE2__
        if (srcFormat == kPixel32) {
            // Four destination pixels at a time, channels in 16-bit lanes. All
            // eight source pixels are loaded before the four are stored, so a
            // reduction onto its own block stays correct.
            const __m128i zero = _mm_setzero_si128();
            // One destination pixel spans 8 source bytes, hence the offset 8 * x.
            for (; x + 4 <= x1; x += 4) {
                const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 8 * x));
                const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 8 * x + 16));
                const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 8 * x));
                const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 8 * x + 16));
                // Column sums of source pixels 0-1, 2-3, 4-5 and 6-7.
                const __m128i c01 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
                const __m128i c23 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
                const __m128i c45 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
                const __m128i c67 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
                // Pairs of columns: destination pixels 0-1 and 2-3.
                const __m128i d01 = _mm_add_epi16(_mm_unpacklo_epi64(c01, c23), _mm_unpackhi_epi64(c01, c23));
                const __m128i d23 = _mm_add_epi16(_mm_unpacklo_epi64(c45, c67), _mm_unpackhi_epi64(c45, c67));
                // Four channel values sum to at most 1020, which fits the 16-bit lanes. Dividing
                // by shifting rounds down, the same as the scalar loop.
                const __m128i p = _mm_packus_epi16(_mm_srli_epi16(d01, 2), _mm_srli_epi16(d23, 2));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * (x - x0)), p);
            }
        }
#endif
        // Finishes the columns left over from the vector loop, and does the whole row for other
        // formats or without SSE2.
        for (; x < x1; ++x) {
            uint32_t a = read(r0, 2 * x), b = read(r0, 2 * x + 1), c = read(r1, 2 * x), d = read(r1, 2 * x + 1);
            // Two channels at a time in 16-bit lanes: sums of four 8-bit values fit in 10 bits.
            uint64_t lo = (a & 0x00FF00FF) + (b & 0x00FF00FF) + (c & 0x00FF00FF) + (d & 0x00FF00FF);
            uint64_t hi = ((a >> 8) & 0x00FF00FF) + ((b >> 8) & 0x00FF00FF) + ((c >> 8) & 0x00FF00FF) +
                          ((d >> 8) & 0x00FF00FF);
            // The shift pushes the low bits of the upper lane into the lower one, and the mask
            // removes them. Channel values 10, 20, 30 and 41 sum to 101 and give 25.
            uint32_t p = uint32_t(((lo >> 2) & 0x00FF00FF) | (((hi >> 2) & 0x00FF00FF) << 8));
            std::memcpy(out + 4 * (x - x0), &p, 4);
        }
    }
}

PixelBuffer* PixelBuffer::GetHalfSizeLevel() {
    uint32_t f = format_.Get();
    // Only 8, 16 and 32-bit pixels can be halved, matching ReduceBox2x2.
    if (f < kPixel8 || f > kPixel32) return nullptr;
    // The level shares this buffer's cache when the provider is a cache item; with another
    // provider, or none, the cache passed on is null.
    auto* item = dynamic_cast<BitmapCacheItem*>(provider_.get());
    PixelBuffer* level = GetHalfLevel(item ? item->Cache() : nullptr);
    // Asking for the pixels builds them now, so a level that is returned has pixels.
    if (!level || !level->GetBits()) return nullptr;
    return level;
}
