/*
 * Checks how an exchange chooses among the replies it has gathered, how a reply is copied, and how
 * destroying the exchange ends its receiver threads. The cases reach into the exchange's sockets
 * and receivers directly and feed it replies by hand through AddResponse. Replies are told apart
 * by address, since tied ones carry the same host and affinity.
 */
#include "kestrel/platform/host/ProxyDiscoveryExchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "host/PlatformWait.h"

namespace {

class ProxyDiscoveryExchangeTest : public CoreHeapFixture {};

// The cases hand the result to AddResponse and do not delete it themselves.
ProxyDiscoveryResponse* Reply(const char* host, int32_t affinity) {
    auto* r = new ProxyDiscoveryResponse;
    r->host.Assign(host);
    r->affinity = affinity;
    return r;
}

TEST_F(ProxyDiscoveryExchangeTest, NoRepliesChooseNothing) {
    TSafeThread connectionThread(1);
    ProxyDiscoveryExchange exchange(nullptr, &connectionThread);
    EXPECT_EQ(exchange.ChooseBest(), nullptr);
}

TEST_F(ProxyDiscoveryExchangeTest, LowestAffinityWinsAndTiesGoToOneOfThem) {
    struct Case {
        std::vector<int32_t> affinities;
        std::vector<int32_t> allowed;  // indexes that may be chosen
    };
    // For {5, 3, 3} the lowest affinity is 3, held by indexes 1 and 2, so either passes; {3, 1, 3}
    // leaves only index 1.
    const Case cases[] = {
        {{7}, {0}},
        {{5, 3, 3}, {1, 2}},
        {{3, 1, 3}, {1}},
        {{2, 2, 2}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        TSafeThread connectionThread(1);
        ProxyDiscoveryExchange exchange(nullptr, &connectionThread);
        std::vector<ProxyDiscoveryResponse*> replies;
        for (int32_t a : c.affinities) {
            replies.push_back(Reply("proxy.example", a));
            exchange.AddResponse(replies.back());
        }
        // Opened only so that its closing shows: on a socket never opened, the IsOpen check after
        // ChooseBest would pass without proving anything.
        ASSERT_TRUE(exchange.sockets[0].Open(kSocketFamilyIPv4));
        ProxyDiscoveryResponse* best = exchange.ChooseBest();
        EXPECT_FALSE(exchange.sockets[0].IsOpen());  // no more replies are taken
        bool ok = false;
        // A null best matches no reply, so ok stays false and the message prints -1.
        for (int32_t i : c.allowed) ok |= best == replies[static_cast<size_t>(i)];
        EXPECT_TRUE(ok) << "chose affinity " << (best ? best->affinity : -1);
    }
}

TEST_F(ProxyDiscoveryExchangeTest, CopyIsDeepAndStandsAlone) {
    ProxyDiscoveryResponse source;
    source.host.Assign("relay.example");
    source.port = 1935;
    source.timestamp = 11;
    source.wait = 22;
    source.affinity = 3;
    source.AddExtra("region", "north");
    source.AddExtra("tier", "2");
    ProxyDiscoveryResponse other;
    // Linked so that the null check on copy.next means something: a plain member-by-member copy
    // would carry this pointer over.
    source.next = &other;

    ProxyDiscoveryResponse copy(source);
    source.next = nullptr;
    // Changed after the copy was made; if both shared the extras nodes, the copy would now read
    // "south".
    source.extras->value.Assign("south");
    EXPECT_STREQ(copy.host.c_str(), "relay.example");
    EXPECT_EQ(copy.port, 1935);
    EXPECT_EQ(copy.timestamp, 11);
    EXPECT_EQ(copy.wait, 22);
    EXPECT_EQ(copy.affinity, 3);
    EXPECT_EQ(copy.next, nullptr);
    ASSERT_NE(copy.extras, nullptr);
    EXPECT_STREQ(copy.extras->key.c_str(), "region");
    EXPECT_STREQ(copy.extras->value.c_str(), "north");
    ASSERT_NE(copy.extras->next, nullptr);
    EXPECT_STREQ(copy.extras->next->key.c_str(), "tier");
    EXPECT_EQ(copy.extras->next->next, nullptr);
}

struct Receiver {
    PlatformUdpSocket* socket;
    // Atomic because the receiver thread sets it and the test thread reads it.
    std::atomic<bool> started{false};
};

// Reads replies until its socket is closed under it.
void Receive(void* arg) {
    auto* r = static_cast<Receiver*>(arg);
    PlatformSocketWaitNode node(r->socket);
    r->started = true;
    char buffer[64];
    SocketAddress from;
    while (r->socket->IsOpen()) {
        bool failed = false;
        // The wait is bounded, so IsOpen is looked at again even when nothing arrives; a result of
        // 0 skips the read.
        if (PlatformWaitReadable(&node, 1000, &failed) != 0) r->socket->RecvFrom(buffer, sizeof buffer, from);
    }
}

TEST_F(ProxyDiscoveryExchangeTest, ShutdownEndsReceiversBlockedInARead) {
    TSafeThread connectionThread(1);
    auto exchange = std::make_unique<ProxyDiscoveryExchange>(nullptr, &connectionThread);
    Receiver receivers[2];
    for (int i = 0; i < 2; ++i) {
        PlatformUdpSocket& s = exchange->sockets[i];
        ASSERT_TRUE(s.Open(kSocketFamilyIPv4));
        SocketAddress loopback;
        // Port 0 lets the system pick a free port, so the two sockets cannot clash.
        ASSERT_TRUE(loopback.SetFromText("127.0.0.1", 0));
        ASSERT_TRUE(s.Bind(loopback));
        // Set before Start, because the new thread uses the pointer at once.
        receivers[i].socket = &s;
        ASSERT_TRUE(exchange->receivers[i].Start(Receive, &receivers[i], 0, "receiver"));
    }
    exchange->AddResponse(Reply("a.example", 1));
    exchange.reset();  // returns only once both receivers have ended
    // The flag is set ahead of the loop, so it holds even if the socket was closed before the
    // first wait.
    for (const Receiver& r : receivers) EXPECT_TRUE(r.started.load());
}

}  // namespace
