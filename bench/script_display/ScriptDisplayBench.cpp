// Plays one-frame movies whose document class makes 10 000 sprites and adds each to itself,
// or sends bubbling events through a deep chain of listeners, and prints the costs (medians of
// whole plays, less the play of the same movie without that work).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/abcasm/Assembler.h"

namespace {

constexpr int kObjects = 10000;
constexpr int kDepth = 10;
constexpr int kListeners = 50;
constexpr int kDispatches = 2000;
constexpr int kRuns = 7;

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
        GC gc(GCHeap::instance(), GCConfig());
        PlayerScriptHost host(&gc, [&](const std::string& line) { *last = line; });
        ScriptPlayer movie(&host);
        host.RegisterTimeline(&movie);
        auto start = std::chrono::steady_clock::now();
        movie.PushStreamData(swf.data(), int32_t(swf.size()));
        movie.FinishStreamData();
        movie.StreamComplete(true);
        if (!movie.started)
            movie.StartMovie();
        host.AfterFrame();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

bool Check(const std::string& got, long long want, const char* what)
{
    if (got == std::to_string(want))
        return true;
    std::fprintf(stderr, "script_display_bench: %s traced \"%s\", not %lld\n", what, got.c_str(), want);
    return false;
}

} // namespace

int main()
{
    GCHeap::createInstance(GCHeapSettings());
    std::string last;
    const double empty = TimePlays(Movie(Document("")), &last);
    const double made = TimePlays(Movie(Document(Construction())), &last);
    if (!Check(last, kObjects, "the construction movie"))
        return 1;
    std::printf("%d display objects made by script and added to one parent: %.2f ms (%.3f us per object; "
                "a play without them %.2f ms)\n",
                kObjects, made - empty, (made - empty) * 1000.0 / kObjects, empty);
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
    return 0;
}
