// The presenter's pictures reach the player's stream output between the player's steps: the
// heartbeat that hands one over must bring the next step forward.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kestrel/api/AVStreamMediaOutput.h"
#include "mediaengine/engine/VideoBuffer.h"

namespace {

// A picture of w x h in planar 4:2:0, or one without planes.
class Picture : public VideoBuffer {
public:
    Picture(int32_t w, int32_t h, bool withPlanes) : bytes(size_t(w) * h * 2, 0x80) {
        SetSize(w, h);
        planes.y = bytes.data();
        planes.cb = bytes.data() + size_t(w) * h;
        planes.cr = planes.cb + size_t(w) * h / 2;
        planes.lumaStride = w;
        planes.chromaStride = w / 2;
        planes.rows = h;
        hasPlanes = withPlanes;
    }
    bool DrawInto(const VideoFrameBuffer&) override { return false; }
    const PicturePlanes* Lock() override { return hasPlanes ? &planes : nullptr; }

    std::vector<uint8_t> bytes;
    PicturePlanes planes;
    bool hasPlanes;
};

TEST(AVStreamMediaOutput, APictureHandedOverWakesThePlayer) {
    kestrel_api::AVStreamMediaOutput output(nullptr, nullptr);
    int wakes = 0;
    output.SetPictureWaiting([&] { ++wakes; });
    // Nothing to show: no wake.
    Picture none(16, 8, false);
    output.PresentPicture(&none, 0);
    Picture empty(0, 0, true);
    output.PresentPicture(&empty, 0);
    EXPECT_EQ(wakes, 0);
    Picture picture(16, 8, true);
    output.PresentPicture(&picture, 33000000);
    EXPECT_EQ(wakes, 1);
    output.PresentPicture(&picture, 66000000);
    EXPECT_EQ(wakes, 2);
}

}  // namespace
