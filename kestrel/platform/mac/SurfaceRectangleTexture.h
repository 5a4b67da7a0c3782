#pragma once
// The rectangle texture a hardware decoder's surface-backed picture is drawn from: made again
// only when the picture's size changes, filled from the picture's surface once per picture,
// and bound for the presenter's packed 4:2:2 program (source format 15, conversion 9: Cr, Y
// and Cb in red, green and blue). All of it runs with the presenter's context current.
#include <cstdint>

namespace KestrelVideo {
class VDAImage;
}
class OpenGLShaderProgram;

class SurfaceRectangleTexture {
public:
    static constexpr int32_t kSourceFormat = 15;
    static constexpr uint32_t kSourceConversion = 9;

    SurfaceRectangleTexture() = default;
    SurfaceRectangleTexture(const SurfaceRectangleTexture&) = delete;
    SurfaceRectangleTexture& operator=(const SurfaceRectangleTexture&) = delete;

    // The picture into the texture unless it holds it already; false without a picture, for
    // a picture without a surface, or on a GL error (the texture then shows nothing).
    bool Upload(KestrelVideo::VDAImage* image);
    // What a plane drawn from the texture shows: 1 the current picture (uploaded once), or,
    // with none (its frame was given back), the picture last uploaded; -1 when the upload
    // failed or no picture ever went in (the presenter then draws the place black).
    int32_t ProvidePicture(KestrelVideo::VDAImage* current) { return (current ? Upload(current) : texture_ > 0) ? 1 : -1; }
    // The presenter drew from the texture, leaving `glError` (0: none), which is logged.
    static void NoteDrawn(uint32_t glError);
    // A new picture is due: the next Upload fills the texture again.
    void MarkStale() { uploaded_ = false; }
    bool Uploaded() const { return uploaded_; }
    // The GL name, -1 for none.
    int32_t Name() const { return texture_; }
    // Binds the texture on unit 0 for the program's first sampler (black without a texture).
    void Bind(OpenGLShaderProgram* program);
    void Unbind();
    // Rectangle textures take pixel coordinates: both 1 once the texture has a size.
    void GetScale(float* sx, float* sy) const;
    // The texture goes (the next picture makes it again).
    void Release();

private:
    int32_t width_ = 0, height_ = 0;
    int32_t texture_ = -1;
    bool uploaded_ = false;
};
