#include "kestrel/platform/generic/TlsSocket.h"

TlsSocket::TlsSocket(CorePlayer* player) : ThreadedSocket(player) {}

TlsSocket::~TlsSocket() { StopWorker(); }

void TlsSocket::Close() {
    Shutdown();
    ThreadedSocket::Close();
}

SocketIo TlsSocket::SecureConnection(int fd) {
    SocketIo step = Handshake(fd, GetHost());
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
