#pragma once
// The process's count of bytes that sockets hold in their buffers: what the
// player has queued for a peer and what arrived that nobody has read yet.
// Every buffer books its size through one share, so the count falls back as
// the buffers drain or go.
#include <cstddef>
#include <cstdint>

// Bytes held by all socket buffers of the process now.
uint64_t SocketBufferBytes();

// One buffer's part of the count. Not thread-safe on its own: its owner sets it
// under the lock that guards the buffer.
class SocketBufferShare {
public:
    SocketBufferShare() = default;
    ~SocketBufferShare() { Set(0); }
    SocketBufferShare(const SocketBufferShare&) = delete;
    SocketBufferShare& operator=(const SocketBufferShare&) = delete;

    // The buffer now holds `bytes`.
    void Set(size_t bytes);
    size_t Held() const { return held_; }

private:
    size_t held_ = 0;
};
