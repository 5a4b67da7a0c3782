// The streaming connection against a small server of the test's own that says exactly what the
// case needs: refusals, control traffic, calls, and a peer that breaks the protocol in the ways
// a damaged or hostile server would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/IdentifiedObject.h"
#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/RtmpChunkReader.h"
#include "kestrel/net/rtmp/RtmpChunkWriter.h"
#include "kestrel/net/rtmp/RtmpControl.h"
#include "kestrel/platform/generic/tests/RtmpFakeServer.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"

using namespace rtmptest;

namespace {

std::unique_ptr<RtmpMessage> Media(uint8_t type, uint32_t stream, uint32_t time, uint32_t length) {
    auto m = std::make_unique<RtmpMessage>(length);
    m->SetType(type);
    m->SetLength(length);
    std::fill(m->Payload(), m->Payload() + length, 0x22);
    m->SetStreamId(stream);
    m->SetTimestamp(time);
    return m;
}

class RtmpFaultTest : public RtmpSocketFixture {
protected:
    // Connects to a server running script and services until the connection has ended.
    void RunAgainst(FakeServer::Script script) {
        FakeServer server(std::move(script));
        Connection().Connect(server.Url(), Parameters());
        ServiceUntil(*connection, [&] {
            return log.Has("NetConnection.Connect.Closed") ||
                   (log.Has("NetConnection.Connect.Failed") && !log.Has("NetConnection.Connect.Success"));
        });
    }
};

}  // namespace

// Each way of breaking the protocol ends in an error status and a closed connection.
TEST_F(RtmpFaultTest, BrokenServersEndTheConnectionWithAnError) {
    std::vector<uint8_t> deep;
    {
        // onStatus whose information object nests 100000 arrays.
        AMFByteStream out;
        out.WriteU8(corvex::kAmf0String);
        out.WriteUTF("onStatus");
        out.WriteU8(corvex::kAmf0Number);
        out.WriteDouble(0);
        out.WriteU8(corvex::kAmf0Null);
        for (int i = 0; i < 100000; i++) {
            out.WriteU8(corvex::kAmf0StrictArray);
            out.WriteU32(1);
        }
        out.WriteU8(corvex::kAmf0Null);
        deep = out.Release();
    }
    struct Case {
        const char* what;
        FakeServer::Script script;
        const char* reason;
    } cases[] = {
        {"closes in the middle of a chunk",
         [](FakeServer& s) {
             s.Accept();
             std::vector<uint8_t> cut;
             RtmpChunkWriter w(4096);
             w.WriteChunk(6, *Media(kRtmpVideo, 1, 0, 1000), 0, cut);
             cut.resize(cut.size() - 900);
             s.Raw(cut);
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             s.Hangup();
         },
         "inside a message"},
        {"sends a chunk size of 0",
         [](FakeServer& s) {
             s.Accept();
             s.Message(*MakeControlMessage(kRtmpSetChunkSize, 0), 2);
         },
         "chunk size of 0"},
        {"sends a chunk size of 2^31",
         [](FakeServer& s) {
             s.Accept();
             s.Message(*MakeControlMessage(kRtmpSetChunkSize, 0x80000000u), 2);
         },
         "chunk size of 2147483648"},
        {"sends a message of an unknown type",
         [](FakeServer& s) {
             s.Accept();
             s.Message(*Media(7, 0, 0, 4));
         },
         "unknown type 7"},
        {"nests a value 100000 deep",
         [&deep](FakeServer& s) {
             s.Accept();
             auto m = std::make_unique<RtmpMessage>(uint32_t(deep.size()));
             m->SetType(kRtmpCommand);
             m->Append(deep.data(), uint32_t(deep.size()));
             s.Message(*m);
         },
         "deep"},
        {"sends a time stamp that goes back",
         [](FakeServer& s) {
             s.Accept();
             s.Message(*Media(kRtmpAudio, 1, 1000, 10), 5);
             s.Message(*Media(kRtmpAudio, 1, 500, 10), 5);
         },
         "goes back"},
    };
    for (const Case& c : cases) {
        log = StatusLog();
        connection.reset();
        RunAgainst(c.script);
        ASSERT_GE(log.codes.size(), 3u) << c.what << ": " << log.Joined();
        EXPECT_EQ(log.codes[0], "NetConnection.Connect.Success") << c.what;
        EXPECT_EQ(log.codes[1], "NetConnection.Connect.Failed") << c.what;
        EXPECT_EQ(log.levels[1], "error") << c.what;
        EXPECT_NE(log.descriptions[1].find(c.reason), std::string::npos) << c.what << ": " << log.descriptions[1];
        EXPECT_EQ(log.codes[2], "NetConnection.Connect.Closed") << c.what;
        EXPECT_FALSE(connection->IsConnected()) << c.what;
    }
}

TEST_F(RtmpFaultTest, RefusalIsRejectedThenClosed) {
    RunAgainst([](FakeServer& s) {
        s.Command("_error", 1,
                  {AMFValue::Null(), AMFValue::Object({{"level", AMFValue::String("error")},
                                                       {"code", AMFValue::String("NetConnection.Connect.Rejected")},
                                                       {"description", AMFValue::String("not you")}})});
    });
    ASSERT_EQ(log.codes.size(), 2u) << log.Joined();
    EXPECT_EQ(log.codes[0], "NetConnection.Connect.Rejected");
    EXPECT_EQ(log.levels[0], "error");
    EXPECT_EQ(log.descriptions[0], "not you");
    EXPECT_EQ(log.codes[1], "NetConnection.Connect.Closed");
}

TEST_F(RtmpFaultTest, ServersThatDoNotAnswerFail) {
    // One that hangs up on the connect, and one that is not there at all.
    RunAgainst([](FakeServer& s) { s.Hangup(); });
    ASSERT_EQ(log.codes.size(), 1u) << log.Joined();
    EXPECT_EQ(log.codes[0], "NetConnection.Connect.Failed");
    EXPECT_EQ(log.levels[0], "error");

    log = StatusLog();
    uint16_t port = 0;
    ::close(tlstest::ListenOnLoopback(&port));
    Connection().Connect("rtmp://127.0.0.1:" + std::to_string(port) + "/app", Parameters());
    ServiceUntil(*connection, [&] { return !log.codes.empty(); });
    ASSERT_EQ(log.codes.size(), 1u) << log.Joined();
    EXPECT_EQ(log.codes[0], "NetConnection.Connect.Failed");

    // A URL that names no server fails at once.
    log = StatusLog();
    EXPECT_FALSE(Connection().Connect("http://127.0.0.1/app", Parameters()));
    ASSERT_EQ(log.codes.size(), 1u);
    EXPECT_EQ(log.codes[0], "NetConnection.Connect.Failed");
}

TEST_F(RtmpFaultTest, ControlTrafficCallsAndServerCalls) {
    FakeServer server([](FakeServer& s) {
        s.Accept();
        s.Message(*MakeControlMessage(kRtmpWindowAckSize, 1000), 2);
        auto bandwidth = MakeControlMessage(kRtmpSetPeerBandwidth, 5000000);
        bandwidth->Append("\x02", 1);
        s.Message(*bandwidth, 2);
        s.Message(*MakeUserControl(kPingRequest, 12345), 2);
        s.Message(*Media(kRtmpData, 0, 0, 3000));
        s.Command("onBWDone", 0, {AMFValue::Null()});
    });
    ASSERT_TRUE(ConnectTo(server.Url())) << log.Joined();
    // The ping is answered with its time, and the window with an acknowledgement.
    EXPECT_TRUE(server.WaitFor([](const RtmpMessage& m) {
        return m.Type() == kRtmpUserControl && m.DataSize() == 6 && m.Payload()[1] == kPingResponse &&
               ReadBe32(m.Payload() + 2) == 12345;
    }));
    EXPECT_TRUE(server.WaitFor([](const RtmpMessage& m) { return m.Type() == kRtmpAcknowledgement; }));
    // The peer's bandwidth is answered with a window of that size.
    EXPECT_TRUE(server.WaitFor([](const RtmpMessage& m) {
        return m.Type() == kRtmpWindowAckSize && m.DataSize() == 4 && ReadBe32(m.Payload()) == 5000000;
    }));
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return !log.calls.empty(); }));
    EXPECT_EQ(log.calls[0], "onBWDone");
    // A call's reply reaches its handler with the server's value.
    AMFValue answer;
    connection->Call("echo", [&](bool isResult, const RtmpCommand& reply, const NetConnection::Unanswered&) {
        if (isResult && reply.Argument(0)) answer = *reply.Argument(0);
    }, {AMFValue::Object({{"x", AMFValue::Number(42)}})});
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return answer.IsObject(); }));
    ASSERT_NE(answer.Get("x"), nullptr);
    EXPECT_EQ(answer.Get("x")->number, 42);
}

TEST_F(RtmpFaultTest, ServerEndingAnAcceptedConnectionIsClosed) {
    RunAgainst([](FakeServer& s) {
        s.Accept();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.Hangup();
    });
    ASSERT_EQ(log.codes.size(), 2u) << log.Joined();
    EXPECT_EQ(log.codes[0], "NetConnection.Connect.Success");
    EXPECT_EQ(log.codes[1], "NetConnection.Connect.Closed");
    EXPECT_EQ(log.levels[1], "status");
}

namespace {

// How the connection's socket comes to its end before the connection hears of it: its server
// hangs up, or the registry closes every object of its player (a reset of the player).
struct GoneSocketCase {
    const char* name;
    bool serverHangsUp;
};

class RtmpGoneSocketTest : public RtmpFaultTest, public ::testing::WithParamInterface<GoneSocketCase> {
protected:
    // Purges the registry, as a player does each frame, until the socket is deleted.
    bool PurgeUntilEmpty() {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            registry->Purge(nullptr);
            {
                CriticalSectionLock hold(registry->lock);
                if (!registry->head) return true;
            }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

}  // namespace

// The registry deletes a closed, idle socket at its next purge, whatever still links to it: the
// connection that used it then ends without reaching into it, and tells its end.
TEST_P(RtmpGoneSocketTest, TheConnectionEndsWithoutTheSocketTheRegistryDeleted) {
    FakeServer server([](FakeServer& s) { s.Accept(); });
    Connection().Connect(server.Url(), Parameters());
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return log.Has("NetConnection.Connect.Success"); })) << log.Joined();
    if (GetParam().serverHangsUp)
        server.Hangup();
    else
        registry->ClosePlayerObjects(nullptr);
    ASSERT_TRUE(PurgeUntilEmpty());
    if (GetParam().serverHangsUp)
        ServiceUntil(*connection, [&] { return log.Has("NetConnection.Connect.Closed"); });
    else
        connection->Close();
    EXPECT_EQ(log.codes, (std::vector<std::string>{"NetConnection.Connect.Success", "NetConnection.Connect.Closed"}))
        << log.Joined();
    EXPECT_FALSE(connection->IsConnected());
}

INSTANTIATE_TEST_SUITE_P(Ends, RtmpGoneSocketTest,
                         ::testing::Values(GoneSocketCase{"ServerHangsUp", true}, GoneSocketCase{"PlayerReset", false}),
                         [](const ::testing::TestParamInfo<GoneSocketCase>& info) { return info.param.name; });
