// The server certificate's fields as the script certificate class reads them: from a
// certificate made by openssl req, and through a session standing with openssl s_server.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "core/PlatformCriticalSection.h"
#include "kestrel/platform/generic/PeerCertificate.h"
#include "kestrel/platform/generic/PlatformTlsSocket.h"
#include "kestrel/platform/generic/tests/TestPki.h"

namespace {

using namespace tlstest;
using peercert::NameAttribute;

// Reads the first PEM certificate of a file. The result is null when the file does not open or
// holds no certificate; otherwise the caller owns it and frees it with X509_free.
X509* Load(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return cert;
}

// A certificate whose common name is longer than the tools allow (they keep to 64).
X509* LongNamedCertificate(const std::string& common) {
    // The certificate is built field by field instead of through openssl req, and signs itself
    // with a fresh P-256 key.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    // A plain ASN.1 string type stores the bytes as given; an MBSTRING type would apply the
    // 64-character limit for common names and fail. The -1 and 0 append the entry as a name part
    // of its own.
    X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                               reinterpret_cast<const unsigned char*>(common.data()), int(common.size()), -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(cert, key, EVP_sha256());
    // The certificate holds its own reference to the public key, so the local one can go.
    EVP_PKEY_free(key);
    return cert;
}

TEST(PeerCertificate, ReadsTheNamesAndPartsOfACertificate) {
    ScratchFolder scratch;
    const std::string path = scratch / "c.crt";
    // The fixed serial, digest and key type determine the serial bytes and the two algorithm
    // identifiers expected below.
    ASSERT_EQ(0, RunQuiet({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", scratch / "c.key",
                           "-out", path, "-sha256", "-set_serial", "0x0102AB", "-days", "2", "-subj",
                           "/CN=example.org/O=Kestrel Org/OU=Unit/L=Town/ST=State/C=DE"},
                          scratch / "c.log"));
    X509* cert = Load(path);
    ASSERT_NE(nullptr, cert);
    EXPECT_EQ("example.org", peercert::Attribute(cert, true, NameAttribute::kCommonName));
    // Cut to fit the 64-byte buffer.
    const std::string common(70, 'c');
    X509* longNamed = LongNamedCertificate(common);
    // 63 characters remain of the 70, as one byte of the buffer goes to the terminator.
    EXPECT_EQ(common.substr(0, 63), peercert::Attribute(longNamed, true, NameAttribute::kCommonName));
    X509_free(longNamed);
    EXPECT_EQ("Kestrel Org", peercert::Attribute(cert, false, NameAttribute::kOrganization));
    EXPECT_EQ("Unit", peercert::Attribute(cert, true, NameAttribute::kOrganizationalUnit));
    EXPECT_EQ("Town", peercert::Attribute(cert, true, NameAttribute::kLocality));
    EXPECT_EQ("State", peercert::Attribute(cert, true, NameAttribute::kStateOrProvince));
    EXPECT_EQ("DE", peercert::Attribute(cert, true, NameAttribute::kCountry));
    EXPECT_NE(std::string::npos, peercert::NameText(cert, true).find("/O=Kestrel Org/OU=Unit"));
    EXPECT_EQ(2, peercert::Version(cert));
    peercert::Bytes bytes;
    ASSERT_TRUE(peercert::SerialNumber(cert, &bytes));
    EXPECT_EQ((peercert::Bytes{0x01, 0x02, 0xAB}), bytes);
    EXPECT_EQ("OID.1.2.840.113549.1.1.11", peercert::SignatureAlgorithmOid(cert));
    EXPECT_EQ("OID.1.2.840.113549.1.1.1", peercert::SubjectPublicKeyAlgorithmOid(cert));
    // An RSA signature's parameters are a NULL: nothing to give, yet the answer is true.
    bytes = {1};
    EXPECT_TRUE(peercert::SignatureAlgorithmParams(cert, &bytes));
    EXPECT_TRUE(peercert::SubjectPublicKey(cert, &bytes));
    // The modulus of a 2048-bit key alone takes 256 bytes, so the key with its exponent and
    // framing must be longer.
    EXPECT_GT(bytes.size(), 256u);
    EXPECT_FALSE(peercert::IssuerUniqueId(cert, &bytes));
    EXPECT_FALSE(peercert::SubjectUniqueId(cert, &bytes));
    ASSERT_TRUE(peercert::Encoded(cert, &bytes));
    // DER starts a certificate with the SEQUENCE tag, 0x30.
    EXPECT_EQ(0x30, bytes[0]);
    const std::tm from = peercert::ValidNotBefore(cert), until = peercert::ValidNotAfter(cert);
    // timegm may normalise the structure it is given, so it works on copies of the const values.
    std::tm a = from, b = until;
    EXPECT_NEAR(2 * 86400.0, std::difftime(timegm(&b), timegm(&a)), 1.0);
    X509_free(cert);
    // Without a certificate every reader has its empty answer.
    EXPECT_FALSE(peercert::SerialNumber(nullptr, &bytes));
    EXPECT_FALSE(peercert::SignatureAlgorithmParams(nullptr, &bytes));
    EXPECT_EQ("", peercert::Attribute(nullptr, true, NameAttribute::kCommonName));
    EXPECT_EQ(0, peercert::ValidNotAfter(nullptr).tm_year);
}

TEST(PeerCertificate, ObjectIdentifiersAndValidityTimesAsText) {
    // The first byte packs two numbers as 40 * first + second: 0x2A is 42, giving 1.2. Later
    // numbers use seven bits per byte, with the high bit set on all but the last: 0x86 0x48 is 6 *
    // 128 + 72 = 840.
    const uint8_t sha256WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
    EXPECT_EQ("OID.1.2.840.113549.1.1.11", peercert::OidText(sha256WithRsa, sizeof sha256WithRsa));
    // 0x55 is 85, which is 2 * 40 + 5.
    EXPECT_EQ("OID.2.5", peercert::OidText(reinterpret_cast<const uint8_t*>("\x55"), 1));

    // With utc set the text has a two-digit year, where 49 reads as 2049 and 50 as 1950; otherwise
    // it has four digits. An offset is taken off to reach UTC: midnight on 1 March 2024 at +0130
    // becomes 22:30 on 29 February, and a negative offset moves the time forward.
    const struct {
        const char* text;
        bool utc;
        int year, month, day, hour, minute;  // year 0: refused
    } cases[] = {
        {"491231235959Z", true, 2049, 12, 31, 23, 59},
        {"500101000000Z", true, 0, 0, 0, 0, 0},  // 1950: before 1970
        {"20240229120000Z", false, 2024, 2, 29, 12, 0},
        {"20240301000000+0130", false, 2024, 2, 29, 22, 30},
        {"19700101000000-0100", false, 1970, 1, 1, 1, 0},
        {"19700101000000+0100", false, 0, 0, 0, 0, 0},  // before the epoch in UTC
        {"20711231000000Z", false, 0, 0, 0, 0, 0},
        {"20241301000000Z", false, 0, 0, 0, 0, 0},
        {"20240132000000Z", false, 0, 0, 0, 0, 0},
        {"20240101240000Z", false, 0, 0, 0, 0, 0},
        {"2024010100", false, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::tm t{};
        const bool read = peercert::ReadValidityTime(c.text, c.utc, &t);
        // A refused case ends here, since its expected fields are only placeholders.
        ASSERT_EQ(c.year != 0, read);
        if (!read) continue;
        // tm_year counts from 1900 and tm_mon from zero, hence the additions.
        EXPECT_EQ(c.year, t.tm_year + 1900);
        EXPECT_EQ(c.month, t.tm_mon + 1);
        EXPECT_EQ(c.day, t.tm_mday);
        EXPECT_EQ(c.hour, t.tm_hour);
        EXPECT_EQ(c.minute, t.tm_min);
    }
}

TEST(PeerCertificate, IsReadThroughAStandingSession) {
    ScratchFolder scratch;
    Certificate served = MakeCertificate(scratch, "localhost", "DNS:localhost");
    TlsServer server(scratch, served);
    ASSERT_NE(0, server.port());
    PlatformTlsSocket s;
    // The served certificate is self-signed, so it has to be trusted itself for the connect to
    // succeed.
    s.TrustCertificates(served.cert);
    // Declared after the socket, the lock is released before the socket and its critical section
    // are destroyed.
    CriticalSectionLock hold(s.lock);
    ASSERT_EQ(kSslOk, s.TlsConnect("localhost", server.port(), false));
    X509* expected = Load(served.cert);
    ASSERT_NE(nullptr, expected);
    peercert::Bytes want, got;
    peercert::Encoded(expected, &want);
    std::string common;
    // The encoding and the name are copied out inside the callback, so the comparisons below do
    // not need the session's certificate pointer.
    s.WithSession([&](TlsSession& session) {
        session.WithPeerCertificate([&](X509* cert) {
            peercert::Encoded(cert, &got);
            common = peercert::Attribute(cert, true, NameAttribute::kCommonName);
        });
    });
    // Equal DER bytes show that the session presents the very certificate the server was given,
    // not just one with the same name.
    EXPECT_EQ(want, got);
    EXPECT_EQ("localhost", common);
    X509_free(expected);
    // Once the connection is closed, a reader must be handed null instead of the earlier peer's
    // certificate.
    s.TlsClose();
    s.WithSession(
        [&](TlsSession& session) { session.WithPeerCertificate([&](X509* cert) { EXPECT_EQ(nullptr, cert); }); });
}

}  // namespace
