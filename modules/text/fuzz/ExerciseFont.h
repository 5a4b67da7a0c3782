#pragma once
// What the font fuzz target and the damaged-font test do with any bytes: open them as a font
// collection, make a face of the first two faces, ask for characters, metrics, kerning, and
// the outlines and images of the first glyphs at a few sizes, hinted and not. Nothing may
// crash, hang or leak; every failure must come back as a status.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/GlyphScaler.h"

namespace fontfuzz {

inline fontengine::FontEngineAllocator PlainAllocator() {
    fontengine::FontEngineAllocator a{};
    a.Allocate = [](fontengine::FontEngineAllocator*, size_t size) { return std::malloc(size); };
    a.Reallocate = [](fontengine::FontEngineAllocator*, void* block, size_t size) { return std::realloc(block, size); };
    a.Free = [](fontengine::FontEngineAllocator*, void* block) { std::free(block); };
    return a;
}

inline void ExerciseFont(const uint8_t* data, size_t size) {
    using namespace fontengine;
    FontEngineAllocator allocator = PlainAllocator();
    EngineStatus status = 0;
    FontTableSource* source = CreateMemoryFontSource(&allocator, &status, data, size, nullptr);
    if (source == nullptr) return;
    for (uint32_t index = 0; index < 2; ++index) {
        status = 0;
        FontFace* face = CreateFontFace(&allocator, &status, source, index);
        if (face == nullptr) continue;
        for (uint32_t c : {0x20u, 0x41u, 0x4E00u, 0x1F600u}) {
            EngineStatus s = 0;
            const uint32_t glyph = GetGlyphForChar(&s, face, c);
            s = 0;
            GetAdvanceWidth(&s, face, glyph);
            int32_t value = 0, unused = 0;
            s = 0;
            GetKerning(&s, face, glyph, glyph + 1, &value, &unused);
        }
        status = 0;
        GlyphScaler* scaler = CreateGlyphScaler(&allocator, &status, face, &allocator, kRenderGray, kOptionHinting);
        if (scaler != nullptr) {
            GlyphOutline outline{};
            GlyphBitmap bitmap{};
            const uint32_t count = GetGlyphCount(scaler);
            for (uint32_t g = 0; g < count && g < 8; ++g) {
                for (int32_t px : {9, 16, 40}) {
                    const GlyphRequest request{px << 16, 0, 0, -(px << 16), 0x4000, 0};
                    for (int32_t options : {0, kOptionHinting | kOptionDarkening}) {
                        status = 0;
                        SetOptions(scaler, &status, options);
                        GetGlyphOutline(scaler, &status, g, request, &outline);
                        status = 0;
                        GetGlyphBitmap(scaler, &status, g, request, &bitmap);
                    }
                }
                // Whole-pixel hinting (monochrome) runs the hinting programs another way.
                status = 0;
                SetRenderMode(scaler, &status, kRenderMono);
                SetOptions(scaler, &status, kOptionHinting);
                GetGlyphOutline(scaler, &status, g, GlyphRequest{16 << 16, 0, 0, -(16 << 16), 0, 0}, &outline);
                status = 0;
                SetRenderMode(scaler, &status, kRenderGray);
            }
            std::free(outline.words);
            std::free(bitmap.data);
            DestroyGlyphScaler(scaler);
        }
        DestroyFontFace(face);
    }
    source->Destroy(source);
}

// The font with every byte flipped two ways, and cut at every third length.
inline void ExerciseDamaged(const std::vector<uint8_t>& font) {
    for (size_t i = 0; i < font.size(); ++i) {
        for (uint8_t value : {uint8_t(font[i] ^ 0xFF), uint8_t(font[i] + 1)}) {
            std::vector<uint8_t> damaged = font;
            damaged[i] = value;
            ExerciseFont(damaged.data(), damaged.size());
        }
    }
    // Copies, so that the sanitizers see a read past the cut.
    for (size_t n = 0; n < font.size(); n += 3) {
        const std::vector<uint8_t> cut(font.begin(), font.begin() + long(n));
        ExerciseFont(cut.data(), cut.size());
    }
}

}  // namespace fontfuzz
