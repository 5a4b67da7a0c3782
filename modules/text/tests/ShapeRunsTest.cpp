// Run shaping end to end (analysis, script shapers, glyph mapping, OpenType features, units)
// against HarfBuzz's hb-shape on Debian's fonts; and the pipeline's own rules: special spaces,
// variation sequences, composition fallback, font fallback and shaping-run cuts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/FallbackFontList.h"
#include "modules/text/layout/OpenTypeFeatureRun.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/layout/ShapingPipeline.h"
#include "modules/text/tests/HarfBuzzReference.h"
#include "modules/text/tests/InstalledFonts.h"

using namespace fontengine;
using namespace fonttest;

namespace {

// Features hb-shape applies by default that the run's feature lists do not request.
const char kNotRequested[] = "-calt,-rclt,-rvrn,-curs,-dist,-abvm,-blwm";
// Contextual alternates and cursive attachment stay on in the reference for Arabic, since "-calt"
// and "-curs" are left out here. "+cswh" switches on a feature hb-shape would otherwise leave off.
// Each of the three lists has to follow the feature lists of our shapers: a feature applied on one
// side only gives different glyphs or positions, even when both sides are right.
const char kNotRequestedArabic[] = "-rclt,-rvrn,-dist,-abvm,-blwm,+cswh,-stch";
// Unlike the first list this one leaves "calt", "dist", "abvm" and "blwm" running in hb-shape, so
// the Indic and Khmer comparisons also cover the mark positioning and spacing those features do.
const char kNotRequestedIndic[] = "-rclt,-rvrn,-curs";

// One text taken through the whole pipeline in a store of its own. The store is released in the
// destructor through the allocator it was made with, so that allocator has to outlive this object;
// in Compare it belongs to the EngineFace, which is declared first and so destroyed last.
struct Shaped {
    TestAllocator& allocator;
    GlyphStore* store = nullptr;
    Shaped(TestAllocator& a, FontFace* face, const icu::UnicodeString& text, int32_t size, FallbackFontList* list = nullptr)
        : allocator(a) {
        EngineStatus status = 0;
        store = CreateGlyphStore(a.get(), &status, -1);
        AppendText(store, text.getBuffer(), 0, text.length(), DecodeUtf16, 0);
        // Font and size are set on each record because ShapeRuns gets no face of its own: what a
        // record is shaped with is read from the record, so this has to come before it.
        for (int32_t i = 0; i < store->count; ++i) {
            store->records[i].font = face;
            store->records[i].size = size;
        }
        AnalyzeParagraph(store, 0, store->count);
        // The return value is the end of the shaped range, which differs from the end passed in
        // once ligatures or splits have changed the number of records. The range starts at 0 and
        // covers the store, so that end is also the new count.
        store->count = ShapeRuns(store, 0, store->count, list, 0);
    }
    ~Shaped() { DestroyGlyphStore(store); }
    std::vector<ShapedGlyph> Glyphs() const {
        std::vector<ShapedGlyph> glyphs;
        uint32_t cluster = 0;
        for (int32_t i = 0; i < store->count; ++i) {
            // Only a record flagged as an atom starts a new cluster; one without the flag repeats
            // the cluster of the record before it. For "office" with an ffi ligature the glyphs o,
            // ffi, c, e get the clusters 0, 1, 4, 5, because the ligature keeps the index of its
            // first letter.
            if (store->clusters[i].source & kSourceAtom) cluster = store->clusters[i].source & kSourceIndexMask;
            const GlyphAttributes& a = *store->records[i].attributes;
            glyphs.push_back({uint32_t(store->records[i].code), cluster, a.xOffset, a.yOffset, store->records[i].xAdvance});
        }
        return glyphs;
    }
};

struct Comparison {
    const char* font;
    int faceIndex;
    const char* hbScript;
    // Handed to hb-shape only, as is the script tag above. Our side is told neither and finds
    // script and direction in AnalyzeParagraph, so a wrong analysis shows up as a difference in
    // the glyphs.
    bool rightToLeft;
    const char* features;
    std::vector<const char*> texts;
    // HarfBuzz ends a cluster after a virama; here a consonant after it stays in the cluster.
    bool viramaJoinsClusters = false;
};

// hb-shape's clusters mapped onto ours: each to the cluster start of ours at or before it.
std::vector<ShapedGlyph> InOurClusters(std::vector<ShapedGlyph> reference, const std::vector<ShapedGlyph>& ours) {
    // Looks for the largest cluster value of ours that is not above the reference's. With our
    // clusters at 0 and 3, a reference cluster of 2 becomes 0 and one of 4 becomes 3. All our
    // glyphs are scanned, with no early exit, because clusters need not rise from glyph to glyph,
    // as in right-to-left text. Glyph ids, offsets and advances are left alone and still have to
    // match exactly.
    for (ShapedGlyph& g : reference) {
        uint32_t start = 0;
        for (const ShapedGlyph& o : ours) {
            if (o.cluster <= g.cluster && o.cluster > start) start = o.cluster;
        }
        g.cluster = start;
    }
    return reference;
}

// Returns how many texts were compared. A font that is not installed gives 0 without a failure, so
// the callers can tell "nothing to test" from a passed test; a font that is there but does not
// load is a failure and also gives 0.
int Compare(const Comparison& c, ScratchDir& scratch) {
    if (!std::filesystem::exists(c.font)) return 0;
    InstalledFace installed{c.font, c.faceIndex, "face"};
    EngineFace f(installed);
    EXPECT_NE(f.face, nullptr) << c.font;
    if (f.face == nullptr) return 0;
    EngineStatus status = 0;
    // Shaping scales a font value by size / unitsPerEm. An advance of 200 in a font of 1000 units
    // becomes 410 at size 2048, but stays 200 at size 1000. Only with the font's own em as the
    // size can the numbers be compared with hb-shape's without rounding.
    const int32_t unitsPerEm = int32_t(GetUnitsPerEm(&status, f.face));  // sizes of one em: font units stay
    int compared = 0;
    for (const char* text : c.texts) {
        SCOPED_TRACE(std::string(c.font) + ": " + text);
        Shaped ours(f.a, f.face, icu::UnicodeString::fromUTF8(text), unitsPerEm);
        EXPECT_EQ(ours.store->status, 0);
        std::vector<ShapedGlyph> reference =
            HarfBuzz(c.font, text, scratch.path, c.hbScript, c.rightToLeft, c.features, c.faceIndex);
        // Only the reference is changed, and only for rows that ask for it. For the other scripts
        // a cluster that starts in a different place is a failure.
        if (c.viramaJoinsClusters) reference = InOurClusters(reference, ours.Glyphs());
        EXPECT_EQ(ours.Glyphs(), reference);
        ++compared;
    }
    return compared;
}

}  // namespace

TEST(ShapeRuns, ScriptsEqualHarfBuzz) {
    // A row may leave out its last member, which then stays false; the Indic and Khmer rows set
    // it. The script tag and feature list of a row have to suit its texts, since hb-shape is told
    // both and does not guess them here.
    const Comparison comparisons[] = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, "Latn", false, kNotRequested,
         {"office affluent fjord", "AVAWAY To Yo We Ta P. L'", "q\xCC\xA3 x\xCC\x81 (kerning) [x]"}},
        {"/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf", 0, "Latn", false, kNotRequested,
         {"Typography: \"quoted\" fi fl", "AVAWAY To"}},
        {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", 0, "Latn", false, kNotRequested,
         {"office affluent", "Wave Yo Ta", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
          "\xCE\x91\xCE\xA5\xCE\x9F \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5"}},
        {"/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf", 0, "Hebr", true, kNotRequested,
         {"\xD7\x9C\xD6\xB8\xD7\x9E\xD6\xB4\xD7\x93", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D"}},
        // Arabic: joining forms, lam-alef, marks.
        {"/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf", 0, "Arab", true, kNotRequestedArabic,
         {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",                                  // salaam
          "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9",          // al-arabiyya
          "\xD9\x85\xD9\x8E\xD8\xB1\xD9\x92\xD8\xAD\xD9\x8E\xD8\xA8\xD9\x8B\xD8\xA7",  // with harakat
          "\xD8\xA8 \xD8\xA8\xD8\xA8 \xD9\x84\xD8\xA7"}},
        {"/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf", 0, "Arab", true, kNotRequestedArabic,
         {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8 \xD9\x81\xD9\x8A \xD9\x85\xD9\x83\xD8\xAA\xD8\xA8\xD8\xA9"}},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, "Arab", true, kNotRequestedArabic,
         {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"}},
        // Thai and Lao: SARA AM split and its nikhahit put before the tone mark.
        {"/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf", 0, "Thai", false, kNotRequested,
         {"\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
          "\xE0\xB8\x81\xE0\xB9\x88\xE0\xB8\xB3 \xE0\xB8\x99\xE0\xB9\x89\xE0\xB8\xB3",
          "\xE0\xB8\x9B\xE0\xB8\xB4\xE0\xB9\x88\xE0\xB8\x99 \xE0\xB8\x8D\xE0\xB8\xB8"}},
        {"/usr/share/fonts/truetype/noto/NotoSerifThai-Regular.ttf", 0, "Thai", false, kNotRequested,
         {"\xE0\xB8\x81\xE0\xB9\x88\xE0\xB8\xB3 \xE0\xB8\x9B\xE0\xB8\xB4\xE0\xB9\x88\xE0\xB8\x99"}},
        {"/usr/share/fonts/truetype/noto/NotoSansLao-Regular.ttf", 0, "Laoo", false, kNotRequested,
         {"\xE0\xBA\x9E\xE0\xBA\xB2\xE0\xBA\xAA\xE0\xBA\xB2\xE0\xBA\xA5\xE0\xBA\xB2\xE0\xBA\xA7",
          "\xE0\xBA\x81\xE0\xBB\x88\xE0\xBA\xB3"}},
        // Devanagari: conjuncts, half forms, the pre-base I sign, reph.
        {"/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf", 0, "Deva", false, kNotRequestedIndic,
         {"\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87",
          "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80",
          "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7", "\xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\x95",
          "\xE0\xA4\x95\xE0\xA4\xBF", "\xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\x95\xE0\xA4\xBF"},
         true},
        // The other Indic scripts and Khmer: two-part vowel signs, reph, below and post forms.
        {"/usr/share/fonts/truetype/noto/NotoSansBengali-Regular.ttf", 0, "Beng", false, kNotRequestedIndic,
         {"\xE0\xA6\xAC\xE0\xA6\xBE\xE0\xA6\x82\xE0\xA6\xB2\xE0\xA6\xBE", "\xE0\xA6\x95\xE0\xA7\x8B", "\xE0\xA6\xB0\xE0\xA7\x8D\xE0\xA6\x95", "\xE0\xA6\x95\xE0\xA7\x8D\xE0\xA6\xB7"},
         true},
        {"/usr/share/fonts/truetype/noto/NotoSansTamil-Regular.ttf", 0, "Taml", false, kNotRequestedIndic,
         {"\xE0\xAE\xA4\xE0\xAE\xAE\xE0\xAE\xBF\xE0\xAE\xB4\xE0\xAF\x8D", "\xE0\xAE\x95\xE0\xAF\x8A", "\xE0\xAE\x95\xE0\xAF\x8D\xE0\xAE\xB7"},
         true},
        {"/usr/share/fonts/truetype/noto/NotoSansMalayalam-Regular.ttf", 0, "Mlym", false, kNotRequestedIndic,
         {"\xE0\xB4\xAE\xE0\xB4\xB2\xE0\xB4\xAF\xE0\xB4\xBE\xE0\xB4\xB3\xE0\xB4\x82", "\xE0\xB4\x95\xE0\xB5\x8D\xE0\xB4\xB0\xE0\xB5\x86"},
         true},
        {"/usr/share/fonts/truetype/noto/NotoSansGurmukhi-Regular.ttf", 0, "Guru", false, kNotRequestedIndic,
         {"\xE0\xA8\xAA\xE0\xA9\xB0\xE0\xA8\x9C\xE0\xA8\xBE\xE0\xA8\xAC\xE0\xA9\x80", "\xE0\xA8\x95\xE0\xA8\xBF"},
         true},
        {"/usr/share/fonts/truetype/noto/NotoSansKannada-Regular.ttf", 0, "Knda", false, kNotRequestedIndic,
         {"\xE0\xB2\x95\xE0\xB2\xA8\xE0\xB3\x8D\xE0\xB2\xA8\xE0\xB2\xA1", "\xE0\xB2\x95\xE0\xB3\x8A"},
         true},
        {"/usr/share/fonts/truetype/noto/NotoSansTelugu-Regular.ttf", 0, "Telu", false, kNotRequestedIndic,
         {"\xE0\xB0\xA4\xE0\xB1\x86\xE0\xB0\xB2\xE0\xB1\x81\xE0\xB0\x97\xE0\xB1\x81", "\xE0\xB0\x95\xE0\xB1\x8D\xE0\xB0\xB7"},
         true},
        {"/usr/share/fonts/truetype/noto/NotoSansGujarati-Regular.ttf", 0, "Gujr", false, kNotRequestedIndic,
         {"\xE0\xAA\x97\xE0\xAB\x81\xE0\xAA\x9C\xE0\xAA\xB0\xE0\xAA\xBE\xE0\xAA\xA4\xE0\xAB\x80"},
         true},
        {"/usr/share/fonts/truetype/noto/NotoSansKhmer-Regular.ttf", 0, "Khmr", false, kNotRequestedIndic,
         {"\xE1\x9E\x97\xE1\x9E\xB6\xE1\x9E\x9F\xE1\x9E\xB6\xE1\x9E\x81\xE1\x9F\x92\xE1\x9E\x98\xE1\x9F\x82\xE1\x9E\x9A", "\xE1\x9E\x80\xE1\x9F\x84"},
         true},
        // Tibetan: stacked consonants and vowel signs.
        {"/usr/share/fonts/truetype/noto/NotoSerifTibetan-Regular.ttf", 0, "Tibt", false, kNotRequested,
         {"\xE0\xBD\x96\xE0\xBD\xBC\xE0\xBD\x91\xE0\xBC\x8B\xE0\xBD\xA1\xE0\xBD\xB2\xE0\xBD\x82",
          "\xE0\xBD\xA6\xE0\xBE\x90\xE0\xBE\xB1\xE0\xBD\xB4"}},
        // Han and kana: the default shaper with the font's CJK features.
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, "Hani", false, kNotRequested,
         {"\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA\xE3\x80\x82", "\xE4\xB8\xAD\xE6\x96\x87\xEF\xBC\x8C\xE6\x97\xA5\xE6\x9C\xAC"}},
    };
    ScratchDir scratch;
    int compared = 0;
    for (const Comparison& c : comparisons) compared += Compare(c, scratch);
    // Skips only when not one text was compared. With some of the fonts installed, the rows of the
    // others drop out quietly and the test still counts for the rest.
    if (compared == 0) GTEST_SKIP() << "no Debian fonts installed";
}

// One run hundreds of glyphs long in which ligatures, marks skipped inside a ligature, and
// splits (SARA AM, two-part vowel signs) come one after another: each edit leaves the rest of
// the run where the next lookup expects it, as in hb-shape.
TEST(ShapeRuns, LongRunsOfLigaturesAndSplitsEqualHarfBuzz) {
    // Adds whole copies until the text has at least 1500 bytes, so it never ends inside a word or
    // a UTF-8 sequence. The Latin words take 48 bytes: 31 copies give 1488, one more gives 1536.
    // The limit counts bytes, so a script with three bytes to a character gets about a third as
    // many characters.
    auto repeated = [](const char* words) {
        std::string text;
        while (text.size() < 1500) text += words;
        return text;
    };
    // A Comparison keeps bare character pointers, so these strings have to outlive the table below
    // and must not change after c_str() has been taken.
    static const std::string latin = repeated("office affluent ffi ffl f\xCC\x81i fjord fifth waffle ");
    static const std::string arabic = repeated("\xD9\x84\xD8\xA7 \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD9\x84\xD9\x8E\xD8\xA7 "
                                               "\xD9\x85\xD9\x8E\xD8\xB1\xD9\x92\xD8\xAD\xD9\x8E\xD8\xA8\xD9\x8B\xD8\xA7 ");
    static const std::string thai = repeated("\xE0\xB8\x81\xE0\xB9\x88\xE0\xB8\xB3 \xE0\xB8\x99\xE0\xB9\x89\xE0\xB8\xB3 "
                                             "\xE0\xB8\x97\xE0\xB8\xB3 ");
    static const std::string bengali = repeated("\xE0\xA6\x95\xE0\xA7\x8B \xE0\xA6\xB0\xE0\xA7\x8D\xE0\xA6\x95 "
                                                "\xE0\xA6\x95\xE0\xA7\x8C ");
    const Comparison comparisons[] = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, "Latn", false, kNotRequested, {latin.c_str()}},
        {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", 0, "Latn", false, kNotRequested, {latin.c_str()}},
        {"/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf", 0, "Arab", true, kNotRequestedArabic,
         {arabic.c_str()}},
        {"/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf", 0, "Thai", false, kNotRequested, {thai.c_str()}},
        {"/usr/share/fonts/truetype/noto/NotoSansBengali-Regular.ttf", 0, "Beng", false, kNotRequestedIndic,
         {bengali.c_str()}, true},
    };
    ScratchDir scratch;
    int compared = 0;
    for (const Comparison& c : comparisons) compared += Compare(c, scratch);
    if (compared == 0) GTEST_SKIP() << "no Debian fonts installed";
}

// A long paragraph in six scripts, shaped in one store (long enough that each run is shaped
// apart from the rest), equals hb-shape on each of its script runs with that run's font.
TEST(ShapeRuns, LongMixedParagraphEqualsHarfBuzzRunByRun) {
    // One font of the mixed paragraph, with what hb-shape has to be told about its runs. The
    // position in the array is the font's identity from here on: the faces, the font chosen for a
    // character and the font of a run all use the same index.
    struct ScriptFont {
        uint32_t script;  // kScriptCommon for the Latin font, which takes everything else
        const char* font;
        const char* hbScript;
        const char* features;
        bool viramaJoinsClusters;
    };
    // The Latin entry has to stay first: index 0 is the choice for a script that has no entry of
    // its own, and the search below starts at 1.
    const ScriptFont fonts[] = {
        {kScriptCommon, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Latn", kNotRequested, false},
        {kScriptArabic, "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf", "Arab", kNotRequestedArabic, false},
        {kScriptHebrew, "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf", "Hebr", kNotRequested, false},
        {kScriptDevanagari, "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf", "Deva", kNotRequestedIndic, true},
        {kScriptThai, "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf", "Thai", kNotRequested, false},
        {kScriptHan, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "Hani", kNotRequested, false},
    };
    // A single missing font skips the whole test, unlike the tables above, because every copy of
    // the paragraph mixes all the scripts and would have characters without a face.
    for (const ScriptFont& f : fonts) {
        if (!std::filesystem::exists(f.font)) GTEST_SKIP() << "no " << f.font;
    }
    // The records hold plain pointers to these faces, so the faces have to stay alive until the
    // store has been destroyed.
    std::vector<std::unique_ptr<EngineFace>> faces;
    for (const ScriptFont& f : fonts) faces.push_back(std::make_unique<EngineFace>(InstalledFace{f.font, 0, "face"}));
    const icu::UnicodeString words = icu::UnicodeString::fromUTF8(
        "The official affluent firefly, AVAWAY To. \xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9 "
        "\xD9\x85\xD9\x8E\xD8\xB1\xD9\x92\xD8\xAD\xD9\x8E\xD8\xA8\xD9\x8B\xD8\xA7 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "
        "\xD7\x9C\xD6\xB8\xD7\x9E\xD6\xB4\xD7\x93 \xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 "
        "\xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\x95\xE0\xA4\xBF \xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84"
        "\xE0\xB8\x97\xE0\xB8\xA2 \xE0\xB8\x81\xE0\xB9\x88\xE0\xB8\xB3 \xE6\xBC\xA2\xE5\xAD\x97\xE3\x80\x82 ");
    icu::UnicodeString text;
    while (text.length() < 600) text += words;
    // Each character's font is its script's; other characters keep the font before them.
    TestAllocator allocator;
    EngineStatus status = 0;
    GlyphStore* store = CreateGlyphStore(allocator.get(), &status, 0);
    AppendText(store, text.getBuffer(), 0, text.length(), DecodeUtf16, 0);
    // This equality lets one index stand for a record, a text position and an entry of fontOf. The
    // run bounds found on records are used below to cut pieces out of the text, which would go
    // wrong if one character took two units.
    ASSERT_EQ(store->count, text.length());  // no surrogates: records are the text's units
    std::vector<size_t> fontOf(size_t(text.length()), 0);
    size_t current = 0;
    for (int32_t i = 0; i < store->count; ++i) {
        const int32_t script = ScriptOf(store->records[i].code);
        // A common character such as a space leaves the choice alone, so the space after an Arabic
        // word is shaped with the Arabic font. Any other script first falls back to 0 and then
        // looks for its own entry, so a Latin letter after Arabic returns to the Latin font.
        if (script != kScriptCommon) {
            current = 0;
            for (size_t k = 1; k < std::size(fonts); ++k) {
                if (int32_t(fonts[k].script) == script) current = k;
            }
        }
        fontOf[size_t(i)] = current;
        EngineStatus s = 0;
        store->records[i].font = faces[current]->face;
        // The size differs from record to record because the fonts need not share an em: each run
        // comes out in the units of its own font, as hb-shape reports it.
        store->records[i].size = int32_t(GetUnitsPerEm(&s, faces[current]->face));  // font units stay
    }
    AnalyzeParagraph(store, 0, store->count);
    // The runs the pipeline shapes: one script, level and font.
    struct Run {
        int32_t start, end;
        size_t font;
        bool rightToLeft;
    };
    // The runs have to be collected between analysis and shaping. Before analysis the records have
    // no script or level to read; after shaping the records have been merged, split and reordered,
    // and their indices no longer match the text.
    std::vector<Run> runs;
    for (int32_t i = 0; i < store->count;) {
        int32_t e = i + 1;
        while (e < store->count && RecordScript(store, e) == RecordScript(store, i) &&
               RecordLevel(store, e) == RecordLevel(store, i) && fontOf[size_t(e)] == fontOf[size_t(i)])
            ++e;
        // An odd embedding level means right to left. hb-shape sees only the piece of text cut out
        // below, so it has to be given the direction found here.
        runs.push_back({i, e, fontOf[size_t(i)], (RecordLevel(store, i) & 1) != 0});
        i = e;
    }
    // Guards the comparison itself: if analysis or the font choice merged the paragraph into a few
    // long runs, the loop below would test far less than its name says.
    ASSERT_GT(runs.size(), size_t(20));
    // No fallback list is passed, so a run keeps the font assigned above, which is the one
    // hb-shape gets for it.
    store->count = ShapeRuns(store, 0, store->count, nullptr, 0);
    ASSERT_EQ(store->status, 0);
    // Everything is copied out before the store is destroyed, because the attributes are reached
    // through pointers held by its records. The clusters are indices into the whole text.
    std::vector<ShapedGlyph> ours;
    uint32_t cluster = 0;
    for (int32_t i = 0; i < store->count; ++i) {
        if (store->clusters[i].source & kSourceAtom) cluster = store->clusters[i].source & kSourceIndexMask;
        const GlyphAttributes& a = *store->records[i].attributes;
        ours.push_back({uint32_t(store->records[i].code), cluster, a.xOffset, a.yOffset, store->records[i].xAdvance});
    }
    DestroyGlyphStore(store);
    ScratchDir scratch;
    size_t at = 0;
    for (const Run& run : runs) {
        const ScriptFont& f = fonts[run.font];
        std::string utf8;
        text.tempSubStringBetween(run.start, run.end).toUTF8String(utf8);
        SCOPED_TRACE(std::string(f.hbScript) + " run at " + std::to_string(run.start) + ": " + utf8);
        std::vector<ShapedGlyph> reference = HarfBuzz(f.font, utf8, scratch.path, f.hbScript, run.rightToLeft, f.features);
        // hb-shape numbers the clusters from the start of the piece it was given. For a run
        // starting at 40 its cluster 3 is position 43 of the paragraph.
        for (ShapedGlyph& g : reference) g.cluster += uint32_t(run.start);
        // Takes the glyphs of this run from where the last run stopped. Runs follow each other in
        // text order, so the first cluster at or past the end belongs to the next run: a run of
        // [10, 16) takes clusters up to 15. The order inside the run does not matter, which
        // right-to-left runs need.
        std::vector<ShapedGlyph> mine;
        while (at < ours.size() && ours[at].cluster < uint32_t(run.end)) mine.push_back(ours[at++]);
        if (f.viramaJoinsClusters) reference = InOurClusters(reference, mine);
        EXPECT_EQ(mine, reference);
    }
    // Glyphs left over after the last run would not have been compared with anything, so the whole
    // output has to be used up.
    EXPECT_EQ(at, ours.size());
}

// A long range of several runs inside a store (records before and after it) is shaped as the
// same text alone; the records around it stay as they were. Its first run is shaped where it
// stands, the others after it, the rest of the store held aside meanwhile.
// A long run's advance widths, remembered by glyph while it is measured, are the font's for
// every glyph: ids that share a place in the table, ids past the font's metrics, the largest.
TEST(ShapeRuns, AdvancesOfALongRunAreTheFontsOwn) {
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(font)) GTEST_SKIP() << "no " << font;
    EngineFace f(InstalledFace{font, 0, "face"});
    ASSERT_NE(f.face, nullptr);
    EngineStatus status = 0;
    GlyphStore* store = CreateGlyphStore(f.a.get(), &status, 0);
    const std::u16string text(300, u'a');
    AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
    // 3 and 35, 68 and 100, and the two largest ids lie 32 apart, and 3 and 68 come back after
    // their partner, so a remembered width must not be used for another glyph. 70000 does not fit
    // a 16-bit glyph id. 0 and 0xFFFFFFFF, which is -1 in the signed code field, would give away a
    // table that takes its blank entries for real glyphs.
    const uint32_t glyphs[] = {3, 68, 3 + 32, 0xFFFFFFFFu, 68 + 32, 70000, 0, 1, 68, 0xFFFFFFFFu - 32, 3};
    const int32_t n = int32_t(std::size(glyphs));
    for (int32_t i = 0; i < store->count; ++i) {
        store->records[i].font = f.face;
        // The characters only served to create 300 records. AssignAdvances reads the code as a
        // glyph id, so the ids are written straight over them, without analysis or glyph mapping;
        // the 11 ids go round 27 times and 3 more records follow.
        store->records[i].code = int32_t(glyphs[i % n]);
    }
    AssignAdvances(store, 0, store->count, f.face, 0);
    for (int32_t i = 0; i < store->count; ++i) {
        EngineStatus local = 0;
        // The expected width is asked of the font anew for each record, in font units. No size was
        // set on the records, so this step has to store the width unscaled.
        EXPECT_EQ(store->records[i].xAdvance, int32_t(GetAdvanceWidth(&local, f.face, glyphs[i % n]))) << i;
    }
    DestroyGlyphStore(store);
}

TEST(ShapeRuns, LongRangeInsideAStoreShapesAsTheTextAlone) {
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(font)) GTEST_SKIP() << "no " << font;
    EngineFace f(InstalledFace{font, 0, "face"});
    ASSERT_NE(f.face, nullptr);
    std::u16string middle;
    while (middle.size() < 400) middle += u"office waffles \u0627\u0644\u0639\u0631\u0628\u064A\u0629 AVAWAY To, ";
    const std::u16string head = u"Head ", tail = u" tail";
    struct Result {
        std::vector<ShapedGlyph> glyphs;
        std::vector<int32_t> before, after;
    };
    // Shapes only [first, first + length) of the text and sorts the store into the records before,
    // the glyphs, and the records after. Called with the middle alone and with the middle between
    // head and tail, it gives results that can be compared directly.
    auto shape = [&](const std::u16string& text, int32_t first, int32_t length) {
        TestAllocator a;
        Result result;
        {
            EngineStatus status = 0;
            GlyphStore* store = CreateGlyphStore(a.get(), &status, 0);
            AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
            for (int32_t i = 0; i < store->count; ++i) {
                store->records[i].font = f.face;
                store->records[i].size = 16 * 2048;
            }
            AnalyzeParagraph(store, first, first + length);
            // The end is kept apart from the count here, because records follow the range. The
            // middle may shrink by any number, but the distance from the new end to the count has
            // to stay the length of the tail, 5 records for " tail".
            const int32_t end = ShapeRuns(store, first, first + length, nullptr, 0);
            EXPECT_EQ(store->status, 0);
            EXPECT_EQ(store->count - end, int32_t(text.size()) - (first + length));
            // Records outside the range were neither analyzed nor shaped, so their codes must
            // still be the characters and not glyph ids.
            for (int32_t i = 0; i < first; ++i) result.before.push_back(store->records[i].code);
            for (int32_t i = end; i < store->count; ++i) result.after.push_back(store->records[i].code);
            for (int32_t i = first; i < end; ++i) {
                const GlyphAttributes& g = *store->records[i].attributes;
                // Source indices count from the start of the store. Subtracting first makes them
                // relative to the range: with "Head " in front, source 5 becomes 0, as in the text
                // shaped alone.
                const uint32_t source = (store->clusters[i].source & kSourceIndexMask) - uint32_t(first);
                result.glyphs.push_back({uint32_t(store->records[i].code), source, g.xOffset, g.yOffset,
                                         store->records[i].xAdvance});
            }
            DestroyGlyphStore(store);
        }
        // Checked after the store is gone and with an allocator used for nothing else, so any
        // block still counted was lost by the shaping or the store. The face has its own allocator
        // and does not disturb the count.
        EXPECT_EQ(a.live, 0);
        return result;
    };
    const Result alone = shape(middle, 0, int32_t(middle.size()));
    const Result inside = shape(head + middle + tail, int32_t(head.size()), int32_t(middle.size()));
    ASSERT_FALSE(alone.glyphs.empty());
    EXPECT_LT(alone.glyphs.size(), middle.size());  // ligatures formed
    EXPECT_EQ(inside.glyphs, alone.glyphs);
    EXPECT_EQ(inside.before, std::vector<int32_t>(head.begin(), head.end()));
    EXPECT_EQ(inside.after, std::vector<int32_t>(tail.begin(), tail.end()));
}

// A nested run and an inline object come out of a long paragraph (shaped run by run at the
// end of the store) as they do out of a short one, and every record's memory goes with them.
TEST(ShapeRuns, LongParagraphKeepsNestedRunsAndObjects) {
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(font)) GTEST_SKIP() << "no " << font;
    EngineFace f(InstalledFace{font, 0, "face"});
    ASSERT_NE(f.face, nullptr);
    struct Result {
        std::vector<int32_t> nestedCodes;
        int32_t nestedAdvance, objectAdvance;
    };
    auto shape = [&](const std::u16string& filler) {
        TestAllocator a;
        // Starts at zero so that a record not found shows: the object's advance would stay 0
        // instead of 1000, and the nested codes would stay empty instead of four.
        Result result{};
        {
            EngineStatus status = 0;
            GlyphStore* store = CreateGlyphStore(a.get(), &status, 0);
            const std::u16string text = filler + u"To office, AV" + u"\uFFFC waffles" + filler;
            AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
            for (int32_t i = 0; i < store->count; ++i) {
                store->records[i].font = f.face;
                store->records[i].size = 2048;
            }
            AnalyzeParagraph(store, 0, store->count);
            // Offsets are counted in "To office, AV": "office" is [3, 9) and the object character
            // is at 13, both after the filler. They hold only while the records still match the
            // text, so the object is set up before the nesting gathers a range into a store of its
            // own, and both before shaping.
            const int32_t at = int32_t(filler.size());
            MakeObjectRecord(store, at + 13);
            // The first two values are 1000 apart, from -100 to 900, and that distance is the
            // advance expected of the object below. The record's size of 2048 does not scale it.
            const int32_t box[4] = {-100, 900, 1200, -50};
            SetObjectBox(store, at + 13, box);
            NestRecords(store, at + 3, at + 9);  // "office"
            store->count = ShapeRuns(store, 0, store->count, nullptr, 0);
            EXPECT_EQ(store->status, 0);
            // Ligatures of the filler move them: found by kind.
            for (int32_t i = 0; i < store->count; ++i) {
                // The glyphs of the nested run are read from its own store, while its width is the
                // advance of the one record that stands for it in the outer store.
                if (const GlyphStore* nested = NestedStoreOf(store, i)) {
                    for (int32_t k = 0; k < nested->count; ++k) result.nestedCodes.push_back(nested->records[k].code);
                    result.nestedAdvance = store->records[i].xAdvance;
                }
                if (RecordKind(store, i) == 7) result.objectAdvance = store->records[i].xAdvance;
            }
            DestroyGlyphStore(store);
        }
        EXPECT_EQ(a.live, 0);
        return result;
    };
    const Result small = shape(u"");
    // 28 copies of 11 characters make 308, placed on both sides of the same words. The object then
    // starts out at 321 instead of 13, and the store is long enough to be shaped run by run.
    std::u16string filler;
    while (filler.size() < 300) filler += u"flat fjord ";
    const Result large = shape(filler);
    EXPECT_EQ(large.nestedCodes, small.nestedCodes);
    EXPECT_EQ(small.nestedCodes.size(), 4u);  // o, ffi, c, e
    EXPECT_EQ(large.nestedAdvance, small.nestedAdvance);
    EXPECT_EQ(small.objectAdvance, 1000);
    EXPECT_EQ(large.objectAdvance, small.objectAdvance);
}
