#pragma once
// What the glyph tests share: outlines as lists of records, ours and FreeType's, compared
// within a tolerance; a glyph scaler over an installed face; gray images against FreeType's.
#include <gtest/gtest.h>

#include <freetype/freetype.h>
#include <freetype/ftoutln.h>
#include <ft2build.h>

#include <string>
#include <vector>

#include "modules/text/engine/GlyphScaler.h"
#include "modules/text/tests/InstalledFonts.h"

namespace fonttest {

struct Record {
    int kind;
    fontengine::PathPoint p[3];
};

int PointsOf(int kind);
// Our outline's records, without lines that do not move the pen.
std::vector<Record> OurRecords(const fontengine::GlyphOutline& o);
// FreeType's outline with each coordinate multiplied by unit (font units: 65536; 26.6: 1024).
std::vector<Record> FreeTypeRecords(FT_Outline* outline, int32_t unit);
// The first difference beyond the tolerance, or "" when the paths agree.
std::string Compare(const std::vector<Record>& ours, const std::vector<Record>& theirs, int32_t tolerance);

// A scaler over a face, with outline and image buffers the client allocator grows.
struct Scaler {
    TestAllocator client;
    fontengine::EngineStatus status = 0;
    fontengine::GlyphScaler* scaler = nullptr;
    fontengine::GlyphOutline outline{};
    fontengine::GlyphBitmap bitmap{};
    Scaler(EngineFace& face, int32_t mode, int32_t options);
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;
    fontengine::EngineStatus Outline(uint32_t glyph, const fontengine::GlyphRequest& r);
    fontengine::EngineStatus Bitmap(uint32_t glyph, const fontengine::GlyphRequest& r);
};

fontengine::GlyphRequest Scale(double sx, double sy);

// A font file held in memory, its face and a scaler over it, for the tests' own small fonts.
struct MemoryFont {
    TestAllocator a;
    std::vector<uint8_t> bytes;
    fontengine::EngineStatus status = 0;
    fontengine::FontTableSource* source = nullptr;
    fontengine::FontFace* face = nullptr;
    TestAllocator client;
    fontengine::GlyphScaler* scaler = nullptr;
    fontengine::GlyphOutline outline{};
    MemoryFont(std::vector<uint8_t> fontBytes, int32_t mode, int32_t options);
    ~MemoryFont();
    MemoryFont(const MemoryFont&) = delete;
    MemoryFont& operator=(const MemoryFont&) = delete;
    // The outline at ppem pixels per em in x and y.
    fontengine::EngineStatus OutlineAt(uint32_t glyph, double ppem);
};

struct ImageDifferences {
    int64_t pixels = 0;
    int64_t off = 0;  // by more than 8 levels
    int64_t big = 0;  // by more than 40
};
// Unhinted gray images of the first glyphs at 16 pixels, ours against FreeType's, over the
// union of both boxes.
ImageDifferences CompareGrayImages(FT_Face face, Scaler& ours, long glyphs);

}  // namespace fonttest
