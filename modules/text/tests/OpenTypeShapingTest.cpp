// GSUB and GPOS lookups over the fonts Debian ships, compared with HarfBuzz's hb-shape run by
// the test on the same font, text and features.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/OpenTypeLayout.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/tests/HarfBuzzReference.h"
#include "modules/text/tests/InstalledFonts.h"

using namespace fontengine;
using namespace fonttest;

namespace {

const char* kGsubFeatures[] = {"rvrn", "ccmp", "locl", "rlig", "calt", "clig", "liga", "rclt"};
const char* kGposFeatures[] = {"kern", "mark", "mkmk", "curs", "dist", "abvm", "blwm"};

// Each name must have at least four characters, because bytes 0 to 3 are read without a length
// check. The first letter lands in the top byte, so "kern" becomes 0x6B65726E. Going through
// uint8_t keeps a negative char from spreading its sign into the higher bytes.
std::vector<uint32_t> Tags(const char* const* names, size_t n) {
    std::vector<uint32_t> tags;
    for (size_t k = 0; k < n; ++k)
        tags.push_back(uint32_t(uint8_t(names[k][0])) << 24 | uint32_t(uint8_t(names[k][1])) << 16 |
                       uint32_t(uint8_t(names[k][2])) << 8 | uint8_t(names[k][3]));
    return tags;
}

// Characters to glyphs with their advances, then the same features through our lookups.
std::vector<ShapedGlyph> Ours(EngineFace& f, const icu::UnicodeString& text, EngineStatus* runStatus,
                              uint32_t script = FontTag("latn"), bool rightToLeft = false) {
    GlyphStore* store = CreateGlyphStore(f.a.get(), &f.status, rightToLeft ? 1 : 0);
    AppendText(store, text.getBuffer(), 0, text.length(), DecodeUtf16, 0);
    // The bound is the store's record count, not text.length(), which counts UTF-16 units: a
    // surrogate pair is two units but one character.
    for (int32_t i = 0; i < store->count; ++i) {
        // The code field holds the character only until the glyph overwrites it two lines down, so
        // it is saved here for the mark test at the end of the loop.
        const uint32_t ch = uint32_t(store->records[i].code);
        const uint32_t glyph = GetGlyphForChar(&f.status, f.face, ch);
        store->records[i].code = int32_t(glyph);
        store->records[i].flags |= 1;
        SetRecordLevel(store, i, rightToLeft ? 1 : 0);
        // Clusters as the layout engine makes them: marks join the character before.
        if (u_charType(UChar32(ch)) != U_NON_SPACING_MARK) store->clusters[i].source |= kSourceAtom;
    }
    const auto gsub = Tags(kGsubFeatures, std::size(kGsubFeatures));
    const auto gpos = Tags(kGposFeatures, std::size(kGposFeatures));
    // Substitution can change the number of records, as when a ligature replaces several, so each
    // lookup run returns the new end and the next one starts from it. A face with neither table
    // leaves it at the count.
    int32_t end = store->count;
    if (FaceHasGSUB(&f.status, f.face))
        end = ApplyFeatureLookups(f.face, FontTag("GSUB"), script, FontTag("dflt"), gsub.data(),
                                  uint32_t(gsub.size()), store, 0, end, 0, end, nullptr);
    // Advances are the substituted glyphs' own.
    for (int32_t i = 0; i < store->count; ++i)
        store->records[i].xAdvance = int32_t(GetAdvanceWidth(&f.status, f.face, uint32_t(store->records[i].code)));
    // Positioning has to follow the advance loop: that loop assigns xAdvance outright and would
    // wipe out any kerning already applied.
    if (FaceHasGPOS(&f.status, f.face))
        end = ApplyFeatureLookups(f.face, FontTag("GPOS"), script, FontTag("dflt"), gpos.data(),
                                  uint32_t(gpos.size()), store, 0, end, 0, end, nullptr);
    EXPECT_EQ(end, store->count);
    std::vector<ShapedGlyph> glyphs;
    uint32_t cluster = 0;
    for (int32_t i = 0; i < store->count; ++i) {
        // A record without the atom flag repeats the cluster of the last one that had it. For
        // lamed, qamats, mem, hiriq, dalet at indices 0 to 4, the clusters come out as 0, 0, 2, 2,
        // 4.
        if (store->clusters[i].source & kSourceAtom) cluster = store->clusters[i].source & kSourceIndexMask;
        const GlyphAttributes& a = *store->records[i].attributes;
        glyphs.push_back({uint32_t(store->records[i].code), cluster, a.xOffset, a.yOffset, store->records[i].xAdvance});
    }
    *runStatus = store->status;
    // Glyphs and status have been copied out by now; the store's records are not to be read after
    // this.
    DestroyGlyphStore(store);
    return glyphs;
}


// Each text in each installed font, ours against hb-shape; false when no font is installed.
template <size_t F, size_t T>
bool CompareWithHarfBuzz(const char* const (&fonts)[F], const char* const (&texts)[T], uint32_t script,
                         const char* hbScript, bool rightToLeft) {
    ScratchDir scratch;
    int compared = 0;
    for (const char* font : fonts) {
        if (!std::filesystem::exists(font)) continue;
        InstalledFace installed{font, 0, "face"};
        EngineFace f(installed);
        // A fatal assertion needs a function returning void, so this one records the failure and
        // the loop moves on to the next font.
        EXPECT_NE(f.face, nullptr) << font;
        if (f.face == nullptr) continue;
        for (const char* t : texts) {
            SCOPED_TRACE(std::string(font) + ": " + t);
            EngineStatus runStatus = 0;
            const auto ours = Ours(f, icu::UnicodeString::fromUTF8(t), &runStatus, script, rightToLeft);
            EXPECT_EQ(runStatus, 0);
            EXPECT_EQ(ours, HarfBuzz(font, t, scratch.path, hbScript, rightToLeft));
            ++compared;
        }
    }
    // Also false when the installed fonts all failed to open; the failures recorded above still
    // stand.
    return compared > 0;
}

TEST(OpenTypeShaping, LatinLigaturesAndKerningMatchHarfBuzz) {
    const char* fonts[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf",
        "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSerif-Italic.ttf",
    };
    // The script is one argument for the whole call, so the Cyrillic and Greek text is shaped
    // under latn too, on both sides of the comparison.
    const char* texts[] = {
        "office affluent fjord",
        "AVAWAY To Yo We Ta P. L'",
        "ffi ffl fi fl ff",
        "Typography, kerning: \"quoted\" (parens) [brackets]",
        "q\xCC\xA3 x\xCC\x81 w\xCC\xA4",  // marks over letters without a precomposed form
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xCE\x91\xCE\xA5\xCE\x9F",  // Cyrillic and Greek
    };
    // GTEST_SKIP returns from the function it stands in, so it belongs in the test body and the
    // helper only reports a bool.
    if (!CompareWithHarfBuzz(fonts, texts, FontTag("latn"), "Latn", false)) GTEST_SKIP() << "no Debian fonts installed";
}

// Right to left: Hebrew letters with one vowel mark each, attached by the mark feature.
TEST(OpenTypeShaping, HebrewMarksMatchHarfBuzz) {
    const char* fonts[] = {
        "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSerifHebrew-Regular.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    };
    // The letters are stored in reading order, lamed first; the direction comes from the
    // rightToLeft argument, not from the strings.
    const char* texts[] = {
        "\xD7\x9C\xD6\xB8\xD7\x9E\xD6\xB4\xD7\x93",  // lamed qamats, mem hiriq, dalet
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
        "\xD7\x91\xD6\xB0\xD7\xA8\xD6\xB5\xD7\x90\xD7\xA9\xD7\x81\xD6\xB4\xD7\x99\xD7\xAA",
    };
    // Our lookups take the OpenType script tag and HarfBuzz the ISO 15924 code. Both must name the
    // same script, or the two sides would choose different lookups.
    if (!CompareWithHarfBuzz(fonts, texts, FontTag("hebr"), "Hebr", true))
        GTEST_SKIP() << "no Debian Hebrew fonts installed";
}

}  // namespace
