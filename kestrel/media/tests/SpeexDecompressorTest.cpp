// Speex through the sound decoder interface against ffmpeg's decode of the same packets,
// the factory and its cache, and the sample capacity of a block of data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/tests/AacTestSupport.h"
#include "kestrel/media/netstream/sound/G711Decompressor.h"
#include "kestrel/media/netstream/sound/NellymoserDecompressor.h"
#include "kestrel/media/netstream/sound/PcmDecompressor.h"
#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"
#include "kestrel/media/netstream/sound/AacSoundDecompressor.h"
#include "kestrel/media/netstream/sound/SpeexDecompressor.h"
#include "kestrel/media/sound/SoundDescriptor.h"

using namespace codecs;

namespace {

using aactest::ReadFile;
using aactest::ReadS16;
using aactest::SnrDb;
using kestrel::testing::ScratchFolder;

bool RunQuietly(const std::string& command)
{
    return aactest::Run(command + " >/dev/null 2>&1");
}
constexpr int32_t kFrame = SpeexDecompressor::kFrameSamples;

// The audio packets of an FLV file: each audio tag's body after its format byte.
std::vector<std::vector<uint8_t>> FlvAudioPackets(const std::vector<uint8_t>& flv)
{
    std::vector<std::vector<uint8_t>> packets;
    size_t at = 9 + 4; // file header, first previous-tag size
    while (at + 11 <= flv.size()) {
        const uint8_t type = flv[at];
        const size_t size = size_t(flv[at + 1]) << 16 | size_t(flv[at + 2]) << 8 | flv[at + 3];
        const size_t body = at + 11;
        if (body + size > flv.size())
            break;
        if (type == 8 && size > 1)
            packets.emplace_back(flv.begin() + long(body) + 1, flv.begin() + long(body + size));
        at = body + size + 4;
    }
    return packets;
}

struct Encoded {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int16_t> reference; // ffmpeg's decode of the same packets
};

// A sox sweep, Speex-encoded by ffmpeg (`framesPerPacket` frames in each packet) and decoded
// back by ffmpeg.
Encoded EncodeSpeex(const ScratchFolder& dir, int framesPerPacket)
{
    Encoded e;
    const std::string wav = dir / "in.wav", flv = dir / "out.flv", raw = dir / "ref.raw";
    EXPECT_TRUE(RunQuietly("sox -D -R -n -r 16000 -c 1 -b 16 '" + wav + "' synth 1 sine 200-3200 vol 0.5"));
    EXPECT_TRUE(RunQuietly("ffmpeg -nostdin -y -i '" + wav + "' -c:a libspeex -ar 16000 -ac 1 -frames_per_packet "
                    + std::to_string(framesPerPacket) + " '" + flv + "'"));
    EXPECT_TRUE(RunQuietly("ffmpeg -nostdin -y -c:a libspeex -i '" + flv + "' -f s16le '" + raw + "'"));
    e.packets = FlvAudioPackets(ReadFile(flv));
    e.reference = ReadS16(raw);
    return e;
}

SoundDescriptor SpeexBlock(const std::vector<uint8_t>& bytes)
{
    SoundDescriptor d;
    d.flags = SoundDecompressor::kCodecSpeex | SoundDescriptor::kSixteenBit | (3u << 2);
    d.data = bytes.data();
    d.dataLength = int32_t(bytes.size());
    return d;
}

// Every packet attached in turn and pulled `chunk` samples at a time until it gives no more.
std::vector<int16_t> DecodeSpeexPackets(const std::vector<std::vector<uint8_t>>& packets, int32_t chunk)
{
    SpeexDecompressor dec(nullptr);
    std::vector<int16_t> out;
    std::vector<int16_t> buffer(static_cast<size_t>(chunk));
    for (const auto& p : packets) {
        SoundDescriptor d = SpeexBlock(p);
        dec.Setup(&d, false, 0);
        // A packet holds fewer frames than it has bytes: a decoder that never runs dry fails
        // here instead of looping.
        const size_t bound = out.size() + p.size() * size_t(kFrame);
        while (out.size() <= bound) {
            int32_t n = dec.Decompress(reinterpret_cast<uint8_t*>(buffer.data()), chunk, nullptr);
            out.insert(out.end(), buffer.begin(), buffer.begin() + n);
            if (n < chunk)
                break;
        }
    }
    return out;
}

// Both decodes run the same library with the same enhancement on the same packets: the
// samples agree exactly.
TEST(SpeexDecompressor, MatchesFfmpegDecodeOfTheSamePackets)
{
    ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    for (int framesPerPacket : {1, 3}) {
        Encoded e = EncodeSpeex(dir, framesPerPacket);
        ASSERT_FALSE(e.packets.empty());
        ASSERT_FALSE(e.reference.empty());
        std::vector<int16_t> ours = DecodeSpeexPackets(e.packets, 4096);
        ASSERT_EQ(ours.size(), e.reference.size()) << framesPerPacket;
        EXPECT_EQ(SnrDb(e.reference, ours), INFINITY) << framesPerPacket << " frames per packet";
    }
}

// A block of several frames is read once per attach: pulling it a sample at a time gives
// what pulling it whole gives.
TEST(SpeexDecompressor, ChunkingGivesTheSameSamples)
{
    ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    Encoded e = EncodeSpeex(dir, 3);
    const std::vector<int16_t> whole = DecodeSpeexPackets(e.packets, 1 << 16);
    for (int32_t chunk : {1, 7, 100, kFrame, 1000})
        EXPECT_EQ(DecodeSpeexPackets(e.packets, chunk), whole) << "chunk " << chunk;
}

TEST(SpeexDecompressor, LeftoverBitsOfAnUndecodableBlockAreDropped)
{
    ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    Encoded e = EncodeSpeex(dir, 1);
    // Enough real frames back to back to leave more than 10000 bits after the first.
    std::vector<uint8_t> block;
    for (const auto& p : e.packets)
        if (block.size() * 8 <= size_t(SpeexDecompressor::kMaxLeftoverBits) + 2000)
            block.insert(block.end(), p.begin(), p.end());
    SpeexDecompressor dec(nullptr);
    SoundDescriptor d = SpeexBlock(block);
    dec.Setup(&d, false, 0);
    std::vector<int16_t> out(size_t(kFrame) * 100);
    EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(out.data()), 1, nullptr), 1);
    // The rest of the first frame is handed out, then nothing: the bits are gone.
    EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(out.data()), kFrame * 100, nullptr), kFrame - 1);
}

TEST(SpeexDecompressor, ConcealmentAndActivity)
{
    ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    Encoded e = EncodeSpeex(dir, 1);
    SpeexDecompressor dec(nullptr);
    ASSERT_TRUE(dec.IsReady());
    std::vector<int16_t> out(kFrame * 2);
    SoundDescriptor d = SpeexBlock(e.packets[10]);
    dec.Setup(&d, false, 0);
    EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(out.data()), kFrame, nullptr), kFrame);
    const int32_t activity = dec.ActivityLevel();
    EXPECT_GE(activity, 0);
    EXPECT_LE(activity, 100);
    // A lost packet: at most the room given is written, the rest of the frame follows.
    EXPECT_EQ(dec.Conceal(out.data(), 100), 100);
    EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(out.data()), kFrame, nullptr), kFrame - 100);
    EXPECT_EQ(dec.Conceal(out.data(), 5000), kFrame);
}

TEST(SpeexDecompressor, DamagedPacketsNeverCrash)
{
    ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    Encoded e = EncodeSpeex(dir, 2);
    std::mt19937 random(7);
    SpeexDecompressor dec(nullptr);
    std::vector<int16_t> out(kFrame * 8);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> p = e.packets[size_t(round) % e.packets.size()];
        switch (round % 4) {
        case 0: // bit flips
            for (int i = 0; i < 8; ++i)
                p[random() % p.size()] ^= uint8_t(1u << (random() % 8));
            break;
        case 1: // truncated
            p.resize(random() % p.size());
            break;
        case 2: // garbage
            for (auto& b : p)
                b = uint8_t(random());
            break;
        default: // garbage of any length
            p.assign(random() % 3000, 0);
            for (auto& b : p)
                b = uint8_t(random());
            break;
        }
        SoundDescriptor d = SpeexBlock(p);
        dec.Setup(&d, false, 0);
        int32_t n = dec.Decompress(reinterpret_cast<uint8_t*>(out.data()), int32_t(out.size()), nullptr);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, int32_t(out.size()));
    }
}

TEST(SoundDecompressorFactory, CodecsAndCache)
{
    struct Case {
        int32_t codec;
        const char* kind; // null: none
        int slot;
    } cases[] = {
        {SoundDecompressor::kCodecNellymoser16k, "nellymoser", SoundDecompressorCache::kNellymoser},
        {SoundDecompressor::kCodecNellymoser8k, "nellymoser", SoundDecompressorCache::kNellymoser},
        {SoundDecompressor::kCodecNellymoser, "nellymoser", SoundDecompressorCache::kNellymoser},
        {SoundDecompressor::kCodecAlaw, "g711", SoundDecompressorCache::kG711},
        {SoundDecompressor::kCodecMulaw, "g711", SoundDecompressorCache::kG711},
        {SoundDecompressor::kCodecSpeex, "speex", SoundDecompressorCache::kSpeex},
        {SoundDecompressor::kCodecPcm, "pcm", SoundDecompressorCache::kPcm},
        {SoundDecompressor::kCodecPcmLittleEndian, "pcm", SoundDecompressorCache::kPcm},
        {SoundDecompressor::kCodecAac, "aac", SoundDecompressorCache::kAac},
        {0x90, nullptr, -1},
        {0xC0, nullptr, -1},
    };
    for (const Case& c : cases) {
        std::unique_ptr<SoundDecompressor> d(CreateBuiltinSoundDecompressor(c.codec, nullptr));
        std::string kind = !d                                                  ? ""
                           : dynamic_cast<NellymoserDecompressor*>(d.get()) ? "nellymoser"
                           : dynamic_cast<G711Decompressor*>(d.get())       ? "g711"
                           : dynamic_cast<SpeexDecompressor*>(d.get())      ? "speex"
                           : dynamic_cast<PcmDecompressor*>(d.get())        ? "pcm"
                           : dynamic_cast<AacSoundDecompressor*>(d.get())   ? "aac"
                                                                            : "other";
        EXPECT_EQ(kind, c.kind ? c.kind : "") << c.codec;
        EXPECT_EQ(SoundDecompressorCache::SlotOf(c.codec), c.slot) << c.codec;
    }

    SoundDecompressorCache cache;
    cache.Init(nullptr);
    EXPECT_EQ(cache.Get(SoundDecompressor::kCodecSpeex, false), nullptr); // never built unasked
    SoundDecompressor* speex = cache.Get(SoundDecompressor::kCodecSpeex, true);
    ASSERT_NE(speex, nullptr);
    EXPECT_EQ(cache.Get(SoundDecompressor::kCodecSpeex, false), speex);
    SoundDecompressor* nelly = cache.Get(SoundDecompressor::kCodecNellymoser8k, true);
    EXPECT_EQ(cache.Get(SoundDecompressor::kCodecNellymoser, true), nelly); // one slot for all three
    EXPECT_EQ(cache.Get(0x90, true), nullptr);
    cache.Destroy();
    EXPECT_EQ(cache.Get(SoundDecompressor::kCodecSpeex, false), nullptr);
}

TEST(SoundDescriptor, ClampSampleCount)
{
    // Two MPEG-1 Layer III frames at 44100 Hz, 128 kbit/s (417 bytes each), a byte of junk
    // between them.
    std::vector<uint8_t> mp3(417 * 2 + 1, 0);
    for (size_t at : {size_t(0), size_t(418)}) {
        mp3[at] = 0xFF, mp3[at + 1] = 0xFB, mp3[at + 2] = 0x90, mp3[at + 3] = 0x00;
    }
    const std::vector<uint8_t> adpcm = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}; // 4-bit codes
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<uint8_t> data;
        int32_t sampleCount;
        double capacity;
        int32_t clamped;
    } cases[] = {
        {"pcm 16-bit stereo", 0x30 | 3u, std::vector<uint8_t>(403), 500, 100, 100},
        {"pcm 8-bit mono", 0x00, std::vector<uint8_t>(403), 50, 403, 50},
        {"adpcm 4-bit mono", 0x10 | 2u, adpcm, 100, 20, 20},
        {"adpcm 4-bit stereo", 0x10 | 3u, adpcm, 100, 10, 10},
        {"nellymoser", 0x60, std::vector<uint8_t>(64), 1000, 256, 256},
        {"mp3 at 44 kHz", 0x20 | (3u << 2), mp3, 5000, 2304, 2304},
        {"mp3 at 22 kHz", 0x20 | (2u << 2), mp3, 1000, 1152, 1000},
        {"mp3 cut inside a header", 0x20 | (3u << 2), std::vector<uint8_t>(mp3.begin(), mp3.begin() + 420), 5000, 1152, 1152},
        {"speex keeps its count", 0xB0, std::vector<uint8_t>(10), 5000, 0, 5000},
    };
    for (const Case& c : cases) {
        SoundDescriptor d;
        d.flags = c.flags;
        d.data = c.data.data();
        d.dataLength = int32_t(c.data.size());
        d.sampleCount = c.sampleCount;
        d.ClampSampleCount();
        EXPECT_DOUBLE_EQ(d.capacitySamples, c.capacity) << c.name;
        EXPECT_EQ(d.sampleCount, c.clamped) << c.name;
    }
}

} // namespace
