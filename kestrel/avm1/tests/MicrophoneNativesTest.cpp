// The Microphone class over a device list the test names: get and names, the default
// device, the settings methods and read-only properties, and what movies before version 10
// do not see.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrel/avm1/natives/MicrophoneNatives.h"
#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/media/microphone/AudioCaptureDevice.h"
#include "kestrel/media/microphone/CoreMicrophone.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/media/tests/StreamAudioTestSupport.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/SoundCharacter.h"

namespace {

using namespace avm1test;
using Player = MoviePlayer<>;

struct NamedDevices final : MicrophoneEnumerator {
    std::vector<std::string> names;
    int32_t Count() override { return int32_t(names.size()); }
    std::string Name(int32_t i) override { return i >= 0 && i < Count() ? names[size_t(i)] : std::string(); }
    int32_t DefaultIndex() override { return systemDefault; }
    int32_t systemDefault = 0;
    std::unique_ptr<AudioCaptureDevice> Open(CoreMicrophone&) override { return nullptr; }
    // With notices, the devices changed only when the case says so.
    bool TakeDevicesChanged() override { return !notices || std::exchange(changed, false); }
    bool notices = false;
    bool changed = false;
};

struct Microphones {
    explicit Microphones(std::vector<std::string> names) : list(&devices) { devices.names = std::move(names); }
    avm1::MicrophoneServices Services(bool allowed = true)
    {
        avm1::MicrophoneServices s;
        s.devices = &list;
        s.enumerator = &devices;
        s.captureDenied = [allowed](bool, const SecurityContext*) { return !allowed; };
        s.defaultName = [this] { return saved; };
        return s;
    }
    NamedDevices devices;
    MicrophoneDeviceList list;
    std::string saved;
};

Code Mic() { return Var("mic"); }
Code Prop(const char* name) { return Out(Get(Mic(), S(name))); }

}  // namespace

TEST(MicrophoneNatives, GetFindsTheDefaultAndDevicesByIndex)
{
    Microphones mics({"Built-in", "Headset"});
    mics.saved = "Headset";
    const Code script = Seq({
        Let("mic", Call(Var("Microphone"), "get")),
        Out(Get(Mic(), S("name"))),
        Out(Get(Mic(), S("index"))),
        Out(Op2(Mic(), Call(Var("Microphone"), "get"), kActionStrictEquals)),
        // The default device asked for by its index is a second object.
        Out(Op2(Mic(), Call(Var("Microphone"), "get", {I(1)}), kActionStrictEquals)),
        Out(Get(Call(Var("Microphone"), "get", {I(0)}), S("name"))),
        Out(Call(Var("Microphone"), "get", {I(2)})),
        Out(Joined(Get(Var("Microphone"), S("names")))),
    });
    Player p(ScriptMovie(10, script), "", "",
             [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), mics.Services()); });
    EXPECT_EQ(p.out, "Headset\n1\ntrue\nfalse\nBuilt-in\nnull\nBuilt-in|Headset\n");

    Player none(ScriptMovie(10, Seq({Out(Call(Var("Microphone"), "get")),
                                     Out(Length(Get(Var("Microphone"), S("names"))))})));
    EXPECT_EQ(none.out, "null\n0\n");
}

// A device unplugged after a movie took its microphone: names no longer lists it, and the
// object keeps its microphone, now of index -1, named as the default device is.
TEST(MicrophoneNatives, AnUnpluggedDevicesObjectKeepsItsMicrophoneAsTheDefaults)
{
    Microphones mics({"Built-in", "Headset", "USB"});
    const Code script = Seq({Let("mic", Call(Var("Microphone"), "get", {I(1)})), Prop("name"), Prop("index")});
    Player p(ScriptMovie(10, script), "", "",
             [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), mics.Services()); });
    EXPECT_EQ(p.out, "Headset\n1\n");
    avm1::Interpreter& in = p.runner.Interp();
    avm1::ScriptObject* mic = in.GetMemberUtf8(in.ClipObject(p.movie.get()), "mic").AsObject();
    ASSERT_NE(mic, nullptr);
    CoreMicrophone* before = avm1::FindMicrophone(in, avm1::ScriptAtom::Object(mic));
    ASSERT_NE(before, nullptr);

    mics.devices.names = {"Built-in", "USB"};
    mics.devices.systemDefault = 1;
    avm1::ScriptObject* cls = in.GetMemberUtf8(in.Global(), "Microphone").AsObject();
    EXPECT_EQ(in.ToUtf8(in.Call(in.GetMemberUtf8(in.GetMemberUtf8(cls, "names").AsObject(), "join"),
                                in.GetMemberUtf8(cls, "names"), {avm1::ScriptAtom::Utf8("|", 10)})),
              "Built-in|USB");
    EXPECT_EQ(avm1::FindMicrophone(in, avm1::ScriptAtom::Object(mic)), before);
    EXPECT_EQ(in.ToUtf8(in.GetMemberUtf8(mic, "index")), "-1");
    EXPECT_EQ(in.ToUtf8(in.GetMemberUtf8(mic, "name")), "USB");
    // A new look for index 1 finds the device now there.
    avm1::ScriptObject* again =
        in.Call(in.GetMemberUtf8(cls, "get"), avm1::ScriptAtom::Object(cls), {avm1::ScriptAtom::Int(1)}).AsObject();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, mic);
    EXPECT_EQ(in.ToUtf8(in.GetMemberUtf8(again, "name")), "USB");
}

// Devices that tell of their changes are looked at once, and again only after a change was
// told: until then the microphones keep their indices.
TEST(MicrophoneNatives, NamesLooksAtTheDevicesAgainOnlyAfterAChangeWasNoticed)
{
    Microphones mics({"Built-in", "Headset", "USB"});
    mics.devices.notices = true;
    Player p(ScriptMovie(10, Let("mic", Call(Var("Microphone"), "get", {I(1)}))), "", "",
             [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), mics.Services()); });
    avm1::Interpreter& in = p.runner.Interp();
    avm1::ScriptObject* mic = in.GetMemberUtf8(in.ClipObject(p.movie.get()), "mic").AsObject();
    ASSERT_NE(mic, nullptr);
    avm1::ScriptObject* cls = in.GetMemberUtf8(in.Global(), "Microphone").AsObject();
    auto names = [&] {
        const avm1::ScriptAtom list = in.GetMemberUtf8(cls, "names");
        return in.ToUtf8(in.Call(in.GetMemberUtf8(list.AsObject(), "join"), list, {avm1::ScriptAtom::Utf8("|", 10)}));
    };
    auto index = [&] { return in.ToUtf8(in.GetMemberUtf8(mic, "index")); };
    EXPECT_EQ(names(), "Built-in|Headset|USB");
    mics.devices.names = {"Built-in", "USB"};
    struct Step {
        const char* name;
        bool told;
        const char* index;
    } const steps[] = {
        {"the unplugging not told yet", false, "1"},
        {"told", true, "-1"},
        {"told once", false, "-1"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        mics.devices.changed = s.told;
        EXPECT_EQ(names(), "Built-in|USB");
        EXPECT_EQ(index(), s.index);
        EXPECT_FALSE(mics.devices.changed);
    }
}

TEST(MicrophoneNatives, WithoutARememberedDeviceTheDefaultIsTheSystemsDefaultInput)
{
    // The remembered name: none, one no longer listed, one listed.
    const struct {
        const char* saved;
        const char* out;
    } cases[] = {{"", "USB\n2\n"}, {"Gone", "USB\n2\n"}, {"Built-in", "Built-in\n0\n"}};
    for (const auto& c : cases) {
        Microphones mics({"Built-in", "Headset", "USB"});
        mics.devices.systemDefault = 2;
        mics.saved = c.saved;
        const Code script = Seq({
            Let("mic", Call(Var("Microphone"), "get")),
            Out(Get(Mic(), S("name"))),
            Out(Get(Mic(), S("index"))),
        });
        Player p(ScriptMovie(10, script), "", "",
                 [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), mics.Services()); });
        EXPECT_EQ(p.out, c.out) << "remembered \"" << c.saved << "\"";
    }
}

TEST(MicrophoneNatives, GetGivesNeitherADisposedObjectNorOneOfAnotherDomain)
{
    Microphones mics({"Built-in"});
    Player p(ScriptMovie(10, Seq({})), "", "",
             [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), mics.Services()); });
    avm1::Interpreter& in = p.runner.Interp();
    avm1::ScriptObject* cls = in.GetMemberUtf8(in.Global(), "Microphone").AsObject();
    auto get = [&] {
        return in.Call(in.GetMemberUtf8(cls, "get"), avm1::ScriptAtom::Object(cls),
                       std::initializer_list<avm1::ScriptAtom>{}).AsObject();
    };
    avm1::ScriptObject* first = get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(get(), first);
    // Disposed users, before the next frame has taken the object's microphone away.
    mics.list.Find(0)->DisposeUsers();
    avm1::ScriptObject* second = get();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);

    // Objects made by movies of one domain, in a player of their own.
    Player q(ScriptMovie(10, Seq({})), "", "",
             [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), mics.Services()); });
    TestSecurityContexts contexts;
    auto runAs = [&](const std::string& host, const std::string& file, const Code& script) {
        ActAsRemoteMovie(q, contexts, host, file);
        return RunOnMainTimeline(q, script, 10);
    };
    const Code name = Out(Get(Call(Var("Microphone"), "get"), S("name")));
    EXPECT_EQ(runAs("a.example", "movie.swf", Seq({Do(Call(Call(Var("Microphone"), "get"), "setGain", {I(80)})), name})),
              "Built-in\n");
    EXPECT_EQ(runAs("a.example", "other.swf", Out(Get(Call(Var("Microphone"), "get"), S("gain")))), "80\n");
    // One of another domain could not even read the first one's object.
    EXPECT_EQ(runAs("b.example", "movie.swf", Seq({name, Out(Get(Call(Var("Microphone"), "get"), S("gain")))})),
              "Built-in\n80\n");
}

TEST(MicrophoneNatives, SettingsGoThroughTheMicrophoneAndPropertiesAreReadOnly)
{
    Microphones mics({"Built-in"});
    const Code script = Seq({
        Let("mic", Call(Var("Microphone"), "get")),
        Prop("rate"), Prop("gain"), Prop("silenceLevel"), Prop("silenceTimeout"), Prop("useEchoSuppression"),
        Prop("muted"), Prop("activityLevel"), Prop("codec"), Prop("framesPerPacket"), Prop("encodeQuality"),
        Do(Call(Mic(), "setRate", {I(23)})), Prop("rate"),
        Do(Call(Mic(), "setGain", {I(250)})), Prop("gain"),
        Do(Call(Mic(), "setSilenceLevel", {I(150)})), Prop("silenceLevel"), Prop("silenceTimeout"),
        Do(Call(Mic(), "setUseEchoSuppression", {B(true)})), Prop("useEchoSuppression"),
        Do(Call(Mic(), "setCodec", {S("SPEEX")})), Prop("codec"), Prop("rate"),
        Do(Call(Mic(), "setCodec", {S("opus")})), Prop("codec"),
        Do(Call(Mic(), "setFramesPerPacket", {I(20)})), Prop("framesPerPacket"),
        Do(Call(Mic(), "setEncodeQuality", {D(2.5)})), Prop("encodeQuality"),
        Put(Mic(), S("gain"), I(10)), Prop("gain"),
    });
    Player p(ScriptMovie(10, script), "", "",
             [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), mics.Services()); });
    EXPECT_EQ(p.out,
              "8\n50\n10\n2000\n0\nfalse\n-1\nnellymoser\n2\n6\n"
              "44\n100\n100\n2000\n1\nspeex\n16\nspeex\n8\n3\n100\n");

    // Before version 10 the codec members are not there; a refused movie reads muted.
    Microphones older({"Built-in"});
    Player q(ScriptMovie(9, Seq({Let("mic", Call(Var("Microphone"), "get")), Out(TypeOf(Get(Mic(), S("codec")))),
                                 Out(TypeOf(Get(Mic(), S("setCodec")))), Prop("muted"), Prop("activityLevel")})),
             "", "", [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), older.Services(false)); });
    EXPECT_EQ(q.out, "undefined\nundefined\ntrue\n-1\n");
}

namespace {

// A capture device that hears a steady tone (500 Hz unless named) at half of full scale, a
// buffer each buffer's time, as a microphone in front of a speaker would.
class ToneDevice final : public AudioCaptureDevice {
public:
    explicit ToneDevice(CoreMicrophone* owner, double hz = 500) : AudioCaptureDevice(owner), hz_(hz) {}
    bool Open(uint32_t) override { return true; }
    void Close() override {}
    bool Read(int16_t* buffer, bool* gotData, bool*) override
    {
        if (Owner()->StopRequested())
            return false;
        const int32_t rate = Owner()->CaptureSampleRate();
        const int32_t count = Owner()->Format().sampleCount;
        std::this_thread::sleep_for(std::chrono::milliseconds(count * 1000 / rate));
        for (int32_t i = 0; i < count; ++i, ++n_)
            buffer[i] = int16_t(16384 * std::sin(2 * M_PI * hz_ * double(n_) / rate));
        *gotData = true;
        return !Owner()->StopRequested();
    }

private:
    double hz_;
    int64_t n_ = 0;
};

struct ToneDevices final : MicrophoneEnumerator {
    int32_t Count() override { return 1; }
    std::string Name(int32_t) override { return "Tone"; }
    std::unique_ptr<AudioCaptureDevice> Open(CoreMicrophone& owner) override { return std::make_unique<ToneDevice>(&owner); }
};

// The devices of `list`, which the movie may use and plays back through `registry`.
avm1::MicrophoneServices PlayingServices(MicrophoneDeviceList& list, MicrophoneEnumerator& devices,
                                         StreamAudioRegistry& registry)
{
    avm1::MicrophoneServices s;
    s.devices = &list;
    s.enumerator = &devices;
    s.captureDenied = [](bool, const SecurityContext*) { return false; };
    s.streamAudio = &registry;
    return s;
}

// Every stream audio player of the registry plays into `heard`.
void RecordInto(StreamAudioRegistry& registry, std::mutex* lock, std::vector<int16_t>* heard)
{
    registry.SetSystemOutputs([lock, heard](StreamAudioPlayer* p) {
        return std::unique_ptr<StreamAudioOutput>(std::make_unique<streamaudiotest::RecordingOutput>(p, lock, heard));
    });
}

}  // namespace

// What a stream's sound follows while a clip plays it (attachAudio with a NetStream): the
// clip's timeline, whose transform is the clip's Sound over the Sound of the clip around it,
// as either changes; the mixer knows of it, so that the channels that follow it move to the
// movie's root when the clip goes.
TEST(MicrophoneNatives, AStreamPlayedByAClipFollowsTheSoundOfItsClips)
{
    const Code script = Seq({
        Let("outer", Call(Var("_root"), "createEmptyMovieClip", {S("outer"), I(1)})),
        Let("inner", Call(Var("outer"), "createEmptyMovieClip", {S("inner"), I(1)})),
        Do(Call(New("Sound", {Var("outer")}), "setVolume", {I(50)})),
        Do(Call(New("Sound", {Var("inner")}), "setVolume", {I(60)})),
    });
    Player p(ScriptMovie(10, script));
    ScriptThread* outer = p.Clip("outer");
    ASSERT_NE(outer, nullptr) << p.out;
    ScriptThread* inner = p.runner.Child(outer, "inner", false);
    ASSERT_NE(inner, nullptr);
    CSoundChannel::TimelineLink* followed = avm1::ClipSoundTimeline(inner);
    ASSERT_EQ(followed, inner->GetStreamSound());
    EXPECT_EQ(inner->GetStreamSound()->mixer, inner->host->GetSoundMixer());
    auto volume = [&] {
        SoundXform xf;
        followed->EffectiveTransform(&xf);
        return xf.volume;
    };
    EXPECT_EQ(volume(), 30);
    inner->GetStreamSound()->transform.volume = 80;
    EXPECT_EQ(volume(), 40);
    EXPECT_EQ(avm1::ClipSoundTimeline(nullptr), nullptr);
}

// MovieClip.attachAudio plays the microphone through the clip: a clip of the root hears it as
// captured, one inside a clip whose sound is at half, itself at half, hears a quarter of it;
// attachAudio(null) stops the clip's sound and, with no one else listening, capture.
TEST(MicrophoneNatives, AClipPlaysTheMicrophoneThroughTheTransformsOfItsClips)
{
    ToneDevices devices;
    MicrophoneDeviceList list(&devices);
    std::mutex lock;
    std::vector<std::vector<int16_t>> heard(2);
    size_t made = 0;
    StreamAudioRegistry registry;
    registry.SetSystemOutputs([&](StreamAudioPlayer* p) {
        // The first clip's player first.
        return std::unique_ptr<StreamAudioOutput>(
            std::make_unique<streamaudiotest::RecordingOutput>(p, &lock, &heard[std::min<size_t>(made++, 1)]));
    });
    avm1::MicrophoneServices services = PlayingServices(list, devices, registry);
    const Code script = Seq({
        Let("mic", Call(Var("Microphone"), "get")),
        Do(Call(Var("mic"), "setSilenceLevel", {I(0)})),
        Let("plain", Call(Var("_root"), "createEmptyMovieClip", {S("plain"), I(1)})),
        Let("outer", Call(Var("_root"), "createEmptyMovieClip", {S("outer"), I(2)})),
        Let("inner", Call(Var("outer"), "createEmptyMovieClip", {S("inner"), I(1)})),
        Do(Call(New("Sound", {Var("outer")}), "setVolume", {I(50)})),
        Do(Call(New("Sound", {Var("inner")}), "setVolume", {I(50)})),
        Do(Call(Var("plain"), "attachAudio", {Var("mic")})),
        Do(Call(Var("inner"), "attachAudio", {Var("mic")})),
    });
    Player p(ScriptMovie(10, script), "", "",
             [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), services); });
    EXPECT_EQ(registry.Count(), 2);
    CoreMicrophone* mic = list.GetOrCreate(0, 50, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (heard[0].size() >= 16000 && heard[1].size() >= 16000)
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "not enough played";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        p.Frames(1);
    }
    EXPECT_TRUE(mic->Capturing());
    std::vector<std::vector<int16_t>> played;
    {
        std::lock_guard<std::mutex> hold(lock);
        played = heard;
    }
    // Past the start, where the decoder finds its level.
    const double plain = streamaudiotest::Rms(played[0].data() + 4000, 12000);
    const double inner = streamaudiotest::Rms(played[1].data() + 4000, 12000);
    EXPECT_GT(plain, 300);
    EXPECT_NEAR(inner / plain, 0.25, 0.03) << plain << " " << inner;
    EXPECT_NEAR(streamaudiotest::ToneFrequency(played[0].data() + 4000, 12000, 8000), 500, 25);

    // Both clips let go (as attachAudio(null) does): their players go, and so does capture.
    ScriptThread* outer = p.Clip("outer");
    ASSERT_NE(outer, nullptr);
    EXPECT_FALSE(avm1::AttachAudioToClip(p.runner.Interp(), p.Clip("plain"), avm1::ScriptAtom::Null()));
    EXPECT_EQ(registry.Count(), 1);
    avm1::AttachAudioToClip(p.runner.Interp(), p.runner.Child(outer, "inner", false), avm1::ScriptAtom::Null());
    EXPECT_EQ(registry.Count(), 0);
    EXPECT_FALSE(mic->Capturing());
}

namespace {

// Two devices: "Built-in" hears 500 Hz, "Headset" 1000 Hz.
struct TwoToneDevices final : MicrophoneEnumerator {
    int32_t Count() override { return 2; }
    std::string Name(int32_t i) override { return i == 0 ? "Built-in" : "Headset"; }
    std::unique_ptr<AudioCaptureDevice> Open(CoreMicrophone& owner) override
    {
        return std::make_unique<ToneDevice>(&owner, owner.Index() == 0 ? 500 : 1000);
    }
};

}  // namespace

// The user's choice of another default microphone moves the object made for the default, and
// the clip that plays it, to the new device; an object asked for by index stays, and another
// player's choice moves nothing.
TEST(MicrophoneNatives, TheDefaultMicrophoneObjectMovesToTheOneTheUserChose)
{
    TwoToneDevices devices;
    MicrophoneDeviceList list(&devices);
    std::mutex lock;
    std::vector<int16_t> heard;
    StreamAudioRegistry registry;
    RecordInto(registry, &lock, &heard);
    std::string saved;
    const char player = 0, otherPlayer = 0;
    avm1::MicrophoneServices services = PlayingServices(list, devices, registry);
    services.defaultName = [&] { return saved; };
    services.followerTag = &player;
    const Code script = Seq({
        Let("mic", Call(Var("Microphone"), "get")),
        Let("fixed", Call(Var("Microphone"), "get", {I(0)})),
        Do(Call(Var("mic"), "setSilenceLevel", {I(0)})),
        Do(Call(Var("mic"), "setRate", {I(16)})),
        Let("clip", Call(Var("_root"), "createEmptyMovieClip", {S("clip"), I(1)})),
        Do(Call(Var("clip"), "attachAudio", {Var("mic")})),
    });
    Player p(ScriptMovie(10, script), "", "",
             [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), services); });
    // The tone the clip plays, from enough samples heard after now, at the microphone's rate
    // (the settings are each microphone's own: the new one captures at 8 kHz).
    const auto tone = [&](int32_t rate) {
        size_t from = 0;
        {
            std::lock_guard<std::mutex> hold(lock);
            from = heard.size();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (heard.size() >= from + 24000)
                    return streamaudiotest::ToneFrequency(heard.data() + from + 8000, 16000, rate);
            }
            if (std::chrono::steady_clock::now() > deadline)
                return 0.0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            p.Frames(1);
        }
    };
    avm1::Interpreter& in = p.runner.Interp();
    const auto object = [&](const char* name) { return in.GetMemberUtf8(in.ClipObject(p.movie.get()), name).AsObject(); };
    const auto read = [&](const char* name) { return in.ToUtf8(in.GetMemberUtf8(object(name), "index")); };
    EXPECT_NEAR(tone(16000), 500, 25);
    CoreMicrophone* builtIn = list.Find(0);
    ASSERT_NE(builtIn, nullptr);
    EXPECT_TRUE(builtIn->Capturing());

    saved = "Headset";
    list.DefaultDeviceChanged(list.GetOrCreate(1, 50, false), &otherPlayer);
    EXPECT_EQ(read("mic"), "0");
    list.DefaultDeviceChanged(list.GetOrCreate(1, 50, false), &player);
    EXPECT_EQ(read("mic"), "1");
    EXPECT_EQ(read("fixed"), "0");
    EXPECT_NEAR(tone(8000), 1000, 50);
    EXPECT_TRUE(list.Find(1)->Capturing());
    // The object asked for by index plays nowhere, so its device rests.
    EXPECT_FALSE(builtIn->Capturing());
    // The same default asked for again is the object that moved.
    avm1::ScriptObject* cls = in.GetMemberUtf8(in.Global(), "Microphone").AsObject();
    EXPECT_EQ(in.Call(in.GetMemberUtf8(cls, "get"), avm1::ScriptAtom::Object(cls), std::initializer_list<avm1::ScriptAtom>{}).AsObject(), object("mic"));
}

namespace {

// The tone device the movie may use, played back through a registry whose every stream audio
// player records into `heard`.
struct ToneMicrophone {
    ToneMicrophone()
    {
        RecordInto(registry, &lock, &heard);
        services = PlayingServices(list, devices, registry);
    }
    ToneDevices devices;
    MicrophoneDeviceList list{&devices};
    std::mutex lock;
    std::vector<int16_t> heard;
    StreamAudioRegistry registry;
    avm1::MicrophoneServices services;
};

// The default microphone, any sound counted as activity, traces each onActivity's argument
// while a clip plays it.
Code ActivityTracingScript()
{
    return Seq({
        Let("mic", Call(Var("Microphone"), "get")),
        Do(Call(Var("mic"), "setSilenceLevel", {I(0)})),
        Put(Var("mic"), S("onActivity"), Fn({"active"}, Out(Var("active")))),
        Do(Call(Call(Var("_root"), "createEmptyMovieClip", {S("clip"), I(1)}), "attachAudio", {Var("mic")})),
    });
}

}  // namespace

// onActivity is told once a frame after sound and silence change, to every object of the
// microphone while something captures from it (here a clip that plays it).
TEST(MicrophoneNatives, OnActivityTellsSoundAndSilence)
{
    ToneMicrophone tone;
    avm1::MicrophoneServices& services = tone.services;
    const Code script = ActivityTracingScript();
    Player p(ScriptMovie(10, script), "", "",
             [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), services); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (p.out.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        p.Frames(1);
    }
    EXPECT_EQ(p.out, "true\n");
}

// A change of sound and silence that comes while the movie may not use the microphone is
// kept, and told on the first frame after the user allows it again.
TEST(MicrophoneNatives, OnActivityWaitsWhileCaptureIsDenied)
{
    ToneMicrophone tone;
    avm1::MicrophoneServices& services = tone.services;
    auto denied = std::make_shared<std::atomic<bool>>(false);
    services.captureDenied = [denied](bool, const SecurityContext*) { return denied->load(); };
    const Code script = ActivityTracingScript();
    Player p(ScriptMovie(10, script), "", "",
             [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), services); });
    avm1::Interpreter& in = p.runner.Interp();
    CoreMicrophone* mic = avm1::FindMicrophone(in, in.GetMemberUtf8(in.ClipObject(p.movie.get()), "mic"));
    ASSERT_NE(mic, nullptr);
    // No frame runs until the tone was heard, so the change waits for the next frame's service.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (mic->Silent() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(mic->Silent());
    ASSERT_EQ(p.out, "");
    denied->store(true);
    p.Frames(2);
    EXPECT_EQ(p.out, "");
    denied->store(false);
    p.Frames(1);
    EXPECT_EQ(p.out, "true\n");
}

namespace {

// The root's clip "clip" of a version 10 movie plays the default microphone, any sound counted
// as activity; every stream audio player records into `heard`.
struct ClipPlayingMicrophone : ToneMicrophone {
    ClipPlayingMicrophone()
    {
        const Code script = Seq({
            Let("mic", Call(Var("Microphone"), "get")),
            Do(Call(Var("mic"), "setSilenceLevel", {I(0)})),
            Let("clip", Call(Var("_root"), "createEmptyMovieClip", {S("clip"), I(1)})),
            Do(Call(Var("clip"), "attachAudio", {Var("mic")})),
        });
        p = std::make_unique<Player>(ScriptMovie(10, script), "", "",
                                     [this](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), services); });
    }
    // Frames until the clip played `samples`; a bound only against a hang.
    ::testing::AssertionResult PlayUntilHeard(size_t samples)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (HeardSoFar() < samples) {
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure() << "nothing played";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            p->Frames(1);
        }
        return ::testing::AssertionSuccess();
    }
    size_t HeardSoFar()
    {
        std::lock_guard<std::mutex> hold(lock);
        return heard.size();
    }
    std::unique_ptr<Player> p;
};

}  // namespace

// Another player of the process asks for the other kind of microphone (an ActionScript 3
// movie's getEnhancedMicrophone): this movie's microphone object and the clip that plays it
// are disposed at the next frame, the clip falls silent and capture stops; Microphone.get()
// then makes a new object, which a clip can play again.
TEST(MicrophoneNatives, ASwitchToEnhancedCaptureDisposesTheMovieMicrophones)
{
    ClipPlayingMicrophone f;
    ASSERT_TRUE(f.PlayUntilHeard(8000));
    MicrophoneDeviceList& list = f.list;
    StreamAudioRegistry& registry = f.registry;
    Player& p = *f.p;
    CoreMicrophone* mic = list.Find(0);
    ASSERT_NE(mic, nullptr);
    EXPECT_TRUE(mic->Capturing());
    EXPECT_EQ(registry.Count(), 1);

    ASSERT_TRUE(list.Enhanced().SetEnhancedMode(true));
    p.Frames(1);
    EXPECT_EQ(registry.Count(), 0) << "the clip plays the microphone no more";
    EXPECT_FALSE(mic->Capturing());
    avm1::Interpreter& in = p.runner.Interp();
    avm1::ScriptObject* root = in.ClipObject(p.movie.get());
    avm1::ScriptObject* old = in.GetMemberUtf8(root, "mic").AsObject();
    avm1::ScriptObject* cls = in.GetMemberUtf8(in.Global(), "Microphone").AsObject();
    const avm1::ScriptAtom fresh =
        in.Call(in.GetMemberUtf8(cls, "get"), avm1::ScriptAtom::Object(cls), std::initializer_list<avm1::ScriptAtom>{});
    ASSERT_NE(fresh.AsObject(), nullptr);
    EXPECT_NE(fresh.AsObject(), old) << "a disposed object is not handed out again";
    EXPECT_TRUE(avm1::AttachAudioToClip(in, p.Clip("clip"), fresh));
    EXPECT_EQ(registry.Count(), 1);

    // The frame let the disposed instance go: its object does nothing and reads nothing, and
    // plays in no clip.
    const auto oldObject = avm1::ScriptAtom::Object(old);
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_EQ(avm1::FindMicrophone(in, oldObject), nullptr);
        in.Call(in.GetMemberUtf8(old, "setGain"), oldObject, std::initializer_list<avm1::ScriptAtom>{avm1::ScriptAtom::Int(10)});
        for (const char* name : {"gain", "index", "activityLevel", "muted", "name"})
            EXPECT_TRUE(in.GetMemberUtf8(old, name).IsUndefined()) << name;
        EXPECT_FALSE(avm1::AttachAudioToClip(in, p.Clip("clip"), oldObject));
        p.Frames(1);
    }
    EXPECT_EQ(registry.Count(), 1) << "the fresh object still plays";
    EXPECT_NE(avm1::FindMicrophone(in, fresh), nullptr);
}

// attachAudio lets the clip's sound source go only for a value that is no object: an object
// that is no source changes nothing, and the microphone the clip plays already stays as it is.
TEST(MicrophoneNatives, AttachAudioKeepsTheSourceUnlessANewOneComes)
{
    ToneMicrophone tone;
    int32_t made = 0;
    tone.registry.SetSystemOutputs([&](StreamAudioPlayer* player) {
        ++made;
        return std::unique_ptr<StreamAudioOutput>(
            std::make_unique<streamaudiotest::RecordingOutput>(player, &tone.lock, &tone.heard));
    });
    const Code script = Seq({
        Let("mic", Call(Var("Microphone"), "get")),
        Let("clip", Call(Var("_root"), "createEmptyMovieClip", {S("clip"), I(1)})),
        Do(Call(Var("clip"), "attachAudio", {Var("mic")})),
        Do(Call(Var("clip"), "attachAudio", {Obj({{"x", I(1)}})})),
    });
    Player p(ScriptMovie(10, script), "", "",
             [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), tone.services); });
    EXPECT_EQ(tone.registry.Count(), 1) << "a plain object is no source";
    avm1::Interpreter& in = p.runner.Interp();
    ScriptThread* clip = p.Clip("clip");
    ASSERT_NE(clip, nullptr);
    const avm1::ScriptAtom mic = in.GetMemberUtf8(in.ClipObject(p.movie.get()), "mic");
    EXPECT_TRUE(avm1::AttachAudioToClip(in, clip, mic));
    EXPECT_EQ(made, 1) << "the clip's own microphone again makes no new player";
    EXPECT_EQ(tone.registry.Count(), 1);
    avm1::AttachAudioToClip(in, clip, avm1::ScriptAtom::Null());
    EXPECT_EQ(tone.registry.Count(), 0);
}

// In enhanced mode a clip that plays the default microphone while a settings or privacy
// dialog is pending makes microphones open the system's own device (the dialog hears the
// plain device); the clip letting go clears that only once no dialog is pending. A microphone
// asked for by index changes nothing.
TEST(MicrophoneNatives, ADialogsPlaybackOfTheDefaultMicrophoneKeepsTheSystemsDevice)
{
    ToneMicrophone tone;
    MicrophoneDeviceList& list = tone.list;
    bool pending = true;
    avm1::MicrophoneServices& services = tone.services;
    services.settingsDialogPending = [&] { return pending; };
    ASSERT_TRUE(list.Enhanced().SetEnhancedMode(true));
    const Code script = Seq({
        Let("mic", Call(Var("Microphone"), "get")),
        Let("fixed", Call(Var("Microphone"), "get", {I(0)})),
        Let("clip", Call(Var("_root"), "createEmptyMovieClip", {S("clip"), I(1)})),
    });
    Player p(ScriptMovie(10, script), "", "",
             [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), services); });
    avm1::Interpreter& in = p.runner.Interp();
    avm1::ScriptObject* root = in.ClipObject(p.movie.get());
    const avm1::ScriptAtom mic = in.GetMemberUtf8(root, "mic"), fixed = in.GetMemberUtf8(root, "fixed");
    ScriptThread* clip = p.Clip("clip");
    ASSERT_NE(clip, nullptr);
    EnhancedAudioManager& manager = list.Enhanced();

    EXPECT_TRUE(avm1::AttachAudioToClip(in, clip, fixed));
    EXPECT_FALSE(manager.PlainOverride()) << "a microphone asked for by index";
    EXPECT_TRUE(avm1::AttachAudioToClip(in, clip, mic));
    EXPECT_TRUE(manager.PlainOverride());
    avm1::AttachAudioToClip(in, clip, avm1::ScriptAtom::Null());
    EXPECT_TRUE(manager.PlainOverride()) << "the dialog is still pending";
    EXPECT_TRUE(avm1::AttachAudioToClip(in, clip, mic));
    pending = false;
    avm1::AttachAudioToClip(in, clip, avm1::ScriptAtom::Null());
    EXPECT_FALSE(manager.PlainOverride());
}

// A reset lets go of the microphones: the clip plays the microphone no more and capture stops;
// the object the movie still holds has no microphone (its properties read undefined and its
// settings go nowhere), a clip cannot play it, and Microphone.get makes a new object.
TEST(MicrophoneNatives, AResetStopsCaptureAndTheOldObjectHasNoMicrophone)
{
    ClipPlayingMicrophone f;
    ASSERT_TRUE(f.PlayUntilHeard(1));
    CoreMicrophone* mic = f.list.Find(0);
    ASSERT_NE(mic, nullptr);
    ASSERT_TRUE(mic->Capturing());
    ASSERT_EQ(f.registry.Count(), 1);
    StreamAudioRegistry& registry = f.registry;
    Player& p = *f.p;

    avm1::Interpreter& in = p.runner.Interp();
    avm1::ReleaseMicrophones(in);
    EXPECT_FALSE(mic->Capturing());
    EXPECT_EQ(registry.Count(), 0);
    avm1::ScriptObject* root = in.ClipObject(p.movie.get());
    const avm1::ScriptAtom old = in.GetMemberUtf8(root, "mic");
    ASSERT_NE(old.AsObject(), nullptr);
    const double gain = mic->Gain();
    in.Call(in.GetMemberUtf8(old.AsObject(), "setGain"), old, {avm1::ScriptAtom::Int(90)});
    EXPECT_EQ(mic->Gain(), gain);
    for (const char* name : {"index", "name", "muted", "activityLevel", "gain"})
        EXPECT_TRUE(in.GetMemberUtf8(old.AsObject(), name).IsUndefined()) << name;
    EXPECT_FALSE(avm1::AttachAudioToClip(in, p.Clip("clip"), old));
    p.Frames(3);
    EXPECT_FALSE(mic->Capturing());
    EXPECT_EQ(registry.Count(), 0);

    avm1::ScriptObject* cls = in.GetMemberUtf8(in.Global(), "Microphone").AsObject();
    const avm1::ScriptAtom fresh =
        in.Call(in.GetMemberUtf8(cls, "get"), avm1::ScriptAtom::Object(cls), std::initializer_list<avm1::ScriptAtom>{});
    ASSERT_NE(fresh.AsObject(), nullptr);
    EXPECT_NE(fresh.AsObject(), old.AsObject());
    EXPECT_TRUE(in.GetMemberUtf8(fresh.AsObject(), "index").IsInt());
}

// The class's entries of the native table do what the members of their names do.
TEST(MicrophoneNatives, TheTablesEntriesActOnTheMicrophone)
{
    Microphones mics({"Built-in", "Headset"});
    auto entry = [](int32_t index, std::vector<Code> args) {
        return Call(Global("ASnative", {I(2104), I(index)}), "call", std::move(args));
    };
    const Code script = Seq({
        Let("mic", Call(Var("Microphone"), "get")),
        Do(entry(2, {Mic(), I(80)})), Prop("gain"),
        Do(entry(0, {Mic(), I(30), I(500)})), Prop("silenceLevel"), Prop("silenceTimeout"),
        Do(entry(3, {Mic(), B(true)})), Prop("useEchoSuppression"),
        Do(entry(4, {Mic(), S("Speex")})), Prop("codec"),
        Do(entry(6, {Mic(), I(9)})), Prop("encodeQuality"),
        // Without an argument nothing changes.
        Do(entry(2, {Mic()})), Prop("gain"),
        Out(Joined(entry(201, {Var("Microphone")}))),
        Out(Op2(entry(200, {Var("Microphone")}), Mic(), kActionStrictEquals)),
        Out(Get(entry(200, {Var("Microphone"), I(1)}), S("name"))),
        Out(TypeOf(entry(7, {Mic(), I(1)}))),
    });
    Player p(ScriptMovie(10, script), "", "",
             [&](Player& pl) { avm1::SetMicrophoneServices(pl.runner.Interp(), mics.Services()); });
    EXPECT_EQ(p.out, "80\n30\n500\n1\nspeex\n9\n80\nBuilt-in|Headset\ntrue\nHeadset\nundefined\n");
}
