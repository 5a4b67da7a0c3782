/*
 * Runs an RTMFP connection on one network thread. Connect opens sockets and the protocol instance,
 * then starts serverless or opens a control flow to the server. Run waits on a chain of sockets
 * and wake pipes, feeds arrivals to the instance, then runs timers and pending output. Other
 * threads reach the flows by PostTask, which queues, or Marshal, which waits for the result.
 * Streams have a send flow per message class, and flowRecords_ stands for the one reference held
 * on each. Closing passes through kClosing until the instance reports its end, after which Run
 * tears everything down.
 */
#include "kestrel/net/rtmp/RtmfpConnection.h"

#include <net/if.h>
#include <netdb.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "host/PlatformTime.h"
#include "host/SocketAddress.h"
#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpFlowMetadata.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFragment.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"
#include "kestrel/net/rtmfp/RtmfpTurnClient.h"
#include "kestrel/net/rtmp/RtmfpDudAdazuListener.h"
#include "kestrel/net/rtmp/RtmfpGroupAdapter.h"
#include "kestrel/net/rtmp/RtmfpGroupLayer.h"
#include "kestrel/net/rtmp/RtmfpPeerName.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace {

// Candidates of each family the server flow may probe.
constexpr int kCandidatesPerFamily = 6;
constexpr uint32_t kShortestPartialLifetime = 1000;
// Framing: type byte and 32-bit time before the body.
constexpr uint32_t kFrameHeader = 5;

uint32_t ReadBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Bounds the keepalive times a server message carries before they reach a session or the instance.
uint32_t Clamp(uint32_t value)
{
    return std::clamp(value, RtmfpConnection::kShortestKeepalive, RtmfpConnection::kLongestKeepalive);
}

// The stream id a flow's metadata carries; false for anything but a stream flow with an id.
bool StreamIdOf(const RtmfpRecvFlow* flow, uint64_t* id, int32_t* streamFlag)
{
    auto* metadata = static_cast<const RtmfpFlowMetadata*>(flow->GetMetadata());
    if (!metadata || metadata->Kind() != RtmfpFlowMetadata::kKindStream || !metadata->Value(id)) return false;
    if (streamFlag) *streamFlag = metadata->StreamFlag();
    return true;
}

// Empty when the session yields no peer identity. OnWritable asks again for the server's as long
// as it has only an empty text.
std::string PeerIdTextOf(const RtmfpSession* session)
{
    RtmfpEndpointDiscriminator identity;
    if (!identity.SetFromSessionPeer(session)) return std::string();
    const char* text = identity.GetPeerIdText();
    return text ? std::string(text) : std::string();
}

// Best effort: an address that does not convert means no datagram, and the caller is not told.
void SendOn(PlatformUdpSocket& socket, const uint8_t* bytes, uint32_t length, const RtmfpAddress& to)
{
    uint8_t system[SocketAddress::kStorageSize];
    const uint32_t n = to.ToSystem(system, sizeof(system));
    SocketAddress address;
    if (!n || !address.SetFromSockaddr(system, static_cast<int32_t>(n))) return;
    socket.SendTo(bytes, static_cast<int32_t>(length), address);
}

// The relay's server "host", "host:port" or "[IPv6]:port"; false when the text names none.
bool SplitRelayServer(const std::string& text, std::string* host, uint16_t* port)
{
    *port = RtmfpTurnClient::kServerPort;
    std::string rest;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        *host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
    } else {
        // "host:5000" has one colon, so the host is "host" and rest is ":5000". Two or more colons
        // without brackets make the whole text the host, with the default port.
        const size_t colon = text.find(':');
        // More than one colon: a bare IPv6 address.
        const bool bareV6 = colon != std::string::npos && text.find(':', colon + 1) != std::string::npos;
        *host = bareV6 || colon == std::string::npos ? text : text.substr(0, colon);
        if (!bareV6 && colon != std::string::npos) rest = text.substr(colon);
    }
    if (!rest.empty()) {
        // The rest begins with a colon on both paths, so dropping one character leaves the port's
        // digits. "host:" leaves none and is refused.
        const std::string digits = rest.substr(1);
        // Checking for digits only, and five at most, keeps std::stoul from throwing. A text such
        // as "99999" passes here and is refused by the range check below.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long n = std::stoul(digits);
        if (n == 0 || n > 65535) return false;
        *port = static_cast<uint16_t>(n);
    }
    return !host->empty();
}

} // namespace

// The connection's TURN listener, with the relay's own UDP socket.
class RtmfpConnection::RelayAdapter final : public RtmfpRefObject, public RtmfpTurnListener {
public:
    // The owner is a plain pointer, not a counted one. The owner's StopRelay closes the client and
    // gives up the adapter during teardown.
    explicit RelayAdapter(RtmfpConnection* owner) : owner_(owner) {}
    void OnAllocated(RtmfpTurnClient*, void*) override { owner_->OnRelayAllocated(); }
    void OnFailed(RtmfpTurnClient*, void*) override { owner_->OnRelayFailed(); }
    void OnReceived(RtmfpTurnClient*, void*, const uint8_t* bytes, uint32_t length, const RtmfpAddress& from) override
    {
        // Relayed payloads arrive as if on a socket of the relay interface.
        if (owner_->instance_) owner_->instance_->ReceiveDatagram(bytes, length, from, owner_->interfaceIds_[2]);
    }
    // What the TURN client itself sends to its server leaves here, on the relay's own socket.
    // Payloads for peers enter the client in SendDatagram.
    void SendToServer(RtmfpTurnClient*, void*, const uint8_t* bytes, uint32_t length, const RtmfpAddress& to) override
    {
        if (socket.IsOpen()) SendOn(socket, bytes, length, to);
    }

    PlatformUdpSocket socket;

private:
    RtmfpConnection* owner_;
};

// What a group stream hears of its group: its multicast stream's messages, delivered as a
// server stream's with the stream's id, and the statuses of what it plays. The handle's context
// is the stream id (network thread).
class RtmfpConnection::StreamGroupListener final : public RtmfpGroupListener {
public:
    explicit StreamGroupListener(RtmfpConnection* owner) : owner_(owner) {}
    // The context is the number itself packed into a pointer by OpenStreamFlowAsync. There is no
    // object behind it, so it must not be dereferenced.
    static uint32_t StreamIdOf(void* context) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)); }

    void StreamMessage(RtmfpGroupHandle*, void* context, const uint8_t* bytes, uint32_t length) override
    {
        if (!bytes || length < kFrameHeader) return;
        // The frame is the one SendMessage builds: a type byte, four bytes of big-endian time,
        // then the body. A frame of 12 bytes has a body of 7, and one of 5 has an empty body.
        const uint32_t bodyLength = length - kFrameHeader;
        auto message = std::make_unique<RtmpMessage>(bodyLength);
        if (bodyLength && message->Capacity() == 0) return;
        message->SetType(bytes[0] & kRtmpTypeMask);
        message->SetTimestamp(ReadBE32(bytes + 1));
        message->SetStreamId(StreamIdOf(context));
        if (bodyLength && !message->Append(bytes + kFrameHeader, bodyLength)) return;
        owner_->host_->ProcessIncoming(std::move(message));
    }
    void StreamReset(RtmfpGroupHandle*, void* context) override
    {
        if (owner_->GetState() == kRunning && owner_->IsConnected())
            owner_->PostStreamStatus(StreamIdOf(context), "NetStream.MulticastStream.Reset", std::string());
    }
    // A stream hears of the name it plays only.
    void PublishNotify(RtmfpGroupHandle* handle, void* context, const char* name) override
    {
        if (Plays(handle, name))
            owner_->PostStreamStatus(StreamIdOf(context), "NetStream.Play.PublishNotify",
                                     std::string(name) + " is now published.");
    }
    void UnpublishNotify(RtmfpGroupHandle* handle, void* context, const char* name) override
    {
        if (Plays(handle, name))
            owner_->PostStreamStatus(StreamIdOf(context), "NetStream.Play.UnpublishNotify",
                                     std::string(name) + " is now unpublished.");
    }

private:
    // True only for a handle that has a stream name, does not publish, and whose name matches byte
    // for byte.
    static bool Plays(const RtmfpGroupHandle* handle, const char* name)
    {
        const RtmfpBuffer* own = handle->StreamName();
        return name && own && !handle->Publisher() && own->Equals(name, static_cast<uint32_t>(std::strlen(name)));
    }
    RtmfpConnection* owner_;
};

// The listeners and this object keep the host as a plain pointer, and teardown from the destructor
// may still call it, so the host must outlive the connection.
RtmfpConnection::RtmfpConnection(RtmfpConnectionHost* host)
    : host_(host), dudAdazuListener_(std::make_unique<RtmfpDudAdazuListener>(
                       [host](RtmfpGroupEvent event) { host->QueueGroupEvent(std::move(event)); },
                       [this] { return GetState() == kRunning && IsConnected(); })),
      streamGroupListener_(std::make_unique<StreamGroupListener>(this))
{
    // The wait set is a linked chain that ends at callPipe_. Multicast sockets are appended behind
    // it, and Run takes a ready index above callPipe_'s for one of them, so a new fixed node has
    // to go in front of callPipe_.
    stop_.next = &ipv4Node_;
    ipv4Node_.next = &ipv6Node_;
    ipv6Node_.next = &relayNode_;
    relayNode_.next = &task_;
    task_.next = &kick_;
    kick_.next = &callPipe_;
    callPipe_.next = nullptr;
}

// Covers a connection whose Run was never entered. After a finished Run the pointers are already
// null and the lists empty.
RtmfpConnection::~RtmfpConnection() { Teardown(); }

uint64_t RtmfpConnection::Clock() { return static_cast<uint64_t>(PlatformGetMilliseconds()); }

// Binds to the wildcard address of the family. A socket that opened but cannot bind is closed
// again, so that IsOpen can stand for "usable" elsewhere.
bool RtmfpConnection::OpenSocket(PlatformUdpSocket& socket, int32_t family)
{
    if (!socket.Open(family)) return false;
    SocketAddress any;
    any.SetAny(family);
    if (!socket.Bind(any)) {
        socket.Close();
        return false;
    }
    return true;
}

bool RtmfpConnection::Connect(const std::string& host, uint16_t port, const std::string& url)
{
    // A repeated call while running reports success and changes nothing, whatever host or URL it
    // names.
    if (state_.load() == kRunning) return true;
    // Only the bare text "rtmfp:", in any letter case, asks for a serverless connection.
    // "rtmfp:/app" already goes to the server branch.
    serverless_ = strcasecmp(url.c_str(), "rtmfp:") == 0;
    hostText_ = host;
    port_ = port;
    // A socket still open from an earlier attempt is used again. A family that cannot be opened
    // leaves its node without a socket and does not fail the connect.
    ipv4Node_.socket = ipv4_.IsOpen() || OpenSocket(ipv4_, kSocketFamilyIPv4) ? &ipv4_ : nullptr;
    ipv6Node_.socket = ipv6_.IsOpen() || OpenSocket(ipv6_, kSocketFamilyIPv6) ? &ipv6_ : nullptr;
    cachedClock_ = Clock();
    if (!instance_) {
        // The crypto adapter, codec and instance outlive a failed attempt and are reused by the
        // next one. Teardown gives them up.
        if (!crypto_) crypto_ = new RtmfpCryptoAdapter(false, nullptr, nullptr);
        if (!codec_) codec_ = new RtmfpMetadataCodec(true);
        instance_ = RtmfpInstance::Create(this, this, crypto_, codec_);
        if (!instance_) return false;
    }
    if (!groupLayer_) {
        groupLayer_ = new RtmfpGroupLayer(instance_, this);
        groupLayer_->SetMulticastSockets(this);
    }
    {
        std::lock_guard<std::mutex> hold(peerIdLock_);
        const char* own = crypto_->GetOwnPeerIdText();
        localPeerId_ = own ? own : "";
    }
    // The array holds IPv4, IPv6 and relay in that order. Run pairs sendPending_ with it by the
    // same index, so the two orders must stay alike.
    interfaceIds_[0] = instance_->AddInterface(kIPv4);
    interfaceIds_[1] = instance_->AddInterface(kIPv6);
    // The relay is optional: StartRelay reports nothing back, and a relay that cannot start does
    // not stop the connect.
    if (!relaySettings_.server.empty() && !turn_) StartRelay();
    instance_->SetRetransmitLimit(kRetransmitLimit);
    instance_->SetKeepaliveInterval(kKeepaliveInterval);
    if (serverless_) {
        hasOpenSession_ = true;
        connected_ = true;
        // Running before the success is told, so that what the script does on hearing it
        // reaches the loop (which starts as soon as this returns).
        state_ = kRunning;
        host_->QueueEvent(kSendPeerInfoEvent);
        // A serverless connection has no server to introduce peers.
        groupLayer_->SetServerReplyFlow(nullptr);
        host_->PostStatus("NetConnection.Connect.Success", "status");
    } else if (!OpenServerFlow(url)) {
        return false;
    }
    state_ = kRunning;
    return true;
}

// True means only that the control flow exists and is trying its candidates. connected_ is set
// later, by OnConnected.
bool RtmfpConnection::OpenServerFlow(const std::string& url)
{
    if (url.empty()) return false;
    RtmfpEndpointDiscriminator discriminator;
    RtmfpBuffer encoded;
    // The URL travels inside the encoded endpoint discriminator, as ancillary data, and the
    // resolved addresses only say where to try.
    if (!discriminator.SetAncillaryData(reinterpret_cast<const uint8_t*>(url.data()), static_cast<uint32_t>(url.size())) ||
        !discriminator.Encode(encoded))
        return false;
    addrinfo* list = nullptr;
    if (PlatformGetAddrInfo(hostText_.c_str(), port_, 0, &list, false) != 0) return false;
    std::vector<RtmfpAddress> candidates;
    int counts[2] = {};
    for (addrinfo* entry = list; entry; entry = entry->ai_next) {
        RtmfpAddress address;
        if (!entry->ai_addr || !address.FromSystem(entry->ai_addr, static_cast<uint32_t>(entry->ai_addrlen))) continue;
        int& count = counts[address.Family() == RtmfpAddress::kFamilyIPv6 ? 1 : 0];
        // Each family has its own count, so many addresses of one cannot crowd out the other.
        // Eight IPv4 and one IPv6 address leave six and one, in the resolver's order.
        if (count == kCandidatesPerFamily) continue;
        ++count;
        candidates.push_back(address);
    }
    PlatformFreeAddrInfo(list);
    if (candidates.empty()) return false;
    // The pointers are taken only once candidates has stopped growing, since a push_back could
    // move the addresses they point to.
    std::vector<const RtmfpAddress*> pointers;
    for (const RtmfpAddress& a : candidates) pointers.push_back(&a);

    RtmfpFlowMetadata* metadata = RtmfpFlowMetadata::MakeStreamMetadata(0, 0);
    RtmfpSendFlow* flow = instance_->OpenFlowToEndpoint(pointers.data(), static_cast<int32_t>(pointers.size()), 0,
                                                        encoded.Data(), encoded.Length(), metadata,
                                                        ClassBufferLimit(2), kCommandPriority, nullptr);
    RtmfpRefObject::Release(metadata);
    if (!flow) return false;
    // No context: the NetConnection's own control stream.
    flow->SetUserData(nullptr);
    // Asks for a writable callback, through which OnWritable starts the host's queue once the flow
    // can send.
    flow->RequestWritable();
    serverFlow_ = flow;
    // The record takes over the reference that opening the flow gave. serverFlow_ is a second,
    // uncounted pointer to the same flow, so it is only ever cleared, not released.
    flowRecords_.push_back(flow);
    return true;
}

int32_t RtmfpConnection::Run()
{
    // Only a connection Connect set running has a loop to run (and a way to stop it).
    if (!instance_ || state_.load() != kRunning) return -1;
    while (state_.load() != kClosed) {
        const uint32_t timeout = sendPending_[0] || sendPending_[1] ? 0 : instance_->TimeUntilNextTimer(false);
        bool failed = false;
        const int32_t ready = PlatformWaitReadable(&stop_, timeout, &failed);
        // The clock is read once after the wait, so the time cached for this pass does not include
        // the sleep as an error.
        cachedClock_ = Clock();
        if (failed) {
            BeginClose();
            result_ = -1;
            // The pipes can no longer be trusted to wake the loop: what is queued runs now, so
            // that the shutdown still reaches its end.
            RunTask();
        } else if (ready == stop_.index) {
            // The stop pipe only begins the shutdown. The loop goes on serving sockets and timers
            // until Closed sets kClosed, so the sessions can finish their closing exchange.
            BeginClose();
        } else if (ready == task_.index) {
            // One task per wake, matching Enqueue, which wakes the pipe once for each task it
            // adds.
            RunTask();
        } else if (ready == ipv4Node_.index) {
            Receive(ipv4_, interfaceIds_[0]);
        } else if (ready == ipv6Node_.index) {
            Receive(ipv6_, interfaceIds_[1]);
        } else if (ready == relayNode_.index) {
            ReceiveRelay();
        } else if (ready == kick_.index) {
            Drain();
        } else if (ready > callPipe_.index) {
            ReceiveMulticast(ready);
        } else if (ready == callPipe_.index) {
            // The call is moved out under the lock and run without it. Signal comes last because
            // the caller in Marshal is waiting, and the call may write to that caller's local
            // variables through references.
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> hold(callLock_);
                call = std::move(call_);
                call_ = nullptr;
            }
            if (call) call();
            completion_.Signal();
        }
        // Timers and output are served on every pass, whichever source woke the loop, because the
        // handlers above can make either due.
        instance_->RunTimers();
        // ServiceInterface's result becomes the new flag, so an interface with more to send is
        // served again on the next pass.
        for (int i = 0; i < 3; ++i)
            if (sendPending_[i]) sendPending_[i] = instance_->ServiceInterface(interfaceIds_[i]);
    }
    // The final cleanup runs on the network thread, where the flows were used, before the result
    // is handed back.
    Teardown();
    return result_;
}

// Reads a single datagram for each time the socket is found ready. A failed read or a sender
// address that cannot be converted drops it.
void RtmfpConnection::Receive(PlatformUdpSocket& socket, int32_t interfaceId)
{
    uint8_t buffer[kLargestDatagram];
    SocketAddress from;
    const int32_t n = socket.RecvFrom(buffer, sizeof(buffer), from);
    if (n < 0) return;
    RtmfpAddress sender;
    if (!sender.FromSystem(from.Sockaddr(), static_cast<uint32_t>(from.Length()))) return;
    instance_->ReceiveDatagram(buffer, static_cast<uint32_t>(n), sender, interfaceId);
}

void RtmfpConnection::Enqueue(Task task)
{
    {
        std::lock_guard<std::mutex> hold(taskLock_);
        tasks_.push_back(std::move(task));
    }
    // The wake comes after the push, so a loop that answers it at once finds the task in the
    // queue.
    task_.Wake();
}

void RtmfpConnection::RunTask()
{
    Task task;
    {
        std::lock_guard<std::mutex> hold(taskLock_);
        // The queue can be empty on a wake, since the failed-wait branch runs tasks without taking
        // their bytes out of the pipe.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    // The task runs without taskLock_ held, so it may post further tasks, as RestartRelay's does
    // through PostRelayRefresh.
    if (task.callback) task.callback();
    else if (instance_) instance_->PerformWork(task.workKind, task.work);
    // Gives back the reference PostWork took on the record.
    RtmfpRefObject::Release(task.work);
}

void RtmfpConnection::PostTask(std::function<void()> task)
{
    Task t;
    t.callback = std::move(task);
    Enqueue(std::move(t));
}

void RtmfpConnection::PostWork(int32_t kind, RtmfpRefObject* record, uintptr_t)
{
    Task t;
    t.workKind = kind;
    // The record is held until RunTask has performed the work. Teardown gives the reference back
    // for a task that never ran.
    RtmfpRefObject::RetainIfNotNull(record);
    t.work = record;
    Enqueue(std::move(t));
}

void RtmfpConnection::RequestSend(int32_t interfaceKind)
{
    // Only marks the interface; Run does the sending. The kind less one is the index, and a kind
    // outside the range is ignored.
    if (interfaceKind >= kIPv4 && interfaceKind <= kRelay) sendPending_[interfaceKind - 1] = true;
}

void RtmfpConnection::SendDatagram(const uint8_t* bytes, uint32_t length, const RtmfpAddress& to, int32_t interfaceKind)
{
    const int32_t state = state_.load();
    // Sending stays allowed while closing, so that the instance's last packets of the shutdown
    // still leave.
    if (state != kRunning && state != kClosing) return;
    PlatformUdpSocket* socket = nullptr;
    // The interface and the address must be of the same family; otherwise no socket is chosen and
    // the datagram is dropped.
    if (interfaceKind == kIPv4 && to.Family() == RtmfpAddress::kFamilyIPv4) socket = &ipv4_;
    else if (interfaceKind == kIPv6 && to.Family() == RtmfpAddress::kFamilyIPv6) socket = &ipv6_;
    if (interfaceKind == kRelay) {
        // The TURN client carries the payload to its server and sends through
        // RelayAdapter::SendToServer, not on the IPv4 or IPv6 socket.
        if (turn_ && relayAdapter_ && relayAdapter_->socket.IsOpen()) turn_->SendTo(bytes, length, to);
        return;
    }
    if (socket && socket->IsOpen()) SendOn(*socket, bytes, length, to);
}

void RtmfpConnection::Closed(int32_t, RtmfpRefObject*, uintptr_t)
{
    // Only the end of a shutdown that BeginClose started counts. Setting kClosed ends Run's loop,
    // and the signal is the counterpart of WaitClosed in RequestClose.
    if (state_.load() != kClosing) return;
    state_ = kClosed;
    host_->SignalClosed();
}

// Blocks until the loop has closed the connection, so it must be called from a thread other than
// the network thread, which has to do that work.
void RtmfpConnection::RequestClose()
{
    if (state_.load() != kRunning) return;
    // Without a wake the loop would not learn of the request, so there is nothing to wait for.
    if (!stop_.Wake()) return;
    {
        std::lock_guard<std::mutex> hold(peerIdLock_);
        localPeerId_.clear();
    }
    host_->WaitClosed();
}

void RtmfpConnection::Kick()
{
    // Before any session is open no flow can carry the queue, so the wake is left out. The first
    // writable callback starts the queue then.
    if (hasOpenSession_.load()) kick_.Wake();
}

void RtmfpConnection::OnConnected()
{
    connected_ = true;
    host_->QueueEvent(kSendPeerInfoEvent);
    // The reply flow belongs to the network thread; the hand-over runs there.
    PostTask([this] {
        // The member is read when the task runs, not when it is posted, so a reply flow accepted
        // in between is the one handed over.
        if (groupLayer_) groupLayer_->SetServerReplyFlow(serverReplyFlow_);
    });
}


void RtmfpConnection::PingSessions()
{
    Marshal([this] { instance_->PingOpenSessions(); });
}

// Runs the call on the network thread and returns once it is done, so callers may capture their
// locals by reference. Outside kRunning the call is skipped without notice, which is why callers
// give their results a default first. It must not be used on the network thread, which would wait
// for itself.
void RtmfpConnection::Marshal(const std::function<void()>& call)
{
    {
        std::lock_guard<std::mutex> hold(callLock_);
        // loopDone_ is tested under the lock that Teardown sets it under, so a call is either
        // stored in time for Teardown to see it or not stored at all.
        if (state_.load() != kRunning || loopDone_) return;
        call_ = call;
        if (!callPipe_.Wake()) {
            call_ = nullptr;
            return;
        }
    }
    completion_.Wait(TThreadWait::kForever);
}

void RtmfpConnection::BeginClose()
{
    const int32_t state = state_.load();
    // Repeated calls do nothing. A wait that keeps failing comes here on every pass, and the
    // instance must be shut down just once.
    if (state == kClosing || state == kClosed) return;
    state_ = kClosing;
    // Far subscribers nobody answered can no longer be: they go before the sessions close.
    DropAllPending();
    if (instance_) instance_->Shutdown();
}

// Gives back what the stream holds: its group handle, sync object, receiving flows and send flows.
// The entry itself stays in streams_ for the caller to erase.
void RtmfpConnection::ReleaseStream(StreamFlows& stream)
{
    if (RtmfpGroupHandle* group = stream.group) {
        // The pointer is cleared before Close, so anything that runs during it finds the stream
        // without a group.
        stream.group = nullptr;
        group->Close();
        group->Release();
    }
    RtmfpRefObject::Release(stream.sync);
    stream.sync = nullptr;
    for (RtmfpRecvFlow* flow : stream.receiving) {
        flow->Close();
        flow->Release();
    }
    stream.receiving.clear();
    // mainFlow points at one of the receiving flows just released and has no reference of its own.
    stream.mainFlow = nullptr;
    for (MessageStream& ms : stream.classes) {
        if (!ms.flow) continue;
        // The class slot and the flow record share a single reference. The record goes first, so
        // that neither CloseFlows nor OnException releases the flow a second time.
        DropFlowRecord(ms.flow);
        ms.flow->Close();
        ms.flow->Release();
        ms.flow = nullptr;
    }
}

void RtmfpConnection::CloseStreamFlows(uint32_t streamId)
{
    auto it = streams_.find(streamId);
    if (it == streams_.end()) return;
    ReleaseStream(it->second);
    // bound marks a stream that peerStreamCount_ includes. CloseIfEmpty clears it when it has
    // already counted the stream down.
    if (it->second.bound) --peerStreamCount_;
    // The flows carry pointers into this entry as their context, so it is erased only after
    // ReleaseStream has closed them.
    streams_.erase(it);
}

// Removes the record without releasing the flow; the caller still has that reference to give back.
void RtmfpConnection::DropFlowRecord(RtmfpSendFlow* flow)
{
    auto record = std::find(flowRecords_.begin(), flowRecords_.end(), flow);
    if (record != flowRecords_.end()) flowRecords_.erase(record);
}

void RtmfpConnection::CloseFlows()
{
    // Streams go first and take their own flows out of flowRecords_. What is left, such as the
    // control flow, is closed below.
    for (auto& [id, stream] : streams_) ReleaseStream(stream);
    streams_.clear();
    // The list is moved aside before the closing starts. Should a Close lead to OnException, it
    // finds no record and leaves the release to this loop.
    auto records = std::move(flowRecords_);
    flowRecords_.clear();
    serverFlow_ = nullptr;
    for (RtmfpSendFlow* flow : records) {
        flow->Close();
        flow->Release();
    }
    RtmfpRefObject::Release(serverReplyFlow_);
    serverReplyFlow_ = nullptr;
    DropAllPending();
}

void RtmfpConnection::DropAllPending()
{
    // Moved aside like the flow records, so the walk does not depend on what the host does when an
    // entry is removed.
    auto entries = std::move(pending_);
    pending_.clear();
    for (const auto& entry : entries) {
        host_->RemovePendingSubscriber(entry.get());
        RtmfpRefObject::Release(entry->flow);
        // The entry is shared and may outlive this list. A later BindPeerSubscriber sees the null
        // flow and binds nothing.
        entry->flow = nullptr;
    }
}

void RtmfpConnection::Teardown()
{
    {
        // A call that got its byte in after the loop's last pass would wait for ever.
        std::lock_guard<std::mutex> hold(callLock_);
        loopDone_ = true;
        if (call_) {
            call_ = nullptr;
            completion_.Signal();
        }
    }
    CloseFlows();
    // Tasks still queued are not run. They are swapped out under the lock, and only the references
    // their records hold are given back.
    std::deque<Task> left;
    {
        std::lock_guard<std::mutex> hold(taskLock_);
        left.swap(tasks_);
    }
    for (Task& task : left) RtmfpRefObject::Release(task.work);
    // Sockets, relay and group layer are stopped while the instance still exists, since the relay
    // client, its timer and the group layer were all made with it.
    CloseMulticastSockets();
    StopRelay();
    if (groupLayer_) groupLayer_->Stop();
    RtmfpRefObject::Release(instance_);
    instance_ = nullptr;
    RtmfpRefObject::Release(groupLayer_);
    groupLayer_ = nullptr;
    RtmfpRefObject::Release(codec_);
    codec_ = nullptr;
    RtmfpRefObject::Release(crypto_);
    crypto_ = nullptr;
}

void RtmfpConnection::Drain()
{
    bool anyWritable = false;
    // Sending can open or close flows and so change flowRecords_. The walk uses a copy and holds a
    // reference on each flow, so that none is destroyed before its turn.
    std::vector<RtmfpSendFlow*> flows(flowRecords_.begin(), flowRecords_.end());
    for (RtmfpSendFlow* flow : flows) RtmfpRefObject::Retain(flow);
    for (RtmfpSendFlow* flow : flows) {
        if (!flow->IsWritable()) continue;
        anyWritable = true;
        // Repeats until the host has no more to send or the flow stops being writable.
        while (OnWritable(flow, flow->UserData()) && flow->IsWritable()) {
        }
    }
    for (RtmfpSendFlow* flow : flows) flow->Release();
    // A serverless connection may have no flow at all to become writable, yet a message for a
    // group needs none. One turn of the queue is given here instead.
    if (!anyWritable && serverless_) host_->SendQueuedMessage();
}

bool RtmfpConnection::OnWritable(RtmfpSendFlow* flow, void* context)
{
    hasOpenSession_ = true;
    if (flow == serverFlow_) {
        // The server's identity comes from the flow's session, so it is taken here, when the flow
        // is able to send. FarId reads it under the same lock.
        std::lock_guard<std::mutex> hold(identityLock_);
        if (serverIdentity_.empty()) serverIdentity_ = PeerIdTextOf(flow->Session());
    }
    if (!context) {
        // A flow without context is the control flow. Its session gets the keepalive and
        // retransmit limit meant for the server, which differ from the instance's own.
        flow->SetSessionKeepalive(serverKeepalive_);
        flow->SetSessionRetransmitLimit(kServerRetransmitLimit);
    } else if (StreamFlows* stream = static_cast<MessageStream*>(context)->owner; stream->nearNonce.empty()) {
        // The nonces are kept as text on the stream, so StreamNonces can still answer after the
        // flow that supplied them has gone.
        stream->nearNonce = SessionNonceText(flow->Session(), crypto_, true);
        stream->farNonce = SessionNonceText(flow->Session(), crypto_, false);
    }
    // True means the host sent something and may have more, which keeps the loop in Drain going.
    return host_->SendQueuedMessage();
}

// Clears the uncounted pointer and the identity that came with it. The flow's reference is
// released by OnException, the caller.
void RtmfpConnection::ForgetServerFlow()
{
    serverFlow_ = nullptr;
    {
        std::lock_guard<std::mutex> hold(identityLock_);
        serverIdentity_.clear();
    }
    host_->MarkClosed();
}

void RtmfpConnection::OnException(RtmfpSendFlow* flow, void* context, uint64_t)
{
    auto record = std::find(flowRecords_.begin(), flowRecords_.end(), flow);
    // A flow this side has already closed has no record left, and its reference is gone with it,
    // so there is nothing to undo.
    if (record == flowRecords_.end()) return;
    flowRecords_.erase(record);
    if (auto* ms = static_cast<MessageStream*>(context)) {
        ms->flow = nullptr;
        // Without its data flow a stream has nothing left to say.
        if (ms->messageClass == 2) {
            // Here the audio, video and remaining flows of the stream are closed along with the
            // lost data flow, each giving up its record before its reference.
            for (MessageStream& other : ms->owner->classes) {
                if (!other.flow) continue;
                DropFlowRecord(other.flow);
                other.flow->Close();
                other.flow->Release();
                other.flow = nullptr;
            }
        }
        CloseIfEmpty(*ms->owner);
    } else if (flow == serverFlow_) {
        ForgetServerFlow();
    }
    // This is the reference the erased record stood for. It is given back last, after the
    // comparisons and cleanup above.
    flow->Release();
}

void RtmfpConnection::OnNewFlow(RtmfpRecvFlow* flow)
{
    uint64_t streamId = 0;
    int32_t streamFlag = 0;
    if (!StreamIdOf(flow, &streamId, &streamFlag)) return;
    // The associated flow is the one of this end's send flows that the far side says it answers.
    // None means that the far side opened the stream by itself.
    RtmfpSendFlow* associated = flow->AssociatedFlow();
    if (!associated) {
        // A far peer that wants to play what this end publishes to peers: its flow holds what
        // it sends until the script takes it or turns it down.
        auto entry = std::make_shared<RtmfpPendingSubscriber>();
        entry->streamId = static_cast<uint32_t>(streamId);
        entry->flow = RtmfpRefObject::Retain(flow);
        // The identity is stored as text at once, so it can be read from the entry without going
        // back to the flow.
        entry->peerId = PeerIdTextOf(flow->Session());
        flow->Accept(kFlowCapacity, nullptr, RtmfpRecvFlow::kPaused);
        pending_.insert(pending_.begin(), entry);
        host_->AddPendingSubscriber(entry);
        return;
    }
    // Answers only to this connection's own flows.
    if (std::find(flowRecords_.begin(), flowRecords_.end(), associated) == flowRecords_.end()) return;
    auto* ms = static_cast<MessageStream*>(associated->UserData());
    if (ms) {
        // The stream's reference on the flow, given back by OnFlowFinished or ReleaseStream,
        // whichever comes first.
        ms->owner->receiving.push_back(RtmfpRefObject::Retain(flow));
    } else if (associated == serverFlow_ && streamId == 0 && !serverReplyFlow_) {
        // The first answer to the control flow on stream 0 is kept. OpenPeerFlow uses it to open
        // server streams on the same session.
        serverReplyFlow_ = RtmfpRefObject::Retain(flow);
    }
    // The receiving flow gets the same context as the send flow it answers, null for the control
    // flow. The stream flag picks delivery as messages complete; without it they come in order.
    flow->Accept(kFlowCapacity, ms, streamFlag ? RtmfpRecvFlow::kAsComplete : RtmfpRecvFlow::kInOrder);
}

void RtmfpConnection::OnMessage(RtmfpRecvFlow* flow, void* context, const uint8_t* bytes, uint32_t length, uint64_t,
                                uint32_t)
{
    uint64_t streamId = 0;
    if (length < kFrameHeader || !StreamIdOf(flow, &streamId, nullptr)) return;
    auto* ms = static_cast<MessageStream*>(context);
    if (ms) {
        // A stream's own number replaces the one in the metadata, because a far peer numbers its
        // streams by itself. If the peer's flow says 1 and it is bound to stream 4 here, the host
        // hears of stream 4.
        streamId = ms->owner->streamId;
        if (streamId == 0) return;
    }
    const uint8_t type = bytes[0] & kRtmpTypeMask;
    const uint8_t* body = bytes + kFrameHeader;
    const uint32_t bodyLength = length - kFrameHeader;
    // Keepalive and flow sync events are used up here. Any other user control event goes on to the
    // host as a message.
    if (type == kRtmpUserControl && bodyLength >= 2 && body[0] == 0) {
        const uint16_t event = static_cast<uint16_t>(body[0] << 8 | body[1]);
        if (event == kUserControlKeepalive) {
            // Taken from flows without a stream context only. The body needs ten bytes: two for
            // the event, then two 32-bit times at offsets 2 and 6.
            if (!context && bodyLength > 9) {
                // The first time applies to the server's session and is remembered for OnWritable
                // to set again. The second becomes the instance's interval.
                serverKeepalive_ = Clamp(ReadBE32(body + 2));
                flow->SetSessionKeepalive(serverKeepalive_);
                instance_->SetKeepaliveInterval(Clamp(ReadBE32(body + 6)));
            }
            return;
        }
        if (event == kUserControlFlowSync) {
            if (bodyLength > 9) {
                auto it = ms ? streams_.end() : streams_.find(static_cast<uint32_t>(streamId));
                StreamFlows* stream = ms ? ms->owner : it != streams_.end() ? &it->second : nullptr;
                // Created at the first synchronization point. It is then told which flow the
                // marker came on, the marker's id and how many flows carry it, the layout
                // SendStreamSync writes.
                if (stream && !stream->sync) stream->sync = new RtmfpFlowSync;
                if (stream) stream->sync->Add(flow, ReadBE32(body + 2), ReadBE32(body + 6));
            }
            return;
        }
    }
    auto message = std::make_unique<RtmpMessage>(bodyLength);
    if (bodyLength && message->Capacity() == 0) return;
    message->SetType(type);
    message->SetTimestamp(ReadBE32(bytes + 1));
    message->SetStreamId(static_cast<uint32_t>(streamId));
    if (bodyLength && !message->Append(body, bodyLength)) return;
    host_->ProcessIncoming(std::move(message));
}

void RtmfpConnection::OnFlowFinished(RtmfpRecvFlow* flow, void* context, bool)
{
    // A waiting subscriber that leaves is only marked. The entry keeps its flow reference until
    // BindPeerSubscriber or DropAllPending removes it.
    for (const auto& entry : pending_)
        if (entry->flow == flow) entry->gone = true;
    if (auto* ms = static_cast<MessageStream*>(context)) {
        StreamFlows& stream = *ms->owner;
        auto it = std::find(stream.receiving.begin(), stream.receiving.end(), flow);
        // A flow no longer in the list has been released already, so there is no reference to give
        // back.
        if (it == stream.receiving.end()) return;
        stream.receiving.erase(it);
        // Cleared before the release, so OpenPeerFlow does not try to answer on a flow that has
        // ended.
        if (stream.mainFlow == flow) stream.mainFlow = nullptr;
        if (ms->messageClass == 2) CloseIfEmpty(stream);
        flow->Release();
        return;
    }
    if (flow != serverReplyFlow_) return;
    serverReplyFlow_ = nullptr;
    flow->Release();
}

// The result is an index into a stream's classes and also picks buffer limit and priority. Types
// other than the three named ones, commands included, count as data, class 2.
int32_t RtmfpConnection::MessageClass(uint8_t type)
{
    switch (type & kRtmpTypeMask) {
    case kRtmpAudio: return 0;
    case kRtmpVideo: return 1;
    case kRtmpMediaKind3: return 3;
    default: return 2;
    }
}

bool RtmfpConnection::IsReliable(uint8_t type, uint8_t firstByte, const RtmfpStreamSettings* stream)
{
    switch (MessageClass(type)) {
    case 0:
        // The upper four bits of an audio body's first byte are its codec: 0xB2 gives 11, a voice
        // codec, while 0xAF gives 10 and is reliable.
        switch (firstByte >> 4) {
        case 4: case 5: case 6: case 7: case 8: case 11: // voice
            if (!stream || stream->audioReliable == 0) return false;
            // An audioReliable of 1 holds from the start; any other non-zero value makes voice
            // reliable only once playStarted is set.
            return stream->playStarted || stream->audioReliable == 1;
        default: return true;
        }
    case 1: {
        // Pictures of the codecs that predict from earlier ones are given up when late.
        const int32_t codec = firstByte & 0x0F;
        // The lower four bits name the picture codec, so 0x27 gives 7. Unreliable sending needs
        // all three: known settings, codec 7 or 2, and videoReliable off.
        return !(stream && (codec == 7 || codec == 2) && !stream->videoReliable);
    }
    default: return !(stream && !stream->dataReliable);
    }
}

void RtmfpConnection::SendOptions(bool reliable, uint32_t timeout, int32_t lifetimes[2])
{
    if (reliable) {
        // A retransmission lifetime of its own would give the message up at its first loss.
        lifetimes[0] = lifetimes[1] = RtmfpMessageLifetimes::kUnlimited;
        return;
    }
    // The retransmit timeout is used unless it is shorter than the floor: 250 becomes 1000, while
    // 1800 stays as it is.
    lifetimes[0] = static_cast<int32_t>(std::max(kShortestPartialLifetime, timeout));
    lifetimes[1] = -1;
}

// Data may queue up to the largest 32-bit amount, so commands are not held to the limit that audio
// and video have.
uint32_t RtmfpConnection::ClassBufferLimit(int32_t messageClass)
{
    return messageClass == 2 ? std::numeric_limits<uint32_t>::max() : kMediaBufferLimit;
}

int32_t RtmfpConnection::ClassPriority(int32_t messageClass, uint32_t streamId)
{
    switch (messageClass) {
    case 0: return 6;
    case 1: return 4;
    case 3: return 3;
    default: return streamId != 0 ? 5 : kCommandPriority;
    }
}

// Finds the stream's entry or makes one. Flows keep the address of a MessageStream as context, and
// that points back at the entry, so streams_ must be a container whose entries do not move when
// others are added.
RtmfpConnection::StreamFlows& RtmfpConnection::StreamOf(uint32_t streamId)
{
    auto [it, added] = streams_.try_emplace(streamId);
    StreamFlows& stream = it->second;
    if (added) {
        stream.streamId = streamId;
        for (int32_t c = 0; c < 4; ++c) stream.classes[c] = MessageStream{&stream, c, nullptr};
    }
    return stream;
}

void RtmfpConnection::UpdateStreamSettings(uint32_t streamId, const RtmfpStreamSettings& settings)
{
    // Stream 0, the connection's own, has no settings. Others are set by a queued task, so the
    // caller does not wait and later messages find them on the network thread.
    if (streamId == 0) return;
    PostTask([this, streamId, settings] { StreamOf(streamId).settings = settings; });
}

RtmfpSendFlow* RtmfpConnection::OpenStreamFlow(uint32_t streamId, int32_t messageClass)
{
    if (state_.load() == kClosing) return nullptr;
    StreamFlows& stream = StreamOf(streamId);
    // A closed stream opens no new flows until BindPeerSubscriber gives it another subscriber.
    if (stream.closed) return nullptr;
    MessageStream& ms = stream.classes[messageClass];
    if (ms.flow) return ms.flow;
    RtmfpFlowMetadata* metadata = RtmfpFlowMetadata::MakeStreamMetadata(streamId, 0);
    RtmfpSendFlow* flow =
        OpenPeerFlow(stream, metadata, ClassBufferLimit(messageClass), ClassPriority(messageClass, streamId));
    // Only this function's own reference to the metadata is dropped, whether or not the flow could
    // be opened.
    RtmfpRefObject::Release(metadata);
    if (!flow) return nullptr;
    // The class slot becomes the flow's context before a writable callback is asked for, because
    // OnWritable takes a flow without context for the control flow.
    flow->SetUserData(&ms);
    flow->RequestWritable();
    ms.flow = flow;
    flowRecords_.push_back(flow);
    // Once another flow of the stream is open, the new one has to be lined up with it. For the
    // first flow this does nothing.
    SendStreamSync(streamId);
    return flow;
}

RtmfpSendFlow* RtmfpConnection::OpenPeerFlow(StreamFlows& stream, const void* metadata, uint32_t limit,
                                             int32_t priority)
{
    // A subscriber's stream answers on the session its far end came on; a server stream on
    // the server's; any other peer stream opens a session to its peer, which the server
    // introduces when there is one.
    RtmfpRecvFlow* answered = stream.mainFlow ? stream.mainFlow : stream.isPeer ? nullptr : serverReplyFlow_;
    if (answered) {
        RtmfpSendFlow* flow = instance_->OpenFlowOnSession(answered, metadata, limit, priority, nullptr);
        // Names the flow being answered. At the far end this is what OnNewFlow finds as the
        // associated flow, which tells an answer from a new subscriber.
        if (flow) flow->SetReturnAssociation(answered);
        return flow;
    }
    // With no flow to answer, only an outgoing peer stream can go on. A server stream has to wait
    // for the reply flow, a subscriber's stream cannot call its far end back, and a group is not a
    // single peer.
    if (!stream.isPeer || stream.incoming || stream.peerId.empty() || RtmfpPeerName::IsGroupSpecifierText(stream.peerId))
        return nullptr;
    // The server's address is the one candidate offered for finding the peer. Without a server
    // session the list is empty and only the peer id is passed.
    const RtmfpAddress* server = serverFlow_ && serverFlow_->Session() ? &serverFlow_->Session()->FarAddress() : nullptr;
    return instance_->OpenFlowToPeer(&server, server ? 1 : 0, 0, stream.peerId.c_str(), metadata, limit, priority,
                                     nullptr);
}

// A peer stream is closed when it neither receives nor sends on any flow. Server streams are left
// alone, and a stream already closed is not counted down twice.
void RtmfpConnection::CloseIfEmpty(StreamFlows& stream)
{
    if (!stream.isPeer || stream.closed || !stream.receiving.empty()) return;
    for (const MessageStream& ms : stream.classes)
        if (ms.flow) return;
    stream.closed = true;
    if (stream.bound) {
        stream.bound = false;
        --peerStreamCount_;
    }
}

// Erasing may drop the list's share of the entry, so callers must hold their own, as
// BindPeerSubscriber does through its argument.
void RtmfpConnection::DropPending(RtmfpPendingSubscriber* entry)
{
    auto it = std::find_if(pending_.begin(), pending_.end(), [entry](const auto& e) { return e.get() == entry; });
    if (it == pending_.end()) return;
    RtmfpRefObject::Release(entry->flow);
    entry->flow = nullptr;
    pending_.erase(it);
}

// Both branches wait for the network thread. True says that the group handle or the data flow
// exists, not that anybody has answered on it.
bool RtmfpConnection::OpenStreamFlowAsync(uint32_t streamId, const std::string& peerId)
{
    bool opened = false;
    if (RtmfpPeerName::IsGroupSpecifierText(peerId)) {
        Marshal([&] {
            StreamFlows& stream = StreamOf(streamId);
            // A stream joins one group at most. Asking again reports the handle it already has,
            // and without a group layer the answer is false.
            if (stream.group || !groupLayer_) {
                opened = stream.group != nullptr;
                return;
            }
            void* context = reinterpret_cast<void*>(static_cast<uintptr_t>(streamId));
            stream.group = groupLayer_->Join(peerId.c_str(), context, streamGroupListener_.get());
            opened = stream.group != nullptr;
        });
        return opened;
    }
    Marshal([&] {
        StreamFlows& stream = StreamOf(streamId);
        // A stream that already serves a subscriber keeps the peer it was bound to; a new peer id
        // does not replace it.
        if (!peerId.empty() && !stream.incoming) {
            stream.isPeer = true;
            stream.peerId = peerId;
        }
        // The data flow is opened straight away. Audio and video flows follow when SendMessage or
        // CanSend first needs them.
        opened = OpenStreamFlow(streamId, 2) != nullptr;
    });
    return opened;
}

void RtmfpConnection::BindPeerSubscriber(uint32_t streamId, const std::shared_ptr<RtmfpPendingSubscriber>& entry)
{
    if (!entry) return;
    Marshal([&] {
        RtmfpRecvFlow* flow = entry->flow;
        if (!flow || entry->gone) {
            // Its far end went before the answer: nothing to bind or turn down.
        } else if (streamId == 0) {
            // Stream 0 stands for a refusal: the flow is closed, and the entry is dropped below
            // like an accepted one.
            flow->Close();
        } else if (flow->IsOpen()) {
            StreamFlows& stream = StreamOf(streamId);
            // The stream takes a reference of its own, since DropPending gives back the one the
            // entry held.
            stream.receiving.push_back(RtmfpRefObject::Retain(flow));
            stream.mainFlow = flow;
            stream.incoming = true;
            // A stream bound again before it closed is already in peerStreamCount_ and must not be
            // counted twice.
            if (!stream.bound) {
                stream.bound = true;
                ++peerStreamCount_;
            }
            stream.isPeer = true;
            stream.closed = false;
            stream.peerId = PeerIdTextOf(flow->Session());
            // With the data class as context, messages get this stream's number, and the end of
            // the flow lets CloseIfEmpty close the stream.
            flow->SetContext(&stream.classes[2]);
            uint64_t id = 0;
            int32_t streamFlag = 0;
            StreamIdOf(flow, &id, &streamFlag);
            // Leaves the paused mode set in OnNewFlow. This comes after the context is in place,
            // so what the flow held back is delivered to the right stream.
            flow->SetDeliveryMode(streamFlag ? RtmfpRecvFlow::kAsComplete : RtmfpRecvFlow::kInOrder);
            stream.nearNonce = SessionNonceText(flow->Session(), crypto_, true);
            stream.farNonce = SessionNonceText(flow->Session(), crypto_, false);
        }
        DropPending(entry.get());
    });
    // Done outside the marshalled call, so the host forgets the entry even when the loop is no
    // longer running and the call was skipped.
    host_->RemovePendingSubscriber(entry.get());
}

void RtmfpConnection::ClosePeerStream(uint32_t streamId)
{
    // The kick gives messages still in the host's queue a chance to go out before the flows are
    // closed.
    if (hasOpenSession_.load()) Kick();
    Marshal([this, streamId] { CloseStreamFlows(streamId); });
}

void RtmfpConnection::CloseStreamFlow(uint32_t streamId, int32_t messageClass)
{
    // The class indexes an array of four, so anything outside 0 to 3 is refused here, before the
    // call is handed over.
    if (messageClass < 0 || messageClass > 3) return;
    if (hasOpenSession_.load()) Kick();
    Marshal([this, streamId, messageClass] {
        auto it = streams_.find(streamId);
        if (it == streams_.end()) return;
        MessageStream& ms = it->second.classes[messageClass];
        if (!ms.flow) return;
        RtmfpSendFlow* flow = ms.flow;
        // The slot is emptied and the record dropped before the close. The next message of this
        // class then opens a fresh flow instead of using the closed one.
        ms.flow = nullptr;
        DropFlowRecord(flow);
        flow->Close();
        flow->Release();
    });
}

bool RtmfpConnection::StreamFlowMeters(uint32_t streamId, double* smoothedRtt, double delivered[2])
{
    bool known = false;
    *smoothedRtt = 0;
    // A ratio of -1 means that there is no flow of that kind, which is different from a flow that
    // delivered nothing.
    delivered[0] = delivered[1] = -1;
    Marshal([&] {
        auto it = streams_.find(streamId);
        if (it == streams_.end()) return;
        known = true;
        const uint64_t now = instance_ ? instance_->Now() : 0;
        // The first open class supplies the round-trip time; it is a figure of the session, so one
        // flow is enough.
        for (const MessageStream& ms : it->second.classes) {
            if (!ms.flow) continue;
            *smoothedRtt = ms.flow->SessionSmoothedRtt();
            break;
        }
        for (int kind = 0; kind < 2; ++kind)
            if (RtmfpSendFlow* flow = it->second.classes[kind].flow) delivered[kind] = flow->DeliveryRatio(now);
    });
    return known;
}

// A stream that is not known, or a loop that is not running, reads as not closed.
bool RtmfpConnection::IsStreamClosed(uint32_t streamId)
{
    bool closed = false;
    Marshal([&] {
        auto it = streams_.find(streamId);
        closed = it != streams_.end() && it->second.closed;
    });
    return closed;
}

std::string RtmfpConnection::StreamPeerId(uint32_t streamId)
{
    std::string peerId;
    Marshal([&] {
        auto it = streams_.find(streamId);
        if (it != streams_.end()) peerId = it->second.peerId;
    });
    return peerId;
}

void RtmfpConnection::SendStreamSync(uint32_t streamId)
{
    auto it = streams_.find(streamId);
    if (it == streams_.end()) return;
    StreamFlows& stream = it->second;
    uint32_t open = 0;
    for (const MessageStream& ms : stream.classes) open += ms.flow && ms.flow->IsOpen() ? 1 : 0;
    // With fewer than two open flows there is nothing to line up, and no sync id is used.
    if (open < 2) return;
    const uint32_t id = stream.nextSyncId++;
    // Fifteen bytes: the type, four of time left at zero, two for the event, then id and flow
    // count in big-endian order. Id 3 over two flows gives 0 0 0 3 at offset 7 and 0 0 0 2 at
    // offset 11.
    uint8_t event[15] = {kRtmpUserControl, 0, 0, 0, 0, 0, static_cast<uint8_t>(kUserControlFlowSync)};
    for (int i = 0; i < 4; ++i) {
        event[7 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
        event[11 + i] = static_cast<uint8_t>(open >> (24 - 8 * i));
    }
    // The flows written to must be the ones counted above, because the far side learns from the
    // count how many markers to expect.
    for (const MessageStream& ms : stream.classes)
        if (ms.flow && ms.flow->IsOpen()) ms.flow->Write(event, sizeof(event));
}

bool RtmfpConnection::SendMessage(const RtmpMessage& message)
{
    const int32_t messageClass = MessageClass(message.Type());
    const uint32_t streamId = message.StreamId();
    // Data and media may travel on flows of their own: the far side lines them up again at a
    // synchronization point whenever the kind of what is sent changes.
    const int32_t kind = messageClass == 2 ? 1 : 2;
    // A group stream needs no send flow and no synchronization point, as its messages leave
    // through the group's multicast stream.
    RtmfpGroupHandle* group = GroupOf(streamId);
    if (!group && lastMessageKind_ && kind != lastMessageKind_) SendStreamSync(streamId);
    lastMessageKind_ = kind;
    // Stream 0 uses the control flow. Any other stream without a group gets its flow for this
    // class opened on first use.
    RtmfpSendFlow* flow = streamId == 0 || group ? serverFlow_ : OpenStreamFlow(streamId, messageClass);
    if (!flow && !group) return false;
    const uint32_t bodyLength = message.DataSize();
    std::vector<uint8_t> framed(kFrameHeader + bodyLength);
    framed[0] = message.Type();
    const RtmfpStreamSettings* settings = nullptr;
    if (streamId != 0) {
        auto it = streams_.find(streamId);
        if (it != streams_.end()) settings = &it->second.settings;
    }
    // Stamps count from the stream's start time, in the 32-bit time's own wrap.
    const uint32_t base = settings ? static_cast<uint32_t>(std::llround(settings->timeBaseSeconds * 1000))
                          : streamId == 0 ? timeBase_ : 0u;
    // With a time base of 2.5 seconds the base is 2500, so a stamp of 2600 is sent as 100. A stamp
    // of 2400 wraps to 4294967196, which is 100 before zero in 32 bits.
    const uint32_t time = message.Timestamp() - base;
    for (int i = 0; i < 4; ++i) framed[1 + i] = static_cast<uint8_t>(time >> (24 - 8 * i));
    if (bodyLength) std::copy(message.Payload(), message.Payload() + bodyLength, framed.begin() + kFrameHeader);
    // A group stream's messages go to its multicast stream (dropped while it publishes none).
    if (group) return PublishToGroup(group, framed.data(), static_cast<uint32_t>(framed.size()));
    // An empty body has no codec byte, so zero is passed in its place.
    const bool reliable = IsReliable(message.Type(), bodyLength ? message.Payload()[0] : 0, settings);
    int32_t lifetimes[2];
    // A flow that has no session yet counts as a timeout of 0, so an unreliable message gets the
    // shortest lifetime, 1000.
    SendOptions(reliable, flow->Session() ? flow->Session()->RetransmitTimeout() : 0, lifetimes);
    return flow->Write(framed.data(), static_cast<uint32_t>(framed.size()), lifetimes);
}

// Asking can open the stream's flow for this class, so it belongs on the network thread like
// SendMessage.
bool RtmfpConnection::CanSend(const RtmpMessage& message)
{
    const uint32_t streamId = message.StreamId();
    // A group stream's multicast stream takes every message at once.
    if (GroupOf(streamId)) return true;
    RtmfpSendFlow* flow = streamId == 0 ? serverFlow_ : OpenStreamFlow(streamId, MessageClass(message.Type()));
    // A message no flow can carry goes at once (and is dropped) rather than hold its channel.
    if (!flow || !flow->IsOpen()) return true;
    if (flow->IsWritable()) return true;
    // Asks for a callback when there is room again; OnWritable then turns the host's queue, so the
    // refused message is tried anew.
    flow->RequestWritable();
    return false;
}

int32_t RtmfpConnection::LocalPort(int32_t kind) const
{
    // Every kind other than kIPv6 means the IPv4 socket. The answer is 0 when that socket is not
    // open.
    const PlatformUdpSocket* socket = Socket(kind);
    return socket ? socket->GetLocalPort() : 0;
}

const PlatformUdpSocket* RtmfpConnection::Socket(int32_t kind) const
{
    const PlatformUdpSocket& socket = kind == kIPv6 ? ipv6_ : ipv4_;
    return socket.IsOpen() ? &socket : nullptr;
}

std::string RtmfpConnection::NearId() const
{
    std::lock_guard<std::mutex> hold(peerIdLock_);
    return localPeerId_;
}

namespace {

std::vector<uint8_t> NonceOf(const RtmfpSession* session, const RtmfpCryptoAdapter* crypto, bool near)
{
    if (!session || !session->Crypto() || !crypto) return {};
    const RtmfpSessionCrypto* keys = session->Crypto();
    // The first call passes no buffer and returns the size, which makes the vector; the second
    // fills it. The result is then cut to what was really written.
    std::vector<uint8_t> nonce(near ? crypto->GetNearNonce(nullptr, 0, keys) : crypto->GetFarNonce(nullptr, 0, keys));
    const uint32_t n = near ? crypto->GetNearNonce(nonce.data(), static_cast<uint32_t>(nonce.size()), keys)
                            : crypto->GetFarNonce(nonce.data(), static_cast<uint32_t>(nonce.size()), keys);
    nonce.resize(std::min<size_t>(n, nonce.size()));
    return nonce;
}

std::string HexText(const std::vector<uint8_t>& bytes)
{
    RtmfpBuffer hex;
    if (bytes.empty() || !hex.AppendAsHex(bytes.data(), static_cast<uint32_t>(bytes.size()))) return std::string();
    return std::string(reinterpret_cast<const char*>(hex.Data()), hex.Length());
}

} // namespace

// Reads serverFlow_ without a lock, so it belongs on the network thread. NonceText and
// NearNonceBytes reach it through Marshal.
std::vector<uint8_t> RtmfpConnection::ServerNonce(bool near) const
{
    return NonceOf(serverFlow_ ? serverFlow_->Session() : nullptr, crypto_, near);
}

std::string RtmfpConnection::SessionNonceText(const RtmfpSession* session, const RtmfpCryptoAdapter* crypto, bool near)
{
    return HexText(NonceOf(session, crypto, near));
}

std::string RtmfpConnection::NonceText(bool near)
{
    std::string text;
    Marshal([&] { text = HexText(ServerNonce(near)); });
    return text;
}

bool RtmfpConnection::StreamNonces(uint32_t streamId, std::string* nearNonce, std::string* farNonce)
{
    bool found = false;
    Marshal([&] {
        auto it = streams_.find(streamId);
        // Nonces are filled in at a flow's first writable callback or when a subscriber is bound.
        // Before that the stream counts as having none, and the outputs are left as they were.
        if (it == streams_.end() || it->second.nearNonce.empty()) return;
        found = true;
        if (nearNonce) *nearNonce = it->second.nearNonce;
        if (farNonce) *farNonce = it->second.farNonce;
    });
    return found;
}

uint32_t RtmfpConnection::NearNonceBytes(uint8_t* out, uint32_t capacity)
{
    uint32_t copied = 0;
    Marshal([&] {
        const std::vector<uint8_t> nonce = ServerNonce(true);
        // Copies the part that fits. With no server session the count is 0 and out is not touched.
        copied = static_cast<uint32_t>(std::min<size_t>(capacity, nonce.size()));
        if (copied) std::copy(nonce.begin(), nonce.begin() + copied, out);
    });
    return copied;
}

// Empty until the control flow has first been writable, and again once ForgetServerFlow has run.
std::string RtmfpConnection::FarId()
{
    std::lock_guard<std::mutex> hold(identityLock_);
    return serverIdentity_;
}

// ---- The TURN relay ----

void RtmfpConnection::SetRelay(const RtmfpRelaySettings& relay, const std::string& version)
{
    // Only stores the settings. StartRelay hands them to the client when Connect creates it, so
    // values set later do not reach a client that already exists.
    relaySettings_ = relay;
    relaySoftware_ = "Orvane Kestrel Player; " + version;
}

void RtmfpConnection::StartRelay()
{
    std::string host;
    uint16_t port = 0;
    if (!SplitRelayServer(relaySettings_.server, &host, &port)) return;
    addrinfo* list = nullptr;
    if (PlatformGetAddrInfo(host.c_str(), port, 0, &list, false) != 0) return;
    relayEntries_.clear();
    for (addrinfo* entry = list; entry; entry = entry->ai_next) {
        RtmfpAddress address;
        if (entry->ai_addr && address.FromSystem(entry->ai_addr, static_cast<uint32_t>(entry->ai_addrlen)))
            relayEntries_.push_back(address);
    }
    PlatformFreeAddrInfo(list);
    // A name that resolves to nothing leaves the connection without relay.
    if (relayEntries_.empty()) return;
    relayEntry_ = 0;
    relayAdapter_ = new RelayAdapter(this);
    turn_ = new RtmfpTurnClient(instance_, relayAdapter_, nullptr);
    // A software text over the limit is left out altogether rather than cut short.
    turn_->SetSoftware(relaySoftware_.size() <= RtmfpTurnClient::kLongestSoftware ? relaySoftware_.c_str() : nullptr);
    turn_->SetCredentials(relaySettings_.username, relaySettings_.password);
    // The relay interface is added only if the first entry could be started.
    if (OpenRelayEntry()) interfaceIds_[2] = instance_->AddInterface(kRelay);
}

bool RtmfpConnection::OpenRelayEntry()
{
    if (!relayAdapter_ || !turn_ || relayEntries_.empty()) return false;
    const RtmfpAddress& entry = relayEntries_[static_cast<size_t>(relayEntry_)];
    PlatformUdpSocket& socket = relayAdapter_->socket;
    // Every attempt gets a new socket, opened in the family of the server entry. The address asked
    // of the relay is an IPv4 one in either case.
    socket.Close();
    const int32_t family = entry.Family() == RtmfpAddress::kFamilyIPv6 ? kSocketFamilyIPv6 : kSocketFamilyIPv4;
    if (!OpenSocket(socket, family)) {
        relayNode_.socket = nullptr;
        return false;
    }
    relayNode_.socket = &socket;
    {
        // The allocation that follows may give another address.
        std::lock_guard<std::mutex> hold(relayLock_);
        relayedText_.clear();
    }
    return turn_->Start(&entry, RtmfpAddress::kFamilyIPv4);
}

void RtmfpConnection::ReceiveRelay()
{
    if (!relayAdapter_ || !turn_) return;
    uint8_t buffer[kLargestDatagram];
    SocketAddress from;
    const int32_t n = relayAdapter_->socket.RecvFrom(buffer, sizeof(buffer), from);
    if (n < 0) return;
    RtmfpAddress sender;
    if (!sender.FromSystem(from.Sockaddr(), static_cast<uint32_t>(from.Length()))) return;
    // Only the server speaks on the relay's socket; anyone else's datagram is dropped.
    const RtmfpAddress* server = turn_->Server();
    if (!server || !server->Equals(&sender)) return;
    // Handling the datagram can call back through the adapter into this class, so a reference
    // keeps the client alive until OnDatagram returns.
    RtmfpTurnClient* client = RtmfpRefObject::Retain(turn_);
    client->OnDatagram(buffer, static_cast<uint32_t>(n), sender);
    client->Release();
}

void RtmfpConnection::OnRelayAllocated()
{
    // Once set, this lets OnRelayFailed look for another entry even after the connection stands.
    relayAllocated_ = true;
    ++relayAllocations_;
    RtmfpAddress relayed;
    char text[RtmfpAddress::kMaxTextLength] = {};
    if (turn_ && turn_->GetRelayedAddress(&relayed)) relayed.ToText(text, false);
    {
        std::lock_guard<std::mutex> hold(relayLock_);
        relayedText_ = text;
    }
    // A refresh whose timer is already running will report the new address as well, so no second
    // one is posted.
    if (!relayRefreshTimer_) PostRelayRefresh();
}

void RtmfpConnection::PostRelayRefresh()
{
    PostTask([this] {
        if (!instance_) return;
        if (relayRefreshTimer_) {
            // Pushes a waiting timer back instead of adding another, so allocations close together
            // lead to a single event.
            relayRefreshTimer_->RescheduleAfter(kRelayPeerInfoDelay);
        } else {
            // The server hears of the relayed address in a fresh setPeerInfo, once the sessions
            // were pinged through the relay.
            relayRefreshTimer_ = instance_->CreateTimer(
                kRelayPeerInfoDelay, 0,
                [](RtmfpTimer* timer, uint64_t, void* user) {
                    auto* self = static_cast<RtmfpConnection*>(user);
                    // Ignores a timer that is no longer the connection's current one. The pointer
                    // is cleared before the event is queued, so a later allocation can start a new
                    // timer.
                    if (self->relayRefreshTimer_ != timer) return;
                    self->relayRefreshTimer_ = nullptr;
                    self->host_->QueueEvent(kSendPeerInfoEvent);
                    timer->Release();
                },
                this, false);
        }
        // The ping goes out now and the event follows after the delay, which leaves the sessions
        // that time to answer through the relay.
        instance_->PingOpenSessions();
    });
}

void RtmfpConnection::OnRelayFailed()
{
    {
        std::lock_guard<std::mutex> hold(relayLock_);
        relayedText_.clear();
    }
    // When the connection stands and the relay never gave an allocation, it is left at that. In
    // all other cases the next entry is tried.
    if (connected_.load() && !relayAllocated_) return;
    // Wraps round the list: with three entries, 2 is followed by 0. The list is not empty here,
    // since StartRelay creates the client only after finding an entry.
    relayEntry_ = (relayEntry_ + 1) % static_cast<int32_t>(relayEntries_.size());
    OpenRelayEntry();
}

void RtmfpConnection::RestartRelay()
{
    PostTask([this] {
        if (!turn_) return;
        // Starts again with the current entry, not the next one, on a new socket.
        OpenRelayEntry();
        if (!relayRefreshTimer_) PostRelayRefresh();
    });
}

std::string RtmfpConnection::RelayedAddress() const
{
    std::lock_guard<std::mutex> hold(relayLock_);
    return relayedText_;
}

void RtmfpConnection::StopRelay()
{
    if (relayRefreshTimer_) {
        // The timer's callback holds a plain pointer to this connection, so it is cancelled before
        // its reference is dropped.
        relayRefreshTimer_->Cancel();
        RtmfpDrop(relayRefreshTimer_);
    }
    // The client is closed while the adapter's socket is still open, so that anything it sends on
    // closing can leave.
    if (turn_) turn_->Close();
    RtmfpDrop(turn_);
    relayNode_.socket = nullptr;
    if (relayAdapter_) relayAdapter_->socket.Close();
    RtmfpDrop(relayAdapter_);
    std::lock_guard<std::mutex> hold(relayLock_);
    relayedText_.clear();
}

// ---- IP multicast ----

int32_t RtmfpConnection::OpenMulticastSocket(const RtmfpAddress& group, const RtmfpAddress* source, int32_t recordId)
{
    const uint8_t family = group.Family();
    if ((family != RtmfpAddress::kFamilyIPv4 && family != RtmfpAddress::kFamilyIPv6) ||
        (source && source->Family() != family))
        return -1;
    auto toSystem = [](const RtmfpAddress& a, SocketAddress& out) {
        uint8_t system[SocketAddress::kStorageSize];
        const uint32_t n = a.ToSystem(system, sizeof(system));
        return n && out.SetFromSockaddr(system, static_cast<int32_t>(n));
    };
    SocketAddress groupAddress, sourceAddress;
    if (!toSystem(group, groupAddress) || (source && !toSystem(*source, sourceAddress))) return -1;
    auto record = std::make_unique<MulticastSocket>();
    PlatformUdpSocket& socket = record->socket;
    const int32_t socketFamily = family == RtmfpAddress::kFamilyIPv6 ? kSocketFamilyIPv6 : kSocketFamilyIPv4;
    SocketAddress local;
    local.SetAny(socketFamily);
    // The socket listens on the group's port at the wildcard address. Reuse is set before the bind
    // below, since it has to be in force for several sockets to share that port.
    local.SetPort(group.Port());
    // Index 0 leaves the choice of interface to the system; it is also what if_nametoindex gives
    // for a name it does not know.
    const uint32_t index = multicastInterface_.empty() ? 0 : if_nametoindex(multicastInterface_.c_str());
    bool joined = socket.Open(socketFamily) && socket.SetReuse(true) && socket.Bind(local) &&
                  (!index || socket.SetMulticastInterface(index));
    // Source-specific first; a platform that refuses it still gets the plain group.
    if (joined)
        joined = (source && socket.JoinSourceGroup(true, groupAddress, sourceAddress)) ||
                 socket.JoinGroup(true, groupAddress);
    if (!joined) return -1;
    std::lock_guard<std::mutex> hold(multicastLock_);
    // The vector holds pointers, so the record's socket and wait node stay at their addresses when
    // it grows, and the wait chain may link to them.
    multicastSockets_.push_back(std::move(record));
    MulticastSocket& entry = *multicastSockets_.back();
    entry.id = nextMulticastSocket_++;
    entry.recordId = recordId;
    entry.node.socket = &entry.socket;
    // Appended at the end of the wait set.
    PlatformWaitNode* last = &callPipe_;
    while (last->next) last = last->next;
    last->next = &entry.node;
    return entry.id;
}

void RtmfpConnection::CloseMulticastSocket(int32_t socketId)
{
    std::lock_guard<std::mutex> hold(multicastLock_);
    for (auto it = multicastSockets_.begin(); it != multicastSockets_.end(); ++it) {
        MulticastSocket& entry = **it;
        if (entry.id != socketId) continue;
        // The node lives inside the record, so it has to leave the chain before the record is
        // erased. The search begins at callPipe_, behind which the multicast nodes hang.
        for (PlatformWaitNode* n = &callPipe_; n; n = n->next)
            if (n->next == &entry.node) {
                n->next = entry.node.next;
                break;
            }
        multicastSockets_.erase(it);
        return;
    }
}

void RtmfpConnection::CloseMulticastSockets()
{
    std::lock_guard<std::mutex> hold(multicastLock_);
    // Cuts the whole multicast tail off the chain at once, before the records that own those nodes
    // are destroyed.
    callPipe_.next = nullptr;
    multicastSockets_.clear();
}

int32_t RtmfpConnection::MulticastSocketCount() const
{
    std::lock_guard<std::mutex> hold(multicastLock_);
    return static_cast<int32_t>(multicastSockets_.size());
}

void RtmfpConnection::SendMulticast(const uint8_t* bytes, uint32_t length, const RtmfpAddress& to)
{
    // Sends on the connection's ordinary sockets. Those made by OpenMulticastSocket are used for
    // receiving.
    PlatformUdpSocket* socket = to.Family() == RtmfpAddress::kFamilyIPv4   ? &ipv4_
                                : to.Family() == RtmfpAddress::kFamilyIPv6 ? &ipv6_
                                                                           : nullptr;
    if (!socket || !socket->IsOpen()) return;
    const uint32_t index = multicastInterface_.empty() ? 0 : if_nametoindex(multicastInterface_.c_str());
    // The interface is set only when it differs from the one the socket already has, not for every
    // datagram.
    if (index && socket->multicastInterface != index) socket->SetMulticastInterface(index);
    SendOn(*socket, bytes, length, to);
}

void RtmfpConnection::ReceiveMulticast(int32_t ready)
{
    PlatformUdpSocket* socket = nullptr;
    int32_t recordId = 0;
    {
        std::lock_guard<std::mutex> hold(multicastLock_);
        for (const auto& entry : multicastSockets_)
            if (entry->node.index == ready) {
                socket = &entry->socket;
                recordId = entry->recordId;
            }
    }
    if (!socket || !groupLayer_) return;
    // One byte more than the largest datagram allowed, so that an oversized one shows by its
    // length instead of looking as if it just fitted.
    uint8_t buffer[kLargestMulticastDatagram + 1];
    SocketAddress from;
    // The socket stays until a close on this thread, so it is read outside the lock.
    const int32_t n = socket->RecvFrom(buffer, sizeof(buffer), from);
    if (n < 0) return;
    RtmfpAddress sender;
    if (!sender.FromSystem(from.Sockaddr(), static_cast<uint32_t>(from.Length()))) return;
    // recordId is the number given to OpenMulticastSocket, and it tells the group layer which of
    // its records the datagram belongs to.
    groupLayer_->ReceiveMulticast(recordId, buffer, static_cast<uint32_t>(n), sender);
}
