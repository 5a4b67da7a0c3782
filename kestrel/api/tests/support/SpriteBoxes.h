// Assembler text of the input tests' scenes: the document method box() that makes a named
// sprite with a filled rectangle under a parent, and the constructor code that calls it.
#pragma once

#include <string>

namespace kestrel_api_test {

inline const std::string kBoxMethod = R"(    method box(name:String, x:Number, y:Number, w:Number, h:Number, parent:*) : * {
        getlocal0
        pushscope
        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        coerce_a
        setlocal 7
        getlocal 7
        getlocal1
        setproperty name
        getlocal 7
        getlocal2
        setproperty x
        getlocal 7
        getlocal3
        setproperty y
        getlocal 7
        getproperty graphics
        pushint 16711680
        callpropvoid beginFill, 1
        getlocal 7
        getproperty graphics
        pushbyte 0
        pushbyte 0
        getlocal 4
        getlocal 5
        callpropvoid drawRect, 4
        getlocal 6
        getlocal 7
        callpropvoid addChild, 1
        getlocal 7
        returnvalue
    }
)";

// A sprite `name` at (x, y) of w x h pixels under the object in register `parent` (0: the
// document), kept in register `reg`.
inline std::string Box(int reg, const char* name, int x, int y, int w, int h, int parent = 0)
{
    return "        getlocal0\n        pushstring \"" + std::string(name) + "\"\n        pushshort " +
           std::to_string(x) + "\n        pushshort " + std::to_string(y) + "\n        pushshort " + std::to_string(w) +
           "\n        pushshort " + std::to_string(h) + "\n        getlocal " + std::to_string(parent) +
           "\n        callproperty box, 6\n        setlocal " + std::to_string(reg) + "\n";
}

} // namespace kestrel_api_test
