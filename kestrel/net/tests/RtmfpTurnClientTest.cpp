// The TURN relay client against a server the test plays byte by byte on a clock that stands
// still: the requests' layout, the retries and the give-up, the refresh schedule, permissions,
// Send and Data indications, the long-term credential challenge, and malformed answers.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpTurnClient.h"
#include "kestrel/net/tests/RtmfpTestPlatform.h"

namespace turnclienttest {

using Bytes = std::vector<uint8_t>;

// Reads two bytes high first, as STUN sends them: 0x01, 0x03 gives 0x0103. Nothing checks the
// range, so the caller must know that i + 1 lies inside the message.
uint16_t At16(const Bytes& b, size_t i) { return uint16_t(b[i] << 8 | b[i + 1]); }

// Keeps a copy of every payload, so a test can look at it long after the callback has returned.
// The two addresses hold only the latest one, while `sent` and `received` grow until a test clears
// them.
struct Recorder : RtmfpTurnListener {
    void OnAllocated(RtmfpTurnClient*, void*) override { ++allocated; }
    void OnFailed(RtmfpTurnClient*, void*) override { ++failed; }
    void OnReceived(RtmfpTurnClient*, void*, const uint8_t* bytes, uint32_t length, const RtmfpAddress& from) override
    {
        received.emplace_back(bytes, bytes + length);
        receivedFrom.Set(from);
    }
    void SendToServer(RtmfpTurnClient*, void*, const uint8_t* bytes, uint32_t length, const RtmfpAddress& to) override
    {
        sent.emplace_back(bytes, bytes + length);
        sentTo.Set(to);
    }
    int allocated = 0, failed = 0;
    std::vector<Bytes> received, sent;
    RtmfpAddress receivedFrom, sentTo;
};

RtmfpAddress Loopback(uint16_t port)
{
    RtmfpAddress a;
    const uint8_t ip[4] = {127, 0, 0, 1};
    a.SetAddress(ip, 4, port);
    return a;
}

// A server message: header with the request's transaction id, then the attributes given.
struct Message {
    Bytes bytes;
    // Bytes 8 to 19 of the request are its transaction id, so `request` must hold at least 20
    // bytes. The length field starts as zero and is right only once Done() has run.
    Message(uint16_t type, const Bytes& request)
    {
        bytes = {uint8_t(type >> 8), uint8_t(type), 0, 0, 0x21, 0x12, 0xA4, 0x42};
        bytes.insert(bytes.end(), request.begin() + 8, request.begin() + 20);
    }
    // The length field counts the value without its padding, and zeros then fill up to a multiple
    // of four. Five bytes of text give (4 - 5 % 4) % 4 = 3 zeros; a value of four bytes gets none,
    // thanks to the outer % 4.
    Message& Attribute(uint16_t type, const Bytes& value)
    {
        bytes.push_back(uint8_t(type >> 8));
        bytes.push_back(uint8_t(type));
        bytes.push_back(uint8_t(value.size() >> 8));
        bytes.push_back(uint8_t(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        bytes.resize(bytes.size() + (4 - value.size() % 4) % 4, 0);
        return *this;
    }
    Message& Text(uint16_t type, const std::string& text) { return Attribute(type, Bytes(text.begin(), text.end())); }
    Message& Lifetime(uint32_t s) { return Attribute(0x000D, {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)}); }
    // The code travels as its hundreds and the rest: 401 becomes the bytes 4 and 1, 486 becomes 4
    // and 86.
    Message& Error(int code) { return Attribute(0x0009, {0, 0, uint8_t(code / 100), uint8_t(code % 100)}); }
    // An XOR-mapped IPv4 address of this message's transaction.
    Message& Xor(uint16_t type, const uint8_t ip[4], uint16_t port)
    {
        // The port is masked with the top half of the magic cookie and the address with all four
        // of its bytes. Port 50000 is 0xC350 and goes out as 0xE242; a leading 127 goes out as
        // 0x5E.
        const uint16_t x = port ^ 0x2112;
        return Attribute(type, {0, 1, uint8_t(x >> 8), uint8_t(x), uint8_t(ip[0] ^ 0x21), uint8_t(ip[1] ^ 0x12),
                                uint8_t(ip[2] ^ 0xA4), uint8_t(ip[3] ^ 0x42)});
    }
    // MESSAGE-INTEGRITY with this key, over what is there so far.
    Message& Sign(const Bytes& key)
    {
        Bytes copy = Done().bytes;
        // The signed header must already count the integrity attribute, 4 bytes of header and 20
        // of MAC, although it is not there yet. A message holding only a LIFETIME has 28 bytes, so
        // the length signed is 28 - 20 + 24 = 32. Only the copy gets this value; Done() has to
        // follow Sign() to put the same number into the real header.
        const size_t n = copy.size() - 20 + 24;
        copy[2] = uint8_t(n >> 8);
        copy[3] = uint8_t(n);
        uint8_t mac[20];
        unsigned int length = 0;
        HMAC(EVP_sha1(), key.data(), int(key.size()), copy.data(), copy.size(), mac, &length);
        return Attribute(0x0008, Bytes(mac, mac + 20));
    }
    // The length leaves out the 20-byte header. It is computed afresh from the current size, so
    // calling it again after more attributes is fine, but an attribute added after the last call
    // is not counted.
    Message& Done()
    {
        const size_t n = bytes.size() - 20;
        bytes[2] = uint8_t(n >> 8);
        bytes[3] = uint8_t(n);
        return *this;
    }
};

// Finds an attribute of a message; its value, or empty with `found` false.
Bytes AttributeOf(const Bytes& m, uint16_t type, bool* found = nullptr)
{
    size_t p = 20;
    while (p + 4 <= m.size()) {
        const uint16_t t = At16(m, p), n = At16(m, p + 2);
        if (t == type) {
            if (found) *found = true;
            return Bytes(m.begin() + long(p + 4), m.begin() + long(p + 4 + n));
        }
        // Steps over the 4-byte attribute header and the value rounded up to four: a length of 5
        // moves on by 4 + 8 = 12. Without the rounding, the next header would be read out of the
        // padding.
        p += 4 + ((n + 3u) & ~3u);
    }
    if (found) *found = false;
    return {};
}

// Each test gets a fresh client on an endpoint whose clock moves only through Advance(). The
// client calls back into `recorder`, so both it and `endpoint` must outlive the client; as members
// they are destroyed only after TearDown() has run.
struct TurnTest : ::testing::Test {
    rtmfptest::Endpoint endpoint{false};
    Recorder recorder;
    RtmfpTurnClient* client = nullptr;
    RtmfpAddress server = Loopback(3478);
    // Milliseconds, and the same value as the platform's fixedNow. A test that set one without the
    // other would make later calls to Advance() jump.
    uint64_t now = 1000000;

    void SetUp() override
    {
        endpoint.platform.fixedNow = now;
        client = new RtmfpTurnClient(endpoint.instance, &recorder, nullptr);
    }
    void TearDown() override
    {
        // Closing may still send the release of an allocation through the recorder, so it comes
        // before the reference is given up. For a test that closed the client itself this is a
        // second Close().
        client->Close();
        client->Release();
    }
    // Moves the clock and runs what fell due.
    void Advance(uint64_t ms)
    {
        // The clock is set before the timers run, so a timer due exactly at the new time fires.
        // Advance(0) therefore runs what is due right now, which is how the tests get the first
        // request out after Start().
        now += ms;
        endpoint.platform.fixedNow = now;
        endpoint.instance->RunTimers();
    }
    void Feed(const Message& m) { client->OnDatagram(m.bytes.data(), uint32_t(m.bytes.size()), server); }
    void Allocate(uint32_t lifetime = 600)
    {
        ASSERT_TRUE(client->Start(&server, RtmfpAddress::kFamilyIPv4));
        Advance(0);
        ASSERT_FALSE(recorder.sent.empty());
        const uint8_t relay[4] = {127, 0, 0, 1};
        Feed(Message(0x0103, recorder.sent.back()).Xor(0x0016, relay, 50000).Lifetime(lifetime).Done());
        ASSERT_TRUE(client->IsAllocated());
    }
};

TEST_F(TurnTest, TransactionIdRepeatsTheCountersTopBytesAndTheCounterGrowsPerRequest)
{
    client->SetTransactionCounter(0x0102030405060708ull);
    uint8_t id[12];
    // The id has 12 bytes and the counter 8: the counter's top four bytes come first, then all
    // eight of them, high byte first. The request below must carry the id of the counter as it was
    // set, and the counter goes up by one only afterwards.
    RtmfpTurnClient::TransactionId(client->TransactionCounter(), id);
    EXPECT_EQ(Bytes({1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}), Bytes(id, id + 12));
    ASSERT_TRUE(client->Start(&server, RtmfpAddress::kFamilyIPv4));
    Advance(0);
    ASSERT_EQ(1u, recorder.sent.size());
    EXPECT_EQ(Bytes({1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}), Bytes(recorder.sent[0].begin() + 8, recorder.sent[0].begin() + 20));
    EXPECT_EQ(0x0102030405060709ull, client->TransactionCounter());
    EXPECT_TRUE(recorder.sentTo.Equals(&server));
}

TEST_F(TurnTest, AllocateRequestsCarryTransportFamilyAndSoftware)
{
    ASSERT_TRUE(client->Start(&server, RtmfpAddress::kFamilyIPv4));
    Advance(0);
    ASSERT_EQ(1u, recorder.sent.size());
    const Bytes& v4 = recorder.sent[0];
    // 20 bytes of header and one 8-byte attribute. For IPv4 no address family attribute is sent;
    // the only one is the requested transport, with 17, the protocol number of UDP.
    ASSERT_EQ(28u, v4.size());
    EXPECT_EQ(0x0003, At16(v4, 0));
    EXPECT_EQ(8, At16(v4, 2));
    EXPECT_EQ(Bytes({0x21, 0x12, 0xA4, 0x42}), Bytes(v4.begin() + 4, v4.begin() + 8));
    EXPECT_EQ(Bytes({0x00, 0x19, 0, 4, 17, 0, 0, 0}), Bytes(v4.begin() + 20, v4.end()));

    ASSERT_TRUE(client->SetSoftware("hello"));
    // A second Start() without a Close() is allowed and asks anew under the changed settings.
    ASSERT_TRUE(client->Start(&server, RtmfpAddress::kFamilyIPv6));
    Advance(0);
    ASSERT_EQ(2u, recorder.sent.size());
    const Bytes& v6 = recorder.sent[1];
    // Header, transport (8), address family (8, value 2 for IPv6) and software: 4 bytes of header,
    // 5 of text and 3 of padding make the 12.
    ASSERT_EQ(20u + 8 + 8 + 12, v6.size());
    EXPECT_EQ(Bytes({0x00, 0x17, 0, 4, 2, 0, 0, 0}), Bytes(v6.begin() + 28, v6.begin() + 36));
    EXPECT_EQ(Bytes({0x80, 0x22, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0}), Bytes(v6.begin() + 36, v6.end()));

    // 1024 characters is the longest software name taken. Below it, an unknown family and an unset
    // server address make Start() fail, while a null server pointer is accepted.
    EXPECT_FALSE(client->SetSoftware(std::string(1025, 'x').c_str()));
    EXPECT_TRUE(client->SetSoftware(std::string(1024, 'x').c_str()));
    EXPECT_FALSE(client->Start(&server, 7));
    RtmfpAddress none;
    EXPECT_FALSE(client->Start(&none, RtmfpAddress::kFamilyIPv4));
    EXPECT_TRUE(client->Start(nullptr, RtmfpAddress::kFamilyIPv4));
}

TEST_F(TurnTest, UnansweredAndRefusedRequestsRepeatEveryFiveSecondsUntilTheGiveUp)
{
    ASSERT_TRUE(client->Start(&server, RtmfpAddress::kFamilyIPv4));
    Advance(0);
    // An error response changes nothing.
    Feed(Message(0x0113, recorder.sent.back()).Error(486).Done());
    // Requests go at 0, 5000, up to 35000 ms, so the loop ends with eight sent. The refusal fed
    // above neither brings a retry forward nor delays one. Each repeat must use a new transaction
    // id.
    for (int i = 1; i <= 7; ++i) {
        Advance(4999);
        EXPECT_EQ(size_t(i), recorder.sent.size());
        Advance(1);
        EXPECT_EQ(size_t(i + 1), recorder.sent.size());
        EXPECT_NE(Bytes(recorder.sent[i - 1].begin() + 8, recorder.sent[i - 1].begin() + 20),
                  Bytes(recorder.sent[i].begin() + 8, recorder.sent[i].begin() + 20));
    }
    EXPECT_EQ(0, recorder.failed);
    // The give-up comes 39000 ms after the first request, 4 seconds after the eighth and before a
    // ninth would be due at 40000. The clock stands at 35000 here, so 3999 ms more must still be
    // quiet.
    Advance(39000 - 35000 - 1);
    EXPECT_EQ(0, recorder.failed);
    Advance(1);
    EXPECT_EQ(1, recorder.failed);
    EXPECT_FALSE(client->IsAllocated());
    const size_t after = recorder.sent.size();
    Advance(60000);
    EXPECT_EQ(after, recorder.sent.size()) << "idle after the give-up";
}

TEST_F(TurnTest, OnlyTheLatestRequestsAnswerCounts)
{
    ASSERT_TRUE(client->Start(&server, RtmfpAddress::kFamilyIPv4));
    Advance(0);
    Advance(5000);
    ASSERT_EQ(2u, recorder.sent.size());
    const uint8_t relay[4] = {10, 1, 2, 3};
    // The answer is complete and well formed, but it carries the first request's id, which the
    // retry has replaced.
    Feed(Message(0x0103, recorder.sent[0]).Xor(0x0016, relay, 4000).Lifetime(600).Done());
    EXPECT_FALSE(client->IsAllocated());
    Feed(Message(0x0103, recorder.sent[1]).Xor(0x0016, relay, 4000).Lifetime(600).Done());
    EXPECT_TRUE(client->IsAllocated());
    EXPECT_EQ(1, recorder.allocated);
    RtmfpAddress relayed;
    ASSERT_TRUE(client->GetRelayedAddress(&relayed));
    char text[RtmfpAddress::kMaxTextLength];
    relayed.ToText(text, false);
    EXPECT_STREQ("10.1.2.3:4000", text);
}

TEST_F(TurnTest, RefreshGoesAtSevenEighthsOfTheLifetimePlusOneSecond)
{
    struct Case {
        int64_t lifetime; // -1: no LIFETIME attribute
        uint64_t due;
    };
    // 600 s gives 525 + 1 = 526 s. 86400 s gives 3151 s, which is 3600 * 7 / 8 + 1: lifetimes
    // count as one hour at the most. With no LIFETIME the value is taken as 0, and only the one
    // second remains.
    for (const Case c : {Case{600, 526000}, Case{86400, 3151000}, Case{-1, 1000}}) {
        SCOPED_TRACE(c.lifetime);
        // The client is reused from case to case, having given up at the end of the one before, so
        // the counts below must start from zero.
        recorder.sent.clear();
        ASSERT_TRUE(client->Start(&server, RtmfpAddress::kFamilyIPv4));
        Advance(0);
        ASSERT_EQ(1u, recorder.sent.size());
        // This success carries no relayed address, and the client still counts as allocated.
        Message ok(0x0103, recorder.sent.back());
        if (c.lifetime >= 0) ok.Lifetime(uint32_t(c.lifetime));
        Feed(ok.Done());
        ASSERT_TRUE(client->IsAllocated());
        Advance(c.due - 1);
        EXPECT_EQ(1u, recorder.sent.size());
        Advance(1);
        ASSERT_EQ(2u, recorder.sent.size());
        EXPECT_EQ(0x0004, At16(recorder.sent[1], 0));
        EXPECT_EQ(0, At16(recorder.sent[1], 2)) << "a refresh without attributes";
        // Answered, the next one waits for the lifetime again; unanswered, it gives up.
        Feed(Message(0x0104, recorder.sent[1]).Lifetime(600).Done());
        Advance(525999);
        EXPECT_EQ(2u, recorder.sent.size());
        Advance(1);
        EXPECT_EQ(3u, recorder.sent.size());
        const int failed = recorder.failed;
        // Measured from the third request, the unanswered refresh. Its give-up takes as long as
        // that of the first allocation and ends the allocation, so there is no relayed address to
        // ask for any more.
        Advance(39000);
        EXPECT_EQ(failed + 1, recorder.failed);
        EXPECT_FALSE(client->GetRelayedAddress(nullptr));
    }
}

TEST_F(TurnTest, StartAgainAndCloseReleaseTheAllocationOnce)
{
    Allocate();
    recorder.sent.clear();
    client->Close();
    ASSERT_EQ(1u, recorder.sent.size());
    EXPECT_EQ(0x0004, At16(recorder.sent[0], 0));
    bool found = false;
    // A refresh with lifetime 0 is how TURN gives an allocation back. AttributeOf() also returns
    // an empty value for a missing attribute, hence the separate check of `found`.
    EXPECT_EQ(Bytes({0, 0, 0, 0}), AttributeOf(recorder.sent[0], 0x000D, &found));
    EXPECT_TRUE(found);
    EXPECT_FALSE(client->Start(&server, RtmfpAddress::kFamilyIPv4)) << "closed for good";
    // Long enough for many retries at five seconds each: the release goes out once and is not
    // repeated.
    Advance(100000);
    EXPECT_EQ(1u, recorder.sent.size());
    const uint8_t relay[4] = {1, 2, 3, 4};
    Feed(Message(0x0017, recorder.sent[0]).Xor(0x0012, relay, 9).Text(0x0013, "x").Done());
    EXPECT_TRUE(recorder.received.empty()) << "a closed client passes nothing on";
}

TEST_F(TurnTest, SendIndicationsFollowAPermissionAndDataIndicationsArePassedOn)
{
    const uint8_t peerIp[4] = {192, 0, 2, 7};
    RtmfpAddress peer;
    peer.SetAddress(peerIp, 4, 1935);
    EXPECT_FALSE(client->SendTo(reinterpret_cast<const uint8_t*>("abc"), 3, peer)) << "not allocated";
    Allocate();
    recorder.sent.clear();
    ASSERT_TRUE(client->SendTo(reinterpret_cast<const uint8_t*>("abc"), 3, peer));
    // One call sends two messages: the permission request (0x0008) and, without waiting for its
    // answer, the Send indication (0x0016).
    ASSERT_EQ(2u, recorder.sent.size());
    EXPECT_EQ(0x0008, At16(recorder.sent[0], 0));
    const Bytes& send = recorder.sent[1];
    EXPECT_EQ(0x0016, At16(send, 0));
    bool found = false;
    const Bytes xorPeer = AttributeOf(send, 0x0012, &found);
    ASSERT_TRUE(found);
    // The shift binds tighter than the XOR. 1935 is 0x078F, so the port bytes are 0x07 ^ 0x21 =
    // 0x26 and 0x8F ^ 0x12 = 0x9D.
    EXPECT_EQ(Bytes({0, 1, 1935 >> 8 ^ 0x21, (1935 & 0xFF) ^ 0x12, 192 ^ 0x21, 0 ^ 0x12, 2 ^ 0xA4, 7 ^ 0x42}), xorPeer);
    EXPECT_EQ(Bytes({'a', 'b', 'c'}), AttributeOf(send, 0x0013));
    EXPECT_EQ(Bytes({0x00, 0x13, 0, 3, 'a', 'b', 'c', 0}), Bytes(send.end() - 8, send.end()));
    // The permission is asked for once while it is pending, and not again once granted.
    ASSERT_TRUE(client->SendTo(reinterpret_cast<const uint8_t*>("d"), 1, peer));
    // Only the indication is added, since the permission request is still unanswered.
    EXPECT_EQ(3u, recorder.sent.size());
    Feed(Message(0x0108, recorder.sent[0]).Done());
    Advance(3000);
    // A null pointer is fine with length 0 and still sends an indication; with any other length it
    // is refused below.
    ASSERT_TRUE(client->SendTo(nullptr, 0, peer));
    EXPECT_EQ(4u, recorder.sent.size());
    EXPECT_EQ(0x0016, At16(recorder.sent[3], 0));
    EXPECT_FALSE(client->SendTo(nullptr, 1, peer));
    // 65533 fits a 16-bit attribute length, but the whole message does not: padded to 65536, plus
    // 4 bytes of header and 12 for the peer address, it comes to 65552, above 65535.
    Bytes big(65533);
    EXPECT_FALSE(client->SendTo(big.data(), uint32_t(big.size()), peer));
    EXPECT_FALSE(client->SendTo(big.data(), 3, RtmfpAddress()));

    // A Data indication answers no request; the earlier message only lends its 20 bytes for the
    // id.
    Feed(Message(0x0017, recorder.sent[0]).Xor(0x0012, peerIp, 1935).Text(0x0013, "reply").Done());
    ASSERT_EQ(1u, recorder.received.size());
    EXPECT_EQ(Bytes({'r', 'e', 'p', 'l', 'y'}), recorder.received[0]);
    EXPECT_TRUE(recorder.receivedFrom.Equals(&peer));
    // Not STUN (an RTMFP packet from the server's address): passed on as it came.
    const Bytes raw = {0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // STUN messages begin with two zero bits, which 0x80 does not have. At 21 bytes the packet is
    // long enough for a STUN header, so its length is not what tells it apart.
    client->OnDatagram(raw.data(), uint32_t(raw.size()), server);
    ASSERT_EQ(2u, recorder.received.size());
    EXPECT_EQ(raw, recorder.received[1]);
}

// A host that closes the client and lets go of it from inside its first send after `letGo`
// is set (the timers hold the client only until it closes).
struct LettingGo : Recorder {
    void SendToServer(RtmfpTurnClient* c, void* context, const uint8_t* bytes, uint32_t length,
                      const RtmfpAddress& to) override
    {
        Recorder::SendToServer(c, context, bytes, length, to);
        if (letGo && held) {
            RtmfpTurnClient* last = held;
            // Cleared before Close(), because closing sends the release of the allocation and so
            // enters this method again. With `held` still set, the nested call would close and
            // release the client a second time.
            held = nullptr;
            last->Close();
            last->Release();
        }
    }
    RtmfpTurnClient* held = nullptr;
    bool letGo = false;
};

TEST(RtmfpTurnLifetimeTest, TheHostMayDropTheClientWhileItSendsThePermissionRequest)
{
    rtmfptest::Endpoint endpoint{false};
    endpoint.platform.fixedNow = 1000000;
    LettingGo host;
    host.held = new RtmfpTurnClient(endpoint.instance, &host, nullptr);
    // A plain pointer that holds no reference; the one from `new` belongs to host.held. After the
    // SendTo() below, the client may be gone and must not be touched through it.
    RtmfpTurnClient* client = host.held;
    RtmfpAddress server = Loopback(3478);
    ASSERT_TRUE(client->Start(&server, RtmfpAddress::kFamilyIPv4));
    endpoint.instance->RunTimers();
    ASSERT_EQ(1u, host.sent.size());
    const uint8_t relay[4] = {127, 0, 0, 1};
    Message granted(0x0103, host.sent.back());
    granted.Xor(0x0016, relay, 50000).Lifetime(600);
    const Bytes answer = granted.Done().bytes;
    client->OnDatagram(answer.data(), uint32_t(answer.size()), server);
    ASSERT_TRUE(client->IsAllocated());
    host.sent.clear();
    const uint8_t peerIp[4] = {192, 0, 2, 7};
    RtmfpAddress peer;
    peer.SetAddress(peerIp, 4, 1935);
    // Set only after the allocation, so that the first send to trigger it is the permission
    // request inside SendTo().
    host.letGo = true;
    // The permission request goes first and the host lets go: the release of the allocation
    // follows, and no indication after it.
    EXPECT_FALSE(client->SendTo(reinterpret_cast<const uint8_t*>("abc"), 3, peer));
    EXPECT_EQ(nullptr, host.held);
    ASSERT_EQ(2u, host.sent.size());
    EXPECT_EQ(0x0008, At16(host.sent[0], 0));
    EXPECT_EQ(0x0004, At16(host.sent[1], 0));
}

TEST_F(TurnTest, MalformedServerMessagesAreIgnored)
{
    ASSERT_TRUE(client->Start(&server, RtmfpAddress::kFamilyIPv4));
    Advance(0);
    const Bytes request = recorder.sent.back();
    const uint8_t relay[4] = {1, 2, 3, 4};
    // The layout the offsets below rely on: header 0 to 19, the address attribute from 20 with its
    // length in 22 and 23, its family in 25, and LIFETIME from 32 to 39.
    Bytes good = Message(0x0103, request).Xor(0x0016, relay, 5).Lifetime(600).Done().bytes;
    std::vector<Bytes> bad;
    bad.push_back(Bytes(good.begin(), good.end() - 4)); // shorter than its length says
    Bytes longAttr = good;
    longAttr[23] = 0xF0; // an attribute past the end
    bad.push_back(longAttr);
    Bytes family = good;
    family[25] = 3; // neither IPv4 nor IPv6
    bad.push_back(family);
    Bytes cut = good;
    // Rounded up, 6 still steps over 8 bytes, so LIFETIME is found in its place and only the
    // address is wrong.
    cut[23] = 6; // an IPv4 address of the wrong length
    bad.push_back(cut);
    // A success type that also carries an error code is refused, though its address is well
    // formed.
    bad.push_back(Message(0x0103, request).Error(400).Xor(0x0016, relay, 5).Done().bytes);
    Bytes cookie = good;
    cookie[4] ^= 1;
    bad.push_back(cookie);
    // Every cut inside the header, from the empty datagram to 19 bytes.
    for (size_t n = 0; n < 20; ++n) bad.push_back(Bytes(good.begin(), good.begin() + long(n)));
    for (const Bytes& b : bad) {
        client->OnDatagram(b.data(), uint32_t(b.size()), server);
        EXPECT_FALSE(client->IsAllocated());
    }
    // The untouched message is still accepted, so none of the bad ones used up the pending
    // request, although most carried its id.
    client->OnDatagram(good.data(), uint32_t(good.size()), server);
    EXPECT_TRUE(client->IsAllocated());
}

// MD5(user ":" realm ":" password), the long-term key.
Bytes LongTermKey(const std::string& text)
{
    uint8_t digest[16];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    return Bytes(digest, digest + n);
}

TEST_F(TurnTest, TheCredentialChallengeIsAnsweredWithASignedRequest)
{
    client->SetCredentials("alice", "secret");
    ASSERT_TRUE(client->Start(&server, RtmfpAddress::kFamilyIPv4));
    Advance(0);
    ASSERT_EQ(1u, recorder.sent.size());
    EXPECT_FALSE(AttributeOf(recorder.sent[0], 0x0006).size()) << "no user name before the challenge";
    Feed(Message(0x0113, recorder.sent[0]).Error(401).Text(0x0014, "example.org").Text(0x0015, "n1").Done());
    ASSERT_EQ(2u, recorder.sent.size()) << "asked again at once";
    // Refers into recorder.sent, so it is good only until another send makes the vector grow.
    const Bytes& signedRequest = recorder.sent[1];
    EXPECT_EQ(Bytes({'a', 'l', 'i', 'c', 'e'}), AttributeOf(signedRequest, 0x0006));
    EXPECT_EQ(Bytes({'n', '1'}), AttributeOf(signedRequest, 0x0015));
    const Bytes key = LongTermKey("alice:example.org:secret");
    // The integrity, recomputed independently over the message before it.
    bool found = false;
    const Bytes mac = AttributeOf(signedRequest, 0x0008, &found);
    ASSERT_TRUE(found);
    // The integrity is the last attribute, 4 + 20 bytes. The header's length already counts it, as
    // the signature requires, so the bytes before it can be hashed unchanged.
    Bytes before(signedRequest.begin(), signedRequest.end() - 24);
    uint8_t expected[20];
    unsigned int n = 0;
    HMAC(EVP_sha1(), key.data(), int(key.size()), before.data(), before.size(), expected, &n);
    EXPECT_EQ(Bytes(expected, expected + 20), mac);
    const std::string all(signedRequest.begin(), signedRequest.end());
    EXPECT_EQ(std::string::npos, all.find("secret")) << "the password is never sent";

    // A success without the server's integrity, or with a wrong one, is not taken.
    Feed(Message(0x0103, signedRequest).Lifetime(600).Done());
    EXPECT_FALSE(client->IsAllocated());
    Feed(Message(0x0103, signedRequest).Lifetime(600).Sign(LongTermKey("alice:example.org:other")).Done());
    EXPECT_FALSE(client->IsAllocated());
    // Same request and same id as the two refused answers: an answer that fails the check must
    // leave the request open for the right one.
    Feed(Message(0x0103, signedRequest).Lifetime(600).Sign(key).Done());
    EXPECT_TRUE(client->IsAllocated());
}

TEST_F(TurnTest, WrongCredentialsEndInTheGiveUpWithoutAStormOfRequests)
{
    client->SetCredentials("alice", "wrong");
    ASSERT_TRUE(client->Start(&server, RtmfpAddress::kFamilyIPv4));
    Advance(0);
    Feed(Message(0x0113, recorder.sent.back()).Error(401).Text(0x0014, "r").Text(0x0015, "n1").Done());
    ASSERT_EQ(2u, recorder.sent.size());
    Feed(Message(0x0113, recorder.sent.back()).Error(401).Text(0x0014, "r").Text(0x0015, "n1").Done());
    EXPECT_EQ(2u, recorder.sent.size()) << "refused with the nonce it signed with: no new request at once";
    // A stale nonce gets one signed request with the new nonce.
    Feed(Message(0x0113, recorder.sent.back()).Error(438).Text(0x0014, "r").Text(0x0015, "n2").Done());
    ASSERT_EQ(3u, recorder.sent.size());
    EXPECT_EQ(Bytes({'n', '2'}), AttributeOf(recorder.sent.back(), 0x0015));
    // The clock has stood still since the first request, so this is the whole time to the give-up.
    Advance(39000);
    EXPECT_EQ(1, recorder.failed);
}

} // namespace turnclienttest
