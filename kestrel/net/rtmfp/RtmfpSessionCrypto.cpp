/*
 * Takes a session's packet protection from local policy to keyed ciphers, then seals and opens
 * packets with it. The handshake installs a key pair, settles HMACs and sequence numbers, stores
 * both sides' components and calls ComputeSessionKeys last, since that call keys only the HMAC
 * objects negotiation has already created. The public mode fields hold policy at first and are
 * overwritten in place with the outcome. Afterwards Encrypt and Decrypt work independently, each
 * with its own cipher, HMAC and sequence state. SetFixedKey skips the exchange and keys both
 * directions at once.
 */
#include "kestrel/net/rtmfp/RtmfpSessionCrypto.h"

#include <cstring>

#include "kestrel/net/rtmfp/PacketChecksum.h"
#include "kestrel/net/rtmfp/RtmfpAesCipher.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpDiffieHellman.h"
#include "kestrel/net/rtmfp/RtmfpRangeSet.h"
#include "kestrel/net/rtmfp/RtmfpSha256.h"

namespace {
constexpr int kCryptoBlock = 16;
} // namespace

// Walks the option list and fails on the first malformed entry, possibly leaving out half filled.
// On success publicValue points into bytes, so those must outlive the result. A list with no key
// option still succeeds, with group at -1, which the caller has to check.
bool ParseKeyingComponents(const uint8_t* bytes, uint32_t length, RtmfpKeyingComponents& out)
{
    out = RtmfpKeyingComponents{};
    if (!bytes && length) return false;
    const uint8_t* cursor = bytes;
    const uint8_t* end = bytes + length;
    bool haveKey = false;
    while (cursor < end) {
        RtmfpOption option;
        if (!RtmfpNextOption(cursor, end, option)) return false;
        if (option.marker) continue;
        const uint8_t* v = option.value;
        const uint8_t* vEnd = v + option.length;
        switch (option.type) {
        case kRtmfpOptionEphemeralKey:
        case kRtmfpOptionStaticKey: {
            // One key option at most, ephemeral or static. Repeated negotiation options are not
            // refused: the last one counts.
            if (haveKey) return false;
            uint64_t group;
            int n = RtmfpReadVlu(v, &group, vEnd);
            // The range test comes before the cast: a group of 0x100000002 would otherwise be cut
            // to 2 and could pass for a known group.
            if (!n || group > 0x7FFFFFFF || !RtmfpFindDhGroup(static_cast<int32_t>(group))) return false;
            haveKey = true;
            out.group = static_cast<int32_t>(group);
            if (option.type == kRtmfpOptionEphemeralKey) {
                out.ephemeral = true;
                out.publicValue = v + n;
                // What follows the group number is the key: an option of 129 bytes with a one-byte
                // group leaves 128.
                out.publicLength = option.length - n;
            }
            break;
        }
        case kRtmfpOptionHmacNegotiation: {
            if (!option.length) return false;
            uint64_t hmacLength;
            int n = RtmfpReadVlu(v + 1, &hmacLength, vEnd);
            if (!n) return false;
            uint8_t flags = v[0];
            // Bit 2 offers HMACs on request and bit 4 sends them regardless; either needs a length
            // from 4 up to 32, the full SHA-256 digest. Without them the length must be 0, so
            // flags 4 with length 10 pass and flags 1 with length 10 fail.
            if (flags & 6) {
                if (hmacLength < 4 || hmacLength > 32) return false;
            } else if (hmacLength != 0) {
                return false;
            }
            out.hmacFlags = flags;
            out.hmacLength = static_cast<uint32_t>(hmacLength);
            break;
        }
        case kRtmfpOptionSequenceNegotiation:
            if (!option.length) return false;
            out.sequenceFlags = v[0];
            break;
        default: break;
        }
    }
    return true;
}

RtmfpSessionCrypto::~RtmfpSessionCrypto()
{
    RtmfpDrop(encrypt_);
    RtmfpDrop(decrypt_);
    RtmfpDrop(dh_);
    RtmfpDrop(sendHmac_);
    RtmfpDrop(receiveHmac_);
    RtmfpDrop(window_);
    RtmfpDrop(ownComponents_);
    RtmfpDrop(farComponents_);
    RtmfpWipe(nearNonce_, sizeof(nearNonce_));
    RtmfpWipe(farNonce_, sizeof(farNonce_));
}

// Virtual so that a subclass can supply its own cipher; both keying methods get theirs through it.
RtmfpAesCipher* RtmfpSessionCrypto::NewCipher() { return new RtmfpAesCipher; }

void RtmfpSessionCrypto::CopySettings(int32_t sendHmacPolicy, int32_t hmacLength, int32_t receiveHmacPolicy,
                                      int32_t sendSequencePolicy, int32_t receiveSequencePolicy)
{
    sendHmacMode = sendHmacPolicy;
    // Policy 2 means never send HMACs and forces 0; otherwise a length of 0 selects the default of
    // 10. Encrypt reads a zero length as "use the checksum instead".
    sendHmacLength = sendHmacPolicy == 2 ? 0 : hmacLength == 0 ? 10 : hmacLength;
    receiveHmacMode = receiveHmacPolicy;
    sendSequenceMode = sendSequencePolicy;
    receiveSequenceMode = receiveSequencePolicy;
}

bool RtmfpSessionCrypto::SetStaticKey(int32_t group, const uint8_t* privateKey, uint32_t length)
{
    const RtmfpDhGroup* g = RtmfpFindDhGroup(group);
    if (!g) return false;
    auto* dh = new RtmfpDiffieHellman;
    // The new pair is completed before the old one is dropped, so a failure leaves dh_ and group_
    // as they were.
    if (!dh->SetGroup(*g) || !dh->SetPrivateKey(privateKey, length)) {
        dh->Release();
        return false;
    }
    RtmfpDrop(dh_);
    dh_ = dh;
    group_ = group;
    return true;
}

bool RtmfpSessionCrypto::GenerateEphemeralKey(int32_t group, uint8_t shift, RtmfpRandomSource* source)
{
    const RtmfpDhGroup* g = RtmfpFindDhGroup(group);
    if (!g) return false;
    auto* dh = new RtmfpDiffieHellman;
    // Each shift doubles the private key length: 20 with a shift of 2 asks for 80. Requesting the
    // public key now brings out a failure while the old pair is still in place.
    if (!dh->SetGroup(*g) || !dh->GeneratePrivateKey(g->privateKeyLength << shift, source) || !dh->GetPublicKey(nullptr)) {
        dh->Release();
        return false;
    }
    RtmfpDrop(dh_);
    dh_ = dh;
    group_ = group;
    return true;
}

const uint8_t* RtmfpSessionCrypto::PublicValue(uint32_t* length) { return dh_ ? dh_->GetPublicKey(length) : nullptr; }

// The flags and length describe what the initiator wants and will send, so its sending length
// becomes this side's receiving length. Fails only when this side requires HMACs and the initiator
// will not send them.
bool RtmfpSessionCrypto::NegotiateHmacAsResponder(uint8_t flags, uint32_t length)
{
    if (receiveHmacMode == 2 && (length == 0 || !(flags & 6))) return false;
    // The initiator sends only on request and this side does not ask, so none will come. Flags 2
    // with length 10 give 0 under receive mode 0, but stay 10 under mode 1.
    if (length && !(flags & 4) && receiveHmacMode != 1 && receiveHmacMode != 2) length = 0;
    receiveHmacLength = static_cast<int32_t>(length);
    if (sendHmacLength) {
        if (!(flags & 1) && sendHmacMode != 1) {
            sendHmacLength = 0;
            sendHmacMode = 2;
        } else {
            StartSendHmac();
        }
    } else {
        sendHmacMode = 2;
    }
    if (receiveHmacLength) StartReceiveHmac();
    return true;
}

// The new HMAC has no key until ComputeSessionKeys runs. Mode 1 makes AppendNegotiationOptions
// announce that HMACs will be sent.
void RtmfpSessionCrypto::StartSendHmac()
{
    sendHmacMode = 1;
    RtmfpDrop(sendHmac_);
    sendHmac_ = new RtmfpHmacSha256;
}

void RtmfpSessionCrypto::StartReceiveHmac()
{
    receiveHmacMode = 2;
    RtmfpDrop(receiveHmac_);
    receiveHmac_ = new RtmfpHmacSha256;
}

// The initiator's half. The length is taken without looking at its flag bits, because
// ParseKeyingComponents has already tied a nonzero length to them.
bool RtmfpSessionCrypto::ApplyHmacAnswer(uint8_t flags, uint32_t length)
{
    if (length == 0 && receiveHmacMode == 2) return false;
    receiveHmacLength = static_cast<int32_t>(length);
    if (sendHmacLength) {
        if ((flags & 1) || sendHmacMode == 1) {
            StartSendHmac();
        } else {
            sendHmacLength = 0;
        }
    }
    if (receiveHmacLength) StartReceiveHmac();
    return true;
}

bool RtmfpSessionCrypto::NegotiateSequenceAsResponder(uint8_t flags)
{
    if (!(flags & 6) && receiveSequenceMode == 2) return false;
    // Creating window_ is what turns numbering on for receiving, since Decrypt tests the pointer
    // and not the mode. The set must be new, as the far end's numbers start again with the new
    // keys.
    if ((flags & 4) || ((flags & 2) && (receiveSequenceMode == 1 || receiveSequenceMode == 2))) {
        RtmfpDrop(window_);
        window_ = new RtmfpRangeSet;
        receiveSequenceMode = 2;
    } else {
        receiveSequenceMode = 0;
    }
    // Ends as 1 (send numbers) or 2 (do not). Mode 0 follows the far end's request in bit 1; mode
    // 2 stays off even when asked.
    sendSequenceMode = (sendSequenceMode == 1 || (sendSequenceMode != 2 && (flags & 1))) ? 1 : 2;
    return true;
}

bool RtmfpSessionCrypto::ApplySequenceAnswer(uint8_t flags)
{
    // Fails when this side requires numbers the answer does not promise, or when the answer asks
    // for numbers this side never sends.
    if ((!(flags & 4) && receiveSequenceMode == 2) || ((flags & 1) && sendSequenceMode == 2)) return false;
    if (flags & 4) {
        RtmfpDrop(window_);
        window_ = new RtmfpRangeSet;
        receiveSequenceMode = 2;
    }
    sendSequenceMode = ((flags & 1) || sendSequenceMode == 1) ? 1 : 2;
    return true;
}

bool RtmfpSessionCrypto::AppendNegotiationOptions(RtmfpBuffer& out) const
{
    auto flagsOf = [](int32_t receive, int32_t send) {
        // Receive mode 1 or 2 sets bit 1, send mode 0 sets bit 2 and send mode 1 sets bit 4.
        // Receive 1 with send 0 gives 3; once both directions are in force, 2 and 1 give 5.
        return uint8_t((receive == 1 || receive == 2 ? 1 : 0) | (send == 0 ? 2 : 0) | (send == 1 ? 4 : 0));
    };
    uint8_t hmac[2] = {flagsOf(receiveHmacMode, sendHmacMode), uint8_t(sendHmacLength & 0x7F)};
    uint8_t sequence = flagsOf(receiveSequenceMode, sendSequenceMode);
    uint32_t old = out.Length();
    if (RtmfpAppendOption(kRtmfpOptionHmacNegotiation, hmac, 2, out) &&
        RtmfpAppendOption(kRtmfpOptionSequenceNegotiation, &sequence, 1, out))
        return true;
    // Both options go in or neither does.
    out.SetLength(old);
    return false;
}

void RtmfpSessionCrypto::SetOwnComponents(const uint8_t* bytes, uint32_t length)
{
    RtmfpDrop(ownComponents_);
    ownComponents_ = new RtmfpBuffer(bytes, length);
}

void RtmfpSessionCrypto::SetFarComponents(const uint8_t* bytes, uint32_t length)
{
    RtmfpDrop(farComponents_);
    farComponents_ = new RtmfpBuffer(bytes, length);
}

bool RtmfpSessionCrypto::ComputeSessionKeys(const uint8_t* farPublic, uint32_t length, int sizeCode)
{
    if (!dh_ || !ownComponents_ || !farComponents_) return false;
    if (!dh_->ComputeSharedSecret(farPublic, length)) return false;
    uint32_t secretLength;
    const uint8_t* secret = dh_->GetSharedSecret(&secretLength);
    const RtmfpBuffer& own = *ownComponents_;
    const RtmfpBuffer& far = *farComponents_;
    uint8_t a[32], b[32], encryptKey[32], decryptKey[32], hmacKey[32];
    // Swapping the component order gives each direction its own key without a role flag. With
    // components N here and F there, a is Mac(F, N); the far end computes its b from the same
    // order, so this side's encryption key is its decryption key.
    bool ok = RtmfpHmacSha256::Mac(far.Data(), far.Length(), own.Data(), own.Length(), a) &&
              RtmfpHmacSha256::Mac(own.Data(), own.Length(), far.Data(), far.Length(), b) &&
              RtmfpHmacSha256::Mac(secret, secretLength, a, 32, encryptKey) &&
              RtmfpHmacSha256::Mac(secret, secretLength, b, 32, decryptKey);
    if (ok) {
        if (!encrypt_) encrypt_ = NewCipher();
        if (!decrypt_) decrypt_ = NewCipher();
        ok = encrypt_->SetKey(encryptKey, sizeCode, false) && decrypt_->SetKey(decryptKey, sizeCode, true);
    }
    // The HMAC key derives from the cipher key of the same direction, so both ends agree on it
    // too. Directions without an HMAC object are skipped.
    if (ok && sendHmac_)
        ok = RtmfpHmacSha256::Mac(secret, secretLength, encryptKey, 32, hmacKey) && sendHmac_->Init(hmacKey, 32);
    if (ok && receiveHmac_)
        ok = RtmfpHmacSha256::Mac(secret, secretLength, decryptKey, 32, hmacKey) && receiveHmac_->Init(hmacKey, 32);
    if (ok)
        ok = RtmfpHmacSha256::Mac(secret, secretLength, own.Data(), own.Length(), nearNonce_) &&
             RtmfpHmacSha256::Mac(secret, secretLength, far.Data(), far.Length(), farNonce_);
    // Failures run through ok instead of returning early, so that these wipes always happen.
    RtmfpWipe(a, sizeof(a));
    RtmfpWipe(b, sizeof(b));
    RtmfpWipe(encryptKey, sizeof(encryptKey));
    RtmfpWipe(decryptKey, sizeof(decryptKey));
    RtmfpWipe(hmacKey, sizeof(hmacKey));
    if (!ok) return false;
    // The inputs are given up on success only, after which a second call fails at its first test
    // until they are supplied again.
    RtmfpDrop(dh_);
    RtmfpDrop(ownComponents_);
    RtmfpDrop(farComponents_);
    keyed_ = true;
    return true;
}

bool RtmfpSessionCrypto::SetFixedKey(const uint8_t* key16)
{
    if (!encrypt_) encrypt_ = NewCipher();
    if (!decrypt_) decrypt_ = NewCipher();
    keyed_ = encrypt_->SetKey(key16, 0, false) && decrypt_->SetKey(key16, 0, true);
    return keyed_;
}

bool RtmfpSessionCrypto::Encrypt(uint8_t* plain, uint32_t length, uint8_t* out, uint32_t* outLength)
{
    if (!encrypt_ || !out || !outLength || (!plain && length)) return false;
    uint8_t iv[kCryptoBlock] = {};
    uint8_t header[kRtmfpMaxVluLength + 2];
    uint32_t headerLength = 0;
    if (sendSequenceMode == 1) headerLength = RtmfpWriteVlu(nextSequence_++, header);
    bool checksum = sendHmacLength == 0;
    uint32_t checksumAt = headerLength;
    if (checksum) headerLength += 2;
    // With a 2-byte checksum, no sequence number and 20 data bytes, 22 leaves 6 over, so pad is 10
    // and the total 32. The padding is written into the caller's buffer behind the data.
    uint32_t pad = (kCryptoBlock - (headerLength + length) % kCryptoBlock) % kCryptoBlock;
    for (uint32_t i = 0; i < pad; ++i) plain[length + i] = 0xFF;
    uint32_t body = length + pad;
    if (checksum) {
        // Covers the padding as well, because Decrypt does not strip it and sums everything after
        // the header.
        uint16_t sum = PacketChecksum(plain, body);
        header[checksumAt] = sum >> 8;
        header[checksumAt + 1] = sum & 0xFF;
    }
    // The first block is the header and the start of the data; the rest continues the chain.
    uint8_t first[kCryptoBlock];
    std::memcpy(first, header, headerLength);
    uint32_t firstData = kCryptoBlock - headerLength;
    if (firstData > body) firstData = body;
    std::memcpy(first + headerLength, plain, firstData);
    uint32_t total = headerLength + body;
    if (total < kCryptoBlock) return false; // cannot happen: padding fills the block
    // Continuing that example, this block takes the 2 header bytes and 14 of data; the remaining
    // 16 are encrypted straight from plain, with iv carrying the chain on.
    encrypt_->CbcEncrypt(iv, first, 1, out);
    uint32_t rest = (total - kCryptoBlock) / kCryptoBlock;
    if (rest) encrypt_->CbcEncrypt(iv, plain + firstData, rest, out + kCryptoBlock);
    uint32_t n = total;
    if (!checksum && sendHmac_) {
        sendHmac_->Reset();
        uint8_t mac[32];
        sendHmac_->Update(out, n);
        sendHmac_->Final(mac);
        // All 32 digest bytes are written, though only sendHmacLength of them count: 32 bytes of
        // ciphertext with a length of 10 make a packet of 42.
        std::memcpy(out + n, mac, 32);
        n += static_cast<uint32_t>(sendHmacLength);
    }
    *outLength = n;
    return true;
}

bool RtmfpSessionCrypto::Decrypt(const uint8_t* packet, uint32_t length, uint8_t* out, uint32_t* outLength)
{
    if (!decrypt_ || !packet || !out || !outLength) return false;
    uint32_t h = static_cast<uint32_t>(receiveHmacLength);
    // The first test also keeps length - h from wrapping below zero. With an HMAC of 10, a packet
    // of 42 leaves two blocks and passes; one of 41 fails.
    if (length < h + kCryptoBlock || (length - h) % kCryptoBlock) return false;
    uint32_t n = length - h;
    if (h) {
        if (!receiveHmac_) return false;
        receiveHmac_->Reset();
        uint8_t mac[32];
        if (!receiveHmac_->Update(packet, n) || !receiveHmac_->Final(mac)) return false;
        // Checked before anything is decrypted, and in constant time so that timing does not show
        // how many bytes matched.
        if (!RtmfpConstantTimeEqual(mac, packet + n, h)) return false;
    }
    uint8_t iv[kCryptoBlock] = {};
    uint8_t first[kCryptoBlock];
    decrypt_->CbcDecrypt(iv, packet, 1, first);
    uint32_t vluLength = 0;
    uint64_t sequence = 0;
    if (window_) {
        // Stopping at byte 14 leaves room for the checksum in the first block, so the header never
        // exceeds 16 bytes.
        int v = RtmfpReadVlu(first, &sequence, first + 14);
        if (!v || window_->Contains(sequence)) return false;
        vluLength = static_cast<uint32_t>(v);
    }
    uint32_t header = vluLength + (h == 0 ? 2 : 0);
    uint32_t outN = n - header;
    std::memcpy(out, first + header, kCryptoBlock - header);
    if (n > kCryptoBlock) decrypt_->CbcDecrypt(iv, packet + kCryptoBlock, (n - kCryptoBlock) / kCryptoBlock, out + (kCryptoBlock - header));
    if (h == 0) {
        uint16_t sum = uint16_t(first[vluLength] << 8 | first[vluLength + 1]);
        // By now out has been written, so its contents mean nothing to the caller when this
        // returns false.
        if (sum != PacketChecksum(out, outN)) return false;
    }
    if (window_) {
        // Recorded only after every check has passed, so a damaged packet cannot use up the number
        // of a genuine one.
        window_->Add(sequence);
        // Once there are gaps, everything more than about 32 behind counts as seen, which keeps
        // the set small. If 100 arrives after 0 to 50, a late 60 is refused while 90 is still
        // accepted.
        if (window_->RangeCount() >= 2 && sequence >= 33) window_->Add(0, sequence - 32);
    }
    *outLength = outN;
    return true;
}
