#pragma once
// A stage video's plane drawn by the OpenGL presenter: the stage video's decoded YUV pictures
// go into the textures of a display video plane, which the presenter converts with the
// picture's colour matrix beneath the canvas; the canvas is left transparent over it. Where
// it goes follows the stage video's canvas plane, mapped from canvas pixels onto the drawable
// the way the presenter maps the canvas.
#include <cstdint>
#include <memory>

#include "kestrel/platform/mac/CPUVideoPlane.h"
#include "kestrel/platform/mac/OpenGLDisplayVideoPlane.h"

class CameraDisplayDecompressor;
class VideoDecompressor;
namespace render {
class CanvasVideoPlane;
}

class StageVideoGpuPlane final : public OpenGLDisplayVideoPlane {
public:
    // Null when the presenter shows no planes or the plane's textures cannot be made.
    static std::unique_ptr<StageVideoGpuPlane> Make(OpenGLDisplayContext* context, render::CanvasVideoPlane* follows);
    // Out of the presenter's plane slots, while the presenter is still there.
    ~StageVideoGpuPlane() override;

    // The presenter this plane belongs to; null once it went.
    OpenGLDisplayContext* Presenter() const;
    // The decoder's picture into a texture buffer when it decoded one since, and the canvas
    // plane told whether the presenter draws it. False (the canvas paints the picture) for a
    // decoder without a YUV picture of the canvas plane's size, or when the upload failed.
    // A camera's display uploads the camera's frames into the plane's buffers itself: the plane
    // is lent to it, and shows its last frame once there is one of the canvas plane's size.
    bool Show(VideoDecompressor* decoder);
    // The same for a picture of `width` x `height` (null: none) that `from` made as its
    // count-th: uploaded once, drawn again until a picture of another count comes.
    bool ShowPicture(const coreplayer::CPUVideoFrame* picture, int32_t width, int32_t height, const void* from,
                     uint32_t count);
    // The camera display the plane is lent to goes back to drawing its node's bitmap.
    void TakeBack();
    // Drawn from the presenter's slot `index` (0 to 7), or from none for -1.
    void SetSlot(int32_t index);
    int32_t Slot() const { return slot_; }
    uint32_t FramesShown() const { return framesShown_; }

    void GetRects(SRECT* source, SRECT* dest) override;

private:
    StageVideoGpuPlane(OpenGLDisplayContext* context, render::CanvasVideoPlane* follows);
    bool ShowCameraFrames(CameraDisplayDecompressor* camera);
    render::CanvasVideoPlane* follows_;
    int32_t slot_ = -1;
    // The decoder's count of frames at the last upload, and whether that upload holds.
    uint32_t uploadedCount_ = 0;
    const void* uploadedFrom_ = nullptr;
    // The serial of the decoder Show was last given (0: none).
    uint64_t shownSerial_ = 0;
    bool uploaded_ = false;
    uint32_t framesShown_ = 0;
    CameraDisplayDecompressor* lentTo_ = nullptr;  // counted
    // The display's count of frames presented when the plane was lent to it.
    uint32_t lentAtCount_ = 0;
};
