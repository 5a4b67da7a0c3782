#pragma once
// Finite-field Diffie-Hellman over the published MODP groups, on byte strings. Setting an input
// drops a cached public value or shared secret; the private key and the secret are zeroed
// before their memory goes.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpRandomSource;

struct RtmfpDhGroup {
    int32_t id;
    int32_t generator; // -1 ends the table
    const uint8_t* prime;
    uint32_t primeLength;
    uint32_t privateKeyLength;
};
// Groups 2 (1024-bit), 5 (1536-bit) and 14 (2048-bit); null for any other id.
const RtmfpDhGroup* RtmfpFindDhGroup(int32_t id);

class RtmfpDiffieHellman : public RtmfpRefObject {
public:
    RtmfpDiffieHellman() = default;
    ~RtmfpDiffieHellman() override;

    bool SetGenerator(int32_t generator);
    bool SetPrime(const uint8_t* bytes, uint32_t length);
    bool SetPrivateKey(const uint8_t* bytes, uint32_t length);
    bool GeneratePrivateKey(uint32_t length, RtmfpRandomSource* source);
    // Sets generator and prime of a table group.
    bool SetGroup(const RtmfpDhGroup& group);
    // The minimal big-endian public value, computed on first use; null until all inputs are set.
    const uint8_t* GetPublicKey(uint32_t* length);
    // Rejects far values at or below 2^24, at or above P - 2^24, or with fewer than 16 one bits
    // or 16 zero bits.
    bool ComputeSharedSecret(const uint8_t* farValue, uint32_t length);
    const uint8_t* GetSharedSecret(uint32_t* length) const;

private:
    static constexpr uint8_t kGenerator = 1, kPrime = 2, kPrivate = 4, kPublic = 8, kSecret = 16;
    void Forget(RtmfpBuffer& buffer);

    int32_t generator_ = 0;
    RtmfpBuffer prime_, privateKey_, publicValue_, secret_;
    uint8_t flags_ = 0;
};
