// Plays one-frame movies whose document class reads and writes every pixel of a 512 x 512
// bitmap through getPixel and setPixel, or copies a 1024 x 1024 bitmap into another with
// copyPixels, and prints the costs (medians of whole plays, less the play of the same movie
// without that work).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/abcasm/Assembler.h"

namespace {

// Generates assembler text for a document class, assembles it into an in-memory movie, and times
// loading that movie. Each workload is played twice, once with a count of zero, and the difference
// of the two medians leaves out start-up, bitmap creation and the closing trace. The last traced
// line comes back with each timing and is compared with a known answer before a figure is printed.
// main creates the collector's heap before the first play.
constexpr int kSide = 512;
// CopyLoop's Rectangle spells out 1024 in the script text, so the two have to change together.
constexpr int kCopySide = 1024;
constexpr int kCopies = 50;
constexpr int kRuns = 7;

// Script text that constructs an opaque bitmap filled with 0 and stores it in a local register.
// The pieces end up in one method body, so the registers must differ: CopyLoop puts its bitmaps in
// 1 and 2 and uses 3 to 5 for the rectangle, the point and the counter.
std::string NewBitmap(int local, int side)
{
    return "        findpropstrict \"kestrel.display\"::BitmapData\n        pushint " + std::to_string(side) +
           "\n        pushint " + std::to_string(side) + "\n        pushfalse\n        pushint 0\n" +
           "        constructprop \"kestrel.display\"::BitmapData, 4\n        coerce_a\n        setlocal " +
           std::to_string(local) + "\n";
}

// Every pixel read and written back plus one, `passes` times over; traces pixel (0, 0).
std::string PixelLoop(int passes)
{
    // One counter in local 2 runs through all passes: x is its low nine bits, y the next nine.
    // Counter 513 is pixel (1, 1), and 262144 wraps to (0, 0) for the second pass. The masks 511
    // and the shift 9 fit a side of 512 only. The loop is entered at its test, so a count of 0
    // touches no pixel.
    const std::string count = std::to_string(kSide * kSide * passes);
    return NewBitmap(1, kSide) + R"(        pushint 0
        setlocal2
        jump test
    loop:
        label
        getlocal1
        getlocal2
        pushint 511
        bitand
        getlocal2
        pushbyte 9
        rshift
        pushint 511
        bitand
        getlocal1
        getlocal2
        pushint 511
        bitand
        getlocal2
        pushbyte 9
        rshift
        pushint 511
        bitand
        callproperty getPixel, 2
        increment_i
        callpropvoid setPixel, 3
        inclocal_i 2
    test:
        getlocal2
        pushint )" + count + R"(
        iflt loop
        findpropstrict trace
        getlocal1
        pushbyte 0
        pushbyte 0
        callproperty getPixel, 2
        callpropvoid trace, 1
)";
}

// `copies` copies of a whole 1024 x 1024 bitmap into another; traces a pixel of the target.
std::string CopyLoop(int copies)
{
    // The noise gives the source varied pixels, so the closing comparison means something against
    // a target that starts as plain 0. It is made whatever the count, and so drops out of the
    // difference.
    return NewBitmap(1, kCopySide) + NewBitmap(2, kCopySide) + R"(        getlocal1
        pushint 4660
        callpropvoid noise, 1
        findpropstrict "kestrel.geom"::Rectangle
        pushbyte 0
        pushbyte 0
        pushint 1024
        pushint 1024
        constructprop "kestrel.geom"::Rectangle, 4
        coerce_a
        setlocal3
        findpropstrict "kestrel.geom"::Point
        constructprop "kestrel.geom"::Point, 0
        coerce_a
        setlocal 4
        pushint 0
        setlocal 5
        jump test
    loop:
        label
        getlocal2
        getlocal1
        getlocal3
        getlocal 4
        callpropvoid copyPixels, 3
        inclocal_i 5
    test:
        getlocal 5
        pushint )" + std::to_string(copies) + R"(
        iflt loop
        findpropstrict trace
        getlocal2
        pushint 700
        pushint 300
        callproperty getPixel32, 2
        getlocal1
        pushint 700
        pushint 300
        callproperty getPixel32, 2
        equals
        callpropvoid trace, 1
)";
}

// Returns the median in milliseconds; *last gets the final play's last traced line, or an empty
// string if it traced nothing.
double TimePlays(const std::vector<uint8_t>& swf, std::string* last)
{
    std::vector<double> ms;
    for (int run = 0; run < kRuns; ++run) {
        // A new movie for each run, constructed before the clock starts and destroyed after it is
        // read, so only Load is timed.
        kestrel_api_test::Movie m;
        auto start = std::chrono::steady_clock::now();
        m.Load(swf);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        *last = m.lines.empty() ? "" : m.lines.back();
    }
    std::sort(ms.begin(), ms.end());
    // Index 3 of seven sorted times. An even kRuns would give the upper of the two middle values.
    return ms[ms.size() / 2];
}

// Runs outside the timed part: TimePlays receives finished bytes, so assembling adds nothing to
// the results.
std::vector<uint8_t> Movie(const std::string& body)
{
    swftest::SwfBuilder b(10);
    b.FileAttributes(0x08);
    std::vector<uint8_t> doAbc = {0, 0, 0, 0, 'm', 0};
    std::vector<uint8_t> abc = abcasm::assemble("bench.abs", kestrel_api_test::DocumentSource(body)).block.bytes();
    doAbc.insert(doAbc.end(), abc.begin(), abc.end());
    b.Tag(82, doAbc);
    b.Tag(76, {1, 0, 0, 0, 'M', 'a', 'i', 'n', 0});
    b.ShowFrame().End();
    return b.Build();
}

bool Check(const std::string& got, const std::string& want, const char* what)
{
    if (got == want)
        return true;
    std::fprintf(stderr, "bitmap_script_bench: %s traced \"%s\", not \"%s\"\n", what, got.c_str(), want.c_str());
    return false;
}

} // namespace

int main()
{
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    std::string last;
    const double none = TimePlays(Movie(PixelLoop(0)), &last);
    const double two = TimePlays(Movie(PixelLoop(2)), &last);
    // Each pass adds one to pixels that start at 0, so two passes must leave 2.
    if (!Check(last, "2", "the pixel loop"))
        return 1;
    // The factor is the pass count given to PixelLoop above. It makes 524288 pairs, so a
    // difference of 10 ms prints as 19.1 ns per pair.
    const double pairs = 2.0 * kSide * kSide;
    std::printf("getPixel + setPixel from script over %d x %d, twice: %.2f ms (%.1f ns per pixel read and "
                "written; a play without the loop %.2f ms)\n",
                kSide, kSide, two - none, (two - none) * 1e6 / pairs, none);
    const double noCopies = TimePlays(Movie(CopyLoop(0)), &last);
    const double copies = TimePlays(Movie(CopyLoop(kCopies)), &last);
    if (!Check(last, "true", "the copy loop"))
        return 1;
    const double perCopy = (copies - noCopies) / kCopies;
    // A copy reads 1024 * 1024 * 4 = 4194304 bytes; at 1 ms per copy that is 4.19 GB/s.
    std::printf("copyPixels of %d x %d from script: %.3f ms per copy (%.2f GB/s of pixels read)\n", kCopySide,
                kCopySide, perCopy, double(kCopySide) * kCopySide * 4 / (perCopy * 1e-3) / 1e9);
    return 0;
}
