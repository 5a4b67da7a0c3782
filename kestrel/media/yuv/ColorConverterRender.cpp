// YUV 4:2:0 pictures into 32-bit and 16-bit pixels: whole pictures, rows and single pixels.
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The functions below marked with a target attribute hold AVX2 code even when the rest of the
// build is plain x86-64, so HasAvx2 has to be asked at run time before they are entered.
#define KESTREL_YUV_AVX2 1
#endif

#include "kestrel/media/yuv/ColorConverter.h"

namespace codecs {

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// The scalar counterpart of the unsigned saturating packs in the vector loops: -3 becomes 0 and
// 300 becomes 255.
inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Nothing is masked here, so r, g and b must already lie in 0 to 255; a larger or negative value
// would spill into the neighbouring channels. On a little-endian machine the bytes in memory run
// B, G, R, A, which is the order the vector loops build.
inline uint32_t Pack(int32_t r, int32_t g, int32_t b, uint32_t a = 0xFF) {
    return a << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// The table sum with each lane's overflow or underflow saturated; see ConvertPixelTable.
inline uint32_t TableSum(const ColorConverter_t* c, uint8_t y, uint8_t u, uint8_t v) {
    // Three channels are added at once. The two low bits of a lane are zero in a good sum, so the
    // lane below can use them as its flags: the lower one is set when that lane left 0 to 1023,
    // the upper one as well when it went negative.
    uint32_t s = c->Ytable[y] + c->Vtable[v] + c->Utable[u] + kTableBias;
    if (s & 0x40100400u) {
        // Blue at 1100 sets bit 10 but not bit 11 and is filled to 1023. Blue at -40 borrows from
        // green, setting both bits; adding 0x400 returns the borrow and the mask leaves blue at 0.
        // Blue must be repaired before green and green before red: with green at 0, a blue borrow
        // runs on through green into red and would make green look negative too.
        if (s & 0x400u) s = (s & 0x800u) ? (s + 0x400u) & ~0x3FFu : s | 0x3FFu;
        if (s & 0x100000u) s = (s & 0x200000u) ? (s + 0x100000u) & ~0xFFC00u : s | 0xFFC00u;
        // Red has no lane above it, so its flags are bits 30 and 31 and the sign tells underflow
        // from overflow. The carry out of bit 31 is simply lost.
        if (s & 0x40000000u) s = static_cast<int32_t>(s) < 0 ? (s + 0x40000000u) & ~0x3FF00000u : s | 0x3FF00000u;
    }
    return s;
}

inline uint32_t TablePixel(const ColorConverter_t* c, uint8_t y, uint8_t u, uint8_t v) {
    const uint32_t s = TableSum(c, y, u, v);
    // Dropping the two low bits of a lane divides by four and also discards the flag that an
    // overflow of the lane below leaves behind: 1023 becomes 255.
    return kOpaqueBlack | ((s >> 22) & 0xFF) << 16 | ((s >> 12) & 0xFF) << 8 | ((s >> 2) & 0xFF);
}

inline uint32_t IntegerPixel(const ColorConverter_t* c, uint8_t y, uint8_t u, uint8_t v) {
    // The luma scale is in 128ths and the chroma factors are in 64ths, so the luma product is
    // halved before they are added and one shift by 6 ends both. With an offset of 16 and a scale
    // of 149, y = 17 gives 149 >> 1 = 74, and grey 74 >> 6 = 1.
    const int32_t* k = c->coefficients;
    // Floor of a halved product: an arithmetic shift.
    const int32_t ys = ((int32_t(y) - k[kLumaOffset]) * k[kLumaScale]) >> 1;
    // Chroma 128 is neutral: both differences are then 0 and the three channels come out equal.
    const int32_t du = int32_t(u) - 128, dv = int32_t(v) - 128;
    return Pack(Clamp255((ys + k[kCrToR] * dv) >> 6), Clamp255((ys - k[kCrToG] * dv - k[kCbToG] * du) >> 6),
                Clamp255((ys + k[kCbToB] * du) >> 6));
}

#if KESTREL_YUV_AVX2
// Two rows of 16 channel values descaled and packed into 32 bytes in pixel order.
__attribute__((target("avx2"))) inline __m256i PackChannel(__m256i a, __m256i b) {
    // The pack leaves a's first eight values, b's first eight, a's last eight, b's last eight;
    // 0xD8 swaps the middle quarters so that all of a precedes all of b. The unsigned saturation
    // of the pack does the work of Clamp255.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srai_epi16(a, 6), _mm256_srai_epi16(b, 6)), 0xD8);
}

// The arithmetic of IntegerRows below, 32 pixels of each row per step where the processor has
// AVX2. Its packs and unpacks work within 128-bit halves, so the chroma products and the packed
// channels are put in order across the halves first. The pixels done; the caller does the rest.
__attribute__((target("avx2"))) int32_t IntegerRowsAvx2(const ColorConverter_t* c, const uint8_t* row0,
                                                        const uint8_t* row1, const uint8_t* u, const uint8_t* v,
                                                        int32_t width, uint32_t* out0, uint32_t* out1) {
    // Each constant fills eight 16-bit lanes, so constant n starts at k + 8 * n. The loads are
    // aligned ones and fault if vectors is not on a 16-byte boundary.
    const int16_t* k = c->vectors;
#define KESTREL_YUV_LANES(which) \
    _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(k + 8 * (which))))
    // The kLumaScale vector holds half the scale, rounded down, unlike coefficients[kLumaScale],
    // which holds the whole of it.
    const __m256i offset = KESTREL_YUV_LANES(kLumaOffset), half = KESTREL_YUV_LANES(kLumaScale);
    const __m256i crToR = KESTREL_YUV_LANES(kCrToR), cbToB = KESTREL_YUV_LANES(kCbToB);
    const __m256i crToG = KESTREL_YUV_LANES(kCrToG), cbToG = KESTREL_YUV_LANES(kCbToG);
#undef KESTREL_YUV_LANES
    const __m256i bias = _mm256_set1_epi16(128);
    // All ones for an odd scale, to let through the half that the halved scale lost. For scale 149
    // and d = 3, 3 * 74 + (3 >> 1) = 223, the same as 447 >> 1; for d = -1, -74 - 1 = -75, the
    // same as -149 >> 1.
    const __m256i odd = _mm256_set1_epi16((c->coefficients[kLumaScale] & 1) ? -1 : 0);
    const __m256i alpha = _mm256_set1_epi8(-1);
    int32_t x = 0;
    // A step reads 32 luma bytes and exactly 16 bytes of each chroma row, so it does not run past
    // the samples that the width needs. x stays even, which keeps x / 2 exact.
    for (; x + 32 <= width; x += 32) {
        const __m256i du = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2))), bias);
        const __m256i dv = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2))), bias);
        // Quarters 0, 2, 1, 3: each half's unpacks then take chroma of consecutive pixels.
        const __m256i rv = _mm256_permute4x64_epi64(_mm256_mullo_epi16(dv, crToR), 0xD8);
        // The multiplications keep the low 16 bits, so a chroma factor times a difference of -128
        // to 127 has to fit a signed 16-bit lane.
        const __m256i bu = _mm256_permute4x64_epi64(_mm256_mullo_epi16(du, cbToB), 0xD8);
        // This addition wraps rather than saturates: the two green products together must also fit
        // 16 bits.
        const __m256i guv = _mm256_permute4x64_epi64(
            _mm256_add_epi16(_mm256_mullo_epi16(dv, crToG), _mm256_mullo_epi16(du, cbToG)), 0xD8);
        // Unpacking a vector with itself doubles every chroma value, one copy for each of the two
        // pixels sharing it. The first result serves pixels 0 to 15, the second 16 to 31.
        const __m256i rv0 = _mm256_unpacklo_epi16(rv, rv), rv1 = _mm256_unpackhi_epi16(rv, rv);
        const __m256i bu0 = _mm256_unpacklo_epi16(bu, bu), bu1 = _mm256_unpackhi_epi16(bu, bu);
        const __m256i g0 = _mm256_unpacklo_epi16(guv, guv), g1 = _mm256_unpackhi_epi16(guv, guv);
        // Both luma rows reuse the chroma products worked out above, which is why rows are handled
        // in pairs.
        for (int r = 0; r < 2; ++r) {
            const uint8_t* row = r == 0 ? row0 : row1;
            uint32_t* out = r == 0 ? out0 : out1;
            // row1 is null for the last row of a picture with an odd height.
            if (!row) break;
            const __m256i d0 = _mm256_sub_epi16(
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x))), offset);
            const __m256i d1 = _mm256_sub_epi16(
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 16))), offset);
            const __m256i y0 =
                _mm256_add_epi16(_mm256_mullo_epi16(d0, half), _mm256_and_si256(_mm256_srai_epi16(d0, 1), odd));
            const __m256i y1 =
                _mm256_add_epi16(_mm256_mullo_epi16(d1, half), _mm256_and_si256(_mm256_srai_epi16(d1, 1), odd));
            // A sum held at 32767 becomes 511 after the shift and one held at -32768 becomes -512,
            // so the pack still gives 255 and 0, as the unsaturated sum would.
            const __m256i r8 = PackChannel(_mm256_adds_epi16(y0, rv0), _mm256_adds_epi16(y1, rv1));
            const __m256i g8 = PackChannel(_mm256_subs_epi16(y0, g0), _mm256_subs_epi16(y1, g1));
            const __m256i b8 = PackChannel(_mm256_adds_epi16(y0, bu0), _mm256_adds_epi16(y1, bu1));
            // Pairing B with G and R with the 0xFF bytes, then pairing those pairs as 16-bit
            // units, yields pixels of B, G, R, A bytes.
            const __m256i bg0 = _mm256_unpacklo_epi8(b8, g8), bg1 = _mm256_unpackhi_epi8(b8, g8);
            const __m256i ra0 = _mm256_unpacklo_epi8(r8, alpha), ra1 = _mm256_unpackhi_epi8(r8, alpha);
            // Pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
            const __m256i p0 = _mm256_unpacklo_epi16(bg0, ra0), p1 = _mm256_unpackhi_epi16(bg0, ra0);
            const __m256i p2 = _mm256_unpacklo_epi16(bg1, ra1), p3 = _mm256_unpackhi_epi16(bg1, ra1);
            auto* o = reinterpret_cast<__m256i*>(out + x);
            // 0x20 joins the low halves and 0x31 the high halves. Pixels 0-7 and 8-15 therefore
            // have to be stored first, from both pairs of vectors, before 16-23 and 24-31.
            _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
            _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
            _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
            _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
        }
    }
    return x;
}

// The processor is asked once and the answer kept. Entering IntegerRowsAvx2 without this test
// would raise an illegal instruction on a processor lacking AVX2.
bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// One or two rows that share a chroma row, by the integer arithmetic; row1 and out1 may be null.
void IntegerRows(const ColorConverter_t* c, const uint8_t* row0, const uint8_t* row1, const uint8_t* u,
                 const uint8_t* v, int32_t width, uint32_t* out0, uint32_t* out1) {
    // x is handed from one loop to the next, each taking what the wider one left: with all three
    // present, a width of 55 is done as 32, 16 and 7 pixels. They must agree to the bit, or a seam
    // would show where one takes over.
    int32_t x = 0;
#if KESTREL_YUV_AVX2
    if (HasAvx2()) x = IntegerRowsAvx2(c, row0, row1, u, v, width, out0, out1);
#endif
#if defined(__SSE2__)
    // Sixteen pixels of each row per step in 16-bit lanes. floor(d * scale / 2) is
    // d * (scale / 2) plus d >> 1 for an odd scale; the saturating sums only saturate where
    // the final clamp would anyway.
    const int16_t* k = c->vectors;
    const __m128i zero = _mm_setzero_si128();
    const __m128i offset = _mm_load_si128(reinterpret_cast<const __m128i*>(k + 8 * kLumaOffset));
    const __m128i half = _mm_load_si128(reinterpret_cast<const __m128i*>(k + 8 * kLumaScale));
    const __m128i crToR = _mm_load_si128(reinterpret_cast<const __m128i*>(k + 8 * kCrToR));
    const __m128i cbToB = _mm_load_si128(reinterpret_cast<const __m128i*>(k + 8 * kCbToB));
    const __m128i crToG = _mm_load_si128(reinterpret_cast<const __m128i*>(k + 8 * kCrToG));
    const __m128i cbToG = _mm_load_si128(reinterpret_cast<const __m128i*>(k + 8 * kCbToG));
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i odd = _mm_set1_epi16((c->coefficients[kLumaScale] & 1) ? -1 : 0);
    const __m128i alpha = _mm_set1_epi8(-1);
    for (; x + 16 <= width; x += 16) {
        // The 64-bit load takes just the eight chroma samples that sixteen pixels use; a full
        // 16-byte load could read beyond the end of the plane.
        const __m128i du =
            _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), zero), bias);
        const __m128i dv =
            _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), zero), bias);
        const __m128i rv = _mm_mullo_epi16(dv, crToR);
        const __m128i bu = _mm_mullo_epi16(du, cbToB);
        const __m128i guv = _mm_add_epi16(_mm_mullo_epi16(dv, crToG), _mm_mullo_epi16(du, cbToG));
        // With 128-bit registers the unpacks already give consecutive pixels, so the reordering of
        // quarters done in the AVX2 form has no counterpart here.
        const __m128i rv0 = _mm_unpacklo_epi16(rv, rv), rv1 = _mm_unpackhi_epi16(rv, rv);
        const __m128i bu0 = _mm_unpacklo_epi16(bu, bu), bu1 = _mm_unpackhi_epi16(bu, bu);
        const __m128i g0 = _mm_unpacklo_epi16(guv, guv), g1 = _mm_unpackhi_epi16(guv, guv);
        for (int r = 0; r < 2; ++r) {
            const uint8_t* row = r == 0 ? row0 : row1;
            uint32_t* out = r == 0 ? out0 : out1;
            if (!row) break;
            const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i d0 = _mm_sub_epi16(_mm_unpacklo_epi8(yy, zero), offset);
            const __m128i d1 = _mm_sub_epi16(_mm_unpackhi_epi8(yy, zero), offset);
            const __m128i y0 = _mm_add_epi16(_mm_mullo_epi16(d0, half), _mm_and_si128(_mm_srai_epi16(d0, 1), odd));
            const __m128i y1 = _mm_add_epi16(_mm_mullo_epi16(d1, half), _mm_and_si128(_mm_srai_epi16(d1, 1), odd));
            const __m128i r8 = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(y0, rv0), 6),
                                                _mm_srai_epi16(_mm_adds_epi16(y1, rv1), 6));
            const __m128i g8 =
                _mm_packus_epi16(_mm_srai_epi16(_mm_subs_epi16(y0, g0), 6), _mm_srai_epi16(_mm_subs_epi16(y1, g1), 6));
            const __m128i b8 = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(y0, bu0), 6),
                                                _mm_srai_epi16(_mm_adds_epi16(y1, bu1), 6));
            const __m128i bg0 = _mm_unpacklo_epi8(b8, g8), bg1 = _mm_unpackhi_epi8(b8, g8);
            const __m128i ra0 = _mm_unpacklo_epi8(r8, alpha), ra1 = _mm_unpackhi_epi8(r8, alpha);
            auto* o = reinterpret_cast<__m128i*>(out + x);
            _mm_storeu_si128(o, _mm_unpacklo_epi16(bg0, ra0));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bg0, ra0));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bg1, ra1));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bg1, ra1));
        }
    }
#endif
    // Finishes the row, or does all of it in a build without vector code. An odd width uses one
    // more chroma sample than width / 2: at width 5 the last pixel reads u[2].
    for (; x < width; ++x) {
        out0[x] = IntegerPixel(c, row0[x], u[x / 2], v[x / 2]);
        if (row1) out1[x] = IntegerPixel(c, row1[x], u[x / 2], v[x / 2]);
    }
}

// The target row that picture row r lands in.
uint32_t* TargetRow(const ConvertTarget* target, int32_t r) {
    // Bottom-up rows count from the end of the target, not of the picture: two picture rows in a
    // target of height 4 land in rows 3 and 2. The stride is in bytes, and the offset is computed
    // in 64 bits.
    const int64_t row = target->bottomUp ? int64_t(target->height) - 1 - r : r;
    return reinterpret_cast<uint32_t*>(target->pixels + row * int64_t(target->stride));
}

// Names the formula together with the plane layout it reads; the three table forms differ in where
// chroma and alpha come from.
enum class Arithmetic { kInteger, kTable, kTableAlpha, kTableInterleaved };

// Walks the picture two luma rows at a time because they share one chroma row. Sizes and pointers
// are not checked here: the callers make sure that the planes exist and that width and height fit
// the target.
void ConvertFrame(const ColorConverter_t* c, Arithmetic how, int32_t width, int32_t height, const PlaneSet& planes,
                  int32_t lumaStride, int32_t chromaStride, int32_t alphaStride, const ConvertTarget* target) {
    for (int32_t r = 0; r < height; r += 2) {
        const uint8_t* y0 = planes.Y + int64_t(r) * lumaStride;
        // With a height of 5, the last pass has r = 4, chroma row 2 and no second row.
        const uint8_t* y1 = r + 1 < height ? y0 + lumaStride : nullptr;
        const uint8_t* u = planes.U + int64_t(r / 2) * chromaStride;
        const uint8_t* v = planes.V + int64_t(r / 2) * chromaStride;
        uint32_t* out0 = TargetRow(target, r);
        uint32_t* out1 = y1 ? TargetRow(target, r + 1) : nullptr;
        switch (how) {
            case Arithmetic::kInteger:
                IntegerRows(c, y0, y1, u, v, width, out0, out1);
                break;
            case Arithmetic::kTable:
                for (int32_t x = 0; x < width; ++x) {
                    out0[x] = TablePixel(c, y0[x], u[x / 2], v[x / 2]);
                    if (y1) out1[x] = TablePixel(c, y1[x], u[x / 2], v[x / 2]);
                }
                break;
            case Arithmetic::kTableInterleaved:
                // The chroma row holds V and U in turn.
                for (int32_t x = 0; x < width; ++x) {
                    // Clearing the low bit finds the V byte of the pair: pixels 4 and 5 both use
                    // v[4] as V and v[5] as U. The u pointer is not needed in this layout.
                    const int32_t at = x & ~1;
                    out0[x] = TablePixel(c, y0[x], v[at + 1], v[at]);
                    if (y1) out1[x] = TablePixel(c, y1[x], v[at + 1], v[at]);
                }
                break;
            case Arithmetic::kTableAlpha:
                for (int32_t i = 0; i < 2; ++i) {
                    const uint8_t* y = i == 0 ? y0 : y1;
                    uint32_t* out = i == 0 ? out0 : out1;
                    if (!y) break;
                    // Alpha has a sample for each luma sample, so its row follows r + i, whereas
                    // chroma stays on r / 2.
                    const uint8_t* a = planes.A + int64_t(r + i) * alphaStride;
                    for (int32_t x = 0; x < width; ++x) {
                        const uint32_t p = TablePixel(c, y[x], u[x / 2], v[x / 2]);
                        const uint32_t al = a[x];
                        // Fully transparent pixels become all zero, which is also what capping at
                        // an alpha of 0 would give.
                        if (al == 0) {
                            out[x] = 0;
                            continue;
                        }
                        // Channels are capped at alpha, not multiplied by it, so that none exceeds
                        // it, as premultiplied pixels require. With alpha 100, a red of 200
                        // becomes 100 and a green of 40 stays 40.
                        out[x] = Pack(int32_t(std::min((p >> 16) & 0xFF, al)), int32_t(std::min((p >> 8) & 0xFF, al)),
                                      int32_t(std::min(p & 0xFF, al)), al);
                    }
                }
                break;
        }
    }
}

// The pointer itself must not be null; callers test that first. The alpha plane is not required.
bool HasPicture(const DecodedPicture* p) {
    return p->planes && p->planes->Y && p->planes->U && p->planes->V && p->converter;
}

uint16_t To16(uint32_t pixel, int32_t format) {
    // The top five bits of each channel are kept, green included, so in 5-6-5 the lowest green bit
    // is 0 and white becomes 0xFFDF. Alpha is dropped.
    const uint32_t r = (pixel >> 19) & 31, g = (pixel >> 11) & 31, b = (pixel >> 3) & 31;
    return static_cast<uint16_t>(format == 4 ? r << 10 | g << 5 | b : r << 11 | g << 6 | b);
}

// count pixels of row y >> 16 from column x >> 16, or the fill outside the picture. Each pixel
// pairs with the chroma sample of its own column, so a row from an odd column stays aligned.
template <typename Pixel, typename Convert>
int32_t SampleRow(const DecodedPicture* picture, int64_t x, int64_t y, int32_t count, Pixel* out, Pixel fill,
                  Convert convert) {
    if (!picture || !out || count <= 0) return 0;
    // The shift rounds down, so a position slightly below zero gives -1 and counts as outside
    // rather than as column 0.
    const int64_t col = x >> 16, row = y >> 16;
    // A row is taken whole or not at all: 20 pixels from column 630 of a picture 640 wide reach
    // 650, so all 20 get the fill, even those that lie inside.
    if (!HasPicture(picture) || col < 0 || row < 0 || col + count > picture->width || row >= picture->height) {
        std::fill(out, out + count, fill);
        return 0;
    }
    const PlaneSet& p = *picture->planes;
    // Only the luma pointer is moved to the first column. The chroma pointers stay at the start of
    // their rows because cx is counted from there: starting at column 3, the first two pixels use
    // samples 1 and 2.
    const uint8_t* yr = p.Y + row * picture->lumaStride + col;
    const uint8_t* ur = p.U + (row / 2) * picture->chromaStride;
    const uint8_t* vr = p.V + (row / 2) * picture->chromaStride;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t cx = (col + i) / 2;
        out[i] = convert(picture->converter, yr[i], ur[cx], vr[cx]);
    }
    return 0;
}

}  // namespace

uint32_t ConvertPixelTable(const ColorConverter_t* converter, uint8_t y, uint8_t u, uint8_t v) {
    return TablePixel(converter, y, u, v);
}

uint32_t ConvertPixelInteger(const ColorConverter_t* converter, uint8_t y, uint8_t u, uint8_t v) {
    return IntegerPixel(converter, y, u, v);
}

int32_t RenderDecodedPicture(const DecodedPicture* picture, int32_t width, int32_t height, const PlaneSet& planes,
                             int32_t lumaStride, int32_t chromaStride, int32_t alphaStride, ConvertTarget* target) {
    // 1. A target smaller than the picture is left alone.
    if (!picture || !picture->converter || !target || !target->pixels || width <= 0 || height <= 0) return 0;
    if (!planes.Y || !planes.U || !planes.V) return 0;
    // Target height is widened before the comparison so that signed and unsigned values do not
    // mix. The target's kind is not examined here; DecodedPictureRender does that.
    if (int64_t(target->height) < height || target->width < width) return 0;
    // 3. The arithmetic by the plane layout.
    Arithmetic how = Arithmetic::kInteger;
    // Interleaving is recognised by the pointers alone and tested before alpha, so an interleaved
    // picture comes out opaque even if it has an alpha plane.
    if (planes.U == planes.V + 1)
        how = Arithmetic::kTableInterleaved;
    else if (planes.A)
        how = Arithmetic::kTableAlpha;
    ConvertFrame(picture->converter, how, width, height, planes, lumaStride, chromaStride, alphaStride, target);
    return 0;
}

int32_t DecodedPictureRender(const DecodedPicture* picture, ConvertTarget* target) {
    // This test comes before the one on the kind, so a handle without a picture gives 0 even for a
    // target of another kind.
    if (!target || !picture || !picture->planes || !picture->planes->Y) return 0;
    if (target->kind != ConvertTarget::kPixels32) return kConvertBadTarget;
    // The result is not passed on: a target too small for the picture also ends in 0, with its
    // pixels untouched.
    RenderDecodedPicture(picture, picture->width, picture->height, *picture->planes, picture->lumaStride,
                         picture->chromaStride, picture->alphaStride, target);
    return 0;
}

int32_t DecodedPictureSampleRow(const DecodedPicture* picture, int64_t x, int64_t y, int32_t count, uint32_t* out) {
    // Rows use the integer arithmetic while DecodedPictureSamplePixel uses the tables, so the same
    // pixel fetched both ways need not match exactly. Alpha is ignored in both.
    return SampleRow(picture, x, y, count, out, kOpaqueBlack, IntegerPixel);
}

int32_t DecodedPictureSamplePixel(const DecodedPicture* picture, int64_t x, int64_t y, uint32_t* out) {
    if (!picture || !out) return 0;
    // x and y are whole pixel numbers here and are not shifted, unlike in the row forms.
    if (!HasPicture(picture) || x < 0 || y < 0 || x >= picture->width || y >= picture->height) {
        *out = kOpaqueBlack;
        return 0;
    }
    const PlaneSet& p = *picture->planes;
    *out = TablePixel(picture->converter, p.Y[y * picture->lumaStride + x],
                      p.U[(y / 2) * picture->chromaStride + x / 2], p.V[(y / 2) * picture->chromaStride + x / 2]);
    return 0;
}

int32_t DecodedPictureSampleRow16(const DecodedPicture* picture, int64_t x, int64_t y, int32_t count, uint16_t* out,
                                  int32_t format) {
    // The fill is spelled as a uint16_t because the template deduces Pixel from both out and fill;
    // a plain 0 would be an int and the call would not compile.
    return SampleRow(picture, x, y, count, out, uint16_t{0},
                     [format](const ColorConverter_t* c, uint8_t l, uint8_t u, uint8_t v) {
                         return To16(TablePixel(c, l, u, v), format);
                     });
}

int32_t DecodedPictureSamplePixel16(const DecodedPicture* picture, int64_t x, int64_t y, uint16_t* out,
                                    int32_t format) {
    if (!picture || !out) return 0;
    uint32_t pixel = 0;
    if (!HasPicture(picture) || x < 0 || y < 0 || x >= picture->width || y >= picture->height) {
        *out = 0;
        return 0;
    }
    // Going through the 32-bit form keeps single 16-bit pixels equal to those of
    // DecodedPictureSampleRow16, which also reduces TablePixel's result.
    DecodedPictureSamplePixel(picture, x, y, &pixel);
    *out = To16(pixel, format);
    return 0;
}

void ConvertYUV420ToRGB32(const ColorConverter_t* converter, int32_t width, int32_t height, int32_t lumaStride,
                          int32_t chromaStride, const uint8_t* Y, const uint8_t* U, const uint8_t* V,
                          ConvertTarget* target) {
    if (!converter || !target || !target->pixels || !Y || !U || !V) return;
    // The camera's target always has the frame's size; anything beyond a smaller one is cut.
    const int32_t w = std::min(width, target->width);
    // Comparing in 64 bits keeps a very large target height from turning negative. The smaller
    // value is at most height, so it fits the int32 again.
    const int32_t h = static_cast<int32_t>(std::min<int64_t>(height, target->height));
    if (w <= 0 || h <= 0) return;
    // PlaneSet holds writable pointers, hence the casts; ConvertFrame only reads the planes. The
    // alpha plane is null and its stride 0 because the plain table form does not look at them.
    ConvertFrame(converter, Arithmetic::kTable, w, h,
                 PlaneSet{const_cast<uint8_t*>(Y), const_cast<uint8_t*>(U), const_cast<uint8_t*>(V), nullptr},
                 lumaStride, chromaStride, 0, target);
}

}  // namespace codecs
