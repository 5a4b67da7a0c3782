// Assembler text of the text-engine tests: a text block of one element whose first line is
// placed on the document object.
#pragma once

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"

namespace kestrel_api_test {

inline std::string GetLocal(int reg) { return "        getlocal " + std::to_string(reg) + "\n"; }
inline std::string PushInt(int v) { return "        pushint " + std::to_string(v) + "\n"; }

// Traces what each piece of code leaves on the stack, on one line.
inline std::string TraceValues(const std::vector<std::string>& pushes)
{
    std::string s = "        findpropstrict trace\n";
    for (const std::string& p : pushes)
        s += p;
    return s + "        callpropvoid trace, " + std::to_string(pushes.size()) + "\n";
}

// Traces each named property of the object in local `reg`, on one line.
inline std::string TraceProperties(int reg, const std::vector<std::string>& names)
{
    std::string s = "        findpropstrict trace\n";
    for (const std::string& n : names)
        s += "        getlocal " + std::to_string(reg) + "\n        getproperty " + n + "\n";
    return s + "        callpropvoid trace, " + std::to_string(names.size()) + "\n";
}

// One attribute's value in an element line of a dump ("" when absent).
inline std::string Attribute(const std::string& line, const std::string& name)
{
    const std::string key = " " + name + "='";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size();
    return line.substr(from, line.find('\'', from) - from);
}

// `description` leaves a FontDescription in local 1; then local 2 holds an ElementFormat of it
// at `size` pixels, local 3 a TextBlock of one TextElement of `text`, and local 4 the block's
// first line of `width` pixels, at the x and y that `xPush` and `yPush` leave, a child of the
// document object.
inline std::string FirstTextLineOnStage(const std::string& description, int size, const std::string& text, int width,
                                        const std::string& xPush, const std::string& yPush) {
    return description +
           "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n        getlocal1\n"
           "        pushshort " +
           std::to_string(size) +
           "\n"
           "        constructprop \"kestrel.text.engine\"::ElementFormat, 2\n        coerce_a\n        setlocal2\n"
           "        findpropstrict \"kestrel.text.engine\"::TextBlock\n"
           "        findpropstrict \"kestrel.text.engine\"::TextElement\n" +
           Str(text.c_str()) +
           "        getlocal2\n        constructprop \"kestrel.text.engine\"::TextElement, 2\n"
           "        constructprop \"kestrel.text.engine\"::TextBlock, 1\n        coerce_a\n        setlocal3\n"
           "        getlocal3\n        pushnull\n        pushint " +
           std::to_string(width) +
           "\n"
           "        callproperty createTextLine, 2\n        coerce_a\n        setlocal 4\n"
           "        getlocal 4\n" +
           xPush +
           "        setproperty x\n"
           "        getlocal 4\n" +
           yPush +
           "        setproperty y\n"
           "        getlocal0\n        getlocal 4\n        callpropvoid addChild, 1\n";
}

}  // namespace kestrel_api_test
