// Stage3D in the windowed player as a user meets it: a movie whose file attributes ask for
// direct presentation gets its layer's context on the window's OpenGL presenter, and the
// layer's frame shows where the stage is drawn when the window scales and letterboxes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
// Ahead of the X headers, whose Bool macro would clash with the assembler.
#include "kestrel/platform/mac/tests/Stage3DMovies.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using kestrel::testing::ScratchFolder;
using shelltest::PlayerEnvironment;
using shelltest::Process;
using shelltest::Slurp;
using shelltest::WaitFor;
using shelltest::WaitForWindow;
using shelltest::XServer;

namespace {

constexpr uint32_t kStageBack = 0x204060, kLayerRed = 0xFF0000;
// The stage, and the layer's back buffer at its top-left corner.
constexpr int kStageWidth = 400, kStageHeight = 300, kLayerSide = 100;

std::vector<uint8_t> DirectLayerMovie()
{
    return stage3dtest::RedLayerMovie(kLayerSide, kestrel_api_test::kActionScript3 | ScriptPlayer::kAttrUseDirectBlit,
                                      [](swftest::SwfBuilder& b) { b.SetBackgroundColor(0x20, 0x40, 0x60); },
                                      {0, kStageWidth * 20, 0, kStageHeight * 20});
}

TEST(WindowedStage3D, TheLayersClearShowsWhereTheScaledAndLetterboxedStageIs)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    const std::string path = dir / "layer.swf";
    const std::vector<uint8_t> movie = DirectLayerMovie();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    Process player({KESTREL_PLAYER_PROGRAM, "--verbose", path},
                   PlayerEnvironment(x, dir.path(), shelltest::kPresenterPaths[0].env), dir / "err.txt", dir / "out.txt");
    ASSERT_TRUE(player.Started());
    const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");

    // The context is made on the presenter and its frame presented.
    ASSERT_TRUE(WaitFor([&] { return Slurp(dir / "out.txt").find("presented") != std::string::npos; }))
        << Slurp(dir / "out.txt") << Slurp(dir / "err.txt");
    const std::string out = Slurp(dir / "out.txt");
    EXPECT_NE(out.find("presenter: NSOpenGL,"), std::string::npos) << out;
    EXPECT_NE(out.find("created OpenGL"), std::string::npos) << out;

    // At the stage's own size the layer covers its top-left corner.
    int menu = 0;
    ASSERT_TRUE(WaitFor([&] {
        int cw = 0, ch = 0;
        const std::vector<uint32_t> all = x.Picture(w, &cw, &ch);
        if (cw != kStageWidth || ch <= kStageHeight || all.size() != size_t(cw) * size_t(ch)) return false;
        menu = ch - kStageHeight;
        auto at = [&](int px, int py) { return all[size_t(menu + py) * size_t(cw) + size_t(px)]; };
        return at(kLayerSide / 2, kLayerSide / 2) == kLayerRed && at(kLayerSide + 20, kLayerSide + 20) == kStageBack;
    })) << Slurp(dir / "err.txt");

    // Made 780 x 450 (a window only grows past its stage): the stage is drawn one and a half
    // times its size, 90 pixels in from the left; the layer goes with it, 150 pixels square.
    constexpr int kWidth = 780, kHeight = 450;
    const std::vector<std::string> resize = {"windowsize", std::to_string(w), std::to_string(kWidth),
                                             std::to_string(menu + kHeight)};
    ASSERT_TRUE(x.Xdotool(resize));
    struct Point {
        int x, y;
        uint32_t colour;
    };
    const Point expected[] = {
        {165, 75, kLayerRed},  {93, 3, kLayerRed},    {237, 147, kLayerRed}, {200, 120, kLayerRed}, // the layer
        {40, 40, kStageBack},  {80, 75, kStageBack},                                             // the bar
        {255, 75, kStageBack}, {165, 160, kStageBack}, {600, 400, kStageBack}, // the stage beside and below it
    };
    std::string mismatch;
    int polls = 0;
    EXPECT_TRUE(WaitFor([&] {
        int cw = 0, ch = 0;
        const std::vector<uint32_t> all = x.Picture(w, &cw, &ch);
        if ((cw != kWidth || ch != menu + kHeight) && ++polls % 40 == 0) x.Xdotool(resize);
        if (cw != kWidth || ch != menu + kHeight || all.size() != size_t(cw) * size_t(ch)) return false;
        for (const Point& p : expected) {
            const uint32_t got = all[size_t(menu + p.y) * size_t(cw) + size_t(p.x)];
            if (got != p.colour) {
                mismatch = std::to_string(p.x) + "," + std::to_string(p.y) + " is " + std::to_string(got);
                return false;
            }
        }
        return true;
    })) << "first difference at " << mismatch;
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
}

}  // namespace
