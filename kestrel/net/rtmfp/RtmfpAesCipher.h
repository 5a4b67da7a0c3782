#pragma once
// AES (FIPS-197) with CBC over whole blocks. An object is an encryptor or a decryptor, fixed by
// its last SetKey; the IV lives with the caller, so consecutive calls continue one chain.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpAesCipher : public RtmfpRefObject {
public:
    static constexpr int kBlock = 16;

    RtmfpAesCipher() = default;
    ~RtmfpAesCipher() override;

    virtual bool IsDecryptor() const { return !(flags_ & kEncrypt); }
    // Size code 0, 1, 2: 16-, 24-, 32-byte key. False (object unchanged) for a null key or a code above 2.
    virtual bool SetKey(const uint8_t* key, int sizeCode, bool decrypt);
    virtual bool EncryptBlock(const uint8_t* in, uint8_t* out) const;
    virtual bool DecryptBlock(const uint8_t* in, uint8_t* out) const;
    // In and out may be the same buffer.
    virtual bool CbcEncrypt(uint8_t* iv, const uint8_t* in, uint32_t blocks, uint8_t* out) const;
    // In and out may be the same buffer.
    virtual bool CbcDecrypt(uint8_t* iv, const uint8_t* in, uint32_t blocks, uint8_t* out) const;

private:
    static constexpr uint8_t kEncrypt = 1, kKeyed = 2;
    void Encrypt(const uint8_t* in, uint8_t* out) const;
    void Decrypt(const uint8_t* in, uint8_t* out) const;

    int32_t rounds_ = 0;
    uint32_t schedule_[60] = {};
    uint8_t flags_ = 0;
};
