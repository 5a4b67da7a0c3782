/*
 * Runs one TLS client connection over OpenSSL on a descriptor the caller owns. The handshake
 * advances in non-blocking steps, and the session counts as standing only after the server's
 * certificate has been judged; until then no data is read or written. State, SSL object and
 * failure text sit behind one lock per session, while the client context and the revocation cache
 * path are process-wide with locks of their own. Certificates to trust must be added before the
 * first step, and shutting down ends the session for good.
 */
#include "kestrel/platform/generic/TlsSession.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

namespace {

// The client context every session shares, made on first use and freed with
// the last session.
std::mutex gContextLock;
SSL_CTX* gContext = nullptr;
// Counts the sessions that took the context: with two holders the first release leaves 1 and keeps
// it, the second reaches 0 and frees it.
int gContextUsers = 0;

// On failure the count is not raised, so a caller that got null must not call ReleaseContext.
SSL_CTX* AcquireContext() {
    std::lock_guard<std::mutex> hold(gContextLock);
    if (!gContext) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) return nullptr;
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        // No verification mode: the handshake goes through whatever the certificate, which is
        // judged after it, so that each problem has its own result.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_default_verify_paths(ctx);
        gContext = ctx;
    }
    ++gContextUsers;
    return gContext;
}

void ReleaseContext() {
    std::lock_guard<std::mutex> hold(gContextLock);
    if (--gContextUsers == 0) {
        SSL_CTX_free(gContext);
        gContext = nullptr;
    }
}

// A socket BIO that never raises SIGPIPE: a peer that has gone away makes a
// write fail, not end the process.
int SocketBioWrite(BIO* bio, const char* data, int length) {
    // A retry flag left from an earlier call would make a hard error look like a socket that is
    // merely full.
    BIO_clear_retry_flags(bio);
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    ssize_t n = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int SocketBioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    ssize_t n = ::recv(fd, data, static_cast<size_t>(length), 0);
    // The retry flag is what SSL_get_error turns into SSL_ERROR_WANT_READ. A recv of 0, the end of
    // the stream, sets none and so is not mistaken for a quiet socket.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

// OpenSSL flushes the BIO during the handshake and needs success back; the socket buffers nothing
// here, so there is nothing to do.
long SocketBioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* SocketBioMethod() {
    // Built once, even when several threads come first together, and kept for the life of the
    // process because every session's BIO uses it.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrel socket");
        BIO_meth_set_write(m, SocketBioWrite);
        BIO_meth_set_read(m, SocketBioRead);
        BIO_meth_set_ctrl(m, SocketBioControl);
        return m;
    }();
    return method;
}

std::mutex gCacheFileLock;
std::string gCacheFile;

// Returns a certificate the caller must free, or null. d2i_X509 moves p past what it parsed, so
// 900 bytes of certificate followed by one stray byte leave p short of the end and the whole input
// is refused.
X509* ParseDer(const std::vector<uint8_t>& bytes) {
    const unsigned char* p = bytes.data();
    X509* cert = bytes.empty() ? nullptr : d2i_X509(nullptr, &p, long(bytes.size()));
    // One certificate and nothing after it.
    if (cert && p != bytes.data() + bytes.size()) {
        X509_free(cert);
        cert = nullptr;
    }
    // OpenSSL's error queue belongs to the thread; a leftover entry could distort the next
    // SSL_get_error on it.
    ERR_clear_error();
    return cert;
}

// Reports the oldest queued error, usually the root cause, and drops the rest. With an empty queue
// the text is just `what`.
std::string OpenSslErrorText(const char* what) {
    unsigned long code = ERR_get_error();
    std::string text = what;
    if (code) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

}  // namespace

TlsSession::TlsSession() = default;

TlsSession::~TlsSession() {
    // The SSL object goes first, then the stores, and the shared context last.
    Shutdown();
    if (trust_) X509_STORE_free(trust_);
    if (intermediates_) sk_X509_pop_free(intermediates_, X509_free);
    if (holdsContext_) ReleaseContext();
}

bool TlsSession::TrustCertificates(const std::string& pemFile) {
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ != 0) return false;
    if (!trust_) {
        trust_ = X509_STORE_new();
        if (!trust_) return false;
        // This store replaces the context's own for the session, so without the default paths the
        // system's roots would no longer count.
        X509_STORE_set_default_paths(trust_);
    }
    bool ok = X509_STORE_load_file(trust_, pemFile.c_str()) == 1;
    ERR_clear_error();
    return ok;
}

void TlsSession::SetChainBuildingCertificates(const std::vector<std::vector<uint8_t>>& trusted,
                                              const std::vector<std::vector<uint8_t>>& untrusted) {
    std::lock_guard<std::mutex> hold(lock_);
    // Leaves trust_ null, so the session goes on using the context's store.
    if (trusted.empty() && untrusted.empty()) return;
    if (!trust_) {
        trust_ = X509_STORE_new();
        if (trust_) X509_STORE_set_default_paths(trust_);
    }
    if (!intermediates_) intermediates_ = sk_X509_new_null();
    for (const auto& bytes : trusted) {
        if (X509* cert = ParseDer(bytes)) {
            // The store takes its own reference, so ours is freed next; the stack of intermediates
            // below instead takes over the pointer it is given.
            if (trust_) X509_STORE_add_cert(trust_, cert);
            X509_free(cert);
        }
    }
    for (const auto& bytes : untrusted) {
        X509* cert = ParseDer(bytes);
        if (!cert) continue;
        // A self-signed certificate would be a trust anchor in disguise.
        if (X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0 || !intermediates_)
            X509_free(cert);
        else
            sk_X509_push(intermediates_, cert);
    }
    ERR_clear_error();
}

bool TlsSession::IsParsableCertificate(const std::vector<uint8_t>& bytes) {
    X509* cert = ParseDer(bytes);
    X509_free(cert);
    return cert != nullptr;
}

void TlsSession::SetRevocationCacheFile(const std::string& path) {
    std::lock_guard<std::mutex> hold(gCacheFileLock);
    gCacheFile = path;
}

std::string TlsSession::RevocationCacheFile() {
    std::lock_guard<std::mutex> hold(gCacheFileLock);
    return gCacheFile;
}

// The caller holds lock_. The result is overwritten each time, but the first reason stays, since
// later errors tend to be consequences of it.
SocketIo TlsSession::Fail(int32_t result, const std::string& text) {
    result_ = result;
    if (failure_.empty()) failure_ = text;
    return SocketIo::kFailed;
}

std::string TlsSession::FailureText() const {
    std::lock_guard<std::mutex> hold(lock_);
    return failure_;
}

// Call again after kWantRead or kWantWrite: state 0 sets the session up, state 1 resumes
// SSL_connect. A refused certificate leaves the state at 1, so Read and Write keep turning callers
// away.
SocketIo TlsSession::Handshake(int fd, const std::string& host) {
    std::lock_guard<std::mutex> hold(lock_);
    ERR_clear_error();
    if (ended_) return SocketIo::kFailed;
    // A session that stands has nothing more to do.
    if (state_ == 2) return SocketIo::kDone;
    if (state_ == 0) {
        // Without a descriptor or a host there is no connection: nothing is begun.
        if (fd < 0 || host.empty()) {
            result_ = kSslNoConnection;
            return SocketIo::kFailed;
        }
        // The handshake and what follows never block in a call: they wait on the descriptor.
        if (const int flags = ::fcntl(fd, F_GETFL, 0); flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
            return Fail(kSslHandshakeFailed, std::string("cannot use the socket: ") + std::strerror(errno));
        // Taken once per session: a further attempt after a failed setup must not count twice, as
        // the destructor releases only once.
        if (!holdsContext_) {
            if (!AcquireContext()) return Fail(kSslApiFailure, OpenSslErrorText("no TLS context"));
            holdsContext_ = true;
        }
        ssl_ = SSL_new(gContext);
        BIO* bio = ssl_ ? BIO_new(SocketBioMethod()) : nullptr;
        // SSL_free accepts null, so this covers both a missing SSL and a missing BIO.
        if (!bio) {
            SSL_free(ssl_);
            ssl_ = nullptr;
            return Fail(kSslApiFailure, OpenSslErrorText("cannot make a TLS session"));
        }
        // The descriptor travels inside the data pointer. The BIO method has no destroy callback,
        // so SSL_free leaves the descriptor open for its owner. Until init is set, OpenSSL refuses
        // to read or write through the BIO.
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
        BIO_set_init(bio, 1);
        SSL_set_bio(ssl_, bio, bio);
        if (trust_) SSL_set1_verify_cert_store(ssl_, trust_);
        // The server is told the name it is asked for; an address is no name.
        in6_addr scratch;
        bool isAddress = inet_pton(AF_INET, host.c_str(), &scratch) == 1 || inet_pton(AF_INET6, host.c_str(), &scratch) == 1;
        if (!isAddress && SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1) {
            SSL_free(ssl_);
            ssl_ = nullptr;
            return Fail(kSslHandshakeFailed, OpenSslErrorText("cannot name this host to the server"));
        }
        // Kept for the certificate check; later steps use this name and the BIO's descriptor, not
        // their arguments.
        host_ = host;
        SSL_set_connect_state(ssl_);
        state_ = 1;
    }
    int rc = SSL_connect(ssl_);
    if (rc == 1) {
        // The certificate is judged on this thread, with what the session trusts, before any
        // byte of the script's is sent.
        CertificateJudgement judgement;
        judgement.ssl = ssl_;
        judgement.store = trust_ ? trust_ : SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl_));
        judgement.intermediates = intermediates_;
        judgement.host = host_;
        judgement.cachePath = RevocationCacheFile();
        const int32_t judged = JudgeCertificate(judgement);
        if (judged != kSslOk) return Fail(judged, judgement.why);
        state_ = 2;
        result_ = kSslOk;
        return SocketIo::kDone;
    }
    // Relies on the error queue having been empty before SSL_connect, hence the clearing on entry.
    int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_WANT_READ) return SocketIo::kWantRead;
    if (error == SSL_ERROR_WANT_WRITE) return SocketIo::kWantWrite;
    return Fail(kSslHandshakeFailed, OpenSslErrorText("TLS handshake failed"));
}

// lock_ is free during each wait, so Shutdown can come in from another thread; the next step then
// sees ended_ and fails.
SocketIo TlsSession::RunHandshake(int fd, const std::string& host,
                                  const std::function<HandshakeWait(bool forRead, int32_t limitMs)>& wait) {
    constexpr int32_t kStallWaitMs = 1000;
    constexpr int kMostStalls = 5;
    for (int stalls = 0;;) {
        const SocketIo step = Handshake(fd, host);
        if (step != SocketIo::kWantRead && step != SocketIo::kWantWrite) return step;
        const HandshakeWait waited = wait(step == SocketIo::kWantRead, kStallWaitMs);
        if (waited == HandshakeWait::kGiveUp) return SocketIo::kFailed;
        // Stalls add up over the whole handshake and are not reset by progress: five timeouts of
        // 1000 ms fail it even with answers in between.
        if (waited == HandshakeWait::kTimedOut && ++stalls >= kMostStalls) {
            std::lock_guard<std::mutex> hold(lock_);
            return Fail(kSslHandshakeFailed, "the server stopped answering during the TLS handshake");
        }
    }
}

SocketIo TlsSession::Read(uint8_t* buffer, size_t size, size_t* moved) {
    std::lock_guard<std::mutex> hold(lock_);
    // Until the session stands there is no stream, which reads as closed; Write reports the same
    // case as a failure.
    if (!ssl_ || state_ != 2) return SocketIo::kClosed;
    ERR_clear_error();
    int rc = SSL_read_ex(ssl_, buffer, size, moved);
    if (rc == 1) return SocketIo::kDone;
    int error = SSL_get_error(ssl_, rc);
    switch (error) {
    case SSL_ERROR_WANT_READ: return SocketIo::kWantRead;
    // TLS may have to send protocol data before it can read on, so a read can wait for
    // writability, and a write for readability.
    case SSL_ERROR_WANT_WRITE: return SocketIo::kWantWrite;
    case SSL_ERROR_ZERO_RETURN: return SocketIo::kClosed;
    default:
        break;
    }
    // A stream that ends without the peer's close alert may have been cut short
    // on purpose: it is a failure, never an orderly end.
    if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING || error == SSL_ERROR_SYSCALL) {
        ERR_clear_error();
        failure_ = "the peer closed the connection in the middle of the TLS stream";
        return SocketIo::kFailed;
    }
    // Only the text changes; result_ keeps the handshake's outcome.
    failure_ = OpenSslErrorText("TLS read failed");
    return SocketIo::kFailed;
}

SocketIo TlsSession::Write(const uint8_t* bytes, size_t size, size_t* moved) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ssl_ || state_ != 2) return SocketIo::kFailed;
    ERR_clear_error();
    // Partial writes are not enabled, so kDone means all of size was taken. After a want status
    // the same buffer must be offered again.
    int rc = SSL_write_ex(ssl_, bytes, size, moved);
    if (rc == 1) return SocketIo::kDone;
    int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_WANT_READ) return SocketIo::kWantRead;
    if (error == SSL_ERROR_WANT_WRITE) return SocketIo::kWantWrite;
    if (failure_.empty()) failure_ = OpenSslErrorText("TLS write failed");
    return SocketIo::kFailed;
}

// `read` must not call methods of this session that take lock_, which would deadlock, nor keep the
// pointer without its own reference, since it is freed right after.
void TlsSession::WithPeerCertificate(const std::function<void(X509* cert)>& read) {
    std::lock_guard<std::mutex> hold(lock_);
    X509* cert = ssl_ && state_ == 2 ? SSL_get1_peer_certificate(ssl_) : nullptr;
    read(cert);
    X509_free(cert);
}

// Counts bytes already decrypted, which polling the descriptor cannot reveal.
bool TlsSession::HasPending() {
    std::lock_guard<std::mutex> hold(lock_);
    return ssl_ && state_ == 2 && SSL_pending(ssl_) > 0;
}

// Must run while the descriptor is still open, as the alert goes out through it. The peer's own
// alert is not awaited.
void TlsSession::Shutdown() {
    std::lock_guard<std::mutex> hold(lock_);
    if (ssl_) {
        // A close alert only on a session that stands; after a fatal error
        // OpenSSL refuses one anyway.
        if (state_ == 2 && !(SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN)) SSL_shutdown(ssl_);
        ERR_clear_error();
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    state_ = 0;
    ended_ = true;
}
