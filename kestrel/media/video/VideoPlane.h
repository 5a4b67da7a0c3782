// A hardware plane a stream's pictures are shown on, behind the stage: the picture's size and
// crop, its colour description, and where the view places it (the part of the picture shown,
// the screen rectangle it covers, its depth). The buffered plane adds the round-robin pool of
// picture buffers a producer fills while the presenter draws the previous one.
// Knows nothing of windows or GL: the owner answers for the window, the subclasses draw.
#pragma once
#include <cstdint>

#include "core/SRECT.h"

namespace coreplayer {

// The view side of a plane: the window's screen rectangle, full-screen state and the player's
// full-screen source rectangle.
class VideoPlaneOwner {
public:
    virtual ~VideoPlaneOwner() = default;
    virtual bool IsFullScreen() const = 0;
    // The drawable area as the window reports it, and the window's origin on the screen.
    virtual void GetScreenRect(SRECT* screen, SPOINT* origin) const = 0;
    // The drawable area while the window is not full screen.
    virtual void GetWindowedScreenRect(SRECT* screen) const = 0;
    // The player's full-screen source rectangle; xmin is SRECT::kEmptyCoord when it has none.
    virtual SRECT GetFullScreenSourceRect() const = 0;
};

class VideoPlane {
public:
    // Placement flags (GetPlacementFlags).
    enum : uint32_t {
        kNoWindowOrigin = 1u << 0,
        kClipToScreen = 1u << 1,
        kFlipVertically = 1u << 2,
        kNoFullScreenScale = 1u << 4,
    };
    static constexpr int32_t kColourSpaceCount = 8;
    // Colour codes: the colour index, plus this for full-range input.
    static constexpr int32_t kFullRangeCode = 16;

    explicit VideoPlane(VideoPlaneOwner* owner) : owner(owner) {}
    virtual ~VideoPlane() = default;
    VideoPlane(const VideoPlane&) = delete;
    VideoPlane& operator=(const VideoPlane&) = delete;

    virtual int32_t GetWidth() const { return width; }
    virtual int32_t GetHeight() const { return height; }
    virtual int32_t GetDisplayWidth() const { return displayWidth; }
    virtual int32_t GetDisplayHeight() const { return displayHeight; }
    // The planar 4:2:0 layout of the engine's pictures.
    virtual int32_t GetPixelFormat() const { return 3; }
    // Insets in the order left, top, right, bottom.
    virtual void SetCrop(const int32_t rect[4]) { SetCrop(rect[0], rect[1], rect[2], rect[3]); }
    virtual void SetCrop(int32_t left, int32_t top, int32_t right, int32_t bottom);
    virtual void GetCrop(int32_t rect[4]) const;
    virtual bool GetColour(int32_t* colourIndex, bool* fullRange) const;
    virtual bool SetColour(int32_t colourIndex, bool fullRange);
    virtual bool SetDisplaySize(int32_t width, int32_t height);
    VideoPlaneOwner* GetOwner() const { return owner; }
    // Null when the owner goes before the plane: the plane is placed nowhere from then on.
    void SetOwner(VideoPlaneOwner* value) { owner = value; }
    virtual uint32_t GetPlacementFlags() const = 0;
    // Told after a changed placement was stored; UpdatePosition answers with its result.
    virtual bool OnPositionChanged() = 0;
    // The index-th supported colour code; false past the last.
    virtual bool GetColourSpace(int32_t* code, int32_t index) const;
    virtual void Render() {}

    // A null matrix clears it; the code's colour index is kept (-1 for codes outside 0-3, 16-19).
    void SetColourMatrix(const float* matrix, int32_t code, float lumaOffset);
    void SetClipRect(const SRECT& rect) { clipRect = rect; }
    void SetSourceRect(const SRECT& rect) { sourceRect = rect; }
    void SetPanZoom(const double zoom[2], const double pan[2]);
    void SetLayer(int32_t value) { layer = value; }

    // Where the plane goes now (screen pixels) and the part of the picture it shows.
    bool ComputeRects(SRECT* dst, SRECT* src, bool keepRight) const;
    // The full-screen source rectangle fitted into the screen, keeping its aspect.
    bool ComputeFullScreenRect(const SRECT& screen, SRECT* fitted) const;
    // Recomputes the placement; stores and reports it only when it changed (or when forced).
    bool UpdatePosition(bool force, bool keepRight);

    int32_t displayWidth = 0, displayHeight = 0;
    int32_t width = 0, height = 0;
    int32_t cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;
    bool placed = false;
    SRECT sourceRect;
    SRECT viewport;
    SRECT destRect;
    float colourMatrix[9] = {};
    int32_t colourIndex = -1;
    float lumaOffset = 16;
    SRECT clipRect;
    float zoomX = 1, zoomY = 1, panX = 0, panY = 0;
    bool newFrame = false;
    int32_t layer = 0;
    int32_t loggedLayer = -1;

private:
    VideoPlaneOwner* owner;
};

// A picture buffer of a buffered plane.
class VideoPlaneBuffer {
public:
    virtual ~VideoPlaneBuffer() = default;
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    // Takes the new size in place; false when the buffer must be made again.
    virtual bool Resize(int32_t width, int32_t height) = 0;
    // Pixel kinds of packed rows a producer uploads.
    enum PixelKind : int32_t { kPixelsBGR24 = 24, kPixelsBGRA32 = 32 };
    // GetHeight() rows of GetWidth() packed pixels, the first at `firstRow`, each next one
    // `stride` bytes on (negative for a bottom-up picture); false when the buffer cannot take
    // them.
    virtual bool UploadRows(const uint8_t* firstRow, int32_t stride, PixelKind kind)
    {
        (void)firstRow;
        (void)stride;
        (void)kind;
        return false;
    }
    // A 4:2:0 picture of the buffer's size (planes Y, Cb, Cr), converted with the colour
    // standard (0 BT.601, 1 BT.709, 2 SMPTE 240M, 3 FCC) and range it was coded in; false when
    // the buffer cannot take it.
    virtual bool UploadYUV(const uint8_t* const planes[3], int32_t lumaStride, int32_t chromaStride,
                           int32_t colourIndex, bool fullRange)
    {
        (void)planes;
        (void)lumaStride;
        (void)chromaStride;
        (void)colourIndex;
        (void)fullRange;
        return false;
    }
};

class BufferedVideoPlane : public VideoPlane {
public:
    static constexpr int32_t kMaxBuffers = 24;
    static constexpr int32_t kInitialBuffers = 2;

    using VideoPlane::VideoPlane;
    // Subclasses destroy their buffers: DestroyBuffer cannot be reached from here.
    ~BufferedVideoPlane() override = default;

    // The producer filled a pool buffer: it becomes the current picture. False for a buffer
    // of another pool.
    virtual bool FrameReady(VideoPlaneBuffer* buffer);
    // Index -1 is the entry after the current one; null outside the pool.
    VideoPlaneBuffer* GetBuffer(int32_t index, int32_t* foundIndex = nullptr) const;
    // The next buffer not in use, made at this size; null when all 24 are in use.
    VideoPlaneBuffer* AcquireBuffer(int32_t width, int32_t height);
    virtual VideoPlaneBuffer* CreateBuffer(int32_t index, int32_t width, int32_t height) = 0;
    virtual void DestroyBuffer(int32_t index) = 0;
    virtual VideoPlaneBuffer* ResizeBuffer(int32_t index, int32_t width, int32_t height);
    virtual void ReleaseBuffer(VideoPlaneBuffer* buffer);
    void DestroyIdleBuffers();
    bool SetVideoSize(int32_t width, int32_t height);

    int32_t bufferCount = kInitialBuffers;
    int32_t currentIndex = -1;
    bool inUse[kMaxBuffers] = {};
    VideoPlaneBuffer* buffers[kMaxBuffers] = {};

private:
    int32_t IndexOf(const VideoPlaneBuffer* buffer) const;
    VideoPlaneBuffer* MakeBuffer(int32_t index, int32_t width, int32_t height);
};

}  // namespace coreplayer
