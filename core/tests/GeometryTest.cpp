/*
 * Checks the fixed-point helpers, the integer point and rectangle types, and the SMATRIX
 * transform. Fixed values and angles in degrees are scaled by 65536, while coordinates and
 * translations are whole units. A matrix keeps its linear part in fixed or float form, selected by
 * mode, and some operations convert an operand in place, so the tests check the form as well as
 * the values. Much of the attention goes to rounding, which differs between the forms, and to
 * saturation.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/FixedMath.h"
#include "core/SMATRIX.h"
#include "core/SRECT.h"

namespace {

// 0x10000 stands for 1.0. A point maps to x' = a * x + c * y + tx and y' = b * x + d * y + ty.
SMATRIX Fixed(int32_t a, int32_t b, int32_t c, int32_t d, int32_t tx = 0, int32_t ty = 0)
{
    SMATRIX m{a, b, c, d, tx, ty, SMATRIX::kFixedMode};
    return m;
}

// Only the linear part is float; tx and ty remain integers in this form too.
SMATRIX Float(float a, float b, float c, float d, int32_t tx = 0, int32_t ty = 0)
{
    SMATRIX m;
    m.fa = a;
    m.fb = b;
    m.fc = c;
    m.fd = d;
    m.tx = tx;
    m.ty = ty;
    m.mode = SMATRIX::kFloatMode;
    return m;
}

TEST(FixedMath, ProductsAndQuotientsRound)
{
    // Halves round upwards, not away from zero: 3 * 0.5 = 1.5 gives 2, but -1.5 gives -1 and -0.5
    // gives 0.
    struct Case {
        int32_t v, k, product;
    } products[] = {
        {3, 0x8000, 2}, {-3, 0x8000, -1}, {1, 0x8000, 1}, {-1, 0x8000, 0}, {100, 0x10000, 100}, {7, 0x4000, 2},
    };
    for (auto& c : products)
        EXPECT_EQ(FixedMul(c.v, c.k), c.product) << c.v << " * " << c.k;

    // The result is n * 2^s / d, with halves rounded away from zero: 3 / 2 gives 2 and -3 / 2
    // gives -2. Results out of range saturate, and a zero divisor gives the limit matching the
    // sign of n, or 0 for 0 / 0.
    struct Div {
        int32_t n, d, s, q;
    } quotients[] = {
        {1, 2, 16, 0x8000},     {1, 3, 0, 0},         {2, 3, 0, 1},       {-2, 3, 0, -1}, {3, 2, 0, 2},
        {-3, 2, 0, -2},         {65536, 3, 16, 1431655765}, {0x7FFFFFFF, 1, 16, 0x7FFFFFFF},
        {-0x7FFFFFFF, 1, 16, INT32_MIN}, {5, 0, 16, INT32_MAX}, {-5, 0, 16, INT32_MIN}, {0, 0, 16, 0},
    };
    for (auto& c : quotients)
        EXPECT_EQ(FixedDiv(c.n, c.d, c.s), c.q) << c.n << " / " << c.d << " << " << c.s;
}

TEST(FixedMath, Trigonometry)
{
    // One degree is 65536 units, so even 765 degrees fits 32 bits; angles outside one turn are
    // accepted and wrap.
    const int32_t deg = 65536;
    struct Case {
        int32_t angle, sine, cosine;
    } cases[] = {
        {0, 0, 65536},           {90 * deg, 65536, 0},     {180 * deg, 0, -65536}, {270 * deg, -65536, 0},
        {360 * deg, 0, 65536},   {-360 * deg, 0, 65536},   {30 * deg, 32768, 56756}, {-90 * deg, -65536, 0},
        {720 * deg + 45 * deg, 46341, 46341},
    };
    for (auto& c : cases) {
        EXPECT_EQ(FixedSin(c.angle, 16, 16), c.sine) << c.angle / double(deg);
        EXPECT_EQ(FixedCos(c.angle, 16, 16), c.cosine) << c.angle / double(deg);
    }
    // Every quarter degree agrees with the library sine to one unit.
    for (int32_t q = -1440; q <= 1440; q += 7) {
        // A quarter degree is exactly 16384 units, so the angle carries no rounding error. Steps
        // of 7 quarters sample from -360 to just under 360 degrees.
        int32_t angle = q * (deg / 4);
        double exact = std::sin(q / 4.0 * M_PI / 180.0) * 65536.0;
        EXPECT_NEAR(FixedSin(angle, 16, 16), exact, 1.0) << q / 4.0;
    }

    // y comes first, as in the library's atan2. Results run from -135 to 180 degrees here, and x =
    // 0 gives plus or minus 90 without a division by zero.
    struct Atan {
        int32_t y, x, angle;
    } atans[] = {
        {0, -65536, 180 * deg}, {1, 0, 90 * deg}, {-1, 0, -90 * deg}, {0, 5, 0}, {7, 7, 45 * deg},
        {-7, 7, -45 * deg},     {7, -7, 135 * deg}, {-7, -7, -135 * deg},
    };
    for (auto& c : atans)
        EXPECT_NEAR(FixedAtan2(c.y, c.x, 16, 16), c.angle, 1) << c.y << "," << c.x;
    // r is a ratio from 0 to just below 1 in 16.16 form, covering angles up to 45 degrees.
    for (int32_t r = 0; r <= 65536; r += 1111)
        // The nine-node polynomial stays within a few units of 2^-16 degrees.
        EXPECT_NEAR(FixedAtanDegrees(r, 16, 16), std::atan(r / 65536.0) * 180.0 / M_PI * 65536.0, 16.0) << r;
}

TEST(Geometry, PointsAndLengths)
{
    EXPECT_EQ((SPOINT{3, 4}.Length()), 5);
    // The true length, 2^31, is one more than an int32_t can hold, so it saturates.
    EXPECT_EQ((SPOINT{INT32_MIN, 0}.Length()), INT32_MAX);
    EXPECT_EQ((SPOINT{-300, 400}.Length()), 500);
    // The estimate is 6 where the exact length is 5, so the two calls are not interchangeable.
    EXPECT_EQ((SPOINT{3, -4}.ApproxLength()), 6);
    EXPECT_EQ(SPOINT::Distance({10, 10}, {13, 14}), 5);
    // The direction runs from the second point to the first; swapping them would turn it by 180
    // degrees.
    EXPECT_EQ(SPOINT::AngleTo({0, 10}, {0, 0}), 90 * 65536);
    // The third argument is the origin: x = 5 + 100 * cos 90 = 5 and y = 5 + 100 * sin 90 = 105.
    SPOINT polar = SPOINT::FromPolar(100, 90 * 65536, {5, 5});
    EXPECT_EQ(polar, (SPOINT{5, 105}));
    SPOINT v{3, 4};
    v.SetLength(10);
    EXPECT_EQ(v, (SPOINT{6, 8}));
    SPOINT zero{0, 0};
    // A zero vector has no direction to scale along and stays as it is.
    zero.SetLength(10);
    EXPECT_EQ(zero, (SPOINT{0, 0}));
}

TEST(Geometry, Rectangles)
{
    // Make takes xmin, xmax, ymin, ymax. Handles 0 to 3 are the corners starting at (xmin, ymax),
    // 4 to 7 the middles of the sides, and 8 the centre, which the out-of-range index 99 also
    // yields.
    SRECT r = SRECT::Make(0, 10, 20, 40);
    struct Case {
        int index;
        SPOINT p;
    } handles[] = {{0, {0, 40}}, {1, {10, 40}}, {2, {10, 20}}, {3, {0, 20}}, {4, {5, 40}},
                   {5, {10, 30}}, {6, {5, 20}}, {7, {0, 30}}, {8, {5, 30}}, {99, {5, 30}}};
    for (auto& c : handles)
        EXPECT_EQ(r.GetHandlePoint(c.index), c.p) << c.index;
    SRECT huge;
    huge.SetHuge();
    EXPECT_EQ(huge, SRECT::Make(-4194304, 4194303, -4194304, 4194303));

    SRECT grown = SRECT::Make(0, 100, 0, 50);
    // Each side moves in proportion to the size. The model is 10 wide and its sides move by -1 and
    // +2, so a rectangle 100 wide moves by -10 and +20.
    grown.GrowLike(SRECT::Make(0, 10, 0, 10), SRECT::Make(-1, 12, 0, 10));
    EXPECT_EQ(grown, SRECT::Make(-10, 120, 0, 50));
    SRECT flat = SRECT::Make(0, 100, 0, 50);
    flat.GrowLike(SRECT::Make(5, 5, 5, 5), SRECT::Make(4, 6, 5, 5)); // zero-sized source divides by 1
    EXPECT_EQ(flat, SRECT::Make(-100, 200, 0, 50));

    SRECT u;
    // An empty rectangle adds nothing to a union, and a union that is still empty takes over the
    // first real rectangle, so the origin is not pulled in.
    u.Union(SRECT());
    EXPECT_TRUE(u.IsEmpty());
    u.Union(SRECT::Make(1, 2, 3, 4));
    u.Union(SRECT::Make(-1, 0, 5, 6));
    EXPECT_EQ(u, SRECT::Make(-1, 2, 3, 6));
}

TEST(Geometry, MatrixConstructionAndTerms)
{
    SMATRIX m;
    m.SetIdentity(true);
    EXPECT_TRUE(m.IsFloat());
    EXPECT_TRUE(m.IsIdentity());
    m.SetIdentity(false);
    EXPECT_FALSE(m.IsFloat());
    EXPECT_EQ(m.a, 65536);
    EXPECT_TRUE(m.IsIdentity());

    // Set truncates in the fixed form, SetA rounds to the even neighbour.
    SMATRIX f = Fixed(0, 0, 0, 0);
    f.Set(0, 0, 1.5 / 65536, 0, 0, 0);
    EXPECT_EQ(f.a, 1);
    f.SetA(1.5 / 65536);
    EXPECT_EQ(f.a, 2);
    // -0.25 * 65536 = -16384 exactly, so reading it back loses nothing.
    f.SetB(-0.25);
    EXPECT_EQ(f.b, -16384);
    EXPECT_DOUBLE_EQ(f.GetB(), -0.25);
    SMATRIX g = Float(0, 0, 0, 0);
    g.SetC(0.1);
    EXPECT_EQ(g.fc, 0.1f);

    SMATRIX rot;
    rot.SetRotate(90 * 65536);
    // a is the cosine, b the sine and c the negated sine, so (1, 0) turns to (0, 1).
    EXPECT_EQ(rot.a, 0);
    EXPECT_EQ(rot.b, 65536);
    EXPECT_EQ(rot.c, -65536);

    SMATRIX map;
    // Width 100 maps to 50 and height 200 to 400, giving scales 0.5 and 2 with translation (10,
    // 20). Thus (100, 200) goes to (50 + 10, 400 + 20). The last argument selects the float form.
    map.SetRectMapping(SRECT::Make(0, 100, 0, 200), SRECT::Make(10, 60, 20, 420), false);
    EXPECT_EQ(map.a, 32768);
    EXPECT_EQ(map.d, 131072);
    EXPECT_EQ(map.TransformPoint({100, 200}), (SPOINT{60, 420}));
    map.SetRectMapping(SRECT::Make(0, 100, 0, 200), SRECT::Make(10, 60, 20, 420), true);
    EXPECT_EQ(map.fa, 0.5f);
    EXPECT_EQ(map.TransformPoint({100, 200}), (SPOINT{60, 420}));

    // 1.5 and -0.5 are exact in both forms, so converting there and back must restore the same
    // bits.
    SMATRIX conv = Fixed(0x18000, 0, 0, -0x8000, 3, 4);
    conv.ToFloat();
    EXPECT_EQ(conv.fa, 1.5f);
    EXPECT_EQ(conv.fd, -0.5f);
    conv.ToFixed();
    EXPECT_EQ(conv.a, 0x18000);
    EXPECT_EQ(conv.d, -0x8000);
}

TEST(Geometry, MatrixTransforms)
{
    // A 90 degree rotation turns a 20 by 40 rectangle into a 40 by 20 one.
    SMATRIX rot;
    rot.SetRotate(90 * 65536);
    SRECT r = rot.TransformRect(SRECT::Make(0, 20, 0, 40));
    EXPECT_EQ(r.xmax - r.xmin, 40);
    EXPECT_EQ(r.ymax - r.ymin, 20);
    // An empty rectangle stays empty under a rotation, a skewed float matrix and an all-zero one;
    // its coordinates must not be transformed as if they were real corners.
    for (const SMATRIX& m : {rot, Float(2, 1, 0, 3, 5, 5), Fixed(0, 0, 0, 0)})
        EXPECT_TRUE(m.TransformRect(SRECT()).IsEmpty());

    // In the first case 3 * 0.5 = 1.5 gives 2 and -1.5 gives -1, so adding (10, 20) makes (12,
    // 19). The float rows round halves to even instead.
    struct Case {
        SMATRIX m;
        SPOINT in, out;
    } cases[] = {
        {Fixed(0x8000, 0, 0, 0x8000, 10, 20), {3, -3}, {12, 19}},
        {Fixed(0x10000, 0x10000, 0, 0x10000), {2, 3}, {2, 5}},
        {Float(0.5f, 0, 0, 0.5f, 10, 20), {3, 5}, {12, 22}},   // 1.5 and 2.5 go to the even neighbour
        {Float(1, 0.5f, 0.5f, 1, 0, 0), {2, 3}, {4, 4}},       // 3.5 -> 4, 4 -> 4
        {Fixed(-0x10000, 0, 0, 0x20000), {10, 10}, {-10, 20}},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.m.TransformPoint(c.in), c.out) << c.in.x << "," << c.in.y;

    // A negative scale orders the rectangle's sides again.
    EXPECT_EQ(Fixed(-0x10000, 0, 0, 0x10000, 5, 0).TransformRect(SRECT::Make(0, 10, 0, 10)), SRECT::Make(-5, 5, 0, 10));
    // A length through a tenth scale is never rounded away.
    EXPECT_EQ(Fixed(6554, 0, 0, 6554).TransformLength(1), 1);
    EXPECT_EQ(Fixed(0x20000, 0, 0, 0x20000).TransformLength(100), 200);
    // The minimum of 1 seen above does not apply to a zero length.
    EXPECT_EQ(Fixed(0, 0, 0, 0).TransformLength(0), 0);
    float in[2] = {2, 4}, out[2];
    Float(0.5f, 0, 0, 0.25f, 1, 1).TransformFloatPoint(in, out);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 2.0f);
}

TEST(Geometry, MatrixConcat)
{
    SMATRIX scale = Fixed(0x20000, 0, 0, 0x20000, 10, 0);
    SMATRIX move = Fixed(0x10000, 0, 0, 0x10000, 5, 7);
    SMATRIX out;
    // The first matrix is applied first: (1, 1) scales to (12, 2) and moves to (17, 9). In the
    // opposite order it moves to (6, 8) and scales to (22, 16).
    SMATRIX::Concat(scale, move, out);
    EXPECT_EQ(out.TransformPoint({1, 1}), (SPOINT{17, 9}));
    SMATRIX::Concat(move, scale, out); // out may be an input
    EXPECT_EQ(out.TransformPoint({1, 1}), (SPOINT{22, 16}));

    // Mixing the forms turns the fixed operand into the float form; ConcatFloat does not.
    SMATRIX fixed = Fixed(0x10000, 0, 0, 0x10000, 3, 0);
    SMATRIX floating = Float(2, 0, 0, 2, 1, 1);
    SMATRIX::Concat(fixed, floating, out);
    EXPECT_TRUE(fixed.IsFloat());
    EXPECT_TRUE(floating.IsFloat());
    EXPECT_TRUE(out.IsFloat());
    // The first translation is scaled by the second matrix: x = (1 + 3) * 2 + 1 = 9.
    EXPECT_EQ(out.TransformPoint({1, 0}), (SPOINT{9, 1}));
    SMATRIX fixed2 = Fixed(0x10000, 0, 0, 0x10000, 3, 0);
    SMATRIX::ConcatFloat(fixed2, floating, out, true);
    EXPECT_FALSE(fixed2.IsFloat());
    EXPECT_EQ(out.tx, 7);
    // Halves: floor(x + 0.5) against the even neighbour.
    SMATRIX half = Fixed(0x10000, 0, 0, 0x10000, 1, 0);
    // The combined tx is 1 * 0.5 + 2 = 2.5, a tie that shows which rounding the last argument
    // selects.
    SMATRIX halfScale = Float(0.5f, 0, 0, 1, 2, 0);
    SMATRIX::ConcatFloat(half, halfScale, out, true);
    EXPECT_EQ(out.tx, 3); // 2.5 -> 3
    SMATRIX::ConcatFloat(half, halfScale, out, false);
    EXPECT_EQ(out.tx, 2); // 2.5 -> 2
}

TEST(Geometry, MatrixInverse)
{
    // The failing cases have a zero determinant, such as 1 * 4 - 2 * 2, or one as tiny as 1e-40.
    // Small fixed terms alone do not prevent inversion: 12, 5, 3, 40 succeeds.
    struct Case {
        SMATRIX m;
        bool ok;
    } cases[] = {
        {Fixed(0x20000, 0, 0, 0x8000, 100, -50), true},
        {Fixed(0x10000, 0x4000, -0x2000, 0x18000, 300, 20), true},
        {Fixed(12, 5, 3, 40, 300, 20), true},
        {Float(2, 0, 0, 4, 100, -40), true},
        {Float(1, 0.5f, -0.25f, 1.5f, 300, 20), true},
        {Fixed(0, 0, 0, 0), false},
        {Fixed(0x10000, 0x10000, 0x10000, 0x10000), false},
        {Float(0, 0, 0, 0), false},
        {Float(1e-40f, 0, 0, 1), false},
        {Float(1, 2, 2, 4), false},
    };
    for (auto& c : cases) {
        for (bool version8 : {false, true}) {
            SMATRIX inv;
            ASSERT_EQ(c.m.Invert(inv, version8), c.ok);
            if (!c.ok) {
                // A failed inversion still writes the output: an identity, in float form exactly
                // when version8 is true.
                EXPECT_TRUE(inv.IsIdentity());
                EXPECT_EQ(inv.IsFloat(), version8);
                continue;
            }
            // Concat may convert an operand to float in place, so it gets a copy; c.m is needed
            // unchanged for the second pass.
            SMATRIX m = c.m, both;
            SMATRIX::Concat(m, inv, both);
            // Going through the matrix and then its inverse should return the point, give or take
            // 2 units of rounding.
            SPOINT p = both.TransformPoint({1000, -2000});
            EXPECT_NEAR(p.x, 1000, 2);
            EXPECT_NEAR(p.y, -2000, 2);
        }
    }
}

TEST(Geometry, MatrixDecomposeAndCompare)
{
    SMATRIX rot;
    rot.SetRotate(30 * 65536);
    int32_t sx, sy, angle;
    // Starting from true shows that the false below was written by the call.
    bool skew = true;
    rot.Decompose(&sx, &sy, &angle, &skew);
    EXPECT_NEAR(sx, 65536, 2);
    EXPECT_NEAR(sy, 65536, 2);
    EXPECT_NEAR(angle, 30 * 65536, 16);
    EXPECT_FALSE(skew);
    // The axes (1, 0) and (0.5, 1) are not perpendicular, which counts as skew.
    Fixed(0x10000, 0, 0x8000, 0x10000).Decompose(&sx, &sy, &angle, &skew);
    EXPECT_TRUE(skew);
    Float(2, 0, 0, 3).Decompose(&sx, &sy, &angle, &skew);
    // Scales come out in 16.16 form even when the matrix is float.
    EXPECT_EQ(sx, 0x20000);
    EXPECT_EQ(sy, 0x30000);
    EXPECT_FALSE(skew);

    SMATRIX f = Float(1, 0, 0, 1, 0, 0);
    SMATRIX x = Fixed(0x10000, 0, 0, 0x10010);
    // The d terms differ by 16 units of 1/65536, too much for tolerance 0 but accepted below with
    // tolerance 16, so the limit is inclusive.
    EXPECT_FALSE(SMATRIX::Equals(f, x, 0));
    EXPECT_TRUE(x.IsFloat()); // converted in place
    SMATRIX x2 = Fixed(0x10000, 0, 0, 0x10010);
    EXPECT_TRUE(SMATRIX::Equals(Fixed(0x10000, 0, 0, 0x10000), x2, 16));
    SMATRIX p = Fixed(0x10000, 0, 0, 0x10000, 5, 5), q = Float(1, 0, 0, 1, 9, 9);
    // The translations (5, 5) and (9, 9) are ignored. With false as the last argument the mixed
    // pair is compared in fixed form, which converts q.
    EXPECT_TRUE(SMATRIX::LinearPartEquals(p, q, 0, false));
    EXPECT_FALSE(q.IsFloat());

    // The first two predicates tolerate 16 units: an off-diagonal term of 16 passes and 17 fails.
    // The alignment test has no such slack, so 0.0001, about 6.6 units, is near identity yet not
    // aligned. A quarter turn is aligned although it is not upright.
    struct Pred {
        SMATRIX m;
        bool upright, nearIdentity, notAligned;
    } preds[] = {
        {Fixed(0x10000, 0, 0, 0x10000), true, true, false},
        {Fixed(0x10000, 16, -16, 0x10010), true, true, true},
        {Fixed(0x10000, 17, 0, 0x10000), false, false, true},
        {Fixed(0, 0x10000, -0x10000, 0), false, false, false},
        {Float(2, 0, 0, -1), false, false, false},
        {Float(1, 0.0001f, 0, 1), true, true, true},
    };
    for (auto& c : preds) {
        EXPECT_EQ(c.m.IsUprightScale(), c.upright);
        EXPECT_EQ(c.m.IsNearIdentity(), c.nearIdentity);
        EXPECT_EQ(c.m.IsNotAxisAligned(), c.notAligned);
    }
}

} // namespace

namespace {

// Float results beyond 32 bits saturate instead of wrapping through an undefined conversion.
TEST(Geometry, FloatResultsSaturate)
{
    SMATRIX huge = Float(1e30f, 0, 0, -1e30f);
    EXPECT_EQ(huge.TransformPoint({1, 1}), (SPOINT{INT32_MAX, INT32_MIN}));
    // A NaN is neither above nor below the integer limits, so it has a result of its own, 0.
    SMATRIX nan = Float(std::nanf(""), 0, 0, 1);
    EXPECT_EQ(nan.TransformPoint({5, 5}).x, 0);
    // Halves go to the even neighbour: 2.5 gives 2 and -3.5 gives -4.
    EXPECT_EQ(RoundToInt(2.5f), 2);
    EXPECT_EQ(RoundToInt(-3.5), -4);
}

} // namespace
