#include "kestrel/net/rtmfp/RtmfpAesCipher.h"

#include <cstring>

#include "kestrel/net/rtmfp/RtmfpSha256.h"

namespace {
// The S-box, its inverse and the round tables, derived once from GF(2^8) arithmetic.
struct AesTables {
    uint8_t sbox[256], inverse[256];
    uint32_t te[4][256], td[4][256];

    static uint8_t Times(uint8_t a, uint8_t b)
    {
        uint8_t r = 0;
        while (b) {
            if (b & 1) r ^= a;
            a = static_cast<uint8_t>(a << 1 ^ (a & 0x80 ? 0x1B : 0));
            b >>= 1;
        }
        return r;
    }

    AesTables()
    {
        for (int x = 0; x < 256; ++x) {
            uint8_t inv = 0;
            if (x)
                for (int y = 1; y < 256; ++y)
                    if (Times(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                        inv = static_cast<uint8_t>(y);
                        break;
                    }
            uint8_t s = inv;
            for (int i = 1; i < 5; ++i) s ^= static_cast<uint8_t>(inv << i | inv >> (8 - i));
            s ^= 0x63;
            sbox[x] = s;
            inverse[s] = static_cast<uint8_t>(x);
        }
        for (int x = 0; x < 256; ++x) {
            uint8_t s = sbox[x];
            uint32_t e = uint32_t(Times(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | Times(s, 3);
            uint8_t v = inverse[x];
            uint32_t d = uint32_t(Times(v, 14)) << 24 | uint32_t(Times(v, 9)) << 16 | uint32_t(Times(v, 13)) << 8 |
                         Times(v, 11);
            te[0][x] = e;
            td[0][x] = d;
            for (int r = 1; r < 4; ++r) {
                te[r][x] = e >> (8 * r) | e << (32 - 8 * r);
                td[r][x] = d >> (8 * r) | d << (32 - 8 * r);
            }
        }
    }
};

const AesTables& Tables()
{
    static const AesTables tables;
    return tables;
}

inline uint32_t Load(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline void Store(uint8_t* p, uint32_t v)
{
    p[0] = v >> 24;
    p[1] = v >> 16;
    p[2] = v >> 8;
    p[3] = v;
}

uint32_t SubWord(const AesTables& t, uint32_t w)
{
    return uint32_t(t.sbox[w >> 24]) << 24 | uint32_t(t.sbox[w >> 16 & 255]) << 16 | uint32_t(t.sbox[w >> 8 & 255]) << 8 |
           t.sbox[w & 255];
}

// InvMixColumns of one word, through the decryption tables applied to the S-box image.
uint32_t InvMix(const AesTables& t, uint32_t w)
{
    return t.td[0][t.sbox[w >> 24]] ^ t.td[1][t.sbox[w >> 16 & 255]] ^ t.td[2][t.sbox[w >> 8 & 255]] ^
           t.td[3][t.sbox[w & 255]];
}
} // namespace

RtmfpAesCipher::~RtmfpAesCipher() { RtmfpWipe(schedule_, sizeof(schedule_)); }

bool RtmfpAesCipher::SetKey(const uint8_t* key, int sizeCode, bool decrypt)
{
    if (!key || sizeCode < 0 || sizeCode > 2) return false;
    const AesTables& t = Tables();
    int nk = 4 + 2 * sizeCode;
    int rounds = nk + 6;
    int words = 4 * (rounds + 1);
    uint32_t w[60];
    for (int i = 0; i < nk; ++i) w[i] = Load(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < words; ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = SubWord(t, temp << 8 | temp >> 24) ^ uint32_t(rcon) << 24;
            rcon = AesTables::Times(rcon, 2);
        } else if (nk > 6 && i % nk == 4) {
            temp = SubWord(t, temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    if (decrypt) {
        // The equivalent inverse cipher: round keys reversed, InvMixColumns on the inner ones.
        for (int r = 0; r <= rounds; ++r)
            for (int c = 0; c < 4; ++c) {
                uint32_t k = w[4 * (rounds - r) + c];
                schedule_[4 * r + c] = (r == 0 || r == rounds) ? k : InvMix(t, k);
            }
    } else {
        std::memcpy(schedule_, w, sizeof(uint32_t) * words);
    }
    RtmfpWipe(w, sizeof(w));
    rounds_ = rounds;
    flags_ = kKeyed | (decrypt ? 0 : kEncrypt);
    return true;
}

void RtmfpAesCipher::Encrypt(const uint8_t* in, uint8_t* out) const
{
    const AesTables& t = Tables();
    const uint32_t* k = schedule_;
    uint32_t s0 = Load(in) ^ k[0], s1 = Load(in + 4) ^ k[1], s2 = Load(in + 8) ^ k[2], s3 = Load(in + 12) ^ k[3];
    for (int r = 1; r < rounds_; ++r) {
        k += 4;
        uint32_t t0 = t.te[0][s0 >> 24] ^ t.te[1][s1 >> 16 & 255] ^ t.te[2][s2 >> 8 & 255] ^ t.te[3][s3 & 255] ^ k[0];
        uint32_t t1 = t.te[0][s1 >> 24] ^ t.te[1][s2 >> 16 & 255] ^ t.te[2][s3 >> 8 & 255] ^ t.te[3][s0 & 255] ^ k[1];
        uint32_t t2 = t.te[0][s2 >> 24] ^ t.te[1][s3 >> 16 & 255] ^ t.te[2][s0 >> 8 & 255] ^ t.te[3][s1 & 255] ^ k[2];
        uint32_t t3 = t.te[0][s3 >> 24] ^ t.te[1][s0 >> 16 & 255] ^ t.te[2][s1 >> 8 & 255] ^ t.te[3][s2 & 255] ^ k[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    k += 4;
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
        return (uint32_t(t.sbox[a >> 24]) << 24 | uint32_t(t.sbox[b >> 16 & 255]) << 16 |
                uint32_t(t.sbox[c >> 8 & 255]) << 8 | t.sbox[d & 255]) ^
               key;
    };
    Store(out, last(s0, s1, s2, s3, k[0]));
    Store(out + 4, last(s1, s2, s3, s0, k[1]));
    Store(out + 8, last(s2, s3, s0, s1, k[2]));
    Store(out + 12, last(s3, s0, s1, s2, k[3]));
}

void RtmfpAesCipher::Decrypt(const uint8_t* in, uint8_t* out) const
{
    const AesTables& t = Tables();
    const uint32_t* k = schedule_;
    uint32_t s0 = Load(in) ^ k[0], s1 = Load(in + 4) ^ k[1], s2 = Load(in + 8) ^ k[2], s3 = Load(in + 12) ^ k[3];
    for (int r = 1; r < rounds_; ++r) {
        k += 4;
        uint32_t t0 = t.td[0][s0 >> 24] ^ t.td[1][s3 >> 16 & 255] ^ t.td[2][s2 >> 8 & 255] ^ t.td[3][s1 & 255] ^ k[0];
        uint32_t t1 = t.td[0][s1 >> 24] ^ t.td[1][s0 >> 16 & 255] ^ t.td[2][s3 >> 8 & 255] ^ t.td[3][s2 & 255] ^ k[1];
        uint32_t t2 = t.td[0][s2 >> 24] ^ t.td[1][s1 >> 16 & 255] ^ t.td[2][s0 >> 8 & 255] ^ t.td[3][s3 & 255] ^ k[2];
        uint32_t t3 = t.td[0][s3 >> 24] ^ t.td[1][s2 >> 16 & 255] ^ t.td[2][s1 >> 8 & 255] ^ t.td[3][s0 & 255] ^ k[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    k += 4;
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
        return (uint32_t(t.inverse[a >> 24]) << 24 | uint32_t(t.inverse[b >> 16 & 255]) << 16 |
                uint32_t(t.inverse[c >> 8 & 255]) << 8 | t.inverse[d & 255]) ^
               key;
    };
    Store(out, last(s0, s3, s2, s1, k[0]));
    Store(out + 4, last(s1, s0, s3, s2, k[1]));
    Store(out + 8, last(s2, s1, s0, s3, k[2]));
    Store(out + 12, last(s3, s2, s1, s0, k[3]));
}

bool RtmfpAesCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const
{
    if (!(flags_ & kKeyed) || !(flags_ & kEncrypt) || !in || !out) return false;
    Encrypt(in, out);
    return true;
}

bool RtmfpAesCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const
{
    if (!(flags_ & kKeyed) || (flags_ & kEncrypt) || !in || !out) return false;
    Decrypt(in, out);
    return true;
}

bool RtmfpAesCipher::CbcEncrypt(uint8_t* iv, const uint8_t* in, uint32_t blocks, uint8_t* out) const
{
    if (!(flags_ & kKeyed) || !(flags_ & kEncrypt) || !iv || !in || !out) return false;
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t x[kBlock];
        for (int i = 0; i < kBlock; ++i) x[i] = in[kBlock * b + i] ^ iv[i];
        Encrypt(x, out + kBlock * b);
        std::memcpy(iv, out + kBlock * b, kBlock);
    }
    return true;
}

bool RtmfpAesCipher::CbcDecrypt(uint8_t* iv, const uint8_t* in, uint32_t blocks, uint8_t* out) const
{
    if (!(flags_ & kKeyed) || (flags_ & kEncrypt) || !iv || !in || !out) return false;
    for (uint32_t b = 0; b < blocks; ++b) {
        // The ciphertext block is kept before the output is written, so in place works too.
        uint8_t x[kBlock], cipher[kBlock];
        std::memcpy(cipher, in + kBlock * b, kBlock);
        Decrypt(cipher, x);
        for (int i = 0; i < kBlock; ++i) out[kBlock * b + i] = x[i] ^ iv[i];
        std::memcpy(iv, cipher, kBlock);
    }
    return true;
}
