/*
 * Folds a run of 32-bit words into one 32-bit value, three words to a mixing round, starting from
 * the caller's seed.
 */
#include "modules/text/engine/KeyHash.h"

namespace fontengine {

uint32_t HashKeyWords(const uint32_t* k, uint32_t length, uint32_t initial) {
    uint32_t a = 0x9E3779B9, b = 0x9E3779B9, c = initial;
    auto mix = [&] {
        a -= b, a -= c, a ^= c >> 13;
        b -= c, b -= a, b ^= a << 8;
        c -= a, c -= b, c ^= b >> 13;
        a -= b, a -= c, a ^= c >> 12;
        b -= c, b -= a, b ^= a << 16;
        c -= a, c -= b, c ^= b >> 5;
        a -= b, a -= c, a ^= c >> 3;
        b -= c, b -= a, b ^= a << 10;
        c -= a, c -= b, c ^= b >> 15;
    };
    uint32_t len = length;
    while (len >= 3) {
        a += k[0], b += k[1], c += k[2];
        mix();
        k += 3;
        len -= 3;
    }
    // Adding the length keeps the keys 5 and 5, 0 apart, though their leftover words sum alike.
    c += length;
    if (len == 2) b += k[1];
    if (len >= 1) a += k[0];
    mix();
    return c;
}

}  // namespace fontengine
