// The Microphone class over a device list the test names: get and names, the default
// device, the settings methods and read-only properties, and what movies before version 10
// do not see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/natives/MicrophoneNatives.h"
#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/media/microphone/AudioCaptureDevice.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"

namespace {

using namespace avm1test;
using Player = MoviePlayer<>;

struct NamedDevices final : MicrophoneEnumerator {
    std::vector<std::string> names;
    int32_t Count() override { return int32_t(names.size()); }
    std::string Name(int32_t i) override { return i >= 0 && i < Count() ? names[size_t(i)] : std::string(); }
    std::unique_ptr<AudioCaptureDevice> Open(CoreMicrophone&) override { return nullptr; }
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
        s.systemDefaultIndex = 0;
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
