#pragma once
// Canonical texts of script variable references: "_level" and the level number (or
// "_global"), the clip names each after '/', and ':' before the variable's name, so that the
// text fields bound to a variable are found by text however the reference was written.
#include <cstdint>
#include <string>

class SObject;

// The rules of the code whose reference is read.
struct VariablePathRules {
    // Slash syntax only: dots are ordinary characters, "_root" and "_parent" ordinary names.
    bool legacy = false;
    // "_global" names the global object (file version 6 on).
    bool globalAllowed = true;
    // Names compare with case (file version 7 on).
    bool caseSensitive = true;
};

// The level number that stands for "_global".
constexpr int32_t kGlobalLevel = 15999;

// The canonical text of `text` read from `clip` (its level and the names down to it; null:
// level `level` and no names). A component holds at most 127 characters (a longer run makes
// several) and at most 256 components are kept.
std::string BuildCanonicalPath(const SObject* clip, int32_t level, const char* text, const VariablePathRules& rules);
