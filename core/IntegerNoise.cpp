#include "core/IntegerNoise.h"

// Wrap-around arithmetic is done on unsigned values; right shifts stay
// arithmetic.
int32_t IntegerNoise(int32_t x)
{
    auto mix = [](int32_t v) {
        return static_cast<int32_t>(
            (static_cast<uint32_t>(v) ^ (static_cast<uint32_t>(v) << 13)) - static_cast<uint32_t>(v >> 21));
    };
    const int32_t t = mix(x);
    const uint32_t u = static_cast<uint32_t>(t);
    const uint32_t y = ((u * (u * u * 15731u + 789221u) + 1376312589u) & 0x7FFFFFFFu) + u;
    return mix(static_cast<int32_t>(y));
}
