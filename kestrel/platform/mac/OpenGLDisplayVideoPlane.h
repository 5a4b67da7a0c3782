#pragma once
// The video plane the GPU presenter makes for a video shown on the hardware: the pipeline fills
// the buffers of its embedded OpenGL video plane, and the presenter draws the current buffer
// beneath the canvas, converted by the program of the buffer's mode with the plane's colour
// matrix. The plane itself (its primary base) carries the placement, the picture's size and
// crop and the colour record; the embedded plane only holds the frames. Its textures go and
// come back with the presenter's GL context.
#include <cstdint>

#include "kestrel/platform/host/DisplayContext.h"
#include "kestrel/platform/mac/DisplayPlane.h"
#include "kestrel/platform/mac/OpenGLVideoPlane.h"
#include "kestrel/platform/mac/RGBFrameSurface.h"

class OpenGLDisplayContext;

// The planes the OpenGL presenter draws: a new size lays the plane out again.
class OpenGLPlaneBase : public coreplayer::VideoPlane {
public:
    using VideoPlane::VideoPlane;
    void SetSize(int32_t w, int32_t h);
    virtual int32_t GetPlaneKind() const = 0;
};

class OpenGLDisplayVideoPlane : public OpenGLPlaneBase, public DisplayPlane, public PlaneTextureSource, public GpuResource {
public:
    OpenGLDisplayVideoPlane(OpenGLDisplayContext* owner, coreplayer::VideoPlaneOwner* planeOwner);
    ~OpenGLDisplayVideoPlane() override;

    int32_t GetPlaneKind() const override { return OpenGLVideoPlane::kPlaneKind; }
    uint32_t GetPlacementFlags() const override { return kClipToScreen; }
    bool OnPositionChanged() override { return placed; }

    // What the video pipeline fills.
    OpenGLVideoPlane* GetVideoPlane() { return &plane_; }
    // The values the producer attached to the current frame; 0 before there is one.
    int32_t GetFirstValue() const { return plane_.GetFirstValue(); }
    int32_t GetSecondValue() const { return plane_.GetSecondValue(); }

    void GetRects(SRECT* source, SRECT* dest) override;
    PlaneTextureSource* CurrentTextureSource() override;
    PlaneSourceProvider* GetSourceProvider() override { return &provider_; }
    void GetColorConversion(float matrix[9], float* offset) const override;

    int32_t GetSourceFormat() const override;
    uint32_t GetSourceKind() const override;
    void GetTexCoordScale(float* sx, float* sy) const override;
    void BindSource(OpenGLShaderProgram* program) override;
    void UnbindSource() override;
    // The RGB frame surface's changed rectangles over the plane.
    void DrawOverlay(const SRECT& dest) override { surface_.DrawOverlay(&dest); }

    // What a producer of RGB frames drawn on the CPU fills.
    RGBFrameSurface* GetRGBFrameSurface() { return &surface_; }

    // Called with the context current: the RGB surface's memory, the buffers' textures and the
    // converted frame go.
    void ReleaseGpuObjects() override;
    bool CreateGpuObjects() override { return plane_.RecreateTextures(); }

    // The source format of a buffer mode: two-plane and three-plane YUV, else RGB.
    static int32_t SourceFormatOfMode(int32_t mode);

private:
    // Frames only: their size and colour description go to the display plane, which is
    // what the view places and the presenter converts with.
    class EmbeddedPlane : public OpenGLVideoPlane {
    public:
        EmbeddedPlane(OpenGLDisplayVideoPlane* display, OpenGLContextAccess* context)
            : OpenGLVideoPlane(nullptr, context, false), display_(display) {}
        void OnFramePresented() override;
        bool GetColour(int32_t* colourIndex, bool* fullRange) const override;
        bool SetColour(int32_t colourIndex, bool fullRange) override;
        int32_t GetFirstValue() const override;
        int32_t GetSecondValue() const override;
        RGBFrameSurface* GetRGBFrameSurface() override { return display_->GetRGBFrameSurface(); }
        PlaneTextureSource* GetTextureSource() override { return display_; }
        PlaneSourceProvider* GetSourceProvider() override { return display_->GetSourceProvider(); }

    private:
        OpenGLDisplayVideoPlane* display_;
    };
    // Answers that the plane can be drawn, from the current buffer's texture source.
    class Provider final : public PlaneSourceProvider {
    public:
        explicit Provider(OpenGLDisplayVideoPlane* display) : display_(display) {}
        int32_t CanDraw() override { return 1; }
        PlaneTextureSource* CurrentSource() override { return display_->CurrentTextureSource(); }

    private:
        OpenGLDisplayVideoPlane* display_;
    };
    EmbeddedPlane plane_;
    RGBFrameSurface surface_;
    Provider provider_{this};
};
