// The clock of a stream whose own decoder plays its sound through the playback queue's mixer
// channel: the case's capture mixer takes buffers at a pace the case sets on a clock it moves,
// and the decoder's sound carries time stamps the case chooses. The time never goes backwards
// when the stamps fall behind the samples counted, and a device that stops taking sound holds
// the time at the end of what it took. A stream catching up counts the sound its dropped
// frames came from. The channel takes the sound settings of the timeline that plays the stream
// (its first sound target), and the player's global transform when none does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/sound/DecodedStreamSound.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/tests/CaptureSoundLink.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace playbacksoundclocktest {
namespace {

using namespace KestrelVideo;

std::atomic<int32_t> caseNowMs{20000};
int32_t CaseNow() { return caseNowMs.load(); }

// One capture buffer: 1024 frames at 44.1 kHz.
constexpr double kBufferMs = 1024 * 1000.0 / 44100;

// Endless 16-bit stereo sound at 44.1 kHz, each block stamped with the time of its first frame
// moved by `shiftMs`.
class StampedSound final : public nstest::TakingCodec {
public:
    // Refusing pictures stands for a decoder whose pictures wait for sound that never comes.
    bool Decode(Payload* p, bool open) override {
        if (refusePictures && p->type == Payload::kVideo) return false;
        return TakingCodec::Decode(p, open);
    }
    bool refusePictures = false;
    bool PullAudio(AudioBlock* block) override {
        const int32_t n = std::min<int32_t>(int32_t(block->capacity) / 4, 512);
        if (n <= 0) return false;
        auto* out = reinterpret_cast<int16_t*>(block->data);
        for (int32_t i = 0; i < 2 * n; ++i) out[i] = 1000;
        block->byteCount = uint32_t(n) * 4;
        block->time = uint32_t(std::max<int64_t>(1, int64_t(next) * 1000 / 44100 + shiftMs));
        next += n;
        return true;
    }
    int64_t next = 0;
    int32_t shiftMs = 0;
};

class MixerSink final : public NetStreamMediaSink {
public:
    explicit MixerSink(CaptureSoundLink* link) : link_(link) {}
    void OnAudioMessage(RtmpMessage* m) override { delete m; }
    void OnVideoMessage(RtmpMessage* m) override { delete m; }
    PlaybackSound PlaybackSoundOutput() override { return {&link_->out, link_}; }

private:
    CaptureSoundLink* link_;
};

class PlaybackSoundClock : public ::testing::Test {
protected:
    void SetUp() override {
        SetSoundMillisecondsSource(&CaseNow);
        connection.ConnectNull();
        stream.outputFormat.sampleRate = 44100;
        stream.outputFormat.channels = 2;
        stream.outputFormat.bytesPerSample = 2;
        stream.streamFormat.audioFormat = 0x30;
        stream.audioFormat = 0x3F;
        stream.SetDecoder(&codec);
        stream.SetMediaSink(&sink);
        stream.mode = NetStream::kPlaying;
        stream.playbackQueue.SetBufferTime(1000);
        stream.playbackQueue.StartAudio();
        ASSERT_TRUE(stream.playbackQueue.HasAudioChannel());
        stream.playbackQueue.StartClock(0);
        stream.timeHeld = false;
    }
    void TearDown() override {
        stream.ReleasePlaybackSound();
        stream.SetMediaSink(nullptr);
        stream.SetDecoder(nullptr);
        link.Shutdown();
        SetSoundMillisecondsSource(nullptr);
    }
    // The device takes a buffer, then the case's clocks move on by `ms`.
    void Take(int32_t ms) {
        std::vector<int16_t> mixed;
        ASSERT_TRUE(link.out.Pull(mixed));
        caseNowMs += ms;
        host.now += uint32_t(ms);
    }

    // A channel playing from 1000 ms, the sound given up to `soundGivenToMs` and the decoder
    // refusing a picture at 1200 ms: the feed's pass, after which the track may have gone.
    void FeedWithPicturesRefused(int32_t soundGivenToMs, bool soundQueued, bool synthesized) {
        stream.playbackQueue.Restart(false, false);
        stream.playbackQueue.waitForKeyFrame = false;
        stream.playbackQueue.buffering = false;
        stream.playbackQueue.StartAudio();
        stream.playbackQueue.StartClock(1000);
        stream.streamFormat.audioFormat = 0x30;
        stream.streamFormat.mode = kModeFrameQueue;
        stream.timeHeld = false;
        stream.timeSeconds = 1.0;
        stream.lastAudioFedMs = soundGivenToMs;
        stream.timeSynthesized = synthesized;
        codec.refusePictures = true;
        stream.playbackQueue.Enqueue(nstest::MakeMessage(9, 1200, {0x12, 1, 2}), true);
        if (soundQueued) stream.playbackQueue.Enqueue(nstest::MakeMessage(8, 1300, {0x3E, 1, 2}), true);
        stream.FeedDecoder();
    }

    CaptureSoundLink link;
    MixerSink sink{&link};
    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    StampedSound codec;
    NetStream stream{&connection, &host, &client};
};

// The stamps fall 200 ms behind the samples counted: the clock moves onto them by holding
// where it was until the sound reaches it again, never by going back.
TEST_F(PlaybackSoundClock, TheTimeNeverGoesBackWhenTheSoundsStampsFallBehind) {
    std::vector<uint32_t> times;
    for (int i = 0; i < 20; ++i) {
        Take(23);
        times.push_back(stream.playbackQueue.Clock());
    }
    EXPECT_NEAR(double(times.back()), 20 * kBufferMs, 30);
    codec.shiftMs = -200;
    for (int i = 0; i < 20; ++i) {
        Take(23);
        times.push_back(stream.playbackQueue.Clock());
    }
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]) << "reading " << i;
    // Held, then on again at the sound's pace from its stamps.
    EXPECT_LT(times.back(), 40 * kBufferMs - 100);
    EXPECT_GT(times.back(), times[19]);
}

// The device stops taking sound: however far the clocks move, the time goes on only through
// the last buffer it took.
TEST_F(PlaybackSoundClock, ADeviceThatStopsTakingSoundHoldsTheTimeAtTheEndOfWhatItTook) {
    for (int i = 0; i < 10; ++i) Take(23);
    const uint32_t at = stream.playbackQueue.Clock();
    caseNowMs += 300;
    host.now += 300;
    const uint32_t later = stream.playbackQueue.Clock();
    EXPECT_GE(later, at);
    EXPECT_LE(double(later), double(at) + kBufferMs + 1);
    EXPECT_NEAR(double(later), 10 * kBufferMs, 2);
}

// A live stream catching up drops one frame in 16 of the sound it plays: the device takes its
// buffers as ever, the clock counts the sound they came from, and a channel started again
// (the buffer filled once more) goes on catching up.
TEST_F(PlaybackSoundClock, CatchingUpTheClockCountsTheSoundTheDroppedFramesCameFrom) {
    stream.playbackQueue.EnableCatchUp(16);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            stream.playbackQueue.StartAudio();
            stream.playbackQueue.StartClock(0);
        }
        for (int i = 0; i < 4; ++i) Take(23);
        const int32_t before = stream.playbackQueue.playedSamples.load();
        for (int i = 0; i < 30; ++i) Take(23);
        const double taken = 30 * 1024.0;
        const double counted = stream.playbackQueue.playedSamples.load() - before;
        EXPECT_GT(counted, taken * 1.04);
        EXPECT_LT(counted, taken * 1.1);
    }
}

// A stream whose sound stops while its pictures go on: once the decoder refuses a picture for
// want of the sound before it, with no sound queued and what was given already about played,
// the sound track is taken as gone. The time holds where it is, the channel goes, and the
// time plays on by the clock without sound. Sound still queued, sound given well ahead, or a
// start the feed made up itself keep the track.
TEST_F(PlaybackSoundClock, PicturesWhoseSoundStoppedPlayOnWithoutIt) {
    struct Case {
        bool soundQueued;
        int32_t soundGivenToMs;
        bool synthesized;
        bool dry;
    } cases[] = {{false, 1050, false, true}, {true, 1050, false, false}, {false, 1100, false, false},
                 {false, 1050, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soundQueued);
        SCOPED_TRACE(c.soundGivenToMs);
        SCOPED_TRACE(c.synthesized);
        FeedWithPicturesRefused(c.soundGivenToMs, c.soundQueued, c.synthesized);
        EXPECT_EQ(stream.timeHeld, c.dry);
        EXPECT_EQ(stream.streamFormat.audioFormat == kNoCodec, c.dry);
        if (!c.dry) continue;
        EXPECT_EQ(stream.heldTimeMs, 1000);
        EXPECT_EQ(stream.audioFormatByte, kNoCodec);
        stream.Service();
        EXPECT_FALSE(stream.timeHeld);
        EXPECT_FALSE(stream.playbackQueue.HasAudioChannel());
        EXPECT_DOUBLE_EQ(stream.Time(), 1.0);
        host.now += 300;
        EXPECT_EQ(stream.GetPlayTime(), 1300) << "the clock plays on without the sound";
    }
}

// The sound a track that went left in the decoder is past its time: when sound comes back, the
// first pull of the new channel starts after it, whether or not a drain ran first with the
// clock still at the anchor the track left (a drain there once kept the old sound as not yet
// due, and the new channel played it late in the silence).
TEST_F(PlaybackSoundClock, SoundOfATrackThatWentIsNeverHeardWhenSoundComesBack) {
    for (bool drainFirst : {false, true}) {
        SCOPED_TRACE(drainFirst);
        // The decoder still holds the sound from 1000 ms on, stamped by its own time.
        codec.next = 0;
        codec.shiftMs = 1000;
        FeedWithPicturesRefused(1050, false, false);
        ASSERT_TRUE(stream.timeHeld) << "the track went";
        stream.Service();
        ASSERT_FALSE(stream.playbackQueue.HasAudioChannel());
        // Sound comes back (its format told to the decoder) with the clock where it was.
        stream.streamFormat.audioFormat = 0x30;
        if (drainFirst) stream.DrainUnheardSound(1000);
        std::vector<uint8_t> pcm(4096);
        uint32_t time = 0;
        ASSERT_GT(stream.PullDecodedAudio(pcm.data(), 1024, &time), 0);
        // Handed on up to the 1050 ms message, which may last as long as a sound hole (250 ms).
        EXPECT_GT(time, 1299u) << "nothing of the gone track's sound";
    }
}

// The clock ran on by itself for 300 ms after the track went: the channel of the sound that
// comes back counts from there, so that the time neither falls back to where the track went
// while the channel waits for the device, nor lags the sound's own stamps once it plays.
TEST_F(PlaybackSoundClock, SoundBackAfterItsTrackWentCountsFromWhereTheClockIs) {
    FeedWithPicturesRefused(1050, false, false);
    ASSERT_TRUE(stream.timeHeld) << "the track went";
    stream.Service();
    ASSERT_FALSE(stream.playbackQueue.HasAudioChannel());
    host.now += 300;
    caseNowMs += 300;
    ASSERT_EQ(stream.GetPlayTime(), 1300);
    codec.refusePictures = false;
    codec.next = 0;
    codec.shiftMs = 1300;
    stream.streamFormat.audioFormat = 0x30;
    stream.playbackQueue.StartAudioWhereTheClockIs();
    ASSERT_TRUE(stream.playbackQueue.HasAudioChannel());
    EXPECT_EQ(stream.GetPlayTime(), 1300) << "waiting for the device";
    for (int i = 0; i < 8; ++i) Take(23);
    // Eight buffers of 23.2 ms taken and heard.
    EXPECT_NEAR(stream.GetPlayTime(), 1300 + 8 * kBufferMs, 3);
    EXPECT_NEAR(stream.playbackQueue.clockAdjustMs.load(), 0, 1) << "the count agrees with the stamps";
}

// A restart of the queue (a seek, a new play, a flushed pause) lets the channel go, and the
// sound counts afresh from the next anchor.
TEST_F(PlaybackSoundClock, ARestartLetsTheChannelGoAndTheSoundCountsAfresh) {
    for (bool keepBuffer : {false, true}) {
        SCOPED_TRACE(keepBuffer);
        stream.playbackQueue.StartAudio();
        stream.playbackQueue.StartClock(0);
        for (int i = 0; i < 5; ++i) Take(23);
        ASSERT_GT(stream.playbackQueue.playedSamples.load(), 0);
        stream.playbackQueue.Restart(false, keepBuffer);
        EXPECT_FALSE(stream.playbackQueue.HasAudioChannel());
        EXPECT_EQ(stream.playbackQueue.playedSamples.load(), 0);
        EXPECT_EQ(stream.playbackQueue.audioStarted, keepBuffer);
        std::vector<int16_t> mixed;
        link.out.Pull(mixed);
        EXPECT_EQ(stream.playbackQueue.playedSamples.load(), 0) << "nothing pulls for the queue";
    }
}

// An hour of sound counted: the count wraps, and the mixer channel's own count of frames with
// it, so that the clock reads on without a jump and a channel that has played for half a day
// (its count a few buffers short of its end) plays on rather than leave the mixer.
TEST_F(PlaybackSoundClock, AfterAnHourTheCountWrapsWithTheChannelsAndTheSoundPlaysOn) {
    for (int i = 0; i < 4; ++i) Take(23);
    CSoundChannel* channel = stream.playbackQueue.audioChannel;
    ASSERT_NE(channel, nullptr);
    ASSERT_NE(channel->mixer, nullptr);
    // Near the hour, the clock reading as it did.
    const int32_t counted = stream.playbackQueue.playedSamples.load();
    const int32_t nearHour = DecodedStreamSound::kWrapSamples - 1500;
    stream.playbackQueue.playedSamples.store(nearHour);
    stream.playbackQueue.clockAdjustMs.store(stream.playbackQueue.clockAdjustMs.load() +
                                             double(nearHour - counted) * 1000.0 / 44100);
    channel->position = channel->endPosition - 3 * 1024;
    std::vector<uint32_t> times{stream.playbackQueue.Clock()};
    for (int i = 0; i < 12; ++i) {
        Take(23);
        times.push_back(stream.playbackQueue.Clock());
    }
    EXPECT_LT(stream.playbackQueue.playedSamples.load(), 20 * 1024) << "the count did not wrap";
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i], times[i - 1]) << "reading " << i;
        EXPECT_LE(double(times[i]), double(times[i - 1]) + kBufferMs + 2) << "reading " << i;
    }
    ASSERT_EQ(stream.playbackQueue.audioChannel, channel);
    EXPECT_NE(channel->mixer, nullptr) << "the channel left the mixer at the end of its count";
    EXPECT_EQ(link.Levels(2).back().first, 1000) << "the sound stopped";
}

// The level of the sound the device hears after a few buffers (each frame of the stream's
// sound is 1000 on both sides).
std::pair<int, int> Heard(CaptureSoundLink& link) { return link.Levels(4).back(); }

// The first sound target's timeline sets the channel's volume and pan, as its Sound object
// changes them and when another target takes its place; without a target the channel follows
// the player's global transform; a channel started again starts with the target's settings.
TEST_F(PlaybackSoundClock, TheChannelFollowsTheTimelineThatPlaysTheStream) {
    EXPECT_EQ(Heard(link), std::make_pair(1000, 1000));
    nstest::SoundTimeline clip;
    clip.xf.volume = 50;
    nstest::ClipSoundTarget first(&clip);
    stream.AddSoundTarget(&first, false);
    EXPECT_EQ(Heard(link), std::make_pair(500, 500));
    // The clip's Sound pans it right.
    clip.xf.volume = 100;
    clip.xf.leftToLeft = 0;
    EXPECT_EQ(Heard(link), std::make_pair(0, 1000));
    // Another clip plays the stream alone.
    nstest::SoundTimeline other;
    other.xf.volume = 30;
    nstest::ClipSoundTarget second(&other);
    stream.AddSoundTarget(&second, true);
    EXPECT_EQ(Heard(link), std::make_pair(300, 300));
    stream.playbackQueue.StartAudio();
    stream.playbackQueue.StartClock(0);
    EXPECT_EQ(Heard(link), std::make_pair(300, 300)) << "a channel started again";
    // No target: the global transform alone.
    stream.RemoveSoundTarget(&second);
    link.xf.volume = 20;
    EXPECT_EQ(Heard(link), std::make_pair(200, 200));
    link.xf.volume = 100;
    EXPECT_EQ(Heard(link), std::make_pair(1000, 1000));
    // The channel's sound came from the stream's own decoder all along.
    EXPECT_EQ(first.messages + second.messages, 0);
}

}  // namespace
}  // namespace playbacksoundclocktest
