// The VP6 decoder handle as the video adapters use it: probe, decode, alpha, render and output,
// the sticky bad-frame state, display sizes, size changes and conversion into pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "Vp6TestSupport.h"
#include "kestrel/media/vp6/VP6Decoder.h"

using namespace codecs;

namespace vp6test {
namespace {

// Two key frames and inter frames of one size.
Stream SmallStream(int width, int height, int frames, int seed = 3) {
    Stream s;
    s.name = "small";
    s.width = s.codedWidth = width;
    s.height = s.codedHeight = height;
    Encoder e;
    for (int n = 0; n < frames; ++n) {
        FrameOptions o;
        o.key = n == 0;
        o.quantizer = 20;
        o.choose = [](int col, int row) {
            MacroblockChoice c;
            c.mode = (col + row) % 2 ? InterDeltaPrevious : InterNoVectorPrevious;
            c.vector = VP6MotionVector{5, -3};
            return c;
        };
        s.frames.push_back(e.EncodeFrame(MovingPicture(width, height, n, seed), o));
        s.keyFrames.push_back(o.key);
    }
    return s;
}

struct Handle {
    VP6DecoderHandle* h = VP6DecoderOpen();
    ~Handle() { VP6DecoderClose(h); }
    int Decode(const std::vector<uint8_t>& f) { return VP6DecoderDecode(h, f.data(), static_cast<int32_t>(f.size())); }
    int Render(int w, int hh, ConvertTarget* target = nullptr) { return VP6DecoderRender(h, target, w, hh, nullptr, nullptr); }
    PlaneSet Planes() {
        PlaneSet p;
        uint32_t ls, cs;
        int32_t as;
        VP6DecoderGetOutput(h, &p, &ls, &cs, &as);
        return p;
    }
};

TEST(Vp6DecoderInterface, OpenCloseAndOutputBeforeAnyPicture) {
    EXPECT_EQ(VP6DecoderClose(nullptr), 0);
    Handle d;
    ASSERT_NE(d.h, nullptr);
    PlaneSet p{};
    uint32_t ls = 1, cs = 1;
    int32_t as = 1;
    EXPECT_EQ(VP6DecoderGetOutput(d.h, &p, &ls, &cs, &as), 0);
    EXPECT_EQ(p.Y, nullptr);
    EXPECT_EQ(p.A, nullptr);
    EXPECT_EQ(ls, 0u);
    EXPECT_EQ(cs, 0u);
    EXPECT_EQ(as, 0);
    // Before the first key frame the coded size is 0 x 0.
    EXPECT_EQ(d.Render(16, 16), kVP6BadFrame);
}

TEST(Vp6DecoderInterface, ProbeGivesTheCodedSizeAndRejectsWhatDecodeRejects) {
    const Stream s = SmallStream(48, 32, 2);
    Handle d;
    uint32_t w = 0, h = 0;
    EXPECT_EQ(VP6DecoderProbe(d.h, s.frames[1].data(), static_cast<int32_t>(s.frames[1].size()), nullptr, &w, &h),
              kVP6ProbeFailed);  // an inter frame first
    EXPECT_EQ(VP6DecoderProbe(d.h, s.frames[0].data(), static_cast<int32_t>(s.frames[0].size()), nullptr, &w, &h), 0);
    EXPECT_EQ(w, 48u);
    EXPECT_EQ(h, 32u);
}

TEST(Vp6DecoderInterface, ABadFrameIsStickyUntilTheNextGoodDecode) {
    const Stream s = SmallStream(32, 32, 3);
    Handle d;
    EXPECT_EQ(d.Decode(s.frames[1]), kVP6BadFrame);  // no key frame yet
    EXPECT_EQ(d.Render(32, 32), kVP6BadFrame);
    EXPECT_EQ(d.Planes().Y, nullptr);
    ASSERT_EQ(d.Decode(s.frames[0]), 0);
    EXPECT_EQ(d.Render(32, 32), 0);
    std::vector<uint8_t> bad = s.frames[0];
    bad[1] = static_cast<uint8_t>(9 << 3);  // version 9
    EXPECT_EQ(d.Decode(bad), kVP6BadFrame);
    EXPECT_EQ(d.Render(32, 32), kVP6BadFrame);
    EXPECT_EQ(d.Render(32, 32), kVP6BadFrame);
    EXPECT_EQ(d.Decode(s.frames[1]), 0);
    EXPECT_EQ(d.Render(32, 32), 0);
    EXPECT_NE(d.Planes().Y, nullptr);
}

TEST(Vp6DecoderInterface, TheDisplaySizeMayBeSmallerThanTheCodedSizeButNotLarger) {
    const Stream s = SmallStream(48, 32, 1);
    Handle d;
    ASSERT_EQ(d.Decode(s.frames[0]), 0);
    EXPECT_EQ(d.Render(49, 32), kVP6BadFrame);
    EXPECT_EQ(d.Render(48, 33), kVP6BadFrame);
    ASSERT_EQ(d.Render(44, 30), 0);
    EXPECT_EQ(d.h->picture.width, 44);
    EXPECT_EQ(d.h->picture.height, 30);
}

TEST(Vp6DecoderInterface, PostProcessingModesAreKeptButNeverChangeThePicture) {
    const Stream s = SmallStream(32, 32, 2);
    std::vector<std::vector<uint8_t>> pictures;
    for (int mode : {-1, 0, 3, 7}) {
        Handle d;
        EXPECT_EQ(VP6DecoderSetPostProcessing(d.h, mode, true), 0);
        EXPECT_EQ(VP6DecoderSetPostProcessing(d.h, mode, false), 0);
        EXPECT_EQ(d.h->postProcessingMode, mode == -1 ? 0 : mode);
        for (const auto& f : s.frames) ASSERT_EQ(d.Decode(f), 0);
        ASSERT_EQ(d.Render(32, 32), 0);
        const PlaneSet p = d.Planes();
        std::vector<uint8_t> y;
        for (int r = 0; r < 32; ++r) y.insert(y.end(), p.Y + r * d.h->picture.lumaStride, p.Y + r * d.h->picture.lumaStride + 32);
        pictures.push_back(y);
    }
    for (const auto& p : pictures) EXPECT_EQ(p, pictures[0]);
}

TEST(Vp6DecoderInterface, AlphaIsAttachedOnlyAtTheColourPicturesSize) {
    const Stream colourStream = SmallStream(32, 32, 1, 3), alphaStream = SmallStream(32, 32, 1, 5);
    const Stream other = SmallStream(48, 32, 1, 5);
    Handle colour, alpha;
    // Null detaches.
    EXPECT_EQ(VP6DecoderAttachAlpha(colour.h, nullptr), 0);
    EXPECT_EQ(colour.h->picture.planes->A, nullptr);
    ASSERT_EQ(alpha.Decode(alphaStream.frames[0]), 0);
    ASSERT_EQ(alpha.Render(32, 32), 0);
    ASSERT_EQ(VP6DecoderAttachAlpha(colour.h, alpha.h), 0);
    EXPECT_TRUE(alpha.h->context()->lumaOnly);
    EXPECT_EQ(colour.h->picture.planes->A, alpha.h->picture.planes->Y);
    EXPECT_EQ(colour.h->picture.alphaStride, alpha.h->picture.lumaStride);
    ASSERT_EQ(colour.Decode(colourStream.frames[0]), 0);
    EXPECT_EQ(colour.Render(30, 32), kVP6AlphaSizeMismatch);
    ASSERT_EQ(colour.Render(32, 32), 0);
    EXPECT_EQ(colour.Planes().A, alpha.h->picture.planes->Y);
    // An alpha picture of another size is refused and detached.
    Handle alpha2;
    ASSERT_EQ(alpha2.Decode(other.frames[0]), 0);
    ASSERT_EQ(alpha2.Render(48, 32), 0);
    EXPECT_EQ(VP6DecoderAttachAlpha(colour.h, alpha2.h), kVP6AlphaSizeMismatch);
    EXPECT_EQ(colour.h->picture.planes->A, nullptr);
    EXPECT_EQ(colour.h->picture.alphaStride, 0);
    EXPECT_EQ(VP6DecoderAttachAlpha(colour.h, nullptr), 0);
    // An alpha picture rendered before its size was known, attached to a colour handle that
    // shows nothing yet, has no rows for the colour picture (the conversion read past them).
    Handle fresh, sizeless;
    ASSERT_EQ(sizeless.Decode(alphaStream.frames[0]), 0);
    ASSERT_EQ(sizeless.Render(0, 0), 0);
    ASSERT_EQ(VP6DecoderAttachAlpha(fresh.h, sizeless.h), 0);
    ASSERT_EQ(fresh.Decode(colourStream.frames[0]), 0);
    std::vector<uint32_t> pixels(32 * 32);
    ConvertTarget target{ConvertTarget::kPixels32, 32, 32, 0, 32 * 4, reinterpret_cast<uint8_t*>(pixels.data())};
    EXPECT_EQ(fresh.Render(32, 32, &target), kVP6AlphaSizeMismatch);
    ASSERT_EQ(VP6DecoderAttachAlpha(fresh.h, nullptr), 0);
    EXPECT_EQ(fresh.Render(32, 32, &target), 0);
}

// Shows a 64 x 48 key frame; its luma rows as shown, to check later that they stayed.
std::vector<uint8_t> ShowPicture(Handle& d, PlaneSet* shown) {
    const Stream a = SmallStream(64, 48, 1);
    if (d.Decode(a.frames[0]) != 0 || d.Render(64, 48) != 0) return {};
    *shown = d.Planes();
    return std::vector<uint8_t>(shown->Y, shown->Y + 47 * d.h->picture.lumaStride + 64);
}

// The handle's picture has the luma of `frame`.
bool ShowsLuma(Handle& d, const DecodedFrame& frame) {
    const PlaneSet now = d.Planes();
    for (int r = 0; r < frame.height; ++r) {
        if (!std::equal(frame.y.begin() + r * frame.width, frame.y.begin() + (r + 1) * frame.width,
                        now.Y + r * d.h->picture.lumaStride)) {
            return false;
        }
    }
    return true;
}

TEST(Vp6DecoderInterface, AnAttachedAlphaHandleDecodesItsLumaAndLeavesItsChromaAlone) {
    const Stream s = SmallStream(32, 32, 4, 5);
    const std::vector<DecodedFrame> expected = DecodeWithOurs(s);
    Handle colour, alpha;
    ASSERT_EQ(alpha.Decode(s.frames[0]), 0);
    ASSERT_EQ(alpha.Render(32, 32), 0);
    ASSERT_EQ(VP6DecoderAttachAlpha(colour.h, alpha.h), 0);
    // The chroma planes of each of the three frames, borders included, as they are now (the
    // frames change roles, not places).
    auto chroma = [&] {
        std::map<const VP6FrameBuffer*, std::vector<uint8_t>> bytes;
        for (const VP6FrameBuffer* f : alpha.h->context()->frames) {
            const uint8_t* first = f->block + static_cast<size_t>(f->lumaStride) * (f->height + 2 * kVP6LumaBorder);
            bytes[f].assign(first, first + 2 * static_cast<size_t>(f->chromaStride) * (f->chromaHeight + 2 * kVP6ChromaBorder));
        }
        return bytes;
    };
    const auto before = chroma();
    for (size_t i = 1; i < s.frames.size(); ++i) {
        ASSERT_EQ(alpha.Decode(s.frames[i]), 0);
        ASSERT_EQ(alpha.Render(32, 32), 0);
        EXPECT_TRUE(ShowsLuma(alpha, expected[i])) << i;
    }
    EXPECT_TRUE(chroma() == before);
}

TEST(Vp6DecoderInterface, PlanesOfTheLastRenderStayReadableAcrossASizeChange) {
    const Stream b = SmallStream(32, 16, 2, 9);
    Handle d;
    PlaneSet before{};
    const std::vector<uint8_t> copy = ShowPicture(d, &before);
    ASSERT_FALSE(copy.empty());
    ASSERT_EQ(d.Decode(b.frames[0]), 0);  // the frame store is made anew
    ASSERT_EQ(d.Decode(b.frames[1]), 0);
    // Still the old picture, in the retired buffers (the sanitizer checks the reads).
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), before.Y));
    EXPECT_EQ(d.Render(64, 48), kVP6BadFrame);  // the new picture is smaller
    ASSERT_EQ(d.Render(32, 16), 0);
    EXPECT_NE(d.Planes().Y, before.Y);
    EXPECT_TRUE(ShowsLuma(d, DecodeWithOurs(b)[1]));
}

TEST(Vp6DecoderInterface, TwoSizeChangesBeforeARenderKeepTheShownPlanesAndLoseNoMemory) {
    const Stream b = SmallStream(32, 16, 1, 9), c = SmallStream(48, 32, 2, 7);
    const std::vector<DecodedFrame> expected = DecodeWithOurs(c);
    const long before = Vp6LiveBlocks();
    {
        Handle d;
        PlaneSet shown{};
        const std::vector<uint8_t> copy = ShowPicture(d, &shown);
        ASSERT_FALSE(copy.empty());
        // The store made for the second size is replaced before anything showed it.
        ASSERT_EQ(d.Decode(b.frames[0]), 0);
        ASSERT_EQ(d.Decode(c.frames[0]), 0);
        ASSERT_EQ(d.Decode(c.frames[1]), 0);
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), shown.Y));
        ASSERT_EQ(d.Render(48, 32), 0);
        EXPECT_TRUE(ShowsLuma(d, expected[1]));
    }
    EXPECT_EQ(Vp6LiveBlocks(), before);
}

TEST(Vp6DecoderInterface, RunningOutOfMemoryFailsTheOpenOrTheNewSizeAndLosesNothing) {
    const Stream a = SmallStream(32, 32, 2), b = SmallStream(48, 32, 1, 9);
    const std::vector<DecodedFrame> expected = DecodeWithOurs(a);
    const long before = Vp6LiveBlocks();
    // Every allocation of an open in turn.
    int failedOpens = 0;
    for (long k = 0;; ++k) {
        Vp6FailAllocation(k);
        VP6DecoderHandle* h = VP6DecoderOpen();
        Vp6FailAllocation(-1);
        if (h != nullptr) {
            VP6DecoderClose(h);
            break;
        }
        ++failedOpens;
        ASSERT_EQ(Vp6LiveBlocks(), before) << k;
    }
    EXPECT_GE(failedOpens, 10);  // the context, the dequantiser, the arrays and three frames
    // Every allocation of the frame store of a new size in turn: the key frame is refused and
    // the store of the old size goes on as before.
    for (long k = 0;; ++k) {
        Handle d;
        ASSERT_EQ(d.Decode(a.frames[0]), 0);
        Vp6FailAllocation(k);
        const int status = d.Decode(b.frames[0]);
        Vp6FailAllocation(-1);
        if (status == 0) break;
        EXPECT_EQ(status, kVP6BadFrame);
        EXPECT_EQ(d.h->context()->codedWidth, 32);
        ASSERT_EQ(d.Decode(a.frames[1]), 0);
        ASSERT_EQ(d.Render(32, 32), 0);
        EXPECT_TRUE(ShowsLuma(d, expected[1])) << k;
    }
    EXPECT_EQ(Vp6LiveBlocks(), before);
}

TEST(Vp6DecoderInterface, AnAlphaStreamThatChangesSizeGetsItsAlphaBack) {
    // The frame adapter's order for codec 5: only the alpha payload is probed, the alpha picture
    // is rendered and attached, then the colour payload is decoded and rendered.
    const Stream small = SmallStream(48, 32, 2, 3), smallAlpha = SmallStream(48, 32, 2, 5);
    const Stream large = SmallStream(64, 48, 4, 3), largeAlpha = SmallStream(64, 48, 4, 5);
    Handle colour, alpha;
    struct Step {
        const std::vector<uint8_t>* picture;
        const std::vector<uint8_t>* alphaPicture;
        bool key;
        int width, height;
    };
    std::vector<Step> steps;
    for (int i = 0; i < 2; ++i) steps.push_back({&small.frames[i], &smallAlpha.frames[i], i == 0, 48, 32});
    for (int i = 0; i < 4; ++i) steps.push_back({&large.frames[i], &largeAlpha.frames[i], i == 0, 64, 48});
    std::vector<int> rendered;
    std::vector<bool> withAlpha;
    for (const Step& s : steps) {
        const std::vector<uint8_t>& a = *s.alphaPicture;
        if (s.key) {
            ASSERT_EQ(VP6DecoderProbe(alpha.h, a.data(), static_cast<int32_t>(a.size()), nullptr, nullptr, nullptr), 0);
        }
        ASSERT_EQ(alpha.Decode(a), 0);
        ASSERT_EQ(alpha.Render(s.width, s.height), 0);
        VP6DecoderAttachAlpha(colour.h, alpha.h);
        ASSERT_EQ(colour.Decode(*s.picture), 0);
        rendered.push_back(colour.Render(s.width, s.height));
        withAlpha.push_back(colour.Planes().A != nullptr && colour.Planes().A == alpha.h->picture.planes->Y);
    }
    EXPECT_EQ(rendered, (std::vector<int>{0, 0, 0, 0, 0, 0}));
    // The first picture of the new size comes before its alpha could be checked against it.
    EXPECT_EQ(withAlpha, (std::vector<bool>{true, true, false, true, true, true}));
}

TEST(Vp6DecoderInterface, RenderingIntoATargetConvertsThePicture) {
    const Stream s = SmallStream(32, 32, 2);
    Handle d;
    for (const auto& f : s.frames) ASSERT_EQ(d.Decode(f), 0);
    std::vector<uint32_t> pixels(32 * 32, 0x12345678u);
    ConvertTarget target{ConvertTarget::kPixels32, 32, 32, 0, 32 * 4, reinterpret_cast<uint8_t*>(pixels.data())};
    ASSERT_EQ(d.Render(32, 32, &target), 0);
    const PlaneSet p = d.Planes();
    const int ls = d.h->picture.lumaStride, cs = d.h->picture.chromaStride;
    // Video-range BT.601 by a float formula; the converter's integer arithmetic is within 2.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const double Y = 1.164383 * (p.Y[y * ls + x] - 16), U = p.U[(y / 2) * cs + x / 2] - 128.0,
                         V = p.V[(y / 2) * cs + x / 2] - 128.0;
            const int r = std::clamp(static_cast<int>(std::lround(Y + 1.596027 * V)), 0, 255);
            const int g = std::clamp(static_cast<int>(std::lround(Y - 0.391762 * U - 0.812968 * V)), 0, 255);
            const int b = std::clamp(static_cast<int>(std::lround(Y + 2.017232 * U)), 0, 255);
            const uint32_t px = pixels[y * 32 + x];
            ASSERT_EQ(px >> 24, 0xFFu);
            ASSERT_NEAR(static_cast<int>((px >> 16) & 255), r, 2) << x << "," << y;
            ASSERT_NEAR(static_cast<int>((px >> 8) & 255), g, 2) << x << "," << y;
            ASSERT_NEAR(static_cast<int>(px & 255), b, 2) << x << "," << y;
        }
    }
    // A luma-only (alpha) handle has no colour to convert.
    Handle alpha;
    ASSERT_EQ(alpha.Decode(s.frames[0]), 0);
    ASSERT_EQ(alpha.Render(32, 32), 0);
    ASSERT_EQ(VP6DecoderAttachAlpha(d.h, alpha.h), 0);
    ASSERT_EQ(alpha.Decode(SmallStream(16, 16, 1).frames[0]), 0);  // a new size: luma-only buffers
    EXPECT_EQ(alpha.Render(16, 16, &target), kVP6ConvertFailed);
}

TEST(Vp6DecoderInterface, TheRowCallbackGetsThePictureAsOneBand) {
    const Stream s = SmallStream(32, 16, 1);
    Handle d;
    ASSERT_EQ(d.Decode(s.frames[0]), 0);
    struct Sink {
        int calls = 0, first = -1, rows = 0;
        uint8_t* y = nullptr;
    } sink;
    auto callback = [](void* p, int32_t first, int32_t rows, uint8_t* const planes[4], int32_t, int32_t) {
        auto* k = static_cast<Sink*>(p);
        ++k->calls;
        k->first = first;
        k->rows = rows;
        k->y = planes[0];
    };
    ASSERT_EQ(VP6DecoderRender(d.h, nullptr, 32, 16, &sink, callback), 0);
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.first, 0);
    EXPECT_EQ(sink.rows, 16);
    EXPECT_EQ(sink.y, d.Planes().Y);
}

}  // namespace
}  // namespace vp6test
