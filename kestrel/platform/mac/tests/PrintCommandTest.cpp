// The player's print command on a movie: the frames labelled "#p" become the pages of the
// document the print dialog named, and a movie with a frame labelled "!#p" is not printed.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "kestrel/platform/mac/tests/LoadingPlayer.h"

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

}  // namespace
