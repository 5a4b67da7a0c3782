/*
 * Makes, fills, binds and drops the GL texture that mirrors a bitmap canvas. CreateTexture settles
 * the texture's size, its coordinate factors and the channel order of uploads, and later uploads
 * and draws rely on those same values. From then on each writing unlock copies the locked
 * rectangle into the texture, and the presenter binds it around its draw. Creation, deletion and
 * upload make the context current themselves; binding and unbinding count on the caller having
 * done so.
 */
#include "kestrel/platform/mac/OpenGLCanvas.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "gc/Telemetry.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/OpenGLShaderProgram.h"

namespace {

// The GPU presentation's messages.
const uint16_t kCanvasLogCategory = CoreProfiler::RegisterLogCategory("OPENGL");

// Doubles from 1 until v is reached: 800 gives 1024, 1024 stays 1024, and 0 or less gives 1. The
// bound at 1 << 30 keeps the shift from overflowing for larger values.
int32_t PowerOfTwoAtLeast(int32_t v)
{
    int32_t p = 1;
    while (p < v && p < (1 << 30)) p <<= 1;
    return p;
}

}  // namespace

OpenGLCanvas::OpenGLCanvas(OpenGLDisplayContext* context, void* view, int32_t width, int32_t height)
    : CGBitmapCanvas(view, width, height, kCanvasPremultiplied32, kMainCanvasFlags),
      GpuResource(context),
      context_(context)
{
}

OpenGLCanvas::~OpenGLCanvas()
{
    // The texture is deleted here, while this object and its context pointer are still whole.
    // Naming the base class spells out which ReleaseBacking runs, as overrides further down no
    // longer count in a destructor.
    ReleaseTexture();
    CGBitmapCanvas::ReleaseBacking();
}

bool OpenGLCanvas::CreateBacking()
{
    return CGBitmapCanvas::CreateBacking() && CreateTexture();
}

void OpenGLCanvas::ReleaseBacking()
{
    ReleaseTexture();
    CGBitmapCanvas::ReleaseBacking();
}

bool OpenGLCanvas::CreateTexture()
{
    // An existing texture is kept as it is, so this can be called again; a new size needs
    // ReleaseTexture first or a new canvas.
    if (texture_) return true;
    if (!context_->LockContext()) return false;
    if (!context_->BeginCurrent(true)) {
        context_->UnlockContext();
        return false;
    }
    // The texture's size and the factors from pixels to texture coordinates.
    const uint32_t target = context_->textureTarget;
    const int32_t w = Width(), h = Height();
    // Without either ability an 800 x 600 canvas gets a 1024 x 1024 texture and factors of 1/1024,
    // so its right edge lies at 800/1024 = 0.78125. Rectangle textures are addressed in pixels,
    // hence their factor of 1.
    if (target == kGLTextureRectangle || context_->hasNonPowerOfTwo) {
        textureWidth_ = w;
        textureHeight_ = h;
    } else {
        textureWidth_ = PowerOfTwoAtLeast(w);
        textureHeight_ = PowerOfTwoAtLeast(h);
    }
    if (target == kGLTextureRectangle) {
        texCoordScaleX_ = texCoordScaleY_ = 1.0f;
    } else {
        texCoordScaleX_ = 1.0f / float(std::max(textureWidth_, 1));
        texCoordScaleY_ = 1.0f / float(std::max(textureHeight_, 1));
    }
    bool ok = false;
    GLuint name = 0;
    // An error still pending from earlier work stops the creation, leaving name at 0 and the
    // answer false.
    if (glGetError() == GL_NO_ERROR) glGenTextures(1, &name);
    if (name) {
        CoreProfiler::LogMessage(kCanvasLogCategory, 1, "%p:Creating texture (%d x %d) for target %x",
                                 static_cast<void*>(this), textureWidth_, textureHeight_, target);
        texture_ = name;
        glBindTexture(target, name);
        glEnable(target);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        // This must come before the order is chosen below: without the program nothing would swap
        // red and blue back, so the upload falls back to BGRA.
        if (uploadOrder_ == 1 && !context_->BuildCanvasProgram()) uploadOrder_ = 0;
        glBindTexture(target, name);
        // An unscaled canvas maps pixel to pixel and stays sharp with GL_NEAREST; one stretched to
        // full screen is smoothed.
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, context_->ScaledPresentation() ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // GL counts the row length in pixels, hence the division by 4 bytes. It is global state
        // and goes back to 0 afterwards, or later uploads from tightly packed memory would be read
        // with this canvas's stride.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GetRowBytes() / 4);
        const GLenum order = uploadOrder_ == 1 ? GL_RGBA : GL_BGRA;
        if (textureWidth_ == w && textureHeight_ == h) {
            glTexImage2D(target, 0, GL_RGBA, w, h, 0, order, GL_UNSIGNED_BYTE, RawBits());
        } else {
            // The larger power-of-two texture first, then the canvas's own area.
            glTexImage2D(target, 0, GL_RGBA, textureWidth_, textureHeight_, 0, order, GL_UNSIGNED_BYTE, nullptr);
            if (RawBits()) glTexSubImage2D(target, 0, 0, 0, w, h, order, GL_UNSIGNED_BYTE, RawBits());
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        const GLenum e = glGetError();
        CoreProfiler::LogError(kCanvasLogCategory, -int32_t(e), "%p:Creating texture (%d x %d)\n",
                               static_cast<void*>(this), textureWidth_, textureHeight_);
        ok = e == GL_NO_ERROR;
        if (!ok) {
            context_->NoteGLError(e);
            // A texture without its picture would pass for a made one at the next creation.
            glDeleteTextures(1, &name);
            texture_ = 0;
        }
        bound_ = false;
    }
    context_->EndCurrent();
    context_->UnlockContext();
    return ok;
}

void OpenGLCanvas::ReleaseTexture()
{
    // Calling this with no texture does no GL work, so the release paths may overlap.
    if (texture_) {
        // The texture goes with the context; deleting needs it current.
        if (context_->BeginCurrent(true)) {
            GLuint name = texture_;
            glDeleteTextures(1, &name);
            context_->EndCurrent();
        }
    }
    texture_ = 0;
    bound_ = false;
}

bool OpenGLCanvas::PlatformLockBits()
{
    static const int32_t counter = CoreProfiler::NewCounterId();
    const ProfiledScope timed(counter, kLockBitsSection);
    corvex::TelemetrySpan span(context_->TelemetrySession(), ".rend.gl.lock");
    return CGBitmapCanvas::PlatformLockBits();
}

void OpenGLCanvas::PlatformUnlockBits(bool readOnly)
{
    static const int32_t counter = CoreProfiler::NewCounterId();
    const ProfiledScope timed(counter, kUnlockBitsSection);
    corvex::TelemetrySpan span(context_->TelemetrySession(), ".rend.gl.unlock");
    // A read-only lock changed nothing, and without a texture or pixels there is nothing to bring
    // up to date.
    if (readOnly || !texture_ || !RawBits()) return;
    if (!context_->LockContext()) return;
    {
        CriticalSectionLock hold(context_->lock);
        context_->lockCode = kLockCanvasUpload;
        context_->lockUser = nullptr;
        if (context_->BeginCurrent(true)) {
            const SRECT r = LockRect();
            const uint32_t target = context_->textureTarget;
            // Each step's error is read at once, so that it is told as the step's own.
            context_->CheckGLErrorNow();
            glBindTexture(target, texture_);
            context_->CheckGLErrorNow();
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, GetRowBytes() / 4);
            context_->CheckGLErrorNow();
            FrameObserver* observer = context_->FrameObserverNow();
            if (observer) observer->NotifyBeforeUpload(this, r, 0);
            // Only the locked rectangle, straight from the canvas memory.
            const uint8_t* from = RawBits() + int64_t(r.ymin) * GetRowBytes() + int64_t(r.xmin) * 4;
            glTexSubImage2D(target, 0, r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin,
                            uploadOrder_ == 1 ? GL_RGBA : GL_BGRA, GL_UNSIGNED_BYTE, from);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            context_->CheckGLErrorNow();
            if (observer) observer->NotifyAfterUpload(this, r, 0);
            context_->EndCurrent();
        }
    }
    context_->UnlockContext();
}

void OpenGLCanvas::BindTexture(OpenGLShaderProgram* program)
{
    context_->CheckGLErrorNow();
    int32_t sampler = -1;
    // A program that cannot be prepared, or none at all, leaves the sampler at -1; the texture is
    // still bound, and the caller sets any sampler of its own.
    if (program && program->Prepare()) sampler = program->SamplerLocation(0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(context_->textureTarget, texture_);
    glEnable(context_->textureTarget);
    if (sampler != -1) glUniform1i(sampler, 0);
    bound_ = true;
}

void OpenGLCanvas::UnbindTexture()
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(context_->textureTarget, 0);
    glDisable(context_->textureTarget);
}
