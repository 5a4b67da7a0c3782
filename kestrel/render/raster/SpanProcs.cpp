/*
 * Produces the pixels of solid, bitmap and video runs, applies colour transforms to them, and
 * carries them between the 16-bit working pixels and the 32-bit target rows. A sampler is picked
 * by bitmap format, takes a 16.16 position and, except for ZeroSampler, leaves it advanced past
 * the run, so that consecutive calls continue one another. The target routines ask the raster
 * context for the span and for the number of pixels left before its end. InitRasterTables must
 * have run before a colour transform table is applied, because the unpremultiplying path reads the
 * division tables; BuildColourTransformTable sees to that itself.
 */
#include "kestrel/render/raster/SpanProcs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "core/BackgroundWorkerPool.h"
#include "kestrel/platform/host/PlatformTime.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/raster/RasterContext.h"

// Entry i is 0xFF00 / i rounded down, so (c * entry) >> 8 undoes a premultiplication by alpha i.
// For alpha 128 the entry is 510, and a channel of 64 becomes (64 * 510) >> 8 = 127. All entries
// are zero until InitRasterTables has run.
uint32_t UnpremultiplyTable[256];
// Entry i is 2^24 / i rounded down, and entry 0 is 0 so that no division by zero arises; entry 3,
// for example, is 5592405.
uint32_t ReciprocalTable[513];
float FloatReciprocalTable[513];

namespace {
// Starts at 1, so WorkerSlotCount gives a usable count even before InitRasterTables replaces it.
int32_t gWorkerSlots = 1;
std::once_flag gTablesOnce;
// 0 while not yet determined, then kSse3Absent or kSse3Present.
std::atomic<int32_t> gSse3{0};
// Both values differ from 0, which keeps "absent" distinct from "not yet determined".
constexpr int32_t kSse3Absent = 1, kSse3Present = 2;

// Needs no lock: threads that arrive together each work out the same answer and store the same
// value.
void DetermineSse3() {
    if (gSse3.load(std::memory_order_acquire) != 0) return;
    bool present = false;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // A zero return means the processor does not offer this leaf; the short circuit then leaves
    // ecx unread. On other processor families the answer stays false.
    present = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSE3) != 0;
#endif
    gSse3.store(present ? kSse3Present : kSse3Absent, std::memory_order_release);
}
}  // namespace

int32_t WorkerSlotCount() { return gWorkerSlots; }

// At least one slot, so that a machine that reports no processors still paints.
int32_t WorkerSlotsFor(int32_t processors) { return std::clamp(processors, 1, kMaxBands); }

// Settles the answer on demand, so it may be called before InitRasterTables.
bool RasterHasSse3() {
    DetermineSse3();
    return gSse3.load(std::memory_order_acquire) == kSse3Present;
}

// Can be called repeatedly and from several threads: the first call does the work, and concurrent
// callers wait until it has finished. Besides filling the tables it sets the worker count and
// registers the band job with the worker pool.
void InitRasterTables() {
    std::call_once(gTablesOnce, [] {
        gWorkerSlots = WorkerSlotsFor(PlatformGetCoreCount());
        DetermineSse3();
        UnpremultiplyTable[0] = 0;
        for (int i = 1; i < 256; ++i) UnpremultiplyTable[i] = 0xFF00u / i;
        ReciprocalTable[0] = 0;
        FloatReciprocalTable[0] = 0;
        for (int i = 1; i <= 512; ++i) {
            ReciprocalTable[i] = 0x1000000u / i;
            FloatReciprocalTable[i] = 1.0f / float(i);
        }
        BackgroundWorkerPool::SetJobRoutine(kJobRenderBand, RenderBandJob);
    });
}

// Transforms each lane as it stands, without dividing by alpha first, and clamps to 0..255. With
// multiplier 128 and addend 10, a lane of 200 becomes ((200 * 128) >> 8) + 10 = 110.
void ApplyColourTransform(const ColourTransform& ct, RunPixel& c) {
    if (!ct.present) return;
    auto one = [](uint16_t v, uint32_t w) {
        int32_t r = ((int32_t(v) * ColourTransform::Mul(w)) >> 8) + ColourTransform::Add(w);
        return uint16_t(std::clamp(r, 0, 255));
    };
    c.b = one(c.b, ct.blue);
    c.g = one(c.g, ct.green);
    c.r = one(c.r, ct.red);
    c.a = one(c.a, ct.alpha);
}

// Tabulates ((i * m) >> 8) + k, clamped to 0..255, by adding m per entry instead of multiplying.
// The running value carries 8 fraction bits, hence the start at k * 256. With m = 128 and k = 10,
// entry 200 is (2560 + 25600) >> 8 = 110.
void BuildChannelTable(int32_t m, int32_t k, uint8_t* t) {
    int32_t v = k * 256;
    for (int i = 0; i < 256; ++i) {
        t[i] = v < 0 ? 0 : v > 0xFFFF ? 255 : uint8_t(v >> 8);
        v += m;
    }
}

bool ScalesAlphaOnly(const ColourTransform& ct) {
    using C = ColourTransform;
    // The unsigned cast also rejects negative alpha multipliers, which turn into values far above
    // 256.
    return uint16_t(C::Mul(ct.alpha)) <= 256 && C::Mul(ct.red) == 256 && C::Mul(ct.green) == 256 &&
           C::Mul(ct.blue) == 256 && C::Add(ct.alpha) == 0 && C::Add(ct.red) == 0 && C::Add(ct.green) == 0 &&
           C::Add(ct.blue) == 0;
}

// Fills both forms of the transform: the multipliers and addends for the direct and floating-point
// paths, and the byte tables for the per-pixel path.
void FillChannelTables(ColourTransformTable* t, const ColourTransform& ct) {
    using C = ColourTransform;
    t->mulB = C::Mul(ct.blue);
    t->mulG = C::Mul(ct.green);
    t->mulR = C::Mul(ct.red);
    t->mulA = C::Mul(ct.alpha);
    t->addB = C::Add(ct.blue);
    t->addG = C::Add(ct.green);
    t->addR = C::Add(ct.red);
    t->addA = C::Add(ct.alpha);
    BuildChannelTable(t->mulR, t->addR, t->red);
    BuildChannelTable(t->mulG, t->addG, t->green);
    BuildChannelTable(t->mulB, t->addB, t->blue);
    BuildChannelTable(t->mulA, t->addA, t->alpha);
    // A fully transparent pixel must stay so even when the alpha addend is positive; the apply
    // loop clears every pixel whose table alpha is 0.
    t->alpha[0] = 0;
}

// Returns null when there is nothing to apply, which ApplyColourTransformTable accepts as "leave
// the run alone". An identity transform counts as nothing only from version 7 on. The table is
// allocated with new and no pointer to it is kept here.
ColourTransformTable* BuildColourTransformTable(const ColourTransform& ct, bool translucent, int32_t version) {
    if (!ct.present || (version >= 7 && ct.IsIdentity())) return nullptr;
    InitRasterTables();  // the tables are applied with the division tables
    auto* t = new ColourTransformTable;
    using C = ColourTransform;
    // Opaque pixels carry their plain colour, and a multiplier of at least 256 with a non-negative
    // addend keeps alpha at 255, so they can be transformed directly. Anything that may be or
    // become translucent has to be unpremultiplied first.
    t->kind = (C::Mul(ct.alpha) < 256 || C::Add(ct.alpha) < 0 || translucent) ? ColourTransformTable::kUnpremultiply
                                                                              : ColourTransformTable::kDirect;
    // This kind reads only mulA when applied, so the channel tables are not filled.
    if (version >= 7 && ScalesAlphaOnly(ct)) {
        t->kind = ColourTransformTable::kAlphaScale;
        t->mulA = C::Mul(ct.alpha);
        return t;
    }
    FillChannelTables(t, ct);
    return t;
}

// Works in place. The floating-point and table paths round differently, so tablesOnly lets a
// caller get results that do not depend on the run's length.
void ApplyColourTransformTable(const ColourTransformTable* t, RunPixel* run, int32_t n, bool tablesOnly) {
    if (!t) return;
    switch (t->kind) {
        case ColourTransformTable::kDirect: {
            auto one = [](uint16_t c, int16_t m, int16_t k) {
                // The sum is saturated to signed 16 bits before the final narrowing to 0..255.
                int32_t v = (int32_t(c) * m) >> 8;
                v = std::clamp<int32_t>(v + k, -32768, 32767);
                return uint16_t(std::clamp(v, 0, 255));
            };
            for (int32_t i = 0; i < n; ++i) {
                RunPixel& p = run[i];
                p.b = one(p.b, t->mulB, t->addB);
                p.g = one(p.g, t->mulG, t->addG);
                p.r = one(p.r, t->mulR, t->addR);
                p.a = one(p.a, t->mulA, t->addA);
            }
            break;
        }
        case ColourTransformTable::kAlphaScale:
            // One factor for all four lanes keeps the pixel premultiplied: with mulA 128, alpha
            // 200 and blue 100 become 100 and 50.
            for (int32_t i = 0; i < n; ++i)
                for (int l = 0; l < 4; ++l) run[i].Lane(l) = uint16_t((uint32_t(run[i].Lane(l)) * uint16_t(t->mulA)) >> 8);
            break;
        default: {
            // Long runs go four pixels at a time in single precision; the
            // last n mod 4 pixels and short runs through the tables.
            int32_t i = 0;
            // A run of 18 pixels takes 16 through this loop and its last 2 through the tables
            // below.
            if (n >= 16 && !tablesOnly) {
                const float ma = t->mulA / 256.0f, mc[3] = {t->mulB / 256.0f, t->mulG / 256.0f, t->mulR / 256.0f};
                const float ka = t->addA, kc[3] = {float(t->addB), float(t->addG), float(t->addR)};
                for (; i + 4 <= n; i += 4) {
                    float A2[4];
                    bool any = false;
                    for (int k = 0; k < 4; ++k) {
                        // The new alphas of the group come first, so that a group that vanishes
                        // entirely can be cleared without further arithmetic. In a mixed group a
                        // pixel whose new alpha is 0 still ends up zero, since its lanes are
                        // multiplied by that alpha.
                        A2[k] = std::clamp(float(run[i + k].a & 0xFF) * ma + ka, 0.0f, 255.0f);
                        any |= A2[k] != 0.0f;
                    }
                    for (int k = 0; k < 4; ++k) {
                        RunPixel& p = run[i + k];
                        float A = float(p.a & 0xFF);
                        // Testing the source alpha keeps a positive addend from making a
                        // transparent pixel visible, matching the forced zero in the alpha table.
                        if (!any || A == 0.0f) {
                            p = RunPixel{};
                            continue;
                        }
                        // The factor that unpremultiplies, a little under 255 / A because of the
                        // small term added to the divisor.
                        float r = 1.0f / (A / 255.0f + 1.5318628e-5f);
                        for (int l = 0; l < 3; ++l) {
                            // The transform and its clamp act on the unpremultiplied colour; the
                            // next step premultiplies again with the new alpha and drops the
                            // fraction.
                            float c = std::clamp(float(p.Lane(l)) * r * mc[l] + kc[l], 0.0f, 255.0f);
                            p.Lane(l) = uint16_t(int32_t(c * A2[k] / 255.0f));
                        }
                        p.a = uint16_t(int32_t(A2[k]));
                    }
                }
            }
            for (; i < n; ++i) {
                RunPixel& p = run[i];
                uint32_t A = p.a & 0xFF;
                uint32_t A2 = t->alpha[A];
                if (A2 == 0) {
                    p = RunPixel{};
                    continue;
                }
                // Unpremultiply, look up, premultiply again. With an identity table and alpha 128
                // before and after, a blue of 64 gives index (64 * 510) >> 8 = 127 and then (127 *
                // 129) >> 8 = 63. A channel no larger than alpha gives an index of at most 255,
                // and the mask keeps any other inside the table. Multiplying by A2 + 1 makes a new
                // alpha of 255 leave the colour unchanged.
                if (A < 255) {
                    uint32_t q = UnpremultiplyTable[A];
                    p.b = uint16_t((t->blue[((p.b * q) >> 8) & 0xFF] * (A2 + 1)) >> 8);
                    p.g = uint16_t((t->green[((p.g * q) >> 8) & 0xFF] * (A2 + 1)) >> 8);
                    p.r = uint16_t((t->red[((p.r * q) >> 8) & 0xFF] * (A2 + 1)) >> 8);
                } else {
                    // At alpha 255 the stored channel already is the plain colour, so it indexes
                    // the table directly.
                    p.b = uint16_t((t->blue[p.b & 0xFF] * (A2 + 1)) >> 8);
                    p.g = uint16_t((t->green[p.g & 0xFF] * (A2 + 1)) >> 8);
                    p.r = uint16_t((t->red[p.r & 0xFF] * (A2 + 1)) >> 8);
                }
                p.a = uint16_t(A2);
            }
            break;
        }
    }
}

void TransformFixedPoint(const DeviceMatrix& m, int32_t x, int32_t y, int32_t* u, int32_t* v) {
    int64_t pu, pv;
    // Without rotation or skew the cross terms are zero, so leaving them out gives the same result
    // with fewer multiplications.
    if (m.b == 0 && m.c == 0) {
        pu = int64_t(m.a) * x;
        pv = int64_t(m.d) * y;
    } else {
        pu = int64_t(m.a) * x + int64_t(m.c) * y;
        pv = int64_t(m.b) * x + int64_t(m.d) * y;
    }
    *u = int32_t(uint32_t((pu + 0x8000) >> 16) + uint32_t(m.tx));
    *v = int32_t(uint32_t((pv + 0x8000) >> 16) + uint32_t(m.ty));
}

// --- samplers ----------------------------------------------------------

namespace {

// Adds as unsigned because a position may run past the 32-bit range, where signed overflow would
// be undefined; here it wraps.
inline int32_t Advance(int32_t p, int32_t d) { return int32_t(uint32_t(p) + uint32_t(d)); }

// Whether the sampled bitmap has pixels to read, building them when they were dropped.
bool HasPixels(const BitmapSampler* s) {
    const PixelBuffer* b = s->bitmap;
    if (!b || b->Width() <= 0 || b->Height() <= 0) return false;
    // The const call is tried first; the non-const overload runs only when that one yields null.
    return b->GetBits() || const_cast<PixelBuffer*>(b)->GetBits();
}

// A run over a bitmap without pixels: transparent black, the position advanced as for pixels.
void NoPixels(const BitmapSampler* s, int32_t* pos, int32_t n, RunPixel* out) {
    // The maximum keeps a negative count from forming a reversed range.
    std::fill(out, out + std::max(n, 0), RunPixel{});
    // Modulo 2^32 this single product equals n separate calls of Advance.
    pos[0] = int32_t(uint32_t(pos[0]) + uint32_t(s->du) * uint32_t(n));
    pos[1] = int32_t(uint32_t(pos[1]) + uint32_t(s->dv) * uint32_t(n));
}

template <uint32_t Format>
void NearestSampler(const BitmapSampler* s, int32_t* pos, int32_t n, RunPixel* out) {
    if (!HasPixels(s)) return NoPixels(s, pos, n, out);
    const PixelBuffer* b = s->bitmap;
    int32_t w = b->Width(), h = b->Height();
    int32_t u = pos[0], v = pos[1];
    for (int32_t i = 0; i < n; ++i) {
        // The paint procedures keep positions inside; the clamp only guards
        // the pixel memory against a position they got wrong.
        out[i] = b->PixelAt(std::clamp(u >> 16, 0, w - 1), std::clamp(v >> 16, 0, h - 1));
        u = Advance(u, s->du);
        v = Advance(v, s->dv);
    }
    // The unclamped position is handed back, so clamped reads do not shift the pixels of the next
    // call.
    pos[0] = u;
    pos[1] = v;
}

template <uint32_t Format>
void BilinearSampler(const BitmapSampler* s, int32_t* pos, int32_t n, RunPixel* out) {
    // Area averaging is used only when a matrix term exceeds one source pixel per device pixel.
    // When AreaSampler declines, it has touched neither the position nor the output, so the
    // bilinear path can start afresh.
    if ((s->sampling & kSampleHighQualityMin) &&
        (std::max(std::abs(s->a), std::abs(s->c)) > 0x10000 || std::max(std::abs(s->b), std::abs(s->d)) > 0x10000) &&
        AreaSampler(s, pos, n, out))
        return;
    if (!HasPixels(s)) return NoPixels(s, pos, n, out);
    const PixelBuffer* b = s->bitmap;
    int32_t w = b->Width(), h = b->Height();
    int32_t u = pos[0], v = pos[1];
    // 32-bit bitmaps of at least 2 x 2 pixels whose rows fit 15 bits of bytes take whole groups
    // of four pixels separably: a run along a row that never reaches the last column between
    // the rows first, every other run between the columns first. Each step rounds down, so the
    // groups differ from the four-weight form the rest of the run keeps.
    int32_t grouped = 0;
    bool rowsFirst = false;
    if (Format == kPixel32 && w >= 2 && h >= 2 && std::abs(b->RowBytes()) < 0x8000) {
        // The largest multiple of four within the run: for n = 10, eight pixels are grouped and
        // two keep the four-weight form.
        grouped = n & ~3;
        // Computed in 64 bits so the far end cannot wrap. The step may be negative, so the test
        // looks at the smaller and the larger of the two ends.
        int64_t last = int64_t(u) + int64_t(s->du) * (n - 1);
        rowsFirst = s->dv == 0 && std::min<int64_t>(u, last) >= 0 && (std::max<int64_t>(u, last) >> 16) <= w - 2;
    }
    // The shift rounds towards minus infinity, also for falling values: from 10 to 5 at f = 128
    // the change is -640 >> 8 = -3, giving 7. Because each stage rounds, the order of the two
    // directions can affect the result.
    auto lerp = [](int32_t c0, int32_t c1, uint32_t f) { return c0 + (((c1 - c0) * int32_t(f)) >> 8); };
    for (int32_t i = 0; i < n; ++i) {
        int32_t x = std::clamp(u >> 16, 0, w - 1), y = std::clamp(v >> 16, 0, h - 1);
        // The eight bits below the whole part are the blend weight: u = 0x2C000 is column 2 with
        // fx = 192.
        uint32_t fx = (u >> 8) & 0xFF, fy = (v >> 8) & 0xFF;
        // The right neighbour of the last column is column 0 of the row, the
        // row below the last is row 0.
        int32_t x1 = x + 1 >= w ? 0 : x + 1, y1 = y + 1 >= h ? 0 : y + 1;
        RunPixel c00 = b->PixelAt(x, y), c10 = b->PixelAt(x1, y), c01 = b->PixelAt(x, y1), c11 = b->PixelAt(x1, y1);
        if (i < grouped) {
            for (int l = 0; l < 4; ++l) {
                int32_t v00 = c00.Lane(l), v10 = c10.Lane(l), v01 = c01.Lane(l), v11 = c11.Lane(l);
                int32_t r = rowsFirst ? lerp(lerp(v00, v01, fy), lerp(v10, v11, fy), fx)
                                      : lerp(lerp(v00, v10, fx), lerp(v01, v11, fx), fy);
                out[i].Lane(l) = uint16_t(r);
            }
        } else {
            // The last weight takes the remainder, so the four always add up to 256 and a flat
            // area keeps its colour. For fx = fy = 100 they are 95, 60, 60 and 41, where a direct
            // product would give 39 and lose brightness.
            uint32_t w00 = ((256 - fx) * (256 - fy)) >> 8, w10 = ((256 - fy) * fx) >> 8, w01 = ((256 - fx) * fy) >> 8;
            uint32_t w11 = 256 - w00 - w10 - w01;
            for (int l = 0; l < 4; ++l)
                out[i].Lane(l) =
                    uint16_t((w00 * c00.Lane(l) + w10 * c10.Lane(l) + w01 * c01.Lane(l) + w11 * c11.Lane(l)) >> 8);
        }
        u = Advance(u, s->du);
        v = Advance(v, s->dv);
    }
    pos[0] = u;
    pos[1] = v;
}

// Samples through a stack buffer in chunks of at most kRunChunk; the position carries over from
// chunk to chunk.
template <uint32_t Format>
void DirectNearest(const BitmapSampler* s, int32_t* pos, int32_t n, uint32_t* out) {
    RunPixel tmp[kRunChunk];
    bool opaque = s->owner && s->owner->compositeMode == kCompositeOpaque;
    for (int32_t done = 0; done < n;) {
        int32_t k = std::min(n - done, kRunChunk);
        NearestSampler<Format>(s, pos, k, tmp);
        for (int32_t i = 0; i < k; ++i) {
            uint32_t p = PackRunPixel(tmp[i]);
            // Pixels of 8-bit bitmaps get a fixed alpha, 255 in an opaque fill and 0 otherwise.
            // 32-bit ones keep the sampled alpha unless the fill is opaque, and 16-bit ones pass
            // as sampled.
            if (Format == kPixel8) p = (p & 0x00FFFFFF) | (opaque ? 0xFF000000u : 0);
            if (Format == kPixel32 && opaque) p |= 0xFF000000u;
            std::memcpy(out + done + i, &p, 4);
        }
        done += k;
    }
}

void DirectBilinear32(const BitmapSampler* s, int32_t* pos, int32_t n, uint32_t* out) {
    RunPixel tmp[kRunChunk];
    bool opaque = s->owner && s->owner->compositeMode == kCompositeOpaque;
    for (int32_t done = 0; done < n;) {
        // The chunk size is a multiple of four, so only the last chunk can leave pixels outside
        // the bilinear sampler's groups of four.
        int32_t k = std::min(n - done, kRunChunk);
        BilinearSampler<kPixel32>(s, pos, k, tmp);
        for (int32_t i = 0; i < k; ++i) {
            uint32_t p = PackRunPixel(tmp[i]);
            if (opaque) p |= 0xFF000000u;
            std::memcpy(out + done + i, &p, 4);
        }
        done += k;
    }
}

// --- video frames: pixels come from the bitmap's producer --------------------------------

// The worker slot whose scratch row a sampler uses: its context's band, -1 for the main one.
inline int32_t ScratchSlot(const BitmapSampler* s) { return s->context ? s->context->bandIndex : -1; }

// How a run over a video frame is read: pixel by pixel (rows other than one, or backwards),
// one source pixel per device pixel, or through a fetched row of `m` pixels.
struct VideoRun {
    enum Kind { kPerPixel, kOneToOne, kFetchedRow } kind;
    int32_t m;
};

// Compares where the run starts and ends in source columns. From u = 0x8000 with step 0x10000,
// four pixels end at column 4, so they map one to one. From u = 0 with step 0x8000, five pixels
// end at 2.5 and need a fetched row of three columns.
VideoRun ClassifyVideoRun(const BitmapSampler* s, int32_t u, int32_t n) {
    if (s->dv != 0 || s->du < 0) return {VideoRun::kPerPixel, 0};
    const int64_t end = int64_t(u) + int64_t(n) * s->du;
    const int64_t col = u >> 16;
    if (col + n == (end >> 16)) return {VideoRun::kOneToOne, n};
    int64_t m = ((end + 0xFFFF) >> 16) - col;
    // A run that ends inside the last column asks for one past it; the frame has none to give.
    const int64_t room = int64_t(s->bitmap->Width()) - col;
    // A run that starts beyond the right edge has no room at all; its count is left as it is.
    if (room >= 1) m = std::min(m, room);
    // At least one pixel, because a zero step from a whole column would give a count of 0 and the
    // readers index up to m - 1.
    return {VideoRun::kFetchedRow, int32_t(std::clamp<int64_t>(m, 1, 1 << 24))};
}

// The slot's scratch row holding `m` source pixels from (u, v) on, fetched only when the slot
// holds another row; null when no buffer could be had.
const uint32_t* FetchVideoRow(PixelProducer* P, const BitmapSampler* s, int32_t u, int32_t v, int32_t m,
                              int32_t bytesPerPixel) {
    const int32_t slot = ScratchSlot(s);
    auto* row = reinterpret_cast<uint32_t*>(P->GetScratchRow(bytesPerPixel * m, slot));
    if (!row) return nullptr;
    // Source column in the upper half, source row in the lower: column 5 of row 7 gives
    // 0x00050007. The pixel count is passed separately when the cache is asked.
    const int32_t key = int32_t((uint32_t(u) & 0xFFFF0000u) | (uint32_t(v >> 16) & 0xFFFFu));
    // The read happens only when the slot needs it; a failed read leaves zeros instead of whatever
    // the row held before.
    if (P->NeedsRowFetch(key, m, slot) && !P->ReadRow32(u, v, m, row)) std::fill(row, row + m, 0u);
    return row;
}

// n must not exceed kRunChunk, the size of the local buffer in the one-to-one case; NearestVideo
// cuts its runs accordingly.
void NearestVideoChunk(const BitmapSampler* s, PixelProducer* P, int32_t u, int32_t v, int32_t n, RunPixel* out) {
    VideoRun run = ClassifyVideoRun(s, u, n);
    const uint32_t* row = nullptr;
    // Without a scratch row the run is still drawn, by reading single pixels, which needs no
    // buffer.
    if (run.kind == VideoRun::kFetchedRow && !(row = FetchVideoRow(P, s, u, v, run.m, 4))) run.kind = VideoRun::kPerPixel;
    switch (run.kind) {
        case VideoRun::kPerPixel:
            for (int32_t i = 0; i < n; ++i) {
                out[i] = RunPixel::FromArgb(P->ReadPixel32(u >> 16, v >> 16));
                u = Advance(u, s->du);
                v = Advance(v, s->dv);
            }
            return;
        case VideoRun::kOneToOne: {
            uint32_t pixels[kRunChunk];
            if (!P->ReadRow32(u, v, n, pixels)) std::fill(pixels, pixels + n, 0u);
            WidenPixels(out, pixels, n);
            return;
        }
        case VideoRun::kFetchedRow: {
            const int64_t first = int64_t(u >> 16);
            for (int32_t i = 0; i < n; ++i) {
                // Index relative to the first fetched column. The step is never negative here, so
                // the index is not either; the minimum below repeats the last pixel where the
                // frame ended early.
                const int64_t k = ((int64_t(u) + int64_t(i) * s->du) >> 16) - first;
                out[i] = RunPixel::FromArgb(row[std::min<int64_t>(k, run.m - 1)]);
            }
            return;
        }
    }
}

void NearestVideo(const BitmapSampler* s, int32_t* pos, int32_t n, RunPixel* out) {
    PixelProducer* P = s->bitmap->Producer();
    for (int32_t done = 0; done < n;) {
        const int32_t k = std::min(n - done, kRunChunk);
        if (P)
            NearestVideoChunk(s, P, pos[0], pos[1], k, out + done);
        else
            std::fill(out + done, out + done + k, RunPixel{});
        // The position advances even without a producer, so what follows the run stays aligned.
        pos[0] = int32_t(uint32_t(pos[0]) + uint32_t(s->du) * uint32_t(k));
        pos[1] = int32_t(uint32_t(pos[1]) + uint32_t(s->dv) * uint32_t(k));
        done += k;
    }
}

// Halves a row by averaging neighbouring pairs: rounding up in groups of four results,
// down for the rest.
void HalveRow(const uint32_t* src, uint32_t* dst, int32_t half) {
    // May work in place: result j is written only after pixels 2j and 2j + 1 were read, and no
    // later pair needs that place. With half = 6, the pair 3 and 4 averages to 4 in the first four
    // results and to 3 in the last two.
    const int32_t grouped = half & ~3;
    for (int32_t j = 0; j < half; ++j) {
        const uint32_t p = src[2 * j], q = src[2 * j + 1];
        const uint32_t up = j < grouped ? 1 : 0;
        uint32_t r = 0;
        for (int shift = 0; shift < 32; shift += 8)
            r |= ((((p >> shift) & 0xFF) + ((q >> shift) & 0xFF) + up) >> 1) << shift;
        dst[j] = r;
    }
}

void DirectVideo(const BitmapSampler* s, int32_t* pos, int32_t n, uint32_t* out) {
    PixelProducer* P = s->bitmap->Producer();
    int32_t u = pos[0], v = pos[1];
    // The position is advanced before anything else, so every return below leaves it past the run.
    pos[0] = int32_t(uint32_t(u) + uint32_t(s->du) * uint32_t(n));
    pos[1] = int32_t(uint32_t(v) + uint32_t(s->dv) * uint32_t(n));
    if (n <= 0) return;
    if (!P) {
        std::fill(out, out + n, 0u);
        return;
    }
    VideoRun run = ClassifyVideoRun(s, u, n);
    // The interpolation of the run's last pixels reads the source pixel after the last one it
    // starts in, where the frame has one: a run then gives the same pixels however the scan
    // converter cuts it.
    int32_t fetched = run.m;
    if (run.kind == VideoRun::kFetchedRow && int64_t(u >> 16) + run.m < s->bitmap->Width()) ++fetched;
    const uint32_t* row = nullptr;
    if (run.kind == VideoRun::kFetchedRow && !(row = FetchVideoRow(P, s, u, v, fetched, 4))) run.kind = VideoRun::kPerPixel;
    if (run.kind == VideoRun::kPerPixel) {
        for (int32_t i = 0; i < n; ++i) {
            out[i] = P->ReadPixel32(u >> 16, v >> 16);
            u = Advance(u, s->du);
            v = Advance(v, s->dv);
        }
        return;
    }
    if (run.kind == VideoRun::kOneToOne) {
        // Reads straight into the output, so unlike the nearest path this one has no chunk limit.
        if (!P->ReadRow32(u, v, n, out)) std::fill(out, out + n, 0u);
        return;
    }
    // Minified: average pairs until the row is less than twice the run, then interpolate.
    int32_t m = run.m, length = fetched;
    // From here on positions count from the first fetched pixel, so only the fraction of u
    // remains.
    int64_t du = s->du, at = u & 0xFFFF;
    // The slot's row stays as fetched (another fill may find it cached); the halvings go
    // to a row of this thread's own.
    thread_local std::vector<uint32_t> halvedRow;
    // Sized for the first and largest halving, before the data pointer is taken, since resizing
    // may move the storage. Later halvings overwrite the same row in place.
    if (m >= 2 * n && halvedRow.size() < size_t(m / 2)) halvedRow.resize(size_t(m / 2));
    uint32_t* halved = halvedRow.data();
    // Each pass halves the row, the step and the starting fraction together. For n = 100 and m =
    // 450 the row shrinks to 225 and then 112, with the step quartered. n is positive here, which
    // guarantees that the loop ends.
    while (m >= 2 * n) {
        HalveRow(row, halved, m / 2);
        row = halved;
        m /= 2;
        // The extra pixel fetched for interpolation is not carried through a halving, so the
        // length falls back to m.
        length = m;
        du >>= 1;
        at >>= 1;
        // Exactly one averaged pixel per output pixel: copy them without interpolating.
        if (m == n) {
            std::copy(row, row + n, out);
            return;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        const int64_t p = at + int64_t(i) * du;
        const int64_t k = std::min<int64_t>(p >> 16, length - 1);
        // At the end of the row the right neighbour is the pixel itself, so the last colour is
        // held.
        const uint32_t c0 = row[k], c1 = row[std::min<int64_t>(k + 1, length - 1)];
        const uint32_t f = uint32_t(p & 0xFFFF);
        uint32_t r = 0;
        for (int shift = 0; shift < 32; shift += 8)
            r |= uint32_t((uint64_t((c0 >> shift) & 0xFF) * (65536 - f) + uint64_t((c1 >> shift) & 0xFF) * f) >> 16)
                 << shift;
        out[i] = r;
    }
}

}  // namespace

// Leaves the position untouched, unlike the other samplers.
void ZeroSampler(const BitmapSampler*, int32_t*, int32_t n, RunPixel* out) {
    for (int32_t i = 0; i < n; ++i) out[i] = RunPixel{};
}

// Never returns null: an unknown format gets the sampler that writes transparent black.
SamplerProc NearestSamplerFor(uint32_t f) {
    switch (f) {
        case kPixel8: return NearestSampler<kPixel8>;
        case kPixel16: return NearestSampler<kPixel16>;
        case kPixel32: return NearestSampler<kPixel32>;
        case kPixelVideo: return NearestVideo;
        default: return ZeroSampler;
    }
}

// Video frames have no sampler of this kind and fall to the zero sampler.
SamplerProc BilinearSamplerFor(uint32_t f) {
    switch (f) {
        case kPixel8: return BilinearSampler<kPixel8>;
        case kPixel16: return BilinearSampler<kPixel16>;
        case kPixel32: return BilinearSampler<kPixel32>;
        default: return ZeroSampler;
    }
}

// Returns null for an unknown format, so a caller must test the result before using it.
DirectSamplerProc DirectNearestSamplerFor(uint32_t f) {
    switch (f) {
        case kPixel8: return DirectNearest<kPixel8>;
        case kPixel16: return DirectNearest<kPixel16>;
        case kPixel32: return DirectNearest<kPixel32>;
        case kPixelVideo: return DirectVideo;
        default: return nullptr;
    }
}

DirectSamplerProc DirectBilinearSamplerFor(uint32_t f) { return f == kPixel32 ? DirectBilinear32 : nullptr; }

// Averages a box of source pixels that starts at the position and extends by the larger matrix
// term in each direction. Returns false, with nothing written, when neither side exceeds one
// source pixel or the bitmap has no pixels. Otherwise the position moves by a and b per output
// pixel.
bool AreaSampler(const BitmapSampler* s, int32_t* pos, int32_t n, RunPixel* out) {
    int64_t A = std::max(std::abs(int64_t(s->a)), std::abs(int64_t(s->c)));
    int64_t B = std::max(std::abs(int64_t(s->b)), std::abs(int64_t(s->d)));
    if (A <= 65536 && B <= 65536) return false;
    const PixelBuffer* bm = s->bitmap;
    if (!HasPixels(s)) return false;
    int32_t w = bm->Width(), h = bm->Height();
    bool opaque = s->owner && s->owner->compositeMode == kCompositeOpaque;
    uint32_t fmt = bm->Format();
    int64_t u = pos[0], v = pos[1];
    // The remainder of a negative number is negative in C++, hence the second step: -1 with size 4
    // gives (-1 + 4) % 4 = 3.
    auto wrap = [](int64_t c, int32_t size) { return int32_t(((c % size) + size) % size); };
    for (int32_t i = 0; i < n; ++i) {
        int64_t cx0 = u >> 16, cx1 = (u + A) >> 16, cy0 = v >> 16, cy1 = (v + B) >> 16;
        uint64_t sum[4] = {}, total = 0;
        // Footprints are small (minified at most a few texels per pixel after
        // mip selection), but a degenerate matrix must not loop for ever.
        cx1 = std::min(cx1, cx0 + 4096);
        cy1 = std::min(cy1, cy0 + 4096);
        for (int64_t ty = cy0; ty <= cy1; ++ty) {
            for (int64_t tx = cx0; tx <= cx1; ++tx) {
                // Edge columns count by the part covered, inner ones fully. For u = 0x4000 and a
                // width of 0x28000 the columns 0, 1 and 2 weigh 191, 256 and 192. Rows are
                // weighted the same way below, and the two weights are multiplied.
                uint32_t wt = tx == cx0 ? 255 - ((u >> 8) & 255) : tx == cx1 ? ((u + A) >> 8) & 255 : 256;
                if (ty == cy0)
                    wt = (wt * (255 - ((v >> 8) & 255))) >> 8;
                else if (ty == cy1)
                    wt = (wt * (((v + B) >> 8) & 255)) >> 8;
                // A clipped bitmap repeats its edge pixels outside its bounds; any other tiles.
                int32_t px = s->clipped ? int32_t(std::clamp<int64_t>(tx, 0, w - 1)) : wrap(tx, w);
                int32_t py = s->clipped ? int32_t(std::clamp<int64_t>(ty, 0, h - 1)) : wrap(ty, h);
                RunPixel t = (fmt == kPixel8 || fmt == kPixel16 || fmt == kPixel32) ? bm->PixelAt(px, py) : RunPixel{};
                // In an opaque fill, fully transparent pixels are left out of both the sums and
                // the total weight, so they do not darken the average.
                if (opaque && (fmt == kPixel8 || fmt == kPixel32) && t.a == 0) continue;
                for (int l = 0; l < 4; ++l) sum[l] += uint64_t(wt) * t.Lane(l);
                total += wt;
            }
        }
        RunPixel o{};
        // A non-zero alpha sum implies a non-zero total, so neither division below can be by zero.
        if (sum[3] != 0) {
            if (total > 65535) {
                for (int l = 0; l < 4; ++l) o.Lane(l) = uint16_t(sum[l] / total);
            } else {
                // Multiplies by a 24-bit reciprocal instead of dividing four times. With lanes of
                // at most 255 a sum is at most 255 * total, so the product stays below 2^32.
                uint32_t k = uint32_t(16777216u / total);
                for (int l = 0; l < 4; ++l) o.Lane(l) = uint16_t((uint32_t(sum[l]) * k) >> 24);
            }
        } else if (total != 0 && !opaque) {
            o = RunPixel{};
        } else {
            // Reached when no weight was gathered or an opaque fill found no alpha; the single
            // pixel at the position is used instead of an average.
            o = bm->FetchClamped(int32_t(u >> 16), int32_t(v >> 16));
        }
        out[i] = o;
        u += s->a;
        v += s->b;
    }
    pos[0] = int32_t(u);
    pos[1] = int32_t(v);
    return true;
}

// --- target rows -------------------------------------------------------

namespace {

// The span [x0, x1) of the current row inside the target memory, or null.
uint32_t* RowSpan(RasterContext* rc, int32_t x0, int32_t x1) { return rc ? rc->RowSpan(x0, x1) : nullptr; }

int32_t PixelsBeforeEnd(RasterContext* rc, const uint32_t* p, int32_t n) { return rc->PixelsBeforeEnd(p, n); }

}  // namespace

void SolidRun(RFillStyle* fill, int32_t x0, int32_t x1, uint8_t forceOpaque) {
    if (!fill || !fill->context || !fill->data) return;
    RasterContext* rc = fill->context;
    uint32_t* p = RowSpan(rc, x0, x1);
    if (!p) return;
    int32_t n = x1 - x0;
    // A run that would end past the target memory writes nothing at all.
    if (PixelsBeforeEnd(rc, p, n) < n) return;
    // The packed colour is stored as it is; forcing opacity changes the alpha byte and leaves the
    // colour channels alone.
    uint32_t c = fill->Solid()->packed;
    if (forceOpaque) c |= 0xFF000000u;
    std::fill(p, p + n, c);
}

// The count may be smaller than x1 - x0 when the target memory ends first. It is written only when
// a span exists, so callers must test the pointer before relying on it.
uint32_t* TargetSpan(RasterContext* rc, int32_t x0, int32_t x1, int32_t* n) {
    uint32_t* p = RowSpan(rc, x0, x1);
    if (p) *n = PixelsBeforeEnd(rc, p, x1 - x0);
    return p;
}

// Unlike SolidRun, a run that passes the end of the target is cut there and its first pixels are
// still written.
void StoreRun(RasterContext* rc, int32_t x0, int32_t x1, const RunPixel* in, uint8_t forceOpaque) {
    int32_t n = 0;
    uint32_t* p = TargetSpan(rc, x0, x1, &n);
    if (!p) return;
    NarrowPixels(p, in, n);
    if (forceOpaque)
        for (int32_t i = 0; i < n; ++i) p[i] |= 0xFF000000u;
}

void StoreConstantRun(RasterContext* rc, int32_t x0, int32_t x1, RunPixel c) {
    uint32_t* p = RowSpan(rc, x0, x1);
    if (!p) return;
    std::fill(p, p + PixelsBeforeEnd(rc, p, x1 - x0), PackRunPixel(c));
}

void StoreConstantPacked(RasterContext* rc, int32_t x0, int32_t x1, uint32_t packed) {
    // Chunk by chunk, as StoreConstantRun is called, so that the same pixels are written.
    for (int32_t a = x0; a < x1; a += kRunChunk) rc->StoreConstantInRow(a, std::min(a + kRunChunk, x1), packed);
}

// Pixels outside the target memory are not written to the output, so a caller that reads the whole
// run must fill it beforehand.
void ReadTargetRun(RasterContext* rc, int32_t x0, int32_t x1, RunPixel* out) {
    uint32_t* p = RowSpan(rc, x0, x1);
    if (!p) return;
    int32_t n = PixelsBeforeEnd(rc, p, x1 - x0);
    WidenPixels(out, p, n);
    // In this case the alpha stored in the target is ignored and the backdrop counts as opaque.
    if (rc->readsBackdrop && rc->pixelFormat != 1)
        for (int32_t i = 0; i < n; ++i) out[i].a = 255;
}

void FillOpaqueWhite(RasterContext*, int32_t x0, int32_t x1, RunPixel* out) {
    for (int32_t i = 0; i < x1 - x0; ++i) out[i] = RunPixel{255, 255, 255, 255};
}

void FillTransparent(RasterContext*, int32_t x0, int32_t x1, RunPixel* out) {
    for (int32_t i = 0; i < x1 - x0; ++i) out[i] = RunPixel{0, 0, 0, 0};
}

// Clears one pixel to transparent black, and does nothing for other fill types, other pixel
// formats or a place outside the target.
void ErasePixel(RFillStyle* fill, int32_t x) {
    if (!fill || fill->type != kFillErase || !fill->context) return;
    RasterContext* rc = fill->context;
    if (rc->pixelFormat != 0 && rc->pixelFormat != 1) return;
    uint32_t* p = RowSpan(rc, x, x + 1);
    if (p && PixelsBeforeEnd(rc, p, 1) == 1) *p = 0;
}

void NoOpRun(RFillStyle*, int32_t, int32_t, uint8_t) {}
void NoOpSpan(RFillStyle*, int32_t, int32_t, RunPixel*) {}

// The sRGB curve applies to plain colour, so each lane is divided by alpha, converted and
// multiplied by alpha again; alpha itself is unchanged. At alpha 255 a lane of 128 becomes 55. A
// zero alpha returns early, which avoids dividing by zero.
void SrgbToLinear(RunPixel& p) {
    if (p.a == 0) return;
    float a = float(p.a);
    for (int l = 0; l < 3; ++l) {
        float u = float(p.Lane(l)) / a;
        float lin = u <= 0.04045f ? u / 12.92f : std::pow((u + 0.055f) / 1.055f, 2.4f);
        p.Lane(l) = uint16_t(std::clamp(std::rint(lin * a), 0.0f, 65535.0f));
    }
}

// Takes lane sums over 2^n linear premultiplied pixels and returns their average in sRGB. Four
// pixels of alpha 255 and lane 55 give sums 1020 and 220 with n = 2; 220 / 1020 is 0.2157, which
// converts to 128.
RunPixel LinearToSrgb(const uint32_t sums[4], int32_t n) {
    uint32_t a = (sums[3] >> n) & 0xFF;
    if (a == 0) return RunPixel{};
    RunPixel o{};
    o.a = uint16_t(a);
    // One divisor removes both the pixel count and the premultiplication.
    float scale = float(1u << n) * float(a);
    for (int l = 0; l < 3; ++l) {
        float u = float(sums[l]) / scale;
        float s = u <= 0.003130805f ? 12.92f * u : 1.055f * std::pow(u, 1.0f / 2.4f) - 0.055f;
        o.Lane(l) = uint16_t(int32_t(std::rint(s * float(a))) & 0xFF);
    }
    return o;
}

void WidenPixels(RunPixel* dst, const uint32_t* src, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        uint32_t p;
        std::memcpy(&p, src + i, 4);
        dst[i] = RunPixel::FromArgb(p);
    }
}

// Lanes are clamped on the way: 300 is stored as 255, while 0xFFFF reads as -1 and is stored as 0.
void NarrowPixels(uint32_t* dst, const RunPixel* src, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        uint32_t p = PackRunPixel(src[i]);
        std::memcpy(dst + i, &p, 4);
    }
}
