// An AVStream's captions over its pictures: the caption component (on its own thread) hands
// this overlay the frame of its visible caption windows and asks it for the video's rectangle
// (the viewport of the stage video that shows the stream); the stream's video output has it
// draw that frame over every picture it puts on the stage video's node, and over the last one
// again when the captions change between pictures.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "kestrel/player/StreamVideoOutput.h"
#include "mediaengine/captions/ClosedCaptions.h"

namespace kestrel_api {

class AVStreamCaptionOverlay final : public CaptionOutput, public StreamPictureOverlay {
public:
    // CaptionOutput: the caption thread's side.
    void GetVideoRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height) override;
    bool ShowCaptionFrame(CaptionFrame* frame) override;
    bool HasCaptionFrame() override;
    void InvalidateRegion(const DirtyRegion& region) override;

    // StreamPictureOverlay: the player's thread, with the component's frame locked while drawn.
    void PaintOver(uint8_t* bits, int32_t rowBytes, int32_t width, int32_t height) override;

    // The rectangle the captions are laid out for (the stage video's viewport, pixels).
    void SetVideoRect(int32_t x, int32_t y, int32_t width, int32_t height);
    // Whether the captions changed since the last call.
    bool TakeChanged();
    // The component lets go of its frame (it goes, or stops showing): nothing is drawn after.
    void Forget();

private:
    std::mutex lock_;
    CaptionFrame* frame_ = nullptr;
    int32_t rect_[4] = {};
    bool changed_ = false;
    // The captions drawn alone, then laid over the picture.
    std::vector<uint32_t> scratch_;
};

}  // namespace kestrel_api
