#pragma once
#include <cstdint>

// The media engine's only cryptographic primitives: SHA-1/SHA-256 digests and
// an AES-CBC cipher, over OpenSSL. Status codes are local to these wrappers.
enum CryptoStatus : int32_t {
    kCryptoOK = 0,
    kCryptoUnknownAlgorithm = 1,
    kCryptoCipherRefused = 7,
    kCryptoCipherFailed = 8,
};

enum HashAlgorithm : int32_t { kHashSHA1 = 0, kHashSHA256 = 1 };

class IHash {
public:
    virtual ~IHash() = default;
    virtual int32_t Update(const void* data, uint32_t length) = 0;
    // Writes the digest (20 or 32 bytes; the caller gives room) and its length.
    virtual int32_t Final(uint8_t* digest, int32_t* length) = 0;
};

class PlatformHash : public IHash {
public:
    // Null with status 1 for an algorithm other than SHA-1 or SHA-256.
    static IHash* Create(int32_t algorithm, int32_t* status);
    ~PlatformHash() override;
    int32_t Update(const void* data, uint32_t length) override;
    int32_t Final(uint8_t* digest, int32_t* length) override;

private:
    PlatformHash() = default;
    int32_t algorithm_ = kHashSHA1;
    struct evp_md_ctx_st* context_ = nullptr;
};

// Cipher mode of PlatformCipher::Create: no padding; every other value pads
// with PKCS#7.
constexpr int32_t kCipherNoPadding = 2;

class ICipher {
public:
    virtual ~ICipher() = default;
    // *outLength: room at out on entry, bytes written on return (unchanged on
    // failure, which also leaves the cipher as it was).
    virtual int32_t Update(const void* in, uint32_t inLength, void* out, int32_t* outLength) = 0;
    virtual int32_t Final(void* out, int32_t* outLength) = 0;
};

class PlatformCipher : public ICipher {
public:
    // AES-CBC with a 16-, 24- or 32-byte key and a 16-byte initialisation
    // vector (zeros when null; ivLength is not used). Always returns an
    // object; when the cipher cannot be made, status 7 and every operation
    // of the object fails with 8.
    static ICipher* Create(int32_t mode, int32_t decrypt, const void* key, uint32_t keyLength, const void* iv,
                           int32_t ivLength, int32_t* status);
    ~PlatformCipher() override;
    int32_t Update(const void* in, uint32_t inLength, void* out, int32_t* outLength) override;
    int32_t Final(void* out, int32_t* outLength) override;

private:
    PlatformCipher() = default;
    struct evp_cipher_ctx_st* context_ = nullptr;
};
