// A stream an ActionScript 2 movie plays from the case's nginx server with a buffer time of 0
// plays its sound through a stream audio player of its own, not through the mixer: what that
// player's output is given matches ffmpeg's decode of the same file once aligned, the mixer
// stays silent, and a seek back plays on from the target without losing what follows. The
// player's global sound transform applies to it, and ActionScript 3's useJitterBuffer has it
// pulled through the jitter buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/media/tests/StreamAudioTestSupport.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"
#include "kestrel/platform/mac/tests/StreamSoundCapture.h"

namespace {

using namespace streamtest;

// What the stream audio players' outputs were given. Outlives the players, which go with the
// player's streams after the case's own members.
struct Heard {
    std::mutex lock;
    std::vector<int16_t> samples;
    int outputs = 0;
    size_t atSeek = 0;  // samples heard when the movie asked for the seek
    // Blocks a pulling output took while its player was in pull mode, and in push mode.
    int pulledBlocks = 0;
    int pushedBlocks = 0;
};
Heard& HeardSoFar() {
    static Heard* heard = new Heard;
    return *heard;
}

// 44.1 kHz stereo AAC, so that both sides are the reference's rate.
const std::vector<std::string> kAac = {"-c:a", "aac", "-ar", "44100", "-ac", "2"};

class ZeroBufferStreamSound : public CapturedSoundStream {
protected:
    ZeroBufferStreamSound()
    {
        {
            std::lock_guard<std::mutex> hold(HeardSoFar().lock);
            HeardSoFar().samples.clear();
            HeardSoFar().outputs = 0;
            HeardSoFar().atSeek = 0;
            HeardSoFar().pulledBlocks = HeardSoFar().pushedBlocks = 0;
        }
        StreamAudioRegistry::Shared().SetSystemOutputs([](StreamAudioPlayer* p) {
            Heard& h = HeardSoFar();
            ++h.outputs;
            return std::unique_ptr<StreamAudioOutput>(
                std::make_unique<streamaudiotest::RecordingOutput>(p, &h.lock, &h.samples));
        });
    }
    ~ZeroBufferStreamSound() override { StreamAudioRegistry::Shared().SetSystemOutputs(nullptr); }
    void OnServiceStep() override
    {
        CapturedSoundStream::OnServiceStep();
        if (!seekSeen_ && Traced("seeking")) {
            seekSeen_ = true;
            std::lock_guard<std::mutex> hold(HeardSoFar().lock);
            HeardSoFar().atSeek = HeardSoFar().samples.size();
        }
    }
    // The left side of what the players were given, from sample `from` on.
    std::vector<double> HeardLeft(size_t from = 0)
    {
        std::lock_guard<std::mutex> hold(HeardSoFar().lock);
        std::vector<double> left;
        for (size_t i = from - from % 2; i < HeardSoFar().samples.size(); i += 2)
            left.push_back(HeardSoFar().samples[i]);
        return left;
    }
    // The case's nginx server with the two-colour file (AAC sound) to serve, and ffmpeg's decode
    // of that sound when asked for; null when no server can run here (the case is skipped) or
    // a part could not be made (the case failed).
    std::unique_ptr<rtmptest::NginxRtmp> ServeColours(std::vector<int16_t>* reference = nullptr)
    {
        auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
        if (!nginx->Why().empty()) {
            [&] { GTEST_SKIP() << nginx->Why(); }();
            return nullptr;
        }
        if (TwoColourFlv(nginx->media(), {"-c:v", "flv"}, kAac).empty()) {
            ADD_FAILURE() << "ffmpeg made no file";
            return nullptr;
        }
        if (reference) {
            *reference = ReferenceSound(folder_.path(), nginx->media() + "/colours.flv");
            if (reference->size() <= size_t(44100)) {
                ADD_FAILURE() << "no reference sound";
                return nullptr;
            }
        }
        return nginx;
    }
    bool seekSeen_ = false;
};


// An output that is pulled as a device pulls: a thread of its own asks, every 10 ms, for the
// sound of the time that passed and keeps it, noting whether the player was in pull mode.
class PullingOutput final : public QueuedStreamAudioOutput {
public:
    PullingOutput(StreamAudioPlayer* player, Heard* heard) : QueuedStreamAudioOutput(player), heard_(heard) {}
    ~PullingOutput() override { Close(); }
    bool Open() override
    {
        if (!MakePullBuffer())
            return false;
        if (!thread_.joinable()) {
            running_ = true;
            thread_ = std::thread([this] { Pull(); });
        }
        return true;
    }
    void Close() override
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        ReturnQueued();
    }
    void Stop() override { Close(); }

private:
    void Pull()
    {
        auto last = std::chrono::steady_clock::now();
        std::vector<uint8_t> block;
        while (running_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto now = std::chrono::steady_clock::now();
            const int64_t frames = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() *
                                   Player()->GetSampleRate() / 1000000;
            last = now;
            const int32_t bytes = int32_t(std::min<int64_t>(frames, 8192)) * Player()->FrameBytes();
            if (bytes <= 0)
                continue;
            block.resize(size_t(bytes));
            const bool pull = Player()->IsPullMode();
            Render(block.data(), bytes);
            std::lock_guard<std::mutex> hold(heard_->lock);
            const auto* samples = reinterpret_cast<const int16_t*>(block.data());
            heard_->samples.insert(heard_->samples.end(), samples, samples + bytes / 2);
            (pull ? heard_->pulledBlocks : heard_->pushedBlocks)++;
        }
    }
    Heard* heard_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// The player's global sound transform (a global Sound's setVolume) applies to the stream's own
// player as to every other sound: the sound is heard at the volume set.
TEST_F(ZeroBufferStreamSound, ThePlayersGlobalSoundTransformAppliesToIt)
{
    std::vector<int16_t> reference;
    auto nginx = ServeColours(&reference);
    if (!nginx)
        return;
    const std::string halfVolume = R"(push "global", 0, "Sound"
newobject
setvariable
push 50, 1, "global"
getvariable
push "setVolume"
callmethod
pop
)";
    PlayUntilTraced(Avm1StreamingMovie(nginx->Url("vod"), "colours.flv", "", true, halfVolume, "", "0"),
                    "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    EXPECT_EQ(HeardSoFar().outputs, 1);
    const Match m = MatchAligned(HeardLeft(), reference);
    EXPECT_GT(m.correlation, 0.99);
    EXPECT_NEAR(m.levelRatio, 0.5, 0.06);
}

// NetStream.useJitterBuffer of ActionScript 3, set before play: with it the stream's own player
// pulls its sound through the jitter buffer (pull mode), without it the same stream plays in
// push mode; either way the file's tone is heard and the property reads back what was set.
class ZeroBufferJitterBuffer : public ZeroBufferStreamSound {
protected:
    void PlaysInMode(bool jitter)
    {
        auto nginx = ServeColours();
        if (!nginx)
            return;
        StreamAudioRegistry::Shared().SetSystemOutputs([](StreamAudioPlayer* p) {
            ++HeardSoFar().outputs;
            return std::unique_ptr<StreamAudioOutput>(std::make_unique<PullingOutput>(p, &HeardSoFar()));
        });
        const std::string beforePlay = std::string(R"(        getlocal0
        getproperty ns
        pushdouble 0
        setproperty bufferTime
        getlocal0
        getproperty ns
        )") + (jitter ? "pushtrue" : "pushfalse") + R"(
        setproperty useJitterBuffer
        findpropstrict trace
        pushstring "jitter "
        getlocal0
        getproperty ns
        getproperty useJitterBuffer
        add
        callpropvoid trace, 1
)";
        PlayUntilTraced(MovieOf(StreamingMovie(nginx->Url("vod"), "colours.flv", "", "", beforePlay)),
                        "NetStream.Play.Stop");
        ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
        EXPECT_TRUE(Traced(jitter ? "jitter true" : "jitter false")) << Joined();
        EXPECT_EQ(HeardSoFar().outputs, 1);
        std::vector<int16_t> loudest;
        int pulled = 0, pushed = 0;
        {
            std::lock_guard<std::mutex> hold(HeardSoFar().lock);
            pulled = HeardSoFar().pulledBlocks;
            pushed = HeardSoFar().pushedBlocks;
            // The left side of the loudest quarter second.
            const std::vector<int16_t>& heard = HeardSoFar().samples;
            size_t best = 0;
            double bestEnergy = -1;
            for (size_t at = 0; at + 22050 <= heard.size(); at += 4410) {
                double e = 0;
                for (size_t i = at; i < at + 22050; i += 2)
                    e += double(heard[i]) * heard[i];
                if (e > bestEnergy) {
                    bestEnergy = e;
                    best = at;
                }
            }
            for (size_t i = best; i < best + 22050 && i < heard.size(); i += 2)
                loudest.push_back(heard[i]);
        }
        if (jitter) {
            EXPECT_GT(pulled, 0);
        } else {
            EXPECT_EQ(pulled, 0);
            EXPECT_GT(pushed, 0);
        }
        ASSERT_GE(loudest.size(), size_t(11025)) << "heard too little";
        EXPECT_NEAR(streamaudiotest::ToneFrequency(loudest.data(), loudest.size(), 44100), 440, 8);
    }
};

TEST_F(ZeroBufferJitterBuffer, WithUseJitterBufferTheSoundIsPulledThroughTheJitterBuffer) { PlaysInMode(true); }

TEST_F(ZeroBufferJitterBuffer, WithoutItTheSameStreamPlaysInPushMode) { PlaysInMode(false); }

TEST_F(ZeroBufferStreamSound, TheSoundPlaysThroughTheStreamsOwnPlayerAsFfmpegDecodesIt)
{
    std::vector<int16_t> reference;
    auto nginx = ServeColours(&reference);
    if (!nginx)
        return;

    PlayUntilTraced(Avm1StreamingMovie(nginx->Url("vod"), "colours.flv", "", true, "", "", "0"), "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    EXPECT_FALSE(Traced("NetStream.Buffer.Full")) << "no buffering in zero-buffer play: " << Joined();
    EXPECT_EQ(HeardSoFar().outputs, 1);

    const std::vector<double> left = HeardLeft();
    ASSERT_GT(left.size(), size_t(44100)) << "heard " << left.size() << " samples";
    const Match m = MatchAligned(left, reference);
    EXPECT_GT(m.correlation, 0.99);
    EXPECT_NEAR(m.levelRatio, 1.0, 0.12);
    EXPECT_GT(m.snrDb, 20);
    // Nothing of it went through the mixer.
    int16_t loudest = 0;
    for (int16_t s : mix_)
        loudest = std::max<int16_t>(loudest, int16_t(std::min(32767, std::abs(int(s)))));
    EXPECT_LT(loudest, 400);
}

// Once 0.4 s played, the movie seeks back to 0.3 s: the file's sound from there on is heard
// after what came before, at the file's pitch; nothing after the target is lost.
TEST_F(ZeroBufferStreamSound, ASeekBackPlaysOnFromTheTarget)
{
    auto nginx = ServeColours();
    if (!nginx)
        return;
    const std::string seekOnce = R"(  push "info"
  getvariable
  push "code"
  getmember
  push "NetStream.Seek.Notify"
  equals2
  not
  if nonotify
  push "notified", true
  setvariable
nonotify:
  push "info"
  getvariable
  push "code"
  getmember
  push "NetStream.Play.Stop"
  equals2
  not
  if nostop
  push "notified"
  getvariable
  not
  if nostop
  push "played out"
  trace
nostop:
)" + Avm1OnceAfterStatus("NetStream.Play.Start", 400, R"(push "seeked", true
setvariable
push "seeking"
trace
push 0.3, 1, "ns"
getvariable
push "seek"
callmethod
pop
)");
    PlayUntilTraced(Avm1StreamingMovie(nginx->Url("vod"), "colours.flv", seekOnce, true, "", "", "0"), "played out");
    ASSERT_TRUE(Traced("played out")) << Joined();
    ASSERT_TRUE(Traced("NetStream.Seek.Notify")) << Joined();
    EXPECT_EQ(HeardSoFar().outputs, 1) << "the stream keeps its player through the seek";

    size_t atSeek = 0;
    {
        std::lock_guard<std::mutex> hold(HeardSoFar().lock);
        atSeek = HeardSoFar().atSeek;
    }
    const std::vector<double> after = HeardLeft(atSeek);
    // The 1.7 s from the target to the file's end, less a decoder's start and what of it may
    // have come in before the case saw the seek asked for.
    EXPECT_GT(after.size(), size_t(44100 * 12 / 10)) << "heard " << after.size() << " samples after the seek";
    ASSERT_GT(after.size(), size_t(44100));
    std::vector<int16_t> middle;
    for (size_t i = after.size() / 2 - 11025; i < after.size() / 2 + 11025; ++i)
        middle.push_back(int16_t(after[i]));
    EXPECT_NEAR(streamaudiotest::ToneFrequency(middle.data(), middle.size(), 44100), 440, 8);
}

}  // namespace
