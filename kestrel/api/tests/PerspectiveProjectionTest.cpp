// The 3D side of display objects from script: rotationZ and scaleZ, and the perspective a
// display object is seen through (PerspectiveProjection), alone and bound to a node, with
// its checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentMovie.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/render/SObject.h"

using namespace kestrel_api_test;
using namespace kestrel_api_test::bitmap_script;

namespace {

std::string NewProjection(int reg) { return Store(reg, Construct("\"kestrel.geom\"::PerspectiveProjection", "", 0)); }
std::string Projection(int reg) { return Get(reg, "transform") + "        getproperty perspectiveProjection\n"; }
std::string TraceCentre(const std::string& point)
{
    return "        findpropstrict trace\n" + point + "        getproperty x\n" + point + "        getproperty y\n" +
           "        callpropvoid trace, 2\n";
}

double Num(const std::string& s) { return std::stod(s); }

TEST(PerspectiveProjection, ValuesRoundTrip)
{
    const std::string body =
        NewProjection(1) + Trace(Get(1, "fieldOfView")) + Trace(Get(1, "focalLength")) +
        TraceCentre(Get(1, "projectionCenter")) +
        // 90 degrees sees half the viewport (250 pixels) at 250.
        Set(1, "fieldOfView", bitmap_script::Num(90)) + Trace(Get(1, "focalLength")) +
        Set(1, "fieldOfView", bitmap_script::Num(179.9)) + Trace(Get(1, "fieldOfView")) +
        // A focal length of 1 is a field of view just below 180.
        Set(1, "focalLength", bitmap_script::Num(1)) + Trace(Get(1, "fieldOfView")) +
        Set(1, "focalLength", bitmap_script::Num(500)) + Trace(Get(1, "focalLength")) +
        Set(1, "projectionCenter", Pt(10.1, -20)) + TraceCentre(Get(1, "projectionCenter"));
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 8u) << (lines.empty() ? "" : lines.back());
    EXPECT_NEAR(Num(lines[0]), 55, 1e-12);
    EXPECT_NEAR(Num(lines[1]), 250 / std::tan(27.5 * kDegrees), 1e-3);
    EXPECT_EQ(lines[2], "250 250");
    EXPECT_NEAR(Num(lines[3]), 250, 1e-4);
    EXPECT_NEAR(Num(lines[4]), 179.9, 1e-9);
    EXPECT_NEAR(Num(lines[5]), 2 * std::atan(250.0) / kDegrees, 1e-6);
    EXPECT_LT(Num(lines[5]), 180);
    EXPECT_NEAR(Num(lines[6]), 500, 1e-3);
    // Narrowed to single precision.
    EXPECT_EQ(Num(lines[7].substr(0, lines[7].find(' '))), double(10.1f));
    EXPECT_EQ(lines[7].substr(lines[7].find(' ') + 1), "-20");
}

TEST(PerspectiveProjection, BadValuesThrow)
{
    const std::string fov = "ArgumentError: Error #2182: Invalid fieldOfView value.  The value must be greater than 0 "
                            "and less than 180.";
    struct Case {
        const char* property;
        std::string value;
        std::string expected;
    } cases[] = {
        {"fieldOfView", bitmap_script::Num(0), fov},
        {"fieldOfView", bitmap_script::Num(180), fov},
        {"fieldOfView", bitmap_script::Num(-5), fov},
        {"fieldOfView", "        pushnan\n", fov},
        {"focalLength", bitmap_script::Num(0), "ArgumentError: Error #2186: Invalid focalLength 0."},
        {"focalLength", bitmap_script::Num(-1), "ArgumentError: Error #2186: Invalid focalLength -1."},
        {"focalLength", "        pushnan\n", "ArgumentError: Error #2186: Invalid focalLength NaN."},
        {"focalLength", "        getlex Infinity\n", "ArgumentError: Error #2186: Invalid focalLength Infinity."},
        {"projectionCenter", Null(), "TypeError: Error #2007: Parameter point must be non-null."},
    };
    for (const Case& c : cases) {
        // Uncaught, the error is reported and the constructor goes no further.
        const std::vector<std::string> lines =
            Play(NewProjection(1) + Set(1, c.property, c.value) + Trace(Str("after")));
        ASSERT_FALSE(lines.empty()) << c.property;
        EXPECT_EQ(lines[0].substr(0, c.expected.size()), c.expected) << c.property << " " << c.value;
        EXPECT_EQ(lines.back(), "\tat Main()") << c.property << " " << c.value;
    }
}

TEST(PerspectiveProjection, RotationZAndScaleZ)
{
    const std::string body = Shape(1) + Trace(Get(1, "rotationZ")) + Trace(Get(1, "scaleZ")) + Trace(Get(1, "z")) +
                             // The 2D turn is rotationZ only once the object is 3D.
                             Set(1, "rotation", bitmap_script::Num(30)) + Trace(Get(1, "rotationZ")) +
                             Set(1, "z", bitmap_script::Num(0)) + Trace(Get(1, "rotationZ")) +
                             Set(1, "rotationZ", bitmap_script::Num(-100)) + Trace(Get(1, "rotation")) +
                             Set(1, "scaleZ", bitmap_script::Num(0)) + Trace(Get(1, "scaleZ")) +
                             Set(1, "scaleZ", bitmap_script::Num(2.5)) + Trace(Get(1, "scaleZ")) +
                             Set(1, "scaleZ", "        pushnan\n") + Trace(Get(1, "scaleZ"));
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 9u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "1");
    EXPECT_EQ(lines[2], "0");
    EXPECT_EQ(lines[3], "0");
    EXPECT_NEAR(Num(lines[4]), 30, 1e-9);
    EXPECT_NEAR(Num(lines[5]), -100, 1e-9);
    EXPECT_EQ(Num(lines[6]), 1.175494351e-36);
    EXPECT_EQ(lines[7], "2.5");
    EXPECT_EQ(Num(lines[8]), 1.175494351e-36);
}

// NaN turns, moves and scales a 3D object to 0, and a 3D object's scales stop short of 0; a
// NaN turn still makes a flat object 3D. A flat object takes a scale of 0 as it is.
TEST(PerspectiveProjection, NaNAndZeroOnA3DObject)
{
    const std::string nan = "        pushnan\n";
    const std::string body = Shape(1) + Set(1, "scaleX", bitmap_script::Num(0)) + Trace(Get(1, "scaleX")) +
                             Set(1, "scaleX", bitmap_script::Num(1)) + Set(1, "rotation", bitmap_script::Num(30)) +
                             Set(1, "rotationX", nan) + Trace(Get(1, "rotationX")) + Trace(Get(1, "rotationZ")) +
                             Set(1, "z", bitmap_script::Num(5)) + Set(1, "z", nan) + Trace(Get(1, "z")) +
                             Set(1, "rotationY", bitmap_script::Num(10)) + Set(1, "rotationY", nan) +
                             Trace(Get(1, "rotationY")) + Set(1, "rotationZ", nan) + Trace(Get(1, "rotation")) +
                             Set(1, "rotation", bitmap_script::Num(20)) + Set(1, "rotation", nan) +
                             Trace(Get(1, "rotation")) + Set(1, "scaleX", bitmap_script::Num(0)) +
                             Trace(Get(1, "scaleX")) + Set(1, "scaleY", nan) + Trace(Get(1, "scaleY"));
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 9u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "0");
    EXPECT_NEAR(Num(lines[2]), 30, 1e-9);
    EXPECT_EQ(lines[3], "0");
    EXPECT_EQ(lines[4], "0");
    EXPECT_NEAR(Num(lines[5]), 0, 1e-9);
    EXPECT_NEAR(Num(lines[6]), 0, 1e-9);
    EXPECT_EQ(Num(lines[7]), 1.175494351e-36);
    EXPECT_EQ(Num(lines[8]), 1.175494351e-36);
}

// A NaN width leaves a flat object's size alone and makes a 3D object's 0.
TEST(PerspectiveProjection, NaNSizeOfA3DObjectIsZero)
{
    const std::string nan = "        pushnan\n";
    const std::string graphics = Get(1, "graphics");
    const std::string body = Shape(1) + graphics + "        pushbyte 0\n        callpropvoid beginFill, 1\n" + graphics +
                             bitmap_script::Num(0) + bitmap_script::Num(0) + bitmap_script::Num(100) +
                             bitmap_script::Num(50) + "        callpropvoid drawRect, 4\n" + Set(1, "width", nan) +
                             Trace(Get(1, "width")) + Set(1, "z", bitmap_script::Num(0)) + Set(1, "width", nan) +
                             Trace(Get(1, "width")) + Trace(Get(1, "height"));
    EXPECT_EQ(Play(body), (std::vector<std::string>{"100", "0", "50"}));
}

// The document (a movie's root) has a default perspective centred on its stage; another
// object has none until one is given. A given projection is copied onto the node; a bound
// one writes the node's, and keeps its last values once the node lets go of it.
TEST(PerspectiveProjection, DisplayObjectsTakeAndBindProjections)
{
    const std::string body =
        Shape(1) + Trace(Projection(1)) + Store(2, Projection(0)) + Trace(Get(2, "fieldOfView")) +
        TraceCentre(Get(2, "projectionCenter")) +
        // Given to the shape: a copy, the given object stays its own.
        NewProjection(3) + Set(3, "fieldOfView", bitmap_script::Num(90)) +
        Set(3, "projectionCenter", Pt(100, 50)) + Local("getlocal", 1) + "        getproperty transform\n" +
        Local("getlocal", 3) + "        setproperty perspectiveProjection\n" +
        Set(3, "fieldOfView", bitmap_script::Num(20)) + Trace(Projection(1) + "        getproperty fieldOfView\n") +
        TraceCentre(Projection(1) + "        getproperty projectionCenter\n") +
        // Bound to the document: its values go to the node.
        Set(2, "fieldOfView", bitmap_script::Num(70)) + Set(2, "projectionCenter", Pt(12, 34)) +
        Trace(Projection(0) + "        getproperty fieldOfView\n") +
        // Null takes the shape's away.
        Local("getlocal", 1) + "        getproperty transform\n" + Null() +
        "        setproperty perspectiveProjection\n" + Trace(Projection(1));
    MovieSpec spec;
    spec.source = DocumentSource(body);
    // The stage the player shows the movie on: projections span its width.
    Movie m;
    m.host.stageRect = SRECT::Make(0, 550 * 20, 0, 400 * 20);
    m.Load(BuildMovie(spec));
    const std::vector<std::string>& lines = m.lines;
    ASSERT_EQ(lines.size(), 7u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[0], "null");
    EXPECT_NEAR(Num(lines[1]), 55, 1e-4);
    EXPECT_EQ(lines[2], "275 200"); // the builder's 550 by 400 stage
    EXPECT_NEAR(Num(lines[3]), 90, 1e-4);
    EXPECT_EQ(lines[4], "100 50");
    EXPECT_NEAR(Num(lines[5]), 70, 1e-4);
    EXPECT_EQ(lines[6], "null");
    // The node's own record: centre in twips, focal length over half the stage's width.
    SObject* document = m.host.Root()->firstChild;
    ASSERT_NE(document, nullptr);
    const PerspectiveProjection* own = document->Aux().projection.get();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->centerX, 12 * 20);
    EXPECT_EQ(own->centerY, 34 * 20);
    EXPECT_NEAR(own->focalLength, 275 / std::tan(35 * kDegrees), 1e-3);
    EXPECT_TRUE(document->flags & SObject::kChanged);
}

// A bound projection whose object had its perspective taken away speaks for itself again: a
// change is its own and gives the object no perspective back.
TEST(PerspectiveProjection, AProjectionWhoseObjectLostItsPerspectiveKeepsItsChanges)
{
    const std::string body =
        Shape(1) + NewProjection(3) + Set(3, "fieldOfView", bitmap_script::Num(90)) + Local("getlocal", 1) +
        "        getproperty transform\n" + Local("getlocal", 3) + "        setproperty perspectiveProjection\n" +
        Store(2, Projection(1)) + Local("getlocal", 1) + "        getproperty transform\n" + Null() +
        "        setproperty perspectiveProjection\n" + Set(2, "fieldOfView", bitmap_script::Num(30)) +
        Set(2, "projectionCenter", Pt(7, 8)) + Trace(Projection(1)) + Trace(Get(2, "fieldOfView")) +
        TraceCentre(Get(2, "projectionCenter"));
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[0], "null");
    EXPECT_NEAR(Num(lines[1]), 30, 1e-4);
    EXPECT_EQ(lines[2], "7 8");
}

// A flat transform handed to another object brings its perspective along, as a copy: a later
// change of the first object's projection is not the second's. One without a perspective
// leaves the other's as it was.
TEST(PerspectiveProjection, ATransformGivenToAnotherObjectBringsItsProjection)
{
    auto give = [](int from, int to) {
        return Local("getlocal", to) + Local("getlocal", from) + "        getproperty transform\n" +
               "        setproperty transform\n";
    };
    const std::string body =
        Shape(1) + Shape(2) + Shape(4) + NewProjection(3) + Set(3, "fieldOfView", bitmap_script::Num(90)) +
        Local("getlocal", 1) + "        getproperty transform\n" + Local("getlocal", 3) +
        "        setproperty perspectiveProjection\n" + give(1, 2) +
        Trace(Projection(2) + "        getproperty fieldOfView\n") +
        Projection(1) + bitmap_script::Num(20) + "        setproperty fieldOfView\n" +
        Trace(Projection(2) + "        getproperty fieldOfView\n") + give(4, 2) +
        Trace(Projection(2) + "        getproperty fieldOfView\n") + Trace(Projection(4));
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 4u) << (lines.empty() ? "" : lines.back());
    EXPECT_NEAR(Num(lines[0]), 90, 1e-4);
    EXPECT_NEAR(Num(lines[1]), 90, 1e-4);
    EXPECT_NEAR(Num(lines[2]), 90, 1e-4);
    EXPECT_EQ(lines[3], "null");
}

// A projection read from an object keeps its last values once the object has left the list
// and a collection ran.
TEST(PerspectiveProjection, ABoundProjectionOutlivesItsObject)
{
    const std::string ctor =
        Shape(1) + NewProjection(3) + Set(3, "fieldOfView", bitmap_script::Num(90)) +
        Set(3, "projectionCenter", Pt(100, 50)) + Local("getlocal", 1) + "        getproperty transform\n" +
        Local("getlocal", 3) + "        setproperty perspectiveProjection\n" + "        getlocal0\n" + Projection(1) +
        "        setproperty held\n" + "        getlocal0\n" + Local("getlocal", 1) +
        "        callpropvoid removeChild, 1\n" +
        "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty later\n"
        "        callpropvoid addFrameScript, 2\n";
    const std::string held = "        getlocal0\n        getproperty held\n";
    const std::string later = "    var held:*\n    method later() : void {\n        getlocal0\n        pushscope\n" +
                              Trace(held + "        getproperty fieldOfView\n") +
                              TraceCentre(held + "        getproperty projectionCenter\n") + "        returnvoid\n    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, later);
    spec.frames = 2;
    const std::vector<std::string> lines = PlayWithCollectionBetweenFrames(BuildMovie(spec));
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines.back());
    EXPECT_NEAR(Num(lines[0]), 90, 1e-4);
    EXPECT_EQ(lines[1], "100 50");
}

} // namespace
