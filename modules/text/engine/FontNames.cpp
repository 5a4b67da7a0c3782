/*
 * Walks the records of a font's name table and hands back their strings as raw bytes, either one
 * by one through a callback or as the first exact match. Both walks check the header first, so
 * records can then be read without further bounds tests, and check a string's range only once its
 * record is selected. Decoding is a separate step: the caller uses the platform and encoding to
 * choose between Mac Roman and big-endian 16-bit units. Nothing is copied or kept between calls,
 * so the byte pointers lead into the table and last only as long as its data.
 */
#include "modules/text/engine/FontNames.h"

namespace fontengine {

namespace fontnames {
namespace {

enum NameSite : int32_t {
    kSiteHeader = 1,
    kSiteStringPastEnd = 2,
};

constexpr uint32_t kRecordSize = 12;
constexpr uint32_t kRecordsStart = 6;

// The characters of Mac OS Roman bytes 0x80-0xFF.
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

struct NameHeader {
    bool valid = false;
    uint32_t count = 0;
    uint32_t strings = 0;
};

NameHeader ReadHeader(const TableRange* name, EngineStatus* status) {
    NameHeader h;
    // The signed comparison also turns away a negative length, which the unsigned cast further
    // down would make huge.
    if (name == nullptr || name->data == nullptr || name->length < int64_t(kRecordsStart)) {
        SetEngineStatus(status, MakeStatus(kSiteHeader, kModuleName, kKindMalformed));
        return h;
    }
    h.count = LoadU16(name->data + 2);
    h.strings = LoadU16(name->data + 4);
    // The whole record array must fit, which is what lets RecordAt read unchecked. With 3 records
    // the table needs at least 6 + 12 * 3 = 42 bytes.
    if (uint64_t(name->length) < kRecordsStart + uint64_t(kRecordSize) * h.count) {
        SetEngineStatus(status, MakeStatus(kSiteHeader, kModuleName, kKindMalformed));
        return h;
    }
    h.valid = true;
    return h;
}

struct NameRecord {
    uint32_t platformID, encodingID, languageID, nameID, length, offset;
};

// Requires k below the count of a valid header. Record 2 starts at byte 6 + 12 * 2 = 30.
NameRecord RecordAt(const TableRange* name, uint32_t k) {
    const uint8_t* p = name->data + kRecordsStart + kRecordSize * k;
    return NameRecord{LoadU16(p), LoadU16(p + 2), LoadU16(p + 4), LoadU16(p + 6), LoadU16(p + 8), LoadU16(p + 10)};
}

// Offsets count from the string area, not the table start. With strings at 42, offset 10 and
// length 8 the string ends at 60, so a table of exactly 60 bytes passes.
bool StringInside(const TableRange* name, const NameHeader& h, const NameRecord& r) {
    return uint64_t(h.strings) + r.offset + r.length <= uint64_t(name->length);
}

}  // namespace
}  // namespace fontnames

// ASCII maps to itself; the rest index the table from 0x80, so 0x80 gives entry 0, 0x00C4, and
// 0xFF gives entry 127, 0x02C7.
uint16_t MacRomanToUnicode(uint8_t byte) { return byte < 0x80 ? byte : fontnames::kMacRomanHigh[byte - 0x80]; }

// Returns 0 only when the callback stopped the walk by returning 0. A malformed table also gives
// 1, so failure shows in the status alone, and records delivered before a bad one stay delivered.
int ForEachNameRecord(EngineStatus* status, const TableRange* name, uint32_t nameID, NameRecordCallback callback,
                      void* context) {
    using namespace fontnames;
    const NameHeader h = ReadHeader(name, status);
    if (!h.valid) return 1;
    for (uint32_t k = 0; k < h.count; ++k) {
        const NameRecord r = RecordAt(name, k);
        // Filtering comes before the range check, so a bad string under another name ID does not
        // end the walk.
        if (nameID != kAnyNameID && r.nameID != nameID) continue;
        if (!StringInside(name, h, r)) {
            SetEngineStatus(status, MakeStatus(kSiteStringPastEnd, kModuleName, kKindMalformed));
            return 1;
        }
        if (callback(r.platformID, r.encodingID, r.languageID, r.nameID, name->data + h.strings + r.offset, r.length,
                     context) == 0)
            return 0;
    }
    return 1;
}

// All four IDs must match, and the first match decides: if its string runs past the table, later
// duplicates are not tried. On a null result length is left unwritten.
const uint8_t* FindNameRecord(const TableRange* name, EngineStatus* status, uint32_t platformID, uint32_t encodingID,
                              uint32_t languageID, uint32_t nameID, uint32_t* length) {
    using namespace fontnames;
    const NameHeader h = ReadHeader(name, status);
    if (!h.valid) return nullptr;
    for (uint32_t k = 0; k < h.count; ++k) {
        const NameRecord r = RecordAt(name, k);
        if (r.platformID != platformID || r.encodingID != encodingID || r.languageID != languageID ||
            r.nameID != nameID)
            continue;
        if (!StringInside(name, h, r)) {
            // The status becomes exactly the kind when it is still clear.
            SetEngineStatus(status, kKindMalformed);
            return nullptr;
        }
        if (length != nullptr) *length = r.length;
        return name->data + h.strings + r.offset;
    }
    return nullptr;
}

// Returns the number of UTF-16 units needed, whether or not they were written. A null or too small
// buffer gets nothing, not a truncated string, so a caller can ask for the size first and then
// decode. No terminator is added.
uint32_t DecodeNameString(EngineStatus*, const uint8_t* bytes, uint32_t byteLength, bool isMacRoman, uint16_t* utf16,
                          uint32_t capacity) {
    // Mac Roman gives one unit per byte, otherwise two bytes make a unit and an odd last byte is
    // dropped: 7 bytes give 3 units.
    const uint32_t units = isMacRoman ? byteLength : byteLength / 2;
    if (utf16 == nullptr || capacity < units || bytes == nullptr) return units;
    for (uint32_t i = 0; i < units; ++i)
        utf16[i] = isMacRoman ? MacRomanToUnicode(bytes[i]) : uint16_t(LoadU16(bytes + 2 * i));
    return units;
}

}  // namespace fontengine
