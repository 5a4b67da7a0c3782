#pragma once
// The engine object behind the bitmap data of both script languages: the drawable canvas
// that holds its pixels (or, until one is needed, a decoded image shared with a bitmap
// character), the display objects that show it, and the memory it accounts. The base
// PixelBuffer is always an external buffer over the current canvas, so the renderer can read
// any bitmap data as a plain pixel buffer. The pixel operations of the script API live in
// BitmapDataOps.h. Knows nothing of the script engines: their glue checks the arguments.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/SMATRIX.h"
#include "core/SRECT.h"
#include "kestrel/platform/host/GuardedValue.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmap/BitmapLimits.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/swf/SwfRecords.h"

class BackgroundWorkerPool;
class Canvas;
struct CharacterDef;
class DisplayList;
namespace corvex { class GC; }
class SObject;
class SecurityContext;
struct BitmapDataRef;

// What the bitmap-data engine needs of its player: canvases from the player's view, the
// bitmap-size rule of its movies, its bitmap cache, its worker pool and its collector.
class BitmapDataHost {
public:
    virtual ~BitmapDataHost() = default;
    // A canvas of the view (format 1 when transparent, 0 opaque), or null when the view
    // refuses; callers check the canvas's validity. This host makes memory canvases.
    virtual Canvas* CreateCanvas(int32_t width, int32_t height, bool transparent, uint32_t flags);
    virtual bool IsValidBitmapSize(int32_t width, int32_t height) { return CheckBitmapSize(movieVersion, width, height); }
    // The player's display list from now on (null: none): its bitmap cache, its background
    // workers and its sub-pixel factor, read again by Refresh.
    void Follow(DisplayList* list);
    void Refresh();

    // The list that draws display objects which are in no list of their own.
    DisplayList* displayList = nullptr;
    BitmapCache* cache = nullptr;
    // Null: every band runs on the calling thread.
    BackgroundWorkerPool* workers = nullptr;
    corvex::GC* gc = nullptr;
    int32_t subpixelFactor = 4;
    int32_t movieVersion = kLatestMovieVersion;
};

// Cache kinds of the canvases a core owns.
constexpr uint32_t kCacheKindBitmapData = 3;
constexpr uint32_t kCacheKindScaledCopy = 6;
constexpr uint32_t kCacheKindCopiedData = 7;
constexpr uint32_t kCacheKindGpuCopy = 8;
// Canvas creation flags of bitmap data.
constexpr uint32_t kBitmapCanvasFlags = 0x10100;
constexpr uint32_t kCopyCanvasFlags = 0x100;
// Dependent-memory kind of bitmap data in the collector's account.
constexpr int kDependentBitmapMemory = 1;

// How a bitmap is drawn: its matrix (translation in twips), colour transform and blend.
struct BitmapDrawTransform {
    SMATRIX matrix = Identity();
    ColorTransform colorTransform;  // flags 0: none
    bool hasBlend = false;
    uint8_t blendMode = kBlendNormal;

    static constexpr uint8_t kBlendNormal = 1;
    static SMATRIX Identity() {
        SMATRIX m{};
        m.SetIdentity(false);
        return m;
    }
    bool IsIdentity() const {
        return matrix.IsIdentity() && matrix.tx == 0 && matrix.ty == 0 && colorTransform.flags == 0 &&
               (!hasBlend || blendMode == kBlendNormal);
    }
};

// The matrix of a draw (translation in twips) in device sub-pixels at `factor`.
SMATRIX DrawMatrixInSubpixels(const SMATRIX& twips, int32_t factor);

// Why a display-object draw was refused: the code the access query answered and the URL of
// the content the caller may not read.
struct DrawAccessError {
    int32_t code = 0;
    std::string url;
};
// Whether the caller of a draw may read a node's content: 1 when it may; any other answer
// refuses the draw with that code, and `url` names the content.
using DrawAccessQuery = std::function<int32_t(const SObject* node, std::string* url)>;
// The access of code running in `caller` to what a draw shows: a node's content belongs to the
// security context of its timeline's movie (of its character's movie when it has no timeline),
// and content of another context must be one the caller may read (its CheckContentAccess
// answer, with that context's URL, refuses). Nodes of no context are not checked; without a
// caller, content of any context is refused. A video node showing a stream is read as the
// stream's content (refused with code 4 and its URL when that has no context and no grant);
// one showing a camera is not checked; one whose stream went is refused as "unknown URL".
DrawAccessQuery ContentAccessQuery(std::shared_ptr<const SecurityContext> caller);

// How a display object is drawn into bitmap data: the anti-aliasing grid factor (1, 2, 4, 8
// or 16; any other value takes the display list's own factor and quality), the best quality
// and linear-light flags of drawWithQuality.
struct DrawQuality {
    int32_t factor = -1;
    bool best = false;
    bool linear = false;
};

// Colour channels of the channel options and copyChannel.
enum BitmapChannel : uint32_t { kChannelRed = 1, kChannelGreen = 2, kChannelBlue = 4, kChannelAlpha = 8 };

class BitmapDataCore : public PixelBuffer {
public:
    // Empty: no canvas and no references until a canvas is attached.
    explicit BitmapDataCore(BitmapDataHost* host);
    // Sized and filled with the straight ARGB colour.
    BitmapDataCore(BitmapDataHost* host, int32_t width, int32_t height, bool transparent, uint32_t fillColor,
                   uint8_t canvasFlags = 0);
    // Sharing a bitmap character's decoded image (a heap buffer the character keeps).
    BitmapDataCore(BitmapDataHost* host, PixelBuffer* image);
    // A new core (one reference) sharing a bitmap character's pixels, decoded on first use;
    // it has no pixels when the character is no bitmap or cannot be decoded.
    static BitmapDataCore* InitFromCharacter(BitmapDataHost* host, CharacterDef* character);
    // A clone: shares the source's image while it has one, else copies its canvas.
    BitmapDataCore(BitmapDataHost* host, BitmapDataCore* source, uint8_t canvasFlags);
    // A copy of the caller's canvas (stage capture).
    BitmapDataCore(BitmapDataHost* host, Canvas* canvas, uint8_t canvasFlags);
    ~BitmapDataCore() override;

    int32_t GetWidth() const;
    int32_t GetHeight() const;
    bool HasPixels() const;
    bool IsTransparent() const;
    Canvas* GetCanvas() const { return canvas_; }
    PixelBufferHandle* SourceHandle() const { return sourceHandle_; }
    BitmapDataHost* Host() const { return host_; }

    // Marks a pixel rectangle changed: stale copies, half levels, users told (unless locked).
    void InvalidateRect(const SRECT& rect);
    // The script's lock() and unlock(): unlocking reports the rectangle (the whole bitmap
    // when null) as changed.
    void Lock() { locked_ = true; }
    void Unlock(const SRECT* changed);
    bool IsLocked() const { return locked_; }
    // Whether a script object holds this core (its canvases are then accounted to the GC).
    void SetAccounted(bool on);
    void UpdateMemoryAccounting();
    uint64_t AccountedBytes() const { return accountedBytes_; }

    void AddUser(SObject* user);
    // Drops a reference; the core deletes itself at zero.
    void RemoveUser(SObject* user);
    int32_t RefCount() const { return refCount_; }
    bool HasUser(SObject* user) const { return users_ && users_->count(user) != 0; }
    // Frees the pixels and caches but keeps the object.
    void Dispose();

    // Private drawable pixels in place of a shared image.
    void EnsureCanvas();
    // The canvas made as a copy of the buffer (the core must have none).
    void CreateCanvasFromPixelBuffer(PixelBuffer* buffer);
    // The pixel at (x, y) as stored; callers check the bounds.
    uint32_t* PixelAddress(int32_t x, int32_t y) const { return rowBase_.Get() + int64_t(y) * rowStride_.Get() + x; }
    // The copy of the pixels at width x height (cached until the pixels change), or null.
    Canvas* GetScaledCanvas(int32_t width, int32_t height, int32_t factor);
    // Draws the source bitmap data through the transform within clip (pixels) and reports
    // the changed rectangle; the target must have a canvas. `smoothing` is the raster quality
    // word of DrawPixelBufferToCanvas. `halfLevels`: a bitmap data's own pixels may be
    // minified through half-size levels built for this draw (content before version 15
    // samples them directly).
    static void DrawBitmapData(BitmapDataCore* target, BitmapDataCore* source, const BitmapDrawTransform& transform,
                               const SRECT& clip, uint32_t smoothing, int32_t factor, bool halfLevels = true);

    // Renders the display object's subtree into the target's canvas through the transform
    // (the object's own matrix, colour transform, visibility and parent do not apply), within
    // clip (pixels), and reports the changed rectangle. Content the access query refuses
    // stops the draw before anything changes: kDrawRefused, with `error` filled. The object
    // and its subtree are left exactly as they were. `mainList` draws objects that are in
    // no display list.
    static constexpr int32_t kDrawRefused = -5;
    static int32_t DrawDisplayObject(BitmapDataCore* target, const DrawAccessQuery& access, SObject* object,
                                     DisplayList* mainList, const BitmapDrawTransform& transform, const SRECT& clip,
                                     DrawAccessError* error, const DrawQuality& quality);
    // Asks the access query about every node of the subtree, in pre-order: the number of
    // nodes, or -1 with `error` filled at the first refusal.
    static int32_t CheckDrawAccess(const DrawAccessQuery& access, const SObject* object, DrawAccessError* error);

    // Clears the copies derived from the pixels without telling anybody.
    void MarkCopiesStale() { scaledValid_ = gpuValid_ = false; }

    // ---- Pixel operations of the script API (colours straight ARGB unless stated) ----
    // Outside the bitmap, without a valid canvas: writes nothing, reads 0.
    void SetPixel32(int32_t x, int32_t y, uint32_t argb);
    // Keeps the pixel's alpha (a fully transparent pixel stays 0).
    void SetPixel(int32_t x, int32_t y, uint32_t rgb);
    uint32_t GetPixel32(int32_t x, int32_t y) const;
    // Moves the pixels; those uncovered keep their old values.
    void Scroll(int32_t dx, int32_t dy);
    // Random channel values from the minimal-standard generator; low <= high <= 255.
    void Noise(const SRECT& rect, int32_t seed, uint32_t low, uint32_t high, uint32_t channelOptions, bool grayScale);
    // Turbulence or fractal noise; offsets hold numOctaves values each. False when nothing
    // was written.
    bool PerlinNoise(const SRECT& rect, int32_t numOctaves, int32_t seed, bool stitch, bool fractalNoise, double baseX,
                     double baseY, uint32_t channelOptions, bool grayScale, const double* offsetsX,
                     const double* offsetsY);

    // Hit tests of a bitmap placed at an integer position; thresholds are alpha 0..255.
    static bool HitTestPoint(const BitmapDataCore* core, uint32_t threshold, SPOINT position, SPOINT point);
    static bool HitTestRect(const BitmapDataCore* core, uint32_t threshold, SPOINT position, const SRECT& rect);
    static bool HitTestBitmap(const BitmapDataCore* core, uint32_t threshold, SPOINT position,
                              const BitmapDataCore* other, uint32_t otherThreshold, SPOINT otherPosition);
    // The per-pixel difference as a new transparent core (one reference), or null when the
    // sizes differ or nothing differs.
    static BitmapDataCore* Compare(BitmapDataCore* core, BitmapDataCore* other);

private:
    friend struct BitmapDataRef;
    void InitFields();
    // Locks a new canvas, gives it its cache item and row addressing, and the base over it.
    void AdoptCanvas(Canvas* canvas, uint32_t kind);
    // A valid canvas from the host made the core's own, or null (an invalid one is dropped).
    Canvas* MakeCanvas(int32_t width, int32_t height, bool transparent, uint32_t flags, uint32_t kind);
    // A canvas of the same size and transparency with the pixels of `from`.
    void CopyCanvas(Canvas* from, uint8_t canvasFlags);
    void SetUpRows();
    void NotifyUsers(const SRECT& rect);
    // Lets the shared image go: kRelease only drops the hold; kHandBack also marks the image
    // used (freeing pixels already too old to keep); kFree frees them unless held elsewhere.
    enum class SourceRelease { kRelease, kHandBack, kFree };
    void ReleaseSource(SourceRelease how);
    void DestroyCanvases();
    static uint64_t CanvasBytes(Canvas* c);

    BitmapDataHost* host_;
    Canvas* canvas_ = nullptr;
    Canvas* scaledCanvas_ = nullptr;
    bool scaledValid_ = false;
    bool locked_ = false;
    bool accounted_ = false;
    uint64_t accountedBytes_ = 0;
    std::unique_ptr<std::unordered_map<SObject*, BitmapDataRef*>> users_;
    int32_t refCount_ = 0;
    PixelBufferHandle* sourceHandle_ = nullptr;
    Guarded<uint32_t*> rowBase_{nullptr};
    Guarded<int32_t> rowStride_{0};
    bool gpuValid_ = false;
    Canvas* gpuCanvas_ = nullptr;
    std::unique_ptr<CanvasCacheItem> canvasItem_;
    std::unique_ptr<CanvasCacheItem> scaledItem_;
};

// The link from a display object or a bitmap fill to a core.
struct BitmapDataRef {
    BitmapDataCore* core = nullptr;
    SObject* user = nullptr;
    SRECT bounds;  // the changed area since the user last drew, in pixels
    int32_t pixelSnapping = 2;
    int32_t smoothing = 0;
    BitmapDataHost* host = nullptr;

    static void Init(BitmapDataRef* ref, BitmapDataCore* core, SObject* user, BitmapDataHost* host);
    static void SetUser(BitmapDataRef* ref, SObject* user);
    static void Release(BitmapDataRef* ref);
};

// Draws a pixel buffer into a canvas, composited over its pixels, within clip (pixels): a
// direct copy for a 32-bit buffer placed whole at 1:1, else a textured quadrilateral through
// the rasterizer at the sub-pixel factor, blended with the canvas's pixels by the transform's
// blend mode. `smoothing` is the raster's quality word: bit 1 smooths, bit 4 (drawn at best
// quality) samples a minified bitmap by area. False when the buffer could not be placed.
bool DrawPixelBufferToCanvas(Canvas* canvas, PixelBuffer* buffer, const BitmapDrawTransform& transform,
                             const SRECT& clip, uint32_t smoothing, int32_t factor, BackgroundWorkerPool* pool);
