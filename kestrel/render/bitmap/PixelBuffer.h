#pragma once
// The system's bitmap: a rectangle of pixels in one of seven storage formats,
// an optional colour table, an optional source the pixels can be rebuilt
// from, and an optional half-size copy for minified drawing. The pixels are a
// cache: read them through GetBits or LockBits, never through a pointer kept
// across calls. Size and pointer fields are guarded against stray writes.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kestrel/platform/host/GuardedValue.h"
#include "kestrel/render/raster/RunPixel.h"

class BackgroundWorkerPool;
class BitmapCache;
class SObject;
class Canvas;
class VideoFrameSource;
class VideoProducer;
struct DecodedVideoFrame;
struct BitmapBuildEnv;
struct ScriptBuffer;

enum PixelFormat : uint32_t {
    kPixel1 = 0,
    kPixel2 = 1,
    kPixel4 = 2,
    kPixel8 = 3,      // index into the colour table of premultiplied ARGB
    kPixel16 = 4,     // x1r5g5b5, always opaque
    kPixel32 = 5,     // premultiplied ARGB, blue byte first in memory
    kPixelVideo = 6,  // pixels come from a video producer
};

int32_t PixelFormatBitsPerPixel(uint32_t format);
// Bytes from one row to the next for the format; 0 for unknown formats.
int64_t PixelFormatRowBytes(uint32_t format, int64_t width);

// Widens a 5-bit channel to 8 bits (two entries deliberately off the
// 8i + 7 line, as stored files expect).
extern const uint8_t kExpand5To8[32];

// Entries of an indexed buffer's colour table.
constexpr int32_t kColourTableEntries = 256;

// A count followed by 256 entries of 0xAARRGGBB; entries at or past the
// count are zero, so an index beyond it reads transparent black.
struct ColourTable {
    uint32_t count = 0;
    uint32_t entries[kColourTableEntries] = {};
};

class PixelBuffer;

// The counted link through which bitmap-data objects and fills share one
// heap-allocated PixelBuffer; the last release destroys the buffer.
struct PixelBufferHandle {
    PixelBuffer* target = nullptr;
    int32_t refCount = 1;

    // The buffer's handle, created on first use, with one more reference.
    static PixelBufferHandle* Share(PixelBuffer* buffer);
    // Drops one reference. When only the movie's character still holds a
    // buffer it freed, its pixels go; `detach` forgets the buffer instead of
    // destroying it with the last reference.
    void Release(bool detach);
};

// Something that can (re)build a buffer's pixels on demand and stands for
// them in the bitmap cache.
class BitsProvider {
public:
    virtual ~BitsProvider() = default;
    // Builds the pixels into the buffer it serves (may leave none).
    virtual void Build() = 0;
    // Bytes the pixels take once built.
    virtual uint32_t ByteSize() = 0;
    // Frees other cached pixels until at least `bytes` are released.
    virtual void PurgeForSpace(uint32_t bytes) { (void)bytes; }
    // The pixels are leaving memory: stop accounting for them.
    virtual void RemoveFromCache() {}
};

// Source of pixels for format-6 buffers.
class PixelProducer {
public:
    // Scratch rows: one for the main raster context (slot -1) and one per band worker.
    static constexpr int32_t kFirstScratchSlot = -1;
    static constexpr int32_t kScratchSlots = 16;

    PixelProducer() = default;
    PixelProducer(const PixelProducer&) = delete;
    PixelProducer& operator=(const PixelProducer&) = delete;
    virtual ~PixelProducer();
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // The current frame's pixel at a point inside it, premultiplied ARGB.
    virtual uint32_t PixelAt(int32_t x, int32_t y) = 0;
    // One pixel at a whole-pixel position.
    virtual uint32_t ReadPixel32(int32_t x, int32_t y) { return PixelAt(x, y); }
    // `count` pixels of one row from the 16.16 position (u, v) on, one a column; false when
    // there is no frame.
    virtual bool ReadRow32(int32_t u, int32_t v, int32_t count, uint32_t* out);

    // A slot's row buffer of at least `bytes`; a larger buffer forgets the row it held. Null
    // for a slot outside -1 .. 14.
    uint8_t* GetScratchRow(int32_t bytes, int32_t slot);
    // False when the slot's buffer already holds `count` pixels or more of the row `key`
    // names (-1 names none); otherwise records them as what the caller now fetches.
    bool NeedsRowFetch(int32_t key, int32_t count, int32_t slot);
    // Every slot forgets its row: a new frame has come.
    void ForgetScratchRows();

private:
    struct ScratchRow {
        uint8_t* buffer = nullptr;
        int32_t size = 0;
        int32_t key = -1;
        int32_t count = 0;
    };
    ScratchRow scratch_[kScratchSlots];
};

class PixelBuffer {
public:
    using PixelProc = RunPixel (*)(PixelBuffer* buffer, int32_t x, int32_t y);

    PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    virtual ~PixelBuffer();

    // Allocates zeroed pixels (none for format 6). False, with no pixels, for
    // an unknown format, an empty area, one of 2^31 bytes or more, or a failed
    // allocation; the format and size are stored in every case.
    bool Init(uint32_t format, int32_t width, int32_t height, const ColourTable* table = nullptr, bool round32 = false,
              bool noHalfLevel = false);
    // Init with the allocation size, then the smaller logical size kept.
    bool InitWithLogicalSize(uint32_t format, int32_t width, int32_t height, int32_t allocWidth, int32_t allocHeight,
                             const ColourTable* table = nullptr, bool round32 = false, bool noHalfLevel = false);
    // Shares a canvas's pixels (or, without one, an empty 32-bit surface of
    // that size): locked for good, never freed here.
    void InitExternal(Canvas* canvas, int32_t width, int32_t height);
    // Shares a caller's 32-bit block (lives as long as this buffer).
    void InitExternal32(uint8_t* base, int32_t rowBytes, int32_t width, int32_t height);
    // Format and size without pixels, for a decoder's header pass.
    void SetHeader(uint32_t format, int32_t width, int32_t height);
    void SetFormat(uint32_t format);
    // Back to the empty state; `clearHandle` also forgets the shared handle.
    void Reset(bool clearHandle);

    uint32_t Format() const { return format_.Get(); }
    int32_t Width() const { return width_.Get(); }
    int32_t Height() const { return height_.Get(); }
    int32_t RowBytes() const { return rowBytes_.Get(); }
    // The pixels, built through the provider when absent.
    uint8_t* GetBits();
    // The pixels as they are now, without building.
    uint8_t* GetBits() const { return bits_.Get(); }
    uint8_t* Bits() const { return bits_.Get(); }
    uint8_t* LockedBits() const { return lockedBits_.Get(); }
    bool HasAlpha() const { return hasAlpha_; }
    // The alpha answer after building pixels whose alpha depends on the data.
    bool HasAlphaBuilt();
    void SetHasAlpha(bool v) { hasAlpha_ = v; }
    uint32_t* ColourTable() { return table_ ? table_->entries : nullptr; }
    const uint32_t* ColourTable() const { return table_ ? table_->entries : nullptr; }
    uint32_t ColourCount() const { return table_ ? table_->count : 0; }
    bool IsExternal() const { return isExternal_; }

    void LockBits(bool forWrite = false);
    void UnlockBits();
    int32_t LockCount() const { return lockCount_; }
    void Pin() { ++pinCount_; }
    void Unpin() { --pinCount_; }
    int32_t PinCount() const { return pinCount_; }

    // Drops the pixels, the colour table and the producer (an external
    // buffer keeps its pixels); with `freeLevels` the half-size levels too.
    // Deferred to the decoder while an asynchronous decode owns the buffer.
    void FreeBits(bool freeLevels);

    // The pixel procedure of the format: (x, y) clamped into the bitmap,
    // read through the locked pixels; opaque black for an empty bitmap.
    RunPixel Sample(int32_t x, int32_t y) { return pixelProc_(this, x, y); }
    // Pixel (x, y), which must lie inside, as a working pixel.
    RunPixel PixelAt(int32_t x, int32_t y) const;
    // The texel at (x, y) clamped into the bitmap.
    RunPixel FetchClamped(int32_t x, int32_t y) const;
    // Bilinear sample at 16.16 (u, v) with the neighbours clamped into the
    // bitmap (used at the edges of clipped fills).
    RunPixel BilinearEdgeSample(int32_t u, int32_t v) const;

    // Notes whether every border pixel of a small 32-bit buffer is
    // transparent, once per change of the pixels.
    void CheckTransparentBorder();
    bool BorderTransparent() const { return borderTransparent_; }

    void SetProvider(std::unique_ptr<BitsProvider> provider) { provider_ = std::move(provider); }
    BitsProvider* Provider() const { return provider_.get(); }
    void SetProducer(PixelProducer* producer);
    PixelProducer* Producer() const { return producer_; }

    // Inclusive pixel rectangle of a level.
    struct LevelRect {
        int32_t xmin, xmax, ymin, ymax;
    };
    // The half-size level (32-bit, 2 x 2 truncated averages), created when
    // first asked for without pixels; its pixels are computed from the
    // nearest ancestor with pixels whenever needed, and accounted in `cache`
    // when one is given. Null for odd sides, sides below 2, or when levels are
    // disabled.
    PixelBuffer* GetHalfLevel(BitmapCache* cache);
    // The half-size level with its pixels, for drawing reduced; null also for
    // formats without averages and when the pixels cannot be computed.
    PixelBuffer* GetHalfSizeLevel();
    // Recomputes this level's pixels in `rect` (the whole level when null).
    void RegenerateLevel(const LevelRect* rect);
    // Recomputes the levels below this buffer where `rect` of it changed.
    void InvalidateHalfLevels(const LevelRect* rect);
    PixelBuffer* HalfLevel() const { return half_.get(); }
    PixelBuffer* ParentLevel() const { return parent_; }
    void FreeHalfLevels() { half_.reset(); }
    void SetLevelsDisabled(bool v) { noHalfLevel_ = v; }

    // The movie bytes and the tag the pixels are built from.
    void SetSourceTag(ScriptBuffer* source, const uint8_t* tag, uint32_t length);
    const uint8_t* TagData() const { return tagData_; }
    uint32_t TagLength() const { return tagLength_; }

    // Builds the pixels (or, header-only, format, size and alpha) from the
    // character's tag; waits instead while another thread builds them.
    void BuildCharacterBits(BitmapBuildEnv* env, bool headerOnly);

    void MarkFreeWhenUnreferenced();
    bool FreeWhenUnreferenced() const { return freeWhenUnreferenced_; }
    void SetAllocMayFail(bool v) { allocMayFail_ = v; }
    void SetBuildOnQuery(bool v) { buildOnQuery_ = v; }
    bool BuildOnQuery() const { return buildOnQuery_; }
    void SetJpegTablesCharacter(bool v) { jpegTablesCharacter_ = v; }
    bool JpegTablesCharacter() const { return jpegTablesCharacter_; }

    // Building and freeing from other threads (asynchronous decoding).
    std::mutex& BuildLock() { return lock_; }
    std::condition_variable& BuildDone() { return buildDone_; }
    bool building = false;
    bool asyncDecoding = false;
    bool freeRequested = false;
    bool freeRequestedWithLevels = false;

    PixelBufferHandle* SharedHandle() const { return sharedHandle_; }

    // ---- Video frames (kestrel/render/video/VideoPixels.h) ----
    // Shows the producer's current frame (format 6, the frame's size) and records the producer
    // on the display object. True.
    bool AttachVideoProducer(VideoProducer* producer, SObject* displayObject);
    // Takes the source's frame: through its producer when it has one, else copied into 32-bit
    // pixels. False without a source.
    bool CopyFromFrameSource(VideoFrameSource* source, SObject* displayObject);
    // Converts the decoded frame into 32-bit pixels of its size, in bands of rows on `workers`
    // (null: all on this thread). False when no pixels could be had.
    bool DrawVideoFrame(DecodedVideoFrame* frame, BackgroundWorkerPool* workers);
    // The last frame's description, and whether video frames fill the buffer. Before any
    // frame the third word holds 1 and 1 in its two halves.
    static constexpr uint64_t kInitialFrameInfo[3] = {0, 0, uint64_t(1) << 32 | 1};
    uint64_t frameInfo[3] = {kInitialFrameInfo[0], kInitialFrameInfo[1], kInitialFrameInfo[2]};
    bool producerFilled = false;
    // Pixels at the frame's edges that belong to no picture (a decoder codes whole blocks):
    // a video node shows the rest over its bounds.
    struct CropMargins {
        int32_t left = 0, right = 0, top = 0, bottom = 0;
    };
    CropMargins cropMargins;
    // A video picture's pixel aspect: its shown width is the picture's times numerator over
    // denominator.
    int32_t aspectNumerator = 1;
    int32_t aspectDenominator = 1;
    // The pixels hold no frame worth showing yet; decoding a frame clears it.
    bool notDisplayable = false;

    // For tests that show a corrupted header is caught.
    void CorruptWidthForTest() { width_.CorruptForTest(); }

private:
    bool AllocateBits();
    void ReleaseBlock();
    // Gives up the buffer's own count on its shared reference and leaves the reference naming
    // no buffer.
    void DetachHandle();

    Guarded<uint8_t*> bits_{nullptr};
    Guarded<uint8_t*> lockedBits_{nullptr};
    std::unique_ptr<::ColourTable> table_;
    Guarded<uint32_t> format_{0};
    Guarded<int32_t> width_{0};
    Guarded<int32_t> height_{0};
    Guarded<int32_t> rowBytes_{0};
    int32_t lockCount_ = 0;
    int32_t pinCount_ = 0;
    std::unique_ptr<BitsProvider> provider_;
    PixelBuffer* parent_ = nullptr;
    ScriptBuffer* source_ = nullptr;
    const uint8_t* tagData_ = nullptr;
    uint32_t tagLength_ = 0;
    bool hasAlpha_ = false;
    bool isExternal_ = false;
    bool freeWhenUnreferenced_ = false;
    bool buildOnQuery_ = false;
    bool noHalfLevel_ = false;
    bool jpegTablesCharacter_ = false;
    bool allocMayFail_ = false;
    bool borderTransparent_ = false;
    bool borderChecked_ = false;
    std::mutex lock_;
    std::condition_variable buildDone_;
    std::unique_ptr<PixelBuffer> half_;
    PixelProducer* producer_ = nullptr;
    PixelBufferHandle* sharedHandle_ = nullptr;
    PixelProc pixelProc_;

    friend struct PixelBufferHandle;
};

// The 2 x 2 box average of ReduceBox2x2's rect {x0, x1, y0, y1} (x1, y1
// exclusive) from a source of format 3, 4 or 5 into 32-bit pixels, each
// channel the truncated mean; `dst` is the rect's first pixel. Source and
// destination may be one block.
void ReduceBox2x2(const uint8_t* src, int32_t srcRowBytes, uint32_t srcFormat, uint8_t* dst, int32_t dstRowBytes,
                  int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint32_t* colourTable);
