// A change of the machine's addresses goes from the player's watcher to its streaming
// connections: the watcher is made once, when the first connection registers, and every
// connection with a network side hears the change in the order the connections came.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/player/AddressWatcher.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

// A transport that never connects: its connection has a network side that stays opening.
class SilentTransport : public RtmpTransport {
public:
    bool Connect(const std::string&, uint16_t, Listener*) override { return true; }
    bool Send(const uint8_t*, size_t) override { return true; }
    size_t QueuedOutput() override { return 0; }
    void Close() override {}
};

class SilentTransports : public RtmpTransportFactory {
public:
    std::unique_ptr<RtmpTransport> CreateTransport(bool) override { return std::make_unique<SilentTransport>(); }
};

struct Statuses : NetConnection::Client {
    explicit Statuses(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
    void OnNetStatus(const NetConnection::Status& s) override { log->push_back(name + " " + s.code); }
    std::string name;
    std::vector<std::string>* log;
};

class CountingWatcher : public AddressWatcher {
public:
    CountingWatcher(CorePlayer* player, int* made, int* started, int* released)
        : AddressWatcher(player), started_(started), released_(released) {
        ++*made;
    }
    void Release() override {
        ++*released_;
        delete this;
    }
    bool HasAddress(const std::string&) override { return true; }
    void Start() override { ++*started_; }

private:
    int* started_;
    int* released_;
};

using AddressWatcherTest = PlayerTest;

TEST_F(AddressWatcherTest, TheFirstConnectionStartsTheWatcherAndChangesReachConnectionsInOrder) {
    TestPlayer* p = MakePlayer();
    int made = 0, started = 0, released = 0;
    p->addressWatcherFactory = [&](CorePlayer* player) {
        return new CountingWatcher(player, &made, &started, &released);
    };
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(p);
    ASSERT_TRUE(streams);
    EXPECT_EQ(made, 0) << "no connection, no watcher";

    std::vector<std::string> log;
    SilentTransports transports;
    Statuses aClient("a", &log), bClient("b", &log), idleClient("idle", &log);
    NetConnection a(&transports, &aClient), b(&transports, &bClient), idle(&transports, &idleClient);
    NetConnection::ConnectParameters parameters;
    ASSERT_TRUE(a.Connect("rtmp://127.0.0.1:1935/app", parameters));
    ASSERT_TRUE(b.Connect("rtmp://127.0.0.1:1935/app", parameters));
    streams->AddConnection(&b);
    streams->AddConnection(&idle);
    streams->AddConnection(&a);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(started, 1);
    AddressWatcher* watcher = p->GetAddressWatcher();
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(made, 1) << "made once";

    log.clear();
    watcher->NotifyAddressChange();
    // The connection that never connected has no network side and hears nothing.
    EXPECT_EQ(log, (std::vector<std::string>{"b NetConnection.Connect.NetworkChange", "a NetConnection.Connect.NetworkChange"}));

    // A connection closed from its status handler is passed over from then on.
    bClient.log = nullptr;
    struct Closer : NetConnection::Client {
        void OnNetStatus(const NetConnection::Status&) override { connection->Close(); }
        NetConnection* connection = nullptr;
    } closer;
    closer.connection = &b;
    b.SetClient(&closer);
    log.clear();
    watcher->NotifyAddressChange();
    EXPECT_EQ(log, std::vector<std::string>{"a NetConnection.Connect.NetworkChange"});
    log.clear();
    watcher->NotifyAddressChange();
    EXPECT_EQ(log, std::vector<std::string>{"a NetConnection.Connect.NetworkChange"});

    for (NetConnection* c : {&a, &b, &idle}) streams->RemoveConnection(c);
    log.clear();
    watcher->NotifyAddressChange();
    EXPECT_TRUE(log.empty());
    a.SetClient(nullptr);
    streams.reset();
    players.clear();
    EXPECT_EQ(released, 1) << "the player releases its watcher";
}

// The shutdown ends the watcher while the player still stands, and none is made after it.
TEST_F(AddressWatcherTest, TheShutdownReleasesTheWatcher) {
    TestPlayer* p = MakePlayer();
    int made = 0, started = 0, released = 0;
    p->addressWatcherFactory = [&](CorePlayer* player) {
        return new CountingWatcher(player, &made, &started, &released);
    };
    ASSERT_NE(p->GetAddressWatcher(), nullptr);
    p->Shutdown();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(p->GetAddressWatcher(), nullptr);
    players.clear();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(released, 1) << "released once";
}

TEST_F(AddressWatcherTest, APlayerWithoutAFactoryFollowsNoAddresses) {
    TestPlayer* p = MakePlayer();
    EXPECT_EQ(p->GetAddressWatcher(), nullptr);
}

}  // namespace
