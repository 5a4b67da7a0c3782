#include "host/SocketAddress.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace {

TEST(SocketAddress, TextFormsOfBothFamilies) {
    struct Case {
        const char* text;
        int32_t port;
        int32_t family;
        const char* expected;
    };
    const Case cases[] = {
        {"127.0.0.1", 80, kSocketFamilyIPv4, "127.0.0.1:80"},
        {"10.1.2.3", 65535, kSocketFamilyIPv4, "10.1.2.3:65535"},
        {"::1", 1935, kSocketFamilyIPv6, "[::1]:1935"},
        {"[2001:db8::5]", 443, kSocketFamilyIPv6, "[2001:db8::5]:443"},
        {"::ffff:1.2.3.4", 1, kSocketFamilyIPv6, "[::ffff:1.2.3.4]:1"},
    };
    for (const Case& c : cases) {
        SocketAddress a;
        ASSERT_TRUE(a.SetFromText(c.text, c.port)) << c.text;
        EXPECT_TRUE(a.IsValid());
        EXPECT_EQ(a.Family(), c.family) << c.text;
        EXPECT_EQ(a.Length(), c.family == kSocketFamilyIPv4 ? SocketAddress::kIPv4Length : SocketAddress::kIPv6Length);
        EXPECT_EQ(a.Port(), c.port);
        EXPECT_EQ(a.ToString(), c.expected);
    }
}

TEST(SocketAddress, BadAddressTextsLeaveItUnset) {
    for (const char* text : {"", "256.1.1.1", "1.2.3", "[::1", "::1]", "host.example", ":::", "1.2.3.4:80", "[]"}) {
        SocketAddress a;
        EXPECT_FALSE(a.SetFromText(text, 80)) << text;
        EXPECT_FALSE(a.IsValid()) << text;
        EXPECT_EQ(a.ToString(), "") << text;
    }
    SocketAddress a;
    EXPECT_FALSE(a.SetFromText("127.0.0.1", 65536));
    EXPECT_FALSE(a.SetFromText(nullptr, 1));
}

TEST(SocketAddress, SetAnyAndOversizedAddresses) {
    SocketAddress a;
    a.SetAny(kSocketFamilyIPv6);
    EXPECT_TRUE(a.IsValid());
    EXPECT_EQ(a.Length(), 28u);
    EXPECT_EQ(a.ToString(), "[::]:0");
    a.SetAny(kSocketFamilyIPv4);
    EXPECT_EQ(a.Length(), 16u);
    EXPECT_EQ(a.ToString(), "0.0.0.0:0");
    a.SetAny(7);
    EXPECT_FALSE(a.IsValid());

    uint8_t big[SocketAddress::kStorageSize + 1] = {};
    EXPECT_FALSE(a.SetFromSockaddr(big, sizeof big));
    EXPECT_FALSE(a.IsValid());
    // A family we do not speak is kept but has no text form and never equals anything.
    sockaddr unix{};
    unix.sa_family = AF_UNIX;
    ASSERT_TRUE(a.SetFromSockaddr(&unix, sizeof unix));
    EXPECT_EQ(a.ToString(), "");
    EXPECT_FALSE(SocketAddress::Equals(a, a));
}

TEST(SocketAddress, Equality) {
    SocketAddress unset1, unset2, v4, v4other, v6;
    EXPECT_TRUE(SocketAddress::Equals(unset1, unset2));
    ASSERT_TRUE(v4.SetFromText("127.0.0.1", 80));
    EXPECT_FALSE(SocketAddress::Equals(unset1, v4));
    EXPECT_FALSE(SocketAddress::Equals(v4, unset1));
    SocketAddress::CopyWithPort(v4other, v4, 81);
    EXPECT_EQ(v4other.ToString(), "127.0.0.1:81");
    EXPECT_FALSE(SocketAddress::Equals(v4, v4other));
    EXPECT_TRUE(SocketAddress::EqualsIgnoringPort(v4, v4other));
    ASSERT_TRUE(v6.SetFromText("::ffff:127.0.0.1", 80));
    EXPECT_FALSE(SocketAddress::Equals(v4, v6));
    EXPECT_FALSE(SocketAddress::EqualsIgnoringPort(v4, v6));
    SocketAddress copy = v6;
    EXPECT_TRUE(SocketAddress::Equals(copy, v6));
    // Copying from an unset source leaves the target as it was.
    SocketAddress::CopyWithPort(copy, unset1, 5);
    EXPECT_EQ(copy.Port(), 80);
}

}  // namespace
