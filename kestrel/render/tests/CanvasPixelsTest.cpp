// Canvas pixel routines: alpha scaling, fills, copy clipping, the row-combine procedures,
// rectangle copies with and without an alpha canvas and on the workers, and the canvas
// colour transform.
#include <gtest/gtest.h>

#include "core/BackgroundWorkerPool.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/swf/SwfRecords.h"

using namespace bmptest;

namespace {

// Worker pools take their records from the page heap.
class CanvasWorkers : public CoreHeapFixture {};

TEST(CanvasPixels, ScaleAndUnpremultiply) {
    struct Case {
        uint32_t pixel, factor, scaled;
    };
    // The factor runs from 0 to 255, and 255 has to give the pixel back unchanged. A bare multiply
    // and shift would miss that, and would also turn 255 at factor 128 into 255 x 128 >> 8 = 127,
    // where 128 is expected here.
    const Case scale[] = {
        {0x12345678, 0x1FF, 0x12345678},  // only the low byte counts: 255
        {0x12345678, 0x100, 0},           // 0
        {0xFFFFFFFF, 128, 0x80808080},    // 255 -> 128
        {0x80808080, 128, 0x40404040},    // 128 -> 64
    };
    for (const Case& c : scale) EXPECT_EQ(c.scaled, ScalePixelAlpha(c.pixel, c.factor)) << std::hex << c.pixel;
    struct Un {
        uint32_t pixel, straight;
    };
    // The last row shows why the result is clamped: with the reciprocal 510 for alpha 0x80, red
    // 255 gives (255 x 510 + 127) >> 8 = 508, which would spill into the alpha byte if it were not
    // held at 255.
    const Un un[] = {
        {0, 0},
        {0x80400000, 0x807F0000},  // reciprocal 510: (64 x 510 + 127) >> 8 = 127
        {0xFF123456, 0xFF123456},
        {0x00FF0000, 0x00000000},  // alpha 0 with colour: colour 0
        {0x80FF0000, 0x80FF0000},  // red above its alpha saturates, alpha untouched
    };
    for (const Un& c : un) EXPECT_EQ(c.straight, UnpremultiplyPixel(c.pixel)) << std::hex << c.pixel;
    // 540 degrees is a turn and a half, so whole turns have to be dropped: the answer is pi, not 3
    // pi.
    EXPECT_NEAR(3.14159265358979, DegreesToRadians(540), 1e-12);
}

TEST(CanvasPixels, FillClipsToCanvas) {
    auto c = MakeCanvas(4, 3, true);
    // Make takes xmin, xmax, ymin, ymax, and the max edges are exclusive. On a 4 x 3 canvas this
    // rectangle comes down to columns 0 and 1 of rows 1 and 2.
    CanvasFillRect(c.get(), SRECT::Make(-2, 2, 1, 10), 0x11223344);
    std::vector<uint32_t> want = {0, 0, 0, 0, 0x11223344, 0x11223344, 0, 0, 0x11223344, 0x11223344, 0, 0};
    EXPECT_EQ(want, Pixels(c.get()));
    CanvasFillRect(c.get(), SRECT(), 0xFFFFFFFF);  // empty
    EXPECT_EQ(want, Pixels(c.get()));
}

TEST(CanvasPixels, ClipCopyRects) {
    struct Case {
        SRECT src;
        SPOINT at;
        bool ok;
        SRECT outSrc, outDst;
    };
    // Source 10 x 10, destination 8 x 6.
    const Case cases[] = {
        {SRECT::Make(0, 4, 0, 4), {2, 1}, true, SRECT::Make(0, 4, 0, 4), SRECT::Make(2, 6, 1, 5)},
        {SRECT::Make(0, 4, 0, 4), {-3, -1}, true, SRECT::Make(3, 4, 1, 4), SRECT::Make(0, 1, 0, 3)},
        {SRECT::Make(4, 0, 4, 0), {0, 0}, true, SRECT::Make(0, 4, 0, 4), SRECT::Make(0, 4, 0, 4)},  // normalised
        {SRECT::Make(-2, 3, 8, 12), {0, 0}, true, SRECT::Make(0, 3, 8, 10), SRECT::Make(2, 5, 0, 2)},
        {SRECT::Make(0, 4, 0, 4), {8, 0}, false, {}, {}},
        {SRECT::Make(10, 12, 0, 4), {0, 0}, false, {}, {}},
        {SRECT::Make(0, 10, 0, 10), {INT32_MAX - 2, 0}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SRECT s, d;
        // Whatever is cut from one rectangle is cut from the other too. In the second case the
        // point (-3, -1) puts three columns and one row off the canvas, so the source starts at
        // (3, 1) and the destination at (0, 0). In the last case the right edge, INT32_MAX - 2 +
        // 10, does not fit in 32 bits and must be refused instead of wrapping to a negative
        // number.
        bool ok = ClipCopyRects(10, 10, 8, 6, c.src, c.at, &s, &d);
        ASSERT_EQ(c.ok, ok) << c.src.xmin << "," << c.at.x;
        // After a false answer neither output rectangle is looked at, so callers can rely on
        // nothing about their contents.
        if (!ok) continue;
        EXPECT_EQ(c.outSrc.xmin, s.xmin);
        EXPECT_EQ(c.outSrc.xmax, s.xmax);
        EXPECT_EQ(c.outSrc.ymin, s.ymin);
        EXPECT_EQ(c.outSrc.ymax, s.ymax);
        EXPECT_EQ(c.outDst.xmin, d.xmin);
        EXPECT_EQ(c.outDst.xmax, d.xmax);
        EXPECT_EQ(c.outDst.ymin, d.ymin);
        EXPECT_EQ(c.outDst.ymax, d.ymax);
    }
}

// A pair of corresponding rectangles (a in a 10 x 10 surface, b in an 8 x 8 canvas): what one
// clip takes off moves the other's matching edge.
TEST(CanvasPixels, ClipRectPair) {
    struct Case {
        const char* name;
        SRECT a, b;
        bool ok;
        SRECT outA, outB;
    };
    // Large enough to dwarf the canvas, while the full width from -far to far, 2000000000, still
    // fits in a signed 32-bit integer.
    const int32_t far = 1000000000;
    // The first case traced in x: a loses 2 columns on the left, which moves b from 3..11 to
    // 5..11; b then loses 3 on the right to fit 8 columns, which leaves a at 0..3 and b at 5..8.
    // The pair with heights 10 and 5 already fits vertically, so no clip evens them out and the
    // call answers false.
    const Case cases[] = {
        {"both clipped", SRECT::Make(-2, 6, 0, 4), SRECT::Make(3, 11, 5, 9), true, SRECT::Make(0, 3, 0, 3),
         SRECT::Make(5, 8, 5, 8)},
        {"inside", SRECT::Make(1, 4, 2, 5), SRECT::Make(0, 3, 0, 3), true, SRECT::Make(1, 4, 2, 5),
         SRECT::Make(0, 3, 0, 3)},
        {"script-sized", SRECT::Make(-far, far, 0, 2), SRECT::Make(-far, far, 0, 2), true, SRECT::Make(0, 8, 0, 2),
         SRECT::Make(0, 8, 0, 2)},
        {"extents that stay unequal", SRECT::Make(0, 20, 0, 10), SRECT::Make(0, 10, 0, 5), false, {}, {}},
        {"a outside its surface", SRECT::Make(10, 12, 0, 2), SRECT::Make(0, 2, 0, 2), false, {}, {}},
        {"b outside the canvas", SRECT::Make(0, 2, 0, 2), SRECT::Make(8, 10, 0, 2), false, {}, {}},
        {"a of no width", SRECT::Make(3, 3, 0, 2), SRECT::Make(3, 3, 0, 2), false, {}, {}},
        {"b empty", SRECT::Make(0, 2, 0, 2), SRECT(), false, {}, {}},
    };
    auto canvas = MakeCanvas(8, 8, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SRECT a = c.a, b = c.b;
        // Both rectangles are input and output. A refusal may be found after one of them has
        // already been cut, so the routine must not let such a partial result reach the caller.
        ASSERT_EQ(c.ok, ClipRectPair(10, 10, canvas.get(), &a, &b));
        if (!c.ok) {
            EXPECT_EQ(c.a, a);  // left as they were
            EXPECT_EQ(c.b, b);
            continue;
        }
        EXPECT_EQ(c.outA, a);
        EXPECT_EQ(c.outB, b);
    }
}

// Reference for source-over on premultiplied pixels. Weighting by 256 - alpha makes both ends
// exact: alpha 0 gives d x 256 >> 8 = d, and alpha 255 gives d x 1 >> 8 = 0. For 0x80402010 over
// 0xFF0000FF the weight is 128, so blue is 0x10 + 127 = 0x8F and the pixel is 0xFF40208F. The cap
// at 255 keeps an oversized colour from carrying into the next channel.
uint32_t OverOne(uint32_t s, uint32_t d) {
    uint32_t out = 0, inv = 256 - (s >> 24);
    for (int sh = 0; sh < 32; sh += 8)
        out |= std::min<uint32_t>(((s >> sh) & 0xFF) + ((inv * ((d >> sh) & 0xFF)) >> 8), 255) << sh;
    return out;
}

TEST(CanvasPixels, RowProceduresMatchTheirFormulas) {
    InitRowCombineProcs();
    // Going from index 0 to 2 swaps the plain copy for the one that forces alpha to 255; for the
    // blends at 1 and 3 the same step changes nothing.
    EXPECT_EQ(&CopyRow, RowCombineProcs[0]);
    EXPECT_EQ(&BlendRowOver, RowCombineProcs[1]);
    EXPECT_EQ(&CopyRowOpaque, RowCombineProcs[2]);
    EXPECT_EQ(&BlendRowOver, RowCombineProcs[3]);
    // Every length around the four-pixel steps, opaque, clear and mixed groups, and source
    // pixels whose colour exceeds their alpha (the sum saturates at 255).
    uint32_t state = 7;
    for (int32_t n = 0; n <= 13; ++n)
        for (int kind = 0; kind < 4; ++kind) {
            // One pixel more than the row length: the extra one at index n is a guard that shows a
            // write past the end. It also keeps the vectors non-empty when n is 0.
            std::vector<uint32_t> s(size_t(n) + 1), d(size_t(n) + 1);
            for (int32_t i = 0; i <= n; ++i) {
                d[size_t(i)] = RandomPremultiplied(state);
                uint32_t p = RandomPremultiplied(state);
                s[size_t(i)] = kind == 0 ? p | 0xFF000000 : kind == 1 ? 0 : kind == 2 ? p : p | 0x00F0F0F0;
            }
            // The blend works in place, so the expected row has to be computed from a copy of the
            // destination taken beforehand. Its last pixel stays as it was, which makes the
            // comparison cover the guard too.
            std::vector<uint32_t> want = d;
            for (int32_t i = 0; i < n; ++i) want[size_t(i)] = OverOne(s[size_t(i)], d[size_t(i)]);
            RowCombine r{d.data(), s.data(), n};
            BlendRowOver(&r);
            EXPECT_EQ(want, d) << "n " << n << " kind " << kind;
            std::vector<uint32_t> o(size_t(n) + 1, 5);
            RowCombine ro{o.data(), s.data(), n};
            CopyRowOpaque(&ro);
            for (int32_t i = 0; i < n; ++i) EXPECT_EQ(s[size_t(i)] | 0xFF000000, o[size_t(i)]);
            EXPECT_EQ(5u, o[size_t(n)]);
        }
}

// Both blend paths against the per-channel formula for every source alpha against every
// destination value, with valid and oversized source colours, in rows whose lengths and
// starting offsets cover the eight- and four-pixel steps and the pixels left over, and whose
// groups mix opaque, clear and translucent pixels.
TEST(CanvasPixels, BlendPathsMatchTheFormulaForEveryAlpha) {
    uint32_t state = 21;
    // The low bits of this kind of generator repeat after short cycles, so they are dropped. What
    // remains is a 24-bit number.
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    std::vector<uint32_t> src, dst;
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t c = next();
            bool valid = (v & 3) != 0;
            // The remainder by a + 1 keeps a channel within 0..a, as premultiplied colour
            // requires, and is defined for a = 0 as well. When v is a multiple of 4 the channel
            // keeps its raw value and may exceed the alpha.
            auto channel = [&](int sh) { return valid ? ((c >> sh) & 0xFF) % (a + 1) : (c >> sh) & 0xFF; };
            src.push_back(a << 24 | channel(0) << 16 | channel(8) << 8 | channel(16));
            // Each of the four expressions takes all 256 values as v runs, so for each source
            // alpha every channel meets every destination value, with a different one in each
            // channel of a pixel.
            dst.push_back(v << 24 | (v ^ 0x5A) << 16 | (255 - v) << 8 | v);
        }
    // Mixed groups: runs where opaque and clear pixels (and clear ones with stray colour)
    // fall at every position of a group.
    for (int i = 0; i < 4096; ++i) {
        uint32_t k = next() % 5, p = next();
        // Alpha 0 alone does not make a pixel a no-op: its stray colour is still added to the
        // destination. A blend path that skips a group must therefore test for whole pixels of 0,
        // not just for clear alpha.
        src.push_back(k == 0 ? p | 0xFF000000 : k == 1 ? 0 : k == 2 ? p & 0x00FFFFFF : p);
        // A single draw leaves the top byte empty; the second one, shifted up by 8, gives the
        // destination alpha random bits too.
        dst.push_back(next() ^ next() << 8);
    }
    struct Path {
        const char* name;
        RowCombineProc proc;
    };
    // The SSE2 routine is also called directly, so it is checked whichever path the general entry
    // takes.
    const Path paths[] = {{"dispatched", &BlendRowOver}, {"SSE2", &BlendRowOverSSE2}};
    // One round of these lengths uses 1174 pixels, 6 more than a multiple of 8, so in the next
    // round each length starts at a different offset within a group of eight.
    const int32_t rowLengths[] = {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 63, 1000};
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        // A fresh copy for each path, since the blend overwrites its destination.
        std::vector<uint32_t> d = dst;
        size_t at = 0, row = 0;
        while (at < src.size()) {
            // The last row is cut to the pixels that are left, so the walk ends exactly at the end
            // of the data.
            int32_t n = int32_t(std::min<size_t>(size_t(rowLengths[row++ % std::size(rowLengths)]), src.size() - at));
            RowCombine r{d.data() + at, src.data() + at, n};
            path.proc(&r);
            at += size_t(n);
        }
        // Counts all mismatches, while the messages stop after the first five to keep a broken
        // path from printing thousands of lines.
        size_t wrong = 0;
        for (size_t i = 0; i < src.size(); ++i)
            if (d[i] != OverOne(src[i], dst[i]) && ++wrong <= 5)
                ADD_FAILURE() << std::hex << "src " << src[i] << " dst " << dst[i] << " got " << d[i] << " want "
                              << OverOne(src[i], dst[i]);
        EXPECT_EQ(0u, wrong);
    }
}

TEST(CanvasPixels, CopyCases) {
    const uint32_t half = 0x80402010;  // premultiplied, alpha 0x80
    struct Case {
        const char* name;
        bool srcTransparent, dstTransparent, copyAlpha;
        uint32_t src, dst;
        int alphaCanvas;  // -1 none, else the alpha of every alpha-canvas pixel
        uint32_t want;
    };
    // The opaque source has 0 in its top byte, which is ignored: the copy writes alpha 0xFF. An
    // alpha canvas scales the source first, so a clear one leaves the destination alone when
    // blending but writes 0 when replacing. At 0x80, alpha 255 becomes 255 x 128 >> 8 = 127 and
    // red 0x80 becomes 0x40, while 255 must leave the pixel exactly as it was.
    const Case cases[] = {
        {"transparent over transparent, replace", true, true, true, half, 0xFF0000FF, -1, half},
        {"transparent over transparent, blend", true, true, false, half, 0xFF0000FF, -1, OverOne(half, 0xFF0000FF)},
        {"opaque into transparent", false, true, false, 0x00112233, 0, -1, 0xFF112233},
        {"transparent into opaque", true, false, false, half, 0xFF0000FF, -1, OverOne(half, 0xFF0000FF)},
        {"clear alpha canvas, blend", true, true, false, half, 0x80808080, 0, 0x80808080},
        {"clear alpha canvas, replace", true, true, true, half, 0x80808080, 0, 0},
        {"half alpha canvas, replace", true, true, true, 0xFF804020, 0, 0x80, 0x7F402010},
        {"full alpha canvas, replace", true, true, true, half, 0, 255, half},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = MakeCanvas(3, 2, c.srcTransparent);
        auto dst = MakeCanvas(3, 2, c.dstTransparent);
        Fill(src.get(), std::vector<uint32_t>(6, c.src));
        Fill(dst.get(), std::vector<uint32_t>(6, c.dst));
        auto alpha = MakeCanvas(3, 2, true);
        if (c.alphaCanvas >= 0) Fill(alpha.get(), std::vector<uint32_t>(6, uint32_t(c.alphaCanvas) << 24));
        SPOINT origin{};
        SurfaceLock lock;
        SurfaceLock::Begin(&lock, src.get());
        SRECT out;
        // The alpha canvas and its origin go together: either both are given or both are null.
        SurfaceLock::CopyPixelsTo(&lock, dst.get(), SRECT::Make(0, 3, 0, 2), origin,
                                  c.alphaCanvas >= 0 ? alpha.get() : nullptr, c.alphaCanvas >= 0 ? &origin : nullptr,
                                  c.copyAlpha, &out);
        SurfaceLock::End(&lock);
        EXPECT_EQ(std::vector<uint32_t>(6, c.want), Pixels(dst.get()));
        EXPECT_EQ(3, out.xmax);
    }
}

TEST(CanvasPixels, CopyToNegativePointTakesTheMatchingPart) {
    auto src = MakeCanvas(3, 3, true);
    auto dst = MakeCanvas(3, 3, true);
    std::vector<uint32_t> px;
    for (uint32_t i = 0; i < 9; ++i) px.push_back(0xFF000000 | i);
    Fill(src.get(), px);
    SurfaceLock lock;
    SurfaceLock::Begin(&lock, src.get());
    // Moving by (-1, -2) drops the first column and the first two rows, so source pixel (1, 2),
    // number 7, lands at (0, 0) with number 8 beside it. The other destination pixels must stay 0.
    SurfaceLock::CopyPixelsTo(&lock, dst.get(), SRECT::Make(0, 3, 0, 3), SPOINT{-1, -2}, nullptr, nullptr, true,
                              nullptr);
    std::vector<uint32_t> want = {0xFF000007, 0xFF000008, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(want, Pixels(dst.get()));
}

// A copy within one canvas onto an overlapping area gives what a copy from a snapshot gives,
// whichever way it shifts; walking rows top to bottom would smear a downward move.
TEST(CanvasPixels, OverlappingCopyWithinOneCanvas) {
    // Vertical shifts depend on the order of rows, sideways ones on the order within a row: for
    // {1, 0}, copying pixel by pixel from the left would read pixels it had just written.
    const SPOINT shifts[] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {1, 1}, {-2, -1}};
    for (bool blend : {false, true})
        for (SPOINT at : shifts) {
            SCOPED_TRACE(testing::Message() << at.x << "," << at.y << " blend " << blend);
            auto c = MakeCanvas(6, 5, true);
            uint32_t state = 11;
            std::vector<uint32_t> px;
            for (int i = 0; i < 30; ++i) px.push_back(RandomPremultiplied(state));
            Fill(c.get(), px);
            auto snapshot = MakeCanvas(6, 5, true);
            Fill(snapshot.get(), px);
            auto expected = MakeCanvas(6, 5, true);
            Fill(expected.get(), px);
            SRECT area = SRECT::Make(1, 5, 1, 4);
            // Shift (1, 1) lands on 2..6 by 2..5, right up to the canvas edges. Shift (-2, -1)
            // starts at column -1, so that copy is clipped as well as overlapping.
            SPOINT to{1 + at.x, 1 + at.y};
            SurfaceLock lock;
            SurfaceLock::Begin(&lock, snapshot.get());
            SurfaceLock::CopyPixelsTo(&lock, expected.get(), area, to, nullptr, nullptr, !blend, nullptr);
            SurfaceLock::Begin(&lock, c.get());
            SurfaceLock::CopyPixelsTo(&lock, c.get(), area, to, nullptr, nullptr, !blend, nullptr);
            EXPECT_EQ(Pixels(expected.get()), Pixels(c.get()));
        }
}

TEST_F(CanvasWorkers, CopyBandsGiveTheSamePixels) {
    // 300 x 300 = 90000 pixels: above the banding threshold.
    auto src = MakeCanvas(300, 300, true);
    uint32_t state = 3;
    std::vector<uint32_t> px;
    for (int i = 0; i < 300 * 300; ++i) px.push_back(RandomPremultiplied(state));
    Fill(src.get(), px);
    auto alpha = MakeCanvas(300, 300, true);
    std::vector<uint32_t> ap;
    for (int i = 0; i < 300 * 300; ++i) ap.push_back(RandomPremultiplied(state));
    Fill(alpha.get(), ap);
    std::vector<std::vector<uint32_t>> results;
    for (int32_t processors : {1, 3, 8}) {
        BackgroundWorkerPool pool(nullptr, processors);
        auto dst = MakeCanvas(300, 300, true);
        // Blending over a translucent destination makes the result depend on each pixel being done
        // exactly once: a row missed or blended twice where bands meet would differ.
        Fill(dst.get(), std::vector<uint32_t>(300 * 300, 0x80102030));
        SurfaceLock lock;
        SurfaceLock::Begin(&lock, src.get());
        SPOINT at{0, 0};
        SurfaceLock::CopyPixelsTo(&lock, dst.get(), SRECT::Make(0, 300, 0, 300), at, alpha.get(), &at, false, nullptr,
                                  &pool);
        results.push_back(Pixels(dst.get()));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

// Multipliers are in 1/256 units, so the default 256 with offset 0 leaves red as it is. With flags
// 0 the terms are ignored, even if they are all zero.
ColorTransform Cx(int16_t am, int16_t ao, int16_t rm = 256, int16_t ro = 0, uint32_t flags = 3) {
    ColorTransform c;
    c.flags = flags;
    c.multiply[ColorTransform::kAlpha] = am;
    c.add[ColorTransform::kAlpha] = ao;
    c.multiply[ColorTransform::kRed] = rm;
    c.add[ColorTransform::kRed] = ro;
    return c;
}

TEST(CanvasColorTransform, Cases) {
    struct Case {
        const char* name;
        bool transparent;
        ColorTransform cx;
        uint32_t before, after;
    };
    // Colours are stored premultiplied, so they follow the alpha: an offset of -128 takes alpha
    // from 255 to 127, and red 0xFF drops to 0x7F with it. For the same reason a red offset cannot
    // colour a clear pixel, whose channels have to stay at 0. On an opaque pixel 0x10 + 255 is
    // held at 0xFF.
    const Case cases[] = {
        {"flags 0", true, Cx(0, 0, 0, 0, 0), 0x80402010, 0x80402010},
        {"alpha x 128", true, Cx(128, 0), 0xFF804020, 0x7F402010},
        {"alpha x 300 is 256", true, Cx(300, 0), 0x80402010, 0x80402010},
        {"alpha x -10 is 0", true, Cx(-10, 0), 0x80402010, 0},
        {"red +255 keeps clear pixels clear", true, Cx(256, 0, 256, 255), 0, 0},
        {"red +255 on opaque", false, Cx(256, 0, 256, 255), 0xFF102030, 0xFFFF2030},
        {"red x 0.5 on opaque", false, Cx(256, 0, 128, 0), 0xFF802030, 0xFF402030},
        {"alpha offset -128 on opaque", true, Cx(256, -128), 0xFFFF0000, 0x7F7F0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = MakeCanvas(3, 2, c.transparent);
        Fill(canvas.get(), std::vector<uint32_t>(6, c.before));
        CanvasApplyColorTransform(canvas.get(), SRECT::Make(0, 3, 0, 2), c.cx);
        EXPECT_EQ(std::vector<uint32_t>(6, c.after), Pixels(canvas.get()));
    }
}

// Every pixel goes through the channel tables: a rectangle transformed whole gives what its
// columns transformed one by one give (rows of 16 pixels or more have a faster path in the
// rasterizer that comes within a unit or two of the tables).
TEST(CanvasColorTransform, TheResultDoesNotDependOnTheRectanglesWidth) {
    uint32_t state = 9;
    std::vector<uint32_t> px;
    for (int i = 0; i < 64 * 16; ++i) px.push_back(RandomPremultiplied(state));
    // The sets include offsets of both signs and a red multiplier above 256, so channels are
    // pushed towards both ends of their range.
    const ColorTransform transforms[] = {Cx(200, 10, 300, -20), Cx(128, 0, 256, 40), Cx(256, -30, 100, 0)};
    for (const ColorTransform& cx : transforms) {
        auto whole = MakeCanvas(64, 16, true);
        Fill(whole.get(), px);
        CanvasApplyColorTransform(whole.get(), SRECT::Make(0, 64, 0, 16), cx);
        auto columns = MakeCanvas(64, 16, true);
        Fill(columns.get(), px);
        // Rows one pixel wide can never qualify for a path meant for 16 pixels or more, which
        // makes this canvas the reference for the whole-rectangle call.
        for (int32_t x = 0; x < 64; ++x) CanvasApplyColorTransform(columns.get(), SRECT::Make(x, x + 1, 0, 16), cx);
        EXPECT_EQ(Pixels(columns.get()), Pixels(whole.get()));
    }
}

TEST_F(CanvasWorkers, ColorTransformPartlyOutsideAndAnyWorkerCount) {
    auto c = MakeCanvas(3, 2, true);
    Fill(c.get(), std::vector<uint32_t>(6, 0xFF804020));
    // Columns 2..9 and rows -4..1 meet the 3 x 2 canvas in one pixel, column 2 of row 0, which is
    // index 2 in the expected list.
    CanvasApplyColorTransform(c.get(), SRECT::Make(2, 9, -4, 1), Cx(128, 0));
    std::vector<uint32_t> want(6, 0xFF804020);
    want[2] = 0x7F402010;
    EXPECT_EQ(want, Pixels(c.get()));

    uint32_t state = 5;
    std::vector<uint32_t> px;
    // 61 rows divide evenly by neither 2 nor 8, so the work cannot be split into equal shares of
    // whole rows.
    for (int i = 0; i < 97 * 61; ++i) px.push_back(RandomPremultiplied(state));
    std::vector<std::vector<uint32_t>> results;
    for (int32_t processors : {1, 2, 8}) {
        BackgroundWorkerPool pool(nullptr, processors);
        auto canvas = MakeCanvas(97, 61, true);
        Fill(canvas.get(), px);
        CanvasApplyColorTransform(canvas.get(), SRECT::Make(0, 97, 0, 61), Cx(200, 10, 300, -20), &pool);
        results.push_back(Pixels(canvas.get()));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
    // Without this check, a transform that did nothing would also give equal results for all
    // worker counts.
    EXPECT_NE(px, results[0]);
}

}  // namespace

