/*
 * Compares the engine's hashes and AES-CBC cipher with the openssl command line, which must be
 * installed, over the same generated bytes. Inputs pass to openssl through files in a scratch
 * directory, and its answer comes back as printed hex or as an output file. OurDigest and
 * OurCipher drive the engine's objects through Create, Update and Final. The last test covers
 * refused keys, bad input and short buffers, where a failed call must leave the length as it was.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "mediaengine/host/PlatformCrypto.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// Repeatable bytes: the same n and seed give the same data in every run, so a failure can be
// reproduced. Each byte is the top one of a 32-bit state that wraps on overflow, because the low
// bits of such a generator repeat after short cycles. Seed 1 steps to 1015568748, whose top byte
// is 60.
Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = static_cast<uint8_t>(seed >> 24);
    }
    return b;
}

void WriteFile(const std::string& path, const Bytes& b) {
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // openssl opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The digest of the openssl command line, as hex.
std::string OpenSSLDigest(const ScratchDir& dir, const char* algorithm, const Bytes& data) {
    WriteFile(dir.File("in"), data);
    int status = 0;
    std::string out = RunCommand(std::string("openssl dgst -") + algorithm + " -r '" + dir.File("in") + "'", &status);
    EXPECT_EQ(status, 0);
    // With -r the digest comes first, then a space and the file name; only the digest is kept.
    return out.substr(0, out.find(' '));
}

Bytes OurDigest(int32_t algorithm, const Bytes& data, size_t chunk) {
    int32_t status = -1;
    std::unique_ptr<IHash> h(PlatformHash::Create(algorithm, &status));
    EXPECT_EQ(status, kCryptoOK);
    if (!h) return {};
    // Chunk must not be zero, or the loop would not advance. The last piece may be shorter:
    // 1048576 bytes by 4099 make 255 full pieces and one of 3331. Empty data makes no Update at
    // all, so Final alone must give the digest of nothing.
    for (size_t at = 0; at < data.size(); at += chunk)
        EXPECT_EQ(h->Update(data.data() + at, static_cast<uint32_t>(std::min(chunk, data.size() - at))), kCryptoOK);
    // Room for the longest digest tested, SHA-256; Final's length cuts the result to 20 bytes for
    // SHA-1.
    uint8_t digest[32];
    int32_t length = 0;
    EXPECT_EQ(h->Final(digest, &length), kCryptoOK);
    return Bytes(digest, digest + length);
}

TEST(PlatformHashTest, MatchesTheOpenSSLCommandLine) {
    struct Case {
        int32_t algorithm;
        const char* name;
        Bytes data;
        size_t chunk;
        size_t digestLength;
    } cases[] = {
        {kHashSHA1, "sha1", {}, 1, 20},
        {kHashSHA1, "sha1", {'a', 'b', 'c'}, 1, 20},
        {kHashSHA1, "sha1", Pattern(1 << 20, 1), 4099, 20},
        {kHashSHA256, "sha256", {}, 1, 32},
        {kHashSHA256, "sha256", {'a', 'b', 'c'}, 2, 32},
        {kHashSHA256, "sha256", Pattern(100003, 2), 64, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.data.size()) + " bytes");
        ScratchDir dir;
        Bytes ours = OurDigest(c.algorithm, c.data, c.chunk);
        EXPECT_EQ(ours.size(), c.digestLength);
        EXPECT_EQ(Hex(ours), OpenSSLDigest(dir, c.name, c.data));
    }
    // The published digest of "abc".
    EXPECT_EQ(Hex(OurDigest(kHashSHA1, {'a', 'b', 'c'}, 3)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(PlatformHashTest, UnknownAlgorithmGivesNoObject) {
    for (int32_t algorithm : {2, -1, 5}) {
        int32_t status = 0;
        EXPECT_EQ(PlatformHash::Create(algorithm, &status), nullptr);
        EXPECT_EQ(status, kCryptoUnknownAlgorithm);
    }
}

// openssl enc over a file in dir; empty on failure.
Bytes OpenSSLEnc(const ScratchDir& dir, bool decrypt, bool pad, const Bytes& key, const Bytes& iv, const Bytes& in) {
    WriteFile(dir.File("enc-in"), in);
    // The key's length picks the cipher: 24 bytes give aes-192-cbc.
    std::string cmd = "openssl enc -aes-" + std::to_string(key.size() * 8) + "-cbc -K " + Hex(key) + " -iv " + Hex(iv) +
                      (decrypt ? " -d" : "") + (pad ? "" : " -nopad") + " -in '" + dir.File("enc-in") + "' -out '" +
                      dir.File("enc-out") + "' 2>/dev/null";
    int status = 0;
    RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << cmd;
    // Read at once, since the next call in the same directory overwrites enc-out.
    return ReadFile(dir.File("enc-out"));
}

// Runs our cipher the way the segment decryptor does: one Update of the
// whole input, then Final after the bytes written.
int32_t OurCipher(int32_t mode, bool decrypt, const Bytes& key, const Bytes& iv, const Bytes& in, Bytes* out) {
    int32_t status = -1;
    std::unique_ptr<ICipher> c(PlatformCipher::Create(mode, decrypt, key.data(), static_cast<uint32_t>(key.size()), iv.data(),
                                                      static_cast<int32_t>(iv.size()), &status));
    EXPECT_NE(c, nullptr);
    if (status != kCryptoOK) return status;
    // One spare block, as padding adds 1 to 16 bytes: 16 bytes of plaintext encrypt to 32.
    out->assign(in.size() + 16, 0);
    // The length goes in as the room available and comes back as the bytes written.
    int32_t first = static_cast<int32_t>(out->size());
    int32_t rc = c->Update(in.data(), static_cast<uint32_t>(in.size()), out->data(), &first);
    if (rc != kCryptoOK) return rc;
    int32_t second = static_cast<int32_t>(out->size()) - first;
    rc = c->Final(out->data() + first, &second);
    if (rc != kCryptoOK) return rc;
    out->resize(static_cast<size_t>(first + second));
    return kCryptoOK;
}

TEST(PlatformCipherTest, MatchesTheOpenSSLCommandLine) {
    const Bytes iv = Pattern(16, 9);
    struct Case {
        size_t keyLength;
        size_t plainLength;
    } cases[] = {{16, 0}, {16, 1}, {16, 15}, {16, 16}, {16, 17}, {16, 188 * 100}, {24, 33}, {32, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.keyLength) + "-byte key, " + std::to_string(c.plainLength) + " bytes");
        ScratchDir dir;
        const Bytes key = Pattern(c.keyLength, 7);
        const Bytes plain = Pattern(c.plainLength, 3);
        // Padded both ways: mode 0 and 1 both pad.
        Bytes cipherText = OpenSSLEnc(dir, false, true, key, iv, plain);
        for (int32_t mode : {0, 1}) {
            Bytes decrypted, encrypted;
            EXPECT_EQ(OurCipher(mode, true, key, iv, cipherText, &decrypted), kCryptoOK);
            EXPECT_EQ(decrypted, plain);
            EXPECT_EQ(OurCipher(mode, false, key, iv, plain, &encrypted), kCryptoOK);
            EXPECT_EQ(encrypted, cipherText);
        }
        // Without padding the padded ciphertext comes back whole, padding
        // bytes included.
        Bytes raw;
        EXPECT_EQ(OurCipher(kCipherNoPadding, true, key, iv, cipherText, &raw), kCryptoOK);
        EXPECT_EQ(raw, OpenSSLEnc(dir, true, false, key, iv, cipherText));
        // Must stop the test on a mismatch, since the lines below index from the end of raw.
        ASSERT_EQ(raw.size(), cipherText.size());
        // Between 1 and 16, and also the value of each padding byte: 17 bytes of plaintext leave
        // 15, and 16 leave a whole block of 16.
        size_t padding = 16 - plain.size() % 16;
        EXPECT_EQ(raw.back(), padding);
        EXPECT_EQ(Bytes(raw.begin(), raw.end() - static_cast<long>(padding)), plain);
    }
}

TEST(PlatformCipherTest, FailuresReportEightAndChangeNothing) {
    const Bytes key = Pattern(16, 7), iv = Pattern(16, 9);
    int32_t status = 0;
    // A key length AES does not have: an object that refuses every operation.
    for (uint32_t badLength : {0u, 15u, 17u, 64u}) {
        std::unique_ptr<ICipher> c(PlatformCipher::Create(1, 1, key.data(), badLength, iv.data(), 16, &status));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(status, kCryptoCipherRefused);
        uint8_t out[32];
        int32_t n = 32;
        EXPECT_EQ(c->Update(key.data(), 16, out, &n), kCryptoCipherFailed);
        EXPECT_EQ(c->Final(out, &n), kCryptoCipherFailed);
        EXPECT_EQ(n, 32) << "length unchanged";
    }
    Bytes out;
    // Not a whole number of blocks without padding; a broken padding.
    EXPECT_EQ(OurCipher(kCipherNoPadding, true, key, iv, Pattern(20, 1), &out), kCryptoCipherFailed);
    Bytes plain = Pattern(32, 4), padded;
    ASSERT_EQ(OurCipher(kCipherNoPadding, false, key, iv, plain, &padded), kCryptoOK);  // last byte is no padding
    // Changing one ciphertext byte garbles the whole last block on decryption, so its end no
    // longer reads as padding.
    padded.back() = 0xEE;
    EXPECT_EQ(OurCipher(1, true, key, iv, padded, &out), kCryptoCipherFailed);

    // Too little room: 8, the length unchanged, and the same call with room
    // afterwards gives the whole answer.
    Bytes plain40 = Pattern(40, 5), cipherText;
    ASSERT_EQ(OurCipher(1, false, key, iv, plain40, &cipherText), kCryptoOK);
    std::unique_ptr<ICipher> c(PlatformCipher::Create(1, 1, key.data(), 16, iv.data(), 16, &status));
    uint8_t buf[64];
    // The 40 bytes encrypt to 48, of which Update can release 32, so 8 is too little.
    int32_t n = 8;
    EXPECT_EQ(c->Update(cipherText.data(), static_cast<uint32_t>(cipherText.size()), buf, &n), kCryptoCipherFailed);
    EXPECT_EQ(n, 8);
    n = 64;
    // Passes the same input again, which decrypts correctly only if the refused call consumed none
    // of it.
    ASSERT_EQ(c->Update(cipherText.data(), static_cast<uint32_t>(cipherText.size()), buf, &n), kCryptoOK);
    ASSERT_EQ(n, 32) << "the last block waits for its padding to be checked";
    // Final still owes 40 - 32 = 8 bytes, so room for 4 must be refused without losing the held
    // block.
    int32_t tail = 4;
    EXPECT_EQ(c->Final(buf + n, &tail), kCryptoCipherFailed) << "8 bytes remain";
    EXPECT_EQ(tail, 4);
    tail = 64 - n;
    ASSERT_EQ(c->Final(buf + n, &tail), kCryptoOK);
    EXPECT_EQ(ToHex(buf, static_cast<size_t>(n + tail)), Hex(plain40));
}

}  // namespace
