// BitmapData's block transfers from script: byte arrays in both byte orders, vectors, the
// histogram, and what a short input leaves written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

using namespace kestrel_api_test;
using namespace kestrel_api_test::bitmap_script;

namespace {

std::string NewByteArrayIn(int reg) { return Store(reg, Construct("\"kestrel.utils\"::ByteArray", "", 0)); }

// A 2 x 1 transparent bitmap in local 1: red at half alpha, then opaque green.
std::string TwoTransferPixels()
{
    return New(1, 2, 1, true, 0) + Void(1, "setPixel32", Int(0) + Int(0) + Uint(0x80FF0000), 3) +
           Void(1, "setPixel32", Int(1) + Int(0) + Uint(0xFF00FF00), 3);
}

std::string TracePixel(int x, int y) { return Trace(Hex(Call(1, "getPixel32", Int(x) + Int(y), 2))); }

// A vector of the given words, left on the stack.
std::string NewUintVector(const std::vector<uint32_t>& words)
{
    std::string s = "        getlex \"__AS3__.vec\"::Vector\n        getlex uint\n        applytype 1\n" +
                    Int(int32_t(words.size())) + "        construct 1\n        coerce_a\n        setlocal 4\n";
    for (size_t i = 0; i < words.size(); ++i)
        s += "        getlocal 4\n" + Int(int32_t(i)) + Uint(words[i]) + "        setproperty MultinameL([PackageNamespace(\"\")])\n";
    return s + "        getlocal 4\n";
}

TEST(BitmapPixelTransfer, BlocksMoveInTheArraysByteOrder)
{
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        {"getPixels gives A R G B words with the position at the end",
         TwoTransferPixels() + Store(2, Call(1, "getPixels", Rect(0, 0, 2, 1), 1)) + Trace(Get(2, "position")) + TraceBytes(2),
         {"8", "80 ff 0 0 ff 0 ff 0 "}},
        {"a little-endian array gets B G R A after what it held",
         TwoTransferPixels() + NewByteArrayIn(2) + Set(2, "endian", Str("littleEndian")) + Void(2, "writeByte", Int(7), 1) +
             Void(1, "copyPixelsToByteArray", Rect(-5, 0, 20, 20) + Local("getlocal", 2), 2) +
             Trace(Get(2, "position")) + TraceBytes(2),
         {"9", "7 0 0 ff 80 0 ff 0 ff "}},
        {"setPixels takes the words back, premultiplying with their alpha",
         New(1, 2, 1, true, 0) + NewByteArrayIn(2) + Void(2, "writeUnsignedInt", Uint(0x40FFFFFF), 1) +
             Void(2, "writeUnsignedInt", Uint(0xFF123456), 1) + Set(2, "position", Int(0)) +
             Void(1, "setPixels", Rect(0, 0, 2, 1) + Local("getlocal", 2), 2) + TracePixel(0, 0) + TracePixel(1, 0) +
             Trace(Get(2, "position")),
         {"40ffffff", "ff123456", "8"}},
        {"an opaque bitmap keeps alpha ff from setPixels",
         New(1, 1, 1, false, 0) + NewByteArrayIn(2) + Void(2, "writeUnsignedInt", Uint(0x00123456), 1) +
             Set(2, "position", Int(0)) + Void(1, "setPixels", Rect(0, 0, 1, 1) + Local("getlocal", 2), 2) + TracePixel(0, 0),
         {"ff123456"}},
        {"a short array leaves its whole words written, then reports its end",
         New(1, 2, 2, false, 0xFF000000) + NewByteArrayIn(2) + Void(2, "writeUnsignedInt", Uint(0xFF0000FF), 1) +
             Void(2, "writeUnsignedInt", Uint(0xFF00FF00), 1) + Void(2, "writeUnsignedInt", Uint(0xFFFF0000), 1) +
             Void(2, "writeByte", Int(1), 1) + Set(2, "position", Int(0)) +
             "    s:\n" + Void(1, "setPixels", Rect(0, 0, 2, 2) + Local("getlocal", 2), 2) + "    e:\n" +
             "        jump d\n    h:\n        getlocal0\n        pushscope\n" +
             Trace("        swap\n        getproperty errorID\n") + "    d:\n" + TracePixel(0, 0) + TracePixel(1, 0) +
             TracePixel(0, 1) + TracePixel(1, 1) + "        .try from s to e target h\n",
         {"2030", "ff0000ff", "ff00ff00", "ffff0000", "ff000000"}},
        {"getVector reads straight words row after row",
         TwoTransferPixels() + Store(2, Call(1, "getVector", Rect(0, 0, 2, 1), 1)) + Trace(Get(2, "length")) +
             Trace(Hex(Local("getlocal", 2) + Int(0) + "        getproperty MultinameL([PackageNamespace(\"\")])\n")) +
             Trace(Hex(Local("getlocal", 2) + Int(1) + "        getproperty MultinameL([PackageNamespace(\"\")])\n")),
         {"2", "80ff0000", "ff00ff00"}},
        {"setVector stores with the alpha handling of setPixel32",
         New(1, 2, 1, true, 0) + Void(1, "setVector", Rect(0, 0, 2, 1) + NewUintVector({0x80FF0000, 0x00FFFFFF}), 2) +
             TracePixel(0, 0) + TracePixel(1, 0),
         {"80ff0000", "0"}},
        {"a vector one short changes nothing",
         New(1, 2, 1, false, 0xFF0000FF) + Void(1, "setVector", Rect(0, 0, 2, 1) + NewUintVector({0xFFFFFFFF}), 2),
         {"RangeError: Error #2006: The supplied index is out of bounds."}},
        {"a null vector is named as the player names it",
         New(1, 2, 1) + Void(1, "setVector", Rect(0, 0, 2, 1) + Null(), 2),
         {"TypeError: Error #2007: Parameter imputVector must be non-null."}},
        {"a null byte array",
         New(1, 2, 1) + Void(1, "copyPixelsToByteArray", Rect(0, 0, 2, 1) + Null(), 2),
         {"TypeError: Error #2007: Parameter data must be non-null."}},
        {"the histogram counts each channel of the straight pixels",
         TwoTransferPixels() + Store(2, Call(1, "histogram", "", 0)) + Trace(Get(2, "length")) +
             Trace(Local("getlocal", 2) + Int(0) + "        getproperty MultinameL([PackageNamespace(\"\")])\n" + Int(255) +
                   "        getproperty MultinameL([PackageNamespace(\"\")])\n") +
             Trace(Local("getlocal", 2) + Int(0) + "        getproperty MultinameL([PackageNamespace(\"\")])\n" + Int(0) + "        getproperty MultinameL([PackageNamespace(\"\")])\n") +
             Trace(Local("getlocal", 2) + Int(3) + "        getproperty MultinameL([PackageNamespace(\"\")])\n" + Int(128) +
                   "        getproperty MultinameL([PackageNamespace(\"\")])\n"),
         {"4", "1", "1", "1"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = PlayDocument(c.body);
        ASSERT_GE(lines.size(), c.lines.size()) << c.what << "\n" << (lines.empty() ? "" : lines[0]);
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(lines[i], c.lines[i]) << c.what;
    }
}

}  // namespace
