// The hardware H.264 codec of a stage video on the OpenGL presenter (the host's hardware
// decoder, libavcodec behind the platform decoder's interface, and an off-screen Mesa
// presenter): x264's stream in an FLV file is decoded into surface-backed packed 4:2:2
// pictures, each handed-out picture becomes the texture of the codec's render plane, and the
// presenter draws the plane beneath a transparent canvas. Every picture shown matches ffmpeg's
// decode of the same file, in order and at its time.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ScopedVariable.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/media/tests/PlainVideoHost.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/platform/host/AvcodecVDADecoder.h"
#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/VDAStageVideoCodec.h"
#include "kestrel/platform/mac/tests/StageVideoMovies.h"
#include "kestrel/platform/mac/tests/TestHeap.h"

namespace {

using KestrelVideo::BytesPayload;
using KestrelVideo::Payload;
using KestrelVideo::VideoFrame;

// The smallest picture the hardware takes is 192 x 160; this one is 256 x 192.
constexpr int32_t kCodecPictureWidth = 256, kCodecPictureHeight = 192;
constexpr int32_t kCodecScreenWidth = 300, kCodecScreenHeight = 240;
constexpr int32_t kCodecPlaneX = 20, kCodecPlaneY = 24;
constexpr int kCodecFrames = 12;

// The presenter's drawable as the plane's screen.
class CodecPlaneScreen final : public coreplayer::VideoPlaneOwner {
public:
    bool IsFullScreen() const override { return false; }
    void GetScreenRect(SRECT* screen, SPOINT* origin) const override
    {
        *screen = SRECT::Make(0, kCodecScreenWidth, 0, kCodecScreenHeight);
        *origin = SPOINT{};
    }
    void GetWindowedScreenRect(SRECT* screen) const override { *screen = SRECT::Make(0, kCodecScreenWidth, 0, kCodecScreenHeight); }
    SRECT GetFullScreenSourceRect() const override { return SRECT::Make(SRECT::kEmptyCoord, 0, 0, 0); }
};

class VDAStageVideoCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!HostGLContext::CreateOffscreen(1, 1, &why)) GTEST_SKIP() << "no OpenGL: " << why;
        StartTestHeap();
        InstallAvcodecVDADecoder();
        auto source = [] { return HostGLContext::CreateOffscreen(kCodecScreenWidth, kCodecScreenHeight, nullptr); };
        presenter_ = std::make_unique<NSOpenGLDisplayContext>(nullptr, DisplaySize{kCodecScreenWidth, kCodecScreenHeight},
                                                              DisplaySize{kCodecScreenWidth, kCodecScreenHeight}, source);
        ASSERT_TRUE(presenter_->InitializeGL());
        // A transparent canvas over the plane.
        Canvas* canvas = presenter_->GetCanvas();
        const SRECT all = SRECT::Make(0, kCodecScreenWidth, 0, kCodecScreenHeight);
        ASSERT_TRUE(canvas->LockBits(&all));
        for (int32_t y = 0; y < kCodecScreenHeight; ++y)
            std::memset(canvas->GetBits() + int64_t(y) * canvas->GetRowBytes(), 0, size_t(kCodecScreenWidth) * 4);
        canvas->UnlockBits(false);
        presenter_->backgroundColor = 0x000000;
    }
    void TearDown() override
    {
        if (codec_) codec_->Release();
        presenter_.reset();
        StopTestHeap();
    }
    // The picture the presenter shows at the plane's place: its pixels (0xRRGGBB) and their luma.
    std::vector<uint8_t> ShownLuma(std::vector<uint32_t>* pixels)
    {
        presenter_->BltFullFrameToScreen();
        EXPECT_EQ(presenter_->lastGLError, 0u);
        const SRECT at = SRECT::Make(kCodecPlaneX, kCodecPlaneX + kCodecPictureWidth, kCodecPlaneY, kCodecPlaneY + kCodecPictureHeight);
        std::unique_ptr<Canvas> back(presenter_->CreateSubCanvas(&at, true));
        std::vector<uint8_t> luma;
        if (!back || !back->LockBits(nullptr)) return luma;
        for (int32_t y = 0; y < kCodecPictureHeight; ++y)
            for (int32_t x = 0; x < kCodecPictureWidth; ++x) {
                uint32_t px;
                std::memcpy(&px, back->GetBits() + int64_t(y) * back->GetRowBytes() + x * 4, 4);
                pixels->push_back(px & 0xFFFFFF);
                const double r = px >> 16 & 0xFF, g = px >> 8 & 0xFF, b = px & 0xFF;
                luma.push_back(uint8_t(16 + 219 * (0.299 * r + 0.587 * g + 0.114 * b) / 255 + 0.5));
            }
        back->UnlockBits(true);
        return luma;
    }
    static double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        double sum = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
        const double mse = sum / double(a.empty() ? 1 : a.size());
        return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    }

    kestrel::testing::ScopedVariable software_{"LIBGL_ALWAYS_SOFTWARE", "1"};
    kestrel::testing::ScratchFolder dir_;
    std::unique_ptr<NSOpenGLDisplayContext> presenter_;
    CodecPlaneScreen owner_;
    KestrelVideo::PlainVideoHost host_;
    VDAStageVideoCodec* codec_ = nullptr;
};

TEST_F(VDAStageVideoCodecTest, ThePresenterDrawsEachPictureFromItsSurface)
{
    const std::string file = dir_ / "pictures.flv";
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kCodecPictureWidth) +
                                 "x" + std::to_string(kCodecPictureHeight) + ":rate=25 -frames:v " +
                                 std::to_string(kCodecFrames) +
                                 " -c:v libx264 -profile:v main -bf 2 -pix_fmt yuv420p -colorspace smpte170m '" + file +
                                 "'"));
    const std::vector<videotest::YuvFrame> reference =
        videotest::FfmpegDecode(file, dir_ / "reference.yuv", kCodecPictureWidth, kCodecPictureHeight);
    ASSERT_EQ(reference.size(), size_t(kCodecFrames));

    codec_ = VDAStageVideoCodec::Create(presenter_.get(), &owner_);
    ASSERT_TRUE(codec_) << "the host's hardware decoder";
    KestrelString description;
    ASSERT_TRUE(codec_->GetDescription(description));
    EXPECT_STREQ(description.c_str(), "AppleVA,H264,,,StageVideo");
    KestrelVideo::StreamFormat format = KestrelVideo::FrameQueueFormat(KestrelVideo::kCodecH264, &host_);
    KestrelVideo::OutputFormat out{};
    ASSERT_TRUE(codec_->Configure(&format, &out));
    coreplayer::VideoPlane& plane = codec_->Plane();
    plane.SetClipRect(SRECT::Make(kCodecPlaneX, kCodecPlaneX + kCodecPictureWidth, kCodecPlaneY, kCodecPlaneY + kCodecPictureHeight));
    plane.SetLayer(0);
    presenter_->SetVideoPlane(codec_->Display(), 0);

    std::vector<uint32_t> times;
    std::vector<std::vector<uint8_t>> shown;
    std::vector<std::vector<uint32_t>> shownPixels;
    auto drain = [&] {
        VideoFrame frame{};
        while (codec_->GetVideoFrame(KestrelVideo::kNextFrame, frame, true)) {
            ASSERT_TRUE(frame.frameSource);
            ASSERT_TRUE(frame.frameSource->Present(frame));
            EXPECT_EQ(frame.image, static_cast<void*>(&plane)) << "the picture is on the plane";
            EXPECT_TRUE(plane.placed);
            times.push_back(frame.time);
            shownPixels.emplace_back();
            shown.push_back(ShownLuma(&shownPixels.back()));
            EXPECT_TRUE(codec_->Uploaded());
            codec_->ReleaseVideoFrame(frame);
        }
    };
    for (const videotest::FlvTag& tag : videotest::ReadFlvTags(videotest::ReadFile(file))) {
        if (tag.type != 9) continue;
        Payload* payload = new BytesPayload(Payload::kVideo, tag.body, tag.time, 5);
        for (int tries = 0; !codec_->Decode(payload, false); ++tries) {
            ASSERT_LT(tries, 4000) << "the codec never took the payload at " << tag.time;
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    codec_->SendEndOfStream();
    drain();

    // In presentation order, 40 ms apart (B-frames put the first after their reordering
    // delay), each ffmpeg's picture of its place and well apart from the next one.
    ASSERT_EQ(times.size(), size_t(kCodecFrames));
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(times[i], times[0] + 40 * i) << "picture " << i;
        const double match = Psnr(shown[i], reference[i].y);
        const std::vector<uint32_t>& px = shownPixels[i];
        EXPECT_GE(stagevideotest::PresentedPsnr(
                      [&](int x, int y) {
                          const uint32_t c = px[size_t(y) * size_t(kCodecPictureWidth) + size_t(x)];
                          return std::array<int, 3>{int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
                      },
                      reference[i], 0, false),
                  35.0)
            << "picture " << i;
        if (i + 1 < reference.size()) EXPECT_LT(Psnr(shown[i], reference[i + 1].y), match - 3) << "picture " << i;
    }
    EXPECT_EQ(codec_->GetSourceFormat(), 15);
    EXPECT_EQ(plane.colourIndex, 0) << "BT.601, as the stream says";

    // A lost context takes the texture; the next picture makes it again.
    presenter_->ReleaseAll();
    EXPECT_EQ(codec_->Texture(), -1);
    ASSERT_TRUE(presenter_->CreateAll());
    // Gone, the codec's plane is no longer drawn.
    codec_->Release();
    codec_ = nullptr;
    EXPECT_EQ(presenter_->videoPlaneCount, 0);
}

}  // namespace
