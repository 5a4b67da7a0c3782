// Sound.loadSound through the player's streams: MP3 files read whole from files and from a
// loopback server, then started and heard in the mix; the byte counts; failures (missing
// files, answers that are not MP3, a remote movie's local file) reach onLoad as false.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
// The window system's headers, built in one unit with this file, name a macro CurrentTime.
#ifdef CurrentTime
#undef CurrentTime
#endif
#include "kestrel/player/IntervalMgr.h"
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

    // Half a second (or `samples`) of tone that ffmpeg tagged: a version 2.3 tag ahead of the
    // audio and a version 1 tag after it.
    std::vector<uint8_t> TaggedTone(int32_t samples = 22050) {
        const std::string raw = folder_.path() + "/tone.raw", tagged = folder_.path() + "/tagged-out.mp3";
        {
            const std::vector<int16_t> pcm = mp3tone::Sine(44100, 1, samples, 8000, 440);
            std::ofstream out(raw, std::ios::binary);
            out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
        }
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f s16le -ar 44100 -ac 1 -i " + raw +
                                    " -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 3 -write_id3v1 1"
                                    " -metadata title='Kestrel Song' -metadata artist=Helper -metadata album=Tests"
                                    " -metadata comment=hello -metadata track=7 " + tagged;
        EXPECT_EQ(0, std::system(command.c_str())) << "ffmpeg did not write the tagged file";
        std::ifstream in(tagged, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // Plays the movie as one that came from the network (127.0.0.1, port 1).
    void PlayRemote(const std::vector<uint8_t>& movie) {
        ASSERT_EQ("", LoadMovieFile(Write("parent.swf", movie), file_, 0));
        file_.movie.url = "http://127.0.0.1:1/parent.swf";
        file_.movie.securityContext.reset();
        ASSERT_TRUE(file_.movie.AssignSecurityContext());
        player_.SetRootMovie(&rootLink_);
        scripts_.FirstFrameDone();
        player_.ProcessURLQueue(false);
    }
    static std::string Policy(const std::string& domain) {
        const std::string body = "<cross-domain-policy><allow-access-from domain=\"" + domain +
                                 "\"/></cross-domain-policy>";
        return "HTTP/1.0 200 OK\r\nContent-Type: text/x-cross-domain-policy\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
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

// The sound buffer time is the player's own: the root movie's scripts set it, a movie of
// another sandbox loaded beside them cannot.
TEST_F(SoundLoads, TheSoundBufferTimeIsSetOnlyFromTheRootMoviesSandbox) {
    swftest::SwfBuilder child(9, {0, 2000, 0, 2000});
    swftest::ActionAssembler c;
    at::Seq({at::Let("_soundbuftime", at::I(9)), at::Out(SoundJoin(SoundText("child "), at::Var("_soundbuftime")))})(c);
    child.DoAction(c.Bytes());
    child.ShowFrame().End();
    LoopbackServer server({{"/child.swf", Ok(child.Build())}});
    ASSERT_NE(0, server.port());
    swftest::ActionAssembler a;
    at::Seq({at::Let("_soundbuftime", at::I(3)), at::Out(at::Var("_soundbuftime")),
             at::Do(at::Call(at::Var("holder"), "loadMovie", {SoundText(server.Url("/child.swf"))}))})(a);
    Play(Parent(a));
    ServeUntil([&] { return traces.size() >= 2; });
    EXPECT_EQ(traces, (std::vector<std::string>{"3", "child 3"}));
    EXPECT_EQ(player_.GetSoundBufferTime(), 3);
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

// A local movie of the network sandbox reads no local file, and a sound's samples are read as
// data: its load of a local sound is refused before the file is opened, a remote one loads.
TEST_F(SoundLoads, ALocalMovieOfTheNetworkSandboxCannotLoadALocalSound) {
    const std::vector<uint8_t> mp3 = Tone();
    const std::string local = Write("tone.mp3", mp3);
    LoopbackServer server({{"/tone.mp3", Ok(mp3)}});
    ASSERT_NE(0, server.port());
    swftest::ActionAssembler a;
    at::Seq({LoadAndStart("local", local), LoadAndStart("remote", server.Url("/tone.mp3"))})(a);
    swftest::SwfBuilder b(8, {0, 4000, 0, 4000});
    b.FileAttributes(ScriptPlayer::kAttrUseNetwork);
    b.DoAction(a.Bytes());
    b.ShowFrame().End();
    ASSERT_EQ("", LoadMovieFile(Write("parent.swf", b.Build()), file_, 0));
    // A folder no trust file names.
    file_.movie.url = "file:///untrusted-folder/parent.swf";
    file_.movie.securityContext.reset();
    ASSERT_TRUE(file_.movie.AssignSecurityContext());
    ASSERT_STREQ("localWithNetwork", file_.movie.securityContext->GetSandboxTypeString());
    player_.SetRootMovie(&rootLink_);
    scripts_.FirstFrameDone();
    player_.ProcessURLQueue(false);
    auto line = [&](const std::string& name) {
        for (const std::string& l : traces)
            if (l.rfind(name + " onLoad", 0) == 0) return l;
        return std::string();
    };
    ServeUntil([&] { return !line("local").empty() && !line("remote").empty(); });
    EXPECT_EQ("local onLoad false 0 undefined undefined", line("local"));
    EXPECT_EQ(0u, line("remote").rfind("remote onLoad true", 0)) << line("remote");
    EXPECT_EQ(1u, server.CountFor("/tone.mp3"));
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

// The position of a sound the object loaded goes no further than its length, however many
// loops' samples have played; its duration tells that length.
TEST_F(SoundLoads, ALoadedSoundsPositionStopsAtItsLength) {
    Write("tone.mp3", Tone());
    Run(LoadOnly("one", {SoundText("tone.mp3")}), {"one"});
    avm1::Interpreter& in = scripts_.Actions().Interp();
    avm1::ScriptObject* snd = in.GetMemberUtf8(in.ClipObject(&file_.movie), "sndone").AsObject();
    ASSERT_NE(snd, nullptr);
    snd->SetSoundPosition(3 * 44100);
    swftest::ActionAssembler a;
    at::Code self = at::Var("sndone");
    at::Seq({at::Out(at::Get(self, SoundText("duration"))), at::Out(at::Get(self, SoundText("position")))})(a);
    traces.clear();
    ASSERT_TRUE(in.RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 8, &file_.movie));
    ASSERT_EQ(2u, traces.size());
    EXPECT_GT(std::stod(traces[0]), 900);
    EXPECT_LT(std::stod(traces[0]), 1200);
    EXPECT_EQ(traces[0], traces[1]);
}

// A file ffmpeg tagged (a version 2.3 tag ahead of the audio, a version 1 tag after it) tells
// its object onID3 (with true) before onLoad, and `id3` holds the tags: version 2's frames by
// name and by id over version 1's fields; whole and streaming loads alike.
TEST_F(SoundLoads, ATaggedFileTellsItsTags) {
    Write("tagged.mp3", TaggedTone());
    auto tags = [](const char* name, bool streaming) {
        const std::string var = std::string("snd") + name;
        at::Code self = [var](swftest::ActionAssembler& a) { a.GetVar(var); };
        auto id3 = [](const char* m) { return at::Get(at::Get(at::Var("this"), SoundText("id3")), SoundText(m)); };
        at::Code line = SoundText(std::string(name) + " onLoad");
        for (const char* m : {"songname", "artist", "album", "comment", "track", "TIT2", "TPE1"})
            line = SoundJoin(SoundJoin(line, SoundText(" ")), id3(m));
        return at::Seq({[var](swftest::ActionAssembler& a) { at::Let(var.c_str(), at::New("Sound", {}))(a); },
                        at::Put(self, SoundText("onID3"),
                                at::Fn({"ok"},
                                       at::Out(SoundJoin(SoundText(std::string(name) + " onID3 "), at::Var("ok"))))),
                        at::Put(self, SoundText("onLoad"), at::Fn({"ok"}, at::Out(line))),
                        at::Do(at::Call(self, "loadSound", {SoundText("tagged.mp3"), [streaming](swftest::ActionAssembler& a) {
                                                                a.Bool(streaming);
                                                            }}))});
    };
    Run(at::Seq({tags("whole", false), tags("streamed", true)}), {"whole", "streamed"});
    for (const char* name : {"whole", "streamed"}) {
        const std::string n = name;
        const auto id3 = std::find(traces.begin(), traces.end(), n + " onID3 true");
        const auto load = std::find(traces.begin(), traces.end(),
                                    n + " onLoad Kestrel Song Helper Tests hello 7 Kestrel Song Helper");
        EXPECT_NE(id3, traces.end()) << ::testing::PrintToString(traces);
        EXPECT_NE(load, traces.end()) << ::testing::PrintToString(traces);
        EXPECT_LT(id3, load);
    }
}

// A remote movie's sound from another host: with checkPolicyFile the host's policy file is
// read first, and the tags are the movie's to read only where that file grants it.
struct ForeignSoundCase {
    const char* name;
    bool check;
    const char* grants;
    std::vector<std::string> asked;
    const char* read;
};

class ForeignTaggedSounds : public SoundLoads, public ::testing::WithParamInterface<ForeignSoundCase> {};

TEST_P(ForeignTaggedSounds, ThePolicyFileDecidesWhoReadsTheTags) {
    const ForeignSoundCase& c = GetParam();
    LoopbackServer server({{"/crossdomain.xml", Policy(c.grants)}, {"/tagged.mp3", Ok(TaggedTone())}});
    ASSERT_NE(0, server.port());
    const std::string url = "http://localhost:" + std::to_string(server.port()) + "/tagged.mp3";
    at::Code self = at::Var("snd");
    swftest::ActionAssembler a;
    at::Seq({at::Let("snd", at::New("Sound", {})), at::Put(self, SoundText("checkPolicyFile"), at::B(c.check)),
             at::Put(self, SoundText("onLoad"),
                     at::Fn({"ok"}, at::Out(SoundJoin(SoundText("tags onLoad "),
                                                      at::Get(at::Get(at::Var("this"), SoundText("id3")),
                                                              SoundText("songname")))))),
             at::Do(at::Call(self, "loadSound", {SoundText(url), at::B(false)}))})(a);
    PlayRemote(Parent(a));
    ServeUntil([&] { return !traces.empty() && traces.back().rfind("tags onLoad", 0) == 0; });
    EXPECT_EQ(std::string("tags onLoad ") + c.read, traces.back());
    // A refused read says so.
    EXPECT_EQ(traces.size(), std::string(c.read) == "undefined" ? 2u : 1u) << ::testing::PrintToString(traces);
    std::vector<std::string> asked;
    for (const auto& r : server.Requests()) asked.push_back(r.line.substr(0, r.line.find(" HTTP")));
    EXPECT_EQ(c.asked, asked);
}

INSTANTIATE_TEST_SUITE_P(
    Policy, ForeignTaggedSounds,
    ::testing::Values(
        ForeignSoundCase{"AskedAndGranted", true, "127.0.0.1", {"GET /crossdomain.xml", "GET /tagged.mp3"}, "Kestrel Song"},
        ForeignSoundCase{"AskedAndRefused", true, "example.org", {"GET /crossdomain.xml", "GET /tagged.mp3"}, "undefined"},
        ForeignSoundCase{"NotAsked", false, "127.0.0.1", {"GET /tagged.mp3"}, "undefined"}),
    [](const ::testing::TestParamInfo<ForeignSoundCase>& i) { return std::string(i.param.name); });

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

// While a streaming sound loads, it lasts as long as what has arrived (here six of its eight
// seconds until the server lets the rest go), and its position stays within that; once the
// whole file has come it lasts the whole eight seconds.
TEST_F(StreamedSoundLoads, AStreamingSoundLastsAsLongAsWhatHasArrived) {
    const std::vector<uint8_t> mp3 = LongTone();
    LoopbackServer server({{"/tone.mp3", Ok(mp3)}});
    ASSERT_NE(0, server.port());
    server.HoldAfter(HeldAt(mp3));
    swftest::ActionAssembler a;
    LoadOnly("s", {SoundText(server.Url("/tone.mp3")), SoundYes})(a);
    // Every 20 ms: trace("d " + snds.duration + " " + snds.position)
    const at::Code snd = at::Var("snds");
    const at::Code line = SoundJoin(SoundJoin(SoundJoin(SoundText("d "), at::Get(snd, SoundText("duration"))),
                                              SoundText(" ")),
                                    at::Get(snd, SoundText("position")));
    at::Do(at::Global("setInterval", {at::Fn({}, at::Out(line)), [](swftest::ActionAssembler& b) { b.Int(20); }}))(a);
    Play(Parent(a));
    // The last duration traced, and its position; -1 for none yet.
    auto last = [&](double* position) {
        for (auto it = traces.rbegin(); it != traces.rend(); ++it) {
            double d = 0, p = 0;
            if (std::sscanf(it->c_str(), "d %lf %lf", &d, &p) == 2) {
                *position = p;
                return d;
            }
        }
        return -1.0;
    };
    // The player's frames do not run here: the case runs its timers.
    auto tick = [&] {
        player_.Intervals()->ServiceAll();
        return true;
    };
    double position = 0;
    ServeUntil([&] { return tick() && last(&position) >= 5000; });
    const double held = last(&position);
    ASSERT_GE(held, 0) << ::testing::PrintToString(traces);
    EXPECT_LE(held, 6100) << "no more than the six seconds served";
    EXPECT_LE(position, held);
    server.Release();
    ServeUntil([&] {
        const bool loaded = std::find(traces.begin(), traces.end(), "s onLoad true") != traces.end();
        return tick() && loaded && last(&position) >= 7900;
    });
    EXPECT_LE(last(&position), 8200);
}

// A file whose leading tag has come tells its object at once, while the rest is still held
// back, and `id3` already reads that tag; its trailing version 1 tag is told once the file
// has come, before onLoad.
TEST_F(StreamedSoundLoads, ALeadingTagIsToldWhileTheFileStillLoads) {
    const std::vector<uint8_t> mp3 = TaggedTone(8 * 44100);
    ASSERT_GT(mp3.size(), 1000u);
    LoopbackServer server({{"/tagged.mp3", Ok(mp3)}});
    ASSERT_NE(0, server.port());
    server.HoldAfter(HeldAt(mp3));
    swftest::ActionAssembler a;
    const at::Code self = at::Var("snds");
    const at::Code told =
        SoundJoin(SoundJoin(SoundText("s onID3 "), at::Var("ok")),
                  SoundJoin(SoundText(" "), at::Get(at::Get(at::Var("this"), SoundText("id3")), SoundText("songname"))));
    at::Seq({[](swftest::ActionAssembler& b) { at::Let("snds", at::New("Sound", {}))(b); },
             at::Put(self, SoundText("onID3"), at::Fn({"ok"}, at::Out(told))),
             at::Put(self, SoundText("onLoad"),
                     at::Fn({"ok"}, at::Out(SoundJoin(SoundText("s onLoad "), at::Var("ok"))))),
             at::Do(at::Call(self, "loadSound", {SoundText(server.Url("/tagged.mp3"))}))})(a);
    Play(Parent(a));
    ServeUntil([&] { return !traces.empty(); });
    EXPECT_EQ((std::vector<std::string>{"s onID3 true Kestrel Song"}), traces);
    server.Release();
    ServeUntil([&] { return !traces.empty() && traces.back().rfind("s onLoad", 0) == 0; });
    EXPECT_EQ((std::vector<std::string>{"s onID3 true Kestrel Song", "s onID3 true Kestrel Song", "s onLoad true"}),
              traces);
}

// A stop of a streaming sound that has not started playing yet (less than its buffer time
// has come) holds its start back, also once the whole file has come; start lets it play.
TEST_F(StreamedSoundLoads, AStopBeforeTheStreamStartsHoldsItBack) {
    const std::vector<uint8_t> mp3 = LongTone();
    LoopbackServer server({{"/tone.mp3", Ok(mp3)}});
    ASSERT_NE(0, server.port());
    server.HoldAfter(Ok(mp3).size() - mp3.size() * 7 / 8);
    swftest::ActionAssembler a;
    LoadOnly("s", {SoundText(server.Url("/tone.mp3")), SoundYes})(a);
    Play(Parent(a));
    auto run = [&](const at::Code& code) {
        swftest::ActionAssembler b;
        code(b);
        traces.clear();
        EXPECT_TRUE(scripts_.Actions().Interp().RunBlock(b.Bytes().data(), int32_t(b.Bytes().size()), 8, &file_.movie));
    };
    // The stop comes once the loaded movie is there (its bytes count).
    ServeUntil([&] {
        run(at::Out(at::Call(at::Var("snds"), "getBytesLoaded")));
        return !traces.empty() && traces.back() != "undefined";
    });
    run(at::Do(at::Call(at::Var("snds"), "stop")));
    server.Release();
    ServeUntil([&] { return std::find(traces.begin(), traces.end(), "s onLoad true") != traces.end(); });
    EXPECT_EQ(0, Loudness(8));
    run(at::Do(at::Call(at::Var("snds"), "start")));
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

// ActionScript 3 sounds loaded from URLs: the request as script made it, the sandbox's answer
// to the load itself, and who may read the samples of a sound from another domain.
namespace {

// Constructor code that makes a URLRequest of `url` (with `method` and `data` when given) in
// local 2 and a Sound loading it in local 1, with `policy` as its checkPolicyFile, whose
// "complete" Main.done hears.
std::string SoundRequest(const std::string& url, const std::string& method = "", const std::string& data = "",
                         bool policy = false, const std::string& header = "") {
    std::string code = "        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"" + url +
                       "\"\n        constructprop \"kestrel.net\"::URLRequest, 1\n        coerce_a\n        setlocal2\n";
    if (!header.empty())
        code += "        getlocal2\n        findpropstrict \"kestrel.net\"::URLRequestHeader\n        pushstring \"" +
                header +
                "\"\n        pushstring \"1\"\n        constructprop \"kestrel.net\"::URLRequestHeader, 2\n"
                "        newarray 1\n        setproperty requestHeaders\n";
    if (!method.empty())
        code += "        getlocal2\n        pushstring \"" + method + "\"\n        setproperty method\n";
    if (!data.empty()) code += "        getlocal2\n        pushstring \"" + data + "\"\n        setproperty data\n";
    return code +
           "        findpropstrict \"kestrel.media\"::Sound\n        getlocal2\n"
           "        findpropstrict \"kestrel.media\"::SoundLoaderContext\n        pushdouble 1000\n        push" +
           (policy ? "true" : "false") +
           "\n        constructprop \"kestrel.media\"::SoundLoaderContext, 2\n"
           "        constructprop \"kestrel.media\"::Sound, 2\n        coerce_a\n        setlocal1\n"
           "        getlocal1\n        pushstring \"complete\"\n        getlocal0\n        getproperty done\n"
           "        callpropvoid addEventListener, 2\n"
           "        getlocal1\n        pushstring \"securityError\"\n        getlocal0\n        getproperty refused\n"
           "        callpropvoid addEventListener, 2\n";
}

// Main.done: traces whether the sound's URL is inaccessible (only a redirect to another host,
// which fails the load, would hide it), plays it, traces what the mixer
// says of the playing sounds, extracts 4096 samples and takes a spectrum; an error thrown on
// the way is traced with its number.
const char* const kSoundDone =
    "    method refused(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
    "        pushstring \"security\"\n        getlocal1\n        getproperty errorID\n"
    "        callpropvoid trace, 2\n        returnvoid\n    }\n"
    "    method done(e:*) : void {\n        getlocal0\n        pushscope\n    from:\n"
    "        getlocal1\n        getproperty target\n        coerce_a\n        setlocal2\n"
    "        findpropstrict trace\n        pushstring \"inaccessible\"\n        getlocal2\n"
    "        getproperty isURLInaccessible\n        callpropvoid trace, 2\n"
    "        getlocal2\n        callpropvoid play, 0\n"
    "        findpropstrict trace\n        pushstring \"mixer\"\n        getlex \"kestrel.media\"::SoundMixer\n"
    "        callproperty areSoundsInaccessible, 0\n        callpropvoid trace, 2\n"
    "        findpropstrict trace\n        pushstring \"extract\"\n        getlocal2\n"
    "        findpropstrict \"kestrel.utils\"::ByteArray\n        constructprop \"kestrel.utils\"::ByteArray, 0\n"
    "        pushint 4096\n        callproperty extract, 2\n        callpropvoid trace, 2\n"
    "        getlex \"kestrel.media\"::SoundMixer\n"
    "        findpropstrict \"kestrel.utils\"::ByteArray\n        constructprop \"kestrel.utils\"::ByteArray, 0\n"
    "        callpropvoid computeSpectrum, 1\n"
    "        findpropstrict trace\n        pushstring \"spectrum\"\n        callpropvoid trace, 1\n"
    "    to:\n        returnvoid\n    caught:\n        getlocal0\n        pushscope\n        setlocal3\n"
    "        findpropstrict trace\n        pushstring \"error\"\n        getlocal3\n        getproperty errorID\n"
    "        callpropvoid trace, 2\n        returnvoid\n        .try from from to to target caught\n    }\n";

class ScriptSoundLoads : public SoundLoads {
protected:
    ScriptSoundLoads() { scripts_.LinkSound(player_); }
    ~ScriptSoundLoads() override { scripts_.UnlinkSound(); }

    std::vector<uint8_t> Document(const std::string& ctor) {
        kestrel_api_test::MovieSpec spec;
        spec.source = kestrel_api_test::DocumentSource(ctor, kSoundDone, "", "\"kestrel.display\"::Sprite");
        return kestrel_api_test::BuildMovie(spec);
    }
};

// A POST sends the request's data as its body, a GET in its query; either sound loads.
TEST_F(ScriptSoundLoads, TheRequestsMethodAndDataGoOut) {
    const std::vector<uint8_t> mp3 = Tone();
    LoopbackServer server({{"/post.mp3", Ok(mp3)}, {"/get.mp3?a=1&b=two", Ok(mp3)}});
    ASSERT_NE(0, server.port());
    Play(Document(SoundRequest(server.Url("/post.mp3"), "POST", "a=1&b=two") +
                  SoundRequest(server.Url("/get.mp3"), "GET", "a=1&b=two")));
    ServeUntil([&] { return traces.size() >= 8; });
    std::vector<LoopbackServer::Request> requests = server.Requests();
    ASSERT_EQ(2u, requests.size()) << ::testing::PrintToString(traces);
    std::sort(requests.begin(), requests.end(),
              [](const LoopbackServer::Request& a, const LoopbackServer::Request& b) { return a.line > b.line; });
    EXPECT_EQ(0u, requests[0].line.rfind("POST /post.mp3 ", 0)) << requests[0].line;
    EXPECT_EQ("a=1&b=two", requests[0].body);
    EXPECT_NE(std::string::npos, requests[0].headers.find("application/x-www-form-urlencoded")) << requests[0].headers;
    EXPECT_EQ(0u, requests[1].line.rfind("GET /get.mp3?a=1&b=two ", 0)) << requests[1].line;
    // Both are the movie's own: nothing is refused.
    EXPECT_EQ(2, std::count(traces.begin(), traces.end(), "extract 4096")) << ::testing::PrintToString(traces);
    EXPECT_EQ(2, std::count(traces.begin(), traces.end(), "spectrum")) << ::testing::PrintToString(traces);
}

// A movie from the network may not load a local file: the load itself throws.
TEST_F(ScriptSoundLoads, ARemoteMovieLoadingALocalFileIsRefusedAtOnce) {
    const std::string local = Write("tone.mp3", Tone());
    const std::string ctor = "    from:\n" + SoundRequest(local) +
                             "        findpropstrict trace\n        pushstring \"loading\"\n"
                             "        callpropvoid trace, 1\n        returnvoid\n    to:\n"
                             "    caught:\n        getlocal0\n        pushscope\n        setlocal3\n"
                             "        findpropstrict trace\n        pushstring \"error\"\n        getlocal3\n"
                             "        getproperty errorID\n        callpropvoid trace, 2\n"
                             "        .try from from to to target caught\n";
    PlayRemote(Document(ctor));
    EXPECT_EQ((std::vector<std::string>{"error 2148"}), traces);
}

// The samples of a sound from another domain are the caller's to read only where that
// domain's policy file grants it, and only when the load asked for the policy file.
class ForeignSoundLoads : public ScriptSoundLoads, public ::testing::WithParamInterface<bool> {};

TEST_P(ForeignSoundLoads, AnotherDomainsSamplesNeedItsPolicyFile) {
    const bool policy = GetParam();
    LoopbackServer granting({{"/crossdomain.xml", Policy("127.0.0.1")}, {"/tone.mp3", Ok(Tone())}});
    ASSERT_NE(0, granting.port());
    const std::string url = "http://localhost:" + std::to_string(granting.port()) + "/tone.mp3";
    const std::vector<std::string> lines =
        policy ? std::vector<std::string>{"inaccessible false", "mixer false", "extract 4096", "spectrum"}
               : std::vector<std::string>{"inaccessible false", "mixer true", "error 2122"};
    PlayRemote(Document(SoundRequest(url, "", "", policy)));
    ServeUntil([&] { return traces.size() >= lines.size(); });
    EXPECT_EQ(lines, traces);
}

INSTANTIATE_TEST_SUITE_P(Policy, ForeignSoundLoads, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Asked" : "NotAsked"; });

// Custom headers go to another domain only where its policy file grants them; a sound whose
// headers are refused hears "securityError" 2170 and nothing is sent.
TEST_F(ScriptSoundLoads, CustomHeadersToAnotherDomainNeedTheirGrant) {
    const std::string body =
        "<cross-domain-policy><allow-access-from domain=\"127.0.0.1\"/>"
        "<allow-http-request-headers-from domain=\"127.0.0.1\" headers=\"X-Granted\"/></cross-domain-policy>";
    const std::vector<uint8_t> mp3 = Tone();
    LoopbackServer server({{"/crossdomain.xml", "HTTP/1.0 200 OK\r\nContent-Type: text/x-cross-domain-policy\r\n"
                                                "Content-Length: " +
                                                    std::to_string(body.size()) + "\r\n\r\n" + body},
                           {"/granted.mp3", Ok(mp3)},
                           {"/denied.mp3", Ok(mp3)}});
    ASSERT_NE(0, server.port());
    const std::string host = "http://localhost:" + std::to_string(server.port());
    PlayRemote(Document(SoundRequest(host + "/denied.mp3", "POST", "a=1", false, "X-Denied") +
                        SoundRequest(host + "/granted.mp3", "POST", "a=1", false, "X-Granted")));
    auto seen = [&](const std::string& line) { return std::count(traces.begin(), traces.end(), line) > 0; };
    ServeUntil([&] { return seen("security 2170") && seen("spectrum"); });
    // The granted sound plays, and the policy file read for its headers grants its data too.
    EXPECT_EQ((std::vector<std::string>{"security 2170", "inaccessible false", "mixer false", "extract 4096",
                                        "spectrum"}),
              traces);
    for (const auto& r : server.Requests()) EXPECT_EQ(std::string::npos, r.line.find("/denied.mp3")) << r.line;
    EXPECT_EQ(1u, server.CountFor("/granted.mp3"));
}

}  // namespace
