/*
 * Runs NetworkInterfaces against made-up machines first and against the real one last. Machine
 * turns a map of address texts into the lister that the object calls, so the tests decide what a
 * family's list holds and whether it can be read. At parses the address to look for and fails the
 * test when the text is bad. The port test also needs a real UDP socket, opened and bound before
 * the lookup.
 */
#include "host/NetworkInterfaces.h"

#include <gtest/gtest.h>

#include <map>

#include "host/PlatformSocket.h"

namespace {

// A machine with the given addresses per family.
NetworkInterfaces Machine(std::map<int32_t, std::vector<std::string>> lists) {
    // The lambda keeps its own copy of the map, so it stays valid after Machine returns. A family
    // without an entry reports failure, which is not the same as an empty list.
    return NetworkInterfaces([lists](int32_t family, std::vector<std::string>& out) {
        auto found = lists.find(family);
        if (found == lists.end()) return false;
        out = found->second;
        return true;
    });
}

SocketAddress At(const char* text) {
    SocketAddress a;
    EXPECT_TRUE(a.SetFromText(text, 1935)) << text;
    return a;
}

TEST(NetworkInterfaces, PlaceholderAddressIsNotCounted) {
    EXPECT_EQ(Machine({{kSocketFamilyIPv4, {"10.64.64.64"}}}).CountIPv4Addresses(), 0);
    EXPECT_EQ(Machine({{kSocketFamilyIPv4, {"10.64.64.64", "192.168.1.4", "10.0.0.2"}}}).CountIPv4Addresses(), 2);
    EXPECT_EQ(Machine({}).CountIPv4Addresses(), 0);
}

TEST(NetworkInterfaces, LocalAddressesAreFoundInEitherFamily) {
    NetworkInterfaces machine =
        Machine({{kSocketFamilyIPv4, {"192.168.1.4"}}, {kSocketFamilyIPv6, {"2001:0db8:0000:0000:0000:0000:0000:0007", "bad"}}});
    EXPECT_TRUE(machine.IsLocalAddress(At("192.168.1.4")));
    EXPECT_FALSE(machine.IsLocalAddress(At("192.168.1.40")));
    // The same IPv6 address written another way.
    EXPECT_TRUE(machine.IsLocalAddress(At("2001:db8::7")));
    EXPECT_FALSE(machine.IsLocalAddress(At("2001:db8::8")));
    // An IPv4 address is never looked for among the IPv6 ones.
    EXPECT_FALSE(machine.IsLocalAddress(At("::ffff:192.168.1.4")));
    EXPECT_FALSE(machine.IsLocalAddress(SocketAddress()));
    EXPECT_FALSE(Machine({}).IsLocalAddress(At("192.168.1.4")));
}

TEST(NetworkInterfaces, LocalInterfaceAddressesCarryTheSocketsPort) {
    NetworkInterfaces machine =
        Machine({{kSocketFamilyIPv4, {"192.168.1.4", "not an address"}}, {kSocketFamilyIPv6, {"fe80::1"}}});
    PlatformUdpSocket socket;
    std::vector<SocketAddress> found;
    EXPECT_FALSE(machine.GetLocalInterfaceAddresses(socket, 0, found));  // not open
    ASSERT_TRUE(socket.Open(kSocketFamilyIPv4));
    SocketAddress any;
    any.SetAny(kSocketFamilyIPv4);
    ASSERT_TRUE(socket.Bind(any));
    int32_t port = socket.GetLocalPort();
    ASSERT_NE(port, 0);

    ASSERT_TRUE(machine.GetLocalInterfaceAddresses(socket, 0, found));
    // Three texts were listed, so there are three slots: the two that parse are packed at the
    // front, IPv4 before IPv6, and the unreadable one leaves an invalid address at the end.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].ToString(), "192.168.1.4:" + std::to_string(port));
    EXPECT_EQ(found[1].ToString(), "[fe80::1]:" + std::to_string(port));
    EXPECT_FALSE(found[2].IsValid());

    ASSERT_TRUE(machine.GetLocalInterfaceAddresses(socket, kSocketFamilyIPv6, found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Family(), kSocketFamilyIPv6);
    // The one address found above must be gone: a failed lookup empties the list.
    EXPECT_FALSE(Machine({}).GetLocalInterfaceAddresses(socket, 0, found));
    EXPECT_TRUE(found.empty());
}

TEST(NetworkInterfaces, ThisMachinesAddressesParseAndAreLocal) {
    for (int32_t family : {kSocketFamilyIPv4, kSocketFamilyIPv6}) {
        std::vector<std::string> list;
        ASSERT_TRUE(PlatformCopyAddressList(family, list));
        for (const std::string& entry : list) {
            SocketAddress a;
            ASSERT_TRUE(a.SetFromText(entry.c_str(), 0)) << entry;
            EXPECT_EQ(a.Family(), family) << entry;
            EXPECT_TRUE(NetworkInterfaces().IsLocalAddress(a)) << entry;
            // The platform's list leaves loopback out.
            EXPECT_NE(entry, family == kSocketFamilyIPv4 ? "127.0.0.1" : "::1");
        }
    }
    std::vector<std::string> none;
    EXPECT_FALSE(PlatformCopyAddressList(7, none));
}

}  // namespace
