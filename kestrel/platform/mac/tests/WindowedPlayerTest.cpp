// The windowed player as a user meets it: started on an X server of the test's own, its window,
// the frame it shows, closing it, and what happens without a display or with a bad movie.
#include <gtest/gtest.h>

#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "core/tests/CoreHeapFixture.h"
// Ahead of the X headers, whose Bool macro would clash with the assembler.
#include "kestrel/platform/mac/tests/Avm1Movies.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/host/UserDefaults.h"
#include "kestrel/platform/mac/RecentDocuments.h"
#include "kestrel/platform/mac/WindowedRun.h"
#include "kestrel/platform/mac/tests/ButtonMovie.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"
#include "kestrel/platform/mac/tests/PngPixels.h"
#include "kestrel/swf/tests/support/OtherWritersMovies.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/swfshot/tests/EmbeddedVideoMovie.h"
#include "tools/swfshot/tests/SceneFixture.h"

using kestrel::testing::ScratchFolder;
using shelltest::PlayerEnvironment;
using shelltest::PlayerErrors;
using shelltest::Process;
using shelltest::Slurp;
using shelltest::WaitFor;
using shelltest::WaitForWindow;
using shelltest::XServer;
using swftest::SwfBuilder;

namespace {

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A movie of `frames` frames with a stage of width x height pixels in the given colour.
std::vector<uint8_t> ColouredMovie(int width, int height, uint32_t rgb, int frames = 5)
{
    SwfBuilder b(10, {0, width * 20, 0, height * 20});
    b.SetBackgroundColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
    for (int i = 0; i < frames; ++i) b.ShowFrame();
    b.End();
    return b.Build();
}

using pngtest::PngPixels;

using shelltest::kPresenterPaths;
using shelltest::PresenterPath;

// A stage of width x height pixels on a kQuarterBack background whose top-left quarter is kQuarterRed.
constexpr uint32_t kQuarterRed = 0xE03020, kQuarterBack = 0x204060;
scene::Scene TopLeftQuarterRedStage(int width, int height)
{
    scene::Scene sc;
    sc.width = width;
    sc.height = height;
    sc.background = kQuarterBack;
    sc.shapes.push_back({{scene::Solid(0xFF000000 | kQuarterRed)}, {scene::Rect(0, 0, width * 10, height * 10)}});
    scene::Node n;
    n.shape = 0;
    sc.nodes = {n};
    return sc;
}

// Waits until window `w` shows the whole stage `sc` (of TopLeftQuarterRedStage) at its own size
// below the menu bar, the player done with setting the window up: a size the case gives the
// window before would be undone. The window's size then; false when it never came.
bool WaitForTheQuarterStage(const XServer& x, Window w, const scene::Scene& sc, int* width, int* height) {
    return WaitFor([&] {
        int cw = 0, ch = 0;
        const std::vector<uint32_t> all = x.Picture(w, &cw, &ch);
        if (cw != sc.width || ch <= sc.height || all.size() != size_t(cw) * size_t(ch)) return false;
        const int top = ch - sc.height;
        auto at = [&](int px, int py) { return all[size_t(top + py) * size_t(cw) + size_t(px)]; };
        *width = cw;
        *height = ch;
        return at(0, 0) == kQuarterRed && at(sc.width / 2 - 1, sc.height / 2 - 1) == kQuarterRed &&
               at(sc.width / 2, 0) == kQuarterBack && at(0, sc.height / 2) == kQuarterBack &&
               at(sc.width - 1, sc.height - 1) == kQuarterBack;
    });
}

// Whether window `w` comes to show `frame` (width x height pixels) in the last rows of its
// content, where the stage is drawn below the menu bar.
bool WaitForTheFrame(const XServer& x, Window w, const std::vector<uint32_t>& frame, int width, int height)
{
    return WaitFor([&] {
        int cw, ch;
        std::vector<uint32_t> all = x.Picture(w, &cw, &ch);
        if (cw != width || ch < height) return false;
        return std::vector<uint32_t>(all.end() - ptrdiff_t(width) * height, all.end()) == frame;
    });
}

TEST(WindowedPlayer, ShowsTheMovieInAWindowTitledAfterItAndExitsWhenClosed)
{
    SKIP_WITHOUT_XVFB();
    struct Case {
        const char* file;
        bool asUrl;
        int width, height;
        uint32_t colour;
        int frames;
    } cases[] = {
        {"movie.swf", false, 200, 150, 0x2080C0, 3},
        {"with space.swf", true, 120, 90, 0xFF0000, 1},
        {"tall.swf", false, 64, 256, 0x10FF20, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchFolder dir;
        XServer x;
        ASSERT_TRUE(x.Ready());
        std::string path = dir / c.file;
        WriteFile(path, ColouredMovie(c.width, c.height, c.colour));
        std::string argument = path;
        if (c.asUrl) {
            argument = "file://" + path;
            for (size_t at; (at = argument.find(' ')) != std::string::npos;) argument.replace(at, 1, "%20");
        }
        std::string capture = dir / "frame.png";
        Process player({KESTREL_PLAYER_PROGRAM, "--frames", std::to_string(c.frames), "--capture", capture, argument},
                       PlayerEnvironment(x, dir.path()), dir / "err.txt");
        ASSERT_TRUE(player.Started());

        // The window carries the movie file's name as its title, whether it was given as a path or
        // a URL; its content view, below the menu bar, has the stage's size, or the menu bar's
        // width when that is wider (by an even count, so that the stage sits on whole pixels).
        const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
        ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
        int width = 0, height = 0;
        x.Size(w, &width, &height);
        EXPECT_GE(width, c.width);
        EXPECT_EQ((width - c.width) % 2, 0) << width;
        EXPECT_GT(height, c.height);

        // After the frames the window shows exactly the frame the player presented.
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(capture); }));
        int cw = 0, ch = 0;
        std::vector<uint32_t> frame = PngPixels(capture, &cw, &ch);
        ASSERT_EQ(cw, width);
        ASSERT_EQ(ch, c.height);
        for (uint32_t p : frame) ASSERT_EQ(p, c.colour);
        std::vector<uint32_t> shown;
        EXPECT_TRUE(WaitFor([&] {
            int sw, sh;
            std::vector<uint32_t> all = x.Picture(w, &sw, &sh);
            if (sw != cw || sh < ch) return false;
            shown.assign(all.end() - ptrdiff_t(cw) * ch, all.end()); // the content view's rows
            return shown == frame;
        })) << "first pixel shown " << std::hex << (shown.empty() ? 0 : shown[0]);

        x.RequestClose(w);
        EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
        EXPECT_EQ(PlayerErrors(dir / "err.txt"), "");
    }
}

// Movies whose header claims more than the file holds, or counts no frames, open and play: the
// frame asked for is the one shown, and a file cut short says so in one line.
TEST(WindowedPlayer, OpensMoviesWhoseHeaderClaimsMoreThanTheFileHolds)
{
    SKIP_WITHOUT_XVFB();
    for (const writermovies::WriterMovie& m : writermovies::OtherWritersMovies()) {
        const std::string name = m.name;
        if (name != "placeholder length" && name != "frame count 0" && name != "cut in the middle of a frame")
            continue;
        SCOPED_TRACE(name);
        ScratchFolder dir;
        XServer x;
        ASSERT_TRUE(x.Ready());
        const std::string path = dir / "movie.swf";
        WriteFile(path, m.bytes);
        const std::string capture = dir / "frame.png";
        Process player({KESTREL_PLAYER_PROGRAM, "--frames", std::to_string(m.frames), "--capture", capture, path},
                       PlayerEnvironment(x, dir.path()), dir / "err.txt");
        ASSERT_TRUE(player.Started());
        const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
        ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(capture); })) << Slurp(dir / "err.txt");
        int cw = 0, ch = 0;
        const std::vector<uint32_t> frame = PngPixels(capture, &cw, &ch);
        // A stage narrower than the menu bar is shown at its size in the middle of the view.
        ASSERT_GE(cw, writermovies::kWidth);
        ASSERT_EQ(ch, writermovies::kHeight);
        const int left = (cw - writermovies::kWidth) / 2;
        for (auto [px, py] : writermovies::ProbePoints())
            EXPECT_EQ(frame[size_t(py) * size_t(cw) + size_t(left + px)],
                      writermovies::Expected(m, m.frames, px, py) & 0xFFFFFF)
                << px << "," << py;
        EXPECT_TRUE(WaitForTheFrame(x, w, frame, cw, ch));
        x.RequestClose(w);
        EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
        const std::string err = Slurp(dir / "err.txt");
        if (m.endedEarly)
            EXPECT_EQ(err, "kestrel-player: " + path + ": the file ended early; playing the 2 frames that arrived\n");
        else
            EXPECT_EQ(err, "");
    }
}

// The window, after `frames` frames (at most 9) of the movie, shows the frame the capture tool
// draws pixel for pixel (a stage narrower than the menu bar in the middle of the view), with
// something besides the background on it, by each presenter.
void ExpectTheWindowDrawsAsTheCaptureTool(const std::vector<uint8_t>& movie, int width, int height, uint32_t background,
                                         int frames)
{
    const std::string frameText = std::to_string(frames);
    for (const PresenterPath& p : kPresenterPaths) {
    SCOPED_TRACE(p.name);
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    std::string path = dir / "movie.swf";
    WriteFile(path, movie);
    std::string capture = dir / "window.png";
    std::vector<std::string> env = PlayerEnvironment(x, dir.path(), p.env);
    Process player({KESTREL_PLAYER_PROGRAM, "--verbose", "--frames", frameText, "--capture", capture, path}, env,
                   dir / "err.txt", dir / "out.txt");
    ASSERT_TRUE(player.Started());
    const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(capture); })) << Slurp(dir / "err.txt");

    Process shot({SWFSHOT_PROGRAM, path, dir / "shots", "--frames", frameText}, {}, dir / "shot-err.txt");
    ASSERT_TRUE(shot.Started());
    ASSERT_EQ(shot.Wait(), 0) << Slurp(dir / "shot-err.txt");

    int cw = 0, wh = 0, sw = 0, sh = 0;
    std::vector<uint32_t> content = PngPixels(capture, &cw, &wh);
    std::vector<uint32_t> expected = PngPixels(dir / "shots/frame-000" + frameText + ".png", &sw, &sh);
    // A stage narrower than the menu bar is shown at its size in the middle of the view.
    ASSERT_GE(cw, width);
    ASSERT_EQ((cw - width) % 2, 0);
    ASSERT_EQ(wh, height);
    ASSERT_EQ(sw, width);
    ASSERT_EQ(sh, wh);
    const int ww = width, left = (cw - width) / 2;
    std::vector<uint32_t> window;
    for (int y = 0; y < wh; ++y)
        window.insert(window.end(), content.begin() + ptrdiff_t(y * cw + left),
                      content.begin() + ptrdiff_t(y * cw + left + ww));
    {
        int differ = 0, first = -1;
        for (size_t i = 0; i < window.size() && i < expected.size(); ++i)
            if (window[i] != expected[i]) {
                ++differ;
                if (first < 0) first = int(i);
            }
        EXPECT_TRUE(window == expected) << differ << " differ, first at " << first % ww << "," << first / ww << " "
                                        << std::hex << (first >= 0 ? window[size_t(first)] : 0) << " vs "
                                        << (first >= 0 ? expected[size_t(first)] : 0);
    }
    // Something besides the background was drawn.
    EXPECT_NE(std::count(window.begin(), window.end(), background), ptrdiff_t(window.size()));

    // And the window shows that frame.
    EXPECT_TRUE(WaitForTheFrame(x, w, content, cw, wh));
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
    EXPECT_NE(Slurp(dir / "out.txt").find(p.presenter), std::string::npos) << Slurp(dir / "out.txt");
    }
}

TEST(WindowedPlayer, DrawsTheMovieAsTheFrameCaptureToolDoes)
{
    SKIP_WITHOUT_XVFB();
    // Shapes, a rotated sprite and a colour transform: the window's frame is drawn by the same
    // render walk as the capture tool's, so the pictures are equal pixel for pixel.
    scene::Scene sc;
    sc.width = 160;
    sc.height = 120;
    sc.background = 0x204060;
    sc.shapes.push_back({{scene::Solid(0xFFE03020)}, {scene::Rect(0, 0, 1200, 800)}});
    sc.shapes.push_back({{scene::Solid(0xC020D040)}, {{{{0, 0}, {900, 200}, {300, 1000}}, 1}}});
    scene::Node a;
    a.shape = 0;
    a.matrix = scene::Mat::Translate(200, 300);
    scene::Node inner;
    inner.shape = 1;
    inner.cxform.mult[2] = 128;
    scene::Node sprite;
    sprite.depth = 2;
    sprite.children = {inner};
    sprite.matrix = scene::Mat::ScaleRotate(1.5, 1.0, 30, 1400, 400);
    sc.nodes = {a, sprite};

    ExpectTheWindowDrawsAsTheCaptureTool(scene::Movie(sc, 3), sc.width, sc.height, 0x204060u, 3);
}

// The VP6 writer's frames, written with the codec memory of a heap of their own.
videomovie::Frames Vp6FramesOnAHeap(const char* recipe) {
    CoreHeapFixture::CreateHeap();
    videomovie::Frames f = videomovie::Vp6Frames(recipe);
    EXPECT_EQ(corvex::GCHeap::destroyInstance(), 0u) << "bytes left allocated";
    return f;
}

// The embedded video of the window's cases and its key frames: Sorenson Spark, VP6 with key
// frames and without, and VP6 with alpha.
struct VideoClip {
    const char* name;
    videomovie::Frames frames;
    std::vector<int> keys;
};
std::vector<VideoClip> EmbeddedVideoClips(const std::string& dir)
{
    std::vector<VideoClip> clips;
    clips.push_back({"spark", videomovie::SparkFrames(dir, 160, 120, 12, 5), {0, 5, 10}});
    clips.push_back({"vp6", Vp6FramesOnAHeap("huffman"), {0, 6}});
    clips.push_back({"vp6 one key frame", Vp6FramesOnAHeap("inter_bicubic_loop_filter"), {0}});
    clips.push_back({"vp6 alpha", Vp6FramesOnAHeap("alpha"), {0}});
    for (const VideoClip& c : clips) {
        EXPECT_GE(c.frames.data.size(), 8u) << c.name;
        for (size_t i = 0; i < c.frames.keys.size(); ++i)
            EXPECT_EQ(c.frames.keys[i], std::find(c.keys.begin(), c.keys.end(), int(i)) != c.keys.end())
                << c.name << " frame " << i;
    }
    return clips;
}

// Embedded Sorenson Spark and VP6 video (with and without alpha): the window shows the third
// frame decoded as the capture tool (whose frames are the decoders' own pictures) shows it.
TEST(WindowedPlayer, ShowsEmbeddedVideoAsTheFrameCaptureToolDoes)
{
    SKIP_WITHOUT_XVFB();
    ScratchFolder dir;
    for (const VideoClip& c : EmbeddedVideoClips(dir.path())) {
        SCOPED_TRACE(c.name);
        const videomovie::Frames& f = c.frames;
        ASSERT_GE(f.data.size(), 3u);
        ExpectTheWindowDrawsAsTheCaptureTool(videomovie::Movie(f), f.width, f.height, 0xFFFFFFu, 3);
    }
}

// The stage of width x height pixels that window `w` shows in the middle of its last rows
// (below the menu bar, a stage narrower than it centred); empty while the window is smaller.
std::vector<uint32_t> ShownStage(const XServer& x, Window w, int width, int height)
{
    int cw = 0, ch = 0;
    const std::vector<uint32_t> all = x.Picture(w, &cw, &ch);
    std::vector<uint32_t> stage;
    if (cw < width || ch < height || all.size() != size_t(cw) * size_t(ch)) return stage;
    const int left = (cw - width) / 2, top = ch - height;
    for (int y = 0; y < height; ++y) {
        const auto row = all.begin() + ptrdiff_t(top + y) * cw + left;
        stage.insert(stage.end(), row, row + width);
    }
    return stage;
}

// Embedded video stepped through in the window with the Control keys, on across a key frame,
// back across one and rewound: every frame it lands on is the capture tool's picture of that
// frame played in order (the decoders' own pictures), pixel for pixel, by each presenter.
TEST(WindowedPlayer, ShowsEmbeddedVideoFramesAfterJumpsAsTheFrameCaptureToolDoes)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    // Each key and the frame it shows: back to frame 4 decodes from a key frame before it,
    // frame 5 then on from 4.
    const struct {
        const char* key;
        int frame;
    } steps[] = {{"ctrl+r", 0},      {"ctrl+period", 1}, {"ctrl+period", 2}, {"ctrl+period", 3},
                 {"ctrl+period", 4}, {"ctrl+period", 5}, {"ctrl+period", 6}, {"ctrl+period", 7},
                 {"ctrl+comma", 6},  {"ctrl+comma", 5},  {"ctrl+comma", 4},  {"ctrl+period", 5},
                 {"ctrl+r", 0}};
    int clip = 0;
    for (const VideoClip& c : EmbeddedVideoClips(dir.path())) {
        SCOPED_TRACE(c.name);
        const videomovie::Frames& f = c.frames;
        ASSERT_GE(f.data.size(), 8u);
        const std::string name = "clip" + std::to_string(clip++);
        const std::string path = dir / (name + ".swf"), shots = dir / (name + "-shots");
        WriteFile(path, videomovie::Movie(f));
        Process shot({SWFSHOT_PROGRAM, path, shots}, {}, dir / "shot-err.txt");
        ASSERT_TRUE(shot.Started());
        ASSERT_EQ(shot.Wait(), 0) << Slurp(dir / "shot-err.txt");
        std::vector<std::vector<uint32_t>> golden;
        for (size_t i = 0; i < f.data.size(); ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "/frame-%04zu.png", i + 1);
            int sw = 0, sh = 0;
            golden.push_back(PngPixels(shots + file, &sw, &sh));
            ASSERT_EQ(sw, f.width);
            ASSERT_EQ(sh, f.height);
        }
        // The frames differ, so each comparison tells which frame is shown.
        for (const auto& s : steps)
            for (const auto& t : steps)
                if (s.frame != t.frame) ASSERT_NE(golden[size_t(s.frame)], golden[size_t(t.frame)]);
        for (const PresenterPath& p : kPresenterPaths) {
            SCOPED_TRACE(p.name);
            XServer x;
            ASSERT_TRUE(x.Ready());
            Process player({KESTREL_PLAYER_PROGRAM, "--verbose", path}, PlayerEnvironment(x, dir.path(), p.env),
                           dir / "err.txt", dir / "out.txt");
            ASSERT_TRUE(player.Started());
            const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
            ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
            // It plays: some frame of the movie comes to be shown.
            ASSERT_TRUE(WaitFor([&] {
                const std::vector<uint32_t> shown = ShownStage(x, w, f.width, f.height);
                return std::find(golden.begin(), golden.end(), shown) != golden.end();
            })) << Slurp(dir / "err.txt");
            ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", std::to_string(w)}));
            // A step stops the movie wherever it is (Rewind does nothing on frame 0, where the
            // movie would play on); the keys are taken in order.
            ASSERT_TRUE(x.Xdotool({"key", "ctrl+period"}));
            for (const auto& s : steps) {
                SCOPED_TRACE(std::string(s.key) + " to frame " + std::to_string(s.frame));
                ASSERT_TRUE(x.Xdotool({"key", s.key}));
                int shownFrame = -1;
                EXPECT_TRUE(WaitFor([&] {
                    const std::vector<uint32_t> shown = ShownStage(x, w, f.width, f.height);
                    const auto at = std::find(golden.begin(), golden.end(), shown);
                    shownFrame = at == golden.end() ? -1 : int(at - golden.begin());
                    return shownFrame == s.frame;
                })) << "shown: frame " << shownFrame << " (-1: none of the movie's)";
            }
            x.RequestClose(w);
            EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
            EXPECT_NE(Slurp(dir / "out.txt").find(p.presenter), std::string::npos) << Slurp(dir / "out.txt");
        }
    }
}

TEST(WindowedPlayer, AResizedWindowShowsTheWholeStageLetterboxed)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    // A 200 x 150 stage whose top-left quarter is red; the window is then made 400 x 400 in its
    // content: the stage is shown whole at twice its size, centred, with a bar above and below.
    const scene::Scene sc = TopLeftQuarterRedStage(200, 150);
    for (const PresenterPath& p : kPresenterPaths) {
    SCOPED_TRACE(p.name);
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    std::string path = dir / "quarter.swf";
    WriteFile(path, scene::Movie(sc, 2));
    std::vector<std::string> env = PlayerEnvironment(x, dir.path(), p.env);
    Process player({KESTREL_PLAYER_PROGRAM, "--verbose", path}, env, dir / "err.txt", dir / "out.txt");
    ASSERT_TRUE(player.Started());
    const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
    int width = 0, height = 0;
    ASSERT_TRUE(WaitForTheQuarterStage(x, w, sc, &width, &height)) << Slurp(dir / "err.txt");
    const int menu = height - sc.height;
    const std::vector<std::string> resize = {"windowsize", std::to_string(w), "400", std::to_string(menu + 400)};
    ASSERT_TRUE(x.Xdotool(resize));
    // Expected content: rows 0-49 and 350-399 background, the stage from row 50, red in its
    // top-left 200 x 150.
    auto expected = [&](int px, int py) {
        if (py < 50 || py >= 350) return kQuarterBack;
        return (px < 200 && py < 200) ? kQuarterRed : kQuarterBack;
    };
    std::string mismatch;
    int polls = 0;
    EXPECT_TRUE(WaitFor([&] {
        int cw, ch;
        std::vector<uint32_t> all = x.Picture(w, &cw, &ch);
        // A busy toolkit may still answer an older size of its own: the user drags again.
        if ((cw != 400 || ch != menu + 400) && ++polls % 40 == 0) x.Xdotool(resize);
        if (cw != 400 || ch != menu + 400) return false;
        for (int py = 0; py < 400; py += 2)
            for (int px = 0; px < 400; px += 2)
                if (all[size_t((menu + py) * cw + px)] != expected(px, py)) {
                    mismatch = std::to_string(px) + "," + std::to_string(py);
                    return false;
                }
        return true;
    })) << "first difference at " << mismatch;
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
    EXPECT_NE(Slurp(dir / "out.txt").find(p.presenter), std::string::npos) << Slurp(dir / "out.txt");
    }
}

TEST(WindowedPlayer, FullScreenCoversTheScreenWithTheStageLetterboxedAndEscapeLeavesIt)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    // A 200 x 100 stage whose top-left quarter is red, on an 800 x 600 screen with no window
    // manager: full screen shows it four times as large, with bars of 100 rows above and below.
    const scene::Scene sc = TopLeftQuarterRedStage(200, 100);
    constexpr uint32_t kRed = kQuarterRed, kBack = kQuarterBack;
    for (const PresenterPath& p : kPresenterPaths) {
        SCOPED_TRACE(p.name);
        ScratchFolder dir;
        XServer x;
        ASSERT_TRUE(x.Ready());
        std::string path = dir / "wide.swf";
        WriteFile(path, scene::Movie(sc, 2));
        Process player({KESTREL_PLAYER_PROGRAM, "--verbose", path}, PlayerEnvironment(x, dir.path(), p.env),
                       dir / "err.txt", dir / "out.txt");
        ASSERT_TRUE(player.Started());
        const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
        ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
        int width = 0, height = 0;
        // The command waits for the movie: the window shows its stage first.
        ASSERT_TRUE(WaitForTheQuarterStage(x, w, sc, &width, &height)) << Slurp(dir / "err.txt");
        ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", std::to_string(w)}));
        ASSERT_TRUE(x.Xdotool({"key", "ctrl+f"}));
        std::string mismatch;
        EXPECT_TRUE(WaitFor([&] {
            int cw, ch;
            std::vector<uint32_t> all = x.Picture(w, &cw, &ch);
            if (cw != 800 || ch != 600) return false;
            for (int py = 0; py < 600; py += 5)
                for (int px = 0; px < 800; px += 5) {
                    uint32_t want = (py >= 100 && py < 300 && px < 400) ? kRed : kBack;
                    if (all[size_t(py * cw + px)] != want) {
                        mismatch = std::to_string(px) + "," + std::to_string(py);
                        return false;
                    }
                }
            return true;
        })) << "first difference at " << mismatch;
        // Escape gives the window its frame, menu bar and size back.
        ASSERT_TRUE(x.Xdotool({"key", "Escape"}));
        EXPECT_TRUE(WaitFor([&] {
            int cw, ch;
            x.Size(w, &cw, &ch);
            return cw == width && ch == height;
        }));
        x.RequestClose(w);
        EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
        // The notice that full screen began told how to leave it (a local file names no site).
        EXPECT_NE(Slurp(dir / "out.txt").find("notice: Press Esc to exit full screen mode."), std::string::npos)
            << Slurp(dir / "out.txt") << Slurp(dir / "err.txt");
    }
}

// Plays `movie` (a TopLeftQuarterRedStage `sc`) in a window on the 800 x 600 screen, goes full
// screen and expects the stage's first 302 x 100 pixels, which the movie asked to be shown, to
// fill the width: 800 / 302 times as large, 265 rows from row (600 - 265) / 2, red up to the
// `red` stage pixels across and the movie's background elsewhere (the bars too, whatever the
// stage holds beyond). The trace output, for the case to look at.
std::string ExpectTheFullScreenSourceShown(const std::vector<uint8_t>& movie, const scene::Scene& sc, int red)
{
    ScratchFolder dir;
    XServer x;
    EXPECT_TRUE(x.Ready());
    if (!x.Ready()) return "";
    std::string path = dir / "source.swf";
    WriteFile(path, movie);
    Process player({KESTREL_PLAYER_PROGRAM, path}, PlayerEnvironment(x, dir.path(), {}), dir / "err.txt",
                   dir / "out.txt");
    EXPECT_TRUE(player.Started());
    const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
    EXPECT_NE(w, 0u) << Slurp(dir / "err.txt");
    int width = 0, height = 0;
    if (!w || !WaitForTheQuarterStage(x, w, sc, &width, &height)) {
        ADD_FAILURE() << "the stage never showed: " << Slurp(dir / "err.txt");
        return "";
    }
    EXPECT_TRUE(x.Xdotool({"windowfocus", "--sync", std::to_string(w)}));
    EXPECT_TRUE(x.Xdotool({"key", "ctrl+f"}));
    const double k = 800.0 / 302;
    const int shown = int(100 * k + 0.5), top = (600 - shown) / 2, redEnd = int(red * k);
    std::string mismatch;
    EXPECT_TRUE(WaitFor([&] {
        int cw, ch;
        std::vector<uint32_t> all = x.Picture(w, &cw, &ch);
        if (cw != 800 || ch != 600) return false;
        for (int py = 0; py < 600; py += 5)
            for (int px = 0; px < 800; px += 5) {
                // Edges of the scaled red may blend: two pixels either side are not judged.
                if (std::abs(py - top) < 3 || std::abs(py - (top + shown)) < 3 || std::abs(px - redEnd) < 3) continue;
                const uint32_t want = (py >= top && py < top + shown && px < redEnd) ? kQuarterRed : kQuarterBack;
                if (all[size_t(py * cw + px)] != want) {
                    mismatch = std::to_string(px) + "," + std::to_string(py);
                    return false;
                }
            }
        return true;
    })) << "first difference at " << mismatch;
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
    return Slurp(dir / "out.txt");
}

TEST(WindowedPlayer, FullScreenShowsThePartOfTheStageAScriptAsked)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    // A 400 x 200 stage whose 200 x 100 red quarter a script of version 9 asks for, with 102
    // columns beside it; the whole stage would leave the bands' lower half blue.
    scene::Scene sc = TopLeftQuarterRedStage(400, 200);
    sc.version = 9;
    namespace at = avm1test;
    swftest::ActionAssembler a;
    at::Seq({at::Put(at::Var("Stage"), at::S("fullScreenSourceRect"),
                     at::Obj({{"x", at::I(0)}, {"y", at::I(0)}, {"width", at::I(302)}, {"height", at::I(100)}})),
             at::Let("r", at::Get(at::Var("Stage"), at::S("fullScreenSourceRect"))),
             at::Out(at::Get(at::Var("r"), at::S("xMax")))})(a);
    scene::MovieWriter writer(sc);
    swftest::SwfBuilder b = writer.Build();
    b.DoAction(a.Bytes()).ShowFrame().ShowFrame().End();
    // The stored rectangle reads back (once per pass of the looping timeline).
    EXPECT_EQ(ExpectTheFullScreenSourceShown(b.Build(), sc, 200).substr(0, 4), "302\n");
}

// The same for an ActionScript 3 stage: a 550 x 400 stage whose red top-left quarter the
// document draws asks for its first 302 x 100 pixels, all red but the last 27 columns; the
// stage's red below them stays under the bars.
TEST(WindowedPlayer, FullScreenShowsThePartOfAnActionScript3StageAsked)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        "        getlocal0\n        getproperty graphics\n        pushint " + std::to_string(kQuarterRed) +
        "\n        callpropvoid beginFill, 1\n"
        "        getlocal0\n        getproperty graphics\n        pushbyte 0\n        pushbyte 0\n"
        "        pushshort 275\n        pushshort 200\n        callpropvoid drawRect, 4\n"
        "        getlocal0\n        getproperty stage\n        findpropstrict \"kestrel.geom\"::Rectangle\n"
        "        pushbyte 0\n        pushbyte 0\n        pushshort 302\n        pushbyte 100\n"
        "        constructprop \"kestrel.geom\"::Rectangle, 4\n        setproperty fullScreenSourceRect\n");
    spec.frames = 2;
    spec.header = [](swftest::SwfBuilder& b) {
        b.SetBackgroundColor(uint8_t(kQuarterBack >> 16), uint8_t(kQuarterBack >> 8), uint8_t(kQuarterBack));
    };
    ExpectTheFullScreenSourceShown(kestrel_api_test::BuildMovie(spec), TopLeftQuarterRedStage(550, 400), 275);
}

// A stage that does not scale, in a window the case then makes larger: the movie's output
// holds `ready` once it runs, and "resize 700 500" once the window grew. The output, or why not.
// On a desktop scaled by `scale` the window has that many pixels to each of the stage's.
void ExpectTheStageHearsTheWindowGrow(const std::vector<uint8_t>& movie, const std::string& ready,
                                      std::string* out, int scale = 1)
{
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    std::string path = dir / "noscale.swf";
    WriteFile(path, movie);
    Process player({KESTREL_PLAYER_PROGRAM, path},
                   PlayerEnvironment(x, dir.path(), {"GDK_SCALE=" + std::to_string(scale)}), dir / "err.txt",
                   dir / "out.txt");
    ASSERT_TRUE(player.Started());
    const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
    ASSERT_TRUE(WaitFor([&] { return Slurp(dir / "out.txt").find(ready) != std::string::npos; }))
        << Slurp(dir / "out.txt") << Slurp(dir / "err.txt");
    int width = 0, height = 0;
    x.Size(w, &width, &height);
    const int menu = height - 400 * scale;
    ASSERT_TRUE(x.Xdotool({"windowsize", std::to_string(w), std::to_string(700 * scale),
                           std::to_string(menu + 500 * scale)}));
    EXPECT_TRUE(WaitFor([&] { return Slurp(dir / "out.txt").find("resize 700 500\n") != std::string::npos; }))
        << Slurp(dir / "out.txt");
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
    *out = Slurp(dir / "out.txt");
}

TEST(WindowedPlayer, AStageThatDoesNotScaleHearsTheWindowResize)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    // The document object stops the scaling and traces the stage's size at each "resize": the
    // window's view first, then the larger size the window is given.
    const std::string size = "        findpropstrict trace\n        pushstring \"resize\"\n"
                             "        getlocal0\n        getproperty stage\n        getproperty stageWidth\n"
                             "        getlocal0\n        getproperty stage\n        getproperty stageHeight\n"
                             "        callpropvoid trace, 3\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        "        getlocal0\n        getproperty stage\n        pushstring \"noScale\"\n"
        "        setproperty scaleMode\n"
        "        getlocal0\n        getproperty stage\n        pushstring \"resize\"\n"
        "        getlocal0\n        getproperty onResize\n        callpropvoid addEventListener, 2\n",
        "    method onResize(e:*) : void {\n        getlocal0\n        pushscope\n" + size +
            "        returnvoid\n    }\n");
    spec.frames = 2;
    // On a desktop scaled by two too: the stage measures the desktop's units.
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        std::string out;
        ExpectTheStageHearsTheWindowGrow(kestrel_api_test::BuildMovie(spec), "resize 550 400\n", &out, scale);
        EXPECT_EQ(out.rfind("resize 550 400\n", 0), 0u) << out;
    }
}

// The same for an ActionScript 2 stage: its onResize listeners hear the larger window, and
// Stage.width and height give its size.
TEST(WindowedPlayer, AnActionScript2StageThatDoesNotScaleHearsTheWindowResize)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    std::string out;
    ExpectTheStageHearsTheWindowGrow(avm1movies::ToneMovie(avm1movies::NoScaleStageScript(avm1test::Out(avm1test::S("ready"))), 2),
                                     "ready\n", &out);
}

// A sound the first frame's script starts plays through the window's sound output (SDL's
// dummy device here) and tells the script when it ended.
TEST(WindowedPlayer, AScriptSoundOfTheFirstFramePlaysToItsEnd)
{
    SKIP_WITHOUT_XVFB();
    namespace at = avm1test;
    const at::Code script =
        at::Seq({at::Let("s", at::New("Sound", {})), at::Do(at::Call(at::Var("s"), "attachSound", {at::S("tone")})),
                 at::Put(at::Var("s"), at::S("onSoundComplete"), at::Fn({}, at::Out(at::S("complete")))),
                 at::Do(at::Call(at::Var("s"), "start"))});
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    std::string path = dir / "tone.swf";
    WriteFile(path, avm1movies::ToneMovie(script, 2));
    Process player({KESTREL_PLAYER_PROGRAM, path}, PlayerEnvironment(x, dir.path()), dir / "err.txt", dir / "out.txt");
    ASSERT_TRUE(player.Started());
    const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
    EXPECT_TRUE(WaitFor([&] { return Slurp(dir / "out.txt").find("complete\n") != std::string::npos; }))
        << Slurp(dir / "out.txt") << Slurp(dir / "err.txt");
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
}

TEST(WindowedPlayer, RunsActionScript3AndShowsWhatItsScriptsDraw)
{
    SKIP_WITHOUT_XVFB();
    // The document class draws a red square into a sprite it adds; frame 2's script adds a
    // blue one. The window shows frame 2 as the capture tool draws it, and the trace output
    // reaches standard output.
    auto square = [](const char* local, const char* rgb, const char* x) {
        return std::string("        findpropstrict \"kestrel.display\"::Sprite\n"
                           "        constructprop \"kestrel.display\"::Sprite, 0\n        setlocal1\n"
                           "        getlocal1\n        getproperty graphics\n        pushint ") + rgb +
               "\n        callpropvoid beginFill, 1\n        getlocal1\n        getproperty graphics\n"
               "        pushint " + x + "\n        pushint 20\n        pushint 40\n        pushint 40\n"
               "        callpropvoid drawRect, 4\n        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n" +
               "        findpropstrict trace\n        pushstring \"" + local + "\"\n        callpropvoid trace, 1\n";
    };
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        square("constructed", "16711680", "10") +
            "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty frame2\n"
            "        callpropvoid addFrameScript, 2\n",
        "    method frame2() : void {\n        getlocal0\n        pushscope\n" + square("frame 2", "255", "80") +
            "        getlocal0\n        callpropvoid stop, 0\n        returnvoid\n    }\n");
    spec.frames = 3;

    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    std::string path = dir / "script.swf";
    WriteFile(path, kestrel_api_test::BuildMovie(spec));
    std::string capture = dir / "window.png";
    Process player({KESTREL_PLAYER_PROGRAM, "--frames", "2", "--capture", capture, path},
                   PlayerEnvironment(x, dir.path()), dir / "err.txt", dir / "out.txt");
    ASSERT_TRUE(player.Started());
    const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(capture); })) << Slurp(dir / "err.txt");
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
    EXPECT_EQ(Slurp(dir / "out.txt"), "constructed\nframe 2\n");

    Process shot({SWFSHOT_PROGRAM, path, dir / "shots", "--frames", "2"}, {}, dir / "shot-err.txt");
    ASSERT_TRUE(shot.Started());
    ASSERT_EQ(shot.Wait(), 0) << Slurp(dir / "shot-err.txt");
    int ww = 0, wh = 0, sw = 0, sh = 0;
    std::vector<uint32_t> window = PngPixels(capture, &ww, &wh);
    std::vector<uint32_t> expected = PngPixels(dir / "shots/frame-0002.png", &sw, &sh);
    ASSERT_EQ(ww, 550);
    ASSERT_EQ(sw, ww);
    ASSERT_EQ(sh, wh);
    EXPECT_TRUE(window == expected);
    EXPECT_EQ(window[size_t(40 * ww + 30)], 0xFF0000u);
    EXPECT_EQ(window[size_t(40 * ww + 100)], 0x0000FFu);
    EXPECT_EQ(window[size_t(40 * ww + 65)], 0xFFFFFFu);
}

TEST(WindowedPlayer, WithoutADisplaySaysSoAndExits)
{
    struct Case {
        std::vector<std::string> env;
        const char* says;
    } cases[] = {
        {{"DISPLAY", "WAYLAND_DISPLAY"}, "no display to open a window on"},
        {{"DISPLAY=:65000", "WAYLAND_DISPLAY", "GDK_BACKEND=x11"}, "cannot open the display :65000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ScratchFolder dir;
        WriteFile(dir / "m.swf", ColouredMovie(100, 100, 0xFFFFFF));
        Process player({KESTREL_PLAYER_PROGRAM, dir / "m.swf"}, c.env, dir / "err.txt");
        EXPECT_EQ(player.Wait(), kExitNoDisplay);
        std::string err = Slurp(dir / "err.txt");
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find("--headless"), std::string::npos) << err;
    }
}

TEST(WindowedPlayer, AMovieThatFailsToLoadShowsADialogAndExitsWithAnError)
{
    SKIP_WITHOUT_XVFB();
    std::vector<uint8_t> good = ColouredMovie(100, 100, 0x000000);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool create;
        const char* says;
    } cases[] = {
        {"missing.swf", {}, false, "No such file"},
        {"text.swf", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, true, "not a SWF movie"},
        {"cut.swf", std::vector<uint8_t>(good.begin(), good.begin() + 20), true, "truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        XServer x;
        ASSERT_TRUE(x.Ready());
        if (c.create) WriteFile(dir / c.name, c.bytes);
        Process player({KESTREL_PLAYER_PROGRAM, dir / c.name}, PlayerEnvironment(x, dir.path()), dir / "err.txt");
        const Window dialog = WaitForWindow(x, player, "Kestrel Player");
        ASSERT_NE(dialog, 0u) << Slurp(dir / "err.txt");
        EXPECT_FALSE(player.Exited());
        x.RequestClose(dialog);
        EXPECT_EQ(player.Wait(), kExitMovieFailed);
        std::string err = Slurp(dir / "err.txt");
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

} // namespace

namespace {

TEST(WindowedPlayer, MenuCommandsOpenAMovieFromThePanelAndCloseWindows)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    std::string first = dir / "first.swf";
    // A '%' followed by hex digits in a file name must not read as an escape.
    std::string second = dir / "second 100%41.swf";
    WriteFile(first, ColouredMovie(160, 120, 0x0000FF));
    WriteFile(second, ColouredMovie(100, 80, 0x00FF00));
    // The panel keeps its settings in memory here: the test machine has no session bus.
    Process player({KESTREL_PLAYER_PROGRAM, first}, PlayerEnvironment(x, dir.path(), {"GSETTINGS_BACKEND=memory"}),
                   dir / "err.txt");
    const Window w = WaitForWindow(x, player, shelltest::TitleOf(first));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
    auto focus = [&](Window target) { return x.Xdotool({"windowfocus", "--sync", std::to_string(target)}); };

    // Cancelling the panel opens nothing.
    ASSERT_TRUE(focus(w));
    ASSERT_TRUE(x.Xdotool({"key", "ctrl+o"}));
    Window panel = 0;
    ASSERT_TRUE(WaitFor([&] { return (panel = x.FindWindow("Open")) != 0; }));
    ASSERT_TRUE(focus(panel));
    ASSERT_TRUE(x.Xdotool({"key", "Escape"}));
    ASSERT_TRUE(WaitFor([&] { return x.FindWindow("Open") == 0; }));

    // A movie chosen in the panel opens in a window of its own, titled with its file's name.
    // On a busy machine typed keys can be lost (to the field's completion, or before the field
    // has the focus): the panel may then take Return for the folder's own selection and open
    // the first movie again. So the name is typed afresh now and then, and the whole choice
    // made again when the panel went without the second movie's window coming.
    Window w2 = 0;
    for (int attempt = 0; attempt < 4 && w2 == 0 && !player.Exited(); ++attempt) {
        ASSERT_TRUE(focus(w));
        ASSERT_TRUE(x.Xdotool({"key", "ctrl+o"}));
        ASSERT_TRUE(WaitFor([&] { return (panel = x.FindWindow("Open")) != 0; }));
        ASSERT_TRUE(focus(panel));
        ASSERT_TRUE(x.Xdotool({"key", "ctrl+l"}));  // the panel's location field
        ASSERT_TRUE(x.Xdotool({"type", "--delay", "20", second}));
        // The panel may still be completing the typed name: Return again until it accepts.
        int tries = 0;
        ASSERT_TRUE(WaitFor([&] {
            if (x.FindWindow("Open") == 0) return true;
            if (++tries % 8 == 0) {
                x.Xdotool({"key", "ctrl+l"});
                x.Xdotool({"key", "ctrl+a"});
                x.Xdotool({"type", "--delay", "20", second});
            }
            x.Xdotool({"key", "Return"});
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            return x.FindWindow("Open") == 0;
        }));
        WaitFor([&] { return (w2 = x.FindWindow(shelltest::TitleOf(second))) != 0 || player.Exited(); },
                std::chrono::seconds(30));
    }
    gchar* uri = g_filename_to_uri(second.c_str(), nullptr, nullptr);
    std::string url = uri;
    g_free(uri);
    EXPECT_NE(url.find("%2541"), std::string::npos) << url;
    ASSERT_NE(w2, 0u) << x.Titles() << "\n" << Slurp(dir / "err.txt");
    EXPECT_EQ(Slurp(dir / "err.txt").find("kestrel-player: "), std::string::npos) << Slurp(dir / "err.txt");

    // Close shuts the front window only; Quit ends the player.
    ASSERT_TRUE(focus(w2));
    ASSERT_TRUE(x.Xdotool({"key", "ctrl+w"}));
    ASSERT_TRUE(WaitFor([&] { return x.FindWindow(shelltest::TitleOf(second)) == 0; }));
    EXPECT_FALSE(player.Exited());
    EXPECT_NE(x.FindWindow(shelltest::TitleOf(first)), 0u);
    ASSERT_TRUE(focus(w));
    ASSERT_TRUE(x.Xdotool({"key", "ctrl+q"}));
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
    // Both documents are in the user's recent list, in the order they were opened.
    UserDefaults defaults(dir / "kestrel-player/defaults.ini");
    EXPECT_EQ(defaults.StringArray(RecentDocuments::kKey),
              (std::vector<std::string>{RecentDocuments::DocumentUri(first), url}));
}

TEST(WindowedPlayer, AProjectorPlaysTheMovieItCarriesAndOpensNoOther)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    // A player program laid out with its movie: <prefix>/bin and <prefix>/share/kestrel-player.
    namespace fs = std::filesystem;
    const fs::path prefix = fs::path(dir.path()) / "My Projector";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/kestrel-player");
    const fs::path program = prefix / "bin/kestrel-player";
    std::error_code linked;
    fs::create_hard_link(KESTREL_PLAYER_PROGRAM, program, linked);
    if (linked) fs::copy_file(KESTREL_PLAYER_PROGRAM, program);
    const std::string movie = (prefix / "share/kestrel-player/movie.swf").string();
    WriteFile(movie, ColouredMovie(200, 150, 0x00A0A0));

    // Started without a movie, it plays its own, in a window titled with the bundle.
    Process player({program.string()}, PlayerEnvironment(x, dir.path()), dir / "err.txt");
    ASSERT_TRUE(player.Started());
    // A projector is a program of its own: its window bears the bundle's name.
    const Window w = WaitForWindow(x, player, "My Projector");
    ASSERT_NE(w, 0u) << x.Titles() << "\n" << Slurp(dir / "err.txt");
    // The keys go to a window the player has finished setting up: it shows the movie.
    ASSERT_TRUE(WaitFor([&] {
        int cw = 0, ch = 0;
        const std::vector<uint32_t> all = x.Picture(w, &cw, &ch);
        return cw == 200 && ch > 150 && all.size() == size_t(cw) * size_t(ch) &&
               all[size_t(ch - 150) * size_t(cw)] == 0x00A0A0 && all.back() == 0x00A0A0;
    })) << Slurp(dir / "err.txt");

    // Open and Open Location are disabled: their keys open no panel, and Quit is heard at once
    // (a panel would hold the keyboard and the player).
    ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", std::to_string(w)}));
    ASSERT_TRUE(x.Xdotool({"key", "ctrl+o"}));
    ASSERT_TRUE(x.Xdotool({"key", "ctrl+l"}));
    ASSERT_TRUE(x.Xdotool({"key", "ctrl+q"}));
    EXPECT_EQ(player.Wait(), 0) << x.Titles() << "\n" << Slurp(dir / "err.txt");
    EXPECT_EQ(PlayerErrors(dir / "err.txt"), "");
    UserDefaults defaults(dir / "kestrel-player/defaults.ini");
    // The movie as the program found it, beside itself.
    const std::string found = (fs::canonical(prefix) / "share/kestrel-player/movie.swf").string();
    EXPECT_EQ(defaults.StringArray(RecentDocuments::kKey),
              std::vector<std::string>{RecentDocuments::DocumentUri(found)});
}

TEST(WindowedPlayer, TheHelpMenuShowsTheAboutPanel)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    std::string path = dir / "movie.swf";
    WriteFile(path, ColouredMovie(320, 200, 0x808080));
    Process player({KESTREL_PLAYER_PROGRAM, path}, PlayerEnvironment(x, dir.path()), dir / "err.txt");
    const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
    // The keyboard's way into the menu bar: F10 opens the first menu, Left goes round to the
    // last one (Help), Down selects its first item, About.
    Window about = 0;
    ASSERT_TRUE(WaitFor([&] {
        x.Xdotool({"windowfocus", "--sync", std::to_string(w)});
        x.Xdotool({"key", "Escape", "Escape", "F10"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        x.Xdotool({"key", "Left"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        x.Xdotool({"key", "Down", "Return"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return (about = x.FindWindow("About Kestrel Player")) != 0 || player.Exited();
    })) << x.Titles();
    ASSERT_NE(about, 0u) << Slurp(dir / "err.txt");
    // The panel is no document: closing it leaves the movie's window, which still quits.
    x.RequestClose(about);
    ASSERT_TRUE(WaitFor([&] { return x.FindWindow("About Kestrel Player") == 0; }));
    EXPECT_FALSE(player.Exited());
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
}

// The button movie's window: its content view holds the window's last `side` rows, the
// button the view's top-left quarter.
struct ButtonView {
    const XServer& x;
    Window w;
    int width = 0;
    int top = 0;

    // Waits until the window is `side` pixels wide and taller.
    bool Measure(int side)
    {
        int height = 0;
        const bool sized = WaitFor([&] {
            x.Size(w, &width, &height);
            return width == side && height > side;
        });
        top = height - side;
        return sized;
    }
    uint32_t Shown(int cx, int cy) const
    {
        int sw = 0, sh = 0;
        std::vector<uint32_t> all = x.Picture(w, &sw, &sh);
        const size_t at = size_t(top + cy) * size_t(sw) + size_t(cx);
        return sw == width && at < all.size() ? all[at] : 0xFFFFFFFFu;
    }
    bool MoveTo(int cx, int cy) const
    {
        return x.Xdotool({"mousemove", "--window", std::to_string(w), std::to_string(cx), std::to_string(top + cy)});
    }
};

TEST(WindowedPlayer, AButtonUnderTheMouseChangesAsItIsPointedAtAndPressed)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    std::string path = dir / "button.swf";
    WriteFile(path, shelltest::ButtonMovie());
    Process player({KESTREL_PLAYER_PROGRAM, path}, PlayerEnvironment(x, dir.path()), dir / "err.txt");
    const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
    ButtonView view{x, w};
    ASSERT_TRUE(view.Measure(200));
    auto shown = [&](int cx, int cy) { return view.Shown(cx, cy); };
    auto moveTo = [&](int cx, int cy) { return view.MoveTo(cx, cy); };
    ASSERT_TRUE(WaitFor([&] { return shown(50, 50) == shelltest::kButtonUpRgb; })) << std::hex << shown(50, 50);
    struct Step {
        const char* what;
        std::vector<std::string> action;  // xdotool's, after moving to the point
        int cx, cy;
        uint32_t rgb;
    } steps[] = {
        {"pointed at", {}, 50, 50, shelltest::kButtonOverRgb},
        {"pressed", {"mousedown", "1"}, 50, 50, shelltest::kButtonDownRgb},
        {"released", {"mouseup", "1"}, 50, 50, shelltest::kButtonOverRgb},
        {"left", {}, 150, 150, shelltest::kButtonUpRgb},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(moveTo(s.cx, s.cy));
        if (!s.action.empty()) {
            ASSERT_TRUE(x.Xdotool(s.action));
        }
        EXPECT_TRUE(WaitFor([&] { return shown(50, 50) == s.rgb; })) << std::hex << shown(50, 50);
    }
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
}

// A frame script that sends a command to the player, or opens a page in the window named:
// getURL of the first version (the URL and the target in the action) or of the second (both
// pushed first). (The action assembler's header cannot share a file with the X headers.)
std::vector<uint8_t> CommandActions(const std::string& url, bool second, const std::string& window = "")
{
    std::vector<uint8_t> texts(url.begin(), url.end());
    texts.push_back(0);
    texts.insert(texts.end(), window.begin(), window.end());
    texts.push_back(0);
    std::vector<uint8_t> a;
    if (!second) {
        a = {0x83, uint8_t(texts.size()), uint8_t(texts.size() >> 8)};
        a.insert(a.end(), texts.begin(), texts.end());
    } else {
        // Push: the URL and the target, each a string (type 0).
        std::vector<uint8_t> push{0};
        push.insert(push.end(), url.begin(), url.end());
        push.insert(push.end(), {0, 0});
        push.insert(push.end(), window.begin(), window.end());
        push.push_back(0);
        a = {0x96, uint8_t(push.size()), uint8_t(push.size() >> 8)};
        a.insert(a.end(), push.begin(), push.end());
        a.insert(a.end(), {0x9A, 0x01, 0x00, 0x00});
    }
    a.push_back(0);
    return a;
}

// On a desktop scaled by two the window is twice the stage's size in the screen's pixels, and
// the frames are drawn with those pixels: the stage fills the window sharply, on both
// presenters, and the pointer meets the button where it is shown.
TEST(WindowedPlayer, OnADesktopScaledByTwoTheStageIsDrawnWithTheScreensPixels)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    const scene::Scene sc = TopLeftQuarterRedStage(200, 150);
    for (const PresenterPath& p : kPresenterPaths) {
        SCOPED_TRACE(p.name);
        ScratchFolder dir;
        XServer x;
        ASSERT_TRUE(x.Ready());
        std::string path = dir / "quarter.swf";
        WriteFile(path, scene::Movie(sc, 2));
        std::vector<std::string> extra = p.env;
        extra.push_back("GDK_SCALE=2");
        Process player({KESTREL_PLAYER_PROGRAM, "--verbose", path}, PlayerEnvironment(x, dir.path(), extra),
                       dir / "err.txt", dir / "out.txt");
        ASSERT_TRUE(player.Started());
        const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
        ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
        std::string mismatch;
        EXPECT_TRUE(WaitFor([&] {
            int cw = 0, ch = 0;
            const std::vector<uint32_t> all = x.Picture(w, &cw, &ch);
            if (cw != 400 || ch <= 300 || all.size() != size_t(cw) * size_t(ch)) return false;
            const int top = ch - 300;
            for (int py = 0; py < 300; ++py)
                for (int px = 0; px < 400; ++px) {
                    const uint32_t want = px < 200 && py < 150 ? kQuarterRed : kQuarterBack;
                    if (all[size_t(top + py) * size_t(cw) + size_t(px)] != want) {
                        mismatch = std::to_string(px) + "," + std::to_string(py);
                        return false;
                    }
                }
            return true;
        })) << "first difference at " << mismatch;
        x.RequestClose(w);
        EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
        EXPECT_NE(Slurp(dir / "out.txt").find(p.presenter), std::string::npos) << Slurp(dir / "out.txt");
    }

    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    std::string path = dir / "button.swf";
    WriteFile(path, shelltest::ButtonMovie());
    Process player({KESTREL_PLAYER_PROGRAM, path}, PlayerEnvironment(x, dir.path(), {"GDK_SCALE=2"}), dir / "err.txt");
    const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
    // The 200-pixel stage is 400 pixels of the screen; the button its top-left quarter.
    ButtonView view{x, w};
    ASSERT_TRUE(view.Measure(400));
    auto shown = [&](int cx, int cy) { return view.Shown(cx, cy); };
    auto moveTo = [&](int cx, int cy) { return view.MoveTo(cx, cy); };
    ASSERT_TRUE(WaitFor([&] { return shown(100, 100) == shelltest::kButtonUpRgb; })) << std::hex << shown(100, 100);
    // Beside the button, where a point taken in the desktop's units would fall on it.
    ASSERT_TRUE(moveTo(250, 50));
    ASSERT_TRUE(moveTo(260, 60));
    g_usleep(300 * 1000);
    EXPECT_EQ(shown(100, 100), shelltest::kButtonUpRgb);
    ASSERT_TRUE(moveTo(150, 150));
    EXPECT_TRUE(WaitFor([&] { return shown(100, 100) == shelltest::kButtonOverRgb; })) << std::hex << shown(100, 100);
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
}

TEST(WindowedPlayer, AMovieThatSendsQuitEndsThePlayer)
{
    SKIP_WITHOUT_XVFB();
    struct Case {
        const char* url;
        bool second;
    } cases[] = {{"FSCommand:quit", false}, {"fscommand:QUIT", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ScratchFolder dir;
        XServer x;
        ASSERT_TRUE(x.Ready());
        SwfBuilder b(6, {0, 2000, 0, 2000});
        // The command comes on the third frame, once the window shows.
        b.ShowFrame().ShowFrame().DoAction(CommandActions(c.url, c.second)).ShowFrame().ShowFrame().End();
        std::string path = dir / "quits.swf";
        WriteFile(path, b.Build());
        Process player({KESTREL_PLAYER_PROGRAM, path}, PlayerEnvironment(x, dir.path()), dir / "err.txt");
        ASSERT_TRUE(player.Started());
        EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
        EXPECT_EQ(PlayerErrors(dir / "err.txt"), "");
    }
}

TEST(WindowedPlayer, AMovieOpensAPageInTheDesktopsBrowser)
{
    SKIP_WITHOUT_XVFB();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    // The desktop's browser is a program of the case's own that writes down its arguments.
    const std::string out = dir / "browser-args.txt";
    const std::string browser = dir / "browser.sh";
    {
        std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << out << ".part' && mv '" << out
                               << ".part' '" << out << "'\n";
    }
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "data/applications");
    std::ofstream(dir / "data/applications/testbrowser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << browser
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(dir / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=testbrowser.desktop\n"
                                            "x-scheme-handler/https=testbrowser.desktop\n";
    // A local movie that may use the network opens the page on its third frame, then quits.
    SwfBuilder b(8, {0, 2000, 0, 2000});
    b.FileAttributes(0x1);
    b.ShowFrame().ShowFrame();
    b.DoAction(CommandActions("http://example.org/p;q?x=$(id)&y='2'", true, "_blank")).ShowFrame();
    for (int i = 0; i < 3; ++i) b.ShowFrame();
    b.DoAction(CommandActions("FSCommand:quit", false)).ShowFrame().End();
    const std::string path = dir / "opens.swf";
    WriteFile(path, b.Build());
    Process player({KESTREL_PLAYER_PROGRAM, path},
                   PlayerEnvironment(x, dir.path(),
                                     {"XDG_DATA_HOME=" + dir / "data", "XDG_DATA_DIRS=" + dir / "none",
                                      "XDG_CONFIG_DIRS=" + dir / "none"}),
                   dir / "err.txt");
    ASSERT_TRUE(player.Started());
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }));
    // One argument: the URL as the movie gave it, whatever quotes and shell characters it holds.
    EXPECT_EQ(Slurp(out), "1\nhttp://example.org/p;q?x=$(id)&y='2'\n");
}

} // namespace
