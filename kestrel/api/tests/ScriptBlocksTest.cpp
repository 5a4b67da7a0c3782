// A movie's script blocks as the timeline hands them over: each block's main script runs once
// its frame's classes are linked, in tag order, unless the block asks to wait until something
// refers to its definitions; a failing block or script leaves the others running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using namespace kestrel_api_test;

namespace {

constexpr uint16_t kDoABC = 72;

// A block whose one script runs `body`.
std::string ScriptOnly(const std::string& body) {
    return "script {\n    init {\n        getlocal0\n        pushscope\n" + body + "        returnvoid\n    }\n}\n";
}

// A block defining the plain class Lazy; its script traces "Lazy's script" as it runs.
std::string LazyClassBlock() {
    return "class Lazy extends Object {\n    iinit () {\n        getlocal0\n        constructsuper 0\n"
           "        returnvoid\n    }\n    cinit {\n        returnvoid\n    }\n}\n"
           "script {\n    init {\n        getlocal0\n        pushscope\n" +
           Trace(Str("Lazy's script")) +
           "        getlocal0\n        getlex Object\n        pushscope\n        getlex Object\n"
           "        newclass Lazy\n        popscope\n        initproperty Lazy\n        returnvoid\n    }\n"
           "    class Lazy\n}\n";
}

// Code that refers to Lazy, between two traces.
std::string RefersToLazy(const char* who) {
    return Trace(Str((std::string(who) + " before").c_str())) + "        getlex Lazy\n        pop\n" +
           Trace(Str((std::string(who) + " after").c_str()));
}

// A DoABC2 block with its flag word (bit 0: wait until referred to), or a DoABC block.
void AddBlock(swftest::SwfBuilder& b, const std::string& source, uint32_t flags, bool doAbc = false) {
    std::vector<uint8_t> tag;
    if (!doAbc) {
        tag = {uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16), uint8_t(flags >> 24)};
        AppendString(tag, "block");
    }
    std::vector<uint8_t> code = Assemble(source);
    tag.insert(tag.end(), code.begin(), code.end());
    b.Tag(doAbc ? kDoABC : kDoABC2, tag);
}

struct BlocksRun {
    std::vector<std::string> lines;
    bool halted = false;
};

// The movie ends the frame of the last block; plays `frames` frames.
BlocksRun PlayBlocks(swftest::SwfBuilder& b, int frames) {
    swftest::SwfBuilder movie = b;
    movie.ShowFrame().End();
    TestHeap();
    Movie m(movie.Build());
    for (int i = 1; i < frames; ++i) m.Frame();
    return {m.lines, m.host.IsHalted() || (m.host.core() && m.host.core()->halted())};
}

TEST(ScriptBlocks, ScriptsRunInTagOrderAndALazyBlockWhenReferredTo) {
    struct Case {
        const char* what;
        uint32_t lazyFlags;
        bool referLater; // a later block refers to Lazy, else an earlier one
        std::vector<std::string> expected;
    } cases[] = {
        {"lazy, referred to later", 1, true, {"first", "second before", "Lazy's script", "second after"}},
        {"lazy, referred to by nobody", 1, false, {"first", "second"}},
        // An earlier block's script runs Lazy's first, which then does not run again.
        {"at once, referred to earlier", 0, false, {"first before", "Lazy's script", "first after", "second"}},
    };
    for (const Case& c : cases) {
        swftest::SwfBuilder b(19);
        b.FileAttributes(kActionScript3);
        const bool earlier = !c.referLater && c.lazyFlags == 0;
        AddBlock(b, ScriptOnly(earlier ? RefersToLazy("first") : Trace(Str("first"))), 0);
        AddBlock(b, LazyClassBlock(), c.lazyFlags);
        AddBlock(b, ScriptOnly(c.referLater ? RefersToLazy("second") : Trace(Str("second"))), 0);
        BlocksRun r = PlayBlocks(b, 1);
        EXPECT_EQ(r.lines, c.expected) << c.what << "\n" << Joined(r.lines);
        EXPECT_FALSE(r.halted) << c.what;
    }
}

// A script that throws is reported and the next runs; a DoABC block runs at once; a block of
// a later frame runs when that frame comes; a frame whose class link fails keeps its scripts
// for the next frame's run.
TEST(ScriptBlocks, EachFramesBlocksRunPastFailuresOnceItsClassesAreLinked) {
    swftest::SwfBuilder b(19);
    b.FileAttributes(kActionScript3);
    AddBlock(b, ScriptOnly(Trace(Str("one")) + "        pushstring \"thrown\"\n        throw\n"), 0);
    AddBlock(b, ScriptOnly(Trace(Str("two"))), 0, true);
    b.ShowFrame();
    AddBlock(b, ScriptOnly(Trace(Str("frame 2"))), 0);
    AddSymbolClasses(b, {{0, "NoSuch"}});
    b.ShowFrame();
    AddBlock(b, ScriptOnly(Trace(Str("frame 3"))), 0);
    const std::vector<std::string> firstFrame = {"one", "thrown", "\tat global$init()", "two"};
    BlocksRun r = PlayBlocks(b, 1);
    EXPECT_EQ(r.lines, firstFrame) << Joined(r.lines);
    r = PlayBlocks(b, 3);
    std::vector<std::string> expected = firstFrame;
    expected.insert(expected.end(),
                    {"ReferenceError: Error #1065: Variable NoSuch is not defined.", "frame 2", "frame 3"});
    EXPECT_EQ(r.lines, expected) << Joined(r.lines);
    EXPECT_FALSE(r.halted);
}

// A block without scripts is a VerifyError, which halts the movie: its later blocks do not run.
TEST(ScriptBlocks, ABlockWithoutScriptsHaltsTheMovie) {
    swftest::SwfBuilder b(19);
    b.FileAttributes(kActionScript3);
    AddBlock(b, "", 0);
    AddBlock(b, ScriptOnly(Trace(Str("not reached"))), 0);
    BlocksRun r = PlayBlocks(b, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{"VerifyError: Error #1047: No entry point was found."})
        << Joined(r.lines);
    EXPECT_TRUE(r.halted);
}

}  // namespace
