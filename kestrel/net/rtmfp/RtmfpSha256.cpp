/*
 * Computes SHA-256 digests and HMAC-SHA256 codes over data that may arrive in pieces. Update
 * gathers bytes into one 64-byte block and runs Compress whenever it is full; Final pads the last
 * block and writes the state out. The HMAC class builds on this with three digests: two hold the
 * state after the inner and outer key pads, and a working copy takes the message. Its Init must
 * succeed before Update or Final, and Reset is needed between messages under one key.
 */
#include "kestrel/net/rtmfp/RtmfpSha256.h"

#include <cstring>

namespace {
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must be from 1 to 31; with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t Rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }
} // namespace

void RtmfpWipe(void* memory, size_t length)
{
    // Writing through a volatile pointer keeps the stores even when the memory is about to go out
    // of use, where a plain memset could be optimised away.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(memory);
    for (size_t i = 0; i < length; ++i) p[i] = 0;
}

bool RtmfpConstantTimeEqual(const void* a, const void* b, size_t length)
{
    auto* x = static_cast<const uint8_t*>(a);
    auto* y = static_cast<const uint8_t*>(b);
    // Differences are gathered over the full length, so the time taken does not show where the
    // first mismatch lies. Zero length compares equal.
    uint8_t diff = 0;
    for (size_t i = 0; i < length; ++i) diff |= x[i] ^ y[i];
    return diff == 0;
}

// The base is constructed afresh and the assignment copies digest fields alone, so a copy has its
// own reference count.
RtmfpSha256::RtmfpSha256(const RtmfpSha256& other) : RtmfpRefObject() { *this = other; }

RtmfpSha256& RtmfpSha256::operator=(const RtmfpSha256& other)
{
    std::memcpy(state_, other.state_, sizeof(state_));
    bitsLow_ = other.bitsLow_;
    bitsHigh_ = other.bitsHigh_;
    position_ = other.position_;
    std::memcpy(block_, other.block_, sizeof(block_));
    finished_ = other.finished_;
    failed_ = other.failed_;
    return *this;
}

RtmfpSha256::~RtmfpSha256()
{
    RtmfpWipe(block_, sizeof(block_));
    RtmfpWipe(state_, sizeof(state_));
}

void RtmfpSha256::Init()
{
    std::memcpy(state_, kInitial, sizeof(state_));
    bitsLow_ = bitsHigh_ = 0;
    position_ = 0;
    std::memset(block_, 0, sizeof(block_));
    finished_ = failed_ = 0;
}

void RtmfpSha256::Compress(const uint8_t* block)
{
    uint32_t w[64];
    // Words are read big-endian whatever the machine: bytes 61 62 63 80 become 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               block[4 * i + 3];
    // Each further word mixes four earlier ones, the nearest two places back, so the array has to
    // be filled in ascending order.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The result is added to the previous state, not stored over it, which chains each block to
    // those before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
    // The schedule is derived from the message, which may be key material, so it does not stay on
    // the stack.
    RtmfpWipe(w, sizeof(w));
}

bool RtmfpSha256::Update(const void* data, size_t length)
{
    if (failed_) return false;
    // Data after Final is a lasting failure, even with length zero; Init is what makes the context
    // usable again.
    if (finished_) {
        failed_ = 1;
        return false;
    }
    if (length == 0) return true;
    // Missing data is refused without marking the context failed, so the digest can go on.
    if (!data) return false;
    // The bit count must stay within 64 bits.
    uint64_t bits = uint64_t(bitsHigh_) << 32 | bitsLow_;
    // The first test keeps length * 8 from overflowing, so that the second can detect a wrapped
    // sum.
    if (length > (UINT64_MAX >> 3) || bits + uint64_t(length) * 8 < bits) {
        failed_ = 1;
        return false;
    }
    bits += uint64_t(length) * 8;
    bitsLow_ = static_cast<uint32_t>(bits);
    bitsHigh_ = static_cast<uint32_t>(bits >> 32);
    auto* p = static_cast<const uint8_t*>(data);
    // With 60 bytes held and 10 coming in, 4 complete the block, it is compressed, and the other 6
    // start the next one. position_ is therefore below 64 between calls.
    while (length) {
        size_t take = kBlockLength - position_;
        if (take > length) take = length;
        std::memcpy(block_ + position_, p, take);
        position_ += static_cast<uint32_t>(take);
        p += take;
        length -= take;
        if (position_ == kBlockLength) {
            Compress(block_);
            position_ = 0;
        }
    }
    return true;
}

bool RtmfpSha256::Final(uint8_t* out)
{
    if (!out || failed_) return false;
    // Padding is done once; a repeated call skips it and writes the same digest again.
    if (!finished_) {
        uint64_t bits = uint64_t(bitsHigh_) << 32 | bitsLow_;
        block_[position_++] = 0x80;
        // The last 8 bytes are reserved for the bit count. After 55 message bytes the 0x80 brings
        // the position to 56 and all fits; after 56 it is 57, so this block is filled with zeros
        // and another one carries the count.
        if (position_ > 56) {
            std::memset(block_ + position_, 0, kBlockLength - position_);
            Compress(block_);
            position_ = 0;
        }
        std::memset(block_ + position_, 0, 56 - position_);
        // The count goes in big-endian: a 3-byte message is 24 bits, so the last byte is 0x18 and
        // the seven before it are zero.
        for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        Compress(block_);
        position_ = 0;
        finished_ = 1;
    }
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = state_[i] >> 24;
        out[4 * i + 1] = state_[i] >> 16;
        out[4 * i + 2] = state_[i] >> 8;
        out[4 * i + 3] = state_[i];
    }
    return true;
}

bool RtmfpSha256::Digest(const void* data, size_t length, uint8_t* out)
{
    if (!data && length) return false;
    RtmfpSha256 context;
    return context.Update(data, length) && context.Final(out);
}

bool RtmfpHmacSha256::Init(const void* key, size_t length)
{
    // Set first, so that every early return leaves a context that refuses Update and Final.
    failed_ = true;
    if (!key && length) return false;
    uint8_t padded[RtmfpSha256::kBlockLength] = {};
    // A key longer than a block is replaced by its digest, 32 bytes followed by 32 zeros; a
    // shorter one is zero-padded, and one of exactly 64 bytes is used as it is.
    if (length > RtmfpSha256::kBlockLength) {
        if (!RtmfpSha256::Digest(key, length, padded)) return false;
    } else if (length) {
        std::memcpy(padded, key, length);
    }
    uint8_t pad[RtmfpSha256::kBlockLength];
    for (size_t i = 0; i < sizeof(pad); ++i) pad[i] = padded[i] ^ 0x36;
    // Each digest takes in exactly one full block here, so further messages under this key start
    // from the stored states without processing the key again.
    inner_.Init();
    inner_.Update(pad, sizeof(pad));
    for (size_t i = 0; i < sizeof(pad); ++i) pad[i] = padded[i] ^ 0x5c;
    outer_.Init();
    outer_.Update(pad, sizeof(pad));
    RtmfpWipe(pad, sizeof(pad));
    RtmfpWipe(padded, sizeof(padded));
    working_ = inner_;
    failed_ = false;
    return true;
}

bool RtmfpHmacSha256::Update(const void* data, size_t length)
{
    if (failed_) return false;
    // Failure follows the working digest's: missing data is refused without spoiling it.
    bool ok = working_.Update(data, length);
    failed_ = working_.Failed();
    return ok;
}

bool RtmfpHmacSha256::Final(uint8_t* out)
{
    if (failed_ || !out) return false;
    uint8_t inner[RtmfpSha256::kDigestLength];
    if (!working_.Final(inner)) {
        failed_ = true;
        return false;
    }
    // The outer digest is finished on a copy, which leaves outer_ in its keyed state for the next
    // message.
    RtmfpSha256 outer = outer_;
    bool ok = outer.Update(inner, sizeof(inner)) && outer.Final(out);
    RtmfpWipe(inner, sizeof(inner));
    return ok;
}

void RtmfpHmacSha256::Reset()
{
    // A failed context is not revived by this; it needs Init with the key again. After Final, an
    // Update without this call would fail and mark the context failed.
    if (!failed_) working_ = inner_;
}

bool RtmfpHmacSha256::Mac(const void* key, size_t keyLength, const void* data, size_t length, uint8_t* out)
{
    if ((!key && keyLength) || (!data && length)) return false;
    RtmfpHmacSha256 context;
    return context.Init(key, keyLength) && context.Update(data, length) && context.Final(out);
}
