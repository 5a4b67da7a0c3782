#pragma once
// A video plane whose frames live in OpenGL textures: a pool of up to 24 OpenGLVideoBuffers
// that the video pipeline acquires, fills and presents; the current one is what the display's
// video plane draws.
#include <cstdint>

#include "kestrel/media/video/VideoPlane.h"
#include "kestrel/platform/mac/OpenGLVideoBuffer.h"
#include "kestrel/platform/mac/YUVToRGBRenderer.h"

class OpenGLContextAccess;
class OpenGLShaderProgram;
class PlaneSourceProvider;
class PlaneTextureSource;
class RGBFrameSurface;

class OpenGLVideoPlane : public coreplayer::BufferedVideoPlane, public YUVToRGBRenderer {
public:
    static constexpr int32_t kPlaneKind = 2;

    OpenGLVideoPlane(coreplayer::VideoPlaneOwner* owner, OpenGLContextAccess* context, bool useBuffer2D);
    ~OpenGLVideoPlane() override;

    int32_t GetPlaneKind() const { return kPlaneKind; }
    uint32_t GetPlacementFlags() const override { return kClipToScreen; }
    bool OnPositionChanged() override { return placed; }

    coreplayer::VideoPlaneBuffer* CreateBuffer(int32_t index, int32_t width, int32_t height) override;
    void DestroyBuffer(int32_t index) override;
    // The producer filled a buffer of this plane: it becomes the current frame.
    bool FrameReady(coreplayer::VideoPlaneBuffer* buffer) override;
    // Told after a buffer became the current frame.
    virtual void OnFramePresented() {}
    // Textures for every buffer again (after the context was lost); false at the first failure.
    bool RecreateTextures();
    void ReleaseTextures();

    // Two values a producer attaches to the plane; a plane drawn by the presenter answers those
    // of its current frame instead.
    bool SetValuePair(int32_t first, int32_t second);
    virtual int32_t GetFirstValue() const { return firstValue_; }
    virtual int32_t GetSecondValue() const { return secondValue_; }
    // Where a producer of CPU-drawn RGB frames writes, and what the presenter samples the plane
    // through: a plane the presenter draws answers its own, a bare plane none.
    virtual RGBFrameSurface* GetRGBFrameSurface() { return nullptr; }
    virtual PlaneTextureSource* GetTextureSource() { return nullptr; }
    virtual PlaneSourceProvider* GetSourceProvider() { return nullptr; }

    // The current frame, or null.
    OpenGLVideoBuffer* CurrentBuffer() const;
    void SetTextures(OpenGLShaderProgram* program) override;
    void UnsetTextures() override;
    // The converted frame once there is one, else the current buffer's first texture.
    uint32_t GetCurrentTexture(int32_t unit);
    uint32_t GetCurrentTarget() const;
    // The current YUV frame into the RGB texture (converted set when it was YUV); false when
    // there is no frame or the conversion failed.
    bool ConvertCurrentFrame(const float m[9], float offset, bool* converted);
    // The converted frame's GL objects go (inside the context bracket).
    void ReleaseConversion();
    // The presenter's source format of a buffer mode: two-plane and three-plane YUV, else RGB.
    static int32_t SourceFormatOfMode(int32_t mode);
    bool useBuffer2D;
    OpenGLContextAccess* context;

private:
    int32_t firstValue_ = 0, secondValue_ = 0;
};
