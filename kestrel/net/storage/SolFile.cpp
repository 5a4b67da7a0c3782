/*
 * Turns the bytes of a shared object's file into its parts and back. Reading rests on
 * ReadRecordHeader, which makes sure a record's whole body lies inside the given bytes, so later
 * steps only compare against that record's end. Building brackets each record between BeginRecord
 * and EndRecord, because a body's length is known only after it is written. BuildSolFile writes
 * format version 4, while ParseSolFile also takes 2 and 3.
 */
#include "kestrel/net/storage/SolFile.h"

#include <cstring>

namespace {

constexpr uint8_t kSolMagic[4] = {'T', 'C', 'S', 'O'};
constexpr uint16_t kSolLongHeader = 63;
constexpr uint16_t kSolDataRecord = 2;
constexpr uint16_t kSolPathRecord = 3;
constexpr size_t kSolHeaderSize = 6;
constexpr size_t kSolShortest = 10;

uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// A record header at `at`: its type and the end of its body, inside the file.
bool ReadRecordHeader(const uint8_t* bytes, size_t length, size_t at, uint16_t* type, size_t* bodyStart,
                      size_t* bodyEnd) {
    // The position is compared first: if it lay past the end, the unsigned subtraction would wrap
    // to a huge number.
    if (at > length || length - at < kSolHeaderSize) return false;
    const uint16_t head = ReadU16(bytes + at);
    // All six low bits must be set, and the bits above them are the type: 0x00BF gives type 2,
    // 0x00FF type 3.
    if ((head & 63) != kSolLongHeader) return false;
    *type = uint16_t(head >> 6);
    const uint32_t bodyLength = ReadU32(bytes + at + 2);
    *bodyStart = at + kSolHeaderSize;
    // Compared with the bytes left instead of added to the start, so a huge length cannot overflow
    // the sum.
    if (bodyLength > length - *bodyStart) return false;
    *bodyEnd = *bodyStart + bodyLength;
    return true;
}

void BeginRecord(std::vector<uint8_t>& out, uint16_t type, size_t* lengthAt) {
    PutU16(out, uint16_t(type << 6 | kSolLongHeader));
    *lengthAt = out.size();
    PutU32(out, 0);
}

// Fills in the zero placeholder left by BeginRecord. The 4 taken off is the length field itself,
// which the body does not count. The field is kept as an index because appending may move the
// vector's storage.
void EndRecord(std::vector<uint8_t>& out, size_t lengthAt) {
    const uint32_t body = uint32_t(out.size() - lengthAt - 4);
    for (int i = 0; i < 4; ++i) out[lengthAt + size_t(i)] = uint8_t(body >> (24 - 8 * i));
}

}  // namespace

SolRead ParseSolFile(const uint8_t* bytes, size_t length, SolContents* out) {
    *out = SolContents();
    if (length < kSolShortest) return SolRead::kEmpty;
    uint16_t type = 0;
    size_t at = 0;
    size_t end = 0;
    if (!ReadRecordHeader(bytes, length, 0, &type, &at, &end) || type != kSolDataRecord) return SolRead::kInvalid;
    // The contents are filled while reading, so a failure midway has to clear what was already
    // stored.
    auto fail = [&]() {
        *out = SolContents();
        return SolRead::kInvalid;
    };
    if (end - at < 6 || std::memcmp(bytes + at, kSolMagic, 4) != 0) return fail();
    at += 4;
    out->formatVersion = ReadU16(bytes + at);
    at += 2;
    if (out->formatVersion < 2 || out->formatVersion > 4) return fail();
    // Versions 2 and 3 have no header word: it stays 0 and the name length follows the version at
    // once.
    if (out->formatVersion == 4) {
        if (end - at < 4) return fail();
        out->headerWord = ReadU32(bytes + at);
        at += 4;
    }
    if (end - at < 2) return fail();
    const uint16_t nameLength = ReadU16(bytes + at);
    at += 2;
    if (end - at < nameLength) return fail();
    out->name.assign(reinterpret_cast<const char*>(bytes + at), nameLength);
    at += nameLength;
    if (end - at < 4) return fail();
    out->word = ReadU32(bytes + at);
    at += 4;
    out->properties.assign(bytes + at, bytes + end);
    return SolRead::kValid;
}

std::vector<uint8_t> BuildSolFile(const std::string& name, uint32_t headerWord, uint32_t word,
                                  const std::vector<uint8_t>& properties, const std::string& rawRelativePath) {
    std::vector<uint8_t> out;
    size_t lengthAt = 0;
    BeginRecord(out, kSolDataRecord, &lengthAt);
    out.insert(out.end(), kSolMagic, kSolMagic + 4);
    PutU16(out, 4);
    PutU32(out, headerWord);
    // The length field has 16 bits, so a longer name is cut to 65535 bytes and the count still
    // matches what follows.
    const size_t nameLength = std::min<size_t>(name.size(), 0xFFFF);
    PutU16(out, uint16_t(nameLength));
    out.insert(out.end(), name.begin(), name.begin() + std::ptrdiff_t(nameLength));
    PutU32(out, word);
    out.insert(out.end(), properties.begin(), properties.end());
    EndRecord(out, lengthAt);
    if (!rawRelativePath.empty()) {
        BeginRecord(out, kSolPathRecord, &lengthAt);
        const size_t pathLength = std::min<size_t>(rawRelativePath.size(), 0xFFFF);
        PutU16(out, uint16_t(pathLength));
        out.insert(out.end(), rawRelativePath.begin(), rawRelativePath.begin() + std::ptrdiff_t(pathLength));
        EndRecord(out, lengthAt);
    }
    return out;
}

bool FindSolPathRecord(const uint8_t* bytes, size_t length, std::string* path) {
    size_t at = 0;
    while (at < length) {
        uint16_t type = 0;
        size_t body = 0;
        size_t end = 0;
        if (!ReadRecordHeader(bytes, length, at, &type, &body, &end)) return false;
        if (type == kSolPathRecord) {
            if (end - body < 2) return false;
            const uint16_t n = ReadU16(bytes + body);
            if (end - body - 2 < n) return false;
            path->assign(reinterpret_cast<const char*>(bytes + body + 2), n);
            return true;
        }
        // Every step passes at least the six header bytes, so the walk ends even over empty
        // bodies.
        at = end;
    }
    return false;
}
