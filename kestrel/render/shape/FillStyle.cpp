/*
 * Converts colour transform records to the rasterizer's form and applies them to colours, builds
 * and frees linked lists of fill records, and works out the matrices that gradient and bitmap
 * fills sample with. The two matrix functions chain the paint's matrix, an optional stretch and
 * the shape's matrix in double precision, then divide by the sub-pixel factor. StoreInverse turns
 * the result round, because sampling goes from device to paint, and rounds it to integers.
 */
#include "kestrel/render/shape/FillStyle.h"

#include <algorithm>
#include <cmath>

#include "kestrel/render/raster/RasterContext.h"

namespace kshape {

// A missing multiplier counts as 256, which is 1.0, and a missing addend as 0, so a record with
// one kind of term still gives complete words.
ColourTransform ToColourTransform(const ColorTransform& cx)
{
    ColourTransform t;
    if (cx.flags == 0)
        return t;
    t.present = 1;
    auto term = [&cx](int ch) {
        int16_t m = (cx.flags & ColorTransform::kHasMultiply) ? cx.multiply[ch] : 256;
        int16_t k = (cx.flags & ColorTransform::kHasAdd) ? cx.add[ch] : 0;
        return ColourTransform::Word(m, k);
    };
    t.alpha = term(ColorTransform::kAlpha);
    t.red = term(ColorTransform::kRed);
    t.green = term(ColorTransform::kGreen);
    t.blue = term(ColorTransform::kBlue);
    return t;
}

// Judged from the terms, not from a resulting colour: a multiplier of 128 with an addend of 255
// still answers true.
bool LowersAlpha(const ColorTransform& cx)
{
    if (cx.flags == 0)
        return false;
    bool mul = (cx.flags & ColorTransform::kHasMultiply) && cx.multiply[ColorTransform::kAlpha] < 256;
    bool add = (cx.flags & ColorTransform::kHasAdd) && cx.add[ColorTransform::kAlpha] < 0;
    return mul || add;
}

uint32_t ApplyToArgb(const ColorTransform& cx, uint32_t argb)
{
    if (cx.flags == 0)
        return argb;
    RunPixel p = RunPixel::FromArgb(argb);
    ApplyColourTransform(ToColourTransform(cx), p);
    return PackRunPixel(p);
}

void ApplyToColors(const ColorTransform& cx, uint16_t* colors, int count)
{
    if (cx.flags == 0)
        return;
    ColourTransform t = ToColourTransform(cx);
    for (int i = 0; i < count; ++i) {
        uint16_t* c = colors + 4 * i;
        // The braces fill RunPixel by position, so this relies on its members being declared blue,
        // green, red, alpha; the write-back goes by name.
        RunPixel p{c[0], c[1], c[2], c[3]};
        ApplyColourTransform(t, p);
        c[0] = p.b;
        c[1] = p.g;
        c[2] = p.r;
        c[3] = p.a;
    }
}

void ApplyToGradient(const ColorTransform& cx, GradientRecord& g)
{
    // The cut count is stored back, so later readers of the record also stop at 16.
    g.count = std::min<uint8_t>(g.count, 16);
    for (int i = 0; i < g.count; ++i)
        g.colours[i] = ApplyToArgb(cx, g.colours[i]);
}

void SetSolidArgb(RFillStyle* f, uint32_t argb, const ColorTransform& cx)
{
    f->SetType(kFillSolid);
    ColourTransform t = ToColourTransform(cx);
    f->SetSolidColour(&t, uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24));
}

// The list owns the record from here on, and FreeFillList deletes it.
RFillStyle* NewFillStyle(RFillStyle** head, int32_t number)
{
    auto* f = new RFillStyle;
    f->SetType(kFillSolid);
    f->colour = RunPixel{};
    f->compositeMode = kCompositeOver;
    f->sequence = number;
    f->next = *head;
    *head = f;
    return f;
}

RFillStyle* CreateMaskFillStyle(RFillStyle** head, RasterContext* rc)
{
    auto* f = new RFillStyle;
    f->SetType(kFillNone);
    f->compositeMode = kCompositeOver;
    f->sequence = 0;
    f->next = *head;
    *head = f;
    if (rc && rc->target)
        f->Prepare(rc);
    return f;
}

void FreeFillList(RFillStyle*& head)
{
    while (head) {
        // Read before the delete, since the link lives in the record. The caller's head ends up
        // null, so a second call does nothing.
        RFillStyle* next = head->next;
        delete head;
        head = next;
    }
}

Affine Affine::From(const SMATRIX& m)
{
    Affine r;
    // Bit 0 of `kind` selects the float terms; otherwise they are 16.16, so 32768 becomes 0.5. The
    // translation is taken unscaled in both forms.
    if (m.kind & 1) {
        r.a = m.fa;
        r.b = m.fb;
        r.c = m.fc;
        r.d = m.fd;
    } else {
        r.a = m.a / 65536.0;
        r.b = m.b / 65536.0;
        r.c = m.c / 65536.0;
        r.d = m.d / 65536.0;
    }
    r.tx = m.tx;
    r.ty = m.ty;
    return r;
}

// The order matters: a move by 5 followed by a doubling gives tx = 2 * 5 = 10, while the doubling
// followed by the move gives 5.
Affine Affine::Then(const Affine& n) const
{
    Affine r;
    r.a = n.a * a + n.c * b;
    r.b = n.b * a + n.d * b;
    r.c = n.a * c + n.c * d;
    r.d = n.b * c + n.d * d;
    r.tx = n.a * tx + n.c * ty + n.tx;
    r.ty = n.b * tx + n.d * ty + n.ty;
    return r;
}

// A zero or non-finite determinant leaves `out` untouched, but a result that overflows is written
// before false is returned, so use `out` only on true.
bool Affine::Invert(Affine& out) const
{
    double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det))
        return false;
    Affine r;
    r.a = d / det;
    r.b = -b / det;
    r.c = -c / det;
    r.d = a / det;
    r.tx = -(r.a * tx + r.c * ty);
    r.ty = -(r.b * tx + r.d * ty);
    out = r;
    return std::isfinite(r.a) && std::isfinite(r.b) && std::isfinite(r.c) && std::isfinite(r.d) &&
           std::isfinite(r.tx) && std::isfinite(r.ty);
}

namespace {

// A value of the device matrix, or false when it does not fit 32 bits.
bool Fixed(double v, int32_t& out)
{
    double r = std::nearbyint(v);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(r >= -2147483647.0 && r <= 2147483647.0))
        return false;
    out = int32_t(r);
    return true;
}

// `inverse` with its linear terms in 16.16 and its translation scaled by `tScale`.
bool StoreInverse(const Affine& forward, double tScale, DeviceMatrix& out)
{
    Affine inv;
    DeviceMatrix m;
    bool ok = forward.Invert(inv) && Fixed(inv.a * 65536.0, m.a) && Fixed(inv.b * 65536.0, m.b) &&
              Fixed(inv.c * 65536.0, m.c) && Fixed(inv.d * 65536.0, m.d) && Fixed(inv.tx * tScale, m.tx) &&
              Fixed(inv.ty * tScale, m.ty);
    // A singular or overflowing map samples the paint unscaled rather than at garbage offsets.
    out = ok ? m : DeviceMatrix{};
    // Set on failure as well, so the fallback also counts as computed.
    out.computed = 1;
    return ok;
}

Affine Scaled(const Affine& m, double k)
{
    return Affine{m.a * k, m.b * k, m.c * k, m.d * k, m.tx * k, m.ty * k};
}

} // namespace

// Example with pad spread: a gradient moved 100 twips, a shape scale of 0.2 and factor 4 give a
// scale of 0.05 and a translation of 100 * 256 * 0.05 = 1280, which is 5 pixels. The inverse
// stores 20 * 65536 as its scale and -25600 as its translation.
bool GradientDeviceMatrix(const SMATRIX& gradient, const SMATRIX& shapeToDevice, int32_t factor, uint16_t spreadBits,
                          const Affine* stretch, bool stretchAfter, DeviceMatrix& out)
{
    // Positions carry 8 fractional bits on both sides, so the translations are scaled by 256;
    // repeated and reflected gradients keep the file format's placement at 255.
    double gScale = (spreadBits & kSpreadMask) == kSpreadPad ? 256.0 : 255.0;
    Affine g = Affine::From(gradient);
    if (stretch && !stretchAfter)
        g = g.Then(*stretch);
    g.tx *= gScale;
    g.ty *= gScale;
    Affine d = Affine::From(shapeToDevice);
    d.tx *= 256.0;
    d.ty *= 256.0;
    Affine m = g.Then(d);
    if (stretch && stretchAfter) {
        // The translations in `m` already carry 8 fractional bits, so the stretch's own must be
        // brought to the same scale before the two are chained.
        Affine s = *stretch;
        s.tx *= 256.0;
        s.ty *= 256.0;
        m = m.Then(s);
    }
    m = Scaled(m, 1.0 / std::max(factor, 1));
    return StoreInverse(m, 1.0, out);
}

bool BitmapDeviceMatrix(const SMATRIX& bitmap, const SMATRIX& shapeToDevice, int32_t factor, const Affine* stretch,
                        bool stretchAfter, DeviceMatrix& out)
{
    Affine b = Affine::From(bitmap);
    if (stretch && !stretchAfter)
        b = b.Then(*stretch);
    Affine m = b.Then(Affine::From(shapeToDevice));
    if (stretch && stretchAfter)
        m = m.Then(*stretch);
    m = Scaled(m, 1.0 / std::max(factor, 1));
    // The translation is stored in 16.16 here, so an inverse offset of 32768 bitmap pixels or more
    // does not fit and the call returns false.
    return StoreInverse(m, 65536.0, out);
}

} // namespace kshape
