// The hardware H.264 decoders' planes on the OpenGL presenter (the host's hardware decoder,
// libavcodec behind the platform decoder's interface, and an off-screen Mesa presenter):
// x264's stream in an FLV file is decoded into surface-backed packed 4:2:2 pictures, each
// picture handed out becomes the texture of the decoder's plane, and the presenter draws the
// plane beneath a transparent canvas. Through the player's stage-video codec (FLV payloads)
// and the media engine's adapter (engine samples; the presenter makes it for the engine)
// alike, every picture shown matches ffmpeg's decode of the same file, in order and at its
// time.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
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
#include "kestrel/media/video/H264VDAAdapterQMX.h"
#include "kestrel/api/StageServices.h"
#include "kestrel/platform/mac/EngineVideoTexturePlane.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/PresenterEngineDecoders.h"
#include "kestrel/platform/mac/VDAStageVideoCodec.h"
#include "kestrel/platform/mac/VDAVideoTextureCodec.h"
#include "kestrel/platform/mac/tests/OffscreenPresenter.h"
#include "kestrel/platform/mac/tests/OffscreenStagePresenter.h"
#include "kestrel/platform/mac/tests/StageVideoMovies.h"
#include "kestrel/platform/mac/tests/PresenterStage3DView.h"
#include "kestrel/platform/mac/tests/TestHeap.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/stage3d/Context3DBackend.h"
#include "kestrel/stage3d/Stage3DRuntime.h"
#include "kestrel/stage3d/tests/VideoTextureCase.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"

namespace {

using KestrelVideo::BytesPayload;
using KestrelVideo::Payload;
using KestrelVideo::VideoFrame;

// The smallest picture the hardware takes is 192 x 160; this one is 256 x 192.
constexpr int32_t kCodecPictureWidth = 256, kCodecPictureHeight = 192;
constexpr int32_t kCodecScreenWidth = 300, kCodecScreenHeight = 240;
constexpr int32_t kCodecPlaneX = 20, kCodecPlaneY = 24;
constexpr int kCodecFrames = 12;

class VDAStageVideoCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!HostGLContext::CreateOffscreen(1, 1, &why)) GTEST_SKIP() << "no OpenGL: " << why;
        StartTestHeap();
        InstallAvcodecVDADecoder();
        presenter_ = MakeOffscreenPresenter(kCodecScreenWidth, kCodecScreenHeight);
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
    // The luma of pixels (0xRRGGBB) in the BT.601 weights.
    static std::vector<uint8_t> LumaOfPixels(const std::vector<uint32_t>& pixels)
    {
        std::vector<uint8_t> luma;
        for (uint32_t px : pixels) {
            const double r = px >> 16 & 0xFF, g = px >> 8 & 0xFF, b = px & 0xFF;
            luma.push_back(uint8_t(16 + 219 * (0.299 * r + 0.587 * g + 0.114 * b) / 255 + 0.5));
        }
        return luma;
    }
    // The picture the presenter shows at the plane's place: its pixels (0xRRGGBB) and their luma.
    std::vector<uint8_t> ShownLuma(std::vector<uint32_t>* pixels)
    {
        presenter_->BltFullFrameToScreen();
        EXPECT_EQ(presenter_->lastGLError, 0u);
        const SRECT at = SRECT::Make(kCodecPlaneX, kCodecPlaneX + kCodecPictureWidth, kCodecPlaneY,
                                     kCodecPlaneY + kCodecPictureHeight);
        std::unique_ptr<Canvas> back(presenter_->CreateSubCanvas(&at, true));
        if (!back || !back->LockBits(nullptr)) return {};
        for (int32_t y = 0; y < kCodecPictureHeight; ++y)
            for (int32_t x = 0; x < kCodecPictureWidth; ++x) {
                uint32_t px;
                std::memcpy(&px, back->GetBits() + int64_t(y) * back->GetRowBytes() + x * 4, 4);
                pixels->push_back(px & 0xFFFFFF);
            }
        back->UnlockBits(true);
        return LumaOfPixels(*pixels);
    }
    // Every video tag of the file to the codec as its payloads; `drain` runs whenever the codec
    // refuses one (its slots are full).
    template <class Drain>
    static void FeedPayloads(KestrelVideo::VDAVideoCodecBase* codec, const std::string& file, Drain drain)
    {
        for (const videotest::FlvTag& tag : videotest::ReadFlvTags(videotest::ReadFile(file))) {
            if (tag.type != 9) continue;
            Payload* payload = new BytesPayload(Payload::kVideo, tag.body, tag.time, 5);
            for (int tries = 0; !codec->Decode(payload, false); ++tries) {
                ASSERT_LT(tries, 4000) << "the codec never took the payload at " << tag.time;
                drain();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }
    static double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        double sum = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
        const double mse = sum / double(a.empty() ? 1 : a.size());
        return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    }

    // x264's stream and ffmpeg's decode of it.
    std::string MakeStream(std::vector<videotest::YuvFrame>* reference)
    {
        const std::string file = dir_ / "pictures.flv";
        EXPECT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" +
                                     std::to_string(kCodecPictureWidth) + "x" + std::to_string(kCodecPictureHeight) +
                                     ":rate=25 -frames:v " + std::to_string(kCodecFrames) +
                                     " -c:v libx264 -profile:v main -bf 2 -pix_fmt yuv420p -colorspace smpte170m '" +
                                     file + "'"));
        *reference = videotest::FfmpegDecode(file, dir_ / "reference.yuv", kCodecPictureWidth, kCodecPictureHeight);
        return file;
    }
    // The shown pictures in presentation order, 40 ms apart (B-frames put the first after
    // their reordering delay), each what the presenter's matrix makes of ffmpeg's picture of
    // its place, and well apart from the next one.
    static void ExpectShown(const std::vector<int64_t>& times, const std::vector<std::vector<uint8_t>>& shown,
                            const std::vector<std::vector<uint32_t>>& pixels,
                            const std::vector<videotest::YuvFrame>& reference, int64_t step)
    {
        ASSERT_EQ(times.size(), size_t(kCodecFrames));
        for (size_t i = 0; i < times.size(); ++i) {
            EXPECT_EQ(times[i], times[0] + step * int64_t(i)) << "picture " << i;
            const std::vector<uint32_t>& px = pixels[i];
            EXPECT_GE(stagevideotest::PresentedPsnr(
                          [&](int x, int y) {
                              const uint32_t c = px[size_t(y) * size_t(kCodecPictureWidth) + size_t(x)];
                              return std::array<int, 3>{int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
                          },
                          reference[i], 0, false),
                      35.0)
                << "picture " << i;
            if (i + 1 < reference.size())
                EXPECT_LT(Psnr(shown[i], reference[i + 1].y), Psnr(shown[i], reference[i].y) - 3) << "picture " << i;
        }
    }

    kestrel::testing::ScopedVariable software_{"LIBGL_ALWAYS_SOFTWARE", "1"};
    kestrel::testing::ScratchFolder dir_;
    std::unique_ptr<NSOpenGLDisplayContext> presenter_;
    stagevideotest::DrawableScreen owner_{kCodecScreenWidth, kCodecScreenHeight};
    KestrelVideo::PlainVideoHost host_;
    VDAStageVideoCodec* codec_ = nullptr;
};

TEST_F(VDAStageVideoCodecTest, ThePresenterDrawsEachPictureFromItsSurface)
{
    std::vector<videotest::YuvFrame> reference;
    const std::string file = MakeStream(&reference);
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

    std::vector<int64_t> times;
    std::vector<std::vector<uint8_t>> shown;
    std::vector<std::vector<uint32_t>> shownPixels;
    auto drain = [&] {
        VideoFrame frame{};
        while (codec_->GetVideoFrame(KestrelVideo::kNextFrame, frame, true)) {
            ASSERT_TRUE(frame.frameSource);
            ASSERT_TRUE(frame.frameSource->Present(frame));
            EXPECT_EQ(frame.image, static_cast<void*>(&plane)) << "the picture is on the plane";
            EXPECT_TRUE(plane.placed);
            EXPECT_TRUE(plane.newFrame);
            times.push_back(frame.time);
            shownPixels.emplace_back();
            shown.push_back(ShownLuma(&shownPixels.back()));
            EXPECT_TRUE(codec_->Uploaded());
            EXPECT_FALSE(plane.newFrame) << "the picture was drawn";
            codec_->ReleaseVideoFrame(frame);
        }
    };
    FeedPayloads(codec_, file, drain);
    codec_->SendEndOfStream();
    drain();

    ExpectShown(times, shown, shownPixels, reference, 40);
    // Every frame was given back: the last picture stays on show.
    std::vector<uint32_t> after;
    ShownLuma(&after);
    EXPECT_EQ(after, shownPixels.back());
    EXPECT_EQ(codec_->GetSourceFormat(), 15);
    EXPECT_EQ(plane.colourIndex, 0) << "BT.601, as the stream says";
    // A picture of another size re-places the plane once; the same size again does not.
    EXPECT_FALSE(codec_->OnVideoSize(kCodecPictureWidth, kCodecPictureHeight));
    EXPECT_TRUE(codec_->OnVideoSize(kCodecPictureWidth / 2, kCodecPictureHeight / 2));
    EXPECT_EQ(plane.sourceRect.xmax - plane.sourceRect.xmin, kCodecPictureWidth / 2);
    EXPECT_FALSE(codec_->Uploaded());
    EXPECT_FALSE(codec_->OnVideoSize(kCodecPictureWidth / 2, kCodecPictureHeight / 2));

    // A lost context takes the texture; the next picture makes it again.
    presenter_->ReleaseAll();
    EXPECT_EQ(codec_->Texture(), -1);
    ASSERT_TRUE(presenter_->CreateAll());
    // Gone, the codec's plane is no longer drawn.
    codec_->Release();
    codec_ = nullptr;
    EXPECT_EQ(presenter_->videoPlaneCount, 0);
}

// What a producer draws into the codec's overlay is blended over the picture; a lost context
// takes the overlay with it.
TEST_F(VDAStageVideoCodecTest, TheOverlayIsDrawnOverThePicture) {
    std::vector<videotest::YuvFrame> reference;
    const std::string file = MakeStream(&reference);
    codec_ = VDAStageVideoCodec::Create(presenter_.get(), &owner_);
    ASSERT_TRUE(codec_) << "the host's hardware decoder";
    KestrelVideo::StreamFormat format = KestrelVideo::FrameQueueFormat(KestrelVideo::kCodecH264, &host_);
    KestrelVideo::OutputFormat out{};
    ASSERT_TRUE(codec_->Configure(&format, &out));
    coreplayer::VideoPlane& plane = codec_->Plane();
    plane.SetClipRect(
        SRECT::Make(kCodecPlaneX, kCodecPlaneX + kCodecPictureWidth, kCodecPlaneY, kCodecPlaneY + kCodecPictureHeight));
    plane.SetLayer(0);
    presenter_->SetVideoPlane(codec_->Display(), 0);

    RGBFrameSurface* overlay = codec_->GetOverlay();
    ASSERT_TRUE(overlay->SetFrameSize(kCodecPictureWidth, kCodecPictureHeight));
    uint8_t* pixels = nullptr;
    int64_t rowBytes = 0;
    ASSERT_TRUE(overlay->AcquireBuffer(nullptr, &pixels, &rowBytes));
    const SRECT square = SRECT::Make(0, 8, 0, 8);
    const uint8_t red[4] = {0, 0, 255, 255};  // B, G, R, A
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) std::memcpy(pixels + y * rowBytes + x * 4, red, 4);
    overlay->CommitBuffer(&square, &square, 1);

    int pictures = 0;
    auto drain = [&] {
        VideoFrame frame{};
        while (codec_->GetVideoFrame(KestrelVideo::kNextFrame, frame, true)) {
            ASSERT_TRUE(frame.frameSource);
            ASSERT_TRUE(frame.frameSource->Present(frame));
            if (pictures++ == 0) {
                std::vector<uint32_t> shown;
                ShownLuma(&shown);
                ASSERT_EQ(shown.size(), size_t(kCodecPictureWidth) * size_t(kCodecPictureHeight));
                EXPECT_EQ(shown[0], 0xFF0000u) << "the overlay's corner";
                EXPECT_EQ(shown[7 * size_t(kCodecPictureWidth) + 7], 0xFF0000u);
                EXPECT_NE(shown[8 * size_t(kCodecPictureWidth) + 8], 0xFF0000u) << "the picture beside it";
            }
            codec_->ReleaseVideoFrame(frame);
        }
    };
    FeedPayloads(codec_, file, drain);
    codec_->SendEndOfStream();
    drain();
    EXPECT_GT(pictures, 0);

    presenter_->ReleaseAll();
    EXPECT_EQ(overlay->Buffer(0).texture, 0u);
    EXPECT_EQ(overlay->Buffer(1).texture, 0u);
    ASSERT_TRUE(presenter_->CreateAll());
}

// A hardware plane whose picture would not upload.
class UnuploadablePlane final : public DisplayPlane {
public:
    void GetRects(SRECT* source, SRECT* dest) override
    {
        *source = SRECT::Make(0, kCodecPictureWidth, 0, kCodecPictureHeight);
        *dest = SRECT::Make(kCodecPlaneX, kCodecPlaneX + kCodecPictureWidth, kCodecPlaneY,
                            kCodecPlaneY + kCodecPictureHeight);
    }
    bool HasHardwareProvider() const override { return true; }
    PlaneTextureSource* CurrentTextureSource() override { return nullptr; }
};

// Its place shows black, not the background beneath it; the rest of the frame is unchanged.
TEST_F(VDAStageVideoCodecTest, APictureThatFailsToUploadLeavesItsPlaceBlack)
{
    presenter_->backgroundColor = 0x3366CC;
    UnuploadablePlane plane;
    presenter_->SetVideoPlane(&plane, 0);
    std::vector<uint32_t> pixels;
    ShownLuma(&pixels);
    presenter_->SetVideoPlane(nullptr, 0);
    ASSERT_EQ(pixels.size(), size_t(kCodecPictureWidth) * size_t(kCodecPictureHeight));
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), std::ptrdiff_t(pixels.size()));
    const SRECT beside = SRECT::Make(0, kCodecPlaneX, 0, kCodecPlaneY);
    std::unique_ptr<Canvas> back(presenter_->CreateSubCanvas(&beside, true));
    ASSERT_TRUE(back && back->LockBits(nullptr));
    uint32_t px;
    std::memcpy(&px, back->GetBits(), 4);
    back->UnlockBits(true);
    EXPECT_EQ(px & 0xFFFFFF, 0x3366CCu);
}

// A Stage3D video texture's codec: each picture handed out is uploaded from its surface and
// converted on the GPU into one RGBA texture, once per picture.
TEST_F(VDAStageVideoCodecTest, AVideoTextureHoldsEachPictureConvertedToRgba)
{
    std::vector<videotest::YuvFrame> reference;
    const std::string file = MakeStream(&reference);
    ASSERT_EQ(reference.size(), size_t(kCodecFrames));
    VDAVideoTextureCodec* codec = VDAVideoTextureCodec::Create();
    ASSERT_TRUE(codec) << "the host's hardware decoder";
    bool told = false;
    codec->destroyed = [&](VDAVideoTextureCodec* gone) { told = gone == codec; };
    KestrelString description;
    ASSERT_TRUE(codec->GetDescription(description));
    EXPECT_STREQ(description.c_str(), "AppleVA,H264,,,VideoTexture");
    KestrelVideo::StreamFormat format = KestrelVideo::FrameQueueFormat(KestrelVideo::kCodecH264, &host_);
    KestrelVideo::OutputFormat out{};
    ASSERT_TRUE(codec->Configure(&format, &out));
    // The back end's context, current throughout.
    ASSERT_TRUE(presenter_->LockContext());
    ASSERT_TRUE(presenter_->BeginCurrent(true));
    EXPECT_FALSE(codec->HasFrame());

    std::vector<int64_t> times;
    std::vector<std::vector<uint8_t>> shown;
    std::vector<std::vector<uint32_t>> shownPixels;
    auto drain = [&] {
        VideoFrame frame{};
        while (codec->GetVideoFrame(KestrelVideo::kNextFrame, frame, true)) {
            ASSERT_TRUE(frame.frameSource);
            ASSERT_TRUE(frame.frameSource->Present(frame));
            ASSERT_TRUE(codec->HasFrame());
            float m[9], offset = 0;
            ASSERT_TRUE(codec->GetColour(m, &offset));
            bool changed = false;
            ASSERT_TRUE(codec->DrawIntoTexture(m, &changed, offset));
            EXPECT_TRUE(changed) << "a new picture";
            changed = false;
            ASSERT_TRUE(codec->DrawIntoTexture(m, &changed, offset));
            EXPECT_FALSE(changed) << "the same picture again";
            ASSERT_NE(codec->GetTexture(), 0u);
            ASSERT_EQ(codec->GetTextureTarget(), uint32_t(GL_TEXTURE_2D));
            std::vector<uint8_t> rgba(size_t(kCodecPictureWidth) * kCodecPictureHeight * 4);
            glBindTexture(GL_TEXTURE_2D, codec->GetTexture());
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            std::vector<uint32_t> pixels;
            for (size_t i = 0; i < rgba.size(); i += 4)
                pixels.push_back(uint32_t(rgba[i]) << 16 | uint32_t(rgba[i + 1]) << 8 | rgba[i + 2]);
            times.push_back(frame.time);
            shown.push_back(LumaOfPixels(pixels));
            shownPixels.push_back(std::move(pixels));
            codec->ReleaseVideoFrame(frame);
        }
    };
    FeedPayloads(codec, file, drain);
    codec->SendEndOfStream();
    drain();
    ExpectShown(times, shown, shownPixels, reference, 40);
    codec->Release();
    EXPECT_TRUE(told) << "the back end is told its codec went";
    presenter_->EndCurrent();
    presenter_->UnlockContext();
}

// The presenter's plane as an adapter's display, telling what the adapter's current picture was
// as each outermost hold of the GL lock began and as it ended.
class WatchedDisplay final : public KestrelVideo::EngineTextureDisplay {
public:
    WatchedDisplay(OpenGLDisplayContext* presenter, KestrelVideo::H264VDAAdapterQMX* adapter)
        : plane_(presenter, adapter), adapter_(adapter)
    {
    }
    bool LockContext() override
    {
        if (depth_++ == 0) currentAtLock = adapter_->CurrentTextureRecord();
        return plane_.LockContext();
    }
    void UnlockContext() override
    {
        plane_.UnlockContext();
        if (--depth_ == 0) {
            currentAtUnlock = adapter_->CurrentTextureRecord();
            ++windows;
        }
    }
    bool ReleaseTexture() override { return plane_.ReleaseTexture(); }
    EngineVideoTexturePlane* Plane() { return &plane_; }

    int windows = 0;
    const void* currentAtLock = nullptr;
    const void* currentAtUnlock = nullptr;

private:
    EngineVideoTexturePlane plane_;
    KestrelVideo::H264VDAAdapterQMX* adapter_;
    int depth_ = 0;
};

// The media engine's adapter: engine samples (the AVC record alone, access units without the
// FLV header, times in nanoseconds) into the host's decoder; each frame taken out by time is
// filled onto the adapter's plane, whose picture the presenter draws from its surface.
TEST_F(VDAStageVideoCodecTest, TheEngineAdaptersPicturesAreDrawnFromTheirSurfaces)
{
    std::vector<videotest::YuvFrame> reference;
    const std::string file = MakeStream(&reference);
    ASSERT_EQ(reference.size(), size_t(kCodecFrames));
    // A kernel use of the case's own, given back at its end: a player may hold the kernel too.
    Kernel::Create(0, nullptr, nullptr);
    IEngine* engine = Engine::Get();
    // The presenter makes the engine's hardware H.264 decoder, and no other, only while the
    // player allows hardware decoding.
    PresenterEngineDecoders refused(presenter_.get(), &owner_, engine, false);
    EXPECT_EQ(refused.CreateVideoDecoder(PresenterEngineDecoders::kEngineCodecH264), nullptr);
    PresenterEngineDecoders decoders(presenter_.get(), &owner_, engine, true);
    EXPECT_EQ(decoders.CreateVideoDecoder(4), nullptr);
    auto* adapter =
        static_cast<KestrelVideo::H264VDAAdapterQMX*>(decoders.CreateVideoDecoder(PresenterEngineDecoders::kEngineCodecH264));
    ASSERT_NE(adapter, nullptr) << "the host's hardware decoder";
    ASSERT_NE(dynamic_cast<EngineVideoTexturePlane*>(adapter->Display()), nullptr);
    // The same display, watched.
    auto watched = std::make_unique<WatchedDisplay>(presenter_.get(), adapter);
    WatchedDisplay* watch = watched.get();
    EngineVideoTexturePlane* display = watch->Plane();
    adapter->SetDisplay(std::move(watched));
    EngineStreamFormat format;
    StreamOutputInfo out;
    ASSERT_TRUE(adapter->Configure(format, out));
    coreplayer::VideoPlane& plane = adapter->Plane();
    plane.SetClipRect(SRECT::Make(kCodecPlaneX, kCodecPlaneX + kCodecPictureWidth, kCodecPlaneY,
                                  kCodecPlaneY + kCodecPictureHeight));
    plane.SetLayer(0);
    presenter_->SetVideoPlane(display, 0);

    std::vector<int64_t> times;
    std::vector<std::vector<uint8_t>> shown;
    std::vector<std::vector<uint32_t>> shownPixels;
    auto drain = [&] {
        media::VideoFrame frame;
        while (adapter->GetVideoFrame(media::kNextFrame, frame, true)) {
            coreplayer::VideoPlane* onto = nullptr;
            ASSERT_TRUE(adapter->FillFrame(static_cast<KestrelVideo::H264VDAFrameRecord*>(frame.source), &onto));
            EXPECT_EQ(onto, &plane);
            EXPECT_TRUE(plane.placed);
            times.push_back(frame.time);
            shownPixels.emplace_back();
            shown.push_back(ShownLuma(&shownPixels.back()));
            EXPECT_TRUE(adapter->Uploaded()) << "the presenter drew the new picture";
            EXPECT_FALSE(plane.newFrame);
            if (shown.size() == 5) {
                // The adapter's own release of its GL objects takes the texture too; the same
                // picture is drawn again from its surface.
                EXPECT_GT(display->Texture(), 0);
                adapter->ReleaseGLResources();
                EXPECT_EQ(display->Texture(), -1);
                EXPECT_FALSE(adapter->Uploaded());
                std::vector<uint32_t> again;
                ShownLuma(&again);
                EXPECT_TRUE(adapter->Uploaded());
                EXPECT_EQ(again, shownPixels.back());
            }
            // The frame's record goes inside the presenter's GL lock, so that the presenter is
            // never drawing from it meanwhile.
            const void* record = frame.source;
            watch->windows = 0;
            adapter->ReleaseVideoFrame(frame);
            EXPECT_EQ(watch->windows, 1);
            EXPECT_EQ(watch->currentAtLock, record);
            EXPECT_EQ(watch->currentAtUnlock, nullptr);
        }
    };
    bool configured = false;
    for (const videotest::FlvTag& tag : videotest::ReadFlvTags(videotest::ReadFile(file))) {
        if (tag.type != 9 || tag.body.size() < 5) continue;
        const bool config = tag.body[1] == 0;
        // The picture's time: the tag's plus its composition offset (signed 24 bits).
        int32_t offset = int32_t(uint32_t(tag.body[2]) << 16 | uint32_t(tag.body[3]) << 8 | tag.body[4]);
        if (offset & 0x800000) offset -= 0x1000000;
        const int64_t time = (int64_t(tag.time) + offset) * 1'000'000;
        const int32_t type = config ? kSampleAVCConfig : (tag.body[0] >> 4) == 1 ? kSampleKeyFrame : kSampleFrame;
        MediaSample* sample = CreateMediaSample(nullptr, kMediaVideo, type, config ? 0 : time, tag.body.data() + 5,
                                                int32_t(tag.body.size()) - 5);
        ASSERT_TRUE(sample);
        for (int tries = 0; !adapter->Submit(sample, false); ++tries) {
            ASSERT_LT(tries, 4000) << "the adapter never took the sample at " << tag.time;
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        configured = configured || config;
    }
    ASSERT_TRUE(configured);
    adapter->SignalEndOfStream();
    drain();
    ExpectShown(times, shown, shownPixels, reference, 40'000'000);

    // A lost context takes the texture; the adapter's picture is uploaded again when drawn.
    presenter_->ReleaseAll();
    EXPECT_EQ(display->Texture(), -1);
    EXPECT_FALSE(adapter->Uploaded());
    ASSERT_TRUE(presenter_->CreateAll());
    // The adapter takes its plane out of the presenter's slots as it goes.
    adapter->Release();
    EXPECT_EQ(presenter_->videoPlaneCount, 0);
    engine->Release();
    Kernel::Release();
}

}  // namespace

// A movie's Stage3D video texture on the presenter's OpenGL back end, fed by its stream's
// output: the output asks the texture for the stream's decoder, which is the back end's
// hardware codec, and each picture the codec hands out is converted on the GPU and sampled by
// the movie's quad. The case plays the stream's part: it feeds the codec and hands its
// pictures on as the stream does, holding the one shown until the next.
class VideoTextureHardwareTest : public VDAStageVideoCodecTest {
protected:
    void SetUp() override
    {
        VDAStageVideoCodecTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        kestrel_stage3d::RegisterStage3D();
        kestrel_stage3d::SetStage3DViewOverride(&view_);
        view_.presenter = presenter_.get();
        movie_ = std::make_unique<MovieCase>();
        movie_->m.host.SetStageServices(&stage_);
        movie_->m.Load(stage3dscript::ContextMovie(
            {stage3dscript::VideoTextureRow()}, "auto", "baseline", 43, "",
            stage3dscript::kVideoTextureMembers +
                stage3dscript::DrawQuadMember(kCodecPictureWidth, kCodecPictureHeight)));
        const std::vector<std::string> made = movie_->c.Take();
        ASSERT_EQ(made.size(), 3u);
        ASSERT_EQ(made[1].rfind("created OpenGL", 0), 0u) << made[1];
    }
    void TearDown() override
    {
        if (shown_.pictureIndex && decoder_) decoder_->ReleaseVideoFrame(shown_);
        if (decoder_) decoder_->Release();
        // The movie's contexts draw into the presenter: they go first.
        movie_.reset();
        kestrel_stage3d::SetStage3DViewOverride(nullptr);
        VDAStageVideoCodecTest::TearDown();
    }
    // The stream's decoder as its output gets it; the format of the stream's pipeline.
    void MakeDecoder()
    {
        decoder_ = movie_->c.Output()->CreateTextureDecoder(int32_t(KestrelVideo::kCodecH264));
        ASSERT_TRUE(decoder_) << "the back end's hardware codec";
        KestrelString description;
        ASSERT_TRUE(decoder_->GetDescription(description));
        EXPECT_STREQ(description.c_str(), "AppleVA,H264,,,VideoTexture");
        format_ = KestrelVideo::FrameQueueFormat(KestrelVideo::kCodecH264, &host_);
        KestrelVideo::OutputFormat out{};
        ASSERT_TRUE(decoder_->Configure(&format_, &out));
    }
    // Each picture handed out goes to the output; the one before is given back once the next
    // is shown, as the stream does. `each` runs after each with its index.
    template <class Each>
    void Play(const std::string& file, Each each)
    {
        auto* codec = static_cast<KestrelVideo::VDAVideoCodecBase*>(decoder_);
        auto drain = [&] {
            VideoFrame frame{};
            while (decoder_->GetVideoFrame(KestrelVideo::kNextFrame, frame, true)) {
                // The stream's pipeline names the producer.
                frame.producer = decoder_;
                ASSERT_TRUE(frame.frameSource && frame.frameSource->Present(frame));
                if (movie_->c.Output()->ShowTextureDecoderFrame(frame, int32_t(KestrelVideo::kCodecH264))) {
                    if (shown_.pictureIndex) decoder_->ReleaseVideoFrame(shown_);
                    shown_ = frame;
                } else {
                    decoder_->ReleaseVideoFrame(frame);
                    ++refusedCount_;
                }
                each(shownCount_++);
                if (HasFatalFailure()) return;
            }
        };
        FeedPayloads(codec, file, drain);
        codec->SendEndOfStream();
        drain();
    }
    // The movie's quad over the back buffer, read back (0xRRGGBB, top row first).
    std::vector<uint32_t> Drawn()
    {
        EXPECT_EQ(movie_->c.Call("draw"), "");
        std::vector<uint32_t> px(size_t(kCodecPictureWidth) * kCodecPictureHeight);
        if (!view_.last || !view_.last->DrawToBitmap(px.data(), kCodecPictureWidth, kCodecPictureHeight,
                                                     kCodecPictureWidth * 4))
            return {};
        for (uint32_t& p : px) p &= 0xFFFFFF;
        return px;
    }
    static double DrawnPsnr(const std::vector<uint32_t>& px, const videotest::YuvFrame& picture)
    {
        if (px.empty()) return 0;
        return stagevideotest::PresentedPsnr(
            [&](int x, int y) {
                const uint32_t c = px[size_t(y) * size_t(kCodecPictureWidth) + size_t(x)];
                return std::array<int, 3>{int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
            },
            picture, 0, false);
    }

    // A stage whose content may know the display context.
    class TellingStage : public kestrel_api::StageServices {
    public:
        bool DisplayContextInfoAllowed() const override { return true; }
    };
    struct MovieCase {
        kestrel_api_test::Movie m;
        stage3dscript::VideoTextureCase c{m};
    };
    PresenterStage3DView view_{kCodecScreenWidth, kCodecScreenHeight};
    TellingStage stage_;
    std::unique_ptr<MovieCase> movie_;
    KestrelVideo::VideoCodec* decoder_ = nullptr;
    KestrelVideo::StreamFormat format_{};
    VideoFrame shown_{};
    int shownCount_ = 0;
    int refusedCount_ = 0;
};

TEST_F(VideoTextureHardwareTest, TheQuadSamplesEachPictureTheHardwareCodecHandsOut)
{
    std::vector<videotest::YuvFrame> reference;
    const std::string file = MakeStream(&reference);
    ASSERT_EQ(reference.size(), size_t(kCodecFrames));
    MakeDecoder();
    std::vector<double> matches;
    Play(file, [&](int i) {
        if (i % 4 != 1) return;
        matches.push_back(DrawnPsnr(Drawn(), reference[size_t(i)]));
    });
    ASSERT_EQ(shownCount_, kCodecFrames);
    EXPECT_EQ(refusedCount_, 0);
    ASSERT_EQ(matches.size(), 3u);
    for (double psnr : matches) EXPECT_GE(psnr, 30.0);
    const std::vector<std::string> told = movie_->c.Take();
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told[0], "renderState accelerated BT.601");
    EXPECT_EQ(told[1], "textureReady 256x192");
    EXPECT_EQ(movie_->c.Codec(), "AppleVA,H264,,,VideoTexture");
}

// The texture goes while its stream still plays, then the stream's decoder goes: neither is
// left pointing at the other, and the stream's pictures have nowhere to go.
TEST_F(VideoTextureHardwareTest, TheTextureDisposedWhilePlayingLetsGoOfItsCodec)
{
    std::vector<videotest::YuvFrame> reference;
    const std::string file = MakeStream(&reference);
    MakeDecoder();
    Play(file, [&](int i) {
        if (i == 2) movie_->c.Texture()->Dispose();
    });
    EXPECT_EQ(shownCount_, kCodecFrames);
    EXPECT_EQ(refusedCount_, kCodecFrames - 3) << "pictures after the texture went are shown nowhere";
    EXPECT_EQ(movie_->c.Output()->CreateTextureDecoder(int32_t(KestrelVideo::kCodecH264)), nullptr);
}

// The stream closes while the texture lives: the texture keeps showing the last picture
// converted, and a context lost afterwards takes the codec's GL objects with it.
TEST_F(VideoTextureHardwareTest, TheStreamClosedWhileTheTextureLivesLeavesItsLastPicture)
{
    std::vector<videotest::YuvFrame> reference;
    const std::string file = MakeStream(&reference);
    MakeDecoder();
    std::vector<uint32_t> last;
    Play(file, [&](int i) {
        if (i == kCodecFrames - 1) last = Drawn();
    });
    ASSERT_FALSE(last.empty());
    EXPECT_GE(DrawnPsnr(last, reference.back()), 30.0);
    decoder_->ReleaseVideoFrame(shown_);
    shown_ = {};
    decoder_->Release();
    decoder_ = nullptr;
    EXPECT_EQ(Drawn(), last);
    EXPECT_EQ(movie_->c.Call("disposeContext"), "");
}

// Without hardware decoding the texture makes no codec: the stream's pictures come from the
// processor, as before.
TEST_F(VideoTextureHardwareTest, WithoutHardwareDecodingThePicturesComeFromTheProcessor)
{
    presenter_->hardwarePresentationAllowed = false;
    EXPECT_EQ(movie_->c.Output()->CreateTextureDecoder(int32_t(KestrelVideo::kCodecH264)), nullptr);
    EXPECT_TRUE(movie_->c.ShowDecoded(1, false, 64, 48));
    const std::vector<std::string> told = movie_->c.Take();
    ASSERT_GE(told.size(), 1u);
    EXPECT_EQ(told[0], "renderState software BT.709");
}
