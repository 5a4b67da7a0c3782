// A script that turns a text field and reads its measures in the same frame reads those of
// the path the field is drawn on: a field of DejaVu Sans letters under advanced anti-aliasing
// with pixel grid fitting measures its glyphs unfitted once turned, and the width a script
// reads right after the turn is the one it reads after the turned field was drawn. Turned
// back, the field reads its upright width again. Under a clip layer it keeps the upright
// measuring, turned or not.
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

// A field that a clip layer of the timeline masks stays on the upright measuring when it is
// turned, as a field under a script's mask does: its turned drawing is cut by the layer. A
// script reading its width right after the turn reads what that drawing measures.
TEST(TurnedFieldMeasures, AFieldUnderAClipLayerKeepsTheUprightMeasuring)
{
    dejavu::FreeTypeFace ref;
    if (!ref.face)
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    const dejavu::AlignZonesFound zones;
    SwfBuilder b(10, {0, W * 20, 0, H * 20});
    b.DefineShape(5, {0, W * 20, 0, H * 20});
    // PlaceObject2 of the shape at depth 1, clipping the depths up to 2.
    b.Tag(26, swftest::Writer().U8(0x42).U16(1).U16(5).U16(2).bytes);
    ASSERT_TRUE(dejavu::AddFittedLetterField(b, ref, "fld", 2));
    b.DoAction(TraceTurnTrace("30")).ShowFrame();
    b.End();
    MoviePlayer<avm1::ActionRunner, DrawnList> p(b.Build());
    ASSERT_TRUE(p.list.ready);
    ASSERT_NE(p.At(1), nullptr);
    ASSERT_EQ(p.At(1)->clipDepth, 2);
    EditText* f = p.At(2)->TextField();
    ASSERT_NE(f, nullptr);
    p.list.renderer.UpdateScreen();
    EXPECT_FALSE(f->TransformedTextPath());
    std::ostringstream drawn;
    drawn << f->GetTextWidth() / 20 << "\n";
    EXPECT_EQ(p.out, drawn.str() + drawn.str());
}

} // namespace turned_field_measures_test
