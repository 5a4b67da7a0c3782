// Turns assembler source (see README.md) into an ABC block, with what the native tables
// of a block that declares natives need.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/abcasm/AbcBlock.h"

namespace abcasm {

struct NativeMethod {
    uint32_t methodIndex = 0;
    std::string thunk;          // C++ function names as the source gives them
    std::string debuggerThunk;
};

struct NativeClass {
    uint32_t classIndex = 0;
    std::string creator;
    // C++ constant expressions (or numbers) as the source gives them.
    std::string classSize = "0", classSlotsOffset = "0", instanceSize = "0", instanceSlotsOffset = "0";
    bool customConstruct = false, restricted = false, abstract = false;
};

struct Assembly {
    AbcBlock block;
    std::vector<NativeMethod> nativeMethods;
    std::vector<NativeClass> nativeClasses;
    std::vector<std::string> nativeIncludes;  // headers the generated tables include
    std::vector<std::string> versionedURIs;
    std::vector<std::string> classNames;      // local name of each class, by class index
    std::vector<std::string> includedFiles;   // paths read by .include, in order
};

// Reads an included file; false when it cannot.
using FileLoader = std::function<bool(const std::string& path, std::string& text)>;

// Throws AsmError at the first fault, with the file, line and column of its place.
// Without a loader, .include is refused.
Assembly assemble(const std::string& file, const std::string& source, const FileLoader& loader = {});

}  // namespace abcasm
