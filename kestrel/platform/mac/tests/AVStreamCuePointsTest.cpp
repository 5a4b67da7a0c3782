// A manifest's own tags as cue points, and its markers as timed data: ffmpeg's HLS stream with a
// tag of ours and a marker before its second segment, a movie that names that tag as a cue point
// tag before it loads (or not). The source answers the cue point with the tag's attributes only
// when it was named; the stream tells the marker's attributes as an "avDictionaryData" event when
// playback reaches it either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "kestrel/platform/mac/tests/AVStreamMovies.h"

namespace {

using namespace avstreamtest;
using namespace streamtest;

constexpr char kTag[] = "#EXT-X-KESTREL-AD";

// Adds the entry `key` of the dictionary of the value in `local`, and a space, to the text on
// the stack.
std::string WithEntry(const std::string& local, const std::string& key)
{
    return "        " + local + R"(
        getproperty dictionary
        pushstring ")" + key + R"("
        getproperty MultinameL([PackageNamespace("")])
        add
        pushstring " "
        add
)";
}

// Traces the first cue point of period 0 once the stream plays (the manifest is read by then).
const std::string kTraceCuePoint = R"(        getlocal0
        getproperty sought
        iftrue notPlaying
        getlocal0
        pushtrue
        setproperty sought
        getlocal0
        getproperty src
        pushbyte 0
        pushbyte 0
        callproperty getCuePoint, 2
        coerce_a
        setlocal2
        findpropstrict trace
        pushstring "cue "
        getlocal2
        getproperty dictionary
        pushnull
        equals
        iftrue noDictionary
)" + WithEntry("getlocal2", "ID") + WithEntry("getlocal2", "DURATION") + R"(        getlocal2
        getproperty localTime
        add
        callpropvoid trace, 1
        jump notPlaying
    noDictionary:
        pushstring "none"
        add
        callpropvoid trace, 1
)";

// The entry's bytes are read from their start: how many are left to read is traced too.
const std::string kOnDictionary = R"(    method onDictionary(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "dictionary "
)" + WithEntry("getlocal1", "ID") + R"(        getlocal1
        getproperty dictionary
        pushstring "ID"
        getproperty MultinameL([PackageNamespace("")])
        getproperty bytesAvailable
        add
        pushstring " "
        add
        getlocal1
        getproperty time
        pushbyte 0
        greaterthan
        add
        callpropvoid trace, 1
        returnvoid
    }
)";

std::string CueSetup(bool subscribed)
{
    std::string code = R"(        getlocal0
        getproperty avs
        pushstring "avDictionaryData"
        getlocal0
        getproperty onDictionary
        callpropvoid addEventListener, 2
)";
    if (subscribed)
        code += std::string(R"(        getlocal0
        getproperty src
        pushstring ")") + kTag + R"("
        newarray 1
        callpropvoid setCuePointTags, 1
)";
    return code;
}

class AVStreamCuePoints : public AVStreamPlayback, public ::testing::WithParamInterface<bool> {
protected:
    // The tag before the playlist's second segment.
    bool TagThePlaylist()
    {
        const std::string path = media_ + "/" + kHls.manifest;
        const std::vector<uint8_t> bytes = videotest::ReadFile(path);
        std::string text(bytes.begin(), bytes.end());
        const size_t first = text.find("#EXTINF");
        const size_t second = first == std::string::npos ? first : text.find("#EXTINF", first + 1);
        if (second == std::string::npos)
            return false;
        text.insert(second, std::string(kTag) + ":ID=ad1,DURATION=1\n#EXT-X-MARKER:ID=mk1,TYPE=Note\n");
        std::ofstream(path, std::ios::binary) << text;
        return true;
    }
};

TEST_P(AVStreamCuePoints, ANamedTagIsACuePointAndAMarkerIsToldWhenPlaybackReachesIt)
{
    const bool subscribed = GetParam();
    ASSERT_TRUE(MakeStream()) << "ffmpeg made no stream";
    ASSERT_TRUE(TagThePlaylist());
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url(std::string("/") + kHls.manifest), kTraceCuePoint, kHls.type,
                                          CueSetup(subscribed), kOnDictionary)),
                    "ended");
    ASSERT_TRUE(Traced("ended")) << Joined();
    // The cue stands at the start of the second segment of one second.
    EXPECT_TRUE(Traced(subscribed ? "cue ad1 1 1" : "cue none")) << Joined();
    ASSERT_TRUE(Traced("dictionary mk1 3 true")) << Joined();
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "dictionary mk1 3 true"), 1) << Joined();
    EXPECT_LT(At("state 3"), At("dictionary mk1 3 true")) << Joined();
    EXPECT_LT(At("dictionary mk1 3 true"), At("state 5")) << Joined();
}

INSTANTIATE_TEST_SUITE_P(Subscriptions, AVStreamCuePoints, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Subscribed" : "NotSubscribed";
                         });

}  // namespace
