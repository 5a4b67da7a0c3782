// Movies that try to exhaust the machine's memory, played by the program itself under a heap
// limit set for the case: each ends with a MemoryError the movie catches or with the
// out-of-memory abort's exit status and its line, never with a signal.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/player/PlatformGlobals.h"

namespace {

// 100 MB of 4 KB pages.
constexpr char kHeapLimitPages[] = "25600";

// A member method `run` whose `body` runs inside a try; the handler traces "caught" and the
// error's id.
std::string Caught(const std::string& body) {
    return "    method run() : void {\n        getlocal0\n        pushscope\n    s:\n" + body +
           "    e:\n        jump d\n    h:\n        getproperty errorID\n        setlocal2\n" +
           "        getlocal0\n        pushscope\n        findpropstrict trace\n        pushstring \"caught \"\n" +
           "        getlocal2\n        add\n        callpropvoid trace, 1\n    d:\n        returnvoid\n" +
           "        .try from s to e target h\n    }\n";
}

// Loops that keep allocating: the value in register 1 grows without end.
const char kStringDoubling[] = R"(        pushstring "ab"
        setlocal1
    top:
        label
        getlocal1
        getlocal1
        add
        setlocal1
        jump top
)";
const char kByteArrayGrowth[] = R"(        findpropstrict "kestrel.utils"::ByteArray
        constructprop "kestrel.utils"::ByteArray, 0
        coerce_a
        setlocal1
    top:
        label
        getlocal1
        getlocal1
        getproperty length
        pushint 1048576
        add
        setproperty length
        jump top
)";
const char kArrayGrowth[] = R"(        newarray 0
        coerce_a
        setlocal1
    top:
        label
        getlocal1
        newobject 0
        callpropvoid push, 1
        jump top
)";
const char kNestedObjects[] = R"(        newobject 0
        coerce_a
        setlocal1
    top:
        label
        pushstring "c"
        getlocal1
        newobject 1
        coerce_a
        setlocal1
        jump top
)";
// 2^14 elements, each inside the one before, then the whole written out with its indents.
const char kDeepXML[] = R"(        pushstring "<a>"
        setlocal1
        pushstring "</a>"
        setlocal3
        pushint 0
        setlocal2
    top:
        label
        getlocal1
        getlocal1
        add
        setlocal1
        getlocal3
        getlocal3
        add
        setlocal3
        inclocal_i 2
        getlocal2
        pushint 14
        iflt top
        findpropstrict XML
        getlocal1
        getlocal3
        add
        constructprop XML, 1
        callproperty toXMLString, 0
        pop
)";

struct Case {
    const char* name;
    const char* loop;
    bool memoryError;  // the movie catches MemoryError 1000; otherwise the abort ends the player
};

class MemoryExhaustion : public ::testing::TestWithParam<Case> {};

TEST_P(MemoryExhaustion, EndsCleanlyUnderTheHeapLimit) {
    const Case c = GetParam();
    kestrel::testing::ScratchFolder dir;
    kestrel_api_test::MovieSpec spec;
    // Slow machines take their time to fill the heap: the script time limit is not what ends it.
    spec.timeoutSeconds = 240;
    spec.source = kestrel_api_test::DocumentSource("        getlocal0\n        callpropvoid run, 0\n", Caught(c.loop));
    const std::vector<uint8_t> movie = kestrel_api_test::BuildMovie(spec);
    const std::string path = dir / "hungry.swf";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    // The leak check of a sanitized build would judge the memory an abort leaves behind.
    const std::string command = std::string("QWGC_HEAP_LIMIT=") + kHeapLimitPages + " ASAN_OPTIONS=detect_leaks=0 " +
                                KESTREL_PLAYER_PROGRAM + " --headless " + path + " >" + dir / "out.txt" + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(dir / "out.txt");
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << out;
    if (c.memoryError) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_EQ(out, "caught 1000\n");
    } else {
        EXPECT_EQ(WEXITSTATUS(status), kOutOfMemoryExitStatus) << out;
        EXPECT_NE(out.find("error: out of memory\n"), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, MemoryExhaustion,
                         ::testing::Values(Case{"StringDoubling", kStringDoubling, false},
                                           Case{"ByteArrayGrowth", kByteArrayGrowth, true},
                                           Case{"ArrayGrowth", kArrayGrowth, false},
                                           Case{"NestedObjects", kNestedObjects, false},
                                           Case{"DeepXML", kDeepXML, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
