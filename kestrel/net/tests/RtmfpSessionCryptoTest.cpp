// Certificates, discriminators, the key agreement of two adapters and the packets they protect.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpRandom.h"
#include "kestrel/net/rtmfp/RtmfpRingNumber.h"
#include "kestrel/net/rtmfp/RtmfpSessionCrypto.h"
#include "kestrel/net/rtmfp/RtmfpSha256.h"
#include "kestrel/net/tests/RtmfpTestSupport.h"

using namespace rtmfptest;

namespace {

// Holds the references that Agree creates and gives them back when a test leaves its scope, also
// early through a failed ASSERT. Hand it on by reference, as Agree does: a copy would release the
// same two pointers a second time.
struct Keyed {
    RtmfpSessionCrypto* initiator = nullptr;
    RtmfpSessionCrypto* responder = nullptr;
    RtmfpBuffer offer, answer;
    ~Keyed()
    {
        RtmfpRefObject::Release(initiator);
        RtmfpRefObject::Release(responder);
    }
};

// The handshake's three keying steps between two adapters.
bool Agree(RtmfpCryptoAdapter& a, RtmfpCryptoAdapter& b, Keyed& k)
{
    // The order is fixed by the data: the first call creates the initiator's session and the
    // offer, the second reads the offer and writes the answer, the third completes that same
    // session from the answer. && stops at the first step that fails, so no later step runs on a
    // missing offer or answer.
    return a.CreateInitiatorKeyingComponents(b.OwnCertificate(), &k.initiator, k.offer) &&
           b.CreateResponderKeyingComponents(a.OwnCertificate(), k.offer.Data(), k.offer.Length(), &k.responder,
                                             k.answer) &&
           a.CompleteInitiatorKeying(b.OwnCertificate(), k.answer.Data(), k.answer.Length(), k.initiator);
}

// Encrypts a message and returns the packet cut to the length that Encrypt reports. The message
// comes in by value, so the caller's copy stays as it was for the later comparison.
std::vector<uint8_t> Seal(RtmfpSessionCrypto* c, std::vector<uint8_t> plain)
{
    // Taken before the resize, because Encrypt must be told the message's length and not that of
    // the enlarged buffer.
    size_t n = plain.size();
    plain.resize(n + 16);
    std::vector<uint8_t> out(n + 64);
    uint32_t length = 0;
    // EXPECT, since an ASSERT cannot be used in a function that returns a value; a failure is
    // recorded and the function still returns.
    EXPECT_TRUE(c->Encrypt(plain.data(), static_cast<uint32_t>(n), out.data(), &length));
    out.resize(length);
    return out;
}

// Reports a refusal through its result and not as a test failure, so that callers can expect
// either outcome. After a refusal `plain` keeps its scratch size and holds nothing to rely on.
bool Open(RtmfpSessionCrypto* c, const std::vector<uint8_t>& packet, std::vector<uint8_t>& plain)
{
    plain.assign(packet.size() + 16, 0);
    uint32_t length = 0;
    if (!c->Decrypt(packet.data(), static_cast<uint32_t>(packet.size()), plain.data(), &length)) return false;
    // The length still counts the padding, which is why callers compare only as many bytes as the
    // message has.
    plain.resize(length);
    return true;
}

TEST(RtmfpSessionCryptoTest, StaticKeyAdaptersAgreeAndEachSessionIsDistinct)
{
    RtmfpCryptoAdapter a(false, nullptr, nullptr), b(false, nullptr, nullptr);
    Keyed k1, k2;
    ASSERT_TRUE(Agree(a, b, k1));
    ASSERT_TRUE(Agree(a, b, k2));
    // Default policies: the initiator offers HMACs of 10 bytes when asked and sequence numbers
    // when asked; nobody asks, so checksums without sequence numbers both ways.
    std::string offer = Hex(k1.offer.Data(), k1.offer.Length());
    // Two options, each led by a length that counts its type and value: 03 1a 02 0a is type 0x1a
    // with flags 02 and length 10, 02 1e 02 is type 0x1e with flags 02. The search allows for the
    // rest of the offer, which differs from session to session.
    EXPECT_NE(std::string::npos, offer.find("031a020a021e02")) << offer;
    EXPECT_EQ(0, k1.initiator->sendHmacLength);
    EXPECT_EQ(0, k1.responder->sendHmacLength);
    EXPECT_EQ(2, k1.initiator->sendSequenceMode);
    uint8_t near[32], far[32];
    // What the initiator calls its near nonce is the responder's far nonce, so both ends must read
    // the same 32 bytes.
    ASSERT_EQ(32u, a.GetNearNonce(near, 32, k1.initiator));
    ASSERT_EQ(32u, b.GetFarNonce(far, 32, k1.responder));
    EXPECT_EQ(Hex(near, 32), Hex(far, 32));
    // Without a buffer the call gives the size needed, with a short one the count that fits, and
    // without a session 0.
    EXPECT_EQ(32u, a.GetNearNonce(nullptr, 0, k1.initiator));
    EXPECT_EQ(10u, a.GetNearNonce(near, 10, k1.initiator));
    EXPECT_EQ(0u, a.GetNearNonce(near, 32, nullptr));
    uint8_t other[32];
    a.GetNearNonce(other, 32, k2.initiator);
    EXPECT_NE(Hex(near, 32), Hex(other, 32)); // the extra randomness keeps sessions apart

    std::vector<uint8_t> message = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    std::vector<uint8_t> packet = Seal(k1.initiator, message), back;
    ASSERT_TRUE(Open(k1.responder, packet, back));
    // Guards the next line, which reads message.size() bytes from `back`.
    ASSERT_GE(back.size(), message.size());
    EXPECT_EQ(Hex(message), Hex(back.data(), message.size()));
    EXPECT_FALSE(Open(k2.responder, packet, back)); // another session's keys
    packet = Seal(k1.responder, message);
    ASSERT_TRUE(Open(k1.initiator, packet, back));
    EXPECT_EQ(Hex(message), Hex(back.data(), message.size()));
}

TEST(RtmfpSessionCryptoTest, EmptyPayloadIsOneBlockAndBadLengthsAreRefused)
{
    RtmfpCryptoAdapter a(false, nullptr, nullptr), b(false, nullptr, nullptr);
    Keyed k;
    ASSERT_TRUE(Agree(a, b, k));
    std::vector<uint8_t> packet = Seal(k.initiator, {}), back;
    EXPECT_EQ(16u, packet.size());
    ASSERT_TRUE(Open(k.responder, packet, back));
    // Of the 16 bytes, 2 do not come back from Decrypt, which leaves 14 of padding.
    EXPECT_EQ(std::vector<uint8_t>(14, 0xFF), back); // padding only, left for the reader
    // 15 bytes, and 24 further down, are not whole 16-byte blocks; one is too short and the other
    // too long.
    std::vector<uint8_t> cut(packet.begin(), packet.end() - 1);
    EXPECT_FALSE(Open(k.responder, cut, back));
    std::vector<uint8_t> longer = packet;
    longer.resize(24);
    EXPECT_FALSE(Open(k.responder, longer, back));
    std::vector<uint8_t> flipped = packet;
    // The length stays a whole block, so this refusal has to come from the content.
    flipped[3] ^= 0x40;
    EXPECT_FALSE(Open(k.responder, flipped, back)); // the checksum no longer holds
}

TEST(RtmfpSessionCryptoTest, HmacAndSequenceNumbersWhenBothAsk)
{
    RtmfpCryptoAdapter a(false, nullptr, nullptr), b(false, nullptr, nullptr);
    // Drive the negotiation by hand with policies that ask for both.
    RtmfpSessionCrypto* i = a.NewSessionCrypto();
    RtmfpSessionCrypto* r = b.NewSessionCrypto();
    i->CopySettings(1, 10, 2, 1, 2);
    r->CopySettings(1, 10, 2, 1, 2);
    // The responder settles its side first and the initiator then applies the answer. The values
    // are passed directly, without encoding an offer or answer.
    ASSERT_TRUE(r->NegotiateHmacAsResponder(0x05, 10));
    ASSERT_TRUE(r->NegotiateSequenceAsResponder(0x05));
    ASSERT_TRUE(i->ApplyHmacAnswer(0x05, 10));
    ASSERT_TRUE(i->ApplySequenceAnswer(0x05));
    // Key both from one Diffie-Hellman exchange through the public interface.
    RtmfpSystemRandom random;
    ASSERT_TRUE(i->GenerateEphemeralKey(2, 0, &random));
    ASSERT_TRUE(r->GenerateEphemeralKey(2, 0, &random));
    // The components are mirrored: what one side sets as its own, the other sets as the far
    // side's. They are set before the keys are computed, and any bytes serve as long as both sides
    // hold the same ones.
    i->SetOwnComponents(reinterpret_cast<const uint8_t*>("offer"), 5);
    i->SetFarComponents(reinterpret_cast<const uint8_t*>("answer"), 6);
    r->SetOwnComponents(reinterpret_cast<const uint8_t*>("answer"), 6);
    r->SetFarComponents(reinterpret_cast<const uint8_t*>("offer"), 5);
    // The lengths first: the order in which a call's arguments are worked out is the compiler's.
    uint32_t li = 0, lr = 0;
    const uint8_t* ownI = i->PublicValue(&li);
    const uint8_t* ownR = r->PublicValue(&lr);
    std::vector<uint8_t> pi(ownI, ownI + li);
    std::vector<uint8_t> pr(ownR, ownR + lr);
    // Each side combines its own private key with the other's public value, hence `pr` for i and
    // `pi` for r.
    ASSERT_TRUE(i->ComputeSessionKeys(pr.data(), lr, 0));
    ASSERT_TRUE(r->ComputeSessionKeys(pi.data(), li, 0));
    std::vector<uint8_t> message(40, 0x5A), back;
    std::vector<uint8_t> first = Seal(i, message);
    EXPECT_EQ(48u + 10u, first.size()); // 1 VLU + 40 bytes padded to 48, then the 10-byte HMAC
    ASSERT_TRUE(Open(r, first, back));
    // The sequence number is not handed back: the message starts at the first byte of `back`.
    EXPECT_EQ(Hex(message), Hex(back.data(), message.size()));
    EXPECT_FALSE(Open(r, first, back)); // a replay: sequence number 0 again
    // A fresh packet has the next sequence number, so its refusal cannot be put down to the replay
    // check.
    std::vector<uint8_t> tampered = Seal(i, message);
    // Byte 20 lies in the 48 encrypted bytes; the HMAC takes up bytes 48 to 57.
    tampered[20] ^= 1;
    EXPECT_FALSE(Open(r, tampered, back)); // the HMAC catches it
    i->Release();
    r->Release();
}

TEST(RtmfpSessionCryptoTest, KeyingComponentsThatAreRefused)
{
    struct Case {
        const char* what;
        // Options as they travel: a length that counts the type and the value, then those two. In
        // the last case the length says 9 but only 2 bytes follow.
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"two ephemeral keys", {0x03, 0x0d, 0x02, 0x05, 0x03, 0x0d, 0x02, 0x06}},
        {"ephemeral and static", {0x03, 0x0d, 0x02, 0x05, 0x02, 0x1d, 0x02}},
        {"HMAC length 3", {0x03, 0x1a, 0x02, 0x03}},
        {"HMAC length 33", {0x03, 0x1a, 0x02, 0x21}},
        {"length without a sending bit", {0x03, 0x1a, 0x00, 0x01}},
        {"HMAC flags alone", {0x02, 0x1a, 0x02}},
        {"unknown group", {0x02, 0x1d, 0x03}},
        {"option past the end", {0x09, 0x1d, 0x02}},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that nothing read from one set of bytes can affect the
        // next.
        RtmfpKeyingComponents k;
        EXPECT_FALSE(ParseKeyingComponents(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), k)) << c.what;
    }
    RtmfpKeyingComponents k;
    // No components at all is valid input, and -1 then stands for no group.
    EXPECT_TRUE(ParseKeyingComponents(nullptr, 0, k));
    EXPECT_EQ(-1, k.group);
}

TEST(RtmfpCertificateTest, GroupsMarkersAndChoice)
{
    // Gives a certificate on the heap with one reference, which the caller must release.
    auto parse = [](std::vector<uint8_t> bytes) {
        auto* c = new RtmfpCertificate;
        EXPECT_TRUE(c->Parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
        return c;
    };
    // Type 0x15 names a group without a key, here 2, 5 and 14; type 0x1d below carries a group and
    // a static key.
    RtmfpCertificate* all = parse({0x02, 0x15, 0x02, 0x02, 0x15, 0x05, 0x02, 0x15, 0x0e});
    RtmfpCertificate* high = parse({0x02, 0x15, 0x05, 0x02, 0x15, 0x0e});
    RtmfpCertificate* unknownStatic = parse({0x03, 0x1d, 0x03, 0x07});
    RtmfpCertificate* staticAndMore = parse({0x03, 0x1d, 0x02, 0x07, 0x02, 0x15, 0x05, 0x02, 0x15, 0x0e});
    // The third argument is the preferred group, taken when both sides support it. Otherwise the
    // highest common one wins: 7 is in neither list, and `high` lacks 2, so both give 14.
    EXPECT_EQ(2, ChooseDhGroup(all, all, 2));
    EXPECT_EQ(14, ChooseDhGroup(all, all, 7));
    EXPECT_EQ(14, ChooseDhGroup(all, high, 2));
    // The static key's group 3 is not known, and the three groups of the other side do not help.
    EXPECT_EQ(-1, ChooseDhGroup(unknownStatic, all, 2));
    EXPECT_TRUE(staticAndMore->Supports(2));
    // A static key ties the certificate to its own group, so the 0x15 options for 5 and 14 after
    // it do not count.
    EXPECT_FALSE(staticAndMore->Supports(5));
    // Options after a marker do not count and are not hashed, but must still be whole.
    RtmfpCertificate* marked = parse({0x02, 0x15, 0x02, 0x00, 0x02, 0x15, 0x05});
    // Only 02 15 02 counts; the zero marker itself is left out too.
    EXPECT_EQ(3u, marked->CanonicalLength());
    EXPECT_FALSE(marked->Supports(5));
    // After the marker comes an option of length 5 with a single byte behind it.
    std::vector<uint8_t> broken = {0x02, 0x15, 0x02, 0x00, 0x05, 0x15};
    RtmfpCertificate bad;
    EXPECT_FALSE(bad.Parse(broken.data(), static_cast<uint32_t>(broken.size())));
    for (RtmfpCertificate* c : {all, high, unknownStatic, staticAndMore, marked}) c->Release();

    // A static-key initiator refuses a responder without group 2.
    RtmfpCryptoAdapter a(false, nullptr, nullptr);
    RtmfpCertificate* onlyHigh = a.ParseCertificate(reinterpret_cast<const uint8_t*>("\x02\x15\x05\x02\x15\x0e"), 6);
    RtmfpSessionCrypto* s = nullptr;
    RtmfpBuffer out;
    EXPECT_FALSE(a.CreateInitiatorKeyingComponents(onlyHigh, &s, out));
    // The refusal leaves no session behind, so there is nothing to release before `s` is used
    // again.
    EXPECT_EQ(nullptr, s);
    // An ephemeral-key initiator toward groups 5 and 14 picks 14.
    RtmfpCryptoAdapter e(true, nullptr, nullptr);
    ASSERT_TRUE(e.CreateInitiatorKeyingComponents(onlyHigh, &s, out));
    EXPECT_EQ(14, s->Group());
    s->Release();
    a.ReleaseCertificate(onlyHigh);
}

TEST(RtmfpCertificateTest, PeerIdsAndDiscriminators)
{
    RtmfpCryptoAdapter a(false, "host.example", nullptr), b(true, nullptr, nullptr), c(true, nullptr, nullptr);
    // The peer id is the digest of the certificate; the ephemeral ones differ every time.
    uint8_t digest[32];
    RtmfpBuffer cert;
    ASSERT_TRUE(a.GetOwnCertificate(cert));
    ASSERT_TRUE(RtmfpSha256::Digest(cert.Data(), cert.Length(), digest));
    EXPECT_EQ(Hex(digest, 32), a.GetOwnPeerIdText());
    EXPECT_STRNE(b.GetOwnPeerIdText(), c.GetOwnPeerIdText());
    RtmfpBuffer peerOption;
    ASSERT_TRUE(a.GetPeerIdDiscriminator(a.OwnCertificate(), peerOption));
    // One length byte, one type byte and the 32-byte digest. The length byte is 0x21, or 33, as it
    // does not count itself.
    ASSERT_EQ(34u, peerOption.Length());
    EXPECT_EQ(0x21, peerOption.Data()[0]);
    EXPECT_EQ(0x0f, peerOption.Data()[1]);
    EXPECT_TRUE(a.IsSelectedByDiscriminator(peerOption.Data(), peerOption.Length()));
    EXPECT_FALSE(b.IsSelectedByDiscriminator(peerOption.Data(), peerOption.Length()));
    // The group address is the digest of the peer-id option, read big-endian.
    RtmfpRingNumber own, computed;
    // The adapter's own address and the one computed from the option must agree; the digest taken
    // below then checks both against an independent result.
    ASSERT_TRUE(a.GetOwnGroupAddress(own));
    ASSERT_TRUE(a.ComputeGroupAddress(peerOption.Data(), peerOption.Length(), computed));
    EXPECT_TRUE(RtmfpRingNumber::Equals(own, computed));
    ASSERT_TRUE(RtmfpSha256::Digest(peerOption.Data(), peerOption.Length(), digest));
    uint8_t ownBytes[32];
    RtmfpRingNumber::ToBytes(own, ownBytes);
    EXPECT_EQ(Hex(digest, 32), Hex(ownBytes, 32));
    EXPECT_FALSE(a.ComputeGroupAddress(nullptr, 0, computed));
    // A hostname alone selects the endpoint with that hostname.
    RtmfpEndpointDiscriminator byHost;
    byHost.SetHostname("host.example");
    RtmfpBuffer hostOption;
    ASSERT_TRUE(byHost.Encode(hostOption));
    EXPECT_TRUE(a.IsSelectedByDiscriminator(hostOption.Data(), hostOption.Length()));
    EXPECT_FALSE(b.IsSelectedByDiscriminator(hostOption.Data(), hostOption.Length()));
    RtmfpEndpointDiscriminator parsed;
    ASSERT_TRUE(parsed.Parse(hostOption.Data(), hostOption.Length()));
    // The comparison reads up to a zero byte, so the parsed hostname must have one after its text.
    EXPECT_STREQ("host.example", reinterpret_cast<const char*>(parsed.Hostname()->Data()));
    // Ancillary data alone selects whoever accepts it (the ephemeral certificates do).
    RtmfpEndpointDiscriminator anc;
    anc.SetAncillaryData(reinterpret_cast<const uint8_t*>("x"), 1);
    RtmfpBuffer ancOption;
    ASSERT_TRUE(anc.Encode(ancOption));
    EXPECT_TRUE(b.IsSelectedByDiscriminator(ancOption.Data(), ancOption.Length()));
    EXPECT_FALSE(a.IsSelectedByDiscriminator(ancOption.Data(), ancOption.Length()));
    // Peer id text in either case; g and 63 characters fail.
    RtmfpEndpointDiscriminator text;
    std::string upper = a.GetOwnPeerIdText();
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    ASSERT_TRUE(text.SetPeerIdFromText(upper.c_str()));
    // The text comes back in lower case, whichever case was set.
    EXPECT_STREQ(a.GetOwnPeerIdText(), text.GetPeerIdText());
    EXPECT_FALSE(text.SetPeerIdFromText(std::string(63, 'a').c_str()));
    // 64 characters, the right length, so the g alone is what makes it fail.
    EXPECT_FALSE(text.SetPeerIdFromText(("g" + std::string(63, 'a')).c_str()));
    // A failed set also drops the peer id that was set before it.
    EXPECT_EQ(nullptr, text.GetPeerIdText());
    // Own certificate and default crypto are never released through the adapter.
    a.ReleaseCertificate(const_cast<RtmfpCertificate*>(a.OwnCertificate()));
    RtmfpSessionCrypto* d = a.GetDefaultSessionCrypto();
    a.ReleaseSessionCrypto(d);
    // The same pointer and, below, a count still at 1 show that both release calls left the
    // adapter's own objects alone.
    EXPECT_EQ(d, a.GetDefaultSessionCrypto());
    EXPECT_EQ(1, a.OwnCertificate()->RefCount());
}

} // namespace
