// The player's print command on a movie: the frames labelled "#p" become the pages of the
// document the print dialog named, and a movie with a frame labelled "!#p" is not printed.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/tests/GetURLTexts.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"

namespace {

// Four frames, the given ones labelled.
std::vector<uint8_t> LabelledMovie(const std::vector<std::pair<int, std::string>>& labels)
{
    swftest::SwfBuilder b(9, {0, 2000, 0, 2000});
    b.DefineShape(1, {0, 400, 0, 400}).PlaceObject2(1, 1);
    for (int f = 0; f < 4; ++f) {
        for (const auto& [frame, label] : labels)
            if (frame == f) b.FrameLabel(label);
        b.ShowFrame();
    }
    b.End();
    return b.Build();
}

using PrintCommand = LoadingPlayer;

TEST_F(PrintCommand, TheLabelledFramesArePrintedIntoTheChosenDocument)
{
    ASSERT_EQ("", LoadMovieFile(Write("movie.swf", LabelledMovie({{0, "#p"}, {2, "#p"}})), file_, 0));
    scripts_.FirstFrameDone();
    ASSERT_TRUE(scripts_.Printable());
    avm1::PrintSettings settings;
    settings.path = folder_ / "pages.ps";
    settings.format = avm1::PrintSettings::kPostScript;
    EXPECT_EQ(scripts_.PrintFrames(settings), 2);
    std::ifstream in(settings.path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("%!PS", 0), 0u);
    EXPECT_NE(text.find("%%Pages: 2"), std::string::npos);
    // A document that cannot be written prints nothing.
    settings.path = folder_ / "missing/pages.ps";
    EXPECT_EQ(scripts_.PrintFrames(settings), 0);
}

TEST_F(PrintCommand, AMovieLabelledNotToBePrintedIsNot)
{
    ASSERT_EQ("", LoadMovieFile(Write("movie.swf", LabelledMovie({{1, "!#p"}})), file_, 0));
    scripts_.FirstFrameDone();
    EXPECT_FALSE(scripts_.Printable());
}

// A movie of three frames whose first frame's script prints them all as bitmaps by getURL.
std::vector<uint8_t> PrintingMovie()
{
    const std::vector<uint8_t> texts = avm1test::GetURLTexts("PrintAsBitmap:", "");
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
    b.DefineShape(1, {0, 400, 0, 400}).PlaceObject2(1, 1);
    b.DoAction(swftest::ActionAssembler().Op(avm1::kActionGetURL, texts).Op(avm1::kActionStop).Bytes());
    b.ShowFrame().ShowFrame().ShowFrame().End();
    return b.Build();
}

// A print URL asks the print dialog and prints into the document the dialog names; a dialog
// cancelled prints nothing.
class PrintURL : public LoadingPlayer {
protected:
    std::string PrintedBy(bool accept)
    {
        const std::filesystem::path document = folder_ / "url.ps";
        int dialogs = 0;
        scripts_.SetPrintDialog([&](avm1::PrintSettings* settings) {
            ++dialogs;
            settings->path = document;
            settings->format = avm1::PrintSettings::kPostScript;
            settings->resolutionX = settings->resolutionY = 600;
            return accept;
        });
        EXPECT_EQ("", LoadMovieFile(Write("movie.swf", PrintingMovie()), file_, 0));
        scripts_.FirstFrameDone();
        // The print waits with the frame's other requests until the frame's end serves them.
        EXPECT_EQ(dialogs, 0);
        player_.ProcessURLQueue(false);
        // Once: the frames visited for the pages do not run their scripts again.
        EXPECT_EQ(dialogs, 1);
        std::ifstream in(document, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(PrintURL, PrintsIntoTheDocumentTheDialogNames)
{
    const std::string text = PrintedBy(true);
    EXPECT_EQ(text.rfind("%!PS", 0), 0u);
    EXPECT_NE(text.find("%%Pages: 3"), std::string::npos);
    EXPECT_NE(text.find("image"), std::string::npos);
}

TEST_F(PrintURL, ACancelledDialogPrintsNothing) { EXPECT_TRUE(PrintedBy(false).empty()); }

// Commands for the program wait for the frame's end too, in the order they were given, and
// none replaces another: two with the same argument in one frame of a version 9 movie (where
// a second load into the same missing target takes the first one's place) both arrive.
TEST_F(PrintCommand, CommandsAreServedAtTheFramesEndEachOne)
{
    swftest::ActionAssembler script;
    for (const char* name : {"FSCommand:allowscale", "FSCommand:fullscreen"})
        script.Op(avm1::kActionGetURL, avm1test::GetURLTexts(name, "true"));
    script.Str("after").Trace().Op(avm1::kActionStop);
    swftest::SwfBuilder b(9, {0, 2000, 0, 2000});
    b.DoAction(script.Bytes()).ShowFrame().End();
    std::vector<std::string> commands;
    scripts_.SetFSCommandHandler([&](const std::string& url, const std::string& argument) {
        commands.push_back(url + " " + argument);
    });
    ASSERT_EQ("", LoadMovieFile(Write("movie.swf", b.Build()), file_, 0));
    scripts_.FirstFrameDone();
    EXPECT_EQ(traces, (std::vector<std::string>{"after"}));
    EXPECT_TRUE(commands.empty());
    player_.ProcessURLQueue(false);
    EXPECT_EQ(commands, (std::vector<std::string>{"FSCommand:allowscale true", "FSCommand:fullscreen true"}));
    scripts_.SetFSCommandHandler(nullptr);
}

}  // namespace
