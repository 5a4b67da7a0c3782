/*
 * Shows decoded pictures on a stage-video plane without copying them. Fill makes a decoder slot
 * the current picture, passes its colour, crop and size to the plane and marks the texture stale.
 * The upload waits until the presenter asks the plane for its source or binds it, since only then
 * is the texture needed. The plane is a member of the codec and calls back into it, so the two
 * share one lifetime, while the presenter may go earlier and is looked up afresh each time.
 */
#include "kestrel/platform/mac/VDAStageVideoCodec.h"

#include <cstring>
#include <new>

#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/OpenGLShaderProgram.h"
#include "kestrel/platform/mac/OpenGLVideoBuffer.h"

namespace {

const uint16_t kStageCodecLogCategory = CoreProfiler::RegisterLogCategory("VDA");

}  // namespace

// The plane is registered with two parties: the video owner that places it and, as a GPU resource,
// the presenter. The codec pointer is only stored here, as the codec is still being constructed.
VDAStageVideoCodec::RenderPlane::RenderPlane(VDAStageVideoCodec* codec, OpenGLDisplayContext* presenter,
                                             coreplayer::VideoPlaneOwner* owner)
    : coreplayer::VideoPlane(owner), GpuResource(presenter), codec_(codec)
{
}

void VDAStageVideoCodec::RenderPlane::GetRects(SRECT* source, SRECT* dest)
{
    // A plane that is not placed answers empty rectangles, whatever its last placement left in the
    // fields.
    if (!placed) {
        *source = *dest = SRECT::Make(0, 0, 0, 0);
        return;
    }
    *source = sourceRect;
    *dest = destRect;
}

int32_t VDAStageVideoCodec::RenderPlane::ProvideHardwareSource(PlaneTextureSource** source)
{
    // Three outcomes: -1 without a presenter, otherwise ProvidePicture's own answer, with the
    // source handed out only when that is positive. Having no current slot is passed on as a null
    // picture.
    KestrelVideo::VDAFrameSlot* slot = codec_->currentTextureSlot_;
    const int32_t provided = codec_->Presenter() ? codec_->texture_.ProvidePicture(slot ? slot->image : nullptr) : -1;
    *source = provided > 0 ? this : nullptr;
    return provided;
}

PlaneTextureSource* VDAStageVideoCodec::RenderPlane::CurrentTextureSource()
{
    // Only reports what is there and uploads nothing; it needs both a current picture and an
    // existing texture name.
    return codec_->currentTextureSlot_ && codec_->texture_.Name() > 0 ? this : nullptr;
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
    // The destructor is protected, so a codec whose Init failed is given up through Release.
    if (codec && !codec->Init()) {
        codec->Release();
        return nullptr;
    }
    return codec;
}

VDAStageVideoCodec::~VDAStageVideoCodec()
{
    OpenGLDisplayContext* presenter = Presenter();
    // The overlay can own textures although no picture was ever uploaded, so it is asked
    // separately.
    const bool overlayTextures = plane_.overlay.Buffer(0).texture || plane_.overlay.Buffer(1).texture;
    // GL names can be deleted only with their context current. The bracket is opened last in the
    // test, so it is closed only if it was opened.
    if ((texture_.Name() > 0 || overlayTextures) && presenter && OpenVideoContextBracket(&presenter->contextAccess)) {
        texture_.Release();
        plane_.overlay.ReleaseTextures();
        CloseVideoContextBracket(&presenter->contextAccess);
    }
    // Out of the presenter's slots, so that it never draws a plane that went.
    LeaveSlots();
}

void VDAStageVideoCodec::LeaveSlots()
{
    // Goes through all slots without stopping at the first match, so no slot keeps a pointer to
    // the plane.
    if (OpenGLDisplayContext* presenter = Presenter())
        for (int32_t i = 0; i < OpenGLDisplayContext::kVideoPlaneSlots; ++i)
            if (presenter->videoPlanes[size_t(i)] == &plane_) presenter->SetVideoPlane(nullptr, i);
}

// Clears the video owner but leaves the plane among the presenter's GPU resources, so Presenter()
// still answers and the destructor can still release the textures.
void VDAStageVideoCodec::Detach()
{
    LeaveSlots();
    plane_.SetLayer(-1);
    plane_.placed = false;
    plane_.SetOwner(nullptr);
}

OpenGLDisplayContext* VDAStageVideoCodec::Presenter() const
{
    // The qualified name picks the GPU resource list, not the video owner that Detach clears. The
    // downcast holds because the plane's constructor registers it with an OpenGLDisplayContext.
    GpuResourceList* list = plane_.GpuResource::owner;
    return list ? static_cast<OpenGLDisplayContext*>(list) : nullptr;
}

bool VDAStageVideoCodec::Fill(KestrelVideo::VideoFrame& frame)
{
    KestrelVideo::VDAFrameSlot* slot = SlotOf(frame);
    // Refused before anything is changed, so the previous picture stays current.
    if (!slot || !slot->image) return false;
    CoreProfiler::LogMessage(kStageCodecLogCategory, 4, "Filling texture frame %p(%p) at %d", static_cast<void*>(slot),
                             static_cast<void*>(slot->image), slot->displayTime);
    // The plane has several bases at different addresses; the cast settles that the frame refers
    // to its VideoPlane part.
    frame.image = static_cast<coreplayer::VideoPlane*>(&plane_);
    currentTextureSlot_ = slot;
    frame.frameSource = nullptr;
    frame.colourMatrix = slot->colourIndex;
    frame.fullRange = slot->fullRange;
    // The presenter converts with the picture's own colour description.
    plane_.SetColour(slot->colourIndex, slot->fullRange != 0);
    // Set before OnVideoSize, which may re-place the plane, so that the placement finds this
    // picture's crop and not the last one's.
    plane_.SetCrop(slot->cropLeft, slot->cropTop, slot->cropRight, slot->cropBottom);
    OnVideoSize(slot->image->Width(), slot->image->Height());
    plane_.newFrame = true;
    plane_.dirty = true;
    // OnVideoSize marks the texture stale only on a change of size; a new picture of the same size
    // needs its upload too.
    texture_.MarkStale();
    return true;
}

bool VDAStageVideoCodec::OnVideoSize(int32_t width, int32_t height)
{
    // After a 640x360 picture, one of 640x480 re-places the plane and answers true; the next of
    // 640x480 answers false and leaves the placement alone.
    if (width == plane_.width && height == plane_.height) return false;
    plane_.width = width;
    plane_.height = height;
    texture_.MarkStale();
    plane_.UpdatePosition(false, true);
    return true;
}

bool VDAStageVideoCodec::Upload()
{
    KestrelVideo::VDAFrameSlot* slot = currentTextureSlot_;
    // Without its presenter there is no context to make the texture in.
    return slot && Presenter() && texture_.Upload(slot->image);
}

void VDAStageVideoCodec::BindSource(OpenGLShaderProgram* program)
{
    // Fill only marks the texture stale, so the current picture has to be brought in before the
    // texture is bound.
    Upload();
    texture_.Bind(program);
}
