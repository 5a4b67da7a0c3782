// The pictures of an AVStream keep to its sound. ffmpeg makes the stream from its own inputs:
// pictures whose eight stripes spell their number in binary, and a beep every half second
// whose pitch tells which it is. At each service step the
// picture on the stage video is read and set against the media time being heard (between the
// two beeps around it in the mix): the picture is the one of that time, within a frame, when
// the stream plays at its speed, at twice it, after a seek (whose first picture is the
// target's, not its key frame's), and after a pause, during which the picture holds and
// nothing is heard. With the host stepping the player only every 400 ms while the sound device
// plays on by itself, the picture drawn at each step is still the one of the sound heard then.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/platform/mac/tests/AVStreamMovies.h"

namespace avstream_picture_clock_test {

using namespace avstreamtest;
using namespace streamtest;
using namespace stagevideotest;

constexpr double kFps = 25;
constexpr double kStreamSeconds = 4;
constexpr double kBeepEvery = 0.5;
// One a pitch: 600 Hz, 800 Hz, ... 2000 Hz.
constexpr int kBeeps = 8;
constexpr double kSeekTarget = 2.5;

struct ClockCase {
    const char* name;
    double rate;
    bool seek;
    bool pause;
    // Steps between two beeps at least, and whether each of them is to be within the bound (at
    // twice the speed the sanitized build's steps come seldom and unevenly on a loaded machine,
    // each pulling a tenth of a second of sound or more: there only the median is).
    size_t leastSteps;
    bool everyStep;
};

// One service step: the mix heard so far (frames) and the picture's number (-1: none readable).
struct Step {
    double heard;
    int picture;
    bool afterSeek;
    bool paused;
};

// A beep's start in the mix and its media time.
struct Beep {
    double at;
    double media;
};

class CountedStream : public StripedStream {
protected:
    bool MakeCountedStream()
    {
        return MakeStripedStream(kStreamSeconds, std::string(kHls.muxer) + " " + kHls.manifest);
    }
    int PictureShown() { return StripedStream::PictureShown(int(kStreamSeconds * kFps)); }
    // The beeps heard, each given its media time, which its pitch tells.
    std::vector<Beep> Beeps(double from) const
    {
        std::vector<double> left(mix_.size() / 2);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = mix_[2 * i];
        std::vector<Beep> out;
        const size_t quiet = 44100 / 10;
        const size_t span = 600;
        size_t lastLoud = 0;
        bool any = false;
        for (size_t i = size_t(std::max(from, 0.0)); i + span < left.size(); ++i) {
            if (std::fabs(left[i]) < 2000)
                continue;
            const bool starts = !any || i - lastLoud > quiet;
            lastLoud = i;
            any = true;
            if (!starts)
                continue;
            int crossings = 0;
            for (size_t j = i + 1; j < i + span; ++j)
                if (left[j - 1] < 0 && left[j] >= 0)
                    ++crossings;
            const double hz = crossings * 44100.0 / double(span);
            const int which = std::clamp(int(std::lround((hz - 600) / 200)), 0, kBeeps - 1);
            out.push_back({double(i), which * kBeepEvery});
        }
        return out;
    }
    // The media time heard at mix frame `heard` (played at `rate`), from the two beeps around
    // it when they are one after the other with no gap in the mix between; false otherwise.
    static bool MediaAt(const std::vector<Beep>& beeps, double heard, double rate, double* media)
    {
        const double gap = kBeepEvery / rate * 44100;
        const auto after = std::find_if(beeps.begin(), beeps.end(), [&](const Beep& b) { return b.at > heard; });
        if (after == beeps.begin() || after == beeps.end())
            return false;
        const Beep& a = *(after - 1);
        if (std::fabs(after->media - a.media - kBeepEvery) > 1e-6 || std::fabs(after->at - a.at - gap) > gap * 0.08)
            return false;
        *media = a.media + (heard - a.at) / (after->at - a.at) * kBeepEvery;
        return true;
    }
    std::vector<Step> steps_;
};

class AVStreamPictureClock : public CountedStream, public ::testing::WithParamInterface<ClockCase> {
protected:
    void OnServiceStep() override
    {
        AVStreamPlayback::OnServiceStep();
        if (!Traced("state 3") || Traced("ended"))
            return;
        const int n = PictureShown();
        steps_.push_back({double(mix_.size() / 2), n, Traced("seek 1"), Traced("paused") && !Traced("resumed")});
    }
};

// Counts service frames once the stream plays: pauses at the 30th, resumes at the 70th.
const std::string kPauseMembers = R"(    var going
    var frames
    method onFrame(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        getproperty going
        iffalse done
        getlocal0
        getlocal0
        getproperty frames
        increment
        setproperty frames
        getlocal0
        getproperty frames
        pushbyte 30
        ifne notPause
        findpropstrict trace
        pushstring "paused"
        callpropvoid trace, 1
        getlocal0
        getproperty avs
        callpropvoid pause, 0
    notPause:
        getlocal0
        getproperty frames
        pushbyte 70
        ifne done
        findpropstrict trace
        pushstring "resumed"
        callpropvoid trace, 1
        getlocal0
        getproperty avs
        callpropvoid resume, 0
    done:
        returnvoid
    }
)";

const std::string kPauseSetup = R"(        getlocal0
        pushbyte 0
        setproperty frames
        getlocal0
        pushstring "enterFrame"
        getlocal0
        getproperty onFrame
        callpropvoid addEventListener, 2
)";

TEST_P(AVStreamPictureClock, ThePictureShownIsTheOneOfTheSoundHeard)
{
    const ClockCase& c = GetParam();
    ASSERT_TRUE(MakeCountedStream()) << "ffmpeg made no stream";
    std::string setup, whenPlaying, members;
    if (c.rate != 1)
        setup += "        getlocal0\n        getproperty avs\n        pushdouble " + std::to_string(c.rate) +
                 "\n        pushbyte 0\n        callpropvoid setPlaySpeed, 2\n";
    if (c.seek)
        whenPlaying = R"(        getlocal0
        getproperty sought
        iftrue notPlaying
        getlocal0
        pushtrue
        setproperty sought
)" + TraceResult("seek", "avs", "        pushdouble " + std::to_string(kSeekTarget) + "\n        callproperty seek, 1\n");
    if (c.pause) {
        setup += kPauseSetup;
        whenPlaying = "        getlocal0\n        pushtrue\n        setproperty going\n";
        members = kPauseMembers;
    }
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url(std::string("/") + kHls.manifest), whenPlaying, kHls.type, setup, members)),
                    "ended");
    ASSERT_TRUE(Traced("ended")) << Joined();
    if (c.pause)
        ASSERT_TRUE(Traced("resumed")) << Joined();

    double from = 0;
    if (c.seek) {
        ASSERT_TRUE(Traced("seek 1")) << Joined();
        ASSERT_TRUE(Traced("stream SeekComplete 0 ")) << Joined();
        // The first new picture after the seek is the target's (its key frame is at 2 s).
        const auto sought = std::find_if(steps_.begin(), steps_.end(), [](const Step& s) { return s.afterSeek; });
        ASSERT_NE(sought, steps_.end());
        const int before = sought->picture;
        const auto next = std::find_if(sought, steps_.end(), [&](const Step& s) { return s.picture >= 0 && s.picture != before; });
        ASSERT_NE(next, steps_.end()) << "no picture after the seek";
        EXPECT_GE(next->picture, int(kSeekTarget * kFps) - 1) << "a picture before the target was shown";
        EXPECT_LE(next->picture, int(kSeekTarget * kFps) + 2);
        from = sought->heard;
    }
    if (c.pause) {
        std::vector<const Step*> held;
        for (const Step& s : steps_)
            if (s.paused)
                held.push_back(&s);
        ASSERT_GE(held.size(), 5u) << "the pause was not seen";
        // The pause and the step that saw it may still show the picture coming.
        for (size_t i = 2; i < held.size(); ++i)
            EXPECT_EQ(held[i]->picture, held[2]->picture) << "the picture moved while paused";
        for (const Beep& b : Beeps(0))
            EXPECT_FALSE(b.at > held[1]->heard && b.at < held.back()->heard) << "a beep was heard while paused";
    }

    const std::vector<Beep> beeps = Beeps(from);
    ASSERT_GE(beeps.size(), 3u) << "no beeps heard";
    std::vector<double> errors;
    double worst = 0;
    for (size_t k = 1; k < steps_.size(); ++k) {
        const Step& s = steps_[k];
        if (s.picture < 0 || s.paused || s.heard < from)
            continue;
        double media;
        if (!MediaAt(beeps, s.heard, c.rate, &media))
            continue;
        const double errorMs = (media - (s.picture + 0.5) / kFps) * 1000;
        const double stepMs = (s.heard - steps_[k - 1].heard) / 44.1 * c.rate;
        // The picture was chosen before this step's sound was pulled: by the clock of the step
        // before.
        const double excess = errorMs > 0 ? std::max(0.0, errorMs - stepMs) : -errorMs;
        errors.push_back(excess);
        worst = std::max(worst, excess);
    }
    ASSERT_GE(errors.size(), c.leastSteps) << "too few steps between two beeps";
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2];
    RecordProperty("MedianErrorMs", int(std::lround(median)));
    // Half a frame from the middle of the picture's time is its edge; a frame more is allowed
    // past the time between two steps.
    if (c.everyStep)
        EXPECT_LE(worst, 1.5 * 1000 / kFps) << c.name;
    EXPECT_LE(median, 1000 / kFps) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Plays, AVStreamPictureClock,
                         ::testing::Values(ClockCase{"AtItsSpeed", 1, false, false, 10, true},
                                           ClockCase{"Twice", 2, false, false, 3, false},
                                           ClockCase{"AfterASeek", 1, true, false, 10, true},
                                           ClockCase{"AfterAPause", 1, false, true, 10, true}),
                         [](const ::testing::TestParamInfo<ClockCase>& info) { return info.param.name; });

// The host steps the player only every 400 ms (a busy movie); the sound device pulls the mix at
// its own pace on a thread of its own, as a real one does. The picture drawn at each step was
// chosen by the presenter's heartbeat at most 60 ms before, not at the step before.
class AVStreamSeldomSteps : public CountedStream {
protected:
    static constexpr auto kStepEvery = std::chrono::milliseconds(400);

    ~AVStreamSeldomSteps() override { StopDevice(); }
    void StartDevice()
    {
        deviceOn_ = true;
        device_ = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            while (deviceOn_) {
                const double owed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 44100;
                {
                    std::lock_guard<std::mutex> l(mixLock_);
                    while (double(mix_.size() / 2) < owed) {
                        const size_t before = mix_.size();
                        if (!sink_->Pull(mix_))
                            mix_.resize(before + 2048, 0);  // the device is closed: silence
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    void StopDevice()
    {
        deviceOn_ = false;
        if (device_.joinable())
            device_.join();
    }
    void OnServiceStep() override
    {
        if (!device_.joinable())
            StartDevice();
        if (Traced("state 3") && !Traced("ended")) {
            const int n = PictureShown();
            std::lock_guard<std::mutex> l(mixLock_);
            steps_.push_back({double(mix_.size() / 2), n, false, false});
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < lastStep_ + kStepEvery)
            std::this_thread::sleep_until(lastStep_ + kStepEvery);
        lastStep_ = std::chrono::steady_clock::now();
    }
    std::thread device_;
    std::atomic<bool> deviceOn_{false};
    std::mutex mixLock_;
    std::chrono::steady_clock::time_point lastStep_{};
};

TEST_F(AVStreamSeldomSteps, ThePictureDrawnAtEachStepIsTheOneOfTheSoundHeardThen)
{
    ASSERT_TRUE(MakeCountedStream()) << "ffmpeg made no stream";
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url(std::string("/") + kHls.manifest), "", kHls.type)), "ended");
    StopDevice();
    ASSERT_TRUE(Traced("ended")) << Joined();
    const std::vector<Beep> beeps = Beeps(0);
    ASSERT_GE(beeps.size(), 3u) << "no beeps heard";
    std::vector<double> errors;
    for (const Step& s : steps_) {
        double media;
        if (s.picture < 0 || !MediaAt(beeps, s.heard, 1, &media))
            continue;
        errors.push_back(std::fabs(media - (s.picture + 0.5) / kFps) * 1000);
    }
    ASSERT_GE(errors.size(), 4u) << "too few steps between two beeps";
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2];
    RecordProperty("MedianErrorMs", int(std::lround(median)));
    // Pictures chosen at the steps would lag the sound by the step less the 100 ms they are
    // decoded ahead; the heartbeat's picture is at most 60 ms and a frame old.
    EXPECT_LE(median, 60 + 1000 / kFps + 20) << "median error " << median << " ms";
}

}  // namespace avstream_picture_clock_test
