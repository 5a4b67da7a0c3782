/*
 * Keeps a video plane's frames in OpenGL buffers held in a fixed table of slots and tells the
 * drawing code which texture to sample. A filled buffer becomes current through FrameReady, which
 * also marks the converted RGB image stale. ConvertCurrentFrame turns a YUV frame into an RGB
 * texture, and while that texture exists GetCurrentTexture and GetCurrentTarget answer it instead
 * of the buffer's own.
 */
#include "kestrel/platform/mac/OpenGLVideoPlane.h"

#include <epoxy/gl.h>

#include <new>

#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/mac/ConversionShaderBuilder.h"

namespace {

const uint16_t kPlaneLogCategory = CoreProfiler::RegisterLogCategory("OPENGL");

}  // namespace

OpenGLVideoPlane::OpenGLVideoPlane(coreplayer::VideoPlaneOwner* owner, OpenGLContextAccess* access, bool buffer2D)
    : BufferedVideoPlane(owner), useBuffer2D(buffer2D), context(access) {}

OpenGLVideoPlane::~OpenGLVideoPlane() {
    ReleaseTextures();
    ReleaseConversion();
    // Called from here, DestroyBuffer still resolves to this class's version, which knows the
    // buffers' type.
    for (int32_t i = 0; i < kMaxBuffers; ++i) DestroyBuffer(i);
}

coreplayer::VideoPlaneBuffer* OpenGLVideoPlane::CreateBuffer(int32_t index, int32_t w, int32_t h) {
    if (index < 0 || index >= kMaxBuffers || w <= 0 || h <= 0) return nullptr;
    OpenGLVideoBuffer* buffer = useBuffer2D ? new (std::nothrow) OpenGLVideoBuffer2D(context, w, h)
                                            : new (std::nothrow) OpenGLVideoBuffer(context, w, h);
    if (!buffer) return nullptr;
    // The slot has to be empty: the store replaces the pointer without freeing what it held.
    buffers[index] = buffer;
    if (!buffer->InitTextures()) {
        delete buffer;
        buffers[index] = nullptr;
        return nullptr;
    }
    buffer->plane = this;
    return buffer;
}

void OpenGLVideoPlane::DestroyBuffer(int32_t index) {
    if (index < 0 || index >= kMaxBuffers) return;
    delete static_cast<OpenGLVideoBuffer*>(buffers[index]);
    buffers[index] = nullptr;
    // Without this, CurrentBuffer would go on reading the slot of a destroyed frame.
    if (index == currentIndex) currentIndex = -1;
}

bool OpenGLVideoPlane::FrameReady(coreplayer::VideoPlaneBuffer* buffer) {
    // A buffer the base refuses leaves the last conversion valid and presents nothing.
    if (!BufferedVideoPlane::FrameReady(buffer)) return false;
    // Set before the hook, so an override that draws at once already finds the old conversion out
    // of date.
    stale = true;
    OnFramePresented();
    return true;
}

bool OpenGLVideoPlane::RecreateTextures() {
    for (int32_t i = 0; i < kMaxBuffers; ++i)
        if (buffers[i] && !static_cast<OpenGLVideoBuffer*>(buffers[i])->InitTextures()) return false;
    // The converted frame went with the context.
    stale = true;
    return true;
}

void OpenGLVideoPlane::ReleaseTextures() {
    for (int32_t i = 0; i < kMaxBuffers; ++i)
        if (buffers[i]) static_cast<OpenGLVideoBuffer*>(buffers[i])->ReleaseTextures();
}

bool OpenGLVideoPlane::SetValuePair(int32_t first, int32_t second) {
    firstValue_ = first;
    secondValue_ = second;
    return true;
}

OpenGLVideoBuffer* OpenGLVideoPlane::CurrentBuffer() const {
    // An index of -1 means that no frame is current.
    if (currentIndex < 0 || currentIndex >= bufferCount) return nullptr;
    return static_cast<OpenGLVideoBuffer*>(buffers[currentIndex]);
}

void OpenGLVideoPlane::SetTextures(OpenGLShaderProgram* program) {
    if (OpenGLVideoBuffer* b = CurrentBuffer()) b->SetTextures(program);
}

void OpenGLVideoPlane::UnsetTextures() {
    OpenGLVideoBuffer* b = CurrentBuffer();
    if (!b) return;
    CoreProfiler::LogMessage(kPlaneLogCategory, 2, "Unsetting textures video texture %p", static_cast<void*>(b));
    for (uint32_t i = 0; i < b->textureCount; ++i) {
        glActiveTextureARB(GLenum(GL_TEXTURE0 + i));
        glBindTexture(b->target, 0);
        glDisable(b->target);
    }
    // Unit 0 is selected again so that later code that binds without choosing a unit does not
    // touch the last one cleared; with three textures that would be unit 2.
    glActiveTextureARB(GL_TEXTURE0);
}

uint32_t OpenGLVideoPlane::GetCurrentTexture(int32_t unit) {
    OpenGLVideoBuffer* b = CurrentBuffer();
    if (!b) return 0;
    return RGBTexture() ? RGBTexture() : b->BindTexture(unit, 0);
}

uint32_t OpenGLVideoPlane::GetCurrentTarget() const {
    OpenGLVideoBuffer* b = CurrentBuffer();
    if (!b) return 0;
    // The same test as in GetCurrentTexture, so that texture and target belong together.
    return RGBTexture() ? RGBTarget() : b->target;
}

int32_t OpenGLVideoPlane::SourceFormatOfMode(int32_t mode) {
    switch (mode) {
        case OpenGLVideoBuffer::kModeYUV:
            return kSourceTwoPlaneYUV;
        case OpenGLVideoBuffer::kModeThreePlanes:
            return kSourceThreePlaneYUV;
        case OpenGLVideoBuffer::kModeNone:
        case OpenGLVideoBuffer::kModeRGB:
        case OpenGLVideoBuffer::kModePacked:
            return kSourceRGB;
        default:
            CoreProfiler::LogError(kPlaneLogCategory, -1, "Unknown YUV mode?!");
            return kSourceRGB;
    }
}

bool OpenGLVideoPlane::ConvertCurrentFrame(const float m[9], float offset, bool* converted) {
    OpenGLVideoBuffer* b = CurrentBuffer();
    if (!b) return false;
    // Modes are compared as ordered numbers: above kModeThreePlanes is logged and left alone,
    // below kModeYUV needs no conversion, and the range between is converted. The first two leave
    // `converted` untouched, so the caller sets it beforehand.
    if (b->mode > OpenGLVideoBuffer::kModeThreePlanes) {
        CoreProfiler::LogError(kPlaneLogCategory, -1, "Unknown YUV mode?!");
        return true;
    }
    // RGB frames are sampled as they are.
    if (b->mode < OpenGLVideoBuffer::kModeYUV) return true;
    // Set before the work is done: it tells that the frame was YUV, and the return value tells
    // whether Convert succeeded.
    if (converted) *converted = true;
    return Convert(m, offset, b->width, b->height, SourceFormatOfMode(b->mode), kVideoChannels, b->texCoordScaleX,
                   b->texCoordScaleY, b->target);
}

void OpenGLVideoPlane::ReleaseConversion() {
    if (!RGBTexture() && !Framebuffer()) return;
    // If the context cannot be entered, the objects and their names stay, so a later call tries
    // again.
    if (!OpenVideoContextBracket(context)) return;
    ReleaseGLObjects();
    CloseVideoContextBracket(context);
}
