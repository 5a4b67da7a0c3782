/*
 * Draws the hardware decoder's current picture for the OpenGL presenter, handing out this object
 * as both plane and texture source. ProvideHardwareSource uploads a newly filled picture, and
 * Drawn clears the plane's new-frame flag once it has been shown. The adapter holds the record,
 * the placement and the uploaded mark; this class adds the texture, which is deleted only with the
 * presenter's context at hand.
 */
#include "kestrel/platform/mac/EngineVideoTexturePlane.h"

#include <cstring>

#include "kestrel/media/video/H264VDAAdapterQMX.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/OpenGLVideoBuffer.h"

EngineVideoTexturePlane::EngineVideoTexturePlane(OpenGLDisplayContext* presenter,
                                                 KestrelVideo::H264VDAAdapterQMX* adapter)
    : GpuResource(presenter), adapter_(adapter)
{
}

EngineVideoTexturePlane::~EngineVideoTexturePlane()
{
    OpenGLDisplayContext* presenter = Presenter();
    // Once the presenter has gone, there are no slots to clear and no context to delete the
    // texture in.
    if (!presenter) return;
    for (int32_t i = 0; i < OpenGLDisplayContext::kVideoPlaneSlots; ++i)
        if (presenter->videoPlanes[size_t(i)] == this) presenter->SetVideoPlane(nullptr, i);
    ReleaseTexture();
}

OpenGLDisplayContext* EngineVideoTexturePlane::Presenter() const
{
    return owner ? static_cast<OpenGLDisplayContext*>(owner) : nullptr;
}

void EngineVideoTexturePlane::GetRects(SRECT* source, SRECT* dest)
{
    const coreplayer::VideoPlane& plane = adapter_->Plane();
    if (!plane.placed) {
        *source = *dest = SRECT::Make(0, 0, 0, 0);
        return;
    }
    *source = plane.sourceRect;
    *dest = plane.destRect;
}

int32_t EngineVideoTexturePlane::ProvideHardwareSource(PlaneTextureSource** source)
{
    KestrelVideo::H264VDAFrameRecord* record = adapter_->CurrentTextureRecord();
    // A picture filled since the last upload.
    if (record && !adapter_->Uploaded()) texture_.MarkStale();
    // Without a record a null image is passed. Only a positive result marks the picture uploaded,
    // so after a failure the next call marks the texture stale and tries again.
    const int32_t provided = texture_.ProvidePicture(record ? record->image : nullptr);
    if (record && provided > 0) adapter_->SetUploaded(true);
    *source = provided > 0 ? this : nullptr;
    return provided;
}

void EngineVideoTexturePlane::Drawn(uint32_t glError)
{
    SurfaceRectangleTexture::NoteDrawn(glError);
    adapter_->Plane().newFrame = false;
}

PlaneTextureSource* EngineVideoTexturePlane::CurrentTextureSource()
{
    return adapter_->CurrentTextureRecord() && texture_.Name() > 0 ? this : nullptr;
}

void EngineVideoTexturePlane::GetColorConversion(float matrix[9], float* offset) const
{
    const coreplayer::VideoPlane& plane = adapter_->Plane();
    std::memcpy(matrix, plane.colourMatrix, sizeof plane.colourMatrix);
    *offset = plane.lumaOffset;
}

bool EngineVideoTexturePlane::LockContext()
{
    OpenGLDisplayContext* presenter = Presenter();
    return presenter && presenter->LockContext();
}

void EngineVideoTexturePlane::UnlockContext()
{
    if (OpenGLDisplayContext* presenter = Presenter()) presenter->UnlockContext();
}

bool EngineVideoTexturePlane::ReleaseTexture()
{
    OpenGLDisplayContext* presenter = Presenter();
    if (texture_.Name() <= 0) return true;
    // The texture keeps its name when the bracket cannot be opened, so a later call can try again.
    if (!presenter || !OpenVideoContextBracket(&presenter->contextAccess)) return false;
    texture_.Release();
    CloseVideoContextBracket(&presenter->contextAccess);
    return true;
}

void EngineVideoTexturePlane::ReleaseGpuObjects()
{
    texture_.Release();
    // With the mark cleared, the next ProvideHardwareSource treats the same picture as new.
    adapter_->SetUploaded(false);
}
