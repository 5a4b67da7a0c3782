// Filtered sprites: a sprite placed with a filter list is drawn into its own surface, run
// through its filters and composited. The expected pictures are worked out here from the
// unfiltered content, which lies on whole pixels (no anti-aliasing): the drop shadow exactly,
// the blur by a floating-point box blur of the same window (each integer pass floors, so
// channels agree within 2 per pass and direction).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gc/Telemetry.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/FrameCompare.h"
#include "tools/swfshot/tests/SceneFixture.h"

using namespace scene;

namespace {

constexpr int32_t kWidth = 120, kHeight = 90;
// The red square: 40 pixels from (40, 25), inside a sprite placed at the origin.
constexpr int32_t kLeft = 40, kTop = 25, kSide = 40;

// Filter-list bytes of the placement records.
std::vector<uint8_t> DropShadowList(double distance, double blur, uint32_t quality)
{
    Writer w;
    auto fixed = [&](double v) { w.U32(uint32_t(int32_t(std::lround(v * 65536)))); };
    w.U8(1).U8(0);                    // one filter: drop shadow
    w.U8(0).U8(0).U8(0).U8(0xFF);     // opaque black
    fixed(blur);
    fixed(blur);
    fixed(0);                         // angle: along +x
    fixed(distance);
    w.U16(256);                       // strength 1
    w.U8(uint8_t(0x20 | quality));    // composite the source; quality
    return w.bytes;
}

std::vector<uint8_t> BlurList(double blur, uint32_t quality)
{
    Writer w;
    auto fixed = [&](double v) { w.U32(uint32_t(int32_t(std::lround(v * 65536)))); };
    w.U8(1).U8(1);
    fixed(blur);
    fixed(blur);
    w.U8(uint8_t(quality << 3));
    return w.bytes;
}

// A sprite holding the square (depth 1) and, from frame 2 on, a small blue square moved
// inside it; the sprite placed with PlaceObject3 and the filter list, then moved by `moves`.
std::vector<uint8_t> Movie(const std::vector<uint8_t>& filters, const std::vector<Mat>& moves = {},
                           bool childMoves = false, const Cxform* cxform = nullptr,
                           const std::vector<uint8_t>* laterFilters = nullptr, uint8_t version = 10)
{
    Shape red;
    red.fills = {Solid(0xFFFF0000)};
    red.polygons = {Rect(0, 0, kSide * 20, kSide * 20)};
    Shape blue;
    blue.fills = {Solid(0xFF0000FF)};
    blue.polygons = {Rect(0, 0, 100, 100)};
    SwfBuilder b(version, {0, kWidth * 20, 0, kHeight * 20});
    b.SetBackgroundColor(0xFF, 0xFF, 0xFF);
    b.Tag(32, ShapeTag(1, red), true);
    b.Tag(32, ShapeTag(2, blue), true);
    SwfBuilder inner;
    const Mat at = Mat::Translate(kLeft * 20, kTop * 20);
    inner.Tag(26, PlaceTag(1, 1, &at, nullptr, 0));
    const Mat blueAt = Mat::Translate((kLeft + 10) * 20, (kTop + 10) * 20);
    inner.Tag(26, PlaceTag(2, 2, &blueAt, nullptr, 0));
    inner.ShowFrame();
    if (childMoves) {
        const Mat moved = Mat::Translate((kLeft + 22) * 20, (kTop + 15) * 20);
        inner.Tag(26, PlaceTag(2, -1, &moved, nullptr, 0, true));
        inner.ShowFrame();
    }
    inner.End();
    b.DefineSprite(3, inner);
    // PlaceObject3: character and matrix, then the filter list.
    Writer place;
    const Mat origin;
    place.U8(0x02 | 0x04 | (cxform ? 0x08 : 0)).U8(filters.empty() ? 0 : 0x01).U16(1).U16(3).MatrixRec(origin.Record());
    if (cxform)
        place.CxformRec(cxform->mult, cxform->add, true);
    for (uint8_t byte : filters)
        place.U8(byte);
    b.Tag(70, place.bytes);
    b.ShowFrame();
    if (laterFilters) {
        // Moved with a new filter list.
        Writer move;
        move.U8(0x01).U8(0x01).U16(1);
        for (uint8_t byte : *laterFilters)
            move.U8(byte);
        b.Tag(70, move.bytes);
        b.ShowFrame();
    }
    for (const Mat& m : moves) {
        b.Tag(26, PlaceTag(1, -1, &m, nullptr, 0, true));
        b.ShowFrame();
    }
    b.End();
    return b.Build();
}

// The unfiltered sprite as premultiplied pixels on a transparent field.
std::vector<uint32_t> Content()
{
    std::vector<uint32_t> px(size_t(kWidth) * kHeight, 0);
    for (int y = kTop; y < kTop + kSide; ++y)
        for (int x = kLeft; x < kLeft + kSide; ++x)
            px[size_t(y) * kWidth + x] = 0xFFFF0000u;
    for (int y = kTop + 10; y < kTop + 15; ++y)
        for (int x = kLeft + 10; x < kLeft + 15; ++x)
            px[size_t(y) * kWidth + x] = 0xFF0000FFu;
    return px;
}

uint32_t OverWhite(uint32_t p)
{
    uint32_t inv = 255 - (p >> 24), out = 0xFF000000u;
    for (int s = 0; s < 24; s += 8)
        out |= std::min<uint32_t>(255, ((p >> s) & 0xFF) + inv) << s;
    return out;
}

RenderTarget* SpriteSurface(swfshot::FramePlayer& p)
{
    SObject* top = p.List().Root()->firstChild;
    SObject* sprite = top ? top->ChildAtDepth(1) : nullptr;
    return sprite ? sprite->Aux().ownRenderTarget : nullptr;
}

} // namespace

TEST(FilterFrames, ADropShadowWithoutBlurFallsWhereTheOffsetSays)
{
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(Movie(DropShadowList(5, 1, 1)), 1.0, &error)) << error;
    p.Render();
    RenderTarget* own = SpriteSurface(p);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->active);
    EXPECT_EQ(own->filters.count, 1);
    struct Probe {
        int x, y;
        uint32_t want;
    } probes[] = {
        {kLeft + 2, kTop + 20, 0xFFFF0000u},            // the square over its shadow
        {kLeft + kSide + 2, kTop + 20, 0xFF000000u},    // the shadow alone, 5 pixels right
        {kLeft + kSide + 6, kTop + 20, 0xFFFFFFFFu},    // past the shadow
        {kLeft - 2, kTop + 20, 0xFFFFFFFFu},            // nothing casts to the left
        {kLeft + 12, kTop + 12, 0xFF0000FFu},           // the blue child, drawn in the surface
    };
    for (const Probe& t : probes)
        EXPECT_EQ(p.Pixel(t.x, t.y), t.want) << t.x << "," << t.y;
}

TEST(FilterFrames, ABlurredSpriteMatchesAFloatingPointBlurOfItsContent)
{
    for (uint32_t quality : {1u, 2u}) {
        SCOPED_TRACE(quality);
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(Movie(BlurList(6, quality)), 1.0, &error)) << error;
        p.Render();
        // The reference: the content blurred in doubles, rows then columns, each pass with the
        // window of the box blur, the ends held at transparent.
        std::vector<uint32_t> content = Content();
        std::vector<double> plane(content.size() * 4);
        for (size_t i = 0; i < content.size(); ++i)
            for (int c = 0; c < 4; ++c)
                plane[i * 4 + c] = (content[i] >> (8 * c)) & 0xFF;
        auto blur = [&](bool vertical) {
            // Lines far longer than the blur: the window set up for the stage's extent.
            BoxBlurParams k;
            ASSERT_TRUE(BoxBlurSetup(vertical ? kHeight : kWidth, &k, 6));
            const int c = k.outerCount - 1, n = vertical ? kHeight : kWidth, lines = vertical ? kWidth : kHeight;
            const double b = 1 << k.subShift, d = k.edgeWeight, total = k.Total();
            for (uint32_t pass = 0; pass < quality; ++pass)
                for (int l = 0; l < lines; ++l)
                    for (int ch = 0; ch < 4; ++ch) {
                        auto at = [&](int i) {
                            return i < 0 || i >= n ? 0.0
                                                   : plane[(vertical ? size_t(i) * kWidth + l : size_t(l) * kWidth + i) * 4 + ch];
                        };
                        std::vector<double> line(static_cast<size_t>(n));
                        for (int j = 0; j < n; ++j) {
                            double s = d * (at(j - c - 1) + at(j + c + 1));
                            for (int i = -c; i <= c; ++i)
                                s += b * at(j + i);
                            line[size_t(j)] = s / total;
                        }
                        for (int j = 0; j < n; ++j)
                            plane[(vertical ? size_t(j) * kWidth + l : size_t(l) * kWidth + j) * 4 + ch] = line[size_t(j)];
                    }
        };
        blur(false);
        blur(true);
        int worst = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint32_t ref = 0;
                for (int c = 0; c < 4; ++c)
                    ref |= uint32_t(std::lround(plane[(size_t(y) * kWidth + x) * 4 + c])) << (8 * c);
                uint32_t want = OverWhite(ref), got = p.Pixel(x, y);
                worst = std::max(worst, ChannelDiff(want, got));
            }
        EXPECT_LE(worst, int(2 * 2 * quality));
        // The blur reaches beyond the square, and its middle keeps the colour.
        EXPECT_NE(p.Pixel(kLeft - 2, kTop + 20), 0xFFFFFFFFu);
        EXPECT_EQ(p.Pixel(kLeft + 30, kTop + 30), 0xFFFF0000u);
    }
}

// Content of version 9 and below blurs in place wherever the output is not cut off, so a blur
// wider than half the output is limited by the output's width; later content blurs such a one
// through a wider scratch canvas. A sprite's filter output is what the filter gives over its
// surface for the movie playing.
TEST(FilterFrames, ASpritesBlurIsTheOneOfItsMoviesVersion)
{
    std::vector<std::vector<uint32_t>> outputs;
    for (uint8_t version : {uint8_t(9), uint8_t(10)}) {
        SCOPED_TRACE(int(version));
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(Movie(BlurList(60, 1), {}, false, nullptr, nullptr, version), 1.0, &error)) << error;
        p.Render();
        RenderTarget* own = SpriteSurface(p);
        ASSERT_TRUE(own && own->canvas && own->filterOutput);
        NativeBlurFilter f;
        f.blurX = f.blurY = 60;
        f.quality = 1;
        BitmapDataHost host;
        host.movieVersion = version;
        const SRECT s = SRECT::Make(0, own->surfaceWidth, 0, own->surfaceHeight);
        SRECT o;
        ASSERT_TRUE(f.GetOutputRect(s, s, &o, 1, own->FilterScaleFor()));
        CGBitmapCanvas want(nullptr, o.xmax - o.xmin, o.ymax - o.ymin, kCanvasPremultiplied32, Canvas::kFlagMayFail);
        ASSERT_TRUE(want.CreateBacking());
        ASSERT_TRUE(f.Apply(host, own->canvas, s, &want, o, s, own->FilterScaleFor()));
        Canvas* got = own->filterOutput;
        ASSERT_EQ(got->Width(), want.Width());
        ASSERT_EQ(got->Height(), want.Height());
        ASSERT_TRUE(want.LockBits(nullptr));
        ASSERT_TRUE(got->LockBits(nullptr));
        std::vector<uint32_t> wanted, seen;
        for (int32_t y = 0; y < want.Height(); ++y)
            for (int32_t x = 0; x < want.Width(); ++x) {
                wanted.push_back(*reinterpret_cast<const uint32_t*>(want.GetBits() + int64_t(y) * want.GetRowBytes() + x * 4));
                seen.push_back(*reinterpret_cast<const uint32_t*>(got->GetBits() + int64_t(y) * got->GetRowBytes() + x * 4));
            }
        got->UnlockBits(false);
        want.UnlockBits(false);
        EXPECT_EQ(seen, wanted);
        outputs.push_back(wanted);
    }
    // The two ways give different pixels here.
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_NE(outputs[0], outputs[1]);
}

TEST(FilterFrames, ChangedFramesRepaintLikeAWholeRedraw)
{
    // The filtered sprite moves, then a child moves inside it (one filter: only the changed
    // area is filtered again); every frame repainted where it changed equals a full repaint.
    for (bool blur : {false, true}) {
        SCOPED_TRACE(blur ? "blur" : "drop shadow");
        std::vector<uint8_t> filters = blur ? BlurList(5, 2) : DropShadowList(4, 3, 1);
        std::vector<uint8_t> bytes = Movie(filters, {Mat::Translate(200, 100), Mat::Translate(200, 100)}, true);
        swfshot::FramePlayer dirty, whole;
        std::string error;
        ASSERT_TRUE(dirty.Load(bytes, 1.0, &error)) << error;
        ASSERT_TRUE(whole.Load(bytes, 1.0, &error)) << error;
        for (int frame = 1; frame <= 3; ++frame) {
            if (frame > 1) {
                ASSERT_TRUE(dirty.NextFrame());
                ASSERT_TRUE(whole.NextFrame());
            }
            dirty.Render();
            whole.RenderAll();
            ASSERT_EQ(dirty.Pixels(), whole.Pixels()) << "frame " << frame;
        }
    }
}

// A session that counts the filter spans written to it.
class FilterSpanSession : public corvex::Telemetry {
public:
    uint64_t sessionTime() override { return ++clock; }
    void WriteSpan(const char* name, uint64_t, uint64_t, uint64_t) override {
        filterSpans += std::string(name) == ".rend.surface.filter";
    }
    void WriteValue(const char*, const char*) override {}
    int filterSpans = 0;
    uint64_t clock = 0;
};

// Each run of a filter over a surface is reported as a span: two filters filtered whole give
// two; a change inside under a single filter gives one for its run over the changed area.
TEST(FilterFrames, EachFilterRunIsReportedToTelemetry) {
    std::vector<uint8_t> both = DropShadowList(4, 3, 1);
    const std::vector<uint8_t> blur = BlurList(5, 2);
    both[0] = 2;
    both.insert(both.end(), blur.begin() + 1, blur.end());
    for (const auto& [filters, spans] : {std::pair{both, 2}, std::pair{blur, 1}}) {
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(Movie(filters, {Mat::Translate(200, 100), Mat::Translate(200, 100)}, true), 1.0, &error))
            << error;
        FilterSpanSession session;
        session.enabled = 1;
        p.List().telemetry = &session;
        p.Render();
        EXPECT_EQ(session.filterSpans, spans);
        ASSERT_TRUE(p.NextFrame());
        session.filterSpans = 0;
        p.Render();
        EXPECT_EQ(session.filterSpans, spans);
        EXPECT_EQ(session.nestingDepth, 0);
        p.List().telemetry = nullptr;
    }
}

TEST(FilterFrames, TheColourTransformAppliesToTheFilteredImage)
{
    // Half alpha: the square and its shadow both show half over the white stage. The square's
    // inside agrees with the unfiltered sprite drawn with the same transform.
    Cxform half;
    half.mult[3] = 128;
    swfshot::FramePlayer filtered, plain;
    std::string error;
    ASSERT_TRUE(filtered.Load(Movie(DropShadowList(5, 1, 1), {}, false, &half), 1.0, &error)) << error;
    ASSERT_TRUE(plain.Load(Movie({}, {}, false, &half), 1.0, &error)) << error;
    filtered.Render();
    plain.Render();
    EXPECT_LE(ChannelDiff(filtered.Pixel(kLeft + 30, kTop + 30), plain.Pixel(kLeft + 30, kTop + 30)), 2);
    EXPECT_NE(plain.Pixel(kLeft + 30, kTop + 30), 0xFFFF0000u);
    EXPECT_LE(ChannelDiff(filtered.Pixel(kLeft + kSide + 2, kTop + 20), 0xFF7F7F7Fu), 3);
}

TEST(FilterFrames, ANewFilterListRefiltersTheSprite)
{
    // Blurred in frame 1, shadowed from frame 2: frame 2 equals the shadowed sprite from the start.
    const std::vector<uint8_t> shadow = DropShadowList(5, 1, 1);
    swfshot::FramePlayer changing, fresh;
    std::string error;
    ASSERT_TRUE(changing.Load(Movie(BlurList(6, 1), {}, false, nullptr, &shadow), 1.0, &error)) << error;
    ASSERT_TRUE(fresh.Load(Movie(shadow), 1.0, &error)) << error;
    changing.Render();
    ASSERT_NE(changing.Pixels(), (fresh.Render(), fresh.Pixels()));
    ASSERT_TRUE(changing.NextFrame());
    changing.Render();
    EXPECT_EQ(changing.Pixels(), fresh.Pixels());
}

TEST(FilterFrames, FiltersGrowWithTheStageScale)
{
    // At twice the size the shadow's distance is twice as many pixels.
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(Movie(DropShadowList(5, 1, 1)), 2.0, &error)) << error;
    p.Render();
    const int right = 2 * (kLeft + kSide);
    EXPECT_EQ(p.Pixel(right + 8, 2 * kTop + 40), 0xFF000000u);
    EXPECT_EQ(p.Pixel(right + 11, 2 * kTop + 40), 0xFFFFFFFFu);
    EXPECT_EQ(p.Pixel(right - 2, 2 * kTop + 40), 0xFFFF0000u);
}

namespace {

// The filter output is accounted in the player's bitmap cache beside the surface: purged, it
// is filtered again on the next frame, to the same pixels; it leaves the account with its
// sprite.
TEST(FilterFrames, FilterOutputsAreAccountedAndCanBeGivenBack)
{
    BitmapCache& cache = render::SharedBitmapCache();
    const uint32_t before = cache.Bytes(RenderTarget::kFilterOutputCacheKind);
    {
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(Movie(BlurList(5, 2), {Mat::Translate(0, 0), Mat::Translate(0, 0)}), 1.0, &error))
            << error;
        p.Render();
        RenderTarget* own = SpriteSurface(p);
        ASSERT_TRUE(own && own->filterOutput);
        const uint32_t bytes = uint32_t(own->outputWidth) * uint32_t(own->outputHeight) * 4;
        EXPECT_EQ(cache.Bytes(RenderTarget::kFilterOutputCacheKind), before + bytes);
        const std::vector<uint32_t> shown = p.Pixels();

        // The cache gives back all it can (the surface too).
        cache.PurgeForSpace(UINT32_MAX);
        EXPECT_EQ(own->filterOutput, nullptr);
        EXPECT_EQ(cache.Bytes(RenderTarget::kFilterOutputCacheKind), before);
        ASSERT_TRUE(p.NextFrame());
        p.RenderAll();
        EXPECT_NE(own->filterOutput, nullptr);
        EXPECT_EQ(cache.Bytes(RenderTarget::kFilterOutputCacheKind), before + bytes);
        EXPECT_TRUE(p.Pixels() == shown);
    }
    EXPECT_EQ(cache.Bytes(RenderTarget::kFilterOutputCacheKind), before);
}

} // namespace

namespace {

// A filtered sprite given a 3D transform draws its filter output through the projected quad:
// with a transform that leaves it flat, the frame is the flat filtered frame (within 2 per
// channel, the perspective sampling's rounding); turned, frames repainted where they changed
// equal whole repaints.
TEST(FilterFrames, AProjectedSpriteShowsItsFilterOutput)
{
    const std::vector<uint8_t> bytes = Movie(BlurList(5, 2), {Mat::Translate(200, 100), Mat::Translate(400, 0)});
    swfshot::FramePlayer flat, projected;
    std::string error;
    ASSERT_TRUE(flat.Load(bytes, 1.0, &error)) << error;
    ASSERT_TRUE(projected.Load(bytes, 1.0, &error)) << error;
    SObject* sprite = projected.List().Root()->firstChild->ChildAtDepth(1);
    ASSERT_NE(sprite, nullptr);
    Matrix44 unturned;
    unturned.SetDiagonal(1);
    projected.List().SetMatrix3D(sprite, &unturned);
    flat.Render();
    projected.Render();
    ASSERT_TRUE(sprite->HasProjectedSurface());
    EXPECT_EQ(scene::FrameDifference(projected, flat, 2, 2), "");

    Matrix44 turned;
    turned.SetDiagonal(1);
    turned.PrependAxisRotation(1, 0.5);
    projected.List().SetMatrix3D(sprite, &turned);
    swfshot::FramePlayer whole;
    ASSERT_TRUE(whole.Load(bytes, 1.0, &error)) << error;
    whole.List().SetMatrix3D(whole.List().Root()->firstChild->ChildAtDepth(1), &turned);
    for (int frame = 1; frame <= 3; ++frame) {
        if (frame > 1) {
            ASSERT_TRUE(projected.NextFrame());
            ASSERT_TRUE(whole.NextFrame());
        }
        projected.Render();
        whole.RenderAll();
        ASSERT_TRUE(projected.Pixels() == whole.Pixels()) << "frame " << frame;
    }
}

} // namespace
