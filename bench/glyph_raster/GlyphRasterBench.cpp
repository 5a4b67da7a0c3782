// The font engine's anti-aliased glyph images against FreeType's, for the same page of text:
// 10 000 glyphs of a font at 16 pixels (or the size asked for), each rendered from its outline (no cache on either
// side), unhinted and hinted (gray images: FreeType's default interpreter, version 40, against
// the engine's sub-pixel mode), and for TrueType fonts also with whole-pixel hinting into
// monochrome images (FreeType's version 35 interpreter against the engine's whole-pixel mode).
// Prints milliseconds per page and ours /
// FreeType (below 1 is faster), in processor time of the benchmark's thread, the best of
// alternating rounds. The fonts are the ones Debian ships (fonts-dejavu-core, fonts-noto-cjk).
// Run: bench_glyph_raster [--size PIXELS] [--only unhinted|hinted|mono] [FONT...];
// bench_glyph_raster --ours N [--size PIXELS] [--only ...] [FONT...] renders only ours, N pages a
// row (for callgrind); bench_glyph_raster --compare [--size PIXELS] [--only ...] [FONT...] prints,
// for the gray rows, how far our images lie from FreeType's, pixel by pixel over both boxes:
// the largest difference, the mean one and the share of pixels off by more than 16 of 255.
#include <ft2build.h>
#include <freetype/freetype.h>
#include <freetype/ftdriver.h>
#include <freetype/ftmodapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/common/ThreadClock.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/GlyphScaler.h"

using namespace fontengine;

namespace {

// The glyphs of a page: running text in the font's own characters, 10 000 of them.
std::vector<uint32_t> Page(FT_Face face, bool ideographs) {
    const std::u32string latin =
        U"The quick brown fox jumps over the lazy dog, while 0123456789 sphinxes of black quartz judge my vow. ";
    std::vector<uint32_t> glyphs;
    for (uint32_t i = 0; glyphs.size() < 10000; ++i) {
        const char32_t c = ideographs ? char32_t(0x4E00 + (i * 37) % 0x5000) : latin[i % latin.size()];
        const FT_UInt g = FT_Get_Char_Index(face, FT_ULong(c));
        if (g != 0) glyphs.push_back(g);
    }
    return glyphs;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    int pixels = 16, oursOnly = 0;
    bool compare = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            pixels = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = std::strcmp(argv[++i], "mono") == 0 ? " hinted mono" : std::string(" ") + argv[i];
        } else if (std::strcmp(argv[i], "--compare") == 0) {
            compare = true;
        } else if (std::strcmp(argv[i], "--ours") == 0 && i + 1 < argc) {
            oursOnly = std::atoi(argv[++i]);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (pixels < 1 || pixels > 1000) pixels = 16;
    if (files.empty())
        files = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"};
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) return 1;
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            std::printf("%s: not installed\n", path.c_str());
            continue;
        }
        FT_Face ft;
        if (FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &ft) != 0) continue;
        FT_Set_Pixel_Sizes(ft, 0, FT_UInt(pixels));
        FontEngineAllocator allocator = MallocEngineAllocator();
        EngineStatus status = 0;
        FontTableSource* source = CreateMemoryFontSource(&allocator, &status, bytes.data(), bytes.size(), nullptr);
        FontFace* face = CreateFontFace(&allocator, &status, source, 0);
        const bool cff = FaceHasCFF(&status, face) == 1;
        const std::vector<uint32_t> page = Page(ft, cff);
        struct Row {
            int32_t options, mode;
            FT_UInt interpreter;
            const char* name;
        };
        for (const Row& row : {Row{0, kRenderGray, 40, " unhinted"}, Row{kOptionHinting, kRenderGray, 40, " hinted"},
                               Row{kOptionHinting, kRenderMono, 35, " hinted mono"}}) {
            const int32_t options = row.options;
            if (row.mode == kRenderMono && cff) continue;
            if (!only.empty() && only != row.name) continue;
            FT_UInt interpreter = row.interpreter;
            FT_Property_Set(library, "truetype", "interpreter-version", &interpreter);
            status = 0;
            GlyphScaler* scaler = CreateGlyphScaler(&allocator, &status, face, &allocator, row.mode, options);
            if (scaler == nullptr) break;
            GlyphBitmap bitmap{};
            const GlyphRequest request{pixels << 16, 0, 0, -(pixels << 16), 0, 0};
            uint64_t ourInk = 0, theirInk = 0, digest = 0xcbf29ce484222325ull;
            auto ours = [&] {
                for (uint32_t g : page) {
                    EngineStatus s = 0;
                    GetGlyphBitmap(scaler, &s, g, request, &bitmap);
                    ourInk += uint64_t(bitmap.width) * uint64_t(bitmap.rows);
                    if (oursOnly > 0) {
                        // A digest of the images, for checking that a change of the engine
                        // keeps them.
                        const int32_t boxWords[5] = {bitmap.width, bitmap.rows, bitmap.left, bitmap.top, s};
                        auto mix = [&](const uint8_t* b, size_t n) {
                            for (size_t i = 0; i < n; ++i) digest = (digest ^ b[i]) * 0x100000001b3ull;
                        };
                        mix(reinterpret_cast<const uint8_t*>(boxWords), sizeof boxWords);
                        mix(bitmap.data, size_t(bitmap.rowBytes) * size_t(bitmap.rows));
                    }
                }
            };
            const FT_Int32 flags = FT_LOAD_RENDER | FT_LOAD_NO_BITMAP | (options != 0 ? 0 : FT_LOAD_NO_HINTING) |
                                   (row.mode == kRenderMono ? FT_LOAD_TARGET_MONO : 0);
            auto theirs = [&] {
                for (uint32_t g : page) {
                    FT_Load_Glyph(ft, g, flags);
                    theirInk += uint64_t(ft->glyph->bitmap.width) * ft->glyph->bitmap.rows;
                }
            };
            const std::string name = path.substr(path.rfind('/') + 1) + row.name;
            if (compare) {
                if (row.mode != kRenderGray) continue;
                int largest = 0;
                uint32_t largestGlyph = 0;
                uint64_t total = 0, count = 0, far = 0;
                for (uint32_t g : page) {
                    EngineStatus s = 0;
                    GetGlyphBitmap(scaler, &s, g, request, &bitmap);
                    FT_Load_Glyph(ft, g, flags);
                    const FT_Bitmap& theirs = ft->glyph->bitmap;
                    // FreeType's rows run down from bitmap_top above the baseline; ours from
                    // device y top, y growing downwards.
                    const int32_t theirLeft = ft->glyph->bitmap_left, theirTop = -ft->glyph->bitmap_top;
                    const int32_t x0 = std::min(bitmap.left, theirLeft), y0 = std::min(bitmap.top, theirTop);
                    const int32_t x1 = std::max(bitmap.left + bitmap.width, theirLeft + int32_t(theirs.width));
                    const int32_t y1 = std::max(bitmap.top + bitmap.rows, theirTop + int32_t(theirs.rows));
                    for (int32_t y = y0; y < y1; ++y) {
                        for (int32_t x = x0; x < x1; ++x) {
                            int ourValue = 0, theirValue = 0;
                            if (x >= bitmap.left && x < bitmap.left + bitmap.width && y >= bitmap.top &&
                                y < bitmap.top + bitmap.rows)
                                ourValue = bitmap.data[size_t(y - bitmap.top) * size_t(bitmap.rowBytes) + size_t(x - bitmap.left)];
                            if (x >= theirLeft && x < theirLeft + int32_t(theirs.width) && y >= theirTop &&
                                y < theirTop + int32_t(theirs.rows))
                                theirValue = theirs.buffer[size_t(y - theirTop) * size_t(theirs.pitch) + size_t(x - theirLeft)];
                            const int d = ourValue > theirValue ? ourValue - theirValue : theirValue - ourValue;
                            if (d > largest) largest = d, largestGlyph = g;
                            total += uint64_t(d);
                            far += d > 16;
                            ++count;
                        }
                    }
                }
                std::printf("%-36s %3d px  against FreeType's images: largest difference %d (glyph %u), mean %.3f, off by more than 16: %.4f%% of %llu pixels\n",
                            name.c_str(), pixels, largest, largestGlyph, count ? double(total) / double(count) : 0.0,
                            count ? 100.0 * double(far) / double(count) : 0.0, static_cast<unsigned long long>(count));
                std::free(bitmap.data);
                bitmap.data = nullptr;
                DestroyGlyphScaler(scaler);
                continue;
            }
            if (oursOnly > 0) {
                for (int k = 0; k < oursOnly; ++k) ours();
                std::printf("%-36s ours only, %d pages of %zu glyphs at %d px, images %016llx\n", name.c_str(), oursOnly,
                            page.size(), pixels, static_cast<unsigned long long>(digest));
                std::free(bitmap.data);
                DestroyGlyphScaler(scaler);
                continue;
            }
            const PairedMillis m = BestOfAlternatingRounds(ours, theirs, 6, 300);
            std::printf("%-36s %3d px  ours %8.2f ms  FreeType %8.2f ms  ratio %.2f\n", name.c_str(), pixels, m.ours,
                        m.reference, m.ours / m.reference);
            std::free(bitmap.data);
            DestroyGlyphScaler(scaler);
            if (ourInk == 0 || theirInk == 0) std::printf("  (no pixels drawn)\n");
        }
        DestroyFontFace(face);
        source->Destroy(source);
        FT_Done_Face(ft);
    }
    FT_Done_FreeType(library);
    return 0;
}
