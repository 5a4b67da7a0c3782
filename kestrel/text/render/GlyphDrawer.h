#pragma once
// Turns one glyph of an embedded font into an advanced anti-aliasing paint entry: the tuning
// row of its font, size and colour, the pen snapped to the grid its fitting asks for, and the
// box its bitmap will take; the bitmap itself is rendered when the entry is first painted.
#include <cstdint>

class ScriptPlayer;

#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/TextRenderSettings.h"

class GlyphDrawer {
public:
    // `m` maps the object's space (twips) to device sub-pixels of `subpixelFactor`.
    void Init(AdvancedTextContext* context, double a, double b, double c, double d, double tx, double ty,
              int32_t subpixelFactor);
    // The object being drawn: its render settings, its movie's version and the root movie's;
    // greyscale when sub-pixel colour is not allowed on its target.
    void SetObject(const TextRenderSettings& settings, int32_t movieVersion, int32_t rootVersion, bool forceGreyscale);
    // The object's own movie, which takes the place of the font's (a face a text-engine line
    // shows has none of its own).
    void SetMovie(const ScriptPlayer* movie) { movie_ = movie; }

    // One glyph at the pen point (twips, object space); false when it is dropped. With
    // `measureOnly` only the placement is computed.
    bool DrawGlyph(CharacterDef* font, uint16_t code, int32_t index, uint32_t colour, int32_t sizeTwips, double penX,
                   double penY, bool measureOnly, GlyphPaintEntry* out);

    // How grid fitting changed the latest glyph placed: its horizontal scale over the unfitted
    // one, and the shift of its stem in device pixels (1 and 0 when it was not fitted).
    float WidthRatio() const { return widthRatio_; }
    float PixelOffset() const { return pixelOffset_; }

    int32_t DisplayMode() const { return displayMode_; }
    float Angle() const { return angle_; }
    float ScaleX() const { return scaleX_; }
    float ScaleY() const { return scaleY_; }

private:
    AdvancedTextContext* context_ = nullptr;
    float a_ = 1, b_ = 0, c_ = 0, d_ = 1, tx_ = 0, ty_ = 0; // to device pixels
    float scaleX_ = 1, scaleY_ = 1, angle_ = 0;
    int32_t displayMode_ = 7;
    TextRenderSettings settings_;
    int32_t movieVersion_ = 0, rootVersion_ = 0;
    const ScriptPlayer* movie_ = nullptr;
    float widthRatio_ = 1, pixelOffset_ = 0;
};
