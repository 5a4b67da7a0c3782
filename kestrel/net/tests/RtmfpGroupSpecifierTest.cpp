// Group specifier texts: their framing check, the group id and key a join derives, the publish
// and posting authorizations, and malformed texts refused rather than read past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"

namespace rtmfpgroupspecifiertest {
namespace {

using Bytes = std::vector<uint8_t>;

// Digits come out in lower case, which the tests rely on: group ids are compared as text, and a
// prefix written in the other case names a different group.
std::string Hex(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One record: length, type and value (types and lengths below 128 here).
std::string Option(uint8_t type, const Bytes& value = {})
{
    // The length counts the type byte as well as the value, so Option(0) gives "0100" and
    // Option(14, "name") gives "050e6e616d65". A value of 127 bytes would make the length 128,
    // which no longer fits a one-byte VLU.
    Bytes record = {static_cast<uint8_t>(value.size() + 1), type};
    record.insert(record.end(), value.begin(), value.end());
    return Hex(record);
}

std::string DigestHex(const Bytes& bytes)
{
    uint8_t digest[32];
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and compile only
    // in functions that return void.
    EXPECT_TRUE(SHA256Digest(bytes.data(), bytes.size(), digest));
    return Hex(Bytes(digest, digest + 32));
}

// The salt and the digest of salt and password, as the script class writes a type-5 or 7 value.
Bytes AuthorizationValue(const std::string& salt, const std::string& password)
{
    Bytes salted = Text(salt + password);
    uint8_t digest[32];
    EXPECT_TRUE(SHA256Digest(salted.data(), salted.size(), digest));
    // The salt is stored in the clear ahead of the digest: "salt" gives 4 + 32 = 36 bytes, and an
    // empty salt leaves the bare 32-byte digest. The last 32 bytes are therefore the digest
    // whatever the salt's length.
    Bytes value = Text(salt);
    value.insert(value.end(), digest, digest + 32);
    return value;
}

TEST(RtmfpGroupSpecifier, ValidationChecksTheFramingBeforeTheMarker)
{
    // Adjacent literals keep the records apart: "0100" is an option of type 0, "00" the marker,
    // "010d" an option of type 13. Behind the marker type 13 no longer reports peer-to-peer as
    // disabled, and "05", which announces five bytes that are not there, still passes here
    // although Parse refuses the same text.
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"G:", kGroupSpecifierValid},
        {"G:010d", kGroupSpecifierPeerToPeerDisabled},
        {"G:0100", kGroupSpecifierValid},
        {"G:01", kGroupSpecifierInvalid},        // the length runs past the end
        {"G:010", kGroupSpecifierInvalid},       // an odd number of digits
        {"G:01zz", kGroupSpecifierInvalid},      // not hexadecimal
        {"g:0100", kGroupSpecifierInvalid},      // joining needs the capital letter
        {"0100", kGroupSpecifierInvalid},
        {"", kGroupSpecifierInvalid},
        {"G:0100" "00" "05", kGroupSpecifierValid}, // after the marker nothing is checked
        {"G:0100" "00" "010d", kGroupSpecifierValid},
        {"G:0181", kGroupSpecifierInvalid},      // a type whose VLU does not end
    };
    for (const Case& c : cases) EXPECT_EQ(ValidateGroupSpecifier(c.text), c.expected) << c.text;
    EXPECT_EQ(ValidateGroupSpecifier(nullptr), kGroupSpecifierInvalid);
}

TEST(RtmfpGroupSpecifier, BareSchemeJoinsTheDigestOfItsTwoCharacters)
{
    auto s = RtmfpGroupSpecifier::Parse("G:");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->prefix, "G:");
    // The hash runs over the characters of the text, not over decoded option bytes, so a specifier
    // without options still has an id.
    EXPECT_EQ(s->groupId, DigestHex(Text("G:")));
    EXPECT_EQ(s->version, 1);
}

TEST(RtmfpGroupSpecifier, ThePrefixAsWrittenNamesTheGroup)
{
    // Spelled out, this is G: 0100 050e6e616d65 00 040b010203. The prefix ends just before the
    // "00" marker, so neither the marker nor the type-11 record enters the id.
    const std::string lower = "G:" + Option(0) + Option(14, Text("name")) + "00" + Option(11, {1, 2, 3});
    auto a = RtmfpGroupSpecifier::Parse(lower.c_str());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->prefix, "G:" + Option(0) + Option(14, Text("name")));
    EXPECT_EQ(a->groupId, DigestHex(Text(a->prefix)));

    // Other extras and authorizations after the marker: the same group.
    const std::string other = "G:" + Option(0) + Option(14, Text("name")) + "00" + Option(11, {9}) +
                              Option(21, Text("pw"));
    auto b = RtmfpGroupSpecifier::Parse(other.c_str());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->groupId, a->groupId);

    // Upper-case digits, or another order: another group.
    std::string upper = lower;
    // Only the hexadecimal letters change, such as 0e to 0E. The options decode to the same bytes,
    // so a differing id can come only from the spelling of the prefix.
    for (char& c : upper)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    auto c = RtmfpGroupSpecifier::Parse(upper.c_str());
    ASSERT_TRUE(c);
    EXPECT_NE(c->groupId, a->groupId);
    const std::string reordered = "G:" + Option(14, Text("name")) + Option(0) + "00";
    auto d = RtmfpGroupSpecifier::Parse(reordered.c_str());
    ASSERT_TRUE(d);
    EXPECT_NE(d->groupId, a->groupId);
    // Type 0 turns routing on wherever it stands before the marker; the order of the options
    // alters the id but not their meaning.
    EXPECT_TRUE(d->routing);
}

TEST(RtmfpGroupSpecifier, VersionTwoHashesTwiceAndThreeIsRefused)
{
    // The text is "G:027f020101". It has no marker, so all of it is the prefix, and hashing the
    // whole string below gives the first digest.
    const std::string two = "G:" + Option(127, {2}) + Option(1);
    auto s = RtmfpGroupSpecifier::Parse(two.c_str());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->version, 2);
    uint8_t once[32];
    ASSERT_TRUE(SHA256Digest(reinterpret_cast<const uint8_t*>(two.data()), two.size(), once));
    EXPECT_EQ(0, std::memcmp(s->digest1, once, 32));
    // The second hash takes the 32 raw bytes of the first digest, not their hexadecimal text.
    EXPECT_EQ(s->groupId, DigestHex(Bytes(once, once + 32)));

    EXPECT_FALSE(RtmfpGroupSpecifier::Parse(("G:" + Option(127, {3})).c_str()));
    EXPECT_FALSE(RtmfpGroupSpecifier::Parse(("G:" + Option(127, {0x81})).c_str())); // VLU cut short
    // A version option after the marker is not the group's.
    auto after = RtmfpGroupSpecifier::Parse(("G:00" + Option(127, {3})).c_str());
    ASSERT_TRUE(after);
    // The same option with value 3 is refused before the marker; here it is passed over and the
    // version keeps its default of 1.
    EXPECT_EQ(after->version, 1);
}

TEST(RtmfpGroupSpecifier, AuthorizationsCompareTheSaltedDigest)
{
    const Bytes publish = AuthorizationValue("salt", "open sesame");
    const Bytes postingNoSalt = AuthorizationValue("", "letters");
    // Types 5 and 7 carry the digests for publishing and posting, types 21 and 23 the matching
    // passwords. The head stays the same for all rows, so only the passwords after the marker
    // decide the outcome.
    const std::string head = "G:" + Option(1) + Option(3) + Option(5, publish) + Option(7, postingNoSalt) + "00";
    // Each password is checked against its own digest only: "letters" is right for posting, but
    // sent as type 21 it opens neither. One changed letter case is enough to fail publishing while
    // posting still succeeds.
    struct Case {
        std::string extras;
        bool publish, posting;
    } cases[] = {
        {"", false, false},
        {Option(21, Text("open sesame")) + Option(23, Text("letters")), true, true},
        {Option(21, Text("open sesamE")) + Option(23, Text("letters")), false, true},
        {Option(21, Text("letters")), false, false},
    };
    for (const Case& c : cases) {
        auto s = RtmfpGroupSpecifier::Parse((head + c.extras).c_str());
        ASSERT_TRUE(s) << c.extras;
        EXPECT_EQ(s->publishAuthorized, c.publish) << c.extras;
        EXPECT_EQ(s->postingAuthorized, c.posting) << c.extras;
    }
    // The password may also stand before the marker.
    auto before = RtmfpGroupSpecifier::Parse(
        ("G:" + Option(1) + Option(5, publish) + Option(21, Text("open sesame"))).c_str());
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->publishAuthorized);

    // Without a digest anyone may publish, but only in a group with multicast.
    auto open = RtmfpGroupSpecifier::Parse(("G:" + Option(1) + Option(3)).c_str());
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->publishAuthorized && open->postingAuthorized);
    auto closed = RtmfpGroupSpecifier::Parse("G:");
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->publishAuthorized || closed->postingAuthorized);
    // A digest option shorter than a digest is no specifier.
    EXPECT_FALSE(RtmfpGroupSpecifier::Parse(("G:" + Option(5, Bytes(31, 7))).c_str()));
}

TEST(RtmfpGroupSpecifier, ExtrasAreReadAndCheckedAnywhere)
{
    // Four address bytes, then the port with its high byte first: 0x7530 is 30000.
    const Bytes v4 = {224, 0, 0, 254, 0x75, 0x30};
    const Bytes v4Source = {232, 1, 2, 3, 0x04, 0x00, 10, 0, 0, 1};
    // Sixteen address bytes and two for the port, here 0x0401 = 1025. The length of the value
    // tells the three forms apart.
    Bytes v6(18, 0);
    v6[0] = 0xff;
    v6[1] = 0x0e;
    v6[16] = 0x04;
    v6[17] = 0x01;
    auto s = RtmfpGroupSpecifier::Parse(
        ("G:" + Option(10, v4) + "00" + Option(10, v4Source) + Option(10, v6) + Option(11, {1}) + Option(11, {2}))
            .c_str());
    ASSERT_TRUE(s);
    // Addresses from both sides of the marker land in one list in the order of the text, so index
    // 0 is the one written before it.
    ASSERT_EQ(s->multicastAddresses.size(), 3u);
    EXPECT_EQ(s->multicastAddresses[0].group.Port(), 30000);
    EXPECT_FALSE(s->multicastAddresses[0].hasSource);
    EXPECT_TRUE(s->multicastAddresses[1].hasSource);
    EXPECT_EQ(s->multicastAddresses[1].source.AddressBytes()[0], 10);
    EXPECT_EQ(s->multicastAddresses[2].group.Family(), RtmfpAddress::kFamilyIPv6);
    EXPECT_EQ(s->bootstrapPeers.size(), 2u);

    // Labels for the texts below, matched by index, so both arrays must keep the same order and
    // the loop's bound must follow their size. Port 1023 is the edge case: 1024 was accepted
    // above.
    const char* refused[] = {
        "port 1023",
        "address of a length no family has",
        "the same bootstrap peer twice",
    };
    const std::string texts[] = {
        "G:00" + Option(10, {224, 0, 0, 1, 0x03, 0xff}),
        "G:00" + Option(10, {224, 0, 0, 1, 0x04}),
        "G:00" + Option(11, {5, 6}) + Option(11, {5, 6}),
    };
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(RtmfpGroupSpecifier::Parse(texts[i].c_str())) << refused[i];
    // A cut record anywhere makes the whole text invalid for joining.
    EXPECT_FALSE(RtmfpGroupSpecifier::Parse("G:0100" "00" "05"));
}

TEST(RtmfpGroupSpecifier, DescriptorsAndCapabilitiesCountOnlyBeforeTheMarker)
{
    auto s = RtmfpGroupSpecifier::Parse(
        ("G:" + Option(2) + Option(12) + Option(27) + Option(33, {1, 2}) + Option(33, {1, 2}) + Option(33, {3}) +
         "00" + Option(0) + Option(1) + Option(3) + Option(13) + Option(33, {4}))
            .c_str());
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->objectReplication && s->serverChannel && s->memberUpdates);
    // Types 0, 1, 3 and 13 occur in this text only after the marker, so none of these flags may be
    // set.
    EXPECT_FALSE(s->routing || s->multicast || s->posting || s->peerToPeerDisabled);
    // A repeated descriptor is folded into one entry, whereas a repeated bootstrap peer makes the
    // whole text invalid. The {4} after the marker is left out.
    EXPECT_EQ(s->streamDescriptors, (std::vector<Bytes>{{1, 2}, {3}}));
}

TEST(RtmfpGroupSpecifier, AKeyWithoutPeerToPeerCarriesFreshRandomness)
{
    auto* crypto = new RtmfpCryptoAdapter(false, nullptr, nullptr);
    auto shared = RtmfpGroupSpecifier::Parse(("G:" + Option(0)).c_str());
    ASSERT_TRUE(shared);
    // With peer-to-peer allowed the key is the prefix itself, so members who join with the same
    // prefix arrive at the same key.
    EXPECT_EQ(shared->GroupKey(crypto), shared->prefix);

    auto alone = RtmfpGroupSpecifier::Parse(("G:" + Option(13)).c_str());
    ASSERT_TRUE(alone);
    auto k1 = alone->GroupKey(crypto), k2 = alone->GroupKey(crypto);
    ASSERT_TRUE(k1 && k2);
    // For "G:010d" that is 6 + 64 = 70 characters, the prefix first and the random part behind it.
    EXPECT_EQ(k1->size(), alone->prefix.size() + 64);
    EXPECT_EQ(k1->compare(0, alone->prefix.size(), alone->prefix), 0);
    // Both keys come from one specifier object, so the random part has to be drawn anew on each
    // call and not kept from the first.
    EXPECT_NE(*k1, *k2);
    // The adapter is given up through Release, not delete, and only after the last GroupKey call
    // that uses it.
    crypto->Release();
}

} // namespace
} // namespace rtmfpgroupspecifiertest
