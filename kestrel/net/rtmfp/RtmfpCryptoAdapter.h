#pragma once
// Every cryptographic step of the RTMFP library goes through this adapter: the endpoint's own
// certificate and peer id, the per-session crypto through the handshake's key agreement, the
// default crypto of handshake packets, certificate parsing and comparison, discriminators,
// digests, HMACs and random bytes. Failures come back as results; nothing is logged.
//
// Identity rests on the key agreement, not on signatures: in static-key mode a certificate
// carries the endpoint's Diffie-Hellman public value and the peer id is its digest, so only the
// holder of the private key can derive the session keys for that peer id. The signature slot of
// the handshake therefore carries a fixed byte and verification accepts it, as peers expect.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpRandomSource;
class RtmfpSessionCrypto;
class RtmfpRingNumber;

class RtmfpCryptoAdapter : public RtmfpRefObject {
public:
    static constexpr uint32_t kHashSize = 32;

    // The player passes: not ephemeral, no hostname, its own source. Without a source the
    // adapter uses the system's.
    RtmfpCryptoAdapter(bool ephemeral, const char* hostname, RtmfpRandomSource* random);
    ~RtmfpCryptoAdapter() override;

    const char* GetOwnPeerIdText();
    const RtmfpCertificate* OwnCertificate() const { return &ownCertificate_; }

    virtual bool CreateInitiatorKeyingComponents(const RtmfpCertificate* far, RtmfpSessionCrypto** crypto,
                                                 RtmfpBuffer& out);
    virtual bool CreateResponderKeyingComponents(const RtmfpCertificate* far, const uint8_t* initiator,
                                                 uint32_t length, RtmfpSessionCrypto** crypto, RtmfpBuffer& out);
    virtual bool CompleteInitiatorKeying(const RtmfpCertificate* far, const uint8_t* responder, uint32_t length,
                                         RtmfpSessionCrypto* crypto);
    virtual uint32_t GetNearNonce(uint8_t* destination, uint32_t capacity, const RtmfpSessionCrypto* crypto) const;
    virtual uint32_t GetFarNonce(uint8_t* destination, uint32_t capacity, const RtmfpSessionCrypto* crypto) const;
    virtual RtmfpCertificate* ParseCertificate(const uint8_t* bytes, uint32_t length);
    virtual void ReleaseCertificate(RtmfpCertificate* certificate);
    virtual bool GetOwnCertificate(RtmfpBuffer& out);
    virtual bool Sign(const uint8_t* data, uint32_t length, RtmfpBuffer& signature);
    virtual bool VerifySignature(const uint8_t* data, uint32_t length, const uint8_t* signature,
                                 uint32_t signatureLength, const RtmfpCertificate* far);
    virtual bool AcceptCertificate(const RtmfpCertificate* far, bool responder);
    virtual RtmfpSessionCrypto* GetDefaultSessionCrypto();
    virtual void ReleaseSessionCrypto(RtmfpSessionCrypto* crypto);
    // `plain` has 15 spare bytes after it; `out` holds the ciphertext plus 32 bytes.
    virtual bool EncryptPacket(RtmfpSessionCrypto* crypto, uint8_t* plain, uint32_t length, uint8_t* out,
                               uint32_t* outLength);
    virtual bool DecryptPacket(RtmfpSessionCrypto* crypto, const uint8_t* packet, uint32_t length, uint8_t* out,
                               uint32_t* outLength);
    virtual int CompareWithOwnCertificate(const RtmfpCertificate* other) const;
    virtual RtmfpCertificate* CopyCertificate(const RtmfpCertificate* certificate);
    virtual bool IsSameCertificate(const RtmfpCertificate* a, const RtmfpCertificate* b) const;
    virtual bool GetRandomBytes(void* destination, uint32_t count);
    virtual uint32_t GetHashSize() const { return kHashSize; }
    virtual bool Hash(const void* data, uint32_t length, uint8_t* out) const;
    virtual bool Hmac(const void* key, uint32_t keyLength, const void* data, uint32_t length, uint8_t* out) const;
    virtual bool EncodeDiscriminator(const RtmfpEndpointDiscriminator* discriminator, RtmfpBuffer& out) const;
    // The 34-byte peer-id option of the certificate's peer id; nothing for null.
    virtual bool GetPeerIdDiscriminator(const RtmfpCertificate* certificate, RtmfpBuffer& out) const;
    virtual bool IsSelectedByDiscriminator(const uint8_t* discriminator, uint32_t length) const;
    virtual bool DiscriminatorMatchesCertificate(const uint8_t* discriminator, uint32_t length,
                                                 const RtmfpCertificate* certificate) const;
    virtual RtmfpSessionCrypto* NewSessionCrypto();
    // Group addresses: the digest of the bytes (normally a peer-id option) as a 256-bit
    // big-endian number; false for null bytes. The own one is that of the own peer-id option.
    virtual bool ComputeGroupAddress(const uint8_t* bytes, uint32_t length, RtmfpRingNumber& out) const;
    virtual bool GetOwnGroupAddress(RtmfpRingNumber& out) const;

private:
    RtmfpSessionCrypto* NewConfiguredCrypto();

    RtmfpBuffer* staticPrivateKey_ = nullptr;
    RtmfpBuffer ownCertificateBytes_;
    RtmfpRandomSource* random_;
    RtmfpSessionCrypto* defaultCrypto_ = nullptr;
    RtmfpEndpointDiscriminator ownDiscriminator_;
    RtmfpCertificate ownCertificate_;
    int32_t preferredGroup_ = 2;
    uint8_t privateKeyShift_ = 0;
    int32_t sendHmacPolicy_ = 0, hmacLength_ = 10, receiveHmacPolicy_ = 0;
    int32_t sendSequencePolicy_ = 0, receiveSequencePolicy_ = 0;
};
