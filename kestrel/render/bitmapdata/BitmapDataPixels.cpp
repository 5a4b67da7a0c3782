// Single pixels, flood fill, colour bounds and scrolling of bitmap data.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/BitmapDataOps.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"

// A point outside the bitmap, or a canvas that is missing or not valid, turns the call into a
// no-op. The argument has straight alpha; StoredPixel premultiplies it for a premultiplied canvas
// and forces alpha to 255 on an opaque one.
void BitmapDataCore::SetPixel32(int32_t x, int32_t y, uint32_t argb) {
    Canvas* c = canvas_;
    if (x < 0 || y < 0 || !c || x >= c->Width() || y >= c->Height() || !c->IsValid()) return;
    *PixelAddress(x, y) = StoredPixel(argb, c->Format() == kCanvasPremultiplied32);
    InvalidateRect(SRECT::Make(x, x + 1, y, y + 1));
}

// Changes the colour only and keeps the alpha the pixel already has, so the new colour must be
// premultiplied again with that old alpha.
void BitmapDataCore::SetPixel(int32_t x, int32_t y, uint32_t rgb) {
    Canvas* c = canvas_;
    if (x < 0 || y < 0 || !c || x >= c->Width() || y >= c->Height() || !c->IsValid()) return;
    uint32_t* p = PixelAddress(x, y);
    uint32_t value = (rgb & 0xFFFFFFu) | 0xFF000000u;
    if (c->Format() == kCanvasPremultiplied32) {
        uint32_t a = *p >> 24;
        // A clear pixel has no alpha to carry a colour and stays 0. With an old alpha of 128, rgb
        // 0xFF0000 is stored as 0x80800000.
        value = a == 0 ? 0 : StoredPixel((rgb & 0xFFFFFFu) | (a << 24), true);
    }
    *p = value;
    InvalidateRect(SRECT::Make(x, x + 1, y, y + 1));
}

// Gives back straight alpha, undoing the premultiplication. Points outside the bitmap read as 0,
// which a caller cannot tell from a clear pixel.
uint32_t BitmapDataCore::GetPixel32(int32_t x, int32_t y) const {
    Canvas* c = canvas_;
    if (x < 0 || y < 0 || !c || x >= c->Width() || y >= c->Height() || !c->IsValid()) return 0;
    return StraightPixel(*PixelAddress(x, y), c->Format() == kCanvasPremultiplied32);
}

// Moves the pixels within the bitmap by (dx, dy). Pixels that no source pixel lands on keep their
// old values; nothing is cleared.
void BitmapDataCore::Scroll(int32_t dx, int32_t dy) {
    Canvas* c = canvas_;
    if (!c || !c->IsValid()) return;
    int32_t w = c->Width(), h = c->Height();
    // Negated in 64 bits, since INT32_MIN has no positive counterpart in 32. A shift by the full
    // width or height or more would leave nothing to move and returns below.
    int64_t adx = dx < 0 ? -int64_t(dx) : dx, ady = dy < 0 ? -int64_t(dy) : dy;
    if ((dx == 0 && dy == 0) || ady >= h || adx >= w) return;
    int32_t rows = h - int32_t(ady), cols = w - int32_t(adx);
    int32_t srcX = dx < 0 ? int32_t(adx) : 0, dstX = dx < 0 ? 0 : dx;
    auto move = [&](int32_t srcRow) {
        int32_t dstRow = srcRow + dy;
        // With dy = 0 a row is moved onto itself, shifted sideways, so the source and destination
        // bytes can overlap and memcpy would not do.
        std::memmove(PixelAddress(dstX, dstRow), PixelAddress(srcX, srcRow), size_t(cols) * 4);
    };
    // Rows move away from where they are written: upwards top first, downwards bottom first.
    if (dy < 0) {
        for (int32_t y = int32_t(ady); y < h; ++y) move(y);
    } else {
        for (int32_t y = rows - 1; y >= 0; --y) move(y);
    }
}

bool FloodFillCanvas(Canvas* canvas, const SRECT& within, int32_t x, int32_t y, uint32_t colour, SRECT* bounds) {
    // The fill reads and writes only pixels of the canvas, whatever clip it is given.
    SRECT clip = within;
    if (!ClipRectToSize(&clip, canvas->Width(), canvas->Height())) return false;
    if (x < clip.xmin || x >= clip.xmax || y < clip.ymin || y >= clip.ymax) return false;
    if (!canvas->IsValid() || !canvas->LockBits(&clip)) return false;
    int32_t rowBytes = 0;
    // The address is that of pixel (0, 0), not of the clip's corner, so at() takes canvas
    // coordinates although only the clip is locked.
    uint8_t* base = CanvasGetPixelAddress(canvas, SRECT::Make(0, 0, 0, 0), &rowBytes);
    if (!base) {
        canvas->UnlockBits(false);
        return false;
    }
    const int32_t height = canvas->Height();
    auto at = [&](int32_t px, int32_t py) -> uint32_t& {
        return reinterpret_cast<uint32_t*>(base + int64_t(py) * rowBytes)[px];
    };
    // Opaque canvases store alpha 255. Without forcing it here, the comparison with the old pixel
    // would miss a fill by the same colour.
    const uint32_t fillValue = canvas->Format() == kCanvasOpaque32 ? colour | 0xFF000000u : colour;
    const uint32_t old = at(x, y);
    // Filling with the colour already there changes nothing. The early return also guarantees that
    // a filled pixel no longer equals old, which is what stops the scan from visiting it again.
    if (fillValue == old) {
        canvas->UnlockBits(false);
        return false;
    }
    bool any = false;
    auto fillable = [&](int32_t px, int32_t py) {
        return px >= clip.xmin && px < clip.xmax && py >= clip.ymin && py < clip.ymax && at(px, py) == old &&
               at(px, py) != fillValue;
    };
    auto fill = [&](int32_t px, int32_t py) {
        at(px, py) = fillValue;
        any = true;
        if (bounds->IsEmpty()) {
            *bounds = SRECT::Make(px, px, py, py);
        } else {
            bounds->xmin = std::min(bounds->xmin, px);
            bounds->xmax = std::max(bounds->xmax, px);
            bounds->ymin = std::min(bounds->ymin, py);
            bounds->ymax = std::max(bounds->ymax, py);
        }
    };
    // 4-5. Segments {parent row, x1, x2, dy}.
    struct Segment {
        int32_t row, x1, x2, dy;
    };
    auto stack = std::make_unique<Segment[]>(kFloodFillStackEntries);
    int32_t sp = 0;
    bool refused = false;
    auto rowInside = [height](int64_t r) { return r >= 0 && r < height; };
    // A refused push ends the whole fill. Pixels written up to then stay written, and the bounds
    // and the return value account for them.
    auto push = [&](int32_t row, int32_t x1, int32_t x2, int32_t dy, int32_t limit) {
        if (sp > limit) {
            refused = true;
            return;
        }
        stack[sp++] = Segment{row, x1, x2, dy};
    };
    // The seed is entered as if it had been reached from the row above. The leak back below then
    // also covers that row, so one entry starts the fill in both directions.
    stack[sp++] = Segment{y - 1, x, x, 1};
    while (sp > 0 && !refused) {
        int32_t before = sp;
        Segment s = stack[--sp];
        int32_t r = s.row + s.dy;
        int32_t px = s.x1;
        int32_t left = 0;
        // a.
        while (fillable(px, r)) fill(px--, r);
        bool skipFirst = px >= s.x1;
        if (skipFirst) {
            px = s.x1;
        } else {
            // c. The leak back towards the parent row takes the popped entry's place.
            left = px + 1;
            // Say the seed is (5, 3) and columns 2 to 8 of row 3 are fillable. This pushes columns
            // 2 to 5 back to row 2; further down, 2 to 8 go on to row 4, and 6 to 8 go back to row
            // 2.
            if (rowInside(int64_t(r) - s.dy)) {
                if (before <= kFloodFillStackEntries - 1)
                    stack[sp++] = Segment{r, left, s.x1, -s.dy};
                else
                    refused = true;
            }
            px = s.x1 + 1;
        }
        do {
            if (!skipFirst) {
                // d.
                while (fillable(px, r)) fill(px++, r);
                if (rowInside(int64_t(r) + s.dy)) push(r, left, px - 1, s.dy, kFloodFillStackEntries - 2);
                // e.
                if (px > s.x2 + 1 && rowInside(int64_t(r) - s.dy)) push(r, s.x2 + 1, px - 1, -s.dy,
                                                                       kFloodFillStackEntries - 2);
            }
            skipFirst = false;
            // f.
            for (++px; px <= s.x2 && !fillable(px, r); ++px) {
            }
            left = px;
        } while (px <= s.x2);
    }
    canvas->UnlockBits(false);
    return any;
}

// The colour is compared as given, without masking it, so a colour bit outside the mask makes
// equality impossible. The canvas is locked for the clipped rectangle, and results are relative to
// that rectangle's corner.
bool GetColorBoundsCanvas(Canvas* canvas, const SRECT& rect, uint32_t mask, uint32_t colour, SRECT* out,
                          bool findColor) {
    SRECT r = rect;
    if (!canvas->IsValid() || !ClipRectToSize(&r, canvas->Width(), canvas->Height()) || !canvas->LockBits(&r))
        return false;
    int32_t rowBytes = 0;
    uint8_t* base = CanvasGetPixelAddress(canvas, r, &rowBytes);
    if (!base) {
        canvas->UnlockBits(false);
        return false;
    }
    if (canvas->Format() == kCanvasOpaque32) {
        // The alpha of an opaque canvas carries no information. Setting its bits in both mask and
        // colour makes it match a stored alpha of 255.
        mask |= 0xFF000000u;
        colour |= 0xFF000000u;
    }
    const int32_t w = r.xmax - r.xmin, h = r.ymax - r.ymin;
    auto hit = [&](int32_t x, int32_t y) {
        uint32_t p = reinterpret_cast<const uint32_t*>(base + int64_t(y) * rowBytes)[x];
        return ((p & mask) == colour) == findColor;
    };
    *out = SRECT::Make(0, 0, 0, 0);
    int32_t top = -1, c1 = 0;
    for (int32_t y = 0; y < h && top < 0; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (hit(x, y)) {
                top = y;
                c1 = x;
                break;
            }
    // The first pass left the top row and its leftmost hit in c1; the next finds the bottom row
    // and its rightmost hit in c2. On a single row these are already the left and right bounds.
    if (top >= 0) {
        int32_t bottom = top, c2 = c1;
        bool found = false;
        for (int32_t y = h - 1; y >= top && !found; --y)
            for (int32_t x = w - 1; x >= 0; --x)
                if (hit(x, y)) {
                    bottom = y;
                    c2 = x;
                    found = true;
                    break;
                }
        int32_t left = std::min(c1, c2), right = std::max(c1, c2);
        // Columns c1 and c2 contain hits, so only columns outside them need a search. With c1 = 6
        // and c2 = 2, the left scan looks at columns 0 to 2 and the right scan runs from the last
        // column down to 6.
        if (top != bottom) {
            auto columnHit = [&](int32_t x) {
                for (int32_t y = top; y <= bottom; ++y)
                    if (hit(x, y)) return true;
                return false;
            };
            for (int32_t x = 0; x <= left; ++x)
                if (columnHit(x)) {
                    left = x;
                    break;
                }
            for (int32_t x = w - 1; x >= right; --x)
                if (columnHit(x)) {
                    right = x;
                    break;
                }
        }
        if (left || right || top || bottom) *out = SRECT::Make(left, right + 1, top, bottom + 1);
    }
    canvas->UnlockBits(false);
    return true;
}

SRECT BitmapDataBounds(const BitmapDataCore* core) { return SRECT::Make(0, core->GetWidth(), 0, core->GetHeight()); }

SRECT ClipToBitmapData(const SRECT& r, const BitmapDataCore* core) {
    SRECT out = r;
    if (r.IsEmpty() || !ClipRectToSize(&out, core->GetWidth(), core->GetHeight())) out.SetEmpty();
    return out;
}

// A source with reversed edges has a negative extent, which min and max put in order: xmin 10,
// xmax 4 placed at x = 20 covers 14 to 20.
SRECT PlacedCopyRect(const SRECT& source, SPOINT at) {
    const int32_t w = source.xmax - source.xmin, h = source.ymax - source.ymin;
    return SRECT::Make(std::min(at.x, at.x + w), std::max(at.x, at.x + w), std::min(at.y, at.y + h),
                       std::max(at.y, at.y + h));
}

SRECT ScriptPixelRect(double x, double y, double width, double height) {
    auto coord = [](double v) {
        constexpr double kMaxRectCoord = 1073741823.0;
        // NaN is tested before the clamp because converting it to an integer is undefined. With
        // ends limited to 2^30 - 1 either way, a width is at most 2147483646 and still fits 32
        // bits.
        return std::isnan(v) ? 0 : int32_t(std::nearbyint(std::clamp(v, -kMaxRectCoord, kMaxRectCoord)));
    };
    // The far ends are rounded as sums, not as rounded sizes: x = 0.4 with width 1.4 gives 0 to 2,
    // where rounding the width alone would give 1.
    return SRECT::Make(coord(x), coord(x + width), coord(y), coord(y + height));
}

int32_t ScriptPointCoord(double v) {
    return std::isnan(v) ? 0 : int32_t(std::clamp(std::trunc(v), double(INT32_MIN), double(INT32_MAX)));
}
