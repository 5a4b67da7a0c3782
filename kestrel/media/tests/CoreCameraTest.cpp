// The camera core: clamping of the settings, the choice of a capture mode, start and stop as
// users come and go, and the two frame buffers shared between the capture thread and readers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "core/testing/ProcessHeap.h"
#include "host/RunInEntryFrame.h"
#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/media/camera/PlatformCamera.h"
#include "kestrel/media/video/VideoPlane.h"

namespace {

// A device that offers exactly the modes a test gives and paints each frame with one byte.
class ScriptedCamera final : public PlatformCamera {
public:
    explicit ScriptedCamera(std::vector<CaptureMode> offered = {}) : offered_(std::move(offered))
    {
        core.SetClock([this] { return now.load(); });
        core.InitDefaults(this);
    }
    ~ScriptedCamera() override { core.StopCapture(false); }

    std::optional<std::string> GetName() override { return std::string("Scripted"); }
    void StartCapture() override { ++starts; }
    void StopCapture(bool modeChange) override
    {
        ++stops;
        lastStopWasModeChange = modeChange;
    }
    void RegisterMode(const CaptureMode& request) override
    {
        lastRequest = request;
        if (offered_.empty()) {
            CaptureMode m = request;
            m.fps = std::max(request.fps, 15);
            for (const CaptureMode& have : core.Modes())
                if (have.width == m.width && have.height == m.height && have.fps == m.fps)
                    return;
            core.AddMode(m);
            return;
        }
        if (!core.HasModes())
            for (auto it = offered_.rbegin(); it != offered_.rend(); ++it)
                core.AddMode(*it);
    }
    void Yield() override {}
    CaptureMode SetCaptureFormat(const CaptureMode& mode, int32_t, int32_t) override { return mode; }
    void CopyFrame(uint8_t* buffer) override
    {
        std::memset(buffer, paint, size_t(core.Width()) * core.Height() * 3);
    }
    CoreCamera* Core() override { return &core; }

    std::atomic<uint64_t> now{1000};
    uint8_t paint = 0;
    int starts = 0, stops = 0;
    bool lastStopWasModeChange = false;
    CaptureMode lastRequest;
    std::vector<CaptureMode> offered_;
    CoreCamera core{"0"};
};

CaptureMode Mode(int32_t w, int32_t h, int32_t fps)
{
    CaptureMode m;
    m.width = w;
    m.height = h;
    m.fps = fps;
    return m;
}

}  // namespace

TEST(CoreCamera, DefaultsAfterConstruction)
{
    ScriptedCamera cam;
    const CoreCamera& c = cam.core;
    EXPECT_EQ(c.Index(), "0");
    EXPECT_EQ(c.Width(), 160);
    EXPECT_EQ(c.Height(), 120);
    EXPECT_EQ(c.Fps(), 15.0);
    EXPECT_TRUE(c.FavorArea());
    EXPECT_EQ(c.Settings().bandwidth, 16384);
    EXPECT_EQ(c.Settings().quality, 0);
    EXPECT_EQ(c.Settings().motionLevel, 50);
    EXPECT_EQ(c.Settings().motionTimeout, 2000);
    EXPECT_EQ(c.Settings().keyFrameInterval, 15);
    EXPECT_FALSE(c.Settings().loopback);
    EXPECT_EQ(c.Settings().codec, 2);
    EXPECT_EQ(c.Settings().h264.profile, 0);
    EXPECT_EQ(c.Settings().h264.level, 21);
    EXPECT_FALSE(c.Capturing());
    EXPECT_EQ(c.UseCount(), 0);
}

TEST(CoreCamera, SettersClamp)
{
    ScriptedCamera cam;
    CoreCamera& c = cam.core;
    struct Motion {
        int32_t level, timeout, wantLevel, wantTimeout;
    };
    for (const Motion& m : {Motion{50, -1, 50, 2000}, Motion{150, -7, 100, 0}, Motion{-3, 2147483647, 0, 0},
                            Motion{20, 500, 20, 500}}) {
        c.SetMotionLevel(m.level, m.timeout);
        EXPECT_EQ(c.Settings().motionLevel, m.wantLevel) << m.level;
        EXPECT_EQ(c.Settings().motionTimeout, m.wantTimeout) << m.timeout;
    }
    for (auto [in, want] : {std::pair{0, 1}, {1000, 300}, {20, 20}}) {
        c.SetKeyFrameInterval(in);
        EXPECT_EQ(c.Settings().keyFrameInterval, want) << in;
    }
    c.SetQuality(0, 0);  // ignored
    EXPECT_EQ(c.Settings().bandwidth, 16384);
    c.SetQuality(-5, 50);
    EXPECT_EQ(c.Settings().bandwidth, 0);
    EXPECT_EQ(c.Settings().quality, 50);
    c.SetQuality(100, 400);
    EXPECT_EQ(c.Settings().quality, 100);
    c.SetLoopback(true);
    EXPECT_TRUE(c.Settings().loopback);
}

TEST(CoreCamera, RequestsAreBoundedBeforeTheDeviceSeesThem)
{
    struct Case {
        int32_t w, h;
        double fps;
        int32_t wantW, wantH, wantFps;
    };
    for (const Case& k : {Case{2000, 1000, 30, 1920, 960, 30}, Case{1000, 4000, 30, 480, 1920, 30},
                          Case{0, -5, -3, 1, 1, 0}, Case{320, 240, 90, 320, 240, 60},
                          Case{320, 240, 14.5, 320, 240, 15}}) {
        ScriptedCamera cam;
        cam.core.SetMode(k.w, k.h, k.fps, true);
        EXPECT_EQ(cam.lastRequest.width, k.wantW) << k.w << "x" << k.h;
        EXPECT_EQ(cam.lastRequest.height, k.wantH) << k.w << "x" << k.h;
        EXPECT_EQ(cam.lastRequest.fps, k.wantFps) << k.fps;
    }
}

TEST(CoreCamera, ModeChoice)
{
    {
        // Size favoured: the exact size wins over the smaller one.
        ScriptedCamera cam({Mode(160, 120, 15), Mode(320, 240, 15)});
        cam.core.SetMode(320, 240, 15, true);
        EXPECT_EQ(cam.core.Width(), 320);
        EXPECT_EQ(cam.core.Height(), 240);
        EXPECT_EQ(cam.core.CaptureFormat()->width, 320);
    }
    {
        // Rate favoured: a mode that meets the rate wins over the exact size at a low rate.
        ScriptedCamera cam({Mode(640, 480, 5), Mode(320, 240, 30)});
        cam.core.SetMode(640, 480, 30, false);
        EXPECT_EQ(cam.core.CaptureFormat()->width, 320);
        EXPECT_EQ(cam.core.Fps(), 30.0);
    }
    {
        // A wider mode is cut to the request's ratio; a crop wider than asked gives the request.
        ScriptedCamera cam({Mode(640, 480, 15)});
        cam.core.SetMode(480, 480, 15, true);
        EXPECT_EQ(cam.core.Width(), 480);
        EXPECT_EQ(cam.core.Height(), 480);
        cam.core.SetMode(200, 100, 15, true);
        EXPECT_EQ(cam.core.Width(), 200);
        EXPECT_EQ(cam.core.Height(), 100);
    }
    {
        // A rate that is not a number: every rate pass scores 0, the mode's rate is delivered.
        ScriptedCamera cam({Mode(320, 240, 24)});
        cam.core.SetMode(320, 240, std::nan(""), true);
        EXPECT_EQ(cam.core.Fps(), 24.0);
    }
    {
        // The delivered rate is the lower of the mode's and the request's.
        ScriptedCamera cam({Mode(320, 240, 30)});
        cam.core.SetMode(320, 240, 10, true);
        EXPECT_EQ(cam.core.Fps(), 10.0);
    }
}

TEST(CoreCamera, ScoresFollowTheAreaBands)
{
    const CaptureMode request = Mode(100, 100, 10);
    struct Case {
        int32_t side;
        float score;
    };
    // Areas of 100 %, 121 %, 81 %, 49 % and 144 % of the request.
    for (const Case& k : {Case{100, 0}, Case{110, 21}, Case{90, 40}, Case{70, 84}, Case{120, 69}})
        EXPECT_NEAR(CoreCamera::ScoreMode(Mode(k.side, k.side, 10), request, true), k.score, 0.01) << k.side;
    EXPECT_NEAR(CoreCamera::ScoreMode(Mode(10, 10, 5), request, false), 50, 0.01);
    EXPECT_NEAR(CoreCamera::ScoreMode(Mode(10, 10, 20), request, false), 0, 0.01);
}

TEST(CoreCamera, CaptureRunsWhileUsedAndStopsForAModeRequest)
{
    ScriptedCamera cam;
    CoreCamera& c = cam.core;
    c.ChangeUse(1);
    EXPECT_TRUE(c.Capturing());
    EXPECT_EQ(cam.starts, 1);
    EXPECT_NE(c.Buffer(0), nullptr);
    EXPECT_NE(c.Buffer(1), nullptr);
    const uint64_t generation = c.Generation();
    c.SetMode(320, 240, 15, true);
    EXPECT_FALSE(c.Capturing());
    EXPECT_TRUE(cam.lastStopWasModeChange);
    EXPECT_EQ(c.Generation(), generation + 1);
    EXPECT_EQ(c.Buffer(0), nullptr);
    c.ChangeUse(0);  // the next service pass restarts it
    EXPECT_TRUE(c.Capturing());
    c.ChangeUse(-1);
    EXPECT_FALSE(c.Capturing());
    EXPECT_FALSE(cam.lastStopWasModeChange);
    EXPECT_EQ(c.Buffer(0), nullptr);
}

TEST(CoreCamera, FramesGoToTheBackBufferAtTheRequestedRate)
{
    ScriptedCamera cam;
    CoreCamera& c = cam.core;
    c.ChangeUse(1);
    const int32_t first = c.CurrentBuffer();
    cam.now = 2000;
    cam.paint = 7;
    EXPECT_TRUE(c.OnFrameArrived());
    EXPECT_EQ(c.CurrentBuffer(), 1 - first);
    EXPECT_EQ(c.LastFrameTime(), 2000u);
    EXPECT_EQ(c.Buffer(c.CurrentBuffer())[0], 7);
    cam.now = 2010;  // 10 ms later, at 15 a second: not due
    EXPECT_FALSE(c.OnFrameArrived());
    EXPECT_EQ(c.CurrentBuffer(), 1 - first);
    cam.now = 2070;
    cam.paint = 9;
    EXPECT_TRUE(c.OnFrameArrived());
    EXPECT_EQ(c.CurrentBuffer(), first);
    EXPECT_EQ(c.Buffer(c.CurrentBuffer())[0], 9);
    EXPECT_EQ(c.Settings().framesCaptured.load(), 2);
}

// A picture that arrives while the heap is aborting is dropped: the capture thread does not
// enter a heap that refuses entry. The abort leaves the heap unusable, so the case runs in a
// process of its own.
TEST(CoreCameraDeathTest, PicturesAreDroppedWhileTheHeapAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            corvex::GCHeap* heap = kestrel::testing::AbortingProcessHeap();
            // Kept after the abort, so the picture meets an aborted heap rather than none.
            heap->addOwner();
            ScriptedCamera cam;
            cam.core.ChangeUse(1);
            cam.now = 2000;
            if (!cam.core.OnFrameArrived())
                std::exit(2);
            RunInEntryFrame([] { corvex::GCHeap::instance()->abortOutOfMemory(); });
            if (heap->getStatus() != corvex::kMemoryAbort)
                std::exit(3);
            cam.now = 4000;
            if (cam.core.OnFrameArrived())
                std::exit(4);
            if (cam.core.Settings().framesCaptured.load() != 1 || cam.core.LastFrameTime() != 2000u)
                std::exit(5);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CoreCamera, AtRateZeroNoFrameIsTaken)
{
    ScriptedCamera cam;
    cam.core.SetMode(160, 120, 0, true);
    cam.core.ChangeUse(1);
    cam.now = 100000;
    EXPECT_FALSE(cam.core.OnFrameArrived());
}

TEST(CoreCamera, ReadersShareABufferAndTheWriterDropsMeanwhile)
{
    ScriptedCamera cam;
    CoreCamera& c = cam.core;
    c.ChangeUse(1);
    const int32_t back = 1 - c.CurrentBuffer();
    CoreCamera::BufferLock a, b, w;
    EXPECT_TRUE(c.TryLockBuffer(a, false, back));
    EXPECT_TRUE(c.TryLockBuffer(b, false, back));
    EXPECT_FALSE(c.TryLockBuffer(w, true, back));
    cam.now = 5000;
    EXPECT_FALSE(c.OnFrameArrived());  // the back buffer is being read
    c.UnlockBuffer(a);
    EXPECT_FALSE(c.OnFrameArrived());
    c.UnlockBuffer(b);
    EXPECT_TRUE(c.OnFrameArrived());
    // A writer shuts readers out.
    EXPECT_TRUE(c.TryLockBuffer(w, true, 1 - c.CurrentBuffer()));
    EXPECT_FALSE(c.TryLockBuffer(a, false, 1 - c.CurrentBuffer()));
    c.UnlockBuffer(w);
    c.UnlockBuffer(a);  // not acquired: nothing happens
}

TEST(CoreCamera, StoppingWaitsForTheLastReader)
{
    ScriptedCamera cam;
    CoreCamera& c = cam.core;
    c.ChangeUse(1);
    CoreCamera::BufferLock reader;
    ASSERT_TRUE(c.TryLockBuffer(reader, false, c.CurrentBuffer()));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        c.ChangeUse(-1);
        stopped = true;
    });
    // The stop cannot free the buffer while it is read; it ends once the reader lets go.
    for (int i = 0; i < 100; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(stopped.load());
    EXPECT_NE(c.Buffer(reader.index), nullptr);
    c.UnlockBuffer(reader);
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(c.Buffer(0), nullptr);
    EXPECT_EQ(c.Buffer(1), nullptr);
}

TEST(CoreCamera, ReaderCopiesTurnTheFrameRightSideUp)
{
    ScriptedCamera cam;
    CoreCamera& c = cam.core;
    c.SetMode(4, 2, 15, true);
    ASSERT_EQ(c.Width(), 4);
    ASSERT_EQ(c.Height(), 2);
    // A 2-row frame, bottom row first: bottom pixels blue, top pixels red.
    std::vector<uint8_t> frame(size_t(c.Width()) * c.Height() * 3, 0);
    for (int32_t x = 0; x < c.Width(); ++x) {
        frame[size_t(x) * 3 + 0] = 255;                                      // bottom: blue
        frame[(size_t(c.Height() - 1) * c.Width() + size_t(x)) * 3 + 2] = 255;  // top: red
    }
    std::vector<uint32_t> argb(2);
    ASSERT_TRUE(cam.CopyToArgb(frame.data(), CameraRect{0, 1, 0, 2}, argb.data()));
    EXPECT_EQ(argb[0], 0xFFFF0000u);
    EXPECT_EQ(argb[1], 0xFF0000FFu);
    std::vector<uint8_t> pixels(size_t(c.Width()) * c.Height() * 4, 0);
    cam.DrawToPixels(frame.data(), pixels.data(), c.Width(), c.Height(), c.Width() * 4);
    EXPECT_EQ(pixels[2], 255);  // top row red
    EXPECT_EQ(pixels[3], 255);
    EXPECT_EQ(pixels[size_t(c.Height() - 1) * c.Width() * 4], 255);  // bottom row blue
}

namespace {

// A plane buffer of a size that keeps what it was given.
class RecordingPlaneBuffer final : public coreplayer::VideoPlaneBuffer {
public:
    RecordingPlaneBuffer(int32_t w, int32_t h) : width(w), height(h) {}
    int32_t GetWidth() const override { return width; }
    int32_t GetHeight() const override { return height; }
    bool Resize(int32_t, int32_t) override { return false; }
    bool UploadRows(const uint8_t* firstRow, int32_t rowStride, PixelKind pixelKind) override
    {
        ++uploads;
        first = firstRow;
        stride = rowStride;
        kind = pixelKind;
        return answer;
    }
    int32_t width, height;
    bool answer = true;
    int uploads = 0;
    const uint8_t* first = nullptr;
    int32_t stride = 0;
    PixelKind kind = kPixelsBGRA32;
};

}  // namespace

TEST(CoreCamera, FramesGoToAPlaneBufferTopRowFirst)
{
    ScriptedCamera cam;
    CoreCamera& c = cam.core;
    c.SetMode(32, 24, 15, true);
    const int32_t w = c.Width(), h = c.Height();
    std::vector<uint8_t> frame(size_t(w) * size_t(h) * 3, 0);
    struct Case {
        const char* name;
        int32_t width, height;
        bool answer;
        bool uploaded, result;
    };
    const Case cases[] = {
        {"of the frame's size", w, h, true, true, true},
        {"that fails the upload", w, h, false, true, false},
        {"narrower than the frame", w - 16, h, true, false, false},
        {"taller than the frame", w, h + 12, true, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RecordingPlaneBuffer buffer(k.width, k.height);
        buffer.answer = k.answer;
        EXPECT_EQ(cam.UploadToPlane(frame.data(), &buffer), k.result);
        EXPECT_EQ(buffer.uploads, k.uploaded ? 1 : 0);
        if (!k.uploaded)
            continue;
        // The buffer's rows are stored bottom row first: the top row is the last one.
        EXPECT_EQ(buffer.first, frame.data() + size_t(h - 1) * size_t(w) * 3);
        EXPECT_EQ(buffer.stride, -3 * w);
        EXPECT_EQ(buffer.kind, coreplayer::VideoPlaneBuffer::kPixelsBGR24);
    }
    RecordingPlaneBuffer buffer(w, h);
    EXPECT_FALSE(cam.UploadToPlane(nullptr, &buffer));
    EXPECT_FALSE(cam.UploadToPlane(frame.data(), nullptr));
    EXPECT_EQ(buffer.uploads, 0);
}
