// RTMFP instances: the packet builder and reader through the receive path, malformed datagrams,
// and two instances of ours opening a session over loopback UDP.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpInterface.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSessionCrypto.h"
#include "kestrel/net/rtmfp/RtmfpStartupSession.h"
#include "kestrel/net/tests/RtmfpTestPlatform.h"
#include "kestrel/net/tests/RtmfpTestSupport.h"

using namespace rtmfptest;

namespace {

// A datagram to session `id` under the handshake key: plain packet in, scrambled datagram out.
std::vector<uint8_t> Datagram(RtmfpCryptoAdapter* adapter, std::vector<uint8_t> plain, uint32_t id = 0)
{
    // The length is taken before the buffer grows, so the 16 spare bytes added next are room to
    // work in and not part of the packet length handed to EncryptPacket.
    size_t n = plain.size();
    plain.resize(n + 16);
    // The first four bytes stay free for the scrambled session id; the ciphertext starts at offset
    // 4. The extra 72 bytes are slack, and the vector is cut to the real size once the encrypted
    // length is known.
    std::vector<uint8_t> out(4 + n + 64 + 8, 0);
    uint32_t length = 0;
    EXPECT_TRUE(adapter->EncryptPacket(nullptr, plain.data(), static_cast<uint32_t>(n), out.data() + 4, &length));
    out.resize(4 + length);
    // The two words after the id are read from a zero-filled copy of 12 bytes, so a result shorter
    // than that scrambles with zeros and does not read past the end of the vector.
    std::vector<uint8_t> head(12, 0);
    std::memcpy(head.data(), out.data(), out.size() < 12 ? out.size() : 12);
    // The id goes low byte first, each byte xored with the matching bytes of the next two words.
    // With id 77, byte 0 is 77 ^ head[4] ^ head[8] and bytes 1 to 3 are the plain xor of the two
    // words. This has to follow encryption, since it is mixed with ciphertext.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(id >> (8 * i)) ^ head[4 + i] ^ head[8 + i];
    return out;
}

// A startup packet holding the given chunks.
std::vector<uint8_t> StartupPlain(const std::vector<uint8_t>& chunks)
{
    // 0x0B is startup mode (low bits 3) with the timestamp flag (8); 0x1234 is the timestamp. The
    // first chunk therefore starts at offset 3, which the tests rely on when they index into a
    // decrypted packet.
    std::vector<uint8_t> p = {0x0B, 0x12, 0x34};
    p.insert(p.end(), chunks.begin(), chunks.end());
    return p;
}

// Puts the three-byte chunk header in front of a body: the type, then the length as 16 bits, high
// byte first. A body of 300 bytes gives 01 2c. The length leaves out the header itself.
std::vector<uint8_t> Chunk(uint8_t type, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> c = {type, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

std::vector<uint8_t> IHello(const std::vector<uint8_t>& discriminator, const std::vector<uint8_t>& tag)
{
    // The discriminator's length is written as a single byte, which is a valid VLU only below 128.
    // The tag gets no length of its own: it runs to the end of the chunk.
    std::vector<uint8_t> body = {static_cast<uint8_t>(discriminator.size())};
    body.insert(body.end(), discriminator.begin(), discriminator.end());
    body.insert(body.end(), tag.begin(), tag.end());
    return Chunk(0x30, body);
}

RtmfpAddress Loopback(uint16_t port)
{
    RtmfpAddress a;
    uint8_t lo[4] = {127, 0, 0, 1};
    a.SetAddress(lo, 4, port);
    return a;
}

// Decrypts a datagram the endpoint sent under the handshake key into its plain packet.
std::vector<uint8_t> Plain(RtmfpCryptoAdapter* adapter, const std::vector<uint8_t>& datagram)
{
    // The id word is skipped and the rest decrypted without a session. An empty vector stands for
    // a datagram too short or refused by DecryptPacket, so callers check the size before indexing.
    // What comes back can hold padding after the last chunk.
    std::vector<uint8_t> out(datagram.size() + 16);
    uint32_t length = 0;
    if (datagram.size() < 4 ||
        !adapter->DecryptPacket(nullptr, datagram.data() + 4, static_cast<uint32_t>(datagram.size() - 4), out.data(),
                                &length))
        return {};
    out.resize(length);
    return out;
}

TEST(RtmfpInstanceTest, AnIHelloIsAnsweredWithAnRHelloThatEchoesTheTag)
{
    Endpoint b(false);
    std::vector<uint8_t> tag(16, 0xAB);
    // The IHello carries b's own peer id, so b is the endpoint it asks for and answers by itself.
    std::vector<uint8_t> d0 = Datagram(b.adapter, StartupPlain(IHello(b.PeerIdOption(), tag)));
    b.instance->ReceiveDatagram(d0.data(), static_cast<uint32_t>(d0.size()), Loopback(4000), b.platform.interfaceId);
    b.platform.SendAll(b.instance);
    ASSERT_EQ(1u, b.platform.sent.size());
    const std::vector<uint8_t>& d = b.platform.sent[0];
    // Sent to session 0: the scrambled id is the xor of the next two words.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d[i], d[4 + i] ^ d[8 + i]);
    std::vector<uint8_t> p = Plain(b.adapter, d);
    // Three bytes of flags and timestamp, then three of chunk header: the least that the fixed
    // offsets below may read.
    ASSERT_GE(p.size(), 3u + 3u);
    EXPECT_EQ(0x0B, p[0]); // startup mode with a timestamp
    EXPECT_EQ(0x70, p[3]); // RHello
    uint32_t length = uint32_t(p[4] << 8 | p[5]);
    // The chunk may end before the packet does, because padding can follow it; hence no test for
    // equality.
    ASSERT_LE(6u + length, p.size());
    // The RHello body starts at offset 6: one length byte, 16 bytes of tag (7 to 22), the cookie's
    // length at 23, 64 bytes of cookie (24 to 87), and the certificate from 88 to the end of the
    // chunk.
    EXPECT_EQ(16, p[6]);
    EXPECT_EQ(Hex(tag), Hex(p.data() + 7, 16));
    EXPECT_EQ(64, p[23]); // the cookie's length
    RtmfpBuffer cert;
    b.adapter->GetOwnCertificate(cert);
    // The certificate has no length field, so its size is what the chunk has left: length minus
    // 82, that is 1 + 16 + 1 + 64 bytes for tag and cookie with their lengths.
    EXPECT_EQ(Hex(cert.Data(), cert.Length()), Hex(p.data() + 24 + 64, length - (24 + 64 - 6)));
}

TEST(RtmfpInstanceTest, MalformedDatagramsAreDroppedQuietly)
{
    Endpoint b(false);
    std::vector<uint8_t> tag(16, 1);
    std::vector<uint8_t> epd = b.PeerIdOption();
    std::vector<uint8_t> hello = IHello(epd, tag);
    std::vector<uint8_t> good = Datagram(b.adapter, StartupPlain(hello));
    std::vector<uint8_t> flipped = good;
    // Byte 6 is ciphertext and also one of the bytes the session id is scrambled with, so the id
    // now unscrambles to 0x00100000 where it was 0.
    flipped[6] ^= 0x10;
    std::vector<uint8_t> pastEnd = hello;
    pastEnd[2] += 40; // the chunk claims more than the packet holds
    std::vector<uint8_t> vluPast = hello;
    vluPast[3] = 0x7F; // a discriminator longer than the chunk
    std::vector<uint8_t> hugeVlu = Chunk(0x30, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2});
    // The body of an IIKeying begins with a four-byte session id, so three bytes end inside the
    // first field.
    std::vector<uint8_t> iikeyingShort = Chunk(0x38, {1, 0, 0});
    // Here the id field is complete but zero, the id that startup packets are addressed to, so it
    // can't name the sender's session.
    std::vector<uint8_t> iikeyingZeroId = Chunk(0x38, {0, 0, 0, 0, 0, 0, 0, 0});
    // The 16-byte tag echo is whole; the address entry after it stops two bytes past its flag
    // byte.
    std::vector<uint8_t> redirectCut = Chunk(0x71, {16, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x80, 1, 2});
    std::vector<uint8_t> unknown = Chunk(0x99, {1, 2, 3});
    // The entries go from damage outside the encryption (too few bytes, a changed or missing
    // block) to packets that decrypt well but hold bad headers or chunks. The cut at 20 bytes
    // keeps the id word and one 16-byte block. The last two entries are well formed but sent to an
    // unknown session id or in a mode that session 0 does not take.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"three bytes", {1, 2, 3}},
        {"four bytes", {0, 0, 0, 0}},
        {"eleven bytes", std::vector<uint8_t>(11, 7)},
        {"a ciphertext byte changed", flipped},
        {"cut after a block", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"chunk past the packet", Datagram(b.adapter, StartupPlain(pastEnd))},
        {"discriminator past the chunk", Datagram(b.adapter, StartupPlain(vluPast))},
        {"a VLU past 64 bits", Datagram(b.adapter, StartupPlain(hugeVlu))},
        {"IIKeying of three bytes", Datagram(b.adapter, StartupPlain(iikeyingShort))},
        {"IIKeying with session id 0", Datagram(b.adapter, StartupPlain(iikeyingZeroId))},
        {"Redirect with a cut address", Datagram(b.adapter, StartupPlain(redirectCut))},
        {"unknown chunk types", Datagram(b.adapter, StartupPlain(unknown))},
        {"header cut: timestamp flag, no timestamp", Datagram(b.adapter, {0x0B, 0x12})},
        {"header cut: echo flag, no echo", Datagram(b.adapter, {0x0F, 0x12, 0x34, 0x56})},
        {"a session id that names nothing", Datagram(b.adapter, StartupPlain(hello), 77)},
        {"a session mode, not startup", Datagram(b.adapter, {0x09, 0x12, 0x34, 0x30, 0x00, 0x00})},
    };
    // All cases go to the same instance one after another, so state left behind by one would show
    // in a later one. Each must cause no reply and leave no session; the list of sent datagrams is
    // cleared so that one failing case does not fail the rest.
    for (const Case& c : cases) {
        b.instance->ReceiveDatagram(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), Loopback(4000),
                                    b.platform.interfaceId);
        b.platform.Pump(b.instance);
        EXPECT_TRUE(b.platform.sent.empty()) << c.what;
        EXPECT_EQ(0, b.instance->Sessions().Count()) << c.what;
        b.platform.sent.clear();
    }
    // The instance still answers a good IHello.
    b.instance->ReceiveDatagram(good.data(), static_cast<uint32_t>(good.size()), Loopback(4000), b.platform.interfaceId);
    b.platform.Pump(b.instance);
    EXPECT_EQ(1u, b.platform.sent.size());
}

TEST(RtmfpInstanceTest, AnIHelloForAnotherEndpointGoesToTheListener)
{
    Endpoint b(false), other(false);
    std::vector<uint8_t> tag(16, 2);
    // The handshake key is shared, so b can decrypt this IHello, but the discriminator names the
    // other endpoint. b must then tell its listener and send nothing.
    std::vector<uint8_t> d = Datagram(b.adapter, StartupPlain(IHello(other.PeerIdOption(), tag)));
    b.instance->ReceiveDatagram(d.data(), static_cast<uint32_t>(d.size()), Loopback(4000), b.platform.interfaceId);
    b.platform.Pump(b.instance);
    EXPECT_EQ(1, b.listener.unmatchedIHellos);
    EXPECT_TRUE(b.platform.sent.empty());
    // An RHello with a tag nobody opened goes there too.
    RtmfpBuffer cert;
    b.adapter->GetOwnCertificate(cert);
    // An RHello body built by hand: tag echo, a 64-byte cookie of zeros and a real certificate.
    // With the layout complete, the tag is what fails to match, and b has opened no session that
    // could own it.
    std::vector<uint8_t> body = {16};
    body.insert(body.end(), tag.begin(), tag.end());
    body.push_back(64);
    body.insert(body.end(), 64, 0);
    body.insert(body.end(), cert.Data(), cert.Data() + cert.Length());
    d = Datagram(b.adapter, StartupPlain(Chunk(0x70, body)));
    b.instance->ReceiveDatagram(d.data(), static_cast<uint32_t>(d.size()), Loopback(4000), b.platform.interfaceId);
    EXPECT_EQ(1, b.listener.unmatchedTags);
}

TEST(RtmfpInstanceTest, TimersShutdownAndKeepaliveSettings)
{
    Endpoint e(false);
    // The seconds tick and the idle probe exist: the wait is at most 5000 ms and at least 0.
    EXPECT_LE(e.instance->TimeUntilNextTimer(true), 5000u);
    e.instance->SetKeepaliveInterval(20000);
    EXPECT_EQ(20000u, e.instance->keepaliveInterval());
    // Zero does not switch the keepalive off: it selects an interval of one hour, 3600000 ms.
    e.instance->SetKeepaliveInterval(0);
    EXPECT_EQ(3600000u, e.instance->keepaliveInterval());
    // Shutdown may be called again without effect: the host gets one closed post, not two. The
    // post is only delivered when the platform is pumped, which is why closed is checked after
    // Pump.
    e.instance->Shutdown();
    e.instance->Shutdown();
    EXPECT_EQ(1, e.platform.closedPosts);
    e.platform.Pump(e.instance);
    EXPECT_TRUE(e.platform.closed);
    // After shutdown the instance hands out no new sessions; callers get null.
    EXPECT_EQ(nullptr, e.instance->NewSession());
    // The last release of an instance never shut down hands its host nothing more to do.
    rtmfptest::TestPlatform host(false);
    rtmfptest::RecordingListener listener;
    rtmfptest::NoMetadata codec;
    // This instance shares e's adapter but has a host of its own, so its closed posts are counted
    // apart from e's.
    RtmfpInstance* other = RtmfpInstance::Create(&host, &listener, e.adapter, &codec);
    other->Release();
    EXPECT_EQ(0, host.closedPosts);
}

TEST(RtmfpInstanceTest, AWaitingHostIsWokenOnlyForAnEarlierTimer)
{
    // Records each call of WakeTimeChanged with the due time it was given, so the test can compare
    // the whole history of wakes and not just the last one.
    struct WakePlatform : rtmfptest::TestPlatform {
        WakePlatform() : rtmfptest::TestPlatform(false) {}
        void WakeTimeChanged(uint64_t due) override { wakes.push_back(due); }
        std::vector<uint64_t> wakes;
    } host;
    // The clock is frozen before the instance is created, so due times are exact: a delay of 300
    // is due at 50300.
    host.fixedNow = 50000;
    rtmfptest::RecordingListener listener;
    rtmfptest::NoMetadata codec;
    auto* adapter = new RtmfpCryptoAdapter(false, nullptr, nullptr);
    RtmfpInstance* in = RtmfpInstance::Create(&host, &listener, adapter, &codec);
    auto nothing = [](RtmfpTimer*, uint64_t, void*) {};
    // The answer sets the wake time the steps below are measured against: 50000 + 1000 = 51000.
    // From here the instance treats its host as waiting.
    EXPECT_EQ(1000u, in->TimeUntilNextTimer(true)); // the seconds tick
    std::vector<RtmfpTimer*> timers;
    // The wakes column is the whole history so far, not what the step adds. 2000 is due at 52000,
    // after 51000, so nothing is sent; 300 is due at 50300 and wakes the host; 400 is due at
    // 50400, later than the new wake time, so the history stays the same.
    struct Step {
        const char* what;
        uint32_t delay;
        std::vector<uint64_t> wakes;
    } steps[] = {
        {"after the wake time", 2000, {}},
        {"before it", 300, {50300}},
        {"after the new wake time", 400, {50300}},
    };
    for (const Step& s : steps) {
        timers.push_back(in->CreateTimer(s.delay, 0, nothing, nullptr, false));
        EXPECT_EQ(s.wakes, host.wakes) << s.what;
    }
    // A host that runs the timers is no longer waiting.
    in->RunTimers();
    // Due at 50100, earlier than the last wake time of 50300, yet no wake is sent: RunTimers ended
    // the wait, and the host is expected to ask for the next time again.
    timers.push_back(in->CreateTimer(100, 0, nothing, nullptr, false));
    EXPECT_EQ(1u, host.wakes.size());
    // CreateTimer gives the caller a reference, so each timer is both cancelled and released, and
    // before the instance it runs on is let go. The adapter was made by the test, which drops its
    // own reference last.
    for (RtmfpTimer* t : timers) {
        t->Cancel();
        t->Release();
    }
    in->Release();
    adapter->Release();
}

TEST(RtmfpPacketBuilderTest, AppendsKeepToTheLimitAndARefusedOneChangesNothing)
{
    Endpoint e(false);
    RtmfpInstance* in = e.instance;
    RtmfpPacketArea& p = in->Packet();
    // Chunks are written after a fixed headroom so that the packet header, whose size depends on
    // the echo, can later be put in front without moving them. The packet's length counts from
    // this point.
    const uint8_t* chunks = p.plain + RtmfpPacketArea::kHeadroom;
    // With no packet open, the builder calls that follow must all refuse and not write into the
    // area.
    p.open = false;
    EXPECT_FALSE(in->BeginChunk(kRtmfpChunkPing));
    EXPECT_FALSE(in->AppendToChunk("a", 1));
    EXPECT_FALSE(in->AppendRaw("a", 1));
    EXPECT_FALSE(in->FinishPacket(nullptr, 1));
    in->BeginPacket(10, false);
    EXPECT_EQ(kRtmfpFlagTimestamp, p.flags);
    ASSERT_TRUE(in->BeginChunk(kRtmfpChunkPing));
    EXPECT_TRUE(in->AppendToChunk("abcd", 4));
    // The header takes 3 bytes and the first append 4, so 7 are used. The refused append must
    // leave those 7 as they were, which the hex check below confirms.
    EXPECT_FALSE(in->AppendToChunk("abcd", 4)); // 11 bytes would pass the limit of 10
    // One more byte would fit, so this refusal is about the null pointer and not the limit.
    EXPECT_FALSE(in->AppendToChunk(nullptr, 1));
    // 300 is 2 * 128 + 44, so the VLU is the two bytes 82 2c. The packet is now 9 bytes long and
    // its chunk body 6, leaving one byte: too little for another three-byte header.
    EXPECT_TRUE(in->AppendVluToChunk(300));
    EXPECT_EQ(6u, in->ChunkBodyLength());
    EXPECT_FALSE(in->BeginChunk(kRtmfpChunkPingReply)); // no room for another header
    EXPECT_EQ("01000661626364822c", Hex(chunks, p.length));
    // A cancelled chunk leaves the ones before it.
    in->BeginPacket(100, false);
    ASSERT_TRUE(in->BeginChunk(kRtmfpChunkPing));
    ASSERT_TRUE(in->AppendToChunk("x", 1));
    ASSERT_TRUE(in->BeginChunk(kRtmfpChunkPingReply));
    ASSERT_TRUE(in->AppendToChunk("yy", 2));
    // Both the header of the Ping Reply and its two body bytes go. The Ping before it keeps its
    // length of 1, and the raw chunk lands right behind it.
    in->CancelChunk();
    EXPECT_TRUE(in->AppendRaw("\x41\x00\x00", 3)); // a chunk that brings its own header
    EXPECT_EQ("01000178410000", Hex(chunks, p.length));
    // A startup packet has its own mode and limit.
    in->BeginPacket(10, true);
    EXPECT_EQ(kRtmfpFlagTimestamp | kRtmfpModeStartup, p.flags);
    EXPECT_EQ(RtmfpInstance::kStartupPacketLimit, p.limit);
    p.open = false;
}

TEST(RtmfpPacketBuilderTest, TheHeaderGoesInFrontAndTheSessionIdIsScrambled)
{
    Endpoint e(false);
    RtmfpInstance* in = e.instance;
    RtmfpPacketArea& p = in->Packet();
    // The timestamp counts units of 4 ms: the division drops the remainder 3 and gives 0x12345, of
    // which the low 16 bits, 0x2345, go on the wire.
    e.platform.fixedNow = 4 * 0x12345 + 3; // timestamp 0x2345
    // The header column is flags, timestamp and echo in hex. Flag 08 announces the timestamp and
    // 04 the echo, so both together make 0c.
    struct Case {
        const char* what;
        bool echo;
        std::string header;
    } cases[] = {
        {"timestamp only", false, "082345"},
        {"timestamp, then the echo", true, "0c2345beef"},
    };
    for (const Case& c : cases) {
        in->BeginPacket(RtmfpInstance::kSessionPacketLimit, false);
        ASSERT_TRUE(in->BeginChunk(kRtmfpChunkPing));
        // The echo is set after the chunk was begun and still ends up before it, because
        // FinishPacket writes the header last.
        if (c.echo) in->SetEcho(0xbeef);
        ASSERT_TRUE(in->FinishPacket(nullptr, 258));
        std::vector<uint8_t> d(p.output, p.output + p.outputLength);
        // Session 258 is 02 01 00 00 under the next two words.
        for (int i = 0; i < 4; ++i) EXPECT_EQ("\x02\x01\x00\x00"[i], d[i] ^ d[4 + i] ^ d[8 + i]) << c.what;
        // FinishPacket was given no session, so the packet is under the handshake key and can be
        // read back here even though it is addressed to session 258.
        std::vector<uint8_t> plain = Plain(e.adapter, d);
        // Only the header and the three bytes of the empty Ping are compared, since padding may
        // follow them. Six more hex digits are those three bytes.
        EXPECT_EQ(c.header + "010000", Hex(plain).substr(0, c.header.size() + 6)) << c.what;
    }
}

TEST(RtmfpPacketReaderTest, ChunksUntilTheEndPaddingOrACutChunk)
{
    Endpoint e(false);
    RtmfpInstance* in = e.instance;
    RtmfpPacketArea& p = in->Packet();
    // A remainder under three bytes can't hold a chunk header and ends the packet. Both 0xff and 0
    // as a type end it too, even with a whole chunk behind them. In the last case the chunk claims
    // 5 bytes and 4 remain: it is reported once as cut, and the bytes after its header are not
    // read as further chunks.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string chunks; // type:length, a cut one as type:cut
    } cases[] = {
        {"no chunks", {}, ""},
        {"one chunk to the end", {0x01, 0, 1, 'a'}, "01:1 "},
        {"a short remainder", {0x01, 0, 0, 0x41, 0}, "01:0 "},
        {"padding of 0xff", {0x01, 0, 0, 0xff, 0xff, 0xff, 0x41, 0, 0}, "01:0 "},
        {"padding of zeros", {0x01, 0, 0, 0, 0, 0, 0x41, 0, 0}, "01:0 "},
        {"a chunk past the end", {0x01, 0, 0, 0x41, 0, 5, 'b', 0x01, 0, 0}, "01:0 41:cut "},
    };
    for (const Case& c : cases) {
        // The reader works on the same area the builder writes, so a packet is set up by copying
        // the bytes behind the headroom, setting the length and putting the cursor back to the
        // start.
        std::copy(c.bytes.begin(), c.bytes.end(), p.plain + RtmfpPacketArea::kHeadroom);
        p.length = static_cast<uint32_t>(c.bytes.size());
        p.cursor = 0;
        std::string seen;
        RtmfpChunk chunk;
        while (in->NextChunk(chunk)) {
            seen += Hex(&chunk.type, 1) + ":" + (chunk.complete ? std::to_string(chunk.length) : "cut") + " ";
            // A cut chunk has a null body, so a caller that forgets to look at complete has no
            // partial data to read.
            EXPECT_TRUE(chunk.complete || !chunk.body) << c.what;
        }
        EXPECT_EQ(c.chunks, seen) << c.what;
        EXPECT_TRUE(chunk.type == 0 || chunk.type == kRtmfpChunkPadding) << c.what; // the end reads as padding
    }
}

// Two endpoints that talk over real UDP sockets on the loopback address, with a as the opening
// side. The fixture owns what Open returns, so a test using it does not release that session
// itself.
struct LoopbackPair : ::testing::Test {
    Endpoint a, b;
    RtmfpSession* opened = nullptr;

    void TearDown() override
    {
        // A session from OpenSession carries a use and a reference, given back in that order.
        // TearDown runs before the endpoints are destroyed, so the instance behind the session
        // still exists.
        if (opened) {
            opened->ReleaseUse();
            opened->Release();
        }
    }
    RtmfpSession* Open()
    {
        std::vector<uint8_t> epd = b.PeerIdOption();
        RtmfpAddress to = b.platform.LocalAddress();
        const RtmfpAddress* list[] = {&to};
        opened = a.instance->OpenSession(epd.data(), static_cast<uint32_t>(epd.size()), list, 1, 500);
        return opened;
    }
    // The session b's listener was last told about, or null while none has opened. Tests wait on
    // it besides the initiator's state, since the two sides do not reach open at the same moment.
    RtmfpSession* Responder() const
    {
        return b.listener.opened.empty() ? nullptr : b.listener.opened.back();
    }
};

TEST_F(LoopbackPair, TwoInstancesCompleteTheHandshakeAndShareKeys)
{
    RtmfpSession* s = Open();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(RtmfpSession::kOpening, s->GetState());
    ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return s->GetState() == RtmfpSession::kOpen && Responder(); }));
    RtmfpSession* r = Responder();
    EXPECT_EQ(RtmfpSession::kOpen, r->GetState());
    EXPECT_TRUE(s->IsInitiator());
    EXPECT_FALSE(r->IsInitiator());
    // Each knows the other's peer id and session id.
    std::vector<uint8_t> bId = b.PeerIdOption(), aId = a.PeerIdOption();
    EXPECT_TRUE(s->FarPeerId()->Equals(bId.data(), static_cast<uint32_t>(bId.size())));
    EXPECT_TRUE(r->FarPeerId()->Equals(aId.data(), static_cast<uint32_t>(aId.size())));
    // Each side picks the id it wants to be addressed by, so one side's far id is the other's
    // local id.
    EXPECT_EQ(r->LocalId(), s->FarId());
    EXPECT_EQ(s->LocalId(), r->FarId());
    uint8_t near[32], far[32];
    // The nonce a made is the one b received: equal bytes show that both sides hold the same
    // keying input.
    ASSERT_EQ(32u, a.adapter->GetNearNonce(near, 32, s->Crypto()));
    ASSERT_EQ(32u, b.adapter->GetFarNonce(far, 32, r->Crypto()));
    EXPECT_EQ(Hex(near, 32), Hex(far, 32));
    // Found again by peer id: the same session serves a second opener.
    RtmfpAddress to = b.platform.LocalAddress();
    const RtmfpAddress* list[] = {&to};
    RtmfpSession* again = a.instance->OpenSession(bId.data(), static_cast<uint32_t>(bId.size()), list, 1, 500);
    EXPECT_EQ(s, again);
    // The second open returned the same pointer but added a use and a reference, which are
    // returned here; the first pair stays with the fixture.
    again->ReleaseUse();
    again->Release();

    // A keep-alive Ping over the session's own keys is answered.
    s->SendKeepalivePing();
    // Sending the Ping sets this flag and the reply clears it, so the wait below ends only when
    // the answer has come back.
    EXPECT_TRUE(s->dataOutstanding);
    ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return !s->dataOutstanding; }));

    // Closing: Close Request, the far side acknowledges and lingers.
    s->Close(RtmfpSession::kLocal);
    // A local close is not finished at once: the session stays in closing until the far side
    // acknowledges. Then it gives up its local id and leaves the instance's list, while r remains
    // in its own state for sessions closed by the peer.
    EXPECT_EQ(RtmfpSession::kClosing, s->GetState());
    ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return s->GetState() == RtmfpSession::kClosed; }));
    EXPECT_EQ(RtmfpSession::kClosedByFar, r->GetState());
    EXPECT_EQ(0u, s->LocalId());
    EXPECT_EQ(0, a.instance->Sessions().Count());
}

TEST_F(LoopbackPair, LostHandshakePacketsAreSentAgain)
{
    // The first IHello and the first IIKeying from a never arrive.
    int dropped = 0;
    // Counts and drops in one expression: the first two datagrams a sends return true, and from
    // the third on the left side is false, so the counter stops at 2 and everything passes.
    a.platform.drop = [&](const uint8_t*, uint32_t) { return dropped < 2 && ++dropped; };
    RtmfpSession* s = Open();
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return s->GetState() == RtmfpSession::kOpen && Responder(); }));
    EXPECT_EQ(2, dropped);
    // Two lost datagrams plus one IHello and one IIKeying that arrive make four, the fewest that
    // can open the session.
    EXPECT_GE(a.platform.datagramsSent, 4);
}

TEST_F(LoopbackPair, ShutdownClosesOpenSessionsAndFinishes)
{
    RtmfpSession* s = Open();
    ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return s->GetState() == RtmfpSession::kOpen && Responder(); }));
    RtmfpSession* r = Responder();
    b.instance->Shutdown();
    // Shutdown aborts the session without waiting for the peer, so r is closed as soon as the call
    // returns. The closed post to the host comes later, through the pump.
    EXPECT_EQ(RtmfpSession::kClosed, r->GetState());
    ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return b.platform.closed; }));
    EXPECT_EQ(1, b.platform.closedPosts);
    // The abort's Close Acknowledgement reached a: its session leaves too.
    ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return s->GetState() == RtmfpSession::kClosed; }));
}

} // namespace

namespace {

// Counts the sessions in the open state and stores the last one met in *last, which is left
// untouched when there is none. Handles are positive; zero or less ends the walk.
int OpenCount(const RtmfpInstance* instance, RtmfpSession** last = nullptr)
{
    int n = 0;
    const RtmfpHandleList& sessions = instance->Sessions();
    for (int32_t h = sessions.FirstHandle(); h > 0; h = sessions.Next(h)) {
        auto* s = static_cast<RtmfpSession*>(sessions.Get(h));
        if (s->GetState() == RtmfpSession::kOpen) {
            ++n;
            if (last) *last = s;
        }
    }
    return n;
}

TEST_F(LoopbackPair, AnExpiredCookieIsExchangedForTheCurrentOne)
{
    // Nothing of a's reaches b while b's cookie ages past both of its buckets (150 s of its
    // seconds counter); the IIKeying then carries a stale cookie, b answers with a Cookie
    // Change, and the rebuilt IIKeying opens the session.
    bool hold = false;
    a.platform.drop = [&](const uint8_t*, uint32_t) { return hold; };
    RtmfpSession* s = Open();
    ASSERT_NE(nullptr, s);
    // In the keying state a already holds b's cookie, so ageing has to start here and no earlier.
    ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return s->GetState() == RtmfpSession::kKeying; }));
    hold = true;
    int sentBefore = a.platform.datagramsSent;
    // Only b's clock moves, in steps of one second with a pump after each, so its seconds timer
    // runs along. 160 steps go beyond the 150 seconds the cookie lasts, while a's own timers see
    // no jump.
    for (int i = 0; i < 160; ++i) {
        b.platform.offset += 1000;
        b.platform.Pump(b.instance);
    }
    EXPECT_GE(b.instance->Seconds(), 160u);
    hold = false;
    ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return s->GetState() == RtmfpSession::kOpen && Responder(); }));
    // The stale IIKeying and the rebuilt one both went out.
    EXPECT_GE(a.platform.datagramsSent - sentBefore, 2);
}

TEST_F(LoopbackPair, GlareEndsWithOneSessionPair)
{
    // Both open toward each other at once.
    RtmfpSession* s = Open();
    std::vector<uint8_t> aId = a.PeerIdOption();
    RtmfpAddress toA = a.platform.LocalAddress();
    const RtmfpAddress* list[] = {&toA};
    RtmfpSession* t = b.instance->OpenSession(aId.data(), static_cast<uint32_t>(aId.size()), list, 1, 500);
    ASSERT_TRUE(s && t);
    RtmfpSession *openA = nullptr, *openB = nullptr;
    // The counts alone could match two unrelated sessions, so the ids are compared crosswise too:
    // each side's open session must be addressed to the other's.
    ASSERT_TRUE(PumpUntil({&a, &b}, [&] {
        return OpenCount(a.instance, &openA) == 1 && OpenCount(b.instance, &openB) == 1 &&
               openA->FarId() == openB->LocalId() && openB->FarId() == openA->LocalId();
    }));
    // The greater certificate answered; its own outgoing session gave way.
    bool aGreater = a.adapter->CompareWithOwnCertificate(b.adapter->OwnCertificate()) > 0;
    // On the side with the greater certificate the surviving session is the one that answered, so
    // openA need not be the session s that a opened.
    EXPECT_EQ(aGreater, !openA->IsInitiator());
    EXPECT_EQ(aGreater, openB->IsInitiator());
    t->ReleaseUse();
    t->Release();
}

// Counts sessions that are not open yet, in either the opening or the keying state; the comparison
// adds 0 or 1.
int SessionsStillOpening(const RtmfpInstance* instance)
{
    int n = 0;
    const RtmfpHandleList& sessions = instance->Sessions();
    for (int32_t h = sessions.FirstHandle(); h > 0; h = sessions.Next(h)) {
        RtmfpSession::State state = static_cast<RtmfpSession*>(sessions.Get(h))->GetState();
        n += state == RtmfpSession::kOpening || state == RtmfpSession::kKeying;
    }
    return n;
}

TEST(RtmfpPendingOpenTest, AFlowMovesToTheSessionThatAlreadyReachesThePeerItsOwnSessionFound)
{
    // b is named two ways: by the hostname in its certificate and by its peer id. A session
    // toward the peer id opens first; a flow toward the hostname opens a session of its own,
    // whose RHello shows that same peer: the flow moves to the first session and its own one
    // closes before keying, so that b sees one session from a, not two.
    Endpoint a, b(true, nullptr, "relay.kestrel.test");
    std::vector<uint8_t> bId = b.PeerIdOption();
    RtmfpAddress to = b.platform.LocalAddress();
    const RtmfpAddress* list[] = {&to};
    RtmfpSession* byId = a.instance->OpenSession(bId.data(), static_cast<uint32_t>(bId.size()), list, 1, 500);
    ASSERT_NE(nullptr, byId);
    RtmfpEndpointDiscriminator byName;
    ASSERT_TRUE(byName.SetHostname("relay.kestrel.test"));
    RtmfpBuffer epd;
    ASSERT_TRUE(byName.Encode(epd));
    // Checks the hostname against b's certificate directly, so a wrong name fails here at once and
    // not as a timeout in the pump below.
    ASSERT_TRUE(RtmfpDiscriminatorMatches(epd.Data(), epd.Length(), b.adapter->OwnCertificate()));
    RtmfpSendFlow* flow =
        a.instance->OpenFlowToEndpoint(list, 1, 500, epd.Data(), epd.Length(), "chat", 1 << 16, 2, &a.listener);
    ASSERT_NE(nullptr, flow);
    // Before any answer a can't tell that both names mean the same peer, so the flow has started a
    // second session.
    EXPECT_EQ(2, a.instance->Sessions().Count());
    // All three conditions are needed: the flow has a session, the first session is open, and no
    // session is left half way. Without the last one the count of sessions could be read before
    // the flow's own session is gone.
    ASSERT_TRUE(PumpUntil({&a, &b}, [&] {
        return flow->Session() && byId->GetState() == RtmfpSession::kOpen && SessionsStillOpening(a.instance) == 0;
    }));
    EXPECT_EQ(byId, flow->Session());
    EXPECT_EQ(1, a.instance->Sessions().Count());
    // b's listener saw one session open and none close, so the second attempt ended before it
    // became a session for b.
    EXPECT_EQ(1u, b.listener.opened.size());
    EXPECT_TRUE(b.listener.closed.empty());
    flow->Close();
    flow->Release();
    byId->ReleaseUse();
    byId->Release();
}

TEST(RtmfpDiscriminatorTest, ADiscriminatorFromASessionNamesItsFarEnd)
{
    MemoryPair pair;
    RtmfpSession* responder = pair.Open();
    ASSERT_NE(nullptr, responder);
    RtmfpEndpointDiscriminator d;
    EXPECT_FALSE(d.SetFromSessionPeer(nullptr));
    ASSERT_TRUE(d.SetFromSessionPeer(pair.initiator));
    EXPECT_STREQ(pair.b.adapter->GetOwnPeerIdText(), d.GetPeerIdText());
    ASSERT_TRUE(d.SetFromSessionPeer(responder));
    EXPECT_STREQ(pair.a.adapter->GetOwnPeerIdText(), d.GetPeerIdText());
    // An opening session knows no far certificate yet.
    std::vector<uint8_t> epd = pair.b.PeerIdOption();
    // One flipped bit makes a peer id that differs from b's. With b's real id, OpenSession would
    // return the session already open to it.
    epd.back() ^= 1;
    RtmfpAddress nowhere = MemoryPair::Address(2003);
    const RtmfpAddress* list[] = {&nowhere};
    RtmfpSession* opening = pair.a.instance->OpenSession(epd.data(), static_cast<uint32_t>(epd.size()), list, 1, 500);
    ASSERT_NE(nullptr, opening);
    EXPECT_FALSE(d.SetFromSessionPeer(opening));
    // A failed call also clears what the object held before: the peer id set from the responder
    // above is gone.
    EXPECT_EQ(nullptr, d.GetPeerIdText());
    opening->ReleaseUse();
    opening->Release();
}

// The first chunk of a startup packet sent under the handshake key: {type, body}; type 0 when the
// datagram is not one.
std::pair<uint8_t, std::vector<uint8_t>> StartupChunk(RtmfpCryptoAdapter* adapter, const std::vector<uint8_t>& datagram)
{
    std::vector<uint8_t> p = Plain(adapter, datagram);
    // Undecryptable datagrams come back from Plain as empty and land here too, as do session
    // packets, whose low two bits are not 3.
    if (p.empty() || (p[0] & 3) != 3) return {0, {}};
    // Skips the flags byte and two bytes each for timestamp and echo, if flagged. With 0x0B that
    // is 1 + 2 + 0 = 3; with 0x0F it is 5.
    size_t at = 1 + (p[0] & 8 ? 2 : 0) + (p[0] & 4 ? 2 : 0);
    if (p.size() < at + 3) return {0, {}};
    size_t length = size_t(p[at + 1] << 8 | p[at + 2]);
    if (p.size() < at + 3 + length) return {0, {}};
    return {p[at], std::vector<uint8_t>(p.begin() + long(at + 3), p.begin() + long(at + 3 + length))};
}

TEST(RtmfpProbeTest, IHellosGoAtGrowingIntervalsAndLateInterfacesJoinAtTheirAttempt)
{
    Endpoint a(false);
    a.platform.fixedNow = 1000000;
    int32_t late = a.instance->AddInterface(2);
    // Attempts count from 0, so the second interface stays silent for the first two IHellos and
    // joins at the third.
    a.instance->InterfaceById(late)->firstAttempt = 2;
    RtmfpBuffer* id = FilledPeerIdOption(7);
    std::vector<uint8_t> epd(id->Data(), id->Data() + id->Length());
    id->Release();
    RtmfpAddress to = Loopback(4000);
    const RtmfpAddress* list[] = {&to};
    RtmfpSession* s = a.instance->OpenSession(epd.data(), static_cast<uint32_t>(epd.size()), list, 1, 500);
    ASSERT_NE(nullptr, s);
    // How many IHellos the timers queued at each step (the queue is emptied after each).
    auto queued = [&](uint64_t advance) {
        a.platform.fixedNow += advance;
        a.instance->RunTimers();
        // The count is read after the timers ran and before anything is sent. Both interfaces are
        // then emptied, so the next step sees only its own IHellos.
        int32_t n = a.instance->Startup()->QueuedCount();
        a.platform.SendAll(a.instance);
        while (a.instance->ServiceInterface(late)) {
        }
        return n;
    };
    // IHellos fall due at 0, 1500, 4500 and 9000 ms, the gap growing by 1500 each time. A step
    // that stops 1 ms short must queue nothing; the next, of 1 ms, reaches the due time. The
    // counts of 2 start at 4500, where the second interface joins.
    struct Step {
        uint64_t advance;
        int32_t ihellos;
    } steps[] = {{0, 1}, {1499, 0}, {1, 1}, {2999, 0}, {1, 2}, {4499, 0}, {1, 2}};
    for (const Step& step : steps) EXPECT_EQ(step.ihellos, queued(step.advance)) << step.advance;
    EXPECT_EQ(0, a.instance->Startup()->QueuedCount());
    s->ReleaseUse();
    s->Release();
}

TEST(RtmfpRedirectTest, ARedirectAddsItsSourceOrItsAddressesUpToTheLimit)
{
    Endpoint a(false);
    RtmfpBuffer* id = FilledPeerIdOption(9);
    std::vector<uint8_t> epd(id->Data(), id->Data() + id->Length());
    id->Release();
    RtmfpAddress first = Loopback(4000), introducer = Loopback(4999);
    const RtmfpAddress* list[] = {&first};
    // With no address listed, the Redirect's own source becomes a candidate. With 40 listed, those
    // are taken in order until the limit, and the source is not added.
    for (int listed : {0, 40}) {
        RtmfpSession* s = a.instance->OpenSession(epd.data(), static_cast<uint32_t>(epd.size()), list, 1, 500);
        ASSERT_NE(nullptr, s);
        // The body starts with the tag of this very session, by which the Redirect finds it.
        std::vector<uint8_t> body = {static_cast<uint8_t>(s->Tag()->Length())};
        body.insert(body.end(), s->Tag()->Data(), s->Tag()->Data() + s->Tag()->Length());
        for (int i = 0; i < listed; ++i) {
            uint8_t entry[19];
            int n = Loopback(static_cast<uint16_t>(5000 + i)).Encode(entry);
            body.insert(body.end(), entry, entry + n);
        }
        std::vector<uint8_t> d = Datagram(a.adapter, StartupPlain(Chunk(0x71, body)));
        a.instance->ReceiveDatagram(d.data(), static_cast<uint32_t>(d.size()), introducer, a.platform.interfaceId);
        if (listed == 0) {
            EXPECT_EQ(2, s->CandidateCount());
            EXPECT_TRUE(s->HasCandidate(introducer));
        } else {
            EXPECT_EQ(RtmfpSession::kMaxCandidates, s->CandidateCount());
            EXPECT_FALSE(s->HasCandidate(introducer));
            // The address given to OpenSession and ports 5000 to 5022 make 1 + 23 = 24 candidates,
            // so port 5023 is the first one left out.
            EXPECT_TRUE(s->HasCandidate(Loopback(5022)));
            EXPECT_FALSE(s->HasCandidate(Loopback(5023)));
        }
        // The use is returned in each round, so the second open of the same peer id starts a new
        // session with one candidate.
        s->ReleaseUse();
        s->Release();
    }
}

TEST(RtmfpForwardedIHelloTest, TheModeDecidesBetweenARedirectAnRHelloAndNothing)
{
    const RtmfpAddress initiator = MemoryPair::Address(4000);
    for (int32_t mode : {2, 1, 0}) {
        MemoryPair pair;
        ASSERT_NE(nullptr, pair.Open()) << mode;
        pair.b.instance->forwardedIHelloMode = mode;
        // Returning true keeps the datagram in the held list and off the other endpoint. It is set
        // after Open, since the handshake needs its packets delivered.
        pair.b.platform.hold = [](const uint8_t*, uint32_t) { return true; };
        std::vector<uint8_t> epd = pair.b.PeerIdOption(), tag(16, 0x5A);
        // A forwarded IHello holds the discriminator with its length, the initiator's address, and
        // the tag up to the end of the chunk. It travels inside the open session.
        std::vector<uint8_t> body = {static_cast<uint8_t>(epd.size())};
        body.insert(body.end(), epd.begin(), epd.end());
        uint8_t entry[19];
        int n = initiator.Encode(entry);
        body.insert(body.end(), entry, entry + n);
        body.insert(body.end(), tag.begin(), tag.end());
        pair.Inject(Chunk(0x0f, body));
        pair.b.platform.SendAll(pair.b.instance);
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> startup;
        for (auto& [bytes, to] : pair.b.platform.held) {
            auto chunk = StartupChunk(pair.b.adapter, bytes);
            // b may also send packets of the open session; these give type 0 and are passed over.
            // A startup chunk must go to the initiator's address and not to the peer that
            // forwarded the IHello.
            if (!chunk.first) continue;
            EXPECT_TRUE(to.Equals(&initiator)) << mode;
            startup.push_back(chunk);
        }
        std::vector<uint8_t> echo = {16};
        echo.insert(echo.end(), tag.begin(), tag.end());
        if (mode == 0) {
            EXPECT_TRUE(startup.empty());
            continue;
        }
        ASSERT_EQ(1u, startup.size()) << mode;
        EXPECT_EQ(mode == 2 ? 0x71 : 0x70, startup[0].first);
        // In the Redirect the echo is the whole body. An RHello goes on with cookie and
        // certificate, so there only its first 17 bytes are compared, the length and the 16-byte
        // tag.
        if (mode == 2) EXPECT_EQ(Hex(echo), Hex(startup[0].second)); // the tag echo and no address
        else EXPECT_EQ(Hex(echo), Hex(startup[0].second.data(), 17));
    }
}

TEST(RtmfpRetransmissionTest, ARetransmittedIIKeyingGetsTheStoredRIKeyingAgain)
{
    MemoryPair pair;
    std::vector<std::vector<uint8_t>> fromA, fromB;
    // Returning false lets the datagram go on as usual; the hook is used just to keep a copy.
    pair.a.platform.hold = [&](const uint8_t* bytes, uint32_t length) {
        fromA.emplace_back(bytes, bytes + length);
        return false;
    };
    pair.b.platform.hold = [&](const uint8_t* bytes, uint32_t length) {
        fromB.emplace_back(bytes, bytes + length);
        return false;
    };
    ASSERT_NE(nullptr, pair.Open());
    auto find = [&](const std::vector<std::vector<uint8_t>>& sent, RtmfpCryptoAdapter* adapter, uint8_t type) {
        for (const auto& d : sent)
            if (StartupChunk(adapter, d).first == type) return d;
        return std::vector<uint8_t>();
    };
    std::vector<uint8_t> iikeying = find(fromA, pair.a.adapter, 0x38);
    std::vector<uint8_t> rikeying = find(fromB, pair.b.adapter, 0x78);
    ASSERT_FALSE(iikeying.empty());
    ASSERT_FALSE(rikeying.empty());
    // Emptied so that a later find can only return an RIKeying sent in answer to the repeated
    // IIKeying.
    fromB.clear();
    pair.b.instance->ReceiveDatagram(iikeying.data(), static_cast<uint32_t>(iikeying.size()), pair.addressA,
                                     pair.b.platform.interfaceId);
    pair.b.platform.Pump(pair.b.instance);
    std::vector<uint8_t> again = find(fromB, pair.b.adapter, 0x78);
    ASSERT_FALSE(again.empty());
    // The decrypted chunk bodies are compared and not the datagrams, whose packet header carries a
    // timestamp. Equal bodies, one opened session and a count of 1 show that the repeat made
    // nothing new.
    EXPECT_EQ(Hex(StartupChunk(pair.b.adapter, rikeying).second), Hex(StartupChunk(pair.b.adapter, again).second));
    EXPECT_EQ(1u, pair.b.listener.opened.size());
    EXPECT_EQ(1, pair.b.instance->Sessions().Count());
}

TEST(RtmfpRedirectTest, ARedirectLeadsTheInitiatorToTheListedAddress)
{
    // An introducer of the test's own answers a's IHello with a Redirect naming b.
    Endpoint a, b;
    PlatformUdpSocket introducer;
    ASSERT_TRUE(introducer.Open(kSocketFamilyIPv4));
    SocketAddress any;
    // Port 0 lets the system pick a free port, so the real one can only be read after Bind.
    any.SetFromText("127.0.0.1", 0);
    ASSERT_TRUE(introducer.Bind(any));
    RtmfpAddress introducerAddress = Loopback(static_cast<uint16_t>(introducer.GetLocalPort()));
    std::vector<uint8_t> epd = b.PeerIdOption();
    const RtmfpAddress* list[] = {&introducerAddress};
    RtmfpSession* s = a.instance->OpenSession(epd.data(), static_cast<uint32_t>(epd.size()), list, 1, 500);
    ASSERT_NE(nullptr, s);
    bool redirected = false;
    // The condition also plays the introducer: each round it reads one datagram, answers the first
    // IHello and then reports whether the session is open. Repeated IHellos are still read but get
    // no second Redirect.
    ASSERT_TRUE(PumpUntil({&a, &b}, [&] {
        uint8_t buffer[2048];
        SocketAddress from;
        int32_t n = introducer.RecvFrom(buffer, sizeof(buffer), from);
        if (n > 0 && !redirected) {
            std::vector<uint8_t> p = Plain(a.adapter, std::vector<uint8_t>(buffer, buffer + n));
            // flags, timestamp, then the IHello: type, length, VLU discriminator length, ...
            if (p.size() > 6 && p[3] == 0x30) {
                // The tag runs to the chunk's end (padding follows it).
                size_t tagAt = 6 + 1 + p[6], end = 6 + size_t(p[4] << 8 | p[5]);
                if (end > p.size()) return false;
                std::vector<uint8_t> tag(p.begin() + static_cast<long>(tagAt), p.begin() + static_cast<long>(end));
                std::vector<uint8_t> body = {static_cast<uint8_t>(tag.size())};
                body.insert(body.end(), tag.begin(), tag.end());
                uint8_t entry[19];
                int len = b.platform.LocalAddress().Encode(entry);
                body.insert(body.end(), entry, entry + len);
                // The socket has no endpoint behind it, so the Redirect is encrypted with a's
                // adapter; under the handshake key a can read it.
                std::vector<uint8_t> d = Datagram(a.adapter, StartupPlain(Chunk(0x71, body)));
                introducer.SendTo(d.data(), static_cast<int32_t>(d.size()), from);
                redirected = true;
            }
        }
        return s->GetState() == RtmfpSession::kOpen;
    }));
    EXPECT_TRUE(redirected);
    // The session ends up at b's address from the Redirect and not at the introducer's, the only
    // one it was given at the start.
    EXPECT_TRUE(s->FarAddress().Equals(&static_cast<const RtmfpAddress&>(b.platform.LocalAddress())));
    s->ReleaseUse();
    s->Release();
}

} // namespace
