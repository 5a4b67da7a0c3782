/*
 * Resolves a font name, weight and slant to an installed scalable font through fontconfig, opens
 * it with FreeType and answers glyph, advance, kerning and outline queries in the font's own
 * units. Lookups share one process-wide table, whose lock covers opening the libraries, matching
 * and sweeping; glyph queries take the lock of their own face instead. SweepUnused sets the clock
 * that later lookups stamp on their entries, then drops old entries whose face nothing else holds.
 */
#include "kestrel/platform/host/DeviceFonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>

#include "host/PlatformFonts.h"

namespace {

using LibraryAllocations = HostLibraryAllocations;

// FreeType's library and the faces opened, until a sweep finds them unused: fields keep faces
// in their formats and draw with them on the player thread only, but fonts are looked up
// from any player, so the table is guarded.
struct FontTable {
    std::mutex lock;
    FT_Library library = nullptr;
    FcConfig* config = nullptr;
    // Set at the first attempt, even a failed one, so libraries that did not open are not tried
    // again.
    bool tried = false;
    // Each lookup's face (null: no match) and the sweep clock's time when it was last asked for.
    struct Entry {
        std::shared_ptr<DeviceFace> face;
        int64_t lastUsed = 0;
    };
    // Keyed by the name as asked for, before generic names are mapped: "_sans" and "sans-serif"
    // get an entry and an opened face each.
    std::map<std::tuple<std::string, bool, bool>, Entry> faces;
    // Moves only in SweepUnused, so all lookups between two sweeps carry the same stamp.
    int64_t now = 0;
};

FontTable& Table()
{
    // Never deleted, so code that still uses fonts while the process exits finds the table intact.
    static FontTable* table = new FontTable;
    return *table;
}

// FreeType and fontconfig, opened on first use (the table's lock held).
void OpenFontLibraries(FontTable& t)
{
    if (t.tried)
        return;
    [[maybe_unused]] LibraryAllocations untracked;
    t.tried = true;
    if (FT_Init_FreeType(&t.library) != 0)
        t.library = nullptr;
    t.config = FcInitLoadConfigAndFonts();
}

} // namespace

struct DeviceFace::Impl {
    FT_Face face = nullptr;
    // FreeType faces are not safe to use from two threads at once.
    mutable std::mutex lock;
    // Loading a glyph for its advance is slow: advances are kept once read.
    mutable std::unordered_map<uint32_t, int32_t> advances;
};

DeviceFace::~DeviceFace()
{
    if (impl_ && impl_->face)
        FT_Done_Face(impl_->face);
}

// Turns the three device font names into fontconfig's generic families; any other name passes
// through unchanged, and the comparison is case-sensitive.
std::string DeviceFace::MapGenericName(const std::string& name)
{
    if (name == "_sans")
        return "sans-serif";
    if (name == "_serif")
        return "serif";
    if (name == "_typewriter")
        return "monospace";
    return name;
}

std::shared_ptr<DeviceFace> DeviceFace::Find(const std::string& name, bool bold, bool italic)
{
    FontTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto key = std::make_tuple(name, bold, italic);
    // A remembered miss is answered here too, as null, and its stamp renewed: a missing font costs
    // one search until a sweep drops its entry.
    if (auto it = t.faces.find(key); it != t.faces.end()) {
        it->second.lastUsed = t.now;
        return it->second.face;
    }
    OpenFontLibraries(t);
    std::shared_ptr<DeviceFace> found;
    [[maybe_unused]] LibraryAllocations untracked;
    if (t.library && t.config) {
        const std::string family = MapGenericName(name);
        FcPattern* pattern = FcPatternCreate();
        if (pattern) {
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
            FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
            FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
            FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
            // FcFontMatch expects both substitutions first: the configuration's rules (aliases,
            // preferred families), then defaults for whatever the pattern leaves unset.
            FcConfigSubstitute(t.config, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result = FcResultNoMatch;
            // Fontconfig gives the closest font it has, not necessarily the family asked for, so
            // the family is later taken from the opened face.
            FcPattern* match = FcFontMatch(t.config, pattern, &result);
            FcChar8* file = nullptr;
            int index = 0;
            // The file name belongs to `match`, which therefore has to outlive the opening of the
            // face.
            if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
                // A collection file holds several faces and the index picks one; it stays 0 when
                // the match names none.
                FcPatternGetInteger(match, FC_INDEX, 0, &index);
                FT_Face face = nullptr;
                if (FT_New_Face(t.library, reinterpret_cast<const char*>(file), index, &face) == 0) {
                    if (FT_IS_SCALABLE(face) && face->units_per_EM > 0) {
                        found.reset(new DeviceFace);
                        found->impl_ = std::make_unique<Impl>();
                        found->impl_->face = face;
                        found->family_ = face->family_name ? face->family_name : "";
                        found->unitsPerEm_ = face->units_per_EM;
                        found->ascender_ = face->ascender;
                        // FreeType counts a descender below the baseline as negative; the sign is
                        // turned, so -200 is kept as 200.
                        found->descender_ = -face->descender;
                    } else {
                        FT_Done_Face(face);
                    }
                }
            }
            if (match)
                FcPatternDestroy(match);
            FcPatternDestroy(pattern);
        }
    }
    t.faces.emplace(key, FontTable::Entry{found, t.now});
    return found;
}

int32_t DeviceFace::SweepUnused(int64_t now, int64_t keepMs) {
    FontTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.now = now;
    // With now 5000 and keepMs 2000 the cutoff is 3000: entries stamped 3000 or earlier are
    // candidates, one stamped 3001 stays.
    const int64_t cutoff = std::max<int64_t>(now - keepMs, 0);
    std::vector<decltype(t.faces)::iterator> old;
    for (auto it = t.faces.begin(); it != t.faces.end(); ++it)
        if (it->second.lastUsed <= cutoff) old.push_back(it);
    // Oldest first, so the sweep stops at the longest unused face that is still held. Erasing from
    // a map leaves the other collected iterators valid.
    std::stable_sort(old.begin(), old.end(), [](auto a, auto b) { return a->second.lastUsed < b->second.lastUsed; });
    int32_t closed = 0;
    for (auto it : old) {
        // A face that text still holds ends the sweep; one only the table holds is closed here,
        // under the lock, so FreeType is never entered from two threads.
        if (it->second.face && it->second.face.use_count() > 1) break;
        // Drops the last reference, so the face's destructor runs FT_Done_Face right here.
        // Remembered misses go the same way and count as closed.
        t.faces.erase(it);
        ++closed;
    }
    return closed;
}

std::vector<std::string> DeviceFace::ListFamilies()
{
    FontTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    OpenFontLibraries(t);
    std::vector<std::string> out;
    if (!t.config)
        return out;
    [[maybe_unused]] LibraryAllocations untracked;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* wanted = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = nullptr;
    if (pattern && wanted) {
        FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        fonts = FcFontList(t.config, pattern, wanted);
    }
    // Fontconfig can list a family more than once, for example for different files; the first
    // mention is kept, in fontconfig's order.
    std::set<std::string> seen;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family &&
            seen.insert(reinterpret_cast<const char*>(family)).second)
            out.emplace_back(reinterpret_cast<const char*>(family));
    }
    if (fonts)
        FcFontSetDestroy(fonts);
    if (wanted)
        FcObjectSetDestroy(wanted);
    if (pattern)
        FcPatternDestroy(pattern);
    return out;
}

uint32_t DeviceFace::GlyphForCode(uint32_t code) const
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    // Glyph 0 means that the font has no glyph for the character.
    return FT_Get_Char_Index(impl_->face, code);
}

int32_t DeviceFace::Advance(uint32_t glyph) const
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (auto it = impl_->advances.find(glyph); it != impl_->advances.end())
        return it->second;
    int32_t advance = 0;
    // Unscaled loading gives the advance in font units, to be related to unitsPerEm_. A glyph that
    // fails to load counts as 0, and that is remembered as well.
    if (FT_Load_Glyph(impl_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
        advance = int32_t(impl_->face->glyph->metrics.horiAdvance);
    // Bounds the memory of one face: past 65536 entries an advance is still read, just not kept.
    if (impl_->advances.size() < 65536)
        impl_->advances.emplace(glyph, advance);
    return advance;
}

int32_t DeviceFace::Kerning(uint32_t left, uint32_t right) const
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    FT_Vector k{0, 0};
    // Kerning comes in font units like the advances; a font without kerning data, or a failed
    // query, gives 0.
    if (!FT_HAS_KERNING(impl_->face) || FT_Get_Kerning(impl_->face, left, right, FT_KERNING_UNSCALED, &k) != 0)
        return 0;
    return int32_t(k.x);
}

bool DeviceFace::Outline(uint32_t glyph, OutlineSink* sink) const
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (FT_Load_Glyph(impl_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0 ||
        impl_->face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    // Zeroed shift and delta pass the points on unchanged, in font units with y upwards. The
    // lambdas capture nothing, as FreeType takes plain function pointers, so the sink travels as
    // the user pointer; returning 0 lets the walk go on.
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* user) {
        static_cast<OutlineSink*>(user)->MoveTo(double(to->x), double(to->y));
        return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
        static_cast<OutlineSink*>(user)->LineTo(double(to->x), double(to->y));
        return 0;
    };
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
        static_cast<OutlineSink*>(user)->QuadTo(double(c->x), double(c->y), double(to->x), double(to->y));
        return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        static_cast<OutlineSink*>(user)->CubicTo(double(c1->x), double(c1->y), double(c2->x), double(c2->y),
                                                 double(to->x), double(to->y));
        return 0;
    };
    // A blank glyph such as a space succeeds without a call to the sink. On a failure midway the
    // sink may already hold part of the outline.
    return FT_Outline_Decompose(&impl_->face->glyph->outline, &funcs, sink) == 0;
}
