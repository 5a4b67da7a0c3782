// The Sorenson Spark encoder: ffmpeg's test pictures as camera images through our encoder in
// each of its modes, written as FLV; ffmpeg (and ffprobe) read the file, ffmpeg's pictures match
// our decoder's, our decoder's equal the encoder's own reconstruction, and they stay close to the
// encoder's input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/sorenson/SorensonBits.h"
#include "kestrel/media/sorenson/SorensonDecoder.h"
#include "kestrel/media/sorenson/SorensonEncoder.h"
#include "kestrel/media/sorenson/SorensonEncoderCore.h"
#include "kestrel/media/sorenson/SorensonMacroblock.h"
#include "kestrel/media/sorenson/SorensonMotion.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/media/sorenson/SorensonVlc.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/media/yuv/ColorConverter.h"

using namespace codecs;

namespace sorensonenc {

struct EncodeCase {
    const char* name;
    int width, height;
    int bytesPerFrame;  // 0: quality mode
    int quality;
    bool motionSearch;
    int disposableRun;
    bool deblocking;
};

class SorensonEncoderAgainstFfmpeg : public ::testing::TestWithParam<EncodeCase> {
protected:
    void SetUp() override {
        SorensonQuantTableAcquire();
        SorensonDequantTableAcquire();
    }
    void TearDown() override {
        SorensonQuantTableRelease();
        SorensonDequantTableRelease();
    }
};

TEST_P(SorensonEncoderAgainstFfmpeg, FfmpegDecodesOurStream) {
    const EncodeCase& c = GetParam();
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const int frames = 20;
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(c.width) +
                                 "x" + std::to_string(c.height) + ":rate=25 -frames:v " + std::to_string(frames) +
                                 " -f rawvideo -pix_fmt bgr24 '" + (dir / "src.rgb") + "'"));
    const std::vector<uint8_t> rgb = videotest::ReadFile(dir / "src.rgb");
    const size_t frameBytes = size_t(c.width) * c.height * 3;
    ASSERT_EQ(rgb.size(), frameBytes * frames);

    SorensonEncoderHandle* enc = SorensonEncoderOpen(c.width, c.height);
    ASSERT_NE(enc, nullptr);
    EncoderParams params{};
    params.size = kEncoderParamsSize;
    ASSERT_EQ(SorensonEncoderGetParams(enc, &params), 0);
    params.disposableRun = c.disposableRun;
    params.noMotionSearch = !c.motionSearch;
    params.deblockingFlag = c.deblocking;
    ASSERT_EQ(SorensonEncoderSetParams(enc, &params), 0);
    std::vector<videotest::FlvTag> tags;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<videotest::YuvFrame> reconstructions;
    std::vector<uint8_t> out(size_t(c.width + 64) * (c.height + 16) * 4 + 1024);
    int types[3] = {};
    for (int i = 0; i < frames; ++i) {
        const InputImage image{InputImage::kPixels24, c.width,
                               uint32_t(c.height),    0,
                               uint32_t(c.width * 3), rgb.data() + frameBytes * size_t(i)};
        uint32_t size = uint32_t(out.size()), type = 9;
        int32_t estimate = -1;
        ASSERT_EQ(SorensonEncoderEncode(enc, &image, i % 10 == 0, c.bytesPerFrame, c.quality, out.data(), 25.0f, &size,
                                        &estimate, &type),
                  0)
            << i;
        ASSERT_GT(size, 0u);
        ASSERT_LE(type, 2u);
        ++types[type];
        if (i > 0) {
            EXPECT_GE(estimate, 0);
        }
        // The encoder's reconstruction: in the frame that became the reference, or for a
        // disposable picture in the one the next picture overwrites.
        const SorensonEncoderCore* core = enc->core;
        const SorensonEncoderFrame& made = core->frames[type == 2 ? core->current : 1 - core->current];
        reconstructions.push_back(videotest::CopyPlanes(EncoderLuma(core, made, 0), core->frame.lumaStride,
                                                        EncoderChroma(core, made.U), EncoderChroma(core, made.V),
                                                        core->frame.chromaStride, c.width, c.height));
        videotest::FlvTag t;
        t.time = uint32_t(i * 40);
        t.body.push_back(uint8_t(type * 16 + 0x12));
        t.body.insert(t.body.end(), out.begin(), out.begin() + size);
        pictures.emplace_back(out.begin(), out.begin() + size);
        tags.push_back(std::move(t));
    }
    SorensonEncoderClose(enc);
    EXPECT_EQ(types[0], 2);
    if (c.disposableRun) {
        EXPECT_GT(types[2], 0);
    }
    const std::string flv = dir / "ours.flv";
    ASSERT_TRUE(videotest::WriteFile(flv, videotest::WriteFlv(tags)));
    ASSERT_TRUE(
        videotest::Shell("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of "
                         "csv=p=0 -o '" +
                         (dir / "probe.txt") + "' '" + flv + "'"));
    const std::vector<uint8_t> probe = videotest::ReadFile(dir / "probe.txt");
    EXPECT_EQ(std::string(probe.begin(), probe.end()),
              "flv1," + std::to_string(c.width) + "," + std::to_string(c.height) + "\n");
    // ffmpeg does not show a disposable picture before it holds two reference pictures (it
    // treats them as it treats B pictures); those are left out of the comparison.
    std::vector<bool> shown;
    int references = 0;
    for (const videotest::FlvTag& t : tags) {
        const bool disposable = t.body[0] == 0x32;
        references += !disposable;
        shown.push_back(!disposable || references >= 2);
    }
    const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(flv, dir / "ref.yuv", c.width, c.height);
    ASSERT_EQ(reference.size(), size_t(std::count(shown.begin(), shown.end(), true)));

    // Our decoder on the same pictures: ffmpeg's pictures match them, and they are close to
    // the encoder's own input.
    SorensonDecoderHandle* dec = SorensonDecoderOpen(c.width, c.height);
    ASSERT_NE(dec, nullptr);
    const int32_t never[2] = {kSorensonOptionPostFilter, 1};
    SorensonDecoderSetOption(dec, never);
    const int pw = (c.width + 15) & ~15, ph = (c.height + 15) & ~15;
    std::vector<uint8_t> y(size_t(pw) * ph), u(y.size() / 4), v(y.size() / 4);
    double worstFfmpeg = 1e9, worstSource = 1e9;
    size_t next = 0;
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(SorensonDecoderDecode(dec, pictures[size_t(i)].data(), uint32_t(pictures[size_t(i)].size()), nullptr),
                  0);
        PlaneSet planes{};
        int32_t ls = 0, cs = 0;
        SorensonDecoderGetPlanes(dec, &planes, &ls, &cs, nullptr);
        const videotest::YuvFrame ours = videotest::CopyPlanes(planes.Y, ls, planes.U, planes.V, cs, c.width, c.height);
        // The decoder holds what the encoder predicted from, bit for bit.
        EXPECT_TRUE(videotest::SamePictures(ours, reconstructions[size_t(i)])) << "picture " << i;
        if (shown[size_t(i)]) worstFfmpeg = std::min(worstFfmpeg, videotest::LumaPsnr(ours, reference[next++]));
        const InputImage image{InputImage::kPixels24, c.width,
                               uint32_t(c.height),    0,
                               uint32_t(c.width * 3), rgb.data() + frameBytes * size_t(i)};
        ConvertRGBToYUV420(nullptr, &image, pw, ph, PlaneSet{y.data(), u.data(), v.data(), nullptr});
        const videotest::YuvFrame source =
            videotest::CopyPlanes(y.data(), pw, u.data(), v.data(), pw / 2, c.width, c.height);
        worstSource = std::min(worstSource, videotest::LumaPsnr(ours, source));
    }
    SorensonDecoderClose(dec);
    EXPECT_GE(worstFfmpeg, 50.0);
    EXPECT_GE(worstSource, c.bytesPerFrame ? 24.0 : 30.0);
    std::printf("%s: ffmpeg against ours %.2f dB, ours against the input %.2f dB\n", c.name, worstFfmpeg, worstSource);
}

INSTANTIATE_TEST_SUITE_P(Modes, SorensonEncoderAgainstFfmpeg,
                         ::testing::Values(EncodeCase{"camera_qcif", 176, 144, 0, 80, false, 1, false},
                                           EncodeCase{"search_qcif", 176, 144, 0, 70, true, 0, false},
                                           EncodeCase{"bitrate_qvga", 320, 240, 4000, 0, true, 1, true},
                                           EncodeCase{"custom_100x50", 100, 50, 0, 90, true, 2, false},
                                           EncodeCase{"custom16_300x200", 300, 200, 2500, 0, false, 0, false}),
                         [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

class SorensonEncoderParts : public SorensonEncoderAgainstFfmpeg {};

TEST_F(SorensonEncoderParts, ParametersKindsQualityAndDropping) {
    SorensonEncoderHandle* enc = SorensonEncoderOpen(160, 120);
    ASSERT_NE(enc, nullptr);
    EncoderParams p{};
    p.size = 40;
    EXPECT_EQ(SorensonEncoderGetParams(enc, &p), kSorensonBadOption);
    EXPECT_EQ(SorensonEncoderSetParams(enc, &p), kSorensonBadOption);
    p.size = kEncoderParamsSize;
    ASSERT_EQ(SorensonEncoderGetParams(enc, &p), 0);
    EXPECT_EQ(p.intraQuantFromHistory, 1u);
    EXPECT_EQ(p.disposableRun, 0);
    EXPECT_EQ(QuantiserOfQuality(100), 1);
    EXPECT_EQ(QuantiserOfQuality(50), 16);
    EXPECT_EQ(QuantiserOfQuality(0), 31);
    std::vector<uint8_t> rgb(160 * 120 * 4, 90), out(200000);
    InputImage image{4, 160, 120, 0, 640, rgb.data()};
    uint32_t size = uint32_t(out.size()), type = 9;
    EXPECT_EQ(SorensonEncoderEncode(enc, &image, true, 0, 50, out.data(), 25.f, &size, nullptr, &type),
              kSorensonBadImage);
    image.kind = InputImage::kPixels32;
    // Size code 6, quantiser 16 for quality 50, temporal reference 0.
    ASSERT_EQ(SorensonEncoderEncode(enc, &image, true, 0, 50, out.data(), 25.f, &size, nullptr, &type), 0);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(out[2] & 0x7F, 1 << 2);                 // version 1
    EXPECT_EQ(((out[2] & 3) << 6) | out[3] >> 2, 0);  // temporal reference
    EXPECT_EQ((out[3] >> 0) & 3, 3);                  // size code 6 = 110: its first two bits
    EXPECT_EQ(out[4] >> 7, 0);
    EXPECT_EQ((out[4] & 15) << 1 | out[5] >> 7, 16);  // quantiser after type (2) and the deblocking flag
    // A static scene: every macroblock of an inter picture is not coded, one bit each, but for
    // those whose refresh phase comes due (COD, MCBPC, CBPY and six DC bytes).
    size = uint32_t(out.size());
    ASSERT_EQ(SorensonEncoderEncode(enc, &image, false, 0, 50, out.data(), 25.f, &size, nullptr, &type), 0);
    EXPECT_EQ(type, 1u);
    const int intra = int(std::count(enc->core->modes, enc->core->modes + 80, int16_t(kSorensonMacroblockIntra)));
    EXPECT_EQ(size, uint32_t((22 + 8 + 3 + 2 + 1 + 5 + 1 + (80 - intra) + intra * (1 + 5 + 4 + 48) + 7) / 8));
    // A buffer too small fails the picture with 2.
    size = 10;
    EXPECT_EQ(SorensonEncoderEncode(enc, &image, true, 0, 50, out.data(), 25.f, &size, nullptr, &type),
              kSorensonBufferFull);
    EXPECT_EQ(size, 0u);
    // Rate limit: a balance below minus half a frame drops the picture and restores a frame's bits.
    p.rateLimit = 1;
    p.minQuality = 100;
    ASSERT_EQ(SorensonEncoderSetParams(enc, &p), 0);
    EXPECT_EQ(enc->core->rate.maximumQuantiser, 1);
    enc->core->rate.balance = -10000;
    size = uint32_t(out.size());
    type = 7;
    ASSERT_EQ(SorensonEncoderEncode(enc, &image, false, 1000, 0, out.data(), 25.f, &size, nullptr, &type), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(enc->core->rate.balance, -2000);
    SorensonEncoderClose(enc);
    EXPECT_EQ(SorensonEncoderClose(nullptr), 0);
}

// Bits first to first + n - 1 of a written picture, most significant first.
static uint32_t HeaderBits(const std::vector<uint8_t>& bytes, int first, int n) {
    uint32_t v = 0;
    for (int i = first; i < first + n; ++i) v = v << 1 | ((bytes[size_t(i / 8)] >> (7 - i % 8)) & 1);
    return v;
}

TEST_F(SorensonEncoderParts, TemporalReferencesStartQuantisersAndCaps) {
    // A 16 x 16 picture: size code 0 with 8-bit sizes, so the quantiser lies at bits 52 to 56.
    constexpr int kTemporal = 22, kQuantiser = 22 + 8 + 3 + 16 + 2 + 1;
    std::vector<uint8_t> rgb(16 * 16 * 3), out(8192);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
    const InputImage image{InputImage::kPixels24, 16, 16, 0, 48, rgb.data()};
    auto encode = [&](SorensonEncoderHandle* enc, bool key, int32_t bytesPerFrame, int32_t quality,
                      int32_t* estimate = nullptr) {
        uint32_t size = uint32_t(out.size()), type = 9;
        EXPECT_EQ(SorensonEncoderEncode(enc, &image, key, bytesPerFrame, quality, out.data(), 25.f, &size, estimate,
                                        &type),
                  0);
        return std::vector<uint8_t>(out.begin(), out.begin() + size);
    };
    // The first picture carries 0, the 256th 255, the next 0 again.
    SorensonEncoderHandle* enc = SorensonEncoderOpen(16, 16);
    ASSERT_NE(enc, nullptr);
    for (int i = 0; i < 258; ++i) {
        const std::vector<uint8_t> picture = encode(enc, i == 0, 0, 60);
        ASSERT_GE(picture.size(), 8u);
        ASSERT_EQ(HeaderBits(picture, kTemporal, 8), uint32_t(i % 256)) << i;
        // Quality 60 is quantiser (3050 - 1800) / 100 + 1 = 13, and no macroblock changes it.
        ASSERT_EQ(HeaderBits(picture, kQuantiser, 5), 13u) << i;
        ASSERT_NE(enc->core->modes[0], kSorensonMacroblockInterQuantiser);
        ASSERT_NE(enc->core->modes[0], kSorensonMacroblockIntraQuantiser);
    }
    SorensonEncoderClose(enc);
    // In bitrate mode the first intra picture starts at quantiser 5.
    enc = SorensonEncoderOpen(16, 16);
    EXPECT_EQ(HeaderBits(encode(enc, true, 1000, 0), kQuantiser, 5), 5u);
    // minQuality 0 caps at 31, that is not at all.
    EncoderParams p{};
    p.size = kEncoderParamsSize;
    ASSERT_EQ(SorensonEncoderGetParams(enc, &p), 0);
    p.rateLimit = 1;
    p.minQuality = 0;
    ASSERT_EQ(SorensonEncoderSetParams(enc, &p), 0);
    EXPECT_EQ(enc->core->rate.maximumQuantiser, 31);
    // A dropped picture writes neither its type nor a quality estimate, and moves nothing.
    enc->core->rate.balance = -1000;
    const int32_t reference = enc->core->picture.temporalReference;
    const uint8_t current = enc->core->current;
    uint32_t size = uint32_t(out.size()), type = 9;
    int32_t estimate = -7;
    ASSERT_EQ(SorensonEncoderEncode(enc, &image, false, 100, 0, out.data(), 25.f, &size, &estimate, &type), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(type, 9u);
    EXPECT_EQ(estimate, -7);
    EXPECT_EQ(enc->core->rate.balance, -200);
    EXPECT_EQ(enc->core->picture.temporalReference, reference);
    EXPECT_EQ(enc->core->current, current);
    SorensonEncoderClose(enc);
}

// The estimate from the largest macroblock difference c and its scale, as the caller gets it.
static int32_t ExpectedEstimate(int32_t c, double scale, float frameRate) {
    const int32_t d = int32_t((1.0 - c / scale) * 100);
    return std::clamp(int32_t(d + 0.14 * 30 * (100 - d) / std::max(10.0f, frameRate)), 0, 100);
}

TEST_F(SorensonEncoderParts, QualityEstimatesOfIntraAndInterPictures) {
    // One macroblock of flat grey: an intra picture reconstructs exactly, so every difference
    // below is 256 times the change of the grey.
    for (const float frameRate : {5.f, 15.f, 30.f}) {
        SorensonEncoderHandle* enc = SorensonEncoderOpen(16, 16);
        ASSERT_NE(enc, nullptr);
        std::vector<uint8_t> out(8192);
        auto encode = [&](uint8_t grey, bool key) {
            std::vector<uint8_t> rgb(16 * 16 * 3, grey);
            const InputImage image{InputImage::kPixels24, 16, 16, 0, 48, rgb.data()};
            uint32_t size = uint32_t(out.size()), type = 0;
            int32_t estimate = -1;
            EXPECT_EQ(SorensonEncoderEncode(enc, &image, key, 0, 90, out.data(), frameRate, &size, &estimate, &type), 0);
            return std::pair{estimate, int32_t(enc->inputY[0])};
        };
        // The first picture has nothing to compare with: no estimate.
        const auto [none, first] = encode(100, true);
        EXPECT_EQ(none, -1);
        // An inter picture: the largest zero-vector difference against the previous picture.
        const auto [inter, second] = encode(160, false);
        EXPECT_EQ(inter, ExpectedEstimate(256 * std::abs(second - first), 56064.0, frameRate)) << frameRate;
        // An intra picture: against the picture its reconstruction replaces, the one before the
        // last (the inter picture became the reference).
        const auto [intra, third] = encode(40, true);
        EXPECT_EQ(intra, ExpectedEstimate(256 * std::abs(third - first), 65280.0, frameRate)) << frameRate;
        SorensonEncoderClose(enc);
    }
}

TEST_F(SorensonEncoderParts, MotionSearchFindsShiftsAndChoosesIntra) {
    // Grey noise, then the same noise moved: the inner macroblocks find the move in half samples.
    constexpr int kSide = 64;
    std::mt19937 rng(115);
    std::vector<uint8_t> noise(kSide * kSide);
    for (auto& n : noise) n = uint8_t(40 + rng() % 170);
    auto image = [&](int dx, int dy, bool flat) {
        std::vector<uint8_t> rgb(kSide * kSide * 3);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const int sx = std::clamp(x - dx, 0, kSide - 1), sy = std::clamp(y - dy, 0, kSide - 1);
                const uint8_t v = flat ? 128 : noise[size_t(sy * kSide + sx)];
                for (int c = 0; c < 3; ++c) rgb[size_t(y * kSide + x) * 3 + c] = v;
            }
        return rgb;
    };
    std::vector<uint8_t> out(1 << 16);
    auto encode = [&](SorensonEncoderHandle* enc, const std::vector<uint8_t>& rgb, bool key) {
        const InputImage in{InputImage::kPixels24, kSide, kSide, 0, kSide * 3, rgb.data()};
        uint32_t size = uint32_t(out.size()), type = 0;
        ASSERT_EQ(SorensonEncoderEncode(enc, &in, key, 0, 100, out.data(), 25.f, &size, nullptr, &type), 0);
    };
    const struct {
        int dx, dy;
        bool search;
        int32_t vx, vy;
        int16_t mode;
    } kCases[] = {
        // Moved 2 samples to the right: the reference lies 2 to the left.
        {2, 0, true, -4, 0, kSorensonMacroblockInter},
        {0, 1, true, 0, -2, kSorensonMacroblockInter},
        {-3, 0, true, 6, 0, kSorensonMacroblockInter},
        {0, -3, true, 0, 6, kSorensonMacroblockInter},
        // The far end of the window: in the first column it reaches x = -4 into the border.
        {4, 0, true, -8, 0, kSorensonMacroblockInter},
        // Without the search only the zero vector is tried, and noise predicted from noise
        // elsewhere costs more than the noise's own deviation: intra, with a cleared record.
        {2, 0, false, 0, 0, kSorensonMacroblockIntra},
    };
    // The inner macroblocks and those of the first column, whose search is clipped only at -8.
    const int inner[6] = {4, 5, 6, 8, 9, 10};
    for (const auto& k : kCases) {
        SorensonEncoderHandle* enc = SorensonEncoderOpen(kSide, kSide);
        ASSERT_NE(enc, nullptr);
        EncoderParams p{};
        p.size = kEncoderParamsSize;
        SorensonEncoderGetParams(enc, &p);
        p.noMotionSearch = k.search ? 0 : 1;
        SorensonEncoderSetParams(enc, &p);
        // No macroblock's refresh comes due in these two pictures.
        encode(enc, image(0, 0, false), true);
        for (int mb = 0; mb < 16; ++mb) enc->core->refreshCounters[mb] = 1;
        encode(enc, image(k.dx, k.dy, false), false);
        for (int mb : inner) {
            const SorensonMotionRecord& rec = enc->core->motionRecords[mb];
            EXPECT_EQ(enc->core->modes[mb], k.mode) << k.dx << "," << k.dy << " mb " << mb;
            EXPECT_EQ(rec.v[0][0], k.vx) << k.dx << "," << k.dy << " mb " << mb;
            EXPECT_EQ(rec.v[0][1], k.vy) << k.dx << "," << k.dy << " mb " << mb;
            // A one-vector macroblock carries its vector in every block slot.
            for (int b = 1; b < 5; ++b) {
                EXPECT_EQ(rec.v[b][0], k.vx);
                EXPECT_EQ(rec.v[b][1], k.vy);
            }
        }
        SorensonEncoderClose(enc);
    }
    // A flat picture after noise: every prediction is far worse than the flat block's own
    // deviation, so every macroblock is coded intra and its refresh clock restarts.
    SorensonEncoderHandle* enc = SorensonEncoderOpen(kSide, kSide);
    encode(enc, image(0, 0, false), true);
    for (int mb = 0; mb < 16; ++mb) enc->core->refreshCounters[mb] = 7;
    encode(enc, image(0, 0, true), false);
    for (int mb = 0; mb < 16; ++mb) EXPECT_EQ(enc->core->modes[mb], kSorensonMacroblockIntra) << mb;
    // (More than 30% intra: the clocks at 0 got new phases, within a period.)
    for (int mb = 0; mb < 16; ++mb) EXPECT_LT(enc->core->refreshCounters[mb], 132);
    // The same flat picture again: zero vectors, and a clock at 131 forces its macroblock intra
    // and restarts at 0.
    for (int mb = 0; mb < 16; ++mb) enc->core->refreshCounters[mb] = mb == 3 ? 131 : 7;
    encode(enc, image(0, 0, true), false);
    for (int mb = 0; mb < 16; ++mb) {
        EXPECT_EQ(enc->core->modes[mb], mb == 3 ? kSorensonMacroblockIntra : kSorensonMacroblockInter) << mb;
        EXPECT_EQ(enc->core->refreshCounters[mb], mb == 3 ? 0 : 8) << mb;
    }
    SorensonEncoderClose(enc);
}

TEST_F(SorensonEncoderParts, IntraBlocksAndCoefficientEvents) {
    ASSERT_EQ(SorensonEncoderVlcTablesAcquire(), 0);
    SorensonBuildCoefficientIndex();
    int32_t levels[64];
    uint8_t recon[64];
    for (const auto& [value, dc] : {std::pair{200, 200}, {128, 128}, {0, 1}}) {
        std::vector<uint8_t> flat(64, uint8_t(value));
        EXPECT_EQ(SorensonEncodeIntraBlock(flat.data(), 8, recon, 8, 5, levels, 32), 0);
        EXPECT_EQ(levels[0], dc);
        for (uint8_t s : recon) ASSERT_EQ(s, dc);
    }
    uint8_t buffer[16] = {};
    // Level 13 with run 0 has no code: escaped with the 7-bit level; 64 needs the 11-bit form.
    for (const auto& [level, bits] : {std::pair{13, 7 + 1 + 1 + 6 + 7}, {-64, 22}, {64, 7 + 1 + 1 + 6 + 11}, {1, 3}}) {
        BitReader w{};
        BitReaderSetData(&w, buffer, sizeof buffer, 0, 0);
        SorensonWriteCoefficient(level, 0, 0, &w);
        EXPECT_EQ(int(w.length), bits) << level;
        BitReader r{};
        BitReaderSetData(&r, buffer, sizeof buffer, w.length, 0);
        int32_t last = -1, run = -1, got = 0;
        ASSERT_EQ(SorensonDecoderVlcTablesAcquire(), 0);
        SorensonDecodeCoefficient(&r, 1, &last, &run, &got);
        SorensonDecoderVlcTablesRelease();
        EXPECT_EQ(got, level);
        EXPECT_EQ(run, 0);
        EXPECT_EQ(last, 0);
    }
    SorensonEncoderVlcTablesRelease();
}

// The bits a writer holds, as a string of 0 and 1.
static std::string WrittenBits(const BitReader& w) {
    std::string bits;
    for (uint32_t i = 0; i < w.length; ++i) bits += char('0' + ((w.data[i / 8] >> (7 - i % 8)) & 1));
    return bits;
}

TEST_F(SorensonEncoderParts, PictureAndMacroblockHeaders) {
    ASSERT_EQ(SorensonEncoderVlcTablesAcquire(), 0);
    // The size code of each size, read back by the decoder's header parser.
    const struct {
        int32_t width, height, code;
    } kSizes[] = {{352, 288, 2}, {176, 144, 3}, {128, 96, 4}, {320, 240, 5}, {160, 120, 6},
                  {200, 100, 0}, {255, 255, 0}, {300, 200, 1}, {100, 256, 1}, {1000, 40, 1}};
    for (const auto& k : kSizes) {
        uint8_t buffer[32] = {};
        BitReader w{};
        BitReaderSetData(&w, buffer, sizeof buffer, 0, 0);
        SorensonPictureGeometry g{};
        g.temporalReference = 201, g.pictureType = kSorensonDisposable, g.deblocking = 1;
        g.width = k.width, g.height = k.height;
        SorensonWritePictureHeader(g, &w, 17);
        const int sizeBits = k.code == 0 ? 16 : k.code == 1 ? 32 : 0;
        EXPECT_EQ(int(w.length), 22 + 8 + 3 + sizeBits + 2 + 1 + 5 + 1) << k.width << "x" << k.height;
        BitReader r{};
        BitReaderSetData(&r, buffer, sizeof buffer, w.length, 22);
        SorensonPictureHeader h{};
        ASSERT_EQ(SorensonParsePictureHeader(&r, &h), 0);
        EXPECT_EQ(h.sizeCode, k.code) << k.width << "x" << k.height;
        EXPECT_EQ(h.width, k.width);
        EXPECT_EQ(h.height, k.height);
        EXPECT_EQ(h.temporalReference, 201);
        EXPECT_EQ(h.pictureType, kSorensonDisposable);
        EXPECT_EQ(h.deblocking, 1);
        EXPECT_EQ(h.quantiser, 17);
        EXPECT_EQ(r.position, w.length) << "the extra-information bit is a single 0";
    }
    // Macroblock headers: COD, MCBPC of the picture's table, CBPY (inverted for inter types) and
    // the two-bit quantiser step.
    const struct {
        int32_t cod, cbp;
        bool writeCod;
        int32_t mode, step;
        bool inter;
        int32_t status;
        const char* bits;
    } kHeaders[] = {
        {1, 63, true, 0, 0, true, 0, "1"},
        {0, 0, true, 0, 0, true, 0, "0" "1" "11"},
        {0, 63, true, 1, -1, true, 0, "0" "000000101" "0011" "00"},
        {0, 60, true, 1, -2, true, 0, "0" "011" "0011" "01"},
        {0, 60, true, 1, 1, true, 0, "0" "011" "0011" "10"},
        {0, 60, true, 1, 2, true, 0, "0" "011" "0011" "11"},
        {0, 60, true, 1, 0, true, kSorensonBadQuantiserStep, "0" "011" "0011"},
        {0, 60, true, 1, 3, true, kSorensonBadQuantiserStep, "0" "011" "0011"},
        {0, 2, true, 2, 0, true, 0, "0" "0000100" "11"},
        {0, 62, false, 3, 0, false, 0, "010" "11"},  // intra picture: no COD, the intra table
        {0, 1, false, 4, 2, false, 0, "000001" "0011" "11"},
        {0, 1, true, 4, -1, true, 0, "0" "000000100" "0011" "00"},
    };
    for (const auto& k : kHeaders) {
        uint8_t buffer[16] = {};
        BitReader w{};
        BitReaderSetData(&w, buffer, sizeof buffer, 0, 0);
        EXPECT_EQ(SorensonWriteMacroblockHeader(k.cod, k.cbp, k.writeCod, k.mode, &w, k.step, k.inter), k.status)
            << k.bits;
        EXPECT_EQ(WrittenBits(w), k.bits);
    }
    SorensonEncoderVlcTablesRelease();
}

TEST_F(SorensonEncoderParts, MacroblocksOfEachModeAreWrittenAsTheDecoderReadsThem) {
    // One flat macroblock, its intra reconstruction exact: every prediction equals the input.
    SorensonEncoderHandle* enc = SorensonEncoderOpen(16, 16);
    ASSERT_NE(enc, nullptr);
    std::vector<uint8_t> rgb(16 * 16 * 3, 128), out(4096);
    const InputImage image{InputImage::kPixels24, 16, 16, 0, 48, rgb.data()};
    uint32_t size = uint32_t(out.size()), type = 0;
    ASSERT_EQ(SorensonEncoderEncode(enc, &image, true, 0, 50, out.data(), 25.f, &size, nullptr, &type), 0);
    SorensonEncoderCore* core = enc->core;
    BuildHalfSamplePlanes(core, core->frames[1 - core->current]);
    const uint8_t* input[3] = {enc->inputY, enc->inputU, enc->inputV};
    struct Case {
        const char* name;
        int16_t mode;
        int32_t vx, vy;
        int32_t bitsPerFrame, target;  // bitrate mode with a step towards target when not 0
        int32_t status;
        const char* bits;
    };
    const Case kCases[] = {
        // Nothing to send and no vector: not coded.
        {"not coded", kSorensonMacroblockInter, 0, 0, 0, 0, 0, "1"},
        // Nothing to send but a vector: COD 0, an empty pattern and the difference (2, 0).
        {"vector only", kSorensonMacroblockInter, 2, 0, 0, 0, 0, "0" "1" "11" "0010" "1"},
        // A quantiser step with nothing to send: not coded, and the step is taken back.
        {"step dropped", kSorensonMacroblockInter, 0, 0, 8000, 8, 0, "1"},
        // Four vectors are always written, without a step.
        {"four vectors", kSorensonMacroblockFourVectors, 0, 0, 8000, 8, 0, "0" "010" "11" "11111111"},
        {"bad mode", 5, 0, 0, 0, 0, kSorensonBadMacroblock, ""},
    };
    for (const Case& k : kCases) {
        uint8_t buffer[64] = {};
        BitReaderSetData(core->writer, buffer, sizeof buffer, 0, 0);
        core->modes[0] = k.mode;
        for (auto& slot : core->motionRecords[0].v) slot[0] = k.vx, slot[1] = k.vy;
        SorensonEncoderRateControl& rc = core->rate;
        rc.bitsPerFrame = k.bitsPerFrame;
        rc.quantiser = 10;
        rc.targetQuantiser = k.target ? k.target : 10;
        rc.counted = rc.quantiserSum = 0;
        EXPECT_EQ(SorensonEncodeMacroblocks(core, input, true), k.status) << k.name;
        EXPECT_EQ(WrittenBits(*core->writer), k.bits) << k.name;
        EXPECT_EQ(rc.quantiser, 10) << k.name;
        if (k.bitsPerFrame) {
            EXPECT_EQ(rc.quantiserSum, 10) << k.name;
        }
    }
    SorensonEncoderClose(enc);
}

TEST_F(SorensonEncoderParts, IntraBlocksWithAQuantiserStepAreWrittenAsIntraBlocks) {
    ASSERT_EQ(SorensonEncoderVlcTablesAcquire(), 0);
    SorensonBuildCoefficientIndex();
    int32_t levels[6 * 64] = {};
    for (int b = 0; b < 6; ++b) levels[b * 64] = b == 2 ? 128 : 20 + b;
    levels[1] = 3, levels[64 + 8] = -1;
    std::string written[2];
    for (int i = 0; i < 2; ++i) {
        uint8_t buffer[64] = {};
        BitReader w{};
        BitReaderSetData(&w, buffer, sizeof buffer, 0, 0);
        EXPECT_EQ(SorensonWriteBlocks(32 | 16, levels, i == 0 ? kSorensonMacroblockIntra : kSorensonMacroblockIntraQuantiser,
                                      &w),
                  0);
        written[i] = WrittenBits(w);
    }
    EXPECT_EQ(written[1], written[0]);
    // Six DC bytes (128 as 255) and the two coded blocks' events.
    EXPECT_EQ(written[0].substr(0, 8), "00010100");
    EXPECT_NE(written[0].find("11111111"), std::string::npos);
    SorensonEncoderVlcTablesRelease();
}

}  // namespace sorensonenc
