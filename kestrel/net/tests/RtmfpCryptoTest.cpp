// The RTMFP library's own SHA-256, HMAC, AES-CBC and Diffie-Hellman against the OpenSSL tool,
// and against vectors of the standards where a case is fixed there.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrel/net/rtmfp/PacketChecksum.h"
#include "kestrel/net/rtmfp/RtmfpAesCipher.h"
#include "kestrel/net/rtmfp/RtmfpDiffieHellman.h"
#include "kestrel/net/rtmfp/RtmfpRandom.h"
#include "kestrel/net/rtmfp/RtmfpSha256.h"
#include "kestrel/net/tests/RtmfpTestSupport.h"

using namespace rtmfptest;

namespace {

// Repeatable pseudo-random bytes from a linear congruential step: the same n and seed give the
// same data in each run, so a failing case can be replayed. A longer pattern begins with the
// shorter one of the same seed.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The byte comes from bits 16 to 23 because the low bits of such a generator repeat after
        // few steps. With seed 1 the first state is 0x41C67EA6, so the first byte is 0xC6.
        v[i] = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

// Cuts the 64 hex digits out of the tool's output line. Without a "= " it returns an empty string,
// which no 64-digit digest equals, so the comparison in the test fails visibly.
std::string DigestOf(const std::string& output)
{
    // "SHA2-256(file)= hex" or "HMAC-SHA2-256(file)= hex"
    size_t at = output.rfind("= ");
    // The search runs from the end because the file path stands earlier in the line and could
    // itself contain "= ". The limit of 64 drops the newline after the digits.
    return at == std::string::npos ? "" : output.substr(at + 2, 64);
}

// Adds nothing to its base; it gives these tests their suite name. The checksum test at the end
// uses a plain TEST, since it runs no tool and writes no file.
class RtmfpCryptoTest : public ScratchTest {};

TEST_F(RtmfpCryptoTest, Sha256MatchesOpensslAcrossBlockBoundaries)
{
    // Lengths around the padding boundary (55, 56, 64) and several blocks.
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65),
                     size_t(119), size_t(1000), size_t(4099)}) {
        // The length doubles as the seed, so the inputs are not mere prefixes of one another. For
        // n = 0 the vector's data() may be null, so Digest must accept a null pointer with length
        // 0.
        std::vector<uint8_t> data = Pattern(n, static_cast<uint32_t>(n));
        WriteFile(Path("in"), data.data(), data.size());
        std::string out;
        ASSERT_TRUE(RunCommand("openssl dgst -sha256 '" + Path("in") + "'", out));
        uint8_t digest[32];
        ASSERT_TRUE(RtmfpSha256::Digest(data.data(), data.size(), digest));
        EXPECT_EQ(Hex(digest, 32), DigestOf(out)) << "length " << n;
        // Fed in pieces of 7 the same digest comes out.
        RtmfpSha256 pieces;
        // 7 does not divide 64, so pieces straddle block ends: for n = 65 the tenth piece starts
        // at byte 63 and holds the last 2 bytes, one on each side of the boundary. For n = 0 there
        // is no Update, and Final must still give the digest of the empty message.
        for (size_t i = 0; i < n; i += 7) ASSERT_TRUE(pieces.Update(data.data() + i, n - i < 7 ? n - i : 7));
        ASSERT_TRUE(pieces.Final(digest));
        EXPECT_EQ(Hex(digest, 32), DigestOf(out)) << "length " << n;
    }
}

TEST_F(RtmfpCryptoTest, Sha256FailureRules)
{
    uint8_t digest[32], again[32];
    // Null data with a nonzero length is an error reported by the return value.
    EXPECT_FALSE(RtmfpSha256::Digest(nullptr, 1, digest));
    RtmfpSha256 context;
    ASSERT_TRUE(context.Update("abc", 3));
    ASSERT_TRUE(context.Final(digest));
    ASSERT_TRUE(context.Final(again)); // a finished context gives its digest again
    EXPECT_EQ(0, std::memcmp(digest, again, 32));
    // Adding data after Final is refused and also spoils the context: the repeated Final that
    // worked just above now fails.
    EXPECT_FALSE(context.Update("d", 1));
    EXPECT_FALSE(context.Final(again));
    // The known digest of "abc". It is checked last, on the buffer filled by the first Final,
    // which the refused calls were not given.
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Hex(digest, 32));
}

TEST_F(RtmfpCryptoTest, HmacMatchesOpensslForShortBlockAndLongKeys)
{
    std::vector<uint8_t> data = Pattern(300, 7);
    WriteFile(Path("in"), data.data(), data.size());
    // Keys of 0, 20, 64 (one block) and 65 bytes (hashed first), printable so the tool takes them.
    for (size_t keyLength : {size_t(1), size_t(20), size_t(64), size_t(65), size_t(131)}) {
        std::string key;
        // The letters a to z in turn need no escaping inside the single quotes of the shell
        // command.
        for (size_t i = 0; i < keyLength; ++i) key += static_cast<char>('a' + i % 26);
        std::string out;
        ASSERT_TRUE(RunCommand("openssl dgst -sha256 -hmac '" + key + "' '" + Path("in") + "'", out));
        uint8_t mac[32];
        // The one-shot form takes the key first and then the data; both sides use the same 300
        // bytes, so only the key length varies between rounds.
        ASSERT_TRUE(RtmfpHmacSha256::Mac(key.data(), key.size(), data.data(), data.size(), mac));
        EXPECT_EQ(Hex(mac, 32), DigestOf(out)) << "key length " << keyLength;
    }
}

TEST_F(RtmfpCryptoTest, HmacLongKeyEqualsItsDigestAndResetRepeats)
{
    // 65 bytes is the shortest key longer than the 64-byte block, the point from which HMAC
    // replaces a key by its digest.
    std::vector<uint8_t> key = Pattern(65, 3), data = Pattern(100, 4);
    uint8_t keyDigest[32], a[32], b[32];
    ASSERT_TRUE(RtmfpSha256::Digest(key.data(), key.size(), keyDigest));
    ASSERT_TRUE(RtmfpHmacSha256::Mac(key.data(), key.size(), data.data(), data.size(), a));
    // The 32-byte digest is short enough to be used directly as a key, so both calls end up with
    // the same padded key block and must give the same code.
    ASSERT_TRUE(RtmfpHmacSha256::Mac(keyDigest, 32, data.data(), data.size(), b));
    EXPECT_EQ(Hex(a, 32), Hex(b, 32));
    // RFC 4231 test case 2.
    uint8_t mac[32];
    ASSERT_TRUE(RtmfpHmacSha256::Mac("Jefe", 4, "what do ya want for nothing?", 28, mac));
    EXPECT_EQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", Hex(mac, 32));
    // The same message in two parts, 16 + 12 = 28 bytes, must match the one-shot result.
    RtmfpHmacSha256 context;
    ASSERT_TRUE(context.Init("Jefe", 4));
    ASSERT_TRUE(context.Update("what do ya want ", 16));
    ASSERT_TRUE(context.Update("for nothing?", 12));
    ASSERT_TRUE(context.Final(a));
    // Reset goes back to the state just after Init and keeps the key, so a second message needs no
    // new Init.
    context.Reset();
    ASSERT_TRUE(context.Update("what do ya want for nothing?", 28));
    ASSERT_TRUE(context.Final(b));
    EXPECT_EQ(Hex(mac, 32), Hex(a, 32));
    EXPECT_EQ(Hex(mac, 32), Hex(b, 32));
    // As with the plain digest, Update after Final fails, and the Final that follows it fails too.
    EXPECT_FALSE(context.Update("x", 1));
    EXPECT_FALSE(context.Final(a));
}

TEST_F(RtmfpCryptoTest, HmacFailsAsItsDigestDoes)
{
    // Missing data is refused without spoiling the context, as with the digest itself.
    uint8_t mac[32], expected[32], digest[32];
    ASSERT_TRUE(RtmfpHmacSha256::Mac("key", 3, "abc", 3, expected));
    RtmfpSha256 sha;
    // A refused null leaves the hash state untouched: the next three bytes still give the digest
    // of "abc" alone.
    EXPECT_FALSE(sha.Update(nullptr, 3));
    ASSERT_TRUE(sha.Update("abc", 3));
    ASSERT_TRUE(sha.Final(digest));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Hex(digest, 32));
    RtmfpHmacSha256 hmac;
    ASSERT_TRUE(hmac.Init("key", 3));
    EXPECT_FALSE(hmac.Update(nullptr, 3));
    // Null with length 0 is a valid empty update, unlike the null with length 3 before it.
    EXPECT_TRUE(hmac.Update(nullptr, 0));
    ASSERT_TRUE(hmac.Update("abc", 3));
    ASSERT_TRUE(hmac.Final(mac));
    EXPECT_EQ(Hex(expected, 32), Hex(mac, 32));
    // Use after Final does spoil it, and Reset does not mend that.
    EXPECT_FALSE(hmac.Update("d", 1));
    // Reset is enough after a clean Final but not after misuse, so a caller cannot clear an error
    // by resetting.
    hmac.Reset();
    EXPECT_FALSE(hmac.Update("abc", 3));
    EXPECT_FALSE(hmac.Final(mac));
    // Without a key of its own a context authenticates nothing.
    RtmfpHmacSha256 unkeyed;
    EXPECT_FALSE(unkeyed.Update("abc", 3));
    EXPECT_FALSE(unkeyed.Final(mac));
    EXPECT_FALSE(hmac.Init(nullptr, 3));
}

TEST_F(RtmfpCryptoTest, AesCbcMatchesOpensslBothWays)
{
    std::vector<uint8_t> key = Pattern(16, 11), iv = Pattern(16, 12);
    // One block uses only the IV; from two blocks on, the chaining between ciphertext blocks is
    // tested as well.
    for (uint32_t blocks : {1u, 2u, 5u, 64u}) {
        std::vector<uint8_t> plain = Pattern(16 * blocks, blocks);
        WriteFile(Path("plain"), plain.data(), plain.size());
        std::string out;
        // With -nopad the tool's output is as long as the input. By default it would add a padding
        // block, so 5 blocks would give 96 bytes instead of 80 and the comparison could not match.
        ASSERT_TRUE(RunCommand("openssl enc -aes-128-cbc -nopad -K " + Hex(key) + " -iv " + Hex(iv) + " -in '" +
                            Path("plain") + "' -out '" + Path("cipher") + "'",
                        out));
        std::vector<uint8_t> expected = ReadFile(Path("cipher"));
        RtmfpAesCipher encryptor, decryptor;
        // Size code 0 selects a 128-bit key. The last argument fixes the direction: false for
        // encryption, true for decryption, so a round trip needs two objects.
        ASSERT_TRUE(encryptor.SetKey(key.data(), 0, false));
        ASSERT_TRUE(decryptor.SetKey(key.data(), 0, true));
        std::vector<uint8_t> cipher(plain.size()), back(plain.size());
        // The CBC calls overwrite the IV they are given, so they work on a copy and iv stays the
        // starting value for the later calls.
        std::vector<uint8_t> chain = iv;
        ASSERT_TRUE(encryptor.CbcEncrypt(chain.data(), plain.data(), blocks, cipher.data()));
        EXPECT_EQ(Hex(expected), Hex(cipher)) << blocks << " blocks";
        EXPECT_EQ(Hex(cipher.data() + cipher.size() - 16, 16), Hex(chain)); // the IV carries the chain on
        // Encryption left its last ciphertext block in chain. Decrypting from there would garble
        // the first plaintext block, so the original IV is restored.
        chain = iv;
        ASSERT_TRUE(decryptor.CbcDecrypt(chain.data(), cipher.data(), blocks, back.data()));
        EXPECT_EQ(Hex(plain), Hex(back));
        // In place, both ways.
        std::vector<uint8_t> buffer = plain;
        chain = iv;
        ASSERT_TRUE(encryptor.CbcEncrypt(chain.data(), buffer.data(), blocks, buffer.data()));
        EXPECT_EQ(Hex(expected), Hex(buffer));
        chain = iv;
        // Decrypting in place is the delicate case: each ciphertext block is needed for the XOR of
        // the next block, so it has to be kept before the plaintext overwrites it.
        ASSERT_TRUE(decryptor.CbcDecrypt(chain.data(), buffer.data(), blocks, buffer.data()));
        EXPECT_EQ(Hex(plain), Hex(buffer));
    }
}

TEST_F(RtmfpCryptoTest, AesKnownAnswersOfFips197AndDirectionRules)
{
    // FIPS-197 appendix C: the same plaintext under 128-, 192- and 256-bit keys.
    std::vector<uint8_t> plain = FromHex("00112233445566778899aabbccddeeff");
    // The code is passed to SetKey in place of a key length: 0, 1 and 2 stand for 16, 24 and 32
    // bytes. The key buffer must therefore hold at least as many bytes as its code implies.
    struct Case {
        const char* key;
        int code;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", 0, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", 1, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 2, "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> key = FromHex(c.key);
        RtmfpAesCipher e, d;
        ASSERT_TRUE(e.SetKey(key.data(), c.code, false));
        ASSERT_TRUE(d.SetKey(key.data(), c.code, true));
        uint8_t out[16], back[16];
        ASSERT_TRUE(e.EncryptBlock(plain.data(), out));
        EXPECT_EQ(c.cipher, Hex(out, 16));
        ASSERT_TRUE(d.DecryptBlock(out, back));
        EXPECT_EQ(Hex(plain), Hex(back, 16));
        // Each refuses the other direction.
        EXPECT_FALSE(e.DecryptBlock(out, back));
        EXPECT_FALSE(d.EncryptBlock(out, back));
        uint8_t iv[16] = {};
        // The direction rule holds for the CBC calls as well as for single blocks.
        EXPECT_FALSE(d.CbcEncrypt(iv, plain.data(), 1, out));
        EXPECT_FALSE(e.CbcDecrypt(iv, plain.data(), 1, out));
        // A bad size code leaves the key working.
        EXPECT_FALSE(e.SetKey(key.data(), 3, false));
        // Encrypting again with the old result expected shows that the refused SetKey neither
        // cleared nor half replaced the key in use.
        ASSERT_TRUE(e.EncryptBlock(plain.data(), out));
        EXPECT_EQ(c.cipher, Hex(out, 16));
    }
    RtmfpAesCipher fresh;
    // A new object reports itself as a decryptor although it has no key, so IsDecryptor does not
    // tell whether it can be used; DecryptBlock still fails.
    EXPECT_TRUE(fresh.IsDecryptor());
    uint8_t block[16] = {};
    EXPECT_FALSE(fresh.DecryptBlock(block, block));
}

TEST_F(RtmfpCryptoTest, TwoCbcCallsContinueOneChain)
{
    std::vector<uint8_t> key = Pattern(16, 1), plain = Pattern(32, 2);
    RtmfpAesCipher e;
    ASSERT_TRUE(e.SetKey(key.data(), 0, false));
    // Both IVs start as zeros, so the one-call and the two-call encryption begin from the same
    // state.
    uint8_t iv1[16] = {}, iv2[16] = {}, whole[32], parts[32];
    ASSERT_TRUE(e.CbcEncrypt(iv1, plain.data(), 2, whole));
    ASSERT_TRUE(e.CbcEncrypt(iv2, plain.data(), 1, parts));
    // After the first call iv2 holds the first ciphertext block, just what the second block is
    // XORed with inside a single two-block call.
    ASSERT_TRUE(e.CbcEncrypt(iv2, plain.data() + 16, 1, parts + 16));
    EXPECT_EQ(Hex(whole, 32), Hex(parts, 32));
    uint8_t before[16];
    std::memcpy(before, iv1, 16);
    EXPECT_TRUE(e.CbcEncrypt(iv1, plain.data(), 0, whole)); // no blocks: the IV stays
    EXPECT_EQ(Hex(before, 16), Hex(iv1, 16));
}

TEST_F(RtmfpCryptoTest, PrimesAreTheStandardGroups)
{
    // Groups 5 and 14 against the tool's own named groups; group 2 must be a prime of the form.
    for (auto [id, name] : {std::pair<int, const char*>{5, "modp_1536"}, {14, "modp_2048"}}) {
        std::string out;
        // The parameters' first integer is the prime.
        ASSERT_TRUE(RunCommand(std::string("openssl genpkey -genparam -algorithm DH -pkeyopt group:") + name +
                                   " | openssl asn1parse",
                               out));
        const RtmfpDhGroup* g = RtmfpFindDhGroup(id);
        ASSERT_NE(nullptr, g);
        size_t at = out.find("INTEGER");
        ASSERT_NE(std::string::npos, at);
        // The line holds other colons before the word INTEGER, so the search for the one in front
        // of the hex digits starts at that word.
        at = out.find(':', at);
        std::string prime = out.substr(at + 1, out.find('\n', at) - at - 1);
        // Passing the text through FromHex and Hex brings the tool's digits to the same letter
        // case as ours.
        EXPECT_EQ(Hex(FromHex(prime)), Hex(g->prime, g->primeLength)) << name;
    }
    const RtmfpDhGroup* g2 = RtmfpFindDhGroup(2);
    ASSERT_NE(nullptr, g2);
    // 128 bytes are the 1024 bits of group 2. Here only the length and primality are checked, not
    // the value digit by digit.
    ASSERT_EQ(128u, g2->primeLength);
    std::string out;
    ASSERT_TRUE(RunCommand("openssl prime -hex " + Hex(g2->prime, g2->primeLength), out));
    // A composite number is reported as "is not prime", which does not contain the text searched
    // for.
    EXPECT_NE(std::string::npos, out.find("is prime")) << out;
    // An id without a group gives null, so callers have to check the result before dereferencing
    // it.
    EXPECT_EQ(nullptr, RtmfpFindDhGroup(3));
}

TEST_F(RtmfpCryptoTest, DiffieHellmanAgreesWithOpenssl)
{
    for (auto [id, name] : {std::pair<int, const char*>{5, "modp_1536"}, {14, "modp_2048"}}) {
        std::string a, b, out;
        // The tool makes two key pairs, a and b, and exports b's public half, which the derive
        // command needs as its peer key.
        ASSERT_TRUE(RunCommand(std::string("openssl genpkey -algorithm DH -pkeyopt group:") + name + " -out '" + Path("a.pem") +
                            "' && openssl genpkey -algorithm DH -pkeyopt group:" + name + " -out '" + Path("b.pem") +
                            "' && openssl pkey -in '" + Path("b.pem") + "' -pubout -out '" + Path("b.pub") + "'",
                        out));
        ASSERT_TRUE(RunCommand("openssl pkey -in '" + Path("a.pem") + "' -text -noout", a));
        ASSERT_TRUE(RunCommand("openssl pkey -in '" + Path("b.pem") + "' -text -noout", b));
        ASSERT_TRUE(RunCommand("openssl pkeyutl -derive -inkey '" + Path("a.pem") + "' -peerkey '" + Path("b.pub") +
                            "' -out '" + Path("secret") + "'",
                        out));
        // The tool's private key for a is loaded into our object, so both sides compute with the
        // same exponent and their public values and secrets can be compared directly.
        std::vector<uint8_t> aPrivate = OpensslBlock(a, "private-key:"), aPublic = OpensslBlock(a, "public-key:");
        std::vector<uint8_t> bPublic = OpensslBlock(b, "public-key:");
        // Stops here if the key was not found in the tool's text, before an empty key reaches
        // SetPrivateKey.
        ASSERT_FALSE(aPrivate.empty());
        RtmfpDiffieHellman dh;
        ASSERT_TRUE(dh.SetGroup(*RtmfpFindDhGroup(id)));
        // The group is set before the private key, and the public value is then obtained from both
        // through GetPublicKey.
        ASSERT_TRUE(dh.SetPrivateKey(aPrivate.data(), static_cast<uint32_t>(aPrivate.size())));
        uint32_t length = 0;
        const uint8_t* ours = dh.GetPublicKey(&length);
        ASSERT_NE(nullptr, ours);
        EXPECT_EQ(Hex(aPublic), Hex(ours, length)) << name;
        ASSERT_TRUE(dh.ComputeSharedSecret(bPublic.data(), static_cast<uint32_t>(bPublic.size())));
        const uint8_t* secret = dh.GetSharedSecret(&length);
        ASSERT_NE(nullptr, secret);
        // Our secret comes without leading zero bytes, so the tool's is stripped to the same form
        // before comparing.
        EXPECT_EQ(Hex(StripZeros(ReadFile(Path("secret")))), Hex(secret, length)) << name;
        // Leading zero bytes name the same number.
        std::vector<uint8_t> padded(3, 0);
        padded.insert(padded.end(), bPublic.begin(), bPublic.end());
        ASSERT_TRUE(dh.ComputeSharedSecret(padded.data(), static_cast<uint32_t>(padded.size())));
        // The length still comes from the first secret. That fits because the same number has the
        // same minimal length; the getter accepts null when the caller does not need it.
        EXPECT_EQ(Hex(StripZeros(ReadFile(Path("secret")))), Hex(dh.GetSharedSecret(nullptr), length));
    }
}

TEST_F(RtmfpCryptoTest, DiffieHellmanInGroupTwoAgreesBothWays)
{
    // Two of our own in the 1024-bit group: each side's secret from the other's public value.
    RtmfpSystemRandom random;
    RtmfpDiffieHellman a, b;
    ASSERT_TRUE(a.SetGroup(*RtmfpFindDhGroup(2)));
    ASSERT_TRUE(b.SetGroup(*RtmfpFindDhGroup(2)));
    // 16 is the private key's length in bytes, a 128-bit exponent, far shorter than the 1024-bit
    // prime.
    ASSERT_TRUE(a.GeneratePrivateKey(16, &random));
    ASSERT_TRUE(b.GeneratePrivateKey(16, &random));
    uint32_t la, lb, sa, sb;
    const uint8_t* pa = a.GetPublicKey(&la);
    // Kept as text because the new private key set on a further down discards the public value
    // that pa points to.
    std::string firstPublic = Hex(pa, la);
    const uint8_t* pb = b.GetPublicKey(&lb);
    ASSERT_TRUE(pa && pb);
    ASSERT_TRUE(a.ComputeSharedSecret(pb, lb));
    // pa was obtained before a computed its secret and is still read here, so ComputeSharedSecret
    // must leave the cached public value in place.
    ASSERT_TRUE(b.ComputeSharedSecret(pa, la));
    const uint8_t* xa = a.GetSharedSecret(&sa);
    const uint8_t* xb = b.GetSharedSecret(&sb);
    EXPECT_EQ(Hex(xa, sa), Hex(xb, sb));
    // A new private key drops the cached public value and the secret.
    uint8_t key[16] = {1, 2, 3};
    ASSERT_TRUE(a.SetPrivateKey(key, 16));
    // The old secret belonged to the old key, so it must not be readable once the key has changed.
    EXPECT_EQ(nullptr, a.GetSharedSecret(nullptr));
    uint32_t l2;
    const uint8_t* p2 = a.GetPublicKey(&l2);
    ASSERT_NE(nullptr, p2);
    EXPECT_NE(firstPublic, Hex(p2, l2));
}

// base^exponent mod the group-2 prime, by OpenSSL's big numbers, in minimal big-endian form.
std::string OpensslModExp(const std::vector<uint8_t>& base, const std::vector<uint8_t>& exponent)
{
    const RtmfpDhGroup* g = RtmfpFindDhGroup(2);
    BN_CTX* ctx = BN_CTX_new();
    // BN_bin2bn reads big-endian bytes, the order in which keys, public values and primes are held
    // in these tests.
    BIGNUM* b = BN_bin2bn(base.data(), static_cast<int>(base.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    BIGNUM* m = BN_bin2bn(g->prime, static_cast<int>(g->primeLength), nullptr);
    BIGNUM* r = BN_new();
    std::vector<uint8_t> out;
    if (ctx && b && e && m && r && BN_mod_exp(r, b, e, m, ctx)) {
        // BN_num_bytes counts no leading zero bytes, which makes the result minimal. If any step
        // before this failed, out stays empty and the caller's comparison fails.
        out.resize(static_cast<size_t>(BN_num_bytes(r)));
        BN_bn2bin(r, out.data());
    }
    // The free functions of OpenSSL accept null, so this path also serves when an allocation above
    // has failed.
    BN_free(r);
    BN_free(m);
    BN_free(e);
    BN_free(b);
    BN_CTX_free(ctx);
    return Hex(out);
}

TEST_F(RtmfpCryptoTest, DiffieHellmanValuesAreMinimalAndFarValuesMayCarryLeadingZeros)
{
    const RtmfpDhGroup* g = RtmfpFindDhGroup(2);
    // A private key whose public value begins with a zero byte: one byte shorter than the prime.
    RtmfpDiffieHellman a;
    ASSERT_TRUE(a.SetGroup(*g));
    std::vector<uint8_t> key;
    uint32_t length = 0;
    const uint8_t* value = nullptr;
    // About one public value in 256 has a zero top byte, so 20000 tries are ample. The keys come
    // from fixed seeds, so each run stops at the same one.
    for (uint32_t k = 1; k < 20000; ++k) {
        key = Pattern(16, k);
        ASSERT_TRUE(a.SetPrivateKey(key.data(), 16));
        value = a.GetPublicKey(&length);
        ASSERT_NE(nullptr, value);
        if (length < g->primeLength) break;
    }
    // Fails if the loop ran out without a short value; the rest of the test would then prove
    // nothing.
    ASSERT_LT(length, g->primeLength);
    EXPECT_NE(0, value[0]);
    // Base 2 matches because SetGroup also sets the generator, which is 2 for this group.
    EXPECT_EQ(OpensslModExp({2}, key), Hex(value, length));
    std::vector<uint8_t> shortValue(value, value + length);

    // The far side takes it with or without the leading zeros, and both secrets agree with OpenSSL's.
    RtmfpDiffieHellman b;
    ASSERT_TRUE(b.SetGroup(*g));
    std::vector<uint8_t> bKey = Pattern(16, 77);
    ASSERT_TRUE(b.SetPrivateKey(bKey.data(), 16));
    // Pads to the full prime length, then adds two more zeros. A 127-byte value gets 1 + 2 zeros
    // and becomes 130 bytes, longer than the prime, so a limit on the raw length would wrongly
    // refuse it.
    std::vector<uint8_t> padded(g->primeLength - length, 0);
    padded.insert(padded.end(), shortValue.begin(), shortValue.end());
    padded.insert(padded.begin(), {0, 0});
    // Computed from b's private key and a's public value, the same inputs that b uses below.
    std::string expected = OpensslModExp(shortValue, bKey);
    for (const std::vector<uint8_t>* far : {&shortValue, &padded}) {
        ASSERT_TRUE(b.ComputeSharedSecret(far->data(), static_cast<uint32_t>(far->size())));
        uint32_t secretLength = 0;
        const uint8_t* secret = b.GetSharedSecret(&secretLength);
        ASSERT_NE(nullptr, secret);
        EXPECT_NE(0, secret[0]);
        EXPECT_EQ(expected, Hex(secret, secretLength)) << far->size();
    }
    // A generator below 2 is refused and the one set stays.
    EXPECT_FALSE(b.SetGenerator(1));
    uint32_t bLength = 0;
    const uint8_t* bValue = b.GetPublicKey(&bLength);
    ASSERT_NE(nullptr, bValue);
    // The public value is still the power of 2, which shows that the refused generator was not
    // stored.
    EXPECT_EQ(OpensslModExp({2}, bKey), Hex(bValue, bLength));
}

TEST_F(RtmfpCryptoTest, FarValuesOutsideTheSafeRangeAreRefused)
{
    const RtmfpDhGroup* g = RtmfpFindDhGroup(2);
    RtmfpDiffieHellman dh;
    ASSERT_TRUE(dh.SetGroup(*g));
    uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    ASSERT_TRUE(dh.SetPrivateKey(key, 16));
    std::vector<uint8_t> p(g->prime, g->prime + g->primeLength);
    std::vector<uint8_t> pMinus1 = p;
    // The prime is odd, so its last byte is not zero and subtracting one needs no borrow.
    pMinus1.back() -= 1;
    std::vector<uint8_t> pMinus2to24 = p;
    // The fourth byte from the end has the weight 2^24, so lowering it by one subtracts exactly
    // that amount.
    pMinus2to24[p.size() - 4] -= 1; // the prime ends in ff bytes: no borrow
    // Values at both ends of the range. 1 to any power is 1, and P - 1 to any power is 1 or P - 1,
    // so such a secret would be known without either private key. 2^24 + 1 lies just above the
    // lower bound and is refused for having only two one bits.
    struct Case {
        const char* what;
        std::vector<uint8_t> value;
    } cases[] = {
        {"one", {1}},
        {"2^24", {1, 0, 0, 0}},
        {"2^24 + 1 (too few one bits)", {1, 0, 0, 1}},
        {"P - 1", pMinus1},
        {"P - 2^24", pMinus2to24},
        {"P itself", p},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(dh.ComputeSharedSecret(c.value.data(), static_cast<uint32_t>(c.value.size()))) << c.what;
        // After a refusal the getter gives null, so a caller that overlooked the return value
        // still finds no secret to use.
        EXPECT_EQ(nullptr, dh.GetSharedSecret(nullptr)) << c.what;
    }
    EXPECT_FALSE(dh.SetGenerator(1));
    // A random source that fails on each read, to show that the error reaches the caller of
    // GeneratePrivateKey.
    struct Failing : RtmfpRandomSource {
        bool Read(void*, size_t) override { return false; }
    } failing;
    RtmfpDiffieHellman noKey;
    ASSERT_TRUE(noKey.SetGroup(*g));
    EXPECT_FALSE(noKey.GeneratePrivateKey(16, &failing));
    // Without a private key there is no public value: the failed generation has left no partly
    // filled key behind.
    EXPECT_EQ(nullptr, noKey.GetPublicKey(nullptr));
}

TEST(RtmfpChecksumTest, KnownSums)
{
    // The sum is the complement of the one's complement sum of big-endian 16-bit words. First
    // case: 0001 + F203 + F4F5 + F6F7 = 2DDF0, folded DDF0 + 2 = DDF2, complement 220D. In the
    // last case 500 words of FFFF fold to FFFF, so the result is 0.
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t sum;
    } cases[] = {
        {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x220D},
        {{0x12}, 0xFFED}, // an odd last byte is a low byte
        {{0x01, 0x02, 0x03}, 0xFEFA},
        // 0x1FFFF: the first fold carries again, which the second one adds in.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01}, 0xFFFE},
        {{}, 0xFFFF},
        {std::vector<uint8_t>(1000, 0xFF), 0},
    };
    // For the empty case data() may be null, so PacketChecksum must not read when the length is 0;
    // the complement of a zero sum gives 0xFFFF.
    for (const Case& c : cases) EXPECT_EQ(c.sum, PacketChecksum(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())));
}

} // namespace
