// A movie's ActionScript 3 shows a stream on a stage video, as movies that prefer the plane do:
// it takes the stage's first stage video, gives it a viewport, attaches the NetStream and
// plays a file from a loopback HTTP server. The stage drawn once the file played shows the
// stream's last pictures in the viewport, beneath the stage's objects, matching ffmpeg's own
// decode of the same file; a movie offered no plane is told so and falls back to a Video.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"

namespace {

using namespace streamtest;

constexpr int kWidth = 160, kHeight = 120;
// Where the movie puts the viewport (stage pixels, the stage drawn unscaled).
constexpr int kViewX = 20, kViewY = 20;

// ffmpeg's moving test picture for two seconds, 25 frames a second, with a tone.
std::vector<uint8_t> TestPictureFlv(const std::string& folder, const std::vector<std::string>& video,
                                    const std::string& name)
{
    const std::string path = folder + "/" + name;
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=s=160x120:r=25:d=2", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=2", "-g", "12"};
    args.insert(args.end(), video.begin(), video.end());
    args.insert(args.end(), {"-c:a", "libmp3lame", "-ar", "22050", "-ac", "1", "-f", "flv", path});
    if (rtmptest::Run(args) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The luma planes of every picture ffmpeg decodes from the file.
std::vector<std::vector<uint8_t>> FfmpegLuma(const std::string& path)
{
    const std::string raw = path + ".yuv";
    if (rtmptest::Run({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", raw}) != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> all{std::istreambuf_iterator<char>(in), {}};
    const size_t luma = size_t(kWidth) * kHeight, frame = luma * 3 / 2;
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + frame <= all.size(); at += frame)
        out.emplace_back(all.begin() + ptrdiff_t(at), all.begin() + ptrdiff_t(at + luma));
    return out;
}

// The code before the play: the Video the movie made is taken away, and when the stage offers
// planes the first stage video gets the viewport and the stream.
const std::string kOntoStageVideo = R"(        getlocal0
        getproperty video
        pushnull
        callpropvoid attachNetStream, 1
        getlocal0
        getlocal0
        getproperty video
        callpropvoid removeChild, 1
        findpropstrict trace
        pushstring "planes "
        getlocal0
        getproperty stage
        getproperty stageVideos
        getproperty length
        add
        callpropvoid trace, 1
        getlocal0
        getproperty stage
        getproperty stageVideos
        getproperty length
        pushbyte 0
        ifeq noPlanes
        getlocal0
        getlocal0
        getproperty stage
        getproperty stageVideos
        pushbyte 0
        getproperty MultinameL([PackageNamespace("")])
        setproperty sv
        getlocal0
        getproperty sv
        pushstring "renderState"
        getlocal0
        getproperty onRenderState
        callpropvoid addEventListener, 2
        getlocal0
        getproperty sv
        findpropstrict "kestrel.geom"::Rectangle
        pushint 20
        pushint 20
        pushint 160
        pushint 120
        constructprop "kestrel.geom"::Rectangle, 4
        setproperty viewPort
        getlocal0
        getproperty sv
        getlocal0
        getproperty ns
        callpropvoid attachNetStream, 1
    noPlanes:
)";

// Once the stream stopped: the stage video's idea of the picture's size.
const std::string kTraceSizeAtStop = R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetStream.Play.Stop"
        ifne notYet
        getlocal0
        getproperty sv
        iffalse notYet
        findpropstrict trace
        pushstring "size "
        getlocal0
        getproperty sv
        getproperty videoWidth
        add
        pushstring " "
        add
        getlocal0
        getproperty sv
        getproperty videoHeight
        add
        callpropvoid trace, 1
    notYet:
)";

const std::string kRenderStateMember = R"(    var sv
    method onRenderState(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "renderState "
        getlocal1
        getproperty status
        add
        pushstring " "
        add
        getlocal1
        getproperty colorSpace
        add
        callpropvoid trace, 1
        returnvoid
    }
)";

struct StageVideoCodec {
    const char* name;
    std::vector<std::string> video;
};

class StageVideoPlayback : public ScriptNetStream, public ::testing::WithParamInterface<StageVideoCodec> {
protected:
    // The luma of the stage's viewport, from its RGB pixels (BT.601, video range, as the
    // decoders converted it).
    std::vector<double> ViewportLuma() const
    {
        std::vector<double> y;
        for (int row = 0; row < kHeight; ++row)
            for (int col = 0; col < kWidth; ++col) {
                const auto rgb = Rgb(kViewX + col, kViewY + row);
                y.push_back(16 + (65.481 * rgb[0] + 128.553 * rgb[1] + 24.966 * rgb[2]) / 255);
            }
        return y;
    }
    static double Psnr(const std::vector<double>& a, const std::vector<uint8_t>& b)
    {
        double sum = 0;
        for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
        const double mse = sum / double(a.size());
        return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    }
};

// The stage video shows the stream's last picture in its viewport: of every picture ffmpeg
// decodes from the file, the closest is one of the last and matches at 35 dB luma or better
// (what the colour conversion and the luma taken back from RGB leave); the stage around stays
// the movie's white. The stage video reports a software render state in BT.601 and the
// picture's size.
TEST_P(StageVideoPlayback, TheStreamsPicturesShowInTheViewportBeneathTheStage)
{
    const std::vector<uint8_t> flv = TestPictureFlv(folder_.path(), GetParam().video, "pictures.flv");
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    const std::vector<std::vector<uint8_t>> reference = FfmpegLuma(folder_.path() + "/pictures.flv");
    ASSERT_GE(reference.size(), 40u);
    LoopbackServer server({{"/pictures.flv", Ok(flv)}});
    ASSERT_NE(0, server.port());
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/pictures.flv"), "", kTraceSizeAtStop, kOntoStageVideo,
                                           kRenderStateMember)),
                    "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    EXPECT_TRUE(Traced("planes 8")) << Joined();
    EXPECT_TRUE(Traced("renderState software BT.601")) << Joined();
    EXPECT_TRUE(Traced("size 160 120")) << Joined();
    ASSERT_FALSE(pixels_.empty());

    const std::vector<double> shown = ViewportLuma();
    size_t best = 0;
    double bestPsnr = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double p = Psnr(shown, reference[i]);
        if (p > bestPsnr) bestPsnr = p, best = i;
    }
    EXPECT_GE(bestPsnr, 35.0) << "closest picture " << best;
    EXPECT_GE(best + 8, reference.size()) << "the picture shown is " << best << " of " << reference.size();
    // Another picture of the moving source is well apart: the match tells the frame.
    EXPECT_LT(Psnr(shown, reference[reference.size() / 2]), bestPsnr - 3);
    for (auto [x, y] : {std::pair{kViewX - 2, kViewY + 10}, {kViewX + kWidth + 2, kViewY + 10},
                        {kViewX + 10, kViewY + kHeight + 2}, {300, 300}})
        EXPECT_EQ(Rgb(x, y), (std::array<int, 3>{255, 255, 255})) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Codecs, StageVideoPlayback,
                         ::testing::Values(StageVideoCodec{"Sorenson", {"-c:v", "flv", "-q:v", "3"}},
                                           StageVideoCodec{"H264", {"-c:v", "libx264", "-profile:v", "main", "-crf", "18",
                                                                    "-pix_fmt", "yuv420p", "-colorspace", "smpte170m"}}),
                         [](const ::testing::TestParamInfo<StageVideoCodec>& info) { return info.param.name; });

// Content up to version 25 shown without a GPU presenter is offered no plane: stageVideos is
// empty, and the stream it attaches to its Video shows there.
TEST_F(ScriptNetStream, OldContentWithoutAGpuPresenterIsOfferedNoPlane)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    kestrel_api_test::MovieSpec spec;
    spec.source = StreamingMovie("", server.Url("/colours.flv"), "", "",
                                 R"(        findpropstrict trace
        pushstring "planes "
        getlocal0
        getproperty stage
        getproperty stageVideos
        getproperty length
        add
        callpropvoid trace, 1
)");
    spec.frames = 2;
    spec.version = 25;
    PlayUntilTraced(kestrel_api_test::BuildMovie(spec), "NetStream.Play.Stop");
    EXPECT_TRUE(Traced("planes 0")) << Joined();
    ExpectYellowVideo();
}

}  // namespace
