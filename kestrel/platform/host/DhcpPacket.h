#pragma once
// The DHCP message (RFC 2131 and 2132) that carries the proxy auto-discovery request and its
// replies: the fixed header, the magic cookie and the options, kept sorted by code.
#include <cstdint>
#include <vector>

struct DhcpOption {
    // A value is kept only when both a length and bytes are given; longer texts are cut by
    // the caller (the length is one byte).
    DhcpOption(uint8_t code, uint8_t length, const void* data);

    uint8_t code;
    uint8_t length = 0;
    std::vector<uint8_t> value;
};

class DhcpPacket {
public:
    static constexpr uint8_t kOpRequest = 1;
    static constexpr uint8_t kOpReply = 2;
    static constexpr uint8_t kOptionPad = 0;
    static constexpr uint8_t kOptionVendorSpecific = 43;
    static constexpr uint8_t kOptionMessageType = 53;
    static constexpr uint8_t kOptionParameterList = 55;
    static constexpr uint8_t kOptionVendorClass = 60;
    static constexpr uint8_t kOptionEnd = 255;
    static constexpr uint8_t kMessageAck = 5;
    static constexpr uint8_t kMessageInform = 8;
    // Header and cookie; the options follow.
    static constexpr int32_t kFixedSize = 240;
    static constexpr uint8_t kCookie[4] = {0x63, 0x82, 0x53, 0x63};
    static constexpr char kVendorClass[] = "Orvane Kestrel Proxy Auto-Discovery";

    // For parsing: all zero, no options.
    DhcpPacket() = default;
    // A request: the fixed fields of `op`, a transaction id from the clock, our vendor class
    // and the end option.
    explicit DhcpPacket(uint8_t op);

    // Behind the options of the same code, so that the list stays sorted.
    void AddOption(const DhcpOption& option);
    // The first option of the code, or null.
    const DhcpOption* FindOption(uint8_t code) const;
    std::vector<uint8_t> Serialize() const;
    // Replaces the packet with the message in the bytes; false (the packet then is undefined)
    // for a short message, a wrong cookie, or an option of length 0 or running past the end.
    bool Parse(const uint8_t* bytes, int32_t length);

    uint8_t op = 0;
    uint8_t htype = 0;
    uint8_t hlen = 0;
    uint8_t hops = 0;
    uint32_t xid = 0;  // as held: the wire carries the machine's byte order
    uint16_t secs = 0;
    uint16_t flags = 0;
    uint8_t addresses[16] = {};  // ciaddr, yiaddr, siaddr, giaddr
    uint8_t chaddr[16] = {};
    uint8_t sname[64] = {};
    uint8_t file[128] = {};
    std::vector<DhcpOption> options;
};
