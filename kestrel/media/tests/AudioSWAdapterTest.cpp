// The pipeline's audio codec on FLV audio that ffmpeg writes from its own tones (AAC, MP3,
// Nellymoser at 8 and 22.05 kHz) and on G.711 packets: what it reports as its output, how many
// samples each packet yields (the voice codecs raised to the next standard rate, the others
// matching ffmpeg's own decode of the same file), AAC frames before the configuration dropped,
// and the first-packet state after a seek.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/tests/PlainVideoHost.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/media/video/AudioSWAdapter.h"

namespace audioadaptertest {
namespace {

using namespace KestrelVideo;
using videotest::FlvTag;
using videotest::ReadFile;
using videotest::ReadFlvTags;
using videotest::Shell;

Payload* Audio(std::vector<uint8_t> body, uint32_t time) {
    return new BytesPayload(Payload::kAudio, std::move(body), time);
}

struct Adapter {
    AudioSWAdapter* codec = static_cast<AudioSWAdapter*>(CreateAudioAdapter(nullptr));
    ~Adapter() { codec->Release(); }
    OutputFormat out{};
    bool Configure(uint32_t format, uint32_t rate, uint8_t channels) {
        StreamFormat f{};
        f.videoCodec = kNoCodec;
        f.audioFormat = format;
        f.mode = kModeFrameQueue;
        out = OutputFormat{};
        out.sampleRate = rate;
        out.channels = channels;
        out.bytesPerSample = 2;
        return codec->Configure(&f, &out);
    }
};

// Drains a whole stream of FLV audio tags; returns the PCM bytes.
std::vector<uint8_t> DecodeAll(AudioSWAdapter* codec, const std::vector<FlvTag>& tags, uint32_t capacity = 4096) {
    std::vector<uint8_t> pcm, area(capacity);
    for (const FlvTag& t : tags) {
        if (t.type != 8) continue;
        Payload* payload = Audio(t.body, t.time);
        int guard = 0;
        for (; !codec->Decode(payload, false) && guard < 100000; ++guard) {
            // Refused while a packet is pending: drain it first.
            AudioBlock block{area.data(), capacity, 0, 0};
            if (codec->PullAudio(&block) && block.byteCount)
                pcm.insert(pcm.end(), area.begin(), area.begin() + block.byteCount);
        }
        if (guard == 100000) {
            ADD_FAILURE() << "the codec never took the packet at " << t.time;
            payload->Release();
        }
        for (int guard = 0; guard < 100000; ++guard) {
            AudioBlock block{area.data(), capacity, 0, 0};
            const bool got = codec->PullAudio(&block);
            if (got && block.byteCount) {
                pcm.insert(pcm.end(), area.begin(), area.begin() + block.byteCount);
                continue;
            }
            if (!got) break;
        }
    }
    return pcm;
}

std::vector<FlvTag> AudioTags(const std::vector<FlvTag>& tags) {
    std::vector<FlvTag> audio;
    for (const FlvTag& t : tags)
        if (t.type == 8 && !t.body.empty()) audio.push_back(t);
    return audio;
}

TEST(AudioSWAdapter, RaisingTheRateInterpolatesInPlace) {
    // A stereo ramp: the raised frames keep the first value and rise evenly, channel by channel.
    std::vector<int16_t> samples(2 * 882, 0);
    for (int i = 0; i < 640; ++i) {
        samples[size_t(2 * i)] = int16_t(10 * i);
        samples[size_t(2 * i + 1)] = int16_t(-10 * i);
    }
    UpsampleLinear16(samples.data(), 640, 882, 2);
    EXPECT_EQ(0, samples[0]);
    for (int i = 1; i < 882; ++i) {
        // Past the last input frame the last value holds.
        const double expected = 10.0 * std::min(i * 640.0 / 882, 639.0);
        EXPECT_NEAR(expected, samples[size_t(2 * i)], 1.0) << i;
        EXPECT_NEAR(-expected, samples[size_t(2 * i + 1)], 1.0) << i;
    }
}

TEST(AudioSWAdapter, PullBeforeTheFirstPacketGivesNothing) {
    Adapter a;
    ASSERT_TRUE(a.Configure(32, 44100, 2));
    uint8_t area[64];
    AudioBlock block{area, sizeof area, 0, 0};
    EXPECT_FALSE(a.codec->PullAudio(&block));
}

TEST(AudioSWAdapter, ConfigureWantsTheFrameQueueMode) {
    AudioSWAdapter* codec = static_cast<AudioSWAdapter*>(CreateAudioAdapter(nullptr));
    StreamFormat f{};
    f.audioFormat = 32;
    f.mode = kModeDirect;
    OutputFormat out{44100, 2, 2, 0, 0, 0, 0, {}};
    EXPECT_FALSE(codec->Configure(&f, &out));
    f.audioFormat = 240;  // no decoder for it
    f.mode = kModeFrameQueue;
    EXPECT_FALSE(codec->Configure(&f, &out));
    codec->Release();
}

struct G711Case {
    const char* name;
    uint32_t format;
};

class G711Packets : public ::testing::TestWithParam<G711Case> {};

TEST_P(G711Packets, EightKilohertzBecomes11025) {
    Adapter a;
    ASSERT_TRUE(a.Configure(GetParam().format, 5512, 1));
    EXPECT_EQ(11025u, a.out.sampleRate);
    EXPECT_EQ(1u, a.out.voiceFlag);
    EXPECT_EQ(1u, a.out.outputValue);
    std::vector<uint8_t> packet(641);
    packet[0] = static_cast<uint8_t>(GetParam().format | 2);
    for (size_t i = 1; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 7);
    for (uint32_t capacity : {4096u, 300u}) {
        const std::vector<uint8_t> pcm = DecodeAll(a.codec, {FlvTag{8, 40, packet}}, capacity);
        EXPECT_EQ(882u * 2, pcm.size()) << capacity;
    }
}

INSTANTIATE_TEST_SUITE_P(Laws, G711Packets, ::testing::Values(G711Case{"ALaw", 112}, G711Case{"MuLaw", 128}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FileCase {
    const char* name;
    const char* encode;  // ffmpeg's options after the tone
    uint32_t format;
    uint32_t rate;  // as the stream announces it
    uint8_t channels;
    uint32_t outRate;  // what the codec reports
    double perPacket;  // frames per payload byte after the header (0: compare with ffmpeg)
};

class AudioFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(AudioFiles, DecodesEveryPacket) {
    const FileCase& c = GetParam();
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::string flv = dir / "tone.flv", raw = dir / "tone.raw";
    ASSERT_TRUE(Shell(std::string("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=330:sample_rate=") +
                      std::to_string(c.rate) + " -t 1 " + c.encode + " -f flv '" + flv + "'"));
    const std::vector<FlvTag> tags = AudioTags(ReadFlvTags(ReadFile(flv)));
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(c.format, tags[0].body[0] & 0xF0u);
    Adapter a;
    ASSERT_TRUE(a.Configure(c.format, c.rate, c.channels));
    EXPECT_EQ(c.outRate, a.out.sampleRate);
    const std::vector<uint8_t> pcm = DecodeAll(a.codec, tags);
    const size_t frameBytes = size_t(a.out.channels) * a.out.bytesPerSample;
    const size_t frames = pcm.size() / frameBytes;
    if (c.perPacket > 0) {
        size_t expected = 0;
        for (const FlvTag& t : tags) expected += static_cast<size_t>((t.body.size() - 1) * c.perPacket);
        EXPECT_EQ(expected, frames);
        return;
    }
    // ffmpeg's own decode of the same file, at the codec's output rate and channels.
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -i '" + flv + "' -f s16le -ac " + std::to_string(a.out.channels) +
                      " -ar " + std::to_string(a.out.sampleRate) + " '" + raw + "'"));
    const size_t reference = ReadFile(raw).size() / frameBytes;
    EXPECT_NEAR(static_cast<double>(reference), static_cast<double>(frames), 1152.0);
    // Not silence: the tone is there.
    int peak = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        peak = std::max(peak, std::abs(int(int16_t(pcm[i] | pcm[i + 1] << 8))));
    EXPECT_GT(peak, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AudioFiles,
    ::testing::Values(FileCase{"Aac", "-c:a aac -b:a 64k -ac 2", 160, 44100, 2, 44100, 0},
                      FileCase{"Mp3", "-c:a libmp3lame -b:a 64k -ac 2", 32, 44100, 2, 44100, 0},
                      FileCase{"NellymoserKeepsItsRate", "-c:a nellymoser", 96, 22050, 1, 22050, 4.0},
                      FileCase{"Nellymoser8kRaisedTo11025", "-c:a nellymoser", 80, 8000, 1, 11025, 0},
                      FileCase{"Adpcm", "-c:a adpcm_swf -ac 1", 16, 22050, 1, 22050, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioSWAdapter, AacFramesBeforeTheConfigurationAreDropped) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::string flv = dir / "aac.flv";
    ASSERT_TRUE(
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=44100 -t 0.3 -c:a aac -f flv '" + flv + "'"));
    std::vector<FlvTag> tags = AudioTags(ReadFlvTags(ReadFile(flv)));
    ASSERT_GE(tags.size(), 3u);
    ASSERT_EQ(0, tags[0].body[1]);  // the sequence header
    Adapter clean, stray;
    ASSERT_TRUE(clean.Configure(160, 44100, 2));
    ASSERT_TRUE(stray.Configure(160, 44100, 2));
    // A raw frame first: taken, and nothing comes of it.
    EXPECT_TRUE(DecodeAll(stray.codec, {tags[1]}).empty());
    // Then the stream as it is decodes as if the stray frame had never come.
    const std::vector<uint8_t> pcm = DecodeAll(stray.codec, tags);
    EXPECT_GE(pcm.size(), (tags.size() - 2) * 1024 * 4);
    EXPECT_EQ(DecodeAll(clean.codec, tags), pcm);
}

TEST(AudioSWAdapter, ASeekWaitsForTheNextPacket) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::string flv = dir / "mp3.flv";
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=44100 -t 0.5 -c:a libmp3lame -f flv '" +
                      flv + "'"));
    const std::vector<FlvTag> tags = AudioTags(ReadFlvTags(ReadFile(flv)));
    ASSERT_GE(tags.size(), 6u);
    Adapter a;
    ASSERT_TRUE(a.Configure(32, 44100, 1));
    EXPECT_FALSE(DecodeAll(a.codec, {tags[0], tags[1]}).empty());
    ASSERT_TRUE(a.codec->Decode(Audio(tags[2].body, tags[2].time), false));
    EXPECT_TRUE(a.codec->Seek(0));
    uint8_t area[4096];
    AudioBlock block{area, sizeof area, 0, 0};
    EXPECT_FALSE(a.codec->PullAudio(&block)) << "the packet before the seek is gone";
    // After the seek the decoder starts afresh (the first frame may lean on data before it).
    EXPECT_FALSE(DecodeAll(a.codec, {tags[3], tags[4], tags[5]}).empty());
}

}  // namespace
}  // namespace audioadaptertest
