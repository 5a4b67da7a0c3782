#pragma once
// The OpenGL back end's textures: the GL part every texture kind shares (its names, target,
// GL format and the sampler state last applied to it) and the 2D, cube and rectangle
// textures that add the GL storage and uploads to the core's texture classes.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrel/stage3d/Context3DResource.h"
#include "kestrel/stage3d/gl/GLVideoTextureDecoder.h"

namespace kestrel_stage3d {

class OpenGLContext3DBackend;
struct GLFunctions;

class OpenGLTextureState {
public:
    // Filter and mip fields of 15 match no real sampler word.
    static constexpr uint64_t kInvalidSampler = uint64_t(0xFF) << 56;

    virtual ~OpenGLTextureState() = default;
    // Around rendering into the texture (face: cube face or 0); copy-render-to-texture mode
    // keeps a copy texture that receives the framebuffer.
    virtual bool BeginRenderTarget(int32_t face);
    virtual bool EndRenderTarget(int32_t face);
    virtual void Hook() {}

    // Deletes every GL name (inside a scope of its own).
    void ReleaseNames(OpenGLContext3DBackend* backend);
    // Sampling starts at `level`, the largest from which every smaller level is present.
    void SetStreamingBase(OpenGLContext3DBackend* backend, int32_t level);
    void InvalidateSampler() { cachedSampler = kInvalidSampler; }
    // Deletes the copy texture (after an upload replaced the contents).
    void DropCopy(OpenGLContext3DBackend* backend);
    // The name sampling binds.
    uint32_t SampledName() const { return copyName ? copyName : currentName; }

    uint32_t currentName = 0;
    uint32_t secondCurrentName = 0;
    uint32_t baseName = 0;
    uint32_t secondBaseName = 0;
    uint32_t copyName = 0;
    uint32_t internalFormat = 0;
    uint32_t glFormat = 0;
    uint32_t glType = 0;
    uint32_t target = 0;
    uint32_t levelNames[16] = {};
    uint32_t levelSecondNames[16] = {};
    uint64_t cachedSampler = kInvalidSampler;

protected:
    // The GL triple (block formats: the native compression's) and a fresh sampler state;
    // false when GL cannot hold the format.
    bool BeginStorage(Context3DTextureBase* self, OpenGLContext3DBackend* backend);
    // One level of storage without contents (block formats: zero blocks).
    void AllocateLevel(const GLFunctions& gl, uint32_t levelTarget, int32_t level, int32_t w, int32_t h,
                       int32_t format, const std::vector<uint8_t>& zeros);
    // A GL error deletes the new storage.
    bool EndStorage(const GLFunctions& gl);
    // The texture unbound and its sampler state and copy forgotten after new contents.
    bool FinishUpload(OpenGLContext3DBackend* backend);
    // Names, budget and format gone (detach and destruction).
    void ForgetTexture(Context3DTextureBase* self);
    // The owning back end while attached (null once detached).
    virtual OpenGLContext3DBackend* GLBackend() const = 0;
    virtual void RenderSize(int32_t* width, int32_t* height) const = 0;
};

// The GL part of a texture of the back end's own kinds; null for anything else.
OpenGLTextureState* GLTextureStateOf(Context3DTextureBase* texture);

class OpenGLTexture : public Context3DTexture, public OpenGLTextureState {
public:
    OpenGLTexture(OpenGLContext3DBackend* backend, int32_t width, int32_t height, int32_t format, bool optimize,
                  int32_t streamingLevels);
    ~OpenGLTexture() override;
    void Detach() override;
    bool IsValid() const override { return baseName != 0; }
    bool UploadPixels(const void* pixels, int32_t level, int32_t side, int32_t width, int32_t height,
                      int32_t sourceFormat) override;
    bool CreateStorage(bool forRendering) override;

protected:
    OpenGLContext3DBackend* GLBackend() const override;
    void RenderSize(int32_t* w, int32_t* h) const override
    {
        *w = width;
        *h = height;
    }

private:
    bool AllocateStorage();
};

class OpenGLCubeTexture : public Context3DCubeTexture, public OpenGLTextureState {
public:
    OpenGLCubeTexture(OpenGLContext3DBackend* backend, int32_t size, int32_t format, bool optimize,
                      int32_t streamingLevels);
    ~OpenGLCubeTexture() override;
    void Detach() override;
    bool IsValid() const override { return baseName != 0; }
    bool UploadPixels(const void* pixels, int32_t level, int32_t side, int32_t width, int32_t height,
                      int32_t sourceFormat) override;
    bool CreateStorage(bool forRendering) override;
    int32_t GetSize() const override { return size << sizeReduction; }

    // How many times the stored size was halved to fit the GPU's cube limit.
    int32_t sizeReduction = 0;

protected:
    OpenGLContext3DBackend* GLBackend() const override;
    void RenderSize(int32_t* w, int32_t* h) const override { *w = *h = size; }
};

class OpenGLRectangleTexture : public Context3DRectangleTexture, public OpenGLTextureState {
public:
    OpenGLRectangleTexture(OpenGLContext3DBackend* backend, int32_t width, int32_t height, int32_t format,
                           bool optimize);
    ~OpenGLRectangleTexture() override;
    void Detach() override;
    bool IsValid() const override { return baseName != 0; }
    bool UploadPixels(const void* pixels, int32_t level, int32_t side, int32_t width, int32_t height,
                      int32_t sourceFormat) override;
    bool CreateStorage(bool forRendering) override;
    bool BeginRenderTarget(int32_t) override { return true; }
    bool EndRenderTarget(int32_t) override { return true; }

protected:
    OpenGLContext3DBackend* GLBackend() const override;
    void RenderSize(int32_t* w, int32_t* h) const override
    {
        *w = width;
        *h = height;
    }
};

// A video texture: the latest picture handed over goes into a GL texture of its size when a
// draw samples it. With a hardware decoder, the decoder's held picture is converted into the
// decoder's own texture instead, and that is sampled.
class OpenGLVideoTexture : public Context3DVideoTexture, public OpenGLTextureState {
public:
    explicit OpenGLVideoTexture(OpenGLContext3DBackend* backend);
    ~OpenGLVideoTexture() override;
    void Detach() override;
    // Inside the draw's GL scope: the picture handed over since the last draw into the texture,
    // its storage made anew when the size changed (an upload: *gpuConverted stays), or the
    // hardware decoder's picture converted by a pass of its own (*gpuConverted set). False
    // when GL refused it.
    bool RenderFrame(bool* gpuConverted) override;
    // A decoder from the back end's maker, replacing the one before (which its stream may
    // still hold: only the texture lets go of it).
    bool CreateHardwareDecoder() override;
    KestrelVideo::VideoCodec* GetHardwareDecoder() override;
    void ForgetHardwareDecoder() override { DropDecoder(GLBackend()); }

protected:
    OpenGLContext3DBackend* GLBackend() const override;
    void RenderSize(int32_t* w, int32_t* h) const override
    {
        *w = storedWidth_;
        *h = storedHeight_;
    }

private:
    // The decoder goes inside the back end's resource scope, its GL objects with it.
    void DropDecoder(OpenGLContext3DBackend* backend);
    // Inside the draw's scope: the decoder's picture is what draws sample.
    bool RenderDecoderFrame(bool* gpuConverted);

    int32_t storedWidth_ = 0;
    int32_t storedHeight_ = 0;
    // The stream's thread asks for the decoder while the back end draws with it.
    std::mutex decoderLock_;
    std::unique_ptr<GLVideoTextureDecoder> decoder_;
    // The decoder's texture holds a picture (kept after the stream let go of its last one).
    bool decoderShown_ = false;
};

}  // namespace kestrel_stage3d
