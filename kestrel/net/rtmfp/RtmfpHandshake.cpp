// The session-opening handshake: IHello, RHello, Redirect, IIKeying, RIKeying, Cookie Change
// and Forwarded IHello, the responder's stateless cookie, the initiator's probing of candidate
// addresses, and every cryptographic step handed to the host as a numbered work item.
#include <cstring>

#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpHost.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpInterface.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmfp/RtmfpSessionCrypto.h"
#include "kestrel/net/rtmfp/RtmfpSha256.h"
#include "kestrel/net/rtmfp/RtmfpStartupSession.h"

namespace {
// Length of a session id on the wire. IIKeying and RIKeying both begin with one, ahead of their
// counted fields.
constexpr uint32_t kSessionIdLength = 4;

// Least significant byte first, whatever the machine's own order: 0x01020304 is written as 04 03
// 02 01. ReadSessionId must mirror this.
void WriteSessionId(uint32_t id, uint8_t* out)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(id >> (8 * i));
}

uint32_t ReadSessionId(const uint8_t* in)
{
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into the
    // sign bit of an int.
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// Reads {VLU length, bytes}; false when cut short.
bool ReadCounted(const uint8_t*& cursor, const uint8_t* end, const uint8_t*& bytes, uint32_t& length)
{
    // A result of 0 means no length could be read, and the cursor is then left where it was.
    // Otherwise n is the size of the length field itself: for a one-byte length of 5, bytes starts
    // at cursor + 1 and the cursor ends at cursor + 6. A length of 0 is valid and yields an empty
    // field.
    int n = RtmfpReadOptionLength(cursor, &length, end);
    if (!n) return false;
    bytes = cursor + n;
    cursor = bytes + length;
    return true;
}

// The counterpart of ReadCounted. The length may already be in the buffer when the second append
// fails, so a caller that gets false has to discard the whole buffer.
bool AppendCounted(RtmfpBuffer& out, const void* bytes, uint32_t length)
{
    return RtmfpAppendVlu(length, out) && out.Append(bytes, length);
}

// An address entry: flags (bit 7 IPv6), address, port. False when cut short.
bool ReadAddressEntry(const uint8_t*& cursor, const uint8_t* end, RtmfpAddress& address)
{
    int n = address.Decode(cursor, end);
    if (!n) return false;
    cursor += n;
    return true;
}

// The initiator's keying record (kinds 1 and 2), made on RHello.
class InitiatorKeyingRecord : public RtmfpRefObject {
public:
    // Holds a reference on the session and on the adapter, because the record waits between work
    // items while the session may close, and the destructor still needs the adapter.
    InitiatorKeyingRecord(RtmfpSession* s, RtmfpCryptoAdapter* adapter) : session(Retain(s)), crypto(Retain(adapter)) {}
    ~InitiatorKeyingRecord() override
    {
        // Frees only what the session did not take over. A certificate handed on is marked by
        // releaseIdentity, a key state handed on by a null pointer. The adapter goes last since
        // the calls above it use it.
        if (releaseIdentity && far) crypto->ReleaseCertificate(far);
        if (keyState) crypto->ReleaseSessionCrypto(keyState);
        session->Release();
        crypto->Release();
    }
    RtmfpSession* session;
    RtmfpAddress from;
    int32_t interfaceId = -1;
    // cookie is the one the RHello carried, component is our own half of the key exchange, and
    // iikeying is the finished chunk body that the session will resend.
    RtmfpBuffer cookie, component, iikeying;
    RtmfpCryptoAdapter* crypto;
    RtmfpCertificate* far = nullptr;
    RtmfpSessionCrypto* keyState = nullptr;
    bool releaseIdentity = true;
};

// The responder's request (kinds 3 to 6), made on IIKeying.
class ResponderRequestRecord : public RtmfpRefObject {
public:
    // Starts without a session: one exists only once WorkAcceptIIKeying has accepted the request.
    explicit ResponderRequestRecord(RtmfpCryptoAdapter* adapter) : crypto(Retain(adapter)) {}
    ~ResponderRequestRecord() override
    {
        // The two flags are cleared together when a session takes the certificate and the key
        // state. On a refused request they are still set, and the record frees both here.
        if (releaseIdentity && far) crypto->ReleaseCertificate(far);
        if (releaseKeyState && keyState) crypto->ReleaseSessionCrypto(keyState);
        RtmfpDrop(session);
        crypto->Release();
    }
    uint32_t initiatorId = 0;
    RtmfpCertificate* far = nullptr;
    // These come from the initiator. body is the whole IIKeying and signature is a second copy of
    // its tail, which lets WorkVerifyIIKeying find the signed part by subtraction.
    RtmfpBuffer component, body, signature;
    RtmfpAddress from;
    int32_t interfaceId = -1;
    // Holds the reference that came with the session's creation, so the session outlives the
    // signing steps even if it is closed meanwhile. The destructor drops it.
    RtmfpSession* session = nullptr;
    RtmfpSessionCrypto* keyState = nullptr;
    // responderComponent is our half of the key exchange, and rikeying is the answer built around
    // it.
    RtmfpBuffer responderComponent, rikeying;
    RtmfpCryptoAdapter* crypto;
    bool releaseIdentity = true, releaseKeyState = true;
};

// Kinds 7 and 8.
class RIKeyingRecord : public RtmfpRefObject {
public:
    explicit RIKeyingRecord(RtmfpSession* s) : session(Retain(s)) {}
    ~RIKeyingRecord() override { session->Release(); }
    RtmfpSession* session;
    // signedBytes is the RIKeying up to its signature, that is the id and the counted component.
    // component repeats the latter without its length.
    RtmfpBuffer signedBytes, component, signature;
};

// Kinds 9 and 10.
class CookieChangeRecord : public RtmfpRefObject {
public:
    explicit CookieChangeRecord(RtmfpSession* s) : session(Retain(s)) {}
    ~CookieChangeRecord() override { session->Release(); }
    RtmfpSession* session;
    // cookie is the replacement the responder offered, and rebuilt is the IIKeying signed again
    // around it.
    RtmfpBuffer cookie, rebuilt;
};
} // namespace

// One candidate address of an opening session, probed with IHellos at growing intervals.
class RtmfpAddressProber : public RtmfpRefObject {
public:
    // Takes no reference on the session, since the session owns the prober and a counted pointer
    // back would keep both alive.
    RtmfpAddressProber(RtmfpSession* s, const RtmfpAddress& a) : session(s), address(a) {}
    ~RtmfpAddressProber() override { Stop(); }
    void Stop()
    {
        if (!timer) return;
        RtmfpTimer* t = timer;
        // The field is cleared before the cancel, so a nested Stop, for instance from the
        // destructor, finds nothing left and cannot release the timer twice.
        timer = nullptr;
        t->Cancel();
        t->Release();
    }
    RtmfpSession* session; // owns the prober
    RtmfpAddress address;
    // Counts the IHellos sent so far. It sets both the wait before the next one and which
    // interfaces take part.
    uint32_t attempts = 0;
    RtmfpTimer* timer = nullptr;
};

// ---- The startup session's receive path ----

void RtmfpStartupSession::ReceivePacket(const RtmfpAddress& from, uint32_t, int32_t interfaceId)
{
    RtmfpInstance& in = *instance_;
    // Handshake chunks are read only from packets marked as startup mode; anything else is dropped
    // before a chunk is parsed.
    if ((in.Packet().receivedFlags & kRtmfpModeMask) != kRtmfpModeStartup) return;
    // A handler may close sessions or start a shutdown, so the startup session holds itself until
    // the loop is done.
    Retain();
    RtmfpChunk chunk;
    while (in.NextChunk(chunk)) {
        if (!chunk.complete) break;
        const uint8_t* p = chunk.body;
        const uint8_t* end = chunk.body + chunk.length;
        bool ok = true;
        switch (chunk.type) {
        case kRtmfpChunkIHello: {
            const uint8_t* epd;
            uint32_t epdLength;
            // The && matters for more than failure: it makes ReadCounted finish, and so move p,
            // before p is passed on as the start of the tag. The tag has no length of its own and
            // runs to the end of the chunk. The other cases take their last field the same way.
            ok = ReadCounted(p, end, epd, epdLength) &&
                 in.HandleIHello(epd, epdLength, p, static_cast<uint32_t>(end - p), from, interfaceId, false);
            break;
        }
        case kRtmfpChunkRHello: {
            const uint8_t *tag, *cookie;
            uint32_t tagLength, cookieLength;
            ok = ReadCounted(p, end, tag, tagLength) && ReadCounted(p, end, cookie, cookieLength) &&
                 in.HandleRHello(tag, tagLength, cookie, cookieLength, p, static_cast<uint32_t>(end - p), from,
                                 interfaceId);
            break;
        }
        case kRtmfpChunkRedirect: {
            const uint8_t* tag;
            uint32_t tagLength;
            ok = ReadCounted(p, end, tag, tagLength);
            // The list takes its own reference on PushBack, so the creation reference is released
            // on each turn, whether or not the entry could be read.
            RtmfpHandleList addresses(RtmfpRetainObject, RtmfpReleaseObject);
            while (ok && p < end) {
                auto* address = new RtmfpAddress;
                ok = ReadAddressEntry(p, end, *address);
                if (ok) addresses.PushBack(address);
                address->Release();
            }
            // The addresses are gathered first and handed over only if the last one was whole, so
            // one truncated entry discards the entire Redirect. A Redirect with no entries is
            // valid and has a meaning of its own in OnRedirect.
            ok = ok && in.HandleRedirect(tag, tagLength, addresses, from);
            break;
        }
        case kRtmfpChunkIIKeying: {
            // The id takes four bytes and is read without a bounds check of its own, so shorter
            // chunks must stop here.
            if (chunk.length <= 3) {
                ok = false;
                break;
            }
            const uint8_t *cookie, *certificate, *component;
            uint32_t cookieLength, certificateLength, componentLength;
            uint32_t initiatorId = ReadSessionId(p);
            p += kSessionIdLength;
            // An initiator id of 0 is refused, because 0 is the id under which chunks go out while
            // the far end's id is unknown. The signature is what remains after the three counted
            // fields.
            ok = initiatorId != 0 && ReadCounted(p, end, cookie, cookieLength) &&
                 ReadCounted(p, end, certificate, certificateLength) &&
                 ReadCounted(p, end, component, componentLength) &&
                 in.HandleIIKeying(chunk.body, chunk.length, initiatorId, cookie, cookieLength, certificate,
                                   certificateLength, component, componentLength, p, static_cast<uint32_t>(end - p),
                                   from, interfaceId);
            break;
        }
        default: break;
        }
        // The breaks above leave only the switch; this one leaves the loop. After a malformed
        // chunk the rest of the packet is ignored, while a handler that merely declines a request
        // returns true and lets later chunks be read.
        if (!ok) break;
    }
    Release();
}

// ---- Responder ----

bool RtmfpInstance::HandleIHello(const uint8_t* discriminator, uint32_t length, const uint8_t* tag, uint32_t tagLength,
                                 const RtmfpAddress& from, int32_t interfaceId, bool forwarded)
{
    // Mode 0 ignores forwarded IHellos, mode 2 answers them with a Redirect, and other values
    // answer with an RHello as if the IHello had come directly. Direct ones are not affected by
    // the mode.
    if (shuttingDown_ || (forwarded && forwardedIHelloMode == 0)) return true;
    if (!crypto_->IsSelectedByDiscriminator(discriminator, length)) {
        // Only a direct IHello is reported to the listener; a forwarded one that does not select
        // us is dropped silently.
        if (!forwarded) listener_->OnUnmatchedIHello(discriminator, length, tag, tagLength, from, interfaceId);
        return true;
    }
    RtmfpBuffer body;
    if (forwarded && forwardedIHelloMode == 2) {
        // The initiator learns our address from the Redirect's source.
        if (AppendCounted(body, tag, tagLength))
            startup_->QueueChunk(kRtmfpChunkRedirect, body.Data(), body.Length(), startup_, 0, -1, from,
                                 RtmfpHandshakeChunk::kStartupMode);
        return true;
    }
    uint8_t cookie[kCookieLength];
    // The cookie is derived from the sender's address and nothing is stored for it. HandleIIKeying
    // computes it again to compare, so an IHello costs no session state.
    Cookie(from, 0, cookie);
    // The tag and the cookie are counted, while the certificate is appended without a length,
    // because HandleRHello takes the rest of the chunk as the certificate.
    if (AppendCounted(body, tag, tagLength) && AppendCounted(body, cookie, sizeof(cookie)) &&
        crypto_->GetOwnCertificate(body))
        startup_->QueueChunk(kRtmfpChunkRHello, body.Data(), body.Length(), startup_, 0, forwarded ? -1 : interfaceId,
                             from, RtmfpHandshakeChunk::kStartupMode);
    return true;
}

// Returns 1 for a repeat of a request already answered, -1 when another identity holds the
// address, and 0 when the request may go on. With 0, existing may still name an older session of
// the same identity, which the caller has to replace. It runs on arrival and again after
// verification, since a session may have opened in between.
int RtmfpInstance::CheckExistingResponder(const RtmfpAddress& from, uint32_t initiatorId, const RtmfpBuffer& component,
                                          const RtmfpCertificate* far, RtmfpSession** existing)
{
    RtmfpSession* session = FindSessionByAddress(from);
    *existing = session;
    if (!session) return 0;
    // A repeat must match in id, key component and certificate. A restarted peer would bring a new
    // component, fail this test and fall through to the replacement case.
    if (session->GetState() == RtmfpSession::kOpen && !session->IsInitiator() && session->FarId() == initiatorId &&
        session->InitiatorComponent() && session->InitiatorComponent()->Equals(&component) &&
        crypto_->IsSameCertificate(session->FarCertificate(), far)) {
        // A retransmitted IIKeying: the stored answer goes again.
        if (const RtmfpBuffer* r = session->StoredRIKeying())
            startup_->QueueChunk(kRtmfpChunkRIKeying, r->Data(), r->Length(), session, initiatorId,
                                 session->InterfaceId(), from, RtmfpHandshakeChunk::kStartupMode);
        // Also returned when no answer is stored yet: the first request is then still being
        // signed, and its own work item will send the RIKeying.
        return 1;
    }
    if (!crypto_->IsSameCertificate(session->FarCertificate(), far)) return -1;
    return 0;
}

bool RtmfpInstance::HandleIIKeying(const uint8_t* body, uint32_t bodyLength, uint32_t initiatorId, const uint8_t* cookie,
                                   uint32_t cookieLength, const uint8_t* certificate, uint32_t certificateLength,
                                   const uint8_t* component, uint32_t componentLength, const uint8_t* signature,
                                   uint32_t signatureLength, const RtmfpAddress& from, int32_t interfaceId)
{
    if (shuttingDown_) return true;
    // 2: the cookie proves the initiator's address.
    uint8_t now[kCookieLength], previous[kCookieLength];
    Cookie(from, 0, now);
    // The preceding cookie is accepted too, so an initiator that received its RHello just before a
    // change of cookie can still finish.
    Cookie(from, 1, previous);
    // The length test comes first and guards the comparisons, which read a full kCookieLength
    // bytes from the packet.
    bool valid = cookieLength == kCookieLength &&
                 (RtmfpConstantTimeEqual(cookie, now, kCookieLength) ||
                  RtmfpConstantTimeEqual(cookie, previous, kCookieLength));
    if (!valid) {
        // The part from byte 32 on does not depend on the address or the time, so it still
        // identifies an old cookie as ours. Any other cookie gets no answer at all.
        if (cookieLength == kCookieLength && RtmfpConstantTimeEqual(cookie + 32, cookieSuffix_, sizeof(cookieSuffix_))) {
            // Our own cookie, expired: offer the current one.
            RtmfpBuffer change;
            if (AppendCounted(change, cookie, cookieLength) && change.Append(now, sizeof(now)))
                startup_->QueueChunk(kRtmfpChunkCookieChange, change.Data(), change.Length(), startup_, initiatorId,
                                     interfaceId, from, RtmfpHandshakeChunk::kStartupMode);
        }
        return true;
    }
    // 3
    RtmfpCertificate* far = crypto_->ParseCertificate(certificate, certificateLength);
    if (!far) return true;
    RtmfpBuffer componentBuffer(component, componentLength);
    RtmfpSession* existing;
    // Both nonzero results end the request here. No record owns the certificate yet, so it has to
    // be released by hand.
    if (CheckExistingResponder(from, initiatorId, componentBuffer, far, &existing) != 0) {
        crypto_->ReleaseCertificate(far);
        return true;
    }
    auto* record = new ResponderRequestRecord(crypto_);
    record->initiatorId = initiatorId;
    // From here on the record owns the certificate, and its destructor frees it on each path that
    // does not hand it to a session.
    record->far = far;
    // The fields go into the record's own buffers because the work runs later, when the packet's
    // bytes can no longer be relied on.
    record->component.Append(component, componentLength);
    record->body.Append(body, bodyLength);
    record->signature.Append(signature, signatureLength);
    record->from = from;
    record->interfaceId = interfaceId;
    // Starts a chain in which each step posts exactly one successor: verify, accept, build, built,
    // done. A step that gives up posts kRtmfpWorkDone instead, so a new early exit must do the
    // same. The first step is posted with true and the later ones with false.
    PostWork(kRtmfpWorkVerifyIIKeying, record, true, 0);
    // The posted item keeps the record alive; this gives up only the creation reference.
    record->Release();
    return true;
}

void RtmfpInstance::WorkVerifyIIKeying(RtmfpRefObject* object)
{
    auto* r = static_cast<ResponderRequestRecord*>(object);
    // The signature covers the IIKeying body without its signature.
    uint32_t signedLength = r->body.Length() - r->signature.Length();
    // The order is deliberate: the signature is checked before the certificate is judged, and key
    // material is made only for a request that passed both. A key state left by a failed last step
    // is freed by the record.
    bool ok = crypto_->VerifySignature(r->body.Data(), signedLength, r->signature.Data(), r->signature.Length(), r->far) &&
              crypto_->AcceptCertificate(r->far, true) &&
              crypto_->CreateResponderKeyingComponents(r->far, r->component.Data(), r->component.Length(), &r->keyState,
                                                       r->responderComponent);
    PostWork(ok ? kRtmfpWorkAcceptIIKeying : kRtmfpWorkDone, r, false, 0);
}

void RtmfpInstance::WorkAcceptIIKeying(RtmfpRefObject* object)
{
    auto* r = static_cast<ResponderRequestRecord*>(object);
    RtmfpSession* existing;
    // Checked anew because two copies of one IIKeying can both pass the first check while neither
    // has a session. The second copy now finds the session of the first.
    int check = CheckExistingResponder(r->from, r->initiatorId, r->component, r->far, &existing);
    if (check != 0 || shuttingDown_) {
        PostWork(kRtmfpWorkDone, r, false, 0);
        return;
    }
    // The same identity at that address, but not this request: the new one replaces it.
    if (existing) existing->Close(RtmfpSession::kAbort);
    // Glare: both ends opening to each other; the greater certificate accepts.
    RtmfpSession* opening = FindOpeningSessionByAddress(r->from);
    // Both ends make this comparison, each against its own certificate, so only one of them drops
    // the other's request. Zero or less means our own opening goes on and this request ends.
    if (opening && crypto_->CompareWithOwnCertificate(r->far) <= 0) {
        PostWork(kRtmfpWorkDone, r, false, 0);
        return;
    }
    RtmfpSession* session = NewSession();
    if (!session) {
        PostWork(kRtmfpWorkDone, r, false, 0);
        return;
    }
    // Cleared before the session is filled in, since it takes both objects over; left set, they
    // would be freed a second time with the record. r->far can still be read below because the
    // session now holds it.
    r->releaseIdentity = r->releaseKeyState = false;
    session->OpenAsResponder(r->initiatorId, r->from, r->interfaceId, r->far, r->keyState, r->component);
    r->session = session; // the record keeps the creation reference
    // An opening session knows the far certificate only from kKeying on. Before that there is no
    // identity to compare, so it is left alone.
    if (opening && opening->GetState() == RtmfpSession::kKeying &&
        crypto_->IsSameCertificate(opening->FarCertificate(), r->far))
        opening->Close(RtmfpSession::kAbort);
    PostWork(kRtmfpWorkBuildRIKeying, r, false, 0);
}

// Builds {local id, counted component, signature}. The signature also covers the initiator's
// component, which is not sent back because the initiator has it. That ties the answer to this one
// request.
void RtmfpInstance::WorkBuildRIKeying(RtmfpRefObject* object)
{
    auto* r = static_cast<ResponderRequestRecord*>(object);
    uint8_t id[kSessionIdLength];
    WriteSessionId(r->session->LocalId(), id);
    RtmfpBuffer signedBytes;
    bool ok = r->rikeying.Append(id, sizeof(id)) &&
              AppendCounted(r->rikeying, r->responderComponent.Data(), r->responderComponent.Length()) &&
              signedBytes.Append(r->rikeying) && signedBytes.Append(r->component);
    RtmfpBuffer signature;
    ok = ok && crypto_->Sign(signedBytes.Data(), signedBytes.Length(), signature) && r->rikeying.Append(signature);
    PostWork(ok ? kRtmfpWorkRIKeyingBuilt : kRtmfpWorkDone, r, false, 0);
}

void RtmfpInstance::WorkRIKeyingBuilt(RtmfpRefObject* object)
{
    auto* r = static_cast<ResponderRequestRecord*>(object);
    RtmfpSession* s = r->session;
    // The session may have been closed while the answer was being signed; nothing is then stored
    // or sent.
    if (s->GetState() == RtmfpSession::kOpen) {
        // Stored so that CheckExistingResponder can answer a repeated IIKeying without signing
        // again.
        s->StoreRIKeying(r->rikeying);
        startup_->QueueChunk(kRtmfpChunkRIKeying, r->rikeying.Data(), r->rikeying.Length(), s, r->initiatorId,
                             s->InterfaceId(), s->FarAddress(), RtmfpHandshakeChunk::kStartupMode);
    }
    PostWork(kRtmfpWorkDone, r, false, 0);
}

// ---- Initiator ----

bool RtmfpInstance::HandleRHello(const uint8_t* tag, uint32_t tagLength, const uint8_t* cookie, uint32_t cookieLength,
                                 const uint8_t* certificate, uint32_t certificateLength, const RtmfpAddress& from,
                                 int32_t interfaceId)
{
    RtmfpSession* session = FindSessionByTag(tag, tagLength);
    if (!session) {
        listener_->OnUnmatchedTag(tag, tagLength, from);
        return true;
    }
    // Several candidate addresses may answer the same tag. Once one answer has moved the session
    // to keying, the later ones are ignored.
    if (session->GetState() != RtmfpSession::kOpening) return true;
    RtmfpCertificate* far = crypto_->ParseCertificate(certificate, certificateLength);
    if (!far) return true;
    // Handling the answer may drop the last other reference to the session.
    session->Retain();
    // Ownership of the certificate passes here: OnRHello either releases it or gives it to its
    // record.
    session->OnRHello(cookie, cookieLength, far, from, interfaceId);
    session->Release();
    return true;
}

bool RtmfpInstance::HandleRedirect(const uint8_t* tag, uint32_t tagLength, RtmfpHandleList& addresses,
                                   const RtmfpAddress& from)
{
    // With redirects turned off the chunk counts as handled, so the rest of the packet is still
    // read.
    if (!acceptRedirects) return true;
    RtmfpSession* session = FindSessionByTag(tag, tagLength);
    if (!session) {
        listener_->OnUnmatchedTag(tag, tagLength, from);
        return true;
    }
    if (session->GetState() == RtmfpSession::kOpening) session->OnRedirect(addresses, from);
    return true;
}

bool RtmfpSession::StartAsInitiator(const uint8_t* discriminator, uint32_t length)
{
    if (state_ != kNew) return false;
    state_ = kOpening;
    initiator_ = true;
    tag_ = instance_->NewTag(this);
    if (!tag_) return false;
    // Created even when no discriminator was given, so later code can test its length without a
    // null check. Empty means that a certificate from any peer will do.
    discriminator_ = new RtmfpBuffer(discriminator, discriminator ? length : 0);
    if (discriminator && length) {
        // Registered so that another opening to the same peer can be found and joined while this
        // one is still under way.
        instance_->RegisterOpeningPeer(this, discriminator_);
        openingPeerRegistered_ = true;
    }
    // One limit for the whole opening, probing and keying together. It is cancelled only when the
    // session opens.
    openingTimer_ = instance_->CreateTimer(kOpeningTimeout, 0, OpeningTimeout, this, true);
    return true;
}

namespace {
void ProbeTimer(RtmfpTimer* timer, uint64_t, void* user)
{
    auto* prober = static_cast<RtmfpAddressProber*>(user);
    RtmfpSession* session = prober->session;
    // The session has moved on, so this probe ends itself instead of waiting for StopProbers.
    if (session->GetState() != RtmfpSession::kOpening) {
        timer->Cancel();
        return;
    }
    session->SendIHello(prober->address, prober->attempts);
    // Counted before rescheduling, so the waits grow by one interval each time: with an interval
    // I, IHellos leave at 0, I, 3I and 6I after the first.
    ++prober->attempts;
    timer->RescheduleAfter(prober->attempts * RtmfpSession::kProbeInterval);
}
} // namespace

void RtmfpSession::SendIHello(const RtmfpAddress& to, uint32_t attempt)
{
    RtmfpBuffer body;
    // The discriminator is counted and the tag takes the rest of the chunk, as ReceivePacket
    // expects.
    if (!AppendCounted(body, discriminator_->Data(), discriminator_->Length()) || !body.Append(*tag_)) return;
    const RtmfpHandleList& interfaces = instance_->Interfaces();
    for (int32_t h = interfaces.FirstHandle(); h > 0; h = interfaces.Next(h)) {
        auto* iface = static_cast<RtmfpInterface*>(interfaces.Get(h));
        // An interface joins once the attempt number reaches its threshold. With firstAttempt 2 it
        // stays out of attempts 0 and 1 and sends from the third IHello on, so a fallback path is
        // used only when the earlier ones bring no answer.
        if (iface->firstAttempt <= static_cast<int32_t>(attempt))
            instance_->Startup()->QueueChunk(kRtmfpChunkIHello, body.Data(), body.Length(), this, 0, h, to,
                                             RtmfpHandshakeChunk::kStartupMode);
    }
}

bool RtmfpSession::AddCandidateAddress(const RtmfpAddress& address, uint32_t delay)
{
    // The candidate set also remembers addresses whose probers have stopped, so a repeated
    // Redirect cannot start a second prober for one address, and the limit covers the whole life
    // of the opening.
    if (state_ != kOpening || !address.Family() || candidates_.Contains(&address) ||
        candidates_.Count() >= kMaxCandidates)
        return false;
    auto* key = new RtmfpAddress(address);
    bool ok = candidates_.Insert(key);
    key->Release();
    if (!ok) return false;
    auto* prober = new RtmfpAddressProber(this, address);
    // A delay of 0 still goes through the timer, so no IHello is sent from within this call.
    prober->timer = instance_->CreateTimer(delay, 0, ProbeTimer, prober, true);
    probers_.PushBack(prober);
    prober->Release();
    return true;
}

void RtmfpSession::StopProbers()
{
    // Stopped one by one before the list is cleared, because a timer that is still pending would
    // otherwise call back with a prober the session has let go.
    for (int32_t h = probers_.FirstHandle(); h > 0; h = probers_.Next(h))
        static_cast<RtmfpAddressProber*>(probers_.Get(h))->Stop();
    probers_.Clear();
}

void RtmfpSession::OnRedirect(RtmfpHandleList& addresses, const RtmfpAddress& from)
{
    // An empty Redirect means the sender itself is the peer, which is what HandleIHello sends in
    // mode 2; its source address becomes the candidate.
    if (addresses.Count() == 0 && candidates_.Count() < kMaxCandidates) AddCandidateAddress(from, 0);
    for (int32_t h = addresses.FirstHandle(); h > 0; h = addresses.Next(h)) {
        if (candidates_.Count() >= kMaxCandidates) break;
        AddCandidateAddress(*static_cast<RtmfpAddress*>(addresses.Get(h)), 0);
    }
}

// Takes ownership of far. The state stays kOpening, so several RHellos may each start a record;
// the first to reach kRtmfpWorkIIKeyingBuilt decides the address and the keys.
void RtmfpSession::OnRHello(const uint8_t* cookie, uint32_t cookieLength, RtmfpCertificate* far,
                            const RtmfpAddress& from, int32_t interfaceId)
{
    RtmfpCryptoAdapter* crypto = instance_->GetCryptoAdapter();
    // 4: a discriminator must name this certificate, by its peer id or otherwise.
    if (discriminator_->Length()) {
        RtmfpBuffer peerId;
        crypto->GetPeerIdDiscriminator(far, peerId);
        // The plain comparison with the peer id comes first. Only if it fails is the adapter asked
        // whether the discriminator names the certificate in some other way, and
        // discriminatorMarked_ keeps note of that.
        if (!peerId.Equals(discriminator_)) {
            if (!crypto->DiscriminatorMatchesCertificate(discriminator_->Data(), discriminator_->Length(), far)) {
                // No record exists yet, so the certificate is released here. The session goes on
                // probing, and another candidate may still be the right peer.
                crypto->ReleaseCertificate(far);
                return;
            }
            discriminatorMarked_ = true;
        }
    }
    auto* record = new InitiatorKeyingRecord(this, crypto);
    record->from = from;
    record->interfaceId = interfaceId;
    record->cookie.Append(cookie, cookieLength);
    record->far = far;
    instance_->PostWork(kRtmfpWorkBuildIIKeying, record, true, 0);
    record->Release();
}

namespace {
// {local id, cookie, own certificate, initiator component} and its signature.
bool BuildIIKeying(RtmfpCryptoAdapter* crypto, uint32_t localId, const RtmfpBuffer& cookie,
                   const RtmfpBuffer& component, RtmfpBuffer& out)
{
    uint8_t id[kSessionIdLength];
    WriteSessionId(localId, id);
    RtmfpBuffer certificate, signature;
    if (!out.Append(id, sizeof(id)) || !AppendCounted(out, cookie.Data(), cookie.Length()) ||
        !crypto->GetOwnCertificate(certificate) || !AppendCounted(out, certificate.Data(), certificate.Length()) ||
        !AppendCounted(out, component.Data(), component.Length()))
        return false;
    return crypto->Sign(out.Data(), out.Length(), signature) && out.Append(signature);
}
} // namespace

// Runs the initiator's work items, each of which ends by posting one successor or kRtmfpWorkDone.
// The session can change between two items, so each step tests the state again before it acts.
void RtmfpSession::PerformInitiatorWork(RtmfpInstance* instance, int32_t kind, RtmfpRefObject* object)
{
    RtmfpCryptoAdapter* crypto = instance->GetCryptoAdapter();
    switch (kind) {
    case kRtmfpWorkBuildIIKeying: {
        auto* r = static_cast<InitiatorKeyingRecord*>(object);
        bool ok = r->session->state_ == kOpening && crypto->AcceptCertificate(r->far, false) &&
                  crypto->CreateInitiatorKeyingComponents(r->far, &r->keyState, r->component) &&
                  BuildIIKeying(crypto, r->session->localId_, r->cookie, r->component, r->iikeying);
        instance->PostWork(ok ? kRtmfpWorkIIKeyingBuilt : kRtmfpWorkDone, r, false, 0);
        break;
    }
    case kRtmfpWorkIIKeyingBuilt: {
        auto* r = static_cast<InitiatorKeyingRecord*>(object);
        RtmfpSession* s = r->session;
        // Another RHello may have won while this one was being signed. The record then keeps its
        // certificate and key state and frees them itself.
        if (s->state_ != kOpening) {
            instance->PostWork(kRtmfpWorkDone, r, false, 0);
            break;
        }
        // 6: the session takes the RHello's address and the keying material over.
        s->SetFarAddress(r->from);
        s->interfaceId_ = r->interfaceId;
        RtmfpDrop(s->initiatorComponent_);
        s->initiatorComponent_ = new RtmfpBuffer(r->component.Data(), r->component.Length());
        RtmfpDrop(s->iikeying_);
        s->iikeying_ = new RtmfpBuffer(r->iikeying.Data(), r->iikeying.Length());
        s->farCertificate_ = r->far;
        // The session owns both objects now. Without this and the null below, the record's
        // destructor would free them under the session.
        r->releaseIdentity = false;
        s->crypto_ = r->keyState;
        r->keyState = nullptr;
        auto* peerId = new RtmfpBuffer;
        crypto->GetPeerIdDiscriminator(s->farCertificate_, *peerId);
        RtmfpDrop(s->farPeerId_);
        s->farPeerId_ = peerId;
        RtmfpSession* other = nullptr;
        // When the discriminator was the peer id itself, the session is already registered under
        // the right key and there is nothing to look up.
        if (!peerId->Equals(s->discriminator_)) {
            if (s->openingPeerRegistered_) instance->UnregisterOpeningPeer(s, s->discriminator_);
            // The far end turned out to have another name than the one asked for, so a session to
            // it may already exist: open ones are tried first, then those still opening. Only if
            // neither is found does this session register under the real peer id.
            other = instance->FindSessionByPeerId(peerId);
            if (!other) other = instance->FindOpeningPeer(peerId);
            if (!other) {
                instance->RegisterOpeningPeer(s, peerId);
                s->openingPeerRegistered_ = true;
            }
        }
        // The notification below may close the session or move its users away, and the state is
        // still read afterwards.
        s->Retain();
        // The pending opens may move to a session that already reaches this peer.
        instance->NotifySessionOpened(s, other);
        // A session that nothing holds any more is not worth keying (it may have closed already).
        if (s->state_ == kOpening && s->useCount_ <= 0) {
            s->Close(kAbort);
        } else if (s->state_ == kOpening) {
            // Set before the sender starts, because IIKeyingSender cancels itself in any state but
            // kKeying.
            s->state_ = kKeying;
            s->StopProbers();
            s->StartIIKeyingSender();
        }
        s->Release();
        instance->PostWork(kRtmfpWorkDone, r, false, 0);
        break;
    }
    case kRtmfpWorkVerifyRIKeying: {
        auto* r = static_cast<RIKeyingRecord*>(object);
        RtmfpSession* s = r->session;
        bool ok = s->state_ == kKeying && s->crypto_ && s->initiatorComponent_;
        if (ok) {
            // The signature covers the RIKeying before it, then our initiator component.
            RtmfpBuffer covered;
            // The same bytes WorkBuildRIKeying signed: id, counted responder component, then our
            // component without a length. The shared keys are completed only after the signature
            // holds.
            ok = covered.Append(r->signedBytes) && covered.Append(*s->initiatorComponent_) &&
                 crypto->VerifySignature(covered.Data(), covered.Length(), r->signature.Data(), r->signature.Length(),
                                         s->farCertificate_) &&
                 crypto->CompleteInitiatorKeying(s->farCertificate_, r->component.Data(), r->component.Length(),
                                                 s->crypto_);
        }
        instance->PostWork(ok ? kRtmfpWorkSessionOpen : kRtmfpWorkDone, r, false, 0);
        break;
    }
    case kRtmfpWorkSessionOpen: {
        auto* r = static_cast<RIKeyingRecord*>(object);
        RtmfpSession* s = r->session;
        // A resent IIKeying can bring several RIKeyings, each verified on its own. The first opens
        // the session and the others end here.
        if (s->state_ == kKeying) {
            s->Retain();
            RtmfpDrop(s->responderComponent_);
            s->responderComponent_ = new RtmfpBuffer(r->component.Data(), r->component.Length());
            s->keyedContext_ = true;
            // Both timers belong to the opening. Left running, one would go on firing for an open
            // session and the other would reach its time limit.
            s->CancelTimer(s->iikeyingTimer_);
            s->CancelTimer(s->openingTimer_);
            s->state_ = kOpen;
            instance->RegisterFarAddress(s, s->farAddress_);
            if (s->openingPeerRegistered_) {
                // The registration may stand under the peer id or under the original
                // discriminator, depending on what the RHello step found, so both are removed.
                instance->UnregisterOpeningPeer(s, s->farPeerId_);
                instance->UnregisterOpeningPeer(s, s->discriminator_);
                s->openingPeerRegistered_ = false;
            }
            instance->RegisterPeerId(s, s->farPeerId_);
            s->peerIdRegistered_ = true;
            // From now on an RHello with this tag finds no session and goes to the listener as
            // unmatched.
            instance->RemoveTag(s, s->tag_);
            s->EnterOpen();
            // Comes last, because the replayed packets need the keys, the open state and the
            // registrations set up above.
            s->ReplayEarlyPackets();
            s->Release();
        }
        instance->PostWork(kRtmfpWorkDone, r, false, 0);
        break;
    }
    case kRtmfpWorkRebuildIIKeying: {
        auto* r = static_cast<CookieChangeRecord*>(object);
        RtmfpSession* s = r->session;
        // Our component stays the same, since the key state in crypto_ belongs to it. Only the
        // cookie, and with it the signature, is new.
        bool ok = s->state_ == kKeying && s->initiatorComponent_ &&
                  BuildIIKeying(crypto, s->localId_, r->cookie, *s->initiatorComponent_, r->rebuilt);
        instance->PostWork(ok ? kRtmfpWorkIIKeyingRebuilt : kRtmfpWorkDone, r, false, 0);
        break;
    }
    case kRtmfpWorkIIKeyingRebuilt: {
        auto* r = static_cast<CookieChangeRecord*>(object);
        RtmfpSession* s = r->session;
        if (s->state_ == kKeying) {
            RtmfpDrop(s->iikeying_);
            s->iikeying_ = new RtmfpBuffer(r->rebuilt.Data(), r->rebuilt.Length());
            s->StartIIKeyingSender();
        }
        instance->PostWork(kRtmfpWorkDone, r, false, 0);
        break;
    }
    default: break;
    }
}

void RtmfpSession::StartIIKeyingSender()
{
    // Replaces any earlier sender, so two never run at once, and the intervals start from the
    // beginning.
    CancelTimer(iikeyingTimer_);
    iikeyingAttempts_ = 0;
    iikeyingTimer_ = instance_->CreateTimer(0, 0, IIKeyingSender, this, true);
}

void RtmfpSession::IIKeyingSender(RtmfpTimer* timer, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpSession*>(user);
    // A rebuilt IIKeying starts a sender of its own; this one stops with its state.
    if (self->state_ != kKeying || !self->iikeying_ || timer != self->iikeyingTimer_) {
        timer->Cancel();
        return;
    }
    // Sent under session id 0, since the responder's id is not known until its RIKeying arrives.
    self->instance_->Startup()->QueueChunk(kRtmfpChunkIIKeying, self->iikeying_->Data(), self->iikeying_->Length(),
                                           self, 0, self->interfaceId_, self->farAddress_,
                                           RtmfpHandshakeChunk::kStartupMode);
    ++self->iikeyingAttempts_;
    // The waits grow as for the probes: after the first, second and third sending they are one,
    // two and three times kProbeInterval. The sending goes on until the state changes or the timer
    // is replaced.
    timer->RescheduleAfter(self->iikeyingAttempts_ * kProbeInterval);
}

bool RtmfpSession::OnRIKeying(const uint8_t* body, uint32_t length)
{
    // An unexpected RIKeying is ignored and still counts as handled. That includes the time while
    // a cookie change is being worked in, when iikeying_ is null.
    if (state_ != kKeying || !iikeying_) return true;
    if (length <= 3) return false;
    const uint8_t* p = body + kSessionIdLength;
    const uint8_t* end = body + length;
    const uint8_t* component;
    uint32_t componentLength;
    // On success p stands just behind the component, which is where the signature begins.
    if (length < kSessionIdLength || !ReadCounted(p, end, component, componentLength)) return false;
    farId_ = ReadSessionId(body);
    auto* record = new RIKeyingRecord(this);
    // The length prefix is part of the signed bytes. With a 64-byte component that is 4 + 1 + 64 =
    // 69 bytes.
    record->signedBytes.Append(body, static_cast<uint32_t>(p - body));
    record->component.Append(component, componentLength);
    record->signature.Append(p, static_cast<uint32_t>(end - p));
    instance_->PostWork(kRtmfpWorkVerifyRIKeying, record, true, 0);
    record->Release();
    return true;
}

bool RtmfpSession::OnCookieChange(const uint8_t* body, uint32_t length)
{
    // While a rebuild is under way iikeying_ is null, so a repeated Cookie Change does not start a
    // second one.
    if (state_ != kKeying || !iikeying_) return true;
    const uint8_t* p = body;
    const uint8_t* end = body + length;
    const uint8_t* old;
    uint32_t oldLength;
    // The old cookie comes first and is counted; the new one is the rest of the chunk.
    if (!ReadCounted(p, end, old, oldLength)) return false;
    // The stored IIKeying goes, which silences its sender.
    RtmfpDrop(iikeying_);
    CancelTimer(iikeyingTimer_);
    auto* record = new CookieChangeRecord(this);
    record->cookie.Append(p, static_cast<uint32_t>(end - p));
    instance_->PostWork(kRtmfpWorkRebuildIIKeying, record, true, 0);
    record->Release();
    return true;
}

// Reads {counted discriminator, initiator's address, tag}. The address inside the chunk takes the
// place of the packet's source, so the answer goes straight to the initiator and not to the
// forwarder.
bool RtmfpSession::OnForwardedIHello(const uint8_t* body, uint32_t length)
{
    const uint8_t* p = body;
    const uint8_t* end = body + length;
    const uint8_t* epd;
    uint32_t epdLength;
    RtmfpAddress initiator;
    if (!ReadCounted(p, end, epd, epdLength) || !ReadAddressEntry(p, end, initiator)) return false;
    return instance_->HandleIHello(epd, epdLength, p, static_cast<uint32_t>(end - p), initiator, -1, true);
}

// Takes over the certificate and the key state, whose release the caller has already given up, but
// copies the component. The session is open at once, since the responder has its keys before it
// answers.
void RtmfpSession::OpenAsResponder(uint32_t farId, const RtmfpAddress& far, int32_t interfaceId,
                                   RtmfpCertificate* certificate, RtmfpSessionCrypto* crypto,
                                   const RtmfpBuffer& initiatorComponent)
{
    RtmfpCryptoAdapter* adapter = instance_->GetCryptoAdapter();
    farId_ = farId;
    interfaceId_ = interfaceId;
    farCertificate_ = certificate;
    crypto_ = crypto;
    keyedContext_ = true;
    // Kept so that CheckExistingResponder can tell a repeated IIKeying from a new request.
    initiatorComponent_ = new RtmfpBuffer(initiatorComponent.Data(), initiatorComponent.Length());
    farPeerId_ = new RtmfpBuffer;
    adapter->GetPeerIdDiscriminator(certificate, *farPeerId_);
    state_ = kOpen;
    SetFarAddress(far);
    instance_->RegisterPeerId(this, farPeerId_);
    peerIdRegistered_ = true;
    // Comes last, so that the session is already keyed, addressed and registered by peer id when
    // it enters the open state.
    EnterOpen();
}

void RtmfpSession::StoreRIKeying(const RtmfpBuffer& body)
{
    // A previously stored answer is dropped first, so the session holds at most one.
    RtmfpDrop(rikeying_);
    rikeying_ = new RtmfpBuffer(body.Data(), body.Length());
}
