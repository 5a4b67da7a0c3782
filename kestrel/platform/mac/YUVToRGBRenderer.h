#pragma once
// Converts the current YUV frame of an OpenGL video plane into one RGB texture, by drawing a
// quad over a framebuffer object through the presenter's conversion program; runs only when a
// new frame came since the last conversion. What binds the YUV textures is the plane's.
#include <cstdint>
#include <memory>

class OpenGLShaderProgram;

// The colour conversion's uniforms c0-c3 of a program: the matrix columns for luminance, first
// and second chroma, and the luminance offset. m is row-major; a missing uniform is skipped.
void LoadColourConversion(const OpenGLShaderProgram& program, const float m[9], float offset);
// The matrix and offset as the GL log at level 3 shows them (the rows c0-c2 load).
void LogColourConversion(const float m[9], float offset);

// One corner of a quad drawn as a triangle strip: position, grey level (also its alpha) and
// the texture coordinate of unit 0.
struct StripVertex {
    float x, y, colour, s, t;
};
void DrawStrip(const StripVertex vertices[4]);

class YUVToRGBRenderer {
public:
    YUVToRGBRenderer();
    virtual ~YUVToRGBRenderer();
    YUVToRGBRenderer(const YUVToRGBRenderer&) = delete;
    YUVToRGBRenderer& operator=(const YUVToRGBRenderer&) = delete;

    // Binds the YUV textures of the frame and their samplers for the program.
    virtual void SetTextures(OpenGLShaderProgram* program) = 0;
    virtual void UnsetTextures() = 0;
    // On context loss: the texture and framebuffer go, the program keeps its text.
    virtual void ReleaseGLObjects();

    // Draws the frame (source format and channels of the presenter, its textures' coordinate
    // scale and target) into the RGB texture of width x height; true also when nothing was
    // new. The framebuffer object stays bound.
    bool Convert(const float m[9], float offset, int32_t width, int32_t height, int32_t format, uint32_t channels,
                 float scaleX, float scaleY, uint32_t textureTarget);

    uint32_t RGBTexture() const { return texture_; }
    uint32_t RGBTarget() const { return target_; }
    uint32_t Framebuffer() const { return framebuffer_; }
    int32_t Passes() const { return passes_; }
    const OpenGLShaderProgram* ConversionProgram() const { return program_.get(); }

    // Set when a new frame was presented.
    bool stale = true;

private:
    int32_t width_ = 0, height_ = 0;
    std::unique_ptr<OpenGLShaderProgram> program_;
    uint32_t texture_ = 0;
    uint32_t target_ = 0;
    uint32_t framebuffer_ = 0;
    int32_t passes_ = 0;
};
