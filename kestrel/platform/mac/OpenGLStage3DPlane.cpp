#include "kestrel/platform/mac/OpenGLStage3DPlane.h"

#include <epoxy/gl.h>

#include "kestrel/platform/mac/ConversionShaderBuilder.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/stage3d/gl/GLContextScope.h"
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"
#include "kestrel/stage3d/gl/OpenGLRenderTarget.h"

using kestrel_stage3d::GLContextScope;
using kestrel_stage3d::kGLUseNoPartner;

OpenGLStage3DPlane::OpenGLStage3DPlane(OpenGLDisplayContext* owner, int32_t layerIndex)
    : owner_(owner), layerIndex_(layerIndex), contextLock_(&owner->lock)
{
    if (layerIndex_ >= 0 && layerIndex_ < OpenGLDisplayContext::kStage3DPlaneSlots)
        owner_->SetStage3DPlane(this, layerIndex_);
    else
        layerIndex_ = -1;
}

OpenGLStage3DPlane::~OpenGLStage3DPlane()
{
    if (owner_ && layerIndex_ >= 0 && owner_->GetStage3DPlane(layerIndex_) == this)
        owner_->SetStage3DPlane(nullptr, layerIndex_);
    layerIndex_ = 0;
    owner_ = nullptr;
}

bool OpenGLStage3DPlane::Attach(kestrel_stage3d::OpenGLContext3DBackend* backend)
{
    backend_ = backend;
    return true;
}

// The presenter's lock and context, the lock's last user and kind of work noted, and the
// context made current (forced when somebody else or other work had it last).
class OpenGLStage3DPlane::Bracket {
public:
    Bracket(OpenGLStage3DPlane* plane, int32_t code, const void* user) : owner_(plane->owner_)
    {
        if (!owner_) return;
        locked_ = owner_->LockContext();
        owner_->lock.lock();
        owner_->lock.registerHold();
        const bool force = owner_->lockUser != user || owner_->lockCode != code;
        owner_->lockCode = code;
        owner_->lockUser = const_cast<void*>(user);
        // Whoever uses the context now, the back end finds its cached GL state stale.
        plane->tracker_.kind = -1;
        if (locked_) current_ = owner_->BeginCurrent(force);
    }
    ~Bracket()
    {
        if (!owner_) return;
        if (current_) owner_->EndCurrent();
        owner_->lock.unregisterHold();
        owner_->lock.unlock();
        if (locked_) owner_->UnlockContext();
    }
    bool current() const { return current_; }

private:
    OpenGLDisplayContext* owner_;
    bool locked_ = false;
    bool current_ = false;
};

void OpenGLStage3DPlane::Dispose()
{
    {
        Bracket bracket(this, kLockStage3DDispose, this);
        if (bracket.current() && texture_) glDeleteTextures(1, &texture_);
        texture_ = 0;
        textureWidth_ = textureHeight_ = 0;
    }
    OnDispose();
    backend_ = nullptr;
    delete this;
}

void OpenGLStage3DPlane::ForgetOwner()
{
    if (!owner_) return;
    // The back end's framebuffers and the plane's texture go while the context still exists:
    // afterwards no GL call may be made for them (there is no context to make them in).
    if (backend_) backend_->WaitForWorker();
    {
        Bracket bracket(this, kLockStage3DDispose, this);
        if (bracket.current()) {
            if (backend_) {
                backend_->PurgeRenderTargets();
                if (backend_->backBuffer()) backend_->backBuffer()->Release();
            }
            if (texture_) glDeleteTextures(1, &texture_);
        }
    }
    if (layerIndex_ >= 0 && owner_->GetStage3DPlane(layerIndex_) == this)
        owner_->SetStage3DPlane(nullptr, layerIndex_);
    owner_ = nullptr;
    texture_ = 0;
    shownTexture_ = 0;
    lost_ = true;
}

void OpenGLStage3DPlane::SetPosition(int32_t x, int32_t y)
{
    x_ = x;
    y_ = y;
}

void OpenGLStage3DPlane::DetachBackend(kestrel_stage3d::OpenGLContext3DBackend* backend)
{
    if (backend == backend_) Dispose();
}

void OpenGLStage3DPlane::BackBufferSize(int32_t* width, int32_t* height) const
{
    *width = *height = 0;
    if (backend_ && backend_->backBuffer()) backend_->backBuffer()->GetSize(width, height);
}

void OpenGLStage3DPlane::GetRects(SRECT* source, SRECT* dest)
{
    int32_t w = 0, h = 0;
    BackBufferSize(&w, &h);
    // Nothing to show before the first present.
    if (!shownTexture_ && !texture_) w = h = 0;
    *source = SRECT::Make(0, w, 0, h);
    *dest = SRECT::Make(x_, x_ + w, y_, y_ + h);
    // The place the layer's view gives it, when the presenter shows a player's view: its stage
    // area as the stage is scaled into the canvas, and the canvas onto the drawable.
    auto* view = owner_ ? static_cast<coreplayer::View*>(owner_->view) : nullptr;
    if (view && view->displayList && layerIndex_ >= 0 && size_t(layerIndex_) < DisplayList::kGpuLayerSlots) {
        const SRECT& area = view->displayList->gpuLayerAreas[size_t(layerIndex_)];
        if (!area.IsEmpty())
            *dest = owner_->CanvasToDrawable(view->displayList->StagePixelsToCanvas(area));
    }
}

uint32_t OpenGLStage3DPlane::GetSourceKind() const { return kCanvasChannels; }

void OpenGLStage3DPlane::GetTexCoordScale(float* sx, float* sy) const
{
    *sx = *sy = 1;
    if (!owner_) return;
    int32_t w = 0, h = 0;
    BackBufferSize(&w, &h);
    if (w <= 0 || h <= 0) return;
    if (owner_->textureTarget == kGLTextureRectangle) {
        // The shown texture has the back buffer's size in either case.
        const uint32_t tw = shownTexture_ ? uint32_t(w) : textureWidth_;
        const uint32_t th = shownTexture_ ? uint32_t(h) : textureHeight_;
        if (tw && th) {
            *sx = float(tw) / float(w);
            *sy = float(th) / float(h);
        }
    } else if (owner_->textureTarget == kGLTexture2D) {
        *sx = 1.0f / float(w);
        *sy = 1.0f / float(h);
    }
}

void OpenGLStage3DPlane::BindSource(OpenGLShaderProgram*)
{
    if (!owner_) return;
    const GLenum target = owner_->textureTarget;
    glActiveTexture(GL_TEXTURE0);
    if (shownTexture_) {
        glBindTexture(target, shownTexture_);
    } else {
        glBindTexture(target, texture_);
        if (!texture_) {
            // Before the first frame the layer shows opaque black.
            static const uint8_t kBlack[4] = {0, 0, 0, 255};
            glTexImage2D(target, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, kBlack);
        }
    }
    glEnable(target);
}

void OpenGLStage3DPlane::UnbindSource()
{
    if (!owner_) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(owner_->textureTarget, 0);
    glDisable(owner_->textureTarget);
}

// ---- the back end's road to the context

bool OpenGLStage3DPlane::Lock() { return owner_ && owner_->LockContext(); }

void OpenGLStage3DPlane::Unlock()
{
    if (owner_) owner_->UnlockContext();
}

bool OpenGLStage3DPlane::MakeCurrent(bool)
{
    if (!owner_) return false;
    auto* content = dynamic_cast<NSOpenGLDisplayContext*>(owner_);
    if (!content || content->OnOwnerThread()) return owner_->BeginCurrent(true);
    // Another thread (the back end's worker): the presenter's thread let go of the context
    // when it last unlocked it, so it can be taken here while the lock is held.
    HostGLContext* gl = content->GLContext();
    if (!gl) return false;
    if (foreignDepth_ == 0 && !gl->MakeCurrent()) return false;
    ++foreignDepth_;
    return true;
}

void OpenGLStage3DPlane::DoneCurrent()
{
    if (!owner_) return;
    auto* content = dynamic_cast<NSOpenGLDisplayContext*>(owner_);
    if (!content || content->OnOwnerThread()) {
        owner_->EndCurrent();
        return;
    }
    if (foreignDepth_ > 0 && --foreignDepth_ == 0 && content->GLContext()) content->GLContext()->ReleaseCurrent();
}

bool OpenGLStage3DPlane::HasExtension(const char* name)
{
    return owner_ && owner_->contextAccess.HasExtension(name);
}

kestrel_stage3d::GLContextUseTracker* OpenGLStage3DPlane::UseTracker()
{
    // Called with the presenter's context locked: when the presenter (or anyone else) used the
    // context since the back end's last turn, the back end's cached GL state is stale.
    if (owner_) {
        if (owner_->lockUser != this || owner_->lockCode != kLockStage3DWork) tracker_.kind = -1;
        owner_->lockCode = kLockStage3DWork;
        owner_->lockUser = this;
    }
    return &tracker_;
}

uint32_t OpenGLStage3DPlane::TextureTarget() { return owner_ ? owner_->textureTarget : kGLTexture2D; }

bool OpenGLStage3DPlane::EnsureTexture(int32_t width, int32_t height)
{
    if (texture_ && (textureWidth_ != uint32_t(width) || textureHeight_ != uint32_t(height))) {
        glDeleteTextures(1, &texture_);
        texture_ = 0;
    }
    if (texture_) return true;
    const GLenum target = owner_->textureTarget;
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &texture_);
    glBindTexture(target, texture_);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(target, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(target, 0);
    if (glGetError() != GL_NO_ERROR) {
        // A texture without storage would pass for the right one at the next present.
        glDeleteTextures(1, &texture_);
        texture_ = 0;
        textureWidth_ = textureHeight_ = 0;
        return false;
    }
    textureWidth_ = uint32_t(width);
    textureHeight_ = uint32_t(height);
    return true;
}

bool OpenGLStage3DPlane::PresentRenderTarget(kestrel_stage3d::OpenGLRenderTarget* target, void*, bool,
                                             kestrel_stage3d::OpenGLContext3DBackend* backend)
{
    if (!target || !owner_) return false;
    Bracket bracket(this, kLockStage3DPresent, backend);
    if (!bracket.current()) return false;
    bool changed = false;
    if (target->IsSingleSampled()) {
        // The frame just drawn is shown from its own colour texture; the next is drawn into
        // the other one.
        target->SwapColorTextures();
        shownTexture_ = target->GetDisplayTexture();
        changed = shownTexture_ != 0;
    } else {
        int32_t w = 0, h = 0;
        target->GetSize(&w, &h);
        shownTexture_ = 0;
        if (w > 0 && h > 0 && EnsureTexture(w, h)) {
            target->CopyToTexture(texture_);
            changed = true;
        }
    }
    if (changed) dirty = true;
    return changed;
}

bool OpenGLStage3DPlane::ReadRenderTarget(kestrel_stage3d::OpenGLRenderTarget* target, uint32_t* pixels,
                                          int32_t width, int32_t height, int32_t strideBytes)
{
    if (!target || !pixels || !owner_) return false;
    GLContextScope scope(this, kLockStage3DReadBack, this, kGLUseNoPartner, nullptr, false);
    if (scope.failed() || !target->Bind()) return false;
    // Rows come top row first: the frame is drawn upside down.
    target->ReadPixels(reinterpret_cast<uint8_t*>(pixels), width, height, strideBytes, false);
    return true;
}

NSOpenGLStage3DPlane::NSOpenGLStage3DPlane(NSOpenGLDisplayContext* owner, int32_t layerIndex, bool modeRequested)
    : OpenGLStage3DPlane(owner, layerIndex), content_(owner), modeRequested_(modeRequested)
{
}

HostGLContext* NSOpenGLStage3DPlane::GetGLContext() const
{
    return Owner() ? content_->GetContextHooks()->GetGLContext() : nullptr;
}
