// Movies that use kestrel.media.Microphone: lookups of the default device and by index over a
// device list the test names, the settings and the values read back, and capture through
// SDL2's file-backed driver, where sox's tone arrives as "sampleData" and "activity".
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/MovieSandbox.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/media/microphone/AudioCaptureDevice.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
#include "kestrel/media/sound/AudioDeviceBuffer.h"
#include "kestrel/media/sound/StreamAudioOutput.h"
#include "kestrel/media/sound/StreamAudioPlayer.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/media/tests/StreamAudioTestSupport.h"
#include "kestrel/platform/host/SdlMicrophone.h"
#include "kestrel/platform/host/tests/support/DiskAudio.h"

namespace {

using namespace kestrel_api_test;

struct NamedMicDevices final : MicrophoneEnumerator {
    std::vector<std::string> names;
    int32_t Count() override { return int32_t(names.size()); }
    std::string Name(int32_t i) override { return i >= 0 && i < Count() ? names[size_t(i)] : std::string(); }
    std::unique_ptr<AudioCaptureDevice> Open(CoreMicrophone&) override { return nullptr; }
};

// The answer starts open; the first question allows unless the microphones are refused.
avm1::MicrophoneServices MicServices(MicrophoneDeviceList* list, MicrophoneEnumerator* devices, bool* allowed,
                                  std::string* saved, bool refused = false)
{
    avm1::MicrophoneServices s;
    s.devices = list;
    s.enumerator = devices;
    s.captureDenied = [allowed, refused](bool prompt, const SecurityContext*) {
        if (prompt && !refused)
            *allowed = true;
        return !*allowed;
    };
    s.defaultName = [saved] { return *saved; };
    return s;
}

// One device, "Built-in", and the process's microphones over it.
struct BuiltInMicrophone {
    BuiltInMicrophone() { devices.names = {"Built-in"}; }
    NamedMicDevices devices;
    MicrophoneDeviceList list{&devices};
};

const std::string kGetEnhancedMicrophone = "        getlocal0\n        getlex \"kestrel.media\"::Microphone\n"
                                           "        callproperty getEnhancedMicrophone, 0\n        setproperty mic\n";

const std::string kMic = "        getlocal0\n        getproperty mic\n";

// mic.setSilenceLevel(0, 2000): any sound is activity.
const std::string kMicHearsAnySound = kMic + "        pushbyte 0\n        pushshort 2000\n"
                                             "        callpropvoid setSilenceLevel, 2\n";

std::string MicProp(const char* name) { return kMic + "        getproperty " + name + "\n"; }
std::string MicSetProp(const char* name, const std::string& push)
{
    return kMic + push + "        setproperty " + name + "\n";
}

std::string GetMicrophone(int index = -2)
{
    return std::string("        getlocal0\n        getlex \"kestrel.media\"::Microphone\n") +
           (index == -2 ? "        callproperty getMicrophone, 0\n"
                        : "        pushbyte " + std::to_string(index) + "\n        callproperty getMicrophone, 1\n") +
           "        setproperty mic\n";
}

std::string MicListen(const char* type, const char* method)
{
    return kMic + "        pushstring \"" + type + "\"\n        getlocal0\n        getproperty " + method +
           "\n        callpropvoid addEventListener, 2\n";
}

const std::string kMicMembers = "    var mic\n    var other\n" +
                             TracingListener("onError", "error", "        getlocal1\n        getproperty text\n", 1);

struct MicrophoneMovieCase {
    MicrophoneMovieCase(const std::string& ctor, const std::string& members, avm1::MicrophoneServices services,
                        uint8_t version = 11)
    {
        m.host.microphoneServices = std::move(services);
        MovieSpec spec;
        spec.version = version;
        spec.source = DocumentSource(ctor, kMicMembers + members);
        m.Load(BuildMovie(spec));
    }
    Movie m;
};

} // namespace

// The user's choice of another default microphone moves the objects made for the default to
// it; one asked for by its index stays, and another player's choice moves nothing.
TEST(MicrophoneScript, TheDefaultMicrophoneObjectMovesToTheOneTheUserChose)
{
    NamedMicDevices devices;
    devices.names = {"Built-in", "Headset"};
    MicrophoneDeviceList list(&devices);
    bool allowed = false;
    std::string saved;
    const char player = 0, otherPlayer = 0;
    avm1::MicrophoneServices services = MicServices(&list, &devices, &allowed, &saved);
    services.followerTag = &player;
    const std::string ctor = GetMicrophone() +
                             "        getlocal0\n        getlex \"kestrel.media\"::Microphone\n        pushbyte 0\n"
                             "        callproperty getMicrophone, 1\n        setproperty other\n"
                             "        getlocal0\n        pushstring \"probe\"\n        getlocal0\n"
                             "        getproperty probe\n        callpropvoid addEventListener, 2\n";
    const std::string members = "    method probe(e:*) : void {\n" +
                                TraceLabelled("probe", MicProp("name") + MicProp("index") +
                                                           "        getlocal0\n        getproperty other\n"
                                                           "        getproperty index\n",
                                              3) +
                                "        returnvoid\n    }\n";
    MicrophoneMovieCase f(ctor, members, services);
    const auto probe = [&f] {
        f.m.lines.clear();
        f.m.host.Enter([&] { f.m.host.RootClip()->DispatchSimpleEvent("probe"); });
        return f.m.lines;
    };
    EXPECT_EQ(probe(), std::vector<std::string>{"probe Built-in 0 0"});
    saved = "Headset";
    list.DefaultDeviceChanged(list.GetOrCreate(1, 50, false), &otherPlayer);
    EXPECT_EQ(probe(), std::vector<std::string>{"probe Built-in 0 0"});
    list.DefaultDeviceChanged(list.GetOrCreate(1, 50, false), &player);
    EXPECT_EQ(probe(), std::vector<std::string>{"probe Headset 1 0"});
}

TEST(MicrophoneScript, TheDefaultDeviceAndDevicesByIndex)
{
    NamedMicDevices devices;
    devices.names = {"Built-in", "Headset"};
    MicrophoneDeviceList list(&devices);
    bool allowed = false;
    std::string saved = "Headset";
    const std::string ctor =
        GetMicrophone() + TraceLabelled("default", MicProp("name") + MicProp("index") + MicProp("muted"), 3) +
        "        getlocal0\n        getlex \"kestrel.media\"::Microphone\n        callproperty getMicrophone, 0\n"
        "        setproperty other\n" +
        TraceLabelled("same", kMic + "        getlocal0\n        getproperty other\n        strictequals\n", 1) +
        GetMicrophone(0) + TraceLabelled("first", MicProp("name") + MicProp("index"), 2) + GetMicrophone(5) +
        TraceLabelled("beyond", kMic, 1) +
        TraceLabelled("names",
                      "        getlex \"kestrel.media\"::Microphone\n        getproperty names\n"
                      "        pushstring \"|\"\n        callproperty join, 1\n"
                      "        getlex \"kestrel.media\"::Microphone\n        getproperty isSupported\n",
                      2);
    MicrophoneMovieCase f(ctor, "", MicServices(&list, &devices, &allowed, &saved));
    EXPECT_EQ(f.m.lines, (std::vector<std::string>{"default Headset 1 true", "same false", "first Built-in 0",
                                                    "beyond null", "names Built-in|Headset true"}))
        << Joined(f.m.lines);

    // Without devices there is no microphone.
    NamedMicDevices none;
    MicrophoneDeviceList empty(&none);
    MicrophoneMovieCase g(GetMicrophone() + TraceLabelled("none", kMic, 1), "", MicServices(&empty, &none, &allowed, &saved));
    EXPECT_EQ(g.m.lines, std::vector<std::string>{"none null"}) << Joined(g.m.lines);
}

TEST(MicrophoneScript, SettingsAreCheckedAndReadBack)
{
    NamedMicDevices devices;
    devices.names = {"Built-in"};
    MicrophoneDeviceList list(&devices);
    bool allowed = true;
    std::string saved;
    const std::string all = MicProp("rate") + MicProp("gain") + MicProp("codec") + MicProp("framesPerPacket") + MicProp("encodeQuality") +
                            MicProp("silenceLevel") + MicProp("silenceTimeout") + MicProp("useEchoSuppression") +
                            MicProp("activityLevel") + MicProp("noiseSuppressionLevel") + MicProp("enableVAD");
    const std::string ctor =
        GetMicrophone() + MicListen("error", "onError") + TraceLabelled("start", all, 11) +
        MicSetProp("rate", "        pushbyte 11\n") + MicSetProp("gain", "        pushbyte 80\n") +
        MicSetProp("codec", "        pushstring \"Speex\"\n") + MicSetProp("framesPerPacket", "        pushbyte 1\n") +
        MicSetProp("encodeQuality", "        pushbyte 9\n") + MicSetProp("noiseSuppressionLevel", "        pushbyte -20\n") +
        MicSetProp("enableVAD", "        pushfalse\n") +
        kMic + "        pushbyte 25\n        pushshort 500\n        callpropvoid setSilenceLevel, 2\n" + kMic +
        "        pushtrue\n        callpropvoid setUseEchoSuppression, 1\n" +
        TraceLabelled("set", all, 11) +
        // An unknown codec is told as an error event and changes nothing; a gain that is no
        // number is 0.
        MicSetProp("codec", "        pushstring \"mp3\"\n") + MicSetProp("gain", "        pushnan\n") +
        kMic + "        pushbyte 5\n        callpropvoid setSilenceLevel, 1\n" +
        TraceLabelled("after", MicProp("codec") + MicProp("gain") + MicProp("silenceLevel") + MicProp("silenceTimeout"), 4);
    MicrophoneMovieCase f(ctor, "", MicServices(&list, &devices, &allowed, &saved));
    ASSERT_EQ(f.m.lines.size(), 4u) << Joined(f.m.lines);
    EXPECT_EQ(f.m.lines[0], "start 8 50 nellymoser 2 6 10 2000 false -1 -30 true");
    // Speex captures at 16 kHz.
    EXPECT_EQ(f.m.lines[1], "set 16 80 speex 1 9 25 500 true -1 -20 false");
    EXPECT_EQ(f.m.lines[2], "error The codec string was unknown.");
    // Without a timeout the default one.
    EXPECT_EQ(f.m.lines[3], "after speex 0 5 2000");
}

namespace {

// The first event's position and length, its first eight samples, and activity.
const std::string kMicCapture = R"(    var first:Boolean = true
    method onSamples(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        getproperty first
        iffalse DONE
        getlocal0
        pushfalse
        setproperty first
)" + TraceLabelled("samples", "        getlocal1\n        getproperty position\n        getlocal1\n        getproperty data\n"
                              "        getproperty length\n",
                   2) +
                             TraceLabelled("values",
                                           [] {
                                               std::string s;
                                               for (int i = 0; i < 8; ++i)
                                                   s += "        getlocal1\n        getproperty data\n"
                                                        "        callproperty readFloat, 0\n";
                                               return s;
                                           }(),
                                           8) +
                             R"(DONE:
        returnvoid
    }
)" + TracingListener("onActivity", "activity", "        getlocal1\n        getproperty activating\n", 1);

const std::string kMicQuiet = "    method quiet(e:*) : void {\n        getlocal0\n        pushscope\n" + kMic +
                           "        pushstring \"sampleData\"\n        getlocal0\n        getproperty onSamples\n"
                           "        callpropvoid removeEventListener, 2\n        returnvoid\n    }\n";

// The document's "click" listener: the method of that name.
std::string OnClick(const std::string& method)
{
    return "        getlocal0\n        pushstring \"click\"\n        getlocal0\n        getproperty " + method +
           "\n        callpropvoid addEventListener, 2\n";
}

// Frames until the movie traced `lines` lines (20 seconds at most).
::testing::AssertionResult FramesUntilTraced(Movie& m, size_t lines)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m.lines.size() < lines) {
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << Joined(m.lines);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m.Frame();
    }
    return ::testing::AssertionSuccess();
}

// The microphones of SDL's file-backed driver, whose one capture device reads a 500 Hz tone
// that sox writes (`seconds` long, 8 kHz); `tone` is empty when sox cannot write it.
struct DiskMicrophone {
    explicit DiskMicrophone(int seconds)
    {
        const std::string path = dir / "tone.raw";
        const std::string make = "sox -n -r 8000 -c 1 -b 16 -e signed-integer -L " + path + " synth " +
                                 std::to_string(seconds) + " sine 500 vol 0.5 2>/dev/null";
        if (dir.made() && std::system(make.c_str()) == 0) {
            tone = path;
            audio = std::make_unique<hosttest::DiskAudio>(tone);
        }
    }
    kestrel::testing::ScratchFolder dir;
    std::string tone;
    std::unique_ptr<hosttest::DiskAudio> audio;
    SdlMicrophoneEnumerator devices{"disk"};
    MicrophoneDeviceList list{&devices};
};

} // namespace

TEST(MicrophoneScript, ASampleDataListenerHearsTheToneTheDeviceCaptures)
{
    DiskMicrophone disk(2);
    if (disk.tone.empty())
        GTEST_SKIP() << "sox could not write the tone";
    ASSERT_GE(disk.devices.Count(), 1) << SDL_GetError();
    bool allowed = false;
    std::string saved;
    const std::string ctor = GetMicrophone() + kMicHearsAnySound + MicListen("activity", "onActivity") +
                             MicListen("sampleData", "onSamples") + OnClick("quiet");
    MicrophoneMovieCase f(ctor, kMicCapture + kMicQuiet, MicServices(&disk.list, &disk.devices, &allowed, &saved));
    CoreMicrophone* mic = disk.list.GetOrCreate(0, 50, false);
    ASSERT_TRUE(FramesUntilTraced(f.m, 3));
    EXPECT_TRUE(mic->Capturing());
    EXPECT_EQ(f.m.lines[0], "activity true") << Joined(f.m.lines);
    // The event starts at the first sample; its data is whole 32-bit floats.
    ASSERT_EQ(f.m.lines[1].rfind("samples 0 ", 0), 0u) << Joined(f.m.lines);
    const long bytes = std::atol(f.m.lines[1].c_str() + 10);
    EXPECT_GT(bytes, 0);
    EXPECT_EQ(bytes % 4, 0);
    // The tone as sox wrote it, over 32768, at gain 50 (factor 1).
    std::ifstream in(disk.tone, std::ios::binary);
    std::vector<int16_t> written(8);
    in.read(reinterpret_cast<char*>(written.data()), 16);
    // Compared as numbers: the script's number text may differ in its last digit.
    std::vector<double> got;
    {
        const char* p = f.m.lines[2].c_str() + 6;
        char* end = nullptr;
        for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
            got.push_back(v);
            p = end;
        }
    }
    ASSERT_EQ(got.size(), 8u) << f.m.lines[2];
    for (size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(got[i], written[i] / 32768.0, 1e-6) << i << " " << f.m.lines[2];

    // Without the listener capture stops (the document's "click" listener takes it away).
    f.m.host.Enter([&] { f.m.host.RootClip()->DispatchSimpleEvent("click"); });
    f.m.Frame();
    EXPECT_FALSE(mic->Capturing());
}

// Another getMicrophone of the same device makes a new object, which the instance's events go
// to from then on: the instance looks at its consumers again at once, and the old object's
// sample-data listener keeps the capture running no longer.
TEST(MicrophoneScript, ANewObjectOfTheInstanceRefreshesItsCapture)
{
    DiskMicrophone disk(2);
    if (disk.tone.empty())
        GTEST_SKIP() << "sox could not write the tone";
    ASSERT_GE(disk.devices.Count(), 1) << SDL_GetError();
    bool allowed = false;
    std::string saved;
    const std::string ctor = GetMicrophone() + kMicHearsAnySound + MicListen("sampleData", "onSamples") + OnClick("again");
    const std::string again = "    method again(e:*) : void {\n        getlocal0\n        pushscope\n"
                              "        getlocal0\n        getlex \"kestrel.media\"::Microphone\n"
                              "        callproperty getMicrophone, 0\n        setproperty other\n        returnvoid\n    }\n";
    MicrophoneMovieCase f(ctor, kMicCapture + again, MicServices(&disk.list, &disk.devices, &allowed, &saved));
    CoreMicrophone* mic = disk.list.GetOrCreate(0, 50, false);
    ASSERT_TRUE(FramesUntilTraced(f.m, 2));
    EXPECT_TRUE(mic->Capturing());
    f.m.host.Enter([&] { f.m.host.RootClip()->DispatchSimpleEvent("click"); });
    EXPECT_FALSE(mic->Capturing()) << "before the next frame";
    f.m.Frame();
    EXPECT_FALSE(mic->Capturing());
}

// An object hears sound and silence while anyone captures from its microphone: here the
// default microphone's object listens for "activity" alone while another object of the same
// device takes its samples.
TEST(MicrophoneScript, ActivityReachesAnObjectThatDoesNotCaptureItself)
{
    DiskMicrophone disk(2);
    if (disk.tone.empty())
        GTEST_SKIP() << "sox could not write the tone";
    ASSERT_GE(disk.devices.Count(), 1) << SDL_GetError();
    bool allowed = false;
    std::string saved;
    const std::string ctor = GetMicrophone(0) + kMicHearsAnySound +
                             MicListen("sampleData", "onSamples") + GetMicrophone() + MicListen("activity", "onActivity");
    MicrophoneMovieCase f(ctor, kMicCapture, MicServices(&disk.list, &disk.devices, &allowed, &saved));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::find(f.m.lines.begin(), f.m.lines.end(), "activity true") == f.m.lines.end()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << Joined(f.m.lines);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        f.m.Frame();
    }
}

TEST(MicrophoneScript, AMovieRefusedTheMicrophoneNeverCaptures)
{
    NamedMicDevices devices;
    devices.names = {"Built-in"};
    MicrophoneDeviceList list(&devices);
    bool allowed = false;
    std::string saved;
    const std::string ctor = GetMicrophone() + MicListen("activity", "onActivity") + MicListen("sampleData", "onSamples") +
                             TraceLabelled("muted", MicProp("muted") + MicProp("activityLevel"), 2);
    MicrophoneMovieCase f(ctor, kMicCapture, MicServices(&list, &devices, &allowed, &saved, true));
    for (int i = 0; i < 5; ++i)
        f.m.Frame();
    EXPECT_EQ(f.m.lines, std::vector<std::string>{"muted true -1"}) << Joined(f.m.lines);
    EXPECT_FALSE(list.GetOrCreate(0, 50, false)->Capturing());
}

// A microphone looked up, plain or enhanced, asks for the privacy answer of the code that
// looked it up.
TEST(MicrophoneScript, ALookupAsksForTheCallersAnswer)
{
    for (const std::string& lookup : {GetMicrophone(), kGetEnhancedMicrophone}) {
        BuiltInMicrophone mic;
        bool allowed = true;
        std::string saved;
        RecordedAskers asked;
        Movie m;
        MovieSandbox sandbox(&m.movie);
        m.host.microphoneServices = MicServices(&mic.list, &mic.devices, &allowed, &saved);
        m.host.microphoneServices.captureDenied = asked.Wrap(m.host.microphoneServices.captureDenied);
        MovieSpec spec;
        spec.source = DocumentSource(lookup + Trace(MicProp("name")), kMicMembers);
        m.Load(BuildMovie(spec));
        EXPECT_EQ(m.lines, std::vector<std::string>{"Built-in"}) << Joined(m.lines);
        asked.ExpectOnly(m.movie.securityContext.get());
    }
}

// Asking for the other kind of microphone switches the process: the enhanced one is disposed,
// tells its movie so, and has no microphone behind it any more.
TEST(MicrophoneScript, APlainMicrophoneAfterAnEnhancedOneDisposesIt)
{
    NamedMicDevices devices;
    devices.names = {"Built-in"};
    MicrophoneDeviceList list(&devices);
    bool allowed = true;
    std::string saved;
    const std::string& enhanced = kGetEnhancedMicrophone;
    const std::string ctor =
        enhanced + MicListen("status", "onStatus") + TraceLabelled("enhanced", MicProp("name") + MicProp("index"), 2) +
        "        getlocal0\n        getlex \"kestrel.media\"::Microphone\n        callproperty getMicrophone, 0\n"
        "        setproperty other\n" +
        TraceLabelled("after", MicProp("name") + MicProp("index") +
                                   "        getlocal0\n        getproperty other\n        getproperty name\n",
                      3) +
        OnClick("probe");
    const std::string status =
        TracingListener("onStatus", "status", "        getlocal1\n        getproperty code\n", 1);
    // What the disposed object does once its instance went: nothing, and it reads as no
    // microphone.
    const std::string probe = TracingListener(
        "probe", "probe",
        MicSetProp("gain", "        pushbyte 80\n") + kMic + "        pushtrue\n        callpropvoid setLoopBack, 1\n" + kMic +
            "        pushbyte 0\n        pushshort 2000\n        callpropvoid setSilenceLevel, 2\n" + MicProp("gain") +
            MicProp("index") + MicProp("muted") + MicProp("activityLevel") + MicProp("name"),
        5);
    MicrophoneMovieCase f(ctor, status + probe, MicServices(&list, &devices, &allowed, &saved), 12);
    EXPECT_FALSE(list.Enhanced().IsEnhanced());
    EXPECT_EQ(f.m.lines, (std::vector<std::string>{"enhanced Built-in 0", "after null -1 Built-in",
                                                    "status Microphone.Unavailable"}))
        << Joined(f.m.lines);
    f.m.Frame();
    EXPECT_EQ(f.m.lines.size(), 3u) << Joined(f.m.lines);
    f.m.host.Enter([&] { f.m.host.RootClip()->DispatchSimpleEvent("click"); });
    f.m.Frame();
    f.m.Frame();
    EXPECT_EQ(f.m.lines, (std::vector<std::string>{"enhanced Built-in 0", "after null -1 Built-in",
                                                    "status Microphone.Unavailable", "probe 0 -1 true -1 null"}))
        << Joined(f.m.lines);
    EXPECT_EQ(f.m.host.MicrophoneInstances()->Instances().size(), 1u) << "only the plain one is left";

    // Before version 12 the movie is not told.
    NamedMicDevices older;
    older.names = {"Built-in"};
    MicrophoneDeviceList olderList(&older);
    MicrophoneMovieCase g(ctor, status + probe, MicServices(&olderList, &older, &allowed, &saved), 11);
    EXPECT_EQ(g.m.lines, (std::vector<std::string>{"enhanced Built-in 0", "after null -1 Built-in"})) << Joined(g.m.lines);
}

namespace {

using streamaudiotest::RecordingOutput;

} // namespace

// setLoopBack plays what the microphone captures on the machine itself, through a stream audio
// player of its own with the object's soundTransform (halved halfway through); off again, the
// player goes and capture stops.
TEST(MicrophoneScript, LoopBackPlaysTheCapturedToneWithItsSoundTransform)
{
    DiskMicrophone disk(8);
    if (disk.tone.empty())
        GTEST_SKIP() << "sox could not write the tone";
    ASSERT_GE(disk.devices.Count(), 1) << SDL_GetError();
    std::mutex lock;
    std::vector<int16_t> heard;
    StreamAudioRegistry registry;
    registry.SetSystemOutputs([&](StreamAudioPlayer* p) {
        return std::unique_ptr<StreamAudioOutput>(std::make_unique<RecordingOutput>(p, &lock, &heard));
    });
    bool allowed = false;
    std::string saved;
    avm1::MicrophoneServices services = MicServices(&disk.list, &disk.devices, &allowed, &saved);
    services.streamAudio = &registry;
    auto listen = [](const char* type, const char* method) {
        return std::string("        getlocal0\n        pushstring \"") + type + "\"\n        getlocal0\n        getproperty " +
               method + "\n        callpropvoid addEventListener, 2\n";
    };
    const std::string ctor = GetMicrophone() + kMic +
                             "        pushbyte 0\n        pushshort 2000\n        callpropvoid setSilenceLevel, 2\n" +
                             TraceLabelled("volume", MicProp("soundTransform") + "        getproperty volume\n", 1) +
                             kMic + "        callpropvoid setLoopBack, 0\n" + listen("halve", "halve") +
                             listen("click", "endLoop");
    const std::string members =
        "    method halve(e:*) : void {\n        getlocal0\n        pushscope\n" + kMic +
        "        findpropstrict \"kestrel.media\"::SoundTransform\n        pushdouble 0.5\n        pushbyte 0\n"
        "        constructprop \"kestrel.media\"::SoundTransform, 2\n        setproperty soundTransform\n" +
        TraceLabelled("halved", MicProp("soundTransform") + "        getproperty volume\n", 1) +
        "        returnvoid\n    }\n"
        "    method endLoop(e:*) : void {\n        getlocal0\n        pushscope\n" +
        kMic + "        pushfalse\n        callpropvoid setLoopBack, 1\n        returnvoid\n    }\n";
    MicrophoneMovieCase f(ctor, members, services);
    EXPECT_EQ(f.m.lines, std::vector<std::string>{"volume 1"}) << Joined(f.m.lines);
    CoreMicrophone* mic = disk.list.GetOrCreate(0, 50, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto heardUntil = [&](size_t wanted) {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (heard.size() >= wanted)
                    return heard.size();
            }
            if (std::chrono::steady_clock::now() > deadline)
                return size_t(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            f.m.Frame();
        }
    };
    const size_t whole = heardUntil(12000);
    ASSERT_GT(whole, 0u) << "no local playback";
    EXPECT_TRUE(mic->Capturing());
    EXPECT_EQ(registry.Count(), 1);
    f.m.host.Enter([&] { f.m.host.RootClip()->DispatchSimpleEvent("halve"); });
    // Capture runs ahead as fast as the file is read: the change counts from where it was made.
    size_t changeAt;
    {
        std::lock_guard<std::mutex> hold(lock);
        changeAt = heard.size();
    }
    const size_t halved = heardUntil(changeAt + 10000);
    ASSERT_GT(halved, 0u) << "no local playback after the change";
    std::vector<int16_t> played;
    {
        std::lock_guard<std::mutex> hold(lock);
        played = heard;
    }
    // The steady tone before and after (past the packets under way at the change): half the
    // level after, and the tone's frequency throughout.
    auto rms = [&](size_t from, size_t to) {
        double e = 0;
        for (size_t i = from; i < to; ++i)
            e += double(played[i]) * played[i];
        return std::sqrt(e / double(to - from));
    };
    size_t crossings = 0;
    for (size_t i = 4001; i < whole; ++i)
        crossings += (played[i - 1] < 0) != (played[i] < 0);
    EXPECT_NEAR(crossings * 8000.0 / 2 / double(whole - 4001), 500, 25);
    const double before = rms(4000, whole), after = rms(changeAt + 2000, changeAt + 10000);
    EXPECT_GT(before, 300);
    EXPECT_NEAR(after / before, 0.5, 0.05) << before << " " << after;
    EXPECT_EQ(f.m.lines, (std::vector<std::string>{"volume 1", "halved 0.5"})) << Joined(f.m.lines);

    // Off again: the local player goes, and with no one else listening capture stops.
    f.m.host.Enter([&] { f.m.host.RootClip()->DispatchSimpleEvent("click"); });
    f.m.Frame();
    EXPECT_EQ(registry.Count(), 0);
    EXPECT_FALSE(mic->Capturing());
}

// The mode is the process's: a second movie asking for a plain microphone disposes the first
// movie's enhanced one, which hears so at its next frame.
TEST(MicrophoneScript, AnotherMoviesPlainMicrophoneDisposesThisOnesEnhancedOne)
{
    BuiltInMicrophone one;
    NamedMicDevices& devices = one.devices;
    MicrophoneDeviceList& list = one.list;
    bool allowed = true;
    std::string saved;
    const std::string& enhanced = kGetEnhancedMicrophone;
    const std::string status = TracingListener("onStatus", "status", "        getlocal1\n        getproperty code\n", 1);
    MicrophoneMovieCase first(enhanced + MicListen("status", "onStatus") + TraceLabelled("first", MicProp("name"), 1),
                              status, MicServices(&list, &devices, &allowed, &saved), 12);
    EXPECT_TRUE(list.Enhanced().IsEnhanced());
    first.m.Frame();
    EXPECT_EQ(first.m.lines, std::vector<std::string>{"first Built-in"}) << Joined(first.m.lines);
    MicrophoneMovieCase second(GetMicrophone() + TraceLabelled("second", MicProp("name"), 1), "",
                               MicServices(&list, &devices, &allowed, &saved), 12);
    EXPECT_FALSE(list.Enhanced().IsEnhanced());
    EXPECT_EQ(second.m.lines, std::vector<std::string>{"second Built-in"}) << Joined(second.m.lines);
    first.m.Frame();
    first.m.Frame();
    EXPECT_EQ(first.m.lines, (std::vector<std::string>{"first Built-in", "status Microphone.Unavailable"}))
        << Joined(first.m.lines);
    // Its object has no microphone behind it any more.
    second.m.Frame();
    EXPECT_EQ(second.m.lines, std::vector<std::string>{"second Built-in"}) << Joined(second.m.lines);
}

namespace {

// The document's "gone" listener sets the gain, asks for loopback and traces what the object
// reads.
const std::string kMicGone = "    method gone(e:*) : void {\n        getlocal0\n        pushscope\n" +
                             MicSetProp("gain", "        pushbyte 80\n") + kMic +
                             "        pushtrue\n        callpropvoid setLoopBack, 1\n" +
                             TraceLabelled("gone",
                                           MicProp("muted") + MicProp("activityLevel") + MicProp("index") +
                                               MicProp("name") + MicProp("gain"),
                                           5) +
                             "        returnvoid\n    }\n";

} // namespace

// A reset lets go of the microphone: capture stops at once, no samples arrive after it, and
// the object the movie still holds answers as one without a microphone (its settings go
// nowhere).
TEST(MicrophoneScript, AResetStopsCaptureAndTheOldObjectHasNoMicrophone)
{
    const std::string ctor = GetMicrophone() + kMicHearsAnySound + MicListen("sampleData", "onSamples") +
                             "        getlocal0\n        pushstring \"gone\"\n        getlocal0\n"
                             "        getproperty gone\n        callpropvoid addEventListener, 2\n";
    bool allowed = false;
    std::string saved;
    DiskMicrophone disk(2);
    if (disk.tone.empty())
        GTEST_SKIP() << "sox could not write the tone";
    ASSERT_GE(disk.devices.Count(), 1) << SDL_GetError();
    MicrophoneMovieCase f(ctor, kMicCapture + kMicGone, MicServices(&disk.list, &disk.devices, &allowed, &saved));
    CoreMicrophone* mic = disk.list.GetOrCreate(0, 50, false);
    // Capture has begun once the first samples arrive.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (; f.m.lines.empty(); f.m.Frame()) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << Joined(f.m.lines);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(mic->Capturing());

    f.m.host.ReleaseCapturesForReset();
    EXPECT_FALSE(mic->Capturing());
    f.m.lines.clear();
    f.m.host.Enter([&] { f.m.host.RootClip()->DispatchSimpleEvent("gone"); });
    EXPECT_EQ(f.m.lines, std::vector<std::string>{"gone true -1 -1 null 0"}) << Joined(f.m.lines);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        f.m.Frame();
    }
    EXPECT_FALSE(mic->Capturing());
    EXPECT_EQ(mic->Gain(), 50);
    EXPECT_EQ(f.m.lines.size(), 1u) << Joined(f.m.lines);
}

// The machine's microphones are instances of the player's manager, the one its ActionScript 1
// and 2 look up too: each object's instance is listed there with the machine's side on it, and
// the player's reset frees every instance.
TEST(MicrophoneScript, TheObjectsStandOnThePlayersInstancesWhichAResetFrees)
{
    BuiltInMicrophone mic;
    bool allowed = false;
    std::string saved;
    MicrophoneMovieCase f(GetMicrophone() + GetMicrophone(0), "", MicServices(&mic.list, &mic.devices, &allowed, &saved));
    std::shared_ptr<MicrophoneInstanceManager> instances = f.m.host.MicrophoneInstances();
    ASSERT_NE(instances, nullptr);
    ASSERT_EQ(instances->Instances().size(), 2u);
    std::weak_ptr<MicrophoneInstance> first = instances->Instances().front();
    EXPECT_TRUE(first.lock()->FollowsDefault());
    EXPECT_NE(first.lock()->SideOf(MicrophoneInstance::kActionScript3), nullptr);
    // What the other language asks for the default finds the same instance.
    EXPECT_EQ(instances->Get(-1, nullptr, nullptr), first.lock());

    f.m.host.ReleaseCapturesForReset();
    EXPECT_TRUE(instances->Instances().empty());
    EXPECT_TRUE(first.expired());
}
