// NetMonitor in a movie played by a player: the monitors alive when a script makes a NetStream
// hear "netStreamCreate" with that very stream, in the order they were made, and every monitor,
// old or new, lists the player's live streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/NetMonitorObject.h"
#include "kestrel/api/NetStreamObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/MovieSandbox.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/PlayerNetStreams.h"

using namespace kestrel_api_test;

namespace {

std::string Local(int n) { return "        getlocal " + std::to_string(n) + "\n"; }
std::string SetLocal(int n) { return "        coerce_a\n        setlocal " + std::to_string(n) + "\n"; }

// A new NetMonitor in local `n` whose "netStreamCreate" goes to the document's `method`.
std::string NewMonitor(int n, const char* method) {
    return "        findpropstrict \"kestrel.net\"::NetMonitor\n        constructprop \"kestrel.net\"::NetMonitor, 0\n" +
           SetLocal(n) + Local(n) + Str("netStreamCreate") + "        getlocal0\n        getproperty " + method +
           "\n        callpropvoid addEventListener, 2\n";
}

// A new NetStream over the connection in local 1, kept in local `n`.
std::string NewStream(int n) {
    return "        findpropstrict \"kestrel.net\"::NetStream\n" + Local(1) +
           "        constructprop \"kestrel.net\"::NetStream, 1\n" + SetLocal(n);
}

std::string Listed(int monitor) { return Local(monitor) + "        callproperty listStreams, 0\n"; }

std::string HeardIs(int stream) { return "        getlocal0\n        getproperty heard\n" + Local(stream) + "        strictequals\n"; }

const char kNullConnection[] =
    "        findpropstrict \"kestrel.net\"::NetConnection\n        constructprop \"kestrel.net\"::NetConnection, 0\n"
    "        coerce_a\n        setlocal1\n        getlocal1\n        pushnull\n        callpropvoid connect, 1\n";

const char kEvent[] = "        getlocal1\n";

// first keeps the stream it heard of; second and late check theirs against it.
std::string Members() {
    const std::string stream = std::string(kEvent) + "        getproperty netStream\n";
    const std::string sameAsFirst = stream + "        getlocal0\n        getproperty heard\n        strictequals\n";
    return "    var heard\n    var kept\n"
           "    method first(e:*) : void {\n        getlocal0\n        pushscope\n" +
           TraceLabelled("first",
                         std::string(kEvent) + "        getproperty type\n" + kEvent + "        getproperty bubbles\n" +
                             kEvent + "        getproperty cancelable\n",
                         3) +
           "        getlocal0\n" + stream + "        setproperty heard\n        returnvoid\n    }\n" +
           "    method second(e:*) : void {\n        getlocal0\n        pushscope\n" +
           TraceLabelled("second", sameAsFirst, 1) + "        returnvoid\n    }\n" +
           "    method late(e:*) : void {\n        getlocal0\n        pushscope\n" +
           TraceLabelled("late", sameAsFirst, 1) + "        returnvoid\n    }\n";
}

// The movie played with a player behind it, so that its streams get their engines, in the
// sandbox of a server's movie.
struct PlayedWithPlayer {
    explicit PlayedWithPlayer(const std::string& ctor) {
        m.host.SetStreamHost(&player);
        MovieSpec spec;
        spec.source = DocumentSource(ctor, Members());
        m.Load(BuildMovie(spec));
    }
    ~PlayedWithPlayer() { m.host.SetStreamHost(nullptr); }
    PlatformGlobals globals;
    Movie m;
    MovieSandbox sandbox{&m.movie};
    CorePlayer player{&globals, &m.gc, nullptr};
};

TEST(NetMonitor, MonitorsHearOfEachNewStreamAndListTheLiveOnes) {
    TestHeap();
    // Locals: 1 the connection, 2 and 3 the first two monitors, 4 the first stream, 5 the monitor
    // made after it, 6 the second stream.
    const std::string ctor =
        NewMonitor(2, "first") + NewMonitor(3, "second") + kNullConnection + NewStream(4) +
        TraceLabelled("made", HeardIs(4) + Listed(2) + "        getproperty length\n", 2) +
        NewMonitor(5, "late") + TraceLabelled("lists", Listed(5) + "        getproperty length\n" + Listed(5), 2) +
        NewStream(6) +
        TraceLabelled("again",
                      HeardIs(6) + Listed(3) + "        getproperty length\n" + Listed(5) +
                          "        pushbyte 1\n        getproperty MultinameL([PackageNamespace(\"\")])\n" + Local(6) +
                          "        strictequals\n",
                      3);
    const PlayedWithPlayer run(ctor);
    EXPECT_EQ(run.m.lines, (std::vector<std::string>{
                               "first netStreamCreate false false", "second true", "made true 1",
                               "lists 1 [object NetStream]", "first netStreamCreate false false", "second true",
                               "late true", "again true 2 true"}))
        << Joined(run.m.lines);
}

// A stream made in a sandbox that the monitor's movie may not script is not announced to it;
// one of its own sandbox is.
TEST(NetMonitor, AMonitorHearsOnlyOfStreamsItsSandboxMayScript) {
    TestHeap();
    // The document keeps the monitor: the list holds it weakly, and a collection between the
    // constructor and the calls below would otherwise take it.
    PlayedWithPlayer run(NewMonitor(2, "first") + "        getlocal0\n" + Local(2) + "        setproperty kept\n" +
                         kNullConnection + NewStream(4));
    ASSERT_EQ(run.m.lines, std::vector<std::string>{"first netStreamCreate false false"}) << Joined(run.m.lines);
    run.m.gc.collect();
    UrlResolution where;
    where.Set("http://b.example/other.swf");
    int otherMovie = 0;
    std::shared_ptr<SecurityContext> foreign =
        run.sandbox.table.CreateContext(where, 10, true, SecurityContextTable::kLoadNormal, &otherMovie);
    ASSERT_TRUE(foreign);
    run.m.lines.clear();
    run.m.host.Enter([&] {
        PlayerAvmCore* core = run.m.host.core();
        corvex::ScriptObject* stream = nullptr;
        PlayerNetStreams::Of(&run.player)->EachStream(
            [&](NetStream* s) { stream = dynamic_cast<kestrel_api::NetStreamObject*>(s->Client()); });
        ASSERT_NE(stream, nullptr);
        kestrel_api::NetMonitorList::NotifyStreamCreated(core, stream, foreign.get());
        EXPECT_TRUE(run.m.lines.empty()) << Joined(run.m.lines);
        kestrel_api::NetMonitorList::NotifyStreamCreated(core, stream, run.m.movie.securityContext.get());
    });
    EXPECT_EQ(run.m.lines, std::vector<std::string>{"first netStreamCreate false false"}) << Joined(run.m.lines);
}

}  // namespace
