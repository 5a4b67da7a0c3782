// Video frames in pixel buffers: producer buffers, copies from frame sources, and decoded
// frames converted in bands of rows on the background workers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/BackgroundWorkerPool.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/video/VideoPixels.h"

namespace {

// Checks how rows are split into bands, how decoded frames are converted by pool workers together
// with the calling thread, and how a buffer either attaches a producer or copies from a frame
// source. The fake producer counts its references, and the fake source offers a producer or fills
// the buffer with one colour. LogRows, the conversion callback, writes through gLog, so a test
// must point gLog at a log sized to the frame before drawing.
struct TestProducer : VideoProducer {
    void AddRef() override { ++refs; }
    void Release() override { --refs; }
    // Column goes in green and row in blue, so (3, 2) gives 0xFF000302; this holds for coordinates
    // below 256.
    uint32_t PixelAt(int32_t x, int32_t y) override { return 0xFF000000u | uint32_t(x) << 8 | uint32_t(y); }
    void FrameSize(SObject*, int32_t* w, int32_t* h) override { *w = width, *h = height; }
    int32_t refs = 0;
    int32_t width = 6, height = 4;
};

struct CopySource : VideoFrameSource {
    void FrameSize(SObject*, int32_t* w, int32_t* h) override { *w = 3, *h = 2; }
    VideoProducer* Producer() override { return producer; }
    void CopyFrame(uint8_t* base, int32_t rowBytes, int32_t w, int32_t h) override {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(base + int64_t(y) * rowBytes)[x] = 0xFF00FF00;
    }
    // Null selects the copying path; a test sets it to get the attaching path.
    VideoProducer* producer = nullptr;
};

// Each row's pixels name the row; every conversion records which thread did it.
struct RowLog {
    std::mutex lock;
    std::vector<std::thread::id> threadOfRow;
    std::vector<int> conversions;
};
// The callback receives only the frame, the row range and the destination, so it reaches the log
// through this global.
RowLog* gLog = nullptr;

void LogRows(const DecodedVideoFrame& f, int32_t first, int32_t end, uint8_t* base, int32_t rowBytes) {
    for (int32_t y = first; y < end; ++y) {
        // Widening y to 64 bits keeps the byte offset from overflowing, and stepping by rowBytes
        // allows rows longer than width * 4.
        auto* row = reinterpret_cast<uint32_t*>(base + int64_t(y) * rowBytes);
        for (int32_t x = 0; x < f.width; ++x) row[x] = 0xFF000000u | uint32_t(y);
    }
    // Bands run at the same time. The lock keeps the counts exact even if two bands wrongly
    // convert the same row.
    std::lock_guard<std::mutex> hold(gLog->lock);
    for (int32_t y = first; y < end; ++y) {
        gLog->threadOfRow[size_t(y)] = std::this_thread::get_id();
        ++gLog->conversions[size_t(y)];
    }
}

TEST(VideoPixels, RowsAreSplitIntoBandsOfAtLeast64) {
    struct Case {
        // workerParts leaves out the caller's own band: 1024 rows with 15 idle workers make 16
        // shares of 64, of which 15 go to workers.
        int32_t rows, idle, partRows, workerParts;
    } cases[] = {
        {100, 15, 64, 1},   // one worker takes rows 0-63, the caller 64-99
        {1080, 3, 270, 3},  // the caller takes 810-1079
        {50, 4, 64, 0},     // small frames stay on one thread
        {1000, 0, 1000, 0}, {1024, 15, 64, 15}, {128, 1, 64, 1},
    };
    for (const Case& c : cases) {
        VideoBandSplit s = SplitVideoRows(c.rows, c.idle);
        EXPECT_EQ(c.partRows, s.partRows) << c.rows << " rows, " << c.idle << " idle";
        EXPECT_EQ(c.workerParts, s.workerParts) << c.rows << " rows, " << c.idle << " idle";
    }
}

// The workers' threads allocate from the page heap.
class VideoBands : public CoreHeapFixture {};

TEST_F(VideoBands, DecodedFramesAreConvertedOnceEachRow) {
    BackgroundWorkerPool pool(nullptr, 16);
    // 100 rows give two uneven bands; 1080 rows are enough for sixteen shares above the 64-row
    // minimum.
    for (int32_t rows : {100, 1080}) {
        RowLog log;
        // LogRows indexes by row and never grows the vectors, so both need their full size before
        // the draw.
        log.threadOfRow.resize(size_t(rows));
        log.conversions.assign(size_t(rows), 0);
        gLog = &log;
        DecodedVideoFrame frame;
        frame.width = 8;
        frame.height = rows;
        frame.alphaKind = DecodedVideoFrame::kAlphaKindWithAlpha;
        frame.description[0] = 7;
        frame.description[2] = 9;
        frame.convert = LogRows;
        PixelBuffer b;
        ASSERT_TRUE(b.DrawVideoFrame(&frame, &pool));
        EXPECT_EQ(kPixel32, b.Format());
        EXPECT_EQ(rows, b.Height());
        EXPECT_TRUE(b.HasAlpha());
        EXPECT_TRUE(b.producerFilled);
        EXPECT_EQ(7u, b.frameInfo[0]);
        EXPECT_EQ(9u, b.frameInfo[2]);
        // The frame is a local, so no use of it may outlast the draw.
        EXPECT_EQ(0, frame.uses.load());
        for (int32_t y = 0; y < rows; ++y) {
            EXPECT_EQ(1, log.conversions[size_t(y)]) << "row " << y;
            // Row numbers above 255 spill into green, as 1079 gives 0xFF000437, and stay distinct.
            EXPECT_EQ(0xFF000000u | uint32_t(y), reinterpret_cast<uint32_t*>(b.Bits() + int64_t(y) * b.RowBytes())[5]);
        }
        // The caller converts the last band, which reaches the bottom.
        EXPECT_EQ(std::this_thread::get_id(), log.threadOfRow.back());
        // Every worker is idle again.
        EXPECT_EQ(15, pool.AcquireIdleWorkers(15, nullptr, false));
        // Another kind of frame clears the alpha.
        frame.alphaKind = 1;
        // This draw runs LogRows again and raises the counts, so it comes after the checks on them
        // and before gLog is cleared.
        ASSERT_TRUE(b.DrawVideoFrame(&frame, nullptr));
        EXPECT_FALSE(b.HasAlpha());
        gLog = nullptr;
    }
}

TEST(VideoPixels, ProducerBuffersReadTheCurrentFrame) {
    TestProducer producer;
    SObject video;
    PixelBuffer b;
    // Starting as a 2 by 2 pixel buffer shows that attaching replaces the format, size and
    // storage.
    ASSERT_TRUE(b.Init(kPixel32, 2, 2));
    ASSERT_TRUE(b.AttachVideoProducer(&producer, &video));
    EXPECT_EQ(kPixelVideo, b.Format());
    EXPECT_EQ(6, b.Width());
    // Six pixels of four bytes, reported although the buffer has no bits of its own.
    EXPECT_EQ(24, b.RowBytes());
    EXPECT_EQ(nullptr, b.Bits());
    EXPECT_TRUE(b.producerFilled);
    RunPixel p = b.Sample(3, 2);
    EXPECT_EQ(3, p.g);
    EXPECT_EQ(2, p.b);
    // Attached twice: still one reference from the buffer and one from the display object.
    b.AttachVideoProducer(&producer, &video);
    EXPECT_EQ(2, producer.refs);
    EXPECT_EQ(&producer, video.Aux().attachedProducer);
    // The display object and the buffer each give up their own reference, so the count reaches 0
    // only after both calls.
    video.SetAttachedProducer(nullptr);
    b.SetProducer(nullptr);
    EXPECT_EQ(0, producer.refs);
}

TEST(VideoPixels, FrameSourcesAreCopiedOrAttached) {
    PixelBuffer b;
    EXPECT_FALSE(b.CopyFromFrameSource(nullptr, nullptr));
    CopySource copied;
    ASSERT_TRUE(b.CopyFromFrameSource(&copied, nullptr));
    EXPECT_EQ(kPixel32, b.Format());
    ASSERT_NE(nullptr, b.Bits());
    // The last pixel of the 3 by 2 frame, at row 1 and column 2, shows that the copy reached the
    // far corner.
    EXPECT_EQ(0xFF00FF00u, reinterpret_cast<uint32_t*>(b.Bits() + b.RowBytes())[2]);

    TestProducer producer;
    CopySource attached;
    attached.producer = &producer;
    PixelBuffer v;
    ASSERT_TRUE(v.CopyFromFrameSource(&attached, nullptr));
    EXPECT_EQ(kPixelVideo, v.Format());
    EXPECT_EQ(&producer, v.Producer());
    v.SetProducer(nullptr);
}

}  // namespace
