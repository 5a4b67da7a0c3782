// Placement of hardware video planes (shown window, clipping, full-screen fitting) and the
// buffered plane's pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/media/MediaLog.h"
#include "kestrel/media/netstream/YUVToRGBMatrix.h"
#include "kestrel/media/tests/TestVideoPlanes.h"
#include "kestrel/media/video/VideoPlane.h"

namespace {

using coreplayer::BufferedVideoPlane;
using coreplayer::VideoPlane;
using coreplayer::VideoPlaneBuffer;
using coreplayer::VideoPlaneOwner;

using videotest::TestOwner;
using videotest::TestPlane;

// Takes both x edges before both y edges, the same order as SRECT::Make. EXPECT is used so that a
// wrong rectangle reports all its wrong edges at once.
void ExpectRect(const SRECT& r, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    EXPECT_EQ(r.xmin, x0);
    EXPECT_EQ(r.xmax, x1);
    EXPECT_EQ(r.ymin, y0);
    EXPECT_EQ(r.ymax, y1);
}

TEST(VideoPlane, ZoomAndPanChooseTheShownWindow) {
    struct Case {
        double zoom, panX, panY;
        int32_t x0, x1, y0, y1;
    };
    // The window is the picture divided by the zoom, and a pan of 1 moves it from the centre to
    // the edge. Zoom 4 on 1280 gives a width of 320, centred at 480 to 800; pan 1 adds the
    // remaining 480 and gives 960 to 1280. At zoom 8 the window is 160 by 90.
    const Case cases[] = {
        {4, 1, 0, 960, 1280, 270, 450},   // pan to the right edge
        {12, 0, 0, 560, 720, 315, 405},   // beyond 8 acts as 8
        {8, 0, 0, 560, 720, 315, 405},    //
        {0.5, 0, 0, 0, 1280, 0, 720},     // below 1 acts as 1
        {2, -3, 3, 0, 640, 360, 720},     // pan clamped to -1 ... 1
    };
    TestOwner owner;
    for (const Case& c : cases) {
        // A new plane for each case keeps the zoom and pan of one from reaching the next.
        TestPlane plane(&owner, 0);
        plane.width = 1280;
        plane.height = 720;
        plane.clipRect = SRECT::Make(0, 640, 0, 360);
        const double zoom[2] = {c.zoom, c.zoom}, pan[2] = {c.panX, c.panY};
        plane.SetPanZoom(zoom, pan);
        SRECT dst, src;
        ASSERT_TRUE(plane.ComputeRects(&dst, &src, true)) << c.zoom;
        ExpectRect(src, c.x0, c.x1, c.y0, c.y1);
    }
}

TEST(VideoPlane, TheCropIsTheWindowWithoutZoom) {
    TestOwner owner;
    TestPlane plane(&owner, 0);
    plane.width = 1920;
    plane.height = 1088;
    // Cuts 8 lines from the bottom, so 1088 coded lines leave 1080 to show. The destination keeps
    // its full size; only the source shrinks.
    plane.SetCrop(0, 0, 0, 8);
    plane.clipRect = SRECT::Make(0, 100, 0, 100);
    SRECT dst, src;
    ASSERT_TRUE(plane.ComputeRects(&dst, &src, true));
    ExpectRect(src, 0, 1920, 0, 1080);
    ExpectRect(dst, 0, 100, 0, 100);
}

TEST(VideoPlane, ClippingCutsTheSourceInProportion) {
    TestOwner owner;
    TestPlane plane(&owner, VideoPlane::kClipToScreen);
    plane.width = 640;
    plane.height = 480;
    // 640 source pixels over 1280 destination pixels, starting 100 left of the screen.
    plane.clipRect = SRECT::Make(-100, 1180, 0, 960);
    SRECT dst, src;
    ASSERT_TRUE(plane.ComputeRects(&dst, &src, true));
    ExpectRect(dst, 0, 1180, 0, 960);
    // Each source pixel covers two on the screen, so the 100 cut off at the left cost 50 source
    // pixels. The right edge at 1180 is still on the screen and keeps the source's full 640.
    ExpectRect(src, 50, 640, 0, 480);

    // Past the right and bottom edges too.
    plane.clipRect = SRECT::Make(1280, 2560, 600, 1560);
    // The screen ends at 1920 by 1080, which leaves 640 by 480 of the destination and, at half
    // scale, 320 by 240 of the source. The start of the source stays at 0 because nothing is cut
    // at the left or top.
    ASSERT_TRUE(plane.ComputeRects(&dst, &src, true));
    ExpectRect(dst, 1280, 1920, 600, 1080);
    ExpectRect(src, 0, 320, 0, 240);
}

TEST(VideoPlane, PlanesOffTheScreenOrUnplacedAreNotPlaced) {
    TestOwner owner;
    TestPlane plane(&owner, 0);
    plane.width = 320;
    plane.height = 240;
    SRECT dst, src;
    // One rectangle beyond each edge. The second ends exactly at y 0 and shares no pixel with the
    // screen, so touching the edge already counts as off it.
    const SRECT offScreen[] = {SRECT::Make(-400, -80, 0, 240), SRECT::Make(0, 320, -300, 0),
                               SRECT::Make(1921, 2000, 0, 240), SRECT::Make(0, 320, 1081, 1200)};
    for (const SRECT& r : offScreen) {
        plane.clipRect = r;
        EXPECT_FALSE(plane.ComputeRects(&dst, &src, true)) << r.xmin << "," << r.ymin;
    }
    plane.clipRect = SRECT::Make(0, 320, 0, 240);
    // The same plane succeeds once it is on the screen, which shows that the refusals above came
    // from the position alone.
    EXPECT_TRUE(plane.ComputeRects(&dst, &src, true));
    // A negative layer means the plane has no place in the stack. UpdatePosition then fails even
    // when forced and leaves the plane marked as not placed.
    plane.layer = -1;
    EXPECT_FALSE(plane.ComputeRects(&dst, &src, true));
    EXPECT_FALSE(plane.UpdatePosition(true, true));
    EXPECT_FALSE(plane.placed);

    // Without an owner there is no screen to place the plane on, so the computation has to refuse
    // instead of reading through the null pointer.
    TestPlane orphan(nullptr, 0);
    orphan.width = 320;
    orphan.height = 240;
    orphan.clipRect = SRECT::Make(0, 320, 0, 240);
    EXPECT_FALSE(orphan.ComputeRects(&dst, &src, true));

    TestPlane empty(&owner, 0);  // no picture yet: an empty window
    empty.clipRect = SRECT::Make(0, 320, 0, 240);
    EXPECT_FALSE(empty.ComputeRects(&dst, &src, true));
}

TEST(VideoPlane, FullScreenSourceRectangleFitsAndScales) {
    TestOwner owner;
    owner.fullScreen = true;
    owner.fsr = SRECT::Make(0, 640, 0, 480);
    TestPlane plane(&owner, 0);
    SRECT fitted;
    // The smaller of the two scales wins: 1920/640 is 3 and 1080/480 is 2.25, so the picture
    // becomes 1440 by 1080. The 480 columns left over are split evenly, giving 240 to 1680.
    ASSERT_TRUE(plane.ComputeFullScreenRect(owner.screen, &fitted));
    ExpectRect(fitted, 240, 1680, 0, 1080);

    // A tall screen fits the width and centres vertically.
    ASSERT_TRUE(plane.ComputeFullScreenRect(SRECT::Make(0, 1080, 0, 1920), &fitted));
    // Here the width limits: 1080/640 is 1.6875, which makes the height 810. Half of the remaining
    // 1110 lines is 555, so the picture runs from 555 to 1365.
    ExpectRect(fitted, 0, 1080, 555, 1365);

    // The stage's rectangle is mapped into the fitted one: 2.25 screen pixels a stage pixel.
    plane.width = 320;
    plane.height = 240;
    plane.clipRect = SRECT::Make(0, 320, 0, 240);
    SRECT dst, src;
    ASSERT_TRUE(plane.ComputeRects(&dst, &src, true));
    // The 320 by 240 stage rectangle becomes 720 by 540, moved right by the 240 of the fitted
    // rectangle.
    ExpectRect(dst, 240, 240 + 720, 0, 540);
    // Without keepRight the far edges follow the source rectangle's size.
    ASSERT_TRUE(plane.ComputeRects(&dst, &src, false));
    // The near edges are the same as before, but the far ones are 240 + 640 and 0 + 480, unscaled.
    ExpectRect(dst, 240, 880, 0, 480);

    // Not full screen: no fitting at all.
    owner.fullScreen = false;
    EXPECT_FALSE(plane.ComputeFullScreenRect(owner.screen, &fitted));
    ASSERT_TRUE(plane.ComputeRects(&dst, &src, true));
    ExpectRect(dst, 0, 320, 0, 240);
}

TEST(VideoPlane, WindowOriginFlipAndFullScreenScreen) {
    TestOwner owner;
    owner.screen = SRECT::Make(100, 900, 50, 650);
    owner.windowed = SRECT::Make(0, 800, 0, 600);
    owner.origin = SPOINT{100, 50};
    TestPlane plane(&owner, 0);
    plane.width = 160;
    plane.height = 120;
    plane.clipRect = SRECT::Make(10, 170, 20, 140);
    SRECT dst, src;
    // Windowed: the windowed screen and no origin.
    ASSERT_TRUE(plane.ComputeRects(&dst, &src, true));
    ExpectRect(dst, 10, 170, 20, 140);
    // Full screen: the screen moved to (0, 0) and the origin taken off its minimum.
    owner.fullScreen = true;
    // The origin (100, 50) equals the screen's minimum, so the offset is zero and the result
    // matches the windowed one.
    ASSERT_TRUE(plane.ComputeRects(&dst, &src, true));
    ExpectRect(dst, 10, 170, 20, 140);
    owner.origin = SPOINT{130, 70};
    ASSERT_TRUE(plane.ComputeRects(&dst, &src, true));
    // The origin is now 30 right of and 20 below the screen's minimum, and the rectangle moves by
    // exactly that: 10 becomes 40 and 20 becomes 40.
    ExpectRect(dst, 40, 200, 40, 160);
    // Ignoring the origin takes the window's own screen and origin as they are.
    plane.flags = VideoPlane::kNoWindowOrigin | VideoPlane::kFlipVertically;
    ASSERT_TRUE(plane.ComputeRects(&dst, &src, true));
    // The origin (130, 70) is added in full. Flipping measures y from the screen's bottom at 650,
    // so the old bottom edge 140 gives the new top, 580, and the old top edge 20 gives the new
    // bottom, 700; the minimum stays below the maximum.
    ExpectRect(dst, 10 + 130, 170 + 130, 650 - 140 + 70, 650 - 20 + 70);
}

TEST(VideoPlane, UpdatePositionReportsOnlyChanges) {
    TestOwner owner;
    TestPlane plane(&owner, 0);
    plane.width = 320;
    plane.height = 240;
    plane.clipRect = SRECT::Make(0, 320, 0, 240);
    EXPECT_TRUE(plane.UpdatePosition(false, true));
    EXPECT_EQ(plane.changes, 1);
    // The result tells whether the plane is placed, not whether it moved: an unchanged position
    // still returns true but does not call OnPositionChanged.
    EXPECT_TRUE(plane.UpdatePosition(false, true));
    EXPECT_EQ(plane.changes, 1);
    plane.layer = 2;  // a new depth is a change
    EXPECT_TRUE(plane.UpdatePosition(false, true));
    EXPECT_EQ(plane.changes, 2);
    EXPECT_EQ(plane.loggedLayer, 2);
    // A first argument of true forces the notification although nothing differs from the last
    // placement.
    EXPECT_TRUE(plane.UpdatePosition(true, true));
    EXPECT_EQ(plane.changes, 3);
    plane.clipRect = SRECT::Make(10, 330, 0, 240);
    EXPECT_TRUE(plane.UpdatePosition(false, true));
    EXPECT_EQ(plane.changes, 4);
    ExpectRect(plane.destRect, 10, 330, 0, 240);
}

// The placement lines go to the "StageVideo" category: a stored placement at level 2, the
// full-screen mapping at level 3; a placement that did not change writes nothing.
std::vector<std::pair<int32_t, std::string>> gPlaneLines;
// Accepts every level and stores each line with its level. The functions are lambdas without
// captures, as plain function pointers need, which is why the lines go to a global list.
const MediaLogWriter kTestPlaneLog{[](int32_t) { return true; },
                                   [](int32_t level, const char* text) { gPlaneLines.emplace_back(level, text); },
                                   nullptr};

TEST(VideoPlane, PlacementsAreLoggedInTheStageVideoCategory) {
    InstallMediaLog(MediaLogCategory::kStageVideo, &kTestPlaneLog);
    gPlaneLines.clear();
    TestOwner owner;
    owner.fullScreen = true;
    owner.fsr = SRECT::Make(0, 640, 0, 480);
    TestPlane plane(&owner, 0);
    plane.width = 320;
    plane.height = 240;
    plane.clipRect = SRECT::Make(0, 320, 0, 240);
    plane.layer = 1;
    EXPECT_TRUE(plane.UpdatePosition(false, true));
    // Taken between the two updates to tell their lines apart: the first writes one line at level
    // 2 and three at level 3, the second only the three at level 3.
    const size_t first = gPlaneLines.size();
    EXPECT_TRUE(plane.UpdatePosition(false, true));
    // Removes the writer before the checks, so that a failed ASSERT below cannot leave it
    // installed for the tests that follow.
    InstallMediaLog(MediaLogCategory::kStageVideo, nullptr);
    std::vector<std::string> level2, level3;
    for (const auto& [level, text] : gPlaneLines) (level == 2 ? level2 : level3).push_back(text);
    ASSERT_EQ(level2.size(), 1u) << "the unchanged placement is not logged again";
    EXPECT_NE(level2[0].find("src={0, 320, 0, 240} dst={240, 960, 0, 540} Layer=1"), std::string::npos) << level2[0];
    // rfind with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(level2[0].rfind("New plane position: this=0x", 0), 0u) << level2[0];
    ASSERT_EQ(level3.size(), 2 * 3u) << "screen, old and new destination, each time it is computed";
    EXPECT_NE(level3[0].find("screen={0, 1920, 0, 1080}, fsr={0, 640, 0, 480} actual={240, 1680, 0, 1080}"),
              std::string::npos)
        << level3[0];
    EXPECT_NE(level3[1].find("old dest={0, 320, 0, 240}"), std::string::npos) << level3[1];
    EXPECT_NE(level3[2].find("new dest={240, 960, 0, 540}"), std::string::npos) << level3[2];
    EXPECT_EQ(first, 4u);
}

TEST(VideoPlane, ColourSpacesAndMatrices) {
    TestOwner owner;
    TestPlane plane(&owner, 0);
    std::vector<int32_t> codes;
    int32_t code;
    for (int32_t i = 0; plane.GetColourSpace(&code, i); ++i) codes.push_back(code);
    // Each of the four matrix indices is offered twice, as its own number and with 16 added. The
    // call returns false after the eighth, which ends the loop.
    EXPECT_EQ(codes, (std::vector<int32_t>{0, 16, 1, 17, 2, 18, 3, 19}));

    ASSERT_TRUE(plane.SetColour(1, true));
    int32_t index;
    bool full;
    ASSERT_TRUE(plane.GetColour(&index, &full));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(full);
    float expected[9];
    ComputeYUVToRGBMatrix(1, true, expected);
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(plane.colourMatrix[i], expected[i]);
    plane.SetColour(0, false);
    plane.GetColour(&index, &full);
    EXPECT_FALSE(full);
    // Limited range puts black at luma 16, so the offset must change along with the flag.
    EXPECT_FLOAT_EQ(plane.lumaOffset, 16);

    struct Case {
        int32_t code, index;
    };
    // The index is the code without the added 16, so 17 gives 1 and 19 gives 3. Codes outside 0 to
    // 3 and 16 to 19 give -1, including 4 and 20, which lie just past each group.
    for (const Case c : {Case{0, 0}, Case{16, 0}, Case{17, 1}, Case{2, 2}, Case{19, 3}, Case{4, -1}, Case{20, -1},
                         Case{-1, -1}}) {
        plane.SetColourMatrix(expected, c.code, 0);
        EXPECT_EQ(plane.colourIndex, c.index) << c.code;
    }
    // A null matrix is accepted and clears all nine coefficients, so nothing of the earlier matrix
    // remains.
    plane.SetColourMatrix(nullptr, 1, 16);
    for (float v : plane.colourMatrix) EXPECT_EQ(v, 0);
}

struct TestBuffer : VideoPlaneBuffer {
    TestBuffer(int32_t w, int32_t h, bool resizable) : w(w), h(h), resizable(resizable) {}
    int32_t GetWidth() const override { return w; }
    int32_t GetHeight() const override { return h; }
    // A refusal leaves the size untouched, and the plane then has to destroy the buffer and create
    // another.
    bool Resize(int32_t nw, int32_t nh) override {
        if (!resizable) return false;
        w = nw;
        h = nh;
        return true;
    }
    int32_t w, h;
    bool resizable;
};

// Owns the buffers in pool, while the base class keeps only plain pointers to them in buffers.
// Both use the same index, so DestroyBuffer for one entry frees exactly the object that buffers
// points to.
struct TestBufferedPlane : BufferedVideoPlane {
    explicit TestBufferedPlane(VideoPlaneOwner* owner) : BufferedVideoPlane(owner) {}
    // The buffers must go here: once the base destructor runs, pool no longer exists and the call
    // would not reach this class's DestroyBuffer.
    ~TestBufferedPlane() override {
        for (int32_t i = 0; i < kMaxBuffers; ++i)
            if (buffers[i]) DestroyBuffer(i);
    }
    uint32_t GetPlacementFlags() const override { return 0; }
    bool OnPositionChanged() override {
        ++changes;
        return placed;
    }
    VideoPlaneBuffer* CreateBuffer(int32_t index, int32_t w, int32_t h) override {
        ++created;
        pool[index] = std::make_unique<TestBuffer>(w, h, resizable);
        return pool[index].get();
    }
    void DestroyBuffer(int32_t index) override {
        ++destroyed;
        pool[index].reset();
    }
    std::unique_ptr<TestBuffer> pool[kMaxBuffers];
    // Copied into each buffer when it is created, so changing it affects later buffers only, not
    // those already in the pool.
    bool resizable = false;
    int created = 0, destroyed = 0, changes = 0;
};

TEST(BufferedVideoPlane, BuffersAreHandedOutRoundRobinAndThePoolGrowsTo24) {
    TestOwner owner;
    TestBufferedPlane plane(&owner);
    ASSERT_TRUE(plane.SetVideoSize(320, 240));
    EXPECT_EQ(plane.created, 2);
    EXPECT_EQ(plane.currentIndex, -1);

    VideoPlaneBuffer* first = plane.AcquireBuffer(320, 240);
    ASSERT_EQ(first, plane.buffers[0]);
    // Showing a buffer makes it the current picture but does not free it. It stays in use until
    // ReleaseBuffer, and so counts towards the full pool below.
    EXPECT_TRUE(plane.FrameReady(first));
    EXPECT_EQ(plane.currentIndex, 0);
    EXPECT_TRUE(plane.newFrame);
    int32_t next;
    // An index of -1 asks for the entry after the current one, so current 0 gives 1. Index 2 lies
    // outside the pool of two and gives null.
    EXPECT_EQ(plane.GetBuffer(-1, &next), plane.buffers[1]);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(plane.GetBuffer(2), nullptr);

    // The next one after the current, then the pool grows while every entry is in use.
    VideoPlaneBuffer* second = plane.AcquireBuffer(320, 240);
    EXPECT_EQ(second, plane.buffers[1]);
    std::vector<VideoPlaneBuffer*> taken{first, second};
    for (int i = 2; i < BufferedVideoPlane::kMaxBuffers; ++i) {
        VideoPlaneBuffer* b = plane.AcquireBuffer(320, 240);
        ASSERT_NE(b, nullptr) << i;
        taken.push_back(b);
    }
    EXPECT_EQ(plane.bufferCount, 24);
    // With all 24 entries in use there is nothing to hand out and no room to grow, so the caller
    // gets null and must cope with it.
    EXPECT_EQ(plane.AcquireBuffer(320, 240), nullptr);

    // A released entry is found again, walking on from the current picture.
    plane.ReleaseBuffer(taken[5]);
    EXPECT_EQ(plane.AcquireBuffer(320, 240), taken[5]);

    // Buffers of another pool are not taken.
    TestBuffer stranger(320, 240, false);
    // A foreign buffer must be refused without changing the current picture, and releasing it must
    // have no effect.
    EXPECT_FALSE(plane.FrameReady(&stranger));
    plane.ReleaseBuffer(&stranger);
    EXPECT_EQ(plane.currentIndex, 0);
}

TEST(BufferedVideoPlane, SizeChangesResizeOrRemakeBuffers) {
    TestOwner owner;
    TestBufferedPlane plane(&owner);
    plane.SetVideoSize(320, 240);
    plane.clipRect = SRECT::Make(0, 320, 0, 240);
    // Not resizable: a new size makes them again.
    plane.SetVideoSize(640, 480);
    EXPECT_EQ(plane.created, 4);
    EXPECT_EQ(plane.destroyed, 2);
    EXPECT_EQ(plane.buffers[0]->GetWidth(), 640);
    // The same size keeps them.
    plane.SetVideoSize(640, 480);
    EXPECT_EQ(plane.created, 4);
    // Resizable buffers resize in place.
    plane.resizable = true;
    // The buffers in the pool were made while resizable was false, so this call still remakes them
    // and brings created to 6. Only the next change, to 2 by 2, resizes in place and leaves the
    // count alone.
    plane.SetVideoSize(1, 1);
    plane.SetVideoSize(2, 2);
    EXPECT_EQ(plane.created, 6);

    // A buffer of another size than the plane's re-places the plane once.
    plane.SetVideoSize(320, 240);
    VideoPlaneBuffer* b = plane.AcquireBuffer(160, 120);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetWidth(), 160);
    const int before = plane.changes;
    // The plane takes over the size of the buffer it shows, 160 by 120, and that changes its
    // placement. Showing the same buffer again finds the size equal and notifies nobody.
    EXPECT_TRUE(plane.FrameReady(b));
    EXPECT_EQ(plane.width, 160);
    EXPECT_EQ(plane.changes, before + 1);
    EXPECT_TRUE(plane.FrameReady(b));
    EXPECT_EQ(plane.changes, before + 1);

    // Idle buffers go; the one in use stays.
    const int destroyedBefore = plane.destroyed;
    plane.DestroyIdleBuffers();
    // The pool has two entries and only b, in entry 0, is in use, so exactly one is destroyed.
    EXPECT_EQ(plane.destroyed, destroyedBefore + 1);
    EXPECT_NE(plane.buffers[0], nullptr);
    EXPECT_EQ(plane.buffers[1], nullptr);
    // An idle entry is made again when handed out.
    plane.ReleaseBuffer(b);
    // The search starts after the current entry 0 and so reaches entry 1 first, whose buffer was
    // destroyed, although b is free again as well.
    plane.AcquireBuffer(160, 120);
    EXPECT_NE(plane.buffers[1], nullptr);
}

}  // namespace
