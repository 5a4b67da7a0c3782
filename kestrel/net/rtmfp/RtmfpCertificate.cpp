/*
 * Reads certificates and endpoint discriminators, both option lists walked with RtmfpNextOption,
 * and decides whether one selects the other. A parsed certificate keeps its own bytes and records
 * offsets into them for its static keys and canonical part. A discriminator holds its parts as
 * separate buffers, where null means absent and an empty buffer means present without content.
 * Matching turns the certificate into a discriminator too, so that like is compared with like.
 */
#include "kestrel/net/rtmfp/RtmfpCertificate.h"

#include <cstring>
#include <initializer_list>

#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmfp/RtmfpSha256.h"

namespace {
RtmfpBuffer* CertificateBuffer(const void* bytes, uint32_t length) { return new RtmfpBuffer(bytes, length); }

// The terminator counts towards the buffer's length: a host name of 3 bytes is held as 4. Encode
// takes it off again, and comparisons work because both sides carry it.
RtmfpBuffer* CertificateText(const uint8_t* bytes, uint32_t length)
{
    auto* text = CertificateBuffer(bytes, length);
    uint8_t zero = 0;
    text->Append(&zero, 1);
    return text;
}
} // namespace

int RtmfpCertificate::GroupSlot(uint64_t group)
{
    return group == 2 ? 0 : group == 5 ? 1 : group == 14 ? 2 : -1;
}

RtmfpCertificate::~RtmfpCertificate() { Release(hostname_); }

void RtmfpCertificate::Reset()
{
    bytes_.SetLength(0);
    canonicalLength_ = 0;
    RtmfpDrop(hostname_);
    std::memset(staticKeys_, 0, sizeof(staticKeys_));
    flags_ = 0;
}

// On false, whatever was read before the bad option stays in the object, so its contents count
// after a true result alone.
bool RtmfpCertificate::Parse(const uint8_t* bytes, uint32_t length)
{
    Reset();
    if (!bytes) return false;
    if (!bytes_.Append(bytes, length)) return false;
    const uint8_t* base = bytes_.Data();
    const uint8_t* end = base + length;
    const uint8_t* cursor = base;
    bool marked = false;
    while (cursor < end) {
        RtmfpOption option;
        if (!RtmfpNextOption(cursor, end, option)) return false;
        // Options past the first marker are still read, so a malformed tail fails the parse, but
        // they set nothing. With 01 0A 00 followed by more options, the marker starts at offset 2
        // and the canonical length is 2.
        if (marked) continue;
        if (option.marker) {
            marked = true;
            canonicalLength_ = static_cast<uint32_t>(option.start - base);
            continue;
        }
        switch (option.type) {
        case kRtmfpOptionHostname:
            RtmfpDrop(hostname_);
            hostname_ = CertificateText(option.value, option.length);
            break;
        case kRtmfpOptionAncillary: flags_ |= kAncillary; break;
        case kRtmfpOptionSupportedGroup:
        case kRtmfpOptionStaticKey: {
            uint64_t group;
            int n = RtmfpReadVlu(option.value, &group, option.value + option.length);
            if (!n) return false;
            int slot = GroupSlot(group);
            if (slot >= 0) flags_ |= uint8_t(4 << slot);
            if (option.type == kRtmfpOptionStaticKey) {
                flags_ |= kStatic;
                if (slot >= 0) {
                    // The value is the group's VLU followed by the key: for group 2 with 128 key
                    // bytes, n is 1 and option.length 129, leaving a length of 128.
                    staticKeys_[slot].offset = static_cast<uint32_t>(option.value + n - base);
                    staticKeys_[slot].length = option.length - n;
                }
            }
            break;
        }
        default: break;
        }
    }
    if (!marked) canonicalLength_ = length;
    return true;
}

bool RtmfpCertificate::Supports(int32_t group) const
{
    int slot = GroupSlot(static_cast<uint64_t>(group));
    if (group < 0 || slot < 0) return false;
    // A static key ties the certificate to the groups it has keys for, whatever supported-group
    // options it lists. If its one key is for an unknown group, no group is supported.
    if (HasStaticKey()) return staticKeys_[slot].length != 0;
    return flags_ & (4 << slot);
}

// The pointer leads into bytes_ and lasts until the next Parse or the certificate's end; `length`
// is left alone when null is returned.
const uint8_t* RtmfpCertificate::StaticKey(int32_t group, uint32_t* length) const
{
    int slot = group < 0 ? -1 : GroupSlot(static_cast<uint64_t>(group));
    if (slot < 0 || !staticKeys_[slot].length) return nullptr;
    if (length) *length = staticKeys_[slot].length;
    return bytes_.Data() + staticKeys_[slot].offset;
}

bool RtmfpCertificate::PeerId(uint8_t* out) const { return RtmfpSha256::Digest(bytes_.Data(), canonicalLength_, out); }

int32_t ChooseDhGroup(const RtmfpCertificate* own, const RtmfpCertificate* far, int32_t preferred)
{
    if (!own || !far) return -1;
    auto both = [&](int32_t g) { return own->Supports(g) && far->Supports(g); };
    // With 2, 5 and 14 on our side, 2 and 5 on the far side and 14 preferred, the preference fails
    // and the loop settles on 5.
    if ((preferred == 2 || preferred == 5 || preferred == 14) && both(preferred)) return preferred;
    for (int32_t g : {14, 5, 2})
        if (both(g)) return g;
    return -1;
}

void RtmfpEndpointDiscriminator::Clear()
{
    RtmfpDrop(peerId_);
    RtmfpDrop(peerIdText_);
    RtmfpDrop(hostname_);
    RtmfpDrop(ancillary_);
}

bool RtmfpEndpointDiscriminator::SetPeerIdFromText(const char* text)
{
    RtmfpDrop(peerId_);
    // The cached text belongs to the old id and must go with it, or GetPeerIdText would go on
    // returning it.
    RtmfpDrop(peerIdText_);
    if (!text) return true;
    auto* id = new RtmfpBuffer(nullptr, 0);
    if (!id->AppendHex(text)) {
        id->Release();
        return false;
    }
    peerId_ = id;
    return true;
}

bool RtmfpEndpointDiscriminator::SetPeerId(const uint8_t* bytes, uint32_t length)
{
    RtmfpDrop(peerId_);
    RtmfpDrop(peerIdText_);
    if (bytes) peerId_ = CertificateBuffer(bytes, length);
    return true;
}

bool RtmfpEndpointDiscriminator::SetAncillaryData(const uint8_t* bytes, uint32_t length)
{
    RtmfpDrop(ancillary_);
    if (bytes) ancillary_ = CertificateBuffer(bytes, length);
    return true;
}

bool RtmfpEndpointDiscriminator::SetHostname(const char* text)
{
    RtmfpDrop(hostname_);
    if (text) hostname_ = CertificateText(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
    return true;
}

bool RtmfpEndpointDiscriminator::SetFromCertificate(const RtmfpCertificate* certificate)
{
    Clear();
    if (!certificate) return false;
    uint8_t id[RtmfpSha256::kDigestLength];
    if (!certificate->PeerId(id)) return false;
    peerId_ = CertificateBuffer(id, sizeof(id));
    // Accepting ancillary data is shown by an empty buffer; its mere presence is what
    // RtmfpDiscriminatorMatches tests.
    if (certificate->AcceptsAncillary()) ancillary_ = CertificateBuffer(nullptr, 0);
    if (const RtmfpBuffer* host = certificate->Hostname()) hostname_ = CertificateBuffer(host->Data(), host->Length());
    return true;
}

bool RtmfpEndpointDiscriminator::SetFromSessionPeer(const RtmfpSession* session)
{
    Clear();
    if (!session || !session->FarCertificate()) return false;
    RtmfpCryptoAdapter* crypto = session->Instance()->GetCryptoAdapter();
    RtmfpCertificate* copy = crypto->CopyCertificate(session->FarCertificate());
    if (!copy) return false;
    bool ok = SetFromCertificate(copy);
    crypto->ReleaseCertificate(copy);
    return ok;
}

bool RtmfpEndpointDiscriminator::Parse(const uint8_t* bytes, uint32_t length)
{
    Clear();
    if (!bytes) return false;
    const uint8_t* cursor = bytes;
    const uint8_t* end = bytes + length;
    while (cursor < end) {
        RtmfpOption option;
        if (!RtmfpNextOption(cursor, end, option)) return false;
        if (option.marker) continue;
        switch (option.type) {
        case kRtmfpOptionPeerId: SetPeerId(option.value, option.length); break;
        // SetAncillaryData takes null as absent, so an option without a value pointer is passed
        // `bytes` merely as something non-null.
        case kRtmfpOptionAncillary: SetAncillaryData(option.value ? option.value : bytes, option.length); break;
        case kRtmfpOptionHostname:
            RtmfpDrop(hostname_);
            hostname_ = CertificateText(option.value, option.length);
            break;
        default: break;
        }
    }
    return true;
}

bool RtmfpEndpointDiscriminator::Encode(RtmfpBuffer& out) const
{
    uint32_t old = out.Length();
    bool ok = true;
    if (peerId_) ok = RtmfpAppendOption(kRtmfpOptionPeerId, peerId_->Data(), peerId_->Length(), out);
    if (ok && hostname_)
        ok = RtmfpAppendOption(kRtmfpOptionHostname, hostname_->Data(), hostname_->Length() - 1, out);
    if (ok && ancillary_) ok = RtmfpAppendOption(kRtmfpOptionAncillary, ancillary_->Data(), ancillary_->Length(), out);
    if (!ok) out.SetLength(old);
    return ok;
}

const char* RtmfpEndpointDiscriminator::GetPeerIdText()
{
    if (!peerId_) return nullptr;
    // Built on first use and kept: a 32-byte id gives 64 digits and a terminator. The pointer is
    // good until the id is changed or cleared.
    if (!peerIdText_) {
        peerIdText_ = new RtmfpBuffer(nullptr, 0);
        uint8_t zero = 0;
        peerIdText_->AppendAsHex(peerId_->Data(), peerId_->Length());
        peerIdText_->Append(&zero, 1);
    }
    return reinterpret_cast<const char*>(peerIdText_->Data());
}

bool RtmfpDiscriminatorMatches(const uint8_t* discriminator, uint32_t length, const RtmfpCertificate* certificate)
{
    RtmfpEndpointDiscriminator wanted, offered;
    if (!wanted.Parse(discriminator, length) || !offered.SetFromCertificate(certificate)) return false;
    // A peer id settles the matter by itself; a host name or ancillary data beside it is not
    // looked at.
    if (wanted.PeerId()) return wanted.PeerId()->Equals(offered.PeerId());
    bool match = false;
    if (wanted.Hostname()) {
        if (!offered.Hostname() || !wanted.Hostname()->Equals(offered.Hostname())) return false;
        match = true;
    }
    // This replaces the host name's result, so when both are named both must hold. The ancillary
    // bytes themselves are not compared. With no part named, match stays false.
    if (wanted.Ancillary()) match = offered.Ancillary() != nullptr;
    return match;
}
