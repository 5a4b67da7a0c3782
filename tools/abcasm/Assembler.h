// Turns assembler source (see README.md) into an ABC block, with what the native tables
// of a block that declares natives need.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/abcasm/AbcBlock.h"

namespace abcasm {

// What the generated thunk of a native method converts. C++ types are spelled as the
// generated code uses them ("int32_t", "corvex::String*", "corvex::Atom", ...).
struct NativeSignature {
    std::string receiverType;
    std::vector<std::string> paramTypes;
    // One C++ expression per optional parameter (the last ones), of its parameter's
    // type; it may use env.
    std::vector<std::string> defaults;
    std::string returnType;  // "void" when the method declares void
    bool rest = false;       // the function takes the extra arguments as (count, atoms)
};

struct NativeMethod {
    uint32_t methodIndex = 0;
    std::string function;          // typed C++ functions as the source names them
    std::string debuggerFunction;  // the function itself when the source names none
    NativeSignature signature;
};

struct NativeClass {
    uint32_t classIndex = 0;
    std::string creator;
    // C++ constant expressions (or numbers) as the source gives them.
    std::string classSize = "0", classSlotsOffset = "0", instanceSize = "0", instanceSlotsOffset = "0";
    bool customConstruct = false, restricted = false, abstract = false;
    // The C++ types of the instances and of the class object, for the receivers and
    // parameters of natives (empty: the script-object types).
    std::string instanceType, classType;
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

// API versions run from 0 to kLastApiVersion; a URI may end in the marker of one (the code
// unit kFirstApiMarker + version), which the machine strips and keeps as the version.
constexpr uint32_t kFirstApiMarker = 0xE294;
constexpr int32_t kLastApiVersion = 76;
std::string apiVersionMarker(int32_t api);  // UTF-8
bool endsWithApiVersionMarker(const std::string& uri);

// The machine reads a public name of a versioned URI (the empty URI and those of
// `.versioned_uri`) in a block with native tables, when it carries no marker, as visible
// to the newest API only. The class library's names are visible from every API, so a
// block with native tables marks those namespaces with API 0; `api N` in the source
// marks a namespace with a later API instead.
void markVersionedNamespaces(Assembly& a);

}  // namespace abcasm
