#include "kestrel/debugger/telemetry/TelemetryTransport.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryListener.h"
#include "kestrel/platform/generic/ThreadedSocket.h"

// Socket events as the worker raised them, waiting for the player thread, and the way to the
// socket, which the player's registry deletes once it is closed and idle (a receiver that hung
// up, a player's reset) whether or not the transport has let go: the socket empties it first.
struct TelemetrySocketEvents {
    enum class Kind { kConnected, kConnectFailed, kClosed, kData, kReadFailed };
    struct Event {
        Kind kind;
        std::vector<uint8_t> bytes;
    };
    std::mutex mutex;
    std::deque<Event> queue;
    size_t bufferedBytes = 0;
    std::mutex socketLock;
    TelemetrySocket* socket = nullptr;  // used under socketLock only

    void Push(Kind kind, const uint8_t* bytes = nullptr, uint32_t count = 0) {
        std::lock_guard<std::mutex> hold(mutex);
        queue.push_back(Event{kind, std::vector<uint8_t>(bytes, bytes + count)});
    }
    std::deque<Event> Take() {
        std::lock_guard<std::mutex> hold(mutex);
        std::deque<Event> taken;
        taken.swap(queue);
        return taken;
    }
};

class TelemetrySocket : public ThreadedSocket {
public:
    TelemetrySocket(CorePlayer* player, std::shared_ptr<TelemetrySocketEvents> events)
        : ThreadedSocket(player), events_(std::move(events)) {
        ServeOnConnectThread();
    }
    ~TelemetrySocket() override {
        {
            std::lock_guard<std::mutex> hold(events_->socketLock);
            if (events_->socket == this) events_->socket = nullptr;
        }
        StopWorker();
    }

    void OnConnectResult(bool failed) override {
        events_->Push(failed ? TelemetrySocketEvents::Kind::kConnectFailed : TelemetrySocketEvents::Kind::kConnected);
    }
    void OnClosed() override { events_->Push(TelemetrySocketEvents::Kind::kClosed); }
    void OnDataReceived(bool failed, const uint8_t* bytes, uint32_t length) override {
        if (failed)
            events_->Push(TelemetrySocketEvents::Kind::kReadFailed);
        else
            events_->Push(TelemetrySocketEvents::Kind::kData, bytes, length);
    }

    // Queues the bytes for the worker, timing the hand-over.
    void SendTimed(const uint8_t* bytes, uint32_t count) {
        auto start = std::chrono::steady_clock::now();
        Send(bytes, count);
        auto spent = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        sendTime += static_cast<uint64_t>(spent.count());
    }

    uint64_t sendTime = 0;

private:
    std::shared_ptr<TelemetrySocketEvents> events_;
};

TelemetryTransport::TelemetryTransport(CorePlayer* player, const std::string& host, int32_t port)
    : host_(host), port_(port), player_(player) {}

TelemetryTransport::~TelemetryTransport() {
    // The registry deletes the socket once it is stopped and cancelled.
    if (playerTelemetry_ && events_) DropSocket(*events_);
}

void TelemetryTransport::DropSocket(TelemetrySocketEvents& events) {
    std::lock_guard<std::mutex> hold(events.socketLock);
    TelemetrySocket* socket = events.socket;
    if (!socket) return;
    events.socket = nullptr;
    socket->Close();
    socket->Cancel();
}

bool TelemetryTransport::Connect() {
    Close();
    // 2. A new socket, with events that outlive whichever of us goes first.
    events_ = std::make_shared<TelemetrySocketEvents>();
    auto* socket = new TelemetrySocket(player_, events_);
    {
        // Linked before its worker starts: from then on it may end and be deleted at any time.
        std::lock_guard<std::mutex> hold(events_->socketLock);
        events_->socket = socket;
        if (port_ >= 1 && port_ <= 65535 && socket->ConnectByName(host_, static_cast<uint16_t>(port_))) return true;
        events_->socket = nullptr;
        socket->Cancel();
    }
    events_.reset();
    connected_ = false;
    return false;
}

void TelemetryTransport::Close() {
    if (events_ && playerTelemetry_) {
        // Cleared first: nothing the socket still reports reaches the listener.
        std::shared_ptr<TelemetrySocketEvents> events = std::move(events_);
        DropSocket(*events);
    }
    connected_ = false;
}

void TelemetryTransport::Send(const uint8_t* bytes, uint32_t count) {
    if (!events_ || !count) return;
    std::lock_guard<std::mutex> hold(events_->socketLock);
    if (events_->socket) events_->socket->SendTimed(bytes, count);
}

void TelemetryTransport::Flush() {
    // The worker sends whatever is queued as soon as the peer takes it.
}

uint64_t TelemetryTransport::MemoryUse() const {
    uint64_t bytes = host_.size() + 64;
    if (!events_) return bytes;
    std::lock_guard<std::mutex> hold(events_->socketLock);
    if (events_->socket) bytes += events_->socket->QueuedOutput() + sizeof(TelemetrySocket);
    return bytes;
}

uint64_t TelemetryTransport::TakeTransmitTime() {
    if (!events_) return 0;
    std::lock_guard<std::mutex> hold(events_->socketLock);
    TelemetrySocket* socket = events_->socket;
    if (!socket) return 0;
    uint64_t t = socket->sendTime;
    socket->sendTime = 0;
    return t;
}

void TelemetryTransport::Tick() {
    PollSocket();
    if (playerTelemetry_) {
        playerTelemetry_->Tick();
        if (Telemetry* session = playerTelemetry_->Session()) session->Pump();
    }
}

void TelemetryTransport::PollSocket() {
    // The events outlive a socket the registry has deleted: its end is told all the same.
    if (events_) {
        std::shared_ptr<TelemetrySocketEvents> events = events_;
        for (auto& e : events->Take()) {
            if (events_ != events) break;  // closed meanwhile: the rest is stale
            switch (e.kind) {
            case TelemetrySocketEvents::Kind::kConnected:
                connected_ = true;
                if (listener_) listener_->OnConnected();
                break;
            case TelemetrySocketEvents::Kind::kData:
                if (listener_) listener_->OnData(e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
                break;
            default:
                StopCollection();
                break;
            }
        }
    }
}

void TelemetryTransport::StopCollection() {
    if (playerTelemetry_) playerTelemetry_->StopCollection();
    connected_ = false;
    if (events_ && listener_) listener_->OnClosed();
}
