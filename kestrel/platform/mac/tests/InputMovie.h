// A movie for the input tests: its document draws a black box over (10, 10)-(60, 60) and
// traces "TYPE PHASE SHIFT" for the box's mouseDown, click and mouseOver and the stage's
// mouseDown and keyDown. Three frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"

// Assembles, as script source text, a movie whose listeners all lead to one `log` method, so a
// test can read the input that arrived as trace lines. The box is kept in local 1, and each
// `listen` call appends the code that registers `log` on the box or the stage. A press on the box
// therefore gives "mouseDown 2 false" from the box itself and then "mouseDown 3 false" as the
// event bubbles to the stage.
inline std::vector<uint8_t> InputTracingMovie()
{
    // `on` must leave just the target on the stack: the type and `log` are pushed above it, and
    // addEventListener takes all three away.
    auto listen = [](const char* on, const char* type) {
        return std::string(on) + "        pushstring \"" + type +
               "\"\n        getlocal0\n        getproperty log\n        callpropvoid addEventListener, 2\n";
    };
    const char* box = "        getlocal1\n";
    const char* stage = "        getlocal0\n        getproperty stage\n";
    kestrel_api_test::MovieSpec spec;
    spec.frames = 3;
    spec.source = kestrel_api_test::DocumentSource(
        std::string("        findpropstrict \"kestrel.display\"::Sprite\n"
                    "        constructprop \"kestrel.display\"::Sprite, 0\n        coerce_a\n        setlocal1\n"
                    "        getlocal1\n        getproperty graphics\n        pushbyte 0\n        callpropvoid beginFill, 1\n"
                    "        getlocal1\n        getproperty graphics\n        pushbyte 10\n        pushbyte 10\n"
                    "        pushbyte 50\n        pushbyte 50\n        callpropvoid drawRect, 4\n"
                    "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n") +
            listen(box, "mouseDown") + listen(box, "click") + listen(box, "mouseOver") + listen(stage, "mouseDown") +
            listen(stage, "keyDown"),
        "    method log(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
        "        getlocal1\n        getproperty type\n        getlocal1\n        getproperty eventPhase\n"
        "        getlocal1\n        getproperty shiftKey\n        callpropvoid trace, 3\n        returnvoid\n    }\n");
    return kestrel_api_test::BuildMovie(spec);
}
