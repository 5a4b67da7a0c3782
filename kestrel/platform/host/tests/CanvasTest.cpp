/*
 * Checks how canvases count locks, clamp areas to their bounds and hand out pixel memory, partly
 * through a fake canvas whose bytes the tests read directly. Window tests watch the parent's lock
 * count to see when a sub-canvas takes and returns its hold. Attachment tests count destructor
 * calls in integers owned by the test. The rest covers storage: row padding, alignment, refused
 * formats and sizes, and pixels shared with cairo.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <memory>

#include "kestrel/platform/host/Canvas.h"

namespace {

// A canvas over memory of the test's own, to watch the lock protocol.
class MemoryCanvas : public Canvas {
public:
    // The 0xAB fill tells untouched bytes from cleared ones. The base is built before mem exists,
    // so the pixel pointer is set in the body. Rows are unpadded: 8 pixels give 32 bytes.
    MemoryCanvas(int32_t w, int32_t h, uint32_t format) : Canvas(nullptr, w, h, format, 0), mem(size_t(w * h * 4), 0xAB) {
        SetBits(mem.data());
        SetRowBytes(w * 4);
    }
    bool IsValid() const override { return true; }
    bool PlatformLockBits() override {
        // Counts calls that reach the platform step, which a nested LockBits must not do.
        ++platformLocks;
        return Canvas::PlatformLockBits();
    }
    void PlatformUnlockBits(bool) override { ++platformUnlocks; }
    std::vector<uint8_t> mem;
    int platformLocks = 0, platformUnlocks = 0;
};

TEST(Canvas, LockClampsAndNests) {
    MemoryCanvas c(8, 8, kCanvasPremultiplied32);
    // The arguments run xmin, xmax, ymin, ymax, so -5..10 on both axes is cut to 0..8.
    SRECT a = SRECT::Make(-5, 10, -5, 10);
    EXPECT_TRUE(c.LockBits(&a));
    EXPECT_EQ(SRECT::Make(0, 8, 0, 8), c.LockRect());
    SRECT b = SRECT::Make(1, 2, 1, 2);
    EXPECT_TRUE(c.LockBits(&b));  // nested: area ignored
    EXPECT_EQ(SRECT::Make(0, 8, 0, 8), c.LockRect());
    EXPECT_EQ(1, c.platformLocks);
    // The first unlock merely undoes the nesting, so the bits stay available; the second reaches
    // the platform and clears the pointer, while the row size survives.
    c.UnlockBits(false);
    EXPECT_EQ(0, c.platformUnlocks);
    EXPECT_NE(nullptr, c.GetBits());
    c.UnlockBits(false);
    EXPECT_EQ(1, c.platformUnlocks);
    EXPECT_EQ(nullptr, c.GetBits());
    EXPECT_EQ(32, c.GetRowBytes());
}

TEST(Canvas, EmptyLockAreaFails) {
    MemoryCanvas c(8, 8, kCanvasPremultiplied32);
    // Clamping x 10..20 to a width of 8 leaves xmin 10 above xmax 8, which is empty. The lock is
    // refused and not counted, yet LockRect keeps the clamped values.
    SRECT a = SRECT::Make(10, 20, 0, 5);
    EXPECT_FALSE(c.LockBits(&a));
    EXPECT_EQ(0, c.LockCount());
    EXPECT_EQ(8, c.LockRect().xmax);
    EXPECT_EQ(10, c.LockRect().xmin);
}

TEST(Canvas, ClearRectClearsOnlyTheCanvas) {
    MemoryCanvas c(4, 4, kCanvasPremultiplied32);
    // Clamped to x 2..4 and y 0..1, this covers two pixels, bytes 8 to 15 of the first row.
    SRECT a = SRECT::Make(2, 100, -3, 1);
    c.ClearRect(&a);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            bool cleared = x >= 2 && y < 1;
            EXPECT_EQ(cleared ? 0 : 0xAB, c.mem[size_t(y * 16 + x * 4)]) << x << "," << y;
        }
    // With format value 7 ClearRect leaves the memory as it was.
    MemoryCanvas other(2, 2, 7);
    other.ClearRect(nullptr);
    EXPECT_EQ(0xAB, other.mem[0]);
}

TEST(Canvas, SubCanvasWindowsAndHoldsItsParent) {
    CGBitmapCanvas parent(nullptr, 10, 10, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(parent.CreateBacking());
    SRECT r = SRECT::Make(2, 6, 3, 7);
    {
        SubCanvas sub(&parent, &r);
        EXPECT_EQ(4, sub.Width());
        EXPECT_EQ(4, sub.Height());
        // The hold comes from the window's constructor and lasts until its destructor, whatever
        // locks the window itself takes and returns.
        EXPECT_EQ(1, parent.LockCount());
        ASSERT_TRUE(sub.LockBits(nullptr));
        // The window starts at x 2, y 3: three parent rows down and two 4-byte pixels in.
        EXPECT_EQ(parent.GetBits() + 3 * parent.GetRowBytes() + 2 * 4, sub.GetBits());
        sub.UnlockBits(false);
    }
    EXPECT_EQ(0, parent.LockCount());
}

TEST(Canvas, ASubCanvasGivesBackOnlyAHoldItHad) {
    CGBitmapCanvas parent(nullptr, 4, 4, kCanvasPremultiplied32, 0);  // no pixels yet: no lock
    SRECT r = SRECT::Make(1, 3, 1, 3);
    auto sub = std::make_unique<SubCanvas>(&parent, &r);
    EXPECT_EQ(0, parent.LockCount());
    ASSERT_TRUE(parent.CreateBacking());
    ASSERT_TRUE(parent.LockBits(nullptr));  // a painter's lock, taken after the window was made
    // The window never got a hold, so its end must not consume the painter's. An unconditional
    // unlock here would drop the count to 0 and take the pixels from under the painter.
    sub.reset();
    EXPECT_EQ(1, parent.LockCount());
    EXPECT_NE(nullptr, parent.GetBits());
    parent.UnlockBits(false);
    EXPECT_EQ(0, parent.LockCount());
}

// Records when it goes.
class CountedAttachment : public CanvasAttachment {
public:
    // The counter belongs to the caller and must outlive the attachment, whose destructor writes
    // to it.
    explicit CountedAttachment(int* ended) : ended_(ended) {}
    ~CountedAttachment() override { ++*ended_; }

private:
    int* ended_;
};

TEST(Canvas, AnAttachmentEndsWithItsCanvas) {
    // Declared ahead of the canvases, so the counters still exist when parent is destroyed at the
    // end of the test and its attachment increments parentEnded.
    int parentEnded = 0, replacedEnded = 0, subEnded = 0, captureEnded = 0;
    CGBitmapCanvas parent(nullptr, 4, 4, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(parent.CreateBacking());
    EXPECT_EQ(nullptr, parent.Attachment());
    auto* replaced = new CountedAttachment(&replacedEnded);
    parent.SetAttachment(replaced);
    EXPECT_EQ(replaced, parent.Attachment());
    parent.SetAttachment(new CountedAttachment(&parentEnded));
    EXPECT_EQ(1, replacedEnded);  // a replaced attachment goes at once
    {
        // A window carries an attachment of its own; its end leaves the parent's alone.
        SubCanvas sub(&parent, nullptr);
        sub.SetAttachment(new CountedAttachment(&subEnded));
        EXPECT_EQ(0, subEnded);
    }
    EXPECT_EQ(1, subEnded);
    EXPECT_EQ(0, parentEnded);
    parent.ReleaseBacking();  // the storage goes, the canvas and its attachment stay
    EXPECT_EQ(0, parentEnded);
    {
        CaptureCanvas capture(nullptr, 2, 2, false);
        capture.SetAttachment(new CountedAttachment(&captureEnded));
    }
    EXPECT_EQ(1, captureEnded);
    EXPECT_EQ(0, parentEnded);
    EXPECT_EQ(1, replacedEnded);
}

TEST(CGBitmapCanvas, Backing) {
    CGBitmapCanvas one(nullptr, 1, 1, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(one.CreateBacking());
    // One pixel needs 4 bytes, but the row is padded to 64.
    EXPECT_EQ(64, one.GetRowBytes());
    ASSERT_TRUE(one.LockBits(nullptr));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(one.GetBits()) % 4096);
    one.UnlockBits(false);

    // A zero width still gets storage and a full 64-byte row rather than a failure.
    CGBitmapCanvas zero(nullptr, 0, 3, kCanvasOpaque32, 0);
    EXPECT_TRUE(zero.CreateBacking());
    EXPECT_EQ(64, zero.GetRowBytes());

    CGBitmapCanvas bad(nullptr, 4, 4, 2, 0);
    EXPECT_FALSE(bad.CreateBacking());
    EXPECT_FALSE(bad.IsValid());

    // 70000 x 70000 x 4 is 19.6 billion bytes, far beyond 32-bit arithmetic; creation must report
    // failure instead of wrapping to a small size.
    CGBitmapCanvas huge(nullptr, 70000, 70000, kCanvasPremultiplied32, Canvas::kFlagMayFail);
    EXPECT_FALSE(huge.CreateBacking());
    EXPECT_FALSE(huge.IsValid());
}

// cairo draws into the same premultiplied words the renderer writes.
TEST(CGBitmapCanvas, CairoSharesThePixels) {
    CGBitmapCanvas c(nullptr, 4, 4, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(c.CreateBacking());
    cairo_t* cr = cairo_create(c.Surface());
    cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
    cairo_paint(cr);
    cairo_destroy(cr);
    // cairo may hold drawing back until its surface is flushed, so this must precede reading the
    // words.
    c.Flush();
    ASSERT_TRUE(c.LockBits(nullptr));
    uint32_t p;
    std::memcpy(&p, c.GetBits(), 4);
    // Half of 255 rounds to 0x80. Red is 0x80 as well because it is multiplied by alpha;
    // unmultiplied it would be 0xFF.
    EXPECT_EQ(0x80u, p >> 24);
    EXPECT_EQ(0x80u, (p >> 16) & 0xFF);
    c.UnlockBits(false);
}

TEST(CaptureCanvas, BottomUpRows) {
    CaptureCanvas top(nullptr, 5, 3, false), bottom(nullptr, 5, 3, true);
    EXPECT_EQ(64, top.GetRowBytes());
    // Five pixels take 20 bytes, padded to 64; a bottom-up canvas steps through its rows with a
    // negative stride.
    EXPECT_EQ(-64, bottom.GetRowBytes());
    ASSERT_TRUE(bottom.LockBits(nullptr));
    ExportedPixels e;
    bottom.UnlockBits(false);
    EXPECT_TRUE(top.ExportPixels(&e));
    EXPECT_EQ(5u, e.format);
    EXPECT_EQ(64, e.rowBytes);
}

TEST(GuardedValue, MismatchEndsTheProcess) {
    // The statement runs in a child process, so the abort does not end the test run; the child's
    // error output must contain the given text.
    EXPECT_DEATH(
        {
            Guarded<int32_t> g(5);
            g.CorruptForTest();
            (void)g.Get();
        },
        "corrupted");
}

}  // namespace
