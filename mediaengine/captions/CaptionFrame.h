#pragma once
// The caption frame: the pictures of the visible caption windows, laid together over the
// video. The video output draws it from its own thread, so the picture list has a lock.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediaengine/engine/DirtyRegion.h"
#include "mediaengine/engine/VideoBuffer.h"
#include "mediaengine/engine/VideoPicture.h"
#include "mediaengine/kernel/Mutex.h"

class CaptionFrame : public VideoBuffer {
public:
    CaptionFrame();
    ~CaptionFrame() override;
    CaptionFrame(const CaptionFrame&) = delete;
    CaptionFrame& operator=(const CaptionFrame&) = delete;

    // Every picture draws itself where it is placed.
    bool DrawInto(const VideoFrameBuffer& target) override;
    void SetSize(int32_t width, int32_t height) override;
    const DirtyRegion* GetDirtyRegion() override { return &region_; }

    // Joins the frame once; the region is made again from every picture's.
    void Add(VideoPicture* picture);
    void Remove(VideoPicture* picture);
    bool Holds(const VideoPicture* picture);
    size_t Count();
    // The union of what every picture but one covers, in video pixels.
    DirtyRect OthersBounds(const VideoPicture* except);
    DirtyRegion Region();

private:
    void Recompute();

    Mutex lock_;
    std::vector<VideoPicture*> pictures_;
    DirtyRegion region_;
};
