/*
 * Fills a GL rectangle texture from the surface of a decoder's image and binds it for drawing.
 * Upload does its work once and then answers true until MarkStale or Release clears uploaded_; a
 * positive texture_ means that a GL name exists, which Bind and Unbind test before they touch the
 * texture unit.
 */
#include "kestrel/platform/mac/SurfaceRectangleTexture.h"

#include <epoxy/gl.h>

#include "kestrel/media/video/VDAFramework.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/host/SurfaceTexture.h"
#include "kestrel/platform/mac/OpenGLShaderProgram.h"

namespace {

const uint16_t kVDALogCategory = CoreProfiler::RegisterLogCategory("VDA");

}  // namespace

void SurfaceRectangleTexture::Release()
{
    // The reset sizes and name send the next Upload into its creation branch, and make a second
    // Release harmless.
    uploaded_ = false;
    if (texture_ > 0) {
        const GLuint name = GLuint(texture_);
        glDeleteTextures(1, &name);
    }
    texture_ = -1;
    width_ = height_ = 0;
}

bool SurfaceRectangleTexture::Upload(KestrelVideo::VDAImage* image)
{
    if (!image) return false;
    // The image is not compared with the one uploaded, so MarkStale has to come before the Upload
    // of a new picture.
    if (uploaded_) return true;
    const int32_t w = image->Width(), h = image->Height();
    if (w != width_ || h != height_ || texture_ <= 0) {
        Release();
        // Errors left by earlier GL calls are drained, so that the check below sees only what
        // glGenTextures did.
        while (glGetError() != GL_NO_ERROR) {
        }
        GLuint name = 0;
        glGenTextures(1, &name);
        if (glGetError() != GL_NO_ERROR || name == 0) return false;
        texture_ = int32_t(name);
        width_ = w;
        height_ = h;
    }
    void* surface = SurfaceOfImage(image);
    // The texture keeps its name and size here, so a later image of the same size can still use
    // it.
    if (!surface) return false;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, GLuint(texture_));
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const int32_t status = TexImageSurface2D(GL_TEXTURE_RECTANGLE_ARB, width_, height_, surface);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    if (status != 0) {
        CoreProfiler::LogError(kVDALogCategory, status, "Failed to render VDA opengl video");
        return false;
    }
    uploaded_ = true;
    return true;
}

void SurfaceRectangleTexture::NoteDrawn(uint32_t glError)
{
    if (glError != GL_NO_ERROR) CoreProfiler::LogError(kVDALogCategory, int32_t(glError), "Failed to render VDA opengl video");
}

void SurfaceRectangleTexture::Bind(OpenGLShaderProgram* program)
{
    if (texture_ <= 0) {
        // Without a texture the current colour stands in for the picture; Unbind sets it back to
        // white in the same case.
        glColor4f(0, 0, 0, 1);
        return;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, GLuint(texture_));
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    if (program && program->Prepare()) {
        const int32_t at = program->SamplerLocation(0);
        // The sampler takes the number of the texture unit, not the texture's name; -1 means the
        // program has no such sampler.
        if (at != -1) glUniform1i(at, 0);
    }
}

void SurfaceRectangleTexture::Unbind()
{
    if (texture_ <= 0) {
        glColor4f(1, 1, 1, 1);
        return;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
}

void SurfaceRectangleTexture::GetScale(float* sx, float* sy) const
{
    // Without a size the outputs keep the values the caller gave them.
    if (width_ != 0 && height_ != 0) *sx = *sy = 1.0f;
}
