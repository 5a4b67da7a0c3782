/*
 * Decides whether a TLS server's certificate is acceptable, in the order chain, host name,
 * revocation. JudgeCertificate drives these stages and stops at the first refusal, so revocation
 * fetches start once the first two have passed. The stages share one stack of untrusted
 * certificates: a fetched issuer is left in it so that CheckRevocation, which builds the chain
 * again, finds it too. For a certificate of that chain the answer is sought in the cache, then by
 * OCSP, then in a revocation list, and a firm answer ends the search.
 */
#include "kestrel/platform/generic/CertificateJudge.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "kestrel/platform/generic/RevocationCache.h"

namespace {

// Waits are counted in pauses, not measured on a clock.
constexpr int kConnectPauses = 500;
constexpr int kIoPauses = 50;
// With this pause, 500 connect pauses come to about 10 s, and 50 pauses to about 1 s for one
// write, one read or one OCSP exchange.
constexpr auto kPause = std::chrono::milliseconds(20);
// At most this many certificates of a chain are examined for revocation.
constexpr int kRevocationDepth = 10;
// What an issuer fetch reads at most; a revocation list may be longer.
constexpr size_t kIssuerResponseBytes = 2048;
constexpr size_t kCrlResponseBytes = 16u << 20;

struct X509StoreCtxFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
using StoreContext = std::unique_ptr<X509_STORE_CTX, X509StoreCtxFree>;

void Pause() { std::this_thread::sleep_for(kPause); }

// One fetch: a connect BIO, with a TLS BIO in front for https.
class Fetch {
public:
    // Also cleans up after a failed Open. BIO_free_all takes the whole chain, so for https the
    // connect BIO goes with the TLS BIO in front of it.
    ~Fetch() {
        if (bio_) BIO_free_all(bio_);
        if (ctx_) SSL_CTX_free(ctx_);
    }

    bool Open(const FetchUrl& url) {
        BIO* connect = BIO_new_connect(url.host.c_str());
        if (!connect) return false;
        BIO_set_conn_port(connect, url.port.c_str());
        // Non-blocking, so that calls on a silent peer return for a retry and the pause counts can
        // bound the wait.
        BIO_set_nbio(connect, 1);
        // Stored before the TLS part is tried, so the destructor frees it when that part fails.
        bio_ = connect;
        if (url.tls) {
            ctx_ = SSL_CTX_new(TLS_client_method());
            BIO* tls = ctx_ ? BIO_new_ssl(ctx_, 1) : nullptr;
            if (!tls) return false;
            SSL* ssl = nullptr;
            BIO_get_ssl(tls, &ssl);
            // Names the host in the handshake, since a server with several hosts on one address
            // picks its certificate by it.
            if (ssl) SSL_set_tlsext_host_name(ssl, url.host.c_str());
            bio_ = BIO_push(tls, connect);
        }
        // BIO_do_connect is repeated until it is through; for https it carries the TLS handshake
        // as well. An error that is no retry ends the loop at once.
        for (int pauses = 0;; ++pauses) {
            if (BIO_do_connect(bio_) > 0) return true;
            if (!BIO_should_retry(bio_) || pauses >= kConnectPauses) return false;
            Pause();
        }
    }

    bool WriteAll(const std::string& text) {
        size_t done = 0;
        // Not reset when bytes get through: the pauses are a budget for the whole text, not for
        // one stalled write.
        int pauses = 0;
        while (done < text.size()) {
            int n = BIO_write(bio_, text.data() + done, int(text.size() - done));
            if (n > 0) {
                done += size_t(n);
            } else if (BIO_should_retry(bio_) && pauses++ < kIoPauses) {
                Pause();
            } else {
                return false;
            }
        }
        BIO_flush(bio_);
        return true;
    }

    // Everything up to the end of the data, the limit, or the last pause.
    std::string ReadAll(size_t limit) {
        // A failed read ends the data just as the peer's close does, and what came before it is
        // returned. Whether the response is complete is left to the parsers.
        std::string out;
        char buffer[4096];
        int pauses = 0;
        while (out.size() < limit) {
            // Asks for no more than the limit still allows: with a limit of 2048 and 2000 bytes
            // read, the next read asks for 48.
            int n = BIO_read(bio_, buffer, int(std::min(sizeof buffer, limit - out.size())));
            if (n > 0) {
                out.append(buffer, size_t(n));
            } else if (BIO_should_retry(bio_) && pauses++ < kIoPauses) {
                Pause();
            } else {
                break;
            }
        }
        return out;
    }

    BIO* bio() const { return bio_; }

private:
    BIO* bio_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
};

std::string Text(const ASN1_STRING* s) {
    return s ? std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), size_t(ASN1_STRING_length(s)))
             : std::string();
}

// `bytes` needs room for 16 bytes, the IPv6 length; IPv4 fills the first 4. The result is in
// network order, as certificates store addresses, so the two compare bytewise.
bool IsAddress(const std::string& host, uint8_t* bytes, int* length) {
    if (inet_pton(AF_INET, host.c_str(), bytes) == 1) {
        *length = 4;
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
        *length = 16;
        return true;
    }
    return false;
}

// The response's body after its header block, with the header named `name` (case aside) when
// it has one; false without a complete header block.
bool SplitResponse(const std::string& response, const char* name, std::string* value, bool* found, std::string* body) {
    const size_t end = response.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    *found = false;
    const size_t nameLength = std::strlen(name);
    // Starts at the end of the status line, which is skipped unread. In "HTTP/1.0 200 OK\r\nA:
    // b\r\n\r\nXY" `at` is 15 and `end` 21: one pass reads "A: b", `at` becomes 21 and the loop
    // stops, and the body starts at 25.
    size_t at = response.find("\r\n");
    while (at < end) {
        at += 2;
        size_t next = response.find("\r\n", at);
        std::string line = response.substr(at, next - at);
        size_t colon = line.find(':');
        // The colon must stand right where the name ends, so a longer header beginning with the
        // same text does not match. A header that comes twice leaves its last value.
        if (colon == nameLength && strncasecmp(line.c_str(), name, nameLength) == 0) {
            size_t from = line.find_first_not_of(" \t", colon + 1);
            size_t to = line.find_last_not_of(" \t");
            *value = from == std::string::npos ? std::string() : line.substr(from, to - from + 1);
            *found = true;
        }
        at = next;
    }
    *body = response.substr(end + 4);
    return true;
}

// An empty string stands for a failure; the parsers refuse it because it has no header block.
std::string Fetched(const FetchUrl& url, size_t limit) {
    const std::string request = HttpGetRequest(url.host, url.path);
    Fetch fetch;
    if (request.empty() || !fetch.Open(url) || !fetch.WriteAll(request)) return std::string();
    return fetch.ReadAll(limit);
}

// The URIs of the certificate's "CA Issuers" locations, empty ones and repeats dropped.
std::vector<std::string> CaIssuersUrls(X509* cert) {
    std::vector<std::string> urls;
    // X509_get_ext_d2i hands over a decoded copy, or null without the extension; the loop
    // condition and the free both cope with null.
    auto* info = static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr));
    for (int i = 0; info && i < sk_ACCESS_DESCRIPTION_num(info); ++i) {
        ACCESS_DESCRIPTION* d = sk_ACCESS_DESCRIPTION_value(info, i);
        if (OBJ_obj2nid(d->method) != NID_ad_ca_issuers || d->location->type != GEN_URI) continue;
        std::string url = Text(d->location->d.uniformResourceIdentifier);
        if (!url.empty() && std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
    }
    AUTHORITY_INFO_ACCESS_free(info);
    return urls;
}

std::vector<std::string> CrlDistributionUris(X509* cert) {
    std::vector<std::string> uris;
    auto* points = static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
    for (int i = 0; points && i < sk_DIST_POINT_num(points); ++i) {
        DIST_POINT* p = sk_DIST_POINT_value(points, i);
        // Type 0 is a full name. The other form is a name relative to the issuer, and reading
        // `fullname` from it would take the wrong member of a union.
        if (!p->distpoint || p->distpoint->type != 0) continue;
        GENERAL_NAMES* names = p->distpoint->name.fullname;
        for (int k = 0; k < sk_GENERAL_NAME_num(names); ++k) {
            GENERAL_NAME* n = sk_GENERAL_NAME_value(names, k);
            if (n->type == GEN_URI && ASN1_STRING_type(n->d.uniformResourceIdentifier) == V_ASN1_IA5STRING)
                uris.push_back(Text(n->d.uniformResourceIdentifier));
        }
    }
    CRL_DIST_POINTS_free(points);
    return uris;
}

// Verifies the certificate against the store with the untrusted certificates for the chain;
// 0 when it verifies, else OpenSSL's error. The built chain stays in `keep` when given.
int Verify(X509_STORE* store, X509* cert, STACK_OF(X509) * untrusted, StoreContext* keep = nullptr) {
    StoreContext ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, cert, untrusted) != 1) return X509_V_ERR_UNSPECIFIED;
    // Selects OpenSSL's checks for a server certificate, so one whose extensions rule out that use
    // fails.
    X509_STORE_CTX_set_default(ctx.get(), "ssl_server");
    int v = X509_verify_cert(ctx.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
    // The context borrows the store, the certificate and the untrusted stack, so these must
    // outlive `keep`.
    if (keep) *keep = std::move(ctx);
    return v;
}

// The issuer the server left out, fetched from the certificate's CA Issuers address and added
// to the untrusted certificates when the chain then verifies.
bool FetchMissingIssuer(CertificateJudgement& j, X509* cert, STACK_OF(X509) * untrusted) {
    std::vector<std::string> urls = CaIssuersUrls(cert);
    FetchUrl url;
    // The first address alone is tried, and one issuer is fetched: a chain with a further gap
    // above it stays unverified.
    if (urls.empty() || !SplitFetchUrl(urls[0], &url)) return false;
    X509* issuer = ParseIssuerResponse(Fetched(url, kIssuerResponseBytes));
    if (!issuer) return false;
    sk_X509_push(untrusted, issuer);
    // On success the stack keeps the issuer and owns it; otherwise it is taken off and freed,
    // which leaves the stack as it was.
    if (Verify(j.store, cert, untrusted) == X509_V_OK) return true;
    sk_X509_pop(untrusted);
    X509_free(issuer);
    return false;
}

std::string TimeText(const ASN1_TIME* t) { return t ? Text(t) : std::string(); }

// 1 answered (revoked set), 0 no responder named, -1 failed.
int QueryOcsp(CertificateJudgement& j, X509* cert, X509* issuer, bool* revoked, std::string* nextUpdate) {
    *revoked = false;
    STACK_OF(OPENSSL_STRING)* responders = X509_get1_ocsp(cert);
    if (!responders || sk_OPENSSL_STRING_num(responders) == 0) {
        X509_email_free(responders);
        return 0;
    }
    FetchUrl url;
    // The strings belong to the stack, so the URL is split into copies before the stack is freed.
    bool split = SplitFetchUrl(sk_OPENSSL_STRING_value(responders, 0), &url);
    X509_email_free(responders);
    if (!split) return -1;
    Fetch fetch;
    if (!fetch.Open(url)) return -1;
    OCSP_REQUEST* request = OCSP_REQUEST_new();
    OCSP_CERTID* id = request ? OCSP_cert_to_id(nullptr, cert, issuer) : nullptr;
    // On success the request takes over the id and frees it later; on failure the id is still
    // owned here and is freed apart.
    if (!id || !OCSP_request_add0_id(request, id)) {
        OCSP_CERTID_free(id);
        OCSP_REQUEST_free(request);
        return -1;
    }
    OCSP_CERTID* lookup = OCSP_CERTID_dup(id);
    // The request is passed as null so that the Host header can go in before the body is set.
    OSSL_HTTP_REQ_CTX* exchange = OCSP_sendreq_new(fetch.bio(), url.path.c_str(), nullptr, -1);
    OCSP_RESPONSE* response = nullptr;
    if (exchange && OSSL_HTTP_REQ_CTX_add1_header(exchange, "Host", url.host.c_str()) &&
        OSSL_HTTP_REQ_CTX_set1_req(exchange, "application/ocsp-request", ASN1_ITEM_rptr(OCSP_REQUEST),
                                   reinterpret_cast<const ASN1_VALUE*>(request))) {
        for (int pauses = 0;; ++pauses) {
            int r = OSSL_HTTP_REQ_CTX_nbio_d2i(exchange, reinterpret_cast<ASN1_VALUE**>(&response),
                                               ASN1_ITEM_rptr(OCSP_RESPONSE));
            // -1 means the exchange is unfinished; it goes on while the BIO asks for a retry and
            // pauses are left.
            if (r != -1 || !BIO_should_retry(fetch.bio()) || pauses >= kIoPauses) break;
            Pause();
        }
    }
    // Stays -1 unless the signature, the matching entry and the validity period all hold; an
    // answer that fails one of them counts as no answer.
    int result = -1;
    OCSP_BASICRESP* basic = response && OCSP_response_status(response) == OCSP_RESPONSE_STATUS_SUCCESSFUL
                                ? OCSP_response_get1_basic(response)
                                : nullptr;
    if (basic) {
        // Signed by the issuer itself, or by a responder the issuer named for OCSP signing.
        STACK_OF(X509)* extra = sk_X509_new_null();
        sk_X509_push(extra, issuer);
        int status = 0, reason = 0;
        ASN1_GENERALIZEDTIME *revokedAt = nullptr, *thisUpdate = nullptr, *next = nullptr;
        // Clocks may differ by 300 s, and -1 sets no limit on the answer's age. The times found
        // point into `basic`, so `next` is turned into text before that is freed.
        if (OCSP_basic_verify(basic, extra, j.store, 0) == 1 &&
            OCSP_resp_find_status(basic, lookup, &status, &reason, &revokedAt, &thisUpdate, &next) == 1 &&
            OCSP_check_validity(thisUpdate, next, 300, -1) == 1) {
            // "revoked" and "unknown" alike.
            *revoked = status != V_OCSP_CERTSTATUS_GOOD;
            *nextUpdate = TimeText(next);
            result = 1;
        }
        // Frees the stack alone; the issuer belongs to the caller's chain.
        sk_X509_free(extra);
        OCSP_BASICRESP_free(basic);
    }
    OCSP_RESPONSE_free(response);
    OSSL_HTTP_REQ_CTX_free(exchange);
    OCSP_CERTID_free(lookup);
    OCSP_REQUEST_free(request);
    // Failures above may leave entries in the thread's OpenSSL error queue, which SSL_get_error
    // consults after later calls.
    ERR_clear_error();
    return result;
}

X509_CRL* FetchCrl(X509* cert) {
    std::vector<std::string> uris = CrlDistributionUris(cert);
    FetchUrl url;
    if (uris.empty() || !SplitFetchUrl(uris[0], &url)) return nullptr;
    return ParseCrlResponse(Fetched(url, kCrlResponseBytes));
}

enum class CrlAnswer { kGood, kRevoked, kNotCovering, kFailed };

// What a list says of the certificate: it must be the issuer's, signed by it and current.
CrlAnswer CheckCrl(X509_CRL* crl, X509* cert, X509* issuer) {
    // A list under another issuer name says nothing about this certificate, and CheckRevocation
    // treats it like no list. A list that fails the checks below counts as a failure instead.
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(cert)) != 0) return CrlAnswer::kNotCovering;
    // An issuer whose key usage leaves out signing revocation lists signs none that count.
    if (!(X509_get_key_usage(issuer) & KU_CRL_SIGN)) return CrlAnswer::kFailed;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    if (!key || X509_CRL_verify(crl, key) != 1) return CrlAnswer::kFailed;
    const ASN1_TIME* last = X509_CRL_get0_lastUpdate(crl);
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    // X509_cmp_current_time is positive for a time still to come and negative for one past: the
    // list must have begun and, if it names a next update, not have passed it.
    if (!last || X509_cmp_current_time(last) > 0 || (next && X509_cmp_current_time(next) < 0))
        return CrlAnswer::kFailed;
    X509_REVOKED* entry = nullptr;
    // 1 is a revoked entry; 2, an entry that takes a certificate off the list again, counts as
    // good, as does 0.
    return X509_CRL_get0_by_cert(crl, &entry, cert) == 1 ? CrlAnswer::kRevoked : CrlAnswer::kGood;
}

// The key is the 20-byte SHA-1 digest of the whole certificate. Recalled computes the same one, so
// the two must change together.
void Remember(RevocationCache& cache, X509* cert, const std::string& nextUpdate, bool revoked) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // An answer with no next update is not kept: nothing says how long it holds.
    if (nextUpdate.empty() || X509_digest(cert, EVP_sha1(), digest, &length) != 1 || length != 20) return;
    cache.Store(digest, nextUpdate, revoked);
}

bool Recalled(const RevocationCache& cache, X509* cert, bool* revoked) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    return X509_digest(cert, EVP_sha1(), digest, &length) == 1 && length == 20 && cache.Lookup(digest, revoked);
}

}  // namespace

bool SplitFetchUrl(const std::string& url, FetchUrl* out) {
    char *host = nullptr, *port = nullptr, *path = nullptr;
    int tls = 0;
    // OCSP_parse_url allocates the three strings, which are copied and then freed. On failure
    // `out` is left as it was.
    if (OCSP_parse_url(url.c_str(), &host, &port, &path, &tls) != 1) {
        ERR_clear_error();
        return false;
    }
    *out = FetchUrl{host, port, path, tls != 0};
    OPENSSL_free(host);
    OPENSSL_free(port);
    OPENSSL_free(path);
    return true;
}

std::string HttpGetRequest(const std::string& host, const std::string& path) {
    // Host and path may have 980 characters together: 980 + 43 is 1023 and passes, while 981 gives
    // the empty string that Fetched takes as a failure.
    if (host.size() + path.size() + 43 > 1023) return std::string();
    return "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

X509* ParseIssuerResponse(const std::string& response) {
    std::string type, body;
    bool typed = false;
    if (!SplitResponse(response, "Content-Type", &type, &typed, &body)) return nullptr;
    if (!typed) type = "application/pkix-cert";
    // The whole value is compared, so other letter case or a parameter after the type makes the
    // response refused.
    if (type != "application/pkix-cert" && type != "application/x-x509-ca-cert") return nullptr;
    // d2i_X509 advances the pointer it is given, hence a separate one. A certificate cut off by
    // the read limit does not decode and gives null.
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    X509* cert = d2i_X509(nullptr, &p, long(body.size()));
    ERR_clear_error();
    return cert;
}

X509_CRL* ParseCrlResponse(const std::string& response) {
    std::string ignored, body;
    bool typed = false;
    if (!SplitResponse(response, "Content-Type", &ignored, &typed, &body) || body.empty()) return nullptr;
    X509_CRL* crl = nullptr;
    // PEM begins with dashes and DER with the byte 0x30 of a SEQUENCE, so the first byte tells
    // them apart whatever type the header states. The memory BIO reads `body` in place, so `body`
    // must outlive it.
    if (body[0] == '-') {
        BIO* in = BIO_new_mem_buf(body.data(), int(body.size()));
        crl = in ? PEM_read_bio_X509_CRL(in, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(in);
    } else {
        const auto* p = reinterpret_cast<const unsigned char*>(body.data());
        crl = d2i_X509_CRL(nullptr, &p, long(body.size()));
    }
    ERR_clear_error();
    return crl;
}

bool MatchSubjectAltName(X509* cert, const std::string& host) {
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    uint8_t address[16];
    int addressLength = 0;
    // An address host is compared in binary with the IP entries, so different spellings of one
    // IPv6 address match. The length check keeps IPv4 and IPv6 apart.
    const bool isAddress = IsAddress(host, address, &addressLength);
    bool matched = false;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && !matched; ++i) {
        GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        if (n->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = n->d.dNSName;
            const unsigned char* data = dns ? ASN1_STRING_get0_data(dns) : nullptr;
            // A name with a zero byte inside is a forgery, and ends the walk.
            if (!data || size_t(ASN1_STRING_length(dns)) != std::strlen(reinterpret_cast<const char*>(data))) break;
            matched = host == reinterpret_cast<const char*>(data);
        } else if (n->type == GEN_IPADD && isAddress) {
            matched = ASN1_STRING_length(n->d.iPAddress) == addressLength &&
                      std::memcmp(ASN1_STRING_get0_data(n->d.iPAddress), address, size_t(addressLength)) == 0;
        }
    }
    GENERAL_NAMES_free(names);
    return matched;
}

int32_t CheckHostName(X509* cert, const std::string& host) {
    X509_NAME* subject = X509_get_subject_name(cert);
    if (!subject) return kSslCertInvalid;
    if (MatchSubjectAltName(cert, host)) return kSslOk;
    char common[64] = {};
    int length = X509_NAME_get_text_by_NID(subject, NID_commonName, common, sizeof common);
    // A negative length means there is no common name. One that differs from strlen means a zero
    // byte inside, behind which the rest of the name would go unseen.
    if (length < 0 || size_t(length) != std::strlen(common)) return kSslCertPrincipalMismatch;
    if (host == common) return kSslOk;
    const size_t dot = host.find('.');
    if (dot != std::string::npos) {
        std::string wildcard = "*." + host.substr(dot + 1);
        if (wildcard.size() > 63) wildcard.resize(63);
        if (wildcard == common) return kSslOk;
    }
    return kSslCertPrincipalMismatch;
}

int CheckRevocation(CertificateJudgement& j, STACK_OF(X509) * untrusted) {
    STACK_OF(X509)* served = j.ssl ? SSL_get_peer_cert_chain(j.ssl) : nullptr;
    if (!j.store || !served || sk_X509_num(served) == 0) return -1;
    StoreContext ctx;
    // Run for the chain it leaves in `ctx`; the result is not used. `untrusted` must be the stack
    // the chain was verified with, else a fetched issuer would be missing.
    Verify(j.store, sk_X509_value(served, 0), untrusted, &ctx);
    STACK_OF(X509)* chain = ctx ? X509_STORE_CTX_get0_chain(ctx.get()) : nullptr;
    const int length = chain ? sk_X509_num(chain) : 0;
    RevocationCache cache(j.cachePath);
    for (int i = 0; i < kRevocationDepth && i < length; ++i) {
        X509* cert = sk_X509_value(chain, i);
        // The chain runs upward from the server's certificate, so the next entry is the issuer;
        // the last one stands as its own.
        X509* issuer = i + 1 < length ? sk_X509_value(chain, i + 1) : cert;
        ++j.examined;
        bool revoked = false;
        if (Recalled(cache, cert, &revoked)) {
            if (revoked) return 1;
            continue;
        }
        std::string nextUpdate;
        const int ocsp = QueryOcsp(j, cert, issuer, &revoked, &nextUpdate);
        if (ocsp > 0) {
            Remember(cache, cert, nextUpdate, revoked);
            if (revoked) return 1;
            continue;
        }
        // The store's lists of the issuer, else the one the certificate names.
        X509_CRL* crl = nullptr;
        STACK_OF(X509_CRL)* stored = X509_STORE_CTX_get1_crls(ctx.get(), X509_get_issuer_name(cert));
        if (stored && sk_X509_CRL_num(stored) > 0) {
            crl = sk_X509_CRL_value(stored, 0);
            // Takes a reference before the stack drops its own, else `crl` would dangle. A stored
            // list and a fetched one are then freed alike.
            X509_CRL_up_ref(crl);
        }
        sk_X509_CRL_pop_free(stored, X509_CRL_free);
        if (!crl) crl = FetchCrl(cert);
        bool crlFailed = false;
        if (crl) {
            CrlAnswer answer = CheckCrl(crl, cert, issuer);
            if (answer == CrlAnswer::kGood || answer == CrlAnswer::kRevoked) {
                revoked = answer == CrlAnswer::kRevoked;
                Remember(cache, cert, TimeText(X509_CRL_get0_nextUpdate(crl)), revoked);
                X509_CRL_free(crl);
                if (revoked) return 1;
                continue;
            }
            crlFailed = answer == CrlAnswer::kFailed;
            X509_CRL_free(crl);
        }
        ERR_clear_error();
        // A failed OCSP query can still be made good by a list above; if not, or if the list
        // failed its checks, the walk ends here. A certificate with no responder and no covering
        // list is passed over.
        if (ocsp < 0 || crlFailed) return -1;
    }
    return 0;
}

int32_t JudgeCertificate(CertificateJudgement& j) {
    X509* cert = j.ssl ? SSL_get0_peer_certificate(j.ssl) : nullptr;
    if (!cert) {
        j.why = "the server sent no certificate";
        return kSslCertInvalid;
    }
    if (!j.store) {
        j.why = "no certificate store to judge the certificate with";
        return kSslNotAvailable;
    }
    // The server's chain and the script's intermediates build the chain; none of them is trusted.
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    auto offer = [&](STACK_OF(X509) * list) {
        for (int i = 0; list && i < sk_X509_num(list); ++i) {
            X509* c = sk_X509_value(list, i);
            // sk_X509_pop_free at the end drops one reference for each entry, so each needs its
            // own; the lists offered keep theirs.
            X509_up_ref(c);
            sk_X509_push(untrusted, c);
        }
    };
    offer(SSL_get_peer_cert_chain(j.ssl));
    offer(j.intermediates);
    int32_t result = kSslOk;
    int v = Verify(j.store, cert, untrusted);
    switch (v) {
        case X509_V_OK:
            break;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            if (!FetchMissingIssuer(j, cert, untrusted)) result = kSslCertPrincipalMismatch;
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            result = kSslCertExpired;
            break;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            result = kSslCertUntrustedSigners;
            break;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            result = kSslCertNotYetValid;
            break;
        default:
            result = kSslCertInvalidChain;
            break;
    }
    // `v` is the error of the first verification, also when a fetched issuer did not help. Further
    // down, 0 and -1 from CheckRevocation are both accepted.
    if (result != kSslOk) {
        j.why = std::string("certificate refused: ") + X509_verify_cert_error_string(v);
    } else if ((result = CheckHostName(cert, j.host)) != kSslOk) {
        j.why = "certificate refused: it is not the certificate of " + j.host;
    } else if (CheckRevocation(j, untrusted) == 1) {
        result = kSslCertRevoked;
        j.why = "certificate refused: it has been revoked";
    }
    sk_X509_pop_free(untrusted, X509_free);
    ERR_clear_error();
    return result;
}
