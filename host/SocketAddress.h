#pragma once
// A socket address value: an IPv4 or IPv6 address with its port, held as the
// system's own sockaddr bytes. Families are given in the player's numbering
// (kSocketFamilyIPv4, kSocketFamilyIPv6), whatever the system's are.
#include <cstdint>
#include <string>

// Family values callers pass; 0 asks for IPv6 with IPv4 as the fallback.
constexpr int32_t kSocketFamilyAny = 0;
constexpr int32_t kSocketFamilyIPv4 = 2;
constexpr int32_t kSocketFamilyIPv6 = 30;

class SocketAddress {
public:
    static constexpr int32_t kStorageSize = 128;
    static constexpr uint32_t kIPv4Length = 16;
    static constexpr uint32_t kIPv6Length = 28;

    SocketAddress() = default;
    SocketAddress(const SocketAddress&) = default;
    SocketAddress& operator=(const SocketAddress&) = default;
    virtual ~SocketAddress() = default;

    // "1.2.3.4:80", "[::1]:1935"; empty for an unset address or another family.
    virtual std::string ToString() const;
    virtual bool IsValid() const { return valid; }
    // The address alone ("1.2.3.4", "::1"); empty as for ToString.
    std::string AddressText() const;

    // False (and unset) for a length above the storage size.
    bool SetFromSockaddr(const void* address, int32_t length);
    // The unspecified address of a family, port 0; another family leaves it unset.
    void SetAny(int32_t family);
    // Fills in a textual IPv4 or IPv6 address ("::1", "[::1]", "127.0.0.1") and port;
    // false (and unset) for any other text.
    bool SetFromText(const char* text, int32_t port);
    void SetPort(int32_t port);
    // 0 for an unset address or another family.
    int32_t Port() const;
    // kSocketFamilyIPv4, kSocketFamilyIPv6 or 0.
    int32_t Family() const;
    // The system's address family (AF_INET, ...), AF_UNSPEC when unset.
    int SystemFamily() const;

    static void CopyWithPort(SocketAddress& out, const SocketAddress& source, int32_t port);
    static bool Equals(const SocketAddress& a, const SocketAddress& b);
    static bool EqualsIgnoringPort(const SocketAddress& a, const SocketAddress& b);

    const void* Sockaddr() const { return storage; }
    uint32_t Length() const { return length; }

    bool valid = false;
    alignas(8) uint8_t storage[kStorageSize] = {};
    uint32_t length = 0;
};

// The system's address family for a family in the player's numbering (AF_UNSPEC for 0 or unknown).
int PlatformSystemFamily(int32_t family);
