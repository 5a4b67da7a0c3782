// The player's RTMFP connection: its network loop on a thread of its own, marshalled calls and
// posted tasks, the serverless connect, and a server connect to an RTMFP endpoint the test runs
// on loopback UDP: the NetConnection's messages framed on the server flow, the server's answers
// and its keep-alive settings coming back, and stray datagrams that change nothing.
#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/NetworkInterfaces.h"
#include "host/PlatformSocket.h"
#include "host/SocketAddress.h"
#include "host/TThreadWait.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpFlowMetadata.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"
#include "kestrel/net/rtmfp/RtmfpGroupStream.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFragment.h"
#include "kestrel/net/rtmfp/RtmfpStartupSession.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmfpConnection.h"
#include "kestrel/net/rtmp/RtmfpConnectionIO.h"
#include "kestrel/net/rtmp/RtmfpDudAdazuListener.h"
#include "kestrel/net/rtmp/RtmfpGroupAdapter.h"
#include "kestrel/net/rtmp/RtmfpGroupLayer.h"
#include "kestrel/net/rtmp/RtmfpPeerName.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/RtmpControl.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/net/tests/RtmfpTestPlatform.h"
#include "kestrel/net/rtmp/tests/RtmfpTestServer.h"
#include "kestrel/net/tests/TurnTestServer.h"

namespace {

using rtmfptest::CommandOf;
using rtmfptest::Framed;
using rtmfptest::Server;

constexpr auto kPatience = std::chrono::seconds(60);

std::string Be32(uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (24 - 8 * i));
    return out;
}

struct Host : RtmfpConnectionHost {
    void PostStatus(const std::string& code, const std::string& level) override
    {
        std::lock_guard<std::mutex> hold(lock);
        statuses.push_back(code + "/" + level);
    }
    void QueueEvent(int32_t kind) override
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(kind);
    }
    bool SendQueuedMessage() override
    {
        std::unique_ptr<RtmpMessage> next;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (outgoing.empty()) return false;
            next = std::move(outgoing.front());
            outgoing.pop_front();
        }
        return connection->SendMessage(*next);
    }
    void ProcessIncoming(std::unique_ptr<RtmpMessage> message) override
    {
        std::lock_guard<std::mutex> hold(lock);
        incoming.push_back(std::move(message));
        arrived.notify_all();
    }
    void MarkClosed() override
    {
        std::lock_guard<std::mutex> hold(lock);
        ++closedMarks;
        arrived.notify_all();
    }
    void SignalClosed() override { closed.Signal(); }
    void WaitClosed() override { closed.Wait(TThreadWait::kForever); }
    void QueueGroupEvent(RtmfpGroupEvent event) override
    {
        std::lock_guard<std::mutex> hold(lock);
        groupEvents.push_back(std::move(event));
        arrived.notify_all();
    }
    void ForgetGroupTarget(void* target) override
    {
        std::lock_guard<std::mutex> hold(lock);
        for (RtmfpGroupEvent& e : groupEvents)
            if (e.target == target) e.target = nullptr;
    }
    void AddPendingSubscriber(const std::shared_ptr<RtmfpPendingSubscriber>& entry) override
    {
        std::lock_guard<std::mutex> hold(lock);
        pending.insert(pending.begin(), entry);
        arrived.notify_all();
    }
    void RemovePendingSubscriber(const RtmfpPendingSubscriber* entry) override
    {
        std::lock_guard<std::mutex> hold(lock);
        pending.erase(std::remove_if(pending.begin(), pending.end(), [entry](const auto& e) { return e.get() == entry; }),
                      pending.end());
    }

    void Queue(uint8_t type, uint32_t time, const std::string& body, uint32_t streamId = 0)
    {
        auto m = std::make_unique<RtmpMessage>(0);
        m->SetType(type);
        m->SetTimestamp(time);
        m->SetStreamId(streamId);
        m->Append(body.data(), static_cast<uint32_t>(body.size()));
        {
            std::lock_guard<std::mutex> hold(lock);
            outgoing.push_back(std::move(m));
        }
        connection->Kick();
    }
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, kPatience, done);
    }

    RtmfpConnection* connection = nullptr;
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> statuses;
    std::vector<int32_t> events;
    std::deque<std::unique_ptr<RtmpMessage>> outgoing;
    std::vector<std::unique_ptr<RtmpMessage>> incoming;
    std::vector<std::shared_ptr<RtmfpPendingSubscriber>> pending;
    std::vector<RtmfpGroupEvent> groupEvents;
    int closedMarks = 0;
    TThreadWait closed{nullptr};
};

// A connection whose loop runs on its own thread from Start until the fixture goes.
struct Client {
    Client() { host.connection = &connection; }
    ~Client() { Stop(); }
    void Start()
    {
        loop = std::thread([this] {
            loopThread = std::this_thread::get_id();
            result = connection.Run();
        });
    }
    void Stop()
    {
        if (!loop.joinable()) return;
        connection.RequestClose();
        loop.join();
    }
    Host host;
    RtmfpConnection connection{&host};
    std::thread loop;
    std::thread::id loopThread;
    std::atomic<int32_t> result{99};
};

TEST(RtmfpConnection, TheBareSchemeInAnyCaseIsServerlessAndSucceedsAtOnce)
{
    Client client;
    ASSERT_TRUE(client.connection.Connect("", 0, "RTMFP:"));
    EXPECT_EQ(client.connection.GetState(), RtmfpConnection::kRunning);
    EXPECT_TRUE(client.connection.IsServerless());
    EXPECT_TRUE(client.connection.IsConnected());
    EXPECT_EQ(client.host.statuses, std::vector<std::string>{"NetConnection.Connect.Success/status"});
    EXPECT_EQ(client.host.events, std::vector<int32_t>{RtmfpConnection::kSendPeerInfoEvent});
    EXPECT_EQ(client.connection.NearId().size(), 64u);

    // Running already: nothing changes.
    EXPECT_TRUE(client.connection.Connect("127.0.0.1", 1935, "rtmfp://127.0.0.1/app"));
    EXPECT_TRUE(client.connection.IsServerless());
    EXPECT_EQ(client.host.statuses.size(), 1u);

    client.Start();
    client.Stop();
    EXPECT_EQ(client.result.load(), 0);
    EXPECT_EQ(client.connection.GetState(), RtmfpConnection::kClosed);
    EXPECT_TRUE(client.connection.NearId().empty());
}

TEST(RtmfpConnection, CallsRunOnTheNetworkThreadAfterTheTasksPostedBeforeThem)
{
    Client client;
    ASSERT_TRUE(client.connection.Connect("", 0, "rtmfp:"));
    client.Start();
    std::vector<int> order;
    std::mutex orderLock;
    for (int i = 1; i <= 3; ++i)
        client.connection.PostTask([&, i] {
            std::lock_guard<std::mutex> hold(orderLock);
            order.push_back(i);
        });
    std::thread::id ranOn;
    int ran = 0;
    client.connection.Marshal([&] {
        ranOn = std::this_thread::get_id();
        ++ran;
    });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ranOn, client.loopThread);
    {
        std::lock_guard<std::mutex> hold(orderLock);
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    }
    client.Stop();

    // Closed: nothing runs and the caller has what it prepared.
    EXPECT_TRUE(client.connection.NearNonce().empty());
    bool result = false;
    client.connection.Marshal([&] { result = true; });
    EXPECT_FALSE(result);
    client.connection.PingSessions();
}

TEST(RtmfpConnection, CloseBeforeRunningReturnsAtOnce)
{
    Client client;
    client.connection.RequestClose();
    EXPECT_EQ(client.connection.GetState(), RtmfpConnection::kNew);
    // A server whose name cannot be resolved: no connection and no status.
    EXPECT_FALSE(client.connection.Connect("[::1", 1935, "rtmfp://[::1/app"));
    EXPECT_NE(client.connection.GetState(), RtmfpConnection::kRunning);
    EXPECT_TRUE(client.host.statuses.empty());
    // Nothing to run, and nothing that could stop it: the loop does not start.
    EXPECT_EQ(client.connection.Run(), -1);
}

TEST(RtmfpConnection, TheServerFlowCarriesFramedMessagesBothWays)
{
    Server server;
    Client client;
    client.host.Queue(kRtmpCommand, 1234, "connect");
    ASSERT_TRUE(client.connection.Connect("127.0.0.1", server.Port(), server.Url("/app")));
    EXPECT_FALSE(client.connection.IsServerless());
    EXPECT_TRUE(client.host.statuses.empty());

    // Stray datagrams at the client's socket are nobody's packets.
    {
        PlatformUdpSocket stray;
        ASSERT_TRUE(stray.Open(kSocketFamilyIPv4));
        SocketAddress to;
        ASSERT_TRUE(to.SetFromText("127.0.0.1", client.connection.LocalPort(RtmfpConnection::kIPv4)));
        const uint8_t junk[][12] = {{0}, {0xff, 0xff, 0xff, 0xff, 1, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
        for (const auto& d : junk) stray.SendTo(d, sizeof(d), to);
        stray.SendTo(junk[0], 1, to);
    }
    client.Start();

    ASSERT_TRUE(server.WaitFor([&] { return !server.listener.messages.empty(); }));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        EXPECT_EQ(server.listener.messages[0].bytes, Framed(kRtmpCommand, 1234, "connect"));
        ASSERT_EQ(server.listener.newFlows.size(), 1u);
        uint64_t id = 99;
        auto* metadata = static_cast<const RtmfpFlowMetadata*>(server.listener.newFlows[0]->GetMetadata());
        ASSERT_TRUE(metadata && metadata->Value(&id));
        EXPECT_EQ(metadata->Kind(), RtmfpFlowMetadata::kKindStream);
        EXPECT_EQ(id, 0u);
        // Too short to be a message, the keep-alive settings (clamped), an answer.
        ASSERT_TRUE(server.Answer("\x14\x00\x00"));
        ASSERT_TRUE(server.Answer(Framed(kRtmpUserControl, 0, std::string("\x00\x29", 2) + Be32(1000) + Be32(400000))));
        ASSERT_TRUE(server.Answer(Framed(kRtmpCommand, 5, "_result")));
    }
    ASSERT_TRUE(client.host.WaitFor([&] { return !client.host.incoming.empty(); }));
    {
        std::lock_guard<std::mutex> hold(client.host.lock);
        ASSERT_EQ(client.host.incoming.size(), 1u);
        const RtmpMessage& m = *client.host.incoming[0];
        EXPECT_EQ(m.Type(), kRtmpCommand);
        EXPECT_EQ(m.Timestamp(), 5u);
        EXPECT_EQ(m.StreamId(), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Payload()), m.DataSize()), "_result");
    }
    uint32_t serverInterval = 0, peerInterval = 0;
    client.connection.Marshal([&] {
        serverInterval = client.connection.ServerKeepalive();
        peerInterval = client.connection.Instance()->keepaliveInterval();
    });
    EXPECT_EQ(serverInterval, 5000u);
    EXPECT_EQ(peerInterval, 300000u);
    EXPECT_TRUE(client.connection.HasOpenSession());
    EXPECT_EQ(client.connection.FarId(), std::string(server.adapter->GetOwnPeerIdText()));
    // The key agreement's nonces: what this end calls near, the server calls far.
    const std::string nearNonce = client.connection.NearNonce(), farNonce = client.connection.FarNonce();
    EXPECT_FALSE(nearNonce.empty());
    EXPECT_NE(nearNonce, farNonce);
    uint8_t nearBytes[64];
    EXPECT_EQ(client.connection.NearNonceBytes(nearBytes, sizeof(nearBytes)) * 2, nearNonce.size());
    {
        std::lock_guard<std::mutex> hold(server.lock);
        ASSERT_FALSE(server.listener.opened.empty());
        uint8_t theirs[64];
        const uint32_t n = server.adapter->GetFarNonce(theirs, sizeof(theirs), server.listener.opened.back()->Crypto());
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (uint32_t i = 0; i < n; ++i) hex += std::string{kDigits[theirs[i] >> 4], kDigits[theirs[i] & 15]};
        EXPECT_EQ(hex, nearNonce);
    }

    // Later messages go as they are queued.
    client.host.Queue(kRtmpData, 7, "more");
    ASSERT_TRUE(server.WaitFor([&] { return server.listener.messages.size() >= 2; }));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        EXPECT_EQ(server.listener.messages[1].bytes, Framed(kRtmpData, 7, "more"));
    }
    client.Stop();
    EXPECT_EQ(client.result.load(), 0);
}

TEST(RtmfpConnection, TheServerFlowTakesEveryQueuedCommandAsADataFlowDoes)
{
    // The server's window is 0, so nothing the client writes is taken off the flow after its
    // first packets; the flow has no buffer limit all the same, so every queued command enters
    // it and none waits in the host's queue.
    Server server;
    server.listener.capacity = 0;
    Client client;
    client.host.Queue(kRtmpCommand, 0, "connect");
    const std::string big(100000, 'c');
    for (uint32_t i = 1; i <= 3; ++i) client.host.Queue(kRtmpCommand, i, big);
    ASSERT_TRUE(client.connection.Connect("127.0.0.1", server.Port(), server.Url("/app")));
    client.Start();
    ASSERT_TRUE(server.WaitFor([&] { return !server.listener.newFlows.empty(); }));
    auto start = std::chrono::steady_clock::now();
    auto waiting = [&] {
        std::lock_guard<std::mutex> hold(client.host.lock);
        return client.host.outgoing.size();
    };
    while (waiting() && std::chrono::steady_clock::now() - start < kPatience)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0u, waiting());
}

TEST(RtmfpConnection, AServerThatRefusesTheFlowClosesTheConnection)
{
    Server server;
    server.listener.acceptFlows = false;
    Client client;
    client.host.Queue(kRtmpCommand, 0, "connect");
    ASSERT_TRUE(client.connection.Connect("127.0.0.1", server.Port(), server.Url("/app")));
    client.Start();
    ASSERT_TRUE(client.host.WaitFor([&] { return client.host.closedMarks > 0; }));
    EXPECT_TRUE(client.connection.FarId().empty());
}

// Opens a flow back toward one of the client's flows and writes on it; with the server's lock.
RtmfpSendFlow* AnswerOn(Server& server, RtmfpRecvFlow* toward, uint64_t streamId, const std::string& bytes)
{
    RtmfpFlowMetadata* metadata = RtmfpFlowMetadata::MakeStreamMetadata(streamId, 0);
    RtmfpSendFlow* flow = server.instance->OpenReturnFlow(toward, metadata, 65536, 5, nullptr);
    metadata->Release();
    if (flow) flow->Write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    return flow;
}

uint64_t StreamIdOf(const RtmfpRecvFlow* flow)
{
    uint64_t id = 0;
    auto* metadata = static_cast<const RtmfpFlowMetadata*>(flow->GetMetadata());
    return metadata && metadata->Value(&id) ? id : ~uint64_t(0);
}

TEST(RtmfpConnection, AStreamGetsAFlowPerClassOnTheServersSession)
{
    Server server;
    Client client;
    client.host.Queue(kRtmpCommand, 0, "connect");
    ASSERT_TRUE(client.connection.Connect("127.0.0.1", server.Port(), server.Url("/app")));
    client.Start();
    ASSERT_TRUE(server.WaitFor([&] { return !server.listener.messages.empty(); }));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        ASSERT_TRUE(server.Answer(Framed(kRtmpCommand, 0, "_result")));
    }
    ASSERT_TRUE(client.host.WaitFor([&] { return !client.host.incoming.empty(); }));

    // Data first, then video: the second flow of the stream lines both up.
    client.host.Queue(kRtmpData, 10, "meta", 5);
    client.host.Queue(kRtmpVideo, 20, "\x17" "frame", 5);
    const std::string sync = Framed(kRtmpUserControl, 0, std::string("\x00\x22", 2) + Be32(0) + Be32(2));
    ASSERT_TRUE(server.WaitFor([&] { return server.listener.messages.size() >= 5; }));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        std::vector<std::string> got;
        for (const auto& m : server.listener.messages) got.push_back(m.bytes);
        EXPECT_EQ(std::count(got.begin(), got.end(), Framed(kRtmpData, 10, "meta")), 1);
        EXPECT_EQ(std::count(got.begin(), got.end(), Framed(kRtmpVideo, 20, "\x17" "frame")), 1);
        EXPECT_EQ(std::count(got.begin(), got.end(), sync), 2);
        ASSERT_EQ(server.listener.newFlows.size(), 3u);
        for (size_t i = 1; i < 3; ++i) {
            RtmfpRecvFlow* f = server.listener.newFlows[i];
            EXPECT_EQ(StreamIdOf(f), 5u);
            // Each answers the server's reply flow.
            EXPECT_EQ(f->AssociatedFlow(), server.replies[server.listener.newFlows.front()]);
        }
        // The server's answers on flows toward the stream's two: delivered with the stream's id
        // (whatever their own metadata says) once both reached their synchronization point,
        // which is no message itself.
        const std::string theirSync = Framed(kRtmpUserControl, 0, std::string("\x00\x22", 2) + Be32(7) + Be32(2));
        const std::string answers[2] = {Framed(kRtmpCommand, 3, "onStatus"), Framed(kRtmpVideo, 4, "v")};
        // Keep-alive settings are the server flow's alone: on a stream's flow they change nothing.
        const std::string keepalive = Framed(kRtmpUserControl, 0, std::string("\x00\x29", 2) + Be32(1000) + Be32(1000));
        for (size_t i = 0; i < 2; ++i) {
            RtmfpSendFlow* back = AnswerOn(server, server.listener.newFlows[1 + i], 99, theirSync);
            ASSERT_TRUE(back);
            back->Write(reinterpret_cast<const uint8_t*>(keepalive.data()), static_cast<uint32_t>(keepalive.size()));
            back->Write(reinterpret_cast<const uint8_t*>(answers[i].data()), static_cast<uint32_t>(answers[i].size()));
            back->Release();
        }
    }
    ASSERT_TRUE(client.host.WaitFor([&] { return client.host.incoming.size() >= 3; }));
    {
        std::lock_guard<std::mutex> hold(client.host.lock);
        ASSERT_EQ(client.host.incoming.size(), 3u);
        std::vector<std::string> bodies;
        for (size_t i = 1; i < 3; ++i) {
            const RtmpMessage& m = *client.host.incoming[i];
            EXPECT_EQ(m.StreamId(), 5u);
            bodies.emplace_back(reinterpret_cast<const char*>(m.Payload()), m.DataSize());
        }
        std::sort(bodies.begin(), bodies.end());
        EXPECT_EQ(bodies, (std::vector<std::string>{"onStatus", "v"}));
    }
    uint32_t serverInterval = 0, peerInterval = 0;
    client.connection.Marshal([&] {
        serverInterval = client.connection.ServerKeepalive();
        peerInterval = client.connection.Instance()->keepaliveInterval();
    });
    EXPECT_EQ(serverInterval, RtmfpConnection::kServerKeepalive);
    EXPECT_EQ(peerInterval, RtmfpConnection::kKeepaliveInterval);
    // The stream goes: its flows end at the server.
    client.connection.Marshal([&] { client.connection.CloseStreamFlows(5); });
    ASSERT_TRUE(server.WaitFor([&] { return server.listener.finished.size() >= 2; }));
}

TEST(RtmfpConnection, OneClassFlowOfAStreamClosesAndTheNextMessageOpensAnother)
{
    Server server;
    Client client;
    client.host.Queue(kRtmpCommand, 0, "connect");
    ASSERT_TRUE(client.connection.Connect("127.0.0.1", server.Port(), server.Url("/app")));
    client.Start();
    ASSERT_TRUE(server.WaitFor([&] { return !server.listener.messages.empty(); }));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        ASSERT_TRUE(server.Answer(Framed(kRtmpCommand, 0, "_result")));
    }
    ASSERT_TRUE(client.host.WaitFor([&] { return !client.host.incoming.empty(); }));
    client.host.Queue(kRtmpData, 10, "meta", 5);
    client.host.Queue(kRtmpVideo, 20, "\x17" "one", 5);
    ASSERT_TRUE(server.WaitFor([&] { return server.listener.newFlows.size() == 3; }));
    RtmfpRecvFlow* video = nullptr;
    {
        std::lock_guard<std::mutex> hold(server.lock);
        video = server.listener.newFlows[2];
    }
    client.connection.CloseStreamFlow(5, 1);
    // Only the video flow ends at the server; the data flow goes on.
    ASSERT_TRUE(server.WaitFor([&] {
        return std::any_of(server.listener.finished.begin(), server.listener.finished.end(),
                           [&](const auto& f) { return f.first == video; });
    }));
    client.host.Queue(kRtmpVideo, 30, "\x17" "two", 5);
    ASSERT_TRUE(server.WaitFor([&] { return server.listener.newFlows.size() == 4; }));
    ASSERT_TRUE(server.WaitFor([&] {
        return std::any_of(server.listener.messages.begin(), server.listener.messages.end(),
                           [](const auto& m) { return m.bytes == Framed(kRtmpVideo, 30, "\x17" "two"); });
    }));
    std::lock_guard<std::mutex> hold(server.lock);
    EXPECT_EQ(1u, server.listener.finished.size());
    EXPECT_EQ(5u, StreamIdOf(server.listener.newFlows[3]));
}

struct StatusLog : NetConnection::Client {
    void OnNetStatus(const NetConnection::Status& status) override { codes.push_back(status.code + "/" + status.level); }
    void OnGroupEvent(const RtmfpGroupEvent& event) override { groupEvents.push_back(event); }
    std::vector<std::string> codes;
    std::vector<RtmfpGroupEvent> groupEvents;
};

// Services the connection until the condition holds or the patience runs out.
bool ServiceUntil(NetConnection& connection, const std::function<bool()>& done)
{
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > kPatience) return false;
        connection.WaitForEvents(20);
        connection.Service();
    }
    return true;
}

TEST(RtmfpConnection, ANetConnectionToTheBareSchemeSucceedsWithoutAServer)
{
    StatusLog log;
    NetConnection connection(nullptr, &log);
    ASSERT_TRUE(connection.Connect("rtmfp:", NetConnection::ConnectParameters{}));
    ASSERT_TRUE(ServiceUntil(connection, [&] { return !log.codes.empty(); }));
    EXPECT_EQ(log.codes[0], "NetConnection.Connect.Success/status");
    EXPECT_TRUE(connection.IsConnected());
    // This end's peer id; no server, so neither a far id nor a server session's nonces.
    EXPECT_EQ(connection.NearId().size(), 64u);
    EXPECT_TRUE(connection.FarId().empty());
    std::string nonce = "unset";
    EXPECT_TRUE(connection.NearNonce(&nonce));
    EXPECT_TRUE(nonce.empty());
    connection.Close();
    EXPECT_EQ(log.codes.back(), "NetConnection.Connect.Closed/status");
    EXPECT_FALSE(connection.NearNonce(&nonce));
    EXPECT_TRUE(connection.NearId().empty());

    // A server that cannot be named: the connect fails, at once or from the connect thread.
    log.codes.clear();
    connection.Connect("rtmfp://[::1/app", NetConnection::ConnectParameters{});
    ASSERT_TRUE(ServiceUntil(connection, [&] { return !log.codes.empty(); }));
    EXPECT_EQ(log.codes[0], "NetConnection.Connect.Failed/error");
    EXPECT_FALSE(connection.IsConnected());
}

// A connection that goes while its RTMFP thread is waking it: the thread is stopped before
// anything it wakes the connection through goes with it.
TEST(RtmfpConnection, ANetConnectionGoingStopsItsRtmfpThreadFirst)
{
    StatusLog log;
    auto connection = std::make_unique<NetConnection>(nullptr, &log);
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto wakes = std::make_shared<std::atomic<int>>(0);
    const std::thread::id main = std::this_thread::get_id();
    connection->SetWakeCallback([entered, wakes, main] {
        if (std::this_thread::get_id() == main) return;
        entered->store(true);
        // Long enough for the connection to go meanwhile; what the wake holds is used after.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        wakes->fetch_add(1);
    });
    ASSERT_TRUE(connection->Connect("rtmfp:", NetConnection::ConnectParameters{}));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!entered->load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(entered->load());
    connection.reset();
    EXPECT_GE(wakes->load(), 1);
}

TEST(RtmfpConnection, ANetConnectionConnectsThroughTheServerFlow)
{
    Server server;
    StatusLog log;
    NetConnection connection(nullptr, &log);
    // A player that has run a while: the connection's own messages count from its connect.
    const auto began = std::chrono::steady_clock::now();
    connection.SetClock([began] {
        return 600000u + static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - began)
                                                   .count());
    });
    NetConnection::ConnectParameters parameters;
    parameters.clientVersion = "test";
    const std::string url = server.Url("/live/room");
    ASSERT_TRUE(connection.Connect(url, parameters));

    RtmpCommand connect;
    ASSERT_TRUE(server.WaitFor([&] { return !server.listener.messages.empty(); }));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        ASSERT_TRUE(CommandOf(server.listener.messages[0].bytes, &connect));
        EXPECT_EQ(connect.name, "connect");
        EXPECT_EQ(server.listener.messages[0].bytes.substr(1, 4), std::string(4, '\0')) << "the connect goes at 0";
        ASSERT_FALSE(connect.values.empty());
        EXPECT_EQ(connect.values[0].GetString("app"), "live/room");
        EXPECT_EQ(connect.values[0].GetString("tcUrl"), url);
        AMFValue info = AMFValue::Object({{"level", AMFValue::String("status")},
                                          {"code", AMFValue::String("NetConnection.Connect.Success")}});
        auto reply = MakeRtmpCommand("_result", connect.transactionId, {AMFValue::Object({}), info}, false);
        ASSERT_TRUE(server.Answer(Framed(kRtmpCommand, 0,
                                         std::string(reinterpret_cast<const char*>(reply->Payload()), reply->DataSize()))));
    }
    ASSERT_TRUE(ServiceUntil(connection, [&] { return !log.codes.empty(); }));
    EXPECT_EQ(log.codes[0], "NetConnection.Connect.Success/status");
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_EQ(connection.FarId(), std::string(server.adapter->GetOwnPeerIdText()));
    std::string nearNonce, farNonce;
    ASSERT_TRUE(connection.NearNonce(&nearNonce));
    ASSERT_TRUE(connection.FarNonce(&farNonce));
    EXPECT_EQ(nearNonce.size(), 64u);
    EXPECT_EQ(farNonce.size(), 64u);
    EXPECT_NE(nearNonce, farNonce);

    // Then the server hears where this end may be reached, loopback and link-local left out.
    RtmpCommand peerInfo;
    uint32_t peerInfoTime = 0;
    ASSERT_TRUE(ServiceUntil(connection, [&] {
        std::lock_guard<std::mutex> hold(server.lock);
        for (const auto& m : server.listener.messages)
            if (CommandOf(m.bytes, &peerInfo) && peerInfo.name == "setPeerInfo") {
                peerInfoTime = ReadBe32(reinterpret_cast<const uint8_t*>(m.bytes.data()) + 1);
                return true;
            }
        return false;
    }));
    EXPECT_LT(peerInfoTime, 600000u) << "stamped from the connect, not from the player's start";
    EXPECT_EQ(peerInfo.transactionId, 0);
    ASSERT_FALSE(peerInfo.values.empty());
    EXPECT_TRUE(peerInfo.values[0].Is(AMFValue::Kind::kNull));
    for (size_t i = 1; i < peerInfo.values.size(); ++i) {
        const std::string address = peerInfo.values[i].IsString() ? peerInfo.values[i].text : std::string();
        EXPECT_EQ(address.rfind("127.", 0), std::string::npos) << address;
        EXPECT_EQ(address.find("[::1]"), std::string::npos) << address;
        EXPECT_EQ(address.find("[fe80"), std::string::npos) << address;
        EXPECT_NE(address.find(':'), std::string::npos) << address;
    }
    connection.Close();
    EXPECT_EQ(log.codes.back(), "NetConnection.Connect.Closed/status");
}

// The group events of an RTMFP NetConnection reach its client in its main-thread pass, each
// for the group object it names; none reaches it once that object's group closed.
TEST(RtmfpConnection, ANetConnectionHandsItsGroupEventsToItsClient)
{
    Server server;
    StatusLog log;
    NetConnection connection(nullptr, &log);
    ASSERT_EQ(nullptr, connection.Rtmfp());
    ASSERT_TRUE(connection.Connect(server.Url("/app"), NetConnection::ConnectParameters{}));
    ASSERT_NE(nullptr, connection.Rtmfp());
    RtmpCommand connect;
    ASSERT_TRUE(server.WaitFor([&] { return !server.listener.messages.empty(); }));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        ASSERT_TRUE(CommandOf(server.listener.messages[0].bytes, &connect));
        AMFValue info = AMFValue::Object({{"level", AMFValue::String("status")},
                                          {"code", AMFValue::String("NetConnection.Connect.Success")}});
        auto reply = MakeRtmpCommand("_result", connect.transactionId, {AMFValue::Object({}), info}, false);
        ASSERT_TRUE(server.Answer(Framed(kRtmpCommand, 0,
                                         std::string(reinterpret_cast<const char*>(reply->Payload()), reply->DataSize()))));
    }
    ASSERT_TRUE(ServiceUntil(connection, [&] { return connection.IsConnected(); }));
    int joined = 0, refused = 0;
    RtmfpGroupHandle* handle = connection.Rtmfp()->JoinDudAdazu("G:01000103", &joined);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(nullptr, connection.Rtmfp()->JoinDudAdazu("not a group", &refused));
    auto seen = [&](void* target, const std::string& code) {
        for (const RtmfpGroupEvent& e : log.groupEvents)
            if (e.target == target && e.code == code) return true;
        return false;
    };
    ASSERT_TRUE(ServiceUntil(connection, [&] {
        return seen(&joined, "DudAdazu.Connect.Success") && seen(&refused, "DudAdazu.Connect.Failed");
    }));
    connection.Rtmfp()->CloseDudAdazu(handle);
    log.groupEvents.clear();
    connection.Service();
    EXPECT_FALSE(seen(&joined, "DudAdazu.LocalCoverage.Notify"));
    connection.Close();
}

TEST(RtmfpConnection, ReliabilityByClassAndCodec)
{
    struct Case {
        uint8_t type, firstByte;
        int32_t messageClass;
        bool reliable;
    } cases[] = {
        {kRtmpAudio, 0xa0, 0, true},   // AAC
        {kRtmpAudio, 0xb0, 0, false},  // Speex, without a stream
        {kRtmpAudio, 0x40, 0, false},
        {kRtmpAudio, 0x20, 0, true},
        {kRtmpVideo, 0x17, 1, true},
        {kRtmpMediaKind3, 0, 3, true},
        {kRtmpCommand, 0, 2, true},
        {kRtmpDataAmf3, 0, 2, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RtmfpConnection::MessageClass(c.type), c.messageClass) << int(c.type);
        EXPECT_EQ(RtmfpConnection::IsReliable(c.type, c.firstByte, nullptr), c.reliable) << int(c.firstByte);
    }
    // The connection's own commands go first among data; a stream's data after its audio.
    const int32_t priorities[][3] = {{0, 5, 6}, {1, 5, 4}, {2, 5, 5}, {2, 0, 7}, {3, 5, 3}};
    for (const auto& p : priorities) EXPECT_EQ(RtmfpConnection::ClassPriority(p[0], uint32_t(p[1])), p[2]);
    int32_t lifetimes[2];
    // A reliable message is never given up, not even after a loss.
    RtmfpConnection::SendOptions(true, 3000, lifetimes);
    EXPECT_EQ(lifetimes[0], RtmfpMessageLifetimes::kUnlimited);
    EXPECT_EQ(lifetimes[1], RtmfpMessageLifetimes::kUnlimited);
    RtmfpConnection::SendOptions(false, 300, lifetimes);
    EXPECT_EQ(lifetimes[0], 1000);
    EXPECT_EQ(lifetimes[1], -1);
    RtmfpConnection::SendOptions(false, 2500, lifetimes);
    EXPECT_EQ(lifetimes[0], 2500);
}

TEST(RtmfpConnection, AStreamsSettingsDecideWhatGoesReliably)
{
    RtmfpStreamSettings fresh, playing, voiceOff, voiceOn, lossy;
    playing.playStarted = true;
    voiceOff.audioReliable = 0;
    voiceOff.playStarted = true;
    voiceOn.audioReliable = 1;
    lossy.videoReliable = false;
    lossy.dataReliable = false;
    struct Case {
        const RtmfpStreamSettings* stream;
        uint8_t type, firstByte;
        bool reliable;
    } cases[] = {
        {&fresh, kRtmpAudio, 0xb0, false},    // voice, no play started, never set
        {&playing, kRtmpAudio, 0xb0, true},   // voice once a play started
        {&voiceOff, kRtmpAudio, 0x40, false}, // the script said not
        {&voiceOn, kRtmpAudio, 0x60, true},   // the script said so
        {&voiceOff, kRtmpAudio, 0xa0, true},  // AAC always
        {&lossy, kRtmpVideo, 0x17, false},    // H.264
        {&lossy, kRtmpVideo, 0x22, false},    // Sorenson
        {&lossy, kRtmpVideo, 0x14, true},     // VP6 (4)
        {&fresh, kRtmpVideo, 0x17, true},
        {&lossy, kRtmpData, 0, false},
        {&lossy, kRtmpMediaKind3, 0, false},
        {&fresh, kRtmpCommand, 0, true},
        {nullptr, kRtmpVideo, 0x17, true},
        {nullptr, kRtmpData, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RtmfpConnection::IsReliable(c.type, c.firstByte, c.stream), c.reliable)
            << int(c.type) << " " << int(c.firstByte);
}

TEST(RtmfpConnection, APeerNameTellsPeerIdsFromGroupSpecifiers)
{
    RtmfpPeerName name;
    EXPECT_TRUE(name.Text().empty());
    name.SetFromScript(AMFValue::Number(3));
    EXPECT_TRUE(name.text.empty());
    const struct {
        const char* text;
        bool group;
    } cases[] = {{"G:0101", true}, {"g:0101", true}, {"G0101", false}, {"x:01", false}, {"", false}, {"Gx", false}};
    for (const auto& c : cases) {
        name.SetFromScript(AMFValue::String(c.text));
        EXPECT_EQ(name.IsGroupSpecifierName(), c.group) << c.text;
        EXPECT_EQ(name.notAGroup, !c.group) << c.text;
        EXPECT_EQ(name.Text(), c.text);
    }
    // Without a text of its own the name is its identity's peer id.
    name.SetFromScript(AMFValue::String(""));
    const std::string id(64, 'a');
    ASSERT_TRUE(name.SetIdentityFromText(id));
    EXPECT_EQ(name.Text(), id);
    EXPECT_FALSE(name.SetIdentityFromText("not hex"));
}

// Two of our endpoints, both connected to a server on loopback that introduces them: the
// subscriber's stream opens a flow to the publisher's peer id, which waits as a pending
// subscriber until the publisher binds it to a stream of its own; then each side's messages
// reach the other with its own stream id, both streams have the nonces of the one session
// between them (crosswise), and closing the subscriber's stream closes the publisher's.
struct PeerPair {
    PeerPair()
    {
        for (Client* c : {&publisher, &subscriber}) {
            c->host.Queue(kRtmpCommand, 0, "connect");
            EXPECT_TRUE(c->connection.Connect("127.0.0.1", server.Port(), server.Url("/app")));
            c->Start();
        }
        // Both server sessions are open: the server's address is a candidate the far peer's
        // introduction starts from.
        EXPECT_TRUE(server.WaitFor([&] { return server.listener.messages.size() >= 2; }));
        std::lock_guard<std::mutex> hold(server.lock);
        server.listener.Introduce(publisher.connection.NearId(),
                                  static_cast<uint16_t>(publisher.connection.LocalPort(RtmfpConnection::kIPv4)));
    }
    // The subscriber's stream `id` reaches the publisher: its pending entry.
    std::shared_ptr<RtmfpPendingSubscriber> Subscribe(uint32_t id)
    {
        if (!subscriber.connection.OpenStreamFlowAsync(id, publisher.connection.NearId())) return nullptr;
        // The flow can carry messages once its session to the peer is open, which gives the
        // stream its nonces.
        auto start = std::chrono::steady_clock::now();
        while (!subscriber.connection.StreamNonces(id, nullptr, nullptr)) {
            if (std::chrono::steady_clock::now() - start > kPatience) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        subscriber.host.Queue(kRtmpCommand, 9, "play", id);
        if (!publisher.host.WaitFor([&] { return !publisher.host.pending.empty(); })) return nullptr;
        std::lock_guard<std::mutex> hold(publisher.host.lock);
        return publisher.host.pending.front();
    }
    Server server;
    Client publisher, subscriber;
};

TEST(RtmfpConnection, AFarSubscriberReachesAStreamPublishedToPeers)
{
    PeerPair pair;
    std::shared_ptr<RtmfpPendingSubscriber> entry = pair.Subscribe(3);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->streamId, 3u);
    EXPECT_EQ(entry->peerId, pair.subscriber.connection.NearId());
    {
        // Nothing is delivered before the script takes it.
        std::lock_guard<std::mutex> hold(pair.publisher.host.lock);
        EXPECT_TRUE(pair.publisher.host.incoming.empty());
    }
    pair.publisher.connection.BindPeerSubscriber(7, entry);
    EXPECT_TRUE(pair.publisher.host.pending.empty());
    ASSERT_TRUE(pair.publisher.host.WaitFor([&] { return !pair.publisher.host.incoming.empty(); }));
    {
        std::lock_guard<std::mutex> hold(pair.publisher.host.lock);
        const RtmpMessage& m = *pair.publisher.host.incoming[0];
        EXPECT_EQ(m.StreamId(), 7u);
        EXPECT_EQ(m.Timestamp(), 9u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Payload()), m.DataSize()), "play");
    }
    EXPECT_EQ(pair.publisher.connection.StreamPeerId(7), pair.subscriber.connection.NearId());

    // The publisher's answer goes back on the subscriber's session, its time from the stream's
    // start.
    RtmfpStreamSettings settings;
    settings.timeBaseSeconds = 2.5;
    pair.publisher.connection.UpdateStreamSettings(7, settings);
    pair.publisher.host.Queue(kRtmpCommand, 4000, "onStatus", 7);
    ASSERT_TRUE(pair.subscriber.host.WaitFor([&] {
        return std::any_of(pair.subscriber.host.incoming.begin(), pair.subscriber.host.incoming.end(),
                           [](const auto& m) { return m->StreamId() == 3; });
    }));
    {
        std::lock_guard<std::mutex> hold(pair.subscriber.host.lock);
        auto it = std::find_if(pair.subscriber.host.incoming.begin(), pair.subscriber.host.incoming.end(),
                               [](const auto& m) { return m->StreamId() == 3; });
        EXPECT_EQ((*it)->Timestamp(), 1500u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>((*it)->Payload()), (*it)->DataSize()), "onStatus");
    }
    std::string subscriberNear, subscriberFar, publisherNear, publisherFar;
    ASSERT_TRUE(pair.subscriber.connection.StreamNonces(3, &subscriberNear, &subscriberFar));
    ASSERT_TRUE(pair.publisher.connection.StreamNonces(7, &publisherNear, &publisherFar));
    EXPECT_EQ(subscriberNear.size(), 64u);
    EXPECT_EQ(subscriberNear, publisherFar);
    EXPECT_EQ(subscriberFar, publisherNear);
    // Not the server session's.
    EXPECT_NE(subscriberNear, pair.subscriber.connection.NearNonce());

    // The subscriber's stream goes: the publisher's has nothing left and opens no more.
    pair.subscriber.connection.ClosePeerStream(3);
    auto start = std::chrono::steady_clock::now();
    while (!pair.publisher.connection.IsStreamClosed(7) && std::chrono::steady_clock::now() - start < kPatience)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(pair.publisher.connection.IsStreamClosed(7));
}

TEST(RtmfpConnection, ASubscriberTurnedDownEndsTheFarStream)
{
    PeerPair pair;
    std::shared_ptr<RtmfpPendingSubscriber> entry = pair.Subscribe(4);
    ASSERT_TRUE(entry);
    pair.publisher.connection.BindPeerSubscriber(0, entry);
    EXPECT_TRUE(pair.publisher.host.pending.empty());
    auto start = std::chrono::steady_clock::now();
    while (!pair.subscriber.connection.IsStreamClosed(4) && std::chrono::steady_clock::now() - start < kPatience)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(pair.subscriber.connection.IsStreamClosed(4));
    // A closed stream opens nothing again.
    EXPECT_FALSE(pair.subscriber.connection.OpenStreamFlowAsync(4, pair.publisher.connection.NearId()));
    {
        std::lock_guard<std::mutex> hold(pair.publisher.host.lock);
        EXPECT_TRUE(pair.publisher.host.incoming.empty() ||
                    std::none_of(pair.publisher.host.incoming.begin(), pair.publisher.host.incoming.end(),
                                 [](const auto& m) { return m->StreamId() != 0; }));
    }
}

TEST(RtmfpConnection, ClosingLetsGoOfTheSubscribersNobodyAnswered)
{
    PeerPair pair;
    std::shared_ptr<RtmfpPendingSubscriber> entry = pair.Subscribe(5);
    ASSERT_TRUE(entry);
    pair.publisher.Stop();
    EXPECT_EQ(nullptr, entry->flow);
    std::lock_guard<std::mutex> hold(pair.publisher.host.lock);
    EXPECT_TRUE(pair.publisher.host.pending.empty());
}

TEST(RtmfpConnection, AGroupSpecifierOpensNoPeerFlow)
{
    Client client;
    ASSERT_TRUE(client.connection.Connect("", 0, "rtmfp:"));
    client.Start();
    EXPECT_FALSE(client.connection.OpenStreamFlowAsync(2, "G:010203"));
    // A peer id without a server to introduce it still opens (its session waits for a
    // candidate address).
    EXPECT_TRUE(client.connection.OpenStreamFlowAsync(3, std::string(64, 'b')));
    client.Stop();
}

// ---- DudAdazus ----

// The codes of a host's DudAdazu events for that target, in order, each with its level.
std::vector<std::string> GroupCodes(Host& host, void* target)
{
    std::lock_guard<std::mutex> hold(host.lock);
    std::vector<std::string> codes;
    for (const RtmfpGroupEvent& e : host.groupEvents)
        if (e.target == target) codes.push_back(e.code + "/" + e.level);
    return codes;
}

// With the host's lock held.
bool HasGroupCode(const Host& host, const std::string& code)
{
    return std::any_of(host.groupEvents.begin(), host.groupEvents.end(),
                       [&](const RtmfpGroupEvent& e) { return e.code == code; });
}

// A peer id text (64 hexadecimal characters) as a specifier's bootstrap option after the marker.
std::string BootstrapOption(const std::string& peerIdText) { return "00210b" + peerIdText; }

// A DudAdazu hears of stream names published and unpublished only while its connection runs
// and is connected; its other events do not wait for that.
TEST(RtmfpDudAdazuListener, StreamNameNotificationsNeedARunningConnectedConnection)
{
    struct Case {
        bool connected;
        std::vector<std::string> codes;
    };
    const Case cases[] = {
        {true,
         {"DudAdazu.MulticastStream.PublishNotify", "DudAdazu.MulticastStream.UnpublishNotify",
          "DudAdazu.LocalCoverage.Notify"}},
        {false, {"DudAdazu.LocalCoverage.Notify"}},
    };
    for (const Case& c : cases) {
        std::vector<RtmfpGroupEvent> queued;
        RtmfpDudAdazuListener listener([&](RtmfpGroupEvent e) { queued.push_back(std::move(e)); },
                                       [&] { return c.connected; });
        int target = 0;
        listener.PublishNotify(nullptr, &target, "live");
        listener.UnpublishNotify(nullptr, &target, "live");
        listener.LocalCoverage(nullptr, &target);
        std::vector<std::string> codes;
        for (const RtmfpGroupEvent& e : queued) {
            EXPECT_EQ(&target, e.target);
            codes.push_back(e.code);
        }
        EXPECT_EQ(c.codes, codes) << c.connected;
        if (!queued.empty() && c.connected) EXPECT_EQ("live", queued.front().name);
    }
}

TEST(RtmfpConnection, ADudAdazuHearsWhetherItsJoinSucceeded)
{
    Client client;
    ASSERT_TRUE(client.connection.Connect("", 0, "rtmfp:"));
    client.Start();
    int good = 0, bad = 0, late = 0;
    RtmfpGroupHandle* handle = client.connection.JoinDudAdazu("G:0103", &good);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(nullptr, client.connection.JoinDudAdazu("G:01", &bad));
    // A serverless member has nobody to ask about its bootstrap peers: they are left out.
    RtmfpGroupHandle* second =
        client.connection.JoinDudAdazu("G:0103" + BootstrapOption(std::string(64, 'c')), &good);
    ASSERT_NE(nullptr, second);
    // The replication strategy is kept even though no object replication runs yet.
    EXPECT_EQ("lowestFirst", client.connection.ReplicationStrategy(handle));
    client.connection.SetReplicationStrategy(handle, "highestFirst");
    EXPECT_EQ("lowestFirst", client.connection.ReplicationStrategy(handle));
    client.connection.SetReplicationStrategy(handle, "rarestFirst");
    EXPECT_EQ("rarestFirst", client.connection.ReplicationStrategy(handle));
    EXPECT_EQ("error", client.connection.ReplicationStrategy(nullptr));
    client.connection.SetReceiveMode(handle, "nearest");
    EXPECT_EQ("nearest", client.connection.ReceiveMode(handle));
    client.connection.SetReceiveMode(handle, "closest");
    EXPECT_EQ("nearest", client.connection.ReceiveMode(handle));
    EXPECT_EQ(64u, client.connection.LocalCoverageFrom(handle).size());
    EXPECT_EQ("", client.connection.LocalCoverageTo(nullptr));
    int32_t members = -1;
    client.connection.Marshal([&] {
        EXPECT_EQ(handle->Adapter(), second->Adapter());
        RtmfpBuffer peer;
        peer.AppendHex(std::string(64, 'c').c_str());
        RtmfpBuffer option;
        RtmfpAppendOption(kRtmfpOptionPeerId, peer.Data(), peer.Length(), option);
        members = handle->Adapter()->Group()->FindMember(&option, false) ? 1 : 0;
        EXPECT_TRUE(handle->Has(RtmfpGroupHandle::kPostingAuthorized));
        handle->Close();
        handle->Release();
        second->Close();
        second->Release();
    });
    EXPECT_EQ(0, members);
    // Both handles heard the coverage change of the switch to nearest mode.
    EXPECT_EQ(GroupCodes(client.host, &good),
              (std::vector<std::string>{"DudAdazu.Connect.Success/status", "DudAdazu.Connect.Success/status",
                                        "DudAdazu.LocalCoverage.Notify/status",
                                        "DudAdazu.LocalCoverage.Notify/status"}));
    EXPECT_EQ(GroupCodes(client.host, &bad), std::vector<std::string>{"DudAdazu.Connect.Failed/error"});
    client.Stop();
    // Once the connection is closed the join fails, and says so.
    EXPECT_EQ(nullptr, client.connection.JoinDudAdazu("G:0103", &late));
    EXPECT_EQ(GroupCodes(client.host, &late), std::vector<std::string>{"DudAdazu.Connect.Failed/error"});
}

// Two of our endpoints connected to a server on loopback that introduces peers. One DudAdazu
// on each joins the same group; the first names the second as its bootstrap peer, which the
// server introduces, and both hear of each other as neighbors.
// Both clients connect to the server, which answers each connect on a flow of its own, and
// learns where each client answers, to introduce it to the other.
void ConnectAll(Server& server, const std::vector<Client*>& clients, std::vector<RtmfpSendFlow*>& replies)
{
    for (Client* c : clients) {
        c->host.Queue(kRtmpCommand, 0, "connect");
        ASSERT_TRUE(c->connection.Connect("127.0.0.1", server.Port(), server.Url("/app")));
        c->Start();
    }
    ASSERT_TRUE(server.WaitFor([&] { return server.listener.messages.size() >= clients.size(); }));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        for (Client* c : clients)
            server.listener.Introduce(c->connection.NearId(),
                                      static_cast<uint16_t>(c->connection.LocalPort(RtmfpConnection::kIPv4)));
        // The server answers each client's connect on a flow of its own toward it.
        for (RtmfpRecvFlow* toward : server.listener.newFlows) {
            RtmfpFlowMetadata* metadata = RtmfpFlowMetadata::MakeStreamMetadata(0, 0);
            RtmfpSendFlow* reply = server.instance->OpenReturnFlow(toward, metadata, 65536, 7, nullptr);
            metadata->Release();
            ASSERT_NE(nullptr, reply);
            const std::string result = Framed(kRtmpCommand, 0, "_result");
            reply->Write(reinterpret_cast<const uint8_t*>(result.data()), static_cast<uint32_t>(result.size()));
            replies.push_back(reply);
        }
    }
    for (Client* c : clients) {
        ASSERT_TRUE(c->host.WaitFor([&] { return !c->host.incoming.empty(); }));
        c->connection.OnConnected();
    }
}

void ConnectBoth(Server& server, Client& a, Client& b, std::vector<RtmfpSendFlow*>& replies)
{
    ConnectAll(server, {&a, &b}, replies);
}

void CloseAll(Server& server, std::vector<RtmfpSendFlow*>& replies)
{
    std::lock_guard<std::mutex> hold(server.lock);
    for (RtmfpSendFlow* reply : replies) {
        reply->Close();
        reply->Release();
    }
    replies.clear();
}

RtmfpGroupEvent FirstGroupEvent(Host& host, void* target, const char* code)
{
    std::lock_guard<std::mutex> hold(host.lock);
    for (const RtmfpGroupEvent& e : host.groupEvents)
        if (e.target == target && e.code == code) return e;
    return RtmfpGroupEvent{};
}

// b joins the group, a joins it through b, and both wait until each has the other for a
// neighbor; the handles are a's and b's.
std::pair<RtmfpGroupHandle*, RtmfpGroupHandle*> JoinAsNeighbors(Client& a, Client& b, const std::string& group,
                                                                 int* dudA, int* dudB)
{
    RtmfpGroupHandle* handleB = b.connection.JoinDudAdazu(group, dudB);
    RtmfpGroupHandle* handleA = a.connection.JoinDudAdazu(group + BootstrapOption(b.connection.NearId()), dudA);
    EXPECT_NE(nullptr, handleA);
    EXPECT_NE(nullptr, handleB);
    if (!handleA || !handleB) return {handleA, handleB};
    EXPECT_TRUE(a.host.WaitFor([&] { return HasGroupCode(a.host, "DudAdazu.Neighbor.Connect"); }));
    EXPECT_TRUE(b.host.WaitFor([&] { return HasGroupCode(b.host, "DudAdazu.Neighbor.Connect"); }));
    return {handleA, handleB};
}

TEST(RtmfpConnection, TwoDudAdazusIntroducedByTheServerBecomeNeighbors)
{
    Server server;
    Client a, b;
    std::vector<RtmfpSendFlow*> replies;
    ConnectBoth(server, a, b, replies);
    int dudA = 0, dudB = 0;
    // Routing and posting.
    const std::string group = "G:01000103";
    const auto handles = JoinAsNeighbors(a, b, group, &dudA, &dudB);
    RtmfpGroupHandle* const handleA = handles.first;
    RtmfpGroupHandle* const handleB = handles.second;
    ASSERT_FALSE(HasFailure());
    const RtmfpGroupEvent seenByA = FirstGroupEvent(a.host, &dudA, "DudAdazu.Neighbor.Connect");
    const RtmfpGroupEvent seenByB = FirstGroupEvent(b.host, &dudB, "DudAdazu.Neighbor.Connect");
    EXPECT_EQ(seenByA.from, b.connection.NearId());
    EXPECT_EQ(seenByB.from, a.connection.NearId());
    // The neighbor's text is its group address: the digest of its peer id's option form.
    auto addressOf = [](const std::string& peerIdText) {
        RtmfpBuffer raw, option;
        raw.AppendHex(peerIdText.c_str());
        RtmfpAppendOption(kRtmfpOptionPeerId, raw.Data(), raw.Length(), option);
        uint8_t digest[32];
        SHA256Digest(option.Data(), option.Length(), digest);
        RtmfpBuffer text;
        text.AppendAsHex(digest, sizeof(digest));
        return std::string(reinterpret_cast<const char*>(text.Data()), text.Length());
    };
    EXPECT_EQ(seenByA.neighbor, addressOf(b.connection.NearId()));
    EXPECT_EQ(seenByB.neighbor, addressOf(a.connection.NearId()));
    EXPECT_EQ(a.connection.ConvertPeerIdToGroupAddress(b.connection.NearId()), seenByA.neighbor);
    EXPECT_EQ(a.connection.ConvertPeerIdToGroupAddress("not hex"), "");

    // Routed messages: to the next neighbor, and to the member nearest an address (in exact
    // mode, only the member of that very address).
    const uint8_t hop[] = {'h', 'o', 'p'};
    const std::string next = "nextIncreasing", bogus = "sideways";
    EXPECT_EQ("sent", a.connection.SendToNeighbor(handleA, hop, 3, &next));
    EXPECT_EQ("error", a.connection.SendToNeighbor(handleA, hop, 3, &bogus));
    EXPECT_EQ("error", a.connection.SendToNeighbor(handleA, hop, 3, nullptr));
    ASSERT_TRUE(b.host.WaitFor([&] { return HasGroupCode(b.host, "DudAdazu.SendTo.Notify"); }));
    const RtmfpGroupEvent routed = FirstGroupEvent(b.host, &dudB, "DudAdazu.SendTo.Notify");
    EXPECT_EQ(routed.from, addressOf(a.connection.NearId()));
    EXPECT_FALSE(routed.fromLocal);
    EXPECT_EQ(std::string(routed.bytes.begin(), routed.bytes.end()), "hop");
    const std::string own = addressOf(a.connection.NearId()), partial = "0123", bad = "01x3";
    EXPECT_EQ("sent", a.connection.SendToNearest(handleA, hop, 3, &own, nullptr, nullptr));
    ASSERT_TRUE(a.host.WaitFor([&] { return HasGroupCode(a.host, "DudAdazu.SendTo.Notify"); }));
    EXPECT_TRUE(FirstGroupEvent(a.host, &dudA, "DudAdazu.SendTo.Notify").fromLocal);
    EXPECT_EQ("no route", a.connection.SendToNearest(handleA, hop, 3, &partial, nullptr, nullptr));
    const std::string start = "00";
    EXPECT_EQ("error", a.connection.SendToNearest(handleA, hop, 3, &partial, &start, nullptr));
    EXPECT_EQ("error", a.connection.SendToNearest(handleA, hop, 3, &bad, nullptr, nullptr));
    EXPECT_EQ("", a.connection.SendToNearest(nullptr, hop, 3, &partial, nullptr, nullptr));
    // Without an address there is nowhere to route to.
    EXPECT_EQ("error", a.connection.SendToNearest(handleA, hop, 3, nullptr, nullptr, nullptr));
    EXPECT_EQ(GroupCodes(a.host, &dudA).front(), "DudAdazu.Connect.Success/status");
    EXPECT_EQ(1.0, a.connection.NeighborCount(handleA));
    EXPECT_EQ(2.0, b.connection.EstimatedMemberCount(handleB));
    EXPECT_EQ("exact", a.connection.ReceiveMode(handleA));

    // A post from a reaches b's DudAdazu with its message id, the digest of its bytes.
    const std::string message = "\x02\x00\x05hello";
    ASSERT_TRUE(a.connection.Post(handleA, reinterpret_cast<const uint8_t*>(message.data()),
                                  static_cast<uint32_t>(message.size())));
    ASSERT_TRUE(b.host.WaitFor([&] { return HasGroupCode(b.host, "DudAdazu.Posting.Notify"); }));
    const RtmfpGroupEvent post = FirstGroupEvent(b.host, &dudB, "DudAdazu.Posting.Notify");
    EXPECT_EQ(std::string(post.bytes.begin(), post.bytes.end()), message);
    uint8_t digest[32];
    ASSERT_TRUE(SHA256Digest(reinterpret_cast<const uint8_t*>(message.data()), message.size(), digest));
    RtmfpBuffer id;
    id.AppendAsHex(digest, sizeof(digest));
    EXPECT_EQ(post.from, std::string(reinterpret_cast<const char*>(id.Data()), id.Length()));
    // A DudAdazu without the group's posting password may not post; one without a handle
    // posts nothing.
    const std::string password = "letters";
    ASSERT_TRUE(SHA256Digest(reinterpret_cast<const uint8_t*>(password.data()), password.size(), digest));
    RtmfpBuffer digestHex;
    digestHex.AppendAsHex(digest, sizeof(digest));
    const std::string guarded = "G:01032107" + std::string(reinterpret_cast<const char*>(digestHex.Data()), 64) +
                                "000817" "4c657474657273";
    int dudC = 0;
    RtmfpGroupHandle* handleC = a.connection.JoinDudAdazu(guarded, &dudC);
    ASSERT_NE(nullptr, handleC);
    EXPECT_FALSE(a.connection.Post(handleC, reinterpret_cast<const uint8_t*>(message.data()), 1));
    // Nor route, without routing in its specifier.
    const std::string everyone = "allNeighbors";
    EXPECT_EQ("error", a.connection.SendToNeighbor(handleC, hop, 3, &everyone));
    EXPECT_FALSE(a.connection.Post(nullptr, reinterpret_cast<const uint8_t*>(message.data()), 1));
    EXPECT_FALSE(GroupCodes(a.host, &dudC).empty());
    a.connection.CloseDudAdazu(handleC);
    // What was queued for it is delivered to nobody.
    EXPECT_TRUE(GroupCodes(a.host, &dudC).empty());

    // b's DudAdazu leaves: its group closes and a hears the neighbor go.
    b.connection.CloseDudAdazu(handleB);
    ASSERT_TRUE(a.host.WaitFor([&] { return HasGroupCode(a.host, "DudAdazu.Neighbor.Disconnect"); }));
    EXPECT_EQ(0.0, a.connection.NeighborCount(handleA));
    a.connection.CloseDudAdazu(handleA);
    a.Stop();
    b.Stop();
    CloseAll(server, replies);
}

// Object replication between two DudAdazus as they see it in their events: b wants the
// objects 0..9 that a has; a hears each request, answers it (refusing 7 the first time), and b
// hears each fetch start, the one refusal and every object's bytes.
TEST(RtmfpConnection, DudAdazusCopyObjectsThroughTheirEvents)
{
    Server server;
    Client a, b;
    std::vector<RtmfpSendFlow*> replies;
    ConnectBoth(server, a, b, replies);
    int dudA = 0, dudB = 0;
    const std::string group = "G:01020103";
    const auto handles = JoinAsNeighbors(a, b, group, &dudA, &dudB);
    RtmfpGroupHandle* const handleA = handles.first;
    RtmfpGroupHandle* const handleB = handles.second;
    ASSERT_FALSE(HasFailure());
    a.connection.UpdateHaveObjects(handleA, 0, 9, true);
    b.connection.UpdateWantObjects(handleB, 0, 9, true);
    auto object = [](uint64_t i) { return std::string(1 + i * 900, static_cast<char>('0' + i)); };
    auto results = [&] {
        std::map<uint64_t, std::string> got;
        std::lock_guard<std::mutex> hold(b.host.lock);
        for (const RtmfpGroupEvent& e : b.host.groupEvents)
            if (e.target == &dudB && e.code == "DudAdazu.Replication.Fetch.Result")
                got[e.index] = std::string(e.bytes.begin(), e.bytes.end());
        return got;
    };
    size_t seen = 0;
    bool refused = false;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (results().size() < 10 && std::chrono::steady_clock::now() < deadline) {
        std::vector<RtmfpGroupEvent> fresh;
        {
            std::lock_guard<std::mutex> hold(a.host.lock);
            fresh.assign(a.host.groupEvents.begin() + static_cast<std::ptrdiff_t>(seen), a.host.groupEvents.end());
            seen = a.host.groupEvents.size();
        }
        for (const RtmfpGroupEvent& e : fresh) {
            if (e.target != &dudA || e.code != "DudAdazu.Replication.Request") continue;
            if (e.index == 7 && !refused) {
                refused = true;
                a.connection.DenyRequestedObject(handleA, e.requestId);
                continue;
            }
            const std::string bytes = object(e.index);
            a.connection.WriteRequestedObject(handleA, e.requestId, reinterpret_cast<const uint8_t*>(bytes.data()),
                                              static_cast<uint32_t>(bytes.size()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::map<uint64_t, std::string> got = results();
    ASSERT_EQ(10u, got.size());
    for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(object(i), got.at(i)) << i;
    EXPECT_EQ(FirstGroupEvent(b.host, &dudB, "DudAdazu.Replication.Fetch.Failed").index, 7u);
    std::set<uint64_t> notified;
    {
        std::lock_guard<std::mutex> hold(b.host.lock);
        for (const RtmfpGroupEvent& e : b.host.groupEvents)
            if (e.code == "DudAdazu.Replication.Fetch.SendNotify") notified.insert(e.index);
    }
    EXPECT_EQ(10u, notified.size());
    // A DudAdazu of a group without replication changes nothing of its group's sets.
    int dudC = 0;
    RtmfpGroupHandle* handleC = a.connection.JoinDudAdazu("G:0103", &dudC);
    ASSERT_NE(nullptr, handleC);
    a.connection.UpdateWantObjects(handleC, 0, 3, true);
    a.connection.UpdateHaveObjects(nullptr, 0, 3, true);
    a.connection.CloseDudAdazu(handleC);
    a.connection.CloseDudAdazu(handleA);
    b.connection.CloseDudAdazu(handleB);
    a.Stop();
    b.Stop();
    CloseAll(server, replies);
}

// With the server channel enabled, each member's group opens a "GC" flow to the server with
// the group's digest; the server answers on a flow of its own with the peers to connect to.
// A second such flow from the server is refused.
TEST(RtmfpConnection, TheServerChannelIntroducesNeighbors)
{
    Server server;
    Client a, b;
    std::vector<RtmfpSendFlow*> replies;
    ConnectBoth(server, a, b, replies);
    auto channels = [&] {
        std::vector<RtmfpRecvFlow*> found;
        for (RtmfpRecvFlow* f : server.listener.newFlows) {
            auto* m = static_cast<const RtmfpFlowMetadata*>(f->GetMetadata());
            if (m && m->Kind() == RtmfpFlowMetadata::kKindServerChannel) found.push_back(f);
        }
        return found;
    };
    int dudA = 0, dudB = 0;
    RtmfpGroupHandle* handleB = b.connection.JoinDudAdazu("G:010c", &dudB);
    ASSERT_NE(nullptr, handleB);
    ASSERT_TRUE(server.WaitFor([&] { return channels().size() == 1; }));
    RtmfpGroupHandle* handleA = a.connection.JoinDudAdazu("G:010c", &dudA);
    ASSERT_NE(nullptr, handleA);
    ASSERT_TRUE(server.WaitFor([&] { return channels().size() == 2; }));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        // The opening message names the group by its digest.
        auto specifier = RtmfpGroupSpecifier::Parse("G:010c");
        ASSERT_TRUE(specifier);
        std::string opening = "\x01";
        opening += static_cast<char>(33);
        opening += static_cast<char>(RtmfpGroupAdapter::kServerGroupDigest);
        opening.append(reinterpret_cast<const char*>(specifier->groupDigest), 32);
        bool seen = false;
        for (auto& m : server.listener.messages) seen = seen || m.bytes == opening;
        EXPECT_TRUE(seen);
        RtmfpBuffer peer;
        peer.AppendHex(b.connection.NearId().c_str());
        std::string introduce(1, static_cast<char>(RtmfpGroupAdapter::kServerNeighbor));
        introduce.append(reinterpret_cast<const char*>(peer.Data()), peer.Length());
        for (int i = 0; i < 2; ++i) {
            RtmfpFlowMetadata* metadata = RtmfpFlowMetadata::MakeEmptyMetadata();
            metadata->SetKind(RtmfpFlowMetadata::kKindServerChannel);
            RtmfpSendFlow* flow = server.instance->OpenReturnFlow(channels()[1], metadata, 65536, 3, nullptr);
            metadata->Release();
            ASSERT_NE(nullptr, flow);
            flow->Write(reinterpret_cast<const uint8_t*>(introduce.data()), static_cast<uint32_t>(introduce.size()));
            replies.push_back(flow);
        }
    }
    ASSERT_TRUE(a.host.WaitFor([&] { return HasGroupCode(a.host, "DudAdazu.Neighbor.Connect"); }));
    EXPECT_EQ(FirstGroupEvent(a.host, &dudA, "DudAdazu.Neighbor.Connect").from, b.connection.NearId());
    // Only one of the two server flows was taken.
    EXPECT_TRUE(server.WaitFor([&] { return server.listener.exceptions.size() == 1; }));
    a.connection.CloseDudAdazu(handleA);
    b.connection.CloseDudAdazu(handleB);
    a.Stop();
    b.Stop();
    CloseAll(server, replies);
}

// A DudAdazu's handle may be let go only after its connection and instance have gone (the
// collector frees the script object late): the group has let go of its server channel's flows
// when the connection stopped, so nothing touches the freed instance.
TEST(RtmfpConnection, AHandleLetGoAfterItsConnectionHasGoneFreesNothingOfIt)
{
    Server server;
    server.introduceGroupMembers = true;
    RtmfpGroupHandle* handleA = nullptr;
    RtmfpGroupHandle* handleB = nullptr;
    int dudA = 0, dudB = 0;
    {
        Client a, b;
        std::vector<RtmfpSendFlow*> replies;
        ConnectBoth(server, a, b, replies);
        handleB = b.connection.JoinDudAdazu("G:010c", &dudB);
        ASSERT_NE(nullptr, handleB);
        ASSERT_TRUE(server.WaitFor([&] { return server.groupMembers.size() == 1; }));
        handleA = a.connection.JoinDudAdazu("G:010c", &dudA);
        ASSERT_NE(nullptr, handleA);
        // The server's channel named b to a: both channels have their flows back.
        ASSERT_TRUE(a.host.WaitFor([&] { return HasGroupCode(a.host, "DudAdazu.Neighbor.Connect"); }));
        a.Stop();
        b.Stop();
        CloseAll(server, replies);
    }
    RtmfpRefObject::Release(handleA);
    RtmfpRefObject::Release(handleB);
}

// A peer that hears only the relay: an endpoint of the library on loopback, pumped on a thread of
// its own, that drops every datagram not from the relayed address.
struct RelayOnlyPeer {
    explicit RelayOnlyPeer(const RtmfpAddress& relayed)
    {
        endpoint.platform.acceptFrom = [relayed](const RtmfpAddress& from) { return from.Equals(&relayed); };
        pump = std::thread([this] {
            while (!stop) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    endpoint.platform.Pump(endpoint.instance);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~RelayOnlyPeer()
    {
        stop = true;
        pump.join();
    }
    bool WaitFor(const std::function<bool()>& done)
    {
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < kPatience) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (done()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    rtmfptest::Endpoint endpoint;
    std::mutex lock;
    std::atomic<bool> stop{false};
    std::thread pump;
};

RtmfpAddress AddressOfText(const std::string& text)
{
    RtmfpAddress a;
    const size_t colon = text.rfind(':');
    SocketAddress s;
    if (colon == std::string::npos || !s.SetFromText(text.substr(0, colon).c_str(), std::stoi(text.substr(colon + 1))))
        return a;
    a.FromSystem(s.Sockaddr(), static_cast<uint32_t>(s.Length()));
    return a;
}

// A connection with a relay (Debian's TURN server on loopback, long-term credentials) reaches a
// peer that hears nothing but the relayed address: the session's far end is the relay both
// ways, a stream's message arrives through it, and setPeerInfo is asked for again after the
// allocation so that the server learns the relayed address.
TEST(RtmfpConnection, APeerThatHearsOnlyTheRelayIsReachedThroughIt)
{
    rtmfptest::TurnTestServer turn("kestrel", "relay-secret");
    if (!turn.Why().empty()) GTEST_SKIP() << turn.Why();
    Server server;
    Client client;
    client.connection.SetRelay({turn.Address(), "kestrel", "relay-secret"}, "test");
    client.host.Queue(kRtmpCommand, 0, "connect");
    ASSERT_TRUE(client.connection.Connect("127.0.0.1", server.Port(), server.Url("/app")));
    client.Start();
    auto start = std::chrono::steady_clock::now();
    while (client.connection.RelayedAddress().empty() && std::chrono::steady_clock::now() - start < kPatience)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string relayedText = client.connection.RelayedAddress();
    ASSERT_FALSE(relayedText.empty()) << "no allocation from the TURN server";
    EXPECT_EQ(relayedText.rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(relayedText, turn.Address());
    // The event is not announced on the host's condition: polled, with the patience as a hang guard.
    auto peerInfoAsked = [&] {
        std::lock_guard<std::mutex> hold(client.host.lock);
        return std::count(client.host.events.begin(), client.host.events.end(), RtmfpConnection::kSendPeerInfoEvent) > 0;
    };
    start = std::chrono::steady_clock::now();
    while (!peerInfoAsked() && std::chrono::steady_clock::now() - start < kPatience)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(peerInfoAsked());

    const RtmfpAddress relayed = AddressOfText(relayedText);
    RelayOnlyPeer peer(relayed);
    std::string peerId;
    {
        std::lock_guard<std::mutex> hold(peer.lock);
        peerId = peer.endpoint.adapter->GetOwnPeerIdText();
    }
    {
        std::lock_guard<std::mutex> hold(server.lock);
        server.listener.Introduce(peerId, peer.endpoint.platform.LocalAddress().Port());
    }
    ASSERT_TRUE(server.WaitFor([&] { return !server.listener.messages.empty(); }));
    ASSERT_TRUE(client.connection.OpenStreamFlowAsync(5, peerId));
    // The flow carries messages once its session to the peer is open.
    start = std::chrono::steady_clock::now();
    while (!client.connection.StreamNonces(5, nullptr, nullptr) && std::chrono::steady_clock::now() - start < kPatience)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(client.connection.StreamNonces(5, nullptr, nullptr)) << "no session to the peer through the relay";
    client.host.Queue(kRtmpCommand, 9, "play", 5);
    ASSERT_TRUE(peer.WaitFor([&] {
        for (const auto& m : peer.endpoint.listener.messages)
            if (m.bytes.find("play") != std::string::npos) return true;
        return false;
    }));
    {
        std::lock_guard<std::mutex> hold(peer.lock);
        ASSERT_FALSE(peer.endpoint.listener.opened.empty());
        EXPECT_TRUE(peer.endpoint.listener.opened.back()->FarAddress().Equals(&relayed));
    }
    client.Stop();
    EXPECT_EQ(client.result.load(), 0);
    EXPECT_TRUE(client.connection.RelayedAddress().empty());
}

// setPeerInfo's addresses end with the relayed one, once the relay has it.
TEST(RtmfpConnection, SetPeerInfoTellsTheRelayedAddressLast)
{
    rtmfptest::TurnTestServer turn("kestrel", "relay-secret");
    if (!turn.Why().empty()) GTEST_SKIP() << turn.Why();
    RtmfpConnectionIO io([] {});
    io.SetRelay({turn.Address(), "kestrel", "relay-secret"}, "test");
    ASSERT_TRUE(io.Start("", 0, "rtmfp:"));
    auto start = std::chrono::steady_clock::now();
    while (io.Connection().RelayedAddress().empty() && std::chrono::steady_clock::now() - start < kPatience)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string relayed = io.Connection().RelayedAddress();
    ASSERT_FALSE(relayed.empty());
    NetworkInterfaces interfaces;
    const std::vector<std::string> addresses = io.PeerInfoAddresses(interfaces);
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(relayed, addresses.back());
    // Loopback addresses are never told, but the relay's is, wherever it is.
    EXPECT_EQ(1, std::count(addresses.begin(), addresses.end(), relayed));
    io.Close();
}

// The relay allocates again when asked (the network changed), and a relay that stops answering
// is given up after its refreshes went unanswered: the connection goes on without a relayed
// address and starts over on the server's entry (the only one, so the list wraps to it).
TEST(RtmfpConnection, ARelayThatStopsAnsweringIsGivenUpAndTheConnectionGoesOn)
{
    // Allocations of 8 s: the first refresh is due after 8 s.
    rtmfptest::TurnTestServer turn("kestrel", "relay-secret", 8);
    if (!turn.Why().empty()) GTEST_SKIP() << turn.Why();
    Client client;
    client.connection.SetRelay({turn.Address(), "kestrel", "relay-secret"}, "test");
    ASSERT_TRUE(client.connection.Connect("", 0, "rtmfp:"));
    client.Start();
    auto waitFor = [](const std::function<bool()>& done, std::chrono::seconds patience) {
        auto start = std::chrono::steady_clock::now();
        while (!done() && std::chrono::steady_clock::now() - start < patience)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return client.connection.RelayAllocations() == 1; }, kPatience));
    client.connection.RestartRelay();
    ASSERT_TRUE(waitFor([&] { return client.connection.RelayAllocations() == 2; }, kPatience));
    EXPECT_FALSE(client.connection.RelayedAddress().empty());
    turn.Stop();
    // 8 s to the refresh, then 39 s of unanswered ones: a generous guard above that.
    ASSERT_TRUE(waitFor([&] { return client.connection.RelayedAddress().empty(); }, std::chrono::seconds(180)));
    // A marshalled call still comes back: the loop runs on (serverless, there is no nonce).
    EXPECT_TRUE(client.connection.NearNonce().empty());
    EXPECT_EQ(client.connection.GetState(), RtmfpConnection::kRunning);
    client.Stop();
    EXPECT_EQ(client.result.load(), 0);
    EXPECT_EQ(client.connection.RelayEntryCount(), 1);
    EXPECT_EQ(client.connection.RelayEntry(), 0);
}

// A relay name that resolves to nothing, or a malformed one, leaves the connection without a
// relay and working.
TEST(RtmfpConnection, ARelayThatCannotBeFoundLeavesTheConnectionWithoutOne)
{
    for (const char* name : {"no-such-relay.invalid", "127.0.0.1:99999", "[::1", "127.0.0.1:"}) {
        SCOPED_TRACE(name);
        Client client;
        client.connection.SetRelay({name, "", ""}, "test");
        ASSERT_TRUE(client.connection.Connect("", 0, "rtmfp:"));
        EXPECT_EQ(client.connection.RelayEntryCount(), 0);
        client.Start();
        client.Stop();
        EXPECT_EQ(client.result.load(), 0);
    }
}

// A free UDP port for a multicast group of the case's own.
uint16_t FreeGroupPort()
{
    PlatformUdpSocket probe;
    SocketAddress any;
    any.SetFromText("127.0.0.1", 0);
    if (!probe.Open(kSocketFamilyIPv4) || !probe.Bind(any)) return 0;
    return static_cast<uint16_t>(probe.GetLocalPort());
}

// Whether the kernel carries multicast on the loopback interface: a datagram to the group, sent
// out on "lo", comes back to a socket joined there.
bool LoopbackMulticastWorks(const std::string& group, uint16_t port)
{
    PlatformUdpSocket receiver, sender;
    SocketAddress local, to;
    local.SetAny(kSocketFamilyIPv4);
    local.SetPort(port);
    const uint32_t lo = if_nametoindex("lo");
    if (!lo || !to.SetFromText(group.c_str(), port) || !receiver.Open(kSocketFamilyIPv4) || !receiver.SetReuse(true) ||
        !receiver.Bind(local) || !receiver.SetMulticastInterface(lo) || !receiver.JoinGroup(true, to) ||
        !sender.Open(kSocketFamilyIPv4) || !sender.SetMulticastInterface(lo) || sender.SendTo("probe", 5, to) != 5)
        return false;
    uint8_t buffer[16];
    SocketAddress from;
    for (int i = 0; i < 200; ++i) {
        if (receiver.RecvFrom(buffer, sizeof(buffer), from) == 5) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string HexByte(uint32_t v)
{
    const char* digits = "0123456789abcdef";
    return std::string{digits[(v >> 4) & 15], digits[v & 15]};
}

// Two serverless connections whose group names an IP multicast address (239.x on the loopback
// interface) with member updates: each hears the other's encrypted announcement and they
// become neighbors with no server at all; closing the DudAdazus closes their multicast sockets.
TEST(RtmfpConnection, ServerlessMembersFindEachOtherThroughIPMulticast)
{
    const uint16_t port = FreeGroupPort();
    const std::string groupAddress = "239.77.12." + std::to_string(1 + port % 250);
    if (!port || !LoopbackMulticastWorks(groupAddress, port))
        GTEST_SKIP() << "the kernel does not carry multicast on the loopback interface";
    // Routing, member updates, and the group's multicast address.
    const std::string address = HexByte(239) + HexByte(77) + HexByte(12) + HexByte(1 + port % 250) +
                                HexByte(port >> 8) + HexByte(port & 0xFF);
    const std::string group = "G:0100011b070a" + address;
    Client a, b;
    for (Client* c : {&a, &b}) {
        c->connection.SetMulticastInterface("lo");
        ASSERT_TRUE(c->connection.Connect("", 0, "rtmfp:"));
        c->Start();
    }
    int dudA = 0, dudB = 0;
    RtmfpGroupHandle* handleA = a.connection.JoinDudAdazu(group, &dudA);
    RtmfpGroupHandle* handleB = b.connection.JoinDudAdazu(group, &dudB);
    ASSERT_NE(nullptr, handleA);
    ASSERT_NE(nullptr, handleB);
    EXPECT_EQ(1, a.connection.MulticastSocketCount());
    EXPECT_EQ(1, b.connection.MulticastSocketCount());
    ASSERT_TRUE(a.host.WaitFor([&] { return HasGroupCode(a.host, "DudAdazu.Neighbor.Connect"); }));
    ASSERT_TRUE(b.host.WaitFor([&] { return HasGroupCode(b.host, "DudAdazu.Neighbor.Connect"); }));
    EXPECT_EQ(FirstGroupEvent(a.host, &dudA, "DudAdazu.Neighbor.Connect").from, b.connection.NearId());
    EXPECT_EQ(FirstGroupEvent(b.host, &dudB, "DudAdazu.Neighbor.Connect").from, a.connection.NearId());
    a.connection.CloseDudAdazu(handleA);
    b.connection.CloseDudAdazu(handleB);
    EXPECT_EQ(0, a.connection.MulticastSocketCount());
    EXPECT_EQ(0, b.connection.MulticastSocketCount());
    a.Stop();
    b.Stop();
}


// ---- group streams ----

// The status code of an onStatus command a connection delivered; empty for another message.
std::string StatusCode(const RtmpMessage& m)
{
    RtmpCommand command;
    std::string why;
    if (m.Type() != kRtmpCommand || !ParseRtmpCommand(m, &command, &why) || command.name != "onStatus") return {};
    const AMFValue* info = command.Info();
    return info ? info->GetString("code") : std::string();
}

std::string BodyOf(const RtmpMessage& m)
{
    return std::string(reinterpret_cast<const char*>(m.Payload()), m.DataSize());
}

size_t CountCode(Host& host, const std::string& code)
{
    size_t n = 0;
    for (const auto& m : host.incoming) n += StatusCode(*m) == code;
    return n;
}

// The group address text of a specifier and the port, on the loopback interface; empty when the
// kernel does not carry multicast there.
std::string LoopbackGroup(uint16_t* portOut, std::string* groupAddress)
{
    const uint16_t port = FreeGroupPort();
    *groupAddress = "239.77.13." + std::to_string(1 + port % 250);
    *portOut = port;
    if (!port || !LoopbackMulticastWorks(*groupAddress, port)) return {};
    return HexByte(239) + HexByte(77) + HexByte(13) + HexByte(1 + port % 250) + HexByte(port >> 8) + HexByte(port & 0xFF);
}

// Two serverless members find each other over IP multicast; a NetStream of one publishes into
// the group and the other's plays it: it hears the reset, then the data and audio messages in
// order with its own stream id, then that the name was unpublished.
TEST(RtmfpConnection, AGroupStreamPublishedByOneMemberPlaysAtTheOther)
{
    uint16_t port = 0;
    std::string groupAddress;
    const std::string address = LoopbackGroup(&port, &groupAddress);
    if (address.empty()) GTEST_SKIP() << "the kernel does not carry multicast on the loopback interface";
    // Routing, multicast, member updates, and the group's multicast address.
    const std::string group = "G:01000101011b070a" + address;
    Client a, b;
    for (Client* c : {&a, &b}) {
        c->connection.SetMulticastInterface("lo");
        ASSERT_TRUE(c->connection.Connect("", 0, "rtmfp:"));
        c->Start();
    }
    int dudA = 0;
    RtmfpGroupHandle* watch = a.connection.JoinDudAdazu(group, &dudA);
    ASSERT_NE(nullptr, watch);
    ASSERT_TRUE(a.connection.OpenStreamFlowAsync(3, group));
    ASSERT_TRUE(b.connection.OpenStreamFlowAsync(4, group));
    // Streams in no group have no multicast stream.
    EXPECT_EQ(1, a.connection.PublishStreamName(9, "live"));
    const std::string name = "live";
    EXPECT_EQ(0, b.connection.PlayStreamName(4, &name));
    a.connection.SetMulticastParameter(3, RtmfpGroupAdapter::kFetchPeriod, 0.25);
    EXPECT_EQ(0.25, a.connection.GetMulticastParameter(3, RtmfpGroupAdapter::kFetchPeriod));
    EXPECT_EQ(0, a.connection.PublishStreamName(3, name));
    ASSERT_TRUE(a.host.WaitFor([&] { return HasGroupCode(a.host, "DudAdazu.Neighbor.Connect"); }));
    const std::string audio(300, '\xAF');
    a.host.Queue(kRtmpData, 10, std::string("\x02\x00\x05hello", 8), 3);
    a.host.Queue(kRtmpAudio, 20, audio, 3);
    ASSERT_TRUE(b.host.WaitFor([&] { return b.host.incoming.size() >= 4; }));
    {
        std::lock_guard<std::mutex> hold(b.host.lock);
        EXPECT_EQ("NetStream.Play.PublishNotify", StatusCode(*b.host.incoming[0]));
        EXPECT_EQ("NetStream.MulticastStream.Reset", StatusCode(*b.host.incoming[1]));
        const RtmpMessage& data = *b.host.incoming[2];
        EXPECT_EQ(kRtmpData, data.Type());
        EXPECT_EQ(10u, data.Timestamp());
        EXPECT_EQ(4u, data.StreamId());
        EXPECT_EQ(std::string("\x02\x00\x05hello", 8), BodyOf(data));
        const RtmpMessage& sound = *b.host.incoming[3];
        EXPECT_EQ(kRtmpAudio, sound.Type());
        EXPECT_EQ(20u, sound.Timestamp());
        EXPECT_EQ(audio, BodyOf(sound));
    }
    double info[19];
    ASSERT_TRUE(b.connection.MulticastInfo(4, info));
    EXPECT_EQ(2, info[9] + info[11]);
    EXPECT_FALSE(b.connection.MulticastInfo(5, info));
    // The publisher's end reaches the player as the name's unpublishing.
    a.connection.UnpublishStream(3);
    ASSERT_TRUE(b.host.WaitFor([&] { return CountCode(b.host, "NetStream.Play.UnpublishNotify") == 1; }));
    a.connection.ClosePeerStream(3);
    b.connection.ClosePeerStream(4);
    a.connection.CloseDudAdazu(watch);
    a.Stop();
    b.Stop();
}

// A sender outside the player feeds a multicast stream onto the network: a member that plays
// its name takes the announcement and the fragments from the group's IP multicast packets, and
// a damaged fragment among them changes nothing.
TEST(RtmfpConnection, AStreamFedByIPMulticastPlaysAtAMember)
{
    uint16_t port = 0;
    std::string groupAddress;
    const std::string address = LoopbackGroup(&port, &groupAddress);
    if (address.empty()) GTEST_SKIP() << "the kernel does not carry multicast on the loopback interface";
    // Multicast and the group's multicast address: the member only listens.
    const std::string group = "G:0101070a" + address;
    Client member;
    member.connection.SetMulticastInterface("lo");
    ASSERT_TRUE(member.connection.Connect("", 0, "rtmfp:"));
    member.Start();
    ASSERT_TRUE(member.connection.OpenStreamFlowAsync(2, group));
    const std::string name = "tv";
    EXPECT_EQ(0, member.connection.PlayStreamName(2, &name));

    // The sender: the same group in a library endpoint of its own, whose publisher cuts the
    // stream and whose adapter seals the packets with the group's keys.
    RtmfpMetadataCodec codec{true};
    rtmfptest::Endpoint sender{false, &codec};
    RtmfpGroupLayer* layer = new RtmfpGroupLayer(sender.instance, nullptr);
    struct Quiet : RtmfpGroupListener {} quiet;
    RtmfpGroupHandle* handle = layer->Join(group.c_str(), nullptr, &quiet);
    ASSERT_NE(nullptr, handle);
    RtmfpGroupAdapter* adapter = handle->Adapter();
    adapter->Publish(handle, reinterpret_cast<const uint8_t*>(name.data()), static_cast<uint32_t>(name.size()));
    RtmfpGroupStreamPublisher* publisher = handle->Publisher();
    ASSERT_NE(nullptr, publisher);
    const std::string framed = std::string("\x12\x00\x00\x00\x07", 5) + "on air";
    ASSERT_TRUE(adapter->PublishMessage(handle, reinterpret_cast<const uint8_t*>(framed.data()),
                                        static_cast<uint32_t>(framed.size())));
    RtmfpBuffer plain;
    const RtmfpBuffer* descriptor = publisher->BuildDescriptor();
    ASSERT_NE(nullptr, descriptor);
    RtmfpAppendOption(RtmfpGroupAdapter::kMulticastStreamAnnouncement, descriptor->Data(), descriptor->Length(), plain);
    RtmfpAppendOption(RtmfpGroupAdapter::kMulticastStreamId, publisher->StreamId()->Data(),
                      publisher->StreamId()->Length(), plain);
    const uint8_t damaged[2] = {0x20, 0x81};
    RtmfpAppendOption(RtmfpGroupAdapter::kMulticastFragment, damaged, sizeof(damaged), plain);
    RtmfpBuffer fragment;
    ASSERT_TRUE(RtmfpGroupStream::WriteFragment(publisher->FindRecord(1), fragment));
    RtmfpAppendOption(RtmfpGroupAdapter::kMulticastFragment, fragment.Data(), fragment.Length(), plain);
    const std::vector<uint8_t> packet = adapter->SealMulticast(plain.Data(), plain.Length());
    ASSERT_FALSE(packet.empty());

    PlatformUdpSocket out;
    SocketAddress to;
    ASSERT_TRUE(to.SetFromText(groupAddress.c_str(), port));
    ASSERT_TRUE(out.Open(kSocketFamilyIPv4));
    ASSERT_TRUE(out.SetMulticastInterface(if_nametoindex("lo")));
    // Datagrams may be lost: the packet goes again until the member has played it.
    bool played = false;
    for (int i = 0; i < 200 && !played; ++i) {
        out.SendTo(packet.data(), static_cast<uint32_t>(packet.size()), to);
        std::unique_lock<std::mutex> hold(member.host.lock);
        played = member.host.arrived.wait_for(hold, std::chrono::milliseconds(100),
                                              [&] { return member.host.incoming.size() >= 3; });
    }
    ASSERT_TRUE(played);
    {
        std::lock_guard<std::mutex> hold(member.host.lock);
        EXPECT_EQ("NetStream.Play.PublishNotify", StatusCode(*member.host.incoming[0]));
        EXPECT_EQ("NetStream.MulticastStream.Reset", StatusCode(*member.host.incoming[1]));
        const RtmpMessage& data = *member.host.incoming[2];
        EXPECT_EQ(kRtmpData, data.Type());
        EXPECT_EQ(7u, data.Timestamp());
        EXPECT_EQ(2u, data.StreamId());
        EXPECT_EQ("on air", BodyOf(data));
    }
    double info[19];
    ASSERT_TRUE(member.connection.MulticastInfo(2, info));
    EXPECT_GE(info[18], 2);
    EXPECT_GT(info[17], 0);
    handle->Close();
    handle->Release();
    layer->Stop();
    layer->Release();
    member.connection.ClosePeerStream(2);
    member.Stop();
}

// The media messages a connection delivered for a stream, in order (audio and video only);
// with the host's lock held (as in WaitFor).
std::vector<std::string> MediaBodies(Host& host, uint32_t streamId)
{
    std::vector<std::string> out;
    for (const auto& m : host.incoming)
        if ((m->Type() == kRtmpAudio || m->Type() == kRtmpVideo) && m->StreamId() == streamId) out.push_back(BodyOf(*m));
    return out;
}

std::string Filled(size_t n, char seed)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 29);
    return s;
}

// Two members the server introduced as neighbors: the first's NetStream publishes into the
// group and the second's plays every message whole and in order, also those cut into several
// fragments; what the player's multicastInfo counts as come from its neighbor is what the
// publisher's counts as gone to it, fragment for fragment and byte for byte.
TEST(RtmfpConnection, AGroupStreamReachesANeighborAndBothCountTheSameFragments)
{
    Server server;
    Client a, b;
    std::vector<RtmfpSendFlow*> replies;
    ConnectBoth(server, a, b, replies);
    int dudA = 0, dudB = 0;
    const std::string group = "G:0101";
    const auto handles = JoinAsNeighbors(a, b, group, &dudA, &dudB);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(a.connection.OpenStreamFlowAsync(3, group));
    ASSERT_TRUE(b.connection.OpenStreamFlowAsync(4, group));
    const std::string name = "live";
    EXPECT_EQ(0, b.connection.PlayStreamName(4, &name));
    a.connection.SetMulticastParameter(3, RtmfpGroupAdapter::kFetchPeriod, 0.2);
    EXPECT_EQ(0, a.connection.PublishStreamName(3, name));
    const std::vector<std::string> bodies = {Filled(10, 'a'), Filled(2600, 'b'), Filled(1, 'c'), Filled(1024, 'd'),
                                             Filled(5000, 'e')};
    for (size_t i = 0; i < bodies.size(); ++i)
        a.host.Queue(i % 2 ? kRtmpVideo : kRtmpAudio, static_cast<uint32_t>(10 * i), bodies[i], 3);
    ASSERT_TRUE(b.host.WaitFor([&] { return MediaBodies(b.host, 4).size() >= bodies.size(); }));
    {
        std::lock_guard<std::mutex> hold(b.host.lock);
        EXPECT_EQ(bodies, MediaBodies(b.host, 4));
        EXPECT_EQ(1u, CountCode(b.host, "NetStream.MulticastStream.Reset"));
    }
    double sent[19], received[19];
    ASSERT_TRUE(a.connection.MulticastInfo(3, sent));
    ASSERT_TRUE(b.connection.MulticastInfo(4, received));
    // Pushed to or asked of the one neighbor, each fragment once (a framed message is its
    // type, time and body: 5 bytes more than the body).
    size_t bytes = 0, fragments = 0;
    for (const std::string& body : bodies) {
        bytes += body.size() + 5;
        fragments += (body.size() + 5 + 1023) / 1024;
    }
    EXPECT_EQ(static_cast<double>(fragments), received[9] + received[11]);
    EXPECT_EQ(static_cast<double>(bytes), received[8] + received[10]);
    EXPECT_EQ(received[8], sent[4]);
    EXPECT_EQ(received[9], sent[5]);
    EXPECT_EQ(received[10], sent[6]);
    EXPECT_EQ(received[11], sent[7]);
    // Nothing came from a server or over IP multicast.
    for (int i = 12; i < 19; ++i) EXPECT_EQ(0, received[i]) << i;
    EXPECT_GT(received[2], 0);
    EXPECT_GT(sent[0], 0);
    a.connection.ClosePeerStream(3);
    b.connection.ClosePeerStream(4);
    a.connection.CloseDudAdazu(handles.first);
    b.connection.CloseDudAdazu(handles.second);
    a.Stop();
    b.Stop();
    CloseAll(server, replies);
}

// Polls without holding any lock (a marshalled call may wait for the network thread, which may
// want the host's lock).
bool Eventually(const std::function<bool()>& done)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > kPatience) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The options of a statistics report ("%", then VLU length, VLU type, VLU value each).
std::map<uint64_t, uint64_t> ReportOptions(const std::string& report)
{
    std::map<uint64_t, uint64_t> out;
    const auto* p = reinterpret_cast<const uint8_t*>(report.data()) + 1;
    const auto* end = reinterpret_cast<const uint8_t*>(report.data()) + report.size();
    while (p < end) {
        uint64_t length = 0, type = 0, value = 0;
        int n = RtmfpReadVlu(p, &length, end);
        if (n <= 0 || length > uint64_t(end - p - n)) break;
        p += n;
        const uint8_t* optionEnd = p + length;
        n = RtmfpReadVlu(p, &type, optionEnd);
        if (n <= 0 || RtmfpReadVlu(p + n, &value, optionEnd) <= 0) break;
        out[type] = value;
        p = optionEnd;
    }
    return out;
}

// A server that helps with a multicast stream: on a data flow toward the member's group
// channel it names the stream, then sends fragments, the numbers it holds and a request for
// statistics. The member plays what it gets in order, answers a fragment it already held with
// "-" and the number, asks "+" for the one it was told of but nobody gave it, reports what it
// received, and drops damaged and out-of-window messages; a second data flow for the stream,
// and one that names no stream, are refused; the end of the data flow, and the group's close,
// bring a last report.
TEST(RtmfpConnection, AServerFillsAMulticastStreamOverItsDataAndControlFlows)
{
    Server server;
    Client member;
    std::vector<RtmfpSendFlow*> replies;
    ConnectAll(server, {&member}, replies);
    ASSERT_FALSE(HasFailure());
    // Multicast and the server channel.
    const std::string group = "G:0101010c";
    ASSERT_TRUE(member.connection.OpenStreamFlowAsync(2, group));
    const std::string name = "tv";
    EXPECT_EQ(0, member.connection.PlayStreamName(2, &name));
    auto flowsOfKind = [&](int32_t kind) {
        std::vector<RtmfpRecvFlow*> found;
        for (RtmfpRecvFlow* f : server.listener.newFlows) {
            auto* m = static_cast<const RtmfpFlowMetadata*>(f->GetMetadata());
            if (m && m->Kind() == kind) found.push_back(f);
        }
        return found;
    };
    ASSERT_TRUE(server.WaitFor([&] { return flowsOfKind(RtmfpFlowMetadata::kKindServerChannel).size() == 1; }));

    // The stream, cut by a publisher of the same group in a library endpoint of its own.
    RtmfpMetadataCodec codec{true};
    rtmfptest::Endpoint sender{false, &codec};
    RtmfpGroupLayer* layer = new RtmfpGroupLayer(sender.instance, nullptr);
    struct Quiet : RtmfpGroupListener {} quiet;
    RtmfpGroupHandle* handle = layer->Join(group.c_str(), nullptr, &quiet);
    ASSERT_NE(nullptr, handle);
    RtmfpGroupAdapter* adapter = handle->Adapter();
    // Quick fetches: the member gives up on its neighbors for the server soon.
    adapter->SetMulticastParameter(handle, RtmfpGroupAdapter::kFetchPeriod, 0.2);
    adapter->Publish(handle, reinterpret_cast<const uint8_t*>(name.data()), static_cast<uint32_t>(name.size()));
    RtmfpGroupStreamPublisher* publisher = handle->Publisher();
    ASSERT_NE(nullptr, publisher);
    const std::vector<std::string> bodies = {"one", "two", "three", "four"};
    for (size_t i = 0; i < bodies.size(); ++i) {
        const std::string framed = Framed(kRtmpAudio, static_cast<uint32_t>(i), bodies[i]);
        ASSERT_TRUE(adapter->PublishMessage(handle, reinterpret_cast<const uint8_t*>(framed.data()),
                                            static_cast<uint32_t>(framed.size())));
    }
    ASSERT_EQ(5u, publisher->NextSequence());
    const RtmfpBuffer* descriptor = publisher->BuildDescriptor();
    ASSERT_NE(nullptr, descriptor);
    const std::string described(reinterpret_cast<const char*>(descriptor->Data()), descriptor->Length());
    auto fragment = [&](uint64_t number) {
        RtmfpBuffer out;
        EXPECT_TRUE(RtmfpGroupStream::WriteFragment(publisher->FindRecord(number), out));
        return " " + std::string(reinterpret_cast<const char*>(out.Data()), out.Length());
    };
    auto vlu = [](uint64_t v) {
        RtmfpBuffer b;
        RtmfpAppendVlu(v, b);
        return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
    };
    auto write = [](RtmfpSendFlow* flow, const std::string& m) {
        return flow->Write(reinterpret_cast<const uint8_t*>(m.data()), static_cast<uint32_t>(m.size()));
    };
    auto openData = [&]() -> RtmfpSendFlow* {
        RtmfpFlowMetadata* metadata = RtmfpFlowMetadata::MakeEmptyMetadata();
        metadata->SetKind(RtmfpFlowMetadata::kKindData);
        RtmfpSendFlow* flow = server.instance->OpenReturnFlow(flowsOfKind(RtmfpFlowMetadata::kKindServerChannel)[0],
                                                              metadata, 65536, 3, nullptr);
        metadata->Release();
        if (flow) replies.push_back(flow);
        return flow;
    };
    // What came on the member's control flows, in order.
    auto control = [&] {
        std::vector<std::string> out;
        for (size_t i = 0; i < server.listener.messages.size(); ++i) {
            auto* m = static_cast<const RtmfpFlowMetadata*>(server.listener.flowOf[i]->GetMetadata());
            if (m && m->Kind() == RtmfpFlowMetadata::kKindControl) out.push_back(server.listener.messages[i].bytes);
        }
        return out;
    };
    auto has = [&](const std::string& m) {
        const auto all = control();
        return std::find(all.begin(), all.end(), m) != all.end();
    };
    auto reports = [&] {
        std::vector<std::string> out;
        for (const std::string& m : control())
            if (!m.empty() && m[0] == '%') out.push_back(m);
        return out;
    };
    size_t fromServer = 0;
    RtmfpSendFlow* data = nullptr;
    {
        std::lock_guard<std::mutex> hold(server.lock);
        data = openData();
        ASSERT_NE(nullptr, data);
        // Fragment 3 before 2: it waits, and comes again.
        for (const std::string& m : {described, fragment(1), fragment(3), fragment(3), "\"" + vlu(2)})
            ASSERT_TRUE(write(data, m));
        fromServer = fragment(1).size() - 1 + fragment(3).size() - 1;
    }
    ASSERT_TRUE(member.host.WaitFor([&] { return MediaBodies(member.host, 2).size() == 1; }));
    ASSERT_TRUE(server.WaitFor([&] { return has("-" + vlu(3)) && has("+" + vlu(2)); }));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        ASSERT_EQ(1u, flowsOfKind(RtmfpFlowMetadata::kKindControl).size());
        ASSERT_TRUE(write(data, fragment(2)));
        fromServer += fragment(2).size() - 1;
    }
    ASSERT_TRUE(member.host.WaitFor([&] { return MediaBodies(member.host, 2).size() == 3; }));
    {
        std::lock_guard<std::mutex> hold(member.host.lock);
        EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), MediaBodies(member.host, 2));
    }
    {
        std::lock_guard<std::mutex> hold(server.lock);
        // Damage, a number far beyond the window, a delivered one, and what no one knows.
        const std::vector<std::string> damaged = {"\xff",
                                                  "\x22",
                                                  "\x22\xff\xff",
                                                  "\x20",
                                                  std::string("\x20\x20\x81", 3),
                                                  std::string("\x20\x20", 2) + vlu(uint64_t(1) << 40) + "far",
                                                  fragment(1),
                                                  "\x7e unknown"};
        for (const std::string& m : damaged) ASSERT_TRUE(write(data, m));
        ASSERT_TRUE(write(data, fragment(4)));
        fromServer += fragment(4).size() - 1;
        // A second flow for the stream, and one that names no stream, are refused.
        RtmfpSendFlow* second = openData();
        RtmfpSendFlow* nameless = openData();
        ASSERT_TRUE(second && nameless);
        ASSERT_TRUE(write(second, described));
        ASSERT_TRUE(write(nameless, "not a descriptor"));
    }
    ASSERT_TRUE(member.host.WaitFor([&] { return MediaBodies(member.host, 2).size() == 4; }));
    {
        std::lock_guard<std::mutex> hold(member.host.lock);
        EXPECT_EQ(bodies, MediaBodies(member.host, 2));
    }
    ASSERT_TRUE(server.WaitFor([&] { return server.listener.exceptions.size() >= 2; }));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        ASSERT_TRUE(write(data, "%"));
    }
    ASSERT_TRUE(server.WaitFor([&] { return reports().size() == 1; }));
    size_t delivered = 0;
    for (const std::string& body : bodies) delivered += body.size() + 5;
    std::map<uint64_t, uint64_t> report;
    {
        std::lock_guard<std::mutex> hold(server.lock);
        report = ReportOptions(reports()[0]);
    }
    const std::map<uint64_t, uint64_t> expected = {
        {RtmfpGroupAdapter::kReportMulticastFragments, 0}, {RtmfpGroupAdapter::kReportMulticastBytes, 0},
        {RtmfpGroupAdapter::kReportHighestDelivered, 4}, {RtmfpGroupAdapter::kReportFragmentsDelivered, 4},
        {RtmfpGroupAdapter::kReportBytesDelivered, delivered}, {RtmfpGroupAdapter::kReportFragmentsFromServer, 4},
        {RtmfpGroupAdapter::kReportBytesFromServer, fromServer}, {RtmfpGroupAdapter::kReportFragmentsPushedTo, 0},
        {RtmfpGroupAdapter::kReportBytesPushedTo, 0}, {RtmfpGroupAdapter::kReportFragmentsRequestedBy, 0},
        {RtmfpGroupAdapter::kReportBytesRequestedBy, 0}, {RtmfpGroupAdapter::kReportFragmentsPushedFrom, 0},
        {RtmfpGroupAdapter::kReportBytesPushedFrom, 0}, {RtmfpGroupAdapter::kReportFragmentsRequestedFrom, 0},
        {RtmfpGroupAdapter::kReportBytesRequestedFrom, 0}};
    EXPECT_EQ(expected, report);
    double info[19];
    ASSERT_TRUE(member.connection.MulticastInfo(2, info));
    EXPECT_EQ(static_cast<double>(fromServer), info[14]);
    EXPECT_EQ(4, info[15]);
    EXPECT_GT(info[13], 0);
    EXPECT_GE(info[2], info[13]);
    EXPECT_GE(info[1], info[12]);
    // The member's view of the record, through a DudAdazu of the same group.
    int dud = 0;
    RtmfpGroupHandle* watch = member.connection.JoinDudAdazu(group, &dud);
    ASSERT_NE(nullptr, watch);
    const std::string id(reinterpret_cast<const char*>(publisher->StreamId()->Data()), publisher->StreamId()->Length());
    auto fallback = [&](uint32_t* lead) {
        bool bound = false;
        member.connection.Marshal([&] {
            RtmfpGroupStream* s = watch->Adapter()->Group()->FindStream(reinterpret_cast<const uint8_t*>(id.data()),
                                                                        static_cast<uint32_t>(id.size()));
            bound = s && watch->Adapter()->FallbackOf(s);
            if (lead) *lead = s ? s->FallbackLead() : 0;
        });
        return bound;
    };
    uint32_t lead = 0;
    EXPECT_TRUE(fallback(&lead));
    EXPECT_EQ(RtmfpGroupAdapter::kFallbackLead, lead);
    // The server's end of its data flow brings the last report, and the record goes.
    {
        std::lock_guard<std::mutex> hold(server.lock);
        data->Close();
    }
    ASSERT_TRUE(server.WaitFor([&] { return reports().size() == 2; }));
    ASSERT_TRUE(Eventually([&] { return !fallback(nullptr); }));
    ASSERT_TRUE(member.connection.MulticastInfo(2, info));
    EXPECT_EQ(0, info[15]);

    // A new data flow binds the stream again; once the server closes the member's control flow
    // the stream asks it for nothing more, and random messages on the data flow change nothing
    // the member relies on.
    {
        std::lock_guard<std::mutex> hold(server.lock);
        data = openData();
        ASSERT_NE(nullptr, data);
        ASSERT_TRUE(write(data, described));
        ASSERT_TRUE(write(data, "%"));
    }
    ASSERT_TRUE(server.WaitFor([&] { return reports().size() == 3; }));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        const auto controls = flowsOfKind(RtmfpFlowMetadata::kKindControl);
        ASSERT_EQ(2u, controls.size());
        controls.back()->Close();
    }
    ASSERT_TRUE(Eventually([&] { return fallback(&lead) && lead == 0; }));
    std::mt19937 random(35);
    {
        std::lock_guard<std::mutex> hold(server.lock);
        const uint8_t kinds[] = {0x20, 0x22, 0x25, 0x2b, 0x00, 0xff};
        for (int i = 0; i < 300; ++i) {
            std::string m(1, static_cast<char>(kinds[random() % sizeof(kinds)]));
            for (uint32_t n = random() % 24; n > 0; --n) m += static_cast<char>(random());
            ASSERT_TRUE(write(data, m));
        }
        data->Close();
    }
    ASSERT_TRUE(Eventually([&] { return !fallback(nullptr); }));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        EXPECT_EQ(3u, reports().size());
        // Bound once more, with a control flow again.
        data = openData();
        ASSERT_NE(nullptr, data);
        ASSERT_TRUE(write(data, described));
        ASSERT_TRUE(write(data, "%"));
    }
    ASSERT_TRUE(server.WaitFor([&] { return reports().size() == 4; }));
    // The group's last handles leave: its last report goes as the group closes.
    member.connection.CloseDudAdazu(watch);
    member.connection.ClosePeerStream(2);
    ASSERT_TRUE(server.WaitFor([&] { return reports().size() == 5; }));
    handle->Close();
    handle->Release();
    layer->Stop();
    layer->Release();
    member.Stop();
    CloseAll(server, replies);
}

} // namespace
