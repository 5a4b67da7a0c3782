// The face's naming answers: family names for font matching, and the check on the version
// string that recognises fonts built by the maker's older font tools.
#include <cstring>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontNames.h"

namespace fontengine {

namespace facenames {
namespace {

enum FaceNameSite : int32_t {
    kSiteCallbackResult = 10,
};

// Counted in UTF-16 units. A name that decodes to more than this is passed over, not cut short.
constexpr uint32_t kMaxFamilyUnits = 512;
constexpr uint32_t kFamilyNameID = 1;
constexpr uint32_t kVersionNameID = 5;
constexpr uint32_t kEnglishUnitedStates = 1033;
constexpr uint32_t kShortestVersionString = 16;

// State of one ForEachFamilyName call, handed to the record callback as its context. delivered
// closes the Macintosh fallback; stopped ends the whole walk and becomes the return value 0.
struct FamilyWalk {
    FontFace* face;
    EngineStatus* status;
    FamilyNameCallback* callback;
    bool delivered = false;
    bool stopped = false;
    bool skipPreferred = false;
    uint32_t preferredEncoding = 0;
    uint32_t preferredLanguage = 0;
};

// Decodes and hands one name to the callback; false when it asked to stop.
bool Deliver(FamilyWalk* walk, const uint8_t* bytes, uint32_t length, bool isMacRoman) {
    uint16_t units[kMaxFamilyUnits];
    const uint32_t count = DecodeNameString(walk->status, bytes, length, isMacRoman, units, kMaxFamilyUnits);
    // An overlong name counts as "carry on": the callback is not called and delivered stays false,
    // so a later record can still supply the family name.
    if (count > kMaxFamilyUnits) return true;
    walk->delivered = true;
    // Bits 0 and 1 of head's macStyle describe the font itself; synthetic bold and oblique are not
    // reported here.
    const int bold = (walk->face->macStyle & 1) != 0, italic = (walk->face->macStyle & 2) != 0;
    int result = walk->callback->Deliver(walk->callback, units, count, bold, italic, kMaxFamilyUnits);
    // A result above 1 is recorded as an error but then treated as 1, so the walk is not stopped
    // by it.
    if (result > 1) {
        SetEngineStatus(walk->status, MakeStatus(kSiteCallbackResult, kModuleFace, kKindBadArgument));
        result = 1;
    }
    if (result == 0) walk->stopped = true;
    return result != 0;
}

int DeliverWindowsRecord(uint32_t platformID, uint32_t encodingID, uint32_t languageID, uint32_t, const uint8_t* string,
                         uint32_t length, void* context) {
    auto* walk = static_cast<FamilyWalk*>(context);
    // Takes Windows records in the symbol (0) or Unicode BMP (1) encoding; returning 1 for the
    // others skips them without ending the enumeration.
    if (platformID != 3 || encodingID > 1) return 1;
    // The preferred record was handed over before the enumeration began; without this test the
    // callback would get it twice.
    if (walk->skipPreferred && encodingID == walk->preferredEncoding && languageID == walk->preferredLanguage) return 1;
    return Deliver(walk, string, length, false) ? 1 : 0;
}

// "X" at p, with at least one character after it.
bool MatchesAt(const char* p, const char* text) { return std::strncmp(p, text, std::strlen(text)) == 0; }

}  // namespace
}  // namespace facenames

int ForEachFamilyName(EngineStatus* status, FontFace* face, FamilyNameCallback* callback) {
    using namespace facenames;
    // 1 means the callback did not ask to stop, which includes having nothing to walk; 0 is kept
    // for a callback that stopped.
    if (face == nullptr || callback == nullptr) return 1;
    FontTableReader* name = face->name;
    if (name == nullptr) return 1;
    TableRange range;
    range.start = 0;
    range.length = -1;
    name->LockRange(name, status, &range);
    FamilyWalk walk{face, status, callback};
    // The preferred record.
    uint32_t length = 0;
    uint32_t encoding = 1;
    // US English in the Unicode encoding comes first, then the same language in the symbol
    // encoding.
    const uint8_t* preferred = FindNameRecord(&range, status, 3, 1, kEnglishUnitedStates, kFamilyNameID, &length);
    if (preferred == nullptr) {
        encoding = 0;
        preferred = FindNameRecord(&range, status, 3, 0, kEnglishUnitedStates, kFamilyNameID, &length);
    }
    // length is in bytes with two per unit: 1024 bytes give 512 units and pass, 1026 give 513 and
    // do not.
    if (preferred != nullptr && length / 2 <= kMaxFamilyUnits) {
        Deliver(&walk, preferred, length, false);
        walk.skipPreferred = walk.delivered;
        walk.preferredEncoding = encoding;
        walk.preferredLanguage = kEnglishUnitedStates;
    }
    // Every other Windows family name.
    if (!walk.stopped) ForEachNameRecord(status, &range, kFamilyNameID, DeliverWindowsRecord, &walk);
    // The Macintosh record.
    if (!walk.delivered && !walk.stopped) {
        // Platform 1, encoding 0, language 0 is Macintosh Roman English, tried when no Windows
        // name reached the callback.
        const uint8_t* mac = FindNameRecord(&range, status, 1, 0, 0, kFamilyNameID, &length);
        if (mac != nullptr) Deliver(&walk, mac, length, true);
    }
    name->UnlockRange(name, &range);
    return walk.stopped ? 0 : 1;
}

// Tries two patterns in turn; a string that fails the first can still match the second. "OTF 1;PS
// 2;Core 1.0.25" passes the first, while "OTF;PS 2;Core 1.0.25" fails it because nothing stands
// between "OTF" and the semicolon.
bool IsLegacyVersionString(const char* s) {
    using namespace facenames;
    // "OTF...;PS...;Core 1.0.2d" or "...3d".
    if (MatchesAt(s, "OTF") && s[3] != '\0' && s[3] != ';') {
        // Starting at s + 4 stays inside the string because s[3] was just found not to be the
        // terminator; the later offsets rely on the same kind of test.
        const char* ps = std::strchr(s + 4, ';');
        if (ps != nullptr && MatchesAt(ps + 1, "PS") && ps[3] != '\0' && ps[3] != ';') {
            const char* core = std::strchr(ps + 4, ';');
            if (core != nullptr && MatchesAt(core + 1, "Core 1.0.")) {
                const char* digits = core + 1 + std::strlen("Core 1.0.");
                if ((digits[0] == '2' || digits[0] == '3') && digits[1] >= '0' && digits[1] <= '9') return true;
            }
        }
    }
    // "...Core...;quiltex.lib...".
    const char* core = std::strstr(s, "Core");
    if (core != nullptr && core[4] != '\0') {
        const char* semicolon = std::strchr(core + 4, ';');
        // 11 is the length of "quiltex.lib". At least one character must follow it, so
        // "Core;quiltex.lib" fails and "Core;quiltex.lib1" matches.
        if (semicolon != nullptr && MatchesAt(semicolon + 1, "quiltex.lib") && semicolon[1 + 11] != '\0') return true;
    }
    return false;
}

int IsLegacyCompiledFont(FontFace* face) {
    using namespace facenames;
    if (face == nullptr) return 0;
    // The answer is worked out once per face record: -1 means not yet checked, 0 and 1 are final.
    if (face->versionCheck >= 0) return face->versionCheck;
    // Stored before the work starts, so a missing table, a short string or a failed allocation
    // settles the answer as 0.
    face->versionCheck = 0;
    FontTableReader* name = face->name;
    if (name == nullptr) return 0;
    // A private status keeps trouble in the name table from reaching callers, who get a plain yes
    // or no.
    EngineStatus own = 0;
    TableRange range;
    range.start = 0;
    range.length = -1;
    name->LockRange(name, &own, &range);
    uint32_t length = 0;
    const uint8_t* version = FindNameRecord(&range, &own, 1, 0, 0, kVersionNameID, &length);
    if (version != nullptr && length >= kShortestVersionString) {
        // Name records carry no terminator, but the string searches need one. Widening before the
        // + 1 keeps the largest 32-bit length from wrapping where size_t is 64 bits.
        auto* copy = static_cast<char*>(EngineAllocate(face->allocator, size_t(length) + 1));
        if (copy != nullptr) {
            std::memcpy(copy, version, length);
            copy[length] = '\0';
            face->versionCheck = IsLegacyVersionString(copy) ? 1 : 0;
            EngineFree(face->allocator, copy);
        }
    }
    name->UnlockRange(name, &range);
    return face->versionCheck;
}

}  // namespace fontengine
