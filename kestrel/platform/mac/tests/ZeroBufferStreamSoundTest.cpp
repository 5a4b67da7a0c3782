// A stream an ActionScript 2 movie plays from the case's nginx server with a buffer time of 0
// plays its sound through a stream audio player of its own, not through the mixer: what that
// player's output is given matches ffmpeg's decode of the same file once aligned, the mixer
// stays silent, and a seek back plays on from the target without losing what follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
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
};
Heard& HeardSoFar() {
    static Heard* heard = new Heard;
    return *heard;
}

class ZeroBufferStreamSound : public CapturedSoundStream {
protected:
    ZeroBufferStreamSound()
    {
        {
            std::lock_guard<std::mutex> hold(HeardSoFar().lock);
            HeardSoFar().samples.clear();
            HeardSoFar().outputs = 0;
            HeardSoFar().atSeek = 0;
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
    bool seekSeen_ = false;
};

// 44.1 kHz stereo AAC, so that both sides are the reference's rate.
const std::vector<std::string> kAac = {"-c:a", "aac", "-ar", "44100", "-ac", "2"};

TEST_F(ZeroBufferStreamSound, TheSoundPlaysThroughTheStreamsOwnPlayerAsFfmpegDecodesIt)
{
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    ASSERT_FALSE(TwoColourFlv(nginx->media(), {"-c:v", "flv"}, kAac).empty()) << "ffmpeg made no file";
    const std::vector<int16_t> reference = ReferenceSound(folder_.path(), nginx->media() + "/colours.flv");
    ASSERT_GT(reference.size(), size_t(44100));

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
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    ASSERT_FALSE(TwoColourFlv(nginx->media(), {"-c:v", "flv"}, kAac).empty()) << "ffmpeg made no file";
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
  push "info"
  getvariable
  push "code"
  getmember
  push "NetStream.Play.Start"
  equals2
  not
  if noseek
  push "armed"
  getvariable
  if noseek
  push "armed", true
  setvariable
  push "timer", 400
  function () {
    push "timer"
    getvariable
    push 1, "clearInterval"
    callfunction
    pop
    push "seeked", true
    setvariable
    push "seeking"
    trace
    push 0.3, 1, "ns"
    getvariable
    push "seek"
    callmethod
    pop
  }
  push 2, "setInterval"
  callfunction
  setvariable
noseek:
)";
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
