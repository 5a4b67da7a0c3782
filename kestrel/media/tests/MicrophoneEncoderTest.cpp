// The microphone's audio messages per codec: their sizes and first bytes, the G.711 bytes
// against the companding laws, and Speex streams the Speex decoder reads back, with quiet
// frames coded from the comfort noise.
#include <gtest/gtest.h>

#include <speex/speex.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kestrel/media/codecs/G711.h"
#include "kestrel/media/microphone/MicrophoneEncoder.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace {

std::vector<int16_t> Tone(int32_t n, int32_t rate, double amplitude = 8000)
{
    std::vector<int16_t> s{};
    s.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i)
        s[size_t(i)] = int16_t(amplitude * std::sin(2 * M_PI * 440 * i / rate));
    return s;
}

std::vector<int16_t> Noise()
{
    std::vector<int16_t> n(MicrophoneEncoder::kNoiseValues);
    for (size_t i = 0; i < n.size(); ++i)
        n[i] = int16_t(int32_t(i % 5) - 2);
    return n;
}

}  // namespace

TEST(MicrophoneEncoder, NellymoserMessagesCarryOneFrameForEach256Samples)
{
    struct Case {
        int32_t word, samples;
        uint32_t bytes;
    };
    for (const Case& k : {Case{0x52, 256, 65}, Case{0x42, 768, 193}, Case{0x6E, 2048, 513}, Case{0x66, 512, 129}}) {
        MicrophoneEncoder e;
        std::vector<int16_t> s = Tone(k.samples, 8000);
        std::unique_ptr<RtmpMessage> m(e.Encode(s.data(), k.samples, k.word, {}, nullptr, 1234));
        ASSERT_TRUE(m) << std::hex << k.word;
        EXPECT_EQ(m->DataSize(), k.bytes);
        EXPECT_EQ(m->Payload()[0], uint8_t(k.word));
        EXPECT_EQ(m->TypeByte(), 8);
    }
}

TEST(MicrophoneEncoder, G711BytesFollowTheCompandingLaws)
{
    MicrophoneEncoder e;
    MicrophoneCodecParams p;
    p.framesPerPacket = 2;
    std::vector<int16_t> s = Tone(160, 8000, 20000);
    std::unique_ptr<RtmpMessage> mu(e.Encode(s.data(), 160, 0x82, p, nullptr, 0));
    ASSERT_TRUE(mu);
    ASSERT_EQ(mu->DataSize(), 161u);
    EXPECT_EQ(mu->Payload()[0], 0x82);
    std::unique_ptr<RtmpMessage> a(e.Encode(s.data(), 160, 0x72, p, nullptr, 0));
    ASSERT_TRUE(a);
    for (int i = 0; i < 160; ++i) {
        EXPECT_EQ(mu->Payload()[i + 1], codecs::G711::LinearToMuLaw(s[size_t(i)])) << i;
        EXPECT_EQ(a->Payload()[i + 1], codecs::G711::LinearToALaw(s[size_t(i)])) << i;
    }
    // Linear PCM and ADPCM make no message.
    EXPECT_EQ(e.Encode(s.data(), 160, 0x02, p, nullptr, 0), nullptr);
    EXPECT_EQ(e.Encode(s.data(), 160, 0x12, p, nullptr, 0), nullptr);
}

TEST(MicrophoneEncoder, SpeexStreamsDecodeAndQuietFramesBecomeComfortNoise)
{
    MicrophoneCodecParams p;
    p.framesPerPacket = 2;
    p.rateKHz = 16;
    p.noiseSuppressionLevel = 0;  // no preprocessing: the tone goes in as it is
    const std::vector<int16_t> noise = Noise();
    MicrophoneEncoder e;
    std::vector<int16_t> tone = Tone(640, 16000);
    std::unique_ptr<RtmpMessage> m(e.Encode(tone.data(), 640, 0xB2, p, noise.data(), 0));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Payload()[0], 0xB2);
    ASSERT_GT(m->DataSize(), 2u);
    // The Speex decoder reads two wide-band frames of 320 samples back.
    void* dec = speex_decoder_init(&speex_wb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    speex_bits_read_from(&bits, reinterpret_cast<const char*>(m->Payload() + 1), int(m->DataSize() - 1));
    std::vector<int16_t> out(320);
    int frames = 0;
    while (speex_decode_int(dec, &bits, out.data()) == 0)
        ++frames;
    EXPECT_EQ(frames, 2);
    speex_bits_destroy(&bits);
    speex_decoder_destroy(dec);

    // Digital silence is coded as the noise table, so it differs from coding the zeros.
    std::vector<int16_t> silence(640, 0), noiseFrames(640);
    for (size_t i = 0; i < 640; ++i)
        noiseFrames[i] = noise[i % 320];
    MicrophoneEncoder quiet, plain;
    std::unique_ptr<RtmpMessage> q(quiet.Encode(silence.data(), 640, 0xB2, p, noise.data(), 0));
    std::unique_ptr<RtmpMessage> n(plain.Encode(noiseFrames.data(), 640, 0xB2, p, noise.data(), 0));
    ASSERT_TRUE(q && n);
    EXPECT_EQ(std::vector<uint8_t>(q->Payload(), q->Payload() + q->DataSize()),
              std::vector<uint8_t>(n->Payload(), n->Payload() + n->DataSize()));
    EXPECT_EQ(silence[0], noise[0]);  // the frame was replaced in place
    // With noise suppression the preprocessor runs and the stream still decodes.
    p.noiseSuppressionLevel = -30;
    std::vector<int16_t> tone2 = Tone(640, 16000);
    std::unique_ptr<RtmpMessage> s(e.Encode(tone2.data(), 640, 0xB2, p, noise.data(), 0));
    ASSERT_TRUE(s);
    EXPECT_GT(s->DataSize(), 2u);
}
