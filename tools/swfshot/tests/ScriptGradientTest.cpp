// Gradients, paths and triangles drawn from script, through the render walk, against cairo
// drawing the same shapes with the same colour stops.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/ScriptFrames.h"

using kestrel_api_test::BuildMovie;
using kestrel_api_test::DocumentSource;
using kestrel_api_test::MovieSpec;

namespace {

// A shape in register 1, shown by the document; its graphics in register 2 and a Matrix in 3.
const char kPrologue[] = R"(        findpropstrict "kestrel.display"::Shape
        constructprop "kestrel.display"::Shape, 0
        coerce_a
        setlocal1
        getlocal0
        getlocal1
        callpropvoid addChild, 1
        getlocal1
        getproperty graphics
        coerce_a
        setlocal2
        findpropstrict "kestrel.geom"::Matrix
        constructprop "kestrel.geom"::Matrix, 0
        coerce_a
        setlocal3
)";

// Pushes the values in order, each as a double. std::to_string writes six decimals, so colours
// such as 16711680 and fractions such as 0.5 arrive exactly, while anything finer than a millionth
// is lost.
std::string Numbers(const std::vector<double>& values)
{
    std::string s;
    for (double v : values)
        s += "        pushdouble " + std::to_string(v) + "\n";
    return s;
}

// newarray takes as many values off the stack as it is told and keeps their order, so the count
// must match what Numbers pushed.
std::string Array(const std::vector<double>& values)
{
    return Numbers(values) + "        newarray " + std::to_string(values.size()) + "\n";
}

// Sets the Matrix in register 3 in place, with no rotation, so it has to stand before the
// GradientRect that reads that register. The gradient runs from tx to tx + w: Box(200, 100, 50,
// 20) covers x 50 to 250, which is why its reference is Linear(50, 250).
std::string Box(double w, double h, double tx, double ty)
{
    return "        getlocal3\n" + Numbers({w, h, 0, tx, ty}) + "        callpropvoid createGradientBox, 5\n";
}

// `arguments` is finished assembler text whose values cannot be counted here, so `count` must
// equal the number of values it leaves on the stack. One too many or too few would unbalance the
// call.
std::string Graphics(const std::string& method, const std::string& arguments, int count)
{
    return "        getlocal2\n" + arguments + "        callpropvoid " + method + ", " + std::to_string(count) + "\n";
}

// The text goes between the quotes unescaped, so it must not contain a quote itself.
std::string Str(const std::string& s) { return "        pushstring \"" + s + "\"\n"; }

// A gradient of the colours (ratios spread evenly, alphas 1) through the Matrix, then a rectangle.
std::string GradientRect(const char* type, const std::vector<double>& colours, const char* spread, double focal,
                         double x, double y, double w, double h)
{
    // beginGradientFill pairs alphas with colours by index, so this list must be as long as
    // `colours`.
    std::vector<double> ones(colours.size(), 1.0);
    // The eight arguments are type, colours, alphas, ratios, matrix, spread, interpolation and
    // focal point. The null stands in the place of the ratios, and the matrix is whatever Box last
    // wrote to register 3.
    return Graphics("beginGradientFill",
                    Str(type) + Array(colours) + Array(ones) + "        pushnull\n        getlocal3\n" + Str(spread) +
                        Str("rgb") + Numbers({focal}),
                    8) +
           Graphics("drawRect", Numbers({x, y, w, h}), 4) + Graphics("endFill", "", 0);
}

// A Vector.<int> or Vector.<Number> ("int" or "double") of the values, left on the stack.
std::string VectorOf(const char* kind, const std::vector<double>& values)
{
    // Starts with an empty vector. For each element dup keeps a reference underneath, since
    // setproperty consumes the object, the index and the value; the vector is therefore still on
    // the stack at the end. Writing at an index equal to the length grows the vector by one, so
    // the elements must go in ascending order without gaps.
    std::string s = std::string("        getlex \"__AS3__.vec\"::Vector$") + kind + "\n        construct 0\n";
    for (size_t i = 0; i < values.size(); ++i)
        s += "        dup\n        pushint " + std::to_string(i) + "\n" + Numbers({values[i]}) +
             "        setproperty MultinameL([PackageNamespace(\"\")])\n";
    return s;
}

// The reference: a white canvas of the stage's size that `paint` draws into.
std::vector<uint32_t> Cairo(const std::function<void(cairo_t*)>& paint)
{
    // ARGB32 pixels are 32-bit words with alpha in the top byte and premultiplied colour. Painting
    // white first makes the whole surface opaque, so premultiplying changes nothing and the words
    // compare directly with the player's.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kStageWidth, kStageHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    paint(cr);
    cairo_destroy(cr);
    // Pending drawing must reach memory before the pixels are read directly.
    cairo_surface_flush(surface);
    std::vector<uint32_t> out(size_t(kStageWidth) * kStageHeight);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Cairo chooses the row length in bytes and may pad it, so rows are copied one by one into a
    // buffer without gaps. The copy has to finish before the surface is destroyed, because the
    // surface owns the data.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kStageHeight; ++y)
        std::copy_n(reinterpret_cast<const uint32_t*>(data + y * stride), kStageWidth, &out[size_t(y) * kStageWidth]);
    cairo_surface_destroy(surface);
    return out;
}

// Splits 0xRRGGBB into cairo's 0 to 1 range: 0xFF0000 gives 1, 0, 0.
void Stop(cairo_pattern_t* p, double offset, uint32_t rgb, double alpha = 1)
{
    cairo_pattern_add_color_stop_rgba(p, offset, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                                      (rgb & 0xFF) / 255.0, alpha);
}

// Paints `pattern` (taken) over the rectangle.
std::function<void(cairo_t*)> PatternRect(cairo_pattern_t* pattern, cairo_extend_t extend, double x, double y,
                                          double w, double h)
{
    // Only the pointer is captured, and the call releases the pattern, so the returned function
    // may run once only; Compare calls it exactly once. The release is fine right after the fill
    // because the context holds its own reference to its source.
    return [=](cairo_t* cr) {
        cairo_pattern_set_extend(pattern, extend);
        cairo_set_source(cr, pattern);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
        cairo_pattern_destroy(pattern);
    };
}

// Stops are spread evenly from 0 to 1: three colours land at 0, 0.5 and 1. At least two are
// needed, since the spacing divides by the count less one. Both ends have y 0, so the colour
// depends on x alone.
cairo_pattern_t* Linear(double x0, double x1, const std::vector<uint32_t>& colours)
{
    cairo_pattern_t* p = cairo_pattern_create_linear(x0, 0, x1, 0);
    for (size_t i = 0; i < colours.size(); ++i)
        Stop(p, double(i) / double(colours.size() - 1), colours[i]);
    return p;
}

// The inner circle has radius 0 and sits at the focal point (fx, cy), the outer one is centred on
// (cx, cy). A script focal value of 0.5 with radius 100 moves the focus 50 to the right, hence fx
// 150 for a centre of 100. Needs at least two colours, as Linear does.
cairo_pattern_t* Radial(double fx, double cx, double cy, double r, const std::vector<uint32_t>& colours)
{
    cairo_pattern_t* p = cairo_pattern_create_radial(fx, cy, 0, cx, cy, r);
    for (size_t i = 0; i < colours.size(); ++i)
        Stop(p, double(i) / double(colours.size() - 1), colours[i]);
    return p;
}

// Compares alpha and the three colours byte by byte and returns the largest gap, not the sum:
// 0xFFFF0000 against 0xFFFA0300 gives 5. The casts to int come before the subtraction, as unsigned
// values would wrap when b is the larger.
int ChannelDifference(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return worst;
}

// One comparison: `script` runs after kPrologue and relies on its registers, and `reference` must
// paint the same shape on the white canvas.
struct Golden {
    const char* what;
    std::string script;
    std::function<void(cairo_t*)> reference;
    int tolerance; // the largest difference of one channel allowed
};

// Compares every pixel at least two pixels away from the edge of what the reference painted on
// the white stage (anti-aliasing is the rasterizer's own).
void Compare(const Golden& g)
{
    MovieSpec spec;
    spec.source = DocumentSource(kPrologue + g.script);
    swfshot::FramePlayer player;
    std::string error;
    ASSERT_TRUE(player.Load(BuildMovie(spec), 1.0, &error)) << g.what << ": " << error;
    player.RenderAll();
    EXPECT_TRUE(player.Trace().empty()) << g.what << ": " << player.Trace().front();
    // Both buffers are indexed below with kStageWidth as the row length, so a frame of another
    // width must stop the test here.
    ASSERT_EQ(player.Width(), kStageWidth);
    std::vector<uint32_t> ours = player.Pixels();
    std::vector<uint32_t> theirs = Cairo(g.reference);
    int worst = 0, wx = 0, wy = 0;
    // Two pixels are left out on each side so that the 5 x 5 neighbourhood read below stays inside
    // the buffer.
    for (int y = 2; y < kStageHeight - 2; ++y)
        for (int x = 2; x < kStageWidth - 2; ++x) {
            const uint32_t ref = theirs[size_t(y) * kStageWidth + x];
            // A pixel counts as edge when any neighbour within two pixels differs from it in being
            // white or not, so both sides of an outline are skipped. For a rectangle ending at x =
            // 300 these are columns 298 to 301; 297 and 302 are compared again.
            bool edge = false;
            for (int dy = -2; dy <= 2 && !edge; ++dy)
                for (int dx = -2; dx <= 2 && !edge; ++dx) {
                    const uint32_t n = theirs[size_t(y + dy) * kStageWidth + x + dx];
                    edge = (n == 0xFFFFFFFFu) != (ref == 0xFFFFFFFFu);
                }
            if (edge)
                continue;
            const int d = ChannelDifference(ours[size_t(y) * kStageWidth + x], ref);
            // Strictly greater keeps the first pixel, in row order, that reaches the worst
            // difference.
            if (d > worst) {
                worst = d;
                wx = x;
                wy = y;
            }
        }
    // One expectation after the loops gives a single message with the worst place, where a check
    // per pixel could print thousands.
    EXPECT_LE(worst, g.tolerance) << g.what << ": worst at " << wx << ", " << wy << std::hex << " ours "
                                  << ours[size_t(wy) * kStageWidth + wx] << " cairo " << theirs[size_t(wy) * kStageWidth + wx];
}

// The rectangles reach beyond the gradient box where the spread mode has to show. In the padded
// linear case the box covers x 50 to 250 of a rectangle 300 wide, so both ends show the padding;
// the reflected and repeated ones run a box of 100 across 400, four spans each.
TEST(ScriptGradient, GradientsMatchCairo)
{
    const uint32_t red = 0xFF0000, blue = 0x0000FF, green = 0x00FF00;
    // The rasterizer's colour ramp has 256 steps and its own rounding: a few levels per channel.
    const int linearTolerance = 6;
    // Radial gradients also approximate the distance per pixel.
    const int radialTolerance = 10;
    const Golden cases[] = {
        {"linear, padded",
         Box(200, 100, 50, 20) + GradientRect("linear", {double(red), double(blue)}, "pad", 0, 0, 0, 300, 150),
         PatternRect(Linear(50, 250, {red, blue}), CAIRO_EXTEND_PAD, 0, 0, 300, 150), linearTolerance},
        {"linear, three colours, reflected",
         Box(100, 100, 0, 0) +
             GradientRect("linear", {double(red), double(green), double(blue)}, "reflect", 0, 0, 0, 400, 100),
         PatternRect(Linear(0, 100, {red, green, blue}), CAIRO_EXTEND_REFLECT, 0, 0, 400, 100), linearTolerance},
        {"linear, repeated",
         Box(100, 100, 0, 0) + GradientRect("linear", {double(red), double(blue)}, "repeat", 0, 0, 0, 400, 100),
         PatternRect(Linear(0, 100, {red, blue}), CAIRO_EXTEND_REPEAT, 0, 0, 400, 100), linearTolerance},
        {"radial",
         Box(200, 200, 0, 0) + GradientRect("radial", {double(red), double(blue)}, "pad", 0, 0, 0, 300, 300),
         PatternRect(Radial(100, 100, 100, 100, {red, blue}), CAIRO_EXTEND_PAD, 0, 0, 300, 300), radialTolerance},
        {"radial with a focal point",
         Box(200, 200, 0, 0) + GradientRect("radial", {double(red), double(blue)}, "pad", 0.5, 0, 0, 200, 200),
         PatternRect(Radial(150, 100, 100, 100, {red, blue}), CAIRO_EXTEND_PAD, 0, 0, 200, 200), radialTolerance},
    };
    // Compare returns early when a movie does not load, and the remaining cases still run.
    for (const Golden& g : cases)
        Compare(g);
}

// A red polygon of (x, y) pairs, filled unless `fill` is false (then left as the current path).
std::function<void(cairo_t*)> RedPolygon(std::vector<double> points, bool fill = true)
{
    // The points are captured by value because the function outlives this call.
    return [points, fill](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 0, 0);
        // Takes the numbers in pairs, and a single one left at the end is ignored. The first pair
        // starts the path and the others draw lines to it; both cairo functions have the same
        // signature, so either can be picked in place.
        for (size_t i = 0; i + 1 < points.size(); i += 2)
            (i ? cairo_line_to : cairo_move_to)(cr, points[i], points[i + 1]);
        cairo_close_path(cr);
        if (fill)
            cairo_fill(cr);
    };
}

// The fills are one flat colour, so away from the edges no rounding is involved and a tolerance of
// 0 holds. In the third case the square has vertices 0 to 3, so the triangle 7, 8, 9000 must
// vanish without disturbing 0, 1, 2. In the last, the first three commands use up all six numbers,
// and the commands after them find none, yet the triangle drawn so far is still filled.
TEST(ScriptGradient, PathsAndTrianglesMatchCairo)
{
    const std::string red = Graphics("beginFill", Numbers({double(0xFF0000)}), 1);
    // Vertices 0 to 3 run round the square from its top left corner, so 0, 1, 2 and 0, 2, 3 are
    // its two halves along one diagonal.
    const std::string square = VectorOf("double", {10, 10, 110, 10, 110, 110, 10, 110});
    const Golden cases[] = {
        {"a path of a triangle and a curve",
         red + Graphics("drawPath",
                        VectorOf("int", {1, 2, 2, 2, 1, 3}) +
                            VectorOf("double", {10, 10, 200, 10, 10, 200, 10, 10, 300, 300, 400, 100, 500, 300}),
                        2) +
             Graphics("endFill", "", 0),
         [](cairo_t* cr) {
             // Runs the returned function at once with fill off: it sets the red source and leaves
             // the closed triangle as the current path, so one fill at the end paints both
             // figures.
             RedPolygon({10, 10, 200, 10, 10, 200}, false)(cr);
             // Starts a second figure without dropping the first. A quadratic becomes a cubic
             // whose control points lie two thirds of the way from each end to the quadratic's
             // own, here about (366.7, 166.7) and (433.3, 166.7).
             cairo_move_to(cr, 300, 300);
             // The quadratic (400, 100) -> (500, 300) as a cubic.
             cairo_curve_to(cr, 300 + 2.0 / 3 * 100, 300 + 2.0 / 3 * -200, 500 + 2.0 / 3 * -100, 300 + 2.0 / 3 * -200,
                            500, 300);
             cairo_close_path(cr);
             cairo_fill(cr);
         },
         0},
        {"two triangles by index make a square",
         red + Graphics("drawTriangles", square + VectorOf("int", {0, 1, 2, 0, 2, 3}), 2) +
             Graphics("endFill", "", 0),
         RedPolygon({10, 10, 110, 10, 110, 110, 10, 110}),
         0},
        {"indices past the vertices draw nothing of their own",
         red + Graphics("drawTriangles", square + VectorOf("int", {0, 1, 2, 7, 8, 9000}), 2) +
             Graphics("endFill", "", 0),
         RedPolygon({10, 10, 110, 10, 110, 110}),
         0},
        {"commands past the data stop where it ends",
         red + Graphics("drawPath", VectorOf("int", {1, 2, 2, 6, 3, 2}) + VectorOf("double", {10, 10, 200, 10, 10, 200}),
                        2) +
             Graphics("endFill", "", 0),
         RedPolygon({10, 10, 200, 10, 10, 200}),
         0},
    };
    for (const Golden& g : cases)
        Compare(g);
}

} // namespace
