/*
 * Builds an endpoint's own certificate, runs the Diffie-Hellman keying exchange for sessions and
 * passes packets to their session crypto. Keying takes three calls: the initiator creates its
 * components, the responder answers them and computes its keys at once, and the initiator
 * completes its crypto from the answer. Whether staticPrivateKey_ is set, decided in the
 * constructor, selects the static or the ephemeral path in the first two. Packets without a
 * session crypto use a shared one with the fixed handshake key, created on first use.
 */
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"

#include <cstring>
#include <initializer_list>

#include "kestrel/net/rtmfp/RtmfpDiffieHellman.h"
#include "kestrel/net/rtmfp/RtmfpRandom.h"
#include "kestrel/net/rtmfp/RtmfpRingNumber.h"
#include "kestrel/net/rtmfp/RtmfpSessionCrypto.h"
#include "kestrel/net/rtmfp/RtmfpSha256.h"

#ifndef KESTREL_RTMFP_DEFAULT_KEY
#error "KESTREL_RTMFP_DEFAULT_KEY (16 characters) is a build setting"
#endif

namespace {
constexpr char kHandshakeKey[] = KESTREL_RTMFP_DEFAULT_KEY;
// The 17 counts the terminator. SetFixedKey gets no length, so this check is what holds the build
// setting to 16 bytes.
static_assert(sizeof(kHandshakeKey) == 17, "the handshake key is 16 bytes");
constexpr uint8_t kFixedSignature = 'X';
constexpr uint32_t kExtraRandomness = 64;
} // namespace

RtmfpCryptoAdapter::RtmfpCryptoAdapter(bool ephemeral, const char* hostname, RtmfpRandomSource* random)
    : random_(random ? Retain(random) : new RtmfpSystemRandom)
{
    // Neither branch appends a marker, so the whole certificate is canonical: the random bytes and
    // groups, or the static key, feed the peer id together with the host name.
    if (ephemeral) {
        uint8_t extra[kExtraRandomness] = {};
        random_->Read(extra, sizeof(extra));
        RtmfpAppendOption(kRtmfpOptionAncillary, nullptr, 0, ownCertificateBytes_);
        RtmfpAppendOption(kRtmfpOptionExtraRandomness, extra, sizeof(extra), ownCertificateBytes_);
        // Group numbers below 128 are one-byte VLUs, so the raw byte is already a valid option
        // value.
        for (uint8_t group : {2, 5, 14}) RtmfpAppendOption(kRtmfpOptionSupportedGroup, &group, 1, ownCertificateBytes_);
    } else {
        uint8_t key[16] = {};
        random_->Read(key, sizeof(key));
        staticPrivateKey_ = new RtmfpBuffer(key, sizeof(key));
        RtmfpWipe(key, sizeof(key));
        RtmfpDiffieHellman dh;
        dh.SetGroup(*RtmfpFindDhGroup(2));
        dh.SetPrivateKey(staticPrivateKey_->Data(), staticPrivateKey_->Length());
        uint32_t length = 0;
        const uint8_t* value = dh.GetPublicKey(&length);
        RtmfpBuffer option;
        // Group VLU first, then the public value: the layout RtmfpCertificate::Parse takes apart.
        RtmfpAppendVlu(2, option);
        option.Append(value, length);
        RtmfpAppendOption(kRtmfpOptionStaticKey, option.Data(), option.Length(), ownCertificateBytes_);
    }
    if (hostname)
        RtmfpAppendOption(kRtmfpOptionHostname, hostname, static_cast<uint32_t>(std::strlen(hostname)),
                          ownCertificateBytes_);
    // Needs the finished bytes, host name included; the discriminator in turn needs the parsed
    // certificate for its peer id.
    ownCertificate_.Parse(ownCertificateBytes_.Data(), ownCertificateBytes_.Length());
    ownDiscriminator_.SetFromCertificate(&ownCertificate_);
}

RtmfpCryptoAdapter::~RtmfpCryptoAdapter()
{
    Release(defaultCrypto_);
    if (staticPrivateKey_) {
        staticPrivateKey_->Wipe();
        staticPrivateKey_->Release();
    }
    random_->Release();
}

const char* RtmfpCryptoAdapter::GetOwnPeerIdText() { return ownDiscriminator_.GetPeerIdText(); }

RtmfpSessionCrypto* RtmfpCryptoAdapter::NewSessionCrypto() { return new RtmfpSessionCrypto; }

// Carries the adapter's HMAC and sequence policies, which the default handshake crypto does not
// get.
RtmfpSessionCrypto* RtmfpCryptoAdapter::NewConfiguredCrypto()
{
    RtmfpSessionCrypto* s = NewSessionCrypto();
    s->CopySettings(sendHmacPolicy_, hmacLength_, receiveHmacPolicy_, sendSequencePolicy_, receiveSequencePolicy_);
    return s;
}

namespace {
bool AppendExtraRandomness(RtmfpRandomSource* random, RtmfpBuffer& out)
{
    uint8_t extra[kExtraRandomness];
    if (!random->Read(extra, sizeof(extra))) return false;
    return RtmfpAppendOption(kRtmfpOptionExtraRandomness, extra, sizeof(extra), out);
}

bool AppendEphemeralKey(RtmfpSessionCrypto* s, RtmfpBuffer& out)
{
    uint32_t length = 0;
    const uint8_t* value = s->PublicValue(&length);
    if (!value) return false;
    RtmfpBuffer option;
    return RtmfpAppendVlu(static_cast<uint64_t>(s->Group()), option) && option.Append(value, length) &&
           RtmfpAppendOption(kRtmfpOptionEphemeralKey, option.Data(), option.Length(), out);
}
} // namespace

// On success the caller owns the crypto and keeps it for CompleteInitiatorKeying; on failure it is
// released here and `*crypto` is not written. Components are gathered in a local buffer, so a step
// that fails before the last leaves `out` as it was.
bool RtmfpCryptoAdapter::CreateInitiatorKeyingComponents(const RtmfpCertificate* far, RtmfpSessionCrypto** crypto,
                                                         RtmfpBuffer& out)
{
    if (!far || !crypto) return false;
    RtmfpSessionCrypto* s = NewConfiguredCrypto();
    RtmfpBuffer components;
    bool ok;
    if (!staticPrivateKey_) {
        int32_t g = ChooseDhGroup(&ownCertificate_, far, preferredGroup_);
        ok = g >= 0 && s->GenerateEphemeralKey(g, privateKeyShift_, random_) && AppendEphemeralKey(s, components);
    } else {
        // The far side finds the static public value in our certificate, so the option names just
        // the group. The same key serves every session of this adapter, and the random bytes are
        // what sets one session's components apart from another's.
        uint8_t group = 2;
        ok = far->Supports(2) && RtmfpAppendOption(kRtmfpOptionStaticKey, &group, 1, components) &&
             AppendExtraRandomness(random_, components) &&
             s->SetStaticKey(2, staticPrivateKey_->Data(), staticPrivateKey_->Length());
    }
    ok = ok && s->AppendNegotiationOptions(components);
    if (ok) {
        // The crypto gets the very bytes that are sent, negotiation options included; the
        // responder passes what it received to SetFarComponents.
        s->SetOwnComponents(components.Data(), components.Length());
        ok = out.Append(components);
    }
    if (!ok) {
        s->Release();
        return false;
    }
    *crypto = s;
    return true;
}

// Finishes keying in one call, since the initiator's components and the far certificate are all it
// needs, so the returned crypto already has its session keys. Ownership is as in
// CreateInitiatorKeyingComponents.
bool RtmfpCryptoAdapter::CreateResponderKeyingComponents(const RtmfpCertificate* far, const uint8_t* initiator,
                                                         uint32_t length, RtmfpSessionCrypto** crypto, RtmfpBuffer& out)
{
    if (!far || !crypto || (!initiator && length)) return false;
    RtmfpSessionCrypto* s = NewConfiguredCrypto();
    s->SetFarComponents(initiator, length);
    RtmfpKeyingComponents k;
    RtmfpBuffer answer;
    const uint8_t* farPublic = nullptr;
    uint32_t farLength = 0;
    // The order matters: the fields of `k` count after a successful parse, and both negotiations
    // must settle before the negotiation options are appended to the answer. The group must be
    // supported by both certificates, and the far public value must come from an ephemeral option
    // or the far certificate.
    bool ok = ParseKeyingComponents(initiator, length, k) && k.group >= 0 && ownCertificate_.Supports(k.group) &&
              far->Supports(k.group) && (k.ephemeral || far->HasStaticKey()) &&
              s->NegotiateHmacAsResponder(k.hmacFlags, k.hmacLength) &&
              s->NegotiateSequenceAsResponder(k.sequenceFlags) && s->AppendNegotiationOptions(answer);
    if (ok) {
        // A static key in the far certificate takes precedence over an ephemeral one in the
        // components.
        if (far->HasStaticKey()) {
            farPublic = far->StaticKey(k.group, &farLength);
        } else {
            farPublic = k.publicValue;
            farLength = k.publicLength;
        }
        ok = farPublic && farLength;
    }
    if (ok) {
        if (staticPrivateKey_)
            ok = s->SetStaticKey(k.group, staticPrivateKey_->Data(), staticPrivateKey_->Length()) &&
                 AppendExtraRandomness(random_, answer);
        else
            ok = s->GenerateEphemeralKey(k.group, privateKeyShift_, random_) && AppendEphemeralKey(s, answer);
    }
    if (ok) {
        s->SetOwnComponents(answer.Data(), answer.Length());
        // Needs the private key and both sides' components set above; the answer is handed out
        // only once the keys exist.
        ok = s->ComputeSessionKeys(farPublic, farLength, 0) && out.Append(answer);
    }
    if (!ok) {
        s->Release();
        return false;
    }
    *crypto = s;
    return true;
}

// Takes the crypto made by CreateInitiatorKeyingComponents. Unlike the two Create calls it does
// not release the crypto on failure, so the caller still owns it after false.
bool RtmfpCryptoAdapter::CompleteInitiatorKeying(const RtmfpCertificate* far, const uint8_t* responder,
                                                 uint32_t length, RtmfpSessionCrypto* crypto)
{
    if (!far || !crypto || (!responder && length)) return false;
    RtmfpKeyingComponents k;
    if (!ParseKeyingComponents(responder, length, k) || !crypto->ApplyHmacAnswer(k.hmacFlags, k.hmacLength) ||
        !crypto->ApplySequenceAnswer(k.sequenceFlags))
        return false;
    const uint8_t* farPublic;
    uint32_t farLength = 0;
    if (far->HasStaticKey()) {
        // The group is the one fixed when the initiator's key was set up, not one read from the
        // answer.
        farPublic = far->StaticKey(crypto->Group(), &farLength);
    } else {
        farPublic = k.publicValue;
        farLength = k.publicLength;
    }
    if (!farPublic || !farLength) return false;
    crypto->SetFarComponents(responder, length);
    return crypto->ComputeSessionKeys(farPublic, farLength, 0);
}

namespace {
// A null destination asks for the length needed. A smaller capacity gets the leading bytes and its
// own size back, so a caller can tell a cut nonce by comparing the result with kNonceLength.
uint32_t CopyNonceOut(const uint8_t* nonce, uint8_t* destination, uint32_t capacity)
{
    if (!destination) return RtmfpSessionCrypto::kNonceLength;
    uint32_t n = capacity < RtmfpSessionCrypto::kNonceLength ? capacity : RtmfpSessionCrypto::kNonceLength;
    std::memcpy(destination, nonce, n);
    return n;
}
} // namespace

uint32_t RtmfpCryptoAdapter::GetNearNonce(uint8_t* destination, uint32_t capacity, const RtmfpSessionCrypto* crypto) const
{
    return crypto ? CopyNonceOut(crypto->NearNonce(), destination, capacity) : 0;
}

uint32_t RtmfpCryptoAdapter::GetFarNonce(uint8_t* destination, uint32_t capacity, const RtmfpSessionCrypto* crypto) const
{
    return crypto ? CopyNonceOut(crypto->FarNonce(), destination, capacity) : 0;
}

// The caller owns the result and gives it back through ReleaseCertificate.
RtmfpCertificate* RtmfpCryptoAdapter::ParseCertificate(const uint8_t* bytes, uint32_t length)
{
    auto* certificate = new RtmfpCertificate;
    if (!certificate->Parse(bytes, length)) {
        certificate->Release();
        return nullptr;
    }
    return certificate;
}

void RtmfpCryptoAdapter::ReleaseCertificate(RtmfpCertificate* certificate)
{
    // ownCertificate_ is a member of the adapter, not a heap object, so a release must not end its
    // life.
    if (certificate != &ownCertificate_) Release(certificate);
}

bool RtmfpCryptoAdapter::GetOwnCertificate(RtmfpBuffer& out) { return out.Append(ownCertificateBytes_); }

bool RtmfpCryptoAdapter::Sign(const uint8_t*, uint32_t, RtmfpBuffer& signature) { return signature.Append(&kFixedSignature, 1); }

bool RtmfpCryptoAdapter::VerifySignature(const uint8_t*, uint32_t, const uint8_t*, uint32_t, const RtmfpCertificate*)
{
    return true;
}

bool RtmfpCryptoAdapter::AcceptCertificate(const RtmfpCertificate*, bool) { return true; }

RtmfpSessionCrypto* RtmfpCryptoAdapter::GetDefaultSessionCrypto()
{
    // Callers borrow this one: the adapter keeps its reference until the destructor, and
    // ReleaseSessionCrypto passes over it.
    if (!defaultCrypto_) {
        defaultCrypto_ = NewSessionCrypto();
        defaultCrypto_->SetFixedKey(reinterpret_cast<const uint8_t*>(kHandshakeKey));
    }
    return defaultCrypto_;
}

void RtmfpCryptoAdapter::ReleaseSessionCrypto(RtmfpSessionCrypto* crypto)
{
    if (crypto != defaultCrypto_) Release(crypto);
}

bool RtmfpCryptoAdapter::EncryptPacket(RtmfpSessionCrypto* crypto, uint8_t* plain, uint32_t length, uint8_t* out,
                                       uint32_t* outLength)
{
    return (crypto ? crypto : GetDefaultSessionCrypto())->Encrypt(plain, length, out, outLength);
}

bool RtmfpCryptoAdapter::DecryptPacket(RtmfpSessionCrypto* crypto, const uint8_t* packet, uint32_t length, uint8_t* out,
                                       uint32_t* outLength)
{
    return (crypto ? crypto : GetDefaultSessionCrypto())->Decrypt(packet, length, out, outLength);
}

int RtmfpCryptoAdapter::CompareWithOwnCertificate(const RtmfpCertificate* other) const
{
    return other ? ownCertificateBytes_.Compare(&other->Bytes()) : -1;
}

RtmfpCertificate* RtmfpCryptoAdapter::CopyCertificate(const RtmfpCertificate* certificate)
{
    // Parsing the bytes again gives a separate certificate, which has to be released in its own
    // right.
    return certificate ? ParseCertificate(certificate->Bytes().Data(), certificate->Bytes().Length()) : nullptr;
}

bool RtmfpCryptoAdapter::IsSameCertificate(const RtmfpCertificate* a, const RtmfpCertificate* b) const
{
    // The whole certificates are compared, not just their canonical parts, and two nulls do not
    // count as the same.
    return a && b && a->Bytes().Equals(&b->Bytes());
}

bool RtmfpCryptoAdapter::GetRandomBytes(void* destination, uint32_t count) { return random_->Read(destination, count); }

bool RtmfpCryptoAdapter::Hash(const void* data, uint32_t length, uint8_t* out) const
{
    return RtmfpSha256::Digest(data, length, out);
}

bool RtmfpCryptoAdapter::Hmac(const void* key, uint32_t keyLength, const void* data, uint32_t length, uint8_t* out) const
{
    return RtmfpHmacSha256::Mac(key, keyLength, data, length, out);
}

bool RtmfpCryptoAdapter::EncodeDiscriminator(const RtmfpEndpointDiscriminator* discriminator, RtmfpBuffer& out) const
{
    return discriminator ? discriminator->Encode(out) : true;
}

bool RtmfpCryptoAdapter::GetPeerIdDiscriminator(const RtmfpCertificate* certificate, RtmfpBuffer& out) const
{
    // Without a certificate nothing is appended and the call still succeeds, so the result alone
    // does not show that an id was written.
    if (!certificate) return true;
    uint8_t id[kHashSize];
    return certificate->PeerId(id) && RtmfpAppendOption(kRtmfpOptionPeerId, id, sizeof(id), out);
}

bool RtmfpCryptoAdapter::IsSelectedByDiscriminator(const uint8_t* discriminator, uint32_t length) const
{
    return DiscriminatorMatchesCertificate(discriminator, length, &ownCertificate_);
}

bool RtmfpCryptoAdapter::DiscriminatorMatchesCertificate(const uint8_t* discriminator, uint32_t length,
                                                         const RtmfpCertificate* certificate) const
{
    return RtmfpDiscriminatorMatches(discriminator, length, certificate);
}

bool RtmfpCryptoAdapter::ComputeGroupAddress(const uint8_t* bytes, uint32_t length, RtmfpRingNumber& out) const
{
    uint8_t digest[kHashSize];
    if (!bytes || !Hash(bytes, length, digest)) return false;
    RtmfpRingNumber::FromBytes(out, digest);
    return true;
}

bool RtmfpCryptoAdapter::GetOwnGroupAddress(RtmfpRingNumber& out) const
{
    // The address is the hash of the encoded peer id option, 34 bytes (21 0F in hexadecimal, then
    // the 32-byte id), not of the bare id.
    RtmfpBuffer peerId;
    return GetPeerIdDiscriminator(&ownCertificate_, peerId) && ComputeGroupAddress(peerId.Data(), peerId.Length(), out);
}
