// Shaders from script: the data a Shader's byte code gives, the checks of its inputs and
// outputs, and a ShaderFilter that changes what the stage shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/PlatformTime.h"
#include "host/TSafeThread.h"
#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentMovie.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/tests/ShaderByteCodeBuilder.h"

using namespace kestrel_api_test;
using namespace kestrel_api_test::bitmap_script;
using namespace shaderbytes;

namespace {

// In pixels. ShaderFrame multiplies both by 20 for the camera's source rectangle, so 550 by 400
// becomes 11000 by 8000 there.
constexpr int32_t kShaderStageWidth = 550, kShaderStageHeight = 400;  // the test movies' stage

// A ByteArray holding `bytes`, in the local.
std::string Bytes(int reg, const std::vector<uint8_t>& bytes) {
    // Emits one writeByte call per byte, so the script grows with the kernel. Whatever the local
    // held before is replaced.
    std::string s = Store(reg, Construct("\"kestrel.utils\"::ByteArray", "", 0));
    for (uint8_t b : bytes) s += Void(reg, "writeByte", Int(b), 1);
    return s;
}

// A Shader made from `bytes` in local `reg` (local 9 holds the bytes).
std::string NewShader(int reg, const std::vector<uint8_t>& bytes) {
    // Local 9 is overwritten by every call, so a body that makes two shaders keeps just the second
    // one's bytes there, and a test must not hold a value of its own in it.
    return Bytes(9, bytes) + Store(reg, Construct("\"kestrel.display\"::Shader", Local("getlocal", 9), 1));
}

// The value of the data's property, as `data.name.property`.
std::string DataOf(int reg, const char* name) { return Get(reg, "data") + "        getproperty " + name + "\n"; }

// Cuts the stack off the end of a script's output but keeps what was traced before the error:
// "full", "ArgumentError: ...", "at ..." becomes the first two lines. Output whose last line holds
// no "at " comes back unchanged, so the function can be applied to scripts that succeed as well.
std::vector<std::string> FirstLine(std::vector<std::string> lines) {
    // An uncaught error's stack follows its first line.
    if (lines.size() > 1 && lines.back().find("at ") != std::string::npos) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find("Error") != std::string::npos) {
                // The error's own line stays as the last one, which is why the tables of cases can
                // compare `lines.back()`.
                lines.resize(i + 1);
                break;
            }
    }
    return lines;
}

TEST(ShaderObject, TheDataShowsTheKernel) {
    // The traces below and the expected list run in step, one line for each trace, and the error
    // comes last. A trace added in the middle needs its expected value at the same place.
    std::string body = NewShader(1, TintKernel());
    // The byte code was read through to its end.
    body += Trace(Get(9, "position"));
    body += Trace(DataOf(1, "name")) + Trace(DataOf(1, "vendor")) + Trace(DataOf(1, "namespaceVersion"));
    body += Trace(DataOf(1, "tint") + "        getproperty type\n");
    body += Trace(DataOf(1, "tint") + "        getproperty index\n");
    // The script has not assigned a tint yet, so `value` reads the same four ones as
    // `defaultValue`.
    body += Trace(DataOf(1, "tint") + "        getproperty value\n");
    body += Trace(DataOf(1, "tint") + "        getproperty defaultValue\n");
    body += Trace(DataOf(1, "tint") + "        getproperty description\n");
    body += Trace(DataOf(1, "src") + "        getproperty index\n");
    body += Trace(DataOf(1, "src") + "        getproperty channels\n");
    body += Trace(Get(1, "precisionHint")) + Set(1, "precisionHint", Str("fast")) + Trace(Get(1, "precisionHint"));
    // A Shader constructed without byte code is allowed and has null data; it is its later use
    // that fails, as the error tests show.
    body += Store(2, Construct("\"kestrel.display\"::Shader", "", 0)) + Trace(Get(2, "data"));
    // The hint is matched with its case: "fast" was accepted above and "Fast" is refused. This has
    // to stay the last statement, because the uncaught error ends the script.
    body += Set(1, "precisionHint", Str("Fast"));
    const std::vector<std::string> expected = {
        std::to_string(TintKernel().size()), "Tint", "Kestrel tests", "3", "float4", "0", "1,1,1,1", "1,1,1,1", "colour factor", "0", "4", "full", "fast",
        "null", "ArgumentError: Error #2004: One of the parameters is invalid."};
    const std::vector<std::string> lines = Play(body);
    EXPECT_EQ(FirstLine(lines), expected) << Joined(lines);
}

// The tint kernel with a second texture input, "extra", that it also samples.
std::vector<uint8_t> TwoInputKernel() {
    // The extra input takes index 1, after the tint kernel's own, and the last argument of the
    // sampling code picks that index. The sample goes to register 3. The tests bind nothing to
    // "src", as the filter supplies that input itself, so the errors they see are about "extra".
    ShaderBytes b;
    b.Raw(TintKernel()).Texture(1, 4, "extra").Code(kNearest, 3, kXYZW, 0, 2, Swz(0, 1, 0, 0), 0, 1);
    return b.bytes;
}

TEST(ShaderObject, ByteCodeAndUseErrors) {
    // Applying a shader filter to a small bitmap, the shader in local 1.
    const std::string apply = New(5, 4, 4) + Void(5, "applyFilter",
                                                   Local("getlocal", 5) + Rect(0, 0, 4, 4) + Pt(0, 0) +
                                                       Construct("\"kestrel.filters\"::ShaderFilter",
                                                                 Local("getlocal", 1), 1),
                                                   4);
    // Local 1's input "extra" bound to a ByteArray of `size` bytes, `w` by `h`.
    auto extra = [](int size, int w, int h) {
        // Needs the shader in local 1 already and uses locals 6 and 7. The input has four channels
        // of four-byte floats, so a 1 by 1 image takes 1 * 1 * 4 * 4 = 16 bytes: 15 is one short
        // and 16 is just enough.
        std::string s = Bytes(6, std::vector<uint8_t>(size_t(size), 0));
        s += Store(7, DataOf(1, "extra"));
        s += Set(7, "input", Local("getlocal", 6)) + Set(7, "width", Int(w)) + Set(7, "height", Int(h));
        return s;
    };
    // A sound kernel apart from its output of three channels. The Shader can be constructed from
    // it, and the refusal comes when a filter is applied; generateFilterRect still answers with
    // the area.
    ShaderBytes three;
    three.OutCoord(0).Texture(0, 4, "src").Output(1, kFloat3, kXYZ).Code(kNearest, 1, kXYZ, 0, 2, Swz(0, 1));
    // `what` names the case in a failure message, `body` is the script and `line` is the last line
    // it must trace. The case 8193 wide has just 16 bytes, far too few for that width, and still
    // reports the size, so the limit is tested before the amount of data.
    struct Case {
        const char* what;
        std::string body;
        std::string line;
    } cases[] = {
        {"invalid byte code", NewShader(1, ShaderBytes().Output(1).Raw(std::vector<uint8_t>(8, 0)).bytes),
         "ArgumentError: Error #2004: One of the parameters is invalid."},
        {"byte code cut short", NewShader(1, ShaderBytes().Output(1).Raw({0x01, 0x02}).bytes),
         "EOFError: Error #2030: End of file was encountered."},
        {"a filter of a shader without byte code",
         Store(1, Construct("\"kestrel.display\"::Shader", "", 0)) +
             Store(2, Construct("\"kestrel.filters\"::ShaderFilter", Local("getlocal", 1), 1)),
         "ArgumentError: Error #2171: The Shader object contains no byte code to execute."},
        {"a null shader", Store(2, Construct("\"kestrel.filters\"::ShaderFilter", "", 0)) + Set(2, "shader", Null()),
         "TypeError: Error #2007: Parameter shader must be non-null."},
        {"a negative extension",
         NewShader(1, TintKernel()) + Store(2, Construct("\"kestrel.filters\"::ShaderFilter", Local("getlocal", 1), 1)) +
             Set(2, "leftExtension", Int(-1)),
         "RangeError: Error #2006: The supplied index is out of bounds."},
        {"a three-channel output for a filter", NewShader(1, three.bytes) + apply,
         "ArgumentError: Error #2162: The Shader output type is not compatible for this operation."},
        {"the area of a filter whose shader would be refused", NewShader(1, three.bytes) + New(5, 4, 4) +
             Trace(Call(5, "generateFilterRect",
                        Rect(0, 0, 4, 4) + Construct("\"kestrel.filters\"::ShaderFilter", Local("getlocal", 1), 1), 2)),
         "(x=0, y=0, w=4, h=4)"},
        {"an unbound input", NewShader(1, TwoInputKernel()) + apply,
         "ArgumentError: Error #2164: The Shader input extra is missing or an unsupported type."},
        {"too few bytes for the input", NewShader(1, TwoInputKernel()) + extra(15, 1, 1) + apply,
         "ArgumentError: Error #2165: The Shader input extra does not have enough data."},
        {"an input without width", NewShader(1, TwoInputKernel()) + extra(16, 0, 1) + apply,
         "ArgumentError: Error #2166: The Shader input extra lacks valid dimensions."},
        {"an input too wide", NewShader(1, TwoInputKernel()) + extra(16, 8193, 1) + apply,
         "ArgumentError: Error #2177: The Shader input extra is too large."},
        {"enough bytes", NewShader(1, TwoInputKernel()) + extra(16, 1, 1) + apply + Trace(Str("applied")), "applied"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = FirstLine(Play(c.body));
        // back() on an empty vector is undefined, so a script that traced nothing has to end the
        // test here.
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.back(), c.line) << c.what << "\n" << Joined(lines);
    }
    // Binding an input to something else than an image or numbers.
    std::vector<std::string> lines = FirstLine(
        Play(NewShader(1, TintKernel()) + Store(7, DataOf(1, "src")) + Set(7, "input", Str("pixels"))));
    // A string is refused when it is assigned to `input`, before any filter uses the shader.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ArgumentError: Error #2004: One of the parameters is invalid.");
}

// The stage of the movie drawn once, as 0xAARRGGBB pixels.
std::vector<uint32_t> ShaderFrame(Movie& m) {
    // Returns an empty vector when the canvas cannot be created or locked. Callers therefore
    // assert the size, 550 * 400 = 220000 pixels, before they index into the frame.
    CGBitmapCanvas canvas(nullptr, kShaderStageWidth, kShaderStageHeight, kCanvasPremultiplied32, 0);
    if (!canvas.CreateBacking()) return {};
    StageRenderer r(&m.host);
    r.SetCanvas(&canvas);
    // The first rectangle is the stage in twentieths of a pixel and the second the canvas in
    // pixels, so one stage pixel falls on one canvas pixel. The tests rely on this when they look
    // up script coordinates directly in the frame.
    r.SetStageCamera(SRECT::Make(0, kShaderStageWidth * 20, 0, kShaderStageHeight * 20),
                     SRECT::Make(0, kShaderStageWidth, 0, kShaderStageHeight), 2, StageRenderer::kExactFit);
    r.UpdateScreen();
    if (!canvas.LockBits(nullptr)) return {};
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < kShaderStageHeight; ++y) {
        // Rows are found by the canvas's own row length, which may be larger than 550 * 4 bytes,
        // and copied without any padding. In the result, pixel (x, y) is at y * 550 + x.
        const auto* row = reinterpret_cast<const uint32_t*>(canvas.GetBits() + size_t(y) * size_t(canvas.GetRowBytes()));
        pixels.insert(pixels.end(), row, row + kShaderStageWidth);
    }
    canvas.UnlockBits(true);
    return pixels;
}

TEST(ShaderObject, AShaderFilterTintsWhatTheStageShows) {
    // Two squares of 0xC86432: the first filtered by the tint kernel with tint (0.5, 1, 0, 1),
    // which halves red and drops blue; the second as drawn.
    auto square = [](int reg, int x) {
        // The rectangle spans x to x + 20 and 10 to 30 down. With x at 10 and 50, the points (20,
        // 20) and (60, 20) lie well inside, away from the edges.
        return Shape(reg) + Get(reg, "graphics") + Uint(0xC86432) + "        callpropvoid beginFill, 1\n" +
               Get(reg, "graphics") + bitmap_script::Num(x) + bitmap_script::Num(10) + bitmap_script::Num(20) + bitmap_script::Num(20) + "        callpropvoid drawRect, 4\n";
    };
    std::string body = NewShader(1, TintKernel());
    // The parameter's value is replaced by a whole new array of four numbers, one for each channel
    // of the float4.
    body += Store(2, DataOf(1, "tint")) + Set(2, "value", bitmap_script::Num(0.5) + bitmap_script::Num(1) + bitmap_script::Num(0) + bitmap_script::Num(1) + "        newarray 4\n");
    body += square(3, 10) + square(4, 50);
    // The tint is set before the filter reaches `filters`; the assignment there is the moment that
    // fixes what is shown.
    body += Store(5, Construct("\"kestrel.filters\"::ShaderFilter", Local("getlocal", 1), 1));
    body += Set(3, "filters", Local("getlocal", 5) + "        newarray 1\n");
    // Changes after the filters were set do not reach the shown copy.
    body += Set(2, "value", bitmap_script::Num(0) + bitmap_script::Num(0) + bitmap_script::Num(0) + bitmap_script::Num(1) + "        newarray 4\n");
    body += Trace(Get(3, "filters") + "        getproperty length\n");
    MovieSpec spec;
    spec.source = DocumentSource(body);
    Movie m(BuildMovie(spec));
    EXPECT_EQ(m.lines, std::vector<std::string>{"1"}) << Joined(m.lines);
    const std::vector<uint32_t> frame = ShaderFrame(m);
    ASSERT_EQ(frame.size(), size_t(kShaderStageWidth) * kShaderStageHeight);
    auto at = [&](int x, int y) { return frame[size_t(y) * kShaderStageWidth + size_t(x)]; };
    // Red is 0xC8 = 200, halved to 100 = 0x64. Green 0x64 is multiplied by 1 and stays, and blue
    // 0x32 is multiplied by 0. Had the later change of the tint reached the shown filter, the
    // square would be black.
    EXPECT_EQ(0xFF646400u, at(20, 20));
    EXPECT_EQ(0xFFC86432u, at(60, 20));
    EXPECT_EQ(0xFFFFFFFFu, at(20, 35));  // the stage beyond the square
}

// A filter read back from `filters` runs the shader it was given, which stays alive with the
// display object alone, and another object given the read-back filter shows it too.
TEST(ShaderObject, AShaderFilterReadBackHasItsShader) {
    // Reads `filters` of local 3 afresh and takes its element 0. The index is pushed on the stack
    // and looked up by a name resolved at run time.
    const std::string first = Get(3, "filters") +
                              "        pushbyte 0\n"
                              "        getproperty MultinameL([PackageNamespace(\"\")])\n";
    const std::string gc = "        getlex \"kestrel.system\"::System\n        callpropvoid gc, 0\n";
    auto square = [](int reg, int x) {
        return Shape(reg) + Get(reg, "graphics") + Uint(0xC86432) + "        callpropvoid beginFill, 1\n" +
               Get(reg, "graphics") + bitmap_script::Num(x) + bitmap_script::Num(10) + bitmap_script::Num(20) +
               bitmap_script::Num(20) + "        callpropvoid drawRect, 4\n";
    };
    std::string body = NewShader(1, TintKernel());
    body += Store(2, DataOf(1, "tint")) + Set(2, "value",
                                              bitmap_script::Num(0.5) + bitmap_script::Num(1) + bitmap_script::Num(0) +
                                                  bitmap_script::Num(1) + "        newarray 4\n");
    body += square(3, 10) + square(4, 50);
    // The filter is built in place and kept in no local, unlike in the test above, so clearing
    // locals 1 and 2 later really leaves the display object as the shader's holder.
    body += Set(3, "filters",
                Construct("\"kestrel.filters\"::ShaderFilter", Local("getlocal", 1), 1) + "        newarray 1\n");
    // The comparison with local 1 has to come before that local is cleared. Strict equality shows
    // that the filter gives back the same Shader object, not one with equal contents.
    body += Trace(first + "        getproperty shader\n" + Local("getlocal", 1) + "        strictequals\n");
    // Nothing but the display object holds the shader now.
    body += "        pushnull\n" + Local("setlocal", 1) + "        pushnull\n" + Local("setlocal", 2) + gc + gc;
    // Reaching the kernel's name after two collections shows that both the shader and its data
    // survived. Local 9 still holds the byte code, but that is a ByteArray and cannot stand in for
    // the Shader.
    body += Trace(first + "        getproperty shader\n        getproperty data\n        getproperty name\n");
    body += Set(4, "filters", Get(3, "filters"));
    // Compares the shader seen through object 4 with the one seen through object 3, since no local
    // refers to it any more.
    body += Trace(Get(4, "filters") +
                  "        pushbyte 0\n        getproperty MultinameL([PackageNamespace(\"\")])\n"
                  "        getproperty shader\n" +
                  first + "        getproperty shader\n        strictequals\n");
    MovieSpec spec;
    spec.source = DocumentSource(body);
    Movie m(BuildMovie(spec));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"true", "Tint", "true"})) << Joined(m.lines);
    const std::vector<uint32_t> frame = ShaderFrame(m);
    ASSERT_EQ(frame.size(), size_t(kShaderStageWidth) * kShaderStageHeight);
    auto at = [&](int x, int y) { return frame[size_t(y) * kShaderStageWidth + size_t(x)]; };
    EXPECT_EQ(0xFF646400u, at(20, 20));
    // The second square has the tint of 0.5, 1, 0, 1 as well, so the parameter values travel with
    // the shader through the read-back, and the kernel's default of four ones is not what is
    // drawn.
    EXPECT_EQ(0xFF646400u, at(60, 20));
}

}  // namespace

namespace {

// Outputs the float4 parameter "colour" (default 0.25, 0.5, 0.75, 1) everywhere.
std::vector<uint8_t> ColourKernel(uint8_t outputType = kFloat4) {
    // Register 0 takes the coordinate, register 1 is the output and register 2 the parameter. With
    // kFloat3 the output mask and the number of components moved both drop to three, and they must
    // change together. That variant serves the cases in which a fill is accepted but a blend is
    // refused.
    ShaderBytes b;
    b.OutCoord(0).Output(1, outputType, outputType == kFloat4 ? kXYZW : kXYZ);
    b.Param(kIn, kFloat4, 2, kXYZW, "colour").ParamFloats(kFloat4, "defaultValue", {0.25f, 0.5f, 0.75f, 1});
    b.Code(kMove, 1, outputType == kFloat4 ? kXYZW : kXYZ, 2, outputType == kFloat4 ? 4 : 3);
    return b.bytes;
}

// The mean of what lies below (input 0) and the object (input 1).
std::vector<uint8_t> MeanBlendKernel() {
    // Samples the two inputs into registers 1 and 2, adds the second to the first, then multiplies
    // by the 0.5 held in register 3. The sum exceeds 1 on the way, for example 1 + 1 = 2 for red
    // over white, and the product brings it back to 1.
    ShaderBytes b;
    b.OutCoord(0).Texture(0, 4, "background").Texture(1, 4, "foreground").Output(1);
    b.Code(kNearest, 1, kXYZW, 0, 2, Swz(0, 1, 0, 0), 0, 0).Code(kNearest, 2, kXYZW, 0, 2, Swz(0, 1, 0, 0), 0, 1);
    b.Code(kAdd, 1, kXYZW, 2, 4).Const(3, kXYZW, 0.5f).Code(kMul, 1, kXYZW, 3, 4);
    return b.bytes;
}

// `fill` is script that runs between making the shape and drawing it, so it must address the same
// local `reg` and leave nothing on the stack. The rectangle covers x to x + 20 and 10 to 30 down.
std::string Square(int reg, int x, const std::string& fill) {
    return Shape(reg) + fill + Get(reg, "graphics") + bitmap_script::Num(x) + bitmap_script::Num(10) +
           bitmap_script::Num(20) + bitmap_script::Num(20) + "        callpropvoid drawRect, 4\n";
}

std::string SolidFill(int reg, uint32_t rgb) {
    return Get(reg, "graphics") + Uint(rgb) + "        callpropvoid beginFill, 1\n";
}

// The lines are copied before the stage is drawn, so they hold what the script traced while the
// movie loaded. The movie is gone on return; the pixels are a copy.
std::vector<uint32_t> Drawn(const std::string& body, std::vector<std::string>* lines) {
    MovieSpec spec;
    spec.source = DocumentSource(body);
    Movie m(BuildMovie(spec));
    *lines = m.lines;
    return ShaderFrame(m);
}

TEST(ShaderObject, ShaderFillsAndBlendShadersDraw) {
    std::string body = NewShader(1, ColourKernel());
    body += Square(3, 10, Get(3, "graphics") + Local("getlocal", 1) + "        callpropvoid beginShaderFill, 1\n");
    // The same fill as drawing data.
    const std::string data = "        getlex \"__AS3__.vec\"::Vector\n        getlex \"kestrel.display\"::IGraphicsData\n"
                             "        applytype 1\n        construct 0\n        dup\n        pushbyte 0\n" +
                             Construct("\"kestrel.display\"::GraphicsShaderFill", Local("getlocal", 1), 1) +
                             "        setproperty MultinameL([PackageNamespace(\"\")])\n";
    // In the drawing data, setproperty uses up one reference to the vector, and the one left by
    // dup becomes the argument of drawGraphicsData. Without the dup the call would have no
    // argument on the stack.
    body += Square(5, 90, Get(5, "graphics") + data + "        callpropvoid drawGraphicsData, 1\n");
    body += NewShader(2, MeanBlendKernel());
    body += Square(4, 50, SolidFill(4, 0xFF0000)) + Set(4, "blendShader", Local("getlocal", 2));
    // Nothing sets blendMode in this script: assigning blendShader is what turns it to "shader".
    body += Trace(Get(4, "blendMode"));
    std::vector<std::string> lines;
    const std::vector<uint32_t> frame = Drawn(body, &lines);
    EXPECT_EQ(lines, std::vector<std::string>{"shader"}) << Joined(lines);
    ASSERT_EQ(frame.size(), size_t(kShaderStageWidth) * kShaderStageHeight);
    auto at = [&](int x, int y) { return frame[size_t(y) * kShaderStageWidth + size_t(x)]; };
    // The default colour in bytes: 0.25 * 255 = 63.75 gives 0x40, 0.5 * 255 = 127.5 gives 0x80,
    // 0.75 * 255 = 191.25 gives 0xBF, and the alpha of 1 gives 0xFF.
    EXPECT_EQ(0xFF4080BFu, at(20, 20));  // the shader's colour
    EXPECT_EQ(0xFFFFFFFFu, at(35, 20));  // beside the fill
    EXPECT_EQ(0xFF4080BFu, at(100, 20));
    // Red over the white stage, half and half.
    const uint32_t mean = at(60, 20);
    // Alpha and red are full in both layers, so their mean is exactly 0xFF. Green and blue are
    // (255 + 0) / 2 = 127.5, which may round either way, hence the tolerance of 1 below.
    EXPECT_EQ(0xFFFF0000u, mean & 0xFFFF0000u) << std::hex << mean;
    EXPECT_NEAR(double((mean >> 8) & 0xFF), 128.0, 1.0) << std::hex << mean;
    EXPECT_NEAR(double(mean & 0xFF), 128.0, 1.0) << std::hex << mean;
}

// A blend shader reads the inputs a script bound beyond the two the renderer gives, and its
// parameters: here the colour of a one-pixel image times a gain.
TEST(ShaderObject, ABlendShaderReadsItsOtherInputs) {
    ShaderBytes b;
    b.OutCoord(0).Texture(0, 4, "background").Texture(1, 4, "foreground").Texture(2, 4, "overlay").Output(1);
    b.Param(kIn, kFloat4, 2, kXYZW, "gain").ParamFloats(kFloat4, "defaultValue", {1, 1, 1, 1});
    // The constant (0.5, 0.5) is the centre of the one-pixel overlay, so every output pixel reads
    // that same colour wherever it lies. The background and foreground are declared, as a blend
    // needs them, but not sampled.
    b.Const(3, kXY, 0.5f).Code(kNearest, 1, kXYZW, 3, 2, Swz(0, 1, 0, 0), 0, 2).Code(kMul, 1, kXYZW, 2, 4);
    std::string body = NewShader(1, b.bytes) + New(2, 1, 1, true, 0xFF4080C0);
    // The script binds input 2 alone and leaves the first two to the renderer. Both this binding
    // and the gain must be in place before blendShader is assigned.
    body += Store(6, DataOf(1, "overlay")) + Set(6, "input", Local("getlocal", 2));
    body += Store(7, DataOf(1, "gain")) + Set(7, "value",
                                              bitmap_script::Num(0.5) + bitmap_script::Num(1) + bitmap_script::Num(1) +
                                                  bitmap_script::Num(1) + "        newarray 4\n");
    body += Square(4, 50, SolidFill(4, 0xFF0000)) + Set(4, "blendShader", Local("getlocal", 1));
    // Later changes do not reach the shown blend.
    body += Set(7, "value",
                bitmap_script::Num(0) + bitmap_script::Num(0) + bitmap_script::Num(0) + bitmap_script::Num(1) +
                    "        newarray 4\n");
    std::vector<std::string> lines;
    const std::vector<uint32_t> frame = Drawn(body, &lines);
    // An empty list means that no script error was traced, so a wrong pixel below points at the
    // drawing.
    EXPECT_TRUE(lines.empty()) << Joined(lines);
    ASSERT_EQ(frame.size(), size_t(kShaderStageWidth) * kShaderStageHeight);
    const uint32_t blended = frame[size_t(20) * kShaderStageWidth + 60];
    EXPECT_EQ(blended >> 24, 0xFFu) << std::hex << blended;
    // The overlay 0x4080C0 times the gain: red 64 * 0.5 = 32, green 128 * 1 and blue 192 * 1. The
    // object's own red would give 255, and the gain assigned afterwards would give 0 in all three.
    EXPECT_NEAR(double((blended >> 16) & 0xFF), 32.0, 1.0) << std::hex << blended;
    EXPECT_NEAR(double((blended >> 8) & 0xFF), 128.0, 1.0) << std::hex << blended;
    EXPECT_NEAR(double(blended & 0xFF), 192.0, 1.0) << std::hex << blended;
}

TEST(ShaderObject, ShaderFillAndBlendErrors) {
    // Valid as byte code, but it declares just one texture input, while a blend has to take in
    // both the background and the object.
    ShaderBytes oneInput;
    oneInput.OutCoord(0).Texture(0, 4, "background").Output(1).Code(kNearest, 1, kXYZW, 0, 2, Swz(0, 1), 0, 0);
    // Both errors and successes are judged by the last line. The same three-channel kernel passes
    // as a fill and is refused as a blend shader. A blend shader without byte code reports its
    // null `data`, where a fill or line style reports the missing byte code.
    struct Case {
        const char* what;
        std::string body;
        std::string line;
    } cases[] = {
        {"a null fill shader", Shape(3) + Get(3, "graphics") + Null() + "        callpropvoid beginShaderFill, 1\n",
         "TypeError: Error #2007: Parameter shader must be non-null."},
        {"a fill of a shader without byte code",
         Store(1, Construct("\"kestrel.display\"::Shader", "", 0)) + Shape(3) + Get(3, "graphics") +
             Local("getlocal", 1) + "        callpropvoid lineShaderStyle, 1\n",
         "ArgumentError: Error #2171: The Shader object contains no byte code to execute."},
        {"a three-channel fill passes",
         NewShader(1, ColourKernel(kFloat3)) + Shape(3) + Get(3, "graphics") + Local("getlocal", 1) +
             "        callpropvoid beginShaderFill, 1\n" + Trace(Str("filled")),
         "filled"},
        {"a null blend shader", Shape(3) + Set(3, "blendShader", Null()),
         "TypeError: Error #2007: Parameter blendShader must be non-null."},
        {"a blend shader without data",
         Store(1, Construct("\"kestrel.display\"::Shader", "", 0)) + Shape(3) + Set(3, "blendShader", Local("getlocal", 1)),
         "TypeError: Error #2007: Parameter data must be non-null."},
        {"a three-channel blend shader",
         NewShader(1, ColourKernel(kFloat3)) + Shape(3) + Set(3, "blendShader", Local("getlocal", 1)),
         "ArgumentError: Error #2162: The Shader output type is not compatible for this operation."},
        {"a blend shader of one input", NewShader(1, oneInput.bytes) + Shape(3) + Set(3, "blendShader", Local("getlocal", 1)),
         "ArgumentError: Error #2167: The Shader does not have the required number of inputs for this operation."},
    };
    // The blend shader cases end with the assignment itself, so the checks are made by the setter
    // and need no drawing.
    for (const Case& c : cases) {
        std::vector<std::string> lines = FirstLine(Play(c.body));
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.back(), c.line) << c.what << "\n" << Joined(lines);
    }
}

}  // namespace

namespace {

// `arguments` is script that pushes the constructor's values in the order shader, target, width,
// height. `count` must equal the number pushed, or the construct takes the wrong values from the
// stack.
std::string Job(int reg, const std::string& arguments, int count) {
    return Store(reg, Construct("\"kestrel.display\"::ShaderJob", arguments, count));
}

// The job in local `reg` heard "complete" by the document's method.
std::string Listen(int reg, const char* method) {
    // Local 0 is the document here, so this belongs in the document's own body, and `method` must
    // be among the members given to DocumentSource.
    return Local("getlocal", reg) + Str("complete") + "        getlocal0\n        getproperty " + method + "\n" +
           "        callpropvoid addEventListener, 2\n";
}

// A handler of the document class.
std::string Handler(const char* name, const std::string& body) {
    // In `body` the document is local 0 and the event local 1. The locals of the document's script
    // are not visible here, which is why the tests pass jobs and bitmaps to handlers through
    // fields. The scope is pushed first so that trace can be found.
    return std::string("    method ") + name + "(e:*) : void {\n        getlocal0\n        pushscope\n" + body +
           "        returnvoid\n    }\n";
}

// The workers may take a while on a loaded machine: frames go on until `lines` are heard.
void FramesUntil(Movie& m, size_t lines) {
    // At most 2000 rounds of 5 ms, about ten seconds of waiting. An event that does not come thus
    // ends in a failed comparison of the lines instead of a test that hangs.
    for (int i = 0; i < 2000 && m.lines.size() < lines; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m.Frame();
    }
}

// A float kernel: (x coordinate, y coordinate, 7) for every pixel.
std::vector<uint8_t> CoordinateKernel() {
    // The coordinate is that of the pixel's centre, so pixel (1, 1) yields 1.5, 1.5, 7. Every
    // pixel has its own value, so a row or pixel put in the wrong place shows in the result.
    ShaderBytes b;
    b.OutCoord(0).Output(1, kFloat3, kXYZ).Code(kMove, 1, kXY, 0, 2).Const(1, kZ, 7);
    return b.bytes;
}

TEST(ShaderJob, WaitingFillsTheTargetAtOnce) {
    std::string body = NewShader(1, ColourKernel()) + New(2, 5, 3, true, 0);
    body += Job(3, Local("getlocal", 1) + Local("getlocal", 2), 2);
    // Progress is NaN before the start. With `true` the call returns when the job is done, so the
    // next line can already read the last pixel, (4, 2), a progress of 1 and a target that has
    // become null.
    body += Trace(Get(3, "progress")) + Void(3, "start", Bool(true), 1);
    body += Trace(Hex(Call(2, "getPixel32", Int(4) + Int(2), 2))) + Trace(Get(3, "progress")) + Trace(Get(3, "target"));
    // Float output into a ByteArray: three floats per pixel, rows packed.
    body += NewShader(4, CoordinateKernel()) + Store(5, Construct("\"kestrel.utils\"::ByteArray", "", 0));
    body += Set(5, "endian", Str("littleEndian"));
    // The size must be given for a ByteArray, unlike for the bitmap above. 3 by 2 pixels of three
    // four-byte floats make 72 bytes.
    body += Job(6, Local("getlocal", 4) + Local("getlocal", 5) + Int(3) + Int(2), 4) + Void(6, "start", Bool(true), 1);
    // The rows were written from the start: the position ends after them.
    body += Trace(Get(5, "length")) + Trace(Get(5, "position")) + Set(5, "position", Int(12 * 4));  // pixel (1, 1)
    body += Trace(Call(5, "readFloat", "", 0)) + Trace(Call(5, "readFloat", "", 0)) + Trace(Call(5, "readFloat", "", 0));
    // A finished job cannot be started again. The error is uncaught, so this has to be the
    // script's last step.
    body += Void(3, "start", "", 0);
    const std::vector<std::string> expected = {
        "NaN", "ff4080bf", "1", "null", "72", "72", "1.5", "1.5", "7",
        "ArgumentError: Error #2172: The ShaderJob is already running or finished."};
    const std::vector<std::string> lines = Play(body);
    EXPECT_EQ(FirstLine(lines), expected) << Joined(lines);
}

TEST(ShaderJob, StartErrors) {
    // The cases follow the order of the checks. A job without a shader has no target either and
    // reports the shader; one whose shader lacks byte code also lacks a target and reports the
    // byte code.
    struct Case {
        const char* what;
        std::string body;
        std::string line;
    } cases[] = {
        {"no shader", Job(3, "", 0) + Void(3, "start", "", 0),
         "TypeError: Error #2007: Parameter shader must be non-null."},
        {"a shader without byte code",
         Store(1, Construct("\"kestrel.display\"::Shader", "", 0)) + Job(3, Local("getlocal", 1), 1) +
             Void(3, "start", "", 0),
         "ArgumentError: Error #2171: The Shader object contains no byte code to execute."},
        {"no target", NewShader(1, ColourKernel()) + Job(3, Local("getlocal", 1), 1) + Void(3, "start", "", 0),
         "TypeError: Error #2007: Parameter target must be non-null."},
        {"a number target",
         NewShader(1, ColourKernel()) + Job(3, Local("getlocal", 1), 1) + Set(3, "target", Int(5)) +
             Void(3, "start", "", 0),
         "ArgumentError: Error #2004: One of the parameters is invalid."},
        {"bytes without width",
         NewShader(1, ColourKernel()) + Store(5, Construct("\"kestrel.utils\"::ByteArray", "", 0)) +
             Job(3, Local("getlocal", 1) + Local("getlocal", 5) + Int(0) + Int(4), 4) + Void(3, "start", "", 0),
         "ArgumentError: Error #2004: One of the parameters is invalid."},
        {"bytes too wide",
         NewShader(1, ColourKernel()) + Store(5, Construct("\"kestrel.utils\"::ByteArray", "", 0)) +
             Job(3, Local("getlocal", 1) + Local("getlocal", 5) + Int(8192) + Int(4), 4) + Void(3, "start", "", 0) +
             Trace(Get(3, "target")),
         "Error: Error #1000: The system is out of memory."},
    };
    // In the last case the trace of the target after start must not be reached: if start returned
    // normally, that line would be the last and the comparison would fail.
    for (const Case& c : cases) {
        std::vector<std::string> lines = FirstLine(Play(c.body));
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.back(), c.line) << c.what << "\n" << Joined(lines);
    }
}

TEST(ShaderJob, AStartedJobCompletesAtALaterFrame) {
    // Job a is heard when it completes; job b, cancelled, is not, and keeps its target as it was.
    std::string body = NewShader(1, ColourKernel()) + New(2, 8, 8, true, 0) + New(4, 8, 8, true, 0x11223344);
    // Both jobs share one shader but have their own bitmaps. Each bitmap starts with a value other
    // than the kernel's colour, so a result written to it can be told.
    body += Job(3, Local("getlocal", 1) + Local("getlocal", 2), 2) + Job(5, Local("getlocal", 1) + Local("getlocal", 4), 2);
    body += Listen(3, "onComplete");
    body += Listen(5, "onComplete");
    body += Void(3, "start", "", 0) + Void(5, "start", "", 0) + Void(5, "cancel", "", 0);
    // Start without waiting leaves the progress at 0 here, as completion is taken up by a later
    // frame and not inside the script.
    body += Trace(Get(3, "progress"));
    // The handler has its own locals, so the cancelled job and its bitmap are handed over in
    // fields of the document.
    body += "        getlocal0\n" + Local("getlocal", 5) + "        setproperty cancelled\n";
    body += "        getlocal0\n" + Local("getlocal", 4) + "        setproperty kept\n";
    const std::string members =
        "    var cancelled\n    var kept\n" +
        Handler("onComplete",
                Trace(Str("complete")) +
                    Trace(Hex("        getlocal1\n        getproperty bitmapData\n" + Int(7) + Int(7) +
                              "        callproperty getPixel32, 2\n")) +
                    Trace("        getlocal1\n        getproperty target\n        getproperty progress\n") +
                    Trace("        getlocal0\n        getproperty cancelled\n        getproperty progress\n") +
                    Trace(Hex("        getlocal0\n        getproperty kept\n" + Int(7) + Int(7) +
                              "        callproperty getPixel32, 2\n")));
    MovieSpec spec;
    spec.source = DocumentSource(body, members);
    Movie m(BuildMovie(spec));
    // The script itself traced the first line, so the second is the handler's first. The handler
    // runs to its end within that frame, which is why waiting for two lines is enough to get all
    // six.
    FramesUntil(m, 2);
    // When job a is heard, b (started after it) is not completed yet; its target never
    // receives the result.
    const std::vector<std::string> expected = {"0", "complete", "ff4080bf", "1", "0", "111e2d4b"};
    // The kept bitmap stores colours multiplied by alpha, so 0x11223344 does not read back
    // exactly. Alpha is 17: red 34 * 17 / 255 rounds to 2, and 2 * 255 / 17 = 30 = 0x1e. In the
    // same way 0x33 becomes 0x2d and 0x44 becomes 0x4b. A kernel result would read ff4080bf.
    EXPECT_EQ(m.lines, expected) << Joined(m.lines);
}

// A bitmap disposed of while its job ran takes nothing and hears nothing; the job still
// completes in its turn, ahead of the one started after it.
TEST(ShaderJob, ABitmapDisposedMeanwhileIsSkippedSilently) {
    std::string body = NewShader(1, ColourKernel()) + New(2, 8, 8, true, 0);
    body += NewShader(4, CoordinateKernel()) + Store(5, Construct("\"kestrel.utils\"::ByteArray", "", 0));
    body += Job(3, Local("getlocal", 1) + Local("getlocal", 2), 2);
    body += Job(6, Local("getlocal", 4) + Local("getlocal", 5) + Int(3) + Int(2), 4);
    body += Listen(3, "onFirst");
    body += Listen(6, "onSecond");
    body += "        getlocal0\n" + Local("getlocal", 3) + "        setproperty first\n";
    // The bitmap is disposed of after both starts, in the same script, so no frame has yet taken
    // up the first job's result.
    body += Void(3, "start", "", 0) + Void(6, "start", "", 0) + Void(2, "dispose", "", 0);
    const std::string members =
        "    var first\n" + Handler("onFirst", Trace(Str("first"))) +
        Handler("onSecond",
                Trace(Str("second")) + Trace("        getlocal0\n        getproperty first\n        getproperty progress\n"));
    MovieSpec spec;
    spec.source = DocumentSource(body, members);
    Movie m(BuildMovie(spec));
    FramesUntil(m, 2);
    // The first job's listener would have traced "first". It stays silent, yet by the second job's
    // event the first one's progress is already 1.
    const std::vector<std::string> expected = {"second", "1"};
    EXPECT_EQ(m.lines, expected) << Joined(m.lines);
}

// A "complete" handler that completes the next job (by waiting for another) and lets the
// collector take it: the frame's poll goes on with what is still started, not with the job
// that is gone.
TEST(ShaderJob, AHandlerMayCompleteAndDropTheNextJob) {
    std::string body = NewShader(1, ColourKernel()) + New(2, 8, 8, true, 0);
    // The handler needs the shader to build its own job, and this field is how it gets it.
    body += "        getlocal0\n" + Local("getlocal", 1) + "        setproperty shader\n";
    body += Job(3, Local("getlocal", 1) + Local("getlocal", 2), 2);
    body += Listen(3, "onFirst") + Void(3, "start", "", 0);
    // The next job is held by nothing but the player.
    body += Job(4, Local("getlocal", 1) + Construct("\"kestrel.utils\"::ByteArray", "", 0) + Int(3) + Int(2), 4) +
            Void(4, "start", "", 0) + "        pushnull\n        setlocal 4\n";
    // The handler starts a third job with waiting, which completes the second one on the way, and
    // then collects while the frame's poll is still in progress. "collected" is traced after that,
    // so the handler got through to its end.
    const std::string members =
        "    var shader\n" +
        Handler("onFirst", Trace(Str("first")) +
                               Construct("\"kestrel.display\"::ShaderJob",
                                         "        getlocal0\n        getproperty shader\n" +
                                             Construct("\"kestrel.display\"::BitmapData", Int(4) + Int(4), 2),
                                         2) +
                               "        pushtrue\n        callpropvoid start, 1\n" +
                               "        getlex \"kestrel.system\"::System\n        callpropvoid gc, 0\n" +
                               Trace(Str("collected")));
    MovieSpec spec;
    spec.source = DocumentSource(body, members);
    Movie m(BuildMovie(spec));
    FramesUntil(m, 2);
    // Further frames poll again after the second job is gone; a script error in one of them would
    // add a line to the two expected.
    for (int i = 0; i < 3; ++i) m.Frame();
    const std::vector<std::string> expected = {"first", "collected"};
    EXPECT_EQ(m.lines, expected) << Joined(m.lines);
}

// Atomic, so that the count holds even when threads are started from different threads.
std::atomic<int32_t> gJobThreadStarts{0};
void CountJobThreadStart(uint32_t, const TSafeThread* thread) {
    // Told before the thread takes its name: the kind tells the job threads.
    if (thread->KindId() == 0x61) ++gJobThreadStarts;
}

// The player's job threads, one a core up to 16, start with the first job and serve the
// later ones.
TEST(ShaderJob, TheWorkersStartOnceAndServeEveryJob) {
    std::string body = NewShader(1, CoordinateKernel());
    // Two jobs one after the other, each with its own ByteArray and each waited for, so the second
    // start finds the threads of the first already there.
    for (int reg : {3, 5}) {
        body += Store(2, Construct("\"kestrel.utils\"::ByteArray", "", 0)) + Set(2, "endian", Str("littleEndian"));
        body += Job(reg, Local("getlocal", 1) + Local("getlocal", 2) + Int(3) + Int(5), 4) +
                Void(reg, "start", Bool(true), 1);
        // Pixel (2, 4) is the last of the 3 by 5: (3 * 4 + 2) * 12 = 168, within 180 bytes. Its
        // centre gives 2.5 and 4.5.
        body += Set(2, "position", Int((3 * 4 + 2) * 12)) + Trace(Call(2, "readFloat", "", 0)) +
                Trace(Call(2, "readFloat", "", 0));
    }
    // The count is cleared before the hook is set, and the hook is taken off as soon as the script
    // has played, so later tests are not counted.
    gJobThreadStarts = 0;
    TSafeThread::startLog = &CountJobThreadStart;
    const std::vector<std::string> lines = Play(body);
    TSafeThread::startLog = nullptr;
    EXPECT_EQ(lines, (std::vector<std::string>{"2.5", "4.5", "2.5", "4.5"})) << Joined(lines);
    // One set of threads for two jobs: with 8 cores the count is 8, not 16, and with 32 cores it
    // stops at 16.
    EXPECT_EQ(gJobThreadStarts.load(), std::clamp(PlatformGetCoreCount(), 1, 16));
}

}  // namespace
