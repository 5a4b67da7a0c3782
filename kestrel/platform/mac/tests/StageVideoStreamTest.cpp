// A movie's ActionScript 3 shows a stream on a stage video, as movies that prefer the plane do:
// it takes the stage's first stage video, gives it a viewport, attaches the NetStream and
// plays a file from a loopback HTTP server. The stage drawn once the file played shows the
// stream's last pictures in the viewport, beneath the stage's objects, matching ffmpeg's own
// decode of the same file; a movie offered no plane is told so and falls back to a Video.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/platform/mac/CPUVideoPlane.h"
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
    // The pictures went into the stream's plane, which the render pass painted.
    int32_t planeWidth = 0, planeHeight = 0;
    EXPECT_TRUE(scripts_.StageWindow().ShowsStreamPlane(0, &planeWidth, &planeHeight));
    EXPECT_EQ(planeWidth, kWidth);
    EXPECT_EQ(planeHeight, kHeight);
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

// Runs `onStep_` at each turn of the services.
class StageVideoSteps : public ScriptNetStream {
protected:
    void OnServiceStep() override
    {
        if (onStep_) onStep_();
    }
    std::function<void()> onStep_;
};

// Plays on for a few turns of the services once the movie traced "let go".
class StageVideoLetGo : public ScriptNetStream {
protected:
    void OnServiceStep() override
    {
        if (Traced("let go") && ++turnsSince_ == 10) traces.push_back("settled");
    }
    int turnsSince_ = 0;
};

// A stage video whose stream the movie lets go (attachNetStream(null) once it played) shows
// nothing any more: the stage is drawn where its picture was, and the stream frees the plane
// it made for the stage video.
TEST_F(StageVideoLetGo, AStageVideoThatLetsGoOfItsStreamLeavesTheViewportToTheStage)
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
    const int32_t planesBefore = coreplayer::CPUVideoPlane::LiveCount();
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/pictures.flv"), "", letGo, kOntoStageVideo,
                                           kRenderStateMember)),
                    "settled");
    ASSERT_TRUE(Traced("settled")) << Joined();
    EXPECT_FALSE(scripts_.StageWindow().ShowsStreamPlane(0));
    EXPECT_EQ(coreplayer::CPUVideoPlane::LiveCount(), planesBefore);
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

// ---- what the decoder decoding the stream says of itself, and the picture's size

// ffmpeg's test picture for one second at `size` (25 frames a second, no sound), through
// the filters `filter` when given; `video` the encoder's options.
std::vector<uint8_t> SilentPictureFlv(const std::string& path, const std::string& size, const std::string& video,
                                      const std::string& filter = "")
{
    if (!videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + size + ":r=25:d=1" +
                          (filter.empty() ? "" : "," + filter) + " -g 12 " + video + " -an -f flv '" + path + "'"))
        return {};
    return videotest::ReadFile(path);
}

// The files' tags one after the other as one stream, as a server that switches sources sends
// it: the first file's header and metadata, each later file's tags moved to after the ones
// before (its metadata left out). Empty when a file is not a well-formed FLV.
std::vector<uint8_t> JoinedFlv(const std::vector<std::vector<uint8_t>>& files)
{
    constexpr size_t kHeader = 9 + 4, kTagHeader = 11;
    std::vector<uint8_t> out;
    uint32_t offset = 0, last = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        const std::vector<uint8_t>& in = files[f];
        if (in.size() < kHeader || std::memcmp(in.data(), "FLV", 3) != 0) return {};
        if (f == 0) out.assign(in.begin(), in.begin() + kHeader);
        uint32_t end = 0;
        for (size_t at = kHeader; at + kTagHeader <= in.size();) {
            const uint8_t* t = in.data() + at;
            const size_t size = size_t(t[1]) << 16 | size_t(t[2]) << 8 | t[3];
            if (at + kTagHeader + size + 4 > in.size()) return {};
            const uint32_t time = (uint32_t(t[7]) << 24 | uint32_t(t[4]) << 16 | uint32_t(t[5]) << 8 | t[6]) + offset;
            if (f == 0 || (t[0] & 0x1F) != 18) {
                const size_t from = out.size();
                out.insert(out.end(), t, t + kTagHeader + size + 4);
                out[from + 4] = uint8_t(time >> 16);
                out[from + 5] = uint8_t(time >> 8);
                out[from + 6] = uint8_t(time);
                out[from + 7] = uint8_t(time >> 24);
                end = std::max(end, time);
                last = std::max(last, end);
            }
            at += kTagHeader + size + 4;
        }
        offset = last + 40;
    }
    return out;
}

// The metadata's number `key` (an ECMA array entry of the script tag) set to `value`; false
// when the file names none.
bool SetMetadataNumber(std::vector<uint8_t>* flv, const std::string& key, double value)
{
    std::vector<uint8_t> name{uint8_t(key.size() >> 8), uint8_t(key.size())};
    name.insert(name.end(), key.begin(), key.end());
    name.push_back(0);  // a number follows
    auto at = std::search(flv->begin(), flv->end(), name.begin(), name.end());
    if (at == flv->end() || flv->end() - at < ptrdiff_t(name.size() + 8)) return false;
    uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; ++i) at[ptrdiff_t(name.size()) + i] = uint8_t(bits >> (56 - 8 * i));
    return true;
}

// A listener `method` tracing each render state's codec, then the size `shown` (the stage
// video "sv" or the Video "video") tells then ("codec Software,H264,MainConcept,," and
// "size 160 120").
std::string RenderStateCodecMember(const std::string& method, const std::string& shown)
{
    std::string size = kTraceStageVideoSize;
    const std::string of = "getproperty sv\n";
    for (size_t at = size.find(of); at != std::string::npos; at = size.find(of, at + 1))
        size.replace(at, of.size(), "getproperty " + shown + "\n");
    return "    method " + method + R"((e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "codec "
        getlocal1
        getproperty codecInfo
        add
        callpropvoid trace, 1
)" + size + R"(        returnvoid
    }
)";
}
const std::string kRenderStateCodecMember = "    var sv\n" + RenderStateCodecMember("onRenderState", "sv");

class StageVideoDecoderText : public ScriptNetStream {
protected:
    void SetUp() override
    {
        // Content the player may tell its decoder (as the reserved domains are).
        scripts_.StageWindow().displayContextInfoAllowed = [] { return true; };
    }
    void TearDown() override { scripts_.StageWindow().displayContextInfoAllowed = nullptr; }
    void PlayOnStageVideo(const std::vector<uint8_t>& flv)
    {
        LoopbackServer server({{"/joined.flv", Ok(flv)}});
        ASSERT_NE(0, server.port());
        PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/joined.flv"), "", kTraceSizeAtStop, kOntoStageVideo,
                                               kRenderStateCodecMember)),
                        "NetStream.Play.Stop");
        ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
        ASSERT_TRUE(Traced("planes 8")) << Joined();
    }
    // The stage video's size as the movie traced it at the play's stop (the buffer's notices
    // may follow it).
    std::string SizeAtStop() const
    {
        const size_t stop = At("NetStream.Play.Stop");
        return stop + 1 < traces.size() ? traces[stop + 1] : std::string();
    }
    // Each render state's codec with the size told with it ("Software,VP6,On2,, 160 120").
    std::vector<std::string> RenderStates() const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i + 1 < traces.size(); ++i)
            if (traces[i].rfind("codec ", 0) == 0 && traces[i + 1].rfind("size ", 0) == 0)
                out.push_back(traces[i].substr(6) + " " + traces[i + 1].substr(5));
        return out;
    }
};

// A stream that changes its picture size and H.264 profile, then its codec, mid-stream: each
// change is told in a render state that names the decoder then decoding, with the size it
// decodes, in the order they came.
TEST_F(StageVideoDecoderText, TheRenderStateNamesTheDecoderAndSizeAsTheStreamChanges)
{
    const std::vector<uint8_t> joined = JoinedFlv({
        SilentPictureFlv(folder_ / "main.flv", "160x120", "-c:v libx264 -profile:v main -pix_fmt yuv420p"),
        SilentPictureFlv(folder_ / "baseline.flv", "320x240", "-c:v libx264 -profile:v baseline -pix_fmt yuv420p"),
        SilentPictureFlv(folder_ / "spark.flv", "176x144", kSorensonOptions),
    });
    ASSERT_FALSE(joined.empty()) << "ffmpeg made no files";
    PlayOnStageVideo(joined);
    EXPECT_EQ(RenderStates(), (std::vector<std::string>{"Software,H264,MainConcept,, 160 120",
                                                        "Software,H264,MainConcept,, 320 240",
                                                        "Software,Sorenson,Sorenson,, 176 144"}))
        << Joined();
    EXPECT_EQ(SizeAtStop(), "size 176 144") << Joined();
}

// Metadata that says another size than the pictures have: the stage video tells the size it
// decodes.
TEST_F(StageVideoDecoderText, TheSizeIsTheDecodedOneWhateverTheMetadataSays)
{
    std::vector<uint8_t> flv =
        SilentPictureFlv(folder_ / "lying.flv", "160x120", "-c:v libx264 -profile:v main -pix_fmt yuv420p");
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    ASSERT_TRUE(SetMetadataNumber(&flv, "width", 640));
    ASSERT_TRUE(SetMetadataNumber(&flv, "height", 480));
    PlayOnStageVideo(flv);
    EXPECT_TRUE(Traced("metadata 640 480")) << Joined();
    EXPECT_EQ(RenderStates(), std::vector<std::string>{"Software,H264,MainConcept,, 160 120"}) << Joined();
    EXPECT_EQ(SizeAtStop(), "size 160 120") << Joined();
}

// The movie's Video listens for render states: each with its codec and the Video's size then.
const std::string kVideoRenderStateListener = R"(        getlocal0
        getproperty video
        pushstring "renderState"
        getlocal0
        getproperty onVideoRenderState
        callpropvoid addEventListener, 2
)";
const std::string kVideoRenderStateMember = RenderStateCodecMember("onVideoRenderState", "video");

// A Video shows the same stream: its render states name the decoder decoding each part, with
// the size decoded, to content the player may tell it.
TEST_F(StageVideoDecoderText, AVideosRenderStatesNameTheDecoderAsTheStreamChanges)
{
    const std::vector<uint8_t> joined = JoinedFlv({
        SilentPictureFlv(folder_ / "main.flv", "160x120", "-c:v libx264 -profile:v main -pix_fmt yuv420p"),
        SilentPictureFlv(folder_ / "spark.flv", "176x144", kSorensonOptions),
    });
    ASSERT_FALSE(joined.empty()) << "ffmpeg made no files";
    LoopbackServer server({{"/joined.flv", Ok(joined)}});
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/joined.flv"), "", "", kVideoRenderStateListener,
                                           kVideoRenderStateMember)),
                    "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    EXPECT_EQ(RenderStates(), (std::vector<std::string>{"Software,H264,MainConcept,, 160 120",
                                                        "Software,Sorenson,Sorenson,, 176 144"}))
        << Joined();
}

// The luma of a picture of twice the viewport's size, each 2 x 2 block averaged: what the
// viewport shows of it.
std::vector<uint8_t> HalvedLuma(const std::vector<uint8_t>& luma)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const size_t at = size_t(2 * y) * size_t(2 * kWidth) + size_t(2 * x);
            const size_t next = at + size_t(2 * kWidth);
            out.push_back(uint8_t((luma[at] + luma[at + 1] + luma[next] + luma[next + 1] + 2) / 4));
        }
    return out;
}

// A stream whose pictures grow mid-stream: the plane takes the new size (its buffers made
// again at that size) and the viewport shows the new pictures, fitted into it, beneath the
// stage; the stream keeps one plane throughout.
TEST_F(StageVideoSteps, APictureSizeChangeMakesThePlanesBuffersAgain)
{
    const std::string large = folder_ / "large.flv";
    const std::vector<uint8_t> joined = JoinedFlv({
        SilentPictureFlv(folder_ / "small.flv", "160x120", "-c:v libx264 -profile:v main -pix_fmt yuv420p"),
        SilentPictureFlv(large, "320x240", "-c:v libx264 -profile:v main -pix_fmt yuv420p -colorspace smpte170m"),
    });
    ASSERT_FALSE(joined.empty()) << "ffmpeg made no files";
    const std::vector<std::vector<uint8_t>> reference = FfmpegLuma(large, 2 * kWidth, 2 * kHeight);
    ASSERT_GE(reference.size(), 20u);
    std::vector<std::vector<uint8_t>> halved;
    for (const std::vector<uint8_t>& luma : reference) halved.push_back(HalvedLuma(luma));
    LoopbackServer server({{"/joined.flv", Ok(joined)}});
    const int32_t planesBefore = coreplayer::CPUVideoPlane::LiveCount();
    int32_t mostPlanes = 0;
    onStep_ = [&] { mostPlanes = std::max(mostPlanes, coreplayer::CPUVideoPlane::LiveCount() - planesBefore); };
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/joined.flv"), "", kTraceSizeAtStop, kOntoStageVideo,
                                           kRenderStateMember)),
                    "NetStream.Play.Stop");
    onStep_ = nullptr;
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    EXPECT_TRUE(Traced("size 320 240")) << Joined();
    int32_t planeWidth = 0, planeHeight = 0;
    EXPECT_TRUE(scripts_.StageWindow().ShowsStreamPlane(0, &planeWidth, &planeHeight));
    EXPECT_EQ(planeWidth, 2 * kWidth);
    EXPECT_EQ(planeHeight, 2 * kHeight);
    EXPECT_EQ(mostPlanes, 1);
    ASSERT_FALSE(pixels_.empty());
    const std::vector<double> shown = LumaOf([&](int x, int y) { return Rgb(kViewX + x, kViewY + y); }, kBt601);
    double psnr = 0;
    const size_t best = ClosestPicture(shown, halved, &psnr);
    EXPECT_GE(psnr, 30.0) << "closest picture " << best;
    EXPECT_GE(best + kLastPictures, halved.size()) << "the picture shown is " << best << " of " << halved.size();
}

// A stream that goes on in screen video, whose pictures its decoder draws as RGB: from then on
// the stage video shows them from its node, and the stream's plane (whose last picture is the
// H.264 part's) goes.
TEST_F(ScriptNetStream, PicturesThePlaneCannotTakeShowFromTheNodeAndThePlaneGoes)
{
    const std::string screen = folder_ / "screen.flv";
    const std::vector<uint8_t> joined = JoinedFlv({
        SilentPictureFlv(folder_ / "h264.flv", "160x120", "-c:v libx264 -profile:v main -pix_fmt yuv420p"),
        SilentPictureFlv(screen, "160x120", "-c:v flashsv", "negate"),
    });
    ASSERT_FALSE(joined.empty()) << "ffmpeg made no files";
    const std::vector<std::vector<uint8_t>> reference = FfmpegLuma(screen);
    ASSERT_GE(reference.size(), 20u);
    LoopbackServer server({{"/joined.flv", Ok(joined)}});
    const int32_t planesBefore = coreplayer::CPUVideoPlane::LiveCount();
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/joined.flv"), "", kTraceSizeAtStop, kOntoStageVideo,
                                           kRenderStateMember)),
                    "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    EXPECT_FALSE(scripts_.StageWindow().ShowsStreamPlane(0));
    EXPECT_EQ(coreplayer::CPUVideoPlane::LiveCount(), planesBefore);
    ASSERT_FALSE(pixels_.empty());
    const std::vector<double> shown = LumaOf([&](int x, int y) { return Rgb(kViewX + x, kViewY + y); }, kBt601);
    double psnr = 0;
    const size_t best = ClosestPicture(shown, reference, &psnr);
    EXPECT_GE(psnr, kMatchPsnr) << "closest picture " << best;
    EXPECT_GE(best + kLastPictures, reference.size()) << "the picture shown is " << best << " of " << reference.size();
}

// The file's H.264 pictures (not its configuration) made noise: each claims a first unit
// longer than the file, and every byte after is 0xFF. False when the file is not a
// well-formed FLV.
bool BreakPictureLengths(std::vector<uint8_t>* flv)
{
    constexpr size_t kHeader = 9 + 4, kTagHeader = 11;
    if (flv->size() < kHeader || std::memcmp(flv->data(), "FLV", 3) != 0) return false;
    int broken = 0;
    for (size_t at = kHeader; at + kTagHeader <= flv->size();) {
        uint8_t* t = flv->data() + at;
        const size_t size = size_t(t[1]) << 16 | size_t(t[2]) << 8 | t[3];
        if (at + kTagHeader + size + 4 > flv->size()) return false;
        uint8_t* body = t + kTagHeader;
        if ((t[0] & 0x1F) == 9 && size > 9 && (body[0] & 0x0F) == 7 && body[1] == 1) {
            body[5] = 0x7F;
            std::fill(body + 6, body + size, uint8_t(0xFF));
            ++broken;
        }
        at += kTagHeader + size + 4;
    }
    return broken > 0;
}

// A stream whose pictures cannot be decoded ends as a stream does, without a picture on the
// stage video and without its plane left showing: the viewport shows the stage.
TEST_F(StageVideoSteps, AStreamOfBrokenPicturesLeavesTheViewportToTheStage)
{
    std::vector<uint8_t> flv = TestPictureFlv(folder_ / "pictures.flv", kH264Options);
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    ASSERT_TRUE(BreakPictureLengths(&flv));
    LoopbackServer server({{"/broken.flv", Ok(flv)}});
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/broken.flv"), "", kTraceSizeAtStop, kOntoStageVideo,
                                           kRenderStateMember)),
                    "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    EXPECT_FALSE(scripts_.StageWindow().ShowsStreamPlane(0)) << Joined();
    ASSERT_FALSE(pixels_.empty());
    for (auto [x, y] : {std::pair{kViewX, kViewY}, {kViewX + kWidth / 2, kViewY + kHeight / 3}})
        EXPECT_EQ(Rgb(x, y), (std::array<int, 3>{255, 255, 255})) << x << "," << y;
}

// Content the player may not tell its decoder gets render states without a codec.
TEST_F(ScriptNetStream, ARenderStateNamesNoDecoderToOrdinaryContent)
{
    const std::vector<uint8_t> flv =
        SilentPictureFlv(folder_ / "plain.flv", "160x120", "-c:v libx264 -profile:v main -pix_fmt yuv420p");
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/plain.flv", Ok(flv)}});
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/plain.flv"), "", kTraceSizeAtStop, kOntoStageVideo,
                                           kRenderStateCodecMember)),
                    "NetStream.Play.Stop");
    EXPECT_TRUE(Traced("codec null")) << Joined();
    EXPECT_FALSE(Traced("codec Software,H264,MainConcept,,")) << Joined();
}

}  // namespace
