/*
 * Carries a blocking TCP socket through four states: closed, plain, handshaking and secure. A
 * connect leaves it plain; the TLS start moves it on to secure, or back to closed when it fails.
 * Sends and receives use the TCP socket directly while plain and the TLS session otherwise,
 * polling the descriptor whenever the session wants it readable or writable. Those that find the
 * handshake running sleep in WaitForHandshake until the state changes.
 */
#include "kestrel/platform/generic/PlatformTlsSocket.h"

#include <poll.h>

#include <cerrno>

#include "host/PlatformTime.h"

namespace {

constexpr int32_t kHandshakePollMs = 20;

// Waits without limit until fd can be read or written; false when the wait failed.
bool WaitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, -1);
        // A hang-up alone counts as ready, so the next read or write finds out how the stream
        // ended. An error flag fails the wait only when the wanted event is not reported beside
        // it.
        if (n > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0 || (p.revents & events) != 0;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

PlatformTlsSocket::~PlatformTlsSocket() { TlsClose(); }

bool PlatformTlsSocket::TlsConnectPlain(const char* host, int32_t port, bool keepNagle) {
    if (state != kClosed) return false;
    if (!socket.Connect(host, port, keepNagle)) return false;
    state = kPlain;
    return true;
}

int32_t PlatformTlsSocket::TlsConnect(const char* host, int32_t port, bool keepNagle) {
    if (!TlsConnectPlain(host, port, keepNagle)) return kConnectFailed;
    return TlsStart(host);
}

int32_t PlatformTlsSocket::TlsStart(const char* host) {
    if (state != kPlain || !host) return kConnectFailed;
    // Replaces the former session, whose failure text and certificate could be read until now.
    session_ = std::make_unique<TlsSession>();
    if (!trustFile_.empty()) session_->TrustCertificates(trustFile_);
    session_->SetChainBuildingCertificates(chainTrusted_, chainUntrusted_);
    // Set before the handshake, so that a transfer seeing this state waits instead of sending
    // plain bytes.
    state = kHandshaking;
    const int fd = socket.descriptor;
    const SocketIo step = session_->RunHandshake(fd, host, [fd](bool forRead, int32_t limitMs) {
        pollfd p{fd, short(forRead ? POLLIN : POLLOUT), 0};
        for (;;) {
            const int n = ::poll(&p, 1, limitMs);
            if (n > 0) return TlsSession::HandshakeWait::kReady;
            if (n == 0) return TlsSession::HandshakeWait::kTimedOut;
            if (errno != EINTR) return TlsSession::HandshakeWait::kGiveUp;
        }
    });
    if (step == SocketIo::kDone) {
        state = kSecure;
        return kSslOk;
    }
    int32_t code = session_->connectionResult();
    // A failed handshake may leave the result at kSslOk; passed on as it is, it would report
    // success for a closed connection.
    if (code == kSslOk) code = kSslHandshakeFailed;
    session_->Shutdown();
    socket.Close();
    state = kClosed;
    return code;
}

void PlatformTlsSocket::TlsClose() {
    // The session is shut down while its descriptor is still open, and kept afterwards so that
    // FailureText and WithSession still work.
    if (session_) session_->Shutdown();
    socket.Close();
    state = kClosed;
}

bool PlatformTlsSocket::WaitForHandshake() {
    // The caller holds the section once; it is given up one level while the start runs.
    while (state == kHandshaking) {
        lock.unlock();
        PlatformSleepMs(kHandshakePollMs);
        lock.lock();
    }
    return state == kSecure;
}

int32_t PlatformTlsSocket::TlsSend(const void* data, int32_t length) {
    if (length < 0 || (!data && length > 0)) return -1;
    const int32_t now = state;
    if (now == kClosed) return -1;
    if (now == kPlain) return socket.Send(data, length);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int32_t written = 0;
    while (WaitForHandshake() && session_) {
        // Tested before each write, so a length of 0 succeeds without one. For 10 bytes of which
        // the first write moves 6, the second gets 4 bytes from offset 6, and the next pass
        // returns 10.
        if (written == length) return length;
        size_t moved = 0;
        SocketIo put = session_->Write(bytes + written, size_t(length - written), &moved);
        if (put == SocketIo::kDone) {
            written += int32_t(moved);
        } else if (put == SocketIo::kWantWrite || put == SocketIo::kWantRead) {
            // TLS may have to read before it can write, so the wait follows the session's answer,
            // not the direction of the call.
            if (!WaitFor(socket.descriptor, put == SocketIo::kWantWrite ? POLLOUT : POLLIN)) return -1;
        } else {
            return -1;
        }
    }
    return -1;
}

int32_t PlatformTlsSocket::TlsRecv(void* buffer, int32_t size) {
    if (size < 0 || (!buffer && size > 0)) return -1;
    const int32_t now = state;
    if (now == kClosed) return -1;
    // Asking for nothing is not the peer's end of the stream.
    if (size == 0) return 0;
    if (now == kPlain) return socket.Recv(buffer, size);
    while (WaitForHandshake() && session_) {
        size_t moved = 0;
        SocketIo got = session_->Read(static_cast<uint8_t*>(buffer), size_t(size), &moved);
        switch (got) {
            // One successful read is enough: the result may be less than size.
            case SocketIo::kDone: return int32_t(moved);
            case SocketIo::kClosed: return 0;
            case SocketIo::kWantRead:
            case SocketIo::kWantWrite:
                if (!WaitFor(socket.descriptor, got == SocketIo::kWantRead ? POLLIN : POLLOUT)) return -1;
                break;
            case SocketIo::kFailed: return -1;
        }
    }
    return -1;
}

std::string PlatformTlsSocket::FailureText() const { return session_ ? session_->FailureText() : std::string(); }
