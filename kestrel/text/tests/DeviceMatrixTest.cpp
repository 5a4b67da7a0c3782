// A field drawn with device fonts lays its text out at the scale of the device it is drawn
// into: the matrix its owner gives decides the layout rectangle, the size the glyphs are
// measured at and so where lines break; a change of scale lays the text out again, a move does
// not.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/text/tests/DeviceFontTest.h"
#include "kestrel/text/tests/RecordingImageHost.h"

namespace {

using DeviceMatrix = WithDeviceFonts<testing::Test>;

SMATRIX Matrix(double a, double b, double c, double d, int32_t tx = 0, int32_t ty = 0, bool floatForm = true)
{
    SMATRIX m;
    m.SetIdentity(floatForm);
    m.Set(tx, ty, a, b, c, d);
    return m;
}

// An owner that shows the field through a matrix it is told.
struct MatrixOwner : FieldOwner {
    std::optional<SMATRIX> toDevice;
    bool DeviceMatrix(const EditText&, SMATRIX* out) override
    {
        if (!toDevice)
            return false;
        *out = *toDevice;
        return true;
    }
};

constexpr char16_t kText[] = u"The quick brown fox jumps over the lazy dog and keeps on running far away";

// A wrapping 12-point field of `width` by 3000 twips with `text`.
struct ScaledField {
    RecordingHost host;
    ScriptPlayer movie{&host};
    EditText f;
    MatrixOwner owner;
    explicit ScaledField(int32_t version = 10, int32_t size = 240, SRECT rect = SRECT::Make(0, 3000, 0, 3000))
        : f(nullptr, (movie.version = version, &movie))
    {
        f.flags |= EditText::kMultiline | EditText::kWordWrap;
        f.caretCharFormat.font = "Times Roman";
        f.caretCharFormat.size = -size;
        f.SetDefinedBounds(rect);
        f.SetText(kText, false);
    }
};

bool HasSerifFace()
{
    return DeviceFace::Find("Times Roman", false, false) != nullptr;
}

// Under every matrix the layout is that of an unscaled field whose font and rectangle are the
// scaled field's at the device's size: the same lines, each character at the same x.
TEST_F(DeviceMatrix, LinesAndGlyphsAreLaidOutAtTheDeviceScale)
{
    if (!HasSerifFace())
        GTEST_SKIP() << "the host has no serif face";
    constexpr double kPi = 3.14159265358979323846;
    struct Case {
        const char* name;
        SMATRIX m;
        double scale; // of the layout along both axes
    };
    const double c30 = std::cos(kPi / 6), s30 = std::sin(kPi / 6);
    const std::vector<Case> cases = {
        {"one to one, moved", Matrix(1, 0, 0, 1, 1234, 567), 1},
        {"clip scaled by 2", Matrix(2, 0, 0, 2), 2},
        {"stage zoomed by 3", Matrix(3, 0, 0, 3, -60, 40), 3},
        {"half size", Matrix(0.5, 0, 0, 0.5), 0.5},
        {"turned a quarter", Matrix(0, 2, -2, 0), 2},
        {"turned 30 degrees at 1.5", Matrix(1.5 * c30, 1.5 * s30, -1.5 * s30, 1.5 * c30), 1.5},
        {"mirrored", Matrix(-2, 0, 0, 2), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScaledField field;
        EditText& f = field.f;
        field.f.owner = &field.owner;
        field.owner.toDevice = c.m;
        const std::vector<std::u16string> unscaledLines = LinesOf(f);
        EXPECT_TRUE(f.CalcDeviceMatrix());
        EXPECT_DOUBLE_EQ(f.LayoutScaleX(), c.scale);
        EXPECT_DOUBLE_EQ(f.LayoutScaleY(), c.scale);
        // The rectangle less its gutter, at the device's scale.
        auto at = [&](int32_t v) { return int32_t(std::nearbyint(v * c.scale)); };
        EXPECT_EQ(f.bounds, SRECT::Make(at(40), at(2960), at(40), at(2960)));

        // The reference: its rectangle less the gutter is the scaled field's layout rectangle.
        ScaledField reference(10, f.ScaleToLayout(240, true),
                              SRECT::Make(f.bounds.xmin - 40, f.bounds.xmax + 40, f.bounds.ymin - 40,
                                          f.bounds.ymax + 40));
        ASSERT_EQ(reference.f.bounds, f.bounds);
        ASSERT_EQ(LinesOf(f), LinesOf(reference.f));
        if (c.scale == 1)
            EXPECT_EQ(LinesOf(f), unscaledLines);
        for (int32_t i = 0; i < f.LineCount(); ++i) {
            EXPECT_EQ(f.GetLineMetrics(i).height, reference.f.GetLineMetrics(i).height);
            for (int32_t k = 0; k <= f.Line(i).Count(); ++k)
                ASSERT_EQ(f.MeasureLine(i, k, nullptr, false), reference.f.MeasureLine(i, k, nullptr, false))
                    << "line " << i << " position " << k;
        }
        // The glyphs are drawn in the field's twips, from where the device-scale layout put them.
        std::vector<PlacedGlyph> glyphs, refGlyphs;
        std::vector<FieldRect> under, over;
        f.CollectDrawing(&glyphs, &under, &over);
        reference.f.CollectDrawing(&refGlyphs, &under, &over);
        ASSERT_EQ(glyphs.size(), refGlyphs.size());
        for (size_t g = 0; g < glyphs.size(); ++g) {
            EXPECT_EQ(glyphs[g].x, int32_t(std::lround(refGlyphs[g].x / c.scale)));
            EXPECT_EQ(glyphs[g].baseline, int32_t(std::lround(refGlyphs[g].baseline / c.scale)));
            EXPECT_EQ(glyphs[g].size, 240);
        }
        // Scripts read the text's size in the field's own twips.
        EXPECT_NEAR(f.LayoutToFieldX(f.GetTextWidth()), reference.f.GetTextWidth() / c.scale, 1e-9);
    }
}

TEST_F(DeviceMatrix, ChangesAreToldByKind)
{
    if (!HasSerifFace())
        GTEST_SKIP() << "the host has no serif face";
    // Without an owner nothing changes.
    {
        ScaledField field;
        EXPECT_FALSE(field.f.CalcDeviceMatrix());
        EXPECT_TRUE(field.f.deviceMatrix.IsIdentity());
        field.f.owner = &field.owner;
        EXPECT_FALSE(field.f.CalcDeviceMatrix()) << "an owner on no display list";
    }
    // A move by whole pixels changes only the translation: the lines keep their measures.
    {
        ScaledField field;
        field.f.owner = &field.owner;
        field.owner.toDevice = Matrix(2, 0, 0, 2, 100, 100);
        ASSERT_TRUE(field.f.CalcDeviceMatrix());
        EXPECT_FALSE(field.f.CalcDeviceMatrix()) << "nothing changed";
        field.f.GetLineMetrics(0);
        const int64_t passes = field.f.LayoutPasses();
        field.owner.toDevice = Matrix(2, 0, 0, 2, 140, 200);
        EXPECT_TRUE(field.f.CalcDeviceMatrix());
        EXPECT_TRUE(field.f.Line(0).metricsValid);
        EXPECT_EQ(field.f.LayoutPasses(), passes);
        EXPECT_EQ(field.f.deviceMatrix.tx, 140);
        ASSERT_TRUE(field.f.inverseDeviceMatrixValid);
        EXPECT_FLOAT_EQ(float(field.f.inverseDeviceMatrix.GetA()), 0.5f);
    }
    // A scale change below a 16.16 step counts from version 8 on, not before.
    for (int32_t version : {7, 8}) {
        SCOPED_TRACE(version);
        ScaledField field(version);
        field.f.owner = &field.owner;
        field.owner.toDevice = Matrix(2, 0, 0, 2, 0, 0, version >= 8);
        ASSERT_TRUE(field.f.CalcDeviceMatrix());
        field.owner.toDevice = Matrix(2 + 1e-6, 0, 0, 2, 0, 0, version >= 8);
        EXPECT_EQ(field.f.CalcDeviceMatrix(), version >= 8);
    }
    // A singular matrix has no inverse.
    {
        ScaledField field;
        field.f.owner = &field.owner;
        field.owner.toDevice = Matrix(0, 0, 0, 0);
        EXPECT_TRUE(field.f.CalcDeviceMatrix());
        EXPECT_FALSE(field.f.inverseDeviceMatrixValid);
        EXPECT_GT(field.f.LineCount(), 1);
    }
}

// A field shown flat on an axis has no point of its own under any point: each script query
// finds nothing there, where the same field shown unflattened finds text.
TEST_F(DeviceMatrix, ScriptPointQueriesFindNothingInAFlatField)
{
    if (!HasSerifFace())
        GTEST_SKIP() << "the host has no serif face";
    struct Query {
        const char* name;
        int32_t (EditText::*at)(double, double);
    };
    const std::vector<Query> queries = {
        {"getCharIndexAtPoint", &EditText::CharIndexAtPoint},
        {"getCharIndexNearestPoint", &EditText::CharIndexNearestPoint},
        {"getLineIndexAtPoint", &EditText::LineIndexAtPoint},
    };
    struct Shown {
        const char* name;
        SMATRIX m;
        bool flat;
    };
    const std::vector<Shown> shown = {
        {"no height", Matrix(2, 0, 0, 0), true},
        {"no width", Matrix(0, 0, 0, 2), true},
        {"nothing", Matrix(0, 0, 0, 0), true},
        {"doubled", Matrix(2, 0, 0, 2), false},
    };
    for (const Shown& s : shown) {
        ScaledField field;
        field.f.owner = &field.owner;
        field.owner.toDevice = s.m;
        field.f.CalcDeviceMatrix();
        ASSERT_EQ(field.f.inverseDeviceMatrixValid, !s.flat) << s.name;
        ASSERT_GT(field.f.LineCount(), 1) << s.name;
        for (const Query& q : queries) {
            SCOPED_TRACE(testing::Message() << s.name << ", " << q.name);
            const int32_t found = (field.f.*q.at)(20, 10);
            if (s.flat)
                EXPECT_EQ(found, -1);
            else
                EXPECT_GE(found, 0);
        }
    }
}

TEST_F(DeviceMatrix, DistancesAreScaledToLayoutSpace)
{
    struct Case {
        int32_t version;
        bool floatForm, outlines;
        double scale;
        int32_t twips, expected;
    };
    const std::vector<Case> cases = {
        {10, true, false, 1.5, 333, 500},  // 499.5 rounded
        {7, false, false, 1.5, 333, 499},  // 16.16, truncated
        {7, false, false, 1.5, -333, -500}, // outside 1..65534: rounded
        {10, true, true, 1.5, 333, 333},   // embedded outlines stay in field twips
        {10, true, false, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.twips << (c.outlines ? " outlines" : ""));
        RecordingHost host;
        ScriptPlayer movie{&host};
        movie.version = c.version;
        EditText f(nullptr, &movie);
        if (c.outlines)
            f.flags |= EditText::kUseOutlines;
        MatrixOwner owner;
        owner.toDevice = Matrix(c.scale, 0, 0, c.scale, 0, 0, c.floatForm);
        f.owner = &owner;
        f.CalcDeviceMatrix();
        EXPECT_EQ(f.ScaleToLayout(c.twips, false), c.expected);
        EXPECT_EQ(f.ScaleToLayout(c.twips, true), c.expected);
    }
}

// Auto-size measures the text at the device's scale and gives the field a rectangle of its own
// twips that still holds it there, rounded up.
TEST_F(DeviceMatrix, AutoSizeHoldsTheTextMeasuredAtTheDeviceScale)
{
    if (!HasSerifFace())
        GTEST_SKIP() << "the host has no serif face";
    for (double scale : {1.0, 1.5, 3.0}) {
        SCOPED_TRACE(scale);
        RecordingHost host;
        ScriptPlayer movie{&host};
        movie.version = 10;
        EditText f(nullptr, &movie);
        f.flags |= EditText::kReadOnly;
        f.caretCharFormat.font = "Times Roman";
        f.caretCharFormat.size = -240;
        f.autoSize = 1;
        f.SetDefinedBounds(SRECT::Make(100, 200, 0, 400));
        MatrixOwner owner;
        owner.toDevice = Matrix(scale, 0, 0, scale);
        f.owner = &owner;
        f.CalcDeviceMatrix();
        f.SetText(u"Auto size at the device scale", false);
        f.ApplyAutoSize();
        const SRECT& r = f.definedBounds;
        EXPECT_EQ(r.xmin, 100);
        EXPECT_EQ(r.xmax, 100 + int32_t(std::ceil(f.GetTextWidth() / scale)) + 80);
        EXPECT_EQ(r.ymax, int32_t(std::ceil(f.GetTextHeight() / scale)) + 80);
        EXPECT_LE(f.GetTextWidth(), f.bounds.xmax - f.bounds.xmin);
        EXPECT_EQ(f.LineCount(), 1);
    }
}

// A field auto-sized right after it was scaled, before it was drawn, is sized around its text
// at the new scale: as it is once the scale has been taken.
TEST_F(DeviceMatrix, AutoSizeTakesTheScaleTheFieldShowsAtNow)
{
    if (!HasSerifFace())
        GTEST_SKIP() << "the host has no serif face";
    struct Sized {
        RecordingHost host;
        ScriptPlayer movie{&host};
        EditText f;
        MatrixOwner owner;
        Sized() : f(nullptr, (movie.version = 10, &movie))
        {
            f.flags |= EditText::kReadOnly;
            f.caretCharFormat.font = "Times Roman";
            f.caretCharFormat.size = -240;
            f.SetDefinedBounds(SRECT::Make(100, 200, 0, 400));
            f.owner = &owner;
            owner.toDevice = Matrix(1, 0, 0, 1);
            f.CalcDeviceMatrix();
            f.SetText(u"Auto size once the scale is known", false);
        }
    };
    for (double scale : {0.5, 1.7, 3.0}) {
        SCOPED_TRACE(scale);
        Sized taken, fresh;
        taken.owner.toDevice = fresh.owner.toDevice = Matrix(scale, 0, 0, scale);
        taken.f.CalcDeviceMatrix();
        taken.f.autoSize = fresh.f.autoSize = 1;
        taken.f.ApplyAutoSize();
        const SRECT& r = fresh.f.ApplyAutoSize();
        EXPECT_EQ(fresh.f.LayoutScaleX(), taken.f.LayoutScaleX());
        EXPECT_EQ(r, taken.f.definedBounds);
        // What the next drawing takes changes nothing.
        EXPECT_FALSE(fresh.f.CalcDeviceMatrix());
        EXPECT_EQ(fresh.f.ApplyAutoSize(), taken.f.definedBounds);
    }
}

// An image floats in the text at the device's scale too: its room and height are scaled with
// the text, and its display object is placed and hit in the field's own pixels and twips.
TEST_F(DeviceMatrix, ImagesTakeRoomAtTheDeviceScale)
{
    if (!HasSerifFace())
        GTEST_SKIP() << "the host has no serif face";
    auto html = [](int32_t k) {
        const std::string n = std::to_string(40 * k), h = std::to_string(30 * k), hs = std::to_string(5 * k),
                          vs = std::to_string(4 * k);
        const std::string tag = "Lead words <img src=\"box\" width=\"" + n + "\" height=\"" + h + "\" hspace=\"" + hs +
                                "\" vspace=\"" + vs + "\"> and then many more words to wrap beside the image and below";
        return std::u16string(tag.begin(), tag.end());
    };
    ScaledField field;
    RecordingImageHost host;
    field.f.flags |= EditText::kHtml;
    field.f.inlineHost = &host;
    field.f.owner = &field.owner;
    field.owner.toDevice = Matrix(2, 0, 0, 2);
    field.f.CalcDeviceMatrix();
    ASSERT_TRUE(field.f.SetText(html(1), true));
    EditText& f = field.f;
    ASSERT_EQ(f.InlineObjects().size(), 1u);
    EXPECT_EQ(f.LayoutScaleX(), 2);

    ScaledField reference(10, 480, SRECT::Make(f.bounds.xmin - 40, f.bounds.xmax + 40, f.bounds.ymin - 40,
                                               f.bounds.ymax + 40));
    RecordingImageHost referenceHost;
    reference.f.flags |= EditText::kHtml;
    reference.f.inlineHost = &referenceHost;
    ASSERT_TRUE(reference.f.SetText(html(2), true));
    ASSERT_EQ(LinesOf(f), LinesOf(reference.f));
    for (int32_t i = 0; i < f.LineCount(); ++i)
        EXPECT_EQ(f.MeasureLine(i, 0, nullptr, false), reference.f.MeasureLine(i, 0, nullptr, false)) << i;
    const InlineObject& o = f.InlineObjects()[0];
    ASSERT_GT(o.top, 0);
    EXPECT_EQ(o.top, reference.f.InlineObjects()[0].top);
    ASSERT_EQ(host.shown.count("box"), 1u);
    // Pixels of the field: the top at half the device's, its vertical space and the gutter's 2.
    EXPECT_DOUBLE_EQ(host.shown["box"].y, o.top / 40.0 + 4 + 2);
    // A point of the field's twips over the image hits it; one right of its room does not.
    const int32_t y = 40 + int32_t(o.top / 2) + 100;
    EXPECT_EQ(f.HitTestInlineObject(40 + 150, y), &o);
    EXPECT_EQ(f.HitTestInlineObject(40 + 50 * 20 + 40, y), nullptr);
}

// The same text is set again, and laid out, only when the field now shows at another scale.
TEST_F(DeviceMatrix, SameTextIsSetAgainOnlyAfterTheScaleChanged)
{
    if (!HasSerifFace())
        GTEST_SKIP() << "the host has no serif face";
    ScaledField field;
    EditText& f = field.f;
    f.owner = &field.owner;
    field.owner.toDevice = Matrix(1, 0, 0, 1);
    EXPECT_FALSE(f.SetText(kText, false)) << "identity is where the field started";
    field.owner.toDevice = Matrix(2, 0, 0, 2);
    const std::vector<std::u16string> before = LinesOf(f);
    EXPECT_TRUE(f.SetText(kText, false));
    EXPECT_EQ(f.LayoutScaleX(), 2);
    EXPECT_FALSE(f.SetText(kText, false));
    EXPECT_FALSE(f.SetText(kText, true)) << "through the htmlText setter alike";
    field.owner.toDevice = Matrix(1, 0, 0, 1);
    EXPECT_TRUE(f.SetText(kText, true));
    EXPECT_EQ(LinesOf(f), before);
}

} // namespace
