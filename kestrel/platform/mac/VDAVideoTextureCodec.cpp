/*
 * Turns decoded pictures into an RGB texture for a Stage3D video texture. Fill only records the
 * slot and marks the source texture stale; DrawIntoTexture later uploads the surface and converts
 * it, with the matrix and offset its caller passes in. The slot lock covers Fill, GetColour and
 * DrawIntoTexture, because filling and drawing may happen on different threads.
 */
#include "kestrel/platform/mac/VDAVideoTextureCodec.h"

#include <epoxy/gl.h>

#include <new>

#include "kestrel/media/netstream/YUVToRGBMatrix.h"
#include "kestrel/platform/host/CoreProfiler.h"

namespace {

const uint16_t kTextureCodecLogCategory = CoreProfiler::RegisterLogCategory("VDA");

}  // namespace

VDAVideoTextureCodec* VDAVideoTextureCodec::Create()
{
    auto* codec = new (std::nothrow) VDAVideoTextureCodec;
    if (codec && !codec->Init()) {
        codec->Release();
        return nullptr;
    }
    return codec;
}

VDAVideoTextureCodec::~VDAVideoTextureCodec()
{
    // The back end's context is current when it lets its codec go.
    ReleaseGLResources();
    // Called after the GL objects are gone but while the members still exist.
    if (destroyed) destroyed(this);
}

bool VDAVideoTextureCodec::Fill(KestrelVideo::VideoFrame& frame)
{
    KestrelVideo::VDAFrameSlot* slot = SlotOf(frame);
    if (!slot || !slot->image) return false;
    CriticalSectionLock hold(SlotLock());
    CoreProfiler::LogMessage(kTextureCodecLogCategory, 4, "Filling texture frame %p(%p) at %d",
                             static_cast<void*>(slot), static_cast<void*>(slot->image), slot->displayTime);
    currentTextureSlot_ = slot;
    frame.frameSource = nullptr;
    // The picture is on this codec's texture: that is what the frame refers to.
    frame.image = this;
    frame.colourMatrix = slot->colourIndex;
    frame.fullRange = slot->fullRange;
    texture_.MarkStale();
    return true;
}

bool VDAVideoTextureCodec::GetColour(float matrix[9], float* offset)
{
    CriticalSectionLock hold(SlotLock());
    const KestrelVideo::VDAFrameSlot* slot = currentTextureSlot_;
    // Without a picture both outputs stay untouched, so the caller must look at the answer first.
    if (!slot) return false;
    // Limited-range video puts black at luma 16 of 255, which the offset takes off; full range
    // starts at 0.
    ComputeYUVToRGBMatrix(slot->colourIndex, slot->fullRange != 0, matrix);
    *offset = slot->fullRange ? 0.0f : 16.0f;
    return true;
}

bool VDAVideoTextureCodec::DrawIntoTexture(const float matrix[9], bool* changed, float offset)
{
    // The Stage3D worker may draw while the stream gives the picture's frame back.
    CriticalSectionLock hold(SlotLock());
    KestrelVideo::VDAFrameSlot* slot = currentTextureSlot_;
    if (!slot || !slot->image) return false;
    // Nothing to do when the picture is uploaded and its RGB version is current. This path leaves
    // changed as it was, so the caller sets it to false beforehand.
    if (texture_.Uploaded() && !converter_.stale && converter_.RGBTexture()) return true;
    if (!texture_.Uploaded()) {
        if (!texture_.Upload(slot->image)) return false;
        if (changed) *changed = true;
        // Uploading and converting are tracked apart: a new source picture makes the existing RGB
        // texture out of date.
        converter_.stale = true;
    }
    // The scales are 1 because rectangle textures are addressed in pixels, not from 0 to 1.
    const bool converted = converter_.Convert(matrix, offset, slot->image->Width(), slot->image->Height(),
                                              SurfaceRectangleTexture::kSourceFormat,
                                              SurfaceRectangleTexture::kSourceConversion, 1.0f, 1.0f,
                                              GL_TEXTURE_RECTANGLE_ARB);
    // Comes before the result is tested, so a failed conversion also leaves the default
    // framebuffer bound.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!converted) return false;
    // Submits the drawing, which another context sharing the texture needs before it can see the
    // result.
    glFlush();
    return true;
}

void VDAVideoTextureCodec::ReleaseGLResources()
{
    texture_.Release();
    converter_.ReleaseGLObjects();
    // Makes the next draw convert again and not rely on an RGB texture that was released.
    converter_.stale = true;
}
