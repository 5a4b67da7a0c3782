// A stream played through the player's own outputs (the video output with its Video node and
// the sound output on the process's mixer, whose capture device the case pulls) decodes with a
// pipeline of its own: the node shows, at each picture's time, ffmpeg's decode of that picture;
// the device hears ffmpeg's decode of the sound; a change of sound format in the middle of the
// stream is told to the pipeline, which plays on in the new format; and media no decoder takes
// fails the play after the outputs were asked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/RtmpNetStreamSource.h"
#include "kestrel/media/netstream/sound/StreamSoundPull.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/video/VideoPlane.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/media/yuv/DecodedPicture.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/swf/SoundCharacter.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/player/PlayerNetStreamHost.h"
#include "kestrel/player/StreamSoundOutput.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/RenderObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/video/VideoDecompressor.h"
#include "kestrel/render/video/VideoNodeFrames.h"
#include "kestrel/render/video/VideoTexturePlane.h"
#include "kestrel/render/video/VideoTextureTarget.h"
#include "kestrel/media/netstream/NetStreamVideoHost.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

constexpr int kWidth = 176, kHeight = 144;

class QuietConnection : public NetConnection::Client {
public:
    void OnNetStatus(const NetConnection::Status&) override {}
};

// A Video node of the stage's size.
struct VideoNode {
    CharacterDef character;
    SObject node;
    VideoNode() {
        character.type = kCharVideo;
        character.bounds = SRECT::Make(0, kWidth * 20, 0, kHeight * 20);
        node.kind = kCharVideo;
        node.character = &character;
    }
};

// ffmpeg's decode of a file's sound: mono 16-bit at 44.1 kHz.
std::vector<int16_t> FfmpegSound(const std::string& file, const std::string& raw) {
    if (!videotest::Shell("ffmpeg -nostdin -v error -y -i '" + file + "' -vn -ac 1 -ar 44100 -f s16le '" + raw + "'"))
        return {};
    const std::vector<uint8_t> bytes = videotest::ReadFile(raw);
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

class StreamDecodePath : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        capture = new CaptureSoundOutput;
        capture->Init();
        globals->soundMixer = capture;  // the globals own it
        player = MakePlayer();
        sound = std::make_unique<StreamSoundOutput>(player);
        video = std::make_unique<StreamVideoOutput>();
        video->SetAudioSink(sound.get());
        connection.ConnectNull();
        stream = std::make_unique<NetStream>(&connection, &host, &client);
        stream->SetMediaSink(video.get());
        video->Attach(&shown->node);
        stream->DispatchCommand("play", {AMFValue::Null()});
    }
    void TearDown() override {
        stream.reset();
        video.reset();
        sound.reset();
        shown.reset();
        PlayerTest::TearDown();
    }
    // 10 ms of the connection clock and a frame service; the device takes a buffer on every
    // other one, a little faster than the clock. The pipeline decodes on threads of its own,
    // which get a little of the real clock each tick.
    void Tick() {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        host.now += 10;
        player->now.store(int32_t(host.now));
        stream->Service();
        mixAtService = mix.size() / 2;
        if (++ticks_ % 2 == 0) {
            std::vector<int16_t> buffer;
            if (capture->Pull(buffer)) mix.insert(mix.end(), buffer.begin(), buffer.end());
        }
        capture->ServiceFrame(player);
        // The picture the node shows now, when it is a new one.
        VideoDecompressor* d = NodeVideoDecompressor(&shown->node);
        if (!d || d->FramesDecoded() == seenFrames_) return;
        seenFrames_ = d->FramesDecoded();
        const codecs::DecodedPicture* p = d->GetDecoderHandle();
        if (!p) return;
        pictures.push_back(videotest::CopyPlanes(p->planes->Y, p->lumaStride, p->planes->U, p->planes->V,
                                                 p->chromaStride, p->width, p->height));
        pictureTimes.push_back(stream->lastFrameTimeMs);
        playTimes.push_back(int32_t(stream->Time() * 1000));
        pictureMix.push_back(mixAtService);
    }
    // Where the first status event of the code is in what the client heard (its count when none).
    ptrdiff_t at(const char* code) const {
        return std::find(client.codes.begin(), client.codes.end(), code) - client.codes.begin();
    }
    template <class Done> bool TickUntil(Done done, int limit = 3000) {
        for (int i = 0; i < limit && !done(); ++i) Tick();
        return done();
    }
    // The left side of the mix from its first sound on.
    std::vector<double> HeardFromOnset() const {
        std::vector<double> left;
        for (size_t i = 0; i + 1 < mix.size(); i += 2) left.push_back(mix[i]);
        auto first = std::find_if(left.begin(), left.end(), [](double v) { return std::fabs(v) > 400; });
        return std::vector<double>(first, left.end());
    }

    // ffmpeg's Sorenson Spark test pattern at 25 pictures a second, with a 440 Hz tone as
    // 16-bit PCM at 44.1 kHz unless `sound` is false; the file's path, empty when ffmpeg failed.
    std::string SparkFile(const std::string& name, int frames, const std::string& options, bool sound = true) {
        const std::string flv = dir / name;
        const std::string tone = sound ? " -f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
                                             std::to_string(frames / 25.0) + " -c:a pcm_s16le -ar 44100 -ac 1"
                                       : "";
        const bool made = videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25" +
                                           tone + " -frames:v " + std::to_string(frames) + " " + options +
                                           " -c:v flv -q:v 4 '" + flv + "'");
        return made ? flv : std::string();
    }
    // The stream plays the file as appended bytes, all of it at once, then its end.
    void AppendFile(const std::string& file) {
        const std::vector<uint8_t> bytes = videotest::ReadFile(file);
        stream->AppendBytes(bytes.data(), bytes.size());
        stream->AppendBytesAction("endSequence");
    }
    // The stream plays the file as a download of the host's, which delivers it whole at once.
    void PlayDownload(const std::string& file) {
        stream->DispatchCommand("play", {AMFValue::String("http://127.0.0.1/download.flv")});
        ASSERT_NE(host.sink, nullptr);
        const std::vector<uint8_t> bytes = videotest::ReadFile(file);
        host.sink->OnData(bytes.data(), int64_t(bytes.size()), int64_t(bytes.size()));
        host.sink->OnData(nullptr, 0, -1);
    }

    // The stream plays a server's recorded stream with in-buffer seeking: ffmpeg's file, its
    // tags sent as the server's messages, all at once (with `target` playing its sound).
    void ServeRecorded(const std::string& file, NetStreamSoundTarget* target = nullptr) {
        stream.reset();
        connection.stateFlags |= NetConnection::kInBufferSeekFlag;
        stream = std::make_unique<NetStream>(&connection, &host, &client);
        stream->source = std::make_unique<RtmpNetStreamSource>(stream.get());
        stream->SetMediaSink(video.get());
        stream->SetBufferTime(500);
        stream->inBufferSeek = true;
        stream->DispatchCommand("play", {AMFValue::String("served")});
        if (target) stream->AddSoundTarget(target, true);
        for (uint8_t event : {uint8_t(4), uint8_t(0)})  // recorded, begin
            stream->HandleStreamMessage(
                std::unique_ptr<RtmpMessage>(nstest::MakeMessage(kRtmpUserControl, 0, {0, event, 0, 0, 0, 1})));
        ServeTags(file);
    }
    // The file's tags, as a server sends them, their times moved on by `fromMs`.
    void ServeTags(const std::string& file, uint32_t fromMs = 0) {
        const std::vector<uint8_t> bytes = videotest::ReadFile(file);
        for (size_t at = 13; at + 11 <= bytes.size();) {
            const uint8_t* tag = &bytes[at];
            const uint32_t size = uint32_t(tag[1]) << 16 | uint32_t(tag[2]) << 8 | tag[3];
            const uint32_t time = uint32_t(tag[7]) << 24 | uint32_t(tag[4]) << 16 | uint32_t(tag[5]) << 8 | tag[6];
            if (at + 11 + size > bytes.size()) break;
            if (tag[0] == kRtmpAudio || tag[0] == kRtmpVideo)
                stream->HandleStreamMessage(std::unique_ptr<RtmpMessage>(
                    nstest::MakeMessage(tag[0], fromMs + time, std::vector<uint8_t>(tag + 11, tag + 11 + size))));
            at += 11 + size + 4;
        }
    }

    CaptureSoundOutput* capture = nullptr;
    TestPlayer* player = nullptr;
    std::unique_ptr<VideoNode> shown = std::make_unique<VideoNode>();
    std::unique_ptr<StreamSoundOutput> sound;
    std::unique_ptr<StreamVideoOutput> video;
    QuietConnection quiet;
    NetConnection connection{nullptr, &quiet};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    std::unique_ptr<NetStream> stream;
    std::vector<int16_t> mix;
    std::vector<videotest::YuvFrame> pictures;
    std::vector<int32_t> pictureTimes, playTimes;
    // The frames of the mix the device had taken when each picture was shown (the left side's
    // frames, as of the service step that showed it).
    std::vector<size_t> pictureMix;
    size_t mixAtService = 0;
    kestrel::testing::ScratchFolder dir;

private:
    int ticks_ = 0;
    uint32_t seenFrames_ = 0;
};

// Sorenson Spark pictures with 16-bit PCM sound, as ffmpeg writes them: the stream decodes them
// itself, every picture shown is ffmpeg's decode of the picture due (never ahead of its time by
// more than half a frame), and the device hears ffmpeg's sound sample for sample once aligned.
TEST_F(StreamDecodePath, PicturesAtTheirTimeAndTheSoundAsFfmpegDecodesThem) {
    ASSERT_TRUE(dir.made());
    const std::string flv = dir / "spark.flv";
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=44100 -frames:v 50 -t 2 -c:v flv -q:v 4 -g 12 "
                                 "-c:a pcm_s16le -ar 44100 -ac 1 '" + flv + "'"));
    const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(flv, dir / "ref.yuv", kWidth, kHeight);
    ASSERT_EQ(reference.size(), 50u);
    const std::vector<int16_t> referenceSound = FfmpegSound(flv, dir / "ref.raw");
    ASSERT_GT(referenceSound.size(), 44100u);
    const std::vector<uint8_t> bytes = videotest::ReadFile(flv);
    stream->AppendBytes(bytes.data(), bytes.size());
    stream->AppendBytesAction("endSequence");

    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    EXPECT_FALSE(client.Saw("NetStream.Play.Failed")) << client.Joined();
    EXPECT_TRUE(client.Saw("NetStream.Video.DimensionChange")) << client.Joined();
    // Played out through the stream's own decoder, which is still there to show the last picture.
    EXPECT_TRUE(stream->DecodesItself());
    ASSERT_GE(pictures.size(), 40u);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const size_t index = size_t(pictureTimes[i] / 40);
        ASSERT_LT(index, reference.size()) << "picture at " << pictureTimes[i];
        EXPECT_GE(videotest::LumaPsnr(reference[index], pictures[i]), 45.0) << "picture at " << pictureTimes[i];
        // Never before half a frame ahead of its time (a loaded machine may show it late).
        EXPECT_GE(playTimes[i], pictureTimes[i] - 20) << "picture at " << pictureTimes[i];
        if (i > 0) EXPECT_GT(pictureTimes[i], pictureTimes[i - 1]);
    }

    // The sound from 0.5 s on, 0.4 s of it, matched against ffmpeg's at the best offset.
    for (int i = 0; i < 20; ++i) {
        std::vector<int16_t> tail;
        if (capture->Pull(tail)) mix.insert(mix.end(), tail.begin(), tail.end());
    }
    const std::vector<double> heard = HeardFromOnset();
    auto theirsAt = std::find_if(referenceSound.begin(), referenceSound.end(), [](int16_t v) { return std::abs(v) > 400; });
    const std::vector<double> theirs(theirsAt, referenceSound.end());
    constexpr size_t kFrom = 22050, kLength = 17640, kSearch = 441;
    ASSERT_GT(heard.size(), kFrom + kLength + kSearch);
    ASSERT_GT(theirs.size(), kFrom + kLength);
    double bestError = 1e300, energy = 0;
    for (size_t i = 0; i < kLength; ++i) energy += theirs[kFrom + i] * theirs[kFrom + i];
    for (size_t at = kFrom - kSearch; at <= kFrom + kSearch; ++at) {
        double error = 0;
        for (size_t i = 0; i < kLength; ++i) {
            const double d = heard[at + i] - theirs[kFrom + i];
            error += d * d;
        }
        bestError = std::min(bestError, error);
    }
    const double snrDb = 10 * std::log10(energy / std::max(bestError, 1e-9));
    EXPECT_GE(snrDb, 60.0);
}

// The sound's format changes half way (44.1 kHz to 22.05 kHz PCM): the pipeline is told, and
// the device hears the tone on to the end without the play failing.
TEST_F(StreamDecodePath, ASoundFormatChangeInTheMiddleIsToldToTheDecoder) {
    nstest::FlvWriter flv(true, false);
    auto tone = [](uint32_t t, uint32_t rate, uint32_t samples) {
        std::vector<uint8_t> body = {uint8_t(rate == 44100 ? 0x3E : 0x3A)};
        for (uint32_t i = 0; i < samples; ++i) {
            const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440 * (t * rate / 1000.0 + i) / rate));
            body.push_back(uint8_t(v & 0xFF));
            body.push_back(uint8_t(uint16_t(v) >> 8));
        }
        return body;
    };
    for (uint32_t t = 0; t < 2000; t += 20) {
        flv.Tag(8, t, t < 1000 ? tone(t, 44100, 882) : tone(t, 22050, 441));
    }
    stream->AppendBytes(flv.bytes.data(), flv.bytes.size());
    stream->AppendBytesAction("endSequence");
    ASSERT_TRUE(TickUntil([&] { return stream->Time() >= 0.5; })) << client.Joined();
    EXPECT_TRUE(stream->DecodesItself());
    EXPECT_EQ(stream->outputFormat.sampleRate, 44100u);
    ASSERT_TRUE(TickUntil([&] { return stream->Time() >= 1.6; })) << client.Joined();
    EXPECT_TRUE(stream->DecodesItself());
    EXPECT_EQ(stream->audioFormatByte, 0x3Au);
    EXPECT_EQ(stream->outputFormat.sampleRate, 22050u);
    // The last buffer heard is the tone, not silence.
    double level = 0;
    const size_t n = std::min<size_t>(mix.size(), 2048);
    for (size_t i = mix.size() - n; i < mix.size(); ++i) level = std::max(level, std::fabs(double(mix[i])));
    EXPECT_GT(level, 4000);
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    EXPECT_FALSE(client.Saw("NetStream.Play.Failed")) << client.Joined();
}

// Screen Video of both versions, whose pictures the pipeline draws into canvases the stream's
// host does not make: its messages go to the outputs, whose own decoder shows them on the node,
// every picture the node shows equal to ffmpeg's decode of that frame (version 2's 15-bit colours
// as the decoder test allows).
class StreamScreenVideo : public StreamDecodePath, public ::testing::WithParamInterface<const char*> {};

TEST_P(StreamScreenVideo, GoesToTheOutputsDecoders) {
    ASSERT_TRUE(dir.made());
    const std::string encoder = GetParam();
    const std::string flv = dir / (encoder + ".flv");
    const std::string raw = dir / (encoder + ".bgra");
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 25 "
                                 "-g 10 -c:v " + encoder + " -an '" + flv + "'"));
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -i '" + flv +
                                 "' -fps_mode passthrough -f rawvideo -pix_fmt bgra '" + raw + "'"));
    const std::vector<uint8_t> ref = videotest::ReadFile(raw);
    const size_t frameBytes = size_t(kWidth) * kHeight * 4;
    ASSERT_EQ(ref.size(), frameBytes * 25);
    const std::vector<uint8_t> bytes = videotest::ReadFile(flv);
    stream->AppendBytes(bytes.data(), bytes.size());
    stream->AppendBytesAction("endSequence");
    // Each new picture the node shows is the frame of the count decoded so far.
    uint32_t seen = 0;
    int compared = 0;
    std::string mismatch;
    auto compare = [&] {
        VideoDecompressor* d = NodeVideoDecompressor(&shown->node);
        const PixelBuffer* frame = shown->node.Aux().videoFrame;
        if (!d || !frame || !frame->Bits() || d->FramesDecoded() == seen || d->FramesDecoded() > 25) return;
        seen = d->FramesDecoded();
        if (frame->Width() != kWidth || frame->Height() != kHeight) {
            mismatch = "frame " + std::to_string(seen - 1) + ": size";
            return;
        }
        const uint8_t* want = ref.data() + frameBytes * (seen - 1);
        for (int y = 0; y < kHeight && mismatch.empty(); ++y)
            for (int x = 0; x < kWidth && mismatch.empty(); ++x)
                if (!videotest::SameScreenVideoPixel(frame->Bits() + int64_t(y) * frame->RowBytes() + x * 4,
                                                     want + (size_t(y) * kWidth + x) * 4, encoder == "flashsv2"))
                    mismatch = "frame " + std::to_string(seen - 1) + " pixel (" + std::to_string(x) + ", " +
                               std::to_string(y) + ")";
        ++compared;
    };
    ASSERT_TRUE(TickUntil([&] {
        compare();
        return stream->playbackEnded || !mismatch.empty();
    })) << client.Joined();
    EXPECT_EQ(mismatch, "");
    EXPECT_FALSE(client.Saw("NetStream.Play.Failed")) << client.Joined();
    EXPECT_FALSE(stream->DecodesItself());
    VideoDecompressor* d = NodeVideoDecompressor(&shown->node);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetCodecId(0), kVideoCodecScreenVideo);
    EXPECT_GE(d->FramesDecoded(), 20u);
    EXPECT_GE(compared, 5);
}

INSTANTIATE_TEST_SUITE_P(Versions, StreamScreenVideo, ::testing::Values("flashsv", "flashsv2"));

// Pictures of a codec that neither the pipeline nor the outputs decode: the stream hands its
// messages to the outputs, which refuse them, and the play fails ("NetStream.Play.Failed", then
// "NetStream.Play.Stop").
TEST_F(StreamDecodePath, ACodecNoDecoderTakesFailsThePlayThroughTheOutputs) {
    nstest::FlvWriter flv(false, true);
    for (uint32_t t = 0; t < 1000; t += 40) flv.Tag(9, t, {uint8_t(t == 0 ? 0x1F : 0x2F), 1, 2, 3});
    stream->AppendBytes(flv.bytes.data(), flv.bytes.size());
    stream->AppendBytesAction("endSequence");
    ASSERT_TRUE(TickUntil([&] { return client.Saw("NetStream.Play.Stop"); }, 300)) << client.Joined();
    EXPECT_FALSE(stream->DecodesItself());
    EXPECT_LT(std::find(client.codes.begin(), client.codes.end(), "NetStream.Play.Failed"),
              std::find(client.codes.begin(), client.codes.end(), "NetStream.Play.Stop"))
        << client.Joined();
    EXPECT_TRUE(pictures.empty());
}


// The mixer's clock, moved by the case with the connection clock.
std::atomic<int32_t> caseSoundMs{5000};
int32_t CaseSoundMs() { return caseSoundMs.load(); }

// The time of a playing stream is the sound the device took: while the device takes nothing
// the time goes at most through the last buffer it took, however far the connection clock
// moves; a burst of buffers moves it by just the samples in them, with the connection clock
// standing still.
TEST_F(StreamDecodePath, TheTimeFollowsTheSamplesTheDeviceTookNotTheConnectionClock) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("paced.flv", 100, "-g 12");
    ASSERT_FALSE(flv.empty());
    SetSoundMillisecondsSource(&CaseSoundMs);
    struct Restore {
        ~Restore() { SetSoundMillisecondsSource(nullptr); }
    } restore;
    AppendFile(flv);
    int ticks = 0;
    auto step = [&](bool pull) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        host.now += 10;
        caseSoundMs += 10;
        player->now.store(int32_t(host.now));
        stream->Service();
        std::vector<int16_t> buffer;
        if (pull && ++ticks % 2 == 0 && capture->Pull(buffer)) mix.insert(mix.end(), buffer.begin(), buffer.end());
        capture->ServiceFrame(player);
    };
    for (int i = 0; i < 3000 && stream->Time() < 0.8; ++i) step(true);
    ASSERT_GE(stream->Time(), 0.8) << client.Joined();
    ASSERT_TRUE(stream->playbackQueue.HasAudioChannel());
    ASSERT_FALSE(stream->timeHeld);

    // 300 ms of the connection clock without a pull.
    const uint32_t before = stream->playbackQueue.Clock();
    for (int i = 0; i < 30; ++i) step(false);
    const uint32_t stalled = stream->playbackQueue.Clock();
    EXPECT_GE(stalled, before);
    EXPECT_LE(stalled, before + 24) << "the last buffer lasts 23 ms";

    // Four buffers at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int32_t samplesBefore = stream->playbackQueue.playedSamples.load();
    const uint32_t from = stream->playbackQueue.Clock();
    for (int i = 0; i < 4; ++i) {
        std::vector<int16_t> buffer;
        ASSERT_TRUE(capture->Pull(buffer));
    }
    const int32_t samples = stream->playbackQueue.playedSamples.load() - samplesBefore;
    const uint32_t to = stream->playbackQueue.Clock();
    EXPECT_GE(samples, 3 * 1024);
    EXPECT_NEAR(double(to) - double(from), samples * 1000.0 / 44100, 1.5);
}

// Sound that ends a second before the pictures do: the time runs on past the end of the sound
// and every picture is shown at its time, up to the last.
TEST_F(StreamDecodePath, TheTimeRunsOnPastTheEndOfTheSound) {
    ASSERT_TRUE(dir.made());
    const std::string flv = dir / "short-sound.flv";
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=44100:duration=1 -frames:v 50 -c:v flv -q:v 4 -g 12 "
                                 "-c:a pcm_s16le -ar 44100 -ac 1 '" + flv + "'"));
    AppendFile(flv);
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    ASSERT_FALSE(pictureTimes.empty());
    EXPECT_GE(pictureTimes.back(), 1920);
    // Past the sound's end pictures went on at their pace with the time.
    size_t after = 0;
    for (size_t i = 0; i < pictureTimes.size(); ++i)
        if (pictureTimes[i] > 1100) {
            ++after;
            EXPECT_GE(playTimes[i], pictureTimes[i] - 20) << "picture at " << pictureTimes[i];
        }
    EXPECT_GE(after, 15u);
}

// A downloaded file's sound ends before its pictures (a second of tone under two seconds of
// pictures), or with them, and so does a server's recorded stream that the server stopped:
// once the decoder made the last of it and the device took it all, the sound's channel leaves
// the mixer by itself, ahead of the end of play; the time never goes back and runs on with the
// pictures to the last of them.
class StreamSoundEnd : public StreamDecodePath {
protected:
    void ServerNotice(const char* code) {
        const AMFValue info =
            AMFValue::Object({{"level", AMFValue::String("status")}, {"code", AMFValue::String(code)}});
        stream->HandleStreamMessage(MakeRtmpCommand("onStatus", 0, {AMFValue::Null(), info}, false));
    }
    // ffmpeg's file of two seconds of pictures over `soundS` seconds of a 440 Hz tone; empty
    // when it made none.
    std::string ToneUnderPictures(const std::string& name, double soundS) {
        if (!dir.made()) return {};
        const std::string flv = dir / name;
        const bool made = videotest::Shell(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(soundS) +
            " -frames:v 50 -c:v flv -q:v 4 -g 12 -c:a pcm_s16le -ar 44100 -ac 1 '" + flv + "'");
        return made ? flv : std::string();
    }
    void PlaysOutWithSoundOf(double soundS, bool served = false) {
        const std::string flv = ToneUnderPictures("ending.flv", soundS);
        ASSERT_FALSE(flv.empty());
        if (served) {
            ServeRecorded(flv);
            ServerNotice("NetStream.Play.Start");
            ServerNotice("NetStream.Play.Stop");
        } else {
            PlayDownload(flv);
        }
        double leftAtS = -1;
        uint32_t lastClock = 0;
        bool clockBack = false;
        ASSERT_TRUE(TickUntil([&] {
            const CSoundChannel* channel = stream->playbackQueue.audioChannel;
            if (leftAtS < 0 && channel && !channel->mixer) leftAtS = stream->Time();
            if (!stream->timeHeld) {
                const uint32_t clock = stream->playbackQueue.Clock();
                if (clock < lastClock) clockBack = true;
                lastClock = std::max(lastClock, clock);
            }
            return stream->playbackEnded;
        })) << client.Joined();
        EXPECT_GE(leftAtS, 0) << "the channel stayed in the mixer to the end of play";
        EXPECT_GE(leftAtS, soundS - 0.1) << "the channel left before the sound's end";
        // Shortly after its sound, not when the last picture is due.
        if (soundS < 2) EXPECT_LT(leftAtS, soundS + 0.8) << "the channel left only with the last picture";
        EXPECT_FALSE(clockBack);
        ASSERT_FALSE(pictureTimes.empty());
        EXPECT_GE(pictureTimes.back(), 1920);
        for (size_t i = 0; i < pictureTimes.size(); ++i)
            EXPECT_GE(playTimes[i], pictureTimes[i] - 20) << "picture at " << pictureTimes[i];
        EXPECT_FALSE(capture->HasPlayerSounds(player->GetSoundPlayer()));
    }
};

TEST_F(StreamSoundEnd, SoundThatEndsBeforeThePictures) { PlaysOutWithSoundOf(1); }

TEST_F(StreamSoundEnd, SoundThatEndsWithThePictures) { PlaysOutWithSoundOf(2); }

TEST_F(StreamSoundEnd, ServedSoundThatEndsBeforeThePictures) { PlaysOutWithSoundOf(1, true); }

TEST_F(StreamSoundEnd, ServedSoundThatEndsWithThePictures) { PlaysOutWithSoundOf(2, true); }

// A server's H.264 stream with B-frames that stops only once every message it sent went to the
// decoder: the stop ends the decoder's input, so the last pictures it held back for their order
// come out and are shown, and the server's Play.Stop is heard before the Buffer.Empty of the
// end of play.
TEST_F(StreamSoundEnd, AStopAfterAllWasHandedOnShowsTheLastPictures) {
    ASSERT_TRUE(dir.made());
    const std::string flv = dir / "reordered.flv";
    ASSERT_TRUE(videotest::Shell(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100:duration=2 -frames:v 50 -c:v libx264 -profile:v main -bf 2 "
        "-pix_fmt yuv420p -g 12 -c:a pcm_s16le -ar 44100 -ac 1 '" + flv + "'"));
    ServeRecorded(flv);
    ServerNotice("NetStream.Play.Start");
    ASSERT_TRUE(TickUntil([&] {
        return !stream->playbackQueue.PeekHead(RtmpMessage::kVideoKind) &&
               !stream->playbackQueue.PeekHead(RtmpMessage::kAudioKind) && stream->lastVideoFedMs >= 1960;
    })) << client.Joined();
    // Everything went to the decoder; what it still holds back waits for the end.
    for (int i = 0; i < 20; ++i) Tick();
    EXPECT_FALSE(stream->playbackEnded) << client.Joined();
    ASSERT_FALSE(pictureTimes.empty());
    EXPECT_LT(pictureTimes.back(), 1960) << "the decoder holds the last pictures back";
    ServerNotice("NetStream.Play.Stop");
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    for (int i = 0; i < 20; ++i) Tick();
    ASSERT_FALSE(pictureTimes.empty());
    EXPECT_EQ(pictureTimes.back(), 1960) << "the last picture is shown";
    EXPECT_GE(pictureTimes.size(), 48u) << "every picture but those dropped as late";
    EXPECT_LT(at("NetStream.Play.Stop"), at("NetStream.Buffer.Empty")) << client.Joined();
    EXPECT_LT(at("NetStream.Buffer.Empty"), ptrdiff_t(client.codes.size())) << client.Joined();
}

// A server that plays on after its stop (the next item of its playlist, with a Play.Start of its
// own) once the decoder made the last of the sound it was told ended: the decoder is made again
// for what follows, whose pictures and sound play at their times to an end of their own.
TEST_F(StreamSoundEnd, AServerThatPlaysOnAfterItsStopIsHeardThroughANewDecoder) {
    const std::string flv = ToneUnderPictures("item.flv", 1);
    ASSERT_FALSE(flv.empty());
    ServeRecorded(flv);
    ServerNotice("NetStream.Play.Start");
    ServerNotice("NetStream.Play.Stop");
    ASSERT_TRUE(TickUntil([&] {
        const CSoundChannel* channel = stream->playbackQueue.audioChannel;
        return channel && !channel->mixer;
    })) << client.Joined();
    ASSERT_FALSE(stream->playbackEnded);
    ServerNotice("NetStream.Play.Start");
    ServeTags(flv, 2000);
    ServerNotice("NetStream.Play.Stop");
    const size_t heardBefore = mix.size();
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded && pictureTimes.back() >= 3920; })) << client.Joined();
    double loud = 0;
    for (size_t i = heardBefore; i < mix.size(); ++i) loud = std::max(loud, std::fabs(double(mix[i])));
    EXPECT_GT(loud, 1000) << "the second item was not heard";
    EXPECT_FALSE(client.Saw("NetStream.Play.Failed")) << client.Joined();
}

// The decoder was told the file ended once it had all of it; a seek back plays pictures and
// sound again through a decoder made afresh.
TEST_F(StreamSoundEnd, ASeekBackAfterTheEndPlaysPicturesAndSoundAgain) {
    const std::string flv = ToneUnderPictures("again.flv", 2);
    ASSERT_FALSE(flv.empty());
    PlayDownload(flv);
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    const size_t picturesBefore = pictures.size();
    const size_t heardBefore = mix.size();
    stream->DispatchCommand("seek", {AMFValue::Number(0.5)});
    bool channelAgain = false;
    ASSERT_TRUE(TickUntil([&] {
        const CSoundChannel* channel = stream->playbackQueue.audioChannel;
        if (channel && channel->mixer) channelAgain = true;
        return pictures.size() >= picturesBefore + 20 && channelAgain;
    })) << client.Joined();
    EXPECT_LT(pictureTimes[picturesBefore], 1000) << "the pictures after the seek are not the seek's";
    double loud = 0;
    for (size_t i = heardBefore; i < mix.size(); ++i) loud = std::max(loud, std::fabs(double(mix[i])));
    EXPECT_GT(loud, 1000) << "no sound after the seek";
}

// A sound that plays nothing, for the channels that fill the mixer.
class Silence final : public StreamSoundPull {
public:
    uint32_t MixFlags() const override { return PcmMixFlags(44100, 2, 2); }
    int32_t Pull(uint8_t* dst, int32_t frames) override {
        std::memset(dst, 0, size_t(frames) * 4);
        return frames;
    }
    void SetPaused(bool) override {}
    void SetCatchUp(uint32_t) override {}
    SoundPullClock::Reading ReadClock(int32_t, int32_t) const override { return {}; }
    int64_t FramesPulled() const override { return 0; }
};

// A mixer that plays all the channels it may refuses the stream's sound: the stream plays its
// pictures on without sound and without an error, and its sound is heard nowhere.
TEST_F(StreamDecodePath, AStreamWhoseSoundTheMixerRefusesPlaysItsPicturesOnWithoutSound) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("refused.flv", 50, "-g 12");
    ASSERT_FALSE(flv.empty());
    auto silence = std::make_shared<Silence>();
    std::vector<std::unique_ptr<StreamSoundOutput>> others;
    for (int i = 0; i < CSoundMixer::kMaxChannels; ++i) {
        others.push_back(std::make_unique<StreamSoundOutput>(player));
        ASSERT_TRUE(others.back()->PlayPulledSound(silence)) << "channel " << i;
    }
    PlayDownload(flv);
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    EXPECT_TRUE(stream->soundRefused);
    EXPECT_FALSE(stream->playbackQueue.HasAudioChannel());
    EXPECT_TRUE(client.Saw("NetStream.Play.Start")) << client.Joined();
    EXPECT_FALSE(client.Saw("NetStream.Play.Failed")) << client.Joined();
    for (size_t i = 0; i < client.levels.size(); ++i) EXPECT_NE(client.levels[i], "error") << client.codes[i];
    EXPECT_GE(pictures.size(), 40u);
    EXPECT_GE(pictureTimes.back(), 1900);
    const auto loud = std::find_if(mix.begin(), mix.end(), [](int16_t v) { return std::abs(v) > 400; });
    EXPECT_EQ(loud, mix.end()) << "the stream's sound was heard";
    others.clear();
}

// NetStream.soundTransform reaches the channel the stream's sound plays on: set to silence
// while the sound plays, what the device takes next is silent; a channel started later (the
// buffer filled again) starts with it.
TEST_F(StreamDecodePath, TheStreamsSoundTransformReachesItsChannel) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("quiet.flv", 75, "-g 12");
    ASSERT_FALSE(flv.empty());
    AppendFile(flv);
    ASSERT_TRUE(TickUntil([&] { return stream->Time() >= 0.5; })) << client.Joined();
    auto loudest = [&](size_t from) {
        int peak = 0;
        for (size_t i = from; i < mix.size(); ++i) peak = std::max(peak, std::abs(int(mix[i])));
        return peak;
    };
    EXPECT_GT(loudest(0), 4000);
    SoundXform silent;
    silent.volume = 0;
    stream->SetStreamSoundTransform(silent);
    // Past what the mixer had already made.
    for (int i = 0; i < 4; ++i) Tick();
    const size_t from = mix.size();
    for (int i = 0; i < 40; ++i) Tick();
    ASSERT_GT(mix.size(), from);
    EXPECT_LT(loudest(from), 50);
    // Started again, the channel keeps it.
    stream->playbackQueue.StartAudio();
    const size_t again = mix.size();
    for (int i = 0; i < 20; ++i) Tick();
    EXPECT_LT(loudest(again), 50);
}

// A clip plays a server's stream (attachAudio): the stream's own decoder still plays the sound,
// none of it reaching the clip as messages, on a channel with the clip's sound settings (its
// Sound at half volume).
TEST_F(StreamDecodePath, AClipThatPlaysAServedStreamSetsTheVolumeOfItsChannel) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("clip.flv", 50, "-g 12");
    ASSERT_FALSE(flv.empty());
    nstest::SoundTimeline timeline;
    timeline.xf.volume = 50;
    nstest::ClipSoundTarget clip(&timeline);
    ServeRecorded(flv, &clip);
    ASSERT_TRUE(TickUntil([&] { return stream->Time() >= 1.2; })) << client.Joined();
    EXPECT_EQ(clip.messages, 0);
    ASSERT_TRUE(stream->playbackQueue.HasAudioChannel());
    // ffmpeg's tone peaks at an eighth of full scale.
    int peak = 0;
    for (int16_t v : mix) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 1700);
    EXPECT_LT(peak, 2400);
    stream->RemoveSoundTarget(&clip);
}

// Without a clip to play it, a stream's sound follows the player's root movie (the Sound on
// it, with the global transform), whose end the mixer is told of.
TEST_F(StreamDecodePath, WithoutAClipTheSoundFollowsTheRootMovie) {
    std::unique_ptr<ScriptPlayer> root = LoadedMovie(player, "http://h.example/m.swf", 9);
    PlayerNetStreamHost rooted(player, root.get(), nullptr);
    player->SetRootScriptMovie(root.get());
    EXPECT_EQ(rooted.RootSoundTimeline(), root->GetStreamSound());
    EXPECT_EQ(root->GetStreamSound()->mixer, player->GetSoundMixer());
    player->SetRootScriptMovie(nullptr);
}

// Black pictures and silence for a second, then white pictures with a tone: the first white
// picture is shown within a frame of the device taking the tone's first sample.
TEST_F(StreamDecodePath, PictureAndSoundOfARealFileMeetWithinAFrame) {
    ASSERT_TRUE(dir.made());
    const std::string flv = dir / "sync.flv";
    ASSERT_TRUE(videotest::Shell(
        "ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=176x144:r=25:d=1 -f lavfi -i "
        "color=c=white:s=176x144:r=25:d=1 -f lavfi -i \"aevalsrc='if(gte(t,1),0.5*sin(2*PI*440*t),0)':s=44100:d=2\" "
        "-filter_complex \"[0:v][1:v]concat=n=2:v=1:a=0[v]\" -map \"[v]\" -map 2:a -c:v flv -q:v 4 -g 12 -c:a "
        "pcm_s16le -ar 44100 -ac 1 '" + flv + "'"));
    AppendFile(flv);
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    size_t white = pictures.size();
    for (size_t i = 0; i < pictures.size() && white == pictures.size(); ++i) {
        double sum = 0;
        for (uint8_t y : pictures[i].y) sum += y;
        if (sum / double(std::max<size_t>(pictures[i].y.size(), 1)) > 128) white = i;
    }
    ASSERT_LT(white, pictures.size());
    size_t onset = mix.size() / 2;
    for (size_t i = 0; i + 1 < mix.size(); i += 2)
        if (std::abs(mix[i]) > 400) {
            onset = i / 2;
            break;
        }
    ASSERT_LT(onset, mix.size() / 2);
    const double apartMs = (double(pictureMix[white]) - double(onset)) * 1000.0 / 44100;
    EXPECT_LE(std::fabs(apartMs), 40.0) << "the picture " << apartMs << " ms after the sound";
}

}  // namespace

// A file from a download, seeked to 1 s once it plays: the seek is told to start, the reader's
// seek lands on the next key frame (1.44 s), and "NetStream.Seek.Complete", naming the target,
// comes only once that picture is shown, not with the pictures from before the seek still on
// the node: then the node shows ffmpeg's decode of it and the time is its time.
TEST_F(StreamDecodePath, ASeekIsCompleteOnceThePictureOfItsTargetIsShown) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("keyed.flv", 50, "-g 12");
    ASSERT_FALSE(flv.empty());
    const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(flv, dir / "ref.yuv", kWidth, kHeight);
    ASSERT_EQ(reference.size(), 50u);
    PlayDownload(flv);
    ASSERT_TRUE(TickUntil([&] { return stream->lastFrameTimeMs >= 200; })) << client.Joined();
    EXPECT_FALSE(client.Saw("NetStream.Seek.Complete")) << "no seek, nothing completes";

    client = nstest::RecordingClient();
    const auto seekAsked = std::chrono::steady_clock::now();
    stream->DispatchCommand("seek", {AMFValue::Number(1.0)});
    ASSERT_TRUE(TickUntil([&] { return client.Saw("NetStream.Seek.Complete"); })) << client.Joined();
    // Read at once: the stream plays on, and the checks below take a while in this build.
    const double timeAtComplete = stream->Time();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - seekAsked).count();
    EXPECT_LT(at("NetStream.SeekStart.Notify"), at("NetStream.Seek.Notify")) << client.Joined();
    EXPECT_LT(at("NetStream.Seek.Notify"), at("NetStream.Seek.Complete")) << client.Joined();
    EXPECT_EQ(client.descriptions[size_t(at("NetStream.Seek.Complete"))], "Seek Complete 1000");
    EXPECT_EQ(stream->lastFrameTimeMs, 1440);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictureTimes.back(), 1440);
    EXPECT_GE(videotest::LumaPsnr(reference[36], pictures.back()), 45.0);
    // The clock starts from the target's picture and can have run no longer than the seek took.
    EXPECT_GE(timeAtComplete, 1.44 - 0.05);
    EXPECT_LE(timeAtComplete, 1.44 + std::max(0.1, waited)) << "waited " << waited << " s";
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    EXPECT_EQ(std::count(client.codes.begin(), client.codes.end(), "NetStream.Seek.Complete"), 1) << client.Joined();
}

// A movie of version 7 draws its Video from a bitmap of its own: each picture shown drops what
// the node's last render built, so that the next render draws the new bitmap; a later movie's
// node keeps it.
TEST_F(StreamDecodePath, OldMoviesRebuildTheVideosBitmapForEachPicture) {
    for (int32_t version : {8, 7}) {
        SCOPED_TRACE(version);
        host.movieVersion = version;
        stream.reset();
        stream = std::make_unique<NetStream>(&connection, &host, &client);
        stream->SetMediaSink(video.get());
        const std::string flv = SparkFile("legacy.flv", 25, "");
        ASSERT_FALSE(flv.empty());
        PlayDownload(flv);
        int dropped = 0, kept = 0;
        for (int i = 0; i < 3000 && stream->DecodedFrames() < 8; ++i) {
            shown->node.renderObject = std::make_unique<render::RenderObject>();
            const uint32_t before = stream->DecodedFrames();
            Tick();
            if (stream->DecodedFrames() != before) (shown->node.renderObject ? kept : dropped)++;
        }
        EXPECT_GE(dropped + kept, 5) << client.Joined();
        // A later movie's node keeps what it built (but for the first picture, whose new size
        // changes the node).
        if (version <= 7)
            EXPECT_EQ(kept, 0);
        else
            EXPECT_LE(dropped, 1);
    }
}

// The stream's own decoder is fed by the stream's feeder thread: media appended while the
// player's thread runs no service step reaches the decoder all the same, and the feeder goes
// with the decoder (a close) and comes back with the next one.
TEST_F(StreamDecodePath, TheFeederHandsTheDecoderWhatComesBetweenServiceSteps) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("fed.flv", 75, "-g 12");
    ASSERT_FALSE(flv.empty());
    const std::vector<uint8_t> bytes = videotest::ReadFile(flv);
    ASSERT_GT(bytes.size(), 1000u);
    // The first third, then play until its pictures are shown.
    const size_t third = bytes.size() / 3;
    stream->AppendBytes(bytes.data(), third);
    ASSERT_TRUE(TickUntil([&] { return stream->FeederRunning() && stream->lastFrameTimeMs >= 400; })) << client.Joined();
    EXPECT_GT(stream->FedByFeeder(), 0u);
    // Let the feeder hand over what there is, then the rest comes with no service step.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint32_t before = stream->FedByFeeder();
    stream->AppendBytes(bytes.data() + third, bytes.size() - third);
    stream->AppendBytesAction("endSequence");
    for (int i = 0; i < 200 && stream->FedByFeeder() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(stream->FedByFeeder(), before) << "nothing reached the decoder between service steps";
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    EXPECT_GE(stream->lastFrameTimeMs, 2800);
    stream->DispatchCommand("close", {});
    EXPECT_FALSE(stream->FeederRunning());
}

// The player's frame timer wakes for the next picture of a playing stream: a frame period
// after the picture shown, never before now; a paused stream asks for no wake.
TEST_F(StreamDecodePath, TheFrameTimerWakesForTheNextPictureOfAPlayingStream) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("due.flv", 50, "-g 12", false);
    ASSERT_FALSE(flv.empty());
    const std::vector<uint8_t> bytes = videotest::ReadFile(flv);
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(player);
    ASSERT_NE(streams, nullptr);
    streams->AddStream(stream.get());
    stream->AppendBytes(bytes.data(), bytes.size());
    stream->AppendBytesAction("endSequence");
    ASSERT_TRUE(TickUntil([&] { return stream->lastFrameTimeMs >= 400; })) << client.Joined();
    player->ComputeNextWakeTime();
    const double due = player->nextDueTime.load();
    const double now = double(host.now);
    // 25 pictures a second: the next one is due 40 ms after the one shown; the timer wakes when
    // the play time reaches it, with 3 ms of slack (the clock runs as the play time here).
    const double untilNext = double(stream->lastFrameTimeMs + 40) - stream->Time() * 1000;
    EXPECT_GT(due, now);
    EXPECT_GE(due, now + untilNext);
    EXPECT_LE(due, now + std::max(untilNext, 0.0) + 3);

    stream->DispatchCommand("pause", {});
    for (int i = 0; i < 5; ++i) Tick();
    player->ComputeNextWakeTime();
    EXPECT_EQ(player->nextDueTime.load(), CorePlayer::kNothingDue) << "a paused stream asks for no wake";
    streams->RemoveStream(stream.get());
}

// The profiler sees the decoder's part of each tick as ".network.decode", once the stream has
// its decoder, and nothing of it while it has none.
TEST_F(StreamDecodePath, TheDecodersPartOfEachTickIsShownToTheProfiler) {
    SpanCounter session(".network.decode");
    host.telemetry = &session;
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("spans.flv", 25, "-g 12", false);
    ASSERT_FALSE(flv.empty());
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(session.count, 0) << "no decoder, no decode work";
    const std::vector<uint8_t> bytes = videotest::ReadFile(flv);
    stream->AppendBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(TickUntil([&] { return stream->decoder != nullptr; })) << client.Joined();
    const int before = session.count;
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_EQ(session.count, before + 10);
    host.telemetry = nullptr;
}

// The size the pictures shown have is the stream's: the statistics line of its close gives it,
// after the pictures of a second size that followed the first.
TEST_F(StreamDecodePath, TheStatisticsLineGivesTheSizeOfThePicturesShown) {
    host.statisticsLog = true;
    ASSERT_TRUE(dir.made());
    const std::string first = SparkFile("first.flv", 25, "-g 12", false);
    const std::string second = dir / "second.flv";
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=128x96:rate=25 -frames:v 25 "
                                 "-c:v flv -q:v 4 '" + second + "'"));
    std::vector<uint8_t> bytes = videotest::ReadFile(first);
    stream->AppendBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(TickUntil([&] { return at("NetStream.Video.DimensionChange") < ptrdiff_t(client.codes.size()); }))
        << client.Joined();
    bytes = videotest::ReadFile(second);
    stream->AppendBytesAction("resetBegin");
    stream->AppendBytes(bytes.data(), bytes.size());
    stream->AppendBytesAction("endSequence");
    ASSERT_TRUE(TickUntil([&] { return std::count(client.codes.begin(), client.codes.end(),
                                                  "NetStream.Video.DimensionChange") == 2; }))
        << client.Joined();
    ASSERT_NE(stream->decoder, nullptr);
    stream->Close(false);
    ASSERT_EQ(host.statisticsLines.size(), 1u);
    EXPECT_NE(host.statisticsLines[0].find(",width=128,height=96,"), std::string::npos) << host.statisticsLines[0];
}

// Once the pictures stop, the frame rate of a file played for a movie of version 15 or later
// decays as time goes on; for an older movie it stays the rate they came at.
TEST_F(StreamDecodePath, TheFrameRateOfAFileDecaysAfterItsLastPictureFromVersion15) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("rate.flv", 25, "-g 12", false);
    ASSERT_FALSE(flv.empty());
    const std::vector<uint8_t> bytes = videotest::ReadFile(flv);
    for (const int32_t version : {12, 15}) {
        SCOPED_TRACE(version);
        host.movieVersion = version;
        stream = std::make_unique<NetStream>(&connection, &host, &client);
        stream->SetMediaSink(video.get());
        stream->DispatchCommand("play", {AMFValue::Null()});
        stream->AppendBytes(bytes.data(), bytes.size());
        stream->AppendBytesAction("endSequence");
        ASSERT_TRUE(TickUntil([&] { return stream->lastFrameTimeMs >= 960; })) << client.Joined();
        const double playing = stream->CurrentFps();
        ASSERT_GT(playing, 10);
        for (int i = 0; i < 50; ++i) Tick();
        if (version < 15)
            EXPECT_EQ(stream->CurrentFps(), playing);
        else
            EXPECT_LT(stream->CurrentFps(), playing * 0.8);
    }
}

// A player that shuts down while its stream plays stops the stream's feeder, which reads the
// player's clock; the stream itself goes later, with its script object.
TEST_F(StreamDecodePath, APlayerThatShutsDownStopsItsStreamsFeeders) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("feeding.flv", 50, "-g 12", false);
    ASSERT_FALSE(flv.empty());
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(player);
    ASSERT_NE(streams, nullptr);
    streams->AddStream(stream.get());
    const std::vector<uint8_t> bytes = videotest::ReadFile(flv);
    stream->AppendBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(TickUntil([&] { return stream->FeederRunning(); })) << client.Joined();
    streams.reset();
    player->netStreams.reset();
    EXPECT_FALSE(stream->FeederRunning());
}

// A stream that keeps what its decoder took (to feed a new one) lets go of the groups of
// pictures the play time passed: what is kept begins no earlier than the group before the
// picture shown.
TEST_F(StreamDecodePath, WhatIsKeptForANewDecoderFollowsThePlayTime) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("kept.flv", 75, "-g 12", false);
    ASSERT_FALSE(flv.empty());
    stream->stateFlags |= NetStream::kDecodeThreadsState;
    const std::vector<uint8_t> bytes = videotest::ReadFile(flv);
    stream->AppendBytes(bytes.data(), bytes.size());
    stream->AppendBytesAction("endSequence");
    ASSERT_TRUE(TickUntil([&] { return stream->lastFrameTimeMs >= 1500; })) << client.Joined();
    const auto& kept = stream->videoMessageQueue.VideoPayloads();
    ASSERT_FALSE(kept.Empty());
    // Key frames every 12 pictures (480 ms): the group shown began at 1440.
    EXPECT_GE(int32_t(kept[0]->time), 960);
    EXPECT_LE(int32_t(kept[0]->time), 1440);
}

// Pictures alone with a 15 s hole in their times (ffmpeg moves the second half on by 15 s),
// decoded by the stream's own decoder: the time jumps across the hole, and the pictures after
// it are ffmpeg's decode of them.
TEST_F(StreamDecodePath, AHoleInAVideoOnlyFileIsJumpedOver) {
    ASSERT_TRUE(dir.made());
    const std::string flv =
        SparkFile("holes.flv", 50, "-vf \"setpts='if(gte(N,25),PTS+15/TB,PTS)'\" -fps_mode passthrough -g 12", false);
    ASSERT_FALSE(flv.empty());
    const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(flv, dir / "ref.yuv", kWidth, kHeight);
    ASSERT_GE(reference.size(), 50u);
    PlayDownload(flv);
    ASSERT_TRUE(TickUntil([&] { return stream->lastFrameTimeMs >= 960; })) << client.Joined();
    // 3 s of the clock reach the pictures past the hole; waiting for them would take 15.
    ASSERT_TRUE(TickUntil([&] { return stream->lastFrameTimeMs >= 16000; }, 300)) << stream->Time();
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    EXPECT_GE(stream->Time(), 16.9);
    ASSERT_FALSE(pictures.empty());
    // ffmpeg's decode holds the pictures in order, the 26th the first after the hole.
    EXPECT_GE(pictureTimes.back(), 16900);
    EXPECT_GE(videotest::LumaPsnr(reference[size_t(25 + (pictureTimes.back() - 16000) / 40)], pictures.back()), 45.0);
}

// A Stage3D video texture as the stream's decoder path meets it: the plane it makes on the
// first request (of the size asked for), and what it is told of each picture on it; pictures
// that come through the node's bitmap instead are counted apart.
struct RecordingVideoTexture final : VideoTextureTarget {
    void FrameShown(SObject*, int32_t, int32_t) override { ++nodePictures; }
    coreplayer::BufferedVideoPlane* GetPlane() override { return plane.get(); }
    bool CreatePlane(int32_t width, int32_t height) override {
        made.push_back({width, height});
        if (!plane) plane = std::make_unique<VideoTexturePlane>();
        return plane->SetVideoSize(width, height);
    }
    void SetColourConversion(const float*, int32_t code, float offset) override {
        colourCode = code;
        lumaOffset = offset;
    }
    void FrameUpdated() override {
        const uint8_t* pixels;
        int32_t stride, width, height;
        if (!plane || !plane->CurrentPixels(&pixels, &stride, &width, &height)) return;
        ++planePictures;
        const uint8_t* p = pixels + size_t(height / 2) * size_t(stride) + size_t(width / 2) * 4;
        centre = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        size = {width, height};
    }
    void SetFed(bool fed) override { fedMarks.push_back(fed); }
    std::unique_ptr<VideoTexturePlane> plane;
    std::vector<bool> fedMarks;
    std::vector<std::pair<int32_t, int32_t>> made;
    std::pair<int32_t, int32_t> size;
    int32_t colourCode = -1;
    float lumaOffset = -1;
    int planePictures = 0, nodePictures = 0;
    uint32_t centre = 0;
};

// The largest channel difference of two 0xAARRGGBB colours.
int ColourDistance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
}

// A stream whose first node feeds a video texture uploads each picture its decoder made into
// the texture's plane, made once at the picture's size, and tells the texture how the picture
// was coded and that it is there; the picture reaches the texture in the file's colour, none
// through the node's bitmap, and the stream reports the picture's size. A Video showing the
// same stream after the texture draws the pictures as before.
TEST_F(StreamDecodePath, PicturesOfAStreamOnAVideoTextureGoIntoTheTexturesPlane) {
    ASSERT_TRUE(dir.made());
    const std::string flv = dir / "flat.flv";
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x3060C0:size=176x144:rate=25 "
                                 "-frames:v 25 -c:v flv -q:v 2 -an '" + flv + "'"));
    RecordingVideoTexture texture;
    shown->character.video.flags = CharacterDef::Video::kTextureTarget;
    shown->node.SetVideoTexture(&texture);
    // A Video of the display list shows the same stream after the texture.
    VideoNode plain;
    video->Attach(&plain.node);
    PlayDownload(flv);
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    EXPECT_EQ(texture.made, (std::vector<std::pair<int32_t, int32_t>>{{kWidth, kHeight}}));
    EXPECT_GE(texture.planePictures, 20);
    EXPECT_EQ(texture.nodePictures, 0);
    EXPECT_EQ(texture.size, std::make_pair(kWidth, kHeight));
    EXPECT_LE(ColourDistance(texture.centre, 0xFF3060C0u), 12) << std::hex << texture.centre;
    EXPECT_EQ(texture.colourCode, 0);
    EXPECT_EQ(texture.lumaOffset, 16.0f);
    EXPECT_EQ(video->FrameWidth(), kWidth);
    EXPECT_EQ(video->FrameHeight(), kHeight);
    // The Video draws the pictures into its bitmap as before.
    const PixelBuffer* bitmap = plain.node.Aux().videoFrame;
    ASSERT_TRUE(bitmap && bitmap->Bits());
    const uint8_t* p = bitmap->Bits() + size_t(kHeight / 2) * size_t(bitmap->RowBytes()) + size_t(kWidth / 2) * 4;
    EXPECT_LE(ColourDistance(0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0], 0xFF3060C0u), 12);
    // The host serves the texture's plane, and a software decoder finds no accelerator there.
    ASSERT_TRUE(stream->videoHost);
    EXPECT_TRUE(stream->videoHost->UsesVideoTexture());
    EXPECT_EQ(stream->videoHost->OutputPlane(), texture.plane.get());
    EXPECT_EQ(stream->videoHost->CreateSliceAccelerator(), nullptr);
    stream.reset();
    video->Detach(&plain.node);
    shown->node.SetVideoTexture(nullptr);
}

// The texture is marked as fed once the stream's decoder is configured; a decoder made again
// clears the mark before the old one goes and sets it when the new one took the stream, and
// the pictures go on into the texture.
TEST_F(StreamDecodePath, ADecoderMadeAgainMarksTheTextureItFeedsAnew) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("marked.flv", 50, "-g 12");
    ASSERT_FALSE(flv.empty());
    RecordingVideoTexture texture;
    shown->character.video.flags = CharacterDef::Video::kTextureTarget;
    shown->node.SetVideoTexture(&texture);
    PlayDownload(flv);
    ASSERT_TRUE(TickUntil([&] { return texture.planePictures >= 3; })) << client.Joined();
    EXPECT_EQ(texture.fedMarks, std::vector<bool>{true});
    const int before = texture.planePictures;
    stream->RequestDecoderRestart();
    ASSERT_TRUE(TickUntil([&] { return texture.fedMarks.size() >= 3 && texture.planePictures > before + 3; }))
        << client.Joined();
    EXPECT_EQ(texture.fedMarks, (std::vector<bool>{true, false, true}));
    stream.reset();
    shown->node.SetVideoTexture(nullptr);
}

// After a display change the stream's video host lets go of the picture buffers it pooled; a
// decoder that hands its pictures to the processor stays, unless the host asked for a resync,
// which makes it again: the pictures go on either way, from the next key frame on as ffmpeg
// decodes them (the pictures before it miss what the old decoder took).
TEST_F(StreamDecodePath, ADisplayChangeDrainsTheHostAndRemakesTheDecoderWhenAsked) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("resync.flv", 125, "-g 12");
    ASSERT_FALSE(flv.empty());
    const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(flv, dir / "ref.yuv", kWidth, kHeight);
    ASSERT_EQ(reference.size(), 125u);
    PlayDownload(flv);
    ASSERT_TRUE(TickUntil([&] { return stream->lastFrameTimeMs >= 400 && stream->videoHost; })) << client.Joined();
    stream->ResyncVideoOutput();
    EXPECT_TRUE(stream->DecodesItself()) << "a decoder onto the processor stays";
    EXPECT_EQ(stream->videoHost->PooledBuffers(), 0u);
    ASSERT_TRUE(TickUntil([&] { return stream->lastFrameTimeMs >= 1000; })) << client.Joined();

    stream->videoHost->RequestResync();
    stream->ResyncVideoOutput();
    EXPECT_FALSE(stream->DecodesItself()) << "the host asked: the decoder is made again";
    EXPECT_TRUE(stream->decoderRestartPending);
    EXPECT_FALSE(stream->videoHost->ResyncRequested());
    // The new decoder starts from what is still queued: its pictures match from the first key
    // frame on.
    const RtmpMessage* next = stream->PeekHead(RtmpMessage::kVideoKind);
    ASSERT_NE(next, nullptr);
    const int32_t nextKey = int32_t((next->Timestamp() + 479) / 480 * 480);
    const size_t before = pictures.size();
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    EXPECT_TRUE(stream->DecodesItself());
    ASSERT_GT(pictures.size(), before + 10);
    EXPECT_GE(pictureTimes.back(), 4800);
    for (size_t i = before; i < pictures.size(); ++i)
        if (pictureTimes[i] >= nextKey)
            EXPECT_GE(videotest::LumaPsnr(reference[size_t(pictureTimes[i] / 40)], pictures[i]), 45.0)
                << "picture at " << pictureTimes[i];
}

// A decoder made again once everything had gone to the one before (a short file played from a
// download) has nothing left to take: the play ends rather than wait for media forever.
TEST_F(StreamDecodePath, ADecoderMadeAgainWithNothingLeftEndsThePlay) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("short.flv", 50, "-g 12");
    ASSERT_FALSE(flv.empty());
    PlayDownload(flv);
    ASSERT_TRUE(TickUntil([&] {
        return stream->lastFrameTimeMs >= 200 && !stream->PeekHead(RtmpMessage::kVideoKind) &&
               stream->playbackQueue.sourceComplete;
    })) << client.Joined();
    stream->RequestDecoderRestart();
    ASSERT_TRUE(TickUntil([&] { return client.Saw("NetStream.Play.Stop"); }, 500)) << client.Joined();
    EXPECT_TRUE(stream->playbackEnded);
}

// Bytes appended after the stream played to its end (the next item of the script's playlist)
// play on: the decoder that was told the end is made again, the new pictures are shown at
// their times after the first file's, as ffmpeg decodes them, and the end comes once more.
TEST_F(StreamDecodePath, BytesAppendedAfterTheEndPlayOnThroughANewDecoder) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("again.flv", 10, "-g 12", false);
    ASSERT_FALSE(flv.empty());
    const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(flv, dir / "ref.yuv", kWidth, kHeight);
    ASSERT_EQ(reference.size(), 10u);
    const std::vector<uint8_t> bytes = videotest::ReadFile(flv);
    stream->AppendBytes(bytes.data(), bytes.size());
    stream->AppendBytesAction("endSequence");
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    ASSERT_EQ(pictureTimes.back(), 360);
    const size_t first = pictures.size();
    const double endedAt = stream->Time();

    stream->AppendBytesAction("resetBegin");
    stream->AppendBytes(bytes.data(), bytes.size());
    stream->AppendBytesAction("endSequence");
    ASSERT_TRUE(TickUntil([&] { return pictureTimes.back() >= 720 && stream->playbackEnded; }, 1000))
        << client.Joined() << " at " << stream->Time();
    for (size_t i = first; i < pictures.size(); ++i) {
        ASSERT_GE(pictureTimes[i], 360) << "picture " << i;
        const size_t n = size_t(pictureTimes[i] - 360) / 40;
        ASSERT_LT(n, reference.size());
        EXPECT_GE(videotest::LumaPsnr(reference[n], pictures[i]), 45.0) << "picture " << i;
    }
    // Each new picture in turn: the play did not jump to the last one. The decoder's own thread
    // may fall behind the test's clock on a loaded machine, so the clock is only held to be
    // short of the middle picture when the first one shows.
    ASSERT_EQ(pictures.size() - first, reference.size());
    EXPECT_LT(playTimes[first], pictureTimes[first + reference.size() / 2]);
    for (size_t i = first + 1; i < pictures.size(); ++i) EXPECT_GT(pictureTimes[i], pictureTimes[i - 1]);
    EXPECT_GE(stream->Time(), endedAt + 0.3);
    EXPECT_FALSE(client.Saw("NetStream.Play.Failed")) << client.Joined();
}

// A server's recorded stream (ffmpeg's file, its tags sent as the server's messages) played with
// in-buffer seeking: a seek back into what played starts the stream's decoder again from the
// key frame before the target, kept in the back buffer, and every picture shown from there on
// is ffmpeg's decode of the picture due; the server is not asked to send anything again.
TEST_F(StreamDecodePath, ASeekBackInsideTheBufferShowsThePicturesKeptForIt) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("served.flv", 50, "-g 12");
    ASSERT_FALSE(flv.empty());
    const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(flv, dir / "ref.yuv", kWidth, kHeight);
    ASSERT_EQ(reference.size(), 50u);
    ServeRecorded(flv);
    ASSERT_TRUE(TickUntil([&] { return stream->lastFrameTimeMs >= 1600; })) << client.Joined();
    EXPECT_GE(stream->playbackQueue.BackBufferLength(), 1000u);

    client = nstest::RecordingClient();
    pictures.clear();
    pictureTimes.clear();
    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(0.6)})) << "served from the buffer";
    ASSERT_TRUE(TickUntil([&] { return client.Saw("NetStream.Seek.Complete"); })) << client.Joined();
    EXPECT_LT(at("NetStream.SeekStart.Notify"), at("NetStream.Seek.Notify")) << client.Joined();
    EXPECT_LT(at("NetStream.Seek.Notify"), at("NetStream.Seek.Complete")) << client.Joined();
    EXPECT_EQ(client.descriptions[size_t(at("NetStream.Seek.Notify"))], "Seeking 600;client-inBufferSeek");
    EXPECT_FALSE(stream->awaitingServerAck);
    ASSERT_TRUE(TickUntil([&] { return stream->lastFrameTimeMs >= 1200; })) << client.Joined();
    ASSERT_GE(pictures.size(), 10u);
    // From the key frame at 480 ms on: the first picture shown is at most the one due at 0.6 s.
    EXPECT_GE(pictureTimes.front(), 480);
    EXPECT_LE(pictureTimes.front(), 640);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const size_t index = size_t(pictureTimes[i] / 40);
        ASSERT_LT(index, reference.size());
        EXPECT_GE(videotest::LumaPsnr(reference[index], pictures[i]), 45.0) << "picture at " << pictureTimes[i];
        if (i > 0) EXPECT_GT(pictureTimes[i], pictureTimes[i - 1]);
    }
}

// Frame steps while the stream stays paused, on a server's recorded stream with in-buffer
// seeking: each step decodes from the key frame before its target and shows the stepped-to
// picture at once, which is ffmpeg's decode of that picture; the step completes naming its
// target, and the stream stays paused at its time. Resumed, it plays on from there.
TEST_F(StreamDecodePath, APausedStepShowsThePictureSteppedTo) {
    ASSERT_TRUE(dir.made());
    const std::string flv = SparkFile("stepped.flv", 75, "-g 12");
    ASSERT_FALSE(flv.empty());
    const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(flv, dir / "ref.yuv", kWidth, kHeight);
    ASSERT_EQ(reference.size(), 75u);
    ServeRecorded(flv);
    ASSERT_TRUE(TickUntil([&] { return stream->lastFrameTimeMs >= 1600; })) << client.Joined();
    EXPECT_TRUE(stream->DispatchCommand("pause", {}));
    for (int i = 0; i < 10; ++i) Tick();
    ASSERT_TRUE(stream->paused);
    // Back across a key frame (every 480 ms), ahead, and back by one.
    for (const int32_t frames : {-7, 3, -1}) {
        SCOPED_TRACE(frames);
        const int32_t from = stream->lastFrameTimeMs;
        const int32_t target = from + frames * 40;
        client = nstest::RecordingClient();
        pictures.clear();
        pictureTimes.clear();
        EXPECT_TRUE(stream->DispatchCommand("step", {AMFValue::Number(frames)}));
        ASSERT_TRUE(TickUntil([&] { return client.Saw("NetStream.Step.Complete"); }, 1500)) << client.Joined();
        EXPECT_LT(at("NetStream.Step.Notify"), at("NetStream.Step.Complete")) << client.Joined();
        EXPECT_EQ(client.descriptions[size_t(at("NetStream.Step.Complete"))], "Step Complete" + std::to_string(target));
        EXPECT_TRUE(stream->paused);
        EXPECT_EQ(stream->lastFrameTimeMs, target);
        ASSERT_FALSE(pictures.empty()) << "the Video shows the stepped-to picture";
        EXPECT_EQ(pictureTimes.back(), target);
        EXPECT_GE(videotest::LumaPsnr(reference[size_t(target / 40)], pictures.back()), 45.0);
        // Nothing moves on while paused.
        for (int i = 0; i < 20; ++i) Tick();
        EXPECT_EQ(stream->lastFrameTimeMs, target);
        EXPECT_EQ(int32_t(stream->Time() * 1000 + 0.5), target);
    }
    const int32_t steppedTo = stream->lastFrameTimeMs;
    pictures.clear();
    pictureTimes.clear();
    EXPECT_TRUE(stream->DispatchCommand("resume", {}));
    ASSERT_TRUE(TickUntil([&] { return stream->lastFrameTimeMs >= steppedTo + 400; })) << client.Joined();
    ASSERT_FALSE(pictures.empty());
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_GE(pictureTimes[i], steppedTo);
        EXPECT_GE(videotest::LumaPsnr(reference[size_t(pictureTimes[i] / 40)], pictures[i]), 45.0)
            << "picture at " << pictureTimes[i];
    }
}

namespace stream_kept_picture_test {

// The stream's own decoder shows its pictures on the nodes the output is attached to: a node
// attached after pictures came shows the last one at once, whether no node showed it or the
// node that showed it let go.
class KeptPicture : public PlayerTest {
protected:
    // A picture of one luma value (grey for 128 chroma) through the decoded path.
    void Show(uint8_t luma) {
        const int32_t cw = (kWidth + 1) / 2, ch = (kHeight + 1) / 2;
        std::vector<uint8_t> y(size_t(kWidth) * kHeight, luma), u(size_t(cw) * ch, 128), v(size_t(cw) * ch, 128);
        KestrelVideo::YUVFrameBuffer buffer;
        buffer.format = KestrelVideo::YUVFrameBuffer::kPlanar;
        buffer.width = kWidth;
        buffer.height = kHeight;
        buffer.planes = {y.data(), u.data(), v.data(), nullptr, kWidth, cw, cw, 0};
        KestrelVideo::VideoFrame frame{};
        frame.cpuBuffer = &buffer;
        frame.displayWidth = kWidth;
        frame.displayHeight = kHeight;
        video.ShowDecodedFrame(frame, int32_t(KestrelVideo::kCodecH264));
        buffer.planes = {};
    }
    // The sum of a pixel's colour bytes in the node's bitmap; -1 without one.
    static int Level(const VideoNode& n) {
        const PixelBuffer* bitmap = n.node.Aux().videoFrame;
        if (!bitmap || !bitmap->Bits()) return -1;
        const uint8_t* p = bitmap->Bits() + int64_t(10) * bitmap->RowBytes() + 10 * 4;
        return p[0] + p[1] + p[2];
    }
    VideoNode first, second, third;
    StreamVideoOutput video;
};

TEST_F(KeptPicture, ANodeAttachedLaterShowsTheLastPictureAtOnce) {
    Show(235);  // white, shown on no node
    video.Attach(&first.node);
    EXPECT_GT(Level(first), 3 * 200) << "the picture no node showed";
    Show(16);
    EXPECT_LT(Level(first), 3 * 40);
    video.Detach(&first.node);
    video.Attach(&second.node);
    EXPECT_LT(Level(second), 3 * 40) << "the picture of the node that let go";
    video.Detach(&second.node);
    Show(235);
    video.Attach(&third.node);
    EXPECT_GT(Level(third), 3 * 200) << "the newer picture, shown on no node";
    video.Detach(&third.node);
}

// A picture no node showed sized nothing: the size is looked for again, in the kept picture.
TEST_F(KeptPicture, AStreamThatNoFrameSizedYetTakesTheSizeOfItsKeptPicture) {
    Show(235);
    EXPECT_EQ(video.FrameWidth(), 0);
    video.RefreshSize();
    EXPECT_EQ(video.FrameWidth(), kWidth);
    EXPECT_EQ(video.FrameHeight(), kHeight);
    video.Attach(&first.node);
    video.RefreshSize();
    EXPECT_EQ(video.FrameWidth(), kWidth);
    video.Detach(&first.node);
}

// The stream shows on a stage video when the first node that still shows it is a stage video's
// (its video character may be shown on a plane); a Video in the display list, or no node, is not.
TEST_F(KeptPicture, TheFirstNodeThatShowsTheStreamTellsWhetherItIsOnAStageVideo) {
    second.character.video.flags = CharacterDef::Video::kStageVideo;
    EXPECT_FALSE(video.ShowsOnStageVideo()) << "no node";
    video.Attach(&second.node);
    EXPECT_TRUE(video.ShowsOnStageVideo());
    video.Attach(&first.node);
    EXPECT_TRUE(video.ShowsOnStageVideo()) << "the first node counts";
    video.Detach(&second.node);
    EXPECT_FALSE(video.ShowsOnStageVideo()) << "a Video in the display list";
    video.Detach(&first.node);
    EXPECT_FALSE(video.ShowsOnStageVideo());
}

// What a stage video's window is asked for and told.
struct RecordingStagePlanes final : StreamStagePlanes {
    coreplayer::BufferedVideoPlane* CreatePlane() override {
        ++made;
        return nullptr;
    }
    bool ShowPlane(coreplayer::BufferedVideoPlane*) override { return true; }
    void PlaneGoing(coreplayer::BufferedVideoPlane*) override { ++going; }
    void Superseded() override { ++superseded; }
    int made = 0, going = 0, superseded = 0;
};

struct EmptyPlane final : coreplayer::BufferedVideoPlane {
    EmptyPlane() : BufferedVideoPlane(nullptr) {}
    uint32_t GetPlacementFlags() const override { return 0; }
    bool OnPositionChanged() override { return false; }
    coreplayer::VideoPlaneBuffer* CreateBuffer(int32_t, int32_t, int32_t) override { return nullptr; }
    void DestroyBuffer(int32_t) override {}
};

// The stage planes are asked for a plane only while a stage video's node is the first to show
// the stream; a second stage video that takes the stream over tells the first it no longer
// serves, and only the one serving hears of the plane going.
TEST_F(KeptPicture, OnlyTheStagePlanesServingNowMakePlanesAndHearThemGo) {
    RecordingStagePlanes a, b;
    video.SetStagePlanes(&a);
    EXPECT_EQ(video.CreateStagePlane(), nullptr);
    EXPECT_EQ(a.made, 0) << "no stage video shows the stream";
    second.character.video.flags = CharacterDef::Video::kStageVideo;
    video.Attach(&second.node);
    video.CreateStagePlane();
    EXPECT_EQ(a.made, 1);
    video.SetStagePlanes(&b);
    EXPECT_EQ(a.superseded, 1);
    EmptyPlane plane;
    video.StagePlaneGoing(&plane);
    EXPECT_EQ(a.going, 0);
    EXPECT_EQ(b.going, 1);
    video.SetStagePlanes(&b);
    EXPECT_EQ(b.superseded, 0) << "the same again";
    video.SetStagePlanes(nullptr);
    EXPECT_EQ(b.superseded, 1);
    video.Detach(&second.node);
}

}  // namespace stream_kept_picture_test
