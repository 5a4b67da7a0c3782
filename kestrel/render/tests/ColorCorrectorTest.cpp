// The colour-correction pass over a canvas: what is saved, converted and put back, and what a
// failed or mismatched call leaves alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/raster/ColorCorrector.h"

namespace {

// Turns every colour byte into its complement, alpha kept.
class Inverter : public ColorCorrector {
public:
    // Serves both with separate source and destination rows and in place, since each output byte
    // depends only on the input byte at the same offset.
    void Convert(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination, int32_t destinationRowBytes,
                 int32_t width, int32_t height) override {
        ++calls;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width * 4; ++x) {
                const uint8_t v = source[int64_t(sourceRowBytes) * y + x];
                // Byte 3 of each pixel is alpha in a little-endian ARGB word, so 0xFF102030
                // becomes 0xFFEFDFCF: 255 - 0x10 is 0xEF.
                destination[int64_t(destinationRowBytes) * y + x] = (x % 4 == 3) ? v : uint8_t(255 - v);
            }
    }
    // Counts the conversions that really ran, so a test can tell an ignored call from one that
    // converted nothing visible.
    int calls = 0;
};

uint32_t PixelAt(Canvas& c, int x, int y) {
    // Each helper pairs its lock with an unlock, which the LockCount() check further down relies
    // on to blame only the corrector for a lock left open.
    c.LockBits(nullptr);
    uint32_t v;
    memcpy(&v, c.GetBits() + int64_t(c.GetRowBytes()) * y + x * 4, 4);
    c.UnlockBits(true);
    return v;
}

void Fill(Canvas& c, uint32_t argb) {
    c.LockBits(nullptr);
    for (int y = 0; y < c.Height(); ++y)
        for (int x = 0; x < c.Width(); ++x) memcpy(c.GetBits() + int64_t(c.GetRowBytes()) * y + x * 4, &argb, 4);
    c.UnlockBits(false);
}

TEST(ColorCorrector, SavesConvertsOnlyTheAreaAndPutsItBack) {
    CGBitmapCanvas canvas(nullptr, 20, 20, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(canvas.CreateBacking());
    Fill(canvas, 0xFF102030);
    Inverter c;
    // The arguments are xmin, xmax, ymin, ymax with the maxima exclusive: column 11 is converted
    // and column 12 is not.
    const SRECT area = SRECT::Make(2, 12, 3, 13);
    c.SaveAndConvert(&canvas, &area, true);
    // 10 columns by 10 rows by 4 bytes.
    EXPECT_EQ(c.BackupSize(), 400u);
    EXPECT_EQ(PixelAt(canvas, 2, 3), 0xFFEFDFCFu);
    EXPECT_EQ(PixelAt(canvas, 11, 12), 0xFFEFDFCFu);
    EXPECT_EQ(PixelAt(canvas, 12, 3), 0xFF102030u) << "outside the area";
    EXPECT_EQ(PixelAt(canvas, 2, 13), 0xFF102030u);
    c.Restore(&canvas, &area, true);
    EXPECT_EQ(PixelAt(canvas, 2, 3), 0xFF102030u);
    EXPECT_EQ(PixelAt(canvas, 11, 12), 0xFF102030u);
    EXPECT_EQ(canvas.LockCount(), 0);

    // A smaller area uses the same room; a larger one than was kept restores nothing.
    const SRECT small = SRECT::Make(0, 5, 0, 5);
    // Needs only 5 * 5 * 4 = 100 bytes, so the 400 already held stay as they are.
    c.SaveAndConvert(&canvas, &small, true);
    EXPECT_EQ(c.BackupSize(), 400u);
    const SRECT large = SRECT::Make(0, 20, 0, 20);
    // 20 * 20 * 4 = 1600 bytes exceed the 400 held, so the pixel stays inverted until the matching
    // restore below.
    c.Restore(&canvas, &large, true);
    EXPECT_EQ(PixelAt(canvas, 0, 0), 0xFFEFDFCFu);
    c.Restore(&canvas, &small, true);
    EXPECT_EQ(PixelAt(canvas, 0, 0), 0xFF102030u);
}

TEST(ColorCorrector, ConvertsInPlaceAndLeavesNoRectangleOrCanvasAlone) {
    CGBitmapCanvas canvas(nullptr, 8, 8, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(canvas.CreateBacking());
    Fill(canvas, 0x80402010);
    Inverter c;
    const SRECT area = SRECT::Make(0, 4, 0, 4);
    c.ConvertInPlace(&canvas, &area);
    EXPECT_EQ(PixelAt(canvas, 3, 3), 0x80BFDFEFu);
    EXPECT_EQ(PixelAt(canvas, 4, 4), 0x80402010u);
    c.ConvertInPlace(&canvas, nullptr);
    c.ConvertInPlace(nullptr, &area);
    c.SaveAndConvert(&canvas, nullptr, true);
    c.Restore(nullptr, &area, true);
    // Only the first ConvertInPlace reached Convert; the calls with a null canvas or rectangle
    // returned before it.
    EXPECT_EQ(c.calls, 1);
    // Restore without a save has nothing to put back.
    Inverter fresh;
    fresh.Restore(&canvas, &area, true);
    EXPECT_EQ(PixelAt(canvas, 3, 3), 0x80BFDFEFu);
}

TEST(ColorCorrector, AnAreaBeyondTheCanvasIsClampedToIt) {
    CGBitmapCanvas canvas(nullptr, 6, 6, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(canvas.CreateBacking());
    Fill(canvas, 0xFF000000);
    Inverter c;
    // Cut to the 6 by 6 canvas this leaves columns 0 to 5 of rows 4 and 5, so row 3 keeps its
    // colour.
    const SRECT area = SRECT::Make(-4, 10, 4, 40);
    c.SaveAndConvert(&canvas, &area, true);
    EXPECT_EQ(PixelAt(canvas, 0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(canvas, 5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(canvas, 5, 3), 0xFF000000u);
    // Takes the same unclamped area as the save, so both calls must clamp it alike for the rows to
    // match.
    c.Restore(&canvas, &area, true);
    EXPECT_EQ(PixelAt(canvas, 5, 5), 0xFF000000u);
}

TEST(ColorCorrector, SwapRedBlueExchangesTheFirstAndThirdByte) {
    std::vector<uint8_t> pixels = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xAA, 0xAA, 0xAA, 0xAA};
    // Two pixels a row, the row's third word beyond the width.
    ColorCorrector::SwapRedBlue(pixels.data(), 12, 2, 1);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x44, 0x77, 0x66, 0x55, 0x88, 0xAA, 0xAA, 0xAA, 0xAA}));
}

}  // namespace
