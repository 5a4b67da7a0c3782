#include "kestrel/net/LocalhostRequestSocket.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

LocalhostRequestSocket::~LocalhostRequestSocket() { socket_.Close(); }

bool LocalhostRequestSocket::Connect(int32_t port) {
    if (port < kFirstPort || port > kLastPort) return false;
    return socket_.Connect("localhost", port, false);
}

bool LocalhostRequestSocket::WaitReadable(const std::function<bool()>& keepWaiting) {
    if (!keepWaiting) return true;
    // Short slices, so that the caller's own limit is heard while the peer is silent.
    constexpr int kWaitSliceMs = 50;
    for (;;) {
        pollfd p{socket_.descriptor, POLLIN, 0};
        const int rc = ::poll(&p, 1, kWaitSliceMs);
        if (rc > 0 || (rc < 0 && errno != EINTR)) return true;
        if (!keepWaiting()) return false;
    }
}

bool LocalhostRequestSocket::Transact(const char* text, KestrelString& reply,
                                      const std::function<bool()>& keepWaiting) {
    // 1. No text.
    if (!text) return false;
    // 2. The text with its zero byte, in one send.
    const int32_t length = int32_t(std::strlen(text)) + 1;
    if (socket_.Send(text, length) != length) return false;
    // 3. The reply up to the peer's zero byte; a blocking receive reads the peer's close as -1.
    reply.Clear();
    for (;;) {
        if (!WaitReadable(keepWaiting)) return false;
        char byte = 0;
        if (socket_.Recv(&byte, 1) != 1) return false;
        if (byte == '\0') return true;
        reply.AppendChar(uint8_t(byte));
    }
}
