// Sound.loadSound through the player's streams: MP3 files read whole from files and from a
// loopback server, then started and heard in the mix; the byte counts; failures (missing
// files, answers that are not MP3, a remote movie's local file) reach onLoad as false.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/media/tests/Mp3Tone.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "core/testing/LoopbackServer.h"

namespace {

namespace at = avm1test;

at::Code SoundText(std::string s) {
    return [s](swftest::ActionAssembler& a) { a.Str(s); };
}
at::Code SoundJoin(at::Code a, at::Code b) { return at::Op2(std::move(a), std::move(b), avm1::kActionAdd2); }

class SoundLoads : public LoadingPlayer {
protected:
    // The mix goes to a sink the case pulls.
    SoundLoads() : sink_(new CaptureSoundOutput) {
        sink_->Init();
        globals_.soundMixer = sink_;  // the globals own it
    }

    // A Sound object "name" that loads `url` (streaming as asked) and, once loaded, traces
    // the outcome with its byte counts and duration and starts.
    at::Code LoadAndStart(const std::string& name, const std::string& url, bool streaming = false) {
        const std::string var = "snd" + name;
        at::Code self = [var](swftest::ActionAssembler& a) { a.GetVar(var); };
        auto member = [](const char* m) { return at::Get(at::Var("this"), SoundText(m)); };
        at::Code line = SoundJoin(SoundText(name + " onLoad "), at::Var("ok"));
        for (at::Code part : {at::Call(at::Var("this"), "getBytesLoaded"), at::Call(at::Var("this"), "getBytesTotal"),
                              member("duration")})
            line = SoundJoin(SoundJoin(line, SoundText(" ")), part);
        return at::Seq({[var](swftest::ActionAssembler& a) { at::Let(var.c_str(), at::New("Sound", {}))(a); },
                        at::Put(self, SoundText("onLoad"),
                                at::Fn({"ok"}, at::Seq({at::Out(line), at::Do(at::Call(at::Var("this"), "start"))}))),
                        at::Do(at::Call(self, "loadSound", {SoundText(url), [streaming](swftest::ActionAssembler& a) {
                                                                a.Bool(streaming);
                                                            }}))});
    }

    void Run(const at::Code& script, const std::vector<std::string>& names) {
        swftest::ActionAssembler a;
        script(a);
        Play(Parent(a));
        ServeUntil([&] {
            for (const std::string& name : names) {
                bool seen = false;
                for (const std::string& line : traces) seen |= line.rfind(name + " onLoad", 0) == 0;
                if (!seen) return false;
            }
            return true;
        });
    }

    // The loudness of the next `buffers` buffers of the mix.
    double Loudness(int buffers) {
        std::vector<int16_t> mixed;
        for (int i = 0; i < buffers; ++i) sink_->Pull(mixed);
        return mixed.empty() ? 0 : mp3tone::Rms(mixed, 0, mixed.size());
    }

    std::vector<uint8_t> Tone() {
        const std::vector<uint8_t> mp3 =
            mp3tone::Encode(folder_.path(), mp3tone::Sine(44100, 2, 44100, 8000, 440), 44100, 2);
        EXPECT_FALSE(mp3.empty()) << "ffmpeg did not encode the tone";
        return mp3;
    }

    CaptureSoundOutput* sink_;
};

TEST_F(SoundLoads, AnMp3FileLoadsWholeAndPlaysWhenStarted) {
    const std::vector<uint8_t> mp3 = Tone();
    Write("tone.mp3", mp3);
    Write("notes.txt", {'n', 'o', ' ', 'm', 'p', '3'});
    LoopbackServer server({{"/tone.mp3", Ok(mp3)}});
    ASSERT_NE(0, server.port());
    const std::string n = std::to_string(mp3.size());
    // Whole MP3 frames of 1152 samples at 44.1 kHz.
    const std::string ms = std::to_string(int((mp3tone::FrameStarts(mp3).size() - 1) * 1152 * 1000.0 / 44100 + 0.5));
    struct Case {
        const char* name;
        std::string url;
        std::string line;
    } cases[] = {
        {"file", "tone.mp3", "file onLoad true " + n + " " + n + " " + ms},
        {"http", server.Url("/tone.mp3"), "http onLoad true " + n + " " + n + " " + ms},
        {"missing", "missing.mp3", "missing onLoad false 0 undefined undefined"},
        {"notfound", server.Url("/none.mp3"), "notfound onLoad false"},
        {"text", "notes.txt", "text onLoad false 6 6 undefined"},
    };
    std::vector<at::Code> script;
    std::vector<std::string> names;
    for (const Case& c : cases) {
        script.push_back(LoadAndStart(c.name, c.url));
        names.push_back(c.name);
    }
    Run(at::Seq(script), names);
    for (const Case& c : cases) {
        bool seen = false;
        for (const std::string& line : traces) seen |= line.rfind(c.line, 0) == 0;
        EXPECT_TRUE(seen) << c.line << "\n" << ::testing::PrintToString(traces);
    }
    // The two loaded tones sound together once started.
    EXPECT_GT(Loudness(8), 4000);
}

TEST_F(SoundLoads, ARemoteMovieCannotLoadALocalSound) {
    const std::string local = Write("tone.mp3", Tone());
    swftest::ActionAssembler a;
    LoadAndStart("local", local)(a);
    ASSERT_EQ("", LoadMovieFile(Write("parent.swf", Parent(a)), file_, 0));
    // The movie came from the network.
    file_.movie.url = "http://127.0.0.1:1/parent.swf";
    file_.movie.securityContext.reset();
    ASSERT_TRUE(file_.movie.AssignSecurityContext());
    scripts_.FirstFrameDone();
    ServeUntil([&] { return !traces.empty(); });
    EXPECT_EQ("local onLoad false 0 undefined undefined", traces.front());
    ASSERT_FALSE(player_.refusedLoads.empty());
    EXPECT_EQ(51, player_.refusedLoads.back().id);
    EXPECT_EQ(0, Loudness(4));
}

// A streaming load starts by itself once it has loaded; a third argument makes it an event
// sound, which waits for start.
at::Code LoadOnly(const char* name, std::vector<at::Code> args) {
    const std::string var = std::string("snd") + name;
    at::Code self = [var](swftest::ActionAssembler& a) { a.GetVar(var); };
    return at::Seq(
        {[var](swftest::ActionAssembler& a) { at::Let(var.c_str(), at::New("Sound", {}))(a); },
         at::Put(self, SoundText("onLoad"),
                 at::Fn({"ok"}, at::Out(SoundJoin(SoundText(std::string(name) + " onLoad "), at::Var("ok"))))),
         at::Do(at::Call(self, "loadSound", std::move(args)))});
}
void SoundYes(swftest::ActionAssembler& a) { a.Bool(true); }

TEST_F(SoundLoads, AStreamingSoundStartsByItself) {
    Write("tone.mp3", Tone());
    Run(LoadOnly("two", {SoundText("tone.mp3"), SoundYes}), {"two"});
    EXPECT_EQ((std::vector<std::string>{"two onLoad true"}), traces);
    EXPECT_GT(Loudness(8), 4000);
}

TEST_F(SoundLoads, AStreamingRequestWithAThirdArgumentWaitsForStart) {
    Write("tone.mp3", Tone());
    Run(LoadOnly("three", {SoundText("tone.mp3"), SoundYes, SoundYes}), {"three"});
    EXPECT_EQ((std::vector<std::string>{"three onLoad true"}), traces);
    EXPECT_EQ(0, Loudness(4));
}

// A second load replaces the first: only the second sound's movie is left to play.
TEST_F(SoundLoads, ALaterLoadReplacesTheEarlierSound) {
    Write("tone.mp3", Tone());
    const at::Code again = at::Seq({LoadAndStart("first", "tone.mp3"),
                                    at::Do(at::Call(at::Var("sndfirst"), "loadSound", {SoundText("missing.mp3")}))});
    Run(again, {"first"});
    EXPECT_EQ((std::vector<std::string>{"first onLoad false 0 undefined undefined"}), traces);
    EXPECT_EQ(0, Loudness(4));
}

// An 8-second tone served with only its first three quarters until the case releases the
// rest: a streaming sound plays (and is heard) while the server still holds the rest back.
class StreamedSoundLoads : public SoundLoads {
protected:
    std::vector<uint8_t> LongTone() {
        const std::vector<uint8_t> mp3 =
            mp3tone::Encode(folder_.path(), mp3tone::Sine(44100, 2, 8 * 44100, 8000, 440), 44100, 2);
        EXPECT_FALSE(mp3.empty()) << "ffmpeg did not encode the tone";
        return mp3;
    }
    // Serves until a buffer of the mix is loud.
    void ServeUntilHeard() {
        ServeUntil([&] { return Loudness(1) > 4000; });
    }
    static size_t HeldAt(const std::vector<uint8_t>& mp3) { return Ok(mp3).size() - mp3.size() / 4; }
};

TEST_F(StreamedSoundLoads, AStreamingLoadSoundPlaysWhileItLoads) {
    const std::vector<uint8_t> mp3 = LongTone();
    LoopbackServer server({{"/tone.mp3", Ok(mp3)}});
    ASSERT_NE(0, server.port());
    server.HoldAfter(HeldAt(mp3));
    swftest::ActionAssembler a;
    LoadOnly("s", {SoundText(server.Url("/tone.mp3")), SoundYes})(a);
    Play(Parent(a));
    ServeUntilHeard();
    // Still loading: onLoad has not come.
    EXPECT_TRUE(traces.empty()) << ::testing::PrintToString(traces);
    server.Release();
    ServeUntil([&] { return !traces.empty(); });
    EXPECT_EQ((std::vector<std::string>{"s onLoad true"}), traces);
    EXPECT_GT(Loudness(8), 4000);
}

TEST_F(StreamedSoundLoads, AScript3SoundPlaysOnceItsBufferTimeHasArrived) {
    scripts_.LinkSound(player_);
    const std::vector<uint8_t> mp3 = LongTone();
    LoopbackServer server({{"/tone.mp3", Ok(mp3)}});
    ASSERT_NE(0, server.port());
    server.HoldAfter(HeldAt(mp3));
    // The document plays a Sound at once and traces isBuffering then and at "complete".
    const std::string buffering = "        findpropstrict trace\n        pushstring \"buffering \"\n"
                                  "        getlocal1\n        getproperty isBuffering\n        add\n"
                                  "        callpropvoid trace, 1\n";
    const std::string ctor =
        "        findpropstrict \"kestrel.media\"::Sound\n        findpropstrict \"kestrel.net\"::URLRequest\n"
        "        pushstring \"" + server.Url("/tone.mp3") + "\"\n"
        "        constructprop \"kestrel.net\"::URLRequest, 1\n        constructprop \"kestrel.media\"::Sound, 1\n"
        "        coerce_a\n        setlocal1\n        getlocal1\n        pushstring \"complete\"\n"
        "        getlocal0\n        getproperty loaded\n        callpropvoid addEventListener, 2\n"
        "        getlocal1\n        callpropvoid play, 0\n" + buffering;
    const std::string members = "    method loaded(e:*) : void {\n        getlocal0\n        pushscope\n"
                                "        getlocal1\n        getproperty target\n        setlocal1\n" +
                                buffering + "        returnvoid\n    }\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor, members, "", "\"kestrel.display\"::Sprite");
    Play(kestrel_api_test::BuildMovie(spec));
    EXPECT_EQ((std::vector<std::string>{"buffering true"}), traces);
    ServeUntilHeard();
    EXPECT_EQ((std::vector<std::string>{"buffering true"}), traces);
    server.Release();
    ServeUntil([&] { return traces.size() == 2; });
    EXPECT_EQ("buffering false", traces.back());
    EXPECT_GT(Loudness(8), 4000);
    scripts_.UnlinkSound();
}

}  // namespace
