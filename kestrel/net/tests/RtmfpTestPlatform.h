#pragma once
// A host for RTMFP instances in tests: real UDP sockets on loopback (port 0), the monotonic
// clock, work items performed on the next pump, and an optional filter that drops datagrams.
#include <chrono>
#include <thread>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/PlatformSocket.h"
#include "host/SocketAddress.h"
#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpHost.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"

namespace rtmfptest {

struct NoMetadata : RtmfpMetadataCodec {
    bool Encode(const void*, RtmfpBuffer&) override { return true; }
    void* Decode(const uint8_t*, uint32_t) override { return nullptr; }
};

struct RecordingListener : RtmfpListener {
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

    int32_t interfaceId = 1;
    uint64_t offset = 0;
    std::function<bool(const uint8_t*, uint32_t)> drop;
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
    explicit Endpoint(bool withSocket = true)
        : adapter(new RtmfpCryptoAdapter(false, nullptr, nullptr)), platform(withSocket),
          instance(RtmfpInstance::Create(&platform, &listener, adapter, &codec))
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
    NoMetadata codec;
    RtmfpInstance* instance;
};

// Pumps the endpoints until the condition holds or the (generous) limit passes.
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

} // namespace rtmfptest
