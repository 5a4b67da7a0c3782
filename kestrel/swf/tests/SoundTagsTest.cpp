// Movies with sound tags played into a capture sink: the samples that come out of the mixer
// are what the cases check.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/media/sound/SoundPlayerLink.h"
#include "kestrel/media/tests/Mp3Tone.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/SoundCharacter.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/RecordingHost.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using swftest::SwfBuilder;
using swftest::Writer;

constexpr uint8_t kPcm44Mono16 = 0x3E;    // little-endian PCM, 44.1 kHz, 16-bit, mono
constexpr uint8_t kPcm11Mono8 = 0x34;     // little-endian PCM, 11 kHz, 8-bit, mono
constexpr uint8_t kMp344Mono = 0x2E;      // MP3, 44.1 kHz, 16-bit, mono
constexpr double kToneAmplitude = 10000, kToneRms = kToneAmplitude / 1.41421356;
constexpr uint8_t kAdpcm44Mono = 0x1E;    // ADPCM, 44.1 kHz, 16-bit, mono
constexpr uint8_t kSyncStop = 0x20, kSyncNoMultiple = 0x10;
constexpr uint8_t kHasLoops = 0x04, kHasInPoint = 0x01, kHasOutPoint = 0x02, kHasEnvelope = 0x08;

class SoundHost : public RecordingHost, public SoundPlayerLink {
public:
    SoundHost() { out.Init(); }
    ~SoundHost() override { out.Shutdown(); }
    CSoundMixer* GetSoundMixer() override { return &out; }
    CSoundMixer* ExistingSoundMixer() override { return &out; }
    SoundPlayerLink* GetSoundPlayer() override { return this; }
    void StreamSoundTimeline(ScriptThread* t, bool playing) override { streamTimeline = playing ? t : nullptr; }

    SoundDecompressor* CreateSoundDecoder(int32_t codec) override { return CreateBuiltinSoundDecompressor(codec, nullptr); }
    bool IsSoundPaused() override { return false; }
    const SoundXform* GlobalSoundTransform() override { return &global; }
    void AdjustSoundCount(bool) override {}
    void QueueCompletedChannel(CSoundChannel* c) override
    {
        ++completions;
        c->Release();
    }
    void RequestFrameNow() override {}
    int32_t GetSoundBufferTime() override { return bufferSeconds; }
    int32_t GetMilliseconds() override { return now; }

    CaptureSoundOutput out;
    SoundXform global;
    int32_t bufferSeconds = kDefaultSoundBufferTime;
    ScriptThread* streamTimeline = nullptr;
    int completions = 0;
    int32_t now = 1000;  // the player's clock
};

struct Played {
    SoundHost host;
    std::unique_ptr<ScriptPlayer> movie;
    std::vector<int16_t> mixed;
    ~Played() { movie.reset(); }
    void Pull(int buffers)
    {
        for (int i = 0; i < buffers; ++i) {
            if (!host.out.Pull(mixed))
                mixed.insert(mixed.end(), 2048, 0);  // closed: nothing plays
            host.out.ServiceFrame(&host);
            if (host.streamTimeline)
                host.streamTimeline->FetchStreamSound();
        }
    }
    int16_t Left(size_t frame) const { return mixed.at(2 * frame); }
    int16_t Right(size_t frame) const { return mixed.at(2 * frame + 1); }
    size_t SoundingFrames() const
    {
        size_t last = 0;
        for (size_t i = 0; i < mixed.size() / 2; ++i)
            if (mixed[2 * i] != 0 || mixed[2 * i + 1] != 0)
                last = i + 1;
        return last;
    }
};

std::unique_ptr<Played> Play(const std::vector<uint8_t>& bytes, int frames = 0)
{
    auto p = std::make_unique<Played>();
    p->movie = std::make_unique<ScriptPlayer>(&p->host);
    p->movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
    p->movie->FinishStreamData();
    p->movie->StreamComplete(true);
    p->movie->StartMovie();
    for (int i = 0; i < frames; ++i)
        p->movie->AdvanceFrame(1, false);
    return p;
}

std::vector<uint8_t> Pcm16(size_t n, int16_t v)
{
    Writer w;
    for (size_t i = 0; i < n; ++i)
        w.U16(uint16_t(v));
    return w.bytes;
}

// A 2-bit ADPCM stream of one block whose channels open on `first` and then repeat one code
// each: code 0 adds 3 a frame and code 2 takes 3 away (half the smallest step, which stays).
std::vector<uint8_t> AdpcmRamps(size_t frames, const std::vector<int16_t>& first, const std::vector<uint32_t>& codes)
{
    std::vector<uint8_t> bytes;
    size_t used = 0;
    auto put = [&](uint32_t v, int bits) {
        for (int i = bits - 1; i >= 0; --i, ++used) {
            if (used % 8 == 0)
                bytes.push_back(0);
            bytes.back() = uint8_t(bytes.back() | (((v >> i) & 1u) << (7 - used % 8)));
        }
    };
    put(0, 2);
    for (int16_t f : first)
        put(uint16_t(f) << 6, 22);  // the sample, then step index 0
    for (size_t i = 1; i < frames; ++i)
        for (uint32_t c : codes)
            put(c, 2);
    return bytes;
}

std::vector<uint8_t> DefineSound(uint16_t id, uint8_t format, uint32_t samples, const std::vector<uint8_t>& data)
{
    Writer w;
    w.U16(id).U8(format).U32(samples).Raw(data);
    return w.bytes;
}

std::vector<uint8_t> StartSound(uint16_t id, const std::vector<uint8_t>& info = {0})
{
    Writer w;
    w.U16(id).Raw(info);
    return w.bytes;
}

// A streamed sound of `blocks` frames of kPerBlock frames each, in `format`, played.
constexpr uint16_t kPerBlock = 1024;
template <typename BlockBytes>
std::unique_ptr<Played> PlayStream(uint8_t format, int blocks, BlockBytes block)
{
    SwfBuilder b(10);
    Writer head;
    head.U8(kPcm44Mono16).U8(format).U16(kPerBlock);
    b.Tag(stagSoundStreamHead, head.bytes);
    for (int f = 0; f < blocks; ++f)
        b.Tag(stagSoundStreamBlock, block(f), true).ShowFrame();
    return Play(b.End().Build());
}

SwfBuilder& WithTone(SwfBuilder& b, size_t samples = 300, int16_t level = 1000)
{
    return b.Tag(stagDefineSound, DefineSound(1, kPcm44Mono16, uint32_t(samples), Pcm16(samples, level)), true);
}

// A movie that starts an MP3 event sound of `samples` at 44.1 kHz mono in its first frame,
// the encoder's 1105 leading samples as its latency seek.
std::unique_ptr<Played> PlayMp3EventSound(const std::vector<uint8_t>& mp3, uint32_t samples, int buffers)
{
    Writer data;
    data.U16(1105).Raw(mp3);
    SwfBuilder b(10);
    b.Tag(stagDefineSound, DefineSound(1, kMp344Mono, samples, data.bytes), true).Tag(stagStartSound, StartSound(1)).ShowFrame();
    auto p = Play(b.End().Build());
    p->Pull(buffers);
    return p;
}

}  // namespace

class SoundTags : public CoreHeapFixture {};

TEST_F(SoundTags, EventSoundPlaysWithItsSoundInfo)
{
    Writer loops3;
    loops3.U8(kHasLoops).U16(3);
    Writer range;
    range.U8(kHasInPoint | kHasOutPoint).U32(50).U32(250);
    Writer rangeLooped;
    rangeLooped.U8(kHasInPoint | kHasLoops).U32(100).U16(2);
    struct Case {
        const char* name;
        std::vector<uint8_t> info;
        size_t sounding;
    } cases[] = {
        {"once", {0}, 300},
        {"three loops", loops3.bytes, 900},
        {"in and out points", range.bytes, 200},
        {"in point, each loop from it", rangeLooped.bytes, 400},
    };
    for (const Case& c : cases) {
        SwfBuilder b(10);
        WithTone(b).Tag(stagStartSound, StartSound(1, c.info)).ShowFrame();
        auto p = Play(b.End().Build());
        p->Pull(2);
        EXPECT_EQ(p->SoundingFrames(), c.sounding) << c.name;
        EXPECT_EQ(p->Left(10), 1000) << c.name;
        EXPECT_EQ(p->Right(10), 1000) << c.name;
        EXPECT_EQ(p->host.out.channels, nullptr) << c.name;
    }
}

TEST_F(SoundTags, EnvelopeAndTransformsSetTheBalance)
{
    // An envelope that silences the right side.
    Writer env;
    env.U8(kHasEnvelope).U8(1).U32(0).U16(32768).U16(0);
    SwfBuilder b(10);
    WithTone(b, 2048).Tag(stagStartSound, StartSound(1, env.bytes)).ShowFrame();
    auto p = Play(b.End().Build());
    p->Pull(1);
    EXPECT_EQ(p->Left(100), 1000);
    EXPECT_EQ(p->Right(100), 0);

    // The player's transform: half volume, the left side moved to the right.
    SwfBuilder b2(10);
    WithTone(b2, 2048).Tag(stagStartSound, StartSound(1)).ShowFrame();
    auto q = std::make_unique<Played>();
    q->host.global = {50, 0, 0, 100, 0};
    q->movie = std::make_unique<ScriptPlayer>(&q->host);
    auto bytes = b2.End().Build();
    q->movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
    q->movie->FinishStreamData();
    q->movie->StreamComplete(true);
    q->movie->StartMovie();
    q->Pull(1);
    EXPECT_EQ(q->Left(100), 0);
    EXPECT_EQ(q->Right(100), 500);
}

TEST_F(SoundTags, AdpcmEventSoundsPlayTheirDecodedSamples)
{
    struct Case {
        const char* name;
        uint8_t format;
        std::vector<int16_t> first;
        std::vector<uint32_t> codes;
        int16_t right0;  // the right channel's first sample
        int rightSlope;
    } cases[] = {
        {"mono", kAdpcm44Mono, {1000}, {0}, 1000, 3},
        {"stereo, the channels apart", kAdpcm44Mono | 1, {1000, -2000}, {0, 2}, -2000, -3},
    };
    for (const Case& c : cases) {
        SwfBuilder b(10);
        b.Tag(stagDefineSound, DefineSound(1, c.format, 300, AdpcmRamps(300, c.first, c.codes)), true);
        b.Tag(stagStartSound, StartSound(1)).ShowFrame();
        auto p = Play(b.End().Build());
        p->Pull(2);
        EXPECT_EQ(p->SoundingFrames(), 300u) << c.name;
        for (int f : {0, 1, 10, 299}) {
            EXPECT_EQ(p->Left(size_t(f)), 1000 + 3 * f) << c.name << " " << f;
            EXPECT_EQ(p->Right(size_t(f)), c.right0 + c.rightSlope * f) << c.name << " " << f;
        }
        EXPECT_EQ(p->host.out.channels, nullptr) << c.name;
    }
}

TEST_F(SoundTags, TruncatedAdpcmSoundPlaysItsWholeFramesThenSilence)
{
    // 53 bytes hold the header frame and 200 codes; the count claims 300 frames.
    std::vector<uint8_t> data = AdpcmRamps(300, {1000}, {0});
    data.resize(53);
    SwfBuilder b(10);
    b.Tag(stagDefineSound, DefineSound(1, kAdpcm44Mono, 300, data), true).Tag(stagStartSound, StartSound(1)).ShowFrame();
    auto p = Play(b.End().Build());
    p->Pull(2);
    EXPECT_EQ(p->SoundingFrames(), 201u);
    EXPECT_EQ(p->Left(200), 1600);
    EXPECT_FALSE(p->host.halted);
}

TEST_F(SoundTags, EightBitElevenKilohertzSound)
{
    std::vector<uint8_t> data(512, 0xC0);  // +64 around the 128 of silence
    SwfBuilder b(10);
    b.Tag(stagDefineSound, DefineSound(1, kPcm11Mono8, 512, data), true).Tag(stagStartSound, StartSound(1)).ShowFrame();
    auto p = Play(b.End().Build());
    p->Pull(3);
    EXPECT_EQ(p->Left(500), int16_t((0xC0 << 8) ^ 0x8000));
    // 512 samples at a quarter of the rate; the next buffer's first frames still
    // interpolate from the last sample.
    EXPECT_NE(p->Left(2047), 0);
    EXPECT_EQ(p->Left(2060), 0);
}

TEST_F(SoundTags, SyncStopAndNoMultiple)
{
    // Frame 0 starts the tone, frame 1 starts it again without multiples, frame 2 stops it.
    SwfBuilder b(10);
    WithTone(b, 44100, 1000).Tag(stagStartSound, StartSound(1)).ShowFrame();
    b.Tag(stagStartSound, StartSound(1, {kSyncNoMultiple})).ShowFrame();
    b.Tag(stagStartSound, StartSound(1, {kSyncStop})).ShowFrame();
    auto p = Play(b.End().Build());
    p->movie->AdvanceFrame(1, false);
    p->Pull(1);
    EXPECT_EQ(p->Left(100), 1000);  // one instance: not doubled
    p->movie->AdvanceFrame(1, false);
    EXPECT_EQ(p->host.out.channels, nullptr);
    p->Pull(1);
    EXPECT_EQ(p->Left(1024 + 100), 0);
}

TEST_F(SoundTags, StreamBlocksFollowTheTimeline)
{
    auto p = PlayStream(kPcm44Mono16, 4, [](int f) { return Pcm16(kPerBlock, int16_t(100 * (f + 1))); });
    ASSERT_NE(p->host.streamTimeline, nullptr);
    p->Pull(5);
    // The first block ramps in; the next ones follow one per frame, then the stream ends.
    EXPECT_LT(p->Left(512), 100);
    EXPECT_EQ(p->Left(1024 + 10), 200);
    EXPECT_EQ(p->Left(2048 + 10), 300);
    EXPECT_EQ(p->Left(3072 + 10), 400);
    EXPECT_EQ(p->Left(4096 + 10), 0);
    EXPECT_EQ(p->host.out.channels, nullptr);
}

TEST_F(SoundTags, AdpcmStreamBlocksEachStartAStream)
{
    auto p = PlayStream(kAdpcm44Mono, 3, [](int f) { return AdpcmRamps(kPerBlock, {int16_t(1000 * (f + 1))}, {0}); });
    ASSERT_NE(p->host.streamTimeline, nullptr);
    p->Pull(4);
    // Each block opens on its own stored sample and ramps from there.
    EXPECT_EQ(p->Left(1024), 2000);
    EXPECT_EQ(p->Left(1024 + 100), 2300);
    EXPECT_EQ(p->Left(2048 + 1000), 6000);
    EXPECT_EQ(p->Left(3072 + 10), 0);
    EXPECT_EQ(p->host.out.channels, nullptr);
}

// A stream of 40 frames at 10 frames a second, its blocks arriving a byte at a time.
struct LoadingStream {
    explicit LoadingStream(Played& played) : p(played)
    {
        SwfBuilder b(10, {0, 11000, 0, 8000}, 10 << 8);
        Writer head;
        head.U8(kPcm44Mono16).U8(kPcm44Mono16).U16(kPerBlock);
        b.Tag(stagSoundStreamHead, head.bytes);
        for (int f = 0; f < 40; ++f)
            b.Tag(stagSoundStreamBlock, Pcm16(kPerBlock, int16_t(f + 1)), true).ShowFrame();
        bytes = b.End().Build();
        p.movie = std::make_unique<ScriptPlayer>(&p.host);
    }
    // Bytes until `frames` whole frames have come (framesLoaded is the last one's index). A
    // sound load's bytes go to the movie's image as they come, as those of a converted sound do.
    void Arrive(int32_t frames)
    {
        const bool soundLoad = p.movie->requestFlags & ScriptPlayer::kRequestStreamSound;
        while (p.movie->framesLoaded + 1 < frames && sent < bytes.size()) {
            if (soundLoad)
                p.movie->ParseMovieData(&bytes[sent++], 1);
            else
                p.movie->PushStreamData(&bytes[sent++], 1);
        }
    }
    Played& p;
    std::vector<uint8_t> bytes;
    size_t sent = 0;
};

// A stream that ran out of arrived data reads on only once its buffer time's worth of frames
// has come, so that it does not stutter block by block while the movie loads.
TEST_F(SoundTags, AStreamThatRanDryWaitsForItsBufferTimesWorthOfFrames)
{
    for (const int32_t seconds : {1, 2}) {
        SCOPED_TRACE(seconds);
        Played p;
        p.host.bufferSeconds = seconds;
        LoadingStream stream(p);
        auto arrive = [&](int32_t frames) { stream.Arrive(frames); };
        arrive(3);
        p.movie->StartMovie();
        ASSERT_NE(p.host.streamTimeline, nullptr);
        StreamSound* s = p.host.streamTimeline->GetStreamSound();
        ASSERT_TRUE(s->waiting);
        const size_t read = s->blocks.size();
        const int32_t dryAt = s->fetchFrame;
        arrive(dryAt + 10 * seconds - 1);
        p.host.streamTimeline->FetchStreamSound();
        EXPECT_EQ(s->blocks.size(), read);
        arrive(dryAt + 10 * seconds);
        p.host.streamTimeline->FetchStreamSound();
        EXPECT_EQ(s->blocks.size(), StreamSound::kReadAhead);
        EXPECT_FALSE(s->waiting);
    }
}

// A sound load keeps no frames: a stream of one that ran dry reads on once its buffer time
// has passed since the stall, however many frames have come meanwhile.
TEST_F(SoundTags, ASoundLoadThatRanDryWaitsItsBufferTimeFromTheStall)
{
    Played p;
    p.host.bufferSeconds = 1;
    LoadingStream stream(p);
    p.movie->isLayer = true;
    p.movie->isRootMovie = false;
    p.movie->requestFlags = ScriptPlayer::kRequestStreamSound;
    stream.Arrive(3);
    p.movie->StartMovie();
    ASSERT_NE(p.host.streamTimeline, nullptr);
    StreamSound* s = p.host.streamTimeline->GetStreamSound();
    ASSERT_TRUE(s->waiting);
    EXPECT_EQ(s->stallTime, 1000);
    const size_t read = s->blocks.size();
    // Far more than a second's frames arrive within the second.
    stream.Arrive(30);
    p.host.now = 1999;
    p.host.streamTimeline->FetchStreamSound();
    EXPECT_TRUE(s->waiting);
    EXPECT_EQ(s->blocks.size(), read);
    p.host.now = 2000;
    p.host.streamTimeline->FetchStreamSound();
    EXPECT_FALSE(s->waiting);
    EXPECT_EQ(s->blocks.size(), StreamSound::kReadAhead);
}

// While a stream plays, the sound tags of its timeline are its read-ahead's: a sound is
// defined and an event sound started as the mixer reaches them, once, whether or not the
// frame loop has played their frame (it passes them by).
TEST_F(SoundTags, AStreamStartsTheEventSoundsItReaches)
{
    SwfBuilder b(10);
    WithTone(b);
    Writer head;
    head.U8(kPcm44Mono16).U8(kPcm44Mono16).U16(kPerBlock);
    b.Tag(stagSoundStreamHead, head.bytes);
    const std::vector<uint8_t> quiet = Pcm16(kPerBlock, 0);
    for (int f = 0; f < 6; ++f) {
        b.Tag(stagSoundStreamBlock, quiet, true);
        // Frame 1 starts the tone after its block; frame 3 defines a louder one and starts it.
        if (f == 1)
            b.Tag(stagStartSound, StartSound(1));
        if (f == 3)
            b.Tag(stagDefineSound, DefineSound(2, kPcm44Mono16, 300, Pcm16(300, 2000)), true).Tag(stagStartSound, StartSound(2));
        b.ShowFrame();
    }
    // A start after the last block, before the end.
    b.Tag(stagStartSound, StartSound(1, {kHasInPoint, 0, 0, 0, 0}));
    auto p = Play(b.End().Build());
    ASSERT_NE(p->host.streamTimeline, nullptr);
    p->Pull(2);
    // The frame loop passes the first start by: the stream has not reached it yet.
    p->movie->AdvanceFrame(1, false);
    ASSERT_NE(p->host.out.channels, nullptr);
    EXPECT_EQ(p->host.out.channels->next, nullptr);  // the stream's alone
    p->Pull(8);
    // Each tone sounds from the buffer after the one whose block followed its tag.
    auto sounding = [&](size_t from, size_t to) {
        size_t n = 0;
        for (size_t i = from; i < to; ++i)
            n += p->Left(i) != 0;
        return n;
    };
    EXPECT_EQ(sounding(0, 3 * 1024), 0u);
    EXPECT_EQ(p->Left(3 * 1024), 1000);
    EXPECT_EQ(sounding(3 * 1024, 5 * 1024), 300u);
    EXPECT_EQ(p->Left(5 * 1024), 2000);
    EXPECT_EQ(sounding(5 * 1024, 7 * 1024), 300u);
    EXPECT_EQ(p->Left(7 * 1024 + 10), 1000);
    EXPECT_EQ(sounding(7 * 1024, 10 * 1024), 300u);
    ASSERT_NE(p->movie->FindCharacter(2), nullptr);
    // Played through, the frame loop's own passes start none of them again.
    p->movie->AdvanceFrame(5, false);
    p->Pull(2);
    EXPECT_EQ(sounding(10 * 1024, 12 * 1024), 0u);
}

TEST_F(SoundTags, AStreamOfFormatByteZeroPlays)
{
    // Format 0: uncompressed 8-bit mono at 5.5 kHz, a stream like any other; a block with no
    // stream head before it has nothing to play.
    for (bool withHead : {true, false}) {
        SwfBuilder b(10);
        if (withHead) {
            Writer head;
            head.U8(0).U8(0).U16(256);
            b.Tag(stagSoundStreamHead, head.bytes);
        }
        b.Tag(stagSoundStreamBlock, std::vector<uint8_t>(256, 0xC0), true).ShowFrame();
        auto p = Play(b.End().Build());
        EXPECT_EQ(p->host.streamTimeline != nullptr, withHead) << withHead;
        if (!withHead)
            continue;
        p->Pull(2);
        EXPECT_GT(p->SoundingFrames(), 0u);
    }
}

TEST_F(SoundTags, AStreamOfAMovieWithoutAVersionTakesItsLoadersOrTheNewest)
{
    // The version is the channel's priority: below 8 it shares the few low channels. A movie
    // without a file header (a streamed sound load) has version 0.
    for (int32_t version : {0, 7}) {
        SwfBuilder b(7);
        Writer head;
        head.U8(kPcm44Mono16).U8(kPcm44Mono16).U16(kPerBlock);
        b.ShowFrame().Tag(stagSoundStreamHead, head.bytes).Tag(stagSoundStreamBlock, Pcm16(kPerBlock, 100), true);
        auto p = Play(b.ShowFrame().End().Build());
        p->movie->version = version;
        p->movie->AdvanceFrame(1, false);
        ASSERT_NE(p->host.out.channels, nullptr) << version;
        EXPECT_EQ(p->host.out.channels->priority, version ? 7 : ScriptPlayer::kUnknownVersion);
    }
}

TEST_F(SoundTags, StreamOnAStoppedTimelineStartsNothing)
{
    SwfBuilder b(10);
    Writer head;
    head.U8(kPcm44Mono16).U8(kPcm44Mono16).U16(1024);
    b.ShowFrame().Tag(stagSoundStreamHead, head.bytes).Tag(stagSoundStreamBlock, Pcm16(1024, 5), true).ShowFrame();
    auto p = Play(b.End().Build());
    p->movie->Stop();
    p->movie->AdvanceFrame(1, false);
    EXPECT_EQ(p->host.streamTimeline, nullptr);
    EXPECT_EQ(p->host.out.channels, nullptr);
}

TEST_F(SoundTags, MalformedSoundTagsAreRefused)
{
    // Compression 9: no character, and the id may be defined again.
    {
        SwfBuilder b(10);
        b.Tag(stagDefineSound, DefineSound(1, 0x9E, 10, Pcm16(10, 1)), true);
        b.Tag(stagStartSound, StartSound(1)).ShowFrame();
        auto p = Play(b.End().Build());
        EXPECT_EQ(p->movie->FindCharacter(1), nullptr);
        EXPECT_EQ(p->host.out.channels, nullptr);
        EXPECT_FALSE(p->host.halted);
    }
    {
        SwfBuilder b(10);
        b.Tag(stagDefineSound, DefineSound(1, 0xCE, 10, Pcm16(10, 1)), true);
        WithTone(b).ShowFrame();
        auto p = Play(b.End().Build());
        ASSERT_NE(p->movie->FindCharacter(1), nullptr);
        EXPECT_EQ(p->movie->FindCharacter(1)->type, kCharSound);
    }
    // A count beyond the data plays only what the data holds.
    {
        SwfBuilder b(10);
        b.Tag(stagDefineSound, DefineSound(1, kPcm44Mono16, 100000, Pcm16(300, 1000)), true);
        b.Tag(stagStartSound, StartSound(1)).ShowFrame();
        auto p = Play(b.End().Build());
        auto* s = dynamic_cast<SoundCharacter*>(p->movie->FindCharacter(1)->attachment.get());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->descriptor.sampleCount, 300);
        p->Pull(2);
        EXPECT_EQ(p->SoundingFrames(), 300u);
    }
    // A header cut short halts the player; a codec without a decoder here plays nothing;
    // a truncated sound info, an unknown id and a shape id start nothing.
    {
        SwfBuilder b(10);
        b.Tag(stagDefineSound, {1, 0, kPcm44Mono16, 5}).ShowFrame();
        auto p = Play(b.End().Build());
        EXPECT_TRUE(p->host.halted);
        EXPECT_EQ(p->movie->FindCharacter(1), nullptr);
    }
    {
        SwfBuilder b(10);
        b.DefineShape(2, {0, 20, 0, 20});
        b.Tag(stagDefineSound, DefineSound(3, 0xCE, 100, std::vector<uint8_t>(80, 7)), true);
        WithTone(b).Tag(stagStartSound, StartSound(1, {kHasLoops, 3})).Tag(stagStartSound, StartSound(9));
        b.Tag(stagStartSound, StartSound(2)).Tag(stagStartSound, StartSound(3)).ShowFrame();
        auto p = Play(b.End().Build());
        EXPECT_EQ(p->host.out.channels, nullptr);
        EXPECT_FALSE(p->host.halted);
    }
}

TEST_F(SoundTags, Mp3EventSoundPlaysItsSamplesAtTheTonesLevel)
{
    // One second of a 441 Hz tone.
    kestrel::testing::ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    const auto source = mp3tone::Sine(44100, 1, 44100, kToneAmplitude, 441);
    const auto mp3 = mp3tone::Encode(folder.path(), source, 44100, 1);
    ASSERT_FALSE(mp3.empty());
    auto p = PlayMp3EventSound(mp3, 44100, 46);
    EXPECT_LE(p->SoundingFrames(), size_t(44100));
    EXPECT_GE(p->SoundingFrames(), size_t(44000));
    std::vector<int16_t> left;
    for (size_t i = 0; i < 44100; ++i)
        left.push_back(p->Left(i));
    EXPECT_NEAR(mp3tone::Rms(left, 2000, 42000), kToneRms, kToneRms * 0.1);
    // In step with the source: the difference stays far below the tone.
    std::vector<int16_t> diff;
    for (size_t i = 2000; i < 42000; ++i)
        diff.push_back(int16_t(left[i] - source[i]));
    EXPECT_LT(mp3tone::Rms(diff, 0, diff.size()), kToneRms * 0.1);
    EXPECT_EQ(p->host.out.channels, nullptr);
}

TEST_F(SoundTags, Mp3StreamBlocksFollowTheTimeline)
{
    // Two MP3 frames a block; the head's latency seek is dropped once, not from every block.
    constexpr uint16_t kPerBlock = 2304;
    constexpr int kBlocks = 4;
    kestrel::testing::ScratchFolder folder;
    const auto source = mp3tone::Sine(44100, 1, kPerBlock * (kBlocks + 1), kToneAmplitude, 441);
    const auto mp3 = mp3tone::Encode(folder.path(), source, 44100, 1);
    const auto starts = mp3tone::FrameStarts(mp3);
    ASSERT_GT(starts.size(), size_t(2 * kBlocks));
    SwfBuilder b(10);
    Writer head;
    head.U8(kMp344Mono).U8(kMp344Mono).U16(kPerBlock).U16(1105);
    b.Tag(stagSoundStreamHead, head.bytes);
    for (int f = 0; f < kBlocks; ++f) {
        Writer block;
        block.U16(kPerBlock).U16(0);
        block.Raw(std::vector<uint8_t>(mp3.begin() + ptrdiff_t(starts[size_t(2 * f)]),
                                       mp3.begin() + ptrdiff_t(starts[size_t(2 * f + 2)])));
        b.Tag(stagSoundStreamBlock, block.bytes, true).ShowFrame();
    }
    auto p = Play(b.End().Build());
    ASSERT_NE(p->host.streamTimeline, nullptr);
    p->Pull(12);
    std::vector<int16_t> left;
    for (size_t i = 0; i < p->mixed.size() / 2; ++i)
        left.push_back(p->Left(i));
    // The blocks' decoded frames, less the latency, play without a gap at the tone's level;
    // the frame the decoder still holds when the last block ends is not heard.
    const size_t decoded = size_t(kPerBlock) * kBlocks - 1105;
    const size_t end = p->SoundingFrames();
    EXPECT_LE(end, decoded);
    EXPECT_GE(end, decoded - 2 * 1152);
    EXPECT_NEAR(mp3tone::Rms(left, 1024, end - 256), kToneRms, kToneRms * 0.1);
    size_t zeros = 0, longest = 0;
    for (size_t i = 1024; i < end; ++i) {
        zeros = left[i] == 0 ? zeros + 1 : 0;
        longest = std::max(longest, zeros);
    }
    EXPECT_LT(longest, size_t(8));
    EXPECT_EQ(p->host.out.channels, nullptr);
}

TEST_F(SoundTags, DamagedMp3SoundsPlayWithoutHarm)
{
    kestrel::testing::ScratchFolder folder;
    const auto mp3 = mp3tone::Encode(folder.path(), mp3tone::Sine(44100, 1, 11025, kToneAmplitude, 441), 44100, 1);
    ASSERT_FALSE(mp3.empty());
    std::vector<uint8_t> garbage(2000);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t((i * 2654435761u) >> 13);
    const std::vector<std::vector<uint8_t>> bodies = {
        std::vector<uint8_t>(mp3.begin(), mp3.begin() + ptrdiff_t(mp3.size() / 2)),
        garbage,
        {0xFF, 0xFB},
    };
    for (const auto& body : bodies) {
        auto p = PlayMp3EventSound(body, 11025, 14);
        EXPECT_LE(p->SoundingFrames(), size_t(11025));
        EXPECT_FALSE(p->host.halted);
        EXPECT_EQ(p->host.out.channels, nullptr);
    }
}

// A clip's timeline that closes hands the sounds it started to its movie's root timeline; the
// movie emptied stops every sound tied to it, also those that no character of its own plays.
TEST_F(SoundTags, ClosedTimelinesHandTheirSoundsToTheRootUntilTheMovieEmpties)
{
    SwfBuilder b(10);
    auto p = Play(b.ShowFrame().End().Build());
    std::vector<int16_t> samples(44100, 1000);
    SoundDescriptor d;
    d.flags = kPcm44Mono16 & 0x0F;
    d.data = reinterpret_cast<const uint8_t*>(samples.data());
    d.dataLength = int32_t(samples.size() * 2);
    d.sampleCount = int32_t(samples.size());
    d.complete = true;

    ScriptThread clip(&p->host);
    clip.movie = p->movie.get();
    StreamSound* clipSound = clip.GetStreamSound();
    clipSound->mixer = &p->host.out;
    auto* c = new CSoundChannel(&p->host);
    c->AddRef();
    c->descriptor = &d;
    c->transformTimeline = clipSound;
    ASSERT_TRUE(p->host.out.AddChannel(c, 10));
    clip.Close();
    EXPECT_EQ(c->transformTimeline, p->movie->GetStreamSound());
    ASSERT_NE(c->mixer, nullptr);
    p->movie->ClearMovie();
    EXPECT_EQ(c->mixer, nullptr);
    c->Release();
}
