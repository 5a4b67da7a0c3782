/*
 * Converts a DHCP message between its fields and its wire bytes. Both directions use the same
 * fixed layout: header fields up to byte 236, the four cookie bytes, then the options from byte
 * 240. The options sit in one list sorted by code, and the request constructor, callers and Parse
 * all fill it through AddOption. Serialize writes the list in that order, so a parsed packet may
 * be written back with its options rearranged.
 */
#include "kestrel/platform/host/DhcpPacket.h"

#include <algorithm>
#include <cstring>

#include "core/IntegerNoise.h"
#include "host/PlatformSystem.h"
#include "host/PlatformTime.h"

namespace {

constexpr int32_t kDhcpCookieOffset = 236;

// Pad and end are single bytes on the wire. Serialize and Parse both ask here, so they agree on
// which codes have no length byte behind them.
bool DhcpOptionHasNoLength(uint8_t code) { return code == DhcpPacket::kOptionPad || code == DhcpPacket::kOptionEnd; }

}  // namespace

DhcpOption::DhcpOption(uint8_t optionCode, uint8_t valueLength, const void* data) : code(optionCode) {
    if (valueLength != 0 && data) {
        length = valueLength;
        const auto* bytes = static_cast<const uint8_t*>(data);
        value.assign(bytes, bytes + valueLength);
    }
}

DhcpPacket::DhcpPacket(uint8_t requestOp) : op(requestOp) {
    // Replies are matched to the request by this id: one a listener on the link cannot guess.
    if (!PlatformReadRandom(&xid, sizeof xid)) xid = static_cast<uint32_t>(IntegerNoise(PlatformGetMilliseconds()));
    AddOption(DhcpOption(kOptionVendorClass, sizeof kVendorClass - 1, kVendorClass));
    AddOption(DhcpOption(kOptionEnd, 0, nullptr));
}

void DhcpPacket::AddOption(const DhcpOption& option) {
    // upper_bound finds the first option with a greater code, so equal codes keep the order they
    // were added in. The end option, 255, stays last however late others come: adding 53 to {60,
    // 255} gives {53, 60, 255}.
    auto behind = std::upper_bound(options.begin(), options.end(), option.code,
                                   [](uint8_t code, const DhcpOption& o) { return code < o.code; });
    options.insert(behind, option);
}

const DhcpOption* DhcpPacket::FindOption(uint8_t code) const {
    for (const DhcpOption& o : options)
        if (o.code == code) return &o;
    return nullptr;
}

std::vector<uint8_t> DhcpPacket::Serialize() const {
    std::vector<uint8_t> out(kFixedSize, 0);
    out[0] = op;
    out[1] = htype;
    out[2] = hlen;
    out[3] = hops;
    std::memcpy(&out[4], &xid, sizeof xid);
    std::memcpy(&out[8], &secs, sizeof secs);
    std::memcpy(&out[10], &flags, sizeof flags);
    std::memcpy(&out[12], addresses, sizeof addresses);
    std::memcpy(&out[28], chaddr, sizeof chaddr);
    std::memcpy(&out[44], sname, sizeof sname);
    std::memcpy(&out[108], file, sizeof file);
    std::memcpy(&out[kDhcpCookieOffset], kCookie, sizeof kCookie);
    for (const DhcpOption& o : options) {
        out.push_back(o.code);
        if (DhcpOptionHasNoLength(o.code)) continue;
        out.push_back(o.length);
        out.insert(out.end(), o.value.begin(), o.value.end());
    }
    return out;
}

bool DhcpPacket::Parse(const uint8_t* bytes, int32_t length) {
    *this = DhcpPacket();
    // This must precede the cookie comparison, which reads bytes 236 to 239.
    if (!bytes || length < kFixedSize) return false;
    if (std::memcmp(bytes + kDhcpCookieOffset, kCookie, sizeof kCookie) != 0) return false;
    op = bytes[0];
    htype = bytes[1];
    hlen = bytes[2];
    hops = bytes[3];
    std::memcpy(&xid, bytes + 4, sizeof xid);
    std::memcpy(&secs, bytes + 8, sizeof secs);
    std::memcpy(&flags, bytes + 10, sizeof flags);
    std::memcpy(addresses, bytes + 12, sizeof addresses);
    std::memcpy(chaddr, bytes + 28, sizeof chaddr);
    std::memcpy(sname, bytes + 44, sizeof sname);
    std::memcpy(file, bytes + 108, sizeof file);
    // Every option to the end of the data: an end option does not stop the scan.
    int32_t at = kFixedSize;
    while (at < length) {
        const uint8_t code = bytes[at++];
        if (DhcpOptionHasNoLength(code)) {
            AddOption(DhcpOption(code, 0, nullptr));
            continue;
        }
        if (at >= length) return false;
        const uint8_t valueLength = bytes[at++];
        // Comparing with the bytes left keeps the copy inside the buffer. With length 243, a code
        // at 240 and a length byte of 2 at 241, `at` is 242 and one byte is left, so the message
        // is refused.
        if (valueLength == 0 || valueLength > length - at) return false;
        AddOption(DhcpOption(code, valueLength, bytes + at));
        at += valueLength;
    }
    return true;
}
