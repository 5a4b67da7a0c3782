// Assembler text of a document class that makes a Loader, puts it on itself and traces the
// events of its contentLoaderInfo; the tests of loads from bytes and from URLs share it.
#pragma once

#include <string>

#include <cstdint>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"

namespace kestrel_api_test {

// The members: log() traces "type loaded/total", logInit() "init contentType WxH", logError()
// "ioError id text" and logStatus() "httpStatus status".
inline const char* LoaderMembers() {
    return R"(    method log(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
        pushstring " "
        add
        getlocal1
        getproperty target
        getproperty bytesLoaded
        add
        pushstring "/"
        add
        getlocal1
        getproperty target
        getproperty bytesTotal
        add
        callpropvoid trace, 1
        returnvoid
    }
    method logInit(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "init "
        getlocal1
        getproperty target
        getproperty contentType
        add
        pushstring " "
        add
        getlocal1
        getproperty target
        getproperty width
        add
        pushstring "x"
        add
        getlocal1
        getproperty target
        getproperty height
        add
        callpropvoid trace, 1
        returnvoid
    }
    method logError(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "ioError "
        getlocal1
        getproperty errorID
        add
        pushstring " "
        add
        getlocal1
        getproperty text
        add
        callpropvoid trace, 1
        returnvoid
    }
    method logStatus(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "httpStatus "
        getlocal1
        getproperty status
        add
        callpropvoid trace, 1
        returnvoid
    }
)";
}

// The constructor: a Loader (or the kestrel.display class `loaderClass` derived from it) as the
// document's child, listening; `more` runs with it in register 1.
inline std::string LoaderDocument(const std::string& more = "", const std::string& loaderClass = "Loader") {
    std::string s =
        "        findpropstrict \"kestrel.display\"::" + loaderClass + "\n"
        "        constructprop \"kestrel.display\"::" + loaderClass + ", 0\n        coerce_a\n        setlocal1\n"
        "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n";
    const char* listeners[][2] = {
        {"open", "log"},         {"progress", "log"}, {"init", "logInit"},        {"complete", "log"},
        {"ioError", "logError"}, {"unload", "log"},   {"httpStatus", "logStatus"}};
    for (const auto& l : listeners)
        s += "        getlocal1\n        getproperty contentLoaderInfo\n        pushstring \"" + std::string(l[0]) +
             "\"\n        getlocal0\n        getproperty " + l[1] + "\n        callpropvoid addEventListener, 2\n";
    return s + more;
}

// The whole document class source.
inline std::string LoaderMovieSource(const std::string& more = "", const std::string& members = "",
                                     const std::string& loaderClass = "Loader") {
    return DocumentSource(LoaderDocument(more, loaderClass), LoaderMembers() + members);
}

// A movie of version 11 whose document class `name` (extending `base`) traces "`name` here"
// when constructed, then runs `more`; `frame` adds to its first frame.
inline std::vector<uint8_t> ChildMovie(const std::string& name,
                                       std::function<void(swftest::SwfBuilder&)> frame = nullptr,
                                       const std::string& base = "\"kestrel.display\"::MovieClip",
                                       const std::string& more = "") {
    MovieSpec spec;
    spec.version = 11;
    spec.mainClass = name;
    std::string source = DocumentSource("        findpropstrict trace\n        pushstring \"" + name +
                                        " here\"\n        callpropvoid trace, 1\n" + more, "", "", base);
    // DocumentSource names the class Main.
    for (size_t at = source.find("Main"); at != std::string::npos; at = source.find("Main", at + name.size()))
        source.replace(at, 4, name);
    spec.source = source;
    spec.firstFrame = std::move(frame);
    return BuildMovie(spec);
}

}  // namespace kestrel_api_test
