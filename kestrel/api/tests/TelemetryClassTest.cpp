// kestrel.profiler.Telemetry from script against a local receiver: custom metrics and spans,
// the values they carry, the movie's command handlers, and the trace and view-resize records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ProcessHeap.h"
#include "core/testing/ScopedVariable.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/tests/TelemetryReceiver.h"
#include "kestrel/debugger/telemetry/tests/TlmRecordDecoder.h"
#include "kestrel/debugger/telemetry/tests/TlmTestSupport.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/player/PlatformGlobals.h"

using namespace kestrel_api_test;

namespace {

// Leaves the Telemetry class on the stack as the receiver of the call or property read that
// follows.
const std::string kTelemetry = "        getlex \"kestrel.profiler\"::Telemetry\n";

// Telemetry.sendMetric(name, value) with the value that `pushValue` leaves.
std::string SendMetric(const char* name, const std::string& pushValue) {
    return kTelemetry + Str(name) + pushValue + "        callpropvoid sendMetric, 2\n";
}

// Traces what Telemetry.<method>(name, handler method) answers.
std::string Register(const char* name, const char* method) {
    // Reading the method from the document yields a function bound to it, so the handler later
    // runs with the document as its `this`. The traced answer is true or false.
    return Trace(kTelemetry + Str(name) + "        getlocal0\n        getproperty " + method +
                 "\n        callproperty registerCommandHandler, 2\n");
}

// The answer is traced as for Register, one line for each call, so the tests can compare the
// answers in order.
std::string Unregister(const char* name) {
    return Trace(kTelemetry + Str(name) + "        callproperty unregisterCommandHandler, 1\n");
}

// new cls(args) with argc arguments that `args` pushes.
std::string Construct(const char* cls, const std::string& args = "", int argc = 0) {
    // `argc` must equal the number of values that `args` pushes; the default builds an object
    // without arguments. An example is Date with one pushed double, 1500, and argc 1.
    return std::string("        findpropstrict ") + cls + "\n" + args + "        constructprop " + cls + ", " +
           std::to_string(argc) + "\n";
}

// Leaves what `make` pushes in local 1 and on the stack, after `fill` ran with it there.
std::string Local1(const std::string& make, const std::string& fill = "") {
    // `make` must leave exactly one value and `fill` must leave the stack as it found it. The
    // value is made untyped before it is stored. Since there is one such local, `fill` must not
    // use a second Local1.
    return make + "        coerce_a\n        setlocal1\n" + fill + "        getlocal1\n";
}

std::string VectorOf(const char* type) {
    // applytype 1 turns Vector into the class for the one element type on the stack, and construct
    // 0 makes an empty vector of it.
    return std::string("        getlex \"__AS3__.vec\"::Vector\n        getlex ") + type +
           "\n        applytype 1\n        construct 0\n";
}

// local1.method(v) for each v, pushed by `op`.
std::string Calls(const char* method, const char* op, const std::vector<std::string>& values) {
    // `v` is the operand as the assembler writes it, so a string needs its own quotes ("\"a\""),
    // while an opcode without an operand, such as pushnull, takes an empty one.
    std::string code;
    for (const std::string& v : values)
        code +=
            std::string("        getlocal1\n        ") + op + " " + v + "\n        callpropvoid " + method + ", 1\n";
    return code;
}

const std::string kDictionary = "\"kestrel.utils\"::Dictionary";
// local1[5] = "five".
const std::string kKeyFive =
    "        getlocal1\n        pushint 5\n        pushstring \"five\"\n"
    "        setproperty MultinameL([PackageNamespace(\"\")])\n";

// Sets up a player whose telemetry goes to a receiver in the same process. A test calls Play, may
// send requests with Send, and waits with RecordsWith, which moves the data between the two sides.
// Nothing passes between them on its own in the fixture, so records are to be read through
// RecordsWith and not straight from the receiver.
class TelemetryClassTest : public ::testing::Test {
protected:
    // A run's globals allocate from the player's heap before its movie's collector makes it.
    static void SetUpTestSuite() { kestrel::testing::EnsureProcessHeap(); }
    // A player reporting to the receiver, with detailed metrics started when asked, playing
    // a movie whose document constructor runs `ctor`.
    void Play(const std::string& ctor, const std::string& members = "", bool detailed = true,
              const std::string& script = "", uint8_t version = 43, const std::string& config = "") {
        // A failed assertion here returns from Play alone; the calling test goes on.
        ASSERT_TRUE(home.made());
        // Written before the run is made, since the player takes up its telemetry while it is
        // constructed. The stream is a temporary, so the file is closed and complete at the end of
        // the statement. Opening it truncates what an earlier Play in the same test wrote.
        std::ofstream(home / ".telemetry.cfg") << "TelemetryAddress=127.0.0.1:" << receiver.Port() << "\n" << config;
        run = std::make_unique<Run>();
        ASSERT_NE(nullptr, run->player.playerTelemetry);
        // Started before the load, because the constructor's metrics are sent during it. With
        // `detailed` false the player is connected all the same, but custom metrics are refused.
        if (detailed) run->player.playerTelemetry->StartDetailedMetrics(nullptr);
        MovieSpec spec;
        spec.source = DocumentSource(ctor, members, script);
        spec.version = version;
        // The host exists now but no script has run, which makes this the place for hooks and
        // tables the constructor must find.
        if (beforeLoad) beforeLoad(run->m);
        run->m.Load(BuildMovie(spec));
    }
    // The records received once one of them contains `needle` (or after 20 s).
    std::vector<std::string> RecordsWith(const std::string& needle) {
        // Each turn lets the player write, flushes its session, lets the receiver read and decodes
        // all bytes received so far afresh. The answer is the whole list, not just the match, so
        // that a test can check several records after one wait. After 20 s it holds whatever came,
        // and the test's own expectation then fails and prints it.
        std::vector<std::string> records;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            run->player.ServiceTelemetry();
            run->player.telemetrySession->Flush();
            receiver.Poll();
            records = tlmtest::DecodeRecords(receiver.received);
            for (const std::string& r : records)
                if (r.find(needle) != std::string::npos) return records;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return records;
    }
    // `id` comes back in the response, which is how a test finds the answer to its request. A
    // negative one, as -1 below, asks for no answer.
    void Send(const char* method, const std::vector<uint8_t>& params, int32_t id) {
        ASSERT_FALSE(RecordsWith(".tlm.version").empty());  // connected
        receiver.SendBytes(tlmtest::RequestBytes(method, params, id));
    }
    // As a receiver does that wants every span, however short: threshold 0.
    void AskForEverySpan() {
        Send(".spanThreshold.set", {0x09, 0x03, 0x01, 0x04, 0x00}, 99);
        // Waiting for the answer makes sure the new threshold is in force before the test does
        // what it measures. The id 99 keeps clear of the small ids the tests use for their own
        // requests.
        ASSERT_TRUE(Has(RecordsWith("id=99}"), ".response{result=true,error=null,id=99}"));
    }
    // What the first frame's script traces when it runs `body`, and whether a span named `span`
    // was written meanwhile (every span asked for, however short).
    void ExpectFrameScriptSpan(const std::string& body, const std::string& traced, const std::string& span) {
        // This runs inside Play, after `run` has been made anew, so the player it reads is the one
        // that will play the movie.
        beforeLoad = [this](Movie& m) { m.host.AttachTelemetry(run->player.playerTelemetry); };
        // The body is put in a frame script and not in the constructor: the constructor runs
        // during the load, before the threshold could be lowered. Index 0 is the first frame,
        // whose script runs at the Frame call below.
        Play("        getlocal0\n        pushbyte 0\n        getlocal0\n        getproperty first\n"
             "        callpropvoid addFrameScript, 2\n",
             "    method first() : void {\n        getlocal0\n        pushscope\n" + body + "        returnvoid\n    }\n");
        AskForEverySpan();
        run->m.Frame();
        EXPECT_EQ(Joined(run->m.lines), traced);
        const std::string needle = ".span{name='" + span + "'";
        auto records = RecordsWith(needle);
        EXPECT_TRUE(Has(records, needle)) << Joined(records);
        // The host is given the player's telemetry by address, so it is taken back before the run
        // ends.
        run->m.host.AttachTelemetry(nullptr);
    }
    static bool Has(const std::vector<std::string>& records, const std::string& needle) {
        // A plain substring search. A text with its closing brace pins a record's end, while one
        // without it leaves the rest open, such as a span's times.
        return std::any_of(records.begin(), records.end(),
                           [&](const std::string& r) { return r.find(needle) != std::string::npos; });
    }

    // The player is built from the globals and the movie's collector, so it stands after both and
    // is destroyed first. The destructor body runs before that, while the host's pointer to the
    // player is still good.
    struct Run {
        Run() : player(&globals, &m.gc, nullptr) { m.host.SetStreamHost(&player); }
        ~Run() { m.host.SetStreamHost(nullptr); }
        PlatformGlobals globals;
        Movie m;
        CorePlayer player;
    };
    kestrel::testing::ScratchFolder home;
    // Declared after `home`, whose path it needs. The player finds its configuration through HOME,
    // so the scratch folder's file is read and not the user's own.
    kestrel::testing::ScopedVariable homeVariable{"HOME", home.path()};
    tlmtest::Receiver receiver;
    // Runs on the movie before it loads.
    std::function<void(Movie&)> beforeLoad;
    // The table is initialised with pointers to the two objects before it, which is why they are
    // kept for as long as the table.
    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
    // Last of the members, so that it is destroyed first: the player and movie end while the
    // receiver and the security table they use still exist.
    std::unique_ptr<Run> run;
};

TEST_F(TelemetryClassTest, MetricsAreWrittenOnlyOnceDetailedMetricsStarted) {
    const std::string ctor = SendMetric("early", "        pushint 1\n") + SendMetric(".reserved", "        pushint 2\n") +
                             Trace(kTelemetry + "        getproperty connected\n") + Trace(Str("done"));
    // Both names are sent, then `connected` is read: false, though a receiver is configured, as
    // detailed metrics were not started.
    Play(ctor, "", false);
    // Refused without detailed metrics, the reserved name too: nothing is thrown.
    EXPECT_EQ(Joined(run->m.lines), "false\ndone\n");
    // The trace comes after the refused metrics and is sent even without detailed metrics. Once it
    // has arrived, an absent 'early' means that it was not written, not that it is still on the
    // way.
    auto records = RecordsWith("'done'");
    EXPECT_FALSE(Has(records, "early")) << Joined(records);
    EXPECT_FALSE(Has(records, ".tlm.custom.metric.time"));
}

TEST_F(TelemetryClassTest, MetricsCarryTheirValues) {
    // A cyclic object: o = {n: 1}; o.self = o.
    const std::string cyclic = "        pushstring \"n\"\n        pushint 1\n        newobject 1\n        coerce_a\n"
                               "        setlocal1\n        getlocal1\n        getlocal1\n        setproperty self\n"
                               "        getlocal1\n";
    // One metric for each kind of value, sent in this order with 'sparse' last. The array elements
    // are pushed first to last and newarray takes them by count: for 'arr' the 3 becomes [3], and
    // then 1, 'b' and [3] become the outer array.
    const std::string ctor =
        SendMetric("int", "        pushint 7\n") + SendMetric("num", "        pushdouble 2.5\n") +
        SendMetric("big", "        pushdouble 4294967296\n") + SendMetric("str", Str("h\u00e9")) +
        SendMetric("yes", "        pushtrue\n") + SendMetric("nul", "        pushnull\n") +
        SendMetric("arr",
                   "        pushint 1\n        pushstring \"b\"\n        pushint 3\n        newarray 1\n"
                   "        newarray 3\n") +
        SendMetric("fnarr",
                   "        pushint 1\n        getlocal0\n        getproperty quiet\n        pushint 4\n"
                   "        newarray 3\n") +
        SendMetric("obj",
                   "        pushstring \"a\"\n        pushint 1\n        pushstring \"inner\"\n"
                   "        pushstring \"b\"\n        pushstring \"x\"\n        newobject 1\n        newobject 2\n") +
        SendMetric("cyc", cyclic) +
        SendMetric("selfarr",
                   "        pushint 1\n        newarray 1\n        coerce_a\n        setlocal2\n"
                   "        getlocal2\n        getlocal2\n        callpropvoid push, 1\n        getlocal2\n") +
        SendMetric("fn", "        getlocal0\n        getproperty quiet\n") + SendMetric("clip", "        getlocal0\n") +
        // Index 1 missing: what follows it goes as pairs.
        SendMetric("sparse", Local1("        pushint 1\n        newarray 1\n",
                                    "        getlocal1\n        pushint 2\n        pushint 3\n"
                                    "        setproperty MultinameL([PackageNamespace(\"\")])\n")) +
        Trace(Str("done"));
    Play(ctor, "    method quiet() : void {\n        returnvoid\n    }\n");
    // Nothing but the final trace: the values that cannot be sent, such as a function or the
    // document itself, go as null and do not throw.
    EXPECT_EQ(Joined(run->m.lines), "done\n");
    // Wait for the last metric: records arrive in pieces, and those after 'cyc' may still be on the way.
    auto records = RecordsWith("name='sparse'");
    // 4294967296 is 2 to the power 32, past the range of a 32-bit integer, so it goes as a double.
    // In 'fnarr', made of 1, a function and 4, the dense part stops before index 1 and the 4
    // follows under its index, giving [1;2:4].
    const std::string expected[] = {
        ".value{name='int',value=7}",
        ".value{name='num',value=d:2.5}",
        ".value{name='big',value=d:4294967296}",
        ".value{name='str',value='h\u00e9'}",
        ".value{name='yes',value=true}",
        ".value{name='nul',value=null}",
        ".value{name='arr',value=[1,'b',[3]]}",
        // Dense up to the function; what follows it goes as a pair.
        ".value{name='fnarr',value=[1;2:4]}",
        ".value{name='fn',value=null}",
        ".value{name='clip',value=null}",
        ".value{name='sparse',value=[1;2:3]}",
        // An array inside itself cannot be encoded into its own stream: the inner one is null.
        ".value{name='selfarr',value=[1,null]}",
    };
    for (const std::string& e : expected) EXPECT_TRUE(Has(records, e)) << e << "\n" << Joined(records);
    // Object properties come in the object's own order.
    EXPECT_TRUE(Has(records, "name='obj',value={") && Has(records, "a:1") && Has(records, "inner:{b:'x'}"))
        << Joined(records);
    // The object inside itself is a reference to the one being written.
    auto cyc = std::find_if(records.begin(), records.end(), [](const std::string& r) { return r.find("'cyc'") != r.npos; });
    // Asserted because the iterator is read next. The two properties are looked for separately, as
    // their order in the object is not fixed.
    ASSERT_NE(cyc, records.end());
    EXPECT_NE(cyc->find("self:@"), std::string::npos) << *cyc;
    EXPECT_NE(cyc->find("n:1"), std::string::npos) << *cyc;
    EXPECT_TRUE(Has(records, ".time{name='.tlm.custom.metric.time'"));
}

TEST_F(TelemetryClassTest, ReservedAndNullNamesThrowOnceMetricsRun) {
    const std::string metric = "        pushint 1\n        callpropvoid sendMetric, 2\n";
    const std::string handler =
        "        getlocal0\n        getproperty quiet\n        callpropvoid registerCommandHandler, 2\n";
    // The first two cases are metrics: a name beginning with a dot and a null name. The third
    // shows that the registration of a handler refuses a name beginning with a dot in the same
    // way.
    const std::string cases[] = {Str(".x") + metric, "        pushnull\n" + metric, Str(".metric.enable") + handler};
    for (const std::string& code : cases) {
        Play(kTelemetry + code + kTraceNotReached, "    method quiet() : void {\n        returnvoid\n    }\n");
        // The error's number, 2004, is the same in all three cases; `code` labels a failure with
        // the snippet that caused it.
        ExpectThrewBeforeTheEnd(run->m.lines, "2004", code);
        // The old player is gone before the next Play writes its configuration and makes another.
        run.reset();
    }
}

TEST_F(TelemetryClassTest, SpansWithAndWithoutValues) {
    // Both from the session's start: long past the threshold that short spans are held to.
    const std::string start = kTelemetry + "        getproperty spanMarker\n";
    // The arguments are name, start and, if given, a value. With a start of 0 the span reaches
    // back to the beginning of the session. The third argument decides the record: 'valued'
    // becomes a .spanValue and 'old' a plain .span.
    const std::string ctor = kTelemetry + Str("valued") + "        pushdouble 0\n" + Str("v") +
                             "        callpropvoid sendSpanMetric, 3\n" + kTelemetry + Str("old") +
                             "        pushdouble 0\n        callpropvoid sendSpanMetric, 2\n" +
                             Trace(start + "        pushint 0\n        greaterthan\n");
    Play(ctor);
    EXPECT_EQ(Joined(run->m.lines), "true\n");
    // 'old' is sent second, so when it is in, 'valued' is too.
    auto records = RecordsWith("name='old'");
    EXPECT_TRUE(Has(records, ".spanValue{name='valued'")) << Joined(records);
    EXPECT_TRUE(Has(records, "value='v'}"));
    EXPECT_TRUE(Has(records, ".span{name='old'"));
}

TEST_F(TelemetryClassTest, ListenersTellTheTypeOfTheirEvent) {
    // However short, the span of the document object's listeners names the event's type.
    const std::string ctor = "        getlocal0\n        pushstring \"ping\"\n        getlocal0\n"
                             "        getproperty onPing\n        callpropvoid addEventListener, 2\n"
                             "        getlocal0\n" + Construct("\"kestrel.events\"::Event", Str("ping"), 1) +
                             "        callpropvoid dispatchEvent, 1\n";
    // Detailed metrics stay off, so these spans do not depend on them. The document dispatches to
    // itself in its constructor, and the listener has traced "heard" by the end of the load.
    Play(ctor, TracingListener("onPing", "heard", "", 0), false);
    EXPECT_EQ(Joined(run->m.lines), "heard\n");
    auto records = RecordsWith("name='.as.event'");
    // Both texts must be in one record; found apart, they would not show that the listeners' span
    // carries the event's type.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const std::string& r) {
        return r.find(".spanValue{name='.as.event'") != std::string::npos && r.find("value='ping'}") != std::string::npos;
    })) << Joined(records);
}

TEST_F(TelemetryClassTest, SampledSpansTellTheCallDepth) {
    const std::string span = kTelemetry + Str("s") + "        pushdouble 0\n        callpropvoid sendSpanMetric, 2\n";
    // The same script twice, first without the sampler and then with it. The call depth must be
    // missing in the first run and present in the second, which is what comparing with `sampled`
    // asks.
    for (const bool sampled : {false, true}) {
        Play(span + Trace(Str("done")), "", true, "", 43, sampled ? "SamplerEnabled=true\n" : "");
        auto records = RecordsWith(".span{name='s'");
        EXPECT_EQ(Has(records, ".value{name='.sampler.calldepth',value="), sampled) << Joined(records);
        run.reset();
        // The receiver outlives the run, so its connection and its bytes are dropped here.
        // Otherwise the next round would decode the first player's records along with its own.
        receiver.Hangup();
        receiver.received.clear();
    }
}

// A bitmap made while the receiver listens has an id; its copies and draws tell the areas
// (a draw the clip rectangle it was given).
TEST_F(TelemetryClassTest, BitmapsTellTheirSizeAndChangedAreas) {
    // The bitmap drawn into itself within the clip rectangle (x, y, width, height).
    const auto drawClipped = [](int x, int y, int w, int h) {
        // The bitmap is pushed twice, as receiver and as source. Three nulls fill the arguments
        // between the source and the clip rectangle, which makes five with the rectangle.
        std::string code = "        getlocal2\n        getlocal2\n        pushnull\n        pushnull\n"
                           "        pushnull\n        findpropstrict \"kestrel.geom\"::Rectangle\n";
        for (int v : {x, y, w, h}) code += "        pushint " + std::to_string(v) + "\n";
        return code + "        constructprop \"kestrel.geom\"::Rectangle, 4\n        callpropvoid draw, 5\n";
    };
    // The work is done in a command handler so that the bitmap is made after the connection. Local
    // 1 holds the handler's arguments, so the bitmap goes into local 2. Its first copy takes 8 by
    // 8 pixels to the point (4, 2), and the first draw has no clip rectangle.
    const std::string members = R"(    method bits(args:*) : * {
        findpropstrict "kestrel.display"::BitmapData
        pushint 64
        pushint 32
        constructprop "kestrel.display"::BitmapData, 2
        coerce_a
        setlocal2
        getlocal2
        getlocal2
        findpropstrict "kestrel.geom"::Rectangle
        pushint 0
        pushint 0
        pushint 8
        pushint 8
        constructprop "kestrel.geom"::Rectangle, 4
        findpropstrict "kestrel.geom"::Point
        pushint 4
        pushint 2
        constructprop "kestrel.geom"::Point, 2
        callpropvoid copyPixels, 3
        getlocal2
        getlocal2
        callpropvoid draw, 1
)" + drawClipped(-4, -3, 100, 90) + drawClipped(200, 100, 8, 8) +
                                R"(        pushnull
        returnvalue
    }
)";
    Play(Register("bits", "bits"), members);
    Send("bits", {0x09, 0x01, 0x01}, 1);
    auto records = RecordsWith("id=1}");
    // The whole bitmap of 64 by 32. The id here is the bitmap's own, not that of the request.
    const std::string bitmap = "value=.bitmapDataRegion{xmin=0,xmax=64,ymin=0,ymax=32,id=1}";
    // Regions are given by their edges. The copy to (4, 2) covers x 4 to 12 and y 2 to 10. A draw
    // without a clip rectangle tells the whole bitmap. The rectangle (-4, -3, 100, 90) ends at x
    // 96 and y 87, and (200, 100, 8, 8) at 208 and 108.
    const std::pair<std::string, std::string> expected[] = {
        {".value{name='.player.bitmapdata'", bitmap},
        {"name='.rend.bitmapdata.copypixels'", "value=.bitmapDataRegion{xmin=4,xmax=12,ymin=2,ymax=10,id=1}"},
        {"name='.rend.bitmapdata.draw'", bitmap},
        // The clip rectangle as given, also past the bitmap's edges or wholly outside it.
        {"name='.rend.bitmapdata.draw'", "value=.bitmapDataRegion{xmin=-4,xmax=96,ymin=-3,ymax=87,id=1}"},
        {"name='.rend.bitmapdata.draw'", "value=.bitmapDataRegion{xmin=200,xmax=208,ymin=100,ymax=108,id=1}"},
    };
    // Operation and area are looked for in the same record, since several records share the name
    // of the draw and several the area of the whole bitmap.
    for (const auto& e : expected)
        EXPECT_TRUE(
            std::any_of(records.begin(), records.end(),
                        [&](const std::string& r) { return r.find(e.first) != r.npos && r.find(e.second) != r.npos; }))
            << e.first << "\n"
            << Joined(records);
}

TEST_F(TelemetryClassTest, ReceiverCommandsReachTheMovieHandlers) {
    // Four ways a handler can end: with a fixed result, with its own arguments, with an Error that
    // has a number, and with a thrown string that has none.
    const std::string members = "    method ping(args:*) : * {\n        pushint 42\n        returnvalue\n    }\n"
                                "    method echo(args:*) : * {\n        getlocal1\n        returnvalue\n    }\n"
                                "    method fail(args:*) : * {\n        findpropstrict RangeError\n"
                                "        pushstring \"bad\"\n        pushint 2006\n"
                                "        constructprop RangeError, 2\n        throw\n    }\n"
                                "    method odd(args:*) : * {\n        pushstring \"x\"\n        throw\n    }\n";
    // A second handler for "ping" is refused and the first stays, as the reply 42 shows. "gone" is
    // registered and removed again. The last call passes null for the handler.
    const std::string ctor = Register("ping", "ping") + Register("ping", "echo") + Register("echo", "echo") +
                             Register("fail", "fail") + Register("odd", "odd") + Register("gone", "ping") +
                             Unregister("gone") + Unregister("nobody") +
                             Trace(kTelemetry + Str("x") + "        pushnull\n"
                                                           "        callproperty registerCommandHandler, 2\n");
    Play(ctor, members);
    // In the order of the calls: only the duplicate "ping" and the null handler answer false.
    // Removing "nobody", which was not registered, answers true just as removing "gone" does.
    EXPECT_EQ(Joined(run->m.lines), "true\nfalse\ntrue\ntrue\ntrue\ntrue\ntrue\ntrue\nfalse\n");
    Send("ping", {0x09, 0x01, 0x01}, 1);
    // [7, "hi"] there and back.
    Send("echo", {0x09, 0x05, 0x01, 0x04, 0x07, 0x06, 0x05, 'h', 'i'}, 2);
    Send("fail", {0x09, 0x01, 0x01}, 3);
    Send("odd", {0x09, 0x01, 0x01}, 4);
    // No reply wanted: none, an error neither.
    Send("fail", {0x09, 0x01, 0x01}, -1);
    // Sent last, so its answer tells that the requests before it have been dealt with, including
    // the one that gets no answer.
    Send("gone", {0x09, 0x01, 0x01}, 5);
    auto records = RecordsWith("id=5}");
    // A thrown Error hands on its number and message. A thrown value that is no Error becomes code
    // -1, and a method without a handler code -2.
    const std::string expected[] = {
        ".response{result=42,error=null,id=1}",
        ".response{result=[7,'hi'],error=null,id=2}",
        ".response{result=null,error=.error{code=2006,message='bad',data=null},id=3}",
        ".response{result=null,error=.error{code=-1,message='Unknown error',data=null},id=4}",
        ".response{result=null,error=.error{code=-2,message='Invalid method',data=null},id=5}",
    };
    for (const std::string& e : expected) EXPECT_TRUE(Has(records, e)) << e << "\n" << Joined(records);
    // "fail" was called twice but its error is reported once: the request with id -1 leaves no
    // trace of it.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const std::string& r) { return r.find("code=2006") != r.npos; }),
              1)
        << Joined(records);
}

// A handler stays while code of another security domain asks to remove it, and goes when
// code of the registering domain asks.
TEST_F(TelemetryClassTest, OnlyTheRegisteringDomainRemovesAHandler) {
    // "drop" is the movie's own code asking for the removal of "ping". By running it as a command,
    // the test can change the domain the movie speaks for between two calls.
    const std::string members = "    method ping(args:*) : * {\n        pushint 42\n        returnvalue\n    }\n"
                                "    method drop(args:*) : * {\n" +
                                kTelemetry + Str("ping") +
                                "        callproperty unregisterCommandHandler, 1\n        returnvalue\n    }\n";
    // The table must be ready before the load, where the movie gets its security context from the
    // address set in the hook.
    table.Init(&config, &state);
    beforeLoad = [this](Movie& m) {
        m.host.securityTable = &table;
        m.movie.url = "http://a.example/doc.swf";
    };
    Play(Register("ping", "ping") + Register("drop", "drop"), members);
    EXPECT_EQ(Joined(run->m.lines), "true\ntrue\n");
    ScriptPlayer& movie = run->m.movie;
    ASSERT_NE(nullptr, movie.securityContext);
    // Holds on to the first context while the movie has another, both to compare the domains and
    // to put it back.
    std::shared_ptr<SecurityContext> own = movie.securityContext;
    // The same code, now speaking for another site.
    UrlResolution elsewhere;
    elsewhere.Set("http://b.example/other.swf");
    movie.securityContext = table.CreateContext(elsewhere, 11, true, SecurityContextTable::kLoadNormal, &movie);
    ASSERT_NE(nullptr, movie.securityContext);
    // If the two sites shared a domain, the refusal below would prove nothing.
    ASSERT_NE(own->GetSecurityDomain(0), movie.securityContext->GetSecurityDomain(0));
    Send("drop", {0x09, 0x01, 0x01}, 1);
    Send("ping", {0x09, 0x01, 0x01}, 2);
    // The removal is refused with false and not with an error, and "ping" still answers 42.
    auto records = RecordsWith("id=2}");
    EXPECT_TRUE(Has(records, ".response{result=false,error=null,id=1}")) << Joined(records);
    EXPECT_TRUE(Has(records, ".response{result=42,error=null,id=2}")) << Joined(records);
    // Back in the domain that registered the handlers, the same call succeeds, and the next "ping"
    // finds no handler.
    movie.securityContext = own;
    Send("drop", {0x09, 0x01, 0x01}, 3);
    Send("ping", {0x09, 0x01, 0x01}, 4);
    records = RecordsWith("id=4}");
    EXPECT_TRUE(Has(records, ".response{result=true,error=null,id=3}")) << Joined(records);
    EXPECT_TRUE(Has(records, ".response{result=null,error=.error{code=-2,message='Invalid method',data=null},id=4}"))
        << Joined(records);
}

TEST_F(TelemetryClassTest, CommandsWaitForDetailedMetrics) {
    // The movie asks for the registration before detailed metrics have started, and the handler
    // does not become reachable: the receiver gets the same answer as for a name that does not
    // exist.
    Play(Register("ping", "ping"), "    method ping(args:*) : * {\n        pushint 42\n        returnvalue\n    }\n",
         false);
    Send("ping", {0x09, 0x01, 0x01}, 9);
    auto records = RecordsWith("id=9}");
    EXPECT_TRUE(Has(records, ".response{result=null,error=.error{code=-2,message='Invalid method',data=null},id=9}"))
        << Joined(records);
}

TEST_F(TelemetryClassTest, TraceLinesAndViewResizes) {
    // An empty line still makes a record. The doubled backslash leaves \n for the assembler, so
    // the last trace holds a line break and arrives as two records, 'two' and 'lines'.
    Play(Trace(Str("first")) + Trace(Str("")) + Trace(Str("two\\nlines")));
    RecordsWith(".tlm.version");
    // A view of 320 by 200 is reported as edges from 0. It is resized after the traces, so waiting
    // for its record covers them as well.
    run->m.host.ViewResized(320, 200);
    auto records = RecordsWith(".player.view.resize");
    const std::string expected[] = {
        ".value{name='.trace',value='first'}",
        ".value{name='.trace',value=''}",
        ".value{name='.trace',value='two'}",
        ".value{name='.trace',value='lines'}",
        ".value{name='.player.view.resize',value=.rect{xmin=0,xmax=320,ymin=0,ymax=200}}",
    };
    for (const std::string& e : expected) EXPECT_TRUE(Has(records, e)) << e << "\n" << Joined(records);
}

// The frame's queued script work and the player's broadcasts into scripts are spans of their
// own, also when nobody listens.
TEST_F(TelemetryClassTest, QueuedScriptWorkAndBroadcastsAreSpans) {
    // As the player gives it to the display lists it shows.
    beforeLoad = [this](Movie& m) { m.host.AttachTelemetry(run->player.playerTelemetry); };
    Play(Trace(Str("ready")));
    // The spans looked for here may be far too short to be reported otherwise.
    AskForEverySpan();
    run->m.Frame();
    // An unscaled stage takes the window's size: "resize".
    run->m.host.core()->setScaleMode(PlayerAvmCore::kNoScale);
    // The resize and the pointer's leaving below are both broadcasts of the stage, hence two spans
    // named .player.stage.
    run->m.host.ViewResized(320, 200);
    run->m.host.DeliverPointer(Pointer(kestrel_api::PointerInput::kLeave, 0, 0));
    // Done last, since the wait below is for its record. The quote at the end of the needle makes
    // sure the name is complete.
    run->m.host.FullScreenChanged(true);
    auto records = RecordsWith(".player.fullscreen'");
    // The resize and the pointer's leaving.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const std::string& r) { return r.rfind(".span{name='.player.stage'", 0) == 0; }),
              2)
        << Joined(records);
    // The first five come from the single Frame call, the other two from the window's events. No
    // listener was added in the script for any of them.
    for (const char* name : {".player.enterframe", ".as.actions", ".player.framelabel", ".player.exitframe",
                             ".player.render", ".player.stage", ".player.fullscreen"})
        EXPECT_TRUE(Has(records, std::string(".span{name='") + name + "'")) << name << "\n" << Joined(records);
    run->m.host.AttachTelemetry(nullptr);
}

// Each outermost run of ActionScript 1 and 2 actions is a span of its own; what it runs nested
// is within it.
TEST_F(TelemetryClassTest, OlderScriptRunsAreSpans) {
    beforeLoad = [this](Movie& m) { m.host.AttachTelemetry(run->player.playerTelemetry); };
    Play(Trace(Str("ready")));
    AskForEverySpan();
    std::string lines;
    // The callback needs the runner that is still being constructed around it. It captures this
    // pointer by reference, and the pointer is set before the first block runs.
    avm1::ActionRunner* runner = nullptr;
    // trace("x"); while it is written, trace("y") runs nested.
    const std::vector<uint8_t> traceX = {0x96, 0x03, 0x00, 0x00, 'x', 0x00, 0x26, 0x00};
    const std::vector<uint8_t> traceY = {0x96, 0x03, 0x00, 0x00, 'y', 0x00, 0x26, 0x00};
    // Runs the second block from inside the first, while "x" is being written. The nested block
    // writes "y", which starts nothing further, so the nesting stops at one level.
    avm1::ActionRunner actions(run->m.host, nullptr, [&](const std::string& line) {
        lines += line;
        if (line == "x") runner->Interp().RunBlock(traceY.data(), int32_t(traceY.size()), 10, nullptr);
    });
    runner = &actions;
    // Two outermost runs with one nested in each, which gives the four letters "xyxy".
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(actions.Interp().RunBlock(traceX.data(), int32_t(traceX.size()), 10, nullptr));
    EXPECT_EQ(lines, "xyxy");
    // A record written after both runs: when it is in, so are they.
    run->m.host.ViewResized(320, 200);
    auto records = RecordsWith(".player.view.resize");
    // Four blocks ran but two spans are expected: a span for each nested run would make it four.
    // rfind with position 0 asks whether the record begins with the text.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const std::string& r) { return r.rfind(".span{name='.as.doactions'", 0) == 0; }),
              2)
        << Joined(records);
    run->m.host.AttachTelemetry(nullptr);
}

TEST_F(TelemetryClassTest, FrameScriptsRunInASpanOfTheirOwn) {
    // The trace shows that the script ran, and the span that it was recorded under the name of the
    // frame scripts.
    ExpectFrameScriptSpan(Trace(Str("first frame")), "first frame\n", ".as.runframescripts");
}

// Reading a drawing back is a span of its own, named after the call.
TEST_F(TelemetryClassTest, ReadingADrawingBackIsASpan) {
    // The fill, its path and the end of the fill.
    ExpectFrameScriptSpan("        getlocal0\n        getproperty graphics\n        pushint 255\n"
                          "        callpropvoid beginFill, 1\n        getlocal0\n        getproperty graphics\n"
                          "        pushbyte 0\n        pushbyte 0\n        pushbyte 10\n        pushbyte 10\n"
                          "        callpropvoid drawRect, 4\n" +
                              Trace("        getlocal0\n        getproperty graphics\n        pushfalse\n"
                                    "        callproperty readGraphicsData, 1\n        getproperty length\n"),
                          "3\n", ".as.readGraphicsData");
}

// A script defining subclasses of Object, each given as {name, what follows its name, members}.
struct ObjectClass {
    // The name is used as it stands for the class, its trait and the property that holds it, so it
    // must be a bare identifier.
    const char* name;
    const char* header;
    const char* members;
};
// Builds the three parts that must agree on each name: the class itself, the code that creates it,
// and the script's trait that gives it a place. They are gathered in one pass and then joined
// around a single script initialiser, so a class missing from the list is missing from all three.
std::string ObjectClasses(const std::vector<ObjectClass>& classes) {
    std::string defined, init, traits;
    for (const ObjectClass& c : classes) {
        defined += std::string("class ") + c.name + " extends Object " + c.header +
                   " {\n    iinit {\n        getlocal0\n"
                   "        constructsuper 0\n        returnvoid\n    }\n    cinit { returnvoid }\n" +
                   c.members + "}\n";
        // The global object is pushed first and waits below for initproperty. Object is then
        // pushed twice: once onto the scope stack, so that the new class keeps its base in its
        // scope, and once as the base that newclass takes. popscope undoes the first before the
        // next class is made.
        init += std::string(
                    "        getscopeobject 0\n        getlex Object\n        pushscope\n        getlex Object\n"
                    "        newclass ") +
                c.name + "\n        popscope\n        initproperty " + c.name + "\n";
        traits += std::string("    class ") + c.name + "\n";
    }
    return defined + "script {\n    init {\n        getlocal0\n        pushscope\n" + init +
           "        returnvoid\n    }\n" + traits + "}\n";
}

// Classes a movie's values may be made of: a sealed class, an externalizable one and a
// dynamic-property writer that writes z = 1 for any object.
const std::string kValueClasses = ObjectClasses({
    {"Pt", "sealed", "    var x : *\n"},
    {"Ext", "implements \"kestrel.utils\"::IExternalizable sealed",
     "    method writeExternal(out:*) : void { returnvoid }\n    method readExternal(input:*) : void { returnvoid }\n"},
    {"Writer", "implements \"kestrel.net\"::IDynamicPropertyWriter sealed",
     "    method writeDynamicProperties(obj:*, out:*) : void {\n        getlocal2\n        pushstring \"z\"\n"
     "        pushint 1\n        callpropvoid writeDynamicProperty, 2\n        returnvoid\n    }\n"},
});

TEST_F(TelemetryClassTest, ValuesOfEveryKindAreCaptured) {
    // Run before the metrics, because the type name in the records 'pts' and 'pt' is the alias as
    // it stands when the value is sent.
    const std::string alias =
        "        findpropstrict \"kestrel.net\"::registerClassAlias\n        pushstring \"pt\"\n"
        "        getlex Pt\n        callpropvoid \"kestrel.net\"::registerClassAlias, 2\n";
    // The vector 'nums' is made fixed only after its push, as a fixed vector cannot grow. 'pts'
    // stays empty, which shows that the element type's name is sent even without elements.
    const std::string ctor =
        alias + SendMetric("ints", Local1(VectorOf("int"), Calls("push", "pushint", {"-3", "4"}))) +
        SendMetric("uints", Local1(VectorOf("uint"), Calls("push", "pushuint", {"7"}))) +
        SendMetric("nums",
                   Local1(VectorOf("Number"), Calls("push", "pushdouble", {"0.5"}) +
                                                  "        getlocal1\n        pushtrue\n        setproperty fixed\n")) +
        SendMetric("objs", Local1(VectorOf("Object"),
                                  Calls("push", "pushstring", {"\"a\""}) + Calls("push", "pushnull", {""}))) +
        SendMetric("pts", Local1(VectorOf("Pt"))) +
        SendMetric("dict", Local1(Construct(kDictionary.c_str()), kKeyFive)) +
        // The position at the end: every byte is sent all the same.
        SendMetric("bytes",
                   Local1(Construct("\"kestrel.utils\"::ByteArray"), Calls("writeByte", "pushint", {"9", "7"}))) +
        SendMetric("date", Construct("Date", "        pushdouble 1500\n", 1)) +
        SendMetric("xml", Construct("XML", Str("<a>b</a>"), 1)) +
        SendMetric("pt", Local1(Construct("Pt"), "        getlocal1\n        pushint 3\n        setproperty x\n")) +
        Trace(Str("done"));
    Play(ctor, "", true, kValueClasses);
    EXPECT_EQ(Joined(run->m.lines), "done\n");
    // 'pt' is the last metric sent. The closing quote keeps the needle from matching 'pts', which
    // is sent earlier.
    auto records = RecordsWith("name='pt'");
    // The alias "pt" stands for the class Pt both as a vector's element type and as an object's
    // type. A vector of Object has no alias and shows * in its place. The fixed state of 'nums' is
    // carried along with its element.
    const std::string expected[] = {
        ".value{name='ints',value=<int:-3,4>}",
        ".value{name='uints',value=<uint:7>}",
        ".value{name='nums',value=<Number fixed:0.5>}",
        // Elements of no class alias: no type name.
        ".value{name='objs',value=<*:'a',null>}",
        ".value{name='pts',value=<pt:>}",
        // An integer key goes as its text.
        ".value{name='dict',value={{'5'=>'five'}}}",
        ".value{name='bytes',value=b'\\x09\\x07'}",
        ".value{name='date',value=date:1500}",
        ".value{name='xml',value=xml:'<a>b</a>'}",
        ".value{name='pt',value=pt{x=3}}",
    };
    for (const std::string& e : expected) EXPECT_TRUE(Has(records, e)) << e << "\n" << Joined(records);
}

TEST_F(TelemetryClassTest, DictionariesOfOlderMoviesGoAsObjects) {
    // The same dictionary as in the test before, but from a movie of version 9: it goes as a plain
    // object with the key 5 and not as a dictionary.
    Play(SendMetric("dict", Local1(Construct(kDictionary.c_str()), kKeyFive)) + Trace(Str("done")), "", true, "", 9);
    auto records = RecordsWith("name='dict'");
    EXPECT_TRUE(Has(records, ".value{name='dict',value={5:'five'}}")) << Joined(records);
}

// The object has a = 2 but the record shows {z:1}: with a writer set, the dynamic properties are
// those the writer names, and the object's own are left out. The writer is set before the metric
// is sent, as it is consulted during the sending.
TEST_F(TelemetryClassTest, DynamicPropertyWriterNamesTheDynamicMembers) {
    const std::string ctor =
        "        getlex \"kestrel.net\"::ObjectEncoding\n        getlex Writer\n        construct 0\n"
        "        setproperty dynamicPropertyWriter\n" +
        SendMetric("dyn", "        pushstring \"a\"\n        pushint 2\n        newobject 1\n") + Trace(Str("done"));
    Play(ctor, "", true, kValueClasses);
    EXPECT_EQ(Joined(run->m.lines), "done\n");
    auto records = RecordsWith("name='dyn'");
    EXPECT_TRUE(Has(records, ".value{name='dyn',value={z:1}}")) << Joined(records);
}

TEST_F(TelemetryClassTest, ExternalizableObjectWithoutAliasIsRefused) {
    // Ext writes itself through its own method and needs an alias to be named by. None is
    // registered here, so the metric throws.
    Play(SendMetric("ext", Construct("Ext")) + kTraceNotReached, "", true, kValueClasses);
    ExpectThrewBeforeTheEnd(run->m.lines, "2004", "ext");
    // A request to a name without a handler, sent for its answer alone: once that is in, a metric
    // from the constructor would have arrived as well.
    Send("nothing", {0x09, 0x01, 0x01}, 1);
    auto records = RecordsWith("id=1}");
    EXPECT_FALSE(Has(records, "name='ext'")) << Joined(records);
}

TEST_F(TelemetryClassTest, ParametersArriveAsScriptValues) {
    // "same" compares its two arguments for identity, which tells a shared object from two equal
    // ones. "ext" returns a value that cannot be sent without an alias. "named" reads a property
    // of the argument array itself.
    const std::string members =
        "    method echo(args:*) : * {\n        getlocal1\n        returnvalue\n    }\n"
        "    method same(args:*) : * {\n        getlocal1\n        pushint 0\n"
        "        getproperty MultinameL([PackageNamespace(\"\")])\n        getlocal1\n"
        "        pushint 1\n        getproperty MultinameL([PackageNamespace(\"\")])\n"
        "        strictequals\n        returnvalue\n    }\n"
        "    method ext(args:*) : * {\n        findpropstrict Ext\n"
        "        constructprop Ext, 0\n        returnvalue\n    }\n"
        "    method named(args:*) : * {\n        getlocal1\n        getproperty a\n        returnvalue\n    }\n";
    Play(Register("echo", "echo") + Register("same", "same") + Register("ext", "ext") + Register("named", "named"),
         members, true, kValueClasses);
    // The elements stand in the order in which the expected text lists them, so a change here
    // needs the same change there.
    const std::vector<uint8_t> values = {
        0x09, 0x15, 0x01,                                                  // ten elements
        0x0B, 0x09, '<',  'a',  '/',  '>',                                 // XML
        0x0C, 0x05, 0x01, 0x02,                                            // bytes
        0x0D, 0x05, 0x01, 0,    0,    0,    7,    0xFF, 0xFF, 0xFF, 0xFD,  // fixed int vector
        0x0F, 0x03, 0x00, 0x3F, 0xE0, 0,    0,    0,    0,    0,    0,     // Number vector
        0x10, 0x03, 0x00, 0x01, 0x06, 0x03, 'x',                           // untyped vector
        0x11, 0x03, 0x00, 0x06, 0x03, 'k',  0x04, 0x01,                    // dictionary
        0x08, 0x01, 0x40, 0x97, 0x70, 0,    0,    0,    0,    0,           // date
        0x08, 0x01, 0x43, 0x3F, 0xF9, 0x73, 0xCA, 0xFA, 0x80, 0x00,        // 9e15 ms: no valid date
        0x07, 0x09, '<',  'b',  '/',  '>',                                 // an older XML document: one back
        0x0A, 0x13, 0x05, 'z',  'z',  0x03, 'p',  0x04, 0x05,              // class "zz", unknown here
    };
    Send("echo", values, 1);
    // The same object twice: the second is a reference to the first.
    Send("same", {0x09, 0x05, 0x01, 0x0A, 0x0B, 0x01, 0x03, 'n', 0x04, 0x01, 0x01, 0x0A, 0x04}, 2);
    // The handler itself succeeds; it is its result that cannot be written. The receiver still
    // gets an answer, an error with code 2004 in place of the result.
    Send("ext", {0x09, 0x01, 0x01}, 3);
    // A named element beside the dense one: the handler reads it as the array's property.
    Send("named", {0x09, 0x03, 0x03, 'a', 0x04, 0x05, 0x01, 0x04, 0x07}, 4);
    auto records = RecordsWith("id=4}");
    // "echo" sends back what it was given, so a value that survives proves both directions. 9e15
    // ms lies past the 8.64e15 that a script's Date can hold, hence nan. The object of the unknown
    // class comes back as a plain object with its property.
    const std::string expected[] = {
        ".response{result=[xml:'<a/>',b'\\x01\\x02',<int fixed:7,-3>,<Number:0.5>,<*:'x'>,{{'k'=>1}},date:1500,date:nan,"
        "xmldoc:'<b />',{p:5}],error=null,id=1}",
        ".response{result=true,error=null,id=2}",
        ".response{result=null,error=.error{code=2004,message='Error #2004: One of the parameters is invalid.',"
        "data=null},id=3}",
        ".response{result=5,error=null,id=4}",
    };
    for (const std::string& e : expected) EXPECT_TRUE(Has(records, e)) << e << "\n" << Joined(records);
}

}  // namespace
