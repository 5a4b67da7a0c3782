#pragma once
// The byte layout of a shared object's file: a record of type 2 ("TCSO", format version, header
// word, name, a 32-bit word and the properties) and, for files named by the long-path scheme,
// a record of type 3 with the relative path the file stands for. Big-endian; every record has
// the long header (type << 6 | 63, then a 32-bit body length).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The word of an ActionScript 3 object whose properties are in the newer format (AMF3).
constexpr uint32_t kSolAmf3Encoding = 3;

// What the type-2 record of a file holds.
struct SolContents {
    uint16_t formatVersion = 4;
    uint32_t headerWord = 0;
    std::string name;
    // The AVM1 object's version number, or an ActionScript 3 object's encoding (0 or 3).
    uint32_t word = 0;
    // The encoded properties, up to the record's end.
    std::vector<uint8_t> properties;
};

enum class SolRead {
    // Too short to hold a record (under 10 bytes): a valid file without properties.
    kEmpty,
    kValid,
    // Not a shared object's file, or damaged: nothing of it is used.
    kInvalid,
};

// Reads the first record of a file; on kInvalid the contents are left cleared.
SolRead ParseSolFile(const uint8_t* bytes, size_t length, SolContents* out);
// The whole file: the type-2 record, and the type-3 record when `rawRelativePath` is not empty.
std::vector<uint8_t> BuildSolFile(const std::string& name, uint32_t headerWord, uint32_t word,
                                  const std::vector<uint8_t>& properties, const std::string& rawRelativePath);
// The first type-3 record's path, walking over records of other types; false when the walk
// leaves the file first.
bool FindSolPathRecord(const uint8_t* bytes, size_t length, std::string* path);
