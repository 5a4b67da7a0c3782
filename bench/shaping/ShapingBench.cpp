// Shaping a paragraph of 10 000 characters of Latin text with ligatures, kerning and a few
// combining marks: the engine's glyph store, character map and GSUB/GPOS lookups against
// hb_shape over the same font bytes. HarfBuzz shapes with its default features (a few more
// than ours, which the font mostly lacks). Prints milliseconds per paragraph and ours /
// HarfBuzz, in processor time of the benchmark's thread, the best of alternating rounds.
#include <hb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/common/ThreadClock.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/OpenTypeLayout.h"
#include "modules/text/layout/GlyphStore.h"

using namespace fontengine;

namespace {

// Repeats the sentence past 10000 UTF-16 units and cuts it there, possibly inside a word. Every
// character used takes one unit, so units and characters agree.
std::u16string Paragraph() {
    const std::u16string words =
        u"The official affluent firefly sniffs waffles; AVAWAY To Yo We Ta, fjords of q\u0323uartz "
        u"judge my vow with 0123456789 efficient shuffles. ";
    std::u16string text;
    while (text.size() < 10000) text += words;
    text.resize(10000);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    // Fonts named on the command line replace the two default ones; they are not added to them.
    for (int i = 1; i < argc; ++i) files.push_back(argv[i]);
    if (files.empty())
        files = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"};
    const std::u16string text = Paragraph();
    // The lengths of both lists are written out as 6 and 3 in the ApplyFeatureLookups calls, so a
    // tag added here needs its count changed there.
    const uint32_t gsub[] = {FontTag("ccmp"), FontTag("locl"), FontTag("rlig"), FontTag("calt"), FontTag("clig"),
                             FontTag("liga")};
    const uint32_t gpos[] = {FontTag("kern"), FontTag("mark"), FontTag("mkmk")};
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that cannot be opened also ends up here, as the stream yields no bytes. The loop
        // goes on with the next font and the exit code stays 0.
        if (bytes.empty()) {
            std::printf("%s: cannot read\n", path.c_str());
            continue;
        }
        FontEngineAllocator allocator = MallocEngineAllocator();
        EngineStatus status = 0;
        FontTableSource* source = CreateMemoryFontSource(&allocator, &status, bytes.data(), bytes.size(), nullptr);
        FontFace* face = CreateFontFace(&allocator, &status, source, 0);
        if (face == nullptr) {
            std::printf("%s: not a font\n", path.c_str());
            continue;
        }
        size_t ourGlyphs = 0, theirGlyphs = 0;
        // One full round of our side. The store is created and destroyed inside it, as HarfBuzz's
        // buffer is in the other lambda, so both times include that allocation.
        auto ours = [&] {
            EngineStatus s = 0;
            GlyphStore* store = CreateGlyphStore(&allocator, &s, 0);
            AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
            for (int32_t i = 0; i < store->count; ++i) {
                // The record's code is a character until GetGlyphForChar replaces it with a glyph,
                // so the test for the mark must come before the mapping.
                GlyphRecord& r = store->records[i];
                // Combining marks (only U+0323 here) join the cluster before them.
                if (r.code != 0x323) store->clusters[i].source |= kSourceAtom;
                r.code = int32_t(GetGlyphForChar(&s, face, uint32_t(r.code)));
                r.flags |= 1;
            }
            int32_t end = store->count;
            // Substitution can change the number of records, a ligature making one of several, so
            // the new end is taken from the result and bounds the positioning pass.
            end = ApplyFeatureLookups(face, FontTag("GSUB"), FontTag("latn"), FontTag("dflt"), gsub, 6, store, 0, end,
                                      0, end, nullptr);
            // Advances are read between the two passes: after GSUB, so that a ligature gets its
            // own width, and before GPOS, whose kerning adjusts the advances and would be
            // overwritten by a later loop.
            for (int32_t i = 0; i < store->count; ++i)
                store->records[i].xAdvance = int32_t(GetAdvanceWidth(&s, face, uint32_t(store->records[i].code)));
            ApplyFeatureLookups(face, FontTag("GPOS"), FontTag("latn"), FontTag("dflt"), gpos, 3, store, 0, end, 0,
                                end, nullptr);
            ourGlyphs = size_t(store->count);
            DestroyGlyphStore(store);
        };
        // In read-only mode HarfBuzz refers to the bytes without copying them, so the vector must
        // stay alive and unchanged until the blob is gone.
        hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t* hbFace = hb_face_create(blob, 0);
        hb_font_t* hbFont = hb_font_create(hbFace);
        auto reference = [&] {
            hb_buffer_t* buffer = hb_buffer_create();
            hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), 0,
                                int(text.size()));
            // hb_shape needs a direction, and nothing here asks HarfBuzz to guess one; the script
            // selects the shaper and the lookups.
            hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
            hb_buffer_set_script(buffer, HB_SCRIPT_LATIN);
            hb_shape(hbFont, buffer, nullptr, 0);
            theirGlyphs = hb_buffer_get_length(buffer);
            hb_buffer_destroy(buffer);
        };
        // Each lambda leaves the glyph count of its last round. The two counts are printed for
        // comparison and not checked against each other; a ratio below 1 means that ours took less
        // time.
        const PairedMillis m = BestOfAlternatingRounds(ours, reference, 6, 200);
        std::printf("%s: ours %.3f ms (%zu glyphs), HarfBuzz %.3f ms (%zu glyphs), ratio %.2f\n", path.c_str(), m.ours,
                    ourGlyphs, m.reference, theirGlyphs, m.ours / m.reference);
        // The font holds a reference to the face and the face one to the blob, so each call drops
        // only the reference taken in this loop.
        hb_font_destroy(hbFont);
        hb_face_destroy(hbFace);
        hb_blob_destroy(blob);
        // The face was made from the source and goes first.
        DestroyFontFace(face);
        source->Destroy(source);
    }
    return 0;
}
