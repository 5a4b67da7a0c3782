/*
 * Checks how addresses are parsed, printed and classified, and how hosts and ports are found and
 * rewritten inside URLs. Most tests walk a table and start each row with a fresh address or
 * string, so no row depends on the one before. The host and port test instead reuses its two
 * outputs from call to call, which shows that old values are overwritten.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kestrel/net/IPAddress.h"

namespace {

// The printed text is the normal form and often differs from the input; it is empty for text that
// must be refused.
struct ParseCase {
    const char* text;
    IPAddress::BracketMode mode;
    bool ok;
    const char* printed;
};

TEST(IPAddress, ParsesAndPrintsAddresses)
{
    const ParseCase cases[] = {
        {"1.2.3.4", IPAddress::kBare, true, "1.2.3.4"},
        {"1.2.3.4", IPAddress::kBracketed, true, "1.2.3.4"},
        {"01.002.0003.4", IPAddress::kBare, true, "1.2.3.4"},
        {"256.1.1.1", IPAddress::kBare, false, ""},
        {"1.2.3", IPAddress::kBare, false, ""},
        {"1.2.3.4.", IPAddress::kBare, false, ""},
        {"1.2.3.4 ", IPAddress::kBare, false, ""},
        {"1..2.3", IPAddress::kBare, false, ""},
        {"4294967297.1.1.1", IPAddress::kBare, false, ""},
        {"::", IPAddress::kBare, true, "[::]"},
        {"::1", IPAddress::kBare, true, "[::1]"},
        {"::1", IPAddress::kBracketed, false, ""},
        {"[::1]", IPAddress::kBracketed, true, "[::1]"},
        {"[::1]", IPAddress::kBare, false, ""},
        {"1:2:3:4:5:6:7:8", IPAddress::kBare, true, "[1:2:3:4:5:6:7:8]"},
        {"1:2:3:4:5:6:7::", IPAddress::kBare, true, "[1:2:3:4:5:6:7:0]"},
        {"1:2:3:4:5:6:7:8:9", IPAddress::kBare, false, ""},
        {"1::2::3", IPAddress::kBare, false, ""},
        {":1:2:3:4:5:6:7", IPAddress::kBare, false, ""},
        {"1:2:3:4:5:6:7:8:", IPAddress::kBare, false, ""},
        {"12345::1", IPAddress::kBare, false, ""},
        {"fe80::1%en0", IPAddress::kBare, false, ""},
        {"::ffff:1.2.3.4", IPAddress::kBare, true, "[::ffff:1.2.3.4]"},
        {"::1.2.3.4", IPAddress::kBare, true, "[::1.2.3.4]"},
        {"2001:db8::1", IPAddress::kBare, true, "[2001:db8:0:0:0:0:0:1]"},
        {"[::FFFF:10.0.0.1]", IPAddress::kBracketed, true, "[::ffff:10.0.0.1]"},
        {"", IPAddress::kBare, false, ""},
        {"example.com", IPAddress::kBare, false, ""},
        {"[::1", IPAddress::kBracketed, false, ""},
        {"[::1", IPAddress::kBare, false, ""},
        {"[]", IPAddress::kBracketed, false, ""},
        {"::1:2:3:4:5:6:7", IPAddress::kBare, true, "[0:1:2:3:4:5:6:7]"},
        {"1:2:3:4:5:6:7:8::", IPAddress::kBare, false, ""},
        {"1:::2", IPAddress::kBare, false, ""},
        {"1:2:3:4:5:6:1.2.3.4", IPAddress::kBare, true, "[1:2:3:4:5:6:102:304]"},
        {"1:2:3:4:5:6:7:1.2.3.4", IPAddress::kBare, false, ""},
        {"::ffff:1.2.3.4:5", IPAddress::kBare, false, ""},
        {"::ffff:12345.1.1.1", IPAddress::kBare, false, ""},
        {"::0.0.1.0", IPAddress::kBare, true, "[::0.0.1.0]"},
        {"1.2.3.4::", IPAddress::kBare, false, ""},
    };
    for (const ParseCase& c : cases) {
        IPAddress a;
        EXPECT_EQ(a.Parse(c.text, c.mode), c.ok) << c.text;
        EXPECT_EQ(a.ToString(), c.printed) << c.text;
        // A refused text must not leave a half-parsed address behind that still claims a family.
        if (!c.ok) {
            EXPECT_EQ(a.family, IPAddress::kNone) << c.text;
        }
    }
}

TEST(IPAddress, MappedAddressBytes)
{
    IPAddress a;
    ASSERT_TRUE(a.Parse("::ffff:1.2.3.4", IPAddress::kBare));
    // Ten zero bytes, two of 0xff, then the four IPv4 bytes in the order they are written.
    const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
    EXPECT_EQ(0, memcmp(a.address, expected, 16));
}

TEST(IPAddress, Classifies)
{
    struct Case {
        const char* text;
        bool loopback, priv, linkLocal;
    } cases[] = {
        {"127.0.0.1", true, false, false},  {"127.0.0.2", false, false, false}, {"172.31.255.255", false, true, false},
        {"172.32.0.0", false, false, false}, {"169.254.1.1", false, true, true}, {"10.1.2.3", false, true, false},
        {"192.168.0.1", false, true, false}, {"8.8.8.8", false, false, false},   {"::1", true, false, false},
        {"fec0::1", false, true, false},     {"fc00::1", false, false, false},   {"fe80::1", false, true, true},
    };
    for (const Case& c : cases) {
        IPAddress a;
        ASSERT_TRUE(a.Parse(c.text, IPAddress::kBare)) << c.text;
        EXPECT_EQ(a.IsLoopback(), c.loopback) << c.text;
        EXPECT_EQ(a.IsPrivate(), c.priv) << c.text;
        EXPECT_EQ(a.IsLinkLocal(), c.linkLocal) << c.text;
    }
    // An address that was never parsed falls in no private range.
    EXPECT_FALSE(IPAddress().IsPrivate());
}

TEST(IPAddress, SplitsHostAndPort)
{
    std::string host;
    int32_t port = 0;
    const char* text = "[::1]:8080/x";
    // The result is the offset of the first character after the port: five for "[::1]" and five
    // for ":8080" make 10, where "/x" starts. The host keeps its brackets.
    size_t at = SplitHostPort(text, &host, &port);
    EXPECT_EQ(host, "[::1]");
    EXPECT_EQ(port, 8080);
    EXPECT_STREQ(text + at, "/x");
    SplitHostPort("h.x", &host, &port);
    EXPECT_EQ(port, -1);
    // A colon without digits gives port 0, while no colon at all gives -1. The offset 4 lies just
    // past the colon.
    at = SplitHostPort("h.x:/p", &host, &port);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(at, 4u);
    EXPECT_EQ(SplitHostPort("[::1", &host, &port), std::string::npos);
    EXPECT_EQ(host, "");
    EXPECT_EQ(port, -1);
    // No text reads as an empty one: no host, no port, nothing consumed; only an unclosed
    // bracket is refused.
    host = "old";
    // Stale values go in first, so the checks below prove that both outputs are written even for a
    // null text.
    port = 7;
    EXPECT_EQ(SplitHostPort(nullptr, &host, &port), 0u);
    EXPECT_EQ(host, "");
    EXPECT_EQ(port, -1);
}

TEST(IPAddress, NormalizesNumericHostsOfUrls)
{
    // A numeric host is rewritten along with its surroundings: the scheme becomes lower case,
    // leading spaces go, and port 65536, one past the largest, is dropped. Host names, an unclosed
    // bracket and a URL already in normal form return false.
    struct Case {
        const char* in;
        bool rewritten;
        const char* out;
    } cases[] = {
        {"HTTP://010.000.000.001:80/a", true, "http://10.0.0.1:80/a"},
        {"http://[::FFFF:10.0.0.1]/", true, "http://[::ffff:10.0.0.1]/"},
        {"http://1.2.3.4:65536/a", true, "http://1.2.3.4/a"},
        {"  xmlsocket://01.2.3.4:99", true, "xmlsocket://1.2.3.4:99"},
        {"rtmp://10.0.0.1/", false, "rtmp://10.0.0.1/"},
        {"http://example.com/", false, "http://example.com/"},
        {"http://[::1/", false, "http://[::1/"},
    };
    for (const Case& c : cases) {
        std::string url = c.in;
        EXPECT_EQ(NormalizeURLHost(url), c.rewritten) << c.in;
        // Compared for the false rows as well, since the URL is edited in place and must then be
        // left untouched.
        EXPECT_EQ(url, c.out) << c.in;
    }
}

TEST(IPAddress, DomainToURL)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"example.com", "http://example.com"}, {"010.0.0.1", "http://10.0.0.1"}, {"[::1]", "http://[::1]"},
        {"host:80", "host:80"},                {"http://x", "http://x"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        DomainToURL(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
    EXPECT_TRUE(HasUnbracketedColon("a:b"));
    EXPECT_FALSE(HasUnbracketedColon("[::1]"));
}

}  // namespace
