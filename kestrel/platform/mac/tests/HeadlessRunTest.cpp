#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "core/testing/LoopbackServer.h"
#include "core/testing/SanitizerNotices.h"
#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/WorkerMovies.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/platform/mac/tests/InputMovie.h"
#include "kestrel/media/tests/Id3Tags.h"
#include "kestrel/media/tests/Mp3Tone.h"
#include "kestrel/platform/mac/tests/Avm1Movies.h"
#include "kestrel/platform/mac/HeadlessRun.h"
#include "kestrel/platform/mac/MovieFile.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/OtherWritersMovies.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using swftest::Compression;
using swftest::SwfBuilder;

namespace {

struct HeadlessRunResult {
    int exitCode;
    std::string out, err;
};

// A fresh folder per test case.
class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kestrel-headless-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    using Run = HeadlessRunResult;
    // Runs the program itself, as a user would.
    Run Player(const std::string& args, const std::string& environment = "")
    {
        std::string outPath = dir_ + "/out.txt", errPath = dir_ + "/err.txt";
        std::string cmd = environment + std::string(KESTREL_PLAYER_PROGRAM) + " " + args + " >" + outPath + " 2>" + errPath;
        int status = std::system(cmd.c_str());
        Run r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Slurp(outPath);
        r.err = kestrel::testing::WithoutSanitizerNotices(Slurp(errPath));
        return r;
    }
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string dir_;
};

SwfBuilder ThreeFrames(uint8_t version = 10)
{
    SwfBuilder b(version);
    b.DefineShape(1, {0, 200, 0, 200}).PlaceObject2(1, 1).ShowFrame().ShowFrame().RemoveObject2(1).ShowFrame().End();
    return b;
}

TEST_F(HeadlessRun, PlaysEveryCompressionFromPathsAndFileUrls)
{
    struct Case {
        Compression c;
        uint8_t version;
        const char* kind;
    } cases[] = {{Compression::kNone, 10, "uncompressed"}, {Compression::kZlib, 10, "zlib-compressed"},
                 {Compression::kLzma, 13, "LZMA-compressed"}};
    for (auto& c : cases) {
        std::string path = Write(std::string("movie ") + c.kind + ".swf", ThreeFrames(c.version).Build(c.c));
        std::string url = "file://" + path;
        for (size_t at; (at = url.find(' ')) != std::string::npos;)
            url.replace(at, 1, "%20");
        for (const std::string& arg : {"'" + path + "'", "'" + url + "'"}) {
            Run r = Player("--headless --verbose " + arg);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find(std::string("SWF version ") + std::to_string(c.version) + ", " + c.kind), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("stage 550 x 400 px, frame rate 24.00 fps, 3 frames"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("frame 1: tag 2 stagDefineShape"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("frame 3: tag 28 stagRemoveObject2 (2 bytes)"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("played 3 frames; on frame 3"), std::string::npos) << r.out;
        }
    }
}

TEST_F(HeadlessRun, FrameCountOption)
{
    std::string path = Write("m.swf", ThreeFrames().Build());
    Run two = Player("--headless --verbose --frames 2 " + path);
    EXPECT_EQ(two.exitCode, 0);
    EXPECT_NE(two.out.find("played 2 frames; on frame 2"), std::string::npos) << two.out;
    EXPECT_EQ(two.out.find("stagRemoveObject2"), std::string::npos);
    Run quiet = Player("--headless " + path);
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    Run bad = Player("--headless --frames x " + path);
    EXPECT_EQ(bad.exitCode, 2);
    Run none = Player("--headless");
    EXPECT_EQ(none.exitCode, 2);
    // A movie given alone plays in a window, which needs a display.
    Run plain = Player("--verbose " + path, "env -u DISPLAY -u WAYLAND_DISPLAY ");
    EXPECT_EQ(plain.exitCode, 69);
    EXPECT_EQ(plain.out, "");
}

// With the developer file's EnableLeakFile on, the program's end writes into leaks.txt of the
// log folder how many bytes the heap still held when it went; without it, no file.
TEST_F(HeadlessRun, TheLeakFileTellsWhatTheHeapStillHeld)
{
    swftest::ActionAssembler a;
    a.Str("greeting").Str("hello").Op(0x1D);  // set a variable: the movie's script runs
    SwfBuilder b(8);
    b.DoAction(a.Bytes()).ShowFrame().ShowFrame().End();
    const std::string path = Write("scripted.swf", b.Build());
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        const std::string home = dir_ + (on ? "/on" : "/off");
        std::filesystem::create_directories(home);
        std::ofstream(home + "/qw.cfg") << "EnableLeakFile = " << (on ? 1 : 0) << "\n";
        Run r = Player("--headless --frames 2 " + path, "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME=" + home + " ");
        EXPECT_EQ(0, r.exitCode) << r.err;
        const std::string file = home + "/.config/Tallowick/Kestrel Player/Logs/leaks.txt";
        if (!on) {
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        const std::string leaks = Slurp(file);
        EXPECT_EQ(0u, leaks.find("Leaked bytes: ")) << leaks;
        EXPECT_GT(leaks.size(), 14u);
        EXPECT_EQ(std::string::npos, leaks.find_first_not_of("0123456789", 14)) << leaks;
    }
}

TEST_F(HeadlessRun, UnloadableMoviesFailWithOneLine)
{
    std::vector<uint8_t> good = ThreeFrames().Build();
    std::vector<uint8_t> lower = good;
    lower[0] = 'f';
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 30);
    std::vector<uint8_t> corrupt = ThreeFrames().Build(Compression::kZlib);
    for (size_t i = 14; i < corrupt.size(); ++i)
        corrupt[i] = uint8_t(corrupt[i] * 13 + 1);
    SwfBuilder longTag(10);
    longTag.Raw({0xBF, 0x00, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0}).ShowFrame();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "not a SWF movie"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "not a SWF movie"},
        {"lower", lower, "bad file header"},
        {"truncated", truncated, "truncated"},
        {"corrupt", corrupt, "compressed movie data is corrupt"},
        {"longtag", longTag.Build(), "movie data is corrupt"},
    };
    for (auto& c : cases) {
        std::string path = Write(std::string(c.name) + ".swf", c.bytes);
        Run r = Player("--headless " + path);
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }
    // A good movie followed by nothing, to past 4 GB (a sparse file), is refused unread.
    std::string huge = Write("huge.swf", good);
    std::filesystem::resize_file(huge, 0x100000000ull + 1);
    Run big = Player("--headless " + huge);
    EXPECT_EQ(big.exitCode, 1);
    EXPECT_NE(big.err.find("larger than 4 GB"), std::string::npos) << big.err;
    std::filesystem::remove(huge);
    Run missing = Player("--headless " + dir_ + "/none.swf");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos);
    Run remote = Player("--headless http://example.invalid/a.swf");
    EXPECT_EQ(remote.exitCode, 1);
}

// Movies as other writers lay them out play every frame they hold; a file cut short plays the
// frames that arrived, with one warning line.
TEST_F(HeadlessRun, MoviesOfOtherWritersPlayEveryFrameTheyHold)
{
    for (const writermovies::WriterMovie& m : writermovies::OtherWritersMovies()) {
        if (m.damaged)
            continue; // damage in a text record is met when the text is drawn
        Run r = Player("--headless --verbose " + Write("m.swf", m.bytes));
        EXPECT_EQ(r.exitCode, 0) << m.name << ": " << r.err;
        const std::string frames = std::to_string(m.frames);
        EXPECT_NE(r.out.find("played " + frames + " frames; on frame " + frames), std::string::npos)
            << m.name << ": " << r.out;
        if (m.endedEarly)
            EXPECT_EQ(r.err, "kestrel-player: " + dir_ + "/m.swf: the file ended early; playing the " + frames +
                                 " frames that arrived\n")
                << m.name;
        else
            EXPECT_EQ(r.err, "") << m.name;
    }
}

// Movies ffmpeg's SWF muxer writes: Sorenson video frames and an MP3 stream sound. Written to a
// pipe, the header keeps ffmpeg's placeholder file length and frame count; the same body
// compressed as "ZWS" by a general LZMA writer ends with an end marker long before that length.
TEST_F(HeadlessRun, MoviesTheFfmpegMuxerWritesPlayTheirFramesAndSound)
{
    const std::string written = dir_ + "/ffmpeg.swf";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi "
                                "-i sine=frequency=440:sample_rate=22050 -t 2 -c:v flv1 -c:a libmp3lame -ar 22050 "
                                "-f swf - > " + written;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(written, std::ios::binary);
    const std::vector<uint8_t> plain{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(plain.size(), 8u);
    ASSERT_EQ(std::string(plain.begin(), plain.begin() + 3), "FWS");
    std::vector<uint8_t> lzma(plain.begin(), plain.begin() + 8);
    lzma[0] = 'Z';
    lzma[3] = std::max<uint8_t>(lzma[3], 13);
    const std::vector<uint8_t> packed =
        swftest::CompressBody(std::vector<uint8_t>(plain.begin() + 8, plain.end()), Compression::kLzmaEndMark);
    lzma.insert(lzma.end(), packed.begin(), packed.end());
    for (const auto& [name, bytes] : {std::pair{"ffmpeg", plain}, std::pair{"ffmpeg as ZWS", lzma}}) {
        SCOPED_TRACE(name);
        const std::string wav = dir_ + "/mix.wav";
        std::filesystem::remove(wav);
        Run r = Player("--headless --verbose --sound-out " + wav + " " + Write("m.swf", bytes));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("played 20 frames; on frame 20"), std::string::npos) << r.out;
        const std::vector<int16_t> mix = avm1movies::WaveSamples(wav);
        ASSERT_FALSE(mix.empty());
        EXPECT_GT(mp3tone::Rms(mix, 0, mix.size()), 1000);
    }
}

// What scripts read of such a movie follows what arrived: the bytes of the file, and the frames
// it holds, however its header counts them.
TEST_F(HeadlessRun, AScriptReadsTheBytesAndFramesThatArrived)
{
    kestrel_api_test::MovieSpec spec;
    spec.frames = 3;
    const std::string info = "        getlocal0\n        getproperty loaderInfo\n";
    spec.source = kestrel_api_test::DocumentSource(
        "        findpropstrict trace\n" + info + "        getproperty bytesLoaded\n" + info +
        "        getproperty bytesTotal\n        getlocal0\n        getproperty framesLoaded\n        getlocal0\n"
        "        getproperty totalFrames\n        callpropvoid trace, 4\n");
    std::vector<uint8_t> bytes = kestrel_api_test::BuildMovie(spec);
    // A placeholder length and a frame count of 0, as a video muxer writes them.
    const uint32_t placeholder = 104857600;
    for (int i = 0; i < 4; ++i)
        bytes[size_t(4 + i)] = uint8_t(placeholder >> (8 * i));
    const size_t rect = (5 + 4 * (bytes[8] >> 3) + 7) / 8;
    bytes[8 + rect + 2] = bytes[8 + rect + 3] = 0;
    Run r = Player("--headless --verbose " + Write("m.swf", bytes));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string size = std::to_string(bytes.size());
    EXPECT_NE(r.out.find(size + " " + size + " 3 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("played 3 frames; on frame 3"), std::string::npos) << r.out;
}

TEST_F(HeadlessRun, PlaysAMovieTheAssemblerWrote)
{
    std::string path = dir_ + "/abc.swf";
    std::string cmd = std::string(ABCASM_PROGRAM) + " " + ABCASM_SAMPLE + " --swf " + path + " --main-class Shape";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Run r = Player("--headless --verbose " + path);
    // The sample's block does not verify: the error is traced and halts the movie.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("VerifyError: Error #1107"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("a script error halted the movie"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("tag 69 stagFileAttributes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tag 82 stagDoABC2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tag 76 stagSymbolClass"), std::string::npos) << r.out;
}

TEST_F(HeadlessRun, WritesTheTraceOutputOfAMovieLineByLine)
{
    // A document class whose constructor traces two lines, one with a line break inside.
    std::string source = dir_ + "/doc.abs";
    std::ofstream(source) << kestrel_api_test::DocumentSource(
        "        findpropstrict trace\n        pushstring \"made\"\n        pushint 42\n        callpropvoid trace, 2\n"
        "        findpropstrict trace\n        pushstring \"two\\nlines\"\n        callpropvoid trace, 1\n",
        "", "", "\"kestrel.display\"::Sprite");
    std::string path = dir_ + "/doc.swf";
    std::string cmd = std::string(ABCASM_PROGRAM) + " " + source + " --swf " + path + " --main-class Main -o " +
                      dir_ + "/doc.abc";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Run r = Player("--headless " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "made 42\ntwo\nlines\n");
}

// Frame 1's script reads a property of null: the error and its stack are written as trace
// lines, its clip stops (frame 2's script does not run) and the frames go on.
TEST_F(HeadlessRun, WritesAnUncaughtErrorAndPlaysOn)
{
    const std::string ctor = "        getlocal0\n        pushstring \"exitFrame\"\n        getlocal0\n"
                             "        getproperty onExit\n        callpropvoid addEventListener, 2\n";
    std::string frameScripts;
    for (int frame : {0, 1})
        frameScripts += "        getlocal0\n        pushbyte " + std::to_string(frame) +
                        "\n        getlocal0\n        getproperty f" + std::to_string(frame + 1) +
                        "\n        callpropvoid addFrameScript, 2\n";
    const std::string members = R"(    method onExit(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "exit"
        callpropvoid trace, 1
        returnvoid
    }
    method f1() : void {
        getlocal0
        pushscope
        pushnull
        getproperty foo
        pop
        returnvoid
    }
    method f2() : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "frame 2"
        callpropvoid trace, 1
        returnvoid
    }
)";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor + frameScripts, members);
    spec.frames = 2;
    Run r = Player("--headless --frames 2 " + Write("uncaught.swf", kestrel_api_test::BuildMovie(spec)));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
                     "\tat Main/f1()\nexit\nexit\n");
}

// Each frame of the player's clock: the timelines advance, then "enterFrame" (its listeners see
// the frame just entered), "frameConstructed", the frame script and "exitFrame".
TEST_F(HeadlessRun, FrameEventsSeeTheFrameTheTimelinesEntered)
{
    using kestrel_api_test::Str;
    using kestrel_api_test::Trace;
    std::string ctor, members;
    for (const char* type : {"enterFrame", "frameConstructed", "exitFrame"}) {
        ctor += "        getlocal0\n" + Str(type) + "        getlocal0\n        getproperty on" + type +
                "\n        callpropvoid addEventListener, 2\n";
        members += std::string("    method on") + type + "(e:*) : void {\n        getlocal0\n        pushscope\n" +
                   "        findpropstrict trace\n" + Str(type) +
                   "        getlocal0\n        getproperty currentFrame\n        callpropvoid trace, 2\n"
                   "        returnvoid\n    }\n";
    }
    for (int frame : {2, 3}) {
        const std::string name = "f" + std::to_string(frame);
        ctor += "        getlocal0\n        pushbyte " + std::to_string(frame - 1) + "\n        getlocal0\n" +
                "        getproperty " + name + "\n        callpropvoid addFrameScript, 2\n";
        members += "    method " + name + "() : void {\n        getlocal0\n        pushscope\n" +
                   Trace(Str(("frame " + std::to_string(frame)).c_str())) + "        returnvoid\n    }\n";
    }
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor, members);
    spec.frames = 3;
    Run r = Player("--headless --frames 3 " + Write("order.swf", kestrel_api_test::BuildMovie(spec)));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The first frame began before the document object existed: it hears no enterFrame.
    EXPECT_EQ(r.out, "frameConstructed 1\nexitFrame 1\n"
                     "enterFrame 2\nframeConstructed 2\nframe 2\nexitFrame 2\n"
                     "enterFrame 3\nframeConstructed 3\nframe 3\nexitFrame 3\n");
}

// A movie that starts a worker from bytes it holds: the worker's answer reaches the main
// movie, both write to the same output, and the player ends once the worker has.
TEST_F(HeadlessRun, WritesTheTraceOutputOfActionScript2Frames)
{
    swftest::ActionAssembler first, second;
    first.Str("hello").Op(0x26).Int(1).Int(2).Op(0x47).Op(0x26);
    second.Str("bye").Op(0x26).Op(0x07);
    SwfBuilder b(6);
    b.DoAction(first.Bytes()).ShowFrame().DoAction(second.Bytes()).ShowFrame().ShowFrame().End();
    std::string path = Write("as2.swf", b.Build());
    Run r = Player("--headless " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "hello\n3\nbye\n");
}

// A movie that unloads level 0 ends the run: the unload is served with the next frame's
// requests, and nothing is left to play after it.
TEST_F(HeadlessRun, UnloadingLevelZeroEndsThePlay)
{
    swftest::ActionAssembler first;
    first.Str("one").Op(0x26).Str("").Str("_level0").Op(avm1::kActionGetURL2, {0});
    SwfBuilder b(6);
    b.DoAction(first.Bytes()).ShowFrame();
    for (const char* text : {"two", "three", "four"}) {
        swftest::ActionAssembler later;
        later.Str(text).Op(0x26);
        b.DoAction(later.Bytes()).ShowFrame();
    }
    b.End();
    Run r = Player("--headless --frames 50 " + Write("gone.swf", b.Build()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "one\ntwo\n");
}

// A shared object that one run of the player stores, the next run reads: the player writes it
// under the user's data folder when it ends.
std::vector<uint8_t> ProgressMovie()
{
    swftest::ActionAssembler a;
    // so = SharedObject.getLocal("progress"); trace(so.data.seen); so.data.seen = "yes";
    a.Str("so").Str("progress").Int(1).GetVar("SharedObject").Str("getLocal").Op(0x52).Op(0x1D);
    a.GetVar("so").Str("data").Op(0x4E).Str("seen").Op(0x4E).Op(0x26);
    a.GetVar("so").Str("data").Op(0x4E).Str("seen").Str("yes").Op(0x4F);
    SwfBuilder b(8);
    b.DoAction(a.Bytes()).ShowFrame().End();
    return b.Build();
}

// What two runs of the progress movie trace, the user's data and the machine's configuration
// in the test's folder.
std::vector<std::string> TwoProgressRuns(const std::string& dir,
                                         const std::function<HeadlessRunResult(const std::string&)>& player)
{
    const std::string environment = "XDG_DATA_HOME='" + dir + "/data' XDG_CONFIG_DIRS='" + dir + "/etc' ";
    std::vector<std::string> outs;
    for (int i = 0; i < 2; ++i) {
        HeadlessRunResult r = player(environment);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        outs.push_back(r.out);
    }
    return outs;
}

TEST_F(HeadlessRun, SharedObjectsOutliveTheRun)
{
    const std::string path = Write("progress.swf", ProgressMovie());
    EXPECT_EQ(TwoProgressRuns(dir_, [&](const std::string& env) { return Player("--headless " + path, env); }),
              (std::vector<std::string>{"undefined\n", "yes\n"}));
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ + "/data/Tallowick/Kestrel Player"))
        files += e.path().filename() == "progress.sol";
    EXPECT_EQ(files, 1);
}

// An ActionScript 3 movie and the ActionScript 1 and 2 movie it loads open the same shared
// object: they are views of one stored object, so the file the player keeps holds what each
// stored, whichever writes last. The root traces what it finds, stores "one" (written when the
// player ends) and loads the child, which sees "one" at once, stores "two" and flushes.
std::vector<uint8_t> BothLanguagesRoot()
{
    namespace so = kestrel_api_test::bitmap_script;
    using kestrel_api_test::Str;
    const std::string data = so::Get(2, "data");
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        so::Store(2, "        getlex \"kestrel.net\"::SharedObject\n" + Str("both") + Str("/") +
                         "        callproperty getLocal, 2\n") +
        kestrel_api_test::Trace(Str("root ") + data + "        getproperty fromAs3\n        add\n" + Str(" ") +
                                "        add\n" + data + "        getproperty fromAvm1\n        add\n") +
        data + Str("one") + "        setproperty fromAs3\n" +
        "        findpropstrict \"kestrel.display\"::Loader\n"
        "        constructprop \"kestrel.display\"::Loader, 0\n        coerce_a\n        setlocal1\n"
        "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n        getlocal1\n"
        "        findpropstrict \"kestrel.net\"::URLRequest\n" +
        Str("child.swf") + "        constructprop \"kestrel.net\"::URLRequest, 1\n        callpropvoid load, 1\n");
    return kestrel_api_test::BuildMovie(spec);
}

std::vector<uint8_t> BothLanguagesChild()
{
    swftest::ActionAssembler a;
    // so = SharedObject.getLocal("both", "/"); so.data.fromAvm1 = "two";
    // trace("child " + so.data.fromAs3 + " " + so.flush()); stop();
    a.Str("so").Str("/").Str("both").Int(2).GetVar("SharedObject").Str("getLocal").Op(0x52).Op(0x1D);
    a.GetVar("so").Str("data").Op(0x4E).Str("fromAvm1").Str("two").Op(0x4F);
    a.Str("child ").GetVar("so").Str("data").Op(0x4E).Str("fromAs3").Op(0x4E).Op(0x47).Str(" ").Op(0x47);
    a.Int(0).GetVar("so").Str("flush").Op(0x52).Op(0x47).Op(0x26).Op(0x07);
    SwfBuilder b(8);
    b.DoAction(a.Bytes()).ShowFrame().ShowFrame().End();
    return b.Build();
}

TEST_F(HeadlessRun, BothLanguagesOpenOneSharedObject)
{
    const std::string root = Write("root.swf", BothLanguagesRoot());
    Write("child.swf", BothLanguagesChild());
    EXPECT_EQ(TwoProgressRuns(dir_, [&](const std::string& env) { return Player("--headless --frames 40 " + root, env); }),
              (std::vector<std::string>{"root undefined undefined\nchild one true\n", "root one two\nchild one true\n"}));
}

// An ActionScript 3 movie stores values of every kind; then, alone in a player of its own, an
// ActionScript 1 and 2 movie reads them from the file the first one wrote, changes one and
// flushes; then the ActionScript 3 movie finds everything again, the values the older language
// has no form for (a byte array, a vector, a dictionary) as they were.
namespace mixed_store {

namespace so = kestrel_api_test::bitmap_script;
using kestrel_api_test::Str;
using kestrel_api_test::Trace;

std::string Open()
{
    return so::Store(2, "        getlex \"kestrel.net\"::SharedObject\n" + Str("mixed") + Str("/") +
                            "        callproperty getLocal, 2\n");
}
std::string Member(const char* name) { return so::Get(2, "data") + "        getproperty " + name + "\n"; }
std::string SetMember(const char* name, const std::string& value)
{
    return so::Get(2, "data") + value + "        setproperty " + name + "\n";
}
const char kIndex[] = "        setproperty MultinameL([PackageNamespace(\"\")])\n";
const char kIntVector[] = "        getlex \"__AS3__.vec\"::Vector\n        getlex int\n        applytype 1\n";
const char kObjectVector[] = "        getlex \"__AS3__.vec\"::Vector\n        getlex Object\n        applytype 1\n";
const char kPointAlias[] = "        findpropstrict \"kestrel.net\"::registerClassAlias\n        pushstring \"pt\"\n"
                           "        getlex \"kestrel.geom\"::Point\n"
                           "        callpropvoid \"kestrel.net\"::registerClassAlias, 2\n";

std::vector<uint8_t> As3Movie(const std::string& ctor)
{
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor);
    return kestrel_api_test::BuildMovie(spec);
}

std::vector<uint8_t> Writer()
{
    const std::string temp = so::Local("getlocal", 3);
    return As3Movie(
        Open() + SetMember("n", so::Int(5)) + SetMember("d", so::Num(1.5)) + SetMember("s", Str("text")) +
        SetMember("t", so::Bool(true)) + SetMember("z", so::Null()) +
        SetMember("when", so::Construct("Date", so::Num(86400000), 1)) +
        SetMember("list", so::Int(1) + Str("two") + "        newarray 2\n") +
        so::Store(3, Str("e") + "        newarray 1\n") + so::Set(3, "k", Str("v")) + SetMember("assoc", temp) +
        SetMember("obj", Str("a") + so::Int(7) + Str("inner") + Str("b") + Str("c") + "        newobject 1\n" +
                             "        newobject 2\n") +
        SetMember("same", Member("obj")) + SetMember("x", so::Construct("XML", Str("<a>x</a>"), 1)) +
        so::Store(3, so::Construct("\"kestrel.utils\"::ByteArray", "", 0)) +
        so::Void(3, "writeByte", so::Int(7), 1) + so::Void(3, "writeByte", so::Int(8), 1) +
        SetMember("bytes", temp) +
        so::Store(3, kIntVector + so::Int(2) + "        construct 1\n") + temp + so::Int(0) + so::Int(3) + kIndex +
        temp + so::Int(1) + so::Int(4) + kIndex + SetMember("vec", temp) +
        so::Store(3, so::Construct("\"kestrel.utils\"::Dictionary", "", 0)) + so::Set(3, "dk", so::Int(1)) +
        SetMember("dict", temp) +
        // "shared" is written first here, then named by reference in the holder and its dictionary.
        SetMember("tag", Str("shared")) + so::Store(3, so::Construct("\"kestrel.utils\"::ByteArray", "", 0)) +
        so::Void(3, "writeByte", so::Int(9), 1) +
        SetMember("holder", Str("label") + Str("shared") + Str("b") + temp + "        newobject 2\n") +
        so::Store(3, so::Construct("\"kestrel.utils\"::Dictionary", "", 0)) + so::Set(3, "shared", so::Int(6)) +
        Member("holder") + temp + "        setproperty d\n" + kPointAlias +
        SetMember("pt", so::Construct("\"kestrel.geom\"::Point", so::Int(3) + so::Int(4), 2)) +
        SetMember("xdoc", so::Construct("\"kestrel.xml\"::XMLDocument", Str("<r k='1'/>"), 1)) +
        // A vector holding an object that names the vector: kept by the other layer with its cycle.
        so::Store(3, kObjectVector + so::Int(1) + "        construct 1\n") + temp + so::Int(0) + Str("back") + temp +
        "        newobject 1\n" + kIndex + SetMember("cyc", temp) + Trace(so::Call(2, "flush", "", 0)));
}

std::vector<uint8_t> Reader()
{
    auto is = [](const char* name, const std::string& type) { return Trace(Member(name) + type + "        istypelate\n"); };
    // The alias is known before the data is read.
    return As3Movie(
        kPointAlias + Open() + Trace(Member("n")) + Trace(Member("d")) + Trace(Member("s")) + Trace(Member("t")) +
        Trace(Member("z")) + Trace(Member("when") + "        callproperty getTime, 0\n") + Trace(Member("list")) +
        Trace(Member("assoc")) + Trace(Member("assoc") + "        getproperty k\n") +
        Trace(Member("obj") + "        getproperty a\n") +
        Trace(Member("obj") + "        getproperty inner\n        getproperty b\n") +
        Trace(Member("same") + Member("obj") + "        strictequals\n") +
        Trace(Member("x") + "        callproperty toXMLString, 0\n") +
        is("bytes", "        getlex \"kestrel.utils\"::ByteArray\n") +
        Trace(Member("bytes") + "        getproperty length\n") +
        Trace(Member("bytes") + so::Int(1) + "        getproperty MultinameL([PackageNamespace(\"\")])\n") +
        is("vec", kIntVector) + Trace(Member("vec")) + is("dict", "        getlex \"kestrel.utils\"::Dictionary\n") +
        Trace(Member("dict") + "        getproperty dk\n") + Trace(Member("holder") + "        getproperty label\n") +
        Trace(Member("holder") + "        getproperty b\n        getlex \"kestrel.utils\"::ByteArray\n        istypelate\n") +
        Trace(Member("holder") + "        getproperty b\n        getproperty length\n") +
        Trace(Member("holder") + "        getproperty d\n        getproperty shared\n") +
        is("pt", "        getlex \"kestrel.geom\"::Point\n") + Trace(Member("pt") + "        getproperty x\n") +
        Trace(Member("tag")) + is("xdoc", "        getlex \"kestrel.xml\"::XMLDocument\n") +
        Trace(Member("xdoc") + "        callproperty toString, 0\n") +
        Trace(Member("cyc") + so::Int(0) + "        getproperty MultinameL([PackageNamespace(\"\")])\n" +
              "        getproperty back\n" + Member("cyc") + "        strictequals\n"));
}

// Traces what it finds, stores a string of its own in "s" and flushes.
std::vector<uint8_t> Avm1Movie()
{
    swftest::ActionAssembler a;
    a.Str("so").Str("/").Str("mixed").Int(2).GetVar("SharedObject").Str("getLocal").Op(0x52).Op(0x1D);
    auto member = [&](const char* name) { a.GetVar("so").Str("data").Op(0x4E).Str(name).Op(0x4E); };
    for (const char* name : {"n", "d", "s", "t", "z", "list", "assoc"}) {
        member(name);
        a.Op(0x26);
    }
    a.Int(0);
    member("when");
    a.Str("getTime").Op(0x52).Op(0x26);
    member("assoc");
    a.Str("k").Op(0x4E).Op(0x26);
    member("obj");
    a.Str("a").Op(0x4E).Op(0x26);
    member("obj");
    a.Str("inner").Op(0x4E).Str("b").Op(0x4E).Op(0x26);
    member("same");
    member("obj");
    a.Op(0x66).Op(0x26);
    for (const char* name : {"x", "bytes", "vec", "dict"}) {
        member(name);
        a.Op(0x26);
    }
    member("holder");
    a.Str("label").Op(0x4E).Op(0x26);
    member("holder");
    a.Str("b").Op(0x4E).Op(0x26);
    member("pt");
    a.Str("x").Op(0x4E).Op(0x26);
    member("tag");
    a.Op(0x26);
    a.GetVar("so").Str("data").Op(0x4E).Str("s").Str("changed").Op(0x4F);
    member("holder");
    a.Str("label").Str("relabelled").Op(0x4F);
    a.Int(0).GetVar("so").Str("flush").Op(0x52).Op(0x26).Op(0x07);
    SwfBuilder b(8);
    b.DoAction(a.Bytes()).ShowFrame().ShowFrame().End();
    return b.Build();
}

}  // namespace mixed_store

TEST_F(HeadlessRun, AnActionScript2MovieReadsAndKeepsWhatActionScript3Stored)
{
    const std::string environment = "XDG_DATA_HOME='" + dir_ + "/data' XDG_CONFIG_DIRS='" + dir_ + "/etc' ";
    auto run = [&](const char* name, const std::vector<uint8_t>& movie) {
        Run r = Player("--headless --frames 3 " + Write(name, movie), environment);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    };
    EXPECT_EQ(run("writer.swf", mixed_store::Writer()), "flushed\n");
    EXPECT_EQ(run("avm1.swf", mixed_store::Avm1Movie()),
              "5\n1.5\ntext\ntrue\nnull\n1,two\ne\n86400000\nv\n7\nc\ntrue\n<a>x</a>\nundefined\nundefined\n"
              "undefined\nshared\nundefined\n3\nshared\ntrue\n");
    EXPECT_EQ(run("reader.swf", mixed_store::Reader()),
              "5\n1.5\nchanged\ntrue\nnull\n86400000\n1,two\ne\nv\n7\nc\ntrue\n<a>x</a>\ntrue\n2\n8\ntrue\n3,4\n"
              "true\n1\nrelabelled\ntrue\n1\n6\ntrue\n3\nshared\ntrue\n<r k=\"1\" />\ntrue\n");
}

// Both movies flush the one shared object they share: the ActionScript 3 root stores "one" and
// flushes before it loads the child, the child stores "two" and flushes, and the root, at the
// end of each frame, looks for the child's value in its own data; once it is there it flushes
// again. Neither flush may drop the other's value: the file holds both, and so do both movies'
// data in the next run (where the root finds the child's value at its first frame, from the file).
std::vector<uint8_t> BothLanguagesFlushRoot()
{
    namespace so = kestrel_api_test::bitmap_script;
    using kestrel_api_test::Str;
    const std::string open = "        getlex \"kestrel.net\"::SharedObject\n" + Str("both") + Str("/") +
                             "        callproperty getLocal, 2\n";
    const std::string data = so::Get(2, "data");
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        so::Store(2, open) +
            kestrel_api_test::Trace(Str("root ") + data + "        getproperty fromAs3\n        add\n" + Str(" ") +
                                    "        add\n" + data + "        getproperty fromAvm1\n        add\n") +
            data + Str("one") + "        setproperty fromAs3\n" +
            kestrel_api_test::Trace(Str("root flush ") + so::Local("getlocal", 2) +
                                    "        callproperty flush, 0\n        add\n") +
            "        findpropstrict \"kestrel.display\"::Loader\n"
            "        constructprop \"kestrel.display\"::Loader, 0\n        coerce_a\n        setlocal1\n"
            "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n        getlocal1\n"
            "        findpropstrict \"kestrel.net\"::URLRequest\n" +
            Str("child.swf") + "        constructprop \"kestrel.net\"::URLRequest, 1\n        callpropvoid load, 1\n" +
            "        getlocal0\n" + Str("exitFrame") +
            "        getlocal0\n        getproperty onExit\n        callpropvoid addEventListener, 2\n",
        "    method onExit(e:*) : void {\n        getlocal0\n        pushscope\n" + open +
            "        coerce_a\n        setlocal2\n" + data +
            "        getproperty fromAvm1\n        pushundefined\n        ifstrictne SEEN\n        returnvoid\n"
            "SEEN:\n" +
            kestrel_api_test::Trace(Str("root sees ") + data + "        getproperty fromAvm1\n        add\n" +
                                    Str(" ") + "        add\n" + so::Local("getlocal", 2) +
                                    "        callproperty flush, 0\n        add\n") +
            "        getlocal0\n" + Str("exitFrame") +
            "        getlocal0\n        getproperty onExit\n        callpropvoid removeEventListener, 2\n"
            "        returnvoid\n    }\n");
    return kestrel_api_test::BuildMovie(spec);
}

TEST_F(HeadlessRun, BothLanguagesFlushOneSharedObjectWithoutLoss)
{
    const std::string root = Write("root.swf", BothLanguagesFlushRoot());
    Write("child.swf", BothLanguagesChild());
    const std::vector<std::string> runs =
        TwoProgressRuns(dir_, [&](const std::string& env) { return Player("--headless --frames 40 " + root, env); });
    EXPECT_EQ(runs, (std::vector<std::string>{
                        "root undefined undefined\nroot flush flushed\nchild one true\nroot sees two flushed\n",
                        "root one two\nroot flush flushed\nroot sees two flushed\nchild one true\n"}));
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ + "/data/Tallowick/Kestrel Player")) {
        if (e.path().filename() != "both.sol") continue;
        ++files;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(bytes.find("fromAs3"), std::string::npos);
        EXPECT_NE(bytes.find("fromAvm1"), std::string::npos);
    }
    EXPECT_EQ(files, 1) << "one stored object, one file";
}

// An ActionScript 3 movie that loads an ActionScript 1 and 2 movie: within a frame the older
// language's frame actions run after "enterFrame" and before the newer language's frame work
// (its frame scripts and "exitFrame").
std::vector<uint8_t> MixedFramesRoot()
{
    using kestrel_api_test::Str;
    std::string ctor, members;
    for (const char* type : {"enterFrame", "exitFrame"}) {
        ctor += "        getlocal0\n" + Str(type) + "        getlocal0\n        getproperty on" + type +
                "\n        callpropvoid addEventListener, 2\n";
        members += std::string("    method on") + type + "(e:*) : void {\n        getlocal0\n        pushscope\n" +
                   kestrel_api_test::Trace(Str(type)) + "        returnvoid\n    }\n";
    }
    ctor += "        findpropstrict \"kestrel.display\"::Loader\n"
            "        constructprop \"kestrel.display\"::Loader, 0\n        coerce_a\n        setlocal1\n"
            "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n        getlocal1\n"
            "        findpropstrict \"kestrel.net\"::URLRequest\n" +
            Str("child.swf") + "        constructprop \"kestrel.net\"::URLRequest, 1\n        callpropvoid load, 1\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor, members);
    return kestrel_api_test::BuildMovie(spec);
}

TEST_F(HeadlessRun, OlderLanguageFrameActionsRunBeforeTheNewerLanguagesFrameWork)
{
    SwfBuilder child(8);
    for (const char* text : {"child 1", "child 2", "child 3"}) {
        swftest::ActionAssembler a;
        a.Str(text).Op(0x26);
        if (std::string(text) == "child 3") a.Op(0x07);
        child.DoAction(a.Bytes()).ShowFrame();
    }
    child.End();
    Write("child.swf", child.Build());
    Run r = Player("--headless --frames 12 " + Write("root.swf", MixedFramesRoot()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The child's first frame may run as its load ends, between frames; its later frames run
    // with the root's.
    for (const char* later : {"child 2", "child 3"}) {
        auto at = std::find(lines.begin(), lines.end(), later);
        ASSERT_NE(at, lines.end()) << r.out;
        auto root = std::find_if(std::make_reverse_iterator(at), lines.rend(),
                                 [](const std::string& line) { return line.rfind("child", 0) != 0; });
        ASSERT_NE(root, lines.rend()) << r.out;
        EXPECT_EQ(*root, "enterFrame") << later << " in\n" << r.out;
    }
}

// The machine's administrator allows no local storage: nothing is kept from one run to the next.
TEST_F(HeadlessRun, TheAdministratorsStorageLimitHolds)
{
    std::filesystem::create_directories(dir_ + "/etc/Tallowick");
    std::ofstream(dir_ + "/etc/Tallowick/qws.cfg") << "# no local storage\nLocalStorageLimit = 1\n";
    const std::string path = Write("progress.swf", ProgressMovie());
    EXPECT_EQ(TwoProgressRuns(dir_, [&](const std::string& env) { return Player("--headless " + path, env); }),
              (std::vector<std::string>{"undefined\n", "undefined\n"}));
}

TEST_F(HeadlessRun, TheRootMovieReadsThePlayersVersionFromItsVariable)
{
    swftest::ActionAssembler a;
    a.GetVar("$version").Op(0x26);
    SwfBuilder b(5);
    b.DoAction(a.Bytes()).ShowFrame().End();
    Run r = Player("--headless " + Write("version.swf", b.Build()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "MAC 32,0,0,371\n");
}

TEST_F(HeadlessRun, TheMovieKnowsItsUrlAndTheVariablesOfItsQuery)
{
    swftest::ActionAssembler a;
    a.GetVar("who").Op(0x26).GetVar("_url").Op(0x26);
    SwfBuilder b(6);
    b.DoAction(a.Bytes()).ShowFrame().End();
    std::string path = Write("who.swf", b.Build());
    Run r = Player("--headless 'file://" + path + "?who=kes%20trel'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "kes trel\nfile://" + path + "?who=kes%20trel\n");
    // The variables given with --vars follow the query's.
    r = Player("--headless --vars 'who=page' 'file://" + path + "?who=kes%20trel'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "page\nfile://" + path + "?who=kes%20trel\n");
    // A path is made a URL; what would read as a query stays part of the name.
    std::string odd = Write("who?who=x.swf", b.Build());
    r = Player("--headless '" + odd + "'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "undefined\nfile://" + dir_ + "/who%3Fwho=x.swf\n");
}

// A movie on a server comes through the player's own streams and plays in the remote sandbox;
// a refusal is one line.
TEST_F(HeadlessRun, PlaysAMovieFromAServer)
{
    swftest::ActionAssembler a;
    a.GetVar("_url").Op(0x26);
    a.GetVar("System").Str("security").Op(avm1::kActionGetMember).Str("sandboxType").Op(avm1::kActionGetMember).Op(0x26);
    SwfBuilder b(8);
    b.DoAction(a.Bytes()).ShowFrame().End();
    LoopbackServer server({{"/movie.swf", Ok(b.Build())}});
    ASSERT_NE(server.port(), 0);
    const std::string url = server.Url("/movie.swf"), missing = server.Url("/none.swf");
    Run r = Player("--headless " + url);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, url + "\nremote\n");
    r = Player("--headless " + missing);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "kestrel-player: " + missing + ": the server answered 404 (Not Found)\n");
}

// The variables given with --vars reach an ActionScript 3 movie's parameters.
TEST_F(HeadlessRun, TheVariablesGivenToThePlayerReachTheMovie)
{
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        "        findpropstrict trace\n        getlocal0\n        getproperty loaderInfo\n"
        "        getproperty parameters\n        getproperty who\n        callpropvoid trace, 1\n",
        "", "", "\"kestrel.display\"::Sprite");
    const std::string path = Write("doc.swf", kestrel_api_test::BuildMovie(spec));
    Run r = Player("--headless --vars 'who=kes%20trel' " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "kes trel\n");
}

TEST_F(HeadlessRun, ScriptsDuplicateClips)
{
    // src.duplicateMovieClip("copy", 1); trace(copy._name); trace(copy._x)
    swftest::ActionAssembler a;
    a.Int(1).Str("copy").Int(2).GetVar("src").Str("duplicateMovieClip").Op(0x52).Op(0x17);
    a.GetVar("copy").Str("_name").Op(0x4E).Op(0x26).GetVar("copy").Str("_x").Op(0x4E).Op(0x26);
    SwfBuilder inner(6);
    inner.ShowFrame();
    SwfBuilder b(6);
    std::string name = "src";
    swftest::Matrix m;
    m.tx = 300;
    b.DefineSprite(7, inner).PlaceObject2(1, 7, &m, &name).DoAction(a.Bytes()).ShowFrame().End();
    std::string path = Write("copies.swf", b.Build());
    Run r = Player("--headless " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "copy\n15\n");
}

// Intervals and timeouts fire on the player's clock between the movie's frames; the last
// frame reports what they did, however many frames each firing took.
TEST_F(HeadlessRun, ScriptTimersFireAndStop)
{
    using namespace avm1;
    using swftest::ActionAssembler;
    auto callFunction = [](ActionAssembler& a, int argc, const char* name) {
        a.Int(argc).Str(name).Op(kActionCallFunction);
    };
    // function tick(a, b) { n = n + 1; if (n == 3) clearInterval(id); last = a + b; }
    ActionAssembler tick;
    tick.Str("n").GetVar("n").Int(1).Op(kActionAdd2).Op(kActionSetVariable);
    tick.GetVar("n").Int(3).Op(kActionEquals2).Op(kActionNot).If("keep");
    tick.GetVar("id");
    callFunction(tick, 1, "clearInterval");
    tick.Op(kActionPop).Label("keep");
    tick.Str("last").GetVar("a").GetVar("b").Op(kActionAdd2).Op(kActionSetVariable);
    ActionAssembler once;
    once.Str("once").GetVar("once").Int(1).Op(kActionAdd2).Op(kActionSetVariable);
    // o.m = function (p) { m = m + p; clearInterval(k); }
    ActionAssembler method;
    method.Str("m").GetVar("m").GetVar("p").Op(kActionAdd2).Op(kActionSetVariable).GetVar("k");
    callFunction(method, 1, "clearInterval");
    method.Op(kActionPop);

    ActionAssembler start;
    start.Str("n").Int(0).Op(kActionSetVariable).Str("once").Int(0).Op(kActionSetVariable);
    start.Str("m").Str("").Op(kActionSetVariable);
    start.Str("tick").DefineFunction("", {"a", "b"}, tick).Op(kActionSetVariable);
    start.Str("id").Str("y").Str("x").Int(20).GetVar("tick");
    callFunction(start, 4, "setInterval");
    start.Op(kActionSetVariable);
    start.Int(30).DefineFunction("", {}, once);
    callFunction(start, 2, "setTimeout");
    start.Op(kActionPop);
    start.Str("o").Int(0).Str("Object").Op(kActionNewObject).Op(kActionSetVariable);
    start.GetVar("o").Str("m").DefineFunction("", {"p"}, method).Op(kActionSetMember);
    start.Str("k").Str("q").Int(10).Str("m").GetVar("o");
    callFunction(start, 4, "setInterval");
    start.Op(kActionSetVariable);
    // Bad calls make no timer.
    start.Int(5);
    callFunction(start, 1, "setInterval");
    start.Trace();
    start.Int(5).Str("nothing");
    callFunction(start, 2, "setInterval");
    start.Trace();

    ActionAssembler report;
    report.GetVar("n").Trace().GetVar("once").Trace().GetVar("m").Trace().GetVar("last").Trace();

    SwfBuilder b(6);
    b.DoAction(start.Bytes()).ShowFrame();
    // 24 frames a second: the last frame comes a second later at the earliest.
    for (int i = 0; i < 23; ++i)
        b.ShowFrame();
    b.DoAction(report.Bytes()).ShowFrame().End();
    std::string path = Write("timers.swf", b.Build());
    Run r = Player("--headless " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "undefined\nundefined\n3\n1\nq\nxy\n");
}

// A timer that falls due at a frame runs once the frame is shown and before the frame's own
// script: each tick traces the frame it came in ("t5"), each frame script its frame ("f5").
TEST_F(HeadlessRun, TimersDueAtAFrameRunBeforeItsScript)
{
    using namespace avm1;
    using swftest::ActionAssembler;
    auto traceFrame = [](ActionAssembler& a, const char* prefix) {
        a.Str(prefix).Str("").Int(4).Op(kActionGetProperty).Op(kActionStringAdd).Trace();
    };
    ActionAssembler tick;
    traceFrame(tick, "t");
    ActionAssembler start;
    // Slower than the frames: such a timer is served with the frames only.
    start.Int(150).DefineFunction("", {}, tick).Int(2).Str("setInterval").Op(kActionCallFunction).Op(kActionPop);
    ActionAssembler frame;
    traceFrame(frame, "f");

    SwfBuilder b(6, {0, 11000, 0, 8000}, 10 << 8);
    b.DoAction(start.Bytes()).ShowFrame();
    for (int i = 2; i <= 8; ++i)
        b.DoAction(frame.Bytes()).ShowFrame();
    b.End();
    std::string path = Write("framed-timer.swf", b.Build());
    Run r = Player("--headless " + path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    int ticksWithScripts = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i][0] != 't')
            continue;
        const auto script = std::find(lines.begin(), lines.end(), "f" + lines[i].substr(1));
        if (script == lines.end())
            continue;
        ++ticksWithScripts;
        EXPECT_GT(script - lines.begin(), ptrdiff_t(i)) << r.out;
    }
    // Seven frames at 100 ms take longer than a tick however fast they come.
    EXPECT_GT(ticksWithScripts, 0) << r.out;
}

// A Timer ticks its repeat count on the player's clock and completes; a bad delay is refused.
TEST_F(HeadlessRun, ActionScript3TimersTickAndComplete)
{
    const std::string ctor = kestrel_api_test::TimerWithTickListener(20, 3) + R"(        getlocal1
        pushstring "timerComplete"
        getlocal0
        getproperty onDone
        callpropvoid addEventListener, 2
        getlocal1
        callpropvoid start, 0
        findpropstrict trace
        getlocal1
        getproperty running
        getlocal1
        getproperty delay
        callpropvoid trace, 2
)";
    const std::string members = R"(    method onTick(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "tick"
        getlocal1
        getproperty target
        getproperty currentCount
        callpropvoid trace, 2
        returnvoid
    }
    method onDone(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "done"
        getlocal1
        getproperty target
        getproperty running
        getlocal1
        getproperty type
        callpropvoid trace, 3
        findpropstrict "kestrel.utils"::Timer
        pushbyte -1
        constructprop "kestrel.utils"::Timer, 1
        pop
        returnvoid
    }
)";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor, members);
    // 24 frames a second: a second at the earliest, for three ticks of 20 ms.
    spec.frames = 24;
    std::string path = Write("timer.swf", kestrel_api_test::BuildMovie(spec));
    Run r = Player("--headless " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("true 20\ntick 1\ntick 2\ntick 3\ndone false timerComplete\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("RangeError: Error #2066"), std::string::npos) << r.out;
}

// getTimer counts from the machine's start; timeouts run once with their arguments and
// intervals until cleared.
TEST_F(HeadlessRun, ActionScript3TimeoutsAndIntervals)
{
    const std::string ctor = R"(        findpropstrict trace
        findpropstrict "kestrel.utils"::getTimer
        callproperty "kestrel.utils"::getTimer, 0
        pushbyte 0
        greaterequals
        callpropvoid trace, 1
        findpropstrict "kestrel.utils"::setTimeout
        getlocal0
        getproperty onOnce
        pushbyte 30
        pushstring "a"
        pushstring "b"
        callpropvoid "kestrel.utils"::setTimeout, 4
        getlocal0
        findpropstrict "kestrel.utils"::setInterval
        getlocal0
        getproperty onTick
        pushbyte 20
        callproperty "kestrel.utils"::setInterval, 2
        setproperty id
)";
    const std::string members = R"(    var id:uint
    var n:int
    method onTick() : void {
        getlocal0
        pushscope
        getlocal0
        getlocal0
        getproperty n
        increment_i
        setproperty n
        findpropstrict trace
        pushstring "tick"
        getlocal0
        getproperty n
        callpropvoid trace, 2
        getlocal0
        getproperty n
        pushbyte 3
        ifne keep
        findpropstrict "kestrel.utils"::clearInterval
        getlocal0
        getproperty id
        callpropvoid "kestrel.utils"::clearInterval, 1
    keep:
        returnvoid
    }
    method onOnce(a:*, b:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "once"
        getlocal1
        getlocal2
        callpropvoid trace, 3
        returnvoid
    }
)";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor, members);
    spec.frames = 24;
    std::string path = Write("timeouts.swf", kestrel_api_test::BuildMovie(spec));
    Run r = Player("--headless " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Where the timeout falls among the ticks depends on the machine's pace.
    std::string out = r.out;
    const size_t once = out.find("once a b\n");
    ASSERT_NE(once, std::string::npos) << r.out;
    out.erase(once, 9);
    EXPECT_EQ(out, "true\ntick 1\ntick 2\ntick 3\n") << r.out;
}

// In the player, System.capabilities holds the platform's values too, and the server string
// carries them after the player's own.
TEST_F(HeadlessRun, CapabilitiesHoldThePlatformsValues)
{
    using namespace avm1;
    swftest::ActionAssembler a;
    auto caps = [&a](const char* name) {
        a.GetVar("System").Str("capabilities").Op(kActionGetMember).Str(name).Op(kActionGetMember);
    };
    caps("playerType");
    a.Trace();
    caps("os");
    a.Op(kActionTypeOf).Trace();
    caps("supports64BitProcesses");
    a.Trace();
    a.Str("&M=").Int(1);
    caps("serverString");
    a.Str("indexOf").Op(kActionCallMethod).Int(0).Op(kActionGreater).Trace();
    SwfBuilder b(8);
    b.DoAction(a.Bytes()).ShowFrame().End();
    std::string path = Write("caps.swf", b.Build());
    Run r = Player("--headless " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "StandAlone\nstring\ntrue\ntrue\n");
}

// ActionScript 3 reads the same report, with the platform's values, as ActionScript 1 and 2.
TEST_F(HeadlessRun, ActionScript3CapabilitiesHoldThePlatformsValues)
{
    const std::string ctor = R"(        findpropstrict trace
        getlex "kestrel.system"::Capabilities
        getproperty supports64BitProcesses
        getlex "kestrel.system"::Capabilities
        getproperty serverString
        pushstring "&M="
        callproperty indexOf, 1
        pushbyte 0
        greaterthan
        callpropvoid trace, 2
)";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor);
    std::string path = Write("caps3.swf", kestrel_api_test::BuildMovie(spec));
    Run r = Player("--headless " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "true true\n");
}

TEST_F(HeadlessRun, MovieStartsAWorker)
{
    std::string path = Write("workers.swf", kestrel_api_test::AnsweredMainMovie());
    Run r = Player("--headless " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kestrel_api_test::AnsweredMainMovieTrace());
}

// An input script feeds the movie's scripts frame by frame.
TEST_F(HeadlessRun, FeedsAnInputScriptToTheMovie)
{
    std::string path = Write("input.swf", InputTracingMovie());
    std::ofstream(dir_ + "/input.txt") << "# frame 1\n1 move 20 20\n1 down 20 20 shift\n1 up 20 20\n"
                                          "2 down 100 100\n3 keydown 97 65 shift\n4 keydown 98 66\n";
    Run r = Player("--headless --input " + dir_ + "/input.txt " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The input of frame 4 is never delivered: the movie has three.
    EXPECT_EQ(r.out, "mouseOver 2 false\nmouseDown 2 true\nmouseDown 3 true\nclick 2 false\n"
                     "mouseDown 2 false\nkeyDown 2 true\n") << r.out;

    struct Bad {
        const char* script;
        const char* message;
    } bad[] = {
        {"1 jump 3 4\n", "line 1: unknown input jump"},
        {"2 move 1 1\n1 move 1 1\n", "line 2: frame 1 comes after frame 2"},
        {"x move 1 1\n", "line 1: a frame number (1 or more) comes first"},
        {"\n1 move 1\n", "line 2: move takes a point: X Y"},
        {"1 wheel 1 1\n", "line 1: wheel takes a point and a delta"},
        {"1 keydown 97\n", "line 1: keydown takes a character code and a key code"},
        {"1 down 1 1 meta\n", "line 1: unknown word meta"},
        {"1 resize 10\n", "line 1: resize takes a width and a height"},
        {"1 resize 0 10\n", "line 1: resize takes a width and a height"},
        {"1 throttle\n", "line 1: throttle takes a frame rate"},
        {"1 pause now\n", "line 1: pause takes nothing more"},
    };
    for (const Bad& b : bad) {
        std::ofstream(dir_ + "/bad.txt") << b.script;
        Run failed = Player("--headless --input " + dir_ + "/bad.txt " + path);
        EXPECT_EQ(failed.exitCode, 2) << b.script;
        EXPECT_EQ(failed.err, "kestrel-player: " + dir_ + "/bad.txt: " + b.message + "\n");
        EXPECT_EQ(failed.out, "");
    }
    Run missing = Player("--headless --input " + dir_ + "/none.txt " + path);
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err, "kestrel-player: " + dir_ + "/none.txt: cannot be read\n");
    EXPECT_EQ(Player("--input " + dir_ + "/input.txt " + path).exitCode, 2);
}

// The input script stands for the user: its keys and button changes let a movie do what only
// the user may ask for, here set the clipboard; a frame script and a pointer's move may not.
TEST_F(HeadlessRun, AnInputScriptsKeysAndButtonsAreTheUsersInput)
{
    auto listen = [](const char* type) {
        return std::string("        getlocal0\n        getproperty stage\n        pushstring \"") + type +
               "\"\n        getlocal0\n        getproperty put\n        callpropvoid addEventListener, 2\n";
    };
    const char* set = "        getlex \"kestrel.system\"::System\n        pushstring \"kept\"\n"
                      "        callpropvoid setClipboard, 1\n";
    kestrel_api_test::MovieSpec spec;
    spec.frames = 2;
    spec.source = kestrel_api_test::DocumentSource(
        listen("mouseMove") + listen("mouseDown") + listen("mouseUp") + listen("keyDown") +
            "        getlocal0\n        pushbyte 0\n        getlocal0\n        getproperty f1\n"
            "        callpropvoid addFrameScript, 2\n",
        std::string("    method put(e:*) : void {\n        getlocal0\n        pushscope\n") + set +
            "        findpropstrict trace\n        getlocal1\n        getproperty type\n"
            "        callpropvoid trace, 1\n        returnvoid\n    }\n"
            "    method f1() : void {\n        getlocal0\n        pushscope\n" + set +
            "        findpropstrict trace\n        pushstring \"frame\"\n        callpropvoid trace, 1\n"
            "        returnvoid\n    }\n");
    const std::string path = Write("gesture.swf", kestrel_api_test::BuildMovie(spec));
    std::ofstream(dir_ + "/gesture.txt") << "1 move 20 20\n1 down 20 20\n1 up 20 20\n2 keydown 97 65\n";
    Run r = Player("--headless --input " + dir_ + "/gesture.txt " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string refused = "SecurityError: Error #2176: Certain actions, such as those that display a pop-up "
                                "window, may only be invoked upon user interaction, for example by a mouse click or "
                                "button press.\n\tat Main/";
    EXPECT_EQ(r.out, refused + "f1()\n" + refused + "put()\nmouseDown\nmouseUp\nkeyDown\n");
}

// The player's own changes named by an input script reach the scripts as the window's would.
TEST_F(HeadlessRun, AnInputScriptResizesThrottlesAndFillsTheScreen)
{
    auto handler = [](const char* name, const char* label, const std::string& more, int count) {
        return std::string("    method ") + name + "(e:*) : void {\n        getlocal0\n        pushscope\n"
               "        findpropstrict trace\n        pushstring \"" + label + "\"\n" + more +
               "        callpropvoid trace, " + std::to_string(count + 1) + "\n        returnvoid\n    }\n";
    };
    auto listen = [](const char* on, const char* type, const char* method) {
        return std::string(on) + "        pushstring \"" + type + "\"\n        getlocal0\n        getproperty " +
               method + "\n        callpropvoid addEventListener, 2\n";
    };
    const char* stage = "        getlocal0\n        getproperty stage\n";
    const std::string size = "        getlocal0\n        getproperty stage\n        getproperty stageWidth\n"
                             "        getlocal0\n        getproperty stage\n        getproperty stageHeight\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        std::string(stage) + "        pushstring \"noScale\"\n        setproperty scaleMode\n" +
            listen(stage, "resize", "onResize") + listen(stage, "fullScreen", "onFull") +
            listen("        getlocal0\n", "throttle", "onThrottle"),
        handler("onResize", "resize", size, 2) +
            handler("onFull", "fullScreen",
                    "        getlocal1\n        getproperty fullScreen\n        getlocal0\n        getproperty stage\n"
                    "        getproperty displayState\n", 2) +
            handler("onThrottle", "throttle",
                    "        getlocal1\n        getproperty state\n        getlocal1\n"
                    "        getproperty targetFrameRate\n", 2));
    spec.frames = 3;
    std::string path = Write("changes.swf", kestrel_api_test::BuildMovie(spec));
    std::ofstream(dir_ + "/changes.txt") << "1 resize 800 600\n1 fullscreen\n2 throttle 2\n2 resume\n2 resume\n"
                                            "3 resize 800 600\n3 normal\n3 pause\n";
    Run r = Player("--headless --input " + dir_ + "/changes.txt " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "resize 800 600\nfullScreen true fullScreen\nthrottle throttle 2\nthrottle resume 24\n"
                     "fullScreen false normal\nthrottle pause 0\n");
}

// A Sound object's tone is heard in the mix the player writes, once, and its end reaches the
// script; a second sound at half volume is heard at half the level.
TEST_F(HeadlessRun, ScriptSoundsAreMixedIntoTheSoundFile)
{
    namespace at = avm1test;
    auto add = [](at::Code a, at::Code b) { return at::Op2(std::move(a), std::move(b), avm1::kActionAdd2); };
    const at::Code script = at::Seq(
        {at::Let("s", at::New("Sound", {})), at::Do(at::Call(at::Var("s"), "attachSound", {at::S("tone")})),
         at::Put(at::Var("s"), at::S("onSoundComplete"),
                 at::Fn({}, at::Out(add(at::S("complete "), at::Get(at::Var("this"), at::S("position")))))),
         at::Do(at::Call(at::Var("s"), "start")),
         at::Out(add(at::S("duration "), at::Get(at::Var("s"), at::S("duration"))))});
    const std::string path = Write("tone.swf", avm1movies::ToneMovie(script, 12));
    Run r = Player("--headless --sound-out " + dir_ + "/mix.wav " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "duration 46\ncomplete 46\n");
    const std::vector<int16_t> mix = avm1movies::WaveSamples(dir_ + "/mix.wav");
    // Twelve frames at 24 per second: half a second of sound, in whole buffers.
    EXPECT_GE(mix.size(), size_t(44100 / 2) * 2);
    EXPECT_EQ(avm1movies::FramesAt(mix, 1000, 1000), 2048);
    EXPECT_EQ(avm1movies::FramesAt(mix, 0, 0), int32_t(mix.size() / 2) - 2048);

    // Without a file the sounds still run their course.
    r = Player("--headless " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "duration 46\ncomplete 46\n");
}

// An MP3 file beside the movie, loaded by a Sound object, started once loaded: heard in the
// mix, and its end told to the script.
TEST_F(HeadlessRun, ALoadedMp3IsHeardAndEnds)
{
    namespace at = avm1test;
    const std::vector<uint8_t> mp3 = mp3tone::Encode(dir_, mp3tone::Sine(44100, 2, 11025, 8000, 440), 44100, 2);
    ASSERT_FALSE(mp3.empty()) << "ffmpeg did not encode the tone";
    Write("tone.mp3", mp3);
    auto add = [](at::Code a, at::Code b) { return at::Op2(std::move(a), std::move(b), avm1::kActionAdd2); };
    const at::Code script = at::Seq(
        {at::Let("s", at::New("Sound", {})),
         at::Put(at::Var("s"), at::S("onLoad"),
                 at::Fn({"ok"}, at::Seq({at::Out(add(at::S("loaded "), at::Var("ok"))),
                                         at::Do(at::Call(at::Var("this"), "start"))}))),
         at::Put(at::Var("s"), at::S("onSoundComplete"), at::Fn({}, at::Out(at::S("complete")))),
         at::Do(at::Call(at::Var("s"), "loadSound", {at::S("tone.mp3"), at::B(false)}))});
    const std::string path = Write("loads.swf", avm1movies::ToneMovie(script, 24));
    Run r = Player("--headless --sound-out " + dir_ + "/mix.wav " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "loaded true\ncomplete\n");
    const std::vector<int16_t> mix = avm1movies::WaveSamples(dir_ + "/mix.wav");
    ASSERT_FALSE(mix.empty());
    EXPECT_GT(mp3tone::Rms(mix, 0, mix.size()), 1000);
}

// A version-10 XMLSocket starts with a 20-second time-out; an older one with none.
TEST_F(HeadlessRun, AnXMLSocketTimeoutStartsByVersion)
{
    namespace at = avm1test;
    const at::Code script = at::Out(at::Get(at::New("XMLSocket", {}), at::S("timeout")));
    for (auto [version, expected] : {std::pair<uint8_t, const char*>{10, "20000\n"}, {9, "undefined\n"}}) {
        const std::string path = Write("socket.swf", avm1movies::ToneMovie(script, 1, version));
        Run r = Player("--headless " + path);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, expected) << int(version);
    }
}

TEST_F(HeadlessRun, ASoundFileThatCannotBeMadeEndsTheRun)
{
    const std::string path = Write("tone.swf", avm1movies::ToneMovie(avm1test::Seq({}), 2));
    Run r = Player("--headless --sound-out " + dir_ + "/missing/mix.wav " + path);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("missing/mix.wav"), std::string::npos) << r.err;
    r = Player("--sound-out " + dir_ + "/mix.wav " + path);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--sound-out needs --headless"), std::string::npos) << r.err;
}

// Movies whose frames carry an MP3 stream sound of a tone: one whose sound gives each frame its
// own length, and one whose sound gives each frame twice as long, so that the frames wait for
// it. Without a device the frames pull the mix, and the mix goes on while they wait: both run
// to their end, with the tone in the file.
TEST_F(HeadlessRun, StreamSoundMoviesPlayToTheirEndWhileTheFramesWaitForTheirSound)
{
    const std::vector<uint8_t> mp3 = mp3tone::Encode(dir_, mp3tone::Sine(44100, 1, 44100 * 2, 8000, 441), 44100, 1);
    const std::vector<size_t> starts = mp3tone::FrameStarts(mp3);
    ASSERT_GT(starts.size(), size_t(60)) << "ffmpeg did not encode the tone";
    constexpr int kFrames = 12;
    for (const int mp3FramesPerFrame : {2, 4}) {
        SCOPED_TRACE(mp3FramesPerFrame);
        const int32_t perFrame = 1152 * mp3FramesPerFrame;
        // 19.140625 frames a second: two MP3 frames a frame.
        SwfBuilder b(8, {0, 2000, 0, 2000}, 19 << 8 | 36);
        b.Tag(stagSoundStreamHead, swftest::Writer().U8(0x3E).U8(0x2E).U16(uint16_t(perFrame)).U16(0).bytes);
        for (int f = 0; f < kFrames; ++f) {
            swftest::Writer block;
            block.U16(uint16_t(perFrame)).U16(0);
            const size_t first = size_t(f * mp3FramesPerFrame);
            block.Raw(std::vector<uint8_t>(mp3.begin() + ptrdiff_t(starts[first]),
                                           mp3.begin() + ptrdiff_t(starts[first + size_t(mp3FramesPerFrame)])));
            b.Tag(stagSoundStreamBlock, block.bytes, true).ShowFrame();
        }
        const std::string path = Write("stream.swf", b.End().Build());
        // A run that hangs is ended: it fails.
        Run r = Player("--headless --verbose --sound-out " + dir_ + "/mix.wav " + path, "timeout 120 ");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("played 12 frames"), std::string::npos) << r.out;
        const std::vector<int16_t> mix = avm1movies::WaveSamples(dir_ + "/mix.wav");
        // The tone sounds through the frames the movie played (the left side of each frame).
        ASSERT_GE(mix.size(), size_t(2 * kFrames * 2304));
        std::vector<int16_t> left;
        for (size_t i = 0; i < mix.size(); i += 2) left.push_back(mix[i]);
        EXPECT_GT(mp3tone::Rms(left, 4096, size_t(kFrames - 1) * 2304), 8000 / 1.41421356 * 0.8);
    }
}

// An ActionScript 2 stage that does not scale takes the size of the view the input script
// gives and tells its listeners when it changed.
TEST_F(HeadlessRun, AnInputScriptResizesAnActionScript2Stage)
{
    namespace at = avm1test;
    auto add = [](at::Code a, at::Code b) { return at::Op2(std::move(a), std::move(b), avm1::kActionAdd2); };
    const at::Code script =
        avm1movies::NoScaleStageScript(at::Out(add(at::S("state "), at::Get(at::Var("Stage"), at::S("displayState")))));
    const std::string path = Write("stage.swf", avm1movies::ToneMovie(script, 4));
    std::ofstream(dir_ + "/resize.txt") << "1 resize 640 480\n2 resize 640 480\n2 fullscreen\n3 resize 320 200\n";
    Run r = Player("--headless --input " + dir_ + "/resize.txt " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "state undefined\nresize 640 480\nresize 320 200\n");
}

// An ActionScript 3 movie's embedded sound is heard in the mix the player writes; at its end
// the movie loads an MP3 file beside it, which is heard after it once loaded; a missing file
// is an error event.
TEST_F(HeadlessRun, Script3SoundsAreHeardInTheSoundFile)
{
    const std::vector<uint8_t> mp3 = mp3tone::Encode(dir_, mp3tone::Sine(44100, 2, 11025, 8000, 440), 44100, 2);
    ASSERT_FALSE(mp3.empty()) << "ffmpeg did not encode the tone";
    Write("tone.mp3", mp3);
    const std::string trace = "        getlocal0\n        pushscope\n        findpropstrict trace\n";
    const std::string members =
        "    method done(e:*) : void {\n" + trace + "        pushstring \"tone complete\"\n"
        "        callpropvoid trace, 1\n"
        "        findpropstrict \"kestrel.media\"::Sound\n        findpropstrict \"kestrel.net\"::URLRequest\n"
        "        pushstring \"tone.mp3\"\n        constructprop \"kestrel.net\"::URLRequest, 1\n"
        "        constructprop \"kestrel.media\"::Sound, 1\n        dup\n        pushstring \"open\"\n"
        "        getlocal0\n        getproperty opened\n        callpropvoid addEventListener, 2\n"
        "        pushstring \"complete\"\n"
        "        getlocal0\n        getproperty loaded\n        callpropvoid addEventListener, 2\n"
        "        returnvoid\n    }\n"
        "    method opened(e:*) : void {\n" + trace + "        pushstring \"open\"\n"
        "        callpropvoid trace, 1\n        returnvoid\n    }\n"
        "    method loaded(e:*) : void {\n" + trace + "        pushstring \"loaded \"\n"
        "        getlocal1\n        getproperty target\n        getproperty bytesLoaded\n        add\n"
        "        callpropvoid trace, 1\n        getlocal1\n        getproperty target\n"
        "        callproperty play, 0\n        pushstring \"soundComplete\"\n        getlocal0\n"
        "        getproperty ended\n        callpropvoid addEventListener, 2\n        returnvoid\n    }\n"
        "    method ended(e:*) : void {\n" + trace + "        pushstring \"mp3 complete\"\n"
        "        callpropvoid trace, 1\n"
        "        findpropstrict \"kestrel.media\"::Sound\n        findpropstrict \"kestrel.net\"::URLRequest\n"
        "        pushstring \"missing.mp3\"\n        constructprop \"kestrel.net\"::URLRequest, 1\n"
        "        constructprop \"kestrel.media\"::Sound, 1\n        pushstring \"ioError\"\n"
        "        getlocal0\n        getproperty failed\n        callpropvoid addEventListener, 2\n"
        "        returnvoid\n    }\n"
        "    method failed(e:*) : void {\n" + trace + "        pushstring \"ioError \"\n"
        "        getlocal1\n        getproperty errorID\n        add\n        callpropvoid trace, 1\n"
        "        returnvoid\n    }\n";
    const std::string tone = "class Tone extends \"kestrel.media\"::Sound {\n    iinit () {\n        getlocal0\n"
                             "        constructsuper 0\n        returnvoid\n    }\n    cinit {\n        returnvoid\n    }\n}\n";
    std::string source = kestrel_api_test::DocumentSource(
        "        findpropstrict Tone\n        constructprop Tone, 0\n        callproperty play, 0\n"
        "        pushstring \"soundComplete\"\n        getlocal0\n        getproperty done\n"
        "        callpropvoid addEventListener, 2\n",
        members, tone, "\"kestrel.display\"::Sprite");
    // Tone's class goes up with Main's.
    const std::string mainUp = "        initproperty Main\n";
    source.replace(source.find(mainUp), mainUp.size(),
                   mainUp + "        getlocal0\n        getlex \"kestrel.media\"::Sound\n        pushscope\n"
                            "        getlex \"kestrel.media\"::Sound\n        newclass Tone\n        popscope\n"
                            "        initproperty Tone\n");
    source.replace(source.rfind("    class Main\n"), 15, "    class Main\n    class Tone\n");
    kestrel_api_test::MovieSpec spec;
    spec.source = source;
    spec.frames = 36;
    spec.firstFrame = [](SwfBuilder& b) {
        swftest::Writer w;
        w.U16(5).U8(0x33 | (3 << 2)).U32(4410);
        for (int i = 0; i < 4410; ++i)
            w.U16(1000).U16(1000);
        b.Tag(14, w.bytes, true);
        std::vector<uint8_t> links = {1, 0, 5, 0};
        kestrel_api_test::AppendString(links, "Tone");
        b.Tag(kestrel_api_test::kSymbolClass, links);
    };
    const std::string path = Write("sounds.swf", kestrel_api_test::BuildMovie(spec));
    Run r = Player("--headless --sound-out " + dir_ + "/mix.wav " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "tone complete\nopen\nloaded " + std::to_string(mp3.size()) + "\nmp3 complete\nioError 2032\n") << r.err;
    const std::vector<int16_t> mix = avm1movies::WaveSamples(dir_ + "/mix.wav");
    EXPECT_EQ(avm1movies::FramesAt(mix, 1000, 1000), 4410);
    ASSERT_GT(mix.size(), size_t(2 * 4410));
    EXPECT_GT(mp3tone::Rms(mix, 2 * 4410, mix.size()), 1000);
}

// An ActionScript 3 movie loads an MP3 file whose only tag is a version 2 tag ahead of the
// audio: the "id3" event comes once, and the Sound's id3 shows the tag's frames.
TEST_F(HeadlessRun, Script3SoundLoadsTellTheLeadingTag)
{
    const std::vector<uint8_t> mp3 = mp3tone::Encode(dir_, mp3tone::Sine(44100, 2, 4410, 8000, 440), 44100, 2);
    ASSERT_FALSE(mp3.empty()) << "ffmpeg did not encode the tone";
    std::vector<uint8_t> tagged = id3test::Tag(3, 0, {id3test::Frame("TIT2", id3test::Text(0, "Leading Title"))});
    tagged.insert(tagged.end(), mp3.begin(), mp3.end());
    Write("tagged.mp3", tagged);
    const std::string trace = "        getlocal0\n        pushscope\n        findpropstrict trace\n";
    const auto report = [&](const char* method, const char* text, const char* member) {
        return std::string("    method ") + method + "(e:*) : void {\n" + trace + "        pushstring \"" + text +
               " \"\n        getlocal1\n        getproperty target\n        getproperty id3\n"
               "        getproperty " + member + "\n        add\n        callpropvoid trace, 1\n"
               "        returnvoid\n    }\n";
    };
    const std::string source = kestrel_api_test::DocumentSource(
        "        findpropstrict \"kestrel.media\"::Sound\n        findpropstrict \"kestrel.net\"::URLRequest\n"
        "        pushstring \"tagged.mp3\"\n        constructprop \"kestrel.net\"::URLRequest, 1\n"
        "        constructprop \"kestrel.media\"::Sound, 1\n        dup\n        pushstring \"id3\"\n"
        "        getlocal0\n        getproperty tags\n        callpropvoid addEventListener, 2\n"
        "        pushstring \"complete\"\n        getlocal0\n        getproperty loaded\n"
        "        callpropvoid addEventListener, 2\n",
        report("tags", "id3", "songName") + report("loaded", "complete", "TIT2"), "", "\"kestrel.display\"::Sprite");
    kestrel_api_test::MovieSpec spec;
    spec.source = source;
    spec.frames = 24;
    const std::string path = Write("tags.swf", kestrel_api_test::BuildMovie(spec));
    Run r = Player("--headless " + path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Whether the tag is told while the file arrives or once it is in depends on how it comes.
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"complete Leading Title", "id3 Leading Title"})) << r.out << r.err;
}

TEST(MoviePath, FromArguments)
{
    struct Case {
        const char* arg;
        const char* path;
    } cases[] = {
        {"movie.swf", "movie.swf"},
        {"/a/b.swf", "/a/b.swf"},
        {"file:///a/b%20c.swf", "/a/b c.swf"},
        {"file://localhost/a.swf", "/a.swf"},
        {"file:/a.swf?x=1", "/a.swf"},
        {"file://otherhost/a.swf", ""},
        {"file:///a%00.swf", ""},
        {"http://host/a.swf", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(MoviePathFromArgument(c.arg), c.path) << c.arg;
}

} // namespace

namespace {

// A movie whose document class dispatches through the event interface and traces
// Event.CONNECT, then calls a method that cannot be verified.
std::vector<uint8_t> InterfaceAndVerifyErrorMovie() {
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        "        findpropstrict trace\n        getlex \"kestrel.events\"::Event\n        getproperty CONNECT\n"
        "        callpropvoid trace, 1\n        findpropstrict trace\n        getlocal0\n"
        "        istype \"kestrel.events\"::IEventDispatcher\n        callpropvoid trace, 1\n"
        "        findpropstrict trace\n        findpropstrict Notifier\n        constructprop Notifier, 0\n"
        "        istype \"kestrel.events\"::IEventDispatcher\n        callpropvoid trace, 1\n"
        "        getlocal0\n        callpropvoid broken, 0\n",
        "    method broken() : void {\n        .maxstack 1\n        .maxscope 1\n        pop\n        returnvoid\n    }\n",
        "class Notifier extends Object implements \"kestrel.events\"::IEventDispatcher {\n    iinit () {\n"
        "        getlocal0\n        constructsuper 0\n        returnvoid\n    }\n    cinit {\n        returnvoid\n    }\n}\n"
        "script {\n    init {\n        getlocal0\n        pushscope\n        getlocal0\n        getlex Object\n"
        "        pushscope\n        getlex Object\n        newclass Notifier\n        popscope\n"
        "        initproperty Notifier\n        returnvoid\n    }\n    class Notifier\n}\n");
    return kestrel_api_test::BuildMovie(spec);
}

}  // namespace

// Movies implement the event interface; a VerifyError is one error, its verifier trace shown
// with --verbose only.
TEST_F(HeadlessRun, TheEventInterfaceAndQuietVerifyErrors)
{
    const std::string path = Write("iface.swf", InterfaceAndVerifyErrorMovie());
    Run quiet = Player("--headless " + path);
    EXPECT_EQ(quiet.out.rfind("connect\ntrue\ntrue\n", 0), 0u) << quiet.out << quiet.err;
    EXPECT_NE(quiet.out.find("VerifyError: Error #1024"), std::string::npos) << quiet.out << quiet.err;
    EXPECT_EQ(quiet.out.find("typecheck "), std::string::npos) << quiet.out;
    Run verbose = Player("--headless --verbose " + path);
    EXPECT_NE(verbose.out.find("typecheck "), std::string::npos) << verbose.out;
}
