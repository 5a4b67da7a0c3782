// The pointer over a link of an ActionScript 1 or 2 text field styled by a style sheet, as the
// window hands its motion and presses to the view: the link takes the sheet's hover and active
// colours and gives them back when the pointer leaves.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/tests/Avm1Movies.h"
#include "kestrel/platform/mac/tests/ViewedMovie.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/tests/FormattedSquares.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/TextFormatRecord.h"

namespace {

using kestrel::testing::ScratchFolder;
using namespace avm1test;

// A field at the stage's top left whose first word "ab" (20-pixel squares, two to 20 pixels)
// links to "x": black, red under the pointer, blue pressed.
std::vector<uint8_t> StyledLinkMovie()
{
    ActionAssembler a;
    auto put = [](const char* name, Code value) { return Do(Put(Var("t"), S(name), std::move(value))); };
    Seq({Do(Call(Var("_root"), "createTextField", {S("t"), I(1), I(0), I(0), I(200), I(100)})),
         put("embedFonts", B(true)),
         Let("s", [](ActionAssembler& x) { x.Int(0).GetVar("TextField").Str("StyleSheet").Op(kActionNewMethod); }),
         Do(Call(Var("s"), "parseCSS",
                 {S("a{font-family:Squares;font-size:20px} a:hover{color:#FF0000} a:active{color:#0000FF}")})),
         put("styleSheet", Var("s")), put("htmlText", S("<a href=\"x\">ab</a> cd"))})(a);
    swftest::SwfBuilder swf(8, {0, 4000, 0, 2000});
    fmttest::DefineSquaresFont(swf);
    swf.DoAction(a.Bytes()).ShowFrame().ShowFrame();
    swf.End();
    return swf.Build();
}

class StyledLinkHover : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        ASSERT_TRUE(dir_.made());
        const std::vector<uint8_t> bytes = StyledLinkMovie();
        std::ofstream(dir_ / "link.swf", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ASSERT_EQ(movie_.Open(globals.get(), gc.get(), dir_ / "link.swf", [](const std::string&) {}), "");
        ForEachInSubtree(movie_.playback->List()->Root(), [this](SObject* n) {
            if (n->TextField()) field_ = n->TextField();
            return true;
        });
        ASSERT_NE(field_, nullptr);
    }
    void TearDown() override
    {
        movie_.Close();
        PlayerTest::TearDown();
    }
    uint32_t Colour(int32_t i) { return TextFormatRecord::FromRange(*field_, i, i + 1).color & 0xFFFFFF; }

    ScratchFolder dir_;
    shelltest::ViewedMovie movie_;
    EditText* field_ = nullptr;
};

TEST_F(StyledLinkHover, TheLinkUnderThePointerTakesTheSheetsHoverAndActiveStyles)
{
    coreplayer::View& view = *movie_.view;
    ASSERT_EQ(field_->GetText(), u"ab cd");
    EXPECT_EQ(Colour(0), 0u);
    view.HandleMouseMove(5, 8, true, false);
    EXPECT_EQ(Colour(0), 0xFF0000u);
    EXPECT_EQ(Colour(1), 0xFF0000u);
    EXPECT_EQ(Colour(3), 0u);
    view.HandleMouseDown(5, 8, 0);
    EXPECT_EQ(Colour(1), 0x0000FFu);
    view.HandleMouseUp(5, 8, 0);
    EXPECT_EQ(Colour(1), 0xFF0000u);
    // Below the text: the link is itself again.
    view.HandleMouseMove(5, 80, true, false);
    EXPECT_EQ(Colour(0), 0u);
    EXPECT_EQ(Colour(1), 0u);
}

} // namespace
