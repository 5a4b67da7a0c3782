// Captions of an AVStream over its pictures: CEA-608 written by the tests' own writer into the
// SEI units of an H.264 stream ffmpeg made, cut into HLS segments by ffmpeg and served from a
// loopback server; a movie plays it through an AVStream on the stage's first stage video. With
// captions on, the last caption shows over the bottom of the last picture and the rest of the
// picture is ffmpeg's; with them off, the whole picture is ffmpeg's. WebVTT subtitles of a
// rendition show the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kestrel/platform/mac/tests/AVStreamMovies.h"
#include "mediaengine/captions/tests/CaptionWriter.h"
#include "mediaengine/captions/tests/SubtitledStream.h"

namespace {

using namespace avstreamtest;
using namespace streamtest;
using namespace stagevideotest;

// Picture 0 starts "HELLO", picture 50 "WORLD": the second shows until the end.
constexpr size_t kPictures = 100, kSecondCaption = 50;
// The picture and the viewport, large enough for a caption row of a few pixels' strokes.
constexpr int kSide = 320, kRows = 240;

class AVStreamCaptions : public AVStreamPlayback, public ::testing::WithParamInterface<bool> {
protected:
    // ffmpeg's test picture at 25 pictures a second with the captions in its SEI units, and a tone.
    bool MakeCaptionedStream()
    {
        media_ = folder_ / "media";
        std::filesystem::create_directories(media_);
        const std::string plain = folder_ / "plain.h264", captioned = folder_ / "captioned.h264";
        if (!videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:r=25 -t 4 -c:v libx264 "
                              "-profile:v baseline -pix_fmt yuv420p -colorspace smpte170m -g 25 -keyint_min 25 "
                              "-sc_threshold 0 -bsf:v h264_metadata=aud=insert -f h264 '" + plain + "'"))
            return false;
        std::vector<std::vector<std::pair<uint8_t, uint8_t>>> perPicture(kPictures);
        const auto first = captiontest::PopOn("HELLO"), second = captiontest::PopOn("WORLD");
        for (size_t i = 0; i < first.size(); ++i)
            perPicture[i / 2].push_back(first[i]);
        for (size_t i = 0; i < second.size(); ++i)
            perPicture[kSecondCaption + i / 2].push_back(second[i]);
        size_t pictures = 0;
        const captiontest::Bytes stream =
            captiontest::WithCaptions(captiontest::NalUnits(videotest::ReadFile(plain)), perPicture, &pictures);
        if (pictures < kPictures)
            return false;
        std::ofstream(captioned, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        return videotest::Shell("cd '" + media_ + "' && ffmpeg -nostdin -v error -y -framerate 25 -i '" + captioned +
                                "' -f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -c:v copy -c:a aac "
                                "-shortest " + std::string(kHls.muxer) + " " + kHls.manifest);
    }

    void ChooseOnceFetchedAndExpectCue(const std::string& reference, const std::string& manifest, const char* type,
                                       int index);
    void PlayWithFontColour(const char* fontColor, int* red, int* white);

    // The last picture shown, as luma, and the reference picture whose top half is closest to its
    // top half (the captions show below).
    size_t ShownLuma(const std::vector<std::vector<uint8_t>>& reference, std::vector<double>* shown)
    {
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kSide; ++x) {
                const auto c = Rgb(kViewX + x, kViewY + y);
                shown->push_back(16 + 219 * (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255);
            }
        std::vector<std::vector<uint8_t>> tops;
        for (const auto& r : reference)
            tops.emplace_back(r.begin(), r.begin() + kRows / 2 * kSide);
        double psnr = 0;
        const size_t best =
            ClosestPicture(std::vector<double>(shown->begin(), shown->begin() + kRows / 2 * kSide), tops, &psnr);
        EXPECT_GE(psnr, kMatchPsnr) << "closest picture " << best;
        return best;
    }

    // The last picture shown holds ffmpeg's picture at its top and a cue low in it: white text on its
    // box in one band of rows.
    void ExpectCueOverTheLastPicture(const std::vector<std::vector<uint8_t>>& reference)
    {
        std::vector<double> shown;
        const size_t best = ShownLuma(reference, &shown);
        constexpr int kTopRows = kRows / 2;
        int differing = 0, white = 0, firstRow = kRows, lastRow = -1;
        for (int y = kTopRows; y < kRows; ++y)
            for (int x = 0; x < kSide; ++x) {
                if (std::fabs(shown[size_t(y) * kSide + x] - reference[best][size_t(y) * kSide + x]) < 48)
                    continue;
                ++differing;
                firstRow = std::min(firstRow, y);
                lastRow = std::max(lastRow, y);
                const auto c = Rgb(kViewX + x, kViewY + y);
                if (c[0] > 200 && c[1] > 200 && c[2] > 200)
                    ++white;
            }
        EXPECT_GT(differing, 300) << Joined();
        EXPECT_LT(differing, kSide * (kRows - kTopRows) / 3);
        EXPECT_GT(white, 40);
        EXPECT_LT(lastRow - firstRow, 40) << firstRow << " to " << lastRow;
        EXPECT_GT(firstRow, kRows * 2 / 3);
    }
};

// The viewport at the picture's size, and the stream's captions on or off before anything plays.
std::string CaptionsSetup(bool on)
{
    return std::string(R"(        getlocal0
        getproperty sv
        findpropstrict "kestrel.geom"::Rectangle
        pushint 20
        pushint 20
        pushint 320
        pushint 240
        constructprop "kestrel.geom"::Rectangle, 4
        setproperty viewPort
        getlocal0
        getproperty avs
        )") + (on ? "pushtrue" : "pushfalse") + R"(
        setproperty captionsEnabled
)";
}

TEST_P(AVStreamCaptions, TheLastCaptionShowsOverTheBottomOfThePicture)
{
    const bool on = GetParam();
    ASSERT_TRUE(MakeCaptionedStream()) << "ffmpeg made no stream";
    const std::vector<std::vector<uint8_t>> reference = FfmpegLuma(media_ + "/" + kHls.manifest, kSide, kRows);
    ASSERT_GE(reference.size(), 90u);
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url(std::string("/") + kHls.manifest), "", kHls.type, CaptionsSetup(on))),
                    "ended");
    ASSERT_TRUE(Traced("ended")) << Joined();
    ASSERT_FALSE(pixels_.empty());

    // The top of the picture is the stream's last picture whatever the captions.
    constexpr int kTopRows = kRows / 2;
    std::vector<double> shown;
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kSide; ++x) {
            const auto c = Rgb(kViewX + x, kViewY + y);
            shown.push_back(16 + 219 * (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255);
        }
    std::vector<std::vector<uint8_t>> tops;
    for (const auto& r : reference)
        tops.emplace_back(r.begin(), r.begin() + kTopRows * kSide);
    double psnr = 0;
    const size_t best =
        ClosestPicture(std::vector<double>(shown.begin(), shown.begin() + kTopRows * kSide), tops, &psnr);
    EXPECT_GE(psnr, kMatchPsnr) << "closest picture " << best;
    EXPECT_GE(best + kLastPictures, reference.size()) << "the picture shown is " << best;

    // Below: where the picture differs from ffmpeg's, and how much of that is the caption's
    // white text.
    int differing = 0, white = 0, firstRow = kRows, lastRow = -1;
    for (int y = kTopRows; y < kRows; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double d = std::fabs(shown[size_t(y) * kSide + x] - reference[best][size_t(y) * kSide + x]);
            if (d < 48)
                continue;
            ++differing;
            firstRow = std::min(firstRow, y);
            lastRow = std::max(lastRow, y);
            const auto c = Rgb(kViewX + x, kViewY + y);
            if (c[0] > 200 && c[1] > 200 && c[2] > 200)
                ++white;
        }
    if (!on) {
        EXPECT_LT(differing, 40) << "the bottom differs from ffmpeg's picture without captions";
        return;
    }
    // One caption row of a few letters on a dark box, low in the picture.
    EXPECT_GT(differing, 300);
    EXPECT_LT(differing, kSide * (kRows - kTopRows) / 4);
    EXPECT_GT(white, 40);
    EXPECT_LT(lastRow - firstRow, 30) << firstRow << " to " << lastRow;
    EXPECT_GT(firstRow, kRows * 3 / 4);
}

// Plays the captioned stream with captions on and a caption style whose fontColor is the name
// given; counts, below the middle of the last picture, the pixels that differ from ffmpeg's
// picture and are red, and those that are white.
void AVStreamCaptions::PlayWithFontColour(const char* fontColor, int* red, int* white)
{
    ASSERT_TRUE(MakeCaptionedStream()) << "ffmpeg made no stream";
    const std::vector<std::vector<uint8_t>> reference = FfmpegLuma(media_ + "/" + kHls.manifest, kSide, kRows);
    ASSERT_GE(reference.size(), 90u);
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    const std::string setup = CaptionsSetup(true) + R"(        getlocal0
        getproperty avs
        findpropstrict "kestrel.media"::AVCaptionStyle
        constructprop "kestrel.media"::AVCaptionStyle, 0
        dup
        pushstring ")" + std::string(fontColor) + R"("
        setproperty fontColor
        setproperty captionStyle
)";
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url(std::string("/") + kHls.manifest), "", kHls.type, setup)),
                    "ended");
    ASSERT_TRUE(Traced("ended")) << Joined();
    ASSERT_FALSE(pixels_.empty());
    std::vector<double> shown;
    const size_t best = ShownLuma(reference, &shown);
    constexpr int kTopRows = kRows / 2;
    *red = *white = 0;
    for (int y = kTopRows; y < kRows; ++y)
        for (int x = 0; x < kSide; ++x) {
            if (std::fabs(shown[size_t(y) * kSide + x] - reference[best][size_t(y) * kSide + x]) < 48)
                continue;
            const auto c = Rgb(kViewX + x, kViewY + y);
            *red += c[0] > 200 && c[1] < 80 && c[2] < 80 ? 1 : 0;
            *white += c[0] > 200 && c[1] > 200 && c[2] > 200 ? 1 : 0;
        }
}

// A style's font colour colours the caption's text.
TEST_F(AVStreamCaptions, TheCaptionStylesFontColourColoursTheText)
{
    int red = 0, white = 0;
    PlayWithFontColour("bright_red", &red, &white);
    EXPECT_GT(red, 40);
    EXPECT_LT(white, 10);
}

// A colour name the caption engine does not know leaves the caption data's own white.
TEST_F(AVStreamCaptions, AnUnknownFontColourLeavesTheCaptionsOwn)
{
    int red = 0, white = 0;
    PlayWithFontColour("purple", &red, &white);
    EXPECT_GT(white, 40);
    EXPECT_LT(red, 10);
}

// The pictures of the subtitled streams, and ffmpeg's options for them.
constexpr const char* kSubtitledPictures = "testsrc2=s=320x240:r=25";
constexpr const char* kSubtitledOptions = "-profile:v baseline -pix_fmt yuv420p -colorspace smpte170m";

// The text tracks: the ten caption services of the video, then the renditions.
std::string ChooseTextTrack(int index)
{
    return TraceResult("subtitles", "src", "        pushbyte 0\n        pushstring \"data\"\n        pushbyte " +
                                               std::to_string(index) + "\n        callproperty selectTrack, 3\n");
}

// Plays the stream of media_ (manifest, of the AVStream type given) from a loopback server once
// the whole stream was fetched (the first buffering waits longer than the stream lasts), chooses
// text track index then, and expects: the choice answers that nothing plays again and no seek is
// told, and the chosen track's cue of the last pictures shows over the bottom of the last
// picture (reference: the file whose pictures ffmpeg decodes).
void AVStreamCaptions::ChooseOnceFetchedAndExpectCue(const std::string& reference, const std::string& manifest,
                                                     const char* type, int index)
{
    const std::vector<std::vector<uint8_t>> pictures = FfmpegLuma(reference, kSide, kRows);
    ASSERT_GE(pictures.size(), 90u);
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    const std::string setup = CaptionsSetup(true) + R"(        getlocal0
        getproperty avs
        pushbyte 30
        setproperty initialBufferTime
)";
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url(manifest), ChooseTextTrack(index), type, setup)), "ended");
    ASSERT_TRUE(Traced("ended")) << Joined();
    // 65: nothing is fetched again for what plays.
    EXPECT_TRUE(Traced("subtitles 65")) << Joined();
    EXPECT_EQ(Joined().find("Seek"), std::string::npos) << Joined();
    ASSERT_FALSE(pixels_.empty());
    ExpectCueOverTheLastPicture(pictures);
}

// WebVTT subtitles ffmpeg cut beside the stream's segments, offered as a DEFAULT=YES
// rendition: chosen once the stream plays, the cue of the last pictures shows over the
// bottom of the last picture, white text on its box, and the rest of the picture is ffmpeg's.
TEST_F(AVStreamCaptions, AWebVttCueShowsOverTheBottomOfThePicture)
{
    media_ = folder_ / "media";
    std::filesystem::create_directories(media_);
    ASSERT_TRUE(captiontest::MakeSubtitledHls(media_, kSubtitledPictures, kSubtitledOptions,
                                              "WEBVTT\n\n00:00:00.500 --> 00:00:01.800\nHELLO\n\n"
                                              "00:00:02.200 --> 00:00:09.000\nWORLD\n"))
        << "ffmpeg made no stream";
    const std::vector<std::vector<uint8_t>> reference = FfmpegLuma(media_ + "/media_0.m3u8", kSide, kRows);
    ASSERT_GE(reference.size(), 90u);
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url("/master.m3u8"), ChooseTextTrack(10), "HLS", CaptionsSetup(true))),
                    "ended");
    ASSERT_TRUE(Traced("ended")) << Joined();
    ASSERT_FALSE(pixels_.empty());
    ExpectCueOverTheLastPicture(reference);
}

// Two languages in the subtitle group, the first the default, whose cues end early; the second
// is chosen once the whole stream was fetched, and its cue shows: its segments were fetched
// after the end.
TEST_F(AVStreamCaptions, ALanguageChosenOnceTheStreamIsFetchedShowsItsCue)
{
    media_ = folder_ / "media";
    std::filesystem::create_directories(media_);
    ASSERT_TRUE(captiontest::MakeSubtitledHls(media_, kSubtitledPictures, kSubtitledOptions,
                                              "WEBVTT\n\n00:00:00.500 --> 00:00:01.800\nHELLO\n"))
        << "ffmpeg made no stream";
    ASSERT_TRUE(captiontest::AddSubtitleRendition(media_, kSubtitledPictures, kSubtitledOptions,
                                                  "WEBVTT\n\n00:00:00.400 --> 00:00:01.000\nBONJOUR\n\n"
                                                  "00:00:02.200 --> 00:00:09.000\nMONDE\n",
                                                  "french", "fr"))
        << "ffmpeg made no rendition";
    ChooseOnceFetchedAndExpectCue(media_ + "/media_0.m3u8", "/master.m3u8", "HLS", 11);
}

// A DASH presentation by ffmpeg whose MPD the test gave a text adaptation set of ffmpeg's 2 s
// WebVTT segments; its text track, chosen once the whole stream was fetched, shows its cue.
TEST_F(AVStreamCaptions, ADashTextTrackChosenOnceTheStreamIsFetchedShowsItsCue)
{
    media_ = folder_ / "media";
    std::filesystem::create_directories(media_);
    ASSERT_TRUE(captiontest::MakeDash(media_, kSubtitledPictures, kSubtitledOptions)) << "ffmpeg made no stream";
    ASSERT_TRUE(captiontest::JoinDashVideo(media_, folder_ / "pictures.mp4"));
    ASSERT_TRUE(captiontest::AddDashTextTrack(media_,
                                              "WEBVTT\n\n00:00:00.500 --> 00:00:01.800\nHELLO\n\n"
                                              "00:00:02.200 --> 00:00:09.000\nWORLD\n",
                                              "english", "en", 2))
        << "ffmpeg made no text track";
    ChooseOnceFetchedAndExpectCue(folder_ / "pictures.mp4", "/stream.mpd", "DASH", 10);
}

// The same presentation with its cues in fragmented MP4 (the tests' own writer), chosen once the
// stream plays: the cue of the last pictures shows over the bottom of the last picture.
TEST_F(AVStreamCaptions, ADashMp4TextTrackChosenWhilePlayingShowsItsCue)
{
    media_ = folder_ / "media";
    std::filesystem::create_directories(media_);
    ASSERT_TRUE(captiontest::MakeDash(media_, kSubtitledPictures, kSubtitledOptions)) << "ffmpeg made no stream";
    ASSERT_TRUE(captiontest::JoinDashVideo(media_, folder_ / "pictures.mp4"));
    ASSERT_TRUE(captiontest::AddDashMp4TextTrack(media_, {{500, 1800, "HELLO"}, {2200, 9000, "WORLD"}}, "english",
                                                 "en", 2, 4));
    const std::vector<std::vector<uint8_t>> reference = FfmpegLuma(folder_ / "pictures.mp4", kSide, kRows);
    ASSERT_GE(reference.size(), 90u);
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url("/stream.mpd"), ChooseTextTrack(10), "DASH", CaptionsSetup(true))),
                    "ended");
    ASSERT_TRUE(Traced("ended")) << Joined();
    ASSERT_FALSE(pixels_.empty());
    ExpectCueOverTheLastPicture(reference);
}

INSTANTIATE_TEST_SUITE_P(Captions, AVStreamCaptions, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

}  // namespace
