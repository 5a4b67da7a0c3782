/*
 * Paints a text view into a caller's 32-bit pixel buffer: the background first, then the frame,
 * then the paragraphs down the column. DrawBox does the first two and returns the rectangle that
 * may be painted. Render hands that rectangle to the paragraphs as their clip and stops when it is
 * empty, so the checks on root, buffer, size and clip are made in one place. Both subtract the
 * scroll offsets from layout positions.
 */
#include <cstddef>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/text/view/TextView.h"

namespace textview {

namespace {

constexpr int32_t kMaxFrameThickness = 2048;

int32_t Round(double v) { return int32_t(std::lround(v)); }

}  // namespace

PixelRect TextView::DrawBox(uint8_t* buffer, int32_t stride, int32_t bufferWidth, int32_t bufferHeight,
                            const PixelRect* clip, uint32_t byteOrder, bool replace) const {
    // 1.
    if (root == nullptr || buffer == nullptr) return kNoPixels;
    // 2. At most 8192 columns and rows; the caller's stride stays that of its rows.
    const int32_t w = std::min(bufferWidth, kMaxViewPixels), h = std::min(bufferHeight, kMaxViewPixels);
    if (w <= 0 || h <= 0) return kNoPixels;
    // Bounds are inclusive, so a buffer 100 pixels wide has columns 0 to 99.
    const PixelRect whole{0, w - 1, 0, h - 1};
    PixelRect area = whole;
    if (clip != nullptr) {
        if (clip->x1 < clip->x0 || clip->y1 < clip->y0) return kNoPixels;
        area = IntersectRect(whole, *clip);
        if (area.IsEmpty()) return kNoPixels;
    }
    // 3. The background.
    const TextStyle& s = root->style;
    const PremultipliedColour back = Premultiply(s.backgroundColour);
    const bool wholeBuffer = area.x0 == 0 && area.y0 == 0 && area.x1 == w - 1 && area.y1 == h - 1 &&
                             w == bufferWidth && h == bufferHeight;
    // memset repeats a single byte value, so this shortcut needs all four colour bytes equal, as
    // in opaque white or full transparency; byte order then makes no difference. Going row by row
    // leaves the bytes between w * 4 and stride alone.
    if (replace && wholeBuffer && back.c0 == back.c1 && back.c1 == back.c2 && back.c2 == back.alpha) {
        for (int32_t y = 0; y < h; ++y) std::memset(buffer + std::ptrdiff_t(y) * stride, back.alpha, size_t(w) * 4);
    } else {
        // With replace set, even a colour of alpha 0 is written and clears the area; otherwise the
        // background is blended over what the buffer holds.
        FillRect(area, back, buffer, stride, area, byteOrder, replace);
    }
    // 4. The frame: four bands inside the root's margins.
    if (s.frameInsetEnabled == 1 && s.frameInset > 0) {
        const PremultipliedColour frame = Premultiply(s.frameColour);
        // Rounding up keeps a thin frame visible: an inset of 0.4 at scale 1 is one pixel thick.
        const int32_t t = std::min(int32_t(std::ceil(s.frameInset * scale)), kMaxFrameThickness);
        const int32_t left = Round(s.marginLeft - scrollH), top = Round(s.marginTop - scrollV);
        // The last column is width - 1: width 200, scroll 4 and right margin 10 give 185.
        const int32_t right = Round(width - 1 - scrollH - s.marginRight);
        const int32_t bottom = Round(height - 1 - scrollV - s.marginBottom);
        // With top 6 and thickness 2 the first band covers rows 6 and 7. Bands may reach past the
        // buffer; FillRect cuts them to area.
        const PixelRect bands[4] = {{left, right, top, top + t - 1},
                                    {left, left + t - 1, top, bottom},
                                    {right - t + 1, right, top, bottom},
                                    {left, right, bottom - t + 1, bottom}};
        for (const PixelRect& band : bands) FillRect(band, frame, buffer, stride, area, byteOrder, false);
    }
    return area;
}

void TextView::Render(uint8_t* buffer, int32_t stride, int32_t bufferWidth, int32_t bufferHeight,
                      const ViewTransform& transform, const PixelRect* clip, uint32_t byteOrder, bool replace) {
    // 1.-4.
    const PixelRect area = DrawBox(buffer, stride, bufferWidth, bufferHeight, clip, byteOrder, replace);
    if (area.IsEmpty()) return;
    // 5. The paragraphs down the column.
    DrawTarget target;
    target.pixels = buffer;
    target.stride = stride;
    // The same limits as in DrawBox, so that area lies within the target.
    target.width = std::min(bufferWidth, kMaxViewPixels);
    target.height = std::min(bufferHeight, kMaxViewPixels);
    target.offsetX = Round(scrollH);
    target.offsetY = Round(scrollV);
    target.matrix = transform;
    target.clip = area;
    target.byteOrder = byteOrder;
    // The running top of the next paragraph, before its own top margin and before scrolling.
    double y = verticalOffset;
    for (uint32_t i = 0; i < paragraphs.Count(); ++i) {
        Paragraph* p = paragraphs.At(i);
        // Rounded outwards, so that a partly covered pixel still counts when deciding whether to
        // draw.
        const double left = std::floor(p->leftMargin - scrollH), top = std::floor(p->topMargin + y - scrollV);
        const PixelRect box{int32_t(left), int32_t(std::ceil(left + p->contentWidth)), int32_t(top),
                            int32_t(std::ceil(top + p->GetHeight()))};
        if (!IntersectRect(TransformRect(transform, box), area).IsEmpty()) p->Draw(target, y);
        // Skipped paragraphs advance y too, or those below would move up. With y 0, top margin 5
        // and height 20, the next one starts from 25.
        y += p->topMargin + p->GetHeight();
    }
}

}  // namespace textview
