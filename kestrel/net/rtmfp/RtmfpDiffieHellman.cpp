/*
 * Holds the three built-in groups as byte arrays and runs the exchange on them: set a generator, a
 * prime and a private key, read the public value, then compute the shared secret from the far
 * side's value. One flag word records which inputs and results are valid; setters clear the flags
 * of whatever depended on the old input, and the getters trust the flags alone. All numbers travel
 * as big-endian byte strings and become big numbers just for the exponentiation.
 */
#include "kestrel/net/rtmfp/RtmfpDiffieHellman.h"

#include <vector>

#include "kestrel/net/rtmfp/RtmfpBigNumber.h"
#include "kestrel/net/rtmfp/RtmfpRandom.h"
#include "kestrel/net/rtmfp/RtmfpSha256.h"

namespace {
// The MODP primes of RFC 2409 (group 2) and RFC 3526 (groups 5 and 14): 2^n - 2^(n-64) - 1 +
// 2^64 * (floor(2^(n-130) pi) + k), written out here in hexadecimal as the standards give them.
const char kPrime2[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
const char kPrime5[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA237327FFFFFFFFFFFFFFFF";
const char kPrime14[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF";

// Decodes a prime at run time. The text must hold an even number of upper-case hex digits, 512 at
// most; "C9" becomes 12 << 4 | 9 = 201. A shorter prime fills the front of the array only, so
// readers go by the table's primeLength.
struct DhPrimeBytes {
    uint8_t bytes[256];
    explicit DhPrimeBytes(const char* hex)
    {
        for (int i = 0; hex[2 * i]; ++i) {
            auto v = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
            bytes[i] = static_cast<uint8_t>(v(hex[2 * i]) << 4 | v(hex[2 * i + 1]));
        }
    }
};

const RtmfpDhGroup* DhGroupTable()
{
    // The table points into these arrays, so they are static as well and live as long as it does.
    // Both are built on the first call.
    static const DhPrimeBytes p2(kPrime2), p5(kPrime5), p14(kPrime14);
    static const RtmfpDhGroup table[] = {
        {2, 2, p2.bytes, 128, 16}, {5, 2, p5.bytes, 192, 32}, {14, 2, p14.bytes, 256, 48}, {0, -1, nullptr, 0, 0}};
    return table;
}

// Bits of the number from its most significant 1 bit down.
void DhCountBits(const uint8_t* bytes, uint32_t length, int& ones, int& zeros)
{
    // Leading zeros are not counted: the byte 0x05 gives two ones and one zero. A number that is
    // all zero gives 0 and 0.
    ones = zeros = 0;
    bool started = false;
    for (uint32_t i = 0; i < length; ++i)
        for (int b = 7; b >= 0; --b) {
            bool bit = (bytes[i] >> b) & 1;
            if (!started && !bit) continue;
            started = true;
            (bit ? ones : zeros)++;
        }
}
} // namespace

const RtmfpDhGroup* RtmfpFindDhGroup(int32_t id)
{
    for (const RtmfpDhGroup* g = DhGroupTable(); g->generator > 0; ++g)
        if (g->id == id) return g;
    return nullptr;
}

RtmfpDiffieHellman::~RtmfpDiffieHellman()
{
    privateKey_.Wipe();
    secret_.Wipe();
}

// Wipes while the buffer still has its old length, and only then empties it; the other order would
// leave nothing counted to wipe.
void RtmfpDiffieHellman::Forget(RtmfpBuffer& buffer)
{
    buffer.Wipe();
    buffer.SetLength(0);
}

bool RtmfpDiffieHellman::SetGenerator(int32_t generator)
{
    if (generator < 2) return false;
    generator_ = generator;
    flags_ = (flags_ | kGenerator) & ~(kPublic | kSecret);
    return true;
}

// The flag is cleared before the bytes are replaced and set again only after Append succeeds, so a
// failed append leaves the object without a prime instead of with half of one. Null or empty input
// is refused before anything changes.
bool RtmfpDiffieHellman::SetPrime(const uint8_t* bytes, uint32_t length)
{
    if (!length || !bytes) return false;
    flags_ &= ~(kPrime | kPublic | kSecret);
    prime_.SetLength(0);
    if (!prime_.Append(bytes, length)) return false;
    flags_ |= kPrime;
    return true;
}

bool RtmfpDiffieHellman::SetPrivateKey(const uint8_t* bytes, uint32_t length)
{
    if (!length || !bytes) return false;
    flags_ &= ~(kPrivate | kPublic | kSecret);
    Forget(privateKey_);
    if (!privateKey_.Append(bytes, length)) return false;
    flags_ |= kPrivate;
    return true;
}

bool RtmfpDiffieHellman::GeneratePrivateKey(uint32_t length, RtmfpRandomSource* source)
{
    if (!length || !source) return false;
    flags_ &= ~(kPrivate | kPublic | kSecret);
    Forget(privateKey_);
    if (!privateKey_.SetLength(length)) return false;
    // A failed read may have filled part of the buffer, so the key is wiped and kPrivate stays
    // clear.
    if (!source->Read(privateKey_.Data(), length)) {
        Forget(privateKey_);
        return false;
    }
    flags_ |= kPrivate;
    return true;
}

bool RtmfpDiffieHellman::SetGroup(const RtmfpDhGroup& group)
{
    return SetGenerator(group.generator) && SetPrime(group.prime, group.primeLength);
}

// The returned pointer belongs to this object and holds until an input changes or the object goes.
// The result is not padded, so it can be shorter than the prime, and callers must use the returned
// length.
const uint8_t* RtmfpDiffieHellman::GetPublicKey(uint32_t* length)
{
    if ((flags_ & (kGenerator | kPrime | kPrivate)) != (kGenerator | kPrime | kPrivate)) return nullptr;
    if (!(flags_ & kPublic)) {
        RtmfpBigNumber base, exponent, modulus, result;
        // The generator as four big-endian bytes: 2 becomes 00 00 00 02.
        uint8_t g[4] = {uint8_t(generator_ >> 24), uint8_t(generator_ >> 16), uint8_t(generator_ >> 8),
                        uint8_t(generator_)};
        base.FromBytes(g, 4);
        exponent.FromBytes(privateKey_.Data(), privateKey_.Length());
        modulus.FromBytes(prime_.Data(), prime_.Length());
        if (!RtmfpBigNumber::ModExp(base, exponent, modulus, result)) return nullptr;
        std::vector<uint8_t> bytes = result.ToBytes();
        publicValue_.SetLength(0);
        if (bytes.empty() || !publicValue_.Append(bytes.data(), static_cast<uint32_t>(bytes.size()))) return nullptr;
        flags_ |= kPublic;
    }
    if (length) *length = publicValue_.Length();
    return publicValue_.Data();
}

bool RtmfpDiffieHellman::ComputeSharedSecret(const uint8_t* farValue, uint32_t length)
{
    if ((flags_ & (kPrime | kPrivate)) != (kPrime | kPrivate) || !farValue || !length) return false;
    // The old secret goes before the far value is checked, so after a rejected value
    // GetSharedSecret returns null and not the secret of an earlier exchange.
    flags_ &= ~kSecret;
    Forget(secret_);
    RtmfpBigNumber y, p, exponent, result;
    y.FromBytes(farValue, length);
    p.FromBytes(prime_.Data(), prime_.Length());
    std::vector<uint8_t> yBytes = y.ToBytes();
    std::vector<uint8_t> pBytes = p.ToBytes();
    // Range 2^24 < Y < P - 2^24, compared on the minimal big-endian forms.
    auto less = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        // Comparing sizes first is right only because ToBytes gives no leading zeros: the longer
        // number is then the larger one, and equal sizes compare byte by byte.
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;
    };
    std::vector<uint8_t> low = {1, 0, 0, 0}; // 2^24
    if (!less(low, yBytes)) return false;
    std::vector<uint8_t> high = pBytes;
    // P - 2^24: subtract 1 from the byte 3 places from the end, with borrow.
    for (size_t i = high.size() - 4, borrow = 1; borrow && i < high.size(); --i) {
        // A zero byte borrows from the one before it: 05 00 11 22 33 becomes 04 FF 11 22 33.
        borrow = high[i] == 0;
        --high[i];
        if (i == 0) break;
    }
    if (!less(yBytes, high)) return false;
    int ones, zeros;
    DhCountBits(yBytes.data(), static_cast<uint32_t>(yBytes.size()), ones, zeros);
    // A value such as 2^1000 passes the range test but has a single one bit, and is refused here.
    if (ones < 16 || zeros < 16) return false;
    exponent.FromBytes(privateKey_.Data(), privateKey_.Length());
    if (!RtmfpBigNumber::ModExp(y, exponent, p, result)) return false;
    std::vector<uint8_t> bytes = result.ToBytes();
    bool ok = !bytes.empty() && secret_.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // This vector is a second copy of the secret outside secret_, so it is wiped whether or not
    // the append worked.
    RtmfpWipe(bytes.data(), bytes.size());
    if (ok) flags_ |= kSecret;
    return ok;
}

const uint8_t* RtmfpDiffieHellman::GetSharedSecret(uint32_t* length) const
{
    if (!(flags_ & kSecret)) return nullptr;
    if (length) *length = secret_.Length();
    return secret_.Data();
}
