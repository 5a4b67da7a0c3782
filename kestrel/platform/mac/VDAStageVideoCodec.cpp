#include "kestrel/platform/mac/VDAStageVideoCodec.h"

#include <epoxy/gl.h>

#include <cstring>
#include <new>

#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/host/SurfaceTexture.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/OpenGLShaderProgram.h"
#include "kestrel/platform/mac/OpenGLVideoBuffer.h"

namespace {

const uint16_t kVDALogCategory = CoreProfiler::RegisterLogCategory("VDA");

}  // namespace

VDAStageVideoCodec::RenderPlane::RenderPlane(VDAStageVideoCodec* codec, OpenGLDisplayContext* presenter,
                                             coreplayer::VideoPlaneOwner* owner)
    : coreplayer::VideoPlane(owner), GpuResource(presenter), codec_(codec)
{
}

void VDAStageVideoCodec::RenderPlane::GetRects(SRECT* source, SRECT* dest)
{
    if (!placed) {
        *source = *dest = SRECT::Make(0, 0, 0, 0);
        return;
    }
    *source = sourceRect;
    *dest = destRect;
}

int32_t VDAStageVideoCodec::RenderPlane::ProvideHardwareSource(PlaneTextureSource** source)
{
    *source = nullptr;
    // Nothing handed out yet (or the frame was given back): nothing to draw now.
    if (!codec_->currentTextureSlot_) return 0;
    if (!codec_->Upload()) return -1;
    *source = this;
    return 1;
}

PlaneTextureSource* VDAStageVideoCodec::RenderPlane::CurrentTextureSource()
{
    return codec_->currentTextureSlot_ && codec_->texture_ > 0 ? this : nullptr;
}

void VDAStageVideoCodec::RenderPlane::GetColorConversion(float matrix[9], float* offset) const
{
    std::memcpy(matrix, colourMatrix, sizeof colourMatrix);
    *offset = lumaOffset;
}

VDAStageVideoCodec::VDAStageVideoCodec(OpenGLDisplayContext* presenter, coreplayer::VideoPlaneOwner* owner)
    : VDAVideoCodecBase(KestrelVideo::kPixelFormatPacked422), plane_(this, presenter, owner)
{
}

VDAStageVideoCodec* VDAStageVideoCodec::Create(OpenGLDisplayContext* presenter, coreplayer::VideoPlaneOwner* owner)
{
    if (!presenter) return nullptr;
    auto* codec = new (std::nothrow) VDAStageVideoCodec(presenter, owner);
    if (codec && !codec->Init()) {
        codec->Release();
        return nullptr;
    }
    return codec;
}

VDAStageVideoCodec::~VDAStageVideoCodec()
{
    OpenGLDisplayContext* presenter = Presenter();
    if (texture_ > 0 && presenter && OpenVideoContextBracket(&presenter->contextAccess)) {
        DeleteTexture();
        CloseVideoContextBracket(&presenter->contextAccess);
    }
    // Out of the presenter's slots, so that it never draws a plane that went.
    if (presenter)
        for (int32_t i = 0; i < OpenGLDisplayContext::kVideoPlaneSlots; ++i)
            if (presenter->videoPlanes[size_t(i)] == &plane_) presenter->SetVideoPlane(nullptr, i);
}

OpenGLDisplayContext* VDAStageVideoCodec::Presenter() const
{
    GpuResourceList* list = plane_.GpuResource::owner;
    return list ? static_cast<OpenGLDisplayContext*>(list) : nullptr;
}

bool VDAStageVideoCodec::Fill(KestrelVideo::VideoFrame& frame)
{
    KestrelVideo::VDAFrameSlot* slot = SlotOf(frame);
    if (!slot || !slot->image) return false;
    CoreProfiler::LogMessage(kVDALogCategory, 4, "Filling texture frame %p(%p) at %d", static_cast<void*>(slot),
                             static_cast<void*>(slot->image), slot->displayTime);
    frame.image = static_cast<coreplayer::VideoPlane*>(&plane_);
    currentTextureSlot_ = slot;
    frame.frameSource = nullptr;
    frame.colourMatrix = slot->colourIndex;
    frame.fullRange = slot->fullRange;
    // The presenter converts with the picture's own colour description.
    plane_.SetColour(slot->colourIndex, slot->fullRange != 0);
    plane_.SetCrop(slot->cropLeft, slot->cropTop, slot->cropRight, slot->cropBottom);
    OnVideoSize(slot->image->Width(), slot->image->Height());
    plane_.newFrame = true;
    plane_.dirty = true;
    uploaded_ = false;
    return true;
}

bool VDAStageVideoCodec::OnVideoSize(int32_t width, int32_t height)
{
    if (width == plane_.width && height == plane_.height) return false;
    plane_.width = width;
    plane_.height = height;
    uploaded_ = false;
    plane_.UpdatePosition(false, true);
    return true;
}

void VDAStageVideoCodec::DeleteTexture()
{
    if (texture_ > 0) {
        const GLuint name = GLuint(texture_);
        glDeleteTextures(1, &name);
    }
    texture_ = -1;
    textureWidth_ = textureHeight_ = 0;
}

bool VDAStageVideoCodec::Upload()
{
    KestrelVideo::VDAFrameSlot* slot = currentTextureSlot_;
    if (!slot || !slot->image) return false;
    if (uploaded_) return true;
    KestrelVideo::VDAImage* image = slot->image;
    const int32_t w = image->Width(), h = image->Height();
    if (w != textureWidth_ || h != textureHeight_ || texture_ <= 0) {
        DeleteTexture();
        while (glGetError() != GL_NO_ERROR) {
        }
        GLuint name = 0;
        glGenTextures(1, &name);
        if (glGetError() != GL_NO_ERROR || name == 0) return false;
        texture_ = int32_t(name);
        textureWidth_ = w;
        textureHeight_ = h;
    }
    void* surface = SurfaceOfImage(image);
    if (!surface) return false;
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, GLuint(texture_));
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const int32_t status = TexImageSurface2D(GL_TEXTURE_RECTANGLE_ARB, textureWidth_, textureHeight_, surface);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    if (status != 0) {
        CoreProfiler::LogError(kVDALogCategory, status, "Failed to render VDA opengl video");
        return false;
    }
    uploaded_ = true;
    return true;
}

void VDAStageVideoCodec::BindSource(OpenGLShaderProgram* program)
{
    Upload();
    if (texture_ <= 0) {
        glColor4f(0, 0, 0, 1);
        return;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, GLuint(texture_));
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    if (program && program->Prepare()) {
        const int32_t at = program->SamplerLocation(0);
        if (at != -1) glUniform1i(at, 0);
    }
}

void VDAStageVideoCodec::UnbindSource()
{
    if (texture_ <= 0) {
        glColor4f(1, 1, 1, 1);
        return;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
}

void VDAStageVideoCodec::GetTextureScale(float* sx, float* sy) const
{
    if (textureWidth_ != 0 && textureHeight_ != 0) *sx = *sy = 1.0f;
}

void VDAStageVideoCodec::ReleaseGLResources()
{
    uploaded_ = false;
    DeleteTexture();
}
