#pragma once
// The movie of the stage-video cases and what they compare: ffmpeg's moving test picture as an
// FLV file, ffmpeg's own decode of it, and the document code that shows the stream on the
// stage's first stage video (its viewport at (20, 20), the picture's size) rather than on the
// Video the streaming movie makes. Kept free of the X11 headers' names, so the window cases may
// include it after them.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "VideoTestSupport.h"
#include "kestrel/media/netstream/YUVToRGBMatrix.h"

namespace stagevideotest {

constexpr int kWidth = 160, kHeight = 120;
// Where the movie puts the viewport (stage pixels, the stage drawn unscaled).
constexpr int kViewX = 20, kViewY = 20;

// Sorenson Spark, and H.264 (main profile, so with B-frames) whose matrix is said to be the
// BT.601 ffmpeg converted the test picture with (an unsaid one is taken as BT.709).
inline const char kSorensonOptions[] = "-c:v flv -q:v 3";
inline const char kH264Options[] = "-c:v libx264 -profile:v main -crf 18 -pix_fmt yuv420p -colorspace smpte170m";
// The same converted to YUV with the BT.709 matrix, and said so.
inline const char kH264Bt709Options[] =
    "-vf scale=out_color_matrix=bt709 -c:v libx264 -profile:v main -crf 18 -pix_fmt yuv420p -colorspace bt709";

// The luma weights of red and blue (green takes the rest) of a colour standard.
struct LumaWeights {
    double red, blue;
};
constexpr LumaWeights kBt601{0.299, 0.114}, kBt709{0.2126, 0.0722};

// ffmpeg's moving test picture for two seconds, 25 frames a second, with a tone; `video` the
// encoder's options.
inline std::vector<uint8_t> TestPictureFlv(const std::string& path, const std::string& video)
{
    if (!videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i "
                          "sine=frequency=440:sample_rate=44100:duration=2 -g 12 " +
                          video + " -c:a libmp3lame -ar 22050 -ac 1 -f flv '" + path + "'"))
        return {};
    return videotest::ReadFile(path);
}

// The luma planes of every picture ffmpeg decodes from the file (pictures of width x height).
inline std::vector<std::vector<uint8_t>> FfmpegLuma(const std::string& path, int width = kWidth, int height = kHeight)
{
    const std::string raw = path + ".yuv";
    if (!videotest::Shell("ffmpeg -nostdin -v error -y -i '" + path + "' -f rawvideo -pix_fmt yuv420p '" + raw + "'"))
        return {};
    const std::vector<uint8_t> all = videotest::ReadFile(raw);
    const size_t luma = size_t(width) * size_t(height), frame = luma * 3 / 2;
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + frame <= all.size(); at += frame)
        out.emplace_back(all.begin() + ptrdiff_t(at), all.begin() + ptrdiff_t(at + luma));
    return out;
}

// Traces how many stage videos the stage offers ("planes 8").
inline const std::string kTracePlanes = R"(        findpropstrict trace
        pushstring "planes "
        getlocal0
        getproperty stage
        getproperty stageVideos
        getproperty length
        add
        callpropvoid trace, 1
)";

// Document code: the stage's first stage video into the member `sv`, its viewport at
// (kViewX, kViewY), the picture's size.
inline const std::string kFirstStageVideo = R"(        getlocal0
        getlocal0
        getproperty stage
        getproperty stageVideos
        pushbyte 0
        getproperty MultinameL([PackageNamespace("")])
        setproperty sv
        getlocal0
        getproperty sv
        findpropstrict "kestrel.geom"::Rectangle
        pushint 20
        pushint 20
        pushint 160
        pushint 120
        constructprop "kestrel.geom"::Rectangle, 4
        setproperty viewPort
)";

// The code before the play: the Video the movie made is taken away, and when the stage offers
// planes the first stage video gets the viewport and the stream.
inline const std::string kOntoStageVideo = R"(        getlocal0
        getproperty video
        pushnull
        callpropvoid attachNetStream, 1
        getlocal0
        getlocal0
        getproperty video
        callpropvoid removeChild, 1
)" + kTracePlanes + R"(        getlocal0
        getproperty stage
        getproperty stageVideos
        getproperty length
        pushbyte 0
        ifeq noPlanes
)" + kFirstStageVideo + R"(        getlocal0
        getproperty sv
        pushstring "renderState"
        getlocal0
        getproperty onRenderState
        callpropvoid addEventListener, 2
        getlocal0
        getproperty sv
        getlocal0
        getproperty ns
        callpropvoid attachNetStream, 1
    noPlanes:
)";

// `code` for the stream's status handler, run once the stream stopped.
inline std::string AtStop(const std::string& code)
{
    return R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetStream.Play.Stop"
        ifne notYet
)" + code + "    notYet:\n";
}

// The stage video's idea of the picture's size ("size 160 120").
inline const std::string kTraceStageVideoSize = R"(        findpropstrict trace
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
)";

// Once the stream stopped: the stage video's size.
inline const std::string kTraceSizeAtStop = AtStop(R"(        getlocal0
        getproperty sv
        iffalse notYet
)" + kTraceStageVideoSize);

inline const std::string kRenderStateMember = R"(    var sv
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

// The luma of a picture's RGB pixels (video range, in the standard the decoder converted
// them with), `rgb(x, y)` giving red, green and blue of the viewport's pixel (x, y).
// Only the first `rows` rows when given.
template <class Rgb>
std::vector<double> LumaOf(const Rgb& rgb, LumaWeights w = kBt601, int rows = kHeight, int columns = kWidth)
{
    const double green = 1 - w.red - w.blue;
    std::vector<double> y;
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < columns; ++col) {
            const auto c = rgb(col, row);
            y.push_back(16 + 219 * (w.red * c[0] + green * c[1] + w.blue * c[2]) / 255);
        }
    return y;
}

inline double Psnr(const std::vector<double>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    const double mse = sum / double(a.size() ? a.size() : 1);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The reference picture closest to `shown`, and how close.
inline size_t ClosestPicture(const std::vector<double>& shown, const std::vector<std::vector<uint8_t>>& reference,
                             double* psnr)
{
    size_t best = 0;
    *psnr = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double p = Psnr(shown, reference[i]);
        if (p > *psnr) *psnr = p, best = i;
    }
    return best;
}

// How close the RGB a GPU presenter shows for a picture is to what the presenter's colour matrix
// (which also maps the standard's primaries onto the screen's) makes of ffmpeg's YUV of that
// picture: `rgb(x, y)` gives red, green and blue of the picture's pixel (x, y); only the first
// `rows` rows when given.
// With `filtered`, chroma is sampled as a GPU's linear filter samples a half-size chroma
// texture at each pixel's centre; else each pixel takes its own chroma sample.
template <class Rgb>
double PresentedPsnr(const Rgb& rgb, const videotest::YuvFrame& frame, uint32_t colourIndex, bool fullRange,
                     int rows = -1, bool filtered = false)
{
    const int cw = frame.chromaWidth(), ch = frame.chromaHeight();
    auto chroma = [&](const std::vector<uint8_t>& plane, int x, int y) {
        if (!filtered) return double(plane[size_t(y / 2) * size_t(cw) + size_t(x / 2)]);
        // Texel centres at i + 0.5 of the half-size texture; the pixel's centre at (x + 0.5) / 2.
        const double fx = (x + 0.5) / 2 - 0.5, fy = (y + 0.5) / 2 - 0.5;
        const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
        const double wx = fx - x0, wy = fy - y0;
        auto at = [&](int i, int j) {
            i = i < 0 ? 0 : i >= cw ? cw - 1 : i;
            j = j < 0 ? 0 : j >= ch ? ch - 1 : j;
            return double(plane[size_t(j) * size_t(cw) + size_t(i)]);
        };
        return (1 - wy) * ((1 - wx) * at(x0, y0) + wx * at(x0 + 1, y0)) +
               wy * ((1 - wx) * at(x0, y0 + 1) + wx * at(x0 + 1, y0 + 1));
    };
    float m[9];
    ComputeYUVToRGBMatrix(colourIndex, fullRange, m);
    const double offset = fullRange ? 0 : 16;
    double sum = 0;
    size_t n = 0;
    for (int y = 0; y < (rows < 0 ? frame.height : rows); ++y)
        for (int x = 0; x < frame.width; ++x) {
            const double l = frame.y[size_t(y) * size_t(frame.width) + size_t(x)] - offset;
            const double u = chroma(frame.u, x, y) - 128.0, v = chroma(frame.v, x, y) - 128.0;
            const auto got = rgb(x, y);
            // The matrix's rows give blue, green and red.
            for (int k = 0; k < 3; ++k) {
                double want = m[3 * (2 - k)] * l + m[3 * (2 - k) + 1] * u + m[3 * (2 - k) + 2] * v;
                want = want < 0 ? 0 : want > 255 ? 255 : want;
                sum += (got[size_t(k)] - want) * (got[size_t(k)] - want);
                ++n;
            }
        }
    const double mse = sum / double(n ? n : 1);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A red square of the stage's own at (150, 110), 40 pixels wide, over the viewport's last rows.
inline const std::string kSquareOverTheViewport = R"(        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        setlocal2
        getlocal2
        getproperty graphics
        pushint 16711680
        callpropvoid beginFill, 1
        getlocal2
        getproperty graphics
        pushint 150
        pushint 110
        pushint 40
        pushint 40
        callpropvoid drawRect, 4
        getlocal0
        getlocal2
        callpropvoid addChild, 1
)";
// The viewport's rows above the square.
constexpr int kRowsAboveTheSquare = 110 - kViewY;

// How near the end of the stream the shown picture must be: a decoder holding pictures back
// for reordering may not give out the last few.
constexpr size_t kLastPictures = 8;
// What the colour conversion and the luma taken back from RGB leave of a match.
constexpr double kMatchPsnr = 35.0;

}  // namespace stagevideotest
