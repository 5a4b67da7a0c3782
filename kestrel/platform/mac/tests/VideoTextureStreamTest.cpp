// A movie's ActionScript 3 draws a stream on a Stage3D video texture, end to end: it asks for a
// context on the OpenGL presenter, makes a video texture, attaches a NetStream playing a file
// from a loopback HTTP server and, at each "textureReady", draws a quad over the whole back
// buffer sampling the texture. The back buffer read once the file played holds one of the
// stream's last pictures, matching ffmpeg's own decode of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "core/testing/ScopedVariable.h"
#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/tests/OffscreenPresenter.h"
#include "kestrel/platform/mac/tests/PresenterStage3DView.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"
#include "kestrel/platform/mac/tests/StageVideoMovies.h"
#include "kestrel/render/video/VideoTexturePlane.h"
#include "kestrel/stage3d/Context3DBackend.h"
#include "kestrel/stage3d/Stage3DRuntime.h"
#include "kestrel/stage3d/tests/VideoTextureCase.h"

namespace {

using namespace streamtest;
using namespace stagevideotest;
namespace s3d = stage3dscript;

// The document class: layer 0's context into `ctx`; once made, the video texture cases' texture
// `tex` (render states and ready pictures traced) fed by `stream`, on a connection to nothing,
// playing `url`. Each ready picture is drawn by draw() over a back buffer of the picture's size,
// then counted in `ready`, and `onPicture` runs.
std::vector<uint8_t> VideoTextureStreamMovie(const std::string& url, const std::string& onPicture = "")
{
    using s3d::Line;
    using s3d::Str;
    const std::string ctor = Line("getlocal0") + Line("getproperty stage") + Line("getproperty stage3Ds") +
                             s3d::Int(0) + Line("getproperty MultinameL([PackageNamespace(\"\")])") +
                             Line("coerce_a") + Line("setlocal1") + Line("getlocal1") + Str("context3DCreate") +
                             Line("getlocal0") + Line("getproperty onCreate") +
                             Line("callpropvoid addEventListener, 2") + Line("getlocal1") + Str("auto") +
                             Str("baseline") + Line("callpropvoid requestContext3D, 2") + Line("getlocal0") +
                             s3d::Int(0) + Line("setproperty ready");
    const std::string onCreate =
        "    method onCreate(e:*) : void {\n" + Line("getlocal0") + Line("pushscope") + Line("getlocal1") +
        Line("getproperty target") + Line("getproperty context3D") + Line("coerce_a") + Line("setlocal1") +
        Line("findpropstrict trace") + Str("created ") + Line("getlocal1") + Line("getproperty driverInfo") +
        Line("add") + Line("callpropvoid trace, 1") + s3d::MakeVideoTexture() + Line("getlocal0") +
        Line("getproperty tex") + Str("textureReady") + Line("getlocal0") + Line("getproperty onPicture") +
        Line("callpropvoid addEventListener, 2") + R"(        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        coerce_a
        setlocal2
        getlocal2
        pushnull
        callpropvoid connect, 1
        getlocal0
        findpropstrict "kestrel.net"::NetStream
        getlocal2
        constructprop "kestrel.net"::NetStream, 1
        setproperty stream
        getlocal0
        getproperty stream
        pushstring "netStatus"
        getlocal0
        getproperty onStream
        callpropvoid addEventListener, 2
        getlocal0
        getproperty stream
        getlocal0
        setproperty client
        getlocal0
        getproperty tex
        getlocal0
        getproperty stream
        callpropvoid attachNetStream, 1
        getlocal0
        getproperty stream
        pushstring ")" + url + R"("
        callpropvoid play, 1
        returnvoid
    }
)";
    const std::string members = R"(    var ready
    method onStream(e:*) : void {
)" + kTraceEventCode + R"(        returnvoid
    }
    method onPlayStatus(info:*) : void {
        returnvoid
    }
    method onMetaData(info:*) : void {
        returnvoid
    }
    method onPicture(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        callpropvoid draw, 0
        getlocal0
        getlocal0
        getproperty ready
        increment
        setproperty ready
)" + onPicture + R"(        returnvoid
    }
)" + onCreate + s3d::kVideoTextureMembers + s3d::DrawQuadMember(kWidth, kHeight);
    kestrel_api_test::MovieSpec movie;
    movie.source = kestrel_api_test::DocumentSource(ctor, members);
    movie.frames = 2;
    movie.version = 43;
    return kestrel_api_test::BuildMovie(movie);
}

// The OpenGL presenter the movie's Stage3D layer gets its back end from: made before the player
// and gone after it, since the movie's contexts draw into it until the player shuts down.
class PresenterStage {
protected:
    PresenterStage()
    {
        std::string why;
        if (!HostGLContext::CreateOffscreen(1, 1, &why)) {
            missing_ = "no OpenGL: " + why;
            return;
        }
        kestrel_stage3d::RegisterStage3D();
        presenter_ = MakeOffscreenPresenter(64, 64);
        if (!presenter_->InitializeGL()) {
            missing_ = "the presenter did not start";
            presenter_.reset();
            return;
        }
        // The pictures come from the processor's decoders through the texture's plane.
        presenter_->hardwarePresentationAllowed = false;
        view_.presenter = presenter_.get();
        kestrel_stage3d::SetStage3DViewOverride(&view_);
    }
    ~PresenterStage() { kestrel_stage3d::SetStage3DViewOverride(nullptr); }

    kestrel::testing::ScopedVariable software_{"LIBGL_ALWAYS_SOFTWARE", "1"};
    PresenterStage3DView view_{kWidth, kHeight};
    std::unique_ptr<NSOpenGLDisplayContext> presenter_;
    std::string missing_;
};

struct TextureCodec {
    const char* name;
    const char* video;  // ffmpeg's encoder options
};

// How close RGB pixels (`rgb(x, y)` giving red, green and blue) are to a video-range BT.601
// conversion of the picture's YUV, each pixel taking its own chroma sample.
template <class Rgb>
double Bt601Psnr(const Rgb& rgb, const videotest::YuvFrame& f)
{
    double sum = 0;
    size_t n = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const double l = 1.164 * (f.y[size_t(y) * size_t(f.width) + size_t(x)] - 16.0);
            const size_t c = size_t(y / 2) * size_t(f.chromaWidth()) + size_t(x / 2);
            const double u = f.u[c] - 128.0, v = f.v[c] - 128.0;
            const double want[3] = {l + 1.596 * v, l - 0.392 * u - 0.813 * v, l + 2.017 * u};
            const auto got = rgb(x, y);
            for (size_t k = 0; k < 3; ++k) {
                const double w = std::clamp(want[k], 0.0, 255.0);
                sum += (got[k] - w) * (got[k] - w);
                ++n;
            }
        }
    const double mse = sum / double(n ? n : 1);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class VideoTextureStage : public PresenterStage, public ScriptNetStream {
protected:
    void SetUp() override
    {
        if (!presenter_) GTEST_SKIP() << missing_;
    }
    // The back buffer the movie drew last (0xRRGGBB, top row first); empty when there is none.
    std::vector<uint32_t> BackBuffer()
    {
        std::vector<uint32_t> px(size_t(kWidth) * size_t(kHeight));
        if (!view_.last || !view_.last->DrawToBitmap(px.data(), kWidth, kHeight, kWidth * 4)) return {};
        for (uint32_t& p : px) p &= 0xFFFFFF;
        return px;
    }
    // The movie's video texture; null when it made none.
    kestrel_stage3d::TextureVideo3DObject* Texture()
    {
        PlayerScriptHost& host = scripts_.List();
        PlayerAvmCore* core = host.core();
        if (!core || !host.RootClip()) return nullptr;
        const corvex::Atom tex =
            core->playerToplevel()->getpublicproperty(host.RootClip()->toAtom(), core->internStringLatin1("tex"));
        if (corvex::atomKind(tex) != corvex::kObjectType || corvex::isNullOrUndefined(tex)) return nullptr;
        return static_cast<kestrel_stage3d::TextureVideo3DObject*>(corvex::atomPtr(tex));
    }
};

class VideoTexturePlayback : public VideoTextureStage, public ::testing::WithParamInterface<TextureCodec> {};

// The quad shows the stream's last picture: of every picture ffmpeg decodes from the file, the
// closest is one of the last and matches at 35 dB luma or better, and so do its colours with
// BT.601's conversion of ffmpeg's YUV. The texture tells a software render state in the stream's
// colour standard and the picture's size, and the stream's decoder put its pictures into the
// texture's plane.
TEST_P(VideoTexturePlayback, TheQuadShowsTheStreamsLastPicturesFromTheTexture)
{
    const std::string file = folder_ / "pictures.flv";
    const std::vector<uint8_t> flv = TestPictureFlv(file, GetParam().video);
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    const std::vector<videotest::YuvFrame> reference =
        videotest::FfmpegDecode(file, folder_ / "pictures.yuv", kWidth, kHeight);
    ASSERT_GE(reference.size(), 40u);
    std::vector<std::vector<uint8_t>> luma;
    for (const videotest::YuvFrame& f : reference) luma.push_back(f.y);
    LoopbackServer server({{"/pictures.flv", Ok(flv)}});
    ASSERT_NE(0, server.port());
    PlayUntilTraced(VideoTextureStreamMovie(server.Url("/pictures.flv")), "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    ASSERT_TRUE(Traced("created OpenGL")) << Joined();
    EXPECT_TRUE(Traced("renderState software BT.601")) << Joined();
    ASSERT_TRUE(Traced("textureReady 160x120")) << Joined();

    // The stream's decoder put its pictures into the texture's plane.
    kestrel_stage3d::TextureVideo3DObject* texture = Texture();
    ASSERT_NE(texture, nullptr);
    auto* plane = static_cast<VideoTexturePlane*>(texture->GetPlane());
    ASSERT_NE(plane, nullptr);
    const uint8_t* planePixels = nullptr;
    int32_t stride = 0, planeWidth = 0, planeHeight = 0;
    ASSERT_TRUE(plane->CurrentPixels(&planePixels, &stride, &planeWidth, &planeHeight));
    EXPECT_EQ(planeWidth, kWidth);
    EXPECT_EQ(planeHeight, kHeight);

    const std::vector<uint32_t> drawn = BackBuffer();
    ASSERT_FALSE(drawn.empty());
    auto rgb = [&](int x, int y) {
        const uint32_t c = drawn[size_t(y) * size_t(kWidth) + size_t(x)];
        return std::array<int, 3>{int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
    };
    const std::vector<double> shown = LumaOf(rgb, kBt601);
    double psnr = 0;
    const size_t best = ClosestPicture(shown, luma, &psnr);
    EXPECT_GE(psnr, kMatchPsnr) << "closest picture " << best;
    EXPECT_GE(best + kLastPictures, luma.size()) << "the picture shown is " << best << " of " << luma.size();
    // Another picture of the moving source is well apart: the match tells the frame.
    EXPECT_LT(Psnr(shown, luma[luma.size() / 2]), psnr - 3);
    EXPECT_GE(Bt601Psnr(rgb, reference[best]), kMatchPsnr) << "the colours of picture " << best;
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoTexturePlayback,
                         ::testing::Values(TextureCodec{"Sorenson", kSorensonOptions},
                                           TextureCodec{"H264", kH264Options}),
                         [](const ::testing::TestParamInfo<TextureCodec>& info) { return info.param.name; });

// What a movie lets go of while its texture is fed (`code`, run at the tenth ready picture).
struct LetGo {
    const char* name;
    const char* code;
};

class VideoTextureLetGo : public VideoTextureStage, public ::testing::WithParamInterface<LetGo> {};

// The texture or its context goes while the stream plays: the stream plays on to its end, its
// pictures are ready nowhere any more, and nothing they went to is touched after it went.
TEST_P(VideoTextureLetGo, TheStreamPlaysOnOnceTheTextureWent)
{
    const std::vector<uint8_t> flv = TestPictureFlv(folder_ / "pictures.flv", kH264Options);
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/pictures.flv", Ok(flv)}});
    ASSERT_NE(0, server.port());
    const std::string atTenth = std::string(R"(        getlocal0
        getproperty ready
        pushbyte 10
        ifne notYet
)") + GetParam().code + R"(        findpropstrict trace
        pushstring "gone"
        callpropvoid trace, 1
    notYet:
)";
    PlayUntilTraced(VideoTextureStreamMovie(server.Url("/pictures.flv"), atTenth), "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    ASSERT_TRUE(Traced("gone")) << Joined();
    EXPECT_LT(At("gone"), At("NetStream.Play.Stop")) << Joined();
    for (size_t i = At("gone"); i < traces.size(); ++i)
        EXPECT_NE(traces[i].rfind("textureReady", 0), 0u) << Joined();
}

INSTANTIATE_TEST_SUITE_P(Going, VideoTextureLetGo,
                         ::testing::Values(LetGo{"Texture", R"(        getlocal0
        getproperty tex
        callpropvoid dispose, 0
)"},
                                           LetGo{"Context", R"(        getlocal0
        callpropvoid disposeContext, 0
)"}),
                         [](const ::testing::TestParamInfo<LetGo>& info) { return info.param.name; });

}  // namespace
