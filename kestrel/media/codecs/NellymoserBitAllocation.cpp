#include <algorithm>
#include <cstdlib>

#include "kestrel/media/codecs/Nellymoser.h"

namespace codecs {

// The encoder and decoder must reach the same allocation, so the search runs
// in fixed-width integers; every width and rounding here is part of the format.
namespace {

constexpr int32_t kReciprocalBins = 4228;  // 2^19 / 124, rounded down
constexpr int32_t kMaxBits = 6;
constexpr int32_t kMaxSteps = 19;

int16_t Wrap16(int64_t v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF));
}

int64_t SignedShift(int64_t v, int32_t k)
{
    if (k >= 0) return static_cast<int64_t>(static_cast<uint64_t>(v) << std::min(k, 62));
    return v >> std::min(-k, 63);
}

struct Allocator {
    const int16_t* s;
    int32_t bins;
    int32_t shift;

    int32_t Bits(int32_t i, int32_t offset) const
    {
        if (s[i] < offset) return 0;
        return std::min(kMaxBits, (s[i] - offset + (1 << (shift - 1))) >> shift);
    }
    int32_t Total(int32_t offset) const
    {
        int32_t total = 0;
        for (int32_t i = 0; i < bins; ++i) total += Bits(i, offset);
        return total;
    }
};

}  // namespace

int32_t Nellymoser::AllocateBits(const float* envelope, int32_t bins, int32_t budget, int32_t* bits)
{
    bins = std::clamp(bins, 0, kBins);
    // 1. Headroom of the largest value.
    float m = 0.0f;
    for (int32_t i = 0; i < bins; ++i) m = std::max(m, envelope[i]);
    int64_t t = static_cast<int64_t>(m);
    int32_t h = 31;
    if (t != 0) {
        h = 0;
        while (t < (int64_t{1} << 30)) {
            t <<= 1;
            ++h;
        }
    }
    // Envelopes come from the frame's tables, which keep h within 12..18; the
    // bin shift must stay at least 1 whatever a caller passes.
    h = std::max(h, 6);
    // 2. Scaled envelope.
    int16_t s[kBins];
    for (int32_t i = 0; i < bins; ++i) {
        s[i] = Wrap16(SignedShift(static_cast<int64_t>(envelope[i]), h - 16));
        s[i] = Wrap16((3 * int32_t{s[i]}) >> 2);
    }
    // 3. Bits per bin at an offset.
    const Allocator a{s, bins, h - 5};
    const int32_t S = a.shift;
    // 4. First offset.
    int32_t sum = 0;
    for (int32_t i = 0; i < bins; ++i) sum += s[i];
    sum = static_cast<int32_t>(static_cast<uint32_t>(sum) - (static_cast<uint32_t>(budget) << S));
    int32_t e;
    int32_t n = 0;
    if (sum == 0) {
        e = h + 26;
    } else {
        n = sum;
        int32_t doublings = 0;
        if (n > 0)
            while (n < (1 << 30)) n <<= 1, ++doublings;
        else
            while (n > -(1 << 30)) n = static_cast<int32_t>(static_cast<uint32_t>(n) << 1), ++doublings;
        e = S + doublings;
    }
    int32_t off = Wrap16(SignedShift(Wrap16(((n >> 16) * kReciprocalBins) >> 15), h + 7 - e));
    int32_t T = a.Total(off);
    if (T != budget) {
        // 6. Step size.
        int32_t d = T - budget;
        int32_t k = 0;
        if (d > 0)
            while (d < 16384) d *= 2, ++k;
        else
            while (d > -16385) d = Wrap16(d * 2), ++k;
        const int32_t step = Wrap16(SignedShift(Wrap16((d * kReciprocalBins) >> 15), h - 9 - k));
        // 7. Walk until the total crosses or meets the budget.
        int32_t j = 1;
        int32_t last, lastTotal;
        do {
            last = off;
            lastTotal = T;
            off = Wrap16(off + step);
            T = a.Total(off);
            ++j;
        } while (j <= kMaxSteps && (T - budget) * (lastTotal - budget) > 0);
        if (T != budget) {
            // 8. Bracket.
            int32_t big = off, bigTotal = T, small = last, smallTotal = lastTotal;
            if (T <= budget) {
                big = last;
                bigTotal = lastTotal;
                small = off;
                smallTotal = T;
            }
            // 9. Bisection within the same step count.
            while (j <= kMaxSteps) {
                const int32_t mid = (big + small) >> 1;
                T = a.Total(mid);
                ++j;
                if (T > budget) {
                    big = mid;
                    bigTotal = T;
                } else {
                    small = mid;
                    smallTotal = T;
                }
                if (T == budget) break;
            }
            if (std::abs(bigTotal - budget) < std::abs(smallTotal - budget)) {
                off = big;
                T = bigTotal;
            } else {
                off = small;
                T = smallTotal;
            }
        }
    }
    for (int32_t i = 0; i < bins; ++i) bits[i] = a.Bits(i, off);
    // 11. Trim an allocation over the budget.
    if (T > budget) {
        int32_t running = 0;
        int32_t i = 0;
        for (; i < bins; ++i) {
            running = Wrap16(running + bits[i]);
            if (running >= budget) break;
        }
        if (i < bins) {
            bits[i] -= running - budget;
            for (++i; i < bins; ++i) bits[i] = 0;
        }
        T = budget;
    }
    return budget - T;
}

}  // namespace codecs
