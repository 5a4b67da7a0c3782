// The TLS client's judgement of server certificates against real peers on loopback: chains of
// an authority made for the case served by openssl s_server, revocation answered by openssl
// ocsp and by revocation lists and issuers served over HTTP by the test; the revocation cache
// file; and the host-name and response rules on their own.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/PlatformCriticalSection.h"
#include "core/testing/LoopbackServer.h"
#include "kestrel/platform/generic/CertificateJudge.h"
#include "kestrel/platform/generic/PlatformTlsSocket.h"
#include "kestrel/platform/generic/RevocationCache.h"
#include "kestrel/platform/generic/tests/TestPki.h"

namespace {

using namespace tlstest;

constexpr char kLeafNames[] = "subjectAltName=DNS:localhost,IP:127.0.0.1\n";

X509* LoadCertificate(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return cert;
}

class CertificateJudgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ca = std::make_unique<TestAuthority>(scratch, "root");
        // Folders that do not exist yet: the first answer kept makes them.
        TlsSession::SetRevocationCacheFile(scratch / "openssl/cache/RevocationCacheFile.dat");
    }
    void TearDown() override { TlsSession::SetRevocationCacheFile(std::string()); }

    // The extension lines of a leaf for localhost whose revocation is asked of the responder
    // and the test's server, as the flags say.
    std::string Leaf(uint16_t ocspPort, bool crl, const std::string& more = "") const {
        std::string access;
        if (ocspPort) access = "OCSP;URI:" + OcspUrl(ocspPort);
        std::string lines = std::string("basicConstraints=CA:FALSE\n") + kLeafNames + more;
        if (!access.empty()) lines += "authorityInfoAccess=" + access + "\n";
        if (crl) lines += "crlDistributionPoints=URI:" + http.Url("/root.crl") + "\n";
        return lines;
    }

    // A connect to the served certificate (and chain) with the root trusted: the result and
    // why it failed.
    int32_t Connect(const Certificate& served, std::string* why = nullptr, const std::string& host = "localhost",
                    const std::vector<std::string>& extra = {}) {
        TlsServer server(scratch, served, extra);
        EXPECT_NE(0, server.port());
        PlatformTlsSocket s;
        s.TrustCertificates(ca->own.cert);
        CriticalSectionLock hold(s.lock);
        EXPECT_TRUE(s.TlsConnectPlain("127.0.0.1", server.port(), false));
        int32_t result = s.TlsStart(host.c_str());
        if (why) *why = s.FailureText();
        return result;
    }

    void ServeCrl() { http.Answer("/root.crl", Reply(200, "application/pkix-crl", ca->Crl(true))); }

    ScratchFolder scratch;
    LoopbackServer http{{}};
    std::unique_ptr<TestAuthority> ca;
};

TEST_F(CertificateJudgeTest, ChainsOfTheTrustedAuthorityAreJudgedByTheirOwnFault) {
    const struct {
        const char* what;
        const char* from;
        const char* until;
        const char* host;
        int32_t result;
    } cases[] = {
        {"good", "", "", "localhost", kSslOk},
        {"good, reached by its address", "", "", "127.0.0.1", kSslOk},
        {"expired", "20200101000000Z", "20200201000000Z", "localhost", kSslCertExpired},
        {"not yet valid", "20990101000000Z", "20991231000000Z", "localhost", kSslCertNotYetValid},
        {"another host's", "", "", "other.example", kSslCertPrincipalMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Certificate served = ca->Issue("localhost", Leaf(0, false), c.from, c.until);
        std::string why;
        EXPECT_EQ(c.result, Connect(served, &why, c.host));
        if (c.result != kSslOk) {
            EXPECT_NE(std::string::npos, why.find("certificate refused")) << why;
        }
    }
    // A self-signed certificate nobody trusts.
    Certificate alone = MakeCertificate(scratch, "localhost", "DNS:localhost");
    EXPECT_EQ(kSslCertUntrustedSigners, Connect(alone));
}

TEST_F(CertificateJudgeTest, OcspAnswersDecideAndAreKeptInTheCacheFile) {
    const uint16_t port = FreeLoopbackPort();
    Certificate good = ca->Issue("localhost", Leaf(port, false));
    Certificate revoked = ca->Issue("localhost", Leaf(port, false));
    ca->Revoke(revoked);
    // Issued outside the database: the responder answers "unknown", which counts as revoked.
    Certificate unknown = ca->Issue("localhost", Leaf(port, false), "", "", false);
    OcspResponder ocsp(scratch, *ca, ca->own, port);
    ASSERT_NE(0, ocsp.port());

    EXPECT_EQ(kSslOk, Connect(good));
    std::string why;
    EXPECT_EQ(kSslCertRevoked, Connect(revoked, &why));
    EXPECT_NE(std::string::npos, why.find("revoked")) << why;
    EXPECT_EQ(kSslCertRevoked, Connect(unknown));

    // The answers stand in the cache file: with the responder gone they still hold.
    const uint64_t size = std::filesystem::file_size(scratch / "openssl/cache/RevocationCacheFile.dat");
    EXPECT_TRUE(RevocationCache::ValidSize(size)) << size;
    EXPECT_GE(size, RevocationCache::kTableSize + 3 * RevocationCache::kRecordSize);
    ocsp.Stop();
    EXPECT_EQ(kSslOk, Connect(good));
    EXPECT_EQ(kSslCertRevoked, Connect(revoked));
}

TEST_F(CertificateJudgeTest, RevocationListsDecideWhenNoResponderIsNamed) {
    Certificate good = ca->Issue("localhost", Leaf(0, true));
    Certificate revoked = ca->Issue("localhost", Leaf(0, true));
    ca->Revoke(revoked);
    ServeCrl();
    EXPECT_EQ(kSslOk, Connect(good));
    EXPECT_EQ(kSslCertRevoked, Connect(revoked));
    EXPECT_GE(http.CountFor("/root.crl"), 2u);
    // A list in PEM is read as well.
    Certificate other = ca->Issue("localhost", Leaf(0, true));
    ca->Revoke(other);
    http.Answer("/root.crl", Reply(200, "application/pkix-crl", ca->Crl(false)));
    EXPECT_EQ(kSslCertRevoked, Connect(other));
}

// A list signed by an authority whose key may sign certificates but not revocation lists says
// nothing: the check does not finish, and leniently the chain stands.
TEST_F(CertificateJudgeTest, AListFromAnIssuerNotAllowedToSignListsIsNotBelieved) {
    const struct {
        const char* what;
        const char* keyUsage;
        int32_t result;
    } cases[] = {
        {"may sign lists", "keyCertSign,cRLSign", kSslCertRevoked},
        {"may not", "keyCertSign", kSslOk},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "intermediate" + std::to_string(++n);
        TestAuthority intermediate(scratch, name, ca.get(), c.keyUsage);
        Certificate revoked = intermediate.Issue("localhost", std::string("basicConstraints=CA:FALSE\n") + kLeafNames +
                                                                  "crlDistributionPoints=URI:" +
                                                                  http.Url("/" + name + ".crl") + "\n");
        intermediate.Revoke(revoked);
        http.Answer("/" + name + ".crl", Reply(200, "application/pkix-crl", intermediate.Crl(true)));
        EXPECT_EQ(c.result, Connect(revoked, nullptr, "localhost", {"-cert_chain", intermediate.own.cert}));
        EXPECT_GE(http.CountFor("/" + name + ".crl"), 1u);
    }
}

TEST_F(CertificateJudgeTest, AResponderWhoseSignatureDoesNotCheckOutIsPassedOverForTheList) {
    // Answers signed by a key the authority never vouched for.
    Certificate stranger = MakeCertificate(scratch, "stranger", "DNS:stranger");
    const uint16_t port = FreeLoopbackPort();
    Certificate revoked = ca->Issue("localhost", Leaf(port, true));
    ca->Revoke(revoked);
    ServeCrl();
    OcspResponder ocsp(scratch, *ca, stranger, port);
    ASSERT_NE(0, ocsp.port());
    EXPECT_EQ(kSslCertRevoked, Connect(revoked));
    EXPECT_GE(http.CountFor("/root.crl"), 1u);
}

TEST_F(CertificateJudgeTest, RevocationChecksThatCannotFinishAcceptTheCertificate) {
    // A responder nobody listens at and a list that is not there: lenient, the chain stands.
    uint16_t closed = 0;
    int fd = ListenOnLoopback(&closed);
    ASSERT_GE(fd, 0);
    ::close(fd);
    Certificate served =
        ca->Issue("localhost", std::string("basicConstraints=CA:FALSE\n") + kLeafNames +
                                   "authorityInfoAccess=OCSP;URI:http://127.0.0.1:" + std::to_string(closed) +
                                   "/\ncrlDistributionPoints=URI:" + http.Url("/missing.crl") + "\n");
    EXPECT_EQ(kSslOk, Connect(served));
    EXPECT_EQ(1u, http.CountFor("/missing.crl"));
}

TEST_F(CertificateJudgeTest, AnIssuerTheServerLeftOutIsFetchedFromItsCaIssuersAddress) {
    TestAuthority intermediate(scratch, "intermediate", ca.get());
    const std::string issuers = "authorityInfoAccess=caIssuers;URI:" + http.Url("/intermediate.der") + "\n";
    Certificate served =
        intermediate.Issue("localhost", std::string("basicConstraints=CA:FALSE\n") + kLeafNames + issuers);
    const struct {
        const char* what;
        const char* type;
        int32_t result;
    } cases[] = {
        {"as a certificate", "application/pkix-cert", kSslOk},
        {"as a CA certificate", "application/x-x509-ca-cert", kSslOk},
        {"without a type", "", kSslOk},
        {"as a page", "text/html", kSslCertPrincipalMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        http.Answer("/intermediate.der", Reply(200, c.type, intermediate.Der()));
        EXPECT_EQ(c.result, Connect(served));
    }
    // Sent by the server, the intermediate needs no fetch.
    const size_t fetches = http.CountFor("/intermediate.der");
    EXPECT_EQ(kSslOk, Connect(served, nullptr, "localhost", {"-cert_chain", intermediate.own.cert}));
    EXPECT_EQ(fetches, http.CountFor("/intermediate.der"));
}

TEST_F(CertificateJudgeTest, AScriptsIntermediatesBuildTheChainAndItsTrustedCertificatesAnchorIt) {
    TestAuthority intermediate(scratch, "intermediate", ca.get());
    Certificate served = intermediate.Issue("localhost", std::string("basicConstraints=CA:FALSE\n") + kLeafNames);
    auto der = [&](const std::string& pem) {
        const std::string out = pem + ".der";
        RunQuiet({"openssl", "x509", "-in", pem, "-outform", "DER", "-out", out}, out + ".log");
        const std::string text = ReadText(out);
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    auto connect = [&](const std::vector<std::vector<uint8_t>>& trusted,
                       const std::vector<std::vector<uint8_t>>& untrusted) {
        TlsServer server(scratch, served);
        EXPECT_NE(0, server.port());
        PlatformTlsSocket s;
        CriticalSectionLock hold(s.lock);
        s.SetChainBuildingCertificates(trusted, untrusted);
        EXPECT_TRUE(s.TlsConnectPlain("localhost", server.port(), false));
        return s.TlsStart("localhost");
    };
    const std::vector<uint8_t> root = der(ca->own.cert), middle = der(intermediate.own.cert);
    EXPECT_TRUE(TlsSession::IsParsableCertificate(root));
    EXPECT_FALSE(TlsSession::IsParsableCertificate(std::vector<uint8_t>(root.begin(), root.end() - 1)));
    EXPECT_EQ(kSslOk, connect({root}, {middle}));
    // Without the intermediate nothing leads to the root; the root offered as an untrusted
    // certificate is self-signed and dropped, so nothing anchors the chain.
    EXPECT_EQ(kSslCertPrincipalMismatch, connect({root}, {}));
    EXPECT_EQ(kSslCertPrincipalMismatch, connect({}, {middle, root}));
}

TEST(CertificateChainWalk, ExaminesAtMostTenCertificatesForRevocation) {
    ScratchFolder scratch;
    // A root and eleven authorities below it, each issued by the one above; the leaf makes 13.
    std::vector<std::unique_ptr<TestAuthority>> chain;
    chain.push_back(std::make_unique<TestAuthority>(scratch, "level0"));
    for (int i = 1; i < 12; ++i)
        chain.push_back(std::make_unique<TestAuthority>(scratch, "level" + std::to_string(i), chain.back().get()));
    Certificate leaf = chain.back()->Issue("localhost", std::string("basicConstraints=CA:FALSE\n") + kLeafNames);
    std::string bundle;
    for (size_t i = chain.size(); i-- > 1;) bundle += ReadText(chain[i]->own.cert);
    WriteText(scratch / "bundle.pem", bundle);
    TlsServer server(scratch, leaf, {"-cert_chain", scratch / "bundle.pem"});
    ASSERT_NE(0, server.port());

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_load_file(store, chain[0]->own.cert.c_str());
    PlatformTcpSocket tcp;
    ASSERT_TRUE(tcp.Connect("127.0.0.1", server.port(), false));
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, tcp.descriptor);
    ASSERT_EQ(1, SSL_connect(ssl));
    CertificateJudgement j;
    j.ssl = ssl;
    j.store = store;
    j.host = "localhost";
    EXPECT_EQ(kSslOk, JudgeCertificate(j)) << j.why;
    EXPECT_EQ(10, j.examined);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    X509_STORE_free(store);
}

TEST(CertificateHostName, MatchesAsTheRulesSay) {
    ScratchFolder scratch;
    const struct {
        const char* what;
        const char* commonName;
        const char* altNames;  // empty: none
        const char* host;
        int32_t result;
    } cases[] = {
        {"common name", "www.example.com", "", "www.example.com", kSslOk},
        {"common name in other letters", "www.example.com", "", "WWW.example.com", kSslCertPrincipalMismatch},
        {"wildcard common name, one label", "*.example.com", "", "a.example.com", kSslOk},
        {"wildcard common name, two labels", "*.example.com", "", "b.a.example.com", kSslCertPrincipalMismatch},
        {"wildcard common name, no label", "*.example.com", "", "example.com", kSslCertPrincipalMismatch},
        {"alternative name", "nothing", "DNS:b.example.com,DNS:a.example.com", "a.example.com", kSslOk},
        {"wildcard alternative name", "nothing", "DNS:*.example.com", "a.example.com", kSslCertPrincipalMismatch},
        {"wildcard alternative name spelled", "nothing", "DNS:*.example.com", "*.example.com", kSslOk},
        {"address", "nothing", "IP:127.0.0.1", "127.0.0.1", kSslOk},
        {"another address", "nothing", "IP:127.0.0.2", "127.0.0.1", kSslCertPrincipalMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratch / "c.crt";
        std::vector<std::string> args = {
            "openssl", "req",     "-x509",           "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes",  "-keyout", scratch / "c.key", "-out",    path, "-subj",    std::string("/CN=") + c.commonName,
            "-days",   "2"};
        if (*c.altNames) args.insert(args.end(), {"-addext", std::string("subjectAltName=") + c.altNames});
        ASSERT_EQ(0, RunQuiet(args, scratch / "c.log"));
        X509* cert = LoadCertificate(path);
        ASSERT_NE(nullptr, cert);
        EXPECT_EQ(c.result, CheckHostName(cert, c.host));
        X509_free(cert);
    }
}

TEST(CertificateFetch, RequestsAndResponsesFollowTheirLimits) {
    // Host and path of 980 characters together are sent whole; one more is refused.
    const std::string host = "h.example";
    EXPECT_EQ("GET /p HTTP/1.0\r\nHost: h.example\r\nConnection: close\r\n\r\n", HttpGetRequest(host, "/p"));
    const std::string request = HttpGetRequest(host, "/" + std::string(980 - host.size() - 1, 'a'));
    EXPECT_EQ(1023u + 1u, request.size());
    EXPECT_EQ("\r\n\r\n", request.substr(request.size() - 4));
    EXPECT_EQ("", HttpGetRequest(host, "/" + std::string(981 - host.size() - 1, 'a')));

    FetchUrl url;
    ASSERT_TRUE(SplitFetchUrl("https://ca.example:8443/x/issuer.der", &url));
    EXPECT_EQ("ca.example", url.host);
    EXPECT_EQ("8443", url.port);
    EXPECT_EQ("/x/issuer.der", url.path);
    EXPECT_TRUE(url.tls);
    EXPECT_FALSE(SplitFetchUrl("ftp://ca.example/x", &url));

    EXPECT_EQ(nullptr, ParseIssuerResponse("HTTP/1.0 200 OK\r\nContent-Type: application/pkix-cert\r\n"));
    EXPECT_EQ(nullptr, ParseIssuerResponse("HTTP/1.0 200 OK\r\n\r\nnot a certificate"));
    EXPECT_EQ(nullptr, ParseCrlResponse("HTTP/1.0 200 OK\r\n\r\n"));
    EXPECT_EQ(nullptr, ParseCrlResponse("HTTP/1.0 200 OK\r\n\r\n-----BEGIN X509 CRL-----\nbroken\n"));
}

TEST(RevocationCacheFile, KeepsAnswersUntilTheirNextUpdateAndMendsADamagedFile) {
    ScratchFolder scratch;
    const std::string path = scratch / "cache.dat";
    RevocationCache cache(path);
    uint8_t a[20] = {0x41}, b[20] = {0x41, 1}, c[20] = {0x99};
    bool revoked = false;
    EXPECT_FALSE(cache.Lookup(a, &revoked));
    // A file of 1000 bytes is no table: it is rewritten at the next store.
    WriteText(path, std::string(1000, 'x'));
    EXPECT_FALSE(cache.Lookup(a, &revoked));
    ASSERT_TRUE(cache.Store(a, "270101000000Z", false));
    EXPECT_EQ(RevocationCache::kTableSize + RevocationCache::kRecordSize, std::filesystem::file_size(path));
    // Two digests in one bucket, and one in another; a GeneralizedTime loses its century.
    ASSERT_TRUE(cache.Store(b, "20270101000000Z", true));
    ASSERT_TRUE(cache.Store(c, "251231000000Z", false));
    EXPECT_TRUE(cache.Lookup(a, &revoked, "261229000000Z"));
    EXPECT_FALSE(revoked);
    EXPECT_TRUE(cache.Lookup(b, &revoked, "261229000000Z"));
    EXPECT_TRUE(revoked);
    // A good answer past its next update is no answer; a revoked one always holds.
    EXPECT_FALSE(cache.Lookup(c, &revoked, "261229000000Z"));
    EXPECT_TRUE(cache.Lookup(b, &revoked, "491229000000Z"));
    // Rewritten in place.
    ASSERT_TRUE(cache.Store(a, "270101000000Z", true));
    EXPECT_EQ(RevocationCache::kTableSize + 3 * RevocationCache::kRecordSize, std::filesystem::file_size(path));
    EXPECT_TRUE(cache.Lookup(a, &revoked, "261229000000Z"));
    EXPECT_TRUE(revoked);
    // A record cut short makes the size invalid: nothing is found.
    std::filesystem::resize_file(path, RevocationCache::kTableSize + 47);
    EXPECT_FALSE(cache.Lookup(a, &revoked, "261229000000Z"));
    EXPECT_FALSE(RevocationCache::ValidSize(RevocationCache::kTableSize + 47));
    // No path: nothing stored.
    RevocationCache none("");
    EXPECT_FALSE(none.Store(a, "270101000000Z", true));
}

// A file whose bucket chain leads back into itself (left by a crash or another program) is
// walked once: the certificate is not found, and the next answer kept cuts the loop.
TEST(RevocationCacheFile, ABucketChainThatLoopsEndsTheWalk) {
    ScratchFolder scratch;
    const std::string path = scratch / "cache.dat";
    const uint32_t first = RevocationCache::kTableSize, second = first + RevocationCache::kRecordSize;
    const struct {
        const char* what;
        std::vector<uint32_t> nexts;  // the next field of each record, from the first on
    } cases[] = {
        {"a record naming itself", {first}},
        {"two records naming each other", {second, first}},
        {"the last of three naming the second", {second, second + RevocationCache::kRecordSize, second}},
    };
    const uint8_t bucket = 0x41;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file(RevocationCache::kTableSize + c.nexts.size() * RevocationCache::kRecordSize, '\0');
        auto put = [&file](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) file[at + i] = char(v >> (8 * i));
        };
        put(4u * bucket, first);
        for (size_t i = 0; i < c.nexts.size(); ++i) {
            const size_t at = first + i * RevocationCache::kRecordSize;
            put(at, c.nexts[i]);
            file[at + 4] = char(bucket);
            file[at + 5] = char(0xF0 + i);  // digests that differ from the one looked up
        }
        WriteText(path, file);
        RevocationCache cache(path);
        uint8_t wanted[20] = {bucket, 1};
        bool revoked = false;
        EXPECT_FALSE(cache.Lookup(wanted, &revoked, "261229000000Z"));
        ASSERT_TRUE(cache.Store(wanted, "270101000000Z", true));
        EXPECT_TRUE(cache.Lookup(wanted, &revoked, "261229000000Z"));
        EXPECT_TRUE(revoked);
        uint8_t other[20] = {bucket, 2};
        EXPECT_FALSE(cache.Lookup(other, &revoked, "261229000000Z"));
    }
}

}  // namespace
