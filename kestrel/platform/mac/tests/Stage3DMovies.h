/*
 * Builds a small ActionScript 3 movie in memory from assembler text. One-line helpers each return
 * finished instruction lines, so a method body is their concatenation in stack order.
 * RedLayerMovie joins them into a constructor body and an event handler, wraps both with
 * DocumentSource and returns the bytes BuildMovie makes.
 */
#pragma once
// Test support: a movie whose document class asks Stage3D layer 0 for a context, traces each
// context made with its driver, then configures a square back buffer, clears it red and
// presents it once.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"

namespace stage3dtest {

inline std::string Line(const std::string& op) { return "        " + op + "\n"; }
inline std::string Int(int32_t v) { return Line("pushint " + std::to_string(v)); }
// The text goes between the quotes unescaped, so it must not contain a quote itself.
inline std::string Str(const std::string& s) { return Line("pushstring \"" + s + "\""); }
inline std::string Trace(const std::string& text)
{
    // The receiver goes on the stack before the argument and the call pops both, so a trace fits
    // between any two statements.
    return Line("findpropstrict trace") + Str(text) + Line("callpropvoid trace, 1");
}

// `attributes`: the movie's file attributes; `header`: its header tags (a background colour);
// `stage` in twips.
inline std::vector<uint8_t> RedLayerMovie(int32_t backBuffer = 32,
                                          uint32_t attributes = kestrel_api_test::kActionScript3,
                                          std::function<void(swftest::SwfBuilder&)> header = nullptr,
                                          swftest::Rect stage = {0, 11000, 0, 8000})
{
    // The index 0 stays on the stack as the runtime name for MultinameL, which picks stage3Ds[0].
    // The listener is added before the request so that the event cannot be missed.
    const std::string ctor = Line("getlocal0") + Line("getproperty stage") + Line("getproperty stage3Ds") + Int(0) +
                             Line("getproperty MultinameL([PackageNamespace(\"\")])") + Line("coerce_a") +
                             Line("setlocal1") + Line("getlocal1") + Str("context3DCreate") + Line("getlocal0") +
                             Line("getproperty onCreate") + Line("callpropvoid addEventListener, 2") +
                             Line("getlocal1") + Str("auto") + Str("baseline") +
                             Line("callpropvoid requestContext3D, 2") + Trace("requested");
    // Local 1 is the event and local 2 its context. findpropstrict searches the scope stack, hence
    // the pushscope first. The back buffer must be configured before clear, whose arguments 1, 0,
    // 0, 1 are red, green, blue and alpha.
    const std::string members =
        "    method onCreate(e:*) : void {\n" + Line("getlocal0") + Line("pushscope") + Line("getlocal1") +
        Line("getproperty target") + Line("getproperty context3D") + Line("coerce_a") + Line("setlocal2") +
        Line("findpropstrict trace") + Str("created ") + Line("getlocal2") + Line("getproperty driverInfo") +
        Line("add") + Line("callpropvoid trace, 1") + Line("getlocal2") + Int(backBuffer) + Int(backBuffer) +
        Int(0) + Line("pushfalse") + Line("callpropvoid configureBackBuffer, 4") + Line("getlocal2") + Int(1) +
        Int(0) + Int(0) + Int(1) + Line("callpropvoid clear, 4") + Line("getlocal2") +
        Line("callpropvoid present, 0") + Trace("presented") + Line("returnvoid") + "    }\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor, members);
    spec.frames = 3;
    spec.version = 43;
    spec.fileAttributes = attributes;
    spec.header = std::move(header);
    // At 20 twips a pixel, the default 11000 by 8000 is a 550 by 400 stage.
    spec.stage = stage;
    return kestrel_api_test::BuildMovie(spec);
}

}  // namespace stage3dtest
