// The settings classes a publishing stream takes: their defaults and setters, H.264's profile
// and level with the names it refuses, and a stream keeping the object it was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

namespace {
namespace video_stream_settings {

using namespace kestrel_api_test;

// Assembles code that constructs `cls` without arguments and keeps it in local `reg`, where Get
// and Call find it; only names in kestrel.media resolve.
std::string New(int reg, const char* cls)
{
    return std::string("        findpropstrict \"kestrel.media\"::") + cls + "\n        constructprop \"kestrel.media\"::" +
           cls + ", 0\n        coerce_a\n        setlocal " + std::to_string(reg) + "\n";
}

// Leaves the value on the operand stack, so the caller must consume it, as Trace does here.
std::string Get(int reg, const char* property)
{
    return "        getlocal " + std::to_string(reg) + "\n        getproperty " + property + "\n";
}

// `argc` must equal the number of values `pushArgs` pushes, because callpropvoid pops that many
// before it takes the receiver beneath them.
std::string Call(int reg, const char* method, const std::string& pushArgs, int argc)
{
    return "        getlocal " + std::to_string(reg) + "\n" + pushArgs + "        callpropvoid " + method + ", " +
           std::to_string(argc) + "\n";
}

TEST(VideoStreamSettings, DefaultsSettersAndTheProfileAndLevelH264Takes)
{
    std::string body = New(2, "VideoStreamSettings");
    for (const char* p : {"codec", "width", "height", "fps", "bandwidth", "quality", "keyFrameInterval"})
        body += Trace(Get(2, p));
    // Width, height and fps go in together, then bandwidth before quality, so 16384 and 80 read
    // back in that order.
    body += Call(2, "setMode", "        pushint 320\n        pushint 240\n        pushdouble 15\n", 3) +
            Call(2, "setQuality", "        pushint 16384\n        pushint 80\n", 2) +
            Call(2, "setKeyFrameInterval", "        pushint 30\n", 1);
    for (const char* p : {"width", "height", "fps", "bandwidth", "quality", "keyFrameInterval"})
        body += Trace(Get(2, p));
    // Local 3 keeps this object apart from the one in local 2.
    body += New(3, "H264VideoStreamSettings") + Trace(Get(3, "codec")) + Trace(Get(3, "profile")) +
            Trace(Get(3, "level"));
    body += Call(3, "setProfileLevel", Str("main") + Str("4.1"), 2) + Trace(Get(3, "profile")) + Trace(Get(3, "level"));
    // A refused pair changes nothing.
    body += TryErrorText(1, Call(3, "setProfileLevel", Str("high") + Str("3"), 2));
    // The profile is the default traced above, so only the level can be at fault.
    body += TryErrorText(2, Call(3, "setProfileLevel", Str("baseline") + Str("6"), 2));
    // Still main and 4.1: a setter that stored the profile before checking the level would show
    // baseline here.
    body += Trace(Get(3, "profile")) + Trace(Get(3, "level"));
    body += Trace("        getlex \"kestrel.media\"::VideoCodec\n        getproperty H264AVC\n") +
            Trace("        getlex \"kestrel.media\"::H264Level\n        getproperty LEVEL_1B\n");
    // Lines follow the order of the traces: 7 defaults, 6 values after the setters, then 11 for
    // H.264 and the constants.
    EXPECT_EQ(PlayDocument(body), (std::vector<std::string>{
                             "Sorenson", "-1", "-1", "-1", "-1", "-1", "-1", "320", "240", "15", "16384", "80", "30",
                             "H264Avc", "baseline", "2.1", "main", "4.1",
                             "ArgumentError: Error #2008: Parameter profile must be one of the accepted values.",
                             "ArgumentError: Error #2008: Parameter level must be one of the accepted values.",
                             "main", "4.1", "H264Avc", "1b"}));
}

}  // namespace video_stream_settings
}  // namespace
