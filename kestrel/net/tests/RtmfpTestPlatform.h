#pragma once
// A host for RTMFP instances in tests: real UDP sockets on loopback (port 0), the monotonic
// clock, work items performed on the next pump, and an optional filter that drops datagrams.
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/PlatformSocket.h"
#include "host/SocketAddress.h"
#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpHost.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpRangeSet.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"

namespace rtmfptest {

struct NoMetadata : RtmfpMetadataCodec {
    bool EncodeMetadata(const void*, uint8_t** bytes, uint32_t* length) override
    {
        *bytes = nullptr;
        *length = 0;
        return true;
    }
    bool DecodeMetadata(const uint8_t*, uint32_t, void**) override { return false; }
};

// Metadata is text: a flow's user object is a C string; texts beginning "GR" are group flows
// and texts beginning "bad" do not decode.
struct TextCodec : RtmfpMetadataCodec {
    bool EncodeMetadata(const void* object, uint8_t** bytes, uint32_t* length) override
    {
        auto* text = static_cast<const char*>(object);
        *length = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
        *bytes = *length ? static_cast<uint8_t*>(std::malloc(*length)) : nullptr;
        if (*length && !*bytes) return false;
        if (*length) std::memcpy(*bytes, text, *length);
        return true;
    }
    bool DecodeMetadata(const uint8_t* bytes, uint32_t length, void** object) override
    {
        std::string text(reinterpret_cast<const char*>(bytes), length);
        if (text.rfind("bad", 0) == 0) return false;
        ++live;
        *object = new std::string(text);
        return true;
    }
    void ReleaseMetadata(void* object) override
    {
        --live;
        delete static_cast<std::string*>(object);
    }
    bool GroupIndex(const void* object, uint64_t* index) override
    {
        *index = 1;
        return static_cast<const std::string*>(object)->rfind("GR", 0) == 0;
    }
    int live = 0;
};

struct Message {
    std::string bytes;
    uint64_t first;
    uint32_t fragments;
};

struct RecordingListener : RtmfpListener {
    // Flows: accepted with this capacity and mode unless refused.
    bool acceptFlows = true;
    uint32_t capacity = 1 << 20;
    int32_t mode = RtmfpRecvFlow::kInOrder;
    std::vector<RtmfpRecvFlow*> newFlows;
    std::vector<Message> messages;
    std::vector<std::pair<RtmfpRecvFlow*, bool>> finished;
    std::vector<uint64_t> exceptions;
    int writable = 0;
    void OnNewFlow(RtmfpRecvFlow* flow) override
    {
        newFlows.push_back(flow);
        if (acceptFlows) flow->Accept(capacity, this, mode);
    }
    void OnMessage(RtmfpRecvFlow*, void*, const uint8_t* bytes, uint32_t length, uint64_t first,
                   uint32_t fragments) override
    {
        messages.push_back({std::string(reinterpret_cast<const char*>(bytes), length), first, fragments});
    }
    void OnFlowFinished(RtmfpRecvFlow* flow, void*, bool abnormal) override { finished.emplace_back(flow, abnormal); }
    bool OnWritable(RtmfpSendFlow*, void*) override
    {
        ++writable;
        return false;
    }
    void OnException(RtmfpSendFlow*, void*, uint64_t code) override { exceptions.push_back(code); }

    std::vector<RtmfpSession*> opened, closed;
    int unmatchedIHellos = 0, unmatchedTags = 0;
    void OnUnmatchedIHello(const uint8_t*, uint32_t, const uint8_t*, uint32_t, const RtmfpAddress&, int32_t) override
    {
        ++unmatchedIHellos;
    }
    void OnUnmatchedTag(const uint8_t*, uint32_t, const RtmfpAddress&) override { ++unmatchedTags; }
    void OnSessionOpened(RtmfpSession* s) override { opened.push_back(s); }
    void OnSessionClosed(RtmfpSession* s) override { closed.push_back(s); }
};

class TestPlatform : public RtmfpPlatform {
public:
    // A platform without sockets keeps what it would send in `sent`.
    explicit TestPlatform(bool withSocket)
    {
        if (withSocket) {
            socket_.Open(kSocketFamilyIPv4);
            SocketAddress any;
            any.SetFromText("127.0.0.1", 0);
            socket_.Bind(any);
        }
    }
    ~TestPlatform() override { DropWork(); }
    // A host that stops driving an instance drops what it still holds for it.
    void DropWork()
    {
        for (auto& w : work_) RtmfpRefObject::Release(w.second);
        work_.clear();
    }

    uint64_t Now() override
    {
        if (fixedNow) return fixedNow;
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count()) +
               offset;
    }
    void WakeTimeChanged(uint64_t) override {}
    void PostWork(int32_t kind, RtmfpRefObject* record, uintptr_t) override
    {
        RtmfpRefObject::RetainIfNotNull(record);
        work_.emplace_back(kind, record);
        if (kind == kRtmfpWorkClosed) ++closedPosts;
    }
    void RequestSend(int32_t) override { wantSend_ = true; }
    void SendDatagram(const uint8_t* bytes, uint32_t length, const RtmfpAddress& to, int32_t) override
    {
        ++datagramsSent;
        if (drop && drop(bytes, length)) return;
        if (hold && hold(bytes, length)) {
            held.emplace_back(std::vector<uint8_t>(bytes, bytes + length), to);
            return;
        }
        if (!socket_.IsOpen()) {
            sent.emplace_back(bytes, bytes + length);
            return;
        }
        uint8_t sys[128];
        uint32_t n = to.ToSystem(sys, sizeof(sys));
        SocketAddress address;
        address.SetFromSockaddr(sys, static_cast<int32_t>(n));
        socket_.SendTo(bytes, static_cast<int32_t>(length), address);
    }
    void Closed(int32_t, RtmfpRefObject*, uintptr_t) override { closed = true; }

    RtmfpAddress LocalAddress() const
    {
        RtmfpAddress a;
        uint8_t loopback[4] = {127, 0, 0, 1};
        a.SetAddress(loopback, 4, static_cast<uint16_t>(socket_.GetLocalPort()));
        return a;
    }

    // One turn of the host loop: timers, arrived datagrams, work items, sending.
    void Pump(RtmfpInstance* instance)
    {
        instance->TimeUntilNextTimer(false);
        instance->RunTimers();
        if (socket_.IsOpen()) {
            uint8_t buffer[9000];
            for (int i = 0; i < 64; ++i) {
                SocketAddress from;
                int32_t n = socket_.RecvFrom(buffer, sizeof(buffer), from);
                if (n <= 0) break;
                RtmfpAddress source;
                source.FromSystem(from.Sockaddr(), from.Length());
                if (acceptFrom && !acceptFrom(source)) continue;
                instance->ReceiveDatagram(buffer, static_cast<uint32_t>(n), source, interfaceId);
            }
        }
        auto work = std::move(work_);
        work_.clear();
        for (auto& [kind, record] : work) {
            instance->PerformWork(kind, record);
            RtmfpRefObject::Release(record);
        }
        SendAll(instance);
    }
    void SendAll(RtmfpInstance* instance)
    {
        while (wantSend_) {
            wantSend_ = false;
            while (instance->ServiceInterface(interfaceId)) {
            }
        }
    }
    bool HasWork() const { return !work_.empty(); }
    // Sends what `hold` kept back, last first when `reversed`.
    void ReleaseHeld(bool reversed)
    {
        auto list = std::move(held);
        held.clear();
        if (reversed) std::reverse(list.begin(), list.end());
        auto keep = std::move(hold);
        hold = nullptr;
        for (auto& [bytes, to] : list) SendDatagram(bytes.data(), static_cast<uint32_t>(bytes.size()), to, interfaceId);
        hold = std::move(keep);
    }

    int32_t interfaceId = 1;
    uint64_t offset = 0;
    // A clock that stands still, when not 0.
    uint64_t fixedNow = 0;
    std::function<bool(const uint8_t*, uint32_t)> drop;
    // Datagrams from senders it refuses are read and dropped (a peer only a relay reaches).
    std::function<bool(const RtmfpAddress&)> acceptFrom;
    // Datagrams it accepts wait in `held` (a relay that reorders).
    std::function<bool(const uint8_t*, uint32_t)> hold;
    std::vector<std::pair<std::vector<uint8_t>, RtmfpAddress>> held;
    std::vector<std::vector<uint8_t>> sent;
    int datagramsSent = 0;
    int closedPosts = 0;
    bool closed = false;

private:
    PlatformUdpSocket socket_;
    std::deque<std::pair<int32_t, RtmfpRefObject*>> work_;
    bool wantSend_ = false;
};

// An endpoint: adapter, platform, listener and instance with one IPv4 interface.
struct Endpoint {
    // `withCodec`, when given, must outlive the endpoint.
    // `hostname`, when given, goes into the endpoint's certificate.
    explicit Endpoint(bool withSocket = true, RtmfpMetadataCodec* withCodec = nullptr, const char* hostname = nullptr)
        : adapter(new RtmfpCryptoAdapter(false, hostname, nullptr)), platform(withSocket),
          instance(RtmfpInstance::Create(&platform, &listener, adapter, withCodec ? withCodec : &codec))
    {
        platform.interfaceId = instance->AddInterface(1);
    }
    ~Endpoint()
    {
        platform.DropWork();
        instance->Release();
        adapter->Release();
    }
    // The 34-byte peer-id option that names this endpoint.
    std::vector<uint8_t> PeerIdOption() const
    {
        RtmfpBuffer b;
        adapter->GetPeerIdDiscriminator(adapter->OwnCertificate(), b);
        return std::vector<uint8_t>(b.Data(), b.Data() + b.Length());
    }
    RtmfpCryptoAdapter* adapter;
    TestPlatform platform;
    RecordingListener listener;
    TextCodec codec;
    RtmfpInstance* instance;
};

// A peer-id option of 32 equal bytes.
inline RtmfpBuffer* FilledPeerIdOption(uint8_t fill)
{
    uint8_t raw[32];
    std::memset(raw, fill, sizeof(raw));
    auto* id = new RtmfpBuffer;
    RtmfpAppendOption(kRtmfpOptionPeerId, raw, sizeof(raw), *id);
    return id;
}

// The ranges of a set, in order, as pairs.
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
inline Ranges RangesOf(const RtmfpRangeSet& s)
{
    Ranges out;
    s.ForEachRange([&](uint64_t lo, uint64_t hi) {
        out.push_back({lo, hi});
        return true;
    });
    return out;
}

// Pumps the endpoints until the condition holds or the (generous) limit passes.
// The group asks for `to`'s endpoint as a neighbor, at its loopback address.
inline bool LinkWith(RtmfpGroup* group, Endpoint& to)
{
    std::vector<uint8_t> option = to.PeerIdOption();
    RtmfpEndpointDiscriminator peer;
    if (!peer.Parse(option.data(), static_cast<uint32_t>(option.size()))) return false;
    RtmfpAddress at = to.platform.LocalAddress();
    const RtmfpAddress* list[] = {&at};
    return group->AddPeer(peer, list, 1, RtmfpGroup::kAddNeighbor);
}

inline bool PumpUntil(std::initializer_list<Endpoint*> endpoints, const std::function<bool()>& done,
                      int limitMs = 60000)
{
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) return false;
        for (Endpoint* e : endpoints) e->platform.Pump(e->instance);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Two endpoints without sockets whose datagrams go straight to each other, each seen as coming
// from a fixed loopback address: deterministic, for fuzzing and for packets a test crafts.
struct MemoryPair {
    Endpoint a{false}, b{false};
    RtmfpAddress addressA = Address(2001), addressB = Address(2002);
    RtmfpSession* initiator = nullptr;

    static RtmfpAddress Address(uint16_t port)
    {
        RtmfpAddress address;
        uint8_t loopback[4] = {127, 0, 0, 1};
        address.SetAddress(loopback, 4, port);
        return address;
    }
    ~MemoryPair()
    {
        if (initiator) {
            initiator->ReleaseUse();
            initiator->Release();
        }
    }
    void Exchange()
    {
        for (int round = 0; round < 4; ++round) {
            a.platform.Pump(a.instance);
            b.platform.Pump(b.instance);
            auto fromA = std::move(a.platform.sent);
            auto fromB = std::move(b.platform.sent);
            a.platform.sent.clear();
            b.platform.sent.clear();
            for (auto& d : fromA)
                b.instance->ReceiveDatagram(d.data(), static_cast<uint32_t>(d.size()), addressA, b.platform.interfaceId);
            for (auto& d : fromB)
                a.instance->ReceiveDatagram(d.data(), static_cast<uint32_t>(d.size()), addressB, a.platform.interfaceId);
        }
    }
    // Opens a session from a to b; the responder's session, or null.
    RtmfpSession* Open()
    {
        std::vector<uint8_t> epd = b.PeerIdOption();
        const RtmfpAddress* list[] = {&addressB};
        initiator = a.instance->OpenSession(epd.data(), static_cast<uint32_t>(epd.size()), list, 1, 500);
        for (int i = 0; i < 200 && (initiator->GetState() != RtmfpSession::kOpen || b.listener.opened.empty()); ++i)
            Exchange();
        return b.listener.opened.empty() ? nullptr : b.listener.opened.back();
    }
    // b's session, unless it was told closed: the listener holds no reference, so a session an
    // earlier packet closed is gone.
    RtmfpSession* Responder() const
    {
        if (b.listener.opened.empty()) return nullptr;
        RtmfpSession* s = b.listener.opened.back();
        const std::vector<RtmfpSession*>& gone = b.listener.closed;
        return std::find(gone.begin(), gone.end(), s) == gone.end() ? s : nullptr;
    }
    // A packet of a's session carrying `chunks`, handed to b as it would arrive; with `toA`, one
    // of b's session handed to a. `mode` (when not 0) replaces the sender's own packet mode and
    // `source` the address the packet seems to come from.
    void Inject(const std::vector<uint8_t>& chunks, bool toA = false, uint8_t mode = 0,
                const RtmfpAddress* source = nullptr)
    {
        RtmfpSession* from = toA ? Responder() : initiator;
        Endpoint& sender = toA ? b : a;
        if (!from) return;
        Endpoint& receiver = toA ? a : b;
        if (!mode) mode = toA ? kRtmfpModeResponder : kRtmfpModeInitiator;
        std::vector<uint8_t> plain = {static_cast<uint8_t>(kRtmfpFlagTimestamp | mode), 0, 1};
        plain.insert(plain.end(), chunks.begin(), chunks.end());
        plain.resize(plain.size() + 16);
        std::vector<uint8_t> datagram(plain.size() + 4 + 64, 0);
        uint32_t length = 0;
        if (!sender.adapter->EncryptPacket(from->Crypto(), plain.data(), static_cast<uint32_t>(plain.size() - 16),
                                           datagram.data() + 4, &length))
            return;
        datagram.resize(length + 4);
        uint32_t id = from->FarId();
        for (int i = 0; i < 4; ++i)
            datagram[i] = static_cast<uint8_t>(id >> (8 * i)) ^ datagram[4 + i] ^ (length + 4 > 8u + i ? datagram[8 + i] : 0);
        receiver.instance->ReceiveDatagram(datagram.data(), static_cast<uint32_t>(datagram.size()),
                                           source ? *source : toA ? addressB : addressA,
                                           receiver.platform.interfaceId);
    }
};

} // namespace rtmfptest
