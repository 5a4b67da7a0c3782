// Assembler text that draws into a shape's graphics, for the tests of the drawing API.
#pragma once

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"

namespace kestrel_api_test {

// Register 1 holds a Shape the document shows; `body` draws into its graphics (register 2).
inline std::string WithGraphics(const std::string& body)
{
    return "        findpropstrict \"kestrel.display\"::Shape\n        constructprop \"kestrel.display\"::Shape, 0\n"
           "        coerce_a\n        setlocal1\n        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n"
           "        getlocal1\n        getproperty graphics\n        coerce_a\n        setlocal2\n" +
           body;
}

// An array literal of numbers.
inline std::string ArrayOf(const std::vector<std::string>& values)
{
    std::string s;
    for (const std::string& v : values)
        s += "        pushdouble " + v + "\n";
    return s + "        newarray " + std::to_string(values.size()) + "\n";
}

// A Vector.<int> ("int") or Vector.<Number> ("double") of the values, left on the stack.
inline std::string VectorOf(const char* kind, const std::vector<std::string>& values)
{
    std::string s = std::string("        getlex \"__AS3__.vec\"::Vector$") + kind + "\n        construct 0\n";
    for (size_t i = 0; i < values.size(); ++i)
        s += "        dup\n        pushint " + std::to_string(i) + "\n        pushdouble " + values[i] +
             "\n        setproperty MultinameL([PackageNamespace(\"\")])\n";
    return s;
}

inline std::string Call(const std::string& method, const std::string& arguments, int count)
{
    return "        getlocal2\n" + arguments + "        callpropvoid " + method + ", " + std::to_string(count) + "\n";
}

inline const std::string kNull = "        pushnull\n";

} // namespace kestrel_api_test
