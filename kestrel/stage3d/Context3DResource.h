#pragma once
// The back-end resources (textures, buffers, programs): what the core, the draw checks and
// the script objects know of them without asking a graphics API. A back end lists its
// resources but does not own them; each holder (a script object, a state or ring record)
// keeps one reference, and a back end that goes away detaches the survivors, which then
// report themselves invalid.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kestrel/stage3d/Context3DDrawState.h"
#include "kestrel/stage3d/agal/ProgramUsage.h"

namespace KestrelVideo {
class VideoCodec;
}
namespace corvex {
class Toplevel;
}

namespace kestrel_stage3d {

class Context3DBackend;
class AgalErrorSink;

class Context3DResource {
public:
    explicit Context3DResource(Context3DBackend* backend);
    Context3DResource(const Context3DResource&) = delete;
    Context3DResource& operator=(const Context3DResource&) = delete;

    virtual void Detach() { backend_ = nullptr; }
    virtual ~Context3DResource();
    virtual int32_t GetKind() const { return kKindNone; }
    virtual bool IsValid() const = 0;

    uint32_t id() const { return id_; }
    Context3DBackend* backend() const { return backend_; }
    int32_t referenceCount() const { return references_.load(); }
    int32_t queuedUses() const { return queuedUses_.load(); }
    int32_t pendingUploads() const { return pendingUploads_; }

    void AddRef() { references_.fetch_add(1); }
    // Drops a reference; the last one destroys the resource, or, while an asynchronous upload
    // is still running, hands it to the back end's deferred releases.
    void Release();
    // Destroys the resource when no upload is pending or when forced; tells whether it did.
    bool TryDestroy(bool force);
    void BeginUpload();
    void EndUpload();
    // Waits until no command queued on the back end's worker still uses this resource.
    void WaitUntilUnused();
    // A changed resource carries a new id (0 once detached).
    void RenewId();

private:
    friend class Context3DBackend;
    uint32_t id_ = 0;
    std::atomic<int32_t> references_{1};
    Context3DBackend* backend_;
    int32_t pendingUploads_ = 0;
    std::atomic<int32_t> queuedUses_{0};
};

// Swaps a counted pointer: the new one gains a reference, the old one loses one.
template <class T> void ReplaceReference(T*& slot, T* value)
{
    if (slot == value)
        return;
    if (value)
        value->AddRef();
    T* old = slot;
    slot = value;
    if (old)
        old->Release();
}

// Texture formats 1 to 15 (`Context3DTextureFormat`): what a format costs, where it may be
// used and how a sampler must declare it.
struct TextureFormatInfo {
    int32_t bytesPerBlock;
    int32_t minimumProfile;
    bool renderable;
    int32_t samplerClass;
    int32_t blockSize;
    int32_t baseFormat;
};
constexpr int32_t kTextureFormatCount = 16;
// Row 0 is unused.
extern const TextureFormatInfo kTextureFormats[kTextureFormatCount];
inline bool IsValidTextureFormat(int32_t f) { return f >= 1 && f <= 15; }
// The formats of 4 x 4 blocks whose bytes the budget also counts as compressed.
inline bool IsBlockTextureFormat(int32_t f) { return f == 6 || f == 8 || f == 12 || f == 13; }

class Context3DTextureBase : public Context3DResource {
public:
    explicit Context3DTextureBase(Context3DBackend* backend);
    bool IsValid() const override { return IsValidTextureFormat(format); }
    // One level (and cube side) of tightly packed rows, top row first, in texture format
    // `sourceFormat` (1 BGRA for bitmaps, else the texture's own).
    virtual bool UploadPixels(const void* pixels, int32_t level, int32_t side, int32_t width, int32_t height,
                              int32_t sourceFormat) = 0;
    virtual bool IsReady(bool baseLevelOnly) const = 0;
    virtual void MarkRendered(int32_t surfaceSelector) = 0;
    virtual void SetNativeCompression(int32_t value);
    virtual int32_t GetNativeCompression() const { return nativeCompression; }
    virtual bool CreateStorage(bool forRendering) = 0;
    virtual bool CheckSize() const = 0;

    // Returns the reserved bytes to the back end's budget (the back ends' destructors).
    void ReleaseBudget();
    void SetReservedBytes(uint64_t bytes) { reservedBytes = bytes; }
    // The minimum level from a missing-level mask.
    void UpdateMinLevel(uint32_t mask);

    uint8_t optimizeForRenderToTexture = 0;
    int32_t format = 0;
    int32_t requestedFormat = 0;
    uint64_t reservedBytes = 0;
    int32_t streamingLevels = 0;
    int32_t minimumLevel = 0;
    int32_t nativeCompression = 0;
    uint8_t contentChanged = 0;
    uint8_t rendered = 0;
    int32_t firstSampler = 0;
};

class Context3DTexture : public Context3DTextureBase {
public:
    Context3DTexture(Context3DBackend* backend, int32_t width, int32_t height, int32_t format, bool optimize,
                     int32_t streamingLevels);
    ~Context3DTexture() override { ReleaseBudget(); }
    int32_t GetKind() const override { return kKindTexture; }
    bool IsValid() const override { return width > 0 && height > 0 && Context3DTextureBase::IsValid(); }
    bool IsReady(bool baseLevelOnly) const override;
    void MarkRendered(int32_t surfaceSelector) override;
    bool CheckSize() const override;
    void ResetLevelMask();
    void MarkLevelUploaded();

    int32_t width;
    int32_t height;
    int32_t uploadLevel = 0;
    uint32_t missingLevels = ~0u;
    uint8_t mipsStale = 0;
};

class Context3DCubeTexture : public Context3DTextureBase {
public:
    Context3DCubeTexture(Context3DBackend* backend, int32_t size, int32_t format, bool optimize,
                         int32_t streamingLevels);
    ~Context3DCubeTexture() override { ReleaseBudget(); }
    int32_t GetKind() const override { return kKindCubeTexture; }
    bool IsValid() const override { return size > 0 && Context3DTextureBase::IsValid(); }
    bool IsReady(bool baseLevelOnly) const override;
    void MarkRendered(int32_t surfaceSelector) override;
    bool CheckSize() const override;
    virtual int32_t GetSize() const { return size; }
    void ResetLevelMask();
    void MarkLevelUploaded();

    int32_t size;
    int32_t uploadLevel = 0;
    int32_t uploadFace = 0;
    uint32_t faceMissing[6];
    uint32_t missingUnion = ~0u;
    uint32_t staleFaces = 0;
};

class Context3DRectangleTexture : public Context3DTextureBase {
public:
    Context3DRectangleTexture(Context3DBackend* backend, int32_t width, int32_t height, int32_t format, bool optimize);
    ~Context3DRectangleTexture() override { ReleaseBudget(); }
    int32_t GetKind() const override { return kKindRectangleTexture; }
    bool IsValid() const override { return width > 0 && height > 0 && Context3DTextureBase::IsValid(); }
    bool IsReady(bool) const override { return notUploaded == 0; }
    void MarkRendered(int32_t) override { notUploaded = 0; }
    void SetNativeCompression(int32_t) override {}
    int32_t GetNativeCompression() const override { return 0; }
    bool CheckSize() const override;

    int32_t width;
    int32_t height;
    uint8_t notUploaded = 1;
};

// A texture that shows the pictures of a stream or camera: the player hands each picture over
// as it comes, the back end takes the latest into its storage when a draw samples the texture.
// Scripts never upload into it, and it is never drawn into.
class Context3DVideoTexture : public Context3DTextureBase {
public:
    // Pictures with a larger side are refused.
    static constexpr int32_t kMaxSide = 8192;

    explicit Context3DVideoTexture(Context3DBackend* backend);
    ~Context3DVideoTexture() override { ReleaseBudget(); }
    void Detach() override;
    int32_t GetKind() const override { return kKindVideoTexture; }
    // Sampled once a picture came while the back end is there.
    bool IsValid() const override { return backend() != nullptr && HasFrame() && Context3DTextureBase::IsValid(); }
    bool UploadPixels(const void*, int32_t, int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool IsReady(bool) const override { return HasFrame(); }
    void MarkRendered(int32_t) override {}
    void SetNativeCompression(int32_t) override {}
    int32_t GetNativeCompression() const override { return 0; }
    bool CreateStorage(bool) override { return false; }
    bool CheckSize() const override { return true; }

    // A new picture: `height` rows of `width` 32-bit pixels (B, G, R, A in memory), `strideBytes`
    // apart. False (nothing changed) for a size it cannot hold or once detached.
    bool SetFrame(const uint8_t* pixels, int32_t strideBytes, int32_t width, int32_t height);
    // A picture of the texture's hardware decoder was handed out (it stays on the GPU): the
    // texture is ready and of its size, and no processor picture waits any more.
    bool HardwareFrameUpdated(int32_t width, int32_t height);
    // How the hardware decoder's pictures are converted: the YUV matrix (null: BT.601's, video
    // range), the decoder's colour code and the luma offset.
    void SetColourConversion(const float* matrix, int32_t colourCode, float lumaOffset);
    void GetColourConversion(float matrix[9], float* lumaOffset) const;
    // A decoder of the back end whose pictures go into the texture on the GPU; false when the
    // back end makes none. The decoder stays the texture's until it is replaced or the texture
    // goes; GetHardwareDecoder gives it (null: none) without a reference.
    virtual bool CreateHardwareDecoder() { return false; }
    virtual KestrelVideo::VideoCodec* GetHardwareDecoder() { return nullptr; }
    // The pictures come from the processor again: the decoder goes.
    virtual void ForgetHardwareDecoder() {}
    // An accelerator for a software decoder's slices, when the back end can make one; no back
    // end here does, so the texture answers null.
    virtual bool CanCreateSliceAccelerator() const { return false; }
    virtual void* CreateSliceAccelerator() { return nullptr; }
    // The frame-ready query: whether a picture came since the last ask.
    bool TakeFrameReady();
    bool HasFrame() const;
    int32_t FrameWidth() const;
    int32_t FrameHeight() const;
    // Runs take(pixels, width, height) on the picture handed over since the last take (tightly
    // packed rows), under the texture's lock; false when none is new.
    template <class Take> bool TakeFrame(const Take& take)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!pending_)
            return false;
        pending_ = false;
        take(pixels_.data(), width_, height_);
        return true;
    }
    // The picture is taken again at the next take (the back end's storage went).
    void RetakeFrame()
    {
        std::lock_guard<std::mutex> hold(lock_);
        pending_ = width_ > 0 && !pixels_.empty();
    }
    // The owner test: false once the back end went (its context was disposed).
    bool HasOwner() const { return backend() != nullptr; }
    // Before a draw that samples the texture, inside the back end's scope: the new picture into
    // the back end's storage; *gpuConverted set when that used GL programs and state.
    virtual bool RenderFrame(bool* gpuConverted)
    {
        (void)gpuConverted;
        return true;
    }

    // Set while a stream or camera feeds the texture.
    uint8_t source = 0;
    // The option the creating context sets.
    int32_t option = 0;

private:
    // The player hands pictures over on its thread while the back end's worker draws.
    mutable std::mutex lock_;
    std::vector<uint8_t> pixels_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool pending_ = false;
    bool ready_ = false;
    // BT.601 at video range until a hardware picture says otherwise.
    bool conversionSet_ = false;
    float yuvMatrix_[9] = {};
    float lumaOffset_ = 16.0f;
    int32_t colourCode_ = 0;
};

// Ranges [start, end) not uploaded yet.
class DirtyRangeList {
public:
    void Reset(uint32_t size);
    // False when start or start + count passes the size; else removes the range.
    bool MarkClean(uint32_t start, uint32_t count);
    bool Empty() const { return ranges_.empty(); }
    uint32_t size() const { return size_; }
    const std::vector<std::pair<uint32_t, uint32_t>>& ranges() const { return ranges_; }

private:
    uint32_t size_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ranges_;
};

class Context3DProgram : public Context3DResource {
public:
    explicit Context3DProgram(Context3DBackend* backend);
    ~Context3DProgram() override { ReleaseBudget(); }
    int32_t GetKind() const override { return kKindProgram; }
    bool IsValid() const override { return true; }
    // Validates and keeps both programs; errors go to the sink.
    virtual bool Upload(const uint8_t* vertexCode, size_t vertexLength, const uint8_t* fragmentCode,
                        size_t fragmentLength, AgalErrorSink* sink) = 0;
    void RaiseUploadError(AgalErrorSink* sink);
    // Validation, analysis and linkage of both programs, the fragment program first.
    bool AnalyzeAgal(const uint8_t* fragmentCode, size_t fragmentLength, const uint8_t* vertexCode,
                     size_t vertexLength, uint32_t profileLevel, AgalErrorSink* sink);
    // Hands both programs to the back end; on success the back end refreshes its sampler
    // words, on failure the recorded error is raised.
    bool UploadAgal(const uint8_t* vertexCode, size_t vertexLength, const uint8_t* fragmentCode,
                    size_t fragmentLength, corvex::Toplevel* toplevel);
    void ReleaseBudget();

    ProgramUsage fragmentUsage;
    ProgramUsage vertexUsage;
    bool uploaded = false;
    // Set by the creator that reserved the program's budget slot.
    bool holdsBudget = false;
};

class Context3DIndexBuffer : public Context3DResource {
public:
    Context3DIndexBuffer(Context3DBackend* backend, int32_t numIndices, int32_t bufferUsage);
    ~Context3DIndexBuffer() override;
    int32_t GetKind() const override { return kKindIndexBuffer; }
    virtual bool UploadFromShorts(const uint16_t* data, int32_t start, int32_t count) = 0;
    virtual bool UploadFromInts(const uint32_t* data, int32_t start, int32_t count) = 0;
    virtual bool Allocate(int32_t numIndices, int32_t bufferUsage) = 0;
    // Track the lowest and highest index of what is copied; false when count passes the
    // buffer's index count.
    bool CopyIndices16(const uint16_t* src, uint16_t* dst, int32_t count);
    bool CopyIndices32(const uint32_t* src, uint16_t* dst, int32_t count);

    int32_t bufferUsage;
    DirtyRangeList pending;
    int32_t indexCount;
    uint16_t lowestIndex = 0xFFFF;
    uint16_t highestIndex = 0;
    // What the creator took from the budget, returned when the buffer goes.
    uint64_t reservedBytes = 0;
};

class Context3DVertexBuffer : public Context3DResource {
public:
    Context3DVertexBuffer(Context3DBackend* backend, int32_t numVertices, int32_t data32PerVertex,
                          int32_t bufferUsage);
    ~Context3DVertexBuffer() override;
    int32_t GetKind() const override { return kKindVertexBuffer; }
    virtual bool UploadFromBytes(const uint8_t* data, int32_t strideBytes, int32_t startVertex,
                                 int32_t numVertices) = 0;
    virtual bool UploadFromDoubles(const double* data, int32_t startVertex, int32_t numVertices) = 0;
    virtual bool Allocate(int32_t numVertices, int32_t data32PerVertex) = 0;

    int32_t bufferUsage;
    DirtyRangeList pending;
    int32_t data32PerVertex;
    int32_t vertexCount;
    uint64_t reservedBytes = 0;
};

}  // namespace kestrel_stage3d
