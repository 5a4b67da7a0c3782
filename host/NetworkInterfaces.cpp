#include "host/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "host/PlatformSocket.h"

namespace {

// Left out of the count whatever the system means by it.
constexpr const char* kUncountedIPv4Address = "10.64.64.64";

// The normalised text of an IPv6 address, empty when it does not parse.
std::string NormalisedIPv6(const std::string& text) {
    SocketAddress parsed;
    if (!parsed.SetFromText(text.c_str(), 0) || parsed.Family() != kSocketFamilyIPv6) return {};
    return parsed.AddressText();
}

}  // namespace

bool PlatformCopyAddressList(int32_t family, std::vector<std::string>& out) {
    int systemFamily = PlatformSystemFamily(family);
    if (systemFamily == AF_UNSPEC) return false;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return false;
    for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != systemFamily || !(i->ifa_flags & IFF_UP)) continue;
        // Services' addresses only: the loopback interface carries none.
        if (i->ifa_flags & IFF_LOOPBACK) continue;
        SocketAddress address;
        address.SetFromSockaddr(i->ifa_addr, systemFamily == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        std::string text = address.AddressText();
        if (!text.empty()) out.push_back(text);
    }
    ::freeifaddrs(interfaces);
    return true;
}

std::vector<std::string> NetworkInterfaces::List(int32_t family) const {
    std::vector<std::string> addresses;
    if (!list_ || !list_(family, addresses)) addresses.clear();
    return addresses;
}

bool NetworkInterfaces::IsLocalAddress(const SocketAddress& address) const {
    // 1. The address's textual form.
    std::string text = address.AddressText();
    if (text.empty()) return false;
    // 2.-3. Compared with the list of its family.
    bool v6 = address.Family() == kSocketFamilyIPv6;
    for (const std::string& entry : List(v6 ? kSocketFamilyIPv6 : kSocketFamilyIPv4)) {
        if ((v6 ? NormalisedIPv6(entry) : entry) == text) return true;
    }
    return false;
}

int32_t NetworkInterfaces::CountIPv4Addresses() const {
    int32_t count = 0;
    for (const std::string& entry : List(kSocketFamilyIPv4))
        if (entry != kUncountedIPv4Address) ++count;
    return count;
}

bool NetworkInterfaces::GetLocalInterfaceAddresses(const PlatformUdpSocket& socket, int32_t family,
                                                   std::vector<SocketAddress>& addresses) const {
    addresses.clear();
    // 1. The socket's own port.
    if (!socket.IsOpen()) return false;
    int32_t port = socket.GetLocalPort();
    // 2. The lists asked for.
    std::vector<std::string> entries;
    if (family == 0 || family == kSocketFamilyIPv4) entries = List(kSocketFamilyIPv4);
    if (family == 0 || family == kSocketFamilyIPv6) {
        std::vector<std::string> v6 = List(kSocketFamilyIPv6);
        entries.insert(entries.end(), v6.begin(), v6.end());
    }
    // 3. Nothing to give.
    if (entries.empty()) return false;
    // 4.-5. One address per entry; the ones that parse fill the front in order.
    addresses.resize(entries.size());
    size_t filled = 0;
    for (const std::string& entry : entries)
        if (addresses[filled].SetFromText(entry.c_str(), port)) ++filled;
    return true;
}
