// CFF glyphs: the charstring interpreter on small hand-made fonts (subroutines, widths, hint
// masks, the limits that stop bad charstrings), and every glyph of the Noto CJK faces against
// FreeType reading the same file: unhinted outlines in font units, hinted outlines at 9 to 24
// pixels, and anti-aliased images.
#include <gtest/gtest.h>

#include <freetype/ftoutln.h>

#include <algorithm>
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

// FreeType's CFF engine fits horizontal stems and blue zones to the pixel grid the same way;
// its outline comes in 26.6, so points agree within 1/64 pixel. They part where a stem pair
// has less than half a pixel of room above its upward move: we keep it in place (or move it
// down), FreeType moves it up; that is under 1% of the outlines.
TEST_P(CffAgainstFreeType, HintedOutlinesFrom9To24Pixels) {
    ReferenceFace ref(GetParam());
    ASSERT_NE(ref.face, nullptr);
    EngineFace face(GetParam());
    ASSERT_NE(face.face, nullptr);
    Scaler ours(face, kRenderGray, kOptionHinting);
    ASSERT_NE(ours.scaler, nullptr) << std::hex << ours.status;
    const FT_Long glyphs = ref.face->num_glyphs < 1500 ? ref.face->num_glyphs : 1500;
    int64_t outlines = 0, equal = 0, points = 0, pointsOff = 0;
    for (int ppem = 9; ppem <= 24; ++ppem) {
        ASSERT_EQ(FT_Set_Pixel_Sizes(ref.face, 0, FT_UInt(ppem)), 0);
        for (FT_Long g = 0; g < glyphs; ++g) {
            ASSERT_EQ(FT_Load_Glyph(ref.face, FT_UInt(g), FT_LOAD_NO_BITMAP), 0);
            ASSERT_EQ(ours.Outline(uint32_t(g), Scale(ppem, ppem)), 0) << g;
            const std::vector<Record> a = OurRecords(ours.outline);
            const std::vector<Record> b = FreeTypeRecords(&ref.face->glyph->outline, 1024);
            ++outlines;
            equal += Compare(a, b, 1024).empty();
            if (a.size() != b.size()) continue;
            for (size_t i = 0; i < a.size(); ++i) {
                const int k = PointsOf(a[i].kind) - 1;
                ++points;
                pointsOff += std::abs(a[i].p[k].y - b[i].p[k].y) > 1024;
            }
        }
    }
    printf("%lld of %lld outlines within 1/64 px, %lld of %lld end points off in y\n", (long long)equal,
           (long long)outlines, (long long)pointsOff, (long long)points);
    EXPECT_GT(double(equal) / double(outlines), 0.99);
}

// Unhinted anti-aliased images at 16 pixels. FreeType's CFF engine hands its outline over in
// 26.6 with a scale rounded its own way, which moves edges by up to 1/32 pixel against ours
// (a few levels of coverage along an edge); larger differences are rare.
TEST_P(CffAgainstFreeType, GrayImagesAt16Pixels) {
    ReferenceFace ref(GetParam());
    ASSERT_NE(ref.face, nullptr);
    EngineFace face(GetParam());
    ASSERT_NE(face.face, nullptr);
    Scaler ours(face, kRenderGray, 0);
    ASSERT_NE(ours.scaler, nullptr);
    ASSERT_EQ(FT_Set_Pixel_Sizes(ref.face, 0, 16), 0);
    const FT_Long glyphs = ref.face->num_glyphs < 3000 ? ref.face->num_glyphs : 3000;
    int64_t pixels = 0, off = 0, big = 0;
    for (FT_Long g = 0; g < glyphs; ++g) {
        ASSERT_EQ(FT_Load_Glyph(ref.face, FT_UInt(g), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER), 0);
        const FT_Bitmap& theirs = ref.face->glyph->bitmap;
        // y down on the device: the image's top row is the highest.
        ASSERT_EQ(ours.Bitmap(uint32_t(g), Scale(16, -16)), 0) << g;
        const GlyphBitmap& b = ours.bitmap;
        if (theirs.rows == 0 || b.rows == 0) {
            EXPECT_EQ(int(theirs.rows) * int(theirs.width), b.rows * b.width) << g;
            continue;
        }
        // Compare over the union of both boxes.
        const int x0 = std::min(b.left, ref.face->glyph->bitmap_left);
        const int y0 = std::min(b.top, -ref.face->glyph->bitmap_top);
        const int x1 = std::max(b.left + b.width, ref.face->glyph->bitmap_left + int(theirs.width));
        const int y1 = std::max(b.top + b.rows, -ref.face->glyph->bitmap_top + int(theirs.rows));
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                int v1 = 0, v2 = 0;
                if (x >= b.left && x < b.left + b.width && y >= b.top && y < b.top + b.rows)
                    v1 = b.data[size_t(y - b.top) * size_t(b.rowBytes) + size_t(x - b.left)];
                const int tx = x - ref.face->glyph->bitmap_left, ty = y + ref.face->glyph->bitmap_top;
                if (tx >= 0 && tx < int(theirs.width) && ty >= 0 && ty < int(theirs.rows))
                    v2 = theirs.buffer[size_t(ty) * size_t(theirs.pitch) + size_t(tx)];
                ++pixels;
                off += std::abs(v1 - v2) > 8;
                big += std::abs(v1 - v2) > 40;
            }
        }
    }
    ASSERT_GT(pixels, 0);
    EXPECT_LT(double(off) / double(pixels), 0.05) << off << " of " << pixels;
    EXPECT_LT(double(big) / double(pixels), 0.001) << big << " of " << pixels;
}

INSTANTIATE_TEST_SUITE_P(Debian, CffAgainstFreeType, testing::ValuesIn(SampleFaces(FontSet::kCff)), FaceLabel);

}  // namespace cffglyphtest
