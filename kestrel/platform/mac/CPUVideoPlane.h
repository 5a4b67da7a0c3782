#pragma once
// A stage-video plane the view composites in software: its frames are kept as 32-bit
// premultiplied pixel buffers, converted from YUV on the player's background workers or
// copied from RGB rows. The engine fills buffers on the primary side (CreateBuffer, FillYUV,
// SetCurrentBuffer); software decoders write through the frame-sink side into a ring of four.
// The compositor takes the current buffer's pixels with GetCurrentBits on the main thread.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/PlatformCriticalSection.h"
#include "core/SRECT.h"
#include "kestrel/media/video/VideoPlane.h"
#include "kestrel/render/video/CanvasVideoPlane.h"

class BackgroundWorkerPool;
class PixelBuffer;
struct VideoRowBand;

namespace codecs {
struct ColorConverter_t;
}

namespace coreplayer {

class View;
class CPUVideoPlane;

// One plane of a decoder's frame as it hands it over, and how that plane is laid out.
struct VideoSinkPlane {
    const uint8_t* data = nullptr;
    int32_t rowBytes = 0;
};
struct VideoSinkLayout {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
};

// What a software decoder writes its frames through.
class VideoFrameSink {
public:
    static constexpr int32_t kMaxPlaneDescriptors = 4;
    virtual ~VideoFrameSink() = default;
    virtual void SetFrameSize(int32_t width, int32_t height) = 0;
    // The address of the rectangle's top-left pixel in the frame being written, and its row bytes.
    virtual bool LockFrame(const SRECT& rect, uint8_t** pixels, int32_t* rowBytes) = 0;
    // The first n (at most four) records of each array are kept; n = 0 clears them.
    virtual void SetPlaneDescriptors(const VideoSinkPlane* planes, const VideoSinkLayout* layouts, int32_t n) = 0;
    virtual int32_t GetPlaneDescriptors(VideoSinkPlane* planes, VideoSinkLayout* layouts) const = 0;
    virtual void ReleaseAll() = 0;
    virtual PixelBuffer* GetCurrentBits() = 0;
};

// A YUV 4:2:0 frame handed to a buffer whole.
struct CPUVideoFrame {
    const unsigned char* planes[4] = {};  // Y, Cb, Cr, unused
    int32_t lumaStride = 0;
    int32_t chromaStride = 0;
    int32_t unused = 0;
    int32_t rowCount = 0;
    int32_t colourSpace = 0;
    bool fullRange = false;
};

// The compositor paints a plane's pixels through a canvas plane of the display list whose
// frame source it is.
class CPUVideoPlane final : public BufferedVideoPlane, public render::CanvasFrameSource {
public:
    static constexpr int32_t kKind = 18;
    static constexpr int32_t kSinkRingSize = 4;
    // Frames of at least this many rows are converted on background workers too.
    static constexpr int32_t kWorkerRows = 64;
    static constexpr int32_t kMaxWorkers = 15;

    class CPUVideoBuffer final : public VideoPlaneBuffer {
    public:
        static constexpr int32_t kKind = 4;

        CPUVideoBuffer(CPUVideoPlane* plane, int32_t width, int32_t height);
        ~CPUVideoBuffer() override;
        CPUVideoBuffer(const CPUVideoBuffer&) = delete;
        CPUVideoBuffer& operator=(const CPUVideoBuffer&) = delete;

        int32_t GetWidth() const override { return width_; }
        int32_t GetHeight() const override { return height_; }
        bool Resize(int32_t width, int32_t height) override { return SetSize(width, height); }
        bool UploadRows(const uint8_t* firstRow, int32_t stride, PixelKind kind) override
        {
            return FillRGB(firstRow, stride, kind == kPixelsBGR24);
        }
        // The plane converts the picture in the colour given, from now on, and the pixels
        // keep the plane's crop; a plane that keeps its pictures' YUV keeps a copy too.
        bool UploadYUV(const uint8_t* const planes[3], int32_t lumaStride, int32_t chromaStride, int32_t colourIndex,
                       bool fullRange) override;
        // The copy of the last picture uploaded; false without one.
        bool KeptYUV(CPUVideoFrame* out) const;

        bool SetSize(int32_t width, int32_t height);
        // The writer may deliver alpha: the pixels stop being opaque and stop being YUV.
        bool GetPixelAddress(const SRECT& rect, uint8_t** pixels, int32_t* rowBytes);
        bool AnnounceYUV(const void* source);
        bool AnnounceRGB();
        // Converts rows [firstRow, firstRow + rowCount) (cut at the buffer's height) of the
        // planes (Y, Cb, Cr) with the plane's colour space.
        bool FillYUV(const unsigned char** planes, int32_t firstRow, int32_t rowCount, int32_t lumaStride,
                     int32_t chromaStride, int32_t unused);
        // Every row of packed 24-bit (B, G, R) or 32-bit pixels.
        bool FillRGB(const uint8_t* source, int32_t sourceStride, bool threeBytesPerPixel);
        bool DeliverYUVFrame(const CPUVideoFrame& frame);
        void MarkFrame();
        // The pixels, marked changed when a fill updated them since the last call.
        PixelBuffer* TakeUpdatedBits();

        PixelBuffer* Pixels() const { return pixels_; }
        bool YUVMode() const { return yuvMode_; }
        bool MarkerPending() const { return markerPending_; }
        bool Updated() const { return updated_; }
        // The converter's standard and range (-1 before one was made).
        int32_t ConverterKind() const;
        bool ConverterFullRange() const;
        int32_t LastColourSpace() const { return colourSpace_; }
        bool LastFullRange() const { return fullRange_; }

    private:
        struct Conversion;
        static void ConvertRows(const ::VideoRowBand& band);
        // Forgets the pixels: handed out, they are the plane's to free; else freed here.
        void DropPixels();
        // The buffer's bytes leave the heap's external memory.
        void Unaccount();

        CPUVideoPlane* plane_;
        int32_t width_ = 0;
        int32_t height_ = 0;
        int32_t colourSpace_ = 0;
        bool fullRange_ = false;
        float matrix_[9] = {};
        const void* yuvSource_ = nullptr;
        codecs::ColorConverter_t* converter_ = nullptr;
        bool yuvMode_ = false;
        bool markerPending_ = false;
        bool updated_ = false;
        PixelBuffer* pixels_ = nullptr;
        uint64_t accountedBytes_ = 0;
        // Y, then Cb, then Cr, rows packed (the chroma rows (width + 1) / 2 wide).
        std::vector<uint8_t> keptYUV_;
    };

    // `view` owns the plane (may be null); `owner` places it.
    explicit CPUVideoPlane(View* view, VideoPlaneOwner* owner = nullptr);
    ~CPUVideoPlane() override;

    uint32_t GetPlacementFlags() const override { return kNoWindowOrigin | kClipToScreen; }
    bool OnPositionChanged() override { return placed; }
    int32_t GetKind() const { return kKind; }
    View* GetView() const { return view_; }

    // ---- primary side
    using BufferedVideoPlane::GetBuffer;
    using BufferedVideoPlane::ReleaseBuffer;
    VideoPlaneBuffer* CreateBuffer(int32_t index, int32_t width, int32_t height) override;
    void DestroyBuffer(int32_t index) override;
    // Destroys the buffer at index and clears the slot.
    void ReleaseBuffer(int32_t index);
    // The buffer at index, of that size (resized, or made again when that fails).
    CPUVideoBuffer* GetBuffer(int32_t index, int32_t width, int32_t height);
    CPUVideoBuffer* BufferAt(int32_t index) const;
    // False for a buffer of no slot.
    bool SetCurrentBuffer(VideoPlaneBuffer* buffer);
    void OnBufferReleased(VideoPlaneBuffer* buffer) { ReleaseBuffer(buffer); }
    // The current buffer's pixels for the compositor; null without one.
    PixelBuffer* GetCurrentBits();
    PixelBuffer* CurrentFrame() override { return GetCurrentBits(); }
    void SetColorSpace(int32_t id, bool fullRange);
    // The converter standard and range the plane's colour asks for.
    void ConversionKind(int32_t* kind, bool* fullRange) const;

    // ---- frame-sink side
    VideoFrameSink* FrameSink() { return &sink_; }
    CPUVideoBuffer* SinkBuffer(int32_t index) const { return ring_[index]; }

    // Where conversions of large frames take workers from (none: on the calling thread), and
    // whether the administrator keeps planes on the processor (the frames then carry marks).
    BackgroundWorkerPool* workers = nullptr;
    bool debugMarks = false;
    PlatformCriticalSection lock;

    // A presenter draws the pictures from their YUV: uploads keep a copy of it. Set from the
    // presentation side while the stream's thread uploads.
    std::atomic<bool> keepYUV{false};
    // The current buffer's copy of its picture's YUV, its size and the count of uploads to the
    // plane when it was made; false without one.
    bool CurrentYUV(CPUVideoFrame* out, int32_t* width, int32_t* height, uint32_t* count) const;
    uint32_t Uploads() const { return uploads_; }

    // Planes of this kind alive in the process (a plane a stream made for its stage video is
    // the stream's until it lets go of it).
    static int32_t LiveCount();

    // The rows of a conversion split among the calling thread and `idle` workers: each worker
    // takes rows / (idle + 1), the caller the rest.
    static void SplitRows(int32_t rows, int32_t idle, int32_t* partRows, int32_t* workerParts);

private:
    class Sink final : public VideoFrameSink {
    public:
        explicit Sink(CPUVideoPlane* plane) : plane_(plane) {}
        void SetFrameSize(int32_t width, int32_t height) override;
        bool LockFrame(const SRECT& rect, uint8_t** pixels, int32_t* rowBytes) override;
        void SetPlaneDescriptors(const VideoSinkPlane* planes, const VideoSinkLayout* layouts, int32_t n) override;
        int32_t GetPlaneDescriptors(VideoSinkPlane* planes, VideoSinkLayout* layouts) const override;
        void ReleaseAll() override;
        PixelBuffer* GetCurrentBits() override;

    private:
        CPUVideoPlane* plane_;
    };
    friend class CPUVideoBuffer;
    // True when the pixels are out with the compositor on either side: they are then marked to be
    // freed when it comes back for more, and belong to the plane from now on.
    bool AdoptIfHandedOut(PixelBuffer* pixels);
    static void FreePixels(PixelBuffer* pixels);
    // Frees handed-out pixels marked for it.
    static void FreeReturned(PixelBuffer** handed, bool* freeWhenReturned);
    PixelBuffer* HandOut(CPUVideoBuffer* buffer, PixelBuffer** handed, bool* freeWhenReturned);

    View* view_;
    uint32_t uploads_ = 0;
    Sink sink_{this};
    CPUVideoBuffer* ring_[kSinkRingSize] = {};
    int32_t ringIndex_ = 0;
    int32_t sinkWidth_ = 0, sinkHeight_ = 0;
    int32_t descriptorCount_ = 0;
    VideoSinkPlane descriptors_[VideoFrameSink::kMaxPlaneDescriptors] = {};
    VideoSinkLayout layouts_[VideoFrameSink::kMaxPlaneDescriptors] = {};
    PixelBuffer* handedOut_ = nullptr;
    bool freeWhenReturned_ = false;
    PixelBuffer* sinkHandedOut_ = nullptr;
    bool sinkFreeWhenReturned_ = false;
};

using CPUVideoBuffer = CPUVideoPlane::CPUVideoBuffer;

}  // namespace coreplayer
