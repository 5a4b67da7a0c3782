#pragma once
// What the font fuzz target and the damaged-font test do with any bytes: open them as a font
// collection, make a face of the first two faces, ask for characters, metrics, kerning, and
// the outlines and images of the first glyphs at a few sizes, hinted and not; and shape a
// paragraph with it, fit it into lines, draw, record and replay them. Nothing may
// crash, hang or leak; every failure must come back as a status.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/GlyphScaler.h"
#include "modules/text/engine/OpenTypeLayout.h"
#include "modules/text/layout/EastAsianRules.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/LineBreakRules.h"
#include "modules/text/layout/LineDrawing.h"
#include "modules/text/layout/LineFitting.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/layout/ShapingPipeline.h"

namespace fontfuzz {

// The face's GSUB and GPOS lookups over a short run of characters and raw glyph ids, for a
// few scripts, left to right and right to left.
inline void ExerciseLayout(fontengine::FontEngineAllocator* allocator, fontengine::FontFace* face) {
    using namespace fontengine;
    static const uint16_t kText[] = {'o', 'f', 'f', 'i', 0x301, 'A', 'V', 0x627, 0x644, 0x64E, 0x915, 0x94D, 0x937};
    static const uint32_t kGsub[] = {FontTag("ccmp"), FontTag("locl"), FontTag("init"), FontTag("rlig"),
                                     FontTag("liga"), FontTag("calt"), FontTag("vert")};
    static const uint32_t kGpos[] = {FontTag("kern"), FontTag("mark"), FontTag("mkmk"), FontTag("curs")};
    for (uint32_t script : {FontTag("latn"), FontTag("arab"), FontTag("dev2"), FontTag("DFLT")}) {
        for (uint32_t level : {0u, 1u}) {
            EngineStatus status = 0;
            GlyphStore* store = CreateGlyphStore(allocator, &status, int32_t(level));
            if (store == nullptr) return;
            AppendText(store, kText, 0, int32_t(sizeof kText / 2), DecodeUtf16, 0);
            for (int32_t i = 0; i < store->count; ++i) {
                EngineStatus s = 0;
                const uint32_t glyph = i < 8 ? GetGlyphForChar(&s, face, uint32_t(store->records[i].code)) : uint32_t(i);
                store->records[i].code = int32_t(glyph);
                store->records[i].xAdvance = 500;
                SetRecordLevel(store, i, level);
                if (i % 3 != 2) store->clusters[i].source |= kSourceAtom;
            }
            int32_t end = store->count;
            end = ApplyFeatureLookups(face, FontTag("GSUB"), script, FontTag("dflt"), kGsub, 7, store, 0, end, 0, end,
                                      nullptr);
            end = ApplyFeatureLookups(face, FontTag("GPOS"), script, FontTag("TRK "), kGpos, 4, store, 0, end, 0, end,
                                      nullptr);
            int32_t carets[4];
            EngineStatus s = 0;
            GetLigatureCaretPositions(&s, face, 5, carets, 4);
            DestroyGlyphStore(store);
        }
    }
}

// The face of `faces` (`count` of them) that draws `code`: the first whose character map
// holds it, else the first.
inline fontengine::FontFace* FaceFor(fontengine::FontFace* const* faces, int32_t count, int32_t code) {
    for (int32_t f = 0; count > 1 && f < count; ++f) {
        fontengine::EngineStatus s = 0;
        if (fontengine::GetGlyphForChar(&s, faces[f], uint32_t(code)) != 0 && s == 0) return faces[f];
    }
    return faces[0];
}

// The whole shaping pipeline (analysis, break opportunities, every script shaper, features,
// units) over `text`, each character in the face of `faces` that draws it, in both paragraph
// directions; then its lines `lineWidth` units wide, with the space kind of break rules and
// with the East Asian kind.
inline void ExerciseParagraph(fontengine::FontEngineAllocator* allocator, fontengine::FontFace* const* faces,
                              int32_t faceCount, const char16_t* text, int32_t length, int32_t lineWidth) {
    using namespace fontengine;
    for (int32_t level : {-1, 1}) {
        EngineStatus status = 0;
        GlyphStore* store = CreateGlyphStore(allocator, &status, level);
        if (store == nullptr) return;
        AppendText(store, text, 0, length, DecodeUtf16, 0);
        for (int32_t i = 0; i < store->count; ++i) store->records[i].font = FaceFor(faces, faceCount, store->records[i].code);
        AnalyzeParagraph(store, 0, store->count);
        LineBreakRules* rules = nullptr;
        if (level < 0) {
            if (SpaceRules* space = SpaceRules::Create(allocator, &status, nullptr)) rules = &space->base;
        } else if (EastAsianRules* eastAsian = EastAsianRules::Create(allocator, &status, nullptr)) {
            rules = &eastAsian->base;
        }
        if (rules != nullptr) BreakOpportunities(store, 0, store->count, rules);
        store->count = ShapeRuns(store, 0, store->count, nullptr, 147456);
        // Lines of the paragraph fitted, justified, drawn, recorded and replayed.
        LineDrawCallbacks none{};
        for (int32_t first = 0; rules != nullptr && store->status == 0 && first < store->count;) {
            LineFitResult line{};
            FitLine(store, first, store->count, lineWidth, true, false, rules, nullptr, nullptr, nullptr, &line);
            if (store->status != 0 || line.nextStart <= first) break;
            DrawLineRange(store, first, line.fittedEnd, line.nextStart, &none);
            DrawRecording* recording = RecordLineRange(store, first, line.fittedEnd, line.nextStart, nullptr);
            ReplayDrawRecording(recording, &none);
            FreeDrawRecording(allocator, recording);
            first = line.nextStart;
        }
        // Caret and word stops over what shaping left.
        for (int32_t i = 0; store->status == 0 && i < 8; ++i) {
            NextBoundary(store, i * 9, (i & 1) != 0);
            PreviousBoundary(store, i * 9, (i & 1) == 0);
        }
        ReleaseRules(rules);
        DestroyGlyphStore(store);
    }
}

// A paragraph in many scripts shaped with the one face.
inline void ExerciseShaping(fontengine::FontEngineAllocator* allocator, fontengine::FontFace* face) {
    static const char16_t kParagraph[] =
        u"office AV \u05E9\u05B8\u05DC \u0627\u0644\u0639\u064E\u0631\u0628 \u0930\u094D\u0915\u093F "
        u"\u0995\u09CB \u0E01\u0E48\u0E33 \u0F40\u0F77 \u1780\u17C4 \u0D15\u0D4D\u0D30\u0D46 "
        u"\u6F22\u5B57\u200D\u200C\t(x)\u2007\u00A0! \u300C\u3042\u30C3\u30FC\u300D\u3001\u30FB\u3002\u3000";
    ExerciseParagraph(allocator, &face, 1, kParagraph, int32_t(sizeof kParagraph / 2 - 1), 120 * 2048);
}

// The pixels of the box an outline's points span (its bounds are 16.16).
inline uint64_t OutlinePixels(const fontengine::GlyphOutline& o) {
    if (o.xMax < o.xMin || o.yMax < o.yMin) return 0;
    const uint64_t w = ((int64_t(o.xMax) - o.xMin) >> 16) + 2, h = ((int64_t(o.yMax) - o.yMin) >> 16) + 2;
    return w * h;
}

inline void ExerciseFont(const uint8_t* data, size_t size) {
    using namespace fontengine;
    FontEngineAllocator allocator = fontengine::MallocEngineAllocator();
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
        ExerciseShaping(&allocator, face);
        ExerciseLayout(&allocator, face);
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
                        // A glyph drawn thousands of pixels wide only repeats the same sweep
                        // for seconds: its image is left out so that no run of the smoke test
                        // outlasts the fuzzer's time limit on a loaded machine.
                        if (status == 0 && OutlinePixels(outline) > (uint64_t(1) << 22)) continue;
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
