/*
 * Keeps one IP address and port in record_, a byte record laid out alike for both families: length
 * at 0, family at 1, port with its high byte first at 2, then an IPv4 address at 4, or IPv6 flow
 * information at 4, address at 8 and scope id at 24. Family() decides whether the record holds an
 * address, and the other methods build on it. The setters check their input before they write, so
 * a refused call leaves the old address. Encode and Decode handle the packet form, FromSystem and
 * ToSystem the socket structures. The origin is copied and encoded, but Set, Equals and Hash
 * ignore it.
 */
#include "kestrel/net/rtmfp/RtmfpAddress.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpHandleList.h"

namespace {
// An IPv6 address that begins with these twelve bytes carries an IPv4 address in its last four
// (::ffff:a.b.c.d).
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
} // namespace

// The base is built afresh, so the copy takes over no reference state from the source.
RtmfpAddress::RtmfpAddress(const RtmfpAddress& other) : RtmfpRefObject(), origin(other.origin)
{
    std::memcpy(record_, other.record_, sizeof(record_));
}

RtmfpAddress& RtmfpAddress::operator=(const RtmfpAddress& other)
{
    origin = other.origin;
    std::memcpy(record_, other.record_, sizeof(record_));
    return *this;
}

uint8_t RtmfpAddress::Family() const
{
    return record_[1] == kFamilyIPv4 || record_[1] == kFamilyIPv6 ? record_[1] : 0;
}

uint32_t RtmfpAddress::SockaddrLength() const
{
    switch (Family()) {
    case kFamilyIPv4: return kIPv4RecordLength;
    case kFamilyIPv6: return kIPv6RecordLength;
    default: return 0;
    }
}

uint32_t RtmfpAddress::AddressLength() const
{
    switch (Family()) {
    case kFamilyIPv4: return 4;
    case kFamilyIPv6: return 16;
    default: return 0;
    }
}

const uint8_t* RtmfpAddress::AddressBytes() const
{
    switch (Family()) {
    case kFamilyIPv4: return record_ + 4;
    case kFamilyIPv6: return record_ + 8;
    default: return nullptr;
    }
}

bool RtmfpAddress::GetSockaddr(void* destination, uint32_t* length) const
{
    // On entry *length is the room available, on success the size of the record. A null
    // destination asks for the size alone, but *length must be large enough even then.
    uint32_t n = SockaddrLength();
    if (!n || !length || *length < n) return false;
    if (destination) std::memcpy(destination, record_, n);
    *length = n;
    return true;
}

// The bytes 07 8F are port 1935; without a family the port reads as 0.
uint16_t RtmfpAddress::Port() const { return Family() ? uint16_t(record_[2] << 8 | record_[3]) : 0; }

bool RtmfpAddress::SetPort(uint16_t port)
{
    if (!Family()) return false;
    record_[2] = port >> 8;
    record_[3] = port & 0xFF;
    return true;
}

bool RtmfpAddress::Set(const RtmfpAddress& other) { return SetSockaddr(other.record_); }

bool RtmfpAddress::SetSockaddr(const void* record)
{
    if (!record) return false;
    auto* r = static_cast<const uint8_t*>(record);
    // The family byte decides how much is read, so the caller's record must be that long. Its own
    // length byte is not consulted and is rewritten below.
    uint32_t n = r[1] == kFamilyIPv4 ? kIPv4RecordLength : r[1] == kFamilyIPv6 ? kIPv6RecordLength : 0;
    if (!n) return false;
    std::memset(record_, 0, sizeof(record_));
    std::memcpy(record_, r, n);
    record_[0] = static_cast<uint8_t>(n);
    return true;
}

bool RtmfpAddress::SetAddress(const uint8_t* bytes, uint32_t length, uint16_t port)
{
    if (!bytes || (length != 4 && length != 16)) return false;
    std::memset(record_, 0, sizeof(record_));
    record_[0] = length == 4 ? kIPv4RecordLength : kIPv6RecordLength;
    record_[1] = length == 4 ? kFamilyIPv4 : kFamilyIPv6;
    std::memcpy(record_ + (length == 4 ? 4 : 8), bytes, length);
    return SetPort(port);
}

bool RtmfpAddress::ConvertFamily(uint8_t family, bool map)
{
    uint8_t current = Family();
    if (current == family && current) return true;
    uint8_t address[16] = {};
    uint32_t length;
    if (map) {
        if (current == kFamilyIPv4 && family == kFamilyIPv6) {
            std::memcpy(address, kMappedPrefix, 12);
            std::memcpy(address + 12, record_ + 4, 4);
            length = 16;
        } else if (current == kFamilyIPv6 && family == kFamilyIPv4 && std::memcmp(record_ + 8, kMappedPrefix, 12) == 0) {
            std::memcpy(address, record_ + 20, 4);
            length = 4;
        } else {
            return false;
        }
    } else {
        if (family != kFamilyIPv4 && family != kFamilyIPv6) return false;
        length = family == kFamilyIPv4 ? 4 : 16;
    }
    uint16_t port = Port();
    return SetAddress(address, length, port);
}

uint32_t RtmfpAddress::Hash() const
{
    // The image takes only the family, port and address, the parts Equals compares. Two addresses
    // that differ just in flow information or scope id are equal, so they must hash alike.
    uint8_t image[28] = {};
    uint8_t family = Family();
    if (!family) return 0;
    image[1] = family;
    image[2] = record_[2];
    image[3] = record_[3];
    if (family == kFamilyIPv4) {
        std::memcpy(image + 4, record_ + 4, 4);
        return RtmfpBuffer::Hash(image, 16);
    }
    std::memcpy(image + 8, record_ + 8, 16);
    return RtmfpBuffer::Hash(image, 28);
}

bool RtmfpAddress::Equals(const RtmfpAddress* other) const
{
    // An address without a family equals nothing, not even itself.
    if (!other || !Family() || Family() != other->Family() || Port() != other->Port()) return false;
    return std::memcmp(AddressBytes(), other->AddressBytes(), AddressLength()) == 0;
}

int RtmfpAddress::Encode(uint8_t* out) const
{
    uint8_t family = Family();
    if (!family) {
        std::memset(out, 0, 7);
        return 7;
    }
    uint32_t n = AddressLength();
    out[0] = (origin & 3) | (family == kFamilyIPv6 ? 0x80 : 0);
    std::memcpy(out + 1, AddressBytes(), n);
    out[1 + n] = record_[2];
    out[2 + n] = record_[3];
    return static_cast<int>(n + 3);
}

int RtmfpAddress::Decode(const uint8_t* in, const uint8_t* end)
{
    if (!in) return 0;
    // With a null `end` the caller vouches for 19 readable bytes, the longest form.
    size_t available = end ? (end > in ? size_t(end - in) : 0) : 19;
    if (available < 1) return 0;
    bool v6 = in[0] & 0x80;
    uint32_t n = v6 ? 16 : 4;
    // Input that is too short answers 0 before anything is changed; otherwise the result is the
    // number of bytes consumed.
    if (available < n + 3) return 0;
    SetAddress(in + 1, n, uint16_t(in[1 + n] << 8 | in[2 + n]));
    origin = in[0] & 3;
    return static_cast<int>(n + 3);
}

int RtmfpAddress::ToText(char* buffer, bool addressOnly) const
{
    if (!buffer || !Family()) return 0;
    const uint8_t* a = AddressBytes();
    int n = 0;
    auto put = [&](const char* format, unsigned value) { n += std::snprintf(buffer + n, kMaxTextLength - n, format, value); };
    if (Family() == kFamilyIPv4) {
        n = std::snprintf(buffer, kMaxTextLength, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    } else {
        unsigned groups[8];
        for (int i = 0; i < 8; ++i) groups[i] = unsigned(a[2 * i] << 8 | a[2 * i + 1]);
        // Finds the longest run of at least two zero groups to shorten to "::". The first of equal
        // runs wins: 2001:db8:0:0:1:0:0:1 is written 2001:db8::1:0:0:1.
        int bestStart = -1, bestLength = 0;
        for (int i = 0; i < 8;) {
            if (groups[i]) {
                ++i;
                continue;
            }
            int j = i;
            while (j < 8 && !groups[j]) ++j;
            if (j - i >= 2 && j - i > bestLength) {
                bestStart = i;
                bestLength = j - i;
            }
            i = j;
        }
        if (!addressOnly) buffer[n++] = '[';
        bool dotted = bestStart == 0 && (bestLength == 6 || (bestLength == 5 && groups[5] == 0xFFFF));
        for (int i = 0; i < 8; ++i) {
            if (i == bestStart) {
                buffer[n++] = ':';
                // A group before the run has already written its own colon; only a run at the very
                // start needs both.
                if (i == 0) buffer[n++] = ':';
                i += bestLength - 1;
                continue;
            }
            if (dotted && i == 6) {
                n += std::snprintf(buffer + n, kMaxTextLength - n, "%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
                break;
            }
            put("%x", groups[i]);
            if (i < 7) buffer[n++] = ':';
        }
        if (!addressOnly) buffer[n++] = ']';
        buffer[n] = 0;
    }
    if (!addressOnly) put(":%u", Port());
    return n;
}

bool RtmfpAddress::FromSystem(const void* sockaddr, uint32_t length)
{
    if (!sockaddr) return false;
    auto* sa = static_cast<const struct sockaddr*>(sockaddr);
    if (sa->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        auto* in = static_cast<const sockaddr_in*>(sockaddr);
        // The address bytes are already in network order and are copied as they are, while
        // SetAddress takes the port in host order.
        return SetAddress(reinterpret_cast<const uint8_t*>(&in->sin_addr), 4, ntohs(in->sin_port));
    }
    if (sa->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        auto* in6 = static_cast<const sockaddr_in6*>(sockaddr);
        if (!SetAddress(in6->sin6_addr.s6_addr, 16, ntohs(in6->sin6_port))) return false;
        // These must follow SetAddress, which clears the whole record. They keep the system's byte
        // order, and ToSystem copies them back unchanged.
        std::memcpy(record_ + 4, &in6->sin6_flowinfo, 4);
        std::memcpy(record_ + 24, &in6->sin6_scope_id, 4);
        return true;
    }
    return false;
}

uint32_t RtmfpAddress::ToSystem(void* sockaddr, uint32_t capacity) const
{
    if (Family() == kFamilyIPv4 && capacity >= sizeof(sockaddr_in)) {
        // Filled in a zeroed local and then copied, so fields not set here reach the caller as
        // zero.
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(Port());
        std::memcpy(&in.sin_addr, record_ + 4, 4);
        std::memcpy(sockaddr, &in, sizeof(in));
        return sizeof(in);
    }
    if (Family() == kFamilyIPv6 && capacity >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(Port());
        std::memcpy(&in6.sin6_flowinfo, record_ + 4, 4);
        std::memcpy(in6.sin6_addr.s6_addr, record_ + 8, 16);
        std::memcpy(&in6.sin6_scope_id, record_ + 24, 4);
        std::memcpy(sockaddr, &in6, sizeof(in6));
        return sizeof(in6);
    }
    return 0;
}

RtmfpHandleList* RtmfpAddress::MakeList(const void* const* records, int32_t count)
{
    if (!records && count) return nullptr;
    auto* list = new RtmfpHandleList(RtmfpRetainObject, RtmfpReleaseObject);
    for (int32_t i = 0; i < count; ++i) {
        auto* address = new RtmfpAddress;
        // Records that are null or of an unknown family are skipped, so the list can be shorter
        // than `count`.
        if (address->SetSockaddr(records[i])) list->PushBack(address);
        // Gives up the reference from `new`: a listed address lives on through the list's own, a
        // refused one goes here.
        address->Release();
    }
    return list;
}
