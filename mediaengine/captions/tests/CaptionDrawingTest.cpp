// Captions as drawn: window pixels, placement on the video and the frame handed to the output,
// with the text compared against FreeType's rendering of the same font.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mediaengine/captions/ClosedCaptions.h"
#include "mediaengine/captions/tests/CaptionTestOutput.h"
#include "mediaengine/captions/tests/CaptionWriter.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"

namespace {

using namespace captiontest;

const char* const kMonoBold = "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Bold.otf";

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

class CaptionDrawingTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = Engine::Get();
        RegisterClosedCaptions();
        cc = dynamic_cast<ClosedCaptions*>(engine->CreateComponent(kClosedCaptions));
        ASSERT_NE(cc, nullptr);
    }
    void TearDown() override {
        engine->DestroyComponent(cc);
        engine->Release();
        Kernel::Release();
    }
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

    IEngine* engine = nullptr;
    ClosedCaptions* cc = nullptr;
};

// FreeType's coverage of a text drawn as the captions lay it out: pen advances from the font,
// scaled horizontally by a, at a baseline.
std::vector<uint8_t> FreeTypeText(const std::string& text, double size, double a, double x, double baseline,
                                  int32_t width, int32_t height) {
    std::vector<uint8_t> cover(size_t(width) * size_t(height), 0);
    FT_Library lib;
    FT_Face face;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    EXPECT_EQ(FT_New_Face(lib, kMonoBold, 0, &face), 0);
    FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72);
    double pen = 0;
    for (char c : text) {
        const double ox = x + a * pen;
        FT_Matrix m = {FT_Fixed(std::lround(a * 65536)), 0, 0, 0x10000};
        FT_Vector delta = {FT_Pos(std::lround((ox - std::floor(ox)) * 64)),
                           FT_Pos(-std::lround((baseline - std::floor(baseline)) * 64))};
        FT_Set_Transform(face, &m, &delta);
        EXPECT_EQ(FT_Load_Char(face, FT_ULong(c), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER), 0);
        const FT_Bitmap& b = face->glyph->bitmap;
        const int32_t left = int32_t(std::floor(ox)) + face->glyph->bitmap_left;
        const int32_t top = int32_t(std::floor(baseline)) - face->glyph->bitmap_top;
        for (unsigned r = 0; r < b.rows; ++r)
            for (unsigned k = 0; k < b.width; ++k) {
                const int32_t px = left + int32_t(k), py = top + int32_t(r);
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                uint8_t& d = cover[size_t(py) * size_t(width) + size_t(px)];
                d = uint8_t(std::min(255, d + b.buffer[r * unsigned(b.pitch) + k]));
            }
        pen += face->glyph->linearHoriAdvance / 65536.0;
    }
    FT_Set_Transform(face, nullptr, nullptr);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return cover;
}

double FontUnitsHeight() {
    FT_Library lib;
    FT_Face face;
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, kMonoBold, 0, &face);
    const double h = double(face->ascender - face->descender) / face->units_per_EM;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return h;
}

double FontAscent() {
    FT_Library lib;
    FT_Face face;
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, kMonoBold, 0, &face);
    const double h = double(face->ascender) / face->units_per_EM;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return h;
}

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

}  // namespace
