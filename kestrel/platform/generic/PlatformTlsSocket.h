#pragma once
// The TLS socket of the host socket layer: a blocking TCP socket that is either plain or
// carries a TLS session over OpenSSL. Callers hold `lock` around every operation; a send or
// receive that finds the handshake running releases it while it waits.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/PlatformCriticalSection.h"
#include "host/PlatformSocket.h"
#include "kestrel/platform/generic/TlsSession.h"

class PlatformTlsSocket {
public:
    enum State : int32_t {
        kClosed = 0,
        kPlain = 1,        // a TCP connection without TLS
        kHandshaking = 2,  // the TLS start runs
        kSecure = 3,       // TLS stands
    };
    // The result of a TLS connect that found the socket in use or could not reach the host:
    // there is no connection to start TLS on.
    static constexpr int32_t kConnectFailed = kSslNoConnection;

    PlatformTlsSocket() = default;
    ~PlatformTlsSocket();
    PlatformTlsSocket(const PlatformTlsSocket&) = delete;
    PlatformTlsSocket& operator=(const PlatformTlsSocket&) = delete;

    // Certificates (PEM) trusted beside the system's roots by the sessions started after this.
    void TrustCertificates(const std::string& pemFile) { trustFile_ = pemFile; }
    // A script's certificates (DER) for the sessions started after this: trusted ones, and
    // ones that only help build the server's chain.
    void SetChainBuildingCertificates(std::vector<std::vector<uint8_t>> trusted,
                                      std::vector<std::vector<uint8_t>> untrusted) {
        chainTrusted_ = std::move(trusted);
        chainUntrusted_ = std::move(untrusted);
    }

    // Only on a closed socket: a plain TCP connection; true once connected.
    bool TlsConnectPlain(const char* host, int32_t port, bool keepNagle);
    // Only on a closed socket: TCP, then the TLS start for host. 0 (kSslOk)
    // on success; kConnectFailed when the socket was in use or TCP failed; otherwise the TLS
    // layer's code, with the connection shut down and closed.
    int32_t TlsConnect(const char* host, int32_t port, bool keepNagle);
    // The TLS start alone, on a plain connection: the handshake and the certificate and host
    // checks. Codes as TlsConnect; a failure closes the connection.
    int32_t TlsStart(const char* host);
    // The TLS shutdown (a close alert when it stands), then the socket closed.
    void TlsClose();
    // Every byte through TLS (or plain on a plain connection): length, or -1 on failure or
    // when closed.
    int32_t TlsSend(const void* data, int32_t length);
    // Bytes read (through TLS on a secure connection); 0 when the peer ended the stream in
    // order; -1 on failure, when the stream was cut short, or when closed.
    int32_t TlsRecv(void* buffer, int32_t size);
    // Why the last TLS start or transfer failed; empty when none did.
    std::string FailureText() const;
    // Runs `use` with the last TLS session, when one was started (its server certificate, say).
    void WithSession(const std::function<void(TlsSession& session)>& use) {
        if (session_) use(*session_);
    }

    PlatformTcpSocket socket;
    PlatformCriticalSection lock;
    std::atomic<int32_t> state{kClosed};

private:
    // True when the handshake ended with TLS standing; waits with `lock` released.
    bool WaitForHandshake();

    std::unique_ptr<TlsSession> session_;
    std::string trustFile_;
    std::vector<std::vector<uint8_t>> chainTrusted_, chainUntrusted_;
};
