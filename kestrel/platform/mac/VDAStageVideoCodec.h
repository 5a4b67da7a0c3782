#pragma once
// The hardware H.264 codec of a stage video on the OpenGL presenter: a handed-out picture is
// not copied; its surface is made the rectangle texture of the codec's own render plane, which
// the view places like any stage-video plane and the presenter draws beneath the canvas,
// converted from the texture's Cr Y Cb texels with the picture's colour matrix. The plane is
// one of the presenter's GPU resources: its texture goes with the presenter's context.
#include <cstdint>

#include "kestrel/media/video/VDAVideoCodecBase.h"
#include "kestrel/media/video/VideoPlane.h"
#include "kestrel/platform/host/DisplayContext.h"
#include "kestrel/platform/mac/DisplayPlane.h"
#include "kestrel/platform/mac/RGBFrameSurface.h"
#include "kestrel/platform/mac/SurfaceRectangleTexture.h"

class OpenGLDisplayContext;

class VDAStageVideoCodec final : public KestrelVideo::VDAVideoCodecBase {
public:
    // Source format and conversion code the presenter samples the texture with: one texture,
    // Y in green, Cb in blue, Cr in red.
    static constexpr int32_t kSourceFormat = SurfaceRectangleTexture::kSourceFormat;
    static constexpr uint32_t kSourceConversion = SurfaceRectangleTexture::kSourceConversion;

    // Null without a presenter or when the platform has no hardware decoder.
    static VDAStageVideoCodec* Create(OpenGLDisplayContext* presenter, coreplayer::VideoPlaneOwner* owner);

    bool Fill(KestrelVideo::VideoFrame& frame) override;
    // Re-places the plane when the picture's size changed; false when it did not.
    bool OnVideoSize(int32_t width, int32_t height) override;

    // What the view places and the presenter draws.
    coreplayer::VideoPlane& Plane() { return plane_; }
    DisplayPlane* Display() { return &plane_; }
    // The current picture into the texture, once per picture; false without one.
    bool Upload();
    void ClearUploaded() { texture_.MarkStale(); }
    bool Uploaded() const { return texture_.Uploaded(); }
    int32_t Texture() const { return texture_.Name(); }
    // The presenter that draws the plane; null once it went.
    OpenGLDisplayContext* Presenter() const;
    // The plane's maker lets go of it while the codec may live on (its stream still holds
    // it): out of the presenter's slots, no longer placed, with no owner to ask.
    void Detach();

    // RGB pictures a producer draws on the CPU over the video (the presenter blends them on top).
    RGBFrameSurface* GetOverlay() { return &plane_.overlay; }

    int32_t GetSourceFormat() const { return kSourceFormat; }
    uint32_t GetSourceConversion() const { return kSourceConversion; }
    void BindSource(OpenGLShaderProgram* program);
    void UnbindSource() { texture_.Unbind(); }
    // Rectangle textures take pixel coordinates.
    void GetTextureScale(float* sx, float* sy) const { texture_.GetScale(sx, sy); }
    // With the presenter's context current: the texture goes (the next picture makes it again).
    void ReleaseGLResources() { texture_.Release(); }

protected:
    ~VDAStageVideoCodec() override;
    const char* VariantName() const override { return "StageVideo"; }

private:
    // The stage-video render plane: placed as a stage video's plane (clipped to the screen),
    // drawn by the presenter from the codec's texture.
    class RenderPlane final : public coreplayer::VideoPlane,
                              public DisplayPlane,
                              public PlaneTextureSource,
                              public GpuResource {
    public:
        RenderPlane(VDAStageVideoCodec* codec, OpenGLDisplayContext* presenter, coreplayer::VideoPlaneOwner* owner);
        uint32_t GetPlacementFlags() const override { return kClipToScreen; }
        bool OnPositionChanged() override { return placed; }

        void GetRects(SRECT* source, SRECT* dest) override;
        bool HasHardwareProvider() const override { return true; }
        int32_t ProvideHardwareSource(PlaneTextureSource** source) override;
        PlaneTextureSource* CurrentTextureSource() override;
        void GetColorConversion(float matrix[9], float* offset) const override;

        int32_t GetSourceFormat() const override { return codec_->GetSourceFormat(); }
        uint32_t GetSourceKind() const override { return codec_->GetSourceConversion(); }
        void GetTexCoordScale(float* sx, float* sy) const override { codec_->GetTextureScale(sx, sy); }
        void BindSource(OpenGLShaderProgram* program) override { codec_->BindSource(program); }
        void UnbindSource() override { codec_->UnbindSource(); }
        void DrawOverlay(const SRECT& dest) override { overlay.DrawOverlay(&dest); }
        // The picture drawn is no longer new.
        void Drawn(uint32_t glError) override
        {
            SurfaceRectangleTexture::NoteDrawn(glError);
            newFrame = false;
        }

        void ReleaseGpuObjects() override {
            codec_->ReleaseGLResources();
            overlay.ResetBuffers();
            overlay.ReleaseTextures();
        }
        // The texture is made again from the next picture.
        bool CreateGpuObjects() override { return true; }

        RGBFrameSurface overlay;

    private:
        VDAStageVideoCodec* codec_;
    };

    VDAStageVideoCodec(OpenGLDisplayContext* presenter, coreplayer::VideoPlaneOwner* owner);
    void LeaveSlots();

    RenderPlane plane_;
    SurfaceRectangleTexture texture_;
};
