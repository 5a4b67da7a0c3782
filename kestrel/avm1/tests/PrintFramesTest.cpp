// Printing a timeline's frames from getURL's print URLs and the print command: which frames
// become pages, the area each page shows and how it is scaled to the paper, vector and bitmap
// pages, and the jobs that do not start or are given up.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/avm1/PrintPages.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/tests/GetURLTexts.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1;
using swftest::ActionAssembler;
using swftest::SwfBuilder;

// The paper of the recording printer: 400 x 400 points, printable within 20 points of the edge.
constexpr int kPaperSide = 400;
constexpr double kPrintableSide = 360;

// The colours of the boxes on frames 0 to 3, and of the clip "mc".
constexpr uint32_t kFrameColours[4] = {0xFF0000, 0x00C000, 0x0000FF, 0xC000C0};
constexpr uint32_t kClipColour = 0x000000;
constexpr uint32_t kStageColour = 0xE0E0E0;

// DefineShape `id`: a box of `rgb`, 20 pixels a side from its origin.
std::vector<uint8_t> PrintFramesBox(uint16_t id, uint32_t rgb) {
    swftest::Writer w;
    w.U16(id).RectRec({0, 400, 0, 400});
    w.U8(1).U8(0x00).U8(uint8_t(rgb >> 16)).U8(uint8_t(rgb >> 8)).U8(uint8_t(rgb));
    w.U8(0);
    swftest::Glyph g;
    g.contours = {{{0, 0}, {400, 0}, {400, 400}, {0, 400}}};
    return w.Raw(swftest::GlyphShape(g)).bytes;
}

// A 200 x 100 pixel stage of four frames: frame f shows a box of kFrameColours[f] at
// (20 + 40 f, 20); the clip "mc" (one frame, a black box) sits at (20, 60) throughout. `labels`
// label frames; `script` runs on the first frame, then the movie stops; the last frame traces.
// Without `background` the stage has no colour of its own.
std::vector<uint8_t> PrintFramesMovie(const std::vector<std::pair<int, std::string>>& labels,
                                      const ActionAssembler& script = ActionAssembler(), int version = 8,
                                      bool background = true) {
    SwfBuilder swf(version, {0, 4000, 0, 2000});
    if (background) swf.SetBackgroundColor(kStageColour >> 16, (kStageColour >> 8) & 0xFF, kStageColour & 0xFF);
    constexpr uint16_t kShapeTag = 2;
    for (int f = 0; f < 4; ++f) swf.Tag(kShapeTag, PrintFramesBox(uint16_t(10 + f), kFrameColours[f]));
    swf.Tag(kShapeTag, PrintFramesBox(20, kClipColour));
    SwfBuilder inner(8);
    inner.PlaceObject2(1, 20).ShowFrame();
    swf.DefineSprite(30, inner);
    swftest::Matrix clipAt;
    clipAt.tx = 400;
    clipAt.ty = 1200;
    const std::string name = "mc";
    swf.PlaceObject2(2, 30, &clipAt, &name);
    for (int f = 0; f < 4; ++f) {
        if (f > 0) swf.RemoveObject2(1);
        swftest::Matrix at;
        at.tx = 400 + 800 * f;
        at.ty = 400;
        swf.PlaceObject2(1, 10 + f, &at);
        for (const auto& [frame, label] : labels)
            if (frame == f) swf.FrameLabel(label);
        if (f == 0) {
            ActionAssembler a = script;
            a.Op(kActionStop);
            swf.DoAction(a.Bytes());
        } else if (f == 3) {
            swf.DoAction(ActionAssembler().Str("frame 3").Trace().Bytes());
        }
        swf.ShowFrame();
    }
    swf.End();
    return swf.Build();
}

struct PrintedPage {
    uint32_t flags = 0;
    cairo_surface_t* image = nullptr;
    std::vector<PrintRect> tiles;
    std::vector<std::pair<int32_t, int32_t>> tileSizes;
    // Every colour the tiles' pixels have, 0xRRGGBB.
    std::set<uint32_t> tileColours;
};

struct PrintRecord {
    std::vector<PrintedPage> pages;
    PrintJobInfo job;
    int jobs = 0;
    bool finished = false;
    ~PrintRecord() {
        for (PrintedPage& p : pages) cairo_surface_destroy(p.image);
    }
    // The colour printed at a point of page `page`, 0xRRGGBB.
    uint32_t At(size_t page, double x, double y) const {
        cairo_surface_t* s = pages.at(page).image;
        cairo_surface_flush(s);
        const uint8_t* row = cairo_image_surface_get_data(s) + int(y) * cairo_image_surface_get_stride(s);
        uint32_t v = 0;
        std::memcpy(&v, row + 4 * int(x), 4);
        return v & 0xFFFFFF;
    }
};

// A printer that draws each page onto a white image of the paper, at one pixel a point.
class RecordingPrinter : public PrintPageRenderer {
public:
    RecordingPrinter(PrintRecord& record, double dpi, uint32_t addFlags, int cancelAfter)
        : record_(record), addFlags_(addFlags), cancelAfter_(cancelAfter) {
        resolutionX = resolutionY = dpi;
    }
    ~RecordingPrinter() override { cairo_destroy(page_); }
    bool Cancelled() const override { return cancelAfter_ >= 0 && int(record_.pages.size()) >= cancelAfter_; }
    cairo_t* BeginPage(uint32_t* flags, PrintRect* printable) override {
        *flags |= addFlags_;
        PrintedPage page;
        page.flags = *flags;
        page.image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPaperSide, kPaperSide);
        record_.pages.push_back(page);
        cairo_destroy(page_);
        page_ = cairo_create(page.image);
        cairo_set_source_rgb(page_, 1, 1, 1);
        cairo_paint(page_);
        *printable = PrintRect{20, 20, printableSide, printableSide};
        return page_;
    }
    bool PutTile(cairo_surface_t* tile, const PrintRect& place) override {
        record_.pages.back().tiles.push_back(place);
        record_.pages.back().tileSizes.emplace_back(cairo_image_surface_get_width(tile),
                                                    cairo_image_surface_get_height(tile));
        cairo_surface_flush(tile);
        for (int y = 0; y < cairo_image_surface_get_height(tile); ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(tile) +
                                                                y * cairo_image_surface_get_stride(tile));
            for (int x = 0; x < cairo_image_surface_get_width(tile); ++x)
                record_.pages.back().tileColours.insert(row[x] & 0xFFFFFF);
        }
        return PrintPageRenderer::PutTile(tile, place);
    }
    bool CanCreateBitmap(int32_t width, int32_t height) const override {
        return width <= maxTileSide && height <= maxTileSide && PrintPageRenderer::CanCreateBitmap(width, height);
    }
    bool EndPage() override { return true; }
    bool Finish() override {
        record_.finished = true;
        return true;
    }

    int32_t maxTileSide = 100000;
    double printableSide = kPrintableSide;

private:
    PrintRecord& record_;
    uint32_t addFlags_;
    int cancelAfter_;
};

// How the recording printer of the next player is set up (its first frame may print already).
struct PrintFramesSetup {
    double dpi = 72;
    uint32_t addFlags = 0;
    int cancelAfter = -1;
    int32_t maxTileSide = 100000;
    double printableSide = kPrintableSide;
};
thread_local const PrintFramesSetup* g_printFramesSetup = nullptr;

struct PrintFramesRunner : ActionRunner {
    PrintFramesRunner(DisplayList& list, ScriptThread* root, Interpreter::Output trace)
        : ActionRunner(list, root, std::move(trace)) {
        if (g_printFramesSetup) setup = *g_printFramesSetup;
        beginPrint = [this](PrintJobInfo* job) {
            ++record.jobs;
            record.job = *job;
            auto printer = std::make_unique<RecordingPrinter>(record, setup.dpi, setup.addFlags, setup.cancelAfter);
            printer->maxTileSide = setup.maxTileSide;
            printer->printableSide = setup.printableSide;
            return printer;
        };
    }
    PrintFramesSetup setup;
    PrintRecord record;
};

struct PrintFramesSetupScope {
    explicit PrintFramesSetupScope(const PrintFramesSetup& s) { g_printFramesSetup = &s; }
    ~PrintFramesSetupScope() { g_printFramesSetup = nullptr; }
};

struct PrintFramesPlayer : private PrintFramesSetupScope, MoviePlayer<PrintFramesRunner> {
    explicit PrintFramesPlayer(const std::vector<uint8_t>& movie, const PrintFramesSetup& s = PrintFramesSetup())
        : PrintFramesSetupScope(s), MoviePlayer<PrintFramesRunner>(movie), record(runner.record) {}
    PrintRecord& record;
};

// A getURL of `url` into `window` on the first frame.
ActionAssembler PrintFramesGetURL(const std::string& url, const std::string& window) {
    ActionAssembler a;
    a.Op(kActionGetURL, avm1test::GetURLTexts(url, window));
    return a;
}

// The centre of the box of frame `f` on a page that shows the stage: 200 x 100 pixels at 1.8
// points a pixel from (20, 20).
double StageX(double px) { return 20 + px * kPrintableSide / 200; }

TEST(PrintFrames, APrintURLPrintsTheFramesLabelledForPrinting) {
    PrintFramesPlayer p(PrintFramesMovie({{1, "#p"}, {3, "#p"}}, PrintFramesGetURL("Print:", "")));
    ASSERT_EQ(p.record.pages.size(), 2u);
    EXPECT_EQ(p.record.jobs, 1);
    EXPECT_TRUE(p.record.finished);
    EXPECT_EQ(p.record.job.highestPage, 2);
    EXPECT_EQ(p.record.job.lastPage, 2);
    // Frames 1 and 3, the stage scaled to the printable width, proportions kept.
    for (size_t page = 0; page < 2; ++page) {
        const int f = page == 0 ? 1 : 3;
        SCOPED_TRACE(f);
        EXPECT_EQ(p.record.pages[page].flags, uint32_t(kPrintAllFrames));
        EXPECT_EQ(p.record.At(page, StageX(30 + 40 * f), StageX(30)), kFrameColours[f]);
        EXPECT_EQ(p.record.At(page, StageX(30), StageX(70)), kClipColour);
        // The stage's colour fills the stage's place, 360 x 180 points, and no more.
        EXPECT_EQ(p.record.At(page, 22, 22), kStageColour);
        EXPECT_EQ(p.record.At(page, 378, 198), kStageColour);
        EXPECT_EQ(p.record.At(page, 378, 202), 0xFFFFFFu);
        EXPECT_EQ(p.record.At(page, 10, 10), 0xFFFFFFu);
        EXPECT_TRUE(p.record.pages[page].tiles.empty());
    }
    // The timeline is back on its frame and runs no script of the frames it visited.
    EXPECT_EQ(p.movie->currentFrame, 0);
    p.Frames(2);
    EXPECT_EQ(p.record.jobs, 1);
    EXPECT_EQ(p.out, "");
}

TEST(PrintFrames, ThePrintCommandPrintsTheCurrentFrameWithoutLabels) {
    PrintFramesPlayer p(PrintFramesMovie({}));
    p.runner.GotoFrame(p.movie.get(), 2, false);
    EXPECT_EQ(p.runner.PrintFrames(nullptr, kPrintCurrentFrame, p.runner.beginPrint), 1);
    ASSERT_EQ(p.record.pages.size(), 1u);
    EXPECT_TRUE(p.record.job.currentFrameMode);
    EXPECT_EQ(p.record.job.firstPage, 3);
    EXPECT_EQ(p.record.job.highestPage, 4);
    EXPECT_EQ(p.record.At(0, StageX(110), StageX(30)), kFrameColours[2]);
    EXPECT_EQ(p.movie->currentFrame, 2);
}

TEST(PrintFrames, ATranslucentStageBackgroundIsPrintedInItsOwnColour) {
    // The list holds 0x808080 at half alpha premultiplied; the page gets that grey at half
    // alpha over its white, on vector and bitmap pages alike.
    for (const uint32_t flags : {uint32_t(kPrintCurrentFrame), uint32_t(kPrintCurrentFrame | kPrintAsBitmap)}) {
        SCOPED_TRACE(flags);
        PrintFramesPlayer p(PrintFramesMovie({}));
        p.list.backgroundColor = int32_t(0x80404040u);
        EXPECT_EQ(p.runner.PrintFrames(nullptr, flags, p.runner.beginPrint), 1);
        ASSERT_EQ(p.record.pages.size(), 1u);
        const uint32_t at = p.record.At(0, StageX(150), StageX(80));
        for (int shift : {0, 8, 16}) EXPECT_NEAR(double((at >> shift) & 0xFF), 191, 2) << std::hex << at;
    }
}

TEST(PrintFrames, BitmapPagesWithinTheUnionOfTheBounds) {
    PrintFramesPlayer p(PrintFramesMovie({}, PrintFramesGetURL("PrintAsBitmap:#bmax", "/")));
    // No labels: every frame, each as a bitmap.
    ASSERT_EQ(p.record.pages.size(), 4u);
    // The union: (20, 20) to (160, 80), 140 x 60 pixels, fitted to the width.
    const double k = kPrintableSide / 140;
    for (size_t f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        const PrintedPage& page = p.record.pages[f];
        EXPECT_EQ(page.flags, uint32_t(kPrintAllFrames | kPrintAsBitmap | kPrintBoundsMax));
        ASSERT_EQ(page.tiles.size(), 1u);
        EXPECT_NEAR(page.tiles[0].x, 20, 1e-9);
        EXPECT_NEAR(page.tiles[0].width, kPrintableSide, 1e-9);
        EXPECT_NEAR(page.tiles[0].height, 60 * k, 1e-9);
        EXPECT_EQ(p.record.At(f, 20 + (40 * f + 10) * k, 20 + 10 * k), kFrameColours[f]);
        EXPECT_EQ(p.record.At(f, 20 + 10 * k, 20 + 50 * k), kClipColour);
        EXPECT_EQ(p.record.At(f, 30, 20 + 60 * k + 4), 0xFFFFFFu);
    }
}

TEST(PrintFrames, EachFramesOwnBoundsFillThePage) {
    // "#bframe", and the same asked by the printer for its pages.
    struct Case {
        const char* name;
        const char* url;
        uint32_t printerFlags;
    } cases[] = {{"by the URL", "print:#bframe", 0}, {"by the printer", "Print:", kPrintBoundsFrame}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintFramesSetup setup;
        setup.addFlags = c.printerFlags;
        PrintFramesPlayer p(PrintFramesMovie({{0, "#p"}, {2, "#p"}}, PrintFramesGetURL(c.url, "")), setup);
        ASSERT_EQ(p.record.pages.size(), 2u);
        // Frame 0's bounds hold its box and the clip: 20 x 60 pixels, fitted to the height.
        EXPECT_EQ(p.record.At(0, 25, 25), kFrameColours[0]);
        EXPECT_EQ(p.record.At(0, 25, 375), kClipColour);
        EXPECT_EQ(p.record.At(0, 25 + kPrintableSide / 3, 25), 0xFFFFFFu);
        // Frame 2's: (20, 20) to (120, 80).
        EXPECT_EQ(p.record.At(1, 25, 200), kClipColour);
        EXPECT_EQ(p.record.At(1, 375, 25), kFrameColours[2]);
    }
}

TEST(PrintFrames, BitmapsAreMadeAtNoMoreThanTwoHundredDotsPerInch) {
    struct Case {
        double dpi;
        int32_t width;
    } cases[] = {{600, 1000}, {144, 720}, {72, 360}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        PrintFramesSetup setup;
        setup.dpi = c.dpi;
        PrintFramesPlayer p(PrintFramesMovie({{0, "#p"}}, PrintFramesGetURL("PrintAsBitmap:", "")), setup);
        ASSERT_EQ(p.record.pages.size(), 1u);
        ASSERT_EQ(p.record.pages[0].tileSizes.size(), 1u);
        // The stage is 360 points wide on the paper: five inches.
        EXPECT_EQ(p.record.pages[0].tileSizes[0].first, c.width);
        EXPECT_EQ(p.record.pages[0].tileSizes[0].second, c.width / 2);
    }
}

// A page printed as a bitmap is made without smoothing: at 73 dots an inch the boxes' edges fall
// inside pixels, which still take one colour of the frame.
// A stage without a colour of its own leaves the paper's white in the tiles, which print opaque.
TEST(PrintFrames, BitmapPagesAreNotSmoothed) {
    for (bool background : {true, false}) {
        SCOPED_TRACE(background);
        PrintFramesSetup setup;
        setup.dpi = 73;
        PrintFramesPlayer p(
            PrintFramesMovie({{0, "#p"}}, PrintFramesGetURL("PrintAsBitmap:", ""), 8, background), setup);
        ASSERT_EQ(p.record.pages.size(), 1u);
        ASSERT_EQ(p.record.pages[0].tileSizes.size(), 1u);
        const std::set<uint32_t> frameColours = {kFrameColours[0], kClipColour, background ? kStageColour : 0xFFFFFFu};
        EXPECT_EQ(p.record.pages[0].tileColours, frameColours);
    }
}

// Tiles are no larger than the bitmaps the movie may make: 2880 pixels a side up to version 9.
TEST(PrintFrames, TilesKeepToTheMoviesBitmapSize) {
    struct Case {
        int version;
        size_t tiles;
        int32_t width;
    } cases[] = {{8, 4, 1500}, {10, 1, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        PrintFramesSetup setup;
        setup.dpi = 600;
        setup.printableSide = 1080;  // fifteen inches: 3000 pixels at 200 dots per inch
        PrintFramesPlayer p(PrintFramesMovie({{0, "#p"}}, PrintFramesGetURL("PrintAsBitmap:", ""), c.version), setup);
        ASSERT_EQ(p.record.pages.size(), 1u);
        ASSERT_EQ(p.record.pages[0].tileSizes.size(), c.tiles);
        EXPECT_EQ(p.record.pages[0].tileSizes[0].first, c.width);
        EXPECT_EQ(p.record.pages[0].tileSizes[0].second, c.width / 2);
    }
}

TEST(PrintFrames, ATargetClipPrintsItsOwnFrames) {
    struct Case {
        const char* name;
        const char* window;
        size_t pages;
        int version = 8;
    } cases[] = {{"a clip", "mc", 1},
                 {"a slash path", "/mc", 1},
                 {"a clip that is not there", "nowhere", 4},
                 {"the main timeline by level", "_level0", 4},
                 {"a name in another case, version 8", "MC", 4},
                 {"a name in another case, version 6", "MC", 1, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintFramesPlayer p(PrintFramesMovie({}, PrintFramesGetURL("Print:#bframe", c.window), c.version));
        ASSERT_EQ(p.record.pages.size(), c.pages);
        if (c.pages == 1) {
            // The clip's box fills the page.
            EXPECT_EQ(p.record.At(0, 25, 25), kClipColour);
            EXPECT_EQ(p.record.At(0, 375, 375), kClipColour);
        }
    }
}

TEST(PrintFrames, BothFormsOfGetURLPrintOnceAndTheScriptGoesOn) {
    ActionAssembler getUrl2;
    getUrl2.Str("  PRINT:#bmax").Str("").Op(kActionGetURL2, {0}).Str("after").Trace();
    PrintFramesPlayer p(PrintFramesMovie({{1, "#p"}}, getUrl2));
    EXPECT_EQ(p.record.jobs, 1);
    EXPECT_EQ(p.record.pages.size(), 1u);
    EXPECT_EQ(p.out, "after\n");
    // Other URLs are no print URLs.
    PrintFramesPlayer q(PrintFramesMovie({}, PrintFramesGetURL("Printer:", "")));
    EXPECT_EQ(q.record.jobs, 0);
}

TEST(PrintFrames, JobsThatDoNotStartOrAreGivenUp) {
    // The platform refuses the job: nothing is printed, the timeline stays.
    {
        PrintFramesPlayer p(PrintFramesMovie({}));
        p.runner.beginPrint = [](PrintJobInfo*) { return std::unique_ptr<PrintPageRenderer>(); };
        EXPECT_EQ(p.runner.PrintFrames(nullptr, kPrintAllFrames, p.runner.beginPrint), 0);
        EXPECT_EQ(p.movie->currentFrame, 0);
    }
    // Cancelled after the second page: two of four pages, the job finished.
    {
        PrintFramesSetup setup;
        setup.cancelAfter = 2;
        PrintFramesPlayer p(PrintFramesMovie({}), setup);
        EXPECT_EQ(p.runner.PrintFrames(nullptr, kPrintAllFrames, p.runner.beginPrint), 2);
        EXPECT_EQ(p.record.pages.size(), 2u);
        EXPECT_TRUE(p.record.finished);
        EXPECT_EQ(p.movie->currentFrame, 0);
    }
    // Cancelled before any page.
    {
        PrintFramesSetup setup;
        setup.cancelAfter = 0;
        PrintFramesPlayer p(PrintFramesMovie({}), setup);
        EXPECT_EQ(p.runner.PrintFrames(nullptr, kPrintAllFrames, p.runner.beginPrint), 0);
        EXPECT_TRUE(p.record.pages.empty());
    }
}

TEST(PrintFrames, TilesSplitTheBitmapUntilEachFits) {
    struct Split {
        int32_t width, height, maxSide;
        int32_t allowedSide;  // the printer makes bitmaps of at most this many pixels a side
        bool fits;
        int32_t columns, rows;
    } splits[] = {
        {100, 100, kPrintTileMaxSide, 100000, true, 1, 1},
        {20000, 100, kPrintTileMaxSide, 100000, true, 3, 3},
        {1000, 500, 400, 100000, true, 3, 3},
        {1000, 500, kPrintTileMaxSide, 300, true, 4, 4},
        {100000, 100, kPrintTileMaxSide, 100000, false, 0, 0},
        // No more than the printer's own limit, however large it is.
        {10000, 10, 20000, 100000, true, 2, 2},
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << " within " << s.maxSide);
        PrintRecord record;
        RecordingPrinter printer(record, 72, 0, -1);
        printer.maxTileSide = s.allowedSide;
        int32_t columns = 0, rows = 0;
        ASSERT_EQ(ChoosePrintTiles(s.width, s.height, s.maxSide, printer, &columns, &rows), s.fits);
        if (s.fits) {
            EXPECT_EQ(columns, s.columns);
            EXPECT_EQ(rows, s.rows);
        }
    }
    // A page of 1000 x 500 dots in tiles of at most 300 a side: 4 x 4 tiles covering the place,
    // the drawing as on one bitmap.
    PrintFramesSetup setup;
    setup.dpi = 600;
    setup.maxTileSide = 300;
    PrintFramesPlayer p(PrintFramesMovie({{0, "#p"}}), setup);
    EXPECT_EQ(p.runner.PrintFrames(nullptr, kPrintAllFrames | kPrintAsBitmap, p.runner.beginPrint), 1);
    ASSERT_EQ(p.record.pages.size(), 1u);
    const PrintedPage& page = p.record.pages[0];
    ASSERT_EQ(page.tiles.size(), 16u);
    double width = 0, height = 0;
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_LE(page.tileSizes[i].first, 300);
        if (i < 4) width += page.tiles[i].width;
        if (i % 4 == 0) height += page.tiles[i].height;
    }
    EXPECT_NEAR(width, kPrintableSide, 1e-9);
    EXPECT_NEAR(height, kPrintableSide / 2, 1e-9);
    EXPECT_NEAR(page.tiles[5].x, 20 + kPrintableSide / 4, 1e-9);
    EXPECT_EQ(p.record.At(0, StageX(30), StageX(30)), kFrameColours[0]);
    EXPECT_EQ(p.record.At(0, StageX(30), StageX(70)), kClipColour);
    EXPECT_EQ(p.record.At(0, StageX(150), StageX(50)), kStageColour);
}

TEST(PrintFrames, APrintURLWritesItsPagesIntoTheChosenDocument) {
    kestrel::testing::ScratchFolder dir;
    PrintSettings settings;
    settings.path = dir.path() + "/pages.ps";
    settings.format = PrintSettings::kPostScript;
    MoviePlayer<> p(PrintFramesMovie({}));
    p.runner.beginPrint = [&settings](PrintJobInfo*) { return OpenPrintDocument(settings); };
    EXPECT_EQ(p.runner.PrintFrames(nullptr, kPrintAllFrames | kPrintAsBitmap, p.runner.beginPrint), 4);
    std::ifstream in(settings.path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("%!PS", 0), 0u);
    EXPECT_NE(text.find("%%Pages: 4"), std::string::npos);
    // A document that cannot be written prints nothing.
    settings.path = dir.path() + "/missing/pages.ps";
    EXPECT_EQ(p.runner.PrintFrames(nullptr, kPrintAllFrames, p.runner.beginPrint), 0);
}

}  // namespace
