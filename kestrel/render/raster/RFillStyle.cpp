/*
 * Turns a fill description into procedures that paint, blend or sample the pixels of a row. A Set
 * call picks the data record and the composite mode, then Prepare takes the pixel lock, colour
 * table or ramp the record needs and installs three procedure pointers that the run functions at
 * the end implement. Those functions find the row through the fill's context and read the record,
 * so they depend on Prepare having run. Bands work on copies from GetBandCopy, which share what
 * painting leaves alone and duplicate what it changes. FreeData undoes a preparation, while
 * ReleaseData drops the record as well.
 */
#include "kestrel/render/raster/RFillStyle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/raster/GlyphList.h"
#include "kestrel/render/raster/GradientRampCache.h"
#include "kestrel/render/raster/LayerCompositing.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shader/ShaderInterpreter.h"
#include "kestrel/swf/MovieHost.h"

// Band copies pass true and get no slot table, because a copy is not itself copied for other
// bands.
RFillStyle::RFillStyle(bool withoutBandCopies) {
    InstallDefaultProcedures();
    // One slot per possible band, so a pool larger than the processor count
    // (tests) still finds a slot for every band.
    if (!withoutBandCopies) bandCopies = new RFillStyle*[kMaxBandSlots]();
}

RFillStyle::~RFillStyle() {
    // A band copy owns neither its record nor its rectangles; freeing them here would pull them
    // from under the source fill and the other bands.
    if (isBandCopy_) return;
    // FreeData may already delete a solid record and null the pointer, so ReleaseData does not
    // delete it a second time.
    FreeData();
    ReleaseData();
    delete[] bandCopies;
}

// These stand in until Prepare gets a context with a target, so the three pointers can be called
// on a fill that was not prepared.
void RFillStyle::InstallDefaultProcedures() {
    paintRun = NoOpRun;
    blendRun = NoOpSpan;
    samplePixel = ErasePixel;
}

void RFillStyle::SetType(uint8_t t) {
    // Setting the same type again keeps the record and its contents. A solid fill is the exception
    // when FreeData has deleted its record: it goes on and gets a new one.
    if (t == type && (t != kFillSolid || data)) return;
    uint8_t old = type;
    ReleaseData();
    switch (t) {
        case kFillSolid: data = new SolidFillData; break;
        case kFillBitmap: data = new BitmapFillData; break;
        case kFillGradient: data = new GradientFillData; break;
        case kFillMappedBitmap: data = new MappedBitmapFillData; break;
        case kFillShader: data = new ShaderFillData; break;
        case kFillGlyphLcd:
        case kFillGlyphGrey: data = new GlyphList; break;
        // Erasing needs no record, but the type it replaced is kept in savedType.
        case kFillErase: savedType = old; break;
        default: break;  // none, and the kinds this renderer has no data for
    }
    // Assigned last, since ReleaseData above chooses what to release and delete by the old type.
    type = t;
}

namespace {

// Locks B's pixels and takes a count on its shared reference. A buffer shared with nobody yet
// gets the reference with its owner's count first, which the buffer gives up when it goes.
PixelBufferHandle* HoldPixels(PixelBuffer* B) {
    B->LockBits();
    if (!B->SharedHandle()) PixelBufferHandle::Share(B);
    return PixelBufferHandle::Share(B);
}

// Serves both bitmap records, which have the same held and table members. Both pointers end up
// null, so a second call on the same record does nothing.
template <class BitmapRecord>
void ReleaseBitmapHolds(BitmapRecord* b) {
    if (!b) return;
    if (PixelBufferHandle* h = b->held) {
        // A buffer gone meanwhile has nulled the reference: nothing is left to unlock.
        if (h->target) h->target->UnlockBits();
        // The unlock comes before this, because the handle must not be touched once its count has
        // been given up.
        h->Release(false);
    }
    b->held = nullptr;
    delete b->table;
    b->table = nullptr;
}

// Gives back the pixel lock, colour table and ramps a preparation took.
void ReleasePreparedHolds(RFillStyle& f) {
    switch (f.type) {
        case kFillBitmap: ReleaseBitmapHolds(f.Bitmap()); break;
        case kFillMappedBitmap: ReleaseBitmapHolds(f.Mapped()); break;
        case kFillShader:
            if (ShaderFillData* d = f.Shader()) {
                // The interpreter is not owned here, so it is forgotten and not deleted. Preparing
                // again does not bring it back: the fill has no job until SetShader supplies one.
                d->job = nullptr;
                delete d->table;
                d->table = nullptr;
            }
            break;
        case kFillGradient:
            if (GradientFillData* g = f.Gradient()) {
                // The integer ramp belongs to a cache and goes back to it, while the float ramp is
                // the record's own array and is deleted.
                GradientRampCache::Release(g->ramp);
                delete[] g->rampFloat;
                g->ramp = nullptr;
                g->rampFloat = nullptr;
            }
            break;
        default: break;
    }
}

}  // namespace

// On a band copy this merely forgets the pointers. On an owning fill the holds must go before the
// record, since the record is the one place where they are noted.
void RFillStyle::ReleaseData() {
    if (data && !isBandCopy_) {
        // The record goes: what its preparation took goes with it.
        ReleasePreparedHolds(*this);
        flags &= uint8_t(~kFlagPrepared);
        // The delete goes through the accessor for the current type, so type must still describe
        // data when this runs.
        switch (type) {
            case kFillSolid: delete Solid(); break;
            case kFillBitmap: delete Bitmap(); break;
            case kFillGradient: delete Gradient(); break;
            case kFillMappedBitmap: delete Mapped(); break;
            case kFillShader: delete Shader(); break;
            case kFillGlyphLcd:
            case kFillGlyphGrey: delete static_cast<GlyphList*>(data); break;
            default: break;
        }
    }
    data = nullptr;
    // Band copies point at the same rectangles, so the owning fill alone deletes them.
    if (!isBandCopy_) delete[] fillRects;
    fillRects = nullptr;
}

// The pair is allocated on first request and stays until ReleaseData, so repeated calls return the
// same array.
SRECT* RFillStyle::GetFillRects() {
    if (!fillRects) fillRects = new SRECT[2];
    return fillRects;
}

// Returns a fill to its unprepared state but keeps its type and, apart from solid fills, its
// record, so that Prepare can run again for another context. Calling it on an unprepared fill
// still drops the colour list, the band copies and the context.
void RFillStyle::FreeData() {
    if (flags & kFlagPrepared) {
        flags &= uint8_t(~kFlagPrepared);
        switch (type) {
            // The solid record holds just the packed form of the colour member, which Prepare can
            // build again, so nothing is lost by deleting it.
            case kFillSolid:
                delete Solid();
                data = nullptr;
                break;
            case kFillGlyphLcd:
            case kFillGlyphGrey:
                if (data) static_cast<GlyphList*>(data)->ReleaseImages();
                break;
            default: ReleasePreparedHolds(*this); break;
        }
    }
    delete colourList;
    colourList = nullptr;
    // Band copies point into the record and tables given back above, so their slots must not
    // outlive this call.
    ClearBandCopySlots();
    context = nullptr;
}

// The transform works on the plain colour and has to come before the premultiplication. It can
// also change alpha, so the choice between opaque and over is made from the transformed value.
void RFillStyle::SetSolidColour(const ColourTransform* ct, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    // A RunPixel lists blue first, then green, red and alpha.
    colour = RunPixel{blue, green, red, alpha};
    if (ct && ct->present) ApplyColourTransform(*ct, colour);
    if (colour.a >= 255) {
        compositeMode = kCompositeOpaque;
    } else {
        colour.b = uint16_t(Premultiply8(colour.b, colour.a));
        colour.g = uint16_t(Premultiply8(colour.g, colour.a));
        colour.r = uint16_t(Premultiply8(colour.r, colour.a));
        compositeMode = kCompositeOver;
    }
}

// The fallback for bitmaps that cannot be read. The change of type is lasting, so the fill stays
// solid until a Set call changes it. The callers set the composite mode to over themselves, with
// which a zero pixel leaves what lies below as it was.
void RFillStyle::BecomeTransparentSolid() {
    if (!(type == kFillSolid && data)) {
        ReleaseData();
        data = new SolidFillData;
        type = kFillSolid;
    }
    colour = RunPixel{};
}

// Records the bitmap without locking it; PrepareBitmap takes the lock. A null or empty bitmap
// gives a solid fill with a zero colour, so callers must look at type afterwards before they use
// the bitmap record.
void RFillStyle::SetBitmap(const ColourTransform* ct, PixelBuffer* bitmap, const SMATRIX& matrix, bool clipped,
                           bool smoothed) {
    colour = RunPixel{};
    compositeMode = kCompositeOver;
    if (bitmap && bitmap->Width() != 0 && bitmap->Height() != 0) {
        if (type != kFillBitmap) {
            ReleaseData();
            data = new BitmapFillData;
            type = kFillBitmap;
        }
        BitmapFillData* b = Bitmap();
        b->matrix = matrix;
        b->bitmap = bitmap;
        // Bit 0 means clipped and bit 1 means not smoothed, which is how the preparation reads
        // them back. Clipped and smoothed gives 0x41; repeating and unsmoothed gives 0x42.
        b->fillCode = uint8_t(0x40 + (clipped ? 1 : 0) + (smoothed ? 0 : 2));
        if (ct) b->transform = *ct;
        if (bitmap->HasAlpha()) {
            compositeMode = kCompositeOver;
        } else if (!b->transform.present) {
            compositeMode = kCompositeOpaque;
        } else {
            // A bitmap without alpha stays opaque under a transform as long as the transform
            // cannot lower alpha: the multiplier must be at least 256 and the added amount not
            // negative. A multiplier of 255 already needs blending.
            compositeMode = (ColourTransform::Mul(b->transform.alpha) < 256 || ColourTransform::Add(b->transform.alpha) < 0)
                                ? kCompositeOver
                                : kCompositeOpaque;
        }
        return;
    }
    if (type == kFillSolid && data) return;
    ReleaseData();
    data = new SolidFillData;
    type = kFillSolid;
}

void RFillStyle::SetGradient(const ColourTransform* ct, bool linear, uint16_t bits, uint16_t focal,
                             const SMATRIX& matrix, const GradientRecord& record) {
    // Opaque red, as blue comes first. SolidBlend shows it if PrepareGradient finds no ramp.
    colour = RunPixel{0, 0, 255, 255};
    if (type != kFillGradient) {
        ReleaseData();
        data = new GradientFillData;
        type = kFillGradient;
    }
    GradientFillData* g = Gradient();
    g->gradientBits = bits;
    // The focal value is the low nine bits read as signed: 0x0FF stays 255, while 0x1FF becomes
    // 511 - 512 = -1.
    uint16_t f9 = focal & 0x1FF;
    g->focalRatio = int16_t(f9);
    // A radial gradient with spread bits set takes the focal kind too, even with a focal value of
    // zero.
    if (f9 != 0 || (!linear && (bits & kSpreadMask) != 0)) {
        g->focalRatio = (f9 & 0x100) ? int16_t(int32_t(f9) - 512) : int16_t(f9);  // 9-bit signed
        g->kind = kGradientFocal;
    } else {
        g->kind = linear ? kGradientLinear : kGradientRadial;
    }
    // The ramps were built from the old record, so they are given back before it is overwritten;
    // PrepareGradient makes new ones.
    GradientRampCache::Release(g->ramp);
    delete[] g->rampFloat;
    g->ramp = nullptr;
    g->rampFloat = nullptr;
    g->matrix = matrix;
    g->record = record;
    compositeMode = kCompositeOpaque;
    // The count is capped at 16 so that the loop stays within the first sixteen colours whatever
    // the record claims.
    int32_t n = g->record.count > 16 ? 16 : g->record.count;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t c = g->record.colours[i];
        // The transformed colours are written into the fill's own record, so the ramp acquired
        // from that record already contains the transform and the gradient needs no colour table.
        if (ct && ct->present) {
            RunPixel p = RunPixel::FromArgb(c);
            ApplyColourTransform(*ct, p);
            c = PackRunPixel(p);
            g->record.colours[i] = c;
        }
        // One stop with alpha below 255 is enough to make the whole gradient blend.
        if ((c >> 24) != 255) compositeMode = kCompositeOver;
    }
}

// Runs at most two rounds: a bitmap that cannot be read turns the fill into a transparent solid,
// and the second round prepares that.
void RFillStyle::Prepare(RasterContext* rc) {
    // A prepared fill is left as it is, even for another context, so FreeData has to come first
    // when the context or the settings change.
    if (flags & kFlagPrepared) return;
    for (;;) {
        context = rc;
        // Without a target the fill is not marked prepared, so a later call that has one still
        // does the work.
        if (!rc || !rc->target) {
            InstallDefaultProcedures();
            return;
        }
        auto markPrepared = [this] {
            flags |= kFlagPrepared;
            pixelKey = kNoPixelKey;
        };
        switch (type) {
            case kFillSolid: {
                paintRun = SolidRun;
                blendRun = SolidBlend;
                samplePixel = ErasePixel;
                if (!data) data = new SolidFillData;
                // Packs the colour with blue in the low byte and alpha in the high one: blue 0x10,
                // green 0x20, red 0x30, alpha 0xFF gives 0xFF302010.
                Solid()->packed = uint32_t(colour.b & 0xFF) | (uint32_t(colour.g & 0xFF) << 8) |
                                  (uint32_t(colour.r & 0xFF) << 16) | (uint32_t(colour.a & 0xFF) << 24);
                markPrepared();
                return;
            }
            case kFillBitmap:
                if (!PrepareBitmap(rc)) continue;  // became a transparent solid fill
                markPrepared();
                return;
            case kFillGradient:
                PrepareGradient(rc);
                // If no ramp was available the solid procedures stand in and the flag stays clear,
                // so the next call tries for a ramp again.
                if (Gradient()->ramp) markPrepared();
                return;
            case kFillMappedBitmap:
                if (!PrepareMapped(rc)) continue;  // became a transparent solid fill
                markPrepared();
                return;
            case kFillGlyphLcd:
            case kFillGlyphGrey:
                if (!data) data = new GlyphList;
                static_cast<GlyphList*>(data)->context = rc;
                // Coverage never hides what lies below.
                compositeMode = std::max<uint8_t>(compositeMode, kCompositeOver);
                // Glyphs reach the row through blendRun or samplePixel; painting them directly
                // does nothing.
                paintRun = NoOpRun;
                blendRun = type == kFillGlyphLcd ? LcdGlyphBlend : GreyGlyphBlend;
                samplePixel = type == kFillGlyphLcd ? LcdGlyphSample : GreyGlyphSample;
                markPrepared();
                return;
            case kFillShader:
                PrepareShader();
                markPrepared();
                return;
            case kFillErase:
                paintRun = EraseRun;
                blendRun = EraseBlend;
                samplePixel = EraseSample;
                markPrepared();
                return;
            default:
                // None, and kinds without procedures here, paint nothing.
                InstallDefaultProcedures();
                markPrepared();
                return;
        }
    }
}

// Returns false once it has turned the fill into a transparent solid, which tells Prepare to start
// over. The steps depend on each other: the level is chosen before it is locked, and the sampler
// choice needs the level's format and the colour table.
bool RFillStyle::PrepareBitmap(RasterContext* rc) {
    BitmapFillData* d = Bitmap();
    d->mipLevel = 0;
    PixelBuffer* B = d->bitmap;
    // A video frame's pixels come from its producer; it has none of its own.
    const bool video = B && B->Format() == kPixelVideo;
    if (!B || (video ? !B->Producer() : !B->GetBits())) {
        BecomeTransparentSolid();
        compositeMode = kCompositeOver;
        return false;
    }
    paintRun = BitmapPaint;
    // With a composite mode of zero nothing below shows through, so the run is overwritten instead
    // of blended.
    blendRun = compositeMode ? BitmapBlend : BitmapBuildRun;
    samplePixel = BitmapSample;
    DeviceMatrix m = d->device;
    int32_t version = rc->movieVersion;
    uint32_t fmt = B->Format();
    if (version >= 9 && fmt >= kPixel8 && fmt <= kPixel32) {
        auto sq = [](int32_t v) { return double(v) * double(v); };
        // The matrix maps target pixels to texels in 16.16, so this is the smallest of four step
        // lengths. Using the smallest keeps a bitmap that is squeezed in one direction from losing
        // detail in the other.
        double s = std::floor(std::sqrt(std::min({sq(m.a) + sq(m.b), sq(m.a) + sq(m.c), sq(m.c) + sq(m.d),
                                                  sq(m.b) + sq(m.d)})));
        // Halves the bitmap while a pixel still spans two texels or more. With a and d at 0x50000
        // and no shear, s goes from 5 texels to 2.5 and then 1.25, so mipLevel ends at 2. A
        // missing smaller level ends the loop at the one reached.
        while (s >= 0x20000) {
            PixelBuffer* half = B->GetHalfSizeLevel();
            if (!half) break;
            // Only the local matrix is scaled. The device matrix keeps its values, and StartPoint
            // repeats the halving of the translation from mipLevel.
            m.a /= 2;
            m.b /= 2;
            m.c /= 2;
            m.d /= 2;
            m.tx /= 2;
            m.ty /= 2;
            ++d->mipLevel;
            B = half;
            s /= 2;
        }
    }
    // The lock goes on the level that will be sampled, which may be a smaller one than the fill's
    // bitmap.
    d->held = HoldPixels(B);
    fmt = B->Format();
    BitmapSampler& s = d->block;
    s = BitmapSampler{};
    s.owner = this;
    s.bitmap = B;
    // The first pair is the texel step from one pixel to the next along a row, the second the step
    // from one row to the next.
    s.du = m.a;
    s.dv = m.b;
    s.rowDu = m.c;
    s.rowDv = m.d;
    s.a = m.a;
    s.b = m.b;
    s.c = m.c;
    s.d = m.d;
    s.context = rc;
    s.clipped = (d->fillCode & 1) != 0;
    delete d->table;
    d->table = BuildColourTransformTable(d->transform, compositeMode != 0, version);
    d->directSampler = nullptr;
    d->videoFrame = video ? 1 : 0;
    d->sampling = 0;
    if (version >= 8) {
        d->sampling = uint8_t(kSampleCentreOffsets | (rc->qualityFlags & RasterContext::kQualityHighMinify));
        // On a mirrored axis the pixel covers texels below its starting point, so the offset
        // begins at the negative step. The branches below then move it to the pixel's centre.
        s.uOffset = std::min({0, m.a, m.c});
        s.vOffset = std::min({0, m.b, m.d});
    }
    auto len = [](int32_t p, int32_t q) { return std::sqrt(double(p) * p + double(q) * q); };
    // Counts as unscaled when a lies within 65521 to 65552 either way of zero and there is no
    // shear, so small rounding in the matrix does not switch smoothing on.
    bool unscaled = (((std::abs(int64_t(m.a)) + 15) & ~int64_t(31)) == 0x10000) && m.b == 0 && m.c == 0;
    // An unscaled bitmap would gain nothing from smoothing, except from version 8 on when it sits
    // at a fraction of a texel.
    bool smooth = (rc->qualityFlags & RasterContext::kQualitySmoothing) && !(d->fillCode & 2) &&
                  (!unscaled || (version >= 8 && ((m.tx & 0xFFFF) || (m.ty & 0xFFFF))));
    if (video) {
        // Frames are sampled nearest; the direct sampler averages a minified row itself.
        d->sampling = 0;
        d->sampler = NearestSamplerFor(fmt);
        // A direct sampler writes finished pixels into the target and leaves no step for a colour
        // table, so it is chosen only when there is none.
        if (!d->table) d->directSampler = DirectNearestSamplerFor(fmt);
        if (version >= 8) {
            s.uOffset += int32_t(std::lrint(len(m.a, m.c) * 0.5));
            s.vOffset += int32_t(std::lrint(len(m.b, m.d) * 0.5));
        }
    } else if (smooth) {
        d->sampling |= kSampleBilinear;
        d->sampler = BilinearSamplerFor(fmt);
        if (version >= 8) {
            // Bilinear weights run between texel centres, so this is the pixel's centre less half
            // a texel. At twofold enlargement a is 0x8000 and the offset is -(65536 - 32768) / 2 =
            // -16384, a quarter texel back. At scale one it is zero.
            s.uOffset -= int32_t(std::lrint((65536 - len(m.a, m.c)) * 0.5));
            s.vOffset -= int32_t(std::lrint((65536 - len(m.b, m.d)) * 0.5));
            if ((rc->pixelFormat == 0 || rc->pixelFormat == 1) && DirectBilinearSamplerFor(fmt) &&
                !(rc->qualityFlags & RasterContext::kQualityHighMinify) && !d->table)
                d->directSampler = DirectBilinearSamplerFor(fmt);
        }
    } else {
        d->sampler = NearestSamplerFor(fmt);
        if (!d->table) d->directSampler = DirectNearestSamplerFor(fmt);
        if (version >= 8) {
            // Nearest sampling takes the texel under the pixel's centre: at scale one this adds
            // 32768, half a texel. Mirrored, it makes -65536 + 32768 = -32768.
            s.uOffset += int32_t(std::lrint(len(m.a, m.c) * 0.5));
            s.vOffset += int32_t(std::lrint(len(m.b, m.d) * 0.5));
        }
    }
    s.sampling = d->sampling;
    // Stays last, because it relies on the final table, sampling and format. The fast form copies
    // consecutive texels of one bitmap row, so it needs a step of exactly one texel, no drift in v
    // and nothing to apply to the colours.
    if (blendRun == BitmapBlend && m.a == 0x10000 && m.b == 0 && !(d->sampling & kSampleBilinear) && !d->table &&
        fmt == kPixel32)
        blendRun = BitmapFastBlend;
    return true;
}

// Lets SetBitmap work out the composite mode and fill code, then moves them to a mapped record.
void RFillStyle::SetMappedBitmap(const ColourTransform* ct, PixelBuffer* bitmap, bool clipped, bool smoothed) {
    SetBitmap(ct, bitmap, SMATRIX{}, clipped, smoothed);
    if (type != kFillBitmap) return;  // an empty bitmap: an invisible solid fill
    // A local copy is needed because ReleaseData deletes the record these values come from. The
    // type changes only after that, so the right kind of record is deleted.
    BitmapFillData old;
    old.fillCode = Bitmap()->fillCode;
    old.transform = Bitmap()->transform;
    ReleaseData();
    auto* m = new MappedBitmapFillData;
    m->fillCode = old.fillCode;
    m->transform = old.transform;
    m->bitmap = bitmap;
    data = m;
    type = kFillMappedBitmap;
}

// Follows PrepareBitmap, but refuses video frames, stays at full size and leaves the steps and
// offsets in the block unset.
bool RFillStyle::PrepareMapped(RasterContext* rc) {
    MappedBitmapFillData* d = Mapped();
    PixelBuffer* B = d->bitmap;
    if (!B || B->Format() == kPixelVideo || !B->GetBits()) {
        BecomeTransparentSolid();
        compositeMode = kCompositeOver;
        return false;
    }
    paintRun = MappedPaint;
    blendRun = compositeMode ? MappedBlend : MappedBuildRun;
    samplePixel = MappedSample;
    d->held = HoldPixels(B);
    d->block = BitmapSampler{};
    d->block.owner = this;
    d->block.bitmap = B;
    d->block.context = rc;
    d->block.clipped = (d->fillCode & 1) != 0;
    delete d->table;
    d->table = nullptr;
    // From version 7 on an identity transform is skipped; earlier versions build its table all the
    // same.
    if (d->transform.present && !(rc->movieVersion >= 7 && d->transform.IsIdentity()))
        d->table = BuildColourTransformTable(d->transform, compositeMode != 0, rc->movieVersion);
    d->sampling = 0;
    if (rc->movieVersion >= 8) d->sampling = uint8_t(kSampleCentreOffsets | (rc->qualityFlags & RasterContext::kQualityHighMinify));
    if ((rc->qualityFlags & RasterContext::kQualitySmoothing) && !(d->fillCode & 2)) {
        d->sampling |= kSampleBilinear;
        d->sampler = BilinearSamplerFor(B->Format());
    } else {
        d->sampler = NearestSamplerFor(B->Format());
    }
    d->block.sampling = d->sampling;
    return true;
}

// Leaves the ramp null on failure, which Prepare takes as the sign not to mark the fill prepared.
void RFillStyle::PrepareGradient(RasterContext* rc) {
    GradientFillData* g = Gradient();
    paintRun = GradientPaint;
    // A colour list forces the blending form even for an opaque gradient, since its layers are
    // applied on the way.
    blendRun = (compositeMode || colourList) ? GradientBlend : GradientBuildRun;
    GradientRampCache::Release(g->ramp);
    delete[] g->rampFloat;
    g->rampFloat = nullptr;
    // The player's own ramps first, then the globals', then the process's.
    GradientRampCache* own = rc->player ? rc->player->PlayerRampCache() : nullptr;
    if (!own && rc->globals) own = rc->globals->rampCache;
    GradientRampCache& cache = own ? *own : GradientRampCache::Shared();
    g->ramp = cache.Acquire(g->record, g->gradientBits);
    if (!g->ramp) {
        paintRun = SolidRun;
        blendRun = SolidBlend;
        samplePixel = ErasePixel;
        return;
    }
    // The float ramp is built from factor 5 up, although single samples switch to it only above 7.
    if (rc->subpixelFactor >= 5) {
        g->rampFloat = new float[257 * 4];
        BuildGradientRampFloat(g->record, g->rampFloat, g->gradientBits & 3);
    }
    samplePixel = rc->subpixelFactor > 7 ? GradientSampleFloat : GradientSampleInt;
}

// Keeps the job pointer without owning it and writes the layout of its output and inputs into it,
// so the job must outlive its use by this fill.
void RFillStyle::SetShader(const ColourTransform* ct, const SMATRIX& matrix, ShaderInterpreter* job) {
    SetType(kFillShader);
    ShaderFillData* d = Shader();
    d->matrix = matrix;
    if (job) {
        // The job writes run pixels: 16-bit channels, one row of a chunk.
        job->table[0].width = 256;
        job->table[0].height = 1;
        job->table[0].format = 0x80041;
        job->table[0].data = nullptr;
        // One lane step moves an input by one pixel across and one row step by one pixel down; the
        // half taken off both moves the position from pixel centres to texel centres.
        for (ShaderInputSlot& s : job->slots) {
            s.laneStepX = 1;
            s.laneStepY = 0;
            s.rowStepX = 0;
            s.rowStepY = 1;
            s.sampleOffsetX = -0.5f;
            s.sampleOffsetY = -0.5f;
            s.flags &= ~kSlotStreamed;
        }
    }
    d->job = job;
    if (ct) d->transform = *ct;
    compositeMode = kCompositeOver;  // never opaque
}

// A shader draws through blendRun and samplePixel; direct painting does nothing.
void RFillStyle::PrepareShader() {
    ShaderFillData* d = Shader();
    paintRun = NoOpRun;
    blendRun = ShaderBlend;
    samplePixel = ShaderSample;
    if (!d) return;
    double a = d->device.a, b = d->device.b, c = d->device.c, dd = d->device.d;
    // The same centre offset as for a smoothed bitmap: with a at 0x8000 and c at zero it comes to
    // -16384.
    d->uOffset = int32_t(std::min({0.0, a, c}) - double(std::lrint((65536 - std::sqrt(a * a + c * c)) * 0.5)));
    d->vOffset = int32_t(std::min({0.0, b, dd}) - double(std::lrint((65536 - std::sqrt(b * b + dd * dd)) * 0.5)));
    delete d->table;
    d->table = BuildColourTransformTable(d->transform, compositeMode != 0, context ? context->movieVersion : 32);
}

// The fill itself serves when there are no bands, no slot table or no slot for the index.
// Otherwise the first call for a band builds its copy and later calls return it. Prepare should
// run on the source beforehand, since a copy takes over its procedures and prepared flag as they
// are.
RFillStyle* RFillStyle::GetBandCopy(RasterContext* rc) {
    if (!rc || rc->bandIndex < 0) return this;
    int32_t s = rc->bandIndex;
    if (!bandCopies || s >= kMaxBandSlots) return this;
    if (!bandCopies[s]) {
        // The copy lives in the band's arena, so it is not deleted through the slot table.
        void* mem = rc->GetBandArena()->Allocate(sizeof(RBandFillStyle));
        bandCopies[s] = new (mem) RBandFillStyle(this, rc);
        // Several bands may set this at once, hence the atomic; the order is relaxed because the
        // flag just records that some copy exists.
        bandCopied.store(true, std::memory_order_relaxed);
    }
    return bandCopies[s];
}

RBandFillStyle::RBandFillStyle(RFillStyle* from, RasterContext* band) : RFillStyle(true) {
    isBandCopy_ = true;
    context = band;
    // A fill used as a clip holds per-row state too, so the chain is copied for the band as well.
    clipChain = IsClipFill(from->clipChain) ? from->clipChain->GetBandCopy(band) : from->clipChain;
    next = nullptr;
    pixelKey = kNoPixelKey;
    // The record is shared by default; the cases below replace it where painting would write to it
    // or read a context from it.
    data = from->data;
    if (from->type == kFillBitmap && from->data && from->Bitmap()->videoFrame) {
        // A video frame's producer keeps a scratch row per worker slot, which the sampler
        // finds through its context: each band samples through a record of its own.
        void* mem = band->GetBandArena()->Allocate(sizeof(BitmapFillData));
        // The copied record still carries the source's lock and table pointers. They are given
        // back through the source, not through this copy.
        auto* copy = new (mem) BitmapFillData(*from->Bitmap());
        copy->block.owner = this;
        copy->block.context = band;
        data = copy;
    }
    if (from->type == kFillMappedBitmap && from->data) {
        // The sampler reads its owner and context through the record: the band's are this copy
        // and the band context.
        void* mem = band->GetBandArena()->Allocate(sizeof(MappedBitmapFillData));
        auto* copy = new (mem) MappedBitmapFillData(*from->Mapped());
        copy->block.owner = this;
        copy->block.context = band;
        data = copy;
    }
    if ((from->type == kFillGlyphLcd || from->type == kFillGlyphGrey) && from->data) {
        // Each band walks the glyphs with an active set of its own.
        auto copy = std::make_unique<GlyphList>(*static_cast<GlyphList*>(from->data), band);
        data = copy.get();
        // The glyph list is handed to the band, which owns it and keeps it alive after this
        // constructor returns.
        band->glyphCopies.push_back(std::move(copy));
    }
    if (from->type == kFillShader && from->data) {
        // Each band runs the shader on an interpreter instance of its own.
        ShaderFillData* own = from->Shader();
        if (own->job) {
            void* mem = band->GetBandArena()->Allocate(sizeof(ShaderFillData));
            auto* copy = new (mem) ShaderFillData(*own);
            // Band 0 asks for instance 1, band 1 for instance 2, so no band takes index 0.
            copy->job = ShaderInterpreter::GetInstance(own->job, band->bandIndex + 1);
            data = copy;
        } else {
            data = nullptr;
        }
    }
    if (from->colourList) {
        // The walk over the blend groups writes its start level into the descriptor and
        // builds the levels' tables on first use: each band has a descriptor of its own.
        colourList = from->colourList->CloneInto(band->GetBandArena());
        compositeMode = kCompositeOver;
    } else {
        compositeMode = from->compositeMode;
        blendData = from->blendData;
    }
    colour = from->colour;
    type = from->type;
    // Carrying the prepared flag over makes Prepare return at once on the copy, which keeps the
    // procedures copied below.
    flags = uint8_t(from->flags & kFlagPrepared);
    paintRun = from->paintRun;
    blendRun = from->blendRun;
    samplePixel = from->samplePixel;
    sequence = from->sequence;
    fillRects = from->fillRects;
    extra = 0;
}

RBandFillStyle::~RBandFillStyle() {
    // Shares everything with the fill it was copied from.
    data = nullptr;
    // The clone lives in the band's arena, so the pointer is dropped without a delete.
    colourList = nullptr;
}

// Replaces the forms that overwrite the run or take shortcuts with ones that go through the
// blending path. It has to follow Prepare, which would install its own choice again.
void InstallLayeredProcedures(RFillStyle* fill) {
    switch (fill->type) {
        case kFillSolid: fill->blendRun = SolidBlend; break;
        case kFillBitmap: fill->blendRun = BitmapBlend; break;
        case kFillGradient:
            fill->blendRun = GradientBlend;
            // Edge pixels under layers take the integer ramp at every anti-aliasing quality.
            fill->samplePixel = GradientSampleInt;
            break;
        case kFillMappedBitmap: fill->blendRun = MappedBlend; break;
        case kFillGlyphGrey: fill->blendRun = GreyGlyphBlend; break;
        case kFillErase: fill->blendRun = EraseBlend; break;
        default: break;
    }
}

// --- paint procedures --------------------------------------------------

void CompositeScratch(RFillStyle* fill, RunPixel* scratch, RunPixel* run, int32_t n, bool constantSource) {
    // Modes below 2 need plain source-over. With a constant source only scratch[0] is read, so a
    // solid fill passes a single pixel.
    if (fill->compositeMode < 2) {
        for (int32_t i = 0; i < n; ++i) SourceOver(scratch[constantSource ? 0 : i], run[i]);
        return;
    }
    if (LayerDescriptor* L = fill->colourList) {
        // The low seven bits give the first level and a flag tells whether to go on from there.
        // With five levels and a start of 2, the flag applies the tables of levels 2, 3 and 4;
        // without it only level 2 counts. The tables change scratch in place.
        int32_t startLevel = L->start & 0x7F;
        bool iterate = (L->start & kLayerStartIterate) != 0;
        int32_t count = constantSource ? 1 : n;
        for (int32_t k = startLevel; k < L->levelCount; ++k) {
            if (L->GetTransformTable(fill->context, k) && L->transforms[k]->table)
                ApplyColourTransformTable(L->transforms[k]->table, scratch, count);
            if (!iterate) break;
        }
    }
    BlendSpan(scratch, run, n, fill->compositeMode, constantSource,
              reinterpret_cast<void*>(static_cast<uintptr_t>(fill->blendData)));
}

void SolidBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run) {
    if (x1 <= x0) return;
    // A local copy, because the layer tables may alter the source pixel and the fill's colour has
    // to survive for the next run.
    RunPixel c = fill->colour;
    CompositeScratch(fill, &c, run, x1 - x0, true);
}

// Writes zero pixels in pieces of kRunChunk, the size of the zero buffer. Target formats other
// than 0 and 1 are left untouched.
void EraseRun(RFillStyle* fill, int32_t x0, int32_t x1, uint8_t) {
    RasterContext* rc = fill->context;
    if (!rc || !rc->rowPixels || x1 < x0 || (rc->pixelFormat != 0 && rc->pixelFormat != 1)) return;
    RunPixel zeros[kRunChunk] = {};
    for (int32_t x = x0; x < x1; x += kRunChunk) StoreRun(rc, x, std::min(x + kRunChunk, x1), zeros, 0);
}

void EraseBlend(RFillStyle*, int32_t x0, int32_t x1, RunPixel* run) {
    for (int32_t i = 0; i < x1 - x0; ++i) run[i] = RunPixel{};
}

void EraseSample(RFillStyle* fill, int32_t) { fill->colour = RunPixel{}; }

namespace {

// The size of the sampled level in texels, the wrap limits in 16.16, and the sampling choices the
// walkers need.
struct BitmapGeometry {
    int32_t W, H, LX, LY;
    bool smooth, centre, clipped;
};

bool Geometry(const BitmapFillData* d, BitmapGeometry* g) {
    const PixelBuffer* b = d->block.bitmap;
    if (!b) return false;
    g->W = b->Width();
    g->H = b->Height();
    if (g->W <= 0 || g->H <= 0) return false;
    // The cap keeps the product within 32 bits. The limit is one unit below the full width, so a
    // coordinate equal to it still falls in the last column: a width of 100 gives 6553599, which
    // shifts down to 99.
    g->LX = std::min(g->W, 32766) * 65536 - 1;
    g->LY = std::min(g->H, 32766) * 65536 - 1;
    g->smooth = (d->sampling & kSampleBilinear) != 0;
    g->centre = (d->sampling & kSampleCentreOffsets) != 0;
    g->clipped = (d->fillCode & 1) != 0;
    return true;
}

// Finds the texel position of pixel x in the current row. The block's factors already belong to
// the chosen level, so just the translation is scaled here.
void StartPoint(RFillStyle* fill, const BitmapFillData* d, int32_t x, int32_t* u, int32_t* v) {
    const BitmapSampler& s = d->block;
    DeviceMatrix m;
    m.a = s.a;
    m.b = s.b;
    m.c = s.c;
    m.d = s.d;
    // The translation of the sampled level: halved with the mip level.
    m.tx = d->device.tx;
    m.ty = d->device.ty;
    for (int i = 0; i < d->mipLevel; ++i) {
        m.tx /= 2;
        m.ty /= 2;
    }
    // The row comes from the fill and not from the record's sampler: band copies of ordinary
    // bitmaps share one record, but each has its own context.
    int32_t y = fill->context ? fill->context->pixelRow : 0;
    // The shifts go through unsigned values because shifting a negative coordinate left is not
    // portable.
    TransformFixedPoint(m, int32_t(uint32_t(x) << 16), int32_t(uint32_t(y) << 16), u, v);
    if (d->sampling & kSampleCentreOffsets) {
        *u = int32_t(uint32_t(*u) + uint32_t(s.uOffset));
        *v = int32_t(uint32_t(*v) + uint32_t(s.vOffset));
    }
}

// Tells whether a sampler may read at this position unaided. Smoothing also reads the next column
// and row, so the last ones are excluded, and with centre offsets the first ones too: a smoothed
// width of 4 leaves columns 1 and 2.
bool Interior(const BitmapGeometry& g, int32_t u, int32_t v) {
    int32_t w = g.smooth ? g.W - 1 : g.W, h = g.smooth ? g.H - 1 : g.H;
    if (u < 0 || v < 0 || (u >> 16) >= w || (v >> 16) >= h) return false;
    if (g.smooth && g.centre && (u < 65536 || v < 65536)) return false;
    return true;
}

RunPixel EdgeSample(const BitmapFillData* d, const BitmapGeometry& g, int32_t u, int32_t v) {
    const PixelBuffer* b = d->block.bitmap;
    return g.smooth ? b->BilinearEdgeSample(u, v) : b->FetchClamped(u >> 16, v >> 16);
}

// The remainder takes the sign of v in C++, so a negative one is moved up: -1 modulo 100 gives 99.
// The period must be positive, which Geometry ensures by refusing empty bitmaps.
int32_t ReduceMod(int64_t v, int64_t m) {
    int64_t r = v % m;
    if (r < 0) r += m;
    return int32_t(r == m ? 0 : r);
}

// A repeating bitmap's run from (u, v), cut at every wrap: `sample` takes each piece of n
// pixels that the sampler can produce without leaving the bitmap, `edge` single pixels.
template <class Sample, class Edge>
void WalkRepeating(const BitmapFillData* d, const BitmapGeometry& g, int32_t u, int32_t v, int32_t count,
                   Sample sample, Edge edge) {
    const BitmapSampler& s = d->block;
    int64_t du = s.du, dv = s.dv;
    int64_t U = ReduceMod(u, g.LX), V = ReduceMod(v, g.LY);
    int32_t done = 0;
    while (done < count) {
        int64_t n = count - done;
        auto limit = [&](int64_t& p, int64_t dp, int64_t L) {
            if (dp > 0) {
                while (p >= L) p -= L;
                // Cuts n at the last pixel before the limit. With L at 6553599, p at column 98 and
                // a step of one texel, the division gives 2: columns 98 and 99. The next round
                // then starts at 6553600 - L = 1, in column 0.
                if (dp > 0x20000 || p >= L - n * dp) n = std::min(n, (dp + L - 1 - p) / dp);
            } else if (dp < 0) {
                while (p <= 0) p += L;
                // A falling coordinate is kept above zero and may equal L. From column 2 in steps
                // of one texel this yields 2 pixels, and the zero reached after them wraps to L,
                // in the last column.
                if (dp < -0x20000 || p + n * dp < 0) n = std::min(n, (p - dp - 1) / (-dp));
            } else {
                while (p >= L) p -= L;
                while (p < 0) p += L;
            }
        };
        // Both axes shorten the same n, so a piece ends at whichever wrap comes first.
        limit(U, du, g.LX);
        limit(V, dv, g.LY);
        if (n < 1) {
            // Cannot advance without leaving the bitmap: fill the rest from
            // the clamped texel rather than reading outside.
            for (; done < count; ++done) edge(done, int32_t(U), int32_t(V));
            break;
        }
        sample(done, int32_t(n), int32_t(U), int32_t(V));
        U += n * du;
        V += n * dv;
        done += int32_t(n);
    }
}

// A clipped bitmap's run: the pixels outside the bitmap from either end one at a time through
// the edge samplers, the interior between them in one piece.
template <class Sample, class Edge>
void WalkClipped(const BitmapFillData* d, const BitmapGeometry& g, int32_t u, int32_t v, int32_t count,
                 Sample sample, Edge edge) {
    const BitmapSampler& s = d->block;
    int32_t first = 0, last = count;
    int64_t U = u, V = v;
    while (first < last && !Interior(g, int32_t(U), int32_t(V))) {
        edge(first, int32_t(U), int32_t(V));
        ++first;
        U += s.du;
        V += s.dv;
    }
    // The far end is worked out from the original start. Because the interior is a rectangle and
    // the run a straight line, everything between two interior ends is interior too. A run wholly
    // outside is used up by the first loop, and this one does not start.
    int64_t Ue = u + int64_t(s.du) * (count - 1), Ve = v + int64_t(s.dv) * (count - 1);
    while (last > first && !Interior(g, int32_t(Ue), int32_t(Ve))) {
        --last;
        edge(last, int32_t(Ue), int32_t(Ve));
        Ue -= s.du;
        Ve -= s.dv;
    }
    if (last > first) sample(first, last - first, int32_t(U), int32_t(V));
}

template <class Sample, class Edge>
void WalkBitmapRun(const BitmapFillData* d, const BitmapGeometry& g, int32_t u, int32_t v, int32_t count,
                   Sample sample, Edge edge) {
    if (g.clipped)
        WalkClipped(d, g, u, v, count, sample, edge);
    else
        WalkRepeating(d, g, u, v, count, sample, edge);
}

// The colour table goes over each piece on its own: its long-run form works four pixels at a
// time from the piece's start. False, writing nothing, for a bitmap without pixels.
bool BuildBitmapChunk(RFillStyle* fill, int32_t x0, int32_t n, RunPixel* out) {
    const BitmapFillData* d = fill->Bitmap();
    BitmapGeometry g;
    if (!Geometry(d, &g)) return false;
    int32_t u, v;
    StartPoint(fill, d, x0, &u, &v);
    WalkBitmapRun(
        d, g, u, v, n,
        [&](int32_t at, int32_t k, int32_t U, int32_t V) {
            // The sampler gets its own copy of the position, so the walker's coordinates stay as
            // they were.
            int32_t pos[2] = {U, V};
            d->sampler(&d->block, pos, k, out + at);
            ApplyColourTransformTable(d->table, out + at, k);
        },
        [&](int32_t at, int32_t U, int32_t V) {
            out[at] = EdgeSample(d, g, U, V);
            ApplyColourTransformTable(d->table, out + at, 1);
        });
    return true;
}

}  // namespace

// Overwrites out without blending. Each chunk computes its start anew from x, and a bitmap without
// pixels leaves out unchanged.
void BitmapBuildRun(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* out) {
    if (x1 <= x0 || !fill->data) return;
    for (int32_t x = x0; x < x1; x += kRunChunk)
        if (!BuildBitmapChunk(fill, x, std::min(kRunChunk, x1 - x), out + (x - x0))) return;
}

void BitmapPaint(RFillStyle* fill, int32_t x0, int32_t x1, uint8_t forceOpaque) {
    RasterContext* rc = fill->context;
    if (!rc || !rc->rowPixels || x1 <= x0 || !fill->data) return;
    const BitmapFillData* d = fill->Bitmap();
    BitmapGeometry g;
    if (!Geometry(d, &g)) return;
    int32_t u, v;
    StartPoint(fill, d, x0, &u, &v);
    RunPixel buf[kRunChunk];
    // The whole run is classified at once: edge pixels are stored one at a time, each interior
    // piece in chunks counted from its own start (the samplers group pixels by four from the
    // start of each call). A direct sampler writes the chunks straight into the row, a video
    // frame's in one piece (a minified row is averaged whole); the others go through the run
    // buffer and the colour table.
    const int32_t directChunk = d->videoFrame ? INT32_MAX : kRunChunk;
    WalkBitmapRun(
        d, g, u, v, x1 - x0,
        [&](int32_t at, int32_t n, int32_t U, int32_t V) {
            int32_t pos[2] = {U, V};
            // The shortcut writes to the target itself, so it is taken only when rows are stored
            // the plain way; another store procedure has to see the pixels.
            if (d->directSampler && rc->storeRun == StoreRun) {
                for (int32_t done = 0; done < n;) {
                    int32_t k = std::min(directChunk, n - done), room = 0;
                    uint32_t* p = TargetSpan(rc, x0 + at + done, x0 + at + done + k, &room);
                    // This leaves just the current piece; the walk continues with the next one.
                    if (!p || room <= 0) return;
                    d->directSampler(&d->block, pos, room, p);
                    if (room < k) return;  // the end of the target memory
                    done += k;
                }
                return;
            }
            for (int32_t done = 0; done < n;) {
                int32_t k = std::min(kRunChunk, n - done);
                // The loop relies on the sampler leaving pos at the pixel after the chunk, as it
                // is not recomputed between chunks.
                d->sampler(&d->block, pos, k, buf);
                ApplyColourTransformTable(d->table, buf, k);
                rc->storeRun(rc, x0 + at + done, x0 + at + done + k, buf, forceOpaque);
                done += k;
            }
        },
        [&](int32_t at, int32_t U, int32_t V) {
            buf[0] = EdgeSample(d, g, U, V);
            ApplyColourTransformTable(d->table, buf, 1);
            rc->storeRun(rc, x0 + at, x0 + at + 1, buf, forceOpaque);
        });
}

void BitmapBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run) {
    if (x1 <= x0 || !fill->data) return;
    RunPixel scratch[kRunChunk];
    // Pixels beyond kRunChunk are not blended, so a caller has to split longer runs itself.
    int32_t n = std::min(kRunChunk, x1 - x0);
    if (!BuildBitmapChunk(fill, x0, n, scratch)) return;
    CompositeScratch(fill, scratch, run, n, false);
}

void BitmapFastBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run) {
    const BitmapFillData* d = fill->Bitmap();
    BitmapGeometry g;
    // The loop below applies neither layer tables nor other blend modes, so any mode but over
    // takes the general path.
    if (fill->compositeMode == kCompositeOver && d && Geometry(d, &g)) {
        int32_t u, v;
        StartPoint(fill, d, x0, &u, &v);
        // The whole run must lie inside the bitmap, as texels are read without wrapping or
        // clamping. With a width of 100 and a start in column 95, five pixels fit and six go to
        // BitmapBlend.
        if (u >= 0 && (u >> 16) + (x1 - x0) <= g.W && v >= 0 && (v >> 16) < g.H) {
            const PixelBuffer* b = d->block.bitmap;
            for (int32_t i = 0; i < x1 - x0; ++i) SourceOver(b->PixelAt((u >> 16) + i, v >> 16), run[i]);
            return;
        }
    }
    BitmapBlend(fill, x0, x1, run);
}

// Puts the pixel in the fill's colour instead of a run. If the bitmap has no pixels the previous
// colour stays.
void BitmapSample(RFillStyle* fill, int32_t x) {
    const BitmapFillData* d = fill->Bitmap();
    BitmapGeometry g;
    if (!d || !Geometry(d, &g)) return;
    int32_t u, v;
    StartPoint(fill, d, x, &u, &v);
    RunPixel c{};
    if (g.clipped) {
        c = EdgeSample(d, g, u, v);
    } else {
        // A repeating bitmap is brought into its first tile: at a width of 100, u = -32768 becomes
        // 6553600 - 32768 = 6520832, the middle of column 99.
        int32_t pos[2] = {ReduceMod(u, int64_t(std::min(g.W, 32766)) * 65536),
                          ReduceMod(v, int64_t(std::min(g.H, 32766)) * 65536)};
        d->sampler(&d->block, pos, 1, &c);
    }
    ApplyColourTransformTable(d->table, &c, 1);
    fill->colour = c;
}
