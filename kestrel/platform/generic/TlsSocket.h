#pragma once
// A threaded socket that speaks TLS: the worker runs the handshake and the
// certificate checks, and every byte goes through the session.
#include "kestrel/platform/generic/ThreadedSocket.h"
#include "kestrel/platform/generic/TlsSession.h"

class TlsSocket : public TlsSession, public ThreadedSocket {
public:
    explicit TlsSocket(CorePlayer* player);
    ~TlsSocket() override;

    // The session shutdown, then the socket shut down; repeating it does nothing more.
    void Close() override;

protected:
    SocketIo SecureConnection(int fd) override;
    SocketIo ReadSome(int fd, uint8_t* buffer, size_t size, size_t* moved) override;
    SocketIo WriteSome(int fd, const uint8_t* bytes, size_t size, size_t* moved) override;
    bool HasBufferedInput() override;
};
