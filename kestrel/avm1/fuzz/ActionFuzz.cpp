// libFuzzer target of the ActionScript 1 and 2 action reader and interpreter: each input is one
// DoAction block, run under small script limits (calls 64 deep, a quarter of a second; or calls
// as deep as the machine stack's room allows, which then stops them). The first byte chooses
// the movie's version, whether the block runs in an interpreter of its own or as a frame of a
// movie on a display list (with a named clip, a shape and an exported sprite for the clip
// operations to work on, and text fields bound to variables by a plain name, a colon path into
// the clip and, in each instance, a dot path to its parent), how many frames play after the
// first, whether the sprite's first frame runs the block too (so that one pass runs it for the
// main timeline and for each instance, and call() of that frame runs it nested), and which
// call limit holds. A movie says its call limit in a ScriptLimits tag; its time limit is kept
// to the short one whatever the tag says.
// Nothing is loaded (the runner has no player to start loads), and what scripts store as shared
// objects lands under a scratch home made for the process.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gc/GCHeap.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

constexpr int32_t kRecursion = 64;
// Deeper than the stack holds: the interpreter's check of the room left is what stops calls.
constexpr int32_t kDeepRecursion = 65535;
constexpr int32_t kTimeoutMs = 250;
// What traces write is kept to this, so a script that prints in a loop costs no memory.
constexpr size_t kTraceKept = 1 << 16;

std::string* gHome = nullptr;

void Trace(std::string& out, const std::string& line) {
    if (out.size() < kTraceKept) out.append(line).push_back('\n');
}

// A field of character `id` showing `variable`.
std::vector<uint8_t> BoundField(uint16_t id, const char* variable) {
    swftest::EditTextSpec field;
    field.id = id;
    field.bounds = {0, 2000, 0, 400};
    field.variable = variable;
    field.text = "start";
    return swftest::DefineEditTextBody(field);
}

std::vector<uint8_t> MovieAround(const uint8_t* block, size_t size, uint8_t version, bool inSprite,
                                 int32_t recursion) {
    swftest::SwfBuilder inner;
    const std::string inField = "in";
    inner.PlaceObject2(1, 2).PlaceObject2(2, 5, nullptr, &inField);
    if (inSprite) inner.DoAction(std::vector<uint8_t>(block, block + size));
    inner.ShowFrame().ShowFrame();
    swftest::SwfBuilder movie(version);
    // Calls as deep as `recursion`; a second (kept shorter by the runner's hook).
    movie.Tag(stagScriptLimits, {uint8_t(recursion), uint8_t(recursion >> 8), 1, 0});
    movie.DefineShape(2, {0, 400, 0, 400});
    movie.Tag(stagDefineEditText, BoundField(3, "v"));
    movie.Tag(stagDefineEditText, BoundField(4, "a:w"));
    movie.Tag(stagDefineEditText, BoundField(5, "_parent.v"));
    movie.DefineSprite(1, inner);
    // The sprite exported as "item", for attachMovie.
    movie.Tag(56, {1, 0, 1, 0, 'i', 't', 'e', 'm', 0});
    const std::string name = "a";
    movie.PlaceObject2(1, 1, nullptr, &name);
    const std::string fields[] = {"tf", "tf2"};
    movie.PlaceObject2(3, 3, nullptr, &fields[0]).PlaceObject2(4, 4, nullptr, &fields[1]);
    movie.DoAction(std::vector<uint8_t>(block, block + size)).ShowFrame().ShowFrame();
    return movie.Build();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The heap the player makes at its start, which the core's strings take their memory from.
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    char folder[] = "/tmp/kestrel-action-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    gHome = new std::string(folder);
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        setenv(v, (*gHome + "/" + v).c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(*gHome, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint8_t kVersions[8] = {4, 5, 6, 7, 8, 9, 10, 10};
    const uint8_t mode = data[0];
    const uint8_t version = kVersions[mode & 7];
    const int32_t recursion = (mode & 0x80) ? kDeepRecursion : kRecursion;
    ++data;
    --size;
    if ((mode & 8) == 0) {
        std::string out;
        avm1::Interpreter in([&](const std::string& line) { Trace(out, line); });
        in.SetLimits(recursion, kTimeoutMs);
        // A block of exactly its size, so that a read past it is caught.
        std::vector<uint8_t> block(data, data + size);
        in.RunBlock(block.data(), int32_t(block.size()), version, nullptr);
        return 0;
    }
    MoviePlayer<> p(MovieAround(data, size, version, (mode & 0x40) != 0, recursion), "http://fuzz.example/movie.swf", "",
                    [&](MoviePlayer<>& m) {
                        m.outKept = kTraceKept;
                        m.runner.Interp().SetLimits(recursion, kTimeoutMs);
                        // The tag's call limit holds; its time limit of a second would let
                        // every endless loop cost a second.
                        auto apply = m.list.scriptLimits;
                        m.list.scriptLimits = [apply](int32_t calls, int32_t timeoutMs) {
                            apply(calls, timeoutMs > 0 && timeoutMs < kTimeoutMs ? timeoutMs : kTimeoutMs);
                        };
                    });
    const int frames = 1 + ((mode >> 4) & 3);
    for (int i = 0; i < frames && !p.list.IsHalted(); ++i)
        p.Frames(1);
    return 0;
}
