#pragma once
// FreeType's rendering of the caption font of kinds 0 and 1 (Debian's NimbusMonoPS-Bold), the
// reference the drawn captions are held against.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace captiontest {

inline const char* const kMonoBold = "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Bold.otf";

// FreeType's coverage of a text drawn as the captions lay it out: pen advances from the font,
// scaled horizontally by a, at a baseline.
inline std::vector<uint8_t> FreeTypeText(const std::string& text, double size, double a, double x, double baseline,
                                  int32_t width, int32_t height) {
    std::vector<uint8_t> cover(size_t(width) * size_t(height), 0);
    FT_Library lib;
    FT_Face face;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    EXPECT_EQ(FT_New_Face(lib, kMonoBold, 0, &face), 0);
    FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72);
    double pen = 0;
    for (char c : text) {
        const double ox = x + a * pen;
        FT_Matrix m = {FT_Fixed(std::lround(a * 65536)), 0, 0, 0x10000};
        FT_Vector delta = {FT_Pos(std::lround((ox - std::floor(ox)) * 64)),
                           FT_Pos(-std::lround((baseline - std::floor(baseline)) * 64))};
        FT_Set_Transform(face, &m, &delta);
        EXPECT_EQ(FT_Load_Char(face, FT_ULong(c), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER), 0);
        const FT_Bitmap& b = face->glyph->bitmap;
        const int32_t left = int32_t(std::floor(ox)) + face->glyph->bitmap_left;
        const int32_t top = int32_t(std::floor(baseline)) - face->glyph->bitmap_top;
        for (unsigned r = 0; r < b.rows; ++r)
            for (unsigned k = 0; k < b.width; ++k) {
                const int32_t px = left + int32_t(k), py = top + int32_t(r);
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                uint8_t& d = cover[size_t(py) * size_t(width) + size_t(px)];
                d = uint8_t(std::min(255, d + b.buffer[r * unsigned(b.pitch) + k]));
            }
        pen += face->glyph->linearHoriAdvance / 65536.0;
    }
    FT_Set_Transform(face, nullptr, nullptr);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return cover;
}

// The font's ascender and its ascender less its descender, in ems.
struct FontHeights {
    double ascent = 0, height = 0;
};
inline FontHeights MonoBoldHeights() {
    FT_Library lib;
    FT_Face face;
    FontHeights h;
    if (FT_Init_FreeType(&lib) != 0) return h;
    if (FT_New_Face(lib, kMonoBold, 0, &face) == 0) {
        h.ascent = double(face->ascender) / face->units_per_EM;
        h.height = double(face->ascender - face->descender) / face->units_per_EM;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return h;
}
inline double FontUnitsHeight() { return MonoBoldHeights().height; }
inline double FontAscent() { return MonoBoldHeights().ascent; }

}  // namespace captiontest
