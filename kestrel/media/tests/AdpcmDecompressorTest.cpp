// ADPCM streams written here with the standard step algorithm, decoded through the sound
// decoder interface and compared sample by sample with the writer's own reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"

#include "kestrel/media/netstream/sound/AdpcmDecompressor.h"
#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"
#include "kestrel/media/sound/SoundDescriptor.h"

namespace {

constexpr int32_t kBlock = AdpcmDecompressor::kBlockFrames;
constexpr uint32_t kAdpcm44 = SoundDecompressor::kCodecAdpcm | (3u << 2) | SoundDescriptor::kSixteenBit;

class AdpcmBitWriter {
public:
    void Put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0)
                bytes.push_back(0);
            bytes.back() = uint8_t(bytes.back() | (((value >> i) & 1u) << (7 - used_ % 8)));
            ++used_;
        }
    }
    std::vector<uint8_t> bytes;

private:
    size_t used_ = 0;
};

// The decoder's reconstruction of one code, written out from the format's description.
int32_t Reconstruct(int32_t code, int bits, int32_t* sample, int32_t* index)
{
    const int32_t step = AdpcmDecompressor::kSteps[*index];
    int32_t delta = step >> (bits - 1);
    for (int k = bits - 2; k >= 0; --k)
        if (code & (1 << k))
            delta += step >> (bits - 2 - k);
    *sample += (code & (1 << (bits - 1))) ? -delta : delta;
    *sample = std::min(32767, std::max(-32768, *sample));
    *index = std::min(88, std::max(0, *index + AdpcmDecompressor::IndexTable(bits)[code & ((1 << (bits - 1)) - 1)]));
    return *sample;
}

// A stream of `frames` frames of the given channels (interleaved `signal`), and the samples a
// decoder must give for it.
struct Encoded {
    std::vector<uint8_t> bytes;
    std::vector<int16_t> expected;
};

Encoded EncodeAdpcm(const std::vector<int16_t>& signal, int channels, int bits)
{
    AdpcmBitWriter w;
    w.Put(uint32_t(bits - 2), 2);
    Encoded e;
    int32_t sample[2] = {}, index[2] = {};
    const size_t frames = signal.size() / size_t(channels);
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const int32_t target = signal[f * size_t(channels) + size_t(c)];
            if (f % kBlock == 0) {
                sample[c] = target;
                w.Put(uint32_t(uint16_t(target)), 16);
                w.Put(uint32_t(index[c]), 6);
            } else {
                // Successive approximation of the difference, highest magnitude bit first.
                const int32_t step = AdpcmDecompressor::kSteps[index[c]];
                int32_t diff = target - sample[c];
                int32_t code = 0;
                if (diff < 0) {
                    code = 1 << (bits - 1);
                    diff = -diff;
                }
                for (int k = bits - 2; k >= 0; --k) {
                    const int32_t part = step >> (bits - 2 - k);
                    if (diff >= part) {
                        code |= 1 << k;
                        diff -= part;
                    }
                }
                w.Put(uint32_t(code), bits);
                Reconstruct(code, bits, &sample[c], &index[c]);
            }
            e.expected.push_back(int16_t(sample[c]));
        }
    }
    e.bytes = std::move(w.bytes);
    return e;
}

// Left a slow sine, right a faster one of another level: the channels never agree.
std::vector<int16_t> AdpcmSignal(size_t frames, int channels)
{
    std::vector<int16_t> s;
    for (size_t f = 0; f < frames; ++f) {
        s.push_back(int16_t(12000 * std::sin(double(f) * 0.01)));
        if (channels == 2)
            s.push_back(int16_t(-20000 * std::sin(double(f) * 0.07) + 500));
    }
    return s;
}

SoundDescriptor Descriptor(const std::vector<uint8_t>& bytes, int channels, size_t length)
{
    SoundDescriptor d;
    d.flags = kAdpcm44 | (channels == 2 ? SoundDescriptor::kStereo : 0);
    d.data = bytes.data();
    d.dataLength = int32_t(length);
    return d;
}

// Decodes in calls of `chunk` frames until the data ends, keeping at most `keep` samples: the
// stream does not know its frame count, so the padding bits of its last byte decode too
// (the sound's sample count is what stops the mixer there).
std::vector<int16_t> DecodeAdpcm(AdpcmDecompressor& dec, int channels, int32_t chunk, size_t keep)
{
    std::vector<int16_t> out;
    for (;;) {
        std::vector<int16_t> buf(size_t(chunk * channels));
        const int32_t got = dec.Decompress(reinterpret_cast<uint8_t*>(buf.data()), chunk, nullptr);
        out.insert(out.end(), buf.begin(), buf.begin() + got * channels);
        if (got < chunk || out.size() >= keep) {
            out.resize(std::min(out.size(), keep));
            return out;
        }
    }
}

}  // namespace

TEST(AdpcmDecompressor, HandComputedCodes)
{
    struct Case {
        const char* name;
        int bits;
        int16_t first;
        int index;
        std::vector<int> codes;
        std::vector<int16_t> samples;  // after the first
    } cases[] = {
        // step 7: 3 + 7 up; step 9: 4 + 9 down; step 11: 5 up.
        {"2-bit", 2, 0, 0, {1, 3, 0}, {10, -3, 2}},
        // step 7: 7 + 3 + 1 up; step 11: 11 + 5 + 2 down; step 16: 4 up.
        {"3-bit", 3, 100, 0, {3, 7, 0}, {111, 93, 97}},
        // step 7: 7 + 3 + 1 + 0 up; step 16: 16 + 8 + 4 + 2 down.
        {"4-bit", 4, 0, 0, {7, 15}, {11, -19}},
        // step 19: only the sign, 1 down; step 17: 17 + 1 up.
        {"5-bit", 5, -50, 10, {16, 8}, {-51, -33}},
        {"saturates high, index stays at 88", 4, 32700, 88, {7, 7}, {32767, 32767}},
        {"saturates low", 3, -32760, 0, {7, 3}, {-32768, -32750}},
    };
    for (const Case& c : cases) {
        AdpcmBitWriter w;
        w.Put(uint32_t(c.bits - 2), 2);
        w.Put(uint16_t(c.first), 16);
        w.Put(uint32_t(c.index), 6);
        for (int code : c.codes)
            w.Put(uint32_t(code), c.bits);
        SoundDescriptor d = Descriptor(w.bytes, 1, w.bytes.size());
        AdpcmDecompressor dec(nullptr);
        dec.Setup(&d, true, 0);
        std::vector<int16_t> out = DecodeAdpcm(dec, 1, 64, c.codes.size() + 1);
        std::vector<int16_t> want{c.first};
        want.insert(want.end(), c.samples.begin(), c.samples.end());
        EXPECT_EQ(out, want) << c.name;
    }
}

TEST(AdpcmDecompressor, EncodedStreamsOfEveryCodeSizeAcrossABlockBoundary)
{
    const size_t kFrames = size_t(kBlock) + 1500;
    for (int channels : {1, 2}) {
        for (int bits = 2; bits <= 5; ++bits) {
            Encoded e = EncodeAdpcm(AdpcmSignal(kFrames, channels), channels, bits);
            SoundDescriptor d = Descriptor(e.bytes, channels, e.bytes.size());
            AdpcmDecompressor dec(nullptr);
            dec.Setup(&d, true, 0);
            std::vector<int16_t> out = DecodeAdpcm(dec, channels, 777, e.expected.size());
            ASSERT_EQ(out.size(), e.expected.size()) << bits << " bits, " << channels;
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], e.expected[i]) << bits << " bits, " << channels << " channels, sample " << i;
            // Each block opens on its stored sample exactly; left and right stay apart.
            const std::vector<int16_t> signal = AdpcmSignal(kFrames, channels);
            for (int c = 0; c < channels; ++c) {
                const size_t at = size_t(kBlock) * size_t(channels) + size_t(c);
                EXPECT_EQ(out[at], signal[at]) << bits << " bits, channel " << c;
            }
            EXPECT_EQ(dec.GetStatus(), 4);
        }
    }
}

TEST(AdpcmDecompressor, SkippingLandsWhereDecodingWould)
{
    const size_t kFrames = 3 * size_t(kBlock) + 700;
    struct Case {
        int channels, bits;
        std::vector<int32_t> skips;  // skipped in turn before decoding the rest
    } cases[] = {
        {1, 4, {2 * kBlock}},             // whole blocks from the start
        {2, 3, {10, 2 * kBlock + 5}},     // into a block, then past two more
        {2, 5, {kBlock - 1, 1, kBlock}},  // up to the boundary, onto it, one block on
        {1, 2, {kBlock + 100}},
    };
    for (const Case& c : cases) {
        Encoded e = EncodeAdpcm(AdpcmSignal(kFrames, c.channels), c.channels, c.bits);
        SoundDescriptor d = Descriptor(e.bytes, c.channels, e.bytes.size());
        AdpcmDecompressor dec(nullptr);
        dec.Setup(&d, true, 0);
        size_t skipped = 0;
        for (int32_t s : c.skips) {
            EXPECT_EQ(dec.Decompress(nullptr, s, nullptr), s);
            skipped += size_t(s);
        }
        std::vector<int16_t> want(e.expected.begin() + std::ptrdiff_t(skipped * size_t(c.channels)), e.expected.end());
        std::vector<int16_t> out = DecodeAdpcm(dec, c.channels, 1000, want.size());
        EXPECT_EQ(out, want) << c.bits << " bits, " << c.channels;
    }
}

TEST(AdpcmDecompressor, TruncatedDataGivesTheWholeFrames)
{
    // Mono 4-bit: the code size and header take 24 bits, then four bits a frame.
    // Stereo 3-bit: 2 + 44 bits of headers, then six bits a frame.
    const size_t kFrames = size_t(kBlock) + 10;
    struct Case {
        const char* name;
        int channels, bits;
        size_t length;  // bytes kept
        size_t frames;  // frames that come out
    } cases[] = {
        {"empty", 1, 4, 0, 0},
        {"code size only", 1, 4, 1, 0},
        {"mid-header", 1, 4, 2, 0},
        {"header only", 1, 4, 3, 1},
        {"mid-frame", 1, 4, 5, 5},
        {"stereo mid-header of the right channel", 2, 3, 4, 0},
        {"stereo mid-frame", 2, 3, 9, 5},  // 72 bits: 46 + 4 x 6, then part of a left code
        {"mid-header of the second block", 1, 2, (24 + 2 * 4095 + 12) / 8, size_t(kBlock)},
    };
    for (const Case& c : cases) {
        Encoded e = EncodeAdpcm(AdpcmSignal(kFrames, c.channels), c.channels, c.bits);
        SoundDescriptor d = Descriptor(e.bytes, c.channels, c.length);
        AdpcmDecompressor dec(nullptr);
        dec.Setup(&d, true, 0);
        std::vector<int16_t> want(e.expected.begin(), e.expected.begin() + std::ptrdiff_t(c.frames * size_t(c.channels)));
        std::vector<int16_t> out = DecodeAdpcm(dec, c.channels, 512, e.expected.size());
        EXPECT_EQ(out, want) << c.name;
        EXPECT_EQ(dec.GetStatus(), 4) << c.name;
        // A skip past the end stops there; nothing more comes.
        EXPECT_EQ(dec.Decompress(nullptr, 3 * kBlock, nullptr), 3 * kBlock) << c.name;
        int16_t buf[2];
        EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(buf), 1, nullptr), 0) << c.name;
    }
}

TEST(AdpcmDecompressor, NewDataRestartsTheStream)
{
    // Stream blocks arrive one descriptor at a time, each its own stream with its code size.
    Encoded a = EncodeAdpcm(AdpcmSignal(300, 2), 2, 5);
    Encoded b = EncodeAdpcm(AdpcmSignal(200, 2), 2, 2);
    AdpcmDecompressor dec(nullptr);
    SoundDescriptor da = Descriptor(a.bytes, 2, a.bytes.size());
    dec.Setup(&da, true, 0);
    std::vector<int16_t> buf(200);
    ASSERT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(buf.data()), 100, nullptr), 100);
    SoundDescriptor db = Descriptor(b.bytes, 2, b.bytes.size());
    dec.Setup(&db, true, 0);
    EXPECT_EQ(DecodeAdpcm(dec, 2, 64, b.expected.size()), b.expected);
}

TEST(AdpcmDecompressor, RefusesWhatTheFormatCannotHold)
{
    // Code sizes outside 2 to 5 bits have no index table: a code of them changes nothing.
    for (int bits : {0, 1, 6, 7, 16}) {
        int32_t sample = 5, index = 3;
        EXPECT_EQ(AdpcmDecompressor::IndexTable(bits), nullptr) << bits;
        EXPECT_FALSE(AdpcmDecompressor::ApplyCode(1, bits, &sample, &index)) << bits;
        EXPECT_EQ(sample, 5);
        EXPECT_EQ(index, 3);
    }
    // 8-bit descriptors and no data decode nothing.
    Encoded e = EncodeAdpcm(AdpcmSignal(100, 1), 1, 4);
    SoundDescriptor d = Descriptor(e.bytes, 1, e.bytes.size());
    d.flags &= ~SoundDescriptor::kSixteenBit;
    AdpcmDecompressor dec(nullptr);
    dec.Setup(&d, true, 0);
    int16_t buf[16];
    EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(buf), 16, nullptr), 0);
    SoundDescriptor none = Descriptor(e.bytes, 1, 0);
    none.data = nullptr;
    dec.Setup(&none, true, 0);
    EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(buf), 16, nullptr), 0);
}

TEST(AdpcmDecompressor, TheFactoryBuildsItForFormatOne)
{
    std::unique_ptr<SoundDecompressor> d(CreateBuiltinSoundDecompressor(SoundDecompressor::kCodecAdpcm, nullptr));
    EXPECT_NE(dynamic_cast<AdpcmDecompressor*>(d.get()), nullptr);
    SoundDecompressorCache cache;
    cache.Init(nullptr);
    EXPECT_NE(dynamic_cast<AdpcmDecompressor*>(cache.Get(SoundDecompressor::kCodecAdpcm, true)), nullptr);
}

TEST(AdpcmDecompressor, RandomBytesNeverWritePastTheRequest)
{
    // Any bytes are a stream of some code size; requests of every size, decoding and
    // skipping, stay inside their room and report no more than asked.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    constexpr int16_t kSentinel = 0x7A7A;
    for (int round = 0; round < 200; ++round) {
        const int channels = 1 + round % 2;
        std::vector<uint8_t> bytes(next() % 3000);
        for (uint8_t& b : bytes)
            b = uint8_t(next());
        SoundDescriptor d = Descriptor(bytes, channels, bytes.size());
        AdpcmDecompressor dec(nullptr);
        dec.Setup(&d, true, 0);
        for (int call = 0; call < 20; ++call) {
            const int32_t frames = int32_t(next() % 5000) - 100;
            if (next() % 3 == 0) {
                EXPECT_EQ(dec.Decompress(nullptr, frames, nullptr), std::max(frames, 0));
                continue;
            }
            std::vector<int16_t> out(size_t(std::max(frames, 0) * channels) + 16, kSentinel);
            const int32_t got = dec.Decompress(reinterpret_cast<uint8_t*>(out.data()), frames, nullptr);
            ASSERT_GE(got, 0);
            ASSERT_LE(got, std::max(frames, 0));
            for (size_t i = size_t(got * channels); i < out.size(); ++i)
                ASSERT_EQ(out[i], kSentinel) << round << " " << call << " " << i;
        }
    }
}

namespace {

std::vector<uint8_t> AdpcmFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// ffmpeg's own ADPCM files (each tag's packet decoded as the stream decodes it) give ffmpeg's
// decode of them sample for sample, mono and stereo.
TEST(AdpcmDecompressor, FfmpegsFilesDecodeAsFfmpegDecodesThem)
{
    kestrel::testing::ScratchFolder dir;
    for (int channels : {1, 2}) {
        const std::string flv = dir / "adpcm.flv", raw = dir / "adpcm.raw";
        const std::string make = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=22050' -f lavfi -i "
                                 "'sine=frequency=1250:sample_rate=22050' -filter_complex amerge -t 2 -ac " +
                                 std::to_string(channels) + " -c:a adpcm_swf -ar 22050 '" + flv + "'";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + flv + "' -f s16le '" + raw + "'").c_str()), 0);
        const std::vector<uint8_t> file = AdpcmFileBytes(flv), reference = AdpcmFileBytes(raw);
        std::vector<int16_t> want(reference.size() / 2);
        std::memcpy(want.data(), reference.data(), want.size() * 2);
        std::vector<int16_t> got;
        for (size_t at = 13; at + 11 <= file.size();) {
            const uint8_t* h = file.data() + at;
            const size_t size = size_t(h[1]) << 16 | size_t(h[2]) << 8 | h[3];
            if (at + 11 + size > file.size()) break;
            if (h[0] == 8 && size > 1) {
                std::vector<uint8_t> packet(h + 12, h + 11 + size);
                SoundDescriptor d = Descriptor(packet, channels, packet.size());
                AdpcmDecompressor dec(nullptr);
                dec.Setup(&d, true, 0);
                const int32_t frames = AdpcmDecompressor::PacketFrames(packet.data(), int32_t(packet.size()), channels);
                const std::vector<int16_t> out = DecodeAdpcm(dec, channels, 1000, size_t(frames * channels));
                got.insert(got.end(), out.begin(), out.end());
            }
            at += 11 + size + 4;
        }
        ASSERT_EQ(got.size(), want.size()) << channels;
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << channels << " channels, sample " << i;
    }
}
