// Assembler snippets for the tests of bitmap data from script: locals hold bitmaps and
// objects, each helper leaves a value on the stack or runs a call for its effect.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kestrel/api/tests/support/DocumentSource.h"

namespace kestrel_api_test::bitmap_script {

// Radians per degree, for the angles the tests write in degrees.
inline constexpr double kDegrees = 0.017453292519943295;

inline std::string Local(const char* op, int reg)
{
    return reg <= 3 ? "        " + std::string(op) + std::to_string(reg) + "\n"
                    : "        " + std::string(op) + " " + std::to_string(reg) + "\n";
}
inline std::string Int(int32_t v) { return "        pushint " + std::to_string(v) + "\n"; }
inline std::string Uint(uint32_t v) { return "        pushuint " + std::to_string(v) + "\n"; }
inline std::string Num(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "        pushdouble %.17g\n", v);
    return text;
}
inline std::string Null() { return "        pushnull\n"; }
inline std::string Bool(bool b) { return b ? "        pushtrue\n" : "        pushfalse\n"; }

// The value on top of the stack into a local.
inline std::string Store(int reg, const std::string& value) { return value + "        coerce_a\n" + Local("setlocal", reg); }

inline std::string Construct(const char* cls, const std::string& arguments, int count)
{
    return std::string("        findpropstrict ") + cls + "\n" + arguments + "        constructprop " + cls + ", " +
           std::to_string(count) + "\n";
}

inline std::string New(int reg, int32_t width, int32_t height, bool transparent = true, uint32_t fill = 0xFFFFFFFF)
{
    return Store(reg, Construct("\"kestrel.display\"::BitmapData",
                                Int(width) + Int(height) + Bool(transparent) + Uint(fill), 4));
}
inline std::string Rect(double x, double y, double w, double h)
{
    return Construct("\"kestrel.geom\"::Rectangle", Num(x) + Num(y) + Num(w) + Num(h), 4);
}
inline std::string Pt(double x, double y) { return Construct("\"kestrel.geom\"::Point", Num(x) + Num(y), 2); }

inline std::string Get(int reg, const char* property)
{
    return Local("getlocal", reg) + "        getproperty " + property + "\n";
}
// The value left by `value` stored in the property of the object in a register.
inline std::string Set(int reg, const char* property, const std::string& value)
{
    return Local("getlocal", reg) + value + "        setproperty " + property + "\n";
}
// A method's result, left on the stack.
inline std::string Call(int reg, const char* method, const std::string& arguments, int count)
{
    return Local("getlocal", reg) + arguments + "        callproperty " + method + ", " + std::to_string(count) + "\n";
}
inline std::string Void(int reg, const char* method, const std::string& arguments, int count)
{
    return Local("getlocal", reg) + arguments + "        callpropvoid " + method + ", " + std::to_string(count) + "\n";
}
// A number as hexadecimal digits.
inline std::string Hex(const std::string& value)
{
    return value + "        pushbyte 16\n        callproperty toString, 1\n";
}
// One line: x y width height of the Rectangle in the local.
inline std::string TraceRect(int reg)
{
    return "        findpropstrict trace\n" + Get(reg, "x") + Get(reg, "y") + Get(reg, "width") + Get(reg, "height") +
           "        callpropvoid trace, 4\n";
}
// A Shape shown by the document, in the local.
inline std::string Shape(int reg)
{
    return Store(reg, Construct("\"kestrel.display\"::Shape", "", 0)) + "        getlocal0\n" + Local("getlocal", reg) +
           "        callpropvoid addChild, 1\n";
}
// An Array of 256 zeros but `value` at `index`.
inline std::string RedTable(int index, uint32_t value)
{
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += i == index ? Uint(value) : "        pushbyte 0\n";
    return s + "        newarray 256\n";
}

// Traces the bytes of the ByteArray in local `reg` from its start, as hexadecimal numbers split
// by spaces; uses local 5.
inline std::string TraceBytes(int reg)
{
    const std::string loop = "BYTESLOOP" + std::to_string(reg), test = "BYTESTEST" + std::to_string(reg);
    return Set(reg, "position", Int(0)) + "        pushstring \"\"\n        coerce_a\n        setlocal 5\n" +
           "        jump " + test + "\n" + loop + ":\n        label\n        getlocal 5\n" +
           Call(reg, "readUnsignedByte", "", 0) + "        pushbyte 16\n        callproperty toString, 1\n" +
           "        add\n        pushstring \" \"\n        add\n        coerce_a\n        setlocal 5\n" +
           test + ":\n" + Get(reg, "bytesAvailable") + "        pushbyte 0\n        ifgt " + loop + "\n" +
           "        findpropstrict trace\n        getlocal 5\n        callpropvoid trace, 1\n";
}

} // namespace kestrel_api_test::bitmap_script
