#include <gtest/gtest.h>

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/CommandOutput.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/host/CGClipTarget.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/DeviceTextRenderer.h"
#include "kestrel/platform/host/PrintContext.h"
#include "kestrel/platform/host/PrintView.h"

namespace {

using kestrel::testing::CommandOutput;

bool PopplerInstalled() { return CommandOutput("command -v pdftoppm && command -v pdfinfo").find("pdfinfo") != std::string::npos; }

// A page of a PDF as poppler renders it at `dpi`: 0xRRGGBB pixels, rows from the top.
struct Rendered {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels.at(size_t(y) * size_t(width) + size_t(x)); }
};

Rendered RenderPage(const std::string& pdf, int page, int dpi) {
    Rendered r;
    const std::string ppm = CommandOutput("pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) +
                                          " -l " + std::to_string(page) + " '" + pdf + "'");
    int maxValue = 0, consumed = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &r.width, &r.height, &maxValue, &consumed) != 3 || maxValue != 255)
        return Rendered();
    const size_t start = size_t(consumed) + 1;
    if (ppm.size() < start + size_t(r.width) * size_t(r.height) * 3) return Rendered();
    for (size_t i = 0; i < size_t(r.width) * size_t(r.height); ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(ppm.data() + start + 3 * i);
        r.pixels.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    return r;
}

// The "Page size:" of pdfinfo, in points.
std::string PageSize(const std::string& pdf) {
    const std::string info = CommandOutput("pdfinfo '" + pdf + "'");
    const size_t at = info.find("Page size:");
    if (at == std::string::npos) return info;
    size_t from = info.find_first_not_of(' ', at + 10);
    return info.substr(from, info.find(" pts", from) - from);
}

bool Near(uint32_t a, uint32_t b, int tolerance = 8) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

PrintPageSetup Sheet(double width, double height, double margin) {
    PrintPageSetup s;
    s.width = width;
    s.height = height;
    s.imageableX = s.imageableY = margin;
    s.imageableWidth = width - 2 * margin;
    s.imageableHeight = height - 2 * margin;
    s.portrait = height >= width;
    return s;
}

// The paper's sizes become device units of 360 an inch, and the document's pages are the paper.
TEST(PrintContext, PaperSizesAreDeviceUnitsOfThreeHundredSixtyAnInch) {
    struct Case {
        const char* name;
        double width, height, margin;
        int32_t pageWidth, pageHeight, imageableWidth, imageableHeight;
        bool portrait;
        const char* pdfSize;
    } cases[] = {
        {"US Letter", 612, 792, 18, 3060, 3960, 2880, 3780, true, "612 x 792"},
        {"A4", 595, 842, 36, 2975, 4210, 2615, 3850, true, "595 x 842"},
        // Fractions of a point round to the nearest unit.
        {"A4 landscape by millimetres", 841.89, 595.28, 0, 4209, 2976, 4209, 2976, false, "841.89 x 595.28"},
        {"half units", 612.15, 792.1, 0, 3061, 3961, 3061, 3961, true, "612.15 x 792.1"},
    };
    kestrel::testing::ScratchFolder dir;
    const bool poppler = PopplerInstalled();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/sheet.pdf";
        PDFPrintContext pdf(Sheet(c.width, c.height, c.margin), path);
        ASSERT_FALSE(pdf.HasFailed());
        // The paper, the imageable area and its copy.
        EXPECT_EQ((std::vector<int32_t>{pdf.pageWidth, pdf.pageHeight, pdf.imageableWidth, pdf.imageableHeight,
                                        pdf.pageAreaWidth, pdf.pageAreaHeight}),
                  (std::vector<int32_t>{c.pageWidth, c.pageHeight, c.imageableWidth, c.imageableHeight,
                                        c.imageableWidth, c.imageableHeight}));
        EXPECT_EQ(pdf.portrait, c.portrait);
        EXPECT_EQ((std::vector<double>{pdf.xResolution, pdf.yResolution}), (std::vector<double>{360, 360}));
        EXPECT_EQ(pdf.evenOdd, 1);
        pdf.BeginPage();
        pdf.EndPage();
        pdf.Finish();
        EXPECT_FALSE(pdf.HasFailed());
        if (poppler) EXPECT_EQ(PageSize(path), c.pdfSize);
    }
    if (!poppler) GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh installs it)";
}

// A page draws in device units from the top-left corner of the imageable area, y down; each
// page begun and ended is a page of the document.
TEST(PrintContext, PagesDrawFromTheImageableCorner) {
    if (!PopplerInstalled()) GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh installs it)";
    kestrel::testing::ScratchFolder dir;
    const std::string path = dir.path() + "/pages.pdf";
    {
        PDFPrintContext pdf(Sheet(200, 100, 20), path);
        ASSERT_FALSE(pdf.HasFailed());
        for (int page = 0; page < 2; ++page) {
            pdf.BeginPage();
            // Half an inch square, one inch in on page 2.
            const double at = page * 360;
            pdf.BeginPath(1);
            pdf.MoveTo(at, 0);
            pdf.LineTo(at + 180, 0);
            pdf.LineTo(at + 180, 180);
            pdf.LineTo(at, 180);
            pdf.ClosePath();
            pdf.FillPath(255, 0, 0);
            pdf.EndPage();
        }
        EXPECT_EQ(pdf.PagesBegun(), 2);
        pdf.Finish();
        EXPECT_FALSE(pdf.HasFailed());
    }
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        const Rendered r = RenderPage(path, page, 72);
        ASSERT_EQ(r.width, 200);
        ASSERT_EQ(r.height, 100);
        const int left = 20 + (page - 1) * 72;
        EXPECT_EQ(r.At(left + 18, 38), 0xFF0000u);
        EXPECT_EQ(r.At(left - 3, 38), 0xFFFFFFu);
        EXPECT_EQ(r.At(left + 18, 17), 0xFFFFFFu);
        EXPECT_EQ(r.At(left + 39, 38), 0xFFFFFFu);
    }
}

// Sub-paths close on a move after a line, unless closeOnlyFilled is set and the path was begun
// with 0: the closing stroke shows on the page or not.
TEST(PrintContext, AMoveClosesTheSubPathUnderTheClosingRule) {
    if (!PopplerInstalled()) GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh installs it)";
    struct Case {
        int32_t closeOnlyFilled;
        int32_t beginArgument;
        bool closed;
    } cases[] = {{0, 0, true}, {0, 1, true}, {1, 1, true}, {1, 0, false}};
    kestrel::testing::ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "closeOnlyFilled " << c.closeOnlyFilled << " begun with " << c.beginArgument);
        const std::string path = dir.path() + "/path.pdf";
        {
            PDFPrintContext pdf(Sheet(100, 100, 0), path);
            pdf.BeginPage();
            pdf.closeOnlyFilled = c.closeOnlyFilled;
            pdf.BeginPath(c.beginArgument);
            // An L from (50, 50) down to (50, 300) and right to (300, 300); closing it draws
            // the diagonal back to (50, 50). Two moves in a row follow.
            pdf.MoveTo(50, 50);
            pdf.LineTo(50, 300);
            pdf.LineTo(300, 300);
            pdf.MoveTo(400, 50);
            pdf.MoveTo(420, 50);
            pdf.LineTo(420, 100);
            pdf.StrokePath(20, 0, 0, 255);
            pdf.EndPage();
            pdf.Finish();
            ASSERT_FALSE(pdf.HasFailed());
        }
        const Rendered r = RenderPage(path, 1, 72);
        ASSERT_EQ(r.width, 100);
        // On the diagonal at (175, 175) device units: (35, 35) points.
        EXPECT_EQ(Near(r.At(35, 35), 0x0000FF), c.closed) << std::hex << r.At(35, 35);
        // The legs of the L show either way, and the sub-path after the two moves.
        EXPECT_TRUE(Near(r.At(10, 35), 0x0000FF));
        EXPECT_TRUE(Near(r.At(35, 60), 0x0000FF));
        EXPECT_TRUE(Near(r.At(84, 15), 0x0000FF));
    }
}

// The fill rule of the context: 1 even-odd (the first), 0 non-zero winding.
TEST(PrintContext, FillsFollowTheWindingRule) {
    if (!PopplerInstalled()) GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh installs it)";
    kestrel::testing::ScratchFolder dir;
    for (bool evenOdd : {true, false}) {
        SCOPED_TRACE(evenOdd);
        const std::string path = dir.path() + "/fill.pdf";
        {
            PDFPrintContext pdf(Sheet(100, 100, 0), path);
            pdf.BeginPage();
            if (!evenOdd) pdf.SetWindingFill();
            pdf.BeginPath(1);
            // Two squares wound the same way, the second inside the first.
            for (double inset : {0.0, 150.0}) {
                pdf.MoveTo(inset, inset);
                pdf.LineTo(500 - inset, inset);
                pdf.LineTo(500 - inset, 500 - inset);
                pdf.LineTo(inset, 500 - inset);
            }
            pdf.ClosePath();
            pdf.FillPath(0, 128, 0);
            pdf.EndPage();
            pdf.Finish();
        }
        const Rendered r = RenderPage(path, 1, 72);
        ASSERT_EQ(r.width, 100);
        EXPECT_EQ(r.At(50, 50), evenOdd ? 0xFFFFFFu : 0x008000u);
        EXPECT_EQ(r.At(10, 50), 0x008000u);
    }
}

// A canvas of premultiplied pixels prints opaque: its alpha is not used, transparent black
// prints black rather than the paper.
TEST(PrintContext, ACanvasPrintsOpaque) {
    if (!PopplerInstalled()) GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh installs it)";
    CGBitmapCanvas canvas(nullptr, 4, 2, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(canvas.CreateBacking());
    ASSERT_TRUE(canvas.LockBits(nullptr));
    cairo_surface_t* s = canvas.Surface();
    ASSERT_NE(s, nullptr);
    cairo_surface_flush(s);
    // Left half: red at half alpha (premultiplied 0x80); right half: fully transparent.
    for (int y = 0; y < 2; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
        row[0] = row[1] = 0x80800000u;
        row[2] = row[3] = 0;
    }
    cairo_surface_mark_dirty(s);
    canvas.UnlockBits(false);
    kestrel::testing::ScratchFolder dir;
    const std::string path = dir.path() + "/canvas.pdf";
    {
        PDFPrintContext pdf(Sheet(100, 100, 0), path);
        pdf.BeginPage();
        pdf.DrawCanvasSaved(&canvas, SRECT::Make(0, 400, 0, 200));
        // A canvas that is missing prints nothing and harms nothing.
        pdf.DrawCanvas(nullptr, 0, 400, 0, 400);
        pdf.EndPage();
        pdf.Finish();
        ASSERT_FALSE(pdf.HasFailed());
    }
    const Rendered r = RenderPage(path, 1, 72);
    ASSERT_EQ(r.width, 100);
    EXPECT_TRUE(Near(r.At(20, 20), 0x800000)) << std::hex << r.At(20, 20);
    EXPECT_TRUE(Near(r.At(60, 20), 0x000000)) << std::hex << r.At(60, 20);
    EXPECT_EQ(r.At(20, 60), 0xFFFFFFu);
}

TEST(PrintContext, OnlyColourTablesOfOpaqueAndClearEntriesAreMaskable) {
    const uint8_t clearAndOpaque[] = {0, 255, 255, 0};
    const uint8_t half[] = {0, 128};
    struct Case {
        uint32_t format;
        const uint8_t* alphas;
        int32_t entries;
        bool maskable;
    } cases[] = {
        {1, clearAndOpaque, 4, true}, {3, clearAndOpaque, 2, true}, {2, half, 2, false},
        // 32-bit pixels have no colour table; nor has a bitmap without entries.
        {4, clearAndOpaque, 4, false}, {5, clearAndOpaque, 4, false}, {1, clearAndOpaque, 0, false},
        {1, nullptr, 4, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrintContext::IsMaskableBitmapFill(c.format, c.alphas, c.entries), c.maskable) << c.format;
}

// A 1-bit mask paints the opaque colour where its bits are 1 (the first pixel in the high bit),
// or the canvas's pixels there; elsewhere the paper shows.
TEST(PrintContext, MaskedBitmapsPaintWhereTheMaskIsSet) {
    if (!PopplerInstalled()) GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh installs it)";
    // 10 x 2 pixels: the left 3 and the right 2 set.
    const uint8_t mask[] = {0xE0, 0xC0, 0xE0, 0xC0};
    CGBitmapCanvas canvas(nullptr, 10, 2, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(canvas.CreateBacking());
    ASSERT_TRUE(canvas.LockBits(nullptr));
    cairo_t* paint = cairo_create(canvas.Surface());
    cairo_set_source_rgb(paint, 0, 0, 1);
    cairo_paint(paint);
    cairo_destroy(paint);
    canvas.UnlockBits(false);
    struct Case {
        const char* name;
        int32_t colour;
        uint32_t painted;
    } cases[] = {{"opaque colour", 0x00A000, 0x00A000}, {"canvas", -1, 0x0000FF}};
    kestrel::testing::ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/mask.pdf";
        {
            PDFPrintContext pdf(Sheet(100, 100, 0), path);
            pdf.BeginPage();
            // 10 points a mask pixel.
            EXPECT_TRUE(pdf.DrawMaskedBitmap(mask, 10, 2, 2, SRECT::Make(0, 500, 0, 100), c.colour, &canvas));
            pdf.EndPage();
            pdf.Finish();
            ASSERT_FALSE(pdf.HasFailed());
        }
        const Rendered r = RenderPage(path, 1, 72);
        ASSERT_EQ(r.width, 100);
        EXPECT_TRUE(Near(r.At(15, 10), c.painted)) << std::hex << r.At(15, 10);
        EXPECT_EQ(r.At(55, 10), 0xFFFFFFu);
        EXPECT_TRUE(Near(r.At(95, 10), c.painted)) << std::hex << r.At(95, 10);
        EXPECT_EQ(r.At(15, 30), 0xFFFFFFu);
    }
    // Masks too short for their rows, and a canvas mask without a canvas, draw nothing.
    PrintContext none;
    EXPECT_FALSE(none.DrawMaskedBitmap(mask, 10, 2, 2, SRECT::Make(0, 10, 0, 10), 0, nullptr));
    kestrel::testing::ScratchFolder other;
    PDFPrintContext pdf(Sheet(100, 100, 0), other.path() + "/bad.pdf");
    pdf.BeginPage();
    EXPECT_FALSE(pdf.DrawMaskedBitmap(mask, 10, 2, 1, SRECT::Make(0, 10, 0, 10), 0, nullptr));
    EXPECT_FALSE(pdf.DrawMaskedBitmap(mask, 10, 2, 2, SRECT::Make(0, 10, 0, 10), -1, nullptr));
    pdf.EndPage();
}

constexpr char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Glyphs of DejaVu Sans for the text, 20 points high, from `x` on the baseline `y` (device
// units), each carrying the character of `carried` at its place (its own when empty).
struct SansRun {
    SansRun(const std::string& text, double x, double y, const std::string& carried = "") {
        FT_Library library = nullptr;
        FT_Face face = nullptr;
        if (FT_Init_FreeType(&library) != 0) return;
        if (FT_New_Face(library, kDejaVuSans, 0, &face) == 0) {
            FT_Set_Char_Size(face, 0, 100 * 64, 72, 72);  // 20 points are 100 device units
            for (size_t i = 0; i < text.size(); ++i) {
                const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(text[i]));
                glyphs.push_back({index, x, y, uint32_t(uint8_t(carried.empty() ? text[i] : carried.at(i)))});
                if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) == 0) x += face->glyph->advance.x / 64.0;
            }
            FT_Done_Face(face);
        }
        FT_Done_FreeType(library);
        run.file = kDejaVuSans;
        run.em[0] = run.em[3] = 100;
        run.glyphs = glyphs.data();
        run.count = int32_t(glyphs.size());
    }
    std::vector<HostGlyph> glyphs;
    HostGlyphRun run;
};

// Text that draws its runs through the device-text renderer into the target it is handed.
struct RunsText : PrintedText {
    std::vector<const HostGlyphRun*> runs;
    bool began = false, drawn = true;
    void RenderText(CGClipTarget* target) override {
        DeviceTextRenderer renderer;
        began = renderer.BeginDraw(target);
        for (const HostGlyphRun* r : runs) drawn = renderer.DrawGlyphs(*r) && drawn;
    }
};

// Device text reaches the page as text of the installed font: a reader finds the characters
// its glyphs carry (which need not be the font's own for them, as a password's are not); a font
// that cannot be opened draws nothing; the page's own context clips the text to what it shows.
TEST(PrintContext, DeviceTextReachesThePageAsText) {
    if (!PopplerInstalled() || CommandOutput("command -v pdftotext").empty())
        GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh installs it)";
    if (!std::ifstream(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    SansRun printed("Printed", 50, 150), masked("******", 50, 300, "secret"), clipped("Clipped", 50, 450);
    SansRun missing("Gone", 50, 150);
    missing.run.file = "/nonexistent/font.ttf";
    kestrel::testing::ScratchFolder dir;
    const std::string path = dir.path() + "/text.pdf";
    RunsText text, left, gone;
    text.runs = {&printed.run, &masked.run};
    left.runs = {&clipped.run};
    gone.runs = {&missing.run};
    {
        PDFPrintContext pdf(Sheet(200, 100, 0), path);
        pdf.BeginPage();
        pdf.DrawTextField(text);
        // A context with no paper of its own clips to what its clip shows: the left 100 units.
        PrintContext page(pdf.context);
        page.SaveState();
        page.ClipToRect(0, 100, 0, 500);
        page.DrawDeviceText(left);
        page.RestoreState();
        pdf.DrawTextField(gone);
        pdf.EndPage();
        pdf.Finish();
        ASSERT_FALSE(pdf.HasFailed());
    }
    EXPECT_TRUE(text.began);
    EXPECT_TRUE(text.drawn);
    EXPECT_TRUE(left.began);
    EXPECT_FALSE(gone.drawn);
    const std::string read = CommandOutput("pdftotext '" + path + "' -");
    EXPECT_NE(read.find("Printed"), std::string::npos) << read;
    EXPECT_NE(read.find("secret"), std::string::npos) << read;
    EXPECT_EQ(read.find("Gone"), std::string::npos) << read;
    const Rendered r = RenderPage(path, 1, 72);
    ASSERT_EQ(r.width, 200);
    auto ink = [&r](int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += (r.At(x, y) & 0xFF) < 0x80;
        return n;
    };
    // Points are device units / 5: the rows of the three runs.
    EXPECT_GT(ink(10, 90, 14, 31), 40) << "Printed";
    EXPECT_GT(ink(10, 70, 44, 61), 10) << "the stars";
    EXPECT_GT(ink(10, 20, 74, 91), 5) << "Clipped, left of the clip";
    EXPECT_EQ(ink(21, 200, 74, 95), 0) << "Clipped, right of the clip";
    // Without a context there is no page to draw on.
    RunsText none;
    PrintContext nothing;
    nothing.DrawTextField(none);
    EXPECT_FALSE(none.began);
}

// Device text drawn into a bitmap page keeps the page's smoothing: none once it is turned off
// (the printer's dots are the page's pixels), grey edges otherwise.
TEST(PrintContext, DeviceTextKeepsThePagesSmoothing) {
    if (!std::ifstream(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    SansRun word("Smooth", 4, 30);
    for (bool smooth : {true, false}) {
        SCOPED_TRACE(smooth ? "smoothed" : "not smoothed");
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 40);
        cairo_t* cr = cairo_create(image);
        if (!smooth) PrintContext::DisableSmoothing(cr);
        cairo_scale(cr, 0.25, 0.25);  // 100 units are 25 pixels
        RunsText text;
        text.runs = {&word.run};
        PrintContext page(cr);
        page.DrawTextField(text);
        cairo_destroy(cr);
        cairo_surface_flush(image);
        int solid = 0, grey = 0;
        for (int y = 0; y < 40; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                                                y * cairo_image_surface_get_stride(image));
            for (int x = 0; x < 120; ++x) {
                const uint32_t a = row[x] >> 24;
                solid += a == 255;
                grey += a != 0 && a != 255;
            }
        }
        cairo_surface_destroy(image);
        EXPECT_GT(solid, 20);
        if (smooth)
            EXPECT_GT(grey, 20);
        else
            EXPECT_EQ(grey, 0);
    }
}

// A document that cannot be made fails, and its operations are then harmless.
TEST(PrintContext, ADocumentThatCannotBeMadeFails) {
    kestrel::testing::ScratchFolder dir;
    struct Case {
        const char* name;
        std::string path;
        PrintPageSetup paper;
    } cases[] = {
        {"no folder", dir.path() + "/missing/out.pdf", Sheet(612, 792, 18)},
        {"no path", "", Sheet(612, 792, 18)},
        {"no paper", dir.path() + "/empty.pdf", Sheet(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PDFPrintContext pdf(c.paper, c.path);
        EXPECT_TRUE(pdf.HasFailed());
        pdf.BeginPage();
        pdf.BeginPath(1);
        pdf.MoveTo(0, 0);
        pdf.LineTo(10, 10);
        pdf.FillPath(0, 0, 0);
        pdf.EndPage();
        pdf.Finish();
        EXPECT_TRUE(pdf.HasFailed());
    }
}

}  // namespace

namespace {

// The view is made only with its paper; it prints the pages the finished document has, and a
// document without pages still answers a range of one page.
TEST(PrintView, KnowsThePagesOfTheFinishedDocument) {
    EXPECT_EQ(PrintView::Init(), nullptr);
    kestrel::testing::ScratchFolder dir;
    // Pages written, and the length of the range the view answers.
    const std::pair<int, int32_t> cases[] = {{0, 1}, {1, 1}, {3, 3}};
    for (const auto& [pages, rangeLength] : cases) {
        SCOPED_TRACE(pages);
        std::shared_ptr<PrintView> view = PrintView::InitWithPrintSetup(Sheet(612, 792, 18));
        ASSERT_NE(view, nullptr);
        const std::string path = dir.path() + "/view.pdf";
        {
            PDFPrintContext pdf(Sheet(612, 792, 18), path);
            pdf.SetPrintView(view);
            for (int p = 0; p < pages; ++p) {
                pdf.BeginPage();
                pdf.EndPage();
            }
            // Nothing is handed over before the document is finished.
            EXPECT_EQ(view->Document(), "");
            pdf.Finish();
        }
        EXPECT_EQ(view->Document(), path);
        const PrintView::PageRange range = view->KnowsPageRange();
        EXPECT_EQ(range.location, 1);
        EXPECT_EQ(range.length, rangeLength);
        EXPECT_EQ(view->Frame().width, 612.0f);
        EXPECT_EQ(view->Frame().height, 792.0f);
        const PrintView::PageRect last = view->RectForPage(range.length);
        EXPECT_EQ((std::vector<float>{last.x, last.y, last.width, last.height}), (std::vector<float>{0, 0, 612, 792}));
    }
    // A document that could not be written is not handed over.
    std::shared_ptr<PrintView> view = PrintView::InitWithPrintSetup(Sheet(612, 792, 18));
    PDFPrintContext broken(Sheet(612, 792, 18), dir.path() + "/missing/view.pdf");
    broken.SetPrintView(view);
    broken.Finish();
    EXPECT_EQ(view->Document(), "");
}

}  // namespace
