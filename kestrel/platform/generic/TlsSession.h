#pragma once
// The TLS client session over OpenSSL: the handshake, then the server's certificate judged
// (chain, host name, revocation), then reads and writes, all non-blocking on a socket the
// caller owns. Sessions share one process-wide client context with the system's trusted
// roots; a session may trust further certificates (the player's trust files, a script's).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/platform/generic/CertificateJudge.h"
#include "kestrel/platform/generic/SocketIo.h"

class TlsSession {
public:

    TlsSession();
    virtual ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Certificates (PEM) trusted beside the system's roots; before Handshake.
    bool TrustCertificates(const std::string& pemFile);
    // A script's certificates (DER): the trusted ones become trust anchors, the others only
    // help build the server's chain (self-signed ones among them are dropped). Later calls
    // add to the earlier ones; before Handshake.
    void SetChainBuildingCertificates(const std::vector<std::vector<uint8_t>>& trusted,
                                      const std::vector<std::vector<uint8_t>>& untrusted);
    // Whether the bytes are one DER certificate.
    static bool IsParsableCertificate(const std::vector<uint8_t>& bytes);
    // The revocation cache file of every session of the process (empty: none).
    static void SetRevocationCacheFile(const std::string& path);
    static std::string RevocationCacheFile();

    // One handshake step for host over fd; kDone once connected and checked, and at once on a
    // session that stands. Without a descriptor or a host: kFailed with kSslNoConnection, and
    // the session is as it was.
    SocketIo Handshake(int fd, const std::string& host);
    // How a wait of RunHandshake ended.
    enum class HandshakeWait { kReady, kTimedOut, kGiveUp };
    // The whole handshake on this thread: `wait` waits up to limitMs for fd to become readable
    // (forRead) or writable. A server that lets five waits of a second pass unanswered has
    // failed the handshake (kSslHandshakeFailed); kGiveUp ends it at once. kDone or kFailed.
    SocketIo RunHandshake(int fd, const std::string& host,
                          const std::function<HandshakeWait(bool forRead, int32_t limitMs)>& wait);
    SocketIo Read(uint8_t* buffer, size_t size, size_t* moved);
    SocketIo Write(const uint8_t* bytes, size_t size, size_t* moved);
    bool HasPending();
    // Runs `read` with the server's certificate under the session's lock (null without a
    // standing session or certificate), for the script certificate class's fields.
    void WithPeerCertificate(const std::function<void(X509* cert)>& read);
    // Ends the session (a close alert when it stands); repeating it does nothing more.
    void Shutdown();

    // A TlsResult: kSslNoConnection until a handshake ended.
    int32_t connectionResult() const { return result_.load(); }
    // The reason of the last failure, empty when none.
    std::string FailureText() const;

private:
    SocketIo Fail(int32_t result, const std::string& text);

    mutable std::mutex lock_;
    SSL* ssl_ = nullptr;
    X509_STORE* trust_ = nullptr;
    STACK_OF(X509)* intermediates_ = nullptr;
    std::string host_;
    int state_ = 0;  // 0 none, 1 handshaking, 2 connected
    bool ended_ = false;  // shut down: no new session starts
    bool holdsContext_ = false;
    std::atomic<int32_t> result_{kSslNoConnection};
    std::string failure_;
};
