// The swfshot contract: arguments, the files it writes (numbered from 1, PNG at the stage size
// times the scale), its exit status, and bad movies reported with a message, never a crash.
#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/swf/tests/support/OtherWritersMovies.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/SceneFixture.h"

using namespace scene;

namespace {

// A fresh folder per case, removed afterwards.
class Scratch {
public:
    // mkdtemp replaces the six X's inside the array it is given, so the pattern must be a writable
    // local and not a string literal. The member keeps its own copy of the result, because the
    // array is gone once the constructor returns.
    Scratch()
    {
        char pattern[] = "/tmp/swfshot-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        // mkdtemp returns null on failure, and a std::string must not be built from null. The
        // empty path stands for that failure, and the destructor then runs no command.
        path = made ? made : "";
    }
    // Deletes the folder with everything below it, including the output folders the program made.
    // Each test holds its Scratch as a local, so the files last until the end of that scope and
    // paths into it must not be used later.
    ~Scratch()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    // Returns the full path, ready to be passed as an argument. The stream is a temporary that is
    // flushed and closed at the end of its statement, so the bytes are in the file before the
    // caller starts a run on it.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    std::string path;
};

struct Result {
    int status;
    std::string err;
};

// Runs the program's entry point inside the test process, with temporary files in place of its
// output streams. What goes to the standard output stream is thrown away; the error text is kept
// for the message checks.
Result RunShot(const std::vector<std::string>& args)
{
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    Result r{swfshot::Run(args, out, err), ""};
    // The run leaves the position behind the last byte written, so without the rewind nothing
    // would be read back. A line longer than the buffer arrives in several pieces, which the
    // appending joins again.
    std::rewind(err);
    char buf[512];
    while (std::fgets(buf, sizeof buf, err))
        r.err += buf;
    std::fclose(out);
    std::fclose(err);
    return r;
}

// Three frames: a square that moves right by 40 pixels each frame.
std::vector<uint8_t> MovingSquare()
{
    // Lengths are in twips, 20 to a pixel, while the scene's width and height are in pixels: the
    // square of 400 twips is 20 pixels wide on a stage of 120 by 40.
    Scene s;
    s.width = 120;
    s.height = 40;
    s.background = 0x0000FF;
    Shape sq;
    sq.fills = {Solid(0xFFFF0000)};
    sq.polygons = {Rect(0, 0, 400, 400)};
    s.shapes = {sq};
    Node n;
    n.shape = 0;
    s.nodes = {n};
    MovieWriter w(s);
    // The builder comes back with the shape defined and placed but its first frame still open,
    // which is why a ShowFrame follows before the loop adds the other two.
    SwfBuilder b = w.Build();
    b.ShowFrame();
    for (int i = 1; i <= 2; ++i) {
        // The matrix holds a position from the stage's origin, not a step from the previous frame:
        // i = 1 gives 800 twips, x = 40 pixels, and i = 2 gives 1600 twips, x = 80.
        Mat m = Mat::Translate(800 * i, 0);
        b.Tag(26, PlaceTag(1, -1, &m, nullptr, 0, true)).ShowFrame();
    }
    b.End();
    return b.Build();
}

// Owns the cairo surface and destroys it once, so a Png must not be copied. For a missing or
// unreadable file cairo returns an error surface rather than null, which may still be destroyed;
// check Ok() before reading a pixel, since such a surface has no data.
struct Png {
    explicit Png(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(surface); }
    bool Ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(surface); }
    int Height() const { return cairo_image_surface_get_height(surface); }
    // Rows are found by the stride, which may be larger than four times the width. Cairo stores a
    // pixel as one native 32-bit word, so opaque red reads as 0xFFFF0000 whatever the machine's
    // byte order. The coordinates are not checked and must lie inside the picture.
    uint32_t Pixel(int x, int y) const
    {
        uint32_t p;
        std::memcpy(&p, cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4, 4);
        return p;
    }
    cairo_surface_t* surface;
};

// True for a folder as well as for a file; the help case in CommandLine relies on that.
bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// No frame list and "all" both give an empty vector, meaning every frame. A list comes back sorted
// and without duplicates: "3,1,3" becomes {1, 3}. NaN has its own row because it compares false
// with any bound, so a plain range test could let it pass. In the last row, asking for help does
// not excuse an unknown option before it.
TEST(SwfShotArguments, Table)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::vector<int> frames;
        double scale;
    } cases[] = {
        {{"m.swf", "out"}, true, {}, 1.0},
        {{"m.swf", "out", "--frames", "all"}, true, {}, 1.0},
        {{"m.swf", "out", "--frames", "3,1,3"}, true, {1, 3}, 1.0},
        {{"--scale=2.5", "m.swf", "out", "--frames=2"}, true, {2}, 2.5},
        {{"m.swf"}, false, {}, 1.0},
        {{"m.swf", "out", "extra"}, false, {}, 1.0},
        {{"m.swf", "out", "--frames", "0"}, false, {}, 1.0},
        {{"m.swf", "out", "--frames", "1,,2"}, false, {}, 1.0},
        {{"m.swf", "out", "--frames", "x"}, false, {}, 1.0},
        {{"m.swf", "out", "--scale", "0"}, false, {}, 1.0},
        {{"m.swf", "out", "--scale", "nan"}, false, {}, 1.0},
        {{"m.swf", "out", "--scale", "17"}, false, {}, 1.0},
        {{"m.swf", "out", "--scale"}, false, {}, 1.0},
        {{"m.swf", "out", "--speed", "2"}, false, {}, 1.0},
        {{"--speed", "2", "--help"}, false, {}, 1.0},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        swfshot::Options o;
        // Fresh for each case, so a message found below was written by this call and not by an
        // earlier one.
        std::string error;
        EXPECT_EQ(swfshot::ParseArguments(c.args, &o, &error), c.ok) << joined;
        if (c.ok) {
            EXPECT_EQ(o.movie, "m.swf") << joined;
            EXPECT_EQ(o.outDir, "out") << joined;
            EXPECT_EQ(o.frames, c.frames) << joined;
            EXPECT_EQ(o.scale, c.scale) << joined;
        } else {
            EXPECT_FALSE(error.empty()) << joined;
        }
    }
}

TEST(SwfShotProgram, WritesTheAskedFramesAtTheScaledSize)
{
    struct Case {
        std::vector<std::string> extra;
        std::vector<int> written;
        int scale;
    } cases[] = {
        {{}, {1, 2, 3}, 1},
        {{"--frames", "3,2"}, {2, 3}, 1},
        {{"--frames", "2", "--scale", "2"}, {2}, 2},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps frames written by one case from satisfying, or
        // spoiling, the existence checks of the next.
        Scratch dir;
        std::string movie = dir.Write("m.swf", MovingSquare());
        // The test does not create this folder; the program has to.
        std::string out = dir.path + "/frames";
        std::vector<std::string> args = {movie, out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Result r = RunShot(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Goes over all three frames and not just the asked ones, so a file written without being
        // asked for fails too.
        for (int f = 1; f <= 3; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%04d.png", f);
            bool want = std::find(c.written.begin(), c.written.end(), f) != c.written.end();
            ASSERT_EQ(Exists(out + name), want) << name;
            if (!want)
                continue;
            Png png(out + name);
            ASSERT_TRUE(png.Ok()) << name;
            EXPECT_EQ(png.Width(), 120 * c.scale);
            EXPECT_EQ(png.Height(), 40 * c.scale);
            // The red square sits at x = 40 (f - 1) .. 40 f - 20, on blue.
            int s = c.scale;
            // One point inside the square and one in the gap to its right. For frame 2 at scale 2
            // the square covers x = 80 to 120; the points are (40 + 10) * 2 = 100, red, and (40 +
            // 30) * 2 = 140, blue.
            EXPECT_EQ(png.Pixel((40 * (f - 1) + 10) * s, 10 * s), 0xFFFF0000u) << name;
            EXPECT_EQ(png.Pixel((40 * (f - 1) + 30) * s, 10 * s), 0xFF0000FFu) << name;
        }
    }
}

TEST(SwfShotProgram, BadInputExitsWithAMessage)
{
    // The case table stores pointers to these vectors, so they must stay alive and unchanged until
    // the loop is done.
    std::vector<uint8_t> good = MovingSquare();
    std::vector<uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));
    std::vector<uint8_t> garbage(200, 0x5A);
    std::vector<uint8_t> corrupt = good;
    corrupt[3] = 99; // an unknown version is accepted; break the frame rectangle instead
    // Byte 8 follows the signature, version and file length and opens the frame rectangle. Its top
    // five bits give the width of the four numbers after it; all ones make that 31 bits, so the
    // sides are read from the bytes that follow and come out enormous.
    corrupt[8] = 0xFF;
    // A shape whose records stop short: its tag is cut before the end-of-shape record.
    Scene broken;
    broken.shapes = {Shape{{Solid(0xFF000000)}, {Rect(0, 0, 400, 400)}}};
    broken.nodes = {Node{}};
    broken.nodes[0].shape = 0;
    std::vector<uint8_t> shapeTag = ShapeTag(1, broken.shapes[0]);
    // The cut is made before the tag is added, so the tag's length agrees with its shortened body.
    // The file around it stays well formed, and only the shape's own records run out.
    shapeTag.resize(shapeTag.size() - 4);
    SwfBuilder cut(10, {0, 2000, 0, 2000});
    cut.Tag(32, shapeTag, true).Tag(26, PlaceTag(1, 1, nullptr, nullptr, 0)).ShowFrame().End();
    std::vector<uint8_t> corruptShape = cut.Build();
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes; // null: no file at all
        std::vector<std::string> extra;
        const char* message;
    } cases[] = {
        {"missing file", nullptr, {}, "No such file"},
        {"not a movie", &garbage, {}, "not a SWF movie"},
        {"cut before its first frame", &truncated, {}, "truncated"},
        {"frame past the end", &good, {"--frames", "4"}, "past the movie's last frame (3)"},
        {"huge picture", &corrupt, {}, "pixels"},
        {"corrupt shape records", &corruptShape, {}, "corrupt"},
    };
    for (const Case& c : cases) {
        Scratch dir;
        // The folder exists even when the movie does not, so the message expected is about the
        // file itself.
        std::string movie = c.bytes ? dir.Write("m.swf", *c.bytes) : dir.path + "/none.swf";
        std::vector<std::string> args = {movie, dir.path + "/out"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Result r = RunShot(args);
        // Status 1 marks a movie or request that failed while running; wrong usage has its own
        // status, checked in CommandLine.
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(Exists(dir.path + "/out/frame-0001.png")) << c.name;
    }
}

// Movies as other writers lay them out: headers whose length or frame count lie play every
// frame they hold, a file cut short plays the frames that arrived with one warning line, text
// in the older glyph-run layout draws, and a damaged text record still ends with a message.
TEST(SwfShotProgram, MoviesOfOtherWritersPlayEveryFrameTheyHold)
{
    for (const writermovies::WriterMovie& m : writermovies::OtherWritersMovies()) {
        SCOPED_TRACE(m.name);
        Scratch dir;
        const std::string out = dir.path + "/frames";
        Result r = RunShot({dir.Write("m.swf", m.bytes), out, "--frames", "all"});
        auto frame = [&](int f) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%04d.png", f);
            return out + name;
        };
        // A damaged movie has no pictures to compare, so its checks end here.
        if (m.damaged) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("corrupt"), std::string::npos) << r.err;
            EXPECT_FALSE(Exists(frame(1)));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        if (m.endedEarly) {
            // Counting line ends shows that the warning is printed once, not once per frame.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find("the file ended early"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        // Catches a player that goes on past the frames really held, for example by believing a
        // header that promises more.
        EXPECT_FALSE(Exists(frame(m.frames + 1)));
        for (int f = 1; f <= m.frames; ++f) {
            Png png(frame(f));
            // Has to stop the test on failure: the pixel reads below would otherwise go through a
            // surface without data.
            ASSERT_TRUE(png.Ok()) << f;
            ASSERT_EQ(png.Width(), writermovies::kWidth);
            ASSERT_EQ(png.Height(), writermovies::kHeight);
            for (auto [x, y] : writermovies::ProbePoints())
                EXPECT_EQ(png.Pixel(x, y), writermovies::Expected(m, f, x, y)) << "frame " << f << " at " << x << "," << y;
        }
    }
}

// A movie of four frames whose scripts draw into the document object: frame 1 a red square,
// frame 2 jumps to frame 4 and stops there, frame 3 (never reached) a green one, frame 4 a blue
// one. The files show each step's picture: the blue square from the jump on, the green never.
TEST(SwfShotProgram, WritesWhatFrameScriptsDrawAndWhereTheyJump)
{
    // Gives the assembler lines for one 40 by 40 square at x. The graphics object is pushed anew
    // before each call, because callpropvoid takes its receiver off the stack and leaves nothing.
    auto square = [](uint32_t rgb, int x) {
        const std::string g = "        getlocal0\n        getproperty graphics\n";
        return g + "        pushint " + std::to_string(rgb) + "\n        callpropvoid beginFill, 1\n" + g +
               "        pushint " + std::to_string(x) +
               "\n        pushint 0\n        pushint 40\n        pushint 40\n        callpropvoid drawRect, 4\n" + g +
               "        callpropvoid endFill, 0\n";
    };
    auto frameScript = [](const std::string& name, const std::string& body) {
        return "    method " + name + "() : void {\n        getlocal0\n        pushscope\n" + body +
               "        returnvoid\n    }\n";
    };
    // addFrameScript counts frames from 0 and gotoAndStop from 1, so index 0 is paired with f1,
    // while the jump in f2 pushes 4 to reach the frame of f4.
    std::string ctor;
    for (int frame = 0; frame < 4; ++frame)
        ctor += "        getlocal0\n        pushbyte " + std::to_string(frame) + "\n        getlocal0\n        getproperty f" +
                std::to_string(frame + 1) + "\n        callpropvoid addFrameScript, 2\n";
    const std::string members =
        frameScript("f1", square(0xFF0000, 0)) +
        frameScript("f2", "        getlocal0\n        pushbyte 4\n        callpropvoid gotoAndStop, 1\n") +
        frameScript("f3", square(0x00FF00, 50)) + frameScript("f4", square(0x0000FF, 100));
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor, members);
    spec.frames = 4;
    Scratch dir;
    const std::string out = dir.path + "/frames";
    // Without a frame list all four steps are written, although the movie stops on its last frame
    // at the second.
    Result r = RunShot({dir.Write("m.swf", kestrel_api_test::BuildMovie(spec)), out});
    ASSERT_EQ(r.status, 0) << r.err;
    const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu, white = 0xFFFFFFFFu;
    // A step is the number of the file, not the movie's frame: file 2 already shows frame 4,
    // because the jump takes effect within that step. Red stays in every row, since the scripts
    // add to the same graphics and none clears it.
    const struct {
        int step;
        uint32_t atRed, atGreen, atBlue;
    } steps[] = {{1, red, white, white}, {2, red, white, blue}, {3, red, white, blue}, {4, red, white, blue}};
    for (const auto& s : steps) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04d.png", s.step);
        Png png(out + name);
        ASSERT_TRUE(png.Ok()) << name;
        // The squares cover x = 0 to 40, 50 to 90 and 100 to 140. The first three probes are their
        // centres, and 170 lies beyond them all.
        EXPECT_EQ(png.Pixel(20, 20), s.atRed) << name;
        EXPECT_EQ(png.Pixel(70, 20), s.atGreen) << name;
        EXPECT_EQ(png.Pixel(120, 20), s.atBlue) << name;
        EXPECT_EQ(png.Pixel(170, 20), white) << name;
    }
}

// The installed program: usage errors exit 2, a movie plays to files and exits 0.
TEST(SwfShotProgram, CommandLine)
{
    Scratch dir;
    std::string movie = dir.Write("m.swf", MovingSquare());
    std::string program = SWFSHOT_PROGRAM;
    int usage = std::system((program + " > /dev/null 2>&1").c_str());
    // std::system returns a wait status, not the exit code, so the code has to be taken out with
    // WEXITSTATUS.
    EXPECT_EQ(WEXITSTATUS(usage), swfshot::kUsageStatus);
    int ok = std::system((program + " '" + movie + "' '" + dir.path + "/o' --frames 2 > /dev/null 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(ok), 0);
    EXPECT_TRUE(Exists(dir.path + "/o/frame-0002.png"));
    // Asked for help, it plays nothing, whatever else it is given.
    int help = std::system((program + " --frames 1 --help '" + movie + "' '" + dir.path + "/h' > /dev/null 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(help), 0);
    // Not even the output folder may appear, which is a stricter check than looking for a frame in
    // it.
    EXPECT_FALSE(Exists(dir.path + "/h"));
}

} // namespace
