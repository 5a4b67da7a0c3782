// Matrix3D, Vector3D and Utils3D from script, checked against a double-precision 4 x 4
// computation of the test's own (points as row vectors, A then B is A x B) and closed forms;
// and transform.matrix3D of display objects.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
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

constexpr double kPi = 3.14159265358979323846;

using M4 = std::array<double, 16>;

// Elements run row by row, m[4 * row + column], in the order rawData lists them, so a reference
// and a traced matrix compare index by index. The translation sits in the last row, at 12, 13 and
// 14.
M4 Identity4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The left operand acts on a point first. Mul(Translation(10, 20, 30), Rotation(90, z)) takes the
// origin to (10, 20, 30) and then turns it to (-20, 10, 30); with the operands exchanged the
// origin ends at (10, 20, 30).
M4 Mul(const M4& a, const M4& b) {
    // The braces zero the result, which the inner loop needs because it adds into each element.
    M4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
    return r;
}

M4 Translation(double x, double y, double z) {
    M4 m = Identity4();
    // A point is a row (x, y, z, 1) on the left of the matrix, so its 1 picks up this last row and
    // adds it unchanged.
    m[12] = x, m[13] = y, m[14] = z;
    return m;
}

M4 Scaling(double x, double y, double z) {
    M4 m = Identity4();
    m[0] = x, m[5] = y, m[10] = z;
    return m;
}

// Rows are the images of the axes, each turned by Rodrigues' vector formula.
M4 Rotation(double degrees, std::array<double, 3> k) {
    // k is a copy, so scaling it leaves the caller's axis alone. The formula below holds for a
    // unit vector, and the axis must not be all zeros, since its length is the divisor.
    const double len = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    for (double& v : k) v /= len;
    const double c = std::cos(degrees * kDegrees), s = std::sin(degrees * kDegrees);
    M4 m = Identity4();
    for (int i = 0; i < 3; ++i) {
        std::array<double, 3> v{};
        v[i] = 1;
        const std::array<double, 3> cross = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2],
                                             k[0] * v[1] - k[1] * v[0]};
        // v is the unit vector of axis i, so the dot product of k and v is just the component
        // k[i].
        const double dot = k[i];
        // For 90 degrees about z, c is 0 and s is 1, so row 0 becomes the cross product (0, 1, 0)
        // and row 1 becomes (-1, 0, 0): x turns toward y, and y toward minus x.
        for (int j = 0; j < 3; ++j) m[4 * i + j] = v[j] * c + cross[j] * s + k[j] * dot * (1 - c);
    }
    return m;
}

double Det(const M4& m) {
    // Laplace along the first row, 3 x 3 minors by Sarrus.
    auto minor = [&](int col) {
        double a[9];
        int n = 0;
        // Row 0 is the row being expanded, so the rows start at 1. Leaving out one column of four
        // gives exactly the nine values a has room for, stored row by row.
        for (int r = 1; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (c != col) a[n++] = m[4 * r + c];
        return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
               a[2] * (a[3] * a[7] - a[4] * a[6]);
    };
    // The signs alternate along the row. For Scaling(2, 3, 4) minor(0) is 3 * 4 * 1 = 12 and the
    // other three terms have a zero factor, so the result is 2 * 12 = 24.
    return m[0] * minor(0) - m[1] * minor(1) + m[2] * minor(2) - m[3] * minor(3);
}

// Reads a traced vector, whose elements are joined by commas. An empty line gives no numbers. Text
// that is not a number, such as an error message or null, makes std::stod throw, which ends the
// test as failed, so callers check the number of lines first.
std::vector<double> NumbersOfLine(const std::string& line) {
    std::vector<double> out;
    std::stringstream s(line);
    std::string item;
    while (std::getline(s, item, ',')) out.push_back(std::stod(item));
    return out;
}

// A new Vector.<Number> of the values, left on the stack.
std::string NumberVector(const std::vector<double>& values) {
    // The type Vector is applied to Number and then constructed with length 0. The vector grows as
    // its elements are written, which is why the loop below must go up from index 0 without gaps:
    // a write at the index equal to the length adds one element, and one beyond it is an error.
    std::string s =
        "        getlex \"__AS3__.vec\"::Vector\n        getlex Number\n        applytype 1\n"
        "        pushbyte 0\n        construct 1\n";
    // setproperty takes the object, the index and the value off the stack, so each write works on
    // a duplicate. After the last one the vector itself is still there as the single value left.
    for (size_t i = 0; i < values.size(); ++i)
        s += "        dup\n" + Int(int32_t(i)) + Num(values[i]) +
             "        setproperty MultinameL([PackageNamespace(\"\")])\n";
    return s;
}
// args is code, not a value: it pushes the constructor's arguments, and count must be the number
// of values it pushes. With neither given the script gets a matrix made without arguments, which
// the tests take as the identity.
std::string NewMatrix3D(int reg, const std::string& args = "", int count = 0) {
    return Store(reg, Construct("\"kestrel.geom\"::Matrix3D", args, count));
}
std::string V3(double x, double y, double z) {
    return Construct("\"kestrel.geom\"::Vector3D", Num(x) + Num(y) + Num(z), 3);
}
// Gives w as well, for the tests where it matters: as a value transformVector has to ignore, as
// the angle of an axisAngle orientation, and as the cosine term of a quaternion.
std::string V4(double x, double y, double z, double w) {
    return Construct("\"kestrel.geom\"::Vector3D", Num(x) + Num(y) + Num(z) + Num(w), 4);
}
std::string Raw(int reg) { return Trace(Get(reg, "rawData")); }
// v is code that gets emitted four times, once for each component, so a call inside it also runs
// four times. Pass code that gives the same answer each time, or store the result in a register
// first. The four values come out on one line with spaces between them, not commas, so they are
// read back with a stream and not with NumbersOfLine.
std::string TraceXYZW(const std::string& v) {
    return "        findpropstrict trace\n" + v + "        getproperty x\n" + v + "        getproperty y\n" + v +
           "        getproperty z\n" + v + "        getproperty w\n        callpropvoid trace, 4\n";
}

// The tolerance is absolute for elements up to 1 in size and relative above that: 1e-5 allows
// 0.00001 around 0 but 0.001 around 100. A tolerance of 0 asks for equal values.
void ExpectMatrix(const std::string& line, const M4& want, double tolerance, const std::string& what) {
    const std::vector<double> got = NumbersOfLine(line);
    // A failed ASSERT leaves this helper but not the test that called it, so the test goes on with
    // its next check or case. Here it keeps the loop below from reading past the end of a short
    // vector.
    ASSERT_EQ(got.size(), 16u) << what << ": " << line;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got[size_t(i)], want[size_t(i)], tolerance * std::max(1.0, std::abs(want[size_t(i)])))
            << what << " element " << i << ": " << line;
}

std::vector<double> Values(const M4& m) { return std::vector<double>(m.begin(), m.end()); }

// One step applied to the script's matrix in register 1 and to the reference.
struct Step {
    // The code expects the matrix to be in register 1 already, which Apply sees to.
    std::string script;
    M4 operand;
    // True puts operand on the right of the reference product, so it acts after what is there;
    // false puts it on the left, so it acts before.
    bool append;
};

// Like the makers below, this builds the script call and the reference operand from the same
// numbers, so a case states each step once and the two sides cannot drift apart.
Step AppendTranslation(double x, double y, double z) {
    return {Void(1, "appendTranslation", Num(x) + Num(y) + Num(z), 3), Translation(x, y, z), true};
}
Step PrependTranslation(double x, double y, double z) {
    return {Void(1, "prependTranslation", Num(x) + Num(y) + Num(z), 3), Translation(x, y, z), false};
}
Step AppendScale(double x, double y, double z) {
    return {Void(1, "appendScale", Num(x) + Num(y) + Num(z), 3), Scaling(x, y, z), true};
}
Step PrependScale(double x, double y, double z) {
    return {Void(1, "prependScale", Num(x) + Num(y) + Num(z), 3), Scaling(x, y, z), false};
}
// Moves the pivot to the origin, turns, and moves it back. The pivot itself therefore stays where
// it is: (5, -7, 2) goes to (0, 0, 0), is left there by the turn, and returns to (5, -7, 2).
// Without a pivot the turn is about the origin.
M4 AboutPivot(double degrees, std::array<double, 3> axis, const std::array<double, 3>* pivot) {
    const M4 r = Rotation(degrees, axis);
    if (!pivot) return r;
    const auto& p = *pivot;
    return Mul(Mul(Translation(-p[0], -p[1], -p[2]), r), Translation(p[0], p[1], p[2]));
}
// The script gets the angle, the axis and, if there is one, the pivot, so the argument count is 3
// or 2 to match what args pushes. The pivot is read before the function returns, so the pointer
// needs to last no longer than the call.
Step Rotate(bool append, double degrees, std::array<double, 3> axis, const std::array<double, 3>* pivot = nullptr) {
    std::string args = Num(degrees) + V3(axis[0], axis[1], axis[2]);
    if (pivot) args += V3((*pivot)[0], (*pivot)[1], (*pivot)[2]);
    return {Void(1, append ? "appendRotation" : "prependRotation", args, pivot ? 3 : 2),
            AboutPivot(degrees, axis, pivot), append};
}
Step WithMatrix(bool append, const M4& m) {
    return {
        Void(1, append ? "append" : "prepend", Construct("\"kestrel.geom\"::Matrix3D", NumberVector(Values(m)), 1), 1),
        m, append};
}

// The steps from the identity: the script's rawData and the reference.
std::pair<std::string, M4> Apply(const std::vector<Step>& steps) {
    // The script returned leaves the finished matrix in register 1 and traces nothing itself; the
    // caller adds Raw(1) or other reads. Registers from 2 up are free for the caller.
    std::string script = NewMatrix3D(1);
    M4 ref = Identity4();
    for (const Step& s : steps) {
        script += s.script;
        // The reference follows the script step by step. A scale S appended to the identity, then
        // a turn R appended and a scale P prepended, gives P x S x R, whatever the order in which
        // P and R were given.
        ref = s.append ? Mul(ref, s.operand) : Mul(s.operand, ref);
    }
    return {script, ref};
}

// The three coordinates differ and none is zero, so a coordinate that is dropped, exchanged or
// given the wrong sign changes the result.
const std::array<double, 3> kPivot = {5, -7, 2};

// The first two cases differ just in the side of the turn. Appended, it also turns the
// translation, and (10, 20, 30) becomes (-20, 10, 30); prepended, it leaves the translation row
// alone. In the last case a prepended move of (5, 0, 0) passes through the quarter turn and comes
// out as (0, 5, 0).
TEST(Matrix3D, StepsComposeInAppendAndPrependOrder) {
    // Affine, since the last column is 0, 0, 0, 1, but not symmetric: a product with rows and
    // columns exchanged, or with its operands the wrong way round, does not match.
    const M4 shear = {1, 0.5, 0, 0, 0.25, 1, 0, 0, 0, 0.125, 1, 0, 3, -4, 5, 1};
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"translation then turn", {AppendTranslation(10, 20, 30), Rotate(true, 90, {0, 0, 1})}},
        {"turn then translation by prepending", {AppendTranslation(10, 20, 30), Rotate(false, 90, {0, 0, 1})}},
        {"scales either side", {AppendScale(2, 3, 4), Rotate(true, 30, {1, 0, 0}), PrependScale(-1, 0.5, 2)}},
        {"an arbitrary axis", {Rotate(true, 37, {1, 2, 3}), AppendTranslation(-3, 8, 1)}},
        {"an arbitrary axis about a pivot", {AppendTranslation(1, 2, 3), Rotate(true, 37, {1, 2, 3}, &kPivot)}},
        {"prepended about a pivot", {AppendScale(2, 2, 2), Rotate(false, -75, {0, 1, 1}, &kPivot)}},
        {"whole matrices", {WithMatrix(true, shear), Rotate(true, 20, {0, 1, 0}), WithMatrix(false, shear)}},
        {"prepended translation moves through the turn", {Rotate(true, 90, {0, 0, 1}), PrependTranslation(5, 0, 0)}},
    };
    for (const Case& c : cases) {
        auto [script, ref] = Apply(c.steps);
        const std::vector<std::string> lines = Play(script + Raw(1));
        // An error the script throws arrives as a line of output, so when the count is wrong the
        // last line is printed to show what went wrong.
        ASSERT_EQ(lines.size(), 1u) << c.what << (lines.empty() ? "" : ": " + lines.back());
        ExpectMatrix(lines[0], ref, 1e-5, c.what);
    }
}

TEST(Matrix3D, TransformsPointsAndDirections) {
    auto [script, ref] = Apply({Rotate(true, 50, {1, -1, 2}), AppendScale(2, 1, 3), AppendTranslation(4, 5, 6)});
    // A projective column: w is no longer 1.
    script += Void(1, "copyRowFrom", Uint(3) + V4(0.01, 0.02, 0.03, 1), 2);
    // What the script calls row 3 is elements 3, 7, 11 and 15 here, the last column of the
    // reference. The reference has to be changed by hand because copyRowFrom is not one of the
    // steps Apply knows.
    ref[3] = 0.01, ref[7] = 0.02, ref[11] = 0.03, ref[15] = 1;
    // The vector given to transformVector has a w of 99, which must not count: the expected values
    // below are worked out with a w of 1. Three lines come out: the point, the direction and the
    // vector of points.
    const std::string body = script + TraceXYZW(Call(1, "transformVector", V4(7, -2, 3, 99), 1)) +
                             TraceXYZW(Call(1, "deltaTransformVector", V3(7, -2, 3), 1)) +
                             // Seven numbers: two points, the seventh ignored.
                             Store(2, NumberVector({7, -2, 3, 0, 1, 0, 42})) + Store(3, NumberVector({})) +
                             Void(1, "transformVectors", Local("getlocal", 2) + Local("getlocal", 3), 2) +
                             Trace(Local("getlocal", 3));
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines.back());
    const double p[4] = {7, -2, 3, 1};
    double want[4] = {};
    // Row vector times matrix. The fourth component is 7 * 0.01 - 2 * 0.02 + 3 * 0.03 + 1 = 1.12,
    // and the other three are expected as they are, not divided by it.
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) want[j] += p[k] * ref[size_t(4 * k + j)];
    std::stringstream point(lines[0]), delta(lines[1]);
    for (int j = 0; j < 4; ++j) {
        double got, gotDelta;
        point >> got;
        delta >> gotDelta;
        EXPECT_NEAR(got, want[j], 1e-4 * std::max(1.0, std::abs(want[j]))) << j;
        // A direction is not moved, so the last row is taken off the point's result. This holds
        // for w too: 1.12 less 1 leaves 0.12.
        EXPECT_NEAR(gotDelta, want[j] - ref[size_t(12 + j)], 1e-4 * std::max(1.0, std::abs(want[j]))) << j;
    }
    const std::vector<double> out = NumbersOfLine(lines[2]);
    ASSERT_EQ(out.size(), 6u) << lines[2];
    const double points[2][3] = {{7, -2, 3}, {0, 1, 0}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) {
            // Starts from the translation, which stands for a w of 1, and adds the three products.
            // There is no division by the projected w here either. For the second point, (0, 1,
            // 0), the sum is row 1 plus the translation.
            double w = ref[size_t(12 + j)];
            for (int k = 0; k < 3; ++k) w += points[i][k] * ref[size_t(4 * k + j)];
            EXPECT_NEAR(out[size_t(3 * i + j)], w, 1e-4 * std::max(1.0, std::abs(w))) << i << " " << j;
        }
}

TEST(Matrix3D, DecomposeAndRecomposeRoundTripInEveryStyle) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // This need not be the scale the steps appended. (2, -3, 0.5) comes back as (2, 3, -0.5):
        // the product of the three is -3 both times, and the turn takes up the difference.
        std::array<double, 3> scale;  // as decompose gives it
    } cases[] = {
        {"turned and moved", {Rotate(true, 40, {1, 2, 3}), AppendTranslation(10, -20, 30)}, {1, 1, 1}},
        {"scaled, turned and moved",
         {AppendScale(2, 3, 4), Rotate(true, -65, {0, 1, 0.5}), AppendTranslation(1, 2, 3)},
         {2, 3, 4}},
        // A mirror shows as a negative depth scale.
        {"mirrored", {AppendScale(2, -3, 0.5), Rotate(true, 25, {1, 0, 0}), AppendTranslation(-5, 6, 7)}, {2, 3, -0.5}},
        {"turned half round", {Rotate(true, 180, {0, 0, 1}), AppendTranslation(4, 4, 4)}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        // The same style goes to decompose and to recompose, since it decides how the orientation
        // vector is read.
        for (const char* style : {"eulerAngles", "axisAngle", "quaternion"}) {
            const std::string what = std::string(c.what) + " " + style;
            auto [script, ref] = Apply(c.steps);
            // decompose gives three vectors: translation, orientation and scale, at 0, 1 and 2.
            // The first and last are traced and compared; the orientation differs between styles,
            // so it is checked by what recompose makes of it in a fresh matrix in register 3.
            const std::string body =
                script + Store(2, Call(1, "decompose", Str(style), 1)) +
                TraceXYZW(Local("getlocal", 2) +
                          "        pushbyte 0\n        getproperty MultinameL([PackageNamespace(\"\")])\n") +
                TraceXYZW(Local("getlocal", 2) +
                          "        pushbyte 2\n        getproperty MultinameL([PackageNamespace(\"\")])\n") +
                NewMatrix3D(3) + Trace(Call(3, "recompose", Local("getlocal", 2) + Str(style), 2)) + Raw(3);
            const std::vector<std::string> lines = Play(body);
            ASSERT_EQ(lines.size(), 4u) << what << (lines.empty() ? "" : ": " + lines.back());
            std::stringstream t(lines[0]), s(lines[1]);
            for (int j = 0; j < 3; ++j) {
                double tv, sv;
                t >> tv;
                s >> sv;
                EXPECT_NEAR(tv, ref[size_t(12 + j)], 1e-4) << what;
                EXPECT_NEAR(sv, c.scale[size_t(j)], 1e-4) << what << " scale " << j;
            }
            EXPECT_EQ(lines[2], "true") << what;
            ExpectMatrix(lines[3], ref, 1e-4, what);
        }
    }
}

TEST(Matrix3D, RecomposeReadsEachStyleAsGiven) {
    // Euler angles turn about x, then y, then z.
    struct Case {
        const char* what;
        // What the four numbers mean depends on the style: angles in radians about x, y and z with
        // the fourth unused; an axis followed by an angle in radians; or a quaternion with its
        // cosine term last. The quaternion holds the half angle, so sine and cosine of 0.35 stand
        // for a turn of 0.7.
        std::array<double, 4> orientation;
        const char* style;
        // Rotation takes degrees, so the angles in radians are divided by kDegrees on the way in.
        M4 rotation;
    } cases[] = {
        {"Euler angles",
         {0.3, -0.4, 0.5, 0},
         "eulerAngles",
         Mul(Mul(Rotation(0.3 / kDegrees, {1, 0, 0}), Rotation(-0.4 / kDegrees, {0, 1, 0})),
             Rotation(0.5 / kDegrees, {0, 0, 1}))},
        // The axis is made a unit vector and the angle with it: (0, 0, 2) by pi turns by pi / 2.
        {"axis and angle", {0, 0, 2, kPi}, "axisAngle", Rotation(90, {0, 0, 1})},
        {"quaternion", {0, std::sin(0.35), 0, std::cos(0.35)}, "quaternion", Rotation(0.7 / kDegrees, {0, 1, 0})},
    };
    for (const Case& c : cases) {
        const auto& o = c.orientation;
        // Calling the vector type as a function turns the array of three into a vector of
        // Vector3D, in the order recompose reads: translation, orientation, scale. The result is
        // already on the stack, so Store gets no code of its own and just puts it in register 2.
        const std::string body = NewMatrix3D(1) +
                                 "        getlex \"__AS3__.vec\"::Vector\n        getlex \"kestrel.geom\"::Vector3D\n"
                                 "        applytype 1\n        getglobalscope\n" +
                                 V3(1, 2, 3) + V4(o[0], o[1], o[2], o[3]) + V3(2, 2, 2) +
                                 "        newarray 3\n        call 1\n" + Store(2, "") +
                                 Trace(Call(1, "recompose", Local("getlocal", 2) + Str(c.style), 2)) + Raw(1);
        const std::vector<std::string> lines = Play(body);
        ASSERT_EQ(lines.size(), 2u) << c.what << (lines.empty() ? "" : ": " + lines.back());
        EXPECT_EQ(lines[0], "true") << c.what;
        // Scale first, then the turn, then the move, so the move is neither scaled nor turned and
        // the last row stays (1, 2, 3).
        ExpectMatrix(lines[1], Mul(Mul(Scaling(2, 2, 2), c.rotation), Translation(1, 2, 3)), 1e-5, c.what);
    }
}

TEST(Matrix3D, InvertAndDeterminant) {
    // The last column is not 0, 0, 0, 1, so an inversion that treats the matrix as affine would
    // fail on this one and pass on the next.
    const M4 general = {2, 0.5, -1, 0.1, 0.3, 1.5, 0.2, -0.2, -0.7, 0.4, 3, 0.05, 10, -20, 5, 1.5};
    const M4 affine = Mul(Mul(Scaling(2, -1, 0.5), Rotation(33, {1, 1, 0})), Translation(7, 8, 9));
    // Row 1 is twice row 0, so the determinant is 0. The small whole numbers let it come out as
    // exactly 0, which the text comparison below relies on.
    const M4 singular = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 5, 6, 7, 1};
    for (const M4* m : {&general, &affine}) {
        // Five lines come out: the determinant, the matrix, the answer of invert, the inverse, and
        // the product. The determinant must be read before invert, which changes register 1 in
        // place, and the original is made again in register 2 because register 1 no longer holds
        // it.
        const std::string body = NewMatrix3D(1, NumberVector(Values(*m)), 1) + Trace(Get(1, "determinant")) + Raw(1) +
                                 Trace(Call(1, "invert", "", 0)) + Raw(1) +
                                 // Inverse after the original: the identity.
                                 Store(2, Construct("\"kestrel.geom\"::Matrix3D", NumberVector(Values(*m)), 1)) +
                                 Void(2, "append", Local("getlocal", 1), 1) + Raw(2);
        const std::vector<std::string> lines = Play(body);
        ASSERT_EQ(lines.size(), 5u) << (lines.empty() ? "" : lines.back());
        const double det = Det(*m);
        // The margin is a share of the determinant itself, so this check needs one that is not 0;
        // the singular matrix is compared as text instead.
        EXPECT_NEAR(std::stod(lines[0]), det, 1e-5 * std::abs(det));
        EXPECT_EQ(lines[2], "true");
        ExpectMatrix(lines[4], Identity4(), 1e-5, "product with the inverse");
    }
    const std::string body = NewMatrix3D(1, NumberVector(Values(singular)), 1) + Trace(Get(1, "determinant")) +
                             Trace(Call(1, "invert", "", 0)) + Raw(1);
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "false");
    // A tolerance of 0: the values must be the very ones given, as invert answered false and may
    // not have written any part of a result.
    ExpectMatrix(lines[2], singular, 0, "unchanged by a failed inversion");
}

TEST(Matrix3D, ContentBeforeVersion13KeepsTheCofactorDeterminantAndAxesAsGiven) {
    // A scale of 2, 3, 4: the closed form gives 24, the cofactor expansion its negative. A turn
    // about (0, 0, 2) is a quarter turn about z once the axis is normalised.
    const std::string body = NewMatrix3D(1, NumberVector(Values(Scaling(2, 3, 4))), 1) +
                             Trace(Get(1, "determinant")) + NewMatrix3D(2) +
                             Void(2, "appendRotation", Num(90) + V3(0, 0, 2), 2) + Raw(2);
    // 12 and 13 are the two sides of the change, and 43 shows that the newer behaviour holds far
    // above it. The body is the same each time, so the version alone makes the difference.
    for (const uint8_t version : {12, 13, 43}) {
        const std::vector<std::string> lines = Play(body, "", version);
        ASSERT_EQ(lines.size(), 2u) << int(version) << (lines.empty() ? "" : lines.back());
        const bool newer = version >= 13;
        EXPECT_NEAR(std::stod(lines[0]), newer ? 24 : -24, 1e-4) << int(version);
        const std::vector<double> got = NumbersOfLine(lines[1]);
        ASSERT_EQ(got.size(), 16u) << lines[1];
        const M4 quarter = Rotation(90, {0, 0, 1});
        double apart = 0;
        // The largest difference in any element. Newer content must have it below 1e-5, so every
        // element matches the quarter turn. For older content one element off by more than 0.5 is
        // enough; the test does not lay down which matrix it gets.
        for (int i = 0; i < 16; ++i) apart = std::max(apart, std::abs(got[size_t(i)] - quarter[size_t(i)]));
        if (newer)
            EXPECT_LT(apart, 1e-5) << int(version) << ": " << lines[1];
        else
            EXPECT_GT(apart, 0.5) << int(version) << ": " << lines[1];
    }
}

TEST(Matrix3D, InterpolatesTurnsAndTranslations) {
    // From a turn of 10 degrees about z at (0, 0, 0) to 90 degrees at (100, 40, -20).
    const M4 from = Rotation(10, {0, 0, 1});
    const M4 to = Mul(Rotation(90, {0, 0, 1}), Translation(100, 40, -20));
    const std::string setup =
        NewMatrix3D(1, NumberVector(Values(from)), 1) + NewMatrix3D(2, NumberVector(Values(to)), 1);
    // interpolate is called on the class, with the two matrices and the share of the way between
    // them, and gives a new matrix, so the matrices in registers 1 and 2 stay as they were for the
    // next call.
    auto interpolate = [](double percent) {
        return std::string("        getlex \"kestrel.geom\"::Matrix3D\n") + Local("getlocal", 1) +
               Local("getlocal", 2) + Num(percent) +
               "        callproperty interpolate, 3\n        getproperty rawData\n";
    };
    // interpolateTo has to come last, because it changes the matrix in register 1, which the three
    // calls before it read as their start.
    const std::string body = setup + Trace(interpolate(0.5)) + Trace(interpolate(2)) + Trace(interpolate(-1)) +
                             Void(1, "interpolateTo", Local("getlocal", 2) + Num(0.25), 2) + Raw(1);
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 4u) << (lines.empty() ? "" : lines.back());
    // Half of the 80 degrees between the turns, added to 10, is 50, and half of the translation is
    // (50, 20, -10). A quarter, as in the last check, is 10 + 20 = 30 degrees and (25, 10, -5).
    ExpectMatrix(lines[0], Mul(Rotation(50, {0, 0, 1}), Translation(50, 20, -10)), 1e-5, "halfway");
    ExpectMatrix(lines[1], to, 1e-5, "above 1 is the end");
    ExpectMatrix(lines[2], from, 1e-5, "below 0 is the start");
    ExpectMatrix(lines[3], Mul(Rotation(30, {0, 0, 1}), Translation(25, 10, -5)), 1e-5, "a quarter of the way");
}

TEST(Matrix3D, PointAtTurnsTheForwardAxisTowardTheTarget) {
    struct Case {
        const char* what;
        std::array<double, 3> target;
        // Either empty or two vectors, the forward axis and then the up axis; the count below is 1
        // or 3 accordingly.
        std::string at;  // script arguments after the target
        // The axis of the matrix's own space that has to end up facing the target. With no axes
        // given it is y, (0, 1, 0).
        std::array<double, 3> forward;
    } cases[] = {
        {"default axes", {100, -50, 7}, "", {0, 1, 0}},
        {"given axes", {-30, 20, 80}, V3(0, 0, 1) + V3(0, -1, 0), {0, 0, 1}},
        {"a long forward axis", {5, 5, -60}, V3(2, 0, 0) + V3(0, 0, 1), {2, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto& t = c.target;
        const int count = c.at.empty() ? 1 : 3;
        const std::string body =
            NewMatrix3D(1) + Void(1, "appendTranslation", Num(10) + Num(20) + Num(30), 3) +
            Void(1, "pointAt", V3(t[0], t[1], t[2]) + c.at, count) +
            TraceXYZW(Call(1, "deltaTransformVector", V3(c.forward[0], c.forward[1], c.forward[2]), 1)) +
            TraceXYZW(Get(1, "position"));
        const std::vector<std::string> lines = Play(body);
        ASSERT_EQ(lines.size(), 2u) << c.what << (lines.empty() ? "" : ": " + lines.back());
        // The direction from the matrix's position to the target. For the first case it is (100 -
        // 10, -50 - 20, 7 - 30) = (90, -70, -23).
        const double d[3] = {t[0] - 10, t[1] - 20, t[2] - 30};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double flen =
            std::sqrt(c.forward[0] * c.forward[0] + c.forward[1] * c.forward[1] + c.forward[2] * c.forward[2]);
        std::stringstream dir(lines[0]);
        for (int j = 0; j < 3; ++j) {
            double v;
            dir >> v;
            // The forward vector must keep its own length, so the unit direction is multiplied by
            // it. In the last case (2, 0, 0) comes out 2 long, which shows that a forward axis
            // longer than 1 brings no scale into the matrix.
            EXPECT_NEAR(v, flen * d[j] / len, 1e-4) << c.what << " " << j;
        }
        EXPECT_EQ(lines[1], "10 20 30 0") << c.what;
    }
}

// Some cases sit right at a limit. From index 4, 19 numbers leave 15, one short of a matrix, and
// are refused, while 20 leave the 16 needed. copyRawDataTo writes from index 1, so a vector
// holding just a 7 keeps it and grows to 17 numbers, with the translation 4, 5, 6 now closing the
// first three groups of four.
TEST(Matrix3D, ChecksAndEdges) {
    const std::string argument = "ArgumentError: Error #2004: One of the parameters is invalid.";
    struct Case {
        const char* what;
        // In the quaternion case the vector is built before the call pushes the matrix it is made
        // on, so a swap puts the two in the order the call takes them. Its orientation has a
        // length of 0.9 and so is no unit quaternion.
        std::string body;
        std::string expected;  // the first line
    } cases[] = {
        {"15 numbers make the identity", NewMatrix3D(1, NumberVector(std::vector<double>(15, 3)), 1) + Raw(1),
         "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1"},
        {"rawData of the wrong length is ignored",
         NewMatrix3D(1) + Local("getlocal", 1) + NumberVector({1, 2}) + "        setproperty rawData\n" + Raw(1),
         "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1"},
        {"a free matrix takes zeros",
         NewMatrix3D(1) + Local("getlocal", 1) + NumberVector(std::vector<double>(16, 0)) +
             "        setproperty rawData\n" + Trace(Get(1, "determinant")),
         "0"},
        {"appendTranslation leaves a projective column",
         NewMatrix3D(1) + Void(1, "copyRowFrom", Uint(3) + V4(0.5, 0.5, 0.5, 1), 2) +
             Void(1, "appendTranslation", Num(1) + Num(2) + Num(3), 3) + Raw(1),
         "1,0,0,0.5,0,1,0,0.5,0,0,1,0.5,1,2,3,1"},
        {"a zero scale", NewMatrix3D(1) + Void(1, "appendScale", Num(1) + Num(0) + Num(1), 3),
         "ArgumentError: Error #2183: Scale values must not be zero."},
        {"a NaN scale is taken",
         NewMatrix3D(1) + Void(1, "prependScale", Num(1) + "        pushnan\n" + Num(1), 3) + Trace(Str("taken")),
         "taken"},
        {"styles are compared exactly", NewMatrix3D(1) + Void(1, "decompose", Str("axisangle"), 1),
         "Error: Error #2187: Invalid orientation style axisangle.  Value must be one of "
         "'Orientation3D.EULER_ANGLES', 'Orientation3D.AXIS_ANGLE', or 'Orientation3D.QUATERNION'."},
        {"two components do not recompose",
         NewMatrix3D(1) +
             Trace(Call(1, "recompose",
                        Call(1, "decompose", "", 0) + "        dup\n        pushbyte 2\n        setproperty length\n",
                        1)),
         "false"},
        {"a quaternion must be a unit",
         NewMatrix3D(1) +
             "        getlex \"__AS3__.vec\"::Vector\n        getlex \"kestrel.geom\"::Vector3D\n"
             "        applytype 1\n        getglobalscope\n" +
             V3(0, 0, 0) + V4(0, 0, 0, 0.9) + V3(1, 1, 1) + "        newarray 3\n        call 1\n" +
             Void(1, "recompose", "        swap\n" + Str("quaternion"), 2),
         argument},
        {"copyRawDataFrom needs 16 numbers from the index",
         NewMatrix3D(1) + Void(1, "copyRawDataFrom", NumberVector(std::vector<double>(19, 1)) + Uint(4), 2), argument},
        {"copyRawDataFrom reads from the index",
         NewMatrix3D(1) +
             Void(1, "copyRawDataFrom",
                  NumberVector({9, 9, 9, 9, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 4, 5, 6, 1}) + Uint(4), 2) +
             Raw(1),
         "1,0,0,0,0,2,0,0,0,0,3,0,4,5,6,1"},
        {"copyRawDataTo transposed",
         NewMatrix3D(1) + Void(1, "appendTranslation", Num(4) + Num(5) + Num(6), 3) + Store(2, NumberVector({7})) +
             Void(1, "copyRawDataTo", Local("getlocal", 2) + Uint(1) + Bool(true), 3) + Trace(Local("getlocal", 2)),
         "7,1,0,0,4,0,1,0,5,0,0,1,6,0,0,0,1"},
        {"row 4", NewMatrix3D(1) + Void(1, "copyRowTo", Uint(4) + V3(0, 0, 0), 2), argument},
        {"rows and columns",
         NewMatrix3D(1) + Void(1, "appendTranslation", Num(4) + Num(5) + Num(6), 3) + Store(2, V3(0, 0, 0)) +
             Void(1, "copyRowTo", Uint(0) + Local("getlocal", 2), 2) + TraceXYZW(Local("getlocal", 2)) +
             Void(1, "copyColumnTo", Uint(3) + Local("getlocal", 2), 2) + TraceXYZW(Local("getlocal", 2)),
         "1 0 0 4"},
        {"a null argument", NewMatrix3D(1) + Void(1, "append", Null(), 1),
         "TypeError: Error #2007: Parameter lhs must be non-null."},
        {"a null axis", NewMatrix3D(1) + Void(1, "appendRotation", Num(10) + Null(), 2),
         "TypeError: Error #2007: Parameter axis must be non-null."},
    };
    // A case that is expected to throw has the error as its first line. A case that must not throw
    // traces something after the step in question, so an error would take the place of that line.
    for (const Case& c : cases) {
        const std::vector<std::string> lines = Play(c.body);
        ASSERT_FALSE(lines.empty()) << c.what;
        // Just the beginning of the line is compared, so whatever follows the expected text does
        // not matter.
        EXPECT_EQ(lines[0].substr(0, c.expected.size()), c.expected) << c.what;
    }
}

TEST(Matrix3D, Vector3DMembers) {
    const std::string a = Local("getlocal", 1), b = Local("getlocal", 2);
    // The order counts: normalize changes register 1 and project changes register 2, so the
    // products, the sum and the distance are traced before them.
    const std::string body =
        Store(1, V4(1, 2, 3, 4)) + Store(2, V4(-2, 0.5, 4, 2)) + Trace(Call(1, "crossProduct", b, 1)) +
        Trace(Call(1, "dotProduct", b, 1)) + Trace(Call(1, "add", b, 1)) + Trace(Get(1, "lengthSquared")) +
        "        findpropstrict trace\n        getlex \"kestrel.geom\"::Vector3D\n" + a + b +
        "        callproperty distance, 2\n        callpropvoid trace, 1\n" +
        "        findpropstrict trace\n        getlex \"kestrel.geom\"::Vector3D\n"
        "        getlex \"kestrel.geom\"::Vector3D\n        getproperty X_AXIS\n        getlex "
        "\"kestrel.geom\"::Vector3D\n"
        "        getproperty Y_AXIS\n        callproperty angleBetween, 2\n        callpropvoid trace, 1\n" +
        Trace(Call(1, "normalize", "", 0)) + Trace(Get(1, "length")) + Void(2, "project", "", 0) + TraceXYZW(b) +
        Trace(Call(1, "equals", Call(1, "clone", "", 0), 1));
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 10u) << (lines.empty() ? "" : lines.back());
    // From (1, 2, 3) and (-2, 0.5, 4): 2 * 4 - 3 * 0.5 = 6.5, 3 * -2 - 1 * 4 = -10 and 1 * 0.5 - 2
    // * -2 = 4.5.
    EXPECT_EQ(lines[0], "Vector3D(6.5, -10, 4.5)");
    EXPECT_EQ(lines[1], "11");
    EXPECT_EQ(lines[2], "Vector3D(-1, 2.5, 7)");
    // 1 + 4 + 9. The w of 4 is left out, as it is from the dot product, -2 + 1 + 12 = 11, and from
    // the distance.
    EXPECT_EQ(lines[3], "14");
    EXPECT_NEAR(std::stod(lines[4]), std::sqrt(9 + 2.25 + 1), 1e-12);
    EXPECT_NEAR(std::stod(lines[5]), kPi / 2, 1e-12);
    // normalize answers with the length the vector had before, and the next line shows that it is
    // 1 afterwards.
    EXPECT_NEAR(std::stod(lines[6]), std::sqrt(14.0), 1e-12);
    EXPECT_NEAR(std::stod(lines[7]), 1, 1e-12);
    // project divides x, y and z by w, here 2, and leaves w itself as it was.
    EXPECT_EQ(lines[8], "-1 0.25 2 2");
    EXPECT_EQ(lines[9], "true");
}

TEST(Matrix3D, Utils3DProjectsAndTurns) {
    // A perspective that divides by z / 100.
    const M4 perspective = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.01, 0, 0, 0, 0};
    // Six lines come out: the single projected vector, the projected pairs, their uvt triples, and
    // three turned matrices. The two vectors in registers 4 and 5 start empty and are filled by
    // projectVectors.
    const std::string body =
        NewMatrix3D(1) +
        TraceXYZW("        getlex \"kestrel.geom\"::Utils3D\n" + Local("getlocal", 1) + V4(3, 4, 5, 9) +
                  "        callproperty projectVector, 2\n") +
        NewMatrix3D(2, NumberVector(Values(perspective)), 1) + Store(3, NumberVector({10, 20, 200, -5, 5, 50})) +
        Store(4, NumberVector({})) + Store(5, NumberVector({})) + "        getlex \"kestrel.geom\"::Utils3D\n" +
        Local("getlocal", 2) + Local("getlocal", 3) + Local("getlocal", 4) + Local("getlocal", 5) +
        "        callpropvoid projectVectors, 4\n" + Trace(Local("getlocal", 4)) + Trace(Local("getlocal", 5)) +
        // Turned toward a point: percent 2 is percent 1, -1 leaves the turn.
        Store(6, "        getlex \"kestrel.geom\"::Utils3D\n" + Num(2) + Local("getlocal", 1) + V3(30, 0, 40) +
                     "        callproperty pointTowards, 3\n") +
        Store(7, "        getlex \"kestrel.geom\"::Utils3D\n" + Num(1) + Local("getlocal", 1) + V3(30, 0, 40) +
                     "        callproperty pointTowards, 3\n") +
        Trace(Get(6, "rawData")) + Trace(Get(7, "rawData")) +
        Trace("        getlex \"kestrel.geom\"::Utils3D\n" + Num(-1) + Local("getlocal", 1) + V3(30, 0, 40) +
              "        callproperty pointTowards, 3\n        getproperty rawData\n");
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 6u) << (lines.empty() ? "" : lines.back());
    // The matrix is the identity, so the point is unchanged, but the w of 9 it came with does not
    // count and 1 comes back.
    EXPECT_EQ(lines[0], "3 4 5 1");
    const std::vector<double> projected = NumbersOfLine(lines[1]), uvts = NumbersOfLine(lines[2]);
    ASSERT_EQ(projected.size(), 4u) << lines[1];
    ASSERT_EQ(uvts.size(), 6u) << lines[2];
    // Here w is z / 100. The first point, (10, 20, 200), has a w of 2 and lands at (5, 10); the
    // second, (-5, 5, 50), has a w of 0.5 and lands at (-10, 10).
    EXPECT_NEAR(projected[0], 5, 1e-5);
    EXPECT_NEAR(projected[1], 10, 1e-5);
    EXPECT_NEAR(projected[2], -10, 1e-5);
    EXPECT_NEAR(projected[3], 10, 1e-5);
    // The third number of each triple is 1 / w: 1 / 2 for the first point and 1 / 0.5 = 2 for the
    // second. The first number of the vector, which projection does not set, is 0.
    EXPECT_NEAR(uvts[2], 0.5, 1e-6);
    EXPECT_NEAR(uvts[5], 2, 1e-6);
    EXPECT_EQ(uvts[0], 0);
    // The two percents, 2 and 1, must give the same text, so the percent is held at 1. The check
    // after it makes sure that the turn did something at all, since two untouched matrices would
    // be equal too.
    EXPECT_EQ(lines[3], lines[4]);
    EXPECT_NE(lines[3], lines[5]);
    EXPECT_EQ(lines[5], "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1");
}

TEST(Matrix3D, PerspectiveProjectionAsAMatrix) {
    const std::string body = Store(1, Construct("\"kestrel.geom\"::PerspectiveProjection", "", 0)) +
                             Trace(Call(1, "toMatrix3D", "", 0) + "        getproperty rawData\n");
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines.back());
    // The distance at which a length of 250 is seen under 27.5 degrees, about 480.2.
    const double focal = 250 / std::tan(27.5 * kDegrees);
    // Element 11 is 1 and element 15 is 0, so w becomes the point's z. Dividing by it scales x and
    // y by focal / z, and a point at z = focal keeps its x and y.
    ExpectMatrix(lines[0], {focal, 0, 0, 0, 0, focal, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}, 1e-5, "the default perspective");
}

// transform.matrix3D: a matrix given to a display object is its whole transform and writes
// through; a matrix stays with one object; null makes the object flat again.
TEST(Matrix3D, DisplayObjectsTakeAndMirrorMatrices) {
    const M4 turned = Mul(Rotation(30, {0, 1, 0}), Translation(40, 50, 60));
    const std::string transform1 = Get(1, "transform"), transform2 = Get(2, "transform");
    auto setM3 = [](const std::string& transform, const std::string& value) {
        return transform + value + "        setproperty matrix3D\n";
    };
    // Trace by trace: no 3D matrix at first, no 2D matrix once a 3D one is set, x, z, the identity
    // of the matrix read back, and x after a change. The refused raw data comes last because the
    // error ends the script.
    const std::string body =
        Shape(1) + Shape(2) + Trace(transform1 + "        getproperty matrix3D\n") +
        NewMatrix3D(3, NumberVector(Values(turned)), 1) + setM3(transform1, Local("getlocal", 3)) +
        Trace(transform1 + "        getproperty matrix\n") + Trace(Get(1, "x")) + Trace(Get(1, "z")) +
        // The same object again is nothing; read back it is that object.
        setM3(transform1, Local("getlocal", 3)) +
        Trace(transform1 + "        getproperty matrix3D\n" + Local("getlocal", 3) + "        strictequals\n") +
        // Changes write through.
        Void(3, "appendTranslation", Num(5) + Num(0) + Num(0), 3) + Trace(Get(1, "x")) +
        // A bound matrix refuses a singular raw matrix and keeps its values.
        "        getlocal3\n" + NumberVector(std::vector<double>(16, 0)) + "        setproperty rawData\n";
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 8u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[0], "null");
    EXPECT_EQ(lines[1], "null");
    EXPECT_EQ(lines[2], "40");
    EXPECT_EQ(lines[3], "60");
    EXPECT_EQ(lines[4], "true");
    // 40 + 5, without the matrix being given to the object again.
    EXPECT_EQ(lines[5], "45");
    // The length given to substr must be that of the literal, 61 characters, or the two can never
    // be equal; the same goes for the 27 below.
    EXPECT_EQ(lines[6].substr(0, 61), "ArgumentError: Error #2188: Invalid raw matrix. Matrix must b");

    // On a second object, a singular one, and null.
    const std::string second = Shape(1) + Shape(2) + NewMatrix3D(3, NumberVector(Values(turned)), 1) +
                               setM3(transform1, Local("getlocal", 3)) + setM3(transform2, Local("getlocal", 3));
    std::vector<std::string> out = Play(second);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "ArgumentError: Error #2189: A Matrix3D can not be assigned to more than one DisplayObject.");
    // A matrix that belongs to no object takes sixteen zeros without complaint, so it is the
    // assignment that has to refuse it.
    out = Play(Shape(1) + NewMatrix3D(3, NumberVector(std::vector<double>(16, 0)), 1) +
               setM3(transform1, Local("getlocal", 3)));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].substr(0, 27), "ArgumentError: Error #2188:");
    out = Play(Shape(1) + NewMatrix3D(3, NumberVector(Values(turned)), 1) + setM3(transform1, Local("getlocal", 3)) +
               setM3(transform1, Null()) + Trace(transform1 + "        getproperty matrix3D\n") +
               Trace(transform1 + "        getproperty matrix\n        getproperty tx\n") + Trace(Get(1, "z")) +
               // The freed matrix goes on alone and may be given to another object.
               Void(3, "appendTranslation", Num(5) + Num(0) + Num(0), 3) + Trace(Get(1, "x")) + Shape(2) +
               setM3(transform2, Local("getlocal", 3)) + Trace(Get(2, "x")));
    ASSERT_EQ(out.size(), 5u) << (out.empty() ? "" : out.back());
    // Going flat keeps the 2D part, a tx of 40, and drops the depth, so z reads 0. The 5 appended
    // afterwards no longer moves shape 1, which stays at 40, but it is in the matrix: shape 2
    // takes its x of 45 from it.
    EXPECT_EQ(out[0], "null");
    EXPECT_EQ(out[1], "40");
    EXPECT_EQ(out[2], "0");
    EXPECT_EQ(out[3], "40");
    EXPECT_EQ(out[4], "45");
}

// A null matrix makes the object 3D where it stands for content from version 10 on; older
// content is refused it.
TEST(Matrix3D, ANullMatrixMakesTheObject3D) {
    const std::string t = Get(1, "transform");
    const std::string body = Shape(1) + Local("getlocal", 1) + Num(30) + "        setproperty x\n" + t +
                             Null() + "        setproperty matrix\n" +
                             Trace(t + "        getproperty matrix\n") +
                             Trace(t + "        getproperty matrix3D\n        getproperty position\n"
                                       "        getproperty x\n") +
                             Trace(Get(1, "x"));
    // The object was placed at 30 while flat, and both its new 3D matrix and its x still say 30,
    // so becoming 3D does not move it.
    EXPECT_EQ(Play(body, "", 10), (std::vector<std::string>{"null", "30", "30"}));
    const std::vector<std::string> old = Play(body, "", 9);
    ASSERT_FALSE(old.empty());
    EXPECT_EQ(old[0], "TypeError: Error #2007: Parameter matrix must be non-null.");
}

// Whatever a script gives its transform's matrix or matrix3D, null to an object that has no
// matrix3D and a matrix whose scale is no number among it, the object is the script's from
// then on: its timeline no longer places it.
TEST(Matrix3D, AMatrixGivenInAnyFormTakesTheObjectFromItsTimeline) {
    // Register 0 is the document itself, so the transform belongs to the object whose constructor
    // is running. That object is placed by the timeline, unlike the shapes of the other tests,
    // which a script creates.
    const std::string t = "        getlocal0\n        getproperty transform\n";
    const struct {
        const char* what;
        std::string body;
        // Whether the object's kScriptModified flag should be set afterwards. The case that gives
        // nothing expects it clear, which shows that running a script does not set it.
        bool taken;
    } cases[] = {
        {"nothing given", Trace(Str("ran")), false},
        {"null to a flat object", t + Null() + "        setproperty matrix3D\n" + Trace(Str("ran")), true},
        {"a matrix", t + Construct("\"kestrel.geom\"::Matrix3D", "", 0) + "        setproperty matrix3D\n" +
                         Trace(Str("ran")),
         true},
        {"a flat matrix whose scale is no number",
         t + Construct("\"kestrel.geom\"::Matrix", std::string("        pushnan\n") + Num(0) + Num(0) + Num(1) + Num(0) + Num(0), 6) +
             "        setproperty matrix\n" + Trace(Str("ran")),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MovieSpec spec;
        spec.source = DocumentSource(c.body);
        Movie m(BuildMovie(spec));
        // The body reached its last statement without an error, so the flag below tells about a
        // complete run.
        ASSERT_EQ(m.lines, (std::vector<std::string>{"ran"}));
        // The document is the first child of the host's root. It belongs to the movie, so it is
        // looked at while m is alive.
        SObject* document = m.host.Root()->firstChild;
        ASSERT_NE(document, nullptr);
        EXPECT_EQ((document->flags & SObject::kScriptModified) != 0, c.taken);
    }
}

// A 3D property makes the object 3D as a whole 3D transform does: it has no 2D matrix to give,
// alone or concatenated, until a matrix is set again.
TEST(Matrix3D, AnObjectMade3DByAPropertyHasNoMatrix) {
    const std::string t = Get(1, "transform");
    // A z of 0 is the depth the object has already, yet setting it is enough to make the object
    // 3D. The matrix given at the end turns it flat: tx is 5 and matrix3D is null.
    const std::string body = Shape(1) + Local("getlocal", 1) + Num(30) + "        setproperty x\n" +
                             Local("getlocal", 1) + Num(0) + "        setproperty z\n" +
                             Trace(t + "        getproperty matrix\n") +
                             Trace(t + "        getproperty concatenatedMatrix\n") + t +
                             Construct("\"kestrel.geom\"::Matrix", Num(1) + Num(0) + Num(0) + Num(1) + Num(5) + Num(6), 6) +
                             "        setproperty matrix\n" +
                             Trace(t + "        getproperty matrix\n        getproperty tx\n") +
                             Trace(t + "        getproperty matrix3D\n");
    EXPECT_EQ(Play(body), (std::vector<std::string>{"null", "null", "5", "null"}));
}

// A colour transform given to an object is stored as 16-bit terms: multipliers times 256 and
// offsets, each toward zero and then its low 16 bits.
TEST(Matrix3D, AnObjectsColourTermsAreTheirLow16Bits) {
    const std::string t = Get(1, "transform");
    // The constructor takes four multipliers and then four offsets, each in the order red, green,
    // blue, alpha. The terms not passed in get a multiplier of 1 or an offset of 0.
    auto give = [&](double rm, double ro, double ao) {
        return t + Construct("\"kestrel.geom\"::ColorTransform",
                             Num(rm) + Num(1) + Num(1) + Num(1) + Num(ro) + Num(0) + Num(0) + Num(ao), 8) +
               "        setproperty colorTransform\n";
    };
    auto read = [&](const char* member) {
        return Trace(t + "        getproperty colorTransform\n        getproperty " + member + "\n");
    };
    const std::string shown = read("redMultiplier") + read("redOffset") + read("alphaOffset");
    const std::string body = Shape(1) + give(1, 255.9, 0) + shown + give(200, -70000, 70000) + shown;
    // 255.9 loses its fraction. 200 * 256 is 51200, which as a signed 16-bit number is 51200 -
    // 65536 = -14336, read back as -14336 / 256 = -56. In the same way -70000 + 65536 = -4464 and
    // 70000 - 65536 = 4464.
    EXPECT_EQ(Play(body), (std::vector<std::string>{"1", "255", "0", "-56", "-4464", "4464"}));
}

// A transform is of one display object: one made without any is refused at once.
TEST(Matrix3D, ATransformNeedsADisplayObject) {
    const std::vector<std::string> lines =
        Play(Store(1, Construct("\"kestrel.geom\"::Transform", Null(), 1)) + Trace(Str("made")));
    // Had the constructor accepted null, the first line would be the word traced after it.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "TypeError: Error #2007: Parameter displayObject must be non-null.");
    // With one, it reads that object's matrix.
    EXPECT_EQ(Play(Shape(1) + Local("getlocal", 1) + Num(7) + "        setproperty x\n" +
                   Store(2, Construct("\"kestrel.geom\"::Transform", Local("getlocal", 1), 1)) +
                   Trace(Get(2, "matrix") + "        getproperty tx\n")),
              (std::vector<std::string>{"7"}));
}

TEST(Matrix3D, ObjectsTurnedByPropertiesGiveTheirMatrixAndFollowIt) {
    const std::string t = Get(1, "transform") + "        getproperty matrix3D\n";
    // The matrix is fetched once into register 2 and traced twice, before and after z is set, so
    // the second line shows that the same Matrix3D follows the object's properties. Register 0 is
    // the document, the parent of both shapes.
    const std::string body =
        Shape(1) + Local("getlocal", 1) + Num(30) + "        setproperty x\n" + Local("getlocal", 1) + Num(20) +
        "        setproperty rotationY\n" + Store(2, t) + Trace(Get(2, "rawData")) + Local("getlocal", 1) + Num(70) +
        "        setproperty z\n" + Trace(Get(2, "rawData")) +
        // Relative to its parent, which is flat at the origin: the same.
        Trace(Get(1, "transform") + "        getlocal0\n" +
              "        callproperty getRelativeMatrix3D, 1\n        getproperty rawData\n") +
        Shape(3) + Trace(Get(3, "transform") + "        getlocal0\n" + "        callproperty getRelativeMatrix3D, 1\n");
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 4u) << (lines.empty() ? "" : lines.back());
    ExpectMatrix(lines[0], Mul(Rotation(20, {0, 1, 0}), Translation(30, 0, 0)), 1e-5, "read");
    const M4 moved = Mul(Rotation(20, {0, 1, 0}), Translation(30, 0, 70));
    ExpectMatrix(lines[1], moved, 1e-5, "after z");
    ExpectMatrix(lines[2], moved, 1e-5, "relative to the parent");
    // The last shape was never made 3D, so it has no relative 3D matrix to give.
    EXPECT_EQ(lines[3], "null");
}

// Scales, turns and moves given one by one compose as scale, the turn about x, about y, about
// z, then the move, in whatever order they were set; the properties read back as set.
TEST(Matrix3D, PropertiesComposeScaleBeforeEveryTurn) {
    // The order is mixed on purpose of the check: y is turned before x and the moves come between
    // the scales, so multiplying each property in as it arrives would give another matrix than the
    // one expected.
    const std::pair<const char*, double> props[] = {{"scaleX", 2},     {"rotationY", 20}, {"x", 40},
                                                    {"rotation", 30},  {"scaleY", 1.5},   {"rotationX", 10},
                                                    {"z", 60},         {"y", 50},         {"scaleZ", 0.5}};
    std::string body = Shape(1);
    for (auto [name, value] : props)
        body += Local("getlocal", 1) + Num(value) + "        setproperty " + name + "\n";
    body += Trace(Get(1, "transform") + "        getproperty matrix3D\n        getproperty rawData\n") +
            "        findpropstrict trace\n" + Get(1, "scaleX") + Get(1, "scaleY") + Get(1, "rotation") +
            Get(1, "rotationX") + Get(1, "rotationY") + "        callpropvoid trace, 5\n";
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines.back());
    const M4 want = Mul(Mul(Mul(Mul(Scaling(2, 1.5, 0.5), Rotation(10, {1, 0, 0})), Rotation(20, {0, 1, 0})),
                            Rotation(30, {0, 0, 1})),
                        Translation(40, 50, 60));
    ExpectMatrix(lines[0], want, 1e-4, "composed");
    std::stringstream read(lines[1]);
    // In the order of the trace above: scaleX, scaleY, rotation, rotationX, rotationY. Reading
    // these back as set needs the parts to be kept apart, or taken out of the matrix in the same
    // order as they are composed.
    for (double w : {2.0, 1.5, 30.0, 10.0, 20.0}) {
        double v;
        read >> v;
        EXPECT_NEAR(v, w, 1e-4) << lines[1];
    }
}

}  // namespace

namespace {

// An object with a whole 3D transform answers its position, turns and scales from it; setting
// one of them makes the transform again from its parts; setting matrix makes it flat.
TEST(Matrix3D, PropertiesOfAnObjectWithAWhole3DTransform) {
    const M4 parts = Mul(
        Mul(Mul(Mul(Scaling(2, 1.5, 1), Rotation(10, {1, 0, 0})), Rotation(20, {0, 1, 0})), Rotation(30, {0, 0, 1})),
        Translation(40, 50, 60));
    const std::string t = Get(1, "transform");
    // Eight lines come out: the seven properties on one, the matrix after rotationY was set, x
    // before and after the write-back, y, and three reads once the object is flat. Register 3
    // stays bound until the 2D matrix is set, so its steps act on the shape.
    const std::string body =
        Shape(1) + NewMatrix3D(3, NumberVector(Values(parts)), 1) + t + Local("getlocal", 3) +
        "        setproperty matrix3D\n" + "        findpropstrict trace\n" + Get(1, "rotationX") +
        Get(1, "rotationY") + Get(1, "rotation") + Get(1, "scaleX") + Get(1, "scaleY") + Get(1, "scaleZ") +
        Get(1, "x") + "        callpropvoid trace, 7\n" + Local("getlocal", 1) + Num(-15) +
        "        setproperty rotationY\n" + Raw(3) +
        // Row and column copies change the matrix alone until a member writes it back.
        Void(3, "copyColumnFrom", Uint(3) + V4(70, 80, 90, 1), 2) + Trace(Get(1, "x")) +
        Void(3, "appendTranslation", Num(0) + Num(0) + Num(0), 3) + Trace(Get(1, "x")) +
        // Another matrix copied into the bound one moves the object.
        Store(4, Construct("\"kestrel.geom\"::Matrix3D", "", 0)) +
        Void(4, "appendTranslation", Num(7) + Num(8) + Num(9), 3) + Void(4, "copyToMatrix3D", Local("getlocal", 3), 1) +
        Trace(Get(1, "y")) +
        // A 2D matrix again: flat, and no 3D matrix.
        t + Construct("\"kestrel.geom\"::Matrix", Num(1) + Num(0) + Num(0) + Num(1) + Num(5) + Num(6), 6) +
        "        setproperty matrix\n" + Trace(t + "        getproperty matrix3D\n") + Trace(Get(1, "x")) +
        Trace(Get(1, "z"));
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 8u) << (lines.empty() ? "" : lines.back());
    std::stringstream read(lines[0]);
    const double want[7] = {10, 20, 30, 2, 1.5, 1, 40};
    for (double w : want) {
        double v;
        read >> v;
        EXPECT_NEAR(v, w, 1e-4) << lines[0];
    }
    // The other parts must be unchanged: setting rotationY replaces the 20 degrees by -15 and
    // leaves the scale, the two other turns and the move. It is read from register 3, so the bound
    // matrix is updated as well.
    ExpectMatrix(lines[1],
                 Mul(Mul(Mul(Mul(Scaling(2, 1.5, 1), Rotation(10, {1, 0, 0})), Rotation(-15, {0, 1, 0})),
                         Rotation(30, {0, 0, 1})),
                     Translation(40, 50, 60)),
                 1e-4, "rotationY made again");
    // copyColumnFrom has already put 70 into the matrix here, but the object still stands at 40.
    // The appended translation is all zeros and changes no value; it serves to write the matrix
    // back, and x becomes 70.
    EXPECT_EQ(lines[2], "40");
    EXPECT_EQ(lines[3], "70");
    EXPECT_EQ(lines[4], "8");
    EXPECT_EQ(lines[5], "null");
    EXPECT_EQ(lines[6], "5");
    EXPECT_EQ(lines[7], "0");
}

}  // namespace

namespace {

// The display object keeps its Matrix3D through a collection; a Matrix3D outlives the object
// it was bound to and goes on alone.
TEST(Matrix3D, BindingsSurviveCollections) {
    const M4 turned = Mul(Rotation(30, {0, 1, 0}), Translation(40, 50, 60));
    // Shape 1 is stored in a member and stays on the stage. Shape 2 is removed and just its matrix
    // is stored, so once the constructor's registers are gone no member refers to that shape.
    // Frame script numbers start at 0, so the 1 puts the method on the second frame.
    const std::string ctor =
        Shape(1) + Shape(2) + Local("getlocal", 1) + "        getproperty transform\n" +
        Construct("\"kestrel.geom\"::Matrix3D", NumberVector(Values(turned)), 1) + "        setproperty matrix3D\n" +
        Local("getlocal", 2) + "        getproperty transform\n" +
        Construct("\"kestrel.geom\"::Matrix3D", NumberVector(Values(turned)), 1) + "        setproperty matrix3D\n" +
        "        getlocal0\n" + Local("getlocal", 1) + "        setproperty kept\n" + "        getlocal0\n" +
        Local("getlocal", 2) + "        getproperty transform\n        getproperty matrix3D\n" +
        "        setproperty held\n" + "        getlocal0\n" + Local("getlocal", 2) +
        "        callpropvoid removeChild, 1\n" +
        "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty later\n"
        "        callpropvoid addFrameScript, 2\n";
    // Goes into the document class beside the constructor: the two members and the method run on
    // frame 2. It reads shape 1's matrix by way of the shape, and changes the other matrix before
    // reading it.
    const std::string later =
        "    var kept:*\n    var held:*\n    method later() : void {\n        getlocal0\n        pushscope\n" +
        Trace(
            "        getlocal0\n        getproperty kept\n        getproperty transform\n"
            "        getproperty matrix3D\n        getproperty position\n") +
        "        getlocal0\n        getproperty held\n" + Num(1) + Num(0) + Num(0) +
        "        callpropvoid appendTranslation, 3\n" +
        Trace("        getlocal0\n        getproperty held\n        getproperty position\n") +
        "        returnvoid\n    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, later);
    // The collection happens between the frames, so there must be a second one for the check to
    // run after it.
    spec.frames = 2;
    const std::vector<std::string> lines = PlayWithCollectionBetweenFrames(BuildMovie(spec));
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[0], "Vector3D(40, 50, 60)");
    // 40 + 1: the matrix still takes changes although the shape it was bound to has left the
    // stage.
    EXPECT_EQ(lines[1], "Vector3D(41, 50, 60)");
}

}  // namespace

namespace {

// One object's transform given to another carries its whole 3D transform as a copy.
TEST(Matrix3D, ATransformGivenOnCarriesItsMatrix3D) {
    const M4 turned = Mul(Rotation(30, {0, 1, 0}), Translation(40, 50, 60));
    const std::string body =
        Shape(1) + Shape(2) + Get(1, "transform") +
        Construct("\"kestrel.geom\"::Matrix3D", NumberVector(Values(turned)), 1) + "        setproperty matrix3D\n" +
        Local("getlocal", 2) + Get(1, "transform") + "        setproperty transform\n" +
        Trace(Get(2, "transform") + "        getproperty matrix3D\n        getproperty rawData\n") +
        Trace(Get(2, "z")) +
        Trace(Get(2, "transform") + "        getproperty matrix3D\n" + Get(1, "transform") +
              "        getproperty matrix3D\n        strictequals\n");
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines.back());
    ExpectMatrix(lines[0], turned, 1e-6, "copied");
    EXPECT_EQ(lines[1], "60");
    // It has to be another object, since one Matrix3D cannot belong to two display objects. The
    // values are equal, as the first line shows, but a change to one does not go through to the
    // other.
    EXPECT_EQ(lines[2], "false");
}

}  // namespace

namespace {

// A 3D object draws through a surface of its own, so it reads as cached as a bitmap: made 3D
// by a depth of 0 or by asking for a 3D point.
TEST(Matrix3D, ThreeDObjectsReadCachedAsBitmap) {
    // The first read has to come before z is set, and shape 2 is used for the second way so that
    // it starts out flat. The point that local3DToGlobal gives is dropped; it is the call that
    // matters.
    const std::string body = Shape(1) + Trace(Get(1, "cacheAsBitmap")) + Set(1, "z", Num(0)) +
                             Trace(Get(1, "cacheAsBitmap")) + Shape(2) +
                             Void(2, "local3DToGlobal", V3(1, 2, 0), 1) + Trace(Get(2, "cacheAsBitmap"));
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[0], "false");
    EXPECT_EQ(lines[1], "true");
    EXPECT_EQ(lines[2], "true");
}

// A flat object's points in 3D: at depth 0 they land where the 2D transform puts them, and
// asking makes the object 3D; globalToLocal3D needs a 3D object.
TEST(Matrix3D, ThreeDPointsOfAFlatObject) {
    // Traces x and y of the point in register 2 on one line, whichever call stored it there last.
    const std::string point = "        findpropstrict trace\n" + Local("getlocal", 2) + "        getproperty x\n" +
                              Local("getlocal", 2) + "        getproperty y\n        callpropvoid trace, 2\n";
    // matrix3D is read before local3DToGlobal because that call makes the object 3D. The point it
    // gives goes back in through globalToLocal3D, and the last call, on a shape that is still
    // flat, ends the script with an error.
    const std::string body =
        Shape(1) + Local("getlocal", 1) + Num(100) + "        setproperty x\n" + Local("getlocal", 1) + Num(50) +
        "        setproperty y\n" + Trace(Get(1, "transform") + "        getproperty matrix3D\n") +
        Store(2, Call(1, "local3DToGlobal", V3(10, 20, 0), 1)) + point +
        Trace(Get(1, "transform") + "        getproperty matrix3D\n        getproperty position\n") +
        Store(2, Call(1, "globalToLocal3D", Local("getlocal", 2), 1)) + point + Shape(3) +
        Void(3, "globalToLocal3D", Pt(1, 2), 1);
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 6u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[0], "null");
    // 100 + 10 and 50 + 20: at depth 0 the perspective shifts nothing.
    EXPECT_EQ(lines[1], "110 70");
    EXPECT_EQ(lines[2], "Vector3D(100, 50, 0)");
    double lx = 0, ly = 0;
    std::stringstream(lines[3]) >> lx >> ly;
    EXPECT_NEAR(lx, 10, 1e-9) << lines[3];
    EXPECT_NEAR(ly, 20, 1e-9) << lines[3];
    EXPECT_EQ(lines[4], "ArgumentError: Error #2004: One of the parameters is invalid.");
}

}  // namespace

namespace {

// The 2D conversions of an object turned out of the plane, or of one inside such an object, go
// through the perspective the stage sees it in: a local point lands where local3DToGlobal puts
// it at depth 0, the stage point comes back to it, and bounds on the stage are the box of the
// corners so mapped.
TEST(Matrix3D, FlatPointsOfATurnedObjectGoThroughItsPerspective) {
    // Puts each coordinate on a line of its own, so a point takes two lines of the output and the
    // indexes below go in steps of two.
    auto point = [&](int reg) {
        return "        findpropstrict trace\n" + Get(reg, "x") + "        callpropvoid trace, 1\n" +
               "        findpropstrict trace\n" + Get(reg, "y") + "        callpropvoid trace, 1\n";
    };
    std::string body =
        // A sprite turned about y, at (200, 100), holding a flat shape moved 10 right.
        Store(1, Construct("\"kestrel.display\"::Sprite", "", 0)) + "        getlocal0\n" + Local("getlocal", 1) +
        "        callpropvoid addChild, 1\n" + Set(1, "x", Num(200)) + Set(1, "y", Num(100)) +
        Set(1, "rotationY", Num(50)) + Store(3, Construct("\"kestrel.display\"::Shape", "", 0)) +
        Void(1, "addChild", Local("getlocal", 3), 1) + Set(3, "x", Num(10)) +
        Store(2, Call(1, "local3DToGlobal", V3(40, 30, 0), 1)) + point(2) +
        Store(2, Call(1, "localToGlobal", Pt(40, 30), 1)) + point(2) +
        Store(2, Call(3, "localToGlobal", Pt(30, 30), 1)) + point(2) +
        Store(2, Call(1, "globalToLocal", Local("getlocal", 2), 1)) + point(2) +
        // The flat shape's bounds on the stage are the box of its corners seen through the
        // sprite's perspective: a square from (10, 0) to (50, 40) in the sprite's plane.
        Store(4, Get(3, "graphics")) + Void(4, "beginFill", Uint(0xFF0000), 1) +
        Void(4, "drawRect", Num(0) + Num(0) + Num(40) + Num(40), 4) +
        Store(2, Call(3, "getBounds", "        getlocal0\n        getproperty stage\n", 1)) +
        Trace(Get(2, "left")) + Trace(Get(2, "right")) + Trace(Get(2, "top")) + Trace(Get(2, "bottom"));
    // Adds the four corners of the drawn square, in the sprite's plane, after the bounds. The
    // shape is 10 to the right, so its 0 to 40 is 10 to 50 here.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 0}, {50, 0}, {10, 40}, {50, 40}})
        body += Store(2, Call(1, "local3DToGlobal", V3(x, y, 0), 1)) + point(2);
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 20u) << (lines.empty() ? "" : lines.back());
    // Starts beyond any stage coordinate, so the first corner replaces all four.
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    for (int i = 12; i < 20; i += 2) {
        left = std::min(left, std::stod(lines[i])), right = std::max(right, std::stod(lines[i]));
        top = std::min(top, std::stod(lines[i + 1])), bottom = std::max(bottom, std::stod(lines[i + 1]));
    }
    const double want[4] = {left, right, top, bottom};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::stod(lines[8 + i]), want[i], 0.1) << "edge " << i;
    const double sx = std::stod(lines[0]), sy = std::stod(lines[1]);
    // Turned 50 degrees, the point is well off where a flat transform would put it (240, 130).
    EXPECT_GT(std::abs(sx - 240), 5) << lines[0];
    // Twips are whole on the way in and out.
    for (int i : {2, 4}) {
        EXPECT_NEAR(std::stod(lines[i]), sx, 0.05) << i;
        EXPECT_NEAR(std::stod(lines[i + 1]), sy, 0.05) << i;
    }
    // The stage point came from the inner shape but is taken back by the sprite, so x is 40, not
    // the 30 it started from.
    EXPECT_NEAR(std::stod(lines[6]), 40, 0.1) << lines[6];
    EXPECT_NEAR(std::stod(lines[7]), 30, 0.1) << lines[7];
}

// A pointer event on an object turned out of the plane reports the stage point the viewer
// sees, as localToGlobal does, not the point a flat transform would give.
TEST(Matrix3D, PointerEventStagePointOfATurnedTargetGoesThroughItsPerspective) {
    // The event is made with the local point (40, 30) and the dispatch runs the listener before it
    // returns, so the listener's two lines come first and the two from localToGlobal after them.
    const std::string body =
        Store(1, Construct("\"kestrel.display\"::Sprite", "", 0)) + "        getlocal0\n" + Local("getlocal", 1) +
        "        callpropvoid addChild, 1\n" + Set(1, "x", Num(200)) + Set(1, "y", Num(100)) +
        Set(1, "rotationY", Num(50)) +
        Store(2, Construct("\"kestrel.events\"::MouseEvent", Str("click") + Bool(false) + Bool(false) + Num(40) + Num(30), 5)) +
        Void(1, "addEventListener", Str("click") + "        getlocal0\n        getproperty onEvent\n", 2) +
        Void(1, "dispatchEvent", Local("getlocal", 2), 1) + Store(3, Call(1, "localToGlobal", Pt(40, 30), 1)) +
        Trace(Get(3, "x")) + Trace(Get(3, "y"));
    // The stage point is read while the event is on its way: its target is set then.
    const std::string listener = "    method onEvent(e:*) : void {\n        getlocal0\n        pushscope\n" +
                                 Trace(Get(1, "stageX")) + Trace(Get(1, "stageY")) + "        returnvoid\n    }\n";
    const std::vector<std::string> lines = Play(body, listener);
    ASSERT_EQ(lines.size(), 4u) << (lines.empty() ? "" : lines.back());
    EXPECT_GT(std::abs(std::stod(lines[0]) - 240), 5) << lines[0];
    EXPECT_NEAR(std::stod(lines[0]), std::stod(lines[2]), 0.05) << lines[0] << " " << lines[2];
    EXPECT_NEAR(std::stod(lines[1]), std::stod(lines[3]), 0.05) << lines[1] << " " << lines[3];
}

// transform.matrix places the object at whole twips toward zero; a translation that is not a
// number places it at 0.
TEST(Matrix3D, FlatMatrixTranslationsAreWholeTwips) {
    // tx is passed as code so that a case can push NaN. The vertical translation is -1.29 each
    // time, which gives the check of rounding below zero.
    auto setMatrix = [](const std::string& tx) {
        return Get(1, "transform") + "        findpropstrict \"kestrel.geom\"::Matrix\n" + Num(1) + Num(0) + Num(0) +
               Num(1) + tx + Num(-1.29) + "        constructprop \"kestrel.geom\"::Matrix, 6\n" +
               "        setproperty matrix\n";
    };
    // x is set to 7 first, so the 0 read afterwards must come from the NaN and not from the place
    // a new shape starts in.
    const std::string body = Shape(1) + Set(1, "x", Num(7)) + setMatrix("        pushnan\n") + Trace(Get(1, "x")) +
                             setMatrix(Num(1.29)) + Trace(Get(1, "x")) + Trace(Get(1, "y"));
    const std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[0], "0");
    // A twip is a twentieth of a pixel. 1.29 is 25.8 twips, cut to 25, which is 1.25. The negative
    // one is cut from -25.8 to -25 and not taken down to -26, which would read as -1.3.
    EXPECT_EQ(lines[1], "1.25");
    EXPECT_EQ(lines[2], "-1.25");
}

}  // namespace
