#pragma once
// Fill records made from a shape's style arrays: one per fill style and one per line style
// (the line's paint). Solid colours are kept premultiplied as four 16-bit channels.
#include <cstdint>

#include "core/SMATRIX.h"
#include "kestrel/swf/SwfRecords.h"

struct CharacterDef;

namespace kshape {

struct RFillStyle {
    enum Type : uint8_t { kNone = 0xFF, kSolid = 0, kBitmap = 1, kGradient = 2, kMask = 5 };
    enum Channel { kBlue = 0, kGreen = 1, kRed = 2, kAlpha = 3 };

    struct Gradient {
        uint8_t fillStyleType = 0; // 0x10, 0x12 or 0x13
        SMATRIX matrix{};
        uint8_t count = 0;
        uint8_t ratios[16] = {};
        uint32_t colors[16] = {}; // ARGB, not premultiplied
        uint8_t spreadInterpolation = 0; // SpreadMode << 2 | InterpolationMode
        int16_t focalPoint = 0;          // 8.8
    };
    struct Bitmap {
        uint16_t fillStyleType = 0; // 0x40..0x43
        CharacterDef* character = nullptr;
        SMATRIX matrix{};
        ColorTransform colorTransform;
    };

    RFillStyle* next = nullptr;
    int32_t styleNumber = 0;
    uint16_t color[4] = {0, 0, 0, 0};
    uint8_t transparent = 0;
    uint8_t type = kNone;
    Gradient gradient;
    Bitmap bitmap;
    // Areas the fill's edges cover, for fitting bitmap and gradient fills.
    SRECT bounds1;
    SRECT bounds2;

    // Sets the solid colour from ARGB, premultiplying when not opaque.
    void SetColor(uint32_t argb);
};

// One channel through a colour transform, clamped to 0..255.
int32_t ApplyColorChannel(const ColorTransform& cx, int channel, int32_t value);
uint32_t ApplyToArgb(const ColorTransform& cx, uint32_t argb);
// `count` colours of four 16-bit channels each, in the order blue, green, red, alpha.
void ApplyToColors(const ColorTransform& cx, uint16_t* colors, int count);
// Gradient colours; a count above 16 is cut to 16 first.
void ApplyToGradient(const ColorTransform& cx, RFillStyle::Gradient& g);

// A data-less mask fill numbered 0 and flagged transparent, linked at the list head.
RFillStyle* CreateMaskFillStyle(RFillStyle** head);
void FreeFillList(RFillStyle*& head);

} // namespace kshape
