#include "core/FixedMath.h"

#include <cmath>
#include <limits>

namespace {

constexpr int kHypotEntries = 66;
constexpr int kSineEntries = 362;

struct Tables {
    int32_t hypot[kHypotEntries];
    uint32_t sine[kSineEntries];

    Tables()
    {
        // round(sqrt(1 + (i/64)^2) * 2^20); the last entry repeats the one before.
        for (int i = 0; i <= 64; ++i)
            hypot[i] = int32_t(std::lround(std::sqrt(1.0 + (i / 64.0) * (i / 64.0)) * 1048576.0));
        hypot[65] = hypot[64];
        // floor(sin(i/4 degrees) * 2^31). Long double and a tiny nudge keep the exact values
        // (sin 30 = 0.5, sin 90 = 1) from landing one below.
        const long double pi = 3.14159265358979323846264338327950288L;
        for (int i = 0; i <= 360; ++i) {
            long double v = std::sin(pi * i / 720.0L) * 2147483648.0L;
            sine[i] = uint32_t(std::floor(v + 1e-9L));
        }
        sine[361] = sine[359];
    }
};

const Tables& T()
{
    static const Tables tables;
    return tables;
}

int32_t SaturatingAbs(int32_t v)
{
    return v == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : (v < 0 ? -v : v);
}

// 90 or 180 degrees (given with 20 fraction bits) at `out` fraction bits.
int32_t DegreesAt(int32_t deg20, int out)
{
    if (out < 20)
        return (deg20 + (1 << (19 - out))) >> (20 - out);
    return int32_t(uint32_t(deg20) << (out - 20));
}

// Sine of an angle already folded into [0, 90] degrees, as 2^31 = 1.0.
uint32_t QuarterSine(int64_t u, int in)
{
    const Tables& t = T();
    int shift = in - 2;
    int64_t k = shift >= 0 ? (u >> shift) : (u << -shift);
    k &= 0x1FF;
    if (k > 360)
        k = 360;
    int64_t f = shift >= 0 ? u - (k << shift) : 0;
    uint64_t t0 = t.sine[k], t1 = t.sine[k + 1];
    if (shift <= 0)
        return uint32_t(t0);
    uint64_t half = uint64_t(1) << (shift - 1);
    if (t1 >= t0)
        return uint32_t(t0 + (((t1 - t0) * uint64_t(f) + half) >> shift));
    return uint32_t(t0 - (((t0 - t1) * uint64_t(f) + half) >> shift));
}

int32_t ScaleOut(uint32_t v, int out, bool negative)
{
    uint32_t r = (v + (uint32_t(1) << (30 - out))) >> (31 - out);
    return negative ? -int32_t(r) : int32_t(r);
}

struct Turn {
    int64_t full, half, quarter;
};

Turn TurnAt(int in)
{
    return {(int64_t(360) << 20) >> (20 - in), (int64_t(180) << 20) >> (20 - in), (int64_t(90) << 20) >> (20 - in)};
}

int64_t Reduce(int64_t a, int64_t full)
{
    if (a >= full)
        a %= full;
    if (a < 0)
        a += full * (uint64_t(-a) / uint64_t(full) + 1);
    return a;
}

} // namespace

int32_t FixedDiv(int32_t n, int32_t d, int s)
{
    if (d == 0)
        return n > 0 ? std::numeric_limits<int32_t>::max() : n < 0 ? std::numeric_limits<int32_t>::min() : 0;
    int64_t q = (int64_t(n) * (int64_t(1) << (s + 1))) / d;
    int64_t m = q < 0 ? -q : q;
    m = (m + 1) >> 1;
    int64_t r = q < 0 ? -m : m;
    if (r > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (r < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(r);
}

int32_t TableHypot(int32_t p, int32_t q)
{
    int32_t x = SaturatingAbs(p), y = SaturatingAbs(q);
    int32_t big = x > y ? x : y, small = x > y ? y : x;
    if (big == 0)
        return 0;
    int32_t r = small ? FixedDiv(small, big, 16) : 0;
    int32_t i = r >> 10, f = r & 0x3FF;
    const Tables& t = T();
    int32_t h = ((1024 - f) * t.hypot[i] + f * t.hypot[i + 1]) >> 14;
    return int32_t(uint32_t(uint64_t((int64_t(big) * h + 0x8000) >> 16)));
}

int32_t FixedSin(int32_t angle, int in, int out)
{
    Turn turn = TurnAt(in);
    int64_t a = Reduce(angle, turn.full);
    int64_t t = a >= turn.half ? a - turn.half : a;
    int64_t u = t <= turn.quarter ? t : turn.half - t;
    return ScaleOut(QuarterSine(u, in), out, a >= turn.half);
}

int32_t FixedCos(int32_t angle, int in, int out)
{
    Turn turn = TurnAt(in);
    int64_t a = Reduce(angle, turn.full);
    int64_t q = turn.quarter, u;
    if (a >= 3 * q)
        u = a - 3 * q;
    else if (a < q)
        u = q - a;
    else if (a - q <= q)
        u = a - q;
    else
        u = turn.half + q - a;
    return ScaleOut(QuarterSine(u, in), out, a >= q && a < 3 * q);
}

int32_t FixedAtanDegrees(int32_t ratio, int in, int out)
{
    // Newton form over nine nodes, evaluated from the inside out (25 fraction bits).
    static constexpr int64_t kNodes[9] = {30198988, 23488102, 16777216, 10066329, 3355443, 335544, 33554, 16777, 3355};
    static constexpr int64_t kConstants[9] = {-51671014,  172290461, -174281885, -104783335, 381432251,
                                              4459892,    -640841711, -384492,   1922527331};
    const __int128 x = __int128(ratio) << (25 - in);
    __int128 p = ((__int128(-3851300224LL) * (x - kNodes[0]) + (__int128(1) << 31)) >> 32) + kConstants[0];
    for (int k = 1; k < 9; ++k)
        p = (((x - kNodes[k]) * p * 128 + (__int128(1) << 31)) >> 32) + kConstants[k];
    int64_t alpha25 = int64_t((x * p + (__int128(1) << 24)) >> 25);
    if (out < 25)
        return int32_t((alpha25 + (int64_t(1) << (24 - out))) >> (25 - out));
    return int32_t(alpha25 << (out - 25));
}

int32_t FixedAtan2(int32_t y, int32_t x, int in, int out)
{
    const int32_t right = DegreesAt(90 << 20, out);
    if (x == 0)
        return y < 0 ? -right : right;
    int32_t r = y ? FixedDiv(y, x, in) : 0;
    bool negative = r < 0;
    r = SaturatingAbs(r);
    int32_t alpha;
    if (r <= (int32_t(1) << in))
        alpha = FixedAtanDegrees(r, in, out);
    else
        alpha = right - FixedAtanDegrees(FixedDiv(int32_t(1) << in, r, in), in, out);
    if (negative)
        alpha = -alpha;
    if (x < 0) {
        const int32_t straight = DegreesAt(180 << 20, out);
        alpha = y >= 0 ? alpha + straight : alpha - straight;
    }
    return alpha;
}

int32_t RoundToInt(double v)
{
    if (std::isnan(v))
        return 0;
    double r = std::nearbyint(v);
    if (r >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return int32_t(r);
}

int32_t RoundToInt(float v)
{
    return RoundToInt(double(v));
}
