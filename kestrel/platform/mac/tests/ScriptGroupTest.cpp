// Two movies in one player, each with an RTMFP connection of its own to a rendezvous server on
// loopback that introduces the members of a group: both join the same peer-to-peer group once
// the user said yes (the joins asked while the question was open wait for the answer), the
// second plays what the first publishes to peers from the peer id its neighbor event names,
// and its posting reaches the first through the group. A no rejects the waiting join.
// NetStreams of a group are usable once the user said yes, which the connection tells with
// "NetStream.Connect.Success": before it, and after a no, their commands throw Error 2154.
// ActionScript 2 group streams ask nothing: they throw the same until a yes given elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/net/rtmp/tests/RtmfpTestServer.h"
#include "kestrel/platform/mac/tests/PublishDevices.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"
#include "kestrel/player/SettingsDialogManager.h"

namespace {

using namespace streamtest;
using kestrel_api_test::DocumentSource;
using kestrel_api_test::Str;
using kestrel_api_test::Trace;

// Posting and the server channel: members need the user's yes.
const char kGroup[] = "G:0103010c";

// Traces "<who> heard <message>" for each posting its group hears.
std::string OnPosting(const std::string& who)
{
    return R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "DudAdazu.Posting.Notify"
        ifne notPosting
        findpropstrict trace
        pushstring ")" + who + R"( heard "
        getlocal1
        getproperty info
        getproperty message
        add
        callpropvoid trace, 1
    notPosting:
)";
}

// ns = NetStream(nc, what `pushPeer` pushes), heard by onStream.
std::string MakeStream(const std::string& pushPeer)
{
    return R"(        getlocal0
        findpropstrict "kestrel.net"::NetStream
        getlocal0
        getproperty nc
)" + pushPeer + R"(        constructprop "kestrel.net"::NetStream, 2
        setproperty ns
        getlocal0
        getproperty ns
        pushstring "netStatus"
        getlocal0
        getproperty onStream
        callpropvoid addEventListener, 2
)";
}

// group = DudAdazu(nc, kGroup), heard by onGroup.
const std::string kJoinGroup = R"(        getlocal0
        findpropstrict "kestrel.net"::DudAdazu
        getlocal0
        getproperty nc
        pushstring ")" + std::string(kGroup) + R"("
        constructprop "kestrel.net"::DudAdazu, 2
        setproperty group
        getlocal0
        getproperty group
        pushstring "netStatus"
        getlocal0
        getproperty onGroup
        callpropvoid addEventListener, 2
)";

// The first member: on its connect it joins the group and publishes "live" to peers, and its
// client lets every subscriber in, tracing its far id.
const std::string kPublisherConnected = R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetConnection.Connect.Success"
        ifne notConnected
)" + kJoinGroup + PublishToPeers() + R"(    notConnected:
)";

const std::string kLetIn = R"(    method onPeerConnect(subscriber:*) : * {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "A lets in "
        getlocal1
        getproperty farID
        add
        callpropvoid trace, 1
        pushtrue
        returnvalue
    }
)";

// The second member: on its connect it traces its peer id and joins the group; the first
// neighbor it hears of is the publisher, whose "live" it plays; once that plays it posts.
const std::string kSubscriberConnected = R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetConnection.Connect.Success"
        ifne notConnected
        findpropstrict trace
        pushstring "B near "
        getlocal0
        getproperty nc
        getproperty nearID
        add
        callpropvoid trace, 1
)" + kJoinGroup + R"(    notConnected:
)";

const std::string kPlayFromNeighbor = R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "DudAdazu.Neighbor.Connect"
        ifne notNeighbor
        getlocal0
        getproperty ns
        iftrue notNeighbor
)" + MakeStream(R"(        getlocal1
        getproperty info
        getproperty peerID
)") + R"(        getlocal0
        getproperty ns
        pushstring "live"
        callpropvoid play, 1
    notNeighbor:
)";

const std::string kPostOnStart = R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetStream.Play.Start"
        ifne notStarted
        getlocal0
        getproperty group
        pushstring "hello from B"
        callpropvoid post, 1
    notStarted:
)";

// A document class `name` that connects to `url` on construction (`more` runs after).
std::string Member(const std::string& name, const std::string& url, const std::string& members,
                   const std::string& more = "")
{
    std::string source = DocumentSource(std::string(R"(        getlocal0
        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        setproperty nc
        getlocal0
        getproperty nc
        pushstring "netStatus"
        getlocal0
        getproperty onConnect
        callpropvoid addEventListener, 2
        getlocal0
        getproperty nc
        pushstring ")") + url + R"("
        callpropvoid connect, 1
)" + more,
                                        "    var nc\n    var ns\n    var group\n" + members);
    // DocumentSource names the class Main; a loaded movie's class needs a name of its own.
    for (size_t at = source.find("Main"); at != std::string::npos; at = source.find("Main", at + name.size()))
        source.replace(at, 4, name);
    return source;
}

// Loads the movie at `child` (run by the first movie once it made its own connection).
std::string LoadChild(const std::string& child)
{
    return R"(        findpropstrict "kestrel.display"::Loader
        constructprop "kestrel.display"::Loader, 0
        findpropstrict "kestrel.net"::URLRequest
        pushstring ")" + child + R"("
        constructprop "kestrel.net"::URLRequest, 1
        callpropvoid load, 1
)";
}

class ScriptGroup : public ScriptNetStream {
protected:
    void SetUp() override
    {
        // The answers stay in the case's folder.
        globals_.settingsFolder = folder_ / "settings";
        SettingsDialogManager* settings = player_.SettingsDialogs();
        ASSERT_NE(settings, nullptr);
        settings->askPeerToPeer = [this](const std::string&) { ++asked; };
    }
    // The user answers once the question was asked and both movies have made their groups,
    // some turns of the player's services later.
    void OnServiceStep() override
    {
        if (answered || !asked || !Traced(waitFor) || ++turnsAsked < 20) return;
        answered = true;
        answeredAt = traces.size();
        player_.SettingsDialogs()->AnswerPeerToPeer(&answer);
    }
    std::vector<uint8_t> Movie(const std::string& name, const std::string& source)
    {
        kestrel_api_test::MovieSpec spec;
        spec.source = source;
        spec.frames = 2;
        spec.mainClass = name;
        return kestrel_api_test::BuildMovie(spec);
    }

    // The first movie (A) with `publisherMembers` connects and loads the second (B) with
    // `playerMembers`; both connect to one rendezvous server that introduces the members of a
    // group; they play until `until` was traced.
    // `server` then gives the server's messages (type, 32-bit time, body).
    void PlayPublisherAndPlayer(const std::string& publisherMembers, const std::string& playerMembers,
                                const std::string& until,
                                const std::function<void(const std::vector<std::string>&)>& server = {})
    {
        rtmfptest::Server rendezvous;
        rendezvous.acceptConnects = true;
        rendezvous.introduceGroupMembers = true;
        const std::string url = rendezvous.Url("/app");
        const std::string child = Write("child.swf", Movie("Subscriber", Member("Subscriber", url, playerMembers)));
        waitFor = "B nc NetConnection.Connect.Success";
        PlayUntilTraced(Movie("Publisher", Member("Publisher", url, publisherMembers, LoadChild(child))), until);
        if (!server) return;
        std::lock_guard<std::mutex> hold(rendezvous.lock);
        std::vector<std::string> messages;
        for (const auto& m : rendezvous.listener.messages) messages.push_back(m.bytes);
        server(messages);
    }

    int asked = 0;
    int turnsAsked = 0;
    bool answered = false;
    size_t answeredAt = 0;
    std::string answer = "allow";
    std::string waitFor;
};

TEST_F(ScriptGroup, TwoMoviesJoinAfterTheUsersYesAndExchangeAPostingAndAPeerStream)
{
    rtmfptest::Server server;
    server.acceptConnects = true;
    server.introduceGroupMembers = true;
    const std::string url = server.Url("/app");
    const std::string subscriber =
        Member("Subscriber", url,
               TracePrefixedCodeMethod("onConnect", "B nc", kSubscriberConnected) +
                   TracePrefixedCodeMethod("onGroup", "B group", kPlayFromNeighbor) +
                   TracePrefixedCodeMethod("onStream", "B ns", kPostOnStart));
    const std::string child = Write("child.swf", Movie("Subscriber", subscriber));
    // The first movie loads the second once it has made its own connection.
    const std::string loadChild = LoadChild(child);
    const std::string publisher = Member("Publisher", url,
                                         TracePrefixedCodeMethod("onConnect", "A nc", kPublisherConnected) +
                                             TracePrefixedCodeMethod("onGroup", "A group", OnPosting("A")) + kLetIn,
                                         loadChild);
    waitFor = "B nc NetConnection.Connect.Success";
    PlayUntilTraced(Movie("Publisher", publisher), "A heard hello from B");
    ASSERT_TRUE(Traced("A heard hello from B")) << Joined();
    EXPECT_EQ(asked, 1) << "one question for the player";
    // Both joins waited for the answer, and went ahead on it.
    for (const char* who : {"A", "B"}) {
        const std::string joined = std::string(who) + " group DudAdazu.Connect.Success";
        ASSERT_TRUE(Traced(joined)) << Joined();
        EXPECT_GE(At(joined), answeredAt) << Joined();
        EXPECT_FALSE(Traced(std::string(who) + " group DudAdazu.Connect.Rejected")) << Joined();
    }
    // The peer stream went from A to B, whose peer id A's client was asked about.
    const std::string prefix = "B near ";
    const auto near = std::find_if(traces.begin(), traces.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
    ASSERT_NE(near, traces.end());
    EXPECT_TRUE(Traced("A lets in " + near->substr(prefix.size()))) << Joined();
    EXPECT_TRUE(Traced("B ns NetStream.Play.Start")) << Joined();
    EXPECT_TRUE(Traced("A group DudAdazu.Neighbor.Connect")) << Joined();
}

TEST_F(ScriptGroup, AJoinWaitingForTheAnswerIsRejectedOnANo)
{
    rtmfptest::Server server;
    server.acceptConnects = true;
    answer = "deny";
    const std::string publisher = Member(
        "Publisher", server.Url("/app"),
        TracePrefixedCodeMethod("onConnect", "A nc", kPublisherConnected) +
            TracePrefixedCodeMethod("onGroup", "A group", "") + kLetIn);
    waitFor = "A nc NetConnection.Connect.Success";
    PlayUntilTraced(Movie("Publisher", publisher), "A group DudAdazu.Connect.Rejected");
    ASSERT_TRUE(Traced("A group DudAdazu.Connect.Rejected")) << Joined();
    EXPECT_GE(At("A group DudAdazu.Connect.Rejected"), answeredAt);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(Traced("A group DudAdazu.Connect.Success")) << Joined();
}

// Multicast and the server channel: streams of one group, which also need the user's yes.
const char kStreamGroup[] = "G:0101010c";

// ns = NetStream(nc, kStreamGroup), heard by onStream; then `then`.
std::string GroupStream(const std::string& then)
{
    return MakeStream("        pushstring \"" + std::string(kStreamGroup) + "\"\n") + then;
}

std::string OnConnectSuccess(const std::string& then)
{
    return R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetConnection.Connect.Success"
        ifne notConnected
)" + then + R"(    notConnected:
)";
}

// On the connect ns = a stream of kStreamGroup; `then` once the connection tells that the
// stream joined its group, as content waits for it before it publishes or plays.
std::string GroupStreamThen(const std::string& then)
{
    return OnConnectSuccess(GroupStream("")) + When("NetStream.Connect.Success", "notJoined", then);
}

// A timer in `timer` that calls the method every 100 ms from now.
std::string EveryTenthOfASecond(const std::string& method)
{
    return R"(        getlocal0
        findpropstrict "kestrel.utils"::Timer
        pushshort 100
        constructprop "kestrel.utils"::Timer, 1
        setproperty timer
        getlocal0
        getproperty timer
        pushstring "timer"
        getlocal0
        getproperty )" + method + R"(
        callpropvoid addEventListener, 2
        getlocal0
        getproperty timer
        callpropvoid start, 0
)";
}

// The publisher: once its stream publishes, a timer sends "onMsg" through it every 100 ms.
const std::string kPublishLive = R"(        getlocal0
        getproperty ns
        pushstring "live"
        callpropvoid publish, 1
)";
const std::string kSendWhenPublishing = R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetStream.Publish.Start"
        ifne notPublishing
        findpropstrict trace
        pushstring "A published "
        getlocal1
        getproperty info
        getproperty description
        add
        callpropvoid trace, 1
        getlocal0
        getproperty ns
        pushbyte -1
        setproperty multicastWindowDuration
        getlocal0
        getproperty ns
        pushdouble 0.25
        setproperty multicastFetchPeriod
        findpropstrict trace
        pushstring "A window "
        getlocal0
        getproperty ns
        getproperty multicastWindowDuration
        add
        pushstring " fetch "
        add
        getlocal0
        getproperty ns
        getproperty multicastFetchPeriod
        add
        callpropvoid trace, 1
        findpropstrict trace
        pushstring "A info "
        getlocal0
        getproperty ns
        getproperty multicastInfo
        getproperty fragmentsReceivedFromServer
        add
        callpropvoid trace, 1
        getlocal0
        getproperty ns
        pushbyte 8
        setproperty multicastWindowDuration
)" + EveryTenthOfASecond("onTick") + R"(    notPublishing:
)";
const std::string kOnTick = R"(    method onTick(e:*) : * {
        getlocal0
        pushscope
        getlocal0
        getproperty ns
        pushstring "onMsg"
        pushstring "hello"
        callpropvoid send, 2
        returnvoid
    }
)";
// The first movie's members: its stream publishes "live" into the group and sends on it.
const std::string kPublishAndSend =
    TracePrefixedCodeMethod("onConnect", "A nc", GroupStreamThen(kPublishLive)) +
    TracePrefixedCodeMethod("onStream", "A ns", kSendWhenPublishing) + kOnTick + "    var timer\n";
// Pushes the fragments the player's stream had from its neighbors, pushed and requested.
const std::string kPushFragmentsFromPeers = R"(        getlocal0
        getproperty ns
        getproperty multicastInfo
        getproperty fragmentsPushedFromPeers
        getlocal0
        getproperty ns
        getproperty multicastInfo
        getproperty fragmentsRequestedFromPeers
        add
)";
// The player's multicastInfo at the reset: the fragment that brought it came from its neighbor.
const std::string kInfoOnReset = R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetStream.MulticastStream.Reset"
        ifne notReset
        findpropstrict trace
        pushstring "B info "
)" + kPushFragmentsFromPeers + R"(        pushbyte 0
        greaterthan
        add
        callpropvoid trace, 1
    notReset:
)";
// The player plays "live".
const std::string kPlayLive = R"(        getlocal0
        getproperty ns
        pushstring "live"
        callpropvoid play, 1
)";

// Two movies' NetStreams made with one group's specifier, once the user said yes: the first
// publishes "live" into the group and sends on it, the second plays "live": it hears that the
// name is published, and the reset that its first message from the stream brings, and both
// read their multicastInfo. (What the messages carry is checked where the connection delivers
// them.)
TEST_F(ScriptGroup, ANetStreamPublishedIntoAGroupPlaysInAnotherMovie)
{
    PlayPublisherAndPlayer(kPublishAndSend,
                           TracePrefixedCodeMethod("onConnect", "B nc", GroupStreamThen(kPlayLive)) +
                               TracePrefixedCodeMethod("onStream", "B ns", kInfoOnReset),
                           "B ns NetStream.MulticastStream.Reset");
    EXPECT_EQ(asked, 1) << "one question for the player";
    // Both streams were told of their join once the user answered, and went ahead on it.
    for (const char* who : {"A", "B"}) {
        const std::string joined = std::string(who) + " nc NetStream.Connect.Success";
        ASSERT_TRUE(Traced(joined)) << Joined();
        EXPECT_GE(At(joined), answeredAt) << Joined();
    }
    ASSERT_TRUE(Traced("A ns NetStream.Publish.Start")) << Joined();
    EXPECT_TRUE(Traced("A published /live is now published.")) << Joined();
    EXPECT_GE(At("A ns NetStream.Publish.Start"), answeredAt) << Joined();
    ASSERT_TRUE(Traced("B ns NetStream.Play.Start")) << Joined();
    EXPECT_GE(At("B ns NetStream.Play.Start"), answeredAt) << Joined();
    // The publisher's multicast parameters: a window below 0 is kept as 0 (and then set back).
    EXPECT_TRUE(Traced("A window 0 fetch 0.25")) << Joined();
    ASSERT_TRUE(Traced("B ns NetStream.Play.PublishNotify")) << Joined();
    ASSERT_TRUE(Traced("B ns NetStream.MulticastStream.Reset")) << Joined();
    EXPECT_GT(At("B ns NetStream.MulticastStream.Reset"), At("B ns NetStream.Play.Start")) << Joined();
    // multicastInfo: the publisher's, before it sent anything, and the player's at its reset.
    EXPECT_TRUE(Traced("A info 0")) << Joined();
    EXPECT_TRUE(Traced("B info true")) << Joined();
}

// The player plays "live" with its movie as the stream's client, whose onMsg traces what came.
const std::string kPlayLiveIntoClient = R"(        getlocal0
        getproperty ns
        getlocal0
        setproperty client
)" + kPlayLive;
const std::string kOnMsg = R"(    method onMsg(text:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "B msg "
        getlocal1
        add
        callpropvoid trace, 1
        returnvoid
    }
)";

// A group stream that carries data alone (the publisher only sends "onMsg"): the second
// movie's client hears the messages.
TEST_F(ScriptGroup, AGroupStreamOfDataAloneReachesTheOtherMoviesClient)
{
    PlayPublisherAndPlayer(kPublishAndSend,
                           TracePrefixedCodeMethod("onConnect", "B nc", GroupStreamThen(kPlayLiveIntoClient)) +
                               TracePrefixedCodeMethod("onStream", "B ns", "") + kOnMsg,
                           "B msg hello");
    ASSERT_TRUE(Traced("B msg hello")) << Joined();
    ASSERT_TRUE(Traced("B ns NetStream.Play.Start")) << Joined();
    EXPECT_GT(At("B msg hello"), At("B ns NetStream.Play.Start")) << Joined();
}

// What the player's stream received of the group's stream, as one number in the trace.
std::string TraceFragmentsReceived(const std::string& prefix)
{
    return R"(        findpropstrict trace
        pushstring ")" + prefix + R"( "
)" + kPushFragmentsFromPeers + R"(        getlocal0
        getproperty ns
        getproperty multicastInfo
        getproperty fragmentsReceivedFromServer
        add
        add
        callpropvoid trace, 1
)";
}
// The player closes its stream once the group's stream reached it, and every 100 ms after
// traces what the group still brings it.
const std::string kCloseOnReset = R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetStream.MulticastStream.Reset"
        ifne notReset
)" + TraceFragmentsReceived("B before close") + R"(        getlocal0
        getproperty ns
        callpropvoid close, 0
)" + EveryTenthOfASecond("onAfterClose") + R"(    notReset:
)";
const std::string kOnAfterClose = R"(    method onAfterClose(e:*) : * {
        getlocal0
        pushscope
)" + TraceFragmentsReceived("B after close") + R"(        returnvoid
    }
    var timer
)";

// A player that closes its group stream leaves the group's stream: the group no longer
// brings it what is published, and its multicastInfo has nothing more to count.
TEST_F(ScriptGroup, AGroupStreamThatClosesLeavesTheGroupsStream)
{
    PlayPublisherAndPlayer(kPublishAndSend,
                           TracePrefixedCodeMethod("onConnect", "B nc", GroupStreamThen(kPlayLive)) +
                               TracePrefixedCodeMethod("onStream", "B ns", kCloseOnReset) + kOnAfterClose,
                           "B after close 0");
    ASSERT_TRUE(Traced("B ns NetStream.MulticastStream.Reset")) << Joined();
    EXPECT_TRUE(Traced("B after close 0")) << Joined();
    EXPECT_FALSE(Traced("B before close 0")) << "nothing had come before the close: " << Joined();
}

// The publisher's stream takes the default microphone and camera, publishes "live" and sends
// "onMsg".
const std::string kPublishMicrophoneAndCamera = R"(        getlocal0
        getproperty ns
        getlex "kestrel.media"::Microphone
        callproperty getMicrophone, 0
        callpropvoid attachAudio, 1
        getlocal0
        getproperty ns
        getlex "kestrel.media"::Camera
        callproperty getCamera, 0
        callpropvoid attachCamera, 1
)" + kPublishLive + R"(        getlocal0
        getproperty ns
        pushstring "onMsg"
        pushstring "early"
        callpropvoid send, 2
)";
// The player plays "live" and, every 100 ms from its start, traces whether sound and pictures
// have come.
const std::string kCountMediaFromStart = R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetStream.Play.Start"
        ifne notStarted
)" + EveryTenthOfASecond("onCount") + R"(    notStarted:
)";
const std::string kOnCount = R"(    method onCount(e:*) : * {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "B media "
        getlocal0
        getproperty ns
        getproperty info
        getproperty audioByteCount
        pushbyte 0
        greaterthan
        add
        pushstring " "
        add
        getlocal0
        getproperty ns
        getproperty info
        getproperty videoByteCount
        pushbyte 0
        greaterthan
        add
        callpropvoid trace, 1
        returnvoid
    }
    var timer
)";

class ScriptGroupMedia : public streamtest::PublishDevices, public ScriptGroup {
protected:
    ScriptGroupMedia() : PublishDevices(8000) {}
};

// A group stream with the microphone and the camera attached, published with the default
// buffer time: the other movie's stream receives its sound and its pictures.
TEST_F(ScriptGroupMedia, TheMicrophoneAndTheCameraOfAGroupStreamReachTheOtherMovie)
{
    if (!disk)
        GTEST_SKIP() << "sox could not write the tone";
    GiveTo(scripts_);
    PlayPublisherAndPlayer(
        TracePrefixedCodeMethod("onConnect", "A nc", GroupStreamThen(kPublishMicrophoneAndCamera)) +
            TracePrefixedCodeMethod("onStream", "A ns", ""),
        TracePrefixedCodeMethod("onConnect", "B nc", GroupStreamThen(kPlayLive)) +
            TracePrefixedCodeMethod("onStream", "B ns", kCountMediaFromStart) + kOnCount,
        "B media true true", [](const std::vector<std::string>& atServer) {
            // Nothing the stream sent, nor what the devices captured, went to the server, before
            // the group had the stream or after.
            const auto sent = std::count_if(atServer.begin(), atServer.end(), [](const std::string& m) {
                return !m.empty() && (m[0] == kRtmpAudio || m[0] == kRtmpVideo || m[0] == kRtmpData ||
                                      m[0] == kRtmpDataAmf3);
            });
            EXPECT_EQ(sent, 0);
        });
    ASSERT_TRUE(Traced("A ns NetStream.Publish.Start")) << Joined();
    ASSERT_TRUE(Traced("B ns NetStream.Play.Start")) << Joined();
    // (The last count tells which kind never came.)
    EXPECT_TRUE(Traced("B media true true")) << traces.back();
}

// `ops` in a member method `name` of its own (the caught error takes the place of local 1,
// a listener's event): it traces "<label> no error", or the caught error's id and the label.
std::string TryingMethod(const char* name, int n, const std::string& label, const std::string& ops)
{
    return std::string("    method ") + name + R"(() : void {
        getlocal0
        pushscope
)" + kestrel_api_test::TryError(n, ops + Trace(Str((label + " no error").c_str())),
                                 "        getproperty errorID\n" + Str((" " + label).c_str()) + "        add\n") +
           R"(        returnvoid
    }
)";
}

std::string Call(const char* method)
{
    return "        getlocal0\n        callpropvoid " + std::string(method) + ", 0\n";
}

// Without the user's yes a group stream joins nothing: told the rejection, its publish throws
// 2154, and it publishes nothing.
TEST_F(ScriptGroup, AGroupStreamIsRefusedOnANo)
{
    rtmfptest::Server server;
    server.acceptConnects = true;
    answer = "deny";
    const std::string publisher =
        Member("Publisher", server.Url("/app"),
               TracePrefixedCodeMethod("onConnect", "A nc",
                                       When("NetStream.Connect.Rejected", "notRejected", Call("tryPublish")) +
                                           OnConnectSuccess(GroupStream(""))) +
                   TracePrefixedCodeMethod("onStream", "A ns", "") +
                   TryingMethod("tryPublish", 1, "publish", kPublishLive));
    waitFor = "A nc NetConnection.Connect.Success";
    PlayUntilTraced(Movie("Publisher", publisher), "2154 publish");
    ASSERT_TRUE(Traced("2154 publish")) << Joined();
    EXPECT_TRUE(answered);
    EXPECT_GT(At("2154 publish"), At("A nc NetStream.Connect.Rejected")) << Joined();
    EXPECT_FALSE(Traced("A nc NetStream.Connect.Success")) << Joined();
    EXPECT_FALSE(Traced("A ns NetStream.Publish.Start")) << Joined();
}

// A group stream made while its connection still connects, where the user allows at once: the
// connection tells of its join once it stands, and the stream plays then.
TEST_F(ScriptGroup, AGroupStreamMadeWhileItsConnectionConnectsIsToldOfItsJoinOnceConnected)
{
    player_.SettingsDialogs()->askPeerToPeer = [this](const std::string&) {
        ++asked;
        player_.SettingsDialogs()->AnswerPeerToPeer(&answer);
    };
    rtmfptest::Server server;
    server.acceptConnects = true;
    const std::string members =
        TracePrefixedCodeMethod("onConnect", "A nc", When("NetStream.Connect.Success", "notJoined", kPlayLive)) +
        TracePrefixedCodeMethod("onStream", "A ns", "");
    PlayUntilTraced(Movie("Publisher", Member("Publisher", server.Url("/app"), members, GroupStream(""))),
                    "A ns NetStream.Play.Start");
    ASSERT_TRUE(Traced("A ns NetStream.Play.Start")) << Joined();
    EXPECT_EQ(asked, 1);
    EXPECT_LT(At("A nc NetConnection.Connect.Success"), At("A nc NetStream.Connect.Success")) << Joined();
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "A nc NetStream.Connect.Success"), 1) << Joined();
}

// A group stream's play and its time throw 2154 while the user's answer is open (its close
// does not); told (`told`) of the answer, its play goes ahead on a yes and throws again on a no.
class ScriptGroupAnswer : public ScriptGroup {
protected:
    void PlayBeforeAndAfterTheAnswer(const char* given, const std::string& told, bool plays)
    {
        answer = given;
        const std::string later = Call("tryPlay") + Trace(Str("A done"));
        const std::string getTime = "        getlocal0\n        getproperty ns\n        getproperty time\n        pop\n";
        const std::string close = "        getlocal0\n        getproperty ns\n        callpropvoid close, 0\n";
        const std::string members =
            TracePrefixedCodeMethod(
                "onConnect", "A nc",
                When("NetStream.Connect.Success", "notJoined", later) +
                    When("NetStream.Connect.Rejected", "notRejected", later) +
                    OnConnectSuccess(GroupStream(Call("tryPlay") + Call("tryTime") + Call("tryClose")))) +
            TracePrefixedCodeMethod("onStream", "A ns", "") + TryingMethod("tryPlay", 1, "play", kPlayLive) +
            TryingMethod("tryTime", 2, "time", getTime) + TryingMethod("tryClose", 3, "close", close);
        rtmfptest::Server server;
        server.acceptConnects = true;
        waitFor = "A nc NetConnection.Connect.Success";
        PlayUntilTraced(Movie("Publisher", Member("Publisher", server.Url("/app"), members)), "A done");
        ASSERT_TRUE(answered) << Joined();
        EXPECT_EQ(asked, 1) << "the stream asked once";
        // Before the answer.
        ASSERT_TRUE(Traced("2154 play")) << Joined();
        EXPECT_LT(At("2154 play"), answeredAt) << Joined();
        EXPECT_TRUE(Traced("2154 time")) << Joined();
        EXPECT_TRUE(Traced("close no error")) << Joined();
        // After it.
        ASSERT_TRUE(Traced(told)) << Joined();
        EXPECT_GE(At(told), answeredAt) << Joined();
        EXPECT_EQ(std::count(traces.begin(), traces.end(), "2154 play"), plays ? 1 : 2) << Joined();
        EXPECT_EQ(Traced("play no error"), plays) << Joined();
        EXPECT_EQ(Traced("A ns NetStream.Play.Start"), plays) << Joined();
    }
};

TEST_F(ScriptGroupAnswer, AGroupStreamPlaysOnceTheUserSaidYes)
{
    PlayBeforeAndAfterTheAnswer("allow", "A nc NetStream.Connect.Success", true);
}

TEST_F(ScriptGroupAnswer, AGroupStreamStaysUnusableAfterANo)
{
    PlayBeforeAndAfterTheAnswer("deny", "A nc NetStream.Connect.Rejected", false);
}

// An ActionScript 2 movie that connects to `url`, makes a stream of kGroup and tries its play,
// publish, time and close, tracing "<what> no error" or "<what> " and the caught message; the
// connection's status that tells the user's answer then tries the play again ("later play").
std::vector<uint8_t> Avm1GroupStreamMovie(const std::string& url)
{
    auto attempt = [](const std::string& what, const std::string& ops) {
        return "try {\n" + ops + "  push \"" + what + " no error\"\n  trace\n} catch e {\n  push \"" + what +
               " \", \"e\"\n  getvariable\n  push \"message\"\n  getmember\n  add2\n  trace\n}\n";
    };
    auto method = [](const std::string& args, const std::string& name) {
        return "  push " + args + "\"ns\"\n  getvariable\n  push \"" + name + "\"\n  callmethod\n  pop\n";
    };
    const std::string later = attempt("later play", method("\"live\", 1, ", "play"));
    const std::string source = ".version 8\n" + Avm1TracingConnection(
                                   url, Avm1When("NetStream.Connect.Success", "notYes", later) +
                                            Avm1When("NetStream.Connect.Rejected", "notNo", later)) +
                               R"(push "ns", ")" + std::string(kGroup) + R"(", "nc"
getvariable
push 2, "NetStream"
newobject
setvariable
)" + attempt("play", method("\"live\", 1, ", "play")) + attempt("publish", method("\"live\", 1, ", "publish")) +
                               attempt("time", "  push \"ns\"\n  getvariable\n  push \"time\"\n  getmember\n  pop\n") +
                               attempt("close", method("0, ", "close")) + "push \"done\"\ntrace\nstop\n";
    return Avm1FrameMovie(source);
}

// An ActionScript 2 group stream asks the user, as one of the newer language does, unless an
// answer stands already. While the question is open its play, publish and time throw Error
// 2154 and its close does not; on a yes the connection says "NetStream.Connect.Success" and the
// play goes ahead, on a no it says "NetStream.Connect.Rejected" and the play still throws.
// After an earlier yes nothing is asked and none throws.
class ScriptGroupAvm1 : public ScriptGroup {
protected:
    void ExpectStreamUse(bool allowedBefore, const char* given = "allow")
    {
        answer = given;
        if (allowedBefore) {
            // A yes given before the movie runs (a movie of the other language asked).
            player_.SettingsDialogs()->askPeerToPeer = [this](const std::string&) {
                player_.SettingsDialogs()->AnswerPeerToPeer(&answer);
            };
            ASSERT_FALSE(player_.SettingsDialogs()->CheckP2PUplink(nullptr, nullptr, true, nullptr));
            player_.SettingsDialogs()->askPeerToPeer = [this](const std::string&) { ++asked; };
        }
        rtmfptest::Server server;
        server.acceptConnects = true;
        waitFor = "nc NetConnection.Connect.Success";
        const std::string yes = "nc NetStream.Connect.Success", no = "nc NetStream.Connect.Rejected";
        const bool allowed = allowedBefore || answer == "allow";
        const std::string told = allowed ? yes : no;
        PlayUntilTraced(Avm1GroupStreamMovie(server.Url("/app")), allowedBefore ? "done" : told);
        ASSERT_TRUE(Traced("done")) << Joined();
        const std::string invalid =
            " Error #2154: The NetStream Object is invalid. This may be due to a failed NetConnection.";
        for (const char* what : {"play", "publish", "time"})
            EXPECT_TRUE(Traced(what + (allowedBefore ? std::string(" no error") : invalid))) << what << ": " << Joined();
        EXPECT_TRUE(Traced("close no error")) << Joined();
        if (allowedBefore) {
            EXPECT_EQ(asked, 0) << "the answer stood already";
            return;
        }
        EXPECT_EQ(asked, 1) << "the stream asked once";
        ASSERT_TRUE(answered) << Joined();
        ASSERT_TRUE(Traced(told)) << Joined();
        EXPECT_GE(At(told), answeredAt) << Joined();
        EXPECT_FALSE(Traced(allowed ? no : yes)) << Joined();
        // The play tried with the connection's status that tells the answer.
        ASSERT_GT(traces.size(), At(told) + 1) << Joined();
        EXPECT_EQ(traces[At(told) + 1], allowed ? "later play no error" : "later play" + invalid) << Joined();
    }
};

TEST_F(ScriptGroupAvm1, AGroupStreamAsksAndThrows2154UntilTheUsersYes)
{
    ExpectStreamUse(false, "allow");
}

TEST_F(ScriptGroupAvm1, AGroupStreamStaysUnusableAfterTheUsersNo)
{
    ExpectStreamUse(false, "deny");
}

TEST_F(ScriptGroupAvm1, AGroupStreamIsUsableAfterAnEarlierYes)
{
    ExpectStreamUse(true);
}

}  // namespace
