/*
 * Joins the TLS session to the threaded socket: the transport hooks pass handshake, reads and
 * writes to the session and copy its failure text into the socket's last error.
 */
#include "kestrel/platform/generic/TlsSocket.h"

TlsSocket::TlsSocket(CorePlayer* player) : ThreadedSocket(player) {}

// The worker calls this class's overrides, so it must have ended before either base is destroyed.
TlsSocket::~TlsSocket() { StopWorker(); }

void TlsSocket::Close() {
    // The session goes first, because its close alert still needs a working socket.
    Shutdown();
    ThreadedSocket::Close();
}

SocketIo TlsSocket::SecureConnection(int fd) {
    // The handshake holds the connect thread until it ends, a stop or the connect's time.
    const SocketIo step = RunHandshake(fd, GetHost(), [this, fd](bool forRead, int32_t limitMs) {
        bool timedOut = false;
        // A step wants one direction only, so not reading means waiting to write.
        if (WaitReady(fd, forRead, !forRead, limitMs, &timedOut)) return HandshakeWait::kReady;
        return timedOut ? HandshakeWait::kTimedOut : HandshakeWait::kGiveUp;
    });
    if (step == SocketIo::kFailed) SetLastError(FailureText());
    return step;
}

SocketIo TlsSocket::ReadSome(int, uint8_t* buffer, size_t size, size_t* moved) {
    SocketIo got = Read(buffer, size, moved);
    if (got == SocketIo::kFailed) SetLastError(FailureText());
    return got;
}

SocketIo TlsSocket::WriteSome(int, const uint8_t* bytes, size_t size, size_t* moved) {
    SocketIo put = Write(bytes, size, moved);
    if (put == SocketIo::kFailed) SetLastError(FailureText());
    return put;
}

bool TlsSocket::HasBufferedInput() { return HasPending(); }
