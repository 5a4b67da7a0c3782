/*
 * Checks how a VideoPicture draws its pixels into a frame buffer and how an OverlayPlane repaints
 * its texture from a source. Source pixels encode their own coordinates and targets start with a
 * fixed fill, so an assertion can tell which source pixel landed where and which target pixels
 * were left alone. The picture tests cover scaling, transparency, clipping and the caption safe
 * area. The plane tests replace the texture by a vector and count locks, unlocks and draws while
 * Render runs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mediaengine/engine/OverlayPlane.h"
#include "mediaengine/engine/VideoPicture.h"

namespace {

// A w×h picture whose pixel (x, y) is 0xFF000000 | y << 8 | x.
struct Pixels {
    // The coordinate pattern stays unambiguous for pictures up to 256 pixels wide, since x
    // occupies the low eight bits.
    Pixels(int32_t w, int32_t h) : width(w), height(h), data(size_t(w) * h) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) data[size_t(y) * w + x] = 0xFF000000u | uint32_t(y) << 8 | uint32_t(x);
    }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(data.data()); }
    uint32_t at(int32_t x, int32_t y) const { return data[size_t(y) * width + x]; }
    int32_t width, height;
    std::vector<uint32_t> data;
};

// A frame buffer over its own storage, filled with a value that marks untouched pixels. The frame
// points into the vector, so a copied Target would still draw into the original's pixels.
struct Target {
    Target(int32_t w, int32_t h, uint32_t fill = 0x11111111u) : width(w), height(h), data(size_t(w) * h, fill) {
        frame.pixels = reinterpret_cast<uint8_t*>(data.data());
        // The stride is in bytes, four to a pixel.
        frame.stride = w * 4;
        frame.width = w;
        frame.height = h;
    }
    uint32_t at(int32_t x, int32_t y) const { return data[size_t(y) * width + x]; }
    int32_t width, height;
    std::vector<uint32_t> data;
    VideoFrameBuffer frame;
};

TEST(VideoPictureTest, WithoutPixelsNothingIsDrawn) {
    VideoPicture picture;
    Target target(4, 4);
    EXPECT_FALSE(picture.DrawInto(target.frame));
    EXPECT_EQ(target.at(0, 0), 0x11111111u);
}

// Through the video-buffer interface a picture says it is an overlay picture (kind 11), not
// a hardware surface, and answers 0 for its sizes.
TEST(VideoPictureTest, AnswersAsAnOverlayThroughTheBufferInterface) {
    Pixels source(6, 4);
    VideoPicture picture;
    // 24 is the stride in bytes for six pixels. The display size below is taken from the 6 and 4
    // given here, while the interface still answers 0.
    picture.SetPixels(source.bytes(), 24, 6, 4, nullptr);
    VideoBuffer& buffer = picture;
    EXPECT_EQ(buffer.GetKind(), 11);
    EXPECT_EQ(buffer.GetWidth(), 0);
    EXPECT_EQ(buffer.GetHeight(), 0);
    EXPECT_EQ(picture.displayWidth, 6);
    EXPECT_EQ(picture.displayHeight, 4);
}

TEST(VideoPictureTest, FullPlacementIsACopyAndHalfSizeSamplesEveryOtherPixel) {
    Pixels source(100, 50);
    VideoPicture picture;
    picture.SetPixels(source.bytes(), 400, 100, 50, nullptr);
    Target same(100, 50);
    EXPECT_TRUE(picture.DrawInto(same.frame));
    EXPECT_EQ(same.data, source.data);

    Target half(50, 25);
    EXPECT_TRUE(picture.DrawInto(half.frame));
    EXPECT_EQ(half.at(0, 0), source.at(0, 0));
    // At half size target pixel (10, 7) reads source pixel (20, 14), twice each coordinate. The
    // last one, (49, 24), reads (98, 48), not the source's final pixel.
    EXPECT_EQ(half.at(10, 7), source.at(20, 14));
    EXPECT_EQ(half.at(49, 24), source.at(98, 48));
}

TEST(VideoPictureTest, TransparentPixelsAreSkippedOutsideCopyMode) {
    Pixels source(2, 1);
    source.data[1] = 0x00FFFFFFu;  // alpha 0
    VideoPicture picture;
    picture.SetPixels(source.bytes(), 8, 2, 1, nullptr);
    Target target(2, 1);
    // Outside copy mode the pixel with alpha 0 leaves the fill in place; with copy mode on, the
    // same pixel is written as it stands.
    target.frame.copyMode = 0;
    picture.DrawInto(target.frame);
    EXPECT_EQ(target.at(0, 0), source.at(0, 0));
    EXPECT_EQ(target.at(1, 0), 0x11111111u);
    target.frame.copyMode = 1;
    picture.DrawInto(target.frame);
    EXPECT_EQ(target.at(1, 0), 0x00FFFFFFu);
}

TEST(VideoPictureTest, ClipsOutsideThePictureOrTheBufferDrawNothingThere) {
    Pixels source(10, 10);
    VideoPicture picture;
    picture.SetPixels(source.bytes(), 40, 10, 10, nullptr);
    // Placement is in fractions where 65536 is the whole target, so 32768 of 20 pixels is 10 and
    // the picture covers columns and rows 0 to 9.
    picture.placement = {0, 0, 32768, 32768};  // top-left quarter of a 20×20 target
    Target target(20, 20);
    target.frame.hasClip = true;
    // The clip begins at 12, past the picture's last column and row, so the two do not overlap.
    // DrawInto still reports success, as it has a picture.
    target.frame.clip = {12, 12, 5, 5};
    EXPECT_TRUE(picture.DrawInto(target.frame));
    for (uint32_t v : target.data) ASSERT_EQ(v, 0x11111111u);
    // A clip reaching past the buffer writes nothing past it.
    target.frame.clip = {-5, -5, 100, 100};
    picture.placement = {0, 0, 65536, 65536};
    EXPECT_TRUE(picture.DrawInto(target.frame));
    // With the whole target covered, 10 source pixels stretch over 20, and target 19 halves to
    // source 9.
    EXPECT_EQ(target.at(19, 19), source.at(9, 9));
}

// A clip that cuts into a scaled picture shows the part of the picture it covers; the
// cut is taken through the scale rather than as source pixels.
TEST(VideoPictureTest, AClipIntoAScaledPictureShowsThePictureUnderIt) {
    Pixels source(10, 10);
    VideoPicture picture;
    picture.SetPixels(source.bytes(), 40, 10, 10, nullptr);
    Target target(20, 20);  // drawn at twice the size
    target.frame.hasClip = true;
    // The clip is x, y, width and height: columns 10 to 19 and rows 8 to 19.
    target.frame.clip = {10, 8, 10, 12};
    picture.DrawInto(target.frame);
    // Row 9 is within the clip but column 9 is just left of it, so the fill remains.
    EXPECT_EQ(target.at(9, 9), 0x11111111u);
    EXPECT_EQ(target.at(10, 8), source.at(5, 4));
    EXPECT_EQ(target.at(19, 19), source.at(9, 9));
    // Halving rounds down: column 13 reads source 6 and row 11 reads source 5.
    EXPECT_EQ(target.at(13, 11), source.at(6, 5));
}

TEST(VideoPictureTest, CroppedPicturesStayInsideTheCaptionSafeArea) {
    Pixels source(100, 100);
    DirtyRegion region;
    // The rectangle is given as left, right, top and bottom, with right and bottom exclusive.
    AddRect(region, {10, 30, 90, 100});  // rows 90..99: would end at 100 %
    VideoPicture picture;
    picture.SetPixels(source.bytes(), 400, 100, 100, &region);
    picture.cropEnabled = true;
    Target target(100, 100);
    picture.DrawInto(target.frame);
    // Moved up to end at 95 %: rows 85..94, columns 10..29.
    EXPECT_EQ(target.at(10, 85), source.at(10, 90));
    // The shift is five rows, so target row 94 shows source row 99, the last row of the region.
    EXPECT_EQ(target.at(29, 94), source.at(29, 99));
    EXPECT_EQ(target.at(10, 95), 0x11111111u);
    EXPECT_EQ(target.at(10, 84), 0x11111111u);

    // Wider than 90 %: scaled to 90 % of the width, keeping its aspect.
    DirtyRegion wide;
    // This region is 100 columns by 20 rows. Scaled by 0.9 it becomes 90 by 18, placed at columns
    // 5 to 94 and rows 5 to 22.
    AddRect(wide, {0, 100, 0, 20});
    picture.SetPixels(source.bytes(), 400, 100, 100, &wide);
    picture.cropEnabled = true;
    Target second(100, 100);
    picture.DrawInto(second.frame);
    EXPECT_EQ(second.at(4, 5), 0x11111111u);  // starts at 5 %
    EXPECT_NE(second.at(5, 5), 0x11111111u);
    EXPECT_EQ(second.at(95, 5), 0x11111111u);  // 90 % wide
    // Row 23 is the first one below the scaled picture, and row 22 is the last one in it.
    EXPECT_EQ(second.at(5, 23), 0x11111111u);  // 18 rows high
    EXPECT_NE(second.at(5, 22), 0x11111111u);
}

// A caption frame stand-in: a sized source with a dirty region that draws one picture.
struct FrameSource final : VideoBuffer {
    // Counts the calls, so a test can see how many rectangles the plane asked to have painted.
    bool DrawInto(const VideoFrameBuffer& target) override {
        ++draws;
        return picture.DrawInto(target);
    }
    const DirtyRegion* GetDirtyRegion() override { return &region; }
    VideoPicture picture;
    DirtyRegion region;
    int draws = 0;
};

struct TexturePlane final : OverlayPlane {
    explicit TexturePlane(bool doubleBuffered) : OverlayPlane(doubleBuffered) {}
    // Refills the texture at each lock, so a pixel with another value was painted during this very
    // lock and not left by an earlier frame.
    bool LockPixels(uint8_t** p, int32_t* stride) override {
        ++locks;
        texture.assign(size_t(textureSize[0]) * textureSize[1], 0x22222222u);
        *p = reinterpret_cast<uint8_t*>(texture.data());
        *stride = textureSize[0] * 4;
        return true;
    }
    void UnlockPixels() override { ++unlocks; }
    std::vector<uint32_t> texture;
    int locks = 0, unlocks = 0;
};

TEST(OverlayPlaneTest, WithoutASourceThePlaneClearsAndNeverLocks) {
    TexturePlane plane(true);
    OverlayFrame frame;
    frame.cornerCount = 4;
    // Set beforehand so that the zero afterwards proves Render cleared it.
    plane.cornerCount = 4;
    plane.Render(frame);
    EXPECT_EQ(plane.locks, 0);
    EXPECT_EQ(plane.cornerCount, 0);
}

TEST(OverlayPlaneTest, PhasesAlternateOnlyWhenDoubleBuffered) {
    OverlayCorner corners[4] = {};
    for (bool doubleBuffered : {true, false}) {
        TexturePlane plane(doubleBuffered);
        std::vector<bool> fronts;
        for (int i = 0; i < 4; ++i) {
            // Each quad set on a double-buffered plane flips the phase, and the first flip leads
            // to the back one, hence false first.
            plane.SetQuad(corners, corners, 4);
            fronts.push_back(plane.IsFrontPhase());
        }
        const std::vector<bool> alternating = {false, true, false, true}, never = {false, false, false, false};
        EXPECT_EQ(fronts, doubleBuffered ? alternating : never);
    }
}

TEST(OverlayPlaneTest, OnlyDirtyRectanglesAreRepaintedAndCutToTheSource) {
    Pixels pixels(8, 8);
    FrameSource source;
    source.SetSize(8, 8);
    source.picture.SetPixels(pixels.bytes(), 32, 8, 8, nullptr);
    TexturePlane plane(false);
    plane.SetSource(&source);
    // The four corners carry no positions here; the count is what the plane is expected to take
    // over.
    OverlayFrame frame;
    frame.cornerCount = 4;

    plane.Render(frame);  // empty region: locked, nothing repainted
    EXPECT_EQ(plane.locks, 1);
    EXPECT_EQ(plane.unlocks, 1);
    EXPECT_EQ(source.draws, 0);
    EXPECT_EQ(plane.cornerCount, 4);

    // The corner at (6, 6) reaches to 12, so cutting to the source leaves columns and rows 6 and
    // 7.
    AddRect(source.region, {6, 12, 6, 12});  // partly outside the 8×8 source
    AddRect(source.region, {20, 30, 0, 4});  // entirely outside
    plane.Render(frame);
    EXPECT_EQ(plane.textureSize[0], 8);
    // Two rectangles give two draws, so the one that lies wholly outside is not dropped before
    // DrawInto is called.
    EXPECT_EQ(source.draws, 2);
    EXPECT_EQ(plane.texture[7 * 8 + 7], pixels.at(7, 7));
    EXPECT_EQ(plane.texture[6 * 8 + 6], pixels.at(6, 6));
    // Pixel (5, 5) lies diagonally next to the dirty corner and must keep the lock's fill.
    EXPECT_EQ(plane.texture[5 * 8 + 5], 0x22222222u);
    // Column 7 of row 0 is where the outside rectangle would show if it were pushed back to the
    // edge instead of cut away.
    EXPECT_EQ(plane.texture[0 * 8 + 7], 0x22222222u);
}

}  // namespace
