// What a stream's play2 sends a server for each transition, against a server of the test's own
// that records the commands: a stop becomes play(false), a reset or a resume of a stream that
// holds nothing becomes a play of the name with its start and length, an append a play that
// keeps what plays, a switch to an offset not past the stream time fails without a word to the
// server, and a transition the engine does not know goes to the server as play2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/platform/generic/tests/RtmpFakeServer.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"

using namespace rtmptest;

namespace {

// The server gives every stream the id 1 and starts what it is asked to play.
void Answer(FakeServer& s, const RtmpCommand& c, uint32_t stream) {
    if (c.name == "createStream") s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(1)});
    if (c.name == "play" && c.Argument(0) && c.Argument(0)->IsString())
        s.Command("onStatus", 0,
                  {AMFValue::Null(), AMFValue::Object({{"level", AMFValue::String("status")},
                                                       {"code", AMFValue::String("NetStream.Play.Start")}})},
                  stream);
}

// A command's arguments as text: strings quoted, numbers whole, booleans and null by name.
std::string Arguments(const RtmpCommand& c) {
    std::string out;
    for (size_t i = 1; i < c.values.size(); ++i) {
        const AMFValue& v = c.values[i];
        if (!out.empty()) out += " ";
        if (v.IsString())
            out += "'" + v.text + "'";
        else if (v.IsNumber())
            out += std::to_string(int64_t(v.number));
        else if (v.Is(AMFValue::Kind::kBoolean))
            out += v.AsBoolean() ? "true" : "false";
        else if (v.IsObject())
            out += "{}";
        else
            out += "null";
    }
    return out;
}

class RtmpPlayTransition : public RtmpSocketFixture {};

}  // namespace

TEST_F(RtmpPlayTransition, EachTransitionSendsWhatTheServerIsToPlay) {
    FakeServer server([](FakeServer& s) { s.Accept(); }, Answer);
    ASSERT_TRUE(ConnectTo(server.Url())) << log.Joined();
    nstest::ConnectionClockHost host;
    host.connection = connection.get();
    nstest::RecordingClient client;
    NetStream stream(connection.get(), &host, &client);
    const auto options = [](std::vector<std::pair<std::string, AMFValue>> members) {
        return std::vector<AMFValue>{AMFValue::Object(std::move(members))};
    };
    const struct {
        const char* what;
        std::vector<AMFValue> args;
        const char* sent;  // the command and its arguments; empty: nothing is sent
    } cases[] = {
        {"reset with start and length",
         options({{"streamName", AMFValue::String("a")}, {"start", AMFValue::Number(2)}, {"len", AMFValue::Number(3)},
                  {"transition", AMFValue::String("reset")}}),
         "play 'a' 2000 3000"},
        {"append without start or length",
         options({{"streamName", AMFValue::String("b")}, {"transition", AMFValue::String("APPEND")}}),
         "play 'b' -2 -1 false"},
        {"a switch to the past", options({{"streamName", AMFValue::String("c")}, {"transition", AMFValue::String("switch")},
                                          {"offset", AMFValue::Number(0)}}),
         ""},
        {"an unknown transition", options({{"streamName", AMFValue::String("d")}, {"transition", AMFValue::String("swap")}}),
         "play2 {}"},
        {"stop", options({{"transition", AMFValue::String("stop")}}), "play false"},
        {"resume of a stream that holds nothing",
         options({{"streamName", AMFValue::String("e")}, {"start", AMFValue::Number(1)},
                  {"transition", AMFValue::String("resume")}}),
         "play 'e' 1000"},
        {"reset without a name", options({{"transition", AMFValue::String("reset")}}), "play false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = server.Commands().size();
        const size_t codes = client.codes.size();
        stream.DispatchCommand("play2", c.args);
        std::vector<std::string> sent;
        const auto read = [&] {
            sent.clear();
            const std::vector<RtmpCommand> all = server.Commands();
            for (size_t i = before; i < all.size(); ++i)
                if (all[i].name != "echo" && all[i].name != "createStream")
                    sent.push_back(all[i].name + " " + Arguments(all[i]));
            return !sent.empty();
        };
        // What is to be sent arrives; what is not is looked for after an echo's round trip.
        bool echoed = false;
        connection->Call("echo", [&](bool, const RtmpCommand&, const NetConnection::Unanswered&) { echoed = true; },
                         {AMFValue::Number(1)});
        ASSERT_TRUE(ServiceUntil(*connection, [&] {
            stream.Service();
            return *c.sent ? read() : echoed;
        })) << log.Joined();
        read();
        if (*c.sent) {
            ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(sent);
            EXPECT_EQ(sent[0], c.sent);
        } else {
            EXPECT_TRUE(sent.empty()) << ::testing::PrintToString(sent);
            // The server's answers to the plays before may come in between.
            size_t failed = codes;
            while (failed < client.codes.size() && client.codes[failed] != "NetStream.Play.Failed") ++failed;
            ASSERT_LT(failed, client.codes.size()) << client.Joined();
            EXPECT_EQ(client.levels[failed], "error");
            EXPECT_EQ(client.descriptions[failed], "Switch offset is earlier than current stream time");
        }
    }
}

// A stream of a connection made with null plays appended bytes; once the same connection
// connects to a server, the stream's next play goes to that server (even one given while the
// connection is still being made), not to a download.
TEST_F(RtmpPlayTransition, AStreamFollowsItsConnectionFromNullToAServer) {
    FakeServer server([](FakeServer& s) { s.Accept(); }, Answer);
    Connection().ConnectNull();
    nstest::ConnectionClockHost host;
    host.connection = connection.get();
    nstest::RecordingClient client;
    NetStream stream(connection.get(), &host, &client);
    stream.DispatchCommand("play", {AMFValue::Null()});
    EXPECT_TRUE(stream.progressiveStarted);
    // The play comes while the connection is still being made: it goes once the server took it.
    log = StatusLog();
    Connection().Connect(server.Url(), Parameters());
    stream.DispatchCommand("play", {AMFValue::String("served")});
    EXPECT_FALSE(stream.progressiveStarted) << "the appended bytes' play is over";
    EXPECT_EQ(stream.progressiveLoader, nullptr) << "nothing is downloaded";
    std::string sent;
    ASSERT_TRUE(ServiceUntil(*connection, [&] {
        stream.Service();
        for (const RtmpCommand& c : server.Commands())
            if (c.name == "play") sent = Arguments(c);
        return !sent.empty();
    })) << log.Joined();
    EXPECT_EQ(sent, "'served'");
}
