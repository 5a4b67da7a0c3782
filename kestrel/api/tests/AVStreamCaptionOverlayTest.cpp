// The overlay between the caption component and a stream's pictures: it tells the component
// the stage video's viewport, lays the frame it was handed over a picture (premultiplied
// source over), says when the captions changed, and draws nothing once the component let go.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kestrel/api/AVStreamCaptionOverlay.h"
#include "mediaengine/captions/CaptionFrame.h"
#include "mediaengine/engine/VideoPicture.h"

namespace {

using kestrel_api::AVStreamCaptionOverlay;

constexpr uint32_t kBlue = 0xFF0000FF;

TEST(AVStreamCaptionOverlay, TheCaptionsAreLaidOverThePictureWhereTheyCover) {
    // Opaque white, half black, nothing, half red (premultiplied), over the whole video.
    std::vector<uint32_t> caption = {0xFFFFFFFF, 0x80000000, 0x00000000, 0x80800000};
    VideoPicture picture;
    picture.SetPixels(reinterpret_cast<uint8_t*>(caption.data()), 8, 2, 2, nullptr);
    CaptionFrame frame;
    frame.SetSize(2, 2);
    frame.Add(&picture);

    AVStreamCaptionOverlay overlay;
    EXPECT_FALSE(overlay.HasCaptionFrame());
    EXPECT_TRUE(overlay.ShowCaptionFrame(&frame));
    EXPECT_TRUE(overlay.HasCaptionFrame());
    EXPECT_TRUE(overlay.TakeChanged());
    EXPECT_FALSE(overlay.TakeChanged());

    std::vector<uint32_t> shown(4, kBlue);
    overlay.PaintOver(reinterpret_cast<uint8_t*>(shown.data()), 8, 2, 2);
    EXPECT_EQ(shown, (std::vector<uint32_t>{0xFFFFFFFF, 0xFF00007F, kBlue, 0xFF80007F}));

    // A picture twice the size takes each caption pixel on four.
    std::vector<uint32_t> larger(16, kBlue);
    overlay.PaintOver(reinterpret_cast<uint8_t*>(larger.data()), 16, 4, 4);
    EXPECT_EQ(larger[0], 0xFFFFFFFFu);
    EXPECT_EQ(larger[5], 0xFFFFFFFFu);
    EXPECT_EQ(larger[15], 0xFF80007Fu);

    overlay.InvalidateRegion(DirtyRegion());
    EXPECT_TRUE(overlay.TakeChanged());
    // The component goes: the next picture is left as it is, and that is a change to show.
    overlay.Forget();
    EXPECT_TRUE(overlay.TakeChanged());
    std::vector<uint32_t> after(4, kBlue);
    overlay.PaintOver(reinterpret_cast<uint8_t*>(after.data()), 8, 2, 2);
    EXPECT_EQ(after, std::vector<uint32_t>(4, kBlue));
}

TEST(AVStreamCaptionOverlay, TheVideosRectangleIsTheViewportsAndPicturesOfNoSizeAreLeftAlone) {
    AVStreamCaptionOverlay overlay;
    overlay.SetVideoRect(10, 20, 320, 240);
    int32_t r[4] = {};
    overlay.GetVideoRect(&r[0], &r[1], &r[2], &r[3]);
    EXPECT_EQ(std::vector<int32_t>(r, r + 4), (std::vector<int32_t>{10, 20, 320, 240}));
    overlay.SetVideoRect(0, 0, -5, 7);
    overlay.GetVideoRect(&r[0], &r[1], &r[2], &r[3]);
    EXPECT_EQ(r[2], 0);

    std::vector<uint32_t> caption = {0xFFFFFFFF};
    VideoPicture picture;
    picture.SetPixels(reinterpret_cast<uint8_t*>(caption.data()), 4, 1, 1, nullptr);
    CaptionFrame frame;
    frame.Add(&picture);
    overlay.ShowCaptionFrame(&frame);
    // Rows shorter than the width say, and no pixels at all, draw nothing.
    std::vector<uint32_t> shown(4, kBlue);
    overlay.PaintOver(reinterpret_cast<uint8_t*>(shown.data()), 4, 2, 2);
    overlay.PaintOver(nullptr, 8, 2, 2);
    overlay.PaintOver(reinterpret_cast<uint8_t*>(shown.data()), 8, 0, 2);
    EXPECT_EQ(shown, std::vector<uint32_t>(4, kBlue));
}

}  // namespace
