#pragma once
// An endpoint's certificate (a list of options whose canonical part, up to the first marker,
// hashes to the peer id) and the endpoint discriminator by which an initiator names the
// endpoint it wants.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"

// Option types of certificates, discriminators and keying components.
enum RtmfpOptionType : uint8_t {
    kRtmfpOptionHostname = 0x00,
    kRtmfpOptionAncillary = 0x0a,
    kRtmfpOptionEphemeralKey = 0x0d,
    kRtmfpOptionExtraRandomness = 0x0e,
    kRtmfpOptionPeerId = 0x0f,
    kRtmfpOptionSupportedGroup = 0x15,
    kRtmfpOptionHmacNegotiation = 0x1a,
    kRtmfpOptionStaticKey = 0x1d,
    kRtmfpOptionSequenceNegotiation = 0x1e,
};

class RtmfpCertificate : public RtmfpRefObject {
public:
    bool Parse(const uint8_t* bytes, uint32_t length);

    const RtmfpBuffer& Bytes() const { return bytes_; }
    uint32_t CanonicalLength() const { return canonicalLength_; }
    // The hostname text with its terminator, or null.
    const RtmfpBuffer* Hostname() const { return hostname_; }
    bool AcceptsAncillary() const { return flags_ & kAncillary; }
    bool HasStaticKey() const { return flags_ & kStatic; }
    bool Supports(int32_t group) const;
    // The static public value for a group, or null.
    const uint8_t* StaticKey(int32_t group, uint32_t* length) const;
    // SHA-256 of the canonical part.
    bool PeerId(uint8_t* out) const;
    ~RtmfpCertificate() override;

private:
    static constexpr uint8_t kAncillary = 1, kStatic = 2;
    static int GroupSlot(uint64_t group); // 0, 1, 2 for groups 2, 5, 14; -1 otherwise
    void Reset();

    RtmfpBuffer bytes_;
    uint32_t canonicalLength_ = 0;
    RtmfpBuffer* hostname_ = nullptr;
    struct {
        uint32_t offset, length;
    } staticKeys_[3] = {};
    uint8_t flags_ = 0; // bits 2-4: groups 2, 5, 14 supported
};

// The group both certificates support: the preferred one when they share it, else the first
// of 14, 5, 2; -1 when they share none.
int32_t ChooseDhGroup(const RtmfpCertificate* own, const RtmfpCertificate* far, int32_t preferred);

class RtmfpSession;

class RtmfpEndpointDiscriminator : public RtmfpRefObject {
public:
    ~RtmfpEndpointDiscriminator() override { Clear(); }
    void Clear();
    bool SetPeerIdFromText(const char* text);
    bool SetPeerId(const uint8_t* bytes, uint32_t length);
    bool SetAncillaryData(const uint8_t* bytes, uint32_t length);
    bool SetHostname(const char* text);
    bool SetFromCertificate(const RtmfpCertificate* certificate);
    // From a copy of the session's far certificate, released again through its instance's
    // adapter; false without a session or a far certificate.
    bool SetFromSessionPeer(const RtmfpSession* session);
    bool Parse(const uint8_t* bytes, uint32_t length);
    bool Encode(RtmfpBuffer& out) const;
    // Lower-case hexadecimal, NUL-terminated; null without a peer id.
    const char* GetPeerIdText();

    const RtmfpBuffer* PeerId() const { return peerId_; }
    const RtmfpBuffer* Hostname() const { return hostname_; }
    const RtmfpBuffer* Ancillary() const { return ancillary_; }

private:
    RtmfpBuffer* peerId_ = nullptr;
    RtmfpBuffer* peerIdText_ = nullptr;
    RtmfpBuffer* hostname_ = nullptr;
    RtmfpBuffer* ancillary_ = nullptr;
};

// Does the discriminator select the certificate: an exact peer id, else a byte-identical
// hostname, then ancillary data when the discriminator names it.
bool RtmfpDiscriminatorMatches(const uint8_t* discriminator, uint32_t length, const RtmfpCertificate* certificate);
