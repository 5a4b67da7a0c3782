// The player's group layer and its adapters: handles of one group share an adapter, each hears
// every neighbor once (a late one catches up on its ready step), events go only where the
// specifier enabled them, authorizations reach the handle, and the last handle to leave
// closes the group.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"
#include "kestrel/net/rtmfp/RtmfpGroupStream.h"
#include "kestrel/net/rtmfp/RtmfpRingNumber.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"
#include "kestrel/net/rtmp/RtmfpGroupAdapter.h"
#include "kestrel/net/rtmp/RtmfpGroupLayer.h"
#include "kestrel/net/tests/RtmfpTestPlatform.h"

namespace {

// Each callback becomes one text line, the text behind the context pointer followed by the event,
// so a test can compare everything heard with a single vector. With "first" as context, a post of
// 16385 bytes is recorded as "first post 16385".
struct Heard : RtmfpGroupListener {
    std::vector<std::string> lines;
    // The cast back from void* is valid because GroupLayer::Join accepts nothing but a
    // std::string* as context. A null context would be dereferenced here, which is why the stream
    // tests below, joining with null, use a listener of their own.
    void Add(void* context, const std::string& line) { lines.push_back(*static_cast<std::string*>(context) + " " + line); }
    void NeighborConnect(RtmfpGroupHandle*, void* c, const char* address, const char*) override
    {
        Add(c, std::string("connect ") + address);
    }
    void NeighborDisconnect(RtmfpGroupHandle*, void* c, const char* address, const char*) override
    {
        Add(c, std::string("disconnect ") + address);
    }
    void LocalCoverage(RtmfpGroupHandle*, void* c) override { Add(c, "coverage"); }
    void PostingNotify(RtmfpGroupHandle*, void* c, const uint8_t*, uint32_t length) override
    {
        Add(c, "post " + std::to_string(length));
    }
    // The suffix " local" is added when the flag is set, so a test that compares the line checks
    // the flag together with the sender's address.
    void SendToNotify(RtmfpGroupHandle*, void* c, const char* from, bool local, const uint8_t*, uint32_t) override
    {
        Add(c, std::string("sendto ") + from + (local ? " local" : ""));
    }
};

std::string Text(const RtmfpRingNumber& n)
{
    // Room for 64 hex digits and the terminating zero that the conversion to std::string stops at.
    char text[65];
    RtmfpRingNumber::ToHex(n, text);
    return text;
}

// Gives tests distinct, repeatable ring addresses: 0.25 and 0.5 lead to the same two numbers on
// each call, so an expected line can be built by calling this again.
RtmfpRingNumber Number(double fraction)
{
    RtmfpRingNumber n;
    RtmfpRingNumber::FromFraction(n, fraction);
    return n;
}

// Member order matters: endpoint takes the codec's address, so codec is declared first and
// destroyed last. The layer and the handles are counted objects that TearDown gives back by
// Release, not by delete.
struct GroupLayer : ::testing::Test {
    RtmfpMetadataCodec codec{true};
    rtmfptest::Endpoint endpoint{false, &codec};
    RtmfpGroupLayer* layer = new RtmfpGroupLayer(endpoint.instance, nullptr);
    Heard heard;
    // Their addresses are passed as join contexts and read on later callbacks, so they live in the
    // fixture and outlast the handles, which TearDown closes.
    std::string first = "first", second = "second";
    std::vector<RtmfpGroupHandle*> handles;

    // Handles go before the layer they came from. Some tests have closed a handle already, so
    // Close has to bear a second call. Running here and not in a destructor also means that
    // members of a derived fixture, such as the fake sockets, still exist when the closing calls
    // reach them.
    void TearDown() override
    {
        for (RtmfpGroupHandle* h : handles) {
            h->Close();
            h->Release();
        }
        layer->Stop();
        layer->Release();
    }
    // A handle is noted for TearDown as soon as it exists, so a test that stops at a failed
    // assertion still gives it back. A refused join returns null and is not noted, since TearDown
    // would call through it.
    RtmfpGroupHandle* Join(const char* specifier, std::string* who)
    {
        RtmfpGroupHandle* h = layer->Join(specifier, who, &heard);
        if (h) handles.push_back(h);
        return h;
    }
    // Runs the deferred ready steps.
    void Settle() { endpoint.platform.Pump(endpoint.instance); }
};

TEST_F(GroupLayer, ALateHandleHearsEveryNeighborExactlyOnce)
{
    // The digits after "G:" are options, each a length byte counting what follows it and then a
    // type byte. "0103" is thus one option of length 1 and type 3, posting; "0100" used further
    // down is routing, "0101" multicast.
    RtmfpGroupHandle* a = Join("G:0103", &first);
    ASSERT_NE(nullptr, a);
    // The join leaves the ready step to a timer, so the handle is not ready until Settle has
    // pumped the instance.
    EXPECT_FALSE(a->IsReady());
    Settle();
    EXPECT_TRUE(a->IsReady());
    RtmfpGroupAdapter* adapter = a->Adapter();
    // The first handle is ready by now and hears this neighbor at once. The second joins
    // afterwards and can learn of it only by catching up.
    adapter->NeighborConnected(Number(0.25), nullptr);
    RtmfpGroupHandle* b = Join("G:0103", &second);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(adapter, b->Adapter());
    EXPECT_EQ(1u, layer->FindAdapter(adapter->GroupId()) == adapter ? 1u : 0u);
    // The next neighbor makes the second handle ready: it hears both, the first only the new one.
    adapter->NeighborConnected(Number(0.5), nullptr);
    // The second handle's own ready step is still pending here. Running it must not report the two
    // neighbors again, which the exact comparison below would show as extra lines.
    Settle();
    const std::string x = Text(Number(0.25)), y = Text(Number(0.5));
    // Handles hear in the set's order, which is not theirs to choose.
    std::sort(heard.lines.begin(), heard.lines.end());
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"first connect " + x, "first connect " + y,
                                                     "second connect " + x, "second connect " + y}));
    heard.lines.clear();
    adapter->NeighborDisconnected(Number(0.25), nullptr);
    std::sort(heard.lines.begin(), heard.lines.end());
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"first disconnect " + x, "second disconnect " + x}));
    EXPECT_EQ(1u, adapter->Neighbors().size());
}

TEST_F(GroupLayer, AHandleThatIsReadyByItsTimerCatchesUpOnce)
{
    RtmfpGroupHandle* a = Join("G:0103", &first);
    ASSERT_NE(nullptr, a);
    // The neighbor arrives before the ready timer has run and makes the handle ready early. When
    // Settle then runs the timer, the handle must not catch up a second time: one line is
    // expected, not two.
    a->Adapter()->NeighborConnected(Number(0.125), nullptr);
    EXPECT_TRUE(a->IsReady());
    Settle();
    EXPECT_EQ(heard.lines, std::vector<std::string>{"first connect " + Text(Number(0.125))});
}

TEST_F(GroupLayer, RoutedMessagesNeedRouting)
{
    RtmfpGroupHandle* posting = Join("G:0103", &first);
    ASSERT_NE(nullptr, posting);
    const uint8_t message[] = {1, 2, 3};
    // This group has posting but no routing, so the message ends in the adapter without a
    // callback.
    posting->Adapter()->RoutedMessage(Number(0.5), false, message, sizeof(message));
    EXPECT_TRUE(heard.lines.empty());
    RtmfpGroupHandle* routing = Join("G:0100", &second);
    ASSERT_NE(nullptr, routing);
    EXPECT_NE(posting->Adapter(), routing->Adapter());
    EXPECT_TRUE(routing->Has(RtmfpGroupHandle::kRoutingEnabled));
    routing->Adapter()->RoutedMessage(Number(0.5), true, message, sizeof(message));
    // Comparing the whole vector also shows that the first handle heard nothing. It belongs to
    // another adapter, as a different specifier makes a different group.
    EXPECT_EQ(heard.lines, std::vector<std::string>{"second sendto " + Text(Number(0.5)) + " local"});
}

TEST_F(GroupLayer, PostsLongerThanTheLimitAreReportedButNotPassedOn)
{
    RtmfpGroupHandle* a = Join("G:0103", &first);
    ASSERT_NE(nullptr, a);
    // One byte over the limit: 16384 + 1 = 16385. The buffer serves both calls below, the second
    // with the length cut to exactly the limit.
    std::vector<uint8_t> post(RtmfpGroupAdapter::kLargestForwardedPost + 1, 7);
    // The result says whether the post may be passed on to others, not whether the handle heard
    // it. Both lengths are reported, but only the one at the limit returns true.
    EXPECT_FALSE(a->Adapter()->PostReceived(post.data(), static_cast<uint32_t>(post.size())));
    EXPECT_TRUE(a->Adapter()->PostReceived(post.data(), RtmfpGroupAdapter::kLargestForwardedPost));
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"first post 16385", "first post 16384"}));
    // Without posting in the specifier nothing is reported or passed on.
    heard.lines.clear();
    RtmfpGroupHandle* b = Join("G:0100", &second);
    ASSERT_NE(nullptr, b);
    EXPECT_FALSE(b->Adapter()->PostReceived(post.data(), 10));
    EXPECT_TRUE(heard.lines.empty());
}

TEST_F(GroupLayer, CoverageTextsFollowTheGroup)
{
    RtmfpGroupHandle* a = Join("G:0103", &first);
    ASSERT_NE(nullptr, a);
    // The join sets the group to exact mode: both ends are the own address.
    RtmfpRingNumber own;
    a->Adapter()->Group()->OwnAddress(own);
    EXPECT_EQ(Text(own), a->Adapter()->CoverageFrom());
    EXPECT_EQ(Text(own), a->Adapter()->CoverageTo());
    // That change came before any handle was there to hear it.
    EXPECT_TRUE(heard.lines.empty());
    a->Adapter()->Group()->SetReceiveMode(RtmfpGroup::kNearest);
    EXPECT_EQ(heard.lines, std::vector<std::string>{"first coverage"});
    // Turning one side into a std::string makes this a comparison of texts and not of pointers. In
    // the nearest mode the two ends of the coverage lie apart, unlike the equal ends of exact mode
    // above.
    EXPECT_NE(std::string(a->Adapter()->CoverageFrom()), a->Adapter()->CoverageTo());
}

TEST_F(GroupLayer, TheHandleCarriesItsAuthorizations)
{
    // A posting digest of an empty salt over "letters", then the password after the marker.
    const std::string password = "letters";
    uint8_t digest[32];
    ASSERT_TRUE(SHA256Digest(reinterpret_cast<const uint8_t*>(password.data()), password.size(), digest));
    RtmfpBuffer hex;
    hex.AppendAsHex(digest, sizeof(digest));
    const std::string digestHex(reinterpret_cast<const char*>(hex.Data()), hex.Length());
    // "21" is the length 33, one type byte 07 and the 32 digest bytes; the closing "00" is an
    // option of length 0, the marker. In the tails added below, "08" counts the type 17 and seven
    // letters.
    const std::string head = "G:0103" "2107" + digestHex + "00";
    RtmfpGroupHandle* right = Join((head + "0817" "6c657474657273").c_str(), &first);
    // The password here begins with 4c, a capital L, where the right one has 6c. One differing
    // letter gives another digest and so no authorization, though the join itself succeeds.
    RtmfpGroupHandle* wrong = Join((head + "0817" "4c657474657273").c_str(), &second);
    ASSERT_NE(nullptr, right);
    ASSERT_NE(nullptr, wrong);
    // Authorizations after the marker do not change the group.
    EXPECT_EQ(right->Adapter(), wrong->Adapter());
    EXPECT_TRUE(right->Has(RtmfpGroupHandle::kPostingAuthorized));
    EXPECT_FALSE(wrong->Has(RtmfpGroupHandle::kPostingAuthorized));
    // Posting and publishing are authorized separately: a password that matches the posting digest
    // grants no right to publish.
    EXPECT_FALSE(right->Has(RtmfpGroupHandle::kPublishAuthorized));
}

TEST_F(GroupLayer, InvalidSpecifiersJoinNothing)
{
    // Among these are an odd number of digits ("G:0"), a length with nothing behind it ("G:01",
    // "G:0b"), a length of 127 with two bytes left ("G:7f0103") and a wrong prefix ("X:0103").
    // "G:00210b" shows that options after the marker are checked too: 33 bytes are promised and
    // one follows.
    for (const char* text : {"", "G", "G:0", "G:01", "G:7f0103", "X:0103", "G:0b", "G:00210b"})
        EXPECT_EQ(nullptr, Join(text, &first)) << text;
    EXPECT_EQ(nullptr, layer->Join(nullptr, &first, &heard));
}

TEST_F(GroupLayer, TheLastHandleToLeaveClosesTheGroup)
{
    RtmfpGroupHandle* a = Join("G:0103", &first);
    RtmfpGroupHandle* b = Join("G:0103", &second);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    RtmfpGroupAdapter* adapter = a->Adapter();
    RtmfpGroup* group = adapter->Group();
    // The id is copied while the group is open, because it is looked up again after the last
    // handle has closed.
    const std::string id = adapter->GroupId();
    a->Close();
    EXPECT_FALSE(a->IsOpen());
    // The second handle is still open, so the group must outlive the first one's Close.
    EXPECT_FALSE(group->IsClosed());
    // A closed handle hears nothing more.
    adapter->NeighborConnected(Number(0.5), nullptr);
    EXPECT_EQ(heard.lines, std::vector<std::string>{"second connect " + Text(Number(0.5))});
    b->Close();
    EXPECT_TRUE(adapter->IsClosing());
    EXPECT_TRUE(group->IsClosed());
    EXPECT_EQ(nullptr, layer->FindAdapter(id));
    // A new join makes a new group.
    RtmfpGroupHandle* c = Join("G:0103", &first);
    ASSERT_NE(nullptr, c);
    EXPECT_NE(adapter, c->Adapter());
}

// A stream the specifier names is announced on the join's timer, not inside the join, and
// has no idle time-out: nothing of the mesh keeps it alive, yet it must not end.
TEST_F(GroupLayer, StreamsNamedInTheSpecifierAreAnnouncedLaterAndNeverTimeOut)
{
    // The descriptor is a marker byte followed by options of its own, the stream's name and its
    // id. It is then wrapped as the value of a single option of the specifier, so lengths are
    // nested two deep.
    RtmfpBuffer descriptor;
    descriptor.Append(&RtmfpGroupStream::kDescriptorMarker, 1);
    const std::string name = "live";
    const std::vector<uint8_t> id(RtmfpGroupStream::kIdLength, 0x5a);
    ASSERT_TRUE(RtmfpAppendOption(RtmfpGroupStream::kOptionMetadata, name.data(), static_cast<uint32_t>(name.size()),
                                  descriptor));
    ASSERT_TRUE(RtmfpAppendOption(RtmfpGroupStream::kOptionStreamId, id.data(), static_cast<uint32_t>(id.size()),
                                  descriptor));
    // Multicast, then the descriptor option.
    RtmfpBuffer options;
    // The explicit length appends exactly these two bytes, length 1 and type 1, without the
    // literal's terminating zero.
    options.Append("\x01\x01", 2);
    ASSERT_TRUE(RtmfpAppendOption(RtmfpGroupSpecifier::kStreamDescriptor, descriptor.Data(), descriptor.Length(),
                                  options));
    RtmfpBuffer hex;
    ASSERT_TRUE(hex.AppendAsHex(options.Data(), options.Length()));
    const std::string specifier = "G:" + std::string(reinterpret_cast<const char*>(hex.Data()), hex.Length());
    RtmfpGroupHandle* a = Join(specifier.c_str(), &first);
    ASSERT_NE(nullptr, a);
    RtmfpGroup* group = a->Adapter()->Group();
    // Checked before Settle, as the announcement waits for the join's timer; a stream found here
    // would have been announced inside Join.
    EXPECT_EQ(0, group->StreamCount());
    Settle();
    RtmfpGroupStream* stream = group->FindStream(id.data(), static_cast<uint32_t>(id.size()));
    ASSERT_NE(nullptr, stream);
    ASSERT_NE(nullptr, stream->AsSubscriber());
    EXPECT_EQ(0u, stream->IdleTimeout());
    EXPECT_EQ(1, a->Adapter()->StreamNameCount());
    // The clock moves by twice the longest idle time-out a stream can have. A stream with any such
    // time-out would be due to end in the Settle that follows, whereas 0 means that none applies.
    endpoint.platform.offset += 2 * RtmfpGroupStream::kLongestIdleTimeout;
    Settle();
    EXPECT_FALSE(stream->IsClosed());
    EXPECT_EQ(stream, group->FindStream(id.data(), static_cast<uint32_t>(id.size())));
    EXPECT_EQ(1, a->Adapter()->StreamNameCount());
}

TEST_F(GroupLayer, WithoutAServerPeersCannotBeAdded)
{
    RtmfpGroupHandle* a = Join("G:0103", &first);
    ASSERT_NE(nullptr, a);
    // 64 hex digits have the length of a 32-byte peer id, so the form of this text gives no reason
    // to refuse it. The second text fails by its form as well.
    EXPECT_FALSE(a->AddPeerFromText(std::string(64, 'a').c_str(), RtmfpGroupLayer::kPeerNeighbor));
    EXPECT_FALSE(a->AddPeerFromText("not hex", RtmfpGroupLayer::kPeerNeighbor));
}

TEST_F(GroupLayer, NoGroupIsJoinedOnceTheInstanceShutsDown)
{
    // TearDown still stops and releases the layer afterwards, so Stop has to work on an instance
    // that is already shut down.
    endpoint.instance->Shutdown();
    EXPECT_EQ(nullptr, Join("G:0103", &first));
}

// ---- IP multicast ----

using Bytes = std::vector<uint8_t>;

// Stands in for the real sockets: it opens none and keeps what the layer asked for, in order of
// the calls, so tests can check ports, sources and packets without a network.
struct MulticastSockets : RtmfpMulticastSocketAdapter {
    int32_t OpenMulticastSocket(const RtmfpAddress& group, const RtmfpAddress* source, int32_t recordId) override
    {
        // The source pointer may be null, for a group without a source address. Its presence is
        // all that is kept, so nothing here points into the caller's data after the call.
        opened.push_back({group.Port(), source != nullptr, recordId});
        return nextId++;
    }
    void CloseMulticastSocket(int32_t socketId) override { closed.push_back(socketId); }
    void SendMulticast(const uint8_t* bytes, uint32_t length, const RtmfpAddress& to) override
    {
        // The bytes are copied because the tests read them long after the call. sent and sentTo
        // grow together, so one index gives a packet and its port.
        sent.emplace_back(bytes, bytes + length);
        sentTo.push_back(to.Port());
    }
    struct Open {
        uint16_t port;
        bool withSource;
        int32_t recordId;
    };
    std::vector<Open> opened;
    std::vector<int32_t> closed;
    std::vector<Bytes> sent;
    std::vector<uint16_t> sentTo;
    // Sockets are numbered from 7 upwards, so the two addresses of the fixture get 7 and 8, the
    // ids expected back when they are closed.
    int32_t nextId = 7;
};

// The group's packet keys, computed with OpenSSL from the prefix: AES-128 with the first half
// of its SHA-256, HMAC-SHA256 keyed with the prefix itself.
Bytes Seal(const std::string& prefix, Bytes plain)
{
    // Rounds up to whole 16-byte blocks with zeros: 36 bytes give (36 + 15) / 16 * 16 = 48. An
    // empty text stays empty, and the packet is then just the 8 MAC bytes.
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    uint8_t digest[32];
    unsigned int n = 0;
    EVP_Digest(prefix.data(), prefix.size(), digest, &n, EVP_sha256(), nullptr);
    Bytes out(plain.size() + 16);
    int written = 0, tail = 0;
    uint8_t iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // AES-128 reads 16 key bytes, so passing the 32-byte digest uses its first half. The zero IV
    // must match the one in Open.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, digest, iv);
    // The text already fills whole blocks. With OpenSSL's padding left on, a further block would
    // be added and the length would no longer match the group's packet format.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &written, plain.data(), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + written, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(written + tail));
    uint8_t mac[32];
    // The MAC is taken over the ciphertext, not the plain text, so a receiver can check it before
    // decrypting. Its first 8 bytes are appended.
    HMAC(EVP_sha256(), prefix.data(), int(prefix.size()), out.data(), out.size(), mac, &n);
    out.insert(out.end(), mac, mac + 8);
    return out;
}

// The reverse of Seal, for packets the adapter sent. The packet must have at least the 8 MAC
// bytes, as they are subtracted from its size. A MAC that does not match gives an empty result,
// which the callers' size checks turn into a failure; the zero padding stays in the returned text.
Bytes Open(const std::string& prefix, const Bytes& packet)
{
    uint8_t digest[32];
    unsigned int n = 0;
    EVP_Digest(prefix.data(), prefix.size(), digest, &n, EVP_sha256(), nullptr);
    uint8_t mac[32];
    HMAC(EVP_sha256(), prefix.data(), int(prefix.size()), packet.data(), packet.size() - 8, mac, &n);
    if (!std::equal(mac, mac + 8, packet.end() - 8)) return {};
    Bytes out(packet.size());
    int written = 0, tail = 0;
    uint8_t iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, digest, iv);
    // With padding off, the zeros that fill the last block are returned as they are; OpenSSL would
    // otherwise try to read them as its own padding and fail.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, out.data(), &written, packet.data(), int(packet.size() - 8));
    EVP_DecryptFinal_ex(ctx, out.data() + written, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(written + tail));
    return out;
}

// Option 26 (an announcing member) with a peer id of 32 bytes of `seed`.
Bytes Member(uint8_t seed, const Bytes* id = nullptr)
{
    // 33 counts the type byte 26 and the 32 id bytes, so the whole option takes 34 bytes. If an id
    // is given it replaces the seed, which is how the layer's own announcement is built.
    Bytes option = {33, 26};
    const Bytes peer = id ? *id : Bytes(32, seed);
    option.insert(option.end(), peer.begin(), peer.end());
    return option;
}

// Time stands still between calls of Advance, so the announcement timer can be checked to the
// millisecond. Due returns a point on the same clock as now, and Hear feeds packets to the layer
// as if they had come in on a socket.
struct GroupMulticast : GroupLayer {
    MulticastSockets sockets;
    uint64_t now = 5000000;
    // Member updates, and 239.1.2.3:30000 plus a source-specific 232.1.2.3:1024 from 10.0.0.1.
    const char* specifier = "G:0100011b070aef0102037530" "0b0ae80102030400" "0a000001";
    RtmfpGroupAdapter* adapter = nullptr;
    RtmfpAddress sender;

    void SetUp() override
    {
        // The clock is fixed before the join so that the first announcement is timed from now. The
        // sockets are set before it as well, because the join is what opens them.
        endpoint.platform.fixedNow = now;
        layer->SetMulticastSockets(&sockets);
        RtmfpGroupHandle* h = Join(specifier, &first);
        ASSERT_NE(nullptr, h);
        adapter = h->Adapter();
        const uint8_t ip[4] = {192, 0, 2, 9};
        sender.SetAddress(ip, 4, 4000);
    }
    // The clock jumps in one step and the timers run once at the new time. To see two
    // announcements a test therefore advances twice, first past the one and then past the other.
    void Advance(uint64_t ms)
    {
        now += ms;
        endpoint.platform.fixedNow = now;
        endpoint.instance->RunTimers();
    }
    void Hear(const Bytes& packet)
    {
        ASSERT_FALSE(adapter->MulticastRecords().empty());
        // Packets come in on the first record, the address without a source. The record id is what
        // leads the layer back to the adapter.
        layer->ReceiveMulticast(adapter->MulticastRecords()[0].recordId, packet.data(), uint32_t(packet.size()), sender);
    }
    uint64_t Due() const { return adapter->AnnouncementTimer()->Due(); }
};

TEST_F(GroupMulticast, EachAddressGetsASocketAndAnnouncementsGoToTheOnesWithoutSource)
{
    ASSERT_EQ(2u, sockets.opened.size());
    EXPECT_EQ(30000, sockets.opened[0].port);
    EXPECT_FALSE(sockets.opened[0].withSource);
    EXPECT_TRUE(sockets.opened[1].withSource);
    EXPECT_EQ(7, adapter->MulticastRecords()[0].socketId);
    // Joining again with the same addresses opens nothing more.
    ASSERT_NE(nullptr, Join(specifier, &second));
    EXPECT_EQ(2u, sockets.opened.size());

    // The first announcement comes within 20-79 ms, the second a second later, both asking for
    // quick announcements; then one every 25 to 30 seconds.
    Advance(19);
    EXPECT_TRUE(sockets.sent.empty());
    // 19 + 60 = 79 ms, the end of the range for the first announcement, so it has gone out by now
    // whatever delay was drawn.
    Advance(60);
    ASSERT_EQ(1u, sockets.sent.size());
    EXPECT_EQ(30000, sockets.sentTo[0]);
    const std::vector<uint8_t>& own = layer->LocalPeerId();
    Bytes expected = Member(0, &own);
    // An option of length 1 and type 42, the request for quick announcements. It brings the
    // options to 34 + 2 = 36 bytes.
    expected.insert(expected.end(), {1, 42});
    Bytes plain = Open(adapter->Prefix(), sockets.sent[0]);
    ASSERT_EQ(48u, plain.size()) << "34 + 2 bytes of options, zero-padded to whole blocks";
    EXPECT_EQ(expected, Bytes(plain.begin(), plain.begin() + 36));
    EXPECT_EQ(Bytes(12, 0), Bytes(plain.begin() + 36, plain.end()));
    Advance(1000);
    ASSERT_EQ(2u, sockets.sent.size());
    plain = Open(adapter->Prefix(), sockets.sent[1]);
    ASSERT_EQ(48u, plain.size());
    EXPECT_EQ(expected, Bytes(plain.begin(), plain.begin() + 36));
    // 24999 ms is one short of the earliest time for the third announcement. The 5000 ms after it
    // make 29999, by when it must have been sent.
    Advance(24999);
    EXPECT_EQ(2u, sockets.sent.size());
    Advance(5000);
    ASSERT_EQ(3u, sockets.sent.size());
    plain = Open(adapter->Prefix(), sockets.sent[2]);
    ASSERT_EQ(48u, plain.size());
    EXPECT_EQ(Member(0, &own), Bytes(plain.begin(), plain.begin() + 34));
    // Where the request would begin there is now the first zero of the padding.
    EXPECT_EQ(0, plain[34]) << "no quick-announcement request any more";

    // The last handle's close closes both sockets and forgets the records.
    const int32_t record = adapter->MulticastRecords()[0].recordId;
    for (RtmfpGroupHandle* h : handles) h->Close();
    EXPECT_EQ((std::vector<int32_t>{7, 8}), sockets.closed);
    EXPECT_FALSE(layer->HasMulticastRecord(record));
    Advance(60000);
    EXPECT_EQ(3u, sockets.sent.size());
}

TEST_F(GroupMulticast, PacketsOfAWrongSizeOrMacAreDropped)
{
    const int32_t members = adapter->Group()->MemberCount();
    Hear(Seal(adapter->Prefix(), {})); // 8 bytes: nothing in it
    EXPECT_EQ(members, adapter->Group()->MemberCount());
    Bytes forged = Seal(adapter->Prefix(), Member(1));
    // Changing one bit of the ciphertext leaves the size right and makes the MAC wrong. The next
    // packet is also a byte short, so that it no longer holds whole blocks plus 8 bytes.
    forged[3] ^= 1;
    Hear(forged);
    Hear(Bytes(forged.begin(), forged.end() - 1));
    Hear(Seal("another prefix", Member(1)));
    EXPECT_EQ(0, adapter->AnnouncedPeers());
    // The largest ciphertext is the last whole block within 8184 bytes.
    Bytes largest = Member(2);
    // 8184 / 16 is 511 whole blocks, or 8176 bytes. The member option stands first and zeros fill
    // the rest; the block after that, at 8192, is past the limit.
    largest.resize(8176, 0);
    Hear(Seal(adapter->Prefix(), largest));
    EXPECT_EQ(1, adapter->AnnouncedPeers()) << "8176 bytes of ciphertext are read";
    Bytes tooLarge = Member(3);
    tooLarge.resize(8192, 0);
    Hear(Seal(adapter->Prefix(), tooLarge));
    EXPECT_EQ(1, adapter->AnnouncedPeers()) << "8192 bytes of ciphertext are not";
    // Options cut short or of odd lengths end the reading without harm.
    Hear(Seal(adapter->Prefix(), {0x7f, 26, 1, 2}));
    Hear(Seal(adapter->Prefix(), {0x01}));
    Hear(Seal(adapter->Prefix(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(1, adapter->AnnouncedPeers());
    EXPECT_EQ(members + 1, adapter->Group()->MemberCount());
}

TEST_F(GroupMulticast, AnnouncedPeersJoinAsNeighborsThenAsHintsAndOwnAnnouncementsChangeNothing)
{
    Advance(80);
    Advance(1000); // the fast announcements are done
    const uint64_t due = Due();
    const std::vector<uint8_t>& own = layer->LocalPeerId();
    Hear(Seal(adapter->Prefix(), Member(0, &own)));
    EXPECT_EQ(0, adapter->AnnouncedPeers());
    EXPECT_EQ(due, Due()) << "hearing itself does not delay the announcement";
    const int32_t members = adapter->Group()->MemberCount();
    // Eleven different seeds make eleven peers. Ten are counted as announced peers and the last is
    // not, yet the group's member count rises by eleven, as a hint is a member too.
    for (uint8_t i = 1; i <= 11; ++i) Hear(Seal(adapter->Prefix(), Member(i)));
    EXPECT_EQ(10, adapter->AnnouncedPeers()) << "the eleventh is a member hint";
    EXPECT_EQ(members + 11, adapter->Group()->MemberCount());
    EXPECT_GE(Due(), now + 15000) << "another member's announcement puts this one's off";
    EXPECT_LT(Due(), now + 30000);
}

TEST_F(GroupMulticast, AQuickAnnouncementRequestBringsTheNextOneForward)
{
    Advance(80);
    Advance(1000);
    Bytes quick = Member(5);
    quick.insert(quick.end(), {1, 42});
    Hear(Seal(adapter->Prefix(), quick));
    EXPECT_GE(Due(), now + 125);
    EXPECT_LE(Due(), now + 499);
    // The request also arms a count of five. Each of the next five announcements heard uses up one
    // instead of delaying the quick answer; without it, a busy group would keep putting that
    // answer off.
    EXPECT_EQ(5, adapter->SuppressionCount());
    const uint64_t soon = Due();
    for (uint8_t i = 0; i < 5; ++i) Hear(Seal(adapter->Prefix(), Member(uint8_t(20 + i))));
    EXPECT_EQ(soon, Due()) << "the next five announcements heard do not delay it";
    EXPECT_EQ(0, adapter->SuppressionCount());
    // The sixth finds the count at 0 and has the usual effect again, moving the announcement at
    // least 15 seconds away.
    Hear(Seal(adapter->Prefix(), Member(30)));
    EXPECT_GE(Due(), now + 15000);
    // Its own request for quick announcements, heard back, brings nothing forward.
    Advance(Due() - now);
    const uint64_t next = Due();
    const std::vector<uint8_t>& own = layer->LocalPeerId();
    Bytes ownQuick = Member(0, &own);
    ownQuick.insert(ownQuick.end(), {1, 42});
    Hear(Seal(adapter->Prefix(), ownQuick));
    EXPECT_EQ(next, Due());
}

} // namespace

// ---- multicast streams of handles ----

namespace {

// The handles of these tests join with a null context, so the lines carry no name; a separate
// listener for each endpoint tells the two sides apart.
struct StreamHeard : RtmfpGroupListener {
    std::vector<std::string> lines;
    void PublishNotify(RtmfpGroupHandle*, void*, const char* name) override { lines.push_back(std::string("publish ") + name); }
    void UnpublishNotify(RtmfpGroupHandle*, void*, const char* name) override
    {
        lines.push_back(std::string("unpublish ") + name);
    }
    void StreamReset(RtmfpGroupHandle*, void*) override { lines.push_back("reset"); }
    void StreamMessage(RtmfpGroupHandle*, void*, const uint8_t* bytes, uint32_t length) override
    {
        lines.push_back("message " + std::string(reinterpret_cast<const char*>(bytes), length));
    }
    size_t Count(const std::string& prefix) const
    {
        size_t n = 0;
        // rfind starting at position 0 can match only at the beginning of the line, and the
        // comparison adds 1 or 0. Counting "publish live" therefore leaves out "unpublish live".
        for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

// Two endpoints on loopback, each with its layer, joining a group with multicast streams.
struct StreamLayers : ::testing::Test {
    RtmfpMetadataCodec codecA{true}, codecB{true};
    rtmfptest::Endpoint a{true, &codecA}, b{true, &codecB};
    RtmfpGroupLayer* layerA = new RtmfpGroupLayer(a.instance, nullptr);
    RtmfpGroupLayer* layerB = new RtmfpGroupLayer(b.instance, nullptr);
    StreamHeard heardA, heardB;
    RtmfpGroupHandle* publisher = nullptr;
    RtmfpGroupHandle* player = nullptr;

    void SetUp() override
    {
        // Multicast, with no publish password: every member may publish.
        publisher = layerA->Join("G:0101", nullptr, &heardA);
        player = layerB->Join("G:0101", nullptr, &heardB);
        ASSERT_NE(nullptr, publisher);
        ASSERT_NE(nullptr, player);
        ASSERT_TRUE(publisher->Has(RtmfpGroupHandle::kPublishAuthorized));
    }
    void TearDown() override
    {
        for (RtmfpGroupHandle* h : {publisher, player}) {
            if (!h) continue;
            h->Close();
            h->Release();
        }
        for (RtmfpGroupLayer* l : {layerA, layerB}) {
            l->Stop();
            l->Release();
        }
    }
    bool Pump(const std::function<bool()>& done) { return rtmfptest::PumpUntil({&a, &b}, done); }
    // The link is started from the publisher's group, but the player's side learns of its neighbor
    // in its own time. Waiting for its count makes sure that both ends are connected before a test
    // goes on.
    bool Link()
    {
        return rtmfptest::LinkWith(publisher->Adapter()->Group(), b) &&
               Pump([&] { return player->Adapter()->Group()->NeighborCount() == 1; });
    }
    static void Name(RtmfpGroupAdapter* adapter, RtmfpGroupHandle* h, const std::string& name, bool publish)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
        if (publish) adapter->Publish(h, bytes, static_cast<uint32_t>(name.size()));
        else adapter->Subscribe(h, bytes, static_cast<uint32_t>(name.size()));
    }
    bool Send(const std::string& m)
    {
        return publisher->Adapter()->PublishMessage(publisher, reinterpret_cast<const uint8_t*>(m.data()),
                                                    static_cast<uint32_t>(m.size()));
    }
};

} // namespace

// A player that names the stream before anyone publishes it binds at its first message, hears
// the reset before it, and the messages in order; the publisher's end tells every member.
TEST_F(StreamLayers, APlayerBindsToTheStreamOfItsNameAndHearsTheResetFirst)
{
    RtmfpGroupAdapter* adapterA = publisher->Adapter();
    RtmfpGroupAdapter* adapterB = player->Adapter();
    Name(adapterB, player, "live", false);
    ASSERT_TRUE(Link());
    // Publishing takes a fast fetch period into the stream's descriptor.
    adapterA->SetMulticastParameter(publisher, RtmfpGroupAdapter::kFetchPeriod, 0.2);
    Name(adapterA, publisher, "live", true);
    ASSERT_NE(nullptr, publisher->Publisher());
    for (const char* m : {"one", "two", "three"}) ASSERT_TRUE(Send(m));
    ASSERT_TRUE(Pump([&] { return heardB.Count("message") == 3; }));
    EXPECT_EQ(heardB.lines, (std::vector<std::string>{"publish live", "reset", "message one", "message two",
                                                      "message three"}));
    EXPECT_EQ(player->Subscriber()->StreamId()->Length(), 32u);
    // This value was set on the publisher's handle alone. That the player reads it shows that it
    // travelled in the descriptor.
    EXPECT_EQ(0.2, RtmfpGroupAdapter::MulticastParameter(player, RtmfpGroupAdapter::kFetchPeriod));
    double info[RtmfpGroupAdapter::kMulticastInfoCount];
    ASSERT_TRUE(adapterB->MulticastInfo(player, info));
    // Fragments pushed or fetched from the publisher: three in all.
    EXPECT_EQ(3, info[9] + info[11]);
    ASSERT_TRUE(adapterA->MulticastInfo(publisher, info));
    EXPECT_EQ(3, info[5] + info[7]);
    // A player that stops hears nothing more; one that names the stream again binds again.
    heardB.lines.clear();
    // Kept before the player lets go of it: the stream goes on receiving in the group after the
    // handle is unbound, and the wait below needs it.
    RtmfpGroupStream* stream = player->Subscriber();
    adapterB->Subscribe(player, nullptr, 0);
    ASSERT_TRUE(Send("unheard"));
    // Waits until the stream is past "unheard" while nobody listens. If the player named the
    // stream again earlier, that message could still arrive after the binding and be heard.
    ASSERT_TRUE(Pump([&] { return stream->NextToDeliver() == publisher->Publisher()->NextSequence(); }));
    Name(adapterB, player, "live", false);
    ASSERT_TRUE(Send("four"));
    ASSERT_TRUE(Pump([&] { return heardB.Count("message four") == 1; }));
    EXPECT_EQ("reset", heardB.lines.front());
    EXPECT_EQ(0u, heardB.Count("message unheard"));
    // The end.
    adapterA->Unpublish(publisher);
    EXPECT_EQ(nullptr, publisher->Publisher());
    ASSERT_TRUE(Pump([&] { return heardB.Count("unpublish live") == 1; }));
    EXPECT_EQ(nullptr, player->Subscriber());
    EXPECT_EQ(0, adapterB->AnnouncedStreams());
    EXPECT_EQ(0, adapterB->StreamNameCount());
}

// Two publishers under one name: the player hears the name published once and unpublished
// only when the last of the two streams ends. Bound to the first, it plays nothing of the
// second; once the first ended it binds to the second at the second's next message, with a
// reset before it.
TEST_F(StreamLayers, TwoStreamsOfOneNameAreUnpublishedWithTheLastAndThePlayerMovesToTheOther)
{
    RtmfpGroupAdapter* adapterA = publisher->Adapter();
    RtmfpGroupAdapter* adapterB = player->Adapter();
    // Joined through the same layer, so both publishers share one adapter and one group, and each
    // handle has its own stream under the common name.
    RtmfpGroupHandle* other = layerA->Join("G:0101", nullptr, &heardA);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(adapterA, other->Adapter());
    auto sendOther = [&](const std::string& m) {
        return adapterA->PublishMessage(other, reinterpret_cast<const uint8_t*>(m.data()),
                                        static_cast<uint32_t>(m.size()));
    };
    Name(adapterB, player, "live", false);
    ASSERT_TRUE(Link());
    for (RtmfpGroupHandle* h : {publisher, other}) adapterA->SetMulticastParameter(h, RtmfpGroupAdapter::kFetchPeriod, 0.2);
    Name(adapterA, publisher, "live", true);
    ASSERT_TRUE(Send("first"));
    ASSERT_TRUE(Pump([&] { return heardB.Count("message first") == 1; }));
    RtmfpGroupStream* bound = player->Subscriber();
    Name(adapterA, other, "live", true);
    ASSERT_NE(nullptr, other->Publisher());
    ASSERT_TRUE(sendOther("elsewhere"));
    ASSERT_TRUE(Pump([&] { return adapterB->AnnouncedStreams() == 2; }));
    EXPECT_EQ(1, adapterB->StreamNameCount());
    // The second stream is known by now and has a message, but the bound one is still running and
    // keeps the player.
    EXPECT_EQ(bound, player->Subscriber());
    // The first ends: the name stays published.
    adapterA->Unpublish(publisher);
    ASSERT_TRUE(Pump([&] { return adapterB->AnnouncedStreams() == 1; }));
    // The player is bound to nothing between the two streams. It still wants the name, so the next
    // message of the other stream binds it without a new Subscribe.
    EXPECT_EQ(nullptr, player->Subscriber());
    ASSERT_TRUE(sendOther("moved"));
    ASSERT_TRUE(Pump([&] { return heardB.Count("message moved") == 1; }));
    EXPECT_NE(bound, player->Subscriber());
    EXPECT_EQ(0u, heardB.Count("message elsewhere"));
    EXPECT_EQ(0u, heardB.Count("unpublish"));
    EXPECT_EQ(1u, heardB.Count("publish live"));
    ASSERT_GE(heardB.lines.size(), 2u);
    // The line just before the last, which is "message moved": the reset belongs to the new
    // binding. Together with the reset of the first binding that makes two.
    EXPECT_EQ("reset", heardB.lines[heardB.lines.size() - 2]);
    EXPECT_EQ(2u, heardB.Count("reset"));
    // The last one ends.
    adapterA->Unpublish(other);
    ASSERT_TRUE(Pump([&] { return heardB.Count("unpublish live") == 1; }));
    EXPECT_EQ(0, adapterB->StreamNameCount());
    // TearDown handles publisher and player only, so this third handle is closed and released
    // here.
    other->Close();
    other->Release();
}

TEST_F(StreamLayers, MulticastParametersAreKeptByTheHandleAndBoundedByTheStream)
{
    RtmfpGroupAdapter* adapter = publisher->Adapter();
    struct Case {
        int32_t index;
        double set, read;
    };
    // Values are brought into range when they are set. Negative ones become 0, 2.7 loses its
    // fraction, and any nonzero flag reads as 1. A window is given in seconds but limited to 32
    // bits of milliseconds: 4294967295 ms is 4294967.295 s.
    const Case cases[] = {
        {RtmfpGroupAdapter::kWindowDuration, -1, 0},
        {RtmfpGroupAdapter::kWindowDuration, 5000000, 4294967.295},
        {RtmfpGroupAdapter::kPushNeighborLimit, -3, 0},
        {RtmfpGroupAdapter::kPushNeighborLimit, 2.7, 2},
        {RtmfpGroupAdapter::kPushNeighborLimit, 1e12, 4294967295},
        {RtmfpGroupAdapter::kRelayMarginDuration, 1.5, 1.5},
        {RtmfpGroupAdapter::kAvailabilitySendToAll, 3, 1},
        {RtmfpGroupAdapter::kAvailabilitySendToAll, 0, 0},
    };
    for (const Case& c : cases) {
        adapter->SetMulticastParameter(publisher, c.index, c.set);
        EXPECT_EQ(c.read, RtmfpGroupAdapter::MulticastParameter(publisher, c.index)) << c.index << " " << c.set;
    }
    // A window of 0 is kept by the handle; the stream holds at least 40 ms.
    adapter->SetMulticastParameter(publisher, RtmfpGroupAdapter::kWindowDuration, 0);
    Name(adapter, publisher, "bounded", true);
    ASSERT_NE(nullptr, publisher->Publisher());
    EXPECT_EQ(0, RtmfpGroupAdapter::MulticastParameter(publisher, RtmfpGroupAdapter::kWindowDuration));
    // Counted in milliseconds here, while the handle's parameter is in seconds. The lower bound is
    // applied in the stream, so the handle still reads back the 0 it was given.
    EXPECT_EQ(40u, publisher->Publisher()->WindowDuration());
    // Without a stream there is no multicastInfo.
    double info[RtmfpGroupAdapter::kMulticastInfoCount];
    // The player has joined but named no stream, so there is nothing to report on and the call
    // returns false.
    EXPECT_FALSE(player->Adapter()->MulticastInfo(player, info));
}
