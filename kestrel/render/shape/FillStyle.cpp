#include "kestrel/render/shape/FillStyle.h"

#include <algorithm>

namespace kshape {

void RFillStyle::SetColor(uint32_t argb)
{
    uint32_t a = argb >> 24 & 0xFF;
    uint32_t r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
    transparent = a < 255;
    if (transparent) {
        r = r * (a + 1) >> 8;
        g = g * (a + 1) >> 8;
        b = b * (a + 1) >> 8;
    }
    color[kBlue] = uint16_t(b);
    color[kGreen] = uint16_t(g);
    color[kRed] = uint16_t(r);
    color[kAlpha] = uint16_t(a);
}

int32_t ApplyColorChannel(const ColorTransform& cx, int channel, int32_t value)
{
    if (cx.flags == 0)
        return value;
    if (cx.flags & ColorTransform::kHasMultiply)
        value = cx.add[channel] + cx.multiply[channel] * value / 256;
    else
        value = cx.add[channel] + value;
    return std::clamp(value, 0, 255);
}

uint32_t ApplyToArgb(const ColorTransform& cx, uint32_t argb)
{
    if (cx.flags == 0)
        return argb;
    uint32_t a = uint32_t(ApplyColorChannel(cx, ColorTransform::kAlpha, int32_t(argb >> 24 & 0xFF)));
    uint32_t r = uint32_t(ApplyColorChannel(cx, ColorTransform::kRed, int32_t(argb >> 16 & 0xFF)));
    uint32_t g = uint32_t(ApplyColorChannel(cx, ColorTransform::kGreen, int32_t(argb >> 8 & 0xFF)));
    uint32_t b = uint32_t(ApplyColorChannel(cx, ColorTransform::kBlue, int32_t(argb & 0xFF)));
    return a << 24 | r << 16 | g << 8 | b;
}

void ApplyToColors(const ColorTransform& cx, uint16_t* colors, int count)
{
    static constexpr int kOrder[4] = {ColorTransform::kBlue, ColorTransform::kGreen, ColorTransform::kRed,
                                      ColorTransform::kAlpha};
    for (int i = 0; i < count; ++i) {
        for (int ch = 0; ch < 4; ++ch) {
            uint16_t& v = colors[4 * i + ch];
            v = uint16_t(ApplyColorChannel(cx, kOrder[ch], v));
        }
    }
}

void ApplyToGradient(const ColorTransform& cx, RFillStyle::Gradient& g)
{
    g.count = std::min<uint8_t>(g.count, 16);
    for (int i = 0; i < g.count; ++i)
        g.colors[i] = ApplyToArgb(cx, g.colors[i]);
}

RFillStyle* CreateMaskFillStyle(RFillStyle** head)
{
    auto* f = new RFillStyle;
    f->type = RFillStyle::kMask;
    f->transparent = 1;
    f->next = *head;
    *head = f;
    return f;
}

void FreeFillList(RFillStyle*& head)
{
    while (head) {
        RFillStyle* next = head->next;
        delete head;
        head = next;
    }
}

} // namespace kshape
