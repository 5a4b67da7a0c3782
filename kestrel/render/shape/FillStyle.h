#pragma once
// The fill operations the shape, morph and drawing builders share over the rasterizer's fill
// records: colour transforms of the file format, solid and mask fills, fill lists, and the
// device matrices of gradient and bitmap fills.
#include <cstdint>

#include "core/SMATRIX.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/swf/SwfRecords.h"

class RasterContext;
class PixelBuffer;
struct CharacterDef;

namespace kshape {

constexpr uint32_t kFallbackRed = 0xFFFF0000;

// The rasterizer's form of a colour transform record; identity when the record has no terms.
ColourTransform ToColourTransform(const ColorTransform& cx);
// The transform may leave a colour less than opaque.
bool LowersAlpha(const ColorTransform& cx);
// ARGB (not premultiplied) through a colour transform.
uint32_t ApplyToArgb(const ColorTransform& cx, uint32_t argb);
// `count` colours of four 16-bit channels each, in the order blue, green, red, alpha.
void ApplyToColors(const ColorTransform& cx, uint16_t* colors, int count);
// Gradient colours; a count above 16 is cut to 16 first.
void ApplyToGradient(const ColorTransform& cx, GradientRecord& g);

// A solid fill of a straight ARGB colour, through the transform and premultiplied.
void SetSolidArgb(RFillStyle* f, uint32_t argb, const ColorTransform& cx);
inline bool IsTransparent(const RFillStyle* f)
{
    return f->compositeMode != kCompositeOpaque;
}

// A new solid, transparent-black fill numbered `number`, linked at the head of the list.
RFillStyle* NewFillStyle(RFillStyle** head, int32_t number);
// A data-less mask fill numbered 0 and flagged transparent, linked at the list head, prepared
// for `rc` when it has a target.
RFillStyle* CreateMaskFillStyle(RFillStyle** head, RasterContext* rc);
void FreeFillList(RFillStyle*& head);

// Where the pixels of a bitmap character are found (the bitmap layer answers).
class BitmapSource {
public:
    virtual ~BitmapSource() = default;
    virtual PixelBuffer* PixelsOf(CharacterDef* bitmapCharacter) = 0;
};

// An affine map in double precision: (x, y) -> (a x + c y + tx, b x + d y + ty).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Affine From(const SMATRIX& m);
    // This map followed by `then`.
    Affine Then(const Affine& then) const;
    // False for a singular map.
    bool Invert(Affine& out) const;
};

// The device matrix a gradient fill samples with: device positions with 8 fractional bits to
// gradient-square positions with 8 fractional bits. `shapeToDevice` maps twips to sub-pixels;
// `stretch` (or null) is a scale-9 stretch applied before the device matrix or, with
// `stretchAfter`, after it. False (identity written) when the map cannot be inverted.
bool GradientDeviceMatrix(const SMATRIX& gradient, const SMATRIX& shapeToDevice, int32_t factor, uint16_t spreadBits,
                          const Affine* stretch, bool stretchAfter, DeviceMatrix& out);
// The device matrix of a bitmap fill: device pixels to 16.16 bitmap pixels.
bool BitmapDeviceMatrix(const SMATRIX& bitmap, const SMATRIX& shapeToDevice, int32_t factor, const Affine* stretch,
                        bool stretchAfter, DeviceMatrix& out);

} // namespace kshape
