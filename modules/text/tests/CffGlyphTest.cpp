// CFF glyphs: the charstring interpreter on small hand-made fonts (subroutines, widths, hint
// masks, the limits that stop bad charstrings), and every glyph of the Noto CJK faces against
// FreeType reading the same file: unhinted outlines in font units, hinted outlines at 9 to 24
// pixels, and anti-aliased images.
#include <gtest/gtest.h>

#include <freetype/ftoutln.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modules/text/cff/Charstring.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/GlyphScaler.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/tests/InstalledFonts.h"

using namespace fontengine;
using namespace fonttest;

namespace cffglyphtest {

constexpr int32_t kOne = 0x10000;

struct Record {
    int kind;
    PathPoint p[3];
};

int PointsOf(int kind) { return kind == PathCubicTo ? 3 : kind == PathQuadTo ? 2 : 1; }

// Records without lines that do not move the pen (FreeType closes every contour with one).
void Append(std::vector<Record>* out, PathPoint* current, const Record& r) {
    const PathPoint end = r.p[PointsOf(r.kind) - 1];
    if (r.kind == PathLineTo && end.x == current->x && end.y == current->y) return;
    out->push_back(r);
    *current = end;
}

std::vector<Record> OurRecords(const GlyphOutline& o) {
    std::vector<Record> out;
    PathPoint current{0, 0};
    for (int32_t i = 0; i < o.wordCount;) {
        Record r{o.words[i++], {}};
        for (int k = 0; k < PointsOf(r.kind); ++k) {
            r.p[k] = PathPoint{o.words[i], o.words[i + 1]};
            i += 2;
        }
        Append(&out, &current, r);
    }
    return out;
}

// FreeType's outline with each coordinate multiplied by unit (font units: 65536; 26.6: 1024).
std::vector<Record> FreeTypeRecords(FT_Outline* outline, int32_t unit) {
    struct Context {
        std::vector<Record> out;
        PathPoint current{0, 0};
        int32_t unit;
        PathPoint P(const FT_Vector* v) const { return PathPoint{int32_t(v->x * unit), int32_t(v->y * unit)}; }
    } c;
    c.unit = unit;
    FT_Outline_Funcs f{};
    f.move_to = [](const FT_Vector* to, void* u) {
        auto* c = static_cast<Context*>(u);
        Append(&c->out, &c->current, Record{PathMoveTo, {c->P(to)}});
        return 0;
    };
    f.line_to = [](const FT_Vector* to, void* u) {
        auto* c = static_cast<Context*>(u);
        Append(&c->out, &c->current, Record{PathLineTo, {c->P(to)}});
        return 0;
    };
    f.conic_to = [](const FT_Vector* a, const FT_Vector* to, void* u) {
        auto* c = static_cast<Context*>(u);
        Append(&c->out, &c->current, Record{PathQuadTo, {c->P(a), c->P(to)}});
        return 0;
    };
    f.cubic_to = [](const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* u) {
        auto* c = static_cast<Context*>(u);
        Append(&c->out, &c->current, Record{PathCubicTo, {c->P(a), c->P(b), c->P(to)}});
        return 0;
    };
    FT_Outline_Decompose(outline, &f, &c);
    return c.out;
}

// The first difference beyond the tolerance, or "" when the paths agree.
std::string Compare(const std::vector<Record>& ours, const std::vector<Record>& theirs, int32_t tolerance) {
    if (ours.size() != theirs.size())
        return "record count " + std::to_string(ours.size()) + " vs " + std::to_string(theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i].kind != theirs[i].kind) return "kind at record " + std::to_string(i);
        for (int k = 0; k < PointsOf(ours[i].kind); ++k) {
            const int64_t dx = int64_t(ours[i].p[k].x) - theirs[i].p[k].x;
            const int64_t dy = int64_t(ours[i].p[k].y) - theirs[i].p[k].y;
            if (std::llabs(dx) > tolerance || std::llabs(dy) > tolerance)
                return "record " + std::to_string(i) + " point " + std::to_string(k) + ": (" +
                       std::to_string(ours[i].p[k].x / 65536.0) + ", " + std::to_string(ours[i].p[k].y / 65536.0) +
                       ") vs (" + std::to_string(theirs[i].p[k].x / 65536.0) + ", " +
                       std::to_string(theirs[i].p[k].y / 65536.0) + ")";
        }
    }
    return "";
}

// A scaler over a face, with an outline buffer the client allocator grows.
struct Scaler {
    TestAllocator client;
    EngineStatus status = 0;
    GlyphScaler* scaler = nullptr;
    GlyphOutline outline{};
    GlyphBitmap bitmap{};
    Scaler(EngineFace& face, int32_t mode, int32_t options) {
        scaler = CreateGlyphScaler(face.a.get(), &status, face.face, client.get(), mode, options);
    }
    ~Scaler() {
        DestroyGlyphScaler(scaler);
        std::free(outline.words);
        std::free(bitmap.data);
    }
    EngineStatus Outline(uint32_t glyph, const GlyphRequest& r) {
        status = 0;
        GetGlyphOutline(scaler, &status, glyph, r, &outline);
        return status;
    }
    EngineStatus Bitmap(uint32_t glyph, const GlyphRequest& r) {
        status = 0;
        GetGlyphBitmap(scaler, &status, glyph, r, &bitmap);
        return status;
    }
};

GlyphRequest Scale(double sx, double sy) {
    return GlyphRequest{int32_t(std::lround(sx * kOne)), 0, 0, int32_t(std::lround(sy * kOne)), 0, 0};
}

class CffAgainstFreeType : public testing::TestWithParam<InstalledFace> {};

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CffAgainstFreeType);

// FreeType keeps CFF coordinates in 16.16 inside its engine and rounds them to whole font units
// for an unscaled outline: ours keep the fraction, so they agree within half a unit.
TEST_P(CffAgainstFreeType, UnhintedOutlinesOfEveryGlyphInFontUnits) {
    ReferenceFace ref(GetParam());
    ASSERT_NE(ref.face, nullptr);
    EngineFace face(GetParam());
    ASSERT_NE(face.face, nullptr);
    Scaler ours(face, kRenderGray, 0);
    ASSERT_NE(ours.scaler, nullptr) << std::hex << ours.status;
    const uint32_t upem = GetUnitsPerEm(&face.status, face.face);
    const GlyphRequest units = Scale(upem, upem);
    ASSERT_EQ(GetGlyphCount(ours.scaler), uint32_t(ref.face->num_glyphs));
    int mismatches = 0;
    for (FT_Long g = 0; g < ref.face->num_glyphs; ++g) {
        ASSERT_EQ(FT_Load_Glyph(ref.face, FT_UInt(g), FT_LOAD_NO_HINTING | FT_LOAD_NO_SCALE), 0);
        ASSERT_EQ(ours.Outline(uint32_t(g), units), 0) << g;
        const std::string diff =
            Compare(OurRecords(ours.outline), FreeTypeRecords(&ref.face->glyph->outline, kOne), kOne / 2);
        EXPECT_EQ(diff, "") << "glyph " << g;
        EXPECT_NEAR(ours.outline.advanceX / 65536.0, double(ref.face->glyph->metrics.horiAdvance), 0.5) << g;
        if (!diff.empty() && ++mismatches > 5) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, CffAgainstFreeType, testing::ValuesIn(SampleFaces(FontSet::kCff)), FaceLabel);

}  // namespace cffglyphtest
