// kestrel.net.DudAdazu on a connection that reaches no group: every operation answers as for a
// member without a group, bad object indices throw, and the join's failure reaches the script;
// a group's NetStream that cannot join is named in its connection's status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/DudAdazuObject.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/net/rtmp/RtmfpGroupEvent.h"
#include "kestrel/api/tests/support/MovieSandbox.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/SteppedClock.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/PlayerNetStreams.h"

using namespace kestrel_api_test;

namespace {

// Register 1 a NetConnection of progressive play, register 2 a DudAdazu made on it.
const char* const kDudAdazuOnANullConnection =
    "        findpropstrict \"kestrel.net\"::NetConnection\n        constructprop \"kestrel.net\"::NetConnection, 0\n"
    "        coerce_a\n        setlocal1\n        getlocal1\n        pushnull\n        callpropvoid connect, 1\n"
    "        findpropstrict \"kestrel.net\"::DudAdazu\n        getlocal1\n        pushstring \"G:01000103\"\n"
    "        constructprop \"kestrel.net\"::DudAdazu, 2\n        coerce_a\n        setlocal2\n";

std::string OnDudAdazu(const std::string& ops) { return "        getlocal2\n" + ops; }

// With `collect`, a full collection before each timer pass: what is told later must outlive it.
std::vector<std::string> PlayGroupMovie(const std::string& ctor, const std::string& members = "", int frames = 0,
                                        bool collect = false)
{
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 2;
    // What the player tells the script later comes in its timer pass.
    SteppedClock clock;
    IntervalMgr timers(clock);
    Movie m;
    m.host.SetIntervals(&timers);
    m.Load(BuildMovie(spec));
    for (int i = 0; i < frames; ++i) {
        clock.now += 50;
        if (collect)
            m.gc.collect(false);
        timers.ServiceAll();
        m.Frame();
    }
    m.host.SetIntervals(nullptr);
    return m.lines;
}

TEST(DudAdazu, OperationsWithoutAGroupGiveTheResultsOfNoHandle)
{
    const std::vector<std::string> lines = PlayGroupMovie(
        std::string(kDudAdazuOnANullConnection) + Trace(OnDudAdazu("        getproperty neighborCount\n")) +
        Trace(OnDudAdazu("        getproperty estimatedMemberCount\n")) +
        Trace(OnDudAdazu(Str("hello") + "        callproperty post, 1\n")) +
        Trace(OnDudAdazu(Str("hello") + "        callproperty sendToAllNeighbors, 1\n")) +
        Trace(OnDudAdazu(Str("hello") + Str("00ff") + "        callproperty sendToNearest, 2\n")) +
        Trace(OnDudAdazu("        getproperty receiveMode\n")) +
        Trace(OnDudAdazu("        getproperty replicationStrategy\n")) +
        Trace(OnDudAdazu("        getproperty localCoverageFrom\n        getproperty length\n")) +
        Trace(OnDudAdazu(Str("0123") + "        callproperty addNeighbor, 1\n")) +
        Trace(OnDudAdazu(Str("0123") + "        callproperty convertPeerIDToGroupAddress, 1\n        getproperty length\n")) +
        Trace(OnDudAdazu("        getproperty info\n        getproperty postingSendDataBytesPerSecond\n")) +
        Trace(OnDudAdazu("        getproperty info\n        getproperty objectReplicationReceiveBytesPerSecond\n")));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"0", "0", "null", "null", "null", "null", "error", "0", "false", "0", "0", "0"}))
        << Joined(lines);
}

TEST(DudAdazu, ObjectIndicesOutsideTheRangeThrow)
{
    const struct {
        const char* method;
        const char* start;
        const char* end;
        const char* error;
    } cases[] = {
        {"addHaveObjects", "        pushbyte -1\n", "        pushbyte 2\n", "RangeError: Error #2006"},
        {"removeWantObjects", "        pushbyte 0\n", "        pushdouble 1e300\n", "RangeError: Error #2006"},
    };
    for (const auto& c : cases) {
        const std::string code = std::string(kDudAdazuOnANullConnection) +
                                 OnDudAdazu(std::string(c.start) + c.end + "        callpropvoid " + c.method + ", 2\n") +
                                 kTraceNotReached;
        ExpectThrewBeforeTheEnd(PlayGroupMovie(code), c.error, code);
    }
    // Indices inside the range are taken.
    const std::vector<std::string> lines = PlayGroupMovie(std::string(kDudAdazuOnANullConnection) +
                                                OnDudAdazu("        pushbyte 0\n        pushbyte 9\n"
                                                        "        callpropvoid addWantObjects, 2\n") +
                                                Trace(Str("taken")));
    EXPECT_EQ(lines, std::vector<std::string>{"taken"}) << Joined(lines);
}

TEST(DudAdazu, ANullConnectionIsRefused)
{
    const std::string code = "        findpropstrict \"kestrel.net\"::DudAdazu\n        pushnull\n"
                             "        pushstring \"G:0100\"\n        constructprop \"kestrel.net\"::DudAdazu, 2\n" +
                             std::string(kTraceNotReached);
    ExpectThrewBeforeTheEnd(PlayGroupMovie(code), "TypeError: Error #2007", code);
}

// Traces the code and level of each "netStatus" event that the DudAdazu and its connection hear.
const char* const kStatusMembers =
    "    method onStatus(e:*) : void {\n        getlocal0\n        pushscope\n"
    "        findpropstrict trace\n        getlocal1\n        getproperty info\n        getproperty code\n"
    "        getlocal1\n        getproperty info\n        getproperty level\n"
    "        callpropvoid trace, 2\n        returnvoid\n    }\n";

std::string ListenOn(int reg)
{
    return "        getlocal" + std::to_string(reg) + "\n" + Str("netStatus") +
           "        getlocal0\n        getproperty onStatus\n        callpropvoid addEventListener, 2\n";
}

TEST(DudAdazu, TheFailedJoinReachesTheGroupAndItsConnection)
{
    // Peer to peer off: nothing to ask the user, and no network side to join through.
    std::string ctor = kDudAdazuOnANullConnection;
    ctor.replace(ctor.find("G:01000103"), 10, "G:010d");
    const std::vector<std::string> lines =
        PlayGroupMovie(ctor + ListenOn(1) + ListenOn(2) + Trace(Str("made")), kStatusMembers, 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"made", "DudAdazu.Connect.Failed error", "DudAdazu.Connect.Failed error"}))
        << Joined(lines);
    // Nothing of the script holds the group or its connection: the report keeps them.
    EXPECT_EQ(PlayGroupMovie(ctor + ListenOn(1) + ListenOn(2) + Trace(Str("made")), kStatusMembers, 2, true), lines);
}

// A group whose members reach each other directly joins only where the user said yes: a player
// nobody can ask refuses it.
TEST(DudAdazu, APeerToPeerGroupThatTheUserDidNotAllowIsRejected)
{
    const std::vector<std::string> lines =
        PlayGroupMovie(std::string(kDudAdazuOnANullConnection) + ListenOn(1) + ListenOn(2) + Trace(Str("made")),
                       kStatusMembers, 2);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"made", "DudAdazu.Connect.Rejected error", "DudAdazu.Connect.Rejected error"}))
        << Joined(lines);
    EXPECT_EQ(PlayGroupMovie(std::string(kDudAdazuOnANullConnection) + ListenOn(1) + ListenOn(2) + Trace(Str("made")),
                             kStatusMembers, 2, true),
              lines);
}

TEST(DudAdazu, AClosedGroupReportsItsCloseOnceAndNothingAfter)
{
    const std::vector<std::string> lines = PlayGroupMovie(
        std::string(kDudAdazuOnANullConnection) + ListenOn(1) + ListenOn(2) +
            OnDudAdazu("        callpropvoid close, 0\n") + OnDudAdazu("        callpropvoid close, 0\n") +
            Trace(Str("closed")),
        kStatusMembers, 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"DudAdazu.Connect.Closed status", "DudAdazu.Connect.Closed status",
                                               "closed"}))
        << Joined(lines);
}

// The information objects of the group's events: each kind's fields, posted and routed messages
// read back in the connection's encoding, and a message that does not read left undefined.
TEST(DudAdazu, StatusInformationCarriesTheFieldsOfItsKind)
{
    auto event = [](int32_t kind, const char* code, const std::string& bytes) {
        RtmfpGroupEvent e;
        e.kind = kind;
        e.code = code;
        e.from = "f0";
        e.neighbor = "ab";
        e.fromLocal = true;
        e.bytes.assign(bytes.begin(), bytes.end());
        return e;
    };
    const AMFValue posted =
        kestrel_api::DudAdazuStatusInfo(event(RtmfpGroupEvent::kPosting, "DudAdazu.Posting.Notify", std::string("\x02\x00\x05hello", 8)), 0);
    EXPECT_EQ(posted.GetString("code"), "DudAdazu.Posting.Notify");
    EXPECT_EQ(posted.GetString("level"), "status");
    EXPECT_EQ(posted.GetString("message"), "hello");
    EXPECT_EQ(posted.GetString("messageID"), "f0");
    const AMFValue routed = kestrel_api::DudAdazuStatusInfo(event(RtmfpGroupEvent::kSendTo, "DudAdazu.SendTo.Notify", "\x06\x0bhello"), 3);
    EXPECT_EQ(routed.GetString("message"), "hello");
    EXPECT_EQ(routed.GetString("from"), "f0");
    ASSERT_NE(nullptr, routed.Get("fromLocal"));
    EXPECT_TRUE(routed.Get("fromLocal")->AsBoolean());
    const AMFValue damaged =
        kestrel_api::DudAdazuStatusInfo(event(RtmfpGroupEvent::kPosting, "DudAdazu.Posting.Notify", std::string("\x02\x00\x09hi", 5)), 0);
    ASSERT_NE(nullptr, damaged.Get("message"));
    EXPECT_TRUE(damaged.Get("message")->Is(AMFValue::Kind::kUndefined));
    const AMFValue neighbor = kestrel_api::DudAdazuStatusInfo(event(RtmfpGroupEvent::kNeighbor, "DudAdazu.Neighbor.Connect", ""), 3);
    EXPECT_EQ(neighbor.GetString("neighbor"), "ab");
    EXPECT_EQ(neighbor.GetString("peerID"), "f0");
    EXPECT_EQ(nullptr, neighbor.Get("message"));
    // Replication: the index, a request's id, and a fetched object read back.
    RtmfpGroupEvent request = event(RtmfpGroupEvent::kReplicationRequest, "DudAdazu.Replication.Request", "");
    request.index = 9007199254740992ull;
    request.requestId = 3;
    const AMFValue asked = kestrel_api::DudAdazuStatusInfo(request, 3);
    ASSERT_NE(nullptr, asked.Get("index"));
    ASSERT_NE(nullptr, asked.Get("requestID"));
    EXPECT_EQ(9007199254740992.0, asked.Get("index")->number);
    EXPECT_EQ(3.0, asked.Get("requestID")->number);
    RtmfpGroupEvent result = event(RtmfpGroupEvent::kReplicationResult, "DudAdazu.Replication.Fetch.Result",
                                   std::string("\x02\x00\x06object", 9));
    result.index = 4;
    const AMFValue fetched = kestrel_api::DudAdazuStatusInfo(result, 0);
    EXPECT_EQ(fetched.GetString("object"), "object");
    ASSERT_NE(nullptr, fetched.Get("index"));
    EXPECT_EQ(4.0, fetched.Get("index")->number);
    RtmfpGroupEvent failed = event(RtmfpGroupEvent::kReplicationFetch, "DudAdazu.Replication.Fetch.Failed", "");
    failed.index = 7;
    const AMFValue gaveUp = kestrel_api::DudAdazuStatusInfo(failed, 3);
    ASSERT_NE(nullptr, gaveUp.Get("index"));
    EXPECT_EQ(7.0, gaveUp.Get("index")->number);
    EXPECT_EQ(nullptr, gaveUp.Get("object"));
}

}  // namespace

// A NetStream of a group that cannot be joined (no network side to join through, or peer to
// peer that nobody allowed) is named in its connection's error status: the info's stream is
// the NetStream.
TEST(GroupNetStream, AStreamWithoutItsGroupIsNamedInItsConnectionsStatus)
{
    TestHeap();
    // The script keeps its stream, as one that plays would.
    const char* const members =
        "    var ns\n"
        "    method onStatus(e:*) : void {\n        getlocal0\n        pushscope\n"
        "        findpropstrict trace\n        getlocal1\n        getproperty info\n        getproperty code\n"
        "        getlocal1\n        getproperty info\n        getproperty level\n"
        "        getlocal1\n        getproperty info\n        getproperty stream\n"
        "        getlex \"kestrel.net\"::NetStream\n        istypelate\n"
        "        callpropvoid trace, 3\n        returnvoid\n    }\n";
    const struct {
        const char* group;
        const char* status;
    } cases[] = {
        {"G:010d", "NetStream.Connect.Failed error true"},
        {"G:01000103", "NetStream.Connect.Rejected error true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        const std::string ctor =
            "        findpropstrict \"kestrel.net\"::NetConnection\n        constructprop \"kestrel.net\"::NetConnection, 0\n"
            "        coerce_a\n        setlocal1\n        getlocal1\n        pushnull\n        callpropvoid connect, 1\n" +
            ListenOn(1) + "        getlocal0\n        findpropstrict \"kestrel.net\"::NetStream\n        getlocal1\n" +
            Str(c.group) + "        constructprop \"kestrel.net\"::NetStream, 2\n        setproperty ns\n" + Trace(Str("made"));
        // A player behind the movie gives the stream its engine and services its connection.
        PlatformGlobals globals;
        Movie m;
        MovieSandbox sandbox{&m.movie};
        CorePlayer player{&globals, &m.gc, nullptr};
        m.host.SetStreamHost(&player);
        MovieSpec spec;
        spec.source = DocumentSource(ctor, members);
        m.Load(BuildMovie(spec));
        for (int i = 0; i < 2; ++i) {
            PlayerNetStreams::Of(&player)->Service();
            m.Frame();
        }
        m.host.SetStreamHost(nullptr);
        EXPECT_EQ(m.lines, (std::vector<std::string>{"made", c.status})) << Joined(m.lines);
    }
}
