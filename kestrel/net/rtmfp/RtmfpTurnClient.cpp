/*
 * A TURN client: it obtains a relayed address from a server, keeps the allocation alive and relays
 * payloads to peers through it. Start sets a timer whose firing sends an Allocate request, or a
 * Refresh once allocated; OnDatagram feeds the replies to HandleMessage, which answers credential
 * challenges and schedules the next refresh. SendTo wraps a payload in a Send indication and asks
 * for the peer's permission when needed. Messages are built by Begin, PutAttribute and Finish in
 * that order, and leave through the listener's SendToServer. The timers hold references on the
 * client, so Close, or the give-up, is what breaks that cycle.
 */
#include "kestrel/net/rtmfp/RtmfpTurnClient.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpHandleList.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

namespace {

constexpr uint8_t kProtocolUdp = 17;
constexpr uint8_t kStunFamilyIPv4 = 1, kStunFamilyIPv6 = 2;
// The size of an HMAC-SHA1 value.
constexpr uint32_t kIntegrityLength = 20;
// The largest multiple of 4 that fits the 16-bit length field, 65532; the header is not counted in
// it.
constexpr uint32_t kLongestMessage = 0xFFFC;
// Permissions kept at once; the oldest goes first beyond this.
constexpr size_t kMostPermissions = 64;

uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void Set16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}

// One attribute: type, length, value, zero padding to a multiple of 4.
void PutAttribute(std::vector<uint8_t>& out, uint16_t type, const void* value, uint32_t length)
{
    Put16(out, type);
    Put16(out, uint16_t(length));
    auto* p = static_cast<const uint8_t*>(value);
    if (length) out.insert(out.end(), p, p + length);
    // The outer remainder turns a padding of 4 into 0: a length of 5 gets 3 zero bytes, 8 gets
    // none. The length field written above stays at the unpadded 5.
    out.resize(out.size() + ((4 - length % 4) % 4), 0);
}

// The XOR-mapped form of an address (RFC 5389 section 15.2); false for another family.
bool PutXorAddress(std::vector<uint8_t>& out, uint16_t type, const RtmfpAddress& address, const uint8_t* transaction)
{
    const uint8_t family = address.Family();
    if (family != RtmfpAddress::kFamilyIPv4 && family != RtmfpAddress::kFamilyIPv6) return false;
    const bool v6 = family == RtmfpAddress::kFamilyIPv6;
    uint8_t mask[16];
    const uint32_t cookie = RtmfpTurnClient::kMagicCookie;
    for (int i = 0; i < 4; ++i) mask[i] = uint8_t(cookie >> (24 - 8 * i));
    // An IPv4 address is masked by the cookie alone, an IPv6 address by the cookie and the
    // transaction id. The id must therefore be the one in the header of the same message.
    std::memcpy(mask + 4, transaction, 12);
    uint8_t value[20] = {0, v6 ? kStunFamilyIPv6 : kStunFamilyIPv4};
    const uint16_t port = address.Port() ^ uint16_t(cookie >> 16);
    value[2] = uint8_t(port >> 8);
    value[3] = uint8_t(port);
    const uint32_t n = address.AddressLength();
    const uint8_t* bytes = address.AddressBytes();
    for (uint32_t i = 0; i < n; ++i) value[4 + i] = bytes[i] ^ mask[i];
    PutAttribute(out, type, value, 4 + n);
    return true;
}

// Decodes an XOR-mapped address value; false for a family the message may not carry.
bool ReadXorAddress(const uint8_t* value, uint32_t length, const uint8_t* header, RtmfpAddress* out)
{
    if (length < 2) return false;
    const uint8_t family = value[1];
    const uint32_t n = family == kStunFamilyIPv4 ? 4 : family == kStunFamilyIPv6 ? 16 : 0;
    // Only 8 bytes (IPv4) or 20 bytes (IPv6) are accepted; an unknown family leaves n at 0 and is
    // refused here.
    if (!n || length != 4 + n) return false;
    // The cookie and transaction id are the header's bytes 4 to 19.
    uint8_t bytes[16];
    for (uint32_t i = 0; i < n; ++i) bytes[i] = value[4 + i] ^ header[4 + i];
    const uint16_t port = Read16(value + 2) ^ uint16_t(RtmfpTurnClient::kMagicCookie >> 16);
    return out->SetAddress(bytes, n, port);
}

// Compares addresses without their ports, since a TURN permission covers a peer's address on every
// port. Two empty addresses do not match.
bool SameHost(const RtmfpAddress& a, const RtmfpAddress& b)
{
    return a.Family() == b.Family() && a.AddressLength() &&
           std::memcmp(a.AddressBytes(), b.AddressBytes(), a.AddressLength()) == 0;
}

} // namespace

RtmfpTurnClient::RtmfpTurnClient(RtmfpInstance* instance, RtmfpTurnListener* listener, void* context)
    : instance_(instance), listener_(listener), context_(context)
{
    // A client without its instance or listener is a programming error, not a runtime condition.
    if (!instance_ || !listener_) std::abort();
    // The seed gives the transaction counter its starting point; each message then takes the next
    // value.
    uint8_t seed[8] = {};
    if (RtmfpCryptoAdapter* crypto = instance_->GetCryptoAdapter()) crypto->GetRandomBytes(seed, sizeof(seed));
    for (uint8_t b : seed) counter_ = counter_ << 8 | b;
}

RtmfpTurnClient::~RtmfpTurnClient()
{
    StopTimers();
    std::fill(password_.begin(), password_.end(), '\0');
    std::fill(key_.begin(), key_.end(), 0);
}

uint64_t RtmfpTurnClient::Now() const { return instance_->Now(); }

// Writes the counter big-endian into the last 8 bytes and repeats its upper half in the first 4:
// 0x0102030405060708 becomes 01 02 03 04 01 02 03 04 05 06 07 08.
void RtmfpTurnClient::TransactionId(uint64_t counter, uint8_t out[12])
{
    for (int i = 0; i < 8; ++i) out[4 + i] = uint8_t(counter >> (56 - 8 * i));
    std::memcpy(out, out + 4, 4);
}

// Null removes the text and succeeds. A text that is too long returns false and also leaves none
// set, as the old one is cleared first.
bool RtmfpTurnClient::SetSoftware(const char* text)
{
    software_.clear();
    hasSoftware_ = false;
    if (!text) return true;
    const size_t n = std::strlen(text);
    if (n > kLongestSoftware) return false;
    software_.assign(text, n);
    hasSoftware_ = true;
    return true;
}

// Realm, nonce and key belong to the old credentials. Without them the next request goes out
// unsigned, and the server's challenge supplies new ones.
void RtmfpTurnClient::SetCredentials(const std::string& username, const std::string& password)
{
    std::fill(password_.begin(), password_.end(), '\0');
    username_ = username;
    password_ = password;
    key_.clear();
    realm_.clear();
    nonce_.clear();
    refusedNonce_.clear();
}

// Each timer holds a reference on the client, so dropping them may release the last one. Callers
// that go on using the client hold a reference of their own.
void RtmfpTurnClient::StopTimers()
{
    if (requestTimer_) requestTimer_->Cancel();
    if (giveUpTimer_) giveUpTimer_->Cancel();
    RtmfpDrop(requestTimer_);
    RtmfpDrop(giveUpTimer_);
}

// Gives the allocation back with a Refresh of lifetime 0 and forgets the local state without
// waiting for an answer. The transaction id is not stored in lastRequest_, so a reply to this
// message is not taken for one to the current request.
void RtmfpTurnClient::Deallocate()
{
    StopTimers();
    hasRelayed_ = false;
    permissions_.clear();
    if (!IsAllocated()) return;
    std::vector<uint8_t> out;
    uint8_t transaction[12];
    Begin(out, kRefreshRequest, transaction);
    const uint8_t zero[4] = {};
    PutAttribute(out, kAttrLifetime, zero, 4);
    Finish(out, true);
    flags_ &= uint8_t(~kAllocated);
}

// Ends any current allocation first. A null server stops there and returns true; a closed client
// cannot be started again.
bool RtmfpTurnClient::Start(const RtmfpAddress* server, uint8_t family)
{
    if (IsClosed() || (family != RtmfpAddress::kFamilyIPv4 && family != RtmfpAddress::kFamilyIPv6)) return false;
    RtmfpRefObject::Retain(this);
    Deallocate();
    bool ok = true;
    if (server) {
        const uint8_t f = server->Family();
        if (f != RtmfpAddress::kFamilyIPv4 && f != RtmfpAddress::kFamilyIPv6) {
            hasServer_ = false;
            ok = false;
        } else {
            server_.Set(*server);
            hasServer_ = true;
            family_ = family;
            // Until the first request of this run is sent, replies to requests of an earlier run
            // are ignored.
            sentRequest_ = false;
            // With a delay of 0 the Allocate request is sent from the timer run, not inside Start;
            // the period then repeats it until a success moves the due time.
            requestTimer_ = instance_->CreateTimer(0, kRequestPeriod, RequestTimerFired, this, true);
            ok = requestTimer_ != nullptr;
        }
    }
    Release();
    return ok;
}

void RtmfpTurnClient::Close()
{
    RtmfpRefObject::Retain(this);
    Deallocate();
    flags_ |= kClosed;
    Release();
}

// A null out only asks whether there is a relayed address.
bool RtmfpTurnClient::GetRelayedAddress(RtmfpAddress* out) const
{
    if (!hasRelayed_) return false;
    if (out) out->Set(relayed_);
    return true;
}

void RtmfpTurnClient::Begin(std::vector<uint8_t>& out, uint16_t type, uint8_t transaction[12])
{
    TransactionId(counter_++, transaction);
    out.clear();
    Put16(out, type);
    // A placeholder for the length, which Finish fills in.
    Put16(out, 0);
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(kMagicCookie >> (24 - 8 * i)));
    out.insert(out.end(), transaction, transaction + 12);
}

// Signs if asked and if username, key and nonce are all present, otherwise sends the message
// unsigned. That is how the first request goes out before any challenge. Returns false, with
// nothing sent, when the message is too long or the HMAC fails.
bool RtmfpTurnClient::Finish(std::vector<uint8_t>& out, bool sign)
{
    if (sign && !username_.empty() && !key_.empty() && !nonce_.empty()) {
        PutAttribute(out, kAttrUsername, username_.data(), uint32_t(username_.size()));
        PutAttribute(out, kAttrRealm, realm_.data(), uint32_t(realm_.size()));
        PutAttribute(out, kAttrNonce, nonce_.data(), uint32_t(nonce_.size()));
        // The integrity covers the message up to its own attribute, with a length that already
        // counts it.
        const size_t at = out.size();
        if (at + 4 + kIntegrityLength - kHeaderLength > kLongestMessage) return false;
        // With 100 bytes so far the length becomes 104: 80 after the header plus the 24 of the
        // integrity attribute.
        Set16(out, 2, uint16_t(at + 4 + kIntegrityLength - kHeaderLength));
        uint8_t mac[EVP_MAX_MD_SIZE];
        unsigned int macLength = 0;
        if (!HMAC(EVP_sha1(), key_.data(), int(key_.size()), out.data(), at, mac, &macLength) ||
            macLength != kIntegrityLength)
            return false;
        PutAttribute(out, kAttrMessageIntegrity, mac, kIntegrityLength);
    }
    const size_t total = out.size();
    // PutAttribute cuts a length to 16 bits, but a value too long for that also makes the whole
    // message too long and is refused here.
    if (total - kHeaderLength > kLongestMessage || total % 4) return false;
    Set16(out, 2, uint16_t(total - kHeaderLength));
    listener_->SendToServer(this, context_, out.data(), uint32_t(total), server_);
    return true;
}

void RtmfpTurnClient::SendRequest()
{
    std::vector<uint8_t> out;
    if (IsAllocated()) {
        // Begin overwrites lastRequest_, so only a reply to the newest request is accepted.
        Begin(out, kRefreshRequest, lastRequest_);
    } else {
        Begin(out, kAllocateRequest, lastRequest_);
        const uint8_t transport[4] = {kProtocolUdp, 0, 0, 0};
        PutAttribute(out, kAttrRequestedTransport, transport, 4);
        // The family is named only for IPv6; a server allocates IPv4 when the attribute is absent.
        if (family_ == RtmfpAddress::kFamilyIPv6) {
            const uint8_t family[4] = {kStunFamilyIPv6, 0, 0, 0};
            PutAttribute(out, kAttrRequestedAddressFamily, family, 4);
        }
        if (hasSoftware_) PutAttribute(out, kAttrSoftware, software_.data(), uint32_t(software_.size()));
    }
    // Set before Finish, so that a reply handed in from within SendToServer is already accepted.
    sentRequest_ = true;
    Finish(out, true);
}

void RtmfpTurnClient::RequestTimerFired(RtmfpTimer*, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpTurnClient*>(user);
    self->Retain();
    // Created only if none is running, so retries do not push the deadline back: it counts from
    // the first request without a success.
    if (!self->giveUpTimer_) self->giveUpTimer_ = self->instance_->CreateTimer(kGiveUpDelay, 0, GiveUpTimerFired, self, true);
    self->SendRequest();
    self->Release();
}

void RtmfpTurnClient::GiveUpTimerFired(RtmfpTimer*, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpTurnClient*>(user);
    self->Retain();
    if (self->giveUpTimer_) self->giveUpTimer_->Cancel();
    RtmfpDrop(self->giveUpTimer_);
    // Cleared first so that Deallocate sends no Refresh to a server that has not answered in time.
    self->flags_ &= uint8_t(~kAllocated);
    self->Deallocate();
    self->listener_->OnFailed(self, self->context_);
    self->Release();
}

// Sets the next Refresh at seven eighths of the lifetime plus one second: 600 seconds, if within
// the cap, give 525 and so 526000 ms. A lifetime of 0 asks again after one second. The success
// also ends the give-up countdown, which the next request starts anew.
void RtmfpTurnClient::ScheduleRefresh(uint32_t lifetime)
{
    const uint64_t seconds = std::min(lifetime, kLongestLifetime) * 7 / 8;
    if (requestTimer_) requestTimer_->SetDue(Now() + seconds * 1000 + 1000);
    if (giveUpTimer_) giveUpTimer_->Cancel();
    RtmfpDrop(giveUpTimer_);
}

// A STUN message starts with two zero bits, hence a first byte of at most 63, has a length
// divisible by 4 and carries the cookie. Anything else counts as payload.
bool RtmfpTurnClient::IsStun(const uint8_t* bytes, uint32_t length)
{
    return bytes && length >= kHeaderLength && bytes[0] <= 63 && Read16(bytes + 2) % 4 == 0 &&
           Read32(bytes + 4) == kMagicCookie;
}

// Parses the attributes into out, which is written only on success. The transaction and data
// pointers refer into bytes, so the buffer must outlive the message. If an attribute occurs twice,
// the later one wins.
bool RtmfpTurnClient::ReadMessage(const uint8_t* bytes, uint32_t length, RtmfpStunMessage* out)
{
    if (!IsStun(bytes, length)) return false;
    const uint32_t messageLength = Read16(bytes + 2);
    if (length < kHeaderLength + messageLength) return false;
    RtmfpStunMessage m;
    m.type = Read16(bytes);
    m.transaction = bytes + 8;
    const uint8_t* p = bytes + kHeaderLength;
    const uint8_t* end = p + messageLength;
    while (end - p > 3) {
        const uint16_t type = Read16(p);
        const uint32_t n = Read16(p + 2);
        const uint8_t* value = p + 4;
        // A value that runs past the message refuses the whole message, not just the attribute.
        if (n > uint32_t(end - value)) return false;
        // Nothing after the integrity counts (RFC 5389 section 15.4) but a fingerprint.
        if (m.integrityOffset) break;
        switch (type) {
        case kAttrErrorCode:
            // The hundreds are in the low 3 bits of the third byte and the rest in the fourth: 4
            // and 38 give 438.
            if (n >= 4) m.errorCode = (value[2] & 7) * 100 + value[3];
            break;
        case kAttrLifetime:
            if (n >= 4) {
                m.hasLifetime = true;
                m.lifetime = Read32(value);
            }
            break;
        case kAttrXorPeerAddress:
        case kAttrXorRelayedAddress: {
            RtmfpAddress& a = type == kAttrXorPeerAddress ? m.peer : m.relayed;
            if (!ReadXorAddress(value, n, bytes, &a)) return false;
            (type == kAttrXorPeerAddress ? m.hasPeer : m.hasRelayed) = true;
            break;
        }
        case kAttrData:
            m.data = value;
            m.dataLength = n;
            m.hasData = true;
            break;
        case kAttrRealm: m.realm.assign(reinterpret_cast<const char*>(value), n); break;
        case kAttrNonce: m.nonce.assign(reinterpret_cast<const char*>(value), n); break;
        case kAttrMessageIntegrity:
            // The offset is at least the header length, so 0 can stand for no integrity. One of
            // another size is ignored.
            if (n == kIntegrityLength) m.integrityOffset = uint32_t(p - bytes);
            break;
        default: break;
        }
        const uint32_t padded = (n + 3) & ~3u;
        if (padded > uint32_t(end - value)) break;
        p = value + padded;
    }
    *out = std::move(m);
    return true;
}

// Computes the HMAC over the bytes before the integrity attribute and compares it with the
// received value. It returns false without a key or an integrity attribute.
bool RtmfpTurnClient::VerifyIntegrity(const uint8_t* bytes, const RtmfpStunMessage& message) const
{
    if (key_.empty() || !message.integrityOffset) return false;
    std::vector<uint8_t> copy(bytes, bytes + message.integrityOffset);
    // The sender signed with a length ending at the integrity attribute. A fingerprint after it
    // makes the received length larger, so the length is set back, in a copy that leaves the
    // caller's bytes alone.
    Set16(copy, 2, uint16_t(message.integrityOffset + 4 + kIntegrityLength - kHeaderLength));
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    if (!HMAC(EVP_sha1(), key_.data(), int(key_.size()), copy.data(), copy.size(), mac, &macLength) ||
        macLength != kIntegrityLength)
        return false;
    // A comparison whose time does not depend on where the bytes differ.
    return CRYPTO_memcmp(mac, bytes + message.integrityOffset + 4, kIntegrityLength) == 0;
}

void RtmfpTurnClient::OnDatagram(const uint8_t* bytes, uint32_t length, const RtmfpAddress& from)
{
    if (!IsStun(bytes, length)) {
        listener_->OnReceived(this, context_, bytes, length, from);
        return;
    }
    if (IsClosed() || !hasServer_) return;
    RtmfpStunMessage message;
    if (!ReadMessage(bytes, length, &message)) return;
    // The listener may let go of the client in a callback, so a reference is held until the
    // message is handled.
    Retain();
    HandleMessage(bytes, message);
    Release();
}

void RtmfpTurnClient::HandleMessage(const uint8_t* bytes, const RtmfpStunMessage& m)
{
    // Indications answer no request, so they are handled before any transaction id is compared.
    if (m.type == kDataIndication) {
        if (m.errorCode == 0 && m.hasPeer && m.hasData)
            listener_->OnReceived(this, context_, m.data, m.dataLength, m.peer);
        return;
    }
    if (m.type == kCreatePermissionSuccess || m.type == kCreatePermissionError) {
        for (Permission& p : permissions_) {
            // Each permission remembers the id of its own latest request, which tells which peer
            // the reply is about.
            if (std::memcmp(p.transaction, m.transaction, 12) != 0) continue;
            if (m.type == kCreatePermissionSuccess && m.errorCode == 0 && (key_.empty() || VerifyIntegrity(bytes, m)))
                p.granted = Now();
            else if (m.errorCode == kStaleNonce && !m.nonce.empty())
                nonce_ = m.nonce; // the next use asks again with the fresh nonce
            break;
        }
        return;
    }
    if (!sentRequest_ || std::memcmp(m.transaction, lastRequest_, 12) != 0) return;
    if (m.errorCode != 0) {
        // The long-term credential challenge: the same request again, signed, at once. A refusal
        // of the nonce the client already signed with means the credentials are wrong: the
        // periodic retries and the give-up follow as for any error.
        const bool challenge = m.errorCode == kUnauthorized || m.errorCode == kStaleNonce;
        // Other errors are left to the periodic retry and the give-up timer.
        if (!challenge || username_.empty() || m.nonce.empty() || (m.type != kAllocateError && m.type != kRefreshError))
            return;
        // The realm is part of the key, so a new one invalidates the key and lifts the refusal of
        // the old nonce.
        if (m.errorCode == kUnauthorized && !m.realm.empty() && m.realm != realm_) {
            realm_ = m.realm;
            key_.clear();
            refusedNonce_.clear();
        }
        if (realm_.empty()) return;
        // Signed with this very nonce and still refused: the credentials are wrong.
        if (m.errorCode == kUnauthorized && !key_.empty() && m.nonce == nonce_) refusedNonce_ = nonce_;
        // Stops a loop of signing and refusal: the first 401 with nonce A leads to a signed
        // request, a second 401 with A ends here, while one with nonce B is tried again.
        if (m.nonce == refusedNonce_) return;
        // The long-term key is the MD5 of username, realm and password joined by colons. It is
        // kept until the realm or the credentials change, so a stale nonce needs no new digest.
        if (key_.empty()) {
            std::string secret = username_ + ":" + realm_ + ":" + password_;
            uint8_t digest[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            const bool ok = EVP_Digest(secret.data(), secret.size(), digest, &n, EVP_md5(), nullptr) == 1;
            std::fill(secret.begin(), secret.end(), '\0');
            if (!ok) return;
            key_.assign(digest, digest + n);
        }
        nonce_ = m.nonce;
        SendRequest();
        return;
    }
    // Once there is a key, a success without a valid integrity is ignored and the request stays
    // open.
    if (!key_.empty() && !VerifyIntegrity(bytes, m)) return;
    if (m.type == kAllocateSuccess) {
        // A repeated success for the same request does not report the allocation twice.
        if (!IsAllocated()) {
            flags_ |= kAllocated;
            hasRelayed_ = m.hasRelayed;
            if (m.hasRelayed) relayed_.Set(m.relayed);
            if (giveUpTimer_) giveUpTimer_->Cancel();
            RtmfpDrop(giveUpTimer_);
            listener_->OnAllocated(this, context_);
        }
        // Asked again because the listener may have closed the client in OnAllocated.
        if (IsAllocated()) ScheduleRefresh(m.hasLifetime ? m.lifetime : 0);
    } else if (m.type == kRefreshSuccess) {
        if (IsAllocated()) ScheduleRefresh(m.hasLifetime ? m.lifetime : 0);
    }
}

// Finds the entry for the peer's address or appends one. The pointer is valid only until the list
// changes again.
RtmfpTurnClient::Permission* RtmfpTurnClient::PermissionFor(const RtmfpAddress& peer)
{
    for (Permission& p : permissions_)
        if (SameHost(p.peer, peer)) return &p;
    // Entries stay in the order they were added, so the front is the oldest, however recently it
    // was used.
    if (permissions_.size() >= kMostPermissions) permissions_.erase(permissions_.begin());
    permissions_.emplace_back();
    permissions_.back().peer.Set(peer);
    return &permissions_.back();
}

void RtmfpTurnClient::AskPermission(Permission& permission, uint64_t now)
{
    std::vector<uint8_t> out;
    Begin(out, kCreatePermissionRequest, permission.transaction);
    if (!PutXorAddress(out, kAttrXorPeerAddress, permission.peer, permission.transaction)) return;
    // Set before Finish: the listener may call back into the client while sending and change the
    // list, after which the reference may no longer be valid.
    permission.asked = now;
    Finish(out, true);
}

// Sends the payload at once, without waiting for the permission to be granted, so true means only
// that it was handed to the listener. A null payload is accepted if the length is 0.
bool RtmfpTurnClient::SendTo(const uint8_t* payload, uint32_t length, const RtmfpAddress& peer)
{
    const uint8_t family = peer.Family();
    if (!IsAllocated() || (family != RtmfpAddress::kFamilyIPv4 && family != RtmfpAddress::kFamilyIPv6) ||
        length > kLargestPayload || (!payload && length))
        return false;
    // The host may close and let go of the client while it sends the permission request.
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    // A TURN server relays nothing to or from a peer without a permission for its address.
    const uint64_t now = Now();
    Permission& permission = *PermissionFor(peer);
    // A grant counts as fresh up to and including kPermissionRenewal after it was given; a value
    // of 0 means it was never given.
    const bool fresh = permission.granted && !RtmfpTimeBefore(permission.granted + kPermissionRenewal, now);
    // Holds back another request while the last one is younger than kPermissionRetry, so a burst
    // of payloads does not ask once for each.
    const bool asking = permission.asked && RtmfpTimeBefore(now, permission.asked + kPermissionRetry);
    if (!fresh && !asking) AskPermission(permission, now);
    // The listener may have closed the client while the permission request was sent.
    if (!IsAllocated()) return false;

    std::vector<uint8_t> out;
    uint8_t transaction[12];
    Begin(out, kSendIndication, transaction);
    if (!PutXorAddress(out, kAttrXorPeerAddress, peer, transaction)) return false;
    PutAttribute(out, kAttrData, payload, length);
    // Send indications are not signed, and the server does not answer them.
    return Finish(out, false);
}
