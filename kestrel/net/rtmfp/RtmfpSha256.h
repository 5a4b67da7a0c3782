#pragma once
// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104), the library's own. Failures (missing input,
// use after Final, a bit count past 64 bits) come back as false; a failed context stays failed.
#include <cstddef>
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpSha256 : public RtmfpRefObject {
public:
    static constexpr size_t kDigestLength = 32;
    static constexpr size_t kBlockLength = 64;

    RtmfpSha256() { Init(); }
    RtmfpSha256(const RtmfpSha256& other);
    RtmfpSha256& operator=(const RtmfpSha256& other);
    ~RtmfpSha256() override;

    void Init();
    bool Update(const void* data, size_t length);
    bool Final(uint8_t* out);
    bool Failed() const { return failed_; }

    // One-shot digest.
    static bool Digest(const void* data, size_t length, uint8_t* out);

private:
    void Compress(const uint8_t* block);

    uint32_t state_[8];
    uint32_t bitsLow_, bitsHigh_;
    uint32_t position_;
    uint8_t block_[kBlockLength];
    uint8_t finished_, failed_;
};

class RtmfpHmacSha256 : public RtmfpRefObject {
public:
    RtmfpHmacSha256() = default;
    ~RtmfpHmacSha256() override = default;

    bool Init(const void* key, size_t length);
    bool Update(const void* data, size_t length);
    bool Final(uint8_t* out);
    // Back to the keyed state, ready for the next message under the same key.
    void Reset();

    static bool Mac(const void* key, size_t keyLength, const void* data, size_t length, uint8_t* out);

private:
    RtmfpSha256 inner_, outer_, working_;
    bool failed_ = true;
};
using RtmfpHmacContext = RtmfpHmacSha256;

inline bool RtmfpSha256Digest(const void* data, size_t length, uint8_t* out)
{
    return RtmfpSha256::Digest(data, length, out);
}
inline bool RtmfpHmacSha256Mac(const void* key, size_t keyLength, const void* data, size_t length, uint8_t* out)
{
    return RtmfpHmacSha256::Mac(key, keyLength, data, length, out);
}
// Compares without an early exit, for MACs and other secrets.
bool RtmfpConstantTimeEqual(const void* a, const void* b, size_t length);
// Zeroes memory in a way the compiler keeps.
void RtmfpWipe(void* memory, size_t length);
