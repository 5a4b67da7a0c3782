// The player as a desktop user meets it: started from a menu without a movie, its desktop entry,
// movies dropped on it, opened again from its recent list, played from a server, its keys in
// full screen, its Control commands on the picture, and what it says of what it cannot play.
// Each case has an X server of its own, most with a window manager (openbox) as a desktop has.
#include <gtest/gtest.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/testing/ScratchFolder.h"
// Ahead of the X headers, whose Bool macro would clash with the assembler.
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/host/UserDefaults.h"
#include "kestrel/platform/mac/RecentDocuments.h"
#include "kestrel/platform/mac/WindowedRun.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"
#include "kestrel/platform/mac/tests/PngPixels.h"
#include "core/testing/LoopbackServer.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/swfshot/tests/SceneFixture.h"

using kestrel::testing::ScratchFolder;
using shelltest::PlayerEnvironment;
using shelltest::Process;
using shelltest::Slurp;
using shelltest::TitleOf;
using shelltest::WaitFor;
using shelltest::WaitForWindow;
using shelltest::XServer;

namespace {

constexpr char kEmptyTitle[] = "Kestrel Player";
constexpr uint32_t kBack = 0x204060;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A stage of width x height on kBack, its top-left corner (a quarter of each side) a square of
// `rgb`; `frames` frames.
std::vector<uint8_t> CornerMovie(int width, int height, uint32_t rgb, int frames = 2) {
    scene::Scene sc;
    sc.width = width;
    sc.height = height;
    sc.background = kBack;
    sc.shapes.push_back({{scene::Solid(0xFF000000 | rgb)}, {scene::Rect(0, 0, width * 5, height * 5)}});
    scene::Node n;
    n.shape = 0;
    sc.nodes = {n};
    return scene::Movie(sc, frames);
}

// A movie whose frame f shows its corner square in kFrameColours[f] (the squares are placed at
// once, one over the other, and each frame takes the top one away), with `headerFrames` as the
// header's frame count (the real count unless given).
constexpr uint32_t kFrameColours[] = {0xE03020, 0x20C040, 0xE0C020, 0x8040C0};
constexpr int kFrames = 4;
std::vector<uint8_t> FramesMovie(int width, int height, int headerFrames = -1) {
    scene::Scene sc;
    sc.width = width;
    sc.height = height;
    sc.background = kBack;
    for (int f = 0; f < kFrames; ++f) {
        sc.shapes.push_back(
            {{scene::Solid(0xFF000000 | kFrameColours[f])}, {scene::Rect(0, 0, width * 5, height * 5)}});
        scene::Node n;
        n.shape = f;
        n.depth = uint16_t(kFrames - f);  // frame 0's on top
        sc.nodes.push_back(n);
    }
    scene::MovieWriter writer(sc);
    swftest::SwfBuilder b = writer.Build();
    b.ShowFrame();
    for (int f = 1; f < kFrames; ++f) b.RemoveObject2(uint16_t(kFrames - f + 1)).ShowFrame();
    b.End();
    if (headerFrames >= 0) b.SetFrameCount(uint16_t(headerFrames));
    return b.Build();
}

std::string FileUri(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string made = uri ? uri : "";
    g_free(uri);
    return made;
}

// A movie window's content view: the window's last `stageHeight` rows (below the menu bar),
// the stage drawn at its size in the middle of them.
struct StageView {
    const XServer& x;
    Window w;
    int stageWidth, stageHeight;

    // The pixel at (sx, sy) of the stage as shown; 0xFFFFFFFF when the window is not that tall.
    uint32_t At(int sx, int sy) const {
        int cw = 0, ch = 0;
        const std::vector<uint32_t> all = x.Picture(w, &cw, &ch);
        const int left = (cw - stageWidth) / 2, top = ch - stageHeight;
        if (cw < stageWidth || top < 0 || all.size() != size_t(cw) * size_t(ch)) return 0xFFFFFFFFu;
        return all[size_t(top + sy) * size_t(cw) + size_t(left + sx)];
    }
    // The colour of the stage's corner square, where each movie here draws.
    uint32_t Corner() const { return At(stageWidth / 8, stageHeight / 8); }
};

bool Focus(const XServer& x, Window w) { return x.Xdotool({"windowfocus", "--sync", std::to_string(w)}); }

// Keys typed into the window that has the keyboard, one by one with a pause between, as a
// person presses them (menus open between keys).
void Keys(const XServer& x, const std::vector<std::string>& keys) {
    for (const std::string& k : keys) {
        x.Xdotool({"key", k});
        g_usleep(250 * 1000);
    }
}

// The panel titled `title` that `key` opens from the window `from`; 0 when the player ended
// first.
Window PanelByKey(const XServer& x, Process& player, Window from, const char* key, const std::string& title) {
    Window panel = 0;
    WaitFor([&] {
        Focus(x, from);
        x.Xdotool({"key", key});
        g_usleep(300 * 1000);
        return (panel = x.FindWindow(title)) != 0 || player.Exited();
    });
    return panel;
}

// Types `path` into the file panel titled `title` (into its location field, opened first, when
// `location`) and accepts it, again while the panel stays; true once it has gone.
bool AcceptPanelWithPath(const XServer& x, Window panel, const std::string& title, const std::string& path,
                         bool location) {
    Focus(x, panel);
    int tries = 0;
    return WaitFor([&] {
        if (x.FindWindow(title) == 0) return true;
        if (tries++ % 8 == 0) {
            if (location) x.Xdotool({"key", "ctrl+l"});
            x.Xdotool({"key", "ctrl+a"});
            x.Xdotool({"type", "--delay", "20", path});
        }
        x.Xdotool({"key", "Return"});
        g_usleep(250 * 1000);
        return x.FindWindow(title) == 0;
    });
}

// The player's desktop entry, as installed to the applications menu: valid by the desktop's
// own checker, starting the program with the file or URL chosen, and naming the type that the
// desktop's type database gives .swf files.
TEST(Desktop, TheDesktopEntryIsValidAndOpensTheTypeOfSwfFiles) {
    const std::string entry = KESTREL_DESKTOP_ENTRY;
    const std::string text = Slurp(entry);
    ASSERT_FALSE(text.empty()) << entry;
    EXPECT_NE(text.find("\nExec=kestrel-player %u\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=kestrel-player\n"), std::string::npos) << text;
    // The type of *.swf in the database the desktop reads (shared-mime-info).
    std::string swfType;
    std::ifstream globs("/usr/share/mime/globs2");
    for (std::string line; std::getline(globs, line);) {
        const size_t a = line.find(':'), b = line.rfind(':');
        if (a != std::string::npos && b != a && line.substr(b + 1) == "*.swf") swfType = line.substr(a + 1, b - a - 1);
    }
    if (swfType.empty()) GTEST_SKIP() << "shared-mime-info is not installed";
    EXPECT_NE(text.find("\nMimeType=" + swfType + ";"), std::string::npos) << swfType << "\n" << text;
    if (!shelltest::ProgramExists("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-utils is not installed (scripts/setup.sh installs it)";
    ScratchFolder dir;
    Process check({"/usr/bin/desktop-file-validate", entry}, {}, dir / "err.txt", dir / "out.txt");
    EXPECT_EQ(check.Wait(), 0) << Slurp(dir / "out.txt") << Slurp(dir / "err.txt");
    EXPECT_EQ(Slurp(dir / "out.txt"), "");
}

// The Open panel offers movie files whatever the case of their extension, and nothing else.
TEST(Desktop, TheOpenPanelOffersMovieFilesByTheirExtensionInAnyCase) {
    GtkFileFilter* filter = NewMovieFileFilter();
    g_object_ref_sink(filter);
    struct Case {
        const char* name;
        bool offered;
    } cases[] = {{"a.swf", true}, {"b.SWF", true}, {"c.Swf", true}, {"d.sWf", true},
                 {"e.swf.txt", false}, {"f.swfx", false}, {"swf", false}, {"g.fla", false}};
    for (const Case& c : cases) {
        const std::string path = std::string("/movies/") + c.name;
        GtkFileFilterInfo info{};
        info.contains = GtkFileFilterFlags(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
        info.filename = path.c_str();
        info.display_name = c.name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, c.offered) << c.name;
    }
    g_object_unref(filter);
}

TEST(Desktop, UsageIsForHelpAndBadOptionsOnly) {
    ScratchFolder dir;
    Process help({KESTREL_PLAYER_PROGRAM, "--help"}, {}, dir / "err.txt", dir / "out.txt");
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_EQ(Slurp(dir / "out.txt").rfind("Usage: kestrel-player", 0), 0u) << Slurp(dir / "out.txt");
    Process bad({KESTREL_PLAYER_PROGRAM, "--no-such-option"}, {}, dir / "err2.txt");
    EXPECT_EQ(bad.Wait(), 2);
    EXPECT_NE(Slurp(dir / "err2.txt").find("Usage: kestrel-player"), std::string::npos);
}

// Started as the desktop's menu starts it, with no movie: a window with the menus, from which a
// movie opens in a window of its own; the empty window has done its part then.
TEST(Desktop, WithoutAMovieAWindowOpensFromWhichOneIsOpened) {
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    if (!x.StartWindowManager()) GTEST_SKIP() << "openbox is not installed (scripts/setup.sh installs it)";
    const std::string path = dir / "corner.swf";
    WriteFile(path, CornerMovie(240, 180, 0xE03020));
    Process player({KESTREL_PLAYER_PROGRAM}, PlayerEnvironment(x, dir.path(), {"GSETTINGS_BACKEND=memory"}),
                   dir / "err.txt");
    const Window empty = WaitForWindow(x, player, kEmptyTitle);
    ASSERT_NE(empty, 0u) << Slurp(dir / "err.txt");
    EXPECT_FALSE(player.Exited());
    // The keys of its File menu work: Open's panel, where the movie's path is typed.
    const Window panel = PanelByKey(x, player, empty, "ctrl+o", "Open");
    ASSERT_NE(panel, 0u) << x.Titles();
    ASSERT_TRUE(AcceptPanelWithPath(x, panel, "Open", path, true));
    const Window movie = WaitForWindow(x, player, TitleOf(path));
    ASSERT_NE(movie, 0u) << x.Titles() << Slurp(dir / "err.txt");
    StageView view{x, movie, 240, 180};
    EXPECT_TRUE(WaitFor([&] { return view.Corner() == 0xE03020; })) << std::hex << view.Corner();
    EXPECT_TRUE(WaitFor([&] { return x.FindWindow(kEmptyTitle) == 0; })) << x.Titles();
    Focus(x, movie);
    x.Xdotool({"key", "ctrl+q"});
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
    UserDefaults defaults(dir / "kestrel-player/defaults.ini");
    EXPECT_EQ(defaults.StringArray(RecentDocuments::kKey), std::vector<std::string>{FileUri(path)});
}

// A file that the user drags from another program onto the window opens: the drag is a real
// one between two programs on the server, from a window of the test's own holding the file.
TEST(Desktop, AMovieDroppedOnTheWindowOpens) {
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    if (!x.StartWindowManager()) GTEST_SKIP() << "openbox is not installed (scripts/setup.sh installs it)";
    const std::string path = dir / "dropped movie.swf";
    WriteFile(path, CornerMovie(240, 180, 0x20C040));
    Process player({KESTREL_PLAYER_PROGRAM}, PlayerEnvironment(x, dir.path()), dir / "err.txt");
    const Window empty = WaitForWindow(x, player, kEmptyTitle);
    ASSERT_NE(empty, 0u) << Slurp(dir / "err.txt");
    // The drag's source: a program of the case's own on the same server (xdotool drives its
    // pointer), offering the file as a desktop's file manager does.
    Process source({DRAG_SOURCE_PROGRAM, FileUri(path)}, {"DISPLAY=" + x.Name(), "GDK_BACKEND=x11", "WAYLAND_DISPLAY"},
                   dir / "source-err.txt");
    Window from = 0;
    ASSERT_TRUE(WaitFor([&] { return (from = x.FindWindow("Drag source")) != 0 || source.Exited(); }))
        << Slurp(dir / "source-err.txt");
    ASSERT_NE(from, 0u) << Slurp(dir / "source-err.txt");
    Window opened = 0;
    ASSERT_TRUE(WaitFor([&] {
        // Pressed on the source, moved across in steps (a drag starts after a few pixels and
        // the target hears the pointer arrive), released over the empty window.
        x.Xdotool({"mousemove", "--window", std::to_string(from), "40", "40"});
        x.Xdotool({"mousedown", "1"});
        for (int step = 0; step <= 10; ++step) {
            x.Xdotool({"mousemove", "--window", std::to_string(from), std::to_string(40 + step * 4), "40"});
            g_usleep(30 * 1000);
        }
        for (int step = 0; step <= 10; ++step) {
            x.Xdotool({"mousemove", "--window", std::to_string(empty), std::to_string(100 + step * 10), "150"});
            g_usleep(50 * 1000);
        }
        x.Xdotool({"mouseup", "1"});
        return WaitFor([&] { return (opened = x.FindWindow(TitleOf(path))) != 0 || player.Exited(); }) ||
               player.Exited();
    }));
    ASSERT_NE(opened, 0u) << x.Titles() << Slurp(dir / "err.txt");
    StageView view{x, opened, 240, 180};
    EXPECT_TRUE(WaitFor([&] { return view.Corner() == 0x20C040; })) << std::hex << view.Corner();
    source.Signal(SIGTERM);
    x.RequestClose(opened);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
}

// A movie given by a path relative to the folder the player started in is opened again from the
// Open Recent menu of a player started in another folder: the list keeps absolute URIs, shows
// file names, and the desktop's own recent files hear of it.
TEST(Desktop, OpenRecentReopensAMovieGivenByARelativePathFromAnotherFolder) {
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    if (!x.StartWindowManager()) GTEST_SKIP() << "openbox is not installed (scripts/setup.sh installs it)";
    std::filesystem::create_directories(dir / "first");
    std::filesystem::create_directories(dir / "second");
    const std::string path = dir / "first/recent.swf";
    WriteFile(path, CornerMovie(240, 180, 0xE0C020));
    const std::vector<std::string> env = PlayerEnvironment(x, dir.path(), {"XDG_DATA_HOME=" + dir / "data"});
    {
        Process player({KESTREL_PLAYER_PROGRAM, "recent.swf"}, env, dir / "err.txt", "", dir / "first");
        const Window w = WaitForWindow(x, player, TitleOf(path));
        ASSERT_NE(w, 0u) << x.Titles() << Slurp(dir / "err.txt");
        // Long enough for the desktop's list to be written as it would be at any time.
        g_usleep(500 * 1000);
        x.RequestClose(w);
        EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
    }
    UserDefaults defaults(dir / "kestrel-player/defaults.ini");
    EXPECT_EQ(defaults.StringArray(RecentDocuments::kKey), std::vector<std::string>{FileUri(path)});
    EXPECT_NE(Slurp(dir / "data/recently-used.xbel").find(FileUri(path)), std::string::npos)
        << Slurp(dir / "data/recently-used.xbel");

    Process player({KESTREL_PLAYER_PROGRAM}, env, dir / "err2.txt", "", dir / "second");
    const Window empty = WaitForWindow(x, player, kEmptyTitle);
    ASSERT_NE(empty, 0u) << Slurp(dir / "err2.txt");
    // File > Open Recent > its first item, by the keyboard: F10 opens File, Down to its third
    // item, Right into the submenu (its first item chosen), Return.
    Window reopened = 0;
    ASSERT_TRUE(WaitFor([&] {
        Focus(x, empty);
        Keys(x, {"Escape", "F10", "Down", "Down", "Down", "Right", "Return"});
        return WaitFor([&] { return (reopened = x.FindWindow(TitleOf(path))) != 0 || player.Exited(); }) ||
               player.Exited();
    })) << x.Titles();
    ASSERT_NE(reopened, 0u) << x.Titles() << Slurp(dir / "err2.txt");
    x.RequestClose(reopened);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err2.txt");
    EXPECT_EQ(Slurp(dir / "err2.txt"), "");
}

// File > Print with no printer on the desktop asks for a document and writes the frame shown
// into it: the PDF, read back by poppler's pdftoppm, holds the picture of the window's stage.
TEST(Desktop, PrintFromTheFileMenuWritesThePictureShownIntoAPdfFile) {
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    if (!shelltest::ProgramExists("pdftoppm")) GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh installs it)";
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    if (!x.StartWindowManager()) GTEST_SKIP() << "openbox is not installed (scripts/setup.sh installs it)";
    // The toolkit looks for no printers but its own file printer, whatever the machine has.
    std::filesystem::create_directories(dir / "gtk-3.0");
    std::ofstream(dir / "gtk-3.0/settings.ini") << "[Settings]\ngtk-print-backends=file\n";
    const std::string path = dir / "printed.swf";
    WriteFile(path, CornerMovie(240, 180, 0xE03020, 1));
    Process player({KESTREL_PLAYER_PROGRAM, path}, PlayerEnvironment(x, dir.path(), {"GSETTINGS_BACKEND=memory"}),
                   dir / "err.txt");
    const Window w = WaitForWindow(x, player, TitleOf(path));
    ASSERT_NE(w, 0u) << x.Titles() << Slurp(dir / "err.txt");
    StageView view{x, w, 240, 180};
    ASSERT_TRUE(WaitFor([&] { return view.Corner() == 0xE03020; })) << std::hex << view.Corner();
    // The stage as the window shows it, sampled in the middle of an 8 x 8 grid of cells (away
    // from the corner square's edges, where smoothing may differ).
    constexpr int kCells = 8;
    std::vector<uint32_t> shown;
    for (int j = 0; j < kCells; ++j)
        for (int i = 0; i < kCells; ++i) shown.push_back(view.At((2 * i + 1) * 240 / (2 * kCells), (2 * j + 1) * 180 / (2 * kCells)));

    const Window panel = PanelByKey(x, player, w, "ctrl+p", "Print");
    ASSERT_NE(panel, 0u) << x.Titles() << Slurp(dir / "err.txt");
    // The document's name field has the keyboard: the whole path goes there.
    const std::string pdf = dir / "frame.pdf";
    ASSERT_TRUE(AcceptPanelWithPath(x, panel, "Print", pdf, false)) << x.Titles();
    // The document is whole once its end marker is written.
    ASSERT_TRUE(WaitFor([&] { return Slurp(pdf).find("%%EOF") != std::string::npos; })) << Slurp(dir / "err.txt");
    Process pages({"/usr/bin/env", "pdftoppm", "-r", "72", "-png", "-singlefile", pdf, dir / "page"}, {},
                  dir / "pages-err.txt");
    ASSERT_EQ(pages.Wait(), 0) << Slurp(dir / "pages-err.txt");
    int pw = 0, ph = 0;
    const std::vector<uint32_t> page = pngtest::PngPixels(dir / "page.png", &pw, &ph);
    ASSERT_FALSE(page.empty());
    // Where the stage lies on the paper: everything that is not paper.
    int left = pw, right = -1, top = ph, bottom = -1;
    for (int y = 0; y < ph; ++y)
        for (int px = 0; px < pw; ++px)
            if (page[size_t(y) * size_t(pw) + size_t(px)] != 0xFFFFFF) {
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GT(right, left);
    ASSERT_GT(bottom, top);
    const double sw = right - left + 1, sh = bottom - top + 1;
    // The stage keeps its shape on the page.
    EXPECT_NEAR(sw / sh, 240.0 / 180.0, 0.02) << sw << " x " << sh;
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 6) return false;
        return true;
    };
    for (int j = 0; j < kCells; ++j)
        for (int i = 0; i < kCells; ++i) {
            const int px = left + int((2 * i + 1) * sw / (2 * kCells)), py = top + int((2 * j + 1) * sh / (2 * kCells));
            const uint32_t printed = page[size_t(py) * size_t(pw) + size_t(px)];
            EXPECT_TRUE(near(printed, shown[size_t(j * kCells + i)]))
                << "cell " << i << "," << j << std::hex << ": printed " << printed << ", shown " << shown[size_t(j * kCells + i)];
        }
    Focus(x, w);
    x.Xdotool({"key", "ctrl+q"});
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
}

// Pause, step and rewind act on the picture at once, also on a movie whose header says it has
// no frames (the Control commands count the timeline's own); in full screen, reached with F11
// under a window manager, the Control keys and the View keys work as in the window.
TEST(Desktop, TheControlKeysActOnThePictureInTheWindowAndInFullScreen) {
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    // Through OpenGL (Mesa's software rasterizer), and through the toolkit's painting when no
    // OpenGL can be had.
    for (const char* presenter : {"LIBGL_ALWAYS_SOFTWARE=1", "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/egl.json"}) {
        SCOPED_TRACE(presenter);
        ScratchFolder dir;
        XServer x;
        ASSERT_TRUE(x.Ready());
        if (!x.StartWindowManager()) GTEST_SKIP() << "openbox is not installed (scripts/setup.sh installs it)";
        const std::string path = dir / "frames.swf";
        // 200 x 150 fills the 800 x 600 screen exactly, four times as large.
        WriteFile(path, FramesMovie(200, 150, 0));
        Process player({KESTREL_PLAYER_PROGRAM, path}, PlayerEnvironment(x, dir.path(), {presenter}), dir / "err.txt");
        const Window w = WaitForWindow(x, player, TitleOf(path));
        ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
        StageView view{x, w, 200, 150};
        auto frameShown = [&](const StageView& v) {
            const uint32_t c = v.Corner();
            for (int f = 0; f < kFrames; ++f)
                if (c == kFrameColours[f]) return f;
            return -1;
        };
        // It plays: more than one frame is seen.
        std::set<int> seen;
        ASSERT_TRUE(WaitFor([&] {
            seen.insert(frameShown(view));
            return seen.size() >= 3;
        }));
        // Each key, then the frame shown.
        struct Step {
            const char* what;
            const char* key;
            int frame;
        };
        auto run = [&](const StageView& v, const std::vector<Step>& steps) {
            for (const Step& s : steps) {
                SCOPED_TRACE(s.what);
                x.Xdotool({"key", s.key});
                int at = -1;
                EXPECT_TRUE(WaitFor([&] { return (at = frameShown(v)) == s.frame; })) << at << " for " << s.frame;
            }
        };
        // Paused: the frame shown holds.
        auto pause = [&](const StageView& v) {
            x.Xdotool({"key", "ctrl+Return"});
            g_usleep(800 * 1000);
            const int held = frameShown(v);
            g_usleep(800 * 1000);
            EXPECT_EQ(frameShown(v), held);
            EXPECT_GE(held, 0);
        };
        Focus(x, w);
        // Each picture at once, while paused.
        pause(view);
        run(view, {{"rewind", "ctrl+r", 0},
                   {"forward", "ctrl+period", 1},
                   {"forward again", "ctrl+period", 2},
                   {"back", "ctrl+comma", 1}});

        // F11: the whole screen, the stage four times as large.
        x.Xdotool({"key", "F11"});
        ASSERT_TRUE(WaitFor([&] {
            int cw = 0, ch = 0;
            x.Size(w, &cw, &ch);
            return cw == 800 && ch == 600;
        }));
        StageView full{x, w, 800, 600};
        EXPECT_TRUE(WaitFor([&] { return frameShown(full) == 1; })) << std::hex << full.Corner();
        // The Control keys as in the window.
        run(full, {{"rewind", "ctrl+r", 0}, {"forward", "ctrl+period", 1}});
        x.Xdotool({"key", "ctrl+Return"});
        std::set<int> playing;
        EXPECT_TRUE(WaitFor([&] {
            playing.insert(frameShown(full));
            return playing.size() >= 3;
        }));
        pause(full);
        run(full, {{"rewind", "ctrl+r", 0}});
        // Zoom in halves what is shown around the middle: the corner square leaves the point
        // where it was, and Zoom Out (the keypad's key too) brings it back.
        for (const char* in : {"ctrl+equal", "ctrl+plus", "ctrl+KP_Add"}) {
            SCOPED_TRACE(in);
            x.Xdotool({"key", in});
            EXPECT_TRUE(WaitFor([&] { return full.At(100, 75) == kBack; })) << std::hex << full.At(100, 75);
            x.Xdotool({"key", "ctrl+minus"});
            EXPECT_TRUE(WaitFor([&] { return full.At(100, 75) == kFrameColours[0]; })) << std::hex << full.At(100, 75);
        }
        // Ctrl+F leaves full screen, F11 enters it again and leaves it.
        int width = 0, height = 0;
        x.Xdotool({"key", "ctrl+f"});
        EXPECT_TRUE(WaitFor([&] {
            x.Size(w, &width, &height);
            return width == 200 && height > 150 && height < 600;
        })) << width
            << "x" << height;
        for (int expected : {800, 200}) {
            x.Xdotool({"key", "F11"});
            EXPECT_TRUE(WaitFor([&] {
                int cw = 0, ch = 0;
                x.Size(w, &cw, &ch);
                return cw == expected;
            })) << expected;
        }
        // Leaving and entering again before the window has settled, then leaving: the window
        // gets back the size it had, not the full screen's.
        x.Xdotool({"key", "F11"});
        EXPECT_TRUE(WaitFor([&] {
            x.Size(w, &width, &height);
            return width == 800;
        }));
        x.Xdotool({"key", "--delay", "0", "F11", "F11"});
        g_usleep(500 * 1000);
        x.Xdotool({"key", "F11"});
        EXPECT_TRUE(WaitFor([&] {
            x.Size(w, &width, &height);
            return width == 200 && height > 150 && height < 600;
        })) << width
            << "x" << height;
        x.RequestClose(w);
        EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
    }
}

// A movie narrower than the menu bar gets a window as wide as the menus, every one of them
// reachable, with the stage at its own size in the middle.
TEST(Desktop, ATinyMoviesWindowHoldsTheWholeMenuBarWithTheStageInTheMiddle) {
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    const std::string path = dir / "tiny.swf";
    WriteFile(path, CornerMovie(40, 32, 0x8040C0));
    Process player({KESTREL_PLAYER_PROGRAM, path}, PlayerEnvironment(x, dir.path()), dir / "err.txt");
    const Window w = WaitForWindow(x, player, TitleOf(path));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
    StageView view{x, w, 40, 32};
    int width = 0, height = 0;
    ASSERT_TRUE(WaitFor([&] {
        x.Size(w, &width, &height);
        return width > 40 && view.Corner() == 0x8040C0;
    })) << width;
    EXPECT_EQ((width - 40) % 2, 0);
    // The stage at its own size: its corner square is 10 x 8 pixels, the rest of it and the
    // bars beside it the background.
    EXPECT_EQ(view.At(9, 7), 0x8040C0u);
    EXPECT_EQ(view.At(10, 8), kBack);
    EXPECT_EQ(view.At(39, 31), kBack);
    // The last menu, Help, opens and its About panel comes.
    Window about = 0;
    ASSERT_TRUE(WaitFor([&] {
        Focus(x, w);
        Keys(x, {"Escape", "F10", "Left", "Down", "Return"});
        return (about = x.FindWindow("About Kestrel Player")) != 0 || player.Exited();
    })) << x.Titles();
    x.RequestClose(about);
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
}

// A script error nobody catches in the first frame's script, which runs before the window is
// there: its report (the error and its stack) shows once the window does, beside the trace.
TEST(Desktop, AnUncaughtErrorOfTheFirstFrameIsReportedOnceTheWindowShows) {
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        "        findpropstrict Error\n        pushstring \"first frame failed\"\n"
        "        constructprop Error, 1\n        throw\n");
    spec.frames = 2;
    const std::string path = dir / "fails.swf";
    WriteFile(path, kestrel_api_test::BuildMovie(spec));
    Process player({KESTREL_PLAYER_PROGRAM, path}, PlayerEnvironment(x, dir.path()), dir / "err.txt", dir / "out.txt");
    const Window w = WaitForWindow(x, player, TitleOf(path));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
    // The report's dialog is a second window over the movie's.
    EXPECT_TRUE(WaitFor([&] { return x.ShownWindowCount() >= 2; })) << x.Titles();
    EXPECT_NE(Slurp(dir / "out.txt").find("Error: first frame failed"), std::string::npos) << Slurp(dir / "out.txt");
    // Continue (its first button, which has the keyboard) lets the movie go on.
    EXPECT_TRUE(WaitFor([&] {
        x.Xdotool({"key", "Return"});
        g_usleep(300 * 1000);
        return x.ShownWindowCount() == 1;
    })) << x.Titles();
    EXPECT_FALSE(player.Exited());
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
}

// A movie with video that the player cannot decode (a screen-video-2 or H.264 character: no
// decompressor takes them) says so in one notice, once however often such video is defined; the
// rest plays, and video it decodes (VP6, Sorenson Spark) is not noticed.
TEST(Desktop, VideoThePlayerCannotShowIsNoticedOncePerMovie) {
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    swftest::SwfBuilder b(8, {0, 240 * 20, 0, 180 * 20}, 12 << 8);
    b.SetBackgroundColor(0x20, 0x40, 0x60);
    // DefineVideoStream: id, 2 frames, 160 x 120, no flags, codec 4 (VP6); streams of codecs 2,
    // 6 and 7; one VideoFrame for the first (its bytes are no picture: the VP6 decoder refuses it).
    b.Tag(60, {1, 0, 2, 0, 160, 0, 120, 0, 0, 4});
    b.Tag(60, {2, 0, 2, 0, 160, 0, 120, 0, 0, 2});
    b.Tag(60, {3, 0, 2, 0, 160, 0, 120, 0, 0, 6});
    b.Tag(60, {4, 0, 2, 0, 160, 0, 120, 0, 0, 7});
    b.Tag(61, {1, 0, 0, 0, 0x12, 0x34, 0x56});
    b.PlaceObject2(1, 1);
    b.ShowFrame().ShowFrame().ShowFrame().End();
    const std::string path = dir / "video.swf";
    WriteFile(path, b.Build());
    Process player({KESTREL_PLAYER_PROGRAM, path}, PlayerEnvironment(x, dir.path()), dir / "err.txt");
    const Window w = WaitForWindow(x, player, TitleOf(path));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
    const Window notice = WaitForWindow(x, player, "Kestrel Player");
    ASSERT_NE(notice, 0u) << x.Titles();
    x.RequestClose(notice);
    ASSERT_TRUE(WaitFor([&] { return x.FindWindow("Kestrel Player") == 0; }));
    // The movie loops on: no second notice.
    g_usleep(1500 * 1000);
    EXPECT_EQ(x.FindWindow("Kestrel Player"), 0u);
    EXPECT_EQ(x.ShownWindowCount(), 1) << x.Titles();
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
}

// The script movie that traces its sandbox, for the server's cases.
std::vector<uint8_t> SandboxMovie() {
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        "        findpropstrict trace\n        pushstring \"sandbox\"\n"
        "        getlex \"kestrel.system\"::Security\n        getproperty sandboxType\n"
        "        callpropvoid trace, 2\n");
    spec.frames = 2;
    return kestrel_api_test::BuildMovie(spec);
}

// A 200 response that carries a movie.
std::string MovieAnswer(const std::vector<uint8_t>& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body.begin(), body.end());
}

// A movie on a server plays from its URL, in the sandbox of remote content, with a window that
// shows it arriving; a server that refuses it, or none there, is said so, and the player ends.
TEST(Desktop, AMovieOnAServerPlaysRemotelyAndAFailedLoadSaysWhy) {
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    const std::vector<uint8_t> movie = SandboxMovie();
    LoopbackServer server({{"/movie.swf", MovieAnswer(movie)}});
    ASSERT_NE(server.port(), 0);
    {
        ScratchFolder dir;
        XServer x;
        ASSERT_TRUE(x.Ready());
        // The answer is held half-way: the load's window shows meanwhile.
        server.HoldAfter(200);
        Process player({KESTREL_PLAYER_PROGRAM, server.Url("/movie.swf")}, PlayerEnvironment(x, dir.path()),
                       dir / "err.txt", dir / "out.txt");
        const Window loading = WaitForWindow(x, player, "Loading \u2014 Kestrel Player");
        EXPECT_NE(loading, 0u) << x.Titles() << Slurp(dir / "err.txt");
        server.Release();
        const Window w = WaitForWindow(x, player, "movie.swf \u2014 Kestrel Player");
        ASSERT_NE(w, 0u) << x.Titles() << Slurp(dir / "err.txt");
        EXPECT_TRUE(WaitFor([&] { return Slurp(dir / "out.txt").find("sandbox remote\n") != std::string::npos; }))
            << Slurp(dir / "out.txt");
        EXPECT_EQ(x.FindWindow("Loading \u2014 Kestrel Player"), 0u);
        x.RequestClose(w);
        EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
        UserDefaults defaults(dir / "kestrel-player/defaults.ini");
        EXPECT_EQ(defaults.StringArray(RecentDocuments::kKey), std::vector<std::string>{server.Url("/movie.swf")});
    }
    struct Case {
        std::string url;
        const char* says;
    } cases[] = {
        {server.Url("/missing.swf"), "the server answered 404 (Not Found)"},
        {"http://127.0.0.1:1/movie.swf", "onnect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ScratchFolder dir;
        XServer x;
        ASSERT_TRUE(x.Ready());
        Process player({KESTREL_PLAYER_PROGRAM, c.url}, PlayerEnvironment(x, dir.path()), dir / "err.txt");
        const Window dialog = WaitForWindow(x, player, "Kestrel Player");
        ASSERT_NE(dialog, 0u) << x.Titles() << Slurp(dir / "err.txt");
        x.RequestClose(dialog);
        EXPECT_EQ(player.Wait(), kExitMovieFailed);
        const std::string err = Slurp(dir / "err.txt");
        EXPECT_NE(err.find(c.url + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

// A movie on a server starts once its first frame is in and plays on as the rest arrives.
TEST(Desktop, AMovieOnAServerStartsWithItsFirstFrame) {
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    auto movie = [](bool whole) {
        swftest::SwfBuilder b(8, {0, 240 * 20, 0, 180 * 20}, 12 << 8);
        b.DoAction(swftest::ActionAssembler().Str("one").Trace().Bytes()).ShowFrame();
        if (whole) {
            // A second frame slow to come.
            b.DefineBinaryData(1, std::vector<uint8_t>(64 * 1024, 0x5A));
            b.DoAction(swftest::ActionAssembler().Str("two").Trace().Op(0x07).Bytes()).ShowFrame();
        }
        return b.End().Build();
    };
    const std::vector<uint8_t> bytes = movie(true);
    const std::string answer = MovieAnswer(bytes);
    // The first frame's last byte: what the one-frame movie holds before its End tag.
    const size_t firstFrameEnd = answer.size() - bytes.size() + movie(false).size() - 2;
    LoopbackServer server({{"/movie.swf", answer}});
    ASSERT_NE(server.port(), 0);
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    server.HoldAfter(firstFrameEnd);
    Process player({KESTREL_PLAYER_PROGRAM, server.Url("/movie.swf")}, PlayerEnvironment(x, dir.path()),
                   dir / "err.txt", dir / "out.txt");
    const Window w = WaitForWindow(x, player, "movie.swf \u2014 Kestrel Player");
    ASSERT_NE(w, 0u) << x.Titles() << Slurp(dir / "err.txt");
    EXPECT_TRUE(WaitFor([&] { return Slurp(dir / "out.txt").find("one\n") != std::string::npos; }))
        << Slurp(dir / "out.txt") << Slurp(dir / "err.txt");
    EXPECT_EQ(Slurp(dir / "out.txt").find("two"), std::string::npos);
    server.Release();
    EXPECT_TRUE(WaitFor([&] { return Slurp(dir / "out.txt").find("two\n") != std::string::npos; }))
        << Slurp(dir / "out.txt") << Slurp(dir / "err.txt");
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
    EXPECT_EQ(Slurp(dir / "err.txt"), "");
    // Closed while the rest is still coming: the player ends as for any window.
    LoopbackServer held({{"/movie.swf", answer}});
    ASSERT_NE(held.port(), 0);
    held.HoldAfter(firstFrameEnd);
    ScratchFolder again;
    Process closing({KESTREL_PLAYER_PROGRAM, held.Url("/movie.swf")}, PlayerEnvironment(x, again.path()),
                    again / "err.txt", again / "out.txt");
    const Window early = WaitForWindow(x, closing, "movie.swf \u2014 Kestrel Player");
    ASSERT_NE(early, 0u) << x.Titles() << Slurp(again / "err.txt");
    x.RequestClose(early);
    EXPECT_EQ(closing.Wait(), 0) << Slurp(again / "err.txt");
    EXPECT_EQ(Slurp(again / "err.txt"), "");
}

}  // namespace
