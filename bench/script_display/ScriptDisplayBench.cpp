// Plays one-frame movies whose document class makes 10 000 sprites and adds each to itself,
// or sends bubbling events through a deep chain of listeners, and prints the costs (medians of
// whole plays, less the play of the same movie without that work); then moves the pointer over
// a grid of drawn sprites and prints the cost of one pointer input (target search and events);
// last, nests sprites each in the one made before it and prints the cost of one addChild
// between 1000 and 2000 levels and between 2000 and 4000. With the argument "dispatch" only the
// bubbling events are measured (short enough to count its instructions under callgrind).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/api/InputDispatch.h"
#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/abcasm/Assembler.h"

namespace {

constexpr int kObjects = 10000;
constexpr int kDepth = 10;
constexpr int kListeners = 50;
constexpr int kDispatches = 2000;
constexpr int kRuns = 7;
constexpr int kGridSide = 32; // sprites of 10 x 10 pixels
constexpr int kMoves = 20000;
constexpr int kChainBase = 1000;  // chains of 1000, 2000 and 4000 sprites

// The document class around a constructor body (Main extends Sprite; locals 1 to 3 free).
std::string Document(const std::string& body)
{
    return kestrel_api_test::DocumentSource(body, "", "", "\"kestrel.display\"::Sprite");
}

// Makes kObjects sprites, adds each to the document object, traces the child count.
std::string Construction()
{
    return R"(        pushint 0
        setlocal1
    loop:
        label
        getlocal0
        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        callpropvoid addChild, 1
        inclocal_i 1
        getlocal1
        pushint )" + std::to_string(kObjects) + R"(
        iflt loop
        findpropstrict trace
        getlocal0
        getproperty numChildren
        callpropvoid trace, 1
)";
}

// A chain of kDepth sprites below the document object, kListeners listeners of "ping"
// (each its own function) on each of them, then `dispatches` bubbling events from the
// deepest one; traces how many listener calls there were.
std::string Dispatch(int dispatches)
{
    return R"(        getlocal0
        setlocal1
        pushint 0
        setlocal2
    level:
        label
        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        coerce_a
        setlocal3
        getlocal1
        getlocal3
        callpropvoid addChild, 1
        getlocal3
        setlocal1
        pushint 0
        setlocal3
    listener:
        label
        getlocal1
        pushstring "ping"
        newfunction @count
        callpropvoid addEventListener, 2
        inclocal_i 3
        getlocal3
        pushint )" + std::to_string(kListeners) + R"(
        iflt listener
        inclocal_i 2
        getlocal2
        pushint )" + std::to_string(kDepth) + R"(
        iflt level
        pushint 0
        setlocal2
        jump test
    send:
        label
        getlocal1
        findpropstrict "kestrel.events"::Event
        pushstring "ping"
        pushtrue
        constructprop "kestrel.events"::Event, 2
        callpropvoid dispatchEvent, 1
        inclocal_i 2
    test:
        getlocal2
        pushint )" + std::to_string(dispatches) + R"(
        iflt send
        findpropstrict trace
        getglobalscope
        getproperty calls
        callpropvoid trace, 1
)";
}

// A grid of kGridSide x kGridSide sprites, each drawn as a 10-pixel square; with `listen`
// each counts its mouseMove events.
std::string Grid(bool listen)
{
    return R"(        pushint 0
        setlocal1
    loop:
        label
        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        coerce_a
        setlocal2
        getlocal2
        getproperty graphics
        pushint 16711680
        callpropvoid beginFill, 1
        getlocal2
        getproperty graphics
        getlocal1
        pushint )" + std::to_string(kGridSide) + R"(
        modulo
        pushbyte 10
        multiply
        getlocal1
        pushint )" + std::to_string(kGridSide) + R"(
        divide
        convert_i
        pushbyte 10
        multiply
        pushbyte 10
        pushbyte 10
        callpropvoid drawRect, 4
        getlocal0
        getlocal2
        callpropvoid addChild, 1
)" + (listen ? "        getlocal2\n        pushstring \"mouseMove\"\n        newfunction @count\n"
               "        callpropvoid addEventListener, 2\n"
             : "") +
           R"(        inclocal_i 1
        getlocal1
        pushint )" + std::to_string(kGridSide * kGridSide) + R"(
        iflt loop
)";
}

// A chain of `depth` sprites, each added to the one made before it (the first to the document
// object); with `listen` the document object listens for "added" (so every addChild asks
// the chain above); traces the depth.
std::string Chain(int depth, bool listen) {
    return std::string(listen ? "        getlocal0\n        pushstring \"added\"\n        newfunction @count\n"
                                "        callpropvoid addEventListener, 2\n"
                              : "") +
           kestrel_api_test::NestedSprites(depth) + "        findpropstrict trace\n        getlocal2\n" +
           "        callpropvoid trace, 1\n";
}

std::vector<uint8_t> Movie(const std::string& source)
{
    swftest::SwfBuilder b(10);
    b.FileAttributes(0x08);
    std::vector<uint8_t> doAbc = {0, 0, 0, 0, 'm', 0};
    std::vector<uint8_t> abc = abcasm::assemble("bench.abs", source).block.bytes();
    doAbc.insert(doAbc.end(), abc.begin(), abc.end());
    b.Tag(82, doAbc);
    b.Tag(76, {1, 0, 0, 0, 'M', 'a', 'i', 'n', 0});
    b.ShowFrame().End();
    return b.Build();
}

// Median milliseconds of a whole play of the movie; the last trace line in *last.
double TimePlays(const std::vector<uint8_t>& swf, std::string* last)
{
    std::vector<double> ms;
    for (int run = 0; run < kRuns; ++run) {
        kestrel_api_test::Movie m;
        auto start = std::chrono::steady_clock::now();
        m.Load(swf);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        *last = m.lines.empty() ? "" : m.lines.back();
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Microseconds per pointer move over the grid, the moves sweeping it row by row (best of kRuns);
// the script's last trace line after the moves in *last.
double TimeMoves(const std::vector<uint8_t>& swf, std::string* last)
{
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        kestrel_api_test::Movie m(swf);
        PlayerScriptHost& host = m.host;
        kestrel_api::PointerInput move;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kMoves; ++i) {
            move.x = 0.5 + (i * 3) % (kGridSide * 10);
            move.y = 0.5 + (i / 7) % (kGridSide * 10);
            host.DeliverPointer(move);
        }
        best = std::min(best, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                                  kMoves);
        kestrel_api::KeyInput key; // the listeners' count, traced by a key listener
        host.DeliverKey(key);
        *last = m.lines.empty() ? "" : m.lines.back();
    }
    return best;
}

bool Check(const std::string& got, long long want, const char* what)
{
    if (got == std::to_string(want))
        return true;
    std::fprintf(stderr, "script_display_bench: %s traced \"%s\", not %lld\n", what, got.c_str(), want);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    const bool dispatchOnly = argc > 1 && std::string(argv[1]) == "dispatch";
    std::string last;
    if (!dispatchOnly) {
        const double empty = TimePlays(Movie(Document("")), &last);
        const double made = TimePlays(Movie(Document(Construction())), &last);
        if (!Check(last, kObjects, "the construction movie"))
            return 1;
        std::printf("%d display objects made by script and added to one parent: %.2f ms (%.3f us per object; "
                    "a play without them %.2f ms)\n",
                    kObjects, made - empty, (made - empty) * 1000.0 / kObjects, empty);
    }
    const std::string counter = "method @count (e:*) : void {\n    getglobalscope\n    getglobalscope\n"
                                "    getproperty calls\n    increment_i\n    setproperty calls\n    returnvoid\n}\n";
    auto dispatchMovie = [&](int dispatches) {
        std::string doc = Document(Dispatch(dispatches));
        // The counter lives in a global of the script.
        size_t at = doc.find("    class Main\n}");
        doc.insert(at, "    var calls = 0\n");
        return Movie(counter + doc);
    };
    const double built = TimePlays(dispatchMovie(0), &last);
    const double sent = TimePlays(dispatchMovie(kDispatches), &last);
    if (!Check(last, (long long)kDispatches * kDepth * kListeners, "the dispatch movie"))
        return 1;
    std::printf("one bubbling event through a %d-deep display list with %d listeners per level: %.2f us per dispatch "
                "(%.3f us per listener call)\n",
                kDepth, kListeners, (sent - built) * 1000.0 / kDispatches,
                (sent - built) * 1000.0 / (double(kDispatches) * kDepth * kListeners));
    if (dispatchOnly)
        return 0;
    // The count of mouseMove calls comes out through a keyDown listener on the stage.
    auto gridMovie = [&](bool listen) {
        std::string report = "        getlocal0\n        getproperty stage\n        pushstring \"keyDown\"\n"
                             "        newfunction @report\n        callpropvoid addEventListener, 2\n";
        std::string doc = Document(Grid(listen) + report);
        size_t at = doc.find("    class Main\n}");
        doc.insert(at, "    var calls = 0\n");
        const std::string reporter = "method @report (e:*) : void {\n    findpropstrict trace\n    getglobalscope\n"
                                     "    getproperty calls\n    callpropvoid trace, 1\n    returnvoid\n}\n";
        return Movie(counter + reporter + doc);
    };
    const double quiet = TimeMoves(gridMovie(false), &last);
    const double heard = TimeMoves(gridMovie(true), &last);
    if (!Check(last, kMoves, "the pointer movie"))
        return 1;
    std::printf("a pointer move over %d drawn sprites: %.2f us without listeners, %.2f us with a mouseMove "
                "listener on each (over/out and roll events unheard)\n",
                kGridSide * kGridSide, quiet, heard);
    // Each addChild at the bottom of a chain: the cost of the levels from 1000 to 2000 and from
    // 2000 to 4000, per added child. The same figure twice: an addChild does not depend on the
    // depth; the second twice the first: it walks the chain above.
    auto chainMovie = [&](int depth, bool listen) {
        std::string doc = Document(Chain(depth, listen));
        size_t at = doc.find("    class Main\n}");
        doc.insert(at, "    var calls = 0\n");
        return Movie(counter + doc);
    };
    for (bool listen : {false, true}) {
        double ms[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            ms[i] = TimePlays(chainMovie(kChainBase << i, listen), &last);
            if (!Check(last, kChainBase << i, "the chain movie")) return 1;
        }
        std::printf(
            "addChild at the bottom of a chain%s: %.3f us per child from %d to %d levels, %.3f us from %d "
            "to %d\n",
            listen ? " whose top listens for \"added\"" : "", (ms[1] - ms[0]) * 1000.0 / kChainBase, kChainBase,
            2 * kChainBase, (ms[2] - ms[1]) * 1000.0 / (2 * kChainBase), 2 * kChainBase, 4 * kChainBase);
    }
    return 0;
}
