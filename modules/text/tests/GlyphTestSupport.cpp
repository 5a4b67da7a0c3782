/*
 * Brings glyph outlines from the engine and from FreeType into one form, lists of records with
 * 16.16 coordinates, so that they can be compared point by point. Both converters feed the same
 * filter, which drops lines that go nowhere, so the lists match in length when the shapes do.
 * Scaler and MemoryFont own an engine scaler and the buffers its calls fill; each call clears the
 * shared status and overwrites the last result. The gray image comparison renders each glyph on
 * both sides and counts differing pixels.
 */
#include "modules/text/tests/GlyphTestSupport.h"

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace fontengine;

namespace fonttest {

// A curve counts its control points too: 3 for a cubic, 2 for a quadratic. Every other kind, move
// and line included, counts as one point.
int PointsOf(int kind) { return kind == PathCubicTo ? 3 : kind == PathQuadTo ? 2 : 1; }

namespace {

// Records without lines that do not move the pen (FreeType closes every contour with one).
void Append(std::vector<Record>* out, PathPoint* current, const Record& r) {
    // The last point of a record is where the pen ends up, p[2] for a cubic; the ones before it
    // are control points.
    const PathPoint end = r.p[PointsOf(r.kind) - 1];
    // Only lines are dropped, and only on an exact match; a move or curve that ends at the pen's
    // position stays in the list.
    if (r.kind == PathLineTo && end.x == current->x && end.y == current->y) return;
    out->push_back(r);
    *current = end;
}

}  // namespace

std::vector<Record> OurRecords(const GlyphOutline& o) {
    std::vector<Record> out;
    PathPoint current{0, 0};
    for (int32_t i = 0; i < o.wordCount;) {
        // The outline is a flat run of words: a kind, then an x, y pair for each point. A line
        // takes 3 words and a cubic 7, so a wrong point count would misread everything after it.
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
    // FreeType's callbacks are plain function pointers, so the lambdas capture nothing and reach
    // this state through the user pointer.
    struct Context {
        std::vector<Record> out;
        PathPoint current{0, 0};
        int32_t unit;
        // In 26.6, 1.5 pixels is 96, and 96 * 1024 = 98304 = 1.5 * 65536. The product must fit 32
        // bits, which holds font units to -32768..32767.
        PathPoint P(const FT_Vector* v) const { return PathPoint{int32_t(v->x * unit), int32_t(v->y * unit)}; }
    } c;
    c.unit = unit;
    // Zeroing the struct also clears its shift and delta, so FreeType passes the coordinates on
    // unchanged.
    FT_Outline_Funcs f{};
    // Returning 0 from a callback lets the decomposition go on; any other value would end it
    // early.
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
    // Equal counts let the loop below index both lists with the same i.
    if (ours.size() != theirs.size())
        return "record count " + std::to_string(ours.size()) + " vs " + std::to_string(theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i].kind != theirs[i].kind) return "kind at record " + std::to_string(i);
        for (int k = 0; k < PointsOf(ours[i].kind); ++k) {
            // Two 32-bit coordinates can differ by more than 32 bits hold: 32767.0 against
            // -32768.0 is 4294901760 in 16.16.
            const int64_t dx = int64_t(ours[i].p[k].x) - theirs[i].p[k].x;
            const int64_t dy = int64_t(ours[i].p[k].y) - theirs[i].p[k].y;
            // Each axis is checked on its own and the limit itself passes: with a tolerance of
            // 1024, a difference of 1024 agrees and 1025 does not. The message divides by 65536 to
            // print whole units.
            if (std::llabs(dx) > tolerance || std::llabs(dy) > tolerance)
                return "record " + std::to_string(i) + " point " + std::to_string(k) + ": (" +
                       std::to_string(ours[i].p[k].x / 65536.0) + ", " + std::to_string(ours[i].p[k].y / 65536.0) +
                       ") vs (" + std::to_string(theirs[i].p[k].x / 65536.0) + ", " +
                       std::to_string(theirs[i].p[k].y / 65536.0) + ")";
        }
    }
    return "";
}

// The allocator and font come from the EngineFace, so keep it alive longer than this object. The
// status of the creation stays readable until the first Outline or Bitmap call clears it.
Scaler::Scaler(EngineFace& face, int32_t mode, int32_t options) {
    scaler = CreateGlyphScaler(face.a.get(), &status, face.face, client.get(), mode, options);
}

// The buffers go back through free, so the client allocator must hand out malloc memory for them.
// Buffers never filled are null, which free accepts.
Scaler::~Scaler() {
    DestroyGlyphScaler(scaler);
    std::free(outline.words);
    std::free(bitmap.data);
}

EngineStatus Scaler::Outline(uint32_t glyph, const GlyphRequest& r) {
    // Without the reset an error from an earlier glyph would carry into this one. The result stays
    // in outline until the next call overwrites it.
    status = 0;
    GetGlyphOutline(scaler, &status, glyph, r, &outline);
    return status;
}

EngineStatus Scaler::Bitmap(uint32_t glyph, const GlyphRequest& r) {
    status = 0;
    GetGlyphBitmap(scaler, &status, glyph, r, &bitmap);
    return status;
}

// Fills the first and fourth fields in 16.16 and leaves the rest zero: Scale(16, -16) gives
// 1048576 and -1048576. Rounding keeps fractions closest, so 0.1 becomes 6554, not 6553.
GlyphRequest Scale(double sx, double sy) {
    return GlyphRequest{int32_t(std::lround(sx * 65536.0)), 0, 0, int32_t(std::lround(sy * 65536.0)), 0, 0};
}

// The caller must already have set face to 16 pixels, since only our side is given a size here.
ImageDifferences CompareGrayImages(FT_Face face, Scaler& ours, long glyphs) {
    ImageDifferences d;
    if (glyphs > face->num_glyphs) glyphs = face->num_glyphs;
    for (long g = 0; g < glyphs; ++g) {
        EXPECT_EQ(FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER), 0);
        const FT_Bitmap& theirs = face->glyph->bitmap;
        // y down on the device: the image's top row is the highest.
        EXPECT_EQ(ours.Bitmap(uint32_t(g), Scale(16, -16)), 0) << g;
        const GlyphBitmap& b = ours.bitmap;
        // A blank glyph such as a space must have no area on either side; it then adds nothing to
        // the counts.
        if (theirs.rows == 0 || b.rows == 0) {
            EXPECT_EQ(int(theirs.rows) * int(theirs.width), b.rows * b.width) << g;
            continue;
        }
        // Compare over the union of both boxes.
        const int x0 = std::min(b.left, face->glyph->bitmap_left);
        // FreeType measures bitmap_top upwards from the baseline and our top runs downwards, hence
        // the minus: a top of 12 is row -12 here.
        const int y0 = std::min(b.top, -face->glyph->bitmap_top);
        const int x1 = std::max(b.left + b.width, face->glyph->bitmap_left + int(theirs.width));
        const int y1 = std::max(b.top + b.rows, -face->glyph->bitmap_top + int(theirs.rows));
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                // A pixel outside an image's box counts as 0, so ink that only one side has shows
                // up as a difference.
                int v1 = 0, v2 = 0;
                if (x >= b.left && x < b.left + b.width && y >= b.top && y < b.top + b.rows)
                    v1 = b.data[size_t(y - b.top) * size_t(b.rowBytes) + size_t(x - b.left)];
                const int tx = x - face->glyph->bitmap_left, ty = y + face->glyph->bitmap_top;
                if (tx >= 0 && tx < int(theirs.width) && ty >= 0 && ty < int(theirs.rows))
                    v2 = theirs.buffer[size_t(ty) * size_t(theirs.pitch) + size_t(tx)];
                ++d.pixels;
                // The counts overlap: a difference of 50 raises both off and big, one of 8
                // neither.
                d.off += std::abs(v1 - v2) > 8;
                d.big += std::abs(v1 - v2) > 40;
            }
        }
    }
    return d;
}


// The bytes move into the member first, so the pointer given to the source stays valid while this
// object lives. Source, face and scaler are then built in turn, each from the one before.
MemoryFont::MemoryFont(std::vector<uint8_t> fontBytes, int32_t mode, int32_t options) : bytes(std::move(fontBytes)) {
    source = fontengine::CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
    face = fontengine::CreateFontFace(a.get(), &status, source, 0);
    scaler = fontengine::CreateGlyphScaler(a.get(), &status, face, client.get(), mode, options);
}

MemoryFont::~MemoryFont() {
    fontengine::DestroyGlyphScaler(scaler);
    std::free(outline.words);
    fontengine::DestroyFontFace(face);
    // Released last, in the reverse of the order of creation. Destroy is reached through the
    // source itself, so a null one has to be skipped.
    if (source != nullptr) source->Destroy(source);
}

fontengine::EngineStatus MemoryFont::OutlineAt(uint32_t glyph, double ppem) {
    status = 0;
    // Both scales are positive, so y stays up as in FreeType's outlines, unlike the flipped images
    // above.
    fontengine::GetGlyphOutline(scaler, &status, glyph, Scale(ppem, ppem), &outline);
    return status;
}

}  // namespace fonttest
