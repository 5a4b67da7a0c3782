/*
 * Puts a stage video's decoded YUV pictures into the textures of a display video plane and tells
 * the canvas plane it follows, through drawnByPresenter, who draws the picture. Show chooses the
 * path: a camera display is lent the plane and fills it itself, while pictures of other decoders
 * go through ShowPicture, which uploads once per source and count. GetRects then maps the canvas
 * plane's rectangle onto the drawable, and answers empty rectangles while the flag is off. The
 * followed canvas plane is written to even in the destructor, so it must outlive this object.
 */
#include "kestrel/platform/mac/StageVideoGpuPlane.h"

#include <new>

#include "kestrel/media/yuv/DecodedPicture.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/render/video/CameraDisplayDecompressor.h"
#include "kestrel/render/video/CanvasVideoPlane.h"
#include "kestrel/render/video/VideoDecompressor.h"

namespace {

// One edge of a canvas rectangle onto the drawable: from the canvas's source rectangle onto
// the presenter's destination, as the canvas itself is drawn.
int32_t MapEdge(int32_t v, int32_t fromMin, int32_t fromSize, int32_t toMin, int32_t toSize)
{
    // The product is taken in 64 bits because two 32-bit sizes can overflow; fromSize must not be
    // zero, which GetRects checks. With a canvas from 0 to 550 shown on a drawable from 100 to
    // 1200, edge 50 goes to 100 + 50 * 1100 / 550 = 200.
    return toMin + int32_t(int64_t(v - fromMin) * toSize / fromSize);
}

}  // namespace

StageVideoGpuPlane::StageVideoGpuPlane(OpenGLDisplayContext* context, render::CanvasVideoPlane* follows)
    : OpenGLDisplayVideoPlane(context, nullptr), follows_(follows)
{
}

std::unique_ptr<StageVideoGpuPlane> StageVideoGpuPlane::Make(OpenGLDisplayContext* context,
                                                             render::CanvasVideoPlane* follows)
{
    if (!context || !follows || !context->hardwarePresentationAllowed) return nullptr;
    std::unique_ptr<StageVideoGpuPlane> plane(new (std::nothrow) StageVideoGpuPlane(context, follows));
    if (!plane || !plane->CreateGpuObjects()) return nullptr;
    return plane;
}

StageVideoGpuPlane::~StageVideoGpuPlane()
{
    // The camera display may still point at this object's video plane, so the loan ends first,
    // while that plane still exists.
    TakeBack();
    SetSlot(-1);
    follows_->drawnByPresenter = false;
}

OpenGLDisplayContext* StageVideoGpuPlane::Presenter() const
{
    // The presenter's resource list lets go of its members when it goes.
    return GpuResource::owner ? static_cast<OpenGLDisplayContext*>(GpuResource::owner) : nullptr;
}

void StageVideoGpuPlane::SetSlot(int32_t index)
{
    OpenGLDisplayContext* presenter = Presenter();
    if (!presenter || index == slot_) return;
    // The slot is cleared only if it still holds this plane; another plane may have been put there
    // since. An index outside the slots counts as -1, so slot_ can be used as an array index
    // whenever it is not negative.
    if (slot_ >= 0 && presenter->videoPlanes[size_t(slot_)] == this) presenter->SetVideoPlane(nullptr, slot_);
    slot_ = index >= 0 && index < OpenGLDisplayContext::kVideoPlaneSlots ? index : -1;
    if (slot_ >= 0) presenter->SetVideoPlane(this, slot_);
}

void StageVideoGpuPlane::TakeBack()
{
    if (!lentTo_) return;
    // A display that was given another plane in the meantime keeps it. The Release matches the
    // AddRef made when the plane was lent.
    if (lentTo_->Plane() == GetVideoPlane()) lentTo_->SetPlane(nullptr);
    lentTo_->Release();
    lentTo_ = nullptr;
}

bool StageVideoGpuPlane::ShowCameraFrames(CameraDisplayDecompressor* camera)
{
    // A stream shown later uploads its pictures again.
    uploaded_ = false;
    // A new loan starts both counts at the display's present count, so frames shown before it do
    // not pass for frames in this plane. Lent at count 40, the plane is not drawn until the count
    // moves on to 41. The reference keeps the display alive until TakeBack.
    if (lentTo_ != camera) {
        TakeBack();
        lentTo_ = camera;
        lentTo_->AddRef();
        lentAtCount_ = camera->FramesPresented();
        uploadedCount_ = lentAtCount_;
    }
    OpenGLVideoPlane* plane = GetVideoPlane();
    if (Presenter()) camera->SetPlane(plane);
    // Until a frame of the canvas plane's size is in the plane, the canvas paints the bitmap.
    const coreplayer::VideoPlaneBuffer* current = plane->currentIndex >= 0 ? plane->GetBuffer(plane->currentIndex) : nullptr;
    const bool ok = Presenter() && camera->FramesPresented() != lentAtCount_ && current &&
                    current->GetWidth() == follows_->width && current->GetHeight() == follows_->height;
    // Rises by one at most per call, even if the camera presented several frames since the last
    // one.
    if (ok && camera->FramesPresented() != uploadedCount_) ++framesShown_;
    uploadedCount_ = camera->FramesPresented();
    follows_->drawnByPresenter = ok;
    return ok;
}

bool StageVideoGpuPlane::Show(VideoDecompressor* decoder)
{
    if (auto* camera = dynamic_cast<CameraDisplayDecompressor*>(decoder)) return ShowCameraFrames(camera);
    TakeBack();
    // A decoder that took over the node uploads its picture, whatever its address and count.
    const uint64_t serial = decoder ? decoder->Serial() : 0;
    // A new decoder can be allocated at the address of a freed one and reach the same count, which
    // ShowPicture would take for the picture it already holds. The serial tells the two apart.
    if (serial != shownSerial_) uploaded_ = false;
    shownSerial_ = serial;
    const codecs::DecodedPicture* decoded = decoder ? decoder->GetDecoderHandle() : nullptr;
    // Without a picture, ShowPicture takes its refusal path, which hands the drawing back to the
    // canvas.
    if (!decoded || !decoded->planes) return ShowPicture(nullptr, 0, 0, decoder, 0);
    // The matrix the decoder converts the node's pictures with.
    coreplayer::CPUVideoFrame picture;
    picture.planes[0] = decoded->planes->Y;
    picture.planes[1] = decoded->planes->U;
    picture.planes[2] = decoded->planes->V;
    picture.lumaStride = decoded->lumaStride;
    picture.chromaStride = decoded->chromaStride;
    picture.rowCount = decoded->height;
    picture.colourSpace = int32_t(decoder->MatrixIndex());
    picture.fullRange = decoder->FullRange();
    return ShowPicture(&picture, decoded->width, decoded->height, decoder, decoder->FramesDecoded());
}

bool StageVideoGpuPlane::ShowPicture(const coreplayer::CPUVideoFrame* picture, int32_t width, int32_t height,
                                     const void* from, uint32_t count)
{
    // Only a YUV picture whose pixels are the ones the canvas plane was placed over.
    const bool fits = Presenter() && picture && picture->planes[0] && picture->planes[1] && picture->planes[2] &&
                      width == follows_->width && height == follows_->height && width > 0 && height > 0;
    // Clearing uploaded_ makes a picture that fits again later go through a full upload, even if
    // its source and count are unchanged.
    if (!fits) {
        follows_->drawnByPresenter = false;
        uploaded_ = false;
        return false;
    }
    // The textures already hold this picture. A decoder paused at count 7 uploads once and then
    // returns here at each call; count 8 uploads again.
    if (uploaded_ && from == uploadedFrom_ && count == uploadedCount_) {
        follows_->drawnByPresenter = true;
        return true;
    }
    OpenGLVideoPlane* plane = GetVideoPlane();
    coreplayer::VideoPlaneBuffer* buffer = plane->AcquireBuffer(width, height);
    const uint8_t* const planes[3] = {picture->planes[0], picture->planes[1], picture->planes[2]};
    // The chain stops at the first failure, so a buffer whose upload failed is never announced
    // with FrameReady.
    const bool ok = buffer &&
                    buffer->UploadYUV(planes, picture->lumaStride, picture->chromaStride, picture->colourSpace,
                                      picture->fullRange) &&
                    plane->FrameReady(buffer);
    // Given back whether or not the upload worked, to match AcquireBuffer.
    if (buffer) plane->ReleaseBuffer(buffer);
    // After a failure the same picture is tried again at the next call, since the shortcut above
    // needs uploaded_.
    uploaded_ = ok;
    uploadedFrom_ = from;
    uploadedCount_ = count;
    if (ok) ++framesShown_;
    follows_->drawnByPresenter = ok;
    return ok;
}

void StageVideoGpuPlane::GetRects(SRECT* source, SRECT* dest)
{
    OpenGLDisplayContext* presenter = Presenter();
    SRECT canvas, drawable;
    DisplaySize screen;
    if (!presenter || !follows_->placed || !follows_->drawnByPresenter || follows_->destRect.IsEmpty()) {
        *source = *dest = SRECT::Make(0, 0, 0, 0);
        return;
    }
    presenter->GetPresentationRects(&canvas, &drawable, nullptr, &screen);
    const int32_t cw = canvas.xmax - canvas.xmin, ch = canvas.ymax - canvas.ymin;
    const int32_t dw = drawable.xmax - drawable.xmin, dh = drawable.ymax - drawable.ymin;
    // An empty canvas rectangle would make MapEdge divide by zero.
    if (cw <= 0 || ch <= 0) {
        *source = *dest = SRECT::Make(0, 0, 0, 0);
        return;
    }
    const SRECT& d = follows_->destRect;
    *source = follows_->sourceRect;
    *dest = SRECT::Make(MapEdge(d.xmin, canvas.xmin, cw, drawable.xmin, dw),
                        MapEdge(d.xmax, canvas.xmin, cw, drawable.xmin, dw),
                        MapEdge(d.ymin, canvas.ymin, ch, drawable.ymin, dh),
                        MapEdge(d.ymax, canvas.ymin, ch, drawable.ymin, dh));
}
