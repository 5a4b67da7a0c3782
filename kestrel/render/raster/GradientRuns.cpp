// The paint procedures of gradient fills: each target pixel becomes a
// position along the gradient, the spread mode folds it, and the ramp gives
// the colour.
#include <algorithm>
#include <cmath>

#include "core/SRECT.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/raster/RasterContext.h"

namespace {

const uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Folds a position in 256ths of the gradient into a ramp index. Position 300 becomes 211 when
// reflected (255 - 44), 44 when repeated and 256 when padded; index 256 is reached by padding
// alone. Negative positions fold too, as -1 reflects to 0.
int32_t Spread(int32_t p, uint16_t bits) {
    switch (bits & kSpreadMask) {
        case kSpreadReflect:
            if (p & 0x100) p = ~p;
            return p & 0xFF;
        case kSpreadRepeat: return p & 0xFF;
        default: return std::clamp(p, 0, 256);
    }
}

// The same folding on a scale where 1 is the gradient's end: 1.25 becomes 0.25 when repeated and
// 0.75 when reflected. A NaN passes through and is caught in FloatEntry.
double SpreadFloat(double t, uint16_t bits) {
    switch (bits & kSpreadMask) {
        case kSpreadRepeat: return t - std::floor(t);
        case kSpreadReflect: {
            t = std::fabs(t);
            double fl = std::floor(t), phi = t - fl;
            return (std::fmod(fl, 2.0) == 0) ? phi : 1 - phi;
        }
        default: return std::clamp(t, 0.0, 1.0);
    }
}

// Rounds to the nearest integer with the result kept inside int32.
int32_t RoundClamped(double v) {
    // NaN compares unequal to itself and would slip through the clamp, so it is turned into 0
    // first.
    if (!(v == v)) return 0;
    return int32_t(std::lrint(std::clamp(v, -1e9, 1e9)));
}

// Interpolates between two neighbouring float entries and dithers the result down to whole channel
// values.
RunPixel FloatEntry(const float* ramp, double t, int32_t column, int32_t row) {
    if (!(t == t)) t = 0;
    // Stopping just short of 256 makes the lower entry 255 with a weight of almost 1, so the end
    // of the gradient still blends between two valid entries.
    double P = t >= 1 ? 255.99997 : t * 256;
    if (P < 0) P = 0;
    int32_t k = int32_t(P);
    double w = P - k;
    // The threshold lies between 0 and 63/64 and is added before the floor: a channel of 100.25
    // becomes 101 where the table holds 48 or more and 100 elsewhere. A full 255 cannot spill over
    // to 256. Indexing by target column and row keeps the pattern continuous from one chunk to the
    // next.
    double D = kBayer8[row & 7][column & 7] / 64.0;
    const float* e0 = ramp + k * 4;
    const float* e1 = ramp + std::min(k + 1, 256) * 4;
    uint16_t ch[4];
    for (int c = 0; c < 4; ++c) ch[c] = uint16_t(int32_t(std::floor(e0[c] + (e1[c] - e0[c]) * w + D)) & 0xFF);
    return RunPixel{ch[2], ch[1], ch[0], ch[3]};  // float ramp entries are r, g, b, a
}

// The clamp keeps the ratio within about 0.977 of the centre, so the 1 / (1 - f * f) that callers
// compute never divides by zero.
double FocalRatio(const GradientFillData* g) { return std::clamp<int32_t>(g->focalRatio, -250, 250) / 256.0; }

// Ramp entries of a linear gradient, packed as the target stores them; the
// spread mode is fixed per loop so the inner loop has no switch.
template <uint16_t Mode>
void LinearEntries(const uint32_t* ramp, uint32_t X, uint32_t s, int32_t n, uint32_t orBits, uint32_t* out) {
    for (int32_t i = 0; i < n; ++i) {
        // X spans -4194304 to 4194304 across the gradient, which the shift and offset map to 0 to
        // 256. The position is computed in unsigned arithmetic because signed overflow on a long
        // step would be undefined.
        int32_t p = (int32_t(X + uint32_t(i) * s) >> 15) + 128;
        if constexpr (Mode == kSpreadReflect) {
            if (p & 0x100) p = ~p;
            p &= 0xFF;
        } else if constexpr (Mode == kSpreadRepeat) {
            p &= 0xFF;
        } else {
            p = std::clamp<int32_t>(int16_t(uint16_t(p)), 0, 256);
        }
        out[i] = ramp[p] | orBits;
    }
}

void IntLinearPacked(const GradientFillData* g, int32_t X, int32_t n, uint32_t orBits, uint32_t* out) {
    const uint32_t* ramp = g->ramp;
    // Transform inputs count 256 units per pixel, so one pixel to the right moves X by a 256th of
    // the matrix term.
    int32_t s = g->device.a >> 8;
    // Without a horizontal step the whole run shares one ramp entry, as when the gradient runs
    // straight down the target.
    if (s == 0) {
        std::fill(out, out + n, ramp[Spread((X >> 15) + 128, g->gradientBits)] | orBits);
        return;
    }
    switch (g->gradientBits & kSpreadMask) {
        case kSpreadReflect: LinearEntries<kSpreadReflect>(ramp, uint32_t(X), uint32_t(s), n, orBits, out); break;
        case kSpreadRepeat: LinearEntries<kSpreadRepeat>(ramp, uint32_t(X), uint32_t(s), n, orBits, out); break;
        default: LinearEntries<kSpreadPad>(ramp, uint32_t(X), uint32_t(s), n, orBits, out); break;
    }
}

void IntLinear(const GradientFillData* g, int32_t X, int32_t n, RunPixel* out) {
    // The buffer is fixed, so n must not exceed kRunChunk; GradientBuildRun, GradientPaint and
    // GradientBlend cut their spans to that.
    uint32_t packed[kRunChunk];
    IntLinearPacked(g, X, n, 0, packed);
    for (int32_t i = 0; i < n; ++i) out[i] = RunPixel::FromArgb(packed[i]);
}

void IntRadial(const GradientFillData* g, int32_t X, int32_t Y, int32_t n, RunPixel* out) {
    double A = X / 4194304.0, B = Y / 4194304.0, al = g->device.a / 1073741824.0, be = g->device.b / 1073741824.0;
    float Q = float(A * A + B * B), dQ = float((al * al + be * be) + 2 * (A * al + B * be)), d2Q = float(2 * (al * al + be * be));
    for (int32_t i = 0; i < n; ++i) {
        // The lower bound keeps accumulated rounding error from handing the square root a negative
        // value.
        float r = std::sqrt(std::max(Q, 0.001f));
        int32_t idx = RoundClamped(std::min(std::max(r * 256.0f, 0.001f), 256.0f));
        out[i] = RunPixel::FromArgb(g->ramp[std::clamp(idx, 0, 256)]);
        Q += dQ;
        dQ += d2Q;
    }
}

// Finds how far the pixel lies from the focal point towards the circle's edge, as sqrt(Q) + T,
// where T is linear in x and Q quadratic, so both can be stepped. With f = 0.5, a point on the
// edge at gx = 1, h = 0 has T = 1/3 and Q = 4/9, giving exactly 1.
void IntFocal(const GradientFillData* g, int32_t X, int32_t Y, int32_t n, RunPixel* out) {
    double f = FocalRatio(g), o = 1 / (1 - f * f);
    double gx = X / 4194304.0, h = Y / 4194304.0, al = g->device.a / 1073741824.0, be = g->device.b / 1073741824.0;
    double e = gx - f;
    double T = o * f * e, S = o * f * al;
    double Qd = T * T + o * (h * h + e * e);
    double dQd = 2 * S * T + S * S + 2 * o * (h * be + al * e) + o * (be * be + al * al);
    double d2Qd = 2 * S * S + 2 * o * (be * be + al * al);
    float Tf = float(T), Sf = float(S), Q = float(Qd), dQ = float(dQd), d2Q = float(d2Qd);
    bool pad = (g->gradientBits & kSpreadMask) == kSpreadPad;
    for (int32_t i = 0; i < n; ++i) {
        float v = (std::sqrt(std::max(Q, 0.0f)) + Tf) * 256.0f;
        // Padding clamps before rounding; the other modes need the unclamped position, since
        // Spread folds it.
        int32_t p = pad ? RoundClamped(std::max(std::min(v, 256.0f), 0.001f)) : RoundClamped(v);
        out[i] = RunPixel::FromArgb(g->ramp[Spread(p, g->gradientBits)]);
        Tf += Sf;
        Q += dQ;
        dQ += d2Q;
    }
}

void FloatLinear(const GradientFillData* g, int32_t X, int32_t x0, int32_t row, int32_t n, RunPixel* out) {
    int32_t s = g->device.a >> 8;
    for (int32_t i = 0; i < n; ++i) {
        // The same position as the integer path, with 1 in place of 256, but keeping the fraction
        // that the shift there drops.
        double t = double(int32_t(uint32_t(X) + uint32_t(i) * uint32_t(s))) / 8388608.0 + 0.5;
        out[i] = FloatEntry(g->rampFloat, SpreadFloat(t, g->gradientBits), x0 + i, row);
    }
}

// Serves both round kinds: with f at 0 the linear term J vanishes and M is the plain squared
// distance. The sums are kept in double, unlike in the integer-ramp versions.
void FloatRadial(const GradientFillData* g, int32_t X, int32_t Y, int32_t x0, int32_t row, int32_t n, RunPixel* out) {
    double f = g->kind == kGradientFocal ? FocalRatio(g) : 0.0, o = 1 / (1 - f * f);
    double al = g->device.a / 1073741824.0, be = g->device.b / 1073741824.0;
    double I = X / 4194304.0 - f, Yg = Y / 4194304.0, J = f * I * o;
    double M = (I * I + Yg * Yg) * o + J * J;
    double L = o * (al * al + be * be) + 2 * o * (I * al + Yg * be) + f * f * al * al * o * o + 2 * J * f * al * o;
    double dL = 2 * o * (al * al + be * be) + 2 * (f * al * o) * (f * al * o);
    double dJ = f * al * o;
    for (int32_t i = 0; i < n; ++i) {
        float t = float(std::sqrt(std::max(M, 0.0)) + J);
        out[i] = FloatEntry(g->rampFloat, SpreadFloat(t, g->gradientBits), x0 + i, row);
        J += dJ;
        // L is the difference between this pixel and the next, so it must be added before it is
        // itself advanced.
        M += L;
        L += dL;
    }
}

// Fills one chunk of at most kRunChunk pixels. The position is transformed afresh from x0, so
// rounding error from the stepping loops does not carry over between chunks.
void BuildChunk(RFillStyle* fill, int32_t x0, int32_t n, RunPixel* out) {
    const GradientFillData* g = fill->Gradient();
    RasterContext* rc = fill->context;
    int32_t row = rc ? rc->pixelRow : 0;
    int32_t X, Y;
    // Shifting as unsigned keeps negative coordinates well defined.
    TransformFixedPoint(g->device, int32_t(uint32_t(x0) << 8), int32_t(uint32_t(row) << 8), &X, &Y);
    // The float ramp is used just for contexts with a subpixel factor of 8 or more; otherwise the
    // packed ramp is needed, and without it the output stays untouched.
    bool precise = rc && rc->subpixelFactor >= 8 && g->rampFloat;
    if (precise) {
        if (g->kind == kGradientRadial || g->kind == kGradientFocal)
            FloatRadial(g, X, Y, x0, row, n, out);
        else
            FloatLinear(g, X, x0, row, n, out);
        return;
    }
    if (!g->ramp) return;
    if (g->kind == kGradientRadial)
        IntRadial(g, X, Y, n, out);
    else if (g->kind == kGradientFocal)
        IntFocal(g, X, Y, n, out);
    else
        IntLinear(g, X, n, out);
}

}  // namespace

void GradientBuildRun(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* out) {
    const GradientFillData* g = fill->Gradient();
    if (!g || x1 <= x0 || (!g->ramp && !g->rampFloat)) return;
    for (int32_t x = x0; x < x1; x += kRunChunk) BuildChunk(fill, x, std::min(kRunChunk, x1 - x), out + (x - x0));
}

void GradientPaint(RFillStyle* fill, int32_t x0, int32_t x1, uint8_t forceOpaque) {
    RasterContext* rc = fill->context;
    if (!rc || !rc->rowPixels || x1 <= x0 || !fill->Gradient() || !fill->Gradient()->ramp) return;
    const GradientFillData* g = fill->Gradient();
    // A linear ramp into a 32-bit target: the packed entries go straight into
    // the row (what the run buffer would narrow them to).
    bool direct = rc->storeRun == StoreRun && g->kind != kGradientRadial && g->kind != kGradientFocal &&
                  !(rc->subpixelFactor >= 8 && g->rampFloat);
    RunPixel buf[kRunChunk];
    for (int32_t x = x0; x < x1; x += kRunChunk) {
        int32_t n = std::min(kRunChunk, x1 - x);
        if (direct) {
            uint32_t* p = TargetSpan(rc, x, x + n, &n);
            if (!p) continue;
            int32_t X, Y;
            TransformFixedPoint(g->device, int32_t(uint32_t(x) << 8), int32_t(uint32_t(rc->pixelRow) << 8), &X, &Y);
            // Forcing opacity sets the alpha byte and leaves the premultiplied colour channels as
            // they are.
            IntLinearPacked(g, X, n, forceOpaque ? 0xFF000000u : 0u, p);
            continue;
        }
        BuildChunk(fill, x, n, buf);
        rc->storeRun(rc, x, x + n, buf, forceOpaque);
    }
}

void GradientBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run) {
    const GradientFillData* g = fill->Gradient();
    if (!g || x1 <= x0 || !g->ramp) return;
    RunPixel scratch[kRunChunk];
    // Handles one chunk only: pixels of a longer span past kRunChunk are not composited.
    int32_t n = std::min(kRunChunk, x1 - x0);
    BuildChunk(fill, x0, n, scratch);
    CompositeScratch(fill, scratch, run, n, false);
}

// Evaluates a single pixel directly rather than by stepping and leaves the result in the fill's
// colour.
void GradientSampleInt(RFillStyle* fill, int32_t x) {
    const GradientFillData* g = fill->Gradient();
    if (!g || !g->ramp) return;
    int32_t row = fill->context ? fill->context->pixelRow : 0;
    int32_t X, Y;
    TransformFixedPoint(g->device, int32_t(uint32_t(x) << 8), int32_t(uint32_t(row) << 8), &X, &Y);
    int32_t p;
    if (g->kind == kGradientRadial) {
        // The renderer's table hypot, as every other length in it.
        p = SPOINT{X, Y}.Length() >> 14;
    } else if (g->kind == kGradientFocal) {
        double f = FocalRatio(g), o = 1 / (1 - f * f), u = X / 4194304.0 - f, v = Y / 4194304.0;
        p = RoundClamped((std::sqrt((u * u + v * v) * o + (f * u * o) * (f * u * o)) + f * u * o) * 256);
    } else {
        // Linear and radial positions end up on the same 256-step scale: a length of 4194304
        // shifted by 14 is 256, and so is the X of the gradient's end after this line.
        p = (X >> 15) + 128;
    }
    fill->colour = RunPixel::FromArgb(g->ramp[Spread(p, g->gradientBits)]);
}

// The closed form of what FloatLinear and FloatRadial step through, dithered by the same column
// and row.
void GradientSampleFloat(RFillStyle* fill, int32_t x) {
    const GradientFillData* g = fill->Gradient();
    if (!g || !g->rampFloat) return;
    int32_t row = fill->context ? fill->context->pixelRow : 0;
    int32_t X, Y;
    TransformFixedPoint(g->device, int32_t(uint32_t(x) << 8), int32_t(uint32_t(row) << 8), &X, &Y);
    double t;
    if (g->kind == kGradientRadial || g->kind == kGradientFocal) {
        double f = g->kind == kGradientFocal ? FocalRatio(g) : 0.0, o = 1 / (1 - f * f);
        double u = X / 4194304.0 - f, v = Y / 4194304.0;
        t = std::sqrt((u * u + v * v) * o + (f * u * o) * (f * u * o)) + f * u * o;
    } else {
        t = X / 8388608.0 + 0.5;
    }
    fill->colour = FloatEntry(g->rampFloat, SpreadFloat(t, g->gradientBits), x, row);
}
