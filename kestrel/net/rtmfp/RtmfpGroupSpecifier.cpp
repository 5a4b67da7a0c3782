/*
 * Turns the text of a group specifier into what is needed to join the group. Parse decodes the
 * digits, passes each option record to Read, hashes the prefix into the group id and only then
 * weighs the passwords against the salted digests. ValidateGroupSpecifier shares the decoding but
 * stops at the first marker and reads no values. GroupKey needs a parsed object, since it builds
 * on the prefix.
 */
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"

#include <algorithm>
#include <cstring>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpSha256.h"

bool SHA256Digest(const uint8_t* bytes, size_t length, uint8_t* out) { return RtmfpSha256Digest(bytes, length, out); }

namespace {

// The option bytes of a text that starts with "G:" and goes on in an even run of hex digits.
bool SpecifierBytes(const char* text, RtmfpBuffer& bytes)
{
    return text && text[0] == 'G' && text[1] == ':' && bytes.AppendHex(text + 2);
}

// An empty result means failure; Parse rejects a specifier whose group id comes out empty.
std::string Hex(const uint8_t* bytes, uint32_t length)
{
    RtmfpBuffer text;
    if (!text.AppendAsHex(bytes, length)) return std::string();
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Length());
}

// Comparison whose time does not depend on where the digests differ.
bool SameDigest(const uint8_t* a, const uint8_t* b)
{
    uint8_t difference = 0;
    for (size_t i = 0; i < RtmfpGroupSpecifier::kDigestLength; ++i) difference |= a[i] ^ b[i];
    return difference == 0;
}

// Writes through a volatile pointer are not removed as dead stores before the reset frees the
// bytes.
void Wipe(std::optional<std::vector<uint8_t>>& secret)
{
    if (!secret) return;
    volatile uint8_t* p = secret->data();
    for (size_t i = 0; i < secret->size(); ++i) p[i] = 0;
    secret.reset();
}

// {address, port, source address} of one family; false for any other length or a port below
// the lowest allowed.
bool ReadMulticastAddress(const uint8_t* value, uint32_t length, RtmfpGroupMulticastAddress& out)
{
    // The length gives the family and whether a source follows: 4 + 2 = 6 or 6 + 4 = 10 bytes for
    // IPv4, 16 + 2 = 18 or 18 + 16 = 34 for IPv6.
    uint32_t width;
    if (length == 6 || length == 10) width = 4;
    else if (length == 18 || length == 34) width = 16;
    else return false;
    // High byte first: the bytes 4 and 0 make 1024, the lowest port let through.
    const uint16_t port = static_cast<uint16_t>(value[width] << 8 | value[width + 1]);
    if (port < RtmfpGroupSpecifier::kLowestMulticastPort || !out.group.SetAddress(value, width, port)) return false;
    out.hasSource = length > width + 2;
    return !out.hasSource || out.source.SetAddress(value + width + 2, width, 0);
}

} // namespace

int ValidateGroupSpecifier(const char* text)
{
    RtmfpBuffer bytes;
    if (!SpecifierBytes(text, bytes)) return kGroupSpecifierInvalid;
    int result = kGroupSpecifierValid;
    const uint8_t* cursor = bytes.Data();
    const uint8_t* end = cursor + bytes.Length();
    while (cursor < end) {
        RtmfpOption option;
        if (!RtmfpNextOption(cursor, end, option)) return kGroupSpecifierInvalid;
        if (option.marker) break;
        // The walk goes on after this, because a later badly framed record still makes the text
        // invalid.
        if (option.type == RtmfpGroupSpecifier::kPeerToPeerDisabled) result = kGroupSpecifierPeerToPeerDisabled;
    }
    return result;
}

bool RtmfpGroupSpecifier::Authorization::Granted() const
{
    if (!digest) return true;
    if (!password) return false;
    // Read admits no digest value shorter than kDigestLength, so this cannot wrap. A 40-byte value
    // is 8 bytes of salt and 32 of digest; one of exactly 32 bytes has no salt.
    const size_t saltLength = digest->size() - kDigestLength;
    std::vector<uint8_t> salted(digest->begin(), digest->begin() + static_cast<std::ptrdiff_t>(saltLength));
    salted.insert(salted.end(), password->begin(), password->end());
    uint8_t computed[kDigestLength];
    const bool hashed = SHA256Digest(salted.data(), salted.size(), computed);
    std::fill(salted.begin(), salted.end(), 0);
    return hashed && SameDigest(computed, digest->data() + saltLength);
}

// A false result rejects the whole specifier. The options of the first switch count on both sides
// of the marker; those of the second describe the group and are ignored after it, so an extra can
// neither turn a capability on nor replace a digest.
bool RtmfpGroupSpecifier::Read(uint64_t type, const uint8_t* value, uint32_t length, bool beforeMarker)
{
    switch (type) {
    case kMulticastAddress: {
        RtmfpGroupMulticastAddress address;
        if (!ReadMulticastAddress(value, length, address)) return false;
        multicastAddresses.push_back(address);
        return true;
    }
    case kBootstrapPeer: {
        std::vector<uint8_t> peer(value, value + length);
        // A repeated bootstrap peer is an error, while a repeated stream descriptor is merely
        // skipped.
        if (std::find(bootstrapPeers.begin(), bootstrapPeers.end(), peer) != bootstrapPeers.end()) return false;
        bootstrapPeers.push_back(std::move(peer));
        return true;
    }
    case kPublishPassword: publish_.password.emplace(value, value + length); return true;
    case kPostingPassword: posting_.password.emplace(value, value + length); return true;
    default: break;
    }
    if (!beforeMarker) return true;
    switch (type) {
    case kRouting: routing = true; break;
    case kMulticast: multicast = true; break;
    case kObjectReplication: objectReplication = true; break;
    case kPosting: posting = true; break;
    case kServerChannel: serverChannel = true; break;
    case kPeerToPeerDisabled: peerToPeerDisabled = true; break;
    case kMemberUpdates: memberUpdates = true; break;
    case kPublishDigest:
    case kPostingDigest:
        if (length < kDigestLength) return false;
        (type == kPublishDigest ? publish_ : posting_).digest.emplace(value, value + length);
        break;
    case kStreamDescriptor: {
        std::vector<uint8_t> descriptor(value, value + length);
        if (std::find(streamDescriptors.begin(), streamDescriptors.end(), descriptor) == streamDescriptors.end())
            streamDescriptors.push_back(std::move(descriptor));
        break;
    }
    case kVersion: {
        uint64_t v = 0;
        if (!RtmfpReadVlu(value, &v, value + length) || v > 2) return false;
        // Versions 0 and 1 are both kept as 1; anything above 2 has already failed.
        version = v == 2 ? 2 : 1;
        break;
    }
    default: break;
    }
    return true;
}

std::optional<RtmfpGroupSpecifier> RtmfpGroupSpecifier::Parse(const char* text)
{
    RtmfpBuffer bytes;
    if (!SpecifierBytes(text, bytes)) return std::nullopt;
    RtmfpGroupSpecifier s;
    const uint8_t* start = bytes.Data();
    const uint8_t* cursor = start;
    const uint8_t* end = start + bytes.Length();
    size_t prefixBytes = bytes.Length();
    bool beforeMarker = true;
    bool valid = true;
    while (valid && cursor < end) {
        RtmfpOption option;
        if (!RtmfpNextOption(cursor, end, option)) {
            valid = false;
        } else if (option.marker) {
            // Only the first marker bounds the prefix. Without a marker the prefix is the whole
            // text.
            if (beforeMarker) prefixBytes = static_cast<size_t>(option.start - start);
            beforeMarker = false;
        } else {
            valid = s.Read(option.type, option.value, option.length, beforeMarker);
        }
    }
    if (valid) {
        // Two characters for "G:" and two for each byte: 5 bytes before the marker give 12
        // characters. The hash covers these characters, not the decoded bytes.
        s.prefix.assign(text, 2 + 2 * prefixBytes);
        valid = SHA256Digest(reinterpret_cast<const uint8_t*>(s.prefix.data()), s.prefix.size(), s.digest1) &&
                (s.version == 2 ? SHA256Digest(s.digest1, kDigestLength, s.groupDigest)
                                : (std::memcpy(s.groupDigest, s.digest1, kDigestLength), true));
    }
    if (valid) {
        s.groupId = Hex(s.groupDigest, kDigestLength);
        // Decided after the whole list is read, since a password may come long after its digest.
        // Without the multicast or posting option even a right password grants nothing.
        s.publishAuthorized = s.multicast && s.publish_.Granted();
        s.postingAuthorized = s.posting && s.posting_.Granted();
    }
    // The passwords served their one purpose.
    Wipe(s.publish_.password);
    Wipe(s.posting_.password);
    if (!valid || s.groupId.empty()) return std::nullopt;
    return s;
}

std::optional<std::string> RtmfpGroupSpecifier::GroupKey(RtmfpCryptoAdapter* crypto) const
{
    if (!peerToPeerDisabled) return prefix;
    // Each call draws new bytes, so a caller that needs the same key again has to keep the first
    // one.
    uint8_t random[32];
    if (!crypto || !crypto->GetRandomBytes(random, sizeof(random))) return std::nullopt;
    return prefix + Hex(random, sizeof(random));
}
