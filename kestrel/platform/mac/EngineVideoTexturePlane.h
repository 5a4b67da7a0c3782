#pragma once
// The GPU side of the media engine's hardware H.264 adapter on the OpenGL presenter: the
// picture the adapter last filled onto its plane is drawn from its surface as a rectangle
// texture, where the adapter's plane was placed, converted with that plane's colour matrix.
// One of the presenter's GPU resources: the texture goes with the presenter's context. The
// adapter the presenter made owns it as its display (its lock is the presenter's GL lock); an
// adapter made elsewhere outlives nothing of this object.
#include <cstdint>

#include "kestrel/media/video/H264VDAAdapterQMX.h"
#include "kestrel/platform/host/DisplayContext.h"
#include "kestrel/platform/mac/DisplayPlane.h"
#include "kestrel/platform/mac/SurfaceRectangleTexture.h"

class OpenGLDisplayContext;

class EngineVideoTexturePlane final : public DisplayPlane,
                                      public PlaneTextureSource,
                                      public GpuResource,
                                      public KestrelVideo::EngineTextureDisplay {
public:
    EngineVideoTexturePlane(OpenGLDisplayContext* presenter, KestrelVideo::H264VDAAdapterQMX* adapter);
    // Out of the presenter's plane slots, and the texture deleted, while the presenter is there.
    ~EngineVideoTexturePlane() override;

    void GetRects(SRECT* source, SRECT* dest) override;
    bool HasHardwareProvider() const override { return true; }
    int32_t ProvideHardwareSource(PlaneTextureSource** source) override;
    PlaneTextureSource* CurrentTextureSource() override;
    void GetColorConversion(float matrix[9], float* offset) const override;
    void Drawn(uint32_t glError) override;

    int32_t GetSourceFormat() const override { return SurfaceRectangleTexture::kSourceFormat; }
    uint32_t GetSourceKind() const override { return SurfaceRectangleTexture::kSourceConversion; }
    void GetTexCoordScale(float* sx, float* sy) const override { texture_.GetScale(sx, sy); }
    void BindSource(OpenGLShaderProgram* program) override { texture_.Bind(program); }
    void UnbindSource() override { texture_.Unbind(); }

    // With the presenter's context current: the texture goes, and the adapter's picture is
    // uploaded again when next drawn.
    void ReleaseGpuObjects() override;
    bool CreateGpuObjects() override { return true; }

    // The presenter's GL lock; false once the presenter went (its lock went with it).
    bool LockContext() override;
    void UnlockContext() override;
    bool ReleaseTexture() override;

    // The presenter drawing the plane; null once it went.
    OpenGLDisplayContext* Presenter() const;
    int32_t Texture() const { return texture_.Name(); }

private:
    KestrelVideo::H264VDAAdapterQMX* adapter_;
    SurfaceRectangleTexture texture_;
};
