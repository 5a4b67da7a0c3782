// A movie's ActionScript 3 shows a stream on a stage video, as movies that prefer the plane do:
// it takes the stage's first stage video, gives it a viewport, attaches the NetStream and
// plays a file from a loopback HTTP server. The stage drawn once the file played shows the
// stream's last pictures in the viewport, beneath the stage's objects, matching ffmpeg's own
// decode of the same file; a movie offered no plane is told so and falls back to a Video.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"
#include "kestrel/platform/mac/tests/StageVideoMovies.h"

namespace {

using namespace streamtest;
using namespace stagevideotest;

struct StageVideoCodec {
    const char* name;
    const char* video;  // ffmpeg's encoder options
    const char* colourSpace;  // what the render state names
    LumaWeights luma;
};

class StageVideoPlayback : public ScriptNetStream, public ::testing::WithParamInterface<StageVideoCodec> {};


// The stage video shows the stream's last picture in its viewport: of every picture ffmpeg
// decodes from the file, the closest is one of the last and matches at 35 dB luma or better;
// the stage around stays the movie's white, and the stage's square covers the picture. The stage video reports a software render state
// in the stream's colour standard, and the picture's size.
TEST_P(StageVideoPlayback, TheStreamsPicturesShowInTheViewportBeneathTheStage)
{
    const std::string file = folder_ / "pictures.flv";
    const std::vector<uint8_t> flv = TestPictureFlv(file, GetParam().video);
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    const std::vector<std::vector<uint8_t>> reference = FfmpegLuma(file);
    ASSERT_GE(reference.size(), 40u);
    LoopbackServer server({{"/pictures.flv", Ok(flv)}});
    ASSERT_NE(0, server.port());
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/pictures.flv"), "", kTraceSizeAtStop,
                                           kOntoStageVideo + kSquareOverTheViewport, kRenderStateMember)),
                    "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    EXPECT_TRUE(Traced("planes 8")) << Joined();
    EXPECT_TRUE(Traced(std::string("renderState software ") + GetParam().colourSpace)) << Joined();
    EXPECT_TRUE(Traced("size 160 120")) << Joined();
    ASSERT_FALSE(pixels_.empty());

    const std::vector<double> shown =
        LumaOf([&](int x, int y) { return Rgb(kViewX + x, kViewY + y); }, GetParam().luma, kRowsAboveTheSquare);
    double psnr = 0;
    const size_t best = ClosestPicture(shown, reference, &psnr);
    EXPECT_GE(psnr, kMatchPsnr) << "closest picture " << best;
    EXPECT_GE(best + kLastPictures, reference.size()) << "the picture shown is " << best << " of " << reference.size();
    // Another picture of the moving source is well apart: the match tells the frame.
    EXPECT_LT(Psnr(shown, reference[reference.size() / 2]), psnr - 3);
    for (auto [x, y] : {std::pair{kViewX - 2, kViewY + 10}, {kViewX + kWidth + 2, kViewY + 10},
                        {kViewX + 10, kViewY + kHeight + 2}, {300, 300}})
        EXPECT_EQ(Rgb(x, y), (std::array<int, 3>{255, 255, 255})) << x << "," << y;
    EXPECT_EQ(Rgb(160, 125), (std::array<int, 3>{255, 0, 0})) << "the square over the picture";
}

INSTANTIATE_TEST_SUITE_P(Codecs, StageVideoPlayback,
                         ::testing::Values(StageVideoCodec{"Sorenson", kSorensonOptions, "BT.601", kBt601},
                                           StageVideoCodec{"H264", kH264Options, "BT.601", kBt601},
                                           StageVideoCodec{"H264Bt709", kH264Bt709Options, "BT.709", kBt709}),
                         [](const ::testing::TestParamInfo<StageVideoCodec>& info) { return info.param.name; });

// A stage video whose stream the movie lets go (attachNetStream(null) once it played) shows
// nothing any more: the stage is drawn where its picture was.
TEST_F(ScriptNetStream, AStageVideoThatLetsGoOfItsStreamLeavesTheViewportToTheStage)
{
    const std::string file = folder_ / "pictures.flv";
    const std::vector<uint8_t> flv = TestPictureFlv(file, kSorensonOptions);
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/pictures.flv", Ok(flv)}});
    const std::string letGo = AtStop(R"(        getlocal0
        getproperty sv
        pushnull
        callpropvoid attachNetStream, 1
        findpropstrict trace
        pushstring "let go"
        callpropvoid trace, 1
)");
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/pictures.flv"), "", letGo, kOntoStageVideo,
                                           kRenderStateMember)),
                    "let go");
    ASSERT_TRUE(Traced("let go")) << Joined();
    EXPECT_TRUE(Traced("renderState software BT.601")) << Joined();
    ASSERT_FALSE(pixels_.empty());
    for (auto [x, y] : {std::pair{kViewX, kViewY}, {kViewX + kWidth / 2, kViewY + kHeight / 2},
                        {kViewX + kWidth - 1, kViewY + kHeight - 1}})
        EXPECT_EQ(Rgb(x, y), (std::array<int, 3>{255, 255, 255})) << x << "," << y;
}

// Content up to version 25 shown without a GPU presenter is offered no plane: stageVideos is
// empty, and the stream it attaches to its Video shows there.
TEST_F(ScriptNetStream, OldContentWithoutAGpuPresenterIsOfferedNoPlane)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    kestrel_api_test::MovieSpec spec;
    spec.source = StreamingMovie("", server.Url("/colours.flv"), "", "", kTracePlanes);
    spec.frames = 2;
    spec.version = 25;
    PlayUntilTraced(kestrel_api_test::BuildMovie(spec), "NetStream.Play.Stop");
    EXPECT_TRUE(Traced("planes 0")) << Joined();
    ExpectYellowVideo();
}

}  // namespace
