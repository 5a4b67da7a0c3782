#pragma once
// Bitmap fills whose bitmap is all clear or opaque print through a 1-bit mask: the mask marks
// the pixels of the fill's rasterized canvas, and the page paints the fill's one colour, or the
// canvas, where it is set.
#include <cstdint>
#include <memory>

class CGBitmapCanvas;
class PixelBuffer;
class RFillStyle;

// A bitmap fill whose bitmap has a colour table (built first when absent) of clear and opaque
// entries only.
bool IsMaskableFill(const RFillStyle* fill);
// A new 1-bit bitmap of the canvas's size, its table clear and opaque black, whose bits mark
// the pixels at least half opaque; null when the canvas has no premultiplied pixels or the
// bitmap cannot be made.
std::unique_ptr<PixelBuffer> CreatePrintMaskBitmap(CGBitmapCanvas* canvas);
// The opaque entry's colour (0xRRGGBB) of a bitmap fill whose table has two entries, one clear
// and one opaque; false for any other fill.
bool GetMaskFillColour(const RFillStyle* fill, uint32_t* rgb);
