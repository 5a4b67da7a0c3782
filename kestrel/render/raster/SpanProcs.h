#pragma once
// Pixel-level building blocks of the fills: target row store and load,
// bitmap samplers, the fixed-point point transform and colour-transform
// tables. Everything works on premultiplied colour.
#include <cstdint>

#include "kestrel/render/raster/RunPixel.h"

class RasterContext;
class RFillStyle;
class PixelBuffer;

// A colour transform as the display list gives it: a present flag and four
// words (alpha, red, green, blue), each a signed 16-bit multiplier in its low
// half (256 = 1.0) and a signed 16-bit additive term in its high half.
struct ColourTransform {
    int32_t present = 0;
    uint32_t alpha = 256, red = 256, green = 256, blue = 256;

    static uint32_t Word(int16_t multiplier, int16_t add) {
        return uint32_t(uint16_t(multiplier)) | (uint32_t(uint16_t(add)) << 16);
    }
    static int16_t Mul(uint32_t w) { return int16_t(w & 0xFFFF); }
    static int16_t Add(uint32_t w) { return int16_t(w >> 16); }
    bool IsIdentity() const {
        return Mul(alpha) == 256 && Mul(red) == 256 && Mul(green) == 256 && Mul(blue) == 256 && Add(alpha) == 0 &&
               Add(red) == 0 && Add(green) == 0 && Add(blue) == 0;
    }
};

// Applies a colour transform to one straight colour: ((c x m) >> 8) + k per
// lane, clamped to 0..255.
void ApplyColourTransform(const ColourTransform& ct, RunPixel& c);

struct ColourTransformTable {
    enum Kind : uint8_t { kDirect = 0, kUnpremultiply = 1, kUnpremultiply2 = 2, kAlphaScale = 3 };
    uint8_t red[256], green[256], blue[256], alpha[256];
    uint8_t kind = kDirect;
    int16_t mulB = 256, mulG = 256, mulR = 256, mulA = 256;
    int16_t addB = 0, addG = 0, addR = 0, addA = 0;
};

// A new table (owned by the caller, delete when done) or null when the
// transform needs none.
// True when a transform only scales alpha down (no colour change, no offsets).
bool ScalesAlphaOnly(const ColourTransform& ct);
// The multipliers, offsets and 256-entry channel tables of a general transform.
void FillChannelTables(ColourTransformTable* t, const ColourTransform& ct);
ColourTransformTable* BuildColourTransformTable(const ColourTransform& ct, bool translucent, int32_t version);
void BuildChannelTable(int32_t m, int32_t k, uint8_t* t);
// Long runs of an unpremultiplying table go four pixels at a time in single precision, which
// comes within a unit or two of the tables; with `tablesOnly` every pixel goes through the
// tables, so that a pixel's result does not depend on the length of its run.
void ApplyColourTransformTable(const ColourTransformTable* table, RunPixel* run, int32_t n, bool tablesOnly = false);

// 16.16 affine map: device pixel (x, y) to (u, v) = (a x + c y + tx, b x + d y + ty).
struct DeviceMatrix {
    int32_t a = 0x10000, b = 0, c = 0, d = 0x10000, tx = 0, ty = 0;
    int32_t computed = 0;
};

void TransformFixedPoint(const DeviceMatrix& m, int32_t x, int32_t y, int32_t* u, int32_t* v);

// The state handed to every bitmap sampler.
struct BitmapSampler {
    RFillStyle* owner = nullptr;
    const PixelBuffer* bitmap = nullptr;
    int32_t du = 0, dv = 0;
    void* producer = nullptr;
    int32_t rowDu = 0, rowDv = 0;
    int32_t uOffset = 0, vOffset = 0;
    RasterContext* context = nullptr;
    // The device-to-bitmap steps (a, b, c, d) and the sampling flags the
    // area sampler reads.
    int32_t a = 0, b = 0, c = 0, d = 0;
    uint8_t sampling = 0;
    bool clipped = false;
};

// Writes n pixels from position pos (16.16 u, v), advancing it.
using SamplerProc = void (*)(const BitmapSampler*, int32_t* pos, int32_t n, RunPixel* out);
// Writes n 32-bit target pixels.
using DirectSamplerProc = void (*)(const BitmapSampler*, int32_t* pos, int32_t n, uint32_t* out);

SamplerProc NearestSamplerFor(uint32_t bitmapFormat);
SamplerProc BilinearSamplerFor(uint32_t bitmapFormat);
DirectSamplerProc DirectNearestSamplerFor(uint32_t bitmapFormat);
DirectSamplerProc DirectBilinearSamplerFor(uint32_t bitmapFormat);
void ZeroSampler(const BitmapSampler*, int32_t* pos, int32_t n, RunPixel* out);
// Averages every texel under a minified pixel's footprint; returns false
// (writing nothing) when the footprint is at most one texel each way.
bool AreaSampler(const BitmapSampler* s, int32_t* pos, int32_t n, RunPixel* out);

// Target row procedures of the 32-bit formats.
void SolidRun(RFillStyle* fill, int32_t x0, int32_t x1, uint8_t forceOpaque);
void StoreRun(RasterContext* rc, int32_t x0, int32_t x1, const RunPixel* in, uint8_t forceOpaque);
// The 32-bit target pixels StoreRun writes for x0 .. x1: null when it writes none,
// else the first, with *n cut to those before the end of the target memory.
uint32_t* TargetSpan(RasterContext* rc, int32_t x0, int32_t x1, int32_t* n);
// StoreRun of x1 - x0 copies of one pixel.
void StoreConstantRun(RasterContext* rc, int32_t x0, int32_t x1, RunPixel c);
// The same for a pixel already packed (blue in the low byte), over any length.
void StoreConstantPacked(RasterContext* rc, int32_t x0, int32_t x1, uint32_t packed);
void ReadTargetRun(RasterContext* rc, int32_t x0, int32_t x1, RunPixel* out);
void FillOpaqueWhite(RasterContext* rc, int32_t x0, int32_t x1, RunPixel* out);
// The backdrop of a layer that an accelerated compositor blends: transparent.
void FillTransparent(RasterContext* rc, int32_t x0, int32_t x1, RunPixel* out);
void ErasePixel(RFillStyle* fill, int32_t x);
void NoOpRun(RFillStyle*, int32_t, int32_t, uint8_t);
void NoOpSpan(RFillStyle*, int32_t, int32_t, RunPixel*);

// Linear-light averaging: a premultiplied sRGB pixel to premultiplied linear
// values, and lane sums of 2^n weight back to an averaged sRGB pixel.
void SrgbToLinear(RunPixel& p);
RunPixel LinearToSrgb(const uint32_t sums[4], int32_t n);

void WidenPixels(RunPixel* dst, const uint32_t* src, int32_t n);
void NarrowPixels(uint32_t* dst, const RunPixel* src, int32_t n);

// Process-wide tables: min(processor count, 15) worker slots and the
// division tables.
int32_t WorkerSlotCount();
// The worker slots of a machine with this many processors: min(processors, 15).
int32_t WorkerSlotsFor(int32_t processors);
// Whether the processor has SSE3, read once from CPUID for the vector code.
bool RasterHasSse3();
extern uint32_t UnpremultiplyTable[256];
extern uint32_t ReciprocalTable[513];
extern float FloatReciprocalTable[513];
void InitRasterTables();
