// Pixel buffers: row bytes of every format, the size limits of Init, pixel
// procedures, locking, freeing, shared handles and the guarded fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kestrel/render/bitmap/PixelBuffer.h"

namespace {

uint32_t Argb(RunPixel p) { return uint32_t(p.a) << 24 | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b; }

TEST(PixelBuffer, RowBytesAndSizeLimits) {
    struct Case {
        uint32_t format;
        int32_t w, h;
        bool round32;
        bool ok;
        int32_t rowBytes;
    };
    std::vector<Case> cases = {
        {kPixel32, 1, 1, false, true, 4},
        {kPixel1, 7, 1, false, true, 4},
        {kPixel1, 33, 1, false, true, 8},
        {kPixel2, 17, 1, false, true, 8},
        {kPixel4, 9, 1, false, true, 8},
        {kPixel8, 5, 1, false, true, 8},
        {kPixel16, 3, 1, false, true, 8},
        {kPixel32, 3, 1, true, true, 32},
        {kPixel32, 0, 5, false, false, 0},
        {kPixel32, 32768, 16384, false, false, 131072},  // exactly 2^31 bytes
        {7, 4, 4, false, false, 0},
        {kPixelVideo, 4, 4, false, true, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.w << "x" << c.h);
        PixelBuffer b;
        EXPECT_EQ(c.ok, b.Init(c.format, c.w, c.h, nullptr, c.round32));
        EXPECT_EQ(c.rowBytes, b.RowBytes());
        EXPECT_EQ(c.w, b.Width());
        if (!c.ok || c.format == kPixelVideo) {
            EXPECT_EQ(nullptr, b.Bits());
        }
    }
    // One row less than 2^31 bytes passes this check (the pages are never touched).
    PixelBuffer big;
    EXPECT_TRUE(big.Init(kPixel32, 32768, 16383));
    // An empty buffer samples as opaque black.
    PixelBuffer empty;
    empty.Init(kPixel32, 0, 4);
    EXPECT_EQ(0xFF000000u, Argb(empty.Sample(0, 0)));
}

TEST(PixelBuffer, PixelProcedures) {
    ColourTable t;
    t.count = 4;
    t.entries[1] = 0xFF0000FF;
    t.entries[2] = 0x80800000;
    t.entries[3] = 0xFFFFFFFF;
    PixelBuffer mono, two, four, eight, hi, full;
    mono.Init(kPixel1, 9, 1, &t);
    mono.Bits()[0] = 0x40;  // pixel 1
    two.Init(kPixel2, 5, 1, &t);
    two.Bits()[0] = 0x1B;  // 0, 1, 2, 3
    four.Init(kPixel4, 3, 1, &t);
    four.Bits()[0] = 0x02;  // 0, 2
    four.Bits()[1] = 0x50;  // 5: past the count
    eight.Init(kPixel8, 2, 1, &t);
    eight.Bits()[1] = 3;
    hi.Init(kPixel16, 2, 1);
    uint16_t v[2] = {0x2D6B, 0x316B};  // 11,11,11 and red 12
    std::memcpy(hi.Bits(), v, 4);
    full.Init(kPixel32, 3, 3);
    for (int i = 0; i < 9; ++i) {
        uint32_t p = i == 4 ? 0xFF123456 : 0;
        std::memcpy(full.Bits() + 4 * i, &p, 4);
    }
    struct Case {
        PixelBuffer* b;
        int32_t x, y;
        uint32_t want;
    };
    std::vector<Case> cases = {
        {&mono, 1, 0, 0xFF0000FF}, {&mono, 0, 0, 0},          {&two, 1, 0, 0xFF0000FF},
        {&two, 2, 0, 0x80800000},  {&two, 3, 0, 0xFFFFFFFF}, {&four, 1, 0, 0x80800000},
        {&four, 2, 0, 0},          {&eight, 1, 0, 0xFFFFFFFF}, {&eight, 5, 3, 0xFFFFFFFF},  // clamped
        {&hi, 0, 0, 0xFF5F5F5F},   {&hi, 1, 0, 0xFF5F5F5F},   {&full, 1, 1, 0xFF123456},
        {&full, -4, 1, 0},
    };
    for (const Case& c : cases) {
        c.b->LockBits();
        EXPECT_EQ(c.want, Argb(c.b->Sample(c.x, c.y))) << c.b->Format() << " " << c.x;
        c.b->UnlockBits();
    }
    // Not locked: nothing is read.
    EXPECT_EQ(0u, Argb(full.Sample(1, 1)));
}

TEST(PixelBuffer, AlphaLocksBordersAndFreeing) {
    ColourTable opaque;
    opaque.count = 2;
    opaque.entries[0] = opaque.entries[1] = 0xFFFFFFFF;
    PixelBuffer a;
    a.Init(kPixel8, 2, 2, &opaque);
    EXPECT_FALSE(a.HasAlpha());
    opaque.entries[1] = 0xFEFFFFFF;
    a.Init(kPixel8, 2, 2, &opaque);
    EXPECT_TRUE(a.HasAlpha());

    PixelBuffer b;
    b.Init(kPixel32, 3, 3);
    b.LockBits();
    b.LockBits();
    b.UnlockBits();
    EXPECT_NE(nullptr, b.LockedBits());
    b.UnlockBits();
    EXPECT_EQ(nullptr, b.LockedBits());

    // A transparent border makes edge samples transparent without reading them.
    uint32_t centre = 0xFF00FF00;
    std::memcpy(b.Bits() + b.RowBytes() + 4, &centre, 4);
    b.CheckTransparentBorder();
    EXPECT_TRUE(b.BorderTransparent());
    uint32_t edge = 0x80000000;
    std::memcpy(b.Bits(), &edge, 4);
    b.CheckTransparentBorder();  // already checked: no change until written
    EXPECT_TRUE(b.BorderTransparent());
    b.LockBits(true);
    b.UnlockBits();
    b.CheckTransparentBorder();
    EXPECT_FALSE(b.BorderTransparent());

    // Freeing an external buffer keeps its pixels.
    uint32_t block[4] = {1, 2, 3, 4};
    PixelBuffer ext;
    ext.InitExternal32(reinterpret_cast<uint8_t*>(block), 8, 2, 2);
    ext.FreeBits(true);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(block), ext.Bits());
    b.FreeBits(true);
    EXPECT_EQ(nullptr, b.Bits());
    EXPECT_EQ(0, b.RowBytes());
}

// A new buffer and one reset both carry the frame description of no frame yet, and a reset
// forgets that video frames filled it.
TEST(PixelBuffer, ConstructedAndResetStates) {
    const uint64_t initial[3] = {0, 0, 0x0000000100000001u};
    PixelBuffer b;
    EXPECT_TRUE(std::equal(std::begin(initial), std::end(initial), b.frameInfo));
    EXPECT_FALSE(b.producerFilled);
    b.Init(kPixel32, 2, 2);
    std::fill(std::begin(b.frameInfo), std::end(b.frameInfo), 7u);
    b.producerFilled = true;
    b.FreeBits(true);
    b.Reset(true);
    EXPECT_TRUE(std::equal(std::begin(initial), std::end(initial), b.frameInfo));
    EXPECT_FALSE(b.producerFilled);
    EXPECT_EQ(0, b.Width());
    EXPECT_EQ(nullptr, b.Bits());
}

TEST(PixelBuffer, SharedHandles) {
    auto* b = new PixelBuffer;
    b->Init(kPixel32, 2, 2);
    PixelBufferHandle* h = PixelBufferHandle::Share(b);
    EXPECT_EQ(h, PixelBufferHandle::Share(b));
    EXPECT_EQ(2, h->refCount);
    // The movie freed the character: when one holder is left, the pixels go.
    b->MarkFreeWhenUnreferenced();
    h->Release(false);
    EXPECT_EQ(nullptr, b->Bits());
    EXPECT_EQ(b, h->target);
    h->Release(false);  // the last reference destroys the buffer (ASan checks the rest)

    PixelBuffer kept;
    PixelBufferHandle* k = PixelBufferHandle::Share(&kept);
    k->Release(true);  // detached: the buffer lives on
    EXPECT_EQ(nullptr, kept.SharedHandle());

    // Detached while another holder is left: that holder's reference names no buffer, and the
    // buffer hands it out no more (its destruction leaves the reference alone).
    k = PixelBufferHandle::Share(&kept);
    PixelBufferHandle::Share(&kept);
    k->Release(true);
    EXPECT_EQ(nullptr, k->target);
    EXPECT_EQ(nullptr, kept.SharedHandle());
    k->Release(false);
}

TEST(PixelBufferDeathTest, ACorruptedFieldStopsTheProcess) {
    EXPECT_DEATH(
        {
            PixelBuffer b;
            b.Init(kPixel32, 2, 2);
            b.CorruptWidthForTest();
            (void)b.Width();
        },
        "");
}

}  // namespace
