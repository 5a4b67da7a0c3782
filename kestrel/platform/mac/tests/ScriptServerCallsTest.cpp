// Calls between a movie and its streaming server, both ways, in either script language, against
// a server of the case's own: the movie's calls get the server's "_result" or "_error" to their
// responder (also when the server answers on a stream's id, where an error whose responder has
// no status function becomes the stream's own status), and the server's calls of the
// connection's and the stream's client methods get the method's result back, or
// "NetConnection.Call.Failed" for a method the client does not have; a call with transaction id
// 0 gets no answer.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/platform/generic/tests/RtmpFakeServer.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"

namespace {

using namespace streamtest;
using rtmptest::FakeServer;

AMFValue Info(const char* level, const char* code)
{
    return AMFValue::Object({{"level", AMFValue::String(level)}, {"code", AMFValue::String(code)}});
}

// The server's application: "refuse" is answered with an error, "callMe" makes the server call
// the connection's client ("square" of 6 and "missing", which wait for answers, and "square"
// of 1, which does not); the stream's play starts at once and calls the stream's client the
// same way; "echoOnStream" is answered on the stream's id, and so is "refuseOnStream", with an
// error.
void Application(FakeServer& s, const RtmpCommand& c, uint32_t stream)
{
    const AMFValue arg = c.Argument(0) ? *c.Argument(0) : AMFValue::Undefined();
    if (c.name == "createStream") {
        s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(1)});
    } else if (c.name == "refuse") {
        s.Command("_error", c.transactionId, {AMFValue::Null(), Info("error", "Test.Refused")}, stream);
    } else if (c.name == "callMe") {
        s.Command("square", 70, {AMFValue::Null(), AMFValue::Number(6)});
        s.Command("missing", 71, {AMFValue::Null()});
        s.Command("square", 0, {AMFValue::Null(), AMFValue::Number(1)});
    } else if (c.name == "play" && stream == 1) {
        s.Command("onStatus", 0, {AMFValue::Null(), Info("status", "NetStream.Play.Start")}, 1);
        s.Command("square", 80, {AMFValue::Null(), AMFValue::Number(5)}, 1);
        s.Command("missing", 81, {AMFValue::Null()}, 1);
    } else if (c.name == "echoOnStream") {
        s.Command("_result", c.transactionId, {AMFValue::Null(), arg}, 1);
    } else if (c.name == "refuseOnStream") {
        s.Command("_error", c.transactionId, {AMFValue::Null(), Info("error", "Test.RefusedOnStream")}, 1);
    }
}

// The movie's side in ActionScript 3: the document is the client of the connection and the
// stream; once connected it calls "echo" and "refuse" with responders and "callMe" without
// one; once the stream started, "echoOnStream", and "refuseOnStream" with a responder that has
// no status function.
std::string As3Movie(const std::string& url)
{
    const std::string onConnected = R"(        getlocal0
        getproperty nc
        getlocal0
        setproperty client
        getlocal0
        getproperty nc
        pushstring "echo"
        findpropstrict "kestrel.net"::Responder
        getlocal0
        getproperty onResult
        constructprop "kestrel.net"::Responder, 1
        pushstring "hello"
        callpropvoid call, 3
        getlocal0
        getproperty nc
        pushstring "refuse"
        findpropstrict "kestrel.net"::Responder
        getlocal0
        getproperty onResult
        getlocal0
        getproperty onFailure
        constructprop "kestrel.net"::Responder, 2
        callpropvoid call, 2
        getlocal0
        getproperty nc
        pushstring "callMe"
        pushnull
        callpropvoid call, 2
)";
    const std::string onStream = R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetStream.Play.Start"
        ifne notStarted
        getlocal0
        getproperty nc
        pushstring "echoOnStream"
        findpropstrict "kestrel.net"::Responder
        getlocal0
        getproperty onResult
        constructprop "kestrel.net"::Responder, 1
        pushstring "on stream"
        callpropvoid call, 3
        getlocal0
        getproperty nc
        pushstring "refuseOnStream"
        findpropstrict "kestrel.net"::Responder
        getlocal0
        getproperty onResult
        constructprop "kestrel.net"::Responder, 1
        callpropvoid call, 2
    notStarted:
)";
    const std::string members = R"(    method square(x:*) : * {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "square "
        getlocal1
        add
        callpropvoid trace, 1
        getlocal1
        getlocal1
        multiply
        returnvalue
    }
    method onFailure(info:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "status "
        getlocal1
        getproperty code
        add
        callpropvoid trace, 1
        returnvoid
    }
)";
    return StreamingMovie(url, "live", onConnected, onStream, "", members);
}

// The same in ActionScript 2: the connection object and the stream object have "square".
std::vector<uint8_t> As2Movie(const std::string& url)
{
    const std::string onStreamStatus = R"(push "info"
getvariable
push "code"
getmember
push "NetStream.Play.Start"
equals2
not
if notStarted
push "on stream", "r"
getvariable
push "echoOnStream", 3, "nc"
getvariable
push "call"
callmethod
pop
push "r"
getvariable
push "refuseOnStream", 2, "nc"
getvariable
push "call"
callmethod
pop
notStarted:
)";
    const std::string setup = R"(push "nc"
getvariable
push "square"
function (x) {
  push "square ", "x"
  getvariable
  add2
  trace
  push "x"
  getvariable
  push "x"
  getvariable
  multiply
  return
}
setmember
push "ns"
getvariable
push "square", "nc"
getvariable
push "square"
getmember
setmember
push "r2", 0, "Object"
newobject
setvariable
push "r2"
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
)";
    const std::string onConnected = R"(  push "hello", "r"
  getvariable
  push "echo", 3, "nc"
  getvariable
  push "call"
  callmethod
  pop
  push "r2"
  getvariable
  push "refuse", 2, "nc"
  getvariable
  push "call"
  callmethod
  pop
  push null, "callMe", 2, "nc"
  getvariable
  push "call"
  callmethod
  pop
)";
    return Avm1StreamingMovie(url, "live", onStreamStatus, true, setup, onConnected);
}

class ScriptServerCalls : public ScriptNetStream, public ::testing::WithParamInterface<bool> {
protected:
    // The movie's answer to the server's call of that transaction id, once it came.
    static std::optional<RtmpCommand> AnswerTo(FakeServer& server, double id)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            for (RtmpCommand& c : server.Commands())
                if ((c.name == "_result" || c.name == "_error") && c.transactionId == id)
                    return c;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }
};

TEST_P(ScriptServerCalls, RepliesReachTheResponderAndTheServersCallsAreAnswered)
{
    FakeServer server([](FakeServer& s) { s.Accept(); }, Application);
    PlayUntilTraced(GetParam() ? As2Movie(server.Url()) : MovieOf(As3Movie(server.Url())), "Test.RefusedOnStream");
    ASSERT_TRUE(Traced("result on stream")) << Joined();
    EXPECT_TRUE(Traced("result hello")) << Joined();
    EXPECT_TRUE(Traced("status Test.Refused")) << Joined();
    EXPECT_LT(At("NetConnection.Connect.Success"), At("square 6")) << Joined();
    EXPECT_TRUE(Traced("square 1")) << Joined();
    EXPECT_TRUE(Traced("square 5")) << Joined();
    // The error on the stream's id whose responder has no status function is the stream's own
    // status, with the server's information.
    EXPECT_TRUE(Traced("Test.RefusedOnStream")) << Joined();

    struct Expected {
        double id;
        const char* name;
        uint32_t stream;
        double square;  // 0: the failure's information object
    } expected[] = {{70, "_result", 0, 36}, {71, "_error", 0, 0}, {80, "_result", 1, 25}, {81, "_error", 1, 0}};
    for (const Expected& e : expected) {
        std::optional<RtmpCommand> answer = AnswerTo(server, e.id);
        ASSERT_TRUE(answer) << "no answer to call " << e.id << ": " << Joined();
        EXPECT_EQ(answer->name, e.name) << e.id;
        EXPECT_EQ(answer->streamId, e.stream) << e.id;
        ASSERT_GE(answer->values.size(), 2u) << e.id;
        EXPECT_TRUE(answer->values[0].Is(AMFValue::Kind::kNull)) << e.id;
        const AMFValue& value = answer->values[1];
        if (e.square != 0) {
            ASSERT_TRUE(value.IsNumber()) << e.id;
            EXPECT_EQ(value.number, e.square) << e.id;
        } else {
            ASSERT_TRUE(value.IsObject()) << e.id;
            EXPECT_EQ(value.GetString("code"), "NetConnection.Call.Failed") << e.id;
            EXPECT_EQ(value.GetString("level"), "error") << e.id;
        }
    }
    // The call without a transaction id ran ("square 1") and got no answer.
    for (const RtmpCommand& c : server.Commands())
        EXPECT_FALSE((c.name == "_result" || c.name == "_error") && c.transactionId == 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptServerCalls, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ActionScript2" : "ActionScript3";
                         });

} // namespace
