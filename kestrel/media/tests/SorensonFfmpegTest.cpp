// The Sorenson Spark decoder against ffmpeg: streams that ffmpeg's flv encoder makes from its
// own test pictures, at several sizes (fixed and custom size codes), quantisers, with four-vector
// and quantiser-changing macroblocks, and with headers rewritten to clear the deblocking flag or
// to mark inter pictures disposable, decode to ffmpeg's own decode of the same file. No frame is
// bit-exact: ffmpeg's inverse transform rounds otherwise than the accurate integer one here (its
// idct options included, which transform rows first); the pictures differ by single steps, 60 to
// 74 dB, drifting down until the next key frame.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/sorenson/SorensonDecoder.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/media/tests/VideoTestSupport.h"

using namespace codecs;
using namespace videotest;

namespace sorensontest {

// Bit offset of the picture type in a frame: after the start code, version, temporal reference,
// size code and any custom size.
int PictureTypeBit(const std::vector<uint8_t>& frame) {
    // bits 30 to 32 hold the size code
    const uint32_t word = uint32_t(frame[3]) << 24 | uint32_t(frame[4]) << 16 | uint32_t(frame[5]) << 8 | frame[6];
    const int code = int((word >> (32 - 3 - 6)) & 7);
    return 33 + (code == 0 ? 16 : code == 1 ? 32 : 0);
}

void SetBits(std::vector<uint8_t>& frame, int bit, int count, uint32_t value) {
    for (int i = 0; i < count; ++i) {
        const int at = bit + i;
        const uint8_t mask = uint8_t(0x80 >> (at & 7));
        if ((value >> (count - 1 - i)) & 1)
            frame[size_t(at / 8)] |= mask;
        else
            frame[size_t(at / 8)] &= uint8_t(~mask);
    }
}

struct StreamCase {
    const char* name;
    int width, height;
    const char* encoderOptions;
    bool clearDeblocking;  // rewrite every header's deblocking flag to 0
    int disposableEvery;   // mark every n-th inter picture disposable (0: none)
};

class SorensonAgainstFfmpeg : public ::testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override { SorensonDequantTableAcquire(); }
    void TearDown() override { SorensonDequantTableRelease(); }
};

TEST_P(SorensonAgainstFfmpeg, EveryFrameMatchesFfmpegsDecode) {
    const StreamCase& c = GetParam();
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::string made = dir / "made.flv", used = dir / "used.flv";
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                      std::to_string(c.height) + ":rate=25 -frames:v 24 -c:v flv " + c.encoderOptions + " '" + made +
                      "'"));
    // Rewrite headers as the case asks, keeping the tags' own frame-type flags in step.
    std::vector<FlvTag> tags = ReadFlvTags(videotest::ReadFile(made));
    int inter = 0, disposable = 0;
    for (FlvTag& t : tags) {
        if (t.type != 9 || t.body.size() < 8) continue;
        std::vector<uint8_t> frame(t.body.begin() + 1, t.body.end());
        const int typeBit = PictureTypeBit(frame);
        if (c.clearDeblocking) SetBits(frame, typeBit + 2, 1, 0);
        const uint32_t type =
            (uint32_t(frame[size_t(typeBit / 8)]) << 8 | frame[size_t(typeBit / 8 + 1)]) >> (14 - typeBit % 8) & 3;
        if (type == 1 && c.disposableEvery && ++inter % c.disposableEvery == 0) {
            SetBits(frame, typeBit, 2, 2);
            t.body[0] = 0x32;
            ++disposable;
        }
        t.body.assign(1, t.body[0]);
        t.body.insert(t.body.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(videotest::WriteFile(used, WriteFlv(tags)));
    if (c.disposableEvery) {
        EXPECT_GT(disposable, 2);
    }
    const std::vector<YuvFrame> reference = FfmpegDecode(used, dir / "ref.yuv", c.width, c.height);
    const std::vector<std::vector<uint8_t>> frames = FlvVideoFrames(videotest::ReadFile(used), 2);
    ASSERT_EQ(reference.size(), frames.size());
    ASSERT_GE(frames.size(), 20u);

    SorensonDecoderHandle* h = SorensonDecoderOpen(c.width, c.height);
    ASSERT_NE(h, nullptr);
    // ffmpeg shows pictures unfiltered whatever their flag, so the comparison does too.
    const int32_t never[2] = {kSorensonOptionPostFilter, 1};
    ASSERT_EQ(SorensonDecoderSetOption(h, never), 0);
    int exact = 0;
    double worst = 1e9;
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(SorensonDecoderDecode(h, frames[i].data(), uint32_t(frames[i].size()), nullptr), 0) << "frame " << i;
        PlaneSet planes{};
        int32_t ls = 0, cs = 0, as = 0;
        SorensonDecoderGetPlanes(h, &planes, &ls, &cs, &as);
        const YuvFrame ours = CopyPlanes(planes.Y, ls, planes.U, planes.V, cs, c.width, c.height);
        const double psnr = LumaPsnr(ours, reference[i]);
        worst = std::min(worst, psnr);
        exact += SamePictures(ours, reference[i]);
        EXPECT_GE(psnr, 50.0) << c.name << " frame " << i;
    }
    SorensonDecoderClose(h);
    std::printf("%s: %zu frames, %d bit-exact, worst luma %.2f dB\n", c.name, frames.size(), exact, worst);
}

INSTANTIATE_TEST_SUITE_P(Streams, SorensonAgainstFfmpeg,
                         ::testing::Values(StreamCase{"qcif_q2", 176, 144, "-q:v 2 -g 12", false, 0},
                                           StreamCase{"qcif_q12_deblock_off", 176, 144, "-q:v 12 -g 100", true, 0},
                                           StreamCase{"sqcif_q31", 128, 96, "-q:v 31", false, 0},
                                           StreamCase{"cif_4mv", 352, 288, "-q:v 5 -flags +mv4 -mbd rd", false, 0},
                                           StreamCase{"qvga_rate_aq", 320, 240, "-b:v 300k -lumi_mask 0.3 -p_mask 0.3",
                                                      false, 0},
                                           StreamCase{"qqvga_disposable", 160, 120, "-q:v 6", false, 3},
                                           StreamCase{"custom8_100x50", 100, 50, "-q:v 4 -flags +mv4", false, 2},
                                           StreamCase{"custom16_400x300", 400, 300, "-q:v 8", true, 0}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace sorensontest
