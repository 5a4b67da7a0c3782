// The render-data builder: which requests build, which keep what a node has, and what a
// malformed shape does to the movie's player.
#include <gtest/gtest.h>

#include <cstring>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/tests/RasterScene.h"
#include "kestrel/render/tests/ShapeWriter.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"

using namespace kshape;
using shapetest::ShapeWriter;
using swftest::SwfBuilder;
using swftest::Writer;

namespace {

// Shape 1: a red 40x40 pixel square. Shape 2: the same edges with fill index 2 of a table of
// one fill.
std::unique_ptr<Loaded> Movie(int version)
{
    auto shape = [](int fillIndex) {
        ShapeWriter s;
        s.rgba = true;
        s.Fills({0xFFFF0000}).Lines({}).StyleBits(2, 0);
        s.Change(0, fillIndex, -1, true, 0, 0).Line(800, 0).Line(0, 800).Line(-800, 0).Line(0, -800).End();
        return s.w.bytes;
    };
    SwfBuilder b(version);
    for (int id : {1, 2}) {
        Writer body;
        body.U16(uint16_t(id)).RectRec({0, 800, 0, 800}).Raw(shape(id));
        b.Tag(stagDefineShape3, body.bytes);
    }
    return Load(b.ShowFrame().End().Build(), 0);
}

RenderRequest Request(const Loaded& l, uint16_t id, RasterContext* rc)
{
    RenderRequest r;
    r.character = l.movie->FindCharacter(id);
    r.rasterContext = rc;
    r.matrix = SMATRIX{0x10000 / 5, 0, 0, 0x10000 / 5, 0, 0, 0}; // twips to quarter pixels
    r.timelineVersion = l.movie->GetMovieVersion();
    return r;
}

int Count(const REdge* e)
{
    int n = 0;
    for (; e; e = e->next)
        ++n;
    return n;
}

TEST(RenderData, BuildKeepAndRebuild)
{
    auto l = Movie(10);
    RasterScene scene(64, 64, 4);
    EdgePool pool;
    RenderDataBuilder builder(&pool);
    RenderData data;

    // A hit test builds without preparing; the next paint frees that and builds again.
    RenderRequest measure = Request(*l, 1, &scene.rc);
    measure.measureOnly = true;
    ASSERT_EQ(builder.Build(data, measure), BuildResult::kBuilt);
    EXPECT_TRUE(data.measuredOnly);
    EXPECT_EQ(Count(data.edges), 2); // the two vertical sides
    ASSERT_NE(data.fills, nullptr);
    EXPECT_FALSE(data.fills->IsPrepared());
    EXPECT_EQ(builder.Build(data, measure), BuildResult::kKept);

    RenderRequest paint = Request(*l, 1, &scene.rc);
    ASSERT_EQ(builder.Build(data, paint), BuildResult::kBuilt);
    EXPECT_FALSE(data.measuredOnly);
    EXPECT_TRUE(data.fills->IsPrepared());
    EXPECT_EQ(data.fills->context, &scene.rc);
    EXPECT_EQ(pool.InUse(), 2u);
    EXPECT_EQ(builder.Build(data, paint), BuildResult::kKept);
    EXPECT_EQ(builder.Build(data, measure), BuildResult::kKept); // painted data serves hit tests

    // Another raster context: the fills are rebuilt for it.
    RasterScene other(64, 64, 4);
    ASSERT_EQ(builder.Build(data, Request(*l, 1, &other.rc)), BuildResult::kBuilt);
    EXPECT_EQ(data.fills->context, &other.rc);
    EXPECT_EQ(pool.InUse(), 2u);

    // The data paints the square.
    other.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    ASSERT_TRUE(other.rc.AddShape(data.edges, data.fills, nullptr, nullptr));
    other.rc.PaintBits();
    EXPECT_EQ(other.Pixel(20, 20), 0xFFFF0000u);
    EXPECT_EQ(other.Pixel(45, 20), 0xFFFFFFFFu);
    data.Free();
    EXPECT_EQ(pool.InUse(), 0u);
}

TEST(RenderData, DegenerateMatrixByVersion)
{
    struct Case {
        int32_t timelineVersion;
        BuildResult want;
    };
    const Case cases[] = {
        {8, BuildResult::kNothing},
        {10, BuildResult::kNothing},
        {RenderRequest::kNoTimeline, BuildResult::kNothing},
        {7, BuildResult::kBuilt},
        {RenderRequest::kTimelineWithoutMovie, BuildResult::kBuilt},
    };
    auto l = Movie(10);
    RasterScene scene(64, 64, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timelineVersion);
        EdgePool pool;
        RenderDataBuilder builder(&pool);
        RenderData data;
        RenderRequest r = Request(*l, 1, &scene.rc);
        r.matrix.a = 0; // zero width
        r.timelineVersion = c.timelineVersion;
        EXPECT_EQ(builder.Build(data, r), c.want);
        EXPECT_EQ(data.Empty(), c.want != BuildResult::kBuilt);
    }
}

TEST(RenderData, MalformedShapeHaltsThePlayer)
{
    auto l = Movie(10);
    RasterScene scene(64, 64, 4);
    EdgePool pool;
    RenderDataBuilder builder(&pool);
    RenderData data;
    EXPECT_EQ(builder.Build(data, Request(*l, 2, &scene.rc)), BuildResult::kError);
    EXPECT_TRUE(l->host.halted);
    // What was built before the fault stays until freed; nothing points past the fill table.
    for (REdge* e = data.edges; e; e = e->next)
        EXPECT_EQ(e->fillA, nullptr);

    // Characters that have no render data build nothing.
    RenderRequest none = Request(*l, 1, &scene.rc);
    none.character = nullptr;
    RenderData empty;
    EXPECT_EQ(builder.Build(empty, none), BuildResult::kNothing);
}

} // namespace

namespace {

struct ImageMovie {
    std::unique_ptr<Loaded> loaded;
    CharacterDef* image = nullptr;
    struct Pixels : BitmapSource {
        PixelBuffer bm;
        CharacterDef* owner = nullptr;
        PixelBuffer* PixelsOf(CharacterDef* c) override { return c == owner ? &bm : nullptr; }
    } pixels;
    static uint32_t Texel(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 50) << 16 | uint32_t(y * 50) << 8; }

    ImageMovie()
    {
        SwfBuilder b(10);
        b.Tag(stagDefineBitsJPEG2, Writer().U16(9).U32(0).U32(0).bytes).ShowFrame().End();
        loaded = Load(b.Build(), 0);
        pixels.bm.Init(kPixel32, 4, 3);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                uint32_t v = Texel(x, y);
                std::memcpy(pixels.bm.GetBits() + y * pixels.bm.RowBytes() + x * 4, &v, 4);
            }
        pixels.owner = loaded->movie->FindCharacter(9);
        image = loaded->movie->CreateGenerated(CharacterDef::kImageSpriteId, kCharImageSprite, 255);
        image->imageSource = pixels.owner;
        image->bounds = SRECT::Make(0, 80, 0, 60);
    }
    // A build of the image for `rc`.
    RenderRequest Request(RasterContext* rc)
    {
        RenderRequest r;
        r.character = image;
        r.bitmaps = &pixels;
        r.rasterContext = rc;
        return r;
    }
};

// A loaded image shown directly: one clipped bitmap fill over its bounds, placed on whole
// pixels when shown unscaled.
TEST(RenderData, ImagesDrawTheirPixels)
{
    struct Case {
        const char* name;
        int32_t scale;   // pixels per texel
        int32_t offset;  // placement in sub-pixels at factor 4
        int32_t originX; // pixel where texel column 0 starts
    };
    const Case cases[] = {
        {"unscaled, snapped to the pixel", 1, 4 * 10 + 1, 10},
        {"unscaled, on the pixel", 1, 4 * 10, 10},
        {"twice the size", 2, 4 * 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageMovie im;
        RasterScene scene(32, 16, 4);
        scene.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
        EdgePool pool;
        RenderDataBuilder builder(&pool);
        RenderData data;
        RenderRequest r = im.Request(&scene.rc);
        // Twips to quarter pixels (0x3333 is 4 / 20 to within 10 / 65536), times the scale.
        const int32_t k = 0x3333 * c.scale;
        r.matrix = SMATRIX{k, 0, 0, k, c.offset, 0, 0};
        ASSERT_EQ(builder.Build(data, r), BuildResult::kBuilt);
        ASSERT_NE(data.fills, nullptr);
        EXPECT_EQ(data.fills->next, nullptr);
        ASSERT_TRUE(scene.rc.AddShape(data.edges, data.fills, nullptr, nullptr));
        scene.rc.PaintBits();
        for (int32_t y = 0; y < 3 * c.scale; ++y)
            for (int32_t x = 0; x < 4 * c.scale; ++x)
                EXPECT_EQ(scene.Pixel(c.originX + x, y), ImageMovie::Texel(x / c.scale, y / c.scale)) << x << "," << y;
        EXPECT_EQ(scene.Pixel(c.originX - 1, 1), 0xFFFFFFFFu);
        EXPECT_EQ(scene.Pixel(c.originX + 4 * c.scale, 1), 0xFFFFFFFFu);
    }

    // A clip layer draws one mask fill over the bounds; without pixels nothing is built.
    ImageMovie im;
    EdgePool pool;
    RenderDataBuilder builder(&pool);
    RenderData clip;
    RenderRequest r;
    r.character = im.image;
    r.bitmaps = &im.pixels;
    r.clipLayer = true;
    ASSERT_EQ(builder.Build(clip, r), BuildResult::kBuilt);
    EXPECT_EQ(clip.fills->type, kFillNone);
    EXPECT_EQ(Count(clip.edges), 2);
    RenderData none;
    r.bitmaps = nullptr;
    EXPECT_EQ(builder.Build(none, r), BuildResult::kNothing);
}

// An image placed off the pixel grid without pixel snapping keeps its place, unless it is shown
// reduced, smoothed and with alpha: then its rectangle goes out to whole pixels.
TEST(RenderData, AReducedSmoothedImageWithAlphaCoversWholePixels)
{
    struct Case {
        const char* name;
        bool alpha, smoothing;
        int32_t scale16; // pixels per texel, 16.16
        bool whole;      // every corner on a whole pixel
    };
    const Case cases[] = {
        {"reduced, smoothed, alpha", true, true, 0x8000, true},
        {"reduced, smoothed, opaque", false, true, 0x8000, false},
        {"reduced, alpha, not smoothed", true, false, 0x8000, false},
        {"enlarged, smoothed, alpha", true, true, 0x20000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageMovie im;
        im.pixels.bm.SetHasAlpha(c.alpha);
        RasterScene scene(32, 16, 4);
        EdgePool pool;
        RenderDataBuilder builder(&pool);
        RenderData data;
        RenderRequest r = im.Request(&scene.rc);
        r.pixelSnapping = 0;
        r.imageSmoothing = c.smoothing;
        const int32_t k = int32_t(int64_t(0x3333) * c.scale16 >> 16);
        r.matrix = SMATRIX{k, 0, 0, k, 4 * 3 + 1, 4 * 2 + 2, 0};
        ASSERT_EQ(builder.Build(data, r), BuildResult::kBuilt);
        bool whole = true;
        for (const REdge* e = data.edges; e; e = e->next)
            whole = whole && e->x0 % 4 == 0 && e->x1 % 4 == 0 && e->y0 % 4 == 0 && e->y1 % 4 == 0;
        EXPECT_EQ(whole, c.whole);
    }
}

} // namespace

namespace {

// Video 5: ten frames of a 2 x 2 pixel stream (40 x 40 twips); frame 7 has no data. Each
// frame's bytes are its kind ('K' key, 'D' difference) and its number.
std::unique_ptr<Loaded> VideoMovie()
{
    SwfBuilder b(10);
    b.Tag(stagDefineVideoStream, Writer().U16(5).U16(10).U16(2).U16(2).U8(0x1).U8(2).bytes);
    for (uint8_t f = 0; f < 10; ++f) {
        if (f != 7)
            b.Tag(stagVideoFrame, Writer().U16(5).U16(f).U8(f == 0 || f == 5 ? 'K' : 'D').U8(f).bytes);
    }
    return Load(b.ShowFrame().End().Build(), 0);
}

struct RecordingDecoder : VideoFrameDecoder {
    bool IsKeyFrame(const uint8_t* data, int32_t size) override { return size == 2 && data[0] == 'K'; }
    void DecodeFrame(const uint8_t* data, int32_t) override { decoded.push_back(data[1]); }
    std::vector<int> decoded;
};

} // namespace

// The frame a video node shows follows its ratio, decoded from the nearest key frame at or
// before it, or on from the frame shown when that is nearer.
TEST(RenderData, VideoFramesDecodeFromTheLastKeyFrame)
{
    auto l = VideoMovie();
    const CharacterDef* video = l->movie->FindCharacter(5);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(video->type, kCharVideo);
    struct Case {
        uint32_t ratio;
        uint16_t shown;
        std::vector<int> decoded;
    } cases[] = {
        {23, 0xFFFF, {0, 1, 2, 3}}, // 23 of 10 frames is frame 3
        {3, 3, {}},                 // already shown
        {3, 2, {3}},                // the next frame
        {8, 0xFFFF, {5, 6, 8}},     // from key frame 5; frame 7 has no data
        {7, 5, {6}},                // no data at 7: frame 6 is shown
        {9, 6, {8, 9}},             // on from the frame shown, nearer than key frame 5
        {4, 8, {0, 1, 2, 3, 4}},    // backwards: from key frame 0
        {6, 1, {5, 6}},             // key frame 5 is nearer than going on from 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ratio << " after " << c.shown);
        RecordingDecoder d;
        uint16_t now = DecodeVideoFrames(*video, c.ratio, c.shown, &d);
        EXPECT_EQ(d.decoded, c.decoded);
        EXPECT_EQ(now, c.decoded.empty() ? c.shown : uint16_t(c.decoded.back()));
    }
    // Without any key frame at or before the target nothing is decoded.
    struct NoKeys : RecordingDecoder {
        bool IsKeyFrame(const uint8_t*, int32_t) override { return false; }
    } none;
    EXPECT_EQ(DecodeVideoFrames(*video, 4, 0xFFFF, &none), 0xFFFF);
    EXPECT_TRUE(none.decoded.empty());
    EXPECT_EQ(SelectVideoFrames(*video, 4, 0xFFFF, nullptr).first, -1);
}

// A video whose character fixes the frame shows that frame whatever the ratio.
TEST(RenderData, AFixedFrameOverridesTheRatio) {
    auto l = VideoMovie();
    CharacterDef* video = l->movie->FindCharacter(5);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->video.fixedFrame, CharacterDef::Video::kFollowRatio);
    video->video.fixedFrame = 13;  // 13 of 10 frames is frame 3
    for (uint32_t ratio : {0u, 8u, 65535u}) {
        RecordingDecoder d;
        EXPECT_EQ(DecodeVideoFrames(*video, ratio, 0xFFFF, &d), 3);
        EXPECT_EQ(d.decoded, (std::vector<int>{0, 1, 2, 3}));
    }
    RecordingDecoder again;
    EXPECT_EQ(DecodeVideoFrames(*video, 9, 3, &again), 3);
    EXPECT_TRUE(again.decoded.empty());
}

// A video node's frame bitmap is stretched over the character's bounds; a clip layer draws the
// same rectangle with its mask fill; without decoded pixels nothing is built.
TEST(RenderData, VideoFrameCoversTheBounds)
{
    auto l = VideoMovie();
    RasterScene scene(16, 16, 4);
    PixelBuffer frame;
    ASSERT_TRUE(frame.Init(kPixel32, 2, 2));
    EdgePool pool;
    RenderDataBuilder builder(&pool);
    RenderRequest r = Request(*l, 5, &scene.rc);
    r.matrix = SMATRIX{0x10000 * 4 / 5, 0, 0, 0x10000 * 4 / 5, 0, 0, 0}; // four pixels per frame pixel
    RenderData none;
    EXPECT_EQ(builder.Build(none, r), BuildResult::kNothing);
    PixelBuffer undecoded;
    undecoded.SetHeader(kPixel32, 2, 2);
    r.videoFrame = &undecoded;
    EXPECT_EQ(builder.Build(none, r), BuildResult::kNothing);
    r.videoFrame = &frame;
    ASSERT_NE(frame.GetBits(), nullptr);
    const uint32_t texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    for (int y = 0; y < 2; ++y)
        std::memcpy(frame.GetBits() + y * frame.RowBytes(), texels + 2 * y, 8);
    RenderData data;
    ASSERT_EQ(builder.Build(data, r), BuildResult::kBuilt);
    EXPECT_EQ(Count(data.edges), 2);
    ASSERT_NE(data.fills, nullptr);
    EXPECT_EQ(data.fills->type, kFillBitmap);
    scene.rc.SetBackground(0x000000, false, nullptr, 0);
    ASSERT_TRUE(scene.rc.AddShape(data.edges, data.fills, nullptr, nullptr));
    scene.rc.PaintBits();
    EXPECT_EQ(scene.Pixel(2, 2), texels[0]);
    EXPECT_EQ(scene.Pixel(6, 2), texels[1]);
    EXPECT_EQ(scene.Pixel(2, 6), texels[2]);
    EXPECT_EQ(scene.Pixel(6, 6), texels[3]);
    EXPECT_EQ(scene.Pixel(10, 10), 0xFF000000u); // outside the bounds
    data.Free();

    r.clipLayer = true;
    RenderData clip;
    ASSERT_EQ(builder.Build(clip, r), BuildResult::kBuilt);
    EXPECT_EQ(Count(clip.edges), 2);
    EXPECT_EQ(clip.fills->type, kFillNone);
}

// Only the picture inside the frame's crop margins is stretched over the character's bounds;
// margins that leave no picture (or make no sense) show nothing.
TEST(RenderData, AVideoFrameShowsThePictureInsideItsCropMargins) {
    auto l = VideoMovie();
    RasterScene scene(16, 16, 4);
    // A 4 x 3 frame: the 2 x 2 picture at (1, 0), a margin column on each side and a margin
    // row at the bottom, all grey.
    PixelBuffer frame;
    ASSERT_TRUE(frame.Init(kPixel32, 4, 3));
    const uint32_t grey = 0xFF808080u;
    const uint32_t rows[3][4] = {
        {grey, 0xFFFF0000u, 0xFF00FF00u, grey}, {grey, 0xFF0000FFu, 0xFFFFFFFFu, grey}, {grey, grey, grey, grey}};
    for (int y = 0; y < 3; ++y) std::memcpy(frame.GetBits() + y * frame.RowBytes(), rows[y], 16);
    frame.cropMargins = {1, 1, 0, 1};
    EdgePool pool;
    RenderDataBuilder builder(&pool);
    RenderRequest r = Request(*l, 5, &scene.rc);
    r.matrix = SMATRIX{0x10000 * 4 / 5, 0, 0, 0x10000 * 4 / 5, 0, 0, 0};  // four pixels per picture pixel
    r.videoFrame = &frame;
    RenderData data;
    ASSERT_EQ(builder.Build(data, r), BuildResult::kBuilt);
    scene.rc.SetBackground(0x000000, false, nullptr, 0);
    ASSERT_TRUE(scene.rc.AddShape(data.edges, data.fills, nullptr, nullptr));
    scene.rc.PaintBits();
    EXPECT_EQ(scene.Pixel(2, 2), rows[0][1]);
    EXPECT_EQ(scene.Pixel(6, 2), rows[0][2]);
    EXPECT_EQ(scene.Pixel(2, 6), rows[1][1]);
    EXPECT_EQ(scene.Pixel(6, 6), rows[1][2]);
    data.Free();

    const PixelBuffer::CropMargins empty[] = {{2, 2, 0, 0}, {0, 0, 1, 2}, {-1, 0, 0, 0}, {0, 0x7FFFFFFF, 0, 0}};
    for (const PixelBuffer::CropMargins& m : empty) {
        frame.cropMargins = m;
        RenderData none;
        EXPECT_EQ(builder.Build(none, r), BuildResult::kNothing);
    }
}

// A frame bitmap marked as not displayable shows nothing until frames were decoded into it.
TEST(RenderData, AFrameNotYetDisplayableShowsOnceDecoded) {
    auto l = VideoMovie();
    RasterScene scene(16, 16, 4);
    PixelBuffer frame;
    ASSERT_TRUE(frame.Init(kPixel32, 2, 2));
    frame.notDisplayable = true;
    EdgePool pool;
    RenderDataBuilder builder(&pool);
    RenderRequest r = Request(*l, 5, &scene.rc);
    r.videoFrame = &frame;
    RenderData data;
    EXPECT_EQ(builder.Build(data, r), BuildResult::kNothing);
    // Nothing to decode leaves the mark.
    RecordingDecoder d;
    EXPECT_EQ(DecodeVideoFrames(*l->movie->FindCharacter(5), 3, 3, &d, &frame), 3);
    EXPECT_TRUE(frame.notDisplayable);
    EXPECT_EQ(DecodeVideoFrames(*l->movie->FindCharacter(5), 4, 3, &d, &frame), 4);
    EXPECT_FALSE(frame.notDisplayable);
    EXPECT_EQ(builder.Build(data, r), BuildResult::kBuilt);
}
