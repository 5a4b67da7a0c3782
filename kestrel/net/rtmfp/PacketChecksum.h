#pragma once
// The 16-bit ones' complement sum that packets carry when their session uses no HMAC. Unlike
// the Internet checksum, an odd last byte is added as a low byte.
#include <cstdint>

uint16_t PacketChecksum(const uint8_t* bytes, uint32_t length);
inline uint16_t RtmfpChecksum16(const uint8_t* bytes, uint32_t length) { return PacketChecksum(bytes, length); }
