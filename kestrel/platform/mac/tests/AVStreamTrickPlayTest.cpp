// Fast forward and rewind of an AVStream over HLS with an I-frame playlist. ffmpeg cuts an
// eight-second stream whose pictures spell their number in stripes (a key frame each second);
// the I-frame playlist is written from ffprobe's packet positions in each segment: the tables
// and the key frame, up to where the segment's second picture starts (each such range copied
// into a file of its own, for the test's server answers no byte ranges). At 4x forwards the
// stage video shows later and later key frames, and at 4x backwards from 6.5 s earlier and
// earlier ones, each judged by the number it spells, until trick play ends at the stream's
// end (or its start) with the stream's "TrickPlayEnded" status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrel/platform/mac/tests/AVStreamMovies.h"

namespace avstream_trick_play_test {

using namespace avstreamtest;
using namespace streamtest;
using namespace stagevideotest;

constexpr double kSeconds = 8;
constexpr int kFps = 25;
constexpr int kPictures = int(kSeconds) * kFps;
constexpr int kSegments = int(kSeconds);

struct TrickCase {
    const char* name;
    const char* call;  // the stream's method
    double seekFirst;  // where to seek before (negative: no seek)
    int direction;     // +1 later key frames, -1 earlier ones
};

// One service step while the stream played: the picture's number and whether trick play was on.
struct Step {
    int picture;
    bool trick;
};

class AVStreamTrickPlay : public StripedStream, public ::testing::WithParamInterface<TrickCase> {
protected:
    bool MakeTrickStream()
    {
        if (!MakeStripedStream(kSeconds, std::string(kHls.muxer) + " " + kHls.manifest))
            return false;
        std::string iframes = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:1\n#EXT-X-I-FRAMES-ONLY\n";
        for (int k = 0; k < kSegments; ++k) {
            const std::string segment = "stream" + std::to_string(k) + ".ts";
            const std::string csv = media_ + "/" + segment + ".pos";
            // (In a subshell: Shell sends the command's own output away.)
            if (!videotest::Shell("(ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + media_ +
                                  "/" + segment + "' > '" + csv + "')"))
                return false;
            const std::vector<uint8_t> bytes = videotest::ReadFile(csv);
            std::filesystem::remove(csv);
            std::vector<long long> positions;
            std::string line;
            for (uint8_t b : bytes) {
                if (b != '\n') {
                    line += char(b);
                    continue;
                }
                if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
                    positions.push_back(std::stoll(line));
                line.clear();
            }
            if (positions.size() < 2)
                return false;
            // Each range in a file of its own (the test's server answers no ranges).
            const std::vector<uint8_t> ts = videotest::ReadFile(media_ + "/" + segment);
            if (positions[1] <= 0 || size_t(positions[1]) > ts.size())
                return false;
            const std::string iframe = "iframe" + std::to_string(k) + ".ts";
            if (!videotest::WriteFile(media_ + "/" + iframe, std::vector<uint8_t>(ts.begin(), ts.begin() + positions[1])))
                return false;
            iframes += "#EXTINF:1.000000,\n" + iframe + "\n";
        }
        iframes += "#EXT-X-ENDLIST\n";
        std::ofstream(media_ + "/iframes.m3u8") << iframes;
        std::ofstream(media_ + "/master.m3u8")
            << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120\n" << kHls.manifest
            << "\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=40000,RESOLUTION=160x120,URI=\"iframes.m3u8\"\n";
        return true;
    }
    bool TrickEnded() const
    {
        return std::any_of(traces.begin(), traces.end(),
                           [](const std::string& t) { return t.rfind("stream TrickPlayEnded ", 0) == 0; });
    }
    void OnServiceStep() override
    {
        AVStreamPlayback::OnServiceStep();
        if (!Traced("state 3"))
            return;
        const bool ended = TrickEnded();
        steps_.push_back({PictureShown(kPictures), Traced("trick 0") && !ended});
        // Some more steps after trick play's end, then the case is over.
        if (ended && ++afterEnd_ == 30)
            traces.push_back("case over");
    }
    std::vector<Step> steps_;
    int afterEnd_ = 0;
};

TEST_P(AVStreamTrickPlay, ShowsKeyFramesFurtherOnUntilItEnds)
{
    const TrickCase& c = GetParam();
    ASSERT_TRUE(MakeTrickStream()) << "ffmpeg made no stream";
    const std::string trick =
        TraceResult("trick", "avs", "        pushdouble 4\n        callproperty " + std::string(c.call) + ", 1\n");
    // On the first playing state (after the seek, when there is one) the trick play starts.
    std::string whenPlaying = R"(        getlocal0
        getproperty tricked
        iftrue notPlaying
)";
    if (c.seekFirst >= 0)
        whenPlaying += R"(        getlocal0
        getproperty sought
        iftrue trickNow
        getlocal0
        pushtrue
        setproperty sought
)" + TraceResult("seek", "avs", "        pushdouble " + std::to_string(c.seekFirst) + "\n        callproperty seek, 1\n") +
                       R"(        jump notPlaying
    trickNow:
)";
    whenPlaying += R"(        getlocal0
        pushtrue
        setproperty tricked
)" + trick;
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url("/master.m3u8"), whenPlaying, kHls.type, "", "    var tricked\n")),
                    "case over");
    ASSERT_TRUE(Traced("trick 0")) << Joined();
    ASSERT_TRUE(TrickEnded()) << Joined();

    // The pictures shown while trick play was on, each once, less the one shown when it began.
    std::vector<int> shown;
    int before = -1;
    for (const Step& s : steps_) {
        if (!s.trick) {
            before = s.picture;
            continue;
        }
        if (s.picture < 0 || (shown.empty() && s.picture == before) || (!shown.empty() && shown.back() == s.picture))
            continue;
        shown.push_back(s.picture);
    }
    std::string seen;
    for (int n : shown)
        seen += std::to_string(n) + " ";
    // Key frames only, in the trick play's direction; the last picture may be the first of
    // normal play, shown as the end is told.
    std::vector<int> keys;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (i + 1 < shown.size())
            EXPECT_EQ(shown[i] % kFps, 0) << "not a key frame: " << seen;
        if (shown[i] % kFps == 0)
            keys.push_back(shown[i]);
    }
    ASSERT_GE(keys.size(), 4u) << "too few key frames shown: " << seen << Joined();
    for (size_t i = 1; i < keys.size(); ++i)
        EXPECT_GT(c.direction * (keys[i] - keys[i - 1]), 0) << "out of order: " << seen;
    // Forwards up to the last segment but one (the step onto the last ends it), backwards down
    // to the second.
    if (c.direction > 0)
        EXPECT_GE(keys.back(), (kSegments - 2) * kFps) << "did not reach the end: " << seen;
    else
        EXPECT_LE(keys.back(), kFps) << "did not reach the start: " << seen;
}

INSTANTIATE_TEST_SUITE_P(Rates, AVStreamTrickPlay,
                         ::testing::Values(TrickCase{"FastForward", "fastForward", -1, 1},
                                           TrickCase{"Rewind", "rewind", 6.5, -1}),
                         [](const ::testing::TestParamInfo<TrickCase>& info) { return info.param.name; });

}  // namespace avstream_trick_play_test
