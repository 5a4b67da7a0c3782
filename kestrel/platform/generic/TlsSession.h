#pragma once
// The TLS client session over OpenSSL: handshake with certificate and host
// checks, then reads and writes, all non-blocking on a socket the caller owns.
// Sessions share one process-wide client context with the system's trusted
// roots; a session may trust further certificates (the player's trust files).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "kestrel/platform/generic/SocketIo.h"

typedef struct ssl_st SSL;
typedef struct x509_store_st X509_STORE;

class TlsSession {
public:
    // Connection results.
    enum : int32_t {
        kTlsConnected = 0,
        kTlsNotConnected = 1,        // no attempt finished (or the TCP connect failed)
        kTlsHandshakeFailed = 2,     // the peer does not speak an acceptable TLS
        kTlsCertificateRefused = 3,  // the chain or the host name did not check out
    };

    TlsSession();
    virtual ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Certificates (PEM) trusted beside the system's roots; before Handshake.
    bool TrustCertificates(const std::string& pemFile);

    // One handshake step for host over fd; kDone once connected and checked.
    SocketIo Handshake(int fd, const std::string& host);
    SocketIo Read(uint8_t* buffer, size_t size, size_t* moved);
    SocketIo Write(const uint8_t* bytes, size_t size, size_t* moved);
    bool HasPending();
    // Ends the session (a close alert when it stands); repeating it does nothing more.
    void Shutdown();

    int32_t connectionResult() const { return result_.load(); }
    // The reason of the last failure, empty when none.
    std::string FailureText() const;

private:
    SocketIo Fail(int32_t result, const std::string& text);

    mutable std::mutex lock_;
    SSL* ssl_ = nullptr;
    X509_STORE* trust_ = nullptr;
    int state_ = 0;  // 0 none, 1 handshaking, 2 connected
    bool ended_ = false;  // shut down: no new session starts
    bool holdsContext_ = false;
    std::atomic<int32_t> result_{kTlsNotConnected};
    std::string failure_;
};
