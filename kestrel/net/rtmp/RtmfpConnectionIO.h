#pragma once
// The NetConnection's I/O object for the RTMFP transport: it owns the RtmfpConnection and the
// connect thread its network loop runs on, keeps the outgoing message queue that loop pulls
// from, and turns what the loop reports into the same events the RTMP I/O object gives the
// NetConnection's event pass (messages, faults, the close), plus statuses and the request to
// send setPeerInfo.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/TThreadWait.h"
#include "kestrel/net/rtmp/NetConnectionIO.h"
#include "kestrel/net/rtmp/RtmfpConnection.h"

class NetworkInterfaces;

class RtmfpConnectionIO final : private RtmfpConnectionHost {
public:
    // wake is called (on the network thread) when events are waiting; the scheduler's
    // channels (the NetConnection's streams) are drained into the connection's flows.
    RtmfpConnectionIO(std::function<void()> wake, ChunkScheduler* scheduler = nullptr);
    ~RtmfpConnectionIO();
    RtmfpConnectionIO(const RtmfpConnectionIO&) = delete;
    RtmfpConnectionIO& operator=(const RtmfpConnectionIO&) = delete;

    // Starts the connect thread; false when it cannot start. The NetConnection's own messages
    // are stamped from timeBase (its clock now) on.
    bool Start(const std::string& host, uint16_t port, const std::string& url, uint32_t timeBase = 0);
    // Before Start: the TURN relay the connection keeps an address on.
    void SetRelay(const RtmfpRelaySettings& relay, const std::string& version) { connection_.SetRelay(relay, version); }
    // Ends the connection and its thread; no event is added after it returns.
    void Close();
    // Queues a message for the server flow (the NetConnection's own messages).
    void Send(std::unique_ptr<RtmpMessage> message);
    std::deque<NetConnectionIO::Event> TakeEvents();
    // A stream went: its flows are closed (no-op unless running).
    void CloseStream(uint32_t streamId);
    // The NetConnection's connect succeeded.
    void OnConnected();
    // The addresses setPeerInfo tells the server: each open socket's family's machine
    // addresses with that socket's port, loopback and link-local left out, IPv4 first, then
    // the relayed address when the relay has one.
    std::vector<std::string> PeerInfoAddresses(const NetworkInterfaces& interfaces) const;
    bool IsRunning() const { return connection_.GetState() == RtmfpConnection::kRunning; }
    // The far subscribers waiting for the script's answer, newest first (emptied at close).
    std::vector<std::shared_ptr<RtmfpPendingSubscriber>> PendingSubscribers();
    RtmfpConnection& Connection() { return connection_; }
    // The DudAdazus' status events, oldest first, for the class that delivers them (those
    // without a target are for DudAdazus that closed, and are dropped).
    std::deque<RtmfpGroupEvent> TakeGroupEvents();

private:
    void PostStatus(const std::string& code, const std::string& level) override;
    void QueueEvent(int32_t kind) override;
    void QueueGroupEvent(RtmfpGroupEvent event) override;
    void ForgetGroupTarget(void* target) override;
    bool SendQueuedMessage() override;
    void ProcessIncoming(std::unique_ptr<RtmpMessage> message) override;
    void MarkClosed() override;
    void AddPendingSubscriber(const std::shared_ptr<RtmfpPendingSubscriber>& entry) override;
    void RemovePendingSubscriber(const RtmfpPendingSubscriber* entry) override;
    void SignalClosed() override { closed_.Signal(); }
    void WaitClosed() override { closed_.Wait(TThreadWait::kForever); }

    void Post(NetConnectionIO::Event event);

    std::function<void()> wake_;
    ChunkScheduler* scheduler_;
    RtmfpConnection connection_{this};
    std::thread thread_;
    std::shared_ptr<TThreadWait> started_;
    TThreadWait closed_{nullptr};

    std::mutex lock_;
    bool closing_ = false;
    std::deque<NetConnectionIO::Event> events_;
    std::deque<RtmfpGroupEvent> groupEvents_;
    std::deque<std::unique_ptr<RtmpMessage>> outgoing_;
    std::deque<std::shared_ptr<RtmfpPendingSubscriber>> pending_;
};
