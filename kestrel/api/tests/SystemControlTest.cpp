// System.pause, resume and exit as a movie's script calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/SystemNatives.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"

using namespace kestrel_api_test;

namespace {

// Each name is a static method of System called without arguments, in order; "exit" passes 3.
std::string Calls(const std::vector<std::string>& names) {
    // The receiver goes on the stack before the argument, hence the 3 for exit between getlex and
    // the call. The final trace of "after" shows that the script went on behind the last call.
    std::string code;
    for (const std::string& n : names)
        code += "        getlex \"kestrel.system\"::System\n" + std::string(n == "exit" ? "        pushbyte 3\n" : "") +
                "        callpropvoid " + n + ", " + (n == "exit" ? "1" : "0") + "\n";
    return code + "        findpropstrict trace\n        pushstring \"after\"\n        callpropvoid trace, 1\n";
}

// Plays one movie that makes the given calls and keeps the throttle events they caused. The
// members' order counts: the player is built from the globals and the movie's collector, so both
// stand before it and outlive it.
struct ControlRun {
    explicit ControlRun(const std::vector<std::string>& names) : player(&globals, &m.gc, nullptr) {
        // The callback and the stream host are set before the load, because the calls run during
        // it.
        player.onThrottleEvent = [this](const char* state, double) { events.push_back(state); };
        m.host.SetStreamHost(&player);
        MovieSpec spec;
        spec.source = DocumentSource(Calls(names), "");
        m.Load(BuildMovie(spec));
    }
    // The player goes before the movie, so the host drops its pointer here.
    ~ControlRun() { m.host.SetStreamHost(nullptr); }
    PlatformGlobals globals;
    Movie m;
    CorePlayer player;
    std::vector<std::string> events;
};

// At namespace scope because exitProcess is a plain function pointer: the lambda put there can
// capture nothing.
int32_t exitedWith = -1;

}  // namespace

TEST(SystemControl, PauseAndResumeReachThePlayer) {
    TestHeap();
    struct Case {
        std::vector<std::string> calls;
        bool paused;
        std::vector<std::string> events;
    } cases[] = {
        {{"pause"}, true, {"pause"}},
        {{"pause", "resume"}, false, {"pause", "resume"}},
        {{"resume"}, false, {}},  // nothing to resume
    };
    // A fresh player for each case, as the paused state would carry over. A lone resume leaves no
    // event and an unpaused player.
    for (const Case& c : cases) {
        ControlRun run(c.calls);
        EXPECT_EQ(run.m.lines, std::vector<std::string>{"after"}) << c.calls.size();
        EXPECT_EQ(run.player.paused, c.paused) << c.calls.size();
        EXPECT_EQ(run.events, c.events) << c.calls.size();
    }
}

// While the player is paused the frame's queued work waits: the second frame's script runs
// once the player resumes.
TEST(SystemControl, APausedPlayerRunsNoQueuedFrameScripts) {
    TestHeap();
    PlatformGlobals globals;
    Movie m;
    CorePlayer player(&globals, &m.gc, nullptr);
    m.host.SetStreamHost(&player);
    MovieSpec spec;
    spec.frames = 2;
    // Frame scripts count from 0, so index 1 is the second frame. It is registered before the
    // pause.
    spec.source = DocumentSource("        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty second\n"
                                 "        callpropvoid addFrameScript, 2\n" + Calls({"pause"}),
                                 "    method second() : void {\n        findpropstrict trace\n"
                                 "        pushstring \"frame 2\"\n        callpropvoid trace, 1\n        returnvoid\n    }\n");
    m.Load(BuildMovie(spec));
    ASSERT_TRUE(player.paused);
    m.Frame();
    EXPECT_EQ(m.lines, std::vector<std::string>{"after"});
    // Resuming alone is not the whole step: AfterFrame then runs the work that was left queued,
    // and "frame 2" appears without another Frame.
    player.OnPlayerResumed();
    m.host.AfterFrame();
    EXPECT_EQ(m.lines, (std::vector<std::string>{"after", "frame 2"}));
    m.host.SetStreamHost(nullptr);
}

TEST(SystemControl, ExitEndsTheProcessWithTheStatus) {
    TestHeap();
    void (*saved)(int32_t) = kestrel_api::SystemNatives::exitProcess;
    kestrel_api::SystemNatives::exitProcess = [](int32_t status) { exitedWith = status; };
    {
        ControlRun run({"exit"});
        EXPECT_EQ(exitedWith, 3);
    }
    kestrel_api::SystemNatives::exitProcess = saved;
}
