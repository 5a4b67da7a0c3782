/*
 * Runs an RTMFP connection on its own thread and passes messages between that thread and the
 * NetConnection. Outgoing messages wait in outgoing_ until the network loop pulls them through
 * SendQueuedMessage; what the loop reports is queued by Post or QueueGroupEvent, then fetched with
 * TakeEvents or TakeGroupEvents after wake_ has been called. One mutex, lock_, guards the queues
 * and closing_. It is released before wake_ or Kick is called, so the code they reach can take it
 * again.
 */
#include "kestrel/net/rtmp/RtmfpConnectionIO.h"

#include <condition_variable>
#include <utility>

#include "host/NetworkInterfaces.h"
#include "kestrel/net/IPAddress.h"
#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

RtmfpConnectionIO::RtmfpConnectionIO(std::function<void()> wake, ChunkScheduler* scheduler)
    : wake_(std::move(wake)), scheduler_(scheduler)
{
}

// A std::thread destroyed while still joinable ends the process, so the destructor must go through
// Close and its join.
RtmfpConnectionIO::~RtmfpConnectionIO() { Close(); }

bool RtmfpConnectionIO::Start(const std::string& host, uint16_t port, const std::string& url, uint32_t timeBase)
{
    // A thread that has run to its end stays joinable until Close joins it, so a second Start is
    // refused until then.
    if (thread_.joinable()) return false;
    connection_.SetTimeBase(timeBase);
    // The thread holds its own reference to this signal and never reads started_, which is
    // assigned only after the thread may already be running.
    auto started = std::make_shared<TThreadWait>(nullptr);
    thread_ = std::thread([this, host, port, url, started] {
        const bool connected = connection_.Connect(host, port, url);
        // Close waits for this: a close that came while Connect ran has a loop to stop now.
        started->Signal();
        if (!connected) {
            Post({NetConnectionIO::Event::kFault, nullptr, "the RTMFP connection could not be opened", {}});
            return;
        }
        if (connection_.Run() < 0)
            Post({NetConnectionIO::Event::kFault, nullptr, "the RTMFP connection's network wait failed", {}});
    });
    started_ = started;
    return true;
}

// Must not run on the network thread, and so not from wake_, because it joins that thread.
void RtmfpConnectionIO::Close()
{
    if (!thread_.joinable()) return;
    {
        // The lock covers just the flag. Holding it through the join would deadlock with a network
        // thread waiting for lock_ in Post or SendQueuedMessage.
        std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
    }
    if (started_) started_->Wait(TThreadWait::kForever);
    connection_.RequestClose();
    thread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    events_.clear();
    outgoing_.clear();
    pending_.clear();
}

// Once closing_ is set the event is dropped and wake_ is not called.
void RtmfpConnectionIO::Post(NetConnectionIO::Event event)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closing_) return;
        events_.push_back(std::move(event));
    }
    if (wake_) wake_();
}

std::deque<NetConnectionIO::Event> RtmfpConnectionIO::TakeEvents()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::deque<NetConnectionIO::Event> out;
    out.swap(events_);
    return out;
}

void RtmfpConnectionIO::Send(std::unique_ptr<RtmpMessage> message)
{
    if (!message) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closing_) return;
        outgoing_.push_back(std::move(message));
    }
    connection_.Kick();
}

void RtmfpConnectionIO::CloseStream(uint32_t streamId) { connection_.ClosePeerStream(streamId); }

void RtmfpConnectionIO::AddPendingSubscriber(const std::shared_ptr<RtmfpPendingSubscriber>& entry)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closing_) return;
        // Stored before the event is posted, so whoever handles kPeerSubscriber finds the entry.
        // Adding at the front keeps the newest first.
        pending_.push_front(entry);
    }
    Post({NetConnectionIO::Event::kPeerSubscriber, nullptr, {}, {}});
}

void RtmfpConnectionIO::RemovePendingSubscriber(const RtmfpPendingSubscriber* entry)
{
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->get() == entry) {
            pending_.erase(it);
            return;
        }
}

std::vector<std::shared_ptr<RtmfpPendingSubscriber>> RtmfpConnectionIO::PendingSubscribers()
{
    std::lock_guard<std::mutex> hold(lock_);
    return {pending_.begin(), pending_.end()};
}

void RtmfpConnectionIO::OnConnected()
{
    if (connection_.GetState() == RtmfpConnection::kRunning && connection_.HasOpenSession()) connection_.OnConnected();
}

void RtmfpConnectionIO::PostStatus(const std::string& code, const std::string& level)
{
    Post({NetConnectionIO::Event::kStatus, nullptr, code, level});
}

void RtmfpConnectionIO::QueueEvent(int32_t kind)
{
    if (kind == RtmfpConnection::kSendPeerInfoEvent) Post({NetConnectionIO::Event::kSendPeerInfo, nullptr, {}, {}});
}

void RtmfpConnectionIO::QueueGroupEvent(RtmfpGroupEvent event)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closing_) return;
        groupEvents_.push_back(std::move(event));
    }
    if (wake_) wake_();
}

void RtmfpConnectionIO::ForgetGroupTarget(void* target)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Queued events stay in place and only lose their target; a batch already taken by
    // TakeGroupEvents is not reached.
    for (RtmfpGroupEvent& event : groupEvents_)
        if (event.target == target) event.target = nullptr;
}

std::deque<RtmfpGroupEvent> RtmfpConnectionIO::TakeGroupEvents()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::deque<RtmfpGroupEvent> taken;
    taken.swap(groupEvents_);
    return taken;
}

// Sends at most one message per call. The NetConnection's own messages go first; the scheduler is
// asked only when outgoing_ is empty, and without lock_ held.
bool RtmfpConnectionIO::SendQueuedMessage()
{
    std::unique_ptr<RtmpMessage> next;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!outgoing_.empty()) {
            next = std::move(outgoing_.front());
            outgoing_.pop_front();
        }
    }
    // Then the streams' channels, each message once its flow takes it.
    if (!next && scheduler_)
        next = scheduler_->TakeMessage([this](const RtmpMessage& m) { return connection_.CanSend(m); });
    if (!next) return false;
    // A message no flow carries is dropped all the same.
    const bool sent = connection_.SendMessage(*next);
    // Wakes the loop again even when the send failed, so that the messages behind this one get
    // their turn.
    connection_.Kick();
    return sent;
}

void RtmfpConnectionIO::ProcessIncoming(std::unique_ptr<RtmpMessage> message)
{
    Post({NetConnectionIO::Event::kMessage, std::move(message), {}, {}});
}

void RtmfpConnectionIO::MarkClosed() { Post({NetConnectionIO::Event::kClosed, nullptr, {}, {}}); }

std::vector<std::string> RtmfpConnectionIO::PeerInfoAddresses(const NetworkInterfaces& interfaces) const
{
    std::vector<std::string> out;
    for (int32_t kind : {RtmfpConnection::kIPv4, RtmfpConnection::kIPv6}) {
        // A family without a socket, or whose addresses cannot be listed, is left out without
        // affecting the other.
        const PlatformUdpSocket* socket = connection_.Socket(kind);
        std::vector<SocketAddress> addresses;
        if (!socket || !interfaces.GetLocalInterfaceAddresses(
                           *socket, kind == RtmfpConnection::kIPv4 ? kSocketFamilyIPv4 : kSocketFamilyIPv6, addresses))
            continue;
        for (const SocketAddress& a : addresses) {
            IPAddress ip;
            if (!ip.FromSocketAddress(a) || ip.IsLoopback() || ip.IsLinkLocal()) continue;
            RtmfpAddress record;
            char text[RtmfpAddress::kMaxTextLength];
            if (!record.FromSystem(a.Sockaddr(), static_cast<uint32_t>(a.Length())) || !record.ToText(text, false))
                continue;
            out.emplace_back(text);
        }
    }
    // Last, the relayed address, where peers that cannot reach this machine still can.
    const std::string relayed = connection_.RelayedAddress();
    if (!relayed.empty()) out.push_back(relayed);
    return out;
}
