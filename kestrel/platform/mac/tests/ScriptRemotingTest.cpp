// Remoting from ActionScript 2 against an HTTP gateway of the case's own: the calls of one frame
// travel in one packet (version 0, the connection's persistent headers, each call's target,
// response number and arguments as a strict array), checked byte by byte; the answer's bodies
// reach each call's responder, its header moves the gateway for the next packet, which carries
// the persistent header again; an answer that is no packet and a request that fails reach the
// connection's onStatus as "NetConnection.Call.BadVersion" and "NetConnection.Call.Failed".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"
#include "kestrel/net/rtmp/RemotingPacket.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"

// Named: the unity build joins this file with others that have helpers of these names.
namespace remoting_test {

using namespace streamtest;

// A strict array of the values, as the calls' arguments go: each in the older format, or in the
// newer one after its switch marker.
std::vector<uint8_t> Arguments(const std::vector<AMFValue>& values, bool amf3 = false) {
    // The array's marker, then its length in four bytes with the highest first. Just the lowest
    // byte is filled, so the helper holds for up to 255 values. The list "hi", 2 starts 0A 00 00
    // 00 02; an empty list is the five bytes 0A 00 00 00 00.
    std::vector<uint8_t> out = {0x0A, 0, 0, 0, uint8_t(values.size())};
    for (const AMFValue& v : values) {
        // A stream and a writer of its own for each value, so no value is written as a reference
        // to something in an earlier one.
        AMFByteStream one;
        if (amf3) {
            // The marker goes before each value and not once before the array: the array itself
            // stays in the older format, and the switch holds for the one value after it.
            one.WriteU8(0x11);
            AMFValueWriter(one).WriteAmf3(v);
        } else {
            AMFValueWriter(one).WriteAmf0(v);
        }
        const std::vector<uint8_t> e = one.Release();
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// The ActionScript 2 movie, as assembler source with the three URLs spliced in. It works with
// three connections: "nc" to the real gateway, "bad" to the one that answers garbage and "missing"
// to a path with no answer. Arguments are pushed last first, then their count, the object and the
// method name, so the call of "svc.echo" pushes 2 before "hi" and sends "hi", 2.
std::vector<uint8_t> Movie(const std::string& gateway, const std::string& garbage, const std::string& missing) {
    // The part that "bad" and "missing" share: a connection under the given name, whose onStatus
    // is set before it connects and calls. Each trace starts with that name, which tells the two
    // apart: first the name, code and description, then the name and details. The call passes null
    // for its responder, so what the test hears about the failure comes through onStatus.
    auto failing = [](const char* name, const std::string& url) {
        return std::string("push \"") + name + R"(", 0, "NetConnection"
newobject
setvariable
push ")" + name + R"("
getvariable
push "onStatus"
function (info) {
  push ")" + name + R"( ", "info"
  getvariable
  push "code"
  getmember
  add2
  push " ", "info"
  getvariable
  push "description"
  getmember
  add2
  add2
  trace
  push ")" + name + R"( details ", "info"
  getvariable
  push "details"
  getmember
  add2
  trace
}
setmember
push ")" + url + R"(", 1, ")" + name + R"("
getvariable
push "connect"
callmethod
pop
push null, "svc.any", 2, ")" + name + R"("
getvariable
push "call"
callmethod
pop
)";
    };
    // The header is added before the first call, so it is already there when the frame's packet is
    // written. The responder "r" serves "svc.echo", "svc.fail" and "svc.again". Its onResult makes
    // the further call just when the value is "echo hi 2"; the later answer "again" skips it,
    // otherwise the movie would go on calling without end. The value that connect returns is
    // traced too, which gives "connect true".
    const std::string source = R"(.version 8
push "nc", 0, "NetConnection"
newobject
setvariable
push "nc"
getvariable
push "onStatus"
function (info) {
  push "status ", "info"
  getvariable
  push "code"
  getmember
  add2
  trace
}
setmember
push "connect ", ")" + gateway + R"(", 1, "nc"
getvariable
push "connect"
callmethod
add2
trace
push "cred", 0, "Object"
newobject
setvariable
push "cred"
getvariable
push "userid", "ann"
setmember
push "cred"
getvariable
push "password", "pw"
setmember
push "cred"
getvariable
push false, "Credentials", 3, "nc"
getvariable
push "addHeader"
callmethod
pop
push "r", 0, "Object"
newobject
setvariable
push "r"
getvariable
push "onResult"
function (v) {
  push "result ", "v"
  getvariable
  add2
  trace
  push "v"
  getvariable
  push "echo hi 2"
  equals2
  not
  if skip
  push "r"
  getvariable
  push "svc.again", 2, "nc"
  getvariable
  push "call"
  callmethod
  pop
skip:
}
setmember
push "r"
getvariable
push "onStatus"
function (e) {
  push "fault ", "e"
  getvariable
  push "code"
  getmember
  add2
  trace
}
setmember
push 2, "hi", "r"
getvariable
push "svc.echo", 4, "nc"
getvariable
push "call"
callmethod
pop
push "r"
getvariable
push "svc.fail", 2, "nc"
getvariable
push "call"
callmethod
pop
)" + failing("bad", garbage) + failing("missing", missing) + R"(stop
)";
    return Avm1FrameMovie(source);
}

// The same calls from ActionScript 3 (object encoding 3: the values after the switch marker).
std::string As3Movie(const std::string& gateway, const std::string& garbage, const std::string& missing) {
    // Leaves a new Responder on the stack, made of the object's onResult and onFault. It is
    // spliced in right after the target's name is pushed, so it becomes the second argument of
    // call, and the pushes after it are the remote method's own arguments.
    const std::string responder = R"(        findpropstrict "kestrel.net"::Responder
        getlocal0
        getproperty onResult
        getlocal0
        getproperty onFault
        constructprop "kestrel.net"::Responder, 2
)";
    // Unlike the older machine, this one takes the receiver first and then the arguments in their
    // written order. The number after each callpropvoid must match the pushes: the call of
    // "svc.echo" has 4, which are the target, the responder, "hi" and 2. The two pairs of strings
    // before newobject 2 make the credentials object.
    const std::string ctor = R"(        getlocal0
        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        setproperty nc
        getlocal0
        getproperty nc
        pushstring "netStatus"
        getlocal0
        getproperty onStatus
        callpropvoid addEventListener, 2
        getlocal0
        getproperty nc
        pushstring ")" + gateway + R"("
        callpropvoid connect, 1
        getlocal0
        getproperty nc
        pushstring "Credentials"
        pushfalse
        pushstring "userid"
        pushstring "ann"
        pushstring "password"
        pushstring "pw"
        newobject 2
        callpropvoid addHeader, 3
        getlocal0
        getproperty nc
        pushstring "svc.echo"
)" + responder + R"(        pushstring "hi"
        pushbyte 2
        callpropvoid call, 4
        getlocal0
        getproperty nc
        pushstring "svc.fail"
)" + responder + R"(        callpropvoid call, 2
        getlocal0
        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        setproperty bad
        getlocal0
        getproperty bad
        pushstring "netStatus"
        getlocal0
        getproperty onStatus
        callpropvoid addEventListener, 2
        getlocal0
        getproperty bad
        pushstring ")" + garbage + R"("
        callpropvoid connect, 1
        getlocal0
        getproperty bad
        pushstring "svc.any"
        pushnull
        callpropvoid call, 2
        getlocal0
        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        setproperty missing
        getlocal0
        getproperty missing
        pushstring "netStatus"
        getlocal0
        getproperty onStatus
        callpropvoid addEventListener, 2
        getlocal0
        getproperty missing
        pushstring ")" + missing + R"("
        callpropvoid connect, 1
        getlocal0
        getproperty missing
        pushstring "svc.any"
        pushnull
        callpropvoid call, 2
)";
    // The three connections share one onStatus, so its traces carry no connection's name; the code
    // and the details tell which one spoke. As in the older movie, onResult calls again just for
    // "echo hi 2", this time with a new Responder.
    const std::string members = R"(    var nc
    var bad
    var missing
    method onStatus(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "status "
        getlocal1
        getproperty info
        getproperty code
        add
        pushstring " "
        add
        getlocal1
        getproperty info
        getproperty description
        add
        callpropvoid trace, 1
        findpropstrict trace
        pushstring "details "
        getlocal1
        getproperty info
        getproperty details
        add
        callpropvoid trace, 1
        returnvoid
    }
    method onResult(v:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "result "
        getlocal1
        add
        callpropvoid trace, 1
        getlocal1
        pushstring "echo hi 2"
        ifne skip
        getlocal0
        getproperty nc
        pushstring "svc.again"
)" + responder + R"(        callpropvoid call, 2
    skip:
        returnvoid
    }
    method onFault(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "fault "
        getlocal1
        getproperty code
        add
        callpropvoid trace, 1
        returnvoid
    }
)";
    return DocumentSource(ctor, members);
}

// Built from both iterators, since a packet is full of zero bytes and a string made from a plain
// character pointer would end at the first of them.
std::string Packet(const RemotingPacket& p) {
    const std::vector<uint8_t> b = p.Write();
    return std::string(b.begin(), b.end());
}

// The fixture for the remoting cases. It adds a scripted gateway and a way to read back what was
// posted to it; playing a movie and looking through its traces come from the base class.
class ScriptRemoting : public ScriptNetStream {
protected:
    // The gateway's answers: to the first packet two bodies and a header that moves the gateway,
    // to the next one body; garbage at another path.
    void Answers(LoopbackServer& gateway) {
        RemotingPacket first;
        // The text is appended to the URL the connection already has: "/gateway" becomes
        // "/gateway?s=1", which has an answer of its own below. A player that ignored the header
        // would post "svc.again" to "/gateway" a second time, and the counts of requests would
        // show it.
        first.headers.push_back({"AppendToGatewayUrl", false, Amf0Bytes(AMFValue::String("?s=1"))});
        // The target of an answer is the response number its call was sent with, then the
        // responder's method. "svc.echo" went out as "/1", so "/1/onResult" is its result.
        first.bodies.push_back({"/1/onResult", "null", Amf0Bytes(AMFValue::String("echo hi 2"))});
        // The second call of the same packet fails on its own: "/2/onStatus" leads to the fault
        // side of its responder, while the first call still gets its result.
        first.bodies.push_back({"/2/onStatus", "null",
                                Amf0Bytes(AMFValue::Object(
                                    {{"code", AMFValue::String("Svc.Failed")}, {"level", AMFValue::String("error")}}))});
        RemotingPacket second;
        // The number is 3 and not 1, because response numbers go on over the connection's packets
        // and do not start again with each.
        second.bodies.push_back({"/3/onResult", "null", Amf0Bytes(AMFValue::String("again"))});
        gateway.Answer("/gateway", Reply(200, "application/x-amf", Packet(first)));
        gateway.Answer("/gateway?s=1", Reply(200, "application/x-amf", Packet(second)));
        // A reply with status 200 whose first two bytes, where a packet has its version, are the
        // letters "no". The request itself succeeds, so this case is told apart from the 404 of
        // "/missing".
        gateway.Answer("/garbage", Ok(std::string("not a packet")));
    }
    // The packets posted to `path`, fewest bodies first, once `count` of them arrived (a large
    // one may still be arriving when a small one was answered); each holds exactly what its
    // counts say.
    static std::vector<RemotingPacket> PacketsPosted(LoopbackServer& gateway, const std::string& path, size_t count) {
        // A limit on the wait, so a packet that never comes cannot hang the run. When it passes,
        // the packets that did arrive are returned, and the caller has to check how many there
        // are.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (gateway.CountFor(path) < count && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<RemotingPacket> packets;
        for (const LoopbackServer::Request& r : gateway.Requests()) {
            // The space after the path ends it: "POST /gateway " does not match a request for
            // "/gateway?s=1".
            if (r.line.rfind("POST " + path + " ", 0) != 0) continue;
            RemotingPacket p;
            EXPECT_TRUE(p.Read(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size()));
            // Reading alone does not prove the packet whole. Had 65536 bodies been written under a
            // count of 0, the reader could stop after the counts and succeed; written again, such
            // a packet would be far shorter than what was posted.
            EXPECT_EQ(p.Write().size(), r.body.size());
            packets.push_back(std::move(p));
        }
        // The order of arrival is not fixed, so the packets are put in one the cases can index:
        // the single call comes before the 65535.
        std::sort(packets.begin(), packets.end(),
                  [](const RemotingPacket& a, const RemotingPacket& b) { return a.bodies.size() < b.bodies.size(); });
        return packets;
    }
};

TEST_F(ScriptRemoting, AnActionScript3ConnectionPostsVersion3Packets) {
    LoopbackServer gateway({});
    Answers(gateway);
    PlayUntilTraced(MovieOf(As3Movie(gateway.Url("/gateway"), gateway.Url("/garbage"), gateway.Url("/missing"))), "result again");
    ASSERT_TRUE(Traced("result again")) << Joined();
    EXPECT_TRUE(Traced("result echo hi 2")) << Joined();
    EXPECT_TRUE(Traced("fault Svc.Failed")) << Joined();
    // The answer could not be read, and there is no description to give: joined to the text, the
    // missing value becomes "undefined".
    EXPECT_TRUE(Traced("status NetConnection.Call.BadVersion undefined")) << Joined();
    // A request the gateway did not answer tells its status.
    EXPECT_TRUE(Traced("status NetConnection.Call.Failed HTTP: Status 404")) << Joined();
    // Its details name the gateway the packet went to.
    EXPECT_TRUE(Traced("details " + gateway.Url("/missing"))) << Joined();
    // One request for each URL: the two calls of the constructor shared a packet, and the
    // follow-up call went to the moved gateway.
    ASSERT_EQ(gateway.CountFor("/gateway"), 1u);
    ASSERT_EQ(gateway.CountFor("/gateway?s=1"), 1u);
    for (const LoopbackServer::Request& r : gateway.Requests()) {
        const bool firstPacket = r.line.rfind("POST /gateway ", 0) == 0;
        // The requests of the other two connections are in the same list and are passed over here.
        if (!firstPacket && r.line.rfind("POST /gateway?s=1 ", 0) != 0) continue;
        RemotingPacket sent;
        ASSERT_TRUE(sent.Read(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size())) << r.line;
        EXPECT_EQ(sent.version, 3);
        // The header, in the newer format, on both packets.
        ASSERT_EQ(sent.headers.size(), 1u) << r.line;
        EXPECT_EQ(sent.headers[0].name, "Credentials");
        AMFByteStream in(sent.headers[0].value.data(), sent.headers[0].value.size());
        AMFValue credentials;
        // The reader starts in the older format and follows the marker into the newer one, so this
        // succeeds for either format. The check of the first byte below is what proves the newer
        // one was used.
        ASSERT_TRUE(AMFValueReader(in).ReadAmf0(&credentials));
        EXPECT_EQ(credentials.GetString("userid"), "ann");
        EXPECT_EQ(credentials.GetString("password"), "pw");
        EXPECT_EQ(sent.headers[0].value[0], 0x11);
        if (firstPacket) {
            ASSERT_EQ(sent.bodies.size(), 2u);
            EXPECT_EQ(sent.bodies[0].target, "svc.echo");
            EXPECT_EQ(sent.bodies[0].response, "/1");
            EXPECT_EQ(sent.bodies[0].value, Arguments({AMFValue::String("hi"), AMFValue::Number(2)}, true));
            EXPECT_EQ(sent.bodies[1].target, "svc.fail");
            // With no arguments there is no value to mark, so these are the same five bytes as in
            // a version 0 packet.
            EXPECT_EQ(sent.bodies[1].value, Arguments({}, true));
        } else {
            ASSERT_EQ(sent.bodies.size(), 1u);
            EXPECT_EQ(sent.bodies[0].target, "svc.again");
            EXPECT_EQ(sent.bodies[0].response, "/3");
        }
    }
}

// A gateway of another domain whose policy file does not admit the movie: nothing is posted and
// the connection hears a security error with both URLs, not a failed call.
TEST_F(ScriptRemoting, AnActionScript3CallTheSandboxRefusesIsASecurityError) {
    // The policy admits one domain, which is not the movie's.
    const std::string other =
        "<cross-domain-policy><allow-access-from domain=\"elsewhere.example\"/></cross-domain-policy>";
    LoopbackServer gateway({{"/crossdomain.xml", Reply(200, "text/x-cross-domain-policy", other)}});
    ASSERT_NE(0, gateway.port());
    const std::string url = "http://localhost:" + std::to_string(gateway.port()) + "/gateway";
    // Both listeners are added before the call, so whichever event the refusal raises is traced,
    // and the test can tell the security error from a failed call.
    const std::string ctor = R"(        getlocal0
        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        setproperty nc
        getlocal0
        getproperty nc
        pushstring "netStatus"
        getlocal0
        getproperty onStatus
        callpropvoid addEventListener, 2
        getlocal0
        getproperty nc
        pushstring "securityError"
        getlocal0
        getproperty onSecurity
        callpropvoid addEventListener, 2
        getlocal0
        getproperty nc
        pushstring ")" + url + R"("
        callpropvoid connect, 1
        getlocal0
        getproperty nc
        pushstring "svc.any"
        pushnull
        callpropvoid call, 2
)";
    // The handlers use different prefixes, "status " and "security ". The error's text is traced
    // on a line of its own, so it can be compared with both URLs in it.
    const std::string members = R"(    var nc
    method onStatus(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "status "
        getlocal1
        getproperty info
        getproperty code
        add
        callpropvoid trace, 1
        returnvoid
    }
    method onSecurity(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "security "
        getlocal1
        getproperty errorID
        add
        callpropvoid trace, 1
        findpropstrict trace
        getlocal1
        getproperty text
        callpropvoid trace, 1
        returnvoid
    }
)";
    // The last argument is the URL the movie is played under. It gives the movie its domain and
    // appears in the error's text.
    PlayUntilTraced(MovieOf(DocumentSource(ctor, members)), "security 2048", "http://127.0.0.1:1/movie.swf");
    ASSERT_TRUE(Traced("security 2048")) << Joined();
    EXPECT_TRUE(Traced("Error #2048: Security sandbox violation: http://127.0.0.1:1/movie.swf cannot load data from " +
                       url + "."))
        << Joined();
    EXPECT_FALSE(Traced("status NetConnection.Call.Failed")) << Joined();
    // The request for the policy file is allowed and does not contain "/gateway"; a posted call
    // would.
    for (const LoopbackServer::Request& r : gateway.Requests()) EXPECT_EQ(std::string::npos, r.line.find("/gateway"));
}

TEST_F(ScriptRemoting, CallsOfAFrameTravelTogetherAndTheirAnswersReachTheResponders) {
    LoopbackServer gateway({});
    Answers(gateway);
    PlayUntilTraced(Movie(gateway.Url("/gateway"), gateway.Url("/garbage"), gateway.Url("/missing")), "result again");
    ASSERT_TRUE(Traced("result again")) << Joined();
    EXPECT_TRUE(Traced("connect true")) << Joined();
    EXPECT_TRUE(Traced("result echo hi 2")) << Joined();
    EXPECT_TRUE(Traced("fault Svc.Failed")) << Joined();
    // The second call is made from inside the first one's onResult, so its result cannot come
    // earlier.
    EXPECT_LT(At("result echo hi 2"), At("result again"));
    EXPECT_TRUE(Traced("bad NetConnection.Call.BadVersion ")) << Joined();
    // A request the gateway did not answer tells its status.
    EXPECT_TRUE(Traced("missing NetConnection.Call.Failed HTTP: Status 404")) << Joined();
    // Its details name the gateway the packet went to.
    EXPECT_TRUE(Traced("missing details " + gateway.Url("/missing"))) << Joined();
    // In this movie the prefix "status " belongs to "nc" alone, as the other two trace under their
    // own names. The call that failed at the service went to its responder and must not count as a
    // failure of the connection.
    EXPECT_FALSE(Traced("status NetConnection.Call.Failed")) << Joined();

    // Both calls of the first frame in one packet, with the persistent header.
    RemotingPacket expected;
    expected.headers.push_back(
        {"Credentials", false,
         Amf0Bytes(AMFValue::Object({{"userid", AMFValue::String("ann")}, {"password", AMFValue::String("pw")}}))});
    expected.bodies.push_back({"svc.echo", "/1", Arguments({AMFValue::String("hi"), AMFValue::Number(2)})});
    expected.bodies.push_back({"svc.fail", "/2", Arguments({})});
    const std::vector<uint8_t> firstBody = expected.Write();
    // Just the bodies are replaced. The header stays in the expected packet, so the second
    // comparison also proves that the persistent header was sent again.
    expected.bodies = {{"svc.again", "/3", Arguments({})}};
    const std::vector<uint8_t> secondBody = expected.Write();
    ASSERT_EQ(gateway.CountFor("/gateway"), 1u);
    ASSERT_EQ(gateway.CountFor("/gateway?s=1"), 1u);
    for (const LoopbackServer::Request& r : gateway.Requests()) {
        if (r.line.rfind("POST /gateway ", 0) == 0) {
            // The whole body is compared, so a wrong count, length or marker fails here even where
            // a reader would tolerate it.
            EXPECT_EQ(std::vector<uint8_t>(r.body.begin(), r.body.end()), firstBody);
            EXPECT_NE(r.headers.find("application/x-amf"), std::string::npos) << r.headers;
        } else if (r.line.rfind("POST /gateway?s=1 ", 0) == 0) {
            EXPECT_EQ(std::vector<uint8_t>(r.body.begin(), r.body.end()), secondBody);
        }
    }
}

// A frame with more calls than one packet can count (its counts are 16 bits): they go in two
// packets, each of them read whole, rather than under a count that wrapped to 0.
TEST_F(ScriptRemoting, CallsBeyondWhatAPacketCountsGoInAFurtherPacket) {
    LoopbackServer gateway({});
    RemotingPacket answer;
    // Response numbers are not bound by the 16 bits of a packet's counts: the call after the 65535
    // others is number 65536, and its answer must find the responder under that number.
    answer.bodies.push_back({"/65536/onResult", "null", Amf0Bytes(AMFValue::String("last"))});
    gateway.Answer("/gateway", Reply(200, "application/x-amf", Packet(answer)));
    // The loop makes its call first and then tests the counter, so it runs with i from 0 to 65534,
    // which is 65535 calls, the most that 16 bits can count. They have no responder but still use
    // up the numbers 1 to 65535. "svc.last" is one call too many for that packet, and its
    // responder's trace is what the test waits for.
    const std::string source = R"(.version 8
push "nc", 0, "NetConnection"
newobject
setvariable
push ")" + gateway.Url("/gateway") + R"(", 1, "nc"
getvariable
push "connect"
callmethod
pop
push "i", 0
setvariable
loop:
push null, "svc.n", 2, "nc"
getvariable
push "call"
callmethod
pop
push "i", "i"
getvariable
increment
setvariable
push "i"
getvariable
push 65535
less2
if loop
push "r", 0, "Object"
newobject
setvariable
push "r"
getvariable
push "onResult"
function (v) {
  push "result ", "v"
  getvariable
  add2
  trace
}
setmember
push "r"
getvariable
push "svc.last", 2, "nc"
getvariable
push "call"
callmethod
pop
stop
)";
    PlayUntilTraced(Avm1FrameMovie(source), "result last");
    ASSERT_TRUE(Traced("result last")) << Joined();
    // Neither packet took the other's place in the player's queue.
    const std::vector<RemotingPacket> sent = PacketsPosted(gateway, "/gateway", 2);
    // Fatal, because the indexing below needs both packets; after a wait that ran out there may be
    // fewer.
    ASSERT_EQ(sent.size(), 2u) << Joined();
    ASSERT_EQ(sent[0].bodies.size(), 1u);
    EXPECT_EQ(sent[0].bodies[0].target, "svc.last");
    EXPECT_EQ(sent[0].bodies[0].response, "/65536");
    // The first packet is filled to the limit before another is begun. The numbers at its two
    // ends, 1 and 65535, show that the calls kept their order.
    ASSERT_EQ(sent[1].bodies.size(), 65535u);
    EXPECT_EQ(sent[1].bodies.front().response, "/1");
    EXPECT_EQ(sent[1].bodies.back().response, "/65535");
}

// The same from ActionScript 3: its calls of one batch beyond what a packet counts go in a
// further packet.
TEST_F(ScriptRemoting, AnActionScript3BatchBeyondWhatAPacketCountsGoesInTwoPackets) {
    LoopbackServer gateway({});
    RemotingPacket answer;
    answer.bodies.push_back({"/65536/onResult", "null", Amf0Bytes(AMFValue::String("last"))});
    gateway.Answer("/gateway", Reply(200, "application/x-amf", Packet(answer)));
    // The loop runs inside the constructor, so its calls and the last one belong to one batch. The
    // counter in local 1 is raised after each call and compared with 65535, which again gives
    // 65535 calls before "svc.last". The label marks the target of the backward jump, which the
    // bytecode's verifier needs. The Responder gets just a result function, as no fault is
    // expected.
    const std::string ctor = R"(        getlocal0
        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        setproperty nc
        getlocal0
        getproperty nc
        pushstring ")" + gateway.Url("/gateway") + R"("
        callpropvoid connect, 1
        pushint 0
        setlocal1
    top:
        label
        getlocal0
        getproperty nc
        pushstring "svc.n"
        pushnull
        callpropvoid call, 2
        inclocal_i 1
        getlocal1
        pushint 65535
        iflt top
        getlocal0
        getproperty nc
        pushstring "svc.last"
        findpropstrict "kestrel.net"::Responder
        getlocal0
        getproperty onResult
        constructprop "kestrel.net"::Responder, 1
        callpropvoid call, 2
)";
    const std::string members = R"(    var nc
    method onResult(v:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "result "
        getlocal1
        add
        callpropvoid trace, 1
        returnvoid
    }
)";
    PlayUntilTraced(MovieOf(DocumentSource(ctor, members)), "result last");
    ASSERT_TRUE(Traced("result last")) << Joined();
    const std::vector<RemotingPacket> sent = PacketsPosted(gateway, "/gateway", 2);
    ASSERT_EQ(sent.size(), 2u) << Joined();
    // The last call travels alone and the full packet holds the rest: 1 + 65535 = 65536 calls,
    // none lost or sent twice.
    EXPECT_EQ(sent[0].bodies.size(), 1u);
    EXPECT_EQ(sent[1].bodies.size(), 65535u);
}

}  // namespace remoting_test
