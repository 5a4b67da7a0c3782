/*
 * Checks PngWriter by decoding what it writes and comparing colour type, filter bytes and pixels.
 * Small canvases are filled through SetPixel, written whole into memory by Seekable or Chunked,
 * and read back with pngtest::Decode. The seekable path has a fast and a slow form, the chunked
 * one hands its bytes to a sink, and the larger image is used to hold their results against each
 * other. Refused rectangles and a failing sink are covered as well.
 */
#include "kestrel/debugger/profiler/PngWriter.h"

#include "PngTestSupport.h"
#include "kestrel/platform/host/Canvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using pngtest::Decode;
using pngtest::DecodedPng;

// Premultiplied BGRA pixels set by hand.
std::unique_ptr<CGBitmapCanvas> MakeCanvas(int32_t w, int32_t h, uint32_t format) {
    auto canvas = std::make_unique<CGBitmapCanvas>(nullptr, w, h, format, 0);
    EXPECT_TRUE(canvas->CreateBacking());
    return canvas;
}

void SetPixel(Canvas& c, int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    c.LockBits(nullptr);
    uint8_t* p = c.GetBits() + y * c.GetRowBytes() + x * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = a;
    c.UnlockBits(false);
}

// A gradient with some noise so that every filter type has rows it wins.
void Paint(Canvas& c, bool opaque) {
    uint32_t seed = 12345;
    for (int32_t y = 0; y < c.Height(); ++y)
        for (int32_t x = 0; x < c.Width(); ++x) {
            // The fixed seed makes the noise the same on each run.
            seed = seed * 1103515245u + 12345u;
            const uint8_t a = opaque ? 255 : uint8_t(128 + (x % 128));
            // Stored colours are multiplied by alpha, so none exceeds a: with a = 128, v = 255
            // gives 128 and v = 100 gives 50.
            const auto pm = [&](int v) { return uint8_t(v * a / 255); };
            SetPixel(c, x, y, pm(x * 3 % 256), pm(y * 5 % 256), pm(y % 7 == 0 ? (seed >> 24) : x ^ y), a);
        }
}

class MemorySink : public PngImageSink {
public:
    bool BeginImage(Canvas*) override { return began = true; }
    bool WriteImageBytes(const uint8_t* b, size_t n) override {
        // Writes are counted only when failAfter is set. With failAfter = 4 the counts 0 to 3 pass
        // and the fifth write fails.
        if (failAfter >= 0 && writes++ >= failAfter) return false;
        bytes.insert(bytes.end(), b, b + n);
        return true;
    }
    bool EndImage() override { return ended = true; }
    std::vector<uint8_t> bytes;
    bool began = false, ended = false;
    int failAfter = -1, writes = 0;
};

class MemoryStream : public PngOutputStream {
public:
    bool Begin(Canvas*) override { return true; }
    bool Write(const uint8_t* b, size_t n) override {
        // Grows only past the end, so a write after seeking back replaces bytes in place instead
        // of inserting them.
        if (at + n > bytes.size()) bytes.resize(at + n);
        std::memcpy(bytes.data() + at, b, n);
        at += n;
        return true;
    }
    uint64_t Tell() override { return at; }
    void Seek(uint64_t p) override { at = p; }
    bool Finish() override { return true; }
    std::vector<uint8_t> bytes;
    uint64_t at = 0;
};

DecodedPng Seekable(Canvas& c, bool fast) {
    MemoryStream out;
    // The rectangle's arguments run left, right, top, bottom.
    EXPECT_TRUE(PngWriter::WriteSeekable(&c, SRECT::Make(0, c.Width(), 0, c.Height()), &out, fast));
    return Decode(out.bytes);
}

DecodedPng Chunked(Canvas& c, MemorySink* sink) {
    EXPECT_TRUE(PngWriter::WriteChunked(&c, SRECT::Make(0, c.Width(), 0, c.Height()), sink));
    return Decode(sink->bytes);
}

TEST(PngWriter, TheColourTypeFollowsTheCanvasAndItsPixels) {
    auto opaqueWithAlpha = MakeCanvas(3, 2, kCanvasPremultiplied32);
    Paint(*opaqueWithAlpha, true);
    // Only the slow seekable path drops an alpha channel that is 255 throughout; the fast and
    // chunked paths keep it on this canvas format.
    EXPECT_EQ(Seekable(*opaqueWithAlpha, false).colourType, 2);
    EXPECT_EQ(Seekable(*opaqueWithAlpha, true).colourType, 6);
    MemorySink sink;
    EXPECT_EQ(Chunked(*opaqueWithAlpha, &sink).colourType, 6);
    auto opaque = MakeCanvas(3, 2, kCanvasOpaque32);
    Paint(*opaque, true);
    EXPECT_EQ(Seekable(*opaque, true).colourType, 2);
    MemorySink opaqueSink;
    EXPECT_EQ(Chunked(*opaque, &opaqueSink).colourType, 2);
}

TEST(PngWriter, ColoursAreUnpremultipliedAndClamped) {
    auto c = MakeCanvas(2, 1, kCanvasPremultiplied32);
    SetPixel(*c, 0, 0, 64, 0, 0, 128);
    SetPixel(*c, 1, 0, 1, 0, 0, 1);
    for (bool fast : {false, true}) {
        const DecodedPng d = Seekable(*c, fast);
        ASSERT_TRUE(d.ok);
        // 64 * 255 / 128 is 127.5 and must come out as 128, so the division has to round. Red 1 at
        // alpha 1 is full red, 255.
        EXPECT_EQ(std::vector<uint8_t>(d.rows.begin(), d.rows.end()),
                  (std::vector<uint8_t>{128, 0, 0, 128, 255, 0, 0, 1}));
    }
}

TEST(PngWriter, AOnePixelImageIsAFilterByteAndThreeColourBytes) {
    auto c = MakeCanvas(1, 1, kCanvasOpaque32);
    SetPixel(*c, 0, 0, 10, 20, 30, 255);
    MemorySink sink;
    const DecodedPng chunked = Chunked(*c, &sink);
    ASSERT_TRUE(chunked.ok);
    EXPECT_EQ(chunked.raw, (std::vector<uint8_t>{0, 10, 20, 30}));
    EXPECT_TRUE(sink.began && sink.ended);
    const DecodedPng seekable = Seekable(*c, false);
    ASSERT_TRUE(seekable.ok);
    EXPECT_EQ(seekable.raw, (std::vector<uint8_t>{0, 10, 20, 30}));
    EXPECT_EQ(seekable.idatChunks, 1);
}

TEST(PngWriter, BothWritersGiveThePixelsBackOfALargerImage) {
    for (bool opaque : {true, false}) {
        auto c = MakeCanvas(97, 61, kCanvasPremultiplied32);
        Paint(*c, opaque);
        MemorySink sink;
        const DecodedPng chunked = Chunked(*c, &sink);
        const DecodedPng best = Seekable(*c, false);
        const DecodedPng fast = Seekable(*c, true);
        ASSERT_TRUE(chunked.ok && best.ok && fast.ok);
        EXPECT_GT(chunked.idatChunks, 1);  // handed on as it went
        // For opaque pixels best has three bytes per pixel and chunked has four, so their rows
        // can't be compared directly.
        if (!opaque) {
            EXPECT_EQ(best.rows, chunked.rows);
        }
        EXPECT_EQ(fast.rows, chunked.rows);
        bool filtered = false;
        // Each row in raw starts with its filter byte, so rows lie width * bytes per pixel + 1
        // apart: 97 * 4 + 1 = 389 with alpha, 292 without.
        for (uint32_t y = 0; y < best.height; ++y) filtered = filtered || best.raw[y * (best.width * (opaque ? 3 : 4) + 1)] != 0;
        EXPECT_TRUE(filtered);
    }
}

TEST(PngWriter, FailuresAndRectanglesOutsideTheCanvasWriteNothingFurther) {
    auto c = MakeCanvas(20, 20, kCanvasPremultiplied32);
    Paint(*c, false);
    MemorySink failing;
    failing.failAfter = 4;  // the signature, the header and the first data chunk's head
    EXPECT_FALSE(PngWriter::WriteChunked(c.get(), SRECT::Make(0, 20, 0, 20), &failing));
    EXPECT_FALSE(failing.ended);
    // A write that fails midway must still give back its lock on the canvas.
    EXPECT_EQ(c->LockCount(), 0);
    // One column too wide, one starting left of the canvas, one with no width, and a default
    // rectangle: each must be refused before a byte is written.
    for (const SRECT& r : {SRECT::Make(0, 21, 0, 20), SRECT::Make(-1, 5, 0, 5), SRECT::Make(5, 5, 0, 5), SRECT()}) {
        MemorySink sink;
        MemoryStream out;
        EXPECT_FALSE(PngWriter::WriteChunked(c.get(), r, &sink));
        EXPECT_FALSE(PngWriter::WriteSeekable(c.get(), r, &out, false));
        EXPECT_TRUE(sink.bytes.empty() && out.bytes.empty());
    }
    EXPECT_EQ(c->LockCount(), 0);
}

}  // namespace
