/*
 * Adds the bytes as big-endian 16-bit words, folds the carries back in and returns the complement.
 */
#include "kestrel/net/rtmfp/PacketChecksum.h"

uint16_t PacketChecksum(const uint8_t* bytes, uint32_t length)
{
    uint32_t a = 0;
    uint32_t i = 0;
    for (; i + 1 < length; i += 2) a += uint32_t(bytes[i]) << 8 | bytes[i + 1];
    if (i < length) a += bytes[i];
    uint32_t s = (a & 0xFFFF) + (a >> 16);
    // Adds the carry the first fold may leave: 0x1FFFF folds to 0x10000, then 0x10001, and the
    // result is 0xFFFE.
    s += s >> 16;
    return static_cast<uint16_t>(~s & 0xFFFF);
}
