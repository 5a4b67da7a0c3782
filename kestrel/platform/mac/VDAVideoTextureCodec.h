#pragma once
// The hardware H.264 codec of a Stage3D video texture: a handed-out picture's surface becomes a
// rectangle texture, which DrawIntoTexture converts on the GPU into the RGBA texture the
// Stage3D back end samples, once per picture. Everything but Fill runs with the back end's
// context current.
#include <cstdint>
#include <functional>

#include "kestrel/media/video/VDAVideoCodecBase.h"
#include "kestrel/platform/mac/SurfaceRectangleTexture.h"
#include "kestrel/platform/mac/YUVToRGBRenderer.h"

class VDAVideoTextureCodec final : public KestrelVideo::VDAVideoCodecBase {
public:
    // Null when the platform has no hardware decoder.
    static VDAVideoTextureCodec* Create();

    bool Fill(KestrelVideo::VideoFrame& frame) override;

    // A picture was handed out and is still held.
    bool HasFrame()
    {
        CriticalSectionLock hold(SlotLock());
        return currentTextureSlot_ != nullptr;
    }
    // The converted picture: its GL name (0 before the first) and target.
    uint32_t GetTexture() const { return converter_.RGBTexture(); }
    uint32_t GetTextureTarget() const { return converter_.RGBTarget(); }
    // The current picture's colour matrix and luma offset, from what its stream says.
    bool GetColour(float matrix[9], float* offset);
    // The current picture into the RGBA texture unless it is there already (*changed set when
    // a new one was uploaded); false without a picture or when the upload or the pass failed.
    bool DrawIntoTexture(const float matrix[9], bool* changed, float offset);
    void BindSource(OpenGLShaderProgram* program) { texture_.Bind(program); }
    void UnbindSource() { texture_.Unbind(); }
    // On a lost context: the textures, framebuffer and program go.
    void ReleaseGLResources();
    // Told with the codec as it goes (the back end lets go of it).
    std::function<void(VDAVideoTextureCodec*)> destroyed;

protected:
    ~VDAVideoTextureCodec() override;
    const char* VariantName() const override { return "VideoTexture"; }

private:
    // The pass from the rectangle texture into the RGBA one.
    class Converter final : public YUVToRGBRenderer {
    public:
        explicit Converter(SurfaceRectangleTexture* texture) : texture_(texture) {}
        void SetTextures(OpenGLShaderProgram* program) override { texture_->Bind(program); }
        void UnsetTextures() override { texture_->Unbind(); }

    private:
        SurfaceRectangleTexture* texture_;
    };

    VDAVideoTextureCodec() : VDAVideoCodecBase(KestrelVideo::kPixelFormatPacked422) {}

    SurfaceRectangleTexture texture_;
    Converter converter_{&texture_};
};
