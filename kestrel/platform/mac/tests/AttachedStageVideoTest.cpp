// The windowed player shows a stream on a stage video: the movie plays ffmpeg's test picture
// from the case's loopback HTTP server on the stage's first stage video, and the window on the
// case's X server comes to show the stream's last pictures in the viewport, as ffmpeg decodes
// them, through the OpenGL presenter and through the toolkit's painting alike.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
// Ahead of the X headers, whose Status macro would clash with the connection's.
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"
#include "kestrel/platform/mac/tests/StageVideoMovies.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"

namespace {

using kestrel::testing::ScratchFolder;
using namespace stagevideotest;

TEST(WindowedStageVideo, TheWindowShowsTheStreamInTheViewport)
{
    SKIP_WITHOUT_XVFB();
    ScratchFolder dir;
    const std::string file = dir / "pictures.flv";
    const std::vector<uint8_t> flv = TestPictureFlv(file, kSorensonOptions);
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    // ffmpeg's pictures, each once, and their luma.
    const std::vector<videotest::YuvFrame> pictures = videotest::FfmpegDecode(file, dir / "all.yuv", kWidth, kHeight);
    ASSERT_GE(pictures.size(), 40u);
    std::vector<std::vector<uint8_t>> reference;
    for (const videotest::YuvFrame& picture : pictures) reference.push_back(picture.y);
    LoopbackServer server({{"/pictures.flv", Ok(flv)}});
    ASSERT_NE(0, server.port());
    kestrel_api_test::MovieSpec spec;
    spec.source = streamtest::StreamingMovie("", server.Url("/pictures.flv"), "", kTraceSizeAtStop, kOntoStageVideo,
                                             kRenderStateMember);
    spec.frames = 2;
    // A local movie that reaches the network.
    spec.fileAttributes |= 0x01;
    const std::vector<uint8_t> movie = kestrel_api_test::BuildMovie(spec);
    for (const shelltest::PresenterPath& p : shelltest::kPresenterPaths) {
        SCOPED_TRACE(p.name);
        ScratchFolder run;
        shelltest::XServer x;
        ASSERT_TRUE(x.Ready());
        const std::string path = run / "movie.swf";
        videotest::WriteFile(path, movie);
        shelltest::Process player({KESTREL_PLAYER_PROGRAM, "--verbose", path},
                                  shelltest::PlayerEnvironment(x, run.path(), p.env), run / "err.txt", run / "out.txt");
        ASSERT_TRUE(player.Started());
        const Window w = shelltest::WaitForWindow(x, player, shelltest::TitleOf(path));
        ASSERT_NE(w, 0u) << shelltest::Slurp(run / "err.txt");
        // The stage (550 x 400) lies at the bottom of the content, centred; the viewport at
        // (20, 20) in it.
        // The OpenGL presenter draws the picture from a plane of its own, converted by the
        // plane's matrix; the toolkit's painting shows the decoder's own conversion.
        const bool gpu = std::string(p.name) == "opengl";
        double psnr = 0;
        size_t best = 0;
        const bool shown = shelltest::WaitFor([&] {
            int cw = 0, ch = 0;
            const std::vector<uint32_t> all = x.Picture(w, &cw, &ch);
            if (cw < 550 || ch < 400 || all.size() != size_t(cw) * size_t(ch)) return false;
            const int left = (cw - 550) / 2 + kViewX, top = ch - 400 + kViewY;
            const auto rgb = [&](int px, int py) {
                const uint32_t c = all[size_t(top + py) * size_t(cw) + size_t(left + px)];
                return std::array<int, 3>{int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
            };
            best = ClosestPicture(LumaOf(rgb), reference, &psnr);
            if (gpu) psnr = PresentedPsnr(rgb, pictures[best], 0, false, -1, true);
            return psnr >= kMatchPsnr && best + kLastPictures >= reference.size();
        });
        EXPECT_TRUE(shown) << "closest picture " << best << " at " << psnr << " dB\n"
                           << shelltest::Slurp(run / "err.txt");
        const std::string out = shelltest::Slurp(run / "out.txt");
        EXPECT_NE(out.find(p.presenter), std::string::npos) << out;
        EXPECT_NE(out.find("planes 8"), std::string::npos) << out;
        EXPECT_NE(out.find("renderState software BT.601"), std::string::npos) << out;
        x.RequestClose(w);
        EXPECT_EQ(player.Wait(), 0) << shelltest::Slurp(run / "err.txt");
    }
}

}  // namespace
