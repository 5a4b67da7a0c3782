// Bounds of objects turned in 3D: measured for the stage they are where they show, the
// projection of their content rather than of their rectangle's corners.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/StageRenderer.h"

using namespace kestrel_api_test;

namespace {

constexpr int32_t kStageWidth = 550, kStageHeight = 400;  // the test movies' stage, in pixels

std::string Draw(const char* method, std::vector<int> numbers) {
    std::string s = "        getlocal0\n        getproperty s\n        getproperty graphics\n";
    for (int n : numbers) s += "        pushint " + std::to_string(n) + "\n";
    return s + "        callpropvoid " + method + ", " + std::to_string(numbers.size()) + "\n";
}

std::string SetOfS(const char* property, int value) {
    return "        getlocal0\n        getproperty s\n        pushint " + std::to_string(value) +
           "\n        setproperty " + property + "\n";
}

TEST(DisplayBounds, AnObjectTurnedAboutItsXAxisIsMeasuredByItsProjection) {
    // A diamond of 100 x 100 pixels turned 60 degrees about its x axis: its top corner stays in
    // the stage's plane, the rest turns out of it. Each frame traces its bounds on the stage.
    const std::string ctor =
        "        getlocal0\n        findpropstrict \"kestrel.display\"::Shape\n"
        "        constructprop \"kestrel.display\"::Shape, 0\n        setproperty s\n" +
        Draw("beginFill", {255}) + Draw("moveTo", {50, 0}) + Draw("lineTo", {100, 50}) + Draw("lineTo", {50, 100}) +
        Draw("lineTo", {0, 50}) + Draw("lineTo", {50, 0}) + SetOfS("x", 225) + SetOfS("y", 150) +
        SetOfS("rotationX", 60) +
        "        getlocal0\n        getlocal0\n        getproperty s\n"
        "        callpropvoid addChild, 1\n"
        "        getlocal0\n        pushstring \"enterFrame\"\n        getlocal0\n"
        "        getproperty measure\n        callpropvoid addEventListener, 2\n";
    const std::string members =
        "    var s\n"
        "    method measure(e:*) : void {\n        getlocal0\n        pushscope\n"
        "        getlocal0\n        getproperty s\n        getlocal0\n        getproperty stage\n"
        "        callproperty getBounds, 1\n        setlocal2\n        findpropstrict trace\n"
        "        getlocal2\n        getproperty width\n        getlocal2\n"
        "        getproperty height\n        callpropvoid trace, 2\n        returnvoid\n    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 2;
    Movie m(BuildMovie(spec));
    ASSERT_TRUE(m.lines.empty()) << m.lines.front();
    // Drawn once, so that the turned object has its projection.
    CGBitmapCanvas canvas(nullptr, kStageWidth, kStageHeight, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(canvas.CreateBacking());
    StageRenderer r(&m.host);
    r.SetCanvas(&canvas);
    r.SetStageCamera(SRECT::Make(0, kStageWidth * 20, 0, kStageHeight * 20),
                     SRECT::Make(0, kStageWidth, 0, kStageHeight), 2, StageRenderer::kExactFit);
    r.UpdateScreen();
    m.Frame();
    ASSERT_EQ(1u, m.lines.size());
    std::istringstream read(m.lines[0]);
    double width = 0, height = 0;
    read >> width >> height;
    // Foreshortened to about half its height. Its widest points, the side corners halfway
    // down, come nearer the viewer than the stage's plane and show wider than 100 pixels, yet
    // less wide than its rectangle's bottom edge, which comes twice as near (about 120).
    EXPECT_GT(height, 30) << m.lines[0];
    EXPECT_LT(height, 70) << m.lines[0];
    EXPECT_GT(width, 101) << m.lines[0];
    EXPECT_LT(width, 115) << m.lines[0];
}

}  // namespace
