#pragma once
// The connection's TCP socket: its worker thread connects, sends and receives, cuts the
// received bytes into whole messages and hands them, with the connect outcome and the
// end of the connection, to the receiving player's queue.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kestrel/debugger/DataRecorder.h"
#include "kestrel/debugger/DebuggerRouting.h"
#include "kestrel/debugger/GCSafeLock.h"
#include "kestrel/platform/generic/ThreadedSocket.h"

class DebuggerSocket : public ThreadedSocket {
public:
    // A length field above this cannot be met by any debugger request: the connection
    // is closed instead of buffering without end.
    static constexpr uint32_t kLargestMessage = 16u << 20;

    DebuggerSocket(CorePlayer* player, std::shared_ptr<DebuggerRouting> routing);
    ~DebuggerSocket() override;

    // Queues bytes to send, counting them for Drain.
    bool Queue(const uint8_t* bytes, uint32_t length);
    // Waits until everything queued has been written, the socket stopped or the time ran out.
    void Drain(int32_t limitMs);
    // No event goes out after this returns.
    void Detach();
    // The connection object let go of the socket: the registry may delete it once idle.
    void Release() { released_ = true; }
    bool IsConnected() const { return connected_.load(); }

    // Also when the player's registry closes it: the receiving player hears of the end.
    void Close() override;
    void OnConnectResult(bool failed) override;
    void OnClosed() override;
    void OnDataReceived(bool failed, const uint8_t* bytes, uint32_t length) override;
    bool IsReleasable() override;
    bool OutlivesPlayerReset() override { return true; }

protected:
    IoStatus WriteSome(int fd, const uint8_t* bytes, size_t size, size_t* moved) override;

private:
    void Post(std::unique_ptr<DebuggerSocketEvent> event);
    void PostClosed();

    std::shared_ptr<DebuggerRouting> routing_;
    GCSafeMutex lock_;  // the attached state; held while an event is handed over
    bool attached_ = true;
    std::atomic<bool> connected_{false};
    std::atomic<bool> released_{false};
    std::atomic<bool> closedPosted_{false};
    std::atomic<uint64_t> queued_{0};
    std::atomic<uint64_t> written_{0};
    DataRecorder received_;      // worker thread only
};
