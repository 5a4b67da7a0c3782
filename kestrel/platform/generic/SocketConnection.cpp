/*
 * Turns transport events into owner events and buffers bytes in both directions. Incoming bytes
 * are appended to received_ by OnDataReceived and drained by read, while outgoing bytes gather in
 * output_ until Flush passes them to the transport. One recursive mutex covers both buffers and
 * the failure flag, and it stays held while the owner's event handlers run. After a detach no
 * event reaches the owner, though arriving data is still queued.
 */
#include "kestrel/platform/generic/SocketConnection.h"

#include <algorithm>
#include <cstring>

#include "gc/FixedMalloc.h"
#include "kestrel/platform/generic/ThreadedSocket.h"

bool SocketOwner::Failed() const { return connection ? connection->Failed() : connectionFailed; }

SocketConnection::SocketConnection(SocketOwner* o) : owner(o) {}

SocketConnection::~SocketConnection() {
    // Runs as a plain connection: this is the base close, whatever the kind.
    SocketConnection::Close();
}

void* SocketConnection::operator new(size_t size) {
    return corvex::FixedMalloc::allocInPartition(size, corvex::FixedMalloc::kZero, corvex::FixedMalloc::kDefault);
}

void SocketConnection::operator delete(void* p) {
    if (p) corvex::FixedMalloc::freeInPartition(p, corvex::FixedMalloc::kDefault);
}

void SocketConnection::Detach(bool forgetTransport) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (owner) {
        // The flag is copied before the link is cleared, because SocketOwner::Failed reads the
        // copy once connection is null.
        owner->connectionFailed = failed_;
        owner->connection = nullptr;
        owner = nullptr;
    }
    if (transport) {
        transport->Close();
        // When the link is kept, Detach can meet the same transport again; the check avoids
        // cancelling one already cancelled.
        if (!transport->cancelled.load()) transport->Cancel();
        if (forgetTransport) transport = nullptr;
    }
}

void SocketConnection::Close() { Detach(true); }

void SocketConnection::Fail(const std::string& text) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Set before the owner is told, so a handler that asks Failed() already sees true; it is
    // recorded even without an owner.
    failed_ = true;
    if (owner) owner->OnSocketIOError(text);
}

void SocketConnection::OnConnectResult(bool failed) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (!owner) return;
    if (failed) {
        // Fail locks mutex_ again on this thread, which works only because the mutex is recursive.
        Fail(transport ? transport->LastError() : std::string("not connected"));
    } else {
        owner->OnSocketConnect();
    }
}

void SocketConnection::OnDataReceived(bool failed, const uint8_t* bytes, uint32_t length) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (failed) {
        Fail(transport ? transport->LastError() : std::string("receive failed"));
        return;
    }
    if (!received_.Append(bytes, length)) {
        Fail("out of memory for received data");
        return;
    }
    receivedShare_.Set(received_.Available());
    if (owner) owner->OnSocketData(available());
}

void SocketConnection::OnClosed() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (owner) owner->OnSocketClose();
}

void SocketConnection::OnOutputProgress(uint32_t pendingBytes, uint32_t totalBytes) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (owner) owner->OnSocketOutputProgress(pendingBytes, totalBytes);
}

uint32_t SocketConnection::available() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return received_.Available();
}

void SocketConnection::read(void* buffer, uint32_t count) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // With 6 bytes queued and count 10, take is 6: six bytes are copied and the last four zeroed.
    const uint32_t take = std::min(count, received_.Available());
    // Read and skipped, so that a queue read out gives its chunks back.
    received_.Read(static_cast<uint8_t*>(buffer), take, true);
    received_.Skip(take);
    if (take < count) std::memset(static_cast<uint8_t*>(buffer) + take, 0, count - take);
    receivedShare_.Set(received_.Available());
}

void SocketConnection::write(const void* buffer, uint32_t count) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    output_.insert(output_.end(), bytes, bytes + count);
    outputShare_.Set(output_.size());
}

bool SocketConnection::Flush() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (!transport || transport->cancelled.load()) return false;
    if (output_.empty()) return true;
    // A refused send leaves output_ intact, so a later Flush offers the same bytes again.
    if (!transport->Send(output_.data(), static_cast<uint32_t>(output_.size()))) return false;
    output_.clear();
    outputShare_.Set(0);
    return true;
}

corvex::Toplevel* SocketConnection::toplevel() const {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return owner ? owner->toplevel() : nullptr;
}

bool SocketConnection::Failed() const {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return failed_;
}
