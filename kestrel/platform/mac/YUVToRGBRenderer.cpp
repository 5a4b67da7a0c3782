/*
 * Turns a video frame's YUV planes into one RGBA texture with a single shader pass into a
 * framebuffer object. A caller sets stale when a frame arrives and calls Convert, which builds the
 * texture, framebuffer and program when they are absent, loads the matrix and offset as uniforms,
 * and draws a quad over the whole target. The subclass supplies the source planes through
 * SetTextures just before the draw and takes them away in UnsetTextures after it. Texture,
 * framebuffer and program are kept between frames, and the GL calls need the owning context to be
 * current.
 */
#include "kestrel/platform/mac/YUVToRGBRenderer.h"

#include <epoxy/gl.h>

#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/mac/ConversionShaderBuilder.h"
#include "kestrel/platform/mac/GLErrorLog.h"
#include "kestrel/platform/mac/OpenGLShaderProgram.h"
#include "kestrel/platform/mac/ShaderTokenBuffer.h"

namespace {

const uint16_t kRendererLogCategory = CoreProfiler::RegisterLogCategory("OPENGL");

}  // namespace

void LogColourConversion(const float m[9], float offset) {
    CoreProfiler::LogMessage(kRendererLogCategory, 3, "YUVMatrix: %f %f %f", m[6], m[3], m[0]);
    CoreProfiler::LogMessage(kRendererLogCategory, 3, "YUVMatrix: %f %f %f", m[7], m[4], m[1]);
    CoreProfiler::LogMessage(kRendererLogCategory, 3, "YUVMatrix: %f %f %f", m[8], m[5], m[2]);
    CoreProfiler::LogMessage(kRendererLogCategory, 3, "YUVOffset: %f", offset);
}

// The strip makes triangles 0-1-2 and 1-2-3, so the corners must come in zigzag order, not around
// the edge.
void DrawStrip(const StripVertex vertices[4]) {
    glBegin(GL_TRIANGLE_STRIP);
    for (int k = 0; k < 4; ++k) {
        const StripVertex& v = vertices[k];
        glMultiTexCoord2f(GL_TEXTURE0, v.s, v.t);
        glColor4f(v.colour, v.colour, v.colour, v.colour);
        glVertex2f(v.x, v.y);
    }
    glEnd();
}

// Each of c0-c2 takes one column of m read from the bottom row up, so c0 is m[6], m[3], m[0]. The
// offset is in 8-bit steps and goes negated into the w of c3: 16 becomes -16 / 256 = -0.0625.
void LoadColourConversion(const OpenGLShaderProgram& program, const float m[9], float offset) {
    const float rows[4][4] = {
        {m[6], m[3], m[0], 0}, {m[7], m[4], m[1], 0}, {m[8], m[5], m[2], 0}, {0, 0, 0, -offset / 256.0f}};
    for (int i = 0; i < 4; ++i) {
        const int32_t at = program.ConstantLocation(i);
        if (at != -1) glUniform4fv(at, 1, rows[i]);
    }
}

YUVToRGBRenderer::YUVToRGBRenderer() = default;

YUVToRGBRenderer::~YUVToRGBRenderer() = default;

void YUVToRGBRenderer::ReleaseGLObjects() {
    // Zeroed sizes and names make the next conversion that runs generate both objects again.
    width_ = height_ = 0;
    if (texture_) glDeleteTextures(1, &texture_);
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    texture_ = framebuffer_ = 0;
    if (program_) program_->ReleaseGpuObjects();
}

bool YUVToRGBRenderer::Convert(const float m[9], float offset, int32_t width, int32_t height, int32_t format,
                               uint32_t channels, float scaleX, float scaleY, uint32_t textureTarget) {
    if (!stale) return true;
    stale = false;
    if (width <= 0 || height <= 0) return false;
    // The texture, at the frame's size.
    if (width != width_ || height != height_) {
        // The framebuffer outlives a change of size; the zeroed name makes newTexture true below,
        // which attaches the replacement to it.
        if (texture_) glDeleteTextures(1, &texture_);
        texture_ = 0;
        width_ = width;
        height_ = height;
    }
    const bool newTexture = !texture_;
    if (newTexture) {
        target_ = GL_TEXTURE_2D;
        glEnable(GL_TEXTURE_2D);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        // Null data only allocates the storage; the pass below fills it.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        ReportGLError();
        // There is one mipmap level, and GL's default minifying filter would need the others for
        // the texture to be complete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }
    // The framebuffer object, with the texture attached whenever either is new.
    const bool newFramebuffer = !framebuffer_;
    if (newFramebuffer) glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    if (newFramebuffer || newTexture)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        CoreProfiler::LogError(kRendererLogCategory, -int32_t(status), "Failed to check the back buffer");
    // The program of the source format, made once with the target of the first frame.
    if (!program_) {
        std::unique_ptr<ShaderTokenBuffer> tokens = CreatePlaneShaderTokens(
            format, channels, textureTarget != GL_TEXTURE_2D, shadertoken::kPixelShader2x, false);
        tokens->AppendEnd();
        program_ = std::make_unique<OpenGLShaderProgram>(std::move(tokens), textureTarget);
    }
    // A pass over the whole target, nothing but the conversion.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, width, height);
    // With both matrices identity, corners at -1 and 1 land on the edges of the viewport.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (!program_->Prepare() || !program_->Program()) return false;
    // glUniform4fv writes to the program in use, so this comes before the uniforms are loaded.
    glUseProgram(program_->Program());
    LogColourConversion(m, offset);
    LoadColourConversion(*program_, m, offset);
    SetTextures(program_.get());
    // Corner k: x by bit 0, y by bit 1.
    StripVertex corners[4];
    for (int k = 0; k < 4; ++k) {
        const bool right = k & 1, top = k & 2;
        // The scale sets the units of the texture coordinates: for a width of 320, scaleX 1 gives
        // 320 at the right edge, in texels, and 1/320 gives 1, normalized. Corner 2 (binary 10) is
        // left and top: position (-1, 1), s 0, t height * scaleY.
        corners[k] = {right ? 1.0f : -1.0f, top ? 1.0f : -1.0f, 1.0f, right ? float(width) * scaleX : 0.0f,
                      top ? float(height) * scaleY : 0.0f};
    }
    DrawStrip(corners);
    UnsetTextures();
    glUseProgram(0);
    ReportGLError();
    // Counts the passes drawn, not the calls that returned early.
    ++passes_;
    return true;
}
