/*
 * Moves one connection attempt through connecting, handshake, open and closed, and kClosed is
 * final: later callbacks see it and return. Incoming bytes pass from OnTransportData through the
 * handshake and then into the reader, which hands whole messages to OnMessage while lock_ is still
 * held; what is not answered there waits in events_ for TakeEvents. Outgoing bytes leave through
 * SendNow or Pump under writeLock_, which is taken only after lock_ has been released. So lock_
 * covers the state, the reader, the events and the time stamps, and writeLock_ covers the output
 * and its count.
 */
#include "kestrel/net/rtmp/NetConnectionIO.h"

#include "kestrel/net/rtmp/RtmpControl.h"

namespace {

// What the transport may hold unsent before the pump waits for it to drain.
constexpr size_t kHighWater = 256 * 1024;
constexpr size_t kBatch = 64 * 1024;

// OnMessage ends the attempt on a type that is not listed here, so a new message type must be
// added before a peer may send it. Listed types that OnMessage does not treat specially go on as
// plain events.
bool KnownType(uint8_t type) {
    switch (type) {
        case kRtmpSetChunkSize:
        case kRtmpAbort:
        case kRtmpAcknowledgement:
        case kRtmpUserControl:
        case kRtmpWindowAckSize:
        case kRtmpSetPeerBandwidth:
        case kRtmpAudio:
        case kRtmpVideo:
        case kRtmpDataAmf3:
        case kRtmpSharedObjectAmf3:
        case kRtmpCommandAmf3:
        case kRtmpData:
        case kRtmpSharedObject:
        case kRtmpCommand:
        case kRtmpAggregate:
        case kRtmpMediaKind3:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The scheduler is held by reference and must outlive this object. The writer begins at the
// protocol's default chunk size and changes to kOutgoingChunkSize only once the handshake is done.
NetConnectionIO::NetConnectionIO(std::unique_ptr<RtmpTransport> transport, ChunkScheduler& scheduler,
                                 std::function<void()> wake)
    : transport_(std::move(transport)), scheduler_(scheduler), wake_(std::move(wake)), writer_(RtmpChunkReader::kDefaultChunkSize) {}

// transport_ is declared first and would be destroyed last, after the reader and the locks its
// callbacks use, hence the explicit reset.
NetConnectionIO::~NetConnectionIO() {
    Close();
    // The transport's threads end before the reader and the writer go.
    transport_.reset();
}

bool NetConnectionIO::Start(const std::string& host, uint16_t port, uint32_t epochMs) {
    std::vector<uint8_t> hello = handshake_.Start(epochMs);
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // Stored before Connect, because the connected callback that sends it may run on another
        // thread before Connect returns.
        out_ = std::move(hello);
    }
    return transport_->Connect(host, port, this);
}

void NetConnectionIO::Close() {
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // Set before the transport closes, so that a callback still under way finds the attempt
        // over and posts nothing.
        state_ = State::kClosed;
    }
    // Outside the lock: the transport waits for a callback under way, which takes it.
    if (transport_) transport_->Close();
}

void NetConnectionIO::Fail(const std::string& why) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // The first ending wins: after a Close, a fault or an orderly end, no second event is
        // posted.
        if (state_ == State::kClosed) return;
        state_ = State::kClosed;
        Post(Event{Event::kFault, nullptr, why, {}});
    }
    // Outside the lock, as in Close.
    if (transport_) transport_->Close();
}

std::string NetConnectionIO::LocalAddress() { return transport_ ? transport_->LocalAddress() : std::string(); }

bool NetConnectionIO::IsOpen() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return state_ == State::kOpen;
}

uint64_t NetConnectionIO::BytesIn() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return reader_.BytesRead();
}

uint64_t NetConnectionIO::BytesOut() {
    std::lock_guard<std::mutex> hold(writeLock_);
    return bytesOut_;
}

// The size is added before the move, which empties event.message. wake_ runs with lock_ held, so
// it must not wait for another thread that needs this object.
void NetConnectionIO::Post(Event event) {
    if (event.message) queuedBytes_ += event.message->DataSize();
    events_.push_back(std::move(event));
    if (wake_) wake_();
}

std::deque<NetConnectionIO::Event> NetConnectionIO::TakeEvents() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::deque<Event> out;
    out.swap(events_);
    // All counted messages leave with the swap, so the flood limit starts again from zero.
    queuedBytes_ = 0;
    return out;
}

// The counterpart of Fail for callers that already hold lock_. They return straight after it, so a
// reply prepared in the same callback is not sent.
void NetConnectionIO::FaultLocked(const std::string& why) {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    Post(Event{Event::kFault, nullptr, why, {}});
    transport_->Close();
}

void NetConnectionIO::SendNow(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    std::lock_guard<std::mutex> hold(writeLock_);
    bytesOut_ += bytes.size();
    transport_->Send(bytes.data(), bytes.size());
}

// The handshake's first bytes are taken out under the lock and sent after it is released. The
// state must be kHandshake before they go, since OnTransportData feeds the handshake in that state
// only.
void NetConnectionIO::OnTransportConnected(bool failed, const std::string& why) {
    std::vector<uint8_t> hello;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (state_ == State::kClosed) return;
        if (failed) return FaultLocked(why.empty() ? "the server could not be reached" : why);
        state_ = State::kHandshake;
        hello.swap(out_);
    }
    SendNow(hello);
}

void NetConnectionIO::OnTransportData(const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> reply;
    bool opened = false;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (state_ == State::kHandshake) {
            size_t used = 0;
            const RtmpHandshake::State s = handshake_.Feed(bytes, length, &reply, &used);
            if (s == RtmpHandshake::State::kFailed) return FaultLocked(handshake_.Error());
            // One read can hold the end of the handshake and the first chunks. If 2000 bytes
            // arrive and the handshake uses 1536, the other 464 go to the reader below in this
            // same call.
            bytes += used;
            length -= used;
            if (s == RtmpHandshake::State::kDone) {
                state_ = State::kOpen;
                opened = true;
            }
        }
        if (opened) {
            // Our output's chunk size goes first, then whatever the connection queued.
            scheduler_.SetChunkSize(writer_, kOutgoingChunkSize);
            // Posted before the leftover bytes are read, so kOpen comes ahead of the first
            // kMessage in the queue.
            Post(Event{Event::kOpen, nullptr, {}, {}});
        }
        if (state_ == State::kOpen && length > 0) {
            if (!reader_.Feed(bytes, length)) return FaultLocked(reader_.Error());
            // OnMessage cannot return a failure to the reader, so Feed may succeed although a
            // message has ended the attempt. Without this check an acknowledgement would still be
            // queued.
            if (state_ != State::kOpen) return;
            // No acknowledgement is sent until the peer has set a window. With a window of 2500000
            // and 2600000 bytes read, one is queued and the next falls due at 5100000. The total
            // sent is cut to 32 bits while lastAck_ keeps all 64.
            if (windowIn_ && reader_.BytesRead() - lastAck_ >= windowIn_) {
                lastAck_ = reader_.BytesRead();
                scheduler_.QueueControl(MakeControlMessage(kRtmpAcknowledgement, uint32_t(lastAck_)));
            }
        }
    }
    SendNow(reply);
    // Reading may have queued an acknowledgement, a window size or a ping answer, which would
    // otherwise wait for the next call of Pump.
    Pump();
}

// Only an open connection that ends without a reason and between messages counts as an orderly
// close; each other case becomes a fault.
void NetConnectionIO::OnTransportClosed(const std::string& why) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ == State::kClosed) return;
    if (state_ != State::kOpen) return FaultLocked(why.empty() ? "the server closed the connection" : why);
    if (!why.empty()) return FaultLocked(why);
    if (reader_.HasPartial()) return FaultLocked("the connection ended inside a message");
    state_ = State::kClosed;
    Post(Event{Event::kClosed, nullptr, {}, {}});
}

void NetConnectionIO::OnTransportDrained() { Pump(); }

// Before the attempt is open Pump returns at once, so the message stays in the scheduler until the
// Pump that follows the handshake.
void NetConnectionIO::SendControl(std::unique_ptr<RtmpMessage> message) {
    scheduler_.QueueControl(std::move(message));
    Pump();
}

void NetConnectionIO::Pump() {
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (state_ != State::kOpen) return;
    }
    // Held over both Fill and Send, so that chunks filled by two threads reach the transport in
    // the order the writer made them.
    std::lock_guard<std::mutex> hold(writeLock_);
    std::vector<uint8_t> chunk;
    // The mark is tested before each batch, not within it: with 250 KiB queued one more batch
    // still goes, and the total may pass 256 KiB. OnTransportDrained then resumes the loop.
    while (transport_->QueuedOutput() < kHighWater) {
        chunk.clear();
        const bool more = scheduler_.Fill(writer_, chunk, kBatch);
        if (!chunk.empty()) {
            bytesOut_ += chunk.size();
            if (!transport_->Send(chunk.data(), chunk.size())) return;
        }
        if (!more) return;
    }
}

void NetConnectionIO::ResetStreamTimes(uint32_t streamId) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    lastTimes_.erase(uint64_t(streamId) * 2);
    lastTimes_.erase(uint64_t(streamId) * 2 + 1);
}

// Audio and video of a stream are tracked apart: stream 1 uses key 2 for audio and key 3 for
// video. Equal stamps pass. After 1000, a stamp of 990 gives -10 and fails, while 0x10 after
// 0xFFFFFFF0 gives 32 and passes.
bool NetConnectionIO::CheckTime(const RtmpMessage& message) {
    const uint64_t key = uint64_t(message.StreamId()) * 2 + (message.Type() == kRtmpVideo ? 1 : 0);
    auto [it, fresh] = lastTimes_.emplace(key, message.Timestamp());
    if (fresh) return true;
    // Serial arithmetic: a stamp that wrapped past 2^32 still counts as later.
    if (int32_t(message.Timestamp() - it->second) < 0) return false;
    it->second = message.Timestamp();
    return true;
}

bool NetConnectionIO::Control(const RtmpMessage& message) {
    const uint8_t* p = message.Payload();
    const uint32_t n = message.DataSize();
    switch (message.Type()) {
        case kRtmpAcknowledgement:
            return n >= 4;
        case kRtmpWindowAckSize:
            if (n < 4) return false;
            windowIn_ = ReadBe32(p);
            return true;
        case kRtmpSetPeerBandwidth: {
            if (n < 5) return false;
            const uint32_t window = ReadBe32(p);
            // The peer's window for what we send: answered with our acknowledgement window.
            if (window != windowOut_ && (p[4] != kLimitDynamic || windowOut_ == 0)) {
                windowOut_ = window;
                scheduler_.QueueControl(MakeControlMessage(kRtmpWindowAckSize, window));
            }
            return true;
        }
        default:
            return true;
    }
}

void NetConnectionIO::OnMessage(std::unique_ptr<RtmpMessage> message) {
    // One Feed can deliver several messages; those behind a faulty one are dropped here.
    if (state_ != State::kOpen) return;
    const uint8_t type = message->Type();
    if (!KnownType(type)) return FaultLocked("a message of unknown type " + std::to_string(type));
    if (type == kRtmpAcknowledgement || type == kRtmpWindowAckSize || type == kRtmpSetPeerBandwidth) {
        if (!Control(*message)) FaultLocked("a control message that is too short");
        return;
    }
    if (type == kRtmpUserControl) {
        if (message->DataSize() < 2) return FaultLocked("a user control message that is too short");
        const uint8_t* p = message->Payload();
        const uint16_t event = uint16_t(p[0] << 8 | p[1]);
        if (event == kPingRequest) {
            if (message->DataSize() < 6) return FaultLocked("a ping without its time");
            scheduler_.QueueControl(MakeUserControl(kPingResponse, ReadBe32(p + 2)));
            return;
        }
        if (event == kPingResponse) return;
        // Any user control event other than a ping that carries four more bytes has them read as a
        // stream id, and that stream's times are forgotten. The event itself is still posted
        // below.
        if (message->DataSize() >= 6) ResetStreamTimes(ReadBe32(p + 2));
    } else if (type == kRtmpAudio || type == kRtmpVideo) {
        // An empty message is a marker (of a stream's start or a flush), not media.
        if (message->DataSize() > 0 && !CheckTime(*message))
            return FaultLocked("a media time stamp that goes back on stream " + std::to_string(message->StreamId()));
    } else if (type == kRtmpCommand || type == kRtmpCommandAmf3) {
        // Status and replies announce a new start of the stream's media.
        ResetStreamTimes(message->StreamId());
    }
    // Tested before posting, so the queue may reach the limit exactly but not pass it. Events
    // without a message do not count.
    if (queuedBytes_ + message->DataSize() > kMaxQueuedBytes) return FaultLocked("the server sends more than is taken");
    Post(Event{Event::kMessage, std::move(message), {}, {}});
}
