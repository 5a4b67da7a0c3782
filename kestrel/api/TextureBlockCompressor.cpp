#include "kestrel/api/TextureBlockCompressor.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/BackgroundWorkerPool.h"

namespace kestrel_api {

namespace {

constexpr int32_t kMaxSide = 16384;
constexpr int32_t kBlockSide = 4;
// Ranges of the split channel up to this take the halves' extremes, wider ones their means.
constexpr int32_t kExtremesRange = 64;
// Blocks below this many are not worth a worker.
constexpr size_t kBlocksPerWorker = 256;
constexpr int32_t kMaxWorkers = 8;

// One block to encode: where its 4 x 4 pixels start and where its bytes go.
struct BlockElement {
    const uint8_t* source;
    uint8_t* destination;
};
static_assert(sizeof(BlockElement) <= size_t(kElementRangeSpacing), "an element must fit its spacing");

uint16_t To565(const uint8_t c[4]) {
    // c2 is red, c1 green, c0 blue; rounded to the nearest level.
    const uint32_t r = (uint32_t(c[2]) * 31 + 127) / 255, g = (uint32_t(c[1]) * 63 + 127) / 255,
                   b = (uint32_t(c[0]) * 31 + 127) / 255;
    return uint16_t(r << 11 | g << 5 | b);
}

void From565(uint16_t v, int32_t rgb[3]) {
    const int32_t r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
    rgb[0] = (b << 3) | (b >> 2);
    rgb[1] = (g << 2) | (g >> 4);
    rgb[2] = (r << 3) | (r >> 2);
}

void PutLE16(uint8_t* to, uint32_t v) {
    to[0] = uint8_t(v);
    to[1] = uint8_t(v >> 8);
}

// The 8-byte colour block of 16 pixels in four-colour mode (first endpoint the greater).
void EncodeColourBlock(const uint8_t* pixels, int32_t stride, const uint8_t low[4], const uint8_t high[4], uint8_t* to) {
    uint16_t c0 = To565(high), c1 = To565(low);
    if (c0 < c1) std::swap(c0, c1);
    PutLE16(to, c0);
    PutLE16(to + 2, c1);
    uint32_t indexes = 0;
    if (c0 != c1) {
        int32_t palette[4][3];
        From565(c0, palette[0]);
        From565(c1, palette[1]);
        for (int ch = 0; ch < 3; ++ch) {
            palette[2][ch] = (2 * palette[0][ch] + palette[1][ch]) / 3;
            palette[3][ch] = (palette[0][ch] + 2 * palette[1][ch]) / 3;
        }
        for (int32_t i = 0; i < 16; ++i) {
            const uint8_t* p = pixels + (i / 4) * stride + (i % 4) * 4;
            int32_t best = 0, bestDistance = INT32_MAX;
            for (int32_t e = 0; e < 4; ++e) {
                int32_t d = 0;
                for (int ch = 0; ch < 3; ++ch) d += (p[ch] - palette[e][ch]) * (p[ch] - palette[e][ch]);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = e;
                }
            }
            indexes |= uint32_t(best) << (2 * i);
        }
    }
    PutLE16(to + 4, indexes & 0xFFFF);
    PutLE16(to + 6, indexes >> 16);
}

// The 8-byte alpha block: the greatest and least alpha, eight interpolated levels.
void EncodeAlphaBlock(const uint8_t* pixels, int32_t stride, uint8_t lowAlpha, uint8_t highAlpha, uint8_t* to) {
    to[0] = highAlpha;
    to[1] = lowAlpha;
    uint64_t indexes = 0;
    if (highAlpha != lowAlpha) {
        int32_t levels[8] = {highAlpha, lowAlpha};
        for (int32_t k = 1; k < 7; ++k) levels[k + 1] = ((7 - k) * highAlpha + k * lowAlpha) / 7;
        for (int32_t i = 0; i < 16; ++i) {
            const int32_t a = pixels[(i / 4) * stride + (i % 4) * 4 + 3];
            int32_t best = 0;
            for (int32_t e = 1; e < 8; ++e)
                if (std::abs(a - levels[e]) < std::abs(a - levels[best])) best = e;
            indexes |= uint64_t(best) << (3 * i);
        }
    }
    for (int32_t b = 0; b < 6; ++b) to[2 + b] = uint8_t(indexes >> (8 * b));
}

void EncodeBlock8(uint8_t* element, int32_t stride) {
    const auto* e = reinterpret_cast<const BlockElement*>(element);
    uint8_t ends[2][4];
    ChooseDXTBlockEndpoints(e->source, stride, ends);
    EncodeColourBlock(e->source, stride, ends[0], ends[1], e->destination);
}

void EncodeBlock16(uint8_t* element, int32_t stride) {
    const auto* e = reinterpret_cast<const BlockElement*>(element);
    uint8_t ends[2][4];
    ChooseDXTBlockEndpoints(e->source, stride, ends);
    EncodeAlphaBlock(e->source, stride, ends[0][3], ends[1][3], e->destination);
    EncodeColourBlock(e->source, stride, ends[0], ends[1], e->destination + 8);
}

}  // namespace

#ifdef __SSE2__
namespace {

// The least (greatest) byte of each of the four channels, over the four pixels of a row, in
// every pixel of the result.
__m128i LeastOfRow(__m128i v) {
    v = _mm_min_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_min_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
}

__m128i GreatestOfRow(__m128i v) {
    v = _mm_max_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_max_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
}

// The four 16-bit channel sums of the pixels of one group, in words 0 to 3.
__m128i ChannelSums(const __m128i* groupRows) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int32_t r = 0; r < 4; ++r)
        sum = _mm_add_epi16(
            sum, _mm_add_epi16(_mm_unpacklo_epi8(groupRows[r], zero), _mm_unpackhi_epi8(groupRows[r], zero)));
    return _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
}

// floor(S x 8 x floor(8192 / n) / 65536) per channel, saturated to a byte.
uint32_t GroupMean(__m128i sums, int32_t n) {
    const __m128i mean = _mm_mulhi_epu16(_mm_slli_epi16(sums, 3), _mm_set1_epi16(int16_t(8192 / n)));
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(mean, mean)));
}

}  // namespace

uint32_t ChooseDXTBlockEndpoints(const uint8_t* pixels, int32_t stride, uint8_t out[2][4]) {
    __m128i rows[4];
    for (int32_t r = 0; r < 4; ++r) rows[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(pixels + r * stride));
    // 1. The per-byte bounds of the block, in every pixel.
    const __m128i mnv = LeastOfRow(_mm_min_epu8(_mm_min_epu8(rows[0], rows[1]), _mm_min_epu8(rows[2], rows[3])));
    const __m128i mxv = GreatestOfRow(_mm_max_epu8(_mm_max_epu8(rows[0], rows[1]), _mm_max_epu8(rows[2], rows[3])));
    const uint32_t mn = uint32_t(_mm_cvtsi128_si32(mnv)), mx = uint32_t(_mm_cvtsi128_si32(mxv));
    auto byte = [](uint32_t v, int32_t b) { return int32_t(v >> (8 * b) & 0xFF); };
    // 2. The colour channel of widest range; ties keep the lower channel.
    int32_t range[3];
    for (int32_t b = 0; b < 3; ++b) range[b] = byte(mx, b) - byte(mn, b);
    int32_t k = 0;
    if (range[1] > range[0]) k = 1;
    if (range[2] > std::max(range[0], range[1])) k = 2;
    uint32_t low = mn, high = mx;
    if (range[k] > 2) {
        // 3. Each pixel's group by its byte k against the rounded-up average: all ones in the
        // pixels of the high group.
        const __m128i mid = _mm_avg_epu8(mnv, mxv);
        const __m128i channel = _mm_set1_epi32(int32_t(0xFFu << (8 * k)));
        __m128i inHigh[4], lowRows[4], highRows[4];
        int32_t highCount = 0;
        for (int32_t r = 0; r < 4; ++r) {
            const __m128i atLeastMid = _mm_cmpeq_epi8(_mm_max_epu8(rows[r], mid), rows[r]);
            inHigh[r] = _mm_cmpeq_epi32(_mm_and_si128(atLeastMid, channel), channel);
            highCount += __builtin_popcount(uint32_t(_mm_movemask_ps(_mm_castsi128_ps(inHigh[r]))));
            lowRows[r] = _mm_andnot_si128(inHigh[r], rows[r]);
            highRows[r] = _mm_and_si128(inHigh[r], rows[r]);
        }
        if (range[k] <= kExtremesRange) {
            // 5. The least of the low group (the high group's pixels raised out of the way) and
            // the greatest of the high group (the low group's zeroed).
            __m128i least = _mm_or_si128(rows[0], inHigh[0]), greatest = highRows[0];
            for (int32_t r = 1; r < 4; ++r) {
                least = _mm_min_epu8(least, _mm_or_si128(rows[r], inHigh[r]));
                greatest = _mm_max_epu8(greatest, highRows[r]);
            }
            low = uint32_t(_mm_cvtsi128_si32(LeastOfRow(least)));
            high = uint32_t(_mm_cvtsi128_si32(GreatestOfRow(greatest)));
        } else {
            // 6. The means of the groups, both of which hold a pixel.
            low = GroupMean(ChannelSums(lowRows), 16 - highCount);
            high = GroupMean(ChannelSums(highRows), highCount);
        }
    }
    // 7. The alpha of the whole block's bounds.
    low = (low & 0x00FFFFFFu) | (mn & 0xFF000000u);
    high = (high & 0x00FFFFFFu) | (mx & 0xFF000000u);
    for (int32_t b = 0; b < 4; ++b) {
        out[0][b] = uint8_t(byte(low, b));
        out[1][b] = uint8_t(byte(high, b));
    }
    return high & 0x00FFFFFFu;
}
#else
uint32_t ChooseDXTBlockEndpoints(const uint8_t* pixels, int32_t stride, uint8_t out[2][4]) {
    auto pixel = [&](int32_t i) { return pixels + (i / 4) * stride + (i % 4) * 4; };
    // 1. The per-byte bounds of the block.
    uint8_t mn[4] = {255, 255, 255, 255}, mx[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < 16; ++i)
        for (int32_t b = 0; b < 4; ++b) {
            mn[b] = std::min(mn[b], pixel(i)[b]);
            mx[b] = std::max(mx[b], pixel(i)[b]);
        }
    // 2. The colour channel of widest range; ties keep the lower channel.
    int32_t range[3];
    for (int32_t b = 0; b < 3; ++b) range[b] = mx[b] - mn[b];
    int32_t k = 0;
    if (range[1] > range[0]) k = 1;
    if (range[2] > std::max(range[0], range[1])) k = 2;
    const int32_t mid = (mx[k] + mn[k] + 1) >> 1;
    uint8_t low[4], high[4];
    if (range[k] <= 2) {
        std::memcpy(low, mn, 4);
        std::memcpy(high, mx, 4);
    } else if (range[k] <= kExtremesRange) {
        // The least of the low half and the greatest of the high half.
        std::memset(low, 255, 4);
        std::memset(high, 0, 4);
        for (int32_t i = 0; i < 16; ++i) {
            const uint8_t* p = pixel(i);
            for (int32_t b = 0; b < 4; ++b) {
                if (p[k] < mid)
                    low[b] = std::min(low[b], p[b]);
                else
                    high[b] = std::max(high[b], p[b]);
            }
        }
    } else {
        // The means of the halves, by the fixed-point reciprocal of the group's size.
        uint32_t sums[2][4] = {}, counts[2] = {};
        for (int32_t i = 0; i < 16; ++i) {
            const uint8_t* p = pixel(i);
            const int32_t g = p[k] < mid ? 0 : 1;
            ++counts[g];
            for (int32_t b = 0; b < 4; ++b) sums[g][b] += p[b];
        }
        for (int32_t g = 0; g < 2; ++g) {
            const uint32_t reciprocal = 8192 / counts[g];
            for (int32_t b = 0; b < 4; ++b) {
                const uint32_t mean = (sums[g][b] * 8 * reciprocal) >> 16;
                (g ? high : low)[b] = uint8_t(std::min<uint32_t>(mean, 255));
            }
        }
    }
    // 7. The alpha of the whole block's bounds.
    low[3] = mn[3];
    high[3] = mx[3];
    std::memcpy(out[0], low, 4);
    std::memcpy(out[1], high, 4);
    return uint32_t(high[0]) | uint32_t(high[1]) << 8 | uint32_t(high[2]) << 16;
}
#endif

void RunElementCallbackRange(void* data) {
    const auto* job = static_cast<const ElementRangeJob*>(data);
    for (int32_t i = 0; i < job->count; ++i) job->callback(job->base + size_t(i) * kElementRangeSpacing, job->stride);
}

bool CompressTextureBlocks(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t mode,
                           std::vector<uint8_t>* out, BackgroundWorkerPool* workers) {
    if (!pixels || !out || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
        int64_t(stride) < int64_t(width) * 4 || (mode != kTextureBlocks8 && mode != kTextureBlocks16))
        return false;
    const int32_t across = (width + kBlockSide - 1) / kBlockSide, down = (height + kBlockSide - 1) / kBlockSide;
    // An aligned copy at whole blocks, the last column and row repeated into the padding.
    const int32_t paddedStride = across * kBlockSide * 4;
    const size_t paddedRows = size_t(down) * kBlockSide;
    std::unique_ptr<uint8_t[]> storage(new (std::nothrow) uint8_t[size_t(paddedStride) * paddedRows + 15]);
    if (!storage) return false;
    uint8_t* padded = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.get()) + 15) & ~uintptr_t(15));
    for (size_t y = 0; y < paddedRows; ++y) {
        const uint8_t* from = pixels + size_t(std::min<int64_t>(int64_t(y), height - 1)) * size_t(stride);
        uint8_t* to = padded + y * size_t(paddedStride);
        std::memcpy(to, from, size_t(width) * 4);
        for (int32_t x = width; x < across * kBlockSide; ++x) std::memcpy(to + x * 4, from + (width - 1) * 4, 4);
    }
    const size_t blockBytes = mode == kTextureBlocks8 ? 8 : 16;
    const size_t blocks = size_t(across) * size_t(down);
    std::vector<uint8_t> encoded, elements;
    try {
        encoded.assign(blocks * blockBytes, 0);
        elements.resize(blocks * kElementRangeSpacing);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < blocks; ++i) {
        const size_t bx = i % size_t(across), by = i / size_t(across);
        const BlockElement e{padded + by * kBlockSide * size_t(paddedStride) + bx * kBlockSide * 4,
                             encoded.data() + i * blockBytes};
        std::memcpy(elements.data() + i * kElementRangeSpacing, &e, sizeof e);
    }
    ElementRangeJob whole;
    whole.count = int32_t(blocks);
    whole.base = elements.data();
    whole.stride = paddedStride;
    whole.callback = mode == kTextureBlocks8 ? EncodeBlock8 : EncodeBlock16;
    // Equal shares for the workers taken, the rest on this thread.
    BackgroundWorker* taken[kMaxWorkers];
    int32_t n = 0;
    if (workers && !workers->Disabled() && blocks >= 2 * kBlocksPerWorker) {
        // Installed before each use: the job type is shared, and the routine is only a pointer.
        BackgroundWorkerPool::SetJobRoutine(kJobElementRange, RunElementCallbackRange);
        n = workers->AcquireIdleWorkers(int32_t(std::min<size_t>(kMaxWorkers, blocks / kBlocksPerWorker - 1)), taken,
                                        false);
    }
    const int32_t share = whole.count / (n + 1);
    ElementRangeJob jobs[kMaxWorkers];
    for (int32_t k = 0; k < n; ++k) {
        jobs[k] = whole;
        jobs[k].count = share;
        jobs[k].base = whole.base + size_t(k) * size_t(share) * kElementRangeSpacing;
        taken[k]->PostJob(kJobElementRange, &jobs[k]);
    }
    ElementRangeJob mine = whole;
    mine.count = whole.count - n * share;
    mine.base = whole.base + size_t(n) * size_t(share) * kElementRangeSpacing;
    RunElementCallbackRange(&mine);
    for (int32_t k = 0; k < n; ++k) taken[k]->WaitForJob();
    *out = std::move(encoded);
    return true;
}

}  // namespace kestrel_api
