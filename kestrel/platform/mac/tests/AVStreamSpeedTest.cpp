// An AVStream played at another speed: ffmpeg's test picture and a 440 Hz tone cut into HLS
// segments, played through an AVStream whose play speed a movie sets before it plays (speeds
// outside 0.5 to 2 are brought inside). The mix holds the tone for the stream's length over
// the speed, at its own pitch (a stream merely played faster would sound an octave up at twice
// the speed, one played slower an octave down at half), and the events come as at speed 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrel/platform/mac/tests/AVStreamMovies.h"

namespace {

using namespace avstreamtest;
using namespace streamtest;
using namespace stagevideotest;

// The stream's length in seconds (MakeStream's).
constexpr double kStreamSeconds = 3.0;
constexpr double kToneHz = 440;

struct SpeedCase {
    const char* name;
    const char* speed;  // as the script passes it
    double rate;        // what plays
};

// The mix's left channel in blocks of 10 ms: which of them hold the tone. On a loaded machine
// the sanitized build may not keep up with the mixer, which then plays a gap: the tone is
// counted, not measured from its first sample to its last.
constexpr size_t kBlock = 441;

class AVStreamSpeed : public AVStreamPlayback, public ::testing::WithParamInterface<SpeedCase> {
protected:
    void Heard(std::vector<double>* left, std::vector<bool>* sounding) const
    {
        left->resize(mix_.size() / 2);
        for (size_t i = 0; i < left->size(); ++i)
            (*left)[i] = mix_[2 * i];
        sounding->clear();
        for (size_t at = 0; at + kBlock <= left->size(); at += kBlock) {
            double sum = 0;
            for (size_t i = at; i < at + kBlock; ++i)
                sum += (*left)[i] * (*left)[i];
            sounding->push_back(std::sqrt(sum / kBlock) > 1000);
        }
    }
};

// Upward zero crossings a second over the stretch.
double Pitch(const std::vector<double>& v, size_t from, size_t length)
{
    int crossings = 0;
    for (size_t i = from + 1; i < from + length && i < v.size(); ++i)
        if (v[i - 1] < 0 && v[i] >= 0)
            ++crossings;
    return crossings * 44100.0 / double(length);
}

TEST_P(AVStreamSpeed, TheToneLastsTheStreamsLengthOverTheSpeedAtItsOwnPitch)
{
    const SpeedCase& c = GetParam();
    ASSERT_TRUE(MakeStream()) << "ffmpeg made no stream";
    const std::vector<int16_t> reference = ReferenceSound(folder_.path(), media_ + "/" + kHls.manifest);
    ASSERT_GT(reference.size(), 88200u);
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    const std::string setup = std::string(R"(        getlocal0
        getproperty avs
        pushdouble )") + c.speed + R"(
        pushbyte 0
        callpropvoid setPlaySpeed, 2
)";
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url(std::string("/") + kHls.manifest), "", kHls.type, setup)),
                    "ended");
    ASSERT_TRUE(Traced("ended")) << Joined();
    for (const std::string line : {"state 2", "play 0", "state 3", "state 5"})
        EXPECT_TRUE(Traced(line)) << line << ": " << Joined();
    for (int i = 0; i < 20; ++i)
        sink_->Pull(mix_);

    std::vector<double> left;
    std::vector<bool> sounding;
    Heard(&left, &sounding);
    const double heardSeconds = double(std::count(sounding.begin(), sounding.end(), true)) * kBlock / 44100;
    const double referenceSeconds = double(reference.size()) / 44100;
    EXPECT_NEAR(referenceSeconds, kStreamSeconds, 0.1);
    // What the modifier or the stretcher keeps of a frame not completed may be left out at the
    // end: some tens of ms of the stream, as long again over the speed.
    EXPECT_NEAR(heardSeconds, referenceSeconds / c.rate, 0.15 / c.rate + 0.03) << "heard " << heardSeconds << " s";
    // The pitch, over the longest run of blocks that hold the tone, and in ffmpeg's decode.
    size_t best = 0, bestLength = 0;
    for (size_t i = 0; i < sounding.size();) {
        size_t j = i;
        while (j < sounding.size() && sounding[j])
            ++j;
        if (j - i > bestLength)
            best = i, bestLength = j - i;
        i = j + 1;
    }
    ASSERT_GE(bestLength, 10u) << "no 100 ms of the tone without a gap";
    const double ours = Pitch(left, best * kBlock, bestLength * kBlock);
    const std::vector<double> theirs(reference.begin(), reference.end());
    EXPECT_NEAR(Pitch(theirs, theirs.size() / 2 - 4410, 8820), kToneHz, 10);
    EXPECT_NEAR(ours, kToneHz, 15) << "the tone at speed " << c.rate;
}

INSTANTIATE_TEST_SUITE_P(Speeds, AVStreamSpeed,
                         ::testing::Values(SpeedCase{"Normal", "1", 1.0}, SpeedCase{"Twice", "2", 2.0}, SpeedCase{"ThreeHalves", "1.5", 1.5},
                                           SpeedCase{"AboveTheMost", "3", 2.0},
                                           SpeedCase{"Half", "0.5", 0.5}, SpeedCase{"ThreeQuarters", "0.75", 0.75},
                                           SpeedCase{"BelowTheLeast", "0.1", 0.5}),
                         [](const ::testing::TestParamInfo<SpeedCase>& info) { return info.param.name; });

}  // namespace
