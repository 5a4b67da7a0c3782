// Captions as drawn: window pixels, placement on the video and the frame handed to the output,
// with the text compared against FreeType's rendering of the same font.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mediaengine/captions/ClosedCaptions.h"
#include "mediaengine/captions/tests/CaptionTestOutput.h"
#include "mediaengine/captions/tests/FreeTypeReference.h"
#include "mediaengine/captions/tests/CaptionWriter.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

using namespace captiontest;


using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;

// A pop-on caption of several rows (1-based row numbers 14 and 15 have preamble codes 0x14
// 0x50 and 0x14 0x70), with extra pairs put in after each preamble.
Pairs PopOnRows(const std::vector<std::pair<int, std::string>>& rows, const Pairs& afterPreamble = {}) {
    Pairs pairs = {{0x14, 0x20}, {0x14, 0x2E}};
    for (const auto& [row, text] : rows) {
        pairs.push_back({0x14, uint8_t(row == 14 ? 0x50 : 0x70)});
        pairs.insert(pairs.end(), afterPreamble.begin(), afterPreamble.end());
        for (size_t i = 0; i < text.size(); i += 2)
            pairs.push_back({uint8_t(text[i]), i + 1 < text.size() ? uint8_t(text[i + 1]) : 0});
    }
    pairs.push_back({0x14, 0x2F});
    return pairs;
}

class CaptionDrawingTest : public CaptionComponentTest {
protected:
    void Start(FrameOutput* out, int32_t mode, const std::vector<std::pair<const char*, const char*>>& style = {}) {
        cc->SetListener(out);
        cc->SetEnabled(true);
        cc->SelectTrack(mode, 0);
        std::vector<const char*> keys, values;
        for (const auto& kv : style) keys.push_back(kv.first), values.push_back(kv.second);
        if (!keys.empty()) cc->SetStyle(keys.data(), values.data(), int32_t(keys.size()));
        cc->OnTime(0);  // the output's video size reaches the layout
        ASSERT_TRUE(cc->WaitForIdle(kWait));
    }
    void Feed608(const Pairs& pairs) {
        // Two pairs a picture, as a stream carries them.
        for (size_t i = 0; i < pairs.size(); i += 2) {
            Pairs two(pairs.begin() + long(i), pairs.begin() + long(std::min(i + 2, pairs.size())));
            const Bytes data = UserData(two);
            cc->FeedUserData(data.data(), int32_t(data.size()));
        }
        ASSERT_TRUE(cc->WaitForIdle(kWait));
    }
    // One service block of service 1 in a DTVCC packet of its own.
    void Feed708(const Bytes& block);
    // A component of its own for the next case.
    void Restart() {
        cc->SetListener(nullptr);
        engine->DestroyComponent(cc);
        cc = dynamic_cast<ClosedCaptions*>(engine->CreateComponent(kClosedCaptions));
        ASSERT_NE(cc, nullptr);
        sequence708_ = 0;
    }
    static int BrightPixels(FrameOutput& out) {
        int bright = 0;
        for (uint32_t p : out.Picture()) bright += (p >> 16 & 0xFF) >= 200;
        return bright;
    }

private:
    int sequence708_ = 0;
};

TEST_F(CaptionDrawingTest, APopOnCaptionIsDrawnOnItsRowInTheSafeAreaAsFreeTypeDrawsTheFont) {
    FrameOutput out(1920, 1080);
    Start(&out, kCaptionsCEA608, {{"font_edge", "none"}});
    Feed608(PopOnRows({{15, "HELLO"}}));
    const CEA608Decoder& d = cc->Cea608();
    ASSERT_EQ(d.windows[d.displayed].RowText(14), "HELLO");

    // 1920 x 1080 at standard size: insets 230 and 129, cells 34 x 54, a window of 32 x 15 cells.
    const ClosedCaptions::Surface& s = cc->WindowSurface(d.displayed);
    EXPECT_EQ(s.width, 1090);
    EXPECT_EQ(s.height, 812);
    EXPECT_EQ(s.x, 230);
    EXPECT_EQ(s.y, 129);
    ASSERT_TRUE(out.Showing());
    EXPECT_EQ(cc->Frame().Count(), 1u);

    const std::vector<uint32_t> picture = out.Picture();
    // The text as the captions place it: font size from the cell height, cells 1.914 times
    // wider than the font's own, one row up by a tenth of the text height.
    const double size = 54 / FontUnitsHeight();
    const double a = 34.0 / 54.0 * 1.914;
    const double top = 14 * 54 + 1 - 0.1 * std::floor(size * FontUnitsHeight() + 1e-9);
    const double baseline = 129 + top + size * FontAscent();
    const std::vector<uint8_t> reference = FreeTypeText("HELLO", size, a, 230 + 1, baseline, 1920, 1080);
    double ours = 0, theirs = 0, difference = 0;
    int32_t inkTop = 1080, inkBottom = 0, inkLeft = 1920;
    for (int32_t y = 0; y < 1080; ++y)
        for (int32_t x = 0; x < 1920; ++x) {
            const size_t i = size_t(y) * 1920 + size_t(x);
            const uint32_t red = picture[i] >> 16 & 0xFF;  // white text on its black background
            ours += red;
            theirs += reference[i];
            difference += std::fabs(double(red) - reference[i]);
            if (red > 128) {
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
                inkLeft = std::min(inkLeft, x);
            }
        }
    ASSERT_GT(theirs, 0);
    EXPECT_NEAR(ours / theirs, 1.0, 0.03);
    EXPECT_LT(difference / theirs, 0.2);
    // On row 15 of the grid, inside the window's left edge.
    EXPECT_GE(inkTop, 129 + 14 * 54 - 6);
    EXPECT_LE(inkBottom, 129 + 15 * 54 + 1);
    EXPECT_GE(inkLeft, 231);
    EXPECT_LT(inkLeft, 231 + 20);
    // Only the row's pixels are reported as changed.
    const DirtyRegion shown = out.Invalidated();
    EXPECT_EQ(shown.bounds.y0, 129 + 14 * 54);
    EXPECT_EQ(shown.bounds.y1, 129 + 15 * 54 + 2);
}

// Every caption font the library carries inflates, opens and draws; a system font draws with
// the first.
TEST_F(CaptionDrawingTest, EveryFontKindDrawsItsText) {
    const char* const kinds[] = {"default",     "monospaced_with_serifs",      "proportional_with_serifs",
                                 "monospaced_without_serifs", "proportional_without_serifs", "casual",
                                 "cursive",     "small_capitals",              "system:Some Font"};
    std::vector<size_t> loaded;
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        FrameOutput out(640, 360);
        Start(&out, kCaptionsCEA608, {{"font", kind}, {"font_edge", "none"}});
        Feed608(PopOnRows({{15, "Hello"}}));
        int bright = 0;
        for (uint32_t p : out.Picture()) bright += (p >> 16 & 0xFF) > 160;
        EXPECT_GT(bright, 40);
        loaded.push_back(cc->Fonts().LoadedCount());
        cc->SetListener(nullptr);
    }
    // Kinds 0 and 1 share a file, 2 to 7 open one each, a system font takes the first again.
    EXPECT_EQ(loaded, (std::vector<size_t>{1, 1, 2, 3, 4, 5, 6, 7, 7}));
}

TEST_F(CaptionDrawingTest, TheFillCoversOnlyTheRowsWithTextAtTheChosenOpacity) {
    struct Case {
        const char* opacity;
        uint32_t alpha;
    };
    for (const Case& c : {Case{"100", 255}, Case{"50", 127}, Case{"255", 138}}) {
        SCOPED_TRACE(c.opacity);
        FrameOutput out(1920, 1080);
        Start(&out, kCaptionsCEA608, {{"fill_color", "bright_blue"}, {"fill_opacity", c.opacity}});
        Feed608(PopOnRows({{14, "TOP"}, {15, "BOTTOM"}}));
        const CEA608Decoder& d = cc->Cea608();
        ASSERT_EQ(d.windows[d.displayed].RowText(13), "TOP");
        const ClosedCaptions::Surface& s = cc->WindowSurface(d.displayed);
        ASSERT_EQ(s.width, 1090);
        auto at = [&](int32_t x, int32_t y) { return s.pixels[size_t(y) * size_t(s.width) + size_t(x)]; };
        const uint32_t fill = c.alpha << 24 | (c.alpha * 255 + 127) / 255;
        // Far right of each row, where no text is: the fill on rows 13 and 14 only.
        EXPECT_EQ(at(1080, 1 + 13 * 54 + 20), fill);
        EXPECT_EQ(at(1080, 1 + 14 * 54 + 20), fill);
        EXPECT_EQ(at(1080, 1 + 13 * 54), fill);
        EXPECT_EQ(at(1080, 13 * 54), 0u);
        EXPECT_EQ(at(1080, 1 + 5 * 54), 0u);
        cc->SetEnabled(false);
        ASSERT_TRUE(cc->WaitForIdle(kWait));
        EXPECT_FALSE(out.Showing()) << "a clear takes the frame off the video";
        cc->SetListener(nullptr);
    }
}

TEST_F(CaptionDrawingTest, BlackTextOnBlackIsShownWhite) {
    FrameOutput out(1280, 720);
    Start(&out, kCaptionsCEA608, {{"font_edge", "none"}});
    // Foreground black (0x17 0x2E) on the default opaque black background.
    Feed608(PopOnRows({{15, "INK"}}, {{0x17, 0x2E}}));
    const std::vector<uint32_t> picture = out.Picture();
    int bright = 0, coloured = 0;
    for (uint32_t p : picture) {
        const uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        if (r > 200 && g > 200 && b > 200) ++bright;
        if (r != g || g != b) ++coloured;
    }
    EXPECT_GT(bright, 50);
    EXPECT_EQ(coloured, 0);
}

// A WebVTT document as ffmpeg writes it from subtitles of ours; settings after a cue's
// timing are added to its timing line.
std::string FfmpegWebVTT(const ScratchDir& dir, const std::vector<std::tuple<double, double, std::string, std::string>>& cues) {
    {
        std::ofstream srt(dir.File("in.srt"));
        int n = 1;
        for (const auto& [start, end, text, settings] : cues) {
            auto stamp = [](double t) {
                const long ms = std::lround(t * 1000);
                char b[32];
                snprintf(b, sizeof b, "%02ld:%02ld:%02ld,%03ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
                return std::string(b);
            };
            srt << n++ << "\n" << stamp(start) << " --> " << stamp(end) << "\n" << text << "\n\n";
        }
    }
    int status = 0;
    RunCommand("ffmpeg -nostdin -v error -y -i '" + dir.File("in.srt") + "' -f webvtt '" + dir.File("out.vtt") + "'",
               &status);
    EXPECT_EQ(status, 0);
    std::ifstream in(dir.File("out.vtt"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string doc = ss.str();
    // Settings go after each timing line, in cue order.
    size_t at = 0;
    for (const auto& cue : cues) {
        at = doc.find(" --> ", at);
        if (at == std::string::npos) break;
        const size_t eol = doc.find('\n', at);
        if (!std::get<3>(cue).empty()) doc.insert(eol, " " + std::get<3>(cue));
        at = doc.find('\n', at);
    }
    return doc;
}

void FeedDocument(ClosedCaptions* cc, const std::string& doc) {
    MediaSample* s = CreateMediaSample(nullptr, kMediaData, kSampleWebVTTDocument, 0,
                                       reinterpret_cast<const uint8_t*>(doc.data()), int32_t(doc.size()));
    cc->OnSample(s);
    s->Release();
}

TEST_F(CaptionDrawingTest, WebVTTCuesAreDrawnByTheirLinePositionAndSize) {
    ScratchDir dir;
    FrameOutput out(1280, 720);
    Start(&out, kCaptionsWebVTT);
    FeedDocument(cc, FfmpegWebVTT(dir, {{1, 4, "one", ""},
                                        {1, 4, "two", ""},
                                        {1, 4, "three", ""},
                                        {5, 6, "top", "line:0"},
                                        {5, 6, "low", "line:3"},
                                        {7, 8, "middle", "size:40% align:middle position:50%"},
                                        {9, 10, "a", ""},
                                        {9, 10, "b", ""},
                                        {9, 10, "c", ""},
                                        {9, 10, "d", ""},
                                        {9, 10, "e", ""}}));
    // WebVTT windows cover the whole video: 42 x 15 cells of 30 x 48 pixels.
    cc->OnTime(2 * 1000000000LL);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    ASSERT_EQ(cc->ShownCues().size(), 3u);
    EXPECT_EQ(cc->WindowSurface(0).width, 1262);
    EXPECT_EQ(cc->WindowSurface(0).height, 722);
    EXPECT_EQ(cc->Frame().Count(), 3u);
    // Lines -1, -2 and -3 anchor the boxes' bottoms at 100, 95 and 90 % of the height; the
    // later cues are placed first and the earlier ones move out of their way.
    int32_t tops[3], bottoms[3];
    for (int k = 0; k < 3; ++k) {
        const ClosedCaptions::Surface& s = cc->WindowSurface(k);
        tops[k] = s.y;
        bottoms[k] = s.y + s.picture.height;
        EXPECT_GT(s.picture.height, 20) << k;
        EXPECT_LE(bottoms[k], 720) << k;
    }
    EXPECT_EQ(bottoms[2], 90 * 722 / 100 + 1);
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            EXPECT_TRUE(bottoms[i] <= tops[j] || bottoms[j] <= tops[i]) << i << " and " << j << " overlap";

    // Line 0 is the top, line 3 is 15 % down.
    cc->OnTime(5500000000LL);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    ASSERT_EQ(cc->ShownCues().size(), 2u);
    EXPECT_EQ(cc->WindowSurface(0).y, 0);
    EXPECT_EQ(cc->WindowSurface(1).y + cc->WindowSurface(1).picture.height, 15 * 722 / 100 + 1);

    // Size 40 % in the middle at 50 %: from 30 % to 70 % of the width.
    cc->OnTime(7500000000LL);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    ASSERT_EQ(cc->ShownCues().size(), 1u);
    EXPECT_EQ(cc->WindowSurface(0).x, 30 * 1262 / 100 + 1);
    EXPECT_EQ(cc->WindowSurface(0).picture.width, 40 * 1262 / 100 - 1);

    // A fifth cue at once is not drawn.
    cc->OnTime(9500000000LL);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    EXPECT_EQ(cc->ShownCues().size(), 5u);
    EXPECT_EQ(cc->Frame().Count(), 4u);

    // Nothing active: the frame leaves the video.
    cc->OnTime(10500000000LL);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    EXPECT_FALSE(out.Showing());
}

// Line numbers far past the video put the box at that edge, as any line past it does.
TEST_F(CaptionDrawingTest, WebVTTLinesFarOffTheVideoStayAtItsEdges) {
    FrameOutput out(1280, 720);
    Start(&out, kCaptionsWebVTT);
    struct Case {
        const char* line;
        const char* sameAs;
    } cases[] = {{"90000000", "30"}, {"-90000000", "-40"}, {"100000000", "30"}};
    for (const Case& c : cases) {
        int32_t y[2] = {};
        for (int i = 0; i < 2; ++i) {
            cc->Flush();
            FeedDocument(cc, std::string("WEBVTT\n\n00:00:01.000 --> 00:00:02.000 line:") + (i ? c.sameAs : c.line) +
                                 "\nedge\n");
            cc->OnTime(1500000000LL);
            ASSERT_TRUE(cc->WaitForIdle(kWait));
            ASSERT_EQ(cc->Frame().Count(), 1u) << c.line;
            y[i] = cc->WindowSurface(0).y;
            cc->OnTime(0);
            ASSERT_TRUE(cc->WaitForIdle(kWait));
        }
        EXPECT_EQ(y[0], y[1]) << c.line;
    }
}

TEST_F(CaptionDrawingTest, AWebVTTCueIsWhiteTextOnBlackAsFreeTypeDrawsTheFont) {
    ScratchDir dir;
    FrameOutput out(1280, 720);
    Start(&out, kCaptionsWebVTT);
    FeedDocument(cc, FfmpegWebVTT(dir, {{0, 2, "Hello", "align:left position:0%"}}));
    cc->OnTime(1000000000LL);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    ASSERT_EQ(cc->Frame().Count(), 1u);
    const ClosedCaptions::Surface& s = cc->WindowSurface(0);
    EXPECT_EQ(s.x, 1);
    const std::vector<uint32_t> picture = out.Picture();
    const double size = 48 / FontUnitsHeight();
    const double a = 30.0 / 48.0 * 1.914;
    const std::vector<uint8_t> reference =
        FreeTypeText("Hello", size, a, s.x, s.y + size * FontAscent(), 1280, 720);
    double ours = 0, theirs = 0, difference = 0;
    for (size_t i = 0; i < picture.size(); ++i) {
        const uint32_t red = picture[i] >> 16 & 0xFF;
        ours += red;
        theirs += reference[i];
        difference += std::fabs(double(red) - reference[i]);
    }
    ASSERT_GT(theirs, 0);
    EXPECT_NEAR(ours / theirs, 1.0, 0.03);
    EXPECT_LT(difference / theirs, 0.2);
    // The box behind the text is opaque black over the box the cue takes.
    EXPECT_EQ(picture[size_t(s.y + 2) * 1280 + size_t(s.x + 1)], 0xFF000000u);
}

// The presenter hands the captions their samples and times, and maps times into each
// document's discontinuity.
class FakePresenter : public PresenterLink {
public:
    void AddListener(PresenterListener* l) override {
        if (std::find(listeners.begin(), listeners.end(), l) == listeners.end()) listeners.push_back(l);
    }
    void RemoveListener(PresenterListener* l) override {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
    }
    int64_t MapMediaTime(int64_t t, int32_t discontinuity) override {
        return discontinuity == 0 ? t + shift : kNoMediaTimeMapping;
    }
    std::vector<PresenterListener*> listeners;
    int64_t shift = 0;
};

TEST_F(CaptionDrawingTest, ThePresentersSamplesTimesAndMappingReachTheCaptions) {
    FakePresenter first, second;
    cc->AttachPresenter(&first);
    cc->AttachPresenter(&first);
    ASSERT_EQ(first.listeners.size(), 1u);
    cc->AttachPresenter(&second);
    EXPECT_TRUE(first.listeners.empty());
    ASSERT_EQ(second.listeners.size(), 1u);
    PresenterListener* listener = second.listeners[0];

    FrameOutput out(1280, 720);
    cc->SetListener(&out);
    cc->SetEnabled(true);
    cc->SelectTrack(kCaptionsWebVTT, 0);
    // A document 10 s behind its stream; the presenter's base puts media time 5 s at 22 s.
    const std::string doc = "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:12.000,MPEGTS:1980000\n\n"
                            "00:00:12.000 --> 00:00:13.000\nmapped\n";
    MediaSample* s = CreateMediaSample(nullptr, kMediaData, kSampleWebVTTDocument, 0,
                                       reinterpret_cast<const uint8_t*>(doc.data()), int32_t(doc.size()));
    listener->OnSample(s);
    s->Release();
    second.shift = 17 * 1000000000LL;
    listener->OnTime(5 * 1000000000LL);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    ASSERT_EQ(cc->ShownCues().size(), 1u);
    EXPECT_TRUE(out.Showing());
    // A state change to 1 clears; a clear keeps the cues shown and draws them again.
    listener->OnStateChange(1);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    EXPECT_EQ(cc->ShownCues().size(), 1u);
    EXPECT_TRUE(out.Showing());
    // Without a mapping for the document's discontinuity nothing is active.
    second.shift = 0;
    listener->OnTime(5 * 1000000000LL + 1);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    EXPECT_TRUE(cc->ShownCues().empty());
    cc->AttachPresenter(nullptr);
    EXPECT_TRUE(second.listeners.empty());
}

void CaptionDrawingTest::Feed708(const Bytes& block) {
    const Bytes data = DtvccUserData(DtvccPacket(sequence708_++, block));
    sequence708_ &= 3;
    cc->FeedUserData(data.data(), int32_t(data.size()));
    ASSERT_TRUE(cc->WaitForIdle(kWait));
}

TEST_F(CaptionDrawingTest, ACea708WindowIsDrawnWithItsFillAtItsAnchor) {
    FrameOutput out(1280, 720);
    Start(&out, kCaptionsCEA708, {{"font_edge", "none"}});
    // Service 1: define window 0 (visible, 2 rows of 32 columns, anchored at 10 and 20 from
    // the top left, window style 1: solid black fill) and write into it.
    Bytes block = {0x98, 0x38, 10, 20, 0x01, 31, 0x09};
    for (char c : std::string("Hello")) block.push_back(uint8_t(c));
    Bytes packet = {0x00, uint8_t(1 << 5 | block.size())};
    packet.insert(packet.end(), block.begin(), block.end());
    const Bytes data = DtvccUserData(packet);
    cc->FeedUserData(data.data(), int32_t(data.size()));
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    ASSERT_EQ(cc->Cea708().windows[0].RowText(0), "Hello");
    const CaptionGrid& grid = cc->Grid(0);
    const ClosedCaptions::Surface& s = cc->WindowSurface(0);
    EXPECT_EQ(s.width, 32 * grid.usableWidth / grid.columnsAcross + 2);
    EXPECT_EQ(s.height, 2 * grid.usableHeight / 15 + 2);
    EXPECT_EQ(s.x, grid.horizontalUnit * 20 + cc->Insets().x);
    EXPECT_EQ(s.y, grid.verticalUnit * 10 + cc->Insets().y);
    ASSERT_TRUE(out.Showing());
    // No border; the interior is the solid black fill; the text is white on it.
    EXPECT_EQ(s.pixels[0], 0u);
    EXPECT_EQ(s.pixels[size_t(s.height / 2) * size_t(s.width) + size_t(s.width - 3)], 0xFF000000u);
    const std::vector<uint32_t> picture = out.Picture();
    int bright = 0, outside = 0;
    for (int32_t y = 0; y < 720; ++y)
        for (int32_t x = 0; x < 1280; ++x) {
            const uint32_t p = picture[size_t(y) * 1280 + size_t(x)];
            if ((p >> 16 & 0xFF) < 200) continue;
            const bool inside = x >= s.x && x < s.x + s.width && y >= s.y && y < s.y + grid.cellHeight + 2;
            ++(inside ? bright : outside);
        }
    EXPECT_GT(bright, 100);
    EXPECT_EQ(outside, 0);
}

// A window's pixels are cleared with its text: a cleared window displayed again shows
// nothing of what it held.
TEST_F(CaptionDrawingTest, AClearedCea708WindowShowsNothingOfItsOldText) {
    struct Case {
        const char* name;
        Bytes clear;
    } cases[] = {{"clear windows", {0x88, 0x01}}, {"form feed", {0x0C}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameOutput out(1280, 720);
        Start(&out, kCaptionsCEA708, {{"font_edge", "none"}});
        Bytes shown = {0x98, 0x38, 10, 20, 0x01, 31, 0x09};
        for (char ch : std::string("Hello")) shown.push_back(uint8_t(ch));
        Feed708(shown);
        ASSERT_GT(BrightPixels(out), 100);
        Bytes cleared = c.clear;
        cleared.insert(cleared.end(), {0x89, 0x01});  // display window 0 again
        Feed708(cleared);
        EXPECT_EQ(cc->Cea708().windows[0].RowText(0), "");
        EXPECT_EQ(BrightPixels(out), 0);
        Restart();
    }
}

// Text written into a hidden window is drawn once the window is shown, by display windows
// or by toggle windows, whichever window is the current one.
TEST_F(CaptionDrawingTest, AHiddenCea708WindowShowsItsTextOnceDisplayed) {
    struct Case {
        const char* name;
        Bytes show;
    } cases[] = {{"display windows", {0x89, 0x01}},
                 {"toggle windows, another window current", {0x99, 0x38, 60, 20, 0x00, 9, 0x09, 0x8B, 0x01}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameOutput out(1280, 720);
        Start(&out, kCaptionsCEA708, {{"font_edge", "none"}});
        Bytes hidden = {0x98, 0x18, 10, 20, 0x01, 31, 0x09};  // window 0, not visible
        for (char ch : std::string("Hello")) hidden.push_back(uint8_t(ch));
        Feed708(hidden);
        ASSERT_EQ(cc->Cea708().windows[0].RowText(0), "Hello");
        ASSERT_EQ(BrightPixels(out), 0);
        Feed708(c.show);
        EXPECT_TRUE(cc->Cea708().windows[0].visible);
        EXPECT_GT(BrightPixels(out), 100);
        Restart();
    }
}

}  // namespace
