// The camera's Sorenson Spark compressor on ffmpeg's test pictures (given bottom-up, as a camera
// gives them): key frames at the interval, the byte budget from the bandwidth, pictures dropped
// over the bandwidth with a key frame after, the encoder reopened at a new size, and ffmpeg
// decoding the messages written as an FLV file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/media/video/SorensonVideoCompressor.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace sorensoncompressortest {
namespace {

using namespace KestrelVideo;
using videotest::Shell;

// Frames of ffmpeg's moving test picture as 24-bit pixels, last row first.
std::vector<std::vector<uint8_t>> CameraPictures(const kestrel::testing::ScratchFolder& dir, int w, int h, int n) {
    // The name holds the width only: two sizes of equal width made in one folder would overwrite
    // each other.
    const std::string raw = dir / ("camera" + std::to_string(w) + ".rgb");
    std::vector<std::vector<uint8_t>> frames;
    if (!Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
               ":rate=15 -frames:v " + std::to_string(n) + " -vf vflip -pix_fmt bgr24 -f rawvideo '" + raw + "'"))
        return frames;
    const std::vector<uint8_t> bytes = videotest::ReadFile(raw);
    // Three bytes a pixel with no padding between rows, so 64 x 48 takes 9216 bytes. A shorter
    // rest at the file's end is left out by the loop's condition, and a failed ffmpeg run gives no
    // pictures; callers assert the count.
    const size_t size = size_t(w) * h * 3;
    for (size_t at = 0; at + size <= bytes.size(); at += size)
        frames.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
    return frames;
}

// A camera with a clock of its own. The compressor's clock function holds this object's address,
// so a Camera must not be copied or moved once made.
struct Camera {
    // Milliseconds, moved on by Take alone, which makes timestamps and bandwidth metering
    // independent of the machine's speed.
    int64_t now = 0;
    SorensonVideoCompressor compressor{[this] { return now; }};
    // The tests fill this as key frame interval in pictures, bandwidth in bytes a second and
    // quality. Each Take passes its address, so it must be set before the first picture.
    CameraSettings settings;
    // The picture's message (owned here) or null.
    std::unique_ptr<RtmpMessage> Take(const std::vector<uint8_t>& pixels, int w, int h, int32_t* status = nullptr) {
        CameraFrame f;
        f.settings = &settings;
        f.width = w;
        f.height = h;
        f.frameRate = 15;
        f.pixels = pixels.data();
        f.pixelFormat = 3;
        int32_t s = 0;
        std::unique_ptr<RtmpMessage> m(compressor.Poll(f, status ? status : &s));
        // About one picture's time at 15 a second (1000 / 15 = 66.7). It passes for a dropped
        // picture too, or the bandwidth meter would stand still.
        now += 66;
        return m;
    }
};

TEST(SorensonVideoCompressor, KeyFramesComeAtTheInterval) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const auto pictures = CameraPictures(dir, 64, 48, 32);
    ASSERT_EQ(32u, pictures.size());
    Camera camera;
    camera.settings = {15, 0, 60};
    EXPECT_EQ(2, camera.compressor.CodecId());
    for (size_t i = 0; i < pictures.size(); ++i) {
        // Read before Take, which moves the clock on; picture 2, for example, has to carry 132.
        const int64_t stamp = camera.now;
        int32_t status = -1;
        auto m = camera.Take(pictures[i], 64, 48, &status);
        ASSERT_NE(nullptr, m) << i;
        EXPECT_EQ(9, m->Type());
        EXPECT_EQ(uint32_t(stamp), m->Timestamp());
        ASSERT_GT(m->DataSize(), 1u);
        // The high half of the byte is the frame type (1 key, 2 inter, 3 disposable inter) and the
        // low half is the codec, 2. Among 32 pictures the key frames are 0, 15 and 30.
        const uint8_t header = m->Payload()[0];
        if (i % 15 == 0)
            EXPECT_EQ(0x12, header) << i;
        else
            EXPECT_TRUE(header == 0x22 || header == 0x32) << i << " " << int(header);
        if (i > 0) EXPECT_GT(status, 0) << "the quality used";
    }
    EXPECT_EQ(60, camera.compressor.QualityTarget());
    // Without a bandwidth there is no byte budget, and the quality alone steers the encoder.
    EXPECT_EQ(0, camera.compressor.ByteBudget());
}

TEST(SorensonVideoCompressor, TheBandwidthGivesTheByteBudget) {
    std::vector<uint8_t> gray(64 * 48 * 3, 128);
    Camera camera;
    camera.settings = {15, 16000, 0};
    ASSERT_NE(nullptr, camera.Take(gray, 64, 48));
    // 16000 bytes a second over 15 pictures is 1066.67, cut to a whole number.
    EXPECT_EQ(1066, camera.compressor.ByteBudget());
    EXPECT_EQ(0, camera.compressor.QualityTarget());
}

TEST(SorensonVideoCompressor, OverTheBandwidthAPictureIsDroppedAndTheNextIsAKeyFrame) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const auto pictures = CameraPictures(dir, 160, 120, 30);
    ASSERT_EQ(30u, pictures.size());
    Camera camera;
    // An interval of 100 is longer than the 30 pictures, so a later key frame can only come from
    // the drops.
    camera.settings = {100, 2000, 90};
    auto first = camera.Take(pictures[0], 160, 120);
    ASSERT_NE(nullptr, first);
    ASSERT_GT(first->DataSize(), 2000u) << "the key frame alone passes the bandwidth";
    size_t dropped = 0;
    std::unique_ptr<RtmpMessage> next;
    // Stops at the first picture let through again. The pictures span 29 * 66 = 1914 ms, well over
    // the second that has to pass after the large key frame.
    for (size_t i = 1; i < pictures.size() && !next; ++i) {
        next = camera.Take(pictures[i], 160, 120);
        if (!next) ++dropped;
    }
    EXPECT_GT(dropped, 0u);
    ASSERT_NE(nullptr, next) << "the meter's second passes";
    EXPECT_EQ(0x12, next->Payload()[0]);
}

TEST(SorensonVideoCompressor, ANewSizeReopensTheEncoderWithAKeyFrame) {
    std::vector<uint8_t> small(320 * 240 * 3, 90), large(640 * 480 * 3, 90);
    Camera camera;
    // The interval of 30 is not reached by three pictures, so only the new size can explain the
    // second key frame.
    camera.settings = {30, 0, 50};
    ASSERT_NE(nullptr, camera.Take(small, 320, 240));
    auto inter = camera.Take(small, 320, 240);
    ASSERT_NE(nullptr, inter);
    EXPECT_NE(0x12, inter->Payload()[0]);
    auto resized = camera.Take(large, 640, 480);
    ASSERT_NE(nullptr, resized);
    EXPECT_EQ(0x12, resized->Payload()[0]);
}

TEST(SorensonVideoCompressor, FfmpegDecodesThePublishedPictures) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const int w = 176, h = 144, n = 20;
    const auto pictures = CameraPictures(dir, w, h, n);
    ASSERT_EQ(size_t(n), pictures.size());
    Camera camera;
    camera.settings = {10, 0, 80};
    std::vector<videotest::FlvTag> tags;
    for (const auto& p : pictures) {
        auto m = camera.Take(p, w, h);
        ASSERT_NE(nullptr, m);
        videotest::FlvTag t;
        t.type = 9;
        t.time = m->Timestamp();
        // The message's payload has the layout of an FLV video tag's body, header byte included,
        // and is copied as it is because the message is freed at the end of the pass.
        t.body.assign(m->Payload(), m->Payload() + m->DataSize());
        tags.push_back(std::move(t));
    }
    const std::string flv = dir / "published.flv", decoded = dir / "decoded.yuv", source = dir / "source.yuv";
    ASSERT_TRUE(videotest::WriteFile(flv, videotest::WriteFlv(tags)));
    // ffmpeg does not show a disposable picture before it holds two reference pictures (it
    // treats them as it treats B pictures); those are left out.
    std::vector<int> shown;
    // Counts the current picture as well. For types key, disposable, inter, disposable it runs 1,
    // 1, 2, 2, so pictures 0, 2 and 3 are listed and picture 1 is left out.
    int references = 0;
    for (int i = 0; i < n; ++i) {
        const bool disposable = tags[size_t(i)].body[0] == 0x32;
        references += !disposable;
        if (!disposable || references >= 2) shown.push_back(i);
    }
    const std::vector<videotest::YuvFrame> ours = videotest::FfmpegDecode(flv, decoded, w, h);
    // Frame k of ffmpeg's output is paired with source picture shown[k], which holds only while
    // both lists have the same length.
    ASSERT_EQ(shown.size(), ours.size());
    // The pictures as ffmpeg itself makes them, upright.
    ASSERT_TRUE(
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=15 -frames:v 20 -pix_fmt "
              "yuv420p -f rawvideo '" +
              source + "'"));
    const std::vector<videotest::YuvFrame> originals = videotest::ReadYuvFrames(source, w, h);
    ASSERT_EQ(size_t(n), originals.size());
    // The originals are upright while the camera's pictures came bottom-up, so a compressor that
    // kept the row order would fall far below the bound. The bound is loose because the coding
    // loses detail.
    for (size_t k = 0; k < shown.size(); ++k)
        EXPECT_GT(videotest::LumaPsnr(ours[k], originals[size_t(shown[k])]), 28.0) << "picture " << shown[k];
}

}  // namespace
}  // namespace sorensoncompressortest
