#pragma once
// HMAC (RFC 2104) with SHA-256 of a message under a key, as the digest handshakes and signed
// content checks want it.
#include <cstdint>

// Writes the 32-byte digest; false when the primitive failed or a null buffer was given a
// length (out is then unchanged).
bool HmacSha256Digest(const uint8_t* message, uint32_t messageLength, const uint8_t* key, uint32_t keyLength,
                      uint8_t out[32]);
