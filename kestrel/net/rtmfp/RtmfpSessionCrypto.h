#pragma once
// One session's packet protection: the key pair while the handshake runs, the negotiation of
// HMACs and sequence numbers, the derived keys and nonces, and packet encryption. A packet is
// [sequence VLU] [checksum] data 0xFF-padding, AES-128-CBC with a zero IV per packet, then the
// leading bytes of an HMAC-SHA256 of the ciphertext when HMACs were agreed.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpAesCipher;
class RtmfpDiffieHellman;
class RtmfpHmacSha256;
class RtmfpRandomSource;
class RtmfpRangeSet;

// What a list of keying components says.
struct RtmfpKeyingComponents {
    int32_t group = -1;            // named by an ephemeral-key or a static-key option
    const uint8_t* publicValue = nullptr;
    uint32_t publicLength = 0;
    bool ephemeral = false;        // the group came with an ephemeral-key option
    uint8_t hmacFlags = 0;
    uint32_t hmacLength = 0;
    uint8_t sequenceFlags = 0;
};
bool ParseKeyingComponents(const uint8_t* bytes, uint32_t length, RtmfpKeyingComponents& out);

class RtmfpSessionCrypto : public RtmfpRefObject {
public:
    static constexpr uint32_t kNonceLength = 32;

    RtmfpSessionCrypto() = default;
    ~RtmfpSessionCrypto() override;

    virtual RtmfpAesCipher* NewCipher();

    // The adapter's policies before negotiation.
    void CopySettings(int32_t sendHmacPolicy, int32_t hmacLength, int32_t receiveHmacPolicy, int32_t sendSequencePolicy,
                      int32_t receiveSequencePolicy);
    bool SetStaticKey(int32_t group, const uint8_t* privateKey, uint32_t length);
    bool GenerateEphemeralKey(int32_t group, uint8_t shift, RtmfpRandomSource* source);
    const uint8_t* PublicValue(uint32_t* length);
    int32_t Group() const { return group_; }

    bool NegotiateHmacAsResponder(uint8_t flags, uint32_t length);
    bool ApplyHmacAnswer(uint8_t flags, uint32_t length);
    bool NegotiateSequenceAsResponder(uint8_t flags);
    bool ApplySequenceAnswer(uint8_t flags);
    // The two negotiation options from this object's modes.
    bool AppendNegotiationOptions(RtmfpBuffer& out) const;

    void SetOwnComponents(const uint8_t* bytes, uint32_t length);
    void SetFarComponents(const uint8_t* bytes, uint32_t length);
    bool ComputeSessionKeys(const uint8_t* farPublic, uint32_t length, int sizeCode);
    // Keys both directions with one key (the handshake's default context).
    bool SetFixedKey(const uint8_t* key16);

    // `plain` has 15 spare bytes after `length`; `out` holds the ciphertext plus 32 bytes.
    bool Encrypt(uint8_t* plain, uint32_t length, uint8_t* out, uint32_t* outLength);
    bool Decrypt(const uint8_t* packet, uint32_t length, uint8_t* out, uint32_t* outLength);

    const uint8_t* NearNonce() const { return nearNonce_; }
    const uint8_t* FarNonce() const { return farNonce_; }
    bool Keyed() const { return keyed_; }

    int32_t sendHmacMode = 0, sendHmacLength = 0, receiveHmacMode = 0, receiveHmacLength = 0;
    int32_t sendSequenceMode = 0, receiveSequenceMode = 0;

private:
    // The HMAC of one direction starts afresh, in force.
    void StartSendHmac();
    void StartReceiveHmac();
    RtmfpAesCipher* encrypt_ = nullptr;
    RtmfpAesCipher* decrypt_ = nullptr;
    RtmfpDiffieHellman* dh_ = nullptr;
    int32_t group_ = -1;
    RtmfpHmacSha256* sendHmac_ = nullptr;
    RtmfpHmacSha256* receiveHmac_ = nullptr;
    uint64_t nextSequence_ = 0;
    RtmfpRangeSet* window_ = nullptr;
    RtmfpBuffer* ownComponents_ = nullptr;
    RtmfpBuffer* farComponents_ = nullptr;
    uint8_t nearNonce_[kNonceLength] = {};
    uint8_t farNonce_[kNonceLength] = {};
    bool keyed_ = false;
};
