// Bitmap fills of video frames: the samplers read the frame through its producer, a row at a
// time into the worker slot's scratch row, and the frames paint through the rectangle fills.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/BackgroundWorkerPool.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/raster/SpanProcs.h"
#include "kestrel/render/tests/RasterScene.h"

namespace {

// A frame whose pixels name their column, row and the frame number; counts its reads.
struct CountingProducer : PixelProducer {
    void AddRef() override {}
    void Release() override {}
    uint32_t PixelAt(int32_t x, int32_t y) override {
        return 0xFF000000u | uint32_t(x * 20) << 16 | uint32_t(y * 20) << 8 | uint32_t(frame);
    }
    uint32_t ReadPixel32(int32_t x, int32_t y) override {
        ++pixelReads;
        return PixelAt(x, y);
    }
    bool ReadRow32(int32_t u, int32_t v, int32_t count, uint32_t* out) override {
        ++rowReads;
        return PixelProducer::ReadRow32(u, v, count, out);
    }
    int32_t frame = 1;
    std::atomic<int32_t> pixelReads{0}, rowReads{0};
};

struct VideoFrame {
    explicit VideoFrame(int32_t w = 8, int32_t h = 8) {
        bitmap.Init(kPixelVideo, w, h);
        bitmap.SetProducer(&producer);
    }
    ~VideoFrame() { bitmap.SetProducer(nullptr); }
    BitmapSampler Sampler(int32_t du, int32_t dv, RasterContext* rc = nullptr) const {
        BitmapSampler s;
        s.bitmap = &bitmap;
        s.du = du;
        s.dv = dv;
        s.context = rc;
        return s;
    }
    CountingProducer producer;
    PixelBuffer bitmap;
};

uint32_t Pack(const RunPixel& p) { return uint32_t(p.a) << 24 | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b; }

TEST(VideoSamplers, TablesHoldTheVideoMembers) {
    EXPECT_NE(NearestSamplerFor(kPixelVideo), &ZeroSampler);
    EXPECT_EQ(BilinearSamplerFor(kPixelVideo), &ZeroSampler);
    EXPECT_NE(DirectNearestSamplerFor(kPixelVideo), nullptr);
    EXPECT_EQ(DirectBilinearSamplerFor(kPixelVideo), nullptr);
}

// Each way a run is read: pixel by pixel when it leaves its row or runs backwards, a row read
// for one source pixel a device pixel, a fetched row for other scales; the position advances.
TEST(VideoSamplers, NearestReadsEachRunTheWayItsStepsAsk) {
    struct Case {
        const char* name;
        int32_t u, v, du, dv, n;
        int32_t pixelReads, rowReads;
    } cases[] = {
        {"one to one", 2 << 16, 3 << 16, 0x10000, 0, 4, 0, 1},
        {"down the frame", 1 << 16, 0, 0, 0x10000, 5, 5, 0},
        {"backwards", 6 << 16, 1 << 16, -0x10000, 0, 4, 4, 0},
        {"magnified", 1 << 16, 2 << 16, 0x6000, 0, 7, 0, 1},
        {"minified", 0, 4 << 16, 0x28000, 0, 3, 0, 1},
    };
    for (const Case& c : cases) {
        VideoFrame f;
        const BitmapSampler s = f.Sampler(c.du, c.dv);
        int32_t pos[2] = {c.u, c.v};
        std::vector<RunPixel> out(size_t(c.n));
        NearestSamplerFor(kPixelVideo)(&s, pos, c.n, out.data());
        for (int32_t i = 0; i < c.n; ++i) {
            const int32_t x = (c.u + i * c.du) >> 16, y = (c.v + i * c.dv) >> 16;
            EXPECT_EQ(f.producer.PixelAt(x, y), Pack(out[size_t(i)])) << c.name << " pixel " << i;
        }
        EXPECT_EQ(c.u + c.n * c.du, pos[0]) << c.name;
        EXPECT_EQ(c.v + c.n * c.dv, pos[1]) << c.name;
        EXPECT_EQ(c.pixelReads, f.producer.pixelReads) << c.name;
        EXPECT_EQ(c.rowReads, f.producer.rowReads) << c.name;
    }
}

// A fetched row is read once a worker slot, again for another row or a new frame.
TEST(VideoSamplers, FetchedRowsAreKeptPerWorkerSlot) {
    VideoFrame f;
    RasterGlobals g;
    RasterContext band(&g);
    band.bandIndex = 3;
    auto sample = [&](RasterContext* rc, int32_t row) {
        const BitmapSampler s = f.Sampler(0x8000, 0, rc);
        int32_t pos[2] = {0, row << 16};
        RunPixel out[8];
        NearestSamplerFor(kPixelVideo)(&s, pos, 8, out);
        return Pack(out[7]);
    };
    sample(nullptr, 2);
    sample(nullptr, 2);
    EXPECT_EQ(1, f.producer.rowReads);
    sample(&band, 2);
    EXPECT_EQ(2, f.producer.rowReads);
    sample(nullptr, 5);
    EXPECT_EQ(3, f.producer.rowReads);
    f.producer.frame = 2;
    f.producer.ForgetScratchRows();
    EXPECT_EQ(f.producer.PixelAt(3, 5), sample(nullptr, 5));
    EXPECT_EQ(4, f.producer.rowReads);
}

// The direct member halves a minified row by averaging pairs (rounding up in groups of four,
// down for the rest) and interpolates between the two source pixels around other positions.
TEST(VideoSamplers, DirectMemberAveragesAndInterpolates) {
    struct RowProducer : PixelProducer {
        void AddRef() override {}
        void Release() override {}
        uint32_t PixelAt(int32_t x, int32_t) override { return 0xFF000000u | blue[x]; }
        uint32_t blue[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    };
    struct Case {
        const char* name;
        int32_t du, n;
        std::vector<uint32_t> blue;
    } cases[] = {
        // 8 -> 4 (up: 2, 4, 6, 8) -> 2 (down: 3, 7).
        {"quartered", 0x40000, 2, {3, 7}},
        // 8 -> 4, then between the pixels around 0, 1.33 and 2.67 of (2, 4, 6, 8).
        {"halved, then interpolated", 0x2AAAB, 3, {2, 4, 7}},
        // No halving: at 0, 0.75, 1.5, 2.25, 3 of (1, 2, 3, 4, ...).
        {"magnified", 0xC000, 5, {1, 1, 2, 3, 4}},
    };
    DirectSamplerProc direct = DirectNearestSamplerFor(kPixelVideo);
    for (const Case& c : cases) {
        RowProducer p;
        PixelBuffer b;
        b.Init(kPixelVideo, 8, 1);
        b.SetProducer(&p);
        BitmapSampler s;
        s.bitmap = &b;
        s.du = c.du;
        int32_t pos[2] = {0, 0};
        std::vector<uint32_t> out(size_t(c.n));
        direct(&s, pos, c.n, out.data());
        for (int32_t i = 0; i < c.n; ++i) EXPECT_EQ(0xFF000000u | c.blue[size_t(i)], out[size_t(i)]) << c.name << " " << i;
        b.SetProducer(nullptr);
    }
}

class VideoFills : public CoreHeapFixture {};

// A frame fed by a producer paints through the video rectangles, the same whether the paint
// is one band or several: magnified rows interpolate between neighbouring source pixels.
TEST_F(VideoFills, ProducerFramesPaint) {
    BackgroundWorkerPool pool(nullptr, 4);
    std::vector<uint32_t> single;
    for (int32_t workers : {0, 3}) {
        VideoFrame f;
        RasterGlobals g;
        g.pool = &pool;
        g.forceBands = true;
        g.maxBandWorkers = workers;
        RasterScene s(16, 16, 4, &g);
        s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
        SRECT rects[2] = {SRECT::Make(0, 16, 0, 16), SRECT::Make(0, 8, 0, 8)};
        PixelBuffer* bitmaps[1] = {&f.bitmap};
        s.rc.AddVideoRects(rects, bitmaps, 1, false);
        s.rc.PaintBits();
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                const uint32_t c0 = f.producer.PixelAt(x / 2, y / 2), c1 = f.producer.PixelAt(std::min(x / 2 + 1, 7), y / 2);
                uint32_t want = 0;
                for (int shift = 0; shift < 32; shift += 8)
                    want |= ((((c0 >> shift) & 0xFF) + (x & 1 ? (c1 >> shift) & 0xFF : (c0 >> shift) & 0xFF)) >> 1)
                            << shift;
                ASSERT_EQ(want, s.Pixel(x, y)) << workers << " workers, " << x << "," << y;
            }
        if (workers == 0)
            single = s.Pixels();
        else
            EXPECT_EQ(single, s.Pixels());
        s.rc.ResetEdges();
        s.rc.ClearVideoRects();
    }
}

// A translucent frame goes through the nearest sampler and the run buffer; a frame without
// producer paints nothing.
TEST_F(VideoFills, TranslucentAndMissingFrames) {
    VideoFrame f;
    RasterScene s(8, 8, 4);
    s.rc.SetBackground(0x000000, false, nullptr, 0);
    auto fill = std::make_unique<RFillStyle>();
    ColourTransform half;
    half.present = 1;
    half.alpha = ColourTransform::Word(128, 0);
    fill->SetBitmap(&half, &f.bitmap, SMATRIX{}, true, false);
    ASSERT_EQ(kFillBitmap, fill->type);
    RFillStyle* p = s.Adopt(std::move(fill));
    s.AddRect(0, 0, 8, 8, p);
    s.rc.PaintBits();
    const uint32_t px = s.Pixel(3, 2);
    EXPECT_EQ(0xFFu, px >> 24);
    EXPECT_EQ(((3 * 20 * 128) >> 8), int32_t((px >> 16) & 0xFF));
    EXPECT_EQ(((2 * 20 * 128) >> 8), int32_t((px >> 8) & 0xFF));

    PixelBuffer bare;
    bare.Init(kPixelVideo, 4, 4);
    auto none = std::make_unique<RFillStyle>();
    none->SetBitmap(nullptr, &bare, SMATRIX{}, true, false);
    RFillStyle* q = s.Adopt(std::move(none));
    q->Prepare(&s.rc);
    EXPECT_EQ(kFillSolid, q->type);
    EXPECT_EQ(0, q->colour.a);
}

}  // namespace
