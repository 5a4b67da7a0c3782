/*
 * Wraps OpenSSL's EVP digests and AES-CBC behind small interfaces that report a status instead of
 * throwing OpenSSL errors upward. A cipher step whose output might not fit, and the closing step
 * in every case, runs on a copy of the context that replaces the original only on success. A
 * cipher that could not be set up has a null context, which its later calls check for.
 */
#include "mediaengine/host/PlatformCrypto.h"

#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kAESBlock = 16;

const EVP_CIPHER* AESCBCForKeyLength(uint32_t keyLength) {
    switch (keyLength) {
        case 16: return EVP_aes_128_cbc();
        case 24: return EVP_aes_192_cbc();
        case 32: return EVP_aes_256_cbc();
        default: return nullptr;
    }
}

}  // namespace

IHash* PlatformHash::Create(int32_t algorithm, int32_t* status) {
    // An unknown algorithm leaves md null, so no context is made and the check below handles it
    // together with a failed set-up.
    const EVP_MD* md = algorithm == kHashSHA1 ? EVP_sha1() : algorithm == kHashSHA256 ? EVP_sha256() : nullptr;
    auto* hash = new PlatformHash();
    hash->algorithm_ = algorithm;
    hash->context_ = md ? EVP_MD_CTX_new() : nullptr;
    if (!hash->context_ || EVP_DigestInit_ex(hash->context_, md, nullptr) != 1) {
        delete hash;
        *status = kCryptoUnknownAlgorithm;
        return nullptr;
    }
    *status = kCryptoOK;
    return hash;
}

PlatformHash::~PlatformHash() { EVP_MD_CTX_free(context_); }

int32_t PlatformHash::Update(const void* data, uint32_t length) {
    // An empty piece leaves the digest as it is, so data may be null here.
    if (length == 0) return kCryptoOK;
    return EVP_DigestUpdate(context_, data, length) == 1 ? kCryptoOK : kCryptoUnknownAlgorithm;
}

// Ends the message: the context is not set up again, so each object hashes one message. The length
// is written only on success.
int32_t PlatformHash::Final(uint8_t* digest, int32_t* length) {
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(context_, digest, &n) != 1) return kCryptoUnknownAlgorithm;
    *length = static_cast<int32_t>(n);
    return kCryptoOK;
}

ICipher* PlatformCipher::Create(int32_t mode, int32_t decrypt, const void* key, uint32_t keyLength, const void* iv,
                                int32_t /*ivLength*/, int32_t* status) {
    // The object and the refused status come first, so each early return below hands back a cipher
    // without a context, which Update and Final answer with a failure.
    auto* cipher = new PlatformCipher();
    *status = kCryptoCipherRefused;
    const EVP_CIPHER* type = AESCBCForKeyLength(keyLength);
    if (!type || !key) return cipher;
    static const unsigned char kZeroIV[kAESBlock] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return cipher;
    // OpenSSL takes 1 for encrypting and 0 for decrypting, the reverse of the decrypt argument. A
    // given iv must have 16 readable bytes, as its length is not checked.
    if (EVP_CipherInit_ex(ctx, type, nullptr, static_cast<const unsigned char*>(key),
                          iv ? static_cast<const unsigned char*>(iv) : kZeroIV, decrypt ? 0 : 1) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, mode == kCipherNoPadding ? 0 : 1) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return cipher;
    }
    cipher->context_ = ctx;
    *status = kCryptoOK;
    return cipher;
}

PlatformCipher::~PlatformCipher() { EVP_CIPHER_CTX_free(context_); }

// OpenSSL writes up to one block more than it is given. When the caller's
// room may not hold that, the step runs on a copy of the cipher into a
// scratch buffer and is kept only if its output fits, so a failure changes
// nothing.
int32_t PlatformCipher::Update(const void* in, uint32_t inLength, void* out, int32_t* outLength) {
    // The upper bound on inLength keeps the worst-case size below from overflowing an int.
    if (!context_ || !outLength || *outLength < 0 || inLength > static_cast<uint32_t>(INT32_MAX - kAESBlock))
        return kCryptoCipherFailed;
    int room = *outLength;
    int worst = static_cast<int>(inLength) + kAESBlock;
    int written = 0;
    // For 20 bytes in, the worst case is 36. Room for 36 writes straight to out; room for 16 takes
    // the trial path, where a fresh encryption yields one 16-byte block and is kept.
    if (room >= worst) {
        if (EVP_CipherUpdate(context_, static_cast<unsigned char*>(out), &written, static_cast<const unsigned char*>(in),
                             static_cast<int>(inLength)) != 1)
            return kCryptoCipherFailed;
        *outLength = written;
        return kCryptoOK;
    }
    EVP_CIPHER_CTX* trial = EVP_CIPHER_CTX_new();
    if (!trial || EVP_CIPHER_CTX_copy(trial, context_) != 1) {
        EVP_CIPHER_CTX_free(trial);
        return kCryptoCipherFailed;
    }
    std::vector<unsigned char> scratch(static_cast<size_t>(worst));
    bool ok = EVP_CipherUpdate(trial, scratch.data(), &written, static_cast<const unsigned char*>(in),
                               static_cast<int>(inLength)) == 1 &&
              written <= room;
    if (!ok) {
        EVP_CIPHER_CTX_free(trial);
        return kCryptoCipherFailed;
    }
    // Nothing is written when the input does not complete a block, for instance the first 5 bytes,
    // and out is then left alone.
    if (written) memcpy(out, scratch.data(), static_cast<size_t>(written));
    EVP_CIPHER_CTX_free(context_);
    context_ = trial;
    *outLength = written;
    return kCryptoOK;
}

// With padding, encrypting 20 bytes gives 16 from Update and 16 more here: the last 4 bytes and 12
// of padding. Without padding, a leftover partial block makes this fail, and the trial copy keeps
// the cipher unchanged.
int32_t PlatformCipher::Final(void* out, int32_t* outLength) {
    if (!context_ || !outLength || *outLength < 0) return kCryptoCipherFailed;
    EVP_CIPHER_CTX* trial = EVP_CIPHER_CTX_new();
    if (!trial || EVP_CIPHER_CTX_copy(trial, context_) != 1) {
        EVP_CIPHER_CTX_free(trial);
        return kCryptoCipherFailed;
    }
    // One block is the most that the closing step writes.
    unsigned char scratch[kAESBlock];
    int written = 0;
    bool ok = EVP_CipherFinal_ex(trial, scratch, &written) == 1 && written <= *outLength;
    if (!ok) {
        EVP_CIPHER_CTX_free(trial);
        return kCryptoCipherFailed;
    }
    if (written) memcpy(out, scratch, static_cast<size_t>(written));
    EVP_CIPHER_CTX_free(context_);
    context_ = trial;
    *outLength = written;
    return kCryptoOK;
}
