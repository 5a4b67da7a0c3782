#pragma once
// The machine's interface addresses (from getifaddrs): which addresses are
// ours, and the local addresses a peer-to-peer socket can be reached at.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/SocketAddress.h"

class PlatformUdpSocket;

// The text of every address of the family (kSocketFamilyIPv4 or kSocketFamilyIPv6) on an
// interface that is up, loopback left out; false when the interfaces cannot be read.
bool PlatformCopyAddressList(int32_t family, std::vector<std::string>& out);

class NetworkInterfaces {
public:
    using AddressLister = std::function<bool(int32_t family, std::vector<std::string>& out)>;

    NetworkInterfaces() : list_(PlatformCopyAddressList) {}
    // Tests give the address lists of a machine of their own.
    explicit NetworkInterfaces(AddressLister lister) : list_(std::move(lister)) {}
    virtual ~NetworkInterfaces() = default;

    // Whether the address (port aside) is one of this machine's; IPv6 forms are compared normalised.
    virtual bool IsLocalAddress(const SocketAddress& address) const;
    // IPv4 addresses, not counting 10.64.64.64.
    virtual int32_t CountIPv4Addresses() const;

    // Every local address of the family (0: IPv4 then IPv6) with the socket's port. False when
    // the socket is not open or there is no address; an entry that does not parse stays unset.
    bool GetLocalInterfaceAddresses(const PlatformUdpSocket& socket, int32_t family,
                                    std::vector<SocketAddress>& addresses) const;

private:
    std::vector<std::string> List(int32_t family) const;

    AddressLister list_;
};
