// kestrel.net.GroupSpecifier: the specifier text, option by option in the order the player
// reads, with the passwords' digests and the addresses' forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/GroupSpecifierObject.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"

using namespace kestrel_api_test;
using kestrel_api::GroupSpecifierText;

namespace {

// SHA-256 of "pw" and of "sa" followed by "pw".
const char kDigestPw[] = "30c952fab122c3f9759f02a6d95c3758b246b4fee239957b2d4fee46e26170c4";
const char kDigestSaPw[] = "63638afb7eb5f6d891e7e0d2a921fea5c2e7f7e3565bfd4efba9d44a8184143e";

// Each option in the text is a length byte, a type byte and its data, and the length counts the
// type: the name "g" gives 02 0e 67. The single 00 after it is the marker. Clear passwords come
// behind it, so "pw" adds 03 15 70 77 to the full text only.
TEST(GroupSpecifier, TextOfEachPart)
{
    struct TextCase {
        const char* name;
        // A plain function pointer, so a row's setup can only be a lambda without captures.
        void (*setup)(GroupSpecifierText&);
        std::string full;
        std::string withoutAuthorizations;
    };
    const std::vector<TextCase> cases = {
        {"the name alone", [](GroupSpecifierText&) {}, "G:020e6700", "G:020e6700"},
        {"version 2 first", [](GroupSpecifierText& t) { t.minVersion = 2; }, "G:027f02020e6700", "G:027f02020e6700"},
        {"every capability in order",
         [](GroupSpecifierText& t) {
             // Seven flags give seven options of length 1. Six stand before the name, but 01 1b
             // comes after it and still before the marker, so the order of the text is not simply
             // flags first, name last.
             t.routing = t.multicast = t.objectReplication = t.posting = t.serverChannel = t.peerToPeerDisabled =
                 t.ipMulticastMemberUpdates = true;
         },
         "G:0100010101020103010c010d020e67011b00", "G:0100010101020103010c010d020e67011b00"},
        {"a publish password without salt",
         [](GroupSpecifierText& t) {
             // The digest and the clear password are separate fields and neither fills the other.
             // The digest gives 21 05 and 32 bytes before the name, 0x21 being 33 with the type;
             // the password is written after the marker.
             t.multicast = true;
             t.publishPassword = "pw";
             t.publishDigest = kestrel_api::AuthorizationDigest("pw", "");
         },
         std::string("G:01012105") + kDigestPw + "020e6700" + "03157077",
         std::string("G:01012105") + kDigestPw + "020e6700"},
        {"a salted posting password",
         [](GroupSpecifierText& t) {
             // With a salt the option grows by the salt's bytes: "sa" is 73 61, so the length is 1
             // + 2 + 32 = 35, or 0x23. The salt has to be in the text, as a reader needs it to
             // repeat the digest.
             t.posting = true;
             t.postingPassword = "pw";
             t.postingDigest = kestrel_api::AuthorizationDigest("pw", "sa");
         },
         std::string("G:01032307") + "7361" + kDigestSaPw + "020e6700" + "03177077",
         std::string("G:01032307") + "7361" + kDigestSaPw + "020e6700"},
        {"addresses and peers after the marker, in the order added",
         [](GroupSpecifierText& t) {
             // The value is the four address bytes e0 00 00 ff and the port in big-endian order,
             // 30000 being 0x7530. The result is dereferenced unchecked, so the address here must
             // be one that is accepted.
             t.addresses.push_back(*kestrel_api::MulticastAddressValue("224.0.0.255:30000", std::nullopt, ""));
             t.bootstrapPeers.push_back({0xab, 0xcd});
         },
         "G:020e6700070ae00000ff7530030babcd", "G:020e6700070ae00000ff7530030babcd"},
    };
    for (const TextCase& c : cases) {
        GroupSpecifierText t;
        // The name is set before the row's setup runs; it is the 67 in each expected text.
        t.name = "g";
        c.setup(t);
        // One object is written both ways, so the two texts can differ only through the argument.
        EXPECT_EQ(t.Text(true), c.full) << c.name;
        EXPECT_EQ(t.Text(false), c.withoutAuthorizations) << c.name;
    }
    // A unique group's tag is a second name option of 32 bytes.
    GroupSpecifierText unique;
    unique.name = "g";
    // 32 bytes of 0x11 print as 64 digits "1", and with the type byte the option's length is 33,
    // or 0x21.
    unique.uniqueTag.assign(32, 0x11);
    EXPECT_EQ(unique.Text(false), "G:020e67210e" + std::string(64, '1') + "00");
}

// What the class writes, the player reads: the same group with or without the passwords, and the
// passwords authorize only in the full form.
TEST(GroupSpecifier, ThePlayerReadsWhatTheClassWrites)
{
    GroupSpecifierText t;
    t.name = "room";
    t.multicast = t.posting = true;
    t.publishDigest = kestrel_api::AuthorizationDigest("pub", "salt");
    t.publishPassword = "pub";
    // An empty salt here and "salt" above, so that the reader has to handle both layouts of the
    // digest option.
    t.postingDigest = kestrel_api::AuthorizationDigest("post", "");
    t.postingPassword = "post";
    t.bootstrapPeers.push_back(std::vector<uint8_t>(34, 7));
    auto full = RtmfpGroupSpecifier::Parse(t.Text(true).c_str());
    auto bare = RtmfpGroupSpecifier::Parse(t.Text(false).c_str());
    // Both results are dereferenced below, so a failed parse has to end the test here.
    ASSERT_TRUE(full && bare);
    // The clear passwords must not enter the group's identity, or members who know a password
    // would land in another group than those who don't.
    EXPECT_EQ(full->groupId, bare->groupId);
    EXPECT_TRUE(full->publishAuthorized && full->postingAuthorized);
    EXPECT_FALSE(bare->publishAuthorized || bare->postingAuthorized);
    EXPECT_EQ(full->bootstrapPeers.size(), 1u);
    // Only the clear password changes, while the digest stays that of "post". The text still
    // parses; the posting right alone is lost, which shows that the two passwords are judged
    // separately.
    t.postingPassword = "wrong";
    auto wrong = RtmfpGroupSpecifier::Parse(t.Text(true).c_str());
    ASSERT_TRUE(wrong);
    EXPECT_TRUE(wrong->publishAuthorized);
    EXPECT_FALSE(wrong->postingAuthorized);
}

// The port must come from exactly one place, the address text or the separate argument: with none
// or with both the address is refused. A port above 65535 is refused too, and so is a source of
// another address family than the group's.
TEST(GroupSpecifier, AddressForms)
{
    struct AddressCase {
        const char* address;
        int port;  // 0: none given apart
        const char* source;
        const char* hex;  // empty: refused
    };
    const std::vector<AddressCase> cases = {
        {"224.0.0.255:30000", 0, "", "e00000ff7530"},
        {"224.0.0.255", 30000, "", "e00000ff7530"},
        {"224.0.0.255", 30000, "10.0.0.1", "e00000ff75300a000001"},
        {"[ff0e::1]:30000", 0, "", "ff0e00000000000000000000000000017530"},
        {"ff0e::1", 30000, "", "ff0e00000000000000000000000000017530"},
        {"224.0.0.255", 0, "", ""},
        {"224.0.0.255:30000", 30000, "", ""},
        {"not an address:1", 0, "", ""},
        {"224.0.0.255:70000", 0, "", ""},
        {"224.0.0.255", 30000, "ff0e::2", ""},
    };
    for (const AddressCase& c : cases) {
        // A zero port in a row turns into an absent one, so this table cannot express a port given
        // apart as 0.
        const auto value = kestrel_api::MulticastAddressValue(
            c.address, c.port ? std::optional<int32_t>(c.port) : std::nullopt, c.source);
        // Stays empty when the address is refused, which is what an empty expected value in a row
        // stands for.
        std::string hex;
        if (value)
            for (uint8_t b : *value) {
                // Two digits and the terminating null.
                char two[3];
                std::snprintf(two, sizeof two, "%02x", b);
                hex += two;
            }
        EXPECT_EQ(hex, c.hex) << c.address << " " << c.port << " " << c.source;
    }
}

TEST(GroupSpecifier, DigestsAndRandomText)
{
    EXPECT_EQ(kestrel_api::Sha256Hex(reinterpret_cast<const uint8_t*>("pw"), 2), kDigestPw);
    EXPECT_EQ(kestrel_api::CryptoRandomHex(32)->size(), 64u);
    // Two draws of 16 random bytes are practically never equal, so equality would mean a constant
    // source.
    EXPECT_NE(*kestrel_api::CryptoRandomHex(16), *kestrel_api::CryptoRandomHex(16));
    // Zero bytes is a valid request: the result holds an empty string, and it is not the absent
    // value that 33 bytes gives below.
    EXPECT_EQ(kestrel_api::CryptoRandomHex(0), std::string());
    EXPECT_FALSE(kestrel_api::CryptoRandomHex(33));
    // An odd number of digits is refused as a whole, as are characters that are not hexadecimal;
    // upper and lower case may mix.
    EXPECT_FALSE(kestrel_api::HexBytes("abc"));
    EXPECT_FALSE(kestrel_api::HexBytes("zz"));
    EXPECT_EQ(*kestrel_api::HexBytes("aBcD"), (std::vector<uint8_t>{0xab, 0xcd}));
}

// A movie builds a specifier: newer content asks for the newer specifier version by default.
TEST(GroupSpecifier, AMovieBuildsItsText)
{
    // The movie sets the routing flag, a publish password and an address, then traces the text,
    // the authorizations, the flag and a random string of 33 bytes. Its last call leaves the port
    // out and throws, so it has to stay last.
    const std::string body = R"(        findpropstrict "kestrel.net"::GroupSpecifier
        pushstring "g"
        constructprop "kestrel.net"::GroupSpecifier, 1
        coerce_a
        setlocal1
        getlocal1
        pushtrue
        setproperty routingEnabled
        getlocal1
        pushstring "pw"
        callpropvoid setPublishPassword, 1
        getlocal1
        pushstring "224.0.0.255"
        pushint 30000
        callpropvoid addIPMulticastAddress, 2
        findpropstrict trace
        getlocal1
        callproperty groupspecWithoutAuthorizations, 0
        callpropvoid trace, 1
        findpropstrict trace
        getlocal1
        callproperty authorizations, 0
        callpropvoid trace, 1
        findpropstrict trace
        getlocal1
        getproperty routingEnabled
        callpropvoid trace, 1
        findpropstrict trace
        getlex "kestrel.net"::GroupSpecifier
        pushint 33
        callproperty GetCryptoRandomString, 1
        callpropvoid trace, 1
        getlocal1
        pushstring "224.0.0.255"
        callpropvoid addIPMulticastAddress, 1
)";
    const std::vector<std::string> lines = PlayDocument(body + kTraceNotReached, 43);
    // Four traces and at least one line for the error; the indexes below rely on it.
    ASSERT_GE(lines.size(), 5u);
    // The version option 02 7f 02 appears although the script never asks for a version. Routing
    // (01 00) and the digest precede the name, and the address follows the marker.
    EXPECT_EQ(lines[0], std::string("G:027f0201002105") + kDigestPw + "020e6700070ae00000ff7530");
    EXPECT_EQ(lines[1], "03157077");
    EXPECT_EQ(lines[2], "true");
    // More than 32 bytes gives null to the script instead of an error.
    EXPECT_EQ(lines[3], "null");
    ExpectThrewBeforeTheEnd(lines, "ArgumentError: Error #2004", "an address without a port");
    // Older content writes the first version.
    const std::vector<std::string> old = PlayDocument(R"(        findpropstrict trace
        findpropstrict "kestrel.net"::GroupSpecifier
        pushstring "g"
        constructprop "kestrel.net"::GroupSpecifier, 1
        callproperty groupspecWithoutAuthorizations, 0
        callpropvoid trace, 1
)", 11);
    // Without the version option the text is the bare name and the marker.
    EXPECT_EQ(old, (std::vector<std::string>{"G:020e6700"}));
}

}  // namespace
