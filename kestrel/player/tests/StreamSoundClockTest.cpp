// A playing stream keeps its time by its sound: the stream's bytes (PCM sound every 20 ms,
// a picture every 40 ms) go through the engine to the stream's sound output on the process's
// mixer, whose capture device the case pulls at a pace of its own, 16% faster than the
// connection clock moves. Pictures are handed on as the sound reaches their time, the script
// time is the sound's, a stream that runs out of data buffers (its sound stops with its time)
// and goes on where it stopped,
// and a paused stream is silent and keeps its time.
#include <cmath>
#include <memory>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/player/StreamSoundOutput.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

constexpr double kPullMs = 1024 * 1000.0 / 44100;  // one capture buffer

class SoundClockStatus : public NetConnection::Client {
public:
    void OnNetStatus(const NetConnection::Status&) override {}
};

// The stream's sound output, and what the sound clock said as each picture was handed on.
class Tap final : public NetStreamMediaSink {
public:
    explicit Tap(StreamSoundOutput* sound) : sound_(sound) {}
    void OnAudioMessage(RtmpMessage* m) override { sound_->OnAudioMessage(m); }
    void OnVideoMessage(RtmpMessage* m) override {
        const SoundClockReading r = sound_->SoundClock();
        if (r.state == SoundClockReading::kPlaying) shown.push_back({int64_t(m->Timestamp()), r.mediaMs});
        delete m;
    }
    void OnMediaReset() override { sound_->OnMediaReset(); }
    void OnPause(bool paused) override { sound_->OnPause(paused); }
    SoundClockReading SoundClock() override { return sound_->SoundClock(); }
    bool TakesSoundAhead() override { return true; }

    struct Shown {
        int64_t pictureMs;
        int64_t heardMs;
    };
    std::vector<Shown> shown;

private:
    StreamSoundOutput* sound_;
};

// Sound (a 440 Hz tone, 16-bit PCM, 44.1 kHz mono) every 20 ms and a picture every 40 ms.
std::vector<uint8_t> ToneWithPictures(uint32_t from, uint32_t to) {
    nstest::FlvWriter flv;
    for (uint32_t t = from; t < to; t += 20) {
        if (t % 40 == 0) flv.Video(t, t % 1000 == 0);
        std::vector<uint8_t> body = {0x3E};
        for (int i = 0; i < 882; ++i) {
            const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440 * (t * 44.1 + i) / 44100));
            body.push_back(uint8_t(v & 0xFF));
            body.push_back(uint8_t(uint16_t(v) >> 8));
        }
        flv.Tag(8, t, body);
    }
    return std::vector<uint8_t>(flv.bytes.begin() + (from == 0 ? 0 : 13), flv.bytes.end());
}

class StreamSoundClock : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        capture = new CaptureSoundOutput;
        capture->Init();
        globals->soundMixer = capture;  // the globals own it
        player = MakePlayer();
        sound = std::make_unique<StreamSoundOutput>(player);
        tap = std::make_unique<Tap>(sound.get());
        connection.ConnectNull();
        stream = std::make_unique<NetStream>(&connection, &host, &client);
        stream->SetMediaSink(tap.get());
        stream->DispatchCommand("play", {AMFValue::Null()});
    }
    void TearDown() override {
        stream.reset();
        tap.reset();
        sound.reset();
        PlayerTest::TearDown();
    }
    void Append(const std::vector<uint8_t>& bytes) { stream->AppendBytes(bytes.data(), bytes.size()); }
    // 10 ms of the connection clock and a frame service; the device takes a buffer on every
    // other one.
    void Tick() {
        host.now += 10;
        player->now.store(int32_t(host.now));
        stream->Service();
        if (++ticks_ % 2 == 0) {
            std::vector<int16_t> buffer;
            if (capture->Pull(buffer)) {
                ++pulls;
                last.assign(buffer.begin(), buffer.end());
            }
        }
        capture->ServiceFrame(player);
    }
    template <class Done> bool TickUntil(Done done, int limit = 2000) {
        for (int i = 0; i < limit && !done(); ++i) Tick();
        return done();
    }
    double Heard() {
        const SoundClockReading r = sound->SoundClock();
        return r.state == SoundClockReading::kPlaying ? double(r.mediaMs) : -1;
    }
    bool Silent() const {
        for (int16_t v : last)
            if (v != 0) return false;
        return !last.empty();
    }
    int Count(const std::string& code) const {
        int n = 0;
        for (const std::string& c : client.codes) n += c == code;
        return n;
    }

    CaptureSoundOutput* capture = nullptr;
    TestPlayer* player = nullptr;
    std::unique_ptr<StreamSoundOutput> sound;
    std::unique_ptr<Tap> tap;
    SoundClockStatus noStatus;
    NetConnection connection{nullptr, &noStatus};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    std::unique_ptr<NetStream> stream;
    int pulls = 0;
    std::vector<int16_t> last;

private:
    int ticks_ = 0;
};

TEST_F(StreamSoundClock, PicturesAndTheScriptTimeFollowTheSoundNotTheConnectionClock) {
    Append(ToneWithPictures(0, 3000));
    stream->AppendBytesAction("endSequence");
    const uint32_t started = host.now;
    ASSERT_TRUE(TickUntil([&] { return Heard() >= 1500; })) << client.Joined();
    // Half way: the device ran 16% faster than the connection clock, and the time is the
    // sound's.
    const double heard = Heard();
    EXPECT_NEAR(stream->Time() * 1000, heard, kPullMs + 1);
    EXPECT_LT(host.now - started, heard * 0.95) << "the connection clock is well behind the sound";
    EXPECT_FALSE(Silent());
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    // Every picture went on once the sound reached its time, and not a buffer later.
    ASSERT_GT(tap->shown.size(), 60u);
    for (const Tap::Shown& s : tap->shown) {
        EXPECT_GE(s.heardMs, s.pictureMs) << "picture " << s.pictureMs;
        EXPECT_LE(s.heardMs - s.pictureMs, 2 * kPullMs + 1) << "picture " << s.pictureMs;
    }
}

TEST_F(StreamSoundClock, AStreamThatRunsOutOfSoundBuffersAndGoesOnWhereItStopped) {
    Append(ToneWithPictures(0, 1000));
    ASSERT_TRUE(TickUntil([&] { return client.Saw("NetStream.Buffer.Empty"); })) << client.Joined();
    // Held (with the sound) just before it runs out, while the connection clock and the
    // device go on.
    const double held = stream->Time();
    EXPECT_GT(held, 0.85);
    EXPECT_LE(held, 1.0);
    for (int i = 0; i < 50; ++i) Tick();
    EXPECT_EQ(stream->Time(), held);
    EXPECT_TRUE(Silent());
    Append(ToneWithPictures(1000, 2000));
    stream->AppendBytesAction("endSequence");
    ASSERT_TRUE(TickUntil([&] { return Count("NetStream.Buffer.Full") == 2; })) << client.Joined();
    ASSERT_TRUE(TickUntil([&] { return Heard() >= 1500; })) << client.Joined();
    EXPECT_NEAR(stream->Time() * 1000, Heard(), kPullMs + 1);
    ASSERT_TRUE(TickUntil([&] { return stream->playbackEnded; })) << client.Joined();
    EXPECT_GE(stream->Time(), 1.9);
}

TEST_F(StreamSoundClock, APausedStreamIsSilentAndKeepsItsTime) {
    Append(ToneWithPictures(0, 3000));
    stream->AppendBytesAction("endSequence");
    ASSERT_TRUE(TickUntil([&] { return Heard() >= 800; })) << client.Joined();
    stream->DispatchCommand("pause", {});
    const double paused = stream->Time();
    // What the mixer held ahead is heard out; then nothing.
    for (int i = 0; i < 60; ++i) Tick();
    EXPECT_TRUE(Silent());
    EXPECT_EQ(stream->Time(), paused);
    EXPECT_NEAR(Heard(), paused * 1000, kPullMs + 1) << "the sound stopped where the time did";
    stream->DispatchCommand("resume", {});
    ASSERT_TRUE(TickUntil([&] { return stream->Time() > paused + 0.5; })) << client.Joined();
    EXPECT_FALSE(Silent());
    EXPECT_NEAR(stream->Time() * 1000, Heard(), kPullMs + 1);
}

}  // namespace
