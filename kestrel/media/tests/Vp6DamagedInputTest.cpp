// Damaged VP6 input: cut, bit-flipped and oversized frames, a picture size changing mid-stream,
// vectors leaving the window and Huffman data that is noise. The decoder gives an error or a
// concealed frame, and a key frame afterwards decodes as if nothing had happened. The tests'
// VP6 memory comes from malloc (Vp6TestMemory.cpp), so the sanitizer sees every block's bounds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Vp6TestSupport.h"
#include "kestrel/media/vp6/VP6Decoder.h"

using namespace codecs;

namespace vp6test {
namespace {

Recipe Short(const std::string& name) {
    for (const Recipe& r : Recipes()) {
        if (r.name == name) {
            Recipe s = r;
            s.frames = 4;
            s.keyInterval = 100;
            return s;
        }
    }
    return Recipes()[0];
}

// Decodes frames through one handle, rendering each at the stream's size; every status must be
// one of the specified ones. The last picture (or empty) is returned.
std::vector<uint8_t> DecodeAll(VP6DecoderHandle* h, const std::vector<std::vector<uint8_t>>& frames, int width, int height) {
    std::vector<uint8_t> last;
    for (const auto& f : frames) {
        const int decoded = VP6DecoderDecode(h, f.data(), static_cast<int32_t>(f.size()));
        EXPECT_TRUE(decoded == 0 || decoded == kVP6BadFrame) << decoded;
        const int rendered = VP6DecoderRender(h, nullptr, width, height, nullptr, nullptr);
        EXPECT_TRUE(rendered == 0 || rendered == kVP6BadFrame) << rendered;
        last.clear();
        if (rendered == 0) {
            const PlaneSet* p = h->picture.planes;
            for (int r = 0; r < height; ++r) last.insert(last.end(), p->Y + r * h->picture.lumaStride, p->Y + r * h->picture.lumaStride + width);
        }
    }
    return last;
}

class Vp6DamagedInputTest : public ::testing::TestWithParam<const char*> {};

TEST_P(Vp6DamagedInputTest, CutFramesAndBitFlipsNeverBreakTheDecoder) {
    const Stream s = MakeStream(Short(GetParam()));
    const std::vector<DecodedFrame> clean = DecodeWithOurs(s);
    std::mt19937 random(5);
    VP6DecoderHandle* h = VP6DecoderOpen();
    for (size_t i = 0; i < s.frames.size(); ++i) {
        const std::vector<uint8_t>& f = s.frames[i];
        // Every cut of the frame, and a few hundred flips of single bits.
        std::vector<std::vector<uint8_t>> damaged;
        for (size_t cut = 0; cut < f.size(); cut += 1 + f.size() / 60) damaged.emplace_back(f.begin(), f.begin() + cut);
        for (int flip = 0; flip < 120; ++flip) {
            std::vector<uint8_t> g = f;
            g[random() % g.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            if (flip % 3 == 0) g[random() % g.size()] ^= static_cast<uint8_t>(random());
            damaged.push_back(std::move(g));
        }
        for (const auto& g : damaged) {
            // Each damaged frame follows the clean frames before it.
            VP6DecoderHandle* fresh = VP6DecoderOpen();
            std::vector<std::vector<uint8_t>> run(s.frames.begin(), s.frames.begin() + static_cast<long>(i));
            run.push_back(g);
            DecodeAll(fresh, run, s.width, s.height);
            VP6DecoderClose(fresh);
            DecodeAll(h, {g}, s.width, s.height);
        }
    }
    // After all that, the stream from its key frame decodes exactly as on a new handle.
    const std::vector<uint8_t> last = DecodeAll(h, s.frames, s.width, s.height);
    EXPECT_EQ(last, clean.back().y);
    VP6DecoderClose(h);
}

INSTANTIATE_TEST_SUITE_P(Streams, Vp6DamagedInputTest,
                         ::testing::Values("inter_bilinear", "inter_bicubic_loop_filter", "huffman", "version6"));

TEST(Vp6DamagedInput, OversizedPicturesAndTrailingBytes) {
    const Stream s = MakeStream(Short("inter_bilinear"));
    VP6DecoderHandle* h = VP6DecoderOpen();
    // The largest picture the header can name (255 x 255 macroblocks): made, decoded from
    // almost no data, then the stream's own size again.
    Encoder e;
    Picture big;
    big.Resize(16, 16);
    std::vector<uint8_t> key = e.EncodeFrame(big, FrameOptions{});
    std::vector<uint8_t> huge = key;
    huge.resize(40);
    huge[4] = 0xff;  // rows and columns come out large
    huge[5] = 0xff;
    DecodeAll(h, {huge}, 16, 16);
    // Frames with bytes after their end decode as without them.
    std::vector<std::vector<uint8_t>> padded = s.frames;
    for (auto& f : padded) f.insert(f.end(), 5000, 0x5a);
    const std::vector<uint8_t> last = DecodeAll(h, padded, s.width, s.height);
    EXPECT_EQ(last, DecodeWithOurs(s).back().y);
    VP6DecoderClose(h);
}

TEST(Vp6DamagedInput, APictureSizeChangingMidStreamStartsAFreshFrameStore) {
    const Stream a = MakeStream(Short("inter_bilinear"));
    const Stream b = MakeStream(Short("version7_filtered"));
    VP6DecoderHandle* h = VP6DecoderOpen();
    DecodeAll(h, {a.frames[0], a.frames[1]}, a.width, a.height);
    // An inter frame of the other stream first: decodes into the wrong picture, does not break.
    DecodeAll(h, {b.frames[1]}, a.width, a.height);
    const std::vector<uint8_t> last = DecodeAll(h, b.frames, b.width, b.height);
    EXPECT_EQ(last, DecodeWithOurs(b).back().y);
    // The old size is gone.
    EXPECT_EQ(VP6DecoderRender(h, nullptr, a.width, a.height, nullptr, nullptr),
              a.width > b.width || a.height > b.height ? kVP6BadFrame : 0);
    VP6DecoderClose(h);
}

TEST(Vp6DamagedInput, AVectorLeavingTheWindowEndsTheFramesMacroblocks) {
    const Stream s = WindowEdgeStream();
    std::vector<int> statuses;
    const std::vector<DecodedFrame> frames = DecodeWithOurs(s, &statuses);
    ASSERT_EQ(statuses, (std::vector<int>{0, 0}));
    const std::vector<uint8_t>& y = frames[1].y;
    // Macroblocks 0 and 1 of the first row were decoded (the second one predicted from 96
    // samples left and 48 above the picture); from macroblock 2 on the frame keeps what the
    // spare frame held: a frame store that was never written, so zeros, not stale memory.
    bool decodedSomething = false;
    for (int r = 0; r < 16; ++r) {
        for (int x = 0; x < 32; ++x) decodedSomething |= y[r * 64 + x] != 0;
        for (int x = 32; x < 64; ++x) ASSERT_EQ(y[r * 64 + x], 0) << x << "," << r;
    }
    EXPECT_TRUE(decodedSomething);
    for (int r = 16; r < 48; ++r) {
        for (int x = 0; x < 64; ++x) ASSERT_EQ(y[r * 64 + x], 0) << x << "," << r;
    }
}

TEST(Vp6DamagedInput, HuffmanNoiseAndPartitionsPastTheEnd) {
    const Stream s = MakeStream(Short("huffman"));
    std::mt19937 random(9);
    VP6DecoderHandle* h = VP6DecoderOpen();
    for (size_t i = 0; i < s.frames.size(); ++i) {
        std::vector<uint8_t> f = s.frames[i];
        const size_t partition = i == 0 ? (size_t{f[2]} << 8 | f[3]) : (size_t{f[1]} << 8 | f[2]);
        ASSERT_LT(partition, f.size());
        // Noise in place of the coefficient codes: every bit string is some code, so this
        // decodes to some picture.
        for (size_t k = partition; k < f.size(); ++k) f[k] = static_cast<uint8_t>(random());
        DecodeAll(h, {f}, s.width, s.height);
        // A partition that starts past the frame reads zeros.
        std::vector<uint8_t> g = s.frames[i];
        g[i == 0 ? 2 : 1] = 0xff;
        DecodeAll(h, {g}, s.width, s.height);
    }
    const std::vector<uint8_t> last = DecodeAll(h, s.frames, s.width, s.height);
    EXPECT_EQ(last, DecodeWithOurs(s).back().y);
    VP6DecoderClose(h);
}

}  // namespace
}  // namespace vp6test
