// Writes the C++ that carries an assembled block into the program: the block's bytes,
// and the native method and class tables that point at the C++ functions the source
// names. Each native method gets a generated thunk that unboxes its receiver and
// arguments and calls the typed C++ function the source names; class creators are
// named directly.
#pragma once

#include <string>

#include "tools/abcasm/Assembler.h"

namespace abcasm {

struct NativeTableNames {
    std::string prefix;          // identifier prefix of every generated symbol
    std::string cppNamespace;    // optional, e.g. "corvex"
    std::string headerInclude;   // how the .cpp includes the header
    std::string sourceName;      // named in the generated comment
};

// Symbols: <prefix>_abcData, <prefix>_abcLength, <prefix>_methodEntries,
// <prefix>_classEntries (both -1-terminated), <prefix>_versionedURIs (null-terminated),
// <prefix>_methodCount, <prefix>_classCount and <prefix>_class_<Name> per class.
std::string nativeTablesHeader(const Assembly& a, const NativeTableNames& names);
std::string nativeTablesSource(const Assembly& a, const std::vector<uint8_t>& bytes, const NativeTableNames& names);

// True for a prefix or namespace usable in generated C++ (identifiers, "::" between).
bool isCppIdentifierPath(const std::string& text);

}  // namespace abcasm
