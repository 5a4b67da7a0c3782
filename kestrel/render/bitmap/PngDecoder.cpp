#include "kestrel/render/bitmap/PngDecoder.h"

#include <zlib.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/Adler32.h"
#include "kestrel/render/bitmap/PixelBuffer.h"

namespace {

constexpr uint32_t ChunkType(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}
constexpr uint32_t kIHDR = ChunkType('I', 'H', 'D', 'R');
constexpr uint32_t kIDAT = ChunkType('I', 'D', 'A', 'T');
constexpr uint32_t kIEND = ChunkType('I', 'E', 'N', 'D');
constexpr uint32_t kPLTE = ChunkType('P', 'L', 'T', 'E');
constexpr uint32_t kTRNS = ChunkType('t', 'R', 'N', 'S');
constexpr uint32_t kGAMA = ChunkType('g', 'A', 'M', 'A');

constexpr size_t kSignatureBytes = 8;
constexpr uint32_t kHeaderBytes = 13;
constexpr uint32_t kMaxPaletteBytes = 768;
// Decompressed data is taken in windows of this many bytes (or two rows, if more).
constexpr size_t kInflateWindow = 64 * 1024;
// Movies from this version on get a gamma table that leaves near-neutral
// gamma alone.
constexpr int32_t kExactGammaVersion = 13;

enum ColourType : uint8_t { kGrey = 0, kRgb = 2, kIndexed = 3, kGreyAlpha = 4, kRgba = 6 };

// Adam7, with index 0 for a plain image.
constexpr uint32_t kColumnStep[8] = {1, 8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t kFirstColumn[8] = {0, 0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kRowStep[8] = {1, 8, 8, 8, 4, 4, 2, 2};
constexpr uint32_t kFirstRow[8] = {0, 0, 0, 4, 0, 2, 0, 1};

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A grey sample of a low bit depth widened to 8 bits.
uint8_t ScaleGrey(uint32_t v, uint8_t depth) {
    switch (depth) {
        case 1: return v ? 255 : 0;
        case 2: return uint8_t(v * 0x55);
        case 4: return uint8_t(v * 0x11);
        default: return uint8_t(v);
    }
}

// The Paeth predictor, without branches on the data: the nearest of a, b and c to
// a + b - c, ties going to a, then b.
inline uint8_t PngPaethPredict(int a, int b, int c) {
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    int nearest = pb < pa ? b : a;
    int distance = pb < pa ? pb : pa;
    return uint8_t(pc < distance ? c : nearest);
}

// Undoes Sub, Avg and Paeth with the pixel width a compile-time constant; `prev` is the
// previous row of the same pass (zeros for its first row).
template <size_t B>
void PngUnfilterBytes(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n) {
    switch (type) {
        case 1:
            for (size_t i = B; i < n; ++i) row[i] = uint8_t(row[i] + row[i - B]);
            break;
        case 3:
            for (size_t i = 0; i < B && i < n; ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
            for (size_t i = B; i < n; ++i) row[i] = uint8_t(row[i] + ((unsigned(row[i - B]) + prev[i]) >> 1));
            break;
        case 4:
            // With nothing to the left the predictor is the byte above.
            for (size_t i = 0; i < B && i < n; ++i) row[i] = uint8_t(row[i] + prev[i]);
            for (size_t i = B; i < n; ++i) row[i] = uint8_t(row[i] + PngPaethPredict(row[i - B], prev[i], prev[i - B]));
            break;
        default:
            break;
    }
}

#ifdef __SSE2__
// One pixel of B bytes (2, 3, 4, 6 or 8) in the low bytes of a vector; the bytes past it are
// neither read nor written. Built from whole loads and stores of 2, 4 and 8 bytes in
// registers: going through memory in pieces would stall each pixel on the store before.
template <size_t B>
inline __m128i PngLoadPixel(const uint8_t* p) {
    if constexpr (B == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else if constexpr (B == 4 || B == 6) {
        uint32_t lo;
        std::memcpy(&lo, p, 4);
        __m128i v = _mm_cvtsi32_si128(int(lo));
        if constexpr (B == 6) {
            uint16_t hi;
            std::memcpy(&hi, p + 4, 2);
            v = _mm_insert_epi16(v, hi, 2);
        }
        return v;
    } else {
        uint16_t lo;
        std::memcpy(&lo, p, 2);
        uint32_t v = lo;
        if constexpr (B == 3) v |= uint32_t(p[2]) << 16;
        return _mm_cvtsi32_si128(int(v));
    }
}
template <size_t B>
inline void PngStorePixel(uint8_t* p, __m128i v) {
    if constexpr (B == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    } else {
        uint32_t lo = uint32_t(_mm_cvtsi128_si32(v));
        if constexpr (B == 4 || B == 6) {
            std::memcpy(p, &lo, 4);
            if constexpr (B == 6) {
                uint16_t hi = uint16_t(_mm_extract_epi16(v, 2));
                std::memcpy(p + 4, &hi, 2);
            }
        } else {
            uint16_t low2 = uint16_t(lo);
            std::memcpy(p, &low2, 2);
            if constexpr (B == 3) p[2] = uint8_t(lo >> 16);
        }
    }
}

// Sub, Avg and Paeth a whole pixel at a time: each pixel depends on the one to its left,
// but its channels do not depend on each other.
template <size_t B>
void PngUnfilterPixels(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;  // the reconstructed pixel to the left
    switch (type) {
        case 1:
            for (size_t i = 0; i < n; i += B) {
                a = _mm_add_epi8(PngLoadPixel<B>(row + i), a);
                PngStorePixel<B>(row + i, a);
            }
            break;
        case 3: {
            const __m128i one = _mm_set1_epi8(1);
            for (size_t i = 0; i < n; i += B) {
                __m128i b = PngLoadPixel<B>(prev + i);
                // The rounded-up average, less the bit it rounded up by.
                __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
                a = _mm_add_epi8(PngLoadPixel<B>(row + i), avg);
                PngStorePixel<B>(row + i, a);
            }
            break;
        }
        case 4: {
            // In 16-bit lanes, and arranged so that few steps wait on the pixel to the left:
            // b is chosen when nearer than a, then c when nearer than both, ties to a, then b.
            const __m128i lowByte = _mm_set1_epi16(0xFF);
            __m128i left = zero, c = zero;  // the pixel to the left and above-left, widened
            for (size_t i = 0; i < n; i += B) {
                __m128i b = _mm_unpacklo_epi8(PngLoadPixel<B>(prev + i), zero);
                __m128i x = _mm_unpacklo_epi8(PngLoadPixel<B>(row + i), zero);
                __m128i bc = _mm_sub_epi16(b, c);
                __m128i cb = _mm_sub_epi16(c, bc);                        // 2c - b
                __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));  // |b - c|, the distance of a
                __m128i pb = _mm_max_epi16(_mm_sub_epi16(left, c), _mm_sub_epi16(c, left));
                __m128i pc = _mm_max_epi16(_mm_sub_epi16(left, cb), _mm_sub_epi16(cb, left));
                __m128i toB = _mm_cmpgt_epi16(pa, pb);
                __m128i nearest = _mm_or_si128(_mm_and_si128(toB, b), _mm_andnot_si128(toB, left));
                __m128i toC = _mm_cmpgt_epi16(_mm_min_epi16(pa, pb), pc);
                __m128i pred = _mm_or_si128(_mm_and_si128(toC, c), _mm_andnot_si128(toC, nearest));
                left = _mm_and_si128(_mm_add_epi16(x, pred), lowByte);
                PngStorePixel<B>(row + i, _mm_packus_epi16(left, left));
                c = b;
            }
            break;
        }
        default:
            break;
    }
}
#endif

// Pixels of two bytes or more, in vector lanes where there are any.
template <size_t B>
void PngUnfilterWide(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n) {
#ifdef __SSE2__
    PngUnfilterPixels<B>(type, row, prev, n);
#else
    PngUnfilterBytes<B>(type, row, prev, n);
#endif
}

// Undoes one row's filter in place; `prev` is the previous row of the same pass, or zeros
// for its first row. `bpp` is the filter distance (1, 2, 3, 4, 6 or 8).
void PngUnfilterRow(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
    if (type == 2) {
        size_t i = 0;
#ifdef __SSE2__
        for (; i + 16 <= n; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
        }
#endif
        for (; i < n; ++i) row[i] = uint8_t(row[i] + prev[i]);
        return;
    }
    if (type != 1 && type != 3 && type != 4) return;  // 0 and unknown types: the bytes as stored
    switch (bpp) {
        case 1:
            PngUnfilterBytes<1>(type, row, prev, n);
            break;
        case 2:
            PngUnfilterWide<2>(type, row, prev, n);
            break;
        case 3:
            PngUnfilterWide<3>(type, row, prev, n);
            break;
        case 4:
            PngUnfilterWide<4>(type, row, prev, n);
            break;
        case 6:
            PngUnfilterWide<6>(type, row, prev, n);
            break;
        default:
            PngUnfilterWide<8>(type, row, prev, n);
            break;
    }
}

inline void PngStore32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Alpha 0 gives 0, alpha 255 keeps the pixel, any other alpha scales each colour by a / 256.
inline uint32_t PngPremultiply(uint32_t px) {
    uint32_t a = px >> 24;
    if (a == 255) return px;
    if (a == 0) return 0;
    return a << 24 | (((px >> 16) & 0xFF) * a >> 8) << 16 | (((px >> 8) & 0xFF) * a >> 8) << 8 | ((px & 0xFF) * a >> 8);
}

// Packed samples of D bits, most significant first, through a table of finished pixels.
template <unsigned D>
void PngExpandPacked(const uint8_t* row, uint32_t n, const uint32_t* table, uint8_t* out) {
    constexpr unsigned perByte = 8 / D, mask = (1u << D) - 1;
    uint32_t i = 0;
    for (; i + perByte <= n; i += perByte) {
        unsigned b = *row++;
        for (unsigned k = 0; k < perByte; ++k)
            PngStore32(out + size_t(i + k) * 4, table[(b >> (8 - D * (k + 1))) & mask]);
    }
    if (i == n) return;  // no part byte: the row's data has ended
    for (unsigned b = *row, k = 0; i < n; ++i, ++k)
        PngStore32(out + size_t(i) * 4, table[(b >> (8 - D * (k + 1))) & mask]);
}

// RGBA samples (8-bit, or 16-bit read by their high byte) to premultiplied 0xAARRGGBB.
template <size_t K>
void PngPremultiplyRgba(const uint8_t* row, uint32_t n, uint8_t* out) {
    uint32_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi16(255);
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    // Two pixels in 16-bit lanes r, g, b, a: blue to the front, colours scaled by alpha
    // unless it is 255, alpha as it was.
    auto two = [&](__m128i x) {
        __m128i bgra = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
        __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
        __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(bgra, alpha), 8);
        __m128i keep = _mm_or_si128(_mm_cmpeq_epi16(alpha, opaque), alphaLanes);
        return _mm_or_si128(_mm_and_si128(keep, bgra), _mm_andnot_si128(keep, scaled));
    };
    for (; i + 4 <= n; i += 4) {
        __m128i lo, hi;
        if constexpr (K == 1) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t(i) * 4));
            lo = _mm_unpacklo_epi8(v, zero);
            hi = _mm_unpackhi_epi8(v, zero);
        } else {
            // The first byte of each big-endian sample is the low byte of a native 16-bit lane.
            const __m128i highBytes = _mm_set1_epi16(0xFF);
            lo = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t(i) * 8)), highBytes);
            hi = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t(i) * 8 + 16)), highBytes);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(i) * 4), _mm_packus_epi16(two(lo), two(hi)));
    }
#endif
    for (; i < n; ++i) {
        const uint8_t* s = row + size_t(i) * 4 * K;
        PngStore32(out + size_t(i) * 4,
                   PngPremultiply(uint32_t(s[3 * K]) << 24 | uint32_t(s[0]) << 16 | uint32_t(s[K]) << 8 | s[2 * K]));
    }
}

// Opaque RGB samples (8-bit, or 16-bit read by their high byte).
template <size_t K>
void PngOpaqueRgb(const uint8_t* row, uint32_t n, uint8_t* out) {
    for (uint32_t i = 0; i < n; ++i, row += 3 * K)
        PngStore32(out + size_t(i) * 4, 0xFF000000u | uint32_t(row[0]) << 16 | uint32_t(row[K]) << 8 | row[2 * K]);
}

// Grey with alpha, the grey through `levels` (the gamma table, or the identity).
template <size_t K>
void PngPremultiplyGreyAlpha(const uint8_t* row, uint32_t n, const uint8_t* levels, uint8_t* out) {
    for (uint32_t i = 0; i < n; ++i, row += 2 * K) {
        uint32_t g = levels[row[0]], a = row[K];
        uint32_t c = a == 255 ? g : g * a >> 8;  // alpha 0 gives 0 through the product
        PngStore32(out + size_t(i) * 4, a << 24 | c * 0x010101u);
    }
}

}  // namespace

PngDecoder::PngDecoder(const uint8_t* data, size_t length, PixelBuffer* target, int32_t movieVersion)
    : data_(data), length_(data ? length : 0), target_(target), movieVersion_(movieVersion) {}

int64_t PngDecoder::ReadChunkHeader(uint32_t* type) {
    // 1. Length and type.
    if (pos_ > length_ || length_ - pos_ < 8) return -1;
    uint32_t n = BigEndian32(data_ + pos_);
    uint32_t t = BigEndian32(data_ + pos_ + 4);
    size_t typeAt = pos_ + 4;
    pos_ += 8;
    // 2. The data and its CRC must be present.
    if (n > 0x7FFFFFFF || length_ - pos_ < uint64_t(n) + 4) return -1;
    // 3. CRC over type and data, unless the header's walk already checked this chunk.
    if (pos_ + n + 4 > crcCheckedTo_) {
        uint32_t crc = uint32_t(crc32(0L, data_ + typeAt, uInt(n) + 4));
        if (crc != BigEndian32(data_ + pos_ + n)) return -1;
    }
    // 4. IEND ends the walk.
    if (t == kIEND) return -1;
    if (type) *type = t;
    return n;
}

bool PngDecoder::ReadHeader() {
    // 1. Signature.
    if (!IsPngSignature(data_, length_)) return false;
    pos_ = kSignatureBytes;
    // 2. IHDR first.
    uint32_t type = 0;
    if (ReadChunkHeader(&type) != kHeaderBytes || type != kIHDR) return false;
    const uint8_t* h = data_ + pos_;
    // 3. Size.
    width_ = int32_t(BigEndian32(h));
    height_ = int32_t(BigEndian32(h + 4));
    if (width_ <= 0 || height_ <= 0 || !CheckBitmapSize(movieVersion_, width_, height_)) return false;
    // 4. Colour type and depth.
    bitDepth_ = h[8];
    colourType_ = h[9];
    uint8_t d = bitDepth_;
    bool ok = false;
    switch (colourType_) {
        case kGrey: ok = d == 1 || d == 2 || d == 4 || d == 8 || d == 16; break;
        case kIndexed: ok = d == 1 || d == 2 || d == 4 || d == 8; break;
        case kRgb: ok = d == 8 || d == 16; break;
        case kGreyAlpha:
        case kRgba:
            ok = d == 8 || d == 16;
            hasAlpha_ = true;
            break;
        default: break;
    }
    if (!ok || h[10] != 0 || h[11] != 0 || h[12] > 1) return false;
    interlace_ = h[12];
    afterHeader_ = pos_ + kHeaderBytes + 4;
    // 5. tRNS anywhere among the chunks makes the image non-opaque.
    pos_ = afterHeader_;
    size_t checked = pos_;
    for (int64_t n; (n = ReadChunkHeader(&type)) >= 0; pos_ += size_t(n) + 4) {
        if (type == kTRNS) hasAlpha_ = true;
        checked = pos_ + size_t(n) + 4;
    }
    // The data does not change: the decode's walk need not check these chunks again.
    crcCheckedTo_ = std::max(crcCheckedTo_, checked);
    // 6. Back to just after IHDR.
    pos_ = afterHeader_;
    return true;
}

bool PngDecoder::StreamCheckMatches(const std::vector<std::pair<size_t, uint32_t>>& idat, size_t chunk, size_t consumed,
                                    uint32_t adler) const {
    // The four bytes before the end of the stream, which may begin in earlier chunks.
    uint32_t value = 0;
    for (int got = 0; got < 4; ++got) {
        while (consumed == 0) {
            if (chunk == 0) return false;
            consumed = idat[--chunk].second;
        }
        value |= uint32_t(data_[idat[chunk].first + --consumed]) << (8 * got);
    }
    return value == adler;
}

uint32_t PngDecoder::Channels() const {
    switch (colourType_) {
        case kRgb: return 3;
        case kGreyAlpha: return 2;
        case kRgba: return 4;
        default: return 1;
    }
}

PngDecoder::Pass PngDecoder::PassGeometry(int pass) const {
    Pass p{0, 0, 0};
    uint32_t w = uint32_t(width_), h = uint32_t(height_);
    if (w <= kFirstColumn[pass] || h <= kFirstRow[pass]) return p;
    p.pixelsPerRow = (w - kFirstColumn[pass] + kColumnStep[pass] - 1) / kColumnStep[pass];
    p.rows = (h - kFirstRow[pass] + kRowStep[pass] - 1) / kRowStep[pass];
    p.rowBytes = (uint64_t(bitDepth_) * p.pixelsPerRow + 7) / 8 * Channels() + 1;
    return p;
}

bool PngDecoder::ReadPalette(uint32_t length) {
    if (length > kMaxPaletteBytes || length % 3 != 0) return false;
    const uint8_t* p = data_ + pos_;
    for (uint32_t i = 0; i < 256; ++i)
        palette_[i] = i < length / 3 ? 0xFF000000u | uint32_t(p[3 * i]) << 16 | uint32_t(p[3 * i + 1]) << 8 | p[3 * i + 2]
                                     : 0;
    hasPalette_ = true;
    return true;
}

bool PngDecoder::ReadTransparency(uint32_t length) {
    hasAlpha_ = true;
    const uint8_t* p = data_ + pos_;
    switch (colourType_) {
        case kIndexed:
            if (length > 256) return false;
            for (uint32_t i = 0; i < length; ++i) palette_[i] = (palette_[i] & 0x00FFFFFF) | uint32_t(p[i]) << 24;
            return true;
        case kRgb: {
            if (length != 6) return false;
            int lo = bitDepth_ == 16 ? 0 : 1;  // the high byte of a 16-bit sample, else its low byte
            if (bitDepth_ == 8 || bitDepth_ == 16)
                colourKey_ = 0xFF000000u | uint32_t(p[lo]) << 16 | uint32_t(p[2 + lo]) << 8 | p[4 + lo];
            return true;
        }
        case kGrey: {
            if (length != 2) return false;
            uint32_t v = uint32_t(p[0]) << 8 | p[1];
            uint8_t g = bitDepth_ == 16 ? p[0] : ScaleGrey(v, bitDepth_);
            colourKey_ = 0xFF000000u | uint32_t(g) * 0x010101u;
            return true;
        }
        default: return true;  // the alpha channel already says it all
    }
}

bool PngDecoder::ReadGamma(uint32_t length) {
    if (length != 4) return false;
    double g = BigEndian32(data_ + pos_);
    double e = 1.0 / ((g / 100000.0) * 2.2);
    double divisor = 256.0;
    if (movieVersion_ >= kExactGammaVersion) {
        if (std::fabs(e - 1.0) < 0.05) e = 1.0;
        divisor = 255.0;
    }
    for (int i = 0; i < 256; ++i) {
        double v = std::pow(i / divisor, e) * 255.0;
        // A zero gamma gives an infinite exponent: keep the table in range.
        gamma_[i] = uint8_t(std::isfinite(v) ? std::clamp(std::trunc(v), 0.0, 255.0) : 0.0);
    }
    return true;
}

uint32_t PngDecoder::FinishPixel(uint32_t px) const {
    if (colourKey_ != 0 && (px & 0x00FFFFFF) == (colourKey_ & 0x00FFFFFF)) return 0;
    if (gamma_[255] != 0)
        px = (px & 0xFF000000u) | uint32_t(gamma_[(px >> 16) & 0xFF]) << 16 | uint32_t(gamma_[(px >> 8) & 0xFF]) << 8 |
             gamma_[px & 0xFF];
    return PngPremultiply(px);
}

void PngDecoder::PrepareRowConversion() {
    const bool gamma = gamma_[255] != 0;
    for (uint32_t i = 0; i < 256; ++i) levels_[i] = gamma ? gamma_[i] : uint8_t(i);
    switch (colourType_) {
        case kGrey:
        case kIndexed:
            // One sample per pixel: every value it can take, finished once.
            for (uint32_t v = 0; v < 256; ++v) {
                uint32_t grey = bitDepth_ >= 8 ? v : ScaleGrey(v, bitDepth_);
                table_[v] = FinishPixel(colourType_ == kIndexed ? palette_[v] : 0xFF000000u | grey * 0x010101u);
            }
            rowForm_ = RowForm::kTable;
            break;
        case kGreyAlpha:  // grey with alpha has no colour key
            rowForm_ = RowForm::kGreyAlpha;
            break;
        case kRgb:
            rowForm_ = colourKey_ != 0 || gamma ? RowForm::kEachPixel : RowForm::kRgb;
            break;
        default:
            rowForm_ = gamma ? RowForm::kEachPixel : RowForm::kRgba;
            break;
    }
}

void PngDecoder::ConvertRow(const uint8_t* row, uint32_t pixels, int pass, uint32_t passRow, uint8_t* bits,
                            int32_t rowBytes, uint8_t* scratch) {
    uint32_t y = passRow * kRowStep[pass] + kFirstRow[pass];
    if (y >= uint32_t(height_)) return;
    uint8_t* line = bits + int64_t(y) * rowBytes;
    const uint32_t step = kColumnStep[pass], first = kFirstColumn[pass];
    // A pass of an interlaced image is converted into a row of its own pixels first, then
    // spread `step` apart.
    uint8_t* out = step == 1 ? line : scratch;
    const bool wide = bitDepth_ == 16;
    switch (rowForm_) {
        case RowForm::kTable:
            switch (bitDepth_) {
                case 1:
                    PngExpandPacked<1>(row, pixels, table_, out);
                    break;
                case 2:
                    PngExpandPacked<2>(row, pixels, table_, out);
                    break;
                case 4:
                    PngExpandPacked<4>(row, pixels, table_, out);
                    break;
                default: {
                    const size_t k = bitDepth_ / 8;  // 16-bit samples by their high byte
                    for (uint32_t i = 0; i < pixels; ++i) PngStore32(out + size_t(i) * 4, table_[row[size_t(i) * k]]);
                    break;
                }
            }
            break;
        case RowForm::kGreyAlpha:
            wide ? PngPremultiplyGreyAlpha<2>(row, pixels, levels_, out)
                 : PngPremultiplyGreyAlpha<1>(row, pixels, levels_, out);
            break;
        case RowForm::kRgb:
            wide ? PngOpaqueRgb<2>(row, pixels, out) : PngOpaqueRgb<1>(row, pixels, out);
            break;
        case RowForm::kRgba:
            wide ? PngPremultiplyRgba<2>(row, pixels, out) : PngPremultiplyRgba<1>(row, pixels, out);
            break;
        case RowForm::kEachPixel: {
            // RGB or RGBA with a colour key or gamma; 16-bit samples by their high byte.
            const size_t k = bitDepth_ / 8, channels = Channels();
            for (uint32_t i = 0; i < pixels; ++i) {
                const uint8_t* s = row + size_t(i) * channels * k;
                uint32_t a = colourType_ == kRgba ? s[3 * k] : 0xFF;
                PngStore32(out + size_t(i) * 4,
                           FinishPixel(a << 24 | uint32_t(s[0]) << 16 | uint32_t(s[k]) << 8 | s[2 * k]));
            }
            break;
        }
    }
    if (step != 1)
        for (uint32_t i = 0; i < pixels; ++i)
            std::memcpy(line + (size_t(i) * step + first) * 4, scratch + size_t(i) * 4, 4);
}

bool PngDecoder::Decode() {
    // 1. Size of the decompressed image, pass by pass.
    int firstPass = interlace_ ? 1 : 0, lastPass = interlace_ ? 7 : 0;
    uint64_t total = 0, widestRow = 0;
    for (int p = firstPass; p <= lastPass; ++p) {
        Pass g = PassGeometry(p);
        uint64_t size = g.rowBytes * g.rows;
        if (g.rowBytes > 0xFFFFFFFFu || size > 0xFFFFFFFFu) return false;
        total += size;
        if (g.rows) widestRow = std::max<uint64_t>(widestRow, g.rowBytes);
    }
    if (total == 0 || total > SIZE_MAX / 2) return false;

    // 2-3. Walk the chunks from after IHDR: the image data is noted, the others read.
    std::vector<std::pair<size_t, uint32_t>> idat;
    bool sawData = false;
    uint32_t type = 0;
    pos_ = afterHeader_;
    for (int64_t n; (n = ReadChunkHeader(&type)) >= 0; pos_ += size_t(n) + 4) {
        uint32_t len = uint32_t(n);
        bool ok = true;
        switch (type) {
            case kIDAT:
                sawData = true;
                if (len) idat.emplace_back(pos_, len);
                break;
            case kPLTE: ok = ReadPalette(len); break;
            case kGAMA: ok = ReadGamma(len); break;
            case kTRNS: ok = ReadTransparency(len); break;
            default: break;
        }
        if (!ok) return false;
    }
    // 4. No image data: nothing to show. Indexed data needs its palette.
    if (!sawData) return true;
    if (colourType_ == kIndexed && !hasPalette_) return false;
    PrepareRowConversion();

    // 5. Pixels.
    PixelBuffer* t = target_;
    bool madeHere = false;
    if (!t->Bits() && !t->IsExternal()) {
        if (!t->Init(kPixel32, width_, height_)) return true;
        t->SetHasAlpha(hasAlpha_);
        madeHere = true;
    }
    if (t->Format() != kPixel32 || t->Width() < width_ || t->Height() < height_) return false;
    t->LockBits(true);
    uint8_t* bits = t->LockedBits();
    int32_t rowBytes = t->RowBytes();
    if (!bits) {
        t->UnlockBits();
        return true;
    }

    // 6-8. The data is inflated into a window of rows, each row unfiltered and stored once
    // complete (no copy of the whole decompressed image is ever held). A row cut short
    // reads zeros past the data; rows never reached stay transparent. Pixels this call did
    // not make are written only once the whole stream has been checked, so that a damaged
    // stream leaves them as they were.
    const size_t windowBytes = std::max<size_t>(size_t(widestRow) * 2, kInflateWindow);
    // The row above a pass's first row reads as zeros.
    std::vector<uint8_t> window(windowBytes), lastRow(static_cast<size_t>(widestRow)),
        zeroRow(static_cast<size_t>(widestRow));
    std::vector<uint8_t> scratch(interlace_ ? size_t(width_) * 4 : 0);
    const size_t bpp = (bitDepth_ + 7) / 8 * Channels();
    auto inflateRows = [&](bool store) {
        const uint8_t* prev = zeroRow.data();
        int pass = firstPass;
        Pass g = PassGeometry(pass);
        uint32_t passRow = 0;
        size_t filled = 0;
        bool done = false;
        // The next pass with rows, or done.
        auto nextPass = [&] {
            while (passRow >= g.rows && !done) {
                if (++pass > lastPass) {
                    done = true;
                    break;
                }
                g = PassGeometry(pass);
                passRow = 0;
                prev = zeroRow.data();
            }
        };
        auto storeRow = [&](uint8_t* row) {
            if (store) {
                PngUnfilterRow(row[0], row + 1, prev, g.rowBytes - 1, bpp);
                ConvertRow(row + 1, g.pixelsPerRow, pass, passRow, bits, rowBytes, scratch.data());
            }
            prev = row + 1;
            ++passRow;
            nextPass();
        };
        // Stores the complete rows of the window and moves what is left of it to its start
        // (the previous row goes aside, as the window is about to be refilled).
        auto drain = [&] {
            size_t used = 0;
            while (!done && filled - used >= g.rowBytes) {
                size_t size = size_t(g.rowBytes);  // the row may end its pass
                storeRow(window.data() + used);
                used += size;
            }
            if (prev != zeroRow.data()) {
                std::memmove(lastRow.data(), prev, g.rowBytes - 1);
                prev = lastRow.data();
            }
            std::memmove(window.data(), window.data() + used, filled - used);
            filled -= used;
        };
        nextPass();
        // The stream's check value is summed here, as the bytes arrive, instead of by zlib.
        z_stream z{};
        bool ok = inflateInit(&z) == Z_OK && inflateValidate(&z, 0) == Z_OK, ended = false;
        uint32_t adler = 1;
        for (size_t c = 0; ok && !done && !ended && c < idat.size(); ++c) {
            z.next_in = const_cast<Bytef*>(data_ + idat[c].first);
            z.avail_in = idat[c].second;
            while (z.avail_in > 0 && !done) {
                z.next_out = window.data() + filled;
                z.avail_out = uInt(windowBytes - filled);
                uInt inBefore = z.avail_in, outBefore = z.avail_out;
                int r = inflate(&z, Z_SYNC_FLUSH);
                adler = Adler32(adler, window.data() + filled, windowBytes - z.avail_out - filled);
                filled = windowBytes - z.avail_out;
                if (z.avail_out == 0) drain();
                if (r == Z_STREAM_END) {
                    // A wrong check value fails the stream as zlib would have.
                    ended = true;
                    ok = StreamCheckMatches(idat, c, size_t(z.next_in - (data_ + idat[c].first)), adler);
                    break;
                }
                if (r != Z_OK && r != Z_BUF_ERROR) {
                    ok = false;
                    break;
                }
                if (z.avail_in == inBefore && z.avail_out == outBefore) break;
            }
        }
        inflateEnd(&z);
        if (!ok) return false;
        drain();
        if (filled > 0 && !done) {
            std::memset(window.data() + filled, 0, g.rowBytes - filled);
            storeRow(window.data());
        }
        return true;
    };
    if ((!madeHere && !inflateRows(false)) || !inflateRows(true)) {
        // A damaged stream leaves no image behind.
        t->UnlockBits();
        if (madeHere) t->FreeBits(false);
        return false;
    }
    // 9. Done.
    t->UnlockBits();
    return true;
}
