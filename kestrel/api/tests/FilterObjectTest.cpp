// Bitmap filter objects from script: their properties' conversions and clamps, clone, and
// applyFilter and generateFilterRect against the same native filter run directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentMovie.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/filters/BitmapDataFilter.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/ShadowFilter.h"

using namespace kestrel_api_test;
using namespace kestrel_api_test::bitmap_script;

namespace {

std::string Filter(int reg, const char* cls, const std::string& arguments = "", int count = 0)
{
    return Store(reg, Construct((std::string("\"kestrel.filters\"::") + cls).c_str(), arguments, count));
}

TEST(FilterObject, PropertiesConvertAndClamp)
{
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        {"blur defaults", Filter(1, "BlurFilter") + Trace(Get(1, "blurX")) + Trace(Get(1, "blurY")) + Trace(Get(1, "quality")),
         {"4", "4", "1"}},
        {"blur and quality clamps",
         Filter(1, "BlurFilter", Num(300) + Num(-3) + Int(20), 3) + Trace(Get(1, "blurX")) + Trace(Get(1, "blurY")) +
             Trace(Get(1, "quality")) + Set(1, "quality", Int(-1)) + Trace(Get(1, "quality")),
         {"255", "0", "15", "0"}},
        {"angles keep the dividend's sign",
         Filter(1, "DropShadowFilter") + Trace(Get(1, "angle")) + Set(1, "angle", Num(450)) + Trace(Get(1, "angle")) +
             Set(1, "angle", Num(-45)) + Trace(Get(1, "angle")),
         {"45", "90", "-45"}},
        {"alpha is a byte",
         Filter(1, "DropShadowFilter") + Set(1, "alpha", Num(2)) + Trace(Get(1, "alpha")) + Set(1, "alpha", Num(0.5)) +
             Trace(Get(1, "alpha")) + Set(1, "alpha", Num(-1)) + Trace(Get(1, "alpha")),
         {"1", "0.4980392156862745", "0"}},
        {"strength is 8.8 fixed point up to 255",
         Filter(1, "DropShadowFilter") + Set(1, "strength", Num(300)) + Trace(Get(1, "strength")) +
             Set(1, "strength", Num(1.5)) + Trace(Get(1, "strength")) + Set(1, "strength", Num(-2)) +
             Trace(Get(1, "strength")),
         {"255", "1.5", "0"}},
        {"colour keeps the alpha",
         Filter(1, "DropShadowFilter") + Set(1, "alpha", Num(0.5)) + Set(1, "color", Uint(0x12345678)) +
             Trace(Hex(Get(1, "color"))) + Trace(Get(1, "alpha")),
         {"345678", "0.4980392156862745"}},
        {"hideObject is the negation of showing the source",
         Filter(1, "DropShadowFilter", Num(4) + Num(45) + Uint(0) + Num(1) + Num(4) + Num(4) + Num(1) + Int(1) +
                                           Bool(false) + Bool(true) + Bool(true), 11) +
             Trace(Get(1, "hideObject")) + Trace(Get(1, "knockout")) + Trace(Get(1, "inner")),
         {"true", "true", "false"}},
        {"glow defaults", Filter(1, "GlowFilter") + Trace(Hex(Get(1, "color"))) + Trace(Get(1, "blurX")) +
                              Trace(Get(1, "strength")),
         {"ff0000", "6", "2"}},
        {"clones are equal and their own",
         Filter(1, "GlowFilter", Uint(0x00FF00) + Num(0.5) + Num(10) + Num(12) + Num(3), 5) +
             Store(2, Call(1, "clone", "", 0)) + Set(1, "blurX", Num(1)) + Trace(Hex(Get(2, "color"))) +
             Trace(Get(2, "blurX")) + Trace(Get(2, "blurY")) + Trace(Get(2, "strength")) +
             Filter(3, "BlurFilter", Num(7) + Num(8) + Int(3), 3) + Store(3, Call(3, "clone", "", 0)) +
             Trace(Get(3, "blurY")) + Trace(Get(3, "quality")),
         {"ff00", "10", "12", "3", "8", "3"}},
        {"the colour matrix starts as the identity",
         Filter(1, "ColorMatrixFilter") + Trace(Get(1, "matrix")), {"1,0,0,0,0,0,1,0,0,0,0,0,1,0,0,0,0,0,1,0"}},
        {"a short matrix leaves zeros",
         Filter(1, "ColorMatrixFilter", Num(2) + Num(0.5) + "        newarray 2\n", 1) + Trace(Get(1, "matrix")),
         {"2,0.5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"}},
        {"a null matrix", Filter(1, "ColorMatrixFilter") + Set(1, "matrix", Null()),
         {"TypeError: Error #2007: Parameter matrix must be non-null."}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = Play(c.body);
        if (lines.size() > c.lines.size() && c.lines.size() == 1 && c.lines[0].rfind("TypeError", 0) == 0)
            lines.resize(1); // the error's stack follows
        EXPECT_EQ(lines, c.lines) << c.what << "\n" << Joined(lines);
    }
}

TEST(FilterObject, ApplyFilterMatchesTheNativeFilter)
{
    // A 20 x 20 transparent bitmap with an opaque 4 x 4 square in the middle, blurred from
    // script into a second bitmap; the native blur runs on the same pixels here.
    const int kSize = 20;
    std::string body = New(1, kSize, kSize, true, 0) + Void(1, "fillRect", Rect(8, 8, 4, 4) + Uint(0xFFFF8000), 2) +
                       New(2, kSize, kSize, true, 0) + Filter(3, "BlurFilter", Num(6) + Num(3) + Int(2), 3) +
                       Void(2, "applyFilter", "        getlocal1\n" + Rect(0, 0, kSize, kSize) + Pt(0, 0) +
                                                  "        getlocal3\n", 4);
    for (int x = 0; x < kSize; ++x)
        body += Trace(Hex(Call(2, "getPixel32", Int(x) + Int(10), 2)));
    for (int y = 0; y < kSize; ++y)
        body += Trace(Hex(Call(2, "getPixel32", Int(10) + Int(y), 2)));
    body += Store(4, Call(2, "generateFilterRect", Rect(8, 8, 4, 4) + "        getlocal3\n", 2)) + TraceRect(4);
    std::vector<std::string> lines = Play(body);
    ASSERT_EQ(lines.size(), size_t(2 * kSize + 1)) << Joined(lines);

    BitmapDataHost host;
    auto* source = new BitmapDataCore(&host, kSize, kSize, true, 0);
    auto* target = new BitmapDataCore(&host, kSize, kSize, true, 0);
    for (int y = 8; y < 12; ++y)
        for (int x = 8; x < 12; ++x)
            source->SetPixel32(x, y, 0xFFFF8000);
    NativeBlurFilter blur;
    blur.blurX = 6;
    blur.blurY = 3;
    blur.quality = 2;
    SRECT changed;
    ASSERT_EQ(ApplyFilterToBitmapData(target, source, SRECT::Make(0, kSize, 0, kSize), SPOINT{0, 0}, blur, &changed),
              ApplyFilterResult::kApplied);
    auto hex = [](uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", v);
        return std::string(text);
    };
    int nonZero = 0;
    for (int x = 0; x < kSize; ++x) {
        EXPECT_EQ(lines[size_t(x)], hex(target->GetPixel32(x, 10))) << "row 10, x " << x;
        nonZero += target->GetPixel32(x, 10) != 0;
    }
    for (int y = 0; y < kSize; ++y)
        EXPECT_EQ(lines[size_t(kSize + y)], hex(target->GetPixel32(10, y))) << "column 10, y " << y;
    // The blur spread the square: more of the row is covered than the square itself.
    EXPECT_GT(nonZero, 4);
    const SRECT r = GenerateFilterRect(target, SRECT::Make(8, 12, 8, 12), blur);
    EXPECT_EQ(lines.back(), std::to_string(r.xmin) + " " + std::to_string(r.ymin) + " " +
                                std::to_string(r.xmax - r.xmin) + " " + std::to_string(r.ymax - r.ymin));
    source->RemoveUser(nullptr);
    target->RemoveUser(nullptr);
}

TEST(FilterObject, ApplyFilterErrors)
{
    struct Case {
        const char* what;
        std::string body;
        const char* firstLine;
    } cases[] = {
        {"no filter",
         New(1, 4, 4) + Void(1, "applyFilter", "        getlocal1\n" + Rect(0, 0, 4, 4) + Pt(0, 0) + Null(), 4),
         "TypeError: Error #2007: Parameter filterObject must be non-null."},
        {"a disposed source",
         New(1, 4, 4) + New(2, 4, 4) + Void(2, "dispose", "", 0) + Filter(3, "BlurFilter") +
             Void(1, "applyFilter", "        getlocal2\n" + Rect(0, 0, 4, 4) + Pt(0, 0) + "        getlocal3\n", 4),
         "ArgumentError: Error #2015: Invalid BitmapData."},
        {"a colour matrix swaps red and blue",
         New(1, 2, 2, false, 0xFFFF0000) +
             Filter(3, "ColorMatrixFilter",
                    Num(0) + Num(0) + Num(1) + Num(0) + Num(0) + Num(0) + Num(1) + Num(0) + Num(0) + Num(0) + Num(1) +
                        Num(0) + Num(0) + Num(0) + Num(0) + Num(0) + Num(0) + Num(0) + Num(1) + Num(0) +
                        "        newarray 20\n",
                    1) +
             Void(1, "applyFilter", "        getlocal1\n" + Rect(0, 0, 2, 2) + Pt(0, 0) + "        getlocal3\n", 4) +
             Trace(Hex(Call(1, "getPixel32", Int(1) + Int(1), 2))),
         "ff0000ff"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = Play(c.body);
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines[0], c.firstLine) << c.what << "\n" << Joined(lines);
    }
}

} // namespace

namespace {

// Element `index` of the array in the local, into local `to`.
std::string Element(int reg, int index, int to)
{
    return Store(to, Local("getlocal", reg) + Int(index) + "        getproperty MultinameL([PackageNamespace(\"\")])\n");
}

std::string Lines(const std::string& body) { return Joined(Play(body)); }

TEST(FilterObject, DisplayObjectFiltersAreCopiedBothWays)
{
    const std::string shape = Store(1, Construct("\"kestrel.display\"::Shape", "", 0));
    const std::string blurAndGlow =
        Filter(2, "BlurFilter", Num(8) + Num(2) + Int(1), 3) + Filter(3, "GlowFilter") +
        Set(1, "filters", Local("getlocal", 2) + Local("getlocal", 3) + "        newarray 2\n");
    struct Case {
        const char* what;
        std::string body;
        std::string lines;
    } cases[] = {
        {"none at first", shape + Trace(Get(1, "filters") + "        getproperty length\n"), "0\n"},
        {"set and read back in order",
         shape + blurAndGlow + Store(4, Get(1, "filters")) + Trace(Get(4, "length")) + Element(4, 0, 5) +
             Trace(Get(5, "blurX")) + Trace(Get(5, "blurY")) + Element(4, 1, 6) + Trace(Get(6, "strength")),
         "2\n8\n2\n2\n"},
        {"the objects set are copied",
         shape + blurAndGlow + Set(2, "blurX", Num(30)) + Store(4, Get(1, "filters")) + Element(4, 0, 5) +
             Trace(Get(5, "blurX")),
         "8\n"},
        {"the objects read are copies",
         shape + blurAndGlow + Store(4, Get(1, "filters")) + Element(4, 0, 5) + Set(5, "blurX", Num(30)) +
             Store(4, Get(1, "filters")) + Element(4, 0, 5) + Trace(Get(5, "blurX")),
         "8\n"},
        {"null clears them",
         shape + blurAndGlow + Set(1, "filters", Null()) + Trace(Get(1, "filters") + "        getproperty length\n"),
         "0\n"},
        {"an element that is no filter is refused",
         shape + blurAndGlow + Set(1, "filters", Local("getlocal", 2) + Int(1) + "        newarray 2\n"),
         "ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type Filter.\n"},
    };
    for (const Case& c : cases) {
        const std::string got = Lines(c.body);
        EXPECT_EQ(got.substr(0, c.lines.size()), c.lines) << c.what << "\n" << got;
    }
}

} // namespace
