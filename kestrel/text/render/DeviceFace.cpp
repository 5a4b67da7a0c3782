#include "kestrel/text/render/DeviceFace.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

#include "host/PlatformFonts.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/cff/GlyphOutline.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/GlyphScaler.h"
#include "modules/text/engine/MetricsTables.h"
#include "modules/text/engine/SystemFonts.h"

using namespace fontengine;

namespace {

// The faces asked for, until a sweep finds them unused: fields keep faces in their formats and
// draw with them on the player thread, but fonts are looked up from any player.
struct FaceTable {
    std::mutex lock;
    struct Entry {
        std::shared_ptr<DeviceFace> face;
        int64_t lastUsed = 0;
    };
    std::map<std::tuple<std::string, bool, bool>, Entry> faces;
    int64_t now = 0;
};

FaceTable& Table()
{
    static FaceTable* table = new FaceTable;
    return *table;
}

std::u16string Utf16(const std::string& s)
{
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), size_t(u.length()));
}

std::string Utf8(const std::u16string& s)
{
    std::string out;
    icu::UnicodeString(s.data(), int32_t(s.size())).toUTF8String(out);
    return out;
}

// A name of a movie's list as UTF-8: the name itself when it is UTF-8, else read as Shift-JIS
// (older Japanese movies write their face names, generic ones included, in it); false when it
// is neither, and no face can be looked up by it.
bool DecodeFaceName(const std::string& name, std::string* out)
{
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, nullptr, name.data(), int32_t(name.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) {
        *out = name;
        return true;
    }
    status = U_ZERO_ERROR;
    UConverter* sjis = ucnv_open("Shift_JIS", &status);
    if (U_FAILURE(status))
        return false;
    ucnv_setToUCallBack(sjis, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::u16string units(name.size() + 1, u'\0');
    const int32_t n = ucnv_toUChars(sjis, reinterpret_cast<UChar*>(units.data()), int32_t(units.size()), name.data(),
                                    int32_t(name.size()), &status);
    ucnv_close(sjis);
    if (U_FAILURE(status))
        return false;
    out->clear();
    icu::UnicodeString(reinterpret_cast<const UChar*>(units.data()), n).toUTF8String(*out);
    return true;
}

// A face's glyph scaler for unhinted outlines, kept with the engine face (its user data, in
// the engine's memory) so that it goes when the face goes.
struct FaceScalers {
    GlyphScaler* plain = nullptr;
    static void Destroy(void* data)
    {
        auto* s = static_cast<FaceScalers*>(data);
        DestroyGlyphScaler(s->plain);
        FontEngineAllocator* allocator = TextEngineService::EngineAllocator();
        allocator->Free(allocator, s);
    }
};

GlyphScaler* ScalerOf(FontFace* face)
{
    auto* scalers = static_cast<FaceScalers*>(GetFaceUserData(face));
    if (!scalers) {
        FontEngineAllocator* allocator = TextEngineService::EngineAllocator();
        void* block = allocator->Allocate(allocator, sizeof(FaceScalers));
        if (!block)
            return nullptr;
        scalers = new (block) FaceScalers;
        SetFaceUserData(face, scalers, &FaceScalers::Destroy);
    }
    GlyphScaler*& scaler = scalers->plain;
    if (!scaler) {
        FontEngineAllocator* allocator = TextEngineService::EngineAllocator();
        EngineStatus status = 0;
        scaler = CreateGlyphScaler(allocator, &status, face, allocator, kRenderGray, 0);
        if (scaler && status != 0) {
            DestroyGlyphScaler(scaler);
            scaler = nullptr;
        }
    }
    return scaler;
}

// The engine face of a name and style in the current service (the engine lock held).
FontFace* OpenEngineFace(const std::u16string& name, bool bold, bool italic)
{
    int32_t errorId = 0;
    TextEngineService* service = TextEngineService::Get(&errorId);
    if (!service || name.empty())
        return nullptr;
    EngineStatus status = 0;
    FontFace* face = service->FindSystemFont(&status, reinterpret_cast<const uint16_t*>(name.data()),
                                             uint32_t(name.size()), bold, italic);
    return status == 0 ? face : nullptr;
}

// The ascent and descent of the hhea table, as the platform's text measures lines; the
// engine's layout metrics prefer OS/2's typographic values.
bool HheaMetrics(FontFace* face, int32_t* ascent, int32_t* descent)
{
    FontTableSource* source = face->source;
    if (!source || !source->OpenTable)
        return false;
    EngineStatus status = 0;
    FontTableReader* hhea = source->OpenTable(face->allocator, &status, source, face->faceIndex, FontTag("hhea"));
    if (!hhea)
        return false;
    const fontengine::LineMetrics m = ReadHheaLineMetrics(&status, hhea);
    hhea->Release(hhea);
    if (status != 0 || (m.ascender == 0 && m.descender == 0))
        return false;
    *ascent = m.ascender;
    *descent = -m.descender;
    return true;
}

} // namespace

DeviceFace::~DeviceFace() = default;

bool DeviceFace::IsGenericName(const std::string& name) { return MapGenericName(name) != name; }

std::string DeviceFace::MapGenericName(const std::string& name)
{
    // Movies write the generic names in any letter case; the Japanese ones are the gothic,
    // fixed-width and mincho styles, the same three generic families.
    static const std::pair<const char*, const char*> kGeneric[] = {
        {"_sans", "sans-serif"},
        {"_serif", "serif"},
        {"_typewriter", "monospace"},
        {"_\u30b4\u30b7\u30c3\u30af", "sans-serif"},
        {"_\u7b49\u5e45", "monospace"},
        {"_\u660e\u671d", "serif"},
    };
    for (const auto& [generic, family] : kGeneric) {
        const size_t n = std::strlen(generic);
        if (name.size() == n && std::equal(name.begin(), name.end(), generic, [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return family;
    }
    return name;
}

float DeviceFace::GenericAscentFactor(const std::string& name, int32_t sizeTwips)
{
    // Each generic name: a factor per 20 twips over a band of small sizes, then bands of one
    // factor each. A band of sizes [from, below); the last band has no end.
    struct Band {
        int32_t below;
        float factor;
    };
    struct Generic {
        const char* name;
        int32_t stepFrom, stepTo;  // sizes stepFrom..stepTo take a factor per 20 twips
        std::vector<float> steps;
        float smaller;             // below the stepped sizes
        std::vector<Band> larger;  // above them
    };
    static const Generic kGenerics[] = {
        {"_sans", 140, 419, {1.2f, 1.5f, 1.12f, 1.12f, 1.375f, 1.375f, 1.3f, 1.18f, 1.18f, 1.25f, 1.15f, 1.2f, 1.3f, 1.25f},
         1.0f, {{660, 1.166f}, {1460, 1.18f}, {INT32_MAX, 1.16f}}},
        {"_serif", 160, 339, {1.34f, 1.25f, 1.15f, 1.34f, 1.34f, 1.2f, 1.2f, 1.2f, 1.25f},
         1.15f, {{660, 1.15f}, {1300, 1.2f}, {INT32_MAX, 1.18f}}},
        {"_typewriter", 140, 379, {1.25f, 1.0f, 1.125f, 1.0f, 1.34f, 1.34f, 1.2f, 1.2f, 1.2f, 1.2f, 1.15f, 1.07f},
         1.0f, {{660, 1.122f}, {980, 1.025f}, {1620, 1.05f}, {INT32_MAX, 1.075f}}},
    };
    auto same = [](const std::string& a, const char* b) {
        const size_t n = std::strlen(b);
        return a.size() == n && std::equal(a.begin(), a.end(), b, [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == y;
               });
    };
    for (const Generic& g : kGenerics) {
        if (!same(name, g.name))
            continue;
        if (sizeTwips < g.stepFrom)
            return g.smaller;
        if (sizeTwips <= g.stepTo)
            return g.steps[size_t(sizeTwips / 20 - g.stepFrom / 20)];
        for (const Band& b : g.larger)
            if (sizeTwips < b.below)
                return b.factor;
    }
    return 1.0f;
}

std::vector<std::string> DeviceFace::SplitNameList(const std::string& list)
{
    // The list is read as far as 255 bytes, not cutting a character in two.
    size_t length = std::min<size_t>(list.size(), kMaxNameListBytes);
    while (length < list.size() && length > 0 && (static_cast<unsigned char>(list[length]) & 0xC0) == 0x80)
        --length;
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= length) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos || comma > length)
            comma = length;
        if (comma > start)
            names.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    if (names.empty())
        names.push_back(kDefaultName);
    return names;
}

std::shared_ptr<DeviceFace> DeviceFace::Find(const std::string& name, bool bold, bool italic)
{
    FaceTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto key = std::make_tuple(name, bold, italic);
    if (auto it = t.faces.find(key); it != t.faces.end()) {
        it->second.lastUsed = t.now;
        return it->second.face;
    }
    std::shared_ptr<DeviceFace> found;
    {
        TextEngineLock::Scope engine;
        // Without the engine (no player's heap yet) nothing is known, and nothing remembered.
        int32_t errorId = 0;
        if (!TextEngineService::Get(&errorId))
            return nullptr;
        // The first name of the list that an installed font carries; a generic name always
        // has its family, and the last name takes the family the host puts in its place.
        const std::vector<std::string> names = SplitNameList(name);
        std::u16string lookup;
        FontFace* face = nullptr;
        for (size_t i = 0; i < names.size() && !face; ++i) {
            std::string item;
            if (!DecodeFaceName(names[i], &item))
                break;
            lookup = Utf16(MapGenericName(item));
            face = OpenEngineFace(lookup, bold, italic);
            if (!face && (i + 1 == names.size() || IsGenericName(item))) {
                lookup = HostFontMatchFamily(lookup, bold, italic);
                face = OpenEngineFace(lookup, bold, italic);
            }
        }
        EngineStatus status = 0;
        const uint32_t em = face ? GetUnitsPerEm(&status, face) : 0;
        if (face && em > 0 && em <= 16384) {
            found.reset(new DeviceFace);
            found->lookupName_ = lookup;
            found->bold_ = bold;
            found->italic_ = italic;
            found->face_ = face;
            found->generation_ = TextEngineService::Generation();
            found->family_ = Utf8(lookup);
            found->unitsPerEm_ = int32_t(em);
            if (!HheaMetrics(face, &found->ascender_, &found->descender_)) {
                const fontengine::LineMetrics m = GetLineMetrics(&status, face);
                found->ascender_ = m.ascender;
                found->descender_ = -m.descender;
            }
        }
    }
    t.faces.emplace(key, FaceTable::Entry{found, t.now});
    return found;
}

int32_t DeviceFace::SweepUnused(int64_t now, int64_t keepMs)
{
    FaceTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.now = now;
    const int64_t cutoff = std::max<int64_t>(now - keepMs, 0);
    std::vector<decltype(t.faces)::iterator> old;
    for (auto it = t.faces.begin(); it != t.faces.end(); ++it)
        if (it->second.lastUsed <= cutoff)
            old.push_back(it);
    std::stable_sort(old.begin(), old.end(), [](auto a, auto b) { return a->second.lastUsed < b->second.lastUsed; });
    int32_t closed = 0;
    for (auto it : old) {
        // A face that text still holds ends the sweep.
        if (it->second.face && it->second.face.use_count() > 1)
            break;
        t.faces.erase(it);
        ++closed;
    }
    return closed;
}

bool DeviceFace::IsListedFamily(const std::string& family)
{
    // Names beginning with a dot are the system's own faces, and the last-resort face only
    // shows that a glyph is missing: neither is a font to offer.
    return !family.empty() && family[0] != '.' && family != "LastResort";
}

std::vector<std::string> DeviceFace::ListFamilies()
{
    std::vector<std::string> families = HostFontFamilies();
    families.erase(std::remove_if(families.begin(), families.end(), [](const std::string& f) { return !IsListedFamily(f); }),
                   families.end());
    return families;
}

FontFace* DeviceFace::CurrentFace() const
{
    if (generation_ != TextEngineService::Generation() || !face_) {
        // The service that opened the face is gone, and its faces with it.
        face_ = OpenEngineFace(lookupName_, bold_, italic_);
        generation_ = TextEngineService::Generation();
    }
    return face_;
}

FontFace* DeviceFace::EngineFace() const { return CurrentFace(); }

bool DeviceFace::HostFile(HostFileInfo* out) const
{
    TextEngineLock::Scope engine;
    FontFace* face = CurrentFace();
    HostFont* font = nullptr;
    if (!face || !GetFacePlatformFont(face, &font) || !HostFontFile(font, &out->path, &out->faceIndex))
        return false;
    out->syntheticBold = face->syntheticBold != 0;
    out->syntheticOblique = face->syntheticOblique != 0;
    return true;
}

uint32_t DeviceFace::GlyphForCode(uint32_t code) const
{
    TextEngineLock::Scope engine;
    FontFace* face = CurrentFace();
    EngineStatus status = 0;
    const uint32_t glyph = face ? GetGlyphForChar(&status, face, code) : 0;
    return status == 0 ? glyph : 0;
}

int32_t DeviceFace::Advance(uint32_t glyph) const
{
    TextEngineLock::Scope engine;
    FontFace* face = CurrentFace();
    EngineStatus status = 0;
    const uint32_t advance = face ? GetAdvanceWidth(&status, face, glyph) : 0;
    return status == 0 ? int32_t(advance) : 0;
}

int32_t DeviceFace::Kerning(uint32_t left, uint32_t right) const
{
    TextEngineLock::Scope engine;
    FontFace* face = CurrentFace();
    EngineStatus status = 0;
    int32_t value = 0;
    if (face)
        GetKerning(&status, face, left, right, &value, nullptr);
    return status == 0 ? value : 0;
}

bool DeviceFace::Outline(uint32_t glyph, OutlineSink* sink) const
{
    // Outlines are asked for at 256 pixels an em: fine enough in 16.16 and far from its range.
    constexpr double size = 256;
    FontEngineAllocator* allocator = TextEngineService::EngineAllocator();
    GlyphOutline outline{};
    bool loaded = false;
    {
        TextEngineLock::Scope engine;
        FontFace* face = CurrentFace();
        GlyphScaler* scaler = face ? ScalerOf(face) : nullptr;
        if (scaler) {
            const int32_t scale = int32_t(std::lround(size * 65536));
            EngineStatus status = 0;
            GetGlyphOutline(scaler, &status, glyph, GlyphRequest{scale, 0, 0, scale, 0, 0}, &outline);
            loaded = status == 0;
        }
    }
    if (loaded) {
        const double k = unitsPerEm_ / (size * 65536);
        const int32_t* w = outline.words;
        for (int32_t i = 0; w && i < outline.wordCount;) {
            const int32_t kind = w[i++];
            const int32_t points = kind == PathCubicTo                       ? 3
                                   : kind == PathQuadTo                      ? 2
                                   : kind == PathLineTo || kind == PathMoveTo ? 1
                                                                              : 0;
            if (points == 0 || i + 2 * points > outline.wordCount)
                break;
            double p[6];
            for (int32_t n = 0; n < 2 * points; ++n)
                p[n] = w[i + n] * k;
            i += 2 * points;
            switch (kind) {
            case PathMoveTo: sink->MoveTo(p[0], p[1]); break;
            case PathLineTo: sink->LineTo(p[0], p[1]); break;
            case PathQuadTo: sink->QuadTo(p[0], p[1], p[2], p[3]); break;
            default: sink->CubicTo(p[0], p[1], p[2], p[3], p[4], p[5]); break;
            }
        }
    }
    if (outline.words)
        allocator->Free(allocator, outline.words);
    return loaded;
}
