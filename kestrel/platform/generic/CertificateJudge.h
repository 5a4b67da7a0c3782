#pragma once
// How the TLS client judges a server's certificate once the handshake is through: the chain
// verified against the trust store (an issuer the server left out may be fetched from the
// address its certificate names), the host name matched, and every certificate of the chain up
// to ten examined for revocation through the cache file, OCSP and revocation lists. Fetches are
// plain HTTP/1.0 (or HTTPS) on the judging thread with short bounded waits. Revocation checks
// are lenient: only a certificate positively found revoked fails.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

// The results of a secure connect, as the script class publishes them.
enum TlsResult : int32_t {
    kSslOk = 0,
    kSslNotAvailable = 1,
    kSslNoConnection = 2,
    kSslHandshakeFailed = 3,
    kSslApiFailure = 4,
    kSslCertExpired = 5,
    kSslCertPrincipalMismatch = 6,
    kSslCertUntrustedSigners = 7,
    kSslCertRevoked = 8,
    kSslCertInvalid = 9,
    kSslCertInvalidChain = 10,
    kSslCertNotYetValid = 11,
    kSslCertApiError = 12,
};

// What a judgement works with.
struct CertificateJudgement {
    SSL* ssl = nullptr;
    // The trust store: the system's roots and the certificates trusted beside them.
    X509_STORE* store = nullptr;
    // Certificates offered for building the chain, not trusted (a script's intermediates).
    STACK_OF(X509) * intermediates = nullptr;
    std::string host;
    // The revocation cache file; empty for none.
    std::string cachePath;
    // Why a certificate was refused, for the error text.
    std::string why;
    // The certificates of the built chain examined for revocation (for tests).
    int examined = 0;
};

// The result of the judgement after a handshake that completed.
int32_t JudgeCertificate(CertificateJudgement& j);

// kSslOk, kSslCertPrincipalMismatch or kSslCertInvalid (no subject name).
int32_t CheckHostName(X509* cert, const std::string& host);
// A DNS name (or, for an address host, an IP address) of the subject alternative names equal
// to host.
bool MatchSubjectAltName(X509* cert, const std::string& host);

// 1 when a certificate of the chain is revoked, 0 when none was found revoked, -1 when the
// check did not finish.
int CheckRevocation(CertificateJudgement& j, STACK_OF(X509) * untrusted);

// A URL of a certificate split for a fetch.
struct FetchUrl {
    std::string host, port, path;
    bool tls = false;
};
bool SplitFetchUrl(const std::string& url, FetchUrl* out);
// The GET request of a fetch; empty when host and path are too long for it.
std::string HttpGetRequest(const std::string& host, const std::string& path);
// The issuer certificate in a response to a CA Issuers fetch (headers and body): only
// "application/pkix-cert" and "application/x-x509-ca-cert" (the first when no type is given)
// as DER. Null otherwise; the caller frees it.
X509* ParseIssuerResponse(const std::string& response);
// A revocation list in a response: DER, or PEM when the body starts with "-". Null when none.
X509_CRL* ParseCrlResponse(const std::string& response);
