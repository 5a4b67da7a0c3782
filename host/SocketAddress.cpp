#include "host/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

int PlatformSystemFamily(int32_t family) {
    switch (family) {
    case kSocketFamilyIPv4:
        return AF_INET;
    case kSocketFamilyIPv6:
        return AF_INET6;
    default:
        return AF_UNSPEC;
    }
}

int SocketAddress::SystemFamily() const {
    if (!valid || length < sizeof(sa_family_t)) return AF_UNSPEC;
    sa_family_t family;
    std::memcpy(&family, storage, sizeof family);
    return family;
}

int32_t SocketAddress::Family() const {
    switch (SystemFamily()) {
    case AF_INET:
        return kSocketFamilyIPv4;
    case AF_INET6:
        return kSocketFamilyIPv6;
    default:
        return 0;
    }
}

bool SocketAddress::SetFromSockaddr(const void* address, int32_t addressLength) {
    if (!address || addressLength < 0 || addressLength > kStorageSize) {
        valid = false;
        return false;
    }
    std::memset(storage, 0, sizeof storage);
    std::memcpy(storage, address, static_cast<size_t>(addressLength));
    length = static_cast<uint32_t>(addressLength);
    valid = true;
    return true;
}

void SocketAddress::SetAny(int32_t family) {
    std::memset(storage, 0, sizeof storage);
    if (family == kSocketFamilyIPv6) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        SetFromSockaddr(&any, sizeof any);
    } else if (family == kSocketFamilyIPv4) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        SetFromSockaddr(&any, sizeof any);
    } else {
        valid = false;
        length = 0;
    }
}

bool SocketAddress::SetFromText(const char* text, int32_t port) {
    valid = false;
    length = 0;
    if (!text || port < 0 || port > 0xFFFF) return false;
    std::string host = text;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        return SetFromSockaddr(&v4, sizeof v4);
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        return SetFromSockaddr(&v6, sizeof v6);
    }
    return false;
}

void SocketAddress::SetPort(int32_t port) {
    uint16_t net = htons(static_cast<uint16_t>(port));
    if (SystemFamily() == AF_INET)
        std::memcpy(storage + offsetof(sockaddr_in, sin_port), &net, sizeof net);
    else if (SystemFamily() == AF_INET6)
        std::memcpy(storage + offsetof(sockaddr_in6, sin6_port), &net, sizeof net);
}

int32_t SocketAddress::Port() const {
    uint16_t net = 0;
    if (SystemFamily() == AF_INET)
        std::memcpy(&net, storage + offsetof(sockaddr_in, sin_port), sizeof net);
    else if (SystemFamily() == AF_INET6)
        std::memcpy(&net, storage + offsetof(sockaddr_in6, sin6_port), sizeof net);
    return ntohs(net);
}

void SocketAddress::CopyWithPort(SocketAddress& out, const SocketAddress& source, int32_t port) {
    if (!source.valid) return;
    out = source;
    out.SetPort(port);
}

std::string SocketAddress::AddressText() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (SystemFamily() == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, storage, sizeof v4);
        if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return text;
    } else if (SystemFamily() == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, storage, sizeof v6);
        if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return text;
    }
    return {};
}

std::string SocketAddress::ToString() const {
    std::string address = AddressText();
    if (address.empty()) return {};
    if (SystemFamily() == AF_INET6) address = "[" + address + "]";
    return address + ":" + std::to_string(Port());
}

bool SocketAddress::Equals(const SocketAddress& a, const SocketAddress& b) {
    if (!a.valid || !b.valid) return a.valid == b.valid;
    int family = a.SystemFamily();
    if (family != b.SystemFamily()) return false;
    size_t compared = family == AF_INET ? kIPv4Length : family == AF_INET6 ? kIPv6Length : 0;
    return compared != 0 && std::memcmp(a.storage, b.storage, compared) == 0;
}

bool SocketAddress::EqualsIgnoringPort(const SocketAddress& a, const SocketAddress& b) {
    SocketAddress x = a;
    SocketAddress y = b;
    x.SetPort(0);
    y.SetPort(0);
    return Equals(x, y);
}
