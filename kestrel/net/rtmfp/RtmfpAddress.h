#pragma once
// The library's socket address: a 28-byte record in the layout the library speaks (length byte,
// family byte 2 for IPv4 or 30 for IPv6, port in network order, then the address), with the
// two-bit origin of the wire format. Records of the host system convert at the boundary
// (FromSystem, ToSystem), so nothing else depends on the system's layout.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpHandleList;

class RtmfpAddress : public RtmfpRefObject {
public:
    static constexpr uint8_t kFamilyIPv4 = 2;
    static constexpr uint8_t kFamilyIPv6 = 30;
    static constexpr uint32_t kIPv4RecordLength = 16;
    static constexpr uint32_t kIPv6RecordLength = 28;
    static constexpr int kMaxTextLength = 48; // with the NUL

    RtmfpAddress() = default;
    RtmfpAddress(const RtmfpAddress& other);
    RtmfpAddress& operator=(const RtmfpAddress& other);

    uint8_t Family() const;
    bool GetSockaddr(void* destination, uint32_t* length) const;
    uint32_t SockaddrLength() const;
    uint32_t AddressLength() const;
    const uint8_t* AddressBytes() const;
    uint16_t Port() const;
    bool SetPort(uint16_t port);
    bool Set(const RtmfpAddress& other);
    bool SetSockaddr(const void* record);
    bool ConvertFamily(uint8_t family, bool map);
    uint32_t Hash() const;
    bool Equals(const RtmfpAddress* other) const;
    int Encode(uint8_t* out) const;
    int Decode(const uint8_t* in, const uint8_t* end);
    int ToText(char* buffer, bool addressOnly) const;
    // Builds an IPv4 or IPv6 address from its bytes (4 or 16) and a host-order port.
    bool SetAddress(const uint8_t* bytes, uint32_t length, uint16_t port);

    // The host system's sockaddr (sockaddr_in / sockaddr_in6) to and from this record.
    bool FromSystem(const void* sockaddr, uint32_t length);
    // Bytes written (0 for no family); `capacity` must hold a sockaddr_in6.
    uint32_t ToSystem(void* sockaddr, uint32_t capacity) const;

    // Addresses for each non-null IPv4 or IPv6 record of the array, in order, retained.
    static RtmfpHandleList* MakeList(const void* const* records, int32_t count);

    int32_t origin = 0;

private:
    uint8_t record_[kIPv6RecordLength] = {};
};
