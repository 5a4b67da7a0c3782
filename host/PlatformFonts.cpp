/*
 * Finds a font through fontconfig, opens it with FreeType and hands out its raw tables. Names
 * arrive as UTF-16 and are converted to UTF-8 for the query; MatchFont runs it both for
 * HostFontCreate, which rejects a substitute, and for HostFontMatchFamily, which accepts one. A
 * created HostFont stays in a mutex-guarded set until HostFontRelease, which its owner must call
 * once.
 */
#include "host/PlatformFonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include <unicode/unistr.h>

// Each font owns a FreeType library of its own; file and index are copies that outlive the
// fontconfig pattern they came from.
struct HostFont {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::string file;
    int index = 0;
};

namespace {

std::atomic<uint64_t> gLookups{0};

// The fonts open now. Their owners may keep them where the leak checker does not look (the
// font engine's memory comes from the player's heap), so the host keeps its own list.
std::mutex gOpenLock;
// Allocated once and never destroyed, so a font released during static destruction still finds the
// set. Callers hold gOpenLock.
std::set<HostFont*>& OpenFonts() {
    static auto* fonts = new std::set<HostFont*>;
    return *fonts;
}

// Whether one of the pattern's names of the property equals the requested name.
bool HasName(FcPattern* pattern, const char* property, const std::string& name) {
    // A pattern can list several values of a property, such as a family name per language; k walks
    // them until fontconfig reports no more. The comparison is exact, including case.
    FcChar8* value = nullptr;
    for (int k = 0; FcPatternGetString(pattern, property, k, &value) == FcResultMatch; ++k)
        if (name == reinterpret_cast<const char*>(value)) return true;
    return false;
}

}  // namespace

// fontconfig's best match for the name and style, and whether it carries the name: fontconfig
// always offers something, and only a font that carries the name counts as installed.
static FcPattern* MatchFont(const std::string& utf8, bool bold, bool italic, bool* named) {
    HostLibraryAllocations quiet;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(utf8.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    // Both substitutions must precede FcFontMatch. They may add families to the pattern, so the
    // names of the match are compared with the original utf8 instead. The caller destroys the
    // returned pattern.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    *named = match != nullptr && (HasName(match, FC_FAMILY, utf8) || HasName(match, FC_FULLNAME, utf8) ||
                                  HasName(match, FC_POSTSCRIPT_NAME, utf8));
    return match;
}

HostFont* HostFontCreate(const uint16_t* name, size_t length, bool bold, bool italic) {
    if (name == nullptr || length == 0 || length > 1024) return nullptr;
    ++gLookups;
    std::string utf8;
    icu::UnicodeString(reinterpret_cast<const char16_t*>(name), int32_t(length)).toUTF8String(utf8);
    // fontconfig takes a C string and would stop at an embedded NUL, searching for a shorter name
    // than the one asked for.
    if (utf8.find('\0') != std::string::npos) return nullptr;
    bool named = false;
    FcPattern* match = MatchFont(utf8, bold, italic, &named);
    if (match == nullptr) return nullptr;
    HostFont* font = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (named && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        font = new HostFont;
        font->file = reinterpret_cast<const char*>(file);
        font->index = index;
        {
            // Listed before FreeType opens it, so a failed open can go through HostFontRelease
            // like a live font.
            std::lock_guard<std::mutex> hold(gOpenLock);
            OpenFonts().insert(font);
        }
        if (FT_Init_FreeType(&font->library) != 0 ||
            FT_New_Face(font->library, reinterpret_cast<const char*>(file), index, &font->face) != 0) {
            HostFontRelease(font);
            font = nullptr;
        }
    }
    // file points into match, so the pattern has to last until FT_New_Face is done.
    FcPatternDestroy(match);
    return font;
}

void HostFontRelease(HostFont* font) {
    if (font == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(gOpenLock);
        OpenFonts().erase(font);
    }
    // The face goes first: FT_Done_FreeType also frees the library's faces and would leave this
    // pointer dangling.
    if (font->face != nullptr) FT_Done_Face(font->face);
    if (font->library != nullptr) FT_Done_FreeType(font->library);
    delete font;
}

bool HostFontFile(const HostFont* font, std::string* path, int32_t* index) {
    if (font == nullptr || font->file.empty()) return false;
    *path = font->file;
    *index = font->index;
    return true;
}

size_t HostFontTableLength(HostFont* font, uint32_t tag) {
    if (font == nullptr) return 0;
    FT_ULong length = 0;
    // With a null buffer and a length of 0, FreeType loads nothing and just reports the table's
    // size.
    if (FT_Load_Sfnt_Table(font->face, tag, 0, nullptr, &length) != 0) return 0;
    return length;
}

bool HostFontCopyTable(HostFont* font, uint32_t tag, size_t offset, uint8_t* buffer, size_t* length) {
    const size_t total = HostFontTableLength(font, tag);
    if (total == 0 || offset > total || length == nullptr) return false;
    // Clamped to what is left: in a 100-byte table, offset 90 with room for 50 copies 10. At
    // offset 100 n is 0 and the load is skipped, because FreeType takes a length of 0 as a request
    // for the size.
    FT_ULong n = FT_ULong(*length < total - offset ? *length : total - offset);
    if (n > 0 && FT_Load_Sfnt_Table(font->face, tag, FT_Long(offset), buffer, &n) != 0) return false;
    *length = n;
    return true;
}

uint64_t HostFontLookupCount() { return gLookups.load(); }

std::u16string HostFontMatchFamily(const std::u16string& name, bool bold, bool italic) {
    if (name.empty() || name.size() > 1024) return {};
    std::string utf8;
    icu::UnicodeString(name.data(), int32_t(name.size())).toUTF8String(utf8);
    if (utf8.find('\0') != std::string::npos) return {};
    bool named = false;
    FcPattern* match = MatchFont(utf8, bold, italic, &named);
    if (match == nullptr) return {};
    std::u16string family;
    FcChar8* value = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch && value != nullptr) {
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(reinterpret_cast<const char*>(value));
        family.assign(reinterpret_cast<const char16_t*>(u.getBuffer()), size_t(u.length()));
    }
    FcPatternDestroy(match);
    return family;
}

std::vector<std::string> HostFontFamilies() {
    HostLibraryAllocations quiet;
    std::vector<std::string> out;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* wanted = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = nullptr;
    if (pattern != nullptr && wanted != nullptr) {
        FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        fonts = FcFontList(nullptr, pattern, wanted);
    }
    std::set<std::string> seen;
    for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
        FcChar8* family = nullptr;
        // insert yields true just for a first sighting, so the regular and bold faces of one
        // family add one entry.
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family != nullptr &&
            seen.insert(reinterpret_cast<const char*>(family)).second)
            out.emplace_back(reinterpret_cast<const char*>(family));
    }
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    if (wanted != nullptr) FcObjectSetDestroy(wanted);
    if (pattern != nullptr) FcPatternDestroy(pattern);
    return out;
}
