// The camera's H.264 compressor on libavcodec's x264 encoder: ffmpeg's moving test picture,
// given bottom-up as a camera gives it, comes out as FLV AVC messages that ffmpeg decodes to
// every picture, close to ffmpeg's own 4:2:0 conversion of the same picture; key frames at the
// interval, each behind a sequence header.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/media/video/H264VideoCompressor.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/platform/host/AvcodecH264Encoder.h"

namespace h264cameratest {
namespace {

using namespace KestrelVideo;
using videotest::Shell;

struct Recipe {
    const char* name;
    int32_t profile;
    int32_t bandwidth, quality;
};

class H264CameraEncoderTest : public ::testing::TestWithParam<Recipe> {};

TEST_P(H264CameraEncoderTest, FfmpegDecodesEveryPicture) {
    const Recipe& r = GetParam();
    InstallAvcodecH264Encoder();
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    constexpr int w = 160, h = 120, n = 20;
    const std::string raw = dir / "camera.bgr";
    ASSERT_TRUE(
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=15 -frames:v 20 -vf vflip "
              "-pix_fmt bgr24 -f rawvideo '" +
              raw + "'"));
    const std::vector<uint8_t> bytes = videotest::ReadFile(raw);
    ASSERT_EQ(size_t(w) * h * 3 * n, bytes.size());

    int64_t now = 0;
    H264VideoCompressor compressor([&now] { return now; });
    CameraSettings settings;
    settings.keyFrameInterval = 10;
    settings.bandwidth = r.bandwidth;
    settings.quality = r.quality;
    settings.profile = r.profile;
    AppliedCameraSettings applied;
    std::vector<videotest::FlvTag> tags;
    auto take = [&](RtmpMessage* m) {
        if (!m) return;
        tags.push_back({9, m->Timestamp(), std::vector<uint8_t>(m->Payload(), m->Payload() + m->DataSize())});
        delete m;
    };
    // Polls without a picture take what is ready.
    CameraFrame none;
    none.settings = &settings;
    none.width = w;
    none.height = h;
    none.frameRate = 15;
    none.applied = &applied;
    for (int i = 0; i < n; ++i) {
        CameraFrame frame = none;
        frame.pixels = bytes.data() + size_t(i) * w * h * 3;
        frame.pixelFormat = 3;
        int32_t status = 0;
        // Each picture is given once, and the next one after the thread has encoded it.
        take(compressor.Poll(frame, &status));
        for (int tries = 0; tries < 5000 && compressor.FramesEncoded() <= i; ++tries) {
            take(compressor.Poll(none, &status));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(i + 1, compressor.FramesEncoded());
        now += 66;
    }
    for (int tries = 0; tries < 2000 && tags.size() < size_t(n + 2); ++tries) {
        int32_t status = 0;
        take(compressor.Poll(none, &status));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A sequence header before each of the two key frames, then one message per picture.
    ASSERT_EQ(size_t(n + 2), tags.size());
    int headers = 0, keys = 0;
    for (const auto& t : tags) {
        ASSERT_GE(t.body.size(), 5u);
        EXPECT_EQ(7, t.body[0] & 0x0F);
        if (t.body[1] == 0) {
            ++headers;
            EXPECT_EQ(0x17, t.body[0]);
            ASSERT_GT(t.body.size(), 9u);
            EXPECT_EQ(r.profile, t.body[6]) << "the record's profile";
        } else if (t.body[0] == 0x17) {
            ++keys;
        }
    }
    EXPECT_EQ(2, headers);
    EXPECT_EQ(2, keys);
    EXPECT_EQ(w, applied.width);
    if (r.bandwidth) EXPECT_EQ(r.bandwidth, applied.settings.bandwidth);
    if (!r.bandwidth) EXPECT_EQ(r.quality, applied.settings.quality);

    const std::string flv = dir / "camera.flv";
    ASSERT_TRUE(videotest::WriteFile(flv, videotest::WriteFlv(tags)));
    const auto decoded = videotest::FfmpegDecode(flv, dir / "decoded.yuv", w, h);
    ASSERT_EQ(size_t(n), decoded.size());
    // ffmpeg's own conversion of the pictures, turned upright.
    const std::string reference = dir / "reference.yuv";
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s 160x120 -i '" + raw +
                      "' -vf vflip -pix_fmt yuv420p -f rawvideo '" + reference + "'"));
    const auto upright = videotest::ReadYuvFrames(reference, w, h);
    ASSERT_EQ(size_t(n), upright.size());
    for (int i = 0; i < n; ++i) EXPECT_GT(videotest::LumaPsnr(decoded[size_t(i)], upright[size_t(i)]), 30.0) << i;
}

const Recipe kRecipes[] = {
    {"baseline_quality", 66, 0, 80},
    {"main_bandwidth", 77, 40000, 0},
    {"high_quality", 100, 0, 60},
};
INSTANTIATE_TEST_SUITE_P(Camera, H264CameraEncoderTest, ::testing::ValuesIn(kRecipes),
                         [](const ::testing::TestParamInfo<Recipe>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace h264cameratest
