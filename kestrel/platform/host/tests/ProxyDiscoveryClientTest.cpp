#include "kestrel/platform/host/ProxyDiscoveryClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "host/PlatformWait.h"
#include "kestrel/platform/host/DhcpPacket.h"

namespace {

class ProxyDiscoveryClientTest : public CoreHeapFixture {};
class ProxyDiscoveryRequest : public CoreHeapFixture {};

ProxyDiscoveryResult* Reply(const char* host, int32_t affinity) {
    auto* r = new ProxyDiscoveryResult;
    r->host.Assign(host);
    r->affinity = affinity;
    return r;
}

TEST_F(ProxyDiscoveryClientTest, NoRepliesChooseNothing) {
    TSafeThread connectionThread(1);
    ProxyDiscoveryClient exchange(nullptr, &connectionThread);
    EXPECT_EQ(exchange.PickProxy(), nullptr);
}

TEST_F(ProxyDiscoveryClientTest, LowestAffinityWinsAndTiesGoToOneOfThem) {
    struct Case {
        std::vector<int32_t> affinities;
        std::vector<int32_t> allowed;  // indexes that may be chosen
    };
    const Case cases[] = {
        {{7}, {0}},
        {{5, 3, 3}, {1, 2}},
        {{3, 1, 3}, {1}},
        {{2, 2, 2}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        TSafeThread connectionThread(1);
        ProxyDiscoveryClient exchange(nullptr, &connectionThread);
        std::vector<ProxyDiscoveryResult*> replies;
        for (int32_t a : c.affinities) {
            replies.push_back(Reply("proxy.example", a));
            exchange.AddResponse(replies.back());
        }
        ASSERT_TRUE(exchange.sockets[0].Open(kSocketFamilyIPv4));
        ProxyDiscoveryResult* best = exchange.PickProxy();
        EXPECT_FALSE(exchange.sockets[0].IsOpen());  // no more replies are taken
        bool ok = false;
        for (int32_t i : c.allowed) ok |= best == replies[static_cast<size_t>(i)];
        EXPECT_TRUE(ok) << "chose affinity " << (best ? best->affinity : -1);
    }
}

TEST_F(ProxyDiscoveryClientTest, CopyIsDeepAndStandsAlone) {
    ProxyDiscoveryResult source;
    source.host.Assign("relay.example");
    source.port = 1935;
    source.timestamp = 11;
    source.wait = 22;
    source.affinity = 3;
    source.AddExtra("region", "north");
    source.AddExtra("tier", "2");
    ProxyDiscoveryResult other;
    source.next = &other;

    ProxyDiscoveryResult copy(source);
    source.next = nullptr;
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
        if (PlatformWaitReadable(&node, 1000, &failed) != 0) r->socket->RecvFrom(buffer, sizeof buffer, from);
    }
}

TEST_F(ProxyDiscoveryClientTest, ShutdownEndsReceiversBlockedInARead) {
    TSafeThread connectionThread(1);
    auto exchange = std::make_unique<ProxyDiscoveryClient>(nullptr, &connectionThread);
    Receiver receivers[2];
    for (int i = 0; i < 2; ++i) {
        PlatformUdpSocket& s = exchange->sockets[i];
        ASSERT_TRUE(s.Open(kSocketFamilyIPv4));
        SocketAddress loopback;
        ASSERT_TRUE(loopback.SetFromText("127.0.0.1", 0));
        ASSERT_TRUE(s.Bind(loopback));
        receivers[i].socket = &s;
        ASSERT_TRUE(exchange->receivers[i].Start(Receive, &receivers[i], 0, "receiver"));
    }
    exchange->AddResponse(Reply("a.example", 1));
    exchange.reset();  // returns only once both receivers have ended
    for (const Receiver& r : receivers) EXPECT_TRUE(r.started.load());
}

// Appends bytes one by one (gcc misreads the bounds of an initializer-list insert).
void DiscoveryAppend(std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> more) {
    for (uint8_t b : more) bytes.push_back(b);
}

// A reply as a responder sends it, to the request of transaction `xid`.
std::vector<uint8_t> DiscoveryReply(uint8_t op, const char* vendor, int messageType, const std::string& text,
                                    uint32_t xid) {
    DhcpPacket reply;
    reply.op = op;
    reply.xid = xid;
    if (vendor) reply.AddOption(DhcpOption(DhcpPacket::kOptionVendorClass, uint8_t(std::strlen(vendor)), vendor));
    const uint8_t type = uint8_t(messageType);
    if (messageType >= 0) reply.AddOption(DhcpOption(DhcpPacket::kOptionMessageType, 1, &type));
    if (!text.empty())
        reply.AddOption(DhcpOption(DhcpPacket::kOptionVendorSpecific, uint8_t(text.size()), text.data()));
    reply.AddOption(DhcpOption(DhcpPacket::kOptionEnd, 0, nullptr));
    return reply.Serialize();
}

TEST(DhcpPacket, TheRequestIsLaidOutAsTheStandardSaysWithItsOptionsInCodeOrder) {
    DhcpPacket request(DhcpPacket::kOpRequest);
    const uint8_t inform = DhcpPacket::kMessageInform, wanted = DhcpPacket::kOptionVendorSpecific;
    request.AddOption(DhcpOption(DhcpPacket::kOptionMessageType, 1, &inform));
    request.AddOption(DhcpOption(DhcpPacket::kOptionParameterList, 1, &wanted));
    request.AddOption(DhcpOption(DhcpPacket::kOptionVendorSpecific, 3, "abc"));
    const std::vector<uint8_t> bytes = request.Serialize();
    const size_t vendorLength = std::strlen(DhcpPacket::kVendorClass);
    // 240, then 2 + length per option, 1 for the end.
    ASSERT_EQ(bytes.size(), 240 + (2 + 3) + (2 + 1) + (2 + 1) + (2 + vendorLength) + 1);
    EXPECT_EQ(bytes[0], 1);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(bytes[i], 0);
    for (size_t i = 8; i < 236; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 236, bytes.begin() + 240),
              (std::vector<uint8_t>{0x63, 0x82, 0x53, 0x63}));
    const std::vector<uint8_t> options(bytes.begin() + 240, bytes.begin() + 240 + 13);
    EXPECT_EQ(options, (std::vector<uint8_t>{43, 3, 'a', 'b', 'c', 53, 1, 8, 55, 1, 43, 60, uint8_t(vendorLength)}));
    EXPECT_EQ(std::string(bytes.begin() + 253, bytes.begin() + 253 + long(vendorLength)), DhcpPacket::kVendorClass);
    EXPECT_EQ(bytes.back(), 255);

    DhcpPacket parsed;
    ASSERT_TRUE(parsed.Parse(bytes.data(), int32_t(bytes.size())));
    EXPECT_EQ(parsed.op, 1);
    EXPECT_EQ(parsed.xid, request.xid);
    EXPECT_EQ(parsed.Serialize(), bytes);
    // A second option of a code goes behind the first, which the lookup finds.
    parsed.AddOption(DhcpOption(DhcpPacket::kOptionVendorSpecific, 1, "z"));
    EXPECT_EQ(parsed.FindOption(43)->value, (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(parsed.FindOption(61), nullptr);
}

TEST(DhcpPacket, MalformedMessagesDoNotParse) {
    std::vector<uint8_t> good = DiscoveryReply(2, DhcpPacket::kVendorClass, 5, "tag=qzadresp;proxyinfo=p:1", 0);
    DhcpPacket p;
    ASSERT_TRUE(p.Parse(good.data(), int32_t(good.size())));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool parses;
    };
    std::vector<uint8_t> shortOne(good.begin(), good.begin() + 239);
    std::vector<uint8_t> badCookie = good;
    badCookie[239] = 0x64;
    std::vector<uint8_t> zeroLength(good.begin(), good.begin() + 240);
    DiscoveryAppend(zeroLength, {12, 0});
    std::vector<uint8_t> pastTheEnd(good.begin(), good.begin() + 240);
    DiscoveryAppend(pastTheEnd, {12, 4, 'a', 'b'});
    std::vector<uint8_t> codeWithoutLength(good.begin(), good.begin() + 240);
    codeWithoutLength.push_back(12);
    std::vector<uint8_t> afterTheEnd = good;  // the end option does not stop the scan
    DiscoveryAppend(afterTheEnd, {0, 12, 2, 'h', 'i'});
    std::vector<uint8_t> badAfterTheEnd = good;
    DiscoveryAppend(badAfterTheEnd, {12, 9});
    const Case cases[] = {
        {"239 bytes", shortOne, false},
        {"wrong cookie", badCookie, false},
        {"length 0", zeroLength, false},
        {"value past the end", pastTheEnd, false},
        {"code without a length", codeWithoutLength, false},
        {"options after the end", afterTheEnd, true},
        {"a bad option after the end", badAfterTheEnd, false},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 240), true},
    };
    for (const Case& c : cases) {
        DhcpPacket packet;
        EXPECT_EQ(packet.Parse(c.bytes.data(), int32_t(c.bytes.size())), c.parses) << c.name;
    }
    DhcpPacket packet;
    ASSERT_TRUE(packet.Parse(afterTheEnd.data(), int32_t(afterTheEnd.size())));
    ASSERT_NE(packet.FindOption(12), nullptr);
    EXPECT_EQ(packet.FindOption(12)->length, 2);
}

TEST_F(ProxyDiscoveryRequest, TheTextCarriesTimeZoneAndURIInAnOptionsRoom) {
    EXPECT_STREQ(ProxyDiscoveryClient::RequestText(1234, 7, "rtmp://media.example/app").c_str(),
                 "tag=qzadreq;timestamp=1234;zone=7;uri=rtmp://media.example/app");
    // The zone as 16 bits, the time signed, no URI written as nothing.
    EXPECT_STREQ(ProxyDiscoveryClient::RequestText(-5, 70000, nullptr).c_str(),
                 "tag=qzadreq;timestamp=-5;zone=4464;uri=");
    EXPECT_STREQ(ProxyDiscoveryClient::RequestText(0, -2, "").c_str(), "tag=qzadreq;timestamp=0;zone=65534;uri=");
    const std::string longUri = "rtmp://media.example/" + std::string(400, 'x');
    const KestrelString cut = ProxyDiscoveryClient::RequestText(1, 2, longUri.c_str());
    const std::string whole = "tag=qzadreq;timestamp=1;zone=2;uri=" + longUri;
    EXPECT_EQ(std::string(cut.c_str()), whole.substr(0, 255));
}

TEST_F(ProxyDiscoveryRequest, OnlyAConnectionWithAZoneToAnotherMachineLooksForAProxy) {
    struct Case {
        const char* host;
        int32_t zone;
        bool discovers;
    } const cases[] = {
        {"media.example", 3, true}, {"media.example", 0, true}, {"media.example", -1, false},
        {"localhost", 3, false},    {"LocalHost", 3, false},    {"127.0.0.1", 3, false},
        {"::1", 3, false},          {"127.0.0.2", 3, true},     {nullptr, 3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProxyDiscoveryClient::ShouldDiscover(c.host, c.zone), c.discovers) << (c.host ? c.host : "null");
}

TEST_F(ProxyDiscoveryClientTest, OnlyRepliesOfThisProtocolNamingAProxyAreKept) {
    const char* older = "Tallowick Kestrel Proxy Auto-Discovery";
    const uint32_t kTableXid = 0x5eed1234;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* host;  // null: ignored
        int32_t port;
    };
    const std::string tooLong = std::string(DhcpPacket::kVendorClass) + "!";
    const Case cases[] = {
        {"plain",
         DiscoveryReply(2, DhcpPacket::kVendorClass, 5, "tag=qzadresp;proxyinfo=relay.example:1935", kTableXid),
         "relay.example", 1935},
        {"older responder", DiscoveryReply(2, older, 5, "tag=qzadresp;proxyinfo=relay.example:80", kTableXid),
         "relay.example", 80},
        {"leading part of the name", DiscoveryReply(2, "Orvane Kestrel", 5, "tag=qzadresp;proxyinfo=a:1", kTableXid),
         "a", 1},
        {"longer name", DiscoveryReply(2, tooLong.c_str(), 5, "tag=qzadresp;proxyinfo=a:1", kTableXid), nullptr, 0},
        {"foreign name", DiscoveryReply(2, "PXEClient", 5, "tag=qzadresp;proxyinfo=a:1", kTableXid), nullptr, 0},
        {"no name", DiscoveryReply(2, nullptr, 5, "tag=qzadresp;proxyinfo=a:1", kTableXid), nullptr, 0},
        {"op 1", DiscoveryReply(1, DhcpPacket::kVendorClass, 5, "tag=qzadresp;proxyinfo=a:1", kTableXid), nullptr, 0},
        {"type 2", DiscoveryReply(2, DhcpPacket::kVendorClass, 2, "tag=qzadresp;proxyinfo=a:1", kTableXid), nullptr, 0},
        {"no type", DiscoveryReply(2, DhcpPacket::kVendorClass, -1, "tag=qzadresp;proxyinfo=a:1", kTableXid), nullptr,
         0},
        {"tag in capitals", DiscoveryReply(2, DhcpPacket::kVendorClass, 5, "tag=QZADRESP;proxyinfo=a:1", kTableXid),
         nullptr, 0},
        {"request tag", DiscoveryReply(2, DhcpPacket::kVendorClass, 5, "tag=qzadreq;proxyinfo=a:1", kTableXid), nullptr,
         0},
        {"tag alone", DiscoveryReply(2, DhcpPacket::kVendorClass, 5, "tag=qzadresp", kTableXid), nullptr, 0},
        {"no option 43", DiscoveryReply(2, DhcpPacket::kVendorClass, 5, "", kTableXid), nullptr, 0},
        {"IPv6 proxy",
         DiscoveryReply(2, DhcpPacket::kVendorClass, 5, "tag=qzadresp;proxyinfo=[fe80::1]:3128;affinity=5", kTableXid),
         "[fe80::1]", 3128},
        {"no port", DiscoveryReply(2, DhcpPacket::kVendorClass, 5, "tag=qzadresp;proxyinfo=proxy", kTableXid), "proxy",
         -1},
        {"port 0", DiscoveryReply(2, DhcpPacket::kVendorClass, 5, "tag=qzadresp;proxyinfo=proxy:0", kTableXid), nullptr,
         0},
        {"no proxyinfo", DiscoveryReply(2, DhcpPacket::kVendorClass, 5, "tag=qzadresp;affinity=1;wait=3", kTableXid),
         nullptr, 0},
        {"another transaction",
         DiscoveryReply(2, DhcpPacket::kVendorClass, 5, "tag=qzadresp;proxyinfo=relay.example:1935", kTableXid + 1),
         nullptr, 0},
        {"truncated", std::vector<uint8_t>(200, 0), nullptr, 0},
    };
    for (const Case& c : cases) {
        TSafeThread connectionThread(1);
        ProxyDiscoveryClient exchange(nullptr, &connectionThread);
        exchange.requestId = kTableXid;
        exchange.HandleResponse(c.bytes.data(), int32_t(c.bytes.size()));
        if (!c.host) {
            EXPECT_EQ(exchange.head, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(exchange.head, nullptr) << c.name;
        EXPECT_STREQ(exchange.head->host.c_str(), c.host) << c.name;
        EXPECT_EQ(exchange.head->port, c.port) << c.name;
    }
}

TEST_F(ProxyDiscoveryClientTest, AReplysPairsGiveItsNumbersAndKeepTheRestInOrder) {
    std::unique_ptr<ProxyDiscoveryResult> r(ProxyDiscoveryResult::Parse(
        "region=north;timestamp=-12;bare;proxyinfo=10.0.0.9:8080;wait=250;=empty;affinity=4;note=a=b;;tier=2"));
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->host.c_str(), "10.0.0.9");
    EXPECT_EQ(r->port, 8080);
    EXPECT_EQ(r->timestamp, -12);
    EXPECT_EQ(r->wait, 250);
    EXPECT_EQ(r->affinity, 4);
    std::vector<std::string> extras;
    for (ProxyDiscoveryExtra* e = r->extras; e; e = e->next)
        extras.push_back(std::string(e->key.c_str()) + "|" + e->value.c_str());
    EXPECT_EQ(extras, (std::vector<std::string>{"region|north", "|empty", "note|a=b", "tier|2"}));
    EXPECT_EQ(ProxyDiscoveryResult::Parse(""), nullptr);
    EXPECT_EQ(ProxyDiscoveryResult::Parse("proxyinfo=[fe80::1"), nullptr);  // unclosed bracket
}

// A responder on this machine's loopback addresses, one port for both families.
class DiscoveryLoopbackResponder {
public:
    DiscoveryLoopbackResponder() {
        for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
            Close();
            v4_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (v4_ < 0 || ::bind(v4_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
            socklen_t size = sizeof a;
            ::getsockname(v4_, reinterpret_cast<sockaddr*>(&a), &size);
            const uint16_t port = ntohs(a.sin_port);
            v6_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (v6_ < 0) {  // a machine without IPv6: only the IPv4 half is tried
                port_ = port;
                break;
            }
            sockaddr_in6 b{};
            b.sin6_family = AF_INET6;
            b.sin6_addr = in6addr_loopback;
            b.sin6_port = htons(port);
            if (::bind(v6_, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) port_ = port;
        }
    }
    ~DiscoveryLoopbackResponder() { Close(); }

    int32_t Port() const { return port_; }
    bool HasIPv6() const { return v6_ >= 0; }

    struct Request {
        int socket;
        sockaddr_storage from;
        socklen_t fromLength;
        std::vector<uint8_t> bytes;
    };
    // The next request on either socket; false when none came in the time.
    bool Receive(Request* out, int timeoutMs) {
        pollfd fds[2] = {{v4_, POLLIN, 0}, {v6_, POLLIN, 0}};
        if (::poll(fds, v6_ >= 0 ? 2 : 1, timeoutMs) <= 0) return false;
        out->socket = (fds[0].revents & POLLIN) ? v4_ : v6_;
        out->bytes.resize(2048);
        out->fromLength = sizeof out->from;
        const ssize_t n = ::recvfrom(out->socket, out->bytes.data(), out->bytes.size(), 0,
                                     reinterpret_cast<sockaddr*>(&out->from), &out->fromLength);
        if (n < 0) return false;
        out->bytes.resize(size_t(n));
        return true;
    }
    static void Answer(const Request& to, const std::vector<uint8_t>& reply) {
        ::sendto(to.socket, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to.from), to.fromLength);
    }
    // The requester's acknowledgement of one reply: a single zero byte.
    static bool Acknowledged(const Request& to, int timeoutMs) {
        pollfd fd = {to.socket, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0) return false;
        uint8_t b[4];
        return ::recv(to.socket, b, sizeof b, 0) == 1 && b[0] == 0;
    }

private:
    void Close() {
        if (v4_ >= 0) ::close(v4_);
        if (v6_ >= 0) ::close(v6_);
        v4_ = v6_ = -1;
    }
    int v4_ = -1, v6_ = -1;
    int32_t port_ = 0;
};

TEST_F(ProxyDiscoveryClientTest, ARequestOnBothFamiliesCollectsTheRepliesAndTheBestIsChosen) {
    DiscoveryLoopbackResponder responder;
    ASSERT_NE(responder.Port(), 0);
    const int expected = responder.HasIPv6() ? 2 : 1;
    std::atomic<int> requests{0}, acknowledged{0};
    std::vector<std::string> texts(2);
    std::thread answering([&] {
        for (int i = 0; i < expected; ++i) {
            DiscoveryLoopbackResponder::Request r;
            if (!responder.Receive(&r, 20000)) return;
            DhcpPacket request;
            if (!request.Parse(r.bytes.data(), int32_t(r.bytes.size())) || request.op != 1) continue;
            const DhcpOption* text = request.FindOption(43);
            const DhcpOption* type = request.FindOption(53);
            if (!text || !type || type->value[0] != 8 || !request.FindOption(55) || !request.FindOption(60)) continue;
            texts[size_t(requests++)] = std::string(text->value.begin(), text->value.end());
            const std::string tag = "tag=qzadresp;proxyinfo=proxy" + std::to_string(i);
            // Each family's receiver gets a foreign reply, one to another request (which would
            // win), a worse and a better proxy.
            const uint32_t xid = request.xid;
            DiscoveryLoopbackResponder::Answer(r, DiscoveryReply(2, "PXEClient", 5, tag + ":1;affinity=0", xid));
            DiscoveryLoopbackResponder::Answer(
                r, DiscoveryReply(2, DhcpPacket::kVendorClass, 5, tag + "x:3128;affinity=1", xid ^ 1));
            DiscoveryLoopbackResponder::Answer(
                r, DiscoveryReply(2, DhcpPacket::kVendorClass, 5, tag + "a:3128;affinity=7", xid));
            DiscoveryLoopbackResponder::Answer(
                r, DiscoveryReply(2, DhcpPacket::kVendorClass, 5, tag + "b:3128;affinity=3", xid));
            for (int a = 0; a < 4; ++a) acknowledged += DiscoveryLoopbackResponder::Acknowledged(r, 20000) ? 1 : 0;
        }
    });
    TSafeThread connectionThread(1);
    {
        ProxyDiscoveryClient exchange(nullptr, &connectionThread);
        exchange.destinations[0] = "127.0.0.1";
        exchange.destinations[1] = "::1";
        // Long enough for a loaded machine; the exchange always waits it out.
        exchange.Discover(responder.Port(), "rtmp://media.example/app", 7, 3000);
        answering.join();
        EXPECT_EQ(requests.load(), expected);
        EXPECT_EQ(acknowledged.load(), 4 * expected);  // every datagram, also the foreign ones
        for (int i = 0; i < requests.load(); ++i) {
            EXPECT_EQ(texts[size_t(i)].rfind("tag=qzadreq;timestamp=", 0), 0u) << texts[size_t(i)];
            const std::string tail = ";zone=7;uri=rtmp://media.example/app";
            EXPECT_EQ(texts[size_t(i)].substr(texts[size_t(i)].size() - tail.size()), tail);
        }
        EXPECT_FALSE(exchange.sockets[0].IsOpen());
        EXPECT_FALSE(exchange.sockets[1].IsOpen());
        int kept = 0;
        for (ProxyDiscoveryResult* r = exchange.head; r; r = r->next) ++kept;
        EXPECT_EQ(kept, 2 * expected);
        ProxyDiscoveryResult* best = exchange.PickProxy();
        ASSERT_NE(best, nullptr);
        EXPECT_EQ(best->affinity, 3);
        EXPECT_EQ(best->port, 3128);
        const std::string host = best->host.c_str();
        EXPECT_TRUE(host == "proxy0b" || host == "proxy1b") << host;
    }
}

TEST_F(ProxyDiscoveryClientTest, WithoutWaitingOnlyRepliesBeforeTheCloseCount) {
    DiscoveryLoopbackResponder responder;
    ASSERT_NE(responder.Port(), 0);
    TSafeThread connectionThread(1);
    auto exchange = std::make_unique<ProxyDiscoveryClient>(nullptr, &connectionThread);
    exchange->destinations[0] = "127.0.0.1";
    exchange->destinations[1] = "::1";
    exchange->Discover(responder.Port(), "rtmp://media.example/app", 1, 0);
    EXPECT_FALSE(exchange->receivers[0].IsRunning());  // they ended as their sockets closed
    EXPECT_FALSE(exchange->receivers[1].IsRunning());
    // The reply comes once the exchange has closed its sockets.
    DiscoveryLoopbackResponder::Request r;
    ASSERT_TRUE(responder.Receive(&r, 20000));
    DhcpPacket request;
    ASSERT_TRUE(request.Parse(r.bytes.data(), int32_t(r.bytes.size())));
    DiscoveryLoopbackResponder::Answer(
        r, DiscoveryReply(2, DhcpPacket::kVendorClass, 5, "tag=qzadresp;proxyinfo=late:1", request.xid));
    EXPECT_FALSE(DiscoveryLoopbackResponder::Acknowledged(r, 200));
    EXPECT_EQ(exchange->PickProxy(), nullptr);
    exchange.reset();  // the receivers, blocked in their reads, have ended
}

TEST_F(ProxyDiscoveryClientTest, ANetworkThatTakesNoRequestLeavesNoReplies) {
    TSafeThread connectionThread(1);
    ProxyDiscoveryClient exchange(nullptr, &connectionThread);
    exchange.destinations[0] = "not a number";
    exchange.destinations[1] = "neither";
    exchange.Discover(ProxyDiscoveryClient::kDefaultPort, nullptr, 0, 60000);  // returns at once: nobody listens
    EXPECT_FALSE(exchange.receivers[0].IsRunning());
    EXPECT_FALSE(exchange.receivers[1].IsRunning());
    EXPECT_EQ(exchange.PickProxy(), nullptr);
}

}  // namespace
