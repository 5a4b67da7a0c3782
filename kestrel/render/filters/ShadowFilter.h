#pragma once
// The drop shadow, glow and bevel filters and the base they share with the gradient
// filters: the source's alpha, blurred with the box blur, sampled at an offset (two opposite
// offsets for the bevels), turned into a colour and combined with the source by the flags.
#include <cstdint>

#include "kestrel/render/filters/NativeFilter.h"

class Canvas;

// Copies the alpha byte of every pixel of rect of a 32-bit canvas into buffer (rows
// `stride` bytes apart), XORed with 0xFF when invert. False when the canvas has no pixels
// or cannot be locked.
bool ExtractCanvasAlpha(Canvas* canvas, uint8_t* buffer, const SRECT& rect, int32_t stride, bool invert);

// Where the effect is sampled, in 1/256 pixel, and the derived bilinear weights.
struct ShadowOffset {
    int32_t ox = 0, oy = 0;  // whole pixels
    int32_t fx = 0, fy = 0;  // fractions 0..255
    int32_t w00 = 256, w01 = 0, w10 = 0, w11 = 0;
};

class NativeShadowFilter : public NativeFilter {
public:
    bool GetOutputRect(const SRECT& bounds, const SRECT& in, SRECT* out, int32_t factor,
                       const FilterScale& scale) override;
    bool Apply(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst, const SRECT& dstRect,
               const SRECT& bounds, const FilterScale& scale) override;
    bool ApplyBand(const FilterBandJob& job) override;
    bool Equals(const NativeFilter& other) const override;

    // Bevel, gradient glow and gradient bevel colour with two tones (or a gradient).
    bool IsTwoTone() const;
    // False when the offset is too far to be drawn.
    bool ComputeOffset(const FilterScale& scale, ShadowOffset* out) const;
    void Margins(const FilterScale& scale, int32_t* mx, int32_t* my) const;

    // Straight ARGB; the bevel's highlight.
    uint32_t color = 0xFF000000u;
    // The bevel's shadow colour.
    uint32_t shadowColor = 0xFF000000u;
    double blurX = 4.0;
    double blurY = 4.0;
    int32_t quality = 1;
    // 8.8 fixed point.
    int32_t strength = 256;
    double angle = 0.785398163;
    double distance = 4.0;
    bool inner = false;
    bool knockout = false;
    bool compositeSource = true;
    bool bevel = false;
    bool full = false;

protected:
    // The colour of an effect value (E is -255..255 for bevels, else 0..255).
    virtual uint32_t EffectColor(int32_t e, uint32_t highlight, uint32_t shadow) const;
    // Copies the parameter block (colour through the flags).
    void CopyParameters(const NativeShadowFilter& from);
    // The record fields blurX, blurY, angle, distance and strength, in that order.
    void ReadBlurOffsetStrength(SParser& p);
    // The shared record tail: the flag bits and the quality field of `qualityBits`.
    void ReadFlags(SParser& p, bool withFull, int qualityBits);
};

class NativeDropShadowFilter : public NativeShadowFilter {
public:
    static constexpr int32_t kKind = 28;
    int32_t GetKind() const override { return kKind; }
    int32_t GetFileId() const override { return kFilterDropShadow; }
    const char* GetClassName() const override { return "kestrel.filters.DropShadowFilter"; }
    NativeFilter* Clone() const override;
    static NativeDropShadowFilter* ReadRecord(SParser& parser);
};

class NativeGlowFilter : public NativeShadowFilter {
public:
    static constexpr int32_t kKind = 30;
    NativeGlowFilter();
    int32_t GetKind() const override { return kKind; }
    int32_t GetFileId() const override { return kFilterGlow; }
    const char* GetClassName() const override { return "kestrel.filters.GlowFilter"; }
    NativeFilter* Clone() const override;
    static NativeGlowFilter* ReadRecord(SParser& parser);
};

class NativeBevelFilter : public NativeShadowFilter {
public:
    static constexpr int32_t kKind = 31;
    NativeBevelFilter();
    int32_t GetKind() const override { return kKind; }
    int32_t GetFileId() const override { return kFilterBevel; }
    const char* GetClassName() const override { return "kestrel.filters.BevelFilter"; }
    NativeFilter* Clone() const override;
    static NativeBevelFilter* ReadRecord(SParser& parser);
};
