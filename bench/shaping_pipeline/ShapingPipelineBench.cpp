// Shaping paragraphs through the engine's whole pipeline (bidi and cluster analysis, script
// shapers, glyph mapping, OpenType features, layout units) against hb_shape on the same script
// runs with the same fonts and directions: a 10 000-character paragraph mixing Latin, Arabic,
// Hebrew, Devanagari, Thai and Han, and 4 000-character paragraphs of Latin with ligatures and
// kerning, Arabic, Devanagari and Thai alone. HarfBuzz is handed the runs ready-made; our time
// includes finding them. Prints milliseconds per paragraph and ours / HarfBuzz, in processor
// time of the benchmark's thread, the best of alternating rounds.
// Run: bench_shaping_pipeline [CASE...]; bench_shaping_pipeline --ours N [CASE...] shapes only
// ours N times (for callgrind).
#include <hb.h>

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
#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/layout/ShapingPipeline.h"

using namespace fontengine;

namespace {

// One font opened for both engines. Run and Prepared point at these structs, and the two engines
// are given the address of the data in bytes, so neither the struct nor its vector may be moved or
// changed once loaded.
struct ScriptFont {
    int32_t script;  // ScriptOf numbering; 0 for everything else
    const char* path;
    hb_script_t hbScript;
    bool rightToLeft;
    std::vector<uint8_t> bytes;
    FontTableSource* source = nullptr;
    FontFace* face = nullptr;
    hb_font_t* hbFont = nullptr;
};

// The length is in UTF-16 units and the cut may fall inside a word or a cluster. `words` must not
// be empty, or the loop would not end.
std::u16string Repeated(const std::u16string& words, size_t length) {
    std::u16string text;
    while (text.size() < length) text += words;
    text.resize(length);
    return text;
}

// The name is both the label in the output and what the command line arguments are matched with.
struct Case {
    const char* name;
    std::u16string text;
};

std::vector<Case> Cases() {
    return {
        {"mixed",
         Repeated(u"The official affluent firefly, AVAWAY To. "
                  u"\u0627\u0644\u0639\u0631\u0628\u064A\u0629 \u0633\u0644\u0627\u0645 "
                  u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD "
                  u"\u0928\u092E\u0938\u094D\u0924\u0947 \u0939\u093F\u0928\u094D\u0926\u0940 "
                  u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 \u0E01\u0E48\u0E33 "
                  u"\u6F22\u5B57\u3068\u304B\u306A\u3002 ",
                  10000)},
        {"latin",
         Repeated(u"The official affluent firefly sniffs waffles; AVAWAY To Yo We Ta, fjords of q\u0323uartz "
                  u"judge my vow with 0123456789 efficient shuffles. ",
                  4000)},
        {"arabic",
         Repeated(u"\u0627\u0644\u0639\u0631\u0628\u064A\u0629 \u0633\u0644\u0627\u0645 "
                  u"\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627 \u0643\u062A\u0627\u0628 "
                  u"\u0641\u064A \u0645\u0643\u062A\u0628\u0629 \u0644\u0627 ",
                  4000)},
        {"devanagari",
         Repeated(u"\u0928\u092E\u0938\u094D\u0924\u0947 \u0939\u093F\u0928\u094D\u0926\u0940 "
                  u"\u0915\u094D\u0937 \u0930\u094D\u0915\u093F \u0915\u093F\u0924\u093E\u092C "
                  u"\u092D\u093E\u0930\u0924 ",
                  4000)},
        {"thai",
         Repeated(u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 \u0E01\u0E48\u0E33 "
                  u"\u0E19\u0E49\u0E33 \u0E1B\u0E34\u0E48\u0E19 \u0E0D\u0E38 ",
                  4000)},
    };
}

// Opens the file for both engines. Returns false for a file without bytes and for one from which
// our engine makes no face; main reports both as unreadable and stops.
bool Load(ScriptFont& f, FontEngineAllocator* allocator) {
    std::ifstream in(f.path, std::ios::binary);
    f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (f.bytes.empty()) return false;
    EngineStatus status = 0;
    f.source = CreateMemoryFontSource(allocator, &status, f.bytes.data(), f.bytes.size(), nullptr);
    f.face = CreateFontFace(allocator, &status, f.source, 0);
    // The blob refers to f.bytes without a copy, so the bytes have to outlive f.hbFont.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(f.bytes.data()), unsigned(f.bytes.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    f.hbFont = hb_font_create(face);
    // The font keeps its own reference to the face, and the face to the blob, so these two can be
    // dropped now; hb_font_destroy in main later releases the whole chain.
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return f.face != nullptr;
}

// A stretch of the text in UTF-16 units, all in one font.
struct Run {
    int32_t start, length;
    const ScriptFont* font;
};

// One paragraph's font for each character (its script's; common characters take the one
// before) and the runs of one font that HarfBuzz is given.
struct Prepared {
    std::vector<const ScriptFont*> fontOf;
    std::vector<Run> runs;
};

// Works out the fonts once, outside the timed code. In the mixed text the first 42 characters,
// "The official" up to the space after "To.", are one run in fonts[0]; the two Arabic words with
// their spaces follow as a run of 13, since a space keeps the font before it.
Prepared Prepare(const std::u16string& text, const std::vector<ScriptFont>& fonts) {
    Prepared p;
    p.fontOf.assign(text.size(), &fonts[0]);
    // Common characters at the very start have none before them and take fonts[0].
    const ScriptFont* current = &fonts[0];
    for (size_t i = 0; i < text.size(); ++i) {
        const int32_t script = ScriptOf(text[i]);
        // Hiragana has no entry of its own and shares the Han font. The index 5 ties this line to
        // the order of the list in main.
        if (script == kScriptHiragana) {
            current = &fonts[5];
        } else if (script != kScriptCommon) {
            // Back to the default before the search, so a script without an entry, such as Latin,
            // gets fonts[0] and not the font of the previous character.
            current = &fonts[0];
            for (const ScriptFont& f : fonts) {
                if (f.script == script) current = &f;
            }
        }
        p.fontOf[i] = current;
    }
    // Each pass takes the longest stretch with one font, at least one character, and goes on where
    // it ended. The runs therefore cover the text without gaps, neighbours differ in font, and an
    // empty text has no runs.
    for (int32_t i = 0; i < int32_t(text.size());) {
        int32_t j = i + 1;
        while (j < int32_t(text.size()) && p.fontOf[size_t(j)] == p.fontOf[size_t(i)]) ++j;
        p.runs.push_back({i, j - i, p.fontOf[size_t(i)]});
        i = j;
    }
    return p;
}

// Shapes the whole paragraph in a fresh store and returns the number of glyphs. Of the prepared
// data it uses only the font of each character; the runs are for HarfBuzz.
size_t ShapeOurs(FontEngineAllocator* allocator, const std::u16string& text, const Prepared& p) {
    EngineStatus status = 0;
    GlyphStore* store = CreateGlyphStore(allocator, &status, 0);
    AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
    // A record's index is used as an index into the text. This holds because the cases contain
    // only characters of one UTF-16 unit, so records and units match one to one.
    for (int32_t i = 0; i < store->count; ++i) {
        store->records[i].font = p.fontOf[size_t(i)]->face;
        store->records[i].size = 16 * 2048;
    }
    // The analysis works on the characters, so it has to come before ShapeRuns, which turns them
    // into glyphs.
    AnalyzeParagraph(store, 0, store->count);
    // Shaping may leave more or fewer records than there were characters. The range starts at 0,
    // so the returned end is also the new count.
    store->count = ShapeRuns(store, 0, store->count, nullptr, 0);
    const size_t glyphs = size_t(store->count);
    DestroyGlyphStore(store);
    return glyphs;
}

size_t ShapeReference(const std::u16string& text, const Prepared& p) {
    size_t glyphs = 0;
    hb_buffer_t* buffer = hb_buffer_create();
    for (const Run& run : p.runs) {
        // Clearing also resets direction and script, which is why both are set again for each run,
        // even when they are the same.
        hb_buffer_clear_contents(buffer);
        // HarfBuzz gets the whole text with the run as a window in it, so it sees the characters
        // on either side as context, which matters for the joining of Arabic letters.
        hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), unsigned(run.start),
                            run.length);
        hb_buffer_set_direction(buffer, run.font->rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, run.font->hbScript);
        hb_shape(run.font->hbFont, buffer, nullptr, 0);
        glyphs += hb_buffer_get_length(buffer);
    }
    hb_buffer_destroy(buffer);
    return glyphs;
}

}  // namespace

int main(int argc, char** argv) {
    int oursOnly = 0;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        // "--ours" takes the next argument as its number. As the last argument it counts as a case
        // name, matches none, and nothing is shaped; a number of 0, or text that atoi reads as 0,
        // leaves the normal comparison on.
        if (std::strcmp(argv[i], "--ours") == 0 && i + 1 < argc) {
            oursOnly = std::atoi(argv[++i]);
        } else {
            wanted.push_back(argv[i]);
        }
    }
    // The order matters: Prepare uses entry 0 as the default and entry 5 for Hiragana. The list is
    // complete before the first Load, so no entry moves after pointers to it are taken.
    std::vector<ScriptFont> fonts = {
        {0, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", HB_SCRIPT_LATIN, false, {}},
        {kScriptArabic, "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf", HB_SCRIPT_ARABIC, true, {}},
        {kScriptHebrew, "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf", HB_SCRIPT_HEBREW, true, {}},
        {kScriptDevanagari, "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf", HB_SCRIPT_DEVANAGARI, false, {}},
        {kScriptThai, "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf", HB_SCRIPT_THAI, false, {}},
        {kScriptHan, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", HB_SCRIPT_HAN, false, {}},
    };
    FontEngineAllocator allocator = MallocEngineAllocator();
    for (ScriptFont& f : fonts) {
        // All six fonts must load even if only one case was asked for.
        if (!Load(f, &allocator)) {
            std::printf("%s: cannot read\n", f.path);
            return 1;
        }
    }
    for (const Case& c : Cases()) {
        // With no names given every case runs; a name that matches no case is ignored without a
        // message.
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.name) == wanted.end()) continue;
        const Prepared p = Prepare(c.text, fonts);
        // HarfBuzz shapes nothing on this path, so an instruction count is not mixed with its
        // work, though its fonts were still created by Load.
        if (oursOnly > 0) {
            size_t glyphs = 0;
            for (int k = 0; k < oursOnly; ++k) glyphs = ShapeOurs(&allocator, c.text, p);
            std::printf("%s: %zu glyphs\n", c.name, glyphs);
            continue;
        }
        size_t ourGlyphs = 0, theirGlyphs = 0;
        const PairedMillis m = BestOfAlternatingRounds([&] { ourGlyphs = ShapeOurs(&allocator, c.text, p); },
                                                       [&] { theirGlyphs = ShapeReference(c.text, p); }, 6, 200);
        std::printf("%-10s (%5zu characters, %3zu runs): ours %.3f ms (%zu glyphs), HarfBuzz %.3f ms (%zu glyphs), "
                    "ratio %.2f\n",
                    c.name, c.text.size(), p.runs.size(), m.ours, ourGlyphs, m.reference, theirGlyphs,
                    m.ours / m.reference);
    }
    // Each face goes before the source it was made from, and the font bytes go last, when the
    // vector itself is destroyed at the end of main.
    for (ScriptFont& f : fonts) {
        hb_font_destroy(f.hbFont);
        DestroyFontFace(f.face);
        f.source->Destroy(f.source);
    }
    return 0;
}
