#include "kestrel/media/camera/HmacSha256Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstring>

bool HmacSha256Digest(const uint8_t* message, uint32_t messageLength, const uint8_t* key, uint32_t keyLength,
                      uint8_t out[32])
{
    static const uint8_t kEmpty = 0;
    // A missing buffer stands for an empty one only; a length past what the primitive
    // takes is refused rather than read as a negative count.
    if ((!key && keyLength) || (!message && messageLength) || keyLength > uint32_t(INT32_MAX))
        return false;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key ? key : &kEmpty, int(keyLength), message ? message : &kEmpty, messageLength, digest,
              &size) ||
        size != 32)
        return false;
    std::memcpy(out, digest, 32);
    return true;
}
