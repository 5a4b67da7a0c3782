#include "kestrel/debugger/DebuggerSocket.h"

#include <cstring>

#include "host/PlatformTime.h"
#include "kestrel/debugger/DebuggerMessageReader.h"
#include "kestrel/debugger/DebuggerMessages.h"
#include "kestrel/player/CorePlayer.h"

DebuggerSocket::DebuggerSocket(CorePlayer* player, std::shared_ptr<DebuggerRouting> routing)
    : ThreadedSocket(player), routing_(std::move(routing)) {
    // Drain waits for the writes, which the player's thread must not poll while it waits.
    ServeOnConnectThread();
    // The worker must not ask the player while it reads: the running movie's version is taken
    // now, and older movies' requests arrive in small pieces as they always did.
    if (player) SetReceiveLimit(ReceiveLimitForVersion(player->GetActiveMovieVersion()));
}

DebuggerSocket::~DebuggerSocket() { StopWorker(); }

bool DebuggerSocket::Queue(const uint8_t* bytes, uint32_t length) {
    queued_ += length;
    return Send(bytes, length);
}

SocketIo DebuggerSocket::WriteSome(int fd, const uint8_t* bytes, size_t size, size_t* moved) {
    const SocketIo status = ThreadedSocket::WriteSome(fd, bytes, size, moved);
    if (status == SocketIo::kDone) written_ += *moved;
    return status;
}

void DebuggerSocket::Drain(int32_t limitMs) {
    const int32_t start = PlatformGetMilliseconds();
    while (connected_.load() && written_.load() < queued_.load() && PlatformGetMilliseconds() - start < limitMs)
        PlatformSleepMs(1);
}

void DebuggerSocket::Detach() {
    GCSafeLock hold(lock_);
    attached_ = false;
}

bool DebuggerSocket::IsReleasable() { return released_.load() && ThreadedSocket::IsReleasable(); }

void DebuggerSocket::Post(std::unique_ptr<DebuggerSocketEvent> event) {
    GCSafeLock hold(lock_);
    if (attached_) routing_->Deliver(std::move(event));
}

void DebuggerSocket::PostClosed() {
    connected_ = false;
    if (closedPosted_.exchange(true)) return;
    auto event = std::make_unique<DebuggerSocketEvent>();
    event->kind = DebuggerSocketEvent::kClosed;
    Post(std::move(event));
}

void DebuggerSocket::OnConnectResult(bool failed) {
    connected_ = !failed;
    // A connection that never stood does not close as well.
    if (failed) closedPosted_ = true;
    auto event = std::make_unique<DebuggerSocketEvent>();
    event->kind = DebuggerSocketEvent::kConnectResult;
    event->status = failed ? 1 : 0;
    Post(std::move(event));
}

void DebuggerSocket::OnClosed() { PostClosed(); }

void DebuggerSocket::Close() {
    PostClosed();
    ThreadedSocket::Close();
}

void DebuggerSocket::OnDataReceived(bool failed, const uint8_t* bytes, uint32_t length) {
    if (failed) {
        PostClosed();
        return;
    }
    if (!length) return;
    received_.WriteBytes(bytes, static_cast<int32_t>(length));
    while (received_.Length() >= 4) {
        DebuggerMessageReader header(received_.Data(), 4);
        const uint32_t payload = header.ReadU32();
        if (payload > kLargestMessage) {
            // Nothing could ever complete this message; what follows it cannot be framed.
            received_.Reset();
            Close();
            return;
        }
        const uint32_t whole = payload + debugger::kFrameHeaderSize;
        if (static_cast<uint32_t>(received_.Length()) < whole) break;
        auto event = std::make_unique<DebuggerSocketEvent>();
        event->kind = DebuggerSocketEvent::kMessage;
        event->bytes.assign(received_.Data() + 4, received_.Data() + whole);
        // The selection changes before the message is queued, so that the newly selected
        // player answers it.
        DebuggerMessageReader body(event->bytes.data(), static_cast<uint32_t>(event->bytes.size()));
        if (body.ReadU32() == debugger::CmdSelectPlayer) {
            const uint32_t id = body.ReadU32();
            if (!body.Failed()) routing_->Select(id);
        }
        Post(std::move(event));
        received_.RemoveFront(static_cast<int32_t>(whole));
    }
}
