#include "core/MathUtils.h"

#include "core/IntegerNoise.h"
#include "core/MathShims.h"

#include <cmath>
#include <cstring>
#include <ctime>

namespace corvex {

namespace {

inline uint64_t bitsOf(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}


inline uint32_t hashStep(uint32_t x) { return uint32_t(IntegerNoise(int32_t(x))); }

}  // namespace

bool MathUtils::isNaN(double d)
{
    const uint64_t b = bitsOf(d);
    return (b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (b & 0x000FFFFFFFFFFFFFull) != 0;
}

int32_t MathUtils::isInfinite(double d)
{
    const uint64_t b = bitsOf(d);
    if (b == 0x7FF0000000000000ull)
        return 1;
    if (b == 0xFFF0000000000000ull)
        return -1;
    return 0;
}

bool MathUtils::isNegZero(double d) { return bitsOf(d) == 0x8000000000000000ull; }

double MathUtils::toInteger(double d)
{
    if (isNaN(d))
        return 0;
    if (d == 0 || isInfinite(d))
        return d;
    if (d >= -2147483648.0 && d <= 2147483647.0 && double(int32_t(d)) == d)
        return d;
    return std::trunc(d);
}

int32_t MathUtils::nextPowerOfTwo(int32_t n)
{
    int32_t r = 2;
    while (r < n && r < (1 << 30))
        r <<= 1;
    return r;
}

double Math_pow(double x, double y)
{
    return shimPow(x, y);
}

void MathUtils::initRandom(RandomState* state)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint32_t seed = uint32_t(uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec));
    // A zero seed would keep the shift register at zero for ever.
    seedRandom(state, seed ? seed : 1);
}

void MathUtils::seedRandom(RandomState* state, uint32_t seed)
{
    state->seed = seed;
    state->mask = 0x48000000;
    state->limit = 0x7FFFFFFF;
}

int32_t MathUtils::nextRandom(RandomState* state)
{
    if (state->seed == 0)
        initRandom(state);
    const uint32_t a = state->seed;
    uint32_t b = a >> 1;
    if (a & 1)
        b ^= state->mask;
    state->seed = b;
    return int32_t(hashStep(b * 71u) & 0x7FFFFFFFu);
}

int32_t MathUtils::randomInt(int32_t n, RandomState* state)
{
    if (n <= 0)
        return 0;
    return nextRandom(state) % n;
}

double MathUtils::random(RandomState* state) { return nextRandom(state) * (1.0 / 2147483648.0); }

int32_t MathUtils::randomHash(int32_t v) { return int32_t(hashStep(uint32_t(v))); }

char* MathUtils::convertIntegerToStringBuffer(uint64_t value, char* buffer, int32_t* len, int32_t radix,
                                              bool unsignedFlag)
{
    if (radix < 2 || radix > 36 || *len < 2)
        return nullptr;
    const bool negative = !unsignedFlag && int64_t(value) < 0;
    uint64_t mag = negative ? 0 - value : value;
    char* end = buffer + *len - 1;
    char* p = end;
    *p = 0;
    do {
        if (p == buffer)
            return nullptr;
        const uint32_t d = uint32_t(mag % uint32_t(radix));
        *--p = char(d < 10 ? '0' + d : 'a' + d - 10);
        mag /= uint32_t(radix);
    } while (mag != 0);
    if (negative) {
        if (p == buffer)
            return nullptr;
        *--p = '-';
    }
    *len = int32_t(end - p);
    return p;
}

int32_t MathUtils::convertIntegerToString(int64_t value, int32_t radix, bool unsignedFlag, char* buf)
{
    char tmp[kIntegerBufferSize];
    int32_t len = kIntegerBufferSize;
    const char* p = convertIntegerToStringBuffer(uint64_t(value), tmp, &len, radix, unsignedFlag);
    if (!p) {
        buf[0] = 0;
        return 0;
    }
    std::memcpy(buf, p, size_t(len) + 1);
    return len;
}

int32_t MathUtils::convertIntToString(int32_t value, bool unsignedFlag, char* buf)
{
    if (unsignedFlag)
        return convertIntegerToString(int64_t(uint32_t(value)), 10, true, buf);
    return convertIntegerToString(int64_t(value), 10, false, buf);
}

}  // namespace corvex
