#pragma once
// The presenter's main canvas: pixels in client memory that the renderer draws each frame,
// plus one OpenGL texture of the same picture, brought up to date on the last unlock with the
// rectangle that was locked.
#include <cstdint>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/DisplayContext.h"
#include "kestrel/platform/mac/DisplayPlane.h"

class OpenGLDisplayContext;
class OpenGLShaderProgram;

// The player's observer of uploaded frames: told around each upload of a canvas rectangle
// into its texture (the last argument is always 0).
class FrameObserver {
public:
    virtual ~FrameObserver() = default;
    virtual void NotifyBeforeUpload(Canvas* canvas, const SRECT& rect, int32_t flags) = 0;
    virtual void NotifyAfterUpload(Canvas* canvas, const SRECT& rect, int32_t flags) = 0;
};

class OpenGLCanvas : public CGBitmapCanvas, public GpuResource, public PlaneTextureSource {
public:
    // Creation flags of the presenter's main canvas.
    static constexpr uint32_t kMainCanvasFlags = 0x4800 | Canvas::kFlagMayFail;
    // The channel code the presenter samples the canvas with.
    static constexpr uint32_t kCanvasSourceKind = 230;
    // The profiler sections the pixel lock and the upload are timed as.
    static constexpr const char* kLockBitsSection = "virtual bool OpenGLCanvas::PlatformLockBits()";
    static constexpr const char* kUnlockBitsSection = "virtual void OpenGLCanvas::PlatformUnlockBits(bool)";

    OpenGLCanvas(OpenGLDisplayContext* context, void* view, int32_t width, int32_t height);
    ~OpenGLCanvas() override;

    int64_t GetByteSize() const override { return int64_t(Width()) * Height() * 4; }
    bool IsValid() const override { return texture_ != 0 && CGBitmapCanvas::IsValid(); }
    bool PlatformLockBits() override;
    void PlatformUnlockBits(bool readOnly) override;
    // Pixels, then the texture; true when both exist.
    bool CreateBacking() override;
    void ReleaseBacking() override;
    bool CreateTexture();
    void ReleaseTexture();
    void BindTexture(OpenGLShaderProgram* program);
    void UnbindTexture();

    // GpuResource: only the texture follows the GL context; the pixels survive its loss.
    void ReleaseGpuObjects() override { ReleaseTexture(); }
    bool CreateGpuObjects() override { return CreateTexture(); }

    uint32_t Texture() const { return texture_; }
    int32_t TextureWidth() const { return textureWidth_; }
    int32_t TextureHeight() const { return textureHeight_; }
    float TexCoordScaleX() const { return texCoordScaleX_; }
    float TexCoordScaleY() const { return texCoordScaleY_; }
    void GetTexCoordScale(float* x, float* y) const override
    {
        *x = texCoordScaleX_;
        *y = texCoordScaleY_;
    }
    // 1: uploaded as RGBA and drawn through the program that swaps red and blue; 0: as BGRA.
    int32_t GetUploadOrder() const { return uploadOrder_; }

    // What the presenter draws the canvas through.
    PlaneTextureSource* GetTextureSource() { return this; }
    // The source format follows the upload order (1 RGBA, 0 BGRA).
    int32_t GetSourceFormat() const override { return uploadOrder_; }
    uint32_t GetSourceKind() const override { return kCanvasSourceKind; }
    void BindSource(OpenGLShaderProgram* program) override { BindTexture(program); }
    void UnbindSource() override { UnbindTexture(); }

private:
    OpenGLDisplayContext* context_;
    uint32_t texture_ = 0;
    int32_t textureWidth_ = 0, textureHeight_ = 0;
    float texCoordScaleX_ = 1.0f, texCoordScaleY_ = 1.0f;
    int32_t uploadOrder_ = 1;
    bool bound_ = false;
};
