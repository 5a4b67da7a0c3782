// A field of an ActionScript 3 movie turned by its script, which reads the field's measures
// in the same frame, before the field was ever drawn: the width and line metrics it reads are
// those of the turned drawing (DejaVu Sans letters under advanced anti-aliasing, fitted to
// pixels upright and unfitted once turned), not the upright layout's.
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

TEST(TurnedFieldScriptMeasures, WidthsReadRightAfterATurnAreThoseOfTheTurnedDrawing) {
    dejavu::FreeTypeFace ref;
    if (!ref.face) GTEST_SKIP() << dejavu::kPath << " is not installed";
    const dejavu::AlignZonesFound zones;
    MovieSpec spec;
    spec.source = DocumentSource(std::string(R"(        getlocal0
        pushstring "f"
        callproperty getChildByName, 1
        coerce_a
        setlocal1
)") + kTraceWidths + R"(        getlocal1
        pushbyte 30
        setproperty rotation
)" + kTraceWidths,
                                 "");
    bool made = false;
    spec.firstFrame = [&](swftest::SwfBuilder& b) { made = dejavu::AddFittedLetterField(b, ref, "f"); };
    // The stage is ready before the movie's first frame runs its script.
    Movie m;
    CGBitmapCanvas canvas(nullptr, kStageWidth, kStageHeight, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(canvas.CreateBacking());
    StageRenderer r(&m.host);
    r.SetCanvas(&canvas);
    r.SetStageCamera(SRECT::Make(0, kStageWidth * 20, 0, kStageHeight * 20),
                     SRECT::Make(0, kStageWidth, 0, kStageHeight), 2, StageRenderer::kNoScale);
    m.Load(BuildMovie(spec));
    ASSERT_TRUE(made);
    ASSERT_EQ(m.lines.size(), 2u) << (m.lines.empty() ? "" : m.lines.back());
    // Drawn turned: the field measures on the transformed path.
    r.UpdateScreen();
    SObject* placed = m.movie.rootObject ? m.movie.rootObject->ChildAtDepth(1) : nullptr;
    EditText* f = placed ? placed->TextField() : nullptr;
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->TransformedTextPath());
    int32_t end = 0;
    const double x = f->MeasureLine(0, 0, &end, false);
    std::ostringstream drawn;
    drawn << double(f->GetTextWidth()) / 20 << " " << std::max(0.0, double(end) - x) / 20;
    const std::string& upright = m.lines[0], &turnedAtOnce = m.lines[1];
    // Unfitted glyphs measure otherwise than fitted ones, or the test shows nothing.
    ASSERT_NE(upright, drawn.str());
    EXPECT_EQ(turnedAtOnce, drawn.str());
}

}  // namespace
