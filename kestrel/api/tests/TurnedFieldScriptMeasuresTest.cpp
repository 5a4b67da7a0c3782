// A field of an ActionScript 3 movie turned by its script, which reads the field's measures
// in the same frame, before the field was ever drawn: the width and line metrics it reads are
// those of the turned drawing (DejaVu Sans letters under advanced anti-aliasing, fitted to
// pixels upright and unfitted once turned), not the upright layout's. The same for a field
// moved into a turned sprite whose surface (cached as a bitmap, or projected in 3D) does not
// exist yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/tests/DejaVuFont3.h"

using namespace kestrel_api_test;

namespace {

constexpr int32_t kStageWidth = 550, kStageHeight = 400;  // the test movies' stage, in pixels

// The width of the field in register 1, and the width of its first line.
const char kTraceWidths[] = R"(        findpropstrict trace
        getlocal1
        getproperty textWidth
        getlocal1
        pushbyte 0
        callproperty getLineMetrics, 1
        getproperty width
        callpropvoid trace, 2
)";

// The document's field "f" in register 1, its widths traced, then `change` run and the widths
// traced again.
std::string TraceChangeTrace(const std::string& change) {
    return std::string(R"(        getlocal0
        pushstring "f"
        callproperty getChildByName, 1
        coerce_a
        setlocal1
)") + kTraceWidths + change + kTraceWidths;
}

// The field's widths as its drawing measures them, as the script traces them.
std::string DrawnWidths(EditText* f) {
    int32_t end = 0;
    const double x = f->MeasureLine(0, 0, &end, false);
    std::ostringstream drawn;
    drawn << double(f->GetTextWidth()) / 20 << " " << std::max(0.0, double(end) - x) / 20;
    return drawn.str();
}

// The first node under `n` that shows a text field.
SObject* TurnedFieldNodeUnder(SObject* n) {
    for (SObject* c = n ? n->firstChild : nullptr; c; c = c->nextSibling) {
        if (c->TextField()) return c;
        if (SObject* inner = TurnedFieldNodeUnder(c)) return inner;
    }
    return nullptr;
}

// A movie of the DejaVu letter field whose document runs `body`, on a stage ready before its
// first frame runs the script; nothing drawn yet.
struct StagedFieldMovie {
    Movie m;
    CGBitmapCanvas canvas{nullptr, kStageWidth, kStageHeight, kCanvasPremultiplied32, 0};
    StageRenderer r{&m.host};
    bool made = false;
    explicit StagedFieldMovie(const dejavu::FreeTypeFace& ref, const std::string& body) {
        MovieSpec spec;
        spec.source = DocumentSource(body, "");
        spec.firstFrame = [&](swftest::SwfBuilder& b) { made = dejavu::AddFittedLetterField(b, ref, "f"); };
        if (!canvas.CreateBacking()) return;
        r.SetCanvas(&canvas);
        r.SetStageCamera(SRECT::Make(0, kStageWidth * 20, 0, kStageHeight * 20),
                         SRECT::Make(0, kStageWidth, 0, kStageHeight), 2, StageRenderer::kNoScale);
        m.Load(BuildMovie(spec));
    }
    SObject* FieldNode() { return TurnedFieldNodeUnder(m.movie.rootObject); }
};

TEST(TurnedFieldScriptMeasures, WidthsReadRightAfterATurnAreThoseOfTheTurnedDrawing) {
    dejavu::FreeTypeFace ref;
    if (!ref.face) GTEST_SKIP() << dejavu::kPath << " is not installed";
    const dejavu::AlignZonesFound zones;
    StagedFieldMovie s(ref, TraceChangeTrace(R"(        getlocal1
        pushbyte 30
        setproperty rotation
)"));
    ASSERT_TRUE(s.made);
    ASSERT_EQ(s.m.lines.size(), 2u) << (s.m.lines.empty() ? "" : s.m.lines.back());
    // Drawn turned: the field measures on the transformed path.
    s.r.UpdateScreen();
    SObject* placed = s.FieldNode();
    ASSERT_NE(placed, nullptr);
    EditText* f = placed->TextField();
    ASSERT_TRUE(f->TransformedTextPath());
    const std::string& upright = s.m.lines[0], &turnedAtOnce = s.m.lines[1];
    // Unfitted glyphs measure otherwise than fitted ones, or the test shows nothing.
    ASSERT_NE(upright, DrawnWidths(f));
    EXPECT_EQ(turnedAtOnce, DrawnWidths(f));
}

// A scroll set right after the turn is held to the limit of the turned drawing, and one set
// before the turn is brought back to it.
TEST(TurnedFieldScriptMeasures, AScrollIsHeldToTheLimitOfTheTurnedDrawing) {
    dejavu::FreeTypeFace ref;
    if (!ref.face) GTEST_SKIP() << dejavu::kPath << " is not installed";
    const dejavu::AlignZonesFound zones;
    const char kTurn[] = "        getlocal1\n        pushbyte 30\n        setproperty rotation\n";
    const char kScroll[] = "        getlocal1\n        pushshort 10000\n        setproperty scrollH\n";
    for (const bool scrollFirst : {false, true}) {
        SCOPED_TRACE(scrollFirst ? "scrolled, then turned" : "turned, then scrolled");
        StagedFieldMovie s(ref, std::string(R"(        getlocal0
        pushstring "f"
        callproperty getChildByName, 1
        coerce_a
        setlocal1
)") + (scrollFirst ? kScroll : kTurn) +
                                    (scrollFirst ? kTurn : kScroll) + R"(        findpropstrict trace
        getlocal1
        getproperty scrollH
        callpropvoid trace, 1
)");
        ASSERT_TRUE(s.made);
        ASSERT_EQ(s.m.lines.size(), 1u) << (s.m.lines.empty() ? "" : s.m.lines.back());
        s.r.UpdateScreen();
        SObject* placed = s.FieldNode();
        ASSERT_NE(placed, nullptr);
        EditText* f = placed->TextField();
        ASSERT_TRUE(f->TransformedTextPath());
        ASSERT_GT(f->GetMaxScrollH(), 0);
        EXPECT_EQ(f->scrollH, f->GetMaxScrollH());
        EXPECT_EQ(s.m.lines[0], std::to_string(f->GetMaxScrollH() / 20));
    }
}

// A new sprite at x = 200, turned 30 degrees, with `more` properties set, on the document, and
// the field moved into it.
std::string IntoTurnedSprite(const std::string& more) {
    return R"(        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        coerce_a
        setlocal2
        getlocal2
        pushbyte 30
        setproperty rotation
        getlocal2
        pushshort 200
        setproperty x
)" + more + R"(        getlocal0
        getlocal2
        callpropvoid addChild, 1
        getlocal2
        getlocal1
        callpropvoid addChild, 1
)";
}

// The field moved into a turned sprite whose surface does not exist yet, and read at once: a
// sprite cached as a bitmap holds the field turned with it, one placed in 3D holds it flat
// (upright) in its projected surface. Either way the widths read are those of the drawing.
TEST(TurnedFieldScriptMeasures, AFieldInATurnedSpriteReadsTheWidthsOfItsDrawingBeforeTheSurfaceExists) {
    dejavu::FreeTypeFace ref;
    if (!ref.face) GTEST_SKIP() << dejavu::kPath << " is not installed";
    const dejavu::AlignZonesFound zones;
    const struct {
        const char* name;
        const char* property;
        const char* push;
        bool turned;
    } cases[] = {{"cached as a bitmap", "cacheAsBitmap", "pushtrue", true}, {"placed in 3D", "z", "pushbyte 1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagedFieldMovie s(ref, TraceChangeTrace(IntoTurnedSprite(std::string("        getlocal2\n        ") + c.push +
                                                                  "\n        setproperty " + c.property + "\n")));
        ASSERT_TRUE(s.made);
        ASSERT_EQ(s.m.lines.size(), 2u) << (s.m.lines.empty() ? "" : s.m.lines.back());
        SObject* placed = s.FieldNode();
        ASSERT_NE(placed, nullptr);
        ASSERT_NE(placed->parent, nullptr);
        EXPECT_FALSE(placed->parent->HasActiveCachedSurface());
        s.r.UpdateScreen();
        EXPECT_TRUE(placed->parent->HasActiveCachedSurface());
        EditText* f = placed->TextField();
        EXPECT_EQ(f->TransformedTextPath(), c.turned);
        // Turned, the widths differ from the upright ones read first, or the case shows nothing.
        EXPECT_EQ(s.m.lines[0] == DrawnWidths(f), !c.turned);
        EXPECT_EQ(s.m.lines[1], DrawnWidths(f));
    }
}

}  // namespace
