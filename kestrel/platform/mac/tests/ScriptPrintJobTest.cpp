// A movie's ActionScript 3 PrintJob prints its frames into the PDF file the print dialog
// names; the pages, read back by poppler's pdftoppm, show what swfshot shows of the same frames,
// and device-font text (of text fields and text-engine lines) stays text that pdftotext reads.
#include <gtest/gtest.h>

#include <cairo.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"
#include "kestrel/platform/mac/tests/PngPixels.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"

namespace {

constexpr int kStageWidth = 200, kStageHeight = 150;

// Prints frame 1, then frame 2 by its number (as a bitmap), then sends the job; without a dialog (as in
// swfshot) the job does not start and the movie plays on.
// Pushes the stage's rectangle.
const std::string kStageArea = R"(        findpropstrict "kestrel.geom"::Rectangle
        pushbyte 0
        pushbyte 0
        pushshort 200
        pushshort 150
        constructprop "kestrel.geom"::Rectangle, 4
)";
// A job in local 1, started (or on to DONE), with frame 1 as its first page.
const std::string kStartWithFirstPage = R"(        findpropstrict "kestrel.printing"::PrintJob
        constructprop "kestrel.printing"::PrintJob, 0
        coerce_a
        setlocal1
        getlocal1
        callproperty start, 0
        iffalse DONE
        getlocal1
        getlocal0
)" + kStageArea + R"(        callpropvoid addPage, 2
)";
const std::string kPrintingCtor = kStartWithFirstPage + R"(        getlocal1
        getlocal0
)" + kStageArea + R"(        findpropstrict "kestrel.printing"::PrintJobOptions
        pushtrue
        constructprop "kestrel.printing"::PrintJobOptions, 1
        pushbyte 2
        callpropvoid addPage, 4
        getlocal1
        callpropvoid send, 0
        findpropstrict trace
        pushstring "printed"
        getlocal1
        getproperty paperWidth
        getlocal1
        getproperty orientation
        getlocal0
        getproperty currentFrame
        callpropvoid trace, 4
DONE:
)";

// A DefineShape tag: one rectangle (twips) filled with the one fill style `fill`.
std::vector<uint8_t> FilledRectangle(uint16_t id, const std::vector<uint8_t>& fill, int32_t x0, int32_t x1, int32_t y0,
                                     int32_t y1)
{
    swftest::Writer w;
    w.U16(id).RectRec({x0, x1, y0, y1});
    w.U8(1).Raw(fill);
    w.U8(0).Bits(1, 4).Bits(0, 4);                // no lines; one fill bit, no line bits
    constexpr int kBits = 15;
    // Move to the corner with fill 0 set.
    w.Bits(0, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1).Bits(1, 1).Bits(1, 1);
    w.Bits(kBits, 5).SBits(x0, kBits).SBits(y0, kBits).Bits(1, 1);
    // Four straight edges: right, down, left, up.
    const int32_t w1 = x1 - x0, h1 = y1 - y0;
    const std::pair<bool, int32_t> edges[] = {{false, w1}, {true, h1}, {false, -w1}, {true, -h1}};
    for (const auto& [vertical, delta] : edges)
        w.Bits(1, 1).Bits(1, 1).Bits(kBits - 2, 4).Bits(0, 1).Bits(vertical ? 1 : 0, 1).SBits(delta, kBits);
    w.Bits(0, 6).Align();
    return w.bytes;
}

// A DefineShape tag: one rectangle (twips) filled with opaque red.
std::vector<uint8_t> RedRectangle(uint16_t id, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    return FilledRectangle(id, {0x00, 0xFF, 0x00, 0x00}, x0, x1, y0, y1);
}

// Two frames, each with a red rectangle of its own place; the first frame's script prints.
std::vector<uint8_t> PrintingMovie()
{
    swftest::SwfBuilder b(43, {0, kStageWidth * 20, 0, kStageHeight * 20});
    b.FileAttributes(kestrel_api_test::kActionScript3);
    b.SetBackgroundColor(255, 255, 255);
    kestrel_api_test::AddScriptBlock(b, kestrel_api_test::DocumentSource(kPrintingCtor));
    kestrel_api_test::AddSymbolClasses(b, {{0, "Main"}});
    b.Tag(2, RedRectangle(1, 200, 1800, 200, 1400)).PlaceObject2(1, 1).ShowFrame();
    b.Tag(2, RedRectangle(2, 2000, 3800, 1000, 2800)).RemoveObject2(1).PlaceObject2(2, 2).ShowFrame();
    b.End();
    return b.Build();
}

using pngtest::PngPixels;

// Pixels that differ by more than a little in a channel (edges may be smoothed differently).
int DifferingPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    int differing = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            const int ca = int((a[i] >> shift) & 0xFF), cb = int((b[i] >> shift) & 0xFF);
            if (std::abs(ca - cb) > 48) {
                ++differing;
                break;
            }
        }
    }
    return differing + int(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// pdftotext finds `expected` in the document `pdf` (read in folder `dir`).
void ExpectDocumentText(const std::string& pdf, const std::string& dir, const std::string& expected)
{
    shelltest::Process text({"/usr/bin/env", "pdftotext", pdf, dir + "/text.txt"}, {}, dir + "/text-err.txt");
    ASSERT_EQ(text.Wait(), 0) << shelltest::Slurp(dir + "/text-err.txt");
    EXPECT_NE(shelltest::Slurp(dir + "/text.txt").find(expected), std::string::npos)
        << shelltest::Slurp(dir + "/text.txt");
}

// The first page of `pdf` and swfshot's picture of the movie's first frame, both of the stage's
// size, read in folder `dir`.
void PageAndFrame(const std::string& pdf, const std::string& movie, const std::string& dir,
                  std::vector<uint32_t>* printed, std::vector<uint32_t>* shown)
{
    shelltest::Process page({"/usr/bin/env", "pdftoppm", "-r", "72", "-png", "-singlefile", pdf, dir + "/page"}, {},
                            dir + "/page-err.txt");
    ASSERT_EQ(page.Wait(), 0) << shelltest::Slurp(dir + "/page-err.txt");
    shelltest::Process shot({SWFSHOT_PROGRAM, movie.substr(7), dir + "/shots", "--frames", "1"}, {},
                            dir + "/shot-err.txt");
    ASSERT_EQ(shot.Wait(), 0) << shelltest::Slurp(dir + "/shot-err.txt");
    int pw, ph, sw, sh;
    *printed = PngPixels(dir + "/page.png", &pw, &ph);
    *shown = PngPixels(dir + "/shots/frame-0001.png", &sw, &sh);
    ASSERT_EQ(pw, kStageWidth);
    ASSERT_EQ(ph, kStageHeight);
    ASSERT_EQ(sw, pw);
    ASSERT_EQ(sh, ph);
}

// The print dialog's answer: the stage's size in landscape at 72 dots an inch, into `pdf`.
avm1::PrintDialog LandscapePdfOfTheStage(const std::string& pdf)
{
    return [pdf](avm1::PrintSettings* settings) {
        settings->path = pdf;
        settings->format = avm1::PrintSettings::kPdf;
        settings->paperWidth = settings->pageWidth = kStageWidth;
        settings->paperHeight = settings->pageHeight = kStageHeight;
        settings->resolutionX = settings->resolutionY = 72;
        settings->portrait = false;
        return true;
    };
}

// A field of the host's DejaVu Sans and a shape filled with a bitmap of one clear and one
// orange entry, drawn on frame 1, whose script prints the stage.
constexpr char kPrintedText[] = "Kestrel prints";
constexpr uint32_t kOrange = 0xE06010;
// The bitmap's 2 x 2 texels are 40 pixels each, from (110, 10): clear, orange / orange, clear.
constexpr int kBitmapLeft = 110, kBitmapTop = 10, kTexel = 40;

const std::string kFieldThenPrint = R"(        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal2
        findpropstrict "kestrel.text"::TextFormat
        pushstring "DejaVu Sans"
        pushbyte 20
        constructprop "kestrel.text"::TextFormat, 2
        coerce_a
        setlocal3
        getlocal2
        getlocal3
        setproperty defaultTextFormat
        getlocal2
        pushstring "left"
        setproperty autoSize
        getlocal2
        pushstring ")" + std::string(kPrintedText) + R"("
        setproperty text
        getlocal2
        pushbyte 10
        setproperty x
        getlocal2
        pushbyte 100
        setproperty y
        getlocal0
        getlocal2
        callpropvoid addChild, 1
)" + kStartWithFirstPage + R"(        getlocal1
        callpropvoid send, 0
DONE:
)";

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    std::vector<uint8_t> out(size);
    if (compress(out.data(), &size, bytes.data(), uLong(bytes.size())) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

std::vector<uint8_t> TextAndBitmapMovie()
{
    swftest::SwfBuilder b(43, {0, kStageWidth * 20, 0, kStageHeight * 20});
    b.FileAttributes(kestrel_api_test::kActionScript3);
    b.SetBackgroundColor(255, 255, 255);
    kestrel_api_test::AddScriptBlock(b, kestrel_api_test::DocumentSource(kFieldThenPrint));
    kestrel_api_test::AddSymbolClasses(b, {{0, "Main"}});
    // DefineBitsLossless2, 8-bit indices: a table of two premultiplied entries, rows of 4 bytes.
    const std::vector<uint8_t> texels = {0x00, 0x00, 0x00, 0x00, 0xE0, 0x60, 0x10, 0xFF, 0, 1, 0, 0, 1, 0, 0, 0};
    swftest::Writer bitmap;
    bitmap.U16(3).U8(3).U16(2).U16(2).U8(1).Raw(Deflated(texels));
    b.Tag(36, bitmap.bytes, true);
    swftest::Matrix m;
    m.hasScale = true;
    m.scaleX = m.scaleY = (kTexel * 20) << 16;
    m.tx = kBitmapLeft * 20;
    m.ty = kBitmapTop * 20;
    swftest::Writer fill;
    fill.U8(0x43).U16(3).MatrixRec(m).Align();  // a clipped bitmap, not smoothed
    const int32_t x0 = kBitmapLeft * 20, y0 = kBitmapTop * 20, side = 2 * kTexel * 20;
    b.Tag(2, FilledRectangle(4, fill.bytes, x0, x0 + side, y0, y0 + side)).PlaceObject2(1, 4).ShowFrame();
    b.End();
    return b.Build();
}

using ScriptPrintJob = LoadingPlayer;

// The field's device font prints as text that a reader of the document finds, and the page
// shows the field and the bitmap as swfshot shows the frame; the bitmap of one colour and
// clear prints as a stencil of that colour.
TEST_F(ScriptPrintJob, DeviceTextAndBitmapFillsPrintAsTheFrameShowsThem)
{
    for (const char* program : {"pdftoppm", "pdftotext", "pdfimages"})
        if (!shelltest::ProgramExists(program))
            GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh installs it)";
    const std::string pdf = folder_ / "text.pdf";
    scripts_.SetPrintDialog(LandscapePdfOfTheStage(pdf));
    const std::string movie = Write("text.swf", TextAndBitmapMovie());
    ASSERT_EQ("", LoadMovieFile(movie, file_, 0));
    scripts_.FirstFrameDone();

    const std::string dir = folder_.path();
    ExpectDocumentText(pdf, dir, kPrintedText);
    shelltest::Process images({"/usr/bin/env", "pdfimages", "-list", pdf}, {}, dir + "/images-err.txt",
                              dir + "/images.txt");
    ASSERT_EQ(images.Wait(), 0) << shelltest::Slurp(dir + "/images-err.txt");
    EXPECT_NE(shelltest::Slurp(dir + "/images.txt").find("stencil"), std::string::npos)
        << shelltest::Slurp(dir + "/images.txt");

    std::vector<uint32_t> printed, shown;
    PageAndFrame(pdf, movie, dir, &printed, &shown);
    if (HasFatalFailure())
        return;
    auto at = [&](const std::vector<uint32_t>& p, int x, int y) { return p[size_t(y * kStageWidth + x)]; };
    // The field's rows match but for the glyphs' edges: the page places the glyphs at their
    // exact pens, the screen's canvas on whole pixels, so an edge may fall a pixel apart (about
    // 700 of the 15000 pixels here; a field left out or drawn elsewhere differs in thousands).
    const size_t fieldRows = size_t(95 * kStageWidth);
    EXPECT_LT(DifferingPixels(std::vector<uint32_t>(printed.begin() + fieldRows, printed.end()),
                              std::vector<uint32_t>(shown.begin() + fieldRows, shown.end())),
              1200);
    int inked = 0;
    for (int y = 100; y < 130; ++y)
        for (int x = 10; x < 160; ++x)
            inked += (at(printed, x, y) & 0xFF) < 0x80;
    EXPECT_GT(inked, 100);
    // The bitmap's rows match as closely as vectors do.
    EXPECT_LT(DifferingPixels(std::vector<uint32_t>(printed.begin(), printed.begin() + fieldRows),
                              std::vector<uint32_t>(shown.begin(), shown.begin() + fieldRows)),
              kStageWidth);
    const int texel[2] = {kBitmapLeft + kTexel / 2, kBitmapLeft + 3 * kTexel / 2};
    const int row[2] = {kBitmapTop + kTexel / 2, kBitmapTop + 3 * kTexel / 2};
    EXPECT_EQ(at(printed, texel[0], row[0]), 0xFFFFFFu);
    EXPECT_EQ(at(printed, texel[1], row[0]), kOrange);
    EXPECT_EQ(at(printed, texel[0], row[1]), kOrange);
    EXPECT_EQ(at(printed, texel[1], row[1]), 0xFFFFFFu);
}

// A text-engine line of the host's DejaVu Sans, made and shown on frame 1, whose script then
// prints the stage.
constexpr char kPrintedLine[] = "Kestrel lines";
const std::string kTextLineThenPrint = R"(        findpropstrict "kestrel.text.engine"::FontDescription
        pushstring "DejaVu Sans"
        constructprop "kestrel.text.engine"::FontDescription, 1
        coerce_a
        setlocal2
        findpropstrict "kestrel.text.engine"::TextBlock
        findpropstrict "kestrel.text.engine"::TextElement
        pushstring ")" + std::string(kPrintedLine) + R"("
        findpropstrict "kestrel.text.engine"::ElementFormat
        getlocal2
        pushbyte 20
        constructprop "kestrel.text.engine"::ElementFormat, 2
        constructprop "kestrel.text.engine"::TextElement, 2
        constructprop "kestrel.text.engine"::TextBlock, 1
        coerce_a
        setlocal3
        getlocal3
        pushnull
        pushshort 180
        callproperty createTextLine, 2
        coerce_a
        setlocal 4
        getlocal 4
        pushbyte 10
        setproperty x
        getlocal 4
        pushbyte 100
        setproperty y
        getlocal0
        getlocal 4
        callpropvoid addChild, 1
)" + kStartWithFirstPage + R"(        getlocal1
        callpropvoid send, 0
DONE:
)";

// A text-engine line's device-font glyphs print as text a reader of the document finds, where
// the frame shows them.
TEST_F(ScriptPrintJob, ATextLinesDeviceGlyphsPrintAsText)
{
    for (const char* program : {"pdftoppm", "pdftotext"})
        if (!shelltest::ProgramExists(program))
            GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh installs it)";
    const std::string pdf = folder_ / "line.pdf";
    scripts_.SetPrintDialog(LandscapePdfOfTheStage(pdf));
    swftest::SwfBuilder b(43, {0, kStageWidth * 20, 0, kStageHeight * 20});
    b.FileAttributes(kestrel_api_test::kActionScript3);
    b.SetBackgroundColor(255, 255, 255);
    kestrel_api_test::AddScriptBlock(b, kestrel_api_test::DocumentSource(kTextLineThenPrint));
    kestrel_api_test::AddSymbolClasses(b, {{0, "Main"}});
    b.ShowFrame();
    b.End();
    const std::string movie = Write("line.swf", b.Build());
    ASSERT_EQ("", LoadMovieFile(movie, file_, 0));
    scripts_.FirstFrameDone();

    const std::string dir = folder_.path();
    ExpectDocumentText(pdf, dir, kPrintedLine);

    std::vector<uint32_t> printed, shown;
    PageAndFrame(pdf, movie, dir, &printed, &shown);
    if (HasFatalFailure())
        return;
    // The glyphs stand on the line's baseline at y 100, as on the screen (but for their edges:
    // the screen's canvas is on whole pixels).
    int inkAbove = 0, inkElsewhere = 0;
    for (int y = 0; y < kStageHeight; ++y)
        for (int x = 0; x < kStageWidth; ++x) {
            const bool ink = (printed[size_t(y * kStageWidth + x)] & 0xFF) < 0x80;
            (y >= 80 && y < 106 && x >= 10 && x < 190 ? inkAbove : inkElsewhere) += ink;
        }
    EXPECT_GT(inkAbove, 100);
    EXPECT_EQ(inkElsewhere, 0);
    EXPECT_LT(DifferingPixels(printed, shown), 600);
}

TEST_F(ScriptPrintJob, FramesPrintIntoThePdfAsSwfshotShowsThem)
{
    if (!shelltest::ProgramExists("pdftoppm") || !shelltest::ProgramExists("pdfinfo"))
        GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh installs it)";
    const std::string pdf = folder_ / "pages.pdf";
    scripts_.SetPrintDialog(LandscapePdfOfTheStage(pdf));
    const std::string movie = Write("printing.swf", PrintingMovie());
    ASSERT_EQ("", LoadMovieFile(movie, file_, 0));
    scripts_.FirstFrameDone();
    // The page of frame 2 was printed from frame 1, where the movie is again.
    ASSERT_EQ(traces, (std::vector<std::string>{"printed 200 landscape 1"}));

    const std::string dir = folder_.path();
    shelltest::Process info({"/usr/bin/env", "pdfinfo", pdf}, {}, dir + "/info-err.txt", dir + "/info.txt");
    ASSERT_EQ(info.Wait(), 0) << shelltest::Slurp(dir + "/info-err.txt");
    const std::string infoText = shelltest::Slurp(dir + "/info.txt");
    const size_t pagesAt = infoText.find("Pages:");
    ASSERT_NE(pagesAt, std::string::npos) << infoText;
    EXPECT_EQ(std::atoi(infoText.c_str() + pagesAt + 6), 2) << infoText;
    shelltest::Process pages({"/usr/bin/env", "pdftoppm", "-r", "72", "-png", pdf, dir + "/page"}, {},
                             dir + "/pages-err.txt");
    ASSERT_EQ(pages.Wait(), 0) << shelltest::Slurp(dir + "/pages-err.txt");
    shelltest::Process shot({SWFSHOT_PROGRAM, movie.substr(7), dir + "/shots", "--frames", "1,2"}, {},
                            dir + "/shot-err.txt");
    ASSERT_EQ(shot.Wait(), 0) << shelltest::Slurp(dir + "/shot-err.txt");

    std::vector<uint32_t> printed[2], shown[2];
    for (int p = 0; p < 2; ++p) {
        int pw, ph, sw, sh;
        printed[p] = PngPixels(dir + "/page-" + std::to_string(p + 1) + ".png", &pw, &ph);
        shown[p] = PngPixels(dir + "/shots/frame-000" + std::to_string(p + 1) + ".png", &sw, &sh);
        ASSERT_EQ(pw, kStageWidth) << p;
        ASSERT_EQ(ph, kStageHeight) << p;
        ASSERT_EQ(sw, pw);
        ASSERT_EQ(sh, ph);
        // Vectors match but for a few edge pixels; the bitmap page is resampled by the PDF's
        // reader, which may smooth the rectangle's outline (360 pixels round it) by a pixel.
        EXPECT_LT(DifferingPixels(printed[p], shown[p]), p == 0 ? kStageWidth : 2 * 360) << "page " << p + 1;
    }
    // The pages show different frames: the red rectangle moved.
    EXPECT_GT(DifferingPixels(printed[0], printed[1]), 1000);
    EXPECT_EQ(printed[0][size_t(30 * kStageWidth + 30)], 0xFF0000u);
    EXPECT_EQ(printed[1][size_t(30 * kStageWidth + 30)], 0xFFFFFFu);
    EXPECT_EQ(printed[1][size_t(100 * kStageWidth + 150)], 0xFF0000u);
}

// A job outlives its frame's actions: started with a page and never sent, it prints when the
// player resets.
TEST_F(ScriptPrintJob, AJobNeverSentPrintsWhenThePlayerResets)
{
    const std::string pdf = folder_ / "pages.pdf";
    scripts_.SetPrintDialog(LandscapePdfOfTheStage(pdf));
    const std::string started = kStartWithFirstPage + kestrel_api_test::Trace(kestrel_api_test::Str("page added")) +
                                "DONE:\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(started);
    ASSERT_EQ("", LoadMovieFile(Write("unsent.swf", kestrel_api_test::BuildMovie(spec)), file_, 0));
    scripts_.FirstFrameDone();
    ASSERT_EQ(traces, (std::vector<std::string>{"page added"}));
    // The document is complete only once the job ends.
    EXPECT_EQ(shelltest::Slurp(pdf).find("%%EOF"), std::string::npos);
    player_.ResetPlayer(false);
    EXPECT_NE(shelltest::Slurp(pdf).find("%%EOF"), std::string::npos);
}

TEST_F(ScriptPrintJob, AJobWithoutADialogDoesNotStartAndAddsNoPages)
{
    const std::string body = R"(        findpropstrict "kestrel.printing"::PrintJob
        constructprop "kestrel.printing"::PrintJob, 0
        coerce_a
        setlocal 2
        findpropstrict trace
        getlocal 2
        callproperty start, 0
        getlocal 2
        getproperty paperWidth
        callpropvoid trace, 2
)" + kestrel_api_test::TryErrorText(1, "        getlocal 2\n        getlocal0\n        callpropvoid addPage, 1\n") +
                             kestrel_api_test::TryErrorText(2, "        getlocal 2\n        pushnull\n        callpropvoid addPage, 1\n");
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(body);
    ASSERT_EQ("", LoadMovieFile(Write("idle.swf", kestrel_api_test::BuildMovie(spec)), file_, 0));
    scripts_.FirstFrameDone();
    EXPECT_EQ(traces, (std::vector<std::string>{"false 0", "Error: Error #2057: The page could not be added to the print job.",
                                                "TypeError: Error #2007: Parameter sprite must be non-null."}));
}

} // namespace
