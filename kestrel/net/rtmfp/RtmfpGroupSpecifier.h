#pragma once
// The text that names a peer-to-peer group ("G:" and the hexadecimal digits of an option list)
// as the player reads it: its framing, the options that describe the group (before the list's
// first marker) and the extras and authorizations after it, and what follows from them: the
// group id the library joins, the key it authenticates members with, and whether this member
// may publish and post. Password values are compared as bytes and never leave this object.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpAddress.h"

class RtmfpCryptoAdapter;

// The player's SHA-256 entry: the digest of the bytes into out (32 bytes).
bool SHA256Digest(const uint8_t* bytes, size_t length, uint8_t* out);

// Results of ValidateGroupSpecifier.
constexpr int kGroupSpecifierInvalid = 0;
constexpr int kGroupSpecifierValid = 1;
constexpr int kGroupSpecifierPeerToPeerDisabled = 2;
// Checks only the framing of the records before the first marker (and "G:"); null is invalid.
int ValidateGroupSpecifier(const char* text);

// An IP multicast address of the group, with the source of source-specific multicast.
struct RtmfpGroupMulticastAddress {
    RtmfpAddress group;
    RtmfpAddress source;
    bool hasSource = false;
};

class RtmfpGroupSpecifier {
public:
    // Option types.
    enum : uint64_t {
        kRouting = 0,
        kMulticast = 1,
        kObjectReplication = 2,
        kPosting = 3,
        kPublishDigest = 5,
        kPostingDigest = 7,
        kMulticastAddress = 10,
        kBootstrapPeer = 11,
        kServerChannel = 12,
        kPeerToPeerDisabled = 13,
        // Not read: the group's name and uniqueness tag only change the prefix.
        kGroupName = 14,
        kPublishPassword = 21,
        kPostingPassword = 23,
        kMemberUpdates = 27,
        kStreamDescriptor = 33,
        kVersion = 127,
    };
    static constexpr size_t kDigestLength = 32;
    static constexpr uint16_t kLowestMulticastPort = 1024;

    // None when the text is not a valid specifier for joining.
    static std::optional<RtmfpGroupSpecifier> Parse(const char* text);

    // The library's join key: the prefix, and with peer-to-peer disabled 32 fresh random bytes
    // of the adapter in hexadecimal after it, so that no other peer can authenticate as a
    // member. None when the adapter gives no random bytes.
    std::optional<std::string> GroupKey(RtmfpCryptoAdapter* crypto) const;

    bool routing = false;
    bool multicast = false;
    bool objectReplication = false;
    bool posting = false;
    bool serverChannel = false;
    bool peerToPeerDisabled = false;
    bool memberUpdates = false;
    // 1 or 2.
    int32_t version = 1;
    // "G:" and the digits of the records before the first marker, as written.
    std::string prefix;
    std::vector<RtmfpGroupMulticastAddress> multicastAddresses;
    std::vector<std::vector<uint8_t>> bootstrapPeers;
    // Distinct, in the order first seen.
    std::vector<std::vector<uint8_t>> streamDescriptors;

    // SHA-256 of the prefix; the group digest hashes it once more for version 2.
    uint8_t digest1[kDigestLength] = {};
    uint8_t groupDigest[kDigestLength] = {};
    // The group digest in lower-case hexadecimal.
    std::string groupId;
    bool publishAuthorized = false;
    bool postingAuthorized = false;

private:
    // The salt followed by a digest, and the password an authorization carries.
    struct Authorization {
        std::optional<std::vector<uint8_t>> digest;
        std::optional<std::vector<uint8_t>> password;
        // No digest, or the password hashes with the salt to it.
        bool Granted() const;
    };
    bool Read(uint64_t type, const uint8_t* value, uint32_t length, bool beforeMarker);

    Authorization publish_, posting_;
};
