// A movie publishes its microphone and camera to the case's nginx server the way a user's movie
// does: a NetConnection to the live application, a NetStream with the default Microphone and
// Camera attached, publish(name). The microphone is SDL's file-backed capture device reading a
// tone sox wrote, the camera the test-pattern source; nginx records what it gets and ffmpeg
// decodes the recording: the tone's pitch and the colour bars come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/media/tests/StreamAudioTestSupport.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"
#include "kestrel/platform/mac/tests/PublishDevices.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/avm1asm/Avm1Assembler.h"

namespace {

using namespace streamtest;
using kestrel_api_test::DocumentSource;

struct PublishCase {
    const char* name;
    bool actionScript2;
    const char* codec;      // what the movie sets; empty: the microphone's default
    int32_t rate;           // the capture rate the codec runs at
    const char* probeCodec; // what ffprobe calls the recorded sound
    // ActionScript 3: the H.264 profile the stream's settings ask for (null: no settings, so
    // Sorenson Spark), and what ffprobe calls the recorded pictures' codec and profile.
    const char* h264Profile = nullptr;
    const char* probeVideo = "flv1";
    const char* probeProfile = nullptr;
};

// The ActionScript 3 document: connect to `url`; once connected, a stream with the default
// microphone (its codec set when given) and camera attached publishes `name`; every code traced.
std::string As3PublishingMovie(const std::string& url, const std::string& name, const std::string& codec,
                               int32_t snapshotMs = -1, const char* h264Profile = nullptr)
{
    // The settings object, its profile and level checked by its own method, read back from
    // the stream and traced.
    const std::string setVideo =
        !h264Profile ? ""
                     : std::string(R"(        getlocal0
        findpropstrict "kestrel.media"::H264VideoStreamSettings
        constructprop "kestrel.media"::H264VideoStreamSettings, 0
        setproperty vs
        getlocal0
        getproperty vs
        pushstring ")") + h264Profile + R"("
        pushstring "3.1"
        callpropvoid setProfileLevel, 2
        getlocal0
        getproperty ns
        getlocal0
        getproperty vs
        setproperty videoStreamSettings
        findpropstrict trace
        getlocal0
        getproperty ns
        getproperty videoStreamSettings
        getproperty codec
        pushstring " "
        add
        getlocal0
        getproperty ns
        getproperty videoStreamSettings
        getproperty profile
        add
        pushstring " "
        add
        getlocal0
        getproperty ns
        getproperty videoStreamSettings
        getproperty level
        add
        callpropvoid trace, 1
)";
    const std::string attachCamera = snapshotMs < 0 ? "        callpropvoid attachCamera, 1\n"
                                                    : "        pushint " + std::to_string(snapshotMs) +
                                                          "\n        callpropvoid attachCamera, 2\n";
    const std::string setCodec =
        codec.empty() ? "" : "        getlocal0\n        getproperty mic\n        pushstring \"" + codec +
                                 "\"\n        setproperty codec\n" + (codec != "Speex" ? "" : R"(        getlocal0
        getproperty mic
        pushint 0
        setproperty noiseSuppressionLevel
        getlocal0
        getproperty mic
        pushfalse
        setproperty enableVAD
)");
    const std::string ctor = R"(        getlocal0
        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        setproperty nc
        getlocal0
        getproperty nc
        pushstring "netStatus"
        getlocal0
        getproperty onConnection
        callpropvoid addEventListener, 2
        getlocal0
        getproperty nc
        pushstring ")" + url + R"("
        callpropvoid connect, 1
)";
    const std::string members = R"(    var nc
    var ns
    var mic
    var vs
    method onConnection(e:*) : void {
)" + kTraceEventCode + R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetConnection.Connect.Success"
        ifne done
        getlocal0
        findpropstrict "kestrel.net"::NetStream
        getlocal0
        getproperty nc
        constructprop "kestrel.net"::NetStream, 1
        setproperty ns
        getlocal0
        getproperty ns
        pushstring "netStatus"
        getlocal0
        getproperty onStream
        callpropvoid addEventListener, 2
        getlocal0
        getlex "kestrel.media"::Microphone
        callproperty getMicrophone, 0
        setproperty mic
)" + setCodec + R"(        getlocal0
        getproperty ns
        getlocal0
        getproperty mic
        callpropvoid attachAudio, 1
        getlocal0
        getproperty ns
        getlex "kestrel.media"::Camera
        callproperty getCamera, 0
)" + attachCamera + setVideo + R"(        getlocal0
        getproperty ns
        pushstring ")" + name + R"("
        callpropvoid publish, 1
    done:
        returnvoid
    }
    method onStream(e:*) : void {
)" + kTraceEventCode + R"(        returnvoid
    }
)";
    return DocumentSource(ctor, members);
}

// The same in ActionScript 2: Microphone.get(), Camera.get(), attachAudio and attachVideo.
std::vector<uint8_t> As2PublishingMovie(const std::string& url, const std::string& name, const std::string& codec)
{
    const std::string setCodec = codec.empty() ? "" : "  push \"" + codec + "\", 1, \"mic\"\n  getvariable\n"
                                                                           "  push \"setCodec\"\n  callmethod\n  pop\n";
    const std::string source = R"(.version 10
push "nc", 0, "NetConnection"
newobject
setvariable
push "nc"
getvariable
push "onStatus"
function (info) {
  push "info"
  getvariable
  push "code"
  getmember
  trace
  push "info"
  getvariable
  push "code"
  getmember
  push "NetConnection.Connect.Success"
  equals2
  not
  if skip
  push "ns", "nc"
  getvariable
  push 1, "NetStream"
  newobject
  setvariable
  push "ns"
  getvariable
  push "onStatus"
  function (status) {
    push "status"
    getvariable
    push "code"
    getmember
    trace
  }
  setmember
  push "mic", 0, "Microphone"
  getvariable
  push "get"
  callmethod
  setvariable
)" + setCodec + R"(  push "mic"
  getvariable
  push 1, "ns"
  getvariable
  push "attachAudio"
  callmethod
  pop
  push 0, "Camera"
  getvariable
  push "get"
  callmethod
  push 1, "ns"
  getvariable
  push "attachVideo"
  callmethod
  pop
  push ")" + name + R"(", 1, "ns"
  getvariable
  push "publish"
  callmethod
  pop
skip:
}
setmember
push ")" + url + R"(", 1, "nc"
getvariable
push "connect"
callmethod
pop
stop
)";
    avm1asm::Movie assembled;
    std::string error;
    EXPECT_TRUE(avm1asm::Assemble(source, &assembled, &error)) << error;
    if (assembled.frames.empty())
        return {};
    swftest::SwfBuilder b(10);
    b.DoAction(assembled.frames[0]);
    b.ShowFrame().End();
    return b.Build();
}

// The frequency between 300 and 700 Hz (in 2 Hz steps) that holds the most of the sound's
// power: the tone's pitch, whatever noise a speech codec adds.
double StrongestFrequency(const int16_t* s, size_t count, int32_t rate)
{
    double best = 0, bestPower = -1;
    for (double f = 300; f <= 700; f += 2) {
        // Goertzel's recurrence for one frequency.
        const double w = 2 * std::cos(2 * M_PI * f / rate);
        double a = 0, b = 0;
        for (size_t i = 0; i < count; ++i) {
            const double next = s[i] + w * a - b;
            b = a;
            a = next;
        }
        const double power = a * a + b * b - w * a * b;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

// The last picture of the file's video as red, green and blue bytes, and its size.
std::vector<uint8_t> LastPicture(const std::string& file, int* width, int* height)
{
    std::string size;
    rtmptest::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                   "csv=p=0:s=x", file},
                  &size);
    if (std::sscanf(size.c_str(), "%dx%d", width, height) != 2)
        return {};
    std::string out;
    rtmptest::Run({"ffmpeg", "-v", "error", "-i", file, "-an", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, &out);
    const size_t frame = size_t(*width) * size_t(*height) * 3;
    if (frame == 0 || out.size() < frame)
        return {};
    return std::vector<uint8_t>(out.end() - std::ptrdiff_t(frame), out.end());
}

std::string ProbeField(const std::string& file, const char* stream, const char* field)
{
    std::string out;
    rtmptest::Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", std::string("stream=") + field,
                   "-of", "csv=p=0", file},
                  &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ','))
        out.pop_back();
    return out;
}

// A publishing case: the devices above given to the movie, and an end `lengthMs` after the
// stream started publishing.
class PublishingMovie : public PublishDevices, public ScriptNetStream {
protected:
    PublishingMovie(int32_t rate, int32_t lengthMs) : PublishDevices(rate), lengthMs_(lengthMs) {}
    void OnServiceStep() override
    {
        if (!Traced("NetStream.Publish.Start") || Traced("done"))
            return;
        const auto now = std::chrono::steady_clock::now();
        if (publishStart_ == std::chrono::steady_clock::time_point{})
            publishStart_ = now;
        else if (now - publishStart_ > std::chrono::milliseconds(lengthMs_))
            traces.push_back("done");
    }
    void GiveDevices() { GiveTo(scripts_); }
    std::chrono::steady_clock::time_point publishStart_{};
    int32_t lengthMs_;
};

// The case ends 3.5 s after the stream started publishing: the tone and its silence after.
class ScriptPublish : public ::testing::WithParamInterface<PublishCase>, public PublishingMovie {
protected:
    ScriptPublish() : PublishingMovie(GetParam().rate, 3500) {}
};

TEST_P(ScriptPublish, TheMicrophoneAndTheCameraReachTheServer)
{
    const PublishCase& c = GetParam();
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    if (!disk)
        GTEST_SKIP() << "sox could not write the tone";
    ASSERT_GE(devices->Count(), 1);
    GiveDevices();

    const std::string url = nginx->Url("live");
    PlayUntilTraced(c.actionScript2 ? As2PublishingMovie(url, c.name, c.codec)
                                    : MovieOf(As3PublishingMovie(url, c.name, c.codec, -1, c.h264Profile)),
                    "done");
    ASSERT_TRUE(Traced("done")) << Joined();
    EXPECT_EQ(traces[0], "NetConnection.Connect.Success") << Joined();

    // nginx writes each message as it comes.
    const std::string recorded = nginx->media() + "/" + c.name + ".flv";
    EXPECT_EQ(ProbeField(recorded, "a:0", "codec_name"), c.probeCodec);
    EXPECT_EQ(ProbeField(recorded, "a:0", "sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(ProbeField(recorded, "v:0", "codec_name"), c.probeVideo);
    if (c.h264Profile) {
        EXPECT_TRUE(Traced(std::string("H264Avc ") + c.h264Profile + " 3.1")) << Joined();
        EXPECT_EQ(ProbeField(recorded, "v:0", "profile"), c.probeProfile);
        EXPECT_EQ(ProbeField(recorded, "v:0", "level"), "31");
    }

    // The tone: a second of sound at least, its pitch and level. ffmpeg's own Speex decoder
    // reads only the first frame of each packet; libspeex reads them all.
    const std::vector<int16_t> sound = DecodedSound(recorded, c.rate, c.probeCodec == std::string("speex") ? "libspeex" : "");
    size_t first = 0;
    while (first < sound.size() && std::abs(sound[first]) < 1000)
        first++;
    ASSERT_GT(sound.size(), first + size_t(c.rate)) << "decoded " << sound.size() << " samples";
    // Past the codec's first frames, 300 ms of the tone while it is loud. ActionScript 2 cannot
    // turn Speex's noise suppression and voice detection off: they take the steady tone for
    // noise about half a second into the capture, which the server's recording need not start
    // with, so that case measures the loud part only, 150 ms of it at least.
    const int16_t* steady = sound.data() + first + c.rate / 20;
    const size_t block = size_t(c.rate / 50), window = size_t(c.rate * 3 / 10);
    const size_t available = sound.size() - first - size_t(c.rate / 20);
    size_t loud = 0;
    while (loud + block <= std::min(window, available) && streamaudiotest::Rms(steady + loud, block) >= 1000)
        loud += block;
    const bool suppressed = c.actionScript2 && std::string(c.codec) == "Speex";
    ASSERT_GE(loud, suppressed ? size_t(c.rate * 3 / 20) : window) << "loud for " << loud << " samples";
    EXPECT_NEAR(StrongestFrequency(steady, loud, c.rate), kPublishedToneHz, 4);
    EXPECT_GT(streamaudiotest::Rms(steady, size_t(c.rate / 5)), 1000);

    // The colour bars above the moving square, as the camera made them.
    int width = 0, height = 0;
    const std::vector<uint8_t> picture = LastPicture(recorded, &width, &height);
    ASSERT_FALSE(picture.empty()) << "no picture decoded";
    const int bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                            {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    const int y = height / 8;
    for (int b = 0; b < 8; ++b) {
        const int x = b * width / 8 + width / 16;
        const uint8_t* p = picture.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], bars[b][k], 40) << "bar " << b << " channel " << k;
    }
    // Pictures and sound both kept coming.
    const std::vector<rtmptest::Packet> packets = rtmptest::ProbePackets(recorded);
    const auto pictures = std::count_if(packets.begin(), packets.end(), [](const rtmptest::Packet& p) { return p.kind == 'v'; });
    EXPECT_GT(pictures, 10);
    int64_t lastVideo = -1, lastAudio = -1;
    for (const rtmptest::Packet& p : packets) {
        int64_t& last = p.kind == 'v' ? lastVideo : lastAudio;
        EXPECT_GE(p.dtsMs, last) << "times go back";
        last = p.dtsMs;
    }
}

struct FlvTag {
    uint32_t timeMs;
    std::vector<uint8_t> data;
};

// The video tags of an FLV file as they were written, read without a demuxer's judgement of
// what they hold.
std::vector<FlvTag> VideoTags(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    std::vector<FlvTag> tags;
    if (b.size() < 13)
        return tags;
    size_t at = (size_t(b[5]) << 24 | size_t(b[6]) << 16 | size_t(b[7]) << 8 | b[8]) + 4;
    while (at + 11 <= b.size()) {
        const size_t size = size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
        const uint32_t time = uint32_t(b[at + 7]) << 24 | uint32_t(b[at + 4]) << 16 | uint32_t(b[at + 5]) << 8 | b[at + 6];
        if (at + 11 + size > b.size())
            break;
        if ((b[at] & 0x1F) == 9)
            tags.push_back({time, std::vector<uint8_t>(b.begin() + std::ptrdiff_t(at + 11),
                                                       b.begin() + std::ptrdiff_t(at + 11 + size))});
        at += 11 + size + 4;
    }
    return tags;
}

// attachCamera with a snapshot length: one picture goes (and, for a length above 0, the one-byte
// marker that ends its showing that long after it), then the stream lets go of the camera.
class ScriptSnapshot : public PublishingMovie, public ::testing::WithParamInterface<int32_t> {
protected:
    ScriptSnapshot() : PublishingMovie(8000, 2000) {}
};

TEST_P(ScriptSnapshot, OnePictureGoesAndItsMarkerAfterTheLength)
{
    const int32_t length = GetParam();
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    if (!disk)
        GTEST_SKIP() << "sox could not write the tone";
    GiveDevices();
    const std::string name = "snap" + std::to_string(length);
    PlayUntilTraced(MovieOf(As3PublishingMovie(nginx->Url("live"), name, "", length)), "done");
    ASSERT_TRUE(Traced("done")) << Joined();
    const std::vector<FlvTag> pictures = VideoTags(nginx->media() + "/" + name + ".flv");
    ASSERT_EQ(pictures.size(), length > 0 ? 2u : 1u);
    // A Sorenson Spark key frame, then the marker: the codec's byte alone.
    EXPECT_EQ(pictures[0].data.at(0), 0x12);
    EXPECT_GT(pictures[0].data.size(), 100u);
    if (length > 0) {
        EXPECT_EQ(pictures[1].data, std::vector<uint8_t>{2});
        EXPECT_EQ(int64_t(pictures[1].timeMs) - int64_t(pictures[0].timeMs), length);
    }
}

// A showing of seconds keeps its length as well as one of half a second.
INSTANTIATE_TEST_SUITE_P(Lengths, ScriptSnapshot, ::testing::Values(0, 500, 3000));

INSTANTIATE_TEST_SUITE_P(Codecs, ScriptPublish,
                         ::testing::Values(PublishCase{"as3nelly", false, "", 8000, "nellymoser"},
                                           PublishCase{"as3speex", false, "Speex", 16000, "speex"},
                                           PublishCase{"as3mulaw", false, "pcmu", 8000, "pcm_mulaw"},
                                           PublishCase{"as3h264main", false, "pcmu", 8000, "pcm_mulaw", "main",
                                                       "h264", "Main"},
                                           PublishCase{"as3h264baseline", false, "Speex", 16000, "speex",
                                                       "baseline", "h264", "Constrained Baseline"},
                                           PublishCase{"as2nelly", true, "", 8000, "nellymoser"},
                                           PublishCase{"as2speex", true, "Speex", 16000, "speex"}),
                         [](const ::testing::TestParamInfo<PublishCase>& info) { return std::string(info.param.name); });

}  // namespace
