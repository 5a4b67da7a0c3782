#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/avm1/PlayerPrintJob.h"
#include "kestrel/avm1/PrintPages.h"
#include "kestrel/platform/host/PrintContext.h"
#include "kestrel/avm1/natives/PrintJobNatives.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using swftest::SwfBuilder;

using Player = MoviePlayer<>;

constexpr uint16_t kTagDefineShape = 2;

// DefineShape `id`: a red 40 x 30 pixel box from its origin.
std::vector<uint8_t> RedBoxShape(uint16_t id) {
    swftest::Writer w;
    w.U16(id).RectRec({0, 800, 0, 600});
    w.U8(1).U8(0x00).U8(0xFF).U8(0x00).U8(0x00);  // one solid red fill
    w.U8(0);                                      // no lines
    swftest::Glyph g;
    g.contours = {{{0, 0}, {800, 0}, {800, 600}, {0, 600}}};
    return w.Raw(swftest::GlyphShape(g)).bytes;
}

// "mc" holds the red box at (10, 20) of its own space and sits at (100, 50); `script` runs on
// the second frame, once the test set the dialog up (scripts of `firstFrame` on the first), and
// `moreBlocks` after it in blocks of their own.
std::vector<uint8_t> PrintMovie(uint8_t version, const Code& script, const Code& firstFrame = Seq({}),
                                const std::vector<Code>& moreBlocks = {}) {
    SwfBuilder inner(version);
    swftest::Matrix at;
    at.tx = 200;
    at.ty = 400;
    inner.PlaceObject2(1, 3, &at).ShowFrame();
    SwfBuilder swf(version);
    swf.Tag(kTagDefineShape, RedBoxShape(3));
    swf.DefineSprite(7, inner);
    swftest::Matrix m;
    m.tx = 2000;
    m.ty = 1000;
    const std::string name = "mc";
    swf.PlaceObject2(1, 7, &m, &name);
    ActionAssembler first;
    firstFrame(first);
    swf.DoAction(first.Bytes()).ShowFrame();
    ActionAssembler a;
    script(a);
    a.Op(kActionStop);
    swf.DoAction(a.Bytes());
    for (const Code& block : moreBlocks) {
        ActionAssembler b;
        block(b);
        swf.DoAction(b.Bytes());
    }
    swf.ShowFrame();
    return swf.Build();
}

std::string Head(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string head(n, '\0');
    in.read(head.data(), std::streamsize(n));
    return in ? head : std::string();
}

TEST(PrintJobNatives, PagesGoIntoTheChosenDocument) {
    struct PrintCase {
        const char* name;
        avm1::PrintSettings::Format format;
        const char* magic;
    };
    for (const PrintCase& c : {PrintCase{"PDF", avm1::PrintSettings::kPdf, "%PDF"},
                               PrintCase{"PostScript", avm1::PrintSettings::kPostScript, "%!PS"}}) {
        kestrel::testing::ScratchFolder dir;
        const std::string file = dir.path() + "/pages";
        const Code script = Seq(
            {Let("pj", New("PrintJob", {})), Out(Get(Var("pj"), S("paperWidth"))),
             Out(Get(Var("pj"), S("orientation"))), Out(Call(Var("pj"), "start")), Out(Get(Var("pj"), S("paperWidth"))),
             Out(Get(Var("pj"), S("paperHeight"))), Out(Get(Var("pj"), S("pageWidth"))),
             Out(Get(Var("pj"), S("orientation"))), Out(Call(Var("pj"), "addPage", {S("mc")})),
             Out(Call(Var("pj"), "addPage",
                      {Var("mc"), Obj({{"xMin", I(0)}, {"xMax", I(20)}, {"yMin", I(0)}, {"yMax", I(20)}})})),
             Do(Call(Var("pj"), "send")), Out(Call(Var("pj"), "addPage", {S("mc")}))});
        Player p(PrintMovie(9, script));
        int dialogs = 0;
        avm1::SetPrintDialog(p.runner.Interp(), [&](avm1::PrintSettings* s) {
            ++dialogs;
            s->path = file;
            s->format = c.format;
            // Twice the resolution: the sizes in points stay.
            s->resolutionX = s->resolutionY = 144;
            s->paperWidth = 1190;
            s->paperHeight = 1684;
            s->pageWidth = 1046;
            s->portrait = false;
            return true;
        });
        p.Frames(1);
        EXPECT_EQ(p.out, "0\nundefined\ntrue\n595\n842\n523\nlandscape\ntrue\ntrue\nfalse\n") << c.name;
        EXPECT_EQ(dialogs, 1) << c.name;
        EXPECT_EQ(Head(file, 4), c.magic) << c.name;
    }
}

TEST(PrintJobNatives, RefusedJobs) {
    struct RefusalCase {
        const char* name;
        uint8_t version;
        bool dialog;
        bool accept;
        Code script;
        const char* expect;
    };
    const Code second = Seq({Let("a", New("PrintJob", {})), Let("b", New("PrintJob", {})), Out(Call(Var("b"), "start")),
                             Out(Call(Var("b"), "addPage", {S("mc")}))});
    const std::vector<RefusalCase> cases = {
        {"no dialog", 9, false, true, Out(Call(New("PrintJob", {}), "start")), "false\n"},
        {"the dialog cancelled", 9, true, false, Out(Call(New("PrintJob", {}), "start")), "false\n"},
        {"a second job, version 9", 9, true, true, second, "false\nfalse\n"},
        {"a second job, version 8", 8, true, true, second, "undefined\nundefined\n"},
        {"a page before start", 9, true, true, Out(Call(New("PrintJob", {}), "addPage", {S("mc")})), "false\n"},
        {"a target that is no clip ends the job", 9, true, true,
         Seq({Let("pj", New("PrintJob", {})), Out(Call(Var("pj"), "start")),
              Out(Call(Var("pj"), "addPage", {S("nowhere")})), Out(Call(Var("pj"), "addPage", {S("mc")}))}),
         "true\nfalse\nfalse\n"},
        // Sizes are the owning job's: before its dialog 0; of any other PrintJob, or of one
        // whose job was sent, there are none.
        {"only the owner of the job has sizes", 9, true, true,
         Seq({Let("a", New("PrintJob", {})), Let("b", New("PrintJob", {})), Out(Get(Var("b"), S("paperWidth"))),
              Out(Get(Var("b"), S("pageHeight"))), Out(Get(Var("a"), S("paperWidth"))), Out(Call(Var("a"), "start")),
              Do(Call(Var("a"), "send")), Out(Get(Var("a"), S("paperHeight"))), Out(Get(Var("a"), S("orientation")))}),
         "undefined\nundefined\n0\ntrue\nundefined\nundefined\n"},
        {"a job is made anew after one ended", 9, true, true,
         Seq({Let("pj", New("PrintJob", {})), Do(Call(Var("pj"), "send")), Let("pj", New("PrintJob", {})),
              Out(Call(Var("pj"), "start"))}),
         "true\n"},
    };
    for (const RefusalCase& c : cases) {
        kestrel::testing::ScratchFolder dir;
        Player p(PrintMovie(c.version, c.script));
        if (c.dialog) {
            const std::string file = dir.path() + "/out.pdf";
            const bool accept = c.accept;
            avm1::SetPrintDialog(p.runner.Interp(), [file, accept](avm1::PrintSettings* s) {
                s->path = file;
                return accept;
            });
        }
        p.Frames(1);
        EXPECT_EQ(p.out, c.expect) << c.name;
    }
}

// A job that ended while its dialog ran (the player let go of it meanwhile) leaves start
// without an answer, whatever the user chose; nothing of it is left to print on.
TEST(PrintJobNatives, AJobEndedWhileItsDialogRanLeavesStartWithoutAnAnswer) {
    kestrel::testing::ScratchFolder dir;
    const Code script = Seq({Let("pj", New("PrintJob", {})), Out(Call(Var("pj"), "start")),
                             Out(Call(Var("pj"), "addPage", {S("mc")}))});
    Player p(PrintMovie(9, script));
    const std::string file = dir.path() + "/out.pdf";
    avm1::SetPrintDialog(p.runner.Interp(), [&p, file](avm1::PrintSettings* s) {
        s->path = file;
        avm1::PrintJobHome(p.runner.Interp()).EndPrintJob(false);
        return true;
    });
    p.Frames(1);
    EXPECT_EQ(p.out, "undefined\nfalse\n");
    EXPECT_FALSE(avm1::PrintJobHome(p.runner.Interp()).printing);
}

// A job left open ends with the run of actions that opened it, and what it collected is
// printed: the blocks of one pass over a frame's actions share the job, and a block the player
// runs by itself ends it as it returns. Until then the job holds the frames.
TEST(PrintJobNatives, AnOpenJobEndsWithItsRunOfActions) {
    kestrel::testing::ScratchFolder dir;
    const Code start = Seq({Let("pj", New("PrintJob", {})), Out(Call(Var("pj"), "start"))});
    const Code page = Out(Call(Var("pj"), "addPage", {S("mc")}));
    Player p(PrintMovie(9, start, Seq({}), {page}));
    avm1::PlayerPrintJob& home = avm1::PrintJobHome(p.runner.Interp());
    int documents = 0;
    avm1::SetPrintDialog(p.runner.Interp(), [&](avm1::PrintSettings* s) {
        s->path = dir.path() + "/job" + std::to_string(++documents) + ".pdf";
        return true;
    });
    std::vector<bool> held;
    p.traced = [&](const std::string&) { held.push_back(home.printing); };
    auto printed = [&](int n) {
        std::ifstream in(dir.path() + "/job" + std::to_string(n) + ".pdf", std::ios::binary);
        const std::string pdf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return pdf.rfind("%PDF", 0) == 0 && pdf.find("%%EOF") != std::string::npos;
    };

    p.Frames(1);
    EXPECT_EQ(p.out, "true\ntrue\n");
    EXPECT_EQ(held, (std::vector<bool>{true, true}));
    EXPECT_EQ(home.Job(), nullptr);
    EXPECT_FALSE(home.printing);
    EXPECT_TRUE(printed(1));

    ActionAssembler alone;
    Seq({start, page})(alone);
    const std::vector<uint8_t> block = alone.Bytes();
    ASSERT_TRUE(p.runner.Interp().RunBlock(block.data(), int32_t(block.size()), 9, p.movie.get()));
    EXPECT_EQ(p.out, "true\ntrue\ntrue\ntrue\n");
    EXPECT_EQ(home.Job(), nullptr);
    EXPECT_FALSE(home.printing);
    EXPECT_TRUE(printed(2));
}

// Bits of an ARGB32 image at a point, as 0xRRGGBB.
uint32_t PixelAt(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const uint8_t* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    uint32_t v = 0;
    std::memcpy(&v, row + 4 * x, 4);
    return v & 0xFFFFFF;
}

// A page shows the clip as it stands in its parent, from the corner of its area: scaled to
// twice its width (`xscale` 200), the box is twice as wide on the page, and so is the page.
TEST(PrintJobNatives, APageShowsTheClipFromTheCornerOfItsArea) {
    struct PageCase {
        const char* name;
        int32_t xscale;
        bool hasArea;
        SRECT area;
        int32_t width, height;
        int redX, redY, whiteX, whiteY;
    };
    const PageCase cases[] = {
        // The bounds: the box fills the page.
        {"its bounds", 100, false, {}, 40, 30, 20, 15, 60, 40},
        // An area of its own space from (0, 0): the box starts at (10, 20).
        {"an area", 100, true, SRECT::Make(0, 80 * 20, 0, 60 * 20), 80, 60, 30, 35, 5, 5},
        {"its bounds, scaled", 200, false, {}, 80, 30, 70, 15, 90, 15},
        {"an area, scaled", 200, true, SRECT::Make(0, 80 * 20, 0, 60 * 20), 160, 60, 90, 35, 15, 35},
    };
    for (const PageCase& c : cases) {
        Player p(PrintMovie(8, Seq({}), Put(Var("mc"), S("_xscale"), I(c.xscale))));
        ScriptThread* mc = p.Clip("mc");
        ASSERT_NE(mc, nullptr);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 100);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        int32_t w = 0, h = 0;
        EXPECT_TRUE(p.runner.PrintPage(mc, c.hasArea ? &c.area : nullptr, 0, cr, nullptr, &w, &h)) << c.name;
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
        EXPECT_EQ(PixelAt(surface, c.redX, c.redY), 0xFF0000u) << c.name;
        EXPECT_EQ(PixelAt(surface, c.whiteX, c.whiteY), 0xFFFFFFu) << c.name;
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

// The pages of a PDF file.
int PdfPageCount(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int pages = 0;
    for (size_t at = text.find("/Type /Page"); at != std::string::npos; at = text.find("/Type /Page", at + 1))
        if (at + 11 < text.size() && text[at + 11] != 's') ++pages;
    return pages;
}

// The image objects of a PDF file.
int PdfImageCount(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int images = 0;
    for (size_t at = text.find("/Subtype /Image"); at != std::string::npos; at = text.find("/Subtype /Image", at + 1))
        ++images;
    return images;
}

// The options' printAsBitmap prints the page as a bitmap; without it (or false) as vectors.
TEST(PrintJobNatives, PrintAsBitmapPrintsThePageAsAnImage) {
    const Code yes = [](ActionAssembler& a) { a.Bool(true); };
    const Code no = [](ActionAssembler& a) { a.Bool(false); };
    struct Case {
        const char* name;
        std::vector<Code> args;
        bool image;
    } cases[] = {
        {"no options", {S("mc")}, false},
        {"printAsBitmap false", {S("mc"), Var("undefined"), Obj({{"printAsBitmap", no}})}, false},
        {"printAsBitmap true", {S("mc"), Var("undefined"), Obj({{"printAsBitmap", yes}})}, true},
    };
    for (const Case& c : cases) {
        kestrel::testing::ScratchFolder dir;
        const std::string file = dir.path() + "/page.pdf";
        Player p(PrintMovie(9, Seq({Let("pj", New("PrintJob", {})), Out(Call(Var("pj"), "start")),
                                    Out(Call(Var("pj"), "addPage", c.args)), Do(Call(Var("pj"), "send"))})));
        avm1::SetPrintDialog(p.runner.Interp(), [file](avm1::PrintSettings* s) {
            s->path = file;
            return true;
        });
        p.Frames(1);
        EXPECT_EQ(p.out, "true\ntrue\n") << c.name;
        EXPECT_EQ(PdfPageCount(file), 1) << c.name;
        EXPECT_EQ(PdfImageCount(file) > 0, c.image) << c.name;
    }
}

TEST(PrintJobNatives, ThePrintCommandPrintsTheFramesLabelledForPrinting) {
    struct Case {
        const char* name;
        std::vector<int> labelled;  // frames labelled "#p"
        bool allFrames;
        int pages;
    } cases[] = {
        {"labelled frames", {1, 3}, false, 2},
        {"no labels: the current frame", {}, false, 1},
        {"no labels, all frames", {}, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwfBuilder swf(9);
        swf.Tag(kTagDefineShape, RedBoxShape(3));
        swf.PlaceObject2(1, 3);
        ActionAssembler stop;
        stop.Op(kActionStop);
        swf.DoAction(stop.Bytes());
        for (int f = 0; f < 4; ++f) {
            if (std::find(c.labelled.begin(), c.labelled.end(), f) != c.labelled.end()) swf.FrameLabel("#p");
            swf.ShowFrame();
        }
        Player p(swf.Build());
        p.Frames(1);
        kestrel::testing::ScratchFolder dir;
        const std::string file = dir.path() + "/frames.pdf";
        avm1::PrintSettings settings;
        settings.path = file;
        {
            PDFPrintContext document(avm1::PrintPageSetupOf(settings), settings.path);
            ASSERT_FALSE(document.HasFailed());
            EXPECT_EQ(p.runner.PrintMainTimeline(document.context, c.allFrames), c.pages);
            document.Finish();
            EXPECT_FALSE(document.HasFailed());
        }
        EXPECT_EQ(PdfPageCount(file), c.pages);
        // The timeline is back on its frame, stopped as it was.
        EXPECT_EQ(p.movie->currentFrame, 0);
        EXPECT_FALSE(p.movie->IsPlaying());
    }
}

}  // namespace

namespace {

// "mc" plays a sprite of three frames; `script` runs on the main timeline's second frame.
std::vector<uint8_t> PlayingClipMovie(const Code& script) {
    SwfBuilder inner(9);
    inner.ShowFrame().ShowFrame().ShowFrame();
    SwfBuilder swf(9);
    swf.DefineSprite(7, inner);
    const std::string name = "mc";
    swf.PlaceObject2(1, 7, nullptr, &name);
    swf.ShowFrame();
    ActionAssembler a;
    script(a);
    a.Op(kActionStop);
    swf.DoAction(a.Bytes()).ShowFrame();
    return swf.Build();
}

}  // namespace

// A page of another frame moves the clip there while it prints. Sent or not (a job still open
// when the frame's actions are over is finished then), the document is written and the clip
// goes back to the frame it showed and plays on as it did: the movie forgetting send() does
// not leave its clip stopped on the printed frame.
TEST(PrintJobNatives, TheClipOfTheFirstPageGoesBackWhenTheJobEnds) {
    for (bool send : {true, false}) {
        kestrel::testing::ScratchFolder dir;
        const std::string file = dir.path() + "/pages.pdf";
        std::vector<Code> steps = {Let("pj", New("PrintJob", {})), Out(Call(Var("pj"), "start")),
                                   Out(Call(Var("pj"), "addPage", {S("mc"), N, N, I(3)})),
                                   Out(Get(Var("mc"), S("_currentframe")))};
        if (send) steps.push_back(Do(Call(Var("pj"), "send")));
        Player p(PlayingClipMovie(Seq(steps)));
        avm1::SetPrintDialog(p.runner.Interp(), [file](avm1::PrintSettings* s) {
            s->path = file;
            return true;
        });
        ScriptThread* mc = p.Clip("mc");
        ASSERT_NE(mc, nullptr);
        p.Frames(1);
        EXPECT_EQ(p.out, "true\ntrue\n3\n") << send;
        EXPECT_EQ(Head(file, 4), "%PDF") << send;
        EXPECT_EQ(mc->currentFrame, 1) << send;
        EXPECT_TRUE(mc->IsPlaying()) << send;
    }
}

// The printArea's members count as the numbers they stand for: an area given in numeric
// texts prints the page the same area in numbers does, and unlike the clip's bounds.
TEST(PrintJobNatives, APrintAreaOfNumericTextsIsTheAreaOfItsNumbers) {
    auto printed = [](Code area) {
        kestrel::testing::ScratchFolder dir;
        const std::string file = dir.path() + "/page.ps";
        std::vector<Code> steps = {Let("pj", New("PrintJob", {})), Out(Call(Var("pj"), "start"))};
        steps.push_back(area ? Out(Call(Var("pj"), "addPage", {Var("mc"), area})) : Out(Call(Var("pj"), "addPage", {Var("mc")})));
        steps.push_back(Do(Call(Var("pj"), "send")));
        Player p(PrintMovie(8, Seq(steps)));
        avm1::SetPrintDialog(p.runner.Interp(), [file](avm1::PrintSettings* s) {
            s->path = file;
            s->format = avm1::PrintSettings::kPostScript;
            return true;
        });
        p.Frames(1);
        EXPECT_EQ(p.out, "true\ntrue\n");
        // The document less the lines that tell when it was made.
        std::ifstream in(file, std::ios::binary);
        std::string text, line;
        while (std::getline(in, line))
            if (line.rfind("%%CreationDate", 0) != 0)
                text += line + "\n";
        return text;
    };
    const std::string numbers = printed(Obj({{"xMin", I(0)}, {"xMax", I(80)}, {"yMin", I(0)}, {"yMax", I(60)}}));
    const std::string texts = printed(Obj({{"xMin", S("0")}, {"xMax", S("80")}, {"yMin", S("0")}, {"yMax", S("60")}}));
    const std::string bounds = printed(nullptr);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(texts, numbers);
    EXPECT_NE(bounds, numbers);
}

namespace {

// An output that fails while the pages are written (a full disk here): the first page whose
// writing is seen to fail answers false and ends the job, every page after it is refused, and
// the next job starts as usual. What the output had buffered before is only seen to fail once
// the buffer is written, so how many pages answer true first is the library's affair.
TEST(PrintJobNatives, AnOutputThatFailsMidJobEndsTheJob) {
    constexpr int kPages = 40;
    const Code yes = [](ActionAssembler& a) { a.Bool(true); };
    std::vector<Code> steps = {Let("pj", New("PrintJob", {})), Out(Call(Var("pj"), "start"))};
    for (int i = 0; i < kPages; ++i)
        steps.push_back(Out(Call(Var("pj"), "addPage", {S("mc"), Var("undefined"), Obj({{"printAsBitmap", yes}})})));
    steps.push_back(Do(Call(Var("pj"), "send")));
    steps.push_back(Out(Call(New("PrintJob", {}), "start")));
    Player p(PrintMovie(9, Seq(steps)));
    kestrel::testing::ScratchFolder dir;
    int dialogs = 0;
    avm1::SetPrintDialog(p.runner.Interp(), [&](avm1::PrintSettings* s) {
        // The first job writes to a full disk, the second to a file.
        s->path = dialogs++ == 0 ? "/dev/full" : dir.path() + "/after.pdf";
        return true;
    });
    p.Frames(1);
    std::vector<std::string> answers;
    for (size_t at = 0, end; (end = p.out.find('\n', at)) != std::string::npos; at = end + 1)
        answers.push_back(p.out.substr(at, end - at));
    ASSERT_EQ(answers.size(), size_t(kPages + 2)) << p.out;
    EXPECT_EQ(answers.front(), "true");
    const auto firstRefused = std::find(answers.begin() + 1, answers.end() - 1, "false");
    ASSERT_NE(firstRefused, answers.end() - 1) << "no page was refused: " << p.out;
    EXPECT_TRUE(std::all_of(firstRefused, answers.end() - 1, [](const std::string& a) { return a == "false"; })) << p.out;
    EXPECT_EQ(answers.back(), "true") << "the next job starts";
    EXPECT_EQ(dialogs, 2);
}

// The page area starts at the corner the dialog gave (a printer's top and bottom margins may
// differ); a dialog that gives none has it centred on the sheet.
TEST(PrintJobNatives, ThePageAreaStartsAtTheCornerTheDialogGave) {
    struct CornerCase {
        const char* name;
        int32_t pageX, pageY;
        double x, y;  // points
    };
    const CornerCase cases[] = {
        {"a printer's uneven margins", 90, 90, 18, 18},
        {"no corner given", -1, -1, 36, 54},
        {"at the sheet's edge", 0, 0, 0, 0},
    };
    for (const CornerCase& c : cases) {
        avm1::PrintSettings s;
        s.paperWidth = 3060;  // US Letter
        s.paperHeight = 3960;
        s.pageWidth = 2700;
        s.pageHeight = 3420;  // a top margin of a quarter inch and a bottom one of 1.25 inch
        s.pageX = c.pageX;
        s.pageY = c.pageY;
        const PrintPageSetup paper = avm1::PrintPageSetupOf(s);
        EXPECT_DOUBLE_EQ(paper.width, 612) << c.name;
        EXPECT_DOUBLE_EQ(paper.imageableHeight, 684) << c.name;
        EXPECT_DOUBLE_EQ(paper.imageableX, c.x) << c.name;
        EXPECT_DOUBLE_EQ(paper.imageableY, c.y) << c.name;
    }
}

}  // namespace
