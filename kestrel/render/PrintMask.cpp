/*
 * Supplies the three steps by which PrintOutput prints a table-based bitmap fill through a 1-bit
 * mask. PrintFills first asks whether the fill's table suits a mask. After the fill has been
 * rasterized, PaintThroughMask turns the canvas's alpha into mask bits, then looks for a single
 * colour to paint through them. The steps share no state: the two fill tests read the bitmap's
 * table, while the mask is built from canvas pixels alone.
 */
#include "kestrel/render/PrintMask.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/PrintContext.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/raster/RFillStyle.h"

namespace {

constexpr uint32_t kClear = 0x00000000, kOpaqueBlack = 0xFF000000;
// Pixels at least this opaque are marked.
constexpr uint32_t kMarkAlpha = 128;

// The fill's bitmap with its pixels (and table) built; null for other fills.
PixelBuffer* TableBitmap(const RFillStyle* fill)
{
    if (!fill || fill->type != kFillBitmap || !fill->Bitmap() || !fill->Bitmap()->bitmap)
        return nullptr;
    PixelBuffer* bitmap = fill->Bitmap()->bitmap;
    // The pixels are fetched before the table is looked at, since the table may exist only once
    // they are built.
    if (!bitmap->GetBits())
        return nullptr;
    return bitmap->ColourTable() ? bitmap : nullptr;
}

} // namespace

bool IsMaskableFill(const RFillStyle* fill)
{
    PixelBuffer* bitmap = TableBitmap(fill);
    if (!bitmap)
        return false;
    // Capped at the array's size, so a larger reported count cannot write past alphas.
    const uint32_t count = std::min<uint32_t>(bitmap->ColourCount(), kColourTableEntries);
    std::array<uint8_t, kColourTableEntries> alphas{};
    for (uint32_t i = 0; i < count; ++i)
        alphas[i] = uint8_t(bitmap->ColourTable()[i] >> 24);
    return PrintContext::IsMaskableBitmapFill(bitmap->Format(), alphas.data(), int32_t(count));
}

std::unique_ptr<PixelBuffer> CreatePrintMaskBitmap(CGBitmapCanvas* canvas)
{
    // The lock is tried last, so this early return never leaves the canvas locked.
    if (!canvas || !canvas->IsValid() || canvas->Format() != kCanvasPremultiplied32 || !canvas->LockBits(nullptr))
        return nullptr;
    std::unique_ptr<PixelBuffer> mask;
    if (cairo_surface_t* image = canvas->Surface()) {
        // Cairo requires a flush before its pixels are read directly, or pending drawing could be
        // missed.
        cairo_surface_flush(image);
        const int32_t w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
        const int32_t stride = cairo_image_surface_get_stride(image);
        const uint8_t* pixels = cairo_image_surface_get_data(image);
        ColourTable table;
        table.count = 2;
        table.entries[0] = kClear;
        table.entries[1] = kOpaqueBlack;
        auto made = std::make_unique<PixelBuffer>();
        if (pixels && w > 0 && h > 0 && made->Init(kPixel1, w, h, &table) && made->Bits()) {
            uint8_t* bits = made->Bits();
            const int32_t rowBytes = made->RowBytes();
            for (int32_t y = 0; y < h; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(pixels + int64_t(y) * stride);
                uint8_t* out = bits + int64_t(y) * rowBytes;
                // The loop below only sets bits, so clear pixels and the row's padding rely on
                // this zeroing.
                std::memset(out, 0, size_t(rowBytes));
                // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1. Alpha 128 marks
                // a pixel, 127 does not.
                for (int32_t x = 0; x < w; ++x)
                    if ((row[x] >> 24) >= kMarkAlpha)
                        out[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
            mask = std::move(made);
        }
    }
    canvas->UnlockBits(false);
    return mask;
}

bool GetMaskFillColour(const RFillStyle* fill, uint32_t* rgb)
{
    PixelBuffer* bitmap = TableBitmap(fill);
    if (!bitmap || bitmap->ColourCount() != 2)
        return false;
    const uint32_t a = bitmap->ColourTable()[0], b = bitmap->ColourTable()[1];
    // Either order works: entries 0x00000000 and 0xFFFF8000 give 0xFF8000. Two clear or two opaque
    // entries fail the next test, leaving *rgb untouched.
    const uint32_t opaque = (a >> 24) == 0 ? b : a, clear = (a >> 24) == 0 ? a : b;
    if ((clear >> 24) != 0 || (opaque >> 24) != 0xFF)
        return false;
    *rgb = opaque & 0xFFFFFF;
    return true;
}
