/*
 * Checks SegmentDecryptor against ciphertext made by the openssl command line tool, so that tool
 * must be installed. For whole segments a MemorySource feeds the decryptor, Pull requests data
 * until the status is no longer kSuccess, and a Collect gathers the output for comparison with the
 * plain bytes. Other tests call DecryptSample on a single sample, which is decrypted in place. All
 * of them use the same fixed key, and all but the short IV test the same IV.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/manifests/HLSRecords.h"
#include "mediaengine/streaming/SegmentDecryptor.h"
#include "mediaengine/tests/MemorySource.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kKeyHex = "000102030405060708090a0b0c0d0e0f";
const char* const kIvHex = "f0e0d0c0b0a090807060504030201000";

Bytes FromHex(const std::string& hex) {
    Bytes out;
    // Takes two digits at a time; an odd digit at the end is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Pattern(size_t n) {
    Bytes b(n);
    // The values wrap at 256 (3, 10, 17 and so on, with 255 followed by 6) and repeat only after
    // 256 bytes, so output shifted by a few bytes or blocks does not match.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

// openssl's AES-128-CBC of the bytes, as the reference encryption.
Bytes OpensslEncrypt(const ScratchDir& dir, const Bytes& plain, bool pad) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it. Each call overwrites both files, which is fine because the result is
    // returned in memory.
    std::ofstream(dir.File("plain"), std::ios::binary).write(reinterpret_cast<const char*>(plain.data()),
                                                            std::streamsize(plain.size()));
    int status = 0;
    // With padding, openssl always adds 1 to 16 bytes: 1000 bytes become 1008 and 16 become 32.
    // With -nopad the input length must be a multiple of 16.
    RunCommand(std::string("openssl enc -aes-128-cbc ") + (pad ? "" : "-nopad ") + "-K " + kKeyHex + " -iv " +
                   kIvHex + " -in '" + dir.File("plain") + "' -out '" + dir.File("enc") + "'",
               &status);
    EXPECT_EQ(status, 0);
    return ReadFile(dir.File("enc"));
}

// A key that is already loaded, so no test has to fetch one. Subclasses below change just the
// method or the answer of GetKeyBytes.
struct Key : HLSKey {
    Key() {
        const Bytes k = FromHex(kKeyHex), iv = FromHex(kIvHex);
        memcpy(keyBytes, k.data(), 16);
        keyLoaded = 1;
        memcpy(ivData, iv.data(), 16);
        method = kDecryptAES128;
    }
    const uint8_t* GetKeyBytes(int32_t* length) override {
        *length = 16;
        return keyBytes;
    }
};

struct Collect : IDataInput {
    bool OnData(MediaBuffer* b) override {
        // Copies the bytes at once, so nothing here depends on the buffer after the call returns.
        bytes.insert(bytes.end(), b->data, b->data + b->length);
        return true;
    }
    void SetSource(IByteSource* s) override { source = s; }
    Bytes bytes;
    IByteSource* source = nullptr;
};

// Pulls everything through a decryptor in requests of n bytes.
Bytes Pull(SegmentDecryptor& d, int32_t n, EngineStatus* last) {
    Collect out;
    d.Attach(&out);
    EngineStatus status = kSuccess;
    // The cap keeps a decryptor that never finishes from hanging the test; the status then stays
    // kSuccess and the caller's check for kEof fails. The largest case, 300000 bytes in requests
    // of 7, needs about 42900 rounds.
    for (int i = 0; i < 100000 && status == kSuccess; ++i) status = d.RequestData(n);
    *last = status;
    // The collector is a local variable, so it must be detached before this function returns.
    d.Detach(&out);
    return out.bytes;
}

// The sizes, requests and chunks include values off the 16-byte grid, such as 1000, 7 and 33, so
// cipher blocks straddle both reads and requests. The sizes 4096 and 16 are whole blocks, where
// the padding is a full block of its own.
TEST(SegmentDecryptor, WholeSegmentsMatchOpensslWithSkipAndPad) {
    ScratchDir dir;
    struct Case {
        size_t size;
        int32_t request;
        int32_t chunk;
        int32_t skip;
        int32_t pad;
    } cases[] = {
        {1000, 188, INT32_MAX, 0, 0}, {4096, 65536, 100, 0, 0}, {300000, 7, 4096, 0, 0}, {1000, 188, 33, 5, 11},
        {16, 16, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, requests of " << c.request);
        const Bytes plain = Pattern(c.size);
        MemorySource input(OpensslEncrypt(dir, plain, true), c.chunk);
        SegmentDecryptor d(nullptr);
        Key* key = new Key;
        key->SetTrim(c.skip, c.pad);
        d.SetKey(key);
        // The test gives up its reference before any data is read, relying on the decryptor to
        // hold its own.
        key->Release();
        input.Attach(&d);
        EngineStatus last = kSuccess;
        const Bytes got = Pull(d, c.request, &last);
        EXPECT_EQ(last, kEof);
        // Skip and pad are counted on the plain bytes, after the cipher padding is gone: 1000
        // bytes with skip 5 and pad 11 leave 984.
        EXPECT_EQ(got, Bytes(plain.begin() + c.skip, plain.end() - c.pad));
        // The decryptor is declared after the input and is destroyed first, so the input has to
        // let go of it here.
        input.Detach(&d);
    }
}

TEST(SegmentDecryptor, WithoutAKeyOrAfterAnAbortNothingIsDelivered) {
    ScratchDir dir;
    MemorySource input(OpensslEncrypt(dir, Pattern(64), true));
    SegmentDecryptor d(nullptr);
    Collect out;
    d.Attach(&out);
    // Requested before any key is set or input attached.
    EXPECT_EQ(d.RequestData(16), EngineStatus(28));
    // Inherits a complete key and IV but hands out no key bytes, so the failure comes from
    // GetKeyBytes alone.
    struct NoKey : Key {
        const uint8_t* GetKeyBytes(int32_t* length) override {
            *length = 0;
            return nullptr;
        }
    };
    NoKey* missing = new NoKey;
    d.SetKey(missing);
    missing->Release();
    input.Attach(&d);
    EXPECT_EQ(d.RequestData(16), kInvalidKey);
    // A usable key replaces the bad one first, so that the next status comes from the abort and
    // not from the key.
    Key* good = new Key;
    d.SetKey(good);
    good->Release();
    d.Abort();
    EXPECT_EQ(d.RequestData(16), kOperationAborted);
    EXPECT_TRUE(out.bytes.empty());
    input.Detach(&d);
    d.Detach(&out);
}

// The second range continues the CBC chain of the first: its first block is chained to the last
// cipher block before the clear gap. Restarting from the IV at each range would spoil the first
// block of the second one.
TEST(SegmentDecryptor, SampleAesRangesAreOneCipherStream) {
    ScratchDir dir;
    const Bytes plain = Pattern(80);
    const Bytes encrypted = OpensslEncrypt(dir, plain, false);
    ASSERT_EQ(encrypted.size(), 80u);
    // Two encrypted ranges of 32 and 48 bytes around clear bytes.
    Bytes payload(10, 0xAA);
    payload.insert(payload.end(), encrypted.begin(), encrypted.begin() + 32);
    payload.insert(payload.end(), 5, 0xBB);
    payload.insert(payload.end(), encrypted.begin() + 32, encrypted.end());
    MediaSample* s = CreateMediaSample(nullptr, kMediaVideo, kSampleFrame, 0, payload.data(), int32_t(payload.size()));
    // Offsets and lengths in the payload: 10 clear bytes, 32 encrypted, 5 clear, then 48 encrypted
    // from 10 + 32 + 5 = 47 up to the end at 95.
    s->ranges.Append({10, 32, 0, 0});
    s->ranges.Append({47, 48, 0, 0});
    s->flags = kSampleFlagEncrypted;
    const Bytes key = FromHex(kKeyHex), iv = FromHex(kIvHex);
    // DecryptSample gets no key object, so the key itself travels in the sample's keyId field.
    memcpy(s->keyId, key.data(), 16);
    s->keyIdLength = 16;
    Bytes ivCopy = iv;
    s->ivBytes = ivCopy.data();
    s->ivLength = 16;
    SegmentDecryptor::DecryptSample(s, kDecryptSampleAES);
    EXPECT_EQ(s->flags & kSampleFlagEncrypted, 0);
    EXPECT_EQ(Bytes(s->data + 10, s->data + 42), Bytes(plain.begin(), plain.begin() + 32));
    EXPECT_EQ(Bytes(s->data + 47, s->data + 95), Bytes(plain.begin() + 32, plain.end()));
    // The first clear byte after the first range must be untouched.
    EXPECT_EQ(s->data[42], 0xBB);
    // Another method, or no IV, leaves a sample as it is.
    s->flags = kSampleFlagEncrypted;
    SegmentDecryptor::DecryptSample(s, kDecryptAES128);
    EXPECT_EQ(s->flags, kSampleFlagEncrypted);
    // The IV memory belongs to a vector in this test, so the pointer is cleared before the sample
    // is released.
    s->ivBytes = nullptr;
    s->ivLength = 0;
    s->Release();
}

}  // namespace

namespace {

// Two tracks read in turns through one decryptor, each with its own state:
// both come out whole, as openssl encrypted them, in requests of 100 bytes.
TEST(SegmentDecryptor, TracksSharingADecryptorKeepTheirOwnStates) {
    ScratchDir dir;
    // B is a reversed pattern, so bytes that end up in the wrong track do not match.
    const Bytes plainA = Pattern(5000), forward = Pattern(7000), plainB(forward.rbegin(), forward.rend());
    MemorySource inputA(OpensslEncrypt(dir, plainA, true), 333), inputB(OpensslEncrypt(dir, plainB, true), 500);
    SegmentDecryptor d(nullptr);
    Key* key = new Key;
    d.SetKey(key);
    DecryptionState* a = d.GetState();
    // The next SetKey makes another state current, so this reference keeps the first one usable.
    // Setting the same key twice gives two separate states.
    a->AddRef();
    d.SetKey(key);
    DecryptionState* b = d.GetState();
    b->AddRef();
    key->Release();
    Collect outA, outB;
    EngineStatus lastA = kSuccess, lastB = kSuccess;
    // Even turns read A and odd turns B, and a finished track is skipped. B needs about 70
    // requests, so the loop ends after some 140 turns, far below the cap.
    for (int turn = 0; turn < 1000 && (lastA == kSuccess || lastB == kSuccess); ++turn) {
        const bool first = turn % 2 == 0;
        if ((first ? lastA : lastB) != kSuccess) continue;
        (first ? inputA : inputB).Attach(&d);
        d.Attach(first ? &outA : &outB);
        // The result is ignored because it is false when the state is already current, as happens
        // on B's turns once A has finished.
        d.SelectState(first ? a : b);
        (first ? lastA : lastB) = d.RequestData(100);
    }
    EXPECT_EQ(lastA, kEof);
    EXPECT_EQ(lastB, kEof);
    EXPECT_EQ(outA.bytes, plainA);
    EXPECT_EQ(outB.bytes, plainB);
    // The state in use, none, or another decryptor's is not taken.
    EXPECT_FALSE(d.SelectState(d.GetState()));
    EXPECT_FALSE(d.SelectState(nullptr));
    SegmentDecryptor other(nullptr);
    Key* otherKey = new Key;
    other.SetKey(otherKey);
    otherKey->Release();
    EXPECT_FALSE(d.SelectState(other.GetState()));
    // B was read last, so a is not current and can be selected.
    EXPECT_TRUE(d.SelectState(a));
    EXPECT_EQ(d.GetState(), a);
    // While the current state decrypts samples only, no state is switched to.
    struct SampleKey : Key {
        SampleKey() { method = kDecryptSampleAES; }
    };
    SampleKey* sampleKey = new SampleKey;
    d.SetKey(sampleKey);
    sampleKey->Release();
    // The state b was accepted during the loop, so the refusal here comes from the current key's
    // method.
    EXPECT_FALSE(d.SelectState(b));
    d.Detach(&outA);
    d.Detach(&outB);
    inputA.Detach(&d);
    inputB.Detach(&d);
    a->Release();
    b->Release();
}

}  // namespace

namespace {

// One AES-128 resource fetched as byte-range segments, each range aligned to
// cipher blocks the way the playlist's segments align theirs (a leading IV
// block, skip and pad): every piece decrypts to exactly its own plain bytes,
// whether or not the resource ends with it.
TEST(SegmentDecryptor, ByteRangeSegmentsOfOneResourceDecryptToTheirOwnBytes) {
    ScratchDir dir;
    const Bytes plain = Pattern(1000);
    const Bytes encrypted = OpensslEncrypt(dir, plain, true);
    ASSERT_EQ(encrypted.size(), 1008u);
    struct Case {
        std::vector<int64_t> cuts;  // segment boundaries in the encrypted resource
    } cases[] = {
        {{0, 410, 1008}},       // an unaligned boundary: pad on the first, skip and IV block on the second
        {{0, 400, 1008}},       // a boundary on a cipher block
        {{0, 16, 500, 1008}},   // a first segment of one block
        {{0, 1008}},            // the whole resource in one piece
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cuts.size() - 1 << " segments, second at " << c.cuts[1]);
        Bytes joined;
        for (size_t i = 0; i + 1 < c.cuts.size(); ++i) {
            const int64_t offset = c.cuts[i], end = c.cuts[i + 1];
            // For the cut at 410, skip is 10 and aligned is 400, the start of the block that holds
            // the first wanted byte.
            const int64_t skip = offset % 16, aligned = offset - skip;
            // In CBC each block needs the cipher block before it, so the range starts one block
            // early, at 384 for the cut at 410. A segment in the first block has no such
            // predecessor and uses the key's own IV.
            const int64_t start = aligned != 0 ? aligned - 16 : 0;
            // Extends the end to a whole block: a segment from 0 to 410 gets pad 6 and is read up
            // to 416. The outer remainder turns 16 into 0 when the end is already on a block.
            const int64_t pad = (16 - (end - start) % 16) % 16;
            const int64_t stop = std::min<int64_t>(end + pad, int64_t(encrypted.size()));
            MemorySource input(Bytes(encrypted.begin() + start, encrypted.begin() + stop), 100);
            SegmentDecryptor d(nullptr);
            Key* key = new Key;
            key->SetLeadingIVBlock(aligned != 0);
            key->SetTrim(int32_t(skip), int32_t(pad));
            d.SetKey(key);
            key->Release();
            // True for the last segment alone, since only the end of the resource carries cipher
            // padding. Elsewhere the last block is ordinary data and must not be shortened as if
            // it were padded.
            d.SetEndsResource(i + 2 == c.cuts.size());
            input.Attach(&d);
            EngineStatus last = kSuccess;
            const Bytes got = Pull(d, 188, &last);
            EXPECT_EQ(last, kEof) << "segment " << i;
            // The last cut counts encrypted bytes, 1008, while the plain data ends at 1000.
            const int64_t plainEnd = std::min<int64_t>(end, int64_t(plain.size()));
            EXPECT_EQ(got, Bytes(plain.begin() + offset, plain.begin() + plainEnd)) << "segment " << i;
            joined.insert(joined.end(), got.begin(), got.end());
            input.Detach(&d);
        }
        // Shows that neighbouring segments neither overlap nor leave a gap.
        EXPECT_EQ(joined, plain);
    }
}

// A SAMPLE-AES sample whose IV buffer is shorter than a block: its bytes
// followed by zeros are the IV.
TEST(SegmentDecryptor, ShortSampleIvIsPaddedWithZeros) {
    ScratchDir dir;
    const Bytes plain = Pattern(32);
    std::ofstream(dir.File("plain"), std::ios::binary).write(reinterpret_cast<const char*>(plain.data()), 32);
    int status = 0;
    // Given only 8 bytes of IV, openssl fills the rest with zeros itself, which makes it a fair
    // reference here.
    RunCommand(std::string("openssl enc -aes-128-cbc -nopad -K ") + kKeyHex +
                   " -iv 0102030405060708 -in '" + dir.File("plain") + "' -out '" + dir.File("enc") + "'",
               &status);
    ASSERT_EQ(status, 0);
    Bytes payload = ReadFile(dir.File("enc"));
    ASSERT_EQ(payload.size(), 32u);
    MediaSample* s = CreateMediaSample(nullptr, kMediaAudio, kSampleFrame, 0, payload.data(), int32_t(payload.size()));
    // No ranges are added, and the whole payload is expected to be decrypted.
    s->flags = kSampleFlagEncrypted;
    const Bytes key = FromHex(kKeyHex);
    memcpy(s->keyId, key.data(), 16);
    s->keyIdLength = 16;
    Bytes iv = FromHex("0102030405060708");
    s->ivBytes = iv.data();
    s->ivLength = int32_t(iv.size());
    SegmentDecryptor::DecryptSample(s, kDecryptSampleAES);
    EXPECT_EQ(s->flags & kSampleFlagEncrypted, 0);
    EXPECT_EQ(Bytes(s->data, s->data + 32), plain);
    s->ivBytes = nullptr;
    s->ivLength = 0;
    s->Release();
}

}  // namespace
