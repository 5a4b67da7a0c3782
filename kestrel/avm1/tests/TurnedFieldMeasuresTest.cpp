// A script that turns a text field and reads its measures in the same frame reads those of
// the path the field is drawn on: a field of DejaVu Sans letters under advanced anti-aliasing
// with pixel grid fitting measures its glyphs unfitted once turned, and the width a script
// reads right after the turn is the one it reads after the turned field was drawn. Turned
// back, the field reads its upright width again.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/tests/DejaVuFont3.h"

// Named, as the test files share translation units.
namespace turned_field_measures_test {

using swftest::ActionAssembler;
using swftest::SwfBuilder;

constexpr int32_t W = 400, H = 300;

// A display list shown on a screen of its own, so that frames can be drawn between them.
struct DrawnList : DisplayList {
    StageRenderer renderer{this};
    CGBitmapCanvas screen{nullptr, W, H, kCanvasPremultiplied32, 0};
    bool ready = false;
    DrawnList()
    {
        ready = screen.CreateBacking();
        renderer.SetCanvas(&screen);
        renderer.SetStageCamera(SRECT::Make(0, W * 20, 0, H * 20), SRECT::Make(0, W, 0, H), 2, StageRenderer::kNoScale);
    }
};

// Traces the field's width, then sets its rotation to `degrees` (none: leaves it) and traces
// the width again.
std::vector<uint8_t> TraceTurnTrace(const char* degrees)
{
    ActionAssembler a;
    a.GetVar("fld").Str("textWidth").Op(0x4E).Trace();
    if (degrees) {
        a.GetVar("fld").Str("_rotation").Str(degrees).Op(0x4F);
        a.GetVar("fld").Str("textWidth").Op(0x4E).Trace();
    }
    return a.Bytes();
}

TEST(TurnedFieldMeasures, AWidthReadRightAfterATurnIsTheWidthOfTheTurnedDrawing)
{
    dejavu::FreeTypeFace ref;
    if (!ref.face)
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    const dejavu::AlignZonesFound zones;
    SwfBuilder b(10, {0, W * 20, 0, H * 20});
    ASSERT_TRUE(dejavu::AddFittedLetterField(b, ref, "fld"));
    // Frame 1, before the first drawing: upright, then turned. Frame 2, after the turned
    // field was drawn: turned, then upright again. Frame 3, after the upright drawing.
    b.DoAction(TraceTurnTrace("30")).ShowFrame();
    b.DoAction(TraceTurnTrace("0")).ShowFrame();
    b.DoAction(TraceTurnTrace(nullptr)).ShowFrame();
    b.End();
    // The first frame's scripts run before anything is drawn.
    MoviePlayer<avm1::ActionRunner, DrawnList> p(b.Build());
    ASSERT_TRUE(p.list.ready);
    EditText* f = p.At(1)->TextField();
    ASSERT_NE(f, nullptr);
    // The turned field is drawn on the transformed path, the upright one is not.
    p.list.renderer.UpdateScreen();
    EXPECT_TRUE(f->TransformedTextPath());
    p.Frames(1);
    p.list.renderer.UpdateScreen();
    EXPECT_FALSE(f->TransformedTextPath());
    p.Frames(1);
    std::vector<std::string> v;
    std::istringstream in(p.out);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    ASSERT_EQ(v.size(), 5u) << p.out;
    const std::string& uprightBefore = v[0], &turnedAtOnce = v[1], &turnedDrawn = v[2], &uprightAtOnce = v[3],
                       &uprightDrawn = v[4];
    // Unfitted glyphs measure otherwise than fitted ones, or the test shows nothing.
    ASSERT_NE(turnedDrawn, uprightDrawn) << p.out;
    EXPECT_EQ(turnedAtOnce, turnedDrawn) << p.out;
    EXPECT_EQ(uprightAtOnce, uprightDrawn);
    EXPECT_EQ(uprightBefore, uprightDrawn);
}

} // namespace turned_field_measures_test
