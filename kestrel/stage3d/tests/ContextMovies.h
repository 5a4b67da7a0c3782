#pragma once
// Test support: movies whose document class asks Stage3D layer 0 for a context and runs rows of
// assembler code with it, and the pieces such rows are made of (ByteArrays, Vectors, AGAL
// programs).
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/stage3d/tests/AgalAssembler.h"

namespace stage3dscript {

using kestrel_api_test::BuildMovie;
using kestrel_api_test::DocumentSource;
using kestrel_api_test::MovieSpec;

inline std::string Line(const std::string& op) { return "        " + op + "\n"; }
inline std::string Int(int32_t v) { return Line("pushint " + std::to_string(v)); }
inline std::string Str(const std::string& s) { return Line("pushstring \"" + s + "\""); }
inline std::string Ctx() { return Line("getlocal1"); }
inline std::string Trace(const std::string& text)
{
    return Line("findpropstrict trace") + Str(text) + Line("callpropvoid trace, 1");
}

// A ByteArray of these bytes, left on the stack.
inline std::string Bytes(const std::vector<uint8_t>& bytes, bool littleEndian = true)
{
    std::string s = Line("findpropstrict \"kestrel.utils\"::ByteArray") +
                    Line("constructprop \"kestrel.utils\"::ByteArray, 0");
    if (littleEndian)
        s += Line("dup") + Str("littleEndian") + Line("setproperty endian");
    for (uint8_t b : bytes)
        s += Line("dup") + Int(b) + Line("callpropvoid writeByte, 1");
    return s;
}

// A Vector.<T> (T "Number" or "uint") of these values, left on the stack.
inline std::string Vector(const char* type, const std::vector<double>& values)
{
    std::string s = Line("getlex \"__AS3__.vec\"::Vector") + Line(std::string("getlex ") + type) +
                    Line("applytype 1") + Line("construct 0");
    for (size_t i = 0; i < values.size(); ++i)
        s += Line("dup") + Int(int32_t(i)) + Line("pushdouble " + std::to_string(values[i])) +
             Line("setproperty MultinameL([PackageNamespace(\"\")])");
    return s;
}

// A program of two AGAL blocks: a vertex program that passes va0 on, a fragment program that
// writes its first constant.
inline std::string UploadProgram(const std::string& program)
{
    agaltest::Program vertex(0);
    vertex.Op(0, agaltest::Dst(agaltest::op, 0), agaltest::Src(agaltest::va, 0));
    return program + Bytes(vertex.bytes) + Bytes(agaltest::ConstantFragment().bytes) + Line("callpropvoid upload, 2");
}

// Main requests a context from layer 0 in its constructor; once it is made, each row runs
// in a method of its own with the context in local 1 and traces "row N: " and what the row
// left on the stack, or the id of the error it threw. `request`, when given, is the code that
// asks layer 0 (in local 1) for the context instead of requestContext3D (mode, profile).
// `extra`: more members of Main (variables, methods).
inline std::vector<uint8_t> ContextMovie(const std::vector<std::string>& rows, const std::string& mode = "auto",
                                  const std::string& profile = "baseline", uint8_t version = 43,
                                  const std::string& request = "", const std::string& extra = "")
{
    const std::string ctor = Line("getlocal0") + Line("getproperty stage") + Line("getproperty stage3Ds") + Int(0) +
                             Line("getproperty MultinameL([PackageNamespace(\"\")])") + Line("coerce_a") +
                             Line("setlocal1") + Line("getlocal1") + Str("context3DCreate") + Line("getlocal0") +
                             Line("getproperty onCreate") + Line("callpropvoid addEventListener, 2") +
                             Line("getlocal1") + Str("error") + Line("getlocal0") + Line("getproperty onError") +
                             Line("callpropvoid addEventListener, 2") +
                             (request.empty() ? Line("getlocal1") + Str(mode) + Str(profile) +
                                                    Line("callpropvoid requestContext3D, 2")
                                              : request) +
                             Trace("requested");
    std::string members = "    method onError(e:*) : void {\n" + Line("getlocal0") + Line("pushscope") +
                          Line("findpropstrict trace") + Str("error event ") + Line("getlocal1") +
                          Line("getproperty errorID") + Line("add") + Line("callpropvoid trace, 1") +
                          Line("returnvoid") + "    }\n";
    std::string onCreate = "    method onCreate(e:*) : void {\n" + Line("getlocal0") + Line("pushscope") +
                           Line("getlocal1") + Line("getproperty target") + Line("getproperty context3D") +
                           Line("coerce_a") + Line("setlocal2") + Line("findpropstrict trace") + Str("created ") +
                           Line("getlocal2") + Line("getproperty driverInfo") + Line("add") +
                           Line("callpropvoid trace, 1");
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string n = std::to_string(i);
        onCreate += Line("getlocal0") + Line("getlocal2") + Line("callpropvoid row" + n + ", 1");
        members += "    method row" + n + "(c:*) : void {\n" + Line("getlocal0") + Line("pushscope") + "    from" + n +
                   ":\n" + Line("findpropstrict trace") + Str("row " + n + ": ") + rows[i] + Line("add") +
                   Line("callpropvoid trace, 1") + "    to" + n + ":\n" + Line("returnvoid") + "    caught" + n +
                   ":\n" + Line("getlocal0") + Line("pushscope") + Line("setlocal2") + Line("findpropstrict trace") +
                   Str("row " + n + ": error ") + Line("getlocal2") + Line("getproperty errorID") + Line("add") +
                   Line("callpropvoid trace, 1") + Line("returnvoid") + "        .try from from" + n + " to to" +
                   n + " target caught" + n + "\n    }\n";
    }
    members += onCreate + Line("returnvoid") + "    }\n" + extra;
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 3;
    spec.version = version;
    return BuildMovie(spec);
}

}  // namespace stage3dscript
