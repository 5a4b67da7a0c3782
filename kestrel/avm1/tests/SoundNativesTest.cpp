// The Sound class: exported sounds started and stopped through the mixer, whose mix the
// capture sink hands back; volume, pan and transforms of the player and of a clip; loops,
// onSoundComplete, duration and position; bad receivers and arguments.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/media/tests/CaptureSoundLink.h"
#include "kestrel/media/tests/ForeignSoundChannel.h"
#include "kestrel/media/sound/SoundPlayerLink.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using swftest::SwfBuilder;
using swftest::Writer;

// A display list whose movies' sounds go to a capture sink; ended channels wait for Deliver.
class SoundingList : public CaptureSoundLink, public DisplayList {
public:
    ~SoundingList() override { Shutdown(); }
    CSoundMixer* GetSoundMixer() override { return &out; }
    SoundPlayerLink* GetSoundPlayer() override { return this; }
};

using SoundMovie = MoviePlayer<avm1::ActionRunner, SoundingList>;

// A mono 16-bit sound of `samples` at one level; `rate` 3 is 44 kHz, 1 is 11 kHz.
std::vector<uint8_t> Tone(uint16_t id, int16_t level, int32_t samples, int rate = 3)
{
    Writer w;
    w.U16(id).U8(uint8_t(0x32 | (rate << 2))).U32(uint32_t(samples));
    for (int i = 0; i < samples; ++i)
        w.U16(uint16_t(level));
    return w.bytes;
}

// Sounds "tone" (1000, two buffers long), "loud" (2000) and "slow" (11 kHz, one second), and a
// clip "mc" (with a second frame running `clipFrame2` when given), whose sprite is exported as
// "clip"; the script runs on the first frame.
std::vector<uint8_t> SoundScriptMovie(const Code& script, int version = 8, const Code& clipFrame2 = nullptr)
{
    SwfBuilder b(version);
    b.Tag(stagDefineSound, Tone(7, 1000, 2048), true)
        .Tag(stagDefineSound, Tone(8, 2000, 2048), true)
        .Tag(stagDefineSound, Tone(9, 100, 11025, 1), true);
    Writer ex;
    ex.U16(4).U16(7).Str("tone").U16(8).Str("loud").U16(9).Str("slow").U16(20).Str("clip");
    SwfBuilder inner(version);
    inner.ShowFrame();
    if (clipFrame2) {
        ActionAssembler second;
        clipFrame2(second);
        inner.DoAction(second.Bytes()).ShowFrame();
    }
    inner.End();
    b.DefineSprite(20, inner);
    // Exported once defined: "clip" names the sprite, a character that is no sound.
    b.Tag(stagExportAssets, ex.bytes);
    const std::string name = "mc";
    b.PlaceObject2(1, 20, nullptr, &name);
    ActionAssembler a;
    script(a);
    b.DoAction(a.Bytes()).ShowFrame().End();
    return b.Build();
}

Code M(const char* var, const char* method, std::vector<Code> args = {}) { return Call(Var(var), method, std::move(args)); }
Code NewSound(const char* var, const char* sound, std::vector<Code> target = {})
{
    return Seq({Let(var, New("Sound", std::move(target))), Do(M(var, "attachSound", {S(sound)}))});
}

// The left and right sample at frame 10 of each next buffer.
std::vector<std::pair<int, int>> Pull(SoundingList& list, int buffers) { return list.Levels(buffers); }

using Levels = std::vector<std::pair<int, int>>;

class SoundNatives : public CoreHeapFixture {};

TEST_F(SoundNatives, VolumePanAndTransform)
{
    struct Case {
        const char* name;
        Code script;
        Levels expect;
    } cases[] = {
        {"plain", Seq({NewSound("s", "tone"), Do(M("s", "start"))}), {{1000, 1000}}},
        {"global volume", Seq({NewSound("s", "tone"), Do(M("s", "setVolume", {I(50)})), Do(M("s", "start"))}), {{500, 500}}},
        {"pan right", Seq({NewSound("s", "tone"), Do(M("s", "setPan", {I(100)})), Do(M("s", "start"))}), {{0, 1000}}},
        // The sprite takes the sound's place: there is nothing to start.
        {"a character that is no sound replaces the attached one",
         Seq({NewSound("s", "tone"), Do(M("s", "attachSound", {S("clip")})), Do(M("s", "start")),
              NewSound("g", "loud"), Do(M("g", "start"))}),
         {{2000, 2000}}},
        {"pan left", Seq({NewSound("s", "tone"), Do(M("s", "setPan", {I(-100)})), Do(M("s", "start"))}), {{1000, 0}}},
        {"transform", Seq({NewSound("s", "tone"), Do(M("s", "setTransform", {Obj({{"ll", I(50)}, {"rl", I(0)}})})),
                           Do(M("s", "start"))}),
         {{500, 1000}}},
        {"a clip's volume leaves the other sounds", Seq({NewSound("s", "tone", {Var("mc")}), NewSound("g", "loud"),
                                                         Do(M("s", "setVolume", {I(50)})), Do(M("s", "start")),
                                                         Do(M("g", "start")), Out(M("g", "getVolume"))}),
         {{2500, 2500}}},
        {"the root's volume covers the clip's sounds", Seq({Let("r", New("Sound", {Var("_root")})),
                                                            Do(M("r", "setVolume", {I(50)})), NewSound("s", "tone", {Var("mc")}),
                                                            Do(M("s", "start"))}),
         {{500, 500}}},
        {"the player's volume covers the clip's sounds", Seq({NewSound("s", "tone", {Var("mc")}), Let("g", New("Sound", {})),
                                                              Do(M("g", "setVolume", {I(50)})), Do(M("s", "start"))}),
         {{500, 500}}},
    };
    for (const Case& c : cases) {
        SoundMovie p(SoundScriptMovie(c.script));
        EXPECT_EQ(Pull(p.list, 1), c.expect) << c.name << "\n" << p.out;
        p.list.out.StopAllChannels();
    }
}

TEST_F(SoundNatives, LoopsStopAndCompletion)
{
    {
        // Three loops of two buffers each, then silence; onSoundComplete once, at the end.
        SoundMovie p(SoundScriptMovie(Seq({NewSound("s", "tone"),
                                Put(Var("s"), S("onSoundComplete"), Fn({}, Out(Op2(S("done "), M("s", "getPosition"), avm1::kActionAdd2)))),
                                Do(M("s", "start", {I(0), I(3)}))})));
        EXPECT_EQ(Pull(p.list, 4), (Levels{{1000, 1000}, {1000, 1000}, {1000, 1000}, {1000, 1000}}));
        p.list.Deliver();
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(Pull(p.list, 3), (Levels{{1000, 1000}, {1000, 1000}, {0, 0}}));
        p.list.Deliver();
        EXPECT_EQ(p.out, "done 46\n");
    }
    {
        // Between frames the actions the handler queued run as it returns: the clip's frame
        // that its goto reached runs its script at once.
        SoundMovie p(SoundScriptMovie(Seq({NewSound("s", "tone"),
                                           Put(Var("s"), S("onSoundComplete"), Fn({}, Do(M("mc", "gotoAndStop", {I(2)})))),
                                           Do(M("s", "start"))}),
                                      8, Out(S("clip frame 2"))));
        EXPECT_EQ(Pull(p.list, 3), (Levels{{1000, 1000}, {1000, 1000}, {0, 0}}));
        p.list.Deliver();
        EXPECT_EQ(p.out, "clip frame 2\n");
    }
    {
        // stop with a linkage id stops that sound only; stop without one, all.
        SoundMovie p(SoundScriptMovie(Seq({NewSound("s", "tone"), NewSound("t", "loud"),
                                           Do(M("s", "start", {I(0), I(9)})), Do(M("t", "start", {I(0), I(9)}))})));
        EXPECT_EQ(Pull(p.list, 1), (Levels{{3000, 3000}}));
        ActionAssembler a;
        Do(M("s", "stop", {S("loud")}))(a);
        ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 8, p.movie.get()));
        EXPECT_EQ(Pull(p.list, 1), (Levels{{1000, 1000}}));
        ActionAssembler b;
        Do(M("s", "stop"))(b);
        ASSERT_TRUE(p.runner.Interp().RunBlock(b.Bytes().data(), int32_t(b.Bytes().size()), 8, p.movie.get()));
        EXPECT_EQ(Pull(p.list, 1), (Levels{{0, 0}}));
    }
    {
        // stopAllSounds (an action of its own) stops the clip's sounds and the player's.
        SoundMovie p(SoundScriptMovie(Seq({NewSound("s", "tone", {Var("mc")}), NewSound("t", "loud"),
                                           Do(M("s", "start", {I(0), I(9)})), Do(M("t", "start", {I(0), I(9)}))})));
        EXPECT_EQ(Pull(p.list, 1), (Levels{{3000, 3000}}));
        ActionAssembler a;
        a.Op(avm1::kActionStopSounds);
        ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 4, p.movie.get()));
        EXPECT_EQ(Pull(p.list, 1), (Levels{{0, 0}}));
    }
    {
        // An offset in seconds starts that far in: one second of the eleven-kilohertz sound
        // from 0.98 seconds on lasts one buffer.
        SoundMovie p(SoundScriptMovie(Seq({NewSound("s", "slow"), Do(M("s", "start", {D(0.98)}))})));
        EXPECT_EQ(Pull(p.list, 2), (Levels{{100, 100}, {0, 0}}));
    }
}

// stop with a linkage id matches the id the sound was exported under, ignoring ASCII case; an
// id no sound has stops nothing.
TEST_F(SoundNatives, StopByLinkageIdIgnoresCase)
{
    struct Case {
        const char* id;
        Levels after;
    } cases[] = {
        {"LOUD", {{1000, 1000}}}, {"lOuD", {{1000, 1000}}}, {"Tone", {{2000, 2000}}}, {"loudest", {{3000, 3000}}},
        {"", {{3000, 3000}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        SoundMovie p(SoundScriptMovie(Seq({NewSound("s", "tone"), NewSound("t", "loud"),
                                           Do(M("s", "start", {I(0), I(9)})), Do(M("t", "start", {I(0), I(9)}))})));
        EXPECT_EQ(Pull(p.list, 1), (Levels{{3000, 3000}}));
        ActionAssembler a;
        Do(M("t", "stop", {S(k.id)}))(a);
        ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 8, p.movie.get()));
        EXPECT_EQ(Pull(p.list, 1), k.after);
        p.list.out.StopAllChannels();
    }
}

// A sound of content the movie may not read (a loaded movie's of another domain):
// areSoundsInaccessible tells of it, and a stop of the player's sounds leaves it playing.
TEST_F(SoundNatives, SoundsOfAnotherSandboxAreInaccessibleAndStopLeavesThem)
{
    SoundMovie p(SoundScriptMovie(Seq({}), 9));
    TestSecurityContexts contexts;
    p.movie->securityContext = contexts.Remote("a.example");
    auto run = [&](const Code& script) { return RunOnMainTimeline(p, script, 9); };
    EXPECT_EQ(run(Seq({NewSound("s", "tone"), Do(M("s", "start", {I(0), I(9)})), Out(M("s", "areSoundsInaccessible"))})),
              "false\n");
    ForeignSoundChannel theirs(&p.list, &p.list.out, contexts.Remote("b.example"), 300);
    ASSERT_TRUE(theirs.Added());
    EXPECT_EQ(Pull(p.list, 1), (Levels{{1300, 1300}}));
    EXPECT_EQ(run(Out(M("s", "areSoundsInaccessible"))), "true\n");
    run(Seq({Let("all", New("Sound", {})), Do(M("all", "stop"))}));
    EXPECT_EQ(Pull(p.list, 1), (Levels{{300, 300}}));
}

// The player's sound belongs to the root movie: code of another domain changes it only when
// both movies are of version 8 or older, and otherwise changes nothing and is told so.
TEST_F(SoundNatives, AnotherDomainChangesThePlayersSoundOnlyBetweenOldMovies)
{
    const std::string refused =
        "Sound: the sound of http://b.example/movie.swf is not reachable from http://a.example/runner.swf\n100\n";
    struct Case {
        int32_t rootVersion, runnerVersion;
        std::string expect;
    } cases[] = {{8, 8, "50\n"}, {8, 9, refused}, {9, 8, refused}, {9, 9, refused}};
    ActionAssembler a;
    Seq({Do(Call(New("Sound", {}), "setVolume", {I(50)})), Out(Call(New("Sound", {}), "getVolume"))})(a);
    for (const Case& c : cases) {
        SoundMovie p(SoundScriptMovie(Seq({})));
        TestSecurityContexts contexts;
        avm1::Interpreter& in = p.runner.Interp();
        in.ClipObject(p.movie.get())->SetSecurityContext(contexts.Remote("b.example", "movie.swf", c.rootVersion));
        in.SetCurrentSecurityContext(contexts.Remote("a.example", "runner.swf", c.runnerVersion));
        p.out.clear();
        ASSERT_TRUE(in.RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), c.runnerVersion, nullptr));
        EXPECT_EQ(p.out, c.expect) << c.rootVersion << " " << c.runnerVersion;
    }
}

TEST_F(SoundNatives, ThePlayPositionIsTheObjectsOwnRecord)
{
    // The output writes the position of the playing sound where the object reads it.
    SoundMovie p(SoundScriptMovie(Seq({NewSound("s", "tone"), Do(M("s", "start", {I(0), I(9)}))})));
    avm1::Interpreter& in = p.runner.Interp();
    avm1::ScriptObject* s = in.GetMemberUtf8(in.ClipObject(p.movie.get()), "s").AsObject();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Kind(), avm1::ObjectKind::kSound);
    EXPECT_EQ(s->GetSoundPosition(), 0);
    Pull(p.list, 1);
    const int32_t played = s->GetSoundPosition();
    EXPECT_GT(played, 0);
    auto position = [&] {
        ActionAssembler a;
        Out(M("s", "getPosition"))(a);
        p.out.clear();
        EXPECT_TRUE(in.RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 8, p.movie.get()));
        return p.out;
    };
    EXPECT_EQ(position(), std::to_string(int(played * 1000.0 / 44100 + 0.5)) + "\n");
    s->SetSoundPosition(44100);
    EXPECT_EQ(position(), "1000\n");
    // Other objects have no position.
    avm1::ScriptObject* plain = in.NewObject();
    plain->SetSoundPosition(5);
    EXPECT_EQ(plain->GetSoundPosition(), 0);
    p.list.out.StopAllChannels();
}

TEST_F(SoundNatives, ValuesAndBadArguments)
{
    SoundMovie p(SoundScriptMovie(Seq({
        NewSound("s", "tone"),
        Out(M("s", "getVolume")),
        Do(M("s", "setVolume", {I(250)})), Out(M("s", "getVolume")),
        Do(M("s", "setVolume")), Out(M("s", "getVolume")),
        Do(M("s", "setPan", {I(30)})), Out(M("s", "getPan")),
        Let("t", M("s", "getTransform")),
        Out(Op2(Op2(Get(Var("t"), S("ll")), Get(Var("t"), S("lr")), avm1::kActionAdd2), Get(Var("t"), S("rr")), avm1::kActionAdd2)),
        Do(M("s", "setPan", {I(-30)})), Out(M("s", "getPan")), Out(Get(M("s", "getTransform"), S("rr"))),
        Do(M("s", "setPan", {I(150)})), Out(M("s", "getPan")), Out(Get(M("s", "getTransform"), S("ll"))),
        Do(M("s", "setTransform", {Obj({{"ll", I(50)}})})), Out(Get(M("s", "getTransform"), S("ll"))),
        Out(Get(M("s", "getTransform"), S("rr"))),
        // Percentages past the integers wrap as every integer argument does.
        Do(M("s", "setTransform", {Obj({{"lr", D(4294967346.0)}, {"rl", D(3e9)}})})),
        Out(Get(M("s", "getTransform"), S("lr"))), Out(Get(M("s", "getTransform"), S("rl"))),
        Do(M("s", "setTransform", {Obj({{"lr", I(0)}, {"rl", I(0)}})})),
        Out(M("s", "getDuration")), Out(Get(Var("s"), S("duration"))), Out(Get(Var("s"), S("position"))),
        NewSound("slow", "slow"), Out(M("slow", "getDuration")),
        // A sprite attached in the sound's place has no duration.
        Do(M("slow", "attachSound", {S("clip")})), Out(M("slow", "getDuration")),
        // Nothing attached, a missing linkage id, a target that is not there, other receivers.
        Let("n", New("Sound", {})), Out(M("n", "getDuration")), Do(M("n", "start")),
        Do(M("n", "attachSound", {S("missing")})), Out(M("n", "getPosition")),
        Let("x", New("Sound", {S("nowhere")})), Out(M("x", "getVolume")), Do(M("x", "setVolume", {I(5)})),
        Out(Call(Get(Get(Var("Sound"), S("prototype")), S("getVolume")), "call", {Obj({})})),
        Out(Call(Get(Get(Var("Sound"), S("prototype")), S("start")), "call", {I(3)})),
        Do(M("s", "setTransform", {I(7)})), Out(Get(M("s", "getTransform"), S("ll"))),
        Do(M("s", "setTransform")), Out(Get(Var("s"), S("checkPolicyFile"))),
        Put(Var("s"), S("checkPolicyFile"), I(1)), Out(Get(Var("s"), S("checkPolicyFile"))),
        // A call without new makes nothing.
        [](ActionAssembler& a) { a.Int(0).Str("Sound").Op(avm1::kActionCallFunction).Op(avm1::kActionPop); },
    })));
    EXPECT_EQ(p.out, "100\n250\n0\n30\n170\n-30\n70\n50\n-50\n50\n100\n50\n-1294967296\n46\n46\n0\n1000\n"
                     "undefined\nundefined\nundefined\nundefined\nundefined\nundefined\n50\nfalse\ntrue\n");
}

// Object arguments are numbers or texts before the receiver is looked at, whatever it is; a
// transform is read into numbers of its four members, in their order, those it has only.
TEST_F(SoundNatives, ObjectArgumentsAreConvertedBeforeTheReceiverIsLookedAt)
{
    const Code proto = Get(Var("Sound"), S("prototype"));
    auto on = [&](const char* method, std::vector<Code> args) {
        args.insert(args.begin(), Obj({}));
        return Out(Call(Get(proto, S(method)), "call", std::move(args)));
    };
    SoundMovie p(SoundScriptMovie(Seq({
        on("setVolume", {TracingObject("volume")}),
        on("setPan", {TracingObject("pan")}),
        on("setTransform", {Obj({{"rl", TracingObject("rl")}, {"ll", TracingObject("ll")}, {"x", TracingObject("x")}})}),
        on("start", {TracingObject("seconds"), TracingObject("loops")}),
        on("stop", {TracingObject("linkage")}),
        on("attachSound", {TracingObject("export")}),
        on("loadSound", {TracingObject("url"), B(false)}),
        on("getVolume", {TracingObject("none")}),
        // The constructor as a function converts its target too, and makes nothing.
        Out(Global("Sound", {TracingObject("target")})),
    })));
    EXPECT_EQ(p.out, "volume\nundefined\npan\nundefined\nll\nrl\nundefined\nseconds\nloops\nundefined\n"
                     "linkage\nundefined\nexport\nundefined\nurl\nundefined\nundefined\ntarget\nundefined\n");
}

// The first sound attached or loaded gives the prototype its duration and position
// properties, once: they replace what a script put there before, and a script that deletes
// one afterwards does not get it back from the next sound.
TEST_F(SoundNatives, ThePrototypeGetsItsPropertiesOnce)
{
    auto prototype = [](ActionAssembler& a) { a.GetVar("Sound").Str("prototype").Op(avm1::kActionGetMember); };
    SoundMovie p(SoundScriptMovie(Seq({
        [&](ActionAssembler& a) { prototype(a); a.Str("duration").Str("mine").Op(avm1::kActionSetMember); },
        NewSound("s", "tone"), Out(Get(Var("s"), S("duration"))), Out(Get(Var("s"), S("position"))),
        [&](ActionAssembler& a) { prototype(a); a.Str("position").Op(avm1::kActionDelete).Op(avm1::kActionPop); },
        NewSound("t", "loud"), Out(Get(Var("t"), S("duration"))), Out(Get(Var("t"), S("position"))),
    })));
    EXPECT_EQ(p.out, "46\n0\n46\nundefined\n");
}

}  // namespace
